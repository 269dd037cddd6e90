// A TLS 1.3 handshake on an external PSK (RFC 8446 section 4.2.11): the client's PSK callback
// gives an identity and a key, our server's PSK callback knows them, the server selects the PSK
// and both ends go on with it (no certificate) and carry data both ways. A PSK that the use-session
// callback offers as a session allowing early data carries the client's early data under that
// session's limit, the client having none of its own (RFC 8446 section 4.2.10).
#include "support/external_psk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "conn_pair.h"
#include "tessrel/ssl.h"

namespace {

using tsrl::test::external_psk_client;
using tsrl::test::external_psk_find_session;
using tsrl::test::external_psk_server;
using tsrl::test::external_psk_use_session;
using tsrl::test::kExternalPskMaxEarlyData;

constexpr int kEarlyAccepted = 2;  // what SSL_get_early_data_status says of accepted early data

class ExternalPsk : public tsrl::test::ConnPair {
 protected:
  void SetUp() override {
    ConnPair::SetUp();
    max_version(TLS1_3_VERSION);
    SSL_CTX_set_psk_client_callback(cctx_, external_psk_client);
    SSL_CTX_set_psk_server_callback(sctx_, external_psk_server);
  }
};

TEST_F(ExternalPsk, TheSelectedPskCarriesTheHandshakeAndData) {
  // The key's suite leads, so that the server can select the PSK; with the middlebox option
  // and without it; with a key share (psk_dhe_ke) each time.
  ASSERT_EQ(SSL_CTX_set_ciphersuites(cctx_, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384"), 1);
  for (bool middlebox : {true, false}) {
    SCOPED_TRACE(middlebox ? "middlebox option" : "no middlebox option");
    ASSERT_NO_FATAL_FAILURE(connect_objects());
    if (middlebox)
      SSL_set_options(client_, SSL_OP_ENABLE_MIDDLEBOX_COMPAT);
    else
      SSL_clear_options(client_, SSL_OP_ENABLE_MIDDLEBOX_COMPAT);
    ASSERT_TRUE(handshake()) << errors();
    EXPECT_EQ(SSL_version(client_), TLS1_3_VERSION);
    // The PSK, not a certificate, authenticated the server.
    EXPECT_EQ(SSL_session_reused(client_), 1);
    EXPECT_EQ(SSL_session_reused(server_), 1);
    EXPECT_EQ(SSL_get0_peer_certificate(client_), nullptr);
    ASSERT_NO_FATAL_FAILURE(exchange("over the external key"));
    ASSERT_NO_FATAL_FAILURE(exchange("and once more"));
  }
}

TEST_F(ExternalPsk, AUseSessionPskCarriesEarlyDataUnderTheSessionsLimit) {
  SSL_CTX_set_psk_client_callback(cctx_, nullptr);
  SSL_CTX_set_psk_server_callback(sctx_, nullptr);
  SSL_CTX_set_psk_use_session_callback(cctx_, external_psk_use_session);
  SSL_CTX_set_psk_find_session_callback(sctx_, external_psk_find_session);
  ASSERT_EQ(SSL_CTX_set_max_early_data(sctx_, kExternalPskMaxEarlyData), 1);
  ASSERT_EQ(SSL_CTX_set_ciphersuites(cctx_, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384"), 1);
  // The client's own max_early_data (none, less than this early data, the session's) plays no
  // part: the session's limit holds.
  const std::string early = "early over the external key";
  for (uint32_t own : {0u, 16u, kExternalPskMaxEarlyData}) {
    for (bool middlebox : {true, false}) {
      SCOPED_TRACE(std::to_string(own) + (middlebox ? ", middlebox option" : ""));
      ASSERT_NO_FATAL_FAILURE(connect_objects());
      ASSERT_EQ(SSL_set_max_early_data(client_, own), 1);
      if (middlebox)
        SSL_set_options(client_, SSL_OP_ENABLE_MIDDLEBOX_COMPAT);
      else
        SSL_clear_options(client_, SSL_OP_ENABLE_MIDDLEBOX_COMPAT);
      size_t written = 0;
      ASSERT_EQ(SSL_write_early_data(client_, early.data(), early.size(), &written), 1) << errors();
      EXPECT_EQ(written, early.size());

      // The server reads the early data, then (after the client's EndOfEarlyData) its end.
      std::string read;
      bool finished = false;
      for (int round = 0; round < 20 && !finished; ++round) {
        char buf[64];
        size_t n = 0;
        const int r = SSL_read_early_data(server_, buf, sizeof(buf), &n);
        if (r == SSL_READ_EARLY_DATA_SUCCESS) {
          read.append(buf, n);
        } else if (r == SSL_READ_EARLY_DATA_FINISH) {
          finished = true;
        } else {
          ASSERT_EQ(SSL_get_error(server_, r), SSL_ERROR_WANT_READ) << errors();
          const int c = SSL_do_handshake(client_);
          ASSERT_TRUE(c == 1 || SSL_get_error(client_, c) == SSL_ERROR_WANT_READ) << errors();
        }
      }
      ASSERT_TRUE(finished);
      EXPECT_EQ(read, early);
      ASSERT_TRUE(handshake()) << errors();
      EXPECT_EQ(SSL_get_early_data_status(client_), kEarlyAccepted);
      EXPECT_EQ(SSL_get_early_data_status(server_), kEarlyAccepted);
      EXPECT_EQ(SSL_session_reused(client_), 1);
      // Read once: what follows is the exchange's alone.
      ASSERT_NO_FATAL_FAILURE(exchange("after the early data"));
    }
  }
}

}  // namespace
