// The generic stack: growth, insertion and removal, the sorted flag, the three finds, copies,
// and the typed wrappers.
#include "internal/stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "internal/mem.h"
#include "internal/o_str.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/err.h"
#include "tessrel/stack.h"

namespace tsrl::test {
namespace {

// A comparison gets pointers to two slots of the array, not the elements themselves, so it takes
// two dereferences to reach the int. A null element would be dereferenced here, so stacks holding
// null must not be sorted or searched with this function.
int cmp_int(const void* a, const void* b) {
  const int x = **static_cast<const int* const*>(a);
  const int y = **static_cast<const int* const*>(b);
  // Gives -1, 0 or 1 without the overflow that x - y could run into; for 10 and 30 it is 0 - 1 =
  // -1.
  return (x > y) - (x < y);
}

// Negation cannot overflow, because cmp_int yields nothing outside -1, 0 and 1.
int cmp_int_reverse(const void* a, const void* b) { return -cmp_int(a, b); }

// Answers at random: the sort must stay inside the array whatever it is told.
std::minstd_rand* g_chaos = nullptr;
// The remainders 0, 1 and 2 become -1, 0 and 1. g_chaos must point at a live generator before a
// sort calls this.
int cmp_chaos(const void*, const void*) { return static_cast<int>((*g_chaos)() % 3) - 1; }

using tsrl::test::test_seed;

class StackTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    // The tests read the newest queued error, so one left by earlier work must not be there to be
    // mistaken for theirs.
    ERR_clear_error();
  }
  // Values live here; the stacks hold pointers into it.
  int v[16] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150};

  // Reads the elements through the public calls and copies out the ints, so a test can compare
  // order and values at once. A null element shows as -1, a value v does not hold; a null stack
  // has count -1, so the loop does not run and the result is empty.
  static std::vector<int> contents(const TESSREL_STACK* st) {
    std::vector<int> out;
    for (int i = 0; i < TESSREL_sk_num(st); ++i) {
      auto* p = static_cast<const int*>(TESSREL_sk_value(st, i));
      out.push_back(p ? *p : -1);
    }
    return out;
  }
};

TEST_F(StackTest, NullStackAndBounds) {
  // -1 tells a null stack from an empty one, whose count is 0.
  EXPECT_EQ(TESSREL_sk_num(nullptr), -1);
  EXPECT_EQ(TESSREL_sk_value(nullptr, 0), nullptr);
  EXPECT_EQ(TESSREL_sk_is_sorted(nullptr), 1);
  EXPECT_EQ(TESSREL_sk_push(nullptr, &v[1]), 0);
  EXPECT_EQ(TESSREL_sk_pop(nullptr), nullptr);
  EXPECT_EQ(TESSREL_sk_find(nullptr, &v[1]), -1);
  // These four calls have no result to check; the test passes if they return. The null release
  // function is never needed, as there are no elements.
  TESSREL_sk_free(nullptr);
  TESSREL_sk_pop_free(nullptr, nullptr);
  TESSREL_sk_zero(nullptr);
  TESSREL_sk_sort(nullptr);

  TESSREL_STACK* st = TESSREL_sk_new_null();
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->data, nullptr);  // allocation is postponed
  EXPECT_EQ(TESSREL_sk_num(st), 0);
  EXPECT_EQ(TESSREL_sk_pop(st), nullptr);
  EXPECT_EQ(TESSREL_sk_shift(st), nullptr);
  // Push returns the new count, so 0 is free to mean failure.
  ASSERT_EQ(TESSREL_sk_push(st, &v[1]), 1);
  ASSERT_EQ(TESSREL_sk_push(st, &v[2]), 2);
  EXPECT_EQ(TESSREL_sk_value(st, -1), nullptr);
  EXPECT_EQ(TESSREL_sk_value(st, 2), nullptr);
  EXPECT_EQ(TESSREL_sk_value(st, 1), &v[2]);
  // With two elements, index 2 is the first one past the end; a delete there returns null, as does
  // a negative index, and removes nothing.
  EXPECT_EQ(TESSREL_sk_delete(st, 2), nullptr);
  EXPECT_EQ(TESSREL_sk_delete(st, -1), nullptr);
  TESSREL_sk_free(st);

  // Insertion into a null stack is a caller's error.
  EXPECT_EQ(TESSREL_sk_insert(nullptr, &v[1], 0), 0);
  // Both sides go through the same macro, so only the reason parts are compared.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
}

// Each growth multiplies the capacity by 8/5 in whole numbers: 4 * 8 / 5 = 6, 6 * 8 / 5 = 9, 9 * 8
// / 5 = 14, and so on up to 89 * 8 / 5 = 142.
TEST_F(StackTest, GrowthByEightFifths) {
  TESSREL_STACK* st = TESSREL_sk_new_null();
  ASSERT_NE(st, nullptr);
  std::vector<int> sizes;
  // Ninety pushes are just enough to see the last step, since the 90th no longer fits into 89
  // slots.
  for (int i = 0; i < 90; ++i) {
    ASSERT_EQ(TESSREL_sk_push(st, &v[i % 16]), i + 1);
    // Notes a capacity only when it differs from the previous one, which leaves one entry for each
    // growth.
    if (sizes.empty() || sizes.back() != st->num_alloc) sizes.push_back(st->num_alloc);
  }
  EXPECT_EQ(sizes, (std::vector<int>{4, 6, 9, 14, 22, 35, 56, 89, 142}));
  TESSREL_sk_free(st);
}

TEST_F(StackTest, ReserveIsExact) {
  TESSREL_STACK* st = TESSREL_sk_new_reserve(nullptr, 10);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->num_alloc, 10);
  EXPECT_EQ(TESSREL_sk_num(st), 0);
  for (int i = 1; i <= 3; ++i) ASSERT_GT(TESSREL_sk_push(st, &v[i]), 0);
  ASSERT_EQ(TESSREL_sk_reserve(st, 19), 1);
  // The reserve counts from the elements held, not from the old capacity: 3 + 19 = 22, not 10 + 19
  // = 29, and the growth factor plays no part.
  EXPECT_EQ(st->num_alloc, 22);
  // Reserving nothing shrinks the array to what the elements need, at least 4 slots.
  ASSERT_EQ(TESSREL_sk_reserve(st, 0), 1);
  EXPECT_EQ(st->num_alloc, 4);
  EXPECT_EQ(contents(st), (std::vector<int>{10, 20, 30}));
  // A negative count acts like zero: it succeeds and leaves the minimum of 4 slots.
  EXPECT_EQ(TESSREL_sk_reserve(st, -5), 1);
  EXPECT_EQ(st->num_alloc, 4);

  ERR_clear_error();
  // The refusal must queue an error of its own, so the queue is cleared just before.
  EXPECT_EQ(TESSREL_sk_reserve(st, 0x3FFFFFFF), 0);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_CRYPTO);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), CRYPTO_R_TOO_MANY_RECORDS);
  EXPECT_EQ(TESSREL_sk_new_reserve(nullptr, 0x40000000), nullptr);
  EXPECT_EQ(TESSREL_sk_reserve(nullptr, 1), 0);
  TESSREL_sk_free(st);

  // Reserving zero slots for a new stack still postpones the array, even when a comparison is
  // given.
  TESSREL_STACK* empty = TESSREL_sk_new_reserve(cmp_int, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->data, nullptr);
  TESSREL_sk_free(empty);
}

TEST_F(StackTest, InsertAndRemove) {
  TESSREL_STACK* st = TESSREL_sk_new_null();
  ASSERT_NE(st, nullptr);
  for (int i = 1; i <= 3; ++i) TESSREL_sk_push(st, &v[i]);
  EXPECT_EQ(TESSREL_sk_insert(st, &v[4], 100), 4);  // appends
  EXPECT_EQ(TESSREL_sk_insert(st, &v[5], -1), 5);   // appends
  // An index inside the stack shifts the rest up: 10 20 30 40 50 becomes 10 60 20 30 40 50, and
  // the unshift then puts 70 in front.
  EXPECT_EQ(TESSREL_sk_insert(st, &v[6], 1), 6);
  EXPECT_EQ(TESSREL_sk_unshift(st, &v[7]), 7);
  EXPECT_EQ(TESSREL_sk_push(st, nullptr), 8);  // null elements are allowed
  EXPECT_EQ(contents(st), (std::vector<int>{70, 10, 60, 20, 30, 40, 50, -1}));

  const int slots = st->num_alloc;
  // Null here is the element pushed last, not the sign of an empty stack; the two results look
  // alike, and only the count tells them apart.
  EXPECT_EQ(TESSREL_sk_pop(st), nullptr);
  EXPECT_EQ(TESSREL_sk_shift(st), &v[7]);
  EXPECT_EQ(TESSREL_sk_delete(st, 1), &v[6]);
  // The element is looked up by its address. v[15] was never added, so the next call finds nothing
  // and returns null.
  EXPECT_EQ(TESSREL_sk_delete_ptr(st, &v[4]), &v[4]);
  EXPECT_EQ(TESSREL_sk_delete_ptr(st, &v[15]), nullptr);
  EXPECT_EQ(TESSREL_sk_delete(st, TESSREL_sk_num(st) - 1), &v[5]);
  EXPECT_EQ(contents(st), (std::vector<int>{10, 20, 30}));
  EXPECT_EQ(st->num_alloc, slots);  // removal keeps the array

  EXPECT_EQ(TESSREL_sk_set(st, 1, &v[9]), &v[9]);
  EXPECT_EQ(contents(st), (std::vector<int>{10, 90, 30}));
  ERR_clear_error();
  // With three elements, index 3 is out of range: set replaces an existing slot and does not
  // append as insert does.
  EXPECT_EQ(TESSREL_sk_set(st, 3, &v[9]), nullptr);
  const char* data = nullptr;
  int flags = 0;
  const unsigned long e = ERR_peek_last_error_data(&data, &flags);
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_CRYPTO);
  EXPECT_EQ(ERR_GET_REASON(e), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  EXPECT_STREQ(data, "i=3");
  EXPECT_EQ(TESSREL_sk_set(st, -1, &v[9]), nullptr);
  // Both failures give the same packed code, so the index in the error data is what tells them
  // apart.
  EXPECT_EQ(ERR_peek_last_error_data(&data, &flags), e);
  EXPECT_STREQ(data, "i=-1");
  EXPECT_EQ(TESSREL_sk_set(nullptr, 0, &v[9]), nullptr);

  TESSREL_sk_zero(st);
  EXPECT_EQ(TESSREL_sk_num(st), 0);
  // Emptying the stack keeps the array, so its first slot can still be read, and it must have been
  // cleared.
  EXPECT_EQ(st->data[0], nullptr);
  TESSREL_sk_free(st);
}

TEST_F(StackTest, SortedFlagFollowsEveryChange) {
  TESSREL_STACK* st = TESSREL_sk_new(cmp_int);
  ASSERT_NE(st, nullptr);
  // A new stack counts as unsorted even while it is empty; only a sort sets the flag.
  EXPECT_EQ(TESSREL_sk_is_sorted(st), 0);
  TESSREL_sk_sort(st);
  EXPECT_EQ(TESSREL_sk_is_sorted(st), 1);  // empty stacks sort too
  for (const int i : {3, 1, 2}) TESSREL_sk_push(st, &v[i]);
  EXPECT_EQ(TESSREL_sk_is_sorted(st), 0);
  TESSREL_sk_sort(st);
  EXPECT_EQ(TESSREL_sk_is_sorted(st), 1);
  EXPECT_EQ(contents(st), (std::vector<int>{10, 20, 30}));
  TESSREL_sk_delete(st, 0);
  TESSREL_sk_pop(st);
  EXPECT_EQ(TESSREL_sk_is_sorted(st), 1);  // removal keeps the order
  TESSREL_sk_unshift(st, &v[9]);
  EXPECT_EQ(TESSREL_sk_is_sorted(st), 0);
  TESSREL_sk_sort(st);
  // The stack holds 20 and 90 here, so putting 10 in front leaves it in order. The flag drops all
  // the same, because set does not look at the values.
  TESSREL_sk_set(st, 0, &v[1]);
  EXPECT_EQ(TESSREL_sk_is_sorted(st), 0);
  TESSREL_sk_sort(st);
  // The call returns the previous function, which lets a caller put it back later.
  EXPECT_EQ(TESSREL_sk_set_cmp_func(st, cmp_int), cmp_int);
  EXPECT_EQ(TESSREL_sk_is_sorted(st), 1);  // the same function keeps the flag
  EXPECT_EQ(TESSREL_sk_set_cmp_func(st, cmp_int_reverse), cmp_int);
  EXPECT_EQ(TESSREL_sk_is_sorted(st), 0);
  TESSREL_sk_sort(st);
  EXPECT_EQ(contents(st), (std::vector<int>{90, 10}));

  // Without a comparison nothing is sorted and the flag stays.
  TESSREL_STACK* plain = TESSREL_sk_new_null();
  TESSREL_sk_push(plain, &v[2]);
  TESSREL_sk_push(plain, &v[1]);
  TESSREL_sk_sort(plain);
  EXPECT_EQ(TESSREL_sk_is_sorted(plain), 0);
  EXPECT_EQ(contents(plain), (std::vector<int>{20, 10}));
  TESSREL_sk_free(plain);
  TESSREL_sk_free(st);
}

TEST_F(StackTest, SortMatchesStdSortAndSurvivesABadComparison) {
  const uint64_t seed = test_seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (replay with TESSREL_TEST_SEED)");
  std::minstd_rand rng(seed);
  std::vector<int> values(500);
  // Five hundred values below 100 must contain many duplicates, so the sort also meets equal
  // elements.
  for (auto& x : values) x = static_cast<int>(rng() % 100);
  TESSREL_STACK* st = TESSREL_sk_new(cmp_int);
  // The stack holds pointers into the vector, which therefore must not be resized while the stack
  // is in use.
  for (auto& x : values) TESSREL_sk_push(st, &x);
  TESSREL_sk_sort(st);
  std::vector<int> want = values;
  std::sort(want.begin(), want.end());
  // Values are compared, not addresses, so the order among equal elements does not matter.
  EXPECT_EQ(contents(st), want);

  // The comparison draws from the same generator as the values, so the printed seed replays its
  // answers too.
  g_chaos = &rng;
  TESSREL_sk_set_cmp_func(st, cmp_chaos);
  TESSREL_sk_sort(st);
  std::vector<int> got = contents(st);
  // The chaotic sort may leave any order; sorting the copy reduces the check to which values are
  // present.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);  // every element still there exactly once
  // The generator is local to this test, so the global pointer must not outlive it.
  g_chaos = nullptr;
  TESSREL_sk_free(st);
}

TEST_F(StackTest, FindUnsortedScansWithoutSorting) {
  // The key has an address of its own, so a match can come only from the comparison, not from
  // equal pointers.
  int a = 20, b = 20, key = 20, missing = 25;
  TESSREL_STACK* st = TESSREL_sk_new(cmp_int);
  TESSREL_sk_push(st, &v[3]);
  TESSREL_sk_push(st, &a);
  TESSREL_sk_push(st, &v[1]);
  TESSREL_sk_push(st, &b);
  EXPECT_EQ(TESSREL_sk_find(st, &key), 1);
  EXPECT_EQ(TESSREL_sk_is_sorted(st), 0);
  EXPECT_EQ(contents(st), (std::vector<int>{30, 20, 10, 20}));
  int count = -1;
  // In 30 20 10 20 the first match is at index 1, and the count covers both matches although they
  // are not adjacent.
  EXPECT_EQ(TESSREL_sk_find_all(st, &key, &count), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(TESSREL_sk_find(st, &missing), -1);
  // On an unsorted stack a miss gives -1 here as well; the nearest element is reported only once
  // the stack is sorted.
  EXPECT_EQ(TESSREL_sk_find_ex(st, &missing), -1);
  EXPECT_EQ(TESSREL_sk_find_all(st, &missing, &count), -1);
  EXPECT_EQ(count, 0);
  // A null key must be answered before the comparison runs, as cmp_int would dereference it.
  EXPECT_EQ(TESSREL_sk_find(st, nullptr), -1);
  EXPECT_EQ(TESSREL_sk_find_all(st, nullptr, &count), -1);
  EXPECT_EQ(count, 0);
  TESSREL_sk_free(st);

  // Without a comparison the pointers themselves are compared.
  TESSREL_STACK* plain = TESSREL_sk_new_null();
  TESSREL_sk_push(plain, &a);
  TESSREL_sk_push(plain, &b);
  TESSREL_sk_push(plain, nullptr);
  EXPECT_EQ(TESSREL_sk_find(plain, &b), 1);
  // The key holds 20 like a and b, but its address is not in the stack.
  EXPECT_EQ(TESSREL_sk_find(plain, &key), -1);
  EXPECT_EQ(TESSREL_sk_find(plain, nullptr), 2);
  EXPECT_EQ(TESSREL_sk_find_all(plain, &a, &count), 0);
  EXPECT_EQ(count, 1);
  TESSREL_sk_free(plain);
}

TEST_F(StackTest, FindSortedUsesBinarySearch) {
  int x = 20, y = 20, z = 20, key = 20, gap = 25, low = 5, high = 99;
  TESSREL_STACK* st = TESSREL_sk_new(cmp_int);
  TESSREL_sk_push(st, &v[3]);
  TESSREL_sk_push(st, &x);
  TESSREL_sk_push(st, &v[1]);
  TESSREL_sk_push(st, &y);
  TESSREL_sk_push(st, &z);
  TESSREL_sk_sort(st);
  int count = 0;
  // Sorted, the stack reads 10 20 20 20 30. A binary search may land anywhere in the run of 20s,
  // but the result must be its first index, 1, with all three counted.
  EXPECT_EQ(TESSREL_sk_find_all(st, &key, &count), 1);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(TESSREL_sk_find(st, &key), 1);
  EXPECT_EQ(TESSREL_sk_find_all(st, &gap, &count), -1);
  EXPECT_EQ(count, 0);
  TESSREL_sk_free(st);

  TESSREL_STACK* s3 = TESSREL_sk_new(cmp_int);
  for (const int i : {1, 2, 3}) TESSREL_sk_push(s3, &v[i]);
  TESSREL_sk_sort(s3);
  EXPECT_EQ(TESSREL_sk_find_ex(s3, &gap), 2);  // the last element compared, 30
  EXPECT_EQ(TESSREL_sk_find(s3, &gap), -1);
  // Values outside the range end at the nearest edge: 5 at index 0 and 99 at index 2. A caller
  // must compare the element found to learn whether it really matches.
  EXPECT_EQ(TESSREL_sk_find_ex(s3, &low), 0);
  EXPECT_EQ(TESSREL_sk_find_ex(s3, &high), 2);
  EXPECT_EQ(TESSREL_sk_find_ex(s3, &v[2]), 1);
  TESSREL_sk_free(s3);

  TESSREL_STACK* empty = TESSREL_sk_new(cmp_int);
  // Starts at a value no search here yields, which shows that the count is written even for an
  // empty stack.
  count = 7;
  EXPECT_EQ(TESSREL_sk_find_all(empty, &key, &count), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(TESSREL_sk_find_ex(empty, &key), -1);
  TESSREL_sk_free(empty);
}

// The release functions get nothing but the element, so their log is reached through this global.
// A test must set it before either of them runs.
std::vector<int>* g_freed = nullptr;
int g_copies_left = 0;

// Reads the value before releasing the memory. The element must be non-null and come from the
// library's allocator, as those made by copy_limited do.
void free_counted(void* p) {
  g_freed->push_back(*static_cast<int*>(p));
  TSRL_free(p);
}

void* copy_limited(const void* p) {
  // The old value is tested before the decrement: with 3 left, three calls succeed and the fourth
  // returns null.
  if (g_copies_left-- <= 0) return nullptr;
  return TSRL_memdup(p, sizeof(int));
}

// Logs without releasing, for elements that live in the fixture's array and not on the heap.
void record_value(void* p) { g_freed->push_back(*static_cast<int*>(p)); }

TEST_F(StackTest, CopiesAndPopFree) {
  std::vector<int> freed;
  g_freed = &freed;
  TESSREL_STACK* st = TESSREL_sk_new(cmp_int);
  TESSREL_sk_push(st, &v[1]);
  TESSREL_sk_push(st, nullptr);
  TESSREL_sk_push(st, &v[2]);
  TESSREL_sk_push(st, &v[3]);
  TESSREL_sk_push(st, &v[4]);

  // A dup has an array of its own but shares the elements. The push below therefore leaves the
  // original at 5, and the dup is released with sk_free, which does not touch the elements.
  TESSREL_STACK* dup = TESSREL_sk_dup(st);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->num_alloc, st->num_alloc);
  EXPECT_EQ(dup->comp, st->comp);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(TESSREL_sk_value(dup, i), TESSREL_sk_value(st, i));
  TESSREL_sk_push(dup, &v[5]);
  EXPECT_EQ(TESSREL_sk_num(st), 5);
  TESSREL_sk_free(dup);

  g_copies_left = 100;
  TESSREL_STACK* deep = TESSREL_sk_deep_copy(st, copy_limited, free_counted);
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(contents(deep), (std::vector<int>{10, -1, 20, 30, 40}));
  EXPECT_EQ(TESSREL_sk_value(deep, 1), nullptr);
  EXPECT_NE(TESSREL_sk_value(deep, 0), &v[1]);
  // A deep copy gets exactly one slot for each element, unlike the dup, which takes over the
  // capacity of its source.
  EXPECT_EQ(deep->num_alloc, 5);
  TESSREL_sk_pop_free(deep, free_counted);  // index order, nulls skipped
  EXPECT_EQ(freed, (std::vector<int>{10, 20, 30, 40}));

  // The fourth copy fails: the three made are released from the last one back.
  freed.clear();
  // The null in second place needs no copy, so 10, 20 and 30 use up the three copies and the one
  // for 40 fails.
  g_copies_left = 3;
  EXPECT_EQ(TESSREL_sk_deep_copy(st, copy_limited, free_counted), nullptr);
  EXPECT_EQ(freed, (std::vector<int>{30, 20, 10}));

  TESSREL_STACK* from_null = TESSREL_sk_dup(nullptr);
  ASSERT_NE(from_null, nullptr);
  EXPECT_EQ(TESSREL_sk_num(from_null), 0);
  EXPECT_EQ(from_null->comp, nullptr);
  TESSREL_sk_free(from_null);
  TESSREL_STACK* empty = TESSREL_sk_new(cmp_int);
  TESSREL_STACK* empty_dup = TESSREL_sk_dup(empty);
  ASSERT_NE(empty_dup, nullptr);
  EXPECT_EQ(empty_dup->data, nullptr);
  EXPECT_EQ(empty_dup->num_alloc, 0);
  TESSREL_sk_free(empty_dup);
  TESSREL_sk_free(empty);

  freed.clear();
  TESSREL_sk_pop_free(st, record_value);
  EXPECT_EQ(freed, (std::vector<int>{10, 20, 30, 40}));
  g_freed = nullptr;
}

struct Item {
  int key;
};
int item_cmp(const Item* const* a, const Item* const* b) { return (*a)->key - (*b)->key; }

TEST_F(StackTest, TypedWrappersAreCastsOverTheCApi) {
  Item items[] = {{3}, {1}, {2}};
  // sk_compare turns the typed comparison into the untyped form the stack stores, with item_cmp
  // fixed as a template argument.
  StackOf<Item>* st = sk_new<Item>(sk_compare<Item, item_cmp>);
  ASSERT_NE(st, nullptr);
  for (auto& it : items) EXPECT_GT(sk_push(st, &it), 0);
  sk_sort(st);
  EXPECT_EQ(sk_num(st), 3);
  EXPECT_EQ(sk_value(st, 0)->key, 1);
  EXPECT_EQ(sk_value(st, 2)->key, 3);
  const Item probe{2};
  // The probe is a separate object; only its key takes part in the comparison. The sorted keys are
  // 1 2 3, so it matches at index 1.
  EXPECT_EQ(sk_find(st, &probe), 1);
  EXPECT_EQ(sk_raw(st)->sorted, 1);
  EXPECT_EQ(sk_pop(st)->key, 3);
  sk_free(st);
}

}  // namespace
}  // namespace tsrl::test
