// OCSP stapling from gnutls-serv (--ocsp-response, a response make_ocsp.sh wrote for the RSA
// leaf): TLS 1.2 in CertificateStatus, TLS 1.3 in the leaf's Certificate entry, the response
// reaching the client's status callback unchanged, and the callback's refusal ending the
// handshake.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "gnutls_peer.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/ssl_reasons.h"
#include "tessrel/x509_vfy.h"

namespace {

using tsrl::test::client_data;
using tsrl::test::GnutlsServer;
using tsrl::test::PumpedClient;

using GnutlsStapling = tsrl::test::OpenerTest;

// The status type ocsp(1) of the TLS status_request extension.
constexpr long kStatusTypeOcsp = 1;

// What the status callback saw, and what it answers.
struct Seen {
  // Counting the calls separates a callback that never ran from one that ran and found no
  // response, since both leave the string empty.
  int calls = 0;
  std::string response;
  int answer = 1;
};

// On a client the result decides the handshake: 1 accepts the response and 0 refuses it.
int status_cb(SSL* ssl, void* arg) {
  auto* seen = static_cast<Seen*>(arg);
  ++seen->calls;
  unsigned char* resp = nullptr;
  const long len = SSL_ctrl(ssl, SSL_CTRL_GET_OCSP_RESPONSE, 0, &resp);
  // The length is negative when there is no response, so it is tested before it becomes a size.
  // The bytes belong to the SSL and are copied, as the test compares them after the handshake.
  if (len > 0 && resp != nullptr) seen->response.assign(reinterpret_cast<char*>(resp), len);
  return seen->answer;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(GnutlsStapling, TheStapledResponseReachesTheStatusCallback) {
  const std::string want = file_bytes(client_data("rsa_ocsp.der"));
  // A file that cannot be opened reads as an empty string, which would equal an empty stapled
  // response; this stops the test first.
  ASSERT_GT(want.size(), 100u);
  struct Case {
    const char* prio;
    bool ask;    // the client sends a status request
    int answer;  // the callback's result
  };
  // Both versions run through three situations: asked and accepted, not asked, asked and refused.
  const Case kCases[] = {
      {"NORMAL:-VERS-ALL:+VERS-TLS1.3", true, 1},  {"NORMAL:-VERS-ALL:+VERS-TLS1.2", true, 1},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.3", false, 1}, {"NORMAL:-VERS-ALL:+VERS-TLS1.2", false, 1},
      {"NORMAL:-VERS-ALL:+VERS-TLS1.3", true, 0},  {"NORMAL:-VERS-ALL:+VERS-TLS1.2", true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.prio) + (c.ask ? " asked" : " not asked") + " answer " +
                 std::to_string(c.answer));
    GnutlsServer server({"--x509certfile", client_data("rsa.pem"), "--x509keyfile",
                         client_data("rsa.key"), "--priority", c.prio, "--ocsp-response",
                         client_data("rsa_ocsp.der")});
    ASSERT_TRUE(server.ok()) << server.log();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    ASSERT_EQ(SSL_CTX_load_verify_locations(ctx, client_data("root.pem").c_str(), nullptr), 1);
    Seen seen;
    seen.answer = c.answer;
    // The control call takes a generic function pointer, so the callback is cast to it. The
    // argument set next is the address of seen, which must outlive the handshake.
    SSL_CTX_callback_ctrl(ctx, SSL_CTRL_SET_STATUS_CALLBACK,
                          reinterpret_cast<void (*)(void)>(status_cb));
    SSL_CTX_ctrl(ctx, SSL_CTRL_SET_STATUS_CALLBACK_ARG, 0, &seen);
    SSL* ssl = SSL_new(ctx);
    ASSERT_NE(ssl, nullptr);
    SSL_set1_host(ssl, "server.test");
    // A server may staple only for a client that asked, so without this request the same server,
    // holding the same response, must send nothing.
    if (c.ask) {
      ASSERT_EQ(SSL_ctrl(ssl, SSL_CTRL_SET_STATUS_TYPE, kStatusTypeOcsp, nullptr), 1);
    }
    {
      PumpedClient pc(ssl, server.connect_fd());
      ERR_clear_error();
      const int r = pc.handshake();
      if (!c.ask) {
        // Nothing asked, nothing stapled, no callback.
        EXPECT_EQ(r, 1) << server.log();
        EXPECT_EQ(seen.calls, 0);
      } else if (c.answer == 1) {
        EXPECT_EQ(r, 1) << server.log();
        EXPECT_EQ(seen.calls, 1);
        // Comparing inside EXPECT_TRUE makes a failure print the size instead of the binary
        // response.
        EXPECT_TRUE(seen.response == want) << seen.response.size() << " bytes";
        EXPECT_EQ(pc.echo("stapled\n"), "stapled\n");
      } else {
        EXPECT_NE(r, 1);
        // One call shows that the handshake got as far as the callback, so the failure comes from
        // its answer and not from an earlier step.
        EXPECT_EQ(seen.calls, 1);
        EXPECT_EQ(tsrl::test::last_reason(), SSL_R_INVALID_STATUS_RESPONSE);
      }
    }
    // The pump has gone with the block above, so nothing still points to the SSL when it is freed.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
}

}  // namespace
