// Scalar multiplication: the ladder, the interleaved wNAF path and the precomputed-generator
// path agree with each other on every method and curve over random scalars (seed logged), the
// edge-case scalars, and the precomputation's bookkeeping.
#include "ec_test_support.h"

namespace tsrl::test::ec {
namespace {

using MultTest = EcTest;

// Checks scalar multiplication by reaching the same product along different routes and comparing
// the results. MultPaths::run() sends one scalar down three routes and returns three strings,
// which its tests compare with each other or with a known answer; the other tests compare points
// directly. A precomputed table is kept in the group itself, so the plain and the table route need
// two groups over the same curve. Later tests go below the public calls, changing group fields,
// running single ladder steps through the method table and replacing the library's random source,
// which has to be put back before anything is asserted.
const EC_METHOD* (*const kMethodTables[])() = {EC_GFp_simple_method, EC_GFp_mont_method,
                                               EC_GFp_nist_method};

// k G by the three paths: the ladder (a scalar for G alone), wNAF (the same product as one of
// two terms, the other zero), and wNAF with the generator's table.
struct Paths {
  // Affine coordinates as text, or "inf" for the point at infinity, so that results from different
  // groups and methods can be compared directly.
  std::string ladder, wnaf, table;
};

class MultPaths : public MultTest {
 protected:
  // Both groups must describe the same curve, and with_table must already have had
  // EC_GROUP_precompute_mult run on it. The scalar may be zero, negative or larger than the order.
  Paths run(const EC_GROUP* g, EC_GROUP* with_table, const BIGNUM* k) {
    Paths out;
    const EC_POINT* gen = EC_GROUP_get0_generator(g);
    Point r(EC_POINT_new(g));
    Num zero(BN_new());
    BN_zero(zero.get());
    EXPECT_EQ(EC_POINT_mul(g, r.get(), k, nullptr, nullptr, ctx()), 1);
    out.ladder = affine(g, r.get());
    // The sum is k G + 0 G = k G. The zero term is there only to make two terms, since a single
    // product would take the ladder again.
    const EC_POINT* pts[] = {gen, gen};
    const BIGNUM* ks[] = {k, zero.get()};
    EXPECT_EQ(EC_POINTs_mul(g, r.get(), nullptr, 2, pts, ks, ctx()), 1);
    out.wnaf = affine(g, r.get());
    // The result point is made from with_table, the group it is computed in. Here k is the
    // generator's scalar, the one the table serves, and the zero term again keeps the call off the
    // ladder.
    Point t(EC_POINT_new(with_table));
    const EC_POINT* one_pt[] = {EC_GROUP_get0_generator(with_table)};
    const BIGNUM* one_k[] = {zero.get()};
    EXPECT_EQ(EC_POINTs_mul(with_table, t.get(), k, 1, one_pt, one_k, ctx()), 1);
    out.table = affine(with_table, t.get());
    return out;
  }
};

TEST_F(MultPaths, AllPathsAndMethodsAgreeOnRandomScalars) {
  std::mt19937_64 rng = seeded_rng();
  for (const TestCurve* c : kTestCurves) {
    // Holds the ladder's result from the first method tried on this curve. It starts empty for
    // each curve, because points of different curves have nothing in common to compare.
    std::string first;
    for (auto table : kMethodTables) {
      // The NIST method is tried only on curves marked for it; the other two methods run on every
      // curve.
      if (table == EC_GFp_nist_method && !c->nist) continue;
      Group g = make_group(*c, table(), ctx());
      Group pre = make_group(*c, table(), ctx());
      ASSERT_TRUE(g && pre) << c->name;
      ASSERT_EQ(EC_GROUP_precompute_mult(pre.get(), ctx()), 1);
      for (int i = 0; i < 3; ++i) {
        // The first two scalars are asked for at the full length of the order and the third at 60
        // bits less: 256, 256 and 196 for a 256-bit order. The short one covers scalars with
        // leading zero bits.
        Num k = random_scalar(rng, EC_GROUP_order_bits(g.get()) - (i == 2 ? 60 : 0));
        const Paths p = run(g.get(), pre.get(), k.get());
        EXPECT_EQ(p.ladder, p.wnaf) << c->name << " " << hex(k.get());
        EXPECT_EQ(p.ladder, p.table) << c->name << " " << hex(k.get());
      }
      // The same scalar on every method gives the same point.
      Num k = hex_num("C0FFEE");
      const Paths p = run(g.get(), pre.get(), k.get());
      // The first method only records its point; each later method is held to it.
      if (first.empty()) first = p.ladder;
      EXPECT_EQ(first, p.ladder) << c->name;
    }
  }
}

TEST_F(MultPaths, EdgeCaseScalars) {
  for (const TestCurve* c : kTestCurves) {
    Group g = make_group(*c, nullptr, ctx());
    Group pre = make_group(*c, nullptr, ctx());
    ASSERT_TRUE(g && pre);
    ASSERT_EQ(EC_GROUP_precompute_mult(pre.get(), ctx()), 1);
    const BIGNUM* n = EC_GROUP_get0_order(g.get());
    const std::string gen = affine(g.get(), EC_GROUP_get0_generator(g.get()));
    // Minus G, the expected result for each scalar that is -1 modulo n. The copy is inverted in
    // place, so the group's own generator stays as it was.
    Point neg(EC_POINT_dup(EC_GROUP_get0_generator(g.get()), g.get()));
    ASSERT_EQ(EC_POINT_invert(g.get(), neg.get(), ctx()), 1);
    const std::string minus = affine(g.get(), neg.get());
    struct Case {
      const char* name;
      long add;  // the scalar is mult n + add
      int mult;
      std::string want;
    };
    // Multiples of n vanish, so only the added part decides the result. 5n+1 leaves 1 and gives G;
    // -n-1 is -1 * n - 1, leaves -1 and gives minus G.
    const Case cases[] = {
        {"0", 0, 0, "inf"}, {"1", 1, 0, gen},    {"n-1", -1, 1, minus}, {"n", 0, 1, "inf"},
        {"n+1", 1, 1, gen}, {"5n+1", 1, 5, gen}, {"-1", -1, 0, minus},  {"-n-1", -1, -1, minus},
    };
    for (const Case& cs : cases) {
      Num k(BN_new()), t(BN_new());
      // BN_set_word takes an unsigned word, so the magnitude is set first and the sign is applied
      // afterwards. For "-n-1" this makes n, then -n, then subtracts 1.
      ASSERT_TRUE(BN_set_word(t.get(), static_cast<BN_ULONG>(cs.mult < 0 ? -cs.mult : cs.mult)));
      ASSERT_TRUE(BN_mul(k.get(), n, t.get(), ctx()));
      if (cs.mult < 0) BN_set_negative(k.get(), 1);
      ASSERT_TRUE(BN_set_word(t.get(), static_cast<BN_ULONG>(cs.add < 0 ? -cs.add : cs.add)));
      if (cs.add < 0)
        ASSERT_TRUE(BN_sub(k.get(), k.get(), t.get()));
      else
        ASSERT_TRUE(BN_add(k.get(), k.get(), t.get()));
      const Paths p = run(g.get(), pre.get(), k.get());
      EXPECT_EQ(p.ladder, cs.want) << c->name << " " << cs.name;
      EXPECT_EQ(p.wnaf, cs.want) << c->name << " " << cs.name;
      EXPECT_EQ(p.table, cs.want) << c->name << " " << cs.name;
    }
    // n Q with the group's own order object takes the variable-time path: infinity.
    Point r(EC_POINT_new(g.get()));
    ASSERT_EQ(EC_POINT_mul(g.get(), r.get(), nullptr, EC_GROUP_get0_generator(g.get()), n, ctx()),
              1);
    EXPECT_EQ(EC_POINT_is_at_infinity(g.get(), r.get()), 1);
    // The point at infinity times anything.
    Point inf(EC_POINT_new(g.get()));
    Num k = hex_num("1234567");
    ASSERT_EQ(EC_POINT_mul(g.get(), r.get(), nullptr, inf.get(), k.get(), ctx()), 1);
    EXPECT_EQ(EC_POINT_is_at_infinity(g.get(), r.get()), 1);
  }
}

TEST_F(MultTest, SumsOfProductsMatchTheirParts) {
  std::mt19937_64 rng = seeded_rng();
  Group g = make_group(kP256, nullptr, ctx());
  ASSERT_TRUE(g);
  // The third scalar has only 40 bits, so the combined sum mixes terms of very different lengths.
  Num k1 = random_scalar(rng, 256), k2 = random_scalar(rng, 256), k3 = random_scalar(rng, 40);
  Point q(EC_POINT_new(g.get())), q2(EC_POINT_new(g.get())), sum(EC_POINT_new(g.get())),
      a(EC_POINT_new(g.get())), b(EC_POINT_new(g.get())), c(EC_POINT_new(g.get()));
  Num s = hex_num("DEADBEEF");
  ASSERT_EQ(EC_POINT_mul(g.get(), q.get(), s.get(), nullptr, nullptr, ctx()), 1);
  ASSERT_EQ(EC_POINT_dbl(g.get(), q2.get(), q.get(), ctx()), 1);
  const EC_POINT* pts[] = {q.get(), q2.get()};
  const BIGNUM* ks[] = {k2.get(), k3.get()};
  // One call computes k1 G + k2 Q + k3 (2Q). The three products are then made separately and added
  // up in a, which serves as both operand and result.
  ASSERT_EQ(EC_POINTs_mul(g.get(), sum.get(), k1.get(), 2, pts, ks, ctx()), 1);
  ASSERT_EQ(EC_POINT_mul(g.get(), a.get(), k1.get(), nullptr, nullptr, ctx()), 1);
  ASSERT_EQ(EC_POINT_mul(g.get(), b.get(), nullptr, q.get(), k2.get(), ctx()), 1);
  ASSERT_EQ(EC_POINT_mul(g.get(), c.get(), nullptr, q2.get(), k3.get(), ctx()), 1);
  ASSERT_EQ(EC_POINT_add(g.get(), a.get(), a.get(), b.get(), ctx()), 1);
  ASSERT_EQ(EC_POINT_add(g.get(), a.get(), a.get(), c.get(), ctx()), 1);
  EXPECT_EQ(EC_POINT_cmp(g.get(), a.get(), sum.get(), ctx()), 0);
  // Both scalars null, or no terms: infinity.
  ASSERT_EQ(EC_POINT_mul(g.get(), a.get(), nullptr, nullptr, nullptr, ctx()), 1);
  EXPECT_EQ(EC_POINT_is_at_infinity(g.get(), a.get()), 1);
  // With a count of 0 the arrays may be null, and so may the context.
  ASSERT_EQ(EC_POINTs_mul(g.get(), a.get(), nullptr, 0, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EC_POINT_is_at_infinity(g.get(), a.get()), 1);
  // A point without its scalar: the generator's product alone.
  ASSERT_EQ(EC_POINT_mul(g.get(), b.get(), k1.get(), q.get(), nullptr, nullptr), 1);
  ASSERT_EQ(EC_POINT_mul(g.get(), c.get(), k1.get(), nullptr, nullptr, ctx()), 1);
  EXPECT_EQ(EC_POINT_cmp(g.get(), b.get(), c.get(), ctx()), 0);
}

TEST_F(MultTest, PrecomputationBookkeeping) {
  Group g = make_group(kP256, nullptr, ctx());
  ASSERT_TRUE(g);
  EXPECT_EQ(EC_GROUP_have_precompute_mult(g.get()), 0);
  ASSERT_EQ(EC_GROUP_precompute_mult(g.get(), nullptr), 1);
  ASSERT_EQ(EC_GROUP_have_precompute_mult(g.get()), 1);
  // Borrowed from the group and read only before the generator is changed below.
  const EC_PRE_COMP* pre = g->pre_comp;
  // The order has 256 bits, and 32 blocks cover 8 bits each. A window of 4 keeps 2^3 = 8 odd
  // multiples per block, so there are 32 * 8 = 256 points, with a null pointer after the last at
  // index 256.
  EXPECT_EQ(pre->numblocks, 32u);
  EXPECT_EQ(pre->w, 4u);
  EXPECT_EQ(pre->num, 256u);
  EXPECT_EQ(pre->points[256], nullptr);
  // A new generator (2G) with the old table: the table no longer matches and is not used.
  Point g2(EC_POINT_new(g.get()));
  ASSERT_EQ(EC_POINT_dbl(g.get(), g2.get(), EC_GROUP_get0_generator(g.get()), ctx()), 1);
  // The order can stay the same because it is an odd prime, so 2G generates the same group as G.
  ASSERT_EQ(EC_GROUP_set_generator(g.get(), g2.get(), EC_GROUP_get0_order(g.get()), nullptr), 1);
  // Three times the new generator is 6G, while the old table would give 3G, so the comparison
  // shows whether the table was wrongly used. The expected point is built by a doubling and an
  // addition, without any scalar multiplication.
  Num k = hex_num("3"), zero = hex_num("0");
  Point r(EC_POINT_new(g.get())), want(EC_POINT_new(g.get()));
  const EC_POINT* pts[] = {g2.get()};
  const BIGNUM* ks[] = {zero.get()};
  ASSERT_EQ(EC_POINTs_mul(g.get(), r.get(), k.get(), 1, pts, ks, ctx()), 1);
  ASSERT_EQ(EC_POINT_dbl(g.get(), want.get(), g2.get(), ctx()), 1);
  ASSERT_EQ(EC_POINT_add(g.get(), want.get(), want.get(), g2.get(), ctx()), 1);
  EXPECT_EQ(EC_POINT_cmp(g.get(), r.get(), want.get(), ctx()), 0);
}

TEST_F(MultTest, GroupWithoutCofactorNeverTakesTheLadder) {
  Group g = make_group(kP256, nullptr, ctx());
  ASSERT_TRUE(g);
  // Written straight into the group, because EC_GROUP_set_generator would replace a zero cofactor
  // with its estimate, which is 1 for this curve.
  BN_zero(g->cofactor);
  Point out(EC_POINT_new(g.get()));
  EXPECT_EQ(tsrl_ec_scalar_mul_ladder(g.get(), out.get(), BN_value_one(), nullptr, ctx()), 0);
  EXPECT_EQ(last_reason(), EC_R_UNKNOWN_COFACTOR);
  Point r(EC_POINT_new(g.get()));
  Num k = hex_num("2");
  // The ladder has just refused this group, so success here means that the multiplication went
  // another way.
  ASSERT_EQ(EC_POINT_mul(g.get(), r.get(), k.get(), nullptr, nullptr, ctx()), 1);
  Point want(EC_POINT_new(g.get()));
  ASSERT_EQ(EC_POINT_dbl(g.get(), want.get(), EC_GROUP_get0_generator(g.get()), ctx()), 1);
  EXPECT_EQ(EC_POINT_cmp(g.get(), r.get(), want.get(), ctx()), 0);
}

TEST_F(MultTest, LadderStepsOnTwoPAndP) {
  // One step on (r, s) = (2P, P) gives (4P, 3P) with x(P) as the difference.
  Group g = make_group(kBrainpoolP256r1, nullptr, ctx());
  ASSERT_TRUE(g);
  const EC_METHOD* m = g->meth;
  Point p(EC_POINT_dup(EC_GROUP_get0_generator(g.get()), g.get()));
  Point r(EC_POINT_new(g.get())), s(EC_POINT_new(g.get()));
  Point copy(EC_POINT_dup(p.get(), g.get()));
  // The copy differs from p only in this flag. The ladder's setup needs a point known to have Z =
  // 1 and refuses any other.
  copy->Z_is_one = 0;
  EXPECT_EQ(m->ladder_pre(g.get(), r.get(), s.get(), copy.get(), ctx()), 0);
  ASSERT_EQ(m->ladder_pre(g.get(), r.get(), s.get(), p.get(), ctx()), 1);
  // The step doubles r and puts the sum in s: 2(2P) = 4P and 2P + P = 3P. Their difference is
  // still P, which is why the same p can serve every step.
  ASSERT_EQ(m->ladder_step(g.get(), r.get(), s.get(), p.get(), ctx()), 1);
  // x = X / Z of each, against 4P and 3P.
  auto x_of = [&](const EC_POINT* q) {
    // Both coordinates are decoded from the method's internal form before the division modulo p. Z
    // must not be zero, or the inverse does not exist.
    Num z(BN_new()), x(BN_new());
    EXPECT_TRUE(m->field_decode(g.get(), z.get(), q->Z, ctx()));
    EXPECT_TRUE(m->field_decode(g.get(), x.get(), q->X, ctx()));
    EXPECT_TRUE(BN_mod_inverse(z.get(), z.get(), EC_GROUP_get0_field(g.get()), ctx()));
    EXPECT_TRUE(BN_mod_mul(x.get(), x.get(), z.get(), EC_GROUP_get0_field(g.get()), ctx()));
    return hex(x.get());
  };
  Point four(EC_POINT_new(g.get())), three(EC_POINT_new(g.get()));
  Num k4 = hex_num("4"), k3 = hex_num("3"), x(BN_new());
  ASSERT_EQ(EC_POINT_mul(g.get(), four.get(), k4.get(), nullptr, nullptr, ctx()), 1);
  ASSERT_EQ(EC_POINT_mul(g.get(), three.get(), k3.get(), nullptr, nullptr, ctx()), 1);
  ASSERT_EQ(EC_POINT_get_affine_coordinates(g.get(), four.get(), x.get(), nullptr, ctx()), 1);
  EXPECT_EQ(x_of(r.get()), hex(x.get()));
  ASSERT_EQ(EC_POINT_get_affine_coordinates(g.get(), three.get(), x.get(), nullptr, ctx()), 1);
  EXPECT_EQ(x_of(s.get()), hex(x.get()));
  // The end with r at infinity, and with s at infinity (-P).
  BN_zero(s->Z);
  // In the ladder s is r + P, so s at infinity means that r must be -P. A zero Z is enough to
  // stand for infinity.
  ASSERT_EQ(m->ladder_post(g.get(), r.get(), s.get(), p.get(), ctx()), 1);
  Point neg(EC_POINT_dup(p.get(), g.get()));
  ASSERT_EQ(EC_POINT_invert(g.get(), neg.get(), ctx()), 1);
  EXPECT_EQ(EC_POINT_cmp(g.get(), r.get(), neg.get(), ctx()), 0);
  BN_zero(r->Z);
  ASSERT_EQ(m->ladder_post(g.get(), r.get(), s.get(), p.get(), ctx()), 1);
  EXPECT_EQ(EC_POINT_is_at_infinity(g.get(), r.get()), 1);
}

}  // namespace
}  // namespace tsrl::test::ec

namespace tsrl::test::ec {
namespace {

// A generator that fails as the library's does: with an entry of its own.
int failing_source(TSRL_LIB_CTX*, unsigned char*, size_t, unsigned int, int) {
  ERR_raise(ERR_LIB_RAND, ERR_R_INTERNAL_ERROR);
  // Zero reports failure, and the buffer is left unwritten.
  return 0;
}

// Blinding that cannot draw its factor fails with the generator's error rather than leaving the
// point unblinded unnoticed; the wNAF path then reports the blinding failure.
TEST_F(MultTest, BlindingFailsWhenTheGeneratorFails) {
  Group g = make_group(kP256, nullptr, ctx());
  ASSERT_TRUE(g);
  Point p(EC_POINT_dup(EC_GROUP_get0_generator(g.get()), g.get()));
  // Nothing may return early between here and the call that restores prev, or later tests would
  // draw from the failing source. That is why the results are kept in variables and checked only
  // afterwards.
  const tsrl_bn_rand_source_fn prev = tsrl_bn_set_rand_source(&failing_source);
  const int blinded = tsrl_ec_point_blind_coordinates(g.get(), p.get(), ctx());
  // The newest error is saved and the queue cleared, so that the multiplication's own error can be
  // told apart from this one.
  const unsigned long blind_err = ERR_peek_last_error();
  ERR_clear_error();
  Point r(EC_POINT_new(g.get()));
  Num k = hex_num("5"), zero = hex_num("0");
  const EC_POINT* pts[] = {p.get(), p.get()};
  const BIGNUM* ks[] = {k.get(), zero.get()};
  const int mul = EC_POINTs_mul(g.get(), r.get(), nullptr, 2, pts, ks, ctx());
  tsrl_bn_set_rand_source(prev);
  EXPECT_EQ(blinded, 0);
  EXPECT_EQ(ERR_GET_LIB(blind_err), ERR_LIB_RAND);
  // The failed call has left the point marked as having Z = 1; a successful blinding clears this
  // flag.
  EXPECT_EQ(p->Z_is_one, 1);
  EXPECT_EQ(mul, 0);
  EXPECT_EQ(last_reason(), EC_R_POINT_COORDINATES_BLIND_FAILURE);
}

}  // namespace
}  // namespace tsrl::test::ec
