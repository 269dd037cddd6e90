// Modular inverse by its three algorithms and the greatest common divisor, against Python.
#include "bn_test_support.h"
#include "tessrel/err.h"

namespace tsrl::test::bn {
namespace {

using BnGcd = BnTest;

TEST_F(BnGcd, InverseCases) {
  struct Case {
    const char *a, *n, *want;  // want null: no inverse
  };
  const Case cases[] = {
      {"3", "b", "4"},
      {"-3", "b", "7"},
      {"3", "-b", "4"},
      {"0", "b", nullptr},
      {"5", "1", nullptr},
      {"5", "-1", nullptr},
      {"5", "0", nullptr},
      {"6", "9", nullptr},
      {"10", "b", "9"},  // reduced first
      // Even moduli (the constant-time path turns the roles of a and n).
      {"3", "a", "7"},
      {"1", "a", "1"},
      {"d", "a", "7"},
      {"-3", "a", "3"},
      {"4", "a", nullptr},
      {"5", "a", nullptr},
      {"10001", "1e2a4c", "7bb9"},
  };
  for (const Case& c : cases) {
    for (int ct = 0; ct < 2; ++ct) {
      Bn a = from_hex(c.a), n = from_hex(c.n), r(BN_new());
      if (ct) BN_set_flags(a.get(), BN_FLG_CONSTTIME);
      ERR_clear_error();
      BIGNUM* got = BN_mod_inverse(r.get(), a.get(), n.get(), ctx());
      if (c.want == nullptr) {
        EXPECT_EQ(got, nullptr) << c.a << " mod " << c.n;
        EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_NO_INVERSE);
      } else {
        ASSERT_EQ(got, r.get()) << c.a << " mod " << c.n;
        EXPECT_EQ(to_hex(r.get()), c.want);
      }
    }
  }
  ERR_clear_error();
  // The core reports through its flag only.
  Bn z(BN_new()), n = from_hex("b");
  int noinv = 0;
  EXPECT_EQ(int_bn_mod_inverse(nullptr, z.get(), n.get(), ctx(), &noinv), nullptr);
  EXPECT_EQ(noinv, 1);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // A constant-time operand of an odd modulus: the core answers at the modulus' three words
  // (the blinding keeps it so), the front end normalises; 7 is the inverse of 7^-1.
  Bn m = from_hex("80000000000000000000001d"), s = from_hex("4924924924924924924924a3");
  BN_set_flags(s.get(), BN_FLG_CONSTTIME);
  Bn core(int_bn_mod_inverse(nullptr, s.get(), m.get(), ctx(), &noinv));
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(noinv, 0);
  EXPECT_EQ(core->top, 3);
  EXPECT_EQ(core->d[0], 7u);
  EXPECT_EQ(core->d[1] | core->d[2], 0u);
  Bn front(BN_mod_inverse(nullptr, s.get(), m.get(), ctx()));
  ASSERT_NE(front, nullptr);
  EXPECT_EQ(to_hex(front.get()), "7");
  EXPECT_TRUE(normalised(front.get()));
  // A null context and a fresh result.
  Bn a = from_hex("3");
  Bn fresh(BN_mod_inverse(nullptr, a.get(), n.get(), nullptr));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(to_hex(fresh.get()), "4");
  EXPECT_EQ(ctx()->used, 0u);
}

TEST_F(BnGcd, GcdCases) {
  struct Case {
    const char *a, *b, *want;
  };
  const Case cases[] = {
      {"0", "0", "0"},
      {"c", "12", "6"},
      {"-c", "12", "6"},
      {"0", "-5", "5"},
      {"-5", "0", "5"},
      {"1", "1", "1"},
      {"100000000", "300000000", "100000000"},
      {"7", "5", "1"},
  };
  for (const Case& c : cases) {
    Bn a = from_hex(c.a), b = from_hex(c.b), r(BN_new());
    ASSERT_TRUE(BN_gcd(r.get(), a.get(), b.get(), ctx()));
    EXPECT_EQ(to_hex(r.get()), c.want) << c.a << ", " << c.b;
    EXPECT_TRUE(normalised(r.get()));
  }
}

TEST_F(BnGcd, CoprimeLeavesNoErrors) {
  Bn four = from_hex("4"), nine = from_hex("9"), six = from_hex("6");
  ERR_clear_error();
  EXPECT_EQ(BN_are_coprime(four.get(), nine.get(), ctx()), 1);
  // The test runs on a constant-time view: the caller's number keeps its flags.
  EXPECT_EQ(BN_get_flags(four.get(), BN_FLG_CONSTTIME), 0);
  EXPECT_EQ(BN_are_coprime(six.get(), nine.get(), ctx()), 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(BN_get_flags(six.get(), BN_FLG_CONSTTIME), 0);
}

TEST_F(BnGcd, DifferentialAgainstPython) {
  if (!python_available()) GTEST_SKIP() << "python3 is not available";
  Rng rng;
  std::vector<std::string> lines, got;
  for (int i = 0; i < 300; ++i) {
    // Odd moduli up to 2048 bits take the binary algorithm, larger or even ones the general one.
    const int nw = 1 + static_cast<int>(rng.below(i % 3 == 0 ? 80 : 64));
    Bn n = rng.number(nw);
    // Cleared through the library, so that a modulus of magnitude 1 becomes a normalised zero.
    if (rng.below(3) == 0) {
      ASSERT_TRUE(BN_clear_bit(n.get(), 0));
    }
    if (BN_abs_is_word(n.get(), 1) || BN_is_zero(n.get())) continue;
    Bn a = rng.number(1 + static_cast<int>(rng.below(nw + 3)));
    const std::string line = "inverse " + to_hex(a.get()) + " " + to_hex(n.get());
    for (int ct = 0; ct < 2; ++ct) {
      Bn aa(BN_dup(a.get())), r(BN_new());
      if (ct) BN_set_flags(aa.get(), BN_FLG_CONSTTIME);
      BIGNUM* res = BN_mod_inverse(r.get(), aa.get(), n.get(), ctx());
      lines.push_back(line);
      got.push_back(res == nullptr ? "none" : to_hex(r.get()));
    }
    ERR_clear_error();
    Bn g(BN_new()), b = rng.number(1 + static_cast<int>(rng.below(nw)));
    // Shared factors of two and more.
    if (rng.coin()) {
      ASSERT_TRUE(BN_lshift(a.get(), a.get(), static_cast<int>(rng.below(70))));
      ASSERT_TRUE(BN_mul(b.get(), b.get(), a.get(), ctx()));
    }
    ASSERT_TRUE(BN_gcd(g.get(), a.get(), b.get(), ctx()));
    lines.push_back("gcd " + to_hex(a.get()) + " " + to_hex(b.get()));
    got.push_back(to_hex(g.get()));
  }
  std::vector<std::string> want;
  ASSERT_TRUE(python_eval(lines, &want));
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(got[i], want[i]) << lines[i];
}

}  // namespace
}  // namespace tsrl::test::bn
