// Single DES in ECB, CBC, OFB, CFB, CFB-1 and CFB-8, and DES-X in CBC, for the legacy
// provider. DES-X runs on the Triple-DES context and common operations with a hardware table
// of its own: the first schedule holds the DES key, the first 8 bytes of the second and third
// the input and output whitening blocks.
#include <cstring>

#include "internal/ciphers_des.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/provider_util.h"
#include "tessrel/crypto.h"
#include "tessrel/proverr.h"
#include "tessrel/rand.h"

namespace {

struct PROV_DES_CTX {
  PROV_CIPHER_CTX base;
  DES_KEY_SCHEDULE ks;
};

PROV_DES_CTX* dctx(PROV_CIPHER_CTX* c) { return reinterpret_cast<PROV_DES_CTX*>(c); }
DES_cblock* iv_block(PROV_CIPHER_CTX* c) { return reinterpret_cast<DES_cblock*>(c->iv); }
const_DES_cblock* key_block(const unsigned char* k) {
  return reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(k));
}

constexpr size_t kChunk = size_t{1} << 30;

int des_hw_initkey(PROV_CIPHER_CTX* ctx, const unsigned char* key, size_t) {
  PROV_DES_CTX* d = dctx(ctx);
  DES_set_key_unchecked(key_block(key), &d->ks);
  ctx->ks = &d->ks;
  return 1;
}

void des_hw_copy_context(PROV_CIPHER_CTX* dst, const PROV_CIPHER_CTX* src) {
  auto* d = dctx(dst);
  std::memcpy(d, src, sizeof(*d));
  dst->ks = &d->ks;
}

int des_hw_ecb(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  for (size_t i = 0; i + 8 <= len; i += 8)
    DES_ecb_encrypt(key_block(in + i), reinterpret_cast<DES_cblock*>(out + i), &dctx(ctx)->ks,
                    ctx->enc);
  return 1;
}

int des_hw_cbc(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  for (; len > 0;) {
    const size_t n = len < kChunk ? len : kChunk;
    DES_chained_cbc_encrypt(in, out, static_cast<long>(n), &dctx(ctx)->ks, iv_block(ctx), ctx->enc);
    in += n;
    out += n;
    len -= n;
  }
  return 1;
}

int des_hw_ofb(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  int num = static_cast<int>(ctx->num);
  for (; len > 0;) {
    const size_t n = len < kChunk ? len : kChunk;
    DES_ofb64_encrypt(in, out, static_cast<long>(n), &dctx(ctx)->ks, iv_block(ctx), &num);
    in += n;
    out += n;
    len -= n;
  }
  ctx->num = static_cast<unsigned int>(num);
  return 1;
}

int des_hw_cfb64(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  int num = static_cast<int>(ctx->num);
  for (; len > 0;) {
    const size_t n = len < kChunk ? len : kChunk;
    DES_cfb64_encrypt(in, out, static_cast<long>(n), &dctx(ctx)->ks, iv_block(ctx), &num, ctx->enc);
    in += n;
    out += n;
    len -= n;
  }
  ctx->num = static_cast<unsigned int>(num);
  return 1;
}

int des_hw_cfb8(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  for (; len > 0;) {
    const size_t n = len < kChunk ? len : kChunk;
    DES_cfb_encrypt(in, out, 8, static_cast<long>(n), &dctx(ctx)->ks, iv_block(ctx), ctx->enc);
    in += n;
    out += n;
    len -= n;
  }
  return 1;
}

// Lengths count bytes here; each bit goes through the 1-bit feedback form, most significant
// first.
int des_hw_cfb1(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  for (size_t n = 0; n < len * 8; ++n) {
    const unsigned int mask = 0x80u >> (n % 8);
    const unsigned char c[1] = {static_cast<unsigned char>((in[n / 8] & mask) ? 0x80 : 0)};
    unsigned char d[1];
    DES_cfb_encrypt(c, d, 1, 1, &dctx(ctx)->ks, iv_block(ctx), ctx->enc);
    out[n / 8] = static_cast<unsigned char>((out[n / 8] & ~mask) | ((d[0] & 0x80) ? mask : 0));
  }
  return 1;
}

#define DES_HW(name, fn) \
  constexpr PROV_CIPHER_HW kDesHw_##name = {des_hw_initkey, fn, des_hw_copy_context};
DES_HW(ecb, des_hw_ecb)
DES_HW(cbc, des_hw_cbc)
DES_HW(ofb, des_hw_ofb)
DES_HW(cfb, des_hw_cfb64)
DES_HW(cfb1, des_hw_cfb1)
DES_HW(cfb8, des_hw_cfb8)
#undef DES_HW

// DES-X on the Triple-DES context.
int desx_hw_initkey(PROV_CIPHER_CTX* ctx, const unsigned char* key, size_t) {
  auto* t = reinterpret_cast<PROV_TDES_CTX*>(ctx);
  DES_set_key_unchecked(key_block(key), &t->ks1);
  std::memcpy(&t->ks2, key + 8, 8);
  std::memcpy(&t->ks3, key + 16, 8);
  return 1;
}

void desx_hw_copy_context(PROV_CIPHER_CTX* dst, const PROV_CIPHER_CTX* src) {
  auto* d = reinterpret_cast<PROV_TDES_CTX*>(dst);
  std::memcpy(d, src, sizeof(*d));
  dst->ks = &d->ks1;
}

int desx_hw_cbc(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  auto* t = reinterpret_cast<PROV_TDES_CTX*>(ctx);
  for (; len > 0;) {
    const size_t n = len < kChunk ? len : kChunk;
    DESX_cbc_encrypt(in, out, static_cast<long>(n), &t->ks1, iv_block(ctx), &t->ks2.ks[0].cblock,
                     &t->ks3.ks[0].cblock, ctx->enc);
    in += n;
    out += n;
    len -= n;
  }
  return 1;
}

constexpr PROV_CIPHER_HW kDesxHw = {desx_hw_initkey, desx_hw_cbc, desx_hw_copy_context};

// The IV is restored in every mode; key length exact.
int des_init(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
             size_t ivlen, const TSRL_PARAM params[], int enc) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  ctx->bufsz = 0;
  ctx->num = 0;
  ctx->enc = enc ? 1 : 0;
  if (iv != nullptr) {
    if (!tsrl_cipher_generic_initiv(ctx, iv, ivlen)) return 0;
  } else if (ctx->iv_set) {
    std::memcpy(ctx->iv, ctx->original_iv, ctx->ivlen);
  }
  if (key != nullptr) {
    if (keylen != ctx->keylen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
    if (!ctx->hw->init(ctx, key, keylen)) return 0;
    ctx->key_set = 1;
  }
  return tsrl_cipher_generic_set_ctx_params(ctx, params);
}

int des_einit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
              size_t ivlen, const TSRL_PARAM params[]) {
  return des_init(vctx, key, keylen, iv, ivlen, params, 1);
}
int des_dinit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
              size_t ivlen, const TSRL_PARAM params[]) {
  return des_init(vctx, key, keylen, iv, ivlen, params, 0);
}

void des_freectx(void* vctx) {
  auto* ctx = static_cast<PROV_DES_CTX*>(vctx);
  if (ctx == nullptr) return;
  tsrl_cipher_generic_reset_ctx(&ctx->base);
  TSRL_clear_free(ctx, sizeof(*ctx));
}

void* des_dupctx(void* vctx) {
  auto* in = static_cast<PROV_DES_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ret = static_cast<PROV_DES_CTX*>(TSRL_malloc(sizeof(PROV_DES_CTX)));
  if (ret == nullptr) return nullptr;
  in->base.hw->copyctx(&ret->base, &in->base);
  if (!tsrl_cipher_generic_dup_tls_mac(&ret->base, &in->base)) {
    TSRL_clear_free(ret, sizeof(*ret));
    return nullptr;
  }
  return ret;
}

// "randkey": a fresh key with odd parity into a buffer that must hold the whole key.
int des_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (!tsrl_cipher_generic_get_ctx_params(vctx, params)) return 0;
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "randkey");
  if (p != nullptr) {
    if (ctx->keylen == 0 || p->data == nullptr || p->data_size < ctx->keylen ||
        RAND_priv_bytes_ex(ctx->libctx, static_cast<unsigned char*>(p->data), ctx->keylen, 0) <= 0)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GENERATE_KEY);
    DES_set_odd_parity(static_cast<DES_cblock*>(p->data));
  }
  return 1;
}

const TSRL_PARAM* des_gettable_ctx_params(void* cctx, void* provctx) {
  return tsrl_tdes_gettable_ctx_param_list(cctx, provctx);
}

template <unsigned int Mode, size_t Blkbits, size_t Ivbits, const PROV_CIPHER_HW* Hw>
struct Alg {
  static void* newctx(void* provctx) {
    if (!tsrl_prov_is_running()) return nullptr;
    auto* ctx = static_cast<PROV_DES_CTX*>(TSRL_zalloc(sizeof(PROV_DES_CTX)));
    if (ctx != nullptr)
      tsrl_cipher_generic_initkey(ctx, 64, Blkbits, Ivbits, Mode, kCipherFlagRandKey, Hw, provctx);
    return ctx;
  }
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_cipher_generic_get_params(params, Mode, kCipherFlagRandKey, 64, Blkbits, Ivbits);
  }
};

void* desx_newctx(void* provctx) {
  return tsrl_tdes_new_context(provctx, kModeCbc, 192, 64, 64, kCipherFlagRandKey, &kDesxHw);
}
int desx_get_params(TSRL_PARAM params[]) {
  return tsrl_tdes_get_params(params, kModeCbc, kCipherFlagRandKey, 192, 64, 64);
}

}  // namespace

#define FN(id, fn) \
  { id, reinterpret_cast<void (*)()>(fn) }
#define DES_COMMON                                                                            \
  FN(kCipherFuncEncryptInit, des_einit), FN(kCipherFuncDecryptInit, des_dinit),               \
      FN(kCipherFuncCipher, tsrl_cipher_generic_cipher), FN(kCipherFuncFreectx, des_freectx), \
      FN(kCipherFuncDupctx, des_dupctx), FN(kCipherFuncGetCtxParams, des_get_ctx_params),     \
      FN(kCipherFuncSetCtxParams, tsrl_cipher_generic_set_ctx_params),                        \
      FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),                     \
      FN(kCipherFuncGettableCtxParams, des_gettable_ctx_params),                              \
      FN(kCipherFuncSettableCtxParams, tsrl_cipher_generic_settable_ctx_params)
#define BLOCK_OPS                                          \
  FN(kCipherFuncUpdate, tsrl_cipher_generic_block_update), \
      FN(kCipherFuncFinal, tsrl_cipher_generic_block_final)
#define STREAM_OPS                                          \
  FN(kCipherFuncUpdate, tsrl_cipher_generic_stream_update), \
      FN(kCipherFuncFinal, tsrl_cipher_generic_stream_final)
#define DES_CIPHER(name, mode, blkbits, ivbits, hw, ops)                                \
  extern const TSRL_DISPATCH tsrl_##name##_functions[] = {                              \
      FN(kCipherFuncNewctx, (Alg<mode, blkbits, ivbits, &kDesHw_##hw>::newctx)),        \
      DES_COMMON,                                                                       \
      ops,                                                                              \
      FN(kCipherFuncGetParams, (Alg<mode, blkbits, ivbits, &kDesHw_##hw>::get_params)), \
      {0, nullptr},                                                                     \
  };

DES_CIPHER(des_ecb, kModeEcb, 64, 0, ecb, BLOCK_OPS)
DES_CIPHER(des_cbc, kModeCbc, 64, 64, cbc, BLOCK_OPS)
DES_CIPHER(des_ofb, kModeOfb, 8, 64, ofb, STREAM_OPS)
DES_CIPHER(des_cfb, kModeCfb, 8, 64, cfb, STREAM_OPS)
DES_CIPHER(des_cfb1, kModeCfb, 8, 64, cfb1, STREAM_OPS)
DES_CIPHER(des_cfb8, kModeCfb, 8, 64, cfb8, STREAM_OPS)

extern const TSRL_DISPATCH tsrl_desx_cbc_functions[] = {
    FN(kCipherFuncNewctx, desx_newctx),
    FN(kCipherFuncEncryptInit, tsrl_tdes_encrypt_init),
    FN(kCipherFuncDecryptInit, tsrl_tdes_decrypt_init),
    BLOCK_OPS,
    FN(kCipherFuncCipher, tsrl_cipher_generic_cipher),
    FN(kCipherFuncFreectx, tsrl_tdes_free_context),
    FN(kCipherFuncDupctx, tsrl_tdes_dup_context),
    FN(kCipherFuncGetParams, desx_get_params),
    FN(kCipherFuncGetCtxParams, tsrl_tdes_get_ctx_params),
    FN(kCipherFuncSetCtxParams, tsrl_tdes_set_ctx_params),
    FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),
    FN(kCipherFuncGettableCtxParams, tsrl_tdes_gettable_ctx_param_list),
    FN(kCipherFuncSettableCtxParams, tsrl_tdes_settable_ctx_param_list),
    {0, nullptr},
};
