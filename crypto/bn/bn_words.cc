// Word-array routines: the inner loops of every product, square, division and reduction.
// Double words are host 64-bit integers; the results are those of 32-bit word arithmetic. None
// of these routines branches on word values except bn_div_words, the comparisons and the carry
// ripples at the ends of bn_sub_part_words and bn_add_middle_words.
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "crypto/bn/column_local.h"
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

// Add-with-carry and subtract-with-borrow of one 64-bit limb (two words): the processor's own
// instructions on x86-64, the carries formed by comparison elsewhere.
using Carry = unsigned char;

inline Carry add_limb(Carry c, const BN_ULONG* a, const BN_ULONG* b, BN_ULONG* r) {
#if defined(__x86_64__)
  unsigned long long s;
  c = _addcarry_u64(c, load2(a), load2(b), &s);
  store2(r, s);
  return c;
#else
  const Limb y = load2(b);
  Limb s = load2(a) + c;
  Carry out = s < c;
  s += y;
  out += s < y;
  store2(r, s);
  return out;
#endif
}
inline Carry sub_limb(Carry c, const BN_ULONG* a, const BN_ULONG* b, BN_ULONG* r) {
#if defined(__x86_64__)
  unsigned long long s;
  c = _subborrow_u64(c, load2(a), load2(b), &s);
  store2(r, s);
  return c;
#else
  const Limb x = load2(a);
  const Limb y = load2(b);
  const Limb d = x - y;
  Carry out = x < y;
  out += d < c;
  store2(r, d - c);
  return out;
#endif
}

using LimbColumn = tsrl::bn::Column<Limb, Dlimb>;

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
  LimbColumn acc;
#pragma GCC unroll 16
  for (int k = 0; k < 2 * L - 1; ++k) {
    const int i0 = k < L ? 0 : k - L + 1;
    const int i1 = k < L ? k : L - 1;
#pragma GCC unroll 8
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
  LimbColumn acc;
#pragma GCC unroll 16
  for (int k = 0; k < 2 * L - 1; ++k) {
    acc.add_square_column(x, k, k < L ? 0 : k - L + 1);
    store2(r + 2 * k, acc.take());
  }
  store2(r + 2 * (2 * L - 1), acc.take());
}
#else
using Carry = BN_ULONG;
#endif

using WordColumn = tsrl::bn::Column<BN_ULONG, Dword>;

template <int N>
void mul_comba(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) {
  WordColumn acc;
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
  WordColumn acc;
  for (int k = 0; k < 2 * N - 1; ++k) {
    const int i0 = k < N ? 0 : k - N + 1;
    for (int i = i0; 2 * i < k; ++i) {
      const Dword p = static_cast<Dword>(a[i]) * a[k - i];
      acc.add(p);
      acc.add(p);
    }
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
  Carry c = 0;
  int i = 0;
#if TSRL_BN_WIDE_WORDS
  // Eight words a step on one carry chain, then two at a time.
  for (; i + 8 <= num; i += 8) {
    c = add_limb(c, ap + i, bp + i, rp + i);
    c = add_limb(c, ap + i + 2, bp + i + 2, rp + i + 2);
    c = add_limb(c, ap + i + 4, bp + i + 4, rp + i + 4);
    c = add_limb(c, ap + i + 6, bp + i + 6, rp + i + 6);
  }
  for (; i + 2 <= num; i += 2) c = add_limb(c, ap + i, bp + i, rp + i);
#endif
  Dword cw = c;
  for (; i < num; ++i) {
    cw += static_cast<Dword>(ap[i]) + bp[i];
    rp[i] = lo(cw);
    cw >>= kBits;
  }
  return static_cast<BN_ULONG>(cw);
}

BN_ULONG bn_sub_words(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, int num) {
  Carry b = 0;
  int i = 0;
#if TSRL_BN_WIDE_WORDS
  for (; i + 8 <= num; i += 8) {
    b = sub_limb(b, ap + i, bp + i, rp + i);
    b = sub_limb(b, ap + i + 2, bp + i + 2, rp + i + 2);
    b = sub_limb(b, ap + i + 4, bp + i + 4, rp + i + 4);
    b = sub_limb(b, ap + i + 6, bp + i + 6, rp + i + 6);
  }
  for (; i + 2 <= num; i += 2) b = sub_limb(b, ap + i, bp + i, rp + i);
#endif
  BN_ULONG borrow = b;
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
void bn_mul_comba16(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) {
  mul_comba_limbs<16>(r, a, b);
}
void bn_sqr_comba4(BN_ULONG* r, const BN_ULONG* a) { sqr_comba_limbs<4>(r, a); }
void bn_sqr_comba8(BN_ULONG* r, const BN_ULONG* a) { sqr_comba_limbs<8>(r, a); }
void bn_sqr_comba16(BN_ULONG* r, const BN_ULONG* a) { sqr_comba_limbs<16>(r, a); }
#else
void bn_mul_comba4(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) { mul_comba<4>(r, a, b); }
void bn_mul_comba8(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) { mul_comba<8>(r, a, b); }
void bn_mul_comba16(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) { mul_comba<16>(r, a, b); }
void bn_sqr_comba4(BN_ULONG* r, const BN_ULONG* a) { sqr_comba<4>(r, a); }
void bn_sqr_comba8(BN_ULONG* r, const BN_ULONG* a) { sqr_comba<8>(r, a); }
void bn_sqr_comba16(BN_ULONG* r, const BN_ULONG* a) { sqr_comba<16>(r, a); }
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
// Column by column: each column's products summed in registers and one limb stored.
void bn_mul_normal_limbs(BN_ULONG* r, const BN_ULONG* a, int na, const BN_ULONG* b, int nb) {
  const int la = na / 2;
  const int lb = nb / 2;
  LimbColumn c;
  for (int k = 0; k < la + lb - 1; ++k) {
    const int first = k < lb ? 0 : k - lb + 1;
    const int last = k < la ? k : la - 1;
    TSRL_BN_UNROLL_COLUMN
    for (int i = first; i <= last; ++i)
      c.add(static_cast<Dlimb>(load2(a + 2 * i)) * load2(b + 2 * (k - i)));
    store2(r + 2 * k, c.take());
  }
  store2(r + 2 * (la + lb - 1), c.take());
}

// Column by column, each cross product taken once and doubled, with the squares of the limbs.
void bn_sqr_normal_limbs(BN_ULONG* r, const BN_ULONG* a, int n) {
  const int l = n / 2;
  LimbColumn c;
  for (int k = 0; k < 2 * l - 1; ++k) {
    const int first = k < l ? 0 : k - l + 1;
    LimbColumn x;
    TSRL_BN_UNROLL_COLUMN
    for (int i = first; 2 * i < k; ++i)
      x.add(static_cast<Dlimb>(load2(a + 2 * i)) * load2(a + 2 * (k - i)));
    c.add_doubled(x);
    if (k % 2 == 0) {
      const Limb h = load2(a + k);
      c.add(static_cast<Dlimb>(h) * h);
    }
    store2(r + 2 * k, c.take());
  }
  store2(r + 2 * (2 * l - 1), c.take());
}
#endif

namespace {

// Adds the signed carry c into the len words at p; returns what carries or borrows out of the
// top word.
int64_t add_signed_carry(BN_ULONG* p, int len, int64_t c) {
  for (int i = 0; i < len && c != 0; ++i) {
    const int64_t t = static_cast<int64_t>(p[i]) + c;
    p[i] = static_cast<BN_ULONG>(t);
    c = t >> kBits;
  }
  return c;
}

// With r = L0 + L1 B^n + H0 B^2n + H1 B^3n (quarters of n words, B = 2^32) and m = M0 + M1 B^n,
// the words of r from n to 3n become L1 + L0 + H0 +- M0 and H0 + L1 + H1 +- M1: both sums read
// only the quarters' words at the position they write, so one pass forms them in place, each
// with its own signed carry. The carry of the first sum enters at word 2n, that of the second at
// word 3n.
template <bool Subtract>
void add_middle(BN_ULONG* r, const BN_ULONG* m, int n) {
  const BN_ULONG* l0 = r;
  BN_ULONG* l1 = r + n;
  BN_ULONG* h0 = r + 2 * n;
  const BN_ULONG* h1 = r + 3 * n;
  const BN_ULONG* m0 = m;
  const BN_ULONG* m1 = m + n;
  int64_t clo = 0;
  int64_t chi = 0;
  int i = 0;
#if TSRL_BN_WIDE_WORDS && defined(__x86_64__)
  // Five carry chains over limbs in the processor's carry flag: S = L1 + H0, S + L0, S + H1 and
  // the two middle halves. The carry of S enters both sums.
  {
    Carry ks = 0, kl = 0, kh = 0, ml = 0, mh = 0;
    for (; i + 2 <= n; i += 2) {
      unsigned long long sum, sl, sh;
      ks = _addcarry_u64(ks, load2(l1 + i), load2(h0 + i), &sum);
      kl = _addcarry_u64(kl, sum, load2(l0 + i), &sl);
      kh = _addcarry_u64(kh, sum, load2(h1 + i), &sh);
      if constexpr (Subtract) {
        ml = _subborrow_u64(ml, sl, load2(m0 + i), &sl);
        mh = _subborrow_u64(mh, sh, load2(m1 + i), &sh);
      } else {
        ml = _addcarry_u64(ml, sl, load2(m0 + i), &sl);
        mh = _addcarry_u64(mh, sh, load2(m1 + i), &sh);
      }
      store2(l1 + i, sl);
      store2(h0 + i, sh);
    }
    clo = static_cast<int64_t>(ks) + kl + (Subtract ? -static_cast<int64_t>(ml) : ml);
    chi = static_cast<int64_t>(ks) + kh + (Subtract ? -static_cast<int64_t>(mh) : mh);
  }
#endif
  for (; i < n; ++i) {
    const int64_t s = static_cast<int64_t>(l1[i]) + h0[i];
    int64_t sl = s + l0[i] + clo;
    int64_t sh = s + h1[i] + chi;
    if constexpr (Subtract) {
      sl -= m0[i];
      sh -= m1[i];
    } else {
      sl += m0[i];
      sh += m1[i];
    }
    l1[i] = static_cast<BN_ULONG>(sl);
    h0[i] = static_cast<BN_ULONG>(sh);
    clo = sl >> kBits;
    chi = sh >> kBits;
  }
  const int64_t c = add_signed_carry(h0, n, clo) + chi;
  static_cast<void>(add_signed_carry(r + 3 * n, n, c));
}

}  // namespace

void bn_add_middle_words(BN_ULONG* r, const BN_ULONG* m, int n, bool subtract) {
  if (subtract)
    add_middle<true>(r, m, n);
  else
    add_middle<false>(r, m, n);
}
