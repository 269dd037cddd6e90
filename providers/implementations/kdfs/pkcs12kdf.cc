// "PKCS12KDF": the key generation of RFC 7292 appendix B.2, diversified by its ID byte (1 keys,
// 2 IVs, 3 MAC keys).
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
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

// Derives PKCS#12 keys, IVs or MAC keys by repeated hashing, with an ID byte keeping the three
// uses apart. The context collects password, salt, count, ID and digest through the setter; derive
// applies any last parameters, checks that password and salt are held, and calls pkcs12kdf_derive,
// which works on plain buffers. Reset and copy keep the provctx link, as digest loads go through
// it. No digest is loaded by default, so one has to be set before deriving.
struct PROV_PKCS12KDF_CTX {
  PROV_CTX* provctx;
  PROV_DIGEST digest;
  tsrl::SecretBuf pass;
  tsrl::SecretBuf salt;
  uint64_t iter;
  int id;
};

void* kdf_pkcs12_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<PROV_PKCS12KDF_CTX>();
  if (ctx != nullptr) ctx->provctx = static_cast<PROV_CTX*>(provctx);
  return ctx;
}

// Saves provctx around the renewal because digest loading needs it. The ID and count go too and
// have to be set again.
void kdf_pkcs12_reset(void* vctx) {
  auto* ctx = static_cast<PROV_PKCS12KDF_CTX*>(vctx);
  PROV_CTX* provctx = ctx->provctx;
  tsrl_prov_digest_reset(&ctx->digest);
  tsrl::renew_record(ctx);
  ctx->provctx = provctx;
}

void kdf_pkcs12_free(void* vctx) {
  if (vctx == nullptr) return;
  kdf_pkcs12_reset(vctx);
  tsrl::free_record(static_cast<PROV_PKCS12KDF_CTX*>(vctx));
}

// Gives a complete copy or null; a half-filled dst is released through the normal free.
void* kdf_pkcs12_dup(void* vsrc) {
  const auto* src = static_cast<const PROV_PKCS12KDF_CTX*>(vsrc);
  auto* dst = static_cast<PROV_PKCS12KDF_CTX*>(kdf_pkcs12_new(src->provctx));
  if (dst == nullptr) return nullptr;
  if (!dst->salt.copy_from(src->salt) || !dst->pass.copy_from(src->pass) ||
      !tsrl_prov_digest_copy(&dst->digest, &src->digest)) {
    kdf_pkcs12_free(dst);
    return nullptr;
  }
  dst->iter = src->iter;
  dst->id = src->id;
  return dst;
}

// Stops at the first failure and keeps what was stored before it. The ID is taken without a range
// check, and a null list is a success.
int kdf_pkcs12_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_PKCS12KDF_CTX*>(vctx);
  if (params == nullptr) return 1;
  if (!tsrl_prov_digest_load_from_params(&ctx->digest, params,
                                         tsrl_prov_ctx_get0_libctx(ctx->provctx)))
    return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "pass"))
    if (!ctx->pass.set_octets_or_empty(p)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "salt"))
    if (!ctx->salt.set_octets_or_empty(p)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "id"))
    if (!TSRL_PARAM_get_int(p, &ctx->id)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "iter"))
    if (!TSRL_PARAM_get_uint64(p, &ctx->iter)) return 0;
  return 1;
}

int pkcs12kdf_derive(const unsigned char* pass, size_t passlen, const unsigned char* salt,
                     size_t saltlen, int id, uint64_t iter, const EVP_MD* md_type,
                     unsigned char* out, size_t n) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_EVP_LIB);
  unsigned char *D = nullptr, *Ai = nullptr, *B = nullptr, *I = nullptr;
  size_t Slen = 0, Plen = 0, Ilen = 0;
  int v = md_type == nullptr ? 0 : md_type->block_size;
  int u = md_type == nullptr ? 0 : md_type->md_size;
  // Captures by reference, so it sees the pointers and sizes as they stand at return. That lets
  // each exit, including a failed allocation, go through one cleanup.
  auto done = tsrl::scope_exit([&] {
    TSRL_clear_free(Ai, u > 0 ? static_cast<size_t>(u) : 0);
    TSRL_clear_free(B, v > 0 ? static_cast<size_t>(v) : 0);
    TSRL_clear_free(D, v > 0 ? static_cast<size_t>(v) : 0);
    TSRL_clear_free(I, Ilen);
    EVP_MD_CTX_free(ctx);
  });
  // Both sizes are used as divisors below, so zero or negative values have to stop here.
  if (u < 1 || v < 1) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_DIGEST_SIZE);
  const size_t vs = static_cast<size_t>(v), us = static_cast<size_t>(u);
  D = static_cast<unsigned char*>(TSRL_malloc(vs));
  Ai = static_cast<unsigned char*>(TSRL_malloc(us));
  B = static_cast<unsigned char*>(TSRL_malloc(vs + 1));
  // Rounds up to whole blocks: with v = 64, a salt of 8 bytes gives 64, one of 65 gives 128, and
  // an empty one gives 0.
  Slen = vs * ((saltlen + vs - 1) / vs);
  Plen = passlen > 0 ? vs * ((passlen + vs - 1) / vs) : 0;
  Ilen = Slen + Plen;
  // Password and salt may each be empty, but not both.
  if (Ilen == 0) return 0;
  I = static_cast<unsigned char*>(TSRL_malloc(Ilen));
  if (D == nullptr || Ai == nullptr || B == nullptr || I == nullptr) return 0;
  // Only the low eight bits of the ID take part: 257 would act like 1.
  std::memset(D, id & 0xff, vs);
  // Repeats the salt to fill its blocks, so 8 bytes appear eight times in 64. For an empty salt
  // Slen is 0, and the modulo by zero is never reached.
  for (size_t i = 0; i < Slen; ++i) I[i] = salt[i % saltlen];
  for (size_t i = 0; i < Plen; ++i) I[Slen + i] = pass[i % passlen];
  for (;;) {
    if (!EVP_DigestInit_ex(ctx, md_type, nullptr) || !EVP_DigestUpdate(ctx, D, vs) ||
        !EVP_DigestUpdate(ctx, I, Ilen) || !EVP_DigestFinal_ex(ctx, Ai, nullptr))
      return 0;
    for (uint64_t j = 1; j < iter; ++j)
      if (!EVP_DigestInit_ex(ctx, md_type, nullptr) || !EVP_DigestUpdate(ctx, Ai, us) ||
          !EVP_DigestFinal_ex(ctx, Ai, nullptr))
        return 0;
    std::memcpy(out, Ai, n < us ? n : us);
    if (us >= n) return 1;
    n -= us;
    out += us;
    // Stretches the digest to one block: with u = 20 and v = 64, three full copies and the first 4
    // bytes.
    for (size_t j = 0; j < vs; ++j) B[j] = Ai[j % us];
    // I_j = (I_j + B + 1) mod 2^(8v), big-endian, for each v-byte block of I.
    for (size_t j = 0; j < Ilen; j += vs) {
      // Starting the carry at 1 supplies the "+ 1".
      unsigned int c = 1;
      for (size_t k = vs; k-- > 0;) {
        // For example, 0xff + 0x01 with carry 1 is 0x101: 0x01 is stored and 1 is carried to the
        // next byte on the left. A carry out of the first byte is dropped, which is the modulus.
        c += I[j + k] + B[k];
        I[j + k] = static_cast<unsigned char>(c);
        c >>= 8;
      }
    }
  }
}

int kdf_pkcs12_derive(void* vctx, unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_PKCS12KDF_CTX*>(vctx);
  if (!tsrl_prov_is_running() || !kdf_pkcs12_set_ctx_params(ctx, params)) return 0;
  if (!ctx->pass.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_PASS);
  if (!ctx->salt.held()) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_SALT);
  return pkcs12kdf_derive(ctx->pass.data(), ctx->pass.size(), ctx->salt.data(), ctx->salt.size(),
                          ctx->id, ctx->iter, tsrl_prov_digest_md(&ctx->digest), key, keylen);
}

// Reports no fixed output size; a list without "size" gives -2.
int kdf_pkcs12_get_ctx_params(void*, TSRL_PARAM params[]) {
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "size")) return TSRL_PARAM_set_size_t(p, SIZE_MAX);
  return -2;
}

constexpr TSRL_PARAM kSettable[] = {TSRL_KDF_UTF8_PARAM("properties"),
                                    TSRL_KDF_UTF8_PARAM("digest"),
                                    TSRL_KDF_OCTET_PARAM("pass"),
                                    TSRL_KDF_OCTET_PARAM("salt"),
                                    TSRL_KDF_UINT64_PARAM("iter"),
                                    TSRL_KDF_INT_PARAM("id"),
                                    TSRL_KDF_END_PARAM};
constexpr TSRL_PARAM kGettable[] = {TSRL_KDF_SIZE_PARAM("size"), TSRL_KDF_END_PARAM};

const TSRL_PARAM* kdf_pkcs12_settable_ctx_params(void*, void*) { return kSettable; }
const TSRL_PARAM* kdf_pkcs12_gettable_ctx_params(void*, void*) { return kGettable; }

}  // namespace

const TSRL_DISPATCH tsrl_kdf_pkcs12_functions[] = {
    TSRL_KDF_FN(TSRL_FUNC_KDF_NEWCTX, kdf_pkcs12_new),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DUPCTX, kdf_pkcs12_dup),
    TSRL_KDF_FN(TSRL_FUNC_KDF_FREECTX, kdf_pkcs12_free),
    TSRL_KDF_FN(TSRL_FUNC_KDF_RESET, kdf_pkcs12_reset),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DERIVE, kdf_pkcs12_derive),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS, kdf_pkcs12_gettable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS, kdf_pkcs12_settable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GET_CTX_PARAMS, kdf_pkcs12_get_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SET_CTX_PARAMS, kdf_pkcs12_set_ctx_params),
    {0, nullptr},
};
