// The opener's pool allocator and the allocation functions with their hooks.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/fake.h"
#include "internal/runtime.h"
#include "support/opener_fixture.h"
#include "tessrel/crypto.h"

namespace {

using tsrl::test::OpenerTest;

class Pool : public OpenerTest {};

TEST_F(Pool, ReallocFollowsItsContract) {
  namespace cmt = tsrl::cmt;
  host::Pool* pool = cmt::opener_pool();
  // The opener may hold blocks of its own, so the counts below are compared with this starting
  // figure rather than with zero.
  size_t before = host::fake::pool_live_blocks(pool);

  auto* p = static_cast<char*>(cmt::realloc(nullptr, 10));  // as malloc
  ASSERT_TRUE(p);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  std::memcpy(p, "0123456789", 10);
  auto* q = static_cast<char*>(cmt::realloc(p, 40));  // growing copies the old contents
  ASSERT_TRUE(q);
  EXPECT_EQ(std::memcmp(q, "0123456789", 10), 0);
  auto* r = static_cast<char*>(cmt::realloc(q, 4));  // shrinking copies n bytes
  ASSERT_TRUE(r);
  EXPECT_EQ(std::memcmp(r, "0123", 4), 0);
  // Three successful calls leave one extra block: whatever a move allocates, it must also give
  // back the block it replaces.
  EXPECT_EQ(host::fake::pool_live_blocks(pool), before + 1);

  // With 0 the very next pool allocation fails; -1 switches the failure off again. It must be off
  // before other code needs the pool.
  host::fake::fail_pool_alloc_after(0);
  EXPECT_EQ(cmt::realloc(r, 100), nullptr);  // a failed realloc keeps the old block
  host::fake::fail_pool_alloc_after(-1);
  EXPECT_EQ(std::memcmp(r, "0123", 4), 0);
  EXPECT_EQ(host::fake::pool_live_blocks(pool), before + 1);

  EXPECT_EQ(cmt::realloc(r, 0), nullptr);  // frees
  EXPECT_EQ(host::fake::pool_live_blocks(pool), before);
  // The sum must be checked before it wraps: with a 16-byte header, for example, SIZE_MAX - 4 + 16
  // comes out as 11, and a tiny block would be handed out for a huge request.
  EXPECT_EQ(cmt::malloc(SIZE_MAX - 4), nullptr);  // size plus header does not fit
}

TEST(PoolLifetime, BlocksStillHeldAreFreedWithTheOpener) {
  // Counted before the inner scope opens its own opener, so the last check shows that closing it
  // brings the number back.
  int pools = host::fake::live_pools();
  {
    tsrl::test::Opener op;
    op.keep_blocks(10);  // the close is to free them
    // Makes op's data block current, so that CRYPTO_malloc and opener_pool find this opener's
    // pool. Declared after op, it is destroyed first, before the opener closes.
    tsrl::frame::DataBaseGuard guard(op.data());
    // The sizes alternate between 100 and 5100 bytes, so the close has to release small and large
    // blocks alike.
    for (int i = 0; i < 10; ++i)
      ASSERT_TRUE(CRYPTO_malloc(100 + 5000 * (i % 2), __FILE__, __LINE__));
    EXPECT_GE(host::fake::pool_live_blocks(tsrl::cmt::opener_pool()), 10u);
    EXPECT_EQ(host::fake::live_pools(), pools + 1);
  }
  EXPECT_EQ(host::fake::live_pools(), pools);  // the pool went, with every block in it
}

// The fixture's leak check itself: a block left in the pool fails the test that left it, and an
// allowance covers exactly the blocks it names.
TEST(PoolLeakCheck, ABlockLeftForTheCloseFailsTheTest) {
  // The failure is raised while op is destroyed at the end of the inner block, so the opener has
  // to live inside the statement that the macro watches.
  EXPECT_NONFATAL_FAILURE(
      {
        tsrl::test::Opener op;
        tsrl::frame::DataBaseGuard guard(op.data());
        (void)CRYPTO_malloc(24, __FILE__, __LINE__);
      },
      "still held 1 blocks");
  // One block is left against an allowance of two, so holding fewer blocks than announced fails as
  // well; the number is not an upper limit.
  EXPECT_NONFATAL_FAILURE(
      {
        tsrl::test::Opener op;
        op.keep_blocks(2);
        tsrl::frame::DataBaseGuard guard(op.data());
        (void)CRYPTO_malloc(24, __FILE__, __LINE__);
      },
      "(expected 2)");
}

struct HookLog {
  std::vector<std::string> calls;
};
// The hooks are plain function pointers with no context argument, so they can reach their log only
// through a global. The test that reads it clears it first.
HookLog g_log;

// Memory comes from operator new and not from the opener's pool, so a block made here must go back
// through logging_realloc or logging_free.
void* logging_malloc(size_t n, const char* file, int line) {
  g_log.calls.push_back("malloc " + std::to_string(n) + " " + file + ":" + std::to_string(line));
  return ::operator new(n);
}
// The hook test compares the log and not the block, so the old bytes are not carried over.
void* logging_realloc(void* p, size_t n, const char* file, int line) {
  g_log.calls.push_back("realloc " + std::to_string(n) + " " + file + ":" + std::to_string(line));
  ::operator delete(p);
  return ::operator new(n);
}
void logging_free(void* p, const char* file, int line) {
  g_log.calls.push_back(std::string("free ") + file + ":" + std::to_string(line));
  ::operator delete(p);
}

TEST(AllocationHooks, ArePerOpenerAndSeeTheCallersLocation) {
  // Both openers are open at once, so hooks kept in state common to the two would show up in b's
  // calls.
  tsrl::test::Opener a, b;
  g_log.calls.clear();
  {
    tsrl::frame::DataBaseGuard guard(a.data());
    // This has to come before a's first allocation, since a default allocation closes the choice
    // of hooks.
    ASSERT_EQ(CRYPTO_set_mem_functions(logging_malloc, logging_realloc, logging_free), 1);
    void* p = CRYPTO_malloc(24, "crypto/x.c", 17);
    p = CRYPTO_realloc(p, 48, "crypto/y.c", 18);
    CRYPTO_free(p, "crypto/z.c", 19);
  }
  {
    tsrl::frame::DataBaseGuard guard(b.data());
    void* p = CRYPTO_malloc(24, "crypto/x.c", 20);  // b still allocates from its pool
    CRYPTO_free(p, "crypto/x.c", 21);
  }
  EXPECT_EQ(g_log.calls,
            (std::vector<std::string>{"malloc 24 crypto/x.c:17", "realloc 48 crypto/y.c:18",
                                      "free crypto/z.c:19"}));
}

TEST(AllocationHooks, CustomisationClosesAtTheFirstDefaultAllocation) {
  tsrl::test::Opener a;
  tsrl::frame::DataBaseGuard guard(a.data());
  EXPECT_EQ(CRYPTO_malloc(0, __FILE__, __LINE__), nullptr);  // size 0 allocates nothing
  // Still accepted, because the request for 0 bytes above did not count as an allocation. Null
  // hooks are allowed here and leave the defaults in place.
  EXPECT_EQ(CRYPTO_set_mem_functions(nullptr, nullptr, nullptr), 1);
  void* p = CRYPTO_malloc(1, __FILE__, __LINE__);
  CRYPTO_free(p, __FILE__, __LINE__);
  // One real allocation is enough to close the choice, and freeing that block does not open it
  // again.
  EXPECT_EQ(CRYPTO_set_mem_functions(logging_malloc, nullptr, nullptr), 0);
  CRYPTO_malloc_fn m;
  // The refused call must have changed nothing, so the default is still reported. Outputs that are
  // not wanted may be null.
  CRYPTO_get_mem_functions(&m, nullptr, nullptr);
  EXPECT_EQ(m, &CRYPTO_malloc);
}

class Allocation : public OpenerTest {};

TEST_F(Allocation, ZallocAlignedAndSecureForms) {
  auto* z = static_cast<unsigned char*>(CRYPTO_zalloc(300, __FILE__, __LINE__));
  ASSERT_TRUE(z);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(z[i], 0);
  CRYPTO_free(z, __FILE__, __LINE__);

  void* block = nullptr;
  // Two pointers come back: aligned is the one to use, while block is the start of the allocation
  // and the one to free.
  void* aligned = CRYPTO_aligned_alloc(100, 16, &block, __FILE__, __LINE__);
  ASSERT_TRUE(aligned && block);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 16, 0u);
  EXPECT_GE(static_cast<char*>(aligned), static_cast<char*>(block));
  // Aligning to 16 may cost up to 16 bytes of slack, so the 100 usable bytes must end within 100 +
  // 16 = 116 bytes of the block's start.
  EXPECT_LE(static_cast<char*>(aligned) + 100, static_cast<char*>(block) + 116);
  CRYPTO_free(block, __FILE__, __LINE__);

  // There is no secure heap: setting one up reports 0, yet the secure calls still return usable
  // memory, which the queries below report as not secure.
  EXPECT_EQ(CRYPTO_secure_malloc_init(4096, 32), 0);
  EXPECT_EQ(CRYPTO_secure_malloc_initialized(), 0);
  void* s = CRYPTO_secure_zalloc(32, __FILE__, __LINE__);
  ASSERT_TRUE(s);
  EXPECT_EQ(CRYPTO_secure_allocated(s), 0);
  EXPECT_EQ(CRYPTO_secure_actual_size(s), 0u);
  EXPECT_EQ(CRYPTO_secure_used(), 0u);
  CRYPTO_secure_clear_free(s, 32, __FILE__, __LINE__);
  EXPECT_EQ(CRYPTO_secure_malloc_done(), 0);
}

TEST_F(Allocation, ClearReallocWipesWhatItGivesUp) {
  auto* p = static_cast<unsigned char*>(CRYPTO_malloc(32, __FILE__, __LINE__));
  ASSERT_TRUE(p);
  // A non-zero pattern, so that wiped bytes can be told from kept ones.
  std::memset(p, 0xAB, 32);
  // Shrinking keeps the block and wipes the tail.
  EXPECT_EQ(CRYPTO_clear_realloc(p, 32, 8, __FILE__, __LINE__), p);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(p[i], 0xAB);
  // Reading past the new length of 8 is valid here because the same 32-byte block was returned.
  for (int i = 8; i < 32; ++i) EXPECT_EQ(p[i], 0);
  // Growing copies the old bytes into a new block.
  auto* q = static_cast<unsigned char*>(CRYPTO_clear_realloc(p, 32, 64, __FILE__, __LINE__));
  ASSERT_TRUE(q);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(q[i], 0xAB);
  // A failed growth leaves the block as it was.
  host::fake::fail_pool_alloc_after(0);
  // Null here means failure and q still belongs to the caller; with a new size of 0, as in the
  // last call, null means the block was freed.
  EXPECT_EQ(CRYPTO_clear_realloc(q, 64, 128, __FILE__, __LINE__), nullptr);
  host::fake::fail_pool_alloc_after(-1);
  EXPECT_EQ(q[0], 0xAB);
  EXPECT_EQ(CRYPTO_clear_realloc(q, 64, 0, __FILE__, __LINE__), nullptr);
}

}  // namespace
