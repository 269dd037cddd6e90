// How the application ends a QUIC connection and learns how it ended: the shutdown in its three
// phases (flush the streams, optionally wait for the peer's close, close and wait for the end of
// the closing or draining period), the TLS-style shutdown flags and the close information.
#include "internal/err_raise.h"
#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/quic/quic_conn_local.h"
#include "ssl/quic/quic_reactor.h"
#include "ssl/quic/quic_stream_map.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

// The predicates of the waits; their argument is the connection.
int flush_finished_or_term(void* arg) {
  QUIC_CHANNEL* ch = static_cast<QUIC_CONNECTION*>(arg)->ch;
  return tsrl_quic_channel_is_term_any(ch) ||
         tsrl_quic_stream_map_is_shutdown_flush_finished(tsrl_quic_channel_get_qsm(ch));
}

int term_any(void* arg) {
  return tsrl_quic_channel_is_term_any(static_cast<QUIC_CONNECTION*>(arg)->ch);
}

int terminated(void* arg) {
  return tsrl_quic_channel_is_terminated(static_cast<QUIC_CONNECTION*>(arg)->ch);
}

bool flush_finished(QUIC_CONNECTION* qc) {
  return tsrl_quic_stream_map_is_shutdown_flush_finished(tsrl_quic_channel_get_qsm(qc->ch)) != 0;
}

// One phase's wait: blocking until pred holds when the call may block, else one tick when
// automatic ticking applies. False only when a blocking wait failed.
bool wait_or_tick(QUIC_CALL_CTX* ctx, uint64_t flags, int (*pred)(void*)) {
  QUIC_CONNECTION* qc = ctx->qc;
  if ((flags & SSL_SHUTDOWN_FLAG_NO_BLOCK) == 0 && qc->blocking)
    return tsrl_quic_block_until_pred(qc, pred, qc, 0) >= 1;
  tsrl_quic_auto_tick(ctx);
  return true;
}

// The shutdown under the mutex; 1 terminated, 0 not yet (or a wait failed).
int shutdown_locked(QUIC_CALL_CTX* ctx, uint64_t flags, const SSL_SHUTDOWN_EX_ARGS* args) {
  QUIC_CONNECTION* qc = ctx->qc;
  if (tsrl_quic_channel_is_terminated(qc->ch)) return 1;

  if ((flags & (SSL_SHUTDOWN_FLAG_WAIT_PEER | SSL_SHUTDOWN_FLAG_NO_STREAM_FLUSH)) == 0) {
    if (!qc->shutting_down) {
      tsrl_quic_stream_map_begin_shutdown_flush(tsrl_quic_channel_get_qsm(qc->ch));
      qc->shutting_down = 1;
    }
    if (!flush_finished(qc) && !wait_or_tick(ctx, flags, flush_finished_or_term)) return 0;
    if (!flush_finished(qc)) return 0;
  }

  if ((flags & SSL_SHUTDOWN_FLAG_WAIT_PEER) != 0 && !tsrl_quic_channel_is_term_any(qc->ch)) {
    if (!wait_or_tick(ctx, flags, term_any)) return 0;
    if (!tsrl_quic_channel_is_term_any(qc->ch)) return 0;
  }

  qc->shutting_down = 1;
  tsrl_quic_channel_local_close(qc->ch, args != nullptr ? args->quic_error_code : 0,
                                args != nullptr ? args->quic_reason : nullptr);
  SSL_set_shutdown(qc->tls, SSL_SENT_SHUTDOWN);
  if (tsrl_quic_channel_is_terminated(qc->ch)) return 1;

  if ((flags & (SSL_SHUTDOWN_FLAG_NO_BLOCK | SSL_SHUTDOWN_FLAG_RAPID)) == 0 && qc->blocking) {
    if (tsrl_quic_block_until_pred(qc, terminated, qc, 0) < 1) return 0;
  } else {
    tsrl_quic_auto_tick(ctx);
  }
  return tsrl_quic_channel_is_terminated(qc->ch) ? 1 : 0;
}

}  // namespace

int tsrl_quic_conn_shutdown(SSL* s, uint64_t flags, const SSL_SHUTDOWN_EX_ARGS* args,
                            size_t args_len) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic_conn_only(s, &ctx)) return -1;
  // The arguments are read only when the caller's record holds them whole.
  if (args != nullptr && args_len < sizeof(*args))
    return TSRL_FAIL(-1, ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT);
  QuicLock lock(ctx.qc);
  return shutdown_locked(&ctx, flags, args);
}

int tsrl_quic_get_shutdown(const SSL* s) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic_conn_only(s, &ctx)) return 0;
  const QUIC_CHANNEL* ch = ctx.qc->ch;
  if (!tsrl_quic_channel_is_term_any(ch)) return 0;
  int shut = SSL_SENT_SHUTDOWN;
  if (!tsrl_quic_channel_is_closing(ch)) shut |= SSL_RECEIVED_SHUTDOWN;
  return shut;
}

int tsrl_quic_get_conn_close_info(SSL* s, SSL_CONN_CLOSE_INFO* info, size_t info_len) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic_conn_only(s, &ctx)) return -1;
  // Nothing is written beyond the caller's record.
  if (info == nullptr || info_len < sizeof(*info))
    return TSRL_FAIL(-1, ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT);
  const QUIC_TERMINATE_CAUSE* tc = tsrl_quic_channel_get_terminate_cause(ctx.qc->ch);
  if (tc == nullptr) return 0;
  info->error_code = tc->error_code;
  info->frame_type = tc->frame_type;
  info->reason = tc->reason;
  info->reason_len = tc->reason_len;
  info->flags = 0;
  if (!tc->remote) info->flags |= SSL_CONN_CLOSE_FLAG_LOCAL;
  if (!tc->app) info->flags |= SSL_CONN_CLOSE_FLAG_TRANSPORT;
  return 1;
}
