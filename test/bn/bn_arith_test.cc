// Addition, subtraction, shifts and single-word operations: the stated edge cases, then random
// operands of 0 to 70 words against Python's integers.
#include <sstream>

#include "bn_test_support.h"
#include "tessrel/err.h"

namespace tsrl::test::bn {
namespace {

using BnArith = BnTest;

// Lower-case hex with no prefix and no leading zeros, and "0" for zero. Results are compared as
// text, so words and remainders must be spelt as Python spells them.
std::string hx(uint64_t v) {
  std::ostringstream s;
  s << std::hex << v;
  return s.str();
}

TEST_F(BnArith, AddSubSignsAndZero) {
  struct Case {
    const char *a, *b, *sum, *diff;
  };
  // The last two rows cross a word boundary. ffffffff + 1 carries into a second word; -100000000 +
  // 1 has the magnitude 2^32 - 1, which fits one word again, so the length has to shrink.
  const Case cases[] = {
      {"5", "-5", "0", "a"},
      {"3", "5", "8", "-2"},
      {"-3", "-5", "-8", "2"},
      {"-3", "5", "2", "-8"},
      {"5", "5", "a", "0"},
      {"-5", "-5", "-a", "0"},
      {"0", "-7", "-7", "7"},
      {"0", "0", "0", "0"},
      {"ffffffff", "1", "100000000", "fffffffe"},
      {"-100000000", "1", "-ffffffff", "-100000001"},
  };
  for (const Case& c : cases) {
    Bn a = from_hex(c.a), b = from_hex(c.b), r(BN_new());
    ASSERT_TRUE(BN_add(r.get(), a.get(), b.get()));
    EXPECT_EQ(to_hex(r.get()), c.sum) << c.a << " + " << c.b;
    EXPECT_TRUE(normalised(r.get()));
    ASSERT_TRUE(BN_sub(r.get(), a.get(), b.get()));
    EXPECT_EQ(to_hex(r.get()), c.diff) << c.a << " - " << c.b;
    EXPECT_TRUE(normalised(r.get()));
  }
}

TEST_F(BnArith, MagnitudeAddSub) {
  Bn a = from_hex("ffffffff"), one = from_hex("1"), r(BN_new());
  ASSERT_TRUE(BN_uadd(r.get(), a.get(), one.get()));
  EXPECT_EQ(r->top, 2);
  EXPECT_EQ(to_hex(r.get()), "100000000");
  // r is both first operand and result. 2^32 - 1 borrows from the top word and empties it, so top
  // has to fall to 1.
  ASSERT_TRUE(BN_usub(r.get(), r.get(), one.get()));
  EXPECT_EQ(r->top, 1);
  EXPECT_EQ(to_hex(r.get()), "ffffffff");
  Bn m = from_hex("-7");
  ASSERT_TRUE(BN_uadd(r.get(), m.get(), m.get()));
  EXPECT_EQ(to_hex(r.get()), "e");  // magnitudes, non-negative

  // Emptied first, so that the entry read below can come only from the refused call, 1 - 2^32.
  // Peeking leaves the entry queued, hence the second clear.
  ERR_clear_error();
  Bn big = from_hex("100000000");
  EXPECT_EQ(BN_usub(r.get(), one.get(), big.get()), 0);
  const unsigned long e = ERR_peek_last_error();
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_BN);
  EXPECT_EQ(ERR_GET_REASON(e), BN_R_ARG2_LT_ARG3);
  ERR_clear_error();
}

// The values chain through two objects: a becomes a + b, then b becomes (a + b) - b, the first a
// again, and last b is doubled with all three arguments the same object. A routine that changed
// its result's sign or length before it had finished reading the operands could go wrong here.
TEST_F(BnArith, OperandsMayBeTheResult) {
  Bn a = from_hex("123456789abcdef0123"), b = from_hex("-fedcba9876543210fedcba");
  ASSERT_TRUE(BN_add(a.get(), a.get(), b.get()));
  EXPECT_EQ(to_hex(a.get()), "-fedb97530eca86430fdb97");
  ASSERT_TRUE(BN_sub(b.get(), a.get(), b.get()));
  EXPECT_EQ(to_hex(b.get()), "123456789abcdef0123");
  ASSERT_TRUE(BN_add(b.get(), b.get(), b.get()));
  EXPECT_EQ(to_hex(b.get()), "2468acf13579bde0246");
}

TEST_F(BnArith, ShiftEdges) {
  Bn one = from_hex("1"), r(BN_new());
  // A one-word value shifted by 0 still comes out with two words, whereas BN_lshift below trims
  // the same result to one.
  ASSERT_TRUE(bn_lshift_fixed_top(r.get(), one.get(), 0));
  EXPECT_EQ(r->top, 2);  // fixed length: a zero top word
  EXPECT_EQ(r->d[1], 0u);
  ASSERT_TRUE(BN_lshift(r.get(), one.get(), 0));
  EXPECT_EQ(r->top, 1);
  ASSERT_TRUE(BN_rshift(r.get(), one.get(), 1));
  EXPECT_TRUE(BN_is_zero(r.get()));
  EXPECT_EQ(r->neg, 0);
  Bn m1 = from_hex("-1");
  ASSERT_TRUE(BN_rshift(r.get(), m1.get(), 1));
  EXPECT_TRUE(BN_is_zero(r.get()));
  EXPECT_EQ(r->neg, 0);
  Bn two = from_hex("ffffffffffffffff");
  ASSERT_TRUE(BN_rshift(r.get(), two.get(), 64));
  EXPECT_TRUE(BN_is_zero(r.get()));
  // Halving works on the magnitude: 3 >> 1 is 1 and the sign stays, giving -1 where an arithmetic
  // shift would give -2. Halving again must drop the sign with the last bit.
  Bn m3 = from_hex("-3");
  ASSERT_TRUE(BN_rshift1(r.get(), m3.get()));
  EXPECT_EQ(to_hex(r.get()), "-1");
  ASSERT_TRUE(BN_rshift1(r.get(), r.get()));
  EXPECT_TRUE(BN_is_zero(r.get()));
  EXPECT_EQ(r->neg, 0);
  Bn z(BN_new());
  ASSERT_TRUE(BN_lshift1(r.get(), z.get()));
  EXPECT_TRUE(BN_is_zero(r.get()));
  // Zero has no words, yet the fixed length is 40 / 32 = 1 whole word plus one. Earlier calls have
  // used r, so both words must be written as zeros, not left as they were.
  ASSERT_TRUE(bn_lshift_fixed_top(r.get(), z.get(), 40));
  EXPECT_EQ(r->top, 2);
  EXPECT_EQ(r->d[0], 0u);
  EXPECT_EQ(r->d[1], 0u);

  // Right shift keeps the length when the top word empties.
  Bn f = from_hex("100000000ffffffff");
  ASSERT_TRUE(bn_rshift_fixed_top(r.get(), f.get(), 4));
  EXPECT_EQ(r->top, 3);
  EXPECT_EQ(r->d[2], 0u);

  ERR_clear_error();
  EXPECT_EQ(BN_lshift(r.get(), one.get(), -1), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_INVALID_SHIFT);
  // Both refusals queue the same reason. Without this clear, the check after BN_rshift could pass
  // on the entry left by BN_lshift.
  ERR_clear_error();
  EXPECT_EQ(BN_rshift(r.get(), one.get(), -1), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_INVALID_SHIFT);
  ERR_clear_error();
}

TEST_F(BnArith, SingleWordEdges) {
  struct Case {
    const char* a;
    char op;
    BN_ULONG w;
    const char* want;
  };
  // The word is unsigned, so signs come from a alone: 5 - 7 and -5 + 7 cross zero and must flip
  // the sign, and -1 + 1 must lose it.
  const Case cases[] = {
      {"-1", '+', 1, "0"},
      {"0", '-', 7, "-7"},
      {"5", '-', 7, "-2"},
      {"-5", '+', 7, "2"},
      {"-5", '-', 7, "-c"},
      {"ffffffff", '+', 1, "100000000"},
      {"100000000", '-', 1, "ffffffff"},
      {"5", '+', 0, "5"},
      {"7", '-', 7, "0"},
      {"-3", '*', 0, "0"},
      {"0", '*', 9, "0"},
      {"-ffffffff", '*', 0xFFFFFFFFu, "-fffffffe00000001"},
  };
  for (const Case& c : cases) {
    Bn a = from_hex(c.a);
    int ok = c.op == '+'   ? BN_add_word(a.get(), c.w)
             : c.op == '-' ? BN_sub_word(a.get(), c.w)
                           : BN_mul_word(a.get(), c.w);
    ASSERT_TRUE(ok);
    EXPECT_EQ(to_hex(a.get()), c.want) << c.a << " " << c.op << " " << c.w;
    EXPECT_TRUE(normalised(a.get()));
  }

  // Division works on the magnitude: 7 = 3 * 2 + 1, so the quotient keeps the sign as -3 and the
  // returned remainder is a plain 1.
  Bn a = from_hex("-7");
  EXPECT_EQ(BN_div_word(a.get(), 2), 1u);
  EXPECT_EQ(to_hex(a.get()), "-3");
  a = from_hex("-7");
  EXPECT_EQ(BN_mod_word(a.get(), 2), 1u);
  // A zero divisor is answered with all ones, which cannot be a true remainder, since a remainder
  // is smaller than its 32-bit divisor. Neither this refusal nor BN_mod_word may change a.
  EXPECT_EQ(BN_div_word(a.get(), 0), 0xFFFFFFFFu);
  EXPECT_EQ(BN_mod_word(a.get(), 0), 0xFFFFFFFFu);
  EXPECT_EQ(to_hex(a.get()), "-7");
  a = from_hex("-1");
  EXPECT_EQ(BN_div_word(a.get(), 2), 1u);
  EXPECT_TRUE(BN_is_zero(a.get()));
  EXPECT_EQ(a->neg, 0);
  Bn z(BN_new());
  EXPECT_EQ(BN_div_word(z.get(), 3), 0u);
}

// Random operands over 0 to 70 words with random signs, checked by Python.
TEST_F(BnArith, DifferentialAgainstPython) {
  if (!python_available()) GTEST_SKIP() << "python3 is not available";
  Rng rng;
  // lines[i] is a request for Python and got[i] the library's answer to it, so each push to one
  // needs a push to the other, in the same order.
  std::vector<std::string> lines, got;
  for (int i = 0; i < 1500; ++i) {
    const int na = static_cast<int>(rng.below(71)), nb = static_cast<int>(rng.below(71));
    Bn a = rng.number(na), b = rng.number(nb), r(BN_new());
    const std::string ha = to_hex(a.get()), hb = to_hex(b.get());
    ASSERT_TRUE(BN_add(r.get(), a.get(), b.get()));
    lines.push_back("add " + ha + " " + hb);
    got.push_back(to_hex(r.get()));
    ASSERT_TRUE(normalised(r.get()));
    ASSERT_TRUE(BN_sub(r.get(), a.get(), b.get()));
    lines.push_back("sub " + ha + " " + hb);
    got.push_back(to_hex(r.get()));
    ASSERT_TRUE(normalised(r.get()));
    ASSERT_TRUE(BN_uadd(r.get(), a.get(), b.get()));
    lines.push_back("uadd " + ha + " " + hb);
    got.push_back(to_hex(r.get()));
    if (BN_ucmp(a.get(), b.get()) >= 0) {
      ASSERT_TRUE(BN_usub(r.get(), a.get(), b.get()));
      lines.push_back("usub " + ha + " " + hb);
      got.push_back(to_hex(r.get()));
      ASSERT_TRUE(normalised(r.get()));
    }

    // n runs from 0 to 2303, past the 2240 bits of the longest operand. The right shift takes it
    // modulo 32 * na + 40, so counts can pass the operand's end and give zero; the 40 also keeps
    // that modulus above zero when na is 0.
    const int n = static_cast<int>(rng.below(32 * 72));
    ASSERT_TRUE(BN_lshift(r.get(), a.get(), n));
    lines.push_back("lshift " + ha + " " + std::to_string(n));
    got.push_back(to_hex(r.get()));
    ASSERT_TRUE(BN_rshift(r.get(), a.get(), n % (32 * na + 40)));
    lines.push_back("rshift " + ha + " " + std::to_string(n % (32 * na + 40)));
    got.push_back(to_hex(r.get()));
    ASSERT_TRUE(normalised(r.get()));
    ASSERT_TRUE(BN_lshift1(r.get(), a.get()));
    lines.push_back("lshift " + ha + " 1");
    got.push_back(to_hex(r.get()));
    ASSERT_TRUE(BN_rshift1(r.get(), a.get()));
    lines.push_back("rshift " + ha + " 1");
    got.push_back(to_hex(r.get()));
    ASSERT_TRUE(normalised(r.get()));
    // In place.
    Bn c(BN_dup(a.get()));
    // A left shift loses no bits, so shifting back by n must restore a exactly, and no Python
    // answer is needed.
    ASSERT_TRUE(BN_lshift(c.get(), c.get(), n));
    ASSERT_TRUE(BN_rshift(c.get(), c.get(), n));
    ASSERT_EQ(to_hex(c.get()), ha);

    BN_ULONG w = rng.word();
    const std::string hw = hx(w);
    ASSERT_TRUE(BN_copy(r.get(), a.get()));
    ASSERT_TRUE(BN_add_word(r.get(), w));
    lines.push_back("addw " + ha + " " + hw);
    got.push_back(to_hex(r.get()));
    ASSERT_TRUE(normalised(r.get()));
    ASSERT_TRUE(BN_copy(r.get(), a.get()));
    ASSERT_TRUE(BN_sub_word(r.get(), w));
    lines.push_back("subw " + ha + " " + hw);
    got.push_back(to_hex(r.get()));
    ASSERT_TRUE(normalised(r.get()));
    ASSERT_TRUE(BN_copy(r.get(), a.get()));
    ASSERT_TRUE(BN_mul_word(r.get(), w));
    lines.push_back("mulw " + ha + " " + hw);
    got.push_back(to_hex(r.get()));
    ASSERT_TRUE(normalised(r.get()));
    // Division by zero has no quotient to compare, so a zero word is replaced by one from 1 to
    // fffffffe. hw still spells the old word, hence the fresh hx(w) below.
    if (w == 0) w = 1 + rng.below(0xFFFFFFFEu);
    ASSERT_TRUE(BN_copy(r.get(), a.get()));
    const BN_ULONG rem = BN_div_word(r.get(), w);
    lines.push_back("divw " + ha + " " + hx(w));
    got.push_back(to_hex(r.get()) + " " + hx(rem));
    ASSERT_TRUE(normalised(r.get()));
    lines.push_back("modw " + ha + " " + hx(w));
    got.push_back(hx(BN_mod_word(a.get(), w)));
  }
  std::vector<std::string> want;
  ASSERT_TRUE(python_eval(lines, &want));
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(got[i], want[i]) << lines[i];
}

}  // namespace
}  // namespace tsrl::test::bn
