// RSA-PSS restrictions and RSA key material as parameters, and duplication by selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "rsa_support.h"

namespace tsrl::test::rsa {
namespace {

// Carries PSS restriction records and RSA key material to and from TSRL_PARAM arrays, and copies
// keys by selection bits. The restriction tests work on a bare RSA_PSS_PARAMS_INT. The key tests
// generate a key from a fixed seed, export it through a builder, leave records out of the array
// and import the rest into a new RSA. Several cases fail on purpose, so the fixture empties the
// error queue before the base fixture is torn down.
class RsaBackendTest : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

struct ParamsFree {
  void operator()(TSRL_PARAM* p) const { TSRL_PARAM_free(p); }
};
using ParamsPtr = std::unique_ptr<TSRL_PARAM, ParamsFree>;

TEST_F(RsaBackendTest, RestrictionRecordAndNames) {
  RSA_PSS_PARAMS_INT r{};
  // A zeroed record and a null one both mean no restriction, while the getters on null still
  // report the default values. After set_defaults the record counts as restricted, so restricted
  // to the defaults is a different state from unrestricted.
  EXPECT_EQ(tsrl_rsa_pss_params_int_is_unrestricted(&r), 1);
  EXPECT_EQ(tsrl_rsa_pss_params_int_is_unrestricted(nullptr), 1);
  EXPECT_EQ(tsrl_rsa_pss_params_int_hashalg(nullptr), 64);
  EXPECT_EQ(tsrl_rsa_pss_params_int_maskgenalg(nullptr), 911);
  EXPECT_EQ(tsrl_rsa_pss_params_int_saltlen(nullptr), 20);
  EXPECT_EQ(tsrl_rsa_pss_params_int_trailerfield(nullptr), 1);
  ASSERT_EQ(tsrl_rsa_pss_params_int_set_defaults(&r), 1);
  EXPECT_EQ(tsrl_rsa_pss_params_int_is_unrestricted(&r), 0);
  EXPECT_EQ(tsrl_rsa_pss_params_int_set_saltlen(nullptr, 3), 0);
  EXPECT_STREQ(tsrl_rsa_pss_digest_nid2name(1095), "SHA2-512/256");
  EXPECT_EQ(tsrl_rsa_pss_digest_nid2name(1097), nullptr);
  EXPECT_STREQ(tsrl_rsa_pss_mgf_nid2name(911), "MGF1");
  EXPECT_EQ(tsrl_rsa_pss_mgf_nid2name(912), nullptr);
  Md sha384("SHA2-384");
  EXPECT_EQ(tsrl_rsa_pss_digest_md2nid(sha384.get()), 673);
  EXPECT_EQ(tsrl_rsa_pss_digest_md2nid(nullptr), 0);
}

TEST_F(RsaBackendTest, RestrictionsToParameters) {
  RSA_PSS_PARAMS_INT r;
  // The defaults go in first so that the fields the two setters below leave alone hold known
  // values when the record is exported.
  ASSERT_EQ(tsrl_rsa_pss_params_int_set_defaults(&r), 1);
  ASSERT_EQ(tsrl_rsa_pss_params_int_set_hashalg(&r, 672), 1);
  ASSERT_EQ(tsrl_rsa_pss_params_int_set_saltlen(&r, 32), 1);
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  ASSERT_EQ(tsrl_rsa_pss_params_int_todata(&r, bld, nullptr), 1);
  // The array is built before the builder is freed and is read afterwards, so it must stand
  // without the builder.
  ParamsPtr params(TSRL_PARAM_BLD_to_param(bld));
  TSRL_PARAM_BLD_free(bld);
  const char* digest = nullptr;
  ASSERT_TRUE(TSRL_PARAM_get_utf8_string_ptr(TSRL_PARAM_locate(params.get(), "digest"), &digest));
  EXPECT_STREQ(digest, "SHA2-256");
  int saltlen = 0;
  ASSERT_TRUE(TSRL_PARAM_get_int(TSRL_PARAM_locate(params.get(), "saltlen"), &saltlen));
  EXPECT_EQ(saltlen, 32);
  // Values equal to the defaults are not written. Digest 672 and salt length 32 differ from 64 and
  // 20 and appear, while the mask generation function and its digest were never changed and stay
  // absent.
  EXPECT_EQ(TSRL_PARAM_locate(params.get(), "mgf1-digest"), nullptr);
  EXPECT_EQ(TSRL_PARAM_locate(params.get(), "mgf"), nullptr);
}

TEST_F(RsaBackendTest, RestrictionsFromParameters) {
  int salt = 32;
  TSRL_PARAM only_salt[] = {TSRL_PARAM_construct_int("saltlen", &salt), TSRL_PARAM_construct_end()};
  RSA_PSS_PARAMS_INT r{};
  int defaults_set = 0;
  // One parameter is enough to turn the zeroed record into a restricted one: the defaults are
  // filled in first and reported through defaults_set, then the salt length 32 replaces 20.
  ASSERT_EQ(tsrl_rsa_pss_params_int_fromdata(&r, &defaults_set, only_salt, nullptr), 1);
  EXPECT_EQ(defaults_set, 1);
  EXPECT_EQ(r.hash_algorithm_nid, 64);
  EXPECT_EQ(r.mask_gen_algorithm_nid, 911);
  EXPECT_EQ(r.mask_gen_hash_nid, 64);
  EXPECT_EQ(r.salt_len, 32);
  EXPECT_EQ(r.trailer_field, 1);

  char mgf1[] = "mgf1", other[] = "MGF2", sha512[] = "SHA2-512", sha3[] = "SHA3-256";
  TSRL_PARAM mgf_ok[] = {TSRL_PARAM_construct_utf8_string("mgf", mgf1, 0),
                         TSRL_PARAM_construct_utf8_string("digest", sha512, 0),
                         TSRL_PARAM_construct_end()};
  // The lower case "mgf1" is accepted although the name table spells it "MGF1", so the name is
  // matched without regard to case.
  ASSERT_EQ(tsrl_rsa_pss_params_int_fromdata(&r, &defaults_set, mgf_ok, nullptr), 1);
  EXPECT_EQ(r.hash_algorithm_nid, 674);
  TSRL_PARAM mgf_bad[] = {TSRL_PARAM_construct_utf8_string("mgf", other, 0),
                          TSRL_PARAM_construct_end()};
  EXPECT_EQ(tsrl_rsa_pss_params_int_fromdata(&r, &defaults_set, mgf_bad, nullptr), 0);
  // A digest outside the table could not be written back out: refused, not stored as NID 0.
  TSRL_PARAM outside[] = {TSRL_PARAM_construct_utf8_string("digest", sha3, 0),
                          TSRL_PARAM_construct_end()};
  EXPECT_EQ(tsrl_rsa_pss_params_int_fromdata(&r, &defaults_set, outside, nullptr), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_DIGEST_NOT_ALLOWED);
  // The refusal leaves the record as it was: 674 is still the SHA2-512 stored by the earlier call.
  EXPECT_EQ(r.hash_algorithm_nid, 674);
  TSRL_PARAM outside_mgf1[] = {TSRL_PARAM_construct_utf8_string("mgf1-digest", sha3, 0),
                               TSRL_PARAM_construct_end()};
  EXPECT_EQ(tsrl_rsa_pss_params_int_fromdata(&r, &defaults_set, outside_mgf1, nullptr), 0);
  EXPECT_EQ(last_rsa_reason(), RSA_R_MGF1_DIGEST_NOT_ALLOWED);
}

// Adds an exporter and a filter, so that a test can import a real key with chosen parts missing.
class RsaKeyDataTest : public RsaBackendTest {
 protected:
  // The caller owns the returned array; the builder is gone by then. include_private is 0 for the
  // public values alone and 1 for the private ones as well.
  ParamsPtr export_key(RSA* r, int include_private) {
    TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
    EXPECT_EQ(tsrl_rsa_todata(r, bld, nullptr, include_private), 1);
    ParamsPtr p(TSRL_PARAM_BLD_to_param(bld));
    TSRL_PARAM_BLD_free(bld);
    return p;
  }
  // The parameters with the listed keys left out (the remaining records stay in order).
  static std::vector<TSRL_PARAM> without(const TSRL_PARAM* p, std::vector<std::string> drop) {
    std::vector<TSRL_PARAM> out;
    // A record with a null key ends the array and is not copied by the loop, so a new end record
    // is pushed afterwards. Only the records are copied, not the data they point to, so the source
    // array must outlive the result.
    for (; p->key != nullptr; ++p)
      if (std::find(drop.begin(), drop.end(), p->key) == drop.end()) out.push_back(*p);
    out.push_back(TSRL_PARAM_construct_end());
    return out;
  }
};

TEST_F(RsaKeyDataTest, ExportsByWhatIsIncluded) {
  RsaPtr three = generated_key(1024, 3, 0xda7a);
  ASSERT_TRUE(three);
  ParamsPtr pub = export_key(three.get(), 0);
  EXPECT_NE(TSRL_PARAM_locate(pub.get(), "n"), nullptr);
  EXPECT_NE(TSRL_PARAM_locate(pub.get(), "e"), nullptr);
  EXPECT_EQ(TSRL_PARAM_locate(pub.get(), "d"), nullptr);
  EXPECT_EQ(TSRL_PARAM_locate(pub.get(), "rsa-factor1"), nullptr);
  ParamsPtr priv = export_key(three.get(), 1);
  // Three primes give three factors and three exponents but only two coefficients, because the
  // first two primes share one. The numbering therefore stops at factor3 and coefficient2.
  for (const char* k : {"d", "rsa-factor1", "rsa-factor2", "rsa-factor3", "rsa-exponent1",
                        "rsa-exponent2", "rsa-exponent3", "rsa-coefficient1", "rsa-coefficient2"})
    EXPECT_NE(TSRL_PARAM_locate(priv.get(), k), nullptr) << k;
  EXPECT_EQ(TSRL_PARAM_locate(priv.get(), "rsa-factor4"), nullptr);
  EXPECT_EQ(TSRL_PARAM_locate(priv.get(), "rsa-coefficient3"), nullptr);
  // And back: the same key.
  RsaPtr back(RSA_new());
  ASSERT_EQ(tsrl_rsa_fromdata(back.get(), priv.get(), 1), 1);
  EXPECT_EQ(RSA_check_key(back.get()), 1);
  EXPECT_EQ(RSA_get_multi_prime_extra_count(back.get()), 1);
  EXPECT_EQ(BN_cmp(RSA_get0_iqmp(back.get()), RSA_get0_iqmp(three.get())), 0);
  // Without d the factors are ignored.
  RsaPtr pubonly(RSA_new());
  // Private import is still asked for here, but a missing d makes the result a public key instead
  // of an error.
  auto no_d = without(priv.get(), {"d"});
  ASSERT_EQ(tsrl_rsa_fromdata(pubonly.get(), no_d.data(), 1), 1);
  EXPECT_EQ(RSA_get0_p(pubonly.get()), nullptr);
}

TEST_F(RsaKeyDataTest, DerivesCrtValuesFromTheFactors) {
  RsaPtr key = generated_key(1024, 2, 0xde41);
  ASSERT_TRUE(key);
  ParamsPtr priv = export_key(key.get(), 1);
  int one = 1;
  auto base = without(priv.get(), {"rsa-exponent1", "rsa-exponent2", "rsa-coefficient1"});
  // The flag goes in front of the end record, since a reader stops there and would miss anything
  // appended after it.
  base.insert(base.end() - 1, TSRL_PARAM_construct_int("rsa-derive-from-pq", &one));
  RsaPtr derived(RSA_new());
  ASSERT_EQ(tsrl_rsa_fromdata(derived.get(), base.data(), 1), 1);
  // The CRT values are fixed by d, p and q, so the derived ones must equal those the generator
  // computed.
  EXPECT_EQ(BN_cmp(RSA_get0_dmp1(derived.get()), RSA_get0_dmp1(key.get())), 0);
  EXPECT_EQ(BN_cmp(RSA_get0_iqmp(derived.get()), RSA_get0_iqmp(key.get())), 0);
  // The derive flag is still in this array, but with one factor there is nothing to derive from,
  // so the import fails.
  auto one_factor = without(base.data(), {"rsa-factor2"});
  RsaPtr fails(RSA_new());
  EXPECT_EQ(tsrl_rsa_fromdata(fails.get(), one_factor.data(), 1), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  auto no_n = without(priv.get(), {"n"});
  EXPECT_EQ(tsrl_rsa_fromdata(fails.get(), no_n.data(), 1), 0);
  EXPECT_EQ(tsrl_rsa_fromdata(nullptr, priv.get(), 1), 0);
}

TEST_F(RsaKeyDataTest, DuplicatesBySelection) {
  RsaPtr key = generated_key(1024, 3, 0xd0b);
  ASSERT_TRUE(key);
  ASSERT_EQ(tsrl_rsa_pss_params_int_set_defaults(&key->pss_params), 1);
  // 48 differs from the default of 20, so finding it in the copy shows that the restrictions were
  // really copied.
  ASSERT_EQ(tsrl_rsa_pss_params_int_set_saltlen(&key->pss_params, 48), 1);
  // Selection 2 takes the public part and 1 adds the private part. The PSS restrictions come along
  // even with 2 alone.
  RsaPtr pub(tsrl_rsa_dup(key.get(), 2));
  ASSERT_TRUE(pub);
  EXPECT_EQ(RSA_get0_d(pub.get()), nullptr);
  EXPECT_EQ(BN_cmp(RSA_get0_n(pub.get()), RSA_get0_n(key.get())), 0);
  EXPECT_EQ(pub->pss_params.salt_len, 48);
  RsaPtr priv(tsrl_rsa_dup(key.get(), 1 | 2));
  ASSERT_TRUE(priv);
  EXPECT_EQ(RSA_check_key(priv.get()), 1);
  EXPECT_EQ(RSA_get_multi_prime_extra_count(priv.get()), 1);
  // A key with a method of its own is foreign.
  RSA_METHOD* m = RSA_meth_dup(RSA_PKCS1_builtin_method());
  RsaPtr foreign(RSA_new());
  // The method is an unchanged duplicate of the built-in one, so it is the separate method object
  // that makes the key foreign, not different behaviour. Duplication then returns null.
  ASSERT_EQ(RSA_set_method(foreign.get(), m), 1);
  EXPECT_EQ(tsrl_rsa_is_foreign(foreign.get()), 1);
  EXPECT_EQ(tsrl_rsa_dup(foreign.get(), 2), nullptr);
  // The key still refers to m, so it has to be released before the method is freed.
  foreign.reset();
  RSA_meth_free(m);
}

}  // namespace
}  // namespace tsrl::test::rsa
