/* Certificate transparency: signed certificate timestamps and their encodings, the known logs
 * and their log-list file, and the validation of timestamps against a certificate. */
#ifndef TESSREL_CT_H
#define TESSREL_CT_H

#include <stdint.h>

#include "tessrel/bio.h"
#include "tessrel/ct_reasons.h"
#include "tessrel/err.h"
#include "tessrel/stack.h"
#include "tessrel/x509.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct sct_st SCT;
typedef struct ctlog_st CTLOG;
typedef struct ctlog_store_st CTLOG_STORE;
typedef struct ct_policy_eval_ctx_st CT_POLICY_EVAL_CTX;

/* A log id is the SHA-256 digest of the log's DER SubjectPublicKeyInfo. */
#define CT_V1_HASHLEN 32

/* The failure of a call into the transparency library, as a common reason (it has no text). */
#define ERR_R_CT_LIB (ERR_LIB_CT | ERR_RFLAG_COMMON)

/* The enumerations are ints in both languages; in C++ their base is fixed, so that any value a
 * peer sends (a version byte, say) is a valid value of the type. */
#ifdef __cplusplus
#define TSRL_CT_ENUM enum : int
#else
#define TSRL_CT_ENUM enum
#endif

/* clang-format off */
typedef TSRL_CT_ENUM {
  SCT_VERSION_NOT_SET = -1,
  SCT_VERSION_V1 = 0
} sct_version_t;

typedef TSRL_CT_ENUM {
  CT_LOG_ENTRY_TYPE_NOT_SET = -1,
  CT_LOG_ENTRY_TYPE_X509 = 0,
  CT_LOG_ENTRY_TYPE_PRECERT = 1
} ct_log_entry_type_t;

typedef TSRL_CT_ENUM {
  SCT_SOURCE_UNKNOWN = 0,
  SCT_SOURCE_TLS_EXTENSION = 1,
  SCT_SOURCE_X509V3_EXTENSION = 2,
  SCT_SOURCE_OCSP_STAPLED_RESPONSE = 3
} sct_source_t;

typedef TSRL_CT_ENUM {
  SCT_VALIDATION_STATUS_NOT_SET = 0,
  SCT_VALIDATION_STATUS_UNKNOWN_LOG = 1,
  SCT_VALIDATION_STATUS_VALID = 2,
  SCT_VALIDATION_STATUS_INVALID = 3,
  SCT_VALIDATION_STATUS_UNVERIFIED = 4,
  SCT_VALIDATION_STATUS_UNKNOWN_VERSION = 5
} sct_validation_status_t;
/* clang-format on */

/* Signed certificate timestamps. A list of them is a stack of SCT. */
SCT *SCT_new(void);
SCT *SCT_new_from_base64(unsigned char version, const char *logid_base64,
                         ct_log_entry_type_t entry_type, uint64_t timestamp,
                         const char *extensions_base64, const char *signature_base64);
void SCT_free(SCT *sct);
void SCT_LIST_free(TESSREL_STACK *a);
sct_version_t SCT_get_version(const SCT *sct);
int SCT_set_version(SCT *sct, sct_version_t version);
ct_log_entry_type_t SCT_get_log_entry_type(const SCT *sct);
int SCT_set_log_entry_type(SCT *sct, ct_log_entry_type_t entry_type);
size_t SCT_get0_log_id(const SCT *sct, unsigned char **log_id);
int SCT_set0_log_id(SCT *sct, unsigned char *log_id, size_t log_id_len);
int SCT_set1_log_id(SCT *sct, const unsigned char *log_id, size_t log_id_len);
uint64_t SCT_get_timestamp(const SCT *sct);
void SCT_set_timestamp(SCT *sct, uint64_t timestamp);
int SCT_get_signature_nid(const SCT *sct);
int SCT_set_signature_nid(SCT *sct, int nid);
size_t SCT_get0_extensions(const SCT *sct, unsigned char **ext);
void SCT_set0_extensions(SCT *sct, unsigned char *ext, size_t ext_len);
int SCT_set1_extensions(SCT *sct, const unsigned char *ext, size_t ext_len);
size_t SCT_get0_signature(const SCT *sct, unsigned char **sig);
void SCT_set0_signature(SCT *sct, unsigned char *sig, size_t sig_len);
int SCT_set1_signature(SCT *sct, const unsigned char *sig, size_t sig_len);
sct_source_t SCT_get_source(const SCT *sct);
int SCT_set_source(SCT *sct, sct_source_t source);
const char *SCT_validation_status_string(const SCT *sct);
sct_validation_status_t SCT_get_validation_status(const SCT *sct);
void SCT_print(const SCT *sct, BIO *out, int indent, const CTLOG_STORE *logs);
void SCT_LIST_print(const TESSREL_STACK *sct_list, BIO *out, int indent, const char *separator,
                    const CTLOG_STORE *logs);

/* The TLS encodings of one SCT and of a list, and the DER wrapping of a list. */
SCT *o2i_SCT(SCT **psct, const unsigned char **in, size_t len);
int i2o_SCT(const SCT *sct, unsigned char **out);
TESSREL_STACK *o2i_SCT_LIST(TESSREL_STACK **a, const unsigned char **pp, size_t len);
int i2o_SCT_LIST(const TESSREL_STACK *a, unsigned char **pp);
TESSREL_STACK *d2i_SCT_LIST(TESSREL_STACK **a, const unsigned char **pp, long len);
int i2d_SCT_LIST(const TESSREL_STACK *a, unsigned char **pp);

/* Known logs and stores of them. */
CTLOG *CTLOG_new_ex(EVP_PKEY *public_key, const char *name, TSRL_LIB_CTX *libctx,
                    const char *propq);
CTLOG *CTLOG_new(EVP_PKEY *public_key, const char *name);
int CTLOG_new_from_base64_ex(CTLOG **ct_log, const char *pkey_base64, const char *name,
                             TSRL_LIB_CTX *libctx, const char *propq);
int CTLOG_new_from_base64(CTLOG **ct_log, const char *pkey_base64, const char *name);
void CTLOG_free(CTLOG *log);
const char *CTLOG_get0_name(const CTLOG *log);
void CTLOG_get0_log_id(const CTLOG *log, const uint8_t **log_id, size_t *log_id_len);
EVP_PKEY *CTLOG_get0_public_key(const CTLOG *log);
CTLOG_STORE *CTLOG_STORE_new_ex(TSRL_LIB_CTX *libctx, const char *propq);
CTLOG_STORE *CTLOG_STORE_new(void);
void CTLOG_STORE_free(CTLOG_STORE *store);
const CTLOG *CTLOG_STORE_get0_log_by_id(const CTLOG_STORE *store, const uint8_t *log_id,
                                        size_t log_id_len);
int CTLOG_STORE_load_file(CTLOG_STORE *store, const char *file);
int CTLOG_STORE_load_default_file(CTLOG_STORE *store);

/* Policy evaluation contexts and validation. */
CT_POLICY_EVAL_CTX *CT_POLICY_EVAL_CTX_new_ex(TSRL_LIB_CTX *libctx, const char *propq);
CT_POLICY_EVAL_CTX *CT_POLICY_EVAL_CTX_new(void);
void CT_POLICY_EVAL_CTX_free(CT_POLICY_EVAL_CTX *ctx);
X509 *CT_POLICY_EVAL_CTX_get0_cert(const CT_POLICY_EVAL_CTX *ctx);
int CT_POLICY_EVAL_CTX_set1_cert(CT_POLICY_EVAL_CTX *ctx, X509 *cert);
X509 *CT_POLICY_EVAL_CTX_get0_issuer(const CT_POLICY_EVAL_CTX *ctx);
int CT_POLICY_EVAL_CTX_set1_issuer(CT_POLICY_EVAL_CTX *ctx, X509 *issuer);
const CTLOG_STORE *CT_POLICY_EVAL_CTX_get0_log_store(const CT_POLICY_EVAL_CTX *ctx);
void CT_POLICY_EVAL_CTX_set_shared_CTLOG_STORE(CT_POLICY_EVAL_CTX *ctx, CTLOG_STORE *log_store);
uint64_t CT_POLICY_EVAL_CTX_get_time(const CT_POLICY_EVAL_CTX *ctx);
void CT_POLICY_EVAL_CTX_set_time(CT_POLICY_EVAL_CTX *ctx, uint64_t time_in_ms);
int SCT_validate(SCT *sct, const CT_POLICY_EVAL_CTX *ctx);
int SCT_LIST_validate(const TESSREL_STACK *scts, CT_POLICY_EVAL_CTX *ctx);

int ERR_load_CT_strings(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_CT_H */
