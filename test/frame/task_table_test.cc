// The shared task table: double-hashed probing over {key, value} slots that grows and shrinks.
#include "internal/task_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace tsrl::frame;

void* plain_alloc(size_t n) { return std::malloc(n); }
void plain_free(void* p) { std::free(p); }

// Keys as the table sees tasks: pointer-sized values whose value / 8 spreads.
uintptr_t key(int i) { return 0x10000 + 8 * static_cast<uintptr_t>(i) * 37; }
void* value(int i) { return reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1)); }

struct Table {
  TaskTable* t = task_table_new(kTaskTableInitialSize, plain_alloc, plain_free);
  ~Table() { task_table_delete(t); }
};

TEST(TaskTable, GrowsOnTheFifthRecordAndShrinksBack) {
  Table tb;
  for (int i = 0; i < 4; ++i) ASSERT_EQ(task_table_insert(tb.t, key(i), value(i)), tb.t);
  EXPECT_EQ(tb.t->size, 7u);
  ASSERT_EQ(task_table_insert(tb.t, key(4), value(4)), tb.t);
  EXPECT_EQ(tb.t->size, 15u);
  EXPECT_EQ(tb.t->count, 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(task_table_find(tb.t, key(i)), value(i));
  task_table_remove(tb.t, key(0));
  EXPECT_EQ(tb.t->size, 15u);  // four left: 16 is not below 15
  task_table_remove(tb.t, key(1));
  EXPECT_EQ(tb.t->size, 7u);  // three left: 12 < 15
  for (int i = 2; i < 5; ++i) EXPECT_EQ(task_table_find(tb.t, key(i)), value(i));
  EXPECT_EQ(task_table_find(tb.t, key(0)), nullptr);
}

TEST(TaskTable, SizesRunAsTwoNPlusOne) {
  Table tb;
  std::vector<uint32_t> sizes;
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(task_table_insert(tb.t, key(i), value(i)), tb.t);
    if (sizes.empty() || sizes.back() != tb.t->size) sizes.push_back(tb.t->size);
  }
  EXPECT_EQ(sizes, (std::vector<uint32_t>{7, 15, 31, 63, 127}));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(task_table_find(tb.t, key(i)), value(i)) << i;
  for (int i = 0; i < 40; ++i) task_table_remove(tb.t, key(i));
  EXPECT_EQ(tb.t->count, 0u);
  EXPECT_EQ(tb.t->size, 7u);  // 15 shrinks to 7 (15 > 2 * 7), and 7 is never shrunk
}

TEST(TaskTable, FindsKeysPastDeletedSlotsAndStopsAtEmptyOnes) {
  Table tb;
  // Keys with the same h mod 7 share a start slot and probe the same sequence.
  const uintptr_t a = 8 * 7, b = 8 * 14, c = 8 * 21;
  ASSERT_TRUE(task_table_insert(tb.t, a, value(1)));
  ASSERT_TRUE(task_table_insert(tb.t, b, value(2)));
  ASSERT_TRUE(task_table_insert(tb.t, c, value(3)));
  task_table_remove(tb.t, a);
  task_table_remove(tb.t, b);
  EXPECT_EQ(task_table_find(tb.t, c), value(3));  // passes two deleted slots
  EXPECT_EQ(task_table_find(tb.t, 8 * 28), nullptr);
  // A deleted slot is reused by the next insertion.
  ASSERT_TRUE(task_table_insert(tb.t, 8 * 28, value(4)));
  EXPECT_EQ(tb.t->slots[0].key, uintptr_t{8 * 28});
}

TEST(TaskTable, ProbeStartsNewPassesUntilEveryIndexIsTried) {
  // Size 15 and h = 4: start 4, step (4 mod 13) + 1 = 5, so one pass visits only 4, 9 and 14.
  // Slot 3 is reached only by a later pass.
  TaskTable* t = task_table_new(15, plain_alloc, plain_free);
  ASSERT_TRUE(t);
  const uintptr_t k = 8 * 4;
  for (uint32_t i = 0; i < t->size; ++i) t->slots[i] = {uintptr_t{0x100000} + 8 * i, value(0)};
  t->slots[3] = {k, value(7)};
  t->count = t->size;
  EXPECT_EQ(task_table_find(t, k), value(7));
  EXPECT_EQ(task_table_find(t, 8 * 19), nullptr);  // absent: every index tried, then null
  task_table_delete(t);
}

TEST(TaskTable, SecondRecordUnderOneKeyIsFoundAfterTheFirst) {
  Table tb;
  ASSERT_TRUE(task_table_insert(tb.t, key(1), value(1)));
  ASSERT_TRUE(task_table_insert(tb.t, key(1), value(2)));
  EXPECT_EQ(tb.t->count, 2u);
  EXPECT_EQ(task_table_find(tb.t, key(1)), value(1));
  task_table_remove(tb.t, key(1));
  EXPECT_EQ(task_table_find(tb.t, key(1)), value(2));
}

TaskTable* g_walked = nullptr;
std::vector<uintptr_t> g_seen;

void remove_even(uintptr_t k, void*) {
  g_seen.push_back(k);
  if ((k / 8) % 2 == 0) task_table_remove(g_walked, k);
}

TEST(TaskTable, WalkMayRemoveButNotInsertAndShrinksAfterwards) {
  Table tb;
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(task_table_insert(tb.t, 8 * (100 + i), value(i)));
  EXPECT_EQ(tb.t->size, 31u);
  g_walked = tb.t;
  g_seen.clear();
  task_table_walk(tb.t, [](uintptr_t k, void* v) {
    remove_even(k, v);
    EXPECT_EQ(task_table_insert(g_walked, 8 * 999, nullptr), nullptr);
  });
  EXPECT_EQ(g_seen.size(), 16u);
  EXPECT_EQ(tb.t->count, 8u);
  EXPECT_EQ(tb.t->walk_depth, 0u);
  EXPECT_EQ(tb.t->size, 31u);  // 4 * 8 = 32 is not below 31
  task_table_remove(tb.t, 8 * 101);
  EXPECT_EQ(tb.t->size, 15u);
  for (int i = 3; i < 16; i += 2) EXPECT_EQ(task_table_find(tb.t, 8 * (100 + i)), value(i));
}

TEST(TaskTable, FailedGrowthLeavesTheTableUnchanged) {
  static int budget = 0;
  auto limited_alloc = [](size_t n) -> void* { return budget-- > 0 ? std::malloc(n) : nullptr; };
  budget = 2;  // header and first slot array
  TaskTable* t = task_table_new(kTaskTableInitialSize, limited_alloc, plain_free);
  ASSERT_TRUE(t);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(task_table_insert(t, key(i), value(i)));
  EXPECT_EQ(task_table_insert(t, key(4), value(4)), nullptr);
  EXPECT_EQ(t->size, 7u);
  EXPECT_EQ(t->count, 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(task_table_find(t, key(i)), value(i));
  task_table_delete(t);
}

}  // namespace
