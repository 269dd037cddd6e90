// The Montgomery product and square over words of type W with double words of type D: the word
// routines (32-bit words) and the wide ones (64-bit limbs) are the same code. Every loop runs a
// number of times that depends only on n, and the final subtraction is chosen by a mask.
#pragma once

#include "crypto/bn/column_local.h"
#include "internal/bn.h"
#include "internal/constant_time.h"

namespace tsrl::bn::mont {

template <typename W, typename D>
struct Core {
  static constexpr int kW = static_cast<int>(sizeof(W) * 8);
  static constexpr W lo(D t) { return static_cast<W>(t); }
  using Sum = Column<W, D>;

  // r = t - m when t (n words and a top word of 0 or 1) is at least m, else t; t < 2m. The
  // choice is a mask. r may be any array the caller no longer needs, but not t. The loops unroll
  // whole where n is a constant of the field layer's fixed lengths.
  static void final_subtract(W* r, const W* t, W top, const W* m, int n) {
    Carry borrow = 0;
#pragma GCC unroll 20
    for (int j = 0; j < n; ++j) borrow = sub_borrow<W>(borrow, t[j], m[j], &r[j]);
    // t - m borrowed beyond its top word exactly when t < m.
    const W keep_t = ct::lt_mask<W>(top, borrow);
#pragma GCC unroll 20
    for (int j = 0; j < n; ++j) r[j] = ct::select(keep_t, t[j], r[j]);
  }

  // The columns of mul and sqr. Column i < n picks the quotient word q[i] = t[i]; column
  // i >= n writes the result's word i - n at t[i]; finish writes its top word and subtracts.
  [[gnu::always_inline]] static void mul_low_column(Sum& c, const W* a, const W* b, const W* m,
                                                    W n0, int i, W* t) {
    W* q = t;
    c.add_products(a, b + i, q, m + i, i);
    c.add(static_cast<D>(a[i]) * b[0]);
    q[i] = static_cast<W>(c.low() * n0);
    c.add(static_cast<D>(q[i]) * m[0]);
    static_cast<void>(c.take());  // zero
  }
  [[gnu::always_inline]] static void mul_high_column(Sum& c, const W* a, const W* b, const W* m,
                                                     int n, int i, W* t) {
    const int s = i - n + 1;
    c.add_products(a + s, b + n - 1, t + s, m + n - 1, n - s);
    t[i] = c.take();
  }
  [[gnu::always_inline]] static void sqr_low_column(Sum& c, const W* a, const W* m, W n0, int i,
                                                    W* t) {
    W* q = t;
    c.add_square_column(a, i, 0);
    c.add_products(q, m + i, i);
    q[i] = static_cast<W>(c.low() * n0);
    c.add(static_cast<D>(q[i]) * m[0]);
    static_cast<void>(c.take());  // zero
  }
  [[gnu::always_inline]] static void sqr_high_column(Sum& c, const W* a, const W* m, int n, int i,
                                                     W* t) {
    const int s = i - n + 1;
    c.add_square_column(a, i, s);
    c.add_products(t + s, m + n - 1, n - s);
    t[i] = c.take();
  }
  [[gnu::always_inline]] static void finish(Sum& c, W* r, const W* m, int n, W* t) {
    W* u = t + n;
    u[n - 1] = c.take();
    final_subtract(r, u, c.take(), m, n);
  }

  // Column by column (product scanning, Koc, Acar and Kaliski 1996): column i sums the words of
  // a b and of q m at position i, with the word q[i] of the quotient chosen in column i so that
  // the column's low word cancels. (a b + q m) / R < 2m. t is scratch of 2n words (q, then the
  // result); r may be a or b.
  static void mul(W* r, const W* a, const W* b, const W* m, W n0, int n, W* t) {
    Sum c;
    for (int i = 0; i < n; ++i) mul_low_column(c, a, b, m, n0, i, t);
    for (int i = n; i < 2 * n - 1; ++i) mul_high_column(c, a, b, m, n, i, t);
    finish(c, r, m, n, t);
  }
  // mul for a length N fixed at compile time, unrolled whole as sqr_fixed.
  template <int N>
  static void mul_fixed(W* r, const W* a, const W* b, const W* m, W n0, W* t) {
    Sum c;
#pragma GCC unroll 64
    for (int i = 0; i < N; ++i) mul_low_column(c, a, b, m, n0, i, t);
#pragma GCC unroll 64
    for (int i = N; i < 2 * N - 1; ++i) mul_high_column(c, a, b, m, N, i, t);
    finish(c, r, m, N, t);
  }

  // The same columns for a a, each cross product taken once and doubled: n^2 / 2 products fewer
  // than mul. t as for mul; r may be a.
  static void sqr(W* r, const W* a, const W* m, W n0, int n, W* t) {
    Sum c;
    for (int i = 0; i < n; ++i) sqr_low_column(c, a, m, n0, i, t);
    for (int i = n; i < 2 * n - 1; ++i) sqr_high_column(c, a, m, n, i, t);
    finish(c, r, m, n, t);
  }
  // sqr for a length N fixed at compile time: every loop unrolls whole, so each column's run of
  // products is straight code with its length known.
  template <int N>
  static void sqr_fixed(W* r, const W* a, const W* m, W n0, W* t) {
    Sum c;
#pragma GCC unroll 64
    for (int i = 0; i < N; ++i) sqr_low_column(c, a, m, n0, i, t);
#pragma GCC unroll 64
    for (int i = N; i < 2 * N - 1; ++i) sqr_high_column(c, a, m, N, i, t);
    finish(c, r, m, N, t);
  }

  // r = t / R mod m for t of 2n words below m R (Montgomery's reduction): the columns of mul
  // with the words of t_in in place of the products a b. t as for mul; r may be t_in.
  static void reduce(W* r, const W* t_in, const W* m, W n0, int n, W* t) {
    W* q = t;
    W* u = t + n;
    Sum c;
    for (int i = 0; i < n; ++i) {
      c.add_products(q, m + i, i);
      c.add(t_in[i]);
      q[i] = static_cast<W>(c.low() * n0);
      c.add(static_cast<D>(q[i]) * m[0]);
      static_cast<void>(c.take());  // zero
    }
    for (int i = n; i < 2 * n - 1; ++i) {
      const int s = i - n + 1;
      c.add_products(q + s, m + n - 1, n - s);
      c.add(t_in[i]);
      u[i - n] = c.take();
    }
    c.add(t_in[2 * n - 1]);
    u[n - 1] = c.take();
    final_subtract(r, u, c.take(), m, n);
  }
};

// Over 32-bit words: every host.
using WordCore = Core<BN_ULONG, uint64_t>;

#if defined(__SIZEOF_INT128__)
// Over 64-bit limbs where the host multiplies 64 x 64 -> 128 bits. A modulus of an even word
// count is the same number as half as many limbs and R = 2^(32 num) = 2^(64 num / 2), so the
// results are those of WordCore; the low limb of n0 is the two words of -N^-1 mod 2^64.
#define TSRL_BN_WIDE_MONT 1
using Limb = uint64_t;
using LimbCore = Core<Limb, unsigned __int128>;

inline void limbs_from_words(Limb* out, const BN_ULONG* in, int limbs) {
  for (int i = 0; i < limbs; ++i) out[i] = in[2 * i] | (static_cast<Limb>(in[2 * i + 1]) << 32);
}

inline void words_from_limbs(BN_ULONG* out, const Limb* in, int limbs) {
  for (int i = 0; i < limbs; ++i) {
    out[2 * i] = static_cast<BN_ULONG>(in[i]);
    out[2 * i + 1] = static_cast<BN_ULONG>(in[i] >> 32);
  }
}

inline Limb limb_n0(const BN_ULONG* n0) { return n0[0] | (static_cast<Limb>(n0[1]) << 32); }

// Any count of words as (words + 1) / 2 limbs; for an odd count the upper half of the top limb
// is zero.
inline void limbs_of_words(Limb* out, const BN_ULONG* in, int words) {
  const int pairs = words / 2;
  limbs_from_words(out, in, pairs);
  if (words % 2 != 0) out[pairs] = in[words - 1];
}

// The Montgomery product for an odd word count num = 2n - 1, where R = 2^(64 n - 32) is no
// whole number of limbs: the product is formed whole over limbs, then reduced by n - 1 limb
// steps and a last step of half a limb, each adding q m so that the lowest live limb (at the
// last step its low half) cancels. The sum stays below a b + R m < 2 R m, and the result, taken
// 32 bits above limb n - 1, below 2m; the final subtraction then gives the WordCore result. a,
// b and m are n limbs; r gets n limbs (the upper half of the top one zero) and may be b, m or
// any array but a; t is scratch of 2n limbs; a is overwritten.
inline void mul_odd_limbs(Limb* r, Limb* a, const Limb* b, const Limb* m, Limb n0, int n, Limb* t,
                          bool square) {
  using Wide = unsigned __int128;
  Column<Limb, Wide> c;
  for (int k = 0; k < 2 * n - 1; ++k) {
    const int first = k < n ? 0 : k - n + 1;
    if (square)
      c.add_square_column(a, k, first);
    else
      c.add_products(a + first, b + k - first, (k < n ? k : n - 1) - first + 1);
    t[k] = c.take();
  }
  t[2 * n - 1] = c.take();

  constexpr Limb kHalf = 0xFFFFFFFFu;
  Limb top = 0;  // the carry out of t[i + n]
  for (int i = 0; i < n; ++i) {
    // -t m^-1 mod 2^32 depends only on the low halves of t[i] and n0.
    const Limb q = i == n - 1 ? (t[i] * n0) & kHalf : t[i] * n0;
    Wide s = 0;
    for (int j = 0; j < n; ++j) {
      s += static_cast<Wide>(q) * m[j] + t[i + j];
      t[i + j] = static_cast<Limb>(s);
      s >>= 64;
    }
    s += static_cast<Wide>(t[i + n]) + top;
    t[i + n] = static_cast<Limb>(s);
    top = static_cast<Limb>(s >> 64);
  }
  // The sum divided by R, into a; top is zero by the bound above.
  for (int j = 0; j < n - 1; ++j) a[j] = (t[n - 1 + j] >> 32) | (t[n + j] << 32);
  a[n - 1] = (t[2 * n - 2] >> 32) | (t[2 * n - 1] << 32);
  LimbCore::final_subtract(r, a, 0, m, n);
}

// The same product stored as num = 2n - 1 words; r may be any of the callers' word arrays.
inline void mul_odd(BN_ULONG* r, Limb* a, const Limb* b, const Limb* m, Limb n0, int n, Limb* t,
                    bool square) {
  mul_odd_limbs(t, a, b, m, n0, n, t, square);
  const int num = 2 * n - 1;
  for (int k = 0; k < num; ++k) r[k] = static_cast<BN_ULONG>(t[k / 2] >> (32 * (k % 2)));
}
#else
#define TSRL_BN_WIDE_MONT 0
#endif

}  // namespace tsrl::bn::mont
