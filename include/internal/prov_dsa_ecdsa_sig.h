// The default provider's DSA and ECDSA signature implementations: the plain algorithms, which
// take any digest of the SHA families, and one fixed-digest algorithm per digest.
#pragma once

#include "tessrel/core.h"

// Declares the dispatch tables by address only, so that an algorithm row can name one as its
// implementation while the entries stay with the signature code.
extern const TSRL_DISPATCH tsrl_dsa_signature_functions[];
extern const TSRL_DISPATCH tsrl_dsa_sha1_signature_functions[];
extern const TSRL_DISPATCH tsrl_dsa_sha224_signature_functions[];
extern const TSRL_DISPATCH tsrl_dsa_sha256_signature_functions[];
extern const TSRL_DISPATCH tsrl_dsa_sha384_signature_functions[];
extern const TSRL_DISPATCH tsrl_dsa_sha512_signature_functions[];
// SHA3-224 and SHA-224 both give 28 bytes but are different functions, so a signature made under
// one does not verify under the other.
extern const TSRL_DISPATCH tsrl_dsa_sha3_224_signature_functions[];
extern const TSRL_DISPATCH tsrl_dsa_sha3_256_signature_functions[];
extern const TSRL_DISPATCH tsrl_dsa_sha3_384_signature_functions[];
extern const TSRL_DISPATCH tsrl_dsa_sha3_512_signature_functions[];

// The ECDSA tables repeat the DSA set digest for digest; the key types differ, so a table of one
// set cannot stand in for the other.
extern const TSRL_DISPATCH tsrl_ecdsa_signature_functions[];
extern const TSRL_DISPATCH tsrl_ecdsa_sha1_signature_functions[];
extern const TSRL_DISPATCH tsrl_ecdsa_sha224_signature_functions[];
extern const TSRL_DISPATCH tsrl_ecdsa_sha256_signature_functions[];
extern const TSRL_DISPATCH tsrl_ecdsa_sha384_signature_functions[];
extern const TSRL_DISPATCH tsrl_ecdsa_sha512_signature_functions[];
extern const TSRL_DISPATCH tsrl_ecdsa_sha3_224_signature_functions[];
extern const TSRL_DISPATCH tsrl_ecdsa_sha3_256_signature_functions[];
extern const TSRL_DISPATCH tsrl_ecdsa_sha3_384_signature_functions[];
extern const TSRL_DISPATCH tsrl_ecdsa_sha3_512_signature_functions[];
