// "SCRYPT": the memory-hard password-based KDF of RFC 7914 (PBKDF2-HMAC-SHA256, scryptROMix,
// BlockMix over Salsa20/8), with its working memory bounded before it is allocated.
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/byte_order.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/kdfs.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/provider_buffers.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "internal/wiped.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/evperr.h"
#include "tessrel/proverr.h"

namespace {

// Derives keys with scrypt, whose cost in memory and time is set by N, r and p. The context holds
// those numbers, a memory ceiling, password, salt and a SHA-256 handle that is fetched when
// "properties" is set or else at the first derive. Derive hands them to scrypt_alg, which checks
// the sizes, makes one allocation, fills B with PBKDF2, mixes each of its p blocks with
// scryptROMix, and runs PBKDF2 again with B as the salt.
constexpr uint64_t kDefaultN = 1u << 20, kDefaultR = 8, kDefaultP = 1;
// Just enough for the default costs: 128 * 8 * (2^20 + 2) bytes of work area plus 1024 for B is
// slightly over 1 GiB, so a limit of 1024 MiB would refuse them.
constexpr uint64_t kDefaultMaxmem = 1025ull * 1024 * 1024;

struct PROV_SCRYPT_CTX {
  TSRL_LIB_CTX* libctx;
  // Owned copy of the property query used to fetch SHA-256; null when none was given.
  char* propq;
  tsrl::SecretBuf pass;
  tsrl::SecretBuf salt;
  uint64_t N, r, p;
  uint64_t maxmem_bytes;
  // A counted reference that the context owns; null until the first fetch.
  EVP_MD* sha256;
};

void kdf_scrypt_init(PROV_SCRYPT_CTX* ctx) {
  ctx->N = kDefaultN;
  ctx->r = kDefaultR;
  ctx->p = kDefaultP;
  ctx->maxmem_bytes = kDefaultMaxmem;
}

void* kdf_scrypt_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<PROV_SCRYPT_CTX>();
  if (ctx == nullptr) return nullptr;
  ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  kdf_scrypt_init(ctx);
  return ctx;
}

// Restores the cost defaults and drops the secrets, but leaves propq and sha256 alone, so the
// chosen implementation stays in use.
void kdf_scrypt_reset(void* vctx) {
  auto* ctx = static_cast<PROV_SCRYPT_CTX*>(vctx);
  ctx->salt.reset();
  ctx->pass.reset();
  kdf_scrypt_init(ctx);
}

// Releases propq and the digest itself, because kdf_scrypt_reset does not cover them.
void kdf_scrypt_free(void* vctx) {
  auto* ctx = static_cast<PROV_SCRYPT_CTX*>(vctx);
  if (ctx == nullptr) return;
  TSRL_free(ctx->propq);
  EVP_MD_free(ctx->sha256);
  kdf_scrypt_reset(ctx);
  tsrl::free_record(ctx);
}

void* kdf_scrypt_dup(void* vsrc) {
  if (!tsrl_prov_is_running()) return nullptr;
  const auto* src = static_cast<const PROV_SCRYPT_CTX*>(vsrc);
  auto* dst = tsrl::new_record<PROV_SCRYPT_CTX>();
  if (dst == nullptr) return nullptr;
  dst->libctx = src->libctx;
  kdf_scrypt_init(dst);
  // Both contexts share one digest object, so a reference is taken for the copy. If that fails,
  // dst->sha256 stays null and the test below treats it as an error.
  if (src->sha256 != nullptr && EVP_MD_up_ref(src->sha256)) dst->sha256 = src->sha256;
  if ((src->sha256 != nullptr && dst->sha256 == nullptr) ||
      (src->propq != nullptr && (dst->propq = TSRL_strdup(src->propq)) == nullptr) ||
      !dst->salt.copy_from(src->salt) || !dst->pass.copy_from(src->pass)) {
    kdf_scrypt_free(dst);
    return nullptr;
  }
  dst->N = src->N;
  dst->r = src->r;
  dst->p = src->p;
  dst->maxmem_bytes = src->maxmem_bytes;
  return dst;
}

// The old reference goes first, and the field is then overwritten with the fetch result, null
// included, so it never points at the released digest. After a failure the next derive tries
// again.
int set_digest(PROV_SCRYPT_CTX* ctx) {
  EVP_MD_free(ctx->sha256);
  ctx->sha256 = EVP_MD_fetch(ctx->libctx, "sha256", ctx->propq);
  if (ctx->sha256 == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_UNABLE_TO_LOAD_SHA256);
  return 1;
}

int kdf_scrypt_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_SCRYPT_CTX*>(vctx);
  if (params == nullptr) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pass"))
    if (!ctx->pass.set_octets_or_empty(p)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "salt"))
    if (!ctx->salt.set_octets_or_empty(p)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "n")) {
    uint64_t v = 0;
    // N has to be a power of two above 1: 16 & 15 is 0 and passes, 12 & 11 is 8 and fails.
    if (!TSRL_PARAM_get_uint64(p, &v) || v <= 1 || (v & (v - 1)) != 0) return 0;
    ctx->N = v;
  }
  // These three share one rule, nonzero, so a table replaces three copies of the same block.
  // Limits on how they combine are left to scrypt_alg.
  struct {
    const char* key;
    uint64_t* field;
  } const nonzero[] = {{"r", &ctx->r}, {"p", &ctx->p}, {"maxmem_bytes", &ctx->maxmem_bytes}};
  for (const auto& e : nonzero) {
    if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, e.key)) {
      uint64_t v = 0;
      if (!TSRL_PARAM_get_uint64(p, &v) || v == 0) return 0;
      *e.field = v;
    }
  }
  // Fetches at once, so a query that no implementation meets fails here and not at derive. A null
  // string clears the query.
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "properties")) {
    if (p->data_type != TSRL_PARAM_UTF8_STRING) return 0;
    TSRL_free(ctx->propq);
    ctx->propq = nullptr;
    if (p->data != nullptr &&
        (ctx->propq = TSRL_strdup(static_cast<const char*>(p->data))) == nullptr)
      return 0;
    if (!set_digest(ctx)) return 0;
  }
  return 1;
}

// Needs n between 1 and 31, since a shift by 32 is undefined; the callers use 7, 9, 13 and 18.
inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Salsa20/8 core (RFC 7914 section 3) on B in place.
void salsa208_by_words(uint32_t b[16]) {
  tsrl::Wiped<uint32_t, 16> x;
  std::memcpy(x.data(), b, 64);
  // Each pass does two rounds, so i = 8, 6, 4, 2 makes eight.
  for (int i = 8; i > 0; i -= 2) {
    // Column round: each group of four lines works on one column of the 4x4 word matrix. The
    // statements depend on earlier results, so their order is fixed.
    x[4] ^= rotl(x[0] + x[12], 7);
    x[8] ^= rotl(x[4] + x[0], 9);
    x[12] ^= rotl(x[8] + x[4], 13);
    x[0] ^= rotl(x[12] + x[8], 18);
    x[9] ^= rotl(x[5] + x[1], 7);
    x[13] ^= rotl(x[9] + x[5], 9);
    x[1] ^= rotl(x[13] + x[9], 13);
    x[5] ^= rotl(x[1] + x[13], 18);
    x[14] ^= rotl(x[10] + x[6], 7);
    x[2] ^= rotl(x[14] + x[10], 9);
    x[6] ^= rotl(x[2] + x[14], 13);
    x[10] ^= rotl(x[6] + x[2], 18);
    x[3] ^= rotl(x[15] + x[11], 7);
    x[7] ^= rotl(x[3] + x[15], 9);
    x[11] ^= rotl(x[7] + x[3], 13);
    x[15] ^= rotl(x[11] + x[7], 18);
    // Row round over the same matrix, using what the column round produced.
    x[1] ^= rotl(x[0] + x[3], 7);
    x[2] ^= rotl(x[1] + x[0], 9);
    x[3] ^= rotl(x[2] + x[1], 13);
    x[0] ^= rotl(x[3] + x[2], 18);
    x[6] ^= rotl(x[5] + x[4], 7);
    x[7] ^= rotl(x[6] + x[5], 9);
    x[4] ^= rotl(x[7] + x[6], 13);
    x[5] ^= rotl(x[4] + x[7], 18);
    x[11] ^= rotl(x[10] + x[9], 7);
    x[8] ^= rotl(x[11] + x[10], 9);
    x[9] ^= rotl(x[8] + x[11], 13);
    x[10] ^= rotl(x[9] + x[8], 18);
    x[12] ^= rotl(x[15] + x[14], 7);
    x[13] ^= rotl(x[12] + x[15], 9);
    x[14] ^= rotl(x[13] + x[12], 13);
    x[15] ^= rotl(x[14] + x[13], 18);
  }
  // Adding the input back keeps the permutation from simply being run in reverse.
  for (int i = 0; i < 16; ++i) b[i] += x[i];
}

// scryptBlockMix (RFC 7914 section 4): B is 2r 64-byte blocks, Y receives the result.
void scryptBlockMix(uint32_t* B_, const uint32_t* B, uint64_t r) {
  tsrl::Wiped<uint32_t, 16> X;
  // The chain starts from the last input block, number 2r - 1, at 16 words per block.
  std::memcpy(X.data(), B + (r * 2 - 1) * 16, 64);
  for (uint64_t i = 0; i < r * 2; ++i) {
    for (int j = 0; j < 16; ++j) X[j] ^= B[i * 16 + j];
    salsa208_by_words(X.data());
    // Even blocks to the first half, odd to the second.
    std::memcpy(B_ + (i / 2 + (i & 1) * r) * 16, X.data(), 64);
  }
}

// scryptROMix (RFC 7914 section 5) on one 128r-byte block of B, words little-endian.
void scryptROMix(unsigned char* B, uint64_t r, uint64_t N, uint32_t* X, uint32_t* T, uint32_t* V) {
  const uint64_t words = 32 * r;
  for (uint64_t k = 0; k < words; ++k) X[k] = tsrl::bytes::load_le32(B + 4 * k);
  for (uint64_t i = 0; i < N; ++i) {
    // V[i] keeps the state before mixing, and the copy doubles as the separate input that
    // scryptBlockMix needs.
    std::memcpy(V + i * words, X, words * 4);
    scryptBlockMix(X, V + i * words, r);
  }
  for (uint64_t i = 0; i < N; ++i) {
    // Takes the first word of the last 64-byte block. As N is a power of two, the low 32 bits are
    // enough for the remainder.
    const uint64_t j = X[16 * (2 * r - 1)] % N;  // Integerify: the memory bound keeps N below 2^32
    const uint32_t* pV = V + j * words;
    // The XOR goes to T because X is about to be the output of the mix.
    for (uint64_t k = 0; k < words; ++k) T[k] = X[k] ^ pV[k];
    scryptBlockMix(X, T, r);
  }
  for (uint64_t k = 0; k < words; ++k) tsrl::bytes::store_le32(B + 4 * k, X[k]);
}

// The size checks build on each other, so their order matters: each keeps the arithmetic after it
// from overflowing.
int scrypt_alg(const unsigned char* pass, size_t passlen, const unsigned char* salt, size_t saltlen,
               uint64_t N, uint64_t r, uint64_t p, uint64_t maxmem, unsigned char* key,
               size_t keylen, const EVP_MD* sha256) {
  if (r == 0 || p == 0 || N < 2 || (N & (N - 1)) != 0) return 0;
  // Also forces r below 2^30, so 16 * r and p * 128 * r fit easily.
  if (p > ((1ull << 30) - 1) / r) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_MEMORY_LIMIT_EXCEEDED);
  // The rule is N < 2^(16r): r = 1 allows N up to 32768. From r = 4 on, any 64-bit N meets it, and
  // the shift would be out of range.
  if (16 * r <= 63 && N >= (1ull << (16 * r)))
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_MEMORY_LIMIT_EXCEEDED);
  const uint64_t Blen = p * 128 * r;
  if (Blen > 0x7fffffff) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_MEMORY_LIMIT_EXCEEDED);
  // Keeps 128 * r * (N + 2) within 64 bits.
  if (N + 2 > ((1ull << 57) - 1) / r) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_MEMORY_LIMIT_EXCEEDED);
  // N blocks for V plus one each for X and T, at 128r bytes apiece.
  const uint64_t Vlen = 32 * r * (N + 2) * 4;
  if (Blen > UINT64_MAX - Vlen) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_MEMORY_LIMIT_EXCEEDED);
  // Ceilings above 2^32 - 1 are cut to that value, which also backs the bound on N that
  // scryptROMix relies on.
  const uint64_t limit = maxmem > 0xffffffffu ? 0xffffffffu : maxmem;
  if (Blen + Vlen > limit) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_MEMORY_LIMIT_EXCEEDED);
  // With no output buffer the call only tells whether the costs fit the limit; nothing is
  // allocated.
  if (key == nullptr) return 1;
  const size_t total = static_cast<size_t>(Blen + Vlen);
  auto* B = static_cast<unsigned char*>(TSRL_malloc(total));
  if (B == nullptr) return 0;
  auto done = tsrl::scope_exit([&] { TSRL_clear_free(B, total); });
  // One allocation laid out as B, X, T, V. Blen is a multiple of 128, so X is aligned for 32-bit
  // words whenever B is.
  auto* X = reinterpret_cast<uint32_t*>(B + Blen);
  uint32_t* T = X + 32 * r;
  uint32_t* V = T + 32 * r;
  if (!tsrl_kdf_pbkdf2_hmac(pass, passlen, salt, saltlen, 1, sha256, B, static_cast<size_t>(Blen)))
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_PBKDF2_ERROR);
  // The p blocks are mixed one after another in the same work area, so raising p costs time but
  // adds only 128r bytes each.
  for (uint64_t i = 0; i < p; ++i) scryptROMix(B + 128 * r * i, r, N, X, T, V);
  if (!tsrl_kdf_pbkdf2_hmac(pass, passlen, B, static_cast<size_t>(Blen), 1, sha256, key, keylen))
    return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_PBKDF2_ERROR);
  return 1;
}

int kdf_scrypt_derive(void* vctx, unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_SCRYPT_CTX*>(vctx);
  if (!tsrl_prov_is_running() || !kdf_scrypt_set_ctx_params(ctx, params)) return 0;
  if (!ctx->pass.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_PASS);
  if (!ctx->salt.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_SALT);
  // Fetched only when missing, so repeated derives reuse the handle.
  if (ctx->sha256 == nullptr && !set_digest(ctx)) return 0;
  return scrypt_alg(ctx->pass.data(), ctx->pass.size(), ctx->salt.data(), ctx->salt.size(), ctx->N,
                    ctx->r, ctx->p, ctx->maxmem_bytes, key, keylen, ctx->sha256);
}

int kdf_scrypt_get_ctx_params(void*, TSRL_PARAM params[]) {
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "size")) return TSRL_PARAM_set_size_t(p, SIZE_MAX);
  return -2;
}

constexpr TSRL_PARAM kSettable[] = {
    TSRL_KDF_OCTET_PARAM("pass"),
    TSRL_KDF_OCTET_PARAM("salt"),
    TSRL_KDF_UINT64_PARAM("n"),
    {"r", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(uint32_t), TSRL_PARAM_UNMODIFIED},
    {"p", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(uint32_t), TSRL_PARAM_UNMODIFIED},
    TSRL_KDF_UINT64_PARAM("maxmem_bytes"),
    TSRL_KDF_UTF8_PARAM("properties"),
    TSRL_KDF_END_PARAM};
constexpr TSRL_PARAM kGettable[] = {TSRL_KDF_SIZE_PARAM("size"), TSRL_KDF_END_PARAM};

const TSRL_PARAM* kdf_scrypt_settable_ctx_params(void*, void*) { return kSettable; }
const TSRL_PARAM* kdf_scrypt_gettable_ctx_params(void*, void*) { return kGettable; }

}  // namespace

const TSRL_DISPATCH tsrl_kdf_scrypt_functions[] = {
    TSRL_KDF_FN(TSRL_FUNC_KDF_NEWCTX, kdf_scrypt_new),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DUPCTX, kdf_scrypt_dup),
    TSRL_KDF_FN(TSRL_FUNC_KDF_FREECTX, kdf_scrypt_free),
    TSRL_KDF_FN(TSRL_FUNC_KDF_RESET, kdf_scrypt_reset),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DERIVE, kdf_scrypt_derive),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS, kdf_scrypt_settable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SET_CTX_PARAMS, kdf_scrypt_set_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS, kdf_scrypt_gettable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GET_CTX_PARAMS, kdf_scrypt_get_ctx_params),
    {0, nullptr},
};
