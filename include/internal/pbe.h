// The password-based-encryption pieces that are reached only through the scheme table or from
// other modules of the library.
#pragma once

#include "tessrel/pkcs5.h"

extern "C" {
EVP_PBE_KEYGEN PKCS5_v2_PBKDF2_keyivgen;
EVP_PBE_KEYGEN_EX PKCS5_v2_PBKDF2_keyivgen_ex;
}

// PBKDF2 with HMAC over the digest (RFC 8018 section 5.2) through the provider KDF, with the
// provider's lower bounds on salt and iteration count waived as PKCS#5 allows.
[[nodiscard]] int tsrl_pkcs5_pbkdf2_hmac_ex(const char* pass, int passlen,
                                            const unsigned char* salt, int saltlen, int iter,
                                            const EVP_MD* digest, int keylen, unsigned char* out,
                                            TSRL_LIB_CTX* libctx, const char* propq);
