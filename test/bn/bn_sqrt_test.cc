// The Kronecker symbol and square roots modulo primes: the worked cases and each branch.
#include "bn_rand_double.h"
#include "bn_test_support.h"
#include "tessrel/err.h"

namespace tsrl::test::bn {
namespace {

using BnSqrt = BnTest;

TEST_F(BnSqrt, KroneckerCases) {
  struct Case {
    const char *a, *b;
    int want;
  };
  // The strings are hex. A zero b gives 1 only for a = 1 or -1, and two even numbers give 0. When
  // both are negative the sign flips once more: (-3/5) = -1, so (-3/-5) = 1. For b = 8 the factor
  // (a/2) counts three times, hence (5/8) = (-1)^3 = -1.
  const Case cases[] = {
      {"2", "7", 1},    {"3", "7", -1}, {"7", "7", 0},   {"5", "0", 0},   {"1", "0", 1},
      {"-1", "0", 1},   {"2", "4", 0},  {"3", "-5", -1}, {"-3", "-5", 1}, {"2", "3", -1},
      {"-1", "3", -1},  {"-1", "5", 1}, {"0", "1", 1},   {"0", "3", 0},   {"5", "8", -1},
      {"3", "8", -1},   {"7", "8", 1},  {"-5", "8", -1}, {"6", "0", 0},   {"2", "-1", 1},
      {"-2", "-1", -1},
  };
  for (const Case& c : cases) {
    Bn a = from_hex(c.a), b = from_hex(c.b);
    EXPECT_EQ(BN_kronecker(a.get(), b.get(), ctx()), c.want) << c.a << "/" << c.b;
    // Both operands must come back unchanged, so any halving or swapping has to happen on copies.
    EXPECT_EQ(to_hex(a.get()), c.a);
    EXPECT_EQ(to_hex(b.get()), c.b);
  }
  EXPECT_EQ(ctx()->used, 0u);
}

TEST_F(BnSqrt, RootsSquareBack) {
  RandDouble rnd;
  struct Case {
    const char *a, *p;
  };
  // 7: e = 1; 13: e = 2; 17 = 2^4 + 1; 41 = 8 * 5 + 1; 97 = 32 * 3 + 1; -3 is reduced first.
  const Case cases[] = {{"4", "7"},  {"4", "d"},  {"2", "11"},  {"-3", "7"},
                        {"a", "29"}, {"2", "61"}, {"10", "61"}, {"11", "d"},
                        {"0", "7"},  {"1", "11"}, {"7", "7"},   {"22", "11"}};
  for (const Case& c : cases) {
    Bn a = from_hex(c.a), p = from_hex(c.p), r(BN_new()), chk(BN_new()), am(BN_new());
    ERR_clear_error();
    // On success the function returns the number it was given as the result.
    ASSERT_EQ(BN_mod_sqrt(r.get(), a.get(), p.get(), ctx()), r.get()) << c.a << " mod " << c.p;
    EXPECT_FALSE(BN_is_negative(r.get()));
    EXPECT_LT(BN_ucmp(r.get(), p.get()), 0);
    // A square has two roots in general, and either is accepted: 2 modulo 17 has 6 and 11. So the
    // root is squared and compared with a and not with a fixed value.
    ASSERT_TRUE(BN_mod_sqr(chk.get(), r.get(), p.get(), ctx()));
    // The input may be negative or not below p, so it is reduced first: -3 modulo 7 becomes 4, and
    // 34 modulo 17 becomes 0.
    ASSERT_TRUE(BN_nnmod(am.get(), a.get(), p.get(), ctx()));
    EXPECT_EQ(BN_cmp(chk.get(), am.get()), 0) << c.a << " mod " << c.p;
  }
  // Modulo 2: the lowest bit, even of a large a.
  Bn a = from_hex("123456789abcdef"), two = from_hex("2");
  // Without a result argument the function allocates one, and r takes ownership of it.
  Bn r(BN_mod_sqrt(nullptr, a.get(), two.get(), ctx()));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(to_hex(r.get()), "1");
  EXPECT_EQ(ctx()->used, 0u);
}

TEST_F(BnSqrt, RefusedInputs) {
  RandDouble rnd;
  struct Case {
    const char *a, *p;
    int reason;
  };
  // The reason depends on where the search ends, not on whether p is prime. The modulus 15 is
  // composite, yet 3 is reported as no square, which is true: the squares modulo 15 are 0, 1, 4,
  // 6, 9 and 10. Even moduli above 2, as well as 1, 0 and negative ones, are reported as not
  // prime.
  const Case cases[] = {
      {"3", "7", BN_R_NOT_A_SQUARE},    {"3", "f", BN_R_NOT_A_SQUARE},
      {"3", "11", BN_R_NOT_A_SQUARE},   {"5", "d", BN_R_NOT_A_SQUARE},
      {"5", "1", BN_R_P_IS_NOT_PRIME},  {"5", "-1", BN_R_P_IS_NOT_PRIME},
      {"5", "a", BN_R_P_IS_NOT_PRIME},  {"2", "0", BN_R_P_IS_NOT_PRIME},
      {"2", "21", BN_R_P_IS_NOT_PRIME},  // 33 = 3 * 11: (3/33) = 0 ends the search
  };
  for (const Case& c : cases) {
    Bn a = from_hex(c.a), p = from_hex(c.p), r(BN_new());
    ERR_clear_error();
    EXPECT_EQ(BN_mod_sqrt(r.get(), a.get(), p.get(), ctx()), nullptr) << c.a << " mod " << c.p;
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), c.reason) << c.a << " mod " << c.p;
  }
  ERR_clear_error();
  // The error paths must give back their temporaries to the context just as the successful ones
  // do.
  EXPECT_EQ(ctx()->used, 0u);
}

TEST_F(BnSqrt, ModSqrRefusesTheModulusAsResult) {
  Bn m = from_hex("b"), a = from_hex("5");
  ERR_clear_error();
  // The modulus is still needed for the reduction after the square is formed, so it cannot be the
  // result too. The refusal must leave it unchanged.
  EXPECT_EQ(BN_mod_sqr(m.get(), a.get(), m.get(), ctx()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  EXPECT_EQ(to_hex(m.get()), "b");
  ERR_clear_error();
  // Sharing the result with the operand is allowed: 5^2 = 25, and 25 modulo 11 is 3.
  ASSERT_TRUE(BN_mod_sqr(a.get(), a.get(), m.get(), ctx()));
  EXPECT_EQ(to_hex(a.get()), "3");
}

}  // namespace
}  // namespace tsrl::test::bn
