// XTS with the tweak multiplication of GB/T 17964: the tweak is a big-endian 128-bit number
// multiplied by x in the bit-reflected convention of GHASH, so it shifts right and reduces by
// 0xE1 into the first byte. Ciphertext stealing is that of IEEE 1619.
#include <cstring>

#include "internal/constant_time.h"
#include "internal/modes.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace {

using tsrl::modes::Cipher;
using tsrl::modes::xor16;

void gb_mul_alpha(unsigned char t[16]) {
  const unsigned carry = tsrl::ct::lsb_mask<unsigned>(t[15]);
  for (int i = 15; i > 0; --i) t[i] = static_cast<unsigned char>((t[i] >> 1) | (t[i - 1] << 7));
  t[0] = static_cast<unsigned char>((t[0] >> 1) ^ (carry & 0xe1));
}

// out = E(in XOR t) XOR t, through a wiped temporary so in and out may be the same buffer.
void xex(const Cipher& data, const unsigned char* t, const unsigned char* in, unsigned char* out) {
  tsrl::Wiped<unsigned char, 16> x;
  xor16(x, in, t);
  data(x, x);
  xor16(out, x, t);
}

}  // namespace

int tsrl_xts128gb_encrypt(const XTS128_CONTEXT* ctx, const unsigned char iv[16],
                          const unsigned char* in, unsigned char* out, size_t len, int enc) {
  if (len < 16) return -1;
  const Cipher data(ctx->block1, ctx->key1);
  tsrl::Wiped<unsigned char, 16> tweak;
  std::memcpy(tweak, iv, 16);
  Cipher(ctx->block2, ctx->key2)(tweak, tweak);
  // Decryption holds back the last whole block with the partial one.
  const size_t tail = len % 16;
  if (!enc && tail) len -= 16;
  for (; len >= 16; in += 16, out += 16) {
    xex(data, tweak, in, out);
    len -= 16;
    if (len == 0) return 0;
    gb_mul_alpha(tweak);
  }
  tsrl::Wiped<unsigned char, 16> x;
  if (enc) {
    // The last whole ciphertext block gives the partial one its head and takes the plaintext
    // tail in its place.
    std::memcpy(x, out - 16, 16);
    for (size_t i = 0; i < len; ++i) {
      const unsigned char c = in[i];
      out[i] = x[i];
      x[i] = c;
    }
    xex(data, tweak, x, out - 16);
  } else {
    tsrl::Wiped<unsigned char, 16> next;
    std::memcpy(next, tweak, 16);
    gb_mul_alpha(next);
    xex(data, next, in, x);
    for (size_t i = 0; i < len; ++i) {
      const unsigned char c = in[16 + i];
      out[16 + i] = x[i];
      x[i] = c;
    }
    xex(data, tweak, x, out);
  }
  return 0;
}
