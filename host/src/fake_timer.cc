// Test controls of timer.device, message ports and device requests.
#include <mutex>

#include "host/fake.h"
#include "timer_state.h"

namespace host::fake {

// Sets and reads the shared timer state for tests, each function holding that state's lock for its
// whole body and handing results back by value. This reset clears settings, injected faults and
// the delay and entropy counters. It leaves live_ports, live_requests and unit_opens alone, so
// objects still held across a reset keep being counted.
void reset_timer() {
  auto& t = detail::timer_state();
  std::lock_guard guard(t.lock);
  t.fixed_time.reset();
  t.port_budget = t.request_budget = detail::Budget{};
  t.failing_units.clear();
  t.skip_delays = false;
  t.last_delay.reset();
  t.delays = 0;
  t.entropy_fault = EntropyFault{};
  t.entropy_reads = 0;
  t.entropy_bytes_asked = 0;
}

void set_entropy_fault(const EntropyFault& fault) {
  auto& t = detail::timer_state();
  std::lock_guard guard(t.lock);
  t.entropy_fault = fault;
}

int entropy_reads() {
  auto& t = detail::timer_state();
  std::lock_guard guard(t.lock);
  return t.entropy_reads;
}

size_t entropy_bytes_asked() {
  auto& t = detail::timer_state();
  std::lock_guard guard(t.lock);
  return t.entropy_bytes_asked;
}

void set_system_time(std::optional<TimeVal> local_since_1978) {
  auto& t = detail::timer_state();
  std::lock_guard guard(t.lock);
  // An empty optional removes the fixed time, just as reset_timer does.
  t.fixed_time = local_since_1978;
}

void fail_port_create_after(int n) {
  auto& t = detail::timer_state();
  std::lock_guard guard(t.lock);
  t.port_budget.left = n;
}

void fail_io_request_after(int n) {
  auto& t = detail::timer_state();
  std::lock_guard guard(t.lock);
  t.request_budget.left = n;
}

void fail_device_open(uint32_t unit, bool fail) {
  auto& t = detail::timer_state();
  std::lock_guard guard(t.lock);
  // Units are switched one by one, so clearing one leaves the others failing; clearing a unit that
  // was not failing changes nothing.
  if (fail)
    t.failing_units.insert(unit);
  else
    t.failing_units.erase(unit);
}

void skip_delays(bool skip) {
  auto& t = detail::timer_state();
  std::lock_guard guard(t.lock);
  t.skip_delays = skip;
}

// Empty after reset_timer until a delay is recorded, which tells no delay apart from one of zero
// length.
std::optional<TimeVal> last_delay() {
  auto& t = detail::timer_state();
  std::lock_guard guard(t.lock);
  return t.last_delay;
}

int delay_count() {
  auto& t = detail::timer_state();
  std::lock_guard guard(t.lock);
  return t.delays;
}

int live_ports() {
  auto& t = detail::timer_state();
  std::lock_guard guard(t.lock);
  return t.live_ports;
}

int live_io_requests() {
  auto& t = detail::timer_state();
  std::lock_guard guard(t.lock);
  return t.live_requests;
}

int device_opens(uint32_t unit) {
  auto& t = detail::timer_state();
  std::lock_guard guard(t.lock);
  // Counts are kept for units 0 to 7; unit 8 and above give 0 instead of reading past the array.
  return unit < 8 ? t.unit_opens[unit] : 0;
}

}  // namespace host::fake
