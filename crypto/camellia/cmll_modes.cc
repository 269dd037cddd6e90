// Camellia in ECB, CBC, CFB (128-, 1- and 8-bit feedback), OFB and CTR over the generic 128-bit
// mode drivers. The feedback and counter modes only ever encrypt with the block cipher.
#include "internal/camellia.h"
#include "internal/modes.h"
#include "tessrel/camellia.h"
#include "tessrel/modes.h"

namespace {

void encrypt_block(const unsigned char in[16], unsigned char out[16], const void* key) {
  CAMELLIA_encrypt(in, out, static_cast<const CAMELLIA_KEY*>(key));
}
void decrypt_block(const unsigned char in[16], unsigned char out[16], const void* key) {
  CAMELLIA_decrypt(in, out, static_cast<const CAMELLIA_KEY*>(key));
}

// The block functions are this library's own code: native, with no bridge look-up per call.
tsrl::modes::Cipher native(block128_fn block, const CAMELLIA_KEY* key) {
  return tsrl::modes::Cipher(block, key, true);
}

}  // namespace

extern "C" {

void CAMELLIA_ecb_encrypt(const unsigned char* in, unsigned char* out, const CAMELLIA_KEY* key,
                          const int enc) {
  if (enc == CAMELLIA_ENCRYPT)
    CAMELLIA_encrypt(in, out, key);
  else
    CAMELLIA_decrypt(in, out, key);
}

void CAMELLIA_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                          const CAMELLIA_KEY* key, unsigned char* ivec, const int enc) {
  if (enc) {
    // Whole blocks with the chaining value held in registers; a short tail through the driver.
    const size_t whole = length / CAMELLIA_BLOCK_SIZE * CAMELLIA_BLOCK_SIZE;
    tsrl_camellia_cbc_encrypt_rounds(key->grand_rounds, in, out, whole / CAMELLIA_BLOCK_SIZE,
                                     key->key_table, ivec);
    if (whole != length)
      tsrl::modes::cbc128_encrypt(in + whole, out + whole, length - whole,
                                  native(encrypt_block, key), ivec);
  } else
    tsrl::modes::cbc128_decrypt(in, out, length, native(decrypt_block, key), ivec);
}

void CAMELLIA_cfb128_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                             const CAMELLIA_KEY* key, unsigned char* ivec, int* num,
                             const int enc) {
  CRYPTO_cfb128_encrypt(in, out, length, key, ivec, num, enc, encrypt_block);
}

void CAMELLIA_cfb1_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                           const CAMELLIA_KEY* key, unsigned char* ivec, int* num, const int enc) {
  CRYPTO_cfb128_1_encrypt(in, out, length, key, ivec, num, enc, encrypt_block);
}

void CAMELLIA_cfb8_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                           const CAMELLIA_KEY* key, unsigned char* ivec, int* num, const int enc) {
  CRYPTO_cfb128_8_encrypt(in, out, length, key, ivec, num, enc, encrypt_block);
}

void CAMELLIA_ofb128_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                             const CAMELLIA_KEY* key, unsigned char* ivec, int* num) {
  CRYPTO_ofb128_encrypt(in, out, length, key, ivec, num, encrypt_block);
}

void CAMELLIA_ctr128_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                             const CAMELLIA_KEY* key, unsigned char ivec[CAMELLIA_BLOCK_SIZE],
                             unsigned char ecount_buf[CAMELLIA_BLOCK_SIZE], unsigned int* num) {
  tsrl::modes::ctr128_encrypt(in, out, length, native(encrypt_block, key), ivec, ecount_buf, num);
}

}  // extern "C"
