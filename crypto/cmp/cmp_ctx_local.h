// The CMP context's record, its setters for what the transactions fill in, the log line every
// CMP module writes through the context, and the OCTET STRING helpers the setters rest on.
#pragma once

#include <ctime>

#include "internal/func_name.h"
#include "tessrel/cmp.h"
#include "tessrel/http.h"

struct tsrl_cmp_ctx_st {
  TSRL_LIB_CTX* libctx;  // borrowed
  char* propq;
  TSRL_CMP_log_cb_t log_cb;
  int log_verbosity;
  TSRL_CMP_transfer_cb_t transfer_cb;
  void* transfer_cb_arg;
  TSRL_HTTP_REQ_CTX* http_conn;  // kept alive between the messages of a transaction
  char* serverPath;
  char* server;
  int serverPort;
  char* proxy;
  char* no_proxy;
  int keep_alive;
  int msg_timeout;
  int total_timeout;
  int use_tls;
  time_t end_time;
  TSRL_HTTP_bio_cb_t http_cb;
  void* http_cb_arg;
  int unprotected_errors;
  int no_cache_extra_certs;
  X509* srvCert;
  X509* validatedSrvCert;
  // The self-issued certificates of the ip that validated validatedSrvCert in 3GPP mode: they
  // validate it again for the later messages of the transaction. Owned; null otherwise.
  X509_STORE* validatedSrvCert_anchors;
  X509_NAME* expected_sender;
  X509_STORE* trustedStore;
  TESSREL_STACK* untrusted;  // of X509
  // How many certificates at the front of untrusted came with accepted messages.
  int untrusted_received;
  int ignore_keyusage;
  int trust_ip_extra_certs;
  int unprotected_send;
  X509* cert;
  TESSREL_STACK* chain;  // of X509
  EVP_PKEY* pkey;
  ASN1_OCTET_STRING* referenceValue;
  ASN1_OCTET_STRING* secretValue;
  int pbm_salt_len;
  EVP_MD* pbm_owf;
  int pbm_iterations;
  int pbm_mac;
  X509_NAME* recipient;
  EVP_MD* digest;
  ASN1_OCTET_STRING* transactionID;
  ASN1_OCTET_STRING* senderNonce;
  ASN1_OCTET_STRING* recipNonce;
  ASN1_OCTET_STRING* first_senderNonce;
  TESSREL_STACK* geninfo_ITAVs;  // of TSRL_CMP_ITAV
  int implicit_confirm;
  int disable_confirm;
  TESSREL_STACK* extraCertsOut;  // of X509
  EVP_PKEY* newPkey;
  int newPkey_priv;
  X509_NAME* issuer;
  ASN1_INTEGER* serialNumber;
  int validity_days;
  X509_NAME* subjectName;
  TESSREL_STACK* subjectAltNames;  // of GENERAL_NAME
  int san_nodefault;
  int san_critical;
  TESSREL_STACK* reqExtensions;  // of X509_EXTENSION
  TESSREL_STACK* policies;       // of POLICYINFO
  int policies_critical;
  int popo_method;
  X509* oldCert;
  X509_REQ* p10CSR;
  int revocation_reason;
  TESSREL_STACK* genm_ITAVs;  // of TSRL_CMP_ITAV
  int status;
  TESSREL_STACK* statusString;  // of ASN1_UTF8STRING
  int failInfoCode;
  X509* newCert;
  TESSREL_STACK* newChain;      // of X509
  TESSREL_STACK* caPubs;        // of X509
  TESSREL_STACK* extraCertsIn;  // of X509
  TSRL_CMP_certConf_cb_t certConf_cb;
  void* certConf_cb_arg;
};

// What the validation and the client set in the context. Setting the validated server
// certificate drops the anchors of the last one; set0 then gives the new one's (taken over).
int tsrl_cmp_ctx_set1_validatedSrvCert(TSRL_CMP_CTX* ctx, X509* cert);
void tsrl_cmp_ctx_set0_validatedSrvCert_anchors(TSRL_CMP_CTX* ctx, X509_STORE* anchors);
// Takes the certificates received with accepted messages from the front of the untrusted ones
// (the caller frees the list with them; null only when no list can be made); put_back returns
// such a list in front of them and frees it.
TESSREL_STACK* tsrl_cmp_ctx_take_received_untrusted(TSRL_CMP_CTX* ctx);
void tsrl_cmp_ctx_put_back_received_untrusted(TSRL_CMP_CTX* ctx, TESSREL_STACK* certs);
// Frees the first n of them, the ones received last.
void tsrl_cmp_ctx_drop_received_untrusted(TSRL_CMP_CTX* ctx, int n);
int tsrl_cmp_ctx_set1_caPubs(TSRL_CMP_CTX* ctx, TESSREL_STACK* caPubs);
int tsrl_cmp_ctx_set1_extraCertsIn(TSRL_CMP_CTX* ctx, TESSREL_STACK* extraCertsIn);
int tsrl_cmp_ctx_set1_newChain(TSRL_CMP_CTX* ctx, TESSREL_STACK* newChain);
int tsrl_cmp_ctx_set1_recipNonce(TSRL_CMP_CTX* ctx, const ASN1_OCTET_STRING* nonce);
int tsrl_cmp_ctx_set1_first_senderNonce(TSRL_CMP_CTX* ctx, const ASN1_OCTET_STRING* nonce);
int tsrl_cmp_ctx_set_status(TSRL_CMP_CTX* ctx, int status);
int tsrl_cmp_ctx_set_failInfoCode(TSRL_CMP_CTX* ctx, int fail_info);
int tsrl_cmp_ctx_set0_statusString(TSRL_CMP_CTX* ctx, TESSREL_STACK* text);
int tsrl_cmp_ctx_set0_newCert(TSRL_CMP_CTX* ctx, X509* cert);
// The public key to be certified; null for a null context, without error.
EVP_PKEY* tsrl_cmp_ctx_get0_newPubkey(const TSRL_CMP_CTX* ctx);

// Replaces *target by a copy of src (null clears); the old value goes only after the copy.
int tsrl_cmp_asn1_octet_string_set1(ASN1_OCTET_STRING** target, const ASN1_OCTET_STRING* src);
// Replaces *target by a new OCTET STRING of len bytes (null bytes clear).
int tsrl_cmp_asn1_octet_string_set1_bytes(ASN1_OCTET_STRING** target, const unsigned char* bytes,
                                          int len);

// One log line through the context's callback when its verbosity admits the level: 1 when
// nothing was to be written, else the callback's result; 0 when the message cannot be made.
int tsrl_cmp_print_log(TSRL_CMP_severity level, const TSRL_CMP_CTX* ctx, const char* func,
                       const char* file, int line, const char* level_word, const char* format, ...)
    TESSREL_PRINTF_FORMAT(7, 8);

// The log line at the caller's place: tsrl_cmp_log(DEBUG, ctx, "format", ...).
#define TSRL_CMP_LOG_WORD_DEBUG TSRL_CMP_LOG_DEBUG
#define TSRL_CMP_LOG_WORD_INFO TSRL_CMP_LOG_INFO
#define TSRL_CMP_LOG_WORD_WARN TSRL_CMP_LOG_WARNING
#define TSRL_CMP_LOG_WORD_ERR TSRL_CMP_LOG_ERR
#define tsrl_cmp_log(word, ctx, ...)                                                             \
  tsrl_cmp_print_log(TSRL_CMP_LOG_WORD_##word, (ctx), TSRL_FUNC_NAME, __FILE__, __LINE__, #word, \
                     __VA_ARGS__)

// Splits a line "function:file:number:LEVEL: message" into its parts: the level (-1 when none),
// new copies of function and file (null when not found; the caller frees them), the number, and
// the message (the whole line when it has no such form, null when the copies fail).
const char* tsrl_cmp_log_parse_metadata(const char* buf, int* level, char** func, char** file,
                                        int* line);

namespace tsrl::cmp {
// The level of the word before the first colon of text ("CMP " may come first), or -1.
int parse_level(const char* text);
}  // namespace tsrl::cmp
