/* The public-key ASN.1 method registry: lookups by key type and PEM name, and the constructors
 * and setters of application methods. */
#ifndef TESSREL_AMETH_H
#define TESSREL_AMETH_H

#include <stddef.h>

#include "tessrel/asn1.h"
#include "tessrel/engine.h"
#include "tessrel/evp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* These are separate bits, so one method can carry several at once: 0x1 | 0x4 gives 0x5. Test them
   with & and not with ==. They are the values for the flags argument of EVP_PKEY_asn1_new and for
   the word that EVP_PKEY_asn1_get0_info stores through ppkey_flags. */
#define ASN1_PKEY_ALIAS 0x1
#define ASN1_PKEY_DYNAMIC 0x2
#define ASN1_PKEY_SIGPARAM_NULL 0x4

typedef struct X509_pubkey_st X509_PUBKEY;
typedef struct pkcs8_priv_key_info_st PKCS8_PRIV_KEY_INFO;
typedef struct x509_sig_info_st X509_SIG_INFO;

int EVP_PKEY_asn1_get_count(void);
/* The result is const, so it fits neither EVP_PKEY_asn1_free nor the setters without a cast. To
   vary an existing method, make a new one and use EVP_PKEY_asn1_copy on it. */
const EVP_PKEY_ASN1_METHOD *EVP_PKEY_asn1_get0(int idx);
const EVP_PKEY_ASN1_METHOD *EVP_PKEY_asn1_find(ENGINE **pe, int type);
/* The explicit length lets str point into longer text: in the label "EC PRIVATE KEY" the name "EC"
   is passed with len 2 and needs no terminator. */
const EVP_PKEY_ASN1_METHOD *EVP_PKEY_asn1_find_str(ENGINE **pe, const char *str, int len);
int EVP_PKEY_asn1_add0(const EVP_PKEY_ASN1_METHOD *ameth);
/* Both arguments are ints and the target comes first, so a swapped call still compiles. */
int EVP_PKEY_asn1_add_alias(int to, int from);
int EVP_PKEY_asn1_get0_info(int *ppkey_id, int *pkey_base_id, int *ppkey_flags, const char **pinfo,
                            const char **ppem_str, const EVP_PKEY_ASN1_METHOD *ameth);
/* Here the PEM name comes before the info text, while EVP_PKEY_asn1_get0_info returns the info
   text first. All four are character pointers, so the compiler won't notice a mix-up. */
EVP_PKEY_ASN1_METHOD *EVP_PKEY_asn1_new(int id, int flags, const char *pem_str, const char *info);
void EVP_PKEY_asn1_copy(EVP_PKEY_ASN1_METHOD *dst, const EVP_PKEY_ASN1_METHOD *src);
void EVP_PKEY_asn1_free(EVP_PKEY_ASN1_METHOD *ameth);
const EVP_PKEY_ASN1_METHOD *EVP_PKEY_get0_asn1(const EVP_PKEY *pkey);

/* The callbacks are matched by position only. The last two have the same type, so swapping them
   compiles and exchanges the size with the bit count. */
void EVP_PKEY_asn1_set_public(
    EVP_PKEY_ASN1_METHOD *ameth, int (*pub_decode)(EVP_PKEY *pk, const X509_PUBKEY *pub),
    int (*pub_encode)(X509_PUBKEY *pub, const EVP_PKEY *pk),
    int (*pub_cmp)(const EVP_PKEY *a, const EVP_PKEY *b),
    int (*pub_print)(BIO *out, const EVP_PKEY *pkey, int indent, ASN1_PCTX *pctx),
    int (*pkey_size)(const EVP_PKEY *pk), int (*pkey_bits)(const EVP_PKEY *pk));
void EVP_PKEY_asn1_set_private(EVP_PKEY_ASN1_METHOD *ameth,
                               int (*priv_decode)(EVP_PKEY *pk, const PKCS8_PRIV_KEY_INFO *p8inf),
                               int (*priv_encode)(PKCS8_PRIV_KEY_INFO *p8, const EVP_PKEY *pk),
                               int (*priv_print)(BIO *out, const EVP_PKEY *pkey, int indent,
                                                 ASN1_PCTX *pctx));
/* The decoder gets a pointer to the caller's pointer and can move it past the octets it used. The
   encoder gets no capacity, so the room has to be settled before it writes. */
void EVP_PKEY_asn1_set_param(
    EVP_PKEY_ASN1_METHOD *ameth,
    int (*param_decode)(EVP_PKEY *pkey, const unsigned char **pder, int derlen),
    int (*param_encode)(const EVP_PKEY *pkey, unsigned char **pder),
    int (*param_missing)(const EVP_PKEY *pk), int (*param_copy)(EVP_PKEY *to, const EVP_PKEY *from),
    int (*param_cmp)(const EVP_PKEY *a, const EVP_PKEY *b),
    int (*param_print)(BIO *out, const EVP_PKEY *pkey, int indent, ASN1_PCTX *pctx));
void EVP_PKEY_asn1_set_free(EVP_PKEY_ASN1_METHOD *ameth, void (*pkey_free)(EVP_PKEY *pkey));
void EVP_PKEY_asn1_set_ctrl(EVP_PKEY_ASN1_METHOD *ameth,
                            int (*pkey_ctrl)(EVP_PKEY *pkey, int op, long arg1, void *arg2));
void EVP_PKEY_asn1_set_security_bits(EVP_PKEY_ASN1_METHOD *ameth,
                                     int (*pkey_security_bits)(const EVP_PKEY *pk));
/* Verifying reads one algorithm identifier, but signing can fill two, because structures such as
   X.509 certificates carry the identifier both inside and outside the signed part. */
void EVP_PKEY_asn1_set_item(EVP_PKEY_ASN1_METHOD *ameth,
                            int (*item_verify)(EVP_MD_CTX *ctx, const ASN1_ITEM *it,
                                               const void *data, const X509_ALGOR *a,
                                               const ASN1_BIT_STRING *sig, EVP_PKEY *pkey),
                            int (*item_sign)(EVP_MD_CTX *ctx, const ASN1_ITEM *it, const void *data,
                                             X509_ALGOR *alg1, X509_ALGOR *alg2,
                                             ASN1_BIT_STRING *sig));
void EVP_PKEY_asn1_set_siginf(EVP_PKEY_ASN1_METHOD *ameth,
                              int (*siginf_set)(X509_SIG_INFO *siginf, const X509_ALGOR *alg,
                                                const ASN1_STRING *sig));
/* The callbacks of the three check setters and of the security-bits setter share one type, so a
   function handed to the wrong setter goes unnoticed. */
void EVP_PKEY_asn1_set_check(EVP_PKEY_ASN1_METHOD *ameth, int (*pkey_check)(const EVP_PKEY *pk));
void EVP_PKEY_asn1_set_public_check(EVP_PKEY_ASN1_METHOD *ameth,
                                    int (*pkey_pub_check)(const EVP_PKEY *pk));
void EVP_PKEY_asn1_set_param_check(EVP_PKEY_ASN1_METHOD *ameth,
                                   int (*pkey_param_check)(const EVP_PKEY *pk));
void EVP_PKEY_asn1_set_set_priv_key(EVP_PKEY_ASN1_METHOD *ameth,
                                    int (*set_priv_key)(EVP_PKEY *pk, const unsigned char *priv,
                                                        size_t len));
void EVP_PKEY_asn1_set_set_pub_key(EVP_PKEY_ASN1_METHOD *ameth,
                                   int (*set_pub_key)(EVP_PKEY *pk, const unsigned char *pub,
                                                      size_t len));
/* The length is a pointer here, unlike in the two setters above, so the callback can report how
   many octets the key takes. */
void EVP_PKEY_asn1_set_get_priv_key(EVP_PKEY_ASN1_METHOD *ameth,
                                    int (*get_priv_key)(const EVP_PKEY *pk, unsigned char *priv,
                                                        size_t *len));
void EVP_PKEY_asn1_set_get_pub_key(EVP_PKEY_ASN1_METHOD *ameth,
                                   int (*get_pub_key)(const EVP_PKEY *pk, unsigned char *pub,
                                                      size_t *len));

#ifdef __cplusplus
}
#endif

#endif
