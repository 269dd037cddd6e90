// CBC over any 128-bit block cipher (NIST SP 800-38A section 6.2). A partial last block is
// zero-padded and written whole when encrypting, and written partially when decrypting.
#include <cstring>

#include "internal/modes.h"

using tsrl::modes::Cipher;
using tsrl::modes::xor16;

namespace tsrl::modes {

void cbc128_encrypt(const unsigned char* in, unsigned char* out, size_t len, const Cipher& cipher,
                    unsigned char ivec[16]) {
  if (len == 0) return;
  const unsigned char* iv = ivec;
  for (; len >= 16; len -= 16, in += 16, out += 16) {
    xor16(out, in, iv);
    cipher(out, out);
    iv = out;
  }
  if (len) {
    size_t n = 0;
    for (; n < len; ++n) out[n] = in[n] ^ iv[n];
    for (; n < 16; ++n) out[n] = iv[n];
    cipher(out, out);
    iv = out;
  }
  if (iv != ivec) std::memcpy(ivec, iv, 16);
}

void cbc128_decrypt(const unsigned char* in, unsigned char* out, size_t len, const Cipher& cipher,
                    unsigned char ivec[16]) {
  if (len == 0) return;
  unsigned char tmp[16];
  if (in != out) {
    // The input blocks themselves are the chaining values.
    const unsigned char* iv = ivec;
    for (; len >= 16; len -= 16, in += 16, out += 16) {
      cipher(in, out);
      xor16(out, out, iv);
      iv = in;
    }
    if (iv != ivec) std::memcpy(ivec, iv, 16);
  } else {
    for (; len >= 16; len -= 16, in += 16, out += 16) {
      cipher(in, tmp);
      for (size_t n = 0; n < 16; ++n) {
        const unsigned char c = in[n];
        out[n] = tmp[n] ^ ivec[n];
        ivec[n] = c;
      }
    }
  }
  if (len) {
    // The block function reads a whole block; only len bytes are written.
    cipher(in, tmp);
    size_t n = 0;
    for (; n < len; ++n) {
      const unsigned char c = in[n];
      out[n] = tmp[n] ^ ivec[n];
      ivec[n] = c;
    }
    for (; n < 16; ++n) ivec[n] = in[n];
  }
}

}  // namespace tsrl::modes

extern "C" {

void CRYPTO_cbc128_encrypt(const unsigned char* in, unsigned char* out, size_t len, const void* key,
                           unsigned char ivec[16], block128_fn block) {
  if (len != 0) tsrl::modes::cbc128_encrypt(in, out, len, Cipher(block, key), ivec);
}

void CRYPTO_cbc128_decrypt(const unsigned char* in, unsigned char* out, size_t len, const void* key,
                           unsigned char ivec[16], block128_fn block) {
  if (len != 0) tsrl::modes::cbc128_decrypt(in, out, len, Cipher(block, key), ivec);
}

}  // extern "C"
