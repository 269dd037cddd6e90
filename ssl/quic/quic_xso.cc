// QUIC stream objects: the SSL objects of type 2 over the streams of a connection, the default
// stream a plain connection object reads and writes through, and stream I/O: reading and peeking,
// blocking, partial and all-or-nothing writes, the FIN, resets, the pending queries and what
// freeing a stream object leaves for the peer.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/threads.h"
#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/quic/quic_conn_local.h"
#include "ssl/quic/quic_engine.h"
#include "ssl/quic/quic_reactor.h"
#include "ssl/quic/quic_rstream.h"
#include "ssl/quic/quic_sstream.h"
#include "ssl/quic/quic_statm.h"
#include "ssl/quic/quic_stream_map.h"
#include "ssl/quic/quic_xso_local.h"
#include "tessrel/crypto.h"

namespace {

// A send buffer grows on demand up to this size.
constexpr size_t kMaxSendBufSize = 6 * 1024 * 1024;

// Undoes a stream object whose header is filled but which holds nothing yet.
void free_bare_xso(QUIC_XSO* xso) {
  // Releases what tsrl_ssl_init put into the header: the ex data, the context reference and the
  // lock, then the memory. The ordinary path through tsrl_quic_xso_free cannot serve here, because
  // it follows xso->conn, which is still null at this point, and lowers a count that was not yet
  // raised.
  SSL* s = &xso->ssl;
  CRYPTO_free_ex_data(CRYPTO_EX_INDEX_SSL, s, &s->ex_data);
  SSL_CTX_free(s->ctx);
  CRYPTO_THREAD_lock_free(s->lock);
  TSRL_free(xso);
}

// Which reason keeps the stream from being written, or 0 when it can be; a stream still READY
// moves to SEND.
int write_refusal(QUIC_XSO* xso) {
  // Called before the first append of a write and again whenever a tick may have run in between,
  // since a tick can change the send state or free the send buffer.
  QUIC_STREAM* qs = xso->stream;
  if (qs == nullptr) return ERR_R_INTERNAL_ERROR;
  switch (qs->send_state) {
    case kQuicSstateNone:
      return SSL_R_STREAM_RECV_ONLY;
    case kQuicSstateReady:
      // A locally made stream can still lack its send part id here. Obtaining it before the append
      // is what lets the bytes be sent, so a failure counts as an internal error, not as a refusal
      // by the stream's state.
      if (!tsrl_quic_stream_map_ensure_send_part_id(tsrl_quic_conn_qsm(xso->conn), qs))
        return ERR_R_INTERNAL_ERROR;
      return 0;
    case kQuicSstateSend:
    case kQuicSstateDataSent: {
      // A final size exists once the FIN has been asked for, even while the state is still SEND.
      // Bytes appended after that would lie beyond the announced end, so the write is refused as
      // finished.
      uint64_t final_size = 0;
      if (qs->sstream != nullptr && tsrl_quic_sstream_get_final_size(qs->sstream, &final_size))
        return SSL_R_STREAM_FINISHED;
      return 0;
    }
    case kQuicSstateDataRecvd:
      return SSL_R_STREAM_FINISHED;
    default:  // RESET_SENT, RESET_RECVD
      return SSL_R_STREAM_RESET;
  }
}

bool validate_for_write(QUIC_CALL_CTX* ctx) {
  const int reason = write_refusal(ctx->xso);
  if (reason == 0) return true;
  return QUIC_RAISE_NON_NORMAL_ERROR(ctx, reason, nullptr) != 0;
}

// Appends what the stream's credit and the send buffer (grown up to its limit) take.
bool xso_append_to_send_buffer(QUIC_XSO* xso, const unsigned char* buf, size_t len,
                               size_t* appended) {
  // Requires a stream that write_refusal has just passed, because the send buffer is used without
  // a null check. Success with *appended below len, or even 0, is normal and means that credit or
  // buffer space ran out; false means that growing the buffer or appending failed.
  QUIC_STREAM* qs = xso->stream;
  QUIC_SSTREAM* sst = qs->sstream;
  *appended = 0;
  // Credit is an absolute stream offset, so what may still be queued is the limit less the bytes
  // appended so far. With a limit of 1000 and 700 bytes already appended, 300 are permitted, and a
  // 500-byte request is cut to 300. When the limit is not above the current size the answer is 0,
  // which also keeps the unsigned subtraction from wrapping.
  const uint64_t cwm = tsrl_quic_txfc_get_cwm(&qs->txfc);
  const uint64_t cur = tsrl_quic_sstream_get_cur_size(sst);
  const uint64_t permitted = cwm > cur ? cwm - cur : 0;
  if (len > permitted) len = static_cast<size_t>(permitted);
  const size_t avail = tsrl_quic_sstream_get_buffer_avail(sst);
  const size_t size = tsrl_quic_sstream_get_buffer_size(sst);
  // The buffer grows by just the shortfall. With a size of 4096, 100 bytes available and 300 to
  // append, the new size is 4096 + 200 = 4296. The sum is made in 64 bits and capped at
  // kMaxSendBufSize; once at that size the buffer is left alone and the append takes what fits.
  if (avail < len && size != kMaxSendBufSize) {
    const uint64_t want = static_cast<uint64_t>(size) + (len - avail);
    const size_t new_size = want < kMaxSendBufSize ? static_cast<size_t>(want) : kMaxSendBufSize;
    if (!tsrl_quic_sstream_set_buffer_size(sst, new_size)) return false;
  }
  return tsrl_quic_sstream_append(sst, buf, len, appended) != 0;
}

// How the network is driven after an append: not at all, as automatic ticking allows (the
// non-blocking writes), or unconditionally (the blocking writes, which are about to wait for the
// peer).
enum class PostTick { kNone, kAuto, kAlways };

// Follows up an append; all says whether the caller's whole buffer is now queued. The order
// matters: the stream map hears of the new data and the FIN is set before the tick, so the same
// tick can send both.
void xso_post_write(QUIC_CALL_CTX* ctx, size_t appended, bool all, uint64_t flags, PostTick tick) {
  QUIC_XSO* xso = ctx->xso;
  if (appended > 0) tsrl_quic_stream_map_update_state(tsrl_quic_conn_qsm(xso->conn), xso->stream);
  // The FIN fixes the final size at what has been appended so far, so it has to wait for the last
  // byte. Setting it after 600 of 1000 bytes would make write_refusal turn away the other 400 as
  // finished.
  if (all && (flags & SSL_WRITE_FLAG_CONCLUDE) != 0) tsrl_quic_sstream_fin(xso->stream->sstream);
  if (tick == PostTick::kAlways) tsrl_quic_tick(ctx->qc);
  if (tick == PostTick::kAuto) tsrl_quic_auto_tick(ctx);
}

// The non-blocking append: what the credit takes, then the tick; when that tick brought more
// credit (the peer's widening waited in the socket), the rest it allows goes out too, else the
// caller would wait for a readiness that already passed. The tick may also have ended the
// connection or reset the sending part (the peer's STOP_SENDING frees its buffer), so both are
// looked at again before the second append. 0, or the reason the write fails.
int xso_append_and_tick(QUIC_CALL_CTX* ctx, const unsigned char* buf, size_t len, uint64_t flags,
                        size_t* appended) {
  if (!xso_append_to_send_buffer(ctx->xso, buf, len, appended)) return ERR_R_INTERNAL_ERROR;
  xso_post_write(ctx, *appended, *appended == len, flags, PostTick::kAuto);
  // Without an automatic tick nothing can have brought more credit, so a second append would gain
  // nothing and the short count stands.
  if (*appended == len || !tsrl_quic_can_auto_tick(ctx)) return 0;
  if (tsrl_quic_mutation_forbidden(ctx->qc)) return SSL_R_PROTOCOL_IS_SHUTDOWN;
  if (const int reason = write_refusal(ctx->xso); reason != 0) return reason;
  size_t more = 0;
  if (!xso_append_to_send_buffer(ctx->xso, buf + *appended, len - *appended, &more))
    return ERR_R_INTERNAL_ERROR;
  *appended += more;
  if (more > 0) xso_post_write(ctx, more, *appended == len, flags, PostTick::kAuto);
  return 0;
}

// State carried between runs of quic_pred_write_more. buf and len describe what is still to be
// queued and shrink together, while total also includes the bytes taken before the wait began.
struct WriteMoreArgs {
  QUIC_CALL_CTX* ctx;
  const unsigned char* buf;
  size_t len;
  size_t total;
  uint64_t flags;
  int reason;  // why the wait ended early
};

// Run repeatedly by the blocking wait: 1 ends it with everything queued, 0 keeps waiting, and -2
// gives up with the cause left in reason, which quic_write_blocking then raises. Connection and
// stream are checked afresh on each run because either may have ended since the last one.
int quic_pred_write_more(void* arg) {
  auto* a = static_cast<WriteMoreArgs*>(arg);
  if (tsrl_quic_mutation_forbidden(a->ctx->qc)) {
    a->reason = SSL_R_PROTOCOL_IS_SHUTDOWN;
    return -2;
  }
  if (const int reason = write_refusal(a->ctx->xso); reason != 0) {
    a->reason = reason;
    return -2;
  }
  size_t appended = 0;
  if (!xso_append_to_send_buffer(a->ctx->xso, a->buf, a->len, &appended)) {
    a->reason = ERR_R_INTERNAL_ERROR;
    return -2;
  }
  a->buf += appended;
  a->len -= appended;
  a->total += appended;
  // Bytes the new credit let in go out now: the wait that follows would otherwise sleep until
  // the next timer (the keep-alive, once nothing else is due) with them still queued.
  xso_post_write(a->ctx, appended, a->len == 0, a->flags,
                 appended > 0 ? PostTick::kAlways : PostTick::kNone);
  return a->len == 0 ? 1 : 0;
}

// Queues what fits, ticks, and waits for credit to take the rest. Success therefore means that all
// len bytes were accepted into the send buffer, not that the peer has acknowledged them.
int quic_write_blocking(QUIC_CALL_CTX* ctx, const void* buf, size_t len, uint64_t flags,
                        size_t* written) {
  const auto* p = static_cast<const unsigned char*>(buf);
  size_t appended = 0;
  if (!xso_append_to_send_buffer(ctx->xso, p, len, &appended)) {
    *written = 0;
    return QUIC_RAISE_NON_NORMAL_ERROR(ctx, ERR_R_INTERNAL_ERROR, nullptr);
  }
  xso_post_write(ctx, appended, appended == len, flags, PostTick::kAlways);
  if (appended == len) {
    *written = len;
    return 1;
  }
  // The wait starts from the remainder. If 600 of 1000 bytes were taken, it begins with p + 600, a
  // length of 400 and a total of 600, and ends with a total of 1000.
  WriteMoreArgs a{ctx, p + appended, len - appended, appended, flags, 0};
  const int res = tsrl_quic_block_until_pred(ctx->qc, quic_pred_write_more, &a, 0);
  if (res <= 0) {
    // A closed connection is reported ahead of the recorded reason. If the wait itself failed, the
    // predicate left reason at 0 and the error becomes an internal one.
    if (tsrl_quic_mutation_forbidden(ctx->qc))
      return QUIC_RAISE_NON_NORMAL_ERROR(ctx, SSL_R_PROTOCOL_IS_SHUTDOWN, nullptr);
    return QUIC_RAISE_NON_NORMAL_ERROR(ctx, a.reason != 0 ? a.reason : ERR_R_INTERNAL_ERROR,
                                       nullptr);
  }
  *written = a.total;
  return 1;
}

// Partial-write mode: whatever was accepted is reported at once, and the caller offers the
// remainder as a new write, so no state is kept between calls.
int quic_write_nonblocking_epw(QUIC_CALL_CTX* ctx, const void* buf, size_t len, uint64_t flags,
                               size_t* written) {
  size_t appended = 0;
  if (const int reason =
          xso_append_and_tick(ctx, static_cast<const unsigned char*>(buf), len, flags, &appended);
      reason != 0) {
    *written = 0;
    return QUIC_RAISE_NON_NORMAL_ERROR(ctx, reason, nullptr);
  }
  *written = appended;
  if (appended == 0) return tsrl_quic_set_last_error(ctx, SSL_ERROR_WANT_READ);
  return 1;
}

// All-or-nothing mode: a write reports either its full length or nothing. Bytes already queued by
// an unfinished write are remembered in the aon_ fields, and the caller must repeat the same write
// until it completes. For 1000 bytes of which 600 fit, the first call stores position 600 and
// returns 0 with WANT_WRITE; the retry offers the last 400 and then reports 1000.
int quic_write_nonblocking_aon(QUIC_CALL_CTX* ctx, const void* buf, size_t len, uint64_t flags,
                               size_t* written) {
  QUIC_XSO* xso = ctx->xso;
  const auto* p = static_cast<const unsigned char*>(buf);
  const bool in_progress = xso->aon_write_in_progress != 0;
  size_t off = 0;
  if (in_progress) {
    // The retry must have the same length and, unless moving buffers are accepted, the same
    // address. The first aon_buf_pos bytes are already queued, so a different buffer would splice
    // two messages together in the stream.
    const bool moved_ok = (xso->ssl_mode & SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER) != 0;
    if (len != xso->aon_buf_len || (!moved_ok && p != xso->aon_buf_base))
      return QUIC_RAISE_NON_NORMAL_ERROR(ctx, SSL_R_BAD_WRITE_RETRY, nullptr);
    off = xso->aon_buf_pos;
  }
  size_t appended = 0;
  if (const int reason = xso_append_and_tick(ctx, p + off, len - off, flags, &appended);
      reason != 0) {
    *written = 0;
    return QUIC_RAISE_NON_NORMAL_ERROR(ctx, reason, nullptr);
  }
  const bool all = appended == len - off;
  if (all) {
    *written = in_progress ? xso->aon_buf_len : len;
    xso->aon_write_in_progress = 0;
    xso->aon_buf_base = nullptr;
    xso->aon_buf_pos = 0;
    xso->aon_buf_len = 0;
    return 1;
  }
  // A first attempt that queued nothing records no retry state, so the caller is then free to come
  // back with a different buffer or length.
  if (in_progress) {
    xso->aon_buf_pos += appended;
  } else if (appended > 0) {
    xso->aon_write_in_progress = 1;
    xso->aon_buf_base = p;
    xso->aon_buf_pos = appended;
    xso->aon_buf_len = len;
  }
  *written = 0;
  return tsrl_quic_set_last_error(ctx, SSL_ERROR_WANT_WRITE);
}

// Reads or peeks by the receiving part's state: 1 with *bytes_read (0 bytes included), or 0 after
// recording the outcome (zero return at the end, a failure otherwise).
int quic_read_actual(QUIC_CALL_CTX* ctx, QUIC_STREAM* qs, void* buf, size_t len, size_t* bytes_read,
                     bool peek) {
  QUIC_CONNECTION* qc = ctx->qc;
  QUIC_XSO* xso = ctx->xso;
  *bytes_read = 0;
  if (qs == nullptr) return QUIC_RAISE_NON_NORMAL_ERROR(ctx, ERR_R_INTERNAL_ERROR, nullptr);
  // The state is judged before the receive buffer is touched, for reads and peeks alike. Only the
  // first three states can still hold data; the others report the end, the reset or the wrong
  // direction.
  switch (qs->recv_state) {
    case kQuicRstateRecv:
    case kQuicRstateSizeKnown:
    case kQuicRstateDataRecvd:
      break;
    // Reached by the read after the one that delivered the last bytes: that earlier read returns
    // its data as a success, and the end of the stream is reported here.
    case kQuicRstateDataRead:
      xso->retired_fin = 1;
      return tsrl_quic_set_last_error(ctx, SSL_ERROR_ZERO_RETURN);
    case kQuicRstateResetRecvd:
      // Tells the map that the application has learned of the reset. Later reads arrive at the
      // next case and raise the same error without notifying again.
      tsrl_quic_stream_map_notify_app_read_reset_recv_part(tsrl_quic_conn_qsm(qc), qs);
      [[fallthrough]];
    case kQuicRstateResetRead:
      // The reset is now reported: polling stops calling it an exception.
      xso->retired_fin = 1;
      return QUIC_RAISE_NON_NORMAL_ERROR(ctx, SSL_R_STREAM_RESET, nullptr);
    default:  // NONE: a stream we only send on
      return QUIC_RAISE_NON_NORMAL_ERROR(ctx, SSL_R_STREAM_SEND_ONLY, nullptr);
  }
  if (qs->rstream == nullptr)
    return QUIC_RAISE_NON_NORMAL_ERROR(ctx, ERR_R_INTERNAL_ERROR, nullptr);
  auto* out = static_cast<unsigned char*>(buf);
  int fin = 0;
  if (peek) {
    if (!tsrl_quic_rstream_peek(qs->rstream, out, len, bytes_read, &fin))
      return QUIC_RAISE_NON_NORMAL_ERROR(ctx, ERR_R_INTERNAL_ERROR, nullptr);
  } else {
    if (!tsrl_quic_rstream_read(qs->rstream, out, len, bytes_read, &fin))
      return QUIC_RAISE_NON_NORMAL_ERROR(ctx, ERR_R_INTERNAL_ERROR, nullptr);
    // Bytes handed to the application are retired from flow control, which is what lets the peer
    // be granted more credit. A peek leaves the data in place, so it skips this and the state
    // changes below.
    if (*bytes_read > 0 &&
        !tsrl_quic_rxfc_on_retire(&qs->rxfc, *bytes_read, tsrl_quic_conn_smoothed_rtt(qc)))
      return QUIC_RAISE_NON_NORMAL_ERROR(ctx, ERR_R_INTERNAL_ERROR, nullptr);
    // The part counts as fully read only when this read reached the FIN and all the data had
    // arrived.
    if (fin && qs->recv_state == kQuicRstateDataRecvd)
      tsrl_quic_stream_map_notify_totally_read(tsrl_quic_conn_qsm(qc), qs);
    if (*bytes_read > 0) tsrl_quic_stream_map_update_state(tsrl_quic_conn_qsm(qc), qs);
  }
  // No bytes together with the FIN is the end of the stream; no bytes without it returns 1, and
  // quic_read takes that as a sign to wait or to tick.
  if (*bytes_read == 0 && fin) {
    xso->retired_fin = 1;
    return tsrl_quic_set_last_error(ctx, SSL_ERROR_ZERO_RETURN);
  }
  return 1;
}

// The arguments of one read, kept for repeating it while blocked. bytes_read points at the
// caller's own count, so the run that succeeds fills in the result directly.
struct ReadAgainArgs {
  QUIC_CALL_CTX* ctx;
  QUIC_STREAM* qs;
  void* buf;
  size_t len;
  size_t* bytes_read;
  bool peek;
};

// Errors are recorded here, before returning -1, so quic_read passes a negative result on as 0
// without raising another one over it. A read of 0 bytes returns 0 and the wait continues.
int quic_read_again(void* arg) {
  auto* a = static_cast<ReadAgainArgs*>(arg);
  if (tsrl_quic_mutation_forbidden(a->ctx->qc)) {
    QUIC_RAISE_NON_NORMAL_ERROR(a->ctx, SSL_R_PROTOCOL_IS_SHUTDOWN, nullptr);
    return -1;
  }
  if (!quic_read_actual(a->ctx, a->qs, a->buf, a->len, a->bytes_read, a->peek)) return -1;
  return *a->bytes_read > 0 ? 1 : 0;
}

int quic_wait_for_stream(void* arg) {
  auto* ctx = static_cast<QUIC_CALL_CTX*>(arg);
  QUIC_CONNECTION* qc = ctx->qc;
  if (tsrl_quic_mutation_forbidden(qc)) {
    QUIC_RAISE_NON_NORMAL_ERROR(ctx, SSL_R_PROTOCOL_IS_SHUTDOWN, nullptr);
    return -1;
  }
  // The first stream the peer can open has a fixed id. In RFC 9000 numbering a server looks for 0
  // (bidirectional) or 2 (unidirectional), and a client for 1 or 3.
  const uint64_t id = qc->as_server ? 0 : kQuicStreamInitiatorServer;
  QUIC_STREAM_MAP* qsm = tsrl_quic_conn_qsm(qc);
  return tsrl_quic_stream_map_get_by_id(qsm, id) != nullptr ||
                 tsrl_quic_stream_map_get_by_id(qsm, id | kQuicStreamDirUni) != nullptr
             ? 1
             : 0;
}

// Makes qs the connection's default stream.
bool set_default_xso_from_stream(QUIC_CALL_CTX* ctx, QUIC_STREAM* qs) {
  QUIC_CONNECTION* qc = ctx->qc;
  QUIC_XSO* xso = tsrl_quic_create_xso_from_stream(qc, qs);
  if (xso == nullptr) return false;
  tsrl_quic_set_default_xso(qc, xso, 1);
  return true;
}

// The peer's first stream becomes the default stream, waiting for it on a blocking connection.
// A peek (the pending queries) records nothing when there is none; its caller does.
int qc_wait_for_default_xso_for_read(QUIC_CALL_CTX* ctx, bool peek) {
  QUIC_CONNECTION* qc = ctx->qc;
  // A default stream is made automatically at most once. After it has existed, even if it was
  // freed or detached since, a read on the bare connection finds no stream.
  if (qc->default_xso_created != 0 || qc->default_stream_mode == SSL_DEFAULT_STREAM_MODE_NONE)
    return peek ? 0 : QUIC_RAISE_NON_NORMAL_ERROR(ctx, SSL_R_NO_STREAM, nullptr);
  QUIC_STREAM_MAP* qsm = tsrl_quic_conn_qsm(qc);
  const uint64_t bidi_id = qc->as_server ? 0 : kQuicStreamInitiatorServer;
  const uint64_t uni_id = bidi_id | kQuicStreamDirUni;
  QUIC_STREAM* qs = tsrl_quic_stream_map_get_by_id(qsm, bidi_id);
  if (qs == nullptr) qs = tsrl_quic_stream_map_get_by_id(qsm, uni_id);
  if (qs == nullptr) {
    tsrl_quic_auto_tick(ctx);
    qs = tsrl_quic_stream_map_get_by_id(qsm, bidi_id);
  }
  if (qs == nullptr) {
    if (peek) return 0;
    if (qc->blocking == 0) return tsrl_quic_set_last_error(ctx, SSL_ERROR_WANT_READ);
    // The predicate records its own error, so a negative result simply returns 0, while a result
    // of 0 means that the wait failed and still needs an error.
    const int res = tsrl_quic_block_until_pred(ctx->qc, quic_wait_for_stream, ctx, 0);
    if (res == 0) return QUIC_RAISE_NON_NORMAL_ERROR(ctx, ERR_R_INTERNAL_ERROR, nullptr);
    if (res < 0) return 0;
    qs = tsrl_quic_stream_map_get_by_id(qsm, bidi_id);
    if (qs == nullptr) qs = tsrl_quic_stream_map_get_by_id(qsm, uni_id);
    if (qs == nullptr) return 0;
  }
  // The stream now belongs to the connection object, so it leaves the accept queue; otherwise the
  // application could also accept it and two stream objects would share one stream.
  tsrl_quic_stream_map_remove_from_accept_queue(qsm, qs, tsrl_quic_conn_smoothed_rtt(qc));
  if (!set_default_xso_from_stream(ctx, qs))
    return QUIC_RAISE_NON_NORMAL_ERROR(ctx, ERR_R_INTERNAL_ERROR, nullptr);
  ctx->xso = qc->default_xso;
  return 1;
}

// The default stream of a first write: a new local stream of the default mode.
int qc_try_create_default_xso_for_write(QUIC_CALL_CTX* ctx) {
  QUIC_CONNECTION* qc = ctx->qc;
  // Shares default_xso_created with the read side: whichever of the first read or first write
  // comes first decides the default stream, and the other then uses it.
  if (qc->default_xso_created != 0 || qc->default_stream_mode == SSL_DEFAULT_STREAM_MODE_NONE)
    return QUIC_RAISE_NON_NORMAL_ERROR(ctx, SSL_R_NO_STREAM, nullptr);
  const uint64_t flags =
      qc->default_stream_mode == SSL_DEFAULT_STREAM_MODE_AUTO_UNI ? SSL_STREAM_FLAG_UNI : 0;
  SSL* xso = tsrl_quic_conn_stream_new_locked(ctx, flags, 0);
  if (xso == nullptr) return 0;
  tsrl_quic_set_default_xso(qc, tsrl_quic_xso_of(xso), 1);
  if (qc->default_xso == nullptr)
    return QUIC_RAISE_NON_NORMAL_ERROR(ctx, ERR_R_INTERNAL_ERROR, nullptr);
  return 1;
}

// Shared body of read and peek: finish the handshake, find the stream, and try once. If nothing
// was there, a blocking stream waits in quic_read_again, and a non-blocking one ticks and tries
// once more before asking for a retry.
int quic_read(SSL* s, void* buf, size_t len, size_t* bytes_read, bool peek) {
  *bytes_read = 0;
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
  QuicLock lock(ctx.qc);
  tsrl_quic_set_in_io(&ctx);
  QUIC_CONNECTION* qc = ctx.qc;
  if (tsrl_quic_conn_closing(qc))
    return QUIC_RAISE_NON_NORMAL_ERROR(&ctx, SSL_R_PROTOCOL_IS_SHUTDOWN, nullptr);
  if (tsrl_quic_do_handshake_locked(&ctx) != 1) return 0;
  if (ctx.xso == nullptr) {
    if (!qc_wait_for_default_xso_for_read(&ctx, false)) return 0;
    ctx.xso = qc->default_xso;
  }
  QUIC_XSO* xso = ctx.xso;
  if (!quic_read_actual(&ctx, xso->stream, buf, len, bytes_read, peek)) return 0;
  if (*bytes_read > 0) {
    // The read may have freed flow-control credit, and ticking now gives the connection a chance
    // to announce it to the peer.
    tsrl_quic_auto_tick(&ctx);
    return 1;
  }
  if (tsrl_quic_xso_blocking_mode(&ctx)) {
    ReadAgainArgs a{&ctx, xso->stream, buf, len, bytes_read, peek};
    const int res = tsrl_quic_block_until_pred(ctx.qc, quic_read_again, &a, 0);
    if (res == 0) return QUIC_RAISE_NON_NORMAL_ERROR(&ctx, ERR_R_INTERNAL_ERROR, "quic_read");
    return res < 0 ? 0 : 1;
  }
  // Data may already be waiting in the socket. Without this tick and the second attempt, the
  // caller would be told to wait although a read could succeed.
  tsrl_quic_auto_tick(&ctx);
  if (!quic_read_actual(&ctx, xso->stream, buf, len, bytes_read, peek)) return 0;
  if (*bytes_read > 0) return 1;
  return tsrl_quic_set_last_error(&ctx, SSL_ERROR_WANT_READ);
}

}  // namespace

// Wraps an existing stream in a new SSL object and returns null on failure. The steps that can
// fail come first, so the connection's count and the links between the objects are set only once
// nothing can go wrong.
QUIC_XSO* tsrl_quic_create_xso_from_stream(QUIC_CONNECTION* qc, QUIC_STREAM* qs) {
  auto* xso = static_cast<QUIC_XSO*>(TSRL_zalloc(sizeof(QUIC_XSO)));
  if (xso == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_CRYPTO_LIB);
  if (!tsrl_ssl_init(&xso->ssl, qc->ssl.ctx, qc->ssl.method, kSslTypeQuicStream)) {
    TSRL_free(xso);
    return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  }
  // The stream object keeps its connection alive through this reference. tsrl_quic_xso_free drops
  // it, except for the default stream, whose reference tsrl_quic_set_default_xso has already given
  // back.
  if (!SSL_up_ref(&qc->ssl)) {
    free_bare_xso(xso);
    return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_SSL_LIB);
  }
  xso->last_error = SSL_ERROR_NONE;
  xso->ssl_mode = qc->default_ssl_mode;
  xso->ssl_options = qc->default_ssl_options & kQuicStreamOptionsMask;
  xso->conn = qc;
  xso->stream = qs;
  ++qc->num_xso;
  const int cleanse = (xso->ssl_options & SSL_OP_CLEANSE_PLAINTEXT) != 0 ? 1 : 0;
  // A one-way stream may lack one of the two buffers, so each is checked before the cleanse
  // setting is passed on.
  if (qs->rstream != nullptr) tsrl_quic_rstream_set_cleanse(qs->rstream, cleanse);
  if (qs->sstream != nullptr) tsrl_quic_sstream_set_cleanse(qs->sstream, cleanse);
  return xso;
}

// Resolves s to a connection and a stream and, on success alone, returns with the connection
// locked; the caller must adopt that lock. For an object without a stream, a negative remote_init
// fails, 0 completes the handshake and opens a default stream as a first write would, and a
// positive value accepts just an existing default stream.
int tsrl_quic_expect_quic_with_stream_lock(const SSL* s, int remote_init, int in_io,
                                           QUIC_CALL_CTX* ctx) {
  if (!tsrl_quic_expect_quic(s, ctx)) return 0;
  QuicLock lock(ctx->qc);
  if (in_io) tsrl_quic_set_in_io(ctx);
  QUIC_CONNECTION* qc = ctx->qc;
  if (ctx->xso == nullptr) {
    if (remote_init < 0) return QUIC_RAISE_NON_NORMAL_ERROR(ctx, SSL_R_NO_STREAM, nullptr);
    if (remote_init == 0) {
      if (tsrl_quic_conn_closing(qc))
        return QUIC_RAISE_NON_NORMAL_ERROR(ctx, SSL_R_PROTOCOL_IS_SHUTDOWN, nullptr);
      if (tsrl_quic_do_handshake_locked(ctx) != 1 || !qc_try_create_default_xso_for_write(ctx))
        return 0;
    }
    ctx->xso = qc->default_xso;
    if (ctx->xso == nullptr) return QUIC_RAISE_NON_NORMAL_ERROR(ctx, SSL_R_NO_STREAM, nullptr);
  }
  lock.keep();  // the caller's now
  return 1;
}

void tsrl_quic_set_default_xso(QUIC_CONNECTION* qc, QUIC_XSO* xso, int touch) {
  qc->default_xso = xso;
  // The connection and its default stream do not keep each other alive.
  if (xso != nullptr) tsrl::refcount_add(&qc->ssl.references, -1);
  // touch marks the automatic choice as used up, which stops later reads and writes from making
  // another default stream, and then has the policy for incoming streams worked out again.
  if (touch) {
    qc->default_xso_created = 1;
    tsrl_quic_update_reject_policy(qc);
  }
}

int tsrl_quic_read(SSL* s, void* buf, size_t len, size_t* bytes_read) {
  return quic_read(s, buf, len, bytes_read, false);
}

int tsrl_quic_peek(SSL* s, void* buf, size_t len, size_t* bytes_read) {
  return quic_read(s, buf, len, bytes_read, true);
}

int tsrl_quic_write(SSL* s, const void* buf, size_t len, size_t* written) {
  return tsrl_quic_write_flags(s, buf, len, 0, written);
}

int tsrl_quic_write_flags(SSL* s, const void* buf, size_t len, uint64_t flags, size_t* written) {
  *written = 0;
  QUIC_CALL_CTX ctx;
  // An empty write must not open a default stream as a side effect, so it takes the plain lookup
  // and locks by itself. Both branches leave the lock held, which is what the adoption below
  // relies on.
  if (len == 0) {
    if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
    tsrl_quic_lock(ctx.qc);
    tsrl_quic_set_in_io(&ctx);
  } else if (!tsrl_quic_expect_quic_with_stream_lock(s, 0, 1, &ctx)) {
    return 0;
  }
  QuicLock lock(ctx.qc, QuicLock::kAdopt);
  QUIC_CONNECTION* qc = ctx.qc;
  QUIC_XSO* xso = ctx.xso;
  const bool partial_write = xso != nullptr && (xso->ssl_mode & SSL_MODE_ENABLE_PARTIAL_WRITE) != 0;
  if ((flags & 0xFFFFFFFFu & ~SSL_WRITE_FLAG_CONCLUDE) != 0)
    return QUIC_RAISE_NON_NORMAL_ERROR(&ctx, SSL_R_UNSUPPORTED_WRITE_FLAG, nullptr);
  if (tsrl_quic_conn_closing(qc))
    return QUIC_RAISE_NON_NORMAL_ERROR(&ctx, SSL_R_PROTOCOL_IS_SHUTDOWN, nullptr);
  if (tsrl_quic_do_handshake_locked(&ctx) != 1) return 0;
  if (len == 0) {
    // Nothing to give a FIN to without a stream that still sends.
    if ((flags & SSL_WRITE_FLAG_CONCLUDE) != 0 && xso != nullptr && xso->stream != nullptr &&
        xso->stream->sstream != nullptr) {
      // A stream that has sent nothing is still READY, and it needs its send part id before an
      // empty stream can be concluded with a bare FIN.
      if (xso->stream->send_state == kQuicSstateReady &&
          !tsrl_quic_stream_map_ensure_send_part_id(tsrl_quic_conn_qsm(qc), xso->stream))
        return QUIC_RAISE_NON_NORMAL_ERROR(&ctx, ERR_R_INTERNAL_ERROR, nullptr);
      tsrl_quic_sstream_fin(xso->stream->sstream);
      tsrl_quic_stream_map_update_state(tsrl_quic_conn_qsm(qc), xso->stream);
      tsrl_quic_auto_tick(&ctx);
    }
    return 1;
  }
  if (!validate_for_write(&ctx)) return 0;
  // Blocking mode is tested first, so a blocking stream waits for the whole buffer even when
  // partial writes are enabled.
  if (tsrl_quic_xso_blocking_mode(&ctx)) return quic_write_blocking(&ctx, buf, len, flags, written);
  if (partial_write) return quic_write_nonblocking_epw(&ctx, buf, len, flags, written);
  return quic_write_nonblocking_aon(&ctx, buf, len, flags, written);
}

// Ends the sending part without writing data. On a connection with no stream yet, this opens the
// default stream and concludes it empty. Concluding twice fails, because validate_for_write finds
// the final size already set.
int tsrl_quic_conn_stream_conclude(SSL* s) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic_with_stream_lock(s, 0, 0, &ctx)) return 0;
  QuicLock lock(ctx.qc, QuicLock::kAdopt);
  QUIC_CONNECTION* qc = ctx.qc;
  if (tsrl_quic_mutation_forbidden(qc))
    return QUIC_RAISE_NON_NORMAL_ERROR(&ctx, SSL_R_PROTOCOL_IS_SHUTDOWN, nullptr);
  if (!validate_for_write(&ctx)) return 0;
  QUIC_STREAM* qs = ctx.xso->stream;
  tsrl_quic_sstream_fin(qs->sstream);
  tsrl_quic_stream_map_update_state(tsrl_quic_conn_qsm(qc), qs);
  tsrl_quic_auto_tick(&ctx);
  return 1;
}

int tsrl_quic_stream_reset(SSL* s, const SSL_STREAM_RESET_ARGS* args, size_t args_len) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic_with_stream_lock(s, 0, 0, &ctx)) return 0;
  QuicLock lock(ctx.qc, QuicLock::kAdopt);
  if (!validate_for_write(&ctx)) return 0;
  // The error code is read only if the caller's structure is large enough to contain it; null or
  // shorter arguments give code 0.
  const uint64_t aec =
      args != nullptr && args_len >= sizeof(args->quic_error_code) ? args->quic_error_code : 0;
  const int ok =
      tsrl_quic_stream_map_reset_stream_send_part(tsrl_quic_conn_qsm(ctx.qc), ctx.xso->stream, aec);
  if (ok) ctx.xso->requested_reset = 1;
  return ok;
}

// With check_channel 0 the result is the number of readable bytes; otherwise it is 1 or 0 and also
// counts a FIN, an unreported reset, data pending in the channel and a terminated connection. The
// const is cast away because the query may tick the connection and adopt the peer's first stream
// as the default.
size_t tsrl_quic_pending_int(const SSL* cs, int check_channel) {
  SSL* s = const_cast<SSL*>(cs);
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
  QuicLock lock(ctx.qc);
  QUIC_CONNECTION* qc = ctx.qc;
  if (qc->started == 0) return 0;
  if (ctx.xso == nullptr) {
    if (!qc_wait_for_default_xso_for_read(&ctx, true)) {
      QUIC_RAISE_NON_NORMAL_ERROR(&ctx, SSL_R_NO_STREAM, nullptr);
      return 0;
    }
    ctx.xso = qc->default_xso;
  }
  QUIC_STREAM* qs = ctx.xso->stream;
  if (qs == nullptr) {
    QUIC_RAISE_NON_NORMAL_ERROR(&ctx, ERR_R_INTERNAL_ERROR, nullptr);
    return 0;
  }
  size_t avail = 0;
  int fin = 0;
  const bool readable = tsrl_quic_recv_part_readable(qs) && qs->rstream != nullptr &&
                        tsrl_quic_rstream_available(qs->rstream, &avail, &fin) != 0;
  if (check_channel == 0) return readable ? avail : 0;
  // A FIN or reset has no bytes to count, yet a read would return at once with an outcome, so both
  // count as pending here.
  return (readable && (avail > 0 || fin)) || qs->recv_state == kQuicRstateResetRecvd ||
                 tsrl_quic_channel_has_pending(qc->ch) || tsrl_quic_channel_is_term_any(qc->ch)
             ? 1
             : 0;
}

size_t tsrl_quic_pending(const SSL* s) { return tsrl_quic_pending_int(s, 0); }

int tsrl_quic_has_pending(const SSL* s) { return tsrl_quic_pending_int(s, 1) != 0 ? 1 : 0; }

// Detaches the stream object from its connection and settles what the peer will see. The stream
// itself stays in the map, marked as deleted, so data that was already concluded can still be
// delivered.
void tsrl_quic_xso_free(QUIC_XSO* xso) {
  QUIC_CONNECTION* qc = xso->conn;
  bool is_default = false;
  {
    QuicLock lock(qc);
    --qc->num_xso;
    QUIC_STREAM* qs = xso->stream;
    QUIC_STREAM_MAP* qsm = tsrl_quic_conn_qsm(qc);
    if (qs != nullptr) {
      uint64_t final_size = 0;
      // Sending that was not concluded is reset, so the peer is not left waiting for an end that
      // will not come. After 100 bytes without a FIN the peer gets a reset; after 100 bytes and a
      // FIN the stream is left to finish.
      if ((qs->send_state == kQuicSstateReady || qs->send_state == kQuicSstateSend) &&
          (qs->sstream == nullptr || !tsrl_quic_sstream_get_final_size(qs->sstream, &final_size)))
        tsrl_quic_stream_map_reset_stream_send_part(qsm, qs, 0);
      // Nobody will read any more, so the peer is asked to stop. If all the data has already
      // arrived there is nothing left to stop.
      if (qs->recv_state == kQuicRstateRecv || qs->recv_state == kQuicRstateSizeKnown)
        tsrl_quic_stream_map_stop_sending_recv_part(qsm, qs, 0);
      qs->deleted = 1;
      tsrl_quic_stream_map_update_state(qsm, qs);
    }
    is_default = qc->default_xso == xso;
    if (is_default) qc->default_xso = nullptr;
  }
  // Done after the lock is released, because this may drop the last reference and destroy the
  // connection together with its lock. The default stream holds no reference, so freeing one here
  // would take away somebody else's.
  if (!is_default) SSL_free(&qc->ssl);
}
