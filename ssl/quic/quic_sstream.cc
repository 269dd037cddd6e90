// The send buffer: the ring holds the bytes, one range set what waits to be sent and another
// what the peer acknowledged; the ring releases from its tail as the lowest range is acknowledged.
#include "ssl/quic/quic_sstream.h"

#include <algorithm>

#include "internal/mem.h"

namespace {

// Both ends are inclusive, so a single byte at offset 7 is the range 7 to 7 and an empty range
// cannot be expressed; callers must have at least one byte.
int insert_range(UINT_SET* s, uint64_t start, uint64_t end) {
  const UINT_RANGE r{start, end};
  return tsrl_uint_set_insert(s, &r);
}

void cull(QUIC_SSTREAM* qss) {
  // Only the lowest acknowledged range touches the ring's tail; later ones wait for the gap.
  const UINT_SET_ITEM* lowest = qss->acked_set.head;
  // The range is handed to the ring but stays in acked_set, because
  // tsrl_quic_sstream_is_totally_acked needs the set to cover the stream from offset 0.
  if (lowest != nullptr)
    ring_buf_cpop_range(&qss->ring_buf, lowest->range.start, lowest->range.end, qss->cleanse);
}

}  // namespace

QUIC_SSTREAM* tsrl_quic_sstream_new(size_t init_buf_size) {
  auto* qss = static_cast<QUIC_SSTREAM*>(TSRL_zalloc(sizeof(QUIC_SSTREAM)));
  if (qss == nullptr) return nullptr;
  ring_buf_init(&qss->ring_buf);
  tsrl_uint_set_init(&qss->new_set);
  tsrl_uint_set_init(&qss->acked_set);
  // With size 0 the ring stays as ring_buf_init left it until tsrl_quic_sstream_set_buffer_size is
  // called.
  if (init_buf_size != 0 && !ring_buf_resize(&qss->ring_buf, init_buf_size, 0)) {
    TSRL_free(qss);
    return nullptr;
  }
  return qss;
}

void tsrl_quic_sstream_free(QUIC_SSTREAM* qss) {
  if (qss == nullptr) return;
  tsrl_uint_set_destroy(&qss->new_set);
  tsrl_uint_set_destroy(&qss->acked_set);
  ring_buf_destroy(&qss->ring_buf, qss->cleanse);
  TSRL_free(qss);
}

int tsrl_quic_sstream_append(QUIC_SSTREAM* qss, const unsigned char* buf, size_t buf_len,
                             size_t* consumed) {
  *consumed = 0;
  // The final size is read from the head offset, so a byte accepted after the end was declared
  // would move it.
  if (qss->have_final_size) return 0;
  const uint64_t old_head = qss->ring_buf.head_offset;
  size_t total = 0;
  // A push may take less than it was offered, so it is repeated until the input is used up or the
  // ring takes nothing more.
  while (total < buf_len) {
    const size_t n = ring_buf_push(&qss->ring_buf, buf + total, buf_len - total);
    if (n == 0) break;
    total += n;
  }
  // With the head at 100 and 20 bytes copied, the new range is 100 to 119. When nothing was copied
  // there is no range to insert, and the call succeeds with 0 consumed.
  if (total != 0 && !insert_range(&qss->new_set, old_head, old_head + total - 1)) {
    // The bytes copied in are beyond the head again, so the stream is as it was.
    qss->ring_buf.head_offset = old_head;
    return 0;
  }
  *consumed = total;
  return 1;
}

void tsrl_quic_sstream_fin(QUIC_SSTREAM* qss) { qss->have_final_size = 1; }

// Fails until the end has been declared; from then on the head no longer moves through append, so
// the value is stable.
int tsrl_quic_sstream_get_final_size(const QUIC_SSTREAM* qss, uint64_t* final_size) {
  if (!qss->have_final_size) return 0;
  *final_size = qss->ring_buf.head_offset;
  return 1;
}

int tsrl_quic_sstream_get_stream_frame(QUIC_SSTREAM* qss, size_t skip, TSRL_QUIC_FRAME_STREAM* hdr,
                                       TSRL_QTX_IOVEC* iov, size_t* num_iov) {
  if (*num_iov < 2) return 0;
  const UINT_SET_ITEM* range = qss->new_set.head;
  size_t skipped = 0;
  // Each range counts as one frame to skip, and a bare FIN counts as the one after the last range.
  // With two ranges, skip 2 reaches the bare FIN, while skip 3 runs out after two and yields
  // nothing.
  for (; range != nullptr && skipped < skip; range = range->next) ++skipped;
  const uint64_t head = qss->ring_buf.head_offset;
  *hdr = TSRL_QUIC_FRAME_STREAM{};
  if (range == nullptr) {
    if (skipped < skip) return 0;
    // A FIN without data is offered once the end is known and until it is marked as sent; a loss
    // of the FIN clears that mark and brings it back here.
    if (!qss->have_final_size || qss->sent_final_size) return 0;
    hdr->offset = head;
    hdr->is_fin = 1;
    *num_iov = 0;
    return 1;
  }
  // A frame carries one contiguous range, and the ring wraps at most once within it.
  const uint64_t max_len = range->range.end - range->range.start + 1;
  uint64_t total = 0;
  size_t filled = 0;
  while (filled < 2 && total < max_len) {
    const unsigned char* piece;
    size_t piece_len;
    if (!ring_buf_get_buf_at(&qss->ring_buf, range->range.start + total, &piece, &piece_len))
      return 0;
    if (piece_len == 0) break;
    // The ring may return more than the range holds. For a range of 8 bytes whose first piece has
    // 4, the second is asked for at start + 4 and cut to 4.
    piece_len = static_cast<size_t>(std::min<uint64_t>(piece_len, max_len - total));
    iov[filled++] = TSRL_QTX_IOVEC{piece, piece_len};
    total += piece_len;
  }
  hdr->offset = range->range.start;
  hdr->len = total;
  // The FIN rides along only when this frame reaches the very end of the stream; an earlier range
  // leaves it to a later frame.
  hdr->is_fin = qss->have_final_size && hdr->offset + total == head;
  *num_iov = filled;
  return 1;
}

// Building a frame changes nothing in the stream, so a trial run answers the question. The two
// pieces of room are the least that the builder accepts.
int tsrl_quic_sstream_has_pending(QUIC_SSTREAM* qss) {
  TSRL_QUIC_FRAME_STREAM hdr;
  TSRL_QTX_IOVEC iov[2];
  size_t num_iov = 2;
  return tsrl_quic_sstream_get_stream_frame(qss, 0, &hdr, iov, &num_iov);
}

// Taken out of new_set and not yet in acked_set, the bytes count as in flight. They stay in the
// ring because a loss may put them back.
int tsrl_quic_sstream_mark_transmitted(QUIC_SSTREAM* qss, uint64_t start, uint64_t end) {
  const UINT_RANGE r{start, end};
  return tsrl_uint_set_remove(&qss->new_set, &r);
}

int tsrl_quic_sstream_mark_transmitted_fin(QUIC_SSTREAM* qss, uint64_t final_size) {
  // The size the caller sent must be the real end of the stream, or the FIN is not taken as sent.
  if (!qss->have_final_size || final_size != qss->ring_buf.head_offset) return 0;
  qss->sent_final_size = 1;
  return 1;
}

int tsrl_quic_sstream_mark_lost(QUIC_SSTREAM* qss, uint64_t start, uint64_t end) {
  if (start > end) return 0;
  // Bytes the peer acknowledged meanwhile (through another copy) are not sent again: the ring
  // may have released them already.
  uint64_t from = start;
  // Requeues only the gaps between acknowledged ranges. For a loss of 0 to 99 with 20 to 39
  // acknowledged, 0 to 19 goes back first, from moves to 40, and the final insert adds 40 to 99.
  for (const UINT_SET_ITEM* a = qss->acked_set.head; a != nullptr && from <= end; a = a->next) {
    if (a->range.end < from) continue;
    if (a->range.start > end) break;
    if (a->range.start > from && !insert_range(&qss->new_set, from, a->range.start - 1)) return 0;
    // Returning here when the acknowledged range covers the end also keeps the step to the next
    // offset from overflowing.
    if (a->range.end >= end) return 1;
    from = a->range.end + 1;
  }
  return insert_range(&qss->new_set, from, end);
}

int tsrl_quic_sstream_mark_lost_fin(QUIC_SSTREAM* qss) {
  // An acknowledged FIN has arrived through some copy, so a late loss report must not send it
  // again.
  if (qss->acked_final_size) return 0;
  qss->sent_final_size = 0;
  return 1;
}

int tsrl_quic_sstream_mark_acked(QUIC_SSTREAM* qss, uint64_t start, uint64_t end) {
  // Bytes waiting to go again after a loss need not go once acknowledged; removing them first
  // keeps the stream unchanged when that fails.
  const UINT_RANGE r{start, end};
  if (!tsrl_uint_set_remove(&qss->new_set, &r)) return 0;
  if (!insert_range(&qss->acked_set, start, end)) return 0;
  cull(qss);
  return 1;
}

int tsrl_quic_sstream_mark_acked_fin(QUIC_SSTREAM* qss) {
  if (!qss->have_final_size) return 0;
  qss->acked_final_size = 1;
  return 1;
}

int tsrl_quic_sstream_is_totally_acked(const QUIC_SSTREAM* qss) {
  // Once the end has been declared, the data alone is not enough; the FIN needs its own
  // acknowledgement.
  if (qss->have_final_size && !qss->acked_final_size) return 0;
  const uint64_t head = qss->ring_buf.head_offset;
  if (head == 0) return 1;
  const UINT_SET_ITEM* only = qss->acked_set.head;
  // Everything is acknowledged when one range runs from 0 to the last byte written: with the head
  // at 50 it must be 0 to 49. Two ranges mean a gap is still open. The item count is tested before
  // the pointer is followed, as the set may be empty.
  return qss->acked_set.num_items == 1 && only->range.start == 0 && only->range.end == head - 1;
}

// This counts every byte accepted since the stream began, not what the ring holds now.
uint64_t tsrl_quic_sstream_get_cur_size(const QUIC_SSTREAM* qss) {
  return qss->ring_buf.head_offset;
}

size_t tsrl_quic_sstream_get_buffer_size(const QUIC_SSTREAM* qss) { return qss->ring_buf.alloc; }

size_t tsrl_quic_sstream_get_buffer_used(const QUIC_SSTREAM* qss) {
  return static_cast<size_t>(ring_buf_used(&qss->ring_buf));
}

size_t tsrl_quic_sstream_get_buffer_avail(const QUIC_SSTREAM* qss) {
  return static_cast<size_t>(ring_buf_avail(&qss->ring_buf));
}

int tsrl_quic_sstream_set_buffer_size(QUIC_SSTREAM* qss, size_t num_bytes) {
  return ring_buf_resize(&qss->ring_buf, num_bytes, qss->cleanse);
}

// The flag is one bit wide, so the value is reduced to 0 or 1 first; storing 2 directly would
// leave 0.
void tsrl_quic_sstream_set_cleanse(QUIC_SSTREAM* qss, int cleanse) { qss->cleanse = cleanse != 0; }

void tsrl_quic_sstream_adjust_iov(size_t len, TSRL_QTX_IOVEC* iov, size_t num_iov) {
  size_t running = 0;
  for (size_t i = 0; i < num_iov; ++i) {
    // For a limit of 10 and pieces of 6, 8 and 3, the first stays 6, the second is cut to 4 and
    // the third becomes 0. A list already within the limit is left alone.
    if (running >= len) {
      iov[i].buf_len = 0;
    } else if (iov[i].buf_len > len - running) {
      iov[i].buf_len = len - running;
    }
    running += iov[i].buf_len;
  }
}
