// k G through the generator tables of the named curves against the variable-time wNAF path:
// digits at their extremes (for c-bit digits every window 2^(c - 1), the last entry, or
// 2^(c - 1) + 1, negative digits with carries), the scalars around 0 and the order,
// scalars that are reduced first, and a group whose generator is no longer the table's.
#include "crypto/ec/ecp_gtable.h"

#include <string>

#include "ec_test_support.h"
#include "tessrel/objects.h"

namespace tsrl::test::ec {
namespace {

class GeneratorTable : public EcTest {
 protected:
  // k G by the wNAF path: the same product as one of two terms, the other zero.
  Point wnaf(const EC_GROUP* g, const BIGNUM* k) {
    Point r(EC_POINT_new(g));
    Num zero = hex_num("0");
    const EC_POINT* pts[] = {EC_GROUP_get0_generator(g), EC_GROUP_get0_generator(g)};
    const BIGNUM* ks[] = {k, zero.get()};
    EXPECT_EQ(EC_POINTs_mul(g, r.get(), nullptr, 2, pts, ks, ctx()), 1);
    return r;
  }
  void expect_same_product(const EC_GROUP* g, const BIGNUM* k) {
    Point r(EC_POINT_new(g));
    ASSERT_EQ(EC_POINT_mul(g, r.get(), k, nullptr, nullptr, ctx()), 1) << hex(k);
    Point want = wnaf(g, k);
    EXPECT_EQ(EC_POINT_cmp(g, r.get(), want.get(), ctx()), 0) << hex(k);
    EXPECT_EQ(affine(g, r.get()), affine(g, want.get())) << hex(k);
  }
};

constexpr const char* kNames[] = {"prime256v1", "secp256k1", "secp384r1", "secp521r1"};

TEST_F(GeneratorTable, AgreesWithTheWnafPathOnEdgeAndRandomScalars) {
  std::mt19937_64 rng = seeded_rng();
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    Group g(EC_GROUP_new_by_curve_name(OBJ_sn2nid(name)));
    ASSERT_TRUE(g);
    const int bits = EC_GROUP_order_bits(g.get());
    const tsrl::ec::GTable* table = tsrl::ec::generator_table(g.get(), bits);
    ASSERT_NE(table, nullptr);
    const BIGNUM* n = EC_GROUP_get0_order(g.get());
    std::vector<Num> ks;
    for (const char* h : {"0", "1", "2", "3", "7", "8", "9", "F", "10", "11", "-5"})
      ks.push_back(hex_num(h));
    for (const int delta : {-1, 0, 1}) {
      Num k(BN_dup(n));
      ASSERT_EQ(delta < 0 ? BN_sub_word(k.get(), 1) : BN_add_word(k.get(), delta), 1);
      ks.push_back(std::move(k));
    }
    // Hex digits all 8, 9 or F (patterns across the windows), all ones, and 2n + 3.
    for (const char c : {'8', '9', 'F'}) ks.push_back(hex_num(std::string(bits / 4, c).c_str()));
    // Every window of the table's digit width 2^(c - 1) or 2^(c - 1) + 1.
    for (const unsigned extra : {0u, 1u}) {
      Num k(BN_new());
      for (int at = 0; at + table->width <= bits; at += table->width) {
        ASSERT_EQ(BN_set_bit(k.get(), at + table->width - 1), 1);
        if (extra != 0) {
          ASSERT_EQ(BN_set_bit(k.get(), at), 1);
        }
      }
      ks.push_back(std::move(k));
    }
    Num all_ones(BN_new());
    ASSERT_EQ(BN_set_bit(all_ones.get(), bits), 1);
    ASSERT_EQ(BN_sub_word(all_ones.get(), 1), 1);
    ks.push_back(std::move(all_ones));
    Num above(BN_new());
    ASSERT_EQ(BN_lshift1(above.get(), n), 1);
    ASSERT_EQ(BN_add_word(above.get(), 3), 1);
    ks.push_back(std::move(above));
    for (int i = 0; i < 4; ++i) ks.push_back(random_scalar(rng, bits));
    for (const Num& k : ks) expect_same_product(g.get(), k.get());
    // n G is the point at infinity, (n - 1) G is -G.
    Point r(EC_POINT_new(g.get()));
    ASSERT_EQ(EC_POINT_mul(g.get(), r.get(), n, nullptr, nullptr, ctx()), 1);
    Num n1(BN_dup(n));
    ASSERT_EQ(BN_sub_word(n1.get(), 1), 1);
    ASSERT_EQ(EC_POINT_mul(g.get(), r.get(), n1.get(), nullptr, nullptr, ctx()), 1);
    ASSERT_EQ(EC_POINT_invert(g.get(), r.get(), ctx()), 1);
    EXPECT_EQ(EC_POINT_cmp(g.get(), r.get(), EC_GROUP_get0_generator(g.get()), ctx()), 0);
  }
}

TEST_F(GeneratorTable, OnlyTheTablesCurveAndGeneratorUseIt) {
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    Group g(EC_GROUP_new_by_curve_name(OBJ_sn2nid(name)));
    ASSERT_TRUE(g);
    const int bits = EC_GROUP_order_bits(g.get());
    // A copy keeps it; scalars wider than the table do not fit.
    Group copy(EC_GROUP_dup(g.get()));
    ASSERT_TRUE(copy);
    EXPECT_NE(tsrl::ec::generator_table(copy.get(), bits), nullptr);
    EXPECT_EQ(tsrl::ec::generator_table(g.get(), bits + 8), nullptr);
    // The generator 2 G: the ladder serves it, with the right products.
    Point two(EC_POINT_new(g.get()));
    ASSERT_EQ(EC_POINT_dbl(g.get(), two.get(), EC_GROUP_get0_generator(g.get()), ctx()), 1);
    ASSERT_EQ(EC_POINT_make_affine(g.get(), two.get(), ctx()), 1);
    ASSERT_EQ(EC_GROUP_set_generator(copy.get(), two.get(), EC_GROUP_get0_order(g.get()),
                                     EC_GROUP_get0_cofactor(g.get())),
              1);
    EXPECT_EQ(tsrl::ec::generator_table(copy.get(), bits), nullptr);
    Num k = hex_num("C0FFEE123456789");
    expect_same_product(copy.get(), k.get());
    // The same curve on another method has no table; given by its values, it has.
    Group simple(EC_GROUP_new(EC_GFp_simple_method()));
    Num p(BN_new()), a(BN_new()), b(BN_new());
    ASSERT_EQ(EC_GROUP_get_curve(g.get(), p.get(), a.get(), b.get(), ctx()), 1);
    ASSERT_EQ(EC_GROUP_set_curve(simple.get(), p.get(), a.get(), b.get(), ctx()), 1);
    EC_GROUP_set_curve_name(simple.get(), EC_GROUP_get_curve_name(g.get()));
    EXPECT_EQ(tsrl::ec::generator_table(simple.get(), bits), nullptr);
    Group unnamed(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx()));
    ASSERT_TRUE(unnamed);
    Num x(BN_new()), y(BN_new());
    ASSERT_EQ(EC_POINT_get_affine_coordinates(g.get(), EC_GROUP_get0_generator(g.get()), x.get(),
                                              y.get(), ctx()),
              1);
    Point gen(EC_POINT_new(unnamed.get()));
    ASSERT_EQ(EC_POINT_set_affine_coordinates(unnamed.get(), gen.get(), x.get(), y.get(), ctx()),
              1);
    EXPECT_EQ(tsrl::ec::generator_table(unnamed.get(), bits), nullptr);  // no generator yet
    ASSERT_EQ(EC_GROUP_set_generator(unnamed.get(), gen.get(), EC_GROUP_get0_order(g.get()),
                                     EC_GROUP_get0_cofactor(g.get())),
              1);
    EXPECT_NE(tsrl::ec::generator_table(unnamed.get(), bits), nullptr);
    expect_same_product(unnamed.get(), k.get());
    // b + 1: another curve with the same p and a.
    ASSERT_EQ(BN_add_word(b.get(), 1), 1);
    Group other(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx()));
    ASSERT_TRUE(other);
    EXPECT_EQ(tsrl::ec::generator_table(other.get(), bits), nullptr);
  }
}

}  // namespace
}  // namespace tsrl::test::ec
