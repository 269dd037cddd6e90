// The Keccak sponge of FIPS 202 and the streaming SHA-3, SHAKE and Keccak operations on it.
// On a 32-bit processor the lanes are kept bit-interleaved: the low 32 bits of a lane word hold
// the lane's even-numbered bits (bit 2j at position j), the high 32 bits its odd-numbered bits,
// so that a 64-bit rotation is two 32-bit rotations. A 64-bit host keeps plain lanes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsrl::sha3 {
inline constexpr size_t kMaxRate = 168;
inline constexpr uint32_t kPhaseInitial = 0;
inline constexpr uint32_t kPhaseAbsorbing = 1;
inline constexpr uint32_t kPhaseFinished = 2;
inline constexpr uint32_t kPhaseSqueezing = 3;

// Whether this build's lanes are interleaved; both permutations, for the tests that compare them.
extern const bool kInterleavedLanes;
void permute_interleaved(uint64_t lanes[25]);
void permute_plain(uint64_t lanes[25]);
uint64_t lane_interleave(uint64_t v);
uint64_t lane_deinterleave(uint64_t v);
}  // namespace tsrl::sha3

extern "C" {

typedef struct keccak_st KECCAK1600_CTX;

// The routines through which the provider digests drive a sponge context (set and used by
// them only): absorb returns the count of trailing bytes it did not absorb.
typedef size_t(sha3_absorb_fn)(KECCAK1600_CTX* ctx, const void* in, size_t len);
typedef int(sha3_final_fn)(KECCAK1600_CTX* ctx, unsigned char* out, size_t outlen);
typedef struct prov_sha3_meth_st {
  sha3_absorb_fn* absorb;
  sha3_final_fn* final;
  sha3_final_fn* squeeze;
} PROV_SHA3_METHOD;

struct keccak_st {
  alignas(8) uint64_t lanes[25];  // lane (x, y) at x + 5y
  // Absorbing: the input block being collected. Squeezing: the last squeezed block.
  unsigned char block[tsrl::sha3::kMaxRate];
  uint32_t rate;           // bytes: (1600 - 2 * security bits) / 8
  uint32_t out_len;        // output bytes
  uint32_t held;           // absorbing: bytes in `block`; squeezing: unread bytes at its end
  unsigned char pad_byte;  // 0x06 SHA-3, 0x1f SHAKE, 0x01 Keccak, 0x04 the Keccak of KMAC
  PROV_SHA3_METHOD methods;
  uint32_t phase;  // 0 initial, 1 absorbing, 2 finished, 3 squeezing
};

// Zeroes the lanes, phase and count; keeps the rate, output length and pad byte.
void tsrl_sha3_reset(KECCAK1600_CTX* ctx);
// Sets up for a pad byte and a security strength: 0 (context unchanged) when the rate would
// exceed 168 bytes, else 1. The output length is bits / 8, or outbits / 8 for the Keccak form.
[[nodiscard]] int tsrl_sha3_init(KECCAK1600_CTX* ctx, unsigned char pad, size_t bits);
[[nodiscard]] int tsrl_keccak_init(KECCAK1600_CTX* ctx, unsigned char pad, size_t bits,
                                   size_t outbits);
// 1, or 0 once the context has finished or begun squeezing.
[[nodiscard]] int tsrl_sha3_update(KECCAK1600_CTX* ctx, const void* data, size_t len);
// Pads and writes `outlen` bytes; 1, or 0 once finished or squeezing.
[[nodiscard]] int tsrl_sha3_final(KECCAK1600_CTX* ctx, unsigned char* out, size_t outlen);
// The next `outlen` bytes of the extendable output; 1, or 0 once finished.
[[nodiscard]] int tsrl_sha3_squeeze(KECCAK1600_CTX* ctx, unsigned char* out, size_t outlen);

// XORs each whole block of `r` bytes into the lanes and permutes; returns len mod r.
size_t keccak1600_absorb(uint64_t lanes[25], const unsigned char* in, size_t len, size_t r);
// Writes `len` bytes, permuting before each block of `r` bytes except, when `next` is 0, the
// first.
void keccak1600_squeeze(uint64_t lanes[25], unsigned char* out, size_t len, size_t r, int next);
// One round of Keccak-f[1600] (theta, rho, pi, chi, iota with round `i`'s constant).
void keccak1600_round(uint64_t dst[25], const uint64_t src[25], size_t i);

}  // extern "C"
