// SM2 signatures (GB/T 32918.2) and public-key encryption (GB/T 32918.4) over an EC key: the
// routines the provider's SM2 signature and asymmetric cipher call.
#pragma once

#include <cstddef>

#include "internal/sm2_reasons.h"
#include "tessrel/asn1.h"
#include "tessrel/bn.h"
#include "tessrel/ec.h"
#include "tessrel/evp.h"

// The ciphertext: SEQUENCE { C1x INTEGER, C1y INTEGER, C3 OCTET STRING, C2 OCTET STRING }.
struct SM2_Ciphertext_st {
  BIGNUM* C1x;
  BIGNUM* C1y;
  ASN1_OCTET_STRING* C3;
  ASN1_OCTET_STRING* C2;
};
typedef struct SM2_Ciphertext_st SM2_Ciphertext;

extern "C" {
const ASN1_ITEM* SM2_Ciphertext_it(void);
SM2_Ciphertext* SM2_Ciphertext_new(void);
void SM2_Ciphertext_free(SM2_Ciphertext* a);
SM2_Ciphertext* d2i_SM2_Ciphertext(SM2_Ciphertext** a, const unsigned char** in, long len);
int i2d_SM2_Ciphertext(const SM2_Ciphertext* a, unsigned char** out);
}

// Encryption. The writers take the size of the caller's buffer in *ciphertext_len and
// *ptext_len and return the length written there.
[[nodiscard]] int tsrl_sm2_ciphertext_size(const EC_KEY* key, const EVP_MD* digest, size_t msg_len,
                                           size_t* ct_size);
[[nodiscard]] int tsrl_sm2_plaintext_size(const unsigned char* ct, size_t ct_size, size_t* pt_size);
[[nodiscard]] int tsrl_sm2_encrypt(const EC_KEY* key, const EVP_MD* digest,
                                   const unsigned char* msg, size_t msg_len,
                                   unsigned char* ciphertext_buf, size_t* ciphertext_len);
[[nodiscard]] int tsrl_sm2_decrypt(const EC_KEY* key, const EVP_MD* digest,
                                   const unsigned char* ciphertext, size_t ciphertext_len,
                                   unsigned char* ptext_buf, size_t* ptext_len);

// Signatures. The identifier is hashed exactly as given (at most 8190 bytes; empty is allowed).
// Verification gives 1 valid, 0 not valid, -1 when it could not be carried out.
[[nodiscard]] int tsrl_sm2_compute_z_digest(unsigned char* out, const EVP_MD* digest,
                                            const unsigned char* id, size_t id_len,
                                            const EC_KEY* key);
[[nodiscard]] BIGNUM* tsrl_sm2_compute_msg_hash(const EVP_MD* digest, const EC_KEY* key,
                                                const unsigned char* id, size_t id_len,
                                                const unsigned char* msg, size_t msg_len);
[[nodiscard]] ECDSA_SIG* tsrl_sm2_sig_gen(const EC_KEY* key, const BIGNUM* e);
[[nodiscard]] int tsrl_sm2_sig_verify(const EC_KEY* key, const ECDSA_SIG* sig, const BIGNUM* e);
[[nodiscard]] ECDSA_SIG* tsrl_sm2_do_sign(const EC_KEY* key, const EVP_MD* digest,
                                          const unsigned char* id, size_t id_len,
                                          const unsigned char* msg, size_t msg_len);
[[nodiscard]] int tsrl_sm2_do_verify(const EC_KEY* key, const EVP_MD* digest, const ECDSA_SIG* sig,
                                     const unsigned char* id, size_t id_len,
                                     const unsigned char* msg, size_t msg_len);
// The DER signature of e into sig, which holds sig_size bytes (at least ECDSA_size of the key);
// its length in *sig_len. 1, or -1 on failure.
[[nodiscard]] int tsrl_sm2_internal_sign(const unsigned char* dgst, int dgst_len,
                                         unsigned char* sig, size_t sig_size, unsigned int* sig_len,
                                         EC_KEY* key);
[[nodiscard]] int tsrl_sm2_internal_verify(const unsigned char* dgst, int dgst_len,
                                           const unsigned char* sig, int sig_len, EC_KEY* key);
// 1 when the private scalar d lies in [1, n - 2].
[[nodiscard]] int tsrl_sm2_key_private_check(const EC_KEY* key);
