// The ACK manager's test bench: a test clock, a congestion controller that records what it is
// told (and passes it on to NewReno), sent-packet records that count their callbacks, and a
// fixture that owns one manager.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "host/fake.h"
#include "internal/runtime.h"
#include "ssl/quic/cc_newreno.h"
#include "ssl/quic/quic_ackm.h"
#include "support/opener_fixture.h"

namespace ackm_test {

// The spaces as the manager's int arguments.
constexpr int kInitial = kQuicPnSpaceInitial;
constexpr int kHandshake = kQuicPnSpaceHandshake;
constexpr int kApp = kQuicPnSpaceApp;

// Stands for no deadline: the tests expect it from the ACK deadline when nothing is due, while 0
// there means at once.
constexpr uint64_t kInf = std::numeric_limits<uint64_t>::max();
// TSRL_TIME counts nanoseconds here, so ms(25) is 25000000.
constexpr TSRL_TIME ms(uint64_t x) { return x * 1000000; }
constexpr TSRL_TIME us(uint64_t x) { return x * 1000; }

// The argument is the address of Bench::now, so a test moves time for the manager and NewReno
// together by assigning to that field.
inline TSRL_TIME clock_now(void* arg) { return *static_cast<TSRL_TIME*>(arg); }

// What the manager told its congestion controller; the calls go on to a NewReno instance.
struct CcRecorder {
  TSRL_CC_DATA* inner = nullptr;
  uint64_t sent = 0, acked = 0, lost = 0, invalidated = 0;
  uint64_t acked_calls = 0, lost_calls = 0;
  int64_t in_flight = 0;  // as the manager reported it
  bool went_negative = false;
  int refused = 0;  // calls NewReno refused
  std::vector<uint32_t> finished_flags;
  std::vector<TSRL_TIME> ecn_times;

  // Signed, so that removing 1300 bytes from 1200 shows as -100 instead of wrapping. The flag
  // stays set even if a later send brings the sum back above zero.
  void take(uint64_t n) {
    in_flight -= static_cast<int64_t>(n);
    if (in_flight < 0) went_negative = true;
  }
};

// Undoes the cast in Bench's constructor. The pointer is really a CcRecorder, so it must never
// reach a NewReno function directly; those get inner.
inline CcRecorder* rec(TSRL_CC_DATA* cc) { return reinterpret_cast<CcRecorder*>(cc); }

// Entries are matched to the members of TSRL_CC_METHOD by position, so their order must follow
// that struct. The first six are null, and Bench calls NewReno's own new_cc and free_cc instead.
inline const TSRL_CC_METHOD kRecorderMethod = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](TSRL_CC_DATA* cc) { return tsrl_cc_newreno_method.get_tx_allowance(rec(cc)->inner); },
    [](TSRL_CC_DATA* cc) { return tsrl_cc_newreno_method.get_wakeup_deadline(rec(cc)->inner); },
    [](TSRL_CC_DATA* cc, uint64_t n) {
      // Recorded before forwarding, so the totals show what the manager reported whatever NewReno
      // returns.
      rec(cc)->sent += n;
      rec(cc)->in_flight += static_cast<int64_t>(n);
      return tsrl_cc_newreno_method.on_data_sent(rec(cc)->inner, n);
    },
    [](TSRL_CC_DATA* cc, const TSRL_CC_ACK_INFO* info) {
      rec(cc)->acked += info->tx_size;
      ++rec(cc)->acked_calls;
      rec(cc)->take(info->tx_size);
      return tsrl_cc_newreno_method.on_data_acked(rec(cc)->inner, info);
    },
    [](TSRL_CC_DATA* cc, const TSRL_CC_LOSS_INFO* info) {
      rec(cc)->lost += info->tx_size;
      ++rec(cc)->lost_calls;
      rec(cc)->take(info->tx_size);
      const int ok = tsrl_cc_newreno_method.on_data_lost(rec(cc)->inner, info);
      // Only refused losses are counted; the other callbacks just hand NewReno's result back.
      if (!ok) ++rec(cc)->refused;
      return ok;
    },
    [](TSRL_CC_DATA* cc, uint32_t flags) {
      rec(cc)->finished_flags.push_back(flags);
      return tsrl_cc_newreno_method.on_data_lost_finished(rec(cc)->inner, flags);
    },
    [](TSRL_CC_DATA* cc, uint64_t n) {
      // These bytes leave flight neither acked nor lost, so they need their own total for the sum
      // of outcomes to match sent.
      rec(cc)->invalidated += n;
      rec(cc)->take(n);
      return tsrl_cc_newreno_method.on_data_invalidated(rec(cc)->inner, n);
    },
    [](TSRL_CC_DATA* cc, const TSRL_CC_ECN_INFO* info) {
      rec(cc)->ecn_times.push_back(info->largest_acked_time);
      return tsrl_cc_newreno_method.on_ecn(rec(cc)->inner, info);
    },
};

// One sent packet and what became of it; events go to a shared log as (kind, number).
struct TestPkt {
  TSRL_ACKM_TX_PKT pkt{};
  int acked = 0, lost = 0, discarded = 0;
  std::vector<std::pair<char, uint64_t>>* log = nullptr;

  // 0 while the packet is pending and 1 once it is settled; 2 or more means that it was reported
  // more than once.
  int outcomes() const { return acked + lost + discarded; }
  void note(char kind) {
    if (log != nullptr) log->emplace_back(kind, pkt.pkt_num);
  }
};

inline void pkt_on_acked(void* arg) {
  auto* p = static_cast<TestPkt*>(arg);
  ++p->acked;
  p->note('A');
}
inline void pkt_on_lost(void* arg) {
  auto* p = static_cast<TestPkt*>(arg);
  ++p->lost;
  p->note('L');
}
inline void pkt_on_discarded(void* arg) {
  auto* p = static_cast<TestPkt*>(arg);
  ++p->discarded;
  p->note('D');
}

// Tests fill this with designated initializers, which must follow declaration order, so reordering
// the fields breaks them.
struct PktSpec {
  int space = kQuicPnSpaceApp;
  uint64_t pn = 0;
  size_t bytes = 1200;
  TSRL_TIME time = 0;
  bool ack_eliciting = true;
  bool inflight = true;
  // The default marks a packet that carried no ACK. With 5 here, acknowledging the packet makes
  // the receive side forget 0 to 5.
  uint64_t largest_acked = kQuicPnInvalid;
};

// A manager over a recorder over NewReno, on a test clock.
class Bench {
 public:
  // The manager is given pointers to the clock, statm and cc, so it is made last. ASSERT macros
  // cannot be used in a constructor, so users check ackm for null themselves.
  Bench() {
    EXPECT_EQ(tsrl_statm_init(&statm), 1);
    cc.inner = tsrl_cc_newreno_method.new_cc(clock_now, &now);
    ackm = tsrl_ackm_new(clock_now, &now, &statm, &kRecorderMethod,
                         reinterpret_cast<TSRL_CC_DATA*>(&cc));
  }
  // Frees in reverse order of creation. pkts and log are members and outlive this body, so packet
  // records are still valid while the manager is freed.
  ~Bench() {
    tsrl_ackm_free(ackm);
    tsrl_cc_newreno_method.free_cc(cc.inner);
    tsrl_statm_destroy(&statm);
  }
  // The manager and the packets hold addresses of this object's members, which a copy would still
  // point at.
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  TestPkt* make(const PktSpec& s) {
    TestPkt& p = pkts.emplace_back();
    p.pkt.pkt_num = s.pn;
    p.pkt.num_bytes = s.bytes;
    p.pkt.time = s.time != 0 ? s.time : now;
    p.pkt.largest_acked = s.largest_acked;
    p.pkt.pkt_space = static_cast<uint32_t>(s.space);
    p.pkt.is_inflight = s.inflight;
    p.pkt.is_ack_eliciting = s.ack_eliciting;
    p.pkt.on_acked = pkt_on_acked;
    p.pkt.on_lost = pkt_on_lost;
    p.pkt.on_discarded = pkt_on_discarded;
    // The callbacks cast this back to TestPkt, so it must be the record itself and not its pkt
    // member.
    p.pkt.cb_arg = &p;
    p.log = &log;
    return &p;
  }
  // Registers a packet that must be accepted.
  TestPkt* send(const PktSpec& s) {
    TestPkt* p = make(s);
    EXPECT_EQ(tsrl_ackm_on_tx_packet(ackm, &p->pkt), 1) << "packet " << s.pn;
    return p;
  }
  // ranges: largest first.
  void ack(int space, std::vector<TSRL_QUIC_ACK_RANGE> ranges, TSRL_TIME delay = 0,
           bool ecn = false, uint64_t ce = 0) {
    // The frame only borrows the vector's storage, which lives until this call returns.
    TSRL_QUIC_FRAME_ACK f{};
    f.ack_ranges = ranges.data();
    f.num_ack_ranges = ranges.size();
    f.delay_time = delay;
    f.ecn_present = ecn;
    f.ecnce = ce;
    EXPECT_EQ(tsrl_ackm_on_rx_ack_frame(ackm, &f, space, now), 1);
  }
  // A result of 1 does not mean the number was new: duplicates and numbers below the watermark
  // return 1 too.
  int receive(int space, uint64_t pn, bool ack_eliciting = true, uint32_t ecn = 0) {
    TSRL_ACKM_RX_PKT r{};
    r.pkt_num = pn;
    r.time = now;
    r.pkt_space = static_cast<uint32_t>(space);
    r.is_ack_eliciting = ack_eliciting;
    r.ecn = ecn;
    return tsrl_ackm_on_rx_packet(ackm, &r);
  }
  // The ranges of a freshly built ACK frame, largest first.
  std::vector<std::pair<uint64_t, uint64_t>> frame_ranges(int space) {
    // Building the frame changes state: the pending ACK is no longer desired or urgent, which is
    // why some tests call this and drop the result.
    const TSRL_QUIC_FRAME_ACK* f = tsrl_ackm_get_ack_frame(ackm, space);
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (size_t i = 0; i < f->num_ack_ranges; ++i) {
      out.emplace_back(f->ack_ranges[i].start, f->ack_ranges[i].end);
    }
    return out;
  }
  TSRL_TIME deadline() { return tsrl_ackm_get_loss_detection_deadline(ackm); }
  const TSRL_ACKM_PROBE_INFO& probes() { return *tsrl_ackm_get0_probe_request(ackm); }

  // Starts above zero because a PktSpec time of 0 means the current time.
  TSRL_TIME now = ms(1000);
  TSRL_STATM statm{};
  CcRecorder cc;
  TSRL_ACKM* ackm = nullptr;
  // A deque, since emplace_back leaves existing elements in place and both the manager and the
  // tests keep pointers to them.
  std::deque<TestPkt> pkts;
  std::vector<std::pair<char, uint64_t>> log;
};

class AckmTest : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    b_.emplace();
    ASSERT_NE(b_->ackm, nullptr);
    ASSERT_NE(b_->cc.inner, nullptr);
  }
  void TearDown() override {
    // The bench goes before the base fixture is torn down, mirroring SetUp.
    b_.reset();
    OpenerTest::TearDown();
  }
  Bench& b() { return *b_; }

 private:
  std::optional<Bench> b_;
};

// Only a difference between two calls is meaningful: take one before a Bench exists and one after
// it is destroyed.
inline size_t live_blocks() { return host::fake::pool_live_blocks(tsrl::cmt::opener_pool()); }

}  // namespace ackm_test
