// A QUIC client of the in-process echo server: a context that verifies the server's certificate
// and a connection of it that asks for the server's protocol and name; and the real monotonic
// clock the tests that run over loopback sockets give the server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "ssl/quic/quic_conn_local.h"
#include "tessrel/ssl.h"

namespace tsrl::test {

inline void new_echo_client(SSL_CTX** ctx, SSL** ssl) {
  *ctx = SSL_CTX_new_ex(nullptr, nullptr, TSRL_QUIC_client_method());
  ASSERT_NE(*ctx, nullptr);
  const std::string root =
      std::string(TESSREL_SOURCE_DIR) + "/test/support/ngtcp2_echo_server/data/root.pem";
  ASSERT_EQ(SSL_CTX_load_verify_locations(*ctx, root.c_str(), nullptr), 1);
  SSL_CTX_set_verify(*ctx, SSL_VERIFY_PEER, nullptr);
  *ssl = SSL_new(*ctx);
  ASSERT_NE(*ssl, nullptr);
  SSL* tls = tsrl_quic_conn_of(*ssl)->tls;
  static const unsigned char kAlpn[] = {9, 't', 's', 'r', 'l', '-', 'e', 'c', 'h', 'o'};
  ASSERT_EQ(SSL_set_alpn_protos(tls, kAlpn, sizeof(kAlpn)), 0);
  ASSERT_EQ(SSL_set1_host(tls, "quic.test"), 1);
}

inline uint64_t mono_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace tsrl::test
