// The MAC front end over method records built from hand-made dispatch tables: which tables are
// accepted, the finish's length query and buffer check, the size queries, duplication without a
// dupctx, and the one-shot's argument rules.
#include <gtest/gtest.h>

#include <cstring>

#include "internal/evp.h"
#include "support/opener_fixture.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace {

// Builds MAC methods from tables of toy functions to see what the front end decides by itself and
// when it calls the method. build() turns a table into an EVP_MAC, and contexts made from it run
// the toy functions. Those count their calls in the fixture's Counters, so a test can tell a
// refusal by the front end from one by the method. SetUp must point g_counters at that object
// before a context is made, and TearDown requires as many contexts freed as created.
struct Counters {
  int finals = 0;
  int newctx = 0;
  int freectx = 0;
  int get_params = 0;
};

// The toy MAC's context: a counter block; "size" is 4.
struct ToyCtx {
  // Borrowed from the fixture; toy_free deletes the ToyCtx but not the counters.
  Counters* counters;
};

// The test's counters, reached by the toy operations (set by the fixture for each test).
Counters* g_counters = nullptr;

void* toy_new(void*) {
  ++g_counters->newctx;
  return new ToyCtx{g_counters};
}
void toy_free(void* c) {
  // Null returns before the count, so freectx counts real contexts only and can be compared with
  // newctx.
  if (c == nullptr) return;
  ++g_counters->freectx;
  delete static_cast<ToyCtx*>(c);
}
int toy_init(void*, const unsigned char*, size_t, const TSRL_PARAM*) { return 1; }
int toy_update(void*, const unsigned char*, size_t) { return 1; }
// Ignores the buffer size and writes four bytes regardless, so the caller has to check the
// capacity first.
int toy_final(void* c, unsigned char* out, size_t* outl, size_t) {
  ++static_cast<ToyCtx*>(c)->counters->finals;
  std::memcpy(out, "\x01\x02\x03\x04", 4);
  *outl = 4;
  return 1;
}
// Knows only "size"; a list without it, such as a query for the block size alone, returns 0.
int toy_get_ctx_params(void*, TSRL_PARAM params[]) {
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "size");
  return p != nullptr && TSRL_PARAM_set_size_t(p, 4);
}
int failing_get_ctx_params(void*, TSRL_PARAM[]) { return 0; }
// Would answer 4, and counts the call, so a fallback to it would show both in the size and in
// get_params.
int toy_get_params(TSRL_PARAM params[]) {
  ++g_counters->get_params;
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "size");
  return p != nullptr && TSRL_PARAM_set_size_t(p, 4);
}

// A table holds a single generic function pointer type, so each function is cast to it here and
// must be cast back to its real type before it is called.
#define FN(id, fn) \
  { id, reinterpret_cast<void (*)()>(fn) }
// Complete without get_params, set_ctx_params or dupctx, which makes it the table for the tests of
// absent optional functions.
const TSRL_DISPATCH kToy[] = {FN(TSRL_FUNC_MAC_NEWCTX, toy_new),
                              FN(TSRL_FUNC_MAC_FREECTX, toy_free),
                              FN(TSRL_FUNC_MAC_INIT, toy_init),
                              FN(TSRL_FUNC_MAC_INIT, toy_final),  // repeat: ignored
                              FN(TSRL_FUNC_MAC_UPDATE, toy_update),
                              FN(TSRL_FUNC_MAC_FINAL, toy_final),
                              FN(TSRL_FUNC_MAC_GET_CTX_PARAMS, toy_get_ctx_params),
                              FN(99, toy_final),  // unknown id
                              {0, nullptr}};
// Can create a context but has no function to free one.
const TSRL_DISPATCH kNoFree[] = {FN(TSRL_FUNC_MAC_NEWCTX, toy_new),
                                 FN(TSRL_FUNC_MAC_INIT, toy_init),
                                 FN(TSRL_FUNC_MAC_UPDATE, toy_update),
                                 FN(TSRL_FUNC_MAC_FINAL, toy_final),
                                 {0, nullptr}};
// Has five entries, as many as newctx, freectx, init, update and final make together, but init
// fills two of them and update is absent. Counting entries alone would not notice.
const TSRL_DISPATCH kTwoInitsNoUpdate[] = {
    FN(TSRL_FUNC_MAC_NEWCTX, toy_new),  FN(TSRL_FUNC_MAC_FREECTX, toy_free),
    FN(TSRL_FUNC_MAC_INIT, toy_init),   FN(TSRL_FUNC_MAC_INIT, toy_init),
    FN(TSRL_FUNC_MAC_FINAL, toy_final), {0, nullptr}};
const TSRL_DISPATCH kFailingCtxParams[] = {FN(TSRL_FUNC_MAC_NEWCTX, toy_new),
                                           FN(TSRL_FUNC_MAC_FREECTX, toy_free),
                                           FN(TSRL_FUNC_MAC_INIT, toy_init),
                                           FN(TSRL_FUNC_MAC_UPDATE, toy_update),
                                           FN(TSRL_FUNC_MAC_FINAL, toy_final),
                                           FN(TSRL_FUNC_MAC_GET_CTX_PARAMS, failing_get_ctx_params),
                                           FN(TSRL_FUNC_MAC_GET_PARAMS, toy_get_params),
                                           {0, nullptr}};
const TSRL_DISPATCH kEmpty[] = {{0, nullptr}};

class MacFront : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    // gtest makes a new fixture for each test, so the counts start at zero.
    g_counters = &counters_;
    ERR_clear_error();
  }
  void TearDown() override {
    // Applies to each test here, including those where a call on the context fails.
    EXPECT_EQ(counters_.newctx, counters_.freectx);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // Returns null when the table is refused. alg itself ends with this call, but its strings are
  // literals and the tables have static lifetime, so pointers to them stay valid in the method.
  static EVP_MAC* build(const TSRL_DISPATCH* table) {
    const TSRL_ALGORITHM alg = {"TOY:TOY-ALIAS", "x=1", table, "a toy"};
    return static_cast<EVP_MAC*>(evp_mac_from_algorithm(1, &alg, nullptr));
  }
  static int last_reason() { return ERR_GET_REASON(ERR_peek_last_error()); }
  Counters counters_;
};

TEST_F(MacFront, DispatchTablesAreCheckedWhenBuilt) {
  EVP_MAC* mac = build(kToy);
  ASSERT_NE(mac, nullptr);
  EXPECT_STREQ(EVP_MAC_get0_name(mac), "TOY");
  EXPECT_STREQ(EVP_MAC_get0_description(mac), "a toy");
  // The repeated init entry points to toy_final, so a later entry winning would show here.
  EXPECT_EQ(mac->init, reinterpret_cast<TSRL_FUNC_mac_init_fn*>(toy_init));  // first one kept
  EVP_MAC_free(mac);
  for (const TSRL_DISPATCH* bad : {kNoFree, kTwoInitsNoUpdate, kEmpty}) {
    // Cleared on each pass, so the reason read below belongs to this table.
    ERR_clear_error();
    EXPECT_EQ(build(bad), nullptr);
    EXPECT_EQ(last_reason(), EVP_R_INVALID_PROVIDER_FUNCTIONS);
  }
}

TEST_F(MacFront, FinalQueriesLengthAndChecksTheBufferFirst) {
  EVP_MAC* mac = build(kToy);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(EVP_MAC_CTX_get_mac_size(ctx), 4u);
  EXPECT_EQ(EVP_MAC_CTX_get_block_size(ctx), 0u);  // not reported
  // A value the toy never reports, so the 4 expected below proves that the query wrote it.
  size_t len = 99;
  // A null buffer with a length pointer only asks for the size; finals stays 0 because the
  // method's final is not run.
  EXPECT_EQ(EVP_MAC_final(ctx, nullptr, &len, 0), 1);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(counters_.finals, 0);
  EXPECT_EQ(EVP_MAC_final(ctx, nullptr, nullptr, 0), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  unsigned char out[4];
  // One byte short of the 4 the toy writes, and refused before toy_final could run.
  EXPECT_EQ(EVP_MAC_final(ctx, out, &len, 3), 0);
  EXPECT_EQ(last_reason(), EVP_R_BUFFER_TOO_SMALL);
  EXPECT_EQ(counters_.finals, 0);
  EXPECT_EQ(EVP_MAC_final(ctx, out, &len, 4), 1);
  EXPECT_EQ(counters_.finals, 1);
  // No set_ctx_params: "xof" counts as set.
  EXPECT_EQ(EVP_MAC_finalXOF(ctx, out, 4), 1);
  EXPECT_EQ(EVP_MAC_final(nullptr, out, &len, 4), 0);
  EXPECT_EQ(last_reason(), EVP_R_INVALID_NULL_ALGORITHM);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
}

// A failing get_ctx_params gives size 0; get_params is asked only when get_ctx_params is absent.
TEST_F(MacFront, SizeQueryDoesNotFallBackWhenContextQueryFails) {
  EVP_MAC* mac = build(kFailingCtxParams);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(EVP_MAC_CTX_get_mac_size(ctx), 0u);
  // Shows that the 0 above came without asking toy_get_params, which would have given 4.
  EXPECT_EQ(counters_.get_params, 0);
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
}

// The method has no dupctx: the copy fails with null, and nothing leaks.
TEST_F(MacFront, DupWithoutDupctxGivesNull) {
  EVP_MAC* mac = build(kToy);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(EVP_MAC_CTX_dup(ctx), nullptr);
  // A failed copy that kept its reference to the method would leave 3 here.
  EXPECT_EQ(mac->refcnt, 2);  // the method and the one context
  EVP_MAC_CTX_free(ctx);
  EXPECT_EQ(mac->refcnt, 1);
  EVP_MAC_free(mac);
}

}  // namespace
