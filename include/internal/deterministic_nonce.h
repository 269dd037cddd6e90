// Deterministic DSA and ECDSA nonces (RFC 6979 section 3.3), drawn from "HMAC-DRBG-KDF".
#pragma once

#include <cstddef>

#include "tessrel/bn.h"
#include "tessrel/crypto.h"

// k in [2, q) from the private key x and the message digest h (hlen bytes); mdname names the
// signature's digest, which is also the HMAC digest of the generator. The same key, digest and
// message always give the same k. 1 on success, 0 on failure (out unspecified); records no errors
// of its own.
[[nodiscard]] int tsrl_gen_deterministic_nonce_rfc6979(BIGNUM* out, const BIGNUM* q,
                                                       const BIGNUM* priv, const unsigned char* hm,
                                                       size_t hmlen, const char* mdname,
                                                       TSRL_LIB_CTX* libctx, const char* propq);

// The same generator's candidate after `skip` acceptable ones: the nonce to use when the
// signatures from the earlier candidates had a zero r or s (RFC 6979 section 3.2 step h.3).
[[nodiscard]] int tsrl_gen_deterministic_nonce_rfc6979_next(
    BIGNUM* out, const BIGNUM* q, const BIGNUM* priv, const unsigned char* hm, size_t hmlen,
    const char* mdname, TSRL_LIB_CTX* libctx, const char* propq, unsigned int skip);
