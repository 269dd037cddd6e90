// The server's request for a client certificate after a TLS 1.3 handshake: the version, role,
// state and configuration it needs, and the request it leaves for the next I/O call.
#include <gtest/gtest.h>

#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

using tsrl::test::KeyConn;
using tsrl::test::last_reason;

// Runs SSL_verify_client_post_handshake on a connection that never did a handshake: use() builds a
// KeyConn and writes the handshake, extension and verify fields directly, so a test starts where a
// completed handshake would have left it. One test breaks the preconditions in turn and expects a
// refusal with its own reason; the others follow an accepted request into the server's write
// transition, and a verify mode that cannot ask back to the starting state. use() has to run
// before s() or ssl(), since both go through conn_.
class PostHandshakeAuthTest : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    // Released here and not by the fixture's destructor, which runs only after the base teardown.
    conn_.reset();
    OpenerTest::TearDown();
  }
  // A connection whose handshake is complete.
  void use(const SSL_METHOD* method, bool server, int pha) {
    conn_ = std::make_unique<KeyConn>(method, server);
    ASSERT_TRUE(conn_->ok());
    ASSERT_TRUE(conn_->set_suite("TLS_AES_128_GCM_SHA256"));
    s()->statem.hand_state = HS_OK;
    s()->statem.in_init = 0;
    s()->ext.pha_state = pha;
    // A verify mode under which a request can be sent; InvalidConfig overrides it.
    s()->verify_mode = SSL_VERIFY_PEER;
  }
  SSL_CONNECTION* s() { return conn_->sc(); }
  SSL* ssl() { return &conn_->sc()->ssl; }
  std::unique_ptr<KeyConn> conn_;
};

TEST_F(PostHandshakeAuthTest, Refusals) {
  struct Case {
    const char* name;
    const SSL_METHOD* method;
    bool server;
    int pha;
    bool in_init;
    int reason;
  };
  const Case cases[] = {
      {"TLS 1.2", tlsv1_2_server_method(), true, kPhaExtReceived, false, SSL_R_WRONG_SSL_VERSION},
      {"version-flexible", TLS_server_method(), true, kPhaExtReceived, false,
       SSL_R_WRONG_SSL_VERSION},
      {"client", tlsv1_3_client_method(), false, kPhaExtReceived, false, SSL_R_NOT_SERVER},
      {"handshake running", tlsv1_3_server_method(), true, kPhaExtReceived, true,
       SSL_R_STILL_IN_INIT},
      {"not offered", tlsv1_3_server_method(), true, kPhaNone, false, SSL_R_EXTENSION_NOT_RECEIVED},
      {"already sent", tlsv1_3_server_method(), true, kPhaRequested, false, SSL_R_REQUEST_SENT},
      {"our own extension state", tlsv1_3_server_method(), true, kPhaExtSent, false,
       ERR_R_INTERNAL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use(c.method, c.server, c.pha);
    // Replaces the 0 that use() wrote; only "handshake running" sets it.
    s()->statem.in_init = c.in_init;
    ERR_clear_error();
    EXPECT_EQ(SSL_verify_client_post_handshake(ssl()), 0);
    EXPECT_EQ(last_reason(), c.reason);
    // A refusal must not move the state: "already sent", for one, is still kPhaRequested
    // afterwards.
    EXPECT_EQ(s()->ext.pha_state, c.pha);
  }
}

TEST_F(PostHandshakeAuthTest, RequestThenPending) {
  use(tlsv1_3_server_method(), true, kPhaExtReceived);
  ASSERT_EQ(SSL_verify_client_post_handshake(ssl()), 1);
  EXPECT_EQ(s()->ext.pha_state, kPhaRequestPending);
  EXPECT_EQ(SSL_in_init(ssl()), 1);
  // The next write transition from HS_OK is the CertificateRequest.
  ASSERT_EQ(tsrl_statem_server_side()->write_transition(s()), WTRAN_CONTINUE);
  EXPECT_EQ(s()->statem.hand_state, HS_SW_CERTIFICATE_REQUEST);

  s()->statem.hand_state = HS_OK;
  ERR_clear_error();
  EXPECT_EQ(SSL_verify_client_post_handshake(ssl()), 0);
  EXPECT_EQ(last_reason(), SSL_R_REQUEST_PENDING);
}

// Without peer verification no request would be sent: the state goes back.
TEST_F(PostHandshakeAuthTest, InvalidConfig) {
  use(tlsv1_3_server_method(), true, kPhaExtReceived);
  s()->verify_mode = SSL_VERIFY_NONE;
  EXPECT_EQ(SSL_verify_client_post_handshake(ssl()), 0);
  EXPECT_EQ(last_reason(), SSL_R_INVALID_CONFIG);
  // Not left at kPhaRequestPending, which would make a later call fail as a request already
  // pending.
  EXPECT_EQ(s()->ext.pha_state, kPhaExtReceived);
  EXPECT_EQ(SSL_in_init(ssl()), 0);
}

}  // namespace
