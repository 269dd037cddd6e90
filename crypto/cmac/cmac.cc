// CMAC_CTX: the CMAC core over a cipher context of the cipher front end, in which the caller's
// CBC cipher runs with a zero IV and carries the chaining from call to call.
#include "tessrel/cmac.h"

#include <climits>

#include "internal/cmac.h"
#include "internal/err_raise.h"
#include "internal/mem.h"

// Computes a CMAC by joining the block logic of tsrl::cmac to an EVP cipher context: the core
// decides which blocks to run, and kOps lends it encryption and the setting of the IV. The init
// call loads cipher and key and derives the subkeys, CMAC_Update feeds data and CMAC_Final writes
// one block. They share core.nlast_block: -1 means no usable key, otherwise it counts the bytes
// held back as a possible last block. CMAC_resume lets the same message go on after CMAC_Final.
struct CMAC_CTX_st {
  EVP_CIPHER_CTX* cctx;
  tsrl::cmac::Core core;
};

namespace {

int cipher_cbc(void* c, unsigned char* out, const unsigned char* in, size_t len) {
  // EVP_Cipher takes an unsigned int, so the cast would silently shorten a longer run.
  if (len > UINT_MAX) return 0;
  return EVP_Cipher(static_cast<EVP_CIPHER_CTX*>(c), out, in, static_cast<unsigned int>(len)) > 0;
}

// Null cipher and key keep the loaded ones, so this changes just the chaining value: zero for a
// new message, core.tbl on resume.
int cipher_set_iv(void* c, const unsigned char* iv) {
  return EVP_EncryptInit_ex(static_cast<EVP_CIPHER_CTX*>(c), nullptr, nullptr, nullptr, iv);
}

constexpr tsrl::cmac::CipherOps kOps = {cipher_cbc, cipher_set_iv};
constexpr unsigned char kZeroIv[tsrl::cmac::kMaxBlock] = {};

size_t block_of(const CMAC_CTX* ctx) {
  const int b = EVP_CIPHER_CTX_get_block_size(ctx->cctx);
  return b > 0 ? static_cast<size_t>(b) : 0;
}

}  // namespace

// Initialisation with optional parameters for the cipher context.
int tsrl_cmac_init(CMAC_CTX* ctx, const void* key, size_t keylen, const EVP_CIPHER* cipher,
                   ENGINE* impl, const TSRL_PARAM params[]) {
  using namespace tsrl::cmac;
  // All four must be empty; a null key with a cipher goes on below and selects that cipher.
  if (key == nullptr && cipher == nullptr && impl == nullptr && keylen == 0) {
    // Restart under the same key.
    if (ctx->core.nlast_block == -1) return 0;
    if (!EVP_EncryptInit_ex2(ctx->cctx, nullptr, nullptr, kZeroIv, params)) return 0;
    return restart(ctx->core, kOps, ctx->cctx, block_of(ctx));
  }
  if (cipher != nullptr) {
    // Marked unusable before the cipher changes, so a failed init cannot leave old subkeys paired
    // with a new cipher.
    ctx->core.nlast_block = -1;
    const int ok = impl != nullptr
                       ? EVP_EncryptInit_ex(ctx->cctx, cipher, impl, nullptr, nullptr)
                       : EVP_EncryptInit_ex2(ctx->cctx, cipher, nullptr, nullptr, params);
    if (!ok) return 0;
  }
  // Cipher without key succeeds, but nlast_block stays -1 and updates fail until a later call
  // brings the key.
  if (key == nullptr) return 1;
  ctx->core.nlast_block = -1;
  if (EVP_CIPHER_CTX_get0_cipher(ctx->cctx) == nullptr) return 0;
  // The length must be set before the key is loaded, since it decides how many key bytes are read.
  if (keylen > INT_MAX || EVP_CIPHER_CTX_set_key_length(ctx->cctx, static_cast<int>(keylen)) <= 0)
    return 0;
  if (!EVP_EncryptInit_ex2(ctx->cctx, nullptr, static_cast<const unsigned char*>(key), kZeroIv,
                           params))
    return 0;
  const int b = EVP_CIPHER_CTX_get_block_size(ctx->cctx);
  if (b < 0) return 0;
  return derive(ctx->core, kOps, ctx->cctx, static_cast<size_t>(b));
}

extern "C" {

CMAC_CTX* CMAC_CTX_new() {
  auto* ctx = static_cast<CMAC_CTX*>(TSRL_zalloc(sizeof(CMAC_CTX)));
  if (ctx == nullptr) return nullptr;
  if ((ctx->cctx = EVP_CIPHER_CTX_new()) == nullptr) {
    TSRL_free(ctx);
    return nullptr;
  }
  // The zeroed allocation would read as 0, a ready context with no data held.
  ctx->core.nlast_block = -1;
  return ctx;
}

// A null context (a failed CMAC_CTX_new) fails every operation.
void CMAC_CTX_cleanup(CMAC_CTX* ctx) {
  if (ctx == nullptr) return;
  EVP_CIPHER_CTX_reset(ctx->cctx);
  tsrl::cmac::cleanup(ctx->core);
}

void CMAC_CTX_free(CMAC_CTX* ctx) {
  if (ctx == nullptr) return;
  CMAC_CTX_cleanup(ctx);
  EVP_CIPHER_CTX_free(ctx->cctx);
  TSRL_free(ctx);
}

EVP_CIPHER_CTX* CMAC_CTX_get0_cipher_ctx(CMAC_CTX* ctx) {
  return ctx != nullptr ? ctx->cctx : nullptr;
}

int CMAC_CTX_copy(CMAC_CTX* out, const CMAC_CTX* in) {
  if (out == nullptr || in == nullptr)
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  // Without a derived key there is nothing to copy, and out is left as it was.
  if (in->core.nlast_block == -1) return 0;
  const size_t b = block_of(in);
  if (b == 0 || !EVP_CIPHER_CTX_copy(out->cctx, in->cctx)) return 0;
  tsrl::cmac::copy(out->core, in->core, b);
  return 1;
}

int CMAC_Init(CMAC_CTX* ctx, const void* key, size_t keylen, const EVP_CIPHER* cipher,
              ENGINE* impl) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  return tsrl_cmac_init(ctx, key, keylen, cipher, impl, nullptr);
}

int CMAC_Update(CMAC_CTX* ctx, const void* data, size_t dlen) {
  if (ctx == nullptr || (data == nullptr && dlen > 0))
    return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (ctx->core.nlast_block == -1) return 0;
  return tsrl::cmac::update(ctx->core, kOps, ctx->cctx, block_of(ctx),
                            static_cast<const unsigned char*>(data), dlen);
}

int CMAC_Final(CMAC_CTX* ctx, unsigned char* out, size_t* poutlen) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  if (ctx->core.nlast_block == -1) return 0;
  const size_t b = block_of(ctx);
  if (b == 0) return 0;
  // The length is written even when out is null, so a caller can ask for the size first without
  // ending the message.
  if (poutlen != nullptr) *poutlen = b;
  if (out == nullptr) return 1;
  return tsrl::cmac::final(ctx->core, kOps, ctx->cctx, b, out);
}

int CMAC_resume(CMAC_CTX* ctx) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  // CMAC_Final ran the last block through the cipher; putting core.tbl back as IV undoes that step
  // in the chain.
  return tsrl::cmac::resume(ctx->core, kOps, ctx->cctx);
}

}  // extern "C"
