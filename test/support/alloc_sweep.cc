/*
 * Runs an operation again and again with a growing allocation budget and checks each run for
 * leaks, false success and missing errors. A budget is set either in the allocation hooks or in
 * the host pool, whichever serves the opener, while refusals and live blocks are summed over both.
 * Each run samples the counters, sets the budget, calls the operation, lifts the budget and
 * samples again. The sweep ends at the first run in which nothing was refused.
 */
#include "support/alloc_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "host/fake.h"
#include "internal/err.h"
#include "internal/runtime.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

// The hooks' budget, shaped like the host's: -1 never refuses; otherwise the count of
// allocations still granted.
struct HookState {
  std::atomic<long> left{-1};
  // When set, the first refusal puts the budget back to -1, so that one allocation alone fails.
  std::atomic<bool> once{false};
  std::atomic<long> refused{0};
  std::atomic<long> live{0};
  std::atomic<size_t> largest_refused{0};
};
HookState& hooks() {
  static HookState s;
  return s;
}

// A budget of 2 grants two calls and refuses the third. A failed exchange reloads left, so two
// threads cannot both take the last grant; a thread that finds 0 after the reload is refused.
bool hook_grant(size_t n) {
  HookState& h = hooks();
  long left = h.left.load();
  while (left > 0 && !h.left.compare_exchange_weak(left, left - 1)) {
  }
  if (left != 0) return true;
  ++h.refused;
  size_t largest = h.largest_refused.load();
  while (largest < n && !h.largest_refused.compare_exchange_weak(largest, n)) {
  }
  if (h.once) h.left = -1;
  return false;
}

void* sweep_malloc(size_t n, const char*, int) {
  // A request for zero bytes gives null without using up budget or counting as a refusal.
  if (n == 0 || !hook_grant(n)) return nullptr;
  void* p = std::malloc(n);
  if (p) ++hooks().live;
  return p;
}

void* sweep_realloc(void* p, size_t n, const char* file, int line) {
  if (!p) return sweep_malloc(n, file, line);
  if (n == 0) {
    std::free(p);
    --hooks().live;
    return nullptr;
  }
  // A refused resize leaves the old block valid and still counted, so the caller must free it. A
  // granted one replaces a block with a block, and the live count stays the same.
  if (!hook_grant(n)) return nullptr;
  return std::realloc(p, n);
}

void sweep_free(void* p, const char*, int) {
  if (!p) return;
  std::free(p);
  --hooks().live;
}

// Asks the library which allocator is installed, so the answer holds even if installing the hooks
// was refused.
bool hooks_active() {
  CRYPTO_malloc_fn m = nullptr;
  CRYPTO_get_mem_functions(&m, nullptr, nullptr);
  return m == &sweep_malloc;
}

// The failure source of the current opener.
void refuse_after(long n, bool once) {
  if (hooks_active()) {
    // The mode is stored before the budget, because a budget of 0 can be met by another thread as
    // soon as it is written.
    hooks().once = once;
    hooks().left = n;
  } else if (once) {
    host::fake::fail_pool_alloc_once_after(n);
  } else {
    host::fake::fail_pool_alloc_after(n);
  }
}

void refuse_none() {
  hooks().left = -1;
  host::fake::fail_pool_alloc_after(-1);
}

// A running total that the sweep never resets; only the difference across a run means anything.
long refused() { return hooks().refused + host::fake::pool_allocs_refused(); }

struct Live {
  long blocks;
  int mutexes;
};

// Blocks the calling task's error queue holds for its entries: texts of file and function names
// and data buffers, which a queued error or a slot kept for reuse owns and no leak.
long error_queue_blocks() {
  ERR_STATE* es = tsrl_err_get_state_int();
  if (!es) return 0;
  long n = 0;
  for (int i = 0; i < ERR_NUM_ERRORS; ++i) {
    n += es->file[i] != nullptr;
    n += es->func[i] != nullptr;
    // Data that is not marked as allocated belongs to someone else and is left out.
    n += es->data[i] != nullptr && (es->data_flags[i] & ERR_TXT_MALLOCED) != 0;
  }
  return n;
}

Live live(const SweepOptions& o) {
  // Queue blocks are subtracted because a failing run leaves error texts behind, which would
  // otherwise count as leaked. Uncounted mutexes read 0 on both sides and compare equal.
  long blocks = static_cast<long>(host::fake::pool_live_blocks(cmt::opener_pool())) + hooks().live -
                error_queue_blocks();
  return Live{blocks, o.count_mutexes ? host::fake::live_mutexes() : 0};
}

void sweep_one(const std::function<bool()>& op, const SweepOptions& o, bool once,
               SweepResult& result) {
  const char* mode = once ? "only the allocation" : "every allocation from";
  // Run n grants n - 1 allocations, so the last run allowed grants exactly max_allocations. An
  // operation that needs 3 fails at n = 1, 2 and 3, and n = 4 ends the sweep with 3 recorded.
  for (long n = 1; n <= o.max_allocations + 1; n += o.stride > 0 ? o.stride : 1) {
    SCOPED_TRACE(::testing::Message() << "refusing " << mode << " number " << n);
    ERR_clear_error();
    const Live before = live(o);
    const long refused_before = refused();
    refuse_after(n - 1, once);
    const bool ok = op();
    // The budget is lifted before anything is checked, so that the checks themselves are not
    // refused memory.
    refuse_none();
    const bool hit = refused() != refused_before;
    const Live after = live(o);
    EXPECT_EQ(after.blocks, before.blocks) << "blocks leaked";
    EXPECT_EQ(after.mutexes, before.mutexes) << "mutexes leaked";
    if (!hit) {
      EXPECT_TRUE(ok) << "the call failed with every allocation granted";
      ERR_clear_error();
      // With a stride above 1 this is the first budget tried that sufficed, not the exact need: 3
      // allocations with stride 5 record 5. The larger figure of the two sweeps is kept.
      if (n - 1 > result.allocations) result.allocations = n - 1;
      return;
    }
    if (ok) {
      EXPECT_TRUE(o.may_recover) << "reported success after a refused allocation";
    } else {
      ++result.failed_runs;
      if (o.check_errors)
        o.check_errors();
      else
        expect_some_error();
    }
    ERR_clear_error();
    // A fatal failure ends the sweep, as later runs would mostly repeat it.
    if (::testing::Test::HasFatalFailure()) return;
  }
  ADD_FAILURE() << "the operation needs more than " << o.max_allocations << " allocations";
}

}  // namespace

SweepResult alloc_sweep(const std::function<bool()>& op, const SweepOptions& o) {
  SweepResult result;
  refuse_none();
  hooks().largest_refused = 0;
  (void)host::fake::take_largest_refused_pool_alloc();
  // The warm-up run: once-per-opener state gets built here.
  {
    SCOPED_TRACE("unhindered run");
    const bool ok = op();
    EXPECT_TRUE(ok) << "the operation fails with every allocation granted";
    ERR_clear_error();
    // Without a healthy run, a failure under refusal would prove nothing.
    if (!ok) return result;
  }
  // kBoth passes both conditions and so gets both sweeps.
  if (o.refuse != Refuse::kOnlyNth) sweep_one(op, o, false, result);
  if (o.refuse != Refuse::kFromNth) sweep_one(op, o, true, result);
  refuse_none();
  result.largest_refused =
      std::max(hooks().largest_refused.load(), host::fake::take_largest_refused_pool_alloc());
  return result;
}

void expect_some_error() { EXPECT_NE(ERR_peek_error(), 0u) << "no error queued"; }

// pool_once_ is filled through the pointer while pool_left_ is initialized. It must not get an
// initializer of its own: it is declared later, so that would overwrite the saved value.
SweepPause::SweepPause()
    : pool_left_(host::fake::pool_alloc_budget_left(&pool_once_)),
      hook_left_(hooks().left),
      hook_once_(hooks().once) {
  refuse_none();
}

// Restores both sources with what was left of their budgets, so a pause in the middle of a run
// does not shift which allocation is refused.
SweepPause::~SweepPause() {
  hooks().once = hook_once_;
  hooks().left = hook_left_;
  pool_once_ ? host::fake::fail_pool_alloc_once_after(pool_left_)
             : host::fake::fail_pool_alloc_after(pool_left_);
}

// Does nothing on purpose: being a set callback, it takes the place of the default check for a
// queued error.
void errors_may_be_empty() {}

void expect_no_error() { EXPECT_EQ(ERR_peek_error(), 0u) << "an error was queued"; }

std::function<void()> expect_first_error(int lib, int reason) {
  // Only peeks, so the queue stays whole. The ASSERT_ leaves just this lambda, but its fatal
  // failure then stops the sweep.
  return [lib, reason] {
    const unsigned long e = ERR_peek_error();
    ASSERT_NE(e, 0u) << "no error queued";
    EXPECT_EQ(ERR_GET_LIB(e), lib) << "first error " << std::hex << e;
    EXPECT_EQ(ERR_GET_REASON(e), reason) << "first error " << std::hex << e;
  };
}

std::function<void()> expect_any_error(int lib, int reason) {
  return [lib, reason] {
    bool found = false;
    unsigned long e;
    // Reading the entries removes them, so the queue is empty after this check.
    while ((e = ERR_get_error()) != 0)
      if (ERR_GET_LIB(e) == lib && ERR_GET_REASON(e) == reason) found = true;
    EXPECT_TRUE(found) << "no error of library " << lib << " reason " << reason;
  };
}

SweepOptions recovering_without(int lib, int reason, bool may_be_empty) {
  SweepOptions o;
  o.may_recover = true;
  o.check_errors = [lib, reason, may_be_empty] {
    // This must come before the loop, which empties the queue.
    if (!may_be_empty) expect_some_error();
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error())
      EXPECT_FALSE(ERR_GET_LIB(e) == lib && ERR_GET_REASON(e) == reason);
  };
  return o;
}

bool install_sweep_hooks() {
  // The budget is opened first, so the hooks refuse nothing until a sweep sets a limit.
  hooks().left = -1;
  return CRYPTO_set_mem_functions(sweep_malloc, sweep_realloc, sweep_free) == 1;
}

long sweep_hook_live_blocks() { return hooks().live; }

}  // namespace tsrl::test
