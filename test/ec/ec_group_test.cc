// The group object: creation, copies, attributes, the generator's checks and the cofactor
// estimate, comparison, and the inverse modulo the order.
#include <cstring>

#include "ec_test_support.h"

namespace tsrl::test::ec {
namespace {

using GroupTest = EcTest;

// A prime field of the given bit length (2^(bits-1) + small, odd) on the simple method, whose
// generator checks need no valid point: the point is only copied.
Group group_with_field(const char* p_hex, BN_CTX* ctx) {
  Num p = hex_num(p_hex), a = hex_num("1"), b = hex_num("1");
  Group g(EC_GROUP_new(EC_GFp_simple_method()));
  if (!g || !EC_GROUP_set_curve(g.get(), p.get(), a.get(), b.get(), ctx)) return Group();
  return g;
}

TEST_F(GroupTest, CreationRefusesAMissingMethod) {
  EXPECT_EQ(EC_GROUP_new(nullptr), nullptr);
  EXPECT_EQ(last_reason(), EC_R_SLOT_FULL);
  Group g(EC_GROUP_new(EC_GFp_mont_method()));
  ASSERT_TRUE(g);
  EXPECT_EQ(EC_GROUP_get_asn1_flag(g.get()), TSRL_EC_EXPLICIT_CURVE);
  EXPECT_EQ(EC_GROUP_get_point_conversion_form(g.get()), POINT_CONVERSION_UNCOMPRESSED);
  EXPECT_EQ(EC_GROUP_get0_generator(g.get()), nullptr);
  EXPECT_EQ(EC_GROUP_get_field_type(g.get()), 406);
  EXPECT_EQ(EC_METHOD_get_field_type(EC_GFp_nist_method()), 406);
  Num n(BN_new());
  EXPECT_EQ(EC_GROUP_get_order(g.get(), n.get(), nullptr), 0);
}

TEST_F(GroupTest, OrderMayHaveOneBitMoreThanTheField) {
  // A 160-bit prime: 2^159 + 0x6f (odd; primality is not checked).
  Group g = group_with_field("800000000000000000000000000000000000006F", ctx());
  ASSERT_TRUE(g);
  Point pt(EC_POINT_new(g.get()));
  Num n161 = hex_num("1FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
  Num n162 = hex_num("3FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
  EXPECT_EQ(EC_GROUP_set_generator(g.get(), pt.get(), n162.get(), nullptr), 0);
  EXPECT_EQ(last_reason(), EC_R_INVALID_GROUP_ORDER);
  EXPECT_EQ(EC_GROUP_set_generator(g.get(), pt.get(), n161.get(), nullptr), 1);
  Num zero(BN_new()), neg = hex_num("-5");
  BN_zero(zero.get());
  EXPECT_EQ(EC_GROUP_set_generator(g.get(), pt.get(), zero.get(), nullptr), 0);
  EXPECT_EQ(last_reason(), EC_R_INVALID_GROUP_ORDER);
  EXPECT_EQ(EC_GROUP_set_generator(g.get(), pt.get(), n161.get(), neg.get()), 0);
  EXPECT_EQ(last_reason(), EC_R_UNKNOWN_COFACTOR);
  EXPECT_EQ(EC_GROUP_set_generator(g.get(), nullptr, n161.get(), nullptr), 0);
  EXPECT_EQ(last_reason(), ERR_R_PASSED_NULL_PARAMETER);
}

TEST_F(GroupTest, CofactorIsEstimatedFromTheHasseBound) {
  struct Case {
    const TestCurve* curve;
    const char* order;  // null: the curve's
    const char* want;
  };
  // P-256 with its order gives 1; an order of 130 bits, at most (256 + 1) / 2 + 3, leaves 0; an
  // order near p / 4 (n = floor(p / 4) + 1, odd or not) gives 4.
  const Case cases[] = {
      {&kP256, nullptr, "01"},
      {&kP256, "20000000000000000000000000000000F", "0"},
      {&kSecp256k1, "3FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFBFFFFF0C", "04"},
  };
  for (const Case& c : cases) {
    Group g = make_group(*c.curve, EC_GFp_mont_method(), ctx());
    ASSERT_TRUE(g);
    Num n = hex_num(c.order != nullptr ? c.order : c.curve->n);
    Num zero(BN_new());
    BN_zero(zero.get());
    ASSERT_EQ(
        EC_GROUP_set_generator(g.get(), EC_GROUP_get0_generator(g.get()), n.get(), zero.get()), 1);
    EXPECT_EQ(hex(EC_GROUP_get0_cofactor(g.get())), c.want) << c.curve->name;
  }
}

TEST_F(GroupTest, MontgomeryDataOfTheOrderOnlyWhenItIsOdd) {
  Group g = make_group(kP256, nullptr, ctx());
  ASSERT_TRUE(g);
  EXPECT_NE(EC_GROUP_get_mont_data(g.get()), nullptr);
  // The inverse by Fermat's theorem: x x^-1 = 1 modulo n.
  Num x = hex_num("123456789ABCDEF"), inv(BN_new()), prod(BN_new());
  ASSERT_EQ(tsrl_ec_group_do_inverse_ord(g.get(), inv.get(), x.get(), ctx()), 1);
  ASSERT_TRUE(BN_mod_mul(prod.get(), x.get(), inv.get(), EC_GROUP_get0_order(g.get()), ctx()));
  EXPECT_EQ(hex(prod.get()), "01");
  Num even = hex_num("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632550");
  ASSERT_EQ(EC_GROUP_set_generator(g.get(), EC_GROUP_get0_generator(g.get()), even.get(), nullptr),
            1);
  EXPECT_EQ(EC_GROUP_get_mont_data(g.get()), nullptr);
  EXPECT_EQ(tsrl_ec_group_do_inverse_ord(g.get(), inv.get(), x.get(), ctx()), 0);
}

TEST_F(GroupTest, AttributesAndSeed) {
  Group g = make_group(kP256, nullptr, ctx());
  ASSERT_TRUE(g);
  EC_GROUP_set_curve_name(g.get(), 415);
  EXPECT_EQ(EC_GROUP_get_curve_name(g.get()), 415);
  EXPECT_EQ(EC_GROUP_get_asn1_flag(g.get()), TSRL_EC_NAMED_CURVE);
  EC_GROUP_set_curve_name(g.get(), 0);
  EXPECT_EQ(EC_GROUP_get_asn1_flag(g.get()), TSRL_EC_EXPLICIT_CURVE);
  const unsigned char seed[20] = {0xC4, 0x9D, 0x36, 0x08, 0x86, 0xE7, 0x04, 0x93, 0x6A, 0x66,
                                  0x78, 0xE1, 0x13, 0x9D, 0x26, 0xB7, 0x81, 0x9F, 0x7E, 0x90};
  EXPECT_EQ(EC_GROUP_set_seed(g.get(), seed, sizeof(seed)), sizeof(seed));
  ASSERT_EQ(EC_GROUP_get_seed_len(g.get()), sizeof(seed));
  EXPECT_EQ(std::memcmp(EC_GROUP_get0_seed(g.get()), seed, sizeof(seed)), 0);
  EXPECT_EQ(EC_GROUP_set_seed(g.get(), nullptr, 5), 1u);
  EXPECT_EQ(EC_GROUP_get0_seed(g.get()), nullptr);
  EXPECT_EQ(EC_GROUP_get_seed_len(g.get()), 0u);
  EXPECT_EQ(EC_GROUP_get_degree(g.get()), 256);
  EXPECT_EQ(EC_GROUP_order_bits(g.get()), 256);
  EXPECT_EQ(EC_GROUP_check_discriminant(g.get(), ctx()), 1);
  // Bases belong to characteristic-two fields.
  unsigned int k = 0;
  EXPECT_EQ(EC_GROUP_get_basis_type(g.get()), 0);
  EXPECT_EQ(EC_GROUP_get_trinomial_basis(g.get(), &k), 0);
  EXPECT_EQ(last_reason(), ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  EXPECT_EQ(EC_GROUP_get_trinomial_basis(nullptr, &k), 0);
}

TEST_F(GroupTest, CopiesAreIndependentAndCompareEqual) {
  Group g = make_group(kBrainpoolP256r1, nullptr, ctx());
  ASSERT_TRUE(g);
  const unsigned char seed[3] = {1, 2, 3};
  ASSERT_EQ(EC_GROUP_set_seed(g.get(), seed, 3), 3u);
  ASSERT_EQ(EC_GROUP_precompute_mult(g.get(), ctx()), 1);
  Group d(EC_GROUP_dup(g.get()));
  ASSERT_TRUE(d);
  EXPECT_EQ(EC_GROUP_cmp(g.get(), d.get(), ctx()), 0);
  EXPECT_EQ(EC_GROUP_cmp(g.get(), d.get(), nullptr), 0);
  EXPECT_EQ(EC_GROUP_have_precompute_mult(d.get()), 1);
  EXPECT_EQ(EC_GROUP_get_seed_len(d.get()), 3u);
  g.reset();  // the copy keeps its own numbers, seed and a reference to the table
  Point r(EC_POINT_new(d.get()));
  Num k = hex_num("2");
  ASSERT_EQ(EC_POINTs_mul(d.get(), r.get(), k.get(), 0, nullptr, nullptr, ctx()), 1);
  Point twice(EC_POINT_new(d.get()));
  ASSERT_EQ(EC_POINT_dbl(d.get(), twice.get(), EC_GROUP_get0_generator(d.get()), ctx()), 1);
  EXPECT_EQ(EC_POINT_cmp(d.get(), r.get(), twice.get(), ctx()), 0);
  // Another method's group is not a copy target.
  Group s(EC_GROUP_new(EC_GFp_simple_method()));
  EXPECT_EQ(EC_GROUP_copy(s.get(), d.get()), 0);
  EXPECT_EQ(last_reason(), EC_R_INCOMPATIBLE_OBJECTS);
}

TEST_F(GroupTest, ComparisonLooksAtEveryValue) {
  Group a = make_group(kP256, nullptr, ctx());
  Group b = make_group(kP256, nullptr, ctx());
  Group other = make_group(kSecp256k1, nullptr, ctx());
  ASSERT_TRUE(a && b && other);
  EXPECT_EQ(EC_GROUP_cmp(a.get(), other.get(), ctx()), 1);
  // Equal values with different names differ; equal names still compare the values.
  EC_GROUP_set_curve_name(a.get(), 415);
  EC_GROUP_set_curve_name(b.get(), 714);
  EXPECT_EQ(EC_GROUP_cmp(a.get(), b.get(), ctx()), 1);
  EC_GROUP_set_curve_name(b.get(), 0);
  EC_GROUP_set_curve_name(other.get(), 415);
  EXPECT_EQ(EC_GROUP_cmp(a.get(), other.get(), ctx()), 1);
  // A cofactor of 0 (unknown) compares equal to the true one.
  Num n = hex_num(kP256.n);
  Num zero(BN_new());
  BN_zero(zero.get());
  ASSERT_EQ(EC_GROUP_set_generator(b.get(), EC_GROUP_get0_generator(b.get()), n.get(), nullptr), 1);
  EXPECT_EQ(EC_GROUP_cmp(a.get(), b.get(), ctx()), 0);
}

}  // namespace
}  // namespace tsrl::test::ec
