// SHA-1 and SHA-2 inside the library: the variants that are not exported, the block routines,
// the SSL 3.0 master-secret step and the SHA-1 one-shot that needs no provider.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessrel/sha.h"

extern "C" {

// SHA-256/192 (NIST SP 800-208): the SHA-256 initial value with a 24-byte output.
int tsrl_sha256_192_init(SHA256_CTX* c);
// SHA-512/224 and SHA-512/256 with their own initial values (FIPS 180-4 sections 5.3.6.1, 5.3.6.2).
int SHA512_224_Init(SHA512_CTX* c);
int SHA512_256_Init(SHA512_CTX* c);

// The block routines: compress `num` whole blocks (64 or 128 bytes) into the chaining words at
// the start of the record.
void sha1_block_data_order(SHA_CTX* c, const void* in, size_t num);
void sha256_process_blocks(SHA256_CTX* c, const void* in, size_t num);
void sha512_process_blocks(SHA512_CTX* c, const void* in, size_t num);
// The last block of a 96-byte message whose final 32 bytes are the big-endian words m (m, 0x80,
// zeros, the bit count 768), compressed into the chaining words h: the second block of an
// HMAC-SHA-256 over a 32-byte message, the step PBKDF2 repeats.
void sha256_compress_final32(uint32_t* h, const uint32_t* m);

// The outer step of the SSL 3.0 (RFC 6101) master-secret hash on a context that has absorbed
// the handshake messages: -2 for a command other than 29, 0 for a null context, a secret length
// other than 48 or a failing step, else 1. SHA1_Final then gives the result.
[[nodiscard]] int tsrl_sha1_ctrl(SHA_CTX* c, int cmd, int mslen, void* ms);

// SHA-1 of one buffer without fetching anything; with a null `md` the result goes to the
// calling task's own buffer. Returns the output, or null.
unsigned char* tsrl_sha1(const unsigned char* d, size_t n, unsigned char* md);

}  // extern "C"
