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
/* SEQUENCE OF AlgorithmIdentifier: a stack of X509_ALGOR. */
const ASN1_ITEM *X509_ALGORS_it(void);
TESSREL_STACK *d2i_X509_ALGORS(TESSREL_STACK **a, const unsigned char **in, long len);
int i2d_X509_ALGORS(const TESSREL_STACK *a, unsigned char **out);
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
/* A key from its PrivateKeyInfo and back. */
EVP_PKEY *EVP_PKCS82PKEY_ex(const PKCS8_PRIV_KEY_INFO *p8, TSRL_LIB_CTX *libctx, const char *propq);
EVP_PKEY *EVP_PKCS82PKEY(const PKCS8_PRIV_KEY_INFO *p8);
PKCS8_PRIV_KEY_INFO *EVP_PKEY2PKCS8(const EVP_PKEY *pkey);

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
X509_NAME *X509_NAME_dup(const X509_NAME *a);
X509_NAME_ENTRY *X509_NAME_ENTRY_dup(const X509_NAME_ENTRY *a);
/* Replaces *xn by a copy of name; 1 or 0 (when *xn already is name: whether it is non-null). */
int X509_NAME_set(X509_NAME **xn, const X509_NAME *name);
/* The name's DER, brought up to date (borrowed). */
int X509_NAME_get0_der(const X509_NAME *nm, const unsigned char **pder, size_t *pderlen);
int X509_NAME_get_index_by_NID(const X509_NAME *name, int nid, int lastpos);
int X509_NAME_get_index_by_OBJ(const X509_NAME *name, const ASN1_OBJECT *obj, int lastpos);
int X509_NAME_get_text_by_NID(const X509_NAME *name, int nid, char *buf, int len);
int X509_NAME_get_text_by_OBJ(const X509_NAME *name, const ASN1_OBJECT *obj, char *buf, int len);
/* Inserts a copy of ne at loc (-1: the end). set 0 starts a new RDN there, -1 joins the RDN
 * before loc, any other value joins the RDN at loc. */
int X509_NAME_add_entry(X509_NAME *name, const X509_NAME_ENTRY *ne, int loc, int set);
/* Removes the entry at loc and returns it; the caller frees it. */
X509_NAME_ENTRY *X509_NAME_delete_entry(X509_NAME *name, int loc);
int X509_NAME_add_entry_by_OBJ(X509_NAME *name, const ASN1_OBJECT *obj, int type,
                               const unsigned char *bytes, int len, int loc, int set);
int X509_NAME_add_entry_by_NID(X509_NAME *name, int nid, int type, const unsigned char *bytes,
                               int len, int loc, int set);
int X509_NAME_add_entry_by_txt(X509_NAME *name, const char *field, int type,
                               const unsigned char *bytes, int len, int loc, int set);
X509_NAME_ENTRY *X509_NAME_ENTRY_create_by_OBJ(X509_NAME_ENTRY **ne, const ASN1_OBJECT *obj,
                                               int type, const unsigned char *bytes, int len);
X509_NAME_ENTRY *X509_NAME_ENTRY_create_by_NID(X509_NAME_ENTRY **ne, int nid, int type,
                                               const unsigned char *bytes, int len);
X509_NAME_ENTRY *X509_NAME_ENTRY_create_by_txt(X509_NAME_ENTRY **ne, const char *field, int type,
                                               const unsigned char *bytes, int len);
int X509_NAME_ENTRY_set_object(X509_NAME_ENTRY *ne, const ASN1_OBJECT *obj);
/* type: an MBSTRING_ input format, a string type, -1 (keep the type) or -2 (choose one). */
int X509_NAME_ENTRY_set_data(X509_NAME_ENTRY *ne, int type, const unsigned char *bytes, int len);

/* Names compare by their canonical encodings: -1, 0 or 1, -2 when an encoding cannot be made. */
int X509_NAME_cmp(const X509_NAME *a, const X509_NAME *b);
/* The first four bytes of SHA-1 over the canonical encoding, read little-endian; 0 and *pok 0 on
 * failure. */
unsigned long X509_NAME_hash_ex(const X509_NAME *x, TSRL_LIB_CTX *libctx, const char *propq,
                                int *pok);
/* The same in the default library context; a name that cannot be encoded gives 0. */
unsigned long X509_NAME_hash(const X509_NAME *x);
/* The same with MD5 over the DER as received. */
unsigned long X509_NAME_hash_old(const X509_NAME *x);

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

/* SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier, subjectPublicKey BIT STRING }
 * (RFC 5280 section 4.1.2.7), with the key decoded from it where a decoder accepts it. */
typedef struct X509_pubkey_st X509_PUBKEY;
typedef struct evp_pkey_st EVP_PKEY;
DECLARE_ASN1_FUNCTIONS(X509_PUBKEY)
X509_PUBKEY *X509_PUBKEY_new_ex(TSRL_LIB_CTX *libctx, const char *propq);
X509_PUBKEY *X509_PUBKEY_dup(const X509_PUBKEY *a);
/* Replaces *x by a structure made from pkey, which it then holds a reference to. */
int X509_PUBKEY_set(X509_PUBKEY **x, EVP_PKEY *pkey);
/* The decoded key, borrowed (get0) or with a new reference (get); null with EVP "decode error"
 * when none could be made. */
EVP_PKEY *X509_PUBKEY_get0(const X509_PUBKEY *key);
EVP_PKEY *X509_PUBKEY_get(const X509_PUBKEY *key);
/* 1 equal, 0 different, -2 when a key is missing. */
int X509_PUBKEY_eq(const X509_PUBKEY *a, const X509_PUBKEY *b);
/* Take over aobj, pval and penc; the decoded key is left as it was. */
int X509_PUBKEY_set0_param(X509_PUBKEY *pub, ASN1_OBJECT *aobj, int ptype, void *pval,
                           unsigned char *penc, int penclen);
void X509_PUBKEY_set0_public_key(X509_PUBKEY *pub, unsigned char *penc, int penclen);
int X509_PUBKEY_get0_param(ASN1_OBJECT **ppkalg, const unsigned char **pk, int *ppklen,
                           X509_ALGOR **pa, const X509_PUBKEY *pub);
/* A key to and from its SubjectPublicKeyInfo DER. */
EVP_PKEY *d2i_PUBKEY(EVP_PKEY **a, const unsigned char **pp, long len);
EVP_PKEY *d2i_PUBKEY_ex(EVP_PKEY **a, const unsigned char **pp, long len, TSRL_LIB_CTX *libctx,
                        const char *propq);
int i2d_PUBKEY(const EVP_PKEY *a, unsigned char **pp);
/* The key types' own objects to and from SubjectPublicKeyInfo DER. */
typedef struct rsa_st RSA;
typedef struct dsa_st DSA;
typedef struct ec_key_st EC_KEY;
RSA *d2i_RSA_PUBKEY(RSA **a, const unsigned char **pp, long len);
int i2d_RSA_PUBKEY(const RSA *a, unsigned char **pp);
DSA *d2i_DSA_PUBKEY(DSA **a, const unsigned char **pp, long len);
int i2d_DSA_PUBKEY(const DSA *a, unsigned char **pp);
EC_KEY *d2i_EC_PUBKEY(EC_KEY **a, const unsigned char **pp, long len);
int i2d_EC_PUBKEY(const EC_KEY *a, unsigned char **pp);

/* The one-line form "/C=US/O=Example"; a new allocation when buf is null. */
char *X509_NAME_oneline(const X509_NAME *a, char *buf, int size);
/* The one-line form with ", " between the entries; obase is not used. */
int X509_NAME_print(BIO *bp, const X509_NAME *name, int obase);
/* The flag-driven printer; the characters written, or -1. Flags 0 print as X509_NAME_print. */
int X509_NAME_print_ex(BIO *out, const X509_NAME *nm, int indent, unsigned long flags);

/* Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue } (RFC 5280
 * section 4.1), with its to-be-signed body, the trust data that may follow it, and the
 * extension record. */
typedef struct x509_st X509;
typedef struct x509_cinf_st X509_CINF;
typedef struct x509_cert_aux_st X509_CERT_AUX;
typedef struct X509_extension_st X509_EXTENSION;
typedef struct x509_sig_info_st X509_SIG_INFO;

#define X509_SIG_INFO_VALID 0x1
#define X509_SIG_INFO_TLS 0x2

#define EVP_PK_RSA 0x0001
#define EVP_PK_DSA 0x0002
#define EVP_PK_DH 0x0004
#define EVP_PK_EC 0x0008
#define EVP_PKT_SIGN 0x0010
#define EVP_PKT_ENC 0x0020
#define EVP_PKT_EXCH 0x0040
#define EVP_PKS_RSA 0x0100
#define EVP_PKS_DSA 0x0200
#define EVP_PKS_EC 0x0400

DECLARE_ASN1_FUNCTIONS(X509)
DECLARE_ASN1_FUNCTIONS(X509_CINF)
DECLARE_ASN1_FUNCTIONS(X509_CERT_AUX)
DECLARE_ASN1_FUNCTIONS(X509_EXTENSION)
DECLARE_ASN1_ITEM(X509_EXTENSIONS)
TESSREL_STACK *d2i_X509_EXTENSIONS(TESSREL_STACK **a, const unsigned char **in, long len);
int i2d_X509_EXTENSIONS(const TESSREL_STACK *a, unsigned char **out);
X509_EXTENSION *X509_EXTENSION_dup(const X509_EXTENSION *a);

X509 *X509_new_ex(TSRL_LIB_CTX *libctx, const char *propq);
int X509_up_ref(X509 *x);
X509 *X509_dup(const X509 *x);
int X509_set_ex_data(X509 *r, int idx, void *arg);
int X509_get_ex_new_index(long argl, void *argp, CRYPTO_EX_new *new_func, CRYPTO_EX_dup *dup_func,
                          CRYPTO_EX_free *free_func);
void *X509_get_ex_data(const X509 *r, int idx);
/* Encodes the body afresh, never the bytes kept from decoding. */
int i2d_re_X509_tbs(X509 *x, unsigned char **pp);
/* The trusted-certificate form: the certificate followed by its trust data. */
X509 *d2i_X509_AUX(X509 **a, const unsigned char **pp, long length);
int i2d_X509_AUX(const X509 *a, unsigned char **pp);

long X509_get_version(const X509 *x);
int X509_set_version(X509 *x, long version);
ASN1_INTEGER *X509_get_serialNumber(X509 *x);
const ASN1_INTEGER *X509_get0_serialNumber(const X509 *x);
int X509_set_serialNumber(X509 *x, ASN1_INTEGER *serial);
X509_NAME *X509_get_issuer_name(const X509 *a);
X509_NAME *X509_get_subject_name(const X509 *a);
int X509_set_issuer_name(X509 *x, const X509_NAME *name);
int X509_set_subject_name(X509 *x, const X509_NAME *name);
const ASN1_TIME *X509_get0_notBefore(const X509 *x);
const ASN1_TIME *X509_get0_notAfter(const X509 *x);
ASN1_TIME *X509_getm_notBefore(const X509 *x);
ASN1_TIME *X509_getm_notAfter(const X509 *x);
int X509_set1_notBefore(X509 *x, const ASN1_TIME *tm);
int X509_set1_notAfter(X509 *x, const ASN1_TIME *tm);
X509_PUBKEY *X509_get_X509_PUBKEY(const X509 *x);
EVP_PKEY *X509_get0_pubkey(const X509 *x);
EVP_PKEY *X509_get_pubkey(X509 *x);
int X509_set_pubkey(X509 *x, EVP_PKEY *pkey);
ASN1_BIT_STRING *X509_get0_pubkey_bitstr(const X509 *x);
const TESSREL_STACK *X509_get0_extensions(const X509 *x);
void X509_get0_uids(const X509 *x, const ASN1_BIT_STRING **piuid, const ASN1_BIT_STRING **psuid);
const X509_ALGOR *X509_get0_tbs_sigalg(const X509 *x);
void X509_get0_signature(const ASN1_BIT_STRING **psig, const X509_ALGOR **palg, const X509 *x);
int X509_get_signature_nid(const X509 *x);
int X509_get_signature_type(const X509 *x);
void X509_set0_distinguishing_id(X509 *x, ASN1_OCTET_STRING *d_id);
ASN1_OCTET_STRING *X509_get0_distinguishing_id(X509 *x);
int X509_SIG_INFO_get(const X509_SIG_INFO *siginf, int *mdnid, int *pknid, int *secbits,
                      uint32_t *flags);
void X509_SIG_INFO_set(X509_SIG_INFO *siginf, int mdnid, int pknid, int secbits, uint32_t flags);
/* The certificate's signature information, after its extension cache is filled; 1 when it is
 * known. */
int X509_get_signature_info(X509 *x, int *mdnid, int *pknid, int *secbits, uint32_t *flags);
int X509_certificate_type(const X509 *x, const EVP_PKEY *pubkey);
/* A signature's algorithm line and value as text: the key type's printer, or a hex dump of
 * 18 bytes a line at the given indent. */
int X509_signature_print(BIO *bp, const X509_ALGOR *sigalg, const ASN1_STRING *sig);
int X509_signature_dump(BIO *bp, const ASN1_STRING *sig, int indent);

int X509_trusted(const X509 *x);
int X509_alias_set1(X509 *x, const unsigned char *name, int len);
int X509_keyid_set1(X509 *x, const unsigned char *id, int len);
unsigned char *X509_alias_get0(X509 *x, int *len);
unsigned char *X509_keyid_get0(X509 *x, int *len);
int X509_add1_trust_object(X509 *x, const ASN1_OBJECT *obj);
int X509_add1_reject_object(X509 *x, const ASN1_OBJECT *obj);
void X509_trust_clear(X509 *x);
void X509_reject_clear(X509 *x);
TESSREL_STACK *X509_get0_trust_objects(X509 *x);
TESSREL_STACK *X509_get0_reject_objects(X509 *x);

/* Signing, verification and digests. */
typedef struct evp_md_ctx_st EVP_MD_CTX;
int X509_sign(X509 *x, EVP_PKEY *pkey, const EVP_MD *md);
int X509_sign_ctx(X509 *x, EVP_MD_CTX *ctx);
/* 1 good, 0 bad (or the two algorithm fields differ), -1 error. */
int X509_verify(X509 *a, EVP_PKEY *r);
int X509_digest(const X509 *data, const EVP_MD *type, unsigned char *md, unsigned int *len);
int X509_pubkey_digest(const X509 *data, const EVP_MD *type, unsigned char *md, unsigned int *len);
int X509_NAME_digest(const X509_NAME *data, const EVP_MD *type, unsigned char *md,
                     unsigned int *len);
ASN1_OCTET_STRING *X509_digest_sig(const X509 *cert, EVP_MD **md_used, int *md_is_fallback);
X509 *d2i_X509_bio(BIO *bp, X509 **x509);
int i2d_X509_bio(BIO *bp, const X509 *x509);
X509_PUBKEY *d2i_X509_PUBKEY_bio(BIO *bp, X509_PUBKEY **xpk);
int i2d_X509_PUBKEY_bio(BIO *bp, const X509_PUBKEY *xpk);

/* Key formats through streams: one DER or BER object read, the whole encoding written. */
typedef struct rsa_st RSA;
typedef struct ec_key_st EC_KEY;
RSA *d2i_RSAPrivateKey_bio(BIO *bp, RSA **rsa);
int i2d_RSAPrivateKey_bio(BIO *bp, const RSA *rsa);
RSA *d2i_RSAPublicKey_bio(BIO *bp, RSA **rsa);
int i2d_RSAPublicKey_bio(BIO *bp, const RSA *rsa);
EC_KEY *d2i_ECPrivateKey_bio(BIO *bp, EC_KEY **eckey);
int i2d_ECPrivateKey_bio(BIO *bp, const EC_KEY *eckey);
X509_SIG *d2i_PKCS8_bio(BIO *bp, X509_SIG **p8);
int i2d_PKCS8_bio(BIO *bp, const X509_SIG *p8);
PKCS8_PRIV_KEY_INFO *d2i_PKCS8_PRIV_KEY_INFO_bio(BIO *bp, PKCS8_PRIV_KEY_INFO **p8inf);
int i2d_PKCS8_PRIV_KEY_INFO_bio(BIO *bp, const PKCS8_PRIV_KEY_INFO *p8inf);
RSA *d2i_RSA_PUBKEY_bio(BIO *bp, RSA **rsa);
int i2d_RSA_PUBKEY_bio(BIO *bp, const RSA *rsa);
DSA *d2i_DSAPrivateKey_bio(BIO *bp, DSA **dsa);
int i2d_DSAPrivateKey_bio(BIO *bp, const DSA *dsa);
DSA *d2i_DSA_PUBKEY_bio(BIO *bp, DSA **dsa);
int i2d_DSA_PUBKEY_bio(BIO *bp, const DSA *dsa);
EC_KEY *d2i_EC_PUBKEY_bio(BIO *bp, EC_KEY **eckey);
int i2d_EC_PUBKEY_bio(BIO *bp, const EC_KEY *eckey);
EVP_PKEY *d2i_PUBKEY_bio(BIO *bp, EVP_PKEY **a);
EVP_PKEY *d2i_PUBKEY_ex_bio(BIO *bp, EVP_PKEY **a, TSRL_LIB_CTX *libctx, const char *propq);
int i2d_PUBKEY_bio(BIO *bp, const EVP_PKEY *pkey);
/* Any private key: read with the type guessed from its structure, written in its own form or as
 * PKCS#8 PrivateKeyInfo. */
EVP_PKEY *d2i_PrivateKey_bio(BIO *bp, EVP_PKEY **a);
EVP_PKEY *d2i_PrivateKey_ex_bio(BIO *bp, EVP_PKEY **a, TSRL_LIB_CTX *libctx, const char *propq);
int i2d_PrivateKey_bio(BIO *bp, const EVP_PKEY *pkey);
int i2d_PKCS8PrivateKeyInfo_bio(BIO *bp, const EVP_PKEY *key);
/* A certificate fetched from an HTTP URL (no proxy, a response of at most 102,400 bytes) and
 * decoded from DER; null when the fetch or the decoding fails. */
X509 *X509_load_http(const char *url, BIO *bio, BIO *rbio, int timeout);

/* Certification requests: CertificationRequest ::= SEQUENCE { certificationRequestInfo,
 * signatureAlgorithm, signature BIT STRING }, CertificationRequestInfo ::= SEQUENCE { version
 * INTEGER, subject Name, subjectPKInfo, attributes [0] IMPLICIT SET OF Attribute }
 * (RFC 2986 section 4). */
typedef struct X509_req_st X509_REQ;
typedef struct X509_req_info_st X509_REQ_INFO;
#define X509_REQ_VERSION_1 0
DECLARE_ASN1_FUNCTIONS(X509_REQ)
DECLARE_ASN1_FUNCTIONS(X509_REQ_INFO)
X509_REQ *X509_REQ_new_ex(TSRL_LIB_CTX *libctx, const char *propq);
X509_REQ *X509_REQ_dup(const X509_REQ *req);
long X509_REQ_get_version(const X509_REQ *req);
int X509_REQ_set_version(X509_REQ *x, long version);
X509_NAME *X509_REQ_get_subject_name(const X509_REQ *req);
int X509_REQ_set_subject_name(X509_REQ *req, const X509_NAME *name);
X509_PUBKEY *X509_REQ_get_X509_PUBKEY(X509_REQ *req);
EVP_PKEY *X509_REQ_get0_pubkey(const X509_REQ *req);
EVP_PKEY *X509_REQ_get_pubkey(X509_REQ *req);
int X509_REQ_set_pubkey(X509_REQ *x, EVP_PKEY *pkey);
void X509_REQ_get0_signature(const X509_REQ *req, const ASN1_BIT_STRING **psig,
                             const X509_ALGOR **palg);
void X509_REQ_set0_signature(X509_REQ *req, ASN1_BIT_STRING *psig);
int X509_REQ_set1_signature_algo(X509_REQ *req, X509_ALGOR *palg);
int X509_REQ_get_signature_nid(const X509_REQ *req);
void X509_REQ_set0_distinguishing_id(X509_REQ *x, ASN1_OCTET_STRING *d_id);
ASN1_OCTET_STRING *X509_REQ_get0_distinguishing_id(X509_REQ *x);
int i2d_re_X509_REQ_tbs(X509_REQ *req, unsigned char **pp);
int X509_REQ_check_private_key(const X509_REQ *req, EVP_PKEY *pkey);
int X509_REQ_get_attr_count(const X509_REQ *req);
int X509_REQ_get_attr_by_NID(const X509_REQ *req, int nid, int lastpos);
int X509_REQ_get_attr_by_OBJ(const X509_REQ *req, const ASN1_OBJECT *obj, int lastpos);
X509_ATTRIBUTE *X509_REQ_get_attr(const X509_REQ *req, int loc);
X509_ATTRIBUTE *X509_REQ_delete_attr(X509_REQ *req, int loc);
int X509_REQ_add1_attr(X509_REQ *req, X509_ATTRIBUTE *attr);
int X509_REQ_add1_attr_by_OBJ(X509_REQ *req, const ASN1_OBJECT *obj, int type,
                              const unsigned char *bytes, int len);
int X509_REQ_add1_attr_by_NID(X509_REQ *req, int nid, int type, const unsigned char *bytes,
                              int len);
int X509_REQ_add1_attr_by_txt(X509_REQ *req, const char *attrname, int type,
                              const unsigned char *bytes, int len);
/* The extensions of the first extension-request attribute that has any: a new stack (empty when
 * there are none), or null when an attribute is malformed. */
TESSREL_STACK *X509_REQ_get_extensions(X509_REQ *req);
int X509_REQ_add_extensions_nid(X509_REQ *req, const TESSREL_STACK *exts, int nid);
int X509_REQ_add_extensions(X509_REQ *req, const TESSREL_STACK *exts);
int X509_REQ_extension_nid(int nid);
int *X509_REQ_get_extension_nids(void);
/* The list is not copied: it must stay valid while requests are read. */
void X509_REQ_set_extension_nids(int *nids);
X509 *X509_REQ_to_X509(X509_REQ *r, int days, EVP_PKEY *pkey);
X509_REQ *X509_to_X509_REQ(X509 *x, EVP_PKEY *pkey, const EVP_MD *md);
int X509_REQ_sign(X509_REQ *x, EVP_PKEY *pkey, const EVP_MD *md);
int X509_REQ_sign_ctx(X509_REQ *x, EVP_MD_CTX *ctx);
/* 1 good, 0 bad, -1 error (also for a version other than 1). */
int X509_REQ_verify(X509_REQ *a, EVP_PKEY *r);
int X509_REQ_verify_ex(X509_REQ *a, EVP_PKEY *r, TSRL_LIB_CTX *libctx, const char *propq);
int X509_REQ_digest(const X509_REQ *data, const EVP_MD *type, unsigned char *md, unsigned int *len);
X509_REQ *d2i_X509_REQ_bio(BIO *bp, X509_REQ **req);
int i2d_X509_REQ_bio(BIO *bp, const X509_REQ *req);

/* Text forms of certificates and requests. A set print flag leaves its section out; 0 prints
 * everything. */
#define X509_FLAG_COMPAT 0
#define X509_FLAG_NO_HEADER 0x1L
#define X509_FLAG_NO_VERSION (1L << 1)
#define X509_FLAG_NO_SERIAL (1L << 2)
#define X509_FLAG_NO_SIGNAME (1L << 3)
#define X509_FLAG_NO_ISSUER (1L << 4)
#define X509_FLAG_NO_VALIDITY (1L << 5)
#define X509_FLAG_NO_SUBJECT (1L << 6)
#define X509_FLAG_NO_PUBKEY (1L << 7)
#define X509_FLAG_NO_EXTENSIONS (1L << 8)
#define X509_FLAG_NO_SIGDUMP (1L << 9)
#define X509_FLAG_NO_AUX (1L << 10)
#define X509_FLAG_NO_ATTRIBUTES (1L << 11)
#define X509_FLAG_NO_IDS (1L << 12)
#define X509_FLAG_EXTENSIONS_ONLY_KID (1L << 13)
int X509_print_ex(BIO *bp, X509 *x, unsigned long nmflag, unsigned long cflag);
int X509_print(BIO *bp, X509 *x);
int X509_aux_print(BIO *out, X509 *x, int indent);
/* Frees each certificate of the stack and the stack; null is allowed. */
void sk_X509_pop_free(TESSREL_STACK *certs);
int X509_ocspid_print(BIO *bp, X509 *x);
int X509_REQ_print_ex(BIO *bp, X509_REQ *x, unsigned long nmflags, unsigned long cflag);
int X509_REQ_print(BIO *bp, X509_REQ *req);

/* Comparison, hashing and certificate stacks. */
#define X509_ADD_FLAG_DEFAULT 0
#define X509_ADD_FLAG_UP_REF 0x1
#define X509_ADD_FLAG_PREPEND 0x2
#define X509_ADD_FLAG_NO_DUP 0x4
#define X509_ADD_FLAG_NO_SS 0x8
int X509_cmp(const X509 *a, const X509 *b);
int X509_issuer_and_serial_cmp(const X509 *a, const X509 *b);
int X509_issuer_name_cmp(const X509 *a, const X509 *b);
int X509_subject_name_cmp(const X509 *a, const X509 *b);
unsigned long X509_issuer_name_hash(X509 *a);
unsigned long X509_subject_name_hash(X509 *x);
unsigned long X509_issuer_name_hash_old(X509 *a);
unsigned long X509_subject_name_hash_old(X509 *x);
unsigned long X509_issuer_and_serial_hash(X509 *a);
X509 *X509_find_by_issuer_and_serial(TESSREL_STACK *sk, const X509_NAME *name,
                                     const ASN1_INTEGER *serial);
X509 *X509_find_by_subject(TESSREL_STACK *sk, const X509_NAME *name);
int X509_add_cert(TESSREL_STACK *sk, X509 *cert, int flags);
int X509_add_certs(TESSREL_STACK *sk, TESSREL_STACK *certs, int flags);
TESSREL_STACK *X509_chain_up_ref(TESSREL_STACK *chain);
int X509_check_private_key(const X509 *cert, const EVP_PKEY *pkey);

/* The verification result codes, and the Suite B levels of the verification flags. */
#include "tessrel/x509_vfy_codes.h"
#define X509_V_FLAG_SUITEB_128_LOS_ONLY 0x10000
#define X509_V_FLAG_SUITEB_192_LOS 0x20000
#define X509_V_FLAG_SUITEB_128_LOS 0x30000
/* 0 or the verification code of the first failure, its depth in *perror_depth. */
int X509_chain_check_suiteb(int *perror_depth, X509 *x, TESSREL_STACK *chain, unsigned long flags);

/* Certificate revocation lists: CertificateList ::= SEQUENCE { tbsCertList, signatureAlgorithm,
 * signatureValue } (RFC 5280 section 5.1), their entries, the replaceable list method, the
 * setters and getters, signing, digests and stream forms. */
typedef struct X509_crl_st X509_CRL;
typedef struct X509_crl_info_st X509_CRL_INFO;
typedef struct X509_revoked_st X509_REVOKED;
typedef struct X509_crl_method_st X509_CRL_METHOD;
#define X509_CRL_METHOD_DYNAMIC 1
DECLARE_ASN1_FUNCTIONS(X509_CRL)
DECLARE_ASN1_FUNCTIONS(X509_CRL_INFO)
DECLARE_ASN1_FUNCTIONS(X509_REVOKED)
X509_CRL *X509_CRL_new_ex(TSRL_LIB_CTX *libctx, const char *propq);
/* One non-blocking step of an HTTP exchange whose answer is a CRL or a certificate. */
typedef struct tsrl_http_req_ctx_st TSRL_HTTP_REQ_CTX;
int X509_CRL_http_nbio(TSRL_HTTP_REQ_CTX *rctx, X509_CRL **pcrl);
int X509_http_nbio(TSRL_HTTP_REQ_CTX *rctx, X509 **pcert);
X509_CRL *X509_CRL_dup(const X509_CRL *crl);
X509_REVOKED *X509_REVOKED_dup(const X509_REVOKED *rev);
int X509_CRL_up_ref(X509_CRL *crl);
/* The method's lookups: 0 not found, 1 revoked, 2 the entry says remove from the list. */
int X509_CRL_verify(X509_CRL *crl, EVP_PKEY *pkey);
int X509_CRL_get0_by_serial(X509_CRL *crl, X509_REVOKED **ret, const ASN1_INTEGER *serial);
int X509_CRL_get0_by_cert(X509_CRL *crl, X509_REVOKED **ret, X509 *x);
void X509_CRL_set_default_method(const X509_CRL_METHOD *meth);
X509_CRL_METHOD *X509_CRL_METHOD_new(int (*crl_init)(X509_CRL *crl), int (*crl_free)(X509_CRL *crl),
                                     int (*crl_lookup)(X509_CRL *crl, X509_REVOKED **ret,
                                                       const ASN1_INTEGER *ser,
                                                       const X509_NAME *issuer),
                                     int (*crl_verify)(X509_CRL *crl, EVP_PKEY *pk));
void X509_CRL_METHOD_free(X509_CRL_METHOD *m);
void X509_CRL_set_meth_data(X509_CRL *crl, void *dat);
void *X509_CRL_get_meth_data(X509_CRL *crl);
/* Appends the entry (the list then owns it) and leaves the entries unsorted. */
int X509_CRL_add0_revoked(X509_CRL *crl, X509_REVOKED *rev);
int X509_CRL_sort(X509_CRL *crl);
int i2d_re_X509_CRL_tbs(X509_CRL *req, unsigned char **pp);
int X509_CRL_set_version(X509_CRL *x, long version);
int X509_CRL_set_issuer_name(X509_CRL *x, const X509_NAME *name);
int X509_CRL_set1_lastUpdate(X509_CRL *x, const ASN1_TIME *tm);
int X509_CRL_set1_nextUpdate(X509_CRL *x, const ASN1_TIME *tm);
long X509_CRL_get_version(const X509_CRL *crl);
const ASN1_TIME *X509_CRL_get0_lastUpdate(const X509_CRL *crl);
const ASN1_TIME *X509_CRL_get0_nextUpdate(const X509_CRL *crl);
ASN1_TIME *X509_CRL_get_lastUpdate(X509_CRL *crl);
ASN1_TIME *X509_CRL_get_nextUpdate(X509_CRL *crl);
X509_NAME *X509_CRL_get_issuer(const X509_CRL *crl);
const TESSREL_STACK *X509_CRL_get0_extensions(const X509_CRL *crl);
TESSREL_STACK *X509_CRL_get_REVOKED(X509_CRL *crl);
void X509_CRL_get0_signature(const X509_CRL *crl, const ASN1_BIT_STRING **psig,
                             const X509_ALGOR **palg);
int X509_CRL_get_signature_nid(const X509_CRL *crl);
const ASN1_INTEGER *X509_REVOKED_get0_serialNumber(const X509_REVOKED *x);
const ASN1_TIME *X509_REVOKED_get0_revocationDate(const X509_REVOKED *x);
const TESSREL_STACK *X509_REVOKED_get0_extensions(const X509_REVOKED *r);
int X509_REVOKED_set_serialNumber(X509_REVOKED *x, ASN1_INTEGER *serial);
int X509_REVOKED_set_revocationDate(X509_REVOKED *r, ASN1_TIME *tm);
int X509_CRL_sign(X509_CRL *x, EVP_PKEY *pkey, const EVP_MD *md);
int X509_CRL_sign_ctx(X509_CRL *x, EVP_MD_CTX *ctx);
int X509_CRL_digest(const X509_CRL *data, const EVP_MD *type, unsigned char *md, unsigned int *len);
X509_CRL *d2i_X509_CRL_bio(BIO *bp, X509_CRL **crl);
int i2d_X509_CRL_bio(BIO *bp, const X509_CRL *crl);
/* A list fetched from an HTTP URL (no proxy, a response of at most 32 MiB) and decoded. */
X509_CRL *X509_CRL_load_http(const char *url, BIO *bio, BIO *rbio, int timeout);
/* Issuer-name order; the cached SHA-1 digests (-2 when either has none). */
int X509_CRL_cmp(const X509_CRL *a, const X509_CRL *b);
int X509_CRL_match(const X509_CRL *a, const X509_CRL *b);
/* 0 or the verification code of the Suite B check of the list's signature with pk. */
int X509_CRL_check_suiteb(X509_CRL *crl, EVP_PKEY *pk, unsigned long flags);
/* A delta list of the entries of newer that base lacks, signed when skey and md are given. */
X509_CRL *X509_CRL_diff(X509_CRL *base, X509_CRL *newer, EVP_PKEY *skey, const EVP_MD *md,
                        unsigned int flags);

/* The text form of a revocation list, its names printed with the given flags (0 in the plain
 * form); 1. */
int X509_CRL_print_ex(BIO *out, X509_CRL *x, unsigned long nmflag);
int X509_CRL_print(BIO *bp, X509_CRL *x);

#ifdef __cplusplus
}
#endif

#include "tessrel/x509_vfy.h"

#endif
