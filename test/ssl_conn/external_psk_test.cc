// A TLS 1.3 handshake on an external PSK (RFC 8446 section 4.2.11): the client's PSK callback
// gives an identity and a key, our server's PSK callback knows them, the server selects the PSK
// and both ends go on with it (no certificate) and carry data both ways.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "conn_pair.h"
#include "tessrel/ssl.h"

namespace {

constexpr char kIdentity[] = "client-one";
// A 32-byte key, as for a SHA-256 suite.
constexpr unsigned char kKey[32] = {
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff,
    0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};

unsigned client_psk(SSL*, const char*, char* identity, unsigned max_identity, unsigned char* psk,
                    unsigned max_psk) {
  if (max_identity < sizeof(kIdentity) - 1 || max_psk < sizeof(kKey)) return 0;
  std::memcpy(identity, kIdentity, sizeof(kIdentity));
  std::memcpy(psk, kKey, sizeof(kKey));
  return sizeof(kKey);
}

unsigned server_psk(SSL*, const char* identity, unsigned char* psk, unsigned max_psk) {
  if (std::strcmp(identity, kIdentity) != 0 || max_psk < sizeof(kKey)) return 0;
  std::memcpy(psk, kKey, sizeof(kKey));
  return sizeof(kKey);
}

class ExternalPsk : public tsrl::test::ConnPair {
 protected:
  void SetUp() override {
    ConnPair::SetUp();
    max_version(TLS1_3_VERSION);
    SSL_CTX_set_psk_client_callback(cctx_, client_psk);
    SSL_CTX_set_psk_server_callback(sctx_, server_psk);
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
