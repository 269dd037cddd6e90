// The blocking QUIC client through public calls only against the echo server on a loopback UDP
// socket (served by a thread of the test): the calls wait on the socket themselves.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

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

  void make_conn(uint16_t port, bool blocking = true) {
    ctx_ = quic_client_ctx(std::string(TESSREL_SOURCE_DIR) +
                           "/test/support/ngtcp2_echo_server/data/root.pem");
    ASSERT_NE(ctx_, nullptr);
    conn_ = new_udp_conn(ctx_, port, "quic.test", "tsrl-echo", blocking);
    ASSERT_NE(conn_, nullptr);
    EXPECT_EQ(SSL_get_blocking_mode(conn_), blocking ? 1 : 0);
  }

  // Sends a datagram to the connection's socket from a socket of another port.
  void send_to_conn(const Bytes& d) {
    int fd = -1;
    ASSERT_GT(BIO_get_fd(SSL_get_rbio(conn_), &fd), -1);
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(local_port(fd));
    const ssize_t sent =
        sendto(s, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    close(s);
    ASSERT_EQ(sent, static_cast<ssize_t>(d.size()));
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

// The socket is not connected: anyone who reaches its port can send to it. Datagrams that hold
// no packet of ours, an empty one above all, are dropped and the connection goes on.
TEST_F(BlockingApiTest, StrayDatagramsLeaveTheConnectionUp) {
  UdpEchoServer server({});
  ASSERT_TRUE(server.ok());
  make_conn(server.port());
  ASSERT_EQ(SSL_connect(conn_), 1);
  const struct {
    const char* name;
    Bytes datagram;
  } rows[] = {{"empty", {}}, {"one byte", {0x40}}, {"long header cut short", {0xc0, 0, 0}}};
  unsigned char round = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    send_to_conn(row.datagram);
    // Sent after the stray datagram, the echo comes back behind it.
    const Bytes data = pattern(3000, ++round);
    ASSERT_TRUE(write_all(conn_, data, Clock::now() + std::chrono::seconds(30)));
    Bytes back(data.size());
    size_t got = 0;
    while (got < back.size()) {
      size_t n = 0;
      ASSERT_EQ(SSL_read_ex(conn_, back.data() + got, back.size() - got, &n), 1)
          << ERR_reason_error_string(ERR_peek_last_error());
      got += n;
    }
    EXPECT_EQ(back, data);
    EXPECT_EQ(SSL_get_shutdown(conn_), 0);
  }
  ASSERT_EQ(SSL_stream_conclude(conn_, 0), 1);
  EXPECT_EQ(SSL_shutdown_ex(conn_, 0, nullptr, 0), 1);
}

// The peer closes while a blocking shutdown waits for its stream data to be acknowledged: the
// flush can no longer finish, and the call returns 0 with the connection already draining. A call
// that skips the flush then waits for the end of the draining period; plain calls return 0 until
// that end has come.
TEST_F(BlockingApiTest, PeerCloseDuringTheFlushReturnsZeroAndTheCallsAfterEndIt) {
  constexpr uint64_t kCode = 0x1234;
  for (const uint64_t again : {uint64_t{SSL_SHUTDOWN_FLAG_NO_STREAM_FLUSH}, uint64_t{0}}) {
    SCOPED_TRACE(again);
    UdpEchoServer server({}, {}, [&](Ngtcp2EchoServer& s, uint64_t now) {
      if (s.bytes_received() == 0 || s.closing()) return;
      // The first stream data stays unacknowledged: what the server made is lost, then it
      // closes.
      for (Bytes lost; s.next_datagram(&lost);) {
      }
      s.close(kCode, true, "going away", now);
    });
    ASSERT_TRUE(server.ok());
    SSL_free(conn_);
    SSL_CTX_free(ctx_);
    make_conn(server.port());
    ASSERT_EQ(SSL_connect(conn_), 1);
    ASSERT_TRUE(write_all(conn_, pattern(4000, 40), Clock::now() + std::chrono::seconds(30)));
    EXPECT_EQ(SSL_shutdown_ex(conn_, 0, nullptr, 0), 0);
    // Closed by the peer: both shutdown flags, the peer's code.
    EXPECT_EQ(SSL_get_shutdown(conn_), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    SSL_CONN_CLOSE_INFO info{};
    ASSERT_EQ(SSL_get_conn_close_info(conn_, &info, sizeof(info)), 1);
    EXPECT_EQ(info.error_code, kCode);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_LE(SSL_write(conn_, "x", 1), 0);
    ERR_clear_error();
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    int r = 0, calls = 0;
    while (r == 0 && Clock::now() < deadline) {
      r = SSL_shutdown_ex(conn_, again, nullptr, 0);
      ++calls;
    }
    EXPECT_EQ(r, 1);
    if (again != 0) {
      EXPECT_EQ(calls, 1);
    }
    EXPECT_EQ(SSL_shutdown_ex(conn_, 0, nullptr, 0), 1);
    server.stop();
  }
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

// A write of many times the server's stream window, which the server widens a little at a time
// as the bytes arrive: each widening must be used at once, not at the next timer of ours (the
// keep-alive, seconds away once nothing else is due). The stream is unidirectional, so nothing
// but the server's acknowledgements and credit comes back; the bound is far below that stall. A
// blocking write goes in pieces of sixteen windows, so that the loop sees the bound: with the
// stall, the test then ends within a keep-alive period past it, not after the whole megabyte.
TEST_F(BlockingApiTest, WriteOfManyStreamWindowsUsesEachCreditStepAtOnce) {
  constexpr size_t kWindow = 1000, kTotal = 1000 * kWindow, kPiece = 16 * kWindow;
  constexpr auto kBound = std::chrono::seconds(4);
  for (const bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    EchoServerConfig cfg;
    cfg.initial_max_stream_data_uni = kWindow;
    UdpEchoServer server(cfg);
    ASSERT_TRUE(server.ok());
    make_conn(server.port(), blocking);
    ASSERT_EQ(SSL_set_default_stream_mode(conn_, SSL_DEFAULT_STREAM_MODE_NONE), 1);
    const auto connect_deadline = Clock::now() + std::chrono::seconds(30);
    int r = 0;
    while ((r = SSL_connect(conn_)) != 1 && Clock::now() < connect_deadline &&
           SSL_get_error(conn_, r) == SSL_ERROR_WANT_READ)
      wait_for_events(conn_, connect_deadline);
    ASSERT_EQ(r, 1);
    SSL* s = SSL_new_stream(conn_, SSL_STREAM_FLAG_UNI);
    ASSERT_NE(s, nullptr);
    const Bytes data = pattern(kTotal, 34);
    const auto start = Clock::now();
    const auto deadline = start + kBound;
    size_t done = 0;
    while (done < data.size() && Clock::now() < deadline) {
      size_t n = 0;
      const size_t len = blocking ? std::min(kPiece, data.size() - done) : data.size() - done;
      if (SSL_write_ex(s, data.data() + done, len, &n) == 1) {
        done += n;
        continue;
      }
      const int e = SSL_get_error(s, 0);
      if (blocking || (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ)) break;
      wait_for_events(conn_, deadline);
    }
    const auto took = Clock::now() - start;
    EXPECT_EQ(done, data.size());
    EXPECT_LT(took, kBound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms";
    EXPECT_EQ(SSL_stream_conclude(s, 0), 1);
    SSL_free(s);
    const auto close_deadline = Clock::now() + std::chrono::seconds(30);
    while ((r = SSL_shutdown_ex(conn_, 0, nullptr, 0)) != 1 && !blocking &&
           Clock::now() < close_deadline)
      wait_for_events(conn_, close_deadline);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(server.stop().bytes_received(), kTotal);
    SSL_free(conn_);
    conn_ = nullptr;
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

}  // namespace
}  // namespace tsrl::test
