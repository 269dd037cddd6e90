// Our TLS 1.3 client on an external PSK that its PSK callback gives, against gnutls-serv
// --pskpasswd, which selects it (RFC 8446 section 4.2.11): the handshake goes on with the PSK,
// without a certificate, and the echo comes back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gnutls_peer.h"
#include "support/external_psk.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

using tsrl::test::client_data;
using tsrl::test::external_psk_client;
using tsrl::test::GnutlsServer;
using tsrl::test::kExternalPskIdentity;
using tsrl::test::kExternalPskKey;
using tsrl::test::PumpedClient;
using tsrl::test::TempDir;
using tsrl::test::to_hex;

using GnutlsExternalPsk = tsrl::test::OpenerTest;

TEST_F(GnutlsExternalPsk, TheServerSelectsThePskAndTheEchoComesBack) {
  // gnutls-serv's PSK file: "identity:hex key" lines, in a directory the test removes.
  const TempDir dir;
  const std::string psk_file =
      dir.write("psk.txt", std::string(kExternalPskIdentity) + ":" +
                               to_hex(kExternalPskKey, sizeof(kExternalPskKey)) + "\n");
  // Our client's TLS 1.3 suites as they are; the server also has a certificate it does not need.
  GnutlsServer server({"--pskpasswd", psk_file, "--x509certfile", client_data("rsa.pem"),
                       "--x509keyfile", client_data("rsa.key"), "--priority",
                       "NORMAL:-VERS-ALL:+VERS-TLS1.3:+ECDHE-PSK:+PSK"});
  ASSERT_TRUE(server.ok()) << server.log();
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                        SSL_CTX_free);
  ASSERT_NE(ctx, nullptr);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_psk_client_callback(ctx.get(), external_psk_client);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
  ASSERT_NE(ssl, nullptr);
  PumpedClient pc(ssl.get(), server.connect_fd());
  ASSERT_EQ(pc.handshake(), 1) << server.log();
  EXPECT_EQ(SSL_version(ssl.get()), TLS1_3_VERSION);
  EXPECT_EQ(SSL_session_reused(ssl.get()), 1);
  EXPECT_EQ(SSL_get0_peer_certificate(ssl.get()), nullptr);
  EXPECT_EQ(pc.echo("over the external key\n"), "over the external key\n") << server.log();
  pc.finish();
}

}  // namespace
