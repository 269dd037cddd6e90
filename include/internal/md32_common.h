// The buffering, counting and padding shared by the digests with 64-byte blocks and a 64-bit
// bit count kept as two 32-bit words (MD4, MD5, SHA-1, SHA-224/256), and the page-safe feeding
// of unaligned input to a block routine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/byte_order.h"
#include "tessrel/crypto.h"

namespace tsrl::md32 {

inline constexpr size_t kBlock = 64;

// Absorbs `len` bytes: counts them, completes a buffered block, hands every whole block left to
// `compress(const unsigned char*, size_t blocks)` straight from the caller's memory and keeps the
// remainder. `clear_buffer` zeroes the buffer after a completed buffered block.
template <typename Compress>
inline void update(uint32_t& bits_lo, uint32_t& bits_hi, unsigned char* block, uint32_t& used,
                   const void* data, size_t len, Compress&& compress) {
  if (len == 0) return;
  auto in = static_cast<const unsigned char*>(data);
  uint32_t lo = bits_lo + (static_cast<uint32_t>(len) << 3);
  if (lo < bits_lo) ++bits_hi;
  bits_hi += static_cast<uint32_t>(len >> 29);
  bits_lo = lo;
  if (used != 0) {
    if (len < kBlock && used + len < kBlock) {
      std::memcpy(block + used, in, len);
      used += static_cast<uint32_t>(len);
      return;
    }
    size_t n = kBlock - used;
    std::memcpy(block + used, in, n);
    compress(block, 1);
    used = 0;
    std::memset(block, 0, kBlock);
    in += n;
    len -= n;
  }
  if (len >= kBlock) {
    size_t blocks = len / kBlock;
    compress(in, blocks);
    in += blocks * kBlock;
    len -= blocks * kBlock;
  }
  if (len != 0) {
    std::memcpy(block, in, len);
    used = static_cast<uint32_t>(len);
  }
}

// Pads the buffered message (0x80, zeros, the bit count in the last 8 bytes, big-endian high
// word first or little-endian low word first) and compresses; then empties and wipes the buffer.
template <bool kBigEndianCount, typename Compress>
inline void final_pad(uint32_t bits_lo, uint32_t bits_hi, unsigned char* block, uint32_t& used,
                      Compress&& compress) {
  block[used++] = 0x80;
  if (used > kBlock - 8) {
    std::memset(block + used, 0, kBlock - used);
    compress(block, 1);
    used = 0;
  }
  std::memset(block + used, 0, kBlock - 8 - used);
  if constexpr (kBigEndianCount) {
    bytes::store_be32(block + 56, bits_hi);
    bytes::store_be32(block + 60, bits_lo);
  } else {
    bytes::store_le32(block + 56, bits_lo);
    bytes::store_le32(block + 60, bits_hi);
  }
  compress(block, 1);
  used = 0;
  TESSREL_cleanse(block, kBlock);
}

// Hands `num` blocks of `kSize` bytes to `compress`. Input at an address that is not a multiple
// of 4 is read in place while a whole block lies before the next 4096-byte boundary; a block
// crossing that boundary is copied to an aligned buffer first, so that no unaligned word load
// straddles a page (an alignment exception on the target processor).
template <size_t kSize, typename Compress>
inline void page_safe_blocks(const unsigned char* in, size_t num, Compress&& compress) {
  if ((reinterpret_cast<uintptr_t>(in) & 3) == 0) {
    compress(in, num);
    return;
  }
  bool copied = false;
  alignas(8) unsigned char tmp[kSize];
  while (num != 0) {
    size_t to_page = 4096 - (reinterpret_cast<uintptr_t>(in) & 4095);
    size_t run = to_page / kSize;
    if (run > num) run = num;
    if (run != 0) {
      compress(in, run);
      in += run * kSize;
      num -= run;
      continue;
    }
    std::memcpy(tmp, in, kSize);
    compress(tmp, 1);
    copied = true;
    in += kSize;
    --num;
  }
  if (copied) TESSREL_cleanse(tmp, kSize);
}

}  // namespace tsrl::md32
