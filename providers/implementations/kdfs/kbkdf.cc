// "KBKDF": the key-based KDF of NIST SP 800-108 in counter and feedback modes over HMAC or
// CMAC, and the KMAC form (SP 800-108r1) in which one KMAC computation gives the whole output.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/kdfs.h"
#include "internal/mem.h"
#include "internal/params.h"
#include "internal/provider_buffers.h"
#include "internal/provider_ctx.h"
#include "internal/provider_macctx.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

constexpr int kCounter = 0, kFeedback = 1;

// Settings and inputs gathered by the setter and used by kbkdf_derive. ctx_init is the MAC already
// keyed with ki; in counter and feedback modes it serves as a template that is duplicated for each
// output block, so the key is set up once. label, context and iv come from the parameters "salt",
// "info" and "seed". r is the counter width in bits, one of 8, 16, 24 and 32.
struct PROV_KBKDF_CTX {
  PROV_CTX* provctx;
  int mode;
  EVP_MAC_CTX* ctx_init;
  int r;
  tsrl::SecretBuf ki;
  tsrl::SecretBuf label;
  tsrl::SecretBuf context;
  tsrl::SecretBuf iv;
  int use_l;
  int is_kmac;
  int use_separator;
};

// Defaults shared by kbkdf_new and kbkdf_reset, so that a reset context behaves like a new one:
// counter mode, a 32-bit counter, and both the separator byte and the length field present.
void init(PROV_KBKDF_CTX* ctx) {
  ctx->mode = kCounter;
  ctx->r = 32;
  ctx->use_l = 1;
  ctx->use_separator = 1;
  ctx->is_kmac = 0;
}

void* kbkdf_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<PROV_KBKDF_CTX>();
  if (ctx == nullptr) return nullptr;
  ctx->provctx = static_cast<PROV_CTX*>(provctx);
  init(ctx);
  return ctx;
}

// The MAC context is freed while its pointer is still there, and init must come after the renewal,
// which would otherwise undo the defaults.
void kbkdf_reset(void* vctx) {
  auto* ctx = static_cast<PROV_KBKDF_CTX*>(vctx);
  PROV_CTX* provctx = ctx->provctx;
  EVP_MAC_CTX_free(ctx->ctx_init);
  tsrl::renew_record(ctx);
  ctx->provctx = provctx;
  init(ctx);
}

void kbkdf_free(void* vctx) {
  if (vctx == nullptr) return;
  kbkdf_reset(vctx);
  tsrl::free_record(static_cast<PROV_KBKDF_CTX*>(vctx));
}

// The duplicated MAC context carries its key setup along, so the copy can derive without being
// given the key again.
void* kbkdf_dup(void* vsrc) {
  const auto* src = static_cast<const PROV_KBKDF_CTX*>(vsrc);
  auto* dst = static_cast<PROV_KBKDF_CTX*>(kbkdf_new(src->provctx));
  if (dst == nullptr) return nullptr;
  if ((src->ctx_init != nullptr && (dst->ctx_init = EVP_MAC_CTX_dup(src->ctx_init)) == nullptr) ||
      !dst->ki.copy_from(src->ki) || !dst->label.copy_from(src->label) ||
      !dst->context.copy_from(src->context) || !dst->iv.copy_from(src->iv)) {
    kbkdf_free(dst);
    return nullptr;
  }
  dst->mode = src->mode;
  dst->r = src->r;
  dst->use_l = src->use_l;
  dst->use_separator = src->use_separator;
  dst->is_kmac = src->is_kmac;
  return dst;
}

// The first entry of the key, when there is one, replaces the buffer.
int replace_first(const TSRL_PARAM params[], const char* key, tsrl::SecretBuf& buf) {
  // An absent key counts as success and leaves the buffer as it was, so settings can be given over
  // several calls.
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, key);
  return p == nullptr || buf.set_octets_or_none(p);
}

// Entries may come in any number of calls and in any order: each call stores what it finds, and
// once both a MAC and a key are held it keys the MAC again. Entries stored before a failing one
// stay stored.
int kbkdf_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_KBKDF_CTX*>(vctx);
  if (params == nullptr) return 1;
  if (!tsrl_prov_macctx_load_from_params(&ctx->ctx_init, params, nullptr, nullptr, nullptr,
                                         tsrl_prov_ctx_get0_libctx(ctx->provctx)))
    return 0;
  if (ctx->ctx_init != nullptr) {
    const EVP_MAC* mac = EVP_MAC_CTX_get0_mac(ctx->ctx_init);
    if (EVP_MAC_is_a(mac, "KMAC128") || EVP_MAC_is_a(mac, "KMAC256"))
      ctx->is_kmac = 1;
    else if (!EVP_MAC_is_a(mac, "HMAC") && !EVP_MAC_is_a(mac, "CMAC"))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_MAC);
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "mode")) {
    // The whole name, in any letter case: a leading part selects nothing.
    const char* s =
        p->data_type == TSRL_PARAM_UTF8_STRING ? static_cast<const char*>(p->data) : nullptr;
    if (s != nullptr && strcasecmp(s, "counter") == 0)
      ctx->mode = kCounter;
    else if (s != nullptr && strcasecmp(s, "feedback") == 0)
      ctx->mode = kFeedback;
    else
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_MODE);
  }
  // The context differs from the other three inputs: it is built by concatenation from the "info"
  // entries, while for the others the first entry alone counts.
  if (!replace_first(params, "key", ctx->ki) || !replace_first(params, "salt", ctx->label) ||
      ctx->context.set_concat(params, "info", 0) == 0 || !replace_first(params, "seed", ctx->iv))
    return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "use-l"))
    if (!TSRL_PARAM_get_int(p, &ctx->use_l)) return 0;
  // Read into a local first, so a refused width leaves the previous one in force. The four
  // accepted values are whole bytes, which derive_blocks relies on when it divides by 8.
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "r")) {
    int r = 0;
    if (!TSRL_PARAM_get_int(p, &r) || (r != 8 && r != 16 && r != 24 && r != 32)) return 0;
    ctx->r = r;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "use-separator"))
    if (!TSRL_PARAM_get_int(p, &ctx->use_separator)) return 0;
  // With the MAC or the key still to come there is nothing to initialise yet, and that is no error
  // here.
  if (ctx->ctx_init == nullptr || ctx->ki.size() == 0) return 1;
  // For KMAC the label is the customization string. It has to be set before EVP_MAC_init, because
  // KMAC absorbs it ahead of the key.
  if (ctx->is_kmac && ctx->label.held() && ctx->label.size() > 0) {
    TSRL_PARAM cp[] = {
        TSRL_PARAM_construct_octet_string("custom", ctx->label.data(), ctx->label.size()),
        TSRL_PARAM_construct_end()};
    if (EVP_MAC_CTX_set_params(ctx->ctx_init, cp) <= 0) return 0;
  }
  return EVP_MAC_init(ctx->ctx_init, ctx->ki.data(), ctx->ki.size(), nullptr);
}

// Fills ko with MAC outputs of h bytes. Each block is the MAC of the previous block (feedback mode
// only), the counter, the label, an optional zero byte, the context and the optional length l in
// bits. The caller provides k_i with room for h bytes and has checked that a seed is either empty
// or exactly h bytes long. For 40 bytes with HMAC-SHA-256, h is 32 and l is 320, encoded as 00 00
// 01 40 in hex; two blocks are made and 8 bytes of the second are used.
int derive_blocks(PROV_KBKDF_CTX* ctx, size_t h, uint32_t l, unsigned char* k_i, unsigned char* ko,
                  size_t ko_len) {
  // Without a seed the first feedback block takes zero bytes from k_i, so its unset content is not
  // read.
  size_t k_i_len = ctx->mode == kFeedback ? ctx->iv.size() : 0;
  if (ctx->mode == kFeedback && ctx->iv.size() > 0) std::memcpy(k_i, ctx->iv.data(), h);
  const unsigned char zero = 0;
  const unsigned char lbe[4] = {static_cast<unsigned char>(l >> 24),
                                static_cast<unsigned char>(l >> 16),
                                static_cast<unsigned char>(l >> 8), static_cast<unsigned char>(l)};
  // The counter is the low r bits of i, big-endian: its last r/8 bytes of a 32-bit encoding.
  const size_t ctr_bytes = std::min(static_cast<size_t>(ctx->r) / 8, size_t{4});
  // The counter starts at 1, not 0, in both modes.
  for (size_t written = 0, i = 1; written < ko_len; ++i) {
    const unsigned char ctr4[4] = {
        static_cast<unsigned char>(i >> 24), static_cast<unsigned char>(i >> 16),
        static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
    // With r = 16 this points at ctr4 + 2, so block 258 is encoded as the bytes 1 and 2.
    const unsigned char* ctr = ctr4 + (4 - ctr_bytes);
    // Finishing a MAC uses up its context, so each block works on a duplicate and ctx_init stays
    // keyed for the next one.
    EVP_MAC_CTX* c = EVP_MAC_CTX_dup(ctx->ctx_init);
    auto done = tsrl::scope_exit([&] { EVP_MAC_CTX_free(c); });
    size_t got = 0;
    // The order of the updates is the order of the fields in the MAC input; changing it changes
    // every derived key. k_i is read as the previous block before EVP_MAC_final overwrites it with
    // the new one.
    if (c == nullptr || (ctx->mode == kFeedback && !EVP_MAC_update(c, k_i, k_i_len)) ||
        !EVP_MAC_update(c, ctr, ctr_bytes) ||
        !EVP_MAC_update(c, ctx->label.data(), ctx->label.size()) ||
        (ctx->use_separator && !EVP_MAC_update(c, &zero, 1)) ||
        !EVP_MAC_update(c, ctx->context.data(), ctx->context.size()) ||
        (ctx->use_l && l != 0 && !EVP_MAC_update(c, lbe, 4)) || !EVP_MAC_final(c, k_i, &got, h))
      return 0;
    const size_t take = ko_len - written < h ? ko_len - written : h;
    std::memcpy(ko + written, k_i, take);
    written += take;
    // From the second block on, feedback mode chains a whole MAC output, whether or not there was
    // a seed.
    k_i_len = h;
  }
  return 1;
}

int kbkdf_derive(void* vctx, unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_KBKDF_CTX*>(vctx);
  if (!tsrl_prov_is_running() || !kbkdf_set_ctx_params(ctx, params)) return 0;
  // Without a MAC the error depends on the key: a held key means that only the MAC is lacking,
  // otherwise the missing key is reported.
  if (ctx->ctx_init == nullptr) {
    if (ctx->ki.held() && ctx->ki.size() != 0)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_MAC);
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  }
  if (keylen == 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  bool ok = false;
  // From here on, each failing return clears the caller's buffer, so no part of a key is left in
  // it. ok must therefore become true only when the whole output has been written.
  auto wipe = tsrl::scope_exit([&] {
    if (!ok) TESSREL_cleanse(key, keylen);
  });
  if (ctx->is_kmac) {
    // The output length is set before the MAC is finished, because KMAC includes it in its input:
    // a shorter output is not a prefix of a longer one. The mode, counter, separator and length
    // field play no part in this branch.
    size_t sz = keylen, got = 0;
    TSRL_PARAM sp[] = {TSRL_PARAM_construct_size_t("size", &sz), TSRL_PARAM_construct_end()};
    ok = EVP_MAC_CTX_set_params(ctx->ctx_init, sp) > 0 &&
         EVP_MAC_update(ctx->ctx_init, ctx->context.data(), ctx->context.size()) &&
         EVP_MAC_final(ctx->ctx_init, key, &got, keylen);
    return ok ? 1 : 0;
  }
  const size_t h = EVP_MAC_CTX_get_mac_size(ctx->ctx_init);
  if (h == 0) return 0;
  // Checked in counter mode too, although only feedback mode reads the seed. derive_blocks copies
  // h bytes from it, so a shorter seed must not get past this point.
  if (ctx->iv.size() != 0 && ctx->iv.size() != h)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_SEED_LENGTH);
  if (ctx->mode == kCounter) {
    // Rounded up to whole blocks. The counter runs from 1 and must not repeat within r bits: with
    // r = 8 and h = 32 at most 255 blocks, or 8160 bytes, are allowed, and 8161 bytes would need a
    // 256th.
    const uint64_t blocks = keylen / h + (keylen % h != 0);
    if (blocks > (uint64_t{1} << ctx->r) - 1)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  }
  // The L field holds the output length in bits; a length whose bit count does not fit 32 bits
  // is refused rather than written modulo 2^32.
  if (ctx->use_l && static_cast<uint64_t>(keylen) * 8 > 0xffffffffu)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  const auto l = static_cast<uint32_t>(static_cast<uint64_t>(keylen) * 8);
  auto* k_i = static_cast<unsigned char*>(TSRL_malloc(h));
  if (k_i == nullptr) return 0;
  // k_i holds the last whole block, including bytes beyond those handed out, so it is wiped when
  // freed.
  auto free_k = tsrl::scope_exit([&] { TSRL_clear_free(k_i, h); });
  ok = derive_blocks(ctx, h, l, k_i, key, keylen) != 0;
  return ok ? 1 : 0;
}

// SIZE_MAX tells the caller that the output has no fixed length; the real limits depend on the
// settings and are checked in kbkdf_derive.
int kbkdf_get_ctx_params(void*, TSRL_PARAM params[]) {
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "size")) return TSRL_PARAM_set_size_t(p, SIZE_MAX);
  return 1;
}

// "digest", "cipher", "mac" and "properties" are not looked up by name in the setter; it hands the
// whole array to the MAC loader.
constexpr TSRL_PARAM kSettable[] = {TSRL_KDF_OCTET_PARAM("info"),
                                    TSRL_KDF_OCTET_PARAM("salt"),
                                    TSRL_KDF_OCTET_PARAM("key"),
                                    TSRL_KDF_OCTET_PARAM("seed"),
                                    TSRL_KDF_UTF8_PARAM("digest"),
                                    TSRL_KDF_UTF8_PARAM("cipher"),
                                    TSRL_KDF_UTF8_PARAM("mac"),
                                    TSRL_KDF_UTF8_PARAM("mode"),
                                    TSRL_KDF_UTF8_PARAM("properties"),
                                    TSRL_KDF_INT_PARAM("use-l"),
                                    TSRL_KDF_INT_PARAM("use-separator"),
                                    TSRL_KDF_INT_PARAM("r"),
                                    TSRL_KDF_END_PARAM};
constexpr TSRL_PARAM kGettable[] = {TSRL_KDF_SIZE_PARAM("size"), TSRL_KDF_END_PARAM};

const TSRL_PARAM* kbkdf_settable_ctx_params(void*, void*) { return kSettable; }
const TSRL_PARAM* kbkdf_gettable_ctx_params(void*, void*) { return kGettable; }

}  // namespace

const TSRL_DISPATCH tsrl_kdf_kbkdf_functions[] = {
    TSRL_KDF_FN(TSRL_FUNC_KDF_NEWCTX, kbkdf_new),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DUPCTX, kbkdf_dup),
    TSRL_KDF_FN(TSRL_FUNC_KDF_FREECTX, kbkdf_free),
    TSRL_KDF_FN(TSRL_FUNC_KDF_RESET, kbkdf_reset),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DERIVE, kbkdf_derive),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS, kbkdf_gettable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS, kbkdf_settable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GET_CTX_PARAMS, kbkdf_get_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SET_CTX_PARAMS, kbkdf_set_ctx_params),
    {0, nullptr},
};
