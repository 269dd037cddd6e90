// Points of edwards25519 in extended coordinates (Hisil, Wong, Carter and Dawson 2008, a = -1),
// the fixed-base multiplication over a table of multiples of B and the variable-time double
// multiplication of verification.
#include <cstring>
#include <type_traits>

#include "internal/curve25519.h"

namespace {

using Precomp = ge25519_precomp;
#include "base_tables.inc"

// Decodes and encodes edwards25519 points and multiplies them by scalars, moving each result
// through several coordinate forms. Additions and doublings write a ge25519_p1p1, which takes
// three multiplications to become a ge25519_p2, enough for another doubling, or four to become a
// ge25519_p3, whose T the additions read. Second operands come as ge25519_cached, or as
// ge25519_precomp table entries with an implied Z of 1. The fixed-base multiplication selects
// entries by masked scans and wipes its locals; the double multiplication branches and indexes on
// its digits, so its scalars must be public.
void p3_0(ge25519_p3& h) {
  fe25519_0(h.X);
  fe25519_1(h.Y);
  fe25519_1(h.Z);
  fe25519_0(h.T);
}

// Entry |b| of a row (the neutral point for 0), negated when b < 0. Every entry is read and masked
// into accumulators held in registers, so neither the branches nor the memory traffic depend on b.
void table_select(ge25519_precomp& t, int pos, int b) {
  using Limb = std::remove_cvref_t<decltype(t.xy2d.v[0])>;
  using Word = std::make_unsigned_t<Limb>;
  constexpr int kLimbs = sizeof(fe25519) / sizeof(Limb);
  const unsigned neg = tsrl::ct::int_neg_mask(b) & 1u;
  // Absolute value without a branch: for b = -3 the masked term is -6 and -3 - (-6) = 3; for b >=
  // 0 the mask is 0 and b passes unchanged.
  const unsigned babs = static_cast<unsigned>(b) - ((0u - neg) & (static_cast<unsigned>(b) << 1));
  Word plus[kLimbs] = {}, minus[kLimbs] = {}, xy[kLimbs] = {};
  for (unsigned j = 0; j < 8; ++j) {
    // Slot j holds the multiple j + 1, so magnitude 3 matches j = 2 alone, and magnitude 0 matches
    // nothing and leaves the accumulators zero.
    const Word mask = tsrl::ct::eq_mask<Word>(babs, j + 1);
    const ge25519_precomp& e = kBaseTable[pos][j];
#pragma GCC unroll 16
    for (int i = 0; i < kLimbs; ++i) {
      plus[i] |= mask & static_cast<Word>(e.yplusx.v[i]);
      minus[i] |= mask & static_cast<Word>(e.yminusx.v[i]);
      xy[i] |= mask & static_cast<Word>(e.xy2d.v[i]);
    }
  }
  // The neutral point (1, 1, 0) for b = 0; -(x, y) swaps y + x and y - x and negates 2dxy.
  const Word zero = tsrl::ct::eq_mask<Word>(babs, 0) & 1u;
  plus[0] |= zero;
  minus[0] |= zero;
  const Word swap = tsrl::ct::lsb_mask<Word>(neg);
#pragma GCC unroll 16
  for (int i = 0; i < kLimbs; ++i) {
    const Word d = swap & (plus[i] ^ minus[i]);
    t.yplusx.v[i] = static_cast<Limb>(plus[i] ^ d);
    t.yminusx.v[i] = static_cast<Limb>(minus[i] ^ d);
    t.xy2d.v[i] = static_cast<Limb>(xy[i]);
  }
  fe25519_cneg(t.xy2d, neg);
}

// The slide recoding: digits 0 or odd in -15..15.
void slide(signed char* r, const unsigned char* a) {
  for (int i = 0; i < 256; ++i) r[i] = static_cast<signed char>(1 & (a[i >> 3] >> (i & 7)));
  for (int i = 0; i < 256; ++i) {
    if (r[i] == 0) continue;
    for (int b = 1; b <= 6 && i + b < 256; ++b) {
      if (r[i + b] == 0) continue;
      // A later bit is absorbed while the digit stays within 15. Five set bits (31) go 1, 3, 7,
      // 15; adding 16 would overshoot, so the other branch makes 15 - 16 = -1 and carries, giving
      // 32 - 1.
      if (r[i] + (r[i + b] << b) <= 15) {
        r[i] = static_cast<signed char>(r[i] + (r[i + b] << b));
        r[i + b] = 0;
      } else if (r[i] - (r[i + b] << b) >= -15) {
        r[i] = static_cast<signed char>(r[i] - (r[i + b] << b));
        // Subtracting the bit instead of adding it is repaid by adding 1 at position i + b, which
        // ripples over set bits to the first clear one. A carry past r[255] would be lost; scalars
        // below 2^253, as verification passes, leave clear bits that stop it.
        for (int k = i + b; k < 256; ++k) {
          if (r[k] == 0) {
            r[k] = 1;
            break;
          }
          r[k] = 0;
        }
      } else {
        // Larger b only weighs more, so once neither sign fits, no later bit can.
        break;
      }
    }
  }
}

}  // namespace

// Recovers x from the encoded y through x^2 = (y^2 - 1) / (d y^2 + 1), leaving Z = 1 and T = xy.
// On -1 h is already partly overwritten and must not be used.
int ge25519_frombytes_vartime(ge25519_p3& h, const unsigned char* s) {
  fe25519 u, v, v3, vxx, check;
  fe25519_frombytes(h.Y, s);
  fe25519_1(h.Z);
  fe25519_sq(u, h.Y);
  fe25519_mul(v, u, kD);
  fe25519_sub(u, u, h.Z);  // u = y^2 - 1
  fe25519_add(v, v, h.Z);  // v = d y^2 + 1
  fe25519_sq(v3, v);
  fe25519_mul(v3, v3, v);  // v^3
  // One exponentiation does both the division and the square root: as p = 5 (mod 8), the candidate
  // x satisfies v x^2 = u or -u whenever u / v is a square.
  fe25519_sq(h.X, v3);
  fe25519_mul(h.X, h.X, v);
  fe25519_mul(h.X, h.X, u);  // u v^7
  fe25519_pow22523(h.X, h.X);
  fe25519_mul(h.X, h.X, v3);
  fe25519_mul(h.X, h.X, u);  // u v^3 (u v^7)^((p - 5) / 8)
  fe25519_sq(vxx, h.X);
  fe25519_mul(vxx, vxx, v);
  fe25519_sub(check, vxx, u);
  // If v x^2 is -u, multiplying x by sqrt(-1) flips the sign of x^2 and mends it; if it is neither
  // u nor -u, no x exists for this y.
  if (fe25519_isnonzero(check)) {
    fe25519_add(check, vxx, u);
    if (fe25519_isnonzero(check)) return -1;
    fe25519_mul(h.X, h.X, kSqrtM1);
  }
  // The top bit of s chooses between the roots x and -x. This has to precede the product below, or
  // T would belong to the other root.
  if (fe25519_isnegative(h.X) != static_cast<unsigned>(s[31] >> 7)) fe25519_neg(h.X, h.X);
  fe25519_mul(h.T, h.X, h.Y);
  return 0;
}

void ge25519_tobytes(unsigned char* s, const ge25519_p2& h) {
  fe25519 recip, x, y;
  fe25519_invert(recip, h.Z);
  fe25519_mul(x, h.X, recip);
  fe25519_mul(y, h.Y, recip);
  fe25519_tobytes(s, y);
  // y is below 2^255, so its top bit is free to hold the sign of x.
  s[31] ^= static_cast<unsigned char>(fe25519_isnegative(x) << 7);
  TESSREL_cleanse(&recip, sizeof recip);
  TESSREL_cleanse(&x, sizeof x);
  TESSREL_cleanse(&y, sizeof y);
}

void ge25519_p3_tobytes(unsigned char* s, const ge25519_p3& h) {
  ge25519_p2 p;
  ge25519_p3_to_p2(p, h);
  ge25519_tobytes(s, p);
  TESSREL_cleanse(&p, sizeof p);
}

void ge25519_p3_to_cached(ge25519_cached& r, const ge25519_p3& p) {
  fe25519_add(r.YplusX, p.Y, p.X);
  fe25519_sub(r.YminusX, p.Y, p.X);
  fe25519_copy(r.Z, p.Z);
  // Storing 2dT here lets add_core form its k term with a single multiplication.
  fe25519_mul(r.T2d, p.T, kD2);
}

void ge25519_p3_to_p2(ge25519_p2& r, const ge25519_p3& p) {
  fe25519_copy(r.X, p.X);
  fe25519_copy(r.Y, p.Y);
  fe25519_copy(r.Z, p.Z);
}

// The completed point means x = X / Z and y = Y / T; the common denominator ZT gives the three
// products.
void ge25519_p1p1_to_p2(ge25519_p2& r, const ge25519_p1p1& p) {
  fe25519_mul(r.X, p.X, p.T);
  fe25519_mul(r.Y, p.Y, p.Z);
  fe25519_mul(r.Z, p.Z, p.T);
}

void ge25519_p1p1_to_p3(ge25519_p3& r, const ge25519_p1p1& p) {
  fe25519_mul(r.X, p.X, p.T);
  fe25519_mul(r.Y, p.Y, p.Z);
  fe25519_mul(r.Z, p.Z, p.T);
  // T must equal XY / Z of the new point: (XT)(YZ) / (ZT) = XY.
  fe25519_mul(r.T, p.X, p.Y);
}

namespace {

// The addition core: a = (Y1 + X1) q1, b = (Y1 - X1) q2, k = T1 q3, d = 2 Z1 (times Z2).
void add_core(ge25519_p1p1& r, const ge25519_p3& p, const fe25519& q1, const fe25519& q2,
              const fe25519& q3, const fe25519* z2, bool minus) {
  fe25519 a, b, k, d, t;
  fe25519_add(t, p.Y, p.X);
  fe25519_mul(a, t, q1);
  fe25519_sub(t, p.Y, p.X);
  fe25519_mul(b, t, q2);
  fe25519_mul(k, p.T, q3);
  if (z2 != nullptr) {
    fe25519_mul(t, p.Z, *z2);
    fe25519_add(d, t, t);
  } else {
    fe25519_add(d, p.Z, p.Z);
  }
  fe25519_sub(r.X, a, b);
  fe25519_add(r.Y, a, b);
  // Negating the second point swaps its two sum and difference factors, which the callers do, and
  // flips the sign of k, which is done here. Both halves are needed together.
  if (minus) {
    fe25519_sub(r.Z, d, k);
    fe25519_add(r.T, d, k);
  } else {
    fe25519_add(r.Z, d, k);
    fe25519_sub(r.T, d, k);
  }
}

}  // namespace

void ge25519_add(ge25519_p1p1& r, const ge25519_p3& p, const ge25519_cached& q) {
  add_core(r, p, q.YplusX, q.YminusX, q.T2d, &q.Z, false);
}

void ge25519_sub(ge25519_p1p1& r, const ge25519_p3& p, const ge25519_cached& q) {
  add_core(r, p, q.YminusX, q.YplusX, q.T2d, &q.Z, true);
}

void ge25519_madd(ge25519_p1p1& r, const ge25519_p3& p, const ge25519_precomp& q) {
  add_core(r, p, q.yplusx, q.yminusx, q.xy2d, nullptr, false);
}

void ge25519_msub(ge25519_p1p1& r, const ge25519_p3& p, const ge25519_precomp& q) {
  add_core(r, p, q.yminusx, q.yplusx, q.xy2d, nullptr, true);
}

void ge25519_p2_dbl(ge25519_p1p1& r, const ge25519_p2& p) {
  fe25519 xx, yy, b, a;
  fe25519_sq(xx, p.X);
  fe25519_sq(yy, p.Y);
  fe25519_sq2(b, p.Z);
  fe25519_add(a, p.X, p.Y);
  fe25519_sq(a, a);
  fe25519_add(r.Y, yy, xx);
  fe25519_sub(r.Z, yy, xx);
  // (X + Y)^2 - (X^2 + Y^2) = 2XY, so r.Y has to be ready first.
  fe25519_sub(r.X, a, r.Y);
  fe25519_sub(r.T, b, r.Z);
}

void ge25519_p3_dbl(ge25519_p1p1& r, const ge25519_p3& p) {
  ge25519_p2 q;
  // Doubling never reads T, so it can be dropped.
  ge25519_p3_to_p2(q, p);
  ge25519_p2_dbl(r, q);
}

// Sets h = aB, reading a as 32 little-endian bytes that must be below 2^255. The digits e[i] have
// weight 16^i.
[[gnu::flatten]] void ge25519_scalarmult_base(ge25519_p3& h, const unsigned char* a) {
  signed char e[64];
  for (int i = 0; i < 32; ++i) {
    e[2 * i] = static_cast<signed char>(a[i] & 15);
    e[2 * i + 1] = static_cast<signed char>((a[i] >> 4) & 15);
  }
  signed char carry = 0;
  // Moves nibbles from 0..15 into -8..7, which halves the table: 13 gives carry (13 + 8) >> 4 = 1
  // and becomes -3.
  for (int i = 0; i < 63; ++i) {
    e[i] = static_cast<signed char>(e[i] + carry);
    carry = static_cast<signed char>((e[i] + 8) >> 4);
    e[i] = static_cast<signed char>(e[i] - carry * 16);
  }
  // Nothing is carried out of the last digit; with a[31] <= 127 it is at most 7 + 1 = 8, the
  // largest multiple in a row.
  e[63] = static_cast<signed char>(e[63] + carry);

  ge25519_p1p1 r;
  ge25519_p2 s;
  ge25519_precomp t;
  p3_0(h);
  // Row i / 2 serves digits i - 1 and i. The odd digits are summed first, and the four doublings
  // then supply the factor 16 they have over the even ones.
  for (int i = 1; i < 64; i += 2) {
    table_select(t, i / 2, e[i]);
    ge25519_madd(r, h, t);
    ge25519_p1p1_to_p3(h, r);
  }
  ge25519_p3_dbl(r, h);
  ge25519_p1p1_to_p2(s, r);
  ge25519_p2_dbl(r, s);
  ge25519_p1p1_to_p2(s, r);
  ge25519_p2_dbl(r, s);
  ge25519_p1p1_to_p2(s, r);
  ge25519_p2_dbl(r, s);
  // The last doubling goes to p3 because the additions that follow need T again.
  ge25519_p1p1_to_p3(h, r);
  for (int i = 0; i < 64; i += 2) {
    table_select(t, i / 2, e[i]);
    ge25519_madd(r, h, t);
    ge25519_p1p1_to_p3(h, r);
  }
  TESSREL_cleanse(e, sizeof e);
  TESSREL_cleanse(&r, sizeof r);
  TESSREL_cleanse(&s, sizeof s);
  TESSREL_cleanse(&t, sizeof t);
}

// Sets r = aA + bB with one shared chain of doublings for both scalars.
void ge25519_double_scalarmult_vartime(ge25519_p2& r, const unsigned char* a, const ge25519_p3& A,
                                       const unsigned char* b) {
  signed char aslide[256], bslide[256];
  slide(aslide, a);
  slide(bslide, b);

  ge25519_cached Ai[8];  // A, 3A, 5A, ... 15A
  ge25519_p1p1 t;
  ge25519_p3 u, A2;
  ge25519_p3_to_cached(Ai[0], A);
  ge25519_p3_dbl(t, A);
  ge25519_p1p1_to_p3(A2, t);
  // Adding 2A each time makes Ai[i] = (2i + 1)A, so digit 5 is found at 5 / 2 = 2 and digit -5
  // subtracts the same entry.
  for (int i = 1; i < 8; ++i) {
    ge25519_add(t, A2, Ai[i - 1]);
    ge25519_p1p1_to_p3(u, t);
    ge25519_p3_to_cached(Ai[i], u);
  }

  fe25519_0(r.X);
  fe25519_1(r.Y);
  fe25519_1(r.Z);
  int i = 255;
  while (i >= 0 && aslide[i] == 0 && bslide[i] == 0) --i;
  for (; i >= 0; --i) {
    ge25519_p2_dbl(t, r);
    // Only a nonzero digit pays for the conversion to p3; otherwise the doubling goes straight to
    // p2 below.
    if (aslide[i] > 0) {
      ge25519_p1p1_to_p3(u, t);
      ge25519_add(t, u, Ai[aslide[i] / 2]);
    } else if (aslide[i] < 0) {
      ge25519_p1p1_to_p3(u, t);
      ge25519_sub(t, u, Ai[(-aslide[i]) / 2]);
    }
    if (bslide[i] > 0) {
      ge25519_p1p1_to_p3(u, t);
      ge25519_madd(t, u, kOddMultiples[bslide[i] / 2]);
    } else if (bslide[i] < 0) {
      ge25519_p1p1_to_p3(u, t);
      ge25519_msub(t, u, kOddMultiples[(-bslide[i]) / 2]);
    }
    ge25519_p1p1_to_p2(r, t);
  }
}
