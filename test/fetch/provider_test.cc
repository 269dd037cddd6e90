// Provider objects and the provider store: loading, activation counts, the fallback, the walk
// over activated providers, unloading, reason strings, the core's dispatch table, operation bits
// and the child-provider hooks.
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/cryptlib.h"
#include "internal/property.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "test_provider.h"

namespace {

using fetchtest::g_rec;
using tsrl::test::OpenerTest;

// Gives each test its own library context, in which the "test" builtin is registered but not yet
// loaded. Its init function reports into the global g_rec, so tests read counts there and set its
// switches before the load that should see them.
class ProviderTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    // The recorder is global, so without this reset the counts and switches of the previous test
    // would leak into this one.
    g_rec = fetchtest::Recorder{};
    ctx_ = TSRL_LIB_CTX_new();
    ASSERT_NE(ctx_, nullptr);
    ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "test", fetchtest::test_provider_init), 1);
    // Tests that expect an empty error queue rely on starting from one, whatever the setup calls
    // left behind.
    ERR_clear_error();
  }
  void TearDown() override {
    // A test that frees the context itself must set ctx_ to null, or it would be freed twice. The
    // free has to come before the comparison below, because the teardowns happen when the store
    // releases its providers.
    TSRL_LIB_CTX_free(ctx_);
    *g_provider_child_links = ProviderChildLinks{};
    // A failed init makes no context to tear down, so with fail_init set the left side is 0
    // whatever the count. Otherwise 2 inits need 2 teardowns, for example.
    EXPECT_EQ(g_rec.inits - (g_rec.fail_init ? g_rec.inits : 0), g_rec.teardowns)
        << "every provider context is given back";
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  TSRL_LIB_CTX* ctx_ = nullptr;
};

// Snapshot of one error record. The strings are copies, so they stay readable after the queue is
// cleared or overwritten.
struct Err {
  unsigned long code;
  std::string func;
  std::string data;
};

// Reads the newest record without removing it, so repeated calls see the same one. Data stays
// empty unless the flags mark it as text, and null pointers become empty strings.
Err last_error() {
  const char *file = nullptr, *func = nullptr, *data = nullptr;
  int line = 0, flags = 0;
  const unsigned long e = ERR_peek_last_error_all(&file, &line, &func, &data, &flags);
  return Err{e, func ? func : "", (flags & ERR_TXT_STRING) && data ? data : ""};
}

// Walk callback: arg must point to a vector of strings, and returning 1 lets the walk go on to the
// next provider.
int collect_names(TSRL_PROVIDER* p, void* arg) {
  static_cast<std::vector<std::string>*>(arg)->push_back(TSRL_PROVIDER_get0_name(p));
  return 1;
}

TEST_F(ProviderTest, FallbackDefaultActivatesAndEveryBuiltinLoads) {
  // A fresh context activates "default" on first use.
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "default"), 1);
  // Nothing was loaded explicitly, so the one name found here can only come from the fallback.
  std::vector<std::string> names;
  EXPECT_EQ(TSRL_PROVIDER_do_all(ctx_, collect_names, &names), 1);
  EXPECT_EQ(names, std::vector<std::string>{"default"});
  ERR_clear_error();
  for (const char* n : {"base", "null", "legacy"}) {
    TSRL_PROVIDER* p = TSRL_PROVIDER_load(ctx_, n);
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(TSRL_PROVIDER_available(ctx_, n), 1) << n;
    EXPECT_EQ(TSRL_PROVIDER_unload(p), 1);
    // Each of these names was loaded once, so a single unload is enough to take it out of use.
    EXPECT_EQ(TSRL_PROVIDER_available(ctx_, n), 0) << n;
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(ProviderTest, LoadingAnUnknownNameFailsUntilItIsRegistered) {
  // The name is tried as a module through the shared-object loader, whose method here merges no
  // path (so nothing is loaded): the one error is the provider's.
  EXPECT_EQ(TSRL_PROVIDER_load(ctx_, "mine"), nullptr);
  // This reads the oldest record and last_error() the newest, so a stray record with another code
  // at either end would show.
  EXPECT_EQ(ERR_peek_error(), ERR_PACK(ERR_LIB_CRYPTO, 0, ERR_R_DSO_LIB));
  Err e = last_error();
  EXPECT_EQ(e.code, ERR_PACK(ERR_LIB_CRYPTO, 0, ERR_R_DSO_LIB));
  EXPECT_EQ(e.func, "provider_init");
  EXPECT_EQ(e.data, "name=mine");
  EXPECT_EQ(g_rec.inits, 0);
  ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "mine", fetchtest::test_provider_init), 1);
  TSRL_PROVIDER* p = TSRL_PROVIDER_load(ctx_, "mine");
  ASSERT_NE(p, nullptr);
  // The count goes from 0 to 1: the failed load above never reached an init function, and the
  // second one ran it once.
  EXPECT_EQ(g_rec.inits, 1);
  EXPECT_STREQ(TSRL_PROVIDER_get0_name(p), "mine");
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "mine"), 1);
  EXPECT_EQ(TSRL_PROVIDER_unload(p), 1);

  ERR_clear_error();
  // A null name and a null init function are both refused with 0, and loading a null name gives
  // null instead of a provider.
  EXPECT_EQ(TSRL_PROVIDER_add_builtin(ctx_, nullptr, fetchtest::test_provider_init), 0);
  e = last_error();
  EXPECT_EQ(e.code, ERR_PACK(ERR_LIB_CRYPTO, 0, ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(e.func, "TSRL_PROVIDER_add_builtin");
  EXPECT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "x", nullptr), 0);
  EXPECT_EQ(TSRL_PROVIDER_load(ctx_, nullptr), nullptr);
}

// Follows the activation count through 1, 2, 1, 0 and back to 1. Init runs only for the first
// activation, and teardown waits for the store's own reference to go.
TEST_F(ProviderTest, ReferenceAndActivationCounts) {
  TSRL_PROVIDER* p1 = TSRL_PROVIDER_load(ctx_, "test");
  ASSERT_NE(p1, nullptr);
  TSRL_PROVIDER* p2 = TSRL_PROVIDER_load(ctx_, "test");
  EXPECT_EQ(p2, p1);  // the same object twice
  EXPECT_EQ(g_rec.inits, 1);
  EXPECT_EQ(TSRL_PROVIDER_unload(p2), 1);
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "test"), 1);  // still active once
  EXPECT_EQ(TSRL_PROVIDER_unload(p1), 1);
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "test"), 0);
  EXPECT_EQ(g_rec.teardowns, 0);  // the store keeps the object
  // Re-activated without a second init.
  TSRL_PROVIDER* p3 = TSRL_PROVIDER_load(ctx_, "test");
  EXPECT_EQ(p3, p1);
  EXPECT_EQ(g_rec.inits, 1);
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "test"), 1);
  EXPECT_EQ(TSRL_PROVIDER_unload(p3), 1);
  // The context's store gives back the last reference.
  TSRL_LIB_CTX_free(ctx_);
  // Keeps TearDown from freeing the context a second time.
  ctx_ = nullptr;
  EXPECT_EQ(g_rec.teardowns, 1);
}

TEST_F(ProviderTest, LoadingSwitchesTheFallbackOffAndTryLoadCanKeepIt) {
  TSRL_PROVIDER* p = TSRL_PROVIDER_load(ctx_, "test");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> names;
  EXPECT_EQ(TSRL_PROVIDER_do_all(ctx_, collect_names, &names), 1);
  EXPECT_EQ(names, std::vector<std::string>{"test"});
  EXPECT_EQ(ERR_peek_error(), 0u);  // no fallback was tried
  EXPECT_EQ(TSRL_PROVIDER_unload(p), 1);

  // In another context, try_load with retain 1 leaves the fallback due: the walk activates
  // "default" before it visits anything.
  TSRL_LIB_CTX* other = TSRL_LIB_CTX_new();
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(TSRL_PROVIDER_add_builtin(other, "test", fetchtest::test_provider_init), 1);
  // The last argument is the retain flag: 1 leaves the fallback enabled, where a plain load
  // switches it off.
  TSRL_PROVIDER* q = TSRL_PROVIDER_try_load(other, "test", 1);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  names.clear();
  EXPECT_EQ(TSRL_PROVIDER_do_all(other, collect_names, &names), 1);
  EXPECT_EQ(names, (std::vector<std::string>{"default", "test"}));
  // Finding the stored provider again gives the same object.
  TSRL_PROVIDER* q2 = TSRL_PROVIDER_try_load(other, "test", 0);
  EXPECT_EQ(q2, q);
  // The provider was obtained twice, through q and q2, so it takes two unloads to balance the
  // activations.
  EXPECT_EQ(TSRL_PROVIDER_unload(q2), 1);
  EXPECT_EQ(TSRL_PROVIDER_unload(q), 1);
  // TearDown knows only ctx_, so this context is freed here. Its init is counted in the same
  // g_rec, and the matching teardown must have happened before the counts are compared.
  TSRL_LIB_CTX_free(other);
}

// Records the provider and then returns 0, which ends the walk after one visit and makes the walk
// itself return 0.
int stop_after_first(TSRL_PROVIDER* p, void* arg) {
  collect_names(p, arg);
  return 0;
}

TEST_F(ProviderTest, DoAllVisitsActivatedProvidersInNameOrder) {
  ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "alpha", fetchtest::test_provider_init), 1);
  ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "zeta", fetchtest::test_provider_init), 1);
  // Loaded as zeta, test, alpha, so a walk in load order would give a different list from the
  // sorted one expected below.
  TSRL_PROVIDER* z = TSRL_PROVIDER_load(ctx_, "zeta");
  TSRL_PROVIDER* t = TSRL_PROVIDER_load(ctx_, "test");
  TSRL_PROVIDER* a = TSRL_PROVIDER_load(ctx_, "alpha");
  ASSERT_TRUE(z && t && a);
  std::vector<std::string> names;
  EXPECT_EQ(TSRL_PROVIDER_do_all(ctx_, collect_names, &names), 1);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "test", "zeta"}));
  names.clear();
  EXPECT_EQ(TSRL_PROVIDER_do_all(ctx_, stop_after_first, &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"alpha"});
  // A deactivated provider is left out; the walk's own counts went back.
  EXPECT_EQ(TSRL_PROVIDER_unload(t), 1);
  names.clear();
  EXPECT_EQ(TSRL_PROVIDER_do_all(ctx_, collect_names, &names), 1);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "zeta"}));
  EXPECT_EQ(TSRL_PROVIDER_unload(a), 1);
  EXPECT_EQ(TSRL_PROVIDER_unload(z), 1);
  // With nothing active the walk still succeeds and visits nobody. "default" does not appear
  // either, because the explicit loads switched the fallback off.
  names.clear();
  EXPECT_EQ(TSRL_PROVIDER_do_all(ctx_, collect_names, &names), 1);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "alpha"), 0);
}

TEST_F(ProviderTest, InitFailure) {
  // Registration has already happened in SetUp, and the switch takes effect when the load runs the
  // init function. It also makes TearDown expect no teardowns at all.
  g_rec.fail_init = true;
  EXPECT_EQ(TSRL_PROVIDER_load(ctx_, "test"), nullptr);
  const Err e = last_error();
  EXPECT_EQ(e.code, ERR_PACK(ERR_LIB_CRYPTO, 0, ERR_R_INIT_FAIL));
  EXPECT_EQ(e.data, "name=test");
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "test"), 0);
}

// Reason codes in a provider's table must be plain numbers. The entry 5 is fine, but (6 << 23) | 1
// = 50331649 carries library number 6 above bit 22, and this one entry makes the whole activation
// fail.
TEST_F(ProviderTest, ReasonStringsWithALibraryPartFailActivation) {
  static const TSRL_ITEM kBad[] = {
      {5, const_cast<char*>("five")}, {(6u << 23) | 1, const_cast<char*>("foreign")}, {0, nullptr}};
  // The table is static because g_rec still points at it while TearDown runs, when the locals of
  // this body are gone.
  g_rec.reasons = kBad;
  EXPECT_EQ(TSRL_PROVIDER_load(ctx_, "test"), nullptr);
  // Init itself succeeded and the failure comes after it, so the context it made has to be
  // released again.
  EXPECT_EQ(g_rec.inits, 1);
  EXPECT_EQ(g_rec.teardowns, 1);  // the context its init made is given back
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "test"), 0);
}

// Raises an error as a provider does, through the core's functions: start a record, add the source
// position, then set the reason and the formatted text. A provider must have been loaded first,
// since its handle is taken from g_rec. A null fmt raises the error without text.
void raise_through_core(uint32_t reason, const char* fmt, ...) {
  auto new_error = fetchtest::core_fn<void (*)(const TSRL_CORE_HANDLE*)>(TSRL_FUNC_CORE_NEW_ERROR);
  auto debug = fetchtest::core_fn<void (*)(const TSRL_CORE_HANDLE*, const char*, int, const char*)>(
      TSRL_FUNC_CORE_SET_ERROR_DEBUG);
  auto vset = fetchtest::core_fn<void (*)(const TSRL_CORE_HANDLE*, uint32_t, const char*, va_list)>(
      TSRL_FUNC_CORE_VSET_ERROR);
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_TRUE(new_error && debug && vset);
  new_error(g_rec.last_handle);
  debug(g_rec.last_handle, "prov.c", 7, "prov_fn");
  va_list ap;
  va_start(ap, fmt);
  vset(g_rec.last_handle, reason, fmt, ap);
  va_end(ap);
}

// Covers the three forms a raised reason can take: a plain number belongs to the provider's own
// library, a number with a library part keeps that library, and one with the top bit set is a
// system error.
TEST_F(ProviderTest, ProviderErrorsUseItsOwnLibraryAndReasonStrings) {
  static const TSRL_ITEM kReasons[] = {{5, const_cast<char*>("five went wrong")}, {0, nullptr}};
  g_rec.reasons = kReasons;
  TSRL_PROVIDER* p = TSRL_PROVIDER_load(ctx_, "test");
  ASSERT_NE(p, nullptr);
  // The library number is assigned to the provider, not fixed, and lies at or above ERR_LIB_USER,
  // clear of the numbers of the built-in libraries. It is kept in a local for the lookup after the
  // provider is gone.
  const int lib = tsrl_provider_error_lib(p);
  EXPECT_GE(lib, ERR_LIB_USER);

  raise_through_core(5, "n=%d", 42);
  unsigned long e = ERR_peek_last_error();
  EXPECT_EQ(ERR_GET_LIB(e), lib);
  EXPECT_EQ(ERR_GET_REASON(e), 5);
  EXPECT_STREQ(ERR_reason_error_string(e), "five went wrong");
  EXPECT_STREQ(ERR_lib_error_string(e), "test");
  EXPECT_EQ(last_error().data, "n=42");
  EXPECT_EQ(last_error().func, "prov_fn");

  // The library part wins over the provider's own number: 50331649 splits into library 6, which is
  // ERR_LIB_EVP, and reason 1.
  raise_through_core((6u << 23) | 1, nullptr);
  e = ERR_peek_last_error();
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_EVP);
  EXPECT_EQ(ERR_GET_REASON(e), 1);

  // The top bit marks a system error, and the remaining bits, here 22, are the error number.
  raise_through_core(0x80000000u | 22, nullptr);
  e = ERR_peek_last_error();
  EXPECT_TRUE(ERR_SYSTEM_ERROR(e));
  EXPECT_EQ(ERR_GET_REASON(e), 22);

  // The error marks reach the queue too.
  auto mark = fetchtest::core_fn<int (*)(const TSRL_CORE_HANDLE*)>(TSRL_FUNC_CORE_SET_ERROR_MARK);
  auto pop = fetchtest::core_fn<int (*)(const TSRL_CORE_HANDLE*)>(TSRL_FUNC_CORE_POP_ERROR_TO_MARK);
  ASSERT_TRUE(mark && pop);
  // Mark, raise, pop: the pop drops the record raised since the mark, so the newest record is
  // again the system error from above.
  EXPECT_EQ(mark(g_rec.last_handle), 1);
  raise_through_core(5, nullptr);
  EXPECT_EQ(pop(g_rec.last_handle), 1);
  EXPECT_TRUE(ERR_SYSTEM_ERROR(ERR_peek_last_error()));
  EXPECT_EQ(TSRL_PROVIDER_unload(p), 1);
  // Once the provider goes, its strings go with it.
  TSRL_LIB_CTX_free(ctx_);
  ctx_ = nullptr;
  // The same lookup gave "test" while the provider was alive.
  EXPECT_EQ(ERR_lib_error_string(ERR_PACK(lib, 0, 5)), nullptr);
}

TEST_F(ProviderTest, CoreParameters) {
  char big[] = "big";
  uint32_t n = 7;
  // Lengths are given without the terminating zero, as 5 for "hello", and the entry with the null
  // key ends the array. The integer entry is there to be passed over.
  TSRL_PARAM load_params[] = {
      {"greeting", TSRL_PARAM_UTF8_STRING, const_cast<char*>("hello"), 5, 0},
      {"number", TSRL_PARAM_UNSIGNED_INTEGER, &n, sizeof n, 0},
      {"size", TSRL_PARAM_UTF8_STRING, big, 3, 0},
      {nullptr, 0, nullptr, 0, 0},
  };
  TSRL_PROVIDER* p = TSRL_PROVIDER_load_ex(ctx_, "test", load_params);
  ASSERT_NE(p, nullptr);
  auto gettable = fetchtest::core_fn<const TSRL_PARAM* (*)(const TSRL_CORE_HANDLE*)>(
      TSRL_FUNC_CORE_GETTABLE_PARAMS);
  auto get =
      fetchtest::core_fn<int (*)(const TSRL_CORE_HANDLE*, TSRL_PARAM*)>(TSRL_FUNC_CORE_GET_PARAMS);
  ASSERT_TRUE(gettable && get);
  std::vector<std::string> keys;
  // The returned array has no count; a null key ends it. It lists just the fixed names, not the
  // parameters configured at load.
  for (const TSRL_PARAM* q = gettable(g_rec.last_handle); q->key != nullptr; ++q) {
    keys.push_back(q->key);
    EXPECT_EQ(q->data_type, static_cast<uint32_t>(TSRL_PARAM_UTF8_PTR));
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"tessrel-version", "provider-name", "module-filename"}));

  // These start as null so that a parameter the core does not answer can be told apart from one it
  // does.
  const char* version = nullptr;
  const char* name = nullptr;
  const char* greeting = nullptr;
  const char* number = nullptr;
  // Each entry passes the address of a pointer, which the core sets to its own string, so no
  // buffer is needed here and nothing is to be freed.
  TSRL_PARAM ask[] = {
      TSRL_PARAM_construct_utf8_ptr("tessrel-version", const_cast<char**>(&version), 0),
      TSRL_PARAM_construct_utf8_ptr("provider-name", const_cast<char**>(&name), 0),
      TSRL_PARAM_construct_utf8_ptr("greeting", const_cast<char**>(&greeting), 0),
      TSRL_PARAM_construct_utf8_ptr("number", const_cast<char**>(&number), 0),
      TSRL_PARAM_construct_end(),
  };
  // The call returns 1 even though "number" goes unanswered, so success does not mean that every
  // entry was filled in.
  EXPECT_EQ(get(g_rec.last_handle, ask), 1);
  EXPECT_STREQ(version, "3.4.0");
  EXPECT_STREQ(name, "test");
  EXPECT_STREQ(greeting, "hello");
  EXPECT_EQ(number, nullptr);  // only strings are configured parameters
  EXPECT_EQ(ERR_peek_error(), 0u);

  // Starts as a non-null string, so the null seen afterwards must have been written by the call.
  const char* module = "unset";
  TSRL_PARAM ask_module[] = {
      TSRL_PARAM_construct_utf8_ptr("module-filename", const_cast<char**>(&module), 0),
      TSRL_PARAM_construct_end(),
  };
  // A builtin has no module file, so the answer is null. The call still succeeds, though the
  // loader leaves an error behind.
  EXPECT_EQ(get(g_rec.last_handle, ask_module), 1);
  EXPECT_EQ(module, nullptr);
  // ERR_get_error removes the record it returns, so the second call giving 0 shows there was only
  // one.
  const unsigned long loader_error = ERR_get_error();  // one record from the loader
  EXPECT_EQ(ERR_GET_LIB(loader_error), ERR_LIB_DSO);
  EXPECT_EQ(ERR_GET_REASON(loader_error), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(ERR_get_error(), 0u);

  // The provider's own functions through the public calls.
  const TSRL_PARAM* mine = TSRL_PROVIDER_gettable_params(p);
  ASSERT_NE(mine, nullptr);
  EXPECT_STREQ(mine[0].key, "name");
  const char* pname = nullptr;
  TSRL_PARAM ask_name[] = {
      TSRL_PARAM_construct_utf8_ptr("name", const_cast<char**>(&pname), 0),
      TSRL_PARAM_construct_end(),
  };
  EXPECT_EQ(TSRL_PROVIDER_get_params(p, ask_name), 1);
  EXPECT_STREQ(pname, "Test Provider");
  EXPECT_EQ(TSRL_PROVIDER_get_capabilities(p, "TLS-GROUP", nullptr, nullptr), 1);
  EXPECT_EQ(TSRL_PROVIDER_self_test(p), 1);
  EXPECT_NE(TSRL_PROVIDER_get0_dispatch(p), nullptr);
  auto* pc = static_cast<fetchtest::ProvCtx*>(TSRL_PROVIDER_get0_provider_ctx(p));
  ASSERT_NE(pc, nullptr);
  // The core handle given to a provider is the provider object itself under an opaque type, which
  // is why the two pointers compare equal after a cast.
  EXPECT_EQ(pc->handle, reinterpret_cast<const TSRL_CORE_HANDLE*>(p));
  EXPECT_EQ(TSRL_PROVIDER_get0_provider_ctx(nullptr), nullptr);
  EXPECT_EQ(TSRL_PROVIDER_get0_dispatch(nullptr), nullptr);
  auto libctx =
      fetchtest::core_fn<TSRL_CORE_CTX* (*)(const TSRL_CORE_HANDLE*)>(TSRL_FUNC_CORE_GET_LIBCTX);
  ASSERT_NE(libctx, nullptr);
  // The core context is likewise the library context under another type.
  EXPECT_EQ(reinterpret_cast<TSRL_LIB_CTX*>(libctx(g_rec.last_handle)), ctx_);
  EXPECT_EQ(TSRL_PROVIDER_unload(p), 1);
}

TEST_F(ProviderTest, CoreDispatchTable) {
  std::set<int> ids;
  int n = 0;
  // An entry with function id 0 ends the table, so no real function may use that id.
  for (const TSRL_DISPATCH* d = tsrl_core_dispatch; d->function_id != 0; ++d, ++n) {
    EXPECT_NE(d->function, nullptr) << d->function_id;
    // insert() reports false in second when the id was already present. Lookup is by id, so a
    // repeated id would make it ambiguous.
    EXPECT_TRUE(ids.insert(d->function_id).second) << "duplicate " << d->function_id;
  }
  // These ids are the minimum a provider may count on; further ones in the table are no failure.
  for (int id : {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  20,  21,  22,  23,  24,  25,
                 26, 27, 28, 29, 30, 31, 47, 95, 100, 105, 106, 107, 108, 109, 110, 111})
    EXPECT_TRUE(ids.count(id)) << id;
  // The allocator through the table.
  auto zalloc = reinterpret_cast<void* (*)(size_t, const char*, int)>(
      fetchtest::core_function(tsrl_core_dispatch, TSRL_FUNC_CRYPTO_ZALLOC));
  // The table holds every function under one general type, so each must be cast back to its true
  // signature before it is called.
  auto free_fn = reinterpret_cast<void (*)(void*, const char*, int)>(
      fetchtest::core_function(tsrl_core_dispatch, TSRL_FUNC_CRYPTO_FREE));
  ASSERT_TRUE(zalloc && free_fn);
  auto* block = static_cast<unsigned char*>(zalloc(32, __FILE__, __LINE__));
  ASSERT_NE(block, nullptr);
  // Index 31 is the last of the 32 bytes, so the zeroing has to reach the end of the block.
  EXPECT_EQ(block[31], 0);
  free_fn(block, __FILE__, __LINE__);
  auto vsnprintf_fn = reinterpret_cast<int (*)(char*, size_t, const char*, va_list)>(
      fetchtest::core_function(tsrl_core_dispatch, TSRL_FUNC_BIO_VSNPRINTF));
  ASSERT_NE(vsnprintf_fn, nullptr);
}

// Takes and gives back references through the core's table. The second argument tells whether the
// activation count moves with the reference: with 1 it goes from 1 to 2, the unload brings it to
// 1, and the last release to 0.
TEST_F(ProviderTest, ProviderUpRefAndFreeThroughTheCore) {
  TSRL_PROVIDER* p = TSRL_PROVIDER_load(ctx_, "test");
  ASSERT_NE(p, nullptr);
  auto up = fetchtest::core_fn<int (*)(const TSRL_CORE_HANDLE*, int)>(TSRL_FUNC_PROVIDER_UP_REF);
  auto down = fetchtest::core_fn<int (*)(const TSRL_CORE_HANDLE*, int)>(TSRL_FUNC_PROVIDER_FREE);
  auto name = fetchtest::core_fn<const char* (*)(const TSRL_CORE_HANDLE*)>(TSRL_FUNC_PROVIDER_NAME);
  ASSERT_TRUE(up && down && name);
  const auto* h = g_rec.last_handle;
  EXPECT_STREQ(name(h), "test");
  EXPECT_EQ(up(h, 1), 1);  // activated once more
  EXPECT_EQ(TSRL_PROVIDER_unload(p), 1);
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "test"), 1);
  EXPECT_EQ(down(h, 1), 1);
  EXPECT_EQ(TSRL_PROVIDER_available(ctx_, "test"), 0);
  // The provider is inactive by now but still alive, because the store holds a reference. The
  // return value is the new count, hence more than 1.
  EXPECT_GT(up(h, 0), 1);  // a plain reference
  EXPECT_EQ(down(h, 0), 1);
  // Null is accepted when releasing but refused when taking a reference.
  EXPECT_EQ(down(nullptr, 0), 1);
  EXPECT_EQ(up(nullptr, 1), 0);
}

TEST_F(ProviderTest, OperationBits) {
  TSRL_PROVIDER* p = TSRL_PROVIDER_load(ctx_, "test");
  ASSERT_NE(p, nullptr);
  // Starts at -1, so the 0 expected below must have been written by the call.
  int r = -1;
  EXPECT_EQ(tsrl_provider_test_operation_bit(p, 1000, &r), 1);
  EXPECT_EQ(r, 0);  // beyond the array
  // The higher bit is set first, so the loop also shows that setting bit 1 afterwards leaves bit
  // 22 in place.
  ASSERT_EQ(tsrl_provider_set_operation_bit(p, 22), 1);
  ASSERT_EQ(tsrl_provider_set_operation_bit(p, 1), 1);
  for (size_t bit = 0; bit < 40; ++bit) {
    ASSERT_EQ(tsrl_provider_test_operation_bit(p, bit, &r), 1);
    EXPECT_EQ(r, bit == 1 || bit == 22) << bit;
  }
  // Without a place for the result the call fails and returns 0, even though bit 1 is set.
  EXPECT_EQ(tsrl_provider_test_operation_bit(p, 1, nullptr), 0);
  const Err e = last_error();
  EXPECT_EQ(e.code, ERR_PACK(ERR_LIB_CRYPTO, 0, ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(e.func, "tsrl_provider_test_operation_bit");
  // Deactivation to 0 clears the bits with the provider's methods.
  EXPECT_EQ(TSRL_PROVIDER_unload(p), 1);
  // The provider may still be queried after the unload because the store keeps a reference to it.
  ASSERT_EQ(tsrl_provider_test_operation_bit(p, 22, &r), 1);
  EXPECT_EQ(r, 0);
}

TEST_F(ProviderTest, DefaultSearchPath) {
  EXPECT_EQ(TSRL_PROVIDER_get0_default_search_path(ctx_), nullptr);
  EXPECT_EQ(TSRL_PROVIDER_set_default_search_path(ctx_, "Work:modules"), 1);
  EXPECT_STREQ(TSRL_PROVIDER_get0_default_search_path(ctx_), "Work:modules");
  // Setting null succeeds and clears the path.
  EXPECT_EQ(TSRL_PROVIDER_set_default_search_path(ctx_, nullptr), 1);
  EXPECT_EQ(TSRL_PROVIDER_get0_default_search_path(ctx_), nullptr);
}

TEST_F(ProviderTest, ThreadStopHandlersGoWithTheProvider) {
  g_rec.register_thread_stop = true;
  TSRL_PROVIDER* p = TSRL_PROVIDER_load(ctx_, "test");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(TSRL_PROVIDER_unload(p), 1);
  TSRL_LIB_CTX_free(ctx_);  // the last reference: the handler is removed
  ctx_ = nullptr;
  TESSREL_thread_stop();
  // The handler was registered at load but must not run any more, since the provider context it
  // works on no longer exists.
  EXPECT_EQ(g_rec.thread_stops, 0);

  // While the provider lives, the handler runs when the task stops.
  ctx_ = TSRL_LIB_CTX_new();
  ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "test", fetchtest::test_provider_init), 1);
  p = TSRL_PROVIDER_load(ctx_, "test");
  ASSERT_NE(p, nullptr);
  TESSREL_thread_stop();
  // One call in all: the stop above added nothing, and this one finds the handler of the new
  // context's provider.
  EXPECT_EQ(g_rec.thread_stops, 1);
  EXPECT_EQ(TSRL_PROVIDER_unload(p), 1);
}

// Child-context callbacks registered in the parent's store (core ids 105 and 106).
struct ChildLog {
  std::vector<std::string> events;
  std::string props;
  // The context and the opener's data serve only the prober thread, so a log without probing may
  // leave them null.
  TSRL_LIB_CTX* ctx = nullptr;
  std::byte* data = nullptr;
  bool probe_lock = false;
  bool store_lock_held = false;
  // Must be joined before the log is destroyed: destroying a std::thread that is still joinable
  // ends the program.
  std::thread prober;
  // Atomic because the prober writes it while the callback reads it.
  std::atomic<bool> probed{false};
};

const char* name_of(const TSRL_CORE_HANDLE* h) {
  return tsrl_provider_name(reinterpret_cast<const TSRL_PROVIDER*>(h));
}

// Runs when a provider becomes active, and for those already active at registration. Returning 1
// accepts the child.
int child_create(const TSRL_CORE_HANDLE* prov, void* cbdata) {
  auto* log = static_cast<ChildLog*>(cbdata);
  log->events.push_back(std::string("create ") + name_of(prov));
  if (log->probe_lock) {
    // Another task looking into the store waits while the store lock is held here; it is
    // joined once the activation is over.
    log->prober = std::thread([log] {
      // Must live as long as the library calls below, which run on a thread of their own here.
      tsrl::frame::DataBaseGuard guard(log->data);
      // The find takes a reference, which is given back at once; what matters is only when the
      // call returns.
      tsrl_provider_free(tsrl_provider_find(log->ctx, "test", 1));
      log->probed = true;
    });
    // Gives the prober time to reach the lock. A join here would never return, because this
    // callback runs under the very lock the prober waits for.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // If probed is still false, the find has not returned.
    log->store_lock_held = !log->probed;
  }
  return 1;
}

int child_remove(const TSRL_CORE_HANDLE* prov, void* cbdata) {
  static_cast<ChildLog*>(cbdata)->events.push_back(std::string("remove ") + name_of(prov));
  return 1;
}

// Overwrites the earlier value, so the log shows just the latest property string.
int child_props(const char* props, void* cbdata) {
  static_cast<ChildLog*>(cbdata)->props = props;
  return 1;
}

TEST_F(ProviderTest, ChildCallbacks) {
  ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "other", fetchtest::test_provider_init), 1);
  TSRL_PROVIDER* t = TSRL_PROVIDER_load(ctx_, "test");
  ASSERT_NE(t, nullptr);
  TSRL_PROPERTY_LIST** plp = tsrl_global_properties_get(ctx_, 0);
  // The query is stored straight into the context's slot before any callback exists, so
  // registration itself has to deliver it.
  ASSERT_NE(plp, nullptr);
  *plp = tsrl_parse_query(ctx_, "provider=test,?fips=yes", 1);

  ChildLog log;
  log.ctx = ctx_;
  log.data = opener().data();
  auto reg = fetchtest::core_fn<int (*)(
      const TSRL_CORE_HANDLE*, int (*)(const TSRL_CORE_HANDLE*, void*),
      int (*)(const TSRL_CORE_HANDLE*, void*), int (*)(const char*, void*), void*)>(
      TSRL_FUNC_PROVIDER_REGISTER_CHILD_CB);
  auto dereg =
      fetchtest::core_fn<void (*)(const TSRL_CORE_HANDLE*)>(TSRL_FUNC_PROVIDER_DEREGISTER_CHILD_CB);
  ASSERT_TRUE(reg && dereg);
  // Saved now because loading "other" runs the same init function and may replace last_handle,
  // while the deregistration needs the handle used to register.
  const TSRL_CORE_HANDLE* handle = g_rec.last_handle;
  ASSERT_GT(reg(handle, child_create, child_remove, child_props, &log), 0);
  EXPECT_EQ(log.events, std::vector<std::string>{"create test"});
  // The text is rebuilt from the parsed list, not echoed: it was set as "provider=test,?fips=yes"
  // and comes back with fips first.
  EXPECT_EQ(log.props, "?fips=yes,provider=test");

  // A first activation makes a mirror, with the store lock held; the last deactivation
  // removes it.
  log.probe_lock = true;
  TSRL_PROVIDER* o = TSRL_PROVIDER_load(ctx_, "other");
  ASSERT_NE(o, nullptr);
  // Switched off so that a later create would not start another thread.
  log.probe_lock = false;
  // The load has returned and the lock is free, so the prober can finish. probed is certain to be
  // true only after this join.
  log.prober.join();
  EXPECT_TRUE(log.store_lock_held);
  EXPECT_TRUE(log.probed);
  // This moves the activation count of "other" from 1 to 2 and the next unload takes it back, so
  // neither causes an event.
  TSRL_PROVIDER* o2 = TSRL_PROVIDER_load(ctx_, "other");
  EXPECT_EQ(TSRL_PROVIDER_unload(o2), 1);
  EXPECT_EQ(TSRL_PROVIDER_unload(o), 1);
  EXPECT_EQ(log.events, (std::vector<std::string>{"create test", "create other", "remove other"}));
  EXPECT_EQ(tsrl_provider_default_props_update(ctx_, "fips=no"), 1);
  EXPECT_EQ(log.props, "fips=no");

  dereg(handle);
  o = TSRL_PROVIDER_load(ctx_, "other");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(TSRL_PROVIDER_unload(o), 1);
  // Still the three events from before, although "other" was activated and deactivated once more.
  EXPECT_EQ(log.events.size(), 3u);
  EXPECT_EQ(TSRL_PROVIDER_unload(t), 1);
}

// Logs the call first, so that the refused attempt shows up in the events too, then returns 0 for
// "test" alone.
int refuse_create(const TSRL_CORE_HANDLE* prov, void* cbdata) {
  child_create(prov, cbdata);
  return std::string(name_of(prov)) != "test";
}

TEST_F(ProviderTest, FailedChildRegistrationRollsBack) {
  ASSERT_EQ(TSRL_PROVIDER_add_builtin(ctx_, "alpha", fetchtest::test_provider_init), 1);
  TSRL_PROVIDER* a = TSRL_PROVIDER_load(ctx_, "alpha");
  TSRL_PROVIDER* t = TSRL_PROVIDER_load(ctx_, "test");
  ASSERT_TRUE(a && t);
  ChildLog log;
  // Existing providers are visited in name order: "alpha" is accepted and "test" refused. The
  // removals then run backwards and include the refused one, so a remove callback must cope with a
  // child whose create failed.
  EXPECT_EQ(tsrl_provider_register_child_cb(g_rec.last_handle, refuse_create, child_remove,
                                            child_props, &log),
            0);
  EXPECT_EQ(log.events, (std::vector<std::string>{"create alpha", "create test", "remove test",
                                                  "remove alpha"}));
  // Nothing stays registered.
  TSRL_PROVIDER* again = TSRL_PROVIDER_load(ctx_, "alpha");
  EXPECT_EQ(log.events.size(), 4u);
  EXPECT_EQ(TSRL_PROVIDER_unload(again), 1);
  EXPECT_EQ(TSRL_PROVIDER_unload(a), 1);
  EXPECT_EQ(TSRL_PROVIDER_unload(t), 1);
}

// References and activations of a child provider are passed to its parent.
struct ParentLog {
  std::vector<std::string> calls;
  bool refuse = false;
};
// Global because the two hooks below get no user argument through which a log could be passed.
ParentLog g_parent;

// Logs the call even when it is about to refuse it with 0.
int up_ref_parent(TSRL_PROVIDER*, int activate) {
  g_parent.calls.push_back(activate ? "up+activate" : "up");
  return g_parent.refuse ? 0 : 1;
}
int free_parent(TSRL_PROVIDER*, int deactivate) {
  g_parent.calls.push_back(deactivate ? "free+deactivate" : "free");
  return 1;
}

TEST_F(ProviderTest, ChildProviderPassesReferencesToItsParent) {
  g_parent = ParentLog{};
  *g_provider_child_links = ProviderChildLinks{up_ref_parent, free_parent};
  // Loaded before it is made a child, so this first activation does not show up in the parent's
  // calls.
  TSRL_PROVIDER* p = TSRL_PROVIDER_load(ctx_, "test");
  ASSERT_NE(p, nullptr);
  // Any distinct non-null address will do as the parent handle: it is only compared, and the hooks
  // ignore their provider argument.
  const auto* parent_handle = reinterpret_cast<const TSRL_CORE_HANDLE*>(&g_parent);
  ASSERT_EQ(tsrl_provider_set_child(p, parent_handle), 1);
  EXPECT_TRUE(tsrl_provider_is_child(p));
  EXPECT_EQ(tsrl_provider_get_parent(p), parent_handle);
  EXPECT_GT(tsrl_provider_up_ref(p), 0);
  tsrl_provider_free(p);
  // The second argument asks for the parent to be told, the third says the call is made as a
  // child. Here the parent is told; in the next call it is not, so two activations leave only one
  // "up+activate" in the list.
  EXPECT_EQ(tsrl_provider_activate(p, 1, 0), 1);
  EXPECT_EQ(tsrl_provider_activate(p, 0, 1), 1);  // as a child, without upcalls
  EXPECT_EQ(tsrl_provider_deactivate(p, 0), 1);
  EXPECT_EQ(g_parent.calls,
            (std::vector<std::string>{"up", "free", "up+activate", "free+deactivate"}));
  g_parent.refuse = true;
  // When the parent refuses, the child's own operation fails as well.
  EXPECT_EQ(tsrl_provider_up_ref(p), 0);
  EXPECT_EQ(tsrl_provider_activate(p, 1, 0), 0);
  // Also turns refuse off again before the provider is released.
  g_parent = ParentLog{};
  // Fetched while the provider still exists; once the context is freed, this pointer is the only
  // way left to reach it.
  auto* pc = static_cast<fetchtest::ProvCtx*>(TSRL_PROVIDER_get0_provider_ctx(p));
  EXPECT_EQ(TSRL_PROVIDER_unload(p), 1);
  // A child's teardown is its parent's business.
  TSRL_LIB_CTX_free(ctx_);
  ctx_ = nullptr;
  EXPECT_EQ(g_rec.teardowns, 0);
  delete pc;
  // The test released the provider context itself, so it counts that teardown by hand to satisfy
  // the comparison in TearDown.
  ++g_rec.teardowns;
}

}  // namespace
