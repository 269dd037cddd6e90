// Reduction modulo the NIST primes P-192, P-224, P-256, P-384 and P-521 by the word formulas of
// FIPS 186-2, appendix 6 (D.2), with the final carry folded by a precomputed multiple of p.
#include <array>
#include <cstdint>

#include "internal/bn.h"

namespace {

using Words = const BN_ULONG*;

// Words are 32 bits wide and stored least significant first, the order of BIGNUM::d, so a row can
// be passed directly to bn_add_words and bn_sub_words.
template <int N>
using Row = std::array<BN_ULONG, N>;

// k * p modulo 2^(32N).
template <int N>
constexpr Row<N> multiple(const Row<N>& p, unsigned k) {
  Row<N> r{};
  uint64_t carry = 0;
  for (int i = 0; i < N; ++i) {
    const uint64_t v = static_cast<uint64_t>(p[i]) * k + carry;
    r[i] = static_cast<BN_ULONG>(v);
    carry = v >> 32;
  }
  // The last carry is dropped, and finish makes up for it through the borrow or carry of its first
  // step. For P-192 and k = 3 the product is 3 * 2^192 - 3 * (2^64 + 1), so 2 * 2^192 is lost
  // here.
  return r;
}

// Row k holds k * p, so row 0 is zero and row 1 is p. finish indexes the table by the size of the
// carry, so K must cover the largest one. P-192 adds four values below 2^192, hence a carry of at
// most 3.
template <int N, int K>
constexpr std::array<Row<N>, K + 1> multiples(const Row<N>& p) {
  std::array<Row<N>, K + 1> t{};
  for (unsigned k = 0; k <= K; ++k) t[k] = multiple<N>(p, k);
  return t;
}

template <int N>
constexpr Row<2 * N> square(const Row<N>& p) {
  Row<2 * N> r{};
  for (int i = 0; i < N; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < N; ++j) {
      // This cannot overflow: (2^32 - 1)^2 + 2 * (2^32 - 1) is exactly 2^64 - 1.
      const uint64_t v = static_cast<uint64_t>(p[i]) * p[j] + r[i + j] + carry;
      r[i + j] = static_cast<BN_ULONG>(v);
      carry = v >> 32;
    }
    r[i + N] = static_cast<BN_ULONG>(carry);
  }
  return r;
}

constexpr Row<6> kP192 = {0xffffffff, 0xffffffff, 0xfffffffe, 0xffffffff, 0xffffffff, 0xffffffff};
constexpr Row<7> kP224 = {0x00000001, 0x00000000, 0x00000000, 0xffffffff,
                          0xffffffff, 0xffffffff, 0xffffffff};
constexpr Row<8> kP256 = {0xffffffff, 0xffffffff, 0xffffffff, 0x00000000,
                          0x00000000, 0x00000000, 0x00000001, 0xffffffff};
constexpr Row<12> kP384 = {0xffffffff, 0x00000000, 0x00000000, 0xffffffff, 0xfffffffe, 0xffffffff,
                           0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff};
constexpr Row<17> kP521 = {0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff,
                           0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff,
                           0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, 0x000001ff};

constexpr auto kT192 = multiples<6, 3>(kP192);
constexpr auto kT224 = multiples<7, 2>(kP224);
constexpr auto kT256 = multiples<8, 5>(kP256);
constexpr auto kT384 = multiples<12, 5>(kP384);

constexpr auto kSq192 = square<6>(kP192);
constexpr auto kSq224 = square<7>(kP224);
constexpr auto kSq256 = square<8>(kP256);
constexpr auto kSq384 = square<12>(kP384);
constexpr auto kSq521 = square<17>(kP521);

// A BIGNUM's top must not count zero high words. The square of P-521 has 1042 bits, so only 33 of
// its 34 words are in use.
constexpr int used_words(const BN_ULONG* w, int n) {
  while (n > 0 && w[n - 1] == 0) --n;
  return n;
}

// The number borrows the constexpr array instead of owning it. The const_cast only satisfies the
// field's type; the words must never be written.
constexpr BIGNUM static_number(const BN_ULONG* w, int n) {
  const int top = used_words(w, n);
  return BIGNUM{const_cast<BN_ULONG*>(w), top, top, 0, BN_FLG_STATIC_DATA};
}

constexpr BIGNUM kPrime192 = static_number(kP192.data(), 6);
constexpr BIGNUM kPrime224 = static_number(kP224.data(), 7);
constexpr BIGNUM kPrime256 = static_number(kP256.data(), 8);
constexpr BIGNUM kPrime384 = static_number(kP384.data(), 12);
constexpr BIGNUM kPrime521 = static_number(kP521.data(), 17);
constexpr BIGNUM kSquare192 = static_number(kSq192.data(), 12);
constexpr BIGNUM kSquare224 = static_number(kSq224.data(), 14);
constexpr BIGNUM kSquare256 = static_number(kSq256.data(), 16);
constexpr BIGNUM kSquare384 = static_number(kSq384.data(), 24);
constexpr BIGNUM kSquare521 = static_number(kSq521.data(), 34);

// One term of a formula: a sign and, per result word, the input word it takes (-1: zero).
template <int N>
struct Term {
  // The sign doubles as a weight: 2 stands for a term that the formula adds twice.
  int sign;
  std::array<int, N> idx;
};

// Steps 1 to 3 of every reduction: the general path, the trivial cases, and r holding the low N
// words with buf the words from `from` upward. Returns 1 for "continue", 0 for failure, 2 when
// r is already the result.
int prepare(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* sq, int n, int from,
            BN_ULONG* buf, BN_CTX* ctx) {
  // The word formulas need 0 <= a < p^2, which also bounds a to 2N words. Any other input takes
  // the general division.
  if (a->neg || BN_ucmp(a, sq) >= 0) return BN_nnmod(r, a, p, ctx) ? 2 : 0;
  const int c = BN_ucmp(p, a);
  if (c == 0) {
    BN_zero(r);
    return 2;
  }
  if (c > 0) return BN_copy(r, a) != nullptr ? 2 : 0;
  // Words past a->top read as zero, so the formulas need not know how long a is.
  for (int i = 0; i < n; ++i) buf[i] = from + i < a->top ? a->d[from + i] : 0;
  // Here a > p, so a has at least n words. That makes the n reads below valid, and it is why r
  // needs no growth when it is a itself. r->top is left for the later steps to set.
  if (r != a) {
    if (bn_wexpand(r, n) == nullptr) return 0;
    for (int i = 0; i < n; ++i) r->d[i] = a->d[i];
  }
  return 1;
}

// Applies T + sum(sign * term) over the words of a (the low N in r, the upper ones in hi) and
// returns the signed overflow count.
template <int N, size_t K>
int apply_formula(BN_ULONG* rd, const BN_ULONG* hi, const std::array<Term<N>, K>& terms) {
  // c numbers the words as the formulas do, so an index in a term is the word's position in a.
  BN_ULONG c[2 * N];
  for (int i = 0; i < N; ++i) {
    c[i] = rd[i];
    c[N + i] = hi[i];
  }
  int64_t acc = 0;
  for (int i = 0; i < N; ++i) {
    acc += c[i];
    for (const auto& t : terms) {
      if (t.idx[i] >= 0) acc += t.sign * static_cast<int64_t>(c[t.idx[i]]);
    }
    // The low 32 bits are stored and the rest, rounded down, moves on. A sum of -1 stores
    // 0xffffffff and carries -1, since -1 = -1 * 2^32 + 0xffffffff.
    rd[i] = static_cast<BN_ULONG>(acc);
    acc >>= 32;  // arithmetic: the carry keeps its sign
  }
  return static_cast<int>(acc);
}

// Brings carry * 2^(32N) + r into the range 0 to p - 1. The first step cancels the carry with a
// table row, and the second computes r - p, or r + p if the value is still negative, into t. The
// masks then pick r or t.
template <int N, size_t M>
int finish(BIGNUM* r, int carry, const std::array<Row<N>, M>& table) {
  BN_ULONG* rd = r->d;
  BN_ULONG f = 1;
  bool subtract = true;
  if (carry > 0) {
    // The row lacks (carry - 1) * 2^(32N), so a borrow here means r is now exact. Without a borrow
    // the value is still at least 2^(32N), and f = 0 forces the choice of t, with p taken off once
    // more.
    f = bn_sub_words(rd, rd, table[static_cast<size_t>(carry)].data(), N);
  } else if (carry < 0) {
    // The mirror case: a carry out means the value is no longer negative, and p may still have to
    // come off. No carry means it is still below zero, so p is added once more.
    f = bn_add_words(rd, rd, table[static_cast<size_t>(-carry)].data(), N);
    subtract = f != 0;
  }
  BN_ULONG t[N];
  BN_ULONG(*step)
  (BN_ULONG*, const BN_ULONG*, const BN_ULONG*, int) = subtract ? bn_sub_words : bn_add_words;
  const BN_ULONG b = step(t, rd, table[1].data(), N);
  const BN_ULONG keep = tsrl::bn::nonzero_mask(b & f);  // both flags set: r is the result
  for (int i = 0; i < N; ++i) rd[i] = (keep & rd[i]) | (~keep & t[i]);
  r->top = N;
  r->neg = 0;
  bn_correct_top(r);
  return 1;
}

// Control runs from prepare through apply_formula to finish. prepare's 2 means r is already done
// and becomes success; only its 0 is a failure.
template <int N, size_t K, size_t M>
int nist_mod(BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* sq,
             const std::array<Term<N>, K>& terms, const std::array<Row<N>, M>& table, BN_CTX* ctx) {
  if (tsrl::bn::missing(r, a)) return 0;
  BN_ULONG hi[N];
  const int st = prepare(r, a, p, sq, N, N, hi, ctx);
  if (st != 1) return st == 2 ? 1 : 0;
  const int carry = apply_formula<N, K>(r->d, hi, terms);
  return finish<N, M>(r, carry, table);
}

// Word indices into c0 .. c(2N-1); written least significant word first.
constexpr std::array<Term<6>, 3> kF192 = {{
    {1, {6, 7, 6, 7, -1, -1}},
    {1, {-1, -1, 8, 9, 8, 9}},
    {1, {10, 11, 10, 11, 10, 11}},
}};

constexpr std::array<Term<7>, 4> kF224 = {{
    {1, {-1, -1, -1, 7, 8, 9, 10}},
    {1, {-1, -1, -1, 11, 12, 13, -1}},
    {-1, {7, 8, 9, 10, 11, 12, 13}},
    {-1, {11, 12, 13, -1, -1, -1, -1}},
}};

// Column i lists what goes into result word i. Word 0, for example, is c0 + c8 + c9 - c11 - c12 -
// c13 - c14.
constexpr std::array<Term<8>, 8> kF256 = {{
    {2, {-1, -1, -1, 11, 12, 13, 14, 15}},
    {2, {-1, -1, -1, 12, 13, 14, 15, -1}},
    {1, {8, 9, 10, -1, -1, -1, 14, 15}},
    {1, {9, 10, 11, 13, 14, 15, 13, 8}},
    {-1, {11, 12, 13, -1, -1, -1, 8, 10}},
    {-1, {12, 13, 14, 15, -1, -1, 9, 11}},
    {-1, {13, 14, 15, 8, 9, 10, -1, 12}},
    {-1, {14, 15, -1, 9, 10, 11, -1, 13}},
}};

constexpr std::array<Term<12>, 9> kF384 = {{
    {2, {-1, -1, -1, -1, 21, 22, 23, -1, -1, -1, -1, -1}},
    {1, {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
    {1, {21, 22, 23, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
    {1, {-1, 23, -1, 20, 12, 13, 14, 15, 16, 17, 18, 19}},
    {1, {-1, -1, -1, -1, 20, 21, 22, 23, -1, -1, -1, -1}},
    {1, {20, -1, -1, 21, 22, 23, -1, -1, -1, -1, -1, -1}},
    {-1, {23, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}},
    {-1, {-1, 20, 21, 22, 23, -1, -1, -1, -1, -1, -1, -1}},
    {-1, {-1, -1, -1, 23, 23, -1, -1, -1, -1, -1, -1, -1}},
}};

}  // namespace

extern "C" {

// The getters return shared static objects, which callers must neither free nor modify.
const BIGNUM* BN_get0_nist_prime_192(void) { return &kPrime192; }
const BIGNUM* BN_get0_nist_prime_224(void) { return &kPrime224; }
const BIGNUM* BN_get0_nist_prime_256(void) { return &kPrime256; }
const BIGNUM* BN_get0_nist_prime_384(void) { return &kPrime384; }
const BIGNUM* BN_get0_nist_prime_521(void) { return &kPrime521; }

// The modulus argument is ignored and the reduction is by P-192 whatever is passed. Callers must
// choose the matching function, for instance through BN_nist_mod_func; the same holds for the
// other sizes.
int BN_nist_mod_192(BIGNUM* r, const BIGNUM* a, const BIGNUM*, BN_CTX* ctx) {
  return nist_mod<6>(r, a, &kPrime192, &kSquare192, kF192, kT192, ctx);
}
int BN_nist_mod_224(BIGNUM* r, const BIGNUM* a, const BIGNUM*, BN_CTX* ctx) {
  return nist_mod<7>(r, a, &kPrime224, &kSquare224, kF224, kT224, ctx);
}
int BN_nist_mod_256(BIGNUM* r, const BIGNUM* a, const BIGNUM*, BN_CTX* ctx) {
  return nist_mod<8>(r, a, &kPrime256, &kSquare256, kF256, kT256, ctx);
}
int BN_nist_mod_384(BIGNUM* r, const BIGNUM* a, const BIGNUM*, BN_CTX* ctx) {
  return nist_mod<12>(r, a, &kPrime384, &kSquare384, kF384, kT384, ctx);
}

// Since 2^521 is 1 modulo p, hi * 2^521 + lo reduces to hi + lo, and neither a term list nor a
// table of multiples is needed.
int BN_nist_mod_521(BIGNUM* r, const BIGNUM* a, const BIGNUM*, BN_CTX* ctx) {
  constexpr int N = 17;
  BN_ULONG hi[N];
  // The upper part starts at word 16, not 17, because bit 521 is bit 9 of word 16 (16 * 32 = 512).
  // That word is therefore split between r and hi.
  const int st = prepare(r, a, &kPrime521, &kSquare521, N, N - 1, hi, ctx);
  if (st != 1) return st == 2 ? 1 : 0;
  // hi = a >> 521, r = a mod 2^521.
  for (int i = 0; i < N - 1; ++i) hi[i] = (hi[i] >> 9) | (hi[i + 1] << 23);
  hi[N - 1] >>= 9;
  BN_ULONG* rd = r->d;
  rd[N - 1] &= 0x1ff;
  // Both summands are below 2^521, so the sum fits in 522 of the 544 bits and the returned carry
  // is zero.
  bn_add_words(rd, rd, hi, N);
  BN_ULONG t[N];
  // The sum is below 2p, so one subtraction is enough. A borrow means it was already below p and
  // is kept; a sum of exactly p gives t = 0.
  const BN_ULONG b = bn_sub_words(t, rd, kP521.data(), N);
  const BN_ULONG keep = tsrl::bn::nonzero_mask(b);
  for (int i = 0; i < N; ++i) rd[i] = (keep & rd[i]) | (~keep & t[i]);
  r->top = N;
  r->neg = 0;
  bn_correct_top(r);
  return 1;
}

// The match is by magnitude, so the sign of p plays no part. A null result means p is none of the
// five primes and the caller needs another reduction.
int (*BN_nist_mod_func(const BIGNUM* p))(BIGNUM*, const BIGNUM*, const BIGNUM*, BN_CTX*) {
  if (BN_ucmp(p, &kPrime192) == 0) return BN_nist_mod_192;
  if (BN_ucmp(p, &kPrime224) == 0) return BN_nist_mod_224;
  if (BN_ucmp(p, &kPrime256) == 0) return BN_nist_mod_256;
  if (BN_ucmp(p, &kPrime384) == 0) return BN_nist_mod_384;
  if (BN_ucmp(p, &kPrime521) == 0) return BN_nist_mod_521;
  return nullptr;
}

}  // extern "C"
