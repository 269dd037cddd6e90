// The server role of CMP as a message handler: the application's callbacks decide, this module
// checks each request, keeps the state of the one open transaction and builds the response.
#include <cstdint>
#include <utility>

#include "crypto/cmp/cmp_ctx_local.h"
#include "crypto/cmp/cmp_local.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/stack.h"
#include "tessrel/crmf.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

struct tsrl_cmp_srv_ctx_st {
  TSRL_CMP_CTX* ctx;  // owned
  void* custom_ctx;
  int certReqId;  // 0, -1 for a p10cr, -2 none
  int polling;
  TSRL_CMP_SRV_cert_request_cb_t process_cert_request;
  TSRL_CMP_SRV_rr_cb_t process_rr;
  TSRL_CMP_SRV_genm_cb_t process_genm;
  TSRL_CMP_SRV_error_cb_t process_error;
  TSRL_CMP_SRV_certConf_cb_t process_certConf;
  TSRL_CMP_SRV_pollReq_cb_t process_pollReq;
  TSRL_CMP_SRV_delayed_delivery_cb_t delayed_delivery;
  TSRL_CMP_SRV_clean_transaction_cb_t clean_transaction;
  int sendUnprotectedErrors;
  int acceptUnprotected;
  int acceptRAVerified;
  int grantImplicitConfirm;
};

namespace {

constexpr int kNoCertReqId = -2;
constexpr int kStatusNoTransaction = -1;
constexpr int kStatusTransactionOpen = -2;
constexpr int kFailBadRequest = 1 << TSRL_CMP_PKIFAILUREINFO_badRequest;
constexpr int kFailBadPOP = 1 << TSRL_CMP_PKIFAILUREINFO_badPOP;
constexpr int kFailSystemFailure = 1 << TSRL_CMP_PKIFAILUREINFO_systemFailure;
constexpr int kFailTransactionIdInUse = 1 << TSRL_CMP_PKIFAILUREINFO_transactionIdInUse;

template <typename T>
T fail(T ret, int reason) {
  return TSRL_FAIL(ret, ERR_LIB_CMP, reason);
}

using tsrl::cmp::free_certs;
using tsrl::cmp::free_itavs;

// The status value of a status info, -1 when it has none readable.
int status_of(const TSRL_CMP_PKISI* si) {
  ERR_set_mark();
  const int status = tsrl_cmp_pkisi_get_status(si);
  ERR_pop_to_mark();
  return status;
}

// The error log line with the word the server uses for it.
#define srv_log_error(ctx, ...) \
  tsrl_cmp_print_log(TSRL_CMP_LOG_ERR, (ctx), __func__, __FILE__, __LINE__, "ERROR", __VA_ARGS__)

int unprotected_exception(const TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* req, int invalid_protection,
                          int accept_unprotected) {
  if (ctx == nullptr || req == nullptr) return fail(-1, CMP_R_NULL_ARGUMENT);
  if (accept_unprotected) {
    tsrl_cmp_log(WARN, ctx, "ignoring %s protection of request message",
                 invalid_protection ? "invalid" : "missing");
    return 1;
  }
  if (TSRL_CMP_MSG_get_bodytype(req) == TSRL_CMP_PKIBODY_ERROR &&
      TSRL_CMP_CTX_get_option(ctx, TSRL_CMP_OPT_UNPROTECTED_ERRORS) == 1) {
    tsrl_cmp_log(WARN, ctx, "ignoring missing protection of error message");
    return 1;
  }
  return 0;
}

TSRL_CMP_MSG* process_cert_request(TSRL_CMP_SRV_CTX* srv_ctx, const TSRL_CMP_MSG* req) {
  TSRL_CMP_CTX* ctx = srv_ctx->ctx;
  const int req_type = TSRL_CMP_MSG_get_bodytype(req);
  int rsp_type = TSRL_CMP_PKIBODY_IP;
  const TSRL_CRMF_MSGS* reqs = nullptr;
  switch (req_type) {
    case TSRL_CMP_PKIBODY_IR:
      reqs = req->body->value.ir;
      break;
    case TSRL_CMP_PKIBODY_CR:
      rsp_type = TSRL_CMP_PKIBODY_CP;
      reqs = req->body->value.cr;
      break;
    case TSRL_CMP_PKIBODY_P10CR:
      rsp_type = TSRL_CMP_PKIBODY_CP;
      break;
    default:
      rsp_type = TSRL_CMP_PKIBODY_KUP;
      reqs = req->body->value.kur;
      break;
  }
  int certReqId = -1;
  const TSRL_CRMF_MSG* crm = nullptr;
  const X509_REQ* p10cr = nullptr;
  if (req_type == TSRL_CMP_PKIBODY_P10CR) {
    p10cr = req->body->value.p10cr;
  } else {
    if (TESSREL_sk_num(reqs) > 1) return fail(nullptr, CMP_R_MULTIPLE_REQUESTS_NOT_SUPPORTED);
    crm = static_cast<const TSRL_CRMF_MSG*>(TESSREL_sk_value(reqs, 0));
    if (crm == nullptr) return fail(nullptr, CMP_R_CERTREQMSG_NOT_FOUND);
    certReqId = TSRL_CRMF_MSG_get_certReqId(crm);
    if (certReqId != 0) return fail(nullptr, CMP_R_BAD_REQUEST_ID);
  }
  srv_ctx->certReqId = certReqId;

  TSRL_CMP_PKISI* si = nullptr;
  X509* cert = nullptr;
  TESSREL_STACK* chain = nullptr;
  TESSREL_STACK* caPubs = nullptr;
  auto free_all = tsrl::scope_exit([&] {
    TSRL_CMP_PKISI_free(si);
    X509_free(cert);
    free_certs(chain);
    free_certs(caPubs);
  });
  if (!tsrl_cmp_verify_popo(ctx, req, srv_ctx->acceptRAVerified)) {
    // A failed proof of possession is the client's fault: it gets a rejection, not an error.
    si = TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_rejection, kFailBadPOP,
                                 ERR_reason_error_string(ERR_peek_error()));
    if (si == nullptr) return nullptr;
  } else {
    si = srv_ctx->process_cert_request(srv_ctx, req, certReqId, crm, p10cr, &cert, &chain, &caPubs);
    if (si == nullptr) return nullptr;
    if (status_of(si) == TSRL_CMP_PKISTATUS_waiting) srv_ctx->polling = 1;
    const int implicit = tsrl_cmp_hdr_has_implicitConfirm(req->header) &&
                         srv_ctx->grantImplicitConfirm && cert != nullptr;
    if (!TSRL_CMP_CTX_set_option(ctx, TSRL_CMP_OPT_IMPLICIT_CONFIRM, implicit)) return nullptr;
  }
  // The constructor records its own failure.
  return tsrl_cmp_certrep_new(ctx, rsp_type, certReqId, si, cert, nullptr, chain, caPubs,
                              srv_ctx->sendUnprotectedErrors);
}

TSRL_CMP_MSG* process_rr(TSRL_CMP_SRV_CTX* srv_ctx, const TSRL_CMP_MSG* req) {
  const TESSREL_STACK* entries = req->body->value.rr;
  if (TESSREL_sk_num(entries) > 1) return fail(nullptr, CMP_R_MULTIPLE_REQUESTS_NOT_SUPPORTED);
  const auto* details = static_cast<const TSRL_CMP_REVDETAILS*>(TESSREL_sk_value(entries, 0));
  if (details == nullptr) return fail(nullptr, CMP_R_ERROR_PROCESSING_MESSAGE);
  const X509_NAME* issuer = TSRL_CRMF_CERTTEMPLATE_get0_issuer(details->certDetails);
  const ASN1_INTEGER* serial = TSRL_CRMF_CERTTEMPLATE_get0_serialNumber(details->certDetails);
  TSRL_CRMF_CERTID* cid = nullptr;
  if (issuer != nullptr && serial != nullptr &&
      (cid = TSRL_CRMF_CERTID_gen(issuer, serial)) == nullptr)
    return nullptr;
  TSRL_CMP_PKISI* si = nullptr;
  auto free_all = tsrl::scope_exit([&] {
    TSRL_CRMF_CERTID_free(cid);
    TSRL_CMP_PKISI_free(si);
  });
  if ((si = srv_ctx->process_rr(srv_ctx, req, issuer, serial)) == nullptr) return nullptr;
  return tsrl_cmp_rp_new(srv_ctx->ctx, si, cid, srv_ctx->sendUnprotectedErrors);
}

TSRL_CMP_MSG* process_genm(TSRL_CMP_SRV_CTX* srv_ctx, const TSRL_CMP_MSG* req) {
  TESSREL_STACK* out = nullptr;
  auto free_out = tsrl::scope_exit([&] { free_itavs(out); });
  if (!srv_ctx->process_genm(srv_ctx, req, req->body->value.genm, &out)) return nullptr;
  return tsrl_cmp_genp_new(srv_ctx->ctx, out);
}

TSRL_CMP_MSG* process_error(TSRL_CMP_SRV_CTX* srv_ctx, const TSRL_CMP_MSG* req) {
  const TSRL_CMP_ERRORMSGCONTENT* content = req->body->value.error;
  srv_ctx->process_error(srv_ctx, req, content->pKIStatusInfo, content->errorCode,
                         content->errorDetails);
  return tsrl_cmp_pkiconf_new(srv_ctx->ctx);
}

TSRL_CMP_MSG* process_certConf(TSRL_CMP_SRV_CTX* srv_ctx, const TSRL_CMP_MSG* req) {
  TSRL_CMP_CTX* ctx = srv_ctx->ctx;
  if (TSRL_CMP_CTX_get_option(ctx, TSRL_CMP_OPT_IMPLICIT_CONFIRM) == 1 ||
      TSRL_CMP_CTX_get_status(ctx) != kStatusTransactionOpen)
    return fail(nullptr, CMP_R_ERROR_UNEXPECTED_CERTCONF);
  const TESSREL_STACK* statuses = req->body->value.certConf;
  const int num = TESSREL_sk_num(statuses);
  if (num <= 0) {
    srv_log_error(ctx, "certificate rejected by client");
  } else {
    if (num > 1) tsrl_cmp_log(WARN, ctx, "All CertStatus but the first will be ignored");
    const auto* status = static_cast<const TSRL_CMP_CERTSTATUS*>(TESSREL_sk_value(statuses, 0));
    const int certReqId = tsrl_cmp_asn1_get_int(status->certReqId);
    if (certReqId != srv_ctx->certReqId) return fail(nullptr, CMP_R_BAD_REQUEST_ID);
    if (!srv_ctx->process_certConf(srv_ctx, req, certReqId, status->certHash, status->statusInfo))
      return nullptr;
    if (status->statusInfo != nullptr) {
      const int value = status_of(status->statusInfo);
      if (value != TSRL_CMP_PKISTATUS_accepted) {
        ERR_set_mark();
        const char* text = tsrl_cmp_PKIStatus_to_string(value);
        ERR_pop_to_mark();
        tsrl_cmp_log(INFO, ctx, "certificate rejected by client %s %s",
                     text != nullptr ? "with" : "without", text != nullptr ? text : "PKIStatus");
      }
    }
  }
  return tsrl_cmp_pkiconf_new(ctx);
}

TSRL_CMP_MSG* process_non_polling_request(TSRL_CMP_SRV_CTX* srv_ctx, const TSRL_CMP_MSG* req) {
  switch (TSRL_CMP_MSG_get_bodytype(req)) {
    case TSRL_CMP_PKIBODY_IR:
    case TSRL_CMP_PKIBODY_CR:
    case TSRL_CMP_PKIBODY_P10CR:
    case TSRL_CMP_PKIBODY_KUR:
      if (srv_ctx->process_cert_request == nullptr) break;
      return process_cert_request(srv_ctx, req);
    case TSRL_CMP_PKIBODY_RR:
      if (srv_ctx->process_rr == nullptr) break;
      return process_rr(srv_ctx, req);
    case TSRL_CMP_PKIBODY_GENM:
      if (srv_ctx->process_genm == nullptr) break;
      return process_genm(srv_ctx, req);
    case TSRL_CMP_PKIBODY_ERROR:
      if (srv_ctx->process_error == nullptr) break;
      return process_error(srv_ctx, req);
    case TSRL_CMP_PKIBODY_CERTCONF:
      if (srv_ctx->process_certConf == nullptr) break;
      return process_certConf(srv_ctx, req);
    case TSRL_CMP_PKIBODY_POLLREQ:
      // Reached only by a held request that is itself a pollReq.
      return fail(nullptr, CMP_R_UNEXPECTED_PKIBODY);
    default:
      break;
  }
  return fail(nullptr, CMP_R_UNSUPPORTED_PKIBODY);
}

TSRL_CMP_MSG* process_pollReq(TSRL_CMP_SRV_CTX* srv_ctx, const TSRL_CMP_MSG* req) {
  if (!srv_ctx->polling) return fail(nullptr, CMP_R_UNEXPECTED_PKIBODY);
  const TESSREL_STACK* entries = req->body->value.pollReq;
  if (TESSREL_sk_num(entries) != 1) return fail(nullptr, CMP_R_MULTIPLE_REQUESTS_NOT_SUPPORTED);
  const auto* entry = static_cast<const TSRL_CMP_POLLREQ*>(TESSREL_sk_value(entries, 0));
  const int certReqId = tsrl_cmp_asn1_get_int(entry->certReqId);
  TSRL_CMP_MSG* held = nullptr;
  int64_t check_after = 0;
  if (!srv_ctx->process_pollReq(srv_ctx, req, certReqId, &held, &check_after)) {
    TSRL_CMP_MSG_free(held);
    return nullptr;
  }
  if (held == nullptr) return tsrl_cmp_pollRep_new(srv_ctx->ctx, certReqId, check_after);
  srv_ctx->polling = 0;
  TSRL_CMP_MSG* rsp = process_non_polling_request(srv_ctx, held);
  TSRL_CMP_MSG_free(held);
  return rsp;
}

// The answer when the application defers the request (an error message with status waiting) or
// fails to decide (a rejection). *answered false lets the normal processing run; with it true,
// null is the server's own failure to build the answer, never a decision to issue.
TSRL_CMP_MSG* delayed_delivery_response(TSRL_CMP_SRV_CTX* srv_ctx, const TSRL_CMP_MSG* req,
                                        bool* answered) {
  const int ret = srv_ctx->delayed_delivery(srv_ctx, req);
  *answered = ret != 0;
  if (ret == 0) return nullptr;
  TSRL_CMP_PKISI* si = nullptr;
  int64_t errorCode = 0;
  const char* details = nullptr;
  if (ret == 1) {
    si = TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_waiting, 0, nullptr);
  } else {
    const unsigned long err = ERR_peek_error();
    errorCode = ERR_GET_REASON(err);
    details = ERR_reason_error_string(err);
    si = TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_rejection, kFailSystemFailure,
                                 "server application error");
  }
  if (si == nullptr) return nullptr;
  TSRL_CMP_MSG* rsp =
      tsrl_cmp_error_new(srv_ctx->ctx, si, errorCode, details, srv_ctx->sendUnprotectedErrors);
  TSRL_CMP_PKISI_free(si);
  // Polling begins with the waiting answer the client gets, not with the decision.
  if (rsp != nullptr && ret == 1) srv_ctx->polling = 1;
  return rsp;
}

bool starts_transaction(int type) {
  switch (type) {
    case TSRL_CMP_PKIBODY_IR:
    case TSRL_CMP_PKIBODY_CR:
    case TSRL_CMP_PKIBODY_P10CR:
    case TSRL_CMP_PKIBODY_KUR:
    case TSRL_CMP_PKIBODY_RR:
    case TSRL_CMP_PKIBODY_GENM:
    case TSRL_CMP_PKIBODY_ERROR:
      return true;
    default:
      return false;
  }
}

// The open transaction while a request is checked that may not belong to it: its peer, ids and
// nonces are set aside before the first check, so that no refusal (whatever check it fails, and
// a failed allocation too) can touch them; a request that continues the transaction is checked
// against copies of them, and one that begins a new transaction without the certificates the
// open one received. Unless the request is accepted and the holder dropped, they go back into
// the context when the holder ends, and what the refused request left there goes.
class HeldTransaction {
 public:
  explicit HeldTransaction(TSRL_CMP_CTX* ctx)
      : ctx_(ctx),
        recipient_(std::exchange(ctx->recipient, nullptr)),
        id_(std::exchange(ctx->transactionID, nullptr)),
        sender_(std::exchange(ctx->senderNonce, nullptr)),
        recip_(std::exchange(ctx->recipNonce, nullptr)) {}
  ~HeldTransaction() {
    if (dropped_) return;
    X509_NAME_free(std::exchange(ctx_->recipient, recipient_));
    ASN1_OCTET_STRING_free(std::exchange(ctx_->transactionID, id_));
    ASN1_OCTET_STRING_free(std::exchange(ctx_->senderNonce, sender_));
    ASN1_OCTET_STRING_free(std::exchange(ctx_->recipNonce, recip_));
    if (certs_ != nullptr) tsrl_cmp_ctx_put_back_received_untrusted(ctx_, certs_);
  }
  HeldTransaction(const HeldTransaction&) = delete;
  HeldTransaction& operator=(const HeldTransaction&) = delete;

  // Copies of the ids and nonces for the checks of a request that continues the transaction;
  // all or none of them.
  bool lend_state() {
    ASN1_OCTET_STRING* id = nullptr;
    ASN1_OCTET_STRING* sender = nullptr;
    ASN1_OCTET_STRING* recip = nullptr;
    if (!tsrl_cmp_asn1_octet_string_set1(&id, id_) ||
        !tsrl_cmp_asn1_octet_string_set1(&sender, sender_) ||
        !tsrl_cmp_asn1_octet_string_set1(&recip, recip_)) {
      ASN1_OCTET_STRING_free(id);
      ASN1_OCTET_STRING_free(sender);
      return false;
    }
    ctx_->transactionID = id;
    ctx_->senderNonce = sender;
    ctx_->recipNonce = recip;
    return true;
  }
  // Takes the certificates received in the transaction, for a request that begins a new one.
  bool hold_certs() { return (certs_ = tsrl_cmp_ctx_take_received_untrusted(ctx_)) != nullptr; }
  // The request was refused: what its checks left of ids and nonces goes, so that the error
  // answer takes the request's own.
  void clear_for_refusal() {
    ASN1_OCTET_STRING_free(std::exchange(ctx_->transactionID, nullptr));
    ASN1_OCTET_STRING_free(std::exchange(ctx_->senderNonce, nullptr));
    ASN1_OCTET_STRING_free(std::exchange(ctx_->recipNonce, nullptr));
  }
  // The request was accepted: what is held is done with.
  void drop() {
    dropped_ = true;
    X509_NAME_free(recipient_);
    ASN1_OCTET_STRING_free(id_);
    ASN1_OCTET_STRING_free(sender_);
    ASN1_OCTET_STRING_free(recip_);
    free_certs(certs_);
  }
  const ASN1_OCTET_STRING* id() const { return id_; }
  // The sender that opened the transaction (whose name every answer takes) is name.
  bool same_peer(const X509_NAME* name) const {
    return recipient_ == nullptr || X509_NAME_cmp(recipient_, name) == 0;
  }

 private:
  TSRL_CMP_CTX* ctx_;
  X509_NAME* recipient_;
  ASN1_OCTET_STRING* id_;
  ASN1_OCTET_STRING* sender_;
  ASN1_OCTET_STRING* recip_;
  TESSREL_STACK* certs_ = nullptr;
  bool dropped_ = false;
};

// Drops the held transaction (with a warning) for the accepted request that begins a new one,
// and tells the application a new one starts.
bool begin_transaction(TSRL_CMP_SRV_CTX* srv_ctx, HeldTransaction* held) {
  TSRL_CMP_CTX* ctx = srv_ctx->ctx;
  if (const ASN1_OCTET_STRING* open_id = held != nullptr ? held->id() : nullptr;
      open_id != nullptr) {
    char* id =
        tsrl_buf2hexstr_sep(ASN1_STRING_get0_data(open_id), ASN1_STRING_length(open_id), ':');
    tsrl_cmp_log(WARN, ctx, "Assuming that last transaction with ID=%s got aborted",
                 id != nullptr ? id : "?");
    TSRL_free(id);
  }
  if (held != nullptr) held->drop();
  if (srv_ctx->clean_transaction != nullptr && !srv_ctx->clean_transaction(srv_ctx, nullptr))
    return fail(false, CMP_R_ERROR_PROCESSING_MESSAGE);
  return true;
}

// Checks the request and hands it to its callback; null on any failure. verified tells whether
// the request passed the checks of sender, protection, version, transaction id and nonces;
// fail_info gives the failure bits of a refusal. held is the open transaction, if any; a request
// that begins a new one is checked without it.
TSRL_CMP_MSG* answer(TSRL_CMP_SRV_CTX* srv_ctx, const TSRL_CMP_MSG* req, ASN1_OCTET_STRING* secret,
                     HeldTransaction* held, bool* verified, int* fail_info) {
  TSRL_CMP_CTX* ctx = srv_ctx->ctx;
  const int req_type = TSRL_CMP_MSG_get_bodytype(req);
  const bool begins = starts_transaction(req_type);
  const GENERAL_NAME* sender = req->header->sender;
  if (sender == nullptr || sender->type != GEN_DIRNAME)
    return fail(nullptr, CMP_R_SENDER_GENERALNAME_TYPE_NOT_SUPPORTED);
  if (!TSRL_CMP_CTX_set1_recipient(ctx, sender->d.directoryName)) return nullptr;
  // The client that waits for its certificate finishes its transaction; a newcomer is refused
  // and leaves it open.
  if (srv_ctx->polling && req_type != TSRL_CMP_PKIBODY_POLLREQ &&
      req_type != TSRL_CMP_PKIBODY_ERROR)
    return fail(nullptr, CMP_R_EXPECTED_POLLREQ);
  // A later message of the transaction comes from the sender that opened it.
  if (!begins && held != nullptr && !held->same_peer(sender->d.directoryName))
    return fail(nullptr, CMP_R_UNEXPECTED_SENDER);
  // A request that would begin a transaction under the open one's id (a replay of its first
  // message, say) neither replaces it nor joins it (RFC 4210 section 5.1.1); an error message
  // under that id is the client ending its own transaction.
  if (begins && req_type != TSRL_CMP_PKIBODY_ERROR && held != nullptr && held->id() != nullptr &&
      req->header->transactionID != nullptr &&
      ASN1_OCTET_STRING_cmp(held->id(), req->header->transactionID) == 0) {
    *fail_info = kFailTransactionIdInUse;
    return TSRL_FAIL_DATA(nullptr, ERR_LIB_CMP, CMP_R_REQUEST_NOT_ACCEPTED, "transactionID in use");
  }
  if (held != nullptr && !(begins ? held->hold_certs() : held->lend_state())) return nullptr;
  if (!begins && ctx->transactionID == nullptr) return fail(nullptr, CMP_R_UNEXPECTED_PKIBODY);
  const int received_before = ctx->untrusted_received;
  *verified =
      tsrl_cmp_msg_check_update(ctx, req, unprotected_exception, srv_ctx->acceptUnprotected) == 1;
  // A request not MAC-protected is answered with a signature when the server has a key.
  if (secret != nullptr && ctx->pkey != nullptr &&
      tsrl_cmp_hdr_get_protection_nid(req->header) != NID_id_PasswordBasedMAC)
    ctx->secretValue = nullptr;
  if (!*verified) return nullptr;
  if (begins) {
    if (!begin_transaction(srv_ctx, held)) return nullptr;
  } else {
    if (held != nullptr) held->drop();
    // The transaction keeps the certificates of the request that began it; a later message's
    // serve its own check, so that polling cannot grow the list.
    tsrl_cmp_ctx_drop_received_untrusted(ctx, ctx->untrusted_received - received_before);
  }
  if (req_type == TSRL_CMP_PKIBODY_POLLREQ) {
    if (srv_ctx->process_pollReq == nullptr) return fail(nullptr, CMP_R_UNSUPPORTED_PKIBODY);
    return process_pollReq(srv_ctx, req);
  }
  if (srv_ctx->delayed_delivery != nullptr) {
    bool answered = false;
    TSRL_CMP_MSG* rsp = delayed_delivery_response(srv_ctx, req, &answered);
    if (answered) return rsp;
  }
  return process_non_polling_request(srv_ctx, req);
}

// The error message for the oldest error on the queue; it answers req even when req was not
// accepted, so it takes the request's transaction id and nonce first.
TSRL_CMP_MSG* error_response(TSRL_CMP_SRV_CTX* srv_ctx, const TSRL_CMP_MSG* req, bool verified,
                             int fail_info) {
  TSRL_CMP_CTX* ctx = srv_ctx->ctx;
  if (!verified) {
    ERR_set_mark();
    if (ctx->transactionID == nullptr)
      (void)TSRL_CMP_CTX_set1_transactionID(ctx, req->header->transactionID);
    (void)tsrl_cmp_ctx_set1_recipNonce(ctx, req->header->senderNonce);
    ERR_pop_to_mark();
  }
  const char* data = nullptr;
  int flags = 0;
  const unsigned long err = ERR_peek_error_data(&data, &flags);
  const char* details =
      (flags & ERR_TXT_STRING) != 0 && data != nullptr && data[0] != '\0' ? data : nullptr;
  TSRL_CMP_PKISI* si = TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_rejection, fail_info,
                                               ERR_reason_error_string(err));
  if (si == nullptr) return nullptr;
  TSRL_CMP_MSG* rsp = tsrl_cmp_error_new(ctx, si, static_cast<int64_t>(err), details,
                                         srv_ctx->sendUnprotectedErrors);
  TSRL_CMP_PKISI_free(si);
  return rsp;
}

// Answers a request while a transaction is open. A request the checks refuse, be it of this
// transaction, of another or one that would begin a new one, leaves the open transaction as it
// was: anyone may send such a request. The error answer carries the request's transaction id
// (a fresh one when it has none) and answers its nonce (RFC 4210 section 5.1.1). *refused
// tells the caller that the transaction is kept.
TSRL_CMP_MSG* answer_while_open(TSRL_CMP_SRV_CTX* srv_ctx, const TSRL_CMP_MSG* req,
                                ASN1_OCTET_STRING* secret, bool* refused) {
  TSRL_CMP_CTX* ctx = srv_ctx->ctx;
  HeldTransaction held(ctx);
  bool verified = false;
  int fail_info = kFailBadRequest;
  TSRL_CMP_MSG* rsp = answer(srv_ctx, req, secret, &held, &verified, &fail_info);
  *refused = !verified;
  if (verified) return rsp != nullptr ? rsp : error_response(srv_ctx, req, true, fail_info);
  held.clear_for_refusal();
  return error_response(srv_ctx, req, false, fail_info);
}

// The type of the response as logged; without one, an error.
int sent_type(const TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* rsp) {
  if (rsp == nullptr) {
    tsrl_cmp_log(ERR, ctx, "cannot send proper CMP response");
    return TSRL_CMP_PKIBODY_ERROR;
  }
  const int type = TSRL_CMP_MSG_get_bodytype(rsp);
  tsrl_cmp_log(DEBUG, ctx, "sending %s", tsrl_cmp_bodytype_to_string(type));
  return type;
}

bool keeps_transaction_open(const TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* rsp, int rsp_type) {
  switch (rsp_type) {
    case TSRL_CMP_PKIBODY_IP:
    case TSRL_CMP_PKIBODY_CP:
    case TSRL_CMP_PKIBODY_KUP:
      return TSRL_CMP_CTX_get_option(ctx, TSRL_CMP_OPT_IMPLICIT_CONFIRM) == 0;
    case TSRL_CMP_PKIBODY_ERROR:
      return rsp != nullptr && tsrl_cmp_is_error_with_waiting(rsp);
    case TSRL_CMP_PKIBODY_RP:
    case TSRL_CMP_PKIBODY_PKICONF:
    case TSRL_CMP_PKIBODY_GENP:
      return false;
    default:
      return true;
  }
}

void close_transaction(TSRL_CMP_SRV_CTX* srv_ctx) {
  TSRL_CMP_CTX* ctx = srv_ctx->ctx;
  srv_ctx->certReqId = kNoCertReqId;
  // A closed transaction cannot be waited for any more.
  srv_ctx->polling = 0;
  if (srv_ctx->clean_transaction != nullptr)
    (void)srv_ctx->clean_transaction(srv_ctx, ctx->transactionID);
  (void)TSRL_CMP_CTX_set1_transactionID(ctx, nullptr);
  (void)TSRL_CMP_CTX_set1_senderNonce(ctx, nullptr);
  (void)tsrl_cmp_ctx_set_status(ctx, kStatusNoTransaction);
  // What the clients sent serves their own transaction only, so that the server holds no more
  // than one transaction's certificates.
  tsrl_cmp_ctx_drop_received_untrusted(ctx, ctx->untrusted_received);
}

}  // namespace

extern "C" TSRL_CMP_SRV_CTX* TSRL_CMP_SRV_CTX_new(TSRL_LIB_CTX* libctx, const char* propq) {
  auto* srv_ctx = static_cast<TSRL_CMP_SRV_CTX*>(TSRL_zalloc(sizeof(TSRL_CMP_SRV_CTX)));
  if (srv_ctx == nullptr) return nullptr;
  if ((srv_ctx->ctx = TSRL_CMP_CTX_new(libctx, propq)) == nullptr) {
    TSRL_free(srv_ctx);
    return nullptr;
  }
  srv_ctx->certReqId = kNoCertReqId;
  return srv_ctx;
}

extern "C" void TSRL_CMP_SRV_CTX_free(TSRL_CMP_SRV_CTX* srv_ctx) {
  if (srv_ctx == nullptr) return;
  TSRL_CMP_CTX_free(srv_ctx->ctx);
  TSRL_free(srv_ctx);
}

extern "C" int TSRL_CMP_SRV_CTX_init(TSRL_CMP_SRV_CTX* srv_ctx, void* custom_ctx,
                                     TSRL_CMP_SRV_cert_request_cb_t process_cert_request,
                                     TSRL_CMP_SRV_rr_cb_t process_rr,
                                     TSRL_CMP_SRV_genm_cb_t process_genm,
                                     TSRL_CMP_SRV_error_cb_t process_error,
                                     TSRL_CMP_SRV_certConf_cb_t process_certConf,
                                     TSRL_CMP_SRV_pollReq_cb_t process_pollReq) {
  if (srv_ctx == nullptr) return fail(0, CMP_R_NULL_ARGUMENT);
  srv_ctx->custom_ctx = custom_ctx;
  srv_ctx->process_cert_request = process_cert_request;
  srv_ctx->process_rr = process_rr;
  srv_ctx->process_genm = process_genm;
  srv_ctx->process_error = process_error;
  srv_ctx->process_certConf = process_certConf;
  srv_ctx->process_pollReq = process_pollReq;
  return 1;
}

extern "C" int TSRL_CMP_SRV_CTX_init_trans(TSRL_CMP_SRV_CTX* srv_ctx,
                                           TSRL_CMP_SRV_delayed_delivery_cb_t delay,
                                           TSRL_CMP_SRV_clean_transaction_cb_t clean) {
  if (srv_ctx == nullptr) return fail(0, CMP_R_NULL_ARGUMENT);
  srv_ctx->delayed_delivery = delay;
  srv_ctx->clean_transaction = clean;
  return 1;
}

extern "C" TSRL_CMP_CTX* TSRL_CMP_SRV_CTX_get0_cmp_ctx(const TSRL_CMP_SRV_CTX* srv_ctx) {
  if (srv_ctx == nullptr) return fail(nullptr, CMP_R_NULL_ARGUMENT);
  return srv_ctx->ctx;
}

extern "C" void* TSRL_CMP_SRV_CTX_get0_custom_ctx(const TSRL_CMP_SRV_CTX* srv_ctx) {
  if (srv_ctx == nullptr) return fail(nullptr, CMP_R_NULL_ARGUMENT);
  return srv_ctx->custom_ctx;
}

namespace {

int set_flag(TSRL_CMP_SRV_CTX* srv_ctx, int tsrl_cmp_srv_ctx_st::*flag, int val) {
  if (srv_ctx == nullptr) return fail(0, CMP_R_NULL_ARGUMENT);
  srv_ctx->*flag = val != 0;
  return 1;
}

}  // namespace

extern "C" int TSRL_CMP_SRV_CTX_set_send_unprotected_errors(TSRL_CMP_SRV_CTX* srv_ctx, int val) {
  return set_flag(srv_ctx, &tsrl_cmp_srv_ctx_st::sendUnprotectedErrors, val);
}

extern "C" int TSRL_CMP_SRV_CTX_set_accept_unprotected(TSRL_CMP_SRV_CTX* srv_ctx, int val) {
  return set_flag(srv_ctx, &tsrl_cmp_srv_ctx_st::acceptUnprotected, val);
}

extern "C" int TSRL_CMP_SRV_CTX_set_accept_raverified(TSRL_CMP_SRV_CTX* srv_ctx, int val) {
  return set_flag(srv_ctx, &tsrl_cmp_srv_ctx_st::acceptRAVerified, val);
}

extern "C" int TSRL_CMP_SRV_CTX_set_grant_implicit_confirm(TSRL_CMP_SRV_CTX* srv_ctx, int val) {
  return set_flag(srv_ctx, &tsrl_cmp_srv_ctx_st::grantImplicitConfirm, val);
}

extern "C" TSRL_CMP_MSG* TSRL_CMP_SRV_process_request(TSRL_CMP_SRV_CTX* srv_ctx,
                                                      const TSRL_CMP_MSG* req) {
  if (srv_ctx == nullptr || srv_ctx->ctx == nullptr || req == nullptr || req->body == nullptr ||
      req->header == nullptr)
    return fail(nullptr, CMP_R_NULL_ARGUMENT);
  TSRL_CMP_CTX* ctx = srv_ctx->ctx;
  ASN1_OCTET_STRING* secret = ctx->secretValue;
  tsrl_cmp_log(DEBUG, ctx, "received %s",
               tsrl_cmp_bodytype_to_string(TSRL_CMP_MSG_get_bodytype(req)));
  TSRL_CMP_MSG* rsp = nullptr;
  bool refused_while_open = false;
  if (ctx->transactionID != nullptr) {
    rsp = answer_while_open(srv_ctx, req, secret, &refused_while_open);
  } else {
    bool verified = false;
    int fail_info = kFailBadRequest;
    rsp = answer(srv_ctx, req, secret, nullptr, &verified, &fail_info);
    if (rsp == nullptr) rsp = error_response(srv_ctx, req, verified, fail_info);
  }
  TSRL_CMP_CTX_print_errors(ctx);
  ctx->secretValue = secret;

  const int rsp_type = sent_type(ctx, rsp);
  if (refused_while_open) return rsp;
  (void)tsrl_cmp_ctx_set_status(ctx, kStatusTransactionOpen);
  if (!keeps_transaction_open(ctx, rsp, rsp_type)) close_transaction(srv_ctx);
  return rsp;
}

extern "C" TSRL_CMP_MSG* TSRL_CMP_CTX_server_perform(TSRL_CMP_CTX* client_ctx,
                                                     const TSRL_CMP_MSG* req) {
  if (client_ctx == nullptr || req == nullptr) return fail(nullptr, CMP_R_NULL_ARGUMENT);
  auto* srv_ctx = static_cast<TSRL_CMP_SRV_CTX*>(TSRL_CMP_CTX_get_transfer_cb_arg(client_ctx));
  if (srv_ctx == nullptr) return fail(nullptr, CMP_R_TRANSFER_ERROR);
  return TSRL_CMP_SRV_process_request(srv_ctx, req);
}
