// RC2 key expansion (RFC 2268 section 2): the key bytes extended to 128 through PITABLE, then
// reduced to the effective key bits.
#include <cstring>

#include "crypto/rc2/rc2_pitable.h"
#include "internal/wiped.h"
#include "tessrel/rc2.h"

extern "C" void RC2_set_key(RC2_KEY* key, int len, const unsigned char* data, int bits) {
  using tsrl::rc2::kPiTable;
  // Without a key byte the expansion would start from the byte before the key and a negative
  // length would write outside the buffer: such a key is refused and the record left as it is.
  if (len <= 0) return;
  if (len > 128) len = 128;
  if (bits <= 0 || bits > 1024) bits = 1024;
  tsrl::Wiped<uint8_t, 128> l;
  const int t = len;
  std::memcpy(l.data(), data, static_cast<size_t>(t));
  for (int i = t; i < 128; ++i) l[i] = kPiTable[(l[i - t] + l[i - 1]) & 0xff];
  const int t8 = (bits + 7) / 8;
  const unsigned tm = 0xffu >> (8 * t8 - bits);
  l[128 - t8] = kPiTable[l[128 - t8] & tm];
  for (int i = 127 - t8; i >= 0; --i) l[i] = kPiTable[l[i + t8] ^ l[i + 1]];
  for (int i = 63; i >= 0; --i) key->key_words[i] = l[2 * i] | (RC2_INT{l[2 * i + 1]} << 8);
}
