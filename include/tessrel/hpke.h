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

/* The same with the suite passed by address (the interface slots). */
int TSRL_HPKE_suite_check_by_ptr(const TSRL_HPKE_SUITE *suite);
size_t TSRL_HPKE_get_recommended_ikmelen_by_ptr(const TSRL_HPKE_SUITE *suite);
size_t TSRL_HPKE_get_public_encap_size_by_ptr(const TSRL_HPKE_SUITE *suite);
size_t TSRL_HPKE_get_ciphertext_size_by_ptr(const TSRL_HPKE_SUITE *suite, size_t clearlen);

#ifdef __cplusplus
}
#endif

#endif
