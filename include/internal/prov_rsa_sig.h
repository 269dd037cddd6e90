// The default provider's RSA signatures: "RSA" (digest signing under every padding mode and the
// provider-hashed streaming forms) and the PKCS#1 v1.5 algorithms with a fixed digest.
#pragma once

#include "tessrel/core.h"

extern const TSRL_DISPATCH tsrl_rsa_signature_functions[];
extern const TSRL_DISPATCH tsrl_rsa_ripemd160_signature_functions[];
extern const TSRL_DISPATCH tsrl_rsa_sha1_signature_functions[];
extern const TSRL_DISPATCH tsrl_rsa_sha224_signature_functions[];
extern const TSRL_DISPATCH tsrl_rsa_sha256_signature_functions[];
extern const TSRL_DISPATCH tsrl_rsa_sha384_signature_functions[];
extern const TSRL_DISPATCH tsrl_rsa_sha512_signature_functions[];
extern const TSRL_DISPATCH tsrl_rsa_sha512_224_signature_functions[];
extern const TSRL_DISPATCH tsrl_rsa_sha512_256_signature_functions[];
extern const TSRL_DISPATCH tsrl_rsa_sha3_224_signature_functions[];
extern const TSRL_DISPATCH tsrl_rsa_sha3_256_signature_functions[];
extern const TSRL_DISPATCH tsrl_rsa_sha3_384_signature_functions[];
extern const TSRL_DISPATCH tsrl_rsa_sha3_512_signature_functions[];
extern const TSRL_DISPATCH tsrl_rsa_sm3_signature_functions[];
