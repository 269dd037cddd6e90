// The error kinds of a real TLS 1.3 connection over non-blocking loopback TCP sockets, our client
// against our server: want read before the server answered, want write on a socket the peer
// does not drain (and a retry that then completes), zero return after close_notify, and a
// system-call failure when the peer resets the connection or the application's transport reads
// nothing without saying why. The asynchronous kinds: no job can run on this platform, so
// asynchronous mode ends in "want async job" and never pauses.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "conn_pair.h"
#include "internal/timer.h"
#include "support/socket_fixture.h"
#include "support/time_bound.h"
#include "tessrel/async.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"
#include "tessrel/x509_vfy.h"

namespace {

using tsrl::test::server_data;

time_t deadline_in(int seconds) {
  return static_cast<time_t>(tsrl_time_now() / 1000000000u) + seconds;
}

bool is_wait(int kind) { return kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE; }

class SocketKinds : public tsrl::test::SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    sctx_ = SSL_CTX_new(TLS_server_method());
    cctx_ = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(sctx_, nullptr);
    ASSERT_NE(cctx_, nullptr);
    ASSERT_EQ(
        SSL_CTX_use_certificate_file(sctx_, server_data("server_ec.pem").c_str(), SSL_FILETYPE_PEM),
        1);
    ASSERT_EQ(
        SSL_CTX_use_PrivateKey_file(sctx_, server_data("server_ec.key").c_str(), SSL_FILETYPE_PEM),
        1);
    ASSERT_EQ(SSL_CTX_load_verify_locations(cctx_, server_data("root.pem").c_str(), nullptr), 1);
    SSL_CTX_set_verify(cctx_, SSL_VERIFY_PEER, nullptr);
    for (SSL_CTX* c : {sctx_, cctx_})
      ASSERT_EQ(SSL_CTX_ctrl(c, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_3_VERSION, nullptr), 1);
    uint16_t port = 0;
    listener_ = listener(&port);
    ASSERT_GE(listener_, 0);
    client_fd_ = BIO_socket(2, 1, 0, 0);
    ASSERT_GE(client_fd_, 0);
    BIO_ADDR* a = loopback(port);
    ASSERT_EQ(BIO_connect(client_fd_, a, 0), 1);
    BIO_ADDR_free(a);
    server_fd_ = BIO_accept_ex(listener_, nullptr, 0);
    ASSERT_GE(server_fd_, 0);
    ASSERT_EQ(BIO_socket_nbio(client_fd_, 1), 1);
    ASSERT_EQ(BIO_socket_nbio(server_fd_, 1), 1);
    client_ = SSL_new(cctx_);
    server_ = SSL_new(sctx_);
    ASSERT_NE(client_, nullptr);
    ASSERT_NE(server_, nullptr);
    ASSERT_EQ(SSL_set_fd(client_, client_fd_), 1);
    ASSERT_EQ(SSL_set_fd(server_, server_fd_), 1);
    ASSERT_EQ(SSL_set1_host(client_, "server.test"), 1);
    SSL_set_connect_state(client_);
    SSL_set_accept_state(server_);
  }
  void TearDown() override {
    SSL_free(client_);
    SSL_free(server_);
    SSL_CTX_free(sctx_);
    SSL_CTX_free(cctx_);
    for (int fd : {client_fd_, server_fd_, listener_})
      if (fd >= 0) BIO_closesocket(fd);
    SocketTest::TearDown();
  }
  // Drives both sides until both finished; a side waiting for input waits on its socket, each
  // wait and the whole run bounded.
  bool handshake() {
    const time_t deadline = deadline_in(20);
    bool cdone = false, sdone = false;
    while (!(cdone && sdone)) {
      if (!cdone) {
        const int r = SSL_do_handshake(client_);
        cdone = r == 1;
        if (!cdone && !is_wait(SSL_get_error(client_, r))) return false;
      }
      if (!sdone) {
        const int r = SSL_do_handshake(server_);
        sdone = r == 1;
        if (!sdone && !is_wait(SSL_get_error(server_, r))) return false;
      }
      if (cdone && sdone) break;
      // The server has answered what it read by now: the client's turn unless it is done.
      SSL* waiter = !cdone ? client_ : server_;
      if (deadline_in(0) > deadline) return false;
      (void)BIO_wait(SSL_get_rbio(waiter), deadline_in(1), 10);
      ERR_clear_error();
    }
    return true;
  }
  // Reads until the result is more than a wait for input: the last result and its kind.
  int read_settled(SSL* s, std::string* got, int* kind) {
    const time_t deadline = deadline_in(10);
    char buf[4096];
    for (;;) {
      const int r = SSL_read(s, buf, sizeof(buf));
      *kind = SSL_get_error(s, r);
      if (r > 0) {
        got->append(buf, static_cast<size_t>(r));
        continue;
      }
      if (*kind != SSL_ERROR_WANT_READ || BIO_wait(SSL_get_rbio(s), deadline, 10) <= 0) return r;
    }
  }

  SSL_CTX* sctx_ = nullptr;
  SSL_CTX* cctx_ = nullptr;
  SSL* client_ = nullptr;
  SSL* server_ = nullptr;
  int listener_ = -1;
  int client_fd_ = -1;
  int server_fd_ = -1;
};

TEST_F(SocketKinds, WantReadBeforeTheServerAnswersThenAHandshake) {
  EXPECT_EQ(SSL_do_handshake(client_), -1);
  EXPECT_EQ(SSL_get_error(client_, -1), SSL_ERROR_WANT_READ);
  // The server has the ClientHello but no answer from the client yet after its flight.
  ASSERT_TRUE(handshake());
  EXPECT_EQ(SSL_version(client_), TLS1_3_VERSION);
  EXPECT_EQ(SSL_get_verify_result(client_), X509_V_OK);
  // An established connection with nothing to read waits too.
  char buf[8];
  EXPECT_EQ(SSL_read(server_, buf, sizeof(buf)), -1);
  EXPECT_EQ(SSL_get_error(server_, -1), SSL_ERROR_WANT_READ);
}

TEST_F(SocketKinds, AFullSocketWantsWriteAndTheRetryCompletes) {
  ASSERT_TRUE(handshake());
  const std::string chunk(16384, 'w');
  size_t sent = 0;
  int kind = SSL_ERROR_NONE;
  // The server reads nothing: the socket buffers fill within a bounded number of writes.
  for (int i = 0; i < 8192 && kind == SSL_ERROR_NONE; ++i) {
    const int r = SSL_write(client_, chunk.data(), static_cast<int>(chunk.size()));
    kind = SSL_get_error(client_, r);
    if (r > 0) sent += static_cast<size_t>(r);
  }
  ASSERT_EQ(kind, SSL_ERROR_WANT_WRITE);
  // The server drains the socket while the client repeats the same write until it goes through.
  const time_t deadline = deadline_in(20);
  std::string got;
  char buf[16384];
  bool written = false;
  while (!written || got.size() < sent) {
    ASSERT_LE(deadline_in(0), deadline) << got.size() << " of " << sent;
    if (!written) {
      const int r = SSL_write(client_, chunk.data(), static_cast<int>(chunk.size()));
      if (r > 0) {
        written = true;
        sent += static_cast<size_t>(r);
      } else {
        ASSERT_EQ(SSL_get_error(client_, r), SSL_ERROR_WANT_WRITE);
      }
    }
    const int r = SSL_read(server_, buf, sizeof(buf));
    if (r > 0) {
      got.append(buf, static_cast<size_t>(r));
    } else {
      ASSERT_EQ(SSL_get_error(server_, r), SSL_ERROR_WANT_READ);
      if (written) (void)BIO_wait(SSL_get_rbio(server_), deadline_in(1), 10);
    }
  }
  EXPECT_EQ(got.size(), sent);
  EXPECT_EQ(got, std::string(sent, 'w'));
}

TEST_F(SocketKinds, CloseNotifyIsAZeroReturn) {
  ASSERT_TRUE(handshake());
  ASSERT_EQ(SSL_write(server_, "last", 4), 4);
  EXPECT_EQ(SSL_shutdown(server_), 0);
  std::string got;
  int kind = 0;
  EXPECT_EQ(read_settled(client_, &got, &kind), 0);
  EXPECT_EQ(kind, SSL_ERROR_ZERO_RETURN);
  EXPECT_EQ(got, "last");
  EXPECT_EQ(SSL_get_shutdown(client_) & SSL_RECEIVED_SHUTDOWN, SSL_RECEIVED_SHUTDOWN);
}

TEST_F(SocketKinds, AResetIsASystemCallFailure) {
  ASSERT_TRUE(handshake());
  // The server closes its socket with the client's bytes unread: the kernel resets the
  // connection instead of closing it in order, and no close_notify was sent.
  ASSERT_EQ(SSL_write(client_, "unread", 6), 6);
  std::string got;
  int kind = 0;
  SSL_free(server_);
  server_ = nullptr;
  ASSERT_EQ(BIO_closesocket(server_fd_), 1);
  server_fd_ = -1;
  ERR_clear_error();
  EXPECT_EQ(read_settled(client_, &got, &kind), -1);
  EXPECT_EQ(kind, SSL_ERROR_SYSCALL);
  // A transport failure puts nothing of the library's on the queue.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// An application's transport whose reads return nothing, neither asking for a retry nor
// reporting the end: no record can come of it, so the read fails at once and does not go round.
int read_nothing(BIO* b, char*, int) {
  ++*static_cast<int*>(BIO_get_data(b));
  BIO_clear_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  return 0;
}
long answer_nothing(BIO*, int, long, void*) { return 0; }

TEST_F(SocketKinds, AReadOfNothingThatIsNeitherARetryNorTheEndIsASystemCallFailure) {
  ASSERT_TRUE(handshake());
  BIO_METHOD* meth = BIO_meth_new(BIO_TYPE_SOURCE_SINK | 0x41, "reads nothing");
  ASSERT_NE(meth, nullptr);
  ASSERT_EQ(BIO_meth_set_read(meth, read_nothing), 1);
  ASSERT_EQ(BIO_meth_set_ctrl(meth, answer_nothing), 1);
  BIO* b = BIO_new(meth);
  ASSERT_NE(b, nullptr);
  int reads = 0;
  BIO_set_data(b, &reads);
  BIO_set_init(b, 1);
  SSL_set0_rbio(client_, b);
  ERR_clear_error();
  char buf[16];
  int r = 0;
  {
    const tsrl::test::TimeBound bound(60);
    r = SSL_read(client_, buf, sizeof buf);
  }
  EXPECT_EQ(r, -1);
  EXPECT_EQ(SSL_get_error(client_, r), SSL_ERROR_SYSCALL);
  EXPECT_EQ(reads, 1);
  SSL_free(client_);
  client_ = nullptr;
  BIO_meth_free(meth);
}

TEST_F(SocketKinds, AsynchronousModeFindsNoJobToRun) {
  // No job can be made here (no execution contexts), so the handshake never pauses in a job:
  // it reports that no job was available, every time.
  EXPECT_EQ(ASYNC_get_current_job(), nullptr);
  ASSERT_NE(SSL_ctrl(client_, SSL_CTRL_MODE, SSL_MODE_ASYNC, nullptr) & SSL_MODE_ASYNC, 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(SSL_do_handshake(client_), -1);
    EXPECT_EQ(SSL_get_error(client_, -1), SSL_ERROR_WANT_ASYNC_JOB);
    EXPECT_FALSE(SSL_waiting_for_async(client_));
  }
  // Without the mode the same connection runs its handshake directly.
  (void)SSL_ctrl(client_, SSL_CTRL_CLEAR_MODE, SSL_MODE_ASYNC, nullptr);
  ASSERT_TRUE(handshake());
}

}  // namespace
