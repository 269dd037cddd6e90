// ChaCha20 (RFC 8439 section 2.4): the one keystream entry every ChaCha20 user runs through,
// and the two cores it chooses between by the processor-capability word's vector bit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/poly1305.h"
#include "tessrel/crypto.h"

extern "C" {
// out = in XOR keystream. key: eight words, word i the little-endian reading of key bytes 4i to
// 4i+3; counter: the block counter (word 0) and the three nonce words. Block i of the call uses
// counter word 0 + i modulo 2^32: the routine never carries into word 1, and never writes the
// counter back. out may equal in; any alignment; a final partial block uses the first bytes of
// its keystream block.
void ChaCha20_ctr32(unsigned char* out, const unsigned char* in, size_t len, const uint32_t key[8],
                    const uint32_t counter[4]);
}

namespace tsrl::chacha {

inline constexpr size_t kBlockSize = 64;
// The vector cores work on four blocks at a time; SSSE3's also does the whole blocks left. The
// vector core takes over from kVectorFrom bytes up.
inline constexpr size_t kVectorStride = 4 * kBlockSize;
#if defined(__x86_64__) || defined(__i386__)
inline constexpr size_t kVectorFrom = kBlockSize;
#else
inline constexpr size_t kVectorFrom = kVectorStride;
#endif

// The integer core: any length.
void ctr32_int(unsigned char* out, const unsigned char* in, size_t len, const uint32_t key[8],
               const uint32_t counter[4]);

// Whether this build carries a vector core (SSSE3 on x86, AltiVec on PowerPC) and the processor
// has the instructions for it.
bool vector_core_available();

// The vector core over the whole multiples of 256 bytes of len (SSSE3's: of 64 bytes); returns
// the bytes it did (the caller hands the rest to the integer core with the counter advanced by
// that many blocks).
size_t ctr32_vector(unsigned char* out, const unsigned char* in, size_t len, const uint32_t key[8],
                    const uint32_t counter[4]);

// ChaCha20 with Poly1305 over the ciphertext (RFC 8439 section 2.8's text part): the same as
// ChaCha20_ctr32 and Poly1305_Update(mac, ciphertext, len), the ciphertext being out when
// sealing and in when opening (which may be one buffer).
void ctr32_poly1305(unsigned char* out, const unsigned char* in, size_t len, const uint32_t key[8],
                    const uint32_t counter[4], POLY1305* mac, bool seal);

// x86-64's vector core also carries Poly1305 in its integer set's 64-bit form.
#if defined(__x86_64__) && defined(__SIZEOF_INT128__)
#define TSRL_CHACHA_VECTOR_POLY1305 1
// The vector core with Poly1305 (the integer set's state, at a block boundary) over the
// ciphertext of the whole multiples of 256 bytes of len; returns the bytes it did.
size_t ctr32_vector_poly1305(unsigned char* out, const unsigned char* in, size_t len,
                             const uint32_t key[8], const uint32_t counter[4], void* mac_state,
                             bool seal);
#else
#define TSRL_CHACHA_VECTOR_POLY1305 0
#endif

// The vector cores keep the sixteen state vectors of four blocks, more than the registers hold,
// so the compiler spills some (key words among them) to stack slots that no variable names.
// They run their rounds in a frame of their own and, once it has returned, overwrite it with a
// frame of this size, which covers it with room to spare (the test of the stack a core leaves
// behind checks it).
inline constexpr size_t kVectorFrameWipe = 2048;

template <size_t N>
[[gnu::noinline]] void wipe_stack() {
  unsigned char area[N];
  TESSREL_cleanse(area, sizeof(area));
}

}  // namespace tsrl::chacha
