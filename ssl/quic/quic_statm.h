// RTT estimates of one connection (RFC 9002 section 5), updated by the ACK manager and read by
// the channel and the flow controllers; and the saturating time arithmetic they share.
#pragma once

#include <cstdint>

#include "internal/timer.h"

inline constexpr TSRL_TIME kTsrlTimeInfinite = ~TSRL_TIME{0};
inline constexpr TSRL_TIME kTsrlTimeMs = 1000000;

// Sums and products saturate at the infinite time, differences at zero.
inline constexpr TSRL_TIME tsrl_time_add(TSRL_TIME a, TSRL_TIME b) {
  return a > kTsrlTimeInfinite - b ? kTsrlTimeInfinite : a + b;
}
inline constexpr TSRL_TIME tsrl_time_sub(TSRL_TIME a, TSRL_TIME b) { return a > b ? a - b : 0; }
inline constexpr TSRL_TIME tsrl_time_mul(TSRL_TIME a, uint64_t k) {
  return k != 0 && a > kTsrlTimeInfinite / k ? kTsrlTimeInfinite : a * k;
}

struct TSRL_STATM {
  TSRL_TIME smoothed_rtt;
  TSRL_TIME latest_rtt;
  TSRL_TIME min_rtt;
  TSRL_TIME rtt_variance;
  unsigned char have_first_sample;
};

// The copy handed out.
struct TSRL_RTT_INFO {
  TSRL_TIME smoothed_rtt;
  TSRL_TIME latest_rtt;
  TSRL_TIME rtt_variance;
  TSRL_TIME min_rtt;
};

// Smoothed 333 ms, variance 166.5 ms, no minimum yet; returns 1.
int tsrl_statm_init(TSRL_STATM* statm);
void tsrl_statm_destroy(TSRL_STATM* statm);
void tsrl_statm_get_rtt_info(const TSRL_STATM* statm, TSRL_RTT_INFO* rtt_info);
// A latest RTT of 0 reuses the stored one; the caller clamps the ACK delay to the peer's maximum.
void tsrl_statm_update_rtt(TSRL_STATM* statm, TSRL_TIME ack_delay, TSRL_TIME override_latest_rtt);
