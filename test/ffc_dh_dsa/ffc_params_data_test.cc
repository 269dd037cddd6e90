// The parameter record as typed parameters and as text.
#include "ffc_test_support.h"
#include "tessrel/bio.h"
#include "tessrel/param_build.h"

namespace tsrl::test::ffc {
namespace {

using FfcParamsData = OpenerTest;

// The three loads run on one record, so each is checked against what the previous one left: a name
// alone, then a name with an explicit p, then a name that is not known.
TEST_F(FfcParamsData, GroupByNameThenExplicitNumbers) {
  FFC_PARAMS f;
  tsrl_ffc_params_init(&f);
  BIGNUM* j = BN_new();
  ASSERT_TRUE(BN_set_word(j, 7));
  // The record takes over j, so the test does not free it. With j set beforehand, the null check
  // after the load shows a real change and not just the initial state.
  tsrl_ffc_params_set0_j(&f, j);
  // Upper case on purpose: the lookup ignores case, as the writer's own spelling is "ffdhe2048".
  char name[] = "FFDHE2048";
  TSRL_PARAM group[] = {TSRL_PARAM_construct_utf8_string("group", name, 0),
                        TSRL_PARAM_construct_end()};
  ASSERT_EQ(tsrl_ffc_params_fromdata(&f, group), 1);
  const FFC_NAMED_GROUP* g = tsrl_ffc_uid_to_dh_named_group(1126);
  EXPECT_EQ(BN_cmp(f.p, tsrl_ffc_named_group_get_p(g)), 0);
  EXPECT_EQ(f.keylength, 225);
  // Loading by name fills in the numbers but leaves nid at 0, and a record with nid 0 is written
  // back without a "group" entry.
  EXPECT_EQ(f.nid, 0);
  EXPECT_EQ(f.j, nullptr);  // an absent "j" clears the one held
  // An explicit p after the group replaces the group's.
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  // This p stays with the test, and is freed after the array has been built from the builder.
  BIGNUM* p = BN_new();
  ASSERT_TRUE(BN_set_word(p, 23));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_utf8_string(bld, "group", "ffdhe3072", 0));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_BN(bld, "p", p));
  ASSERT_TRUE(TSRL_PARAM_BLD_push_int(bld, "pcounter", 9));
  TSRL_PARAM* arr = TSRL_PARAM_BLD_to_param(bld);
  ASSERT_NE(arr, nullptr);
  ASSERT_EQ(tsrl_ffc_params_fromdata(&f, arr), 1);
  EXPECT_TRUE(BN_is_word(f.p, 23));
  // The private length still comes from the named group, although p is now the 5-bit number 23: it
  // is not worked out again from the explicit p.
  EXPECT_EQ(f.keylength, 275);
  EXPECT_EQ(f.pcounter, 9);
  TSRL_PARAM_free(arr);
  TSRL_PARAM_BLD_free(bld);
  BN_free(p);
  char bad[] = "ffdhe1000";
  TSRL_PARAM unknown[] = {TSRL_PARAM_construct_utf8_string("group", bad, 0),
                          TSRL_PARAM_construct_end()};
  EXPECT_EQ(tsrl_ffc_params_fromdata(&f, unknown), 0);
  tsrl_ffc_params_cleanup(&f);
}

TEST_F(FfcParamsData, ToDataWritesTheGroupNameOnlyForANamedGroup) {
  FFC_PARAMS f;
  tsrl_ffc_params_init(&f);
  ASSERT_TRUE(tsrl_ffc_named_group_set(&f, tsrl_ffc_uid_to_dh_named_group(1126)));
  // The numbers stay the same in both rounds and nid alone changes, so the presence of "group"
  // depends on nid and not on recognising p.
  for (const int nid : {0, 1126}) {
    f.nid = nid;
    TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
    ASSERT_EQ(tsrl_ffc_params_todata(&f, bld, nullptr), 1);
    TSRL_PARAM* arr = TSRL_PARAM_BLD_to_param(bld);
    // The result points into arr, so it must be read before arr is freed.
    const TSRL_PARAM* grp = TSRL_PARAM_locate_const(arr, "group");
    if (nid == 0) {
      EXPECT_EQ(grp, nullptr);
    } else {
      ASSERT_NE(grp, nullptr);
      EXPECT_STREQ(static_cast<const char*>(grp->data), "ffdhe2048");
    }
    EXPECT_NE(TSRL_PARAM_locate_const(arr, "p"), nullptr);
    EXPECT_NE(TSRL_PARAM_locate_const(arr, "validate-legacy"), nullptr);
    TSRL_PARAM_free(arr);
    TSRL_PARAM_BLD_free(bld);
  }
  f.nid = 0;
  tsrl_ffc_params_cleanup(&f);
}

// Returns the text as a copy, because the pointer from BIO_CTRL_INFO refers to the BIO's own
// buffer and ends with it. The check is an EXPECT since gtest's ASSERT macros cannot be used in a
// function that returns a value.
std::string print(const FFC_PARAMS& f, int indent) {
  BIO* b = BIO_new(BIO_s_mem());
  EXPECT_EQ(tsrl_ffc_params_print(b, &f, indent), 1);
  char* data = nullptr;
  const long n = BIO_ctrl(b, BIO_CTRL_INFO, 0, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(b);
  return s;
}

TEST_F(FfcParamsData, TextForm) {
  FFC_PARAMS f;
  tsrl_ffc_params_init(&f);
  // An empty record is a success with no output, not an error.
  EXPECT_EQ(print(f, 0), "");
  // Sixteen bytes is one more than a dump line holds. Byte 0e ends the first line with its colon,
  // and 0f stands alone on the second without one.
  unsigned char seed[16];
  for (int i = 0; i < 16; ++i) seed[i] = static_cast<unsigned char>(i);
  ASSERT_TRUE(tsrl_ffc_params_set_validate_params(&f, seed, sizeof(seed), 5));
  EXPECT_EQ(print(f, 2),
            "  seed:\n      00:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:\n      0f\n"
            "  counter: 5\n");
  tsrl_ffc_params_cleanup(&f);
}

TEST_F(FfcParamsData, KeysThroughTypedParameters) {
  // A DH domain and key out and back in: the group is recognised and the values kept.
  Dh dh(DH_new_by_nid(1127));
  // A length set by hand: finding 300 in the copy shows that the stored value travelled with the
  // domain.
  ASSERT_EQ(DH_set_length(dh.get(), 300), 1);
  ASSERT_EQ(DH_generate_key(dh.get()), 1);
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  ASSERT_EQ(tsrl_dh_params_todata(dh.get(), bld, nullptr), 1);
  // Domain and key go into one builder, so a single array serves both readers below. The final 1
  // asks for the private value too.
  ASSERT_EQ(tsrl_dh_key_todata(dh.get(), bld, nullptr, 1), 1);
  TSRL_PARAM* arr = TSRL_PARAM_BLD_to_param(bld);
  Dh back(DH_new());
  ASSERT_EQ(tsrl_dh_params_fromdata(back.get(), arr), 1);
  ASSERT_EQ(tsrl_dh_key_fromdata(back.get(), arr, 1), 1);
  EXPECT_EQ(DH_get_nid(back.get()), 1127);
  EXPECT_EQ(DH_get_length(back.get()), 300);
  EXPECT_EQ(BN_cmp(DH_get0_priv_key(back.get()), DH_get0_priv_key(dh.get())), 0);
  EXPECT_EQ(tsrl_dh_check_pairwise(back.get()), 1);
  // Without the private part only the public value comes across.
  Dh pub(DH_new());
  ASSERT_EQ(tsrl_dh_params_fromdata(pub.get(), arr), 1);
  // The array still holds the private value; the 0 makes the reader pass over it and still report
  // success.
  ASSERT_EQ(tsrl_dh_key_fromdata(pub.get(), arr, 0), 1);
  EXPECT_EQ(DH_get0_priv_key(pub.get()), nullptr);
  EXPECT_NE(DH_get0_pub_key(pub.get()), nullptr);
  // A DSA key given only "priv" without the private part changes nothing.
  Dsa dsa(DSA_new());
  ASSERT_EQ(tsrl_dsa_ffc_params_fromdata(dsa.get(), arr), 1);
  // The struct copy shares its data buffer with arr and the copy alone is renamed, so arr has to
  // outlive only_priv.
  TSRL_PARAM only_priv[] = {arr[0], TSRL_PARAM_construct_end()};
  only_priv[0].key = "priv";
  EXPECT_EQ(tsrl_dsa_key_fromdata(dsa.get(), only_priv, 0), 1);
  EXPECT_EQ(DSA_get0_priv_key(dsa.get()), nullptr);
  // Same input as before with the flag at 1, which shows that the flag, not the data, kept the
  // value out.
  EXPECT_EQ(tsrl_dsa_key_fromdata(dsa.get(), only_priv, 1), 1);
  EXPECT_NE(DSA_get0_priv_key(dsa.get()), nullptr);
  TSRL_PARAM_free(arr);
  TSRL_PARAM_BLD_free(bld);
}

}  // namespace
}  // namespace tsrl::test::ffc
