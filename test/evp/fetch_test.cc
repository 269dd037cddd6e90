// The generic fetch through the digest kind: names and aliases, the failure reports and their
// texts, reference counts held by the caller, the store and the query cache, a second provider
// listing the digest under another name, walks, and the default property query.
#include <set>
#include <string>

#include "evp_fixture.h"
#include "internal/evp.h"

namespace evptest {
namespace {

static_assert(evp_method_id(1, 1) == 0x101);
static_assert(evp_method_id(0x7FFFFF, 255) == 0x7FFFFFFF);
static_assert(evp_method_id(0x800000, 1) == 0 && evp_method_id(0, 1) == 0);
static_assert(evp_method_id(5, 0) == 0 && evp_method_id(5, 256) == 0);

using FetchTest = ToyTest;

TEST_F(FetchTest, NamesAndAliasesGiveOneMethodWithCountedReferences) {
  EVP_MD* a = fetch("TOY-SUM");
  ASSERT_NE(a, nullptr);
  // The refused tables of the provider spoke for themselves while it was asked.
  ERR_clear_error();
  // The caller's reference, the store's and the query cache's.
  EXPECT_EQ(a->refcnt, 3);
  EXPECT_STREQ(a->type_name, "TOY-SUM");
  EXPECT_EQ(a->md_size, 8);
  EXPECT_EQ(a->block_size, 16);
  EXPECT_EQ(a->flags, static_cast<unsigned long>(EVP_MD_FLAG_ALGID_ABSENT));
  EVP_MD* b = fetch("toysum");  // names compare without regard to case
  EXPECT_EQ(b, a);
  EXPECT_EQ(a->refcnt, 4);
  EXPECT_EQ(EVP_MD_up_ref(a), 1);
  EXPECT_EQ(a->refcnt, 5);
  EVP_MD_free(a);
  EVP_MD_free(a);
  EVP_MD_free(b);
  EXPECT_EQ(a->refcnt, 2);
  EVP_MD_free(nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(FetchTest, QueryCacheServesTheSameQueryWithoutConstructingAgain) {
  EVP_MD* a = fetch("TOY-SUM", "fips=yes");
  ASSERT_NE(a, nullptr);
  const int refs = a->refcnt;
  EVP_MD* b = fetch("TOY-SUM", "fips=yes");
  EXPECT_EQ(b, a);
  EXPECT_EQ(a->refcnt, refs + 1);
  // A flush drops the cache's reference; the store still holds one.
  EXPECT_EQ(evp_method_store_flush(ctx_), 1);
  EXPECT_EQ(a->refcnt, refs);
  EVP_MD_free(a);
  EVP_MD_free(b);
}

struct FailCase {
  const char* name;
  const char* propq;
  const char* first_text;  // the first report, or null when there is only one
  const char* last_text;
};

TEST_F(FetchTest, FailuresReportTheirReasonAndTheRequest) {
  const std::string ctx = "Non-default library context, Algorithm (";
  // The first fetch asks the provider: the refused table's constructor reports, then the fetch.
  EXPECT_EQ(fetch("TOY-THREE", ""), nullptr);
  EXPECT_STREQ(ERR_reason_error_string(ERR_peek_error()), "invalid provider functions");
  LastError e = last_error();
  EXPECT_EQ(e.lib, ERR_LIB_EVP);
  EXPECT_EQ(e.text, "fetch failed");
  EXPECT_EQ(e.data, ctx + "TOY-THREE : 0), Properties ()");

  // Later fetches find no method and no constructor failing.
  const std::string sum_num =
      std::to_string(tsrl_namemap_name2num(tsrl_namemap_stored(ctx_), "TOY-SUM"));
  const std::string noconst_num =
      std::to_string(tsrl_namemap_name2num(tsrl_namemap_stored(ctx_), "TOY-NOCONST"));
  struct Case {
    const char* name;
    const char* propq;
    std::string data;
  };
  const Case cases[] = {
      {"NO-SUCH", nullptr, ctx + "NO-SUCH : 0), Properties (<null>)"},
      {"TOY-SUM", "provider=nobody",
       ctx + "TOY-SUM : " + sum_num + "), Properties (provider=nobody)"},
      {"TOY-NOCONST", "", ctx + "TOY-NOCONST : " + noconst_num + "), Properties ()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ERR_clear_error();
    EXPECT_EQ(fetch(c.name, c.propq), nullptr);
    e = last_error();
    EXPECT_EQ(e.lib, ERR_LIB_EVP);
    EXPECT_EQ(e.text, "unsupported");
    EXPECT_EQ(e.data, c.data);
  }
}

TEST_F(FetchTest, ConstantsThatCannotBeReadRefuseTheTable) {
  EXPECT_EQ(fetch("TOY-NOCONST"), nullptr);
  EXPECT_STREQ(ERR_reason_error_string(ERR_peek_error()), "invalid provider functions");
  bool seen = false;
  while (unsigned long code = ERR_get_error())
    if (ERR_GET_LIB(code) == ERR_LIB_EVP && ERR_GET_REASON(code) == EVP_R_CACHE_CONSTANTS_FAILED)
      seen = true;
  EXPECT_TRUE(seen);
}

TEST_F(FetchTest, ASecondProviderListingTheDigestUnderAnotherName) {
  load_toy2();
  // Both names have one number now, so each name finds both implementations.
  EVP_MD* other_from_toy = fetch("TOY-OTHER", "provider=toy");
  EVP_MD* sum_from_toy2 = fetch("TOY-SUM", "provider=toy2");
  ASSERT_NE(other_from_toy, nullptr);
  ASSERT_NE(sum_from_toy2, nullptr);
  EXPECT_NE(other_from_toy, sum_from_toy2);
  EXPECT_STREQ(other_from_toy->description, "toy sum");
  EXPECT_STREQ(sum_from_toy2->description, "toy sum, second provider");
  EXPECT_EQ(other_from_toy->prov, toy_);
  EXPECT_EQ(sum_from_toy2->prov, toy2_);
  EXPECT_EQ(evp_method_is_a(toy2_, sum_from_toy2->name_id, nullptr, "toy-other"), 1);
  EXPECT_EQ(evp_method_is_a(toy2_, sum_from_toy2->name_id, nullptr, "TOY-XOF"), 0);
  EXPECT_EQ(evp_method_is_a(toy2_, sum_from_toy2->name_id, nullptr, "NO-SUCH"), 0);
  std::set<std::string> names;
  EXPECT_EQ(
      evp_method_names_do_all(
          toy2_, sum_from_toy2->name_id,
          [](const char* n, void* arg) { static_cast<std::set<std::string>*>(arg)->insert(n); },
          &names),
      1);
  EXPECT_EQ(names, (std::set<std::string>{"TOY-SUM", "TOYSUM", "TOY-OTHER"}));
  EVP_MD_free(other_from_toy);
  EVP_MD_free(sum_from_toy2);
}

TEST_F(FetchTest, WalkLendsEveryUsableDigestAndReportsNothing) {
  std::multiset<std::string> seen;
  EVP_MD_do_all_provided(
      ctx_,
      [](EVP_MD* md, void* arg) {
        static_cast<std::multiset<std::string>*>(arg)->insert(md->type_name);
      },
      &seen);
  EXPECT_EQ(seen, (std::multiset<std::string>{"TOY-SUM", "TOY-XOF", "TOY-NODUP"}));
  EVP_MD* md = fetch("TOY-XOF");
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(md->flags, static_cast<unsigned long>(EVP_MD_FLAG_XOF | EVP_MD_FLAG_ALGID_ABSENT));
  EVP_MD_free(md);
}

TEST_F(FetchTest, DefaultPropertiesSteerFetchesAndTheFipsSwitch) {
  load_toy2();
  ASSERT_EQ(EVP_set_default_properties(ctx_, "provider=toy2"), 1);
  EVP_MD* md = fetch("TOY-SUM");
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(md->prov, toy2_);
  EVP_MD_free(md);
  // The query's own value wins over the default.
  md = fetch("TOY-SUM", "provider=toy");
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(md->prov, toy_);
  EVP_MD_free(md);

  EXPECT_EQ(EVP_default_properties_is_fips_enabled(ctx_), 0);
  ASSERT_EQ(EVP_default_properties_enable_fips(ctx_, 1), 1);
  EXPECT_EQ(EVP_default_properties_is_fips_enabled(ctx_), 1);
  char* text = evp_get_global_properties_str(ctx_, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), "fips=yes,provider=toy2");
  CRYPTO_free(text, __FILE__, __LINE__);
  ASSERT_EQ(EVP_default_properties_enable_fips(ctx_, 0), 1);
  EXPECT_EQ(EVP_default_properties_is_fips_enabled(ctx_), 0);

  ERR_clear_error();
  EXPECT_EQ(EVP_set_default_properties(ctx_, "provider=="), 0);
  EXPECT_EQ(last_error().text, "default query parse error");
  ASSERT_EQ(EVP_set_default_properties(ctx_, nullptr), 1);
  text = evp_get_global_properties_str(ctx_, 0);
  EXPECT_EQ(std::string(text), "");
  CRYPTO_free(text, __FILE__, __LINE__);
}

TEST_F(FetchTest, ReasonTableIsLoadedWithItsTexts) {
  struct Row {
    int reason;
    const char* text;
  };
  constexpr Row rows[] = {{100, "bad decrypt"},
                          {143, "aes key setup failed"},
                          {178, "not XOF or invalid length"},
                          {193, "invalid provider functions"},
                          {229, "getting AlgorithmIdentifier not supported"}};
  for (const Row& r : rows)
    EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_EVP, 0, r.reason)), r.text);
  EXPECT_EQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_EVP, 0, 102)), nullptr);
}

}  // namespace
}  // namespace evptest
