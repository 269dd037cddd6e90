// AES in CBC mode over the generic driver.
#include "crypto/aes/aes_local.h"
#include "tessrel/aes.h"
#include "tessrel/modes.h"

extern "C" void AES_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                                const AES_KEY* key, unsigned char* ivec, const int enc) {
  // Any nonzero enc encrypts; zero needs a schedule from AES_set_decrypt_key, because AES_decrypt
  // takes the round keys in reverse order, the inner ones through InvMixColumns.
  if (enc)
    CRYPTO_cbc128_encrypt(in, out, length, key, ivec, tsrl::aes::table_encrypt_block);
  else
    CRYPTO_cbc128_decrypt(in, out, length, key, ivec, tsrl::aes::table_decrypt_block);
}
