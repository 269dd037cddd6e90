// State of the message ports, device requests and timer.device, with what tests inject.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

#include "host/fake.h"
#include "host/timer.h"
#include "state.h"

namespace host::detail {

struct TimerState {
  std::mutex lock;
  std::optional<TimeVal> fixed_time;  // unset: the host clock
  Budget port_budget, request_budget;
  std::set<uint32_t> failing_units;
  bool skip_delays = false;
  std::optional<TimeVal> last_delay;
  int delays = 0;
  int live_ports = 0;
  int live_requests = 0;
  int unit_opens[8] = {};
  // Entropy reads: an injected answer for the next reads, and how many reads were made.
  fake::EntropyFault entropy_fault{};
  int entropy_reads = 0;
  size_t entropy_bytes_asked = 0;
};

TimerState& timer_state();

}  // namespace host::detail
