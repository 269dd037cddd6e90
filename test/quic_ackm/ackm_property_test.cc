// Seeded random schedules against a scripted peer that receives a random subset of our packets
// late and out of order, and acknowledges random parts of what it has in frames that are
// themselves delayed, reordered and dropped; with timer expiries, pseudo-losses, space discards
// and handshake confirmation along the way. At the end every packet has been acknowledged, lost
// or discarded exactly once, the congestion controller's bytes in flight never went below zero
// and are back where they started, and nothing is left allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "ackm_support.h"
#include "support/seed.h"

namespace {

using namespace ackm_test;

struct ToPeer {
  int space;
  uint64_t pn;
  TSRL_TIME arrive;
};

struct ToUs {
  int space;
  std::vector<TSRL_QUIC_ACK_RANGE> ranges;
  TSRL_TIME delay;
  TSRL_TIME arrive;
};

class Schedule {
 public:
  explicit Schedule(std::mt19937_64* rng) : rng_(*rng) {}

  void run() {
    ASSERT_NE(x_.ackm, nullptr);
    const int steps = 50 + static_cast<int>(rng_() % 250);
    for (int i = 0; i < steps; ++i) {
      step();
      deliver();
      expire();
      check_invariants();
      if (testing::Test::HasFatalFailure()) return;
    }
    // Let everything arrive, then run out the timers for a while.
    x_.now += ms(1000);
    deliver();
    for (int i = 0; i < 20; ++i) {
      const TSRL_TIME d = x_.deadline();
      if (d == 0 || d == kInf) break;
      x_.now = std::max(x_.now, d);
      ASSERT_EQ(tsrl_ackm_on_timeout(x_.ackm), 1);
      check_invariants();
    }
    // The channel discards every space before it frees the manager.
    for (int s = 0; s < int{kQuicPnSpaceNum}; ++s) {
      if (!discarded_[s]) {
        ASSERT_EQ(tsrl_ackm_on_pkt_space_discarded(x_.ackm, s), 1);
      }
    }
    check_invariants();
    check_end();
  }

 private:
  uint64_t pick(uint64_t n) { return rng_() % n; }

  int live_space() {
    const int s = pick(10) < 6 ? int{kQuicPnSpaceApp} : static_cast<int>(pick(kQuicPnSpaceNum));
    if (!discarded_[s]) return s;
    return int{kQuicPnSpaceApp};
  }

  void step() {
    const uint64_t r = pick(100);
    if (r < 45) {
      send();
    } else if (r < 62) {
      x_.now += pick(ms(30));
    } else if (r < 82) {
      peer_acks();
    } else if (r < 85) {
      pseudo_loss();
    } else if (r < 87) {
      discard_next();
    } else if (r < 88) {
      ASSERT_EQ(tsrl_ackm_on_handshake_confirmed(x_.ackm), 1);
    } else {
      x_.now += pick(ms(3));
    }
  }

  void send() {
    const int s = live_space();
    const uint64_t kind = pick(10);
    ackm_test::PktSpec spec;
    spec.space = s;
    spec.pn = next_pn_[s]++;
    spec.bytes = 1 + pick(1400);
    spec.time = x_.now;
    spec.ack_eliciting = kind >= 2;
    spec.inflight = kind >= 1;
    TestPkt* p = x_.send(spec);
    sent_[s].push_back(p);
    if (pick(10) < 8) to_peer_.push_back({s, spec.pn, x_.now + ms(5) + pick(ms(60))});
  }

  void peer_acks() {
    const int s = static_cast<int>(pick(kQuicPnSpaceNum));
    if (peer_got_[s].empty()) return;
    // The highest few ranges of what the peer has, as a real ACK frame would carry them.
    const size_t max_ranges = 1 + pick(8);
    std::vector<TSRL_QUIC_ACK_RANGE> ranges;
    for (auto it = peer_got_[s].rbegin(); it != peer_got_[s].rend(); ++it) {
      if (!ranges.empty() && ranges.back().start == *it + 1) {
        ranges.back().start = *it;
        continue;
      }
      if (ranges.size() == max_ranges) break;
      ranges.push_back({*it, *it});
    }
    if (pick(100) < 15) return;  // lost on the way
    to_us_.push_back({s, std::move(ranges), pick(ms(25)), x_.now + pick(ms(60))});
  }

  void pseudo_loss() {
    const int s = static_cast<int>(pick(kQuicPnSpaceNum));
    if (sent_[s].empty()) return;
    TestPkt* p = sent_[s][pick(sent_[s].size())];
    const bool pending = p->outcomes() == 0 && !discarded_[s];
    const int got = tsrl_ackm_mark_packet_pseudo_lost(x_.ackm, s, p->pkt.pkt_num);
    ASSERT_EQ(got, pending ? 1 : 0);
    if (got && p->pkt.is_inflight) pseudo_bytes_ += p->pkt.num_bytes;
  }

  void discard_next() {
    for (int s = kQuicPnSpaceInitial; s < int{kQuicPnSpaceApp}; ++s) {
      if (!discarded_[s]) {
        ASSERT_EQ(tsrl_ackm_on_pkt_space_discarded(x_.ackm, s), 1);
        discarded_[s] = true;
        return;
      }
    }
  }

  void deliver() {
    for (size_t i = 0; i < to_peer_.size();) {
      if (to_peer_[i].arrive <= x_.now) {
        peer_got_[to_peer_[i].space].insert(to_peer_[i].pn);
        to_peer_[i] = to_peer_.back();
        to_peer_.pop_back();
      } else {
        ++i;
      }
    }
    std::vector<ToUs> due;
    for (size_t i = 0; i < to_us_.size();) {
      if (to_us_[i].arrive <= x_.now) {
        due.push_back(std::move(to_us_[i]));
        to_us_[i] = std::move(to_us_.back());
        to_us_.pop_back();
      } else {
        ++i;
      }
    }
    std::shuffle(due.begin(), due.end(), rng_);
    for (ToUs& a : due) x_.ack(a.space, a.ranges, a.delay);
  }

  void expire() {
    const TSRL_TIME d = x_.deadline();
    if (d != 0 && x_.now >= d) {
      ASSERT_EQ(tsrl_ackm_on_timeout(x_.ackm), 1);
    }
  }

  void check_invariants() {
    ASSERT_FALSE(x_.cc.went_negative);
    ASSERT_EQ(x_.cc.refused, 0);
  }

  void check_end() {
    uint64_t acked = 0, lost = 0, discarded = 0;
    for (const TestPkt& p : x_.pkts) {
      ASSERT_EQ(p.outcomes(), 1) << "packet " << p.pkt.pkt_num << " space " << p.pkt.pkt_space;
      // Only what the peer has can be acknowledged.
      if (p.acked) {
        ASSERT_EQ(peer_got_[p.pkt.pkt_space].count(p.pkt.pkt_num), 1u);
      }
      acked += p.acked;
      lost += p.lost;
      discarded += p.discarded;
    }
    ASSERT_EQ(acked + lost + discarded, x_.pkts.size());
    // Pseudo-lost bytes are never reported to the controller, which the channel resets instead.
    EXPECT_EQ(x_.cc.in_flight, static_cast<int64_t>(pseudo_bytes_));
    EXPECT_EQ(x_.cc.sent, x_.cc.acked + x_.cc.lost + x_.cc.invalidated + pseudo_bytes_);
  }

  std::mt19937_64& rng_;
  Bench x_;
  uint64_t next_pn_[kQuicPnSpaceNum] = {};
  bool discarded_[kQuicPnSpaceNum] = {};
  std::vector<TestPkt*> sent_[kQuicPnSpaceNum];
  std::set<uint64_t> peer_got_[kQuicPnSpaceNum];
  std::vector<ToPeer> to_peer_;
  std::vector<ToUs> to_us_;
  uint64_t pseudo_bytes_ = 0;
};

class AckmProperty : public tsrl::test::OpenerTest {};

TEST_F(AckmProperty, EveryPacketEndsExactlyOnce) {
  std::mt19937_64 rng = tsrl::test::seeded_rng();
  const size_t before = live_blocks();
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(testing::Message() << "schedule " << round);
    {
      Schedule s(&rng);
      s.run();
    }
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(live_blocks(), before);
  }
}

}  // namespace
