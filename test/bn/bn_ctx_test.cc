// The temporary pool: blocks, frames, the growth of the frame array and the blocked and error
// states.
#include "bn_test_support.h"
#include "host/fake.h"
#include "internal/runtime.h"
#include "tessrel/err.h"

namespace tsrl::test::bn {
namespace {

using BnCtx = OpenerTest;

// Counts the blocks that are allocated, whether or not their records are in use, by walking the
// list from its head.
int blocks(const BN_CTX* c) {
  int n = 0;
  for (const bignum_pool_item* p = c->pool.head; p != nullptr; p = p->next) ++n;
  return n;
}

TEST_F(BnCtx, SeventeenGetsAllocateTwoBlocksOnce) {
  Ctx c(BN_CTX_new());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->libctx, nullptr);
  BN_CTX_start(c.get());
  std::vector<BIGNUM*> got;
  // A block holds 16 records, so the seventeenth get is the first to need a second block. The pool
  // size then counts 32 records while 17 are in use.
  for (int i = 0; i < 17; ++i) {
    BIGNUM* b = BN_CTX_get(c.get());
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(BN_is_zero(b));
    got.push_back(b);
  }
  EXPECT_EQ(blocks(c.get()), 2);
  EXPECT_EQ(c->pool.size, 32u);
  EXPECT_EQ(c->used, 17u);
  EXPECT_EQ(got[16], c->pool.head->next->vals);  // block k holds indexes 16k to 16k + 15
  BN_CTX_end(c.get());
  EXPECT_EQ(c->used, 0u);
  // Ending the frame resets the counts but keeps the blocks. That is why the second round gets the
  // same 17 pointers in the same order.
  EXPECT_EQ(c->pool.used, 0u);

  BN_CTX_start(c.get());
  for (int i = 0; i < 17; ++i) EXPECT_EQ(BN_CTX_get(c.get()), got[static_cast<size_t>(i)]);
  EXPECT_EQ(blocks(c.get()), 2);  // nothing allocated
  BN_CTX_end(c.get());
}

TEST_F(BnCtx, NestedFramesReturnOnlyTheirOwnNumbers) {
  Ctx c(BN_CTX_new());
  BN_CTX_start(c.get());
  std::vector<BIGNUM*> outer;
  // Fifteen gets leave one record free in the first block. The inner frame's three numbers
  // therefore have indexes 15, 16 and 17, on both sides of the block boundary.
  for (int i = 0; i < 15; ++i) outer.push_back(BN_CTX_get(c.get()));
  BN_CTX_start(c.get());
  BIGNUM* x = BN_CTX_get(c.get());
  BIGNUM* y = BN_CTX_get(c.get());  // crosses into the second block
  BIGNUM* z = BN_CTX_get(c.get());
  EXPECT_EQ(x, &c->pool.head->vals[15]);
  EXPECT_EQ(y, &c->pool.head->next->vals[0]);
  EXPECT_EQ(z, &c->pool.head->next->vals[1]);
  BN_CTX_end(c.get());
  EXPECT_EQ(c->used, 15u);
  // The end takes the use count from 18 back to 15, and index 15 lies in the first block, so the
  // current block must step back as well.
  EXPECT_EQ(c->pool.current, c->pool.head);
  EXPECT_EQ(BN_CTX_get(c.get()), x);  // the next get lands on the first returned record
  EXPECT_EQ(BN_CTX_get(c.get()), y);
  BN_CTX_end(c.get());
  EXPECT_EQ(c->used, 0u);
}

TEST_F(BnCtx, ReusedRecordIsZeroWithoutConstTimeFlagButKeepsItsWords) {
  Ctx c(BN_CTX_new());
  BN_CTX_start(c.get());
  BIGNUM* a = BN_CTX_get(c.get());
  // The record is given a value, a sign and a flag before it goes back, so that anything a later
  // get fails to reset will show.
  ASSERT_TRUE(BN_set_word(a, 0x1234));
  BN_set_negative(a, 1);
  BN_set_flags(a, BN_FLG_CONSTTIME);
  // BN_set_word has allocated the word array by now; the pointer is kept to show that end and get
  // do not release it.
  BN_ULONG* words = a->d;
  BN_CTX_end(c.get());
  BN_CTX_start(c.get());
  BIGNUM* b = BN_CTX_get(c.get());
  EXPECT_EQ(b, a);
  EXPECT_TRUE(BN_is_zero(b));
  EXPECT_EQ(b->neg, 0);
  EXPECT_EQ(BN_get_flags(b, BN_FLG_CONSTTIME), 0);
  EXPECT_EQ(b->d, words);                    // storage reused
  EXPECT_EQ(b->flags & BN_FLG_MALLOCED, 0);  // embedded records
  BN_CTX_end(c.get());
}

TEST_F(BnCtx, FrameArrayGrowsByHalf) {
  Ctx c(BN_CTX_new());
  // One get per frame keeps the use count equal to the depth, which the unwinding loop relies on.
  for (int i = 0; i < 32; ++i) {
    BN_CTX_start(c.get());
    ASSERT_NE(BN_CTX_get(c.get()), nullptr);
  }
  EXPECT_EQ(c->stack.size, 32u);
  // The 33rd frame exceeds the 32 slots, and the array grows by half: 32 + 16 = 48. Further down,
  // the 49th frame takes it to 48 + 24 = 72.
  BN_CTX_start(c.get());
  EXPECT_EQ(c->stack.size, 48u);
  EXPECT_EQ(c->stack.depth, 33u);
  ASSERT_NE(BN_CTX_get(c.get()), nullptr);
  // Unwinding checks that the start positions saved before the growth were carried over: with i
  // frames open, i numbers are in use.
  for (unsigned i = 33; i > 0; --i) {
    EXPECT_EQ(c->used, i);
    BN_CTX_end(c.get());
    EXPECT_EQ(c->stack.depth, i - 1);
  }
  EXPECT_EQ(c->used, 0u);
  for (int i = 0; i < 49; ++i) BN_CTX_start(c.get());
  EXPECT_EQ(c->stack.size, 72u);
  for (int i = 0; i < 49; ++i) BN_CTX_end(c.get());
}

TEST_F(BnCtx, FailedGetBlocksUntilTheFrameEnds) {
  Ctx c(BN_CTX_new());
  BN_CTX_start(c.get());
  // These gets use up the first block, so the next one has to allocate and meets the forced
  // failure.
  for (int i = 0; i < 16; ++i) ASSERT_NE(BN_CTX_get(c.get()), nullptr);
  ERR_clear_error();
  host::fake::fail_pool_alloc_after(0);
  EXPECT_EQ(BN_CTX_get(c.get()), nullptr);
  // Allocation is allowed again at once, so the null results that follow come from the blocked
  // state and not from a lack of memory.
  host::fake::fail_pool_alloc_after(-1);
  EXPECT_EQ(c->too_many, 1);
  const unsigned long e = ERR_peek_last_error();
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_BN);
  EXPECT_EQ(ERR_GET_REASON(e), BN_R_TOO_MANY_TEMPORARY_VARIABLES);
  ERR_clear_error();
  // Further gets fail without adding errors, so a caller can make several gets in a row and test
  // only the last result.
  EXPECT_EQ(BN_CTX_get(c.get()), nullptr);  // blocked: no second entry
  EXPECT_EQ(ERR_peek_error(), 0u);
  BN_CTX_start(c.get());  // a start while blocked only counts
  EXPECT_EQ(c->err_stack, 1);
  EXPECT_EQ(BN_CTX_get(c.get()), nullptr);
  // This end undoes the counted start and nothing more. The real frame is still open, so too_many
  // stays set until the next end.
  BN_CTX_end(c.get());
  EXPECT_EQ(c->err_stack, 0);
  EXPECT_EQ(c->too_many, 1);
  BN_CTX_end(c.get());  // closes the frame and unblocks
  EXPECT_EQ(c->too_many, 0);
  EXPECT_EQ(c->used, 0u);
  BN_CTX_start(c.get());
  EXPECT_NE(BN_CTX_get(c.get()), nullptr);
  BN_CTX_end(c.get());
}

TEST_F(BnCtx, FailedStartPutsTheContextInError) {
  Ctx c(BN_CTX_new());
  ERR_clear_error();
  // The failure is armed after the context exists and before its first start, because the frame
  // array is allocated only by that start.
  host::fake::fail_pool_alloc_after(0);
  BN_CTX_start(c.get());  // the frame array cannot be allocated
  host::fake::fail_pool_alloc_after(-1);
  EXPECT_EQ(c->err_stack, 1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_TOO_MANY_TEMPORARY_VARIABLES);
  ERR_clear_error();
  EXPECT_EQ(BN_CTX_get(c.get()), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // A start in the error state adds to the count instead of opening a frame, so two starts need
  // two ends before the context works again.
  BN_CTX_start(c.get());
  EXPECT_EQ(c->err_stack, 2);
  BN_CTX_end(c.get());
  BN_CTX_end(c.get());
  EXPECT_EQ(c->err_stack, 0);
  BN_CTX_start(c.get());  // back to normal
  EXPECT_NE(BN_CTX_get(c.get()), nullptr);
  // A depth of 1 shows that the failed starts left no frames behind.
  EXPECT_EQ(c->stack.depth, 1u);
  BN_CTX_end(c.get());
}

TEST_F(BnCtx, FreeWithOpenFramesReleasesEverything) {
  const size_t before = host::fake::pool_live_blocks(cmt::opener_pool());
  // A raw pointer is used because the free has to happen before the live blocks are counted again.
  BN_CTX* c = BN_CTX_new();
  ASSERT_NE(c, nullptr);
  BN_CTX_start(c);
  // Forty numbers span three blocks, and storing a value gives each its own word array, so the
  // free has to release both kinds of storage.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(BN_set_word(BN_CTX_get(c), 77));
  BN_CTX_start(c);
  ASSERT_NE(BN_CTX_get(c), nullptr);
  BN_CTX_free(c);
  EXPECT_EQ(host::fake::pool_live_blocks(cmt::opener_pool()), before);
  BN_CTX_free(nullptr);
  BN_CTX_end(nullptr);
}

TEST_F(BnCtx, SecureContextGivesSecureNumbers) {
  Ctx c(BN_CTX_secure_new());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->flags, BN_FLG_SECURE);
  BN_CTX_start(c.get());
  BIGNUM* a = BN_CTX_get(c.get());
  EXPECT_EQ(BN_get_flags(a, BN_FLG_SECURE), BN_FLG_SECURE);
  // The copy is a separate number that takes over the secure flag. It has to be freed here,
  // whereas the original goes back to the pool with the frame.
  BIGNUM* d = BN_dup(a);
  EXPECT_EQ(BN_get_flags(d, BN_FLG_SECURE), BN_FLG_SECURE);
  BN_free(d);
  BN_CTX_end(c.get());
  // A made-up address that is only stored and compared; it must not be dereferenced.
  auto* lib = reinterpret_cast<TSRL_LIB_CTX*>(0x1000);
  Ctx e(BN_CTX_secure_new_ex(lib));
  EXPECT_EQ(tsrl_bn_get_libctx(e.get()), lib);
  Ctx f(BN_CTX_new_ex(lib));
  EXPECT_EQ(tsrl_bn_get_libctx(f.get()), lib);
  EXPECT_EQ(f->flags, 0);
  EXPECT_EQ(tsrl_bn_get_libctx(nullptr), nullptr);
}

}  // namespace
}  // namespace tsrl::test::bn
