// Opening and accepting streams against ngtcp2's echo server: the incoming-stream policy, the
// peer's stream limit, the default stream mode and the per-direction state queries.
#include <gtest/gtest.h>

#include <string>

#include "quic_xso/xso_rig.h"

namespace tsrl::test {
namespace {

// Adds no state of its own; each test gets a fresh connection and server from the rig.
class StreamNewTest : public XsoRig {};

// Keeps apart two null results of accept: an empty queue leaves no error, while a policy of REJECT
// makes the call itself an error.
TEST_F(StreamNewTest, AcceptIsRefusedUnderRejectAndEmptyWithoutAnError) {
  ASSERT_NO_FATAL_FAILURE(connect());
  EXPECT_EQ(tsrl_quic_accept_stream(ssl_, 0), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(tsrl_quic_get_accept_stream_queue_len(ssl_), 0u);
  ASSERT_EQ(tsrl_quic_set_incoming_stream_policy(ssl_, SSL_INCOMING_STREAM_POLICY_REJECT, 3), 1);
  EXPECT_EQ(tsrl_quic_accept_stream(ssl_, 0), nullptr);
  EXPECT_EQ(last_reason(), common(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  ERR_clear_error();
  EXPECT_EQ(tsrl_quic_set_incoming_stream_policy(ssl_, 3, 0), 0);
  EXPECT_EQ(last_reason(), common(ERR_R_PASSED_INVALID_ARGUMENT));
  // An invalid policy value must leave the earlier setting untouched, so the stored field is read
  // directly.
  EXPECT_EQ(qc_->incoming_stream_policy, SSL_INCOMING_STREAM_POLICY_REJECT);
  ERR_clear_error();
}

TEST_F(StreamNewTest, AcceptedStreamCarriesThePeersData) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // Without a default stream the connection claims none of the peer's streams for itself, so both
  // stay in the accept queue.
  ASSERT_EQ(tsrl_quic_set_default_stream_mode(ssl_, SSL_DEFAULT_STREAM_MODE_NONE), 1);
  const Bytes data = {'h', 'i'};
  // The expected ids follow from the low two bits: 1 is server-initiated and bidirectional, 3 is
  // server-initiated and unidirectional.
  ASSERT_EQ(server_->open_stream(false, data, true, now_), 1);
  ASSERT_EQ(server_->open_stream(true, data, true, now_), 3);
  ASSERT_TRUE(run([&] { return tsrl_quic_get_accept_stream_queue_len(ssl_) == 2; }));
  SSL* bidi = tsrl_quic_accept_stream(ssl_, SSL_ACCEPT_STREAM_NO_BLOCK);
  ASSERT_NE(bidi, nullptr);
  // Accepting takes the stream off the queue, so the length falls from 2 to 1.
  EXPECT_EQ(tsrl_quic_get_accept_stream_queue_len(ssl_), 1u);
  SSL* uni = tsrl_quic_accept_stream(ssl_, 0);
  ASSERT_NE(uni, nullptr);
  EXPECT_EQ(tsrl_quic_get_stream_id(bidi), 1u);
  EXPECT_EQ(tsrl_quic_get_stream_id(uni), 3u);
  EXPECT_EQ(tsrl_quic_is_stream_local(bidi), 0);
  EXPECT_EQ(tsrl_quic_get_stream_type(bidi), SSL_STREAM_TYPE_BIDI);
  // Types are given from our side: a unidirectional stream opened by the peer can only be read
  // here.
  EXPECT_EQ(tsrl_quic_get_stream_type(uni), SSL_STREAM_TYPE_READ);
  bool fin = false;
  EXPECT_EQ(read_all(uni, 2, &fin), "hi");
  EXPECT_TRUE(fin);
  // Connection-only calls refuse stream objects.
  EXPECT_EQ(tsrl_quic_accept_stream(bidi, 0), nullptr);
  EXPECT_EQ(last_reason(), SSL_R_CONN_USE_ONLY);
  ERR_clear_error();
  EXPECT_EQ(tsrl_quic_conn_stream_new(uni, 0), nullptr);
  EXPECT_EQ(last_reason(), SSL_R_CONN_USE_ONLY);
  ERR_clear_error();
  SSL_free(uni);
  SSL_free(bidi);
}

// The automatic policy is worked out afresh when asked for: it accepts while the connection has no
// default stream and rejects once one exists. The write on the connection object creates that
// stream and so flips the result.
TEST_F(StreamNewTest, DefaultStreamMakesTheAutomaticPolicyReject) {
  ASSERT_NO_FATAL_FAILURE(connect());
  EXPECT_EQ(tsrl_quic_effective_incoming_policy(qc_), SSL_INCOMING_STREAM_POLICY_ACCEPT);
  ASSERT_TRUE(write_all(ssl_, "mine"));
  EXPECT_EQ(tsrl_quic_effective_incoming_policy(qc_), SSL_INCOMING_STREAM_POLICY_REJECT);
  ASSERT_EQ(server_->open_stream(false, Bytes{'z'}, true, now_), 1);
  // The channel stops and resets the peer's stream; nothing is queued.
  const uint64_t finished = server_->streams_finished();
  EXPECT_TRUE(run([&] { return server_->streams_finished() > finished; }));
  EXPECT_EQ(tsrl_quic_get_accept_stream_queue_len(ssl_), 0u);
  EXPECT_EQ(tsrl_quic_accept_stream(ssl_, 0), nullptr);
  EXPECT_EQ(last_reason(), common(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  ERR_clear_error();
  // Accepting explicitly undoes the automatic refusal.
  ASSERT_EQ(tsrl_quic_set_incoming_stream_policy(ssl_, SSL_INCOMING_STREAM_POLICY_ACCEPT, 0), 1);
  // Stream 1 was used up by the rejected attempt, so the server's next bidirectional stream is 1 +
  // 4 = 5.
  ASSERT_EQ(server_->open_stream(false, Bytes{'y'}, true, now_), 5);
  SSL* in = nullptr;
  // Accept returns null while the queue is empty, so it can serve as the condition itself. If the
  // stream never comes, in stays null, which SSL_free accepts.
  EXPECT_TRUE(run([&] { return (in = tsrl_quic_accept_stream(ssl_, 0)) != nullptr; }));
  SSL_free(in);
}

TEST_F(StreamNewTest, PeersStreamLimitIsKeptUnlessAdvanced) {
  EchoServerConfig cfg;
  cfg.initial_max_streams_bidi = 1;
  ASSERT_NO_FATAL_FAILURE(connect(cfg));
  SSL* first = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(first, nullptr);
  // The connection does not block here, so flags of 0 fail at once just like NO_BLOCK, with the
  // same reason; in BlockingTest the same call waits for credit.
  for (const uint64_t flags : {uint64_t{SSL_STREAM_FLAG_NO_BLOCK}, uint64_t{0}}) {
    EXPECT_EQ(tsrl_quic_conn_stream_new(ssl_, flags), nullptr);
    EXPECT_EQ(last_reason(), SSL_R_STREAM_COUNT_LIMITED);
    ERR_clear_error();
  }
  // ADVANCE hands out the stream object although the server allows only one. It gets its id
  // straight away, 0 + 4 = 4, without waiting for the limit to rise.
  SSL* beyond = tsrl_quic_conn_stream_new(ssl_, SSL_STREAM_FLAG_ADVANCE);
  ASSERT_NE(beyond, nullptr);
  EXPECT_EQ(tsrl_quic_get_stream_id(first), 0u);
  EXPECT_EQ(tsrl_quic_get_stream_id(beyond), 4u);
  EXPECT_EQ(tsrl_quic_is_stream_local(beyond), 1);
  SSL_free(beyond);
  SSL_free(first);
}

TEST_F(StreamNewTest, ExplicitStreamEndsTheAutomaticDefault) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // No default stream exists yet, but the connection may still create one, so it already answers
  // with the type that stream would have.
  EXPECT_EQ(tsrl_quic_get_stream_type(ssl_), SSL_STREAM_TYPE_BIDI);
  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  // Opening a stream explicitly gives up the automatic default for good: from here on, calls on
  // the connection object that need a stream find none.
  EXPECT_EQ(tsrl_quic_get_stream_type(ssl_), SSL_STREAM_TYPE_NONE);
  size_t written = 0;
  EXPECT_EQ(tsrl_quic_write(ssl_, "x", 1, &written), 0);
  EXPECT_EQ(last_reason(), SSL_R_NO_STREAM);
  ERR_clear_error();
  char buf[2];
  EXPECT_EQ(tsrl_quic_read(ssl_, buf, sizeof(buf), &written), 0);
  EXPECT_EQ(last_reason(), SSL_R_NO_STREAM);
  ERR_clear_error();
  EXPECT_EQ(tsrl_quic_get_stream_read_state(ssl_), SSL_STREAM_STATE_NONE);
  EXPECT_EQ(last_reason(), SSL_R_NO_STREAM);
  ERR_clear_error();
  uint64_t code = 0;
  // These two queries use -1 for having no stream, because 0 and 1 are both real answers.
  EXPECT_EQ(tsrl_quic_get_stream_write_error_code(ssl_, &code), -1);
  EXPECT_EQ(tsrl_quic_is_stream_local(ssl_), -1);
  ERR_clear_error();
  // The mode can no longer be changed at this point, so the call fails whatever valid value is
  // passed.
  EXPECT_EQ(tsrl_quic_set_default_stream_mode(ssl_, 1), 0);
  ERR_clear_error();
  SSL_free(s);
}

TEST_F(StreamNewTest, BadDefaultStreamModeIsRefused) {
  ASSERT_NO_FATAL_FAILURE(make());
  // 3 is past the last valid mode. The stored mode must remain at its initial automatic
  // bidirectional setting.
  EXPECT_EQ(tsrl_quic_set_default_stream_mode(ssl_, 3), 0);
  EXPECT_EQ(last_reason(), common(ERR_R_PASSED_INVALID_ARGUMENT));
  EXPECT_EQ(error_data(), "bad default stream type");
  EXPECT_EQ(qc_->default_stream_mode, SSL_DEFAULT_STREAM_MODE_AUTO_BIDI);
  ERR_clear_error();
}

TEST_F(StreamNewTest, PeersStopSendingIsAResetByThePeer) {
  ASSERT_NO_FATAL_FAILURE(connect());
  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(write_all(s, "a"));
  ASSERT_EQ(read_all(s, 1), "a");  // the server knows the stream
  EXPECT_EQ(tsrl_quic_get_stream_write_state(s), SSL_STREAM_STATE_OK);
  ASSERT_EQ(server_->stop_sending(0, 42, now_), 0);
  // Waits on the stream's internal flag, so that the public queries below are first made once the
  // frame has been processed.
  ASSERT_TRUE(run([&] { return stream_of(s)->peer_stop_sending; }));
  // The reset counts as remote although our side sends the actual reset, because the peer's
  // STOP_SENDING caused it. The code reported is the peer's own, 42.
  EXPECT_EQ(tsrl_quic_get_stream_write_state(s), SSL_STREAM_STATE_RESET_REMOTE);
  uint64_t code = 0;
  EXPECT_EQ(tsrl_quic_get_stream_write_error_code(s, &code), 1);
  EXPECT_EQ(code, 42u);
  SSL_free(s);
}

// Compares a receiving half that ended normally with one that we stopped ourselves. The return
// value tells them apart: 0 for a normal end, 1 when there is an error code to hand out.
TEST_F(StreamNewTest, ReadErrorCodeAfterTheEndAndAfterOurStopSending) {
  ASSERT_NO_FATAL_FAILURE(connect());
  SSL* done = tsrl_quic_conn_stream_new(ssl_, 0);
  SSL* stopped = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(done, nullptr);
  ASSERT_NE(stopped, nullptr);
  ASSERT_TRUE(write_all(done, "end", SSL_WRITE_FLAG_CONCLUDE));
  bool fin = false;
  ASSERT_EQ(read_all(done, 3, &fin), "end");
  ASSERT_TRUE(fin);
  // Given a value beforehand to show that a return of 0 leaves the caller's variable alone: it is
  // still 11 afterwards.
  uint64_t code = 11;
  EXPECT_EQ(tsrl_quic_get_stream_read_error_code(done, &code), 0);
  EXPECT_EQ(code, 11u);
  QUIC_STREAM* qs = stream_of(stopped);
  // Goes straight to the stream map to stop the receiving half with code 31. Nothing is pumped in
  // between, so the state queries below reflect the local request alone and not an answer from the
  // server.
  ASSERT_EQ(tsrl_quic_stream_map_stop_sending_recv_part(tsrl_quic_channel_get_qsm(qc_->ch), qs, 31),
            1);
  EXPECT_EQ(tsrl_quic_get_stream_read_state(stopped), SSL_STREAM_STATE_RESET_LOCAL);
  EXPECT_EQ(tsrl_quic_get_stream_read_error_code(stopped, &code), 1);
  EXPECT_EQ(code, 31u);
  SSL_free(stopped);
  SSL_free(done);
}

// The stream itself was neither finished nor reset, so the queries show that the state of the
// connection takes precedence over that of the stream.
TEST_F(StreamNewTest, ClosedConnectionIsReportedByTheStateQueries) {
  ASSERT_NO_FATAL_FAILURE(connect());
  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  server_->close(0x10, true, "bye", now_);
  // Satisfied as soon as termination has begun; the checks below do not need it to be complete.
  ASSERT_TRUE(run([&] { return tsrl_quic_channel_is_term_any(qc_->ch) != 0; }));
  EXPECT_EQ(tsrl_quic_get_stream_read_state(s), SSL_STREAM_STATE_CONN_CLOSED);
  EXPECT_EQ(tsrl_quic_get_stream_write_state(s), SSL_STREAM_STATE_CONN_CLOSED);
  // New streams and writes on existing ones fail with the same reason, so a caller sees the
  // shutdown whichever object it uses.
  EXPECT_EQ(tsrl_quic_conn_stream_new(ssl_, 0), nullptr);
  EXPECT_EQ(last_reason(), SSL_R_PROTOCOL_IS_SHUTDOWN);
  ERR_clear_error();
  size_t written = 0;
  EXPECT_EQ(tsrl_quic_write(s, "x", 1, &written), 0);
  EXPECT_EQ(last_reason(), SSL_R_PROTOCOL_IS_SHUTDOWN);
  ERR_clear_error();
  SSL_free(s);
}

}  // namespace
}  // namespace tsrl::test
