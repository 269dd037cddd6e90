// NewReno congestion control (RFC 9002 section 7 and appendix B): tables of events with the
// window, bytes in flight and state after each, the datagram-size parameter, the diagnostics
// bindings and refused inputs. Time comes from a test clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "host/fake.h"
#include "internal/runtime.h"
#include "ssl/quic/cc_newreno.h"
#include "support/opener_fixture.h"

namespace {

constexpr uint64_t kInf = std::numeric_limits<uint64_t>::max();
const TSRL_CC_METHOD& kM = tsrl_cc_newreno_method;

TSRL_TIME clock_now(void* arg) { return *static_cast<TSRL_TIME*>(arg); }

enum class Op { kSent, kAcked, kLost, kLostFinished, kInvalidated, kEcn, kNow };

struct Event {
  Op op;
  uint64_t a;  // bytes, flags or time
  uint64_t b;  // size of an acknowledged or lost packet
  // Expected afterwards.
  uint64_t cwnd;
  uint64_t in_flight;
  char state;
};

class NewReno : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    cc_ = kM.new_cc(clock_now, &now_);
    ASSERT_NE(cc_, nullptr);
    TSRL_PARAM p[] = {
        TSRL_PARAM_construct_uint32(TSRL_CC_OPTION_MAX_DGRAM_PAYLOAD_LEN, &diag_dgram_),
        TSRL_PARAM_construct_uint64(TSRL_CC_OPTION_CUR_CWND_SIZE, &diag_cwnd_),
        TSRL_PARAM_construct_uint64(TSRL_CC_OPTION_MIN_CWND_SIZE, &diag_min_),
        TSRL_PARAM_construct_uint64(TSRL_CC_OPTION_CUR_BYTES_IN_FLIGHT, &diag_bif_),
        TSRL_PARAM_construct_uint32(TSRL_CC_OPTION_CUR_STATE, &diag_state_),
        TSRL_PARAM_construct_end(),
    };
    ASSERT_EQ(kM.bind_diagnostics(cc_, p), 1);
  }
  void TearDown() override {
    kM.free_cc(cc_);
    OpenerTest::TearDown();
  }

  void run(const std::vector<Event>& events) {
    for (size_t i = 0; i < events.size(); ++i) {
      const Event& e = events[i];
      SCOPED_TRACE(testing::Message() << "event " << i);
      switch (e.op) {
        case Op::kSent:
          ASSERT_EQ(kM.on_data_sent(cc_, e.a), 1);
          break;
        case Op::kAcked: {
          const TSRL_CC_ACK_INFO info{e.a, static_cast<size_t>(e.b)};
          ASSERT_EQ(kM.on_data_acked(cc_, &info), 1);
          break;
        }
        case Op::kLost: {
          const TSRL_CC_LOSS_INFO info{e.a, static_cast<size_t>(e.b)};
          ASSERT_EQ(kM.on_data_lost(cc_, &info), 1);
          break;
        }
        case Op::kLostFinished:
          ASSERT_EQ(kM.on_data_lost_finished(cc_, static_cast<uint32_t>(e.a)), 1);
          break;
        case Op::kInvalidated:
          ASSERT_EQ(kM.on_data_invalidated(cc_, e.a), 1);
          break;
        case Op::kEcn: {
          const TSRL_CC_ECN_INFO info{e.a};
          ASSERT_EQ(kM.on_ecn(cc_, &info), 1);
          break;
        }
        case Op::kNow:
          now_ = e.a;
          continue;
      }
      EXPECT_EQ(diag_cwnd_, e.cwnd);
      EXPECT_EQ(diag_bif_, e.in_flight);
      EXPECT_EQ(diag_state_, static_cast<uint32_t>(e.state));
      EXPECT_EQ(kM.get_tx_allowance(cc_), e.cwnd > e.in_flight ? e.cwnd - e.in_flight : 0);
      EXPECT_EQ(kM.get_wakeup_deadline(cc_), e.in_flight < e.cwnd ? 0 : kInf);
    }
  }

  TSRL_TIME now_ = 1;
  TSRL_CC_DATA* cc_ = nullptr;
  uint32_t diag_dgram_ = 0;
  uint64_t diag_cwnd_ = 0;
  uint64_t diag_min_ = 0;
  uint64_t diag_bif_ = 0;
  uint32_t diag_state_ = 0;
};

TEST_F(NewReno, FreshControllerAllowsTheInitialWindow) {
  EXPECT_EQ(diag_dgram_, 1200u);
  EXPECT_EQ(diag_cwnd_, 12000u);
  EXPECT_EQ(diag_min_, 2400u);
  EXPECT_EQ(diag_bif_, 0u);
  EXPECT_EQ(diag_state_, uint32_t{'S'});
  EXPECT_EQ(kM.get_tx_allowance(cc_), 12000u);
  EXPECT_EQ(kM.get_wakeup_deadline(cc_), 0u);
  run({{Op::kSent, 11999, 0, 12000, 11999, 'S'}, {Op::kSent, 1, 0, 12000, 12000, 'S'}});
}

// Slow start grows by the acknowledged bytes, but only while the window is nearly used.
TEST_F(NewReno, SlowStartGrowsOnlyWhileCongestionLimited) {
  run({
      {Op::kSent, 9000, 0, 12000, 9000, 'S'},
      // Remainder 4200 is at most half of 12000.
      {Op::kAcked, 1, 1200, 13200, 7800, 'S'},
      // Remainder 6600 is exactly half of 13200.
      {Op::kAcked, 1, 1200, 14400, 6600, 'S'},
      // Remainder 9000 is above 3 datagrams and above half of 14400.
      {Op::kAcked, 1, 1200, 14400, 5400, 'S'},
      // Over the window: limited.
      {Op::kSent, 10000, 0, 14400, 15400, 'S'},
      {Op::kAcked, 1, 4000, 18400, 11400, 'S'},
  });
}

// One reduction per loss episode; packets sent before the recovery start change nothing.
TEST_F(NewReno, RecoveryIsEnteredOncePerEpisode) {
  run({
      {Op::kNow, 100, 0, 0, 0, 0},
      {Op::kSent, 12000, 0, 12000, 12000, 'S'},
      {Op::kLost, 10, 1200, 12000, 10800, 'S'},
      {Op::kLost, 20, 1200, 12000, 9600, 'S'},
      {Op::kLostFinished, 0, 0, 6000, 9600, 'R'},
      // Sent at 50, before the recovery start at 100: no second halving.
      {Op::kLost, 50, 1200, 6000, 8400, 'R'},
      {Op::kLostFinished, 0, 0, 6000, 8400, 'R'},
      // An acknowledgement of a packet of the episode neither grows nor ends recovery.
      {Op::kAcked, 90, 1200, 6000, 7200, 'R'},
      {Op::kNow, 200, 0, 0, 0, 0},
      // Sent after the recovery start: recovery ends; the window equals the threshold.
      {Op::kAcked, 150, 1200, 6000, 6000, 'A'},
      // A new episode halves again from 6000.
      {Op::kLost, 160, 1200, 6000, 4800, 'A'},
      {Op::kLostFinished, 0, 0, 3000, 4800, 'R'},
      {Op::kNow, 300, 0, 0, 0, 0},
      // Halving 3000 gives 1500, below the minimum of 2 datagrams.
      {Op::kLost, 210, 1200, 3000, 3600, 'R'},
      {Op::kLostFinished, 0, 0, 2400, 3600, 'R'},
      // A loss older than the last one reported opens no batch.
      {Op::kLost, 205, 1200, 2400, 2400, 'R'},
      {Op::kLostFinished, 0, 0, 2400, 2400, 'R'},
  });
}

// Congestion avoidance adds one datagram per window of acknowledged bytes.
TEST_F(NewReno, CongestionAvoidanceGrowsOneDatagramPerWindow) {
  run({
      {Op::kNow, 100, 0, 0, 0, 0},
      {Op::kSent, 24000, 0, 12000, 24000, 'S'},
      {Op::kAcked, 1, 12000, 24000, 12000, 'S'},
      {Op::kLost, 2, 1200, 24000, 10800, 'S'},
      {Op::kLostFinished, 0, 0, 12000, 10800, 'R'},
      {Op::kAcked, 150, 1200, 12000, 9600, 'A'},
      {Op::kSent, 12000, 0, 12000, 21600, 'A'},
      {Op::kAcked, 150, 4800, 12000, 16800, 'A'},
      // 1200 + 4800 + 6000 acknowledged: one window.
      {Op::kAcked, 150, 6000, 13200, 10800, 'A'},
      // Remainder 2400: limited, counted from 0 again.
      {Op::kAcked, 150, 1200, 13200, 9600, 'A'},
      {Op::kSent, 13200, 0, 13200, 22800, 'A'},
      {Op::kAcked, 150, 12000, 14400, 10800, 'A'},
      // Remainder 14400: not limited, so nothing is counted.
      {Op::kAcked, 150, 10800, 14400, 0, 'A'},
      {Op::kSent, 28800, 0, 14400, 28800, 'A'},
      {Op::kAcked, 150, 3600, 14400, 25200, 'A'},
  });
}

// A loss cancels the bytes counted towards the next increase.
TEST_F(NewReno, LossClearsTheAvoidanceCount) {
  run({
      {Op::kNow, 100, 0, 0, 0, 0},
      {Op::kSent, 24000, 0, 12000, 24000, 'S'},
      {Op::kAcked, 1, 12000, 24000, 12000, 'S'},
      {Op::kLost, 2, 1200, 24000, 10800, 'S'},
      {Op::kLostFinished, 0, 0, 12000, 10800, 'R'},
      {Op::kNow, 200, 0, 0, 0, 0},
      {Op::kSent, 12000, 0, 12000, 22800, 'R'},
      {Op::kAcked, 150, 10800, 12000, 12000, 'A'},
      // Sent before the recovery start at 100: no new reduction, but the count is gone.
      {Op::kLost, 99, 1200, 12000, 10800, 'A'},
      {Op::kLostFinished, 0, 0, 12000, 10800, 'A'},
      {Op::kAcked, 150, 1200, 12000, 9600, 'A'},
  });
}

// Persistent congestion collapses the window to the minimum and ends the episode at once.
TEST_F(NewReno, PersistentCongestionSetsTheMinimumWindow) {
  run({
      {Op::kNow, 100, 0, 0, 0, 0},
      {Op::kSent, 12000, 0, 12000, 12000, 'S'},
      {Op::kLost, 5, 1200, 12000, 10800, 'S'},
      {Op::kLostFinished, TSRL_CC_LOST_FLAG_PERSISTENT_CONGESTION, 0, 2400, 10800, 'R'},
      // The recovery start is cleared: a packet sent at 1 grows the window (slow start to 6000).
      {Op::kAcked, 1, 1200, 3600, 9600, 'S'},
  });
}

TEST_F(NewReno, EcnSignalsOneCongestionEvent) {
  run({
      {Op::kNow, 100, 0, 0, 0, 0},
      {Op::kSent, 12000, 0, 12000, 12000, 'S'},
      {Op::kEcn, 50, 0, 6000, 12000, 'R'},
      {Op::kEcn, 60, 0, 6000, 12000, 'R'},
      {Op::kNow, 200, 0, 0, 0, 0},
      {Op::kEcn, 150, 0, 3000, 12000, 'R'},
  });
}

TEST_F(NewReno, InvalidatedBytesLeaveTheFlight) {
  run({
      {Op::kSent, 5000, 0, 12000, 5000, 'S'},
      {Op::kInvalidated, 3000, 0, 12000, 2000, 'S'},
      {Op::kInvalidated, 2000, 0, 12000, 0, 'S'},
  });
}

TEST_F(NewReno, LossAboveTheFlightIsRefused) {
  ASSERT_EQ(kM.on_data_sent(cc_, 1000), 1);
  const TSRL_CC_LOSS_INFO info{5, 1001};
  EXPECT_EQ(kM.on_data_lost(cc_, &info), 0);
  EXPECT_EQ(diag_bif_, 1000u);
  // Nothing was opened: finishing changes nothing.
  ASSERT_EQ(kM.on_data_lost_finished(cc_, 0), 1);
  EXPECT_EQ(diag_cwnd_, 12000u);
  EXPECT_EQ(diag_state_, uint32_t{'S'});
}

TEST_F(NewReno, DatagramSizeSetsTheWindows) {
  auto set = [&](size_t s) {
    TSRL_PARAM p[] = {TSRL_PARAM_construct_size_t(TSRL_CC_OPTION_MAX_DGRAM_PAYLOAD_LEN, &s),
                      TSRL_PARAM_construct_end()};
    return kM.set_input_params(cc_, p);
  };
  EXPECT_EQ(set(1199), 0);
  EXPECT_EQ(diag_dgram_, 1200u);
  // A larger size keeps the current window.
  EXPECT_EQ(set(1472), 1);
  EXPECT_EQ(diag_dgram_, 1472u);
  EXPECT_EQ(diag_min_, 2944u);
  EXPECT_EQ(diag_cwnd_, 12000u);
  kM.reset(cc_);
  EXPECT_EQ(kM.get_tx_allowance(cc_), 14720u);
  // A smaller one resets it to the new initial window.
  EXPECT_EQ(set(1300), 1);
  EXPECT_EQ(diag_cwnd_, 13000u);
  EXPECT_EQ(diag_min_, 2600u);
  EXPECT_EQ(set(9000), 1);
  kM.reset(cc_);
  EXPECT_EQ(kM.get_tx_allowance(cc_), 18000u);
  EXPECT_EQ(diag_min_, 18000u);
  // Without the key nothing changes; a value that is no size is refused.
  TSRL_PARAM none[] = {TSRL_PARAM_construct_end()};
  EXPECT_EQ(kM.set_input_params(cc_, none), 1);
  char text[] = "1500";
  TSRL_PARAM bad[] = {
      TSRL_PARAM_construct_utf8_string(TSRL_CC_OPTION_MAX_DGRAM_PAYLOAD_LEN, text, 0),
      TSRL_PARAM_construct_end()};
  EXPECT_EQ(kM.set_input_params(cc_, bad), 0);
  EXPECT_EQ(diag_dgram_, 9000u);
}

// Reset restores the fresh state without publishing it.
TEST_F(NewReno, ResetRestoresTheInitialState) {
  run({{Op::kSent, 12000, 0, 12000, 12000, 'S'},
       {Op::kLost, 5, 1200, 12000, 10800, 'S'},
       {Op::kLostFinished, 0, 0, 6000, 10800, 'R'}});
  kM.reset(cc_);
  EXPECT_EQ(diag_cwnd_, 6000u);
  EXPECT_EQ(kM.get_tx_allowance(cc_), 12000u);
  ASSERT_EQ(kM.on_data_sent(cc_, 1), 1);
  EXPECT_EQ(diag_state_, uint32_t{'S'});
  EXPECT_EQ(diag_bif_, 1u);
}

TEST_F(NewReno, DiagnosticsBindingChecksSizesAndUnbinds) {
  uint32_t narrow = 0;
  uint64_t wide = 0;
  // A window location of 4 bytes is refused and binds nothing, not even the good key.
  TSRL_PARAM bad[] = {TSRL_PARAM_construct_uint64(TSRL_CC_OPTION_CUR_BYTES_IN_FLIGHT, &wide),
                      TSRL_PARAM_construct_uint32(TSRL_CC_OPTION_CUR_CWND_SIZE, &narrow),
                      TSRL_PARAM_construct_end()};
  EXPECT_EQ(kM.bind_diagnostics(cc_, bad), 0);
  ASSERT_EQ(kM.on_data_sent(cc_, 100), 1);
  EXPECT_EQ(wide, 0u);
  EXPECT_EQ(narrow, 0u);
  int32_t signed_state = 0;
  TSRL_PARAM bad_type[] = {TSRL_PARAM_construct_int32(TSRL_CC_OPTION_CUR_STATE, &signed_state),
                           TSRL_PARAM_construct_end()};
  EXPECT_EQ(kM.bind_diagnostics(cc_, bad_type), 0);
  // Unbinding one key keeps the others.
  TSRL_PARAM un[] = {TSRL_PARAM_construct_uint64(TSRL_CC_OPTION_CUR_BYTES_IN_FLIGHT, &wide),
                     TSRL_PARAM_construct_end()};
  EXPECT_EQ(kM.unbind_diagnostics(cc_, un), 1);
  ASSERT_EQ(kM.on_data_sent(cc_, 100), 1);
  EXPECT_EQ(diag_bif_, 100u);
  EXPECT_EQ(diag_cwnd_, 12000u);
  // A new binding is published at once.
  TSRL_PARAM again[] = {TSRL_PARAM_construct_uint64(TSRL_CC_OPTION_CUR_BYTES_IN_FLIGHT, &wide),
                        TSRL_PARAM_construct_end()};
  EXPECT_EQ(kM.bind_diagnostics(cc_, again), 1);
  EXPECT_EQ(wide, 200u);
}

TEST_F(NewReno, RefusedAllocationGivesNoInstance) {
  host::fake::fail_pool_alloc_after(0);
  EXPECT_EQ(kM.new_cc(clock_now, &now_), nullptr);
  host::fake::fail_pool_alloc_after(-1);
}

}  // namespace
