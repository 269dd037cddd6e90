// Binary search, the sparse array and read-copy-update.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "internal/bsearch.h"
#include "internal/mem.h"
#include "internal/rcu.h"
#include "internal/sparse_array.h"
#include "support/opener_fixture.h"
#include "support/seed.h"

namespace tsrl::test {
namespace {

// Checks a binary search by the address it returns and the comparisons it spends, a sparse array
// by its tree fields and against a std::map, and a read-copy-update lock by the order of its
// callbacks and by a writer that has to wait. Some callbacks have no parameter for a result, so
// they report through the globals g_compares, g_visits and g_order, which a test must set before
// use. The fixtures bind an opener's data block for the test's own thread; the extra thread
// started here binds it for itself.
int g_compares = 0;
// Yields -1, 0 or 1 from two tests; a plain x - y could overflow for distant values.
int cmp_int(const void* a, const void* b) {
  ++g_compares;
  const int x = *static_cast<const int*>(a);
  const int y = *static_cast<const int*>(b);
  return (x > y) - (x < y);
}

// Returns the element's address, not its value, so the tests can tell equal elements apart.
const int* search(const std::vector<int>& v, int key, int flags) {
  return static_cast<const int*>(
      tsrl_bsearch(&key, v.data(), static_cast<int>(v.size()), sizeof(int), cmp_int, flags));
}

// The comparison goes through the bridge, which needs an opener.
class BinarySearchTest : public OpenerTest {};

TEST_F(BinarySearchTest, OptionsForNearestAndFirstEqual) {
  const std::vector<int> dup = {10, 20, 20, 20, 30};
  EXPECT_EQ(search(dup, 20, TSRL_BSEARCH_FIRST_VALUE_ON_MATCH), &dup[1]);
  EXPECT_EQ(search(dup, 20, 0), &dup[2]);  // where the search met 20 first
  EXPECT_EQ(search(dup, 10, TSRL_BSEARCH_FIRST_VALUE_ON_MATCH), &dup[0]);

  const std::vector<int> three = {10, 20, 30};
  EXPECT_EQ(search(three, 25, 0), nullptr);
  // Without an equal element the flag returns a neighbour, which is not always the larger one: 25
  // gives 30 and 5 gives 10, but 35 lies past the end and gives the last element, 30.
  EXPECT_EQ(search(three, 25, TSRL_BSEARCH_VALUE_ON_NOMATCH), &three[2]);
  EXPECT_EQ(search(three, 5, TSRL_BSEARCH_VALUE_ON_NOMATCH), &three[0]);
  EXPECT_EQ(search(three, 35, TSRL_BSEARCH_VALUE_ON_NOMATCH), &three[2]);
  EXPECT_EQ(search(three, 30, 0), &three[2]);

  const std::vector<int> none;
  EXPECT_EQ(search(none, 1, TSRL_BSEARCH_VALUE_ON_NOMATCH), nullptr);
  int key = 1;
  // A negative count is treated like an empty array, even though the pointer is valid.
  EXPECT_EQ(tsrl_bsearch(&key, three.data(), -3, sizeof(int), cmp_int, 1), nullptr);
}

TEST_F(BinarySearchTest, FindsEveryElementInLogarithmicSteps) {
  std::vector<int> v(1000);
  // Holds the even numbers from 0 to 1998, so odd keys, -1 and 2000 must all miss.
  for (int i = 0; i < 1000; ++i) v[static_cast<size_t>(i)] = 2 * i;
  for (int key = -1; key <= 2000; ++key) {
    g_compares = 0;
    const int* p = search(v, key, 0);
    // Each comparison halves the range, and 1000 is below 1024, which is 2 to the power of 10, so
    // ten comparisons are enough for hits and misses alike.
    EXPECT_LE(g_compares, 10) << key;
    if (key >= 0 && key % 2 == 0 && key < 2000) {
      ASSERT_NE(p, nullptr) << key;
      EXPECT_EQ(*p, key);
    } else {
      EXPECT_EQ(p, nullptr) << key;
    }
  }
}

class SparseArrayTest : public OpenerTest {};

struct Visit {
  uint64_t index;
  void* value;
};
// record_visit has no argument for its list, so this must point to a live vector during
// tsrl_sa_doall.
std::vector<Visit>* g_visits = nullptr;
void record_visit(uint64_t n, void* value) { g_visits->push_back({n, value}); }
void record_visit_arg(uint64_t n, void* value, void* arg) {
  static_cast<std::vector<Visit>*>(arg)->push_back({n, value});
}

TEST_F(SparseArrayTest, EmptyArray) {
  TESSREL_SA* sa = tsrl_sa_new();
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(tsrl_sa_num(sa), 0u);
  EXPECT_EQ(tsrl_sa_get(sa, 0), nullptr);
  EXPECT_EQ(tsrl_sa_get(sa, UINT64_MAX), nullptr);
  EXPECT_EQ(tsrl_sa_num(nullptr), 0u);
  EXPECT_EQ(tsrl_sa_get(nullptr, 3), nullptr);
  EXPECT_EQ(tsrl_sa_set(nullptr, 3, sa), 0);
  tsrl_sa_free(sa);
  tsrl_sa_free(nullptr);
  tsrl_sa_free_leaves(nullptr);
}

TEST_F(SparseArrayTest, TreeGrowsAtTheRoot) {
  TESSREL_SA* sa = tsrl_sa_new();
  int a = 1, b = 2, c = 3;
  ASSERT_EQ(tsrl_sa_set(sa, 0, &a), 1);
  EXPECT_EQ(sa->levels, 1);
  void** first_node = sa->nodes;
  // A node covers four bits of the index, so one level holds 0 to 15, and 16 (0x10) needs a second
  // level above it.
  ASSERT_EQ(tsrl_sa_set(sa, 16, &b), 1);
  EXPECT_EQ(sa->levels, 2);
  EXPECT_EQ(sa->nodes[0], first_node);  // the old root moved into slot 0
  EXPECT_EQ(tsrl_sa_get(sa, 0), &a);
  EXPECT_EQ(tsrl_sa_get(sa, 16), &b);
  EXPECT_EQ(tsrl_sa_get(sa, 17), nullptr);
  // A full 64-bit index takes 64 / 4 = 16 levels. The entries stored earlier must still be found
  // after the tree has grown that far.
  ASSERT_EQ(tsrl_sa_set(sa, UINT64_MAX, &c), 1);
  EXPECT_EQ(sa->levels, 16);
  EXPECT_EQ(tsrl_sa_get(sa, UINT64_MAX), &c);
  EXPECT_EQ(tsrl_sa_get(sa, 16), &b);
  EXPECT_EQ(tsrl_sa_num(sa), 3u);
  tsrl_sa_free(sa);
}

TEST_F(SparseArrayTest, ClearingKeepsNodesAndCount) {
  TESSREL_SA* sa = tsrl_sa_new();
  int a = 1, b = 2;
  ASSERT_EQ(tsrl_sa_set(sa, 300, &a), 1);
  ASSERT_EQ(tsrl_sa_set(sa, 300, &b), 1);  // replacing keeps the count
  EXPECT_EQ(tsrl_sa_num(sa), 1u);
  ASSERT_EQ(tsrl_sa_set(sa, 5, nullptr), 1);  // clearing an empty slot changes nothing
  EXPECT_EQ(tsrl_sa_num(sa), 1u);
  const int levels = sa->levels;
  // Clearing lowers the count from 1 to 0 but gives back no storage: the levels, the nodes and the
  // largest index stay as they were.
  ASSERT_EQ(tsrl_sa_set(sa, 300, nullptr), 1);
  EXPECT_EQ(tsrl_sa_num(sa), 0u);
  EXPECT_EQ(tsrl_sa_get(sa, 300), nullptr);
  EXPECT_EQ(sa->levels, levels);
  EXPECT_NE(sa->nodes, nullptr);
  // Above the largest index ever set: null without descending.
  EXPECT_EQ(sa->top, 300u);
  // Storing at a smaller index leaves the largest index at 300, so it marks the highest index ever
  // set and not the latest one.
  ASSERT_EQ(tsrl_sa_set(sa, 2, &a), 1);
  EXPECT_EQ(tsrl_sa_get(sa, 301), nullptr);
  EXPECT_EQ(sa->top, 300u);
  tsrl_sa_free(sa);
}

TEST_F(SparseArrayTest, TraversalInAscendingOrder) {
  TESSREL_SA* sa = tsrl_sa_new();
  int a = 1, b = 2, c = 3;
  // Stored as 300, 5, 17, so an ascending visit cannot simply follow the order of insertion.
  ASSERT_EQ(tsrl_sa_set(sa, 300, &a), 1);
  ASSERT_EQ(tsrl_sa_set(sa, 5, &b), 1);
  ASSERT_EQ(tsrl_sa_set(sa, 17, &c), 1);
  std::vector<Visit> visits;
  g_visits = &visits;
  tsrl_sa_doall(sa, record_visit);
  // The vector is local, so the global must not keep pointing to it.
  g_visits = nullptr;
  ASSERT_EQ(visits.size(), 3u);
  EXPECT_EQ(visits[0].index, 5u);
  EXPECT_EQ(visits[0].value, &b);
  EXPECT_EQ(visits[1].index, 17u);
  EXPECT_EQ(visits[2].index, 300u);
  EXPECT_EQ(visits[2].value, &a);

  std::vector<Visit> with_arg;
  tsrl_sa_doall_arg(sa, record_visit_arg, &with_arg);
  ASSERT_EQ(with_arg.size(), 3u);
  EXPECT_EQ(with_arg[1].index, 17u);
  tsrl_sa_free(sa);
}

TEST_F(SparseArrayTest, AgreesWithAMapOnRandomIndices) {
  std::mt19937_64 rng = tsrl::test::seeded_rng();
  TESSREL_SA* sa = tsrl_sa_new();
  std::map<uint64_t, void*> model;
  static int cells[64];
  for (int i = 0; i < 2000; ++i) {
    // Picks a bit width first, so small and huge indices both turn up and small ones repeat, which
    // exercises replacing and clearing. Width 3, for example, masks with 7 and gives 0 to 7. Width
    // 64 skips the mask because shifting a 64-bit value by 64 is undefined.
    const int width = static_cast<int>(rng() % 64) + 1;
    const uint64_t n = width == 64 ? rng() : rng() & ((uint64_t{1} << width) - 1);
    // About one operation in four clears. The cells only lend their addresses and are never read.
    void* value = (rng() % 4 == 0) ? nullptr : &cells[rng() % 64];
    ASSERT_EQ(tsrl_sa_set(sa, n, value), 1);
    if (value)
      model[n] = value;
    else
      model.erase(n);
  }
  EXPECT_EQ(tsrl_sa_num(sa), model.size());
  for (const auto& [n, value] : model) EXPECT_EQ(tsrl_sa_get(sa, n), value) << n;
  std::vector<Visit> visits;
  tsrl_sa_doall_arg(sa, record_visit_arg, &visits);
  ASSERT_EQ(visits.size(), model.size());
  size_t i = 0;
  // std::map iterates in ascending key order, the order promised for the traversal, so the two can
  // be compared pair by pair.
  for (const auto& [n, value] : model) {
    EXPECT_EQ(visits[i].index, n);
    EXPECT_EQ(visits[i].value, value);
    ++i;
  }
  tsrl_sa_free(sa);
}

TEST_F(SparseArrayTest, FreeLeavesFreesTheValues) {
  TESSREL_SA* sa = tsrl_sa_new();
  // The values must come from TSRL_malloc because tsrl_sa_free_leaves releases them along with the
  // nodes. The other tests store addresses of ordinary variables and therefore use tsrl_sa_free,
  // which leaves values alone.
  for (uint64_t n : {uint64_t{1}, uint64_t{1000}, uint64_t{1} << 40})
    ASSERT_EQ(tsrl_sa_set(sa, n, TSRL_malloc(32)), 1);
  tsrl_sa_free_leaves(sa);  // leak checkers and the pool see every block returned
}

class RcuTest : public OpenerTest {};

std::vector<int>* g_order = nullptr;
void note(void* data) { g_order->push_back(*static_cast<int*>(data)); }

TEST_F(RcuTest, CallbacksRunNewestFirstAtTheNextSynchronisation) {
  CRYPTO_RCU_LOCK* lock = tsrl_rcu_lock_new(1, nullptr);
  ASSERT_NE(lock, nullptr);
  std::vector<int> order;
  g_order = &order;
  int one = 1, two = 2, three = 3;
  tsrl_rcu_write_lock(lock);
  // Queuing must work while this thread already holds the write lock, without waiting for itself.
  ASSERT_EQ(tsrl_rcu_call(lock, note, &one), 1);  // nests inside the write lock
  tsrl_rcu_write_unlock(lock);
  ASSERT_EQ(tsrl_rcu_call(lock, note, &two), 1);
  ASSERT_EQ(tsrl_rcu_call(lock, note, &three), 1);
  EXPECT_TRUE(order.empty());
  tsrl_synchronize_rcu(lock);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
  // The first synchronisation emptied the queue, so no callback runs twice.
  tsrl_synchronize_rcu(lock);
  EXPECT_EQ(order.size(), 3u);

  // Freeing with callbacks still queued runs none of them.
  ASSERT_EQ(tsrl_rcu_call(lock, note, &one), 1);
  // Anything a queued callback was meant to release needs a synchronisation before this call.
  tsrl_rcu_lock_free(lock);
  EXPECT_EQ(order.size(), 3u);
  g_order = nullptr;
}

TEST_F(RcuTest, PublishAndRead) {
  CRYPTO_RCU_LOCK* lock = tsrl_rcu_lock_new(1, nullptr);
  ASSERT_NE(lock, nullptr);
  int* shared = nullptr;
  int fresh = 42;
  int* fresh_ptr = &fresh;
  tsrl_rcu_write_lock(lock);
  // Takes the address of the new pointer, not the pointer itself, and stores what it finds there
  // in shared. The read side likewise passes the address of shared and gets the stored pointer
  // back.
  tsrl_rcu_assign_ptr(&shared, &fresh_ptr);
  tsrl_rcu_write_unlock(lock);
  tsrl_rcu_read_lock(lock);
  EXPECT_EQ(static_cast<int*>(tsrl_rcu_deref(&shared)), &fresh);
  tsrl_rcu_read_unlock(lock);
  tsrl_rcu_lock_free(lock);
}

TEST_F(RcuTest, AReaderDelaysTheWriter) {
  CRYPTO_RCU_LOCK* lock = tsrl_rcu_lock_new(1, nullptr);
  ASSERT_NE(lock, nullptr);
  std::atomic<bool> written{false};
  std::byte* block = opener().data();
  // Taken before the thread starts, so the writer is certain to meet an active reader.
  tsrl_rcu_read_lock(lock);
  std::thread writer([&] {
    frame::DataBaseGuard guard(block);
    tsrl_rcu_write_lock(lock);
    written = true;
    tsrl_rcu_write_unlock(lock);
  });
  // Gives a writer that does not wait time to set the flag. A slow start of the thread cannot make
  // the check below fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(written.load());
  tsrl_rcu_read_unlock(lock);
  // The writer still uses the lock until it ends, so it is joined before the lock is freed.
  writer.join();
  EXPECT_TRUE(written.load());
  tsrl_rcu_lock_free(lock);
}

}  // namespace
}  // namespace tsrl::test
