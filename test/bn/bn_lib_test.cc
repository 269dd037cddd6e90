// The number record: creation, growth, views, flags, bits and comparisons.
#include <climits>
#include <thread>

#include "bn_test_support.h"
#include "tessrel/err.h"

namespace tsrl::test::bn {
namespace {

using BnLib = BnTest;

TEST_F(BnLib, NewAndSecureNewAreEmptyAndOwned) {
  Bn a(BN_new());
  ASSERT_NE(a, nullptr);
  // A new number has no word array until something is stored in it. The malloced flag refers to
  // the record itself and tells the free functions whether to release it.
  EXPECT_EQ(a->d, nullptr);
  EXPECT_EQ(a->top, 0);
  EXPECT_EQ(a->dmax, 0);
  EXPECT_EQ(a->neg, 0);
  EXPECT_EQ(a->flags, BN_FLG_MALLOCED);
  Bn s(BN_secure_new());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flags, BN_FLG_MALLOCED | BN_FLG_SECURE);
  ASSERT_TRUE(BN_set_word(s.get(), 7));
  Bn d(BN_dup(s.get()));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->flags, BN_FLG_MALLOCED | BN_FLG_SECURE);  // a copy of a secure number is secure
  EXPECT_EQ(to_hex(d.get()), "7");
  EXPECT_EQ(BN_dup(nullptr), nullptr);
}

TEST_F(BnLib, FreeHandlesNullEmbeddedAndStaticRecords) {
  BN_free(nullptr);
  BN_clear_free(nullptr);
  BN_clear(nullptr);
  BIGNUM embedded;
  // A record on the stack has to be initialised before any other call, because its fields start
  // out indeterminate.
  bn_init(&embedded);
  ASSERT_TRUE(BN_set_word(&embedded, 5));
  BN_clear_free(&embedded);  // releases the words only: the record is on the stack

  BN_ULONG words[2] = {1, 2};
  BIGNUM view;
  bn_init(&view);
  view.d = words;
  view.top = view.dmax = 2;
  view.flags = BN_FLG_STATIC_DATA;
  BN_free(&view);  // never frees or wipes words it does not own
  EXPECT_EQ(words[0], 1u);
  EXPECT_EQ(words[1], 2u);
  // The constant is shared by all callers, so freeing it must have no effect; its static-data flag
  // marks the words as not owned.
  BN_free(const_cast<BIGNUM*>(BN_value_one()));
  EXPECT_TRUE(BN_is_one(BN_value_one()));
}

TEST_F(BnLib, ValueOneIsStaticReadOnly) {
  const BIGNUM* one = BN_value_one();
  EXPECT_EQ(one->top, 1);
  EXPECT_EQ(one->dmax, 1);
  EXPECT_EQ(one->neg, 0);
  EXPECT_EQ(one->flags, BN_FLG_STATIC_DATA);
  EXPECT_EQ(one->d[0], 1u);
  EXPECT_EQ(BN_value_one(), one);
}

TEST_F(BnLib, ClearWipesAllAllocatedWords) {
  Bn a = from_words({1, 2, 3});
  // Shortening top by hand leaves 2 and 3 in the allocation, as old secrets might be left after a
  // value shrinks.
  a->top = 1;  // words past top are wiped too
  BN_clear(a.get());
  EXPECT_EQ(a->top, 0);
  EXPECT_EQ(a->neg, 0);
  // The allocation survives clearing. The check is fatal because the loop below reads three words.
  ASSERT_EQ(a->dmax, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(a->d[i], 0u);
}

TEST_F(BnLib, ExpandGrowsExactlyAndKeepsUsedWords) {
  Bn a = from_words({0x11, 0x22});
  // Success returns the number itself and failure returns null, so the result serves as both
  // pointer and truth value.
  EXPECT_EQ(bn_wexpand(a.get(), 1), a.get());  // no shrinking, nothing changes
  EXPECT_EQ(a->dmax, 2);
  ASSERT_EQ(bn_wexpand(a.get(), 9), a.get());
  EXPECT_EQ(a->dmax, 9);  // no rounding, no headroom
  EXPECT_EQ(a->d[0], 0x11u);
  EXPECT_EQ(a->d[1], 0x22u);
  for (int i = 2; i < 9; ++i) EXPECT_EQ(a->d[i], 0u);
  // Bits are rounded up to whole words: 33 * 32 + 1 = 1057 bits need 34 words.
  ASSERT_EQ(bn_expand(a.get(), 33 * 32 + 1), a.get());
  EXPECT_EQ(a->dmax, 34);
  // INT_MAX - 30 is 2^31 - 31, one past the limit. 2^31 - 32 is the largest count to which the 31
  // for rounding up can be added without overflowing an int.
  EXPECT_EQ(bn_expand(a.get(), INT_MAX - 30), nullptr);  // above 2^31 - 32 bits
  EXPECT_EQ(ERR_peek_error(), 0u);                       // without an error entry
}

TEST_F(BnLib, ExpandRefusesTooLongAndStaticNumbers) {
  Bn a = from_words({1});
  ERR_clear_error();
  // 2^24 words would be 2^29 bits. The refusal must leave the number as it was, with its one word
  // intact.
  EXPECT_EQ(bn_wexpand(a.get(), 0x1000000), nullptr);
  unsigned long e = ERR_peek_last_error();
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_BN);
  EXPECT_EQ(ERR_GET_REASON(e), BN_R_BIGNUM_TOO_LONG);
  EXPECT_EQ(a->dmax, 1);
  EXPECT_EQ(a->d[0], 1u);

  BIGNUM view;
  bn_init(&view);
  BN_with_flags(&view, a.get(), BN_FLG_CONSTTIME);
  ERR_clear_error();
  // The view shares a's words and does not own them, so it may not swap them for a larger array.
  EXPECT_EQ(bn_wexpand(&view, 2), nullptr);
  e = ERR_peek_last_error();
  EXPECT_EQ(ERR_GET_LIB(e), ERR_LIB_BN);
  EXPECT_EQ(ERR_GET_REASON(e), BN_R_EXPAND_ON_STATIC_BIGNUM_DATA);
  ERR_clear_error();
}

TEST_F(BnLib, CopyOfConstTimeNumberCopiesAllocatedWordsNotTheFlag) {
  Bn b = from_words({5, 0, 0, 0});
  b->top = 1;
  b->d[3] = 0xAA;  // beyond top: copied only because b is constant time
  BN_set_flags(b.get(), BN_FLG_CONSTTIME);
  Bn a(BN_new());
  // Copying the whole allocation keeps the work independent of how long the value really is. The
  // flag stays behind, so a caller that needs constant-time handling must set it on the copy
  // again.
  ASSERT_EQ(BN_copy(a.get(), b.get()), a.get());
  EXPECT_EQ(a->top, 1);
  EXPECT_GE(a->dmax, 4);
  EXPECT_EQ(a->d[3], 0xAAu);
  EXPECT_EQ(BN_get_flags(a.get(), BN_FLG_CONSTTIME), 0);
  EXPECT_EQ(BN_copy(a.get(), a.get()), a.get());

  Bn plain = from_words({7, 8});
  Bn c(BN_new());
  ASSERT_TRUE(BN_copy(c.get(), plain.get()));
  EXPECT_EQ(c->dmax, 2);
  BN_set_negative(plain.get(), 1);
  // The second copy goes into a number that already holds words, and must carry the new sign over
  // as well.
  ASSERT_TRUE(BN_copy(c.get(), plain.get()));
  EXPECT_EQ(to_hex(c.get()), "-800000007");
}

TEST_F(BnLib, SwapKeepsEachRecordsMallocedBit) {
  Bn a = from_words({1, 2}, true);
  BIGNUM b;
  bn_init(&b);
  ASSERT_TRUE(BN_set_word(&b, 9));
  BN_set_flags(&b, BN_FLG_CONSTTIME);
  // Words, sign and the constant-time flag change places, but the malloced bit stays with its
  // record. If it moved, the stack record would look like a heap one when freed.
  BN_swap(a.get(), &b);
  EXPECT_EQ(to_hex(a.get()), "9");
  EXPECT_EQ(to_hex(&b), "-200000001");
  EXPECT_EQ(a->flags, BN_FLG_MALLOCED | BN_FLG_CONSTTIME);
  EXPECT_EQ(b.flags, 0);
  // The stack record now owns the words that came from a, so they are released here; the record
  // itself is not.
  BN_free(&b);
}

TEST_F(BnLib, ConstTimeSwapExchangesOnlyUnderTheCondition) {
  Bn a = from_words({1, 2, 3});
  Bn b = from_words({4, 5}, true);
  // The swap works on three words of both numbers whatever their top, so b must have that many
  // allocated. Zeroing the third leaves its value alone, as its top is still 2.
  ASSERT_TRUE(bn_wexpand(b.get(), 3));
  b->d[2] = 0;
  BN_set_flags(b.get(), BN_FLG_CONSTTIME);
  BN_consttime_swap(0, a.get(), b.get(), 3);
  EXPECT_EQ(to_hex(a.get()),
            "300000002"
            "00000001");
  EXPECT_EQ(to_hex(b.get()), "-500000004");
  // 0x100 has an empty low byte, so a condition judged by its low bits alone would miss it.
  BN_consttime_swap(0x100, a.get(), b.get(), 3);  // any non-zero word swaps
  EXPECT_EQ(to_hex(a.get()), "-500000004");
  EXPECT_EQ(to_hex(b.get()), "30000000200000001");
  // The constant-time flag belongs to the value and travels with it, while both records keep their
  // malloced bit.
  EXPECT_EQ(BN_get_flags(a.get(), BN_FLG_CONSTTIME), BN_FLG_CONSTTIME);
  EXPECT_EQ(BN_get_flags(b.get(), BN_FLG_CONSTTIME), 0);
  EXPECT_EQ(a->flags & BN_FLG_MALLOCED, BN_FLG_MALLOCED);
  EXPECT_EQ(b->flags & BN_FLG_MALLOCED, BN_FLG_MALLOCED);
}

TEST_F(BnLib, WithFlagsMakesAView) {
  Bn b(BN_secure_new());
  ASSERT_TRUE(BN_set_word(b.get(), 3));
  BIGNUM view;
  bn_init(&view);
  BN_with_flags(&view, b.get(), BN_FLG_CONSTTIME);
  EXPECT_EQ(view.d, b->d);
  // The view inherits the secure flag and gains static-data, but not the malloced bit, so freeing
  // it releases neither words nor record.
  EXPECT_EQ(view.flags, BN_FLG_SECURE | BN_FLG_STATIC_DATA | BN_FLG_CONSTTIME);
  BN_free(&view);  // does not release b's words
  EXPECT_EQ(to_hex(b.get()), "3");
}

TEST_F(BnLib, WordValuesAndPredicates) {
  Bn a(BN_new());
  ASSERT_TRUE(BN_set_word(a.get(), 0));
  EXPECT_TRUE(BN_is_zero(a.get()));
  EXPECT_TRUE(BN_is_word(a.get(), 0));
  EXPECT_TRUE(BN_abs_is_word(a.get(), 0));
  EXPECT_FALSE(BN_is_odd(a.get()));
  EXPECT_EQ(BN_get_word(a.get()), 0u);
  BN_set_negative(a.get(), 1);
  EXPECT_FALSE(BN_is_negative(a.get()));  // no negative zero

  ASSERT_TRUE(BN_set_word(a.get(), 1));
  EXPECT_TRUE(BN_is_one(a.get()));
  // From here a is -1: tests for a given value take the sign into account, while the abs form
  // looks at the magnitude only.
  BN_set_negative(a.get(), 1);
  EXPECT_FALSE(BN_is_one(a.get()));
  EXPECT_FALSE(BN_is_word(a.get(), 1));
  EXPECT_TRUE(BN_abs_is_word(a.get(), 1));
  EXPECT_TRUE(BN_is_odd(a.get()));
  ASSERT_TRUE(BN_set_word(a.get(), 0xFFFFFFFFu));
  EXPECT_EQ(a->neg, 0);  // set_word clears the sign
  EXPECT_EQ(BN_get_word(a.get()), 0xFFFFFFFFu);

  Bn big = from_words({0, 1});  // 2^32
  // A value too large for one word is reported as all ones, the same answer as for a real
  // 0xFFFFFFFF above. A caller who has to tell them apart needs another check, such as the bit
  // length.
  EXPECT_EQ(BN_get_word(big.get()), 0xFFFFFFFFu);
  EXPECT_FALSE(BN_abs_is_word(big.get(), 0));
}

TEST_F(BnLib, IsWordFixedTopAllowsLeadingZeroWords) {
  Bn a = from_words({7, 0, 0});
  // Only the lowest word may differ from zero, whatever top says. Setting the third word to 1
  // therefore breaks the match, and so does a minus sign.
  EXPECT_EQ(tsrl_bn_is_word_fixed_top(a.get(), 7), 1);
  EXPECT_EQ(tsrl_bn_is_word_fixed_top(a.get(), 6), 0);
  a->d[2] = 1;
  EXPECT_EQ(tsrl_bn_is_word_fixed_top(a.get(), 7), 0);
  Bn n = from_words({7, 0}, true);
  EXPECT_EQ(tsrl_bn_is_word_fixed_top(n.get(), 7), 0);
  Bn z = from_words({});
  // With top 0 there is no word to compare, so even the question "is it 0" is answered with no.
  EXPECT_EQ(tsrl_bn_is_word_fixed_top(z.get(), 0), 0);
}

TEST_F(BnLib, NumBitsWordMatchesBitLength) {
  EXPECT_EQ(BN_num_bits_word(0), 0);
  for (int b = 0; b < 32; ++b) {
    const BN_ULONG w = static_cast<BN_ULONG>(1) << b;
    EXPECT_EQ(BN_num_bits_word(w), b + 1);
    // Tests both ends of each length: for b = 4, 0x10 and 0x1f both have 5 bits.
    EXPECT_EQ(BN_num_bits_word(w | (w - 1)), b + 1);
  }
}

TEST_F(BnLib, NumBitsPlainAndConstantTime) {
  struct Case {
    std::vector<BN_ULONG> words;
    int top;
    int bits;
  };
  const Case cases[] = {
      {{}, 0, 0},
      {{1}, 1, 1},
      {{0, 0x80000000u}, 2, 64},
      {{5, 3, 0, 0}, 2, 34},  // public length 4, value of two words
      {{0, 0, 0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    Bn a = from_words(c.words);
    // Sets top separately from the stored words. For {5, 3, 0, 0} with top 2 the length is 32 + 2
    // = 34 bits, and the constant-time path must find the same although two more words are
    // allocated.
    a->top = c.top;
    EXPECT_EQ(BN_num_bits(a.get()), c.bits);
    BN_set_flags(a.get(), BN_FLG_CONSTTIME);
    EXPECT_EQ(BN_num_bits(a.get()), c.bits) << "constant time, top " << c.top;
  }
}

TEST_F(BnLib, BitOperations) {
  Bn a(BN_new());
  ASSERT_TRUE(BN_set_bit(a.get(), 100));
  // Bit 100 is bit 4 of word 3 (3 * 32 + 4), so the number grows to four words.
  EXPECT_EQ(a->top, 4);
  EXPECT_EQ(to_hex(a.get()), "10000000000000000000000000");
  EXPECT_TRUE(BN_is_bit_set(a.get(), 100));
  EXPECT_FALSE(BN_is_bit_set(a.get(), 99));
  // Past the top word, reading a bit answers 0, while clearing one is reported as failure. Setting
  // one grows the number instead, as above.
  EXPECT_FALSE(BN_is_bit_set(a.get(), 128));
  EXPECT_FALSE(BN_is_bit_set(a.get(), -1));
  EXPECT_EQ(BN_set_bit(a.get(), -1), 0);
  EXPECT_EQ(BN_clear_bit(a.get(), -1), 0);
  EXPECT_EQ(BN_clear_bit(a.get(), 128), 0);
  ASSERT_TRUE(BN_set_bit(a.get(), 0));
  ASSERT_TRUE(BN_clear_bit(a.get(), 100));
  EXPECT_EQ(a->top, 1);  // normalised
  EXPECT_EQ(to_hex(a.get()), "1");
  BN_set_negative(a.get(), 1);
  ASSERT_TRUE(BN_clear_bit(a.get(), 0));
  EXPECT_TRUE(normalised(a.get()));  // zero is never negative
}

TEST_F(BnLib, MaskBits) {
  Bn a = from_words({0xFFFFFFFFu, 0xFFFFFFFFu});
  EXPECT_EQ(BN_mask_bits(a.get(), 64), 0);  // n at 32 * top or more: unchanged
  EXPECT_EQ(BN_mask_bits(a.get(), -1), 0);
  EXPECT_EQ(to_hex(a.get()), "ffffffffffffffff");
  // 36 = 32 + 4, so the second word keeps its low 4 bits, giving nine f digits.
  EXPECT_EQ(BN_mask_bits(a.get(), 36), 1);
  EXPECT_EQ(to_hex(a.get()), "fffffffff");
  EXPECT_EQ(BN_mask_bits(a.get(), 40), 1);  // between bit length and 32 * top: unchanged
  EXPECT_EQ(to_hex(a.get()), "fffffffff");
  EXPECT_EQ(BN_mask_bits(a.get(), 0), 1);
  EXPECT_TRUE(BN_is_zero(a.get()));

  Bn f = from_words({0x12345678u, 0x9ABCDEF0u, 0x1u});
  // Top becomes the word count needed for n bits, whatever those words contain. At 40 bits the
  // second word keeps 8 bits: 0x9ABCDEF0 becomes 0xF0.
  EXPECT_EQ(tsrl_bn_mask_bits_fixed_top(f.get(), 64), 1);
  EXPECT_EQ(f->top, 2);
  EXPECT_EQ(tsrl_bn_mask_bits_fixed_top(f.get(), 40), 1);
  EXPECT_EQ(f->top, 2);
  EXPECT_EQ(f->d[1], 0xF0u);
  Bn z = from_words({0x100u, 0x7u});
  EXPECT_EQ(tsrl_bn_mask_bits_fixed_top(z.get(), 40), 1);
  EXPECT_EQ(z->top, 2);  // not normalised
  EXPECT_EQ(z->d[1], 0x7u);
  // The low byte of 0x100 is zero, so the value is now 0, yet top stays 1.
  EXPECT_EQ(tsrl_bn_mask_bits_fixed_top(z.get(), 8), 1);
  EXPECT_EQ(z->top, 1);
  EXPECT_EQ(z->d[0], 0u);
}

TEST_F(BnLib, UnsignedComparison) {
  Bn a = from_words({1, 2});
  Bn b = from_words({2, 1});
  Bn c = from_words({5});
  EXPECT_GT(BN_ucmp(a.get(), b.get()), 0);
  EXPECT_LT(BN_ucmp(b.get(), a.get()), 0);
  EXPECT_EQ(BN_ucmp(a.get(), a.get()), 0);
  // With different lengths the result is the difference of the tops, here 2 - 1, and 1 - 3 = -2
  // below. Callers may rely on the sign only, not on getting 1 or -1.
  EXPECT_EQ(BN_ucmp(a.get(), c.get()), 1);  // a's top minus c's top
  Bn d = from_words({0, 0, 1});
  EXPECT_EQ(BN_ucmp(c.get(), d.get()), -2);
  BN_set_negative(b.get(), 1);
  EXPECT_GT(BN_ucmp(a.get(), b.get()), 0);  // signs ignored

  // Constant time: every word visited, the highest difference decides.
  struct Case {
    std::vector<BN_ULONG> x, y;
    int want;
  };
  // The pairs have equal length. In the second, the low word 9 > 1 pulls one way and the top word
  // 3 < 4 the other; the top word must win even though it is not the last difference found when
  // going upwards from the bottom.
  const Case cases[] = {
      {{1, 2, 3}, {1, 2, 3}, 0},
      {{9, 2, 3}, {1, 2, 4}, -1},
      {{0, 0, 5}, {0xFFFFFFFFu, 0xFFFFFFFFu, 4}, 1},
      {{2, 7, 3}, {1, 8, 3}, -1},
  };
  for (const Case& k : cases) {
    Bn x = from_words(k.x);
    Bn y = from_words(k.y);
    // Flagging one of the two operands is enough to get this comparison.
    BN_set_flags(x.get(), BN_FLG_CONSTTIME);
    EXPECT_EQ(BN_ucmp(x.get(), y.get()), k.want);
  }
}

TEST_F(BnLib, SignedComparisonAndNulls) {
  Bn m = from_words({5}, true);
  Bn p = from_words({3});
  Bn big = from_words({0, 1}, true);
  EXPECT_EQ(BN_cmp(m.get(), p.get()), -1);
  EXPECT_EQ(BN_cmp(p.get(), m.get()), 1);
  // With two negative numbers the larger magnitude is the smaller number: -2^32 < -5.
  EXPECT_EQ(BN_cmp(big.get(), m.get()), -1);  // more negative
  EXPECT_EQ(BN_cmp(m.get(), big.get()), 1);
  EXPECT_EQ(BN_cmp(p.get(), p.get()), 0);
  // Null sorts after every number, and two nulls are equal.
  EXPECT_EQ(BN_cmp(nullptr, nullptr), 0);
  EXPECT_EQ(BN_cmp(nullptr, p.get()), 1);
  EXPECT_EQ(BN_cmp(p.get(), nullptr), -1);
}

TEST_F(BnLib, CorrectTopPlainAndConstantTime) {
  Bn a = from_words({0, 0, 0, 0}, false);
  // A negative zero is built by hand; trimming the zero words must also drop the sign.
  a->neg = 1;
  bn_correct_top(a.get());
  EXPECT_EQ(a->top, 0);
  EXPECT_EQ(a->neg, 0);

  Bn b = from_words({3, 0, 2, 0, 0});
  b->neg = 1;
  b->d[4] = 9;  // beyond the old top: ignored
  b->top = 4;
  bn_correct_top_consttime(b.get());
  // The highest non-zero word below the old top is at index 2, so top becomes 3 and the zero at
  // index 1 does not end the search early.
  EXPECT_EQ(b->top, 3);
  EXPECT_EQ(b->neg, 1);
  Bn z = from_words({0, 0, 7});
  z->neg = 1;
  // Hides the 7 above top, so the visible value is zero and has to lose its sign.
  z->top = 2;
  bn_correct_top_consttime(z.get());
  EXPECT_EQ(z->top, 0);
  EXPECT_EQ(z->neg, 0);
}

TEST_F(BnLib, SecurityBits) {
  struct Case {
    int L, N, want;
  };
  // The answer is the smaller of the strength for L and half of N, and N = -1 leaves L to decide.
  // {3072, 200} gives min(128, 100) = 100; {2048, 150} would give 75, and results under 80 become
  // 0.
  const Case cases[] = {
      {2048, 224, 112}, {3072, 200, 100}, {3072, -1, 128}, {1023, -1, 0},   {1024, -1, 80},
      {15360, -1, 256}, {7680, 512, 192}, {2048, 150, 0},  {1024, 160, 80}, {4096, 256, 128},
  };
  for (const Case& c : cases) EXPECT_EQ(BN_security_bits(c.L, c.N), c.want) << c.L << "," << c.N;
}

TEST_F(BnLib, TuningParameters) {
  for (int w = 0; w < 4; ++w) EXPECT_EQ(BN_get_params(w), 0);
  // 40 is cut to 31, the largest value kept, and a negative argument leaves its parameter as it
  // was. Indexes outside 0 to 3 read as 0.
  BN_set_params(40, -1, 5, 0);
  EXPECT_EQ(BN_get_params(0), 31);
  EXPECT_EQ(BN_get_params(1), 0);
  EXPECT_EQ(BN_get_params(2), 5);
  EXPECT_EQ(BN_get_params(3), 0);
  EXPECT_EQ(BN_get_params(4), 0);
  EXPECT_EQ(BN_get_params(-1), 0);
  BN_set_params(-1, 7, -1, -1);
  EXPECT_EQ(BN_get_params(0), 31);
  EXPECT_EQ(BN_get_params(1), 7);
}

TEST_F(BnLib, TuningParametersArePerOpener) {
  BN_set_params(3, 3, 3, 3);
  Opener other;
  // Starts at -1 so that a thread which did not store anything cannot pass for one that read 0.
  int seen = -1;
  std::thread([&] {
    // The guard makes the thread work on the other opener's data block, whose parameters are
    // untouched by the call above. The join comes before seen is read.
    frame::DataBaseGuard guard(other.data());
    seen = BN_get_params(0);
  }).join();
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(BN_get_params(0), 3);
}

int g_new_style_calls = 0;
int new_style(int a, int b, BN_GENCB* cb) {
  ++g_new_style_calls;
  // The sum gains 1 if the argument can be reached through the record, so 1 + 2 + 1 = 4 shows
  // below that it was passed on.
  return a + b + (BN_GENCB_get_arg(cb) != nullptr);
}
void old_style(int, int, void*) {}

TEST_F(BnLib, GenCallbackRecord) {
  BN_GENCB* cb = BN_GENCB_new();
  ASSERT_NE(cb, nullptr);
  int arg = 0;
  BN_GENCB_set(cb, new_style, &arg);
  // The version says which callback member is valid: 2 for the form that receives the record, 1
  // for the old form with a plain pointer.
  EXPECT_EQ(cb->ver, 2u);
  EXPECT_EQ(BN_GENCB_get_arg(cb), &arg);
  EXPECT_EQ(cb->cb.cb_2(1, 2, cb), 4);
  BN_GENCB_set_old(cb, old_style, nullptr);
  EXPECT_EQ(cb->ver, 1u);
  EXPECT_EQ(BN_GENCB_get_arg(cb), nullptr);
  EXPECT_EQ(cb->cb.cb_1, &old_style);
  BN_GENCB_free(cb);
  BN_GENCB_free(nullptr);
}

}  // namespace
}  // namespace tsrl::test::bn
