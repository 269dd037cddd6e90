// Shared-object handles over the null method: handles are made, named, configured and freed,
// and every load and lookup fails with "functionality not supported".
#include "internal/dso.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "host/fake.h"
#include "internal/err.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

// Exercises the handle calls through a fixture that empties the error queue around each test, so
// the reason read by only_reason() belongs to the call just before it. The tests go from failing
// loads and lookups to flags, name conversion and reference counts, reading the handle's fields
// where no call exposes them. The last test stands apart: it routes the library's allocations
// through counting hooks that share g_live, and compares the number of live blocks around a failed
// load.
class Dso : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ERR_clear_error();
  }
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // Takes the only queued error and gives its reason; checks its library.
  static int only_reason() {
    // ERR_get_error removes the oldest entry, so a second call that returns 0 proves there was
    // exactly one. Call this after each expected failure; two failures in a row would leave two
    // entries and fail here.
    const unsigned long e = ERR_get_error();
    EXPECT_EQ(ERR_get_error(), 0u);
    EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_DSO);
    return ERR_GET_REASON(e);
  }
};

TEST_F(Dso, TheNullMethodLoadsNothing) {
  EXPECT_STREQ(DSO_METHOD_default()->name, "NULL shared library method");
  // A handle made by the load is freed again: the sanitizers report one that is left.
  EXPECT_EQ(DSO_load(nullptr, "x", nullptr, 0), nullptr);
  EXPECT_EQ(only_reason(), DSO_R_UNSUPPORTED);

  // A handle passed in survives the failed load: its name is read back afterwards and the test
  // frees it.
  DSO* d = DSO_new();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(DSO_load(d, "Varkel:modules/legacy.library", nullptr, 0), nullptr);
  EXPECT_EQ(only_reason(), DSO_R_UNSUPPORTED);
  EXPECT_STREQ(DSO_get_filename(d), "Varkel:modules/legacy.library");  // left to the caller
  // A handle that already has a name is refused, and stays intact.
  EXPECT_EQ(DSO_load(d, "other", nullptr, 0), nullptr);
  EXPECT_EQ(only_reason(), DSO_R_DSO_ALREADY_LOADED);
  EXPECT_STREQ(DSO_get_filename(d), "Varkel:modules/legacy.library");
  EXPECT_EQ(DSO_free(d), 1);

  d = DSO_new();
  // Neither the handle nor the argument gives a name, so the reason is the missing name and not
  // the null method's refusal.
  EXPECT_EQ(DSO_load(d, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(only_reason(), DSO_R_NO_FILENAME);
  DSO_free(d);

  EXPECT_EQ(DSO_load(nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(only_reason(), DSO_R_NO_FILENAME);
}

TEST_F(Dso, LookupsFailWithFunctionalityNotSupported) {
  DSO* d = DSO_new();
  EXPECT_EQ(DSO_bind_func(d, "sym"), nullptr);
  EXPECT_EQ(only_reason(), DSO_R_UNSUPPORTED);
  EXPECT_EQ(DSO_bind_func(d, nullptr), nullptr);
  EXPECT_EQ(only_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(DSO_global_lookup("sym"), nullptr);
  EXPECT_EQ(only_reason(), DSO_R_UNSUPPORTED);
  char path[64];
  // Failure is -1 here, not 0 or null, so a caller that tests for zero would miss it.
  EXPECT_EQ(DSO_pathbyaddr(reinterpret_cast<void*>(&DSO_new), path, sizeof path), -1);
  EXPECT_EQ(only_reason(), DSO_R_UNSUPPORTED);
  EXPECT_EQ(DSO_dsobyaddr(reinterpret_cast<void*>(&DSO_new), 0), nullptr);
  EXPECT_EQ(only_reason(), DSO_R_UNSUPPORTED);
  EXPECT_EQ(DSO_ctrl(d, 99, 0, nullptr), -1);
  EXPECT_EQ(only_reason(), DSO_R_UNSUPPORTED);
  // Merging without a merger gives null and queues nothing, so the queue is peeked instead of
  // calling only_reason(), which expects an entry.
  EXPECT_EQ(DSO_merge(d, "a", "b"), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  DSO_free(d);
}

TEST_F(Dso, FlagsNamesAndConversions) {
  DSO* d = DSO_new();
  // Setting replaces the flags and OR adds to them: 1, then 1 | 4 = 5.
  EXPECT_EQ(DSO_ctrl(d, DSO_CTRL_SET_FLAGS, DSO_FLAG_NO_NAME_TRANSLATION, nullptr), 0);
  EXPECT_EQ(DSO_ctrl(d, DSO_CTRL_OR_FLAGS, 4, nullptr), 0);
  EXPECT_EQ(DSO_ctrl(d, DSO_CTRL_GET_FLAGS, 0, nullptr), 5);
  EXPECT_EQ(DSO_ctrl(nullptr, DSO_CTRL_GET_FLAGS, 0, nullptr), -1);
  EXPECT_EQ(only_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));

  // With no converter installed the name comes back unchanged whether translation is on (0) or off
  // (1). The last pass leaves the flags at 1 for the checks below.
  for (long flags : {0L, 1L}) {
    SCOPED_TRACE(flags);
    DSO_ctrl(d, DSO_CTRL_SET_FLAGS, flags, nullptr);
    char* c = DSO_convert_filename(d, "abc");
    EXPECT_STREQ(c, "abc");
    TSRL_free(c);
  }
  EXPECT_EQ(DSO_convert_filename(d, nullptr), nullptr);
  EXPECT_EQ(only_reason(), DSO_R_NO_FILENAME);
  EXPECT_EQ(DSO_set_filename(d, "first"), 1);
  // A name set by hand can be replaced, whereas DSO_load refuses a handle that has one.
  EXPECT_EQ(DSO_set_filename(d, "second"), 1);
  EXPECT_STREQ(DSO_get_filename(d), "second");
  // A null name means the stored one. The result is a separate copy, so freeing it leaves the
  // handle's name intact.
  char* c = DSO_convert_filename(d, nullptr);
  EXPECT_STREQ(c, "second");
  EXPECT_NE(c, DSO_get_filename(d));
  TSRL_free(c);

  // The caller's converter and merger take over unless translation is switched off.
  d->name_converter = [](DSO*, const char* n) {
    // The result is freed with TSRL_free, so it must come from the library's allocator; the
    // std::string dies on return.
    return CRYPTO_strdup((std::string("lib") + n).c_str(), __FILE__, __LINE__);
  };
  d->merger = [](DSO*, const char* a, const char* b) {
    return CRYPTO_strdup((std::string(a) + "+" + (b ? b : "")).c_str(), __FILE__, __LINE__);
  };
  DSO_ctrl(d, DSO_CTRL_SET_FLAGS, 0, nullptr);
  c = DSO_convert_filename(d, "x");
  EXPECT_STREQ(c, "libx");
  TSRL_free(c);
  c = DSO_merge(d, "a", "b");
  EXPECT_STREQ(c, "a+b");
  TSRL_free(c);
  DSO_ctrl(d, DSO_CTRL_SET_FLAGS, DSO_FLAG_NO_NAME_TRANSLATION, nullptr);
  // With translation off, merging gives null even though a merger is set, while conversion falls
  // back to a plain copy: "x", not "libx".
  EXPECT_EQ(DSO_merge(d, "a", "b"), nullptr);
  c = DSO_convert_filename(d, "x");
  EXPECT_STREQ(c, "x");
  TSRL_free(c);
  EXPECT_EQ(DSO_set_filename(d, nullptr), 0);
  EXPECT_EQ(only_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  DSO_free(d);
}

TEST_F(Dso, ReferencesKeepTheHandleUntilTheLastFree) {
  DSO* d = DSO_new();
  EXPECT_EQ(DSO_up_ref(d), 1);
  EXPECT_EQ(d->references, 2);
  EXPECT_EQ(DSO_free(d), 1);
  // Reading the field after DSO_free is valid only because the second reference is still held.
  EXPECT_EQ(d->references, 1);  // still there
  EXPECT_EQ(DSO_set_filename(d, "kept"), 1);
  EXPECT_EQ(DSO_free(d), 1);  // released: the sanitizers see the name and handle go
  EXPECT_EQ(DSO_free(nullptr), 1);
  EXPECT_EQ(DSO_up_ref(nullptr), 0);
  EXPECT_EQ(only_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
}

// The hooks dereference this unchecked, so it must point to a set before they are installed and
// for as long as they can run.
std::set<void*>* g_live;  // set for one test on its own thread

void* count_malloc(size_t n, const char*, int) {
  void* p = std::malloc(n);
  if (p) g_live->insert(p);
  return p;
}
void* count_realloc(void* p, size_t n, const char*, int) {
  g_live->erase(p);
  void* q = std::realloc(p, n);
  if (q) g_live->insert(q);
  return q;
}
void count_free(void* p, const char*, int) {
  g_live->erase(p);
  std::free(p);
}

TEST(DsoBlocks, AFailedLoadLeavesNoHandleAllocated) {
  std::set<void*> live;
  g_live = &live;
  {
    Opener op;
    frame::DataBaseGuard guard(op.data());
    ASSERT_EQ(CRYPTO_set_mem_functions(count_malloc, count_realloc, count_free), 1);
    ASSERT_EQ(op.register_task(), 0u);
    // The first failure makes the error queue and loads the error strings.
    EXPECT_EQ(DSO_load(nullptr, "x", nullptr, 0), nullptr);
    ERR_clear_error();
    const size_t before = live.size();
    EXPECT_EQ(DSO_load(nullptr, "x", nullptr, 0), nullptr);
    const unsigned long e = ERR_peek_error();
    EXPECT_EQ(ERR_GET_REASON(e), DSO_R_UNSUPPORTED);
    // The queue is emptied before counting, so that nothing held by the new entry shows up as
    // growth; a handle left behind would give before + 1.
    ERR_clear_error();
    EXPECT_EQ(live.size(), before);
    tsrl_err_cleanup();
    op.release_task();
  }
  host::fake::reset();
  g_live = nullptr;
}

}  // namespace
}  // namespace tsrl::test
