// Binary-field arithmetic: the small worked cases over x^3 + x + 1 and random operands over the
// SEC 2 reduction polynomials against a carry-less model in Python, in both calling forms.
#include <vector>

#include "bn_rand_double.h"
#include "bn_test_support.h"
#include "tessrel/err.h"

namespace tsrl::test::bn {
namespace {

using BnGf2m = BnTest;

// Takes exponents in falling order closed by -1 and sets one bit per exponent, so {3, 1, 0, -1}
// gives 1011 binary, the "b" checked below. A failed conversion is recorded but does not stop the
// caller, which still receives the number.
Bn poly(const std::vector<int>& arr) {
  Bn a(BN_new());
  EXPECT_TRUE(BN_GF2m_arr2poly(arr.data(), a.get()));
  return a;
}

TEST_F(BnGf2m, SmallFieldCases) {
  RandDouble rnd;
  const std::vector<int> parr = {3, 1, 0, -1};
  Bn p = poly(parr);
  EXPECT_EQ(to_hex(p.get()), "b");
  Bn r(BN_new());
  // Addition is a bitwise XOR with no reduction: 1011 ^ 0110 = 1101, which is d. Adding a number
  // to itself cancels every bit, so the result must also come back as a well-formed zero.
  Bn a = from_hex("b"), b = from_hex("6");
  ASSERT_TRUE(BN_GF2m_add(r.get(), a.get(), b.get()));
  EXPECT_EQ(to_hex(r.get()), "d");
  ASSERT_TRUE(BN_GF2m_add(r.get(), a.get(), a.get()));
  EXPECT_EQ(to_hex(r.get()), "0");
  EXPECT_TRUE(normalised(r.get()));

  // All of these follow from x^3 = x + 1. So x^3 reduces to 3, and x^2 * x^2 = x^4 = x^2 + x is 6.
  // The inverse of x is x^2 + 1 (5), since x^3 + x = 1. The root of x is x^2 + x (6), since x^4 +
  // x^2 = x.
  Bn x3 = from_hex("8"), x = from_hex("2"), x2 = from_hex("4");
  ASSERT_TRUE(BN_GF2m_mod(r.get(), x3.get(), p.get()));
  EXPECT_EQ(to_hex(r.get()), "3");
  ASSERT_TRUE(BN_GF2m_mod_mul(r.get(), x2.get(), x2.get(), p.get(), ctx()));
  EXPECT_EQ(to_hex(r.get()), "6");
  ASSERT_TRUE(BN_GF2m_mod_inv(r.get(), x.get(), p.get(), ctx()));
  EXPECT_EQ(to_hex(r.get()), "5");
  ASSERT_TRUE(BN_GF2m_mod_inv_arr(r.get(), x.get(), parr.data(), ctx()));
  EXPECT_EQ(to_hex(r.get()), "5");
  ASSERT_TRUE(BN_GF2m_mod_sqrt(r.get(), x.get(), p.get(), ctx()));
  EXPECT_EQ(to_hex(r.get()), "6");
  ASSERT_TRUE(BN_GF2m_mod_div(r.get(), x2.get(), x.get(), p.get(), ctx()));
  EXPECT_EQ(to_hex(r.get()), "2");
  // z^2 + z = x^2 + x: z = x by the half-trace; z^2 + z = 1 has no solution (trace 1).
  Bn six = from_hex("6"), one = from_hex("1");
  // Roots come in pairs z and z + 1, here 2 and 3, and the check by squaring accepts both. The
  // last comparison pins which of the two is returned.
  ASSERT_TRUE(BN_GF2m_mod_solve_quad(r.get(), six.get(), p.get(), ctx()));
  Bn chk(BN_new());
  ASSERT_TRUE(BN_GF2m_mod_sqr(chk.get(), r.get(), p.get(), ctx()));
  ASSERT_TRUE(BN_GF2m_add(chk.get(), chk.get(), r.get()));
  EXPECT_EQ(to_hex(chk.get()), "6");
  EXPECT_EQ(to_hex(r.get()), "2");
  // Emptied first so that the reason read below can come from this call alone.
  ERR_clear_error();
  EXPECT_EQ(BN_GF2m_mod_solve_quad(r.get(), one.get(), p.get(), ctx()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_NO_SOLUTION);
  // Exponents 0 and 1.
  Bn zero(BN_new()), big = from_hex("1f");
  // 0x1f has degree 4, above the field's degree 3, and would reduce to 2. The expected 1f
  // therefore pins that exponent 1 hands back the base unreduced.
  ASSERT_TRUE(BN_GF2m_mod_exp(r.get(), big.get(), zero.get(), p.get(), ctx()));
  EXPECT_EQ(to_hex(r.get()), "1");
  ASSERT_TRUE(BN_GF2m_mod_exp(r.get(), big.get(), one.get(), p.get(), ctx()));
  EXPECT_EQ(to_hex(r.get()), "1f");
  // Inversion of 0 and modulo 1 fail.
  EXPECT_EQ(BN_GF2m_mod_inv(r.get(), zero.get(), p.get(), ctx()), 0);
  // Modulo 1 every value is congruent to 0, so nothing has an inverse there.
  EXPECT_EQ(BN_GF2m_mod_inv(r.get(), x.get(), one.get(), ctx()), 0);
  ERR_clear_error();
  // Temporaries borrowed from the context must have been given back, on the failing calls as well.
  EXPECT_EQ(ctx()->used, 0u);
}

TEST_F(BnGf2m, ExponentArrays) {
  int arr[8];
  Bn a = from_hex("b");
  // The return value counts the terminator too: 0xb has three terms, so 4 entries.
  EXPECT_EQ(BN_GF2m_poly2arr(a.get(), arr, 6), 4);
  EXPECT_EQ(arr[0], 3);
  EXPECT_EQ(arr[1], 1);
  EXPECT_EQ(arr[2], 0);
  EXPECT_EQ(arr[3], -1);
  // 0xa is x^3 + x, which lacks the constant term, and such a polynomial is answered with 0.
  Bn even = from_hex("a");
  EXPECT_EQ(BN_GF2m_poly2arr(even.get(), arr, 6), 0);
  Bn big(BN_new());
  // Pins the degree limit from both sides: 662 is refused, while 661 with the constant term gives
  // 661, 0, -1, hence 3.
  ASSERT_TRUE(BN_set_bit(big.get(), 662));
  ASSERT_TRUE(BN_set_bit(big.get(), 0));
  EXPECT_EQ(BN_GF2m_poly2arr(big.get(), arr, 6), 0);
  ASSERT_TRUE(BN_clear_bit(big.get(), 662));
  ASSERT_TRUE(BN_set_bit(big.get(), 661));
  EXPECT_EQ(BN_GF2m_poly2arr(big.get(), arr, 6), 3);
  // Too small an array: only max entries, the full count still returned.
  int small[2] = {-7, -7};
  Bn seven = from_hex("7f");  // seven terms
  // Seven terms and the terminator make 8. With room for two entries, only 6 and 5 are written and
  // no -1, so a caller has to compare the count with its array size before walking the array.
  EXPECT_EQ(BN_GF2m_poly2arr(seven.get(), small, 2), 8);
  EXPECT_EQ(small[0], 6);
  EXPECT_EQ(small[1], 5);
  Bn r(BN_new());
  ERR_clear_error();
  // A modulus with too many terms for the reduction fails with the same reason as one without a
  // constant term, tested next through the multiplication.
  EXPECT_EQ(BN_GF2m_mod(r.get(), a.get(), seven.get()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_INVALID_LENGTH);
  ERR_clear_error();
  EXPECT_EQ(BN_GF2m_mod_mul(r.get(), a.get(), a.get(), even.get(), ctx()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_INVALID_LENGTH);
  ERR_clear_error();
  // An array of 0 alone stands for the polynomial 1.
  const int unit[] = {0, -1};
  // Everything is divisible by 1, so the remainder is 0.
  ASSERT_TRUE(BN_GF2m_mod_arr(r.get(), a.get(), unit));
  EXPECT_TRUE(BN_is_zero(r.get()));
}

TEST_F(BnGf2m, SecPolynomialsAgainstPython) {
  if (!python_available()) GTEST_SKIP() << "python3 is not available";
  RandDouble rnd;
  Rng rng;
  // SEC 2 version 2, section 3: the reduction polynomials of the binary curves.
  const std::vector<std::vector<int>> polys = {
      {113, 9, 0, -1},        {131, 8, 3, 2, 0, -1}, {163, 7, 6, 3, 0, -1},  {193, 15, 0, -1},
      {233, 74, 0, -1},       {239, 36, 0, -1},      {283, 12, 7, 5, 0, -1}, {409, 87, 0, -1},
      {571, 10, 5, 2, 0, -1}, {3, 1, 0, -1},         {64, 4, 3, 1, 0, -1},   {32, 7, 3, 2, 0, -1},
  };
  std::vector<std::string> lines, got;
  for (const auto& arr : polys) {
    Bn p = poly(arr);
    const int m = arr[0];
    // Lets a reach about twice the field's degree, like an unreduced product. For m = 163 this is
    // 326 / 32 + 1 = 11 words, while b below gets up to 6.
    const int words = (2 * m) / 32 + 1;
    for (int i = 0; i < 12; ++i) {
      Bn a = rng.number(1 + static_cast<int>(rng.below(static_cast<uint32_t>(words))), false);
      Bn b = rng.number(1 + static_cast<int>(rng.below(static_cast<uint32_t>(m / 32 + 1))), false);
      const std::string ph = to_hex(p.get());
      // Even rounds call the exponent-array form and odd rounds the polynomial form, six of each
      // per field.
      const bool use_arr = i % 2 == 0;
      Bn r(BN_new());
      // The call under test is an argument, so it has finished before the body reads r. A failure
      // is stored as "none" and must match the model's answer in the same position of the list.
      auto rec = [&](const std::string& line, int ok) {
        lines.push_back(line);
        got.push_back(ok ? to_hex(r.get()) : "none");
      };
      rec("gf2mod " + to_hex(a.get()) + " " + ph,
          use_arr ? BN_GF2m_mod_arr(r.get(), a.get(), arr.data())
                  : (arr.size() <= 6 ? BN_GF2m_mod(r.get(), a.get(), p.get())
                                     : BN_GF2m_mod_arr(r.get(), a.get(), arr.data())));
      rec("gf2mul " + to_hex(a.get()) + " " + to_hex(b.get()) + " " + ph,
          use_arr ? BN_GF2m_mod_mul_arr(r.get(), a.get(), b.get(), arr.data(), ctx())
                  : BN_GF2m_mod_mul(r.get(), a.get(), b.get(), p.get(), ctx()));
      rec("gf2sqr " + to_hex(a.get()) + " " + ph,
          use_arr ? BN_GF2m_mod_sqr_arr(r.get(), a.get(), arr.data(), ctx())
                  : BN_GF2m_mod_sqr(r.get(), a.get(), p.get(), ctx()));
      Bn e = rng.number(1 + static_cast<int>(rng.below(3)), false);
      rec("gf2exp " + to_hex(a.get()) + " " + to_hex(e.get()) + " " + ph,
          use_arr ? BN_GF2m_mod_exp_arr(r.get(), a.get(), e.get(), arr.data(), ctx())
                  : BN_GF2m_mod_exp(r.get(), a.get(), e.get(), p.get(), ctx()));
      ERR_clear_error();
      // Inversion, and the square root and quadratic solution checked by squaring back.
      if (m >= 100 || m == 3) {
        rec("gf2inv " + to_hex(b.get()) + " " + ph,
            use_arr ? BN_GF2m_mod_inv_arr(r.get(), b.get(), arr.data(), ctx())
                    : BN_GF2m_mod_inv(r.get(), b.get(), p.get(), ctx()));
        ERR_clear_error();
      }
      // a may be longer than the field, while squaring gives a reduced value, so the comparisons
      // need a mod p rather than a itself.
      Bn am(BN_new()), s(BN_new()), chk(BN_new());
      ASSERT_TRUE(BN_GF2m_mod_arr(am.get(), a.get(), arr.data()));
      // Squaring is one-to-one in a binary field, so a root always exists and failure is not
      // tolerated here, unlike for the quadratic below.
      ASSERT_TRUE(use_arr ? BN_GF2m_mod_sqrt_arr(s.get(), a.get(), arr.data(), ctx())
                          : BN_GF2m_mod_sqrt(s.get(), a.get(), p.get(), ctx()));
      ASSERT_TRUE(BN_GF2m_mod_sqr_arr(chk.get(), s.get(), arr.data(), ctx()));
      EXPECT_EQ(BN_cmp(chk.get(), am.get()), 0);
      const int solved = use_arr ? BN_GF2m_mod_solve_quad_arr(s.get(), a.get(), arr.data(), ctx())
                                 : BN_GF2m_mod_solve_quad(s.get(), a.get(), p.get(), ctx());
      if (solved) {
        // Checking z^2 + z = a accepts either of the two roots, so the test does not depend on
        // which one is chosen.
        ASSERT_TRUE(BN_GF2m_mod_sqr_arr(chk.get(), s.get(), arr.data(), ctx()));
        ASSERT_TRUE(BN_GF2m_add(chk.get(), chk.get(), s.get()));
        EXPECT_EQ(BN_cmp(chk.get(), am.get()), 0);
      } else {
        // A refusal is acceptable only if the equation has no solution; another reason means a
        // real failure.
        EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_NO_SOLUTION);
        ERR_clear_error();
      }
    }
  }
  std::vector<std::string> want;
  // The requests go to Python in one batch after the loops; answers are matched by position, and
  // the request is printed on a mismatch.
  ASSERT_TRUE(python_eval(lines, &want));
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(got[i], want[i]) << lines[i];
  EXPECT_EQ(ctx()->used, 0u);
}

}  // namespace
}  // namespace tsrl::test::bn
