// The characteristic-two curve method: field set-up from the reduction polynomial, the affine
// point operations and their degenerate cases, the multiplication entry's choice of algorithm and
// the ladder's end cases. Values come from the SEC 2 curves; sums are checked against the group
// law itself (P + -P = O, 2P through the sum, k*G against repeated sums).
#include <gtest/gtest.h>

#include <string>

#include "crypto/ec/ec2_local.h"
#include "crypto/ec/ec_local.h"
#include "ec_test_support.h"

namespace tsrl::test::ec {
namespace {

using Ec2Method = EcTest;

Bn poly(std::initializer_list<int> exps) {
  Bn p(BN_new());
  for (int e : exps) EXPECT_TRUE(BN_set_bit(p.get(), e));
  return p;
}

TEST_F(Ec2Method, SetCurveTakesTrinomialsAndPentanomialsOnly) {
  Bn one(BN_new());
  ASSERT_TRUE(BN_set_word(one.get(), 1));
  {
    Bn f = poly({163, 7, 6, 3, 0});
    Group g(EC_GROUP_new_curve_GF2m(f.get(), one.get(), one.get(), ctx()));
    ASSERT_TRUE(g) << err_text();
    const int want[6] = {163, 7, 6, 3, 0, -1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g->poly[i], want[i]) << i;
    EXPECT_EQ(EC_GROUP_get_degree(g.get()), 163);
    g->meth->group_clear_finish(g.get());
    const int cleared[6] = {0, 0, 0, 0, 0, -1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(g->poly[i], cleared[i]) << i;
    // The group's own release frees what is left; init gives it fresh numbers again.
    ASSERT_TRUE(g->meth->group_init(g.get()));
  }
  {
    Bn f = poly({233, 74, 0});
    Group g(EC_GROUP_new_curve_GF2m(f.get(), one.get(), one.get(), ctx()));
    ASSERT_TRUE(g) << err_text();
    const int want[4] = {233, 74, 0, -1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g->poly[i], want[i]) << i;
    EXPECT_EQ(EC_GROUP_get_degree(g.get()), 233);
  }
  const std::initializer_list<int> bad[] = {
      {163, 0}, {163, 7, 3, 0}, {163, 7, 6, 3, 1}, {163, 7, 6}};
  for (const auto& exps : bad) {
    Bn f = poly(exps);
    ERR_clear_error();
    EXPECT_EQ(EC_GROUP_new_curve_GF2m(f.get(), one.get(), one.get(), ctx()), nullptr);
    EXPECT_EQ(last_reason(), EC_R_UNSUPPORTED_FIELD);
  }
}

TEST_F(Ec2Method, CoefficientsAreReducedAndWidened) {
  Bn f = poly({163, 7, 6, 3, 0});
  // a = f + 1 reduces to 1, b = x^170 reduces modulo f.
  Bn a = poly({163, 7, 6, 3});
  Bn b = poly({170});
  Group g(EC_GROUP_new_curve_GF2m(f.get(), a.get(), b.get(), ctx()));
  ASSERT_TRUE(g);
  Bn ra(BN_new()), rb(BN_new()), rf(BN_new()), want(BN_new());
  ASSERT_TRUE(EC_GROUP_get_curve(g.get(), rf.get(), ra.get(), rb.get(), ctx()));
  EXPECT_EQ(hex(rf.get()), hex(f.get()));
  EXPECT_TRUE(BN_is_one(ra.get()));
  ASSERT_TRUE(BN_GF2m_mod(want.get(), b.get(), f.get()));
  EXPECT_EQ(hex(rb.get()), hex(want.get()));
  EXPECT_GE(g->a->dmax, 6);  // ceil(163/32) words
  EXPECT_GE(g->b->dmax, 6);
  Group copy(EC_GROUP_dup(g.get()));
  ASSERT_TRUE(copy);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(copy->poly[i], g->poly[i]);
  EXPECT_EQ(BN_cmp(copy->b, g->b), 0);
}

TEST_F(Ec2Method, SingularCurvesFailTheDiscriminantCheck) {
  Bn f = poly({163, 7, 6, 3, 0});
  Bn one(BN_new()), zero(BN_new());
  ASSERT_TRUE(BN_set_word(one.get(), 1));
  BN_zero(zero.get());
  for (const BIGNUM* b :
       {static_cast<const BIGNUM*>(zero.get()), static_cast<const BIGNUM*>(f.get())}) {
    Group g(EC_GROUP_new_curve_GF2m(f.get(), one.get(), b, ctx()));
    ASSERT_TRUE(g);
    EXPECT_EQ(EC_GROUP_check_discriminant(g.get(), ctx()), 0);
    EXPECT_EQ(EC_GROUP_check_discriminant(g.get(), nullptr), 0);
  }
  Group g(EC_GROUP_new_curve_GF2m(f.get(), one.get(), one.get(), ctx()));
  ASSERT_TRUE(g);
  EXPECT_EQ(EC_GROUP_check_discriminant(g.get(), nullptr), 1);
}

class Ec2Points : public EcTest {
 protected:
  void SetUp() override {
    EcTest::SetUp();
    group_.reset(EC_GROUP_new_by_curve_name(723));  // sect163r2
    ASSERT_TRUE(group_);
    gen_ = EC_GROUP_get0_generator(group_.get());
  }
  void TearDown() override {
    group_.reset();
    EcTest::TearDown();
  }
  Point point() { return Point(EC_POINT_new(group_.get())); }
  EC_GROUP* g() { return group_.get(); }

  Group group_;
  const EC_POINT* gen_ = nullptr;
};

TEST_F(Ec2Points, SumsAndDoublings) {
  Point neg = point(), r = point(), twice = point(), sum = point();
  ASSERT_TRUE(EC_POINT_copy(neg.get(), gen_));
  ASSERT_TRUE(EC_POINT_invert(g(), neg.get(), ctx()));
  // -(x, y) = (x, x + y).
  Bn want(BN_new());
  ASSERT_TRUE(BN_GF2m_add(want.get(), gen_->X, gen_->Y));
  EXPECT_EQ(BN_cmp(neg->Y, want.get()), 0);
  EXPECT_EQ(BN_cmp(neg->X, gen_->X), 0);
  ASSERT_TRUE(EC_POINT_add(g(), r.get(), gen_, neg.get(), ctx()));
  EXPECT_EQ(EC_POINT_is_at_infinity(g(), r.get()), 1);
  // G + G through the sum equals the doubling, and 2G + G = 3G = G + 2G, in place too.
  ASSERT_TRUE(EC_POINT_add(g(), sum.get(), gen_, gen_, ctx()));
  ASSERT_TRUE(EC_POINT_dbl(g(), twice.get(), gen_, ctx()));
  EXPECT_EQ(EC_POINT_cmp(g(), sum.get(), twice.get(), ctx()), 0);
  ASSERT_TRUE(EC_POINT_add(g(), sum.get(), sum.get(), gen_, ctx()));
  ASSERT_TRUE(EC_POINT_add(g(), twice.get(), gen_, twice.get(), ctx()));
  EXPECT_EQ(EC_POINT_cmp(g(), sum.get(), twice.get(), ctx()), 0);
  Bn three(BN_new());
  ASSERT_TRUE(BN_set_word(three.get(), 3));
  ASSERT_TRUE(EC_POINT_mul(g(), r.get(), three.get(), nullptr, nullptr, ctx()));
  EXPECT_EQ(EC_POINT_cmp(g(), r.get(), sum.get(), ctx()), 0);
  // The point at infinity is neutral on either side.
  Point inf = point();
  ASSERT_TRUE(EC_POINT_set_to_infinity(g(), inf.get()));
  ASSERT_TRUE(EC_POINT_add(g(), r.get(), inf.get(), gen_, ctx()));
  EXPECT_EQ(EC_POINT_cmp(g(), r.get(), gen_, ctx()), 0);
  ASSERT_TRUE(EC_POINT_add(g(), r.get(), gen_, inf.get(), ctx()));
  EXPECT_EQ(EC_POINT_cmp(g(), r.get(), gen_, ctx()), 0);
  EXPECT_EQ(EC_POINT_cmp(g(), inf.get(), gen_, ctx()), 1);
  EXPECT_EQ(EC_POINT_cmp(g(), gen_, inf.get(), ctx()), 1);
  ASSERT_TRUE(EC_POINT_invert(g(), inf.get(), ctx()));
  EXPECT_EQ(EC_POINT_is_at_infinity(g(), inf.get()), 1);
}

TEST_F(Ec2Points, ThePointWithXZeroHasOrderTwo) {
  // (0, sqrt(b)) is on every such curve and is its own negative.
  Bn x(BN_new()), y(BN_new());
  BN_zero(x.get());
  ASSERT_TRUE(BN_GF2m_mod_sqrt_arr(y.get(), group_->b, group_->poly, ctx()));
  Point p = point(), r = point();
  ASSERT_TRUE(EC_POINT_set_affine_coordinates(g(), p.get(), x.get(), y.get(), ctx()));
  ASSERT_TRUE(EC_POINT_add(g(), r.get(), p.get(), p.get(), ctx()));
  EXPECT_EQ(EC_POINT_is_at_infinity(g(), r.get()), 1);
  ASSERT_TRUE(EC_POINT_dbl(g(), r.get(), p.get(), ctx()));
  EXPECT_EQ(EC_POINT_is_at_infinity(g(), r.get()), 1);
}

TEST_F(Ec2Points, NegatingAPointWithYZeroLeavesIt) {
  // The setter keeps coordinates it rejects, which gives a point with Y = 0 to negate.
  Point p = point();
  Bn x(BN_new()), zero(BN_new());
  ASSERT_TRUE(BN_set_word(x.get(), 5));
  BN_zero(zero.get());
  EXPECT_FALSE(EC_POINT_set_affine_coordinates(g(), p.get(), x.get(), zero.get(), ctx()));
  EXPECT_EQ(last_reason(), EC_R_POINT_IS_NOT_ON_CURVE);
  ASSERT_TRUE(EC_POINT_invert(g(), p.get(), ctx()));
  EXPECT_TRUE(BN_is_zero(p->Y));
  EXPECT_TRUE(BN_is_word(p->X, 5));
}

TEST_F(Ec2Points, NonAffinePointsAreRefused) {
  Point p = point();
  ASSERT_TRUE(EC_POINT_copy(p.get(), gen_));
  ASSERT_TRUE(BN_set_word(p->Z, 3));
  p->Z_is_one = 0;
  EXPECT_EQ(g()->meth->is_on_curve(g(), p.get(), ctx()), -1);
  Bn x(BN_new()), y(BN_new());
  ERR_clear_error();
  EXPECT_FALSE(EC_POINT_get_affine_coordinates(g(), p.get(), x.get(), y.get(), ctx()));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()),
            ERR_GET_REASON(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  Point inf = point();
  ASSERT_TRUE(EC_POINT_set_to_infinity(g(), inf.get()));
  EXPECT_EQ(g()->meth->is_on_curve(g(), inf.get(), ctx()), 1);
  EXPECT_FALSE(EC_POINT_get_affine_coordinates(g(), inf.get(), x.get(), y.get(), ctx()));
  EXPECT_EQ(last_reason(), EC_R_POINT_AT_INFINITY);
  // A null coordinate is a caller's error.
  EXPECT_FALSE(g()->meth->point_set_affine_coordinates(g(), p.get(), x.get(), nullptr, ctx()));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
}

TEST_F(Ec2Points, MultiplicationAgreesWithTheGroupLaw) {
  // k*G for small k against repeated sums, through the ladder (one term), the ladder pair (two
  // terms) and wNAF (more points).
  Point acc = point(), r = point(), p = point();
  ASSERT_TRUE(EC_POINT_set_to_infinity(g(), acc.get()));
  Bn k(BN_new()), j(BN_new());
  for (BN_ULONG i = 1; i <= 20; ++i) {
    ASSERT_TRUE(EC_POINT_add(g(), acc.get(), acc.get(), gen_, ctx()));
    ASSERT_TRUE(BN_set_word(k.get(), i));
    ASSERT_TRUE(EC_POINT_mul(g(), r.get(), k.get(), nullptr, nullptr, ctx()));
    EXPECT_EQ(EC_POINT_cmp(g(), r.get(), acc.get(), ctx()), 0) << i;
    ASSERT_TRUE(EC_POINT_mul(g(), r.get(), nullptr, gen_, k.get(), ctx()));
    EXPECT_EQ(EC_POINT_cmp(g(), r.get(), acc.get(), ctx()), 0) << i;
  }
  // 7G + 5*(3G) = 22G by the ladder pair; 7G + 5*(3G) + 2*(3G) = 28G by wNAF.
  ASSERT_TRUE(BN_set_word(k.get(), 3));
  ASSERT_TRUE(EC_POINT_mul(g(), p.get(), k.get(), nullptr, nullptr, ctx()));
  Bn seven(BN_new()), five(BN_new()), two(BN_new()), want_k(BN_new());
  ASSERT_TRUE(BN_set_word(seven.get(), 7));
  ASSERT_TRUE(BN_set_word(five.get(), 5));
  ASSERT_TRUE(BN_set_word(two.get(), 2));
  Point want = point();
  ASSERT_TRUE(EC_POINT_mul(g(), r.get(), seven.get(), p.get(), five.get(), ctx()));
  ASSERT_TRUE(BN_set_word(want_k.get(), 22));
  ASSERT_TRUE(EC_POINT_mul(g(), want.get(), want_k.get(), nullptr, nullptr, ctx()));
  EXPECT_EQ(EC_POINT_cmp(g(), r.get(), want.get(), ctx()), 0);
  const EC_POINT* pts[] = {p.get(), p.get()};
  const BIGNUM* ks[] = {five.get(), two.get()};
  ASSERT_TRUE(ec_GF2m_simple_points_mul(g(), r.get(), seven.get(), 2, pts, ks, ctx()));
  ASSERT_TRUE(BN_set_word(want_k.get(), 28));
  ASSERT_TRUE(EC_POINT_mul(g(), want.get(), want_k.get(), nullptr, nullptr, ctx()));
  EXPECT_EQ(EC_POINT_cmp(g(), r.get(), want.get(), ctx()), 0);
  // n*P and 0*P are the point at infinity.
  ASSERT_TRUE(EC_POINT_mul(g(), r.get(), nullptr, p.get(), EC_GROUP_get0_order(g()), ctx()));
  EXPECT_EQ(EC_POINT_is_at_infinity(g(), r.get()), 1);
  BN_zero(j.get());
  ASSERT_TRUE(EC_POINT_mul(g(), r.get(), j.get(), p.get(), j.get(), ctx()));
  EXPECT_EQ(EC_POINT_is_at_infinity(g(), r.get()), 1);
}

TEST_F(Ec2Points, LadderEndCases) {
  Point p = point(), r = point(), s = point(), neg = point();
  ASSERT_TRUE(EC_POINT_copy(p.get(), gen_));
  ASSERT_TRUE(ec_GF2m_simple_ladder_pre(g(), r.get(), s.get(), p.get(), ctx()));
  // Z1 = 0: r is the point at infinity.
  BN_zero(r->Z);
  ASSERT_TRUE(ec_GF2m_simple_ladder_post(g(), r.get(), s.get(), p.get(), ctx()));
  EXPECT_EQ(EC_POINT_is_at_infinity(g(), r.get()), 1);
  // Z2 = 0: r = -p.
  ASSERT_TRUE(ec_GF2m_simple_ladder_pre(g(), r.get(), s.get(), p.get(), ctx()));
  BN_zero(s->Z);
  ASSERT_TRUE(ec_GF2m_simple_ladder_post(g(), r.get(), s.get(), p.get(), ctx()));
  ASSERT_TRUE(EC_POINT_copy(neg.get(), gen_));
  ASSERT_TRUE(EC_POINT_invert(g(), neg.get(), ctx()));
  EXPECT_EQ(EC_POINT_cmp(g(), r.get(), neg.get(), ctx()), 0);
  // Otherwise the end recovers the affine point from the blinded x/z pair (r, s = r + p): pre
  // gives (2p, p), swapped (p, 2p); one step makes it (2p, 3p).
  ASSERT_TRUE(ec_GF2m_simple_ladder_pre(g(), r.get(), s.get(), p.get(), ctx()));
  EXPECT_EQ(r->Z_is_one, 0);
  EXPECT_EQ(s->Z_is_one, 0);
  r.swap(s);
  ASSERT_TRUE(ec_GF2m_simple_ladder_step(g(), r.get(), s.get(), p.get(), ctx()));
  ASSERT_TRUE(ec_GF2m_simple_ladder_post(g(), r.get(), s.get(), p.get(), ctx()));
  EXPECT_EQ(r->Z_is_one, 1);
  Point want = point();
  ASSERT_TRUE(EC_POINT_dbl(g(), want.get(), gen_, ctx()));
  EXPECT_EQ(EC_POINT_cmp(g(), r.get(), want.get(), ctx()), 0);
  // The ladder needs an affine start.
  p->Z_is_one = 0;
  EXPECT_FALSE(ec_GF2m_simple_ladder_pre(g(), r.get(), s.get(), p.get(), ctx()));
}

}  // namespace
}  // namespace tsrl::test::ec
