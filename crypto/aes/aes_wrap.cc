// AES key wrap (RFC 3394) over the generic routines.
#include "crypto/aes/aes_local.h"
#include "tessrel/aes.h"
#include "tessrel/modes.h"

extern "C" {

// Needs a schedule from AES_set_encrypt_key. RFC 3394 output is 8 bytes longer than the input: 16
// bytes in fill 24 at out.
int AES_wrap_key(AES_KEY* key, const unsigned char* iv, unsigned char* out, const unsigned char* in,
                 unsigned int inlen) {
  return static_cast<int>(CRYPTO_128_wrap(key, iv, out, in, inlen, tsrl::aes::table_encrypt_block));
}

// Runs the inverse cipher, so key must come from AES_set_decrypt_key, not the schedule that
// wrapped.
int AES_unwrap_key(AES_KEY* key, const unsigned char* iv, unsigned char* out,
                   const unsigned char* in, unsigned int inlen) {
  return static_cast<int>(
      CRYPTO_128_unwrap(key, iv, out, in, inlen, tsrl::aes::table_decrypt_block));
}

}  // extern "C"
