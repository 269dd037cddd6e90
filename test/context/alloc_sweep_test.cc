// Library contexts and the initialisation stages with allocations and mutexes refused.
#include "support/alloc_sweep.h"

#include <gtest/gtest.h>

#include <functional>

#include "host/fake.h"
#include "host/loader.h"
#include "internal/frame.h"
#include "support/opener_fixture.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::alloc_sweep;

class ContextSweep : public tsrl::test::OpenerTest {};

TEST_F(ContextSweep, NewAndFreeLeakNothing) {
  // Freeing reports nothing; a deferred free it cannot queue is done at once. The name tables
  // grow by reallocation, which records no error.
  tsrl::test::SweepOptions o;
  o.may_recover = true;
  o.check_errors = tsrl::test::errors_may_be_empty;
  alloc_sweep(
      [] {
        TSRL_LIB_CTX* ctx = TSRL_LIB_CTX_new();
        if (!ctx) return false;
        TSRL_LIB_CTX_free(ctx);
        return true;
      },
      o);
}

TEST_F(ContextSweep, TheDefaultContextOfAFreshOpener) {
  // A fresh opener per run: the global default is built on first use, once. Its errors go with
  // the opener, and the close reports nothing.
  tsrl::test::SweepOptions o;
  o.may_recover = true;
  o.check_errors = tsrl::test::errors_may_be_empty;
  alloc_sweep(
      [] {
        host::Library* base = tsrl::test::image().open();
        if (!base) return false;
        bool ok;
        {
          tsrl::frame::DataBaseGuard guard(
              static_cast<std::byte*>(host::Image::main_interface(base)->data));
          ok = TSRL_LIB_CTX_get0_global_default() != nullptr;
        }
        tsrl::test::image().close(base);
        return ok;
      },
      o);
}

// One fresh opener whose base initialisation runs with a failure armed: its result, and the
// mutexes still live after the opener's close.
struct InitRun {
  int rc;
  int mutexes_after;
};
InitRun init_fresh_opener(const std::function<void()>& arm) {
  host::Library* base = tsrl::test::image().open();
  EXPECT_NE(base, nullptr);
  if (!base) return {-1, 0};
  int rc;
  {
    tsrl::frame::DataBaseGuard guard(
        static_cast<std::byte*>(host::Image::main_interface(base)->data));
    arm();
    rc = TESSREL_init_crypto(TESSREL_INIT_BASE_ONLY, nullptr);
    host::fake::fail_mutex_after(-1);
    host::fake::fail_pool_alloc_after(-1);
    ERR_clear_error();
  }
  tsrl::test::image().close(base);
  return {rc, host::fake::live_mutexes()};
}

// A base initialisation that fails part-way, at any of its locks or blocks, leaves no mutex past
// the opener's close: the thread-stop key made before the failure goes too.
TEST(InitSweep, FailedBaseInitialisationLeavesNothingPastTheClose) {
  tsrl::test::image();
  const int mutexes = host::fake::live_mutexes();
  int failures = 0;
  for (int n = 0;; ++n) {
    SCOPED_TRACE(::testing::Message() << "mutexes after the first " << n << " refused");
    ASSERT_LT(n, 20);
    const InitRun r = init_fresh_opener([n] { host::fake::fail_mutex_after(n); });
    EXPECT_EQ(r.mutexes_after, mutexes);
    if (r.rc == 1) break;
    ++failures;
  }
  EXPECT_GE(failures, 4);  // two locks, the thread-stop key, the configuration key
  for (long n = 0;; ++n) {
    SCOPED_TRACE(::testing::Message() << "block " << n + 1 << " refused");
    ASSERT_LT(n, 100);
    const long refused = host::fake::pool_allocs_refused();
    const InitRun r = init_fresh_opener([n] { host::fake::fail_pool_alloc_once_after(n); });
    const bool hit = host::fake::pool_allocs_refused() != refused;
    EXPECT_EQ(r.rc, hit ? 0 : 1);
    EXPECT_EQ(r.mutexes_after, mutexes);
    if (!hit) break;
  }
  host::fake::reset();
}

}  // namespace
