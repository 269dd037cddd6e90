// Operations with a single word operand.
#include "internal/bn.h"

using tsrl::bn::kBits;
using tsrl::bn::kMask;

extern "C" {

BN_ULONG BN_mod_word(const BIGNUM* a, BN_ULONG w) {
  if (tsrl::bn::missing(a)) return kMask;
  if (w == 0) return kMask;
  uint64_t ret = 0;
  // Horner's rule from the top word; ret stays below w, so the shifted value fits in 64 bits. The
  // sign of a plays no part.
  for (int i = a->top - 1; i >= 0; --i) ret = ((ret << kBits) | a->d[i]) % w;
  return static_cast<BN_ULONG>(ret);
}

// Replaces a by its quotient and returns the remainder of the magnitudes.
BN_ULONG BN_div_word(BIGNUM* a, BN_ULONG w) {
  if (tsrl::bn::missing(a)) return kMask;
  if (w == 0) return kMask;
  if (a->top == 0) return 0;
  // Normalise the divisor so that its top bit is set, as the word division expects.
  const int j = kBits - BN_num_bits_word(w);
  w <<= j;
  // Scaling dividend and divisor alike keeps the quotient but multiplies the remainder by 2^j,
  // which the shift near the end undoes.
  if (!BN_lshift(a, a, j)) return kMask;
  BN_ULONG ret = 0;
  for (int i = a->top - 1; i >= 0; --i) {
    const BN_ULONG l = a->d[i];
    // ret is below w on each step, so the quotient digit fits in one word.
    const BN_ULONG d = bn_div_words(ret, l, w);
    ret = l - d * w;
    a->d[i] = d;
  }
  if (a->top > 0 && a->d[a->top - 1] == 0) --a->top;
  ret >>= j;
  if (a->top == 0) a->neg = 0;
  return ret;
}

int BN_add_word(BIGNUM* a, BN_ULONG w) {
  if (tsrl::bn::missing(a)) return 0;
  if (w == 0) return 1;
  if (BN_is_zero(a)) return BN_set_word(a, w);
  if (a->neg) {
    a->neg = 0;
    const int ret = BN_sub_word(a, w);
    // The magnitude was reduced by w, so the sign flips back: -5 + 3 goes through 5 - 3 = 2 to -2,
    // and -3 + 5 through -2 to 2.
    if (!BN_is_zero(a)) a->neg = !a->neg;
    return ret;
  }
  int i = 0;
  for (; w != 0 && i < a->top; ++i) {
    const BN_ULONG l = a->d[i] + w;
    a->d[i] = l;
    // A sum smaller than the addend has wrapped, so 1 carries into the next word.
    w = (w > l) ? 1 : 0;
  }
  if (w && i == a->top) {
    if (bn_wexpand(a, a->top + 1) == nullptr) return 0;
    ++a->top;
    a->d[i] = w;
  }
  return 1;
}

int BN_sub_word(BIGNUM* a, BN_ULONG w) {
  if (tsrl::bn::missing(a)) return 0;
  if (w == 0) return 1;
  if (BN_is_zero(a)) {
    const int ret = BN_set_word(a, w);
    if (ret) BN_set_negative(a, 1);
    return ret;
  }
  if (a->neg) {
    a->neg = 0;
    const int ret = BN_add_word(a, w);
    a->neg = 1;
    return ret;
  }
  // The one case where a positive a changes sign: 3 - 5 is stored as 2 with neg set.
  if (a->top == 1 && a->d[0] < w) {
    a->d[0] = w - a->d[0];
    a->neg = 1;
    return 1;
  }
  int i = 0;
  // Needs no bound: a is at least w here, so some higher word absorbs the borrow.
  for (;;) {
    if (a->d[i] >= w) {
      a->d[i] -= w;
      break;
    }
    a->d[i] -= w;
    ++i;
    w = 1;
  }
  if (a->d[i] == 0 && i == a->top - 1) --a->top;
  return 1;
}

int BN_mul_word(BIGNUM* a, BN_ULONG w) {
  if (tsrl::bn::missing(a)) return 0;
  if (a->top == 0) return 1;
  if (w == 0) {
    BN_zero(a);
    return 1;
  }
  const BN_ULONG ll = bn_mul_words(a->d, a->d, a->top, w);
  // The word carried out of the product becomes the new top word: 0x80000000 * 2 gives the words
  // 0, 1.
  if (ll) {
    if (bn_wexpand(a, a->top + 1) == nullptr) return 0;
    a->d[a->top++] = ll;
  }
  return 1;
}

}  // extern "C"
