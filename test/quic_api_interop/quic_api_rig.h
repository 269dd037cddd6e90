// The QUIC client through the library's public calls only, for the API suites: a context of the
// QUIC client method that trusts a given root, a connection over a loopback UDP socket (against
// ngtcp2's HTTP/3 server) or over the library's datagram BIO pair (against the in-process echo
// server, driven at the real clock), and the HTTP/3 GET the first peer serves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "h3.h"
#include "support/lossy_link.h"
#include "support/ngtcp2_echo_server.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace tsrl::test {

using Clock = std::chrono::steady_clock;

// A context of the QUIC client method verifying the peer against root_pem (when given).
SSL_CTX* quic_client_ctx(const std::string& root_pem);
// The address 127.0.0.1:port (port in host order).
BIO_ADDR* loopback_addr(uint16_t port);
// A loopback UDP socket bound to a free port, non-blocking unless blocking, as a datagram BIO.
BIO* loopback_udp_bio(bool blocking);

// A connection of ctx over a loopback UDP socket (blocking unless told otherwise) to
// 127.0.0.1:port, verifying host and offering one ALPN protocol; null on a failed step.
SSL* new_udp_conn(SSL_CTX* ctx, uint16_t port, const char* host, const std::string& alpn,
                  bool blocking = true);
// For a non-blocking connection on a socket: waits until its socket is ready for what the
// connection wants or its event timeout passes, no later than the deadline.
void wait_for_events(SSL* conn, Clock::time_point deadline);

// The monotonic clock in nanoseconds.
inline uint64_t real_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
          .count());
}

// Reads a stream to its end (a zero return), appending to out; false on any other failure or
// after the deadline (a non-blocking stream is retried while the deadline allows).
bool read_to_end(SSL* s, Bytes* out, Clock::time_point deadline);
// Writes all of data, retried while the call asks for it and the deadline allows.
bool write_all(SSL* s, const Bytes& data, Clock::time_point deadline, uint64_t flags = 0);

// The reason code of the newest error on the queue (0: none); the queue is cleared.
int last_reason();

}  // namespace tsrl::test
