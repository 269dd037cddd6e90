// The "ssl" filter: attaching a connection, the chain controls passed to its network BIOs, the
// renegotiation settings, duplication and the constructors' chains.
#include <gtest/gtest.h>

#include "ssl/ssl_local.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

class SslBioTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    SSL_CTX_free(ctx_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  SSL_CTX* ctx_ = nullptr;
};

TEST_F(SslBioTest, AFilterWithoutAConnectionAnswersOnlyTheAttach) {
  BIO* b = BIO_new(BIO_f_ssl());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(BIO_method_type(b), BIO_TYPE_SSL);
  EXPECT_EQ(BIO_pending(b), 0);
  EXPECT_EQ(BIO_ctrl(b, BIO_C_SET_SSL_RENEGOTIATE_BYTES, 4096, nullptr), 0);
  SSL* ssl = SSL_new(ctx_);
  ASSERT_NE(ssl, nullptr);
  BIO* mem = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, mem, mem);
  // The connection's read BIO becomes the filter's successor.
  EXPECT_EQ(BIO_set_ssl(b, ssl, 1), 1);
  EXPECT_EQ(BIO_next(b), mem);
  SSL* got = nullptr;
  EXPECT_EQ(BIO_get_ssl(b, &got), 1);
  EXPECT_EQ(got, ssl);
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_GET_CLOSE, 0, nullptr), 1);
  // Pending bytes of the network BIO show through.
  ASSERT_EQ(BIO_write(mem, "abc", 3), 3);
  EXPECT_EQ(BIO_pending(b), 3);
  // Commands the filter does not know go to the read BIO.
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_EOF, 0, nullptr), BIO_ctrl(mem, BIO_CTRL_EOF, 0, nullptr));
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_INFO, 0, nullptr), 0);
  // Freeing the chain frees the owned connection and the network BIO.
  BIO_free_all(b);
}

TEST_F(SslBioTest, RenegotiationSettings) {
  BIO* b = BIO_new_ssl(ctx_, 1);
  ASSERT_NE(b, nullptr);
  struct Row {
    long cmd;
    long arg;
    long old;
    long now;
  };
  // Byte thresholds below 512 are ignored; timeouts below a minute become a minute.
  const Row rows[] = {
      {BIO_C_SET_SSL_RENEGOTIATE_BYTES, 100, 0, 0},
      {BIO_C_SET_SSL_RENEGOTIATE_BYTES, 512, 0, 512},
      {BIO_C_SET_SSL_RENEGOTIATE_BYTES, 511, 512, 512},
      {BIO_C_SET_SSL_RENEGOTIATE_BYTES, 1000, 512, 1000},
      {BIO_C_SET_SSL_RENEGOTIATE_TIMEOUT, 30, 0, 60},
      {BIO_C_SET_SSL_RENEGOTIATE_TIMEOUT, 0, 60, 60},
      {BIO_C_SET_SSL_RENEGOTIATE_TIMEOUT, 60, 60, 60},
      {BIO_C_SET_SSL_RENEGOTIATE_TIMEOUT, 300, 60, 300},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(BIO_ctrl(b, static_cast<int>(r.cmd), r.arg, nullptr), r.old) << r.cmd << " " << r.arg;
    // Setting the same value again returns what the first call stored.
    EXPECT_EQ(BIO_ctrl(b, static_cast<int>(r.cmd), r.arg, nullptr), r.now) << r.cmd << " " << r.arg;
  }
  EXPECT_EQ(BIO_get_num_renegotiates(b), 0);

  // A duplicate filter starts with the same settings and its own connection.
  BIO* d = BIO_new(BIO_f_ssl());
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(BIO_ctrl(b, BIO_CTRL_DUP, 0, d), 1);
  EXPECT_EQ(BIO_ctrl(d, BIO_C_SET_SSL_RENEGOTIATE_BYTES, 0, nullptr), 1000);
  EXPECT_EQ(BIO_ctrl(d, BIO_C_SET_SSL_RENEGOTIATE_TIMEOUT, 300, nullptr), 300);
  SSL* s1 = nullptr;
  SSL* s2 = nullptr;
  (void)BIO_get_ssl(b, &s1);
  (void)BIO_get_ssl(d, &s2);
  ASSERT_NE(s2, nullptr);
  EXPECT_NE(s1, s2);
  EXPECT_EQ(BIO_ssl_copy_session_id(d, b), 1);
  // The duplicate owns nothing until told so.
  BIO_set_shutdown(d, 1);
  BIO_set_init(d, 1);
  BIO_free(d);
  BIO_free(b);
}

TEST_F(SslBioTest, PushPopAndReset) {
  BIO* b = BIO_new_ssl(ctx_, 0);
  ASSERT_NE(b, nullptr);
  SSL* ssl = nullptr;
  (void)BIO_get_ssl(b, &ssl);
  EXPECT_TRUE(tsrl_ssl_connection(ssl)->server);
  EXPECT_EQ(SSL_get_rbio(ssl), nullptr);
  BIO* mem = BIO_new(BIO_s_mem());
  // Pushing a network BIO behind the filter makes it the connection's.
  ASSERT_EQ(BIO_push(b, mem), b);
  EXPECT_EQ(SSL_get_rbio(ssl), mem);
  EXPECT_EQ(SSL_get_wbio(ssl), mem);
  ASSERT_EQ(BIO_write(mem, "xy", 2), 2);
  // Client mode, then a reset: the connection is cleared and the network BIO reset.
  EXPECT_EQ(BIO_set_ssl_mode(b, 1), 1);
  EXPECT_FALSE(tsrl_ssl_connection(ssl)->server);
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_RESET, 0, nullptr), 1);
  EXPECT_EQ(BIO_ctrl_pending(mem), 0u);
  EXPECT_FALSE(tsrl_ssl_connection(ssl)->server);
  // A pop naming another BIO leaves the connection's BIOs alone; popping the filter detaches.
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_POP, 0, mem), 1);
  EXPECT_EQ(SSL_get_rbio(ssl), mem);
  EXPECT_EQ(BIO_pop(b), mem);
  EXPECT_EQ(SSL_get_rbio(ssl), nullptr);
  BIO_free(mem);
  BIO_free(b);
}

TEST_F(SslBioTest, TheConnectConstructorsChains) {
  BIO* c = BIO_new_ssl_connect(ctx_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(BIO_method_type(c), BIO_TYPE_SSL);
  ASSERT_NE(BIO_next(c), nullptr);
  EXPECT_EQ(BIO_method_type(BIO_next(c)), BIO_TYPE_CONNECT);
  SSL* ssl = nullptr;
  (void)BIO_get_ssl(c, &ssl);
  EXPECT_EQ(SSL_get_rbio(ssl), BIO_next(c));
  EXPECT_FALSE(tsrl_ssl_connection(ssl)->server);
  BIO_free_all(c);

  BIO* bc = BIO_new_buffer_ssl_connect(ctx_);
  ASSERT_NE(bc, nullptr);
  EXPECT_EQ(BIO_method_type(bc), BIO_TYPE_BUFFER);
  EXPECT_EQ(BIO_method_type(BIO_next(bc)), BIO_TYPE_SSL);
  EXPECT_EQ(BIO_method_type(BIO_next(BIO_next(bc))), BIO_TYPE_CONNECT);
  // The shutdown reaches the chain's connection (which, still in its handshake, refuses it).
  ERR_clear_error();
  BIO_ssl_shutdown(bc);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_SHUTDOWN_WHILE_IN_INIT);
  BIO_free_all(bc);
}

}  // namespace
}  // namespace tsrl::test
