// The QUIC stream map: the streams of a connection by id, their lists and their state machines.
#include "ssl/quic/quic_stream_map.h"

#include <cstddef>

#include "internal/mem.h"

namespace {

// --- Circular lists whose nodes sit at a known member of the stream ---

void list_init(QUIC_STREAM_LIST_NODE* head) { head->prev = head->next = head; }

// In a circular list a member's next pointer is never null, so null marks a node outside the list.
// That relies on zeroed streams and on list_remove clearing both pointers.
bool list_linked(const QUIC_STREAM_LIST_NODE* n) { return n->next != nullptr; }

// The node must not be in a list already, or its old neighbours would keep pointing at it. The
// head's prev pointer is replaced last because the lines before it still need the old tail.
void list_insert_tail(QUIC_STREAM_LIST_NODE* head, QUIC_STREAM_LIST_NODE* n) {
  n->prev = head->prev;
  n->next = head;
  head->prev->next = n;
  head->prev = n;
}

void list_remove(QUIC_STREAM_LIST_NODE* n) {
  // Makes removal harmless for a node that is in no list, which the release of a stream relies on.
  if (!list_linked(n)) return;
  n->prev->next = n->next;
  n->next->prev = n->prev;
  n->prev = n->next = nullptr;
}

// The node is a member of a standard-layout record, so its offset leads back to the record.
QUIC_STREAM* stream_of(QUIC_STREAM_LIST_NODE* n, size_t off) {
  // The offset must belong to the list the node came from. A stream carries several nodes, and the
  // wrong offset would give a pointer into the middle of a record.
  return reinterpret_cast<QUIC_STREAM*>(reinterpret_cast<unsigned char*>(n) - off);
}

constexpr size_t kActiveOff = offsetof(QUIC_STREAM, active_node);
constexpr size_t kAcceptOff = offsetof(QUIC_STREAM, accept_node);

// The stream after n in the active list, skipping the head; n itself when it is the only one,
// unless self is false.
QUIC_STREAM* next_active(QUIC_STREAM_MAP* qsm, QUIC_STREAM_LIST_NODE* n, bool self) {
  QUIC_STREAM_LIST_NODE* const head = &qsm->active_list;
  QUIC_STREAM_LIST_NODE* nx = n->next;
  if (nx == nullptr) return nullptr;  // n has left the list
  // The head is no stream and is stepped over, which makes the list a ring of streams: in a list
  // of A and B, the stream after B is A.
  if (nx == head) nx = nx->next;
  // When A is alone, the step over the head lands on A again. A round-robin advance wants A back,
  // whereas a removal needs null because A is about to leave.
  if (nx == head || (nx == n && !self)) return nullptr;
  return stream_of(nx, kActiveOff);
}

// Keeps just the low 32 bits; ids that share them are separated by the comparison, which uses all
// 64.
unsigned long quic_stream_hash(const void* a) {
  return static_cast<uint32_t>(static_cast<const QUIC_STREAM*>(a)->id);
}

int quic_stream_cmp(const void* a, const void* b) {
  const uint64_t x = static_cast<const QUIC_STREAM*>(a)->id;
  const uint64_t y = static_cast<const QUIC_STREAM*>(b)->id;
  return x < y ? -1 : x > y ? 1 : 0;
}

bool send_part_totally_acked(const QUIC_STREAM* s) {
  // A missing send buffer gives false, so a stream whose buffer was already freed does not appear
  // to complete a second time.
  return s->sstream != nullptr && tsrl_quic_sstream_is_totally_acked(s->sstream) != 0;
}

void free_sstream(QUIC_STREAM* s) {
  tsrl_quic_sstream_free(s->sstream);
  s->sstream = nullptr;
}

void free_rstream(QUIC_STREAM* s) {
  tsrl_quic_rstream_free(s->rstream);
  s->rstream = nullptr;
}

void leave_shutdown_flush(QUIC_STREAM_MAP* qsm, QUIC_STREAM* s) {
  // The flag makes this safe to call repeatedly: the count drops once per stream, however many of
  // acknowledgement, reset and release come to pass.
  if (!s->shutdown_flush) return;
  s->shutdown_flush = 0;
  --qsm->num_shutdown_flush;
}

bool allowed_by_stream_limit(QUIC_STREAM_MAP* qsm, const QUIC_STREAM* s) {
  if (!tsrl_quic_stream_is_local_init(s)) return true;
  // The low two bits of a stream id encode its type, so the rest is its ordinal within that type:
  // id 9 gives 2, the third such stream, which needs a limit of at least 3. Streams the peer
  // opened are not measured against this limit.
  return quic_stream_map_ordinal_allowed(qsm, s->id >> 2, tsrl_quic_stream_is_uni(s)) != 0;
}

// Whether the send buffer's next frame can go out: a bare FIN, or data starting below the limit.
bool send_part_has_sendable(QUIC_STREAM* s) {
  if (s->sstream == nullptr) return false;
  TSRL_QUIC_FRAME_STREAM hdr;
  TSRL_QTX_IOVEC iov[2];
  size_t num_iov = 2;
  if (!tsrl_quic_sstream_get_stream_frame(s->sstream, 0, &hdr, iov, &num_iov)) return false;
  if (hdr.is_fin && hdr.len == 0) return true;
  // Bytes below the high mark of what was already sent have been paid for, so a retransmission
  // passes even with no credit left. With the mark at 1000 and credit 0, a lost range at 400 can
  // go but new data at 1000 must wait.
  const uint64_t limit = tsrl_quic_txfc_get_swm(&s->txfc) + tsrl_quic_txfc_get_credit(&s->txfc, 0);
  return hdr.offset < limit;
}

bool should_be_active(QUIC_STREAM_MAP* qsm, QUIC_STREAM* s) {
  // Comes before every other reason: a stream the peer does not yet allow may send no frame at
  // all, not even a reset, and one queued for collection has nothing more to say.
  if (!allowed_by_stream_limit(qsm, s) || s->ready_for_gc) return false;
  // A larger receive window is of use only while the final size is unknown, so later receive
  // states do not keep the stream active for it.
  if (s->recv_state == kQuicRstateRecv &&
      (s->want_max_stream_data || tsrl_quic_rxfc_has_cwm_changed(&s->rxfc, 0)))
    return true;
  if (s->want_stop_sending || s->want_reset_stream) return true;
  // Stream data is the last reason considered. A peer that asked us to stop sending blocks it, but
  // the reset and stop-sending requests above are still served.
  return !s->peer_stop_sending &&
         (s->send_state == kQuicSstateReady || s->send_state == kQuicSstateSend ||
          s->send_state == kQuicSstateDataSent) &&
         send_part_has_sendable(s);
}

void set_active(QUIC_STREAM_MAP* qsm, QUIC_STREAM* s, bool active) {
  // The flag mirrors membership of the active list, so an unchanged state returns before the
  // stream could be linked twice.
  if (active == (s->active != 0)) return;
  if (active) {
    list_insert_tail(&qsm->active_list, &s->active_node);
    if (qsm->rr_cur == nullptr) qsm->rr_cur = s;
    s->active = 1;
    return;
  }
  // The round-robin cursor moves on before the node is unlinked, since afterwards its next pointer
  // is null. If this was the only active stream the cursor becomes null and the next activation
  // sets it again.
  if (qsm->rr_cur == s) qsm->rr_cur = next_active(qsm, &s->active_node, false);
  list_remove(&s->active_node);
  s->active = 0;
}

void release_cb(void* a, void* arg) {
  tsrl_quic_stream_map_release(static_cast<QUIC_STREAM_MAP*>(arg), static_cast<QUIC_STREAM*>(a));
}

// Carries a typed visitor through the table's walk, which passes its callback one untyped
// argument.
struct VisitCtx {
  void (*fn)(QUIC_STREAM*, void*);
  void* arg;
};

void visit_cb(void* a, void* arg) {
  const auto* ctx = static_cast<const VisitCtx*>(arg);
  ctx->fn(static_cast<QUIC_STREAM*>(a), ctx->arg);
}

// A stream counted by an earlier flush is counted afresh, so that the count matches the flags.
void begin_flush_cb(QUIC_STREAM* s, void* arg) {
  auto* qsm = static_cast<QUIC_STREAM_MAP*>(arg);
  // A stream in the send state counts even without a FIN: the flush waits for the bytes written so
  // far. One whose bytes are all acknowledged is left out at once.
  const bool pending = (s->send_state == kQuicSstateSend || s->send_state == kQuicSstateDataSent) &&
                       s->sstream != nullptr && !tsrl_quic_sstream_is_totally_acked(s->sstream);
  // Written in both cases, so a flag left over from an earlier flush is cleared;
  // begin_shutdown_flush has reset the count beforehand.
  s->shutdown_flush = pending ? 1 : 0;
  if (pending) ++qsm->num_shutdown_flush;
}

}  // namespace

int tsrl_quic_stream_map_init(QUIC_STREAM_MAP* qsm, tsrl_quic_stream_limit_fn get_stream_limit_cb,
                              void* get_stream_limit_cb_arg, QUIC_RXFC* max_streams_bidi_rxfc,
                              QUIC_RXFC* max_streams_uni_rxfc, int is_server) {
  *qsm = QUIC_STREAM_MAP{};
  qsm->map = TESSREL_LH_new(quic_stream_hash, quic_stream_cmp);
  if (qsm->map == nullptr) return 0;
  // An empty list is a head that points to itself. The heads are embedded in the map, so the map
  // must stay at the same address from here on.
  list_init(&qsm->active_list);
  list_init(&qsm->accept_list);
  list_init(&qsm->ready_for_gc_list);
  // With a step of 1, each iterator created with advance_rr moves the cursor by one stream.
  qsm->rr_stepping = 1;
  qsm->get_stream_limit_cb = get_stream_limit_cb;
  qsm->get_stream_limit_cb_arg = get_stream_limit_cb_arg;
  qsm->max_streams_bidi_rxfc = max_streams_bidi_rxfc;
  qsm->max_streams_uni_rxfc = max_streams_uni_rxfc;
  qsm->is_server = is_server != 0;
  return 1;
}

void tsrl_quic_stream_map_cleanup(QUIC_STREAM_MAP* qsm) {
  // A null table means that the setup failed or the cleanup has already run, so a second call does
  // nothing.
  if (qsm->map == nullptr) return;
  // Releasing deletes from the table, so the table must not shrink under the walk.
  TESSREL_LH_set_down_load(qsm->map, 0);
  TESSREL_LH_doall_arg(qsm->map, release_cb, qsm);
  TESSREL_LH_free(qsm->map);
  qsm->map = nullptr;
}

QUIC_STREAM* tsrl_quic_stream_map_alloc(QUIC_STREAM_MAP* qsm, uint64_t stream_id, int type) {
  // Ids are unique in the map; a duplicate yields null and leaves the existing stream untouched.
  if (tsrl_quic_stream_map_get_by_id(qsm, stream_id) != nullptr) return nullptr;
  auto* s = static_cast<QUIC_STREAM*>(TSRL_zalloc(sizeof(QUIC_STREAM)));
  if (s == nullptr) return nullptr;
  s->id = stream_id;
  s->type = static_cast<unsigned int>(type) & 3U;
  s->as_server = qsm->is_server != 0;
  const bool local = tsrl_quic_stream_is_local_init(s);
  const bool uni = tsrl_quic_stream_is_uni(s);
  // Parts that do not exist get the None state. A local unidirectional stream starts with a ready
  // sending part and no receiving one, a remote unidirectional stream is the reverse, and a
  // bidirectional stream has both.
  s->send_state = local || !uni ? kQuicSstateReady : kQuicSstateNone;
  s->recv_state = local && uni ? kQuicRstateNone : kQuicRstateRecv;
  // Stands for a final size not known yet; the all-data-sent notice or a reset fills it in.
  s->send_final_size = UINT64_MAX;
  (void)TESSREL_LH_insert(qsm->map, s);
  if (TESSREL_LH_error(qsm->map) != 0) {
    TSRL_free(s);
    return nullptr;
  }
  return s;
}

// Takes the stream out of everything that can point to it (the active list and its cursor, the
// accept queue, the collection list, the flush count and the table) and only then frees it.
// Iterators and callers must not keep the pointer.
void tsrl_quic_stream_map_release(QUIC_STREAM_MAP* qsm, QUIC_STREAM* stream) {
  if (stream == nullptr) return;
  set_active(qsm, stream, false);
  // Tested separately from the removal because the matching counter must drop only if the stream
  // was really queued.
  if (list_linked(&stream->accept_node)) {
    list_remove(&stream->accept_node);
    if (tsrl_quic_stream_is_uni(stream))
      --qsm->num_accept_uni;
    else
      --qsm->num_accept_bidi;
  }
  list_remove(&stream->ready_for_gc_node);
  leave_shutdown_flush(qsm, stream);
  free_sstream(stream);
  free_rstream(stream);
  (void)TESSREL_LH_delete(qsm->map, stream);
  TSRL_free(stream);
}

QUIC_STREAM* tsrl_quic_stream_map_get_by_id(QUIC_STREAM_MAP* qsm, uint64_t stream_id) {
  // A temporary stream serves as the lookup key; the hash and the comparison read nothing but its
  // id.
  QUIC_STREAM key{};
  key.id = stream_id;
  return static_cast<QUIC_STREAM*>(TESSREL_LH_retrieve(qsm->map, &key));
}

// A visitor that releases streams would delete from the table during the walk and needs the
// precaution that cleanup takes against shrinking.
void tsrl_quic_stream_map_visit(QUIC_STREAM_MAP* qsm, void (*visit_cb_fn)(QUIC_STREAM*, void*),
                                void* visit_cb_arg) {
  VisitCtx ctx{visit_cb_fn, visit_cb_arg};
  TESSREL_LH_doall_arg(qsm->map, visit_cb, &ctx);
}

int quic_stream_map_ordinal_allowed(QUIC_STREAM_MAP* qsm, uint64_t ordinal, int is_uni) {
  if (qsm->get_stream_limit_cb == nullptr) return 1;
  // The limit is a count and ordinals start at 0, so a limit of 3 admits 0, 1 and 2. Without a
  // callback every ordinal is allowed.
  return ordinal < qsm->get_stream_limit_cb(is_uni, qsm->get_stream_limit_cb_arg) ? 1 : 0;
}

// Re-derives what follows from the stream's current state: completion of sending, the flush count,
// readiness for collection and membership of the active list. Code that changes a stream's state
// or its want flags must call this afterwards, or the stream may stay out of the active list with
// frames to send.
void tsrl_quic_stream_map_update_state(QUIC_STREAM_MAP* qsm, QUIC_STREAM* s) {
  if (s->send_state == kQuicSstateDataSent && send_part_totally_acked(s)) {
    (void)tsrl_quic_stream_map_notify_totally_acked(qsm, s);
  } else if (s->shutdown_flush && s->send_state == kQuicSstateSend && send_part_totally_acked(s)) {
    // A stream without a FIN cannot advance to a final state, but its bytes have all arrived, so
    // it stops holding up the flush.
    leave_shutdown_flush(qsm, s);
  }

  if (!s->ready_for_gc) {
    const bool recv_done = s->recv_state == kQuicRstateNone || s->acked_stop_sending;
    const bool send_done = s->send_state == kQuicSstateNone ||
                           s->send_state == kQuicSstateDataRecvd ||
                           s->send_state == kQuicSstateResetRecvd;
    // The application must have let go of the stream and both halves must be finished. The flag is
    // tested first so that a stream is queued once.
    if (s->deleted && recv_done && send_done) {
      s->ready_for_gc = 1;
      list_insert_tail(&qsm->ready_for_gc_list, &s->ready_for_gc_node);
    }
  }

  // Last on purpose: the collection flag set above makes should_be_active say no, so a finished
  // stream leaves the active list within the same call.
  set_active(qsm, s, should_be_active(qsm, s));
}

// --- Sending part ---

int tsrl_quic_stream_map_ensure_send_part_id(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs) {
  (void)qsm;
  if (qs->send_state == kQuicSstateNone) return 0;
  // The first use of the sending part moves it from ready to send; repeating the call in a later
  // state changes nothing and succeeds.
  if (qs->send_state == kQuicSstateReady) qs->send_state = kQuicSstateSend;
  return 1;
}

int tsrl_quic_stream_map_notify_all_data_sent(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs) {
  (void)qsm;
  uint64_t final_size = 0;
  // Refused until the end of the stream has been declared, since the final size recorded below
  // comes from the send buffer.
  if (qs->send_state != kQuicSstateSend || qs->sstream == nullptr ||
      !tsrl_quic_sstream_get_final_size(qs->sstream, &final_size))
    return 0;
  qs->send_state = kQuicSstateDataSent;
  qs->send_final_size = final_size;
  return 1;
}

int tsrl_quic_stream_map_notify_totally_acked(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs) {
  if (qs->send_state != kQuicSstateDataSent) return 0;
  qs->send_state = kQuicSstateDataRecvd;
  // Everything has arrived, so no retransmission can need the buffer any more. Users of the send
  // buffer must expect null from here on.
  free_sstream(qs);
  leave_shutdown_flush(qsm, qs);
  return 1;
}

int tsrl_quic_stream_map_reset_stream_send_part(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs,
                                                uint64_t aec) {
  switch (qs->send_state) {
    case kQuicSstateReady:
    case kQuicSstateSend:
      // What we have counted against the credit is what the peer may have seen.
      if (!tsrl_quic_stream_map_ensure_send_part_id(qsm, qs)) return 0;
      // The state moves out of ready first, and the final size is fixed at the mark of bytes
      // already sent. If 500 bytes went out and 300 more wait in the buffer, the reset reports
      // 500.
      qs->send_final_size = tsrl_quic_txfc_get_swm(&qs->txfc);
      break;
    case kQuicSstateDataSent:
      // The final size was recorded when all data had been sent, and a reset must not change it.
      break;
    case kQuicSstateResetSent:
    case kQuicSstateResetRecvd:
      // A repeated reset succeeds without effect; the first error code stays.
      return 1;
    default:
      return 0;
  }
  qs->send_state = kQuicSstateResetSent;
  qs->reset_stream_aec = aec;
  qs->want_reset_stream = 1;
  // Data of a reset stream is not retransmitted, so the buffer goes, and the flush no longer waits
  // for it. Both happen before the state update, which then finds only the reset frame to send.
  free_sstream(qs);
  leave_shutdown_flush(qsm, qs);
  tsrl_quic_stream_map_update_state(qsm, qs);
  return 1;
}

int tsrl_quic_stream_map_notify_reset_stream_acked(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs) {
  (void)qsm;
  // A duplicate acknowledgement succeeds. The active list and readiness for collection are not
  // touched here; they follow at the next tsrl_quic_stream_map_update_state.
  if (qs->send_state == kQuicSstateResetRecvd) return 1;
  if (qs->send_state != kQuicSstateResetSent) return 0;
  qs->send_state = kQuicSstateResetRecvd;
  return 1;
}

// --- Receiving part ---

int tsrl_quic_stream_map_notify_size_known_recv_part(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs,
                                                     uint64_t final_size) {
  (void)qsm;
  (void)final_size;  // the receive controller keeps it
  // A final size can arrive repeatedly; only the first report makes the transition, and later ones
  // return 0.
  if (qs->recv_state != kQuicRstateRecv) return 0;
  qs->recv_state = kQuicRstateSizeKnown;
  return 1;
}

int tsrl_quic_stream_map_notify_totally_received(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs) {
  (void)qsm;
  if (qs->recv_state != kQuicRstateSizeKnown) return 0;
  qs->recv_state = kQuicRstateDataRecvd;
  // With all data here, asking the peer to stop sending has no purpose, so a pending request is
  // dropped.
  qs->want_stop_sending = 0;
  return 1;
}

int tsrl_quic_stream_map_notify_totally_read(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs) {
  (void)qsm;
  if (qs->recv_state != kQuicRstateDataRecvd) return 0;
  qs->recv_state = kQuicRstateDataRead;
  // The application has read everything, so the receive buffer is empty of use and is freed with
  // the transition.
  free_rstream(qs);
  return 1;
}

int tsrl_quic_stream_map_notify_reset_recv_part(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs,
                                                uint64_t app_error_code, uint64_t final_size) {
  switch (qs->recv_state) {
    case kQuicRstateRecv:
      break;
    case kQuicRstateSizeKnown:
    case kQuicRstateDataRecvd: {
      uint64_t known = 0;
      // A final size cannot change once known. If the stream ended at 800 and the reset claims
      // 900, the call returns 0 before anything is modified.
      if (tsrl_quic_rxfc_get_final_size(&qs->rxfc, &known) && known != final_size) return 0;
      break;
    }
    case kQuicRstateDataRead:
    case kQuicRstateResetRecvd:
    case kQuicRstateResetRead:
      // The data was read to the end or an earlier reset was taken, so a late or repeated reset is
      // accepted and ignored.
      return 1;
    default:
      return 0;
  }
  qs->recv_state = kQuicRstateResetRecvd;
  qs->peer_reset_stream_aec = app_error_code;
  qs->want_stop_sending = 0;
  // Data that was received but not read is discarded; the application learns of the reset instead.
  free_rstream(qs);
  tsrl_quic_stream_map_update_state(qsm, qs);
  return 1;
}

int tsrl_quic_stream_map_notify_app_read_reset_recv_part(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs) {
  (void)qsm;
  if (qs->recv_state != kQuicRstateResetRecvd) return 0;
  qs->recv_state = kQuicRstateResetRead;
  return 1;
}

int tsrl_quic_stream_map_stop_sending_recv_part(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs,
                                                uint64_t aec) {
  // A second request returns 0 and keeps the first error code. A request also fails when all data
  // has arrived or a reset came, as there is nothing left to stop.
  if (qs->stop_sending ||
      (qs->recv_state != kQuicRstateRecv && qs->recv_state != kQuicRstateSizeKnown))
    return 0;
  qs->stop_sending_aec = aec;
  // Set before the call below, which refuses to schedule a frame for a stream without this flag.
  qs->stop_sending = 1;
  return tsrl_quic_stream_map_schedule_stop_sending(qsm, qs);
}

int tsrl_quic_stream_map_schedule_stop_sending(QUIC_STREAM_MAP* qsm, QUIC_STREAM* qs) {
  if (!qs->stop_sending) return 0;
  // Nothing to do when the frame is already queued or has become pointless; both count as success,
  // so this may be called again to requeue the frame.
  if (qs->want_stop_sending ||
      (qs->recv_state != kQuicRstateRecv && qs->recv_state != kQuicRstateSizeKnown))
    return 1;
  qs->want_stop_sending = 1;
  tsrl_quic_stream_map_update_state(qsm, qs);
  return 1;
}

// --- Active iteration ---

void tsrl_quic_stream_iter_init(QUIC_STREAM_ITER* it, QUIC_STREAM_MAP* qsm, int advance_rr) {
  it->qsm = qsm;
  // Taken before the cursor moves, so this walk starts at the old position and the following one
  // starts a stream further on. With A, B, C and the cursor at A, this walk runs A, B, C and the
  // next B, C, A.
  it->stream = it->first_stream = qsm->rr_cur;
  if (advance_rr && qsm->rr_cur != nullptr && ++qsm->rr_counter >= qsm->rr_stepping) {
    qsm->rr_counter = 0;
    qsm->rr_cur = next_active(qsm, &qsm->rr_cur->active_node, true);
  }
}

void tsrl_quic_stream_iter_next(QUIC_STREAM_ITER* it) {
  if (it->stream == nullptr) return;
  QUIC_STREAM* const next = next_active(it->qsm, &it->stream->active_node, true);
  // The ring has no natural end, so the walk stops on returning to its first stream. It also stops
  // when the current stream has left the active list, since no successor can be found from it.
  it->stream = next == it->first_stream ? nullptr : next;
}

// --- Accept queue ---

void tsrl_quic_stream_map_push_accept_queue(QUIC_STREAM_MAP* qsm, QUIC_STREAM* s) {
  // The stream must not be in the queue yet. Appending at the tail keeps arrival order, and the
  // counters for the two directions must follow each change to the list.
  list_insert_tail(&qsm->accept_list, &s->accept_node);
  if (tsrl_quic_stream_is_uni(s))
    ++qsm->num_accept_uni;
  else
    ++qsm->num_accept_bidi;
}

QUIC_STREAM* tsrl_quic_stream_map_peek_accept_queue(QUIC_STREAM_MAP* qsm) {
  QUIC_STREAM_LIST_NODE* const n = qsm->accept_list.next;
  // An empty list's head points to itself. The stream stays queued; taking it out is a separate
  // call.
  if (n == &qsm->accept_list) return nullptr;
  return stream_of(n, kAcceptOff);
}

void tsrl_quic_stream_map_remove_from_accept_queue(QUIC_STREAM_MAP* qsm, QUIC_STREAM* s,
                                                   TSRL_TIME rtt) {
  // A stream outside the queue changes neither the counters nor the stream limit, so a repeated
  // call is harmless.
  if (!list_linked(&s->accept_node)) return;
  list_remove(&s->accept_node);
  QUIC_RXFC* fc = nullptr;
  if (tsrl_quic_stream_is_uni(s)) {
    --qsm->num_accept_uni;
    fc = qsm->max_streams_uni_rxfc;
  } else {
    --qsm->num_accept_bidi;
    fc = qsm->max_streams_bidi_rxfc;
  }
  // Retiring one unit tells the flow controller for the stream count that a stream was taken, from
  // which it can raise the number the peer may open. The controller is optional.
  if (fc != nullptr) (void)tsrl_quic_rxfc_on_retire(fc, 1, rtt);
}

size_t tsrl_quic_stream_map_get_accept_queue_len(QUIC_STREAM_MAP* qsm, int is_uni) {
  return is_uni ? qsm->num_accept_uni : qsm->num_accept_bidi;
}

size_t tsrl_quic_stream_map_get_total_accept_queue_len(QUIC_STREAM_MAP* qsm) {
  return qsm->num_accept_bidi + qsm->num_accept_uni;
}

// --- Shutdown flush ---

void tsrl_quic_stream_map_begin_shutdown_flush(QUIC_STREAM_MAP* qsm) {
  // Reset before the walk, which counts up again from zero, so starting a flush twice does not
  // count a stream twice.
  qsm->num_shutdown_flush = 0;
  tsrl_quic_stream_map_visit(qsm, begin_flush_cb, qsm);
}

int tsrl_quic_stream_map_is_shutdown_flush_finished(QUIC_STREAM_MAP* qsm) {
  // Also true before a flush has begun, so the answer has meaning only after
  // tsrl_quic_stream_map_begin_shutdown_flush.
  return qsm->num_shutdown_flush == 0 ? 1 : 0;
}

void tsrl_quic_stream_map_gc(QUIC_STREAM_MAP* qsm) { (void)qsm; }
