// Inversion in GF(2^255 - 19) on 64-bit limbs by the Bernstein-Yang division steps ("Fast
// constant-time gcd computation and modular inversion", 2019), in the half-delta form whose
// bound for moduli and inputs below 2^256 is 590 steps: ten batches of 59, each batch run on the
// low words only and then applied to the full values as one 2x2 matrix. A fixed number of steps
// and masks instead of branches keep it constant time. It replaces a Fermat chain of 254
// dependent squarings, which the multiplier's latency bounds.
#include <cstdint>

#include "internal/byte_order.h"
#include "internal/constant_time.h"
#include "internal/curve25519.h"

#if TSRL_ECX_LIMB64

namespace {

using i128 = __int128;
constexpr uint64_t kMask62 = UINT64_MAX >> 2;

// Five signed limbs of 62 bits (the top one takes the rest and the sign).
struct Signed62 {
  int64_t v[5];
};

// p = 2^255 - 19 as -19 + 2^7 * 2^248: the sparse signed form saves the middle limb products.
constexpr Signed62 kP = {{-19, 0, 0, 0, 128}};

// p^-1 mod 2^62 by Newton's iteration, each round doubling the correct low bits.
constexpr uint64_t kPInv62 = [] {
  const uint64_t p0 = static_cast<uint64_t>(kP.v[0]);
  uint64_t x = p0;  // correct to 3 bits for any odd p0
  for (int i = 0; i < 5; ++i) x *= 2 - p0 * x;
  return x & kMask62;
}();
static_assert((kPInv62 * static_cast<uint64_t>(kP.v[0]) & kMask62) == 1);

// The matrix of a batch, scaled by 2^62: entries within [-2^62, 2^62], |u| + |v| <= 2^62.
struct Transition {
  int64_t u, v, q, r;
};

// 59 division steps on the low words f0 (odd) and g0, from zeta = -(delta + 1/2). The matrix
// starts as 8 times the identity so that its scale after 59 doublings is 2^62. Unsigned
// arithmetic throughout: the values are signed modulo 2^64, and negative ones are shifted left.
uint64_t divsteps_59(uint64_t zeta, uint64_t f0, uint64_t g0, Transition& t) {
  uint64_t u = 8, v = 0, q = 0, r = 8, f = f0, g = g0;
  for (int i = 3; i < 62; ++i) {
    // When zeta < 0 and g is odd: (f, g) = (g, (g - f) / 2), else g = (g + (g & 1) f) / 2.
    // The sign mask by one arithmetic shift: it is on the chain from step to step, where the
    // shift and negation of a mask from its bit cost two cycles more.
    uint64_t neg = tsrl::ct::value_barrier(static_cast<uint64_t>(static_cast<int64_t>(zeta) >> 63));
    const uint64_t odd = tsrl::ct::lsb_mask(g);
    const uint64_t x = (f ^ neg) - neg, y = (u ^ neg) - neg, z = (v ^ neg) - neg;
    g += x & odd;
    q += y & odd;
    r += z & odd;
    neg &= odd;
    zeta = (zeta ^ neg) - 1;
    f += g & neg;
    u += q & neg;
    v += r & neg;
    g >>= 1;
    u <<= 1;
    v <<= 1;
  }
  t = {static_cast<int64_t>(u), static_cast<int64_t>(v), static_cast<int64_t>(q),
       static_cast<int64_t>(r)};
  return zeta;
}

// (a, b) = (t (a, b) + p (ma, mb)) / 2^62. For d and e (modular) ma and mb are chosen to make
// the division exact, and they stay within (-2p, p); for f and g (plain) ma = mb = 0 and the
// division is exact by itself.
template <bool kModular>
void apply(Signed62& a, Signed62& b, const Transition& t) {
  i128 ca = static_cast<i128>(t.u) * a.v[0] + static_cast<i128>(t.v) * b.v[0];
  i128 cb = static_cast<i128>(t.q) * a.v[0] + static_cast<i128>(t.r) * b.v[0];
  int64_t ma = 0, mb = 0;
  if constexpr (kModular) {
    // Adding p once for a negative a or b keeps the result above -2p.
    const uint64_t sa = tsrl::ct::msb_mask(static_cast<uint64_t>(a.v[4]));
    const uint64_t sb = tsrl::ct::msb_mask(static_cast<uint64_t>(b.v[4]));
    const uint64_t u = static_cast<uint64_t>(t.u), v = static_cast<uint64_t>(t.v);
    const uint64_t q = static_cast<uint64_t>(t.q), r = static_cast<uint64_t>(t.r);
    uint64_t m1 = (u & sa) + (v & sb);
    uint64_t m2 = (q & sa) + (r & sb);
    m1 -= (kPInv62 * static_cast<uint64_t>(ca) + m1) & kMask62;
    m2 -= (kPInv62 * static_cast<uint64_t>(cb) + m2) & kMask62;
    ma = static_cast<int64_t>(m1);
    mb = static_cast<int64_t>(m2);
    ca += static_cast<i128>(kP.v[0]) * ma;
    cb += static_cast<i128>(kP.v[0]) * mb;
  }
  ca >>= 62;
  cb >>= 62;
#pragma GCC unroll 16
  for (int i = 1; i < 5; ++i) {
    ca += static_cast<i128>(t.u) * a.v[i] + static_cast<i128>(t.v) * b.v[i];
    cb += static_cast<i128>(t.q) * a.v[i] + static_cast<i128>(t.r) * b.v[i];
    if (kModular && kP.v[i] != 0) {
      ca += static_cast<i128>(kP.v[i]) * ma;
      cb += static_cast<i128>(kP.v[i]) * mb;
    }
    a.v[i - 1] = static_cast<int64_t>(static_cast<uint64_t>(ca) & kMask62);
    b.v[i - 1] = static_cast<int64_t>(static_cast<uint64_t>(cb) & kMask62);
    ca >>= 62;
    cb >>= 62;
  }
  a.v[4] = static_cast<int64_t>(ca);
  b.v[4] = static_cast<int64_t>(cb);
}

// Carries limbs 0..3 into 62 bits, so that the top limb carries the sign.
void carry(Signed62& r) {
#pragma GCC unroll 16
  for (int i = 0; i < 4; ++i) {
    r.v[i + 1] += r.v[i] >> 62;
    r.v[i] = static_cast<int64_t>(static_cast<uint64_t>(r.v[i]) & kMask62);
  }
}

// Adds p when r, carried, is negative.
void add_p_if_negative(Signed62& r) {
  const uint64_t neg = tsrl::ct::msb_mask(static_cast<uint64_t>(r.v[4]));
#pragma GCC unroll 16
  for (int i = 0; i < 5; ++i)
    r.v[i] = static_cast<int64_t>(static_cast<uint64_t>(r.v[i]) +
                                  (static_cast<uint64_t>(kP.v[i]) & neg));
  carry(r);
}

// d from (-2p, p) into [0, p), negated when f ended as -1.
void normalize(Signed62& d, int64_t f_top) {
  add_p_if_negative(d);
  const uint64_t neg = tsrl::ct::msb_mask(static_cast<uint64_t>(f_top));
  for (int64_t& limb : d.v) limb = static_cast<int64_t>((static_cast<uint64_t>(limb) ^ neg) - neg);
  carry(d);
  add_p_if_negative(d);
}

}  // namespace

void fe25519_invert(fe25519& out, const fe25519& z) {
  unsigned char s[32];
  fe25519_tobytes(s, z);
  uint64_t w[4];
  for (int i = 0; i < 4; ++i) w[i] = tsrl::bytes::load_le64(s + 8 * i);
  Signed62 d = {}, e = {{1, 0, 0, 0, 0}}, f = kP;
  Signed62 g = {{static_cast<int64_t>(w[0] & kMask62),
                 static_cast<int64_t>(((w[0] >> 62) | (w[1] << 2)) & kMask62),
                 static_cast<int64_t>(((w[1] >> 60) | (w[2] << 4)) & kMask62),
                 static_cast<int64_t>(((w[2] >> 58) | (w[3] << 6)) & kMask62),
                 static_cast<int64_t>(w[3] >> 56)}};
  uint64_t zeta = UINT64_MAX;  // -1: delta = 1/2
  for (int i = 0; i < 10; ++i) {
    Transition t;
    zeta = divsteps_59(zeta, static_cast<uint64_t>(f.v[0]), static_cast<uint64_t>(g.v[0]), t);
    apply<true>(d, e, t);
    apply<false>(f, g, t);
  }
  // g is now 0 and f is +-1 (the gcd with the prime p), or f is +-p for z = 0 with d = 0.
  normalize(d, f.v[4]);
  uint64_t r[4];
  r[0] = static_cast<uint64_t>(d.v[0]) | (static_cast<uint64_t>(d.v[1]) << 62);
  r[1] = (static_cast<uint64_t>(d.v[1]) >> 2) | (static_cast<uint64_t>(d.v[2]) << 60);
  r[2] = (static_cast<uint64_t>(d.v[2]) >> 4) | (static_cast<uint64_t>(d.v[3]) << 58);
  r[3] = (static_cast<uint64_t>(d.v[3]) >> 6) | (static_cast<uint64_t>(d.v[4]) << 56);
  for (int i = 0; i < 4; ++i) tsrl::bytes::store_le64(s + 8 * i, r[i]);
  fe25519_frombytes(out, s);
  TESSREL_cleanse(s, sizeof s);
  TESSREL_cleanse(w, sizeof w);
  TESSREL_cleanse(r, sizeof r);
  TESSREL_cleanse(&d, sizeof d);
  TESSREL_cleanse(&e, sizeof e);
  TESSREL_cleanse(&f, sizeof f);
  TESSREL_cleanse(&g, sizeof g);
}

#endif
