// Carry-less products by shifts and masks, squares by spreading bits, reduction bit by bit from
// the top with the polynomial's public exponents, and inversion by a fixed exponent.
#include "crypto/ec/ec2_ct_field.h"

#include "internal/wiped.h"

namespace tsrl::ec2ct {
namespace {

using bn::kBits;

// The 2 * kBits-bit carry-less product of two words.
void clmul(BN_ULONG a, BN_ULONG b, BN_ULONG& hi, BN_ULONG& lo) {
  lo = a & (BN_ULONG{0} - (b & 1));
  hi = 0;
  for (int i = 1; i < kBits; ++i) {
    const BN_ULONG mask = BN_ULONG{0} - ((b >> i) & 1);
    lo ^= (a << i) & mask;
    hi ^= (a >> (kBits - i)) & mask;
  }
}

// The bits of the low half of w placed at the even positions of a word.
BN_ULONG spread(BN_ULONG w) {
  BN_ULONG r = 0;
  for (int i = 0; i < kBits / 2; ++i) r |= ((w >> i) & 1) << (2 * i);
  return r;
}

}  // namespace

void reduce(const Field& f, BN_ULONG* t, int top_bit) {
  // x^j = x^(j-m) (x^m + ... ) + x^(j-m) (lower terms): each bit at j >= m is folded onto the
  // positions j - m + e for the polynomial's lower exponents e, all below j.
  for (int j = top_bit; j >= f.m; --j) {
    const BN_ULONG bit = (t[j / kBits] >> (j % kBits)) & 1;
    t[j / kBits] ^= bit << (j % kBits);
    for (int k = 1; f.poly[k] != -1; ++k) {
      const int pos = j - f.m + f.poly[k];
      t[pos / kBits] ^= bit << (pos % kBits);
    }
  }
}

void mul(const Field& f, BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) {
  Wiped<BN_ULONG, 2 * kMaxWords> t;
  for (int i = 0; i < 2 * f.words; ++i) t[i] = 0;
  for (int i = 0; i < f.words; ++i) {
    for (int j = 0; j < f.words; ++j) {
      BN_ULONG hi = 0;
      BN_ULONG lo = 0;
      clmul(a[i], b[j], hi, lo);
      t[i + j] ^= lo;
      t[i + j + 1] ^= hi;
    }
  }
  reduce(f, t, 2 * f.m - 2);
  for (int i = 0; i < f.words; ++i) r[i] = t[i];
}

void sqr(const Field& f, BN_ULONG* r, const BN_ULONG* a) {
  Wiped<BN_ULONG, 2 * kMaxWords> t;
  for (int i = 0; i < f.words; ++i) {
    t[2 * i] = spread(a[i]);
    t[2 * i + 1] = spread(a[i] >> (kBits / 2));
  }
  reduce(f, t, 2 * f.m - 2);
  for (int i = 0; i < f.words; ++i) r[i] = t[i];
}

void add(const Field& f, BN_ULONG* r, const BN_ULONG* a, const BN_ULONG* b) {
  for (int i = 0; i < f.words; ++i) r[i] = a[i] ^ b[i];
}

void inv(const Field& f, BN_ULONG* r, const BN_ULONG* a) {
  // t runs through a^(2^i - 1) for i = 1 .. m - 1; its square is a^(2^m - 2).
  Wiped<BN_ULONG, kMaxWords> t;
  for (int i = 0; i < f.words; ++i) t[i] = a[i];
  for (int i = 1; i < f.m - 1; ++i) {
    sqr(f, t, t);
    mul(f, t, t, a);
  }
  sqr(f, r, t);
}

BN_ULONG zero_mask(const Field& f, const BN_ULONG* a) {
  BN_ULONG any = 0;
  for (int i = 0; i < f.words; ++i) any |= a[i];
  return ~bn::nonzero_mask(any);
}

}  // namespace tsrl::ec2ct
