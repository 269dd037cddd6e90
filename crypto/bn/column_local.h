// Column sums of the product-scanning routines: a column of a product is the sum of the word
// products a[i] b[k - i], kept in three words while it is formed, so each column reads the
// operands and writes one word of the result. Words of type W, double words of type D.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// gcc keeps the three-word sum in registers through an unrolled column loop; clang's unrolled
// form of the same loop is slower than its plain one, so clang is left to choose.
#if defined(__clang__)
#define TSRL_BN_UNROLL_COLUMN
#else
#define TSRL_BN_UNROLL_COLUMN _Pragma("GCC unroll 4")
#endif

namespace tsrl::bn {

// Add-with-carry and subtract-with-borrow of one word, the carry 0 or 1: the processor's own
// instructions on x86-64, which the compilers do not form from double-word sums; elsewhere the
// carry by comparison, which the *_compare forms give on every host.
using Carry = unsigned char;

template <typename W>
constexpr Carry add_carry_compare(Carry c, W a, W b, W* r) {
  const W s = a + c;
  Carry out = s < a;
  *r = s + b;
  out |= *r < b;
  return out;
}

template <typename W>
constexpr Carry sub_borrow_compare(Carry c, W a, W b, W* r) {
  const W d = a - b;
  Carry out = a < b;
  out |= d < c;
  *r = d - c;
  return out;
}

template <typename W>
inline Carry add_carry(Carry c, W a, W b, W* r) {
#if defined(__x86_64__)
  if constexpr (sizeof(W) == 8) {
    unsigned long long s;
    c = _addcarry_u64(c, a, b, &s);
    *r = s;
    return c;
  } else if constexpr (sizeof(W) == 4) {
    unsigned int s;
    c = _addcarry_u32(c, a, b, &s);
    *r = s;
    return c;
  }
#endif
  return add_carry_compare(c, a, b, r);
}

template <typename W>
inline Carry sub_borrow(Carry c, W a, W b, W* r) {
#if defined(__x86_64__)
  if constexpr (sizeof(W) == 8) {
    unsigned long long s;
    c = _subborrow_u64(c, a, b, &s);
    *r = s;
    return c;
  } else if constexpr (sizeof(W) == 4) {
    unsigned int s;
    c = _subborrow_u32(c, a, b, &s);
    *r = s;
    return c;
  }
#endif
  return sub_borrow_compare(c, a, b, r);
}

// Where the double word is the 128-bit type of a 64-bit host, the carry out of the low two words
// is a comparison, which the optimising compilers form from the processor's carry. On 32-bit hosts
// a comparison of two-register values becomes branches, so there the three words are kept apart and
// added with their carries in double-word arithmetic, which has none.
template <typename W, typename D>
struct Column {
  static constexpr int kW = static_cast<int>(sizeof(W) * 8);
  static constexpr bool kCompareCarry = sizeof(D) > sizeof(uint64_t);

  // The low two words and the third. A column of at most 2^(W - 2) products never overflows.
  D c0 = 0;
  W c1 = 0;

  static constexpr W lo(D t) { return static_cast<W>(t); }
  static constexpr W hi(D t) { return static_cast<W>(t >> kW); }

  void add(D p) {
    if constexpr (kCompareCarry) {
#if defined(__OPTIMIZE__)
      c0 += p;
      c1 += static_cast<W>(c0 < p);
#else
      // An unoptimised build compares the two halves of the double words apart, with a branch
      // between: there the carries go word by word (slower, as the optimiser's adc is not formed).
      W l, h;
      const Carry c = add_carry(add_carry(0, lo(c0), lo(p), &l), hi(c0), hi(p), &h);
      c0 = (static_cast<D>(h) << kW) | l;
      c1 += c;
#endif
    } else {
      const D s0 = static_cast<D>(lo(c0)) + lo(p);
      const D s1 = static_cast<D>(hi(c0)) + hi(p) + hi(s0);
      c0 = (static_cast<D>(lo(s1)) << kW) | lo(s0);
      c1 += hi(s1);
    }
  }
  // Adds twice the column x: the cross products of a square, each taken once.
  void add_doubled(const Column& x) {
    const W top = static_cast<W>((x.c1 << 1) | (hi(x.c0) >> (kW - 1)));
    add(x.c0 << 1);
    c1 += top;
  }
  W low() const { return lo(c0); }
  // The lowest word; the sum moves down one word.
  W take() {
    const W w = lo(c0);
    c0 = (c0 >> kW) | (static_cast<D>(c1) << kW);
    c1 = 0;
    return w;
  }

  // Adds x[0] y[0] + x[1] y[-1] + ... + x[len - 1] y[1 - len].
  void add_products(const W* x, const W* y, int len) {
    TSRL_BN_UNROLL_COLUMN
    for (int j = 0; j < len; ++j) add(static_cast<D>(x[j]) * y[-j]);
  }
  // Two such runs of the same length at once.
  void add_products(const W* x, const W* y, const W* u, const W* v, int len) {
    TSRL_BN_UNROLL_COLUMN
    for (int j = 0; j < len; ++j) {
      add(static_cast<D>(x[j]) * y[-j]);
      add(static_cast<D>(u[j]) * v[-j]);
    }
  }
  // Column k of a^2 for words a[first ..]: the cross products a[j] a[k - j] with j < k - j,
  // doubled, and a[k / 2]^2 when k is even.
  void add_square_column(const W* a, int k, int first) {
    Column x;
    x.add_products(a + first, a + k - first, (k + 1) / 2 - first);
    add_doubled(x);
    if (k % 2 == 0) add(static_cast<D>(a[k / 2]) * a[k / 2]);
  }
};

}  // namespace tsrl::bn
