// The QUIC calls of the connection interface as a TLS connection answers them: each gives its
// fixed answer, and the poll descriptors and the wait state come from the connection itself.
// QUIC connections and streams are made by the QUIC transport, which answers these calls for
// its own objects; until it exists no such object is made, and every object gets the TLS answer.
#include "internal/err_raise.h"
#include "ssl/ssl_local.h"

namespace {

// The wait state of a connection that waits for nothing.
constexpr int kSslNothing = 1;
// A TLS connection is one bidirectional stream without an id.
constexpr int kSslStreamTypeBidi = 3;

}  // namespace

extern "C" {

int SSL_set_blocking_mode(SSL*, int) { return 0; }
int SSL_get_blocking_mode(SSL*) { return -1; }
int SSL_set1_initial_peer_addr(SSL*, const BIO_ADDR*) { return 0; }
int SSL_stream_conclude(SSL*, uint64_t) { return 0; }
SSL* SSL_new_stream(SSL*, uint64_t) { return nullptr; }
SSL* SSL_get0_connection(SSL* s) { return s; }
int SSL_is_connection(SSL* s) { return SSL_get0_connection(s) == s ? 1 : 0; }
int SSL_get_stream_type(SSL*) { return kSslStreamTypeBidi; }
uint64_t SSL_get_stream_id(SSL*) { return UINT64_MAX; }
int SSL_is_stream_local(SSL*) { return -1; }
int SSL_set_default_stream_mode(SSL*, uint32_t) { return 0; }
int SSL_set_incoming_stream_policy(SSL*, int, uint64_t) { return 0; }
SSL* SSL_accept_stream(SSL*, uint64_t) { return nullptr; }
size_t SSL_get_accept_stream_queue_len(SSL*) { return 0; }
int SSL_stream_reset(SSL*, const SSL_STREAM_RESET_ARGS*, size_t) { return 0; }
int SSL_get_stream_read_state(SSL*) { return SSL_STREAM_STATE_NONE; }
int SSL_get_stream_write_state(SSL*) { return SSL_STREAM_STATE_NONE; }
int SSL_get_stream_read_error_code(SSL*, uint64_t*) { return -1; }
int SSL_get_stream_write_error_code(SSL*, uint64_t*) { return -1; }
int SSL_get_conn_close_info(SSL*, SSL_CONN_CLOSE_INFO*, size_t) { return -1; }

int SSL_get_value_uint(SSL*, uint32_t, uint32_t, uint64_t*) {
  return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_UNSUPPORTED_PROTOCOL);
}

int SSL_set_value_uint(SSL*, uint32_t, uint32_t, uint64_t) {
  return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_UNSUPPORTED_PROTOCOL);
}

int SSL_get_rpoll_descriptor(SSL* s, BIO_POLL_DESCRIPTOR* desc) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || sc->rbio == nullptr) return 0;
  return BIO_get_rpoll_descriptor(sc->rbio, desc) > 0 ? 1 : 0;
}

int SSL_get_wpoll_descriptor(SSL* s, BIO_POLL_DESCRIPTOR* desc) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || sc->wbio == nullptr) return 0;
  return BIO_get_wpoll_descriptor(sc->wbio, desc) > 0 ? 1 : 0;
}

int SSL_want(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? sc->rwstate : kSslNothing;
}

}  // extern "C"
