// The sending side of the ACK manager: registration, ACK matching, RTT samples, loss by packet
// and time threshold, the probe timeout with its backoff per space, discarded spaces, pseudo-loss
// and ECN, after RFC 9002 sections 5 to 7.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "ackm_support.h"

namespace {

using namespace ackm_test;

using Log = std::vector<std::pair<char, uint64_t>>;

void set_rtt(TSRL_STATM* s, TSRL_TIME smoothed, TSRL_TIME variance) {
  s->smoothed_rtt = smoothed;
  s->latest_rtt = smoothed;
  s->min_rtt = smoothed;
  s->rtt_variance = variance;
  s->have_first_sample = 1;
}

TEST_F(AckmTest, RefusedRegistrationsChangeNothing) {
  b().send({.space = kApp, .pn = 5, .time = b().now});
  struct Case {
    const char* what;
    PktSpec spec;
    bool link;
  };
  const TSRL_TIME t = b().now;
  const Case cases[] = {
      {"zero send time", {.pn = 6, .time = 1}, false},
      {"earlier than the last ACK-eliciting send", {.pn = 6, .time = t - 1}, false},
      {"zero size", {.pn = 6, .bytes = 0, .time = t}, false},
      {"ACK-eliciting but not in flight", {.pn = 6, .time = t, .inflight = false}, false},
      {"below the watermark", {.pn = 4, .time = t}, false},
      {"already sent", {.pn = 5, .time = t}, false},
      {"links already set", {.pn = 6, .time = t}, true},
      {"the number that means none", {.pn = kQuicPnInvalid, .time = t}, false},
  };
  TestPkt other;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestPkt* p = b().make(c.spec);
    if (c.spec.time == 1) p->pkt.time = 0;
    if (c.link) p->pkt.lnext = &other.pkt;
    EXPECT_EQ(tsrl_ackm_on_tx_packet(b().ackm, &p->pkt), 0);
    EXPECT_EQ(p->pkt.prev, nullptr);
    EXPECT_EQ(p->pkt.next, nullptr);
  }
  uint64_t pn = 0;
  ASSERT_EQ(tsrl_ackm_get_largest_unacked(b().ackm, kApp, &pn), 1);
  EXPECT_EQ(pn, 5u);
  EXPECT_EQ(b().cc.sent, 1200u);
  // A packet of another space has a history of its own.
  b().send({.space = kInitial, .pn = 0, .time = t});
  EXPECT_EQ(b().cc.sent, 2400u);
}

// Matching walks packets and ranges together; lost packets are reported before acknowledged ones.
TEST_F(AckmTest, AckRangesMatchTheHistory) {
  ASSERT_EQ(tsrl_ackm_on_handshake_confirmed(b().ackm), 1);
  for (uint64_t pn = 0; pn < 10; ++pn) b().send({.pn = pn, .time = b().now + us(pn)});
  b().now += ms(20);
  b().ack(kApp, {{8, 9}, {5, 6}, {1, 2}});
  const Log expect = {{'L', 0}, {'L', 3}, {'L', 4}, {'A', 9}, {'A', 8},
                      {'A', 6}, {'A', 5}, {'A', 2}, {'A', 1}};
  EXPECT_EQ(b().log, expect);
  EXPECT_EQ(tsrl_ackm_get_largest_acked(b().ackm, kApp), 9u);
  // 7 is only two below the largest: kept.
  uint64_t pn = 0;
  ASSERT_EQ(tsrl_ackm_get_largest_unacked(b().ackm, kApp, &pn), 1);
  EXPECT_EQ(pn, 7u);
  EXPECT_EQ(b().cc.acked_calls, 6u);
  EXPECT_EQ(b().cc.lost_calls, 3u);
  EXPECT_EQ(b().cc.finished_flags, (std::vector<uint32_t>{0}));
  // The first range's end was never sent: matching starts at the tail.
  b().log.clear();
  b().ack(kApp, {{7, 20}});
  EXPECT_EQ(b().log, (Log{{'A', 7}}));
  EXPECT_EQ(tsrl_ackm_get_largest_acked(b().ackm, kApp), 20u);
  EXPECT_EQ(tsrl_ackm_get_largest_unacked(b().ackm, kApp, &pn), 0);
  // Nothing newly acknowledged: nothing reported, the largest acknowledged does not fall.
  b().log.clear();
  b().ack(kApp, {{1, 2}});
  EXPECT_TRUE(b().log.empty());
  EXPECT_EQ(tsrl_ackm_get_largest_acked(b().ackm, kApp), 20u);
  EXPECT_EQ(b().cc.acked_calls, 7u);
}

TEST_F(AckmTest, RttIsSampledFromTheLargestWhenNewlyAcked) {
  const TSRL_TIME t0 = b().now;
  b().send({.pn = 0, .time = t0 + ms(9)});
  b().send({.pn = 1, .time = t0 + ms(9)});
  b().send({.pn = 2, .time = t0 + ms(10)});
  b().now = t0 + ms(60);
  b().ack(kApp, {{2, 2}});
  EXPECT_EQ(b().statm.latest_rtt, ms(50));
  EXPECT_EQ(b().statm.smoothed_rtt, ms(50));
  EXPECT_EQ(b().statm.rtt_variance, ms(25));
  EXPECT_EQ(b().statm.min_rtt, ms(50));
  // 0 and 1 are new, but the largest (2) is not: no sample.
  b().now = t0 + ms(200);
  b().ack(kApp, {{0, 2}});
  EXPECT_EQ(b().pkts[0].acked, 1);
  EXPECT_EQ(b().pkts[1].acked, 1);
  EXPECT_EQ(b().statm.latest_rtt, ms(50));
  EXPECT_EQ(b().statm.smoothed_rtt, ms(50));
}

// RFC 9002 section 5.1: the sample is taken when the largest acknowledged is newly acknowledged
// and any newly acknowledged packet elicited the ACK; it is timed from the largest, whether
// that one elicited it or not.
TEST_F(AckmTest, RttIsTimedFromTheLargestThoughItElicitedNoAck) {
  const TSRL_TIME t0 = b().now;
  b().send({.pn = 0, .time = t0});
  b().send({.pn = 1, .bytes = 40, .time = t0 + ms(10), .ack_eliciting = false, .inflight = false});
  b().now = t0 + ms(60);
  b().ack(kApp, {{0, 1}});
  EXPECT_EQ(b().statm.latest_rtt, ms(50));
  EXPECT_EQ(b().statm.smoothed_rtt, ms(50));
}

TEST_F(AckmTest, PacketsThatElicitNoAckGiveNoRttSample) {
  b().send({.pn = 0, .bytes = 40, .ack_eliciting = false, .inflight = false});
  b().now += ms(30);
  b().ack(kApp, {{0, 0}});
  EXPECT_EQ(b().pkts[0].acked, 1);
  EXPECT_EQ(b().statm.have_first_sample, 0);
  EXPECT_EQ(b().statm.smoothed_rtt, ms(333));
  // Not in flight: the congestion controller never heard of it.
  EXPECT_EQ(b().cc.sent, 0u);
  EXPECT_EQ(b().cc.acked_calls, 0u);
}

// The peer's ACK delay counts as reported before confirmation and is clamped after it.
TEST_F(AckmTest, AckDelayIsClampedOnceTheHandshakeIsConfirmed) {
  struct Case {
    bool confirmed;
    TSRL_TIME smoothed, variance;
  };
  // Second sample 100 ms with a 40 ms delay, minimum 50: adjusted 60 or (clamped to 25) 75.
  const Case cases[] = {{false, 51250000, 21250000}, {true, 53125000, ms(25)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.confirmed);
    ackm_test::Bench x;
    ASSERT_NE(x.ackm, nullptr);
    if (c.confirmed) {
      ASSERT_EQ(tsrl_ackm_on_handshake_confirmed(x.ackm), 1);
    }
    const TSRL_TIME t0 = x.now;
    x.send({.pn = 0, .time = t0});
    x.now = t0 + ms(50);
    x.ack(kApp, {{0, 0}}, ms(40));
    EXPECT_EQ(x.statm.smoothed_rtt, ms(50));  // a first sample ignores the delay
    x.send({.pn = 1, .time = x.now});
    x.now += ms(100);
    x.ack(kApp, {{1, 1}}, ms(40));
    EXPECT_EQ(x.statm.smoothed_rtt, c.smoothed);
    EXPECT_EQ(x.statm.rtt_variance, c.variance);
  }
}

// Packets 1..10, an ACK of 10 only: 1..7 lost by packet threshold, 8 and 9 by time later.
TEST_F(AckmTest, LossByPacketAndTimeThreshold) {
  ASSERT_EQ(tsrl_ackm_on_handshake_confirmed(b().ackm), 1);
  const TSRL_TIME t0 = b().now;
  for (uint64_t pn = 1; pn <= 10; ++pn) b().send({.pn = pn, .time = t0 + ms(pn)});
  b().now = t0 + ms(110);
  b().ack(kApp, {{10, 10}});
  // RTT 100 ms: loss delay 112.5 ms; nothing was sent before now - 112.5 ms.
  for (uint64_t pn = 1; pn <= 10; ++pn) {
    SCOPED_TRACE(pn);
    EXPECT_EQ(b().pkts[pn - 1].lost, pn <= 7 ? 1 : 0);
    EXPECT_EQ(b().pkts[pn - 1].acked, pn == 10 ? 1 : 0);
  }
  EXPECT_EQ(b().deadline(), t0 + ms(8) + 112500000);
  b().now = b().deadline() - 1;
  ASSERT_EQ(tsrl_ackm_on_timeout(b().ackm), 1);
  EXPECT_EQ(b().pkts[7].lost, 0);
  b().now += 1;
  ASSERT_EQ(tsrl_ackm_on_timeout(b().ackm), 1);
  EXPECT_EQ(b().pkts[7].lost, 1);
  EXPECT_EQ(b().pkts[8].lost, 0);
  EXPECT_EQ(b().deadline(), t0 + ms(9) + 112500000);
  b().now = b().deadline();
  ASSERT_EQ(tsrl_ackm_on_timeout(b().ackm), 1);
  EXPECT_EQ(b().pkts[8].lost, 1);
  // Nothing left in flight and the peer has validated us: no timer.
  EXPECT_EQ(b().deadline(), 0u);
  EXPECT_EQ(b().cc.in_flight, 0);
  // One congestion signal per batch: the ACK's and each expiry's; never persistent congestion.
  EXPECT_EQ(b().cc.finished_flags, (std::vector<uint32_t>{0, 0, 0}));
  // Timer expiries that found losses are no probe timeouts.
  EXPECT_EQ(b().probes().pto[kApp], 0u);
}

TEST_F(AckmTest, LossByTimeOnly) {
  const TSRL_TIME t0 = b().now;
  b().send({.pn = 0, .time = t0});
  b().send({.pn = 1, .time = t0 + ms(200)});
  b().now = t0 + ms(250);
  b().ack(kApp, {{1, 1}});
  // RTT 50 ms: packets sent before now - 56.25 ms are lost although only one number below.
  EXPECT_EQ(b().pkts[0].lost, 1);
}

// A loss delay far below 1 ms is raised to the timer granularity. The Initial space's loss time
// must win over the later spaces, which have none.
TEST_F(AckmTest, LossDelayIsAtLeastTheGranularity) {
  const TSRL_TIME t0 = b().now;
  b().send({.space = kInitial, .pn = 0, .time = t0});
  b().send({.space = kInitial, .pn = 1, .time = t0 + us(10)});
  b().now = t0 + us(110);
  b().ack(kInitial, {{1, 1}});
  EXPECT_EQ(b().statm.latest_rtt, us(100));
  EXPECT_EQ(b().pkts[0].lost, 0);
  EXPECT_EQ(b().deadline(), t0 + ms(1));
  b().now = t0 + ms(1);
  ASSERT_EQ(tsrl_ackm_on_timeout(b().ackm), 1);
  EXPECT_EQ(b().pkts[0].lost, 1);
}

// PTO: (smoothed + max(4 x variance, 1 ms)) x 2^pto_count from the last ACK-eliciting send.
TEST_F(AckmTest, ProbeTimeoutBacksOffExponentially) {
  set_rtt(&b().statm, ms(100), ms(10));
  EXPECT_EQ(tsrl_ackm_get_pto_duration(b().ackm), ms(165));
  const TSRL_TIME t0 = b().now;
  b().send({.space = kInitial, .pn = 0, .time = t0});
  EXPECT_EQ(b().deadline(), t0 + ms(140));
  for (uint32_t n = 1; n <= 20; ++n) {
    SCOPED_TRACE(n);
    b().now = b().deadline();
    ASSERT_EQ(tsrl_ackm_on_timeout(b().ackm), 1);
    EXPECT_EQ(b().probes().pto[kInitial], n);
    EXPECT_EQ(b().deadline(), t0 + ms(140) * (uint64_t{1} << std::min(n, 16u)));
  }
  EXPECT_EQ(b().pkts[0].lost, 0);
  EXPECT_EQ(b().probes().anti_deadlock_initial, 0u);
}

// The application space is probed only once the handshake is confirmed, and then with the
// peer's maximum ACK delay added at each step of the backoff.
TEST_F(AckmTest, ApplicationProbesWaitForConfirmation) {
  set_rtt(&b().statm, ms(100), ms(10));
  const TSRL_TIME t0 = b().now;
  b().send({.space = kApp, .pn = 0, .time = t0});
  EXPECT_EQ(b().deadline(), kInf);
  ASSERT_EQ(tsrl_ackm_on_handshake_confirmed(b().ackm), 1);
  EXPECT_EQ(b().deadline(), t0 + ms(165));
  b().now = b().deadline();
  ASSERT_EQ(tsrl_ackm_on_timeout(b().ackm), 1);
  b().now = b().deadline();
  ASSERT_EQ(tsrl_ackm_on_timeout(b().ackm), 1);
  EXPECT_EQ(b().probes().pto[kApp], 4u);  // two probes a timeout
  EXPECT_EQ(b().deadline(), t0 + ms(560) + 4 * ms(25));
  // A finite maximum ACK delay only; an infinite one adds nothing.
  tsrl_ackm_set_rx_max_ack_delay(b().ackm, kInf);
  EXPECT_EQ(tsrl_ackm_get_pto_duration(b().ackm), ms(140));
}

// The earliest space wins; an ACK before address validation keeps the backoff.
TEST_F(AckmTest, ProbeTimeoutPerSpace) {
  set_rtt(&b().statm, ms(100), ms(10));
  const TSRL_TIME t0 = b().now;
  b().send({.space = kInitial, .pn = 0, .time = t0});
  b().now = t0 + ms(50);
  b().send({.space = kHandshake, .pn = 0, .time = b().now});
  EXPECT_EQ(b().deadline(), t0 + ms(140));
  b().now = b().deadline();
  ASSERT_EQ(tsrl_ackm_on_timeout(b().ackm), 1);
  EXPECT_EQ(b().probes().pto[kInitial], 1u);
  EXPECT_EQ(b().probes().pto[kHandshake], 0u);
  // Initial acknowledged with an RTT sample of 140 ms: smoothed (7 x 100 + 140) / 8 = 105 ms,
  // variance (3 x 10 + 40) / 4 = 17.5 ms. Still backed off once: the address is not validated.
  b().ack(kInitial, {{0, 0}});
  EXPECT_EQ(b().statm.smoothed_rtt, ms(105));
  EXPECT_EQ(b().deadline(), t0 + ms(50) + 2 * (ms(105) + 4 * 17500000));
  // A Handshake ACK validates it and resets the backoff.
  b().send({.space = kHandshake, .pn = 1, .time = b().now});
  b().ack(kHandshake, {{0, 0}});
  set_rtt(&b().statm, ms(100), ms(10));
  ASSERT_EQ(tsrl_ackm_on_handshake_confirmed(b().ackm), 1);
  EXPECT_EQ(b().deadline(), b().now + ms(140));
}

// Nothing ACK-eliciting in flight before the address is validated: probe to unblock the peer.
TEST_F(AckmTest, AntiDeadlockProbes) {
  set_rtt(&b().statm, ms(100), ms(10));
  EXPECT_EQ(b().deadline(), 0u);
  ASSERT_EQ(tsrl_ackm_on_timeout(b().ackm), 1);
  EXPECT_EQ(b().probes().anti_deadlock_initial, 1u);
  EXPECT_EQ(b().deadline(), b().now + ms(280));
  ASSERT_EQ(tsrl_ackm_on_pkt_space_discarded(b().ackm, kInitial), 1);
  // The discard resets the backoff.
  EXPECT_EQ(b().deadline(), b().now + ms(140));
  ASSERT_EQ(tsrl_ackm_on_timeout(b().ackm), 1);
  EXPECT_EQ(b().probes().anti_deadlock_handshake, 1u);
  EXPECT_EQ(b().probes().anti_deadlock_initial, 1u);
  // The first Handshake ACK re-arms though it acknowledges nothing: no timer is needed now.
  b().ack(kHandshake, {{3, 3}});
  EXPECT_EQ(b().deadline(), 0u);
}

TEST_F(AckmTest, DiscardingASpaceTellsEveryOwner) {
  set_rtt(&b().statm, ms(100), ms(10));
  b().send({.space = kInitial, .pn = 0, .bytes = 1000});
  b().send({.space = kInitial, .pn = 1, .bytes = 50, .ack_eliciting = false, .inflight = false});
  b().send({.space = kInitial, .pn = 2, .bytes = 500});
  b().send({.space = kHandshake, .pn = 0, .bytes = 700});
  b().now = b().deadline();
  ASSERT_EQ(tsrl_ackm_on_timeout(b().ackm), 1);
  ASSERT_EQ(tsrl_ackm_on_pkt_space_discarded(b().ackm, kInitial), 1);
  const Log expect = {{'D', 0}, {'D', 1}, {'D', 2}};
  EXPECT_EQ(b().log, expect);
  EXPECT_EQ(b().cc.invalidated, 1500u);
  EXPECT_EQ(b().cc.in_flight, 700);
  EXPECT_EQ(b().cc.lost_calls, 0u);
  // The Handshake packet alone is timed, without backoff.
  EXPECT_EQ(b().deadline(), b().pkts[3].pkt.time + ms(140));
  // A discarded space is gone for good.
  EXPECT_EQ(tsrl_ackm_on_pkt_space_discarded(b().ackm, kInitial), 0);
  EXPECT_EQ(b().log.size(), 3u);
  TestPkt* late = b().make({.space = kInitial, .pn = 3});
  EXPECT_EQ(tsrl_ackm_on_tx_packet(b().ackm, &late->pkt), 0);
  uint64_t pn = 0;
  EXPECT_EQ(tsrl_ackm_get_largest_unacked(b().ackm, kInitial, &pn), 0);
  b().ack(kInitial, {{0, 2}});
  EXPECT_EQ(b().log.size(), 3u);
  EXPECT_EQ(tsrl_ackm_mark_packet_pseudo_lost(b().ackm, kInitial, 0), 0);
  EXPECT_EQ(b().receive(kInitial, 0), 1);
  EXPECT_EQ(tsrl_ackm_is_rx_pn_processable(b().ackm, 0, kInitial), 0);
  // Discarding Handshake validates the peer's address: nothing in flight, no timer.
  ASSERT_EQ(tsrl_ackm_on_pkt_space_discarded(b().ackm, kHandshake), 1);
  EXPECT_EQ(b().pkts[3].discarded, 1);
  EXPECT_EQ(b().cc.in_flight, 0);
  EXPECT_EQ(b().deadline(), 0u);
}

size_t history_len(TSRL_ACKM* ackm, int space) {
  size_t n = 0;
  for (const TSRL_ACKM_TX_PKT* p = tsrl_ackm_get0_oldest_unacked(ackm, space); p != nullptr;
       p = p->next)
    ++n;
  return n;
}

// Our ACK-only packets that the peer never acknowledges: past 64 the oldest is forgotten (its
// owner told through on_discarded), packets in flight never are, and once 16 wait with nothing
// ACK-eliciting in flight, an ACK-eliciting packet is due (RFC 9000 section 13.2.4).
TEST_F(AckmTest, AckOnlyPacketsAreKeptToTheirLimit) {
  constexpr uint64_t kFlood = 1000;
  b().send({.pn = 0});  // in flight throughout
  EXPECT_EQ(tsrl_ackm_is_ack_eliciting_due(b().ackm, kApp), 0);
  size_t most = 0;
  for (uint64_t pn = 1; pn <= kFlood; ++pn) {
    b().send(
        {.pn = pn, .bytes = 40, .ack_eliciting = false, .inflight = false, .largest_acked = pn});
    most = std::max(most, history_len(b().ackm, kApp));
    // Something ACK-eliciting is on its way: its acknowledgement will come anyway.
    ASSERT_EQ(tsrl_ackm_is_ack_eliciting_due(b().ackm, kApp), 0);
  }
  EXPECT_EQ(most, 1u + 64u);
  EXPECT_EQ(b().log.size(), kFlood - 64);
  for (size_t i = 0; i < b().log.size(); ++i)
    EXPECT_EQ(b().log[i], std::make_pair('D', uint64_t{i + 1}));
  EXPECT_EQ(b().pkts[0].outcomes(), 0);
  EXPECT_EQ(b().cc.sent, 1200u);
  // The ones kept are acknowledged as any other; an ACK of the newest lets the rest go too.
  b().ack(kApp, {{kFlood, kFlood}, {0, 0}});
  EXPECT_EQ(b().pkts[0].acked, 1);
  EXPECT_EQ(b().pkts[kFlood].acked, 1);
  EXPECT_EQ(history_len(b().ackm, kApp), 2u);  // the last two wait for the time threshold
  b().log.clear();

  // Nothing in flight: the 16th waiting ACK-only packet makes one due.
  for (uint64_t pn = kFlood + 1; pn <= kFlood + 16; ++pn) {
    EXPECT_EQ(tsrl_ackm_is_ack_eliciting_due(b().ackm, kApp), history_len(b().ackm, kApp) >= 16)
        << pn;
    b().send({.pn = pn, .bytes = 40, .ack_eliciting = false, .inflight = false});
  }
  EXPECT_EQ(tsrl_ackm_is_ack_eliciting_due(b().ackm, kApp), 1);
  EXPECT_EQ(tsrl_ackm_is_ack_eliciting_due(b().ackm, kHandshake), 0);
  b().send({.pn = kFlood + 17});
  EXPECT_EQ(tsrl_ackm_is_ack_eliciting_due(b().ackm, kApp), 0);
  EXPECT_TRUE(b().log.empty());
}

// In-flight packets among the ACK-only ones: forgetting the oldest ACK-only packet must step over
// the in-flight packets above it, by ones and by runs, to the next ACK-only one; else the limit
// would forget an in-flight packet, whose acknowledgement or loss would then never be told.
TEST_F(AckmTest, TheAckOnlyLimitStepsOverPacketsInFlight) {
  constexpr uint64_t kSent = 600;
  // Two ACK-only packets in every five: between them one packet in flight, then two.
  const auto ack_only = [](uint64_t pn) { return pn % 5 == 0 || pn % 5 == 2; };
  uint64_t in_flight = 0, ack_only_sent = 0;
  for (uint64_t pn = 0; pn < kSent; ++pn) {
    if (ack_only(pn)) {
      b().send({.pn = pn, .bytes = 40, .ack_eliciting = false, .inflight = false});
      ++ack_only_sent;
    } else {
      b().send({.pn = pn, .bytes = 100});
      ++in_flight;
    }
    ASSERT_EQ(history_len(b().ackm, kApp), in_flight + std::min<uint64_t>(ack_only_sent, 64))
        << "after " << pn;
    // The forgotten ones are the oldest ACK-only packets, in order.
    ASSERT_EQ(b().log.size(), ack_only_sent > 64 ? ack_only_sent - 64 : 0) << "after " << pn;
    if (!b().log.empty()) {
      const uint64_t forgotten = b().log.back().second;
      ASSERT_TRUE(ack_only(forgotten)) << "forgot " << forgotten << " after " << pn;
      ASSERT_EQ(b().log.back().first, 'D');
    }
  }
  b().log.clear();
  // Each packet still held is told its acknowledgement once; none of those forgotten is.
  b().ack(kApp, {{0, kSent - 1}});
  EXPECT_EQ(history_len(b().ackm, kApp), 0u);
  for (const TestPkt& p : b().pkts) {
    if (ack_only(p.pkt.pkt_num) && p.discarded == 1) {
      EXPECT_EQ(p.acked, 0) << p.pkt.pkt_num;
    } else {
      EXPECT_EQ(p.acked, 1) << p.pkt.pkt_num;
      EXPECT_EQ(p.discarded, 0) << p.pkt.pkt_num;
    }
    EXPECT_EQ(p.lost, 0) << p.pkt.pkt_num;
  }
  EXPECT_EQ(b().log.size(), in_flight + 64);
  EXPECT_EQ(b().cc.in_flight, 0);
}

// A Retry makes the first Initial packet's contents due again, without a congestion signal.
TEST_F(AckmTest, PseudoLossSkipsTheCongestionController) {
  b().send({.space = kInitial, .pn = 0});
  b().send({.space = kInitial, .pn = 1});
  EXPECT_EQ(tsrl_ackm_mark_packet_pseudo_lost(b().ackm, kInitial, 7), 0);
  ASSERT_EQ(tsrl_ackm_mark_packet_pseudo_lost(b().ackm, kInitial, 0), 1);
  EXPECT_EQ(b().pkts[0].lost, 1);
  EXPECT_EQ(b().pkts[1].lost, 0);
  EXPECT_EQ(b().cc.lost_calls, 0u);
  EXPECT_EQ(b().cc.finished_flags, (std::vector<uint32_t>{0}));
  EXPECT_EQ(tsrl_ackm_mark_packet_pseudo_lost(b().ackm, kInitial, 0), 0);
  uint64_t pn = 0;
  ASSERT_EQ(tsrl_ackm_get_largest_unacked(b().ackm, kInitial, &pn), 1);
  EXPECT_EQ(pn, 1u);
}

TEST_F(AckmTest, RisingCeCountSignalsCongestion) {
  const TSRL_TIME t0 = b().now;
  for (uint64_t pn = 0; pn < 3; ++pn) b().send({.pn = pn, .time = t0 + ms(pn)});
  b().now = t0 + ms(20);
  b().ack(kApp, {{0, 0}}, 0, true, 1);
  b().ack(kApp, {{1, 1}}, 0, true, 1);
  b().ack(kApp, {{2, 2}}, 0, false, 5);  // no ECN counts in this frame
  EXPECT_EQ(b().cc.ecn_times, (std::vector<TSRL_TIME>{t0}));
  b().send({.pn = 3, .time = b().now});
  b().ack(kApp, {{3, 3}}, 0, true, 2);
  EXPECT_EQ(b().cc.ecn_times, (std::vector<TSRL_TIME>{t0, t0 + ms(20)}));
}

TEST_F(AckmTest, DeadlineCallbackSeesEveryDeadline) {
  std::vector<TSRL_TIME> seen;
  tsrl_ackm_set_loss_detection_deadline_callback(
      b().ackm,
      [](TSRL_TIME d, void* arg) { static_cast<std::vector<TSRL_TIME>*>(arg)->push_back(d); },
      &seen);
  set_rtt(&b().statm, ms(100), ms(10));
  const TSRL_TIME t0 = b().now;
  b().send({.space = kHandshake, .pn = 0, .time = t0});
  b().now = t0 + ms(30);
  b().ack(kHandshake, {{0, 0}});
  EXPECT_EQ(seen, (std::vector<TSRL_TIME>{t0 + ms(140), 0}));
}

TEST_F(AckmTest, CreationFailureLeavesNothing) {
  const size_t before = live_blocks();
  TSRL_STATM statm;
  ASSERT_EQ(tsrl_statm_init(&statm), 1);
  TSRL_ACKM* ackm = nullptr;
  int n = 0;
  for (; n < 64 && ackm == nullptr; ++n) {
    host::fake::fail_pool_alloc_after(n);
    ackm = tsrl_ackm_new(ackm_test::clock_now, &b().now, &statm, &ackm_test::kRecorderMethod,
                         reinterpret_cast<TSRL_CC_DATA*>(&b().cc));
    host::fake::fail_pool_alloc_after(-1);
    if (ackm == nullptr) {
      EXPECT_EQ(live_blocks(), before) << n;
    }
  }
  ASSERT_NE(ackm, nullptr);
  EXPECT_GT(n, 3);  // the manager and its three tables
  tsrl_ackm_free(ackm);
  EXPECT_EQ(live_blocks(), before);
}

}  // namespace
