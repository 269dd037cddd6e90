// The calls the key schedules make into the handshake state machine and the connection's
// record layer, in the forms the connection supports while neither exists: a fatal error puts
// the connection in its error state (no record layer, so no alert goes out), the exporters ask
// the Finished lengths and handshake state, and installing a record protection fails because
// the connection has no record method to build one with.
#include "internal/err_raise.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "tessrel/err.h"

namespace {

constexpr int kFlowError = 1;
constexpr int kHsSwFinished = 40;
constexpr int kEarlyDataNotSent = 0;
constexpr int kEarlyDataAccepted = 2;

}  // namespace

void tsrl_statem_send_fatal(SSL_CONNECTION* s, int) {
  // Only the first fatal error of a connection changes its state.
  if (s->statem.in_init && s->statem.state == kFlowError) return;
  s->statem.in_init = 1;
  s->statem.state = kFlowError;
}

int tsrl_statem_export_allowed(SSL_CONNECTION* s) {
  return s->s3.previous_server_finished_len != 0 && s->statem.hand_state != kHsSwFinished;
}

int tsrl_statem_export_early_allowed(SSL_CONNECTION* s) {
  return s->ext.early_data == kEarlyDataAccepted ||
         (!s->server && s->ext.early_data != kEarlyDataNotSent);
}

int ssl_set_new_record_layer(SSL_CONNECTION* s, int, int, int, unsigned char*, size_t,
                             unsigned char*, size_t, unsigned char*, size_t, unsigned char*, size_t,
                             const EVP_CIPHER*, size_t, int, const EVP_MD*, const SSL_COMP*,
                             const EVP_MD*) {
  ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  tsrl_statem_send_fatal(s, kTlsAlertInternalError);
  return 0;
}

void ssl_set_record_plain_alerts(SSL_CONNECTION*, int) {}

void tsrl_dtls_increment_epoch(SSL_CONNECTION*, int) {}
