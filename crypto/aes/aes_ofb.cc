// AES in OFB mode over the generic driver; the same call encrypts and decrypts.
#include "crypto/aes/aes_local.h"
#include "tessrel/aes.h"
#include "tessrel/modes.h"

extern "C" void AES_ofb128_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                                   const AES_KEY* key, unsigned char* ivec, int* num) {
  CRYPTO_ofb128_encrypt(in, out, length, key, ivec, num, tsrl::aes::table_encrypt_block);
}
