/* X.509 structures: the AlgorithmIdentifier and distinguished names. */
#ifndef TESSREL_X509_H
#define TESSREL_X509_H

#include "tessrel/asn1.h"
#include "tessrel/stack.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reasons of library 11 (ERR_LIB_X509). */
#include "tessrel/x509_reasons.h"

/* AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }
 * (RFC 5280 section 4.1.1.2). */
typedef struct X509_algor_st X509_ALGOR;

DECLARE_ASN1_FUNCTIONS(X509_ALGOR)
X509_ALGOR *X509_ALGOR_dup(const X509_ALGOR *a);
/* Takes over aobj and pval; ptype -1 removes the parameter, 0 leaves it as it is. */
int X509_ALGOR_set0(X509_ALGOR *alg, ASN1_OBJECT *aobj, int ptype, void *pval);
void X509_ALGOR_get0(const ASN1_OBJECT **paobj, int *pptype, const void **ppval,
                     const X509_ALGOR *algor);
int X509_ALGOR_cmp(const X509_ALGOR *a, const X509_ALGOR *b);
int X509_ALGOR_copy(X509_ALGOR *dest, const X509_ALGOR *src);
void X509_ALGOR_set_md(X509_ALGOR *alg, const EVP_MD *md);

/* DigestInfo and EncryptedPrivateKeyInfo. */
typedef struct X509_sig_st X509_SIG;
DECLARE_ASN1_FUNCTIONS(X509_SIG)
void X509_SIG_get0(const X509_SIG *sig, const X509_ALGOR **palg, const ASN1_OCTET_STRING **pdigest);
void X509_SIG_getm(X509_SIG *sig, X509_ALGOR **palg, ASN1_OCTET_STRING **pdigest);

/* Name ::= SEQUENCE OF RelativeDistinguishedName, RelativeDistinguishedName ::= SET OF
 * AttributeTypeAndValue (RFC 5280 section 4.1.2.4). A name holds its entries flat, each with the
 * number of the RDN it belongs to. */
typedef struct X509_name_st X509_NAME;
typedef struct X509_name_entry_st X509_NAME_ENTRY;

DECLARE_ASN1_FUNCTIONS(X509_NAME)
DECLARE_ASN1_FUNCTIONS(X509_NAME_ENTRY)
int X509_NAME_entry_count(const X509_NAME *name);
X509_NAME_ENTRY *X509_NAME_get_entry(const X509_NAME *name, int loc);
ASN1_OBJECT *X509_NAME_ENTRY_get_object(const X509_NAME_ENTRY *ne);
ASN1_STRING *X509_NAME_ENTRY_get_data(const X509_NAME_ENTRY *ne);
int X509_NAME_ENTRY_set(const X509_NAME_ENTRY *ne);

/* Name print flags (X509_NAME_print_ex); the string print flags share the word. */
#define XN_FLAG_SEP_MASK (0xfUL << 16)
#define XN_FLAG_COMPAT 0UL
#define XN_FLAG_SEP_COMMA_PLUS (1UL << 16)
#define XN_FLAG_SEP_CPLUS_SPC (2UL << 16)
#define XN_FLAG_SEP_SPLUS_SPC (3UL << 16)
#define XN_FLAG_SEP_MULTILINE (4UL << 16)
#define XN_FLAG_DN_REV (1UL << 20)
#define XN_FLAG_FN_MASK (0x3UL << 21)
#define XN_FLAG_FN_SN 0UL
#define XN_FLAG_FN_LN (1UL << 21)
#define XN_FLAG_FN_OID (2UL << 21)
#define XN_FLAG_FN_NONE (3UL << 21)
#define XN_FLAG_SPC_EQ (1UL << 23)
#define XN_FLAG_DUMP_UNKNOWN_FIELDS (1UL << 24)
#define XN_FLAG_FN_ALIGN (1UL << 25)

/* The one-line form "/C=US/O=Example"; a new allocation when buf is null. */
char *X509_NAME_oneline(const X509_NAME *a, char *buf, int size);
/* The one-line form with ", " between the entries; obase is not used. */
int X509_NAME_print(BIO *bp, const X509_NAME *name, int obase);
/* The flag-driven printer; the characters written, or -1. Flags 0 print as X509_NAME_print. */
int X509_NAME_print_ex(BIO *out, const X509_NAME *nm, int indent, unsigned long flags);

#ifdef __cplusplus
}
#endif

#endif
