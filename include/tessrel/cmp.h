/* The certificate management protocol of RFC 4210 (with the info types added to it later): the
 * message structures, info-type-and-value records, key-spec attributes and CRL status records. */
#ifndef TESSREL_CMP_H
#define TESSREL_CMP_H

#include "tessrel/asn1.h"
#include "tessrel/cmp_reasons.h"
#include "tessrel/crmf.h"
#include "tessrel/evp.h"
#include "tessrel/http.h"
#include "tessrel/stack.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"
#include "tessrel/x509v3.h"

#ifdef __cplusplus
extern "C" {
#endif

/* PKIStatus values. */
#define TSRL_CMP_PKISTATUS_accepted 0
#define TSRL_CMP_PKISTATUS_grantedWithMods 1
#define TSRL_CMP_PKISTATUS_rejection 2
#define TSRL_CMP_PKISTATUS_waiting 3
#define TSRL_CMP_PKISTATUS_revocationWarning 4
#define TSRL_CMP_PKISTATUS_revocationNotification 5
#define TSRL_CMP_PKISTATUS_keyUpdateWarning 6

/* The PKIFailureInfo bits of RFC 4210 section 5.2.3, by number: a failure-info code (as
 * TSRL_CMP_CTX_get_failInfoCode gives it and TSRL_CMP_STATUSINFO_new takes it) has bit
 * (1 << TSRL_CMP_PKIFAILUREINFO_badPOP) for badPOP. */
#define TSRL_CMP_PKIFAILUREINFO_badAlg 0
#define TSRL_CMP_PKIFAILUREINFO_badMessageCheck 1
#define TSRL_CMP_PKIFAILUREINFO_badRequest 2
#define TSRL_CMP_PKIFAILUREINFO_badTime 3
#define TSRL_CMP_PKIFAILUREINFO_badCertId 4
#define TSRL_CMP_PKIFAILUREINFO_badDataFormat 5
#define TSRL_CMP_PKIFAILUREINFO_wrongAuthority 6
#define TSRL_CMP_PKIFAILUREINFO_incorrectData 7
#define TSRL_CMP_PKIFAILUREINFO_missingTimeStamp 8
#define TSRL_CMP_PKIFAILUREINFO_badPOP 9
#define TSRL_CMP_PKIFAILUREINFO_certRevoked 10
#define TSRL_CMP_PKIFAILUREINFO_certConfirmed 11
#define TSRL_CMP_PKIFAILUREINFO_wrongIntegrity 12
#define TSRL_CMP_PKIFAILUREINFO_badRecipientNonce 13
#define TSRL_CMP_PKIFAILUREINFO_timeNotAvailable 14
#define TSRL_CMP_PKIFAILUREINFO_unacceptedPolicy 15
#define TSRL_CMP_PKIFAILUREINFO_unacceptedExtension 16
#define TSRL_CMP_PKIFAILUREINFO_addInfoNotAvailable 17
#define TSRL_CMP_PKIFAILUREINFO_badSenderNonce 18
#define TSRL_CMP_PKIFAILUREINFO_badCertTemplate 19
#define TSRL_CMP_PKIFAILUREINFO_signerNotTrusted 20
#define TSRL_CMP_PKIFAILUREINFO_transactionIdInUse 21
#define TSRL_CMP_PKIFAILUREINFO_unsupportedVersion 22
#define TSRL_CMP_PKIFAILUREINFO_notAuthorized 23
#define TSRL_CMP_PKIFAILUREINFO_systemUnavail 24
#define TSRL_CMP_PKIFAILUREINFO_systemFailure 25
#define TSRL_CMP_PKIFAILUREINFO_duplicateCertReq 26
/* The highest PKIFailureInfo bit the protocol knows. */
#define TSRL_CMP_PKIFAILUREINFO_MAX 26

/* The body types: each PKIBody alternative's index, which is also its context tag. */
#define TSRL_CMP_PKIBODY_IR 0
#define TSRL_CMP_PKIBODY_IP 1
#define TSRL_CMP_PKIBODY_CR 2
#define TSRL_CMP_PKIBODY_CP 3
#define TSRL_CMP_PKIBODY_P10CR 4
#define TSRL_CMP_PKIBODY_POPDECC 5
#define TSRL_CMP_PKIBODY_POPDECR 6
#define TSRL_CMP_PKIBODY_KUR 7
#define TSRL_CMP_PKIBODY_KUP 8
#define TSRL_CMP_PKIBODY_KRR 9
#define TSRL_CMP_PKIBODY_KRP 10
#define TSRL_CMP_PKIBODY_RR 11
#define TSRL_CMP_PKIBODY_RP 12
#define TSRL_CMP_PKIBODY_CCR 13
#define TSRL_CMP_PKIBODY_CCP 14
#define TSRL_CMP_PKIBODY_CKUANN 15
#define TSRL_CMP_PKIBODY_CANN 16
#define TSRL_CMP_PKIBODY_RANN 17
#define TSRL_CMP_PKIBODY_CRLANN 18
#define TSRL_CMP_PKIBODY_PKICONF 19
#define TSRL_CMP_PKIBODY_NESTED 20
#define TSRL_CMP_PKIBODY_GENM 21
#define TSRL_CMP_PKIBODY_GENP 22
#define TSRL_CMP_PKIBODY_ERROR 23
#define TSRL_CMP_PKIBODY_CERTCONF 24
#define TSRL_CMP_PKIBODY_POLLREQ 25
#define TSRL_CMP_PKIBODY_POLLREP 26

/* The choices of a CRL source. */
#define TSRL_CMP_CRLSOURCE_DPN 0
#define TSRL_CMP_CRLSOURCE_ISSUER 1

/* The choices of a certificate or encrypted certificate. */
#define TSRL_CMP_CERTORENCCERT_CERTIFICATE 0
#define TSRL_CMP_CERTORENCCERT_ENCRYPTEDCERT 1

typedef ASN1_INTEGER TSRL_CMP_PKISTATUS;
typedef struct tsrl_cmp_pkisi_st TSRL_CMP_PKISI;
typedef struct tsrl_cmp_itav_st TSRL_CMP_ITAV;
typedef struct tsrl_cmp_pkiheader_st TSRL_CMP_PKIHEADER;
typedef struct tsrl_cmp_msg_st TSRL_CMP_MSG;
typedef struct tsrl_cmp_crlstatus_st TSRL_CMP_CRLSTATUS;
typedef TSRL_CRMF_ATTRIBUTETYPEANDVALUE TSRL_CMP_ATAV;
typedef TESSREL_STACK TSRL_CMP_ATAVS; /* of TSRL_CMP_ATAV */

const ASN1_ITEM *TSRL_CMP_PKISTATUS_it(void);
DECLARE_ASN1_FUNCTIONS(TSRL_CMP_PKISI)
TSRL_CMP_PKISI *TSRL_CMP_PKISI_dup(const TSRL_CMP_PKISI *a);
DECLARE_ASN1_FUNCTIONS(TSRL_CMP_PKIHEADER)
DECLARE_ASN1_FUNCTIONS(TSRL_CMP_ATAVS)
const ASN1_ITEM *TSRL_CMP_MSG_it(void);
TSRL_CMP_MSG *TSRL_CMP_MSG_dup(const TSRL_CMP_MSG *a);
void TSRL_CMP_ITAV_free(TSRL_CMP_ITAV *a);
TSRL_CMP_ITAV *TSRL_CMP_ITAV_dup(const TSRL_CMP_ITAV *a);
void TSRL_CMP_CRLSTATUS_free(TSRL_CMP_CRLSTATUS *a);

/* Header fields. */
ASN1_OCTET_STRING *TSRL_CMP_HDR_get0_transactionID(const TSRL_CMP_PKIHEADER *hdr);
ASN1_OCTET_STRING *TSRL_CMP_HDR_get0_recipNonce(const TSRL_CMP_PKIHEADER *hdr);
TESSREL_STACK *TSRL_CMP_HDR_get0_geninfo_ITAVs(const TSRL_CMP_PKIHEADER *hdr);

/* Status information and its text. */
TSRL_CMP_PKISI *TSRL_CMP_STATUSINFO_new(int status, int fail_info, const char *text);
char *TSRL_CMP_snprint_PKIStatusInfo(const TSRL_CMP_PKISI *statusInfo, char *buf, size_t bufsize);

/* Info-type-and-value records. */
TSRL_CMP_ITAV *TSRL_CMP_ITAV_create(ASN1_OBJECT *type, ASN1_TYPE *value);
void TSRL_CMP_ITAV_set0(TSRL_CMP_ITAV *itav, ASN1_OBJECT *type, ASN1_TYPE *value);
ASN1_OBJECT *TSRL_CMP_ITAV_get0_type(const TSRL_CMP_ITAV *itav);
ASN1_TYPE *TSRL_CMP_ITAV_get0_value(const TSRL_CMP_ITAV *itav);
int TSRL_CMP_ITAV_push0_stack_item(TESSREL_STACK **itav_sk_p, TSRL_CMP_ITAV *itav);
TSRL_CMP_ITAV *TSRL_CMP_ITAV_new0_certProfile(TESSREL_STACK *certProfile);
int TSRL_CMP_ITAV_get0_certProfile(const TSRL_CMP_ITAV *itav, TESSREL_STACK **out);
TSRL_CMP_ITAV *TSRL_CMP_ITAV_new_caCerts(const TESSREL_STACK *caCerts);
int TSRL_CMP_ITAV_get0_caCerts(const TSRL_CMP_ITAV *itav, TESSREL_STACK **out);
TSRL_CMP_ITAV *TSRL_CMP_ITAV_new_rootCaCert(const X509 *rootCaCert);
int TSRL_CMP_ITAV_get0_rootCaCert(const TSRL_CMP_ITAV *itav, X509 **out);
TSRL_CMP_ITAV *TSRL_CMP_ITAV_new_rootCaKeyUpdate(const X509 *newWithNew, const X509 *newWithOld,
                                                 const X509 *oldWithNew);
int TSRL_CMP_ITAV_get0_rootCaKeyUpdate(const TSRL_CMP_ITAV *itav, X509 **newWithNew,
                                       X509 **newWithOld, X509 **oldWithNew);
TSRL_CMP_ITAV *TSRL_CMP_ITAV_new0_certReqTemplate(TSRL_CRMF_CERTTEMPLATE *certTemplate,
                                                  TSRL_CMP_ATAVS *keySpec);
int TSRL_CMP_ITAV_get1_certReqTemplate(const TSRL_CMP_ITAV *itav,
                                       TSRL_CRMF_CERTTEMPLATE **certTemplate,
                                       TSRL_CMP_ATAVS **keySpec);
TSRL_CMP_ITAV *TSRL_CMP_ITAV_new0_crlStatusList(TESSREL_STACK *crlStatusList);
int TSRL_CMP_ITAV_get0_crlStatusList(const TSRL_CMP_ITAV *itav, TESSREL_STACK **out);
TSRL_CMP_ITAV *TSRL_CMP_ITAV_new_crls(const X509_CRL *crl);
int TSRL_CMP_ITAV_get0_crls(const TSRL_CMP_ITAV *itav, TESSREL_STACK **out);

/* Key-spec attributes of a certificate request template. */
TSRL_CMP_ATAV *TSRL_CMP_ATAV_create(ASN1_OBJECT *type, ASN1_TYPE *value);
void TSRL_CMP_ATAV_set0(TSRL_CMP_ATAV *atav, ASN1_OBJECT *type, ASN1_TYPE *value);
ASN1_OBJECT *TSRL_CMP_ATAV_get0_type(const TSRL_CMP_ATAV *atav);
ASN1_TYPE *TSRL_CMP_ATAV_get0_value(const TSRL_CMP_ATAV *atav);
TSRL_CMP_ATAV *TSRL_CMP_ATAV_new_algId(const X509_ALGOR *alg);
X509_ALGOR *TSRL_CMP_ATAV_get0_algId(const TSRL_CMP_ATAV *atav);
TSRL_CMP_ATAV *TSRL_CMP_ATAV_new_rsaKeyLen(int len);
int TSRL_CMP_ATAV_get_rsaKeyLen(const TSRL_CMP_ATAV *atav);
int TSRL_CMP_ATAV_push1(TSRL_CMP_ATAVS **sk_p, const TSRL_CMP_ATAV *atav);

/* CRL status records. */
TSRL_CMP_CRLSTATUS *TSRL_CMP_CRLSTATUS_new1(const DIST_POINT_NAME *dpn, const GENERAL_NAMES *issuer,
                                            const ASN1_TIME *thisUpdate);
int TSRL_CMP_CRLSTATUS_get0(const TSRL_CMP_CRLSTATUS *crlstatus, DIST_POINT_NAME **dpn,
                            GENERAL_NAMES **issuer, ASN1_TIME **thisUpdate);
TSRL_CMP_CRLSTATUS *TSRL_CMP_CRLSTATUS_create(const X509_CRL *crl, const X509 *cert, int only_DN);

/* The CMP context: transfer settings, credentials, trust settings, request contents,
 * transaction state and results, with the log output all CMP code writes through it. */
typedef struct tsrl_cmp_ctx_st TSRL_CMP_CTX;

/* Log levels: the severity of a line and the verbosity threshold (8 is the highest verbosity). */
#define TSRL_CMP_LOG_EMERG 0
#define TSRL_CMP_LOG_ALERT 1
#define TSRL_CMP_LOG_CRIT 2
#define TSRL_CMP_LOG_ERR 3
#define TSRL_CMP_LOG_WARNING 4
#define TSRL_CMP_LOG_NOTICE 5
#define TSRL_CMP_LOG_INFO 6
#define TSRL_CMP_LOG_DEBUG 7
#define TSRL_CMP_LOG_MAX 8
typedef int TSRL_CMP_severity;

/* Receives one log line; 1 is success, 0 or less failure (which also stops error printing). */
typedef int (*TSRL_CMP_log_cb_t)(const char *component, const char *file, int line,
                                 TSRL_CMP_severity level, const char *msg);
/* Sends a request and returns the response (null on failure). */
typedef TSRL_CMP_MSG *(*TSRL_CMP_transfer_cb_t)(TSRL_CMP_CTX *ctx, const TSRL_CMP_MSG *req);
/* Judges a newly enrolled certificate: returns the failure-info bits (0 accepts) and may set a
 * text. */
typedef int (*TSRL_CMP_certConf_cb_t)(TSRL_CMP_CTX *ctx, X509 *cert, int fail_info,
                                      const char **text);

/* Options of TSRL_CMP_CTX_set_option and TSRL_CMP_CTX_get_option. */
#define TSRL_CMP_OPT_LOG_VERBOSITY 0
#define TSRL_CMP_OPT_KEEP_ALIVE 10
#define TSRL_CMP_OPT_MSG_TIMEOUT 11
#define TSRL_CMP_OPT_TOTAL_TIMEOUT 12
#define TSRL_CMP_OPT_USE_TLS 13
#define TSRL_CMP_OPT_VALIDITY_DAYS 20
#define TSRL_CMP_OPT_SAN_NODEFAULT 21
#define TSRL_CMP_OPT_SAN_CRITICAL 22
#define TSRL_CMP_OPT_POLICIES_CRITICAL 23
#define TSRL_CMP_OPT_POPO_METHOD 24
#define TSRL_CMP_OPT_IMPLICIT_CONFIRM 25
#define TSRL_CMP_OPT_DISABLE_CONFIRM 26
#define TSRL_CMP_OPT_REVOCATION_REASON 27
#define TSRL_CMP_OPT_UNPROTECTED_SEND 30
#define TSRL_CMP_OPT_UNPROTECTED_ERRORS 31
#define TSRL_CMP_OPT_OWF_NID 32
#define TSRL_CMP_OPT_MAC_NID 33
#define TSRL_CMP_OPT_DIGEST_NID 34
#define TSRL_CMP_OPT_IGNORE_KEYUSAGE 35
#define TSRL_CMP_OPT_TRUST_IP_EXTRACERTS 36
#define TSRL_CMP_OPT_NO_CACHE_EXTRACERTS 37

/* Life cycle. */
TSRL_CMP_CTX *TSRL_CMP_CTX_new(TSRL_LIB_CTX *libctx, const char *propq);
void TSRL_CMP_CTX_free(TSRL_CMP_CTX *ctx);
int TSRL_CMP_CTX_reinit(TSRL_CMP_CTX *ctx);
TSRL_LIB_CTX *TSRL_CMP_CTX_get0_libctx(const TSRL_CMP_CTX *ctx);
const char *TSRL_CMP_CTX_get0_propq(const TSRL_CMP_CTX *ctx);

/* Options. */
int TSRL_CMP_CTX_set_option(TSRL_CMP_CTX *ctx, int opt, int val);
int TSRL_CMP_CTX_get_option(const TSRL_CMP_CTX *ctx, int opt);

/* Logging and error printing. */
int TSRL_CMP_CTX_set_log_cb(TSRL_CMP_CTX *ctx, TSRL_CMP_log_cb_t cb);
void TSRL_CMP_CTX_print_errors(const TSRL_CMP_CTX *ctx);
int TSRL_CMP_log_open(void);
void TSRL_CMP_log_close(void);
int TSRL_CMP_print_to_bio(BIO *bio, const char *component, const char *file, int line,
                          TSRL_CMP_severity level, const char *msg);
void TSRL_CMP_print_errors_cb(TSRL_CMP_log_cb_t log_fn);

/* Transfer. */
int TSRL_CMP_CTX_set1_serverPath(TSRL_CMP_CTX *ctx, const char *path);
int TSRL_CMP_CTX_set1_server(TSRL_CMP_CTX *ctx, const char *address);
int TSRL_CMP_CTX_set_serverPort(TSRL_CMP_CTX *ctx, int port);
int TSRL_CMP_CTX_set1_proxy(TSRL_CMP_CTX *ctx, const char *name);
int TSRL_CMP_CTX_set1_no_proxy(TSRL_CMP_CTX *ctx, const char *names);
int TSRL_CMP_CTX_set_http_cb(TSRL_CMP_CTX *ctx, TSRL_HTTP_bio_cb_t cb);
int TSRL_CMP_CTX_set_http_cb_arg(TSRL_CMP_CTX *ctx, void *arg);
void *TSRL_CMP_CTX_get_http_cb_arg(const TSRL_CMP_CTX *ctx);
int TSRL_CMP_CTX_set_transfer_cb(TSRL_CMP_CTX *ctx, TSRL_CMP_transfer_cb_t cb);
int TSRL_CMP_CTX_set_transfer_cb_arg(TSRL_CMP_CTX *ctx, void *arg);
void *TSRL_CMP_CTX_get_transfer_cb_arg(const TSRL_CMP_CTX *ctx);

/* Server authentication. */
int TSRL_CMP_CTX_set1_srvCert(TSRL_CMP_CTX *ctx, X509 *cert);
int TSRL_CMP_CTX_set1_expected_sender(TSRL_CMP_CTX *ctx, const X509_NAME *name);
int TSRL_CMP_CTX_set0_trustedStore(TSRL_CMP_CTX *ctx, X509_STORE *store);
X509_STORE *TSRL_CMP_CTX_get0_trustedStore(const TSRL_CMP_CTX *ctx);
int TSRL_CMP_CTX_set1_untrusted(TSRL_CMP_CTX *ctx, TESSREL_STACK *certs);
TESSREL_STACK *TSRL_CMP_CTX_get0_untrusted(const TSRL_CMP_CTX *ctx);
X509 *TSRL_CMP_CTX_get0_validatedSrvCert(const TSRL_CMP_CTX *ctx);

/* Client authentication. */
int TSRL_CMP_CTX_set1_cert(TSRL_CMP_CTX *ctx, X509 *cert);
int TSRL_CMP_CTX_build_cert_chain(TSRL_CMP_CTX *ctx, X509_STORE *own_trusted,
                                  TESSREL_STACK *candidates);
int TSRL_CMP_CTX_set1_pkey(TSRL_CMP_CTX *ctx, EVP_PKEY *pkey);
int TSRL_CMP_CTX_set1_referenceValue(TSRL_CMP_CTX *ctx, const unsigned char *ref, int len);
int TSRL_CMP_CTX_set1_secretValue(TSRL_CMP_CTX *ctx, const unsigned char *sec, int len);

/* Message header and body contents. */
int TSRL_CMP_CTX_set1_recipient(TSRL_CMP_CTX *ctx, const X509_NAME *name);
int TSRL_CMP_CTX_push0_geninfo_ITAV(TSRL_CMP_CTX *ctx, TSRL_CMP_ITAV *itav);
int TSRL_CMP_CTX_reset_geninfo_ITAVs(TSRL_CMP_CTX *ctx);
TESSREL_STACK *TSRL_CMP_CTX_get0_geninfo_ITAVs(const TSRL_CMP_CTX *ctx);
int TSRL_CMP_CTX_set1_extraCertsOut(TSRL_CMP_CTX *ctx, TESSREL_STACK *extraCertsOut);

/* Certificate template. */
int TSRL_CMP_CTX_set0_newPkey(TSRL_CMP_CTX *ctx, int priv, EVP_PKEY *pkey);
EVP_PKEY *TSRL_CMP_CTX_get0_newPkey(const TSRL_CMP_CTX *ctx, int priv);
int TSRL_CMP_CTX_set1_issuer(TSRL_CMP_CTX *ctx, const X509_NAME *name);
int TSRL_CMP_CTX_set1_serialNumber(TSRL_CMP_CTX *ctx, const ASN1_INTEGER *sn);
int TSRL_CMP_CTX_set1_subjectName(TSRL_CMP_CTX *ctx, const X509_NAME *name);
int TSRL_CMP_CTX_push1_subjectAltName(TSRL_CMP_CTX *ctx, const GENERAL_NAME *name);
int TSRL_CMP_CTX_set0_reqExtensions(TSRL_CMP_CTX *ctx, TESSREL_STACK *exts);
int TSRL_CMP_CTX_reqExtensions_have_SAN(TSRL_CMP_CTX *ctx);
int TSRL_CMP_CTX_push0_policy(TSRL_CMP_CTX *ctx, POLICYINFO *pinfo);
int TSRL_CMP_CTX_set1_oldCert(TSRL_CMP_CTX *ctx, X509 *cert);
int TSRL_CMP_CTX_set1_p10CSR(TSRL_CMP_CTX *ctx, const X509_REQ *csr);

/* General messages. */
int TSRL_CMP_CTX_push0_genm_ITAV(TSRL_CMP_CTX *ctx, TSRL_CMP_ITAV *itav);

/* Certificate confirmation. */
int TSRL_CMP_CTX_set_certConf_cb(TSRL_CMP_CTX *ctx, TSRL_CMP_certConf_cb_t cb);
int TSRL_CMP_CTX_set_certConf_cb_arg(TSRL_CMP_CTX *ctx, void *arg);
void *TSRL_CMP_CTX_get_certConf_cb_arg(const TSRL_CMP_CTX *ctx);

/* Results of the last transaction. The status is the PKIStatus of the last status info
 * received (TSRL_CMP_PKISTATUS_*); -1 before any transaction (and after TSRL_CMP_CTX_reinit);
 * -3 while the request is built, which a call leaves when it could not be; -2 while the
 * exchange runs, which a call leaves when it failed before an answer gave a status (no answer,
 * or one refused: the error queue says why). A server's context has -2 while a transaction is
 * open and -1 when none is. */
int TSRL_CMP_CTX_get_status(const TSRL_CMP_CTX *ctx);
TESSREL_STACK *TSRL_CMP_CTX_get0_statusString(const TSRL_CMP_CTX *ctx);
int TSRL_CMP_CTX_get_failInfoCode(const TSRL_CMP_CTX *ctx);
char *TSRL_CMP_CTX_snprint_PKIStatus(const TSRL_CMP_CTX *ctx, char *buf, size_t bufsize);
X509 *TSRL_CMP_CTX_get0_newCert(const TSRL_CMP_CTX *ctx);
TESSREL_STACK *TSRL_CMP_CTX_get1_newChain(const TSRL_CMP_CTX *ctx);
TESSREL_STACK *TSRL_CMP_CTX_get1_caPubs(const TSRL_CMP_CTX *ctx);
TESSREL_STACK *TSRL_CMP_CTX_get1_extraCertsIn(const TSRL_CMP_CTX *ctx);

/* Transaction state. */
int TSRL_CMP_CTX_set1_transactionID(TSRL_CMP_CTX *ctx, const ASN1_OCTET_STRING *id);
int TSRL_CMP_CTX_set1_senderNonce(TSRL_CMP_CTX *ctx, const ASN1_OCTET_STRING *nonce);

/* Messages: coding, files, accessors and the updates of a built message. */
void TSRL_CMP_MSG_free(TSRL_CMP_MSG *msg);
TSRL_CMP_MSG *d2i_TSRL_CMP_MSG(TSRL_CMP_MSG **msg, const unsigned char **in, long len);
int i2d_TSRL_CMP_MSG(const TSRL_CMP_MSG *msg, unsigned char **out);
TSRL_CMP_MSG *d2i_TSRL_CMP_MSG_bio(BIO *bio, TSRL_CMP_MSG **msg);
int i2d_TSRL_CMP_MSG_bio(BIO *bio, const TSRL_CMP_MSG *msg);
TSRL_CMP_MSG *TSRL_CMP_MSG_read(const char *file, TSRL_LIB_CTX *libctx, const char *propq);
int TSRL_CMP_MSG_write(const char *file, const TSRL_CMP_MSG *msg);
TSRL_CMP_PKIHEADER *TSRL_CMP_MSG_get0_header(const TSRL_CMP_MSG *msg);
int TSRL_CMP_MSG_get_bodytype(const TSRL_CMP_MSG *msg);
X509_PUBKEY *TSRL_CMP_MSG_get0_certreq_publickey(const TSRL_CMP_MSG *msg);
int TSRL_CMP_MSG_update_transactionID(TSRL_CMP_CTX *ctx, TSRL_CMP_MSG *msg);
int TSRL_CMP_MSG_update_recipNonce(TSRL_CMP_CTX *ctx, TSRL_CMP_MSG *msg);

/* The certificate request message of an ir, cr or kur, filled from the context. */
TSRL_CRMF_MSG *TSRL_CMP_CTX_setup_CRM(TSRL_CMP_CTX *ctx, int for_KUR, int rid);

/* Validation of received messages. */
int TSRL_CMP_validate_msg(TSRL_CMP_CTX *ctx, const TSRL_CMP_MSG *msg);
int TSRL_CMP_validate_cert_path(const TSRL_CMP_CTX *ctx, X509_STORE *trusted_store, X509 *cert);

/* The server role: a server context holds a CMP context of its own and the application's
 * callbacks that decide on each request; TSRL_CMP_SRV_process_request answers one request. */
typedef struct tsrl_cmp_srv_ctx_st TSRL_CMP_SRV_CTX;

typedef TSRL_CMP_PKISI *(*TSRL_CMP_SRV_cert_request_cb_t)(
    TSRL_CMP_SRV_CTX *srv_ctx, const TSRL_CMP_MSG *req, int certReqId, const TSRL_CRMF_MSG *crm,
    const X509_REQ *p10cr, X509 **certOut, TESSREL_STACK **chainOut, TESSREL_STACK **caPubs);
typedef TSRL_CMP_PKISI *(*TSRL_CMP_SRV_rr_cb_t)(TSRL_CMP_SRV_CTX *srv_ctx, const TSRL_CMP_MSG *req,
                                                const X509_NAME *issuer,
                                                const ASN1_INTEGER *serial);
typedef int (*TSRL_CMP_SRV_genm_cb_t)(TSRL_CMP_SRV_CTX *srv_ctx, const TSRL_CMP_MSG *req,
                                      const TESSREL_STACK *in, TESSREL_STACK **out);
typedef void (*TSRL_CMP_SRV_error_cb_t)(TSRL_CMP_SRV_CTX *srv_ctx, const TSRL_CMP_MSG *req,
                                        const TSRL_CMP_PKISI *statusInfo,
                                        const ASN1_INTEGER *errorCode,
                                        const TESSREL_STACK *errorDetails);
typedef int (*TSRL_CMP_SRV_certConf_cb_t)(TSRL_CMP_SRV_CTX *srv_ctx, const TSRL_CMP_MSG *req,
                                          int certReqId, const ASN1_OCTET_STRING *certHash,
                                          const TSRL_CMP_PKISI *si);
typedef int (*TSRL_CMP_SRV_pollReq_cb_t)(TSRL_CMP_SRV_CTX *srv_ctx, const TSRL_CMP_MSG *req,
                                         int certReqId, TSRL_CMP_MSG **certReq,
                                         int64_t *check_after);
typedef int (*TSRL_CMP_SRV_delayed_delivery_cb_t)(TSRL_CMP_SRV_CTX *srv_ctx,
                                                  const TSRL_CMP_MSG *req);
typedef int (*TSRL_CMP_SRV_clean_transaction_cb_t)(TSRL_CMP_SRV_CTX *srv_ctx,
                                                   const ASN1_OCTET_STRING *id);

TSRL_CMP_SRV_CTX *TSRL_CMP_SRV_CTX_new(TSRL_LIB_CTX *libctx, const char *propq);
void TSRL_CMP_SRV_CTX_free(TSRL_CMP_SRV_CTX *srv_ctx);
int TSRL_CMP_SRV_CTX_init(TSRL_CMP_SRV_CTX *srv_ctx, void *custom_ctx,
                          TSRL_CMP_SRV_cert_request_cb_t process_cert_request,
                          TSRL_CMP_SRV_rr_cb_t process_rr, TSRL_CMP_SRV_genm_cb_t process_genm,
                          TSRL_CMP_SRV_error_cb_t process_error,
                          TSRL_CMP_SRV_certConf_cb_t process_certConf,
                          TSRL_CMP_SRV_pollReq_cb_t process_pollReq);
int TSRL_CMP_SRV_CTX_init_trans(TSRL_CMP_SRV_CTX *srv_ctx, TSRL_CMP_SRV_delayed_delivery_cb_t delay,
                                TSRL_CMP_SRV_clean_transaction_cb_t clean);
TSRL_CMP_CTX *TSRL_CMP_SRV_CTX_get0_cmp_ctx(const TSRL_CMP_SRV_CTX *srv_ctx);
void *TSRL_CMP_SRV_CTX_get0_custom_ctx(const TSRL_CMP_SRV_CTX *srv_ctx);
int TSRL_CMP_SRV_CTX_set_send_unprotected_errors(TSRL_CMP_SRV_CTX *srv_ctx, int val);
int TSRL_CMP_SRV_CTX_set_accept_unprotected(TSRL_CMP_SRV_CTX *srv_ctx, int val);
int TSRL_CMP_SRV_CTX_set_accept_raverified(TSRL_CMP_SRV_CTX *srv_ctx, int val);
int TSRL_CMP_SRV_CTX_set_grant_implicit_confirm(TSRL_CMP_SRV_CTX *srv_ctx, int val);
TSRL_CMP_MSG *TSRL_CMP_SRV_process_request(TSRL_CMP_SRV_CTX *srv_ctx, const TSRL_CMP_MSG *req);
/* A transfer callback for a server in the same process: the client context's transfer-callback
 * argument is the server context. */
TSRL_CMP_MSG *TSRL_CMP_CTX_server_perform(TSRL_CMP_CTX *client_ctx, const TSRL_CMP_MSG *req);

/* Client transactions: each runs one exchange with the server through the context's transfer
 * callback and leaves status, failure bits, texts and results in the context.
 * TSRL_CMP_exec_certreq returns the new certificate as TSRL_CMP_CTX_get0_newCert does: it
 * belongs to the context, which frees it with the context, on TSRL_CMP_CTX_reinit or at the
 * next certificate request; a caller that keeps it takes a reference (X509_up_ref). */
X509 *TSRL_CMP_exec_certreq(TSRL_CMP_CTX *ctx, int req_type, const TSRL_CRMF_MSG *crm);
int TSRL_CMP_try_certreq(TSRL_CMP_CTX *ctx, int req_type, const TSRL_CRMF_MSG *crm,
                         int *checkAfter);
int TSRL_CMP_exec_RR_ses(TSRL_CMP_CTX *ctx);
TESSREL_STACK *TSRL_CMP_exec_GENM_ses(TSRL_CMP_CTX *ctx);
int TSRL_CMP_certConf_cb(TSRL_CMP_CTX *ctx, X509 *cert, int fail_info, const char **text);
TSRL_CMP_MSG *TSRL_CMP_MSG_http_perform(TSRL_CMP_CTX *ctx, const TSRL_CMP_MSG *req);

/* General-message queries. */
int TSRL_CMP_get1_caCerts(TSRL_CMP_CTX *ctx, TESSREL_STACK **out);
int TSRL_CMP_get1_rootCaKeyUpdate(TSRL_CMP_CTX *ctx, const X509 *oldWithOld, X509 **newWithNew,
                                  X509 **newWithOld, X509 **oldWithNew);
int TSRL_CMP_get1_certReqTemplate(TSRL_CMP_CTX *ctx, TSRL_CRMF_CERTTEMPLATE **certTemplate,
                                  TSRL_CMP_ATAVS **keySpec);
int TSRL_CMP_get1_crlUpdate(TSRL_CMP_CTX *ctx, const X509 *crlcert, const X509_CRL *last_crl,
                            X509_CRL **crl);

#ifdef __cplusplus
}
#endif

#endif
