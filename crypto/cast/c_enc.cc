// CAST-128 block encryption and decryption (RFC 2144 section 2.2) with the rounds written out.
// The rotation amounts are stored 16 higher, so each S-box index is a fixed byte of the
// rotated value. The S-box look-ups depend on the data: this is not constant time.
#include "crypto/cast/cast_sboxes.h"
#include "tessrel/cast.h"

namespace {

using tsrl::cast::kSbox;

inline uint32_t rotl(uint32_t x, uint32_t n) {
  n &= 31;
  return n == 0 ? x : (x << n) | (x >> (32 - n));
}

inline uint32_t lookup(uint32_t t, uint32_t& a, uint32_t& b, uint32_t& c) {
  a = kSbox[0][(t >> 8) & 0xff];
  b = kSbox[1][t & 0xff];
  c = kSbox[2][t >> 24];
  return kSbox[3][(t >> 16) & 0xff];
}

// Types 1, 2 and 3 of the round function: (op1, op2, op3) = (+, ^, -), (^, -, +), (-, +, ^).
inline void f1(uint32_t& l, uint32_t r, const uint32_t* k) {
  uint32_t a, b, c;
  const uint32_t d = lookup(rotl(k[0] + r, k[1]), a, b, c);
  l ^= ((a ^ b) - c) + d;
}
inline void f2(uint32_t& l, uint32_t r, const uint32_t* k) {
  uint32_t a, b, c;
  const uint32_t d = lookup(rotl(k[0] ^ r, k[1]), a, b, c);
  l ^= ((a - b) + c) ^ d;
}
inline void f3(uint32_t& l, uint32_t r, const uint32_t* k) {
  uint32_t a, b, c;
  const uint32_t d = lookup(rotl(k[0] - r, k[1]), a, b, c);
  l ^= ((a + b) ^ c) - d;
}

}  // namespace

extern "C" void CAST_encrypt(CAST_LONG* data, const CAST_KEY* key) {
  const uint32_t* k = key->subkeys;
  uint32_t l = data[0], r = data[1];
  f1(l, r, k + 0);
  f2(r, l, k + 2);
  f3(l, r, k + 4);
  f1(r, l, k + 6);
  f2(l, r, k + 8);
  f3(r, l, k + 10);
  f1(l, r, k + 12);
  f2(r, l, k + 14);
  f3(l, r, k + 16);
  f1(r, l, k + 18);
  f2(l, r, k + 20);
  f3(r, l, k + 22);
  if (!key->short_key) {
    f1(l, r, k + 24);
    f2(r, l, k + 26);
    f3(l, r, k + 28);
    f1(r, l, k + 30);
  }
  data[0] = r;
  data[1] = l;
}

extern "C" void CAST_decrypt(CAST_LONG* data, const CAST_KEY* key) {
  const uint32_t* k = key->subkeys;
  uint32_t l = data[0], r = data[1];
  if (!key->short_key) {
    f1(l, r, k + 30);
    f3(r, l, k + 28);
    f2(l, r, k + 26);
    f1(r, l, k + 24);
  }
  f3(l, r, k + 22);
  f2(r, l, k + 20);
  f1(l, r, k + 18);
  f3(r, l, k + 16);
  f2(l, r, k + 14);
  f1(r, l, k + 12);
  f3(l, r, k + 10);
  f2(r, l, k + 8);
  f1(l, r, k + 6);
  f3(r, l, k + 4);
  f2(l, r, k + 2);
  f1(r, l, k + 0);
  data[0] = r;
  data[1] = l;
}
