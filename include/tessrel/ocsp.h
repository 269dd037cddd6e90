/* OCSP (RFC 6960): requests, responses, certificate ids and the values of the extensions of OCSP
 * requests, responses and CRL entries. */
#ifndef TESSREL_OCSP_H
#define TESSREL_OCSP_H

#include "tessrel/asn1.h"
#include "tessrel/ocsp_reasons.h"
#include "tessrel/stack.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct X509_name_st X509_NAME;
typedef struct x509_st X509;
typedef struct X509_extension_st X509_EXTENSION;
typedef struct evp_md_st EVP_MD;

/* The CRL identifier of a response (RFC 6960 section 4.4.2); every field optional. */
typedef struct ocsp_crl_id_st {
  ASN1_IA5STRING *crlUrl;        /* [0] EXPLICIT */
  ASN1_INTEGER *crlNum;          /* [1] EXPLICIT */
  ASN1_GENERALIZEDTIME *crlTime; /* [2] EXPLICIT */
} OCSP_CRLID;

/* The service locator of a request (RFC 6960 section 4.4.6). */
typedef struct ocsp_service_locator_st {
  X509_NAME *issuer;
  TESSREL_STACK *locator; /* of ACCESS_DESCRIPTION; null when absent */
} OCSP_SERVICELOC;

DECLARE_ASN1_FUNCTIONS(OCSP_CRLID)
DECLARE_ASN1_FUNCTIONS(OCSP_SERVICELOC)

/* A responder id (RFC 6960 section 4.2.1): type 0 by name ([1]), 1 by key hash ([2]). */
typedef struct ocsp_responder_id_st {
  int type;
  union {
    X509_NAME *byName;
    ASN1_OCTET_STRING *byKey;
  } value;
} OCSP_RESPID;

DECLARE_ASN1_FUNCTIONS(OCSP_RESPID)

/* The messages; their records are the library's. */
typedef struct ocsp_cert_id_st OCSP_CERTID;
typedef struct ocsp_one_request_st OCSP_ONEREQ;
typedef struct ocsp_req_info_st OCSP_REQINFO;
typedef struct ocsp_signature_st OCSP_SIGNATURE;
typedef struct ocsp_request_st OCSP_REQUEST;
typedef struct ocsp_resp_bytes_st OCSP_RESPBYTES;
typedef struct ocsp_response_st OCSP_RESPONSE;
typedef struct ocsp_revoked_info_st OCSP_REVOKEDINFO;
typedef struct ocsp_cert_status_st OCSP_CERTSTATUS;
typedef struct ocsp_single_response_st OCSP_SINGLERESP;
typedef struct ocsp_response_data_st OCSP_RESPDATA;
typedef struct ocsp_basic_response_st OCSP_BASICRESP;

DECLARE_ASN1_FUNCTIONS(OCSP_SIGNATURE)
DECLARE_ASN1_FUNCTIONS(OCSP_CERTID)
DECLARE_ASN1_FUNCTIONS(OCSP_ONEREQ)
DECLARE_ASN1_FUNCTIONS(OCSP_REQINFO)
DECLARE_ASN1_FUNCTIONS(OCSP_REQUEST)
DECLARE_ASN1_FUNCTIONS(OCSP_RESPBYTES)
DECLARE_ASN1_FUNCTIONS(OCSP_RESPONSE)
DECLARE_ASN1_FUNCTIONS(OCSP_REVOKEDINFO)
DECLARE_ASN1_FUNCTIONS(OCSP_CERTSTATUS)
DECLARE_ASN1_FUNCTIONS(OCSP_SINGLERESP)
DECLARE_ASN1_FUNCTIONS(OCSP_RESPDATA)
DECLARE_ASN1_FUNCTIONS(OCSP_BASICRESP)
OCSP_CERTID *OCSP_CERTID_dup(const OCSP_CERTID *id);

/* Response status codes. */
#define OCSP_RESPONSE_STATUS_SUCCESSFUL 0
#define OCSP_RESPONSE_STATUS_MALFORMEDREQUEST 1
#define OCSP_RESPONSE_STATUS_INTERNALERROR 2
#define OCSP_RESPONSE_STATUS_TRYLATER 3
#define OCSP_RESPONSE_STATUS_SIGREQUIRED 5
#define OCSP_RESPONSE_STATUS_UNAUTHORIZED 6

/* Certificate status codes (the selector of OCSP_CERTSTATUS). */
#define V_OCSP_CERTSTATUS_GOOD 0
#define V_OCSP_CERTSTATUS_REVOKED 1
#define V_OCSP_CERTSTATUS_UNKNOWN 2

/* Responder id selectors. */
#define V_OCSP_RESPID_NAME 0
#define V_OCSP_RESPID_KEY 1

/* Revocation reasons; -1 is none given. */
#define OCSP_REVOKED_STATUS_NOSTATUS -1
#define OCSP_REVOKED_STATUS_UNSPECIFIED 0
#define OCSP_REVOKED_STATUS_KEYCOMPROMISE 1
#define OCSP_REVOKED_STATUS_CACOMPROMISE 2
#define OCSP_REVOKED_STATUS_AFFILIATIONCHANGED 3
#define OCSP_REVOKED_STATUS_SUPERSEDED 4
#define OCSP_REVOKED_STATUS_CESSATIONOFOPERATION 5
#define OCSP_REVOKED_STATUS_CERTIFICATEHOLD 6
#define OCSP_REVOKED_STATUS_REMOVEFROMCRL 8
#define OCSP_REVOKED_STATUS_PRIVILEGEWITHDRAWN 9
#define OCSP_REVOKED_STATUS_AACOMPROMISE 10

/* Flags of signing and verification. */
#define OCSP_NOCERTS 0x1
#define OCSP_NOINTERN 0x2
#define OCSP_NOSIGS 0x4
#define OCSP_NOCHAIN 0x8
#define OCSP_NOVERIFY 0x10
#define OCSP_NOEXPLICIT 0x20
#define OCSP_NOCHECKS 0x100
#define OCSP_TRUSTOTHER 0x200
#define OCSP_RESPID_KEY 0x400
#define OCSP_NOTIME 0x800
#define OCSP_PARTIAL_CHAIN 0x1000

/* Certificate ids. */
OCSP_CERTID *OCSP_cert_id_new(const EVP_MD *dgst, const X509_NAME *issuerName,
                              const ASN1_BIT_STRING *issuerKey, const ASN1_INTEGER *serialNumber);
OCSP_CERTID *OCSP_cert_to_id(const EVP_MD *dgst, const X509 *subject, const X509 *issuer);
int OCSP_id_issuer_cmp(const OCSP_CERTID *a, const OCSP_CERTID *b);
int OCSP_id_cmp(const OCSP_CERTID *a, const OCSP_CERTID *b);

/* The extension lists of requests, single requests, basic responses and single responses. */
#define TESSREL_OCSP_DECLARE_EXTS(T)                                               \
  int T##_get_ext_count(T *x);                                                     \
  int T##_get_ext_by_NID(T *x, int nid, int lastpos);                              \
  int T##_get_ext_by_OBJ(T *x, const ASN1_OBJECT *obj, int lastpos);               \
  int T##_get_ext_by_critical(T *x, int crit, int lastpos);                        \
  X509_EXTENSION *T##_get_ext(T *x, int loc);                                      \
  X509_EXTENSION *T##_delete_ext(T *x, int loc);                                   \
  void *T##_get1_ext_d2i(T *x, int nid, int *crit, int *idx);                      \
  int T##_add1_ext_i2d(T *x, int nid, void *value, int crit, unsigned long flags); \
  int T##_add_ext(T *x, X509_EXTENSION *ex, int loc);
TESSREL_OCSP_DECLARE_EXTS(OCSP_REQUEST)
TESSREL_OCSP_DECLARE_EXTS(OCSP_ONEREQ)
TESSREL_OCSP_DECLARE_EXTS(OCSP_BASICRESP)
TESSREL_OCSP_DECLARE_EXTS(OCSP_SINGLERESP)
#undef TESSREL_OCSP_DECLARE_EXTS

/* Nonces. OCSP_check_nonce: 1 equal, 0 different, 2 neither has one, 3 only the response,
 * -1 only the request. */
int OCSP_request_add1_nonce(OCSP_REQUEST *req, unsigned char *val, int len);
int OCSP_basic_add1_nonce(OCSP_BASICRESP *resp, unsigned char *val, int len);
int OCSP_check_nonce(OCSP_REQUEST *req, OCSP_BASICRESP *bs);
int OCSP_copy_nonce(OCSP_BASICRESP *resp, OCSP_REQUEST *req);

/* Extension builders: a new non-critical extension or null. */
X509_EXTENSION *OCSP_crlID_new(const char *url, long *n, char *tim);
X509_EXTENSION *OCSP_accept_responses_new(char **oids);
X509_EXTENSION *OCSP_archive_cutoff_new(char *tim);
X509_EXTENSION *OCSP_url_svcloc_new(const X509_NAME *issuer, const char **urls);

/* Building and reading requests. */
typedef struct evp_pkey_st EVP_PKEY;
typedef struct X509_algor_st X509_ALGOR;
OCSP_ONEREQ *OCSP_request_add0_id(OCSP_REQUEST *req, OCSP_CERTID *cid);
int OCSP_request_set1_name(OCSP_REQUEST *req, const X509_NAME *nm);
int OCSP_request_add1_cert(OCSP_REQUEST *req, X509 *cert);
/* Without a key no signature block is made and the call fails. */
int OCSP_request_sign(OCSP_REQUEST *req, X509 *signer, EVP_PKEY *key, const EVP_MD *dgst,
                      TESSREL_STACK *certs, unsigned long flags);
int OCSP_request_is_signed(OCSP_REQUEST *req);
int OCSP_request_onereq_count(OCSP_REQUEST *req);
OCSP_ONEREQ *OCSP_request_onereq_get0(OCSP_REQUEST *req, int i);
OCSP_CERTID *OCSP_onereq_get0_id(OCSP_ONEREQ *one);
int OCSP_id_get0_info(ASN1_OCTET_STRING **piNameHash, ASN1_OBJECT **pmd,
                      ASN1_OCTET_STRING **pikeyHash, ASN1_INTEGER **pserial, OCSP_CERTID *cid);

/* Reading responses. */
int OCSP_response_status(OCSP_RESPONSE *resp);
OCSP_BASICRESP *OCSP_response_get1_basic(OCSP_RESPONSE *resp);
int OCSP_resp_count(OCSP_BASICRESP *bs);
OCSP_SINGLERESP *OCSP_resp_get0(OCSP_BASICRESP *bs, int idx);
int OCSP_resp_find(OCSP_BASICRESP *bs, OCSP_CERTID *id, int last);
int OCSP_single_get0_status(OCSP_SINGLERESP *single, int *reason, ASN1_GENERALIZEDTIME **revtime,
                            ASN1_GENERALIZEDTIME **thisupd, ASN1_GENERALIZEDTIME **nextupd);
int OCSP_resp_find_status(OCSP_BASICRESP *bs, OCSP_CERTID *id, int *status, int *reason,
                          ASN1_GENERALIZEDTIME **revtime, ASN1_GENERALIZEDTIME **thisupd,
                          ASN1_GENERALIZEDTIME **nextupd);
const OCSP_CERTID *OCSP_SINGLERESP_get0_id(const OCSP_SINGLERESP *single);
const ASN1_OCTET_STRING *OCSP_resp_get0_signature(const OCSP_BASICRESP *bs);
const X509_ALGOR *OCSP_resp_get0_tbs_sigalg(const OCSP_BASICRESP *bs);
const OCSP_RESPDATA *OCSP_resp_get0_respdata(const OCSP_BASICRESP *bs);
const ASN1_GENERALIZEDTIME *OCSP_resp_get0_produced_at(const OCSP_BASICRESP *bs);
const TESSREL_STACK *OCSP_resp_get0_certs(const OCSP_BASICRESP *bs);
int OCSP_resp_get0_id(const OCSP_BASICRESP *bs, const ASN1_OCTET_STRING **pid,
                      const X509_NAME **pname);
int OCSP_resp_get1_id(const OCSP_BASICRESP *bs, ASN1_OCTET_STRING **pid, X509_NAME **pname);
/* 1 when thisUpdate and nextUpdate (or null) are acceptable now, compared as moments. */
/* The host, port and path of a responder URL (each the caller's to free) and whether it is an
 * https URL; 1 or 0. */
int OCSP_parse_url(const char *url, char **phost, char **pport, char **ppath, int *pssl);
int OCSP_check_validity(ASN1_GENERALIZEDTIME *thisupd, ASN1_GENERALIZEDTIME *nextupd, long nsec,
                        long maxsec);

/* Building and signing responses. */
typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct tsrl_lib_ctx_st TSRL_LIB_CTX;
typedef struct asn1_string_st ASN1_TIME;
OCSP_SINGLERESP *OCSP_basic_add1_status(OCSP_BASICRESP *rsp, OCSP_CERTID *cid, int status,
                                        int reason, ASN1_TIME *revtime, ASN1_TIME *thisupd,
                                        ASN1_TIME *nextupd);
int OCSP_basic_add1_cert(OCSP_BASICRESP *resp, X509 *cert);
OCSP_RESPONSE *OCSP_response_create(int status, OCSP_BASICRESP *bs);
int OCSP_RESPID_set_by_name(OCSP_RESPID *respid, X509 *cert);
int OCSP_RESPID_set_by_key_ex(OCSP_RESPID *respid, X509 *cert, TSRL_LIB_CTX *libctx,
                              const char *propq);
int OCSP_RESPID_set_by_key(OCSP_RESPID *respid, X509 *cert);
int OCSP_RESPID_match_ex(OCSP_RESPID *respid, X509 *cert, TSRL_LIB_CTX *libctx, const char *propq);
int OCSP_RESPID_match(OCSP_RESPID *respid, X509 *cert);
/* With OCSP_NOTIME producedAt must already be set; a failure leaves the response unchanged. */
int OCSP_basic_sign_ctx(OCSP_BASICRESP *brsp, X509 *signer, EVP_MD_CTX *ctx, TESSREL_STACK *certs,
                        unsigned long flags);
int OCSP_basic_sign(OCSP_BASICRESP *brsp, X509 *signer, EVP_PKEY *key, const EVP_MD *dgst,
                    TESSREL_STACK *certs, unsigned long flags);

/* Verification: 1 acceptable, 0 not, negative for a failure of the machinery. */
typedef struct x509_store_st X509_STORE;
int OCSP_resp_get0_signer(OCSP_BASICRESP *bs, X509 **signer, TESSREL_STACK *extra_certs);
int OCSP_basic_verify(OCSP_BASICRESP *bs, TESSREL_STACK *certs, X509_STORE *st,
                      unsigned long flags);
int OCSP_request_verify(OCSP_REQUEST *req, TESSREL_STACK *certs, X509_STORE *store,
                        unsigned long flags);

/* Texts of the status and reason codes; "(UNKNOWN)" for any other code. */
const char *OCSP_response_status_str(long s);
const char *OCSP_cert_status_str(long s);
const char *OCSP_crl_reason_str(long s);

/* Text forms; flags are those of the extension printer. */
typedef struct bio_st BIO;

/* HTTP POST of a request over a BIO. */
typedef struct tsrl_http_req_ctx_st TSRL_HTTP_REQ_CTX;
int OCSP_REQ_CTX_set1_req(TSRL_HTTP_REQ_CTX *rctx, const OCSP_REQUEST *req);
TSRL_HTTP_REQ_CTX *OCSP_sendreq_new(BIO *io, const char *path, const OCSP_REQUEST *req,
                                    int buf_size);
int OCSP_sendreq_nbio(OCSP_RESPONSE **presp, TSRL_HTTP_REQ_CTX *rctx);
OCSP_RESPONSE *OCSP_sendreq_bio(BIO *b, const char *path, OCSP_REQUEST *req);
int OCSP_REQUEST_print(BIO *bp, OCSP_REQUEST *o, unsigned long flags);
int OCSP_RESPONSE_print(BIO *bp, OCSP_RESPONSE *o, unsigned long flags);

int ERR_load_OCSP_strings(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_OCSP_H */
