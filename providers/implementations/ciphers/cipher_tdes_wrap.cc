// The CMS Triple-DES key wrap of RFC 3217 for the default provider ("DES3-WRAP"): three-key
// CBC under a fresh random IV, the ICV taken from SHA-1 of the key, the whole result reversed
// and encrypted once more under the fixed IV of RFC 3217 section 3.
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/ciphers_des.h"
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/buffer.h"
#include "tessrel/crypto.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"
#include "tessrel/rand.h"
#include "tessrel/sha.h"

namespace {

constexpr unsigned char kWrapIv[8] = {0x4a, 0xdd, 0xa2, 0x2c, 0x79, 0xe8, 0x21, 0x05};
constexpr size_t kSha1Size = 20;
constexpr size_t kMaxInput = size_t{1} << 30;
constexpr unsigned int kModeWrap = EVP_CIPH_WRAP_MODE;
constexpr uint64_t kWrapFlags = kCipherFlagCustomIv | kCipherFlagRandKey;

[[nodiscard]] int cbc(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                      size_t len) {
  return ctx->hw->cipher(ctx, out, in, len);
}

// `out` holds inl + 16 bytes; the key may already sit in it (in and out may overlap).
int wrap(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t inl) {
  std::memmove(out + 8, in, inl);
  tsrl::Wiped<unsigned char, kSha1Size> sha;
  if (SHA1(out + 8, inl, sha.data()) == nullptr) return 0;
  std::memcpy(out + 8 + inl, sha.data(), 8);
  if (RAND_bytes_ex(ctx->libctx, ctx->iv, 8, 0) <= 0) return 0;
  std::memcpy(out, ctx->iv, 8);
  if (!cbc(ctx, out + 8, out + 8, inl + 8)) return 0;
  BUF_reverse(out, nullptr, inl + 16);
  std::memcpy(ctx->iv, kWrapIv, 8);
  return cbc(ctx, out, out, inl + 16);
}

// One CBC chain runs from the fixed IV over the ICV block, the key and the last block (the
// first pass's IV); the key is then decrypted again under that IV.
int unwrap(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t inl) {
  const size_t keylen = inl - 16;
  tsrl::Wiped<unsigned char, 8> icv, iv;
  tsrl::Wiped<unsigned char, kSha1Size> sha;
  auto wipe_iv = tsrl::scope_exit([&] { TESSREL_cleanse(ctx->iv, sizeof(ctx->iv)); });
  std::memcpy(ctx->iv, kWrapIv, 8);
  int ok = cbc(ctx, icv.data(), in, 8);
  // In place, the rest moves to the start first, so that the key decrypts onto itself.
  const unsigned char* rest = in + 8;
  if (out == in) {
    std::memmove(out, in + 8, inl - 8);
    rest = out;
  }
  ok = ok && cbc(ctx, out, rest, keylen);
  ok = ok && cbc(ctx, iv.data(), rest + keylen, 8);
  if (ok) {
    BUF_reverse(icv.data(), nullptr, 8);
    BUF_reverse(out, nullptr, keylen);
    BUF_reverse(ctx->iv, iv.data(), 8);
    ok = cbc(ctx, out, out, keylen) && cbc(ctx, icv.data(), icv.data(), 8);
  }
  ok = ok && SHA1(out, keylen, sha.data()) != nullptr &&
       CRYPTO_memcmp(sha.data(), icv.data(), 8) == 0;
  if (!ok) TESSREL_cleanse(out, keylen);
  return ok;
}

int tdes_wrap_cipher_internal(PROV_CIPHER_CTX* ctx, unsigned char* out, size_t* outl,
                              size_t outsize, const unsigned char* in, size_t inl) {
  *outl = 0;
  if (!tsrl_prov_is_running()) return 0;
  if (outsize < inl) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  if (inl >= kMaxInput || inl % 8 != 0) return 0;
  if (ctx->enc) {
    if (out != nullptr) {
      // The wrap writes an IV and an ICV beside the key: room for all of it is checked.
      if (outsize < inl + 16) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
      if (!wrap(ctx, out, in, inl)) return 0;
    }
    *outl = inl + 16;
    return 1;
  }
  if (inl < 24) return 0;
  if (out != nullptr && !unwrap(ctx, out, in, inl)) return 0;
  *outl = inl - 16;
  return 1;
}

void* tdes_wrap_new_context(void* provctx) {
  return tsrl_tdes_new_context(provctx, kModeWrap, 192, 64, 0, kWrapFlags,
                               tsrl_prov_cipher_hw_tdes_wrap_cbc());
}

int tdes_wrap_get_params(TSRL_PARAM params[]) {
  return tsrl_cipher_generic_get_params(params, kModeWrap, kWrapFlags, 192, 64, 0);
}

int tdes_wrap_cipher(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                     const unsigned char* in, size_t inl) {
  return tdes_wrap_cipher_internal(static_cast<PROV_CIPHER_CTX*>(vctx), out, outl, outsize, in,
                                   inl);
}

int tdes_wrap_update(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                     const unsigned char* in, size_t inl) {
  *outl = 0;
  if (inl == 0) return 1;
  if (outsize < inl) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  if (!tdes_wrap_cipher(vctx, out, outl, outsize, in, inl))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
  return 1;
}

}  // namespace

#define FN(id, fn) \
  { id, reinterpret_cast<void (*)()>(fn) }
// No duplicate: a wrap context cannot be copied.
extern const TSRL_DISPATCH tsrl_tdes_wrap_cbc_functions[] = {
    FN(kCipherFuncNewctx, tdes_wrap_new_context),
    FN(kCipherFuncEncryptInit, tsrl_tdes_encrypt_init),
    FN(kCipherFuncDecryptInit, tsrl_tdes_decrypt_init),
    FN(kCipherFuncUpdate, tdes_wrap_update),
    FN(kCipherFuncFinal, tsrl_cipher_generic_stream_final),
    FN(kCipherFuncCipher, tdes_wrap_cipher),
    FN(kCipherFuncFreectx, tsrl_tdes_free_context),
    FN(kCipherFuncGetParams, tdes_wrap_get_params),
    FN(kCipherFuncGetCtxParams, tsrl_tdes_get_ctx_params),
    FN(kCipherFuncSetCtxParams, tsrl_cipher_generic_set_ctx_params),
    FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),
    FN(kCipherFuncGettableCtxParams, tsrl_tdes_gettable_ctx_param_list),
    FN(kCipherFuncSettableCtxParams, tsrl_cipher_generic_settable_ctx_params),
    {0, nullptr},
};
