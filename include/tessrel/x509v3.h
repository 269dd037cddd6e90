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

/* Extension method records: how one extension type's DER value is decoded, encoded and turned
 * into text and back. Every lookup is keyed by the NID. */
typedef struct bio_st BIO;
typedef struct X509_extension_st X509_EXTENSION;
typedef struct asn1_object_st ASN1_OBJECT;
typedef struct X509_name_st X509_NAME;

typedef void *(*X509V3_EXT_NEW)(void);
typedef void (*X509V3_EXT_FREE)(void *value);
typedef void *(*X509V3_EXT_D2I)(void *out, const unsigned char **in, long len);
typedef int (*X509V3_EXT_I2D)(const void *value, unsigned char **out);
typedef char *(*X509V3_EXT_I2S)(const X509V3_EXT_METHOD *method, void *value);
typedef void *(*X509V3_EXT_S2I)(const X509V3_EXT_METHOD *method, struct v3_ext_ctx *ctx,
                                const char *text);
typedef TESSREL_STACK *(*X509V3_EXT_I2V)(const X509V3_EXT_METHOD *method, void *value,
                                         TESSREL_STACK *list);
typedef void *(*X509V3_EXT_V2I)(const X509V3_EXT_METHOD *method, struct v3_ext_ctx *ctx,
                                TESSREL_STACK *values);
typedef int (*X509V3_EXT_I2R)(const X509V3_EXT_METHOD *method, void *value, BIO *out, int indent);
typedef void *(*X509V3_EXT_R2I)(const X509V3_EXT_METHOD *method, struct v3_ext_ctx *ctx,
                                const char *text);

/* The record was allocated at run time: X509V3_EXT_cleanup frees it. */
#define X509V3_EXT_DYNAMIC 0x1
/* Values made by i2v print one per line. */
#define X509V3_EXT_MULTILINE 0x4

struct v3_ext_method {
  int32_t ext_nid;
  uint32_t ext_flags;
  ASN1_ITEM_EXP *it; /* when set, decoding, encoding and freeing go through the item */
  X509V3_EXT_NEW ext_new;
  X509V3_EXT_FREE ext_free;
  X509V3_EXT_D2I d2i;
  X509V3_EXT_I2D i2d;
  X509V3_EXT_I2S i2s;
  X509V3_EXT_S2I s2i;
  X509V3_EXT_I2V i2v;
  X509V3_EXT_V2I v2i;
  X509V3_EXT_I2R i2r;
  X509V3_EXT_R2I r2i;
  void *usr_data;
};

/* The registry: the standard table, then the records registered at run time. */
const X509V3_EXT_METHOD *X509V3_EXT_get_nid(int nid);
const X509V3_EXT_METHOD *X509V3_EXT_get(X509_EXTENSION *ext);
/* The record is not copied: it must live until X509V3_EXT_cleanup. */
int X509V3_EXT_add(X509V3_EXT_METHOD *ext);
/* Registers an array of records ended by one whose NID is -1. */
int X509V3_EXT_add_list(X509V3_EXT_METHOD *extlist);
int X509V3_EXT_add_alias(int nid_to, int nid_from);
void X509V3_EXT_cleanup(void);
int X509V3_add_standard_extensions(void);

/* Decoding and encoding an extension value by its NID. */
void *X509V3_EXT_d2i(X509_EXTENSION *ext);
/* The value of the extension of nid in a list; *crit is -1 when absent, -2 when it occurs more
 * than once and idx is null; *idx, when given, is where the search resumes. */
void *X509V3_get_d2i(const TESSREL_STACK *x, int nid, int *crit, int *idx);
X509_EXTENSION *X509V3_EXT_i2d(int ext_nid, int crit, void *ext_struc);

/* What X509V3_add1_i2d does when the list holds an extension of the NID (flags & 0xF). */
#define X509V3_ADD_OP_MASK 0xFL
#define X509V3_ADD_DEFAULT 0L
#define X509V3_ADD_APPEND 1L
#define X509V3_ADD_REPLACE 2L
#define X509V3_ADD_REPLACE_EXISTING 3L
#define X509V3_ADD_KEEP_EXISTING 4L
#define X509V3_ADD_DELETE 5L
/* A refusal adds no error entry. */
#define X509V3_ADD_SILENT 0x10
/* 1 success, 0 refused, -1 failure. */
int X509V3_add1_i2d(TESSREL_STACK **x, int nid, void *value, int crit, unsigned long flags);

/* Extension lists (stacks of X509_EXTENSION; a null list reads as empty). */
int X509v3_get_ext_count(const TESSREL_STACK *x);
int X509v3_get_ext_by_NID(const TESSREL_STACK *x, int nid, int lastpos);
int X509v3_get_ext_by_OBJ(const TESSREL_STACK *x, const ASN1_OBJECT *obj, int lastpos);
int X509v3_get_ext_by_critical(const TESSREL_STACK *x, int crit, int lastpos);
X509_EXTENSION *X509v3_get_ext(const TESSREL_STACK *x, int loc);
X509_EXTENSION *X509v3_delete_ext(TESSREL_STACK *x, int loc);
TESSREL_STACK *X509v3_add_ext(TESSREL_STACK **x, X509_EXTENSION *ex, int loc);
TESSREL_STACK *X509v3_add_extensions(TESSREL_STACK **target, const TESSREL_STACK *exts);

X509_EXTENSION *X509_EXTENSION_create_by_NID(X509_EXTENSION **ex, int nid, int crit,
                                             ASN1_OCTET_STRING *data);
X509_EXTENSION *X509_EXTENSION_create_by_OBJ(X509_EXTENSION **ex, const ASN1_OBJECT *obj, int crit,
                                             ASN1_OCTET_STRING *data);
int X509_EXTENSION_set_object(X509_EXTENSION *ex, const ASN1_OBJECT *obj);
int X509_EXTENSION_set_critical(X509_EXTENSION *ex, int crit);
int X509_EXTENSION_set_data(X509_EXTENSION *ex, ASN1_OCTET_STRING *data);
ASN1_OBJECT *X509_EXTENSION_get_object(X509_EXTENSION *ex);
ASN1_OCTET_STRING *X509_EXTENSION_get_data(X509_EXTENSION *ne);
int X509_EXTENSION_get_critical(const X509_EXTENSION *ex);

/* The same operations on a certificate's extensions. */
int X509_get_ext_count(const X509 *x);
int X509_get_ext_by_NID(const X509 *x, int nid, int lastpos);
int X509_get_ext_by_OBJ(const X509 *x, const ASN1_OBJECT *obj, int lastpos);
int X509_get_ext_by_critical(const X509 *x, int crit, int lastpos);
X509_EXTENSION *X509_get_ext(const X509 *x, int loc);
X509_EXTENSION *X509_delete_ext(X509 *x, int loc);
int X509_add_ext(X509 *x, X509_EXTENSION *ex, int loc);
void *X509_get_ext_d2i(const X509 *x, int nid, int *crit, int *idx);
int X509_add1_ext_i2d(X509 *x, int nid, void *value, int crit, unsigned long flags);

/* Name/value pair lists of the text conversions: each adds one pair to *extlist (created when
 * null); 1 or 0. */
int X509V3_add_value(const char *name, const char *value, TESSREL_STACK **extlist);
int X509V3_add_value_uchar(const char *name, const unsigned char *value, TESSREL_STACK **extlist);
int X509V3_add_value_bool(const char *name, int asn1_bool, TESSREL_STACK **extlist);
/* Adds "TRUE" for a set flag, nothing for a clear one. */
int X509V3_add_value_bool_nf(const char *name, int asn1_bool, TESSREL_STACK **extlist);
/* Adds the integer's text; nothing for a null integer. */
int X509V3_add_value_int(const char *name, const ASN1_INTEGER *aint, TESSREL_STACK **extlist);
char *i2s_ASN1_ENUMERATED(X509V3_EXT_METHOD *meth, const ASN1_ENUMERATED *aint);
int X509V3_get_value_int(const CONF_VALUE *value, ASN1_INTEGER **aint);
/* One name entry per pair of a section; a name "+type" joins the previous entry's RDN. */
int X509V3_NAME_from_section(X509_NAME *nm, TESSREL_STACK *dn_sk, unsigned long chtype);

/* Named bits and enumerated values: one row (BIT_STRING_BITNAME) of a method's name table,
 * ended by number -1. */
typedef BIT_STRING_BITNAME ENUMERATED_NAMES;
typedef BIT_STRING_BITNAME BIT_NAME_ENTRY;

/* Conversions of the string, integer, enumerated and named-bit extension values. */
char *i2s_ASN1_IA5STRING(X509V3_EXT_METHOD *method, ASN1_IA5STRING *ia5);
ASN1_IA5STRING *s2i_ASN1_IA5STRING(X509V3_EXT_METHOD *method, X509V3_CTX *ctx, const char *str);
char *i2s_ASN1_UTF8STRING(X509V3_EXT_METHOD *method, ASN1_UTF8STRING *utf8);
ASN1_UTF8STRING *s2i_ASN1_UTF8STRING(X509V3_EXT_METHOD *method, X509V3_CTX *ctx, const char *str);
char *i2s_ASN1_ENUMERATED_TABLE(X509V3_EXT_METHOD *method, const ASN1_ENUMERATED *e);
TESSREL_STACK *i2v_ASN1_BIT_STRING(X509V3_EXT_METHOD *method, ASN1_BIT_STRING *bits,
                                   TESSREL_STACK *extlist);
ASN1_BIT_STRING *v2i_ASN1_BIT_STRING(X509V3_EXT_METHOD *method, X509V3_CTX *ctx,
                                     TESSREL_STACK *nval);
/* Certificate policies, their qualifiers and user notices, policy mappings, policy constraints
 * (RFC 5280 sections 4.2.1.4, 4.2.1.5, 4.2.1.11, 4.2.1.14), and the policy tree of chain
 * verification (RFC 5280 section 6.1) with its accessors. */
typedef struct NOTICEREF_st {
  ASN1_STRING *organization; /* DISPLAYTEXT */
  TESSREL_STACK *noticenos;  /* of ASN1_INTEGER */
} NOTICEREF;

typedef struct USERNOTICE_st {
  NOTICEREF *noticeref; /* null when absent */
  ASN1_STRING *exptext; /* DISPLAYTEXT; null when absent */
} USERNOTICE;

typedef struct POLICYQUALINFO_st {
  ASN1_OBJECT *pqualid;
  union {
    ASN1_IA5STRING *cpsuri; /* id-qt-cps */
    USERNOTICE *usernotice; /* id-qt-unotice */
    ASN1_TYPE *other;       /* any other qualifier */
  } d;
} POLICYQUALINFO;

typedef struct POLICYINFO_st {
  ASN1_OBJECT *policyid;
  TESSREL_STACK *qualifiers; /* of POLICYQUALINFO; null when absent */
} POLICYINFO;

typedef TESSREL_STACK CERTIFICATEPOLICIES;     /* of POLICYINFO */
typedef TESSREL_STACK TSRL_USER_NOTICE_SYNTAX; /* of USERNOTICE */

typedef struct POLICY_MAPPING_st {
  ASN1_OBJECT *issuerDomainPolicy;
  ASN1_OBJECT *subjectDomainPolicy;
} POLICY_MAPPING;

typedef TESSREL_STACK POLICY_MAPPINGS; /* of POLICY_MAPPING */

typedef struct POLICY_CONSTRAINTS_st {
  ASN1_INTEGER *requireExplicitPolicy; /* null when absent */
  ASN1_INTEGER *inhibitPolicyMapping;  /* null when absent */
} POLICY_CONSTRAINTS;

DECLARE_ASN1_FUNCTIONS(CERTIFICATEPOLICIES)
DECLARE_ASN1_FUNCTIONS(POLICYINFO)
DECLARE_ASN1_FUNCTIONS(POLICYQUALINFO)
DECLARE_ASN1_FUNCTIONS(USERNOTICE)
DECLARE_ASN1_FUNCTIONS(NOTICEREF)
DECLARE_ASN1_FUNCTIONS(TSRL_USER_NOTICE_SYNTAX)
DECLARE_ASN1_ITEM(POLICY_MAPPING)
DECLARE_ASN1_ITEM(POLICY_MAPPINGS)
DECLARE_ASN1_ITEM(POLICY_CONSTRAINTS)
POLICY_MAPPING *POLICY_MAPPING_new(void);
void POLICY_MAPPING_free(POLICY_MAPPING *a);
POLICY_CONSTRAINTS *POLICY_CONSTRAINTS_new(void);
void POLICY_CONSTRAINTS_free(POLICY_CONSTRAINTS *a);

typedef struct X509_POLICY_TREE_st X509_POLICY_TREE;
typedef struct X509_POLICY_LEVEL_st X509_POLICY_LEVEL;
typedef struct X509_POLICY_NODE_st X509_POLICY_NODE;

/* The check's results. */
#define X509_PCY_TREE_FAILURE -2
#define X509_PCY_TREE_INVALID -1
#define X509_PCY_TREE_INTERNAL 0
#define X509_PCY_TREE_VALID 1

/* Builds and evaluates the tree of certs (end certificate first, trust anchor last) against the
 * acceptable policies (a stack of ASN1_OBJECT, may be null) and the verification flags. */
int X509_policy_check(X509_POLICY_TREE **ptree, int *pexplicit_policy, TESSREL_STACK *certs,
                      TESSREL_STACK *policy_oids, unsigned int flags);
void X509_policy_tree_free(X509_POLICY_TREE *tree);
int X509_policy_tree_level_count(const X509_POLICY_TREE *tree);
X509_POLICY_LEVEL *X509_policy_tree_get0_level(const X509_POLICY_TREE *tree, int i);
/* Stacks of X509_POLICY_NODE. */
TESSREL_STACK *X509_policy_tree_get0_policies(const X509_POLICY_TREE *tree);
TESSREL_STACK *X509_policy_tree_get0_user_policies(const X509_POLICY_TREE *tree);
int X509_policy_level_node_count(X509_POLICY_LEVEL *level);
X509_POLICY_NODE *X509_policy_level_get0_node(const X509_POLICY_LEVEL *level, int i);
const ASN1_OBJECT *X509_policy_node_get0_policy(const X509_POLICY_NODE *node);
/* A stack of POLICYQUALINFO, or null. */
TESSREL_STACK *X509_policy_node_get0_qualifiers(const X509_POLICY_NODE *node);
const X509_POLICY_NODE *X509_policy_node_get0_parent(const X509_POLICY_NODE *node);
void X509_POLICY_NODE_print(BIO *out, X509_POLICY_NODE *node, int indent);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_X509V3_H */
