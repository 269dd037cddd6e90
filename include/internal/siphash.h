// SipHash-c-d (Aumasson and Bernstein, "SipHash: a fast short-input PRF") with 64-bit or 128-bit
// output; SipHash-2-4 by default.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t SIPHASH_KEY_SIZE = 16;
inline constexpr size_t SIPHASH_BLOCK_SIZE = 8;
inline constexpr int SIPHASH_C_ROUNDS = 2;
inline constexpr int SIPHASH_D_ROUNDS = 4;
inline constexpr size_t SIPHASH_MIN_DIGEST_SIZE = 8;
inline constexpr size_t SIPHASH_MAX_DIGEST_SIZE = 16;

struct SIPHASH {
  uint64_t total_len;
  uint64_t s[4];  // v0..v3 of the paper
  uint32_t leftover_len;
  uint32_t hash_size;  // 8 or 16; 0 not yet chosen (taken as 16)
  uint32_t c_rounds;   // 0: never keyed
  uint32_t d_rounds;
  unsigned char leftover[SIPHASH_BLOCK_SIZE];
};
static_assert(sizeof(SIPHASH) == 64);

size_t SipHash_ctx_size();
size_t SipHash_hash_size(const SIPHASH* ctx);
// 0 means 16; other than 8 or 16: 0 and nothing changes. Set after the key, it toggles the
// 128-bit tweak.
[[nodiscard]] int SipHash_set_hash_size(SIPHASH* ctx, size_t hash_size);
// Round counts of 0 mean 2 and 4. Returns 1.
int SipHash_Init(SIPHASH* ctx, const unsigned char key[16], int crounds, int drounds);
void SipHash_Update(SIPHASH* ctx, const unsigned char* in, size_t inlen);
// 0 (nothing written) for a never-keyed record or an output length other than the hash size;
// the record is unchanged, so the message may continue.
[[nodiscard]] int SipHash_Final(SIPHASH* ctx, unsigned char* out, size_t outlen);
