// The QUIC handshake layer: runs a TLS 1.3 connection's handshake over CRYPTO-stream bytes
// through a record method of its own that frames and protects nothing (RFC 9001 section 4).
// Handshake bytes go to and come from the channel's crypto streams, every new traffic secret
// is yielded to the channel, alerts become QUIC errors, and the transport parameters travel in
// their TLS extension.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/ssl.h"

// The transport-parameters extension (RFC 9001 section 8.2): ClientHello and
// EncryptedExtensions of TLS 1.3 only.
inline constexpr unsigned kQuicTlsExtTransportParams = 57;
inline constexpr unsigned kQuicTlsExtTransportParamsContext = 0x4A0;

// Every callback returns 1 for success and 0 for failure; each gets its argument last, but
// for the handshake-complete and alert callbacks, which get it first.
struct QUIC_TLS_ARGS {
  // A TLS connection, or a QUIC connection whose inner TLS connection is used.
  SSL* s;
  // Appends handshake bytes to the crypto stream of the current send level; *consumed may be
  // less than buf_len when the stream is full.
  int (*crypto_send_cb)(const unsigned char* buf, size_t buf_len, size_t* consumed, void* arg);
  void* crypto_send_cb_arg;
  // The next contiguous received crypto bytes (none: *bytes_read 0), held until released.
  int (*crypto_recv_rcd_cb)(const unsigned char** buf, size_t* bytes_read, void* arg);
  void* crypto_recv_rcd_cb_arg;
  int (*crypto_release_rcd_cb)(size_t bytes_read, void* arg);
  void* crypto_release_rcd_cb_arg;
  // A new traffic secret: QUIC encryption level, direction (0 receive, 1 send), suite id. On
  // success the callback owns the reference to md; on failure it stays the layer's.
  int (*yield_secret_cb)(uint32_t enc_level, int direction, uint32_t suite_id, EVP_MD* md,
                         const unsigned char* secret, size_t secret_len, void* arg);
  void* yield_secret_cb_arg;
  // The peer's encoded transport parameters.
  int (*got_transport_params_cb)(const unsigned char* params, size_t params_len, void* arg);
  void* got_transport_params_cb_arg;
  int (*handshake_complete_cb)(void* arg);
  void* handshake_complete_cb_arg;
  // An alert the TLS connection would have sent.
  int (*alert_cb)(void* arg, unsigned char alert_code);
  void* alert_cb_arg;
  int is_server;
};

struct QUIC_TLS;

// Null without the crypto send, receive and release callbacks.
[[nodiscard]] QUIC_TLS* tsrl_quic_tls_new(const QUIC_TLS_ARGS* args);
// The TLS connection goes first: its record layers call back through the layer until freed.
void tsrl_quic_tls_free(QUIC_TLS* qtls);
// The buffer is borrowed and must live until the handshake has sent it.
int tsrl_quic_tls_set_transport_params(QUIC_TLS* qtls, const unsigned char* transport_params,
                                       size_t transport_params_len);
// One step of the handshake; 0 once the layer failed (then see tsrl_quic_tls_get_error).
int tsrl_quic_tls_tick(QUIC_TLS* qtls);
// Whether the layer failed; if so, the QUIC error code, its text and the saved error entries.
int tsrl_quic_tls_get_error(QUIC_TLS* qtls, uint64_t* error_code, const char** error_msg,
                            ERR_STATE** error_state);
// Whether the last handshake message received was a CertificateRequest.
int tsrl_quic_tls_is_cert_request(QUIC_TLS* qtls);
// Whether the session allows early data of another size than none or 0xFFFFFFFF, which QUIC
// forbids (RFC 9001 section 4.6.1).
int tsrl_quic_tls_has_bad_max_early_data(QUIC_TLS* qtls);
