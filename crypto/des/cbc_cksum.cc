// The DES CBC checksum (CBC-MAC with a zero-filled last block) and the quadratic checksum.
#include <cstring>

#include "des_local.h"

extern "C" {

// Chains the input through DES in CBC fashion, keeping just the last block, and separately runs a
// keyless modular-squaring checksum over 16-bit pieces. Both start from words loaded
// little-endian, return 32 bits of their final state and write the fuller result to a buffer that
// may be null. With a length of zero or less, the first stores the IV and the second the seed
// words.
DES_LONG DES_cbc_checksum(const unsigned char* in, DES_cblock* output, long length,
                          const DES_key_schedule* schedule, const_DES_cblock* ivec) {
  DES_LONG v[2];
  tsrl::des::load_block(*ivec, v);
  for (; length > 0; length -= 8, in += 8) {
    DES_LONG d[2];
    if (length >= 8)
      tsrl::des::load_block(in, d);
    else
      tsrl::des::load_partial(in, length, d);
    v[0] ^= d[0];
    v[1] ^= d[1];
    DES_encrypt1(v, schedule, DES_ENCRYPT);
  }
  if (output != nullptr) tsrl::des::store_block(v, *output);
  const DES_LONG w = v[1];
  // Reverses the bytes of the second word, so 0x44332211 is returned as 0x11223344.
  return (w >> 24) | ((w >> 8) & 0xff00u) | ((w << 8) & 0xff0000u) | (w << 24);
}

DES_LONG DES_quad_checksum(const unsigned char* input, DES_cblock output[], long length,
                           int out_count, DES_cblock* seed) {
  constexpr uint32_t kMod = 0x7fffffffu;
  uint32_t z0 = tsrl::bytes::load_le32(*seed), z1 = tsrl::bytes::load_le32(*seed + 4);
  const int passes = out_count < 1 ? 1 : out_count > 4 ? 4 : out_count;
  auto* out = reinterpret_cast<unsigned char*>(output);
  for (int pass = 0; pass < passes; ++pass) {
    // Every pass rereads the input from its start, while z0 and z1 carry on from the pass before.
    const unsigned char* cp = input;
    for (long left = length; left > 0;) {
      uint32_t c;
      if (left > 1) {
        c = static_cast<uint32_t>(cp[0]) | static_cast<uint32_t>(cp[1]) << 8;
        cp += 2;
        left -= 2;
      } else {
        c = *cp++;
        --left;
      }
      // Kept in t because z0 is overwritten before z1 is computed from the same sum.
      const uint32_t t = z0 + c;
      // The products wrap modulo 2^32 before the remainder.
      z0 = (t * t + z1 * z1) % kMod;
      z1 = (t * (z1 + 83653421u)) % kMod;
    }
    if (out != nullptr) {
      const uint32_t words[2] = {z0, z1};
      std::memcpy(out, words, sizeof(words));
      out += sizeof(words);
    }
  }
  return z0;
}

}  // extern "C"
