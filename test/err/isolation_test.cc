// Each task has its own queue in each opener; the module's clean-up.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "err_test_util.h"
#include "host/fake.h"
#include "internal/cryptlib.h"
#include "internal/err.h"
#include "support/opener_fixture.h"

namespace {

using tsrl::test::codes;
using tsrl::test::drain;
using tsrl::test::raise_at;

class ErrIsolation : public tsrl::test::ErrTest {};

TEST_F(ErrIsolation, EachOpenerHasItsOwnQueueForTheSameTask) {
  tsrl::test::ErrOpener other;
  raise_at(ERR_LIB_BN, 1);
  {
    tsrl::frame::DataBaseGuard guard(other.data());
    EXPECT_EQ(ERR_peek_error(), 0u);
    raise_at(ERR_LIB_EVP, 2);
    raise_at(ERR_LIB_EVP, 3);
  }
  raise_at(ERR_LIB_BN, 4);
  EXPECT_EQ(codes(drain()), (std::vector<unsigned long>{(3ul << 23) | 1, (3ul << 23) | 4}));
  tsrl::frame::DataBaseGuard guard(other.data());
  EXPECT_EQ(codes(drain()), (std::vector<unsigned long>{(6ul << 23) | 2, (6ul << 23) | 3}));
  err_delete_thread_state(nullptr);
}

// Runs fn on count host threads of the current opener, started together; each frees its
// state before it ends, as its thread-stop handler would.
template <typename Fn>
void on_tasks(int count, Fn fn) {
  std::byte* block = tsrl::frame::data_base();
  std::latch start(count);
  std::vector<std::thread> tasks;
  for (int t = 0; t < count; ++t) {
    tasks.emplace_back([&, t] {
      tsrl::frame::DataBaseGuard guard(block);
      start.arrive_and_wait();
      fn(t);
      err_delete_thread_state(nullptr);
    });
  }
  for (auto& task : tasks) task.join();
}

TEST_F(ErrIsolation, TasksOfOneOpenerDoNotSeeEachOthersEntries) {
  raise_at(ERR_LIB_CRYPTO, 1);
  std::atomic<int> good{0};
  on_tasks(4, [&](int t) {
    bool ok = true;
    for (int round = 0; round < 200; ++round) {
      for (int r = 0; r < 20; ++r) raise_at(ERR_LIB_USER + t, round * 100 + r);
      auto got = codes(drain());
      std::vector<unsigned long> expected;
      for (int r = 5; r < 20; ++r)
        expected.push_back(ERR_PACK(ERR_LIB_USER + t, 0, round * 100 + r));
      ok = ok && got == expected;
    }
    if (ok) ++good;
  });
  EXPECT_EQ(good, 4);
  EXPECT_EQ(codes(drain()), std::vector<unsigned long>{ERR_PACK(ERR_LIB_CRYPTO, 0, 1)});
}

TEST(ErrIsolationFirstUse, TasksCreatingTheirFirstStatesTogetherAllFindTheStrings) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    tsrl::test::ErrOpener op;
    tsrl::frame::DataBaseGuard guard(op.data());
    std::atomic<int> good{0};
    on_tasks(6, [&](int t) {
      raise_at(ERR_LIB_BIO, 100 + t);
      const char* s = ERR_reason_error_string(ERR_peek_error());
      if (ERR_get_error() == ERR_PACK(ERR_LIB_BIO, 0, 100 + t) && s != nullptr &&
          ERR_get_error() == 0)
        ++good;
    });
    EXPECT_EQ(good, 6) << attempt;
  }
}

void no_op(void*) {}

TEST_F(ErrIsolation, CleanupReleasesTheModuleAndTheQueueCanStartAgain) {
  // The base stage and the thread-stop register come first; count from there.
  ASSERT_EQ(TESSREL_init_crypto(TESSREL_INIT_BASE_ONLY, nullptr), 1);
  ASSERT_EQ(tsrl_init_thread_start(nullptr, nullptr, no_op), 1);
  int mutexes = host::fake::live_mutexes();
  raise_at(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE);
  EXPECT_EQ(host::fake::live_mutexes(), mutexes + 2);  // the key's and the string lock
  tsrl_err_cleanup();
  EXPECT_EQ(host::fake::live_mutexes(), mutexes);

  // A failure after the clean-up is still recorded; its texts are gone with the table.
  raise_at(ERR_LIB_CRYPTO, ERR_R_INIT_FAIL, "crypto/init.c", 5, "TESSREL_init_crypto");
  const char *file, *func;
  int line;
  EXPECT_EQ(ERR_peek_error_all(&file, &line, &func, nullptr, nullptr), 0x78C0105ul);
  EXPECT_STREQ(func, "TESSREL_init_crypto");
  EXPECT_EQ(ERR_reason_error_string(0x78C0105ul), nullptr);
  char buf[128];
  ERR_error_string_n(0x78C0105ul, buf, sizeof(buf));
  EXPECT_STREQ(buf, "error:078C0105:lib(15)::reason(261)");
  static const ERR_STRING_DATA none[] = {{0, nullptr}};
  EXPECT_EQ(ERR_load_strings_const(none), 0);

  tsrl_err_cleanup();  // again: releases what the queue set up since
  tsrl_err_cleanup();
  EXPECT_EQ(host::fake::live_mutexes(), mutexes);
}

}  // namespace
