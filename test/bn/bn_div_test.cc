// Division, reductions and reciprocal division: the stated cases, then random operands of 1 to
// 70 words of any signs against Python's integers.
#include "bn_test_support.h"
#include "tessrel/err.h"

namespace tsrl::test::bn {
namespace {

using BnDiv = BnTest;

TEST_F(BnDiv, SignsOfQuotientAndRemainder) {
  struct Case {
    const char *num, *div, *q, *r;
  };
  // Quotients are cut towards zero and the remainder takes the dividend's sign: -7 / 2 is -3 with
  // remainder -1, as -3 * 2 - 1 = -7. The divisor's sign affects only the quotient. In the long
  // row of ones, (2^32 - 1) * (2^48 + 2^16) is 2^80 - 2^16, which leaves 0xffff. The last divisor
  // is 2^31, whose top word already has its high bit set.
  const Case cases[] = {
      {"-7", "2", "-3", "-1"},
      {"7", "-2", "-3", "1"},
      {"-7", "-2", "3", "-1"},
      {"5", "7", "0", "5"},
      {"0", "7", "0", "0"},
      {"-5", "7", "0", "-5"},
      {"ffffffffffffffffffff", "ffffffff", "1000000010000", "ffff"},
      {"123456789abcdef0123456789", "80000000", "2468acf13579bde02", "23456789"},
  };
  for (const Case& c : cases) {
    Bn num = from_hex(c.num), div = from_hex(c.div), q(BN_new()), r(BN_new());
    ASSERT_TRUE(BN_div(q.get(), r.get(), num.get(), div.get(), ctx()));
    EXPECT_EQ(to_hex(q.get()), c.q) << c.num << " / " << c.div;
    EXPECT_EQ(to_hex(r.get()), c.r) << c.num << " % " << c.div;
    EXPECT_TRUE(normalised(q.get()));
    EXPECT_TRUE(normalised(r.get()));
    Bn only_r(BN_new());
    // Either output may be null, and the one that remains must match the result of the full call.
    ASSERT_TRUE(BN_div(nullptr, only_r.get(), num.get(), div.get(), ctx()));
    EXPECT_EQ(to_hex(only_r.get()), c.r);
    Bn only_q(BN_new());
    ASSERT_TRUE(BN_div(only_q.get(), nullptr, num.get(), div.get(), ctx()));
    EXPECT_EQ(to_hex(only_q.get()), c.q);
  }
  Bn m7 = from_hex("-7"), two = from_hex("2"), mtwo = from_hex("-2"), r(BN_new());
  // BN_nnmod moves a negative remainder into the range from 0 to |m| - 1. For -7 and 2 the
  // remainder -1 becomes -1 + 2 = 1, and a modulus of -2 gives the same result.
  ASSERT_TRUE(BN_nnmod(r.get(), m7.get(), two.get(), ctx()));
  EXPECT_EQ(to_hex(r.get()), "1");
  ASSERT_TRUE(BN_nnmod(r.get(), m7.get(), mtwo.get(), ctx()));
  EXPECT_EQ(to_hex(r.get()), "1");
}

TEST_F(BnDiv, Errors) {
  Bn a = from_hex("7"), z(BN_new()), r(BN_new());
  ERR_clear_error();
  EXPECT_EQ(BN_div(r.get(), nullptr, a.get(), z.get(), ctx()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_DIV_BY_ZERO);
  // The value is 3, but its top word is zero. BN_div refuses a divisor in this form, so a number
  // of fixed length has to be normalised first.
  Bn unnorm = from_words({3, 0});
  EXPECT_EQ(BN_div(r.get(), nullptr, a.get(), unnorm.get(), ctx()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_NOT_INITIALIZED);
  // The result and the modulus are the same number. This is refused because the modulus is still
  // needed to correct a negative remainder after the result has been written.
  EXPECT_EQ(BN_nnmod(a.get(), r.get(), a.get(), ctx()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_INVALID_ARGUMENT);
  Bn b = from_hex("3");
  // Here too the result is the modulus, and the call must fail.
  EXPECT_EQ(BN_mod_sub_quick(a.get(), b.get(), b.get(), a.get()), 0);
  // A missing pool is refused, not followed.
  ERR_clear_error();
  EXPECT_EQ(BN_mod(r.get(), a.get(), b.get(), nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_NULL_PARAMETER);
  EXPECT_EQ(BN_div(r.get(), nullptr, a.get(), b.get(), nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_NULL_PARAMETER);
  ERR_clear_error();
  // Calls that failed must also have closed their frames; a temporary still held would show up in
  // this count.
  EXPECT_EQ(ctx()->used, 0u);
}

TEST_F(BnDiv, FixedLengthModularSums) {
  Rng rng;
  for (int words : {1, 4, 32, 33}) {
    Bn m = rng.number(words, false);
    ASSERT_TRUE(BN_set_bit(m.get(), words * 32 - 1));  // a, b = m - 1, m - 2 stay in [0, m)
    Bn a(BN_dup(m.get())), b(BN_dup(m.get())), r(BN_new()), want(BN_new());
    ASSERT_TRUE(BN_sub_word(a.get(), 1));
    ASSERT_TRUE(BN_sub_word(b.get(), 2));
    // With a = m - 1 and b = m - 2 the sum is 2m - 3. For these large moduli that is at least m,
    // so the path that subtracts m is taken and the result is m - 3.
    ASSERT_TRUE(bn_mod_add_fixed_top(r.get(), a.get(), b.get(), m.get()));
    EXPECT_EQ(r->top, m->top);  // m's length, not normalised
    ASSERT_TRUE(BN_add(want.get(), a.get(), b.get()));
    ASSERT_TRUE(BN_sub(want.get(), want.get(), m.get()));
    // The fixed-length result may have zero words at the top, so it is normalised before it is
    // used as an ordinary number.
    bn_correct_top(r.get());
    EXPECT_EQ(to_hex(r.get()), to_hex(want.get())) << words << " words";

    Bn zero(BN_new()), one = from_hex("1");  // zero has no word array at all
    // 0 - 1 borrows, so m is added back and the result is m - 1. The operands are shorter than m,
    // and their missing words must count as zero.
    ASSERT_TRUE(bn_mod_sub_fixed_top(r.get(), zero.get(), one.get(), m.get()));
    EXPECT_EQ(r->top, m->top);
    bn_correct_top(r.get());
    ASSERT_TRUE(BN_sub(want.get(), m.get(), one.get()));
    EXPECT_EQ(to_hex(r.get()), to_hex(want.get()));
    ASSERT_TRUE(bn_mod_add_fixed_top(r.get(), zero.get(), zero.get(), m.get()));
    bn_correct_top(r.get());
    EXPECT_TRUE(BN_is_zero(r.get()));
    // The sum is exactly m, the boundary case: it must reduce to 0 and not stay at m.
    ASSERT_TRUE(BN_mod_add_quick(r.get(), a.get(), one.get(), m.get()));
    EXPECT_TRUE(BN_is_zero(r.get()));
  }
}

TEST_F(BnDiv, ModularShifts) {
  Rng rng;
  Bn m = rng.number(5, false), a(BN_dup(m.get())), r(BN_new()), want(BN_new());
  // a becomes m - 1, the largest reduced value. The quick forms need an operand below the modulus,
  // while BN_mod_lshift reduces its input itself and so provides the expected value.
  ASSERT_TRUE(BN_sub_word(a.get(), 1));
  ASSERT_TRUE(BN_mod_lshift_quick(r.get(), a.get(), 100, m.get()));
  ASSERT_TRUE(BN_mod_lshift(want.get(), a.get(), 100, m.get(), ctx()));
  EXPECT_EQ(to_hex(r.get()), to_hex(want.get()));
  Bn negm(BN_dup(m.get()));
  BN_set_negative(negm.get(), 1);
  // A negative modulus must give the same non-negative result as its absolute value.
  ASSERT_TRUE(BN_mod_lshift(r.get(), a.get(), 100, negm.get(), ctx()));
  EXPECT_EQ(to_hex(r.get()), to_hex(want.get()));
  Bn big(BN_new());
  // 2m is one bit longer than m, so it cannot be a reduced operand and the quick shift has to
  // reject it.
  ASSERT_TRUE(BN_lshift1(big.get(), m.get()));
  ERR_clear_error();
  EXPECT_EQ(BN_mod_lshift_quick(r.get(), big.get(), 3, m.get()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_INPUT_NOT_REDUCED);
  ERR_clear_error();
  ASSERT_TRUE(BN_mod_lshift1_quick(r.get(), a.get(), m.get()));
  ASSERT_TRUE(BN_mod_lshift1(want.get(), a.get(), m.get(), ctx()));
  EXPECT_EQ(to_hex(r.get()), to_hex(want.get()));
}

TEST_F(BnDiv, ReciprocalDivision) {
  Rng rng;
  Bn n = rng.number(6, false), q(BN_new()), r(BN_new()), wq(BN_new()), wr(BN_new());
  BN_RECP_CTX* recp = BN_RECP_CTX_new();
  ASSERT_NE(recp, nullptr);
  Bn zero(BN_new());
  // A zero divisor is refused, and the same record must still accept a valid one afterwards.
  EXPECT_EQ(BN_RECP_CTX_set(recp, zero.get(), ctx()), 0);
  ASSERT_EQ(BN_RECP_CTX_set(recp, n.get(), ctx()), 1);
  // A shift of 0 means that no reciprocal has been computed yet. Setting the divisor only stores
  // it; the first division that needs the reciprocal computes it and records its precision here.
  EXPECT_EQ(recp->shift, 0);
  // Below N: quotient zero.
  Bn small = from_hex("-1234");
  // The dividend is smaller than N in size, so it comes back unchanged, sign included, as the
  // remainder.
  ASSERT_TRUE(BN_div_recp(q.get(), r.get(), small.get(), recp, ctx()));
  EXPECT_TRUE(BN_is_zero(q.get()));
  EXPECT_EQ(to_hex(r.get()), "-1234");
  // 2^(2 bits) - 1 agrees with BN_div.
  Bn top(BN_new());
  // Builds the largest dividend with twice as many bits as N. The shift checked below is then that
  // width, for example 384 for an N of 192 bits.
  ASSERT_TRUE(BN_set_bit(top.get(), 2 * BN_num_bits(n.get())));
  ASSERT_TRUE(BN_sub_word(top.get(), 1));
  ASSERT_TRUE(BN_div_recp(q.get(), r.get(), top.get(), recp, ctx()));
  ASSERT_TRUE(BN_div(wq.get(), wr.get(), top.get(), n.get(), ctx()));
  EXPECT_EQ(to_hex(q.get()), to_hex(wq.get()));
  EXPECT_EQ(to_hex(r.get()), to_hex(wr.get()));
  EXPECT_EQ(recp->shift, 2 * BN_num_bits(n.get()));
  // Negative dividends give negative remainders; the precision is reused for the same size.
  for (int i = 0; i < 50; ++i) {
    // N has six words, so x ranges from shorter than N to about twice its length, and the product
    // with y can be longer still.
    Bn x = rng.number(1 + static_cast<int>(rng.below(12)));
    ASSERT_TRUE(BN_div_recp(q.get(), r.get(), x.get(), recp, ctx()));
    ASSERT_TRUE(BN_div(wq.get(), wr.get(), x.get(), n.get(), ctx()));
    ASSERT_EQ(to_hex(q.get()), to_hex(wq.get())) << to_hex(x.get());
    ASSERT_EQ(to_hex(r.get()), to_hex(wr.get())) << to_hex(x.get());
    Bn y = rng.number(1 + static_cast<int>(rng.below(6)));
    // The expected value is the plain remainder from BN_div, so a negative product must leave a
    // negative remainder or zero here.
    ASSERT_TRUE(BN_mod_mul_reciprocal(r.get(), x.get(), y.get(), recp, ctx()));
    ASSERT_TRUE(BN_mul(wq.get(), x.get(), y.get(), ctx()));
    ASSERT_TRUE(BN_div(nullptr, wr.get(), wq.get(), n.get(), ctx()));
    ASSERT_EQ(to_hex(r.get()), to_hex(wr.get()));
  }
  // On success the return value is the requested precision itself and not 1.
  ASSERT_TRUE(BN_reciprocal(r.get(), n.get(), 300, ctx()) == 300);
  BN_RECP_CTX_free(recp);
  BN_RECP_CTX_free(nullptr);
  BN_RECP_CTX local;
  // A local record has to be initialised before the divisor is set, so that the later free knows
  // the record itself was not allocated.
  BN_RECP_CTX_init(&local);
  ASSERT_TRUE(BN_RECP_CTX_set(&local, n.get(), ctx()));
  BN_RECP_CTX_free(&local);  // frees the numbers, not the record
}

TEST_F(BnDiv, DifferentialAgainstPython) {
  if (!python_available()) GTEST_SKIP() << "python3 is not available";
  Rng rng;
  std::vector<std::string> lines, got;
  for (int i = 0; i < 1200; ++i) {
    // The dividend may have no words at all, but the divisor has at least one, as division by zero
    // would fail. The mix of lengths gives zero, short and long quotients.
    const int nn = static_cast<int>(rng.below(71)), nd = 1 + static_cast<int>(rng.below(70));
    Bn num = rng.number(nn), div = rng.number(nd), q(BN_new()), r(BN_new());
    // About one round in eight sets the divisor's highest bit. Indexing the word at nd - 1 relies
    // on the number having exactly nd words.
    if (rng.below(8) == 0) div->d[nd - 1] |= 0x80000000u;  // no normalising shift
    const std::string hn = to_hex(num.get()), hd = to_hex(div.get());
    ASSERT_TRUE(BN_div(q.get(), r.get(), num.get(), div.get(), ctx()));
    lines.push_back("div " + hn + " " + hd);
    got.push_back(to_hex(q.get()) + " " + to_hex(r.get()));
    ASSERT_TRUE(BN_nnmod(r.get(), num.get(), div.get(), ctx()));
    lines.push_back("nnmod " + hn + " " + hd);
    got.push_back(to_hex(r.get()));
    // In place: the quotient over the dividend, the remainder over the divisor.
    Bn n2(BN_dup(num.get())), d2(BN_dup(div.get()));
    // Both outputs overwrite inputs, so a routine that stored its quotient before it had finished
    // reading the divisor or dividend would fail here. Copies are used because num and div supply
    // the expected values.
    ASSERT_TRUE(BN_div(n2.get(), d2.get(), n2.get(), d2.get(), ctx()));
    // The last entry is the BN_nnmod result, so the division's text is the one before it. A push
    // added in between would break this index.
    ASSERT_EQ(to_hex(n2.get()) + " " + to_hex(d2.get()), got[got.size() - 2]);

    const int nm = 1 + static_cast<int>(rng.below(20));
    Bn m = rng.number(nm), a = rng.number(1 + static_cast<int>(rng.below(25))),
       b = rng.number(static_cast<int>(rng.below(25)));
    const std::string hm = to_hex(m.get()), ha = to_hex(a.get()), hb = to_hex(b.get());
    ASSERT_TRUE(BN_mod_add(r.get(), a.get(), b.get(), m.get(), ctx()));
    lines.push_back("modadd " + ha + " " + hb + " " + hm);
    got.push_back(to_hex(r.get()));
    ASSERT_TRUE(BN_mod_sub(r.get(), a.get(), b.get(), m.get(), ctx()));
    lines.push_back("modsub " + ha + " " + hb + " " + hm);
    got.push_back(to_hex(r.get()));
    ASSERT_TRUE(BN_mod_mul(r.get(), a.get(), b.get(), m.get(), ctx()));
    lines.push_back("modmul " + ha + " " + hb + " " + hm);
    got.push_back(to_hex(r.get()));
    // Passing the same operand twice is a case of its own for the multiplication; Python is asked
    // for a * a.
    ASSERT_TRUE(BN_mod_mul(r.get(), a.get(), a.get(), m.get(), ctx()));
    lines.push_back("modmul " + ha + " " + ha + " " + hm);
    got.push_back(to_hex(r.get()));
    ASSERT_TRUE(BN_mod_sqr(r.get(), a.get(), m.get(), ctx()));
    Bn abs_m(BN_dup(m.get()));
    // The copy with its sign cleared is also the modulus for the fixed-length and quick calls
    // below.
    abs_m->neg = 0;
    ASSERT_TRUE(BN_nnmod(r.get(), r.get(), abs_m.get(), ctx()));
    // The same command as for a * a above, so the squaring and the multiplication are held to one
    // expected value.
    lines.push_back("modmul " + ha + " " + ha + " " + hm);
    got.push_back(to_hex(r.get()));
    const int sh = static_cast<int>(rng.below(200));
    ASSERT_TRUE(BN_mod_lshift(r.get(), a.get(), sh, m.get(), ctx()));
    lines.push_back("modlshift " + ha + " " + std::to_string(sh) + " " + hm);
    got.push_back(to_hex(r.get()));

    // Fixed-length sums of reduced operands.
    Bn ra(BN_new()), rb(BN_new());
    // The fixed-length and quick forms expect operands from 0 to |m| - 1, so a and b, which may be
    // negative or longer than m, are reduced first.
    ASSERT_TRUE(BN_nnmod(ra.get(), a.get(), abs_m.get(), ctx()));
    ASSERT_TRUE(BN_nnmod(rb.get(), b.get(), abs_m.get(), ctx()));
    const std::string hra = to_hex(ra.get()), hrb = to_hex(rb.get());
    ASSERT_TRUE(bn_mod_add_fixed_top(r.get(), ra.get(), rb.get(), abs_m.get()));
    // The length has to equal that of the modulus even when the sum is small. It must be checked
    // before bn_correct_top, which drops leading zero words.
    ASSERT_EQ(r->top, abs_m->top);
    bn_correct_top(r.get());
    lines.push_back("modadd " + hra + " " + hrb + " " + hm);
    got.push_back(to_hex(r.get()));
    ASSERT_TRUE(bn_mod_sub_fixed_top(r.get(), ra.get(), rb.get(), abs_m.get()));
    ASSERT_EQ(r->top, abs_m->top);
    bn_correct_top(r.get());
    lines.push_back("modsub " + hra + " " + hrb + " " + hm);
    got.push_back(to_hex(r.get()));
    ASSERT_TRUE(BN_mod_sub_quick(r.get(), ra.get(), rb.get(), abs_m.get()));
    // The quick form repeats the command of the fixed-length difference, so both must agree with
    // the same answer.
    lines.push_back("modsub " + hra + " " + hrb + " " + hm);
    got.push_back(to_hex(r.get()));
  }
  std::vector<std::string> want;
  // Each round adds 11 commands, so 13200 are answered in one call and then compared by index. The
  // message prints the failing command with its operands, so the case can be repeated by hand.
  ASSERT_TRUE(python_eval(lines, &want));
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(got[i], want[i]) << lines[i];
}

}  // namespace
}  // namespace tsrl::test::bn
