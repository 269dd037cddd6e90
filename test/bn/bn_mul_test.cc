// Multiplication and squaring: the method boundaries, aliasing, and random operands of 1 to 70
// words against Python's integers.
#include "bn_test_support.h"

namespace tsrl::test::bn {
namespace {

using BnMul = BnTest;

// The result starts at 5, so a call that left it untouched would fail the zero check. The other
// operand is negative, so copying or combining the signs blindly would yield a negative zero; the
// tests want neg to be 0.
TEST_F(BnMul, ZeroOperandGivesNonNegativeZero) {
  Bn z(BN_new()), m = from_hex("-123456789"), r = from_hex("5");
  ASSERT_TRUE(BN_mul(r.get(), z.get(), m.get(), ctx()));
  EXPECT_TRUE(BN_is_zero(r.get()));
  EXPECT_EQ(r->neg, 0);
  // The same product with the operands swapped, since a shortcut for zero has to look at both
  // sides.
  ASSERT_TRUE(BN_mul(r.get(), m.get(), z.get(), ctx()));
  EXPECT_TRUE(normalised(r.get()));
  ASSERT_TRUE(BN_sqr(r.get(), z.get(), ctx()));
  EXPECT_TRUE(BN_is_zero(r.get()));
  EXPECT_EQ(r->neg, 0);
}

// A fixed-top product has as many words as its operands together, whatever its value: 1 * 1 has
// top 1 + 1 = 2 with a zero high word. BN_mul trims that word and gives top 1, so the length of a
// fixed-top result depends on the operand lengths alone.
TEST_F(BnMul, FixedTopProductKeepsTheLengthSum) {
  Bn one = from_hex("1"), r(BN_new());
  ASSERT_TRUE(bn_mul_fixed_top(r.get(), one.get(), one.get(), ctx()));
  EXPECT_EQ(r->top, 2);
  EXPECT_EQ(r->d[1], 0u);
  ASSERT_TRUE(BN_mul(r.get(), one.get(), one.get(), ctx()));
  EXPECT_EQ(r->top, 1);
  ASSERT_TRUE(bn_sqr_fixed_top(r.get(), one.get(), ctx()));
  EXPECT_EQ(r->top, 2);
}

TEST_F(BnMul, SquareOfNegativeIsPositive) {
  // The operand is -(2^80 - 1), whose square is 2^160 - 2^81 + 1: the upper twenty hex digits are
  // 2^80 - 2 and the lower twenty are 1.
  Bn m = from_hex("-ffffffffffffffffffff"), r(BN_new());
  ASSERT_TRUE(BN_sqr(r.get(), m.get(), ctx()));
  EXPECT_EQ(to_hex(r.get()), "fffffffffffffffffffe00000000000000000001");
  ASSERT_TRUE(BN_mul(r.get(), m.get(), m.get(), ctx()));
  EXPECT_EQ(r->neg, 0);
}

TEST_F(BnMul, ResultMayBeAnOperand) {
  Rng rng;
  // The two operands differ by one word, so the in-place products also run with unequal lengths,
  // once with the shorter operand overwritten and once with the longer.
  for (int n : {3, 8, 16, 17, 40}) {
    Bn a = rng.number(n), b = rng.number(n + 1), want(BN_new()), sq(BN_new());
    // The expected values come from calls with a separate result and must be taken first. The
    // in-place calls below work on copies, which leaves a and b intact for the whole round.
    ASSERT_TRUE(BN_mul(want.get(), a.get(), b.get(), ctx()));
    ASSERT_TRUE(BN_sqr(sq.get(), a.get(), ctx()));
    Bn x(BN_dup(a.get())), y(BN_dup(b.get()));
    ASSERT_TRUE(BN_mul(x.get(), x.get(), b.get(), ctx()));
    EXPECT_EQ(to_hex(x.get()), to_hex(want.get()));
    ASSERT_TRUE(BN_mul(y.get(), a.get(), y.get(), ctx()));
    EXPECT_EQ(to_hex(y.get()), to_hex(want.get()));
    Bn s(BN_dup(a.get()));
    // Result and both operands are one number here, and the product must agree with what BN_sqr
    // gave for the same value.
    ASSERT_TRUE(BN_mul(s.get(), s.get(), s.get(), ctx()));
    EXPECT_EQ(to_hex(s.get()), to_hex(sq.get()));
    Bn t(BN_dup(a.get()));
    ASSERT_TRUE(BN_sqr(t.get(), t.get(), ctx()));
    EXPECT_EQ(to_hex(t.get()), to_hex(sq.get()));
  }
}

// Every pair of lengths around the comba, Karatsuba and partial-recursion boundaries, random
// lengths from 1 to 70 words and some long ones, with random signs; squares of the same lengths.
TEST_F(BnMul, DifferentialAgainstPython) {
  if (!python_available()) GTEST_SKIP() << "python3 is not available";
  Rng rng;
  // The long pairs take two and three levels of recursion, or the column routines unequally.
  std::vector<std::pair<int, int>> sizes = {
      {8, 8},     {16, 16},   {17, 16},  {16, 17},  {16, 14},   {14, 16},   {33, 20},   {4, 4},
      {15, 16},   {31, 32},   {32, 32},  {33, 32},  {32, 33},   {47, 48},   {63, 64},   {64, 64},
      {65, 64},   {70, 70},   {69, 70},  {48, 48},  {24, 23},   {40, 41},   {1, 70},    {70, 1},
      {56, 57},   {39, 40},   {36, 36},  {96, 97},  {127, 128}, {128, 128}, {129, 128}, {128, 129},
      {255, 256}, {256, 256}, {200, 64}, {64, 200}, {257, 2},   {2, 257},
  };
  // below(70) yields 0 to 69, so adding 1 keeps each length within 1 to 70 and never asks for an
  // empty number.
  for (int i = 0; i < 300; ++i)
    sizes.emplace_back(1 + static_cast<int>(rng.below(70)), 1 + static_cast<int>(rng.below(70)));
  // Starting at 16 keeps na - 1 at 15 or more. Each length is paired with itself and with its
  // lower neighbour in both orders, which adds 55 * 3 = 165 pairs.
  for (int na = 16; na <= 70; ++na) {
    sizes.emplace_back(na, na);
    sizes.emplace_back(na, na - 1);
    sizes.emplace_back(na - 1, na);
  }
  std::vector<std::string> lines, got;
  // Both vectors grow only after the assertions have passed, so got[i] stays the answer to
  // lines[i]. A failed assertion inside the lambda leaves just the lambda, and that pair is then
  // missing from both vectors.
  auto check = [&](const BIGNUM* a, const BIGNUM* b) {
    Bn r(BN_new());
    ASSERT_TRUE(BN_mul(r.get(), a, b, ctx()));
    ASSERT_TRUE(normalised(r.get()));
    lines.push_back("mul " + to_hex(a) + " " + to_hex(b));
    got.push_back(to_hex(r.get()));
  };
  for (auto [na, nb] : sizes) {
    Bn a = rng.number(na), b = rng.number(nb);
    check(a.get(), b.get());
    // Equal halves make a zero middle difference in the recursion.
    std::vector<BN_ULONG> wa = words_of(a.get()), wb = words_of(b.get());
    // The low half is copied over the high half. With na = 5, words 0 and 1 go to 2 and 3, and
    // word 4 keeps its random value; with na = 1 nothing is copied.
    for (int k = 0; k < na / 2; ++k)
      wa[static_cast<size_t>(na / 2 + k)] = wa[static_cast<size_t>(k)];
    for (int k = 0; k < nb / 2; ++k)
      wb[static_cast<size_t>(nb / 2 + k)] = wb[static_cast<size_t>(k)];
    // With an even length the top word is now a copy of a word from the low half and may be zero.
    // Such a pair is skipped, because it would no longer have the lengths under test.
    if (wa.back() && wb.back()) {
      Bn ea = from_words(wa), eb = from_words(wb, true);
      check(ea.get(), eb.get());
    }
    // All-ones operands carry through every column.
    Bn fa = from_words(std::vector<BN_ULONG>(static_cast<size_t>(na), 0xFFFFFFFFu));
    Bn fb = from_words(std::vector<BN_ULONG>(static_cast<size_t>(nb), 0xFFFFFFFFu));
    check(fa.get(), fb.get());
  }
  std::vector<int> square_sizes;
  for (int n = 1; n <= 70; ++n) square_sizes.push_back(n);
  for (int n : {96, 127, 128, 129, 255, 256}) square_sizes.push_back(n);
  for (int n : square_sizes) {
    // Each length is squared three times: pass 0 takes a random number, pass 1 a random number
    // with equal halves, and pass 2 all ones.
    for (int pass = 0; pass < 3; ++pass) {
      Bn a = pass == 2 ? from_words(std::vector<BN_ULONG>(static_cast<size_t>(n), 0xFFFFFFFFu))
                       : rng.number(n);
      if (pass == 1) {
        // The words are changed in place while top stays as it was, so the number must still fill
        // n words afterwards. For n = 4, d[2] and d[3] take d[0] and d[1].
        for (int k = 0; k < n / 2; ++k) a->d[n / 2 + k] = a->d[k];
        // A zero copied into the top word would leave the number with a leading zero word, so it
        // is set to 1 and the length stays n.
        if (a->d[n - 1] == 0) a->d[n - 1] = 1;
      }
      Bn r(BN_new());
      ASSERT_TRUE(BN_sqr(r.get(), a.get(), ctx()));
      ASSERT_TRUE(normalised(r.get()));
      ASSERT_EQ(r->neg, 0);
      lines.push_back("sqr " + to_hex(a.get()));
      got.push_back(to_hex(r.get()));
    }
  }
  std::vector<std::string> want;
  // All expressions are evaluated in one call after the loops. The comparison stops at the first
  // mismatch and prints the expression that caused it.
  ASSERT_TRUE(python_eval(lines, &want));
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(got[i], want[i]) << lines[i];
}

// Both calls overwrite one of their operands at 40 and 41 words. Afterwards the context must hold
// no numbers in use and no open frame, so that an unmatched start or end inside either routine
// shows up here.
TEST_F(BnMul, PoolFramesAreBalanced) {
  Rng rng;
  Bn a = rng.number(40), b = rng.number(41), r(BN_new());
  ASSERT_TRUE(BN_mul(a.get(), a.get(), b.get(), ctx()));
  ASSERT_TRUE(BN_sqr(b.get(), b.get(), ctx()));
  EXPECT_EQ(ctx()->used, 0u);
  EXPECT_EQ(ctx()->stack.depth, 0u);
}

}  // namespace
}  // namespace tsrl::test::bn
