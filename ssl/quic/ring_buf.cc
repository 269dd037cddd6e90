// The stream-byte ring: copies in and erasures run in at most two pieces around the wrap.
#include "ssl/quic/ring_buf.h"

#include <algorithm>
#include <cstring>

#include "internal/mem.h"

namespace {

// Offsets never get reduced to indexes in the stored state: pushes and writes advance the head,
// culls advance the tail, and this modulo picks the slot at each access. It needs a nonzero alloc,
// so the callers rule out an empty ring first. With alloc 8, offsets 6 to 10 occupy slots 6, 7, 0,
// 1, 2.
size_t index_of(const QUIC_RING_BUF* r, uint64_t off) {
  return static_cast<size_t>(off % r->alloc);
}

// Copies buf_len bytes in at offset off, wrapping once; the caller checked that they fit.
void copy_in(QUIC_RING_BUF* r, uint64_t off, const unsigned char* buf, size_t buf_len) {
  const size_t idx = index_of(r, off);
  const size_t first = std::min(buf_len, r->alloc - idx);
  std::memcpy(r->start + idx, buf, first);
  if (buf_len > first) std::memcpy(r->start, buf + first, buf_len - first);
}

// Erases the bytes of [from, to), fewer than alloc of them, wrapping once.
void erase(QUIC_RING_BUF* r, uint64_t from, uint64_t to) {
  const size_t n = static_cast<size_t>(to - from);
  const size_t idx = index_of(r, from);
  const size_t first = std::min(n, r->alloc - idx);
  TESSREL_cleanse(r->start + idx, first);
  if (n > first) TESSREL_cleanse(r->start, n - first);
}

void release_block(unsigned char* start, size_t alloc, int cleanse) {
  if (start == nullptr) return;
  if (cleanse) {
    TSRL_clear_free(start, alloc);
  } else {
    TSRL_free(start);
  }
}

}  // namespace

void ring_buf_init(QUIC_RING_BUF* r) { *r = QUIC_RING_BUF{}; }

void ring_buf_destroy(QUIC_RING_BUF* r, int cleanse) {
  release_block(r->start, r->alloc, cleanse);
  r->start = nullptr;
  r->alloc = 0;
}

uint64_t ring_buf_used(const QUIC_RING_BUF* r) { return r->head_offset - r->ctail_offset; }

uint64_t ring_buf_avail(const QUIC_RING_BUF* r) { return r->alloc - ring_buf_used(r); }

size_t ring_buf_push(QUIC_RING_BUF* r, const unsigned char* buf, size_t buf_len) {
  // A short count is a normal result: the append is cut to the free space and to what is left
  // below the offset limit, and the caller keeps the rest.
  const uint64_t room = std::min(ring_buf_avail(r), kQuicMaxStreamOffset - r->head_offset);
  const size_t n = static_cast<size_t>(std::min<uint64_t>(buf_len, room));
  if (n == 0) return 0;
  copy_in(r, r->head_offset, buf, n);
  r->head_offset += n;
  return n;
}

int ring_buf_get_buf_at(const QUIC_RING_BUF* r, uint64_t logical_offset, const unsigned char** buf,
                        size_t* buf_len) {
  // The head itself is accepted and yields length 0, so a reader that has caught up gets success
  // with nothing to read.
  if (logical_offset > r->head_offset || logical_offset < r->ctail_offset) return 0;
  if (r->alloc == 0) {
    *buf = nullptr;
    *buf_len = 0;
    return 1;
  }
  const size_t idx = index_of(r, logical_offset);
  *buf = r->start + idx;
  *buf_len =
      static_cast<size_t>(std::min<uint64_t>(r->head_offset - logical_offset, r->alloc - idx));
  return 1;
}

void ring_buf_cpop_range(QUIC_RING_BUF* r, uint64_t start, uint64_t end, int cleanse) {
  if (start > r->ctail_offset || end >= kQuicMaxStreamOffset) return;
  // The cull tail only grows: a range already released changes nothing.
  if (end < r->ctail_offset) return;
  // The wipe stops at the head because end may lie beyond it. With tail 10, head 20 and end 24,
  // bytes 10 to 19 are erased, then both offsets become 25. It must run before the tail moves,
  // which is its starting point.
  if (cleanse && r->alloc != 0)
    erase(r, r->ctail_offset, std::min(end + 1, std::max(r->head_offset, r->ctail_offset)));
  r->ctail_offset = end + 1;
  r->head_offset = std::max(r->head_offset, r->ctail_offset);
}

int ring_buf_resize(QUIC_RING_BUF* r, size_t num_bytes, int cleanse) {
  if (num_bytes == r->alloc) return 1;
  if (num_bytes < ring_buf_used(r)) return 0;
  QUIC_RING_BUF fresh{};
  // Starting both offsets at the old tail makes each push land at its original stream offset,
  // though its slot changes with the new size.
  fresh.head_offset = fresh.ctail_offset = r->ctail_offset;
  if (num_bytes != 0) {
    fresh.start = static_cast<unsigned char*>(TSRL_malloc(num_bytes));
    if (fresh.start == nullptr) return 0;
    fresh.alloc = num_bytes;
  }
  // Two passes at most: with alloc 8, tail 6 and head 11, the pieces are 2 bytes from slot 6, then
  // 3 from slot 0. The old block stays intact until all are copied, so a failure leaves the ring
  // as it was.
  for (uint64_t off = r->ctail_offset; off < r->head_offset;) {
    const unsigned char* piece;
    size_t piece_len;
    if (!ring_buf_get_buf_at(r, off, &piece, &piece_len) || piece_len == 0 ||
        ring_buf_push(&fresh, piece, piece_len) != piece_len) {
      ring_buf_destroy(&fresh, cleanse);
      return 0;
    }
    off += piece_len;
  }
  release_block(r->start, r->alloc, cleanse);
  *r = fresh;
  return 1;
}

int ring_buf_write_at(QUIC_RING_BUF* r, uint64_t logical_offset, const unsigned char* buf,
                      size_t buf_len) {
  if (logical_offset < r->ctail_offset) return 0;
  const uint64_t end = logical_offset + buf_len;
  // The first test catches a wrapped sum; the last limits end to the tail plus alloc.
  if (end < logical_offset || end > kQuicMaxStreamOffset ||
      end > r->head_offset + ring_buf_avail(r))
    return 0;
  if (buf_len != 0) copy_in(r, logical_offset, buf, buf_len);
  // A write beyond the head leaves a gap that still counts as used; the ring does not record which
  // bytes were filled.
  r->head_offset = std::max(r->head_offset, end);
  return 1;
}

int ring_buf_get_ptr(const QUIC_RING_BUF* r, uint64_t logical_offset, unsigned char** buf,
                     size_t* buf_len) {
  if (r->alloc == 0 || logical_offset < r->ctail_offset || logical_offset >= r->head_offset)
    return 0;
  // The length ignores the head: with alloc 8 and head 11, offset 9 gives 7 bytes, of which 2 lie
  // below the head.
  const size_t idx = index_of(r, logical_offset);
  *buf = r->start + idx;
  *buf_len = r->alloc - idx;
  return 1;
}
