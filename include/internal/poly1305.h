// Poly1305 (RFC 8439 section 2.5): the streaming interface over two routine sets, one in
// integer arithmetic and one in double-precision floating point, chosen at key set-up from the
// processor-capability word's floating-point bit and the width of the integer set's products.
// Both compute the same function.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/byte_order.h"

extern "C" {

inline constexpr size_t POLY1305_BLOCK_SIZE = 16;
inline constexpr size_t POLY1305_DIGEST_SIZE = 16;
inline constexpr size_t POLY1305_KEY_SIZE = 32;

// blocks(state, input, length, pad bit): absorbs the whole 16-byte blocks of length, each with
// 2^128 * pad bit added. emit(state, tag, s as four words): writes (h mod 2^130-5) + s mod 2^128.
typedef void (*poly1305_blocks_f)(void* state, const unsigned char* in, size_t len,
                                  uint32_t padbit);
typedef void (*poly1305_emit_f)(void* state, unsigned char mac[16], const uint32_t nonce[4]);

typedef struct poly1305_context {
  // The routine set's own state; its layout is the set's.
  alignas(8) unsigned char opaque[192];
  uint32_t nonce[4];  // s: key bytes 16 to 31 as little-endian words
  unsigned char data[POLY1305_BLOCK_SIZE];
  size_t num;
  struct {
    poly1305_blocks_f blocks;
    poly1305_emit_f emit;
  } func;
} POLY1305;

size_t Poly1305_ctx_size(void);
void Poly1305_Init(POLY1305* ctx, const unsigned char key[32]);
void Poly1305_Update(POLY1305* ctx, const unsigned char* in, size_t len);
void Poly1305_Final(POLY1305* ctx, unsigned char mac[16]);

// Chooses the routine set by the capability word, keys it and fills the two-slot table; 1.
int poly1305_init(void* state, const unsigned char key[32], void* func);

// The two routine sets. A null key leaves the hash cleared and r unset; the key setters
// return 0.
int poly1305_init_int(void* state, const unsigned char key[16]);
void poly1305_blocks(void* state, const unsigned char* in, size_t len, uint32_t padbit);
void poly1305_emit(void* state, unsigned char mac[16], const uint32_t nonce[4]);
int poly1305_init_fpu(void* state, const unsigned char key[16]);
void poly1305_blocks_fpu(void* state, const unsigned char* in, size_t len, uint32_t padbit);
void poly1305_emit_fpu(void* state, unsigned char mac[16], const uint32_t nonce[4]);
}

namespace tsrl::poly1305 {
enum class Set { kInteger, kFloatingPoint };
// Whether the integer set works in 64-bit limbs with 128-bit products.
#if defined(__SIZEOF_INT128__)
inline constexpr bool kWideIntegerSet = true;
#else
inline constexpr bool kWideIntegerSet = false;
#endif
// The set poly1305_init takes for a capability word.
Set chosen_set(uint32_t caps);
// Keys the given set and fills the two-slot table (what poly1305_init does for its choice).
void init_set(void* state, const unsigned char key[32], void* func, Set set);
#if defined(__SIZEOF_INT128__)
// The integer set's arithmetic in radix 2^64, for routines that absorb blocks beside other work
// (ChaCha20's vector core): h as a 128-bit number and the bits from 2^128 up, r as two limbs,
// s1 = 5 r1 / 4 (exact: the clamp clears r1's low two bits).
struct WideKey {
  uint64_t r0, r1, s1;
};
struct Wide {
  unsigned __int128 h;
  uint64_t h2;
  WideKey r;
};
// The integer set's state (poly1305_init_int's) in that form, and back.
Wide load_wide(const void* state);
void store_wide(void* state, const Wide& w);

// h = (h + m + padbit 2^128) r, partly reduced. The bits from 2^130 up are taken from the
// product's upper half before the low half's carry joins it, so the fold times 5 does not wait
// for that carry: h then leaves each block below 5 * 2^128 (h2 at most 4).
// Constant time: no branch or index depends on the key, the message or h.
inline void absorb(unsigned __int128& h, uint64_t& h2, const WideKey& r,
                   const unsigned char block[16], uint64_t padbit) {
  using u128 = unsigned __int128;
  const auto lo = [](u128 v) { return static_cast<uint64_t>(v); };
  const auto hi = [](u128 v) { return static_cast<uint64_t>(v >> 64); };
  // h += m | padbit << 128; the comparison is the carry out of the 128-bit sum
  const u128 m = u128{tsrl::bytes::load_le64(block + 8)} << 64 | tsrl::bytes::load_le64(block);
  h += m;
  h2 += uint64_t{h < m} + padbit;

  // h *= r: d0 at weight 2^0, d1 at 2^64, top at 2^128; the terms at 2^128 and above of h1 and
  // h2 folded by s1. Each product is below 2^125, so neither sum overflows.
  const uint64_t h0 = lo(h), h1 = hi(h);
  const u128 d0 = u128{h0} * r.r0 + u128{h1} * r.s1;
  const u128 d1 = u128{h0} * r.r1 + u128{h1} * r.r0 + u128{h2} * r.s1;
  const uint64_t top = h2 * r.r0 + hi(d1);

  // fold the bits from 2^130 up back times 5 (2^130 = 5 mod p), then add the low half
  const uint64_t c = (top >> 2) + (top & ~uint64_t{3});
  h = (u128{lo(d1)} << 64 | c) + d0;
  h2 = (top & 3) + uint64_t{h < d0};
}
#endif

// The last step both sets share: h (five 32-bit words, little-endian limb order, below 2^131)
// reduced modulo 2^130 - 5, plus s, modulo 2^128, written little-endian.
void emit_words(const uint32_t h[5], unsigned char mac[16], const uint32_t nonce[4]);
}  // namespace tsrl::poly1305
