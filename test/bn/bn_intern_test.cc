// The width-w non-adjacent form and the word helpers.
#include "bn_test_support.h"
#include "internal/mem.h"
#include "tessrel/err.h"

namespace tsrl::test::bn {
namespace {

using BnIntern = BnTest;

// Returns the digits lowest first and releases the array that the library allocated. Failure
// becomes {-999}, which cannot be mistaken for a digit because it does not fit in a signed char.
std::vector<int> naf(const BIGNUM* s, int w) {
  size_t len = 0;
  signed char* r = bn_compute_wNAF(s, w, &len);
  if (r == nullptr) return {-999};
  std::vector<int> v(r, r + len);
  TSRL_free(r);
  return v;
}

TEST_F(BnIntern, NafCases) {
  Bn seven = from_hex("7"), mseven = from_hex("-7"), zero(BN_new());
  // Lowest digit first: 3 + 0 * 2 + 1 * 4 = 7. This is one digit shorter than -1, 0, 0, 1, which
  // also sums to 7. Width 3 permits digits up to 7, so one is enough.
  EXPECT_EQ(naf(seven.get(), 2), (std::vector<int>{3, 0, 1}));
  EXPECT_EQ(naf(seven.get(), 3), (std::vector<int>{7}));
  EXPECT_EQ(naf(mseven.get(), 2), (std::vector<int>{-3, 0, -1}));
  EXPECT_EQ(naf(zero.get(), 9), (std::vector<int>{0}));
  // Zero gives a single 0 digit even for a width that is refused for other scalars.
  EXPECT_EQ(naf(zero.get(), 0), (std::vector<int>{0}));
  ERR_clear_error();
  EXPECT_EQ(naf(seven.get(), 0), (std::vector<int>{-999}));
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_INTERNAL_ERROR);
  // Width 8 would need digits up to 255, beyond a signed char; width 7 stops at 127.
  EXPECT_EQ(naf(seven.get(), 8), (std::vector<int>{-999}));
  ERR_clear_error();
}

// Every non-zero digit odd and below 2^w in magnitude, w zeros after each (apart from the top),
// and the digits sum back to the scalar.
TEST_F(BnIntern, NafPropertiesOnLargeScalars) {
  Rng rng;
  std::vector<Bn> scalars;
  Bn big(BN_new());
  // 2^255 + 1 has a run of 254 zero bits between its two set bits.
  ASSERT_TRUE(BN_set_bit(big.get(), 255));
  ASSERT_TRUE(BN_add_word(big.get(), 1));
  scalars.push_back(std::move(big));
  for (int i = 0; i < 30; ++i) scalars.push_back(rng.number(1 + static_cast<int>(rng.below(17))));
  for (const Bn& s : scalars) {
    for (int w = 1; w <= 7; ++w) {
      std::vector<int> d = naf(s.get(), w);
      ASSERT_NE(d, (std::vector<int>{-999}));
      ASSERT_LE(d.size(), static_cast<size_t>(BN_num_bits(s.get()) + 1));
      Bn sum(BN_new()), term(BN_new());
      for (size_t j = 0; j < d.size(); ++j) {
        if (d[j] == 0) continue;
        ASSERT_TRUE(d[j] & 1);
        ASSERT_LT(std::abs(d[j]), 1 << w);
        // w zero digits follow a non-zero digit, except among the top w + 1 digits.
        if (j + static_cast<size_t>(w) + 1 < d.size()) {
          for (int k = 1; k <= w; ++k) ASSERT_EQ(d[j + static_cast<size_t>(k)], 0) << j;
        }
        ASSERT_TRUE(BN_set_word(term.get(), static_cast<BN_ULONG>(std::abs(d[j]))));
        ASSERT_TRUE(BN_lshift(term.get(), term.get(), static_cast<int>(j)));
        // The sign goes on last, since setting a word clears it.
        BN_set_negative(term.get(), d[j] < 0);
        ASSERT_TRUE(BN_add(sum.get(), sum.get(), term.get()));
      }
      ASSERT_EQ(to_hex(sum.get()), to_hex(s.get())) << "w " << w;
    }
  }
}

TEST_F(BnIntern, WordHelpers) {
  Bn a = from_words({1, 2, 3});
  EXPECT_EQ(bn_get_top(a.get()), 3);
  EXPECT_EQ(bn_get_dmax(a.get()), 3);
  EXPECT_EQ(bn_get_words(a.get()), a->d);
  // The filler shows that a refused copy writes nothing: two words cannot hold a number of three.
  // With four, the spare word is zeroed.
  std::vector<BN_ULONG> out(4, 0xEE);
  EXPECT_EQ(bn_copy_words(out.data(), a.get(), 2), 0);
  EXPECT_EQ(out, (std::vector<BN_ULONG>(4, 0xEE)));
  EXPECT_EQ(bn_copy_words(out.data(), a.get(), 4), 1);
  EXPECT_EQ(out, (std::vector<BN_ULONG>{1, 2, 3, 0}));
  Bn z(BN_new());
  EXPECT_EQ(bn_copy_words(out.data(), z.get(), 4), 1);
  EXPECT_EQ(out, (std::vector<BN_ULONG>(4, 0)));

  ASSERT_TRUE(bn_wexpand(a.get(), 6));
  // Planted above top (3) but inside the allocation, where the clearing must reach it.
  a->d[4] = 9;
  bn_set_all_zero(a.get());
  for (int i = 3; i < 6; ++i) EXPECT_EQ(a->d[i], 0u);

  const BN_ULONG words[4] = {7, 8, 0, 0};
  BIGNUM view;
  bn_init(&view);
  // The view borrows the array: top skips the two leading zero words, while dmax keeps the full 4.
  bn_set_static_words(&view, words, 4);
  EXPECT_EQ(view.top, 2);
  EXPECT_EQ(view.dmax, 4);
  EXPECT_TRUE(BN_get_flags(&view, BN_FLG_STATIC_DATA));

  Bn s = from_hex("-5");
  // The value is 8 * 2^32 + 7, the high word zeros being dropped.
  ASSERT_TRUE(bn_set_words(s.get(), words, 4));
  EXPECT_EQ(to_hex(s.get()), "-800000007");  // the sign is kept
}

}  // namespace
}  // namespace tsrl::test::bn
