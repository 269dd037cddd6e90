// Poly1305 in double-precision floating point: radix 2^22, six limbs (the sixth 20 bits wide,
// from 2^110 to 2^130), every product and every sum an integer below 2^53 and so exact.
//
// State (in the record's opaque area): h0..h5 as doubles, and r, r^2, r^3, r^4 (mod p), each as
// six signed limbs in 32-bit integers. Key set-up stores r alone; the other powers are computed
// once, by the first call long enough to repay them, and kept for the rest of the message (a
// short message runs block by block on r). A product x_i y_j with
// i + j >= 6 lands at 2^(22(i+j)) = 2^130 * 4 * 2^(22(i+j-6)), which is 20 times 2^(22(i+j-6))
// modulo p: the multiplier 20 y_j stands in for y_j there.
//
// Four blocks at a time run in two lanes, each a value of its own: lane a takes blocks 0 and
// 2 of each group, lane b blocks 1 and 3, as a = (a + m0) r^4 + m2 r^2, b = (b + m1) r^4 +
// m3 r^2, h entering in lane a. The last group of a call multiplies lane b by r^3 and r
// instead, so that h = a + b afterwards: every block then carries the power of r it would
// have had one block at a time. A pair of doubles holds limb i of both lanes, so the products
// need no shuffles and the message limbs are cut from two blocks at once with the same shifts.
// A call of eight to fifteen blocks before the powers are set runs two blocks at a time the
// same way, on r^2 (computed for the call) and, in its last pair, r^2 and r: the chain of
// products and carries is then half as long as one block at a time.
//
// Carries: the multiple of 2^22 nearest to x (of 2^20 for the top limb) is found by adding and
// subtracting 1.5 * 2^74 (1.5 * 2^72), which rounds to it; in a directed rounding mode of the
// caller's it is another multiple within one limb width, which the bounds below allow for, so
// the caller's floating-point state is neither needed nor changed. Two rounds of carries over
// all limbs at once leave each limb within 2^22 + 2^13 (the top one within 2^20 + 2^9), the key
// powers included. With the message limbs below 2^22 (the top one below 2^19, pad bit
// included), the largest sum in a lane of a four-block step is below 2^51.7: limb 0 of
// (h + m) y, with h + m below 2^23 + 2^13 (2^20.6 on top) and y's limbs within 2^22 + 2^13
// (2^20 + 2^9 on top), is at most x0 y0 + 20 (x1 y5 + x2 y4 + x3 y3 + x4 y2 + x5 y1) <
// 558 * 2^42, and that of m y, m below 2^22 (2^19 on top), below 274 * 2^42; the other limbs
// have fewer times-20 terms. The lanes of a four-block step are carried one by one, then added
// and carried again; those of the last pair of a two-block run, each below 558 * 2^42, are
// added uncarried (below 2^52.2) and carried once.
//
// The products are written on pairs of limbs (GCC/clang vector extension, two doubles), which
// x86-64 computes two at a time and other targets lane by lane: the same exact results.
//
// Constant time: the same operations on every input; all values are integers, never subnormal.
// The finish works on the limbs with integer instructions only.
#include <bit>
#include <cstddef>
#include <cstring>

#include "internal/byte_order.h"
#include "internal/poly1305.h"
#include "tessrel/crypto.h"

namespace {

using Pair = double __attribute__((vector_size(16)));

constexpr int kPowers = 4;
// From this many bytes in one call on, r^2..r^4 are computed if they are not yet: three
// products and three multiplier tables, repaid by the four-block steps that follow.
constexpr size_t kPowersFrom = 16 * POLY1305_BLOCK_SIZE;
// From this many bytes on, a call without the powers squares r for two-block steps.
constexpr size_t kPairsFrom = 8 * POLY1305_BLOCK_SIZE;

struct State {
  double h[6];
  int32_t r[kPowers][6];  // r^(k+1) mod p, in limbs within 2^22 + 2^13
  int32_t powers;         // how many of the r[k] are set: 1 after key set-up, then kPowers
};
static_assert(sizeof(State) <= sizeof(POLY1305::opaque));

constexpr double kTwoM22 = 1.0 / 4194304.0;                        // 2^-22
constexpr double kFiveTwoM20 = 5.0 / 1048576.0;                    // 5 * 2^-20 (2^130 = 5 mod p)
constexpr double kRound22 = 1.5 * 4503599627370496.0 * 4194304.0;  // 1.5 * 2^74
constexpr double kRound20 = 1.5 * 4503599627370496.0 * 1048576.0;  // 1.5 * 2^72

// A value in radix 2^22: limbs (0, 1), (2, 3), (4, 5).
struct Limbs {
  Pair v[3];
  double operator[](int i) const { return v[i >> 1][i & 1]; }
};
static_assert(sizeof(Limbs) == 6 * sizeof(double));

// Six limbs of two values: limb i of lane a and of lane b in v[i].
struct Lanes {
  Pair v[6];
};

// The multipliers of two key powers, y in lane a and z in lane b: limb j and 20 times limb j.
struct LaneMul {
  Pair plain[6], wrap[6];
};

[[gnu::always_inline]] inline LaneMul lane_multipliers(const Pair y[6]) {
  LaneMul t;
#pragma GCC unroll 6
  for (int j = 0; j < 6; ++j) {
    t.plain[j] = y[j];
    t.wrap[j] = 20.0 * y[j];
  }
  return t;
}

[[gnu::always_inline]] inline LaneMul lane_multipliers(const double y[6], const double z[6]) {
  Pair p[6];
#pragma GCC unroll 6
  for (int j = 0; j < 6; ++j) p[j] = Pair{y[j], z[j]};
  return lane_multipliers(p);
}

// x * y in each lane, uncarried. Limb n sums x_i y_(n-i), with 20 y_(n-i+6) for i > n, as a
// tree (the sums are exact, so the order does not change them).
[[gnu::always_inline]] inline Lanes mul(const Lanes& x, const LaneMul& t) {
  Lanes d;
#pragma GCC unroll 6
  for (int n = 0; n < 6; ++n) {
    Pair p[6];
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) p[i] = x.v[i] * (i <= n ? t.plain[n - i] : t.wrap[n - i + 6]);
    d.v[n] = ((p[0] + p[1]) + (p[2] + p[3])) + (p[4] + p[5]);
  }
  return d;
}

[[gnu::always_inline]] inline Lanes sum(const Lanes& a, const Lanes& b) {
  Lanes d;
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i) d.v[i] = a.v[i] + b.v[i];
  return d;
}

// Two rounds of carries in each lane; each lane's value is unchanged modulo p.
[[gnu::always_inline]] inline void carry(Lanes& d) {
  constexpr Pair kRound = {kRound22, kRound22}, kRoundTop = {kRound20, kRound20};
  constexpr Pair kScale = {kTwoM22, kTwoM22}, kScaleTop = {kFiveTwoM20, kFiveTwoM20};
#pragma GCC unroll 2
  for (int round = 0; round < 2; ++round) {
    Pair c[6];
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) {
      const Pair k = i == 5 ? kRoundTop : kRound;
      c[i] = (d.v[i] + k) - k;
    }
    d.v[0] = (d.v[0] - c[0]) + c[5] * kScaleTop;
#pragma GCC unroll 5
    for (int i = 1; i < 6; ++i) d.v[i] = (d.v[i] - c[i]) + c[i - 1] * kScale;
  }
}

// Blocks a (lane a) and b (lane b), read little-endian, as limbs; pad is the bit at 2^128.
[[gnu::always_inline]] inline Lanes split(const unsigned char* a, const unsigned char* b,
                                          uint64_t pad) {
  using Words = uint64_t __attribute__((vector_size(16)));
  using tsrl::bytes::load_le64;
  const Words lo = {load_le64(a), load_le64(b)}, hi = {load_le64(a + 8), load_le64(b + 8)};
  constexpr Words m = {0x3fffff, 0x3fffff};
  const Words top = {pad << 18, pad << 18};
  const Words limbs[6] = {lo & m,        (lo >> 22) & m, ((lo >> 44) | (hi << 20)) & m,
                          (hi >> 2) & m, (hi >> 24) & m, (hi >> 46) | top};
  // The bits of 2^52 + v as a double, minus 2^52, is v exactly (v < 2^52).
  constexpr Words kTwo52Bits = {0x4330000000000000, 0x4330000000000000};
  constexpr Pair kTwo52 = {4503599627370496.0, 4503599627370496.0};
  Lanes x;
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i) x.v[i] = std::bit_cast<Pair>(limbs[i] | kTwo52Bits) - kTwo52;
  return x;
}

// The multipliers of one key power y: for limb i of the other factor, the factors of its
// products that land in limbs (0, 1), (2, 3) and (4, 5), 20 y_j where they wrap past 2^130.
struct Mul {
  Pair m[6][3];
};

[[gnu::always_inline]] inline Mul multipliers(const double y[6]) {
  Mul t;
  const auto at = [y](int j) { return j >= 0 ? y[j] : 20.0 * y[j + 6]; };
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i)
#pragma GCC unroll 3
    for (int p = 0; p < 3; ++p) t.m[i][p] = Pair{at(2 * p - i), at(2 * p + 1 - i)};
  return t;
}

// x * y, where y's multipliers are t, uncarried. The six partial products are summed as a tree
// (every sum is exact, so the order does not change the result): the chain from x to the
// product is one multiply and three additions, not six.
[[gnu::always_inline]] inline Limbs mul(const Limbs& x, const Mul& t) {
  Limbs s[3];
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) {
    const Pair x0 = {x[2 * k], x[2 * k]}, x1 = {x[2 * k + 1], x[2 * k + 1]};
#pragma GCC unroll 3
    for (int p = 0; p < 3; ++p) s[k].v[p] = x0 * t.m[2 * k][p] + x1 * t.m[2 * k + 1][p];
  }
  Limbs d;
#pragma GCC unroll 3
  for (int p = 0; p < 3; ++p) d.v[p] = (s[0].v[p] + s[1].v[p]) + s[2].v[p];
  return d;
}

[[gnu::always_inline]] inline Limbs sum(const Limbs& a, const Limbs& b) {
  return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2]}};
}

// Two rounds of carries over every limb at once; the value is unchanged modulo p.
[[gnu::always_inline]] inline void carry(Limbs& d) {
  constexpr Pair kRound = {kRound22, kRound22}, kRoundTop = {kRound22, kRound20};
  constexpr Pair kScale = {kTwoM22, kTwoM22}, kScaleLow = {kFiveTwoM20, kTwoM22};
#pragma GCC unroll 2
  for (int round = 0; round < 2; ++round) {
    const Pair c01 = (d.v[0] + kRound) - kRound, c23 = (d.v[1] + kRound) - kRound,
               c45 = (d.v[2] + kRoundTop) - kRoundTop;
    d.v[0] = (d.v[0] - c01) + Pair{c45[1], c01[0]} * kScaleLow;
    d.v[1] = (d.v[1] - c23) + Pair{c01[1], c23[0]} * kScale;
    d.v[2] = (d.v[2] - c45) + Pair{c23[1], c45[0]} * kScale;
  }
}

// A 128-bit number (four 32-bit words, least significant first, plus top << 128) as six
// radix-2^22 limbs.
[[gnu::always_inline]] inline Limbs split(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3,
                                          uint32_t top) {
  constexpr uint32_t m = 0x3fffff;
  // Two limbs at once: the bits of 2^52 + v as a double, minus 2^52, is v exactly (v < 2^52).
  using Words = uint64_t __attribute__((vector_size(16)));
  constexpr uint64_t kTwo52Bits = 0x4330000000000000;
  constexpr Pair kTwo52 = {4503599627370496.0, 4503599627370496.0};
  const auto d = [&](uint32_t lo, uint32_t hi) {
    return std::bit_cast<Pair>(Words{kTwo52Bits | lo, kTwo52Bits | hi}) - kTwo52;
  };
  return {{d(w0 & m, ((w0 >> 22) | (w1 << 10)) & m),
           d(((w1 >> 12) | (w2 << 20)) & m, (w2 >> 2) & m),
           d(((w2 >> 24) | (w3 << 8)) & m, (w3 >> 14) | (top << 18))}};
}

// A 16-byte message block, read little-endian.
[[gnu::always_inline]] inline Limbs split(const unsigned char* p, uint32_t top) {
  using tsrl::bytes::load_le32;
  return split(load_le32(p), load_le32(p + 4), load_le32(p + 8), load_le32(p + 12), top);
}

// x * y, carried; x and y in limbs within 2^22 + 2^13.
[[gnu::always_inline]] inline Limbs mul_carry(const Limbs& x, const Limbs& y) {
  double yd[6];
  std::memcpy(yd, &y, sizeof(yd));
  Limbs d = mul(x, multipliers(yd));
  carry(d);
  TESSREL_cleanse(yd, sizeof(yd));
  return d;
}

// Limbs of x as 32-bit integers (x's limbs are integers within 2^22 + 2^13).
[[gnu::always_inline]] inline void store_limbs(int32_t out[6], const Limbs& x) {
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i) out[i] = static_cast<int32_t>(x[i]);
}

[[gnu::always_inline]] inline Limbs load_limbs(const int32_t in[6]) {
  const auto d = [](int32_t v) { return static_cast<double>(v); };
  return {{Pair{d(in[0]), d(in[1])}, Pair{d(in[2]), d(in[3])}, Pair{d(in[4]), d(in[5])}}};
}

// h in lane a, zero in lane b.
[[gnu::always_inline]] inline Lanes to_lanes(const Limbs& h) {
  Lanes x;
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i) x.v[i] = Pair{h[i], 0.0};
  return x;
}

// The sum of the two lanes, uncarried.
[[gnu::always_inline]] inline Limbs join(const Lanes& d) {
  Limbs h;
#pragma GCC unroll 3
  for (int p = 0; p < 3; ++p)
    h.v[p] = Pair{d.v[2 * p][0], d.v[2 * p + 1][0]} + Pair{d.v[2 * p][1], d.v[2 * p + 1][1]};
  return h;
}

// r^2, r^3 and r^4 from r.
void compute_powers(State& st) {
  Limbs pw[kPowers];
  pw[0] = load_limbs(st.r[0]);
  pw[1] = mul_carry(pw[0], pw[0]);
  pw[2] = mul_carry(pw[1], pw[0]);
  pw[3] = mul_carry(pw[1], pw[1]);
  for (int k = 1; k < kPowers; ++k) store_limbs(st.r[k], pw[k]);
  st.powers = kPowers;
  TESSREL_cleanse(pw, sizeof(pw));
}

}  // namespace

int poly1305_init_fpu(void* state, const unsigned char key[16]) {
  auto* bytes = static_cast<unsigned char*>(state);
  std::memset(bytes + offsetof(State, h), 0, sizeof(State::h));
  if (!key) return 0;
  // RFC 8439 section 2.5: r &= 0x0ffffffc0ffffffc0ffffffc0fffffff. Only r is set: the other
  // powers are computed when a long enough call first asks for them.
  using tsrl::bytes::load_le32;
  int32_t r[6];
  store_limbs(r, split(load_le32(key) & 0x0fffffff, load_le32(key + 4) & 0x0ffffffc,
                       load_le32(key + 8) & 0x0ffffffc, load_le32(key + 12) & 0x0ffffffc, 0));
  const int32_t powers = 1;
  std::memcpy(bytes + offsetof(State, r), r, sizeof(r));
  std::memcpy(bytes + offsetof(State, powers), &powers, sizeof(powers));
  TESSREL_cleanse(r, sizeof(r));
  return 0;
}

void poly1305_blocks_fpu(void* state, const unsigned char* in, size_t len, uint32_t padbit) {
  if (len < POLY1305_BLOCK_SIZE) return;
  State st;
  std::memcpy(&st, state, sizeof(st));
  if (st.powers != kPowers && len >= kPowersFrom) {
    compute_powers(st);
    std::memcpy(state, &st, sizeof(st));
  }
  Limbs h;
  std::memcpy(&h, st.h, sizeof(h));
  double r[6];
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i) r[i] = st.r[0][i];
  const Mul r1 = multipliers(r);

  constexpr size_t kGroup = kPowers * POLY1305_BLOCK_SIZE;
  if (st.powers == kPowers && len >= kGroup) {
    double pw[kPowers - 1][6];
    for (int k = 0; k < kPowers - 1; ++k)
      for (int i = 0; i < 6; ++i) pw[k][i] = st.r[k + 1][i];
    const LaneMul r44 = lane_multipliers(pw[2], pw[2]), r22 = lane_multipliers(pw[0], pw[0]);
    Lanes x = to_lanes(h);
    // Only the first product waits for the lanes; the second runs ahead of it. The last
    // group, with its own powers, follows the loop.
    for (; len >= 2 * kGroup; in += kGroup, len -= kGroup) {
      Lanes d = sum(mul(sum(split(in, in + 16, padbit), x), r44),
                    mul(split(in + 32, in + 48, padbit), r22));
      carry(d);
      x = d;
    }
    const LaneMul r43 = lane_multipliers(pw[2], pw[1]), r21 = lane_multipliers(pw[0], r);
    Lanes d = sum(mul(sum(split(in, in + 16, padbit), x), r43),
                  mul(split(in + 32, in + 48, padbit), r21));
    carry(d);
    in += kGroup;
    len -= kGroup;
    h = join(d);
    carry(h);
  }
  constexpr size_t kPair = 2 * POLY1305_BLOCK_SIZE;
  if (len >= kPairsFrom) {  // no powers yet: two blocks at a time on r^2
    Lanes sq;               // r^2 in both lanes
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) sq.v[i] = Pair{r[i], r[i]};
    sq = mul(sq, lane_multipliers(r, r));
    carry(sq);
    Pair r2r[6];
#pragma GCC unroll 6
    for (int i = 0; i < 6; ++i) r2r[i] = Pair{sq.v[i][0], r[i]};
    const LaneMul r22 = lane_multipliers(sq.v), r21 = lane_multipliers(r2r);
    Lanes x = to_lanes(h);
    for (; len >= 2 * kPair; in += kPair, len -= kPair) {
      x = mul(sum(split(in, in + 16, padbit), x), r22);
      carry(x);
    }
    h = join(mul(sum(split(in, in + 16, padbit), x), r21));
    carry(h);
    in += kPair;
    len -= kPair;
  }
  for (; len >= POLY1305_BLOCK_SIZE; in += POLY1305_BLOCK_SIZE, len -= POLY1305_BLOCK_SIZE) {
    Limbs d = mul(sum(split(in, padbit), h), r1);
    carry(d);
    h = d;
  }
  std::memcpy(state, &h, sizeof(h));
}

void poly1305_emit_fpu(void* state, unsigned char mac[16], const uint32_t nonce[4]) {
  double hd[6];
  std::memcpy(hd, state, sizeof(hd));
  int64_t v[6];
#pragma GCC unroll 6
  for (int i = 0; i < 6; ++i) v[i] = static_cast<int64_t>(hd[i]);
  // h may be negative (above -2^130.01 with the limb bounds): add 2p = 2^131 - 10 so that it is
  // positive and below 2^131.6.
  v[5] += int64_t{1} << 21;
  v[0] -= 10;
  // Gather the limbs into 32-bit words, carrying signed (arithmetic shifts floor): what is left
  // above 2^128 is t, from 0 to 12.
  uint32_t w[5];
  int64_t t = v[0] + v[1] * (int64_t{1} << 22);
  w[0] = static_cast<uint32_t>(t);
  t = (t >> 32) + v[2] * (int64_t{1} << 12);
  w[1] = static_cast<uint32_t>(t);
  t = (t >> 32) + v[3] * 4 + v[4] * (int64_t{1} << 24);
  w[2] = static_cast<uint32_t>(t);
  t = (t >> 32) + v[5] * (int64_t{1} << 14);
  w[3] = static_cast<uint32_t>(t);
  t >>= 32;
  // Fold what lies above 2^130 back times 5: the result is below 2^130 + 15 (the conditional
  // subtraction of p is the shared last step).
  uint64_t u = uint64_t{w[0]} + 5 * static_cast<uint64_t>(t >> 2);
  w[0] = static_cast<uint32_t>(u);
#pragma GCC unroll 3
  for (int i = 1; i < 4; ++i) {
    u = (u >> 32) + w[i];
    w[i] = static_cast<uint32_t>(u);
  }
  w[4] = static_cast<uint32_t>((t & 3) + static_cast<int64_t>(u >> 32));
  tsrl::poly1305::emit_words(w, mac, nonce);
}
