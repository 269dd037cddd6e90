// "SSKDF" (the single-step KDF of NIST SP 800-56C with a hash, HMAC or KMAC) and "X963KDF"
// (ANSI X9.63, hash only): one context record and one parameter handler.
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/byte_order.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/kdfs.h"
#include "internal/mem.h"
#include "internal/params.h"
#include "internal/provider_buffers.h"
#include "internal/provider_ctx.h"
#include "internal/provider_digest.h"
#include "internal/provider_macctx.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "internal/wiped.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

// Stretches a shared secret and optional info into key material by hashing or MACing them with a
// block counter and joining the blocks. Both KDFs share the context, its lifecycle functions and
// the parameter handler; they differ in their derive function. sskdf_derive goes to sskdf_mac_kdm
// when a MAC is held and to sskdf_hash_kdm otherwise, while x963kdf_derive accepts a digest alone
// and uses the hash path with the counter after the secret. Parameters passed to derive are
// applied first and remain in the context for later calls.
constexpr size_t kMaxInput = size_t{1} << 30;
// The salt lengths used when the caller gives none: 164 bytes for KMAC128 and 132 for KMAC256.
constexpr size_t kKmac128DefaultSalt = 168 - 1 - 3, kKmac256DefaultSalt = 136 - 1 - 3;
// The longest default salt: KMAC128's, longer than KMAC256's and than any digest.
constexpr size_t kMaxDefaultSalt = kKmac128DefaultSalt;
// sskdf_derive takes its default salt from a fixed array of kMaxDefaultSalt bytes, so this must
// hold for both KMACs and for the largest digest HMAC can use.
static_assert(kMaxDefaultSalt >= kKmac256DefaultSalt && kMaxDefaultSalt >= EVP_MAX_MD_SIZE);
constexpr unsigned char kKmacCustom[] = {'K', 'D', 'F'};

// The state for both KDFs. macctx is owned here and, when not null, selects the MAC path; out_len
// holds "maclen", with 0 meaning not set; is_kmac selects the KMAC handling in sskdf_size and
// sskdf_derive. The salt matters on the MAC path alone.
struct PROV_SSKDF_CTX {
  PROV_CTX* provctx;
  EVP_MAC_CTX* macctx;
  PROV_DIGEST digest;
  tsrl::SecretBuf secret;
  tsrl::SecretBuf info;
  tsrl::SecretBuf salt;
  size_t out_len;
  int is_kmac;
};

void* sskdf_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<PROV_SSKDF_CTX>();
  if (ctx != nullptr) ctx->provctx = static_cast<PROV_CTX*>(provctx);
  return ctx;
}

// The MAC context is a plain owning pointer, so it must be freed before the record is renewed or
// it would leak. provctx is carried across so that the context can take parameters again.
void sskdf_reset(void* vctx) {
  auto* ctx = static_cast<PROV_SSKDF_CTX*>(vctx);
  PROV_CTX* provctx = ctx->provctx;
  EVP_MAC_CTX_free(ctx->macctx);
  tsrl_prov_digest_reset(&ctx->digest);
  tsrl::renew_record(ctx);
  ctx->provctx = provctx;
}

void sskdf_free(void* vctx) {
  if (vctx == nullptr) return;
  sskdf_reset(vctx);
  tsrl::free_record(static_cast<PROV_SSKDF_CTX*>(vctx));
}

void* sskdf_dup(void* vsrc) {
  const auto* src = static_cast<const PROV_SSKDF_CTX*>(vsrc);
  auto* dst = static_cast<PROV_SSKDF_CTX*>(sskdf_new(src->provctx));
  if (dst == nullptr) return nullptr;
  // A source without a MAC leaves the copy's macctx null, which keeps it on the hash path; a null
  // result from duplicating a MAC that does exist is a failure. On failure sskdf_free releases
  // whatever was already copied.
  if ((src->macctx != nullptr && (dst->macctx = EVP_MAC_CTX_dup(src->macctx)) == nullptr) ||
      !dst->info.copy_from(src->info) || !dst->salt.copy_from(src->salt) ||
      !dst->secret.copy_from(src->secret) || !tsrl_prov_digest_copy(&dst->digest, &src->digest)) {
    sskdf_free(dst);
    return nullptr;
  }
  dst->out_len = src->out_len;
  dst->is_kmac = src->is_kmac;
  return dst;
}

int sskdf_common_set_ctx_params(PROV_SSKDF_CTX* ctx, const TSRL_PARAM params[]) {
  if (params == nullptr) return 1;
  TSRL_LIB_CTX* libctx = tsrl_prov_ctx_get0_libctx(ctx->provctx);
  if (!tsrl_prov_macctx_load_from_params(&ctx->macctx, params, nullptr, nullptr, nullptr, libctx))
    return 0;
  if (ctx->macctx != nullptr) {
    const EVP_MAC* mac = EVP_MAC_CTX_get0_mac(ctx->macctx);
    if (EVP_MAC_is_a(mac, "KMAC128") || EVP_MAC_is_a(mac, "KMAC256")) ctx->is_kmac = 1;
  }
  if (TSRL_PARAM_locate_const(params, "digest") != nullptr) {
    if (!tsrl_prov_digest_load_from_params(&ctx->digest, params, libctx)) return 0;
    const EVP_MD* md = tsrl_prov_digest_md(&ctx->digest);
    if (md != nullptr && (md->flags & EVP_MD_FLAG_XOF) != 0)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_XOF_DIGESTS_NOT_ALLOWED);
  }
  // "secret" and "key" name the same input; if a list holds both, "secret" is used and "key" is
  // ignored.
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "secret");
  if (p == nullptr) p = TSRL_PARAM_locate_const(params, "key");
  if (p != nullptr && !ctx->secret.set_octets_or_none(p)) return 0;
  if (ctx->info.set_concat(params, "info", 0) == 0) return 0;
  if ((p = TSRL_PARAM_locate_const(params, "salt")) != nullptr && !ctx->salt.set_octets_or_none(p))
    return 0;
  if ((p = TSRL_PARAM_locate_const(params, "maclen")) != nullptr) {
    size_t sz = 0;
    // Zero is refused because out_len uses it to mean that no length was asked for.
    if (!TSRL_PARAM_get_size_t(p, &sz) || sz == 0) return 0;
    ctx->out_len = sz;
  }
  return 1;
}

int sskdf_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  return sskdf_common_set_ctx_params(static_cast<PROV_SSKDF_CTX*>(vctx), params);
}

// KMAC reports SIZE_MAX because its output length can be chosen. Otherwise the figure is the
// length of one digest, such as 32 for SHA-256; it is one block and not a ceiling on derive, which
// joins blocks to fill longer requests.
size_t sskdf_size(const PROV_SSKDF_CTX* ctx) {
  if (ctx->is_kmac) return SIZE_MAX;
  const EVP_MD* md = tsrl_prov_digest_md(&ctx->digest);
  if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
  return md->md_size > 0 ? static_cast<size_t>(md->md_size) : 0;
}

int sskdf_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  if (params == nullptr) return 1;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "size"))
    return TSRL_PARAM_set_size_t(p, sskdf_size(static_cast<PROV_SSKDF_CTX*>(vctx)));
  return 1;
}

// H(counter | Z | info) for SSKDF, H(Z | counter | info) for X9.63, blocks concatenated.
int sskdf_hash_kdm(const EVP_MD* md, const unsigned char* z, size_t z_len,
                   const unsigned char* info, size_t info_len, bool append_ctr,
                   unsigned char* derived_key, size_t derived_key_len) {
  // Each length may be at most 2^30 bytes, and an empty output is refused. Since a block yields at
  // least one byte, the limit also keeps the 32-bit counter below from wrapping.
  if (z_len > kMaxInput || info_len > kMaxInput || derived_key_len > kMaxInput ||
      derived_key_len == 0)
    return 0;
  const int sz = md->md_size;
  if (sz <= 0) return 0;
  const size_t hlen = static_cast<size_t>(sz);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // ctx_init is initialised with the digest once and then only copied, so each block starts from a
  // fresh state without setting up the digest again.
  EVP_MD_CTX* ctx_init = EVP_MD_CTX_new();
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> mac;
  auto done = tsrl::scope_exit([&] {
    EVP_MD_CTX_free(ctx);
    EVP_MD_CTX_free(ctx_init);
  });
  if (ctx == nullptr || ctx_init == nullptr || !EVP_DigestInit(ctx_init, md)) return 0;
  unsigned char* out = derived_key;
  size_t len = derived_key_len;
  // Counting starts at 1. For 80 bytes under SHA-256, blocks 1 and 2 go straight into the output
  // and leave 16 bytes, which block 3 supplies through mac. For 64 bytes the loop returns after
  // block 2, when len reaches 0, and no third block is computed.
  for (uint32_t counter = 1;; ++counter) {
    unsigned char c[4];
    tsrl::bytes::store_be32(c, counter);
    if (!EVP_MD_CTX_copy_ex(ctx, ctx_init)) return 0;
    // The counter's place is the one difference between the two KDFs here; moving it changes every
    // derived byte.
    if (append_ctr) {
      if (!EVP_DigestUpdate(ctx, z, z_len) || !EVP_DigestUpdate(ctx, c, 4)) return 0;
    } else if (!EVP_DigestUpdate(ctx, c, 4) || !EVP_DigestUpdate(ctx, z, z_len)) {
      return 0;
    }
    if (!EVP_DigestUpdate(ctx, info, info_len)) return 0;
    // A full digest would run past the end of the caller's buffer, so the last partial block is
    // finished in mac and just its first len bytes are copied.
    if (len < hlen) {
      if (!EVP_DigestFinal_ex(ctx, mac.data(), nullptr)) return 0;
      std::memcpy(out, mac.data(), len);
      return 1;
    }
    if (!EVP_DigestFinal_ex(ctx, out, nullptr)) return 0;
    len -= hlen;
    if (len == 0) return 1;
    out += hlen;
  }
}

// Computes MAC(salt, counter | Z | info) per block: the salt is the MAC key and the secret is part
// of the message. ctx_init is the caller's MAC context; it is configured and keyed here, then
// duplicated for each block, so its settings change with every derivation.
int sskdf_mac_kdm(EVP_MAC_CTX* ctx_init, bool kmac, size_t out_len, const unsigned char* salt,
                  size_t salt_len, const unsigned char* z, size_t z_len, const unsigned char* info,
                  size_t info_len, unsigned char* derived_key, size_t derived_key_len) {
  if (z_len > kMaxInput || info_len > kMaxInput || derived_key_len > kMaxInput ||
      derived_key_len == 0)
    return 0;
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> mac_buf;
  unsigned char* mac = mac_buf.data();
  size_t mac_size = 0;
  unsigned char* own = nullptr;
  EVP_MAC_CTX* ctx = nullptr;
  auto done = tsrl::scope_exit([&] {
    EVP_MAC_CTX_free(ctx);
    if (own != nullptr) TSRL_clear_free(own, mac_size);
  });
  // KMAC needs its customization string and output size set before EVP_MAC_init, because the size
  // is part of what KMAC computes and not a mere truncation.
  if (kmac) {
    TSRL_PARAM cp[] = {TSRL_PARAM_construct_octet_string(
                           "custom", const_cast<unsigned char*>(kKmacCustom), sizeof(kKmacCustom)),
                       TSRL_PARAM_construct_end()};
    if (!EVP_MAC_CTX_set_params(ctx_init, cp)) return 0;
    size_t sz = derived_key_len;
    // Without a maclen, or with one equal to the request, KMAC is asked for the entire output, so
    // 80 bytes come from a single block. A different maclen must be one of the listed sizes and
    // becomes the block size: maclen 32 with 80 bytes gives three blocks, the last cut to 16.
    if (out_len != 0 && out_len != derived_key_len) {
      if (out_len != 20 && out_len != 28 && out_len != 32 && out_len != 48 && out_len != 64)
        return 0;
      sz = out_len;
    }
    TSRL_PARAM sp[] = {TSRL_PARAM_construct_size_t("size", &sz), TSRL_PARAM_construct_end()};
    if (!EVP_MAC_CTX_set_params(ctx_init, sp)) return 0;
    // mac_buf holds EVP_MAX_MD_SIZE bytes, so a larger block gets a heap buffer. mac_size is set
    // along with own because the scope exit needs the length to clear the buffer before freeing
    // it.
    if (sz > EVP_MAX_MD_SIZE) {
      if ((own = static_cast<unsigned char*>(TSRL_zalloc(sz))) == nullptr) return 0;
      mac_size = sz;
      mac = own;
    }
  }
  if (!EVP_MAC_init(ctx_init, salt, salt_len, nullptr)) return 0;
  // The size the MAC reports drives the loop, so it is checked against whichever buffer is in use.
  // Zero is refused because len would never shrink.
  const size_t h = EVP_MAC_CTX_get_mac_size(ctx_init);
  if (h == 0 || (own == nullptr && h > EVP_MAX_MD_SIZE) || (own != nullptr && h > mac_size))
    return 0;
  unsigned char* out = derived_key;
  size_t len = derived_key_len;
  for (uint32_t counter = 1;; ++counter) {
    unsigned char c[4];
    tsrl::bytes::store_be32(c, counter);
    // Frees the previous block's context before the pointer is replaced; the last one is left to
    // the scope exit. On the first pass ctx is still null.
    EVP_MAC_CTX_free(ctx);
    if ((ctx = EVP_MAC_CTX_dup(ctx_init)) == nullptr || !EVP_MAC_update(ctx, c, 4) ||
        !EVP_MAC_update(ctx, z, z_len) || !EVP_MAC_update(ctx, info, info_len))
      return 0;
    size_t l = 0;
    // As in the hash path, a short last block passes through mac, while full blocks are written
    // directly to out.
    if (len < h) {
      if (!EVP_MAC_final(ctx, mac, &l, h)) return 0;
      std::memcpy(out, mac, len);
      return 1;
    }
    if (!EVP_MAC_final(ctx, out, &l, len)) return 0;
    len -= h;
    if (len == 0) return 1;
    out += h;
  }
}

int sskdf_derive(void* vctx, unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_SSKDF_CTX*>(vctx);
  if (!tsrl_prov_is_running() || !sskdf_common_set_ctx_params(ctx, params)) return 0;
  if (!ctx->secret.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_SECRET);
  const EVP_MD* md = tsrl_prov_digest_md(&ctx->digest);
  if (ctx->macctx != nullptr) {
    const EVP_MAC* mac = EVP_MAC_CTX_get0_mac(ctx->macctx);
    size_t default_salt_len = 0;
    // HMAC's default salt is as long as its digest, 32 bytes for SHA-256, so the digest must be
    // known here even if the caller supplied a salt. A MAC that is neither HMAC nor KMAC is
    // refused.
    if (EVP_MAC_is_a(mac, "HMAC")) {
      if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
      if (md->md_size <= 0) return 0;
      default_salt_len = static_cast<size_t>(md->md_size);
    } else if (ctx->is_kmac) {
      default_salt_len = EVP_MAC_is_a(mac, "KMAC128") ? kKmac128DefaultSalt : kKmac256DefaultSalt;
    } else {
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_UNSUPPORTED_MAC_TYPE);
    }
    // An empty salt is treated like an absent one. The default is stored in ctx->salt, so both
    // cases reach sskdf_mac_kdm by the same route.
    if (!ctx->salt.held() || ctx->salt.size() == 0) {
      const unsigned char zeros[kMaxDefaultSalt] = {};
      if (default_salt_len > sizeof(zeros) || !ctx->salt.assign(zeros, default_salt_len)) return 0;
    }
    return sskdf_mac_kdm(ctx->macctx, ctx->is_kmac != 0, ctx->out_len, ctx->salt.data(),
                         ctx->salt.size(), ctx->secret.data(), ctx->secret.size(), ctx->info.data(),
                         ctx->info.size(), key, keylen);
  }
  if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
  return sskdf_hash_kdm(md, ctx->secret.data(), ctx->secret.size(), ctx->info.data(),
                        ctx->info.size(), false, key, keylen);
}

// Derives for X9.63 through the same hash loop as SSKDF, with append_ctr true so that each block
// is H(Z | counter | info). The shared parameter handler accepts "mac" for either KDF, so a held
// MAC context has to be rejected here.
int x963kdf_derive(void* vctx, unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_SSKDF_CTX*>(vctx);
  if (!tsrl_prov_is_running() || !sskdf_common_set_ctx_params(ctx, params)) return 0;
  if (!ctx->secret.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_SECRET);
  if (ctx->macctx != nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NOT_SUPPORTED);
  const EVP_MD* md = tsrl_prov_digest_md(&ctx->digest);
  if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
  return sskdf_hash_kdm(md, ctx->secret.data(), ctx->secret.size(), ctx->info.data(),
                        ctx->info.size(), true, key, keylen);
}

// Shared by both KDFs, so X963KDF also lists "mac", "salt" and "maclen", although its derivation
// uses none of them.
constexpr TSRL_PARAM kSettable[] = {
    TSRL_KDF_OCTET_PARAM("secret"),    TSRL_KDF_OCTET_PARAM("key"),   TSRL_KDF_OCTET_PARAM("info"),
    TSRL_KDF_UTF8_PARAM("properties"), TSRL_KDF_UTF8_PARAM("digest"), TSRL_KDF_UTF8_PARAM("mac"),
    TSRL_KDF_OCTET_PARAM("salt"),      TSRL_KDF_SIZE_PARAM("maclen"), TSRL_KDF_END_PARAM};
constexpr TSRL_PARAM kGettable[] = {TSRL_KDF_SIZE_PARAM("size"), TSRL_KDF_END_PARAM};

const TSRL_PARAM* sskdf_settable_ctx_params(void*, void*) { return kSettable; }
const TSRL_PARAM* sskdf_gettable_ctx_params(void*, void*) { return kGettable; }

}  // namespace

const TSRL_DISPATCH tsrl_kdf_sskdf_functions[] = {
    TSRL_KDF_FN(TSRL_FUNC_KDF_NEWCTX, sskdf_new),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DUPCTX, sskdf_dup),
    TSRL_KDF_FN(TSRL_FUNC_KDF_FREECTX, sskdf_free),
    TSRL_KDF_FN(TSRL_FUNC_KDF_RESET, sskdf_reset),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DERIVE, sskdf_derive),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS, sskdf_settable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SET_CTX_PARAMS, sskdf_set_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS, sskdf_gettable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GET_CTX_PARAMS, sskdf_get_ctx_params),
    {0, nullptr},
};

// Matches the SSKDF table except for the derive entry; a change to any other function here affects
// both KDFs.
const TSRL_DISPATCH tsrl_kdf_x963_kdf_functions[] = {
    TSRL_KDF_FN(TSRL_FUNC_KDF_NEWCTX, sskdf_new),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DUPCTX, sskdf_dup),
    TSRL_KDF_FN(TSRL_FUNC_KDF_FREECTX, sskdf_free),
    TSRL_KDF_FN(TSRL_FUNC_KDF_RESET, sskdf_reset),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DERIVE, x963kdf_derive),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS, sskdf_settable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SET_CTX_PARAMS, sskdf_set_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS, sskdf_gettable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GET_CTX_PARAMS, sskdf_get_ctx_params),
    {0, nullptr},
};
