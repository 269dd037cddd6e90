// Shifts by one bit and by any number of bits; the fixed-length forms run in time that depends
// only on the lengths and the shift count.
#include "internal/bn.h"
#include "internal/err_raise.h"
#include "tessrel/err.h"

using tsrl::bn::kBits;
using tsrl::bn::nonzero_mask;

// The caller must pass n >= 0. The result has a->top + nw + 1 words whatever their values, so
// leading zero words can remain; BN_lshift trims them. For n = 36, nw is 1, lb is 4 and rb is 28.
int bn_lshift_fixed_top(BIGNUM* r, const BIGNUM* a, int n) {
  const int nw = n / kBits;
  const int lb = n % kBits;
  const int rb = (kBits - lb) % kBits;
  // All ones when rb is not zero: a shift by 32 bits never happens.
  const BN_ULONG rmask = nonzero_mask(static_cast<BN_ULONG>(rb));
  if (bn_wexpand(r, a->top + nw + 1) == nullptr) return 0;

  // Read after the expansion, which may move the array when r and a are the same number.
  const BN_ULONG* f = a->d;
  BN_ULONG* t = &r->d[nw];
  if (a->top != 0) {
    BN_ULONG l = f[a->top - 1];
    t[a->top] = (l >> rb) & rmask;
    // Runs from the top word down, so that in place each source word is read before the shifted
    // words overwrite it.
    for (int i = a->top - 1; i > 0; --i) {
      const BN_ULONG m = l << lb;
      l = f[i - 1];
      t[i] = m | ((l >> rb) & rmask);
    }
    t[0] = l << lb;
  } else {
    t[0] = 0;
  }
  // Cleared last, because in place these low words still held input during the loop.
  for (int i = 0; i < nw; ++i) r->d[i] = 0;
  r->neg = a->neg;
  r->top = a->top + nw + 1;
  return 1;
}

int bn_rshift_fixed_top(BIGNUM* r, const BIGNUM* a, int n) {
  const int nw = n / kBits;
  // Every word is shifted out, and f[0] below would lie beyond the number.
  if (nw >= a->top) {
    BN_zero(r);
    return 1;
  }
  const int rb = n % kBits;
  const int lb = (kBits - rb) % kBits;
  const BN_ULONG mask = nonzero_mask(static_cast<BN_ULONG>(lb));
  const int top = a->top - nw;
  if (r != a && bn_wexpand(r, top) == nullptr) return 0;

  BN_ULONG* t = r->d;
  const BN_ULONG* f = &a->d[nw];
  BN_ULONG m = f[0];
  int i = 0;
  // Runs from the bottom up, the reverse of the left shift: in place, writes land at or below the
  // word already read. The old value travels in m, since t[i] may replace it.
  for (; i < top - 1; ++i) {
    const BN_ULONG next = f[i + 1];
    t[i] = (m >> rb) | ((next << lb) & mask);
    m = next;
  }
  t[i] = m >> rb;
  r->neg = a->neg;
  r->top = top;
  return 1;
}

extern "C" {

int BN_lshift1(BIGNUM* r, const BIGNUM* a) {
  if (tsrl::bn::missing(r, a)) return 0;
  if (r != a) {
    if (bn_wexpand(r, a->top + 1) == nullptr) return 0;
    r->neg = a->neg;
    r->top = a->top;
  } else if (bn_wexpand(r, a->top + 1) == nullptr) {
    return 0;
  }
  const BN_ULONG* ap = a->d;
  BN_ULONG* rp = r->d;
  BN_ULONG c = 0;
  for (int i = 0; i < a->top; ++i) {
    const BN_ULONG t = ap[i];
    rp[i] = (t << 1) | c;
    c = t >> (kBits - 1);
  }
  // Both uses of a->top come before r->top changes, as r may be a. The carry is 0 or 1 and doubles
  // as the growth in length: 0x80000000 becomes the words 0, 1 with top 2.
  rp[a->top] = c;
  r->top += static_cast<int>(c);
  return 1;
}

// Halves the magnitude and keeps the sign, so it rounds toward zero: -3 gives -1.
int BN_rshift1(BIGNUM* r, const BIGNUM* a) {
  if (tsrl::bn::missing(r, a)) return 0;
  if (a->top == 0) {
    BN_zero(r);
    return 1;
  }
  int i = a->top;
  const BN_ULONG* ap = a->d;
  if (a != r) {
    if (bn_wexpand(r, i) == nullptr) return 0;
    r->neg = a->neg;
  }
  BN_ULONG* rp = r->d;
  r->top = i;
  BN_ULONG t = ap[--i];
  rp[i] = t >> 1;
  BN_ULONG c = t << (kBits - 1);
  // The top word becomes zero only if it was 1, so the length shrinks by at most one word.
  r->top -= static_cast<int>(t == 1);
  while (i > 0) {
    t = ap[--i];
    rp[i] = (t >> 1) | c;
    c = t << (kBits - 1);
  }
  // Halving -1 leaves zero, which must not stay negative.
  if (r->top == 0) r->neg = 0;
  return 1;
}

int BN_lshift(BIGNUM* r, const BIGNUM* a, int n) {
  if (tsrl::bn::missing(r, a)) return 0;
  if (n < 0) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_INVALID_SHIFT);
  const int ret = bn_lshift_fixed_top(r, a, n);
  // The fixed-length form keeps leading zero words; the trimming here depends on the value.
  bn_correct_top(r);
  return ret;
}

int BN_rshift(BIGNUM* r, const BIGNUM* a, int n) {
  if (tsrl::bn::missing(r, a)) return 0;
  if (n < 0) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_INVALID_SHIFT);
  const int ret = bn_rshift_fixed_top(r, a, n);
  bn_correct_top(r);
  return ret;
}

}  // extern "C"
