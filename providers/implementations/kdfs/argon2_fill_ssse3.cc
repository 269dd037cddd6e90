// The Argon2 compression G with SSSE3: each 128-bit register holds two consecutive words, so one
// BLAKE2b round runs on eight registers; the diagonal step moves words between register pairs by
// byte alignment, and the rotations by 32, 24 and 16 bits are word or byte shuffles.
//
// Constant time: only additions, 32x32-bit multiplications, XORs, shifts and fixed shuffles.
#include "internal/argon2.h"

#if TSRL_ARGON2_VECTOR_FILL

#include <tmmintrin.h>

#define TSRL_SSSE3 __attribute__((target("ssse3"))) inline

namespace tsrl::argon2 {
namespace {

// a + b + 2 * lo32(a) * lo32(b), per 64-bit lane.
TSRL_SSSE3 __m128i blamka(__m128i a, __m128i b) {
  const __m128i m = _mm_mul_epu32(a, b);
  return _mm_add_epi64(_mm_add_epi64(a, b), _mm_add_epi64(m, m));
}

TSRL_SSSE3 __m128i rotr32(__m128i x) { return _mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)); }
TSRL_SSSE3 __m128i rotr24(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10));
}
TSRL_SSSE3 __m128i rotr16(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9));
}
TSRL_SSSE3 __m128i rotr63(__m128i x) {
  return _mm_xor_si128(_mm_srli_epi64(x, 63), _mm_add_epi64(x, x));
}

// The mixing function on two columns (or diagonals) at once: a0 holds words 0 and 1 of the row, a1
// words 2 and 3, b0 words 4 and 5, and so on.
TSRL_SSSE3 void g_half(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  a = blamka(a, b);
  d = rotr32(_mm_xor_si128(d, a));
  c = blamka(c, d);
  b = rotr24(_mm_xor_si128(b, c));
  a = blamka(a, b);
  d = rotr16(_mm_xor_si128(d, a));
  c = blamka(c, d);
  b = rotr63(_mm_xor_si128(b, c));
}

// P on 16 words held as (a0, a1, b0, b1, c0, c1, d0, d1): columns, then diagonals.
TSRL_SSSE3 void round16(__m128i& a0, __m128i& a1, __m128i& b0, __m128i& b1, __m128i& c0,
                        __m128i& c1, __m128i& d0, __m128i& d1) {
  g_half(a0, b0, c0, d0);
  g_half(a1, b1, c1, d1);
  // Diagonalise: b becomes (5, 6), (7, 4); c (10, 11), (8, 9); d (15, 12), (13, 14).
  __m128i t0 = _mm_alignr_epi8(b1, b0, 8), t1 = _mm_alignr_epi8(b0, b1, 8);
  b0 = t0;
  b1 = t1;
  t0 = c0;
  c0 = c1;
  c1 = t0;
  t0 = _mm_alignr_epi8(d1, d0, 8);
  t1 = _mm_alignr_epi8(d0, d1, 8);
  d0 = t1;
  d1 = t0;
  g_half(a0, b0, c0, d0);
  g_half(a1, b1, c1, d1);
  // And back.
  t0 = _mm_alignr_epi8(b0, b1, 8);
  t1 = _mm_alignr_epi8(b1, b0, 8);
  b0 = t0;
  b1 = t1;
  t0 = c0;
  c0 = c1;
  c1 = t0;
  t0 = _mm_alignr_epi8(d0, d1, 8);
  t1 = _mm_alignr_epi8(d1, d0, 8);
  d0 = t1;
  d1 = t0;
}

}  // namespace

// The rows start from prev XOR ref straight from memory; each column, once permuted, is combined
// with prev XOR ref (and the old next block) at its own positions and stored into next, so only the
// row results pass through the work block. next may be ref: each position of ref is read before
// that position of next is written.
__attribute__((target("ssse3"))) void fill_block_ssse3(const Block* prev, const Block* ref,
                                                       Block* next, bool with_xor, WorkBlocks* w,
                                                       const Lookahead* ahead) {
  constexpr int kRegs = kBlockWords / 2;
  auto* r = reinterpret_cast<__m128i*>(w->r.v);
  const auto* x = reinterpret_cast<const __m128i*>(prev->v);
  const auto* y = reinterpret_cast<const __m128i*>(ref->v);
  auto* z = reinterpret_cast<__m128i*>(next->v);
  // The reference block is anywhere in memory: ask for all of its cache lines at once.
  for (int i = 0; i < kRegs; i += 4)
    _mm_prefetch(reinterpret_cast<const char*>(y + i), _MM_HINT_T0);
  auto in = [&](int j) { return _mm_xor_si128(_mm_loadu_si128(x + j), _mm_loadu_si128(y + j)); };
  // Rows: 16 consecutive words, 8 registers each.
  for (int i = 0; i < 8; ++i) {
    __m128i q[8];
    for (int k = 0; k < 8; ++k) q[k] = in(8 * i + k);
    round16(q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7]);
    for (int k = 0; k < 8; ++k) _mm_store_si128(r + 8 * i + k, q[k]);
  }
  // Columns: the word pair 2i, 2i + 1 of every row, one register per row.
  for (int i = 0; i < 8; ++i) {
    __m128i q[8];
    for (int k = 0; k < 8; ++k) q[k] = _mm_load_si128(r + 8 * k + i);
    round16(q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7]);
    for (int k = 0; k < 8; ++k) {
      const int j = 8 * k + i;
      __m128i v = _mm_xor_si128(q[k], in(j));
      if (with_xor) v = _mm_xor_si128(v, _mm_loadu_si128(z + j));
      _mm_storeu_si128(z + j, v);
    }
    if (i == 0 && ahead != nullptr) ahead->fn(ahead, next->v[0]);
  }
}

}  // namespace tsrl::argon2

#endif
