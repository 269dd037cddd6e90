// Squaring: comba for 4, 8 and 16 words, Karatsuba for power-of-two lengths of 32 words and more
// (down to the comba of 16 words), schoolbook otherwise. The method depends only on the length.
#include <cstring>

#include "internal/bn.h"

namespace {

constexpr int kSqrRecursiveSizeNormal = 16;

}  // namespace

void bn_sqr_normal(BN_ULONG* r, const BN_ULONG* a, int n, BN_ULONG* tmp) {
  const int max = n * 2;
#if TSRL_BN_WIDE_WORDS
  if (n > 0 && n % 2 == 0) {
    bn_sqr_normal_limbs(r, a, n);
    return;
  }
#endif
  r[0] = r[max - 1] = 0;
  // Cross products a_i a_k (i < k), row by row, each row's carry stored just above it.
  BN_ULONG* rp = &r[1];
  const BN_ULONG* ap = a;
  int j = n - 1;
  if (j > 0) {
    ++ap;
    rp[j] = bn_mul_words(rp, ap, j, ap[-1]);
    rp += 2;
  }
  for (int i = n - 2; i > 0; --i) {
    --j;
    ++ap;
    rp[j] = bn_mul_add_words(rp, ap, j, ap[-1]);
    rp += 2;
  }
  bn_add_words(r, r, r, max);
  bn_sqr_words(tmp, a, n);
  bn_add_words(r, r, tmp, max);
}

void bn_sqr_recursive(BN_ULONG* r, const BN_ULONG* a, int n2, BN_ULONG* t) {
  if (n2 == 4) {
    bn_sqr_comba4(r, a);
    return;
  }
  if (n2 == 8) {
    bn_sqr_comba8(r, a);
    return;
  }
  if (n2 == 16) {
    bn_sqr_comba16(r, a);
    return;
  }
  if (n2 < kSqrRecursiveSizeNormal) {
    bn_sqr_normal(r, a, n2, t);
    return;
  }
  const int n = n2 / 2;
  const int c1 = bn_cmp_words(a, &a[n], n);
  bool zero = false;
  if (c1 > 0)
    bn_sub_words(t, a, &a[n], n);
  else if (c1 < 0)
    bn_sub_words(t, &a[n], a, n);
  else
    zero = true;

  BN_ULONG* p = &t[n2 * 2];
  if (!zero)
    bn_sqr_recursive(&t[n2], t, n, p);
  else
    std::memset(&t[n2], 0, static_cast<size_t>(n2) * sizeof(BN_ULONG));
  bn_sqr_recursive(r, a, n, p);
  bn_sqr_recursive(&r[n2], &a[n], n, p);

  // The middle term a_lo^2 + a_hi^2 - (a_lo - a_hi)^2 is added from word n.
  bn_add_middle_words(r, &t[n2], n, true);
}

int bn_sqr_fixed_top(BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  const int al = a->top;
  if (al <= 0) {
    r->top = 0;
    r->neg = 0;
    return 1;
  }
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* rr = (a != r) ? r : BN_CTX_get(ctx);
  BIGNUM* tmp = BN_CTX_get(ctx);
  if (rr == nullptr || tmp == nullptr) return 0;

  const int max = 2 * al;
  if (bn_wexpand(rr, max) == nullptr) return 0;
  if (al == 4) {
    bn_sqr_comba4(rr->d, a->d);
  } else if (al == 8) {
    bn_sqr_comba8(rr->d, a->d);
  } else if (al == 16) {
    bn_sqr_comba16(rr->d, a->d);
  } else if (al < kSqrRecursiveSizeNormal) {
    BN_ULONG t[kSqrRecursiveSizeNormal * 2];
    bn_sqr_normal(rr->d, a->d, al, t);
  } else {
    const int j = 1 << (BN_num_bits_word(static_cast<BN_ULONG>(al)) - 1);
    if (al == j) {
      if (bn_wexpand(tmp, al * 4) == nullptr) return 0;
      bn_sqr_recursive(rr->d, a->d, al, tmp->d);
    } else {
      if (bn_wexpand(tmp, max) == nullptr) return 0;
      bn_sqr_normal(rr->d, a->d, al, tmp->d);
    }
  }
  rr->neg = 0;
  rr->top = max;
  if (rr != r && BN_copy(r, rr) == nullptr) return 0;
  return 1;
}

extern "C" int BN_sqr(BIGNUM* r, const BIGNUM* a, BN_CTX* ctx) {
  if (tsrl::bn::missing(r, a)) return 0;
  const int ret = bn_sqr_fixed_top(r, a, ctx);
  bn_correct_top(r);
  return ret;
}
