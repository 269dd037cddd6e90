// Signed and magnitude addition and subtraction.
#include "internal/bn.h"
#include "internal/err_raise.h"
#include "tessrel/err.h"

namespace {

// r = a + b, with b taken to have the sign b_neg: its own for addition, the opposite for
// subtraction. The signs are read before r is written, since r may be a or b.
int signed_add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b, int b_neg) {
  const int a_neg = a->neg;
  int r_neg;
  int ret;
  if (a_neg == b_neg) {
    r_neg = a_neg;
    ret = BN_uadd(r, a, b);
  } else {
    const int cmp = BN_ucmp(a, b);
    if (cmp == 0) {
      BN_zero(r);
      return 1;
    }
    r_neg = cmp > 0 ? a_neg : b_neg;
    ret = cmp > 0 ? BN_usub(r, a, b) : BN_usub(r, b, a);
  }
  r->neg = r_neg;
  return ret;
}

}  // namespace

extern "C" {

int BN_uadd(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (tsrl::bn::missing(r, a, b)) return 0;
  if (a->top < b->top) {
    const BIGNUM* t = a;
    a = b;
    b = t;
  }
  const int max = a->top;
  const int min = b->top;
  const int dif = max - min;
  if (bn_wexpand(r, max + 1) == nullptr) return 0;
  r->top = max;

  const BN_ULONG* ap = a->d;
  BN_ULONG* rp = r->d;
  BN_ULONG carry = bn_add_words(rp, ap, b->d, min);
  rp += min;
  ap += min;
  for (int i = 0; i < dif; ++i) {
    const BN_ULONG t = ap[i] + carry;
    carry &= static_cast<BN_ULONG>(t == 0);
    rp[i] = t;
  }
  rp[dif] = carry;
  r->top += static_cast<int>(carry);
  r->neg = 0;
  return 1;
}

int BN_usub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (tsrl::bn::missing(r, a, b)) return 0;
  const int max = a->top;
  const int min = b->top;
  const int dif = max - min;
  if (dif < 0) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_ARG2_LT_ARG3);
  if (bn_wexpand(r, max) == nullptr) return 0;

  const BN_ULONG* ap = a->d;
  BN_ULONG* rp = r->d;
  BN_ULONG borrow = bn_sub_words(rp, ap, b->d, min);
  ap += min;
  rp += min;
  for (int i = 0; i < dif; ++i) {
    const BN_ULONG t = ap[i];
    rp[i] = t - borrow;
    borrow &= static_cast<BN_ULONG>(t == 0);
  }
  r->top = max;
  r->neg = 0;
  bn_correct_top(r);
  return 1;
}

int BN_add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (tsrl::bn::missing(r, a, b)) return 0;
  return signed_add(r, a, b, b->neg);
}

int BN_sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (tsrl::bn::missing(r, a, b)) return 0;
  return signed_add(r, a, b, !b->neg);
}

}  // extern "C"
