// RC5-32 key schedule (Rivest, "The RC5 Encryption Algorithm", section 4.3): the key packed
// little-endian into words, the table filled from the magic constants, then mixed with the key
// words three times over the longer of the two.
#include <cstring>

#include "internal/byte_order.h"
#include "internal/wiped.h"
#include "tessrel/rc5.h"

namespace {

inline uint32_t rotl(uint32_t x, uint32_t n) {
  n &= 31;
  return n == 0 ? x : (x << n) | (x >> (32 - n));
}

}  // namespace

extern "C" int RC5_set_key(RC5_KEY* key, int len, const unsigned char* data, int rounds) {
  if (len > 255) return 0;
  if (len < 0) len = 0;
  if (rounds != RC5_8_ROUNDS && rounds != RC5_12_ROUNDS && rounds != RC5_16_ROUNDS)
    rounds = RC5_16_ROUNDS;
  key->rounds = rounds;
  tsrl::Wiped<uint32_t, 64> l;
  std::memset(l.data(), 0, l.bytes());
  for (int i = 0; i < len; ++i) l[i / 4] |= uint32_t{data[i]} << (8 * (i % 4));
  // An empty key mixes in one zero word.
  const int c = len == 0 ? 1 : (len + 3) / 4;
  const int t = 2 * rounds + 2;
  uint32_t* s = key->data;
  s[0] = 0xB7E15163u;
  for (int i = 1; i < t; ++i) s[i] = s[i - 1] + 0x9E3779B9u;
  uint32_t a = 0, b = 0;
  int i = 0, j = 0;
  for (int n = 3 * (t > c ? t : c); n > 0; --n) {
    a = s[i] = rotl(s[i] + a + b, 3);
    b = l[j] = rotl(l[j] + a + b, a + b);
    if (++i >= t) i = 0;
    if (++j >= c) j = 0;
  }
  return 1;
}
