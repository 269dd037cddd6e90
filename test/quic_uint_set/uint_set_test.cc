// Range sets: the joins and splits of insertion and removal, the ends of the 64-bit range, refused
// allocations, and seeded random sequences checked against a plain set of numbers.
#include "ssl/quic/uint_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "host/fake.h"
#include "internal/runtime.h"
#include "support/opener_fixture.h"
#include "support/seed.h"

namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
// Adding one to this value wraps to 0, which makes it the hard case for code that compares a
// range's end plus one with the next start.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// The fixture owns one set, and every helper works on it. Base set-up runs before the set is
// initialised and base tear-down after it is destroyed, so the set lives entirely within the base
// fixture's lifetime.
class UintSet : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    tsrl_uint_set_init(&s_);
  }
  void TearDown() override {
    tsrl_uint_set_destroy(&s_);
    OpenerTest::TearDown();
  }

  // The count covers the whole pool, so a test takes a baseline first and compares differences
  // with it.
  size_t live() const { return host::fake::pool_live_blocks(tsrl::cmt::opener_pool()); }
  // Both bounds are inclusive, so insert(5, 5) adds one number. The result is 1 on success and 0
  // for an inverted range or a refused allocation.
  int insert(uint64_t a, uint64_t b) {
    const UINT_RANGE r{a, b};
    return tsrl_uint_set_insert(&s_, &r);
  }
  // Removing numbers the set does not hold still counts as success: taking [0, 5] from {[10, 20]}
  // returns 1 and changes nothing.
  int remove(uint64_t a, uint64_t b) {
    const UINT_RANGE r{a, b};
    return tsrl_uint_set_remove(&s_, &r);
  }
  // Adds to whatever the set already holds and then expects exactly rs. The list must therefore be
  // ascending, with a gap between neighbours, and must include anything inserted earlier.
  void fill(const Ranges& rs) {
    for (const auto& [a, b] : rs) ASSERT_EQ(insert(a, b), 1);
    ASSERT_EQ(ranges(), rs);
  }

  // The ranges head to tail, after checking the links both ways, the count, the order and that no
  // two items overlap.
  Ranges ranges() const {
    Ranges out;
    const UINT_SET_ITEM* prev = nullptr;
    for (const UINT_SET_ITEM* x = s_.head; x != nullptr; x = x->next) {
      EXPECT_EQ(x->prev, prev);
      EXPECT_LE(x->range.start, x->range.end);
      // Items never touch either, so that the gaps of an ACK frame are never negative.
      if (prev != nullptr) {
        EXPECT_LT(prev->range.end + 1, x->range.start);
      }
      out.emplace_back(x->range.start, x->range.end);
      prev = x;
    }
    // With an empty set prev is still null here, so the tail must be null along with the head.
    EXPECT_EQ(s_.tail, prev);
    EXPECT_EQ(s_.num_items, out.size());
    return out;
  }

  // One row of a table: the set before, one insertion or removal, the set after.
  struct Case {
    Ranges before;
    uint64_t a, b;
    Ranges after;
  };
  // The array length is deduced from the table, and the flag picks one operation for all of its
  // rows.
  template <size_t N>
  void run_cases(const Case (&cases)[N], bool insertion) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << (insertion ? "insert [" : "remove [") << c.a << ", " << c.b << "]");
      // Each row starts from an empty set, otherwise the ranges left by the row before would make
      // fill() fail.
      tsrl_uint_set_destroy(&s_);
      tsrl_uint_set_init(&s_);
      fill(c.before);
      // A row that changes nothing must succeed too, such as inserting [12, 18] into a set that
      // holds [10, 20].
      ASSERT_EQ(insertion ? insert(c.a, c.b) : remove(c.a, c.b), 1);
      EXPECT_EQ(ranges(), c.after);
    }
  }

  UINT_SET s_;
};

TEST_F(UintSet, OneAtATimeJoinsIntoOneRange) {
  for (uint64_t v : {1, 2, 3}) ASSERT_EQ(insert(v, v), 1);
  EXPECT_EQ(ranges(), (Ranges{{1, 3}}));
  ASSERT_EQ(insert(5, 5), 1);
  EXPECT_EQ(ranges(), (Ranges{{1, 3}, {5, 5}}));
  // 4 touches both neighbours, 3 + 1 and 5 - 1, so two items become one.
  ASSERT_EQ(insert(4, 4), 1);
  EXPECT_EQ(ranges(), (Ranges{{1, 5}}));
}

TEST_F(UintSet, InsertionCases) {
  // Touching is enough to join: [0, 9] merges with [10, 20] because 9 + 1 = 10, while [0, 8]
  // leaves 9 out and stays apart. The rows at kMax have no number after their end, so a touch test
  // that computed end + 1 there would wrap to 0.
  const Case cases[] = {
      {{{10, 20}, {30, 40}}, 0, 100, {{0, 100}}},
      {{{10, 20}, {30, 40}}, 15, 35, {{10, 40}}},
      {{{10, 20}, {30, 40}}, 12, 18, {{10, 20}, {30, 40}}},
      {{{10, 20}, {30, 40}}, 0, 8, {{0, 8}, {10, 20}, {30, 40}}},
      {{{10, 20}, {30, 40}}, 0, 9, {{0, 20}, {30, 40}}},
      {{{10, 20}, {30, 40}}, 21, 29, {{10, 40}}},
      {{{10, 20}, {30, 40}}, 21, 25, {{10, 25}, {30, 40}}},
      {{{10, 20}, {30, 40}}, 25, 29, {{10, 20}, {25, 40}}},
      {{{10, 20}, {30, 40}}, 23, 27, {{10, 20}, {23, 27}, {30, 40}}},
      {{{10, 20}, {30, 40}}, 41, 50, {{10, 20}, {30, 50}}},
      {{{10, 20}, {30, 40}}, 35, 50, {{10, 20}, {30, 50}}},
      {{{10, 20}, {30, 40}, {50, 60}, {70, 80}}, 25, 75, {{10, 20}, {25, 80}}},
      {{{10, 20}, {30, 40}, {50, 60}}, 5, 55, {{5, 60}}},
      // An overlap also joins a neighbour the grown range touches.
      {{{10, 20}, {30, 40}}, 21, 35, {{10, 40}}},
      {{{10, 20}, {30, 40}}, 35, 42, {{10, 20}, {30, 42}}},
      {{{10, 20}, {30, 40}, {45, 50}}, 35, 44, {{10, 20}, {30, 50}}},
      {{{10, 20}, {30, 40}, {45, 50}}, 15, 44, {{10, 50}}},
      {{{10, 20}, {30, 40}}, 25, 35, {{10, 20}, {25, 40}}},
      {{{10, 20}, {30, 40}}, 15, 29, {{10, 40}}},
      {{{kMax - 5, kMax - 3}}, kMax - 1, kMax, {{kMax - 5, kMax - 3}, {kMax - 1, kMax}}},
      {{{kMax - 5, kMax - 3}}, kMax - 2, kMax, {{kMax - 5, kMax}}},
      {{{0, 0}, {kMax, kMax}}, 1, kMax - 1, {{0, kMax}}},
  };
  run_cases(cases, true);
}

TEST_F(UintSet, RemovalCases) {
  // What is left ends one before the removed start and begins one after the removed end: [12, 14]
  // out of [10, 20] leaves 11 and 15 as the new edges. Removing 0 or kMax must leave no piece on
  // the outer side, where that step would wrap.
  const Case cases[] = {
      {{{10, 20}}, 12, 14, {{10, 11}, {15, 20}}},
      {{{10, 20}}, 10, 20, {}},
      {{{10, 20}}, 0, 5, {{10, 20}}},
      {{{10, 20}}, 21, 30, {{10, 20}}},
      {{{10, 20}}, 5, 10, {{11, 20}}},
      {{{10, 20}}, 20, 25, {{10, 19}}},
      {{{10, 20}, {30, 40}, {50, 60}}, 15, 55, {{10, 14}, {56, 60}}},
      {{{10, 20}, {30, 40}, {50, 60}}, 0, 100, {}},
      {{{10, 20}, {30, 40}, {50, 60}}, 21, 49, {{10, 20}, {50, 60}}},
      {{{0, kMax}}, 0, 0, {{1, kMax}}},
      {{{0, kMax}}, kMax, kMax, {{0, kMax - 1}}},
      {{{0, kMax}}, 1, kMax - 1, {{0, 0}, {kMax, kMax}}},
  };
  run_cases(cases, false);
}

TEST_F(UintSet, InvertedRangeIsRefused) {
  fill({{10, 20}});
  EXPECT_EQ(insert(5, 4), 0);
  EXPECT_EQ(remove(5, 4), 0);
  // This inverted range lies inside the stored one, so the refusal cannot come from a lack of
  // overlap.
  EXPECT_EQ(remove(15, 14), 0);
  EXPECT_EQ(ranges(), (Ranges{{10, 20}}));
}

TEST_F(UintSet, Query) {
  EXPECT_EQ(tsrl_uint_set_query(&s_, 0), 0);
  fill({{kMax - 1, kMax}});
  EXPECT_EQ(tsrl_uint_set_query(&s_, kMax), 1);
  EXPECT_EQ(tsrl_uint_set_query(&s_, kMax - 1), 1);
  EXPECT_EQ(tsrl_uint_set_query(&s_, kMax - 2), 0);
  // The set still holds [kMax - 1, kMax] from the first fill. Inserting it again changes nothing,
  // and listing it here keeps the final comparison true.
  fill({{0, 0}, {5, 9}, {kMax - 1, kMax}});
  for (uint64_t v = 0; v < 12; ++v)
    EXPECT_EQ(tsrl_uint_set_query(&s_, v), v == 0 || (v >= 5 && v <= 9)) << v;
}

TEST_F(UintSet, ItemsAreFreedAsTheyAreJoinedOrRemoved) {
  const size_t before = live();
  fill({{10, 20}, {30, 40}, {50, 60}});
  EXPECT_EQ(live(), before + 3);
  ASSERT_EQ(insert(21, 29), 1);  // joins two items into one
  EXPECT_EQ(live(), before + 2);
  ASSERT_EQ(insert(0, 100), 1);
  EXPECT_EQ(live(), before + 1);
  // Cutting the middle out of [0, 100] leaves [0, 9] and [20, 100], so a removal can raise the
  // number of blocks.
  ASSERT_EQ(remove(10, 19), 1);
  EXPECT_EQ(live(), before + 2);
  ASSERT_EQ(remove(0, 100), 1);
  EXPECT_EQ(live(), before);
  fill({{1, 2}, {4, 5}});
  // TearDown destroys the same set again, so this call has to leave it empty and not just free its
  // items.
  tsrl_uint_set_destroy(&s_);
  EXPECT_EQ(live(), before);
  EXPECT_EQ(s_.head, nullptr);
}

TEST_F(UintSet, RefusedAllocationLeavesTheSetUnchanged) {
  fill({{10, 20}, {30, 40}});
  host::fake::fail_pool_alloc_after(0);
  // These inserts need a new item at the front, in the middle and at the end, and the removal
  // after them needs one for the second half of a split. All four must fail, so the refusal lasts
  // beyond a single allocation.
  EXPECT_EQ(insert(0, 5), 0);
  EXPECT_EQ(insert(23, 27), 0);
  EXPECT_EQ(insert(50, 60), 0);
  EXPECT_EQ(remove(12, 14), 0);
  // Joins and trims need no memory.
  EXPECT_EQ(insert(41, 45), 1);
  EXPECT_EQ(remove(10, 12), 1);
  host::fake::fail_pool_alloc_after(-1);
  EXPECT_EQ(ranges(), (Ranges{{13, 20}, {30, 45}}));
}

// Random inserts and removals over a small window, at the bottom and at the top of the 64-bit
// range, compared after every step with a plain set of the same numbers.
TEST_F(UintSet, RandomSequencesMatchAPlainSet) {
  std::mt19937_64 rng = tsrl::test::seeded_rng();
  constexpr uint64_t kWindow = 160;
  // The upper base is kMax - 159, so the last number of the window is exactly kMax and base + b
  // never wraps.
  for (const uint64_t base : {uint64_t{0}, kMax - (kWindow - 1)}) {
    for (int round = 0; round < 40; ++round) {
      tsrl_uint_set_destroy(&s_);
      tsrl_uint_set_init(&s_);
      std::set<uint64_t> model;
      // Some rounds add mostly at the high end, as packet numbers arrive.
      const bool ascending = round % 4 == 0;
      uint64_t next = 0;
      for (int step = 0; step < 300; ++step) {
        // len counts the numbers after a, so 0 means a single number. One draw in three allows up
        // to 39, the others up to 5.
        uint64_t a = rng() % kWindow, len = rng() % (rng() % 3 == 0 ? 40 : 6);
        // An offset of 0 touches the range added last and extends it, while 1 or 2 leaves a gap.
        // Once next reaches the end of the window, the random start is kept.
        if (ascending && next < kWindow) a = next + rng() % 3;
        const uint64_t b = std::min(a + len, kWindow - 1);
        // An ascending start can pass the window: next = 159 plus 2 gives 161, while b is clamped
        // to 159.
        if (a > b) continue;
        const bool add = ascending || rng() % 3 != 0;
        SCOPED_TRACE(testing::Message() << (add ? "insert [" : "remove [") << a << ", " << b
                                        << "] over " << base << " step " << step);
        if (add) {
          ASSERT_EQ(insert(base + a, base + b), 1);
          for (uint64_t v = a; v <= b; ++v) model.insert(base + v);
          next = b + 1;
        } else {
          ASSERT_EQ(remove(base + a, base + b), 1);
          for (uint64_t v = a; v <= b; ++v) model.erase(base + v);
        }
        std::set<uint64_t> got;
        for (const auto& [x, y] : ranges())
          for (uint64_t v = x;; ++v) {
            got.insert(v);
            // The test for the end comes after the insert and uses equality. With y = kMax a
            // condition v <= y would always hold, and ++v would wrap to 0 and never stop.
            if (v == y) break;
          }
        ASSERT_EQ(got, model);
        for (int q = 0; q < 4; ++q) {
          const uint64_t v = base + rng() % kWindow;
          ASSERT_EQ(tsrl_uint_set_query(&s_, v), model.count(v) ? 1 : 0) << v;
        }
        // No two items could be one.
        const Ranges rs = ranges();
        for (size_t i = 1; i < rs.size(); ++i) ASSERT_LT(rs[i - 1].second + 1, rs[i].first);
      }
    }
  }
}

}  // namespace
