// A TLS 1.3 handshake on an external PSK (RFC 8446 section 4.2.11): the client's PSK callback
// gives an identity and a key, our server's PSK callback knows them, the server selects the PSK
// and both ends go on with it (no certificate) and carry data both ways.
#include "support/external_psk.h"

#include <gtest/gtest.h>

#include <string>

#include "conn_pair.h"
#include "tessrel/ssl.h"

namespace {

using tsrl::test::external_psk_client;
using tsrl::test::external_psk_server;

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

}  // namespace
