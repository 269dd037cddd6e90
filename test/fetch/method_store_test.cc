// The method store: implementations by number, fetching by property query with the context's
// default query, the query cache and its random half-flush, removal, and the two locks.
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/property.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Opener;

// A reference-counted stand-in for a fetched method.
struct Method {
  int refs = 0;
  int id = 0;
};
int method_up_ref(void* m) {
  ++static_cast<Method*>(m)->refs;
  return 1;
}
void method_free(void* m) { --static_cast<Method*>(m)->refs; }
int refuse_up_ref(void*) { return 0; }

// The store never looks inside a provider: distinct addresses are distinct providers.
struct FakeProvider {
  char c;
};

const TSRL_PROVIDER* prov_of(FakeProvider& p) { return reinterpret_cast<const TSRL_PROVIDER*>(&p); }

class MethodStoreTest : public tsrl::test::LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    store_ = tsrl_method_store_new(ctx_);
    ASSERT_NE(store_, nullptr);
  }
  void TearDown() override {
    tsrl_method_store_free(store_);
    for (Method& m : methods_) EXPECT_EQ(m.refs, 0) << "method " << m.id;
    LibCtxTest::TearDown();
  }
  int add(FakeProvider& p, int nid, const char* props, Method& m) {
    return tsrl_method_store_add(store_, prov_of(p), nid, props, &m, method_up_ref, method_free);
  }
  // The id of the method fetched, or 0; the reference taken is dropped again.
  int fetch(int nid, const char* q, const TSRL_PROVIDER** prov = nullptr) {
    void* m = nullptr;
    if (!tsrl_method_store_fetch(store_, nid, q, prov, &m)) return 0;
    auto* method = static_cast<Method*>(m);
    method_free(method);
    return method->id;
  }
  int cached(TSRL_PROVIDER* p, int nid, const char* q) {
    void* m = nullptr;
    if (!tsrl_method_store_cache_get(store_, p, nid, q, &m)) return 0;
    method_free(m);
    return static_cast<Method*>(m)->id;
  }
  int cache(FakeProvider& p, int nid, const std::string& q, Method* m) {
    return tsrl_method_store_cache_set(store_, const_cast<TSRL_PROVIDER*>(prov_of(p)), nid,
                                       q.c_str(), m, method_up_ref, method_free);
  }
  void set_default_query(const char* q) {
    TSRL_PROPERTY_LIST** plp = tsrl_global_properties_get(ctx_, 0);
    ASSERT_NE(plp, nullptr);
    tsrl_property_free(*plp);
    *plp = q ? tsrl_parse_query(ctx_, q, 1) : nullptr;
  }
  Method& method(int id) {
    methods_[static_cast<size_t>(id)].id = id;
    return methods_[static_cast<size_t>(id)];
  }
  TSRL_METHOD_STORE* store_ = nullptr;
  FakeProvider a_{}, b_{};
  Method methods_[8];
};

TEST_F(MethodStoreTest, AddRefusesBadArgumentsAndRepeatedDefinitions) {
  EXPECT_EQ(add(a_, 0, "provider=a.x", method(1)), 0);
  EXPECT_EQ(add(a_, -3, "provider=a.x", method(1)), 0);
  EXPECT_EQ(tsrl_method_store_add(store_, nullptr, 1, "", &method(1), method_up_ref, method_free),
            0);
  EXPECT_EQ(tsrl_method_store_add(store_, prov_of(a_), 1, "", nullptr, method_up_ref, method_free),
            0);
  EXPECT_EQ(
      tsrl_method_store_add(store_, prov_of(a_), 1, "", &method(1), refuse_up_ref, method_free), 0);
  EXPECT_EQ(add(a_, 1, "not a definition", method(1)), 0);
  EXPECT_EQ(method(1).refs, 0);

  EXPECT_EQ(add(a_, 1, "fips=yes", method(1)), 1);
  EXPECT_EQ(add(a_, 1, "fips=yes", method(2)), 0);  // same provider, same definition
  EXPECT_EQ(method(2).refs, 0);
  EXPECT_EQ(add(a_, 1, "fips=no", method(2)), 1);
  EXPECT_EQ(add(b_, 1, "fips=yes", method(3)), 1);
  EXPECT_EQ(add(a_, 2, nullptr, method(4)), 1);  // a null definition is the empty one
  int count = 0;
  tsrl_method_store_do_all(
      store_, [](int, void*, void* n) { ++*static_cast<int*>(n); }, &count);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(method(1).refs, 1);
}

TEST_F(MethodStoreTest, FetchByQuery) {
  ASSERT_EQ(add(a_, 7, "provider=legacy", method(1)), 1);
  ASSERT_EQ(add(b_, 7, "provider=default,fips=yes", method(2)), 1);
  ASSERT_EQ(add(a_, 7, "provider=default", method(3)), 1);
  // Without a query: the first one added.
  EXPECT_EQ(fetch(7, nullptr), 1);
  EXPECT_EQ(fetch(7, "provider=default"), 2);
  EXPECT_EQ(fetch(7, "provider=default,fips=no"), 3);
  EXPECT_EQ(fetch(7, "provider=nonesuch"), 0);
  EXPECT_EQ(fetch(8, nullptr), 0);
  // The first implementation satisfying the optional clause, else the first of all.
  EXPECT_EQ(fetch(7, "?fips=yes"), 2);
  EXPECT_EQ(fetch(7, "?output=pem"), 1);
  // With optional clauses the one satisfying the most wins; ties go to the first added.
  EXPECT_EQ(fetch(7, "?provider=default,?fips=no"), 3);
  // A query that does not parse counts as no query.
  EXPECT_EQ(fetch(7, "provider=="), 1);
  EXPECT_NE(ERR_peek_error(), 0u);
  ERR_clear_error();
  // A provider variable restricts the search and receives the provider found.
  const TSRL_PROVIDER* p = prov_of(a_);
  EXPECT_EQ(fetch(7, "provider=default", &p), 3);
  EXPECT_EQ(p, prov_of(a_));
  p = nullptr;
  EXPECT_EQ(fetch(7, "fips=yes", &p), 2);
  EXPECT_EQ(p, prov_of(b_));
  EXPECT_EQ(tsrl_method_store_fetch(store_, 7, nullptr, nullptr, nullptr), 0);
}

TEST_F(MethodStoreTest, DefaultQueryIsMergedBehindTheCallersQuery) {
  ASSERT_EQ(add(a_, 3, "provider=legacy", method(1)), 1);
  ASSERT_EQ(add(b_, 3, "provider=default,fips=yes", method(2)), 1);
  set_default_query("provider=default");
  EXPECT_EQ(fetch(3, nullptr), 2);
  EXPECT_EQ(fetch(3, "provider=legacy"), 1);  // the caller's clause wins
  EXPECT_EQ(fetch(3, "fips=no"), 0);          // both hold, and nothing satisfies both
  set_default_query("fips=yes");
  EXPECT_EQ(fetch(3, "-fips"), 1);       // the override takes the default's clause out
  EXPECT_EQ(fetch(3, "provider=="), 2);  // unparsable: the default query alone
  ERR_clear_error();
  set_default_query(nullptr);
}

TEST_F(MethodStoreTest, CacheKeyedByProviderAndText) {
  ASSERT_EQ(add(a_, 5, "", method(1)), 1);
  EXPECT_EQ(cache(a_, 6, "q", &method(1)), 0);  // no algorithm 6
  TSRL_PROVIDER* pa = const_cast<TSRL_PROVIDER*>(prov_of(a_));
  TSRL_PROVIDER* pb = const_cast<TSRL_PROVIDER*>(prov_of(b_));
  EXPECT_EQ(cached(nullptr, 5, "q"), 0);
  ASSERT_EQ(cache(a_, 5, "q", &method(2)), 1);
  EXPECT_EQ(method(2).refs, 1);
  EXPECT_EQ(cached(pa, 5, "q"), 2);
  EXPECT_EQ(cached(nullptr, 5, "q"), 2);  // any provider's entry
  EXPECT_EQ(cached(pb, 5, "q"), 0);
  EXPECT_EQ(cached(pa, 5, "q "), 0);
  // Caching the same key again replaces the entry.
  ASSERT_EQ(cache(a_, 5, "q", &method(3)), 1);
  EXPECT_EQ(method(2).refs, 0);
  EXPECT_EQ(cached(pa, 5, "q"), 3);
  ASSERT_EQ(cache(b_, 5, "q", &method(4)), 1);
  EXPECT_EQ(cached(pb, 5, "q"), 4);
  EXPECT_EQ(cached(pa, 5, "q"), 3);
  // A null method removes the entry.
  ASSERT_EQ(cache(a_, 5, "q", nullptr), 1);
  EXPECT_EQ(method(3).refs, 0);
  EXPECT_EQ(cached(pa, 5, "q"), 0);
  EXPECT_EQ(cached(pb, 5, "q"), 4);
  ASSERT_EQ(cache(a_, 5, "q", nullptr), 1);
  // Adding an implementation empties the algorithm's cache.
  ASSERT_EQ(add(b_, 5, "fips=yes", method(5)), 1);
  EXPECT_EQ(cached(pb, 5, "q"), 0);
  EXPECT_EQ(method(4).refs, 0);
  ASSERT_EQ(cache(b_, 5, "q", &method(4)), 1);
  EXPECT_EQ(tsrl_method_store_cache_flush_all(store_), 1);
  EXPECT_EQ(cached(pb, 5, "q"), 0);
  EXPECT_EQ(method(4).refs, 0);
}

TEST_F(MethodStoreTest, RemoveAndRemoveProvider) {
  ASSERT_EQ(add(a_, 1, "provider=x.a", method(1)), 1);
  ASSERT_EQ(add(b_, 1, "provider=x.b", method(2)), 1);
  ASSERT_EQ(add(a_, 2, "", method(3)), 1);
  ASSERT_EQ(add(b_, 2, "", method(4)), 1);
  ASSERT_EQ(cache(b_, 1, "x", &method(2)), 1);
  EXPECT_EQ(tsrl_method_store_remove_provider(store_, prov_of(b_)), 1);
  EXPECT_EQ(method(2).refs, 0);  // implementation and cache entry both gone
  EXPECT_EQ(method(4).refs, 0);
  EXPECT_EQ(fetch(1, nullptr), 1);
  EXPECT_EQ(fetch(2, nullptr), 3);
  EXPECT_EQ(tsrl_method_store_remove(store_, 2, &method(4)), 0);
  EXPECT_EQ(tsrl_method_store_remove(store_, 2, &method(3)), 1);
  EXPECT_EQ(fetch(2, nullptr), 0);
  EXPECT_EQ(tsrl_method_store_remove(store_, 0, &method(1)), 0);
  EXPECT_EQ(tsrl_method_store_remove(nullptr, 1, &method(1)), 0);
}

TEST_F(MethodStoreTest, DoAllVisitsInAscendingNumberAndOrderAdded) {
  ASSERT_EQ(add(a_, 300, "", method(1)), 1);
  ASSERT_EQ(add(a_, 5, "", method(2)), 1);
  ASSERT_EQ(add(b_, 300, "", method(3)), 1);
  ASSERT_EQ(add(a_, 17, "", method(4)), 1);
  std::vector<std::pair<int, int>> seen;
  tsrl_method_store_do_all(
      store_,
      [](int id, void* m, void* arg) {
        static_cast<std::vector<std::pair<int, int>>*>(arg)->emplace_back(
            id, static_cast<Method*>(m)->id);
      },
      &seen);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{5, 2}, {17, 4}, {300, 1}, {300, 3}}));
  tsrl_method_store_do_all(nullptr, nullptr, nullptr);
}

// The 32-bit xorshift of the half-flush, from the opener's seed 1: an odd step drops an entry.
uint32_t xorshift(uint32_t n) {
  n ^= n << 13;
  n ^= n >> 17;
  n ^= n << 5;
  return n;
}

size_t survivors_of(size_t entries, uint32_t* seed) {
  size_t kept = 0;
  for (size_t i = 0; i < entries; ++i) {
    *seed = xorshift(*seed);
    kept += (*seed & 1) == 0;
  }
  return kept;
}

// Fills the caches of three algorithms to the threshold and returns which texts survive the
// half-flush of the next insertion.
std::set<std::string> run_half_flush(TSRL_METHOD_STORE* store, const TSRL_PROVIDER* prov, Method* m,
                                     size_t* before) {
  auto present = [&](const std::string& q, int nid) {
    void* got = nullptr;
    if (!tsrl_method_store_cache_get(store, nullptr, nid, q.c_str(), &got)) return false;
    method_free(got);
    return true;
  };
  auto set = [&](const std::string& q, int nid) {
    return tsrl_method_store_cache_set(store, const_cast<TSRL_PROVIDER*>(prov), nid, q.c_str(), m,
                                       method_up_ref, method_free);
  };
  std::vector<std::pair<std::string, int>> keys;
  for (int i = 0; i < 500; ++i) keys.emplace_back("q" + std::to_string(i), 1 + i % 3);
  for (const auto& [q, nid] : keys) EXPECT_EQ(set(q, nid), 1);
  *before = 0;
  for (const auto& [q, nid] : keys) *before += present(q, nid);
  EXPECT_EQ(set("trigger", 2), 1);
  std::set<std::string> kept;
  for (const auto& [q, nid] : keys)
    if (present(q, nid)) kept.insert(q);
  EXPECT_TRUE(present("trigger", 2));
  return kept;
}

TEST_F(MethodStoreTest, HalfFlushAtFiveHundredEntriesIsDeterministic) {
  for (int nid = 1; nid <= 3; ++nid) ASSERT_EQ(add(a_, nid, "", method(nid)), 1);
  size_t before = 0;
  const std::set<std::string> kept = run_half_flush(store_, prov_of(a_), &method(6), &before);
  EXPECT_EQ(before, 500u);  // nothing goes before the threshold is passed
  uint32_t seed = 1;
  const size_t expected = survivors_of(500, &seed);
  EXPECT_EQ(kept.size(), expected);
  EXPECT_GT(kept.size(), 200u);
  EXPECT_LT(kept.size(), 300u);
  EXPECT_EQ(method(6).refs, static_cast<int>(kept.size()) + 1);

  // The store's count is now exactly the entries left plus the trigger: the flag comes back
  // when the count reaches 500 again, and the insertion after that flushes.
  const size_t room = 500 - (kept.size() + 1);
  for (size_t i = 0; i < room; ++i) ASSERT_EQ(cache(b_, 3, "r" + std::to_string(i), &method(6)), 1);
  EXPECT_EQ(method(6).refs, 500);
  ASSERT_EQ(cache(b_, 3, "last", &method(6)), 1);
  // Second flush: the seed moved on by the final value of the first.
  uint32_t seed2 = 1 + seed;
  EXPECT_EQ(method(6).refs, static_cast<int>(survivors_of(500, &seed2)) + 1);

  // Another opener running the same sequence keeps the same entries.
  Opener other;
  std::set<std::string> kept_other;
  {
    tsrl::frame::DataBaseGuard guard(other.data());
    TSRL_LIB_CTX* ctx = TSRL_LIB_CTX_new();
    ASSERT_NE(ctx, nullptr);
    TSRL_METHOD_STORE* store = tsrl_method_store_new(ctx);
    ASSERT_NE(store, nullptr);
    Method m[4] = {};
    for (int nid = 1; nid <= 3; ++nid)
      ASSERT_EQ(
          tsrl_method_store_add(store, prov_of(a_), nid, "", &m[nid], method_up_ref, method_free),
          1);
    size_t b = 0;
    kept_other = run_half_flush(store, prov_of(a_), &m[0], &b);
    tsrl_method_store_free(store);
    TSRL_LIB_CTX_free(ctx);
  }
  EXPECT_EQ(kept_other, kept);
}

// A construction pass holds the reservation lock while it adds, and adding takes the store lock
// inside it: reservation lock, then store lock. Fetching needs only the store lock.
TEST_F(MethodStoreTest, ReservationLockComesBeforeTheStoreLock) {
  ASSERT_EQ(add(a_, 9, "", method(1)), 1);
  ASSERT_EQ(tsrl_method_store_reserve(store_), 1);
  ASSERT_EQ(add(b_, 9, "fips=yes", method(2)), 1);  // the store lock inside the reservation

  std::byte* data = opener().data();
  std::atomic<int> fetched{0};
  std::atomic<bool> reserved{false};
  std::thread reader([&] {
    tsrl::frame::DataBaseGuard guard(data);
    void* m = nullptr;
    if (tsrl_method_store_fetch(store_, 9, "fips=yes", nullptr, &m)) {
      method_free(m);
      fetched = static_cast<Method*>(m)->id;
    }
    // A second construction pass waits for the first.
    (void)tsrl_method_store_reserve(store_);
    reserved = true;
    (void)tsrl_method_store_unreserve(store_);
  });
  for (int i = 0; i < 2500 && fetched == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(fetched, 2);  // not held up by the reservation
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(reserved);
  EXPECT_EQ(tsrl_method_store_unreserve(store_), 1);
  reader.join();
  EXPECT_TRUE(reserved);
  EXPECT_EQ(tsrl_method_store_reserve(nullptr), 0);
  EXPECT_EQ(tsrl_method_store_unreserve(nullptr), 0);
}

}  // namespace
