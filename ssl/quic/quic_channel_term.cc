// How a channel ends (RFC 9000 section 10): the termination cause, the closing and draining
// periods, protocol errors as error-queue entries, and the handshake layer's alerts.
#include <cstring>

#include "internal/mem.h"
#include "ssl/quic/quic_channel_local.h"
#include "ssl/quic/quic_statm.h"
#include "tessrel/ssl.h"

namespace {

constexpr char kNetErrorReason[] = "network BIO I/O error";

// TLS alerts the handshake layer may report after the handshake (RFC 8446 section 6).
constexpr unsigned char kAlertUnexpectedMessage = 10;
constexpr unsigned char kAlertIllegalParameter = 47;

// The channel keeps its own copy of the reason; without memory the cause has none, so that
// termination itself cannot fail.
void ch_copy_cause(QUIC_CHANNEL* ch, const QUIC_TERMINATE_CAUSE* tcause) {
  char* copy = nullptr;
  size_t len = 0;
  if (tcause->reason != nullptr) {
    len = tcause->reason_len;
    if (len == SIZE_MAX) --len;  // leaves room for the terminating zero
    copy = static_cast<char*>(TSRL_malloc(len + 1));
    if (copy != nullptr) {
      if (len > 0) std::memcpy(copy, tcause->reason, len);
      copy[len] = '\0';
    }
  }
  // The old reason goes only now: the new cause may be the old one.
  TSRL_free(const_cast<char*>(ch->terminate_cause.reason));
  ch->terminate_cause = *tcause;
  ch->terminate_cause.reason = copy;
  ch->terminate_cause.reason_len = copy != nullptr ? len : 0;
}

// Closing or draining lasts three PTOs (RFC 9000 section 10.2).
void ch_enter_terminating(QUIC_CHANNEL* ch, bool remote) {
  ch->terminate_deadline =
      tsrl_time_add(ch_now(ch), tsrl_time_mul(tsrl_ackm_get_pto_duration(ch->ackm), 3));
  if (remote) {
    ch_enter_draining(ch);
    return;
  }
  ch->state = QUIC_CHANNEL_STATE_TERMINATING_CLOSING;
  TSRL_QUIC_FRAME_CONN_CLOSE f{};
  f.is_app = ch->terminate_cause.app;
  f.error_code = ch->terminate_cause.error_code;
  f.frame_type = ch->terminate_cause.frame_type;
  f.reason = ch->terminate_cause.reason;
  f.reason_len = ch->terminate_cause.reason_len;
  // A refused frame leaves the close to the period's end; the peer then times out.
  (void)tsrl_quic_tx_packetiser_schedule_conn_close(ch->txp, &f);
  ch->conn_close_queued = 1;
}

}  // namespace

// Draining, and terminated the more so, the channel reads nothing more (RFC 9000 section 10.2.2):
// what its receive layer holds goes back at once, and what arrives later is not taken.
void ch_enter_draining(QUIC_CHANNEL* ch) {
  ch->state = QUIC_CHANNEL_STATE_TERMINATING_DRAINING;
  tsrl_qrx_drop_received(ch->qrx);
}

void ch_enter_terminated(QUIC_CHANNEL* ch) {
  ch->state = QUIC_CHANNEL_STATE_TERMINATED;
  tsrl_qrx_drop_received(ch->qrx);
}

void ch_start_terminating(QUIC_CHANNEL* ch, const QUIC_TERMINATE_CAUSE* tcause,
                          int force_immediate) {
  // Nothing sent yet: the peer knows of no connection to close.
  if (!ch->have_sent_any_pkt) force_immediate = 1;
  switch (ch->state) {
    case QUIC_CHANNEL_STATE_ACTIVE:
      ch_copy_cause(ch, tcause);
      if (force_immediate) {
        ch_enter_terminated(ch);
      } else {
        ch_enter_terminating(ch, tcause->remote != 0);
      }
      break;
    case QUIC_CHANNEL_STATE_TERMINATING_CLOSING:
      // The first cause stays; a peer's close while closing moves on to draining.
      if (force_immediate) {
        ch_enter_terminated(ch);
      } else if (tcause->remote) {
        ch_enter_draining(ch);
      }
      break;
    case QUIC_CHANNEL_STATE_TERMINATING_DRAINING:
      if (force_immediate) ch_enter_terminated(ch);
      break;
    case QUIC_CHANNEL_STATE_TERMINATED:
      break;
    default:  // idle: never reached the peer
      ch_copy_cause(ch, tcause);
      ch_enter_terminated(ch);
      break;
  }
}

void ch_on_idle_timeout(QUIC_CHANNEL* ch) {
  // RFC 9000 section 10.1: silently closed, nothing is sent.
  ch->terminate_cause.app = 0;
  ch->terminate_cause.error_code = UINT64_MAX;
  ch->terminate_cause.frame_type = 0;
  ch_enter_terminated(ch);
}

void tsrl_quic_channel_local_close(QUIC_CHANNEL* ch, uint64_t app_error_code,
                                   const char* app_reason) {
  if (tsrl_quic_channel_is_term_any(ch)) return;
  QUIC_TERMINATE_CAUSE tcause{};
  tcause.app = 1;
  tcause.error_code = app_error_code;
  tcause.reason = app_reason;
  tcause.reason_len = app_reason != nullptr ? std::strlen(app_reason) : 0;
  ch_start_terminating(ch, &tcause, 0);
}

void tsrl_quic_channel_on_remote_conn_close(QUIC_CHANNEL* ch, const TSRL_QUIC_FRAME_CONN_CLOSE* f) {
  if (ch->state != QUIC_CHANNEL_STATE_ACTIVE) return;
  QUIC_TERMINATE_CAUSE tcause{};
  tcause.remote = 1;
  tcause.app = f->is_app;
  tcause.error_code = f->error_code;
  tcause.frame_type = f->frame_type;
  tcause.reason = f->reason;
  tcause.reason_len = f->reason_len;
  ch_start_terminating(ch, &tcause, 0);
}

void tsrl_quic_channel_on_stateless_reset(QUIC_CHANNEL* ch) {
  QUIC_TERMINATE_CAUSE tcause{};
  tcause.remote = 1;
  tcause.error_code = kQuicErrNoError;
  ch_start_terminating(ch, &tcause, 0);
}

void tsrl_quic_channel_raise_net_error(QUIC_CHANNEL* ch) {
  if (ch->net_error) return;
  ch->net_error = 1;
  QUIC_TERMINATE_CAUSE tcause{};
  tcause.error_code = kQuicErrInternalError;
  tcause.reason = kNetErrorReason;
  tcause.reason_len = sizeof kNetErrorReason - 1;
  ch_start_terminating(ch, &tcause, 1);
}

void tsrl_quic_channel_raise_protocol_error_loc(QUIC_CHANNEL* ch, uint64_t error_code,
                                                uint64_t frame_type, const char* reason,
                                                ERR_STATE* err_state, const char* src_file,
                                                int src_line, const char* src_func) {
  // Only the first error of a connection counts.
  if (ch->protocol_error) return;
  const int err_reason =
      error_code == kQuicErrInternalError ? ERR_R_INTERNAL_ERROR : SSL_R_QUIC_PROTOCOL_ERROR;
  // The underlying errors go first, so that ours stands on top of them.
  if (err_state != nullptr) TSRL_ERR_STATE_restore(err_state);

  const char* err_name = tsrl_quic_err_to_string(error_code);
  const char* err_open = err_name != nullptr ? " (" : "";
  const char* err_close = err_name != nullptr ? ")" : "";
  if (err_name == nullptr) err_name = "";
  const char* text = reason != nullptr ? reason : "";
  ERR_new();
  if (src_file != nullptr) {
    ERR_set_debug(src_file, src_line, src_func);
  } else {
    ERR_set_debug(__FILE__, __LINE__, __func__);
  }
  if (frame_type != 0) {
    const char* ft_name = tsrl_quic_frame_type_to_string(frame_type);
    const char* ft_open = ft_name != nullptr ? " (" : "";
    const char* ft_close = ft_name != nullptr ? ")" : "";
    if (ft_name == nullptr) ft_name = "";
    ERR_set_error(ERR_LIB_SSL, err_reason,
                  "QUIC error code: 0x%llx%s%s%s (triggered by frame type: 0x%llx%s%s%s), "
                  "reason: \"%s\"",
                  static_cast<unsigned long long>(error_code), err_open, err_name, err_close,
                  static_cast<unsigned long long>(frame_type), ft_open, ft_name, ft_close, text);
  } else {
    ERR_set_error(ERR_LIB_SSL, err_reason, "QUIC error code: 0x%llx%s%s%s, reason: \"%s\"",
                  static_cast<unsigned long long>(error_code), err_open, err_name, err_close, text);
  }

  // The connection object restores the queue later to tell the application.
  if (ch->err_state == nullptr) ch->err_state = TSRL_ERR_STATE_new();
  if (ch->err_state != nullptr) TSRL_ERR_STATE_save(ch->err_state);

  QUIC_TERMINATE_CAUSE tcause{};
  tcause.error_code = error_code;
  tcause.frame_type = frame_type;
  tcause.reason = reason;
  tcause.reason_len = reason != nullptr ? std::strlen(reason) : 0;
  ch->protocol_error = 1;
  ch_start_terminating(ch, &tcause, 0);
}

int ch_on_handshake_alert(void* arg, unsigned char alert_code) {
  auto* ch = static_cast<QUIC_CHANNEL*>(arg);
  // RFC 9001 sections 4.4 and 4.6.1 forbid these after the handshake as protocol violations.
  if (ch->handshake_complete && alert_code == kAlertUnexpectedMessage &&
      tsrl_quic_tls_is_cert_request(ch->qtls)) {
    tsrl_quic_channel_raise_protocol_error(ch, kQuicErrProtocolViolation, 0,
                                           "Post-handshake TLS CertificateRequest received");
  } else if (ch->handshake_complete && alert_code == kAlertIllegalParameter &&
             tsrl_quic_tls_has_bad_max_early_data(ch->qtls)) {
    tsrl_quic_channel_raise_protocol_error(ch, kQuicErrProtocolViolation, 0,
                                           "Bad max_early_data received");
  } else {
    tsrl_quic_channel_raise_protocol_error(ch, kQuicErrCryptoErrBegin + alert_code, 0,
                                           "handshake alert");
  }
  return 1;
}
