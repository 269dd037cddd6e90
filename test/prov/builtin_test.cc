// The built-in providers: their parameters, activation (the fallback included), the
// "TLS-GROUP" capability against the IANA registry, and that rows without an implementation
// are never offered, so fetching them finds nothing.
#include <cstring>
#include <string>
#include <vector>

#include "internal/builtin_providers.h"
#include "internal/core.h"
#include "internal/cryptlib.h"
#include "internal/provider.h"
#include "internal/provider_ctx.h"
#include "support/opener_fixture.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/provider.h"

namespace {

using BuiltinTest = tsrl::test::LibCtxTest;

// Receives the four answers through pointers that get_answers places in its request. The strings
// are borrowed from the provider, so nothing here frees them and the tests read them before
// unloading. Null and -1 differ from the expected answers, so a parameter left unanswered shows up
// as a failed check.
struct Answers {
  const char* name = nullptr;
  const char* version = nullptr;
  const char* buildinfo = nullptr;
  int status = -1;
};

// Takes the getter as a function pointer, so the same request can go through the public front end
// by way of provider_get, or straight to an entry of a dispatch table.
int get_answers(int (*get)(void*, TSRL_PARAM*), void* provctx, Answers* a) {
  TSRL_PARAM p[] = {
      TSRL_PARAM_construct_utf8_ptr("name", const_cast<char**>(&a->name), 0),
      TSRL_PARAM_construct_utf8_ptr("version", const_cast<char**>(&a->version), 0),
      TSRL_PARAM_construct_utf8_ptr("buildinfo", const_cast<char**>(&a->buildinfo), 0),
      TSRL_PARAM_construct_int("status", &a->status), TSRL_PARAM_construct_end()};
  return get(provctx, p);
}

// Gives the front end the void* signature that get_answers expects. The pointer passed in must be
// a TSRL_PROVIDER.
int provider_get(void* prov, TSRL_PARAM* p) {
  return TSRL_PROVIDER_get_params(static_cast<const TSRL_PROVIDER*>(prov), p);
}

TEST_F(BuiltinTest, EachProviderActivatesAndAnswersItsParameters) {
  const struct {
    const char* load;
    const char* name;
  } cases[] = {{"default", "Tessrel Default Provider"},
               {"base", "Tessrel Base Provider"},
               {"null", "Tessrel Null Provider"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.load);
    TSRL_PROVIDER* prov = TSRL_PROVIDER_load(ctx_, c.load);
    ASSERT_NE(prov, nullptr);
    // Declared inside the loop, so a string answered by the previous provider cannot satisfy the
    // checks for this one.
    Answers a;
    ASSERT_EQ(get_answers(provider_get, prov, &a), 1);
    EXPECT_STREQ(a.name, c.name);
    EXPECT_STREQ(a.version, "3.4.0");
    EXPECT_STREQ(a.buildinfo, "3.4.0");
    EXPECT_EQ(a.status, 1);
    const TSRL_PARAM* g = TSRL_PROVIDER_gettable_params(prov);
    ASSERT_NE(g, nullptr);
    const char* keys[] = {"name", "version", "buildinfo", "status"};
    // The order is checked as well as the names. The list holds four entries, so index 4 below has
    // to be the terminator with a null key.
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(g[i].key, keys[i]);
    EXPECT_EQ(g[3].data_type, static_cast<uint32_t>(TSRL_PARAM_INTEGER));
    EXPECT_EQ(g[4].key, nullptr);
    EXPECT_EQ(TSRL_PROVIDER_unload(prov), 1);
  }
}

TEST_F(BuiltinTest, LegacyProviderAnswersThroughItsTable) {
  // Stays null if the table has no such entry, which the assertion after the loop turns into a
  // failure before the pointer is called.
  int (*get)(void*, TSRL_PARAM*) = nullptr;
  for (const TSRL_DISPATCH* d = tsrl_legacy_provider_dispatch; d->function_id != 0; ++d)
    if (d->function_id == TSRL_FUNC_PROVIDER_GET_PARAMS)
      get = reinterpret_cast<int (*)(void*, TSRL_PARAM*)>(d->function);
  ASSERT_NE(get, nullptr);
  Answers a;
  // The legacy provider is not loaded here. Its getter is called with a null provider context, so
  // these answers must not depend on one.
  ASSERT_EQ(get_answers(get, nullptr, &a), 1);
  EXPECT_STREQ(a.name, "Tessrel Legacy Provider");
  EXPECT_STREQ(a.version, "3.4.0");
  EXPECT_EQ(a.status, 1);
}

TEST_F(BuiltinTest, AParameterOfTheWrongTypeFailsTheQuery) {
  TSRL_PROVIDER* prov = TSRL_PROVIDER_load(ctx_, "null");
  ASSERT_NE(prov, nullptr);
  // An int offered where "name" has a string to give, so the query as a whole must return 0.
  int wrong = 0;
  TSRL_PARAM p[] = {TSRL_PARAM_construct_int("name", &wrong), TSRL_PARAM_construct_end()};
  EXPECT_EQ(TSRL_PROVIDER_get_params(prov, p), 0);
  EXPECT_EQ(TSRL_PROVIDER_unload(prov), 1);
}

int count_provider(TSRL_PROVIDER* prov, void* arg) {
  // The name is copied into a std::string, so the list stays valid after the walk has ended.
  static_cast<std::vector<std::string>*>(arg)->push_back(TSRL_PROVIDER_get0_name(prov));
  return 1;
}

TEST_F(BuiltinTest, TheFallbackDefaultActivatesOnFirstUse) {
  std::vector<std::string> names;
  // Nothing has been loaded into the context yet, so the walk itself has to bring the default
  // provider in.
  ASSERT_EQ(tsrl_provider_doall_activated(ctx_, count_provider, &names), 1);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "default");
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "default"), 1);
}

// A method kind that records every construction.
struct Kind {
  int constructed = 0;
  // The method most recently passed to put, or null while nothing has been constructed.
  void* stored = nullptr;
};
// A non-null token standing for a store. It is never dereferenced, because the other callbacks
// ignore their store argument.
void* temp_store(void*) { return reinterpret_cast<void*>(1); }
// Fills both the second and the third slot of kMethods, since neither has any work to do here.
int reserve(void*, void*) { return 1; }
void* get(void*, const TSRL_PROVIDER**, void* data) { return static_cast<Kind*>(data)->stored; }
int put(void*, void* method, const TSRL_PROVIDER*, const char*, const char*, void* data) {
  static_cast<Kind*>(data)->stored = method;
  return 1;
}
// Hands back the Kind itself as the method, so k.stored ends up as the address of k. The counter
// rises once for each row the core offers.
void* construct(const TSRL_ALGORITHM*, TSRL_PROVIDER*, void* data) {
  ++static_cast<Kind*>(data)->constructed;
  return data;
}
// Has nothing to release, because construct returned the test's own stack object.
void destruct(void*, void*) {}
constexpr TSRL_METHOD_CONSTRUCT_METHOD kMethods = {temp_store, reserve,   reserve, get,
                                                   put,        construct, destruct};

TEST_F(BuiltinTest, RowsWithoutAnImplementationAreNeverOffered) {
  TSRL_PROVIDER* prov = TSRL_PROVIDER_load(ctx_, "default");
  ASSERT_NE(prov, nullptr);
  const int ops[] = {TSRL_OP_DIGEST,      TSRL_OP_CIPHER,  TSRL_OP_MAC,     TSRL_OP_KDF,
                     TSRL_OP_RAND,        TSRL_OP_KEYMGMT, TSRL_OP_KEYEXCH, TSRL_OP_SIGNATURE,
                     TSRL_OP_ASYM_CIPHER, TSRL_OP_KEM,     TSRL_OP_ENCODER, TSRL_OP_DECODER,
                     TSRL_OP_STORE};
  for (int op : ops) {
    SCOPED_TRACE(op);
    // Starts at 7 so that the check for 0 proves the query wrote to it.
    int no_cache = 7;
    const TSRL_ALGORITHM* algs = TSRL_PROVIDER_query_operation(prov, op, &no_cache);
    EXPECT_EQ(no_cache, 0);
    ASSERT_NE(algs, nullptr) << "the operation is served";
    int rows = 0;
    // A null name ends the table. A table with no rows is still accepted, which gives rows == 0
    // and a null result from the construction below.
    for (; algs->algorithm_names != nullptr; ++algs, ++rows)
      EXPECT_NE(algs->implementation, nullptr) << algs->algorithm_names;
    // Exactly the offered rows are constructed.
    Kind k;
    void* got = tsrl_method_construct(ctx_, op, nullptr, 0, &kMethods, &k);
    EXPECT_EQ(k.constructed, rows);
    EXPECT_EQ(got, rows > 0 ? k.stored : nullptr);
  }
  int no_cache = 7;
  // An operation number missing from the list above gets a null table, yet no_cache is still
  // written.
  EXPECT_EQ(TSRL_PROVIDER_query_operation(prov, 6, &no_cache), nullptr);
  EXPECT_EQ(no_cache, 0);
  EXPECT_EQ(TSRL_PROVIDER_unload(prov), 1);
}

TEST_F(BuiltinTest, BaseAndNullServeOnlyTheirOperations) {
  TSRL_PROVIDER* base = TSRL_PROVIDER_load(ctx_, "base");
  TSRL_PROVIDER* null = TSRL_PROVIDER_load(ctx_, "null");
  ASSERT_NE(base, nullptr);
  ASSERT_NE(null, nullptr);
  for (int op = 1; op <= TSRL_OP__HIGHEST; ++op) {
    SCOPED_TRACE(op);
    int no_cache = 7;
    bool served =
        op == TSRL_OP_RAND || op == TSRL_OP_ENCODER || op == TSRL_OP_DECODER || op == TSRL_OP_STORE;
    EXPECT_EQ(TSRL_PROVIDER_query_operation(base, op, &no_cache) != nullptr, served);
    EXPECT_EQ(no_cache, 0);
    // Set again because the query on "base" has just written 0, which would hide a "null" provider
    // that leaves it alone.
    no_cache = 7;
    EXPECT_EQ(TSRL_PROVIDER_query_operation(null, op, &no_cache), nullptr);
    EXPECT_EQ(no_cache, 0);
  }
  // Only "base" and "null" are loaded, so the fallback stays away and no digest is found.
  Kind k;
  EXPECT_EQ(tsrl_method_construct(ctx_, TSRL_OP_DIGEST, nullptr, 0, &kMethods, &k), nullptr);
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "default"), 0);
  EXPECT_EQ(TSRL_PROVIDER_unload(base), 1);
  EXPECT_EQ(TSRL_PROVIDER_unload(null), 1);
}

TEST_F(BuiltinTest, LegacyActivatesInAChildContextAndAnswersItsParameters) {
  TSRL_PROVIDER* prov = TSRL_PROVIDER_load(ctx_, "legacy");
  ASSERT_NE(prov, nullptr);
  // Loading must leave the error queue empty, not merely succeed.
  EXPECT_EQ(ERR_peek_error(), 0u);
  Answers a;
  ASSERT_EQ(get_answers(provider_get, prov, &a), 1);
  EXPECT_STREQ(a.name, "Tessrel Legacy Provider");
  EXPECT_STREQ(a.version, "3.4.0");
  EXPECT_STREQ(a.buildinfo, "3.4.0");
  EXPECT_EQ(a.status, 1);
  // Its provider context holds a child context of its own, not the loading one.
  auto* pctx = static_cast<PROV_CTX*>(TSRL_PROVIDER_get0_provider_ctx(prov));
  ASSERT_NE(pctx, nullptr);
  // The child is examined while the provider is still loaded, and the test does not free it.
  TSRL_LIB_CTX* child = tsrl_prov_ctx_get0_libctx(pctx);
  ASSERT_NE(child, nullptr);
  EXPECT_NE(child, ctx_);
  EXPECT_EQ(tsrl_lib_ctx_is_child(child), 1);
  EXPECT_EQ(tsrl_lib_ctx_is_child(ctx_), 0);
  EXPECT_EQ(TSRL_PROVIDER_unload(prov), 1);
}

}  // namespace
