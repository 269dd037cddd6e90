// RSASVE (NIST SP 800-56B section 7.2.1): the secret is a random z with 1 < z < n - 1, sent as
// z^e mod n without padding; the recipient recovers it with the private key.
#include "internal/core_dispatch.h"
#include "internal/counted_ref.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/prov_kem.h"
#include "internal/provider_ctx.h"
#include "internal/rsa.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "internal/securitycheck.h"
#include "tessrel/bn.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/o_str.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"
#include "tessrel/rsa.h"

namespace {

// Implements RSASVE key encapsulation on a context that holds a counted reference to an RSA key. A
// caller creates the context, initialises it with a key for one direction and then generates or
// recovers a secret. The mode starts unset and is chosen through the "operation" parameter, at
// init or separately; until then both operations return -2. A null output buffer turns either
// operation into a size query, and real calls work on blocks as long as the modulus.
constexpr int kModeNotSet = -1;
constexpr int kModeRsasve = 0;

// A record of the library allocator (tsrl::new_record): the key lets go of itself.
struct RsaKemCtx {
  TSRL_LIB_CTX* libctx = nullptr;
  tsrl::CountedRef<RSA, RSA_up_ref, RSA_free> rsa;
  int mode = 0;
};

void* rsakem_newctx(void* provctx) {
  auto* ctx = tsrl::new_record<RsaKemCtx>();
  if (ctx == nullptr) return nullptr;
  ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  // The member's default, 0, equals kModeRsasve, so without this line a new context would count as
  // already configured.
  ctx->mode = kModeNotSet;
  return ctx;
}

void rsakem_freectx(void* vctx) { tsrl::free_record(static_cast<RsaKemCtx*>(vctx)); }

void* rsakem_dupctx(void* vsrc) {
  const auto* src = static_cast<const RsaKemCtx*>(vsrc);
  auto* dst = tsrl::new_record<RsaKemCtx>();
  if (dst == nullptr) return nullptr;
  dst->libctx = src->libctx;
  dst->mode = src->mode;
  // The copy holds its own reference to the key, so the two contexts can be freed in either order.
  // If that fails, the half-built copy is released.
  if (!dst->rsa.copy_from(src->rsa)) {
    tsrl::free_record(dst);
    return nullptr;
  }
  return dst;
}

int rsakem_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<RsaKemCtx*>(vctx);
  if (ctx == nullptr) return 0;
  // Init forwards its parameters unchecked, so a null array has to count as "nothing to set".
  if (params == nullptr) return 1;
  // The type is tested before the data is read as a string, and the match ignores case, so
  // "rsasve" works too. Without this parameter the mode stays as it was, also across a new init.
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "operation")) {
    if (p->data_type != TSRL_PARAM_UTF8_STRING ||
        TESSREL_strcasecmp(static_cast<const char*>(p->data), "RSASVE") != 0)
      return 0;
    ctx->mode = kModeRsasve;
  }
  return 1;
}

constexpr TSRL_PARAM kSettable[] = {
    {"operation", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0}};
const TSRL_PARAM* rsakem_settable_ctx_params(void*, void*) { return kSettable; }

// There is nothing to report: any request succeeds untouched, and kGettable holds just the
// terminator.
int rsakem_get_ctx_params(void*, TSRL_PARAM*) { return 1; }
constexpr TSRL_PARAM kGettable[] = {{nullptr, 0, nullptr, 0, 0}};
const TSRL_PARAM* rsakem_gettable_ctx_params(void*, void*) { return kGettable; }

int rsakem_init(void* vctx, void* vrsa, const TSRL_PARAM params[], int operation) {
  auto* ctx = static_cast<RsaKemCtx*>(vctx);
  auto* rsa = static_cast<RSA*>(vrsa);
  if (ctx == nullptr || rsa == nullptr) return 0;
  int protect = 0;
  // The key is checked for this operation before it is stored, so a refused key leaves the
  // context's previous one in place.
  if (!tsrl_rsa_key_op_get_protect(rsa, operation, &protect)) return 0;
  if (!ctx->rsa.take(rsa)) return 0;
  // Runs last, so when a parameter is refused the new key is already bound and the mode is
  // unchanged.
  return rsakem_set_ctx_params(vctx, params);
}

int rsakem_encapsulate_init(void* vctx, void* vrsa, const TSRL_PARAM params[]) {
  return rsakem_init(vctx, vrsa, params, EVP_PKEY_OP_ENCAPSULATE);
}
int rsakem_decapsulate_init(void* vctx, void* vrsa, const TSRL_PARAM params[]) {
  return rsakem_init(vctx, vrsa, params, EVP_PKEY_OP_DECAPSULATE);
}

// z uniform in [2, n - 2], big-endian in exactly nlen bytes.
int rsasve_gen_rand_bytes(RSA* rsa, unsigned char* out, int nlen) {
  // z is the shared secret itself, so its bignums come from the secure heap variant of the
  // context.
  BN_CTX* bnctx = BN_CTX_secure_new_ex(tsrl_rsa_get0_libctx(rsa));
  if (bnctx == nullptr) return 0;
  auto release = tsrl::scope_exit([&] {
    BN_CTX_end(bnctx);
    BN_CTX_free(bnctx);
  });
  BN_CTX_start(bnctx);
  BIGNUM* nminus3 = BN_CTX_get(bnctx);
  BIGNUM* z = BN_CTX_get(bnctx);
  // Testing z covers nminus3 as well, because once BN_CTX_get fails its later calls fail too. The
  // draw lies in [0, n - 4] and adding 2 moves it to [2, n - 2]: n = 33 draws 0 to 29 and gives 2
  // to 31. That leaves out 0, 1 and n - 1, which an odd exponent maps to themselves. Padding keeps
  // leading zero bytes, so the length does not depend on z.
  return z != nullptr && BN_copy(nminus3, RSA_get0_n(rsa)) != nullptr && BN_sub_word(nminus3, 3) &&
         BN_priv_rand_range_ex(z, nminus3, 0, bnctx) && BN_add_word(z, 2) &&
         BN_bn2binpad(z, out, nlen) == nlen;
}

int rsasve_generate(RsaKemCtx* ctx, unsigned char* out, size_t* outlen, unsigned char* secret,
                    size_t* secretlen) {
  const int nlen = RSA_size(ctx->rsa.get());
  // Size query: either length pointer may be null, but not both, and no random value is drawn.
  if (out == nullptr) {
    if (nlen == 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY);
    if (outlen == nullptr && secretlen == nullptr) return 0;
    if (outlen != nullptr) *outlen = static_cast<size_t>(nlen);
    if (secretlen != nullptr) *secretlen = static_cast<size_t>(nlen);
    return 1;
  }
  // The secret buffer must hold nlen bytes as well: it receives z.
  if ((outlen != nullptr && *outlen < static_cast<size_t>(nlen)) ||
      (secretlen != nullptr && *secretlen < static_cast<size_t>(nlen)) || secret == nullptr)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_OUTPUT_LENGTH);
  // z is written straight into the caller's secret buffer and encrypted from there, so no second
  // copy needs wiping.
  if (!rsasve_gen_rand_bytes(ctx->rsa.get(), secret, nlen)) return 0;
  // Without padding the input must be exactly nlen bytes and numerically below n, which the range
  // of z ensures. On failure z is wiped, so no secret is left without its ciphertext.
  if (RSA_public_encrypt(nlen, secret, out, ctx->rsa.get(), RSA_NO_PADDING) <= 0) {
    TESSREL_cleanse(secret, static_cast<size_t>(nlen));
    return 0;
  }
  if (outlen != nullptr) *outlen = static_cast<size_t>(nlen);
  if (secretlen != nullptr) *secretlen = static_cast<size_t>(nlen);
  return 1;
}

int rsasve_recover(RsaKemCtx* ctx, unsigned char* out, size_t* outlen, const unsigned char* in,
                   size_t inlen) {
  const int nlen = RSA_size(ctx->rsa.get());
  if (out == nullptr) {
    if (nlen == 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY);
    if (outlen == nullptr) return 0;
    *outlen = static_cast<size_t>(nlen);
    return 1;
  }
  // The ciphertext must be exactly as long as the modulus: a 2048-bit key takes 256 bytes, and 255
  // or 257 are refused.
  if (inlen != static_cast<size_t>(nlen)) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_BAD_LENGTH);
  if (outlen != nullptr && *outlen < static_cast<size_t>(nlen))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_OUTPUT_LENGTH);
  // Without padding the whole block comes back, leading zeros included, so the result matches the
  // sender's secret byte for byte.
  const int ret = RSA_private_decrypt(nlen, in, out, ctx->rsa.get(), RSA_NO_PADDING);
  if (ret <= 0) return 0;
  if (outlen != nullptr) *outlen = static_cast<size_t>(ret);
  return 1;
}

int rsakem_generate(void* vctx, unsigned char* out, size_t* outlen, unsigned char* secret,
                    size_t* secretlen) {
  auto* ctx = static_cast<RsaKemCtx*>(vctx);
  // -2 tells an unset mode apart from a failed operation, which returns 0.
  if (ctx->mode != kModeRsasve) return -2;
  return rsasve_generate(ctx, out, outlen, secret, secretlen);
}

int rsakem_recover(void* vctx, unsigned char* out, size_t* outlen, const unsigned char* in,
                   size_t inlen) {
  auto* ctx = static_cast<RsaKemCtx*>(vctx);
  if (ctx->mode != kModeRsasve) return -2;
  return rsasve_recover(ctx, out, outlen, in, inlen);
}

}  // namespace

// Both directions share one context type and one init routine, which the two init entries call
// with their own operation. The zero entry ends the table.
const TSRL_DISPATCH tsrl_rsa_asym_kem_functions[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_NEWCTX, rsakem_newctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_ENCAPSULATE_INIT, rsakem_encapsulate_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_ENCAPSULATE, rsakem_generate),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_DECAPSULATE_INIT, rsakem_decapsulate_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_DECAPSULATE, rsakem_recover),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_FREECTX, rsakem_freectx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_DUPCTX, rsakem_dupctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_GET_CTX_PARAMS, rsakem_get_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_GETTABLE_CTX_PARAMS, rsakem_gettable_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_SET_CTX_PARAMS, rsakem_set_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEM_SETTABLE_CTX_PARAMS, rsakem_settable_ctx_params),
    {0, nullptr}};
