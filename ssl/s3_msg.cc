// ChangeCipherSpec and alerts below the handshake logic: a received ChangeCipherSpec switches
// the read direction to the pending keys, and an alert is written as a two-byte record (twice
// while a server may or may not be reading our early data), retried when the write blocks.
#include "internal/err_raise.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem.h"

namespace {

// Directions of change_cipher_state: the read side of a server and of a client.
constexpr int kChangeCipherServerRead = 0x21;
constexpr int kChangeCipherClientRead = 0x11;

// The alert is mapped as TLS 1.3 maps it: on TLS 1.3, while a client sends early data, and
// while a HelloRetryRequest is pending.
bool alerts_as_tls13(const SSL_CONNECTION* s) {
  return tsrl_ssl_connection_is_tls13(s) ||
         (s->early_data_state >= kSslEarlyDataConnectRetry &&
          s->early_data_state <= kSslEarlyDataWriting) ||
         s->hello_retry_request == kSslHrrPending;
}

int map_alert(const SSL_CONNECTION* s, int desc) {
  const ssl3_enc_method* enc =
      alerts_as_tls13(s) ? tlsv1_3_server_method()->ssl3_enc : s->ssl.method->ssl3_enc;
  if (enc == nullptr || enc->alert_value == nullptr) return -1;
  return enc->alert_value(desc);
}

// The record version of an alert or of a record written while the first ClientHello is the
// current message: TLS 1.3 records say TLS 1.2, and a first ClientHello for TLS 1.0 or later
// says TLS 1.0 (RFC 8446 section 5.1).
unsigned alert_record_version(const SSL_CONNECTION* s) {
  if (s->statem.hand_state == HS_CW_CLIENT_HELLO && !s->renegotiate && (s->version >> 8) == 3 &&
      s->version > TLS1_VERSION && s->hello_retry_request == kSslHrrNone)
    return TLS1_VERSION;
  // Before a version is chosen the connection holds the version-flexible marker, which does
  // not fit a record header: such an alert goes out as the lowest version of its family.
  if (s->version == TLS_ANY_VERSION) return TLS1_VERSION;
  if (s->version == DTLS_ANY_VERSION) return DTLS1_VERSION;
  return s->version == TLS1_3_VERSION ? TLS1_2_VERSION : static_cast<unsigned>(s->version);
}

// A fatal alert that a client which sent early data raises before the server's answer to it is
// known goes out under the early keys, which an accepting server reads it with, and once more
// under the handshake keys, for a server that skips what does not open under them (RFC 8446
// section 4.2.10). An accepting server stops at the first copy.
bool alert_owed_twice(const SSL_CONNECTION* s) {
  return s->s3.hs_write_keys_owed != 0 && s->s3.send_alert[0] == TSRL_AL_FATAL &&
         s->ext.early_data != kSslEarlyDataAccepted && tls13_client_early_data_may_be_read(s);
}

// One alert record under the current keys; a blocked write is retried later.
int write_alert(SSL_CONNECTION* s) {
  record_layer_st* rl = &s->rlayer;
  TSRL_RECORD_TEMPLATE templ{kSslRtAlert, alert_record_version(s), s->s3.send_alert, 2};
  const int ret = HANDLE_RLAYER_WRITE_RETURN(s, rl->wrlmethod->write_records(rl->wrl, &templ, 1));
  if (ret <= 0) {
    s->s3.alert_dispatch = kAlertDispatchRetry;
    rl->wpend_tot = 2;
    rl->wpend_type = kSslRtAlert;
    rl->wpend_buf = s->s3.send_alert;
  }
  return ret;
}

}  // namespace

int ssl3_do_change_cipher_spec(SSL_CONNECTION* s) {
  const int which = s->server ? kChangeCipherServerRead : kChangeCipherClientRead;
  const ssl3_enc_method* enc = s->ssl.method->ssl3_enc;
  if (enc->change_cipher_state == nullptr || enc->setup_key_block == nullptr)
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  if (s->s3.key_block == nullptr) {
    if (s->session == nullptr || s->session->master_key_length == 0)
      return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_CCS_RECEIVED_EARLY);
    s->session->cipher = s->s3.new_cipher;
    if (!enc->setup_key_block(s)) return 0;
  }
  return enc->change_cipher_state(s, which) ? 1 : 0;
}

int ssl3_send_alert(SSL_CONNECTION* s, int level, int desc) {
  desc = map_alert(s, desc);
  // SSL 3.0 has no protocol_version alert.
  if (s->version == SSL3_VERSION && desc == TSRL_AD_PROTOCOL_VERSION)
    desc = TSRL_AD_HANDSHAKE_FAILURE;
  if (desc < 0) return -1;
  if ((s->shutdown & SSL_SENT_SHUTDOWN) && desc != TSRL_AD_CLOSE_NOTIFY) return -1;
  if (level == TSRL_AL_FATAL && s->session != nullptr)
    (void)SSL_CTX_remove_session(s->session_ctx, s->session);

  s->s3.alert_dispatch = kAlertDispatchPending;
  s->s3.send_alert[0] = static_cast<unsigned char>(level);
  s->s3.send_alert[1] = static_cast<unsigned char>(desc);
  // An alert goes out after the pending write.
  if (!rlayer_write_pending(&s->rlayer)) return s->ssl.method->ssl_dispatch_alert(&s->ssl);
  return -1;
}

int ssl3_dispatch_alert(SSL* ssl) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return -1;
  record_layer_st* rl = &s->rlayer;
  if (rl->wrlmethod == nullptr) {
    // Nowhere to write it.
    s->s3.alert_dispatch = kAlertDispatchNone;
    return 1;
  }

  int ret;
  if (rl->wpend_tot != 0) {
    if (s->s3.alert_dispatch != kAlertDispatchRetry) {
      s->s3.alert_dispatch = kAlertDispatchNone;
      return -1;
    }
    ret = HANDLE_RLAYER_WRITE_RETURN(s, rl->wrlmethod->retry_write_records(rl->wrl));
    if (ret <= 0) return -1;
    rl->wpend_tot = 0;
    if (!alert_owed_twice(s)) {
      s->s3.alert_dispatch = kAlertDispatchNone;
      return 1;
    }
    // The copy under the handshake keys is still to go.
    if (!tls13_client_take_handshake_write_keys(s)) {
      s->s3.alert_dispatch = kAlertDispatchNone;
      return -1;
    }
  } else if (s->s3.hs_write_keys_owed != 0 && !tls13_client_early_data_may_be_read(s) &&
             !tls13_client_take_handshake_write_keys(s)) {
    // A TLS 1.3 client that put off its handshake write keys protects an alert raised after
    // the server's hello with them, as its peer reads only protected records from then on.
    s->s3.alert_dispatch = kAlertDispatchNone;
    return -1;
  }
  ret = write_alert(s);
  if (ret > 0 && alert_owed_twice(s)) {
    if (!tls13_client_take_handshake_write_keys(s)) {
      s->s3.alert_dispatch = kAlertDispatchNone;
      return -1;
    }
    ret = write_alert(s);
  }
  if (ret <= 0) return ret;

  (void)BIO_flush(s->wbio);
  s->s3.alert_dispatch = kAlertDispatchNone;
  if (s->msg_callback != nullptr)
    s->msg_callback(1, s->version, kSslRtAlert, s->s3.send_alert, 2, ssl, s->msg_callback_arg);
  ssl_info_cb cb = s->info_callback != nullptr ? s->info_callback : ssl->ctx->info_callback;
  if (cb != nullptr) cb(ssl, INFO_WRITE_ALERT, (s->s3.send_alert[0] << 8) | s->s3.send_alert[1]);
  return ret;
}
