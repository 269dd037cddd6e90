// Shutdown of a QUIC connection in its phases, the TLS-style shutdown flags and the close
// information, against ngtcp2's echo server.
#include <cstring>
#include <string>

#include "quic_ctl/ctl_rig.h"

namespace {

using tsrl::test::CtlRig;
using tsrl::test::last_reason;

constexpr uint64_t kNoBlock = SSL_SHUTDOWN_FLAG_NO_BLOCK;
constexpr uint64_t kNoFlush = SSL_SHUTDOWN_FLAG_NO_STREAM_FLUSH;
constexpr uint64_t kWaitPeer = SSL_SHUTDOWN_FLAG_WAIT_PEER;

class QuicShutdown : public CtlRig {
 protected:
  void SetUp() override {
    CtlRig::SetUp();
    ASSERT_NO_FATAL_FAILURE(make());
    ASSERT_NO_FATAL_FAILURE(handshake());
  }

  // Writes on the default stream; the data stays unacknowledged until the link moves.
  void write_unacked(size_t n) {
    std::string data(n, 'q');
    size_t written = 0;
    ASSERT_EQ(tsrl_quic_write(ssl_, data.data(), data.size(), &written), 1);
    ASSERT_EQ(written, n);
  }

  // Calls the shutdown between rounds of the link until it reports termination.
  bool shutdown_until_done(uint64_t flags, const SSL_SHUTDOWN_EX_ARGS* args = nullptr) {
    int ret = 0;
    run([&] { return (ret = SSL_shutdown_ex(ssl_, flags, args, sizeof(*args))) == 1; });
    return ret == 1;
  }

  SSL_CONN_CLOSE_INFO info() {
    SSL_CONN_CLOSE_INFO i{};
    EXPECT_EQ(tsrl_quic_get_conn_close_info(ssl_, &i, sizeof(i)), 1);
    return i;
  }
};

TEST_F(QuicShutdown, CloseAtOnceWithoutFlushThenDoneAfterTheClosingPeriod) {
  write_unacked(4000);
  const SSL_SHUTDOWN_EX_ARGS args{0x1234, "bye now"};
  EXPECT_EQ(SSL_shutdown_ex(ssl_, kNoBlock | kNoFlush, &args, sizeof(args)), 0);
  EXPECT_TRUE(qc_->shutting_down);
  EXPECT_TRUE(tsrl_quic_channel_is_closing(ch()));
  EXPECT_EQ(SSL_get_shutdown(ssl_), SSL_SENT_SHUTDOWN);
  EXPECT_EQ(SSL_get_shutdown(qc_->tls), SSL_SENT_SHUTDOWN);
  const SSL_CONN_CLOSE_INFO i = info();
  EXPECT_EQ(i.error_code, 0x1234u);
  EXPECT_EQ(i.flags, SSL_CONN_CLOSE_FLAG_LOCAL);
  EXPECT_EQ(std::string(i.reason, i.reason_len), "bye now");

  EXPECT_TRUE(shutdown_until_done(kNoBlock | kNoFlush, &args));
  EXPECT_TRUE(tsrl_quic_channel_is_terminated(ch()));
  // The peer heard our application close with its code and reason.
  EXPECT_TRUE(server_->peer_close().received);
  EXPECT_TRUE(server_->peer_close().application);
  EXPECT_EQ(server_->peer_close().code, 0x1234u);
  EXPECT_EQ(server_->peer_close().reason, "bye now");
  // Once terminated, the call answers at once.
  EXPECT_EQ(SSL_shutdown_ex(ssl_, 0, nullptr, 0), 1);
}

TEST_F(QuicShutdown, TheFlushWaitsForTheDataAndRefusesFurtherWrites) {
  write_unacked(20000);
  EXPECT_EQ(SSL_shutdown_ex(ssl_, kNoBlock, nullptr, 0), 0);
  EXPECT_TRUE(qc_->shutting_down);
  EXPECT_TRUE(tsrl_quic_channel_is_active(ch()));
  // The flush does not close the connection.
  EXPECT_EQ(SSL_shutdown_ex(ssl_, kNoBlock, nullptr, 0), 0);
  EXPECT_TRUE(tsrl_quic_channel_is_active(ch()));

  ERR_clear_error();
  size_t written = 0;
  EXPECT_EQ(tsrl_quic_write(ssl_, "x", 1, &written), 0);
  EXPECT_EQ(last_reason(), SSL_R_PROTOCOL_IS_SHUTDOWN);

  // Once the peer acknowledged everything the connection closes with code 0.
  EXPECT_TRUE(shutdown_until_done(kNoBlock));
  EXPECT_GE(server_->bytes_echoed(), 20000u);
  EXPECT_TRUE(server_->peer_close().received);
  EXPECT_EQ(server_->peer_close().code, 0u);
}

TEST_F(QuicShutdown, WaitingForThePeerDoesNotClose) {
  EXPECT_EQ(SSL_shutdown_ex(ssl_, kWaitPeer, nullptr, 0), 0);
  EXPECT_TRUE(tsrl_quic_channel_is_active(ch()));
  EXPECT_FALSE(qc_->shutting_down);
  EXPECT_EQ(SSL_get_shutdown(ssl_), 0);
  // The peer closes: the connection drains, and the call then completes.
  server_->close(7, true, "server done", now_);
  pump();
  EXPECT_EQ(SSL_shutdown_ex(ssl_, kWaitPeer, nullptr, 0), 0);
  EXPECT_TRUE(tsrl_quic_channel_is_term_any(ch()));
  EXPECT_EQ(SSL_get_shutdown(ssl_), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  const SSL_CONN_CLOSE_INFO i = info();
  EXPECT_EQ(i.error_code, 7u);
  EXPECT_EQ(i.flags, 0u);
  EXPECT_EQ(std::string(i.reason, i.reason_len), "server done");
  EXPECT_TRUE(shutdown_until_done(kWaitPeer));
}

TEST_F(QuicShutdown, ThePeersTransportCloseIsFlaggedAsSuch) {
  server_->close(0xA, false, "", now_);
  ASSERT_TRUE(run([&] { return tsrl_quic_channel_is_term_any(ch()) != 0; }));
  const SSL_CONN_CLOSE_INFO i = info();
  EXPECT_EQ(i.error_code, 0xAu);
  EXPECT_EQ(i.flags, SSL_CONN_CLOSE_FLAG_TRANSPORT);
  EXPECT_EQ(SSL_get_shutdown(ssl_), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
}

TEST_F(QuicShutdown, AFailedBlockingWaitKeepsTheStateReached) {
  write_unacked(4000);
  // The pair has no descriptor, so a blocking wait cannot run.
  qc_->blocking = 1;
  EXPECT_EQ(SSL_shutdown_ex(ssl_, 0, nullptr, 0), 0);
  EXPECT_TRUE(qc_->shutting_down);
  EXPECT_TRUE(tsrl_quic_channel_is_active(ch()));
  // The mutex was released: the next calls run.
  qc_->blocking = 0;
  EXPECT_TRUE(shutdown_until_done(kNoBlock));
}

class QuicShutdownStates : public CtlRig {};

TEST_F(QuicShutdownStates, NothingBeforeTermination) {
  ASSERT_NO_FATAL_FAILURE(make());
  SSL_CONN_CLOSE_INFO i{};
  EXPECT_EQ(tsrl_quic_get_conn_close_info(ssl_, &i, sizeof(i)), 0);
  EXPECT_EQ(SSL_get_conn_close_info(ssl_, &i, sizeof(i)), 0);
  EXPECT_EQ(SSL_get_shutdown(ssl_), 0);
  // A record too short for the information is refused.
  EXPECT_EQ(tsrl_quic_get_conn_close_info(ssl_, &i, sizeof(i) - 1), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
}

TEST_F(QuicShutdownStates, AStreamObjectIsRefused) {
  ASSERT_NO_FATAL_FAILURE(make());
  ASSERT_NO_FATAL_FAILURE(handshake());
  SSL* stream = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(stream, nullptr);
  ERR_clear_error();
  EXPECT_EQ(SSL_shutdown_ex(stream, 0, nullptr, 0), -1);
  EXPECT_EQ(last_reason(), SSL_R_CONN_USE_ONLY);
  SSL_CONN_CLOSE_INFO i{};
  EXPECT_EQ(tsrl_quic_get_conn_close_info(stream, &i, sizeof(i)), -1);
  EXPECT_EQ(tsrl_quic_get_conn_close_info(nullptr, &i, sizeof(i)), -1);
  EXPECT_TRUE(tsrl_quic_channel_is_active(ch()));
  SSL_free(stream);
}

// A TLS connection takes the plain shutdown whatever the flags say.
TEST_F(QuicShutdownStates, ATlsConnectionShutsDownAsUsual) {
  SSL_CTX* tctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(tctx, nullptr);
  SSL* tls = SSL_new(tctx);
  ASSERT_NE(tls, nullptr);
  const SSL_SHUTDOWN_EX_ARGS args{5, "x"};
  EXPECT_EQ(SSL_shutdown_ex(tls, kNoBlock | kNoFlush, &args, sizeof(args)), -1);
  EXPECT_EQ(last_reason(), SSL_R_UNINITIALIZED);
  SSL_set_connect_state(tls);
  ERR_clear_error();
  EXPECT_EQ(SSL_shutdown_ex(tls, 0, nullptr, 0), -1);
  EXPECT_EQ(last_reason(), SSL_R_SHUTDOWN_WHILE_IN_INIT);
  SSL_set_shutdown(tls, SSL_RECEIVED_SHUTDOWN);
  EXPECT_EQ(SSL_get_shutdown(tls), SSL_RECEIVED_SHUTDOWN);
  SSL_free(tls);
  SSL_CTX_free(tctx);
}

}  // namespace
