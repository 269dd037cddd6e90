// The blocking QUIC client through public calls only against the echo server on a loopback UDP
// socket (served by a thread of the test): the calls wait on the socket themselves.
#include <gtest/gtest.h>

#include "echo_rig.h"
#include "udp_echo.h"

namespace tsrl::test {
namespace {

class BlockingApiTest : public SocketTest {
 protected:
  void TearDown() override {
    SSL_free(conn_);
    SSL_CTX_free(ctx_);
    ERR_clear_error();
    SocketTest::TearDown();
  }

  void make_conn(uint16_t port) {
    ctx_ = quic_client_ctx(std::string(TESSREL_SOURCE_DIR) +
                           "/test/support/ngtcp2_echo_server/data/root.pem");
    ASSERT_NE(ctx_, nullptr);
    conn_ = new_udp_conn(ctx_, port, "quic.test", "tsrl-echo");
    ASSERT_NE(conn_, nullptr);
    EXPECT_EQ(SSL_get_blocking_mode(conn_), 1);
  }

  SSL_CTX* ctx_ = nullptr;
  SSL* conn_ = nullptr;
};

TEST_F(BlockingApiTest, DefaultStreamEchoWaitsOnTheSocket) {
  UdpEchoServer server({});
  ASSERT_TRUE(server.ok());
  make_conn(server.port());
  ASSERT_EQ(SSL_connect(conn_), 1);
  const Bytes data = pattern(1 << 20, 31);
  ASSERT_TRUE(write_all(conn_, data, Clock::now() + std::chrono::seconds(60)));
  ASSERT_EQ(SSL_stream_conclude(conn_, 0), 1);
  Bytes back;
  ASSERT_TRUE(read_to_end(conn_, &back, Clock::now() + std::chrono::seconds(60)));
  EXPECT_EQ(back, data);
  EXPECT_EQ(SSL_shutdown_ex(conn_, 0, nullptr, 0), 1);
  EXPECT_TRUE(server.stop().peer_close().received);
}

TEST_F(BlockingApiTest, StreamCreationWaitsForCreditAndAcceptWaitsForAStream) {
  EchoServerConfig cfg;
  cfg.initial_max_streams_bidi = 1;
  const Bytes pushed = pattern(4000, 32);
  UdpEchoServer server(
      cfg, [&](Ngtcp2EchoServer& s, uint64_t now) { s.open_stream(false, pushed, true, now); });
  ASSERT_TRUE(server.ok());
  make_conn(server.port());
  ASSERT_EQ(SSL_set_default_stream_mode(conn_, SSL_DEFAULT_STREAM_MODE_NONE), 1);
  ASSERT_EQ(SSL_connect(conn_), 1);
  // The server's stream: a blocking accept waits for it.
  SSL* in = SSL_accept_stream(conn_, 0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(SSL_get_stream_id(in), 1u);
  Bytes got;
  ASSERT_TRUE(read_to_end(in, &got, Clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(got, pushed);
  SSL_free(in);
  // One stream of ours at a time: the second waits until the first is done both ways.
  SSL* a = SSL_new_stream(conn_, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(write_all(a, pattern(2000, 33), Clock::now() + std::chrono::seconds(30),
                        SSL_WRITE_FLAG_CONCLUDE));
  Bytes back;
  ASSERT_TRUE(read_to_end(a, &back, Clock::now() + std::chrono::seconds(30)));
  SSL_free(a);
  SSL* b = SSL_new_stream(conn_, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SSL_get_stream_id(b), 4u);
  SSL_free(b);
}

}  // namespace
}  // namespace tsrl::test
