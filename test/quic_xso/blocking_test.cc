// Blocking stream calls over a loopback UDP socket: the echo server runs on a thread of the test
// behind its own socket, at the real clock, and the connection's calls wait in select until the
// peer's answer lets them finish. Every wait is bounded by the idle timeout of both sides.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "internal/bsd_socket.h"
#include "quic_xso/xso_rig.h"
#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/quic/quic_conn_local.h"
#include "support/err_peek.h"
#include "support/ngtcp2_echo_server.h"
#include "support/quic_echo_client.h"
#include "support/seed.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

// The echo server on its own loopback socket and thread. Work for the server (opening or
// resetting its streams) is queued and run on the thread.
class ServerThread {
 public:
  // Port 0 asks the kernel for a free port, which getsockname reads back. If a socket call fails,
  // port_ stays 0 and no thread starts; connect() checks for that.
  explicit ServerThread(EchoServerConfig cfg) : server_(std::move(cfg)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    // Started last, because loop() reads fd_ without a lock.
    thread_ = std::thread([this] { loop(); });
  }
  // The join comes before the close, so the loop never polls a closed descriptor. joinable() is
  // false when the constructor gave up early.
  ~ServerThread() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  uint16_t port() const { return port_; }
  // Does not wake the thread: the work runs when poll next returns, after at most about 5 ms on a
  // quiet socket. It runs on the server's thread, so it may use the server freely but must not
  // touch the test's state unguarded.
  void post(std::function<void(Ngtcp2EchoServer&, uint64_t)> work) {
    std::lock_guard<std::mutex> lk(mu_);
    work_.push_back(std::move(work));
  }

 private:
  // One round takes in at most one datagram, runs the queued work, lets timers fire and then sends
  // all that the server has ready. server_ needs no lock, since nothing but this thread uses it
  // once the thread runs.
  void loop() {
    sockaddr_in peer{};
    bool have_peer = false;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      (void)::poll(&p, 1, 5);  // wakes for a datagram, a timer or queued work
      const uint64_t now = mono_ns();
      if ((p.revents & POLLIN) != 0) {
        unsigned char buf[65536];
        // Reset each round, since recvfrom overwrites it with the size of the address it stored.
        socklen_t len = sizeof(peer);
        const ssize_t n =
            ::recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&peer), &len);
        if (n > 0) {
          have_peer = true;
          server_.on_datagram(Bytes(buf, buf + n), now);
        }
      }
      {
        std::deque<std::function<void(Ngtcp2EchoServer&, uint64_t)>> work;
        {
          std::lock_guard<std::mutex> lk(mu_);
          // Swapping the queue out keeps the lock short and lets the work run unlocked, so work
          // that itself calls post() does not deadlock; its item runs in the next round.
          work.swap(work_);
        }
        for (auto& w : work) w(server_, now);
      }
      server_.on_timer(now);
      Bytes out;
      while (server_.next_datagram(&out)) {
        // Until a first datagram names the peer there is nowhere to send, and what the server
        // produced is dropped. Later replies go to the sender of the latest datagram.
        if (have_peer)
          (void)::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                         sizeof(peer));
      }
    }
  }

  Ngtcp2EchoServer server_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::deque<std::function<void(Ngtcp2EchoServer&, uint64_t)>> work_;
  std::thread thread_;
};

class BlockingTest : public SocketTest {
 protected:
  // The connection is freed while the server thread still runs; only then is the thread joined and
  // its socket closed. SSL_free and SSL_CTX_free accept null, so this also holds after a connect()
  // that failed early.
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    server_.reset();
    ERR_clear_error();
    SocketTest::TearDown();
  }

  // A blocking connection to a fresh server, connected.
  void connect(EchoServerConfig cfg = {}) {
    // The seed and the idle timeout are set here whatever the test passed in; its other limits are
    // kept.
    cfg.seed = seeded_rng()();
    cfg.max_idle_timeout_ms = 10000;
    server_.emplace(cfg);
    ASSERT_NE(server_->port(), 0);
    ASSERT_NO_FATAL_FAILURE(new_echo_client(&ctx_, &ssl_));
    qc_ = tsrl_quic_conn_of(ssl_);
    const int fd = BIO_socket(net::kAfInet, net::kSockDgram, net::kIpprotoUdp, 0);
    ASSERT_GE(fd, 0);
    BIO* udp = BIO_new_dgram(fd, BIO_CLOSE);
    ASSERT_NE(udp, nullptr);
    // The same BIO serves reading and writing. Each set0 call takes over one reference, so the
    // second one is needed to avoid a double free.
    ASSERT_EQ(BIO_up_ref(udp), 1);
    ASSERT_EQ(tsrl_quic_conn_set0_net_rbio(ssl_, udp), 1);
    ASSERT_EQ(tsrl_quic_conn_set0_net_wbio(ssl_, udp), 1);
    BIO_ADDR* peer = loopback(server_->port());
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(tsrl_quic_conn_set_initial_peer_addr(ssl_, peer), 1);
    BIO_ADDR_free(peer);
    // The tests depend on this: without blocking mode the calls would return at once instead of
    // waiting for the peer.
    ASSERT_EQ(qc_->blocking, 1u);
    ASSERT_EQ(tsrl_quic_connect(ssl_), 1);
  }

  // Blocking reads to the end of the stream.
  std::string read_to_end(SSL* s) {
    std::string got;
    char buf[16384];
    size_t r = 0;
    while (tsrl_quic_read(s, buf, sizeof(buf), &r) == 1) got.append(buf, r);
    // The loop also stops on a failure such as an idle timeout, so the cause is checked: only the
    // peer's FIN gives ZERO_RETURN.
    EXPECT_EQ(tsrl_quic_get_error(s, 0), SSL_ERROR_ZERO_RETURN);
    return got;
  }

  // Optional because the server is built by connect() with the test's configuration. emplace
  // constructs it in place, as ServerThread cannot be copied.
  std::optional<ServerThread> server_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  // Looked up from ssl_ and not freed on its own; not to be used after ssl_ is freed.
  QUIC_CONNECTION* qc_ = nullptr;
};

TEST_F(BlockingTest, WriteAndReadWaitForTheEcho) {
  ASSERT_NO_FATAL_FAILURE(connect());
  size_t n = 0;
  ASSERT_EQ(tsrl_quic_write(ssl_, "hello", 5, &n), 1);
  EXPECT_EQ(n, 5u);
  char buf[8];
  ASSERT_EQ(tsrl_quic_read(ssl_, buf, sizeof(buf), &n), 1);  // waits for the echo
  EXPECT_EQ(std::string(buf, n), "hello");
}

TEST_F(BlockingTest, WriteBeyondTheCreditWaitsForMore) {
  EchoServerConfig cfg;
  // The first 4000 bytes fit the server's stream limit; the other 96000 can leave only as it
  // raises the limit, so the single write has to wait for those updates.
  cfg.initial_max_stream_data_bidi_remote = 4000;
  ASSERT_NO_FATAL_FAILURE(connect(cfg));
  const std::string data(100000, 'w');
  size_t n = 0;
  ASSERT_EQ(tsrl_quic_write_flags(ssl_, data.data(), data.size(), SSL_WRITE_FLAG_CONCLUDE, &n), 1);
  EXPECT_EQ(n, data.size());
  EXPECT_EQ(read_to_end(ssl_), data);
}

TEST_F(BlockingTest, ReadWaitsForThePeersFirstStream) {
  ASSERT_NO_FATAL_FAILURE(connect());
  server_->post([](Ngtcp2EchoServer& s, uint64_t now) {
    (void)s.open_stream(false, Bytes{'f', 'i', 'r', 's', 't'}, true, now);
  });
  EXPECT_EQ(read_to_end(ssl_), "first");
  // The low two bits of a stream id give the initiator and direction: 1 is the server's first
  // bidirectional stream, which the read took as the connection's default stream.
  EXPECT_EQ(tsrl_quic_get_stream_id(ssl_), 1u);
}

TEST_F(BlockingTest, AcceptWaitsUnlessAskedNotTo) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_EQ(tsrl_quic_set_incoming_stream_policy(ssl_, SSL_INCOMING_STREAM_POLICY_ACCEPT, 0), 1);
  EXPECT_EQ(tsrl_quic_accept_stream(ssl_, SSL_ACCEPT_STREAM_NO_BLOCK), nullptr);
  // Null with an empty error queue means that nothing is waiting, as opposed to a refused call.
  EXPECT_EQ(ERR_peek_error(), 0u);
  server_->post([](Ngtcp2EchoServer& s, uint64_t now) {
    (void)s.open_stream(true, Bytes{'u', 'n', 'i'}, true, now);
  });
  SSL* in = tsrl_quic_accept_stream(ssl_, 0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(tsrl_quic_get_stream_id(in), 3u);
  EXPECT_EQ(read_to_end(in), "uni");
  SSL_free(in);
}

TEST_F(BlockingTest, NewStreamWaitsForThePeersCredit) {
  EchoServerConfig cfg;
  // The first stream uses up the whole allowance, so a second needs new credit from the server.
  cfg.initial_max_streams_bidi = 1;
  ASSERT_NO_FATAL_FAILURE(connect(cfg));
  SSL* first = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(tsrl_quic_conn_stream_new(ssl_, SSL_STREAM_FLAG_NO_BLOCK), nullptr);
  EXPECT_EQ(last_reason(), SSL_R_STREAM_COUNT_LIMITED);
  ERR_clear_error();
  size_t n = 0;
  ASSERT_EQ(tsrl_quic_write_flags(first, "one", 3, SSL_WRITE_FLAG_CONCLUDE, &n), 1);
  // Reading to the end finishes the stream in both directions, which the next call relies on.
  EXPECT_EQ(read_to_end(first), "one");
  // The server lets another stream in once the first has ended on both sides.
  SSL* second = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(second, nullptr);
  // Ids of one kind go up in steps of four, so the client's second bidirectional stream is 0 + 4.
  EXPECT_EQ(tsrl_quic_get_stream_id(second), 4u);
  SSL_free(second);
  SSL_free(first);
}

}  // namespace
}  // namespace tsrl::test
