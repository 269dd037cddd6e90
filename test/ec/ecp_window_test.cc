// The fixed-window product k P of the Montgomery method against the ladder of the simple method
// (which keeps the ladder steps), on every test curve: windows at their extremes (16, and 17
// becoming -15 with a carry), the scalars around the order, the one scalar whose last addition
// is a doubling, scalars reduced first, and a base point in Jacobian form.
#include "crypto/ec/ecp_window.h"

#include <string>
#include <vector>

#include "ec_test_support.h"

namespace tsrl::test::ec {
namespace {

class WindowMul : public EcTest {
 protected:
  // k P on group g, for a point q of g.
  std::string product(const EC_GROUP* g, const EC_POINT* q, const BIGNUM* k) {
    Point r(EC_POINT_new(g));
    EXPECT_EQ(EC_POINT_mul(g, r.get(), nullptr, q, k, ctx()), 1) << hex(k);
    return affine(g, r.get());
  }
  // The same affine point on another group of the same curve.
  Point on(const EC_GROUP* to, const EC_GROUP* from, const EC_POINT* q) {
    Num x(BN_new()), y(BN_new());
    Point r(EC_POINT_new(to));
    EXPECT_EQ(EC_POINT_get_affine_coordinates(from, q, x.get(), y.get(), ctx()), 1);
    EXPECT_EQ(EC_POINT_set_affine_coordinates(to, r.get(), x.get(), y.get(), ctx()), 1);
    return r;
  }
  Num repeated(const char* group5, int bits) {
    // The 5-bit pattern repeated over the scalar's width (as binary digits).
    Num k(BN_new());
    for (int i = 0; i + 5 <= bits; i += 5)
      for (int j = 0; j < 5; ++j)
        if (group5[4 - j] == '1') {
          EXPECT_EQ(BN_set_bit(k.get(), i + j), 1);
        }
    return k;
  }
};

TEST_F(WindowMul, AgreesWithTheLadderOnEdgeAndRandomScalars) {
  std::mt19937_64 rng = seeded_rng();
  for (const TestCurve* c : kTestCurves) {
    SCOPED_TRACE(c->name);
    Group mont = make_group(*c, nullptr, ctx());
    Group simple = make_group(*c, EC_GFp_simple_method(), ctx());
    ASSERT_TRUE(mont && simple);
    ASSERT_TRUE(tsrl::ec::window_mul_applies(mont.get()));
    ASSERT_FALSE(tsrl::ec::window_mul_applies(simple.get()));
    const int bits = EC_GROUP_order_bits(mont.get());
    const BIGNUM* n = EC_GROUP_get0_order(mont.get());
    // Q = 7 G with blinded Jacobian coordinates (Z not 1), brought to affine form first.
    Point q(EC_POINT_new(mont.get()));
    Num seven = hex_num("7");
    ASSERT_EQ(EC_POINT_mul(mont.get(), q.get(), seven.get(), nullptr, nullptr, ctx()), 1);
    ASSERT_EQ(tsrl_ec_point_blind_coordinates(mont.get(), q.get(), ctx()), 1);
    ASSERT_EQ(q->Z_is_one, 0);
    Point q_simple = on(simple.get(), mont.get(), q.get());

    std::vector<Num> ks;
    for (const char* h : {"0", "1", "2", "F", "10", "11", "1F", "20", "21", "-5"})
      ks.push_back(hex_num(h));
    for (const char* pattern : {"10000", "10001", "11111", "01111"})
      ks.push_back(repeated(pattern, bits));
    for (const long delta : {-1L, 0L, 1L, 32L}) {
      Num k(BN_dup(n));
      ASSERT_EQ(delta < 0 ? BN_sub_word(k.get(), 1) : BN_add_word(k.get(), delta), 1);
      ks.push_back(std::move(k));
    }
    // k = n + 2 d with d the last digit of k: the accumulator before the last addition is
    // (k - d) Q = d Q, the entry added, so the complete formulas double there. d = -n mod 32,
    // taken in [-16, 16].
    const long d0 = static_cast<long>((32 - BN_mod_word(n, 32)) % 32);
    const long d = d0 > 16 ? d0 - 32 : d0;
    Num doubling(BN_dup(n));
    ASSERT_EQ(d < 0 ? BN_sub_word(doubling.get(), static_cast<BN_ULONG>(-2 * d))
                    : BN_add_word(doubling.get(), static_cast<BN_ULONG>(2 * d)),
              1);
    ks.push_back(std::move(doubling));
    Num above(BN_new());
    ASSERT_EQ(BN_lshift1(above.get(), n), 1);
    ASSERT_EQ(BN_add_word(above.get(), 3), 1);
    ks.push_back(std::move(above));
    for (int i = 0; i < 3; ++i) ks.push_back(random_scalar(rng, bits));
    for (const Num& k : ks)
      EXPECT_EQ(product(mont.get(), q.get(), k.get()),
                product(simple.get(), q_simple.get(), k.get()))
          << hex(k.get());
  }
}

// Where the curve may have points of order 2 the complete formulas do not hold: a cofactor
// other than 1 keeps the ladder.
TEST_F(WindowMul, OnlyPrimeOrderGroupsUseIt) {
  Group g = make_group(kP256, nullptr, ctx());
  ASSERT_TRUE(g);
  Num n = hex_num(kP256.n), h = hex_num("2");
  Point gen(EC_POINT_dup(EC_GROUP_get0_generator(g.get()), g.get()));
  ASSERT_EQ(EC_GROUP_set_generator(g.get(), gen.get(), n.get(), h.get()), 1);
  EXPECT_FALSE(tsrl::ec::window_mul_applies(g.get()));
}

}  // namespace
}  // namespace tsrl::test::ec
