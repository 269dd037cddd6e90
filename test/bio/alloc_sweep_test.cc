// BIO objects, chains, memory BIOs and formatted output with allocations refused.
#include "support/alloc_sweep.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/fake.h"
#include "internal/runtime.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::alloc_sweep;

class BioSweep : public tsrl::test::OpenerTest {};

// Everything held in a memory BIO, read back with BIO_read.
std::string drain(BIO* b) {
  std::string out;
  char buf[4096];
  int n;
  while ((n = BIO_read(b, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST_F(BioSweep, MemoryBioWriteReadAndLines) {
  tsrl::test::SweepOptions o;
  const std::string text = std::string(5000, 'x') + "\nsecond line\n";
  alloc_sweep(
      [&] {
        BIO* b = BIO_new(BIO_s_mem());
        if (!b) return false;
        bool ok = BIO_write(b, text.data(), static_cast<int>(text.size())) ==
                      static_cast<int>(text.size()) &&
                  BIO_puts(b, "tail") == 4;
        if (ok) {
          char line[6000];
          EXPECT_EQ(BIO_gets(b, line, sizeof line), 5001);
          EXPECT_EQ(drain(b), "second line\ntail");
        }
        BIO_free(b);
        return ok;
      },
      o);
  alloc_sweep([&] {
    BIO* b = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (!b) return false;
    EXPECT_EQ(drain(b), text);
    BIO_free(b);
    return true;
  });
}

TEST_F(BioSweep, ChainsPushDupAndFreeAll) {
  tsrl::test::SweepOptions o;
  alloc_sweep(
      [] {
        BIO* a = BIO_new(BIO_s_mem());
        BIO* b = BIO_new(BIO_s_mem());
        BIO* c = BIO_new(BIO_s_mem());
        if (!a || !b || !c) {
          BIO_free(a);
          BIO_free(b);
          BIO_free(c);
          return false;
        }
        BIO_push(a, b);
        BIO_push(b, c);
        EXPECT_EQ(BIO_next(a), b);
        EXPECT_EQ(BIO_next(b), c);
        BIO* dup = BIO_dup_chain(a);
        const bool ok = dup != nullptr;
        if (ok) {
          EXPECT_NE(BIO_next(dup), nullptr);
          EXPECT_NE(BIO_next(BIO_next(dup)), nullptr);
          EXPECT_EQ(BIO_next(BIO_next(BIO_next(dup))), nullptr);
        }
        BIO_free_all(dup);
        BIO_free_all(a);
        return ok;
      },
      o);
}

// Formatted output past the 2048-byte stack buffer moves to a heap block that grows, then goes
// to the BIO in one write: each failure gives -1 or a failed write, never a short text.
TEST_F(BioSweep, FormattedOutput) {
  // The formatter's block grows by reallocation, which records no error, and BIO_printf adds
  // none of its own.
  tsrl::test::SweepOptions o;
  o.check_errors = tsrl::test::errors_may_be_empty;
  const std::string big(5000, 'q');
  const std::string want = big + "|00000042|3.14 |beef|-17";
  alloc_sweep(
      [&] {
        BIO* b = BIO_new(BIO_s_mem());
        if (!b) return false;
        const int n =
            BIO_printf(b, "%s|%08d|%-5.2f|%x|%ld", big.c_str(), 42, 3.14159, 0xbeefu, -17L);
        const bool ok = n == static_cast<int>(want.size());
        if (ok) {
          EXPECT_EQ(drain(b), want);
        } else {
          EXPECT_LE(n, 0);
          EXPECT_EQ(BIO_ctrl_pending(b), 0u);  // nothing half written
        }
        BIO_free(b);
        return ok;
      },
      o);
}

// Output of N bytes to a memory BIO costs O(N): the formatter's block grows by a fixed step, and
// the pool grows it in place, so the number of pool blocks taken stays logarithmic in N.
TEST_F(BioSweep, LongFormattedOutputTakesFewBlocks) {
  BIO* b = BIO_new(BIO_s_mem());
  ASSERT_TRUE(b);
  const std::string big(size_t{1} << 22, 'z');  // 4 MB
  const long refused = host::fake::pool_allocs_refused();
  // Count the pool's allocations by the budget: grant a large number and see what is left.
  constexpr long kBudget = 1000;
  host::fake::fail_pool_alloc_after(kBudget);
  const int n = BIO_printf(b, "%s", big.c_str());
  // The budget left is not readable; probe it by allocating until refused.
  long left = 0;
  std::vector<void*> probes;
  for (; left <= kBudget; ++left) {
    void* p = tsrl::cmt::malloc(16);
    if (!p) break;
    probes.push_back(p);
  }
  host::fake::fail_pool_alloc_after(-1);
  for (void* p : probes) tsrl::cmt::free(p);
  EXPECT_EQ(host::fake::pool_allocs_refused(), refused + 1);
  ASSERT_EQ(n, static_cast<int>(big.size()));
  EXPECT_LT(kBudget - left, 100) << "pool allocations for 4 MB of output";
  EXPECT_EQ(BIO_ctrl_pending(b), big.size());
  BIO_free(b);
}

}  // namespace
