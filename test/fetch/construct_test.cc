// Algorithm iteration and method construction: the walk over the activated providers' tables,
// construction into the permanent or a temporary store, the operation bits that make a second
// pass cheap, and a fetch that goes name map, query cache, store, construction.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "internal/core.h"
#include "internal/cryptlib.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "test_provider.h"

namespace {

using fetchtest::g_rec;
using tsrl::test::OpenerTest;

// A method of the test kind: a reference count and what it was built from.
struct TestMethod {
  std::atomic<int> refs;
  std::string names;
  const TSRL_PROVIDER* prov;
};
std::atomic<int> g_live_methods{0};

int method_up_ref(void* m) {
  ++static_cast<TestMethod*>(m)->refs;
  return 1;
}
void method_free(void* m) {
  auto* tm = static_cast<TestMethod*>(m);
  if (--tm->refs == 0) {
    --g_live_methods;
    delete tm;
  }
}

// The method kind's side of a fetch, as the high-level API has it: numbers are the name map's
// number shifted left 8 bits and or-ed with the operation id.
struct Kind {
  TSRL_LIB_CTX* ctx;
  int operation_id;
  const char* name;  // the wanted algorithm
  const char* propq;
  std::vector<TSRL_METHOD_STORE*> temp_stores;
  int reserves = 0;
  int unreserves = 0;
  int constructs = 0;
  int puts = 0;
  int temp_puts = 0;
};

TSRL_METHOD_STORE* permanent(Kind* k) {
  return static_cast<TSRL_METHOD_STORE*>(
      tsrl_lib_ctx_get_data(k->ctx, TSRL_LIB_CTX_EVP_METHOD_STORE_INDEX));
}
TSRL_METHOD_STORE* store_of(void* store, Kind* k) {
  return store != nullptr ? static_cast<TSRL_METHOD_STORE*>(store) : permanent(k);
}
int method_number(int name_id, int operation_id) { return name_id << 8 | operation_id; }

void* get_temp_store(void* data) {
  auto* k = static_cast<Kind*>(data);
  k->temp_stores.push_back(tsrl_method_store_new(k->ctx));
  return k->temp_stores.back();
}
int reserve_store(void* store, void* data) {
  auto* k = static_cast<Kind*>(data);
  ++k->reserves;
  return tsrl_method_store_reserve(store_of(store, k));
}
int unreserve_store(void* store, void* data) {
  auto* k = static_cast<Kind*>(data);
  ++k->unreserves;
  return tsrl_method_store_unreserve(store_of(store, k));
}
void* get(void* store, const TSRL_PROVIDER** prov, void* data) {
  auto* k = static_cast<Kind*>(data);
  // Looked up each time: construction may just have added the name.
  const int id = tsrl_namemap_name2num(tsrl_namemap_stored(k->ctx), k->name);
  void* m = nullptr;
  if (id == 0 || !tsrl_method_store_fetch(store_of(store, k), method_number(id, k->operation_id),
                                          k->propq, prov, &m))
    return nullptr;
  return m;
}
int put(void* store, void* method, const TSRL_PROVIDER* prov, const char* names,
        const char* propdef, void* data) {
  auto* k = static_cast<Kind*>(data);
  ++k->puts;
  if (store != nullptr) ++k->temp_puts;
  const int id = tsrl_namemap_add_names(tsrl_namemap_stored(k->ctx), 0, names, ':');
  if (id == 0) return 0;
  return tsrl_method_store_add(store_of(store, k), prov, method_number(id, k->operation_id),
                               propdef, method, method_up_ref, method_free);
}
void* construct(const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov, void* data) {
  ++static_cast<Kind*>(data)->constructs;
  ++g_live_methods;
  return new TestMethod{1, algodef->algorithm_names, prov};
}
void destruct(void* method, void*) { method_free(method); }

constexpr TSRL_METHOD_CONSTRUCT_METHOD kMethods = {
    get_temp_store, reserve_store, unreserve_store, get, put, construct, destruct};

class ConstructTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    g_rec = fetchtest::Recorder{};
    g_live_methods = 0;
    ctx_ = TSRL_LIB_CTX_new();
    ASSERT_NE(ctx_, nullptr);
    ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "test", fetchtest::test_provider_init), 1);
    prov_ = TSRL_PROVIDER_load(ctx_, "test");
    ASSERT_NE(prov_, nullptr);
  }
  void TearDown() override {
    for (TSRL_METHOD_STORE* s : kind_.temp_stores) tsrl_method_store_free(s);
    if (prov_ != nullptr) {
      EXPECT_EQ(TSRL_PROVIDER_unload(prov_), 1);
    }
    TSRL_LIB_CTX_free(ctx_);
    EXPECT_EQ(g_live_methods, 0);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // Name map, then query cache, then the store, then construction; what is found is cached.
  TestMethod* fetch(int operation_id, const char* name, const char* propq, int force = 0) {
    kind_.ctx = ctx_;
    kind_.operation_id = operation_id;
    kind_.name = name;
    kind_.propq = propq;
    TSRL_NAMEMAP* nm = tsrl_namemap_stored(ctx_);
    const char* cache_key = propq != nullptr ? propq : "";
    int id = tsrl_namemap_name2num(nm, name);
    void* m = nullptr;
    if (id != 0 && tsrl_method_store_cache_get(permanent(&kind_), nullptr,
                                               method_number(id, operation_id), cache_key, &m))
      return static_cast<TestMethod*>(m);
    m = tsrl_method_construct(ctx_, operation_id, nullptr, force, &kMethods, &kind_);
    if (m == nullptr) return nullptr;
    id = tsrl_namemap_name2num(nm, name);
    auto* tm = static_cast<TestMethod*>(m);
    (void)tsrl_method_store_cache_set(permanent(&kind_), const_cast<TSRL_PROVIDER*>(tm->prov),
                                      method_number(id, operation_id), cache_key, m, method_up_ref,
                                      method_free);
    return tm;
  }
  int bit(int op) {
    int r = -1;
    EXPECT_EQ(tsrl_provider_test_operation_bit(prov_, static_cast<size_t>(op), &r), 1);
    return r;
  }
  TSRL_LIB_CTX* ctx_ = nullptr;
  TSRL_PROVIDER* prov_ = nullptr;
  Kind kind_{};
};

TEST_F(ConstructTest, FirstFetchConstructsTheOperationAndTheSecondHitsTheCache) {
  TestMethod* m = fetch(TSRL_OP_DIGEST, "TEST-SHA-1", "fips=yes");
  // The name is not known before construction has added it.
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->names, "TEST-SHA:TEST-SHA-1:1.2.3.4.5");
  EXPECT_EQ(m->prov, prov_);
  EXPECT_EQ(g_rec.queried, std::vector<int>{TSRL_OP_DIGEST});
  EXPECT_EQ(g_rec.unqueries, 1);
  EXPECT_EQ(kind_.constructs, 2);  // both digests of the table
  EXPECT_EQ(kind_.puts, 2);
  EXPECT_EQ(kind_.reserves, 1);
  EXPECT_EQ(kind_.unreserves, 1);
  EXPECT_EQ(bit(TSRL_OP_DIGEST), 1);
  EXPECT_EQ(bit(TSRL_OP_CIPHER), 0);
  method_free(m);

  // Every alias has the algorithm's number.
  TSRL_NAMEMAP* nm = tsrl_namemap_stored(ctx_);
  EXPECT_EQ(tsrl_namemap_name2num(nm, "test-sha"), tsrl_namemap_name2num(nm, "1.2.3.4.5"));
  EXPECT_NE(tsrl_namemap_name2num(nm, "TEST-MD"), tsrl_namemap_name2num(nm, "TEST-SHA"));

  kind_ = Kind{};
  m = fetch(TSRL_OP_DIGEST, "TEST-SHA", "fips=yes");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(kind_.reserves, 0);  // from the query cache: no walk at all
  method_free(m);

  // Another query misses the cache; the walk reserves once but constructs nothing.
  kind_ = Kind{};
  m = fetch(TSRL_OP_DIGEST, "TEST-SHA", "provider=test");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(kind_.reserves, 1);
  EXPECT_EQ(kind_.unreserves, 1);
  EXPECT_EQ(kind_.constructs, 0);
  EXPECT_EQ(kind_.puts, 0);
  method_free(m);

  kind_ = Kind{};
  EXPECT_EQ(fetch(TSRL_OP_DIGEST, "TEST-MD", "fips=yes"), nullptr);
  m = fetch(TSRL_OP_DIGEST, "TEST-MD", nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->names, "TEST-MD");
  method_free(m);
  EXPECT_EQ(fetch(TSRL_OP_CIPHER, "TEST-SHA", nullptr), nullptr);  // not a cipher
  m = fetch(TSRL_OP_CIPHER, "TAES", nullptr);
  ASSERT_NE(m, nullptr);
  method_free(m);
}

// A provider's first activation empties the query caches: it may fit a cached query better.
TEST_F(ConstructTest, AFirstActivationEmptiesTheQueryCache) {
  TestMethod* m = fetch(TSRL_OP_DIGEST, "TEST-SHA", nullptr);
  ASSERT_NE(m, nullptr);
  method_free(m);
  kind_ = Kind{};
  m = fetch(TSRL_OP_DIGEST, "TEST-SHA", nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(kind_.reserves, 0);  // cached
  method_free(m);

  ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "zeta", fetchtest::test_provider_init), 1);
  TSRL_PROVIDER* z = TSRL_PROVIDER_load(ctx_, "zeta");
  ASSERT_NE(z, nullptr);
  kind_ = Kind{};
  m = fetch(TSRL_OP_DIGEST, "TEST-SHA", nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(kind_.reserves, 2);    // one pass per provider
  EXPECT_EQ(kind_.constructs, 2);  // only the new provider's algorithms
  EXPECT_EQ(m->prov, prov_);       // the first one added still wins without a query
  method_free(m);
  kind_ = Kind{};
  m = fetch(TSRL_OP_DIGEST, "TEST-SHA", nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(kind_.reserves, 0);
  method_free(m);
  EXPECT_EQ(TSRL_PROVIDER_unload(z), 1);
}

// Several tasks fetching at once through cache, store and construction agree on the method.
TEST_F(ConstructTest, ConcurrentFetchesAgree) {
  std::byte* data = opener().data();
  std::atomic<int> failures{0};
  std::vector<std::thread> tasks;
  for (int t = 0; t < 4; ++t) {
    tasks.emplace_back([&, t] {
      tsrl::frame::DataBaseGuard guard(data);
      for (int i = 0; i < 200; ++i) {
        Kind k{};
        k.ctx = ctx_;
        k.operation_id = (i + t) % 2 ? TSRL_OP_DIGEST : TSRL_OP_CIPHER;
        k.name = k.operation_id == TSRL_OP_DIGEST ? "TEST-MD" : "TAES";
        k.propq = nullptr;
        void* m = tsrl_method_construct(ctx_, k.operation_id, nullptr, 0, &kMethods, &k);
        if (m == nullptr || static_cast<TestMethod*>(m)->prov != prov_)
          ++failures;
        else
          method_free(m);
      }
    });
  }
  for (std::thread& th : tasks) th.join();
  EXPECT_EQ(failures, 0);
  // Each operation was constructed into the permanent store once.
  EXPECT_EQ(bit(TSRL_OP_DIGEST), 1);
  EXPECT_EQ(bit(TSRL_OP_CIPHER), 1);
}

TEST_F(ConstructTest, UnloadingTakesTheMethodsAwayAndReloadingBuildsThemAgain) {
  TestMethod* m = fetch(TSRL_OP_DIGEST, "TEST-SHA", nullptr);
  ASSERT_NE(m, nullptr);
  method_free(m);
  EXPECT_EQ(TSRL_PROVIDER_unload(prov_), 1);
  EXPECT_EQ(g_live_methods, 0);  // store and cache dropped every reference
  kind_ = Kind{};
  EXPECT_EQ(fetch(TSRL_OP_DIGEST, "TEST-SHA", nullptr), nullptr);
  EXPECT_EQ(kind_.constructs, 0);  // no activated provider
  prov_ = TSRL_PROVIDER_load(ctx_, "test");
  ASSERT_NE(prov_, nullptr);
  m = fetch(TSRL_OP_DIGEST, "TEST-SHA", nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(kind_.constructs, 2);
  method_free(m);
}

TEST_F(ConstructTest, OperationZeroAsksForEveryOperationInOrder) {
  std::vector<std::string> seen;
  tsrl_algorithm_do_all(
      ctx_, 0, nullptr, nullptr, [](int, void*) { return 1; },
      [](TSRL_PROVIDER*, const TSRL_ALGORITHM* a, int, void* data) {
        static_cast<std::vector<std::string>*>(data)->push_back(a->algorithm_names);
      },
      [](void*) { return 1; }, nullptr, &seen);
  std::vector<int> all;
  for (int op = 1; op <= 22; ++op) all.push_back(op);
  EXPECT_EQ(g_rec.queried, all);
  EXPECT_EQ(g_rec.unqueries, 22);  // handed back even when null
  EXPECT_EQ(seen, (std::vector<std::string>{"TEST-SHA:TEST-SHA-1:1.2.3.4.5", "TEST-MD",
                                            "TEST-AES:TAES"}));
}

TEST_F(ConstructTest, AnEmptyTableStillSetsTheOperationBit) {
  EXPECT_EQ(fetch(TSRL_OP_KEYMGMT, "TEST-SHA", nullptr), nullptr);
  EXPECT_EQ(kind_.constructs, 0);
  EXPECT_EQ(bit(TSRL_OP_KEYMGMT), 1);
}

TEST_F(ConstructTest, AProviderOfAnotherContextYieldsNothing) {
  TSRL_LIB_CTX* other = TSRL_LIB_CTX_new();
  ASSERT_NE(other, nullptr);
  int calls = 0;
  tsrl_algorithm_do_all(
      other, 0, prov_, nullptr,
      [](int, void* d) {
        ++*static_cast<int*>(d);
        return 1;
      },
      [](TSRL_PROVIDER*, const TSRL_ALGORITHM*, int, void* d) { ++*static_cast<int*>(d); },
      [](void* d) { return ++*static_cast<int*>(d); }, nullptr, &calls);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(g_rec.queried.empty());
  // The provider's own context: the walk runs on that provider alone.
  tsrl_algorithm_do_all(
      ctx_, TSRL_OP_DIGEST, prov_, nullptr,
      [](int, void* d) {
        ++*static_cast<int*>(d);
        return 1;
      },
      [](TSRL_PROVIDER*, const TSRL_ALGORITHM*, int, void* d) { ++*static_cast<int*>(d); },
      [](void* d) { return ++*static_cast<int*>(d); }, nullptr, &calls);
  EXPECT_EQ(calls, 4);  // reserve, two records, unreserve
  TSRL_LIB_CTX_free(other);
}

TEST_F(ConstructTest, AFailedReserveEndsTheWalk) {
  ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "zeta", fetchtest::test_provider_init), 1);
  TSRL_PROVIDER* z = TSRL_PROVIDER_load(ctx_, "zeta");
  ASSERT_NE(z, nullptr);
  g_rec.queried.clear();
  int reserves = 0;
  tsrl_algorithm_do_all(
      ctx_, 0, nullptr, nullptr,
      [](int, void* d) {
        ++*static_cast<int*>(d);
        return 0;
      },
      [](TSRL_PROVIDER*, const TSRL_ALGORITHM*, int, void*) { ADD_FAILURE(); },
      [](void*) {
        ADD_FAILURE();
        return 1;
      },
      nullptr, &reserves);
  EXPECT_EQ(reserves, 1);  // the first provider's first operation, and nothing after
  EXPECT_EQ(g_rec.queried, std::vector<int>{1});
  EXPECT_EQ(TSRL_PROVIDER_unload(z), 1);
}

TEST_F(ConstructTest, ConditionsNeedAResultAddress) {
  Kind k{};
  EXPECT_EQ(tsrl_method_construct_precondition(prov_, 1, 0, &k, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  const char* func = nullptr;
  ERR_peek_last_error_func(&func);
  EXPECT_STREQ(func, "tsrl_method_construct_precondition");
  EXPECT_EQ(tsrl_method_construct_postcondition(prov_, 1, 0, &k, nullptr), 0);
  ERR_peek_last_error_func(&func);
  EXPECT_STREQ(func, "tsrl_method_construct_postcondition");
}

TEST_F(ConstructTest, ATableThatMustNotBeStoredGoesToATemporaryStore) {
  g_rec.no_store = 1;
  TestMethod* m = fetch(TSRL_OP_DIGEST, "TEST-SHA", nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(kind_.temp_stores.size(), 1u);  // made once, on first need
  EXPECT_EQ(kind_.temp_puts, 2);
  EXPECT_EQ(bit(TSRL_OP_DIGEST), 0);
  method_free(m);
  // Nothing reached the permanent store, and each fetch builds again.
  (void)tsrl_method_store_cache_flush_all(permanent(&kind_));
  for (TSRL_METHOD_STORE* s : kind_.temp_stores) tsrl_method_store_free(s);
  kind_ = Kind{};
  m = fetch(TSRL_OP_DIGEST, "TEST-SHA", nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(kind_.constructs, 2);
  method_free(m);
  (void)tsrl_method_store_cache_flush_all(permanent(&kind_));

  // Forced: the permanent store, and the bit is set.
  for (TSRL_METHOD_STORE* s : kind_.temp_stores) tsrl_method_store_free(s);
  kind_ = Kind{};
  m = fetch(TSRL_OP_DIGEST, "TEST-SHA", nullptr, 1);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(kind_.temp_stores.empty());
  EXPECT_EQ(kind_.puts, 2);
  EXPECT_EQ(kind_.temp_puts, 0);
  EXPECT_EQ(bit(TSRL_OP_DIGEST), 1);
  method_free(m);
}

TEST(AlgorithmFirstName, Cases) {
  tsrl::test::Opener opener;
  tsrl::frame::DataBaseGuard guard(opener.data());
  struct {
    const char* names;
    const char* first;
  } const cases[] = {
      {"SHA2-256:SHA-256:SHA256:2.16.840.1.101.3.4.2.1", "SHA2-256"},
      {"HMAC", "HMAC"},
      {":LEADING", ""},
  };
  for (const auto& c : cases) {
    TSRL_ALGORITHM a{c.names, nullptr, nullptr, nullptr};
    char* first = tsrl_algorithm_first_name(&a);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, c.first);
    CRYPTO_free(first, __FILE__, __LINE__);
  }
  TSRL_ALGORITHM none{nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(tsrl_algorithm_first_name(&none), nullptr);
}

}  // namespace
