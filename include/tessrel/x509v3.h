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
