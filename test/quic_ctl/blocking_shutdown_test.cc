// Blocking shutdown over a loopback UDP socket, at the real clock. The handshake runs
// non-blocking, the test moving the echo server's datagrams itself; the waits tested need no
// answer from the peer (the closing period and the idle timeout end on the connection's own
// timers), so no thread serves the peer while the connection waits in select.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "internal/bsd_socket.h"
#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/quic/quic_conn_local.h"
#include "support/ngtcp2_echo_server.h"
#include "support/quic_echo_client.h"
#include "support/seed.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

// Long enough for a loaded machine, unless a test waits for the idle timeout itself.
constexpr uint64_t kLongIdleMs = 30000;
constexpr uint64_t kShortIdleMs = 3000;
constexpr uint64_t kSecond = 1000000000;

class QuicBlockingShutdown : public SocketTest {
 protected:
  // The connection, connected and blocking; its idle timeout bounds every wait.
  void connect(uint64_t idle_ms) {
    srv_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(srv_, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    ASSERT_EQ(::bind(srv_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(::getsockname(srv_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    EchoServerConfig cfg;
    cfg.seed = seeded_rng()();
    server_.emplace(cfg);

    ASSERT_NO_FATAL_FAILURE(new_echo_client(&ctx_, &ssl_));
    qc_ = tsrl_quic_conn_of(ssl_);
    ASSERT_EQ(SSL_set_value_uint(ssl_, SSL_VALUE_CLASS_FEATURE_REQUEST, SSL_VALUE_QUIC_IDLE_TIMEOUT,
                                 idle_ms),
              1);

    const int fd = BIO_socket(net::kAfInet, net::kSockDgram, net::kIpprotoUdp, 0);
    ASSERT_GE(fd, 0);
    BIO* udp = BIO_new_dgram(fd, BIO_CLOSE);
    ASSERT_NE(udp, nullptr);
    ASSERT_EQ(BIO_up_ref(udp), 1);
    ASSERT_EQ(tsrl_quic_conn_set0_net_rbio(ssl_, udp), 1);
    ASSERT_EQ(tsrl_quic_conn_set0_net_wbio(ssl_, udp), 1);
    BIO_ADDR* peer = loopback(ntohs(a.sin_port));
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(tsrl_quic_conn_set_initial_peer_addr(ssl_, peer), 1);
    BIO_ADDR_free(peer);
    ASSERT_EQ(tsrl_quic_conn_get_blocking_mode(ssl_), 1);

    // The handshake without blocking, serving the peer between the calls.
    ASSERT_EQ(tsrl_quic_conn_set_blocking_mode(ssl_, 0), 1);
    const uint64_t limit = mono_ns() + 20 * kSecond;
    while (!(tsrl_quic_connect(ssl_) == 1 && tsrl_quic_channel_is_handshake_confirmed(qc_->ch) &&
             server_->handshake_completed())) {
      ASSERT_LT(mono_ns(), limit);
      ASSERT_FALSE(tsrl_quic_channel_is_term_any(qc_->ch));
      pollfd p{srv_, POLLIN, 0};
      (void)::poll(&p, 1, 1);
      serve();
      tsrl_quic_handle_events(ssl_);
    }
    ERR_clear_error();
    ASSERT_EQ(tsrl_quic_conn_set_blocking_mode(ssl_, 1), 1);
    ASSERT_EQ(qc_->blocking, 1u);
  }

  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    server_.reset();
    if (srv_ >= 0) ::close(srv_);
    ERR_clear_error();
    SocketTest::TearDown();
  }

  // Hands the client's datagrams to the server and the server's answers back.
  void serve() {
    unsigned char buf[65536];
    for (;;) {
      socklen_t len = sizeof(client_);
      const ssize_t n =
          ::recvfrom(srv_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&client_), &len);
      if (n <= 0) break;
      have_client_ = true;
      server_->on_datagram(Bytes(buf, buf + n), mono_ns());
    }
    server_->on_timer(mono_ns());
    Bytes out;
    while (server_->next_datagram(&out)) {
      if (have_client_)
        (void)::sendto(srv_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&client_),
                       sizeof(client_));
    }
  }

  std::optional<Ngtcp2EchoServer> server_;
  int srv_ = -1;
  sockaddr_in client_{};
  bool have_client_ = false;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  QUIC_CONNECTION* qc_ = nullptr;
};

TEST_F(QuicBlockingShutdown, TheCloseWaitsForTheEndOfTheClosingPeriod) {
  ASSERT_NO_FATAL_FAILURE(connect(kLongIdleMs));
  const SSL_SHUTDOWN_EX_ARGS args{9, "done"};
  EXPECT_EQ(SSL_shutdown_ex(ssl_, SSL_SHUTDOWN_FLAG_NO_STREAM_FLUSH, &args, sizeof(args)), 1);
  EXPECT_TRUE(tsrl_quic_channel_is_terminated(qc_->ch));
  SSL_CONN_CLOSE_INFO info{};
  ASSERT_EQ(SSL_get_conn_close_info(ssl_, &info, sizeof(info)), 1);
  EXPECT_EQ(info.error_code, 9u);
  EXPECT_EQ(info.flags, SSL_CONN_CLOSE_FLAG_LOCAL);
  // The peer got the close even though nobody served it during the wait.
  serve();
  EXPECT_TRUE(server_->peer_close().received);
  EXPECT_EQ(server_->peer_close().code, 9u);
}

TEST_F(QuicBlockingShutdown, ARapidCloseDoesNotWait) {
  ASSERT_NO_FATAL_FAILURE(connect(kLongIdleMs));
  EXPECT_EQ(SSL_shutdown_ex(ssl_, SSL_SHUTDOWN_FLAG_RAPID | SSL_SHUTDOWN_FLAG_NO_STREAM_FLUSH,
                            nullptr, 0),
            0);
  EXPECT_TRUE(tsrl_quic_channel_is_closing(qc_->ch));
  // Without the flag the next call waits for the end.
  EXPECT_EQ(SSL_shutdown_ex(ssl_, 0, nullptr, 0), 1);
  EXPECT_TRUE(tsrl_quic_channel_is_terminated(qc_->ch));
}

TEST_F(QuicBlockingShutdown, TheFlushWaitEndsWhenTheConnectionDoes) {
  ASSERT_NO_FATAL_FAILURE(connect(kShortIdleMs));
  size_t written = 0;
  ASSERT_EQ(tsrl_quic_write(ssl_, "unacknowledged", 14, &written), 1);
  // The peer is not served: nothing is acknowledged, and the idle timeout ends the connection.
  EXPECT_EQ(SSL_shutdown_ex(ssl_, 0, nullptr, 0), 0);
  // An idle connection ends without a closing period.
  EXPECT_TRUE(tsrl_quic_channel_is_terminated(qc_->ch));
  EXPECT_TRUE(qc_->shutting_down);
  EXPECT_EQ(SSL_shutdown_ex(ssl_, 0, nullptr, 0), 1);
  SSL_CONN_CLOSE_INFO info{};
  ASSERT_EQ(SSL_get_conn_close_info(ssl_, &info, sizeof(info)), 1);
  EXPECT_EQ(info.flags, SSL_CONN_CLOSE_FLAG_LOCAL | SSL_CONN_CLOSE_FLAG_TRANSPORT);
}

}  // namespace
}  // namespace tsrl::test
