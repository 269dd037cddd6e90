// Blowfish block encryption and decryption in word form, with the rounds written out. The
// S-box look-ups depend on the data: like every table cipher, this is not constant time.
#include "tessrel/blowfish.h"

namespace {

inline uint32_t f(const BF_KEY* key, uint32_t x) {
  const uint32_t* s = key->s_boxes;
  return ((s[x >> 24] + s[256 + ((x >> 16) & 0xff)]) ^ s[512 + ((x >> 8) & 0xff)]) +
         s[768 + (x & 0xff)];
}

}  // namespace

#define BF_ROUND(a, b, n) (a) ^= p[n] ^ f(key, b)

extern "C" void BF_encrypt(BF_LONG* data, const BF_KEY* key) {
  const uint32_t* p = key->p_array;
  uint32_t l = data[0] ^ p[0];
  uint32_t r = data[1];
  BF_ROUND(r, l, 1);
  BF_ROUND(l, r, 2);
  BF_ROUND(r, l, 3);
  BF_ROUND(l, r, 4);
  BF_ROUND(r, l, 5);
  BF_ROUND(l, r, 6);
  BF_ROUND(r, l, 7);
  BF_ROUND(l, r, 8);
  BF_ROUND(r, l, 9);
  BF_ROUND(l, r, 10);
  BF_ROUND(r, l, 11);
  BF_ROUND(l, r, 12);
  BF_ROUND(r, l, 13);
  BF_ROUND(l, r, 14);
  BF_ROUND(r, l, 15);
  BF_ROUND(l, r, 16);
  data[0] = r ^ p[17];
  data[1] = l;
}

extern "C" void BF_decrypt(BF_LONG* data, const BF_KEY* key) {
  const uint32_t* p = key->p_array;
  uint32_t l = data[0] ^ p[17];
  uint32_t r = data[1];
  BF_ROUND(r, l, 16);
  BF_ROUND(l, r, 15);
  BF_ROUND(r, l, 14);
  BF_ROUND(l, r, 13);
  BF_ROUND(r, l, 12);
  BF_ROUND(l, r, 11);
  BF_ROUND(r, l, 10);
  BF_ROUND(l, r, 9);
  BF_ROUND(r, l, 8);
  BF_ROUND(l, r, 7);
  BF_ROUND(r, l, 6);
  BF_ROUND(l, r, 5);
  BF_ROUND(r, l, 4);
  BF_ROUND(l, r, 3);
  BF_ROUND(r, l, 2);
  BF_ROUND(l, r, 1);
  data[0] = r ^ p[0];
  data[1] = l;
}
