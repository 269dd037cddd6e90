// Exponentiation: every method against Python's pow, the window boundaries, the constant-time
// method, the one-word base, the double exponentiation and the refusals.
#include "bn_test_support.h"
#include "host/fake.h"
#include "internal/runtime.h"
#include "tessrel/err.h"

namespace tsrl::test::bn {
namespace {

using BnExp = BnTest;

// Selects the route that run() takes. The enum is unscoped, so a failure message prints the value
// as a plain number, for example 2 for kConstTime. kCtFlag is no separate library method: it
// enters through BN_mod_exp_mont with a flagged exponent.
enum Method { kDispatch, kMont, kConstTime, kRecp, kSimple, kWord, kCtFlag };

// Gives the tests one signature for all methods and hands back the library's own status, with 0
// for failure. The Montgomery calls get a null context, so no precomputed one is tested through
// here.
int run(Method method, BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* c) {
  switch (method) {
    case kDispatch:
      return BN_mod_exp(r, a, p, m, c);
    case kMont:
      return BN_mod_exp_mont(r, a, p, m, c, nullptr);
    case kConstTime:
      return BN_mod_exp_mont_consttime(r, a, p, m, c, nullptr);
    case kRecp:
      return BN_mod_exp_recp(r, a, p, m, c);
    case kSimple:
      return BN_mod_exp_simple(r, a, p, m, c);
    case kWord:
      // Only the lowest word of the base is passed and its sign is dropped, so this method suits
      // non-negative bases of one word. With top at 0 there is no valid word to read, hence the
      // explicit zero.
      return BN_mod_exp_mont_word(r, a->top ? a->d[0] : 0, p, m, c, nullptr);
    case kCtFlag: {
      // The flag goes on a local number because p is const and the caller goes on using it
      // unflagged with the other methods.
      BIGNUM secret;
      bn_init(&secret);
      BN_with_flags(&secret, p, BN_FLG_CONSTTIME);  // handed on to the constant-time method
      return BN_mod_exp_mont(r, a, &secret, m, c, nullptr);
    }
  }
  // Reached only by a value outside the enum; 0 counts as a failure, so the caller's ASSERT_TRUE
  // stops the test.
  return 0;
}

// Anything to the power zero is 1, but that 1 must still be reduced: modulo 7 it stays 1, modulo 1
// it becomes 0. A shortcut that returns 1 for a zero exponent without looking at the modulus fails
// here.
TEST_F(BnExp, ZeroExponentAndUnitModulus) {
  Bn one = from_hex("1"), seven = from_hex("7"), zero(BN_new()), base = from_hex("123"),
     r(BN_new());
  Bn mone = from_hex("-1");
  // The base 0x123 fits in one word, which is why kWord can take part in this loop.
  for (Method m : {kDispatch, kMont, kConstTime, kRecp, kSimple, kWord}) {
    ASSERT_TRUE(run(m, r.get(), base.get(), zero.get(), one.get(), ctx())) << m;
    EXPECT_TRUE(BN_is_zero(r.get())) << m;
    // r still holds 0 from the call before, so a result of one has to be written by this call.
    ASSERT_TRUE(run(m, r.get(), base.get(), zero.get(), seven.get(), ctx())) << m;
    EXPECT_TRUE(BN_is_one(r.get())) << m;
    ASSERT_TRUE(run(m, r.get(), base.get(), seven.get(), one.get(), ctx())) << m;
    EXPECT_TRUE(BN_is_zero(r.get())) << m;
    // A modulus of -1 has magnitude 1, so zero is again the only residue.
    ASSERT_TRUE(run(m, r.get(), base.get(), zero.get(), mone.get(), ctx())) << m;
    EXPECT_TRUE(BN_is_zero(r.get())) << m;
  }
  // Both powers are 1 here, and their product must also be reduced to 0 modulo 1.
  ASSERT_TRUE(BN_mod_exp2_mont(r.get(), base.get(), zero.get(), base.get(), zero.get(), one.get(),
                               ctx(), nullptr));
  EXPECT_TRUE(BN_is_zero(r.get()));
}

TEST_F(BnExp, RefusalsAndEvenModuli) {
  Bn a = from_hex("3"), p = from_hex("5"), even = from_hex("10"), odd = from_hex("11"), r(BN_new());
  // Empties the error queue so that the reasons read below come from the calls in this test.
  ERR_clear_error();
  EXPECT_EQ(BN_mod_exp_mont(r.get(), a.get(), p.get(), even.get(), ctx(), nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_CALLED_WITH_EVEN_MODULUS);
  EXPECT_EQ(BN_mod_exp_mont_consttime(r.get(), a.get(), p.get(), even.get(), ctx(), nullptr), 0);
  EXPECT_EQ(BN_mod_exp_mont_word(r.get(), 3, p.get(), even.get(), ctx(), nullptr), 0);
  EXPECT_EQ(
      BN_mod_exp2_mont(r.get(), a.get(), p.get(), a.get(), p.get(), even.get(), ctx(), nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_CALLED_WITH_EVEN_MODULUS);
  ERR_clear_error();

  // The flag is set on a copy, so p stays an ordinary exponent for the aliasing check further
  // down.
  Bn secret(BN_dup(p.get()));
  BN_set_flags(secret.get(), BN_FLG_CONSTTIME);
  // This method accepts even moduli, as the differential test shows, so the refusal is due to the
  // flagged exponent and the reason code confirms it.
  EXPECT_EQ(BN_mod_exp_recp(r.get(), a.get(), secret.get(), even.get(), ctx()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  // The modulus is odd from here on, which leaves the flag as the cause of the refusals.
  EXPECT_EQ(BN_mod_exp_simple(r.get(), a.get(), secret.get(), odd.get(), ctx()), 0);
  EXPECT_EQ(BN_mod_exp_mont_word(r.get(), 3, secret.get(), odd.get(), ctx(), nullptr), 0);
  EXPECT_EQ(BN_exp(r.get(), a.get(), secret.get(), ctx()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  ERR_clear_error();
  // The result is the same object as the modulus. The exponent is the unflagged p, so the reason
  // must be the invalid argument and not the constant-time flag.
  EXPECT_EQ(BN_mod_exp_simple(odd.get(), a.get(), p.get(), odd.get(), ctx()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_INVALID_ARGUMENT);
  ERR_clear_error();
  // The constant-time flag on the exponent takes the constant-time method: it still works.
  ASSERT_TRUE(BN_mod_exp_mont(r.get(), a.get(), secret.get(), odd.get(), ctx(), nullptr));
  EXPECT_EQ(to_hex(r.get()), "5");  // 3^5 = 243 = 14 * 17 + 5
  // Refused calls must hand back their temporaries too: after all the early exits above, the
  // context counts none in use.
  EXPECT_EQ(ctx()->used, 0u);
}

TEST_F(BnExp, PlainPower) {
  // The exponent is hexadecimal: 0x65 is 101, an odd number, so the negative base gives a negative
  // result.
  Bn a = from_hex("-3"), p = from_hex("65"), r(BN_new()), zero(BN_new());
  ASSERT_TRUE(BN_exp(r.get(), a.get(), p.get(), ctx()));
  EXPECT_EQ(to_hex(r.get()), "-10ed2fb5f35a6390311c5e66183bd78016da83b73");  // (-3)^101
  ASSERT_TRUE(BN_exp(r.get(), a.get(), zero.get(), ctx()));
  EXPECT_TRUE(BN_is_one(r.get()));
  // The result overwrites the base, so the base must not be read again once the result has been
  // written.
  ASSERT_TRUE(BN_exp(a.get(), a.get(), p.get(), ctx()));
  EXPECT_EQ(to_hex(a.get()), "-10ed2fb5f35a6390311c5e66183bd78016da83b73");
}

// Uses the bases m, 0 and -1. The first two must give zero for a non-zero exponent, the last must
// act as m - 1: modulo 7, (-1)^3 and 6^3 = 216 both leave 6.
TEST_F(BnExp, SpecialBases) {
  Rng rng;
  for (int words : {1, 5, 16}) {
    Bn m = rng.number(words, false);
    // The Montgomery methods refuse even moduli, so the lowest bit is forced on.
    m->d[0] |= 1;
    Bn p = rng.number(3, false), r(BN_new()), want(BN_new()), mm1(BN_dup(m.get()));
    ASSERT_TRUE(BN_sub_word(mm1.get(), 1));
    Bn mone = from_hex("-1"), zero(BN_new());
    // The expected value comes from the already reduced base m - 1, while the methods below get -1
    // and have to bring it into range themselves.
    ASSERT_TRUE(BN_mod_exp_simple(want.get(), mm1.get(), p.get(), m.get(), ctx()));
    // kWord is left out because run() would pass it only the low word of m and would lose the sign
    // of -1.
    for (Method method : {kDispatch, kMont, kConstTime, kRecp, kSimple, kCtFlag}) {
      ASSERT_TRUE(run(method, r.get(), m.get(), p.get(), m.get(), ctx()));
      EXPECT_TRUE(BN_is_zero(r.get())) << method;
      ASSERT_TRUE(run(method, r.get(), zero.get(), p.get(), m.get(), ctx()));
      EXPECT_TRUE(BN_is_zero(r.get())) << method;
      ASSERT_TRUE(run(method, r.get(), mone.get(), p.get(), m.get(), ctx()));
      EXPECT_EQ(to_hex(r.get()), to_hex(want.get())) << method;
    }
  }
}

// The base is 2^31 and its square 2^62 no longer fits a 32-bit word, so the one-word method must
// move to full numbers at the first squaring. The general method supplies the expected value.
TEST_F(BnExp, OneWordBaseOverflowsOnTheFirstSquare) {
  Rng rng;
  Bn m = rng.number(64, false);
  m->d[0] |= 1;
  Bn p = rng.number(64, false), a = from_hex("80000000"), r(BN_new()), want(BN_new());
  ASSERT_TRUE(BN_mod_exp_mont_word(r.get(), 0x80000000u, p.get(), m.get(), ctx(), nullptr));
  ASSERT_TRUE(BN_mod_exp_mont(want.get(), a.get(), p.get(), m.get(), ctx(), nullptr));
  EXPECT_EQ(to_hex(r.get()), to_hex(want.get()));
}

TEST_F(BnExp, DoubleExponentiation) {
  Rng rng;
  Bn m = rng.number(8, false);
  m->d[0] |= 1;
  Bn a1 = rng.number(8), a2 = rng.number(8), p1 = rng.number(5, false), zero(BN_new());
  Bn r(BN_new()), want(BN_new());
  // With a zero second exponent the second factor is 1, so the double form must agree with a
  // single exponentiation.
  ASSERT_TRUE(
      BN_mod_exp2_mont(r.get(), a1.get(), p1.get(), a2.get(), zero.get(), m.get(), ctx(), nullptr));
  ASSERT_TRUE(BN_mod_exp_mont(want.get(), a1.get(), p1.get(), m.get(), ctx(), nullptr));
  EXPECT_EQ(to_hex(r.get()), to_hex(want.get()));
  // A zero base with a zero exponent contributes one.
  ASSERT_TRUE(BN_mod_exp2_mont(r.get(), a1.get(), p1.get(), zero.get(), zero.get(), m.get(), ctx(),
                               nullptr));
  EXPECT_EQ(to_hex(r.get()), to_hex(want.get()));
  // For a negative base only the range is checked here, 0 <= r < m; the differential test compares
  // values with Python.
  BN_set_negative(a1.get(), 1);
  ASSERT_TRUE(
      BN_mod_exp2_mont(r.get(), a1.get(), p1.get(), a2.get(), p1.get(), m.get(), ctx(), nullptr));
  EXPECT_FALSE(BN_is_negative(r.get()));
  EXPECT_LT(BN_cmp(r.get(), m.get()), 0);
}

TEST_F(BnExp, ConstTimePowerBufferOnTheStackOrAllocated) {
  Rng rng;
  // The modulus length is the 20 or 4 in the sums below. The exponent length matters too, as it
  // sets how many powers the table holds.
  struct Case {
    int mod_words, exp_words;
    bool allocates;
  };
  // 4 * (20 * 64 + 64) = 5376 bytes is allocated; 4 * (4 * 8 + 8) = 160 bytes is not.
  const Case cases[] = {{20, 30, true}, {4, 1, false}};
  for (const Case& c : cases) {
    Bn m = rng.number(c.mod_words, false);
    m->d[0] |= 1;
    Bn a = rng.number(c.mod_words - 1, false), p = rng.number(c.exp_words, false);
    Bn r(BN_new()), want(BN_new());
    ASSERT_TRUE(BN_mod_exp_simple(want.get(), a.get(), p.get(), m.get(), ctx()));
    // Warm the pool and the result so that only the power buffer can allocate.
    ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), a.get(), p.get(), m.get(), ctx(), nullptr));
    // Built before allocations are made to fail and then passed in, so that the measured call need
    // not set up a context of its own.
    BN_MONT_CTX* mont = BN_MONT_CTX_new();
    ASSERT_TRUE(BN_MONT_CTX_set(mont, m.get(), ctx()));
    // From here the next pool allocation fails. It is switched off again right after the one call,
    // before to_hex or an assertion can run with the failure still armed.
    host::fake::fail_pool_alloc_after(0);
    const int ok = BN_mod_exp_mont_consttime(r.get(), a.get(), p.get(), m.get(), ctx(), mont);
    host::fake::fail_pool_alloc_after(-1);
    ERR_clear_error();
    // Works in both directions: the 20-word case must fail, which shows that it allocates, and the
    // 4-word case must succeed, which shows that it does not.
    EXPECT_EQ(ok == 0, c.allocates) << c.mod_words;
    if (ok) {
      EXPECT_EQ(to_hex(r.get()), to_hex(want.get()));
    }
    // mont is a raw pointer, unlike the Bn values, and has to be freed in each round.
    BN_MONT_CTX_free(mont);
  }
}

TEST_F(BnExp, PairRunsBoth) {
  Rng rng;
  Bn m1 = rng.number(8, false), m2 = rng.number(8, false);
  m1->d[0] |= 1;
  m2->d[0] |= 1;
  Bn a = rng.number(7, false), p = rng.number(8, false), r1(BN_new()), r2(BN_new());
  Bn w1(BN_new()), w2(BN_new()), even = from_hex("100");
  // Both halves share the base and the exponent and differ in the modulus, so results written to
  // the wrong output would show up.
  ASSERT_TRUE(tsrl_bn_mod_exp_mont_pair(r1.get(), a.get(), p.get(), m1.get(), nullptr, r2.get(),
                                        a.get(), p.get(), m2.get(), nullptr, ctx()));
  ASSERT_TRUE(BN_mod_exp_simple(w1.get(), a.get(), p.get(), m1.get(), ctx()));
  ASSERT_TRUE(BN_mod_exp_simple(w2.get(), a.get(), p.get(), m2.get(), ctx()));
  EXPECT_EQ(to_hex(r1.get()), to_hex(w1.get()));
  EXPECT_EQ(to_hex(r2.get()), to_hex(w2.get()));
  // Clears the earlier answer; otherwise the comparison after the failing call would pass on the
  // old value.
  BN_zero(r1.get());
  // The even second modulus makes the whole call return 0, yet r1 is filled in. A caller must not
  // read 0 as meaning that the outputs were left alone.
  EXPECT_EQ(tsrl_bn_mod_exp_mont_pair(r1.get(), a.get(), p.get(), m1.get(), nullptr, r2.get(),
                                      a.get(), p.get(), even.get(), nullptr, ctx()),
            0);
  EXPECT_EQ(to_hex(r1.get()), to_hex(w1.get()));  // the first still ran
  ERR_clear_error();
}

// Moduli of odd and even word counts around the bounds of the limb paths (4 words, 256 words),
// with the constant-time and the sliding-window methods, bases of m - 1 and random ones, against
// Python.
TEST_F(BnExp, LongAndShortModuliOfBothParitiesAgainstPython) {
  if (!python_available()) GTEST_SKIP() << "python3 is not available";
  Rng rng;
  std::vector<std::string> lines, got;
  // Lengths on both sides of 64 and 256 words are included, so a path chosen by size or parity is
  // entered and left.
  for (int mw : {4, 5, 6, 7, 8, 63, 64, 65, 128, 255, 256, 257, 258}) {
    Bn m = rng.number(mw, false);
    m->d[0] |= 1;
    if (rng.coin()) m->d[mw - 1] |= 0x80000000u;
    // Up to 12 exponent words for moduli below 64 words and up to 3 from there on, as each
    // multiplication costs far more at the larger sizes.
    Bn p = rng.number(1 + static_cast<int>(rng.below(mw < 64 ? 12 : 3)), false);
    Bn top(BN_new());
    // m - 1 is the largest reduced base, which puts the most strain on carries and on the final
    // subtraction.
    ASSERT_TRUE(BN_sub(top.get(), m.get(), BN_value_one()));
    Bn rnd = rng.number(mw, false);
    for (BIGNUM* a : {top.get(), rnd.get()}) {
      const std::string line =
          "powmod " + to_hex(a) + " " + to_hex(p.get()) + " " + to_hex(m.get());
      for (Method method : {kMont, kConstTime}) {
        Bn r(BN_new());
        ASSERT_TRUE(run(method, r.get(), a, p.get(), m.get(), ctx())) << method;
        // The request is stored once per method, so lines, got and later want share one index.
        lines.push_back(line);
        got.push_back(to_hex(r.get()));
      }
    }
  }
  std::vector<std::string> want;
  ASSERT_TRUE(python_eval(lines, &want));
  // Checked before the loop because want is indexed by the positions of lines.
  ASSERT_EQ(want.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(got[i], want[i]) << lines[i];
}

// The short exponents of public keys on the limb path (even word counts): odd ones end on a
// product with the plain base, even ones take the window scan; bases above the modulus, zero and
// m - 1, the result written over the base.
TEST_F(BnExp, ShortExponentsOnTheLimbPathAgainstPython) {
  if (!python_available()) GTEST_SKIP() << "python3 is not available";
  Rng rng;
  std::vector<std::string> lines, got;
  for (int mw : {4, 8, 64, 128}) {
    Bn m = rng.number(mw, false);
    m->d[0] |= 1;
    // The top bit gives the modulus its full length, 128 bits for 4 words.
    m->d[mw - 1] |= 0x80000000u;
    Bn top(BN_new()), zero(BN_new());
    ASSERT_TRUE(BN_sub(top.get(), m.get(), BN_value_one()));
    // One word longer than the modulus, so it has to be reduced before the exponentiation can
    // start.
    Bn above = rng.number(mw + 1, false);
    Bn rnd = rng.number(mw, false);
    // In hexadecimal: 3, 65537 and the 23 one bits of 0x7fffff are odd, 65536 and 2 are even.
    for (const char* e : {"3", "10001", "7fffff", "10000", "2"}) {
      Bn p = from_hex(e);
      for (BIGNUM* a : {top.get(), zero.get(), above.get(), rnd.get()}) {
        lines.push_back("powmod " + to_hex(a) + " " + to_hex(p.get()) + " " + to_hex(m.get()));
        // r begins as a copy of the base and serves as both input and output; the original must
        // survive for the exponents that follow.
        Bn r(BN_dup(a));
        ASSERT_TRUE(BN_mod_exp_mont(r.get(), r.get(), p.get(), m.get(), ctx(), nullptr)) << e;
        got.push_back(to_hex(r.get()));
      }
    }
  }
  std::vector<std::string> want;
  ASSERT_TRUE(python_eval(lines, &want));
  ASSERT_EQ(want.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(got[i], want[i]) << lines[i];
}

// Random moduli and exponents, every method, the window boundaries of both window tables.
TEST_F(BnExp, DifferentialAgainstPython) {
  if (!python_available()) GTEST_SKIP() << "python3 is not available";
  Rng rng;
  std::vector<std::string> lines, got;
  // Turns the result into text at once, so the same r can be overwritten by the next call while
  // its request and answer stay paired.
  auto add = [&](const std::string& line, const BIGNUM* r) {
    lines.push_back(line);
    got.push_back(to_hex(r));
  };
  // Exponent lengths in bits: the two shortest, then neighbours such as 23 and 24 or 671 and 672,
  // where the window size changes between one and the next.
  std::vector<int> exp_bits = {1, 2, 23, 24, 79, 80, 239, 240, 671, 672, 937, 938};
  for (int i = 0; i < 40; ++i) exp_bits.push_back(1 + static_cast<int>(rng.below(1100)));
  for (int bits : exp_bits) {
    const int mw = 1 + static_cast<int>(rng.below(40));
    Bn m = rng.number(mw, false);
    if (rng.coin()) m->d[mw - 1] |= 0x80000000u;  // the short form of one in Montgomery form
    Bn p(BN_new());
    // Setting the top bit first fixes the exact length; for 24 bits, bit 23 is set and bits 0 to
    // 22 are left to chance.
    ASSERT_TRUE(BN_set_bit(p.get(), bits - 1));
    for (int b = 0; b < bits - 1; ++b) {
      if (rng.coin()) {
        ASSERT_TRUE(BN_set_bit(p.get(), b));
      }
    }
    // The base has 1 to mw + 2 words and can therefore be longer than the modulus.
    Bn a = rng.number(1 + static_cast<int>(rng.below(mw + 2)));
    Bn r(BN_new());
    const std::string tail = " " + to_hex(p.get()) + " " + to_hex(m.get());
    std::string line = "powmod " + to_hex(a.get()) + tail;
    // The modulus may still be even at this point, so only the three methods that accept one are
    // run.
    ASSERT_TRUE(run(kDispatch, r.get(), a.get(), p.get(), m.get(), ctx()));
    add(line, r.get());
    ASSERT_TRUE(run(kRecp, r.get(), a.get(), p.get(), m.get(), ctx()));
    add(line, r.get());
    ASSERT_TRUE(run(kSimple, r.get(), a.get(), p.get(), m.get(), ctx()));
    add(line, r.get());
    // Changes the modulus, which is why the request text is built again before the Montgomery
    // methods run.
    m->d[0] |= 1;
    const std::string otail = " " + to_hex(p.get()) + " " + to_hex(m.get());
    line = "powmod " + to_hex(a.get()) + otail;
    for (Method method : {kDispatch, kMont, kConstTime, kRecp, kSimple, kCtFlag}) {
      ASSERT_TRUE(run(method, r.get(), a.get(), p.get(), m.get(), ctx())) << method;
      add(line, r.get());
    }
    // The constant-time method with leading zero words in the exponent.
    Bn padded(BN_dup(p.get()));
    // Room for two more words must exist before they are written. Raising top then makes the zeros
    // part of the number, while its value, and so the expected answer, stays the same.
    ASSERT_TRUE(bn_wexpand(padded.get(), padded->top + 2));
    padded->d[padded->top] = padded->d[padded->top + 1] = 0;
    padded->top += 2;
    ASSERT_TRUE(BN_mod_exp_mont_consttime(r.get(), a.get(), padded.get(), m.get(), ctx(), nullptr));
    add(line, r.get());
    const BN_ULONG w = rng.word() | 1;
    Bn aw = from_u64(w);
    ASSERT_TRUE(BN_mod_exp_mont_word(r.get(), w, p.get(), m.get(), ctx(), nullptr));
    add("powmod " + to_hex(aw.get()) + otail, r.get());
    // Result over the exponent and over the base.
    Bn pp(BN_dup(p.get())), aa(BN_dup(a.get()));
    // The output is also the exponent, so the method must have finished reading it before it
    // writes the result.
    ASSERT_TRUE(BN_mod_exp_mont(pp.get(), a.get(), pp.get(), m.get(), ctx(), nullptr));
    add(line, pp.get());
    ASSERT_TRUE(BN_mod_exp_mont_consttime(aa.get(), aa.get(), p.get(), m.get(), ctx(), nullptr));
    add(line, aa.get());
    // The second exponent is about half as long as the first: for 672 bits it is drawn with 11
    // words against 21, so the two scans start at different heights.
    Bn a2 = rng.number(1 + static_cast<int>(rng.below(mw))), p2 = rng.number(1 + bits / 64, false);
    ASSERT_TRUE(
        BN_mod_exp2_mont(r.get(), a.get(), p.get(), a2.get(), p2.get(), m.get(), ctx(), nullptr));
    add("pow2mod " + to_hex(a.get()) + " " + to_hex(p.get()) + " " + to_hex(a2.get()) + " " +
            to_hex(p2.get()) + " " + to_hex(m.get()),
        r.get());
  }
  // There is no modulus to keep these results small, so the inputs are: at most 4 words to the
  // power 39, which stays within 39 * 128 = 4992 bits.
  for (int i = 0; i < 30; ++i) {
    Bn a = rng.number(1 + static_cast<int>(rng.below(4))), p = from_u64(rng.below(40)), r(BN_new());
    ASSERT_TRUE(BN_exp(r.get(), a.get(), p.get(), ctx()));
    add("pow " + to_hex(a.get()) + " " + to_hex(p.get()), r.get());
  }
  std::vector<std::string> want;
  ASSERT_TRUE(python_eval(lines, &want));
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(got[i], want[i]) << lines[i];
  // One leaked temporary in any of the calls above would leave this count above zero.
  EXPECT_EQ(ctx()->used, 0u);
}

}  // namespace
}  // namespace tsrl::test::bn
