// Word-array routines: edge values, and the recursive products checked against the schoolbook
// (which the Python-checked products below rest on).
#include <algorithm>
#include <cstring>
#include <string>

#include "bn_test_support.h"

namespace tsrl::test::bn {
namespace {

using W = std::vector<BN_ULONG>;
constexpr BN_ULONG kAll = 0xFFFFFFFFu;

TEST(BnWords, AddSubCarriesAndBorrows) {
  W a(5, kAll), b(5, kAll), r(5);
  EXPECT_EQ(bn_add_words(r.data(), a.data(), b.data(), 5), 1u);
  EXPECT_EQ(r[0], 0xFFFFFFFEu);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(r[i], kAll);

  W z{0}, one{1}, d(1);
  EXPECT_EQ(bn_sub_words(d.data(), z.data(), one.data(), 1), 1u);
  EXPECT_EQ(d[0], kAll);

  // In place, rp equal to ap.
  W x{kAll, kAll, 0}, y{1, 0, 0};
  EXPECT_EQ(bn_add_words(x.data(), x.data(), y.data(), 3), 0u);
  EXPECT_EQ(x, (W{0, 0, 1}));
  EXPECT_EQ(bn_sub_words(x.data(), x.data(), y.data(), 3), 0u);
  EXPECT_EQ(x, (W{kAll, kAll, 0}));
}

TEST(BnWords, MultiplyAccumulate) {
  W a{kAll}, r(1);
  EXPECT_EQ(bn_mul_words(r.data(), a.data(), 1, kAll), 0xFFFFFFFEu);
  EXPECT_EQ(r[0], 1u);
  W acc{kAll};
  EXPECT_EQ(bn_mul_add_words(acc.data(), a.data(), 1, kAll), kAll);
  EXPECT_EQ(acc[0], 0u);
  // In place, over several words: (2^96 - 1) * 3 = 2^97 + 2^96 - 3.
  W v{kAll, kAll, kAll};
  EXPECT_EQ(bn_mul_words(v.data(), v.data(), 3, 3), 2u);
  EXPECT_EQ(v, (W{0xFFFFFFFDu, kAll, kAll}));

  W s(4);
  W sq{kAll, 3};
  bn_sqr_words(s.data(), sq.data(), 2);
  EXPECT_EQ(s, (W{1, 0xFFFFFFFEu, 9, 0}));
}

TEST(BnWords, DivideDoubleWord) {
  EXPECT_EQ(bn_div_words(1, 0, 2), 0x80000000u);
  EXPECT_EQ(bn_div_words(1, 0, 0), kAll);
  EXPECT_EQ(bn_div_words(0, 7, 2), 3u);
  EXPECT_EQ(bn_div_words(0x7FFFFFFFu, kAll, 0x80000000u), kAll);
  EXPECT_EQ(bn_div_words(0x12345678u, 0x9ABCDEF0u, 0x87654321u),
            static_cast<BN_ULONG>(0x123456789ABCDEF0ull / 0x87654321u));
}

TEST(BnWords, CountZeroDoesNothing) {
  W r{0xAAAA}, a{1}, b{2};
  EXPECT_EQ(bn_add_words(r.data(), a.data(), b.data(), 0), 0u);
  EXPECT_EQ(bn_sub_words(r.data(), a.data(), b.data(), 0), 0u);
  EXPECT_EQ(bn_mul_words(r.data(), a.data(), 0, 5), 0u);
  EXPECT_EQ(bn_mul_add_words(r.data(), a.data(), 0, 5), 0u);
  bn_sqr_words(r.data(), a.data(), 0);
  EXPECT_EQ(bn_cmp_words(a.data(), b.data(), 0), 0);
  EXPECT_EQ(bn_sub_part_words(r.data(), a.data(), b.data(), 0, 0), 0u);
  EXPECT_EQ(r[0], 0xAAAAu);
}

TEST(BnWords, CombaProducts) {
  // (2^(32n) - 1)^2 = 2^(64n) - 2^(32n + 1) + 1: one, then zeros, 0xFFFFFFFE and all ones.
  using Mul = void (*)(BN_ULONG*, const BN_ULONG*, const BN_ULONG*);
  using Sqr = void (*)(BN_ULONG*, const BN_ULONG*);
  const struct {
    int n;
    Mul mul;
    Sqr sqr;
  } combas[] = {{8, bn_mul_comba8, bn_sqr_comba8}, {16, bn_mul_comba16, bn_sqr_comba16}};
  for (const auto& c : combas) {
    const auto n = static_cast<size_t>(c.n);
    W a(n, kAll), r(2 * n), want(2 * n, kAll);
    std::fill(want.begin(), want.begin() + c.n, 0u);
    want[0] = 1;
    want[n] = 0xFFFFFFFEu;
    c.mul(r.data(), a.data(), a.data());
    EXPECT_EQ(r, want) << c.n;
    W s(2 * n);
    c.sqr(s.data(), a.data());
    EXPECT_EQ(s, want) << c.n;
  }

  // Leading zero words are written too.
  W b4{3, 0, 0, 0}, c4{5, 0, 0, 0}, r8(8, kAll), s8(8, kAll);
  bn_mul_comba4(r8.data(), b4.data(), c4.data());
  EXPECT_EQ(r8, (W{15, 0, 0, 0, 0, 0, 0, 0}));
  bn_sqr_comba4(s8.data(), b4.data());
  EXPECT_EQ(s8, (W{9, 0, 0, 0, 0, 0, 0, 0}));

  Rng rng;
  for (int k = 0; k < 200; ++k) {
    W x = rng.words(8), y = rng.words(8), want(16), got(16);
    bn_mul_normal(want.data(), x.data(), 8, y.data(), 8);
    bn_mul_comba8(got.data(), x.data(), y.data());
    ASSERT_EQ(got, want);
    bn_mul_normal(want.data(), x.data(), 8, x.data(), 8);
    bn_sqr_comba8(got.data(), x.data());
    ASSERT_EQ(got, want);
    W want8(8), got8(8);
    bn_mul_normal(want8.data(), x.data(), 4, y.data(), 4);
    bn_mul_comba4(got8.data(), x.data(), y.data());
    ASSERT_EQ(got8, want8);
    bn_mul_normal(want8.data(), x.data(), 4, x.data(), 4);
    bn_sqr_comba4(got8.data(), x.data());
    ASSERT_EQ(got8, want8);
    W u = rng.words(16), v = rng.words(16), want32(32), got32(32);
    bn_mul_normal(want32.data(), u.data(), 16, v.data(), 16);
    bn_mul_comba16(got32.data(), u.data(), v.data());
    ASSERT_EQ(got32, want32);
    bn_mul_normal(want32.data(), u.data(), 16, u.data(), 16);
    bn_sqr_comba16(got32.data(), u.data());
    ASSERT_EQ(got32, want32);
  }
}

TEST(BnWords, PartialComparisonAndSubtraction) {
  // a has two more words than b; a non-zero extra word decides whatever the common words hold.
  W a{0, 0, 0, 1}, b{kAll, kAll};
  EXPECT_EQ(bn_cmp_part_words(a.data(), b.data(), 2, 2), 1);
  a[3] = 0;
  EXPECT_EQ(bn_cmp_part_words(a.data(), b.data(), 2, 2), -1);
  W c{kAll, kAll, 0, 5};
  EXPECT_EQ(bn_cmp_part_words(b.data(), c.data(), 2, -2), -1);
  c[3] = 0;
  EXPECT_EQ(bn_cmp_part_words(b.data(), c.data(), 2, -2), 0);
  EXPECT_EQ(bn_cmp_words(b.data(), c.data(), 2), 0);

  struct Case {
    W a, b;
    int cl, dl;
    W want;
    BN_ULONG borrow;
  };
  const Case cases[] = {
      {{5, 0, 0, 7}, {6}, 1, 3, {kAll, kAll, kAll, 6}, 0},        // borrow runs through a
      {{5, 1, 2, 3, 4, 6}, {6}, 1, 5, {kAll, 0, 2, 3, 4, 6}, 0},  // then a is copied
      {{5}, {3, 0, 0}, 1, -2, {2, 0, 0}, 0},                      // b's zero words: no borrow
      {{5}, {3, 1, 0}, 1, -2, {2, kAll, kAll}, 1},
      {{1}, {3, 0, 0, 0, 0}, 1, -4, {0xFFFFFFFEu, kAll, kAll, kAll, kAll}, 1},
  };
  for (const Case& k : cases) {
    W r(k.want.size(), 0xDEADBEEFu);
    EXPECT_EQ(bn_sub_part_words(r.data(), k.a.data(), k.b.data(), k.cl, k.dl), k.borrow);
    EXPECT_EQ(r, k.want);
  }
}

// Shapes the halves of w (split at n) so that the recursion meets every sign of the middle
// differences: 0 as drawn, 1 low half just below the high half, 2 equal halves, 3 low half
// above the high half.
void shape(W& w, int n, int kind) {
  const int hn = static_cast<int>(w.size()) - n;
  if (kind == 0 || hn <= 0) return;
  W lo(static_cast<size_t>(n), 0);
  std::copy(w.begin() + n, w.end(), lo.begin());
  if (kind == 1) {
    int top = hn - 1;
    while (top > 0 && lo[static_cast<size_t>(top)] == 0) --top;
    if (lo[static_cast<size_t>(top)] == 0) return;
    lo[static_cast<size_t>(top)] -= 1;
  } else if (kind == 3) {
    if (hn < n) {
      lo[static_cast<size_t>(n - 1)] = 1;
    } else if (lo[static_cast<size_t>(n - 1)] != 0xFFFFFFFFu) {
      lo[static_cast<size_t>(n - 1)] += 1;
    }
  }
  std::copy(lo.begin(), lo.end(), w.begin());
}

// The recursive products of every length the dispatch can hand them, with every sign of the
// middle term, against the schoolbook.
TEST(BnWords, RecursiveProductsMatchSchoolbook) {
  Rng rng;
  for (int n2 : {8, 16, 32, 64}) {
    for (int dna = 0; dna >= -3 && dna > -n2 / 4; --dna) {
      for (int dnb : {dna, dna - 1, dna + 1}) {
        if (dnb > 0 || n2 + dnb <= n2 / 2) continue;
        for (int ka = 0; ka < 4; ++ka) {
          for (int kb = 0; kb < 4; ++kb) {
            W a = rng.words(n2 + dna), b = rng.words(n2 + dnb);
            shape(a, n2 / 2, ka);
            shape(b, n2 / 2, kb);
            W want(2 * n2, 0), got(2 * n2, 0xDEADBEEFu), t(4 * n2 + 64);
            bn_mul_normal(want.data(), a.data(), n2 + dna, b.data(), n2 + dnb);
            bn_mul_recursive(got.data(), a.data(), b.data(), n2, dna, dnb, t.data());
            ASSERT_EQ(got, want) << "n2 " << n2 << " dna " << dna << " dnb " << dnb << " shapes "
                                 << ka << kb;
          }
        }
      }
    }
  }
  for (int n : {4, 8, 16, 32, 64}) {
    for (int tna = 0; tna < n; ++tna) {
      for (int tnb : {tna, tna - 1, tna + 1}) {
        if (tnb < 0 || tnb >= n) continue;
        for (int ka = 0; ka < 4; ++ka) {
          for (int kb = 0; kb < 4; ++kb) {
            W a = rng.words(n + tna), b = rng.words(n + tnb);
            shape(a, n, ka);
            shape(b, n, kb);
            W want(4 * n, 0), got(4 * n, 0xDEADBEEFu), t(8 * n + 64);
            bn_mul_normal(want.data(), a.data(), n + tna, b.data(), n + tnb);
            bn_mul_part_recursive(got.data(), a.data(), b.data(), n, tna, tnb, t.data());
            if (n < 8) std::fill(got.begin() + 2 * n + tna + tnb, got.end(), 0);
            ASSERT_EQ(got, want) << "n " << n << " tna " << tna << " tnb " << tnb << " shapes "
                                 << ka << kb;
          }
        }
      }
    }
  }
}

TEST(BnWords, RecursiveSquaresAndLowHalves) {
  Rng rng;
  for (int n2 : {4, 8, 16, 32, 64, 128}) {
    for (int pass = 0; pass < 4; ++pass) {
      W a = rng.words(n2);
      shape(a, n2 / 2, pass);
      W want(2 * n2), got(2 * n2), t(4 * n2);
      bn_mul_normal(want.data(), a.data(), n2, a.data(), n2);
      bn_sqr_recursive(got.data(), a.data(), n2, t.data());
      ASSERT_EQ(got, want) << "square of " << n2;
      W sn(2 * n2), tmp(2 * n2);
      bn_sqr_normal(sn.data(), a.data(), n2, tmp.data());
      ASSERT_EQ(sn, want);
    }
  }
  for (int n2 : {16, 32, 64, 128}) {
    W a = rng.words(n2), b = rng.words(n2);
    W full(2 * n2), low(n2), t(4 * n2);
    bn_mul_normal(full.data(), a.data(), n2, b.data(), n2);
    bn_mul_low_recursive(low.data(), a.data(), b.data(), n2, t.data());
    EXPECT_TRUE(std::equal(low.begin(), low.end(), full.begin())) << "low half of " << n2;
    W lown(n2);
    bn_mul_low_normal(lown.data(), a.data(), b.data(), n2);
    EXPECT_EQ(lown, low);
  }
}

// The loops take two words per step where the host has 64-bit limbs and finish an odd count one
// word at a time: every count from 0 to 41, with words that break carries, against Python.
using BnWordLoops = BnTest;

TEST_F(BnWordLoops, EveryCountAgainstPython) {
  if (!python_available()) GTEST_SKIP() << "python3 is not available";
  Rng rng;
  std::vector<std::string> lines, got;
  auto hex = [](const W& w) {
    Bn b = from_words(w.empty() ? W{0} : w);
    bn_correct_top(b.get());
    return to_hex(b.get());
  };
  auto shaped = [&](int n, int pass) {
    W w = n > 0 ? rng.words(n) : W{};
    if (pass == 1) std::fill(w.begin(), w.end(), kAll);
    return w;
  };
  for (int n = 0; n <= 41; ++n) {
    for (int pass = 0; pass < 3; ++pass) {
      const W a = shaped(n, pass), b = shaped(n, pass == 2 ? 1 : pass);
      const BN_ULONG w = pass == 1 ? kAll : rng.word();
      const auto len = static_cast<size_t>(n);
      W r(len + 1);
      r[len] = bn_mul_words(r.data(), a.data(), n, w);
      lines.push_back("mulw " + hex(a) + " " + to_hex(from_u64(w).get()));
      got.push_back(hex(r));
      W acc = shaped(n, pass);
      const W acc_in = acc;
      acc.push_back(0);
      acc[len] = bn_mul_add_words(acc.data(), a.data(), n, w);
      lines.push_back("muladdw " + hex(acc_in) + " " + hex(a) + " " + to_hex(from_u64(w).get()));
      got.push_back(hex(acc));
      W s(len + 1);
      s[len] = bn_add_words(s.data(), a.data(), b.data(), n);
      lines.push_back("add " + hex(a) + " " + hex(b));
      got.push_back(hex(s));
      // b - a borrows when a is the larger; the all-ones pass against random words does both.
      W d(len);
      const BN_ULONG borrow = bn_sub_words(d.data(), b.data(), a.data(), n);
      lines.push_back("wsub " + hex(b) + " " + hex(a) + " " + std::to_string(n));
      got.push_back(hex(d) + " " + std::to_string(borrow));
    }
  }
  // The comba routines and the schoolbook product and square at odd and even lengths.
  for (int pass = 0; pass < 6; ++pass) {
    for (int n : {4, 8}) {
      const W a = shaped(n, pass % 2), b = shaped(n, pass % 3 == 0 ? 1 : 0);
      W r(static_cast<size_t>(2 * n)), q(static_cast<size_t>(2 * n));
      if (n == 4) {
        bn_mul_comba4(r.data(), a.data(), b.data());
        bn_sqr_comba4(q.data(), a.data());
      } else {
        bn_mul_comba8(r.data(), a.data(), b.data());
        bn_sqr_comba8(q.data(), a.data());
      }
      lines.push_back("mul " + hex(a) + " " + hex(b));
      got.push_back(hex(r));
      lines.push_back("sqr " + hex(a));
      got.push_back(hex(q));
    }
  }
  for (int i = 0; i < 60; ++i) {
    const int na = 1 + static_cast<int>(rng.below(40)), nb = 1 + static_cast<int>(rng.below(40));
    const W a = shaped(na, i % 4 == 0), b = shaped(nb, i % 6 == 0);
    W r(static_cast<size_t>(na + nb)), q(static_cast<size_t>(2 * na)), t(q.size());
    bn_mul_normal(r.data(), a.data(), na, b.data(), nb);
    bn_sqr_normal(q.data(), a.data(), na, t.data());
    lines.push_back("mul " + hex(a) + " " + hex(b));
    got.push_back(hex(r));
    lines.push_back("sqr " + hex(a));
    got.push_back(hex(q));
  }
  std::vector<std::string> want;
  ASSERT_TRUE(python_eval(lines, &want));
  ASSERT_EQ(want.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(got[i], want[i]) << lines[i];
}

// The Karatsuba step on its own, at every quarter length from 1 to 21 words (odd ones end one
// word at a time): r holds a_lo b_lo and a_hi b_hi, m the product of the half differences, and
// the step must leave a b. Halves of all ones, zero, one word and random words carry and borrow
// through every word and through the final ripples.
TEST_F(BnWordLoops, MiddleTermAgainstPython) {
  if (!python_available()) GTEST_SKIP() << "python3 is not available";
  Rng rng;
  auto half = [&](int n, int kind) {
    W w(static_cast<size_t>(n), 0);
    if (kind == 0) w = rng.words(n);
    if (kind == 1) std::fill(w.begin(), w.end(), kAll);
    if (kind == 2) w[0] = rng.word();
    if (kind == 3) w[static_cast<size_t>(n - 1)] = 1;
    return w;
  };
  auto hex = [](const W& w) {
    Bn b = from_words(w);
    bn_correct_top(b.get());
    return to_hex(b.get());
  };
  std::vector<std::string> lines, got;
  for (int n = 1; n <= 21; ++n) {
    for (int shapes = 0; shapes < 5 * 5 * 5 * 5; ++shapes) {
      if (n > 4 && shapes % 7 != 0) continue;
      const bool square = shapes % 11 == 3;
      W al = half(n, shapes % 5), ah = half(n, shapes / 5 % 5);
      W bl = half(n, shapes / 25 % 5), bh = half(n, shapes / 125 % 5);
      if (square) {
        bl = al;
        bh = ah;
      }
      // m = |a_lo - a_hi| |b_hi - b_lo|; the middle term adds it when the signs agree.
      W da(al.size()), db(al.size());
      const int ca = bn_cmp_words(al.data(), ah.data(), n);
      const int cb = bn_cmp_words(bh.data(), bl.data(), n);
      if (ca >= 0)
        bn_sub_words(da.data(), al.data(), ah.data(), n);
      else
        bn_sub_words(da.data(), ah.data(), al.data(), n);
      if (cb >= 0)
        bn_sub_words(db.data(), bh.data(), bl.data(), n);
      else
        bn_sub_words(db.data(), bl.data(), bh.data(), n);
      const auto len = static_cast<size_t>(4 * n);
      W r(len), m(len / 2);
      bn_mul_normal(r.data(), al.data(), n, bl.data(), n);
      bn_mul_normal(r.data() + 2 * n, ah.data(), n, bh.data(), n);
      bn_mul_normal(m.data(), da.data(), n, db.data(), n);
      bn_add_middle_words(r.data(), m.data(), n, ca * cb < 0);
      W a = al, b = bl;
      a.insert(a.end(), ah.begin(), ah.end());
      b.insert(b.end(), bh.begin(), bh.end());
      lines.push_back("mul " + hex(a) + " " + hex(b));
      got.push_back(hex(r));
    }
  }
  std::vector<std::string> want;
  ASSERT_TRUE(python_eval(lines, &want));
  ASSERT_EQ(want.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(got[i], want[i]) << lines[i];
}

}  // namespace
}  // namespace tsrl::test::bn
