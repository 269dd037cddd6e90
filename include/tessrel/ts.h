/* The time-stamp protocol of RFC 3161: requests, the TSTInfo a time-stamping authority signs,
 * its accuracy and the status information of a response, with their accessors and printers. */
#ifndef TESSREL_TS_H
#define TESSREL_TS_H

#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/stack.h"
#include "tessrel/ts_reasons.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TS_msg_imprint_st {
  X509_ALGOR *hash_algo;
  ASN1_OCTET_STRING *hashed_msg;
} TS_MSG_IMPRINT;

typedef struct TS_req_st {
  ASN1_INTEGER *version;
  TS_MSG_IMPRINT *msg_imprint;
  ASN1_OBJECT *policy_id;    /* or null */
  ASN1_INTEGER *nonce;       /* or null */
  ASN1_BOOLEAN cert_req;     /* DEFAULT FALSE */
  TESSREL_STACK *extensions; /* of X509_EXTENSION, [0] IMPLICIT, or null */
} TS_REQ;

typedef struct TS_accuracy_st {
  ASN1_INTEGER *seconds; /* or null */
  ASN1_INTEGER *millis;  /* [0] IMPLICIT, or null */
  ASN1_INTEGER *micros;  /* [1] IMPLICIT, or null */
} TS_ACCURACY;

typedef struct TS_tst_info_st {
  ASN1_INTEGER *version;
  ASN1_OBJECT *policy_id;
  TS_MSG_IMPRINT *msg_imprint;
  ASN1_INTEGER *serial;
  ASN1_GENERALIZEDTIME *time;
  TS_ACCURACY *accuracy;     /* or null */
  ASN1_BOOLEAN ordering;     /* DEFAULT FALSE */
  ASN1_INTEGER *nonce;       /* or null */
  GENERAL_NAME *tsa;         /* [0] EXPLICIT, or null */
  TESSREL_STACK *extensions; /* of X509_EXTENSION, [1] IMPLICIT, or null */
} TS_TST_INFO;

typedef struct TS_status_info_st {
  ASN1_INTEGER *status;
  TESSREL_STACK *text;           /* of ASN1_UTF8STRING, or null */
  ASN1_BIT_STRING *failure_info; /* or null */
} TS_STATUS_INFO;

/* PKIStatus values. */
#define TS_STATUS_GRANTED 0
#define TS_STATUS_GRANTED_WITH_MODS 1
#define TS_STATUS_REJECTION 2
#define TS_STATUS_WAITING 3
#define TS_STATUS_REVOCATION_WARNING 4
#define TS_STATUS_REVOCATION_NOTIFICATION 5

/* PKIFailureInfo bits. */
#define TS_INFO_BAD_ALG 0
#define TS_INFO_BAD_REQUEST 2
#define TS_INFO_BAD_DATA_FORMAT 5
#define TS_INFO_TIME_NOT_AVAILABLE 14
#define TS_INFO_UNACCEPTED_POLICY 15
#define TS_INFO_UNACCEPTED_EXTENSION 16
#define TS_INFO_ADD_INFO_NOT_AVAILABLE 17
#define TS_INFO_SYSTEM_FAILURE 25

DECLARE_ASN1_FUNCTIONS(TS_MSG_IMPRINT)
DECLARE_ASN1_FUNCTIONS(TS_REQ)
DECLARE_ASN1_FUNCTIONS(TS_ACCURACY)
DECLARE_ASN1_FUNCTIONS(TS_TST_INFO)
DECLARE_ASN1_FUNCTIONS(TS_STATUS_INFO)
TS_MSG_IMPRINT *TS_MSG_IMPRINT_dup(const TS_MSG_IMPRINT *a);
TS_REQ *TS_REQ_dup(const TS_REQ *a);
TS_ACCURACY *TS_ACCURACY_dup(const TS_ACCURACY *a);
TS_TST_INFO *TS_TST_INFO_dup(const TS_TST_INFO *a);
TS_STATUS_INFO *TS_STATUS_INFO_dup(const TS_STATUS_INFO *a);

TS_MSG_IMPRINT *d2i_TS_MSG_IMPRINT_bio(BIO *bio, TS_MSG_IMPRINT **a);
int i2d_TS_MSG_IMPRINT_bio(BIO *bio, const TS_MSG_IMPRINT *a);
TS_REQ *d2i_TS_REQ_bio(BIO *bio, TS_REQ **a);
int i2d_TS_REQ_bio(BIO *bio, const TS_REQ *a);
TS_TST_INFO *d2i_TS_TST_INFO_bio(BIO *bio, TS_TST_INFO **a);
int i2d_TS_TST_INFO_bio(BIO *bio, const TS_TST_INFO *a);

/* Requests. */
int TS_REQ_set_version(TS_REQ *a, long version);
long TS_REQ_get_version(const TS_REQ *a);
int TS_REQ_set_msg_imprint(TS_REQ *a, TS_MSG_IMPRINT *msg_imprint);
TS_MSG_IMPRINT *TS_REQ_get_msg_imprint(TS_REQ *a);
int TS_REQ_set_policy_id(TS_REQ *a, const ASN1_OBJECT *policy);
ASN1_OBJECT *TS_REQ_get_policy_id(TS_REQ *a);
int TS_REQ_set_nonce(TS_REQ *a, const ASN1_INTEGER *nonce);
const ASN1_INTEGER *TS_REQ_get_nonce(const TS_REQ *a);
int TS_REQ_set_cert_req(TS_REQ *a, int cert_req);
int TS_REQ_get_cert_req(const TS_REQ *a);
TESSREL_STACK *TS_REQ_get_exts(TS_REQ *a);
void TS_REQ_ext_free(TS_REQ *a);
int TS_REQ_get_ext_count(TS_REQ *a);
int TS_REQ_get_ext_by_NID(TS_REQ *a, int nid, int lastpos);
int TS_REQ_get_ext_by_OBJ(TS_REQ *a, const ASN1_OBJECT *obj, int lastpos);
int TS_REQ_get_ext_by_critical(TS_REQ *a, int crit, int lastpos);
X509_EXTENSION *TS_REQ_get_ext(TS_REQ *a, int loc);
X509_EXTENSION *TS_REQ_delete_ext(TS_REQ *a, int loc);
int TS_REQ_add_ext(TS_REQ *a, X509_EXTENSION *ex, int loc);
void *TS_REQ_get_ext_d2i(TS_REQ *a, int nid, int *crit, int *idx);

/* Message imprints. */
int TS_MSG_IMPRINT_set_algo(TS_MSG_IMPRINT *a, X509_ALGOR *alg);
X509_ALGOR *TS_MSG_IMPRINT_get_algo(TS_MSG_IMPRINT *a);
int TS_MSG_IMPRINT_set_msg(TS_MSG_IMPRINT *a, unsigned char *d, int len);
ASN1_OCTET_STRING *TS_MSG_IMPRINT_get_msg(TS_MSG_IMPRINT *a);

/* TSTInfo. */
int TS_TST_INFO_set_version(TS_TST_INFO *a, long version);
long TS_TST_INFO_get_version(const TS_TST_INFO *a);
int TS_TST_INFO_set_policy_id(TS_TST_INFO *a, ASN1_OBJECT *policy_id);
ASN1_OBJECT *TS_TST_INFO_get_policy_id(TS_TST_INFO *a);
int TS_TST_INFO_set_msg_imprint(TS_TST_INFO *a, TS_MSG_IMPRINT *msg_imprint);
TS_MSG_IMPRINT *TS_TST_INFO_get_msg_imprint(TS_TST_INFO *a);
int TS_TST_INFO_set_serial(TS_TST_INFO *a, const ASN1_INTEGER *serial);
const ASN1_INTEGER *TS_TST_INFO_get_serial(const TS_TST_INFO *a);
int TS_TST_INFO_set_time(TS_TST_INFO *a, const ASN1_GENERALIZEDTIME *gtime);
const ASN1_GENERALIZEDTIME *TS_TST_INFO_get_time(const TS_TST_INFO *a);
int TS_TST_INFO_set_accuracy(TS_TST_INFO *a, TS_ACCURACY *accuracy);
TS_ACCURACY *TS_TST_INFO_get_accuracy(TS_TST_INFO *a);
int TS_TST_INFO_set_ordering(TS_TST_INFO *a, int ordering);
int TS_TST_INFO_get_ordering(const TS_TST_INFO *a);
int TS_TST_INFO_set_nonce(TS_TST_INFO *a, const ASN1_INTEGER *nonce);
const ASN1_INTEGER *TS_TST_INFO_get_nonce(const TS_TST_INFO *a);
int TS_TST_INFO_set_tsa(TS_TST_INFO *a, GENERAL_NAME *tsa);
GENERAL_NAME *TS_TST_INFO_get_tsa(TS_TST_INFO *a);
TESSREL_STACK *TS_TST_INFO_get_exts(TS_TST_INFO *a);
void TS_TST_INFO_ext_free(TS_TST_INFO *a);
int TS_TST_INFO_get_ext_count(TS_TST_INFO *a);
int TS_TST_INFO_get_ext_by_NID(TS_TST_INFO *a, int nid, int lastpos);
int TS_TST_INFO_get_ext_by_OBJ(TS_TST_INFO *a, const ASN1_OBJECT *obj, int lastpos);
int TS_TST_INFO_get_ext_by_critical(TS_TST_INFO *a, int crit, int lastpos);
X509_EXTENSION *TS_TST_INFO_get_ext(TS_TST_INFO *a, int loc);
X509_EXTENSION *TS_TST_INFO_delete_ext(TS_TST_INFO *a, int loc);
int TS_TST_INFO_add_ext(TS_TST_INFO *a, X509_EXTENSION *ex, int loc);
void *TS_TST_INFO_get_ext_d2i(TS_TST_INFO *a, int nid, int *crit, int *idx);

/* Accuracy. */
int TS_ACCURACY_set_seconds(TS_ACCURACY *a, const ASN1_INTEGER *seconds);
const ASN1_INTEGER *TS_ACCURACY_get_seconds(const TS_ACCURACY *a);
int TS_ACCURACY_set_millis(TS_ACCURACY *a, const ASN1_INTEGER *millis);
const ASN1_INTEGER *TS_ACCURACY_get_millis(const TS_ACCURACY *a);
int TS_ACCURACY_set_micros(TS_ACCURACY *a, const ASN1_INTEGER *micros);
const ASN1_INTEGER *TS_ACCURACY_get_micros(const TS_ACCURACY *a);

/* Status information. */
int TS_STATUS_INFO_set_status(TS_STATUS_INFO *a, int i);
const ASN1_INTEGER *TS_STATUS_INFO_get0_status(const TS_STATUS_INFO *a);
const TESSREL_STACK *TS_STATUS_INFO_get0_text(const TS_STATUS_INFO *a);
const ASN1_BIT_STRING *TS_STATUS_INFO_get0_failure_info(const TS_STATUS_INFO *a);

/* Printers. */
int TS_REQ_print_bio(BIO *bio, TS_REQ *a);
int TS_STATUS_INFO_print_bio(BIO *bio, TS_STATUS_INFO *a);
int TS_TST_INFO_print_bio(BIO *bio, TS_TST_INFO *a);
int TS_ASN1_INTEGER_print_bio(BIO *bio, const ASN1_INTEGER *num);
int TS_OBJ_print_bio(BIO *bio, const ASN1_OBJECT *obj);
int TS_ext_print_bio(BIO *bio, const TESSREL_STACK *extensions);
int TS_X509_ALGOR_print_bio(BIO *bio, const X509_ALGOR *alg);
int TS_MSG_IMPRINT_print_bio(BIO *bio, TS_MSG_IMPRINT *msg);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_TS_H */
