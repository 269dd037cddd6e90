// RC4: the key schedule over a byte permutation and the key stream XORed into a buffer, eight
// bytes per pass. The permutation is indexed with secret data: this is not constant time.
#include "tessrel/rc4.h"

namespace {

inline uint8_t step(uint8_t* d, uint8_t& x, uint8_t& y) {
  x = static_cast<uint8_t>(x + 1);
  const uint8_t a = d[x];
  y = static_cast<uint8_t>(y + a);
  const uint8_t b = d[y];
  d[x] = b;
  d[y] = a;
  return d[static_cast<uint8_t>(a + b)];
}

}  // namespace

extern "C" {

const char* RC4_options(void) { return "rc4(char)"; }

void RC4_set_key(RC4_KEY* key, int len, const unsigned char* data) {
  key->x = 0;
  key->y = 0;
  uint8_t* d = key->data;
  for (int i = 0; i < 256; ++i) d[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  int k = 0;
  for (int i = 0; i < 256; ++i) {
    const uint8_t t = d[i];
    j = static_cast<uint8_t>(j + data[k] + t);
    d[i] = d[j];
    d[j] = t;
    if (++k >= len) k = 0;
  }
}

void RC4_crypt(RC4_KEY* key, size_t len, const unsigned char* indata, unsigned char* outdata) {
  uint8_t x = key->x, y = key->y;
  uint8_t* d = key->data;
  for (size_t n = len / 8; n > 0; --n, indata += 8, outdata += 8) {
    outdata[0] = static_cast<unsigned char>(indata[0] ^ step(d, x, y));
    outdata[1] = static_cast<unsigned char>(indata[1] ^ step(d, x, y));
    outdata[2] = static_cast<unsigned char>(indata[2] ^ step(d, x, y));
    outdata[3] = static_cast<unsigned char>(indata[3] ^ step(d, x, y));
    outdata[4] = static_cast<unsigned char>(indata[4] ^ step(d, x, y));
    outdata[5] = static_cast<unsigned char>(indata[5] ^ step(d, x, y));
    outdata[6] = static_cast<unsigned char>(indata[6] ^ step(d, x, y));
    outdata[7] = static_cast<unsigned char>(indata[7] ^ step(d, x, y));
  }
  for (size_t n = len % 8; n > 0; --n)
    *outdata++ = static_cast<unsigned char>(*indata++ ^ step(d, x, y));
  key->x = x;
  key->y = y;
}

}  // extern "C"
