// RTT statistics against the estimator of RFC 9002 section 5.3, sample by sample.
#include <gtest/gtest.h>

#include <cstdint>

#include "ackm_support.h"
#include "ssl/quic/quic_statm.h"

namespace {

using namespace ackm_test;

struct Sample {
  TSRL_TIME ack_delay;
  TSRL_TIME latest;  // 0: reuse the last one
  // Expected afterwards.
  TSRL_TIME smoothed, latest_after, variance, min;
};

TEST(Statm, InitialEstimates) {
  TSRL_STATM s;
  ASSERT_EQ(tsrl_statm_init(&s), 1);
  TSRL_RTT_INFO r;
  tsrl_statm_get_rtt_info(&s, &r);
  EXPECT_EQ(r.smoothed_rtt, ms(333));
  EXPECT_EQ(r.rtt_variance, 166500000u);
  EXPECT_EQ(r.min_rtt, kInf);
  EXPECT_EQ(r.latest_rtt, 0u);
  EXPECT_EQ(s.have_first_sample, 0);
  tsrl_statm_destroy(&s);
}

// Every step is the RFC's formula applied by hand.
TEST(Statm, SamplesFollowTheEstimator) {
  const Sample samples[] = {
      // First sample: smoothed = latest, variance = latest / 2, min = latest.
      {0, ms(50), ms(50), ms(50), ms(25), ms(50)},
      // 80 - 10 = 70: variance (3 x 25 + 20) / 4, smoothed (7 x 50 + 70) / 8.
      {ms(10), ms(80), 52500000, ms(80), 23750000, ms(50)},
      // 55 is below min + delay = 60: not adjusted. (3 x 23.75 + 2.5) / 4, (7 x 52.5 + 55) / 8.
      {ms(10), ms(55), 52812500, ms(55), 18437500, ms(50)},
      // 0 reuses 55: (3 x 18.4375 + 2.1875) / 4 = 14.375, (7 x 52.8125 + 55) / 8 in whole ns.
      {0, 0, 53085937, ms(55), 14375000, ms(50)},
      // A new minimum.
      {0, ms(40), 51450194, ms(40), 14052734, ms(40)},
  };
  TSRL_STATM s;
  ASSERT_EQ(tsrl_statm_init(&s), 1);
  for (size_t i = 0; i < std::size(samples); ++i) {
    SCOPED_TRACE(testing::Message() << "sample " << i);
    const Sample& x = samples[i];
    tsrl_statm_update_rtt(&s, x.ack_delay, x.latest);
    TSRL_RTT_INFO r;
    tsrl_statm_get_rtt_info(&s, &r);
    EXPECT_EQ(r.smoothed_rtt, x.smoothed);
    EXPECT_EQ(r.latest_rtt, x.latest_after);
    EXPECT_EQ(r.rtt_variance, x.variance);
    EXPECT_EQ(r.min_rtt, x.min);
    EXPECT_EQ(s.have_first_sample, 1);
  }
}

TEST(Statm, OverflowingProductsSaturate) {
  TSRL_STATM s;
  ASSERT_EQ(tsrl_statm_init(&s), 1);
  s.have_first_sample = 1;
  s.smoothed_rtt = kInf / 2;
  s.rtt_variance = kInf / 2;
  s.min_rtt = 0;
  tsrl_statm_update_rtt(&s, 0, ms(1));
  EXPECT_EQ(s.rtt_variance, kInf / 4);
  EXPECT_EQ(s.smoothed_rtt, kInf / 8);
}

}  // namespace
