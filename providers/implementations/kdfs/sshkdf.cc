// "SSHKDF": the key derivation of the SSH transport layer (RFC 4253 section 7.2).
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/kdfs.h"
#include "internal/mem.h"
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

// Derives one SSH key or IV at a time from a shared secret, an exchange hash, a session id and a
// one-letter type. A caller makes a context, fills it through set_ctx_params in one or more calls
// and then derives. Derive first applies its own parameter list, then checks that digest, key,
// exchange hash, session id and type are present, and hands them to SSHKDF. The inputs stay in the
// context afterwards, so the next key can be derived by passing a new type alone. The rest of the
// library reaches these functions through the dispatch table at the end.
struct PROV_SSHKDF_CTX {
  PROV_CTX* provctx;
  PROV_DIGEST digest;
  tsrl::SecretBuf key;
  tsrl::SecretBuf xcghash;
  char type;
  tsrl::SecretBuf session_id;
};

void* kdf_sshkdf_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<PROV_SSHKDF_CTX>();
  if (ctx != nullptr) ctx->provctx = static_cast<PROV_CTX*>(provctx);
  return ctx;
}

// Drops the inputs but keeps provctx, which is saved before the record is renewed and put back
// after, because set_ctx_params and dup need it on a context that is used again. The digest is
// released first, while the record still refers to it.
void kdf_sshkdf_reset(void* vctx) {
  auto* ctx = static_cast<PROV_SSHKDF_CTX*>(vctx);
  PROV_CTX* provctx = ctx->provctx;
  tsrl_prov_digest_reset(&ctx->digest);
  tsrl::renew_record(ctx);
  ctx->provctx = provctx;
}

void kdf_sshkdf_free(void* vctx) {
  if (vctx == nullptr) return;
  kdf_sshkdf_reset(vctx);
  tsrl::free_record(static_cast<PROV_SSHKDF_CTX*>(vctx));
}

void* kdf_sshkdf_dup(void* vsrc) {
  const auto* src = static_cast<const PROV_SSHKDF_CTX*>(vsrc);
  auto* dst = static_cast<PROV_SSHKDF_CTX*>(kdf_sshkdf_new(src->provctx));
  if (dst == nullptr) return nullptr;
  // Any failed copy gives up the whole duplicate: kdf_sshkdf_free releases what was copied so far,
  // and the source is untouched.
  if (!dst->key.copy_from(src->key) || !dst->xcghash.copy_from(src->xcghash) ||
      !dst->session_id.copy_from(src->session_id) ||
      !tsrl_prov_digest_copy(&dst->digest, &src->digest)) {
    kdf_sshkdf_free(dst);
    return nullptr;
  }
  dst->type = src->type;
  return dst;
}

int kdf_sshkdf_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_SSHKDF_CTX*>(vctx);
  if (params == nullptr) return 1;
  // The loader gets the whole list but runs only when a digest is named, so a list holding just
  // "properties" changes nothing.
  if (TSRL_PARAM_locate_const(params, "digest") != nullptr) {
    if (!tsrl_prov_digest_load_from_params(&ctx->digest, params,
                                           tsrl_prov_ctx_get0_libctx(ctx->provctx)))
      return 0;
    const EVP_MD* md = tsrl_prov_digest_md(&ctx->digest);
    if (md != nullptr && (md->flags & EVP_MD_FLAG_XOF) != 0)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_XOF_DIGESTS_NOT_ALLOWED);
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "key"))
    if (!ctx->key.set_octets(p)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "xcghash"))
    if (!ctx->xcghash.set_octets(p)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "session_id"))
    if (!ctx->session_id.set_octets(p)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "type")) {
    const char* kdftype = nullptr;
    // The type must be exactly one character: "C" is accepted, while "" and "CC" fail here on
    // their size. A single letter outside A to F, such as "G", gets as far as the range check and
    // raises a value error.
    if (!TSRL_PARAM_get_utf8_string_ptr(p, &kdftype) || kdftype == nullptr || p->data_size != 1)
      return 0;
    if (kdftype[0] < 'A' || kdftype[0] > 'F') return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_VALUE_ERROR);
    ctx->type = kdftype[0];
  }
  return 1;
}

// K1 = HASH(K | H | X | session_id); Kn = HASH(K | H | K1 | ... | Kn-1).
int SSHKDF(const EVP_MD* md, const unsigned char* key, size_t key_len, const unsigned char* xcghash,
           size_t xcghash_len, const unsigned char* session_id, size_t session_id_len, char type,
           unsigned char* okey, size_t okey_len) {
  EVP_MD_CTX* md_ctx = EVP_MD_CTX_new();
  if (md_ctx == nullptr) return 0;
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> digest;
  auto done = tsrl::scope_exit([&] { EVP_MD_CTX_free(md_ctx); });
  unsigned int dsize = 0;
  // The four inputs are hashed as the bytes given, with no length prefix or other encoding added.
  // RFC 4253 hashes K in its mpint form, so the caller must supply the key already encoded that
  // way.
  if (!EVP_DigestInit_ex(md_ctx, md, nullptr) || !EVP_DigestUpdate(md_ctx, key, key_len) ||
      !EVP_DigestUpdate(md_ctx, xcghash, xcghash_len) || !EVP_DigestUpdate(md_ctx, &type, 1) ||
      !EVP_DigestUpdate(md_ctx, session_id, session_id_len) ||
      !EVP_DigestFinal_ex(md_ctx, digest.data(), &dsize))
    return 0;
  // A request shorter than one digest takes the leading bytes of K1: a 16-byte IV under SHA-256 is
  // the first 16 of 32 bytes. A request of exactly 32 skips this branch and the loop below.
  if (okey_len < dsize) {
    std::memcpy(okey, digest.data(), okey_len);
    return 1;
  }
  std::memcpy(okey, digest.data(), dsize);
  // Later blocks leave out the type and session id and hash the output so far, read back from
  // okey, so blocks must be written in order and cursize must cover whole ones. For 80 bytes under
  // SHA-256, K2 hashes okey[0..31], K3 hashes okey[0..63], and take cuts K3 to 16 bytes.
  for (size_t cursize = dsize; cursize < okey_len; cursize += dsize) {
    if (!EVP_DigestInit_ex(md_ctx, md, nullptr) || !EVP_DigestUpdate(md_ctx, key, key_len) ||
        !EVP_DigestUpdate(md_ctx, xcghash, xcghash_len) ||
        !EVP_DigestUpdate(md_ctx, okey, cursize) ||
        !EVP_DigestFinal_ex(md_ctx, digest.data(), &dsize))
      return 0;
    const size_t take = okey_len - cursize < dsize ? okey_len - cursize : dsize;
    std::memcpy(okey + cursize, digest.data(), take);
  }
  return 1;
}

int kdf_sshkdf_derive(void* vctx, unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_SSHKDF_CTX*>(vctx);
  if (!tsrl_prov_is_running() || !kdf_sshkdf_set_ctx_params(ctx, params)) return 0;
  const EVP_MD* md = tsrl_prov_digest_md(&ctx->digest);
  if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
  if (!ctx->key.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_KEY);
  if (!ctx->xcghash.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_XCGHASH);
  if (!ctx->session_id.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_SESSION_ID);
  // Zero marks a type that was never set; it cannot clash with a real one, since set_ctx_params
  // stores nothing but the letters A to F.
  if (ctx->type == 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_TYPE);
  return SSHKDF(md, ctx->key.data(), ctx->key.size(), ctx->xcghash.data(), ctx->xcghash.size(),
                ctx->session_id.data(), ctx->session_id.size(), ctx->type, key, keylen);
}

int kdf_sshkdf_get_ctx_params(void*, TSRL_PARAM params[]) {
  // SIZE_MAX reports that the output has no fixed length.
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "size")) return TSRL_PARAM_set_size_t(p, SIZE_MAX);
  return 1;
}

constexpr TSRL_PARAM kSettable[] = {TSRL_KDF_UTF8_PARAM("properties"),
                                    TSRL_KDF_UTF8_PARAM("digest"),
                                    TSRL_KDF_OCTET_PARAM("key"),
                                    TSRL_KDF_OCTET_PARAM("xcghash"),
                                    TSRL_KDF_OCTET_PARAM("session_id"),
                                    TSRL_KDF_UTF8_PARAM("type"),
                                    TSRL_KDF_END_PARAM};
constexpr TSRL_PARAM kGettable[] = {TSRL_KDF_SIZE_PARAM("size"), TSRL_KDF_END_PARAM};

const TSRL_PARAM* kdf_sshkdf_settable_ctx_params(void*, void*) { return kSettable; }
const TSRL_PARAM* kdf_sshkdf_gettable_ctx_params(void*, void*) { return kGettable; }

}  // namespace

// The {0, nullptr} entry ends the list, so new entries belong above it.
const TSRL_DISPATCH tsrl_kdf_sshkdf_functions[] = {
    TSRL_KDF_FN(TSRL_FUNC_KDF_NEWCTX, kdf_sshkdf_new),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DUPCTX, kdf_sshkdf_dup),
    TSRL_KDF_FN(TSRL_FUNC_KDF_FREECTX, kdf_sshkdf_free),
    TSRL_KDF_FN(TSRL_FUNC_KDF_RESET, kdf_sshkdf_reset),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DERIVE, kdf_sshkdf_derive),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS, kdf_sshkdf_settable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SET_CTX_PARAMS, kdf_sshkdf_set_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS, kdf_sshkdf_gettable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GET_CTX_PARAMS, kdf_sshkdf_get_ctx_params),
    {0, nullptr},
};
