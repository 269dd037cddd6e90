// Asynchronous jobs are never created on this platform; wait contexts and compression contexts
// work with what callers supply.
#include <gtest/gtest.h>

#include <vector>

#include "internal/async.h"
#include "support/opener_fixture.h"
#include "tessrel/async.h"
#include "tessrel/comp.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::OpenerTest;
class Async : public OpenerTest {};

int job_body(void*) { return 7; }

TEST_F(Async, NoJobIsEverAvailable) {
  EXPECT_EQ(ASYNC_is_capable(), 0);
  ASYNC_JOB* job = nullptr;
  // Starting at -5 lets the test tell an untouched result from the 7 that job_body would have
  // produced.
  int ret = -5;
  int arg = 1;
  EXPECT_EQ(ASYNC_start_job(&job, nullptr, &ret, job_body, &arg, sizeof arg), ASYNC_NO_JOBS);
  EXPECT_EQ(ret, -5);
  EXPECT_EQ(job, nullptr);
  EXPECT_EQ(ASYNC_get_current_job(), nullptr);
  // With no current job a pause still returns 1. The three calls after it have no result to check;
  // they only have to return.
  EXPECT_EQ(ASYNC_pause_job(), 1);
  ASYNC_block_pause();
  ASYNC_unblock_pause();
  ASYNC_cleanup_thread();
  EXPECT_EQ(ASYNC_set_mem_functions(nullptr, nullptr), 0);
  // Both pointers start non-null, and are never called, so the null checks below prove that the
  // getter wrote them.
  void* (*a)(size_t) = reinterpret_cast<void* (*)(size_t)>(1);
  void (*f)(void*, size_t) = reinterpret_cast<void (*)(void*, size_t)>(1);
  ASYNC_get_mem_functions(&a, &f);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(f, nullptr);
}

TEST_F(Async, PoolSizesAreChecked) {
  struct Case {
    size_t max, init;
    int ok;
  };
  // The initial size must not exceed the maximum: 2 over 1 is refused, and so is 5 over 0, so a
  // maximum of 0 does not mean unlimited here. 2 within 5 and 0 within 0 pass.
  for (Case c : {Case{1, 2, 0}, Case{0, 5, 0}, Case{5, 2, 1}, Case{0, 0, 1}}) {
    ERR_clear_error();
    EXPECT_EQ(ASYNC_init_thread(c.max, c.init), c.ok) << c.max << "," << c.init;
    if (!c.ok) {
      unsigned long e = ERR_get_error();
      EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_ASYNC);
      EXPECT_EQ(ERR_GET_REASON(e), ASYNC_R_INVALID_POOL_SIZE);
    }
    ASYNC_cleanup_thread();
  }
}

// Descriptors handed to cleanup_fd, in call order. Its address also serves as the custom data
// pointer below.
std::vector<int> g_cleaned;
void cleanup_fd(ASYNC_WAIT_CTX*, const void*, TSRL_ASYNC_FD fd, void*) { g_cleaned.push_back(fd); }

TEST_F(Async, WaitContextBookkeeping) {
  static const char key_a = 'a', key_b = 'b', key_c = 'c';
  ASYNC_WAIT_CTX* ctx = ASYNC_WAIT_CTX_new();
  ASSERT_TRUE(ctx);
  ASSERT_EQ(ASYNC_WAIT_CTX_set_wait_fd(ctx, &key_a, 3, nullptr, cleanup_fd), 1);
  ASSERT_EQ(ASYNC_WAIT_CTX_set_wait_fd(ctx, &key_b, 4, nullptr, cleanup_fd), 1);
  EXPECT_EQ(ASYNC_WAIT_CTX_clear_fd(ctx, &key_a), 1);  // added since the reset: simply removed
  size_t added = 0, deleted = 0, all = 0;
  // Null arrays ask for the counts alone. Descriptor 3 came and went since the last reset, so it
  // appears in neither count; only 4 is reported as added.
  ASYNC_WAIT_CTX_get_changed_fds(ctx, nullptr, &added, nullptr, &deleted);
  EXPECT_EQ(added, 1u);
  EXPECT_EQ(deleted, 0u);
  // The reset keeps descriptor 4 registered but no longer counts it as new, which turns the next
  // clear into a deletion to report.
  async_wait_ctx_reset_counts(ctx);
  EXPECT_EQ(ASYNC_WAIT_CTX_clear_fd(ctx, &key_b), 1);  // seen before: marked deleted
  ASYNC_WAIT_CTX_get_changed_fds(ctx, nullptr, &added, nullptr, &deleted);
  EXPECT_EQ(deleted, 1u);
  TSRL_ASYNC_FD fds[4];
  ASYNC_WAIT_CTX_get_changed_fds(ctx, nullptr, &added, fds, &deleted);
  EXPECT_EQ(fds[0], 4);
  ASYNC_WAIT_CTX_get_all_fds(ctx, nullptr, &all);
  EXPECT_EQ(all, 0u);
  // A record already marked deleted no longer matches its key, so a second clear finds nothing.
  EXPECT_EQ(ASYNC_WAIT_CTX_clear_fd(ctx, &key_b), 0);
  ASSERT_EQ(ASYNC_WAIT_CTX_set_wait_fd(ctx, &key_c, 9, &g_cleaned, cleanup_fd), 1);
  TSRL_ASYNC_FD fd = 0;
  void* data = nullptr;
  ASSERT_EQ(ASYNC_WAIT_CTX_get_fd(ctx, &key_c, &fd, &data), 1);
  EXPECT_EQ(fd, 9);
  EXPECT_EQ(data, &g_cleaned);
  EXPECT_EQ(ASYNC_WAIT_CTX_get_fd(ctx, &key_b, &fd, &data), 0);
  ASYNC_WAIT_CTX_get_all_fds(ctx, fds, &all);
  EXPECT_EQ(all, 1u);
  EXPECT_EQ(fds[0], 9);
  ASYNC_callback_fn cb = nullptr;
  void* cb_arg = nullptr;
  EXPECT_EQ(ASYNC_WAIT_CTX_get_callback(ctx, &cb, &cb_arg), 0);
  EXPECT_EQ(ASYNC_WAIT_CTX_set_callback(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ASYNC_WAIT_CTX_set_status(ctx, ASYNC_STATUS_EAGAIN), 1);
  EXPECT_EQ(ASYNC_WAIT_CTX_get_status(ctx), ASYNC_STATUS_EAGAIN);
  // Emptied just before the free, so that only clean-ups run by the free itself are recorded: 9 is
  // still live, while 4 was deleted earlier.
  g_cleaned.clear();
  ASYNC_WAIT_CTX_free(ctx);  // the deleted record's clean-up is not called
  EXPECT_EQ(g_cleaned, (std::vector<int>{9}));
  ASYNC_WAIT_CTX_free(nullptr);
}

class Compression : public OpenerTest {};

// Copies the shorter of the two lengths and returns it, so 5 bytes into room for 8 gives 5, the
// amount both expand counters must then show.
long expand_copy(COMP_CTX*, unsigned char* out, size_t olen, unsigned char* in, size_t ilen) {
  size_t n = ilen < olen ? ilen : olen;
  for (size_t i = 0; i < n; ++i) out[i] = in[i];
  return static_cast<long>(n);
}

TEST_F(Compression, NothingIsBuiltInAndCallerMethodsWork) {
  EXPECT_EQ(COMP_zlib(), nullptr);
  EXPECT_EQ(COMP_brotli(), nullptr);
  EXPECT_EQ(COMP_zstd_oneshot(), nullptr);
  EXPECT_EQ(BIO_f_zlib(), nullptr);
  EXPECT_EQ(COMP_CTX_new(COMP_zlib()), nullptr);
  // Only the expand function is supplied. Compressing must therefore fail with -1 and leave
  // compress_in at 0, while expanding works.
  COMP_METHOD m{42, "copy", nullptr, nullptr, nullptr, expand_copy};
  COMP_CTX* ctx = COMP_CTX_new(&m);
  ASSERT_TRUE(ctx);
  unsigned char in[5] = {1, 2, 3, 4, 5}, out[8] = {};
  EXPECT_EQ(COMP_compress_block(ctx, out, 8, in, 5), -1);
  EXPECT_EQ(ctx->compress_in, 0u);
  EXPECT_EQ(COMP_expand_block(ctx, out, 8, in, 5), 5);
  EXPECT_EQ(ctx->expand_in, 5u);
  EXPECT_EQ(ctx->expand_out, 5u);
  EXPECT_EQ(COMP_CTX_get_type(ctx), 42);
  EXPECT_STREQ(COMP_get_name(&m), "copy");
  EXPECT_EQ(COMP_get_type(nullptr), 0);
  COMP_CTX_free(ctx);
  // An init function that returns 0 makes the creation fail, so there is no context to free
  // afterwards.
  COMP_METHOD refusing{1, "no", [](COMP_CTX*) { return 0; }, nullptr, nullptr, nullptr};
  EXPECT_EQ(COMP_CTX_new(&refusing), nullptr);
}

}  // namespace
