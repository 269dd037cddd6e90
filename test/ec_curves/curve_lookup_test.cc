// Groups from curve NIDs, the curve listing, the match of a group against the table, and the curve
// name and NIST alias lookups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/ec/ec_local.h"
#include "ec_test_support.h"
#include "internal/ec_curves.h"
#include "tessrel/objects.h"

namespace tsrl::test::ec {
namespace {

using CurveLookup = EcTest;

// Comparing the method pointer shows which arithmetic was chosen: this prime curve has to get the
// generic Montgomery method, not merely some method for prime fields.
TEST_F(CurveLookup, Prime256v1IsAMontgomeryGroupWithItsSeed) {
  Group g(EC_GROUP_new_by_curve_name(415));
  ASSERT_TRUE(g) << err_text();
  EXPECT_EQ(EC_GROUP_method_of(g.get()), EC_GFp_mont_method());
  EXPECT_EQ(EC_GROUP_get_field_type(g.get()), kPrimeField);
  EXPECT_EQ(EC_GROUP_get_curve_name(g.get()), 415);
  EXPECT_EQ(EC_GROUP_get_asn1_flag(g.get()), 1);
  EXPECT_EQ(EC_GROUP_get_seed_len(g.get()), 20u);
  EXPECT_TRUE(BN_is_one(EC_GROUP_get0_cofactor(g.get())));
}

TEST_F(CurveLookup, BinaryCurvesUseTheCharacteristicTwoMethod) {
  Group g(EC_GROUP_new_by_curve_name(721));  // sect163k1
  ASSERT_TRUE(g) << err_text();
  EXPECT_EQ(EC_GROUP_method_of(g.get()), EC_GF2m_simple_method());
  // For a binary curve the degree is m of the field GF(2^m), here 163, not the bit length of the
  // order.
  EXPECT_EQ(EC_GROUP_get_degree(g.get()), 163);
}

TEST_F(CurveLookup, GroupsTakeTheGivenLibraryContextWithoutAPropertyQuery) {
  TSRL_LIB_CTX* lctx = TSRL_LIB_CTX_new();
  ASSERT_NE(lctx, nullptr);
  // One prime curve and one binary curve, so the context is checked for both kinds of field.
  for (int nid : {415, 733}) {
    Group g(EC_GROUP_new_by_curve_name_ex(lctx, "provider=default", nid));
    ASSERT_TRUE(g) << err_text();
    EXPECT_EQ(g->libctx, lctx);
    // The query passed above is not kept in the group. The cache tests rely on this when they
    // compare the propq of a decoded key's group with that of a group built this way.
    EXPECT_EQ(g->propq, nullptr);
  }
  TSRL_LIB_CTX_free(lctx);
}

TEST_F(CurveLookup, OakleyGroupsAreWrittenExplicitly) {
  for (int nid : {749, 750}) {
    Group g(EC_GROUP_new_by_curve_name(nid));
    ASSERT_TRUE(g) << err_text();
    // The name stays set although the flag is 0: the group can still be identified by its NID,
    // while its encoding spells out the parameters.
    EXPECT_EQ(EC_GROUP_get_curve_name(g.get()), nid);
    EXPECT_EQ(EC_GROUP_get_asn1_flag(g.get()), 0);
  }
}

TEST_F(CurveLookup, UnknownNidsFailWithTheirShortName) {
  // NID 0 is the undefined object and NID 6 a real object that is no curve. Both must give the
  // same reason code, and only the short name in the error data tells them apart.
  const struct {
    int nid;
    const char* text;
  } cases[] = {{0, "name=UNDEF"}, {6, "name=rsaEncryption"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nid);
    // Emptied on each pass, so that the error read below can only come from this pass's call and
    // not from the case before it.
    ERR_clear_error();
    EXPECT_EQ(EC_GROUP_new_by_curve_name(c.nid), nullptr);
    const char* data = nullptr;
    int flags = 0;
    const unsigned long e = ERR_peek_last_error_data(&data, &flags);
    EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_EC);
    EXPECT_EQ(ERR_GET_REASON(e), EC_R_UNKNOWN_GROUP);
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(data, c.text);
  }
}

TEST_F(CurveLookup, ListingFillsAtMostTheCapacityInTableOrder) {
  EXPECT_EQ(EC_get_builtin_curves(nullptr, 0), 82u);
  // A null array only asks for the count, even when the capacity is not zero.
  EXPECT_EQ(EC_get_builtin_curves(nullptr, 10), 82u);
  EC_builtin_curve five[6] = {};
  // A marker in the sixth slot: with a capacity of 5 the call may write indexes 0 to 4, so this -7
  // must still be there afterwards.
  five[5].nid = -7;
  EXPECT_EQ(EC_get_builtin_curves(five, 0), 82u);
  // With capacity 0 nothing is written even though the array is not null, so the entry keeps the 0
  // from its initialiser.
  EXPECT_EQ(five[0].nid, 0);
  EXPECT_EQ(EC_get_builtin_curves(five, 5), 82u);
  EXPECT_EQ(five[0].nid, 704);
  EXPECT_STREQ(five[0].comment, "SECG/WTLS curve over a 112 bit prime field");
  EXPECT_EQ(five[4].nid, 708);
  EXPECT_EQ(five[5].nid, -7);
  // More room than rows: the result is the table size, 82, and not the capacity of 100, so the
  // last row filled is index 81.
  std::vector<EC_builtin_curve> all(100);
  EXPECT_EQ(EC_get_builtin_curves(all.data(), all.size()), 82u);
  EXPECT_EQ(all[81].nid, 1172);
  EXPECT_STREQ(all[81].comment, "SM2 curve over a 256 bit prime field");
  EXPECT_EQ(all[65].nid, 749);
  EXPECT_STREQ(all[65].comment,
               "\n\tIPSec/IKE/Oakley curve #3 over a 155 bit binary field.\n\tNot suitable for "
               "ECDSA.\n\tQuestionable extension field!");
  EXPECT_STREQ(all[66].comment,
               "\n\tIPSec/IKE/Oakley curve #4 over a 185 bit binary field.\n\tNot suitable for "
               "ECDSA.\n\tQuestionable extension field!");
  EXPECT_STREQ(all[67].comment, "RFC 5639 curve over a 160 bit prime field");
  // The listed curves are exactly the ones that build.
  for (size_t i = 0; i < 82; ++i) {
    Group g(EC_GROUP_new_by_curve_name(all[i].nid));
    EXPECT_TRUE(g) << all[i].nid;
  }
}

// A copy of a named group's values in a group without a curve name.
Group unnamed_copy(int nid, bool keep_seed, BN_CTX* ctx) {
  // EC_GROUP_dup carries over the field, coefficients, generator, order and seed. Removing the
  // name then leaves the matcher nothing but these values to go by. A failed build or copy gives a
  // null group, which callers must check.
  Group named(EC_GROUP_new_by_curve_name(nid));
  if (!named) return nullptr;
  Group g(EC_GROUP_dup(named.get()));
  if (!g) return nullptr;
  EC_GROUP_set_curve_name(g.get(), 0);
  // A null seed of length 0 removes the seed, which makes the matcher skip the seed comparison.
  if (!keep_seed) EC_GROUP_set_seed(g.get(), nullptr, 0);
  (void)ctx;
  return g;
}

TEST_F(CurveLookup, MatchingAGroupFindsTheFirstRowWithItsValues) {
  // wtls6 shares secp112r1's record: the first row wins.
  Group g = unnamed_copy(739, true, ctx());
  ASSERT_TRUE(g);
  EXPECT_EQ(tsrl_ec_curve_nid_from_params(g.get(), ctx()), 704);
  // wtls12 has secp224r1's values without a seed; secp224r1 comes first, and its seed is ignored
  // since the group has none.
  g = unnamed_copy(745, false, ctx());
  ASSERT_TRUE(g);
  EXPECT_EQ(tsrl_ec_curve_nid_from_params(g.get(), ctx()), 713);
  // The values are unchanged, yet the answer moves from 713 to 745: a name on the group takes
  // precedence over the row order.
  EC_GROUP_set_curve_name(g.get(), 745);
  EXPECT_EQ(tsrl_ec_curve_nid_from_params(g.get(), ctx()), 745);
  // Every row is recognised as itself when it carries its name.
  std::vector<EC_builtin_curve> all(82);
  EC_get_builtin_curves(all.data(), all.size());
  for (const auto& c : all) {
    Group named(EC_GROUP_new_by_curve_name(c.nid));
    ASSERT_TRUE(named);
    EXPECT_EQ(tsrl_ec_curve_nid_from_params(named.get(), ctx()), c.nid);
  }
}

TEST_F(CurveLookup, MatchingIgnoresAMissingCofactorButNotADifferentSeed) {
  Group g = unnamed_copy(415, true, ctx());
  ASSERT_TRUE(g);
  // The order and generator are duplicated so that EC_GROUP_set_generator does not read from the
  // members it is replacing. The order is used again for the second group below.
  Bn order(BN_dup(EC_GROUP_get0_order(g.get())));
  Bn zero(BN_new());
  BN_zero(zero.get());
  Point gen(EC_POINT_dup(EC_GROUP_get0_generator(g.get()), g.get()));
  // Generator and order go back unchanged and only the cofactor argument is zero, so the match
  // must still give 415.
  ASSERT_TRUE(EC_GROUP_set_generator(g.get(), gen.get(), order.get(), zero.get()));
  EXPECT_EQ(tsrl_ec_curve_nid_from_params(g.get(), ctx()), 415);
  unsigned char seed[20];
  std::memcpy(seed, EC_GROUP_get0_seed(g.get()), 20);
  // One flipped bit is enough. Group and row both have a seed here, so the seeds are compared and
  // the result falls from 415 to 0, which means no match.
  seed[19] ^= 1;
  ASSERT_EQ(EC_GROUP_set_seed(g.get(), seed, 20), 20u);
  EXPECT_EQ(tsrl_ec_curve_nid_from_params(g.get(), ctx()), 0);
  // A different generator matches no row either.
  Group h = unnamed_copy(415, true, ctx());
  ASSERT_TRUE(h);
  Point twice(EC_POINT_new(h.get()));
  // 2G lies on the same curve and, as the order is an odd prime, has the same order as G. The
  // group stays consistent and differs from the table row in its generator alone.
  ASSERT_TRUE(EC_POINT_dbl(h.get(), twice.get(), EC_GROUP_get0_generator(h.get()), ctx()));
  ASSERT_TRUE(EC_GROUP_set_generator(h.get(), twice.get(), order.get(), BN_value_one()));
  EXPECT_EQ(tsrl_ec_curve_nid_from_params(h.get(), ctx()), 0);
}

TEST_F(CurveLookup, MatchingWithoutAGeneratorIsAnError) {
  Group named(EC_GROUP_new_by_curve_name(415));
  ASSERT_TRUE(named);
  Bn p(BN_new()), a(BN_new()), b(BN_new());
  ASSERT_TRUE(EC_GROUP_get_curve(named.get(), p.get(), a.get(), b.get(), ctx()));
  // Built from the field and coefficients only, so it has no generator or order to compare. The
  // result is -1 for an error, distinct from the 0 of a completed search that found nothing.
  Group bare(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx()));
  ASSERT_TRUE(bare);
  EXPECT_EQ(tsrl_ec_curve_nid_from_params(bare.get(), ctx()), -1);
}

TEST_F(CurveLookup, NistNamesCountCase) {
  EXPECT_EQ(EC_curve_nist2nid("P-256"), 415);
  EXPECT_EQ(EC_curve_nist2nid("p-256"), 0);
  EXPECT_EQ(EC_curve_nist2nid("B-163"), 723);
  EXPECT_EQ(EC_curve_nist2nid("K-571"), 733);
  // A curve name is not a NIST alias, so this lookup gives 0 for it, while tsrl_ec_curve_name2nid
  // accepts both kinds of name.
  EXPECT_EQ(EC_curve_nist2nid("prime256v1"), 0);
  EXPECT_EQ(EC_curve_nist2nid(""), 0);
  EXPECT_STREQ(EC_curve_nid2nist(415), "P-256");
  EXPECT_STREQ(EC_curve_nid2nist(716), "P-521");
  EXPECT_STREQ(EC_curve_nid2nist(726), "K-233");
  EXPECT_EQ(EC_curve_nid2nist(714), nullptr);  // secp256k1 has no NIST name
  EXPECT_EQ(EC_curve_nid2nist(0), nullptr);
  // Each alias names the curve FIPS 186-4 gives it.
  const char* const nist[] = {"B-163", "B-233", "B-283", "B-409", "B-571",
                              "K-163", "K-233", "K-283", "K-409", "K-571",
                              "P-192", "P-224", "P-256", "P-384", "P-521"};
  const char* const sn[] = {"sect163r2",  "sect233r1", "sect283r1",  "sect409r1", "sect571r1",
                            "sect163k1",  "sect233k1", "sect283k1",  "sect409k1", "sect571k1",
                            "prime192v1", "secp224r1", "prime256v1", "secp384r1", "secp521r1"};
  for (size_t i = 0; i < 15; ++i) {
    // Both directions go through object short names instead of NIDs. An alias missing from the
    // table would give NID 0, whose short name UNDEF matches no expected entry.
    EXPECT_STREQ(OBJ_nid2sn(EC_curve_nist2nid(nist[i])), sn[i]);
    EXPECT_STREQ(EC_curve_nid2nist(OBJ_sn2nid(sn[i])), nist[i]);
  }
}

TEST_F(CurveLookup, CurveNamesFollowTheObjectTable) {
  EXPECT_EQ(TSRL_EC_curve_nid2name(0), nullptr);
  EXPECT_EQ(TSRL_EC_curve_nid2name(-5), nullptr);
  // NID 6 does have a short name, rsaEncryption, so the null shows that names are given for curves
  // only.
  EXPECT_EQ(TSRL_EC_curve_nid2name(6), nullptr);
  EXPECT_STREQ(TSRL_EC_curve_nid2name(415), "prime256v1");
  EXPECT_EQ(tsrl_ec_curve_name2nid(nullptr), 0);
  EXPECT_EQ(tsrl_ec_curve_name2nid("P-256"), 415);
  // The two kinds of name differ in case handling: NIST aliases must match exactly, so p-256 gives
  // 0, while curve names ignore case, so PRIME256V1 still gives 415.
  EXPECT_EQ(tsrl_ec_curve_name2nid("p-256"), 0);
  EXPECT_EQ(tsrl_ec_curve_name2nid("PRIME256V1"), 415);
  EXPECT_EQ(tsrl_ec_curve_name2nid("Oakley-ec2n-4"), 750);
  EXPECT_EQ(tsrl_ec_curve_name2nid("rsaEncryption"), 0);
  EXPECT_EQ(tsrl_ec_curve_nid2nist_int(714), nullptr);
  EXPECT_EQ(tsrl_ec_curve_nist2nid_int("P-384"), 715);
  // Every built-in curve's name is its object's short name, and the lookup goes both ways.
  std::vector<EC_builtin_curve> all(82);
  EC_get_builtin_curves(all.data(), all.size());
  for (const auto& c : all) {
    const char* name = TSRL_EC_curve_nid2name(c.nid);
    ASSERT_NE(name, nullptr) << c.nid;
    EXPECT_STREQ(name, OBJ_nid2sn(c.nid));
    EXPECT_EQ(tsrl_ec_curve_name2nid(name), c.nid);
  }
}

}  // namespace
}  // namespace tsrl::test::ec
