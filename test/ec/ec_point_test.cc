// Points and the prime-field arithmetic: the argument checks of the public functions, the edge
// cases of addition, doubling, negation and comparison, the affine conversions, and the field
// routines of the simple, Montgomery and NIST methods.
#include "ec_test_support.h"

namespace tsrl::test::ec {
namespace {

using PointTest = EcTest;

// Holds the function that returns the method, not the method itself. The table can thus be
// constant, and a test can pick out a method by comparing function addresses.
struct MethodCase {
  const char* name;
  const EC_METHOD* (*method)();
};
constexpr MethodCase kMethods[] = {
    {"simple", EC_GFp_simple_method},
    {"mont", EC_GFp_mont_method},
    {"nist", EC_GFp_nist_method},
};

TEST_F(PointTest, PointsFollowTheirGroupsCurveName) {
  Group named = make_group(kP256, nullptr, ctx());
  Group unnamed = make_group(kP256, nullptr, ctx());
  Group other = make_group(kP256, nullptr, ctx());
  ASSERT_TRUE(named && unnamed && other);
  // The test needs two different names here; the group unnamed gets none.
  EC_GROUP_set_curve_name(named.get(), 415);
  EC_GROUP_set_curve_name(other.get(), 714);
  // Created after the names are set, so that pn and po belong to differently named groups while pu
  // has no name.
  Point pn(EC_POINT_new(named.get())), pu(EC_POINT_new(unnamed.get())),
      po(EC_POINT_new(other.get()));
  const EC_POINT* g = EC_GROUP_get0_generator(unnamed.get());
  ASSERT_EQ(EC_POINT_copy(pu.get(), g), 1);
  // An unnamed point works with a named group and the other way round.
  EXPECT_EQ(EC_POINT_dbl(named.get(), pn.get(), pu.get(), ctx()), 1);
  // Uses the result of the line above, so pn must already hold 2G; pu becomes 4G.
  EXPECT_EQ(EC_POINT_dbl(unnamed.get(), pu.get(), pn.get(), ctx()), 1);
  // Two different names do not mix, before any arithmetic.
  EXPECT_EQ(EC_POINT_dbl(other.get(), po.get(), pn.get(), ctx()), 0);
  EXPECT_EQ(last_reason(), EC_R_INCOMPATIBLE_OBJECTS);
  const EC_POINT* terms[] = {pn.get()};
  const BIGNUM* scalars[] = {BN_value_one()};
  // The points in the array are checked too, not just the result point.
  EXPECT_EQ(EC_POINTs_mul(other.get(), po.get(), nullptr, 1, terms, scalars, ctx()), 0);
  EXPECT_EQ(last_reason(), EC_R_INCOMPATIBLE_OBJECTS);
  // Comparison has three results: 0 for equal, 1 for different and -1 for an error. A caller that
  // tests for non-zero alone takes an error for a difference.
  EXPECT_EQ(EC_POINT_cmp(other.get(), po.get(), pn.get(), ctx()), -1);
  // Setting to infinity checks the method only.
  EXPECT_EQ(EC_POINT_set_to_infinity(other.get(), pn.get()), 1);
  // A point of another method.
  Group simple = make_group(kP256, EC_GFp_simple_method(), ctx());
  ASSERT_TRUE(simple);
  // Both points are the P-256 generator, yet their methods differ, so the answer is an error and
  // not equality.
  EXPECT_EQ(EC_POINT_cmp(simple.get(), EC_GROUP_get0_generator(simple.get()), g, ctx()), -1);
  EXPECT_EQ(EC_POINT_new(nullptr), nullptr);
  EXPECT_EQ(last_reason(), ERR_R_PASSED_NULL_PARAMETER);
}

TEST_F(PointTest, AffineCoordinatesAreChecked) {
  Group g = make_group(kP256, nullptr, ctx());
  ASSERT_TRUE(g);
  Point p(EC_POINT_new(g.get()));
  Num x(BN_new()), y(BN_new());
  // A new point is the point at infinity.
  EXPECT_EQ(EC_POINT_is_at_infinity(g.get(), p.get()), 1);
  EXPECT_EQ(EC_POINT_is_on_curve(g.get(), p.get(), ctx()), 1);
  // Infinity is a valid point of the curve, as the line above shows, but it has no affine x and y
  // to return.
  EXPECT_EQ(EC_POINT_get_affine_coordinates(g.get(), p.get(), x.get(), y.get(), ctx()), 0);
  EXPECT_EQ(last_reason(), EC_R_POINT_AT_INFINITY);
  Num gx = hex_num(kP256.x), bad = hex_num("1234");
  // The x is the generator's, so it is the pairing with a wrong y that the curve check must catch.
  EXPECT_EQ(EC_POINT_set_affine_coordinates(g.get(), p.get(), gx.get(), bad.get(), ctx()), 0);
  EXPECT_EQ(last_reason(), EC_R_POINT_IS_NOT_ON_CURVE);
  EXPECT_EQ(EC_POINT_set_affine_coordinates(g.get(), p.get(), gx.get(), nullptr, ctx()), 0);
  EXPECT_EQ(last_reason(), ERR_R_PASSED_NULL_PARAMETER);
  // Jacobian coordinates: (l^2 x, l^3 y, l) is the generator again.
  Num l = hex_num("5"), jx(BN_new()), jy(BN_new()), p_num = hex_num(kP256.p);
  Num gy = hex_num(kP256.y), l2(BN_new()), l3(BN_new());
  // Jacobian (X, Y, Z) stands for x = X / Z^2 and y = Y / Z^3. With l = 5, x is scaled by 25 and y
  // by 125, both modulo p.
  ASSERT_TRUE(BN_mod_sqr(l2.get(), l.get(), p_num.get(), ctx()));
  ASSERT_TRUE(BN_mod_mul(l3.get(), l2.get(), l.get(), p_num.get(), ctx()));
  ASSERT_TRUE(BN_mod_mul(jx.get(), gx.get(), l2.get(), p_num.get(), ctx()));
  ASSERT_TRUE(BN_mod_mul(jy.get(), gy.get(), l3.get(), p_num.get(), ctx()));
  ASSERT_EQ(EC_POINT_set_Jprojective_coordinates_GFp(g.get(), p.get(), jx.get(), jy.get(), l.get(),
                                                     ctx()),
            1);
  EXPECT_EQ(EC_POINT_is_on_curve(g.get(), p.get(), ctx()), 1);
  // The stored coordinates differ from the generator's, Z being 5 here, so equality must be judged
  // on the points they stand for.
  EXPECT_EQ(EC_POINT_cmp(g.get(), p.get(), EC_GROUP_get0_generator(g.get()), ctx()), 0);
  Num rz(BN_new());
  // Null outputs are skipped, so Z can be read alone. It is still 5: setting the point did not
  // scale it to Z = 1.
  ASSERT_EQ(
      EC_POINT_get_Jprojective_coordinates_GFp(g.get(), p.get(), nullptr, nullptr, rz.get(), ctx()),
      1);
  EXPECT_EQ(hex(rz.get()), "05");
  // Scales the point in place to Z = 1, after which X and Y are the plain affine coordinates.
  ASSERT_EQ(EC_POINT_make_affine(g.get(), p.get(), ctx()), 1);
  ASSERT_EQ(
      EC_POINT_get_Jprojective_coordinates_GFp(g.get(), p.get(), x.get(), y.get(), rz.get(), ctx()),
      1);
  EXPECT_EQ(hex(x.get()), kP256.x);
  EXPECT_EQ(hex(y.get()), kP256.y);
  EXPECT_EQ(hex(rz.get()), "01");
}

// The group law on each method: P + P through two objects equals 2P, P + (-P) is infinity,
// infinity is neutral, and the affine results of all three methods agree.
TEST_F(PointTest, GroupLawEdgeCasesOnEveryMethod) {
  // One affine 3G for each method, compared after the loop. Affine form is needed because the same
  // point can have many projective forms.
  std::string results[3];
  for (size_t m = 0; m < 3; ++m) {
    SCOPED_TRACE(kMethods[m].name);
    // P-384 has a NIST prime, so all three methods can run on the same curve.
    Group g = make_group(kP384, kMethods[m].method(), ctx());
    ASSERT_TRUE(g);
    const EC_POINT* gen = EC_GROUP_get0_generator(g.get());
    // a and b are separate copies of the generator, so the addition must notice equal points by
    // value. The general addition formula breaks down there, since both differences, of x and of
    // y, are zero.
    Point a(EC_POINT_dup(gen, g.get())), b(EC_POINT_dup(gen, g.get())), r(EC_POINT_new(g.get())),
        d(EC_POINT_new(g.get())), inf(EC_POINT_new(g.get()));
    ASSERT_EQ(EC_POINT_add(g.get(), r.get(), a.get(), b.get(), ctx()), 1);
    ASSERT_EQ(EC_POINT_dbl(g.get(), d.get(), a.get(), ctx()), 1);
    EXPECT_EQ(EC_POINT_cmp(g.get(), r.get(), d.get(), ctx()), 0);
    // 3G from 2G + G (mixed) and from 2G + 2G - G (both projective).
    Point t(EC_POINT_new(g.get())), u(EC_POINT_new(g.get()));
    ASSERT_EQ(EC_POINT_add(g.get(), t.get(), d.get(), a.get(), ctx()), 1);
    // Here both operands are the same object, which gives 4G.
    ASSERT_EQ(EC_POINT_add(g.get(), u.get(), d.get(), d.get(), ctx()), 1);
    // From here on b is -G, used for 4G - G just below and again for P + (-P).
    ASSERT_EQ(EC_POINT_invert(g.get(), b.get(), ctx()), 1);
    // The result is also the first operand, so the addition must not overwrite u before it has
    // finished reading it.
    ASSERT_EQ(EC_POINT_add(g.get(), u.get(), u.get(), b.get(), ctx()), 1);
    EXPECT_EQ(EC_POINT_cmp(g.get(), t.get(), u.get(), ctx()), 0);
    EXPECT_EQ(EC_POINT_is_on_curve(g.get(), t.get(), ctx()), 1);
    results[m] = affine(g.get(), t.get());
    // P + (-P), and the neutral element on either side.
    ASSERT_EQ(EC_POINT_add(g.get(), r.get(), a.get(), b.get(), ctx()), 1);
    EXPECT_EQ(EC_POINT_is_at_infinity(g.get(), r.get()), 1);
    ASSERT_EQ(EC_POINT_add(g.get(), r.get(), inf.get(), a.get(), ctx()), 1);
    EXPECT_EQ(EC_POINT_cmp(g.get(), r.get(), a.get(), ctx()), 0);
    ASSERT_EQ(EC_POINT_add(g.get(), r.get(), a.get(), inf.get(), ctx()), 1);
    EXPECT_EQ(EC_POINT_cmp(g.get(), r.get(), a.get(), ctx()), 0);
    ASSERT_EQ(EC_POINT_dbl(g.get(), r.get(), inf.get(), ctx()), 1);
    EXPECT_EQ(EC_POINT_is_at_infinity(g.get(), r.get()), 1);
    // Negating infinity succeeds and leaves it at infinity; r is infinity too, from the doubling,
    // so the two compare equal.
    EXPECT_EQ(EC_POINT_invert(g.get(), inf.get(), ctx()), 1);
    EXPECT_EQ(EC_POINT_cmp(g.get(), inf.get(), r.get(), ctx()), 0);
    EXPECT_EQ(EC_POINT_cmp(g.get(), inf.get(), a.get(), ctx()), 1);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

// A point of order 2 on y^2 = x^3 + x + 2 over GF(23): (22, 0) since 22^3 + 22 + 2 = -1 - 1 + 2.
TEST_F(PointTest, OrderTwoPointDoublesToInfinity) {
  for (const MethodCase& m : kMethods) {
    if (m.method == EC_GFp_nist_method) continue;  // takes only the five primes
    SCOPED_TRACE(m.name);
    Group g(EC_GROUP_new(m.method()));
    Num p = hex_num("17"), a = hex_num("1"), b = hex_num("2"), x = hex_num("16"), y = hex_num("0");
    // Sets the curve alone, with no generator or order, which doubling and negation do not need.
    ASSERT_EQ(EC_GROUP_set_curve(g.get(), p.get(), a.get(), b.get(), ctx()), 1);
    Point pt(EC_POINT_new(g.get())), r(EC_POINT_new(g.get()));
    ASSERT_EQ(EC_POINT_set_affine_coordinates(g.get(), pt.get(), x.get(), y.get(), ctx()), 1);
    // The tangent at y = 0 is vertical: its slope has the denominator 2y = 0, so the result is
    // infinity and the call still succeeds.
    ASSERT_EQ(EC_POINT_dbl(g.get(), r.get(), pt.get(), ctx()), 1);
    EXPECT_EQ(EC_POINT_is_at_infinity(g.get(), r.get()), 1);
    ASSERT_EQ(EC_POINT_invert(g.get(), pt.get(), ctx()), 1);
    // The negative of y = 0 must stay 0 and not become p - 0 = 23. BN_bn2hex prints zero as a
    // single digit.
    EXPECT_EQ(affine(g.get(), pt.get()), "16,0");
  }
}

TEST_F(PointTest, CurveSetUpChecksTheField) {
  struct Case {
    const char* p;
    const char* a;
    int ok;
    int minus3;
  };
  // Strings are hexadecimal, so "17" is 23 and "14" is 20 = 23 - 3. That is why "14" and "-3" both
  // set the minus-three flag. For p = 5 the flag needs a = 2, so a = 1 leaves it clear. 3 is
  // refused as too small and 8 as even.
  const Case cases[] = {
      {"3", "1", 0, 0}, {"5", "1", 1, 0}, {"8", "1", 0, 0}, {"17", "14", 1, 1}, {"17", "-3", 1, 1},
  };
  // The simple method: the Montgomery one refuses an even p already in its context's set-up.
  for (const Case& c : cases) {
    Group g(EC_GROUP_new(EC_GFp_simple_method()));
    Num p = hex_num(c.p), a = hex_num(c.a), b = hex_num("1");
    EXPECT_EQ(EC_GROUP_set_curve(g.get(), p.get(), a.get(), b.get(), ctx()), c.ok) << c.p;
    if (!c.ok) {
      EXPECT_EQ(last_reason(), EC_R_INVALID_FIELD) << c.p;
      // A refused field leaves no curve whose coefficients could be checked.
      continue;
    }
    EXPECT_EQ(g->a_is_minus3, c.minus3) << c.p << " " << c.a;
    Num ra(BN_new());
    ASSERT_EQ(EC_GROUP_get_curve(g.get(), nullptr, ra.get(), nullptr, ctx()), 1);
    Num want(BN_new());
    // BN_nnmod gives the representative from 0 to p - 1, so -3 becomes 20. The group must return
    // this reduced form, not the input as given.
    ASSERT_TRUE(BN_nnmod(want.get(), a.get(), p.get(), ctx()));
    EXPECT_EQ(BN_cmp(ra.get(), want.get()), 0);
  }
}

TEST_F(PointTest, DiscriminantOfSingularCurves) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  // Over GF(23): 4 (-3)^3 + 27 (2)^2 = -108 + 108 = 0.
  const Case cases[] = {{"0", "0", 0}, {"0", "5", 1}, {"5", "0", 1}, {"-3", "2", 0}, {"1", "2", 1}};
  for (const Case& c : cases) {
    Group g(EC_GROUP_new(EC_GFp_mont_method()));
    Num p = hex_num("17"), a = hex_num(c.a), b = hex_num(c.b);
    // Setting a singular curve succeeds; it is the separate discriminant check that reports it.
    ASSERT_EQ(EC_GROUP_set_curve(g.get(), p.get(), a.get(), b.get(), ctx()), 1);
    EXPECT_EQ(EC_GROUP_check_discriminant(g.get(), ctx()), c.want) << c.a << " " << c.b;
  }
}

TEST_F(PointTest, BatchAffineSkipsPointsAtInfinity) {
  Group g = make_group(kP521, nullptr, ctx());
  ASSERT_TRUE(g);
  const EC_POINT* gen = EC_GROUP_get0_generator(g.get());
  // p[1] is left as created, at infinity, in the middle of the batch. The others become 2G, 4G and
  // 6G.
  Point p[4] = {Point(EC_POINT_new(g.get())), Point(EC_POINT_new(g.get())),
                Point(EC_POINT_new(g.get())), Point(EC_POINT_new(g.get()))};
  ASSERT_EQ(EC_POINT_dbl(g.get(), p[0].get(), gen, ctx()), 1);
  ASSERT_EQ(EC_POINT_dbl(g.get(), p[2].get(), p[0].get(), ctx()), 1);
  ASSERT_EQ(EC_POINT_add(g.get(), p[3].get(), p[2].get(), p[0].get(), ctx()), 1);
  std::string want[4];
  // Recorded before the batch call, which rewrites the points in place.
  for (int i = 0; i < 4; ++i) want[i] = affine(g.get(), p[i].get());
  // Borrowed pointers in the form the call takes; p keeps ownership.
  EC_POINT* arr[4] = {p[0].get(), p[1].get(), p[2].get(), p[3].get()};
  // An empty batch is a success.
  EXPECT_EQ(EC_POINTs_make_affine(g.get(), 0, arr, ctx()), 1);
  ASSERT_EQ(EC_POINTs_make_affine(g.get(), 4, arr, ctx()), 1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(affine(g.get(), p[i].get()), want[i]) << i;
    // Infinity has Z = 0, which has no inverse, so p[1] must be passed over without spoiling its
    // neighbours, and its flag stays 0.
    EXPECT_EQ(p[i]->Z_is_one, i == 1 ? 0 : 1) << i;
  }
}

TEST_F(PointTest, FieldRoutinesOfEachMethod) {
  // Montgomery operations before the curve is set.
  Group fresh(EC_GROUP_new(EC_GFp_mont_method()));
  Num r(BN_new()), one = hex_num("1"), zero = hex_num("0");
  const EC_METHOD* mont = EC_GFp_mont_method();
  EXPECT_EQ(mont->field_mul(fresh.get(), r.get(), one.get(), one.get(), ctx()), 0);
  EXPECT_EQ(last_reason(), EC_R_NOT_INITIALIZED);
  // Inversion fails here as well but with no reason recorded, so a caller must go by the return
  // value and not by the error queue.
  EXPECT_EQ(mont->field_inv(fresh.get(), r.get(), one.get(), ctx()), 0);
  EXPECT_EQ(last_reason(), 0);
  // The coefficients are held as x R mod p, read back plain.
  Group g = make_group(kP256, nullptr, ctx());
  ASSERT_TRUE(g);
  Num b = hex_num(kP256.b), p = hex_num(kP256.p), rb(BN_new()), r_mod(BN_new());
  // R is 2^256 for this 256-bit prime, so shifting b left by 256 bits and reducing gives the
  // stored form. Code that reads g->b directly gets this value, while EC_GROUP_get_curve converts
  // it back.
  ASSERT_TRUE(BN_lshift(r_mod.get(), b.get(), 256));
  ASSERT_TRUE(BN_nnmod(r_mod.get(), r_mod.get(), p.get(), ctx()));
  EXPECT_EQ(BN_cmp(g->b, r_mod.get()), 0);
  ASSERT_EQ(EC_GROUP_get_curve(g.get(), nullptr, nullptr, rb.get(), ctx()), 1);
  EXPECT_EQ(hex(rb.get()), kP256.b);
  for (const MethodCase& m : kMethods) {
    Group h = make_group(kP256, m.method(), ctx());
    ASSERT_TRUE(h) << m.name;
    // Zero has no inverse, and the three methods must report this with the same reason.
    EXPECT_EQ(h->meth->field_inv(h.get(), r.get(), zero.get(), ctx()), 0) << m.name;
    EXPECT_EQ(last_reason(), EC_R_CANNOT_INVERT) << m.name;
  }
  // The NIST method takes the five primes only, by magnitude.
  Group n(EC_GROUP_new(EC_GFp_nist_method()));
  Num neg_p = hex_num("-FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF");
  Num a = hex_num("-3"), k1 = hex_num(kSecp256k1.p);
  // The negated P-256 prime is accepted: the reduction routine is chosen by magnitude, and the
  // field is stored as positive.
  ASSERT_EQ(EC_GROUP_set_curve(n.get(), neg_p.get(), a.get(), b.get(), ctx()), 1);
  EXPECT_EQ(n->field_mod_func, &BN_nist_mod_256);
  EXPECT_EQ(BN_is_negative(EC_GROUP_get0_field(n.get())), 0);
  EXPECT_EQ(EC_GROUP_set_curve(n.get(), k1.get(), a.get(), b.get(), ctx()), 0);
  EXPECT_EQ(last_reason(), EC_R_NOT_A_NIST_PRIME);
  const EC_METHOD* nist = EC_GFp_nist_method();
  EXPECT_EQ(nist->field_mul(n.get(), r.get(), one.get(), nullptr, ctx()), 0);
  EXPECT_EQ(last_reason(), ERR_R_PASSED_NULL_PARAMETER);
  // Squaring reports a null operand with the EC library's own constant, while multiplication above
  // uses the general ERR_R one. Callers that test the reason must tell them apart.
  EXPECT_EQ(nist->field_sqr(n.get(), r.get(), nullptr, ctx()), 0);
  EXPECT_EQ(last_reason(), EC_R_PASSED_NULL_PARAMETER);
}

// Copies of a Montgomery group own their contexts.
TEST_F(PointTest, MontgomeryCopyIsIndependent) {
  Group g = make_group(kSecp256k1, nullptr, ctx());
  ASSERT_TRUE(g);
  Group d(EC_GROUP_dup(g.get()));
  ASSERT_TRUE(d);
  EXPECT_NE(d->field_data1, g->field_data1);
  EXPECT_NE(d->field_data2, g->field_data2);
  // Frees the original first, so the doubling and the curve check below work from what the copy
  // itself holds. A pointer shared with the original would be dangling by now.
  g.reset();
  Point r(EC_POINT_new(d.get()));
  ASSERT_EQ(EC_POINT_dbl(d.get(), r.get(), EC_GROUP_get0_generator(d.get()), ctx()), 1);
  EXPECT_EQ(EC_POINT_is_on_curve(d.get(), r.get(), ctx()), 1);
}

}  // namespace
}  // namespace tsrl::test::ec
