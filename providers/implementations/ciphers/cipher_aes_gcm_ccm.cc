// AES-GCM and AES-CCM for the default provider: the contexts, the AES key set-ups of the GCM and
// CCM frameworks, and the dispatch tables. AES runs only forwards in both modes.
#include <cstring>

#include "internal/aes.h"
#include "internal/cipher_aead_table.h"
#include "internal/ciphercommon_aead.h"
#include "internal/ciphers_aes.h"
#include "internal/mem.h"
#include "tessrel/crypto.h"

namespace {

// Supplies the AES part of GCM and CCM and leaves IV, associated data, bulk data and tag handling
// to the shared AEAD routines named in the two hardware tables. Each context places the
// framework's own context first and the AES key schedule after it, so a set-key function can cast
// from one to the other. Those functions expand the key, bind the schedule and the forward block
// function to the mode state, and mark the key as set.
struct PROV_AES_GCM_CTX {
  PROV_GCM_CTX base;
  AES_KEY ks_storage;
};

struct PROV_AES_CCM_CTX {
  PROV_CCM_CTX base;
  AES_KEY ks_storage;
};

int aes_gcm_hw_setkey(PROV_GCM_CTX* ctx, const unsigned char* key, size_t keylen) {
  auto* actx = reinterpret_cast<PROV_AES_GCM_CTX*>(ctx);
  const tsrl::aes::Impl& impl = tsrl::aes::impl();
  (void)impl.set_encrypt_key(key, static_cast<int>(keylen * 8), &actx->ks_storage);
  // The schedule must be complete by now, since GCM derives its hash key by encrypting a zero
  // block. The mode state keeps the address of ks_storage, so the schedule has to live as long as
  // the context.
  CRYPTO_gcm128_init(&ctx->gcm, &actx->ks_storage, impl.encrypt);
  ctx->ctr = nullptr;
  ctx->key_set = 1;
  return 1;
}

constexpr PROV_GCM_HW kAesGcmHw = {aes_gcm_hw_setkey,        tsrl_gcm_hw_setiv,
                                   tsrl_gcm_hw_aad_update,   tsrl_gcm_hw_cipher_update,
                                   tsrl_gcm_hw_cipher_final, tsrl_gcm_hw_one_shot};

int aes_ccm_hw_setkey(PROV_CCM_CTX* ctx, const unsigned char* key, size_t keylen) {
  auto* actx = reinterpret_cast<PROV_AES_CCM_CTX*>(ctx);
  const tsrl::aes::Impl& impl = tsrl::aes::impl();
  (void)impl.set_encrypt_key(key, static_cast<int>(keylen * 8), &actx->ks_storage);
  // ctx->m and ctx->l are read here, so they must hold their values before the key is set.
  CRYPTO_ccm128_init(&ctx->ccm_ctx, static_cast<unsigned int>(ctx->m),
                     static_cast<unsigned int>(ctx->l), &actx->ks_storage, impl.encrypt);
  ctx->str = nullptr;
  ctx->key_set = 1;
  return 1;
}

constexpr PROV_CCM_HW kAesCcmHw = {aes_ccm_hw_setkey,        tsrl_ccm_hw_setiv,
                                   tsrl_ccm_hw_setaad,       tsrl_ccm_hw_auth_encrypt,
                                   tsrl_ccm_hw_auth_decrypt, tsrl_ccm_hw_gettag};

// These aliases fix the context type and hardware table, leaving the key size as the one choice
// for each dispatch table below.
template <size_t Kbits>
using Gcm = tsrl::cipher_table::Gcm<PROV_AES_GCM_CTX, Kbits, &kAesGcmHw>;
template <size_t Kbits>
using Ccm = tsrl::cipher_table::Ccm<PROV_AES_CCM_CTX, Kbits, &kAesCcmHw>;

}  // namespace

TSRL_CIPHER_AEAD_TABLE(aes256gcm, Gcm<256>, gcm, PROV_AES_GCM_CTX)
TSRL_CIPHER_AEAD_TABLE(aes192gcm, Gcm<192>, gcm, PROV_AES_GCM_CTX)
TSRL_CIPHER_AEAD_TABLE(aes128gcm, Gcm<128>, gcm, PROV_AES_GCM_CTX)
TSRL_CIPHER_AEAD_TABLE(aes256ccm, Ccm<256>, ccm, PROV_AES_CCM_CTX)
TSRL_CIPHER_AEAD_TABLE(aes192ccm, Ccm<192>, ccm, PROV_AES_CCM_CTX)
TSRL_CIPHER_AEAD_TABLE(aes128ccm, Ccm<128>, ccm, PROV_AES_CCM_CTX)
