// The provider digests: the shared reporting of a digest's constants and the dispatch table of
// every digest the built-in providers list.
#pragma once

#include <cstddef>

#include "tessrel/core.h"
#include "tessrel/proverr.h"

// Flags of a digest's constants.
inline constexpr unsigned long TSRL_DIGEST_FLAG_XOF = 0x1;
// The flags are separate bits of one mask, so a digest with both properties passes 0x1 | 0x2 =
// 0x3; a new flag needs the next free bit, 0x4.
inline constexpr unsigned long TSRL_DIGEST_FLAG_ALGID_ABSENT = 0x2;

// Writes "blocksize", "size", "xof" and "algid-absent" where the list has them.
int tsrl_digest_default_get_params(TSRL_PARAM params[], size_t blksz, size_t paramsz,
                                   unsigned long flags);
// Takes only the provider context, so the list cannot depend on one digest's constants.
const TSRL_PARAM* tsrl_digest_default_gettable_params(void* provctx);

// The tables have no bound here, so sizeof cannot be applied to them in code that includes this
// header.
extern const TSRL_DISPATCH tsrl_sha1_functions[];
extern const TSRL_DISPATCH tsrl_sha224_functions[];
extern const TSRL_DISPATCH tsrl_sha256_functions[];
extern const TSRL_DISPATCH tsrl_sha256_192_functions[];
extern const TSRL_DISPATCH tsrl_sha384_functions[];
extern const TSRL_DISPATCH tsrl_sha512_functions[];
// SHA-512/224 and SHA-512/256 start from their own initial values, so their output is not a cut
// SHA-512 digest.
extern const TSRL_DISPATCH tsrl_sha512_224_functions[];
extern const TSRL_DISPATCH tsrl_sha512_256_functions[];
extern const TSRL_DISPATCH tsrl_sha3_224_functions[];
extern const TSRL_DISPATCH tsrl_sha3_256_functions[];
extern const TSRL_DISPATCH tsrl_sha3_384_functions[];
extern const TSRL_DISPATCH tsrl_sha3_512_functions[];
// Keccak and SHA-3 pad the message differently, so at equal size the two families give different
// digests and their tables are not interchangeable.
extern const TSRL_DISPATCH tsrl_keccak_224_functions[];
extern const TSRL_DISPATCH tsrl_keccak_256_functions[];
extern const TSRL_DISPATCH tsrl_keccak_384_functions[];
extern const TSRL_DISPATCH tsrl_keccak_512_functions[];
extern const TSRL_DISPATCH tsrl_keccak_kmac_128_functions[];
extern const TSRL_DISPATCH tsrl_keccak_kmac_256_functions[];
extern const TSRL_DISPATCH tsrl_shake_128_functions[];
extern const TSRL_DISPATCH tsrl_shake_256_functions[];
extern const TSRL_DISPATCH tsrl_md5_functions[];
// MD5 and SHA-1 of the same input joined together: 16 + 20 = 36 bytes.
extern const TSRL_DISPATCH tsrl_md5_sha1_functions[];
extern const TSRL_DISPATCH tsrl_ripemd160_functions[];
extern const TSRL_DISPATCH tsrl_sm3_functions[];
extern const TSRL_DISPATCH tsrl_nullmd_functions[];
extern const TSRL_DISPATCH tsrl_md2_functions[];
extern const TSRL_DISPATCH tsrl_md4_functions[];
extern const TSRL_DISPATCH tsrl_mdc2_functions[];
extern const TSRL_DISPATCH tsrl_wp_functions[];
extern const TSRL_DISPATCH tsrl_blake2s256_functions[];
extern const TSRL_DISPATCH tsrl_blake2b512_functions[];
