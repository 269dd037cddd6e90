// The receive buffer: reads walk the frame list's contiguous bytes, copying from the packets or
// from the ring the bytes were moved to, and consumed bytes release both.
#include "ssl/quic/quic_rstream.h"

#include <algorithm>
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/err.h"

namespace {

constexpr size_t kSizeMax = ~size_t{0};

TSRL_TIME smoothed_rtt(QUIC_RSTREAM* qrs) {
  if (qrs->statm == nullptr) return 0;
  TSRL_RTT_INFO info{};
  tsrl_statm_get_rtt_info(qrs->statm, &info);
  return info.smoothed_rtt;
}

// Everything below new_offset is consumed: the frames, the ring, and the flow controller learns
// how much.
int consume(QUIC_RSTREAM* qrs, uint64_t new_offset, uint64_t num_bytes) {
  if (!tsrl_sframe_list_drop_frames(&qrs->fl, new_offset)) return 0;
  if (new_offset != 0)
    ring_buf_cpop_range(&qrs->rbuf, qrs->rbuf.ctail_offset, new_offset - 1, qrs->fl.cleanse);
  if (qrs->rxfc != nullptr && !tsrl_quic_rxfc_on_retire(qrs->rxfc, num_bytes, smoothed_rtt(qrs)))
    return 0;
  return 1;
}

// Copies n bytes at a logical offset out of the ring, in two parts around its wrap.
int copy_from_ring(const QUIC_RSTREAM* qrs, uint64_t off, unsigned char* out, size_t n) {
  while (n != 0) {
    unsigned char* p;
    size_t len;
    if (!ring_buf_get_ptr(&qrs->rbuf, off, &p, &len)) return 0;
    len = std::min(len, n);
    std::memcpy(out, p, len);
    out += len;
    off += len;
    n -= len;
  }
  return 1;
}

int read_internal(QUIC_RSTREAM* qrs, unsigned char* buf, size_t size, size_t* readbytes, int* fin,
                  bool drop) {
  void* iter = nullptr;
  UINT_RANGE_HALF range;
  const unsigned char* data;
  int piece_fin = 0, last_fin = 0;
  size_t total = 0;
  while (tsrl_sframe_list_peek(&qrs->fl, &iter, &range, &data, &piece_fin)) {
    const uint64_t room = size - total;
    uint64_t l = range.end - range.start;
    if (l > room) {
      l = room;
      piece_fin = 0;  // the FIN follows only the whole piece
    }
    const auto n = static_cast<size_t>(l);
    if (n == 0) {
      // no room left
    } else if (data != nullptr) {
      std::memcpy(buf + total, data, n);
    } else if (!copy_from_ring(qrs, range.start, buf + total, n)) {
      return 0;
    }
    total += n;
    last_fin = piece_fin;
    if (total == size) break;
  }
  if (iter == nullptr) last_fin = piece_fin;  // the walk ended: the FIN after the last byte
  if (drop && !consume(qrs, qrs->fl.offset + total, total)) return 0;
  *readbytes = total;
  *fin = last_fin;
  return 1;
}

int ring_write_at(uint64_t logical_offset, const unsigned char* buf, size_t buf_len, void* cb_arg) {
  return ring_buf_write_at(static_cast<QUIC_RING_BUF*>(cb_arg), logical_offset, buf, buf_len);
}

}  // namespace

QUIC_RSTREAM* tsrl_quic_rstream_new(QUIC_RXFC* rxfc, TSRL_STATM* statm, size_t rbuf_size) {
  auto* qrs = static_cast<QUIC_RSTREAM*>(TSRL_zalloc(sizeof(QUIC_RSTREAM)));
  if (qrs == nullptr) return nullptr;
  tsrl_sframe_list_init(&qrs->fl);
  ring_buf_init(&qrs->rbuf);
  qrs->rxfc = rxfc;
  qrs->statm = statm;
  if (rbuf_size != 0 && !ring_buf_resize(&qrs->rbuf, rbuf_size, 0)) {
    TSRL_free(qrs);
    return nullptr;
  }
  return qrs;
}

void tsrl_quic_rstream_free(QUIC_RSTREAM* qrs) {
  if (qrs == nullptr) return;
  const int cleanse = qrs->fl.cleanse;
  tsrl_sframe_list_destroy(&qrs->fl);
  ring_buf_destroy(&qrs->rbuf, cleanse);
  TSRL_free(qrs);
}

void tsrl_quic_rstream_set_cleanse(QUIC_RSTREAM* qrs, int cleanse) {
  qrs->fl.cleanse = cleanse != 0;
}

void tsrl_quic_rstream_set_totals(QUIC_RSTREAM* qrs, size_t* frames, size_t* pinned) {
  qrs->fl.conn_frames = frames;
  qrs->fl.conn_pinned = pinned;
}

int tsrl_quic_rstream_queue_data(QUIC_RSTREAM* qrs, TSRL_QRX_PKT* pkt, uint64_t logical_offset,
                                 unsigned char* data, uint64_t data_len, int fin) {
  // Only the final, empty frame may carry no bytes; an offset that wraps is no stream offset.
  if ((data == nullptr && data_len != 0) || (data_len == 0 && !fin) ||
      logical_offset + data_len < logical_offset) {
    ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  const UINT_RANGE_HALF range{logical_offset, logical_offset + data_len};
  return tsrl_sframe_list_insert(&qrs->fl, &range, pkt, data, fin);
}

int tsrl_quic_rstream_available(QUIC_RSTREAM* qrs, size_t* avail, int* fin) {
  void* iter = nullptr;
  UINT_RANGE_HALF range;
  const unsigned char* data;
  int piece_fin = 0;
  uint64_t total = 0;
  while (tsrl_sframe_list_peek(&qrs->fl, &iter, &range, &data, &piece_fin))
    total += range.end - range.start;
  *avail = static_cast<size_t>(std::min<uint64_t>(total, kSizeMax));
  *fin = piece_fin;
  return 1;
}

int tsrl_quic_rstream_read(QUIC_RSTREAM* qrs, unsigned char* buf, size_t size, size_t* readbytes,
                           int* fin) {
  return read_internal(qrs, buf, size, readbytes, fin, true);
}

int tsrl_quic_rstream_peek(QUIC_RSTREAM* qrs, unsigned char* buf, size_t size, size_t* readbytes,
                           int* fin) {
  return read_internal(qrs, buf, size, readbytes, fin, false);
}

int tsrl_quic_rstream_get_record(QUIC_RSTREAM* qrs, const unsigned char** record, size_t* rec_len,
                                 int* fin) {
  UINT_RANGE_HALF range{};
  const unsigned char* data = nullptr;
  int head_fin = 0;
  if (!tsrl_sframe_list_lock_head(&qrs->fl, &range, &data, &head_fin)) {
    *record = nullptr;
    *rec_len = 0;
    *fin = head_fin;
    return 1;
  }
  if (range.start == range.end) {
    // The FIN-only frame: nothing to hand out, so it goes at once.
    if (!head_fin || !tsrl_sframe_list_drop_frames(&qrs->fl, range.end)) return 0;
    *record = nullptr;
    *rec_len = 0;
    *fin = 1;
    return 1;
  }
  qrs->head_range = range;
  size_t len = static_cast<size_t>(range.end - range.start);
  if (data == nullptr) {
    unsigned char* p;
    size_t contiguous;
    if (!ring_buf_get_ptr(&qrs->rbuf, range.start, &p, &contiguous)) return 0;
    if (contiguous < len) {
      len = contiguous;
      qrs->head_range.end = range.start + len;
      head_fin = 0;
    }
    data = p;
  }
  *record = data;
  *rec_len = len;
  *fin = head_fin;
  return 1;
}

int tsrl_quic_rstream_release_record(QUIC_RSTREAM* qrs, size_t read_len) {
  if (!tsrl_sframe_list_is_head_locked(&qrs->fl)) return 0;
  const uint64_t whole = qrs->head_range.end - qrs->head_range.start;
  uint64_t len = read_len;
  if (len > whole) {
    if (read_len != kSizeMax) return 0;
    len = whole;  // the largest size means the whole record
  }
  return consume(qrs, qrs->head_range.start + len, len);
}

int tsrl_quic_rstream_resize_rbuf(QUIC_RSTREAM* qrs, size_t rbuf_size) {
  if (tsrl_sframe_list_is_head_locked(&qrs->fl)) return 0;
  return ring_buf_resize(&qrs->rbuf, rbuf_size, qrs->fl.cleanse);
}

int tsrl_quic_rstream_move_to_rbuf(QUIC_RSTREAM* qrs) {
  if (ring_buf_avail(&qrs->rbuf) == 0) return 0;
  return tsrl_sframe_list_move_data(&qrs->fl, ring_write_at, &qrs->rbuf);
}

int tsrl_quic_rstream_release_packets(QUIC_RSTREAM* qrs) {
  if (qrs->fl.tail == nullptr) return 1;
  const uint64_t need = qrs->fl.tail->range.end - qrs->rbuf.ctail_offset;
  if (need > qrs->rbuf.alloc) {
    // Grown by half again at least, so that a stream filling its window copies its bytes into
    // a larger ring only a few times.
    const uint64_t grown = qrs->rbuf.alloc + qrs->rbuf.alloc / 2;
    const uint64_t size = std::max(need, grown);
    if (size > kSizeMax || !tsrl_quic_rstream_resize_rbuf(qrs, static_cast<size_t>(size))) return 0;
  }
  return tsrl_sframe_list_move_data(&qrs->fl, ring_write_at, &qrs->rbuf);
}
