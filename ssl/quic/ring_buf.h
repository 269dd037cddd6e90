// A ring of stream bytes addressed by absolute stream offsets, shared by the send and receive
// stream buffers. Offset x lives at index x mod alloc; bytes below the cull tail are released.
#pragma once

#include <cstddef>
#include <cstdint>

// Stream offsets stay below this (RFC 9000 section 4.5: the largest offset is 2^62 - 1).
inline constexpr uint64_t kQuicMaxStreamOffset = uint64_t{1} << 62;

struct QUIC_RING_BUF {
  unsigned char* start;  // the allocation, NULL when alloc is 0
  size_t alloc;
  uint64_t head_offset;   // one past the last byte appended; only grows
  uint64_t ctail_offset;  // the oldest byte still kept; only grows
};

void ring_buf_init(QUIC_RING_BUF* r);
void ring_buf_destroy(QUIC_RING_BUF* r, int cleanse);
uint64_t ring_buf_used(const QUIC_RING_BUF* r);
uint64_t ring_buf_avail(const QUIC_RING_BUF* r);
// Appends what fits below the free space and the offset limit; returns the count appended.
size_t ring_buf_push(QUIC_RING_BUF* r, const unsigned char* buf, size_t buf_len);
// The contiguous bytes from a kept offset up to the head or the end of the block.
[[nodiscard]] int ring_buf_get_buf_at(const QUIC_RING_BUF* r, uint64_t logical_offset,
                                      const unsigned char** buf, size_t* buf_len);
// Releases the bytes through end, when start leaves no gap above the cull tail.
void ring_buf_cpop_range(QUIC_RING_BUF* r, uint64_t start, uint64_t end, int cleanse);
[[nodiscard]] int ring_buf_resize(QUIC_RING_BUF* r, size_t num_bytes, int cleanse);
// Writes at any offset from the cull tail on that the block can hold, raising the head past it.
[[nodiscard]] int ring_buf_write_at(QUIC_RING_BUF* r, uint64_t logical_offset,
                                    const unsigned char* buf, size_t buf_len);
// The bytes from a kept offset to the end of the block (they may run past the head).
[[nodiscard]] int ring_buf_get_ptr(const QUIC_RING_BUF* r, uint64_t logical_offset,
                                   unsigned char** buf, size_t* buf_len);
