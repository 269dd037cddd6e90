/* The extension layer's building context, its configuration access, its value helpers and its
 * configuration-list reader. */
#ifndef TESSREL_X509V3_H
#define TESSREL_X509V3_H

#include "tessrel/asn1.h"
#include "tessrel/conf.h"
#include "tessrel/lhash.h"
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

/* The CA test of a certificate's cached extensions: 0 not a CA, else 1, 3, 4 or 5 by the sign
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

/* The same operations on a revocation list's and a revocation-list entry's extensions. */
typedef struct X509_revoked_st X509_REVOKED;
int X509_CRL_get_ext_count(const X509_CRL *x);
int X509_CRL_get_ext_by_NID(const X509_CRL *x, int nid, int lastpos);
int X509_CRL_get_ext_by_OBJ(const X509_CRL *x, const ASN1_OBJECT *obj, int lastpos);
int X509_CRL_get_ext_by_critical(const X509_CRL *x, int crit, int lastpos);
X509_EXTENSION *X509_CRL_get_ext(const X509_CRL *x, int loc);
X509_EXTENSION *X509_CRL_delete_ext(X509_CRL *x, int loc);
int X509_CRL_add_ext(X509_CRL *x, X509_EXTENSION *ex, int loc);
void *X509_CRL_get_ext_d2i(const X509_CRL *x, int nid, int *crit, int *idx);
int X509_CRL_add1_ext_i2d(X509_CRL *x, int nid, void *value, int crit, unsigned long flags);
int X509_REVOKED_get_ext_count(const X509_REVOKED *x);
int X509_REVOKED_get_ext_by_NID(const X509_REVOKED *x, int nid, int lastpos);
int X509_REVOKED_get_ext_by_OBJ(const X509_REVOKED *x, const ASN1_OBJECT *obj, int lastpos);
int X509_REVOKED_get_ext_by_critical(const X509_REVOKED *x, int crit, int lastpos);
X509_EXTENSION *X509_REVOKED_get_ext(const X509_REVOKED *x, int loc);
X509_EXTENSION *X509_REVOKED_delete_ext(X509_REVOKED *x, int loc);
int X509_REVOKED_add_ext(X509_REVOKED *x, X509_EXTENSION *ex, int loc);
void *X509_REVOKED_get_ext_d2i(const X509_REVOKED *x, int nid, int *crit, int *idx);
int X509_REVOKED_add1_ext_i2d(X509_REVOKED *x, int nid, void *value, int crit, unsigned long flags);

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

/* Basic constraints (RFC 5280 section 4.2.1.9) and the attribute-certificate form. */
typedef struct BASIC_CONSTRAINTS_st {
  ASN1_BOOLEAN ca; /* DEFAULT FALSE */
  ASN1_INTEGER *pathlen;
} BASIC_CONSTRAINTS;
typedef struct TSRL_BASIC_ATTR_CONSTRAINTS_st {
  ASN1_BOOLEAN authority; /* DEFAULT FALSE */
  ASN1_INTEGER *pathlen;
} TSRL_BASIC_ATTR_CONSTRAINTS;
/* The private key usage period: both times optional. */
typedef struct PKEY_USAGE_PERIOD_st {
  ASN1_GENERALIZEDTIME *notBefore;
  ASN1_GENERALIZEDTIME *notAfter;
} PKEY_USAGE_PERIOD;
/* SEQUENCE OF OBJECT IDENTIFIER: a stack of ASN1_OBJECT. */
typedef TESSREL_STACK EXTENDED_KEY_USAGE;
/* The issuer's signing tools: four UTF8Strings. */
typedef struct ISSUER_SIGN_TOOL_st {
  ASN1_UTF8STRING *signTool;
  ASN1_UTF8STRING *cATool;
  ASN1_UTF8STRING *signToolCert;
  ASN1_UTF8STRING *cAToolCert;
} ISSUER_SIGN_TOOL;

DECLARE_ASN1_FUNCTIONS(BASIC_CONSTRAINTS)
DECLARE_ASN1_FUNCTIONS(TSRL_BASIC_ATTR_CONSTRAINTS)
DECLARE_ASN1_FUNCTIONS(PKEY_USAGE_PERIOD)
DECLARE_ASN1_FUNCTIONS(EXTENDED_KEY_USAGE)
DECLARE_ASN1_FUNCTIONS(ISSUER_SIGN_TOOL)

/* Octet strings as colon-separated upper-case hex, and hex text (pairs may be separated by
 * ':') as an octet string. */
/* The objects' texts (long names, else dotted), each a value without name. */
TESSREL_STACK *i2v_EXTENDED_KEY_USAGE(X509V3_EXT_METHOD *method, EXTENDED_KEY_USAGE *eku,
                                      TESSREL_STACK *extlist);
char *i2s_ASN1_OCTET_STRING(X509V3_EXT_METHOD *method, const ASN1_OCTET_STRING *oct);
ASN1_OCTET_STRING *s2i_ASN1_OCTET_STRING(X509V3_EXT_METHOD *method, X509V3_CTX *ctx,
                                         const char *str);

/* General names (RFC 5280 section 4.2.1.6): the CHOICE, its other-name and EDI-party forms, and
 * the SEQUENCE OF that alternative-name extensions hold. */
typedef struct X509_name_st X509_NAME;
typedef struct bio_st BIO;
#define GEN_OTHERNAME 0
#define GEN_EMAIL 1
#define GEN_DNS 2
#define GEN_X400 3
#define GEN_DIRNAME 4
#define GEN_EDIPARTY 5
#define GEN_URI 6
#define GEN_IPADD 7
#define GEN_RID 8

typedef struct otherName_st {
  ASN1_OBJECT *type_id;
  ASN1_TYPE *value;
} OTHERNAME;

typedef struct EDIPartyName_st {
  ASN1_STRING *nameAssigner; /* null when absent */
  ASN1_STRING *partyName;
} EDIPARTYNAME;

typedef struct GENERAL_NAME_st {
  int type; /* GEN_*: selects the member of d */
  union {
    char *ptr;
    OTHERNAME *otherName;
    ASN1_IA5STRING *rfc822Name;
    ASN1_IA5STRING *dNSName;
    ASN1_STRING *x400Address; /* the encoded SEQUENCE, kept as it came */
    X509_NAME *directoryName;
    EDIPARTYNAME *ediPartyName;
    ASN1_IA5STRING *uniformResourceIdentifier;
    ASN1_OCTET_STRING *iPAddress; /* 4 or 16 bytes; 8 or 32 (address, mask) in constraints */
    ASN1_OBJECT *registeredID;
  } d;
} GENERAL_NAME;

/* A stack of GENERAL_NAME that owns its names. */
typedef TESSREL_STACK GENERAL_NAMES;

DECLARE_ASN1_FUNCTIONS(GENERAL_NAME)
DECLARE_ASN1_FUNCTIONS(GENERAL_NAMES)
DECLARE_ASN1_FUNCTIONS(OTHERNAME)
DECLARE_ASN1_FUNCTIONS(EDIPARTYNAME)
GENERAL_NAME *GENERAL_NAME_dup(const GENERAL_NAME *gen);
/* 0 when equal; -1 for a null name, different types or an unknown type. */
int GENERAL_NAME_cmp(const GENERAL_NAME *a, const GENERAL_NAME *b);
int OTHERNAME_cmp(const OTHERNAME *a, const OTHERNAME *b);
/* The name takes value (for types 0 to 8). */
void GENERAL_NAME_set0_value(GENERAL_NAME *gen, int type, void *value);
void *GENERAL_NAME_get0_value(const GENERAL_NAME *gen, int *type);
int GENERAL_NAME_set0_othername(GENERAL_NAME *gen, ASN1_OBJECT *oid, ASN1_TYPE *value);
int GENERAL_NAME_get0_otherName(const GENERAL_NAME *gen, ASN1_OBJECT **poid, ASN1_TYPE **pvalue);
/* Replaces *tgt by a directory name holding a copy of name (an empty one for null). */
int GENERAL_NAME_set1_X509_NAME(GENERAL_NAME **tgt, const X509_NAME *name);
/* One name without a line break; 0 when an address cannot be written as text. */
int GENERAL_NAME_print(BIO *out, const GENERAL_NAME *gen);
/* Each name on its own line, indented by indent + 2. */
int TSRL_GENERAL_NAMES_print(BIO *out, const GENERAL_NAMES *gens, int indent);
/* An IPv4 or IPv6 address text as its 4 or 16 bytes; the _NC form reads "address/mask" into
 * 8 or 32 bytes (the mask written as an address). Null when the text is no such form. */
ASN1_OCTET_STRING *a2i_IPADDRESS(const char *text);
ASN1_OCTET_STRING *a2i_IPADDRESS_NC(const char *text);
/* The printer of an extension holding one name: the name on a line of its own at indent. */
int i2r_ISSUED_ON_BEHALF_OF(const X509V3_EXT_METHOD *method, GENERAL_NAME *gen, BIO *out,
                            int indent);

/* General names as name/value pairs ("DNS", "IP Address", ...) and from configuration items
 * ("email", "URI", "DNS", "RID", "IP", "dirName", "otherName"); is_nc reads an IP item as
 * address/mask. */
TESSREL_STACK *i2v_GENERAL_NAME(X509V3_EXT_METHOD *method, GENERAL_NAME *gen, TESSREL_STACK *ret);
TESSREL_STACK *i2v_GENERAL_NAMES(X509V3_EXT_METHOD *method, GENERAL_NAMES *gens,
                                 TESSREL_STACK *ret);
GENERAL_NAME *a2i_GENERAL_NAME(GENERAL_NAME *out, const X509V3_EXT_METHOD *method, X509V3_CTX *ctx,
                               int gen_type, const char *value, int is_nc);
GENERAL_NAME *v2i_GENERAL_NAME_ex(GENERAL_NAME *out, const X509V3_EXT_METHOD *method,
                                  X509V3_CTX *ctx, CONF_VALUE *cnf, int is_nc);
GENERAL_NAME *v2i_GENERAL_NAME(const X509V3_EXT_METHOD *method, X509V3_CTX *ctx, CONF_VALUE *cnf);
GENERAL_NAMES *v2i_GENERAL_NAMES(const X509V3_EXT_METHOD *method, X509V3_CTX *ctx,
                                 TESSREL_STACK *nval);
/* Name constraints (RFC 5280 section 4.2.1.10). A subtree is usable only without a maximum and
 * with a minimum of 0 or none. */
typedef struct GENERAL_SUBTREE_st {
  GENERAL_NAME *base;
  ASN1_INTEGER *minimum; /* null when absent */
  ASN1_INTEGER *maximum; /* null when absent */
} GENERAL_SUBTREE;

typedef struct NAME_CONSTRAINTS_st {
  TESSREL_STACK *permittedSubtrees; /* of GENERAL_SUBTREE; null when absent */
  TESSREL_STACK *excludedSubtrees;  /* of GENERAL_SUBTREE; null when absent */
} NAME_CONSTRAINTS;

DECLARE_ASN1_ITEM(GENERAL_SUBTREE)
DECLARE_ASN1_ITEM(NAME_CONSTRAINTS)
GENERAL_SUBTREE *GENERAL_SUBTREE_new(void);
void GENERAL_SUBTREE_free(GENERAL_SUBTREE *a);
NAME_CONSTRAINTS *NAME_CONSTRAINTS_new(void);
void NAME_CONSTRAINTS_free(NAME_CONSTRAINTS *a);
/* The subject name, its e-mail attributes and the alternative names of x (from its filled
 * extension cache) against nc; the common names of x that read as host names against nc's DNS
 * subtrees. A verification code: 0 when they obey. */
int NAME_CONSTRAINTS_check(X509 *x, NAME_CONSTRAINTS *nc);
int NAME_CONSTRAINTS_check_CN(X509 *x, NAME_CONSTRAINTS *nc);

/* Host, e-mail and IP address checks of a certificate (flags X509_CHECK_FLAG_* of x509_vfy.h):
 * 1 match, 0 none, -1 internal failure, -2 an unusable reference. A length of 0 means the
 * string length. */
#define X509_CHECK_FLAG_DOT_SUBDOMAINS 0x8000 /* set by the check itself, never by callers */
int X509_check_host(X509 *x, const char *chk, size_t chklen, unsigned int flags, char **peername);
int X509_check_email(X509 *x, const char *chk, size_t chklen, unsigned int flags);
int X509_check_ip(X509 *x, const unsigned char *chk, size_t chklen, unsigned int flags);
int X509_check_ip_asc(X509 *x, const char *ipasc, unsigned int flags);
/* The e-mail addresses of the subject name and the alternative names, each once; freed with
 * X509_email_free. */
TESSREL_STACK *X509_get1_email(X509 *x);
void X509_email_free(TESSREL_STACK *sk);
/* Distribution points and information access (RFC 5280 sections 4.2.1.13, 4.2.2.1, 4.2.2.2,
 * 5.2.5 and 5.2.6): the CRL distribution points and freshest-CRL value, the issuing
 * distribution point of a list, and the authority and subject information access values. */
struct GENERAL_NAME_st;
typedef struct DIST_POINT_NAME_st {
  int type; /* 0 full name, 1 name relative to the list issuer */
  union {
    TESSREL_STACK *fullname;     /* GENERAL_NAMES */
    TESSREL_STACK *relativename; /* of X509_NAME_ENTRY */
  } name;
  X509_NAME *dpname; /* the full name made by DIST_POINT_set_dpname; not encoded */
} DIST_POINT_NAME;
typedef struct DIST_POINT_st {
  DIST_POINT_NAME *distpoint;
  ASN1_BIT_STRING *reasons;
  TESSREL_STACK *CRLissuer; /* GENERAL_NAMES */
  int dp_reasons;           /* the reasons as a bit mask; not encoded */
} DIST_POINT;
typedef TESSREL_STACK CRL_DIST_POINTS; /* of DIST_POINT */
typedef struct ISSUING_DIST_POINT_st {
  DIST_POINT_NAME *distpoint;
  int onlyuser;
  int onlyCA;
  ASN1_BIT_STRING *onlysomereasons;
  int indirectCRL;
  int onlyattr;
} ISSUING_DIST_POINT;
typedef struct ACCESS_DESCRIPTION_st {
  ASN1_OBJECT *method;
  struct GENERAL_NAME_st *location;
} ACCESS_DESCRIPTION;
typedef TESSREL_STACK AUTHORITY_INFO_ACCESS; /* of ACCESS_DESCRIPTION */
DECLARE_ASN1_FUNCTIONS(DIST_POINT_NAME)
DECLARE_ASN1_FUNCTIONS(DIST_POINT)
DECLARE_ASN1_FUNCTIONS(CRL_DIST_POINTS)
DECLARE_ASN1_FUNCTIONS(ISSUING_DIST_POINT)
DECLARE_ASN1_FUNCTIONS(ACCESS_DESCRIPTION)
DECLARE_ASN1_FUNCTIONS(AUTHORITY_INFO_ACCESS)
DIST_POINT_NAME *DIST_POINT_NAME_dup(const DIST_POINT_NAME *a);
/* Completes a relative name into dpname against the list issuer's name; 1 or 0. */
int DIST_POINT_set_dpname(DIST_POINT_NAME *dpn, const X509_NAME *iname);
/* Writes the access method's text form; 2. */
int i2a_ACCESS_DESCRIPTION(BIO *bp, const ACCESS_DESCRIPTION *a);
/* Reason bits of a distribution point's reasons (crl->idp_reasons, dp_reasons). */
#define CRLDP_ALL_REASONS 0x807f

/* The authority key identifier (RFC 5280 section 4.2.1.1): every field optional. */
typedef struct authority_keyid_st {
  ASN1_OCTET_STRING *keyid; /* [0] */
  GENERAL_NAMES *issuer;    /* [1] */
  ASN1_INTEGER *serial;     /* [2] */
} AUTHORITY_KEYID;
DECLARE_ASN1_FUNCTIONS(AUTHORITY_KEYID)

/* How an extension that no method can print is shown (the flags' X509V3_EXT_UNKNOWN_MASK). */
#define X509V3_EXT_UNKNOWN_MASK (0xfL << 16)
#define X509V3_EXT_DEFAULT 0
#define X509V3_EXT_ERROR_UNKNOWN (1L << 16)
#define X509V3_EXT_PARSE_UNKNOWN (2L << 16)
#define X509V3_EXT_DUMP_UNKNOWN (3L << 16)
/* The list printer shows only the key identifiers. */
#define X509_FLAG_EXTENSIONS_ONLY_KID (1L << 13)
/* Prints one extension's value; 1 when something acceptable was printed. */
int X509V3_EXT_print(BIO *out, X509_EXTENSION *ext, unsigned long flag, int indent);
/* Prints a list of extensions under a title (none: no title line); 0 when a write fails. */
int X509V3_extensions_print(BIO *out, const char *title, const TESSREL_STACK *exts,
                            unsigned long flag, int indent);
/* Prints name/value pairs on one line, or one per line. */
void X509V3_EXT_val_prn(BIO *out, TESSREL_STACK *val, int indent, int ml);

/* Building extensions from configuration text: the context's set-up, its configuration access,
 * one extension from a (name, value) pair and every line of a section. Values are "critical,"
 * (optional), then "DER:" hex, "ASN1:" generator text, or the type's own text ("@section" for
 * the types that read name/value lists). */
void X509V3_set_ctx(X509V3_CTX *ctx, X509 *issuer, X509 *subject, X509_REQ *req, X509_CRL *crl,
                    int flags);
void X509V3_set_conf_lhash(X509V3_CTX *ctx, TESSREL_LHASH *lhash);
/* 0 for a key while the context has no subject certificate. */
int X509V3_set_issuer_pkey(X509V3_CTX *ctx, EVP_PKEY *pkey);
char *X509V3_get_string(X509V3_CTX *ctx, const char *section, const char *name);
void X509V3_string_free(X509V3_CTX *ctx, char *str);
X509_EXTENSION *X509V3_EXT_nconf(CONF *conf, X509V3_CTX *ctx, const char *name, const char *value);
X509_EXTENSION *X509V3_EXT_nconf_nid(CONF *conf, X509V3_CTX *ctx, int ext_nid, const char *value);
X509_EXTENSION *X509V3_EXT_conf(TESSREL_LHASH *conf, X509V3_CTX *ctx, const char *name,
                                const char *value);
X509_EXTENSION *X509V3_EXT_conf_nid(TESSREL_LHASH *conf, X509V3_CTX *ctx, int ext_nid,
                                    const char *value);
/* Adds each line's extension to *sk (created when null); with sk null only builds them. */
int X509V3_EXT_add_nconf_sk(CONF *conf, X509V3_CTX *ctx, const char *section, TESSREL_STACK **sk);
int X509V3_EXT_add_nconf(CONF *conf, X509V3_CTX *ctx, const char *section, X509 *cert);
int X509V3_EXT_add_conf(TESSREL_LHASH *conf, X509V3_CTX *ctx, const char *section, X509 *cert);

/* RFC 3779 resources: the IP address blocks and AS identifiers a certificate's subject holds
 * (or inherits from its issuer), their canonical form, and their validation along a chain. */
typedef struct x509_store_ctx_st X509_STORE_CTX;
typedef struct IPAddressRange_st {
  ASN1_BIT_STRING *min;
  ASN1_BIT_STRING *max;
} IPAddressRange;
#define IPAddressOrRange_addressPrefix 0
#define IPAddressOrRange_addressRange 1
typedef struct IPAddressOrRange_st {
  int type;
  union {
    ASN1_BIT_STRING *addressPrefix;
    IPAddressRange *addressRange;
  } u;
} IPAddressOrRange;
typedef TESSREL_STACK IPAddressOrRanges; /* of IPAddressOrRange */
#define IPAddressChoice_inherit 0
#define IPAddressChoice_addressesOrRanges 1
typedef struct IPAddressChoice_st {
  int type;
  union {
    ASN1_NULL *inherit;
    IPAddressOrRanges *addressesOrRanges;
  } u;
} IPAddressChoice;
typedef struct IPAddressFamily_st {
  ASN1_OCTET_STRING *addressFamily;
  IPAddressChoice *ipAddressChoice;
} IPAddressFamily;
typedef TESSREL_STACK IPAddrBlocks; /* of IPAddressFamily */
DECLARE_ASN1_FUNCTIONS(IPAddressRange)
DECLARE_ASN1_FUNCTIONS(IPAddressOrRange)
DECLARE_ASN1_FUNCTIONS(IPAddressChoice)
DECLARE_ASN1_FUNCTIONS(IPAddressFamily)
DECLARE_ASN1_ITEM(IPAddrBlocks)
#define IANA_AFI_IPV4 1
#define IANA_AFI_IPV6 2
unsigned int X509v3_addr_get_afi(const IPAddressFamily *f);
int X509v3_addr_add_inherit(IPAddrBlocks *addr, const unsigned afi, const unsigned *safi);
int X509v3_addr_add_prefix(IPAddrBlocks *addr, const unsigned afi, const unsigned *safi,
                           unsigned char *a, const int prefixlen);
int X509v3_addr_add_range(IPAddrBlocks *addr, const unsigned afi, const unsigned *safi,
                          unsigned char *min, unsigned char *max);
int X509v3_addr_get_range(IPAddressOrRange *aor, const unsigned afi, unsigned char *min,
                          unsigned char *max, const int length);
int X509v3_addr_inherits(IPAddrBlocks *addr);
int X509v3_addr_is_canonical(IPAddrBlocks *addr);
int X509v3_addr_canonize(IPAddrBlocks *addr);
int X509v3_addr_subset(IPAddrBlocks *a, IPAddrBlocks *b);
int X509v3_addr_validate_path(X509_STORE_CTX *ctx);
int X509v3_addr_validate_resource_set(TESSREL_STACK *chain, IPAddrBlocks *ext,
                                      int allow_inheritance);

#define ASIdOrRange_id 0
#define ASIdOrRange_range 1
typedef struct ASRange_st {
  ASN1_INTEGER *min;
  ASN1_INTEGER *max;
} ASRange;
typedef struct ASIdOrRange_st {
  int type;
  union {
    ASN1_INTEGER *id;
    ASRange *range;
  } u;
} ASIdOrRange;
typedef TESSREL_STACK ASIdOrRanges; /* of ASIdOrRange */
#define ASIdentifierChoice_inherit 0
#define ASIdentifierChoice_asIdsOrRanges 1
typedef struct ASIdentifierChoice_st {
  int type;
  union {
    ASN1_NULL *inherit;
    ASIdOrRanges *asIdsOrRanges;
  } u;
} ASIdentifierChoice;
typedef struct ASIdentifiers_st {
  ASIdentifierChoice *asnum; /* [0], null when absent */
  ASIdentifierChoice *rdi;   /* [1], null when absent */
} ASIdentifiers;
DECLARE_ASN1_FUNCTIONS(ASRange)
DECLARE_ASN1_FUNCTIONS(ASIdOrRange)
DECLARE_ASN1_FUNCTIONS(ASIdentifierChoice)
DECLARE_ASN1_FUNCTIONS(ASIdentifiers)
#define V3_ASID_ASNUM 0
#define V3_ASID_RDI 1
int X509v3_asid_add_inherit(ASIdentifiers *asid, int which);
int X509v3_asid_add_id_or_range(ASIdentifiers *asid, int which, ASN1_INTEGER *min,
                                ASN1_INTEGER *max);
int X509v3_asid_inherits(ASIdentifiers *asid);
int X509v3_asid_is_canonical(ASIdentifiers *asid);
int X509v3_asid_canonize(ASIdentifiers *asid);
int X509v3_asid_subset(ASIdentifiers *a, ASIdentifiers *b);
int X509v3_asid_validate_path(X509_STORE_CTX *ctx);
int X509v3_asid_validate_resource_set(TESSREL_STACK *chain, ASIdentifiers *ext,
                                      int allow_inheritance);
/* Purposes and the extension cache: the flags and usage bits decoded once per certificate, the
 * purpose table (ten built-in purposes, each opener's own copy, and those it adds) and the
 * getters that fill the cache first. */
#define EXFLAG_BCONS 0x1
#define EXFLAG_KUSAGE 0x2
#define EXFLAG_XKUSAGE 0x4
#define EXFLAG_NSCERT 0x8
#define EXFLAG_CA 0x10
#define EXFLAG_SI 0x20
#define EXFLAG_V1 0x40
#define EXFLAG_INVALID 0x80
#define EXFLAG_SET 0x100
#define EXFLAG_CRITICAL 0x200
#define EXFLAG_PROXY 0x400
#define EXFLAG_INVALID_POLICY 0x800
#define EXFLAG_FRESHEST 0x1000
#define EXFLAG_SS 0x2000
#define EXFLAG_BCONS_CRITICAL 0x10000
#define EXFLAG_AKID_CRITICAL 0x20000
#define EXFLAG_SKID_CRITICAL 0x40000
#define EXFLAG_SAN_CRITICAL 0x80000
#define EXFLAG_NO_FINGERPRINT 0x100000

#define KU_DIGITAL_SIGNATURE 0x0080
#define KU_NON_REPUDIATION 0x0040
#define KU_KEY_ENCIPHERMENT 0x0020
#define KU_DATA_ENCIPHERMENT 0x0010
#define KU_KEY_AGREEMENT 0x0008
#define KU_KEY_CERT_SIGN 0x0004
#define KU_CRL_SIGN 0x0002
#define KU_ENCIPHER_ONLY 0x0001
#define KU_DECIPHER_ONLY 0x8000

#define XKU_SSL_SERVER 0x1
#define XKU_SSL_CLIENT 0x2
#define XKU_SMIME 0x4
#define XKU_CODE_SIGN 0x8
#define XKU_SGC 0x10
#define XKU_OCSP_SIGN 0x20
#define XKU_TIMESTAMP 0x40
#define XKU_DVCS 0x80
#define XKU_ANYEKU 0x100

#define NS_SSL_CLIENT 0x80
#define NS_SSL_SERVER 0x40
#define NS_SMIME 0x20
#define NS_OBJSIGN 0x10
#define NS_SSL_CA 0x04
#define NS_SMIME_CA 0x02
#define NS_OBJSIGN_CA 0x01
#define NS_ANY_CA (NS_SSL_CA | NS_SMIME_CA | NS_OBJSIGN_CA)

#define X509_PURPOSE_DYNAMIC 0x1
#define X509_PURPOSE_DYNAMIC_NAME 0x2

typedef struct x509_purpose_st X509_PURPOSE;
struct x509_purpose_st {
  int purpose;
  int trust; /* the trust id verified with this purpose */
  int flags;
  int (*check_purpose)(const struct x509_purpose_st *, const X509 *, int);
  char *name;
  char *sname;
  void *usr_data;
};

/* -1 when the cache cannot be filled, the certificate is invalid or the id is unknown; 1 for
 * id -1 (fills the cache only); else the purpose's check: 0 unsuitable, 1 suitable, 2 to 5
 * suitable with a reservation. non_leaf asks whether x may act as a CA. */
int X509_check_purpose(X509 *x, int id, int non_leaf);
/* 1 when the extension is one that verification understands. */
int X509_supported_extension(X509_EXTENSION *ex);
/* 0, or the verification code saying why issuer does not fit the authority key identifier. */
int X509_check_akid(const X509 *issuer, const AUTHORITY_KEYID *akid);
void X509_set_proxy_flag(X509 *x);
void X509_set_proxy_pathlen(X509 *x, long l);
long X509_get_proxy_pathlen(X509 *x);
uint32_t X509_get_extension_flags(X509 *x);
/* All ones when the certificate has no such extension; 0 when it is invalid. */
uint32_t X509_get_key_usage(X509 *x);
uint32_t X509_get_extended_key_usage(X509 *x);
const ASN1_OCTET_STRING *X509_get0_subject_key_id(X509 *x);
const ASN1_OCTET_STRING *X509_get0_authority_key_id(X509 *x);
const GENERAL_NAMES *X509_get0_authority_issuer(X509 *x);
const ASN1_INTEGER *X509_get0_authority_serial(X509 *x);
long X509_get_pathlen(X509 *x);

int X509_PURPOSE_get_count(void);
X509_PURPOSE *X509_PURPOSE_get0(int idx);
int X509_PURPOSE_get_by_sname(const char *sname);
int X509_PURPOSE_get_by_id(int id);
int X509_PURPOSE_set(int *p, int purpose);
int X509_PURPOSE_add(int id, int trust, int flags,
                     int (*ck)(const X509_PURPOSE *, const X509 *, int), const char *name,
                     const char *sname, void *arg);
void X509_PURPOSE_cleanup(void);
int X509_PURPOSE_get_id(const X509_PURPOSE *xp);
char *X509_PURPOSE_get0_name(const X509_PURPOSE *xp);
char *X509_PURPOSE_get0_sname(const X509_PURPOSE *xp);
int X509_PURPOSE_get_trust(const X509_PURPOSE *xp);

/* Proxy certificate information (RFC 3820 section 3.8), the Strong Extranet ID list and the TLS
 * feature list (RFC 7633). */
typedef struct PROXY_POLICY_st {
  ASN1_OBJECT *policyLanguage;
  ASN1_OCTET_STRING *policy; /* optional */
} PROXY_POLICY;
typedef struct PROXY_CERT_INFO_EXTENSION_st {
  ASN1_INTEGER *pcPathLengthConstraint; /* optional */
  PROXY_POLICY *proxyPolicy;
} PROXY_CERT_INFO_EXTENSION;
DECLARE_ASN1_FUNCTIONS(PROXY_POLICY)
DECLARE_ASN1_FUNCTIONS(PROXY_CERT_INFO_EXTENSION)
/* The proxy policy text may read "policy:file:NAME" only from a context carrying this flag, and
 * then only a relative name without "..". */
#define X509V3_CTX_ALLOW_POLICY_FILE 0x4
typedef struct SXNET_ID_st {
  ASN1_INTEGER *zone;
  ASN1_OCTET_STRING *user; /* at most 64 bytes */
} SXNETID;
typedef struct SXNET_st {
  ASN1_INTEGER *version;
  TESSREL_STACK *ids; /* of SXNETID, each zone once */
} SXNET;
DECLARE_ASN1_FUNCTIONS(SXNETID)
DECLARE_ASN1_FUNCTIONS(SXNET)
/* Add an id to *psx (created when null); a user length of -1 means its string length. 1 or 0. */
int SXNET_add_id_asc(SXNET **psx, const char *zone, const char *user, int userlen);
int SXNET_add_id_ulong(SXNET **psx, unsigned long lzone, const char *user, int userlen);
int SXNET_add_id_INTEGER(SXNET **psx, ASN1_INTEGER *izone, const char *user, int userlen);
/* The user of a zone, owned by the list; null when the zone is absent. */
ASN1_OCTET_STRING *SXNET_get_id_asc(SXNET *sx, const char *zone);
ASN1_OCTET_STRING *SXNET_get_id_ulong(SXNET *sx, unsigned long lzone);
ASN1_OCTET_STRING *SXNET_get_id_INTEGER(SXNET *sx, ASN1_INTEGER *zone);
typedef TESSREL_STACK TLS_FEATURE; /* of ASN1_INTEGER */
TLS_FEATURE *TLS_FEATURE_new(void);
void TLS_FEATURE_free(TLS_FEATURE *a);

/* The e-mail addresses of a request's subject and of the subject alternative names among its
 * requested extensions, and the OCSP responder URIs of a certificate's authority information
 * access; each once, freed with X509_email_free. */
TESSREL_STACK *X509_REQ_get1_email(X509_REQ *x);
TESSREL_STACK *X509_get1_ocsp(X509 *x);

/* The section adders of lists and requests: each line's extension is added to the list's
 * extensions, or to the request's extension-request attribute in one go; over a CONF database or a
 * bare hash. */
int X509V3_EXT_CRL_add_nconf(CONF *conf, X509V3_CTX *ctx, const char *section, X509_CRL *crl);
int X509V3_EXT_REQ_add_nconf(CONF *conf, X509V3_CTX *ctx, const char *section, X509_REQ *req);
int X509V3_EXT_CRL_add_conf(TESSREL_LHASH *conf, X509V3_CTX *ctx, const char *section,
                            X509_CRL *crl);
int X509V3_EXT_REQ_add_conf(TESSREL_LHASH *conf, X509V3_CTX *ctx, const char *section,
                            X509_REQ *req);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_X509V3_H */
