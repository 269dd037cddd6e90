// Stream I/O of the connection's default stream and of stream objects against ngtcp2's echo
// server: the default stream's creation, reads to the end, resets both ways, all-or-nothing and
// partial writes, the FIN, write flags and what freeing a stream object leaves behind.
#include <gtest/gtest.h>

#include <string>

#include "quic_xso/xso_rig.h"

namespace tsrl::test {
namespace {

// Runs application calls on a live client connection and compares their results with the stream's
// internal state. A test begins with connect(), which builds a fresh connection, so no stream
// carries over from one test to the next. Calls on ssl_ act on the default stream, while calls on
// an SSL from tsrl_quic_conn_stream_new act on that stream alone. run() ticks the connection and
// moves datagrams until a condition holds; pump() moves datagrams without a tick, which lets a
// test leave a packet waiting for the next call to find. Failures are read from the error queue,
// so it is cleared between expected errors.
class XsoIoTest : public XsoRig {};

TEST_F(XsoIoTest, FirstWriteMakesTheDefaultStreamOfTheMode) {
  struct Case {
    uint32_t mode;
    // The low bit of a QUIC stream ID names the initiator (0 is the client) and the next bit the
    // direction (1 is one-way). The client's first two-way stream is therefore 0 and its first
    // one-way stream 2.
    uint64_t id;  // all ones: no stream
    int type;
  };
  for (const Case c : {Case{SSL_DEFAULT_STREAM_MODE_AUTO_BIDI, 0, SSL_STREAM_TYPE_BIDI},
                       Case{SSL_DEFAULT_STREAM_MODE_AUTO_UNI, 2, SSL_STREAM_TYPE_WRITE},
                       Case{SSL_DEFAULT_STREAM_MODE_NONE, UINT64_MAX, SSL_STREAM_TYPE_NONE}}) {
    SCOPED_TRACE(c.mode);
    // connect() drops the previous connection and makes a new one. The mode has to be set on a
    // connection that has no default stream yet, since a later change is refused.
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_EQ(tsrl_quic_set_default_stream_mode(ssl_, c.mode), 1);
    // The starting value 7 is neither expected result, so a 0 or a 5 below must have been stored
    // by the call.
    size_t written = 7;
    const int ok = tsrl_quic_write(ssl_, "hello", 5, &written);
    if (c.id == UINT64_MAX) {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(written, 0u);
      EXPECT_EQ(last_reason(), SSL_R_NO_STREAM);
      EXPECT_EQ(last_error(ssl_), SSL_ERROR_SSL);
    } else {
      EXPECT_EQ(ok, 1);
      EXPECT_EQ(written, 5u);
      ASSERT_NE(qc_->default_xso, nullptr);
    }
    EXPECT_EQ(tsrl_quic_get_stream_type(ssl_), c.type);
    ERR_clear_error();
    EXPECT_EQ(tsrl_quic_get_stream_id(ssl_), c.id);
    ERR_clear_error();
  }
}

TEST_F(XsoIoTest, DefaultStreamEchoesAndReportsTheEndEveryTime) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(write_all(ssl_, "abcdef"));
  ASSERT_EQ(tsrl_quic_conn_stream_conclude(ssl_), 1);
  bool fin = false;
  // Passing fin makes read_all go on after the six bytes until a read reports
  // SSL_ERROR_ZERO_RETURN. Without it the helper would stop at six bytes and the end might still
  // be unread.
  EXPECT_EQ(read_all(ssl_, 6, &fin), "abcdef");
  EXPECT_TRUE(fin);
  // The end is not used up by the read that first reports it: further reads give the same answer.
  for (int i = 0; i < 2; ++i) {
    char buf[8];
    size_t r = 9;
    EXPECT_EQ(tsrl_quic_read(ssl_, buf, sizeof(buf), &r), 0);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(last_error(ssl_), SSL_ERROR_ZERO_RETURN);
    EXPECT_EQ(ERR_peek_error(), 0u);  // a clean end is no error
  }
  EXPECT_EQ(tsrl_quic_get_stream_read_state(ssl_), SSL_STREAM_STATE_FINISHED);
  // A stream that ended with a FIN has no error code, so the call returns 0 and leaves the
  // caller's 5 in place.
  uint64_t code = 5;
  EXPECT_EQ(tsrl_quic_get_stream_read_error_code(ssl_, &code), 0);
  EXPECT_EQ(code, 5u);
}

TEST_F(XsoIoTest, PeekLeavesTheBytesAndPendingCountsThem) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(write_all(ssl_, "peekaboo"));
  // Waiting for all 8 bytes first keeps the later lengths exact; a read too early could return
  // just part of the echo.
  ASSERT_TRUE(run([&] { return tsrl_quic_pending(ssl_) == 8; }));
  EXPECT_EQ(tsrl_quic_has_pending(ssl_), 1);
  char buf[16];
  size_t r = 0;
  // The peek takes 4 of the 8 bytes without moving the read position, so the read that follows
  // starts again at the first byte and returns all 8.
  ASSERT_EQ(tsrl_quic_peek(ssl_, buf, 4, &r), 1);
  EXPECT_EQ(std::string(buf, r), "peek");
  ASSERT_EQ(tsrl_quic_read(ssl_, buf, sizeof(buf), &r), 1);
  EXPECT_EQ(std::string(buf, r), "peekaboo");
  EXPECT_EQ(tsrl_quic_pending(ssl_), 0u);
  // Nothing more to read yet: want read, and no error.
  EXPECT_EQ(tsrl_quic_read(ssl_, buf, sizeof(buf), &r), 0);
  EXPECT_EQ(last_error(ssl_), SSL_ERROR_WANT_READ);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(XsoIoTest, ExplicitEventHandlingLeavesTheTicksToTheApplication) {
  ASSERT_NO_FATAL_FAILURE(connect());
  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  // The mode is set on this stream object, so its own reads and writes stop ticking the
  // connection. run() would tick it through tsrl_quic_handle_events, which is why this test uses
  // pump() instead.
  tsrl_quic_xso_of(s)->event_handling_mode = SSL_VALUE_EVENT_HANDLING_MODE_EXPLICIT;
  size_t n = 0;
  ASSERT_EQ(tsrl_quic_write(s, "tick", 4, &n), 1);
  for (int i = 0; i < 4; ++i) pump();
  EXPECT_EQ(server_->bytes_echoed(), 0u);  // nothing was sent: the write did not tick
  // This one tick turns the buffered bytes into a datagram in the BIO pair; the pumps then carry
  // it to the server and bring the echo back to the connection's half.
  ASSERT_EQ(tsrl_quic_handle_events(ssl_), 1);
  for (int i = 0; i < 4 && server_->bytes_echoed() < 4; ++i) pump();
  EXPECT_EQ(server_->bytes_echoed(), 4u);
  // The echo waits in the pair until the application ticks.
  char buf[8];
  EXPECT_EQ(tsrl_quic_read(s, buf, sizeof(buf), &n), 0);
  EXPECT_EQ(last_error(s), SSL_ERROR_WANT_READ);
  ASSERT_EQ(tsrl_quic_handle_events(ssl_), 1);
  ASSERT_EQ(tsrl_quic_read(s, buf, sizeof(buf), &n), 1);
  EXPECT_EQ(std::string(buf, n), "tick");
  SSL_free(s);
}

TEST_F(XsoIoTest, PendingWithoutAStream) {
  // make() stops short of the handshake, which gives the case of a connection that has not been
  // started.
  ASSERT_NO_FATAL_FAILURE(make());
  EXPECT_EQ(tsrl_quic_pending(ssl_), 0u);  // not started: nothing, and no error
  EXPECT_EQ(ERR_peek_error(), 0u);
  // This replaces ssl_ and qc_ with a new connection, so pointers taken before it must not be used
  // afterwards.
  ASSERT_NO_FATAL_FAILURE(connect());
  EXPECT_EQ(tsrl_quic_has_pending(ssl_), 0);
  EXPECT_EQ(last_reason(), SSL_R_NO_STREAM);
  ERR_clear_error();
  EXPECT_EQ(qc_->default_xso, nullptr);
  // The peer's first stream becomes the default stream when a query finds it.
  ASSERT_EQ(server_->open_stream(false, Bytes{'p', 'q'}, false, now_), 1);
  // The wait looks at the accept queue and not at tsrl_quic_pending, because the pending query
  // would itself adopt the stream and hide the step being tested.
  ASSERT_TRUE(run([&] { return tsrl_quic_get_accept_stream_queue_len(ssl_) == 1; }));
  EXPECT_EQ(tsrl_quic_pending(ssl_), 2u);
  ASSERT_NE(qc_->default_xso, nullptr);
  // Adoption moves the stream out of the accept queue, whose length falls from 1 to 0, so it
  // cannot also be accepted as a separate object.
  EXPECT_EQ(tsrl_quic_get_accept_stream_queue_len(ssl_), 0u);
}

TEST_F(XsoIoTest, ReadOfThePeersFirstStreamMakesItTheDefault) {
  ASSERT_NO_FATAL_FAILURE(connect());
  const Bytes data = {'s', 'e', 'r', 'v', 'e', 'r'};
  // The server's first two-way stream has ID 1: the low bit marks the server as its initiator. The
  // third argument ends the stream after the data.
  ASSERT_EQ(server_->open_stream(false, data, true, now_), 1);
  bool fin = false;
  EXPECT_EQ(read_all(ssl_, data.size(), &fin), "server");
  EXPECT_TRUE(fin);
  ASSERT_NE(qc_->default_xso, nullptr);
  EXPECT_EQ(tsrl_quic_get_stream_id(ssl_), 1u);
  EXPECT_EQ(tsrl_quic_is_stream_local(ssl_), 0);
  // The mode says how to create a default stream, so it is fixed once there is one, even when the
  // peer opened it.
  EXPECT_EQ(tsrl_quic_set_default_stream_mode(ssl_, SSL_DEFAULT_STREAM_MODE_AUTO_UNI), 0);
  EXPECT_EQ(last_reason(), common(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  EXPECT_EQ(error_data(), "too late to change default stream mode");
}

TEST_F(XsoIoTest, ReadAfterThePeersResetFailsAndTheStateSaysWho) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(write_all(ssl_, "x"));
  // Reading the echo first shows that the server knows stream 0 and leaves no unread data when the
  // reset comes.
  ASSERT_EQ(read_all(ssl_, 1), "x");
  ASSERT_EQ(server_->reset_stream(0, 77, now_), 0);
  // The wait ends when the reset has arrived but no read has reported it. The read below moves the
  // state from kQuicRstateResetRecvd to kQuicRstateResetRead, and later reads must fail in the
  // same way from there.
  ASSERT_TRUE(run([&] { return stream_of(ssl_)->recv_state == kQuicRstateResetRecvd; }));
  char buf[4];
  size_t r = 0;
  EXPECT_EQ(tsrl_quic_read(ssl_, buf, sizeof(buf), &r), 0);
  EXPECT_EQ(last_reason(), SSL_R_STREAM_RESET);
  EXPECT_EQ(last_error(ssl_), SSL_ERROR_SSL);
  EXPECT_EQ(stream_of(ssl_)->recv_state, kQuicRstateResetRead);
  ERR_clear_error();
  EXPECT_EQ(tsrl_quic_read(ssl_, buf, sizeof(buf), &r), 0);
  EXPECT_EQ(last_reason(), SSL_R_STREAM_RESET);
  EXPECT_EQ(tsrl_quic_get_stream_read_state(ssl_), SSL_STREAM_STATE_RESET_REMOTE);
  uint64_t code = 0;
  // Unlike a stream that ended with a FIN, a reset one has a code to return: the 77 the server
  // chose.
  EXPECT_EQ(tsrl_quic_get_stream_read_error_code(ssl_, &code), 1);
  EXPECT_EQ(code, 77u);
}

// The server gives 4000 bytes of stream credit: a write of 10000 cannot all go at once.
EchoServerConfig small_credit() {
  EchoServerConfig cfg;
  // Remote is seen from the server: the limit covers two-way streams opened by its peer, which are
  // the client's streams 0, 4 and so on.
  cfg.initial_max_stream_data_bidi_remote = 4000;
  return cfg;
}

TEST_F(XsoIoTest, AllOrNothingWriteIsRepeatedWithTheSameBuffer) {
  ASSERT_NO_FATAL_FAILURE(connect(small_credit()));
  const std::string data(10000, 'a');
  // The bytes equal those of data but the address differs, so a refusal shows that the retry check
  // compares the pointer and not the contents.
  const std::string other(10000, 'a');
  size_t written = 1;
  // The first 4000 bytes are taken into the stream, yet the call reports 0 written, as an
  // all-or-nothing write counts as done when the last byte is in. The stream object remembers
  // position 4000, and a retry goes on with the remaining 6000.
  ASSERT_EQ(tsrl_quic_write(ssl_, data.data(), data.size(), &written), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(last_error(ssl_), SSL_ERROR_WANT_WRITE);
  EXPECT_EQ(ERR_peek_error(), 0u);
  ASSERT_TRUE(qc_->default_xso->aon_write_in_progress);
  EXPECT_EQ(qc_->default_xso->aon_buf_pos, 4000u);
  // Another buffer, or another length, is refused while the write is under way.
  EXPECT_EQ(tsrl_quic_write(ssl_, other.data(), other.size(), &written), 0);
  EXPECT_EQ(last_reason(), SSL_R_BAD_WRITE_RETRY);
  ERR_clear_error();
  EXPECT_EQ(tsrl_quic_write(ssl_, data.data(), 9999, &written), 0);
  EXPECT_EQ(last_reason(), SSL_R_BAD_WRITE_RETRY);
  ERR_clear_error();
  // Rounds of run() let the server grant more credit, and retries with the same pointer and length
  // go on from the saved position until the whole 10000 are taken.
  ASSERT_TRUE(run([&] {
    if (tsrl_quic_write(ssl_, data.data(), data.size(), &written) == 1) return true;
    EXPECT_EQ(last_error(ssl_), SSL_ERROR_WANT_WRITE);
    return false;
  }));
  EXPECT_EQ(written, 10000u);
  EXPECT_FALSE(qc_->default_xso->aon_write_in_progress);
  // An exact match shows that no part was sent twice across the retries and that the refused calls
  // added nothing.
  EXPECT_EQ(read_all(ssl_, 10000), data);
}

TEST_F(XsoIoTest, MovedBufferIsTakenWhenTheModeAllowsIt) {
  ASSERT_NO_FATAL_FAILURE(connect(small_credit()));
  const std::string data(10000, 'b');
  const std::string moved(data);
  size_t written = 0;
  ASSERT_EQ(tsrl_quic_write(ssl_, data.data(), data.size(), &written), 0);
  // Setting the mode after the first call shows that it is looked at on the retry. The new buffer
  // must hold the same bytes, since the write resumes at the saved position and does not start
  // over.
  qc_->default_xso->ssl_mode |= SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER;
  ASSERT_TRUE(
      run([&] { return tsrl_quic_write(ssl_, moved.data(), moved.size(), &written) == 1; }));
  EXPECT_EQ(written, 10000u);
}

TEST_F(XsoIoTest, PartialWriteTakesWhatFitsThenWantsRead) {
  ASSERT_NO_FATAL_FAILURE(connect(small_credit()));
  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  tsrl_quic_xso_of(s)->ssl_mode |= SSL_MODE_ENABLE_PARTIAL_WRITE;
  const std::string data(10000, 'c');
  size_t written = 0;
  // A partial write succeeds with what the credit allows, 4000 of 10000, and keeps no position:
  // the caller has to move its own pointer by written.
  ASSERT_EQ(tsrl_quic_write(s, data.data(), data.size(), &written), 1);
  EXPECT_EQ(written, 4000u);
  // No datagrams were moved since the last call, so the credit is still used up and nothing fits.
  // This mode then reports SSL_ERROR_WANT_READ, where the all-or-nothing write reports
  // SSL_ERROR_WANT_WRITE.
  ASSERT_EQ(tsrl_quic_write(s, data.data(), data.size(), &written), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(last_error(s), SSL_ERROR_WANT_READ);
  EXPECT_EQ(ERR_peek_error(), 0u);
  SSL_free(s);
}

// The peer's STOP_SENDING waits in the socket when a non-blocking write runs past the credit:
// the tick between the write's two appends takes it and resets the sending part (its buffer
// freed). The write then fails with "stream reset", the state says the peer ended it, and what
// the peer sent on the stream stays readable.
class StopSendingInTheWrite : public XsoRig, public ::testing::WithParamInterface<bool> {};

TEST_P(StopSendingInTheWrite, FailsTheWriteWithStreamReset) {
  const bool partial = GetParam();
  ASSERT_NO_FATAL_FAILURE(connect(small_credit()));
  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  if (partial) tsrl_quic_xso_of(s)->ssl_mode |= SSL_MODE_ENABLE_PARTIAL_WRITE;
  ASSERT_TRUE(write_all(s, "hello"));
  // The echo must be in the receive buffer before the sending part is stopped, as the end of the
  // test reads it to show that receiving is unaffected. The five bytes also use credit, leaving
  // 3995 of 4000 for the big write.
  ASSERT_TRUE(run([&] { return tsrl_quic_pending(s) == 5; }));
  const int64_t id = static_cast<int64_t>(tsrl_quic_get_stream_id(s));
  ASSERT_EQ(server_->stop_sending(id, 9, now_), 0);
  // pump() puts the STOP_SENDING in the pair without a tick. run() would process it here, and the
  // write would then be refused at its start instead of failing midway.
  ASSERT_GT(pump(), 0u);
  EXPECT_EQ(stream_of(s)->send_state, kQuicSstateSend);

  const std::string data(10000, 'd');
  size_t written = 1;
  ERR_clear_error();
  EXPECT_EQ(tsrl_quic_write(s, data.data(), data.size(), &written), 0);
  // Even in partial mode nothing is reported as written: the bytes of the first append went away
  // with the send buffer.
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(last_error(s), SSL_ERROR_SSL);
  EXPECT_EQ(last_reason(), SSL_R_STREAM_RESET);
  // QUIC answers STOP_SENDING with a reset that carries the code on, so the 9 given by the server
  // is also the one it gets back below. The public state still names the remote side, because the
  // peer caused the reset.
  EXPECT_EQ(stream_of(s)->send_state, kQuicSstateResetSent);
  EXPECT_EQ(tsrl_quic_get_stream_write_state(s), SSL_STREAM_STATE_RESET_REMOTE);
  uint64_t code = 0;
  EXPECT_EQ(tsrl_quic_get_stream_write_error_code(s, &code), 1);
  EXPECT_EQ(code, 9u);
  // Later writes are refused before any append.
  EXPECT_EQ(tsrl_quic_write(s, data.data(), data.size(), &written), 0);
  EXPECT_EQ(last_reason(), SSL_R_STREAM_RESET);
  // The connection goes on: the echo came, and the reset reaches the server.
  EXPECT_EQ(read_all(s, 5), "hello");
  ASSERT_TRUE(run([&] { return server_->resets_received().count(id) == 1; }));
  EXPECT_EQ(server_->resets_received().at(id), 9u);
  EXPECT_TRUE(tsrl_quic_channel_is_active(qc_->ch));
  SSL_free(s);
}

// Bool() runs the test with false and true, and the lambda gives the two runs readable names in
// place of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Writes, StopSendingInTheWrite, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "Partial" : "AllOrNothing");
});

// The peer's CONNECTION_CLOSE taken by the same tick ends the write as the closed connection's
// writes end.
TEST_F(XsoIoTest, APeerCloseInTheWriteFailsItAsShutdown) {
  ASSERT_NO_FATAL_FAILURE(connect(small_credit()));
  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  // The stream is made before the close, so it is the write that meets the closed connection. As
  // above, pump() leaves the packet unprocessed until then.
  server_->close(5, true, "bye", now_);
  ASSERT_GT(pump(), 0u);
  const std::string data(10000, 'e');
  size_t written = 1;
  ERR_clear_error();
  EXPECT_EQ(tsrl_quic_write(s, data.data(), data.size(), &written), 0);
  EXPECT_EQ(written, 0u);
  // The connection's end takes the place of a stream error: the reason is the shutdown and not
  // SSL_R_STREAM_RESET.
  EXPECT_EQ(last_reason(), SSL_R_PROTOCOL_IS_SHUTDOWN);
  EXPECT_TRUE(tsrl_quic_channel_is_term_any(qc_->ch));
  SSL_free(s);
}

TEST_F(XsoIoTest, WriteFlagsConcludeOrAreRefused) {
  ASSERT_NO_FATAL_FAILURE(connect());
  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  size_t written = 3;
  // An unsupported flag in the low word refuses the call before any data is taken; the echo at the
  // end is "abcd", with no extra "ab".
  EXPECT_EQ(tsrl_quic_write_flags(s, "ab", 2, 2, &written), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(last_reason(), SSL_R_UNSUPPORTED_WRITE_FLAG);
  ERR_clear_error();
  // The high word of the flags is not looked at.
  EXPECT_EQ(tsrl_quic_write_flags(s, "ab", 2, uint64_t{1} << 40, &written), 1);
  EXPECT_EQ(tsrl_quic_write_flags(s, "cd", 2, SSL_WRITE_FLAG_CONCLUDE, &written), 1);
  EXPECT_EQ(written, 2u);
  // The state changes as soon as the end is queued: no datagrams have been moved since the write,
  // so the peer cannot have acknowledged it.
  EXPECT_EQ(tsrl_quic_get_stream_write_state(s), SSL_STREAM_STATE_FINISHED);
  EXPECT_EQ(tsrl_quic_write(s, "e", 1, &written), 0);
  EXPECT_EQ(last_reason(), SSL_R_STREAM_FINISHED);
  ERR_clear_error();
  EXPECT_EQ(tsrl_quic_conn_stream_conclude(s), 0);
  EXPECT_EQ(last_reason(), SSL_R_STREAM_FINISHED);
  ERR_clear_error();
  bool fin = false;
  EXPECT_EQ(read_all(s, 4, &fin), "abcd");
  EXPECT_TRUE(fin);
  SSL_free(s);
}

TEST_F(XsoIoTest, EmptyWriteConcludesOrDoesNothing) {
  ASSERT_NO_FATAL_FAILURE(connect());
  size_t written = 9;
  // No stream yet: an empty write makes none.
  EXPECT_EQ(tsrl_quic_write_flags(ssl_, "", 0, SSL_WRITE_FLAG_CONCLUDE, &written), 1);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(qc_->default_xso, nullptr);
  ASSERT_TRUE(write_all(ssl_, "ab"));
  EXPECT_EQ(tsrl_quic_write_flags(ssl_, "", 0, 0, &written), 1);
  EXPECT_EQ(tsrl_quic_get_stream_write_state(ssl_), SSL_STREAM_STATE_OK);
  // On an existing stream an empty write with this flag still ends the sending part, and the echo
  // then ends after "ab".
  EXPECT_EQ(tsrl_quic_write_flags(ssl_, "", 0, SSL_WRITE_FLAG_CONCLUDE, &written), 1);
  EXPECT_EQ(tsrl_quic_get_stream_write_state(ssl_), SSL_STREAM_STATE_FINISHED);
  bool fin = false;
  EXPECT_EQ(read_all(ssl_, 2, &fin), "ab");
  EXPECT_TRUE(fin);
}

TEST_F(XsoIoTest, WriteBufferSizeIsSetWhileSending) {
  ASSERT_NO_FATAL_FAILURE(connect());
  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(tsrl_quic_set_write_buffer_size(s, 100000), 1);
  EXPECT_EQ(tsrl_quic_sstream_get_buffer_size(stream_of(s)->sstream), 100000u);
  ASSERT_TRUE(write_all(s, "x"));
  // The buffer can also shrink after data has gone through it, here from 100000 to 50000.
  ASSERT_EQ(tsrl_quic_set_write_buffer_size(s, 50000), 1);
  EXPECT_EQ(tsrl_quic_sstream_get_buffer_size(stream_of(s)->sstream), 50000u);
  SSL_free(s);
  // The peer's one-way stream has nothing to send from.
  ASSERT_EQ(tsrl_quic_set_incoming_stream_policy(ssl_, SSL_INCOMING_STREAM_POLICY_ACCEPT, 0), 1);
  ASSERT_GE(server_->open_stream(true, Bytes{'u'}, false, now_), 0);
  SSL* in = nullptr;
  // Accepting returns null until the stream has arrived, so run() repeats the call and the lambda
  // keeps the object it finally returns.
  ASSERT_TRUE(run([&] { return (in = tsrl_quic_accept_stream(ssl_, 0)) != nullptr; }));
  EXPECT_EQ(tsrl_quic_set_write_buffer_size(in, 1000), 0);
  EXPECT_EQ(last_reason(), common(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  ERR_clear_error();
  SSL_free(in);
}

TEST_F(XsoIoTest, WrongDirectionsAreRefused) {
  ASSERT_NO_FATAL_FAILURE(connect());
  SSL* uni = tsrl_quic_conn_stream_new(ssl_, SSL_STREAM_FLAG_UNI);
  ASSERT_NE(uni, nullptr);
  char buf[4];
  size_t r = 0;
  EXPECT_EQ(tsrl_quic_read(uni, buf, sizeof(buf), &r), 0);
  EXPECT_EQ(last_reason(), SSL_R_STREAM_SEND_ONLY);
  // The state query tells a direction the stream never had apart from one that has ended or was
  // reset.
  EXPECT_EQ(tsrl_quic_get_stream_read_state(uni), SSL_STREAM_STATE_WRONG_DIR);
  ERR_clear_error();
  ASSERT_EQ(tsrl_quic_set_incoming_stream_policy(ssl_, SSL_INCOMING_STREAM_POLICY_ACCEPT, 0), 1);
  ASSERT_GE(server_->open_stream(true, Bytes{'u'}, true, now_), 0);
  SSL* in = nullptr;
  ASSERT_TRUE(run([&] { return (in = tsrl_quic_accept_stream(ssl_, 0)) != nullptr; }));
  EXPECT_EQ(tsrl_quic_get_stream_type(in), SSL_STREAM_TYPE_READ);
  EXPECT_EQ(tsrl_quic_write(in, "x", 1, &r), 0);
  EXPECT_EQ(last_reason(), SSL_R_STREAM_RECV_ONLY);
  EXPECT_EQ(tsrl_quic_get_stream_write_state(in), SSL_STREAM_STATE_WRONG_DIR);
  ERR_clear_error();
  SSL_free(in);
  SSL_free(uni);
}

TEST_F(XsoIoTest, LocalResetIsReportedAndStopsWrites) {
  ASSERT_NO_FATAL_FAILURE(connect());
  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(write_all(s, "data"));
  // The size is noted before the reset, because the send buffer may be gone afterwards.
  const size_t before = tsrl_quic_sstream_get_buffer_size(stream_of(s)->sstream);
  SSL_STREAM_RESET_ARGS args{9};
  ASSERT_EQ(tsrl_quic_stream_reset(s, &args, sizeof(args)), 1);
  EXPECT_TRUE(tsrl_quic_xso_of(s)->requested_reset);
  // The reset came from this side, so the state is the local one; a reset caused by the peer's
  // STOP_SENDING gives SSL_STREAM_STATE_RESET_REMOTE.
  EXPECT_EQ(tsrl_quic_get_stream_write_state(s), SSL_STREAM_STATE_RESET_LOCAL);
  uint64_t code = 0;
  EXPECT_EQ(tsrl_quic_get_stream_write_error_code(s, &code), 1);
  EXPECT_EQ(code, 9u);
  size_t written = 0;
  EXPECT_EQ(tsrl_quic_write(s, "x", 1, &written), 0);
  EXPECT_EQ(last_reason(), SSL_R_STREAM_RESET);
  ERR_clear_error();
  // Resizing the send buffer of a reset stream does nothing.
  EXPECT_EQ(stream_of(s)->send_state, kQuicSstateResetSent);
  EXPECT_EQ(tsrl_quic_set_write_buffer_size(s, before * 4), 1);
  // A reset stream may have lost its send buffer, so the size is compared just when there is still
  // one to ask.
  if (stream_of(s)->sstream != nullptr) {
    EXPECT_EQ(tsrl_quic_sstream_get_buffer_size(stream_of(s)->sstream), before);
  }
  SSL_free(s);
}

TEST_F(XsoIoTest, FreeingAStreamWithUnfinishedSendingResetsIt) {
  ASSERT_NO_FATAL_FAILURE(connect());
  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(write_all(s, "left open"));
  // The ID must be read before the free, as it is the one way left to find the stream afterwards.
  const uint64_t id = tsrl_quic_get_stream_id(s);
  EXPECT_EQ(qc_->num_xso, 1u);
  SSL_free(s);
  EXPECT_EQ(qc_->num_xso, 0u);
  // The stream's record belongs to the connection's map and outlives the stream object. It is
  // marked deleted but stays there while the reset and the STOP_SENDING still have to reach the
  // peer.
  QUIC_STREAM* qs = tsrl_quic_stream_map_get_by_id(tsrl_quic_channel_get_qsm(qc_->ch), id);
  ASSERT_NE(qs, nullptr);
  EXPECT_EQ(qs->send_state, kQuicSstateResetSent);
  EXPECT_EQ(qs->reset_stream_aec, 0u);
  EXPECT_TRUE(qs->stop_sending);
  EXPECT_EQ(qs->stop_sending_aec, 0u);
  EXPECT_TRUE(qs->deleted);
  // The peer is told: its side of the stream ends.
  const uint64_t finished = server_->streams_finished();
  EXPECT_TRUE(run([&] { return server_->streams_finished() > finished; }));
}

TEST_F(XsoIoTest, FreeingAConcludedStreamLeavesItToFinish) {
  ASSERT_NO_FATAL_FAILURE(connect());
  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(write_all(s, "done", SSL_WRITE_FLAG_CONCLUDE));
  const uint64_t id = tsrl_quic_get_stream_id(s);
  SSL_free(s);
  QUIC_STREAM* qs = tsrl_quic_stream_map_get_by_id(tsrl_quic_channel_get_qsm(qc_->ch), id);
  ASSERT_NE(qs, nullptr);
  // With the end already queued the sending part can finish by itself; a reset here could cost the
  // peer the bytes of "done".
  EXPECT_NE(qs->send_state, kQuicSstateResetSent);
}

TEST_F(XsoIoTest, StreamObjectKeepsItsConnectionAlive) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_TRUE(write_all(ssl_, "default"));  // the default stream holds no reference
  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  // One reference is the test's own and the other belongs to s. The default stream adds none,
  // which would otherwise make the connection keep itself alive.
  EXPECT_EQ(ssl_->references, 2);
  SSL_free(ssl_);  // the stream object's reference keeps ssl_ valid
  EXPECT_EQ(ssl_->references, 1);
  EXPECT_TRUE(write_all(s, "still here"));
  // write_all still needs ssl_ to run the connection, so the pointers are cleared after it. They
  // must be cleared all the same, or stop() in TearDown would free the connection a second time.
  ssl_ = nullptr;
  qc_ = nullptr;
  SSL_free(s);  // the last reference: the connection goes too
}

}  // namespace
}  // namespace tsrl::test
