// Polling of SSL objects: which QUIC connections and streams have events of interest now. Only
// immediate polling exists: the answer is the current state (after a tick unless the caller asks
// for none), and nothing waits.
#include "internal/err_raise.h"
#include "internal/time_val.h"
#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/quic/quic_conn_local.h"
#include "ssl/quic/quic_rstream.h"
#include "ssl/quic/quic_sstream.h"
#include "ssl/quic/quic_stream_map.h"
#include "ssl/quic/quic_xso_local.h"
#include "ssl/ssl_local.h"

namespace {

// Data or an end of stream not yet retired must be waiting, in a receive state that can still
// deliver it. The reset states are left to test_read_exception.
bool test_readable(const QUIC_XSO* xso) {
  const QUIC_STREAM* qs = xso->stream;
  if (qs->recv_state != kQuicRstateRecv && qs->recv_state != kQuicRstateSizeKnown &&
      qs->recv_state != kQuicRstateDataRecvd)
    return false;
  size_t avail = 0;
  int fin = 0;
  if (qs->rstream == nullptr || !tsrl_quic_rstream_available(qs->rstream, &avail, &fin))
    return false;
  // An end of stream without bytes stays readable until retired_fin is set, so the reader can
  // learn of it: avail 0 and fin 1 give true while retired_fin is 0, then false.
  return avail > 0 || (fin != 0 && xso->retired_fin == 0);
}

bool test_read_exception(const QUIC_XSO* xso) {
  const QUIC_STREAM* qs = xso->stream;
  return (qs->recv_state == kQuicRstateResetRecvd || qs->recv_state == kQuicRstateResetRead) &&
         xso->retired_fin == 0;
}

bool test_writable(const QUIC_XSO* xso) {
  const QUIC_CONNECTION* qc = xso->conn;
  const QUIC_STREAM* qs = xso->stream;
  if (qc->shutting_down != 0) return false;
  if (qs->send_state != kQuicSstateReady && qs->send_state != kQuicSstateSend &&
      qs->send_state != kQuicSstateDataSent)
    return false;
  uint64_t final_size = 0;
  // A full buffer takes nothing now, and a known final size means nothing more may be appended.
  // Only the call's return value counts; final_size itself is not used.
  if (qs->sstream == nullptr || tsrl_quic_sstream_get_buffer_avail(qs->sstream) == 0 ||
      tsrl_quic_sstream_get_final_size(qs->sstream, &final_size))
    return false;
  return tsrl_quic_channel_is_active(qc->ch) && !tsrl_quic_channel_is_term_any(qc->ch);
}

// Holds from the peer's request to stop sending until this side has requested a reset or the
// connection shuts down.
bool test_write_exception(const QUIC_XSO* xso) {
  const QUIC_STREAM* qs = xso->stream;
  return qs->send_state != kQuicSstateNone && qs->peer_stop_sending != 0 &&
         xso->requested_reset == 0 && xso->conn->shutting_down == 0;
}

bool test_can_open(const QUIC_CONNECTION* qc, int is_uni) {
  return qc->shutting_down == 0 && tsrl_quic_channel_is_active(qc->ch) &&
         !tsrl_quic_channel_is_term_any(qc->ch) &&
         tsrl_quic_channel_get_local_stream_count_avail(qc->ch, is_uni) > 0;
}

// One item's events, or false when the item fails.
bool poll_one(SSL_POLL_ITEM* item, uint64_t flags, uint64_t* revents) {
  *revents = 0;
  switch (item->desc.type) {
    case BIO_POLL_DESCRIPTOR_TYPE_SSL: {
      SSL* s = item->desc.ssl;
      // An item without an SSL is skipped, not failed: it reports no events and the poll goes on.
      if (s == nullptr) return true;
      if (!tsrl_ssl_is_quic_object(s))
        return TSRL_FAIL_DATA(false, ERR_LIB_SSL, SSL_R_POLL_REQUEST_NOT_SUPPORTED,
                              "SSL_poll currently only supports QUIC SSL objects");
      const int do_tick = (flags & SSL_POLL_FLAG_NO_HANDLE_EVENTS) == 0 ? 1 : 0;
      return tsrl_quic_conn_poll_events(s, item->events, do_tick, revents) != 0;
    }
    case BIO_POLL_DESCRIPTOR_TYPE_SOCK_FD:
      return TSRL_FAIL_DATA(false, ERR_LIB_SSL, SSL_R_POLL_REQUEST_NOT_SUPPORTED,
                            "SSL_poll currently does not support polling sockets");
    default:
      return TSRL_FAIL_DATA(false, ERR_LIB_SSL, SSL_R_POLL_REQUEST_NOT_SUPPORTED,
                            "SSL_poll does not support unknown poll descriptor type %d",
                            static_cast<int>(item->desc.type));
  }
}

// The stride is in bytes, so items may sit inside larger caller records: stride 32 and i 3 give
// byte offset 96.
SSL_POLL_ITEM* item_at(SSL_POLL_ITEM* items, size_t stride, size_t i) {
  return reinterpret_cast<SSL_POLL_ITEM*>(reinterpret_cast<unsigned char*>(items) + i * stride);
}

}  // namespace

int tsrl_quic_conn_poll_events(SSL* s, uint64_t events, int do_tick, uint64_t* revents) {
  QUIC_CALL_CTX ctx;
  *revents = 0;
  if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
  // Held until return, so the tick and all tests below see one consistent state. Each item locks
  // anew; a poll of several connections is no common snapshot.
  QuicLock lock(ctx.qc);
  QUIC_CONNECTION* qc = ctx.qc;
  // A connection not yet started is neither ticked nor tested: W is reported if asked for, and no
  // other event.
  if (qc->started == 0) {
    *revents = events & SSL_POLL_EVENT_W;
    return 1;
  }
  // Must come before the tests, which would otherwise miss what the tick brings in.
  if (do_tick) tsrl_quic_tick(qc);
  uint64_t found = 0;
  const QUIC_XSO* xso = ctx.xso;
  if (xso != nullptr && xso->stream != nullptr) {
    if ((events & SSL_POLL_EVENT_R) != 0 && test_readable(xso)) found |= SSL_POLL_EVENT_R;
    if ((events & SSL_POLL_EVENT_ER) != 0 && test_read_exception(xso)) found |= SSL_POLL_EVENT_ER;
    if ((events & SSL_POLL_EVENT_W) != 0 && test_writable(xso)) found |= SSL_POLL_EVENT_W;
    if ((events & SSL_POLL_EVENT_EW) != 0 && test_write_exception(xso)) found |= SSL_POLL_EVENT_EW;
  }
  // A connection object that also has a stream gets both groups of events; a stream object gets
  // only those above.
  if (!ctx.is_stream) {
    QUIC_STREAM_MAP* qsm = tsrl_quic_channel_get_qsm(qc->ch);
    if ((events & SSL_POLL_EVENT_EC) != 0 && tsrl_quic_channel_is_term_any(qc->ch))
      found |= SSL_POLL_EVENT_EC;
    if ((events & SSL_POLL_EVENT_ECD) != 0 && tsrl_quic_channel_is_terminated(qc->ch))
      found |= SSL_POLL_EVENT_ECD;
    // The second argument picks the kind of stream: 0 bidirectional, 1 unidirectional.
    if ((events & SSL_POLL_EVENT_ISB) != 0 && tsrl_quic_stream_map_get_accept_queue_len(qsm, 0) > 0)
      found |= SSL_POLL_EVENT_ISB;
    if ((events & SSL_POLL_EVENT_ISU) != 0 && tsrl_quic_stream_map_get_accept_queue_len(qsm, 1) > 0)
      found |= SSL_POLL_EVENT_ISU;
    if ((events & SSL_POLL_EVENT_OSB) != 0 && test_can_open(qc, 0)) found |= SSL_POLL_EVENT_OSB;
    if ((events & SSL_POLL_EVENT_OSU) != 0 && test_can_open(qc, 1)) found |= SSL_POLL_EVENT_OSU;
  }
  *revents = found & events;
  return 1;
}

extern "C" int SSL_poll(SSL_POLL_ITEM* items, size_t num_items, size_t stride,
                        const struct TimeVal* timeout, uint64_t flags, size_t* result_count) {
  if (items == nullptr && num_items != 0) {
    if (result_count != nullptr) *result_count = 0;
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  }
  // A null timeout means waiting without end, so it is mapped to a non-zero time and refused like
  // any other wait. Only an explicit {0, 0} gets through; {0, 1} does not.
  const tsrl::TimeValLayout wait =
      timeout != nullptr ? tsrl::load_time_val(timeout) : tsrl::TimeValLayout{1, 0};
  if (wait.seconds != 0 || wait.microseconds != 0) {
    ERR_raise_data(ERR_LIB_SSL, SSL_R_POLL_REQUEST_NOT_SUPPORTED,
                   "SSL_poll does not currently support blocking operation");
    for (size_t i = 0; i < num_items; ++i) item_at(items, stride, i)->revents = 0;
    if (result_count != nullptr) *result_count = 0;
    return 0;
  }
  size_t count = 0;
  for (size_t i = 0; i < num_items; ++i) {
    SSL_POLL_ITEM* item = item_at(items, stride, i);
    uint64_t revents = 0;
    // The first failure ends the poll. Earlier items keep their results, the failed one gets F and
    // is counted, later ones are cleared unexamined. With four items, item 0 ready, item 1 idle
    // and item 2 failing, the count is 2, item 3 has revents 0 and the call returns 0.
    if (!poll_one(item, flags, &revents)) {
      item->revents = SSL_POLL_EVENT_F;
      ++count;
      for (size_t j = i + 1; j < num_items; ++j) item_at(items, stride, j)->revents = 0;
      if (result_count != nullptr) *result_count = count;
      return 0;
    }
    item->revents = revents;
    // Counts items, not events: one item with both R and W adds 1.
    if (revents != 0) ++count;
  }
  if (result_count != nullptr) *result_count = count;
  return 1;
}
