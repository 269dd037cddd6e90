// The application's calls on a connection: the error kinds each failure maps to, the
// close_notify exchange of SSL_shutdown, the refusals of reads and writes in the wrong state,
// key update and renegotiation requests, and the streams a connection is given.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "record_fixture.h"
#include "ssl/statem/statem.h"
#include "support/err_peek.h"
#include "tessrel/async.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::last_reason;
using tsrl::test::plain_record;

// The tests start from a connection marked as past its handshake, without a negotiated key: the
// alerts they expect on the wire are plain records. A test that needs a fresh connection halfway
// calls restart().
class Io : public tsrl::test::RecordTest {
 protected:
  // A small pair_buffer makes the transport fill up in the middle of a record, which is how tests
  // get a blocked write.
  void tls12(size_t pair_buffer = 17 * 1024) {
    make_connection(tlsv1_2_client_method(), false, pair_buffer);
    finish_handshake();
  }
  void tls13(bool server = false) {
    make_connection(server ? tlsv1_3_server_method() : tlsv1_3_client_method(), server);
    finish_handshake();
  }
  // Runs the base teardown and setup inside one test. The pointers are nulled in between so that
  // nothing can reach the first connection before the next one is made.
  void restart() {
    RecordTest::TearDown();
    ssl_ = nullptr;
    peer_ = nullptr;
    ctx_ = nullptr;
    RecordTest::SetUp();
  }
};

TEST_F(Io, ABlockedReadWantsReadAndABlockedWriteWantsWrite) {
  // Nothing has been fed, so the read blocks; a record with 256 bytes of data cannot fit into 64
  // bytes, so the write blocks as well.
  tls12(64);
  unsigned char buf[256] = {};
  int r = SSL_read(ssl_, buf, sizeof(buf));
  EXPECT_EQ(r, -1);
  EXPECT_EQ(SSL_get_error(ssl_, r), SSL_ERROR_WANT_READ);
  EXPECT_EQ(SSL_net_read_desired(ssl_), 1);
  EXPECT_EQ(SSL_net_write_desired(ssl_), 0);
  r = SSL_write(ssl_, buf, sizeof(buf));
  EXPECT_EQ(r, -1);
  EXPECT_EQ(SSL_get_error(ssl_, r), SSL_ERROR_WANT_WRITE);
  EXPECT_EQ(SSL_net_write_desired(ssl_), 1);
  // A positive result is a success whatever wait state the blocked write left behind.
  EXPECT_EQ(SSL_get_error(ssl_, 1), SSL_ERROR_NONE);
}

TEST_F(Io, TheQueueDecidesBeforeTheWaitState) {
  tls12();
  unsigned char buf[8];
  ASSERT_EQ(SSL_read(ssl_, buf, sizeof(buf)), -1);
  ASSERT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_WANT_READ);
  // A system error on the queue is a system-call failure, another error a TLS failure.
  ERR_raise(ERR_LIB_SYS, ECONNRESET);
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_SYSCALL);
  // With the last argument 0 the queue is left out of the decision, so the wait state of the
  // blocked read shows through again.
  EXPECT_EQ(tsrl_ssl_get_error(ssl_, -1, 0), SSL_ERROR_WANT_READ);
  ERR_clear_error();
  ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
  EXPECT_EQ(SSL_get_error(ssl_, 0), SSL_ERROR_SSL);
  ERR_clear_error();
  EXPECT_EQ(SSL_get_error(nullptr, -1), SSL_ERROR_SSL);
}

TEST_F(Io, WaitStatesMapToTheirKinds) {
  const struct {
    int rwstate;
    int kind;
  } cases[] = {
      {TSRL_RW_X509_LOOKUP, SSL_ERROR_WANT_X509_LOOKUP},
      {TSRL_RW_RETRY_VERIFY, SSL_ERROR_WANT_RETRY_VERIFY},
      {TSRL_RW_ASYNC_PAUSED, SSL_ERROR_WANT_ASYNC},
      {TSRL_RW_ASYNC_NO_JOBS, SSL_ERROR_WANT_ASYNC_JOB},
      {TSRL_RW_CLIENT_HELLO_CB, SSL_ERROR_WANT_CLIENT_HELLO_CB},
      // Nothing awaited, no error, no close: the transport failed.
      {TSRL_RW_NOTHING, SSL_ERROR_SYSCALL},
  };
  tls12();
  for (const auto& c : cases) {
    // Set by hand, so that each wait state is tested without the callback or job that would
    // normally cause it.
    conn()->rwstate = c.rwstate;
    EXPECT_EQ(SSL_get_error(ssl_, -1), c.kind) << c.rwstate;
  }
}

TEST_F(Io, ASpecialRetryOfTheTransportNamesWhatItWaitsFor) {
  const struct {
    int reason;
    int kind;
  } cases[] = {
      {BIO_RR_CONNECT, SSL_ERROR_WANT_CONNECT},
      {BIO_RR_ACCEPT, SSL_ERROR_WANT_ACCEPT},
      {BIO_RR_SSL_X509_LOOKUP, SSL_ERROR_SYSCALL},
  };
  tls12();
  for (const auto& c : cases) {
    BIO* rbio = SSL_get_rbio(ssl_);
    // The read and write flags are cleared first: the stream then asks for a retry without naming
    // a direction, and the retry reason has to decide. A reason other than connect or accept falls
    // through to a system-call error.
    BIO_clear_flags(rbio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
    BIO_set_flags(rbio, BIO_FLAGS_IO_SPECIAL | BIO_FLAGS_SHOULD_RETRY);
    BIO_set_retry_reason(rbio, c.reason);
    conn()->rwstate = TSRL_RW_READING;
    EXPECT_EQ(SSL_get_error(ssl_, -1), c.kind) << c.reason;
    conn()->rwstate = TSRL_RW_WRITING;
    EXPECT_EQ(SSL_get_error(ssl_, -1), c.kind) << c.reason;
  }
}

TEST_F(Io, AsynchronousModeWithoutJobsWantsAJob) {
  tls12();
  // Only the mode is switched on and no job pool is set up, so the read ends with the want-job
  // state; as no job was started, nothing is being waited for either.
  conn()->mode |= SSL_MODE_ASYNC;
  unsigned char buf[8];
  const int r = SSL_read(ssl_, buf, sizeof(buf));
  EXPECT_EQ(r, -1);
  EXPECT_EQ(SSL_get_error(ssl_, r), SSL_ERROR_WANT_ASYNC_JOB);
  EXPECT_EQ(SSL_waiting_for_async(ssl_), 0);
  int status = -1;
  EXPECT_EQ(SSL_get_async_status(ssl_, &status), 1);
  EXPECT_EQ(status, ASYNC_STATUS_UNSUPPORTED);
}

TEST_F(Io, ShutdownExchangesCloseNotify) {
  tls12();
  // 0 means that this side's close_notify is out but the peer's has not been seen; 1 comes only
  // once both are there.
  EXPECT_EQ(SSL_shutdown(ssl_), 0);
  EXPECT_EQ(sent(), plain_record(21, TLS1_2_VERSION, {1, 0}));
  // No answer yet.
  EXPECT_EQ(SSL_shutdown(ssl_), -1);
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_WANT_READ);
  // Writing after close_notify is refused.
  EXPECT_EQ(SSL_write(ssl_, "x", 1), -1);
  EXPECT_EQ(last_reason(), SSL_R_PROTOCOL_IS_SHUTDOWN);
  feed_record(21, TLS1_2_VERSION, {1, 0});
  EXPECT_EQ(SSL_shutdown(ssl_), 1);
  EXPECT_EQ(SSL_get_shutdown(ssl_), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  // sent() returns what arrived since it was last called, so this shows that the later calls did
  // not send a second close_notify.
  EXPECT_TRUE(sent().empty());
}

TEST_F(Io, ABlockedCloseNotifyIsRetried) {
  // The alert record is 5 + 2 = 7 bytes: four go out at first, and after the drain the second call
  // sends the other three. The joined bytes must form one record, not a new one begun after a
  // fragment.
  tls12(4);
  EXPECT_EQ(SSL_shutdown(ssl_), -1);
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_WANT_WRITE);
  Bytes wire = sent();
  EXPECT_EQ(SSL_shutdown(ssl_), 0);
  const Bytes rest = sent();
  wire.insert(wire.end(), rest.begin(), rest.end());
  EXPECT_EQ(wire, plain_record(21, TLS1_2_VERSION, {1, 0}));
}

TEST_F(Io, ShutdownBeforeAnyHandshakeOrQuietSendsNothing) {
  make_connection(TLS_method(), false);
  // Taken out of init but still in the initial state. Left in init, the same connection would be
  // refused, as the next test shows.
  tsrl_statem_set_in_init(conn(), 0);
  EXPECT_EQ(SSL_shutdown(ssl_), 1);
  EXPECT_EQ(SSL_get_shutdown(ssl_), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  EXPECT_TRUE(sent().empty());
  restart();
  tls12();
  SSL_set_quiet_shutdown(ssl_, 1);
  EXPECT_EQ(SSL_shutdown(ssl_), 1);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Io, ShutdownIsRefusedWithoutARoleOrInsideAHandshake) {
  make_connection(TLS_method(), false);
  EXPECT_EQ(SSL_shutdown(ssl_), -1);
  EXPECT_EQ(last_reason(), SSL_R_SHUTDOWN_WHILE_IN_INIT);
  // The connection is still in init, yet the reason changes: the missing role is looked at before
  // the handshake state.
  conn()->handshake_func = nullptr;
  EXPECT_EQ(SSL_shutdown(ssl_), -1);
  EXPECT_EQ(last_reason(), SSL_R_UNINITIALIZED);
  EXPECT_EQ(SSL_shutdown(nullptr), -1);
}

TEST_F(Io, CallsInTheWrongStateAreRefused) {
  tls12();
  unsigned char buf[8];
  size_t n = 0;
  EXPECT_EQ(SSL_read(ssl_, buf, -1), -1);
  EXPECT_EQ(last_reason(), SSL_R_BAD_LENGTH);
  EXPECT_EQ(SSL_peek(ssl_, buf, -1), -1);
  EXPECT_EQ(SSL_write(ssl_, buf, -1), -1);
  // The _ex forms never return a negative value.
  EXPECT_EQ(SSL_read_ex(ssl_, buf, sizeof(buf), &n), 0);
  EXPECT_EQ(SSL_peek_ex(ssl_, buf, sizeof(buf), &n), 0);
  EXPECT_EQ(SSL_write_ex2(ssl_, "x", 1, 1, &n), 0);
  EXPECT_EQ(last_reason(), SSL_R_UNSUPPORTED_WRITE_FLAG);
  EXPECT_EQ(SSL_sendfile(ssl_, 0, 0, 1, 0), -1);
  EXPECT_EQ(last_reason(), ERR_R_UNSUPPORTED);
  EXPECT_EQ(SSL_sendfile(nullptr, 0, 0, 1, 0), 0);
  // While early data waits to be retried, ordinary reads and writes give 0 and not the -1 of the
  // other refusals.
  conn()->early_data_state = kSslEarlyDataConnectRetry;
  EXPECT_EQ(SSL_read(ssl_, buf, sizeof(buf)), 0);
  EXPECT_EQ(SSL_write(ssl_, "x", 1), 0);
  conn()->early_data_state = kSslEarlyDataNone;
  // No role yet: nothing runs.
  conn()->handshake_func = nullptr;
  EXPECT_EQ(SSL_read(ssl_, buf, sizeof(buf)), -1);
  EXPECT_EQ(last_reason(), SSL_R_UNINITIALIZED);
  EXPECT_EQ(SSL_write(ssl_, "x", 1), -1);
  EXPECT_EQ(last_reason(), SSL_R_UNINITIALIZED);
  // The handshake call reports the missing role with a reason of its own, unlike read and write.
  EXPECT_EQ(SSL_do_handshake(ssl_), -1);
  EXPECT_EQ(last_reason(), SSL_R_CONNECTION_TYPE_NOT_SET);
  // Without a connection the two calls differ: a read gives -1, a write 0.
  EXPECT_EQ(SSL_read(nullptr, buf, sizeof(buf)), -1);
  EXPECT_EQ(SSL_write(nullptr, buf, 1), 0);
}

TEST_F(Io, EarlyDataCallsBelongToTheirSide) {
  tls12();
  unsigned char buf[8];
  size_t n = 0;
  EXPECT_EQ(SSL_read_early_data(ssl_, buf, sizeof(buf), &n), SSL_READ_EARLY_DATA_ERROR);
  EXPECT_EQ(last_reason(), ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  restart();
  make_connection(TLS_method(), true);
  EXPECT_EQ(SSL_write_early_data(ssl_, "x", 1, &n), 0);
  EXPECT_EQ(last_reason(), ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  EXPECT_EQ(SSL_get_early_data_status(ssl_), 0);
}

TEST_F(Io, KeyUpdatesNeedAFinishedTlsThreeHandshake) {
  tls12();
  EXPECT_EQ(SSL_key_update(ssl_, SSL_KEY_UPDATE_REQUESTED), 0);
  EXPECT_EQ(last_reason(), SSL_R_WRONG_SSL_VERSION);
  restart();
  tls13();
  EXPECT_EQ(SSL_get_key_update_type(ssl_), SSL_KEY_UPDATE_NONE);
  EXPECT_EQ(SSL_key_update(ssl_, 2), 0);
  EXPECT_EQ(last_reason(), SSL_R_INVALID_KEY_UPDATE_TYPE);
  // Imitates a record that is only partly written. The same request succeeds once this is back at
  // 0, so the pending write alone holds the key change back.
  conn()->rlayer.wpend_tot = 5;
  EXPECT_EQ(SSL_key_update(ssl_, SSL_KEY_UPDATE_REQUESTED), 0);
  EXPECT_EQ(last_reason(), SSL_R_BAD_WRITE_RETRY);
  conn()->rlayer.wpend_tot = 0;
  EXPECT_EQ(SSL_key_update(ssl_, SSL_KEY_UPDATE_REQUESTED), 1);
  EXPECT_EQ(SSL_get_key_update_type(ssl_), SSL_KEY_UPDATE_REQUESTED);
  // An accepted request puts the connection back into a handshake, which is why the next request
  // is refused.
  EXPECT_EQ(SSL_in_init(ssl_), 1);
  // Now inside a handshake.
  EXPECT_EQ(SSL_key_update(ssl_, SSL_KEY_UPDATE_NOT_REQUESTED), 0);
  EXPECT_EQ(last_reason(), SSL_R_STILL_IN_INIT);
}

TEST_F(Io, NewTicketsAreForAFinishedTlsThreeServer) {
  tls13(false);
  EXPECT_EQ(SSL_new_session_ticket(ssl_), 0);
  restart();
  tls13(true);
  EXPECT_EQ(SSL_new_session_ticket(ssl_), 1);
  EXPECT_EQ(conn()->ext.extra_tickets_expected, 1);
  EXPECT_EQ(SSL_in_init(ssl_), 1);
  // One more may be asked for while the first is pending.
  EXPECT_EQ(SSL_new_session_ticket(ssl_), 1);
  EXPECT_EQ(conn()->ext.extra_tickets_expected, 2);
}

TEST_F(Io, RenegotiationIsRefusedOnTlsThreeAndByOption) {
  tls13();
  EXPECT_EQ(SSL_renegotiate(ssl_), 0);
  EXPECT_EQ(last_reason(), SSL_R_WRONG_SSL_VERSION);
  restart();
  tls12();
  conn()->options |= SSL_OP_NO_RENEGOTIATION;
  EXPECT_EQ(SSL_renegotiate_abbreviated(ssl_), 0);
  EXPECT_EQ(last_reason(), SSL_R_NO_RENEGOTIATION);
  // A refused request must leave nothing behind that a later call could start.
  EXPECT_EQ(SSL_renegotiate_pending(ssl_), 0);
}

int g_handshake_calls = 0;
// Failing at once stops the calling write right after the handshake was attempted, so tests can
// see when one is started without running it.
int counting_handshake(SSL*) {
  g_handshake_calls++;
  return -1;
}

TEST_F(Io, ARequestedRenegotiationStartsBeforeTheNextWrite) {
  tls12();
  conn()->handshake_func = counting_handshake;
  // The counter is global and keeps its value between tests, so each test sets it back.
  g_handshake_calls = 0;
  ASSERT_EQ(SSL_renegotiate(ssl_), 1);
  EXPECT_EQ(SSL_renegotiate_pending(ssl_), 1);
  EXPECT_EQ(conn()->new_session, 1);
  // The request is only noted; it is the next write that puts the connection into init and calls
  // the handshake.
  EXPECT_EQ(SSL_in_init(ssl_), 0);
  EXPECT_EQ(SSL_write(ssl_, "abc", 3), -1);
  EXPECT_EQ(g_handshake_calls, 1);
  EXPECT_EQ(SSL_in_init(ssl_), 1);
  EXPECT_EQ(conn()->statem.request_state, HS_SW_HELLO_REQUEST);
  EXPECT_EQ(conn()->s3.num_renegotiations, 1);
  EXPECT_EQ(conn()->s3.total_renegotiations, 1);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Io, APendingWriteHoldsARenegotiationBack) {
  // The record for 200 bytes is longer than 64, so part of it stays pending. After one drain the
  // repeated write can place only 64 more bytes and is still unfinished, so the renegotiation must
  // keep waiting.
  tls12(64);
  conn()->handshake_func = counting_handshake;
  g_handshake_calls = 0;
  const Bytes data(200, 'q');
  ASSERT_EQ(SSL_write(ssl_, data.data(), 200), -1);
  ASSERT_EQ(SSL_renegotiate(ssl_), 1);
  (void)sent();
  (void)SSL_write(ssl_, data.data(), 200);
  EXPECT_EQ(g_handshake_calls, 0);
  EXPECT_EQ(conn()->s3.total_renegotiations, 0);
}

TEST_F(Io, OneStreamForBothSidesHoldsTwoReferences) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  SSL* s = SSL_new(ctx);
  ASSERT_NE(s, nullptr);
  BIO* b = BIO_new(BIO_s_mem());
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(BIO_up_ref(b), 1);  // the test's own
  SSL_set_bio(s, b, b);
  EXPECT_EQ(SSL_get_rbio(s), b);
  EXPECT_EQ(SSL_get_wbio(s), b);
  // The handshake buffer sits in front of the write stream but is not what the caller sees.
  ASSERT_EQ(ssl_init_wbio_buffer(tsrl_ssl_connection(s)), 1);
  // The second call must not stack another buffer. The chain is checked below: the buffer, then
  // the caller's stream, then nothing.
  ASSERT_EQ(ssl_init_wbio_buffer(tsrl_ssl_connection(s)), 1);
  EXPECT_EQ(SSL_get_wbio(s), b);
  EXPECT_NE(tsrl_ssl_connection(s)->wbio, b);
  EXPECT_EQ(BIO_next(BIO_next(tsrl_ssl_connection(s)->wbio)), nullptr);
  SSL_free(s);
  // Only the test's reference is left.
  EXPECT_EQ(BIO_up_ref(b), 1);
  // One call releases the reference taken by the check above, the other the test's own.
  BIO_free(b);
  BIO_free(b);
  SSL_CTX_free(ctx);
}

TEST_F(Io, ReplacingOneSideKeepsTheOther) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  SSL* s = SSL_new(ctx);
  ASSERT_NE(s, nullptr);
  BIO* r = BIO_new(BIO_s_mem());
  BIO* w = BIO_new(BIO_s_mem());
  BIO* w2 = BIO_new(BIO_s_mem());
  // The connection takes over the streams it is given, so the test frees none of them: the
  // replaced one goes with the second call and the others with SSL_free.
  SSL_set_bio(s, r, w);
  SSL_set_bio(s, r, w2);  // the read side is unchanged: only the write side is replaced
  EXPECT_EQ(SSL_get_rbio(s), r);
  EXPECT_EQ(SSL_get_wbio(s), w2);
  SSL_free(s);
  SSL_CTX_free(ctx);
}

TEST_F(Io, DescriptorsAreWrappedInSocketStreams) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  SSL* s = SSL_new(ctx);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SSL_get_fd(s), -1);
  ASSERT_EQ(SSL_set_fd(s, fds[0]), 1);
  EXPECT_EQ(SSL_get_fd(s), fds[0]);
  EXPECT_EQ(SSL_get_rfd(s), fds[0]);
  EXPECT_EQ(SSL_get_wfd(s), fds[0]);
  EXPECT_EQ(SSL_get_rbio(s), SSL_get_wbio(s));
  // The same descriptor for writing shares the read stream.
  ASSERT_EQ(SSL_set_wfd(s, fds[0]), 1);
  EXPECT_EQ(SSL_get_rbio(s), SSL_get_wbio(s));
  // Another descriptor cannot share the read stream, so the write side gets one of its own and
  // reading stays on the first.
  ASSERT_EQ(SSL_set_wfd(s, fds[1]), 1);
  EXPECT_EQ(SSL_get_wfd(s), fds[1]);
  EXPECT_EQ(SSL_get_rfd(s), fds[0]);
  SSL_free(s);
  SSL_CTX_free(ctx);
  // The connection does not close what it did not open.
  EXPECT_EQ(write(fds[1], "k", 1), 1);
  // The byte written at one end has to arrive at the other, which works only if both descriptors
  // are still open.
  char c = 0;
  EXPECT_EQ(read(fds[0], &c, 1), 1);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(Io, ThePlatformHasNoEventTimerOrEvents) {
  tls12();
  EXPECT_EQ(SSL_handle_events(ssl_), 1);
  EXPECT_EQ(SSL_has_pending(ssl_), 0);
  feed_record(23, TLS1_2_VERSION, {'p'});
  // Unread bytes in the transport are not yet a record.
  EXPECT_EQ(SSL_has_pending(ssl_), 0);
  unsigned char c;
  // Peeking makes the library take in the record but leaves its byte unread, so there is now
  // something pending.
  EXPECT_EQ(SSL_peek(ssl_, &c, 1), 1);
  EXPECT_EQ(SSL_has_pending(ssl_), 1);
}

TEST_F(Io, TheHelloRandomCarriesTheDowngradeSentinel) {
  tls12();
  unsigned char random[32];
  // The last argument picks the ending: 1 and 2 give eight closing bytes that differ only in the
  // last one, at offsets 24 to 31 of the 32.
  ASSERT_GT(ssl_fill_hello_random(conn(), 1, random, sizeof(random), 1), 0);
  EXPECT_EQ(Bytes(random + 24, random + 32),
            (Bytes{0x44, 0x4F, 0x57, 0x4E, 0x47, 0x52, 0x44, 0x01}));
  ASSERT_GT(ssl_fill_hello_random(conn(), 1, random, sizeof(random), 2), 0);
  EXPECT_EQ(Bytes(random + 24, random + 32),
            (Bytes{0x44, 0x4F, 0x57, 0x4E, 0x47, 0x52, 0x44, 0x00}));
  // Too short for a sentinel, or for anything.
  EXPECT_EQ(ssl_fill_hello_random(conn(), 0, random, 8, 0), 0);
  EXPECT_EQ(ssl_fill_hello_random(conn(), 0, random, 3, 0), 0);
  // Two randoms differ.
  unsigned char other[32];
  ASSERT_GT(ssl_fill_hello_random(conn(), 0, random, sizeof(random), 0), 0);
  ASSERT_GT(ssl_fill_hello_random(conn(), 0, other, sizeof(other), 0), 0);
  EXPECT_NE(Bytes(random, random + 32), Bytes(other, other + 32));
}

TEST_F(Io, TheHelloRandomMayStartWithTheTime) {
  tls12();
  conn()->mode |= 0x20;  // the client sends its time
  unsigned char random[32];
  ASSERT_GT(ssl_fill_hello_random(conn(), 0, random, sizeof(random), 0), 0);
  // The time fills the first four bytes, highest byte first.
  const uint32_t t = (uint32_t{random[0]} << 24) | (uint32_t{random[1]} << 16) |
                     (uint32_t{random[2]} << 8) | random[3];
  // time() reads the coarse clock, which may lag the library's by a tick: near a second's
  // boundary the hello's time is one second ahead of it.
  const auto now = static_cast<uint32_t>(time(nullptr));
  // Subtracted as signed 64-bit values: a hello one second ahead gives -1, where unsigned
  // arithmetic would wrap to a huge number. The upper bound leaves room for a slow run.
  const int64_t behind = static_cast<int64_t>(now) - static_cast<int64_t>(t);
  EXPECT_GE(behind, -1);
  EXPECT_LE(behind, 60);
}

}  // namespace
