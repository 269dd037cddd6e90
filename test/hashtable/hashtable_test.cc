// The RCU hash table: the FNV-1a hash, neighbourhood sizing, the lockless probe into following
// neighbourhoods, growth, replacement, deletion, flushing, walks and filters.
#include "internal/hashtable.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "host/fake.h"
#include "internal/mem.h"
#include "internal/runtime.h"
#include "support/alloc_sweep.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::OpenerTest;

struct Key {
  HT_KEY header;
  uint8_t buf[16];
  // The number's bytes from the low one up on every processor: first_byte_hash sees its low byte.
  explicit Key(uint32_t n) : header{sizeof buf, buf}, buf{} {
    for (size_t b = 0; b < sizeof n; ++b) buf[b] = static_cast<uint8_t>(n >> (8 * b));
  }
  Key(const Key&) = delete;
};

void* val(uintptr_t n) { return reinterpret_cast<void*>(n); }
uintptr_t num(const HT_VALUE* v) { return reinterpret_cast<uintptr_t>(v->value); }

// Puts every key with the same first byte into one neighbourhood.
uint64_t first_byte_hash(uint8_t* key, size_t) { return key[0]; }

std::vector<uintptr_t> g_freed;
void record_free(HT_VALUE* v) { g_freed.push_back(num(v)); }

class HashTableTest : public OpenerTest {
 protected:
  void TearDown() override {
    tsrl_ht_free(ht_);
    g_freed.clear();
    OpenerTest::TearDown();
  }
  HT* make(uint32_t init, bool lockless, HT_HASH_FN hash = nullptr, HT_FREE_FN free_fn = nullptr) {
    HT_CONFIG conf{nullptr, free_fn, hash, init, 1, lockless ? 1u : 0u};
    ht_ = tsrl_ht_new(&conf);
    return ht_;
  }
  int insert(uint32_t k, uintptr_t v, HT_VALUE** old = nullptr) {
    Key key(k);
    HT_VALUE value{val(v), nullptr, {0, nullptr}};
    return tsrl_ht_insert(ht_, &key.header, &value, old);
  }
  int del(uint32_t k) {
    Key key(k);
    return tsrl_ht_delete(ht_, &key.header);
  }
  HT_VALUE* get(uint32_t k) {
    Key key(k);
    return tsrl_ht_get(ht_, &key.header);
  }
  // Fills distinct keys until the table reports no room; the count that fitted.
  size_t fill() {
    size_t n = 0;
    for (uint32_t k = 1;; ++k) {
      const int rc = insert(k, k);
      if (rc == -1) return n;
      EXPECT_EQ(rc, 1);
      if (rc != 1) return n;
      ++n;
    }
  }
  HT* ht_ = nullptr;
};

// Reference values of the published 64-bit FNV-1a.
TEST(Fnv1a, ReferenceValues) {
  struct {
    const char* text;
    uint64_t hash;
  } const cases[] = {
      {"", 0xcbf29ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL},
      {"foobar", 0x85944171f73967e8ULL},
  };
  for (const auto& c : cases) {
    std::string s(c.text);
    EXPECT_EQ(fnv1a_hash(reinterpret_cast<uint8_t*>(s.data()), s.size()), c.hash) << c.text;
  }
}

// The hash takes zero-padded keys (the name map's 64-byte names) in one step for the padding: it
// must agree with the byte-at-a-time definition for text followed by any run of zeros, zeros
// inside the text, and keys of zeros only.
TEST(Fnv1a, ZeroPaddedKeysMatchTheBytewiseDefinition) {
  auto reference = [](const std::vector<uint8_t>& key) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (uint8_t b : key) h = (h ^ b) * 0x100000001b3ULL;
    return h;
  };
  struct {
    const char* text;
    size_t text_len;  // may hold zeros
    size_t zeros;
  } const cases[] = {
      {"", 0, 1},          {"", 0, 7},         {"", 0, 8},
      {"", 0, 64},         {"", 0, 65},        {"", 0, 200},
      {"a", 1, 0},         {"a", 1, 63},       {"SHA2-256", 8, 56},
      {"SHA2-256", 8, 57}, {"x\0y", 3, 61},    {"AES-128-CTR", 11, 53},
      {"1234567", 7, 1},   {"12345678", 8, 8}, {"123456789", 9, 129},
      {"\0\0z", 3, 9},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> key(c.text, c.text + c.text_len);
    key.resize(c.text_len + c.zeros, 0);
    EXPECT_EQ(fnv1a_hash(key.data(), key.size()), reference(key))
        << c.text_len << " bytes of text, " << c.zeros << " zeros";
  }
}

// A lockless table never grows, so the count that fits tells the neighbourhood count: four
// entries each.
TEST_F(HashTableTest, NeighbourhoodCountIsRoundedUpToAPowerOfTwo) {
  struct {
    uint32_t init;
    size_t entries;
  } const cases[] = {{0, 64}, {1, 4}, {3, 16}, {1000, 4096}, {2048, 8192}};
  for (const auto& c : cases) {
    ASSERT_NE(make(c.init, true), nullptr);
    EXPECT_EQ(fill(), c.entries) << "init " << c.init;
    EXPECT_EQ(tsrl_ht_count(ht_), c.entries);
    tsrl_ht_free(ht_);
    ht_ = nullptr;
  }
}

TEST_F(HashTableTest, LocklessProbeMovesToTheNextNeighbourhood) {
  ASSERT_NE(make(16, true, first_byte_hash), nullptr);
  // Keys 0x000, 0x100, ... share first byte 0: neighbourhood 0 holds four, the fifth goes on.
  for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(insert(i << 8, 100 + i), 1);
  for (uint32_t i = 0; i < 5; ++i) {
    HT_VALUE* v = get(i << 8);
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(num(v), 100 + i);
  }
  EXPECT_EQ(get(7u << 8), nullptr);
  // A key of neighbourhood 1 now starts behind the intruder and still fits.
  ASSERT_EQ(insert(1, 200), 1);
  EXPECT_EQ(num(get(1)), 200u);
}

TEST_F(HashTableTest, LockedTableGrowsWhenANeighbourhoodIsFull) {
  // Hash = first byte; keys 0, 16, 32, 48, 64 all fall in neighbourhood 0 of 16.
  ASSERT_NE(make(16, false, first_byte_hash), nullptr);
  tsrl_ht_write_lock(ht_);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(insert(i * 16, i + 1), 1) << i;
  tsrl_ht_write_unlock(ht_);
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(num(get(i * 16)), i + 1);
  EXPECT_EQ(tsrl_ht_count(ht_), 5u);
}

TEST_F(HashTableTest, FiveEqualHashesCannotBePlaced) {
  // Growth cannot separate keys whose whole hash is equal.
  ASSERT_NE(make(16, false, first_byte_hash), nullptr);
  tsrl_ht_write_lock(ht_);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(insert(i << 8, i + 1), 1);
  EXPECT_EQ(insert(4u << 8, 5), -1);
  tsrl_ht_write_unlock(ht_);
  EXPECT_EQ(tsrl_ht_count(ht_), 4u);
  EXPECT_EQ(get(4u << 8), nullptr);
}

TEST_F(HashTableTest, DuplicateKeysAndReplacement) {
  ASSERT_NE(make(0, false, nullptr, record_free), nullptr);
  tsrl_ht_write_lock(ht_);
  ASSERT_EQ(insert(7, 1), 1);
  EXPECT_EQ(insert(7, 2), 0);  // no old-value output: refused
  EXPECT_EQ(num(get(7)), 1u);
  HT_VALUE* old = nullptr;
  ASSERT_EQ(insert(7, 3, &old), 1);
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(num(old), 1u);  // still readable until the next synchronisation
  tsrl_ht_write_unlock(ht_);
  EXPECT_EQ(num(get(7)), 3u);
  EXPECT_EQ(tsrl_ht_count(ht_), 1u);
  EXPECT_TRUE(g_freed.empty());  // a replaced value stays the caller's
  Key k(7);
  HT_VALUE null_value{nullptr, nullptr, {0, nullptr}};
  EXPECT_EQ(tsrl_ht_insert(ht_, &k.header, &null_value, nullptr), 0);
}

TEST_F(HashTableTest, DeleteRunsTheFreeFunctionAtSynchronisation) {
  ASSERT_NE(make(0, false, nullptr, record_free), nullptr);
  tsrl_ht_write_lock(ht_);
  ASSERT_EQ(insert(1, 11), 1);
  ASSERT_EQ(insert(2, 22), 1);
  EXPECT_EQ(del(1), 1);
  EXPECT_EQ(del(1), 0);
  EXPECT_TRUE(g_freed.empty());
  tsrl_ht_write_unlock(ht_);
  EXPECT_EQ(g_freed, std::vector<uintptr_t>{11});
  EXPECT_EQ(get(1), nullptr);
  EXPECT_EQ(tsrl_ht_count(ht_), 1u);
}

TEST_F(HashTableTest, LocklessTableNeverDeletes) {
  ASSERT_NE(make(0, true, nullptr, record_free), nullptr);
  ASSERT_EQ(insert(1, 11), 1);
  EXPECT_EQ(del(1), 0);
  EXPECT_EQ(num(get(1)), 11u);
}

TEST_F(HashTableTest, FlushEmptiesAndResetsToSixteenNeighbourhoods) {
  ASSERT_NE(make(2048, true, nullptr, record_free), nullptr);
  for (uint32_t k = 1; k <= 100; ++k) ASSERT_EQ(insert(k, k), 1);
  tsrl_ht_write_lock(ht_);
  ASSERT_EQ(tsrl_ht_flush(ht_), 1);
  tsrl_ht_write_unlock(ht_);
  EXPECT_EQ(tsrl_ht_count(ht_), 0u);
  EXPECT_EQ(g_freed.size(), 100u);
  EXPECT_EQ(get(5), nullptr);
  EXPECT_EQ(fill(), 64u);
}

TEST_F(HashTableTest, FreeDiscardsEveryValue) {
  ASSERT_NE(make(0, false, nullptr, record_free), nullptr);
  for (uint32_t k = 1; k <= 40; ++k) ASSERT_EQ(insert(k, k), 1);
  tsrl_ht_free(ht_);
  ht_ = nullptr;
  EXPECT_EQ(std::set<uintptr_t>(g_freed.begin(), g_freed.end()).size(), 40u);
}

int stop_at_three(HT_VALUE* v, void* arg) {
  static_cast<std::vector<uintptr_t>*>(arg)->push_back(num(v));
  return static_cast<std::vector<uintptr_t>*>(arg)->size() < 3;
}

int even_only(HT_VALUE* v, void*) { return num(v) % 2 == 0; }

TEST_F(HashTableTest, ForeachStopsAndFilterBounds) {
  ASSERT_NE(make(0, false), nullptr);
  for (uint32_t k = 1; k <= 10; ++k) ASSERT_EQ(insert(k, k), 1);
  std::vector<uintptr_t> seen;
  tsrl_ht_foreach_until(ht_, stop_at_three, &seen);
  EXPECT_EQ(seen.size(), 3u);

  HT_VALUE_LIST* list = tsrl_ht_filter(ht_, 3, even_only, nullptr);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->list_len, 3u);
  for (size_t i = 0; i < list->list_len; ++i) EXPECT_EQ(num(list->list[i]) % 2, 0u);
  tsrl_ht_value_list_free(list);

  list = tsrl_ht_filter(ht_, 20, even_only, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->list_len, 5u);
  tsrl_ht_value_list_free(list);

  list = tsrl_ht_filter(ht_, 0, even_only, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->list_len, 0u);
  tsrl_ht_value_list_free(list);
}

TEST_F(HashTableTest, WithoutCollisionCheckAnEqualHashIsTheSameKey) {
  HT_CONFIG conf{nullptr, nullptr, first_byte_hash, 0, 0, 0};
  ht_ = tsrl_ht_new(&conf);
  ASSERT_NE(ht_, nullptr);
  ASSERT_EQ(insert(0x0100, 1), 1);
  // Another key with the same hash: without stored key bytes the hash decides.
  EXPECT_EQ(insert(0x0200, 2), 0);
  EXPECT_EQ(num(get(0x0300)), 1u);
}

// Allocation failures: values are blocks of their own here, so a lost bucket array or value
// shows as a leak.
void free_block(HT_VALUE* v) { TSRL_free(v->value); }

class HashTableSweep : public HashTableTest {
 protected:
  // A table of n values, each a 64-byte block; null when something could not be allocated.
  HT* build(bool lockless, uint32_t n) {
    ht_ = make(0, lockless, nullptr, free_block);
    if (ht_ == nullptr) return nullptr;
    tsrl_ht_write_lock(ht_);
    bool ok = true;
    for (uint32_t k = 1; ok && k <= n; ++k) {
      void* block = TSRL_malloc(64);
      Key key(k);
      HT_VALUE value{block, nullptr, {0, nullptr}};
      if (block == nullptr || tsrl_ht_insert(ht_, &key.header, &value, nullptr) != 1) {
        TSRL_free(block);
        ok = false;
      }
    }
    tsrl_ht_write_unlock(ht_);
    if (!ok) discard();
    return ht_;
  }
  void discard() {
    tsrl_ht_free(ht_);
    ht_ = nullptr;
  }
};

TEST_F(HashTableSweep, BuildReplaceDeleteAndFreeLeakNothing) {
  // Deletion and freeing report nothing: a deferral that cannot be queued is absorbed, and the
  // run checks the table instead.
  tsrl::test::SweepOptions o;
  o.may_recover = true;
  for (bool lockless : {false, true}) {
    SCOPED_TRACE(lockless ? "lockless" : "locked");
    tsrl::test::alloc_sweep(
        [&] {
          if (build(lockless, 40) == nullptr) return false;
          // Replacement and deletion queue the old records for the deferred pass.
          void* block = TSRL_malloc(64);
          Key key(7);
          HT_VALUE value{block, nullptr, {0, nullptr}};
          HT_VALUE* old = nullptr;
          tsrl_ht_write_lock(ht_);
          const int rc = block ? tsrl_ht_insert(ht_, &key.header, &value, &old) : 0;
          if (rc == 1) TSRL_free(old->value);  // the caller owns the value it replaced
          if (rc != 1) TSRL_free(block);
          if (!lockless) {
            EXPECT_EQ(del(8), 1);
          }
          tsrl_ht_write_unlock(ht_);
          if (rc == 1) {
            HT_VALUE* got = get(7);
            EXPECT_TRUE(got != nullptr && got->value == block);
          }
          EXPECT_EQ(tsrl_ht_count(ht_), lockless ? 40u : 39u);
          discard();
          return rc == 1;
        },
        o);
  }
}

// A flush that cannot allocate, whichever of its blocks is refused (the new buckets, the record of
// the old ones, the deferred-free node), reports 0 and leaves the table as it was; freeing the
// table then frees every value.
TEST_F(HashTableSweep, FailedFlushChangesNothing) {
  auto live = [] { return host::fake::pool_live_blocks(tsrl::cmt::opener_pool()); };
  int failed = 0;
  for (long n = 0;; ++n) {
    SCOPED_TRACE(n);
    ASSERT_LT(n, 10);
    ASSERT_NE(build(false, 100), nullptr);
    ERR_clear_error();
    const size_t before = live();
    const long refused = host::fake::pool_allocs_refused();
    host::fake::fail_pool_alloc_once_after(n);
    tsrl_ht_write_lock(ht_);
    const int rc = tsrl_ht_flush(ht_);
    tsrl_ht_write_unlock(ht_);
    host::fake::fail_pool_alloc_after(-1);
    const bool hit = host::fake::pool_allocs_refused() != refused;
    ERR_clear_error();
    if (rc == 1) {
      // The values and their records went with the deferred pass.
      EXPECT_EQ(tsrl_ht_count(ht_), 0u);
      EXPECT_LE(live(), before - 200);
    } else {
      ++failed;
      EXPECT_EQ(tsrl_ht_count(ht_), 100u);
      for (uint32_t k = 1; k <= 100; ++k) ASSERT_NE(get(k), nullptr) << k;
      EXPECT_EQ(live(), before);
    }
    discard();
    if (!hit) break;
  }
  EXPECT_GE(failed, 3);  // the new buckets, the record of the old ones, the deferred-free node
  // The same with the failures inside tsrl_ht_free's own flush, which cannot report them.
  tsrl::test::SweepOptions o;
  o.may_recover = true;
  tsrl::test::alloc_sweep(
      [&] {
        if (build(false, 100) == nullptr) return false;
        discard();
        return true;
      },
      o);
}

}  // namespace
