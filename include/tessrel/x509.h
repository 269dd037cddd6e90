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

/* Attribute ::= SEQUENCE { type OBJECT IDENTIFIER, values SET OF ANY } (RFC 2986 section 4.1,
 * RFC 5958 section 2). Stacks of attributes are TESSREL_STACKs owned by their holder. */
typedef struct x509_attributes_st X509_ATTRIBUTE;
DECLARE_ASN1_FUNCTIONS(X509_ATTRIBUTE)
X509_ATTRIBUTE *X509_ATTRIBUTE_dup(const X509_ATTRIBUTE *a);
X509_ATTRIBUTE *X509_ATTRIBUTE_create(int nid, int atrtype, void *value);
X509_ATTRIBUTE *X509_ATTRIBUTE_create_by_NID(X509_ATTRIBUTE **attr, int nid, int atrtype,
                                             const void *data, int len);
X509_ATTRIBUTE *X509_ATTRIBUTE_create_by_OBJ(X509_ATTRIBUTE **attr, const ASN1_OBJECT *obj,
                                             int atrtype, const void *data, int len);
X509_ATTRIBUTE *X509_ATTRIBUTE_create_by_txt(X509_ATTRIBUTE **attr, const char *atrname, int type,
                                             const unsigned char *bytes, int len);
int X509_ATTRIBUTE_set1_object(X509_ATTRIBUTE *attr, const ASN1_OBJECT *obj);
int X509_ATTRIBUTE_set1_data(X509_ATTRIBUTE *attr, int attrtype, const void *data, int len);
void *X509_ATTRIBUTE_get0_data(X509_ATTRIBUTE *attr, int idx, int atrtype, void *data);
int X509_ATTRIBUTE_count(const X509_ATTRIBUTE *attr);
ASN1_OBJECT *X509_ATTRIBUTE_get0_object(X509_ATTRIBUTE *attr);
ASN1_TYPE *X509_ATTRIBUTE_get0_type(X509_ATTRIBUTE *attr, int idx);

int X509at_get_attr_count(const TESSREL_STACK *x);
int X509at_get_attr_by_NID(const TESSREL_STACK *x, int nid, int lastpos);
int X509at_get_attr_by_OBJ(const TESSREL_STACK *x, const ASN1_OBJECT *obj, int lastpos);
X509_ATTRIBUTE *X509at_get_attr(const TESSREL_STACK *x, int loc);
X509_ATTRIBUTE *X509at_delete_attr(TESSREL_STACK *x, int loc);
TESSREL_STACK *X509at_add1_attr(TESSREL_STACK **x, X509_ATTRIBUTE *attr);
TESSREL_STACK *X509at_add1_attr_by_OBJ(TESSREL_STACK **x, const ASN1_OBJECT *obj, int type,
                                       const unsigned char *bytes, int len);
TESSREL_STACK *X509at_add1_attr_by_NID(TESSREL_STACK **x, int nid, int type,
                                       const unsigned char *bytes, int len);
TESSREL_STACK *X509at_add1_attr_by_txt(TESSREL_STACK **x, const char *attrname, int type,
                                       const unsigned char *bytes, int len);
void *X509at_get0_data_by_OBJ(const TESSREL_STACK *x, const ASN1_OBJECT *obj, int lastpos,
                              int type);

/* Validity ::= SEQUENCE { notBefore Time, notAfter Time } (RFC 5280 section 4.1.2.5). */
typedef struct X509_val_st X509_VAL;
DECLARE_ASN1_FUNCTIONS(X509_VAL)

/* PrivateKeyInfo (RFC 5208 section 5); the key octets are wiped when it is freed. */
typedef struct pkcs8_priv_key_info_st PKCS8_PRIV_KEY_INFO;
DECLARE_ASN1_FUNCTIONS(PKCS8_PRIV_KEY_INFO)
int PKCS8_pkey_set0(PKCS8_PRIV_KEY_INFO *priv, ASN1_OBJECT *aobj, int version, int ptype,
                    void *pval, unsigned char *penc, int penclen);
int PKCS8_pkey_get0(const ASN1_OBJECT **ppkalg, const unsigned char **pk, int *ppklen,
                    const X509_ALGOR **pa, const PKCS8_PRIV_KEY_INFO *p8);
const TESSREL_STACK *PKCS8_pkey_get0_attrs(const PKCS8_PRIV_KEY_INFO *p8);
int PKCS8_pkey_add1_attr_by_NID(PKCS8_PRIV_KEY_INFO *p8, int nid, int type,
                                const unsigned char *bytes, int len);
int PKCS8_pkey_add1_attr_by_OBJ(PKCS8_PRIV_KEY_INFO *p8, const ASN1_OBJECT *obj, int type,
                                const unsigned char *bytes, int len);
int PKCS8_pkey_add1_attr(PKCS8_PRIV_KEY_INFO *p8, X509_ATTRIBUTE *attr);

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
