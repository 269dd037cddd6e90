// AES in CFB mode with 128-, 1- and 8-bit feedback over the generic drivers. CFB only ever
// encrypts with the block cipher, in both directions.
#include "crypto/aes/aes_local.h"
#include "tessrel/aes.h"
#include "tessrel/modes.h"

extern "C" {

void AES_cfb128_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                        const AES_KEY* key, unsigned char* ivec, int* num, const int enc) {
  CRYPTO_cfb128_encrypt(in, out, length, key, ivec, num, enc, tsrl::aes::table_encrypt_block);
}

void AES_cfb1_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                      const AES_KEY* key, unsigned char* ivec, int* num, const int enc) {
  CRYPTO_cfb128_1_encrypt(in, out, length, key, ivec, num, enc, tsrl::aes::table_encrypt_block);
}

void AES_cfb8_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                      const AES_KEY* key, unsigned char* ivec, int* num, const int enc) {
  CRYPTO_cfb128_8_encrypt(in, out, length, key, ivec, num, enc, tsrl::aes::table_encrypt_block);
}

}  // extern "C"
