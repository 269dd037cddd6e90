// Our TLS 1.3 client after the handshake with gnutls-serv: the server asks for a certificate
// (post-handshake authentication) and starts a key update that asks for ours, each by a command
// typed into its echo stream ("**REAUTH**", "**REHANDSHAKE**", which in TLS 1.3 is a KeyUpdate).
#include <gtest/gtest.h>

#include <string>

#include "gnutls_peer.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/x509_vfy.h"

namespace {

using tsrl::test::client_data;
using tsrl::test::GnutlsServer;
using tsrl::test::PumpedClient;

using GnutlsPostHandshake = tsrl::test::OpenerTest;

constexpr char kDone[] = "Successfully executed command\n";

// Handshake messages after the handshake, as the client saw them: ">11" written, "<13" read; a
// KeyUpdate carries its request byte ("<24/1"). Tickets are left out.
void record(int write_p, int, int content_type, const void* buf, size_t len, SSL*, void* arg) {
  const auto* b = static_cast<const unsigned char*>(buf);
  if (content_type != 22 || len < 4 || b[0] == 4) return;
  auto* out = static_cast<std::string*>(arg);
  *out += (write_p ? ">" : "<") + std::to_string(b[0]);
  if (b[0] == 24 && len > 4) *out += "/" + std::to_string(b[4]);
  *out += " ";
}

// A TLS 1.3 gnutls-serv that may ask for a client certificate and checks it against our root.
std::vector<std::string> server_args() {
  return {"--x509certfile",       client_data("rsa.pem"), "--x509keyfile",
          client_data("rsa.key"), "--priority",           "NORMAL:-VERS-ALL:+VERS-TLS1.3",
          "--verify-client-cert", "--x509cafile",         client_data("root.pem")};
}

struct Client {
  Client() {
    ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) return;
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(ctx, client_data("root.pem").c_str(), nullptr) != 1) return;
    ssl = SSL_new(ctx);
    if (ssl == nullptr) return;
    SSL_set1_host(ssl, "server.test");
    SSL_set_post_handshake_auth(ssl, 1);
    SSL_set_msg_callback(ssl, record);
    SSL_ctrl(ssl, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, &seen);
  }
  ~Client() {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  bool use_cert(const std::string& leaf) {
    return SSL_use_certificate_file(ssl, client_data(leaf + ".pem").c_str(), SSL_FILETYPE_PEM) ==
               1 &&
           SSL_use_PrivateKey_file(ssl, client_data(leaf + ".key").c_str(), SSL_FILETYPE_PEM) == 1;
  }
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  std::string seen;
};

TEST_F(GnutlsPostHandshake, TheServerAsksForACertificateAfterTheHandshake) {
  struct Case {
    const char* leaf;
    bool accepted;
  };
  // The server checks what it gets: our root's client certificate passes, another root's not.
  for (const Case& c : {Case{"client", true}, Case{"untrusted", false}}) {
    GnutlsServer server(server_args());
    ASSERT_TRUE(server.ok()) << server.log();
    Client cl;
    ASSERT_NE(cl.ssl, nullptr);
    PumpedClient pc(cl.ssl, server.connect_fd());
    ASSERT_EQ(pc.handshake(), 1) << server.log();
    EXPECT_EQ(pc.echo("before\n"), "before\n");
    // No certificate request in the handshake.
    EXPECT_EQ(cl.seen, ">1 <2 <8 <11 <15 <20 >20 ");
    cl.seen.clear();
    // The certificate is chosen only now, when the request comes.
    ASSERT_TRUE(cl.use_cert(c.leaf));
    ERR_clear_error();
    const std::string answer = pc.echo("**REAUTH**\n");
    EXPECT_EQ(cl.seen, "<13 >11 >15 >20 ") << c.leaf;
    if (c.accepted) {
      EXPECT_EQ(answer, kDone) << server.log();
      EXPECT_EQ(pc.echo("after\n"), "after\n") << server.log();
    } else {
      // The server ends the connection with an alert.
      EXPECT_EQ(answer, "") << c.leaf;
      EXPECT_NE(ERR_peek_last_error(), 0u);
    }
  }
}

TEST_F(GnutlsPostHandshake, AKeyUpdateFromTheServerIsAnsweredOnce) {
  GnutlsServer server(server_args());
  ASSERT_TRUE(server.ok()) << server.log();
  Client cl;
  ASSERT_NE(cl.ssl, nullptr);
  PumpedClient pc(cl.ssl, server.connect_fd());
  ASSERT_EQ(pc.handshake(), 1) << server.log();
  cl.seen.clear();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pc.echo("**REHANDSHAKE**\n"), kDone) << server.log();
    // Data both ways under the new keys of both ends.
    EXPECT_EQ(pc.echo("update " + std::to_string(i) + "\n"), "update " + std::to_string(i) + "\n")
        << server.log();
  }
  EXPECT_EQ(cl.seen, "<24/1 >24/0 <24/1 >24/0 <24/1 >24/0 ");
}

}  // namespace
