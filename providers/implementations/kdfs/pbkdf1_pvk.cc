// The legacy provider's "PBKDF1" (RFC 8018 section 5.1) and "PVKKDF" (the key of a PVK private-key
// file: one digest over salt and password, SHA-1 unless set).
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

// PBKDF1 and PVKKDF share one record; PVKKDF leaves the iteration count unused.
struct PROV_PBKDF1_CTX {
  // Kept across a reset, because digest loads reach the library context through it. Nothing here
  // frees it.
  PROV_CTX* provctx;
  // A new PBKDF1 context loads nothing into this slot, while a new PVKKDF context tries SHA-1 at
  // once.
  PROV_DIGEST digest;
  tsrl::SecretBuf pass;
  tsrl::SecretBuf salt;
  // Counts the first digest over password and salt as well, so 0 and 1 give the same PBKDF1 key.
  uint64_t iter;
};

// Takes the same parameter route as a caller's "digest". A failed load is not reported: the slot
// is reset, and kdf_pvk_derive raises PROV_R_INVALID_DIGEST unless a digest has been set by then.
void load_sha1(PROV_PBKDF1_CTX* ctx) {
  TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA1"), 0),
                         TSRL_PARAM_construct_end()};
  if (!tsrl_prov_digest_load_from_params(&ctx->digest, params,
                                         tsrl_prov_ctx_get0_libctx(ctx->provctx)))
    tsrl_prov_digest_reset(&ctx->digest);
}

// Gives null when the provider is not running or the allocation fails. It loads no digest, which
// lets kdf_pvk_new and kdf_pbkdf1_dup build on it and fill the slot themselves.
void* kdf_pbkdf1_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<PROV_PBKDF1_CTX>();
  if (ctx != nullptr) ctx->provctx = static_cast<PROV_CTX*>(provctx);
  return ctx;
}

// A missing SHA-1 does not make this fail; only the shared constructor can lead to a null result.
void* kdf_pvk_new(void* provctx) {
  auto* ctx = static_cast<PROV_PBKDF1_CTX*>(kdf_pbkdf1_new(provctx));
  if (ctx != nullptr) load_sha1(ctx);
  return ctx;
}

// Drops password, salt, digest and count but keeps the link to the provider, so the context can be
// used again at once. It is also the first half of kdf_pbkdf1_free.
void kdf_pbkdf1_reset(void* vctx) {
  auto* ctx = static_cast<PROV_PBKDF1_CTX*>(vctx);
  // Saved first because renewing covers the whole record, this field included.
  PROV_CTX* provctx = ctx->provctx;
  tsrl_prov_digest_reset(&ctx->digest);
  tsrl::renew_record(ctx);
  ctx->provctx = provctx;
}

// The order matters: the shared reset empties the digest slot, so SHA-1 loaded before it would be
// lost, and load_sha1 needs the provctx that the reset has just put back.
void kdf_pvk_reset(void* vctx) {
  kdf_pbkdf1_reset(vctx);
  load_sha1(static_cast<PROV_PBKDF1_CTX*>(vctx));
}

// Serves both algorithms. It uses the plain reset, since kdf_pvk_reset would load a new digest
// into a record about to be released.
void kdf_pbkdf1_free(void* vctx) {
  if (vctx == nullptr) return;
  kdf_pbkdf1_reset(vctx);
  tsrl::free_record(static_cast<PROV_PBKDF1_CTX*>(vctx));
}

// Also used for PVKKDF: the source's digest is copied, so the SHA-1 default need not be loaded
// here. The caller gets a complete copy or null.
void* kdf_pbkdf1_dup(void* vsrc) {
  const auto* src = static_cast<const PROV_PBKDF1_CTX*>(vsrc);
  auto* dst = static_cast<PROV_PBKDF1_CTX*>(kdf_pbkdf1_new(src->provctx));
  if (dst == nullptr) return nullptr;
  if (!dst->salt.copy_from(src->salt) || !dst->pass.copy_from(src->pass) ||
      !tsrl_prov_digest_copy(&dst->digest, &src->digest)) {
    // Some of the copies may already be in dst, so it goes through the full free and not just a
    // release of the record.
    kdf_pbkdf1_free(dst);
    return nullptr;
  }
  dst->iter = src->iter;
  return dst;
}

// Stops at the first parameter that fails, and values taken before it stay in the context. A null
// list counts as success, so derive can run on what was set earlier.
int common_set_ctx_params(PROV_PBKDF1_CTX* ctx, const TSRL_PARAM params[], bool with_iter) {
  if (params == nullptr) return 1;
  if (!tsrl_prov_digest_load_from_params(&ctx->digest, params,
                                         tsrl_prov_ctx_get0_libctx(ctx->provctx)))
    return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pass"))
    if (!ctx->pass.set_octets_or_empty(p)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "salt"))
    if (!ctx->salt.set_octets_or_empty(p)) return 0;
  // For PVKKDF an "iter" in the list is ignored, not refused.
  if (with_iter)
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "iter"))
      if (!TSRL_PARAM_get_uint64(p, &ctx->iter)) return 0;
  return 1;
}

int kdf_pbkdf1_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  return common_set_ctx_params(static_cast<PROV_PBKDF1_CTX*>(vctx), params, true);
}
int kdf_pvk_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  return common_set_ctx_params(static_cast<PROV_PBKDF1_CTX*>(vctx), params, false);
}

// T1 = H(P | S), Tc = H(Tc-1); the key is the first L bytes of Tc.
int kdf_pbkdf1_do_derive(const PROV_PBKDF1_CTX* ctx, unsigned char* out, size_t n) {
  EVP_MD_CTX* md_ctx = EVP_MD_CTX_new();
  if (md_ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_EVP_LIB);
  // Set up straight after the allocation so that each later return, including those inside the
  // loop, frees md_ctx.
  auto done = tsrl::scope_exit([&] { EVP_MD_CTX_free(md_ctx); });
  const EVP_MD* md = tsrl_prov_digest_md(&ctx->digest);
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> t;
  // T1 takes the password before the salt; kdf_pvk_derive feeds them the other way round.
  if (!EVP_DigestInit_ex(md_ctx, md, nullptr) ||
      !EVP_DigestUpdate(md_ctx, ctx->pass.data(), ctx->pass.size()) ||
      !EVP_DigestUpdate(md_ctx, ctx->salt.data(), ctx->salt.size()) ||
      !EVP_DigestFinal_ex(md_ctx, t.data(), nullptr))
    return 0;
  const int d = md->md_size;
  if (d <= 0) return 0;
  // There is no stretching past one digest: with SHA-1 (20 bytes), n = 16 takes the first 16 bytes
  // and n = 21 is refused.
  if (n > static_cast<size_t>(d)) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_LENGTH_TOO_LARGE);
  // T1 is already done, so the count starts at 1: iter = 3 runs i = 1 and 2 and ends with T3. Each
  // round reads t and then overwrites it.
  for (uint64_t i = 1; i < ctx->iter; ++i)
    if (!EVP_DigestInit_ex(md_ctx, md, nullptr) ||
        !EVP_DigestUpdate(md_ctx, t.data(), static_cast<size_t>(d)) ||
        !EVP_DigestFinal_ex(md_ctx, t.data(), nullptr))
      return 0;
  std::memcpy(out, t.data(), n);
  return 1;
}

// Parameters passed here are stored as if set beforehand, so they still apply to later calls on
// this context.
int kdf_pbkdf1_derive(void* vctx, unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_PBKDF1_CTX*>(vctx);
  if (!tsrl_prov_is_running() || !kdf_pbkdf1_set_ctx_params(ctx, params)) return 0;
  if (!ctx->pass.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_PASS);
  if (!ctx->salt.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_SALT);
  return kdf_pbkdf1_do_derive(ctx, key, keylen);
}

// Writes H(salt | password) straight into key, with no intermediate buffer, which is why the
// length has to match the digest exactly.
int kdf_pvk_derive(void* vctx, unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_PBKDF1_CTX*>(vctx);
  if (!tsrl_prov_is_running() || !kdf_pvk_set_ctx_params(ctx, params)) return 0;
  if (!ctx->pass.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_PASS);
  if (!ctx->salt.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_SALT);
  const EVP_MD* md = tsrl_prov_digest_md(&ctx->digest);
  // Has to come before md_size is read; the slot is empty if SHA-1 failed to load and nothing
  // replaced it.
  if (md == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST);
  if (md->md_size <= 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_BAD_LENGTH);
  // The key is exactly one digest: any other length would leave output bytes unwritten or
  // overrun a short buffer.
  if (keylen != static_cast<size_t>(md->md_size))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_WRONG_OUTPUT_BUFFER_SIZE);
  EVP_MD_CTX* md_ctx = EVP_MD_CTX_new();
  if (md_ctx == nullptr) return 0;
  // The chain stops at the first failing step, and its result is kept so that md_ctx is freed on
  // success and failure alike.
  const int ok = EVP_DigestInit_ex(md_ctx, md, nullptr) &&
                 EVP_DigestUpdate(md_ctx, ctx->salt.data(), ctx->salt.size()) &&
                 EVP_DigestUpdate(md_ctx, ctx->pass.data(), ctx->pass.size()) &&
                 EVP_DigestFinal_ex(md_ctx, key, nullptr);
  EVP_MD_CTX_free(md_ctx);
  return ok;
}

// SIZE_MAX is reported for both algorithms; the limits tied to the digest size are enforced in the
// derive functions. A list without "size" gives -2.
int kdf_get_ctx_params(void*, TSRL_PARAM params[]) {
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "size")) return TSRL_PARAM_set_size_t(p, SIZE_MAX);
  return -2;
}

constexpr TSRL_PARAM kPbkdf1Settable[] = {
    TSRL_KDF_UTF8_PARAM("properties"), TSRL_KDF_UTF8_PARAM("digest"), TSRL_KDF_OCTET_PARAM("pass"),
    TSRL_KDF_OCTET_PARAM("salt"),      TSRL_KDF_UINT64_PARAM("iter"), TSRL_KDF_END_PARAM};
// Leaves out "iter", matching the setter that does not read it.
constexpr TSRL_PARAM kPvkSettable[] = {TSRL_KDF_UTF8_PARAM("properties"),
                                       TSRL_KDF_UTF8_PARAM("digest"), TSRL_KDF_OCTET_PARAM("pass"),
                                       TSRL_KDF_OCTET_PARAM("salt"), TSRL_KDF_END_PARAM};
constexpr TSRL_PARAM kGettable[] = {TSRL_KDF_SIZE_PARAM("size"), TSRL_KDF_END_PARAM};

const TSRL_PARAM* kdf_pbkdf1_settable(void*, void*) { return kPbkdf1Settable; }
const TSRL_PARAM* kdf_pvk_settable(void*, void*) { return kPvkSettable; }
const TSRL_PARAM* kdf_gettable(void*, void*) { return kGettable; }

}  // namespace

const TSRL_DISPATCH tsrl_kdf_pbkdf1_functions[] = {
    TSRL_KDF_FN(TSRL_FUNC_KDF_NEWCTX, kdf_pbkdf1_new),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DUPCTX, kdf_pbkdf1_dup),
    TSRL_KDF_FN(TSRL_FUNC_KDF_FREECTX, kdf_pbkdf1_free),
    TSRL_KDF_FN(TSRL_FUNC_KDF_RESET, kdf_pbkdf1_reset),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DERIVE, kdf_pbkdf1_derive),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS, kdf_pbkdf1_settable),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SET_CTX_PARAMS, kdf_pbkdf1_set_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS, kdf_gettable),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GET_CTX_PARAMS, kdf_get_ctx_params),
    {0, nullptr},
};

// Copy and free are shared with PBKDF1 because the record is the same. Creation and reset differ
// for the SHA-1 default, setter and derive for the unused count and the hash order.
const TSRL_DISPATCH tsrl_kdf_pvk_functions[] = {
    TSRL_KDF_FN(TSRL_FUNC_KDF_NEWCTX, kdf_pvk_new),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DUPCTX, kdf_pbkdf1_dup),
    TSRL_KDF_FN(TSRL_FUNC_KDF_FREECTX, kdf_pbkdf1_free),
    TSRL_KDF_FN(TSRL_FUNC_KDF_RESET, kdf_pvk_reset),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DERIVE, kdf_pvk_derive),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS, kdf_pvk_settable),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SET_CTX_PARAMS, kdf_pvk_set_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS, kdf_gettable),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GET_CTX_PARAMS, kdf_get_ctx_params),
    {0, nullptr},
};
