// The handshake state as the rest of the library asks for it, the setters that start a
// handshake from outside, and the early-data bridge between application I/O and the handshake.
#include "ssl/record/rlayer.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"

namespace {

const SSL_CONNECTION* state_owner(const SSL* s) { return tsrl_ssl_connection(s); }

}  // namespace

TSRL_HANDSHAKE_STATE tsrl_statem_get_state(const SSL_CONNECTION* s) {
  // A null connection reads as one that has not started.
  if (s == nullptr) return HS_BEFORE;
  return static_cast<TSRL_HANDSHAKE_STATE>(s->statem.hand_state);
}

int tsrl_statem_in_error(const SSL_CONNECTION* s) { return s->statem.state == FLOW_ERROR; }

int tsrl_statem_get_in_handshake(const SSL_CONNECTION* s) { return s->statem.in_handshake; }

// A counter and not a flag, so nested handshake calls work: each call that raises it needs one
// that lowers it.
void tsrl_statem_set_in_handshake(SSL_CONNECTION* s, int up) {
  if (up)
    s->statem.in_handshake++;
  else
    s->statem.in_handshake--;
}

int tsrl_statem_app_data_allowed(SSL_CONNECTION* s) {
  const TSRL_STATEM* st = &s->statem;
  if (st->state == FLOW_IDLE) return 0;
  // Only a renegotiation that began inside a read of application data qualifies; in a first
  // handshake such data is refused.
  if (!s->s3.in_read_app_data || s->s3.total_renegotiations == 0) return 0;
  // The peer may still send application data until it has seen our hello.
  if (s->server) return st->hand_state == HS_BEFORE || st->hand_state == HS_SR_CLIENT_HELLO;
  return st->hand_state == HS_CW_CLIENT_HELLO;
}

int tsrl_statem_export_allowed(SSL_CONNECTION* s) {
  return s->s3.previous_server_finished_len != 0 && s->statem.hand_state != HS_SW_FINISHED;
}

// A server needs early data to be accepted. A client may export as soon as it has offered some,
// even if the server rejected it later.
int tsrl_statem_export_early_allowed(SSL_CONNECTION* s) {
  return s->ext.early_data == kSslEarlyDataAccepted ||
         (!s->server && s->ext.early_data != kSslEarlyDataNotSent);
}

// True for a server that refused early data and may still receive records it cannot use. After a
// completed retry the client sends none, so nothing is skipped.
int tsrl_statem_skip_early_data(SSL_CONNECTION* s) {
  return s->ext.early_data == kSslEarlyDataRejected && s->server &&
         s->statem.hand_state == HS_EARLY_DATA && s->hello_retry_request != kSslHrrComplete;
}

// The record layer keeps its own copy of this flag. Change in_init only through here, or the two
// disagree.
void tsrl_statem_set_in_init(SSL_CONNECTION* s, int init) {
  s->statem.in_init = init;
  const TSRL_RECORD_METHOD* m = s->rlayer.rrlmethod;
  if (s->rlayer.rrl != nullptr && m != nullptr && m->set_in_init != nullptr)
    m->set_in_init(s->rlayer.rrl, init);
}

// Returns to the state before any handshake. The in_handshake count is left alone, as calls may
// still be on the stack.
void tsrl_statem_clear(SSL_CONNECTION* s) {
  s->statem.state = FLOW_IDLE;
  s->statem.hand_state = HS_BEFORE;
  tsrl_statem_set_in_init(s, 1);
  s->statem.no_cert_verify = 0;
}

// Only marks the handshake as wanted; hand_state stays as it is until the state machine runs.
void tsrl_statem_set_renegotiate(SSL_CONNECTION* s) {
  tsrl_statem_set_in_init(s, 1);
  s->statem.request_state = HS_SW_HELLO_REQUEST;
}

void tsrl_statem_set_hello_verify_done(SSL_CONNECTION* s) {
  s->statem.state = FLOW_IDLE;
  tsrl_statem_set_in_init(s, 1);
  // SSL_in_before is false from here on, and the state texts say a ClientHello was read.
  s->statem.hand_state = HS_SR_CLIENT_HELLO;
}

// Puts the connection back into init when early data gives way to the handshake. A sending value
// of -1 does so for either role; otherwise a server ignores the direction and a client
// distinguishes writing from reading.
void tsrl_statem_check_finish_init(SSL_CONNECTION* s, int sending) {
  const int hs = s->statem.hand_state;
  const bool early = hs == HS_EARLY_DATA || hs == HS_PENDING_EARLY_DATA_END;
  if (sending == -1) {
    if (early) tsrl_statem_set_in_init(s, 1);
    if (s->early_data_state == kSslEarlyDataWriteRetry)
      s->early_data_state = kSslEarlyDataFinishedWriting;
  } else if (s->server) {
    // The server waits until tls_process_end_of_early_data has marked the end, so reads before
    // that stay with early data.
    if (s->early_data_state == kSslEarlyDataFinishedReading && hs == HS_EARLY_DATA)
      tsrl_statem_set_in_init(s, 1);
  } else if (sending) {
    // A client still in the middle of an early write is left alone, otherwise its own write would
    // push it into the handshake.
    if (early && s->early_data_state != kSslEarlyDataWriting) {
      tsrl_statem_set_in_init(s, 1);
      if (s->early_data_state == kSslEarlyDataWriteRetry)
        s->early_data_state = kSslEarlyDataFinishedWriting;
    }
  } else if (hs == HS_EARLY_DATA) {
    tsrl_statem_set_in_init(s, 1);
  }
}

// Pairs the role's transitions with the TLS or DTLS message layer, two independent choices giving
// four combinations.
TsrlStatemHooks tsrl_statem_hooks(const SSL_CONNECTION* s, int server) {
  const TsrlStatemSide* side = server ? tsrl_statem_server_side() : tsrl_statem_client_side();
  return TsrlStatemHooks{
      side, tsrl_ssl_method_is_dtls(s->ssl.method) ? &tsrl_dtls_messages : &tsrl_tls_messages};
}

extern "C" {

int SSL_get_state(const SSL* s) {
  const SSL_CONNECTION* sc = state_owner(s);
  return sc == nullptr ? 0 : sc->statem.hand_state;
}

int SSL_in_init(const SSL* s) {
  const SSL_CONNECTION* sc = state_owner(s);
  return sc == nullptr ? 0 : sc->statem.in_init;
}

// Not the opposite of SSL_in_init: for an object without a connection both return 0, and here
// hand_state must also be HS_OK.
int SSL_is_init_finished(const SSL* s) {
  const SSL_CONNECTION* sc = state_owner(s);
  return sc != nullptr && !sc->statem.in_init && sc->statem.hand_state == HS_OK;
}

int SSL_in_before(const SSL* s) {
  const SSL_CONNECTION* sc = state_owner(s);
  return sc != nullptr && sc->statem.hand_state == HS_BEFORE && sc->statem.state == FLOW_IDLE;
}

}  // extern "C"
