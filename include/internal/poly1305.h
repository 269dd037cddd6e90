// Poly1305 (RFC 8439 section 2.5): the streaming interface over two routine sets, one in
// integer arithmetic and one in double-precision floating point, chosen at key set-up from the
// processor-capability word's floating-point bit and the width of the integer set's products.
// Both compute the same function.
#pragma once

#include <cstddef>
#include <cstdint>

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
// The last step both sets share: h (five 32-bit words, little-endian limb order, below 2^131)
// reduced modulo 2^130 - 5, plus s, modulo 2^128, written little-endian.
void emit_words(const uint32_t h[5], unsigned char mac[16], const uint32_t nonce[4]);
}  // namespace tsrl::poly1305
