/* The time-stamp protocol of RFC 3161: requests, the TSTInfo a time-stamping authority signs,
 * its accuracy and the status information of a response, with their accessors and printers. */
#ifndef TESSREL_TS_H
#define TESSREL_TS_H

#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/conf.h"
#include "tessrel/evp.h"
#include "tessrel/pkcs7.h"
#include "tessrel/stack.h"
#include "tessrel/ts_reasons.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Lays out the RFC 3161 messages as C structures and declares the calls that build, encode, print,
   issue and verify them. A request carries a digest of the client's data; a response pairs a
   status with an optional signed token, whose TSTInfo repeats the digest and nonce so that answer
   and question can be matched. Optional fields that are pointers are null when absent and need a
   test before use. The authority works through a TS_RESP_CTX, filled by setters or from a
   configuration section before it reads a request; the verifying side works through a
   TS_VERIFY_CTX, whose flag bits choose the tests. */
typedef struct TS_msg_imprint_st {
  X509_ALGOR *hash_algo;
  ASN1_OCTET_STRING *hashed_msg;
} TS_MSG_IMPRINT;

/* Version and imprint are mandatory. cert_req is held by value and has no null state, so an
   omitted field and FALSE look the same to a reader; DER leaves a default value out of the
   encoding. */
typedef struct TS_req_st {
  ASN1_INTEGER *version;
  TS_MSG_IMPRINT *msg_imprint;
  ASN1_OBJECT *policy_id;    /* or null */
  /* The authority must repeat a nonce it was sent, which lets the client tell a fresh answer from
     a replayed one. With null there is nothing to compare. */
  ASN1_INTEGER *nonce;       /* or null */
  ASN1_BOOLEAN cert_req;     /* DEFAULT FALSE */
  TESSREL_STACK *extensions; /* of X509_EXTENSION, [0] IMPLICIT, or null */
} TS_REQ;

/* The parts add up to one deviation on either side of the time: seconds 1, millis 500 and micros
   250 mean plus or minus 1.500250 s. RFC 3161 limits millis and micros to 1..999, so a zero part
   is expressed by a null field, not by an integer 0. */
typedef struct TS_accuracy_st {
  ASN1_INTEGER *seconds; /* or null */
  /* All three parts are optional INTEGERs, so the tags [0] and [1] are what tells a decoder which
     of them it has met. */
  ASN1_INTEGER *millis;  /* [0] IMPLICIT, or null */
  ASN1_INTEGER *micros;  /* [1] IMPLICIT, or null */
} TS_ACCURACY;

typedef struct TS_tst_info_st {
  ASN1_INTEGER *version;
  ASN1_OBJECT *policy_id;
  TS_MSG_IMPRINT *msg_imprint;
  /* RFC 3161 expects users to cope with serial numbers of up to 160 bits, so the value need not
     fit a long and should stay an ASN1_INTEGER. */
  ASN1_INTEGER *serial;
  /* The standard wants UTC with a closing Z and no trailing zeros in the fraction: half a second
     is written .5, not .500. */
  ASN1_GENERALIZEDTIME *time;
  TS_ACCURACY *accuracy;     /* or null */
  /* When FALSE, two tokens can be put in order only if their times differ by more than the sum of
     their accuracies. At 1 s each, 10:00:00 and 10:00:03 are ordered, but 10:00:00 and 10:00:01
     are not. TRUE lets the times alone decide. */
  ASN1_BOOLEAN ordering;     /* DEFAULT FALSE */
  ASN1_INTEGER *nonce;       /* or null */
  /* The tag is EXPLICIT because a GENERAL_NAME is a CHOICE: an implicit tag would replace the one
     that says which alternative is present. */
  GENERAL_NAME *tsa;         /* [0] EXPLICIT, or null */
  TESSREL_STACK *extensions; /* of X509_EXTENSION, [1] IMPLICIT, or null */
} TS_TST_INFO;

typedef struct TS_status_info_st {
  ASN1_INTEGER *status;
  TESSREL_STACK *text;           /* of ASN1_UTF8STRING, or null */
  ASN1_BIT_STRING *failure_info; /* or null */
} TS_STATUS_INFO;

/* Under RFC 3161 a token comes with status 0 or 1 and with no other, so check token and tst_info
   for null before using them. */
typedef struct TS_resp_st {
  TS_STATUS_INFO *status_info;
  PKCS7 *token;          /* or null */
  /* An edit made here does not reach the encoded response, which consists of status_info and
     token. The two must describe the same token, and TS_RESP_set_tst_info replaces them together. */
  TS_TST_INFO *tst_info; /* decoded from token; not encoded */
} TS_RESP;

/* PKIStatus values. */
#define TS_STATUS_GRANTED 0
/* Also a success: a token was issued, though not exactly as requested. Testing for status 0 alone
   would turn such a token away. */
#define TS_STATUS_GRANTED_WITH_MODS 1
#define TS_STATUS_REJECTION 2
#define TS_STATUS_WAITING 3
#define TS_STATUS_REVOCATION_WARNING 4
#define TS_STATUS_REVOCATION_NOTIFICATION 5

/* PKIFailureInfo bits. */
#define TS_INFO_BAD_ALG 0
/* These are bit positions, not masks, and ASN.1 counts from the top bit of the first octet. Bit 2
   is mask 0x20 in octet 0; bit 14 is in octet 14 / 8 = 1 with mask 0x80 >> 6 = 0x02. */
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
DECLARE_ASN1_FUNCTIONS(TS_RESP)
TS_RESP *TS_RESP_dup(const TS_RESP *a);
TS_RESP *d2i_TS_RESP_bio(BIO *bio, TS_RESP **a);
int i2d_TS_RESP_bio(BIO *bio, const TS_RESP *a);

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
/* Returns the extension it took out. Later extensions move down one position, so a loop that
   deletes while counting upwards would skip one. */
X509_EXTENSION *TS_REQ_delete_ext(TS_REQ *a, int loc);
int TS_REQ_add_ext(TS_REQ *a, X509_EXTENSION *ex, int loc);
/* The type behind the void pointer depends on nid, and the caller must cast to the structure
   belonging to that extension. */
void *TS_REQ_get_ext_d2i(TS_REQ *a, int nid, int *crit, int *idx);

/* Message imprints. */
int TS_MSG_IMPRINT_set_algo(TS_MSG_IMPRINT *a, X509_ALGOR *alg);
X509_ALGOR *TS_MSG_IMPRINT_get_algo(TS_MSG_IMPRINT *a);
/* len counts the octets of the digest, not of the data that was hashed, and has to agree with
   hash_algo: 32 for SHA-256. The digest is binary and may contain zero bytes. */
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
/* Null stands for an absent part and counts as zero in the sum. */
const ASN1_INTEGER *TS_ACCURACY_get_seconds(const TS_ACCURACY *a);
int TS_ACCURACY_set_millis(TS_ACCURACY *a, const ASN1_INTEGER *millis);
const ASN1_INTEGER *TS_ACCURACY_get_millis(const TS_ACCURACY *a);
int TS_ACCURACY_set_micros(TS_ACCURACY *a, const ASN1_INTEGER *micros);
const ASN1_INTEGER *TS_ACCURACY_get_micros(const TS_ACCURACY *a);

/* Status information. */
int TS_STATUS_INFO_set_status(TS_STATUS_INFO *a, int i);
/* The result is an ASN1_INTEGER, so convert it before comparing it with the TS_STATUS_ values. */
const ASN1_INTEGER *TS_STATUS_INFO_get0_status(const TS_STATUS_INFO *a);
const TESSREL_STACK *TS_STATUS_INFO_get0_text(const TS_STATUS_INFO *a);
const ASN1_BIT_STRING *TS_STATUS_INFO_get0_failure_info(const TS_STATUS_INFO *a);

/* Responses. */
int TS_RESP_set_status_info(TS_RESP *a, TS_STATUS_INFO *info);
TS_STATUS_INFO *TS_RESP_get_status_info(TS_RESP *a);
/* Takes both p7 and tst_info. */
void TS_RESP_set_tst_info(TS_RESP *a, PKCS7 *p7, TS_TST_INFO *tst_info);
PKCS7 *TS_RESP_get_token(TS_RESP *a);
TS_TST_INFO *TS_RESP_get_tst_info(TS_RESP *a);
/* The TSTInfo lies as DER inside the token's signed content, so this is a second decoding step. No
   certificates or store are passed in, so the result tells what the token states, not who signed
   it. */
TS_TST_INFO *PKCS7_to_TS_TST_INFO(PKCS7 *token);

/* Printers. */
int TS_REQ_print_bio(BIO *bio, TS_REQ *a);
int TS_STATUS_INFO_print_bio(BIO *bio, TS_STATUS_INFO *a);
int TS_TST_INFO_print_bio(BIO *bio, TS_TST_INFO *a);
int TS_ASN1_INTEGER_print_bio(BIO *bio, const ASN1_INTEGER *num);
int TS_OBJ_print_bio(BIO *bio, const ASN1_OBJECT *obj);
int TS_ext_print_bio(BIO *bio, const TESSREL_STACK *extensions);
int TS_X509_ALGOR_print_bio(BIO *bio, const X509_ALGOR *alg);
int TS_MSG_IMPRINT_print_bio(BIO *bio, TS_MSG_IMPRINT *msg);
int TS_RESP_print_bio(BIO *bio, TS_RESP *a);

/* Response generation by a time-stamping authority. */
typedef struct TS_resp_ctx TS_RESP_CTX;

/* Serial numbers must stay unique across restarts of the authority; a counter kept only in memory
   would repeat them. */
typedef ASN1_INTEGER *(*TS_serial_cb)(TS_RESP_CTX *ctx, void *data);
/* The time comes back in two parts: 12.25 s is sec 12 and usec 250000. Where long has 32 bits, sec
   ends at 2147483647. */
typedef int (*TS_time_cb)(TS_RESP_CTX *ctx, void *data, long *sec, long *usec);
typedef int (*TS_extension_cb)(TS_RESP_CTX *ctx, X509_EXTENSION *ext, void *data);

/* These are masks to be combined: name and ordering together are 0x01 | 0x02 = 0x03. */
#define TS_TSA_NAME 0x01
#define TS_ORDERING 0x02
#define TS_ESS_CERT_ID_CHAIN 0x04

/* Six decimal places is all that the usec output of TS_time_cb can supply. */
#define TS_MAX_CLOCK_PRECISION_DIGITS 6

TS_RESP_CTX *TS_RESP_CTX_new_ex(TSRL_LIB_CTX *libctx, const char *propq);
TS_RESP_CTX *TS_RESP_CTX_new(void);
void TS_RESP_CTX_free(TS_RESP_CTX *ctx);
int TS_RESP_CTX_set_signer_cert(TS_RESP_CTX *ctx, X509 *signer);
int TS_RESP_CTX_set_signer_key(TS_RESP_CTX *ctx, EVP_PKEY *key);
int TS_RESP_CTX_set_signer_digest(TS_RESP_CTX *ctx, const EVP_MD *signer_digest);
int TS_RESP_CTX_set_ess_cert_id_digest(TS_RESP_CTX *ctx, const EVP_MD *md);
int TS_RESP_CTX_set_def_policy(TS_RESP_CTX *ctx, const ASN1_OBJECT *def_policy);
int TS_RESP_CTX_set_certs(TS_RESP_CTX *ctx, TESSREL_STACK *certs);
int TS_RESP_CTX_add_policy(TS_RESP_CTX *ctx, const ASN1_OBJECT *policy);
int TS_RESP_CTX_add_md(TS_RESP_CTX *ctx, const EVP_MD *md);
/* Split the value over the parts: 1.5 s is secs 1 and millis 500, not millis 1500, which is above
   the limit of 999. */
int TS_RESP_CTX_set_accuracy(TS_RESP_CTX *ctx, int secs, int millis, int micros);
/* The parameter is unsigned, so a negative argument arrives as a huge number, above the maximum
   rather than below zero. */
int TS_RESP_CTX_set_clock_precision_digits(TS_RESP_CTX *ctx, unsigned clock_precision_digits);
void TS_RESP_CTX_add_flags(TS_RESP_CTX *ctx, int flags);
/* data is untyped and is handed to cb, so it must point to what cb expects and stay valid for as
   long as the context can call it. */
void TS_RESP_CTX_set_serial_cb(TS_RESP_CTX *ctx, TS_serial_cb cb, void *data);
void TS_RESP_CTX_set_time_cb(TS_RESP_CTX *ctx, TS_time_cb cb, void *data);
void TS_RESP_CTX_set_extension_cb(TS_RESP_CTX *ctx, TS_extension_cb cb, void *data);
int TS_RESP_CTX_set_status_info(TS_RESP_CTX *ctx, int status, const char *text);
int TS_RESP_CTX_set_status_info_cond(TS_RESP_CTX *ctx, int status, const char *text);
/* Takes one bit position per call. Joining two with OR would name a different bit: 2 | 5 is 7. */
int TS_RESP_CTX_add_failure_info(TS_RESP_CTX *ctx, int failure);
TS_REQ *TS_RESP_CTX_get_request(TS_RESP_CTX *ctx);
TS_TST_INFO *TS_RESP_CTX_get_tst_info(TS_RESP_CTX *ctx);
/* Set the signer, key, policies and digests in ctx beforehand. A non-null response is not yet a
   grant, since its status can be a rejection. */
TS_RESP *TS_RESP_create_response(TS_RESP_CTX *ctx, BIO *req_bio);

/* Authority configuration from a configuration section. */
X509 *TS_CONF_load_cert(const char *file);
TESSREL_STACK *TS_CONF_load_certs(const char *file);
EVP_PKEY *TS_CONF_load_key(const char *file, const char *pass);
const char *TS_CONF_get_tsa_section(CONF *conf, const char *section);
int TS_CONF_set_serial(CONF *conf, const char *section, TS_serial_cb cb, TS_RESP_CTX *ctx);
int TS_CONF_set_crypto_device(CONF *conf, const char *section, const char *device);
int TS_CONF_set_default_engine(const char *name);
int TS_CONF_set_signer_cert(CONF *conf, const char *section, const char *cert, TS_RESP_CTX *ctx);
int TS_CONF_set_certs(CONF *conf, const char *section, const char *certs, TS_RESP_CTX *ctx);
int TS_CONF_set_signer_key(CONF *conf, const char *section, const char *key, const char *pass,
                           TS_RESP_CTX *ctx);
int TS_CONF_set_signer_digest(CONF *conf, const char *section, const char *md, TS_RESP_CTX *ctx);
int TS_CONF_set_def_policy(CONF *conf, const char *section, const char *policy, TS_RESP_CTX *ctx);
int TS_CONF_set_policies(CONF *conf, const char *section, TS_RESP_CTX *ctx);
int TS_CONF_set_digests(CONF *conf, const char *section, TS_RESP_CTX *ctx);
int TS_CONF_set_accuracy(CONF *conf, const char *section, TS_RESP_CTX *ctx);
int TS_CONF_set_clock_precision_digits(const CONF *conf, const char *section, TS_RESP_CTX *ctx);
int TS_CONF_set_ordering(CONF *conf, const char *section, TS_RESP_CTX *ctx);
int TS_CONF_set_tsa_name(CONF *conf, const char *section, TS_RESP_CTX *ctx);
int TS_CONF_set_ess_cert_id_chain(CONF *conf, const char *section, TS_RESP_CTX *ctx);
int TS_CONF_set_ess_cert_id_digest(CONF *conf, const char *section, TS_RESP_CTX *ctx);

/* Verification of responses and tokens. */
typedef struct TS_verify_ctx TS_VERIFY_CTX;

/* One bit per test: signature and nonce together are 0x01 | 0x20 = 0x21, and all eight give 0xff. */
#define TS_VFY_SIGNATURE (1u << 0)
#define TS_VFY_VERSION (1u << 1)
#define TS_VFY_POLICY (1u << 2)
#define TS_VFY_IMPRINT (1u << 3)
/* An alternative to TS_VFY_IMPRINT: that test starts from a known digest, this one from the data
   itself, which must first be hashed. */
#define TS_VFY_DATA (1u << 4)
#define TS_VFY_NONCE (1u << 5)
#define TS_VFY_SIGNER (1u << 6)
#define TS_VFY_TSA_NAME (1u << 7)

TS_VERIFY_CTX *TS_VERIFY_CTX_new(void);
void TS_VERIFY_CTX_init(TS_VERIFY_CTX *ctx);
void TS_VERIFY_CTX_cleanup(TS_VERIFY_CTX *ctx);
void TS_VERIFY_CTX_free(TS_VERIFY_CTX *ctx);
int TS_VERIFY_CTX_add_flags(TS_VERIFY_CTX *ctx, int f);
int TS_VERIFY_CTX_set_flags(TS_VERIFY_CTX *ctx, int f);
int TS_VERIFY_CTX_set0_data(TS_VERIFY_CTX *ctx, BIO *b);
int TS_VERIFY_CTX_set0_store(TS_VERIFY_CTX *ctx, X509_STORE *s);
int TS_VERIFY_CTX_set0_certs(TS_VERIFY_CTX *ctx, TESSREL_STACK *certs);
int TS_VERIFY_CTX_set0_imprint(TS_VERIFY_CTX *ctx, unsigned char *hexstr, long len);
BIO *TS_VERIFY_CTX_set_data(TS_VERIFY_CTX *ctx, BIO *b);
X509_STORE *TS_VERIFY_CTX_set_store(TS_VERIFY_CTX *ctx, X509_STORE *s);
TESSREL_STACK *TS_VERIFY_CTX_set_certs(TS_VERIFY_CTX *ctx, TESSREL_STACK *certs);
unsigned char *TS_VERIFY_CTX_set_imprint(TS_VERIFY_CTX *ctx, unsigned char *hexstr, long len);
/* Takes the expected values from the request that was sent. A null policy or nonce gives nothing
   to compare, and a request holds no certificate store, so that has to be set separately. */
TS_VERIFY_CTX *TS_REQ_to_TS_VERIFY_CTX(TS_REQ *req, TS_VERIFY_CTX *ctx);
/* A token carries the signer's certificate only if the request asked for it through cert_req;
   otherwise it has to come from certs. */
int TS_RESP_verify_signature(PKCS7 *token, TESSREL_STACK *certs, X509_STORE *store,
                             X509 **signer_out);
int TS_RESP_verify_response(TS_VERIFY_CTX *ctx, TS_RESP *response);
/* Sees only the token, so no response status can be examined here; this suits a token stored
   without its response. */
int TS_RESP_verify_token(TS_VERIFY_CTX *ctx, PKCS7 *token);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_TS_H */
