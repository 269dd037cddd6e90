// Word-array routines: the inner loops of every product, square, division and reduction.
// Double words are host 64-bit integers; the results are those of 32-bit word arithmetic. None
// of these routines branches on word values except bn_div_words and the comparisons.
#include <bit>
#include <cstring>

#include "internal/bn.h"

using tsrl::bn::kBits;

namespace {

using Dword = uint64_t;

constexpr BN_ULONG lo(Dword t) { return static_cast<BN_ULONG>(t); }
constexpr BN_ULONG hi(Dword t) { return static_cast<BN_ULONG>(t >> kBits); }

#if TSRL_BN_WIDE_WORDS
// Where the host multiplies 64 x 64 -> 128 bits, the routines take two words at a time as one
// 64-bit limb; the words stored are those of the word-at-a-time loops.
using Limb = uint64_t;
using Dlimb = unsigned __int128;

// Word 2i + 1 is the high half of limb i: on a little-endian host that is the limb's own layout
// in memory, so one 64-bit access moves both words.
inline Limb load2(const BN_ULONG* p) {
  if constexpr (std::endian::native == std::endian::little) {
    Limb v;
    std::memcpy(&v, p, sizeof(v));
    return v;
  }
  return p[0] | (static_cast<Limb>(p[1]) << kBits);
}
inline void store2(BN_ULONG* p, Limb v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof(v));
    return;
  }
  p[0] = static_cast<BN_ULONG>(v);
  p[1] = static_cast<BN_ULONG>(v >> kBits);
}

// The accumulator of the comba products over limbs: c0 the low two limbs, c1 the third.
struct LimbAccumulator {
  Dlimb c0 = 0;
  Limb c1 = 0;

  void add(Dlimb p) {
    c0 += p;
    c1 += static_cast<Limb>(c0 < p);
  }
  Limb take() {
    const auto w = static_cast<Limb>(c0);
    c0 = (c0 >> 64) | (static_cast<Dlimb>(c1) << 64);
    c1 = 0;
    return w;
  }
};

// N words (N even) of a and b as N / 2 limbs each, the 2N-word product column by column.
template <int N>
void mul_comba_limbs(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) {
  constexpr int L = N / 2;
  Limb x[L];
  Limb y[L];
  for (int i = 0; i < L; ++i) {
    x[i] = load2(a + 2 * i);
    y[i] = load2(b + 2 * i);
  }
  LimbAccumulator acc;
  for (int k = 0; k < 2 * L - 1; ++k) {
    const int i0 = k < L ? 0 : k - L + 1;
    const int i1 = k < L ? k : L - 1;
    for (int i = i0; i <= i1; ++i) acc.add(static_cast<Dlimb>(x[i]) * y[k - i]);
    store2(r + 2 * k, acc.take());
  }
  store2(r + 2 * (2 * L - 1), acc.take());
}

template <int N>
void sqr_comba_limbs(BN_ULONG* r, const BN_ULONG* a) {
  constexpr int L = N / 2;
  Limb x[L];
  for (int i = 0; i < L; ++i) x[i] = load2(a + 2 * i);
  LimbAccumulator acc;
  for (int k = 0; k < 2 * L - 1; ++k) {
    const int i0 = k < L ? 0 : k - L + 1;
    for (int i = i0; 2 * i < k; ++i) {
      const Dlimb p = static_cast<Dlimb>(x[i]) * x[k - i];
      acc.add(p);
      acc.add(p);
    }
    if ((k & 1) == 0) acc.add(static_cast<Dlimb>(x[k / 2]) * x[k / 2]);
    store2(r + 2 * k, acc.take());
  }
  store2(r + 2 * (2 * L - 1), acc.take());
}
#endif

// The three-word column accumulator of the comba products: c0 holds the low two words, c1 the
// third. Adding a product of two words never overflows it for the column counts used here.
struct Accumulator {
  Dword c0 = 0;
  BN_ULONG c1 = 0;

  void add(Dword p) {
    c0 += p;
    c1 += static_cast<BN_ULONG>(c0 < p);
  }
  // A cross product of a square counts twice.
  void add_twice(Dword p) {
    add(p);
    add(p);
  }
  // Stores the lowest word and shifts the accumulator down by one word.
  BN_ULONG take() {
    const BN_ULONG w = lo(c0);
    c0 = (c0 >> kBits) | (static_cast<Dword>(c1) << kBits);
    c1 = 0;
    return w;
  }
};

template <int N>
void mul_comba(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) {
  Accumulator acc;
  for (int k = 0; k < 2 * N - 1; ++k) {
    const int i0 = k < N ? 0 : k - N + 1;
    const int i1 = k < N ? k : N - 1;
    for (int i = i0; i <= i1; ++i) acc.add(static_cast<Dword>(a[i]) * b[k - i]);
    r[k] = acc.take();
  }
  r[2 * N - 1] = acc.take();
}

template <int N>
void sqr_comba(BN_ULONG* r, const BN_ULONG* a) {
  Accumulator acc;
  for (int k = 0; k < 2 * N - 1; ++k) {
    const int i0 = k < N ? 0 : k - N + 1;
    for (int i = i0; 2 * i < k; ++i) acc.add_twice(static_cast<Dword>(a[i]) * a[k - i]);
    if ((k & 1) == 0) acc.add(static_cast<Dword>(a[k / 2]) * a[k / 2]);
    r[k] = acc.take();
  }
  r[2 * N - 1] = acc.take();
}

}  // namespace

BN_ULONG bn_mul_add_words(BN_ULONG* rp, const BN_ULONG* ap, int num, BN_ULONG w) {
  BN_ULONG c = 0;
  int i = 0;
#if TSRL_BN_WIDE_WORDS
  // Two words at a time: (2^64 - 1)(2^32 - 1) + (2^64 - 1) + (2^32 - 1) < 2^96.
  for (; i + 2 <= num; i += 2) {
    const Dlimb t = static_cast<Dlimb>(load2(ap + i)) * w + load2(rp + i) + c;
    store2(rp + i, static_cast<Limb>(t));
    c = static_cast<BN_ULONG>(t >> 64);
  }
#endif
  for (; i < num; ++i) {
    // (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1: the double word never overflows.
    const Dword t = static_cast<Dword>(ap[i]) * w + rp[i] + c;
    rp[i] = lo(t);
    c = hi(t);
  }
  return c;
}

BN_ULONG bn_mul_words(BN_ULONG* rp, const BN_ULONG* ap, int num, BN_ULONG w) {
  BN_ULONG c = 0;
  int i = 0;
#if TSRL_BN_WIDE_WORDS
  for (; i + 2 <= num; i += 2) {
    const Dlimb t = static_cast<Dlimb>(load2(ap + i)) * w + c;
    store2(rp + i, static_cast<Limb>(t));
    c = static_cast<BN_ULONG>(t >> 64);
  }
#endif
  for (; i < num; ++i) {
    const Dword t = static_cast<Dword>(ap[i]) * w + c;
    rp[i] = lo(t);
    c = hi(t);
  }
  return c;
}

void bn_sqr_words(BN_ULONG* rp, const BN_ULONG* ap, int num) {
  for (int i = 0; i < num; ++i) {
    const Dword t = static_cast<Dword>(ap[i]) * ap[i];
    rp[2 * i] = lo(t);
    rp[2 * i + 1] = hi(t);
  }
}

// Not constant time: the host's division instruction. The caller guarantees h < d; an h at or
// above d is first reduced by d once, as the word routine of the target does.
BN_ULONG bn_div_words(BN_ULONG h, BN_ULONG l, BN_ULONG d) {
  if (d == 0) return tsrl::bn::kMask;
  if (h >= d) h -= d;
  return lo(((static_cast<Dword>(h) << kBits) | l) / d);
}

BN_ULONG bn_add_words(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, int num) {
  Dword c = 0;
  int i = 0;
#if TSRL_BN_WIDE_WORDS
  {
    Dlimb cc = 0;
    for (; i + 2 <= num; i += 2) {
      cc += static_cast<Dlimb>(load2(ap + i)) + load2(bp + i);
      store2(rp + i, static_cast<Limb>(cc));
      cc >>= 64;
    }
    c = static_cast<Dword>(cc);
  }
#endif
  for (; i < num; ++i) {
    c += static_cast<Dword>(ap[i]) + bp[i];
    rp[i] = lo(c);
    c >>= kBits;
  }
  return static_cast<BN_ULONG>(c);
}

BN_ULONG bn_sub_words(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, int num) {
  BN_ULONG borrow = 0;
  int i = 0;
#if TSRL_BN_WIDE_WORDS
  for (; i + 2 <= num; i += 2) {
    const Dlimb t = static_cast<Dlimb>(load2(ap + i)) - load2(bp + i) - borrow;
    store2(rp + i, static_cast<Limb>(t));
    borrow = static_cast<BN_ULONG>(t >> 127);
  }
#endif
  for (; i < num; ++i) {
    const Dword t = static_cast<Dword>(ap[i]) - bp[i] - borrow;
    rp[i] = lo(t);
    borrow = static_cast<BN_ULONG>(t >> 63);
  }
  return borrow;
}

#if TSRL_BN_WIDE_WORDS
void bn_mul_comba4(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) {
  mul_comba_limbs<4>(r, a, b);
}
void bn_mul_comba8(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) {
  mul_comba_limbs<8>(r, a, b);
}
void bn_sqr_comba4(BN_ULONG* r, const BN_ULONG* a) { sqr_comba_limbs<4>(r, a); }
void bn_sqr_comba8(BN_ULONG* r, const BN_ULONG* a) { sqr_comba_limbs<8>(r, a); }
#else
void bn_mul_comba4(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) { mul_comba<4>(r, a, b); }
void bn_mul_comba8(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) { mul_comba<8>(r, a, b); }
void bn_sqr_comba4(BN_ULONG* r, const BN_ULONG* a) { sqr_comba<4>(r, a); }
void bn_sqr_comba8(BN_ULONG* r, const BN_ULONG* a) { sqr_comba<8>(r, a); }
#endif

int bn_cmp_words(const BN_ULONG* a, const BN_ULONG* b, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
  }
  return 0;
}

int bn_cmp_part_words(const BN_ULONG* a, const BN_ULONG* b, int cl, int dl) {
  const int n = cl - 1;
  if (dl < 0) {
    for (int i = dl; i < 0; ++i) {
      if (b[n - i] != 0) return -1;  // b is longer
    }
  }
  if (dl > 0) {
    for (int i = dl; i > 0; --i) {
      if (a[n + i] != 0) return 1;  // a is longer
    }
  }
  return bn_cmp_words(a, b, cl);
}

BN_ULONG bn_sub_part_words(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int cl, int dl) {
  BN_ULONG c = bn_sub_words(r, a, b, cl);
  if (dl == 0) return c;
  r += cl;
  a += cl;
  b += cl;
  if (dl < 0) {
    // a is shorter: each further word is 0 - b[i] - borrow.
    for (int i = 0; i < -dl; ++i) {
      const Dword t = static_cast<Dword>(0) - b[i] - c;
      r[i] = lo(t);
      c = static_cast<BN_ULONG>(t >> 63);
    }
  } else {
    int i = 0;
    for (; i < dl && c; ++i) {
      const BN_ULONG t = a[i];
      r[i] = t - c;
      c = (t == 0);
    }
    for (; i < dl; ++i) r[i] = a[i];
  }
  return c;
}

#if TSRL_BN_WIDE_WORDS
void bn_mul_normal_limbs(BN_ULONG* r, const BN_ULONG* a, int na, const BN_ULONG* b, int nb) {
  const int la = na / 2;
  const int lb = nb / 2;
  {
    const Limb b0 = load2(b);
    Limb c = 0;
    for (int j = 0; j < la; ++j) {
      const Dlimb t = static_cast<Dlimb>(load2(a + 2 * j)) * b0 + c;
      store2(r + 2 * j, static_cast<Limb>(t));
      c = static_cast<Limb>(t >> 64);
    }
    store2(r + 2 * la, c);
  }
  for (int k = 1; k < lb; ++k) {
    const Limb bk = load2(b + 2 * k);
    BN_ULONG* rk = r + 2 * k;
    Limb c = 0;
    for (int j = 0; j < la; ++j) {
      const Dlimb t = static_cast<Dlimb>(load2(a + 2 * j)) * bk + load2(rk + 2 * j) + c;
      store2(rk + 2 * j, static_cast<Limb>(t));
      c = static_cast<Limb>(t >> 64);
    }
    store2(rk + 2 * la, c);
  }
}

void bn_sqr_normal_limbs(BN_ULONG* r, const BN_ULONG* a, int n) {
  const int l = n / 2;
  // Cross products a_i a_k (i < k) row by row into limbs 1 .. 2l - 2.
  store2(r, 0);
  store2(r + 2 * (2 * l - 1), 0);
  for (int i = 0; i < l - 1; ++i) {
    const Limb ai = load2(a + 2 * i);
    Limb c = 0;
    for (int j = i + 1; j < l; ++j) {
      const Limb acc = i == 0 ? 0 : load2(r + 2 * (i + j));
      const Dlimb t = static_cast<Dlimb>(ai) * load2(a + 2 * j) + acc + c;
      store2(r + 2 * (i + j), static_cast<Limb>(t));
      c = static_cast<Limb>(t >> 64);
    }
    store2(r + 2 * (i + l), c);
  }
  // Doubled, plus the squares of the limbs at limb 2i.
  Limb shift_in = 0;
  Limb carry = 0;
  for (int i = 0; i < l; ++i) {
    const Limb x = load2(a + 2 * i);
    const Dlimb sq = static_cast<Dlimb>(x) * x;
    const Limb t0 = load2(r + 4 * i);
    const Limb t1 = load2(r + 4 * i + 2);
    const Limb d0 = (t0 << 1) | shift_in;
    const Limb d1 = (t1 << 1) | (t0 >> 63);
    shift_in = t1 >> 63;
    Dlimb s = static_cast<Dlimb>(d0) + static_cast<Limb>(sq) + carry;
    store2(r + 4 * i, static_cast<Limb>(s));
    s = static_cast<Dlimb>(d1) + static_cast<Limb>(sq >> 64) + static_cast<Limb>(s >> 64);
    store2(r + 4 * i + 2, static_cast<Limb>(s));
    carry = static_cast<Limb>(s >> 64);
  }
}
#endif
