// SM4 in ECB, CBC, CTR, OFB and CFB, and SM4-GCM and SM4-CCM, for the default provider: the
// contexts, the key set-ups over the generic 128-bit mode routines and the GCM and CCM
// frameworks, and the dispatch tables. SM4 runs backwards only for ECB and CBC decryption.
#include <cstring>

#include "internal/cipher_table.h"
#include "internal/ciphercommon_aead.h"
#include "internal/ciphers_sm4.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/provider_util.h"
#include "internal/sm4.h"
#include "tessrel/crypto.h"

namespace {

struct PROV_SM4_CIPHER_CTX {
  PROV_CIPHER_CTX base;
  SM4_KEY ks_storage;
};
struct PROV_SM4_GCM_CIPHER_CTX {
  PROV_GCM_CTX base;
  SM4_KEY ks_storage;
};
struct PROV_SM4_CCM_CIPHER_CTX {
  PROV_CCM_CTX base;
  SM4_KEY ks_storage;
};

int cipher_hw_sm4_initkey(PROV_CIPHER_CTX* ctx, const unsigned char* key, size_t) {
  auto* s = reinterpret_cast<PROV_SM4_CIPHER_CTX*>(ctx);
  ctx->ks = &s->ks_storage;
  tsrl_sm4_set_key(key, &s->ks_storage);
  ctx->block = (ctx->mode == kModeEcb || ctx->mode == kModeCbc) && !ctx->enc ? tsrl_sm4_decrypt
                                                                             : tsrl_sm4_encrypt;
  ctx->stream.cbc = nullptr;
  return 1;
}

#define SM4_HW(mode, fn)                     \
  constexpr PROV_CIPHER_HW kSm4Hw_##mode = { \
      cipher_hw_sm4_initkey, fn,             \
      tsrl::cipher_table::copy_context<PROV_SM4_CIPHER_CTX, &PROV_SM4_CIPHER_CTX::ks_storage>};
SM4_HW(ecb, tsrl_cipher_hw_generic_ecb)
SM4_HW(cbc, tsrl_cipher_hw_generic_cbc)
SM4_HW(ofb, tsrl_cipher_hw_generic_ofb128)
SM4_HW(cfb, tsrl_cipher_hw_generic_cfb128)
SM4_HW(ctr, tsrl_cipher_hw_generic_ctr)
#undef SM4_HW

int sm4_gcm_hw_setkey(PROV_GCM_CTX* ctx, const unsigned char* key, size_t) {
  auto* s = reinterpret_cast<PROV_SM4_GCM_CIPHER_CTX*>(ctx);
  tsrl_sm4_set_key(key, &s->ks_storage);
  CRYPTO_gcm128_init(&ctx->gcm, &s->ks_storage, tsrl_sm4_encrypt);
  ctx->ctr = nullptr;
  ctx->key_set = 1;
  return 1;
}

int sm4_gcm_hw_cipher_update(PROV_GCM_CTX* ctx, const unsigned char* in, size_t len,
                             unsigned char* out) {
  if (ctx->enc) return CRYPTO_gcm128_encrypt(&ctx->gcm, in, out, len) == 0;
  return CRYPTO_gcm128_decrypt(&ctx->gcm, in, out, len) == 0;
}

constexpr PROV_GCM_HW kSm4GcmHw = {sm4_gcm_hw_setkey,        tsrl_gcm_hw_setiv,
                                   tsrl_gcm_hw_aad_update,   sm4_gcm_hw_cipher_update,
                                   tsrl_gcm_hw_cipher_final, tsrl_gcm_hw_one_shot};

int sm4_ccm_hw_setkey(PROV_CCM_CTX* ctx, const unsigned char* key, size_t) {
  auto* s = reinterpret_cast<PROV_SM4_CCM_CIPHER_CTX*>(ctx);
  tsrl_sm4_set_key(key, &s->ks_storage);
  CRYPTO_ccm128_init(&ctx->ccm_ctx, static_cast<unsigned int>(ctx->m),
                     static_cast<unsigned int>(ctx->l), &s->ks_storage, tsrl_sm4_encrypt);
  ctx->str = nullptr;
  ctx->key_set = 1;
  return 1;
}

constexpr PROV_CCM_HW kSm4CcmHw = {sm4_ccm_hw_setkey,        tsrl_ccm_hw_setiv,
                                   tsrl_ccm_hw_setaad,       tsrl_ccm_hw_auth_encrypt,
                                   tsrl_ccm_hw_auth_decrypt, tsrl_ccm_hw_gettag};

template <typename Ctx>
void aead_free_context(void* vctx) {
  if (vctx != nullptr) TSRL_clear_free(vctx, sizeof(Ctx));
}

void* sm4_gcm_dup_context(void* vctx) {
  auto* in = static_cast<PROV_SM4_GCM_CIPHER_CTX*>(vctx);
  if (in == nullptr) return nullptr;
  auto* out = static_cast<PROV_SM4_GCM_CIPHER_CTX*>(TSRL_malloc(sizeof(*in)));
  if (out == nullptr) return nullptr;
  std::memcpy(out, in, sizeof(*in));
  if (out->base.gcm.key != nullptr) out->base.gcm.key = &out->ks_storage;
  return out;
}

void* sm4_ccm_dup_context(void* vctx) {
  auto* in = static_cast<PROV_SM4_CCM_CIPHER_CTX*>(vctx);
  if (in == nullptr) return nullptr;
  auto* out = static_cast<PROV_SM4_CCM_CIPHER_CTX*>(TSRL_malloc(sizeof(*in)));
  if (out == nullptr) return nullptr;
  std::memcpy(out, in, sizeof(*in));
  if (out->base.ccm_ctx.key != nullptr) out->base.ccm_ctx.key = &out->ks_storage;
  return out;
}

struct Gcm {
  static void* newctx(void* provctx) {
    if (!tsrl_prov_is_running()) return nullptr;
    auto* ctx = static_cast<PROV_SM4_GCM_CIPHER_CTX*>(TSRL_zalloc(sizeof(PROV_SM4_GCM_CIPHER_CTX)));
    if (ctx != nullptr) tsrl_gcm_initctx(provctx, &ctx->base, 128, &kSm4GcmHw);
    return ctx;
  }
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_cipher_generic_get_params(params, kModeGcm, kCipherFlagAead | kCipherFlagCustomIv,
                                          128, 8, 96);
  }
};

struct Ccm {
  static void* newctx(void*) {
    if (!tsrl_prov_is_running()) return nullptr;
    auto* ctx = static_cast<PROV_SM4_CCM_CIPHER_CTX*>(TSRL_zalloc(sizeof(PROV_SM4_CCM_CIPHER_CTX)));
    if (ctx != nullptr) tsrl_ccm_initctx(&ctx->base, 128, &kSm4CcmHw);
    return ctx;
  }
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_cipher_generic_get_params(params, kModeCcm, kCipherFlagAead | kCipherFlagCustomIv,
                                          128, 8, 96);
  }
};

}  // namespace

#define FN(id, fn) \
  { id, reinterpret_cast<void (*)()>(fn) }
#define SM4_ALG(blkbits, ivbits, mode, hw) \
  tsrl::cipher_table::Alg<PROV_SM4_CIPHER_CTX, 128, blkbits, ivbits, mode, 0, &kSm4Hw_##hw>
#define SM4_CIPHER(name, blkbits, ivbits, mode, hw, ops)                                           \
  TSRL_CIPHER_TABLE(name, (SM4_ALG(blkbits, ivbits, mode, hw)::newctx),                            \
                    (SM4_ALG(blkbits, ivbits, mode, hw)::get_params),                              \
                    TSRL_CIPHER_##ops##_OPS(tsrl::cipher_table::free_context<PROV_SM4_CIPHER_CTX>, \
                                            tsrl::cipher_table::dup_context<PROV_SM4_CIPHER_CTX>))

SM4_CIPHER(sm4ecb, 128, 0, kModeEcb, ecb, BLOCK)
SM4_CIPHER(sm4cbc, 128, 128, kModeCbc, cbc, BLOCK)
SM4_CIPHER(sm4ctr, 8, 128, kModeCtr, ctr, STREAM)
SM4_CIPHER(sm4ofb, 8, 128, kModeOfb, ofb, STREAM)
SM4_CIPHER(sm4cfb, 8, 128, kModeCfb, cfb, STREAM)

#define AEAD_CIPHER(name, Alg, prefix, Ctx)                                   \
  extern const TSRL_DISPATCH tsrl_##name##_functions[] = {                    \
      FN(kCipherFuncNewctx, Alg::newctx),                                     \
      FN(kCipherFuncEncryptInit, tsrl_##prefix##_einit),                      \
      FN(kCipherFuncDecryptInit, tsrl_##prefix##_dinit),                      \
      FN(kCipherFuncUpdate, tsrl_##prefix##_stream_update),                   \
      FN(kCipherFuncFinal, tsrl_##prefix##_stream_final),                     \
      FN(kCipherFuncCipher, tsrl_##prefix##_cipher),                          \
      FN(kCipherFuncFreectx, aead_free_context<Ctx>),                         \
      FN(kCipherFuncDupctx, sm4_##prefix##_dup_context),                      \
      FN(kCipherFuncGetParams, Alg::get_params),                              \
      FN(kCipherFuncGetCtxParams, tsrl_##prefix##_get_ctx_params),            \
      FN(kCipherFuncSetCtxParams, tsrl_##prefix##_set_ctx_params),            \
      FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),     \
      FN(kCipherFuncGettableCtxParams, tsrl_cipher_aead_gettable_ctx_params), \
      FN(kCipherFuncSettableCtxParams, tsrl_cipher_aead_settable_ctx_params), \
      {0, nullptr},                                                           \
  };

AEAD_CIPHER(sm4gcm, Gcm, gcm, PROV_SM4_GCM_CIPHER_CTX)
AEAD_CIPHER(sm4ccm, Ccm, ccm, PROV_SM4_CCM_CIPHER_CTX)
