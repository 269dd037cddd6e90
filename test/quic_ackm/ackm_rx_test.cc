// The receiving side of the ACK manager: received numbers per space, when an ACK frame is due
// (RFC 9000 section 13.2.1) and when it is urgent, the ranges and delay it carries, duplicates, the
// 32-range limit and the watermark raised when the peer acknowledges one of our ACK frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "ackm_support.h"
#include "support/seed.h"

namespace {

using namespace ackm_test;

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

class AckmRx : public AckmTest {
 protected:
  bool desired(int space) { return tsrl_ackm_is_ack_desired(b().ackm, space) != 0; }
  TSRL_TIME ack_deadline(int space) { return tsrl_ackm_get_ack_deadline(b().ackm, space); }
  void receive_all(int space, std::initializer_list<uint64_t> pns) {
    for (const uint64_t pn : pns) ASSERT_EQ(b().receive(space, pn), 1);
  }
};

TEST_F(AckmRx, FirstAckElicitingPacketIsAcknowledgedAtOnce) {
  EXPECT_FALSE(desired(kApp));
  EXPECT_EQ(ack_deadline(kApp), kInf);
  // A packet that elicits no ACK never makes one due.
  ASSERT_EQ(b().receive(kApp, 0, false), 1);
  EXPECT_FALSE(desired(kApp));
  EXPECT_EQ(ack_deadline(kApp), kInf);
  ASSERT_EQ(b().receive(kApp, 1), 1);
  EXPECT_TRUE(desired(kApp));
  EXPECT_EQ(ack_deadline(kApp), 0u);
  EXPECT_EQ(b().frame_ranges(kApp), (Ranges{{0, 1}}));
  EXPECT_FALSE(desired(kApp));
  EXPECT_EQ(ack_deadline(kApp), kInf);
}

// In the application space one packet waits up to our maximum ACK delay; the second is acked
// at once.
TEST_F(AckmRx, SecondApplicationPacketForcesTheAck) {
  receive_all(kApp, {0});
  (void)b().frame_ranges(kApp);
  const TSRL_TIME t = b().now;
  ASSERT_EQ(b().receive(kApp, 1), 1);
  EXPECT_FALSE(desired(kApp));
  EXPECT_EQ(ack_deadline(kApp), t + ms(25));
  b().now = t + ms(25) - 1;
  EXPECT_FALSE(desired(kApp));
  b().now = t + ms(25);
  EXPECT_TRUE(desired(kApp));
  b().now = t + ms(3);
  ASSERT_EQ(b().receive(kApp, 2), 1);
  EXPECT_TRUE(desired(kApp));
  EXPECT_EQ(ack_deadline(kApp), 0u);
  // Our own delay setting is used.
  (void)b().frame_ranges(kApp);
  tsrl_ackm_set_tx_max_ack_delay(b().ackm, ms(7));
  ASSERT_EQ(b().receive(kApp, 3), 1);
  EXPECT_EQ(ack_deadline(kApp), b().now + ms(7));
}

TEST_F(AckmRx, InitialAndHandshakePacketsAreNotDelayed) {
  for (const int space : {kInitial, kHandshake}) {
    SCOPED_TRACE(space);
    receive_all(space, {0});
    (void)b().frame_ranges(space);
    ASSERT_EQ(b().receive(space, 1), 1);
    EXPECT_EQ(ack_deadline(space), b().now);
    EXPECT_TRUE(desired(space));
  }
}

// Packets 0, 1, 2 and 5 acknowledged; 3 was missing and is reported at once, 6 is not.
TEST_F(AckmRx, MissingPacketIsAcknowledgedAtOnce) {
  receive_all(kApp, {0, 1, 2, 5});
  EXPECT_EQ(b().frame_ranges(kApp), (Ranges{{5, 5}, {0, 2}}));
  ASSERT_EQ(b().receive(kApp, 6), 1);
  EXPECT_FALSE(desired(kApp));
  (void)b().frame_ranges(kApp);
  ASSERT_EQ(b().receive(kApp, 3), 1);
  EXPECT_TRUE(desired(kApp));
  EXPECT_EQ(b().frame_ranges(kApp), (Ranges{{5, 6}, {0, 3}}));
}

// After an ACK of 0..10, 12 opens a new gap; 11 would not.
TEST_F(AckmRx, NewGapIsAcknowledgedAtOnce) {
  for (uint64_t pn = 0; pn <= 10; ++pn) ASSERT_EQ(b().receive(kApp, pn), 1);
  EXPECT_EQ(b().frame_ranges(kApp), (Ranges{{0, 10}}));
  ackm_test::Bench other;
  ASSERT_NE(other.ackm, nullptr);
  for (uint64_t pn = 0; pn <= 10; ++pn) ASSERT_EQ(other.receive(kApp, pn), 1);
  (void)other.frame_ranges(kApp);
  ASSERT_EQ(other.receive(kApp, 11), 1);
  EXPECT_EQ(tsrl_ackm_is_ack_desired(other.ackm, kApp), 0);
  ASSERT_EQ(b().receive(kApp, 12), 1);
  EXPECT_TRUE(desired(kApp));
  EXPECT_EQ(b().frame_ranges(kApp), (Ranges{{12, 12}, {0, 10}}));
}

// The first ACK of a space, a missing packet and a new gap make the ACK urgent, and so does every
// ack-eliciting Initial or Handshake packet; in the application space the count of two makes it
// desired only. A loss seen after the count has made the ACK desired still makes it urgent, and
// the frame clears it.
TEST_F(AckmRx, UrgencyFollowsTheReasonTheAckIsDue) {
  const auto urgent = [this](int space) { return tsrl_ackm_is_ack_urgent(b().ackm, space) != 0; };
  ASSERT_EQ(b().receive(kApp, 0, false), 1);
  EXPECT_FALSE(urgent(kApp));
  ASSERT_EQ(b().receive(kApp, 1), 1);
  EXPECT_TRUE(urgent(kApp));
  EXPECT_FALSE(urgent(kHandshake));
  (void)b().frame_ranges(kApp);
  EXPECT_FALSE(urgent(kApp));

  receive_all(kApp, {2, 3});
  EXPECT_TRUE(desired(kApp));
  EXPECT_FALSE(urgent(kApp));
  // 4 is lost: 5 opens a new gap above the last frame's 0..1.
  ASSERT_EQ(b().receive(kApp, 5), 1);
  EXPECT_TRUE(urgent(kApp));
  EXPECT_EQ(b().frame_ranges(kApp), (Ranges{{5, 5}, {0, 3}}));
  EXPECT_FALSE(urgent(kApp));

  // In order after the frame: the first is not urgent, but as 5 showed a loss, the count's ACK
  // that 7 makes desired is; 4 arriving late was missing; a packet that elicits no ACK is never
  // urgent, whatever its number.
  ASSERT_EQ(b().receive(kApp, 6), 1);
  EXPECT_FALSE(urgent(kApp));
  ASSERT_EQ(b().receive(kApp, 7), 1);
  EXPECT_TRUE(urgent(kApp));
  (void)b().frame_ranges(kApp);
  ASSERT_EQ(b().receive(kApp, 10, false), 1);
  EXPECT_FALSE(urgent(kApp));
  ASSERT_EQ(b().receive(kApp, 4), 1);
  EXPECT_TRUE(urgent(kApp));
  EXPECT_EQ(b().frame_ranges(kApp), (Ranges{{10, 10}, {0, 7}}));

  // The handshake spaces keep their own, urgent for each packet in order too; a discarded
  // space has none.
  for (const int space : {kInitial, kHandshake}) {
    SCOPED_TRACE(space);
    for (const uint64_t pn : {0, 1, 2}) {
      ASSERT_EQ(b().receive(space, pn), 1);
      EXPECT_TRUE(urgent(space));
      (void)b().frame_ranges(space);
      EXPECT_FALSE(urgent(space));
    }
    ASSERT_EQ(b().receive(space, 3, false), 1);
    EXPECT_FALSE(urgent(space));
  }
  ASSERT_EQ(b().receive(kHandshake, 4), 1);
  EXPECT_TRUE(urgent(kHandshake));
  EXPECT_FALSE(urgent(kApp));
  ASSERT_EQ(tsrl_ackm_on_pkt_space_discarded(b().ackm, kHandshake), 1);
  EXPECT_FALSE(urgent(kHandshake));
  EXPECT_FALSE(urgent(-1));
  EXPECT_FALSE(urgent(kQuicPnSpaceNum));
}

// After a loss the peer's recovery waits on our ACKs, any of which may be lost too: for the next
// sixteen ack-eliciting packets each ACK the count of two makes desired is urgent, so a batch is
// acknowledged two by two. A path without loss keeps the count's ACK for the end of the batch.
TEST_F(AckmRx, TheCountsAcksAreUrgentForAWhileAfterALoss) {
  const auto urgent = [this](int space) { return tsrl_ackm_is_ack_urgent(b().ackm, space) != 0; };
  ASSERT_EQ(b().receive(kApp, 0), 1);
  (void)b().frame_ranges(kApp);
  for (uint64_t pn = 1; pn < 41; pn += 2) {
    receive_all(kApp, {pn, pn + 1});
    EXPECT_TRUE(desired(kApp));
    EXPECT_FALSE(urgent(kApp)) << pn;
    (void)b().frame_ranges(kApp);
  }
  // 41 is lost: 42 shows it.
  ASSERT_EQ(b().receive(kApp, 42), 1);
  EXPECT_TRUE(urgent(kApp));
  (void)b().frame_ranges(kApp);
  for (uint64_t pn = 43; pn < 59; pn += 2) {
    ASSERT_EQ(b().receive(kApp, pn), 1);
    EXPECT_FALSE(desired(kApp)) << pn;
    ASSERT_EQ(b().receive(kApp, pn + 1), 1);
    EXPECT_TRUE(urgent(kApp)) << pn + 1;
    (void)b().frame_ranges(kApp);
  }
  receive_all(kApp, {59, 60});
  EXPECT_TRUE(desired(kApp));
  EXPECT_FALSE(urgent(kApp));
  (void)b().frame_ranges(kApp);
  // 41 arriving late was missing: the count's ACKs after it are urgent again.
  ASSERT_EQ(b().receive(kApp, 41), 1);
  EXPECT_TRUE(urgent(kApp));
  (void)b().frame_ranges(kApp);
  receive_all(kApp, {61, 62});
  EXPECT_TRUE(urgent(kApp));
}

TEST_F(AckmRx, DuplicatesAreIgnored) {
  receive_all(kApp, {0, 1, 2});
  (void)b().frame_ranges(kApp);
  ASSERT_EQ(b().receive(kApp, 3), 1);
  EXPECT_FALSE(desired(kApp));
  // Counted once: the second copy does not reach the count of two.
  ASSERT_EQ(b().receive(kApp, 3), 1);
  ASSERT_EQ(b().receive(kApp, 1), 1);
  EXPECT_FALSE(desired(kApp));
  EXPECT_EQ(tsrl_ackm_is_rx_pn_processable(b().ackm, 3, kApp), 0);
  EXPECT_EQ(tsrl_ackm_is_rx_pn_processable(b().ackm, 4, kApp), 1);
  // The ECN marks of a duplicate are not counted either.
  ASSERT_EQ(b().receive(kApp, 4, true, kTsrlAckmEcnCe), 1);
  ASSERT_EQ(b().receive(kApp, 4, true, kTsrlAckmEcnCe), 1);
  EXPECT_EQ(tsrl_ackm_get_ack_frame(b().ackm, kApp)->ecnce, 1u);
}

TEST_F(AckmRx, FrameCarriesRangesDelayAndEcnCounts) {
  const TSRL_TIME t = b().now;
  const uint64_t order[] = {9, 0, 7, 2, 5, 1, 8};
  const uint32_t marks[] = {kTsrlAckmEcnEct0, kTsrlAckmEcnEct0, kTsrlAckmEcnEct1, kTsrlAckmEcnCe,
                            kTsrlAckmEcnNone, kTsrlAckmEcnEct0, kTsrlAckmEcnCe};
  for (size_t i = 0; i < std::size(order); ++i) {
    // The largest (9) arrives first, at t.
    ASSERT_EQ(b().receive(kApp, order[i], true, marks[i]), 1);
    b().now += ms(1);
  }
  b().now = t + ms(7);
  const TSRL_QUIC_FRAME_ACK* f = tsrl_ackm_get_ack_frame(b().ackm, kApp);
  ASSERT_EQ(f->num_ack_ranges, 3u);
  EXPECT_EQ(f->ack_ranges[0].start, 7u);
  EXPECT_EQ(f->ack_ranges[0].end, 9u);
  EXPECT_EQ(f->ack_ranges[1].start, 5u);
  EXPECT_EQ(f->ack_ranges[1].end, 5u);
  EXPECT_EQ(f->ack_ranges[2].start, 0u);
  EXPECT_EQ(f->ack_ranges[2].end, 2u);
  EXPECT_EQ(f->delay_time, ms(7));
  EXPECT_EQ(f->ect0, 3u);
  EXPECT_EQ(f->ect1, 1u);
  EXPECT_EQ(f->ecnce, 2u);
  EXPECT_EQ(f->ecn_present, 1u);
  // Initial and Handshake frames report no delay.
  ASSERT_EQ(b().receive(kHandshake, 4), 1);
  b().now += ms(5);
  EXPECT_EQ(tsrl_ackm_get_ack_frame(b().ackm, kHandshake)->delay_time, 0u);
}

// 33 disjoint ranges: the lowest goes and the numbers below the next can no longer be processed.
TEST_F(AckmRx, OldestRangesAreTrimmedAtTheLimit) {
  for (uint64_t pn = 0; pn < 64; pn += 2) ASSERT_EQ(b().receive(kApp, pn), 1);
  EXPECT_EQ(b().frame_ranges(kApp).size(), 32u);
  EXPECT_EQ(tsrl_ackm_is_rx_pn_processable(b().ackm, 1, kApp), 1);
  ASSERT_EQ(b().receive(kApp, 64), 1);
  const Ranges r = b().frame_ranges(kApp);
  ASSERT_EQ(r.size(), 32u);
  EXPECT_EQ(r.front(), (std::pair<uint64_t, uint64_t>{64, 64}));
  EXPECT_EQ(r.back(), (std::pair<uint64_t, uint64_t>{2, 2}));
  EXPECT_EQ(tsrl_ackm_is_rx_pn_processable(b().ackm, 0, kApp), 0);
  EXPECT_EQ(tsrl_ackm_is_rx_pn_processable(b().ackm, 1, kApp), 1);
  // A number below the watermark is accepted and not recorded.
  ASSERT_EQ(b().receive(kApp, 0), 1);
  EXPECT_EQ(b().frame_ranges(kApp).back(), (std::pair<uint64_t, uint64_t>{2, 2}));
  // Filling a gap joins two ranges and leaves room again.
  ASSERT_EQ(b().receive(kApp, 3), 1);
  ASSERT_EQ(b().receive(kApp, 66), 1);
  EXPECT_EQ(b().frame_ranges(kApp).back(), (std::pair<uint64_t, uint64_t>{2, 4}));
  ASSERT_EQ(b().receive(kApp, 1), 1);
  EXPECT_EQ(b().frame_ranges(kApp).back(), (std::pair<uint64_t, uint64_t>{1, 4}));
  // The next range too many drops 1..4: the watermark rises to 5.
  ASSERT_EQ(b().receive(kApp, 68), 1);
  EXPECT_EQ(b().frame_ranges(kApp).back(), (std::pair<uint64_t, uint64_t>{6, 6}));
  EXPECT_EQ(tsrl_ackm_is_rx_pn_processable(b().ackm, 4, kApp), 0);
  EXPECT_EQ(tsrl_ackm_is_rx_pn_processable(b().ackm, 5, kApp), 1);
}

// Once the peer acknowledges a packet of ours that carried an ACK up to 5, 0..5 are forgotten.
TEST_F(AckmRx, AcknowledgedAckRaisesTheWatermark) {
  receive_all(kApp, {0, 1, 2, 3, 4, 5, 8});
  (void)b().frame_ranges(kApp);
  b().send({.pn = 0, .bytes = 30, .ack_eliciting = false, .inflight = false, .largest_acked = 5});
  b().ack(kApp, {{0, 0}});
  EXPECT_EQ(b().pkts[0].acked, 1);
  EXPECT_EQ(b().frame_ranges(kApp), (Ranges{{8, 8}}));
  EXPECT_EQ(tsrl_ackm_is_rx_pn_processable(b().ackm, 5, kApp), 0);
  EXPECT_EQ(tsrl_ackm_is_rx_pn_processable(b().ackm, 6, kApp), 1);
  // A lower acknowledged ACK does not lower it.
  b().send({.pn = 1, .bytes = 30, .ack_eliciting = false, .inflight = false, .largest_acked = 2});
  b().ack(kApp, {{1, 1}});
  EXPECT_EQ(tsrl_ackm_is_rx_pn_processable(b().ackm, 5, kApp), 0);
  // The other spaces are untouched.
  EXPECT_EQ(tsrl_ackm_is_rx_pn_processable(b().ackm, 0, kInitial), 1);
}

TEST_F(AckmRx, AckDeadlineCallbackSeesEachChange) {
  struct Seen {
    std::vector<std::pair<TSRL_TIME, int>> calls;
  } seen;
  tsrl_ackm_set_ack_deadline_callback(
      b().ackm,
      [](TSRL_TIME d, int space, void* arg) {
        static_cast<Seen*>(arg)->calls.emplace_back(d, space);
      },
      &seen);
  receive_all(kApp, {0});
  (void)b().frame_ranges(kApp);
  receive_all(kApp, {1});
  const std::vector<std::pair<TSRL_TIME, int>> expect = {
      {0, kApp}, {kInf, kApp}, {b().now + ms(25), kApp}};
  EXPECT_EQ(seen.calls, expect);
}

// Random arrival orders against a plain model: the newest 32 ranges above a watermark that rises
// past each dropped range.
TEST_F(AckmRx, RandomArrivalsMatchAModel) {
  std::mt19937_64 rng = tsrl::test::seeded_rng();
  for (int round = 0; round < 200; ++round) {
    ackm_test::Bench x;
    ASSERT_NE(x.ackm, nullptr);
    std::set<uint64_t> got;
    uint64_t watermark = 0;
    const uint64_t span = 20 + rng() % 300;
    for (int i = 0; i < 400; ++i) {
      const uint64_t pn = rng() % span;
      const bool processable = pn >= watermark && got.count(pn) == 0;
      ASSERT_EQ(tsrl_ackm_is_rx_pn_processable(x.ackm, pn, kApp), processable ? 1 : 0);
      ASSERT_EQ(x.receive(kApp, pn, rng() % 2 == 0), 1);
      if (processable) got.insert(pn);
      // The model's ranges, highest first.
      Ranges model;
      for (auto it = got.rbegin(); it != got.rend(); ++it) {
        if (!model.empty() && model.back().first == *it + 1) {
          model.back().first = *it;
        } else {
          model.emplace_back(*it, *it);
        }
      }
      while (model.size() > 32) {
        watermark = model.back().second + 1;
        got.erase(got.begin(), got.upper_bound(model.back().second));
        model.pop_back();
      }
      if (rng() % 8 == 0) {
        ASSERT_EQ(x.frame_ranges(kApp), model);
      }
    }
  }
}

}  // namespace
