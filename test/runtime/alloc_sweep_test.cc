// The allocation-failure sweep itself: it must catch the faults it exists for (a leak on a failure
// path, a success reported after a refused allocation, a failure with nothing queued), through
// the pool's budget and through the hooks; and the pool's reallocation must grow in place.
#include "support/alloc_sweep.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/fake.h"
#include "internal/runtime.h"
#include "support/opener_fixture.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::alloc_sweep;
using tsrl::test::Refuse;
using tsrl::test::SweepOptions;

// Three blocks, taken and given back; the planted fault is chosen by the test.
enum class Plant { kNone, kLeakOnFailure, kIgnoreFailure, kNoError };

// What the planted leak keeps, given back after the sweep so that the leak checker stays quiet.
std::vector<void*> g_planted;

bool three_blocks(Plant plant) {
  void* p[3] = {};
  bool ok = true;
  for (int i = 0; i < 3 && ok; ++i) {
    p[i] = plant == Plant::kNoError ? CRYPTO_malloc(8 + i, nullptr, 0)  // records nothing
                                    : CRYPTO_malloc(8 + i, __FILE__, __LINE__);
    if (!p[i]) ok = plant == Plant::kIgnoreFailure;
  }
  if (!ok && plant == Plant::kLeakOnFailure) {  // the earlier blocks stay
    for (void* b : p)
      if (b) g_planted.push_back(b);
    return false;
  }
  for (void* b : p) CRYPTO_free(b, __FILE__, __LINE__);
  return ok;
}

// The sweep's own failures while running a planted fault.
std::vector<std::string> sweep_failures(Plant plant, Refuse refuse) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    SweepOptions o;
    o.refuse = refuse;
    alloc_sweep([plant] { return three_blocks(plant); }, o);
  }
  for (void* b : g_planted) CRYPTO_free(b, __FILE__, __LINE__);
  g_planted.clear();
  std::vector<std::string> out;
  for (int i = 0; i < results.size(); ++i) out.emplace_back(results.GetTestPartResult(i).message());
  return out;
}

bool any_contains(const std::vector<std::string>& v, const char* what) {
  for (const std::string& s : v)
    if (s.find(what) != std::string::npos) return true;
  return false;
}

void expect_catches_planted_faults() {
  for (Refuse r : {Refuse::kFromNth, Refuse::kOnlyNth}) {
    SCOPED_TRACE(r == Refuse::kFromNth ? "from the N-th" : "only the N-th");
    EXPECT_TRUE(sweep_failures(Plant::kNone, r).empty());
    EXPECT_TRUE(any_contains(sweep_failures(Plant::kLeakOnFailure, r), "blocks leaked"));
    EXPECT_TRUE(any_contains(sweep_failures(Plant::kIgnoreFailure, r), "reported success"));
    EXPECT_TRUE(any_contains(sweep_failures(Plant::kNoError, r), "no error queued"));
  }
}

class AllocSweep : public tsrl::test::OpenerTest {};

TEST_F(AllocSweep, CatchesPlantedFaultsThroughThePool) {
  expect_catches_planted_faults();
  const auto result = alloc_sweep([] { return three_blocks(Plant::kNone); });
  EXPECT_EQ(result.allocations, 3);
  EXPECT_EQ(result.failed_runs, 6);  // three in each mode
}

TEST_F(AllocSweep, CatchesPlantedFaultsThroughTheHooks) {
  const long before = tsrl::test::sweep_hook_live_blocks();
  {
    tsrl::test::Opener fresh;
    tsrl::frame::DataBaseGuard guard(fresh.data());
    ASSERT_TRUE(tsrl::test::install_sweep_hooks());
    expect_catches_planted_faults();
  }
  EXPECT_EQ(tsrl::test::sweep_hook_live_blocks(), before);  // the opener's close gave all back
}

TEST_F(AllocSweep, ChecksTheErrorsTheOperationRecords) {
  SweepOptions o;
  o.check_errors = tsrl::test::expect_first_error(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
  alloc_sweep([] { return three_blocks(Plant::kNone); }, o);
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    o.check_errors = tsrl::test::expect_first_error(ERR_LIB_CRYPTO, ERR_R_INTERNAL_ERROR);
    alloc_sweep([] { return three_blocks(Plant::kNone); }, o);
  }
  EXPECT_GT(results.size(), 0);
}

// Growing a block by a fixed step to n bytes moves it O(log n) times and copies O(n) bytes in
// all: the pool's reallocation keeps room for the next steps.
TEST_F(AllocSweep, PoolReallocGrowsInPlaceAmortised) {
  constexpr size_t kStep = 1024, kEnd = size_t{4} << 20;
  auto* p = static_cast<unsigned char*>(tsrl::cmt::malloc(kStep));
  ASSERT_TRUE(p);
  std::memset(p, 0x5A, kStep);
  size_t moves = 0, copied = 0;
  for (size_t n = 2 * kStep; n <= kEnd; n += kStep) {
    auto* q = static_cast<unsigned char*>(tsrl::cmt::realloc(p, n));
    ASSERT_TRUE(q);
    if (q != p) {
      ++moves;
      copied += n - kStep;
    }
    std::memset(q + n - kStep, 0x5A, kStep);
    p = q;
  }
  for (size_t i = 0; i < kEnd; i += 4093) ASSERT_EQ(p[i], 0x5A) << i;
  EXPECT_LE(moves, 25u);
  EXPECT_LE(copied, 3 * kEnd);
  // Shrinking hands back the room: the contents move into a block of the new size.
  auto* r = static_cast<unsigned char*>(tsrl::cmt::realloc(p, 16));
  ASSERT_TRUE(r);
  EXPECT_NE(r, p);
  EXPECT_EQ(r[15], 0x5A);
  // A block grown in place can still fail to grow past its room, and then stays valid.
  auto* s = static_cast<unsigned char*>(tsrl::cmt::realloc(r, 20));
  ASSERT_TRUE(s);
  host::fake::fail_pool_alloc_after(0);
  EXPECT_EQ(tsrl::cmt::realloc(s, 1000), nullptr);
  host::fake::fail_pool_alloc_after(-1);
  EXPECT_EQ(s[15], 0x5A);
  tsrl::cmt::free(s);
}

}  // namespace
