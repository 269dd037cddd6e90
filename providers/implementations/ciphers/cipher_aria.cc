// ARIA in ECB, CBC, OFB, CFB (128, 8 and 1 bits) and CTR, and ARIA-GCM and ARIA-CCM, for the
// default provider: the contexts, the key set-ups over the generic mode routines and the GCM and
// CCM frameworks, and the dispatch tables. The one block routine decrypts when it is given the
// decryption schedule, which only ECB and CBC decryption build.
#include <cstring>

#include "internal/aria.h"
#include "internal/cipher_aead_table.h"
#include "internal/cipher_table.h"
#include "internal/ciphercommon_aead.h"
#include "internal/ciphers_aria.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/crypto.h"
#include "tessrel/proverr.h"

namespace {

// The key schedule lives inside the context, behind the generic part. base must stay first: the
// set-up functions receive a pointer to it and cast it back to the whole context, here and in the
// two AEAD contexts below.
struct PROV_ARIA_CIPHER_CTX {
  PROV_CIPHER_CTX base;
  ARIA_KEY ks_storage;
};
struct PROV_ARIA_GCM_CIPHER_CTX {
  PROV_GCM_CTX base;
  ARIA_KEY ks_storage;
};
struct PROV_ARIA_CCM_CIPHER_CTX {
  PROV_CCM_CTX base;
  ARIA_KEY ks_storage;
};

// Expands the key for the direction already stored in ctx->enc, so enc and mode must be set before
// this runs. A change of direction in ECB or CBC needs the key expanded again.
int cipher_hw_aria_initkey(PROV_CIPHER_CTX* ctx, const unsigned char* key, size_t keylen) {
  auto* c = reinterpret_cast<PROV_ARIA_CIPHER_CTX*>(ctx);
  const int bits = static_cast<int>(keylen * 8);
  // OFB, CFB and CTR produce a keystream with the forward cipher in both directions, so they take
  // the encryption schedule even when decrypting. Only ECB and CBC run the block cipher backwards.
  const bool backwards = !ctx->enc && (ctx->mode == kModeEcb || ctx->mode == kModeCbc);
  const int ret = backwards ? tsrl_aria_set_decrypt_key(key, bits, &c->ks_storage)
                            : tsrl_aria_set_encrypt_key(key, bits, &c->ks_storage);
  if (ret < 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_KEY_SETUP_FAILED);
  // ks points into this same context, so after a byte copy it would still refer to the original's
  // schedule. That is why the mode tables name ks_storage to copy_context.
  ctx->ks = &c->ks_storage;
  // The same function serves both directions, because the schedule chosen above decides whether it
  // encrypts or decrypts.
  ctx->block = tsrl_aria_encrypt;
  return 1;
}

// Builds one mode's table: the shared key set-up, the routine that processes data, and the context
// copier. The mode argument only forms the table's name; the mode value itself comes from the rows
// at the end.
#define ARIA_HW(mode, fn)                     \
  constexpr PROV_CIPHER_HW kAriaHw_##mode = { \
      cipher_hw_aria_initkey, fn,             \
      tsrl::cipher_table::copy_context<PROV_ARIA_CIPHER_CTX, &PROV_ARIA_CIPHER_CTX::ks_storage>};
ARIA_HW(ecb, tsrl_cipher_hw_generic_ecb)
ARIA_HW(cbc, tsrl_cipher_hw_chunked_cbc)
ARIA_HW(ofb, tsrl_cipher_hw_chunked_ofb128)
ARIA_HW(cfb, tsrl_cipher_hw_chunked_cfb128)
ARIA_HW(cfb1, tsrl_cipher_hw_generic_cfb1)
ARIA_HW(cfb8, tsrl_cipher_hw_chunked_cfb8)
ARIA_HW(ctr, tsrl_cipher_hw_generic_ctr)
#undef ARIA_HW

// The base's init has required the algorithm's key length, so the expansion cannot fail here.
int aria_gcm_hw_setkey(PROV_GCM_CTX* ctx, const unsigned char* key, size_t keylen) {
  // Valid only because base is the first member of PROV_ARIA_GCM_CIPHER_CTX.
  auto* c = reinterpret_cast<PROV_ARIA_GCM_CIPHER_CTX*>(ctx);
  (void)tsrl_aria_set_encrypt_key(key, static_cast<int>(keylen * 8), &c->ks_storage);
  // Must follow the key expansion, as it uses the schedule at once to derive the hash key. The GCM
  // state also keeps the schedule's address, so ks_storage has to live as long as the state does.
  CRYPTO_gcm128_init(&ctx->gcm, &c->ks_storage, tsrl_aria_encrypt);
  // No bulk counter routine is offered, so data goes through the block function given above.
  ctx->ctr = nullptr;
  // Marks the key as ready only after both the schedule and the GCM state exist.
  ctx->key_set = 1;
  return 1;
}

// Only the key set-up is specific to ARIA; IV, AAD, data and tag handling come from the shared GCM
// functions. The entries are positional and must follow the member order of PROV_GCM_HW.
constexpr PROV_GCM_HW kAriaGcmHw = {aria_gcm_hw_setkey,       tsrl_gcm_hw_setiv,
                                    tsrl_gcm_hw_aad_update,   tsrl_gcm_hw_cipher_update,
                                    tsrl_gcm_hw_cipher_final, tsrl_gcm_hw_one_shot};

// Expands the key in the forward direction for decryption as well, since CCM uses only the forward
// cipher for both its counter mode and its MAC.
int aria_ccm_hw_setkey(PROV_CCM_CTX* ctx, const unsigned char* key, size_t keylen) {
  auto* c = reinterpret_cast<PROV_ARIA_CCM_CIPHER_CTX*>(ctx);
  (void)tsrl_aria_set_encrypt_key(key, static_cast<int>(keylen * 8), &c->ks_storage);
  // m and l are read here and built into the CCM state, so they must hold their intended values
  // before the key is set.
  CRYPTO_ccm128_init(&ctx->ccm_ctx, static_cast<unsigned int>(ctx->m),
                     static_cast<unsigned int>(ctx->l), &c->ks_storage, tsrl_aria_encrypt);
  // No bulk CCM routine is offered; the state works through tsrl_aria_encrypt.
  ctx->str = nullptr;
  ctx->key_set = 1;
  return 1;
}

// Positional like the GCM table: the shared CCM functions surround the one ARIA-specific entry.
constexpr PROV_CCM_HW kAriaCcmHw = {aria_ccm_hw_setkey,       tsrl_ccm_hw_setiv,
                                    tsrl_ccm_hw_setaad,       tsrl_ccm_hw_auth_encrypt,
                                    tsrl_ccm_hw_auth_decrypt, tsrl_ccm_hw_gettag};

// Leaves the key size as the only open parameter, so the three GCM rows share one context type and
// one hardware table.
template <size_t Kbits>
using Gcm = tsrl::cipher_table::Gcm<PROV_ARIA_GCM_CIPHER_CTX, Kbits, &kAriaGcmHw>;
template <size_t Kbits>
using Ccm = tsrl::cipher_table::Ccm<PROV_ARIA_CCM_CIPHER_CTX, Kbits, &kAriaCcmHw>;

}  // namespace

#define ARIA_ALG(kbits, blkbits, ivbits, mode, hw) \
  tsrl::cipher_table::Alg<PROV_ARIA_CIPHER_CTX, kbits, blkbits, ivbits, mode, 0, &kAriaHw_##hw>
// ops is pasted into a macro name, so it has to be BLOCK or STREAM as spelled in
// TSRL_CIPHER_BLOCK_OPS and TSRL_CIPHER_STREAM_OPS. The parentheses keep the commas of the
// template arguments inside one macro argument.
#define ARIA_CIPHER(name, kbits, blkbits, ivbits, mode, hw, ops)                      \
  TSRL_CIPHER_TABLE(                                                                  \
      name, (ARIA_ALG(kbits, blkbits, ivbits, mode, hw)::newctx),                     \
      (ARIA_ALG(kbits, blkbits, ivbits, mode, hw)::get_params),                       \
      TSRL_CIPHER_##ops##_OPS(tsrl::cipher_table::free_context<PROV_ARIA_CIPHER_CTX>, \
                              tsrl::cipher_table::dup_context<PROV_ARIA_CIPHER_CTX>))

// The numbers are key, block and IV sizes in bits. ECB has no IV, and the keystream modes state a
// block of 8 bits, one byte, so any byte length is accepted. The three CFB widths share kModeCfb
// and differ only in their hardware table.
ARIA_CIPHER(aria256ecb, 256, 128, 0, kModeEcb, ecb, BLOCK)
ARIA_CIPHER(aria192ecb, 192, 128, 0, kModeEcb, ecb, BLOCK)
ARIA_CIPHER(aria128ecb, 128, 128, 0, kModeEcb, ecb, BLOCK)
ARIA_CIPHER(aria256cbc, 256, 128, 128, kModeCbc, cbc, BLOCK)
ARIA_CIPHER(aria192cbc, 192, 128, 128, kModeCbc, cbc, BLOCK)
ARIA_CIPHER(aria128cbc, 128, 128, 128, kModeCbc, cbc, BLOCK)
ARIA_CIPHER(aria256ofb, 256, 8, 128, kModeOfb, ofb, STREAM)
ARIA_CIPHER(aria192ofb, 192, 8, 128, kModeOfb, ofb, STREAM)
ARIA_CIPHER(aria128ofb, 128, 8, 128, kModeOfb, ofb, STREAM)
ARIA_CIPHER(aria256cfb, 256, 8, 128, kModeCfb, cfb, STREAM)
ARIA_CIPHER(aria192cfb, 192, 8, 128, kModeCfb, cfb, STREAM)
ARIA_CIPHER(aria128cfb, 128, 8, 128, kModeCfb, cfb, STREAM)
ARIA_CIPHER(aria256cfb1, 256, 8, 128, kModeCfb, cfb1, STREAM)
ARIA_CIPHER(aria192cfb1, 192, 8, 128, kModeCfb, cfb1, STREAM)
ARIA_CIPHER(aria128cfb1, 128, 8, 128, kModeCfb, cfb1, STREAM)
ARIA_CIPHER(aria256cfb8, 256, 8, 128, kModeCfb, cfb8, STREAM)
ARIA_CIPHER(aria192cfb8, 192, 8, 128, kModeCfb, cfb8, STREAM)
ARIA_CIPHER(aria128cfb8, 128, 8, 128, kModeCfb, cfb8, STREAM)
ARIA_CIPHER(aria256ctr, 256, 8, 128, kModeCtr, ctr, STREAM)
ARIA_CIPHER(aria192ctr, 192, 8, 128, kModeCtr, ctr, STREAM)
ARIA_CIPHER(aria128ctr, 128, 8, 128, kModeCtr, ctr, STREAM)

TSRL_CIPHER_AEAD_TABLE(aria256gcm, Gcm<256>, gcm, PROV_ARIA_GCM_CIPHER_CTX)
TSRL_CIPHER_AEAD_TABLE(aria192gcm, Gcm<192>, gcm, PROV_ARIA_GCM_CIPHER_CTX)
TSRL_CIPHER_AEAD_TABLE(aria128gcm, Gcm<128>, gcm, PROV_ARIA_GCM_CIPHER_CTX)
TSRL_CIPHER_AEAD_TABLE(aria256ccm, Ccm<256>, ccm, PROV_ARIA_CCM_CIPHER_CTX)
TSRL_CIPHER_AEAD_TABLE(aria192ccm, Ccm<192>, ccm, PROV_ARIA_CCM_CIPHER_CTX)
TSRL_CIPHER_AEAD_TABLE(aria128ccm, Ccm<128>, ccm, PROV_ARIA_CCM_CIPHER_CTX)
