// Long division with a two-word quotient estimate. The steps and the memory touched depend only
// on the lengths of the operands, apart from the correction of each estimate.
#include "internal/bn.h"
#include "internal/err_raise.h"
#include "tessrel/err.h"

using tsrl::bn::kBits;
using tsrl::bn::kMask;
using tsrl::bn::nonzero_mask;

int bn_div_fixed_top(BIGNUM* dv, BIGNUM* rm, const BIGNUM* num, const BIGNUM* divisor,
                     BN_CTX* ctx) {
  // The outputs may be the operands: their signs are read first.
  const int num_neg = num->neg;
  const int res_neg = num->neg ^ divisor->neg;
  tsrl::bn::CtxFrame frame(ctx);
  BIGNUM* res = dv == nullptr ? BN_CTX_get(ctx) : dv;
  BIGNUM* tmp = BN_CTX_get(ctx);
  BIGNUM* snum = BN_CTX_get(ctx);
  BIGNUM* sdiv = BN_CTX_get(ctx);
  if (sdiv == nullptr) return 0;

  // Normalise the divisor: its top word gets its top bit set.
  if (BN_copy(sdiv, divisor) == nullptr) return 0;
  const int div_n = sdiv->top;
  const int norm_shift = kBits - BN_num_bits_word(sdiv->d[div_n - 1]);
  const BN_ULONG rmask = nonzero_mask(static_cast<BN_ULONG>(norm_shift));
  {
    BN_ULONG* d = sdiv->d;
    for (int i = div_n - 1; i > 0; --i)
      d[i] = (d[i] << norm_shift) | ((d[i - 1] >> ((kBits - norm_shift) % kBits)) & rmask);
    d[0] <<= norm_shift;
    sdiv->neg = 0;
  }
  // The dividend is shifted by the same amount and is one word longer than num.
  if (!bn_lshift_fixed_top(snum, num, norm_shift)) return 0;
  int num_n = snum->top;
  if (num_n <= div_n) {
    if (bn_wexpand(snum, div_n + 1) == nullptr) return 0;
    for (int i = num_n; i < div_n + 1; ++i) snum->d[i] = 0;
    snum->top = num_n = div_n + 1;
  }

  const int loop = num_n - div_n;
  const BN_ULONG d0 = sdiv->d[div_n - 1];
  const BN_ULONG d1 = div_n == 1 ? 0 : sdiv->d[div_n - 2];
  if (bn_wexpand(res, loop) == nullptr || bn_wexpand(tmp, div_n + 1) == nullptr) return 0;
  res->neg = res_neg;
  res->top = loop;

  BN_ULONG* s = snum->d;
  for (int j = loop - 1; j >= 0; --j) {
    BN_ULONG* window = &s[j];  // div_n + 1 words
    const BN_ULONG n0 = window[div_n];
    const BN_ULONG n1 = window[div_n - 1];
    const BN_ULONG n2 = (j + div_n - 2 >= 0) ? s[j + div_n - 2] : 0;
    BN_ULONG q;
    if (n0 == d0) {
      q = kMask;
    } else {
      q = bn_div_words(n0, n1, d0);
      BN_ULONG rem = n1 - q * d0;
      uint64_t t2 = static_cast<uint64_t>(d1) * q;
      for (;;) {
        if (t2 <= ((static_cast<uint64_t>(rem) << kBits) | n2)) break;
        --q;
        rem += d0;
        if (rem < d0) break;  // rem wrapped past 2^32: the estimate is now exact enough
        t2 -= d1;
      }
    }
    BN_ULONG* t = tmp->d;
    t[div_n] = bn_mul_words(t, sdiv->d, div_n, q);
    const BN_ULONG borrow = bn_sub_words(window, window, t, div_n + 1);
    q -= borrow;
    // Add the divisor back when the estimate was one too large, by masks.
    const BN_ULONG mask = static_cast<BN_ULONG>(0) - borrow;
    BN_ULONG carry = 0;
    for (int i = 0; i < div_n; ++i) {
      const uint64_t sum = static_cast<uint64_t>(window[i]) + (sdiv->d[i] & mask) + carry;
      window[i] = static_cast<BN_ULONG>(sum);
      carry = static_cast<BN_ULONG>(sum >> kBits);
    }
    window[div_n] += carry;
    res->d[j] = q;
  }

  snum->neg = num_neg;
  snum->top = div_n;
  if (rm != nullptr && !bn_rshift_fixed_top(rm, snum, norm_shift)) return 0;
  return 1;
}

extern "C" int BN_div(BIGNUM* dv, BIGNUM* rm, const BIGNUM* num, const BIGNUM* divisor,
                      BN_CTX* ctx) {
  if (tsrl::bn::missing(num, divisor)) return 0;
  if (BN_is_zero(divisor)) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_DIV_BY_ZERO);
  // A divisor with a zero top word would make the normalising shift meaningless.
  if (divisor->d[divisor->top - 1] == 0) return TSRL_FAIL(0, ERR_LIB_BN, BN_R_NOT_INITIALIZED);
  // The division itself needs the pool for its temporaries.
  if (tsrl::bn::missing(ctx)) return 0;
  const int ret = bn_div_fixed_top(dv, rm, num, divisor, ctx);
  if (ret) {
    if (dv != nullptr) bn_correct_top(dv);
    if (rm != nullptr) bn_correct_top(rm);
  }
  return ret;
}

extern "C" int BN_mod(BIGNUM* rem, const BIGNUM* a, const BIGNUM* m, BN_CTX* ctx) {
  return BN_div(nullptr, rem, a, m, ctx);
}
