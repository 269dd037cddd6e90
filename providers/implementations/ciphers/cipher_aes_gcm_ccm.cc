// AES-GCM and AES-CCM for the default provider: the contexts, the AES key set-ups of the GCM and
// CCM frameworks, and the dispatch tables. AES runs only forwards in both modes.
#include <cstring>

#include "internal/aes.h"
#include "internal/ciphercommon_aead.h"
#include "internal/ciphers_aes.h"
#include "internal/mem.h"
#include "internal/provider_util.h"
#include "tessrel/crypto.h"

namespace {

struct PROV_AES_GCM_CTX {
  PROV_GCM_CTX base;
  AES_KEY ks;
};

struct PROV_AES_CCM_CTX {
  PROV_CCM_CTX base;
  AES_KEY ks;
};

int aes_gcm_hw_setkey(PROV_GCM_CTX* ctx, const unsigned char* key, size_t keylen) {
  auto* actx = reinterpret_cast<PROV_AES_GCM_CTX*>(ctx);
  const tsrl::aes::Impl& impl = tsrl::aes::impl();
  (void)impl.set_encrypt_key(key, static_cast<int>(keylen * 8), &actx->ks);
  CRYPTO_gcm128_init(&ctx->gcm, &actx->ks, impl.encrypt);
  ctx->ctr = nullptr;
  ctx->key_set = 1;
  return 1;
}

int aes_gcm_hw_cipher_update(PROV_GCM_CTX* ctx, const unsigned char* in, size_t len,
                             unsigned char* out) {
  if (ctx->enc) return CRYPTO_gcm128_encrypt(&ctx->gcm, in, out, len) == 0;
  return CRYPTO_gcm128_decrypt(&ctx->gcm, in, out, len) == 0;
}

constexpr PROV_GCM_HW kAesGcmHw = {aes_gcm_hw_setkey,        tsrl_gcm_hw_setiv,
                                   tsrl_gcm_hw_aad_update,   aes_gcm_hw_cipher_update,
                                   tsrl_gcm_hw_cipher_final, tsrl_gcm_hw_one_shot};

int aes_ccm_hw_setkey(PROV_CCM_CTX* ctx, const unsigned char* key, size_t keylen) {
  auto* actx = reinterpret_cast<PROV_AES_CCM_CTX*>(ctx);
  const tsrl::aes::Impl& impl = tsrl::aes::impl();
  (void)impl.set_encrypt_key(key, static_cast<int>(keylen * 8), &actx->ks);
  CRYPTO_ccm128_init(&ctx->ccm_ctx, static_cast<unsigned int>(ctx->m),
                     static_cast<unsigned int>(ctx->l), &actx->ks, impl.encrypt);
  ctx->str = nullptr;
  ctx->key_set = 1;
  return 1;
}

constexpr PROV_CCM_HW kAesCcmHw = {aes_ccm_hw_setkey,        tsrl_ccm_hw_setiv,
                                   tsrl_ccm_hw_setaad,       tsrl_ccm_hw_auth_encrypt,
                                   tsrl_ccm_hw_auth_decrypt, tsrl_ccm_hw_gettag};

template <typename Ctx>
void aead_freectx(void* vctx) {
  if (vctx != nullptr) TSRL_clear_free(vctx, sizeof(Ctx));
}

void* aes_gcm_dupctx(void* vctx) {
  auto* in = static_cast<PROV_AES_GCM_CTX*>(vctx);
  if (!tsrl_prov_is_running() || in == nullptr) return nullptr;
  auto* out = static_cast<PROV_AES_GCM_CTX*>(TSRL_malloc(sizeof(*in)));
  if (out == nullptr) return nullptr;
  std::memcpy(out, in, sizeof(*in));
  if (out->base.gcm.key != nullptr) out->base.gcm.key = &out->ks;
  return out;
}

void* aes_ccm_dupctx(void* vctx) {
  auto* in = static_cast<PROV_AES_CCM_CTX*>(vctx);
  if (!tsrl_prov_is_running() || in == nullptr) return nullptr;
  auto* out = static_cast<PROV_AES_CCM_CTX*>(TSRL_malloc(sizeof(*in)));
  if (out == nullptr) return nullptr;
  std::memcpy(out, in, sizeof(*in));
  out->base.ccm_ctx.key = &out->ks;
  return out;
}

template <size_t Kbits>
struct Gcm {
  static void* newctx(void* provctx) {
    if (!tsrl_prov_is_running()) return nullptr;
    auto* ctx = static_cast<PROV_AES_GCM_CTX*>(TSRL_zalloc(sizeof(PROV_AES_GCM_CTX)));
    if (ctx != nullptr) tsrl_gcm_initctx(provctx, &ctx->base, Kbits, &kAesGcmHw);
    return ctx;
  }
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_cipher_generic_get_params(params, kModeGcm, kCipherFlagAead | kCipherFlagCustomIv,
                                          Kbits, 8, 96);
  }
};

template <size_t Kbits>
struct Ccm {
  static void* newctx(void*) {
    if (!tsrl_prov_is_running()) return nullptr;
    auto* ctx = static_cast<PROV_AES_CCM_CTX*>(TSRL_zalloc(sizeof(PROV_AES_CCM_CTX)));
    if (ctx != nullptr) tsrl_ccm_initctx(&ctx->base, Kbits, &kAesCcmHw);
    return ctx;
  }
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_cipher_generic_get_params(params, kModeCcm, kCipherFlagAead | kCipherFlagCustomIv,
                                          Kbits, 8, 96);
  }
};

}  // namespace

#define FN(id, fn) \
  { id, reinterpret_cast<void (*)()>(fn) }
#define AEAD_CIPHER(name, Alg, prefix, Ctx)                                   \
  extern const TSRL_DISPATCH tsrl_##name##_functions[] = {                    \
      FN(kCipherFuncNewctx, Alg::newctx),                                     \
      FN(kCipherFuncEncryptInit, tsrl_##prefix##_einit),                      \
      FN(kCipherFuncDecryptInit, tsrl_##prefix##_dinit),                      \
      FN(kCipherFuncUpdate, tsrl_##prefix##_stream_update),                   \
      FN(kCipherFuncFinal, tsrl_##prefix##_stream_final),                     \
      FN(kCipherFuncCipher, tsrl_##prefix##_cipher),                          \
      FN(kCipherFuncFreectx, aead_freectx<Ctx>),                              \
      FN(kCipherFuncDupctx, aes_##prefix##_dupctx),                           \
      FN(kCipherFuncGetParams, Alg::get_params),                              \
      FN(kCipherFuncGetCtxParams, tsrl_##prefix##_get_ctx_params),            \
      FN(kCipherFuncSetCtxParams, tsrl_##prefix##_set_ctx_params),            \
      FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),     \
      FN(kCipherFuncGettableCtxParams, tsrl_cipher_aead_gettable_ctx_params), \
      FN(kCipherFuncSettableCtxParams, tsrl_cipher_aead_settable_ctx_params), \
      {0, nullptr},                                                           \
  };

AEAD_CIPHER(aes256gcm, Gcm<256>, gcm, PROV_AES_GCM_CTX)
AEAD_CIPHER(aes192gcm, Gcm<192>, gcm, PROV_AES_GCM_CTX)
AEAD_CIPHER(aes128gcm, Gcm<128>, gcm, PROV_AES_GCM_CTX)
AEAD_CIPHER(aes256ccm, Ccm<256>, ccm, PROV_AES_CCM_CTX)
AEAD_CIPHER(aes192ccm, Ccm<192>, ccm, PROV_AES_CCM_CTX)
AEAD_CIPHER(aes128ccm, Ccm<128>, ccm, PROV_AES_CCM_CTX)
