// Camellia in ECB, CBC, CBC-CTS, OFB, CFB (128, 8 and 1 bits) and CTR for the default provider:
// the context, the key set-up shared by the seven mode tables and the dispatch tables. One key
// schedule serves both directions.
#include "internal/camellia.h"
#include "internal/cipher_table.h"
#include "internal/ciphers_aes.h"
#include "internal/ciphers_camellia.h"
#include "internal/err_raise.h"
#include "tessrel/camellia.h"
#include "tessrel/crypto.h"
#include "tessrel/proverr.h"

namespace {

// Holds the schedule inside the context, so ctx->ks points into the same object and has to be
// redirected when the context is copied.
struct PROV_CAMELLIA_CIPHER_CTX {
  PROV_CIPHER_CTX base;  // first, so the generic operations take the context as their own
  CAMELLIA_KEY ks_storage;
};
using Ctx = PROV_CAMELLIA_CIPHER_CTX;

// Gives CAMELLIA_encrypt the untyped-key signature the generic mode routines call through. The
// decrypting twin below accepts the same schedule, unlike ciphers that need a separate one for
// each direction.
void camellia_encrypt_block(const unsigned char in[16], unsigned char out[16], const void* key) {
  CAMELLIA_encrypt(in, out, static_cast<const CAMELLIA_KEY*>(key));
}
void camellia_decrypt_block(const unsigned char in[16], unsigned char out[16], const void* key) {
  CAMELLIA_decrypt(in, out, static_cast<const CAMELLIA_KEY*>(key));
}
// The CBC routine that the generic code reaches through stream.cbc. Whole-block encryption goes
// directly to the block-count routine; decryption and lengths with a partial block go to
// CAMELLIA_cbc_encrypt, which takes a byte count.
void camellia_cbc(const unsigned char* in, unsigned char* out, size_t len, const void* key,
                  unsigned char ivec[16], int enc) {
  const auto* ks = static_cast<const CAMELLIA_KEY*>(key);
  // The division is exact only under this test: 48 bytes become 3 blocks, while 50 would also
  // become 3 and lose 2 bytes, so 50 takes the other branch.
  if (enc && len % CAMELLIA_BLOCK_SIZE == 0)
    tsrl_camellia_cbc_encrypt_rounds(ks->grand_rounds, in, out, len / CAMELLIA_BLOCK_SIZE,
                                     ks->key_table, ivec);
  else
    CAMELLIA_cbc_encrypt(in, out, len, ks, ivec, enc);
}

// Sets the schedule, the block function and the optional CBC routine together. enc and mode must
// already be set, because both choices below read them.
int cipher_hw_camellia_initkey(PROV_CIPHER_CTX* ctx, const unsigned char* key, size_t keylen) {
  auto* c = reinterpret_cast<PROV_CAMELLIA_CIPHER_CTX*>(ctx);
  ctx->ks = &c->ks_storage;
  // A negative result means the key was not expanded; the function leaves before block or
  // stream.cbc is changed.
  if (CAMELLIA_set_key(key, static_cast<int>(keylen * 8), &c->ks_storage) < 0)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_KEY_SETUP_FAILED);
  // Only ECB and CBC decryption run the cipher backwards; OFB, CFB and CTR decrypt by generating
  // the same keystream as encryption. The schedule is the same either way, so just the function
  // changes.
  const bool backwards = !ctx->enc && (ctx->mode == kModeEcb || ctx->mode == kModeCbc);
  ctx->block = backwards ? camellia_decrypt_block : camellia_encrypt_block;
  // Cleared for the other modes, so that they do not find a CBC routine left there. The CTS rows
  // also use kModeCbc and therefore get it too.
  ctx->stream.cbc = ctx->mode == kModeCbc ? camellia_cbc : nullptr;
  return 1;
}

// CBC with the whole-block encryption called straight from the context: the per-message path
// of a block-sized message. Other lengths and decryption take the generic route.
int camellia_hw_cbc(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in, size_t len) {
  // Same test as in camellia_cbc, made here to save the trip through the generic code and the
  // function pointer. A zero length passes it and asks for 0 blocks.
  if (dat->enc && len % CAMELLIA_BLOCK_SIZE == 0) {
    // dat->ks was set by cipher_hw_camellia_initkey, so a key must have been set before data
    // arrives.
    const auto* ks = static_cast<const CAMELLIA_KEY*>(dat->ks);
    // The round count is passed along because it depends on the key length: a 128-bit key runs
    // fewer rounds than a 192-bit or 256-bit one. dat->iv serves as the chaining value.
    tsrl_camellia_cbc_encrypt_rounds(ks->grand_rounds, in, out, len / CAMELLIA_BLOCK_SIZE,
                                     ks->key_table, dat->iv);
    return 1;
  }
  return tsrl_cipher_hw_generic_cbc(dat, out, in, len);
}

// Each mode shares the key set-up and the copier, and fn alone differs. copy_context is told where
// the schedule lives because ctx->ks must end up pointing into the copy, not into the source.
#define CAMELLIA_HW(mode, fn)                     \
  constexpr PROV_CIPHER_HW kCamelliaHw_##mode = { \
      cipher_hw_camellia_initkey, fn, tsrl::cipher_table::copy_context<Ctx, &Ctx::ks_storage>};
CAMELLIA_HW(ecb, tsrl_cipher_hw_generic_ecb)
CAMELLIA_HW(cbc, camellia_hw_cbc)
CAMELLIA_HW(ofb, tsrl_cipher_hw_generic_ofb128)
CAMELLIA_HW(cfb, tsrl_cipher_hw_generic_cfb128)
CAMELLIA_HW(cfb1, tsrl_cipher_hw_generic_cfb1)
CAMELLIA_HW(cfb8, tsrl_cipher_hw_generic_cfb8)
CAMELLIA_HW(ctr, tsrl_cipher_hw_generic_ctr)
#undef CAMELLIA_HW

}  // namespace

// A CBC-CTS row builds a plain CBC context (flags 0); only its getter answers the "cts" flag.
#define CAMELLIA_ALG(kbits, blkbits, ivbits, mode, flags, hw) \
  tsrl::cipher_table::Alg<Ctx, kbits, blkbits, ivbits, mode, flags, &kCamelliaHw_##hw, 0>
// Expands one row into a dispatch table. ops selects the operation set by name: BLOCK, STREAM or
// CTS. flags reaches the parameter getter through CAMELLIA_ALG, while the context is built with 0.
#define CAMELLIA_CIPHER(name, kbits, blkbits, ivbits, mode, flags, hw, ops)                \
  TSRL_CIPHER_TABLE(name, (CAMELLIA_ALG(kbits, blkbits, ivbits, mode, flags, hw)::newctx), \
                    (CAMELLIA_ALG(kbits, blkbits, ivbits, mode, flags, hw)::get_params),   \
                    TSRL_CIPHER_##ops##_OPS(tsrl::cipher_table::free_context<Ctx>,         \
                                            tsrl::cipher_table::dup_context<Ctx>))

// Sizes are in bits: key, block, IV. A CTS row matches its CBC row in sizes, mode and hardware
// table and differs in its flag and its operation set; the keystream modes give a block of 8 bits
// because they work byte by byte.
CAMELLIA_CIPHER(camellia256ecb, 256, 128, 0, kModeEcb, 0, ecb, BLOCK)
CAMELLIA_CIPHER(camellia192ecb, 192, 128, 0, kModeEcb, 0, ecb, BLOCK)
CAMELLIA_CIPHER(camellia128ecb, 128, 128, 0, kModeEcb, 0, ecb, BLOCK)
CAMELLIA_CIPHER(camellia256cbc, 256, 128, 128, kModeCbc, 0, cbc, BLOCK)
CAMELLIA_CIPHER(camellia192cbc, 192, 128, 128, kModeCbc, 0, cbc, BLOCK)
CAMELLIA_CIPHER(camellia128cbc, 128, 128, 128, kModeCbc, 0, cbc, BLOCK)
CAMELLIA_CIPHER(camellia128cbc_cts, 128, 128, 128, kModeCbc, kCipherFlagCts, cbc, CTS)
CAMELLIA_CIPHER(camellia192cbc_cts, 192, 128, 128, kModeCbc, kCipherFlagCts, cbc, CTS)
CAMELLIA_CIPHER(camellia256cbc_cts, 256, 128, 128, kModeCbc, kCipherFlagCts, cbc, CTS)
CAMELLIA_CIPHER(camellia256ofb, 256, 8, 128, kModeOfb, 0, ofb, STREAM)
CAMELLIA_CIPHER(camellia192ofb, 192, 8, 128, kModeOfb, 0, ofb, STREAM)
CAMELLIA_CIPHER(camellia128ofb, 128, 8, 128, kModeOfb, 0, ofb, STREAM)
CAMELLIA_CIPHER(camellia256cfb, 256, 8, 128, kModeCfb, 0, cfb, STREAM)
CAMELLIA_CIPHER(camellia192cfb, 192, 8, 128, kModeCfb, 0, cfb, STREAM)
CAMELLIA_CIPHER(camellia128cfb, 128, 8, 128, kModeCfb, 0, cfb, STREAM)
CAMELLIA_CIPHER(camellia256cfb1, 256, 8, 128, kModeCfb, 0, cfb1, STREAM)
CAMELLIA_CIPHER(camellia192cfb1, 192, 8, 128, kModeCfb, 0, cfb1, STREAM)
CAMELLIA_CIPHER(camellia128cfb1, 128, 8, 128, kModeCfb, 0, cfb1, STREAM)
CAMELLIA_CIPHER(camellia256cfb8, 256, 8, 128, kModeCfb, 0, cfb8, STREAM)
CAMELLIA_CIPHER(camellia192cfb8, 192, 8, 128, kModeCfb, 0, cfb8, STREAM)
CAMELLIA_CIPHER(camellia128cfb8, 128, 8, 128, kModeCfb, 0, cfb8, STREAM)
CAMELLIA_CIPHER(camellia256ctr, 256, 8, 128, kModeCtr, 0, ctr, STREAM)
CAMELLIA_CIPHER(camellia192ctr, 192, 8, 128, kModeCtr, 0, ctr, STREAM)
CAMELLIA_CIPHER(camellia128ctr, 128, 8, 128, kModeCtr, 0, ctr, STREAM)
