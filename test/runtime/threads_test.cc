// Locks, run-once, task-local keys and atomics.
#include "internal/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <thread>
#include <vector>

#include "internal/opener_static.h"
#include "support/opener_fixture.h"
#include "tessrel/crypto.h"

namespace {

using tsrl::test::OpenerTest;
class Threads : public OpenerTest {
 protected:
  // Runs fn on a new thread with this opener's data block current.
  template <typename Fn>
  std::thread on_opener(Fn fn) {
    std::byte* block = tsrl::frame::data_base();
    return std::thread([block, fn] {
      tsrl::frame::DataBaseGuard guard(block);
      fn();
    });
  }
};

TEST_F(Threads, LocksNestAndExcludeOtherTasks) {
  CRYPTO_RWLOCK* lock = CRYPTO_THREAD_lock_new();
  ASSERT_TRUE(lock);
  EXPECT_EQ(CRYPTO_THREAD_read_lock(lock), 1);
  EXPECT_EQ(CRYPTO_THREAD_read_lock(lock), 1);  // the holder takes it again
  std::atomic<bool> got{false};
  auto t = on_opener([&] {
    CRYPTO_THREAD_write_lock(lock);
    got = true;
    CRYPTO_THREAD_unlock(lock);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got);  // a read lock excludes other tasks too
  EXPECT_EQ(CRYPTO_THREAD_unlock(lock), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got);  // still held once
  EXPECT_EQ(CRYPTO_THREAD_unlock(lock), 1);
  t.join();
  EXPECT_TRUE(got);
  CRYPTO_THREAD_lock_free(lock);
  CRYPTO_THREAD_lock_free(nullptr);
}

std::atomic<int> g_init_runs{0};
std::atomic<bool> g_init_done{false};
void slow_init() {
  ++g_init_runs;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  g_init_done = true;
}

TEST_F(Threads, RunOnceRunsOnceAndOthersWaitForIt) {
  g_init_runs = 0;
  g_init_done = false;
  CRYPTO_ONCE once = CRYPTO_ONCE_STATIC_INIT;
  std::vector<std::thread> tasks;
  std::atomic<int> saw_done{0};
  for (int i = 0; i < 4; ++i) {
    tasks.push_back(on_opener([&] {
      EXPECT_EQ(CRYPTO_THREAD_run_once(&once, slow_init), 1);
      if (g_init_done) ++saw_done;
    }));
  }
  for (auto& t : tasks) t.join();
  EXPECT_EQ(g_init_runs, 1);
  EXPECT_EQ(saw_done, 4);  // every caller returned after init finished
  EXPECT_EQ(once, 1u);
}

CRYPTO_ONCE g_inner = CRYPTO_ONCE_STATIC_INIT;
int g_nested = 0;
void inner_init() { g_nested += 10; }
void outer_init() {
  ++g_nested;
  CRYPTO_THREAD_run_once(&g_inner, inner_init);  // the run-once mutex nests
}

CRYPTO_ONCE g_self = CRYPTO_ONCE_STATIC_INIT;
int g_self_runs = 0;
void self_init() {
  ++g_self_runs;
  CRYPTO_THREAD_run_once(&g_self, self_init);  // reaching its own flag skips
}

TEST_F(Threads, RunOnceReachingItsOwnFlagDoesNotRecurse) {
  g_self = CRYPTO_ONCE_STATIC_INIT;
  EXPECT_EQ(CRYPTO_THREAD_run_once(&g_self, self_init), 1);
  EXPECT_EQ(g_self_runs, 1);
  EXPECT_EQ(g_self, 1u);
}

TEST_F(Threads, RunOnceMayNest) {
  CRYPTO_ONCE outer = CRYPTO_ONCE_STATIC_INIT;
  g_inner = CRYPTO_ONCE_STATIC_INIT;
  g_nested = 0;
  EXPECT_EQ(CRYPTO_THREAD_run_once(&outer, outer_init), 1);
  EXPECT_EQ(CRYPTO_THREAD_run_once(&outer, outer_init), 1);
  EXPECT_EQ(g_nested, 11);
}

TEST_F(Threads, TaskLocalKeysHoldAValuePerTask) {
  CRYPTO_THREAD_LOCAL key;
  ASSERT_EQ(CRYPTO_THREAD_init_local(&key, nullptr), 1);
  int mine = 1, theirs = 2;
  EXPECT_EQ(CRYPTO_THREAD_get_local(&key), nullptr);
  EXPECT_EQ(CRYPTO_THREAD_set_local(&key, nullptr), 0);  // nothing to remove
  EXPECT_EQ(CRYPTO_THREAD_set_local(&key, &mine), 1);
  std::barrier sync(2);
  auto t = on_opener([&] {
    EXPECT_EQ(CRYPTO_THREAD_get_local(&key), nullptr);
    EXPECT_EQ(CRYPTO_THREAD_set_local(&key, &theirs), 1);
    EXPECT_EQ(CRYPTO_THREAD_get_local(&key), &theirs);
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    EXPECT_EQ(CRYPTO_THREAD_set_local(&key, nullptr), 1);
  });
  sync.arrive_and_wait();
  EXPECT_EQ(CRYPTO_THREAD_get_local(&key), &mine);
  sync.arrive_and_wait();
  t.join();
  EXPECT_EQ(CRYPTO_THREAD_set_local(&key, &theirs), 1);  // overwrite
  EXPECT_EQ(CRYPTO_THREAD_get_local(&key), &theirs);
  // Removing the last value frees the table; a later store makes a new one.
  EXPECT_EQ(CRYPTO_THREAD_set_local(&key, nullptr), 1);
  EXPECT_EQ(key->table, nullptr);
  EXPECT_EQ(CRYPTO_THREAD_set_local(&key, &mine), 1);
  EXPECT_NE(key->table, nullptr);
  EXPECT_EQ(CRYPTO_THREAD_cleanup_local(&key), 1);
  EXPECT_EQ(CRYPTO_THREAD_cleanup_local(&key), 0);
}

// Each task remembers what it last read or stored of a key; a key freed and another made in its
// place (often at the same address) must read empty for every task that knew the old one.
TEST_F(Threads, AKeyMadeWhereAFreedOneWasReadsEmptyForEveryTask) {
  constexpr int kRounds = 50;
  CRYPTO_THREAD_LOCAL key = nullptr;
  int mine = 1, theirs = 2;
  std::barrier sync(2);
  std::atomic<int> stale_there{0};
  auto t = on_opener([&] {
    for (int round = 0; round < kRounds; ++round) {
      sync.arrive_and_wait();  // the main task made the key and stored its value
      if (CRYPTO_THREAD_get_local(&key) != nullptr) ++stale_there;
      EXPECT_EQ(CRYPTO_THREAD_set_local(&key, &theirs), 1);
      EXPECT_EQ(CRYPTO_THREAD_get_local(&key), &theirs);
      sync.arrive_and_wait();
      sync.arrive_and_wait();  // the main task freed it and made another
      if (CRYPTO_THREAD_get_local(&key) != nullptr) ++stale_there;
      sync.arrive_and_wait();
    }
  });
  int stale_here = 0;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(CRYPTO_THREAD_init_local(&key, nullptr), 1);
    EXPECT_EQ(CRYPTO_THREAD_set_local(&key, &mine), 1);
    EXPECT_EQ(CRYPTO_THREAD_get_local(&key), &mine);
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    EXPECT_EQ(CRYPTO_THREAD_get_local(&key), &mine);
    EXPECT_EQ(CRYPTO_THREAD_cleanup_local(&key), 1);
    ASSERT_EQ(CRYPTO_THREAD_init_local(&key, nullptr), 1);
    if (CRYPTO_THREAD_get_local(&key) != nullptr) ++stale_here;
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    EXPECT_EQ(CRYPTO_THREAD_cleanup_local(&key), 1);
  }
  t.join();
  EXPECT_EQ(stale_here, 0);
  EXPECT_EQ(stale_there, 0);
}

// More keys than a task remembers, read and changed in turn by several tasks at once: every read
// gives the task's own latest value.
TEST_F(Threads, ManyKeysAndTasksEachReadTheirOwnLatestValue) {
  constexpr int kKeys = 40, kTasks = 4, kPasses = 20;
  CRYPTO_THREAD_LOCAL keys[kKeys];
  for (auto& key : keys) ASSERT_EQ(CRYPTO_THREAD_init_local(&key, nullptr), 1);
  int values[kTasks][kKeys][2];
  std::atomic<int> wrong{0};
  std::vector<std::thread> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.push_back(on_opener([&, t] {
      for (int pass = 0; pass < kPasses; ++pass) {
        // Keys stepped through out of order, so that entries push each other out.
        for (int i = 0; i < kKeys; ++i) {
          const int k = (i * 7 + pass) % kKeys;
          if (CRYPTO_THREAD_get_local(&keys[k]) != (pass == 0 ? nullptr : &values[t][k][1]))
            ++wrong;
          if (CRYPTO_THREAD_set_local(&keys[k], &values[t][k][0]) != 1) ++wrong;
        }
        for (int k = 0; k < kKeys; ++k) {
          if (CRYPTO_THREAD_get_local(&keys[k]) != &values[t][k][0]) ++wrong;
          // Odd keys lose the value, even keys get the other one; then both get the other.
          if (CRYPTO_THREAD_set_local(&keys[k], k % 2 ? nullptr : &values[t][k][1]) != 1) ++wrong;
          if (CRYPTO_THREAD_get_local(&keys[k]) != (k % 2 ? nullptr : &values[t][k][1])) ++wrong;
          if (k % 2 && CRYPTO_THREAD_set_local(&keys[k], &values[t][k][1]) != 1) ++wrong;
        }
      }
      for (auto& key : keys)
        if (CRYPTO_THREAD_set_local(&key, nullptr) != 1) ++wrong;
    }));
  }
  for (auto& task : tasks) task.join();
  EXPECT_EQ(wrong, 0);
  for (auto& key : keys) {
    EXPECT_EQ(key->table, nullptr);  // every task took its value back
    EXPECT_EQ(CRYPTO_THREAD_cleanup_local(&key), 1);
  }
}

TEST_F(Threads, AtomicsNeedALock) {
  CRYPTO_RWLOCK* lock = CRYPTO_THREAD_lock_new();
  int v = 5, r = 0;
  EXPECT_EQ(CRYPTO_atomic_add(&v, 3, &r, nullptr), 0);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(CRYPTO_atomic_add(&v, 3, &r, lock), 1);
  EXPECT_EQ(r, 8);
  uint64_t u = 0xFFFFFFFFull, ur = 0;
  EXPECT_EQ(CRYPTO_atomic_add64(&u, 1, &ur, lock), 1);
  EXPECT_EQ(ur, 0x100000000ull);  // the low word's carry reaches the high word
  EXPECT_EQ(CRYPTO_atomic_or(&u, 0xF, &ur, lock), 1);
  EXPECT_EQ(ur, 0x10000000Full);
  EXPECT_EQ(CRYPTO_atomic_and(&u, 0xFF, &ur, lock), 1);
  EXPECT_EQ(ur, 0xFull);
  EXPECT_EQ(CRYPTO_atomic_store(&u, 77, lock), 1);
  EXPECT_EQ(CRYPTO_atomic_load(&u, &ur, lock), 1);
  EXPECT_EQ(ur, 77u);
  EXPECT_EQ(CRYPTO_atomic_load_int(&v, &r, lock), 1);
  EXPECT_EQ(r, 8);
  EXPECT_EQ(CRYPTO_atomic_load(&u, &ur, nullptr), 0);
  CRYPTO_THREAD_lock_free(lock);

  int32_t refs = 1;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) tsrl::refcount_add(&refs, 1);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(tsrl::refcount_add(&refs, -1), 40000);
}

TEST_F(Threads, IdentitiesAndPlatformAnswers) {
  CRYPTO_THREAD_ID me = CRYPTO_THREAD_get_current_id();
  CRYPTO_THREAD_ID other = nullptr;
  on_opener([&] { other = CRYPTO_THREAD_get_current_id(); }).join();
  EXPECT_EQ(CRYPTO_THREAD_compare_id(me, CRYPTO_THREAD_get_current_id()), 1);
  EXPECT_EQ(CRYPTO_THREAD_compare_id(me, other), 0);
  EXPECT_EQ(tessrel_init_fork_handlers(), 0);
  EXPECT_EQ(tessrel_get_fork_id(), 0);
  EXPECT_EQ(TSRL_get_thread_support_flags(), 0u);
  EXPECT_EQ(TSRL_set_max_threads(nullptr, 4), 0);
  EXPECT_EQ(TSRL_get_max_threads(nullptr), 0u);
}

}  // namespace
