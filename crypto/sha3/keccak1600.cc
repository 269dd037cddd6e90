// Keccak-f[1600] (FIPS 202 section 3) and the sponge's absorb and squeeze. On a 32-bit
// processor each 64-bit lane is two 32-bit words, its even-numbered bits and its odd-numbered
// bits; a rotation by 2n rotates both words by n, a rotation by 2n + 1 swaps them, rotating the
// new even word by n + 1 and the new odd word by n.
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "internal/byte_order.h"
#include "internal/sha3.h"

namespace {

using tsrl::bytes::load_le64;
using tsrl::bytes::rotl32;
using tsrl::bytes::store_le64;

// Gathers the even-numbered bits of x into the low half and the odd-numbered bits into the high
// half (an outer unshuffle: five delta swaps).
constexpr uint64_t interleave(uint64_t x) {
  uint64_t t;
  t = (x ^ (x >> 1)) & 0x2222222222222222ull, x ^= t ^ (t << 1);
  t = (x ^ (x >> 2)) & 0x0c0c0c0c0c0c0c0cull, x ^= t ^ (t << 2);
  t = (x ^ (x >> 4)) & 0x00f000f000f000f0ull, x ^= t ^ (t << 4);
  t = (x ^ (x >> 8)) & 0x0000ff000000ff00ull, x ^= t ^ (t << 8);
  t = (x ^ (x >> 16)) & 0x00000000ffff0000ull, x ^= t ^ (t << 16);
  return x;
}
// The inverse: the same swaps in reverse order.
constexpr uint64_t deinterleave(uint64_t x) {
  uint64_t t;
  t = (x ^ (x >> 16)) & 0x00000000ffff0000ull, x ^= t ^ (t << 16);
  t = (x ^ (x >> 8)) & 0x0000ff000000ff00ull, x ^= t ^ (t << 8);
  t = (x ^ (x >> 4)) & 0x00f000f000f000f0ull, x ^= t ^ (t << 4);
  t = (x ^ (x >> 2)) & 0x0c0c0c0c0c0c0c0cull, x ^= t ^ (t << 2);
  t = (x ^ (x >> 1)) & 0x2222222222222222ull, x ^= t ^ (t << 1);
  return x;
}

constexpr uint64_t interleave_by_bits(uint64_t x) {
  uint64_t r = 0;
  for (unsigned j = 0; j < 32; ++j) {
    r |= ((x >> (2 * j)) & 1) << j;
    r |= ((x >> (2 * j + 1)) & 1) << (32 + j);
  }
  return r;
}
static_assert(interleave(0x0123456789abcdefull) == interleave_by_bits(0x0123456789abcdefull));
static_assert(interleave(0xf0e1d2c3b4a59687ull) == interleave_by_bits(0xf0e1d2c3b4a59687ull));
static_assert(interleave(0x8000000000000001ull) == 0x8000000000000001ull);
static_assert(interleave(0x2ull) == 0x100000000ull);
static_assert(deinterleave(interleave(0x5a5a1234c3c3feedull)) == 0x5a5a1234c3c3feedull);

// FIPS 202 section 3.2.2: rho offsets, walking (x, y) from (1, 0) by (y, 2x + 3y).
struct RhoTable {
  unsigned r[25];
};
constexpr RhoTable make_rho() {
  RhoTable t{};
  unsigned x = 1, y = 0;
  for (unsigned k = 0; k < 24; ++k) {
    t.r[x + 5 * y] = ((k + 1) * (k + 2) / 2) % 64;
    unsigned nx = y, ny = (2 * x + 3 * y) % 5;
    x = nx;
    y = ny;
  }
  return t;
}
constexpr RhoTable kRho = make_rho();
static_assert(kRho.r[0] == 0 && kRho.r[1] == 1 && kRho.r[2] == 62 && kRho.r[5] == 36 &&
              kRho.r[10] == 3 && kRho.r[12] == 43 && kRho.r[24] == 14);

// FIPS 202 section 3.2.5, algorithms 5 and 6: the round constants from the LFSR, then
// interleaved.
constexpr bool rc_bit(unsigned t) {
  // R[k] is bit k of r; R = 0 || R is a shift up, Trunc8 drops bit 8.
  unsigned r = 1;
  for (unsigned i = 1; i <= t % 255; ++i) {
    r <<= 1;
    unsigned r8 = (r >> 8) & 1;
    r ^= r8 | (r8 << 4) | (r8 << 5) | (r8 << 6);
    r &= 0xff;
  }
  return r & 1;
}
struct RcTable {
  uint64_t rc[24];
};
constexpr RcTable make_rc() {
  RcTable t{};
  for (unsigned i = 0; i < 24; ++i) {
    uint64_t rc = 0;
    for (unsigned j = 0; j <= 6; ++j)
      if (rc_bit(j + 7 * i)) rc |= uint64_t{1} << ((1u << j) - 1);
    t.rc[i] = rc;
  }
  return t;
}
constexpr RcTable kRcPlain = make_rc();
static_assert(kRcPlain.rc[0] == 0x0000000000000001ull && kRcPlain.rc[1] == 0x0000000000008082ull &&
              kRcPlain.rc[2] == 0x800000000000808aull && kRcPlain.rc[12] == 0x000000008000808bull &&
              kRcPlain.rc[23] == 0x8000000080008008ull);
constexpr RcTable make_rc_interleaved() {
  RcTable t{};
  for (unsigned i = 0; i < 24; ++i) t.rc[i] = interleave(kRcPlain.rc[i]);
  return t;
}
constexpr RcTable kRc = make_rc_interleaved();

// A lane in interleaved form: its even-numbered bits and its odd-numbered bits.
struct Lane32 {
  uint32_t e, o;
  friend Lane32 operator^(Lane32 a, Lane32 b) { return {a.e ^ b.e, a.o ^ b.o}; }
  friend Lane32 operator&(Lane32 a, Lane32 b) { return {a.e & b.e, a.o & b.o}; }
  friend Lane32 operator~(Lane32 a) { return {~a.e, ~a.o}; }
};

template <unsigned R>
[[gnu::always_inline]] inline Lane32 rot(Lane32 a) {
  if constexpr (R % 2 == 0) {
    return {rotl32(a.e, R / 2), rotl32(a.o, R / 2)};
  } else {
    return {rotl32(a.o, R / 2 + 1), rotl32(a.e, R / 2)};
  }
}
template <unsigned R>
[[gnu::always_inline]] inline uint64_t rot(uint64_t a) {
  return R == 0 ? a : (a << R) | (a >> ((64 - R) % 64));
}

// The two lane forms: the interleaved one the 32-bit processor runs, and plain 64-bit lanes
// for a 64-bit host, where one 64-bit rotation does the work of two 32-bit ones. Both give the
// same digests; the record holds the lanes in the build's form.
struct Interleaved {
  using Lane = Lane32;
  static Lane load(const uint64_t* p) {
    return {static_cast<uint32_t>(*p), static_cast<uint32_t>(*p >> 32)};
  }
  static void store(uint64_t* p, Lane l) { *p = l.e | (uint64_t{l.o} << 32); }
  static uint64_t from_le(uint64_t v) { return interleave(v); }
  static uint64_t to_le(uint64_t v) { return deinterleave(v); }
  static constexpr const RcTable& rc = kRc;
};
struct Plain {
  using Lane = uint64_t;
  static Lane load(const uint64_t* p) { return *p; }
  static void store(uint64_t* p, Lane l) { *p = l; }
  static uint64_t from_le(uint64_t v) { return v; }
  static uint64_t to_le(uint64_t v) { return v; }
  static constexpr const RcTable& rc = kRcPlain;
};
using Form = std::conditional_t<(UINTPTR_MAX > 0xffffffffu), Plain, Interleaved>;

// B[X, Y] = rot(A[x, y] ^ D[x], r[x, y]) with x = (X + 3Y) mod 5 and y = X (pi inverted).
template <typename F, size_t X, size_t Y>
[[gnu::always_inline]] inline typename F::Lane theta_rho_pi(const uint64_t* src,
                                                            const typename F::Lane (&d)[5]) {
  constexpr size_t x = (X + 3 * Y) % 5, y = X;
  return rot<kRho.r[x + 5 * y]>(F::load(src + x + 5 * y) ^ d[x]);
}

// One row of chi over the row's pi-placed lanes.
template <typename F, size_t Y, size_t... X>
[[gnu::always_inline]] inline void row(uint64_t* dst, const uint64_t* src,
                                       const typename F::Lane (&d)[5], std::index_sequence<X...>) {
  const typename F::Lane b[5] = {theta_rho_pi<F, X, Y>(src, d)...};
  (F::store(dst + X + 5 * Y, b[X] ^ (~b[(X + 1) % 5] & b[(X + 2) % 5])), ...);
}

template <typename F, size_t... Y>
[[gnu::always_inline]] inline void rows(uint64_t* dst, const uint64_t* src,
                                        const typename F::Lane (&d)[5], std::index_sequence<Y...>) {
  (row<F, Y>(dst, src, d, std::make_index_sequence<5>{}), ...);
}

template <typename F>
[[gnu::always_inline]] inline void round(uint64_t* dst, const uint64_t* src, size_t i) {
  using Lane = typename F::Lane;
  // Unrolled so that the lanes stay in registers and every index is a constant.
  Lane c[5];
#pragma GCC unroll 5
  for (size_t x = 0; x < 5; ++x)
    c[x] = F::load(src + x) ^ F::load(src + x + 5) ^ F::load(src + x + 10) ^ F::load(src + x + 15) ^
           F::load(src + x + 20);
  Lane d[5];
#pragma GCC unroll 5
  for (size_t x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ rot<1>(c[(x + 1) % 5]);
  rows<F>(dst, src, d, std::make_index_sequence<5>{});
  dst[0] ^= F::rc.rc[i];
}

// Twenty-four rounds, two at a time: into a local copy and back, so the state ends in place.
template <typename F>
void permute(uint64_t* a) {
  uint64_t t[25];
  for (size_t i = 0; i < 24; i += 2) {
    round<F>(t, a, i);
    round<F>(a, t, i + 1);
  }
}

template <typename F>
size_t absorb(uint64_t* lanes, const unsigned char* in, size_t len, size_t r) {
  while (len >= r) {
    size_t i = 0;
    for (; i < r / 8; ++i) lanes[i] ^= F::from_le(load_le64(in + 8 * i));
    if (r % 8 != 0) {
      unsigned char last[8] = {};
      std::memcpy(last, in + 8 * i, r % 8);
      lanes[i] ^= F::from_le(load_le64(last));
    }
    permute<F>(lanes);
    in += r;
    len -= r;
  }
  return len;
}

template <typename F>
void squeeze(uint64_t* lanes, unsigned char* out, size_t len, size_t r, int next) {
  while (len != 0) {
    if (next) permute<F>(lanes);
    next = 1;
    size_t n = len < r ? len : r;
    size_t i = 0;
    for (; i < n / 8; ++i) store_le64(out + 8 * i, F::to_le(lanes[i]));
    if (n % 8 != 0) {
      unsigned char last[8];
      store_le64(last, F::to_le(lanes[i]));
      std::memcpy(out + 8 * i, last, n % 8);
    }
    out += n;
    len -= n;
  }
}

}  // namespace

namespace tsrl::sha3 {

const bool kInterleavedLanes = std::is_same_v<Form, Interleaved>;

void permute_interleaved(uint64_t lanes[25]) { permute<Interleaved>(lanes); }
void permute_plain(uint64_t lanes[25]) { permute<Plain>(lanes); }
uint64_t lane_interleave(uint64_t v) { return interleave(v); }
uint64_t lane_deinterleave(uint64_t v) { return deinterleave(v); }

}  // namespace tsrl::sha3

extern "C" {

void keccak1600_round(uint64_t dst[25], const uint64_t src[25], size_t i) {
  round<Form>(dst, src, i);
}

size_t keccak1600_absorb(uint64_t lanes[25], const unsigned char* in, size_t len, size_t r) {
  return absorb<Form>(lanes, in, len, r);
}

void keccak1600_squeeze(uint64_t lanes[25], unsigned char* out, size_t len, size_t r, int next) {
  squeeze<Form>(lanes, out, len, r, next);
}

}  // extern "C"
