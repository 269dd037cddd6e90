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
[[nodiscard]] int tsrl_sm2_plaintext_size(const unsigned char* ct, size_t ct_size,
                                          size_t* pt_size);
[[nodiscard]] int tsrl_sm2_encrypt(const EC_KEY* key, const EVP_MD* digest, const unsigned char* msg,
                                   size_t msg_len, unsigned char* ciphertext_buf,
                                   size_t* ciphertext_len);
[[nodiscard]] int tsrl_sm2_decrypt(const EC_KEY* key, const EVP_MD* digest,
                                   const unsigned char* ciphertext, size_t ciphertext_len,
                                   unsigned char* ptext_buf, size_t* ptext_len);
