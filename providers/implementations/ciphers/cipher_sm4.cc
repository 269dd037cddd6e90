// SM4 in ECB, CBC, CTR, OFB and CFB, and SM4-GCM and SM4-CCM, for the default provider: the
// contexts, the key set-ups over the generic 128-bit mode routines and the GCM and CCM
// frameworks, and the dispatch tables. SM4 runs backwards only for ECB and CBC decryption.
#include <cstring>

#include "internal/cipher_aead_table.h"
#include "internal/cipher_table.h"
#include "internal/ciphercommon_aead.h"
#include "internal/ciphers_sm4.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/sm4.h"
#include "tessrel/crypto.h"

namespace {

// Sets up SM4 keys and leaves the modes to shared code. For the basic modes the key set-up stores
// a schedule pointer and a block function in the context, and the generic mode routines work from
// those; for GCM and CCM it hands the same pair to the framework's mode context. Every context
// keeps its schedule inline behind base, which must be first for the casts from the base pointer
// to hold.
struct PROV_SM4_CIPHER_CTX {
  PROV_CIPHER_CTX base;
  SM4_KEY ks_storage;
};
// CRYPTO_gcm128_init keeps the address of ks_storage inside base, so a plain byte copy would still
// point at the schedule of the source.
struct PROV_SM4_GCM_CIPHER_CTX {
  PROV_GCM_CTX base;
  SM4_KEY ks_storage;
};
struct PROV_SM4_CCM_CIPHER_CTX {
  PROV_CCM_CTX base;
  SM4_KEY ks_storage;
};

// The length is ignored: 16 key bytes are needed, and the caller must have checked that.
int cipher_hw_sm4_initkey(PROV_CIPHER_CTX* ctx, const unsigned char* key, size_t) {
  auto* s = reinterpret_cast<PROV_SM4_CIPHER_CTX*>(ctx);
  ctx->ks = &s->ks_storage;
  tsrl_sm4_set_key(key, &s->ks_storage);
  // CTR, OFB and CFB XOR data with encrypted blocks, so decrypting also needs the forward cipher:
  // CBC with enc 0 gets tsrl_sm4_decrypt, CTR with enc 0 gets tsrl_sm4_encrypt. As the choice is
  // made here, enc must be set before the key.
  ctx->block = (ctx->mode == kModeEcb || ctx->mode == kModeCbc) && !ctx->enc ? tsrl_sm4_decrypt
                                                                             : tsrl_sm4_encrypt;
  ctx->stream.cbc = nullptr;
  return 1;
}

// ctx->ks points into the context itself, so the copy routine is told which member holds the
// schedule and can aim the copy at its own.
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
  // GCM encrypts counter blocks in both directions, so the forward cipher is right for decryption
  // too.
  CRYPTO_gcm128_init(&ctx->gcm, &s->ks_storage, tsrl_sm4_encrypt);
  // No bulk counter routine is supplied; the work rests on the block function given above.
  ctx->ctr = nullptr;
  ctx->key_set = 1;
  return 1;
}

constexpr PROV_GCM_HW kSm4GcmHw = {sm4_gcm_hw_setkey,        tsrl_gcm_hw_setiv,
                                   tsrl_gcm_hw_aad_update,   tsrl_gcm_hw_cipher_update,
                                   tsrl_gcm_hw_cipher_final, tsrl_gcm_hw_one_shot};

int sm4_ccm_hw_setkey(PROV_CCM_CTX* ctx, const unsigned char* key, size_t) {
  auto* s = reinterpret_cast<PROV_SM4_CCM_CIPHER_CTX*>(ctx);
  tsrl_sm4_set_key(key, &s->ks_storage);
  // The mode context takes ctx->m and ctx->l at this point, so both must be settled before the key
  // is set.
  CRYPTO_ccm128_init(&ctx->ccm_ctx, static_cast<unsigned int>(ctx->m),
                     static_cast<unsigned int>(ctx->l), &s->ks_storage, tsrl_sm4_encrypt);
  ctx->str = nullptr;
  ctx->key_set = 1;
  return 1;
}

constexpr PROV_CCM_HW kSm4CcmHw = {sm4_ccm_hw_setkey,        tsrl_ccm_hw_setiv,
                                   tsrl_ccm_hw_setaad,       tsrl_ccm_hw_auth_encrypt,
                                   tsrl_ccm_hw_auth_decrypt, tsrl_ccm_hw_gettag};

using Gcm = tsrl::cipher_table::Gcm<PROV_SM4_GCM_CIPHER_CTX, 128, &kSm4GcmHw>;
using Ccm = tsrl::cipher_table::Ccm<PROV_SM4_CCM_CIPHER_CTX, 128, &kSm4CcmHw>;

}  // namespace

#define SM4_ALG(blkbits, ivbits, mode, hw) \
  tsrl::cipher_table::Alg<PROV_SM4_CIPHER_CTX, 128, blkbits, ivbits, mode, 0, &kSm4Hw_##hw>
// ops is pasted into a macro name, so BLOCK picks TSRL_CIPHER_BLOCK_OPS and STREAM the stream set.
#define SM4_CIPHER(name, blkbits, ivbits, mode, hw, ops)                                           \
  TSRL_CIPHER_TABLE(name, (SM4_ALG(blkbits, ivbits, mode, hw)::newctx),                            \
                    (SM4_ALG(blkbits, ivbits, mode, hw)::get_params),                              \
                    TSRL_CIPHER_##ops##_OPS(tsrl::cipher_table::free_context<PROV_SM4_CIPHER_CTX>, \
                                            tsrl::cipher_table::dup_context<PROV_SM4_CIPHER_CTX>))

// ECB and CBC declare the real 128-bit block, while the other three declare 8 bits, one byte,
// since they take any length. Only ECB has no IV.
SM4_CIPHER(sm4ecb, 128, 0, kModeEcb, ecb, BLOCK)
SM4_CIPHER(sm4cbc, 128, 128, kModeCbc, cbc, BLOCK)
SM4_CIPHER(sm4ctr, 8, 128, kModeCtr, ctr, STREAM)
SM4_CIPHER(sm4ofb, 8, 128, kModeOfb, ofb, STREAM)
SM4_CIPHER(sm4cfb, 8, 128, kModeCfb, cfb, STREAM)

TSRL_CIPHER_AEAD_TABLE(sm4gcm, Gcm, gcm, PROV_SM4_GCM_CIPHER_CTX)
TSRL_CIPHER_AEAD_TABLE(sm4ccm, Ccm, ccm, PROV_SM4_CCM_CIPHER_CTX)
