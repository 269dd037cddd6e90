// How a channel ends (RFC 9000 section 10): the closing and draining periods of three PTOs, the
// CONNECTION_CLOSE that goes out, the error entry of a protocol error and the causes kept.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/fake.h"
#include "quic_channel_term/channel_fixture.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"

namespace tsrl::test::qterm {
namespace {

using Term = ChannelTest;

// The state is set by hand and nothing is sent, so have_sent_any_pkt is still 0. That flag picks
// the path: with it 0 the raise goes straight to TERMINATED, while the tests below that set it to
// 1 see the same call lead to the closing period.
TEST_F(Term, AProtocolErrorBeforeAnyPacketWasSentTerminatesAtOnceWithoutAClose) {
  ch_->state = QUIC_CHANNEL_STATE_ACTIVE;
  ASSERT_EQ(ch_->have_sent_any_pkt, 0u);
  tsrl_quic_channel_raise_protocol_error(ch_, kQuicErrProtocolViolation, 0, "early");
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATED);
  EXPECT_EQ(ch_->conn_close_queued, 0u);
  EXPECT_EQ(ch_->txp->want_conn_close, 0u);
  // The cause is recorded even though no frame carries it to the peer, so the application can
  // still learn why the channel ended.
  EXPECT_EQ(ch_->terminate_cause.error_code, uint64_t{kQuicErrProtocolViolation});
  EXPECT_EQ(cause_reason(), "early");
}

// One reason handed to the local close and the bytes expected in the frame. The reason may be
// null, which has to come out as an empty text.
struct LocalCloseCase {
  const char* reason;
  std::string expect_reason;
};

class LocalClose : public ChannelTest, public ::testing::WithParamInterface<LocalCloseCase> {};

// The ping and the first tick put a packet on the wire, which the closing period depends on: a
// channel that has sent nothing terminates at once instead. From there the test steps the clock to
// just before the deadline and then onto it.
TEST_P(LocalClose, ClosesForThreePtoSendingOneApplicationClose) {
  open();
  tsrl_quic_channel_ping(ch_);
  tick();
  ASSERT_FALSE(sent().empty());
  ASSERT_EQ(ch_->have_sent_any_pkt, 1u);

  // Worked out before the close but from the same t_. Nothing moves the clock between the two, so
  // the deadline can be compared for equality.
  const TSRL_TIME deadline = tsrl_time_add(t_, 3 * pto());
  tsrl_quic_channel_local_close(ch_, 0x1234, GetParam().reason);
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATING_CLOSING);
  EXPECT_EQ(ch_->terminate_deadline, deadline);
  EXPECT_EQ(ch_->terminate_cause.app, 1u);
  EXPECT_EQ(ch_->terminate_cause.remote, 0u);
  ASSERT_NE(tsrl_quic_channel_get_terminate_cause(ch_), nullptr);

  tick();
  // sent() hands over what went out since the previous call, so the packets are kept in a variable
  // to be searched for both kinds of close frame.
  const std::vector<txp::Packet> pkts = sent();
  const std::vector<txp::Frame> closes = frames_of(pkts, kQuicFrameTypeConnCloseApp);
  ASSERT_EQ(closes.size(), 1u);
  // Field a of a close frame holds its error code and data holds the reason, so the application's
  // 0x1234 must arrive unchanged.
  EXPECT_EQ(closes[0].a, 0x1234u);
  EXPECT_EQ(std::string(closes[0].data.begin(), closes[0].data.end()), GetParam().expect_reason);
  EXPECT_TRUE(frames_of(pkts, kQuicFrameTypeConnCloseTransport).empty());

  // Nothing more without packets from the peer, until the period ends.
  t_ = deadline - 1;
  // One time unit before the deadline the channel is still closing, and at the deadline itself it
  // is terminated: the end of the period is inclusive.
  tick();
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATING_CLOSING);
  t_ = deadline;
  const QUIC_TICK_RESULT res = tick();
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATED);
  // A terminated channel asks its caller for nothing more: no reads, no writes and no further
  // tick.
  EXPECT_EQ(res.net_read_desired, 0u);
  EXPECT_EQ(res.net_write_desired, 0u);
  EXPECT_EQ(res.tick_deadline, kTsrlTimeInfinite);
  EXPECT_TRUE(sent().empty());
}

INSTANTIATE_TEST_SUITE_P(Reasons, LocalClose,
                         ::testing::Values(LocalCloseCase{"bye", "bye"},
                                           LocalCloseCase{nullptr, ""}));

// The 1st, 2nd, 4th, 8th... packet received while closing is answered, each in the tick that
// takes it: one answer per doubling of what the peer sends, so that a replay of thousands draws
// a dozen (RFC 9000 section 10.2.1 asks for a limit on the rate of them).
TEST_F(Term, WhileClosingPacketsFromThePeerAreAnsweredAtEachPowerOfTwo) {
  open();
  // Without a packet sent first, the close below would terminate the channel at once and there
  // would be no closing period to test.
  tsrl_quic_channel_ping(ch_);
  tick();
  (void)sent();
  tsrl_quic_channel_local_close(ch_, 7, "x");
  tick();
  // The close that starts the period is taken out here, so that the loop counts just the answers
  // to the peer's packets.
  ASSERT_EQ(frames_of(sent(), kQuicFrameTypeConnCloseApp).size(), 1u);
  // One packet per tick, as a peer that keeps retransmitting (or a replay) delivers them.
  constexpr uint64_t kPackets = 4000;
  std::vector<uint64_t> answered, expected;
  // For 4000 packets this gives 1, 2, 4 and so on up to 2048, twelve values, as the next power,
  // 4096, is past the end.
  for (uint64_t n = 1; n <= kPackets; n *= 2) expected.push_back(n);
  for (uint64_t pn = 0; pn < kPackets; ++pn) {
    // Packet numbers start at 0 and the count of packets at 1, hence pn + 1 below: packet number 3
    // is the fourth received and draws an answer, number 4 is the fifth and draws none.
    peer_sends(pn, Bytes{kQuicFrameTypePing});
    tick();
    const size_t n = frames_of(sent(), kQuicFrameTypeConnCloseApp).size();
    ASSERT_LE(n, 1u) << "packet " << pn + 1;
    if (n == 1) answered.push_back(pn + 1);
  }
  // The clock stands still through the whole loop, so the period cannot run out, however many
  // packets arrive.
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATING_CLOSING);
  EXPECT_EQ(answered, expected);
  // Without packets from the peer, nothing.
  tick();
  EXPECT_TRUE(sent().empty());
}

// Room for the ranges of an ACK frame comes from our memory: when it is refused, the connection
// ends with INTERNAL_ERROR, not with an encoding error that blames the peer's frame.
TEST_F(Term, AnAckWhoseRangesFindNoMemoryIsAnInternalError) {
  open();
  // Six sends, so that the packets acknowledged below did go out. The ACK has 5 as its largest
  // number and a first range of 0, then twice a gap of 0 and a length of 0. Each gap of 0 steps
  // down by two: 5 - 0 - 2 = 3, then 3 - 0 - 2 = 1.
  for (int i = 0; i < 6; ++i) (void)send_one();
  // Packets 5, 3 and 1: three ranges (RFC 9000 section 19.3.1).
  const Bytes ack = {kQuicFrameTypeAckWithoutEcn, 5, 0, 2, 0, 0, 0, 0, 0};
  uint64_t pn = 0;
  // What the first packet received makes once is made before memory runs short.
  peer_sends(pn++, Bytes{kQuicFrameTypePing});
  tick();
  // Each round delivers the same ACK in a new packet and lets one more allocation succeed before
  // the one that is refused. A refusal that the channel survives just leads to the next k, until
  // the refusal hits the room for the ranges and ends the channel. The limit of 200 keeps the loop
  // finite.
  for (long k = 0; k < 200 && !tsrl_quic_channel_is_term_any(ch_); ++k) {
    // Once the scratch room holds three ranges, a further ACK of this size needs no allocation for
    // them and the case can no longer be reached, so the test stops there instead of running on.
    ASSERT_LT(ch_->num_ack_range_scratch, 3u) << "the ranges' room was never refused";
    peer_sends(pn++, ack);
    host::fake::fail_pool_alloc_once_after(k);
    tick();
    // Disarms a refusal that this tick did not use up, so that it does not strike while the next
    // packet is being built.
    host::fake::fail_pool_alloc_after(-1);
  }
  ASSERT_TRUE(tsrl_quic_channel_is_term_any(ch_));
  EXPECT_EQ(ch_->terminate_cause.error_code, uint64_t{kQuicErrInternalError});
  // The frame being read is still named in the cause, although the error code puts the fault on
  // our side.
  EXPECT_EQ(ch_->terminate_cause.frame_type, uint64_t{kQuicFrameTypeAckWithoutEcn});
  // The refused allocation can leave entries on this thread's OpenSSL error queue, which would
  // otherwise be visible to the next test.
  ERR_clear_error();
}

TEST_F(Term, AStatelessResetWhileClosingDrainsKeepingTheFirstCauseAndDeadline) {
  open();
  // Stands in for a packet really sent, so that the local close enters the closing period instead
  // of terminating at once.
  ch_->have_sent_any_pkt = 1;
  tsrl_quic_channel_local_close(ch_, 5, "mine");
  const TSRL_TIME deadline = ch_->terminate_deadline;
  // The clock moves on so that a deadline worked out afresh at the reset would differ from the one
  // saved above.
  t_ += 10 * kMs;
  // The peer's own close frame counts only while active: a closing channel reads no frames.
  TSRL_QUIC_FRAME_CONN_CLOSE f{};
  f.error_code = kQuicErrProtocolViolation;
  f.reason = "theirs";
  f.reason_len = 6;
  // The frame's code and reason differ from those of the local close, so a cause overwritten by it
  // would show in the checks below.
  tsrl_quic_channel_on_remote_conn_close(ch_, &f);
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATING_CLOSING);
  // A stateless reset does count while closing, but it changes just the state: the period keeps
  // its first deadline and the cause stays local.
  tsrl_quic_channel_on_stateless_reset(ch_);
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATING_DRAINING);
  EXPECT_EQ(ch_->terminate_deadline, deadline);
  EXPECT_EQ(ch_->terminate_cause.error_code, 5u);
  EXPECT_EQ(ch_->terminate_cause.app, 1u);
  EXPECT_EQ(ch_->terminate_cause.remote, 0u);
  EXPECT_EQ(cause_reason(), "mine");
  // A local close now changes nothing.
  tsrl_quic_channel_local_close(ch_, 9, "again");
  EXPECT_EQ(ch_->terminate_cause.error_code, 5u);
  // Draining ends at the deadline that the local close set, not three PTOs after the reset.
  t_ = deadline;
  tick();
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATED);
}

TEST_F(Term, APeerCloseWhileActiveDrainsWithItsCauseAndSendsNothing) {
  open();
  tsrl_quic_channel_ping(ch_);
  tick();
  (void)sent();
  TSRL_QUIC_FRAME_CONN_CLOSE f{};
  f.error_code = kQuicErrFlowControlError;
  f.frame_type = kQuicFrameTypeStream;
  f.reason = "window";
  // The reason is passed with its length, which leaves out the terminator: 6 for "window".
  f.reason_len = 6;
  tsrl_quic_channel_on_remote_conn_close(ch_, &f);
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATING_DRAINING);
  EXPECT_EQ(ch_->terminate_cause.remote, 1u);
  EXPECT_EQ(ch_->terminate_cause.error_code, uint64_t{kQuicErrFlowControlError});
  EXPECT_EQ(ch_->terminate_cause.frame_type, uint64_t{kQuicFrameTypeStream});
  EXPECT_EQ(cause_reason(), "window");
  // Draining differs from closing in that nothing may be sent. No close is requested here, and the
  // peer's ping below gets no answer, whereas a closing channel answers the first packet it
  // receives.
  EXPECT_EQ(ch_->txp->want_conn_close, 0u);
  peer_sends(0, Bytes{kQuicFrameTypePing});
  tick();
  EXPECT_TRUE(sent().empty());
  t_ = ch_->terminate_deadline;
  tick();
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATED);
}

// The ways into draining and terminated. Each gives back at once what the channel's receive
// layer holds: a tick would read and discard it anyway, so only the layer's lists right after
// the change show whether it did.
struct DropCase {
  const char* name;
  void (*before)(QUIC_CHANNEL* ch);  // to the state the case starts from; active when null
  // now points at the fixture's clock. The two cases that end by a timeout move it, and the others
  // ignore it.
  void (*end)(QUIC_CHANNEL* ch, TSRL_TIME* now);
  uint32_t state;
};

// Leads to the closing state because the test has sent a packet by then. On a channel that had
// sent nothing it would terminate, and the test's check of the starting state would fail.
void close_locally(QUIC_CHANNEL* ch) { tsrl_quic_channel_local_close(ch, 7, "bye"); }

void peer_closes(QUIC_CHANNEL* ch, TSRL_TIME*) {
  TSRL_QUIC_FRAME_CONN_CLOSE f{};
  f.error_code = kQuicErrProtocolViolation;
  tsrl_quic_channel_on_remote_conn_close(ch, &f);
}

// The clock is set before the tick, since the tick compares its deadlines with the current time.
void tick_at(QUIC_CHANNEL* ch, TSRL_TIME* now, TSRL_TIME t) {
  *now = t;
  QUIC_TICK_RESULT res{};
  tsrl_quic_channel_tick(ch, &res, QUIC_CHANNEL_TICK_FLAG_CHANNEL_ONLY);
}

// Both starting states, active and closing, are covered for a stateless reset and for a network
// error. The lambdas capture nothing, which is what lets them convert to the plain function
// pointers of DropCase.
const DropCase kDropCases[] = {
    {"the peer's close while active", nullptr, peer_closes,
     QUIC_CHANNEL_STATE_TERMINATING_DRAINING},
    {"a stateless reset while active", nullptr,
     [](QUIC_CHANNEL* ch, TSRL_TIME*) { tsrl_quic_channel_on_stateless_reset(ch); },
     QUIC_CHANNEL_STATE_TERMINATING_DRAINING},
    {"a stateless reset after our own close", close_locally,
     [](QUIC_CHANNEL* ch, TSRL_TIME*) { tsrl_quic_channel_on_stateless_reset(ch); },
     QUIC_CHANNEL_STATE_TERMINATING_DRAINING},
    {"a network error while active", nullptr,
     [](QUIC_CHANNEL* ch, TSRL_TIME*) { tsrl_quic_channel_raise_net_error(ch); },
     QUIC_CHANNEL_STATE_TERMINATED},
    {"a network error after our own close", close_locally,
     [](QUIC_CHANNEL* ch, TSRL_TIME*) { tsrl_quic_channel_raise_net_error(ch); },
     QUIC_CHANNEL_STATE_TERMINATED},
    {"the idle timeout", nullptr,
     [](QUIC_CHANNEL* ch, TSRL_TIME* now) { tick_at(ch, now, ch->idle_deadline); },
     QUIC_CHANNEL_STATE_TERMINATED},
    {"the end of the closing period of our own close", close_locally,
     [](QUIC_CHANNEL* ch, TSRL_TIME* now) { tick_at(ch, now, ch->terminate_deadline); },
     QUIC_CHANNEL_STATE_TERMINATED},
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of DropCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class TermDrop : public ChannelTest, public ::testing::WithParamInterface<DropCase> {};

// Fills each list of the receive layer with a known number of entries, makes the state change and
// looks at the lists before any further tick, except in the cases whose change is itself a tick.
TEST_P(TermDrop, WhatWasReceivedGoesBackAtTheStateChange) {
  const DropCase& c = GetParam();
  open();
  (void)send_one();
  if (c.before != nullptr) c.before(ch_);
  // The packets below have to be held, not dropped on arrival, so the case must not have reached
  // draining or terminated yet.
  ASSERT_TRUE(ch_->state == QUIC_CHANNEL_STATE_ACTIVE ||
              ch_->state == QUIC_CHANNEL_STATE_TERMINATING_CLOSING);
  TSRL_QRX* const qrx = ch_->qrx;
  QUIC_DEMUX* const demux = tsrl_quic_port_get0_demux(port_);
  constexpr uint64_t kOpened = 3, kWaiting = 2;
  uint64_t pn = 0;
  for (; pn < kOpened; ++pn) peer_sends(pn, Bytes{kQuicFrameTypePing});
  // The first read opens every datagram waiting; its packet goes back for reuse.
  TSRL_QRX_PKT* p = nullptr;
  // The read opens packets 0 to 2 and hands out one of them. Releasing it leaves two packets in
  // rx_pending and one in rx_free.
  ASSERT_EQ(tsrl_qrx_read_pkt(qrx, &p), 1);
  tsrl_qrx_pkt_release(p);
  // pn runs on, so these are packets 3 and 4. No read follows, so they stay unopened in
  // urx_pending.
  for (; pn < kOpened + kWaiting; ++pn) peer_sends(pn, Bytes{kQuicFrameTypePing});
  ASSERT_EQ(qrx->rx_pending.num, kOpened - 1);
  ASSERT_EQ(qrx->rx_free.num, 1u);
  ASSERT_EQ(qrx->urx_pending.num, kWaiting);
  // Taken just before the change. The two unopened datagrams are what the demux gets back, so its
  // free list must grow by exactly kWaiting; the three already opened add nothing to it.
  const size_t free_before = demux->urx_free.num;

  c.end(ch_, &t_);
  ASSERT_EQ(ch_->state, c.state);
  EXPECT_EQ(qrx->rx_pending.num, 0u);
  // Packets kept for reuse are given up as well, not just those still waiting to be read.
  EXPECT_EQ(qrx->rx_free.num, 0u);
  EXPECT_EQ(qrx->urx_pending.num, 0u);
  EXPECT_EQ(qrx->urx_deferred.num, 0u);
  EXPECT_EQ(demux->urx_free.num, free_before + kWaiting);
  // What arrives afterwards goes straight back.
  peer_sends(pn, Bytes{kQuicFrameTypePing});
  EXPECT_EQ(qrx->urx_pending.num, 0u);
  EXPECT_EQ(demux->urx_free.num, free_before + kWaiting);
}

INSTANTIATE_TEST_SUITE_P(Ways, TermDrop, ::testing::ValuesIn(kDropCases));

TEST_F(Term, APeerCloseIsIgnoredWhenIdleOrTerminated) {
  TSRL_QUIC_FRAME_CONN_CLOSE f{};
  f.error_code = kQuicErrProtocolViolation;
  // An idle channel has no connection to end, so the frame leaves its state alone and there is no
  // cause to return.
  tsrl_quic_channel_on_remote_conn_close(ch_, &f);
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_IDLE);
  EXPECT_EQ(tsrl_quic_channel_get_terminate_cause(ch_), nullptr);
  open();
  tsrl_quic_channel_raise_net_error(ch_);
  ASSERT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATED);
  tsrl_quic_channel_on_remote_conn_close(ch_, &f);
  // The cause is still the network error's. The frame carried PROTOCOL_VIOLATION and would have
  // set remote to 1.
  EXPECT_EQ(ch_->terminate_cause.error_code, uint64_t{kQuicErrInternalError});
  EXPECT_EQ(ch_->terminate_cause.remote, 0u);
}

TEST_F(Term, AStatelessResetDrainsWithNoErrorAndSendsNothing) {
  open();
  ch_->have_sent_any_pkt = 1;
  tsrl_quic_channel_on_stateless_reset(ch_);
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATING_DRAINING);
  EXPECT_EQ(ch_->terminate_cause.remote, 1u);
  EXPECT_EQ(ch_->terminate_cause.error_code, uint64_t{kQuicErrNoError});
  EXPECT_EQ(ch_->terminate_cause.reason, nullptr);
  tick();
  EXPECT_TRUE(sent().empty());
}

TEST_F(Term, ADatagramEndingInThePeersTokenIsAStatelessResetThatDrains) {
  open();
  tsrl_quic_channel_ping(ch_);
  tick();
  (void)sent();
  TSRL_QUIC_FRAME_NEW_CONN_ID f{};
  f.seq_num = 1;
  f.conn_id = cid_of(0x70, kPeerCidLen);
  // Sixteen different bytes, 0x90 to 0x9f, so that a token compared at the wrong offset would not
  // match.
  for (size_t i = 0; i < sizeof f.stateless_reset; ++i)
    f.stateless_reset[i] = static_cast<unsigned char>(0x90 + i);
  tsrl_quic_channel_on_new_conn_id(ch_, &f);
  ASSERT_EQ(ch_->protocol_error, 0u);
  // RFC 9000 section 10.3: a short-header look, unpredictable bytes, then the token.
  Bytes reset = {0x5a, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  // The token has to be the last 16 bytes, where a receiver looks for it: 14 bytes before it make
  // a datagram of 30. The leading 0x5a has its top bit clear, which marks a short header, and the
  // 0x40 bit set.
  reset.insert(reset.end(), f.stateless_reset, f.stateless_reset + sizeof f.stateless_reset);
  ASSERT_EQ(tsrl_quic_demux_inject(tsrl_quic_port_get0_demux(port_), reset.data(), reset.size(),
                                   nullptr, nullptr),
            1);
  tick();
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATING_DRAINING);
  EXPECT_EQ(ch_->terminate_cause.remote, 1u);
  EXPECT_EQ(ch_->terminate_cause.error_code, uint64_t{kQuicErrNoError});
  EXPECT_TRUE(sent().empty());
}

TEST_F(Term, OnlyTheFirstProtocolErrorIsReportedAndSent) {
  open();
  ch_->have_sent_any_pkt = 1;
  // The line number of the call that follows, which is checked against the error entry further
  // down. The call has to stay directly below: a line put between the two, even a comment, breaks
  // that check.
  const int line = __LINE__ + 1;
  tsrl_quic_channel_raise_protocol_error(ch_, kQuicErrProtocolViolation, kQuicFrameTypeNewConnId,
                                         "first");
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATING_CLOSING);
  EXPECT_EQ(ch_->protocol_error, 1u);
  // Code, frame type and reason all differ from the first call's, so anything taken from this one
  // would show in the frame or in the error entry.
  tsrl_quic_channel_raise_protocol_error(ch_, kQuicErrFlowControlError, 0, "second");
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATING_CLOSING);

  tick();
  const std::vector<txp::Frame> closes = frames_of(sent(), kQuicFrameTypeConnCloseTransport);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].a, uint64_t{kQuicErrProtocolViolation});
  // Field b of a transport close holds the type of the frame that caused it.
  EXPECT_EQ(closes[0].b, uint64_t{kQuicFrameTypeNewConnId});
  EXPECT_EQ(std::string(closes[0].data.begin(), closes[0].data.end()), "first");

  const std::vector<ErrEntry> errs = saved_errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(ERR_GET_LIB(errs[0].code), ERR_LIB_SSL);
  EXPECT_EQ(ERR_GET_REASON(errs[0].code), SSL_R_QUIC_PROTOCOL_ERROR);
  EXPECT_EQ(errs[0].data,
            "QUIC error code: 0xa (PROTOCOL_VIOLATION) (triggered by frame type: 0x18 "
            "(NEW_CONN_ID)), reason: \"first\"");
  // The entry stands where the error was raised.
  EXPECT_NE(errs[0].file.find("term_test.cc"), std::string::npos);
  EXPECT_EQ(errs[0].line, line);
  // TestBody is the method into which GoogleTest's macro puts the body of a test.
  EXPECT_NE(errs[0].func.find("TestBody"), std::string::npos);
}

struct ErrTextCase {
  uint64_t code;
  // Zero stands for no particular frame, and the text then leaves out the part about the trigger.
  uint64_t frame_type;
  int lib_reason;
  const char* text;
};

class ErrText : public ChannelTest, public ::testing::WithParamInterface<ErrTextCase> {};

TEST_P(ErrText, TheEntryNamesTheCodeAndFrameWhenTheyHaveNames) {
  open();
  ch_->have_sent_any_pkt = 1;
  tsrl_quic_channel_raise_protocol_error(ch_, GetParam().code, GetParam().frame_type, "why");
  const std::vector<ErrEntry> errs = saved_errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(ERR_GET_REASON(errs[0].code), GetParam().lib_reason);
  EXPECT_EQ(errs[0].data, GetParam().text);
  EXPECT_EQ(ch_->terminate_cause.error_code, GetParam().code);
  EXPECT_EQ(ch_->terminate_cause.frame_type, GetParam().frame_type);
}

// INTERNAL_ERROR gets OpenSSL's own internal-error reason, and the other codes here share
// SSL_R_QUIC_PROTOCOL_ERROR. Codes and frame types are printed in hexadecimal, followed by a name
// where there is one.
INSTANTIATE_TEST_SUITE_P(
    Codes, ErrText,
    ::testing::Values(
        ErrTextCase{kQuicErrInternalError, 0, ERR_GET_REASON(ERR_R_INTERNAL_ERROR),
                    "QUIC error code: 0x1 (INTERNAL_ERROR), reason: \"why\""},
        ErrTextCase{kQuicErrTransportParameterError, 0, SSL_R_QUIC_PROTOCOL_ERROR,
                    "QUIC error code: 0x8 (TRANSPORT_PARAMETER_ERROR), reason: \"why\""},
        ErrTextCase{kQuicErrProtocolViolation, kQuicFrameTypeCrypto, SSL_R_QUIC_PROTOCOL_ERROR,
                    "QUIC error code: 0xa (PROTOCOL_VIOLATION) (triggered by frame type: 0x6 "
                    "(CRYPTO)), reason: \"why\""},
        // A TLS alert (handshake_failure) and a frame type have no names.
        ErrTextCase{0x128, 0x40, SSL_R_QUIC_PROTOCOL_ERROR,
                    "QUIC error code: 0x128 (triggered by frame type: 0x40), reason: \"why\""}));

TEST_F(Term, TheGivenErrorStateGoesUnderTheNewEntry) {
  open();
  ch_->have_sent_any_pkt = 1;
  ERR_raise_data(ERR_LIB_SSL, SSL_R_BAD_EXTENSION, "underlying");
  ERR_STATE* es = TSRL_ERR_STATE_new();
  ASSERT_NE(es, nullptr);
  // Saving moves the entries off the thread's queue into es, which is why the queue is empty on
  // the next line.
  TSRL_ERR_STATE_save(es);
  EXPECT_EQ(ERR_peek_error(), 0u);
  tsrl_quic_channel_raise_protocol_error_state(ch_, kQuicErrCryptoErrBegin + 40, 0, "tls", es);
  // Freed before the saved errors are read, so the channel must not depend on es after the call
  // returns.
  TSRL_ERR_STATE_free(es);
  EXPECT_EQ(ERR_peek_error(), 0u);  // saved in the channel, not left on the queue
  const std::vector<ErrEntry> errs = saved_errors();
  // The oldest entry comes first: the underlying error, then the channel's own on top. The code is
  // 0x100 + 40 = 0x128.
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(ERR_GET_REASON(errs[0].code), SSL_R_BAD_EXTENSION);
  EXPECT_EQ(errs[0].data, "underlying");
  EXPECT_EQ(errs[1].data, "QUIC error code: 0x128, reason: \"tls\"");
}

TEST_F(Term, ANetworkErrorTerminatesAtOnceAndOnlyOnce) {
  open();
  ch_->have_sent_any_pkt = 1;
  tsrl_quic_channel_raise_net_error(ch_);
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATED);
  EXPECT_EQ(tsrl_quic_channel_net_error(ch_), 1);
  EXPECT_EQ(ch_->terminate_cause.error_code, uint64_t{kQuicErrInternalError});
  // The length leaves out the terminator: "network BIO I/O error" has 21 characters.
  EXPECT_EQ(ch_->terminate_cause.reason_len, 21u);
  EXPECT_EQ(cause_reason(), "network BIO I/O error");
  // A packet has been sent, yet no close is requested, since the network that would carry it has
  // failed. This is not a protocol error either, so neither its flag nor a saved error state is
  // set.
  EXPECT_EQ(ch_->txp->want_conn_close, 0u);
  EXPECT_EQ(ch_->protocol_error, 0u);
  EXPECT_EQ(ch_->err_state, nullptr);
}

TEST_F(Term, AnIdleTimeoutTerminatesSilentlyWithTheAllOnesCode) {
  open();
  tsrl_quic_channel_ping(ch_);
  tick();
  (void)sent();
  // With an infinite deadline there would be no timeout to reach, and setting the clock to it
  // would test nothing.
  ASSERT_NE(ch_->idle_deadline, kTsrlTimeInfinite);
  t_ = ch_->idle_deadline;
  const QUIC_TICK_RESULT res = tick();
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATED);
  // QUIC integers end at 2^62 - 1, so this value cannot be mistaken for a code received from a
  // peer.
  EXPECT_EQ(ch_->terminate_cause.error_code, UINT64_MAX);
  EXPECT_EQ(ch_->terminate_cause.app, 0u);
  EXPECT_EQ(ch_->terminate_cause.frame_type, 0u);
  EXPECT_EQ(res.tick_deadline, kTsrlTimeInfinite);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Term, AnApplicationCloseIsIgnoredOnceTerminating) {
  open();
  ch_->have_sent_any_pkt = 1;
  tsrl_quic_channel_on_stateless_reset(ch_);
  tsrl_quic_channel_local_close(ch_, 3, "late");
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATING_DRAINING);
  // A local close that took effect would have set app to 1; the cause is still the one of the
  // reset.
  EXPECT_EQ(ch_->terminate_cause.app, 0u);
  EXPECT_EQ(ch_->txp->want_conn_close, 0u);
}

TEST_F(Term, AnIdleChannelClosedLocallyTerminatesAtOnce) {
  // open() is not called, so nothing was sent and there is no peer to tell. The application's code
  // and reason are kept all the same.
  tsrl_quic_channel_local_close(ch_, 11, "never started");
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATED);
  EXPECT_EQ(ch_->terminate_cause.error_code, 11u);
  EXPECT_EQ(cause_reason(), "never started");
  EXPECT_EQ(ch_->txp->want_conn_close, 0u);
}

// The state of the TLS connection when an alert is raised, and the error it has to become. Whether
// the handshake is complete, the last message and the early-data limit can each turn an alert into
// a protocol violation.
struct AlertCase {
  unsigned char alert;
  bool complete;
  int last_msg_type;        // of the TLS connection's last handshake message
  uint32_t max_early_data;  // of its session
  uint64_t code;
  const char* reason;
};

class Alert : public ChannelTest, public ::testing::WithParamInterface<AlertCase> {};

// RFC 9001 section 4.8 makes an alert the crypto error of its code; a CertificateRequest after
// the handshake and an early-data limit other than 0xFFFFFFFF are protocol violations (RFC 9001
// sections 4.4 and 4.6.1).
TEST_P(Alert, AnAlertBecomesItsCryptoErrorOrAProtocolViolation) {
  const AlertCase& c = GetParam();
  open();
  ch_->have_sent_any_pkt = 1;
  ch_->handshake_complete = c.complete;
  SSL_CONNECTION* sc = tsrl_ssl_connection(tls_);
  ASSERT_NE(sc, nullptr);
  // No handshake runs here. The fields that the alert handler looks at are written directly into
  // the connection and its session.
  sc->s3.message_type = c.last_msg_type;
  // The limit lives in the session, so one is made if the connection has none. The connection then
  // owns it.
  if (sc->session == nullptr) sc->session = SSL_SESSION_new();
  ASSERT_NE(sc->session, nullptr);
  sc->session->max_early_data = c.max_early_data;
  // The handler returns 1 although the channel is ending: the alert was dealt with, and the
  // outcome is in the cause.
  EXPECT_EQ(ch_on_handshake_alert(ch_, c.alert), 1);
  EXPECT_EQ(ch_->terminate_cause.error_code, c.code);
  EXPECT_EQ(ch_->terminate_cause.frame_type, 0u);
  EXPECT_EQ(cause_reason(), c.reason);
}

constexpr int kCertReq = 13;
constexpr int kFinished = 20;

// An ordinary alert gives 0x100 plus its code: 40 gives 0x128 and 109 gives 0x16d. Alert 10 is a
// protocol violation just when the handshake is complete and the last message was a
// CertificateRequest. Alert 47 is one when the handshake is complete and the limit is neither 0
// nor 0xFFFFFFFF, as with 100. The other rows each change one of these conditions and fall back to
// the plain alert.
INSTANTIATE_TEST_SUITE_P(
    Alerts, Alert,
    ::testing::Values(AlertCase{40, false, kFinished, 0, 0x128, "handshake alert"},
                      AlertCase{109, false, kFinished, 0, 0x16d, "handshake alert"},
                      AlertCase{10, true, kCertReq, 0, kQuicErrProtocolViolation,
                                "Post-handshake TLS CertificateRequest received"},
                      AlertCase{10, false, kCertReq, 0, 0x10a, "handshake alert"},
                      AlertCase{10, true, kFinished, 0, 0x10a, "handshake alert"},
                      AlertCase{47, true, kCertReq, 0, 0x12f, "handshake alert"},
                      AlertCase{47, true, kFinished, 100, kQuicErrProtocolViolation,
                                "Bad max_early_data received"},
                      AlertCase{47, true, kFinished, 0xFFFFFFFF, 0x12f, "handshake alert"},
                      AlertCase{47, false, kFinished, 100, 0x12f, "handshake alert"},
                      AlertCase{10, true, kFinished, 100, 0x10a, "handshake alert"}));

}  // namespace
}  // namespace tsrl::test::qterm
