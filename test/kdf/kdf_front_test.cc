// The KDF front end over method records built from hand-made dispatch tables: which tables are
// accepted, the size query's fall-back, duplication without a dupctx, reset without a reset
// operation, and null contexts.
#include <gtest/gtest.h>

#include "internal/evp.h"
#include "support/opener_fixture.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/evperr.h"

namespace {

// Counts the toy contexts alive: toy_new adds one and toy_free takes one away. The toy functions
// below go into dispatch tables, from which evp_kdf_from_algorithm builds a method, and the front
// end then calls them through a context. A count of 1 after creation and 0 at the end shows that
// each context was freed exactly once.
int g_live = 0;

void* toy_new(void*) {
  ++g_live;
  return new int(0);
}
void toy_free(void* c) {
  // Returns before the count changes, so a null context cannot unbalance it.
  if (c == nullptr) return;
  --g_live;
  delete static_cast<int*>(c);
}
int toy_derive(void*, unsigned char* out, size_t n, const TSRL_PARAM*) {
  // Byte i holds i, so a three-byte output ends in 2, which the test checks.
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(i);
  return 1;
}
// Always fails, which forces the size query on to toy_get_params and its answer of 7.
int failing_get_ctx_params(void*, TSRL_PARAM[]) { return 0; }
int toy_get_params(TSRL_PARAM params[]) {
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "size");
  return p != nullptr && TSRL_PARAM_set_size_t(p, 7);
}

// Casts a function to the generic pointer type a dispatch entry holds. The compiler no longer
// checks the signature, so the id must match the function it is paired with.
#define FN(id, fn) \
  { id, reinterpret_cast<void (*)()>(fn) }

// Has no entries for dupctx, reset, set_ctx_params or the parameter lists, so the test can see how
// the front end copes without them. Id 99 stands for an unknown function, which must not spoil the
// table.
const TSRL_DISPATCH kToy[] = {FN(TSRL_FUNC_KDF_NEWCTX, toy_new),
                              FN(TSRL_FUNC_KDF_FREECTX, toy_free),
                              FN(TSRL_FUNC_KDF_DERIVE, toy_derive),
                              FN(TSRL_FUNC_KDF_DERIVE, toy_derive),  // a repeat is ignored
                              FN(TSRL_FUNC_KDF_GET_CTX_PARAMS, failing_get_ctx_params),
                              FN(TSRL_FUNC_KDF_GET_PARAMS, toy_get_params),
                              FN(99, toy_new),
                              {0, nullptr}};
// This table and the next each lack one required function, free here and derive there, and both
// must be rejected.
const TSRL_DISPATCH kNoFree[] = {
    FN(TSRL_FUNC_KDF_NEWCTX, toy_new), FN(TSRL_FUNC_KDF_DERIVE, toy_derive), {0, nullptr}};
const TSRL_DISPATCH kNoDerive[] = {
    FN(TSRL_FUNC_KDF_NEWCTX, toy_new), FN(TSRL_FUNC_KDF_FREECTX, toy_free), {0, nullptr}};

class KdfFront : public tsrl::test::OpenerTest {};

TEST_F(KdfFront, MethodTablesAndContexts) {
  const TSRL_ALGORITHM toy{"TOY", "x=1", kToy, "toy kdf"};
  auto* kdf = static_cast<EVP_KDF*>(evp_kdf_from_algorithm(1, &toy, nullptr));
  ASSERT_NE(kdf, nullptr);
  EXPECT_STREQ(EVP_KDF_get0_name(kdf), "TOY");
  EXPECT_STREQ(EVP_KDF_get0_description(kdf), "toy kdf");
  EXPECT_EQ(EVP_KDF_gettable_params(kdf), nullptr);
  EXPECT_EQ(EVP_KDF_settable_ctx_params(kdf), nullptr);
  for (const TSRL_DISPATCH* bad : {kNoFree, kNoDerive}) {
    const TSRL_ALGORITHM a{"BAD", "x=1", bad, nullptr};
    // Cleared on each turn, so the second table has to raise its own error.
    ERR_clear_error();
    EXPECT_EQ(evp_kdf_from_algorithm(1, &a, nullptr), nullptr);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), EVP_R_INVALID_PROVIDER_FUNCTIONS);
  }
  ERR_clear_error();
  EXPECT_EQ(EVP_KDF_CTX_new(nullptr), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EVP_KDF_CTX* c = EVP_KDF_CTX_new(kdf);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(EVP_KDF_CTX_kdf(c), kdf);
  EVP_KDF_free(kdf);  // the context holds its own reference
  EXPECT_EQ(g_live, 1);
  // The context query fails: the method's "size" answers.
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(c), 7u);
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(nullptr), 0u);
  EXPECT_EQ(EVP_KDF_CTX_dup(c), nullptr);  // no dupctx
  // Neither the null size query nor the refused duplication leaves an error behind.
  EXPECT_EQ(ERR_peek_error(), 0u);
  EVP_KDF_CTX_reset(c);  // no reset: nothing happens
  EVP_KDF_CTX_reset(nullptr);
  unsigned char out[3];
  EXPECT_EQ(EVP_KDF_derive(c, out, sizeof(out), nullptr), 1);
  EXPECT_EQ(out[2], 2);
  EXPECT_EQ(EVP_KDF_derive(nullptr, out, sizeof(out), nullptr), 0);
  EXPECT_EQ(EVP_KDF_CTX_set_params(c, nullptr), 1);  // no set_ctx_params
  EVP_KDF_CTX_free(c);
  EVP_KDF_CTX_free(nullptr);
  EXPECT_EQ(g_live, 0);
}

// The default provider's KDFs are fetched by every name of theirs.
TEST_F(KdfFront, FetchByNames) {
  // A null library context means the default one, so this test does not use the toy tables.
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  ASSERT_NE(kdf, nullptr);
  EXPECT_TRUE(EVP_KDF_is_a(kdf, "hkdf"));
  EXPECT_FALSE(EVP_KDF_is_a(kdf, "TLS13-KDF"));
  EXPECT_STREQ(EVP_KDF_get0_name(kdf), "HKDF");
  EXPECT_NE(EVP_KDF_get0_provider(kdf), nullptr);
  EVP_KDF_free(kdf);
  int n = 0;
  EVP_KDF_do_all_provided(
      nullptr, [](EVP_KDF*, void* arg) { ++*static_cast<int*>(arg); }, &n);
  // Only a lower bound, so adding KDFs to the provider does not break the test.
  EXPECT_GE(n, 2);
}

}  // namespace
