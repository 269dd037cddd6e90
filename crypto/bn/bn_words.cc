// Word-array routines: the inner loops of every product, square, division and reduction.
// Double words are host 64-bit integers; the results are those of 32-bit word arithmetic. None
// of these routines branches on word values except bn_div_words and the comparisons.
#include "internal/bn.h"

using tsrl::bn::kBits;

namespace {

using Dword = uint64_t;

constexpr BN_ULONG lo(Dword t) { return static_cast<BN_ULONG>(t); }
constexpr BN_ULONG hi(Dword t) { return static_cast<BN_ULONG>(t >> kBits); }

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
  for (int i = 0; i < num; ++i) {
    // (2^32 - 1)^2 + 2 (2^32 - 1) = 2^64 - 1: the double word never overflows.
    const Dword t = static_cast<Dword>(ap[i]) * w + rp[i] + c;
    rp[i] = lo(t);
    c = hi(t);
  }
  return c;
}

BN_ULONG bn_mul_words(BN_ULONG* rp, const BN_ULONG* ap, int num, BN_ULONG w) {
  BN_ULONG c = 0;
  for (int i = 0; i < num; ++i) {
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
  for (int i = 0; i < num; ++i) {
    c += static_cast<Dword>(ap[i]) + bp[i];
    rp[i] = lo(c);
    c >>= kBits;
  }
  return static_cast<BN_ULONG>(c);
}

BN_ULONG bn_sub_words(BN_ULONG* rp, const BN_ULONG* ap, const BN_ULONG* bp, int num) {
  BN_ULONG borrow = 0;
  for (int i = 0; i < num; ++i) {
    const Dword t = static_cast<Dword>(ap[i]) - bp[i] - borrow;
    rp[i] = lo(t);
    borrow = static_cast<BN_ULONG>(t >> 63);
  }
  return borrow;
}

void bn_mul_comba4(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) { mul_comba<4>(r, a, b); }
void bn_mul_comba8(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) { mul_comba<8>(r, a, b); }
void bn_sqr_comba4(BN_ULONG* r, const BN_ULONG* a) { sqr_comba<4>(r, a); }
void bn_sqr_comba8(BN_ULONG* r, const BN_ULONG* a) { sqr_comba<8>(r, a); }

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
