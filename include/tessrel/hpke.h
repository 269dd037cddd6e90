/* Hybrid public-key encryption (RFC 9180): suites of a KEM, a KDF and an AEAD, and the sender's
 * and recipient's contexts that encapsulate, seal, open and export. */
#ifndef TESSREL_HPKE_H
#define TESSREL_HPKE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tsrl_lib_ctx_st TSRL_LIB_CTX;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct tsrl_hpke_ctx_st TSRL_HPKE_CTX;

#define TSRL_HPKE_MODE_BASE 0
#define TSRL_HPKE_MODE_PSK 1
#define TSRL_HPKE_MODE_AUTH 2
#define TSRL_HPKE_MODE_PSKAUTH 3

#define TSRL_HPKE_ROLE_SENDER 0
#define TSRL_HPKE_ROLE_RECEIVER 1

/* The registry values of RFC 9180 section 7. */
#define TSRL_HPKE_KEM_ID_P256 0x0010
#define TSRL_HPKE_KEM_ID_P384 0x0011
#define TSRL_HPKE_KEM_ID_P521 0x0012
#define TSRL_HPKE_KEM_ID_X25519 0x0020
#define TSRL_HPKE_KEM_ID_X448 0x0021
#define TSRL_HPKE_KDF_ID_HKDF_SHA256 0x0001
#define TSRL_HPKE_KDF_ID_HKDF_SHA384 0x0002
#define TSRL_HPKE_KDF_ID_HKDF_SHA512 0x0003
#define TSRL_HPKE_AEAD_ID_AES_GCM_128 0x0001
#define TSRL_HPKE_AEAD_ID_AES_GCM_256 0x0002
#define TSRL_HPKE_AEAD_ID_CHACHA_POLY1305 0x0003
#define TSRL_HPKE_AEAD_ID_EXPORTONLY 0xFFFF

/* The longest suite string is shorter than this. */
#define TSRL_HPKE_MAX_SUITESTR 38

typedef struct {
  uint16_t kem_id;
  uint16_t kdf_id;
  uint16_t aead_id;
} TSRL_HPKE_SUITE;

int TSRL_HPKE_str2suite(const char *str, TSRL_HPKE_SUITE *suite);
int TSRL_HPKE_suite_check(TSRL_HPKE_SUITE suite);
size_t TSRL_HPKE_get_recommended_ikmelen(TSRL_HPKE_SUITE suite);
size_t TSRL_HPKE_get_public_encap_size(TSRL_HPKE_SUITE suite);
size_t TSRL_HPKE_get_ciphertext_size(TSRL_HPKE_SUITE suite, size_t clearlen);

TSRL_HPKE_CTX *TSRL_HPKE_CTX_new(int mode, TSRL_HPKE_SUITE suite, int role, TSRL_LIB_CTX *libctx,
                                 const char *propq);
void TSRL_HPKE_CTX_free(TSRL_HPKE_CTX *ctx);

int TSRL_HPKE_CTX_set1_psk(TSRL_HPKE_CTX *ctx, const char *pskid, const unsigned char *psk,
                           size_t psklen);
int TSRL_HPKE_CTX_set1_ikme(TSRL_HPKE_CTX *ctx, const unsigned char *ikme, size_t ikmelen);
int TSRL_HPKE_CTX_set1_authpriv(TSRL_HPKE_CTX *ctx, EVP_PKEY *priv);
int TSRL_HPKE_CTX_set1_authpub(TSRL_HPKE_CTX *ctx, const unsigned char *pub, size_t publen);
int TSRL_HPKE_CTX_get_seq(TSRL_HPKE_CTX *ctx, uint64_t *seq);
int TSRL_HPKE_CTX_set_seq(TSRL_HPKE_CTX *ctx, uint64_t seq);

int TSRL_HPKE_encap(TSRL_HPKE_CTX *ctx, unsigned char *enc, size_t *enclen,
                    const unsigned char *pub, size_t publen, const unsigned char *info,
                    size_t infolen);
int TSRL_HPKE_decap(TSRL_HPKE_CTX *ctx, const unsigned char *enc, size_t enclen,
                    EVP_PKEY *recippriv, const unsigned char *info, size_t infolen);
int TSRL_HPKE_seal(TSRL_HPKE_CTX *ctx, unsigned char *ct, size_t *ctlen, const unsigned char *aad,
                   size_t aadlen, const unsigned char *pt, size_t ptlen);
int TSRL_HPKE_open(TSRL_HPKE_CTX *ctx, unsigned char *pt, size_t *ptlen, const unsigned char *aad,
                   size_t aadlen, const unsigned char *ct, size_t ctlen);
int TSRL_HPKE_export(TSRL_HPKE_CTX *ctx, unsigned char *secret, size_t secretlen,
                     const unsigned char *label, size_t labellen);

int TSRL_HPKE_keygen(TSRL_HPKE_SUITE suite, unsigned char *pub, size_t *publen, EVP_PKEY **priv,
                     const unsigned char *ikm, size_t ikmlen, TSRL_LIB_CTX *libctx,
                     const char *propq);
int TSRL_HPKE_get_grease_value(const TSRL_HPKE_SUITE *suite_in, TSRL_HPKE_SUITE *suite,
                               unsigned char *enc, size_t *enclen, unsigned char *ct, size_t ctlen,
                               TSRL_LIB_CTX *libctx, const char *propq);

/* The same with the suite passed by address (the interface slots). */
TSRL_HPKE_CTX *TSRL_HPKE_CTX_new_by_ptr(int mode, const TSRL_HPKE_SUITE *suite, int role,
                                        TSRL_LIB_CTX *libctx, const char *propq);
int TSRL_HPKE_keygen_by_ptr(const TSRL_HPKE_SUITE *suite, unsigned char *pub, size_t *publen,
                            EVP_PKEY **priv, const unsigned char *ikm, size_t ikmlen,
                            TSRL_LIB_CTX *libctx, const char *propq);
int TSRL_HPKE_suite_check_by_ptr(const TSRL_HPKE_SUITE *suite);
size_t TSRL_HPKE_get_recommended_ikmelen_by_ptr(const TSRL_HPKE_SUITE *suite);
size_t TSRL_HPKE_get_public_encap_size_by_ptr(const TSRL_HPKE_SUITE *suite);
size_t TSRL_HPKE_get_ciphertext_size_by_ptr(const TSRL_HPKE_SUITE *suite, size_t clearlen);

#ifdef __cplusplus
}
#endif

#endif
