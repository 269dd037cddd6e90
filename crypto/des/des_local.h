// Shared helpers of the DES module: the word form of a block (two 32-bit words, each read
// least significant byte first) and the block calls the modes use.
#pragma once

#include <cstdint>

#include "internal/byte_order.h"
#include "tessrel/des.h"

namespace tsrl::des {

inline void load_block(const unsigned char* p, DES_LONG d[2]) {
  d[0] = tsrl::bytes::load_le32(p);
  d[1] = tsrl::bytes::load_le32(p + 4);
}
inline void store_block(const DES_LONG d[2], unsigned char* p) {
  tsrl::bytes::store_le32(p, d[0]);
  tsrl::bytes::store_le32(p + 4, d[1]);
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
