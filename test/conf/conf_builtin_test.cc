// The "alg_section" and "random" configuration modules applied to a library context.
#include <gtest/gtest.h>

#include <string>

#include "conf_test_util.h"
#include "tessrel/cryptoerr.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/evperr.h"
#include "tessrel/rand.h"

namespace tsrl::test::conf {
namespace {

// Applies short configuration texts to a library context of its own and checks what they changed
// there, or which errors they left. Each text goes through run(), which parses it into a CONF tied
// to ctx_ and then loads the modules that its start section names. The tests look at the effect
// from outside, through a digest fetch, the FIPS query or the primary generator. Settings stay in
// ctx_ between calls of run() within a test, so the order of those calls matters.
class ConfBuiltin : public ConfTest {
 protected:
  void SetUp() override {
    ConfTest::SetUp();
    ctx_ = TSRL_LIB_CTX_new();
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    // The modules go while ctx_ still exists, because the instances started by run() were
    // configured against it.
    CONF_modules_unload(1);
    TSRL_LIB_CTX_free(ctx_);
    ConfTest::TearDown();
  }
  // The added first line makes "start" the section to run, so each text has to define [start]
  // itself.
  int run(const std::string& text) {
    ConfPtr c(NCONF_new_ex(ctx_, nullptr));
    EXPECT_EQ(load_text(c.get(), "tessrel_conf = start\n" + text), 1);
    return CONF_modules_load(c.get(), nullptr, 0);
  }
  bool fetches_sha256() {
    EVP_MD* md = EVP_MD_fetch(ctx_, "SHA256", nullptr);
    EVP_MD_free(md);
    // A failed fetch is an expected answer here, and its errors would otherwise show up in the
    // caller's take_errors() check.
    ERR_clear_error();
    return md != nullptr;
  }
  TSRL_LIB_CTX* ctx_ = nullptr;
};

TEST_F(ConfBuiltin, AlgSectionSetsTheDefaultQuery) {
  EXPECT_TRUE(fetches_sha256());
  EXPECT_EQ(run("[start]\nalg_section = algs\n[algs]\ndefault_properties = provider=nowhere\n"), 1);
  EXPECT_FALSE(fetches_sha256()) << "the default query now asks for a provider that is absent";
  EXPECT_EQ(run("[start]\nalg_section = algs\n[algs]\ndefault_properties = provider=default\n"), 1);
  EXPECT_TRUE(fetches_sha256());
  EXPECT_EQ(EVP_default_properties_is_fips_enabled(ctx_), 0);
  EXPECT_EQ(run("[start]\nalg_section = algs\n[algs]\nfips_mode = yes\n"), 1);
  EXPECT_EQ(EVP_default_properties_is_fips_enabled(ctx_), 1);
  // The word form "n" is accepted as a boolean, while the digit 1 is refused in
  // AlgSectionFailures.
  EXPECT_EQ(run("[start]\nalg_section = algs\n[algs]\nfips_mode = n\n"), 1);
  EXPECT_EQ(EVP_default_properties_is_fips_enabled(ctx_), 0);
  EXPECT_TRUE(take_errors().empty());
}

TEST_F(ConfBuiltin, AlgSectionFailures) {
  struct Case {
    const char* text;
    int lib;
    int reason;
    const char* data;
  };
  const Case cases[] = {
      {"[start]\nalg_section = none\n", ERR_LIB_EVP, EVP_R_ERROR_LOADING_SECTION, ""},
      {"[start]\nalg_section = a\n[a]\nother = 1\n", ERR_LIB_EVP, EVP_R_UNKNOWN_OPTION,
       "name=other, value=1"},
      {"[start]\nalg_section = a\n[a]\nfips_mode = 1\n", ERR_LIB_X509V3, 104,
       "name=fips_mode, value=1"},
      {"[start]\nalg_section = a\n[a]\ndefault_properties = ===\n", ERR_LIB_EVP,
       EVP_R_SET_DEFAULT_PROPERTY_FAILURE, ""},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(run(k.text), -1) << k.text;
    auto errs = take_errors();
    ASSERT_GE(errs.size(), 2u) << k.text;
    // The loader adds its own error after the module's, so the module's is the last but one: index
    // 0 of two errors, index 1 of three.
    const auto& own = errs[errs.size() - 2];
    EXPECT_EQ(ERR_GET_LIB(own.code), k.lib) << k.text;
    EXPECT_EQ(ERR_GET_REASON(own.code), k.reason) << k.text;
    EXPECT_EQ(own.data, k.data) << k.text;
  }
}

TEST_F(ConfBuiltin, RandomSectionChoosesTheGenerators) {
  // The entry is spelled "Random" here and "random" in the failure test, and both select
  // HASH-DRBG, so case does not count in these names.
  EXPECT_EQ(run("[start]\nrandom = rnd\n[rnd]\nRandom = HASH-DRBG\ndigest = SHA256\n"), 1);
  EXPECT_TRUE(take_errors().empty());
  EVP_RAND_CTX* primary = RAND_get0_primary(ctx_);
  ASSERT_NE(primary, nullptr);
  EXPECT_TRUE(EVP_RAND_is_a(EVP_RAND_CTX_get0_rand(primary), "HASH-DRBG"));
  unsigned char buf[16];
  EXPECT_EQ(RAND_bytes_ex(ctx_, buf, sizeof buf, 0), 1);
}

TEST_F(ConfBuiltin, RandomSectionFailures) {
  // An unknown name fails the module, but the other entries are still read.
  EXPECT_EQ(run("[start]\nrandom = rnd\n[rnd]\nbogus = 1\nrandom = HASH-DRBG\ndigest = SHA512\n"),
            -1);
  auto errs = take_errors();
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(ERR_GET_REASON(errs[0].code), CRYPTO_R_UNKNOWN_NAME_IN_RANDOM_SECTION);
  EXPECT_EQ(errs[0].data, "name=bogus, value=1");
  EVP_RAND_CTX* primary = RAND_get0_primary(ctx_);
  ASSERT_NE(primary, nullptr);
  EXPECT_TRUE(EVP_RAND_is_a(EVP_RAND_CTX_get0_rand(primary), "HASH-DRBG"));
  EXPECT_EQ(run("[start]\nrandom = none\n"), -1);
  errs = take_errors();
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(ERR_GET_REASON(errs[0].code), CRYPTO_R_RANDOM_SECTION_ERROR);
}

}  // namespace
}  // namespace tsrl::test::conf
