// The QUIC calls of the connection interface: QUIC connections and streams go to the QUIC
// transport, which answers for its own objects; a TLS connection gets its fixed answer, and its
// poll descriptors and wait state come from the connection itself.
#include "internal/err_raise.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/ssl_local.h"

namespace {

// The wait state of a connection that waits for nothing.
constexpr int kSslNothing = 1;
// A TLS connection is one bidirectional stream without an id.
constexpr int kSslStreamTypeBidi = 3;

// The test the calls below branch on: an object that passes goes unchanged to the tsrl_quic_
// function, anything else gets the fixed answer or is looked up as a TLS connection.
bool is_quic(const SSL* s) { return tsrl_ssl_is_quic_object(s); }

}  // namespace

extern "C" {

int SSL_set_blocking_mode(SSL* s, int blocking) {
  return is_quic(s) ? tsrl_quic_conn_set_blocking_mode(s, blocking) : 0;
}

// A TLS connection answers -1 here but 0 in the setter, so the two results cannot be tested the
// same way.
int SSL_get_blocking_mode(SSL* s) { return is_quic(s) ? tsrl_quic_conn_get_blocking_mode(s) : -1; }

int SSL_set1_initial_peer_addr(SSL* s, const BIO_ADDR* peer_addr) {
  return is_quic(s) ? tsrl_quic_conn_set_initial_peer_addr(s, peer_addr) : 0;
}

// The flags argument has no name and is not passed on, so its value changes nothing.
int SSL_stream_conclude(SSL* s, uint64_t) {
  return is_quic(s) ? tsrl_quic_conn_stream_conclude(s) : 0;
}

SSL* SSL_new_stream(SSL* s, uint64_t flags) {
  return is_quic(s) ? tsrl_quic_conn_stream_new(s, flags) : nullptr;
}

SSL* SSL_get0_connection(SSL* s) { return is_quic(s) ? tsrl_quic_get0_connection(s) : s; }
// An object is a connection when it is its own connection: a TLS connection gives 1, a QUIC object
// whose connection is another object gives 0.
int SSL_is_connection(SSL* s) { return SSL_get0_connection(s) == s ? 1 : 0; }

int SSL_get_stream_type(SSL* s) {
  return is_quic(s) ? tsrl_quic_get_stream_type(s) : kSslStreamTypeBidi;
}

// UINT64_MAX cannot be mistaken for a real id, since QUIC stream ids stay below 2^62.
uint64_t SSL_get_stream_id(SSL* s) { return is_quic(s) ? tsrl_quic_get_stream_id(s) : UINT64_MAX; }
// The -1 of a TLS connection is non-zero, so compare with 1 instead of testing for truth.
int SSL_is_stream_local(SSL* s) { return is_quic(s) ? tsrl_quic_is_stream_local(s) : -1; }

int SSL_set_default_stream_mode(SSL* s, uint32_t mode) {
  return is_quic(s) ? tsrl_quic_set_default_stream_mode(s, mode) : 0;
}

int SSL_set_incoming_stream_policy(SSL* s, int policy, uint64_t aec) {
  return is_quic(s) ? tsrl_quic_set_incoming_stream_policy(s, policy, aec) : 0;
}

SSL* SSL_accept_stream(SSL* s, uint64_t flags) {
  return is_quic(s) ? tsrl_quic_accept_stream(s, flags) : nullptr;
}

// For a TLS connection the 0 looks the same as an empty queue.
size_t SSL_get_accept_stream_queue_len(SSL* s) {
  return is_quic(s) ? tsrl_quic_get_accept_stream_queue_len(s) : 0;
}

int SSL_stream_reset(SSL* s, const SSL_STREAM_RESET_ARGS* args, size_t args_len) {
  return is_quic(s) ? tsrl_quic_stream_reset(s, args, args_len) : 0;
}

int SSL_get_stream_read_state(SSL* s) {
  return is_quic(s) ? tsrl_quic_get_stream_read_state(s) : SSL_STREAM_STATE_NONE;
}

int SSL_get_stream_write_state(SSL* s) {
  return is_quic(s) ? tsrl_quic_get_stream_write_state(s) : SSL_STREAM_STATE_NONE;
}

// With a TLS connection the result is -1 and app_error_code is not written.
int SSL_get_stream_read_error_code(SSL* s, uint64_t* app_error_code) {
  return is_quic(s) ? tsrl_quic_get_stream_read_error_code(s, app_error_code) : -1;
}

int SSL_get_stream_write_error_code(SSL* s, uint64_t* app_error_code) {
  return is_quic(s) ? tsrl_quic_get_stream_write_error_code(s, app_error_code) : -1;
}

int SSL_get_conn_close_info(SSL* s, SSL_CONN_CLOSE_INFO* info, size_t info_len) {
  return is_quic(s) ? tsrl_quic_get_conn_close_info(s, info, info_len) : -1;
}

// Unlike the calls above, a TLS connection is refused with a recorded error, and v is not written.
int SSL_get_value_uint(SSL* s, uint32_t class_, uint32_t id, uint64_t* v) {
  if (is_quic(s)) return tsrl_quic_get_value_uint(s, class_, id, v);
  return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_UNSUPPORTED_PROTOCOL);
}

int SSL_set_value_uint(SSL* s, uint32_t class_, uint32_t id, uint64_t v) {
  if (is_quic(s)) return tsrl_quic_set_value_uint(s, class_, id, v);
  return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_UNSUPPORTED_PROTOCOL);
}

// TLS takes the descriptor from the read BIO; without one the answer is 0. A negative BIO result
// becomes 0 too, so callers see just 1 or 0.
int SSL_get_rpoll_descriptor(SSL* s, BIO_POLL_DESCRIPTOR* desc) {
  if (is_quic(s)) return tsrl_quic_get_rpoll_descriptor(s, desc);
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || sc->rbio == nullptr) return 0;
  return BIO_get_rpoll_descriptor(sc->rbio, desc) > 0 ? 1 : 0;
}

// The same through the write BIO, which may be a different object from the read BIO, so ask for
// both descriptors separately.
int SSL_get_wpoll_descriptor(SSL* s, BIO_POLL_DESCRIPTOR* desc) {
  if (is_quic(s)) return tsrl_quic_get_wpoll_descriptor(s, desc);
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || sc->wbio == nullptr) return 0;
  return BIO_get_wpoll_descriptor(sc->wbio, desc) > 0 ? 1 : 0;
}

// An object with no TLS connection behind it reports that it waits for nothing.
int SSL_want(const SSL* s) {
  if (is_quic(s)) return tsrl_quic_want(s);
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? sc->rwstate : kSslNothing;
}

}  // extern "C"
