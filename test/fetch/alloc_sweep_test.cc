// Providers, the name map, property queries and fetching with allocations refused: every run in
// a context of its own, built, loaded, fetched from and freed, leaving nothing.
#include "support/alloc_sweep.h"

#include <atomic>
#include <string>
#include <vector>

#include "internal/core.h"
#include "internal/cryptlib.h"
#include "internal/property.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "test_provider.h"

namespace {

using fetchtest::g_rec;
using tsrl::test::alloc_sweep;

// Methods of a test kind, counted so that a method lost on a failure path shows.
struct Method {
  std::atomic<int> refs;
  std::string names;
};
std::atomic<int> g_methods{0};

int method_up_ref(void* m) {
  ++static_cast<Method*>(m)->refs;
  return 1;
}
void method_free(void* m) {
  auto* tm = static_cast<Method*>(m);
  if (--tm->refs == 0) {
    --g_methods;
    delete tm;
  }
}

struct Kind {
  TSRL_LIB_CTX* ctx;
  const char* name;
  std::vector<TSRL_METHOD_STORE*> temp;
};
TSRL_METHOD_STORE* store_of(void* store, Kind* k) {
  return store ? static_cast<TSRL_METHOD_STORE*>(store)
               : static_cast<TSRL_METHOD_STORE*>(
                     tsrl_lib_ctx_get_data(k->ctx, TSRL_LIB_CTX_EVP_METHOD_STORE_INDEX));
}
int number(int id) { return id << 8 | TSRL_OP_DIGEST; }

void* get_temp_store(void* data) {
  auto* k = static_cast<Kind*>(data);
  TSRL_METHOD_STORE* s = tsrl_method_store_new(k->ctx);
  if (s) k->temp.push_back(s);
  return s;
}
int reserve_store(void* store, void* data) {
  return tsrl_method_store_reserve(store_of(store, static_cast<Kind*>(data)));
}
int unreserve_store(void* store, void* data) {
  return tsrl_method_store_unreserve(store_of(store, static_cast<Kind*>(data)));
}
void* get(void* store, const TSRL_PROVIDER** prov, void* data) {
  auto* k = static_cast<Kind*>(data);
  const int id = tsrl_namemap_name2num(tsrl_namemap_stored(k->ctx), k->name);
  void* m = nullptr;
  if (id == 0 || !tsrl_method_store_fetch(store_of(store, k), number(id), nullptr, prov, &m))
    return nullptr;
  return m;
}
int put(void* store, void* method, const TSRL_PROVIDER* prov, const char* names,
        const char* propdef, void* data) {
  auto* k = static_cast<Kind*>(data);
  const int id = tsrl_namemap_add_names(tsrl_namemap_stored(k->ctx), 0, names, ':');
  return id != 0 && tsrl_method_store_add(store_of(store, k), prov, number(id), propdef, method,
                                          method_up_ref, method_free);
}
void* construct(const TSRL_ALGORITHM* algodef, TSRL_PROVIDER*, void*) {
  auto* m = new (std::nothrow) Method{1, algodef->algorithm_names};
  if (m) ++g_methods;
  return m;
}
void destruct(void* method, void*) { method_free(method); }

constexpr TSRL_METHOD_CONSTRUCT_METHOD kMethods = {
    get_temp_store, reserve_store, unreserve_store, get, put, construct, destruct};

class FetchSweep : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    g_rec = fetchtest::Recorder{};
    g_methods = 0;
  }
  void TearDown() override {
    EXPECT_EQ(g_methods, 0);
    EXPECT_EQ(g_rec.inits, g_rec.teardowns) << "every provider context is given back";
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

// The store and the name map grow by reallocation, which records no error.
tsrl::test::SweepOptions unchecked_errors() {
  tsrl::test::SweepOptions o;
  o.check_errors = tsrl::test::errors_may_be_empty;
  return o;
}

TEST_F(FetchSweep, LoadFetchUnloadInAFreshContext) {
  // Unloading and freeing report nothing: a run checks what it fetched instead.
  tsrl::test::SweepOptions o = unchecked_errors();
  o.may_recover = true;
  alloc_sweep(
      [] {
        TSRL_LIB_CTX* ctx = TSRL_LIB_CTX_new();
        if (!ctx) return false;
        TSRL_PROVIDER* prov =
            TSRL_PROVIDER_add_builtin(ctx, "test", fetchtest::test_provider_init) == 1
                ? TSRL_PROVIDER_load(ctx, "test")
                : nullptr;
        Kind k{ctx, "TEST-SHA-1", {}};
        void* m =
            prov ? tsrl_method_construct(ctx, TSRL_OP_DIGEST, nullptr, 0, &kMethods, &k) : nullptr;
        const bool ok = m != nullptr;
        if (ok) {
          EXPECT_EQ(static_cast<Method*>(m)->names, "TEST-SHA:TEST-SHA-1:1.2.3.4.5");
          method_free(m);
        }
        for (TSRL_METHOD_STORE* s : k.temp) tsrl_method_store_free(s);
        if (prov) {
          EXPECT_EQ(TSRL_PROVIDER_unload(prov), 1);
        }
        TSRL_LIB_CTX_free(ctx);
        EXPECT_EQ(g_methods, 0);
        return ok;
      },
      o);
}

TEST_F(FetchSweep, NameMapAndPropertyQueries) {
  TSRL_LIB_CTX* ctx = TSRL_LIB_CTX_new();
  ASSERT_NE(ctx, nullptr);
  // The map's table falls back to a plain block when the aligned one is refused, and freeing it
  // reports nothing: a run checks the names instead.
  tsrl::test::SweepOptions recovering;
  recovering.may_recover = true;
  alloc_sweep(
      [&] {
        TSRL_NAMEMAP* nm = tsrl_namemap_new(ctx);
        if (!nm) return false;
        const int id = tsrl_namemap_add_names(nm, 0, "ALG-ONE:alg-1:1.2.840.1", ':');
        if (id != 0) {
          EXPECT_EQ(tsrl_namemap_name2num(nm, "alg-one"), id);
          EXPECT_EQ(tsrl_namemap_name2num(nm, "1.2.840.1"), id);
        }
        tsrl_namemap_free(nm);
        return id != 0;
      },
      recovering);
  alloc_sweep([&] {
    // The definition interns the values the query then finds.
    TSRL_PROPERTY_LIST* d = tsrl_parse_property(ctx, "provider=test,fips=yes");
    TSRL_PROPERTY_LIST* q = tsrl_parse_query(ctx, "provider=test,fips=yes", 0);
    const bool ok = q && d;
    if (ok) {
      EXPECT_EQ(tsrl_property_query_score(q, d), 2);
    }
    tsrl_property_free(q);
    tsrl_property_free(d);
    return ok;
  });
  TSRL_LIB_CTX_free(ctx);
}

}  // namespace
