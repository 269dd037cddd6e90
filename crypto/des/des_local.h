// Shared helpers of the DES module: the byte/word conversions of the word form (two 32-bit
// words, each read least significant byte first) and the block calls the modes use.
#pragma once

#include <cstdint>

#include "tessrel/des.h"

namespace tsrl::des {

inline uint32_t load_le(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void store_le(uint32_t v, unsigned char* p) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}
inline void load_block(const unsigned char* p, DES_LONG d[2]) {
  d[0] = load_le(p);
  d[1] = load_le(p + 4);
}
inline void store_block(const DES_LONG d[2], unsigned char* p) {
  store_le(d[0], p);
  store_le(d[1], p + 4);
}
// Loads n (0..8) bytes with the missing ones zero.
inline void load_partial(const unsigned char* p, long n, DES_LONG d[2]) {
  unsigned char b[8] = {};
  for (long i = 0; i < n; ++i) b[i] = p[i];
  load_block(b, d);
}
inline void store_partial(const DES_LONG d[2], unsigned char* p, long n) {
  unsigned char b[8];
  store_block(d, b);
  for (long i = 0; i < n; ++i) p[i] = b[i];
}

}  // namespace tsrl::des
