// Multiplication: comba for 8 and 16 words, Karatsuba for operands of 16 words and more whose
// lengths differ by at most one (down to the comba of 16 words where the halves are whole),
// schoolbook otherwise. The method depends only on the lengths and the constant-time flag:
// Karatsuba picks the signs of its middle term by comparing the operands' halves, so a
// constant-time operand takes the schoolbook product, which looks at the lengths alone.
#include <cstring>
#include <utility>

#include "internal/bn.h"

namespace {

constexpr int kMulRecursiveSizeNormal = 16;  // top-level entry and recursion floor
constexpr int kMulPartFloor = 8;
constexpr int kMulLowRecursiveSizeNormal = 32;

void zero_words(BN_ULONG* p, int n) {
  if (n > 0) std::memset(p, 0, static_cast<size_t>(n) * sizeof(BN_ULONG));
}

// The differences of the halves for the middle term (a_lo - a_hi)(b_hi - b_lo), written to t
// and t + n.
void a_lo_minus_hi(BN_ULONG* t, const BN_ULONG* a, int n, int tna) {
  bn_sub_part_words(t, a, a + n, tna, n - tna);
}
void a_hi_minus_lo(BN_ULONG* t, const BN_ULONG* a, int n, int tna) {
  bn_sub_part_words(t, a + n, a, tna, tna - n);
}
void b_hi_minus_lo(BN_ULONG* t, const BN_ULONG* b, int n, int tnb) {
  bn_sub_part_words(t, b + n, b, tnb, tnb - n);
}
void b_lo_minus_hi(BN_ULONG* t, const BN_ULONG* b, int n, int tnb) {
  bn_sub_part_words(t, b, b + n, tnb, n - tnb);
}

// r holds the low and high products over 2 * n2 words, t + n2 the middle product; adds the
// middle term a_lo b_hi + a_hi b_lo into r from word n.
void combine(BN_ULONG* r, const BN_ULONG* t, int n, int n2, bool neg) {
  bn_add_middle_words(r, t + n2, n, neg);
}

}  // namespace

void bn_mul_normal(BN_ULONG* r, const BN_ULONG* a, int na, const BN_ULONG* b, int nb) {
  if (na < nb) {
    std::swap(na, nb);
    std::swap(a, b);
  }
  BN_ULONG* rr = &r[na];
  if (nb <= 0) {
    zero_words(r, na);
    return;
  }
#if TSRL_BN_WIDE_WORDS
  if (na % 2 == 0 && nb % 2 == 0) {
    bn_mul_normal_limbs(r, a, na, b, nb);
    return;
  }
#endif
  rr[0] = bn_mul_words(r, a, na, b[0]);
  for (int k = 1; k < nb; ++k) rr[k] = bn_mul_add_words(r + k, a, na, b[k]);
}

void bn_mul_low_normal(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n) {
  if (n <= 0) return;
  bn_mul_words(r, a, n, b[0]);
  for (int k = 1; k < n; ++k) bn_mul_add_words(r + k, a, n - k, b[k]);
}

void bn_mul_recursive(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n2, int dna, int dnb,
                      BN_ULONG* t) {
  if (n2 == 8 && dna == 0 && dnb == 0) {
    bn_mul_comba8(r, a, b);
    return;
  }
  if (n2 == 16 && dna == 0 && dnb == 0) {
    bn_mul_comba16(r, a, b);
    return;
  }
  if (n2 < kMulRecursiveSizeNormal) {
    bn_mul_normal(r, a, n2 + dna, b, n2 + dnb);
    if (dna + dnb < 0) zero_words(&r[2 * n2 + dna + dnb], -(dna + dnb));
    return;
  }
  const int n = n2 / 2;
  const int tna = n + dna;
  const int tnb = n + dnb;
  const int c1 = bn_cmp_part_words(a, a + n, tna, n - tna);
  const int c2 = bn_cmp_part_words(b + n, b, tnb, tnb - n);
  bool zero = false;
  bool neg = false;
  switch (c1 * 3 + c2) {
    case -4:
      a_hi_minus_lo(t, a, n, tna);
      b_lo_minus_hi(t + n, b, n, tnb);
      break;
    case -2:
      a_hi_minus_lo(t, a, n, tna);
      b_hi_minus_lo(t + n, b, n, tnb);
      neg = true;
      break;
    case 2:
      a_lo_minus_hi(t, a, n, tna);
      b_lo_minus_hi(t + n, b, n, tnb);
      neg = true;
      break;
    case 4:
      a_lo_minus_hi(t, a, n, tna);
      b_hi_minus_lo(t + n, b, n, tnb);
      break;
    default:  // one of the differences is zero
      zero = true;
      break;
  }

  if (n == 8 && dna == 0 && dnb == 0) {
    if (!zero)
      bn_mul_comba8(&t[n2], t, &t[n]);
    else
      zero_words(&t[n2], 16);
    bn_mul_comba8(r, a, b);
    bn_mul_comba8(&r[n2], &a[n], &b[n]);
  } else {
    BN_ULONG* p = &t[n2 * 2];
    if (!zero)
      bn_mul_recursive(&t[n2], t, &t[n], n, 0, 0, p);
    else
      zero_words(&t[n2], n2);
    bn_mul_recursive(r, a, b, n, 0, 0, p);
    bn_mul_recursive(&r[n2], &a[n], &b[n], n, dna, dnb, p);
  }
  combine(r, t, n, n2, neg);
}

void bn_mul_part_recursive(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n, int tna,
                           int tnb, BN_ULONG* t) {
  const int n2 = n * 2;
  if (n < kMulPartFloor) {
    bn_mul_normal(r, a, n + tna, b, n + tnb);
    return;
  }
  const int c1 = bn_cmp_part_words(a, a + n, tna, n - tna);
  const int c2 = bn_cmp_part_words(b + n, b, tnb, tnb - n);
  bool neg = false;
  switch (c1 * 3 + c2) {
    case -4:
      a_hi_minus_lo(t, a, n, tna);
      b_lo_minus_hi(t + n, b, n, tnb);
      break;
    case -3:
    case -2:
      a_hi_minus_lo(t, a, n, tna);
      b_hi_minus_lo(t + n, b, n, tnb);
      neg = true;
      break;
    case -1:
    case 0:
    case 1:
    case 2:
      a_lo_minus_hi(t, a, n, tna);
      b_lo_minus_hi(t + n, b, n, tnb);
      neg = true;
      break;
    default:  // 3 and 4
      a_lo_minus_hi(t, a, n, tna);
      b_hi_minus_lo(t + n, b, n, tnb);
      break;
  }

  if (n == 8) {
    bn_mul_comba8(&t[n2], t, &t[n]);
    bn_mul_comba8(r, a, b);
    bn_mul_normal(&r[n2], &a[n], tna, &b[n], tnb);
    zero_words(&r[n2 + tna + tnb], n2 - tna - tnb);
  } else {
    BN_ULONG* p = &t[n2 * 2];
    bn_mul_recursive(&t[n2], t, &t[n], n, 0, 0, p);
    bn_mul_recursive(r, a, b, n, 0, 0, p);
    int i = n / 2;
    const int j = (tna > tnb ? tna : tnb) - i;
    if (j == 0) {
      bn_mul_recursive(&r[n2], &a[n], &b[n], i, tna - i, tnb - i, p);
      zero_words(&r[n2 + i * 2], n2 - i * 2);
    } else if (j > 0) {
      bn_mul_part_recursive(&r[n2], &a[n], &b[n], i, tna - i, tnb - i, p);
      zero_words(&r[n2 + tna + tnb], n2 - tna - tnb);
    } else {
      zero_words(&r[n2], n2);
      if (tna < kMulRecursiveSizeNormal && tnb < kMulRecursiveSizeNormal) {
        bn_mul_normal(&r[n2], &a[n], tna, &b[n], tnb);
      } else {
        // The lengths differ by at most one word, so halving meets one of the two cases.
        for (;;) {
          i /= 2;
          if (i < tna || i < tnb) {
            bn_mul_part_recursive(&r[n2], &a[n], &b[n], i, tna - i, tnb - i, p);
            break;
          }
          if (i == tna || i == tnb) {
            bn_mul_recursive(&r[n2], &a[n], &b[n], i, tna - i, tnb - i, p);
            break;
          }
        }
      }
    }
  }
  combine(r, t, n, n2, neg);
}

void bn_mul_low_recursive(BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b, int n2, BN_ULONG* t) {
  const int n = n2 / 2;
  bn_mul_recursive(r, a, b, n, 0, 0, t);
  if (n >= kMulLowRecursiveSizeNormal) {
    bn_mul_low_recursive(t, a, &b[n], n, &t[n2]);
    bn_add_words(&r[n], &r[n], t, n);
    bn_mul_low_recursive(t, &a[n], b, n, &t[n2]);
    bn_add_words(&r[n], &r[n], t, n);
  } else {
    bn_mul_low_normal(t, a, &b[n], n);
    bn_mul_low_normal(&t[n], &a[n], b, n);
    bn_add_words(&r[n], &r[n], t, n);
    bn_add_words(&r[n], &r[n], &t[n], n);
  }
}

int bn_mul_fixed_top(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  const int al = a->top;
  const int bl = b->top;
  if (al == 0 || bl == 0) {
    BN_zero(r);
    return 1;
  }
  const int top = al + bl;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* rr = r;
  if (r == a || r == b) {
    rr = BN_CTX_get(ctx);
    if (rr == nullptr) return 0;
  }

  const int i = al - bl;
  const bool secret =
      BN_get_flags(a, BN_FLG_CONSTTIME) != 0 || BN_get_flags(b, BN_FLG_CONSTTIME) != 0;
  if (i == 0 && (al == 8 || al == 16)) {
    if (bn_wexpand(rr, 2 * al) == nullptr) return 0;
    rr->top = 2 * al;
    if (al == 8)
      bn_mul_comba8(rr->d, a->d, b->d);
    else
      bn_mul_comba16(rr->d, a->d, b->d);
  } else if (!secret && al >= kMulRecursiveSizeNormal && bl >= kMulRecursiveSizeNormal && i >= -1 &&
             i <= 1) {
    // j is the largest power of two not above the longer length.
    int j = BN_num_bits_word(static_cast<BN_ULONG>(i == -1 ? bl : al));
    j = 1 << (j - 1);
    const int k = j + j;
    BIGNUM* t = BN_CTX_get(ctx);
    if (t == nullptr) return 0;
    if (al > j || bl > j) {
      if (bn_wexpand(t, k * 4) == nullptr || bn_wexpand(rr, k * 4) == nullptr) return 0;
      bn_mul_part_recursive(rr->d, a->d, b->d, j, al - j, bl - j, t->d);
    } else {
      if (bn_wexpand(t, k * 2) == nullptr || bn_wexpand(rr, k * 2) == nullptr) return 0;
      bn_mul_recursive(rr->d, a->d, b->d, j, al - j, bl - j, t->d);
    }
    rr->top = top;
  } else {
    if (bn_wexpand(rr, top) == nullptr) return 0;
    rr->top = top;
    bn_mul_normal(rr->d, a->d, al, b->d, bl);
  }
  rr->neg = a->neg ^ b->neg;
  if (r != rr && BN_copy(r, rr) == nullptr) return 0;
  return 1;
}

extern "C" int BN_mul(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  if (tsrl::bn::missing(r, a, b)) return 0;
  const int ret = bn_mul_fixed_top(r, a, b, ctx);
  bn_correct_top(r);
  return ret;
}
