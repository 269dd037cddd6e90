// Arithmetic under X25519 and Ed25519: the field GF(2^255 - 19), the points of edwards25519
// (RFC 8032 section 5.1) and scalars modulo its group order L. The field is inline here so that
// the point formulas compile to straight-line code. Everything on secret values runs in constant
// time; the two routines that do not say so at their declaration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/byte_order.h"
#include "internal/constant_time.h"
#include "internal/ecx_limbs.h"
#include "tessrel/crypto.h"

#if TSRL_ECX_LIMB64

// Five unsigned limbs of 51 bits; sums of two carried elements are valid multiplication inputs.
struct fe25519 {
  uint64_t v[5];
};

namespace tsrl::c25519 {
using u128 = unsigned __int128;
inline constexpr uint64_t kMask51 = (uint64_t{1} << 51) - 1;

// Carries every limb into the next one, folding the top carry back as 19 (2^255 = 19 mod p).
inline void carry(fe25519& h) {
  uint64_t c = 0;
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) {
    h.v[i] += c;
    c = h.v[i] >> 51;
    h.v[i] &= kMask51;
  }
  h.v[0] += 19 * c;
}

// Column k of a product (the sum of its limb products) plus the carry c out of column k - 1: its
// low 51 bits become limb k, and the rest, below 2^62 for limbs below 2^53, is the carry into
// k + 1. Carrying column by column keeps one 128-bit sum live at a time, which the compiler holds
// in two registers instead of spilling five. The carry joins the finished 128-bit sum (an add
// and an add with carry), which takes fewer instructions than joining its low 51 bits and
// carrying twice.
inline uint64_t column(uint64_t& limb, u128 sum) {
  limb = static_cast<uint64_t>(sum) & kMask51;
  return static_cast<uint64_t>(sum >> 51);
}
inline uint64_t column(uint64_t& limb, u128 sum, uint64_t c) { return column(limb, sum + c); }

// The carry c out of the top column folds back as 19 c (2^255 = 19 mod p), and one more carry
// brings limb 0 below 2^51.
inline void fold(fe25519& h, uint64_t h0, uint64_t h1, uint64_t h2, uint64_t h3, uint64_t h4,
                 uint64_t c) {
  h0 += 19 * c;
  h.v[0] = h0 & kMask51;
  h.v[1] = h1 + (h0 >> 51);
  h.v[2] = h2;
  h.v[3] = h3;
  h.v[4] = h4;
}

// The five columns of a product, t4 free of multiples of 19, carried in two rounds in which the
// columns carry side by side: the longest chain is two shifts and two adds instead of five
// dependent carries. The first round leaves limbs below 2^62, the second below 2^51 + 2^16.
inline void reduce(fe25519& h, u128 t0, u128 t1, u128 t2, u128 t3, u128 t4) {
  const uint64_t c0 = static_cast<uint64_t>(t0 >> 51), c1 = static_cast<uint64_t>(t1 >> 51);
  const uint64_t c2 = static_cast<uint64_t>(t2 >> 51), c3 = static_cast<uint64_t>(t3 >> 51);
  const uint64_t c4 = static_cast<uint64_t>(t4 >> 51);
  const uint64_t h0 = (static_cast<uint64_t>(t0) & kMask51) + 19 * c4;
  const uint64_t h1 = (static_cast<uint64_t>(t1) & kMask51) + c0;
  const uint64_t h2 = (static_cast<uint64_t>(t2) & kMask51) + c1;
  const uint64_t h3 = (static_cast<uint64_t>(t3) & kMask51) + c2;
  const uint64_t h4 = (static_cast<uint64_t>(t4) & kMask51) + c3;
  h.v[0] = (h0 & kMask51) + 19 * (h4 >> 51);
  h.v[1] = (h1 & kMask51) + (h0 >> 51);
  h.v[2] = (h2 & kMask51) + (h1 >> 51);
  h.v[3] = (h3 & kMask51) + (h2 >> 51);
  h.v[4] = (h4 & kMask51) + (h3 >> 51);
}
}  // namespace tsrl::c25519

inline void fe25519_frombytes(fe25519& h, const unsigned char* s) {
  using tsrl::c25519::kMask51;
  const uint64_t w0 = tsrl::bytes::load_le64(s), w1 = tsrl::bytes::load_le64(s + 8);
  const uint64_t w2 = tsrl::bytes::load_le64(s + 16), w3 = tsrl::bytes::load_le64(s + 24);
  h.v[0] = w0 & kMask51;
  h.v[1] = ((w0 >> 51) | (w1 << 13)) & kMask51;
  h.v[2] = ((w1 >> 38) | (w2 << 26)) & kMask51;
  h.v[3] = ((w2 >> 25) | (w3 << 39)) & kMask51;
  h.v[4] = (w3 >> 12) & kMask51;
}

inline void fe25519_tobytes(unsigned char* s, const fe25519& f) {
  using tsrl::c25519::kMask51;
  fe25519 t = f;
  tsrl::c25519::carry(t);
  tsrl::c25519::carry(t);
  // q = 1 exactly when the value is at least p.
  uint64_t q = (t.v[0] + 19) >> 51;
#pragma GCC unroll 16
  for (int i = 1; i < 5; ++i) q = (t.v[i] + q) >> 51;
  t.v[0] += 19 * q;
#pragma GCC unroll 16
  for (int i = 0; i < 4; ++i) {
    t.v[i + 1] += t.v[i] >> 51;
    t.v[i] &= kMask51;
  }
  t.v[4] &= kMask51;
  tsrl::bytes::store_le64(s, t.v[0] | (t.v[1] << 51));
  tsrl::bytes::store_le64(s + 8, (t.v[1] >> 13) | (t.v[2] << 38));
  tsrl::bytes::store_le64(s + 16, (t.v[2] >> 26) | (t.v[3] << 25));
  tsrl::bytes::store_le64(s + 24, (t.v[3] >> 39) | (t.v[4] << 12));
}

inline void fe25519_add(fe25519& h, const fe25519& f, const fe25519& g) {
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) h.v[i] = f.v[i] + g.v[i];
}

// f + 4p - g, carried: g may be a sum of two carried elements.
inline void fe25519_sub(fe25519& h, const fe25519& f, const fe25519& g) {
  h.v[0] = f.v[0] + 0x1fffffffffffb4 - g.v[0];
#pragma GCC unroll 16
  for (int i = 1; i < 5; ++i) h.v[i] = f.v[i] + 0x1ffffffffffffc - g.v[i];
  tsrl::c25519::carry(h);
}

// f + 2p - g without a carry, for g straight out of a multiplication or squaring (limbs below
// 2^51 + 2^16): the result is a valid multiplication input. The ladder's differences are all of
// this kind.
inline void fe25519_sub_carried(fe25519& h, const fe25519& f, const fe25519& g) {
  h.v[0] = f.v[0] + 0xfffffffffffda - g.v[0];
#pragma GCC unroll 16
  for (int i = 1; i < 5; ++i) h.v[i] = f.v[i] + 0xffffffffffffe - g.v[i];
}

// Inputs with limbs below 2^53; the result's limbs are below 2^51 + 2^16.
inline void fe25519_mul(fe25519& h, const fe25519& f, const fe25519& g) {
  using tsrl::c25519::u128;
  const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const uint64_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
  const uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
  tsrl::c25519::reduce(
      h, (u128)f0 * g0 + (u128)f1 * g4_19 + (u128)f2 * g3_19 + (u128)f3 * g2_19 + (u128)f4 * g1_19,
      (u128)f0 * g1 + (u128)f1 * g0 + (u128)f2 * g4_19 + (u128)f3 * g3_19 + (u128)f4 * g2_19,
      (u128)f0 * g2 + (u128)f1 * g1 + (u128)f2 * g0 + (u128)f3 * g4_19 + (u128)f4 * g3_19,
      (u128)f0 * g3 + (u128)f1 * g2 + (u128)f2 * g1 + (u128)f3 * g0 + (u128)f4 * g4_19,
      (u128)f0 * g4 + (u128)f1 * g3 + (u128)f2 * g2 + (u128)f3 * g1 + (u128)f4 * g0);
}

namespace tsrl::c25519 {
// times * f^2, for times 1 or 2.
inline void square(fe25519& h, const fe25519& f, unsigned times) {
  const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const uint64_t d0 = 2 * f0, d1 = 2 * f1, d2 = 2 * f2, d3 = 2 * f3;
  const uint64_t f3_19 = 19 * f3, f4_19 = 19 * f4;
  uint64_t h0, h1, h2, h3, h4;
  uint64_t c = column(h0, ((u128)f0 * f0 + (u128)d1 * f4_19 + (u128)d2 * f3_19) * times);
  c = column(h1, ((u128)d0 * f1 + (u128)f3 * f3_19 + (u128)d2 * f4_19) * times, c);
  c = column(h2, ((u128)d0 * f2 + (u128)f1 * f1 + (u128)d3 * f4_19) * times, c);
  c = column(h3, ((u128)d0 * f3 + (u128)d1 * f2 + (u128)f4 * f4_19) * times, c);
  c = column(h4, ((u128)d0 * f4 + (u128)d1 * f3 + (u128)f2 * f2) * times, c);
  fold(h, h0, h1, h2, h3, h4, c);
}
}  // namespace tsrl::c25519

inline void fe25519_sq(fe25519& h, const fe25519& f) { tsrl::c25519::square(h, f, 1); }
inline void fe25519_sq2(fe25519& h, const fe25519& f) { tsrl::c25519::square(h, f, 2); }

// 121666 f + g, f and g below 2^53, in one carry round whose limbs carry side by side: the result,
// limbs below 2^51 + 2^24, is a multiplication input and nothing else.
inline void fe25519_mul121666_add(fe25519& h, const fe25519& f, const fe25519& g) {
  using tsrl::c25519::kMask51;
  using tsrl::c25519::u128;
  u128 t[5];
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) t[i] = (u128)f.v[i] * 121666 + g.v[i];
  h.v[0] = (static_cast<uint64_t>(t[0]) & kMask51) + 19 * static_cast<uint64_t>(t[4] >> 51);
#pragma GCC unroll 16
  for (int i = 1; i < 5; ++i)
    h.v[i] = (static_cast<uint64_t>(t[i]) & kMask51) + static_cast<uint64_t>(t[i - 1] >> 51);
}

inline void fe25519_cmov(fe25519& f, const fe25519& g, unsigned flag) {
  const uint64_t mask = tsrl::ct::lsb_mask<uint64_t>(flag);
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) f.v[i] ^= mask & (f.v[i] ^ g.v[i]);
}

inline void fe25519_cswap(fe25519& f, fe25519& g, unsigned flag) {
  const uint64_t mask = tsrl::ct::lsb_mask<uint64_t>(flag);
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i) {
    const uint64_t x = mask & (f.v[i] ^ g.v[i]);
    f.v[i] ^= x;
    g.v[i] ^= x;
  }
}

// -f when flag is 1, for a carried f: 2p - f limb by limb, a valid multiplication input.
inline void fe25519_cneg(fe25519& f, unsigned flag) {
  const uint64_t mask = tsrl::ct::lsb_mask<uint64_t>(flag);
  f.v[0] ^= mask & (f.v[0] ^ (0xfffffffffffda - f.v[0]));
#pragma GCC unroll 16
  for (int i = 1; i < 5; ++i) f.v[i] ^= mask & (f.v[i] ^ (0xffffffffffffe - f.v[i]));
}

#else  // 32-bit limbs

// Ten signed limbs of alternately 26 and 25 bits (weights 2^ceil(25.5 i)).
struct fe25519 {
  int32_t v[10];
};

namespace tsrl::c25519 {
inline constexpr int kBits[10] = {26, 25, 26, 25, 26, 25, 26, 25, 26, 25};

// One rounding carry out of limb i; the carry out of limb 9 enters limb 0 times 19. What stays
// in the limb, h - c 2^b, is h's low b bits read as a signed number: taken from the low word by
// two 32-bit shifts, it costs a 32-bit processor neither the 64-bit product nor the 64-bit
// subtraction, and does not wait for the carry.
inline void carry_step(int64_t* h, int i) {
  const int b = kBits[i];
  const int64_t c = (h[i] + (int64_t{1} << (b - 1))) >> b;
  h[i] = static_cast<int32_t>(static_cast<uint32_t>(h[i]) << (32 - b)) >> (32 - b);
  if (i == 9) {
    h[0] += 19 * c;
  } else {
    h[i + 1] += c;
  }
}

inline void carry_wide(fe25519& out, int64_t* h) {
  constexpr int kOrder[12] = {0, 4, 1, 5, 2, 6, 3, 7, 4, 8, 9, 0};
  // Unrolled, so that every shift is by a constant.
#pragma GCC unroll 16
  for (int n = 0; n < 12; ++n) carry_step(h, kOrder[n]);
#pragma GCC unroll 16
  for (int i = 0; i < 10; ++i) out.v[i] = static_cast<int32_t>(h[i]);
}

// Products of all limb pairs; the weights of two odd limbs multiply to twice their sum's weight,
// and 2^255 = 19 folds the columns above limb 9. The factors 2 and 19 go into the limbs before the
// products, ten multiplications by a constant instead of one for each of the 70 products that need
// one. Every input is a sum of at most three carried elements, so 19 times a limb (below
// 3 * 2^25 + 2^12) stays below 2^31.
inline void mul_columns(int64_t* h, const fe25519& f, const fe25519& g) {
  int32_t f2[10], g19[10];
#pragma GCC unroll 16
  for (int i = 0; i < 10; ++i) {
    f2[i] = 2 * f.v[i];
    g19[i] = 19 * g.v[i];
  }
  // Column by column, so that one 64-bit sum is live at a time (on a 32-bit processor the ten
  // sums do not fit in registers).
#pragma GCC unroll 16
  for (int k = 0; k < 10; ++k) {
    int64_t sum = 0;
#pragma GCC unroll 16
    for (int i = 0; i < 10; ++i) {
      const int j = (k - i + 10) % 10;
      const int32_t a = (i & j & 1) != 0 ? f2[i] : f.v[i];
      const int32_t b = i + j >= 10 ? g19[j] : g.v[j];
      sum += static_cast<int64_t>(a) * b;
    }
    h[k] = sum;
  }
}

// The same columns for f times f, each symmetric pair formed once: its factor 2 and that of two
// odd limbs go into the lower limb, 2 * 2 * f_i staying below 2^31, and 19 into the upper one.
inline void square_columns(int64_t* h, const fe25519& f) {
  int32_t f2[10], f4[10], f19[10];
#pragma GCC unroll 16
  for (int i = 0; i < 10; ++i) {
    f2[i] = 2 * f.v[i];
    f4[i] = 4 * f.v[i];
    f19[i] = 19 * f.v[i];
  }
#pragma GCC unroll 16
  for (int k = 0; k < 10; ++k) {
    int64_t sum = 0;
#pragma GCC unroll 16
    for (int i = 0; i < 10; ++i) {
      const int j = (k - i + 10) % 10;
      if (j < i) continue;
      const int times = (i == j ? 1 : 2) * ((i & j & 1) != 0 ? 2 : 1);
      const int32_t a = times == 1 ? f.v[i] : times == 2 ? f2[i] : f4[i];
      const int32_t b = i + j >= 10 ? f19[j] : f.v[j];
      sum += static_cast<int64_t>(a) * b;
    }
    h[k] = sum;
  }
}
}  // namespace tsrl::c25519

inline void fe25519_frombytes(fe25519& h, const unsigned char* s) {
  uint32_t w[9];
#pragma GCC unroll 16
  for (int i = 0; i < 8; ++i) w[i] = tsrl::bytes::load_le32(s + 4 * i);
  w[8] = 0;
  int64_t t[10];
  int start = 0;
#pragma GCC unroll 16
  for (int i = 0; i < 10; ++i) {
    const int b = i == 9 ? 25 : tsrl::c25519::kBits[i];  // bit 255 is ignored
    const uint64_t x = w[start / 32] | (static_cast<uint64_t>(w[start / 32 + 1]) << 32);
    t[i] = static_cast<int64_t>((x >> (start % 32)) & ((uint64_t{1} << b) - 1));
    start += tsrl::c25519::kBits[i];
  }
  tsrl::c25519::carry_wide(h, t);
}

inline void fe25519_tobytes(unsigned char* s, const fe25519& f) {
  using tsrl::c25519::kBits;
  int32_t h[10];
#pragma GCC unroll 16
  for (int i = 0; i < 10; ++i) h[i] = f.v[i];
  // q = floor((h + 19) / 2^255), 0 or 1.
  int32_t q = (19 * h[9] + (int32_t{1} << 24)) >> 25;
#pragma GCC unroll 16
  for (int i = 0; i < 10; ++i) q = (h[i] + q) >> kBits[i];
  h[0] += 19 * q;
#pragma GCC unroll 16
  for (int i = 0; i < 9; ++i) {
    const int32_t c = h[i] >> kBits[i];
    h[i + 1] += c;
    h[i] -= c * (int32_t{1} << kBits[i]);
  }
  h[9] &= (int32_t{1} << 25) - 1;
  uint64_t acc = 0;
  int bits = 0, out = 0;
#pragma GCC unroll 16
  for (int i = 0; i < 10; ++i) {
    acc |= static_cast<uint64_t>(static_cast<uint32_t>(h[i])) << bits;
    bits += kBits[i];
    if (bits >= 32) {
      tsrl::bytes::store_le32(s + 4 * out++, static_cast<uint32_t>(acc));
      acc >>= 32;
      bits -= 32;
    }
  }
  tsrl::bytes::store_le32(s + 28, static_cast<uint32_t>(acc));
}

inline void fe25519_add(fe25519& h, const fe25519& f, const fe25519& g) {
#pragma GCC unroll 16
  for (int i = 0; i < 10; ++i) h.v[i] = f.v[i] + g.v[i];
}

// Carried, so that differences of sums stay valid multiplication inputs.
inline void fe25519_sub(fe25519& h, const fe25519& f, const fe25519& g) {
  int64_t t[10];
#pragma GCC unroll 16
  for (int i = 0; i < 10; ++i) t[i] = static_cast<int64_t>(f.v[i]) - g.v[i];
  tsrl::c25519::carry_wide(h, t);
}

// Signed limbs need no bias: the plain difference of two carried elements.
inline void fe25519_sub_carried(fe25519& h, const fe25519& f, const fe25519& g) {
#pragma GCC unroll 16
  for (int i = 0; i < 10; ++i) h.v[i] = f.v[i] - g.v[i];
}

// The products stay out of line, one copy each: the ladder's nine of them inline make a loop of
// some 6,700 instructions (25 KB), past the decoded-instruction cache of an x86 core, which then
// runs it at the speed of its decoders.
[[gnu::noinline]] inline void fe25519_mul(fe25519& h, const fe25519& f, const fe25519& g) {
  int64_t t[10];
  tsrl::c25519::mul_columns(t, f, g);
  tsrl::c25519::carry_wide(h, t);
}

[[gnu::noinline]] inline void fe25519_sq(fe25519& h, const fe25519& f) {
  int64_t t[10];
  tsrl::c25519::square_columns(t, f);
  tsrl::c25519::carry_wide(h, t);
}

inline void fe25519_sq2(fe25519& h, const fe25519& f) {
  int64_t t[10];
  tsrl::c25519::square_columns(t, f);
#pragma GCC unroll 16
  for (int i = 0; i < 10; ++i) t[i] *= 2;
  tsrl::c25519::carry_wide(h, t);
}

// 121666 f + g in one carry pass.
inline void fe25519_mul121666_add(fe25519& h, const fe25519& f, const fe25519& g) {
  int64_t t[10];
#pragma GCC unroll 16
  for (int i = 0; i < 10; ++i) t[i] = static_cast<int64_t>(f.v[i]) * 121666 + g.v[i];
  tsrl::c25519::carry_wide(h, t);
}

inline void fe25519_cmov(fe25519& f, const fe25519& g, unsigned flag) {
  const uint32_t mask = tsrl::ct::lsb_mask<uint32_t>(flag);
#pragma GCC unroll 16
  for (int i = 0; i < 10; ++i)
    f.v[i] = static_cast<int32_t>(static_cast<uint32_t>(f.v[i]) ^
                                  (mask & static_cast<uint32_t>(f.v[i] ^ g.v[i])));
}

inline void fe25519_cswap(fe25519& f, fe25519& g, unsigned flag) {
  const uint32_t mask = tsrl::ct::lsb_mask<uint32_t>(flag);
#pragma GCC unroll 16
  for (int i = 0; i < 10; ++i) {
    const int32_t x = static_cast<int32_t>(mask & static_cast<uint32_t>(f.v[i] ^ g.v[i]));
    f.v[i] ^= x;
    g.v[i] ^= x;
  }
}

// -f when flag is 1: signed limbs negate one by one.
inline void fe25519_cneg(fe25519& f, unsigned flag) {
  const uint32_t mask = tsrl::ct::lsb_mask<uint32_t>(flag);
#pragma GCC unroll 16
  for (int i = 0; i < 10; ++i) {
    const uint32_t x = static_cast<uint32_t>(f.v[i]);
    f.v[i] = static_cast<int32_t>(x ^ (mask & (x ^ (0u - x))));
  }
}

#endif

// Operations common to both limb forms.

inline void fe25519_0(fe25519& h) { h = fe25519{}; }

inline void fe25519_1(fe25519& h) {
  h = fe25519{};
  h.v[0] = 1;
}

inline void fe25519_copy(fe25519& h, const fe25519& f) { h = f; }

inline void fe25519_neg(fe25519& h, const fe25519& f) {
  fe25519 zero{};
  fe25519_sub(h, zero, f);
}

// n squarings in a row.
inline void fe25519_sqn(fe25519& h, const fe25519& f, int n) {
  fe25519_sq(h, f);
  for (int i = 1; i < n; ++i) fe25519_sq(h, h);
}

// The common head of the inversion and square-root chains: t0 = z^11, t1 = z^(2^250 - 1).
inline void fe25519_chain(fe25519& t0, fe25519& t1, const fe25519& z) {
  fe25519 t2, t3;
  fe25519_sq(t0, z);
  fe25519_sqn(t1, t0, 2);
  fe25519_mul(t1, z, t1);
  fe25519_mul(t0, t0, t1);
  fe25519_sq(t2, t0);
  fe25519_mul(t1, t1, t2);
  fe25519_sqn(t2, t1, 5);
  fe25519_mul(t1, t2, t1);
  fe25519_sqn(t2, t1, 10);
  fe25519_mul(t2, t2, t1);
  fe25519_sqn(t3, t2, 20);
  fe25519_mul(t2, t3, t2);
  fe25519_sqn(t2, t2, 10);
  fe25519_mul(t1, t2, t1);
  fe25519_sqn(t2, t1, 50);
  fe25519_mul(t2, t2, t1);
  fe25519_sqn(t3, t2, 100);
  fe25519_mul(t2, t3, t2);
  fe25519_sqn(t2, t2, 50);
  fe25519_mul(t1, t2, t1);
  TESSREL_cleanse(&t2, sizeof t2);
  TESSREL_cleanse(&t3, sizeof t3);
}

#if TSRL_ECX_LIMB64
// The inverse, and 0 for 0, by division steps.
void fe25519_invert(fe25519& out, const fe25519& z);
#else
// z^(p - 2): the inverse, and 0 for 0.
inline void fe25519_invert(fe25519& out, const fe25519& z) {
  fe25519 t0, t1;
  fe25519_chain(t0, t1, z);
  fe25519_sqn(t1, t1, 5);
  fe25519_mul(out, t1, t0);
  TESSREL_cleanse(&t0, sizeof t0);
  TESSREL_cleanse(&t1, sizeof t1);
}
#endif

// z^((p - 5) / 8) = z^(2^252 - 3).
inline void fe25519_pow22523(fe25519& out, const fe25519& z) {
  fe25519 t0, t1;
  fe25519_chain(t0, t1, z);
  fe25519_sqn(t1, t1, 2);
  fe25519_mul(out, t1, z);
  TESSREL_cleanse(&t0, sizeof t0);
  TESSREL_cleanse(&t1, sizeof t1);
}

inline unsigned fe25519_isnegative(const fe25519& f) {
  unsigned char s[32];
  fe25519_tobytes(s, f);
  const unsigned bit = s[0] & 1u;
  TESSREL_cleanse(s, sizeof s);
  return bit;
}

inline unsigned fe25519_isnonzero(const fe25519& f) {
  static constexpr unsigned char kZero[32] = {};
  unsigned char s[32];
  fe25519_tobytes(s, f);
  const int diff = CRYPTO_memcmp(s, kZero, 32);
  TESSREL_cleanse(s, sizeof s);
  return diff != 0 ? 1u : 0u;
}

// Points of edwards25519 -x^2 + y^2 = 1 + d x^2 y^2.
struct ge25519_p2 {
  fe25519 X, Y, Z;
};
struct ge25519_p3 {
  fe25519 X, Y, Z, T;
};
struct ge25519_p1p1 {
  fe25519 X, Y, Z, T;
};
struct ge25519_precomp {
  fe25519 yplusx, yminusx, xy2d;
};
struct ge25519_cached {
  fe25519 YplusX, YminusX, Z, T2d;
};

// 0 on success, -1 when the bytes are not a point. Variable time: public inputs only.
int ge25519_frombytes_vartime(ge25519_p3& h, const unsigned char* s);
void ge25519_tobytes(unsigned char* s, const ge25519_p2& h);
void ge25519_p3_tobytes(unsigned char* s, const ge25519_p3& h);
void ge25519_p3_to_cached(ge25519_cached& r, const ge25519_p3& p);
void ge25519_p3_to_p2(ge25519_p2& r, const ge25519_p3& p);
void ge25519_p1p1_to_p2(ge25519_p2& r, const ge25519_p1p1& p);
void ge25519_p1p1_to_p3(ge25519_p3& r, const ge25519_p1p1& p);
void ge25519_add(ge25519_p1p1& r, const ge25519_p3& p, const ge25519_cached& q);
void ge25519_sub(ge25519_p1p1& r, const ge25519_p3& p, const ge25519_cached& q);
void ge25519_madd(ge25519_p1p1& r, const ge25519_p3& p, const ge25519_precomp& q);
void ge25519_msub(ge25519_p1p1& r, const ge25519_p3& p, const ge25519_precomp& q);
void ge25519_p2_dbl(ge25519_p1p1& r, const ge25519_p2& p);
void ge25519_p3_dbl(ge25519_p1p1& r, const ge25519_p3& p);
// a*B for a scalar below 2^255, in constant time.
void ge25519_scalarmult_base(ge25519_p3& h, const unsigned char* a);
// a*A + b*B. Variable time: verification only.
void ge25519_double_scalarmult_vartime(ge25519_p2& r, const unsigned char* a, const ge25519_p3& A,
                                       const unsigned char* b);

// Scalars modulo L = 2^252 + 27742317777372353535851937790883648493, 32 bytes little-endian.
// The 64-byte value of s modulo L, into its first 32 bytes.
void sc25519_reduce(unsigned char* s);
// (a*b + c) mod L.
void sc25519_muladd(unsigned char* s, const unsigned char* a, const unsigned char* b,
                    const unsigned char* c);
