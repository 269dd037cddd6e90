// OFB over any 128-bit block cipher (NIST SP 800-38A section 6.4); the same call encrypts and
// decrypts.
#include "internal/modes.h"

using tsrl::modes::Cipher;
using tsrl::modes::xor16;

extern "C" void CRYPTO_ofb128_encrypt(const unsigned char* in, unsigned char* out, size_t len,
                                      const void* key, unsigned char ivec[16], int* num,
                                      block128_fn block) {
  // A position outside 0 to 15 marks the state as invalid, as in CFB.
  if (*num < 0 || *num > 15) {
    *num = -1;
    return;
  }
  unsigned n = static_cast<unsigned>(*num);
  const Cipher cipher(block, key);
  for (; n && len; --len) {
    *out++ = *in++ ^ ivec[n];
    n = (n + 1) % 16;
  }
  for (; len >= 16; len -= 16, in += 16, out += 16) {
    cipher(ivec, ivec);
    xor16(out, in, ivec);
  }
  if (len) {
    cipher(ivec, ivec);
    for (; len; --len, ++n) out[n] = in[n] ^ ivec[n];
  }
  *num = static_cast<int>(n);
}
