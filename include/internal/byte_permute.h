// The vector unit's byte permute, as the constant-time vector routines use it: AltiVec vperm on
// PowerPC, SSSE3 pshufb (the host's analog) on x86. Loads, stores, XOR, permutes, nibble splits
// and whole-register byte moves; every look-up is a 16-entry permute of a register.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__ALTIVEC__)
#include <altivec.h>
// altivec.h defines these as keywords for C; C++ code here spells them __vector and __bool.
#undef vector
#undef bool
#undef pixel
#elif defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#else
#error "the vector routines need AltiVec or SSSE3"
#endif

namespace tsrl::byte_permute {

#if defined(__ALTIVEC__)

#define TSRL_VP_TARGET
using V = __vector unsigned char;

// An alignment-correcting load: the two aligned quadwords around p merged by vperm.
inline V load(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  const V lo = vec_ld(0, b), hi = vec_ld(15, b);
  return vec_perm(lo, hi, vec_lvsl(0, b));
}
// Aligned outputs take one vector store; others are written bytewise, nothing outside them.
inline void store(void* p, V v) {
  if ((reinterpret_cast<uintptr_t>(p) & 15) == 0) {
    vec_st(v, 0, static_cast<unsigned char*>(p));
    return;
  }
  alignas(16) unsigned char b[16];
  vec_st(v, 0, b);
  std::memcpy(p, b, 16);
}
inline V vxor(V a, V b) { return vec_xor(a, b); }
// out[j] = v[index[j]]: index bytes are 0..15 here.
inline V shuffle(V v, V index) { return vec_perm(v, v, index); }
// out[j] = table[index[j] & 15], or 0 when the zero index bit (0x10) is set.
inline V lookup(V table, V index) { return vec_perm(table, vec_splat_u8(0), index); }
inline V low_nibbles(V x) { return vec_and(x, vec_splat_u8(15)); }
inline V high_nibbles(V x) { return vec_sr(x, vec_splat_u8(4)); }
inline V splat(uint8_t c) { return vec_splats(static_cast<unsigned char>(c)); }
inline V splat_word(uint32_t w) { return reinterpret_cast<V>(vec_splats(w)); }
// Byte j moves to byte j + K, the bytes below K zero.
template <int K>
inline V shift_up(V v) {
  if constexpr (K == 0)
    return v;
  else
    return vec_sld(vec_splat_u8(0), v, 16 - K);
}
// Byte j moves to byte j + K - 16 (0 < K < 16): the bytes shift_up pushes out, the rest zero.
template <int K>
inline V spill(V v) {
  return vec_sld(v, vec_splat_u8(0), 16 - K);
}

#else

#define TSRL_VP_TARGET __attribute__((target("ssse3")))
using V = __m128i;

TSRL_VP_TARGET inline V load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
TSRL_VP_TARGET inline void store(void* p, V v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
TSRL_VP_TARGET inline V vxor(V a, V b) { return _mm_xor_si128(a, b); }
TSRL_VP_TARGET inline V shuffle(V v, V index) { return _mm_shuffle_epi8(v, index); }
// out[j] = table[index[j] & 15], or 0 when the zero index bit (0x80) is set.
TSRL_VP_TARGET inline V lookup(V table, V index) { return _mm_shuffle_epi8(table, index); }
TSRL_VP_TARGET inline V low_nibbles(V x) { return _mm_and_si128(x, _mm_set1_epi8(0x0f)); }
TSRL_VP_TARGET inline V high_nibbles(V x) {
  return _mm_and_si128(_mm_srli_epi32(x, 4), _mm_set1_epi8(0x0f));
}
TSRL_VP_TARGET inline V splat(uint8_t c) { return _mm_set1_epi8(static_cast<char>(c)); }
TSRL_VP_TARGET inline V splat_word(uint32_t w) { return _mm_set1_epi32(static_cast<int>(w)); }
template <int K>
TSRL_VP_TARGET inline V shift_up(V v) {
  return _mm_slli_si128(v, K);
}
template <int K>
TSRL_VP_TARGET inline V spill(V v) {
  return _mm_srli_si128(v, 16 - K);
}

#endif

}  // namespace tsrl::byte_permute
