// GHASH over the build's byte permute (AltiVec vperm on PowerPC, SSSE3 pshufb on x86), with the
// multiples of the hash key looked up inside registers, never by a memory address.
//
// X * H = sum over the bytes X[i] of (hi_i * H + lo_i * x^4 * H) * x^(8 i), hi_i and lo_i the
// byte's nibbles (its top bit the lowest power of x, as GCM orders bits). The 16 multiples of
// H by a nibble, and of x^4 H, are kept transposed: row k holds byte k of every multiple, so
// that one 16-entry permute of row k by the nibbles of X gives, in lane i, byte k of the
// multiple that byte i of X selects. That byte belongs at byte i + k of the 31-byte product: the
// lanes are moved up by k bytes, the 15 bytes beyond the block kept apart and folded back once
// per block. The fold multiplies them by x^128 = 1 + x + x^2 + x^7; with at most 120 bits they
// stay below x^127 after it, so it needs no second fold.
//
// Constant time: no branch and no memory address depends on the key or the data.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "internal/byte_permute.h"
#include "internal/constant_time.h"
#include "internal/modes.h"
#include "internal/wiped.h"

namespace {

using tsrl::byte_permute::high_nibbles;
using tsrl::byte_permute::load;
using tsrl::byte_permute::lookup;
using tsrl::byte_permute::low_nibbles;
using tsrl::byte_permute::shift_up;
using tsrl::byte_permute::spill;
using tsrl::byte_permute::store;
using tsrl::byte_permute::V;
using tsrl::byte_permute::vxor;

// The fold of the bytes beyond the block, byte by byte: byte m of U * (1 + x + x^2 + x^7) is
// f(U[m]) ^ g(U[m - 1]), f the bits that stay in their byte and g those that cross into the
// next. Each is linear, so it is the XOR of its values on the byte's two nibbles.
constexpr unsigned fold_same(unsigned b) { return (b ^ (b >> 1) ^ (b >> 2) ^ (b >> 7)) & 0xff; }
constexpr unsigned fold_next(unsigned b) { return ((b << 7) ^ (b << 6) ^ (b << 1)) & 0xff; }

struct NibbleTable {
  alignas(16) std::array<unsigned char, 16> v;
};
template <unsigned (*F)(unsigned), unsigned Shift>
constexpr NibbleTable nibble_table() {
  NibbleTable t{};
  for (unsigned n = 0; n < 16; ++n) t.v[n] = static_cast<unsigned char>(F(n << Shift));
  return t;
}
constexpr NibbleTable kSameHi = nibble_table<fold_same, 4>();
constexpr NibbleTable kSameLo = nibble_table<fold_same, 0>();
constexpr NibbleTable kNextHi = nibble_table<fold_next, 4>();
constexpr NibbleTable kNextLo = nibble_table<fold_next, 0>();
static_assert(fold_same(0x80) == 0xE1 && fold_next(1) == 0xC2);

// The rows in the table: 16 rows of the multiples by the high nibble, then 16 of those by the
// low nibble (the multiples of x^4 H).
struct Rows {
  unsigned char hi[16][16];
  unsigned char lo[16][16];
};
static_assert(sizeof(Rows) <= sizeof(gcm128_context::Htable));

const Rows& rows_of(const tsrl_u128* Htable) { return *reinterpret_cast<const Rows*>(Htable); }

template <int K>
TSRL_VP_TARGET inline void add_row(const Rows& t, V hi, V lo, V& low, V& high) {
  const V p = vxor(lookup(load(t.hi[K]), hi), lookup(load(t.lo[K]), lo));
  low = vxor(low, shift_up<K>(p));
  if constexpr (K > 0) high = vxor(high, spill<K>(p));
}

template <int... K>
TSRL_VP_TARGET inline V multiply(const Rows& t, V x, std::integer_sequence<int, K...>) {
  const V hi = high_nibbles(x), lo = low_nibbles(x);
  V low = vxor(x, x), high = low;
  (add_row<K>(t, hi, lo, low, high), ...);
  const V uh = high_nibbles(high), ul = low_nibbles(high);
  const V same = vxor(lookup(load(kSameHi.v.data()), uh), lookup(load(kSameLo.v.data()), ul));
  const V next = vxor(lookup(load(kNextHi.v.data()), uh), lookup(load(kNextLo.v.data()), ul));
  return vxor(low, vxor(same, shift_up<1>(next)));
}

TSRL_VP_TARGET inline V multiply(const Rows& t, V x) {
  return multiply(t, x, std::make_integer_sequence<int, 16>{});
}

}  // namespace

namespace tsrl::modes {

// The multiples of H by the nibbles v, v's top bit standing for x^0: the entries 8, 4, 2 and 1
// are H, H x, H x^2 and H x^3 (H x^4 to H x^7 for the low nibble), the others their sums. Each
// halving (a product by x) takes its reduction by a mask; the indices are fixed.
void gcm_init_vperm(tsrl_u128* Htable, const uint64_t H[2]) {
  tsrl::Wiped<tsrl_u128, 16> m[2];
  tsrl::Wiped<tsrl_u128, 1> halved;
  tsrl_u128& v = halved[0];
  v = {H[0], H[1]};
  for (unsigned half = 0; half < 2; ++half) {
    m[half][0] = {0, 0};
    for (unsigned i = 8; i > 0; i >>= 1) {
      m[half][i] = v;
      const uint64_t t = 0xE1000000u & tsrl::ct::lsb_mask(v.lo);
      v.lo = (v.hi << 63) | (v.lo >> 1);
      v.hi = (v.hi >> 1) ^ (t << 32);
    }
    for (unsigned i = 2; i < 16; i <<= 1)
      for (unsigned j = 1; j < i; ++j)
        m[half][i + j] = {m[half][i].hi ^ m[half][j].hi, m[half][i].lo ^ m[half][j].lo};
  }
  auto& rows = *reinterpret_cast<Rows*>(Htable);
  for (unsigned n = 0; n < 16; ++n) {
    for (unsigned k = 0; k < 16; ++k) {
      const unsigned shift = 56 - 8 * (k % 8);
      rows.hi[k][n] = static_cast<unsigned char>((k < 8 ? m[0][n].hi : m[0][n].lo) >> shift);
      rows.lo[k][n] = static_cast<unsigned char>((k < 8 ? m[1][n].hi : m[1][n].lo) >> shift);
    }
  }
}

TSRL_VP_TARGET void gcm_gmult_vperm(uint64_t Xi[2], const tsrl_u128* Htable) {
  store(Xi, multiply(rows_of(Htable), load(Xi)));
}

TSRL_VP_TARGET void gcm_ghash_vperm(uint64_t Xi[2], const tsrl_u128* Htable,
                                    const unsigned char* inp, size_t len) {
  const Rows& t = rows_of(Htable);
  V x = load(Xi);
  for (; len >= 16; len -= 16, inp += 16) x = multiply(t, vxor(x, load(inp)));
  store(Xi, x);
}

}  // namespace tsrl::modes
