/* The extension layer's building context, its configuration access, its value helpers and its
 * configuration-list reader. */
#ifndef TESSREL_X509V3_H
#define TESSREL_X509V3_H

#include "tessrel/asn1.h"
#include "tessrel/conf.h"
#include "tessrel/x509v3_reasons.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;
typedef struct X509_req_st X509_REQ;
typedef struct X509_crl_st X509_CRL;
typedef struct v3_ext_method X509V3_EXT_METHOD;

/* How a context reads sections and strings of its configuration database. */
typedef struct X509V3_CONF_METHOD_st {
  char *(*get_string)(void *db, const char *section, const char *name);
  TESSREL_STACK *(*get_section)(void *db, const char *section);
  void (*free_string)(void *db, char *string);
  void (*free_section)(void *db, TESSREL_STACK *section);
} X509V3_CONF_METHOD;

/* Test mode: types that copy data from the subject or issuer skip the copy. */
#define X509V3_CTX_TEST 0x1
/* The section adder replaces existing extensions of the same object. */
#define X509V3_CTX_REPLACE 0x2

typedef struct v3_ext_ctx {
  int flags;
  X509 *issuer_cert;
  X509 *subject_cert;
  X509_REQ *subject_req;
  X509_CRL *crl;
  const X509V3_CONF_METHOD *db_meth;
  void *db;
  EVP_PKEY *issuer_pkey;
} X509V3_CTX;

void X509V3_set_nconf(X509V3_CTX *ctx, CONF *conf);
/* The section as a stack of CONF_VALUE, handed back through X509V3_section_free. */
TESSREL_STACK *X509V3_get_section(X509V3_CTX *ctx, const char *section);
void X509V3_section_free(X509V3_CTX *ctx, TESSREL_STACK *section);

/* The pair's value as a boolean: 255 or 0 into *asn1_bool. */
int X509V3_get_value_bool(const CONF_VALUE *value, int *asn1_bool);
/* Decimal text below 128 bits, else "0x" (or "-0x") and hex digits; the caller frees it. */
char *i2s_ASN1_INTEGER(X509V3_EXT_METHOD *meth, const ASN1_INTEGER *aint);
/* Decimal or "0x" hexadecimal text, with an optional minus sign. */
ASN1_INTEGER *s2i_ASN1_INTEGER(X509V3_EXT_METHOD *meth, const char *value);

/* The CA test of a certificate's cached extensions: 0 not a CA, else 1, 3 or 4 by the sign
 * that makes it one; and the issuer test: 0, or the verification code of the mismatch. */
int X509_check_ca(X509 *x);
int X509_check_issued(X509 *issuer, X509 *subject);

/* "a:1, b ,c:x:y" as the pairs (a, 1), (b, no value), (c, x:y); null on a syntax error. */
TESSREL_STACK *X509V3_parse_list(const char *line);
void X509V3_conf_free(CONF_VALUE *val);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_X509V3_H */
