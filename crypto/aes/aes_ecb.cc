// AES on one block in the direction the caller names.
#include "tessrel/aes.h"

extern "C" void AES_ecb_encrypt(const unsigned char* in, unsigned char* out, const AES_KEY* key,
                                const int enc) {
  if (enc == AES_ENCRYPT)
    AES_encrypt(in, out, key);
  else
    AES_decrypt(in, out, key);
}
