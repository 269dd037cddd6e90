// The error kinds over a real transport: a connection on a non-blocking loopback TCP socket, its
// peer a plain socket stream, records unprotected (the plain record method of the fixture).
#include <gtest/gtest.h>

#include <string>

#include "internal/timer.h"
#include "record_fixture.h"
#include "ssl/statem/statem.h"
#include "support/socket_fixture.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::plain_record;

class SocketErrors : public tsrl::test::SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    uint16_t port = 0;
    listener_ = listener(&port);
    ASSERT_GE(listener_, 0);
    ours_ = BIO_socket(2, 1, 0, 0);
    ASSERT_GE(ours_, 0);
    BIO_ADDR* a = loopback(port);
    ASSERT_EQ(BIO_connect(ours_, a, 0), 1);
    BIO_ADDR_free(a);
    theirs_ = BIO_accept_ex(listener_, nullptr, 0);
    ASSERT_GE(theirs_, 0);
    ASSERT_EQ(BIO_socket_nbio(ours_, 1), 1);
    peer_ = BIO_new_socket(theirs_, BIO_NOCLOSE);
    ASSERT_NE(peer_, nullptr);

    ctx_ = SSL_CTX_new(tlsv1_2_client_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    ASSERT_EQ(SSL_set_fd(ssl_, ours_), 1);
    SSL_CONNECTION* s = tsrl_ssl_connection(ssl_);
    tsrl_ssl_set_custom_record_layer(s, &tsrl::test::plain_record_method(), &state_);
    SSL_set_connect_state(ssl_);
    // Where a handshake has completed.
    s->statem.state = FLOW_FINISHED;
    s->statem.hand_state = HS_OK;
    tsrl_statem_set_in_init(s, 0);
    s->s3.previous_client_finished_len = s->s3.previous_server_finished_len = 12;
    s->version = TLS1_2_VERSION;
  }
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    BIO_free(peer_);
    if (theirs_ >= 0) BIO_closesocket(theirs_);
    if (ours_ >= 0) BIO_closesocket(ours_);
    if (listener_ >= 0) BIO_closesocket(listener_);
    SocketTest::TearDown();
  }
  // Reads until the result is not a wait for more input (bounded by a deadline).
  int read_until_settled(int* kind) {
    const time_t deadline = static_cast<time_t>(tsrl_time_now() / 1000000000u) + 10;
    unsigned char buf[64];
    for (;;) {
      const int r = SSL_read(ssl_, buf, sizeof(buf));
      *kind = SSL_get_error(ssl_, r);
      if (*kind != SSL_ERROR_WANT_READ) return r;
      if (BIO_wait(SSL_get_rbio(ssl_), deadline, 100) <= 0) return r;
    }
  }
  void peer_send(const Bytes& b) {
    ASSERT_EQ(BIO_write(peer_, b.data(), static_cast<int>(b.size())), static_cast<int>(b.size()));
  }

  tsrl::test::PlainRecordState state_;
  int listener_ = -1;
  int ours_ = -1;
  int theirs_ = -1;
  BIO* peer_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

TEST_F(SocketErrors, AnEmptySocketWantsRead) {
  unsigned char buf[8];
  const int r = SSL_read(ssl_, buf, sizeof(buf));
  EXPECT_EQ(r, -1);
  EXPECT_EQ(SSL_get_error(ssl_, r), SSL_ERROR_WANT_READ);
}

TEST_F(SocketErrors, AFullSocketWantsWrite) {
  const Bytes chunk(16384, 'w');
  int kind = SSL_ERROR_NONE;
  // The peer reads nothing: the socket buffers fill within a bounded number of writes.
  for (int i = 0; i < 4096 && kind == SSL_ERROR_NONE; i++) {
    const int r = SSL_write(ssl_, chunk.data(), static_cast<int>(chunk.size()));
    kind = SSL_get_error(ssl_, r);
  }
  EXPECT_EQ(kind, SSL_ERROR_WANT_WRITE);
}

TEST_F(SocketErrors, CloseNotifyIsAZeroReturn) {
  peer_send(plain_record(23, TLS1_2_VERSION, {'h', 'i'}));
  peer_send(plain_record(21, TLS1_2_VERSION, {1, 0}));
  int kind = 0;
  EXPECT_EQ(read_until_settled(&kind), 2);
  EXPECT_EQ(kind, SSL_ERROR_NONE);
  EXPECT_EQ(read_until_settled(&kind), 0);
  EXPECT_EQ(kind, SSL_ERROR_ZERO_RETURN);
}

TEST_F(SocketErrors, AResetIsASystemCallFailure) {
  // Closing with our bytes unread makes the peer's side reset the connection.
  const Bytes data(100, 'r');
  ASSERT_EQ(SSL_write(ssl_, data.data(), static_cast<int>(data.size())), 100);
  BIO_free(peer_);
  peer_ = nullptr;
  ASSERT_EQ(BIO_closesocket(theirs_), 1);
  theirs_ = -1;
  int kind = 0;
  EXPECT_EQ(read_until_settled(&kind), -1);
  EXPECT_EQ(kind, SSL_ERROR_SYSCALL);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
