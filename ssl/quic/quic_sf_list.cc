// The stream-frame list: insertion drops what a new range covers and skips what is covered
// already, so that a peek reads overlapping frames without repeating bytes.
#include "ssl/quic/quic_sf_list.h"

#include <algorithm>

#include "internal/mem.h"

namespace {

STREAM_FRAME* new_frame(const UINT_RANGE_HALF* range, TSRL_QRX_PKT* pkt, unsigned char* data) {
  auto* f = static_cast<STREAM_FRAME*>(TSRL_zalloc(sizeof(STREAM_FRAME)));
  if (f == nullptr) return nullptr;
  f->range = *range;
  f->data = data;
  f->pkt = pkt;
  if (pkt != nullptr) tsrl_qrx_pkt_up_ref(pkt);
  return f;
}

// Lets go of a frame's bytes: erased first with cleanse, then the packet's reference.
void release_bytes(const SFRAME_LIST* fl, STREAM_FRAME* f) {
  if (fl->cleanse && f->data != nullptr)
    TESSREL_cleanse(f->data, static_cast<size_t>(f->range.end - f->range.start));
  f->data = nullptr;
  tsrl_qrx_pkt_release(f->pkt);
  f->pkt = nullptr;
}

void count_up(size_t* own, size_t* conn) {
  ++*own;
  if (conn != nullptr) ++*conn;
}
void count_down(size_t* own, size_t* conn) {
  --*own;
  if (conn != nullptr) --*conn;
}

void free_frame(const SFRAME_LIST* fl, STREAM_FRAME* f) {
  release_bytes(fl, f);
  TSRL_free(f);
}

void unlink_free(SFRAME_LIST* fl, STREAM_FRAME* f) {
  if (f->prev != nullptr) {
    f->prev->next = f->next;
  } else {
    fl->head = f->next;
  }
  if (f->next != nullptr) {
    f->next->prev = f->prev;
  } else {
    fl->tail = f->prev;
  }
  count_down(&fl->num_frames, fl->conn_frames);
  if (f->pkt != nullptr) count_down(&fl->num_pinned, fl->conn_pinned);
  free_frame(fl, f);
}

// Links f after p (at the head when p is NULL).
void link_after(SFRAME_LIST* fl, STREAM_FRAME* p, STREAM_FRAME* f) {
  f->prev = p;
  f->next = p != nullptr ? p->next : fl->head;
  if (f->next != nullptr) {
    f->next->prev = f;
  } else {
    fl->tail = f;
  }
  if (p != nullptr) {
    p->next = f;
  } else {
    fl->head = f;
  }
  count_up(&fl->num_frames, fl->conn_frames);
  if (f->pkt != nullptr) count_up(&fl->num_pinned, fl->conn_pinned);
}

int fin_only(SFRAME_LIST* fl, int fin) {
  fl->fin = fl->fin || fin;
  return 1;
}

}  // namespace

void tsrl_sframe_list_init(SFRAME_LIST* fl) { *fl = SFRAME_LIST{}; }

void tsrl_sframe_list_destroy(SFRAME_LIST* fl) {
  while (fl->head != nullptr) unlink_free(fl, fl->head);
}

int tsrl_sframe_list_insert(SFRAME_LIST* fl, const UINT_RANGE_HALF* in_range, TSRL_QRX_PKT* pkt,
                            unsigned char* data, int fin) {
  if (in_range->end <= fl->offset) return fin_only(fl, fin);  // consumed already
  UINT_RANGE_HALF trimmed = *in_range;
  const UINT_RANGE_HALF* range = &trimmed;
  // A locked head is out as a record, pointing into its packet: it stays first and whole, and a
  // frame reaching back to it keeps only its bytes past the record's end. The head begins at or
  // below the offset, so nothing unread is lost.
  if (fl->head_locked && fl->head != nullptr && trimmed.start <= fl->head->range.start) {
    if (trimmed.end <= fl->head->range.end) return fin_only(fl, fin);
    if (data != nullptr) data += fl->head->range.end - trimmed.start;
    trimmed.start = fl->head->range.end;
  }
  if (fl->head == nullptr) {
    STREAM_FRAME* f = new_frame(range, pkt, data);
    if (f == nullptr) return 0;
    link_after(fl, nullptr, f);
    return fin_only(fl, fin);
  }
  if (fl->tail->range.start < range->start) {
    if (fl->tail->range.end >= range->end) return fin_only(fl, fin);
    STREAM_FRAME* f = new_frame(range, pkt, data);
    if (f == nullptr) return 0;
    link_after(fl, fl->tail, f);
    return fin_only(fl, fin);
  }
  STREAM_FRAME* next = fl->head;
  while (next != nullptr && next->range.start < range->start) next = next->next;
  if (next == nullptr) return 0;  // the ordering is broken: the tail should have stopped the walk
  STREAM_FRAME* p = next->prev;
  if (p != nullptr && p->range.end >= range->end) return fin_only(fl, fin);
  STREAM_FRAME* f = new_frame(range, pkt, data);
  if (f == nullptr) return 0;
  while (next != nullptr && next->range.end <= range->end) {
    STREAM_FRAME* covered = next;
    next = next->next;
    unlink_free(fl, covered);
  }
  if (next != nullptr && p != nullptr && next->range.start <= p->range.end) {
    // p and the frame after it cover the new range already.
    free_frame(fl, f);
  } else {
    link_after(fl, p, f);
  }
  return fin_only(fl, fin);
}

int tsrl_sframe_list_peek(const SFRAME_LIST* fl, void** iter, UINT_RANGE_HALF* range,
                          const unsigned char** data, int* fin) {
  const auto* at = static_cast<const STREAM_FRAME*>(*iter);
  const uint64_t pos = at == nullptr ? fl->offset : at->range.end;
  const STREAM_FRAME* f = at == nullptr ? fl->head : at->next;
  if (f == nullptr || f->range.start > pos || pos >= f->range.end) {
    *range = {pos, pos};
    *data = nullptr;
    *fin = f == nullptr ? fl->fin : 0;
    *iter = nullptr;
    return 0;
  }
  *range = {pos, f->range.end};
  *data = f->data != nullptr ? f->data + (pos - f->range.start) : nullptr;
  *fin = f->next == nullptr ? fl->fin : 0;
  *iter = const_cast<STREAM_FRAME*>(f);
  return 1;
}

int tsrl_sframe_list_lock_head(SFRAME_LIST* fl, UINT_RANGE_HALF* range, const unsigned char** data,
                               int* fin) {
  if (fl->head_locked) return 0;
  void* iter = nullptr;
  const int ok = tsrl_sframe_list_peek(fl, &iter, range, data, fin);
  if (ok) fl->head_locked = 1;
  return ok;
}

int tsrl_sframe_list_is_head_locked(const SFRAME_LIST* fl) { return fl->head_locked; }

int tsrl_sframe_list_drop_frames(SFRAME_LIST* fl, uint64_t limit) {
  if (limit < fl->offset) return 0;
  if (fl->head == nullptr ? limit != fl->offset : limit > fl->tail->range.end) return 0;
  fl->offset = limit;
  while (fl->head != nullptr && fl->head->range.end <= limit) unlink_free(fl, fl->head);
  fl->head_locked = 0;
  return 1;
}

int tsrl_sframe_list_move_data(SFRAME_LIST* fl, sframe_list_write_at_cb write_at, void* cb_arg) {
  STREAM_FRAME* f = fl->head;
  if (f != nullptr && fl->head_locked) f = f->next;
  uint64_t limit = fl->offset;
  while (f != nullptr) {
    STREAM_FRAME* next = f->next;
    limit = std::max(limit, f->range.start);
    if (f->data != nullptr) {
      if (limit < f->range.end && !write_at(limit, f->data + (limit - f->range.start),
                                            static_cast<size_t>(f->range.end - limit), cb_arg))
        return 0;
      if (f->pkt != nullptr) count_down(&fl->num_pinned, fl->conn_pinned);
      release_bytes(fl, f);
    }
    limit = f->range.end;
    // Moved neighbours that meet become one frame; the locked head keeps its bytes in place.
    STREAM_FRAME* p = f->prev;
    if (p != nullptr && p->data == nullptr && !(p == fl->head && fl->head_locked) &&
        p->range.end >= f->range.start) {
      p->range.end = f->range.end;
      unlink_free(fl, f);
    }
    f = next;
  }
  return 1;
}
