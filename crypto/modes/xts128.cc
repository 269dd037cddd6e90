// XTS (IEEE 1619, NIST SP 800-38E) over one data unit, with ciphertext stealing for a length
// that is not a multiple of 16.
#include <cstring>

#include "internal/constant_time.h"
#include "internal/modes.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace {

using tsrl::modes::Cipher;
using tsrl::modes::xor16;

// Multiplication by alpha: the tweak is a little-endian 128-bit number.
void double_tweak(unsigned char t[16]) {
  const unsigned carry = tsrl::ct::lsb_mask<unsigned>(t[15] >> 7);
  for (int i = 15; i > 0; --i) t[i] = static_cast<unsigned char>((t[i] << 1) | (t[i - 1] >> 7));
  t[0] = static_cast<unsigned char>((t[0] << 1) ^ (carry & 0x87));
}

}  // namespace

extern "C" int CRYPTO_xts128_encrypt(const XTS128_CONTEXT* ctx, const unsigned char iv[16],
                                     const unsigned char* in, unsigned char* out, size_t len,
                                     int enc) {
  if (len < 16) return -1;
  const Cipher data(ctx->block1, ctx->key1);
  tsrl::Wiped<unsigned char, 16> tweak, x;
  Cipher(ctx->block2, ctx->key2)(iv, tweak);
  // Decryption holds back the last whole block with the partial one.
  if (!enc && len % 16) len -= 16;
  for (; len >= 16; in += 16, out += 16) {
    std::memcpy(x, in, 16);
    xor16(x, x, tweak);
    data(x, x);
    xor16(x, x, tweak);
    std::memcpy(out, x, 16);
    len -= 16;
    if (len == 0) return 0;
    double_tweak(tweak);
  }
  if (enc) {
    // x holds the last whole ciphertext block: its head becomes the partial block, and the
    // plaintext tail takes its place.
    for (size_t i = 0; i < len; ++i) {
      const unsigned char c = in[i];
      out[i] = x[i];
      x[i] = c;
    }
    xor16(x, x, tweak);
    data(x, x);
    xor16(x, x, tweak);
    std::memcpy(out - 16, x, 16);
  } else {
    tsrl::Wiped<unsigned char, 16> next;
    std::memcpy(next, tweak, 16);
    double_tweak(next);
    xor16(x, in, next);
    data(x, x);
    xor16(x, x, next);
    for (size_t i = 0; i < len; ++i) {
      const unsigned char c = in[16 + i];
      out[16 + i] = x[i];
      x[i] = c;
    }
    xor16(x, x, tweak);
    data(x, x);
    xor16(x, x, tweak);
    std::memcpy(out, x, 16);
  }
  return 0;
}
