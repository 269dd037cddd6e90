/* PKCS#12 password-based encryption of buffers and encoded values, and encrypted PKCS#8
 * private-key infos (EncryptedPrivateKeyInfo, RFC 5208 section 6). */
#ifndef TESSREL_PKCS12_H
#define TESSREL_PKCS12_H

#include "tessrel/asn1.h"
#include "tessrel/evp.h"
#include "tessrel/pkcs12_reasons.h"
#include "tessrel/x509.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PKCS12_KEY_ID 1
#define PKCS12_IV_ID 2
#define PKCS12_MAC_ID 3

unsigned char *PKCS12_pbe_crypt_ex(const X509_ALGOR *algor, const char *pass, int passlen,
                                   const unsigned char *in, int inlen, unsigned char **data,
                                   int *datalen, int en_de, TSRL_LIB_CTX *libctx,
                                   const char *propq);
unsigned char *PKCS12_pbe_crypt(const X509_ALGOR *algor, const char *pass, int passlen,
                                const unsigned char *in, int inlen, unsigned char **data,
                                int *datalen, int en_de);
void *PKCS12_item_decrypt_d2i_ex(const X509_ALGOR *algor, const ASN1_ITEM *it, const char *pass,
                                 int passlen, const ASN1_OCTET_STRING *oct, int zbuf,
                                 TSRL_LIB_CTX *libctx, const char *propq);
void *PKCS12_item_decrypt_d2i(const X509_ALGOR *algor, const ASN1_ITEM *it, const char *pass,
                              int passlen, const ASN1_OCTET_STRING *oct, int zbuf);
ASN1_OCTET_STRING *PKCS12_item_i2d_encrypt_ex(X509_ALGOR *algor, const ASN1_ITEM *it,
                                              const char *pass, int passlen, void *obj, int zbuf,
                                              TSRL_LIB_CTX *libctx, const char *propq);
ASN1_OCTET_STRING *PKCS12_item_i2d_encrypt(X509_ALGOR *algor, const ASN1_ITEM *it, const char *pass,
                                           int passlen, void *obj, int zbuf);

X509_SIG *PKCS8_encrypt_ex(int pbe_nid, const EVP_CIPHER *cipher, const char *pass, int passlen,
                           unsigned char *salt, int saltlen, int iter, PKCS8_PRIV_KEY_INFO *p8inf,
                           TSRL_LIB_CTX *libctx, const char *propq);
X509_SIG *PKCS8_encrypt(int pbe_nid, const EVP_CIPHER *cipher, const char *pass, int passlen,
                        unsigned char *salt, int saltlen, int iter, PKCS8_PRIV_KEY_INFO *p8inf);
X509_SIG *PKCS8_set0_pbe_ex(const char *pass, int passlen, PKCS8_PRIV_KEY_INFO *p8inf,
                            X509_ALGOR *pbe, TSRL_LIB_CTX *libctx, const char *propq);
X509_SIG *PKCS8_set0_pbe(const char *pass, int passlen, PKCS8_PRIV_KEY_INFO *p8inf,
                         X509_ALGOR *pbe);
PKCS8_PRIV_KEY_INFO *PKCS8_decrypt_ex(const X509_SIG *p8, const char *pass, int passlen,
                                      TSRL_LIB_CTX *libctx, const char *propq);
PKCS8_PRIV_KEY_INFO *PKCS8_decrypt(const X509_SIG *p8, const char *pass, int passlen);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_PKCS12_H */
