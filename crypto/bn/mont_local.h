// The Montgomery product and square over words of type W with double words of type D: the word
// routines (32-bit words) and the wide ones (64-bit limbs) are the same code. Every loop runs a
// number of times that depends only on n, and the final subtraction is chosen by a mask.
#pragma once

#include "internal/bn.h"
#include "internal/constant_time.h"

namespace tsrl::bn::mont {

template <typename W, typename D>
struct Core {
  static constexpr int kW = static_cast<int>(sizeof(W) * 8);
  static constexpr W lo(D t) { return static_cast<W>(t); }
  static constexpr W hi(D t) { return static_cast<W>(t >> kW); }

  // r = t - m when t (n words and a top word of 0 or 1) is at least m, else t; t < 2m. The
  // choice is a mask. r may be any array the caller no longer needs, but not t.
  static void final_subtract(W* r, const W* t, W top, const W* m, int n) {
    W borrow = 0;
    for (int j = 0; j < n; ++j) {
      const D s = static_cast<D>(t[j]) - m[j] - borrow;
      r[j] = lo(s);
      borrow = static_cast<W>(hi(s) & 1);
    }
    // t - m borrowed beyond its top word exactly when t < m.
    const W keep_t = ct::lt_mask<W>(top, borrow);
    for (int j = 0; j < n; ++j) r[j] = ct::select(keep_t, t[j], r[j]);
  }

  // One pass per word of b: the partial product gains a[] b[i] and q m[], with q chosen so that
  // the low word cancels, and shifts down one word in the same loop. It stays below 2m. t is
  // scratch of n + 1 words; r may be a or b.
  static void mul(W* r, const W* a, const W* b, const W* m, W n0, int n, W* t) {
    for (int j = 0; j <= n; ++j) t[j] = 0;
    for (int i = 0; i < n; ++i) {
      const W bi = b[i];
      D p = static_cast<D>(a[0]) * bi + t[0];
      const W q = static_cast<W>(lo(p) * n0);
      D s = static_cast<D>(q) * m[0] + lo(p);
      W c1 = hi(p);
      W c2 = hi(s);
#pragma GCC unroll 4
      for (int j = 1; j < n; ++j) {
        p = static_cast<D>(a[j]) * bi + t[j] + c1;
        c1 = hi(p);
        s = static_cast<D>(q) * m[j] + lo(p) + c2;
        c2 = hi(s);
        t[j - 1] = lo(s);
      }
      const D top = static_cast<D>(t[n]) + c1 + c2;
      t[n - 1] = lo(top);
      t[n] = hi(top);
    }
    final_subtract(r, t, t[n], m, n);
  }

  // The square in full (each cross product once, doubled, then the squares of the words), then
  // n reduction passes: three quarters of the products of mul. t is scratch of 2n words; r may
  // be a.
  static void sqr(W* r, const W* a, const W* m, W n0, int n, W* t) {
    t[0] = 0;
    t[2 * n - 1] = 0;
    {
      W c = 0;
      for (int j = 1; j < n; ++j) {
        const D p = static_cast<D>(a[0]) * a[j] + c;
        t[j] = lo(p);
        c = hi(p);
      }
      t[n] = c;
    }
    for (int i = 1; i < n - 1; ++i) {
      const W ai = a[i];
      W c = 0;
#pragma GCC unroll 4
      for (int j = i + 1; j < n; ++j) {
        const D p = static_cast<D>(ai) * a[j] + t[i + j] + c;
        t[i + j] = lo(p);
        c = hi(p);
      }
      t[i + n] = c;
    }
    // Doubled, plus a[i]^2 at word 2i.
    W shift_in = 0;
    W carry = 0;
    for (int i = 0; i < n; ++i) {
      const D sq = static_cast<D>(a[i]) * a[i];
      const W t0 = t[2 * i];
      const W t1 = t[2 * i + 1];
      const W d0 = static_cast<W>((t0 << 1) | shift_in);
      const W d1 = static_cast<W>((t1 << 1) | (t0 >> (kW - 1)));
      shift_in = static_cast<W>(t1 >> (kW - 1));
      D s = static_cast<D>(d0) + lo(sq) + carry;
      t[2 * i] = lo(s);
      s = static_cast<D>(d1) + hi(sq) + hi(s);
      t[2 * i + 1] = lo(s);
      carry = hi(s);
    }
    final_subtract(r, t + n, reduce(t, m, n0, n), m, n);
  }

  // Divides the 2n words of t by R modulo m: t + q m for the q that clears the low n words,
  // whose upper n words (and the returned top word, 0 or 1) are left in t + n. Two words of q
  // per pass, so each pass reads and writes the words of t once for two rows of q m; the last
  // word of an odd n takes a pass of its own.
  static W reduce(W* t, const W* m, W n0, int n) {
    W top = 0;  // the carry out of the column below the next pass's last one
    int i = 0;
    for (; i + 1 < n; i += 2) {
      const W q0 = static_cast<W>(t[i] * n0);
      D c0 = (static_cast<D>(q0) * m[0] + t[i]) >> kW;
      const D x1 = static_cast<D>(q0) * m[1] + t[i + 1] + c0;
      c0 = hi(x1);
      const W q1 = static_cast<W>(lo(x1) * n0);
      D c1 = (static_cast<D>(q1) * m[0] + lo(x1)) >> kW;
#pragma GCC unroll 4
      for (int j = 2; j < n; ++j) {
        const D x = static_cast<D>(q0) * m[j] + t[i + j] + c0;
        c0 = hi(x);
        const D y = static_cast<D>(q1) * m[j - 1] + lo(x) + c1;
        c1 = hi(y);
        t[i + j] = lo(y);
      }
      // Column i + n: the rest of row 0 and the carry from below; then the last of row 1.
      const D y = static_cast<D>(t[i + n]) + c0 + top;
      const D z = static_cast<D>(q1) * m[n - 1] + lo(y) + c1;
      t[i + n] = lo(z);
      const D s = static_cast<D>(t[i + n + 1]) + hi(z) + hi(y);
      t[i + n + 1] = lo(s);
      top = hi(s);
    }
    if (i < n) {
      const W q = static_cast<W>(t[i] * n0);
      D c = (static_cast<D>(q) * m[0] + t[i]) >> kW;
      for (int j = 1; j < n; ++j) {
        c += static_cast<D>(q) * m[j] + t[i + j];
        t[i + j] = lo(c);
        c >>= kW;
      }
      const D s = static_cast<D>(t[i + n]) + lo(c) + top;
      t[i + n] = lo(s);
      top = hi(s);
    }
    return top;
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
#else
#define TSRL_BN_WIDE_MONT 0
#endif

}  // namespace tsrl::bn::mont
