// Opening and accepting QUIC streams, the default stream mode and the incoming stream policy of a
// connection, and the queries about a stream: the state and error code of each direction, its
// id, type and locality, and the size of its send buffer.
#include "internal/err_raise.h"
#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/quic/quic_conn_local.h"
#include "ssl/quic/quic_sstream.h"
#include "ssl/quic/quic_statm.h"
#include "ssl/quic/quic_stream_map.h"
#include "ssl/quic/quic_xso_local.h"

namespace {

// Stands for "no error code". The classifier stores it first, so states other than a reset leave
// all ones behind.
constexpr uint64_t kNoCode = UINT64_MAX;

// Argument bundle for quic_new_stream_wait, because the blocking helper hands its predicate a
// single pointer. It lives on the caller's stack for the length of the wait.
struct AdmitArgs {
  QUIC_CONNECTION* qc;
  int is_uni;
};

// Predicate for the blocking wait: 1 ends it with success, 0 keeps waiting, -1 gives up because
// the connection no longer accepts changes. It raises no error itself; the caller does that after
// the wait.
int quic_new_stream_wait(void* arg) {
  auto* a = static_cast<AdmitArgs*>(arg);
  if (tsrl_quic_mutation_forbidden(a->qc)) return -1;
  return tsrl_quic_channel_is_new_local_stream_admissible(a->qc->ch, a->is_uni) ? 1 : 0;
}

// Same convention as quic_new_stream_wait, except that it raises the shutdown error itself, so the
// caller must not raise another for a negative result. It only peeks, leaving the stream queued.
int wait_for_incoming_stream(void* arg) {
  auto* ctx = static_cast<QUIC_CALL_CTX*>(arg);
  if (tsrl_quic_mutation_forbidden(ctx->qc)) {
    QUIC_RAISE_NON_NORMAL_ERROR(ctx, SSL_R_PROTOCOL_IS_SHUTDOWN, nullptr);
    return -1;
  }
  return tsrl_quic_stream_map_peek_accept_queue(tsrl_quic_conn_qsm(ctx->qc)) != nullptr ? 1 : 0;
}

// The state of one direction of a stream object's stream, and the code of a reset (all ones
// otherwise).
int quic_stream_classify(const QUIC_CONNECTION* qc, const QUIC_XSO* xso, bool is_write,
                         uint64_t* code) {
  // The order of the tests below is the precedence of the states: direction, then connection, then
  // the stream itself. The connection's lock must be held.
  const QUIC_STREAM* qs = xso->stream;
  const bool requested_reset = xso->requested_reset != 0;
  *code = kNoCode;
  const bool local_init = tsrl_quic_stream_is_server_init(qs) == (qc->as_server != 0);
  // A unidirectional stream can be written only by the side that opened it. On a client, type 2 is
  // locally opened, so asking for its read state gives WRONG_DIR, while type 3 came from the
  // server and gives WRONG_DIR for writing.
  if (tsrl_quic_stream_is_uni(qs) && local_init != is_write) return SSL_STREAM_STATE_WRONG_DIR;
  // Comes before the per-stream tests, so once the channel is terminating even a finished or reset
  // stream reports CONN_CLOSED and its reset code is no longer returned.
  if (tsrl_quic_channel_is_term_any(qc->ch)) return SSL_STREAM_STATE_CONN_CLOSED;
  if (!is_write) {
    // Tested before stop_sending, so a stream that was read to its end stays FINISHED even if the
    // application also asked the peer to stop.
    if (qs->recv_state == kQuicRstateDataRead) return SSL_STREAM_STATE_FINISHED;
    if (qs->stop_sending) {
      *code = qs->stop_sending_aec;
      return SSL_STREAM_STATE_RESET_LOCAL;
    }
    if (qs->recv_state == kQuicRstateResetRecvd || qs->recv_state == kQuicRstateResetRead) {
      *code = qs->peer_reset_stream_aec;
      return SSL_STREAM_STATE_RESET_REMOTE;
    }
    return SSL_STREAM_STATE_OK;
  }
  // The channel answers the peer's STOP_SENDING with a reset of its own: unless the application
  // reset the stream itself, the peer ended it.
  const bool reset =
      qs->send_state == kQuicSstateResetSent || qs->send_state == kQuicSstateResetRecvd;
  // Say the peer sends STOP_SENDING with code 7 and the channel resets the stream in reply:
  // requested_reset is 0, so the result is RESET_REMOTE with 7. Had the application itself reset
  // the stream with code 9, this test fails and the next one gives RESET_LOCAL with 9.
  if (qs->peer_stop_sending && !(reset && requested_reset)) {
    *code = qs->peer_stop_sending_aec;
    return SSL_STREAM_STATE_RESET_REMOTE;
  }
  if (reset) {
    *code = qs->reset_stream_aec;
    return SSL_STREAM_STATE_RESET_LOCAL;
  }
  uint64_t final_size = 0;
  // The state is tested first because the send buffer may be null. Otherwise a known final size is
  // enough: the write side counts as finished before the peer has acknowledged everything.
  if (qs->send_state == kQuicSstateDataRecvd ||
      (qs->sstream != nullptr && tsrl_quic_sstream_get_final_size(qs->sstream, &final_size)))
    return SSL_STREAM_STATE_FINISHED;
  return SSL_STREAM_STATE_OK;
}

int quic_get_stream_state(SSL* s, bool is_write) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic_with_stream_lock(s, -1, 0, &ctx)) return SSL_STREAM_STATE_NONE;
  // The successful check above returns with the lock held, so the guard takes it over and releases
  // it on return instead of locking again.
  QuicLock lock(ctx.qc, QuicLock::kAdopt);
  uint64_t code = 0;
  return quic_stream_classify(ctx.qc, ctx.xso, is_write, &code);
}

// Returns 1 for a reset in either direction, 0 for a normal end and -1 for everything else,
// including a stream still open, the wrong direction and a closed connection. The output is
// written only when the result is 1, and may be null.
int quic_get_stream_error_code(SSL* s, bool is_write, uint64_t* app_error_code) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic_with_stream_lock(s, -1, 0, &ctx)) return -1;
  QuicLock lock(ctx.qc, QuicLock::kAdopt);
  uint64_t code = 0;
  switch (quic_stream_classify(ctx.qc, ctx.xso, is_write, &code)) {
    case SSL_STREAM_STATE_FINISHED:
      return 0;
    case SSL_STREAM_STATE_RESET_LOCAL:
    case SSL_STREAM_STATE_RESET_REMOTE:
      if (app_error_code != nullptr) *app_error_code = code;
      return 1;
    default:
      return -1;
  }
}

}  // namespace

// With need_lock zero the caller must already hold the connection's lock. Returns null on failure,
// otherwise the new stream's SSL object.
SSL* tsrl_quic_conn_stream_new_locked(QUIC_CALL_CTX* ctx, uint64_t flags, int need_lock) {
  QUIC_CONNECTION* qc = ctx->qc;
  QuicLock lock(need_lock ? qc : nullptr);
  const int is_uni = (flags & SSL_STREAM_FLAG_UNI) != 0 ? 1 : 0;
  if (tsrl_quic_conn_closing(qc)) {
    QUIC_RAISE_NON_NORMAL_ERROR(ctx, SSL_R_PROTOCOL_IS_SHUTDOWN, nullptr);
    return nullptr;
  }
  // SSL_STREAM_FLAG_ADVANCE skips this whole step, so the stream is created even when the channel
  // would not admit it yet. Without it, a non-blocking call fails at once and a blocking one waits
  // for admission.
  if ((flags & SSL_STREAM_FLAG_ADVANCE) == 0 &&
      !tsrl_quic_channel_is_new_local_stream_admissible(qc->ch, is_uni)) {
    if ((flags & SSL_STREAM_FLAG_NO_BLOCK) != 0 || qc->blocking == 0) {
      QUIC_RAISE_NON_NORMAL_ERROR(ctx, SSL_R_STREAM_COUNT_LIMITED, nullptr);
      return nullptr;
    }
    AdmitArgs a{qc, is_uni};
    const int res = tsrl_quic_block_until_pred(ctx->qc, quic_new_stream_wait, &a, 0);
    // Tested before res, because a shutdown during the wait makes the predicate return -1, which
    // would otherwise be reported as an internal error.
    if (tsrl_quic_mutation_forbidden(qc)) {
      QUIC_RAISE_NON_NORMAL_ERROR(ctx, SSL_R_PROTOCOL_IS_SHUTDOWN, nullptr);
      return nullptr;
    }
    if (res <= 0) {
      QUIC_RAISE_NON_NORMAL_ERROR(ctx, ERR_R_INTERNAL_ERROR, nullptr);
      return nullptr;
    }
  }
  QUIC_STREAM* qs = tsrl_quic_channel_new_stream_local(qc->ch, is_uni);
  if (qs == nullptr) {
    QUIC_RAISE_NON_NORMAL_ERROR(ctx, ERR_R_INTERNAL_ERROR, nullptr);
    return nullptr;
  }
  QUIC_XSO* xso = tsrl_quic_create_xso_from_stream(qc, qs);
  if (xso == nullptr) {
    // No object refers to the stream yet, so it has to be taken out of the map here or it would
    // stay there unreachable.
    tsrl_quic_stream_map_release(tsrl_quic_conn_qsm(qc), qs);
    return nullptr;
  }
  // An explicitly opened stream rules out a default one: from here on the default stream mode can
  // no longer be changed. The reject policy is recomputed afterwards because the connection's
  // state has changed.
  qc->default_xso_created = 1;
  tsrl_quic_update_reject_policy(qc);
  return &xso->ssl;
}

SSL* tsrl_quic_conn_stream_new(SSL* s, uint64_t flags) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic_conn_only(s, &ctx)) return nullptr;
  return tsrl_quic_conn_stream_new_locked(&ctx, flags, 1);
}

SSL* tsrl_quic_accept_stream(SSL* s, uint64_t flags) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic_conn_only(s, &ctx)) return nullptr;
  QuicLock lock(ctx.qc);
  QUIC_CONNECTION* qc = ctx.qc;
  // Refused before the queue is looked at, so under this policy even a stream already queued is
  // not handed out.
  if (tsrl_quic_effective_incoming_policy(qc) == SSL_INCOMING_STREAM_POLICY_REJECT) {
    QUIC_RAISE_NON_NORMAL_ERROR(&ctx, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED, nullptr);
    return nullptr;
  }
  QUIC_STREAM_MAP* qsm = tsrl_quic_conn_qsm(qc);
  QUIC_STREAM* qs = tsrl_quic_stream_map_peek_accept_queue(qsm);
  if (qs == nullptr) {
    // An empty queue in non-blocking use is no error: null is returned with nothing raised here.
    if (qc->blocking == 0 || (flags & SSL_ACCEPT_STREAM_NO_BLOCK) != 0) return nullptr;
    const int res = tsrl_quic_block_until_pred(ctx.qc, wait_for_incoming_stream, &ctx, 0);
    if (res == 0) {
      QUIC_RAISE_NON_NORMAL_ERROR(&ctx, ERR_R_INTERNAL_ERROR, nullptr);
      return nullptr;
    }
    if (res < 0) return nullptr;
    // The predicate only reported that a stream was there, so the head of the queue has to be
    // fetched again.
    qs = tsrl_quic_stream_map_peek_accept_queue(qsm);
    if (qs == nullptr) return nullptr;
  }
  // Done before the stream leaves the queue: if the object can't be created, the stream stays at
  // the head for a later call and the peer gains no credit for another.
  QUIC_XSO* xso = tsrl_quic_create_xso_from_stream(qc, qs);
  if (xso == nullptr) return nullptr;
  TSRL_RTT_INFO rtt{};
  tsrl_statm_get_rtt_info(tsrl_quic_channel_get_statm(qc->ch), &rtt);
  tsrl_quic_stream_map_remove_from_accept_queue(qsm, qs, rtt.smoothed_rtt);
  qc->default_xso_created = 1;
  tsrl_quic_update_reject_policy(qc);
  return &xso->ssl;
}

size_t tsrl_quic_get_accept_stream_queue_len(SSL* s) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic_conn_only(s, &ctx)) return 0;
  QuicLock lock(ctx.qc);
  return tsrl_quic_stream_map_get_total_accept_queue_len(tsrl_quic_conn_qsm(ctx.qc));
}

int tsrl_quic_set_default_stream_mode(SSL* s, uint32_t mode) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic_conn_only(s, &ctx)) return 0;
  QuicLock lock(ctx.qc);
  // Covers streams made explicitly or accepted as well as a default one, since each sets this
  // flag. It is tested before the range, so a late call with a bad mode gets the "too late" error.
  if (ctx.qc->default_xso_created != 0)
    return QUIC_RAISE_NON_NORMAL_ERROR(&ctx, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED,
                                       "too late to change default stream mode");
  if (mode > SSL_DEFAULT_STREAM_MODE_AUTO_UNI)
    return QUIC_RAISE_NON_NORMAL_ERROR(&ctx, ERR_R_PASSED_INVALID_ARGUMENT,
                                       "bad default stream type");
  ctx.qc->default_stream_mode = mode;
  return 1;
}

int tsrl_quic_set_incoming_stream_policy(SSL* s, int policy, uint64_t aec) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic_conn_only(s, &ctx)) return 0;
  QuicLock lock(ctx.qc);
  int ok = 1;
  // Relies on AUTO and REJECT being the lowest and highest policy values. A value outside them
  // leaves the stored policy and error code untouched.
  if (policy < SSL_INCOMING_STREAM_POLICY_AUTO || policy > SSL_INCOMING_STREAM_POLICY_REJECT) {
    ok = QUIC_RAISE_NON_NORMAL_ERROR(&ctx, ERR_R_PASSED_INVALID_ARGUMENT, nullptr);
  } else {
    ctx.qc->incoming_stream_policy = policy;
    ctx.qc->incoming_stream_aec = aec;
  }
  tsrl_quic_update_reject_policy(ctx.qc);
  return ok;
}

int tsrl_quic_get_stream_read_state(SSL* s) { return quic_get_stream_state(s, false); }

int tsrl_quic_get_stream_write_state(SSL* s) { return quic_get_stream_state(s, true); }

int tsrl_quic_get_stream_read_error_code(SSL* s, uint64_t* app_error_code) {
  return quic_get_stream_error_code(s, false, app_error_code);
}

int tsrl_quic_get_stream_write_error_code(SSL* s, uint64_t* app_error_code) {
  return quic_get_stream_error_code(s, true, app_error_code);
}

uint64_t tsrl_quic_get_stream_id(SSL* s) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic_with_stream_lock(s, -1, 0, &ctx)) return UINT64_MAX;
  QuicLock lock(ctx.qc, QuicLock::kAdopt);
  return ctx.xso->stream->id;
}

int tsrl_quic_is_stream_local(SSL* s) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic_with_stream_lock(s, -1, 0, &ctx)) return -1;
  QuicLock lock(ctx.qc, QuicLock::kAdopt);
  return tsrl_quic_stream_is_server_init(ctx.xso->stream) == (ctx.qc->as_server != 0) ? 1 : 0;
}

int tsrl_quic_get_stream_type(SSL* s) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return SSL_STREAM_TYPE_BIDI;
  QUIC_CONNECTION* qc = ctx.qc;
  // A connection object without a stream: NONE if no default stream can appear any more, otherwise
  // BIDI, even when the mode is SSL_DEFAULT_STREAM_MODE_AUTO_UNI.
  if (ctx.xso == nullptr) {
    if (qc->default_xso_created != 0 || qc->default_stream_mode == SSL_DEFAULT_STREAM_MODE_NONE)
      return SSL_STREAM_TYPE_NONE;
    return SSL_STREAM_TYPE_BIDI;
  }
  const QUIC_STREAM* qs = ctx.xso->stream;
  if (!tsrl_quic_stream_is_uni(qs)) return SSL_STREAM_TYPE_BIDI;
  // A unidirectional stream opened by the other side can only be read, and one of our own only
  // written.
  return tsrl_quic_stream_is_server_init(qs) != (qc->as_server != 0) ? SSL_STREAM_TYPE_READ
                                                                     : SSL_STREAM_TYPE_WRITE;
}

int tsrl_quic_set_write_buffer_size(SSL* s, size_t size) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic_with_stream_lock(s, -1, 0, &ctx)) return 0;
  QuicLock lock(ctx.qc, QuicLock::kAdopt);
  QUIC_STREAM* qs = ctx.xso->stream;
  // A stream without a sending part, such as a unidirectional one from the peer, has no buffer to
  // size, which is an error.
  if (qs->send_state == kQuicSstateNone)
    return QUIC_RAISE_NON_NORMAL_ERROR(&ctx, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED, nullptr);
  // Once everything is acknowledged or the stream is reset, the buffer no longer matters, so the
  // call succeeds without doing anything.
  if (qs->send_state != kQuicSstateReady && qs->send_state != kQuicSstateSend &&
      qs->send_state != kQuicSstateDataSent)
    return 1;
  if (qs->sstream == nullptr || !tsrl_quic_sstream_set_buffer_size(qs->sstream, size))
    return QUIC_RAISE_NON_NORMAL_ERROR(&ctx, ERR_R_INTERNAL_ERROR, nullptr);
  return 1;
}
