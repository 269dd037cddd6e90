// The fixed-length limb routines of the field layer that its header inlines for P-256 (the
// hot curve, whose operations cost little more than a call) and that its other reductions share:
// products and squares at a length known when compiling, the masked final subtraction, the
// Montgomery steps of P-256 and their driver, and sums and differences.
#pragma once

#include <cstdint>

#include "crypto/bn/column_local.h"
#include "crypto/bn/mont_local.h"
#include "internal/constant_time.h"

namespace tsrl::ec::fe {

#if TSRL_BN_WIDE_MONT
using Limb = uint64_t;
using Wide = unsigned __int128;
#else
using Limb = uint32_t;
using Wide = uint64_t;
#endif
inline constexpr int kLimbBits = static_cast<int>(sizeof(Limb) * 8);

namespace limbs {

inline constexpr int kL = kLimbBits;

inline constexpr Limb lo(Wide t) { return static_cast<Limb>(t); }

// r = t - m when t (with its carry word top, 0 or 1) is at least m, else t, at a length known when
// compiling. The difference goes to its own limbs and r is only written, so that no wide load
// of r meets the narrow stores just made to it (a stall on every field operation).
template <int N>
[[gnu::always_inline]] inline void subtract_if_above(Limb* r, const Limb* t, Limb top,
                                                     const Limb* m) {
  Limb d[N];
  tsrl::bn::Carry borrow = 0;
#pragma GCC unroll 20
  for (int j = 0; j < N; ++j) borrow = tsrl::bn::sub_borrow<Limb>(borrow, t[j], m[j], &d[j]);
  // t stays when the subtraction borrows past the carry word.
  const Limb keep_t = tsrl::ct::lsb_mask<Limb>(static_cast<Limb>(borrow) & ~top);
#pragma GCC unroll 20
  for (int j = 0; j < N; ++j) r[j] = d[j] ^ (keep_t & (t[j] ^ d[j]));
}

// Column i of a^2 from a[first ..]: the cross products once, doubled, and the square term.
[[gnu::always_inline]] inline void add_square_column(tsrl::bn::Column<Limb, Wide>& c, const Limb* a,
                                                     int i, int first) {
  tsrl::bn::Column<Limb, Wide> x;
#pragma GCC unroll 20
  for (int j = first; j < i - j; ++j) x.add(static_cast<Wide>(a[j]) * a[i - j]);
  c.add_doubled(x);
  if (i % 2 == 0) c.add(static_cast<Wide>(a[i / 2]) * a[i / 2]);
}

// t (2N limbs) = a b, column by column with the sum in registers. Both loops unroll whole, so
// that every column is a straight run of products.
template <int N>
[[gnu::always_inline, gnu::flatten]] inline void product(Limb* t, const Limb* a, const Limb* b) {
  tsrl::bn::Column<Limb, Wide> c;
#pragma GCC unroll 40
  for (int k = 0; k < 2 * N - 1; ++k) {
    const int first = k < N ? 0 : k - N + 1;
    const int last = k < N ? k : N - 1;
#pragma GCC unroll 20
    for (int i = first; i <= last; ++i) c.add(static_cast<Wide>(a[i]) * b[k - i]);
    t[k] = c.take();
  }
  t[2 * N - 1] = c.take();
}

// t (2N limbs) = a^2: the same columns with each cross product once, doubled.
template <int N>
[[gnu::always_inline, gnu::flatten]] inline void square(Limb* t, const Limb* a) {
  tsrl::bn::Column<Limb, Wide> c;
#pragma GCC unroll 40
  for (int k = 0; k < 2 * N - 1; ++k) {
    add_square_column(c, a, k, k < N ? 0 : k - N + 1);
    t[k] = c.take();
  }
  t[2 * N - 1] = c.take();
}

#if TSRL_BN_WIDE_MONT
// t (8 limbs) = a^2 for four limbs: the six cross products once, row by row, doubled by a
// shift, and the four squares added along one carry chain. Each row's sums stay below 2^128.
[[gnu::always_inline]] inline void square4(Limb* t, const Limb* a) {
  Wide p = static_cast<Wide>(a[0]) * a[1];
  Limb t1 = lo(p);
  p = static_cast<Wide>(a[0]) * a[2] + static_cast<Limb>(p >> kL);
  Limb t2 = lo(p);
  p = static_cast<Wide>(a[0]) * a[3] + static_cast<Limb>(p >> kL);
  Limb t3 = lo(p), t4 = static_cast<Limb>(p >> kL);
  p = static_cast<Wide>(a[1]) * a[2] + t3;
  t3 = lo(p);
  p = static_cast<Wide>(a[1]) * a[3] + t4 + static_cast<Limb>(p >> kL);
  t4 = lo(p);
  Limb t5 = static_cast<Limb>(p >> kL);
  p = static_cast<Wide>(a[2]) * a[3] + t5;
  t5 = lo(p);
  Limb t6 = static_cast<Limb>(p >> kL);
  const Limb t7 = t6 >> (kL - 1);
  t6 = (t6 << 1) | (t5 >> (kL - 1));
  t5 = (t5 << 1) | (t4 >> (kL - 1));
  t4 = (t4 << 1) | (t3 >> (kL - 1));
  t3 = (t3 << 1) | (t2 >> (kL - 1));
  t2 = (t2 << 1) | (t1 >> (kL - 1));
  t1 <<= 1;
  const Limb cross[8] = {0, t1, t2, t3, t4, t5, t6, t7};
  tsrl::bn::Carry c = 0;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const Wide sq = static_cast<Wide>(a[i]) * a[i];
    c = tsrl::bn::add_carry<Limb>(c, cross[2 * i], lo(sq), &t[2 * i]);
    c = tsrl::bn::add_carry<Limb>(c, cross[2 * i + 1], static_cast<Limb>(sq >> kL), &t[2 * i + 1]);
  }
}
#endif

// P-256 (FIPS 186-4 D.1.2.3) as limbs: p = 2^256 - 2^224 + 2^192 + 2^96 - 1 = -1 mod 2^kL, so
// the quotient limb of a Montgomery step is the low limb itself.
#if TSRL_BN_WIDE_MONT
inline constexpr Limb kP256[] = {~Limb{0}, 0xFFFFFFFF, 0, 0xFFFFFFFF00000001};
#else
inline constexpr Limb kP256[] = {~Limb{0}, ~Limb{0}, ~Limb{0}, 0, 0, 0, 1, ~Limb{0}};
#endif
inline constexpr int kP256Limbs = 256 / kL;
static_assert(sizeof(kP256) / sizeof(Limb) == kP256Limbs);

// One Montgomery step on P-256: u = (u + q p) / 2^kL with q = u[0]. u[0] + q p[0] = q 2^kL
// cancels the low limb and carries q, so with 64-bit limbs the next limb gains
// q (p[1] + 1) = q 2^32, the one after nothing and the top one q p[3]: one product. With 32-bit
// limbs (u - q) / 2^32 is u shifted down and q p / 2^32 adds q 2^64 + q 2^160 +
// q (2^32 - 1) 2^192: no product. Below 2^192 + p < 2^256 (64-bit limbs) or 2^257 (32-bit
// limbs, u[8] the top) before and after.
#if TSRL_BN_WIDE_MONT
[[gnu::always_inline]] inline void p256_step(Limb* u) {
  const Limb q = u[0];
  const Wide top = static_cast<Wide>(q) * kP256[3];
  // One carry chain: q 2^32 spans limbs 0 and 1, q p[3] limbs 2 and 3; the top limb of the
  // product is at most 2^64 - 2, so the last carry stays in it.
  tsrl::bn::Carry c = tsrl::bn::add_carry<Limb>(0, u[1], q << 32, &u[0]);
  c = tsrl::bn::add_carry<Limb>(c, u[2], q >> 32, &u[1]);
  c = tsrl::bn::add_carry<Limb>(c, u[3], lo(top), &u[2]);
  u[3] = static_cast<Limb>(top >> kL) + c;
}
#else
[[gnu::always_inline]] inline void p256_step(Limb* u) {
  const Limb q = u[0];
  Wide c = 0;
#pragma GCC unroll 8
  for (int j = 1; j <= kP256Limbs; ++j) {
    c += u[j];
    if (j == 3 || j == 6) c += q;
    if (j == 7) c += (static_cast<Wide>(q) << kL) - q;
    u[j - 1] = lo(c);
    c >>= kL;
  }
  u[kP256Limbs] = lo(c);
}
#endif

// r = t R^-1 mod p for a product t < p^2 of 2N limbs and a p whose Montgomery steps Step
// take: N steps on the low half, which end at (t_low + Q p) / R <= p (the top limb zero), and
// the high half, below p, added: below 2p, one masked subtraction.
template <int N, void (*Step)(Limb*)>
[[gnu::always_inline]] inline void reduce_steps(Limb* r, const Limb* t, const Limb* m) {
  Limb u[N + 1];
#pragma GCC unroll 12
  for (int j = 0; j < N; ++j) u[j] = t[j];
  u[N] = 0;
#pragma GCC unroll 12
  for (int i = 0; i < N; ++i) Step(u);
  Limb s[N];
  tsrl::bn::Carry c = 0;
#pragma GCC unroll 12
  for (int j = 0; j < N; ++j) c = tsrl::bn::add_carry(c, u[j], t[N + j], &s[j]);
  subtract_if_above<N>(r, s, c, m);
}

// The same at the lengths of the common fields, where the loops unroll.
template <int N>
[[gnu::always_inline]] inline void add_fixed(Limb* r, const Limb* a, const Limb* b, const Limb* m) {
  Limb u[N];
  tsrl::bn::Carry c = 0;
#pragma GCC unroll 20
  for (int j = 0; j < N; ++j) c = tsrl::bn::add_carry(c, a[j], b[j], &u[j]);
  subtract_if_above<N>(r, u, c, m);
}
template <int N>
[[gnu::always_inline]] inline void sub_fixed(Limb* r, const Limb* a, const Limb* b, const Limb* m) {
  Limb u[N];
  tsrl::bn::Carry borrow = 0;
#pragma GCC unroll 20
  for (int j = 0; j < N; ++j) borrow = tsrl::bn::sub_borrow(borrow, a[j], b[j], &u[j]);
  const Limb mask = 0 - static_cast<Limb>(borrow);
  tsrl::bn::Carry c = 0;
#pragma GCC unroll 20
  for (int j = 0; j < N; ++j) c = tsrl::bn::add_carry<Limb>(c, u[j], m[j] & mask, &r[j]);
}

}  // namespace limbs
}  // namespace tsrl::ec::fe
