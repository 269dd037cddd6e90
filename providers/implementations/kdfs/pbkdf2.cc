// "PBKDF2": PBKDF2 of RFC 8018 section 5.2 with HMAC over a selectable digest (SHA-1 unless set),
// with the lower bounds of SP 800-132 switched on by "pkcs5" 0.
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/byte_order.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/hmac.h"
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

// Derives keys with PBKDF2, both through a provider context and through a plain function for
// callers that already hold their inputs. The context gathers password, salt, count, digest and a
// strictness flag over one or more set calls; derive applies any last parameters, checks that
// password and salt are held, and passes the values to pbkdf2_derive. That core keeps nothing
// between calls, and tsrl_kdf_pbkdf2_hmac enters it directly with the lower bounds off. Creation
// and reset share one init step, so both arrive at the same defaults.
constexpr uint64_t kDefaultIter = 2048;
// Applies only while lower_bound_checks is on, as do the two limits below; otherwise a count of 1
// is enough.
constexpr uint64_t kMinIter = 1000;
constexpr size_t kMinSalt = 16;
// In bits, while key lengths are passed in bytes: 112 bits means at least 14 bytes.
constexpr size_t kMinKeyBits = 112;

struct PROV_PBKDF2_CTX {
  PROV_CTX* provctx = nullptr;
  tsrl::SecretBuf pass;
  tsrl::SecretBuf salt;
  uint64_t iter = kDefaultIter;
  PROV_DIGEST digest{};
  // Holds the opposite of the "pkcs5" parameter: nonzero means the minimums are enforced.
  int lower_bound_checks = 0;
};

// Needs provctx to be set already, as the digest is loaded through its library context. Password
// and salt are not touched, so a reset has to clear them separately.
void kdf_pbkdf2_init(PROV_PBKDF2_CTX* ctx) {
  TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA1"), 0),
                         TSRL_PARAM_construct_end()};
  // A provider without SHA-1 still gives a context; it has no digest until one is set.
  if (!tsrl_prov_digest_load_from_params(&ctx->digest, params,
                                         tsrl_prov_ctx_get0_libctx(ctx->provctx)))
    tsrl_prov_digest_reset(&ctx->digest);
  ctx->iter = kDefaultIter;
  ctx->lower_bound_checks = 0;
}

void* kdf_pbkdf2_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<PROV_PBKDF2_CTX>();
  if (ctx == nullptr) return nullptr;
  ctx->provctx = static_cast<PROV_CTX*>(provctx);
  kdf_pbkdf2_init(ctx);
  return ctx;
}

// Releases what the context holds but not the record itself, which lets free and reset share it.
void kdf_pbkdf2_cleanup(PROV_PBKDF2_CTX* ctx) {
  tsrl_prov_digest_reset(&ctx->digest);
  ctx->salt.reset();
  ctx->pass.reset();
}

void kdf_pbkdf2_free(void* vctx) {
  auto* ctx = static_cast<PROV_PBKDF2_CTX*>(vctx);
  if (ctx == nullptr) return;
  kdf_pbkdf2_cleanup(ctx);
  tsrl::free_record(ctx);
}

// Cleanup goes first so that init loads SHA-1 into an empty slot. The provctx field survives
// because neither step writes it.
void kdf_pbkdf2_reset(void* vctx) {
  auto* ctx = static_cast<PROV_PBKDF2_CTX*>(vctx);
  kdf_pbkdf2_cleanup(ctx);
  kdf_pbkdf2_init(ctx);
}

// Skips kdf_pbkdf2_init, since the SHA-1 it would load would be replaced by the source's digest
// straight away.
void* kdf_pbkdf2_dup(void* vsrc) {
  if (!tsrl_prov_is_running()) return nullptr;
  const auto* src = static_cast<const PROV_PBKDF2_CTX*>(vsrc);
  auto* dst = tsrl::new_record<PROV_PBKDF2_CTX>();
  if (dst == nullptr) return nullptr;
  dst->provctx = src->provctx;
  if (!dst->salt.copy_from(src->salt) || !dst->pass.copy_from(src->pass) ||
      !tsrl_prov_digest_copy(&dst->digest, &src->digest)) {
    // Frees dst together with whichever copies had already succeeded.
    kdf_pbkdf2_free(dst);
    return nullptr;
  }
  dst->iter = src->iter;
  dst->lower_bound_checks = src->lower_bound_checks;
  return dst;
}

int kdf_pbkdf2_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_PBKDF2_CTX*>(vctx);
  if (params == nullptr) return 1;
  // The digest is reloaded only when "digest" is present; "properties" on its own changes nothing.
  if (TSRL_PARAM_locate_const(params, "digest") != nullptr) {
    if (!tsrl_prov_digest_load_from_params(&ctx->digest, params,
                                           tsrl_prov_ctx_get0_libctx(ctx->provctx)))
      return 0;
    const EVP_MD* md = tsrl_prov_digest_md(&ctx->digest);
    if (md != nullptr && (md->flags & EVP_MD_FLAG_XOF) != 0)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_XOF_DIGESTS_NOT_ALLOWED);
  }
  // Read before salt and count, so those in the same list are judged by the new setting wherever
  // they stand in it. Values stored earlier are not rechecked here; pbkdf2_derive does that.
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pkcs5")) {
    int pkcs5 = 0;
    if (!TSRL_PARAM_get_int(p, &pkcs5)) return 0;
    ctx->lower_bound_checks = pkcs5 == 0;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pass"))
    if (!ctx->pass.set_octets_or_empty(p)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "salt")) {
    // Tested before storing, so a salt that is too short leaves the previous one in place.
    if (ctx->lower_bound_checks && p->data_size < kMinSalt)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_SALT_LENGTH);
    if (!ctx->salt.set_octets_or_empty(p)) return 0;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "iter")) {
    // Read into a local so that a refused count does not replace the stored one. Zero is refused
    // even with the bounds off.
    uint64_t iter = 0;
    // A negative or oversized count does not read as a 64-bit unsigned value.
    if (!TSRL_PARAM_get_uint64(p, &iter)) return 0;
    if (iter < (ctx->lower_bound_checks ? kMinIter : 1))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_ITERATION_COUNT);
    ctx->iter = iter;
  }
  return 1;
}

// F(P, S, c, i) = U1 ^ U2 ^ ... ^ Uc for each block i, RFC 8018 section 5.2.
int pbkdf2_derive(const unsigned char* pass, size_t passlen, const unsigned char* salt,
                  size_t saltlen, uint64_t iter, const EVP_MD* md, unsigned char* key,
                  size_t keylen, int lower_bound_checks) {
  // A null digest and one without a positive size both end here, which also keeps the division by
  // h from dividing by zero.
  const int sz = md == nullptr ? 0 : md->md_size;
  if (sz <= 0) return 0;
  const size_t h = static_cast<size_t>(sz);
  // At most 2^32 - 1 blocks (the block index is 32 bits); the stated bound refuses that count too.
  if (static_cast<uint64_t>(keylen) / h >= 0xffffffffu)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  if (lower_bound_checks) {
    // The multiplication cannot overflow, because the block bound above has already limited
    // keylen.
    if (static_cast<uint64_t>(keylen) * 8 < kMinKeyBits)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_KEY_SIZE_TOO_SMALL);
    if (saltlen < kMinSalt) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_SALT_LENGTH);
    if (iter < kMinIter) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_ITERATION_COUNT);
  }
  // Placed after the minimums, so an empty request succeeds only when they are off.
  if (keylen == 0) return 1;
  if (passlen > 0x7fffffff) return 0;
  // Keyed once; every U starts a new message from the padded-key states.
  tsrl::hmac::Mac mac;
  if (!mac.init(md, pass, passlen)) return 0;
  tsrl::Wiped<unsigned char, EVP_MAX_MD_SIZE> u;
  unsigned char* p = key;
  size_t left = keylen;
  // Block numbers start at 1, and the last block may be short: with a 20-byte digest, keylen = 50
  // gives blocks 1, 2 and 3 of 20, 20 and 10 bytes.
  for (uint32_t i = 1; left > 0; ++i) {
    const size_t cplen = left < h ? left : h;
    unsigned char itmp[4];
    tsrl::bytes::store_be32(itmp, i);
    if (!mac.start() || !mac.update(salt, saltlen) || !mac.update(itmp, 4) || !mac.finish(u.data()))
      return 0;
    // U1 goes in by copy, as the start of the XOR sum, so the output buffer needs no clearing
    // beforehand.
    std::memcpy(p, u.data(), cplen);
    // U1 is already counted, hence iter - 1. The whole of U is passed because each step hashes the
    // full previous value, even when only cplen bytes reach the key.
    if (iter > 1 && !mac.mac_digest_chain(u.data(), p, cplen, iter - 1)) return 0;
    left -= cplen;
    p += cplen;
  }
  return 1;
}

// Parameters are stored before the checks, so a password or salt given only in this call is
// enough, and it stays for the next one.
int kdf_pbkdf2_derive(void* vctx, unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_PBKDF2_CTX*>(vctx);
  if (!tsrl_prov_is_running() || !kdf_pbkdf2_set_ctx_params(ctx, params)) return 0;
  if (!ctx->pass.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_PASS);
  if (!ctx->salt.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_SALT);
  return pbkdf2_derive(ctx->pass.data(), ctx->pass.size(), ctx->salt.data(), ctx->salt.size(),
                       ctx->iter, tsrl_prov_digest_md(&ctx->digest), key, keylen,
                       ctx->lower_bound_checks);
}

// A list that does not ask for "size" is still a success here.
int kdf_pbkdf2_get_ctx_params(void*, TSRL_PARAM params[]) {
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "size")) return TSRL_PARAM_set_size_t(p, SIZE_MAX);
  return 1;
}

constexpr TSRL_PARAM kSettable[] = {TSRL_KDF_UTF8_PARAM("properties"),
                                    TSRL_KDF_UTF8_PARAM("digest"),
                                    TSRL_KDF_OCTET_PARAM("pass"),
                                    TSRL_KDF_OCTET_PARAM("salt"),
                                    TSRL_KDF_UINT64_PARAM("iter"),
                                    TSRL_KDF_INT_PARAM("pkcs5"),
                                    TSRL_KDF_END_PARAM};
constexpr TSRL_PARAM kGettable[] = {TSRL_KDF_SIZE_PARAM("size"), TSRL_KDF_END_PARAM};

const TSRL_PARAM* kdf_pbkdf2_settable_ctx_params(void*, void*) { return kSettable; }
const TSRL_PARAM* kdf_pbkdf2_gettable_ctx_params(void*, void*) { return kGettable; }

}  // namespace

// For callers whose salt or count is below the minimums by design, such as scrypt, which runs a
// single iteration.
int tsrl_kdf_pbkdf2_hmac(const unsigned char* pass, size_t passlen, const unsigned char* salt,
                         size_t saltlen, uint64_t iter, const EVP_MD* md, unsigned char* out,
                         size_t outlen) {
  return pbkdf2_derive(pass, passlen, salt, saltlen, iter, md, out, outlen, 0);
}

const TSRL_DISPATCH tsrl_kdf_pbkdf2_functions[] = {
    TSRL_KDF_FN(TSRL_FUNC_KDF_NEWCTX, kdf_pbkdf2_new),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DUPCTX, kdf_pbkdf2_dup),
    TSRL_KDF_FN(TSRL_FUNC_KDF_FREECTX, kdf_pbkdf2_free),
    TSRL_KDF_FN(TSRL_FUNC_KDF_RESET, kdf_pbkdf2_reset),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DERIVE, kdf_pbkdf2_derive),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS, kdf_pbkdf2_settable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SET_CTX_PARAMS, kdf_pbkdf2_set_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS, kdf_pbkdf2_gettable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GET_CTX_PARAMS, kdf_pbkdf2_get_ctx_params),
    {0, nullptr},
};
