// MD5 inside the library: the block routine, and the MD5-SHA1 combination of the TLS versions
// before 1.2.
#pragma once

#include <cstddef>

#include "tessrel/md5.h"
#include "tessrel/sha.h"

extern "C" {

// Compresses `num` consecutive 64-byte blocks into the chaining words.
void md5_block_data_order(MD5_CTX* c, const void* in, size_t num);

// The MD5 and SHA-1 computations over the same data; the digest is the MD5 digest followed by
// the SHA-1 digest (36 bytes).
typedef struct md5_sha1_st {
  MD5_CTX md5;
  SHA_CTX sha1;
} MD5_SHA1_CTX;

[[nodiscard]] int tsrl_md5_sha1_init(MD5_SHA1_CTX* ctx);
[[nodiscard]] int tsrl_md5_sha1_update(MD5_SHA1_CTX* ctx, const void* data, size_t len);
[[nodiscard]] int tsrl_md5_sha1_final(unsigned char* md, MD5_SHA1_CTX* ctx);
// The SSL 3.0 client-authentication step (RFC 6101 section 5.6.8) with the 48-byte master
// secret: -2 for a command other than 29, 0 for a null context, another length or a failing
// step, else 1; tsrl_md5_sha1_final then gives the hash.
[[nodiscard]] int tsrl_md5_sha1_ctrl(MD5_SHA1_CTX* ctx, int cmd, int mslen, void* ms);

}  // extern "C"
