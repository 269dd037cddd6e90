// Random numbers over a deterministic byte source: the top and bottom bit rules, the range draws
// and their edge cases, and the failure without a generator.
#include <vector>

#include "bn_rand_double.h"
#include "bn_test_support.h"
#include "tessrel/err.h"

namespace tsrl::test::bn {
namespace {

using BnRand = BnTest;
using RandFn = int (*)(BIGNUM*, int, int, int);

// The checks spell out the rules: a negative top only bounds the length, 0 sets the highest bit,
// and 1 or more sets the two highest. A nonzero bottom makes the number odd. The values -2 and 2
// show that the rules go by range and not by exact constants.
TEST_F(BnRand, TopAndBottomRules) {
  RandDouble rnd;
  const RandFn fns[] = {BN_rand, BN_pseudo_rand, BN_priv_rand, BN_bntest_rand};
  for (RandFn f : fns) {
    Bn r(BN_new());
    for (int bits = 1; bits <= 80; ++bits) {
      for (int top = -2; top <= 2; ++top) {
        for (int bottom = 0; bottom <= 2; ++bottom) {
          // A one-bit number has no second-highest bit, so this combination is refused;
          // LengthEdgeCases checks that error.
          if (bits == 1 && top > 0) continue;
          for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(f(r.get(), bits, top, bottom)) << bits << " " << top;
            ASSERT_TRUE(normalised(r.get()));
            EXPECT_LE(BN_num_bits(r.get()), bits);
            if (top >= 0) {
              EXPECT_EQ(BN_num_bits(r.get()), bits) << bits << " " << top;
            }
            if (top >= 1) {
              // For bits = 9 the highest bit is number 8, and this looks at number 7.
              EXPECT_TRUE(BN_is_bit_set(r.get(), bits - 2)) << bits << " " << top;
            }
            if (bottom) {
              EXPECT_TRUE(BN_is_odd(r.get()));
            }
          }
        }
      }
    }
  }
}

TEST_F(BnRand, LengthEdgeCases) {
  RandDouble rnd;
  Bn r(BN_new());
  // A nonzero start value shows that a draw of zero bits really writes zero.
  ASSERT_TRUE(BN_set_word(r.get(), 5));
  ASSERT_TRUE(BN_rand(r.get(), 0, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY));
  EXPECT_TRUE(BN_is_zero(r.get()));
  // Zero bits are accepted only with TOP_ANY and BOTTOM_ANY, as no bit exists that could be
  // forced. Even top = -2, which passes for longer numbers, is refused here. A negative length and
  // a one-bit number with two top bits fail as well.
  const struct {
    int bits, top, bottom;
  } bad[] = {{0, 0, 0}, {0, -1, 1}, {0, -2, 0}, {-1, -1, 0}, {1, 1, 0}};
  for (const auto& b : bad) {
    ERR_clear_error();
    EXPECT_EQ(BN_rand(r.get(), b.bits, b.top, b.bottom), 0) << b.bits << " " << b.top;
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_BITS_TOO_SMALL);
  }
  // With its only bit forced, a one-bit number can be nothing but 1.
  ASSERT_TRUE(BN_rand(r.get(), 1, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY));
  EXPECT_TRUE(BN_is_one(r.get()));
  // At 9 bits the two forced bits, 8 and 7, fall into different bytes of the draw.
  ASSERT_TRUE(BN_rand(r.get(), 9, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ANY));
  EXPECT_TRUE(BN_is_bit_set(r.get(), 8) && BN_is_bit_set(r.get(), 7));
  EXPECT_EQ(BN_num_bits(r.get()), 9);
  // 8 bits with no top rule: every value of the byte appears.
  std::vector<int> seen(256);
  // 4000 draws give each of the 256 values about 15.6 hits on average, so a missing value points
  // to a bit that is stuck or masked. The seeded source makes the outcome the same on every run.
  for (int i = 0; i < 4000; ++i) {
    ASSERT_TRUE(BN_rand(r.get(), 8, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY));
    seen[BN_get_word(r.get())] = 1;
  }
  for (int v = 0; v < 256; ++v) EXPECT_EQ(seen[v], 1) << v;
  ERR_clear_error();
}

TEST_F(BnRand, RangesAreUniform) {
  RandDouble rnd;
  using RangeFn = int (*)(BIGNUM*, const BIGNUM*);
  const RangeFn fns[] = {BN_rand_range, BN_pseudo_rand_range, BN_priv_rand_range};
  for (RangeFn f : fns) {
    // 8 = 1000b takes the one-bit-longer draw with subtractions; 12 = 1100b the plain one.
    for (BN_ULONG n : {2u, 3u, 5u, 8u, 12u, 17u, 31u}) {
      Bn range(BN_new()), r(BN_new());
      ASSERT_TRUE(BN_set_word(range.get(), n));
      // Scaling the draws with n gives each value an expected count of 1000, the constant used in
      // the chi-square sum below.
      const int draws = 1000 * static_cast<int>(n);
      std::vector<int> count(n);
      for (int i = 0; i < draws; ++i) {
        ASSERT_TRUE(f(r.get(), range.get()));
        // This has to be fatal, because the value is the index into count, which has just n
        // entries.
        ASSERT_LT(BN_get_word(r.get()), n);
        ++count[BN_get_word(r.get())];
      }
      double chi = 0;
      for (int c : count) chi += (c - 1000.0) * (c - 1000.0) / 1000.0;
      // Far above the 99.9 % point of chi-square with n - 1 <= 30 degrees of freedom (59.7).
      EXPECT_LT(chi, 70.0) << "range " << n;
    }
  }
  Bn r(BN_new()), one(BN_new()), zero(BN_new()), neg(BN_new());
  ASSERT_TRUE(BN_set_word(one.get(), 1));
  ASSERT_TRUE(BN_set_word(neg.get(), 7));
  BN_set_negative(neg.get(), 1);
  // The only number below 1 is 0, and the 9 stored here shows that it is written.
  ASSERT_TRUE(BN_set_word(r.get(), 9));
  ASSERT_TRUE(BN_rand_range(r.get(), one.get()));
  EXPECT_TRUE(BN_is_zero(r.get()));
  // A range of zero or below contains no number, so both the plain and the fixed-top draw must
  // report an invalid range instead of searching for one.
  for (const BIGNUM* bad : {zero.get(), neg.get()}) {
    ERR_clear_error();
    EXPECT_EQ(BN_rand_range(r.get(), bad), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_INVALID_RANGE);
    EXPECT_EQ(tsrl_bn_priv_rand_range_fixed_top(r.get(), bad, 0, ctx()), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_INVALID_RANGE);
  }
  ERR_clear_error();
  EXPECT_EQ(BN_rand_range(nullptr, one.get()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  ERR_clear_error();
}

TEST_F(BnRand, FixedTopKeepsTheWordCount) {
  RandDouble rnd;
  Rng rng;
  for (int i = 0; i < 200; ++i) {
    Bn range = rng.number(1 + static_cast<int>(rng.below(6)), false);
    // A range of 1 admits only zero and is left out of the length check.
    if (BN_is_one(range.get())) continue;
    Bn r(BN_new());
    ASSERT_TRUE(tsrl_bn_priv_rand_range_fixed_top(r.get(), range.get(), 0, ctx()));
    // The length follows from the range and not from the value drawn: under a 33-bit range top is
    // 2 even when the high word is zero. Trimming it would reveal that the secret number is small.
    EXPECT_EQ(r->top, (BN_num_bits(range.get()) + 31) / 32);
    EXPECT_TRUE(BN_get_flags(r.get(), BN_FLG_CONSTTIME));
    EXPECT_LT(BN_ucmp(r.get(), range.get()), 0);
  }
}

TEST_F(BnRand, DsaNonce) {
  RandDouble rnd;
  Rng rng;
  const unsigned char msg[] = "message digest";
  for (int i = 0; i < 60; ++i) {
    // Range and private key get independent lengths, so the key may be longer than the range. Its
    // 24 words at most are 768 bits, exactly the 96 bytes still accepted.
    Bn range = rng.number(1 + static_cast<int>(rng.below(16)), false);
    if (BN_is_one(range.get())) continue;
    Bn priv = rng.number(1 + static_cast<int>(rng.below(24)), false);
    Bn k1(BN_new()), k2(BN_new());
    ASSERT_TRUE(
        tsrl_bn_gen_dsa_nonce_fixed_top(k1.get(), range.get(), priv.get(), msg, sizeof msg, ctx()));
    // The fixed-top nonce keeps the word count of the range, while BN_generate_dsa_nonce below has
    // to return a normalised number from the same inputs.
    EXPECT_EQ(k1->top, (BN_num_bits(range.get()) + 31) / 32);
    EXPECT_TRUE(BN_get_flags(k1.get(), BN_FLG_CONSTTIME));
    EXPECT_LT(BN_ucmp(k1.get(), range.get()), 0);
    ASSERT_TRUE(BN_generate_dsa_nonce(k2.get(), range.get(), priv.get(), msg, sizeof msg, ctx()));
    EXPECT_TRUE(normalised(k2.get()));
    EXPECT_LT(BN_cmp(k2.get(), range.get()), 0);
    // Fresh random bytes: equal inputs give different nonces over wide ranges.
    if (BN_num_bits(range.get()) > 64) {
      // In a narrow range two separate nonces may well coincide, so they are compared only where a
      // chance match is negligible.
      EXPECT_NE(BN_cmp(k1.get(), k2.get()), 0);
    }
  }
  // A private key longer than 96 bytes is refused.
  Bn range = from_hex("ffffffffffffffffffff"), big(BN_new()), k(BN_new());
  // Setting bit 768 makes a number of 769 bits, which needs 97 bytes and is the smallest value
  // over the limit.
  ASSERT_TRUE(BN_set_bit(big.get(), 96 * 8));
  ERR_clear_error();
  EXPECT_EQ(BN_generate_dsa_nonce(k.get(), range.get(), big.get(), msg, sizeof msg, ctx()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BN_R_PRIVATE_KEY_TOO_LARGE);
  ERR_clear_error();
}

// Byte sources whose draws begin with zero bytes: the number is the draw read big-endian.
int leading_zeros_source(TSRL_LIB_CTX*, unsigned char* buf, size_t len, unsigned int, int) {
  // In a 12-byte draw the bytes 5 to 11 become a5 to ab, which gives the seven-byte value expected
  // in the test below.
  for (size_t i = 0; i < len; ++i) buf[i] = i < 5 ? 0 : static_cast<unsigned char>(0xA0 + i);
  return 1;
}
int all_zero_source(TSRL_LIB_CTX*, unsigned char* buf, size_t len, unsigned int, int) {
  for (size_t i = 0; i < len; ++i) buf[i] = 0;
  return 1;
}

TEST_F(BnRand, DrawsWithLeadingZeroBytesAreReadAsTheirValue) {
  struct Case {
    tsrl_bn_rand_source_fn source;
    const char* want;  // the draw of 12 bytes below 2^96 - 1
  };
  const Case cases[] = {{&leading_zeros_source, "a5a6a7a8a9aaab"}, {&all_zero_source, "0"}};
  // This range has exactly 96 bits, all ones, so a 12-byte draw fits it and both test values lie
  // below it.
  Bn range = from_hex("ffffffffffffffffffffffff");
  for (const Case& c : cases) {
    const tsrl_bn_rand_source_fn prev = tsrl_bn_set_rand_source(c.source);
    // Whatever the number held before is replaced, words and sign.
    Bn r = from_hex("-123456789abcdef0123456789abcdef0123456789abcdef");
    Bn b = from_hex("fedcba9876543210fedcba9876543210");
    const int drawn = BN_priv_rand_range_ex(r.get(), range.get(), 0, ctx());
    const int public_draw = BN_rand(b.get(), 96, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    // The source is put back before the results are looked at: a failing ASSERT leaves the test at
    // once and would otherwise keep the fixed source installed for later tests. That is why the
    // return values are stored first.
    tsrl_bn_set_rand_source(prev);
    ASSERT_EQ(drawn, 1);
    ASSERT_EQ(public_draw, 1);
    EXPECT_EQ(to_hex(r.get()), c.want);
    EXPECT_TRUE(normalised(r.get()));
    EXPECT_EQ(to_hex(b.get()), c.want);
    EXPECT_TRUE(normalised(b.get()));
  }
}

TEST_F(BnRand, TheDefaultSourceIsTheLibrarysGenerators) {
  // With the default source back in place the draws come from the public and private generators.
  const tsrl_bn_rand_source_fn prev = tsrl_bn_set_rand_source(nullptr);
  Bn a(BN_new()), b(BN_new()), r(BN_new()), range(BN_new());
  ASSERT_TRUE(BN_set_word(range.get(), 1000));
  ASSERT_TRUE(BN_rand(a.get(), 128, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY));
  ASSERT_TRUE(BN_rand(b.get(), 128, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY));
  EXPECT_EQ(BN_num_bits(a.get()), 128);
  // These draws are not seeded. With the top bit fixed, 127 random bits remain, so two equal
  // numbers are practically impossible.
  EXPECT_NE(BN_cmp(a.get(), b.get()), 0);
  ASSERT_TRUE(BN_priv_rand_range(r.get(), range.get()));
  EXPECT_LT(BN_cmp(r.get(), range.get()), 0);
  tsrl_bn_set_rand_source(prev);
}

}  // namespace
}  // namespace tsrl::test::bn
