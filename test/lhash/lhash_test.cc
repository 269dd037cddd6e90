// The linear hash table: growth and shrinking by one bucket, replacement, traversal, hashes.
#include "internal/lhash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/fake.h"
#include "support/opener_fixture.h"
#include "support/seed.h"

namespace {

using tsrl::test::OpenerTest;
class LHash : public OpenerTest {};

// Hash and comparison read key alone, so items that differ only in payload count as equal and
// replace each other.
struct Item {
  int key;
  int payload;
};

// The int is converted to unsigned and the product wraps at 32 bits: key 2 gives 5308871522 -
// 4294967296 = 1013904226. As the multiplier is odd, different keys keep different hashes.
unsigned long item_hash(const void* p) { return static_cast<const Item*>(p)->key * 2654435761u; }
int item_cmp(const void* a, const void* b) {
  // Gives 0 for equal and 1 for different, with no ordering between items.
  return static_cast<const Item*>(a)->key != static_cast<const Item*>(b)->key;
}

TEST_F(LHash, SixteenItemsFitBeforeTheSeventeenthAddsABucket) {
  TESSREL_LHASH* lh = TESSREL_LH_new(item_hash, item_cmp);
  ASSERT_TRUE(lh);
  // Sized once up front: the table keeps pointers to the elements, so the vector must not
  // reallocate while they are in it.
  std::vector<Item> items(17);
  for (int i = 0; i < 16; ++i) {
    items[i] = {i, i};
    EXPECT_EQ(TESSREL_LH_insert(lh, &items[i]), nullptr);
  }
  EXPECT_EQ(lh->num_nodes, 8u);
  items[16] = {16, 16};
  TESSREL_LH_insert(lh, &items[16]);  // 16 * 256 / 8 = 512 reaches the up load
  EXPECT_EQ(lh->num_nodes, 9u);
  EXPECT_EQ(TESSREL_LH_num_items(lh), 17u);
  // Adding a bucket moves items between buckets; finding all 17 by address shows that none was
  // lost.
  for (auto& it : items) EXPECT_EQ(TESSREL_LH_retrieve(lh, &it), &it);
  TESSREL_LH_free(lh);
}

TEST_F(LHash, InsertingAnEqualItemReplacesIt) {
  TESSREL_LHASH* lh = TESSREL_LH_new(item_hash, item_cmp);
  Item a{7, 1}, b{7, 2}, absent{8, 0};
  EXPECT_EQ(TESSREL_LH_insert(lh, &a), nullptr);
  EXPECT_EQ(TESSREL_LH_insert(lh, &b), &a);
  EXPECT_EQ(TESSREL_LH_num_items(lh), 1u);
  // A lookup returns the stored pointer, not the probe: a matches by key, but b is what the table
  // holds.
  EXPECT_EQ(TESSREL_LH_retrieve(lh, &a), &b);
  EXPECT_EQ(TESSREL_LH_delete(lh, &absent), nullptr);
  EXPECT_EQ(TESSREL_LH_num_items(lh), 1u);
  // Deletion also goes by key, so passing a, which was replaced earlier, removes b and returns it.
  EXPECT_EQ(TESSREL_LH_delete(lh, &a), &b);
  EXPECT_EQ(TESSREL_LH_num_items(lh), 0u);
  EXPECT_EQ(TESSREL_LH_error(lh), 0);
  TESSREL_LH_free(lh);
  TESSREL_LH_free(nullptr);
  EXPECT_EQ(TESSREL_LH_num_items(nullptr), 0u);
}

TEST_F(LHash, NeverShrinksBelowSixteenBucketsAndNotWithDownLoadZero) {
  TESSREL_LHASH* lh = TESSREL_LH_new(item_hash, item_cmp);
  std::vector<Item> items(200);
  for (int i = 0; i < 200; ++i) {
    items[i] = {i, 0};
    TESSREL_LH_insert(lh, &items[i]);
  }
  uint32_t grown = lh->num_nodes;
  // The 199th insertion finds 198 * 256 / 99 = 512 and makes the hundredth bucket, far above the
  // floor of 16.
  EXPECT_GT(grown, 16u);
  // With the down load at 0 a traversal that deletes every item never contracts.
  TESSREL_LH_set_down_load(lh, 0);
  // A lambda passed as a plain function pointer cannot capture, so the callback reaches the table
  // through this static.
  static TESSREL_LHASH* current;
  current = lh;
  TESSREL_LH_doall(lh, [](void* p) { TESSREL_LH_delete(current, p); });
  EXPECT_EQ(TESSREL_LH_num_items(lh), 0u);
  EXPECT_EQ(lh->num_nodes, grown);
  TESSREL_LH_set_down_load(lh, 256);
  EXPECT_EQ(TESSREL_LH_get_down_load(lh), 256u);
  // Refill and delete with the normal down load: it stops at 16 buckets.
  for (auto& it : items) TESSREL_LH_insert(lh, &it);
  for (auto& it : items) TESSREL_LH_delete(lh, &it);
  // The floor is higher than the starting size: a new table has 8 buckets, but one that has grown
  // stops shrinking at 16.
  EXPECT_EQ(lh->num_nodes, 16u);
  TESSREL_LH_free(lh);
}

TEST_F(LHash, RandomOperationsAgreeWithAStandardMap) {
  std::mt19937_64 rng = tsrl::test::seeded_rng();
  TESSREL_LHASH* lh = TESSREL_LH_new(item_hash, item_cmp);
  // One fixed slot for each key, so the pointer stored for a key stays valid through all steps.
  std::vector<Item> pool(512);
  std::unordered_map<int, Item*> ref;
  for (int step = 0; step < 20000; ++step) {
    int k = static_cast<int>(rng() % 512);
    Item probe{k, 0};
    switch (rng() % 3) {
      case 0: {
        // The slot may already be in the table. Rewriting it leaves the key as it was, so the item
        // still belongs to the same bucket.
        pool[k] = {k, step};
        void* old = TESSREL_LH_insert(lh, &pool[k]);
        // Checked before the map is updated. count comes first because ref[k] on a missing key
        // would add an entry and upset the size comparison below.
        EXPECT_EQ(old, ref.count(k) ? ref[k] : nullptr);
        ref[k] = &pool[k];
        break;
      }
      case 1: {
        void* got = TESSREL_LH_delete(lh, &probe);
        EXPECT_EQ(got, ref.count(k) ? ref[k] : nullptr);
        ref.erase(k);
        break;
      }
      default:
        EXPECT_EQ(TESSREL_LH_retrieve(lh, &probe), ref.count(k) ? ref[k] : nullptr);
    }
    ASSERT_EQ(TESSREL_LH_num_items(lh), ref.size());
  }
  TESSREL_LH_free(lh);
}

TEST_F(LHash, DefaultsHashAndCompareStrings) {
  TESSREL_LHASH* lh = TESSREL_LH_new(nullptr, nullptr);
  char a[] = "alpha", b[] = "beta";
  // A separate copy of the text at another address, so the lookup succeeds only if the default
  // comparison looks at the characters.
  std::string probe = "alpha";
  TESSREL_LH_insert(lh, a);
  TESSREL_LH_insert(lh, b);
  EXPECT_EQ(TESSREL_LH_retrieve(lh, probe.c_str()), a);
  int count = 0;
  TESSREL_LH_doall_arg(
      lh, [](void*, void* arg) { ++*static_cast<int*>(arg); }, &count);
  EXPECT_EQ(count, 2);
  TESSREL_LH_free(lh);
}

// A hash function in 68k code: the table settles that once, and every hashing call still runs in
// the emulator (a direct call would jump into the registration record).
uintptr_t emulated_hash(const host::fake::Cpu68k&) { return 5; }

TEST_F(LHash, HashInCodeOf68kRunsInTheEmulatorEachCall) {
  static const void* code = host::fake::register_68k(emulated_hash);
  auto hash = reinterpret_cast<TESSREL_LH_HASHFUNC>(const_cast<void*>(code));
  TESSREL_LHASH* lh = TESSREL_LH_new(hash, item_cmp);
  ASSERT_TRUE(lh);
  Item a{1, 1}, b{2, 2};
  // The emulation counter is shared by the process, so only the difference from here counts.
  const int before = host::fake::last_emulation().calls;
  EXPECT_EQ(TESSREL_LH_insert(lh, &a), nullptr);
  EXPECT_EQ(TESSREL_LH_insert(lh, &b), nullptr);
  EXPECT_EQ(TESSREL_LH_retrieve(lh, &a), &a);
  EXPECT_EQ(TESSREL_LH_retrieve(lh, &b), &b);
  // Two insertions and two lookups make four hash calls. Both items hash to 5 and are told apart
  // by item_cmp, which is native and adds nothing to the count.
  EXPECT_EQ(host::fake::last_emulation().calls, before + 4);
  TESSREL_LH_free(lh);
}

TEST(StringHash, FollowsItsDefinition) {
  EXPECT_EQ(TESSREL_LH_strhash(nullptr), 0u);
  EXPECT_EQ(TESSREL_LH_strhash(""), 0u);
  // "a": v = 256 | 0x61 = 0x161, k = ((v >> 2) ^ v) & 15 = 9, r = 0x161 * 0x161 = 0x1E6C1,
  // result r ^ (r >> 16) = 0x1E6C0.
  EXPECT_EQ(TESSREL_LH_strhash("a"), 0x1E6C0u);
  // Only the strcasehash variant ignores case; strhash must tell the two spellings apart.
  EXPECT_EQ(tsrl_lh_strcasehash("ABC"), tsrl_lh_strcasehash("abc"));
  EXPECT_NE(TESSREL_LH_strhash("ABC"), TESSREL_LH_strhash("abc"));
  EXPECT_EQ(tsrl_lh_strcasehash(nullptr), 0u);
}

}  // namespace
