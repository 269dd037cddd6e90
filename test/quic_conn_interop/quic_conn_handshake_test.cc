// The QUIC connection object against ngtcp2's echo server, in process: the datagram pair's far
// half behind a lossy link, the connection's clock the test's. The handshake is driven as a
// non-blocking application drives it: repeated connects, the event timeout and handle_events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "host/timeval.h"
#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/quic/quic_conn_local.h"
#include "ssl/quic/quic_port.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"
#include "support/lossy_link.h"
#include "support/ngtcp2_echo_server.h"
#include "support/opener_fixture.h"
#include "support/quic_echo_client.h"
#include "support/seed.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

constexpr uint64_t kMs = 1000000;

class QuicConnPeerTest : public OpenerTest {
 protected:
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    link_.reset();
    server_.reset();
    BIO_free(far_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  void start(const char* host, LossSchedule up = {}, LossSchedule down = {}) {
    EchoServerConfig scfg;
    scfg.seed = rng_();
    server_.emplace(scfg);
    ASSERT_NO_FATAL_FAILURE(new_echo_client(&ctx_, &ssl_));
    qc_ = tsrl_quic_conn_of(ssl_);
    qc_->override_now_cb = [](void* arg) -> TSRL_TIME { return *static_cast<TSRL_TIME*>(arg); };
    qc_->override_now_cb_arg = &now_;
    ASSERT_EQ(SSL_set1_host(ssl_, host), 1);
    BIO* near = nullptr;
    ASSERT_EQ(BIO_new_bio_dgram_pair(&near, 1 << 20, &far_, 1 << 20), 1);
    SSL_set_bio(ssl_, near, near);
    link_.emplace(far_, up, down, rng_());
  }

  // Connects until it returns other than -1 with want read, moving datagrams and the clock as
  // the event timeout says; the result of the last connect.
  int connect_loop(uint64_t limit_ms = 60000) {
    const TSRL_TIME limit = now_ + limit_ms * kMs;
    int ret = -1;
    while (now_ < limit) {
      ret = SSL_connect(ssl_);
      if (ret != -1 || SSL_get_error(ssl_, ret) != SSL_ERROR_WANT_READ) return ret;
      const size_t moved = link_->pump(*server_, now_);
      if (moved != 0) {
        now_ += kMs;
        server_->on_timer(now_);
        continue;
      }
      link_->release_held(*server_, now_);
      TimeVal tv{};
      int inf = 0;
      EXPECT_EQ(SSL_get_event_timeout(ssl_, &tv, &inf), 1);
      TSRL_TIME next = now_ + kMs;
      if (!inf)
        next = now_ + std::max<TSRL_TIME>(
                          kMs / 1000, tv.seconds * 1000 * kMs + TSRL_TIME{tv.microseconds} * 1000);
      next = std::min<TSRL_TIME>(next, server_->expiry());
      now_ = std::min(std::max(next, now_ + kMs / 1000), limit);
      server_->on_timer(now_);
      EXPECT_EQ(SSL_handle_events(ssl_), 1);
    }
    return ret;
  }

  std::mt19937_64 rng_ = seeded_rng();
  std::optional<Ngtcp2EchoServer> server_;
  std::optional<LossyLink> link_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  QUIC_CONNECTION* qc_ = nullptr;
  BIO* far_ = nullptr;
  TSRL_TIME now_ = 1000 * kMs;
};

TEST_F(QuicConnPeerTest, NonBlockingConnectCompletesTheHandshake) {
  start("quic.test");
  ASSERT_EQ(connect_loop(), 1) << ERR_error_string(ERR_peek_error(), nullptr);
  EXPECT_TRUE(tsrl_quic_channel_is_handshake_complete(qc_->ch));
  EXPECT_EQ(SSL_is_init_finished(ssl_), 1);
  // A finished handshake answers at once, with nothing recorded.
  ERR_clear_error();
  EXPECT_EQ(SSL_do_handshake(ssl_), 1);
  EXPECT_EQ(SSL_get_error(ssl_, 1), SSL_ERROR_NONE);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // What TLS agreed, through the generic calls on the connection.
  const unsigned char* proto = nullptr;
  unsigned len = 0;
  SSL_get0_alpn_selected(ssl_, &proto, &len);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(proto), len), "tsrl-echo");
  EXPECT_EQ(SSL_get_verify_result(ssl_), X509_V_OK);
  EXPECT_EQ(SSL_version(ssl_), 1);
  // Open: the idle timer keeps a deadline.
  TimeVal tv{};
  int inf = 1;
  ASSERT_EQ(SSL_get_event_timeout(ssl_, &tv, &inf), 1);
  EXPECT_EQ(inf, 0);
}

TEST_F(QuicConnPeerTest, HandshakeUnderLossCompletes) {
  start("quic.test", LossSchedule{20, 0, 10, 0, 0}, LossSchedule{20, 5, 10, 0, 0});
  // The first flight is lost for certain; the probe timeout sends it again.
  ASSERT_EQ(SSL_connect(ssl_), -1);
  ASSERT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_WANT_READ);
  int lost = 0;
  unsigned char dgram[2048];
  while (BIO_read(far_, dgram, sizeof(dgram)) > 0) ++lost;
  ASSERT_GT(lost, 0);
  ASSERT_EQ(connect_loop(), 1) << ERR_error_string(ERR_peek_error(), nullptr);
  EXPECT_TRUE(tsrl_quic_channel_is_handshake_complete(qc_->ch));
}

TEST_F(QuicConnPeerTest, FailedVerificationStopsTheHandshakeAsShutdown) {
  start("other.test");
  EXPECT_EQ(connect_loop(), 0);
  EXPECT_TRUE(tsrl_quic_channel_is_term_any(qc_->ch));
  EXPECT_EQ(SSL_get_error(ssl_, 0), SSL_ERROR_SSL);
  bool saw_shutdown = false;
  for (unsigned long e; (e = ERR_get_error()) != 0;)
    if (ERR_GET_REASON(e) == SSL_R_PROTOCOL_IS_SHUTDOWN) saw_shutdown = true;
  EXPECT_TRUE(saw_shutdown);
  EXPECT_NE(SSL_get_verify_result(ssl_), X509_V_OK);
  // It stays refused.
  EXPECT_EQ(SSL_connect(ssl_), 0);
}

TEST_F(QuicConnPeerTest, StreamObjectsAnswerForTheirConnection) {
  start("quic.test");
  ASSERT_EQ(connect_loop(), 1) << ERR_error_string(ERR_peek_error(), nullptr);
  SSL* xso = SSL_new_stream(ssl_, 0);
  ASSERT_NE(xso, nullptr) << ERR_error_string(ERR_peek_error(), nullptr);
  EXPECT_EQ(xso->type, kSslTypeQuicStream);
  EXPECT_EQ(SSL_get0_connection(xso), ssl_);
  EXPECT_EQ(SSL_is_connection(xso), 0);
  EXPECT_EQ(tsrl_ssl_connection(xso), nullptr);
  // The handshake of a finished connection, through its stream; the role setters pass streams by.
  SSL_set_accept_state(xso);
  EXPECT_EQ(qc_->as_server_state, 0u);
  EXPECT_EQ(SSL_connect(xso), 1);
  EXPECT_EQ(SSL_do_handshake(xso), 1);
  // Descriptors belong to the connection.
  EXPECT_EQ(SSL_set_fd(xso, 3), 0);
  {
    const unsigned long e = ERR_get_error();
    EXPECT_EQ(ERR_GET_REASON(e), SSL_R_CONN_USE_ONLY);
  }
  ERR_clear_error();
  // Blocking: the connection's until the stream has its own setting.
  QUIC_XSO* x = tsrl_quic_xso_of(xso);
  EXPECT_EQ(SSL_get_blocking_mode(xso), 0);
  EXPECT_EQ(SSL_set_blocking_mode(xso, 1), 0);
  {
    const unsigned long e = ERR_get_error();
    EXPECT_EQ(ERR_GET_REASON(e), ERR_GET_REASON(ERR_R_UNSUPPORTED));
  }
  EXPECT_EQ(x->desires_blocking_set, 0u);
  EXPECT_EQ(SSL_set_blocking_mode(xso, 0), 1);
  EXPECT_EQ(x->desires_blocking_set, 1u);
  EXPECT_EQ(SSL_get_blocking_mode(xso), 0);
  EXPECT_EQ(qc_->desires_blocking, 1u);  // the connection's wish is its own
  // Error kinds are each object's own.
  x->last_error = SSL_ERROR_WANT_WRITE;
  qc_->last_error = SSL_ERROR_WANT_READ;
  EXPECT_EQ(SSL_get_error(xso, -1), SSL_ERROR_WANT_WRITE);
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_WANT_READ);
  EXPECT_EQ(SSL_want(xso), 2);   // writing
  EXPECT_EQ(SSL_want(ssl_), 3);  // reading
  // The deciding event-handling mode: a stream's own when set, else the connection's.
  QUIC_CALL_CTX cctx;
  ASSERT_EQ(tsrl_quic_expect_quic(xso, &cctx), 1);
  EXPECT_EQ(tsrl_quic_can_auto_tick(&cctx), 1);
  qc_->event_handling_mode = SSL_VALUE_EVENT_HANDLING_MODE_EXPLICIT;
  EXPECT_EQ(tsrl_quic_can_auto_tick(&cctx), 0);
  x->event_handling_mode = SSL_VALUE_EVENT_HANDLING_MODE_IMPLICIT;
  EXPECT_EQ(tsrl_quic_can_auto_tick(&cctx), 1);
  qc_->event_handling_mode = SSL_VALUE_EVENT_HANDLING_MODE_IMPLICIT;
  x->event_handling_mode = SSL_VALUE_EVENT_HANDLING_MODE_EXPLICIT;
  EXPECT_EQ(tsrl_quic_can_auto_tick(&cctx), 0);
  ASSERT_EQ(tsrl_quic_expect_quic(ssl_, &cctx), 1);
  EXPECT_EQ(tsrl_quic_can_auto_tick(&cctx), 1);
  // A network failure outranks both.
  tsrl_quic_port_raise_net_error(qc_->port, nullptr);
  ERR_clear_error();
  EXPECT_EQ(SSL_get_error(xso, -1), SSL_ERROR_SYSCALL);
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_SYSCALL);
  // The stream keeps its connection alive: freeing the connection first frees nothing yet.
  SSL_free(ssl_);
  EXPECT_EQ(SSL_get0_connection(xso), &qc_->ssl);
  EXPECT_EQ(qc_->num_xso, 1u);
  ssl_ = nullptr;
  SSL_free(xso);
}

TEST_F(QuicConnPeerTest, TheDefaultStreamIsFreedWithItsConnection) {
  start("quic.test");
  ASSERT_EQ(connect_loop(), 1) << ERR_error_string(ERR_peek_error(), nullptr);
  size_t written = 0;
  ASSERT_EQ(SSL_write_ex(ssl_, "ping", 4, &written), 1)
      << ERR_error_string(ERR_peek_error(), nullptr);
  EXPECT_EQ(written, 4u);
  ASSERT_NE(qc_->default_xso, nullptr);
  // No reference of the default stream holds the connection: one free releases both (the
  // opener's pool check at tear-down finds anything left).
  EXPECT_EQ(qc_->ssl.references, 1);
  SSL_free(ssl_);
  ssl_ = nullptr;
}

// While the application holds it, the verification of the server's chain asks for a retry (as
// a callback that waits for an outside answer does); then it accepts.
bool g_hold_verify = false;
int hold_verify(int ok, X509_STORE_CTX* store) {
  auto* tls =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (X509_STORE_CTX_get_error_depth(store) == 0 && g_hold_verify)
    tsrl_ssl_connection(tls)->rwstate = TSRL_RW_RETRY_VERIFY;
  return ok;
}

TEST_F(QuicConnPeerTest, AHandshakeWaitingForTheApplicationReportsItsKind) {
  start("quic.test");
  g_hold_verify = true;
  SSL_set_verify(ssl_, SSL_VERIFY_PEER, hold_verify);
  int ret = connect_loop(2000);
  ASSERT_EQ(ret, -1) << ERR_error_string(ERR_peek_error(), nullptr);
  EXPECT_EQ(SSL_get_error(ssl_, ret), SSL_ERROR_WANT_RETRY_VERIFY);
  EXPECT_EQ(qc_->last_error, SSL_ERROR_WANT_RETRY_VERIFY);
  EXPECT_EQ(SSL_want(ssl_), TSRL_RW_RETRY_VERIFY);
  EXPECT_FALSE(tsrl_quic_channel_is_handshake_complete(qc_->ch));
  // Released, the verification goes on and the handshake completes.
  g_hold_verify = false;
  ret = connect_loop();
  EXPECT_EQ(ret, 1) << ERR_error_string(ERR_peek_error(), nullptr);
  EXPECT_EQ(SSL_get_error(ssl_, ret), SSL_ERROR_NONE);
}

}  // namespace
}  // namespace tsrl::test
