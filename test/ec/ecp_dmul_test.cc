// The public double product g G + u P on the limb layer against the number path's interleaved
// NAFs (EC_POINT_mul on the same group), on the test curves and on every built-in curve it
// serves: random scalars, a missing or zero term, scalars at and above the order, a point in
// Jacobian form, and the sums whose formulas have exceptions (g G = u P, a doubling; g G = -u P,
// the point at infinity).
#include "crypto/ec/ecp_dmul.h"

#include <string>
#include <vector>

#include "ec_test_support.h"

namespace tsrl::test::ec {
namespace {

class PublicDoubleMul : public EcTest {
 protected:
  std::string fast(const EC_GROUP* g, const BIGNUM* a, const EC_POINT* q, const BIGNUM* b) {
    Point r(EC_POINT_new(g));
    EXPECT_EQ(tsrl::ec::public_double_mul(g, r.get(), a, q, b, ctx()), 1);
    return affine(g, r.get());
  }
  std::string slow(const EC_GROUP* g, const BIGNUM* a, const EC_POINT* q, const BIGNUM* b) {
    Point r(EC_POINT_new(g));
    EXPECT_EQ(EC_POINT_mul(g, r.get(), a, q, b, ctx()), 1);
    return affine(g, r.get());
  }
  Num mod_n(const EC_GROUP* g, const BIGNUM* a) {
    Num r(BN_new());
    EXPECT_EQ(BN_nnmod(r.get(), a, EC_GROUP_get0_order(g), ctx()), 1);
    return r;
  }

  // Every case on one group; q a point of it.
  void check(const EC_GROUP* g, std::mt19937_64& rng) {
    ASSERT_TRUE(tsrl::ec::public_mul_applies(g));
    const int bits = EC_GROUP_order_bits(g);
    const BIGNUM* n = EC_GROUP_get0_order(g);
    Num k = random_scalar(rng, bits);
    Point q(EC_POINT_new(g));
    ASSERT_EQ(EC_POINT_mul(g, q.get(), k.get(), nullptr, nullptr, ctx()), 1);
    Point jq(EC_POINT_dup(q.get(), g));
    ASSERT_EQ(tsrl_ec_point_blind_coordinates(g, jq.get(), ctx()), 1);
    ASSERT_EQ(jq->Z_is_one, 0);

    for (int i = 0; i < 8; ++i) {
      Num a = mod_n(g, random_scalar(rng, bits).get());
      Num b = mod_n(g, random_scalar(rng, bits).get());
      const EC_POINT* at = i % 2 == 0 ? q.get() : jq.get();
      EXPECT_EQ(fast(g, a.get(), at, b.get()), slow(g, a.get(), at, b.get()))
          << hex(a.get()) << " " << hex(b.get());
    }
    Num zero = hex_num("0"), one = hex_num("1");
    Num a = mod_n(g, random_scalar(rng, bits).get());
    Num above(BN_dup(n));
    ASSERT_EQ(BN_add_word(above.get(), 5), 1);
    Num n_minus_1(BN_dup(n));
    ASSERT_EQ(BN_sub_word(n_minus_1.get(), 1), 1);
    struct Case {
      const BIGNUM* a;
      const BIGNUM* b;
    } cases[] = {{a.get(), nullptr},         {nullptr, a.get()},
                 {zero.get(), a.get()},      {a.get(), zero.get()},
                 {zero.get(), zero.get()},   {one.get(), one.get()},
                 {n_minus_1.get(), a.get()}, {above.get(), a.get()},
                 {a.get(), above.get()},     {n, a.get()}};
    for (const Case& c : cases)
      EXPECT_EQ(fast(g, c.a, q.get(), c.b), slow(g, c.a, q.get(), c.b))
          << (c.a ? hex(c.a) : "null") << " " << (c.b ? hex(c.b) : "null");

    // With P = G: a G + a G doubles inside a sum, a G + (n - a) G is the point at infinity.
    const EC_POINT* gen = EC_GROUP_get0_generator(g);
    Num neg(BN_new());
    ASSERT_EQ(BN_sub(neg.get(), n, a.get()), 1);
    EXPECT_EQ(fast(g, a.get(), gen, a.get()), slow(g, a.get(), gen, a.get()));
    EXPECT_EQ(fast(g, a.get(), gen, neg.get()), "inf");
    EXPECT_EQ(fast(g, one.get(), gen, n_minus_1.get()), "inf");
    // With P = k G: k G + 1 P = 2 P and (n - k) G + 1 P = infinity.
    Num minus_k(BN_new());
    ASSERT_EQ(BN_sub(minus_k.get(), n, k.get()), 1);
    EXPECT_EQ(fast(g, k.get(), jq.get(), one.get()), slow(g, k.get(), jq.get(), one.get()));
    EXPECT_EQ(fast(g, minus_k.get(), jq.get(), one.get()), "inf");
    // The point at infinity as P contributes nothing.
    Point inf(EC_POINT_new(g));
    ASSERT_EQ(EC_POINT_set_to_infinity(g, inf.get()), 1);
    EXPECT_EQ(fast(g, a.get(), inf.get(), a.get()), slow(g, a.get(), nullptr, nullptr));
  }
};

// x(P) mod n against r without the inversion: the affine x reduced, and r one off, on random
// points in Jacobian and affine form, and the point at infinity. (The candidate r + n, for an x
// at or above n, is met by the Wycheproof vectors whose k G has a large x-coordinate.)
TEST_F(PublicDoubleMul, XModuloTheOrderMatchesTheAffineX) {
  std::mt19937_64 rng = seeded_rng();
  for (const TestCurve* c : kTestCurves) {
    SCOPED_TRACE(c->name);
    Group g = make_group(*c, nullptr, ctx());
    ASSERT_TRUE(g);
    const int bits = EC_GROUP_order_bits(g.get());
    const BIGNUM* n = EC_GROUP_get0_order(g.get());
    for (int i = 0; i < 6; ++i) {
      Num a = mod_n(g.get(), random_scalar(rng, bits).get());
      Num b = mod_n(g.get(), random_scalar(rng, bits).get());
      Point r(EC_POINT_new(g.get()));
      ASSERT_EQ(tsrl::ec::public_double_mul(g.get(), r.get(), a.get(),
                                            EC_GROUP_get0_generator(g.get()), b.get(), ctx()),
                1);
      Num x(BN_new()), xn(BN_new());
      ASSERT_EQ(EC_POINT_get_affine_coordinates(g.get(), r.get(), x.get(), nullptr, ctx()), 1);
      ASSERT_EQ(BN_nnmod(xn.get(), x.get(), n, ctx()), 1);
      EXPECT_EQ(tsrl::ec::x_mod_order_is(g.get(), r.get(), xn.get(), ctx()), 1);
      ASSERT_EQ(BN_add_word(xn.get(), 1), 1);
      EXPECT_EQ(tsrl::ec::x_mod_order_is(g.get(), r.get(), xn.get(), ctx()), 0);
      // The same point in affine form.
      ASSERT_EQ(EC_POINT_make_affine(g.get(), r.get(), ctx()), 1);
      ASSERT_EQ(BN_sub_word(xn.get(), 1), 1);
      EXPECT_EQ(tsrl::ec::x_mod_order_is(g.get(), r.get(), xn.get(), ctx()), 1);
    }
    Point inf(EC_POINT_new(g.get()));
    ASSERT_EQ(EC_POINT_set_to_infinity(g.get(), inf.get()), 1);
    Num one = hex_num("1");
    EXPECT_EQ(tsrl::ec::x_mod_order_is(g.get(), inf.get(), one.get(), ctx()), -1);
    EXPECT_EQ(last_reason(), EC_R_POINT_AT_INFINITY);
  }
}

TEST_F(PublicDoubleMul, AgreesWithTheNumberPathOnTheTestCurves) {
  std::mt19937_64 rng = seeded_rng();
  for (const TestCurve* c : kTestCurves) {
    SCOPED_TRACE(c->name);
    Group g = make_group(*c, nullptr, ctx());
    ASSERT_TRUE(g);
    check(g.get(), rng);
  }
}

TEST_F(PublicDoubleMul, AgreesWithTheNumberPathOnEveryServedBuiltInCurve) {
  std::mt19937_64 rng = seeded_rng();
  const size_t count = EC_get_builtin_curves(nullptr, 0);
  std::vector<EC_builtin_curve> curves(count);
  ASSERT_EQ(EC_get_builtin_curves(curves.data(), count), count);
  int served = 0;
  for (const EC_builtin_curve& c : curves) {
    Group g(EC_GROUP_new_by_curve_name(c.nid));
    ASSERT_TRUE(g) << c.comment;
    if (!tsrl::ec::public_mul_applies(g.get())) continue;
    SCOPED_TRACE(c.comment);
    ++served;
    check(g.get(), rng);
  }
  // The prime curves of cofactor 1 on the Montgomery method: the NIST, SEC, brainpool, X9.62
  // and SM2 curves among them.
  EXPECT_GE(served, 30);
}

// Groups the product does not serve: a cofactor above 1 (points of order 2 may exist) and the
// simple method (no limb layer).
TEST_F(PublicDoubleMul, ServesOnlyPrimeOrderGroupsOnTheLimbLayer) {
  Group g = make_group(kP256, nullptr, ctx());
  Group simple = make_group(kP256, EC_GFp_simple_method(), ctx());
  ASSERT_TRUE(g && simple);
  EXPECT_TRUE(tsrl::ec::public_mul_applies(g.get()));
  EXPECT_FALSE(tsrl::ec::public_mul_applies(simple.get()));
  Num n = hex_num(kP256.n), h = hex_num("2");
  Point gen(EC_POINT_dup(EC_GROUP_get0_generator(g.get()), g.get()));
  ASSERT_EQ(EC_GROUP_set_generator(g.get(), gen.get(), n.get(), h.get()), 1);
  EXPECT_FALSE(tsrl::ec::public_mul_applies(g.get()));
}

}  // namespace
}  // namespace tsrl::test::ec
