// AES in ECB, CBC, CBC-CTS, OFB, CFB (128, 8 and 1 bits) and CTR for the default provider: the
// key set-up shared by the seven mode tables, the contexts and the dispatch tables.
#include "internal/aes.h"
#include "internal/cipher_table.h"
#include "internal/ciphers_aes.h"
#include "internal/err_raise.h"
#include "tessrel/crypto.h"
#include "tessrel/proverr.h"

namespace {

// Builds the AES key schedule for the plain modes and stamps out one dispatch table for each
// pairing of mode and key size. A table's newctx ties a context to its key size, mode and hardware
// record; that record supplies the key set-up, the routine that processes data, and the context
// copy. The key set-up leaves a schedule and a block function in the base context for the generic
// mode routines to work with.
struct PROV_AES_CTX {
  PROV_CIPHER_CTX base;  // first, so the generic operations take the context as their own
  AES_KEY ks;
};

// AES runs backwards only for ECB and CBC decryption; the vector bit of the capability word
// chooses the family.
int cipher_hw_aes_initkey(PROV_CIPHER_CTX* dat, const unsigned char* key, size_t keylen) {
  auto* adat = reinterpret_cast<PROV_AES_CTX*>(dat);
  const tsrl::aes::Impl& impl = tsrl::aes::impl();
  const int bits = static_cast<int>(keylen * 8);
  // The pointer leads into this same context, so a plain byte copy would still point at the
  // source's schedule; the hardware records therefore name the ks member to copy_context.
  dat->ks = &adat->ks;
  int ret;
  // OFB, CFB and CTR XOR the data with encrypted blocks, so they need the forward cipher in both
  // directions. The CTS tables use kModeCbc and so take this branch when decrypting.
  if ((dat->mode == kModeEcb || dat->mode == kModeCbc) && !dat->enc) {
    ret = impl.set_decrypt_key(key, bits, &adat->ks);
    dat->block = impl.decrypt;
  } else {
    ret = impl.set_encrypt_key(key, bits, &adat->ks);
    dat->block = impl.encrypt;
  }
  // Only CBC gets a bulk routine here; clearing it for the other modes keeps a stale pointer out
  // of a context that is keyed again.
  dat->stream.cbc = dat->mode == kModeCbc ? impl.cbc : nullptr;
  if (ret < 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_KEY_SETUP_FAILED);
  return 1;
}

// The mode argument is pasted into the record's name, so AES_HW(cfb8, ...) defines kAesHw_cfb8,
// which AES_ALG later finds through its hw argument.
#define AES_HW(mode, fn)                     \
  constexpr PROV_CIPHER_HW kAesHw_##mode = { \
      cipher_hw_aes_initkey, fn,             \
      tsrl::cipher_table::copy_context<PROV_AES_CTX, &PROV_AES_CTX::ks>};
AES_HW(ecb, tsrl_cipher_hw_generic_ecb)
AES_HW(cbc, tsrl_cipher_hw_generic_cbc)
AES_HW(ofb, tsrl_cipher_hw_generic_ofb128)
AES_HW(cfb, tsrl_cipher_hw_generic_cfb128)
AES_HW(cfb1, tsrl_cipher_hw_generic_cfb1)
AES_HW(cfb8, tsrl_cipher_hw_generic_cfb8)
AES_HW(ctr, tsrl_cipher_hw_generic_ctr)
#undef AES_HW

}  // namespace

#define AES_ALG(kbits, blkbits, ivbits, mode, flags, hw) \
  tsrl::cipher_table::Alg<PROV_AES_CTX, kbits, blkbits, ivbits, mode, flags, &kAesHw_##hw>
// The parentheses around the AES_ALG members keep the commas of the template arguments from
// splitting the macro's own arguments. ops is pasted too: BLOCK selects TSRL_CIPHER_BLOCK_OPS.
#define AES_CIPHER(name, kbits, blkbits, ivbits, mode, flags, hw, ops)                      \
  TSRL_CIPHER_TABLE(name, (AES_ALG(kbits, blkbits, ivbits, mode, flags, hw)::newctx),       \
                    (AES_ALG(kbits, blkbits, ivbits, mode, flags, hw)::get_params),         \
                    TSRL_CIPHER_##ops##_OPS(tsrl::cipher_table::free_context<PROV_AES_CTX>, \
                                            tsrl::cipher_table::dup_context<PROV_AES_CTX>))

// Stream modes declare a block of 8 bits, one byte, and ECB an IV of 0 bits. The three CFB widths
// share kModeCfb and differ only in their hardware record.
AES_CIPHER(aes256ecb, 256, 128, 0, kModeEcb, 0, ecb, BLOCK)
AES_CIPHER(aes192ecb, 192, 128, 0, kModeEcb, 0, ecb, BLOCK)
AES_CIPHER(aes128ecb, 128, 128, 0, kModeEcb, 0, ecb, BLOCK)
AES_CIPHER(aes256cbc, 256, 128, 128, kModeCbc, 0, cbc, BLOCK)
AES_CIPHER(aes192cbc, 192, 128, 128, kModeCbc, 0, cbc, BLOCK)
AES_CIPHER(aes128cbc, 128, 128, 128, kModeCbc, 0, cbc, BLOCK)
AES_CIPHER(aes128cbc_cts, 128, 128, 128, kModeCbc, kCipherFlagCts, cbc, CTS)
AES_CIPHER(aes192cbc_cts, 192, 128, 128, kModeCbc, kCipherFlagCts, cbc, CTS)
AES_CIPHER(aes256cbc_cts, 256, 128, 128, kModeCbc, kCipherFlagCts, cbc, CTS)
AES_CIPHER(aes256ofb, 256, 8, 128, kModeOfb, 0, ofb, STREAM)
AES_CIPHER(aes192ofb, 192, 8, 128, kModeOfb, 0, ofb, STREAM)
AES_CIPHER(aes128ofb, 128, 8, 128, kModeOfb, 0, ofb, STREAM)
AES_CIPHER(aes256cfb, 256, 8, 128, kModeCfb, 0, cfb, STREAM)
AES_CIPHER(aes192cfb, 192, 8, 128, kModeCfb, 0, cfb, STREAM)
AES_CIPHER(aes128cfb, 128, 8, 128, kModeCfb, 0, cfb, STREAM)
AES_CIPHER(aes256cfb1, 256, 8, 128, kModeCfb, 0, cfb1, STREAM)
AES_CIPHER(aes192cfb1, 192, 8, 128, kModeCfb, 0, cfb1, STREAM)
AES_CIPHER(aes128cfb1, 128, 8, 128, kModeCfb, 0, cfb1, STREAM)
AES_CIPHER(aes256cfb8, 256, 8, 128, kModeCfb, 0, cfb8, STREAM)
AES_CIPHER(aes192cfb8, 192, 8, 128, kModeCfb, 0, cfb8, STREAM)
AES_CIPHER(aes128cfb8, 128, 8, 128, kModeCfb, 0, cfb8, STREAM)
AES_CIPHER(aes256ctr, 256, 8, 128, kModeCtr, 0, ctr, STREAM)
AES_CIPHER(aes192ctr, 192, 8, 128, kModeCtr, 0, ctr, STREAM)
AES_CIPHER(aes128ctr, 128, 8, 128, kModeCtr, 0, ctr, STREAM)
