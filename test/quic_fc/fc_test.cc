// Flow control: send credit of streams under their connection, blocking, the receive side's
// flow-control and final-size violations, window updates at the 3/4 mark and window growth against
// the RTT on a test clock, and stand-alone controllers that count streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "ssl/quic/quic_fc.h"
#include "ssl/quic/quic_types.h"
#include "support/opener_fixture.h"

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// The error codes as the receive controllers report them.
constexpr int kFlowControlError = kQuicErrFlowControlError;
constexpr int kFinalSizeError = kQuicErrFinalSizeError;
constexpr TSRL_TIME kMs = 1000000;
// The test clock starts away from 0, which a controller reads as "no epoch yet".
constexpr TSRL_TIME kT0 = 1000 * kMs;

struct Clock {
  TSRL_TIME t = kT0;
  static TSRL_TIME now(void* arg) { return static_cast<Clock*>(arg)->t; }
};

class Fc : public tsrl::test::OpenerTest {
 protected:
  Clock clock_;
  void rx_init(QUIC_RXFC* fc, QUIC_RXFC* parent, uint64_t window, uint64_t max_window) {
    ASSERT_EQ(tsrl_quic_rxfc_init(fc, parent, window, max_window, Clock::now, &clock_), 1);
  }
};

TEST_F(Fc, AParentMayHaveNoParent) {
  QUIC_TXFC conn, stream, sub;
  ASSERT_EQ(tsrl_quic_txfc_init(&conn, nullptr), 1);
  ASSERT_EQ(tsrl_quic_txfc_init(&stream, &conn), 1);
  EXPECT_EQ(tsrl_quic_txfc_get_parent(&stream), &conn);
  EXPECT_EQ(tsrl_quic_txfc_get_parent(&conn), nullptr);
  EXPECT_EQ(tsrl_quic_txfc_init(&sub, &stream), 0);
  QUIC_RXFC rconn, rstream, rsub;
  rx_init(&rconn, nullptr, 100, 100);
  rx_init(&rstream, &rconn, 100, 100);
  EXPECT_EQ(tsrl_quic_rxfc_get_parent(&rstream), &rconn);
  EXPECT_EQ(tsrl_quic_rxfc_init(&rsub, &rstream, 100, 100, Clock::now, &clock_), 0);
}

// One controller through a table of steps: the result, swm, the credit left and the blocked
// flag (read and cleared) after each.
TEST_F(Fc, SendCreditTable) {
  enum Op { kBump, kConsume };
  struct Step {
    Op op;
    uint64_t arg;
    int result;
    uint64_t swm, cwm, credit;
    int blocked;
  };
  const Step steps[] = {
      {kConsume, 0, 1, 0, 0, 0, 0},  // nothing consumed from nothing does not block
      {kConsume, 1, 0, 0, 0, 0, 0},  // beyond a zero credit: cut to 0
      {kBump, 100, 1, 0, 100, 100, 0},
      {kBump, 90, 0, 0, 100, 100, 0},  // a stale limit changes nothing
      {kBump, 100, 0, 0, 100, 100, 0},
      {kConsume, 60, 1, 60, 100, 40, 0},
      {kConsume, 40, 1, 100, 100, 0, 1},  // reaching the limit blocks
      {kConsume, 0, 1, 100, 100, 0, 0},   // only once
      {kBump, 200, 1, 100, 200, 100, 0},
      {kConsume, 150, 0, 200, 200, 0, 1},  // beyond the credit: cut to it, and blocked
      {kBump, kMax, 1, 200, kMax, kMax - 200, 0},
      {kConsume, 10, 1, 210, kMax, kMax - 210, 0},
  };
  QUIC_TXFC fc;
  ASSERT_EQ(tsrl_quic_txfc_init(&fc, nullptr), 1);
  int i = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(i++);
    const int r = s.op == kBump ? tsrl_quic_txfc_bump_cwm(&fc, s.arg)
                                : tsrl_quic_txfc_consume_credit_local(&fc, s.arg);
    EXPECT_EQ(r, s.result);
    EXPECT_EQ(tsrl_quic_txfc_get_swm(&fc), s.swm);
    EXPECT_EQ(tsrl_quic_txfc_get_cwm(&fc), s.cwm);
    EXPECT_EQ(tsrl_quic_txfc_get_credit(&fc, 0), s.credit);
    EXPECT_EQ(tsrl_quic_txfc_has_become_blocked(&fc, 1), s.blocked);
    EXPECT_EQ(tsrl_quic_txfc_has_become_blocked(&fc, 0), 0);
  }
}

TEST_F(Fc, TheBlockedFlagStaysUntilCleared) {
  QUIC_TXFC fc;
  ASSERT_EQ(tsrl_quic_txfc_init(&fc, nullptr), 1);
  ASSERT_EQ(tsrl_quic_txfc_bump_cwm(&fc, 10), 1);
  ASSERT_EQ(tsrl_quic_txfc_consume_credit_local(&fc, 10), 1);
  EXPECT_EQ(tsrl_quic_txfc_has_become_blocked(&fc, 0), 1);
  EXPECT_EQ(tsrl_quic_txfc_has_become_blocked(&fc, 0), 1);
  EXPECT_EQ(tsrl_quic_txfc_has_become_blocked(&fc, 1), 1);
  EXPECT_EQ(tsrl_quic_txfc_has_become_blocked(&fc, 1), 0);
}

// A stream's bytes count against its connection, and a stream's credit is the smaller of its
// own and what the connection has left after earlier streams of the same packet.
TEST_F(Fc, StreamSendCreditCountsAgainstTheConnection) {
  QUIC_TXFC conn, a, b;
  ASSERT_EQ(tsrl_quic_txfc_init(&conn, nullptr), 1);
  ASSERT_EQ(tsrl_quic_txfc_init(&a, &conn), 1);
  ASSERT_EQ(tsrl_quic_txfc_init(&b, &conn), 1);
  ASSERT_EQ(tsrl_quic_txfc_bump_cwm(&conn, 1000), 1);
  ASSERT_EQ(tsrl_quic_txfc_bump_cwm(&a, 600), 1);
  ASSERT_EQ(tsrl_quic_txfc_bump_cwm(&b, 700), 1);
  EXPECT_EQ(tsrl_quic_txfc_get_credit(&a, 0), 600u);
  EXPECT_EQ(tsrl_quic_txfc_get_credit(&b, 500), 500u);  // 500 of the connection's already taken
  EXPECT_EQ(tsrl_quic_txfc_get_credit(&b, 1000), 0u);
  EXPECT_EQ(tsrl_quic_txfc_get_credit(&b, 5000), 0u);
  EXPECT_EQ(tsrl_quic_txfc_get_credit_local(&b, 100), 600u);
  EXPECT_EQ(tsrl_quic_txfc_get_credit_local(&b, 800), 0u);
  ASSERT_EQ(tsrl_quic_txfc_consume_credit(&a, 600), 1);
  EXPECT_EQ(tsrl_quic_txfc_get_swm(&a), 600u);
  EXPECT_EQ(tsrl_quic_txfc_get_swm(&conn), 600u);
  EXPECT_EQ(tsrl_quic_txfc_has_become_blocked(&a, 1), 1);
  EXPECT_EQ(tsrl_quic_txfc_has_become_blocked(&conn, 1), 0);
  EXPECT_EQ(tsrl_quic_txfc_get_credit(&b, 0), 400u);  // the connection limits b now
  ASSERT_EQ(tsrl_quic_txfc_consume_credit(&b, 400), 1);
  EXPECT_EQ(tsrl_quic_txfc_has_become_blocked(&b, 1), 0);
  EXPECT_EQ(tsrl_quic_txfc_has_become_blocked(&conn, 1), 1);
  EXPECT_EQ(tsrl_quic_txfc_get_credit(&b, 0), 0u);
  EXPECT_EQ(tsrl_quic_txfc_consume_credit(&b, 1), 0);  // the stream has credit, the connection not
  EXPECT_EQ(tsrl_quic_txfc_get_swm(&b), 401u);
  EXPECT_EQ(tsrl_quic_txfc_get_swm(&conn), 1000u);
}

// Frames ending at the given offsets, against a stream window of 1000 under a connection window
// of 1500.
TEST_F(Fc, ReceivedBytesCountAgainstStreamAndConnection) {
  QUIC_RXFC conn, a, b;
  rx_init(&conn, nullptr, 1500, 1500);
  rx_init(&a, &conn, 1000, 1000);
  rx_init(&b, &conn, 1000, 1000);
  EXPECT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&conn, 10, 0), 0);  // the connection takes none
  ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&a, 1200, 0), 1);
  EXPECT_EQ(tsrl_quic_rxfc_get_error(&a, 0), kFlowControlError);
  EXPECT_EQ(tsrl_quic_rxfc_get_error(&conn, 0), 0);
  EXPECT_EQ(tsrl_quic_rxfc_get_swm(&a), 1000u);
  EXPECT_EQ(tsrl_quic_rxfc_get_swm(&conn), 1200u);
  EXPECT_EQ(tsrl_quic_rxfc_get_credit(&a), 0u);
  EXPECT_EQ(tsrl_quic_rxfc_get_credit(&conn), 300u);
  // b stays inside its own window but not inside what the connection has left.
  ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&b, 400, 0), 1);
  EXPECT_EQ(tsrl_quic_rxfc_get_error(&b, 1), 0);
  EXPECT_EQ(tsrl_quic_rxfc_get_error(&conn, 1), kFlowControlError);
  EXPECT_EQ(tsrl_quic_rxfc_get_error(&conn, 1), 0);
  EXPECT_EQ(tsrl_quic_rxfc_get_swm(&b), 400u);
  EXPECT_EQ(tsrl_quic_rxfc_get_swm(&conn), 1500u);
  EXPECT_EQ(tsrl_quic_rxfc_get_error(&a, 1), kFlowControlError);  // kept until read
  EXPECT_EQ(tsrl_quic_rxfc_get_error(&a, 1), 0);
}

// Frames on one fresh stream: each (end, FIN) and the error it leaves (read and cleared), with
// the stream's hwm and swm after it.
TEST_F(Fc, FinalSizeTable) {
  struct Frame {
    uint64_t end;
    int fin;
    int error;
    uint64_t swm;
  };
  struct Case {
    const char* name;
    Frame frames[3];
    int n;
    int has_final_size;
    uint64_t final_size;
  };
  const Case cases[] = {
      {"fin below received data", {{600, 0, 0, 600}, {500, 1, kFinalSizeError, 600}}, 2, 1, 600},
      {"data beyond the final size", {{600, 1, 0, 600}, {610, 0, kFinalSizeError, 600}}, 2, 1, 600},
      {"a second fin elsewhere", {{600, 1, 0, 600}, {610, 1, kFinalSizeError, 600}}, 2, 1, 600},
      {"a smaller second fin", {{600, 1, 0, 600}, {599, 1, kFinalSizeError, 600}}, 2, 1, 600},
      {"the same fin twice", {{600, 1, 0, 600}, {600, 1, 0, 600}}, 2, 1, 600},
      {"data below a fin", {{600, 1, 0, 600}, {300, 0, 0, 600}, {600, 0, 0, 600}}, 3, 1, 600},
      {"a retransmission", {{700, 0, 0, 700}, {300, 0, 0, 700}, {700, 0, 0, 700}}, 3, 0, 0},
      {"fin at the received end", {{700, 0, 0, 700}, {700, 1, 0, 700}}, 2, 1, 700},
      {"fin beyond the received end", {{700, 0, 0, 700}, {900, 1, 0, 900}}, 2, 1, 900},
      {"an empty stream's fin", {{0, 1, 0, 0}, {1, 0, kFinalSizeError, 0}}, 2, 1, 0},
      {"fin beyond the window", {{1001, 1, kFlowControlError, 1000}}, 1, 1, 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QUIC_RXFC conn, s;
    rx_init(&conn, nullptr, 100000, 100000);
    rx_init(&s, &conn, 1000, 1000);
    for (int i = 0; i < c.n; ++i) {
      const Frame& f = c.frames[i];
      ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&s, f.end, f.fin), 1);
      EXPECT_EQ(tsrl_quic_rxfc_get_error(&s, 1), f.error) << i;
      EXPECT_EQ(tsrl_quic_rxfc_get_swm(&s), f.swm) << i;
      EXPECT_EQ(tsrl_quic_rxfc_get_error(&conn, 1), 0) << i;
    }
    uint64_t final_size = 12345;
    EXPECT_EQ(tsrl_quic_rxfc_get_final_size(&s, &final_size), c.has_final_size);
    if (c.has_final_size) {
      EXPECT_EQ(final_size, c.final_size);
    }
    EXPECT_EQ(tsrl_quic_rxfc_get_final_size(&s, nullptr), c.has_final_size);
    EXPECT_EQ(tsrl_quic_rxfc_get_swm(&conn), s.hwm);  // the connection counts the uncut bytes
  }
}

// A stream window of 1000 (the maximum given) retired in two steps, the second dt after the
// first, with a smoothed RTT of 100 ms. The first leaves 800 of the window (above 3/4: no
// update); the second leaves 750 and updates, with the window consumed at a rate that takes
// 1000 x dt / 250 = 4 dt to consume a whole window: below 4 RTTs the window doubles.
TEST_F(Fc, WindowUpdatesAndGrowthAgainstTheRtt) {
  constexpr TSRL_TIME kRtt = 100 * kMs;
  struct Case {
    TSRL_TIME dt;
    uint64_t max_window;
    uint64_t window, cwm;
    int changed;
  };
  const Case cases[] = {
      {kRtt, 4000, 1000, 1250, 1},      // exactly 4 RTTs: no growth
      {kRtt + 1, 4000, 1000, 1250, 1},  // slower
      {5 * kRtt, 4000, 1000, 1250, 1},  // much slower
      {kRtt - 1, 4000, 2000, 2250, 1},  // faster: doubles
      {0, 4000, 2000, 2250, 1},         // at once
      {kRtt / 2, 1500, 1500, 1750, 1},  // doubling cut at the maximum
      {kRtt / 2, 1000, 1000, 1250, 1},  // no room to grow
      {kRtt / 2, 500, 500, 1000, 0},    // a maximum lowered below the window: no limit shrinks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dt " << c.dt << " max " << c.max_window);
    clock_.t = kT0;
    QUIC_RXFC conn, s;
    rx_init(&conn, nullptr, 1000000, 1000000);
    rx_init(&s, &conn, 1000, c.max_window);
    ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&s, 1000, 0), 1);
    ASSERT_EQ(tsrl_quic_rxfc_on_retire(&s, 200, kRtt), 1);
    EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&s), 1000u);
    EXPECT_EQ(tsrl_quic_rxfc_has_cwm_changed(&s, 1), 0);
    clock_.t += c.dt;
    ASSERT_EQ(tsrl_quic_rxfc_on_retire(&s, 50, kRtt), 1);
    EXPECT_EQ(s.cur_window_size, c.window);
    EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&s), c.cwm);
    EXPECT_EQ(tsrl_quic_rxfc_get_rwm(&s), 250u);
    EXPECT_EQ(tsrl_quic_rxfc_has_cwm_changed(&s, 0), c.changed);
    EXPECT_EQ(tsrl_quic_rxfc_has_cwm_changed(&s, 1), c.changed);
    EXPECT_EQ(tsrl_quic_rxfc_has_cwm_changed(&s, 1), 0);
    // The adjustment started a new epoch at the second retirement.
    EXPECT_EQ(s.epoch_start, kT0 + c.dt);
    EXPECT_EQ(s.esrwm, 250u);
  }
}

// Retirements on one controller in turn (window 100, maximum 1000; the peer fills the window
// before each): what each leaves of the window size and cwm, and whether cwm changed.
TEST_F(Fc, WindowEventsTable) {
  constexpr TSRL_TIME kInf = std::numeric_limits<TSRL_TIME>::max();
  struct Step {
    TSRL_TIME at;
    uint64_t retire;
    TSRL_TIME rtt;
    uint64_t window, cwm;
    int changed;
  };
  const Step steps[] = {
      {0, 10, 10 * kMs, 100, 100, 0},             // the epoch starts; 90 left
      {1 * kMs, 14, 10 * kMs, 100, 100, 0},       // 76 left: above 3/4
      {2 * kMs, 1, 10 * kMs, 200, 225, 1},        // 75 left; a window per 8 ms < 4 x 10 ms: doubles
      {3 * kMs, 25, 1 * kMs, 200, 225, 0},        // 175 left of 200
      {12 * kMs, 25, 1 * kMs, 200, 275, 1},       // 150 left; a window per 40 ms >= 4 ms: stays
      {12 * kMs, 60, 1 * kMs, 400, 535, 1},       // 140 left, consumed at once: doubles
      {13 * kMs, 200, 0, 400, 735, 1},            // no RTT known yet: never grows
      {13 * kMs, 400, kInf, 800, 1535, 1},        // 4 x an infinite RTT saturates
      {14 * kMs, 800, 100 * kMs, 1000, 2535, 1},  // doubling cut at the maximum
      {20 * kMs, 0, 100 * kMs, 1000, 2535, 0},    // nothing retired
      {21 * kMs, 1, 100 * kMs, 1000, 2535, 0},
  };
  QUIC_RXFC conn, s;
  rx_init(&conn, nullptr, kMax / 2, kMax / 2);
  rx_init(&s, &conn, 100, 1000);
  int i = 0;
  for (const Step& st : steps) {
    SCOPED_TRACE(i++);
    clock_.t = kT0 + st.at;
    ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&s, tsrl_quic_rxfc_get_cwm(&s), 0), 1);
    ASSERT_EQ(tsrl_quic_rxfc_get_error(&s, 1), 0);
    ASSERT_EQ(tsrl_quic_rxfc_on_retire(&s, st.retire, st.rtt), 1);
    EXPECT_EQ(s.cur_window_size, st.window);
    EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&s), st.cwm);
    EXPECT_EQ(tsrl_quic_rxfc_has_cwm_changed(&s, 1), st.changed);
  }
}

// A stream whose window doubles raises the connection's window to at least its own at the
// connection's update, even when the connection's own rate would not grow it; the connection's
// maximum still wins.
TEST_F(Fc, AConnectionWindowIsAtLeastTheStreamWindow) {
  struct Case {
    uint64_t conn_max;
    uint64_t conn_window, conn_cwm;
  };
  const Case cases[] = {{100000, 8000, 9100}, {6000, 6000, 7100}, {3000, 3000, 4100}};
  constexpr TSRL_TIME kRtt = 100 * kMs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conn_max);
    clock_.t = kT0;
    QUIC_RXFC conn, a, b;
    rx_init(&conn, nullptr, 4000, c.conn_max);
    rx_init(&a, &conn, 1000, 1000);
    rx_init(&b, &conn, 4000, 8000);
    ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&a, 100, 0), 1);
    ASSERT_EQ(tsrl_quic_rxfc_on_retire(&a, 100, kRtt), 1);  // starts the connection's epoch
    EXPECT_EQ(tsrl_quic_rxfc_get_rwm(&conn), 100u);
    EXPECT_EQ(tsrl_quic_rxfc_has_cwm_changed(&conn, 1), 0);
    ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&b, 3000, 0), 1);
    clock_.t = kT0 + 10000 * kMs;
    ASSERT_EQ(tsrl_quic_rxfc_on_retire(&b, 1000, kRtt), 1);
    EXPECT_EQ(b.cur_window_size, 8000u);  // b's first epoch: consumed at once
    EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&b), 9000u);
    EXPECT_EQ(tsrl_quic_rxfc_get_rwm(&conn), 1100u);
    EXPECT_EQ(conn.cur_window_size, c.conn_window);
    EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&conn), c.conn_cwm);
    EXPECT_EQ(tsrl_quic_rxfc_has_cwm_changed(&conn, 1), 1);
  }
}

TEST_F(Fc, NoNewLimitOnceTheFinIsSeen) {
  QUIC_RXFC conn, s;
  rx_init(&conn, nullptr, 400, 400);
  rx_init(&s, &conn, 100, 1000);
  ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&s, 100, 1), 1);
  ASSERT_EQ(tsrl_quic_rxfc_on_retire(&s, 100, 10 * kMs), 1);
  EXPECT_EQ(tsrl_quic_rxfc_get_rwm(&s), 100u);
  EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&s), 100u);
  EXPECT_EQ(tsrl_quic_rxfc_has_cwm_changed(&s, 1), 0);
  // The connection has no final size: 300 of 400 left is 3/4.
  EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&conn), 500u);
  EXPECT_EQ(tsrl_quic_rxfc_has_cwm_changed(&conn, 1), 1);
}

TEST_F(Fc, RetirementsTheControllersRefuse) {
  QUIC_RXFC conn, s;
  rx_init(&conn, nullptr, 1000, 1000);
  rx_init(&s, &conn, 1000, 1000);
  ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&s, 300, 0), 1);
  EXPECT_EQ(tsrl_quic_rxfc_on_retire(&s, 301, kMs), 0);  // more than received
  EXPECT_EQ(tsrl_quic_rxfc_on_retire(&s, kMax, kMs), 0);
  EXPECT_EQ(tsrl_quic_rxfc_get_rwm(&s), 0u);
  EXPECT_EQ(s.epoch_start, 0u);
  EXPECT_EQ(tsrl_quic_rxfc_on_retire(&conn, 10, kMs), 0);  // the connection retires through streams
  EXPECT_EQ(tsrl_quic_rxfc_get_rwm(&conn), 0u);
  ASSERT_EQ(tsrl_quic_rxfc_on_retire(&s, 300, kMs), 1);
  EXPECT_EQ(tsrl_quic_rxfc_get_rwm(&s), 300u);
  EXPECT_EQ(tsrl_quic_rxfc_get_rwm(&conn), 300u);
  EXPECT_EQ(tsrl_quic_rxfc_on_retire(&s, 1, kMs), 0);
}

// The streams the peer may open in one direction: one stream counts as one, MAX_STREAMS comes
// from the same window rule, and the window never grows (its maximum is its initial size).
TEST_F(Fc, StandAloneControllersCountStreams) {
  QUIC_RXFC fc;
  ASSERT_EQ(tsrl_quic_rxfc_init_standalone(&fc, 100, Clock::now, &clock_), 1);
  EXPECT_EQ(tsrl_quic_rxfc_get_parent(&fc), nullptr);
  EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&fc), 100u);
  ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&fc, 100, 0), 1);  // the peer opened 100 streams
  EXPECT_EQ(tsrl_quic_rxfc_get_error(&fc, 1), 0);
  ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&fc, 101, 0), 1);  // one too many
  EXPECT_EQ(tsrl_quic_rxfc_get_error(&fc, 1), kFlowControlError);
  EXPECT_EQ(tsrl_quic_rxfc_get_swm(&fc), 100u);
  ASSERT_EQ(tsrl_quic_rxfc_on_retire(&fc, 24, kMs), 1);  // 24 streams finished
  EXPECT_EQ(tsrl_quic_rxfc_has_cwm_changed(&fc, 1), 0);
  ASSERT_EQ(tsrl_quic_rxfc_on_retire(&fc, 1, kMs), 1);  // at once: would double, but may not
  EXPECT_EQ(fc.cur_window_size, 100u);
  EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&fc), 125u);
  EXPECT_EQ(tsrl_quic_rxfc_has_cwm_changed(&fc, 1), 1);
  EXPECT_EQ(tsrl_quic_rxfc_get_credit(&fc), 25u);
  // A larger maximum set later lets the next adjustment grow.
  tsrl_quic_rxfc_set_max_window_size(&fc, 1000);
  ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&fc, 125, 0), 1);
  ASSERT_EQ(tsrl_quic_rxfc_on_retire(&fc, 25, kMs), 1);
  EXPECT_EQ(fc.cur_window_size, 200u);
  EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&fc), 250u);
}

// Values near the top of the 64-bit range: a window whose 3/4 does not fit is bumped at 1/2, and
// a rate whose product does not fit reads as a window consumed at once.
TEST_F(Fc, LargeWindows) {
  constexpr uint64_t k63 = uint64_t{1} << 63;
  QUIC_RXFC big;
  ASSERT_EQ(tsrl_quic_rxfc_init_standalone(&big, k63, Clock::now, &clock_), 1);
  ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&big, k63, 0), 1);
  ASSERT_EQ(tsrl_quic_rxfc_on_retire(&big, k63 / 4, kMs), 1);  // 3/4 left
  EXPECT_EQ(tsrl_quic_rxfc_has_cwm_changed(&big, 1), 0);
  ASSERT_EQ(tsrl_quic_rxfc_on_retire(&big, k63 / 4, kMs), 1);  // 1/2 left
  EXPECT_EQ(tsrl_quic_rxfc_has_cwm_changed(&big, 1), 1);
  EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&big), k63 / 2 + k63);

  constexpr uint64_t k40 = uint64_t{1} << 40;
  for (const TSRL_TIME rtt : {TSRL_TIME{0}, TSRL_TIME{1}}) {
    SCOPED_TRACE(rtt);
    clock_.t = kT0;
    QUIC_RXFC conn, s;
    rx_init(&conn, nullptr, k63, k63);
    rx_init(&s, &conn, k40, 4 * k40);
    ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&s, k40, 0), 1);
    ASSERT_EQ(tsrl_quic_rxfc_on_retire(&s, 1, rtt), 1);
    // 2^31 ns x 2^40 does not fit: the window doubles whenever an RTT is known, though the
    // rate (a window in 2^33 ns) is slow.
    clock_.t = kT0 + (TSRL_TIME{1} << 31);
    ASSERT_EQ(tsrl_quic_rxfc_on_retire(&s, k40 / 4 - 1, rtt), 1);
    EXPECT_EQ(s.cur_window_size, rtt == 0 ? k40 : 2 * k40);
    EXPECT_EQ(tsrl_quic_rxfc_has_cwm_changed(&s, 1), 1);
  }
}

}  // namespace
