// Allocation-failure sweeps: run an operation with its N-th allocation refused, for N = 1, 2,
// 3, ... until a run needs no more allocations than it was given, and require at every N that
// the call reports failure, leaks nothing and queues the errors it should.
//
// Allocations are refused through the host pool's failure budget, which every block of the
// opener comes from, or, after install_sweep_hooks(), through allocation hooks whose blocks are
// the host's own (so the leak checker of a sanitizer build sees each one). Live blocks are
// counted either way: the pool frees what it still holds when the opener closes, which would
// hide a leak from any checker run at exit.
#pragma once

#include <cstddef>
#include <functional>

namespace tsrl::test {

// Which allocations a run refuses.
enum class Refuse {
  kFromNth,  // the N-th and every later one (memory stays short)
  kOnlyNth,  // the N-th alone (memory comes back, so later fallbacks succeed)
  kBoth,     // one sweep of each
};

struct SweepOptions {
  Refuse refuse = Refuse::kBoth;
  // Called after every run that reported failure, with the error queue as the run left it; the
  // queue is cleared afterwards. The default requires one queued error at least.
  std::function<void()> check_errors;
  // An operation with a fallback may still succeed after a refused allocation; it must then
  // have checked its own result. Without this, such a success is a false success.
  bool may_recover = false;
  // More allocations than this in one run is taken as a fault of the operation.
  long max_allocations = 20000;
  // Host mutexes are counted with the blocks unless the operation keeps some on purpose.
  bool count_mutexes = true;
  // Refuse allocation 1, 1 + stride, 1 + 2 stride, ...: for the sweeps that start a fresh opener
  // per run, too slow to take every allocation under the target's emulator.
  long stride = 1;
};

struct SweepResult {
  long allocations = 0;        // what the healthy run needed
  long failed_runs = 0;        // runs that reported failure
  size_t largest_refused = 0;  // the size of the largest allocation refused
};

// op makes one attempt: it frees whatever it obtained before returning and returns whether the
// call reported success; when it did, op checks the result with EXPECT_/ASSERT_ macros. The
// sweep first runs op once unhindered, so that what the library builds once per opener (the
// error queue, the default context) is in place and not counted as a leak.
SweepResult alloc_sweep(const std::function<bool()>& op, const SweepOptions& options = {});

// While one exists, nothing is refused: for checks of a result that allocate themselves.
class SweepPause {
 public:
  SweepPause();
  ~SweepPause();
  SweepPause(const SweepPause&) = delete;
  SweepPause& operator=(const SweepPause&) = delete;

 private:
  long pool_left_, hook_left_;
  bool pool_once_, hook_once_;
};

// Error-queue checks for SweepOptions::check_errors.
void expect_some_error();  // one error or more
void expect_no_error();    // the operation records nothing of its own
// For operations where some refused block records nothing (a failed reallocation records no
// error), so that a failed run may leave the queue empty.
void errors_may_be_empty();
// The earliest queued error carries this library and reason.
std::function<void()> expect_first_error(int lib, int reason);
// Some queued error carries this library and reason.
std::function<void()> expect_any_error(int lib, int reason);

// Options for a sweep over an operation with a fallback (a refused fetch is tried again) whose
// failure for want of memory must never be told as this library and reason: no queued error
// carries it, and a failed run queues one error at least unless may_be_empty.
SweepOptions recovering_without(int lib, int reason, bool may_be_empty = false);

// Installs allocation hooks that count and refuse blocks taken from the host's allocator; must be
// called before the opener's first default allocation (CRYPTO_set_mem_functions' rule). Returns
// whether the hooks are in place. While they are, sweeps refuse through them.
bool install_sweep_hooks();
// Blocks live through the hooks.
long sweep_hook_live_blocks();

}  // namespace tsrl::test
