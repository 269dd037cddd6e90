// CFB over any 128-bit block cipher (NIST SP 800-38A section 6.3) with 128-, 8- and 1-bit
// feedback. The block function is always the cipher's encryption direction.
#include <cstring>

#include "internal/modes.h"

using tsrl::modes::Cipher;

namespace {

// num holds the position in the key-stream block; anything outside 0 to 15 marks the state as
// invalid (a value of 16 or more would index past the register).
[[nodiscard]] bool valid_position(int* num, unsigned* n) {
  if (*num < 0 || *num > 15) {
    *num = -1;
    return false;
  }
  *n = static_cast<unsigned>(*num);
  return true;
}

// One step of r-bit feedback (1 to 128 bits): the register moves left by r bits and takes the
// r ciphertext bits in.
void cfbr_encrypt_block(const unsigned char* in, unsigned char* out, unsigned nbits,
                        const Cipher& cipher, unsigned char ivec[16], int enc) {
  if (nbits < 1 || nbits > 128) return;
  unsigned char work[32] = {};
  std::memcpy(work, ivec, 16);
  cipher(ivec, ivec);
  const unsigned k = (nbits + 7) / 8;
  for (unsigned i = 0; i < k; ++i) {
    const unsigned char c = in[i];
    work[16 + i] = enc ? static_cast<unsigned char>(c ^ ivec[i]) : c;
    out[i] = c ^ ivec[i];
  }
  const unsigned q = nbits / 8, s = nbits % 8;
  for (unsigned i = 0; i < 16; ++i)
    ivec[i] = s == 0
                  ? work[q + i]
                  : static_cast<unsigned char>((work[q + i] << s) | (work[q + i + 1] >> (8 - s)));
}

}  // namespace

extern "C" {

void CRYPTO_cfb128_encrypt(const unsigned char* in, unsigned char* out, size_t len, const void* key,
                           unsigned char ivec[16], int* num, int enc, block128_fn block) {
  unsigned n;
  if (!valid_position(num, &n)) return;
  const Cipher cipher(block, key);
  if (enc) {
    for (; n && len; --len) {
      *out++ = (ivec[n] ^= *in++);
      n = (n + 1) % 16;
    }
    for (; len >= 16; len -= 16, in += 16, out += 16) {
      cipher(ivec, ivec);
      for (unsigned i = 0; i < 16; ++i) out[i] = (ivec[i] ^= in[i]);
    }
    if (len) {
      cipher(ivec, ivec);
      for (; len; --len, ++n) out[n] = (ivec[n] ^= in[n]);
    }
  } else {
    for (; n && len; --len) {
      const unsigned char c = *in++;
      *out++ = ivec[n] ^ c;
      ivec[n] = c;
      n = (n + 1) % 16;
    }
    for (; len >= 16; len -= 16, in += 16, out += 16) {
      cipher(ivec, ivec);
      for (unsigned i = 0; i < 16; ++i) {
        const unsigned char c = in[i];
        out[i] = ivec[i] ^ c;
        ivec[i] = c;
      }
    }
    if (len) {
      cipher(ivec, ivec);
      for (; len; --len, ++n) {
        const unsigned char c = in[n];
        out[n] = ivec[n] ^ c;
        ivec[n] = c;
      }
    }
  }
  *num = static_cast<int>(n);
}

void CRYPTO_cfb128_1_encrypt(const unsigned char* in, unsigned char* out, size_t bits,
                             const void* key, unsigned char ivec[16], int* /*num*/, int enc,
                             block128_fn block) {
  const Cipher cipher(block, key);
  unsigned char c[1], d[1];
  for (size_t n = 0; n < bits; ++n) {
    const unsigned bit = 7 - static_cast<unsigned>(n % 8);
    c[0] = (in[n / 8] >> bit & 1) ? 0x80 : 0;
    cfbr_encrypt_block(c, d, 1, cipher, ivec, enc);
    out[n / 8] = static_cast<unsigned char>((out[n / 8] & ~(1u << bit)) |
                                            (static_cast<unsigned>(d[0] >> 7) << bit));
  }
}

void CRYPTO_cfb128_8_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                             const void* key, unsigned char ivec[16], int* /*num*/, int enc,
                             block128_fn block) {
  const Cipher cipher(block, key);
  for (size_t n = 0; n < length; ++n) cfbr_encrypt_block(&in[n], &out[n], 8, cipher, ivec, enc);
}

}  // extern "C"
