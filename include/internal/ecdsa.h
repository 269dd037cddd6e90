// The ECDSA signature value and the ECDSA operations inside the library: the key-method and
// curve-method entries and the deterministic signing of the signature provider.
#pragma once

#include <cstddef>

#include "tessrel/ec.h"

struct ECDSA_SIG_st {
  BIGNUM* r;
  BIGNUM* s;
};

// The DER signature into out, which holds outsize bytes: its length, or -1 when it does not fit
// or a value is missing or negative (nothing is written then).
[[nodiscard]] int tsrl_ecdsa_sig_to_der(const ECDSA_SIG* sig, unsigned char* out, size_t outsize);

// m = the leftmost bits of the digest, as many as the order has (a shorter digest whole);
// *used_len, when given, receives the digest bytes read. 1 or 0 (recorded).
[[nodiscard]] int tsrl_ecdsa_digest_to_bn(BIGNUM* m, const BIGNUM* order, const unsigned char* dgst,
                                          int dlen, int* used_len);

// Nonce sources of the signing set-up.
inline constexpr unsigned int kEcdsaNonceHedged = 0;
inline constexpr unsigned int kEcdsaNonceRfc6979 = 1;

// The built-in key-method entries.
[[nodiscard]] int tsrl_ecdsa_sign(int type, const unsigned char* dgst, int dlen, unsigned char* sig,
                                  unsigned int* siglen, const BIGNUM* kinv, const BIGNUM* r,
                                  EC_KEY* eckey);
[[nodiscard]] int tsrl_ecdsa_sign_setup(EC_KEY* eckey, BN_CTX* ctx, BIGNUM** kinvp, BIGNUM** rp);
[[nodiscard]] ECDSA_SIG* tsrl_ecdsa_sign_sig(const unsigned char* dgst, int dlen,
                                             const BIGNUM* in_kinv, const BIGNUM* in_r,
                                             EC_KEY* eckey);
[[nodiscard]] int tsrl_ecdsa_verify(int type, const unsigned char* dgst, int dgst_len,
                                    const unsigned char* sigbuf, int sig_len, EC_KEY* eckey);
[[nodiscard]] int tsrl_ecdsa_verify_sig(const unsigned char* dgst, int dgst_len,
                                        const ECDSA_SIG* sig, EC_KEY* eckey);

// The curve-method entries, carried by every built-in curve method.
[[nodiscard]] int tsrl_ecdsa_simple_sign_setup(EC_KEY* eckey, BN_CTX* ctx, BIGNUM** kinvp,
                                               BIGNUM** rp);
[[nodiscard]] ECDSA_SIG* tsrl_ecdsa_simple_sign_sig(const unsigned char* dgst, int dlen,
                                                    const BIGNUM* in_kinv, const BIGNUM* in_r,
                                                    EC_KEY* eckey);
[[nodiscard]] int tsrl_ecdsa_simple_verify_sig(const unsigned char* dgst, int dgst_len,
                                               const ECDSA_SIG* sig, EC_KEY* eckey);

// Signs with the nonce of nonce_type (kEcdsaNonceRfc6979 with the digest mdname, else hedged)
// into sig, which holds sigsize bytes; *siglen receives the DER length. 1 or 0.
[[nodiscard]] int tsrl_ecdsa_deterministic_sign(const unsigned char* dgst, int dlen,
                                                unsigned char* sig, unsigned int* siglen,
                                                size_t sigsize, EC_KEY* eckey,
                                                unsigned int nonce_type, const char* mdname,
                                                TSRL_LIB_CTX* libctx, const char* propq);
