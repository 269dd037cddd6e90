// The Argon2 memory block and its compression G (RFC 9106 section 3.5), shared by the KDF and the
// vector form of the compression that the processor-capability word can select.
#pragma once

#include <cstdint>

namespace tsrl::argon2 {

inline constexpr uint32_t kBlockWords = 128, kBlockBytes = 1024;

// 128 64-bit words; the byte form is the words in little-endian order.
struct alignas(16) Block {
  uint64_t v[kBlockWords];
};

// The compression's two 1024-byte work blocks, held by the caller for a whole derivation so that
// they are wiped once, when it ends.
struct WorkBlocks {
  Block r;
  Block t;
};

// Told word 0 of a new block as soon as the compression has it final, so that the caller can
// start fetching the next reference block (which that word chooses in data-dependent addressing)
// while the rest of the compression runs.
struct Lookahead {
  void (*fn)(const Lookahead* self, uint64_t word0);
};

// next = P(prev XOR ref) XOR prev XOR ref, XOR-ed into the existing next block when with_xor is
// set; ahead, when given, is called once with next's word 0 before the compression ends. next may
// be ref (the address generator compresses a block into itself).
using FillBlockFn = void (*)(const Block* prev, const Block* ref, Block* next, bool with_xor,
                             WorkBlocks* w, const Lookahead* ahead);

#if defined(__x86_64__) || defined(__i386__)
#define TSRL_ARGON2_VECTOR_FILL 1
// The SSSE3 form: two words per register, the diagonal step by byte alignment.
void fill_block_ssse3(const Block* prev, const Block* ref, Block* next, bool with_xor,
                      WorkBlocks* w, const Lookahead* ahead);
#endif

}  // namespace tsrl::argon2
