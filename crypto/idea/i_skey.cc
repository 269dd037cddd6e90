// IDEA key schedules: the encryption subkeys from the 128-bit key rotated left by 25 bits per
// group of eight, and the decryption subkeys as the inverses of the encryption subkeys in
// reverse order.
#include <cstring>

#include "tessrel/idea.h"

namespace {

// The inverse modulo 65537 by the extended Euclidean algorithm; 0 stands for 65536, which is
// its own inverse, and is returned as 0.
uint32_t inverse(uint32_t x) {
  if (x == 0) return 0;
  int64_t r0 = 65537, r1 = x;
  int64_t t0 = 0, t1 = 1;
  while (r1 != 0) {
    const int64_t q = r0 / r1;
    int64_t tmp = r0 - q * r1;
    r0 = r1;
    r1 = tmp;
    tmp = t0 - q * t1;
    t0 = t1;
    t1 = tmp;
  }
  if (t0 < 0) t0 += 65537;
  return static_cast<uint32_t>(t0) & 0xffff;
}

inline uint32_t negate(uint32_t x) { return (0x10000 - x) & 0xffff; }

}  // namespace

extern "C" void IDEA_set_encrypt_key(const unsigned char* key, IDEA_KEY_SCHEDULE* ks) {
  IDEA_INT* k = &ks->key_rows[0][0];
  for (int j = 0; j < 8; ++j) k[j] = (uint32_t{key[2 * j]} << 8) | key[2 * j + 1];
  // Each group of eight is the previous group's 128 bits rotated left by 25.
  for (int i = 8; i < 9 * 6; ++i) {
    const IDEA_INT* prev = k + (i / 8 - 1) * 8;
    const int j = i % 8;
    k[i] = ((prev[(j + 1) % 8] << 9) | (prev[(j + 2) % 8] >> 7)) & 0xffff;
  }
}

extern "C" void IDEA_set_decrypt_key(const IDEA_KEY_SCHEDULE* ek, IDEA_KEY_SCHEDULE* dk) {
  for (int i = 0; i < 9; ++i) {
    const IDEA_INT* e = ek->key_rows[8 - i];
    IDEA_INT* d = dk->key_rows[i];
    d[0] = inverse(e[0]);
    d[1] = negate(e[2]);
    d[2] = negate(e[1]);
    d[3] = inverse(e[3]);
    if (i < 8) {
      d[4] = ek->key_rows[7 - i][4];
      d[5] = ek->key_rows[7 - i][5];
    } else {
      d[4] = 0;
      d[5] = 0;
    }
  }
  // The first and the last transformation take the additive keys in their own order.
  for (int row = 0; row <= 8; row += 8) {
    const IDEA_INT t = dk->key_rows[row][1];
    dk->key_rows[row][1] = dk->key_rows[row][2];
    dk->key_rows[row][2] = t;
  }
}
