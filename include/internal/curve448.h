// Arithmetic under X448 and Ed448: the field GF(p), p = 2^448 - 2^224 - 1, whose limbs split into
// two halves at phi = 2^224 with phi^2 = phi + 1; scalars modulo the prime order q of the
// Ed448 base point in Montgomery form; and points of the 4-isogenous internal curve
// E': -x^2 + y^2 = 1 - 39082 x^2 y^2. The field is inline. Masks are 32-bit words, all ones for
// true. Everything on secret values runs in constant time; the routines that do not say so.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/byte_order.h"
#include "internal/constant_time.h"
#include "internal/ecx_limbs.h"
#include "tessrel/crypto.h"

using c448_mask_t = uint32_t;
// All ones and zero let results be joined with & and handed straight to gf448_cond_sel or
// gf448_cond_swap as a selector. A plain 1 would not do, since it would select a single bit of
// each limb.
inline constexpr c448_mask_t C448_SUCCESS = 0xffffffffu;
inline constexpr c448_mask_t C448_FAILURE = 0;

#if TSRL_ECX_LIMB64

// Eight limbs of 56 bits in 64-bit words; limb 4 starts the upper half.
inline constexpr int kGf448Limbs = 8;
// Eight times 56 is 448, and each word keeps 8 spare bits, so sums of a few elements can wait for
// their carries.
inline constexpr int kGf448Bits = 56;
using gf448_word = uint64_t;
using gf448_sword = int64_t;

#else

// Sixteen limbs of 28 bits in 32-bit words; limb 8 starts the upper half.
inline constexpr int kGf448Limbs = 16;
// Sixteen times 28 is 448. Only 4 bits per word are spare here, so less can be added up before a
// reduction than with 56-bit limbs.
inline constexpr int kGf448Bits = 28;
using gf448_word = uint32_t;
using gf448_sword = int32_t;

#endif

// The value is the sum of v[i] * 2^(kGf448Bits * i), taken mod p. Limbs may run slightly over
// kGf448Bits between operations, and a value may lie at or above p, so one element has several
// representations. Compare with gf448_eq, not limb by limb.
struct gf448 {
  gf448_word v[kGf448Limbs];
};

namespace tsrl::c448 {
inline constexpr int kN = kGf448Limbs;
inline constexpr int kHalf = kGf448Limbs / 2;
inline constexpr gf448_word kMask = (gf448_word{1} << kGf448Bits) - 1;

// Limb i of p and of 2p.
constexpr gf448_word p_limb(int i) { return i == kHalf ? kMask - 1 : kMask; }
// Doubling limb by limb, with no carry, gives every limb a value of almost 2^(kGf448Bits + 1).
// gf448_sub relies on that to cover any weakly reduced subtrahend limb.
constexpr gf448_word twop_limb(int i) { return 2 * p_limb(i); }

inline c448_mask_t word_mask(gf448_word w) { return static_cast<c448_mask_t>(w); }
}  // namespace tsrl::c448

// The carry out of the top limb enters at 2^224 and at 1; every limb then keeps its low bits
// and takes the carry of the one below.
inline void gf448_weak_reduce(gf448& a) {
  using namespace tsrl::c448;
  // The top carry is saved first because the loop overwrites that limb. It has weight 2^448, which
  // is 2^224 + 1 mod p, hence the two places it is added.
  const gf448_word tmp = a.v[kN - 1] >> kGf448Bits;
  // Added before the loop, so that an overflow of the middle limb is still carried into the limb
  // above it.
  a.v[kHalf] += tmp;
  // Runs downwards so that a.v[i - 1] is still unmasked when its carry is read; going upwards
  // would lose the carries. A limb may end slightly above kMask, as the carry is added after
  // masking.
  for (int i = kN - 1; i > 0; --i) a.v[i] = (a.v[i] & kMask) + (a.v[i - 1] >> kGf448Bits);
  a.v[0] = (a.v[0] & kMask) + tmp;
}

inline void gf448_add(gf448& out, const gf448& a, const gf448& b) {
#pragma GCC unroll 16
  // No carry happens inside the loop, so each limb sum must fit the word. Weakly reduced inputs
  // give about one bit more than kGf448Bits.
  for (int i = 0; i < kGf448Limbs; ++i) out.v[i] = a.v[i] + b.v[i];
  gf448_weak_reduce(out);
}

inline void gf448_sub(gf448& out, const gf448& a, const gf448& b) {
#pragma GCC unroll 16
  // Adding 2p leaves the value unchanged mod p and keeps each limb from ending below zero. With
  // 56-bit limbs, 0 - 1 in limb 0 becomes 2^57 - 3; without the addend it would wrap to 2^64 - 1
  // and carry a wrong amount upwards.
  for (int i = 0; i < kGf448Limbs; ++i) out.v[i] = a.v[i] - b.v[i] + tsrl::c448::twop_limb(i);
  gf448_weak_reduce(out);
}

inline void gf448_copy(gf448& out, const gf448& a) { out = a; }

inline void gf448_set_word(gf448& out, gf448_word w) {
  out = gf448{};
  out.v[0] = w;
}

// The canonical value below p.
inline void gf448_strong_reduce(gf448& a) {
  using namespace tsrl::c448;
  // Brings the value below 2p, so that the single subtraction of p that follows is enough.
  gf448_weak_reduce(a);
  // Subtract p; the borrow is 0 or -1.
  int64_t scarry = 0;
#pragma GCC unroll 16
  // scarry is signed and its right shift keeps the sign, so a borrow travels to the next limb as
  // -1. After the last limb it is -1 if the value was below p and 0 otherwise.
  for (int i = 0; i < kN; ++i) {
    scarry = scarry + static_cast<int64_t>(a.v[i]) - static_cast<int64_t>(p_limb(i));
    a.v[i] = static_cast<gf448_word>(scarry) & kMask;
    scarry >>= kGf448Bits;
  }
  // A borrow of -1 turns into a word of all ones, which selects p in the next loop; 0 selects
  // nothing. No branch depends on the value.
  const gf448_word borrow = static_cast<gf448_word>(scarry);
  uint64_t carry = 0;
#pragma GCC unroll 16
  // Adds p back if the subtraction went below zero. For 5, the first loop leaves 5 - p + 2^448,
  // this one reaches 2^448 + 5, and the dropped final carry leaves 5. For p itself there is no
  // borrow and the result is 0.
  for (int i = 0; i < kN; ++i) {
    carry = carry + a.v[i] + (borrow & p_limb(i));
    a.v[i] = static_cast<gf448_word>(carry) & kMask;
    carry >>= kGf448Bits;
  }
}

#if TSRL_ECX_LIMB64

namespace tsrl::c448 {
using u128 = unsigned __int128;

// The seven columns of a product of two 4-limb halves.
// The loops are unrolled so that the columns stay in registers.
inline void half_product(u128* col, const uint64_t* x, const uint64_t* y) {
#pragma GCC unroll 8
  for (int k = 0; k < 7; ++k) col[k] = 0;
#pragma GCC unroll 4
  // Column k gathers the products with i + j = k, at most four of them. Even for the uncarried
  // sums of halves, with limbs of about 57 bits, a column stays near 2^116 and fits 128 bits.
  for (int i = 0; i < 4; ++i) {
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) col[i + j] += static_cast<u128>(x[i]) * y[j];
  }
}

// Gives the same columns as half_product(col, x, x) with ten multiplications instead of sixteen:
// each cross term occurs twice, so one factor is doubled beforehand.
inline void half_square(u128* col, const uint64_t* x) {
  const uint64_t d0 = 2 * x[0], d1 = 2 * x[1], d2 = 2 * x[2];
  col[0] = static_cast<u128>(x[0]) * x[0];
  col[1] = static_cast<u128>(d0) * x[1];
  col[2] = static_cast<u128>(d0) * x[2] + static_cast<u128>(x[1]) * x[1];
  col[3] = static_cast<u128>(d0) * x[3] + static_cast<u128>(d1) * x[2];
  col[4] = static_cast<u128>(d1) * x[3] + static_cast<u128>(x[2]) * x[2];
  col[5] = static_cast<u128>(d2) * x[3];
  col[6] = static_cast<u128>(x[3]) * x[3];
}

// Joins lo = a0 b0 + a1 b1 and hi = (a0 + a1)(b0 + b1) - a0 b0 into lo + hi phi (phi^2 = phi + 1)
// and carries the eight limbs.
inline void combine(gf448& c, const u128* lo, const u128* hi) {
  u128 r[8];
  // A column hi[k] has weight phi * 2^(56k). For k of 4 to 6 that is phi^2 * 2^(56(k - 4)), and
  // phi^2 = phi + 1 sends it to both r[k - 4] and r[k]. So hi[4] appears in r[0] and r[4]. A half
  // product has no column 7, which is why r[3] and r[7] have one term each.
  r[0] = lo[0] + hi[4];
  r[1] = lo[1] + hi[5];
  r[2] = lo[2] + hi[6];
  r[3] = lo[3];
  r[4] = lo[4] + hi[0] + hi[4];
  r[5] = lo[5] + hi[1] + hi[5];
  r[6] = lo[6] + hi[2] + hi[6];
  r[7] = hi[3];
#pragma GCC unroll 8
  for (int i = 0; i < 7; ++i) {
    r[i + 1] += static_cast<uint64_t>(r[i] >> 56);
    r[i] = static_cast<uint64_t>(r[i]) & kMask;
  }
  const uint64_t top = static_cast<uint64_t>(r[7] >> 56);
  c.v[7] = static_cast<uint64_t>(r[7]) & kMask;
  // The carry out of limb 7 returns at limbs 0 and 4. One more step passes the overflow on to
  // limbs 1 and 5, which are not masked and may end slightly above 56 bits.
  const uint64_t c0 = static_cast<uint64_t>(r[0]) + top, c4 = static_cast<uint64_t>(r[4]) + top;
  c.v[0] = c0 & kMask;
  c.v[1] = static_cast<uint64_t>(r[1]) + (c0 >> 56);
  c.v[2] = static_cast<uint64_t>(r[2]);
  c.v[3] = static_cast<uint64_t>(r[3]);
  c.v[4] = c4 & kMask;
  c.v[5] = static_cast<uint64_t>(r[5]) + (c4 >> 56);
  c.v[6] = static_cast<uint64_t>(r[6]);
}
}  // namespace tsrl::c448

// Karatsuba over phi: three products of 4-limb halves.
inline void gf448_mul(gf448& c, const gf448& a, const gf448& b) {
  using tsrl::c448::u128;
  uint64_t aa[4], bb[4];
#pragma GCC unroll 4
  // The sums of the halves are left uncarried; half_product and half_square have room for the
  // extra bit.
  for (int i = 0; i < 4; ++i) {
    aa[i] = a.v[i] + a.v[i + 4];
    bb[i] = b.v[i] + b.v[i + 4];
  }
  u128 p0[7], p1[7], pm[7];
  tsrl::c448::half_product(p0, a.v, b.v);
  tsrl::c448::half_product(p1, a.v + 4, b.v + 4);
  tsrl::c448::half_product(pm, aa, bb);
#pragma GCC unroll 8
  for (int k = 0; k < 7; ++k) {
    // Must come before p0 is changed on the next line, as it needs the bare a0 b0. It cannot go
    // negative: each column of (a0 + a1)(b0 + b1) contains all the terms of the same column of a0
    // b0.
    pm[k] -= p0[k];
    p0[k] += p1[k];
  }
  tsrl::c448::combine(c, p0, pm);
}

// The same steps as gf448_mul with half_square for the products. As there, c is written only in
// combine, after the input has been read, so c may be the same object as a.
inline void gf448_sqr(gf448& c, const gf448& a) {
  using tsrl::c448::u128;
  uint64_t aa[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) aa[i] = a.v[i] + a.v[i + 4];
  u128 p0[7], p1[7], pm[7];
  tsrl::c448::half_square(p0, a.v);
  tsrl::c448::half_square(p1, a.v + 4);
  tsrl::c448::half_square(pm, aa);
#pragma GCC unroll 8
  for (int k = 0; k < 7; ++k) {
    pm[k] -= p0[k];
    p0[k] += p1[k];
  }
  tsrl::c448::combine(c, p0, pm);
}

inline void gf448_mulw(gf448& c, const gf448& a, uint32_t w) {
  using tsrl::c448::kMask;
  using tsrl::c448::u128;
  u128 r[8];
#pragma GCC unroll 16
  for (int i = 0; i < 8; ++i) r[i] = static_cast<u128>(a.v[i]) * w;
#pragma GCC unroll 8
  for (int i = 0; i < 7; ++i) {
    r[i + 1] += static_cast<uint64_t>(r[i] >> 56);
    r[i] = static_cast<uint64_t>(r[i]) & kMask;
  }
  const uint64_t top = static_cast<uint64_t>(r[7] >> 56);
#pragma GCC unroll 16
  for (int i = 0; i < 8; ++i) c.v[i] = static_cast<uint64_t>(r[i]);
  c.v[7] &= kMask;
  // top is only about as wide as w, so adding it to limbs 0 and 4 without another carry leaves
  // them well below 2^57.
  c.v[0] += top;
  c.v[4] += top;
}

inline void gf448_serialize(unsigned char* out, const gf448& x) {
  gf448 r = x;
  gf448_strong_reduce(r);
#pragma GCC unroll 16
  for (int i = 0; i < 7; ++i) {
    const int sh = 8 * i;
    // Word i takes what is left of limb i above bit 8i and fills up from limb i + 1. For i = 1
    // that is 48 bits of limb 1 and the low 16 of limb 2. The parts join without overlap only
    // because the strong reduction left each limb within 56 bits.
    tsrl::bytes::store_le64(out + 8 * i, (r.v[i] >> sh) | (r.v[i + 1] << (56 - sh)));
  }
  TESSREL_cleanse(&r, sizeof r);
}

// All 448 bits are used; the mask says whether the value was below p.
inline c448_mask_t gf448_deserialize(gf448& x, const unsigned char* in) {
  using tsrl::c448::kMask;
  uint64_t w[7];
#pragma GCC unroll 16
  for (int i = 0; i < 7; ++i) w[i] = tsrl::bytes::load_le64(in + 8 * i);
  x.v[0] = w[0] & kMask;
#pragma GCC unroll 16
  // The reverse of the packing in gf448_serialize: limb 1 is the top 8 bits of w[0] and the low 48
  // of w[1].
  for (int i = 1; i < 7; ++i) x.v[i] = ((w[i - 1] >> (64 - 8 * i)) | (w[i] << (8 * i))) & kMask;
  x.v[7] = w[6] >> 8;
  // Subtracts p only to learn the final borrow; the differences are dropped. x is filled with the
  // unreduced value even if the mask is zero, so the caller has to look at the mask. An encoding
  // of p itself leaves no borrow and is refused.
  int64_t scarry = 0;
#pragma GCC unroll 16
  for (int i = 0; i < 8; ++i) {
    scarry = scarry + static_cast<int64_t>(x.v[i]) - static_cast<int64_t>(tsrl::c448::p_limb(i));
    scarry >>= 56;
  }
  TESSREL_cleanse(w, sizeof w);
  return static_cast<c448_mask_t>(scarry);  // -1 exactly when value - p borrowed
}

#else

// Karatsuba over phi with 64-bit accumulators (Hamburg 2015). The output may be an input: the
// limbs are gathered in a local first.
inline void gf448_mul(gf448& cs, const gf448& as, const gf448& bs) {
  const uint32_t* a = as.v;
  const uint32_t* b = bs.v;
  uint32_t c[16];
  constexpr uint32_t mask = (1u << 28) - 1;
  uint32_t aa[8], bb[8];
#pragma GCC unroll 16
  for (int i = 0; i < 8; ++i) {
    aa[i] = a[i] + a[i + 8];
    bb[i] = b[i] + b[i + 8];
  }
  uint64_t acc0 = 0, acc1 = 0, acc2;
#pragma GCC unroll 16
  // Each round finishes limbs j and j + 8 together: acc0 is the running column of the lower half,
  // acc1 that of the upper half, and both carry 28 bits into the next round.
  for (int j = 0; j < 8; ++j) {
    acc2 = 0;
    for (int i = 0; i <= j; ++i) {
      acc2 += static_cast<uint64_t>(a[j - i]) * b[i];
      acc1 += static_cast<uint64_t>(aa[j - i]) * bb[i];
      acc0 += static_cast<uint64_t>(a[8 + j - i]) * b[8 + i];
    }
    // acc2 is column j of a0 b0. Taking it from acc1 leaves the Karatsuba middle term, and adding
    // it to acc0 completes a0 b0 + a1 b1.
    acc1 -= acc2;
    acc0 += acc2;
    acc2 = 0;
#pragma GCC unroll 16
    for (int i = j + 1; i < 8; ++i) {
      // These are the columns 8 + j, which wrap round through phi^2 = phi + 1. In the upper half
      // a0 b0 occurs once with each sign and cancels, so only acc0 subtracts it. acc0 may wrap
      // below zero here; adding acc2 after the loop brings it back.
      acc0 -= static_cast<uint64_t>(a[8 + j - i]) * b[i];
      acc2 += static_cast<uint64_t>(aa[8 + j - i]) * bb[i];
      acc1 += static_cast<uint64_t>(a[16 + j - i]) * b[8 + i];
    }
    acc1 += acc2;
    acc0 += acc2;
    c[j] = static_cast<uint32_t>(acc0) & mask;
    c[j + 8] = static_cast<uint32_t>(acc1) & mask;
    acc0 >>= 28;
    acc1 >>= 28;
  }
  // acc0 now holds the carry out of limb 7 and acc1 the one out of limb 15. The latter counts at
  // 2^224 and at 1, so it joins acc0 before c[0] is added to it.
  acc0 += acc1;
  acc0 += c[8];
  acc1 += c[0];
  c[8] = static_cast<uint32_t>(acc0) & mask;
  c[0] = static_cast<uint32_t>(acc1) & mask;
  acc0 >>= 28;
  acc1 >>= 28;
  c[9] += static_cast<uint32_t>(acc0);
  c[1] += static_cast<uint32_t>(acc1);
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) cs.v[i] = c[i];
}

inline void gf448_mulw(gf448& cs, const gf448& as, uint32_t w) {
  const uint32_t* a = as.v;
  uint32_t* c = cs.v;
  constexpr uint32_t mask = (1u << 28) - 1;
  uint64_t acc0 = 0, acc8 = 0;
#pragma GCC unroll 16
  // Two carry chains run side by side, one for each half. a[i] and a[i + 8] are read before the
  // same positions of c are written, so cs may be as.
  for (int i = 0; i < 8; ++i) {
    acc0 += static_cast<uint64_t>(w) * a[i];
    acc8 += static_cast<uint64_t>(w) * a[i + 8];
    c[i] = static_cast<uint32_t>(acc0) & mask;
    acc0 >>= 28;
    c[i + 8] = static_cast<uint32_t>(acc8) & mask;
    acc8 >>= 28;
  }
  // acc8 must still be the bare carry of the top half here, since it goes into limb 8 as well as
  // limb 0. Limb 8 also takes the carry out of limb 7.
  acc0 += acc8 + c[8];
  c[8] = static_cast<uint32_t>(acc0) & mask;
  c[9] += static_cast<uint32_t>(acc0 >> 28);
  acc8 += c[0];
  c[0] = static_cast<uint32_t>(acc8) & mask;
  c[1] += static_cast<uint32_t>(acc8 >> 28);
}

inline void gf448_serialize(unsigned char* out, const gf448& x) {
  gf448 r = x;
  gf448_strong_reduce(r);
  uint64_t acc = 0;
  int bits = 0, pos = 0;
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    // At most 28 bits wait in acc before a limb is added, so it never overflows. Limb 0 leaves 28
    // bits; limb 1 makes 56, of which 32 are written and 24 stay. The sixteen limbs come out as
    // exactly 14 words.
    acc |= static_cast<uint64_t>(r.v[i]) << bits;
    bits += 28;
    if (bits >= 32) {
      tsrl::bytes::store_le32(out + pos, static_cast<uint32_t>(acc));
      pos += 4;
      acc >>= 32;
      bits -= 32;
    }
  }
  TESSREL_cleanse(&r, sizeof r);
}

inline c448_mask_t gf448_deserialize(gf448& x, const unsigned char* in) {
  uint64_t acc = 0;
  int bits = 0, pos = 0;
  int64_t scarry = 0;
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    // A word is loaded only when fewer than 28 bits remain. Seven loads serve eight limbs, so the
    // eighth needs none, and the 14 loads in total read exactly 56 bytes.
    if (bits < 28) {
      acc |= static_cast<uint64_t>(tsrl::bytes::load_le32(in + pos)) << bits;
      pos += 4;
      bits += 32;
    }
    x.v[i] = static_cast<uint32_t>(acc) & ((1u << 28) - 1);
    acc >>= 28;
    bits -= 28;
    scarry = scarry + static_cast<int64_t>(x.v[i]) - static_cast<int64_t>(tsrl::c448::p_limb(i));
    scarry >>= 28;
  }
  return static_cast<c448_mask_t>(scarry);
}

#endif

#if !TSRL_ECX_LIMB64
inline void gf448_sqr(gf448& out, const gf448& a) { gf448_mul(out, a, a); }
#endif

// k squarings in a row.
inline void gf448_sqrn(gf448& out, const gf448& a, int k) {
  // The first squaring is done outside the loop and moves the value into out, so k must be at
  // least 1: k = 0 would still square once.
  gf448_sqr(out, a);
  for (int i = 1; i < k; ++i) gf448_sqr(out, out);
}

// Swaps a and b, or negates x, under a mask.
inline void gf448_cond_swap(gf448& a, gf448& b, c448_mask_t swap) {
  // The mask is widened through signed types so that its sign bit fills the limb word. Plain
  // unsigned widening to 64 bits would leave the upper half zero and swap only the low 32 bits of
  // each limb.
  const gf448_word m =
      static_cast<gf448_word>(static_cast<gf448_sword>(static_cast<int32_t>(swap)));
#pragma GCC unroll 16
  for (int i = 0; i < kGf448Limbs; ++i) {
    const gf448_word s = (a.v[i] ^ b.v[i]) & m;
    a.v[i] ^= s;
    b.v[i] ^= s;
  }
}

inline void gf448_cond_sel(gf448& out, const gf448& a, const gf448& b, c448_mask_t take_b) {
  const gf448_word m =
      static_cast<gf448_word>(static_cast<gf448_sword>(static_cast<int32_t>(take_b)));
#pragma GCC unroll 16
  for (int i = 0; i < kGf448Limbs; ++i) out.v[i] = a.v[i] ^ ((a.v[i] ^ b.v[i]) & m);
}

inline void gf448_cond_neg(gf448& x, c448_mask_t neg) {
  gf448 y, zero{};
  // The negative is computed whatever neg says, and the mask only chooses which value is kept, so
  // the work done does not reveal the choice.
  gf448_sub(y, zero, x);
  gf448_cond_sel(x, x, y, neg);
}

inline c448_mask_t gf448_eq(const gf448& a, const gf448& b) {
  gf448 c;
  gf448_sub(c, a, b);
  // Equal elements can differ by a multiple of p in their limbs; the strong reduction maps such a
  // difference to all zero limbs.
  gf448_strong_reduce(c);
  gf448_word ret = 0;
#pragma GCC unroll 16
  for (int i = 0; i < kGf448Limbs; ++i) ret |= c.v[i];
  // Folds the upper 32 bits of ret into the lower ones before the cast, which would otherwise drop
  // a difference that shows only in high limb bits. With 32-bit limbs the shifted part is zero.
  return static_cast<c448_mask_t>(tsrl::ct::zero_mask<uint32_t>(
      static_cast<uint32_t>(ret | (static_cast<uint64_t>(ret) >> 31 >> 1))));
}

inline c448_mask_t gf448_lobit(const gf448& x) {
  gf448 y = x;
  // p is odd, so x and x + p have opposite low bits. Parity has a meaning only for the canonical
  // value.
  gf448_strong_reduce(y);
  return tsrl::ct::lsb_mask<uint32_t>(static_cast<uint32_t>(y.v[0]));
}

// Tells whether the canonical x is above (p - 1) / 2. Doubling such an x passes p, and subtracting
// the odd p makes the result odd: p - 1 gives p - 2, while 1 gives 2.
inline c448_mask_t gf448_hibit(const gf448& x) {
  gf448 y;
  gf448_add(y, x, x);
  return gf448_lobit(y);
}

// x^((p - 3) / 4); the mask says whether x is a non-zero square.
inline c448_mask_t gf448_isr(gf448& a, const gf448& x) {
  gf448 L0, L1, L2, one;
  // The chain builds powers x^(2^n - 1) for n = 2, 3, 6, 9, 18, 19, 37, 74, 111, 222 and 223.
  // Squaring n times and multiplying by a power of length m gives length n + m.
  gf448_sqr(L1, x);
  gf448_mul(L2, x, L1);
  gf448_sqr(L1, L2);
  gf448_mul(L2, x, L1);
  gf448_sqrn(L1, L2, 3);
  gf448_mul(L0, L2, L1);
  gf448_sqrn(L1, L0, 3);
  gf448_mul(L0, L2, L1);
  gf448_sqrn(L2, L0, 9);
  gf448_mul(L1, L0, L2);
  gf448_sqr(L0, L1);
  gf448_mul(L2, x, L0);
  gf448_sqrn(L0, L2, 18);
  gf448_mul(L2, L1, L0);
  gf448_sqrn(L0, L2, 37);
  gf448_mul(L1, L2, L0);
  gf448_sqrn(L0, L1, 37);
  gf448_mul(L1, L2, L0);
  gf448_sqrn(L0, L1, 111);
  gf448_mul(L2, L1, L0);
  gf448_sqr(L0, L2);
  gf448_mul(L1, x, L0);
  gf448_sqrn(L0, L1, 223);
  // The exponent is now (2^223 - 1) * 2^223 + 2^222 - 1 = 2^446 - 2^222 - 1, which is (p - 3) / 4.
  gf448_mul(L1, L2, L0);
  gf448_sqr(L2, L1);
  // Squaring the result and multiplying by x gives x^((p - 1) / 2), which by Euler's criterion is
  // 1 exactly for non-zero squares. For x = 0 it is 0, so the mask is zero. x is read here for the
  // last time, before a is written, so the two may be one object.
  gf448_mul(L0, L2, x);
  gf448_copy(a, L1);
  gf448_set_word(one, 1);
  const c448_mask_t ok = gf448_eq(L0, one);
  TESSREL_cleanse(&L0, sizeof L0);
  TESSREL_cleanse(&L1, sizeof L1);
  TESSREL_cleanse(&L2, sizeof L2);
  return ok;
}

// 1/x = (isr(x^2))^2 x; 0 gives 0.
inline void gf448_invert(gf448& y, const gf448& x) {
  gf448 t1, t2;
  gf448_sqr(t1, x);
  (void)gf448_isr(t2, t1);
  // gf448_isr(x^2) is 1/x up to sign, and squaring removes the sign. Its mask is not needed, as
  // x^2 is a square or zero. In all, the exponent is p - 2.
  gf448_sqr(t1, t2);
  gf448_mul(t2, t1, x);
  gf448_copy(y, t2);
  TESSREL_cleanse(&t1, sizeof t1);
  TESSREL_cleanse(&t2, sizeof t2);
}

// Scalars modulo q = 2^446 - 13818066809895115352007386748515426880336692474882178609894547503885.
inline constexpr int C448_SCALAR_LIMBS = 14;
// Equal to the 14 limbs of 32 bits, 448 bits in all. q lies below 2^446, so a reduced scalar
// leaves the top two bits clear.
inline constexpr size_t C448_SCALAR_BYTES = 56;
struct c448_scalar {
  uint32_t limb[C448_SCALAR_LIMBS];
};

void c448_scalar_add(c448_scalar& out, const c448_scalar& a, const c448_scalar& b);
void c448_scalar_sub(c448_scalar& out, const c448_scalar& a, const c448_scalar& b);
void c448_scalar_mul(c448_scalar& out, const c448_scalar& a, const c448_scalar& b);
void c448_scalar_halve(c448_scalar& out, const c448_scalar& a);
void c448_scalar_decode_long(c448_scalar& out, const unsigned char* ser, size_t ser_len);
c448_mask_t c448_scalar_decode(c448_scalar& out, const unsigned char* ser);
void c448_scalar_encode(unsigned char* ser, const c448_scalar& s);
void c448_scalar_destroy(c448_scalar& s);
extern const c448_scalar c448_scalar_zero;
extern const c448_scalar c448_scalar_one;

// Points of E' in extended coordinates; the neutral point is (0, 1, 1, 0).
struct c448_point {
  gf448 x, y, z, t;
};
struct c448_niels {
  gf448 a, b, c;
};
struct c448_pniels {
  c448_niels n;
  gf448 z;
};

void c448_point_double_internal(c448_point& p, const c448_point& q, bool before_double);
void c448_point_double(c448_point& p, const c448_point& q);
void c448_point_add(c448_point& p, const c448_point& q, const c448_point& r);
// Returns a mask, so true is 0xffffffff; comparing the result with 1 would fail for equal points.
c448_mask_t c448_point_eq(const c448_point& p, const c448_point& q);
c448_mask_t c448_point_valid(const c448_point& p);
void c448_point_destroy(c448_point& p);
void c448_point_identity(c448_point& p);
// scalar * G' in constant time.
void c448_precomputed_scalarmul(c448_point& out, const c448_scalar& scalar);
// s1 * G' + s2 * P. Variable time: verification only.
void c448_base_double_scalarmul_non_secret(c448_point& combo, const c448_scalar& scalar1,
                                           const c448_point& base2, const c448_scalar& scalar2);
void c448_point_encode_like_eddsa(unsigned char* enc, const c448_point& p);
c448_mask_t c448_point_decode_like_eddsa(c448_point& p, const unsigned char* enc);
void c448_point_encode_like_x448(unsigned char* out, const c448_point& p);

// Ed448 on masks (the tsrl_ed448_* functions of internal/ecx.h wrap them).
c448_mask_t c448_ed448_derive_public_key(TSRL_LIB_CTX* ctx, uint8_t pubkey[57],
                                         const uint8_t privkey[57], const char* propq);
c448_mask_t c448_ed448_sign(TSRL_LIB_CTX* ctx, uint8_t signature[114], const uint8_t privkey[57],
                            const uint8_t pubkey[57], const uint8_t* message, size_t message_len,
                            uint8_t prehashed, const uint8_t* context, size_t context_len,
                            const char* propq);
// context_len is a uint8_t here but a size_t in c448_ed448_sign. A caller that holds a wider
// length must check it against 255 first, because 256 would convert to 0.
c448_mask_t c448_ed448_verify(TSRL_LIB_CTX* ctx, const uint8_t signature[114],
                              const uint8_t pubkey[57], const uint8_t* message, size_t message_len,
                              uint8_t prehashed, const uint8_t* context, uint8_t context_len,
                              const char* propq);
// Takes the 64-byte hash in place of the message, so it has neither a length nor a prehashed
// argument. As elsewhere, array sizes in parameters only document the buffers; the compiler sees
// plain pointers.
c448_mask_t c448_ed448_sign_prehash(TSRL_LIB_CTX* ctx, uint8_t signature[114],
                                    const uint8_t privkey[57], const uint8_t pubkey[57],
                                    const uint8_t hash[64], const uint8_t* context,
                                    size_t context_len, const char* propq);
c448_mask_t c448_ed448_verify_prehash(TSRL_LIB_CTX* ctx, const uint8_t signature[114],
                                      const uint8_t pubkey[57], const uint8_t hash[64],
                                      const uint8_t* context, uint8_t context_len,
                                      const char* propq);
c448_mask_t tsrl_ed448_private_to_x448(TSRL_LIB_CTX* ctx, uint8_t x[56], const uint8_t ed[57],
                                       const char* propq);
