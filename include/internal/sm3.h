// The SM3 hash function (GB/T 32905-2016): 32-byte digest, 64-byte block, big-endian message
// words and length field.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t SM3_DIGEST_LENGTH = 32;
inline constexpr size_t SM3_CBLOCK = 64;

struct SM3_CTX {
  uint32_t h[8];       // chaining words A to H
  uint32_t bits_lo;    // message length in bits, low 32 bits
  uint32_t bits_hi;    // high 32 bits (the 64-bit count wraps silently)
  uint32_t block[16];  // the block buffer, bytes in message order
  uint32_t used;       // bytes held in block, 0 to 63 between calls
};

int tsrl_sm3_init(SM3_CTX* c);
int tsrl_sm3_update(SM3_CTX* c, const void* data, size_t len);
// Compresses one 64-byte block; the bit count and the buffer are not touched.
void tsrl_sm3_transform(SM3_CTX* c, const unsigned char* data);
// Writes 32 bytes and wipes the block buffer; the chaining words and the count stay.
int tsrl_sm3_final(unsigned char* md, SM3_CTX* c);
