// RTT estimation after RFC 9002 section 5.3.
#include "ssl/quic/quic_statm.h"

#include <algorithm>

namespace {

// RFC 9002 section 6.2.2: 333 ms before any sample, with half of it as the variance.
constexpr TSRL_TIME kInitialRtt = 333 * kTsrlTimeMs;

// (k x a + b) / d with a saturated product giving infinite / d.
TSRL_TIME weighted(TSRL_TIME a, uint64_t k, TSRL_TIME b, uint64_t d) {
  const TSRL_TIME ka = tsrl_time_mul(a, k);
  if (ka == kTsrlTimeInfinite) return kTsrlTimeInfinite / d;
  return tsrl_time_add(ka, b) / d;
}

}  // namespace

int tsrl_statm_init(TSRL_STATM* statm) {
  statm->smoothed_rtt = kInitialRtt;
  statm->latest_rtt = 0;
  statm->min_rtt = kTsrlTimeInfinite;
  statm->rtt_variance = kInitialRtt / 2;
  statm->have_first_sample = 0;
  return 1;
}

void tsrl_statm_destroy(TSRL_STATM* /*statm*/) {}

void tsrl_statm_get_rtt_info(const TSRL_STATM* statm, TSRL_RTT_INFO* rtt_info) {
  rtt_info->smoothed_rtt = statm->smoothed_rtt;
  rtt_info->latest_rtt = statm->latest_rtt;
  rtt_info->rtt_variance = statm->rtt_variance;
  rtt_info->min_rtt = statm->min_rtt;
}

void tsrl_statm_update_rtt(TSRL_STATM* statm, TSRL_TIME ack_delay, TSRL_TIME override_latest_rtt) {
  if (override_latest_rtt != 0) statm->latest_rtt = override_latest_rtt;
  const TSRL_TIME latest = statm->latest_rtt;
  if (!statm->have_first_sample) {
    statm->min_rtt = latest;
    statm->smoothed_rtt = latest;
    statm->rtt_variance = latest / 2;
    statm->have_first_sample = 1;
    return;
  }
  statm->min_rtt = std::min(statm->min_rtt, latest);
  // The peer's delay is taken off only where that keeps the sample at or above the minimum.
  TSRL_TIME adjusted = latest;
  if (latest >= tsrl_time_add(statm->min_rtt, ack_delay)) adjusted = latest - ack_delay;
  const TSRL_TIME dev = statm->smoothed_rtt > adjusted ? statm->smoothed_rtt - adjusted
                                                       : adjusted - statm->smoothed_rtt;
  statm->rtt_variance = weighted(statm->rtt_variance, 3, dev, 4);
  statm->smoothed_rtt = weighted(statm->smoothed_rtt, 7, adjusted, 8);
}
