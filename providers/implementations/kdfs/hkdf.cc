// "HKDF" (RFC 5869) and "TLS13-KDF" (HKDF-Expand-Label and the secret derivation of RFC 8446
// section 7.1), two KDFs over one context record.
#include <strings.h>

#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/hmac.h"
#include "internal/kdfs.h"
#include "internal/mem.h"
#include "internal/params.h"
#include "internal/provider_buffers.h"
#include "internal/provider_ctx.h"
#include "internal/provider_digest.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "internal/wiped.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

// Limit handed to set_concat when "info" is assembled. The in-place path in hkdf_set_info does not
// compare with it, since there the new value has the length of the one already held.
constexpr size_t kMaxInfo = 32768;
// Callers may also pass these numbers as an integer "mode", so they are part of the interface, and
// the 0 to 2 range check in hkdf_common_set_ctx_params relies on them.
constexpr int kExtractAndExpand = 0, kExtractOnly = 1, kExpandOnly = 2;

// State shared by both KDFs, which is why they can use the same new, dup, free and reset
// functions. Parameters set on it stay for later derivations until they are replaced or reset; the
// TLS setter treats data differently.
struct PROV_HKDF_CTX {
  PROV_CTX* provctx = nullptr;
  int mode = kExtractAndExpand;
  PROV_DIGEST digest{};
  // For HKDF this is the extraction salt. For TLS13-KDF it is the previous secret, which is run
  // through hkdf_expand_label before it serves as the salt.
  tsrl::SecretBuf salt;
  // Input keying material when the mode extracts, but the pseudorandom key itself in expand-only
  // mode.
  tsrl::SecretBuf key;
  // prefix, label and data are set and read only by the TLS functions, info only by the HKDF
  // setter and derive.
  tsrl::SecretBuf prefix;
  tsrl::SecretBuf label;
  tsrl::SecretBuf data;
  tsrl::SecretBuf info;
};

// Gives 0 for a null digest, so the callers' single test for sz <= 0 covers both a missing digest
// and one without a usable size.
int md_size(const EVP_MD* md) { return md == nullptr ? 0 : md->md_size; }

// Fails when the provider is not running as well as when the allocation fails. The provider
// context is only borrowed: kdf_hkdf_free does not release it.
void* kdf_hkdf_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<PROV_HKDF_CTX>();
  if (ctx != nullptr) ctx->provctx = static_cast<PROV_CTX*>(provctx);
  return ctx;
}

// Brings the context back to its freshly created state, except that provctx is kept because later
// digest loads need it.
void kdf_hkdf_reset(void* vctx) {
  auto* ctx = static_cast<PROV_HKDF_CTX*>(vctx);
  tsrl_prov_digest_reset(&ctx->digest);
  ctx->mode = kExtractAndExpand;
  for (tsrl::SecretBuf* b :
       {&ctx->salt, &ctx->key, &ctx->prefix, &ctx->label, &ctx->data, &ctx->info})
    b->reset();
}

void kdf_hkdf_free(void* vctx) {
  auto* ctx = static_cast<PROV_HKDF_CTX*>(vctx);
  if (ctx == nullptr) return;
  tsrl_prov_digest_reset(&ctx->digest);
  tsrl::free_record(ctx);
}

// Builds the copy through kdf_hkdf_new, so duplication also fails when the provider is not
// running. Every secret is copied into the new record's own buffers.
void* kdf_hkdf_dup(void* vsrc) {
  const auto* src = static_cast<const PROV_HKDF_CTX*>(vsrc);
  auto* dst = static_cast<PROV_HKDF_CTX*>(kdf_hkdf_new(src->provctx));
  if (dst == nullptr) return nullptr;
  if (!dst->salt.copy_from(src->salt) || !dst->key.copy_from(src->key) ||
      !dst->prefix.copy_from(src->prefix) || !dst->label.copy_from(src->label) ||
      !dst->data.copy_from(src->data) || !dst->info.copy_from(src->info) ||
      !tsrl_prov_digest_copy(&dst->digest, &src->digest)) {
    // A failure part way leaves some buffers already filled, so the whole record goes through the
    // normal free path.
    kdf_hkdf_free(dst);
    return nullptr;
  }
  dst->mode = src->mode;
  return dst;
}

// Applies digest, mode, key and salt in that order, for both KDFs. Parameters that are absent
// leave the held values alone. A failure stops at once, and what was applied before it stays
// applied.
int hkdf_common_set_ctx_params(PROV_HKDF_CTX* ctx, const TSRL_PARAM params[]) {
  if (params == nullptr) return 1;
  // The load receives the whole list but runs only when "digest" is present, so a list with
  // "properties" alone changes nothing here.
  if (TSRL_PARAM_locate_const(params, "digest") != nullptr) {
    if (!tsrl_prov_digest_load_from_params(&ctx->digest, params,
                                           tsrl_prov_ctx_get0_libctx(ctx->provctx)))
      return 0;
    const EVP_MD* md = tsrl_prov_digest_md(&ctx->digest);
    // The extract and expand steps size their output and count blocks by a fixed digest length,
    // which an extendable-output function does not have.
    if (md != nullptr && (md->flags & EVP_MD_FLAG_XOF) != 0)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_XOF_DIGESTS_NOT_ALLOWED);
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "mode")) {
    // Starts out of range, so a null or unrecognised string falls through to the range check and
    // is refused. Names match without regard to case.
    int mode = -1;
    if (p->data_type == TSRL_PARAM_UTF8_STRING) {
      const char* s = static_cast<const char*>(p->data);
      if (s != nullptr && strcasecmp(s, "EXTRACT_AND_EXPAND") == 0)
        mode = kExtractAndExpand;
      else if (s != nullptr && strcasecmp(s, "EXTRACT_ONLY") == 0)
        mode = kExtractOnly;
      else if (s != nullptr && strcasecmp(s, "EXPAND_ONLY") == 0)
        mode = kExpandOnly;
    } else if (!TSRL_PARAM_get_int(p, &mode)) {
      // Discards whatever a failed conversion may have left in mode, so that the range check below
      // refuses it.
      mode = -1;
    }
    if (mode < 0 || mode > 2) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_MODE);
    ctx->mode = mode;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "key"))
    if (!ctx->key.set_octets(p)) return 0;
  // An empty salt is skipped, not stored: a salt set earlier stays in force. Only kdf_hkdf_reset
  // clears it.
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "salt"))
    if (p->data != nullptr && p->data_size != 0 && !ctx->salt.set_octets(p)) return 0;
  return 1;
}

int hkdf_set_info(PROV_HKDF_CTX* ctx, const TSRL_PARAM params[]) {
  // A single "info" record of the length held (a caller passing its parameters to every derive)
  // is copied over the value held, sparing an allocation per call.
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "info");
  // The search from p + 1 makes sure there is no second "info" entry; with several, the pieces
  // must be joined by set_concat instead.
  if (p != nullptr && p->data_type == TSRL_PARAM_OCTET_STRING && p->data != nullptr &&
      ctx->info.held() && p->data_size == ctx->info.size() && p->data_size != 0 &&
      TSRL_PARAM_locate_const(p + 1, "info") == nullptr)
    return ctx->info.set_octets(p);
  return ctx->info.set_concat(params, "info", kMaxInfo) != 0;
}

int kdf_hkdf_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_HKDF_CTX*>(vctx);
  if (params == nullptr) return 1;
  return hkdf_common_set_ctx_params(ctx, params) && hkdf_set_info(ctx, params);
}

// The output size a caller may ask for. Modes that expand report SIZE_MAX for no fixed size;
// extract-only gives exactly the digest size, such as 32 for SHA-256. 0 means an error.
size_t kdf_hkdf_size(const PROV_HKDF_CTX* ctx) {
  if (ctx->mode != kExtractOnly) return SIZE_MAX;
  const EVP_MD* md = tsrl_prov_digest_md(&ctx->digest);
  if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
  return md->md_size > 0 ? static_cast<size_t>(md->md_size) : 0;
}

int kdf_hkdf_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_HKDF_CTX*>(vctx);
  if (params == nullptr) return 1;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "size")) {
    const size_t sz = kdf_hkdf_size(ctx);
    if (sz == 0 || !TSRL_PARAM_set_size_t(p, sz)) return 0;
  }
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "info")) {
    if (ctx->info.held() && ctx->info.size() > 0)
      return TSRL_PARAM_set_octet_string(p, ctx->info.data(), ctx->info.size());
    // With no info held, only the length is reported and the caller's buffer is left untouched.
    p->return_size = 0;
  }
  return 1;
}

// PRK = HMAC(salt, IKM), RFC 5869 section 2.2.
int HKDF_Extract(const EVP_MD* md, const unsigned char* salt, size_t salt_len,
                 const unsigned char* ikm, size_t ikm_len, unsigned char* prk, size_t prk_len) {
  const int sz = md_size(md);
  if (sz <= 0) return 0;
  // Extraction yields exactly one digest and is never truncated, so in extract-only mode the
  // caller's key length must match: 48 bytes for SHA-384, neither more nor less.
  if (prk_len != static_cast<size_t>(sz))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_WRONG_OUTPUT_BUFFER_SIZE);
  tsrl::hmac::Mac mac;
  return mac.init(md, salt, salt_len) && mac.update(ikm, ikm_len) && mac.finish(prk);
}

// T(i) = HMAC(PRK, T(i-1) | info | i), RFC 5869 section 2.3.
int HKDF_Expand(const EVP_MD* md, const unsigned char* prk, size_t prk_len,
                const unsigned char* info, size_t info_len, unsigned char* okm, size_t okm_len) {
  const int sz = md_size(md);
  if (sz <= 0) return 0;
  const size_t h = static_cast<size_t>(sz);
  // Rounds up without the overflow that adding h - 1 first could cause. With h = 32 and okm_len =
  // 42 this is 1 + 1 = 2 blocks.
  const size_t n = okm_len / h + (okm_len % h != 0);
  // The block counter is a single byte starting at 1, so 255 blocks is the limit: 8160 bytes with
  // a 32-byte digest.
  if (n > 255 || okm == nullptr) return 0;
  if (prk_len > 0x7fffffff) return 0;
  tsrl::hmac::Mac mac;
  if (!mac.init(md, prk, prk_len)) return 0;
  // Carries T(i-1) from one pass to the next, and is a wiping buffer because it holds output key
  // material.
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> block;
  size_t written = 0;
  for (size_t i = 1; i <= n; ++i) {
    const unsigned char c = static_cast<unsigned char>(i);
    // The first block has no predecessor and uses the message opened by init. Later ones start a
    // new message under the same key and feed the previous block first.
    if (i > 1 && (!mac.start() || !mac.update(block.data(), h))) return 0;
    if (!mac.update(info, info_len) || !mac.update(&c, 1) || !mac.finish(block.data())) return 0;
    // The last block may be cut short: for 42 bytes with h = 32, the passes take 32 and then 10.
    const size_t take = okm_len - written < h ? okm_len - written : h;
    std::memcpy(okm + written, block.data(), take);
    written += take;
  }
  return 1;
}

// The parameters are applied to the context before any check, so digest, key and mode may all
// arrive with this call, and they remain set afterwards.
int kdf_hkdf_derive(void* vctx, unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_HKDF_CTX*>(vctx);
  if (!tsrl_prov_is_running() || !kdf_hkdf_set_ctx_params(ctx, params)) return 0;
  const EVP_MD* md = tsrl_prov_digest_md(&ctx->digest);
  if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
  if (!ctx->key.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_KEY);
  if (keylen == 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  switch (ctx->mode) {
    case kExtractOnly:
      return HKDF_Extract(md, ctx->salt.data(), ctx->salt.size(), ctx->key.data(), ctx->key.size(),
                          key, keylen);
    case kExpandOnly:
      return HKDF_Expand(md, ctx->key.data(), ctx->key.size(), ctx->info.data(), ctx->info.size(),
                         key, keylen);
    case kExtractAndExpand: {
      const int sz = md_size(md);
      if (sz <= 0) return 0;
      // The intermediate key never leaves this function; the wiping buffer covers the failure
      // returns too.
      tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> prk;
      if (!HKDF_Extract(md, ctx->salt.data(), ctx->salt.size(), ctx->key.data(), ctx->key.size(),
                        prk.data(), static_cast<size_t>(sz)))
        return 0;
      return HKDF_Expand(md, prk.data(), static_cast<size_t>(sz), ctx->info.data(),
                         ctx->info.size(), key, keylen);
    }
    default:
      return 0;
  }
}

// HKDF-Expand-Label of RFC 8446 section 7.1: the HkdfLabel is length(2) | label<7..255> |
// context<0..255>, the label being prefix followed by label.
int hkdf_expand_label(const EVP_MD* md, const unsigned char* key, size_t key_len,
                      const unsigned char* prefix, size_t prefix_len, const unsigned char* label,
                      size_t label_len, const unsigned char* data, size_t data_len,
                      unsigned char* out, size_t out_len) {
  // The limits are those of the length fields, two bytes for the output and one each for label and
  // data. They also bound the encoding to 2 + 1 + 255 + 1 + 255 = 514 bytes, well inside the
  // buffer.
  if (out_len > 0xffff || prefix_len + label_len > 255 || data_len > 255) return 0;
  unsigned char hkdflabel[2048];
  size_t n = 0;
  // Lengths are big-endian. For 32 output bytes, a 6-byte prefix, a 3-byte label and no data, the
  // bytes are 0, 32, 9, the nine label bytes, then 0, so n ends at 13.
  hkdflabel[n++] = static_cast<unsigned char>(out_len >> 8);
  hkdflabel[n++] = static_cast<unsigned char>(out_len);
  hkdflabel[n++] = static_cast<unsigned char>(prefix_len + label_len);
  // The length guards keep memcpy from being called with a null pointer, which is undefined even
  // for zero bytes.
  if (prefix_len > 0) std::memcpy(hkdflabel + n, prefix, prefix_len);
  n += prefix_len;
  if (label_len > 0) std::memcpy(hkdflabel + n, label, label_len);
  n += label_len;
  hkdflabel[n++] = static_cast<unsigned char>(data_len);
  if (data_len > 0) std::memcpy(hkdflabel + n, data, data_len);
  n += data_len;
  return HKDF_Expand(md, key, key_len, hkdflabel, n, out, out_len);
}

int kdf_tls1_3_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_HKDF_CTX*>(vctx);
  if (params == nullptr) return 1;
  if (!hkdf_common_set_ctx_params(ctx, params)) return 0;
  // Tested on the resulting mode, not on the parameter. A new context starts in
  // extract-and-expand, so its first non-null list must name one of the other two modes.
  if (ctx->mode == kExtractAndExpand) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_MODE);
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "prefix"))
    if (!ctx->prefix.set_octets(p)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "label"))
    if (!ctx->label.set_octets(p)) return 0;
  // The context hash belongs to one derivation: a list without "data" removes it. One of the
  // length held is copied over it.
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "data")) return ctx->data.set_octets(p);
  ctx->data.reset();
  return 1;
}

// Read in place of a salt or key that is not held. It has the maximum digest size, so reading h
// bytes stays in bounds for any digest.
constexpr unsigned char kZeros[EVP_MAX_MD_SIZE] = {};

// Expand-only produces one labelled expansion of the key. Extract-only performs one step of the
// key schedule: it derives a salt from the previous secret, if there is one, and extracts the new
// key with it.
int kdf_tls1_3_derive(void* vctx, unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_HKDF_CTX*>(vctx);
  if (!tsrl_prov_is_running() || !kdf_tls1_3_set_ctx_params(ctx, params)) return 0;
  const EVP_MD* md = tsrl_prov_digest_md(&ctx->digest);
  if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
  if (ctx->mode == kExpandOnly)
    return hkdf_expand_label(md, ctx->key.data(), ctx->key.size(), ctx->prefix.data(),
                             ctx->prefix.size(), ctx->label.data(), ctx->label.size(),
                             ctx->data.data(), ctx->data.size(), key, keylen);
  // Reached in the default mode when params is null, because the setter then returns before its
  // own mode check.
  if (ctx->mode != kExtractOnly) return 0;
  const int sz = md_size(md);
  if (sz <= 0) return 0;
  const size_t h = static_cast<size_t>(sz);
  // Declared outside the block below because extract_salt may point into it until the final
  // extraction.
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> salt;
  const unsigned char* extract_salt = kZeros;
  if (ctx->salt.held()) {
    // The previous secret becomes Derive-Secret(secret, label, "") before extraction.
    unsigned char hash[EVP_MAX_MD_SIZE];
    EVP_MD_CTX* mctx = EVP_MD_CTX_new();
    // Init followed directly by final gives the hash of the empty message, the context for this
    // derivation; the held data is not used in this mode.
    const bool ok = mctx != nullptr && EVP_DigestInit_ex(mctx, md, nullptr) &&
                    EVP_DigestFinal_ex(mctx, hash, nullptr);
    EVP_MD_CTX_free(mctx);
    if (!ok || !hkdf_expand_label(md, ctx->salt.data(), ctx->salt.size(), ctx->prefix.data(),
                                  ctx->prefix.size(), ctx->label.data(), ctx->label.size(), hash, h,
                                  salt.data(), h))
      return 0;
    extract_salt = salt.data();
  }
  const unsigned char* ikm = ctx->key.held() ? ctx->key.data() : kZeros;
  const size_t ikm_len = ctx->key.held() ? ctx->key.size() : h;
  // HKDF_Extract also requires keylen to equal h here.
  return HKDF_Extract(md, extract_salt, h, ikm, ikm_len, key, keylen);
}

// "mode" is listed twice because the setter takes it either as a string or as an integer.
constexpr TSRL_PARAM kHkdfSettable[] = {
    TSRL_KDF_UTF8_PARAM("mode"),   TSRL_KDF_INT_PARAM("mode"),  TSRL_KDF_UTF8_PARAM("properties"),
    TSRL_KDF_UTF8_PARAM("digest"), TSRL_KDF_OCTET_PARAM("key"), TSRL_KDF_OCTET_PARAM("salt"),
    TSRL_KDF_OCTET_PARAM("info"),  TSRL_KDF_END_PARAM};
constexpr TSRL_PARAM kTls13Settable[] = {
    TSRL_KDF_UTF8_PARAM("mode"),       TSRL_KDF_INT_PARAM("mode"),
    TSRL_KDF_UTF8_PARAM("properties"), TSRL_KDF_UTF8_PARAM("digest"),
    TSRL_KDF_OCTET_PARAM("key"),       TSRL_KDF_OCTET_PARAM("salt"),
    TSRL_KDF_OCTET_PARAM("prefix"),    TSRL_KDF_OCTET_PARAM("label"),
    TSRL_KDF_OCTET_PARAM("data"),      TSRL_KDF_END_PARAM};
// Shared by both KDFs. The TLS setter never stores info, so there "info" reads back with length 0.
constexpr TSRL_PARAM kHkdfGettable[] = {TSRL_KDF_SIZE_PARAM("size"), TSRL_KDF_OCTET_PARAM("info"),
                                        TSRL_KDF_END_PARAM};

const TSRL_PARAM* kdf_hkdf_settable_ctx_params(void*, void*) { return kHkdfSettable; }
const TSRL_PARAM* kdf_tls1_3_settable_ctx_params(void*, void*) { return kTls13Settable; }
const TSRL_PARAM* kdf_hkdf_gettable_ctx_params(void*, void*) { return kHkdfGettable; }

}  // namespace

const TSRL_DISPATCH tsrl_kdf_hkdf_functions[] = {
    TSRL_KDF_FN(TSRL_FUNC_KDF_NEWCTX, kdf_hkdf_new),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DUPCTX, kdf_hkdf_dup),
    TSRL_KDF_FN(TSRL_FUNC_KDF_FREECTX, kdf_hkdf_free),
    TSRL_KDF_FN(TSRL_FUNC_KDF_RESET, kdf_hkdf_reset),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DERIVE, kdf_hkdf_derive),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS, kdf_hkdf_settable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SET_CTX_PARAMS, kdf_hkdf_set_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS, kdf_hkdf_gettable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GET_CTX_PARAMS, kdf_hkdf_get_ctx_params),
    {0, nullptr},
};

// Differs from the HKDF table only in derive, the settable list and the setter. The rest works on
// the shared context record, so a field added there must be handled in the common reset and dup.
const TSRL_DISPATCH tsrl_kdf_tls1_3_kdf_functions[] = {
    TSRL_KDF_FN(TSRL_FUNC_KDF_NEWCTX, kdf_hkdf_new),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DUPCTX, kdf_hkdf_dup),
    TSRL_KDF_FN(TSRL_FUNC_KDF_FREECTX, kdf_hkdf_free),
    TSRL_KDF_FN(TSRL_FUNC_KDF_RESET, kdf_hkdf_reset),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DERIVE, kdf_tls1_3_derive),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS, kdf_tls1_3_settable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SET_CTX_PARAMS, kdf_tls1_3_set_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS, kdf_hkdf_gettable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GET_CTX_PARAMS, kdf_hkdf_get_ctx_params),
    {0, nullptr},
};
