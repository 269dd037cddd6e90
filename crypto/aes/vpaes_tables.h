// The tables of the vector-permutation AES, derived at compile time for the build's byte permute:
//   SSSE3 pshufb (x86): out[j] = table[index[j] & 15], or 0 when bit 7 of index[j] is set;
//   AltiVec vperm with the zero vector as second operand (PowerPC): out[j] = table[index[j] & 15],
//   or 0 when bit 4 of index[j] is set (bits 5 to 7 are ignored).
// Both permutes number the bytes in memory order, so the tables differ only in the bit that
// marks the "infinite" index.
//
// The construction (M. Hamburg, "Accelerating AES with vector permute instructions", CHES
// 2009): a byte is held as two nibbles (i, k) standing for k + i*t in GF(16)[t], where GF(16) is
// the subfield of the AES field and t^2 + a*t + a = 0 for a constant a of GF(16). Then, with
// j = i + k and 1/0 read as "infinity" (the zero index bit set),
//   io = j + 1/(1/i + a/k),   jo = i + 1/(1/j + a/k)
// satisfy x^-1 = (1/io)*e1 + (1/jo)*e2 for two fixed field elements e1, e2, so that any linear
// function of x^-1 is the XOR of two 16-entry look-ups, one on io and one on jo. The basis
// changes, the affine transform and the MixColumns multiples are folded into those tables.
//
// Permutations (16-byte index arrays) act on the AES state in FIPS 197 order: byte 4c + r is
// row r of column c.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/aes/gf256.h"

namespace tsrl::aes::vp {

using Row = std::array<uint8_t, 16>;

// The index bit that makes the permute yield 0.
#if defined(__ALTIVEC__)
inline constexpr uint8_t kZeroIndex = 0x10;
#else
inline constexpr uint8_t kZeroIndex = 0x80;
#endif

// The subfield GF(16) = {0} + powers of w = 3^17 (3 generates the multiplicative group of order
// 255 = 15 * 17). A nibble's bits are its coordinates in the basis 1, w, w^2, w^3.
constexpr uint8_t kW = gf::pow(3, 17);

constexpr uint8_t nib_elem(unsigned v) {
  uint8_t e = 0;
  for (unsigned b = 0; b < 4; ++b)
    if (v & (1u << b)) e ^= gf::pow(kW, b);
  return e;
}

constexpr unsigned elem_nib(uint8_t e) {
  for (unsigned v = 0; v < 16; ++v)
    if (nib_elem(v) == e) return v;
  return 0xff;  // not in the subfield
}

constexpr uint8_t trace16(uint8_t y) {  // GF(16) -> GF(2)
  return static_cast<uint8_t>(y ^ gf::mul(y, y) ^ gf::pow(y, 4) ^ gf::pow(y, 8));
}

// t^2 + a*t + a is irreducible over GF(16) exactly when Tr(1/a) = 1 (substitute t = a*s).
constexpr uint8_t find_a() {
  for (unsigned v = 1; v < 16; ++v)
    if (trace16(gf::inv(nib_elem(v))) == 1) return nib_elem(v);
  return 0;
}
constexpr uint8_t kA = find_a();

constexpr uint8_t find_t() {
  for (unsigned t = 2; t < 256; ++t) {
    const auto x = static_cast<uint8_t>(t);
    if ((gf::mul(x, x) ^ gf::mul(kA, x) ^ kA) == 0) return x;
  }
  return 0;
}
constexpr uint8_t kT = find_t();

// The field element a representation byte (i, k) stands for.
constexpr uint8_t from_rep(unsigned b) {
  return static_cast<uint8_t>(nib_elem(b & 15) ^ gf::mul(nib_elem(b >> 4), kT));
}

constexpr std::array<uint8_t, 256> make_to_rep() {
  std::array<uint8_t, 256> r{};
  for (unsigned b = 0; b < 256; ++b) r[from_rep(b)] = static_cast<uint8_t>(b);
  return r;
}
constexpr std::array<uint8_t, 256> kToRep = make_to_rep();

constexpr bool to_rep_is_bijective() {
  for (unsigned b = 0; b < 256; ++b)
    if (kToRep[from_rep(b)] != b) return false;
  return true;
}
static_assert(kA != 0 && kT != 0 && to_rep_is_bijective());

// The two elements that carry 1/io and 1/jo into x^-1.
constexpr uint8_t kA2inv = gf::inv(gf::mul(kA, kA));
constexpr uint8_t kE1 = static_cast<uint8_t>(1 ^ gf::mul(gf::mul(1 ^ kA, kA2inv), kT));
constexpr uint8_t kE2 = gf::mul(kA2inv, kT);

// A GF(2)-linear byte map as two nibble tables: f(x) = lo[x & 15] ^ hi[x >> 4].
struct NibbleMap {
  Row lo, hi;
};

template <typename F>
constexpr NibbleMap nibble_map(F f) {
  NibbleMap m{};
  for (unsigned v = 0; v < 16; ++v) {
    m.lo[v] = f(static_cast<uint8_t>(v));
    m.hi[v] = f(static_cast<uint8_t>(v << 4));
  }
  return m;
}

// The inversion tables: 1/v and a/v on nibbles, with 0 giving "infinity".
constexpr Row make_inv_row(uint8_t numerator) {
  Row r{};
  r[0] = kZeroIndex;
  for (unsigned v = 1; v < 16; ++v)
    r[v] = static_cast<uint8_t>(elem_nib(gf::mul(numerator, gf::inv(nib_elem(v)))));
  return r;
}
constexpr Row kInv = make_inv_row(1);
constexpr Row kInvA = make_inv_row(kA);

// Output tables: a linear function f of x^-1 split over io (u) and jo (t). A finite io or jo is
// never 0, and an infinite one looks up 0.
struct OutputPair {
  Row u, t;
};

template <typename F>
constexpr OutputPair output_pair(F f) {
  OutputPair p{};
  for (unsigned v = 1; v < 16; ++v) {
    const uint8_t r = gf::inv(nib_elem(v));
    p.u[v] = f(gf::mul(r, kE1));
    p.t[v] = f(gf::mul(r, kE2));
  }
  return p;
}

constexpr uint8_t to_rep(uint8_t x) { return kToRep[x]; }
// Encryption keeps the state in the representation; decryption keeps the representation of the
// S-box input, L^-1(y) before the constant, so that the inversion applies to it directly.
constexpr uint8_t enc_in(uint8_t x) { return to_rep(x); }
constexpr uint8_t dec_in(uint8_t x) { return to_rep(gf::inv_affine(x)); }

constexpr NibbleMap kEncIn = nibble_map(enc_in);
constexpr NibbleMap kDecIn = nibble_map(dec_in);
// Encryption rounds: the S-box output without its constant (x1) and doubled (x2) for
// MixColumns, in the representation; the last round in the normal basis.
constexpr OutputPair kEncSb1 = output_pair([](uint8_t y) { return to_rep(gf::affine(y)); });
constexpr OutputPair kEncSb2 =
    output_pair([](uint8_t y) { return to_rep(gf::mul(2, gf::affine(y))); });
constexpr OutputPair kEncSbo = output_pair([](uint8_t y) { return gf::affine(y); });
// Decryption rounds: the inverse S-box output times the InvMixColumns multiples, carried into
// the decryption representation; the last round in the normal basis.
template <uint8_t M>
constexpr uint8_t dec_times(uint8_t y) {
  return dec_in(gf::mul(M, y));
}
constexpr OutputPair kDecSb9 = output_pair(dec_times<9>);
constexpr OutputPair kDecSbd = output_pair(dec_times<13>);
constexpr OutputPair kDecSbb = output_pair(dec_times<11>);
constexpr OutputPair kDecSbe = output_pair(dec_times<14>);
constexpr OutputPair kDecSbo = output_pair([](uint8_t y) { return y; });
// Inverse MixColumns of decryption round keys, in four parts.
constexpr NibbleMap kDecKey9 = nibble_map(dec_times<9>);
constexpr NibbleMap kDecKeyd = nibble_map(dec_times<13>);
constexpr NibbleMap kDecKeyb = nibble_map(dec_times<11>);
constexpr NibbleMap kDecKeye = nibble_map(dec_times<14>);

// The S-box constants folded into the round keys: 0x63 after SubBytes in the encryption
// representation, and 0x05 (= L^-1(0x63)) before the inversion in the decryption one.
constexpr uint8_t kEncConst = to_rep(0x63);
constexpr uint8_t kDecConst = to_rep(0x05);

// --- Permutations. ---

constexpr Row identity() {
  Row p{};
  for (unsigned j = 0; j < 16; ++j) p[j] = static_cast<uint8_t>(j);
  return p;
}
// (X o Y) v = X(Y(v)): first Y, then X.
constexpr Row compose(const Row& x, const Row& y) {
  Row p{};
  for (unsigned j = 0; j < 16; ++j) p[j] = y[x[j]];
  return p;
}
constexpr Row power(const Row& x, unsigned n) {
  Row p = identity();
  for (unsigned i = 0; i < n; ++i) p = compose(x, p);
  return p;
}
// ShiftRows: row r of column c takes row r of column c + r.
constexpr Row shift_rows() {
  Row p{};
  for (unsigned c = 0; c < 4; ++c)
    for (unsigned r = 0; r < 4; ++r) p[4 * c + r] = static_cast<uint8_t>(4 * ((c + r) & 3) + r);
  return p;
}
// Rotation inside each column: row r takes row r + 1.
constexpr Row rotate_columns() {
  Row p{};
  for (unsigned c = 0; c < 4; ++c)
    for (unsigned r = 0; r < 4; ++r) p[4 * c + r] = static_cast<uint8_t>(4 * c + ((r + 1) & 3));
  return p;
}
constexpr Row kShiftRows = shift_rows();
constexpr Row kRotate = rotate_columns();

// The rounds keep the state permuted by ShiftRows^-r (encryption) or ShiftRows^r (decryption)
// after round r, so ShiftRows itself is never applied; the column rotations of MixColumns are
// conjugated to match, and one permutation at the end restores the order.
struct Frames {
  std::array<Row, 4> sr;       // ShiftRows^m
  std::array<Row, 4> enc_fwd;  // SR^-m o rot o SR^m
  std::array<Row, 4> enc_bwd;  // SR^-m o rot^3 o SR^m
  std::array<Row, 4> dec_fwd;  // SR^m o rot o SR^-m
};

constexpr Frames make_frames() {
  Frames f{};
  for (unsigned m = 0; m < 4; ++m) {
    const Row sr = power(kShiftRows, m), sr_inv = power(kShiftRows, (4 - m) & 3);
    f.sr[m] = sr;
    f.enc_fwd[m] = compose(sr_inv, compose(kRotate, sr));
    f.enc_bwd[m] = compose(sr_inv, compose(power(kRotate, 3), sr));
    f.dec_fwd[m] = compose(sr, compose(kRotate, sr_inv));
  }
  return f;
}
constexpr Frames kFrames = make_frames();
static_assert(power(kShiftRows, 4) == identity() && power(kRotate, 4) == identity());

// --- A model of the permute, to check the S-box construction on every byte at compile time. ---

constexpr uint8_t permute(const Row& table, uint8_t index) {
  return (index & kZeroIndex) ? 0 : table[index & 15];
}

struct Inverted {
  uint8_t io, jo;
};

constexpr Inverted invert(uint8_t rep) {
  const uint8_t i = rep >> 4, k = rep & 15, j = i ^ k;
  const uint8_t ak = permute(kInvA, k);
  const auto iak = static_cast<uint8_t>(permute(kInv, i) ^ ak);
  const auto jak = static_cast<uint8_t>(permute(kInv, j) ^ ak);
  return {static_cast<uint8_t>(permute(kInv, iak) ^ j),
          static_cast<uint8_t>(permute(kInv, jak) ^ i)};
}

constexpr uint8_t apply(const OutputPair& p, Inverted v) {
  return static_cast<uint8_t>(permute(p.u, v.io) ^ permute(p.t, v.jo));
}
constexpr uint8_t apply(const NibbleMap& m, uint8_t x) {
  return static_cast<uint8_t>(m.lo[x & 15] ^ m.hi[x >> 4]);
}

constexpr bool sbox_checks(unsigned from, unsigned to) {
  for (unsigned x = from; x < to; ++x) {
    const auto b = static_cast<uint8_t>(x);
    const uint8_t s = gf::sbox(b);
    const Inverted e = invert(apply(kEncIn, b));
    if (apply(kEncSbo, e) != (s ^ 0x63)) return false;
    if (apply(kEncSb1, e) != (to_rep(s) ^ kEncConst)) return false;
    if (apply(kEncSb2, e) != (to_rep(gf::mul(2, s)) ^ to_rep(gf::mul(2, 0x63)))) return false;
    // Decryption: the state holds dec_in(y) ^ kDecConst for the byte y.
    const Inverted d = invert(static_cast<uint8_t>(apply(kDecIn, s) ^ kDecConst));
    if (apply(kDecSbo, d) != b) return false;
    if (apply(kDecSbe, d) != dec_in(gf::mul(14, b))) return false;
  }
  return true;
}
static_assert(sbox_checks(0, 64) && sbox_checks(64, 128));
static_assert(sbox_checks(128, 192) && sbox_checks(192, 256));

}  // namespace tsrl::aes::vp
