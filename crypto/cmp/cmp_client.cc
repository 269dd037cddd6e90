// The client side of CMP: one transaction per call (enrolment, revocation, general message), each
// request built and protected, sent through the context's transfer callback, every response
// validated, polling followed when the server delays its answer, and a new certificate confirmed
// unless confirmation is implicit. Results and status stay in the context.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "crypto/cmp/cmp_ctx_local.h"
#include "crypto/cmp/cmp_local.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "internal/stack.h"
#include "internal/x509.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/varkel.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"

// The client's lines of severity 3 carry the word "ERROR".
#define TSRL_CMP_LOG_WORD_ERROR TSRL_CMP_LOG_ERR

namespace {

// Kept back from the total time-out for the last response to arrive.
constexpr time_t kExpectedRespTime = 2;
// The longest wait the library sleeps itself, so that the milliseconds fit 32 bits, and the
// longest a polling caller may be told to wait.
constexpr int64_t kMaxSleepSeconds = 4294967;
// An int carries the wait to that caller, so this bound keeps the cast at the end of a polling
// round lossless.
constexpr int64_t kMaxPollSeconds = INT_MAX;
constexpr size_t kStatusBufSize = 1024;
// The size limit passed to the HTTP transfer for a response body.
constexpr size_t kMaxRespLen = 102400;
// A bit number, whereas kIncorrectData below is already a mask. It has to be shifted before it can
// serve as a failure-info argument, as poll_for_response does with 1 << kBadRequestBit.
constexpr int kBadRequestBit = TSRL_CMP_PKIFAILUREINFO_badRequest;
constexpr int kIncorrectData = 1 << TSRL_CMP_PKIFAILUREINFO_incorrectData;
// The context status while a request is built, and once it is sent until a final answer.
constexpr int kStatusBuilding = -3;
// Negative like kStatusBuilding, so neither can be mistaken for a status from the server:
// save_pkisi_to_ctx stores no value below 0.
constexpr int kStatusNoAnswer = -2;

// Records the reason on the error queue and yields ret, so a single return statement both reports
// and leaves. ret is whatever the caller treats as failure: 0, nullptr, or a failure mask in
// TSRL_CMP_certConf_cb.
template <typename T>
T fail(T ret, int reason) {
  return TSRL_FAIL(ret, ERR_LIB_CMP, reason);
}

using tsrl::cmp::free_certs;
using tsrl::cmp::free_texts;

// These three bodies share the CertRepMessage type, which is why value.ip is read for cp and kup
// as well.
bool is_certrep(int type) {
  return type == TSRL_CMP_PKIBODY_IP || type == TSRL_CMP_PKIBODY_CP || type == TSRL_CMP_PKIBODY_KUP;
}

const char* type_name(int type) { return tsrl_cmp_bodytype_to_string(type); }

// Lets a unique_ptr own a message, so that every early return after a failed check frees it.
struct MsgFree {
  void operator()(TSRL_CMP_MSG* m) const { TSRL_CMP_MSG_free(m); }
};

// The printed context status as error data.
void add_status_data(const TSRL_CMP_CTX* ctx) {
  char buf[kStatusBufSize];
  if (TSRL_CMP_CTX_snprint_PKIStatus(ctx, buf, sizeof(buf)) != nullptr) ERR_add_error_data(1, buf);
}

// The certificate response for rid of a certificate response message, or null.
TSRL_CMP_CERTRESPONSE* certresponse(const TSRL_CMP_MSG* msg, int rid) {
  return tsrl_cmp_certrepmessage_get0_certresponse(msg->body->value.ip, rid);
}

// Handed to the message check as a callback that decides whether a response with missing or
// invalid protection may pass. It returns 1 to let it pass, 0 to grant no exception, and -1 when
// the message lacks what is needed to judge it.
int unprotected_exception(const TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* rep, int invalid_protection,
                          int expected_type) {
  (void)expected_type;
  if (ctx == nullptr || rep == nullptr) return -1;
  // Without this context option no exception is granted, whatever the message is.
  if (!ctx->unprotected_errors) return 0;
  const int type = TSRL_CMP_MSG_get_bodytype(rep);
  const char* what = nullptr;
  if (type == TSRL_CMP_PKIBODY_ERROR) {
    what = "error response";
  } else if (type == TSRL_CMP_PKIBODY_RP) {
    const TSRL_CMP_PKISI* si = tsrl_cmp_revrepcontent_get_pkisi(rep->body->value.rp, 0);
    if (si == nullptr) return -1;
    if (tsrl_cmp_pkisi_get_status(si) == TSRL_CMP_PKISTATUS_rejection)
      what = "revocation response message with rejection status";
  } else if (type == TSRL_CMP_PKIBODY_PKICONF) {
    what = "PKI Confirmation message";
  } else if (is_certrep(type)) {
    const TSRL_CMP_CERTREPMESSAGE* crepmsg = rep->body->value.ip;
    // The exception rests on one rejection status. With several responses, a rejected first one
    // would say nothing about the others, so such a message is not judged at all.
    if (TESSREL_sk_num(crepmsg->response) > 1) return -1;
    const TSRL_CMP_CERTRESPONSE* crep = tsrl_cmp_certrepmessage_get0_certresponse(crepmsg, -1);
    if (crep == nullptr) return -1;
    if (tsrl_cmp_pkisi_get_status(crep->status) == TSRL_CMP_PKISTATUS_rejection)
      what = "CertRepMessage with rejection status";
  }
  // what serves both as the decision and as the text for the log. A certificate response with
  // status accepted, for example, leaves it null and gets no exception.
  if (what == nullptr) return 0;
  tsrl_cmp_log(WARN, ctx, "ignoring %s protection of %s",
               invalid_protection ? "invalid" : "missing", what);
  return 1;
}

// Status, failure bits and copies of the texts of si become the context's.
int save_pkisi_to_ctx(TSRL_CMP_CTX* ctx, const TSRL_CMP_PKISI* si) {
  const int status = tsrl_cmp_pkisi_get_status(si);
  // Refused before anything in the context changes, which keeps the negative values free for the
  // client's own states.
  if (status < 0) return 0;
  ctx->status = status;
  ctx->failInfoCode = tsrl_cmp_pkisi_get_pkifailureinfo(si);
  // A negative code is stored as 0, meaning no failure bits.
  if (ctx->failInfoCode < 0) ctx->failInfoCode = 0;
  // The copies are gathered in a stack of their own and swapped in once complete, so a failed copy
  // leaves the old statusString in place.
  TESSREL_STACK* strings = TESSREL_sk_new_null();
  if (strings == nullptr) return 0;
  const TESSREL_STACK* texts = si->statusString;
  for (int i = 0; i < TESSREL_sk_num(texts); ++i) {
    auto* copy = ASN1_STRING_dup(static_cast<const ASN1_STRING*>(TESSREL_sk_value(texts, i)));
    if (copy == nullptr || !TESSREL_sk_push(strings, copy)) {
      // A copy that was not pushed does not belong to the stack yet and needs its own free; those
      // pushed earlier go with the stack.
      ASN1_STRING_free(copy);
      free_texts(strings);
      return 0;
    }
  }
  free_texts(ctx->statusString);
  ctx->statusString = strings;
  return 1;
}

bool is_crep_with_waiting(const TSRL_CMP_MSG* rep, int rid) {
  if (!is_certrep(TSRL_CMP_MSG_get_bodytype(rep))) return false;
  // This is only a probe, so any error raised by the lookup is dropped again and cannot show up
  // later as the cause of an unrelated failure.
  ERR_set_mark();
  const TSRL_CMP_CERTRESPONSE* crep = certresponse(rep, rid);
  ERR_pop_to_mark();
  return crep != nullptr && tsrl_cmp_pkisi_get_status(crep->status) == TSRL_CMP_PKISTATUS_waiting;
}

// Keeps the sender nonce of the request the server answered with waiting: the final response
// after polling answers that request.
int remember_first_senderNonce(TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* rep, int rid) {
  // Call this right after the exchange and before a pollReq is built, while ctx->senderNonce still
  // belongs to the request being answered. Any other response needs nothing kept and counts as
  // success.
  if (is_crep_with_waiting(rep, rid) || tsrl_cmp_is_error_with_waiting(rep))
    return tsrl_cmp_ctx_set1_first_senderNonce(ctx, ctx->senderNonce);
  return 1;
}

// The texts of list joined with ", " in buf (capacity cap, at most max_len characters); false
// when they do not fit.
bool join_texts(const TESSREL_STACK* list, char* buf, size_t cap, size_t max_len) {
  char* text = tsrl_sk_ASN1_UTF8STRING2text(const_cast<TESSREL_STACK*>(list), ", ", max_len);
  if (text == nullptr) return false;
  // cap includes the terminating null, hence the strict comparison: a buffer of 1024 bytes takes
  // at most 1023 characters.
  const bool ok = strlen(text) < cap;
  if (ok) memcpy(buf, text, strlen(text) + 1);
  TSRL_free(text);
  return ok;
}

// The data of "received error": the status, then errorCode and errorDetails when present.
void add_error_msg_data(TSRL_CMP_CTX* ctx, const TSRL_CMP_ERRORMSGCONTENT* emc) {
  add_status_data(ctx);
  if (emc->errorCode != nullptr) {
    // Large enough for a 64-bit long: 13 characters of label, up to 16 hex digits and the
    // terminating null make 30.
    char code[32];
    snprintf(code, sizeof(code), "; errorCode: %08lX", ASN1_INTEGER_get(emc->errorCode));
    ERR_add_error_data(1, code);
  }
  if (emc->errorDetails != nullptr) {
    char details[kStatusBufSize];
    if (join_texts(emc->errorDetails, details, sizeof(details), sizeof(details) - 1) &&
        details[0] != '\0')
      ERR_add_error_data(2, "; errorDetails: ", details);
  }
}

// One round trip: the request sent, the response validated and of the expected kind. On failure
// *rep is null.
int send_receive_check(TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* req, TSRL_CMP_MSG** rep,
                       int expected_type) {
  // The first message of a transaction sets the deadline; a pollReq and messages answered by
  // pkiConf use what remains of it. With a total time-out of 60, a request sent at 100 sets
  // end_time to 160, and a pollReq at 130 has 30 seconds left.
  const bool begin_transaction =
      expected_type != TSRL_CMP_PKIBODY_POLLREP && expected_type != TSRL_CMP_PKIBODY_PKICONF;
  const char* req_name = type_name(TSRL_CMP_MSG_get_bodytype(req));
  const char* expected_name = type_name(expected_type);
  // Kept because the context's value may be lowered for this one transfer; it is put back as soon
  // as the callback returns, before any failure exit.
  const int msg_timeout = ctx->msg_timeout;
  TSRL_CMP_transfer_cb_t transfer =
      ctx->transfer_cb != nullptr ? ctx->transfer_cb : TSRL_CMP_MSG_http_perform;
  *rep = nullptr;

  if (ctx->total_timeout != 0) {
    const time_t now = time(nullptr);
    if (begin_transaction) ctx->end_time = now + ctx->total_timeout;
    if (now >= ctx->end_time) return fail(0, CMP_R_TOTAL_TIMEOUT);
    // The remaining time is converted to int below, so a difference that would not fit is refused
    // first.
    if (ctx->end_time - now >= INT_MAX) return fail(0, CMP_R_INVALID_ARGS);
    const int time_left = static_cast<int>(ctx->end_time - now);
    // A message time-out of 0 sets no limit of its own, so the remaining time becomes the limit.
    // With 30 seconds left, 120 is cut to 30 while 10 stays 10.
    if (ctx->msg_timeout == 0 || ctx->msg_timeout > time_left) ctx->msg_timeout = time_left;
  }

  // The transfer callback may clear the queue: what is pending goes to the log first.
  TSRL_CMP_CTX_print_errors(ctx);
  if (ctx->server != nullptr) tsrl_cmp_log(INFO, ctx, "sending %s", req_name);
  TSRL_CMP_MSG* got = transfer(ctx, req);
  ctx->msg_timeout = msg_timeout;
  if (got == nullptr) {
    // A transfer that fails once the deadline has passed is reported as the total time-out, the
    // more useful cause for the caller.
    const int reason = ctx->total_timeout != 0 && time(nullptr) >= ctx->end_time
                           ? CMP_R_TOTAL_TIMEOUT
                           : CMP_R_TRANSFER_ERROR;
    return TSRL_FAIL_DATA(0, ERR_LIB_CMP, reason, "request sent: %s, expected response: %s",
                          req_name, expected_name);
  }
  std::unique_ptr<TSRL_CMP_MSG, MsgFree> owned(got);

  const int type = TSRL_CMP_MSG_get_bodytype(got);
  const bool error_waiting = tsrl_cmp_is_error_with_waiting(got) != 0;
  tsrl_cmp_log(INFO, ctx, "received %s%s", type_name(type), error_waiting ? " (waiting)" : "");

  // Responses of these two types leave extraCertsIn alone, so a pkiConf does not replace the
  // certificates that came with the enrolment response. TSRL_CMP_certConf_cb may fall back on that
  // list.
  if (type != TSRL_CMP_PKIBODY_POLLREP && type != TSRL_CMP_PKIBODY_PKICONF &&
      !tsrl_cmp_ctx_set1_extraCertsIn(ctx, got->extraCerts))
    return 0;
  if (!tsrl_cmp_msg_check_update(ctx, got, unprotected_exception, expected_type)) return 0;

  // A pollReq may be answered by the final response itself, whose type is not compared with the
  // original request here, so callers must check it after polling. Any other request may be
  // answered by an error message with status waiting, which makes the caller start polling.
  const bool acceptable =
      type == expected_type ||
      (expected_type == TSRL_CMP_PKIBODY_POLLREP ? type != TSRL_CMP_PKIBODY_ERROR : error_waiting);
  if (acceptable) {
    *rep = owned.release();
    return 1;
  }

  if (type != TSRL_CMP_PKIBODY_ERROR)
    return TSRL_FAIL_DATA(0, ERR_LIB_CMP, CMP_R_UNEXPECTED_PKIBODY, "message type is '%s'",
                          type_name(type));
  ERR_raise(ERR_LIB_CMP, CMP_R_RECEIVED_ERROR);
  const TSRL_CMP_ERRORMSGCONTENT* emc = got->body->value.error;
  // The status is saved first because the error data is printed from the context, not from the
  // message.
  if (emc->pKIStatusInfo != nullptr && save_pkisi_to_ctx(ctx, emc->pKIStatusInfo))
    add_error_msg_data(ctx, emc);
  if (ctx->status != TSRL_CMP_PKISTATUS_rejection) {
    ERR_raise(ERR_LIB_CMP, CMP_R_UNEXPECTED_PKISTATUS);
    // Status waiting left in the context would make the next TSRL_CMP_try_certreq call go on
    // polling for a transaction that has just failed.
    if (ctx->status == TSRL_CMP_PKISTATUS_waiting) ctx->status = TSRL_CMP_PKISTATUS_rejection;
  }
  return 0;
}

// Declared ahead because the calls form a cycle: this function polls through poll_for_response,
// which can report a misbehaving server through send_error_exchange, which in turn comes back
// here.
int send_receive_also_delayed(TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* req, TSRL_CMP_MSG** rep,
                              int expected_type);

// An error message to the server; the context status is left as it was.
int send_error_exchange(TSRL_CMP_CTX* ctx, int status, int fail_info, const char* text,
                        int64_t error_code, const char* details) {
  TSRL_CMP_PKISI* si = TSRL_CMP_STATUSINFO_new(status, fail_info, text);
  if (si == nullptr) return 0;
  auto free_si = tsrl::scope_exit([&] { TSRL_CMP_PKISI_free(si); });
  std::unique_ptr<TSRL_CMP_MSG, MsgFree> req(tsrl_cmp_error_new(ctx, si, error_code, details, 0));
  if (req == nullptr) return 0;
  TSRL_CMP_MSG* rep = nullptr;
  // The exchange can itself write ctx->status when the server answers with an error, so the
  // outcome that led to this message is set aside and restored whether or not the exchange
  // succeeds.
  const int saved_status = ctx->status;
  const int ok = send_receive_also_delayed(ctx, req.get(), &rep, TSRL_CMP_PKIBODY_PKICONF);
  ctx->status = saved_status;
  TSRL_CMP_MSG_free(rep);
  return ok;
}

// Polls with pollReq for rid until the final response: 1 with it in *rep, -1 when the caller
// polls again later (sleep false, the wait in *check_after), 0 on failure.
int poll_for_response(TSRL_CMP_CTX* ctx, bool sleep, int rid, TSRL_CMP_MSG** rep,
                      int* check_after) {
  tsrl_cmp_log(INFO, ctx, "received 'waiting' PKIStatus, starting to poll for response");
  *rep = nullptr;
  // Clears the remembered nonce on each failure exit. It is released for a return of -1, since the
  // next call still polls for the same request, and on success, where the clearing is done
  // explicitly so that its failure can be reported.
  auto clear_nonce = tsrl::scope_exit([&] { tsrl_cmp_ctx_set1_first_senderNonce(ctx, nullptr); });
  for (;;) {
    std::unique_ptr<TSRL_CMP_MSG, MsgFree> preq(tsrl_cmp_pollReq_new(ctx, rid));
    if (preq == nullptr) return 0;
    TSRL_CMP_MSG* got = nullptr;
    // Asking for pollRep here also lets a final response through, so the type has to be looked at
    // again below.
    if (!send_receive_check(ctx, preq.get(), &got, TSRL_CMP_PKIBODY_POLLREP)) return 0;
    std::unique_ptr<TSRL_CMP_MSG, MsgFree> prep(got);
    const int type = TSRL_CMP_MSG_get_bodytype(got);

    if (type == TSRL_CMP_PKIBODY_POLLREP) {
      const TESSREL_STACK* list = got->body->value.pollRep;
      if (TESSREL_sk_num(list) > 1) return fail(0, CMP_R_MULTIPLE_RESPONSES_NOT_SUPPORTED);
      const TSRL_CMP_POLLREP* entry = tsrl_cmp_pollrepcontent_get0_pollrep(list, rid);
      if (entry == nullptr) return 0;
      int64_t wait = 0;
      if (!ASN1_INTEGER_get_int64(&wait, entry->checkAfter))
        return fail(0, CMP_R_BAD_CHECKAFTER_IN_POLLREP);
      // The bound depends on who waits. When the library sleeps, 4294967 seconds become 4294967000
      // ms, just below 2^32 = 4294967296; otherwise the value has to fit the int behind
      // check_after.
      if (wait < 0 || wait > (sleep ? kMaxSleepSeconds : kMaxPollSeconds))
        return TSRL_FAIL_DATA(0, ERR_LIB_CMP, CMP_R_CHECKAFTER_OUT_OF_RANGE, "value = %jd",
                              static_cast<intmax_t>(wait));
      char str[kStatusBufSize] = "";
      if (entry->reason != nullptr) {
        static constexpr char kPrefix[] = " with reason = '";
        constexpr size_t prefix_len = sizeof(kPrefix) - 1;
        // Sized so that str cannot be cut short: the prefix has 16 characters, so texts has 1024 -
        // 1 - 16 = 1007 bytes and holds 1006 characters. Prefix, texts, closing quote and
        // terminating null then add up to 16 + 1006 + 1 + 1 = 1024.
        char texts[kStatusBufSize - 1 - prefix_len];
        if (join_texts(entry->reason, texts, sizeof(texts), sizeof(texts) - 1))
          snprintf(str, sizeof(str), "%s%s'", kPrefix, texts);
      }
      tsrl_cmp_log(INFO, ctx, "received polling response%s; checkAfter = %jd seconds", str,
                   static_cast<intmax_t>(wait));
      if (ctx->total_timeout != 0) {
        // The wait is shortened so that one last poll still fits before the deadline. With 100
        // seconds left and a checkAfter of 200, the wait becomes 98; with 2 seconds or less left,
        // polling ends with the total time-out.
        const int64_t time_left =
            static_cast<int64_t>(ctx->end_time) - kExpectedRespTime - time(nullptr);
        if (time_left <= 0) return fail(0, CMP_R_TOTAL_TIMEOUT);
        if (time_left < wait) wait = time_left;
      }
      // Both messages are released before what may be a long sleep. list and entry point into
      // prep, so nothing may use them from here on.
      preq.reset();
      prep.reset();
      if (sleep) {
        TSRL_sleep(static_cast<uint64_t>(wait) * 1000);
        continue;
      }
      if (check_after != nullptr) *check_after = static_cast<int>(wait);
      clear_nonce.release();
      return -1;
    }
    // Once polling has begun, a delay is expressed by a pollRep, so another waiting status is a
    // protocol error. The server is told, and the result of telling it is ignored because this
    // call fails either way.
    if (is_crep_with_waiting(got, rid) || tsrl_cmp_is_error_with_waiting(got)) {
      preq.reset();
      prep.reset();
      (void)send_error_exchange(ctx, TSRL_CMP_PKISTATUS_rejection, 1 << kBadRequestBit,
                                "polling already started", 0, nullptr);
      return fail(0, CMP_R_UNEXPECTED_PKISTATUS);
    }
    tsrl_cmp_log(INFO, ctx, "received final response after polling");
    clear_nonce.release();
    if (!tsrl_cmp_ctx_set1_first_senderNonce(ctx, nullptr)) return 0;
    *rep = prep.release();
    return 1;
  }
}

// For rr, genm, certConf and error messages: the library polls itself when the server answers
// with an error message of status waiting.
int send_receive_also_delayed(TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* req, TSRL_CMP_MSG** rep,
                              int expected_type) {
  if (!send_receive_check(ctx, req, rep, expected_type)) return 0;
  if (tsrl_cmp_is_error_with_waiting(*rep)) {
    // No certificate request is involved in these exchanges, so -1 stands in for the request id,
    // here and in the polling below.
    if (!remember_first_senderNonce(ctx, *rep, -1)) return 0;
    // While a pkiConf is awaited the waiting status is not stored, so a delayed confirmation does
    // not overwrite the enrolment status already in the context.
    if (expected_type != TSRL_CMP_PKIBODY_PKICONF &&
        !save_pkisi_to_ctx(ctx, (*rep)->body->value.error->pKIStatusInfo))
      return 0;
    // This has to happen before polling, because poll_for_response sets *rep to null on entry and
    // the message would leak.
    TSRL_CMP_MSG_free(*rep);
    *rep = nullptr;
    // With sleep set the function waits by itself instead of returning -1, so a result that is not
    // positive means failure.
    if (poll_for_response(ctx, true, -1, rep, nullptr) <= 0) return fail(0, CMP_R_POLLING_FAILED);
  }
  // This check matters after polling, since send_receive_check accepts a final response of any
  // type but error in answer to a pollReq.
  if (TSRL_CMP_MSG_get_bodytype(*rep) != expected_type) {
    TSRL_CMP_MSG_free(*rep);
    *rep = nullptr;
    return fail(0, CMP_R_UNEXPECTED_PKIBODY);
  }
  return 1;
}

// Sends the client's verdict on the certificate: fail_info 0 accepts it, anything else rejects it
// with text as the explanation. The pkiConf is dropped, as its arrival with the right type is all
// that counts.
int send_certConf_exchange(TSRL_CMP_CTX* ctx, int rid, int fail_info, const char* text) {
  std::unique_ptr<TSRL_CMP_MSG, MsgFree> req(tsrl_cmp_certConf_new(ctx, rid, fail_info, text));
  if (req == nullptr) return 0;
  TSRL_CMP_MSG* rep = nullptr;
  const int ok = send_receive_also_delayed(ctx, req.get(), &rep, TSRL_CMP_PKIBODY_PKICONF);
  TSRL_CMP_MSG_free(rep);
  return ok;
}

// The enrolled certificate of crep as its status allows; null on failure with the status as
// data.
X509* get1_cert_status(TSRL_CMP_CTX* ctx, int bodytype, const TSRL_CMP_CERTRESPONSE* crep) {
  const int status = tsrl_cmp_pkisi_get_status(crep->status);
  // Stays 0 for the statuses that come with a usable certificate, including the two revocation
  // notices, which are only logged. Any other value skips the extraction.
  int reason = 0;
  switch (status) {
    case TSRL_CMP_PKISTATUS_accepted:
      break;
    case TSRL_CMP_PKISTATUS_grantedWithMods:
      tsrl_cmp_log(WARN, ctx, "received \"grantedWithMods\" for certificate");
      break;
    case TSRL_CMP_PKISTATUS_rejection:
      tsrl_cmp_log(ERROR, ctx, "received \"rejection\" status rather than cert");
      reason = CMP_R_REQUEST_REJECTED_BY_SERVER;
      break;
    case TSRL_CMP_PKISTATUS_waiting:
      tsrl_cmp_log(ERROR, ctx,
                   "received \"waiting\" status for cert when actually aiming to extract cert");
      reason = CMP_R_ENCOUNTERED_WAITING;
      break;
    case TSRL_CMP_PKISTATUS_revocationWarning:
      tsrl_cmp_log(WARN, ctx,
                   "received \"revocationWarning\" - a revocation of the cert is imminent");
      break;
    case TSRL_CMP_PKISTATUS_revocationNotification:
      tsrl_cmp_log(WARN, ctx,
                   "received \"revocationNotification\" - a revocation of the cert has occurred");
      break;
    case TSRL_CMP_PKISTATUS_keyUpdateWarning:
      // A key update warning is tolerated in the answer to a key update request; in any other
      // response it is an error.
      if (bodytype != TSRL_CMP_PKIBODY_KUP) reason = CMP_R_ENCOUNTERED_KEYUPDATEWARNING;
      break;
    default:
      tsrl_cmp_log(ERROR, ctx, "received unsupported PKIStatus %d for certificate", ctx->status);
      reason = CMP_R_UNKNOWN_PKISTATUS;
      break;
  }
  X509* cert = nullptr;
  if (reason != 0)
    ERR_raise(ERR_LIB_CMP, reason);
  else if ((cert = tsrl_cmp_certresponse_get1_cert(ctx, crep)) == nullptr)
    ERR_raise(ERR_LIB_CMP, CMP_R_CERTIFICATE_NOT_FOUND);
  // Added after the raise above, because error data attaches to the latest error on the queue.
  if (cert == nullptr) add_status_data(ctx);
  return cert;
}

// The certificate response, possibly after polling, taken into the context and confirmed:
// 1, 0, or -1 when the caller polls again later.
int cert_response(TSRL_CMP_CTX* ctx, bool sleep, int rid, TSRL_CMP_MSG** resp, int* check_after,
                  int expected_type) {
  // Null when the context has no key to compare with; the match against the certificate is then
  // skipped and counts as passed.
  EVP_PKEY* rkey = tsrl_cmp_ctx_get0_newPubkey(ctx);
  const TSRL_CMP_PKISI* si = nullptr;
  const TSRL_CMP_CERTRESPONSE* crep = nullptr;
  int type = 0;
  // Each round examines the message in *resp, and a waiting status replaces that message by
  // polling. si and crep point into *resp, so they are set afresh in each round and must not be
  // used across the free.
  for (;;) {
    type = TSRL_CMP_MSG_get_bodytype(*resp);
    if (is_certrep(type)) {
      const TSRL_CMP_CERTREPMESSAGE* crepmsg = (*resp)->body->value.ip;
      if (TESSREL_sk_num(crepmsg->response) > 1)
        return fail(0, CMP_R_MULTIPLE_RESPONSES_NOT_SUPPORTED);
      // Only the response to the request sent is taken: -1 answers a p10cr (RFC 4210 section
      // 5.3.4, RFC 9480), the request's own id any other request. A refused one leaves the
      // status of an exchange that got no answer.
      if ((crep = tsrl_cmp_certrepmessage_get0_certresponse(crepmsg, rid)) == nullptr) {
        ctx->status = kStatusNoAnswer;
        return 0;
      }
      if (const int id = tsrl_cmp_asn1_get_int(crep->certReqId); id != rid) {
        ctx->status = kStatusNoAnswer;
        return TSRL_FAIL_DATA(0, ERR_LIB_CMP, CMP_R_BAD_REQUEST_ID, "certReqId = %d, expected %d",
                              id, rid);
      }
      si = crep->status;
    } else if (type == TSRL_CMP_PKIBODY_ERROR) {
      si = (*resp)->body->value.error->pKIStatusInfo;
    } else {
      return fail(0, CMP_R_UNEXPECTED_PKIBODY);
    }
    if (!save_pkisi_to_ctx(ctx, si)) return 0;
    if (ctx->status != TSRL_CMP_PKISTATUS_waiting) break;
    TSRL_CMP_MSG_free(*resp);
    *resp = nullptr;
    const int polled = poll_for_response(ctx, sleep, rid, resp, check_after);
    // ctx->status is still waiting at this point, which is what makes the next
    // TSRL_CMP_try_certreq call resume polling instead of sending a new request.
    if (polled == -1) return -1;
    if (polled == 0) return fail(0, CMP_R_POLLING_FAILED);
  }
  if (type == TSRL_CMP_PKIBODY_ERROR) return fail(0, CMP_R_RECEIVED_ERROR);
  // A response obtained by polling has not been matched with the request yet. A cp arriving for an
  // ir, for instance, is refused here.
  if (type != expected_type) return fail(0, CMP_R_UNEXPECTED_PKIBODY);

  X509* cert = get1_cert_status(ctx, type, crep);
  if (cert == nullptr) {
    ERR_add_error_data(1, "; cannot extract certificate from response");
    return 0;
  }
  // On success the context owns the certificate and cert stays usable as a borrowed pointer; on
  // failure it still belongs to this function.
  if (!tsrl_cmp_ctx_set0_newCert(ctx, cert)) {
    X509_free(cert);
    return 0;
  }
  const TESSREL_STACK* ca_pubs = (*resp)->body->value.ip->caPubs;
  if (ca_pubs != nullptr && !tsrl_cmp_ctx_set1_caPubs(ctx, const_cast<TESSREL_STACK*>(ca_pubs)))
    return 0;

  char subject[256] = "";
  X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof(subject));
  int fail_info = 0;
  const char* text = nullptr;
  // A comparison cut short by memory fails the enrolment with its reason and rejects nothing:
  // the certificate may well be for our key.
  const int key_matches = rkey == nullptr ? 1 : tsrl_x509_key_matches(cert, rkey);
  if (key_matches < 0) return 0;
  if (key_matches == 0) {
    // A pre-decision the confirmation callback may override.
    fail_info = kIncorrectData;
    text = "public key in new certificate does not match our enrollment key";
  }
  // The callback's return value is final: 0 accepts the certificate even after a key mismatch, and
  // a nonzero value rejects one that matched. The default callback keeps a nonzero pre-decision.
  TSRL_CMP_certConf_cb_t cb = ctx->certConf_cb != nullptr ? ctx->certConf_cb : TSRL_CMP_certConf_cb;
  fail_info = cb(ctx, cert, fail_info, &text);
  // text is printed with %s below and sent in the certConf, so a rejection without an explanation
  // gets a general one.
  if (fail_info != 0 && text == nullptr) text = "CMP client did not accept it";
  if (fail_info != 0)
    tsrl_cmp_log(ERROR, ctx, "rejecting newly enrolled cert with subject: %s", subject);

  int ok = 1;
  // Acceptance and rejection are both reported to the server. Nothing is sent when confirmation is
  // disabled or implicit, and a failed exchange turns the result into 0.
  if (!ctx->disable_confirm && !tsrl_cmp_hdr_has_implicitConfirm((*resp)->header) &&
      !send_certConf_exchange(ctx, rid, fail_info, text))
    ok = 0;
  if (fail_info != 0) {
    // Raised after the certConf exchange rather than before it, since the transfer callback may
    // clear the error queue and the caller would lose the reason.
    ERR_raise_data(ERR_LIB_CMP, CMP_R_CERTIFICATE_NOT_ACCEPTED,
                   "rejecting newly enrolled cert with subject: %s; %s", subject, text);
    ctx->status = TSRL_CMP_PKISTATUS_rejection;
    ok = 0;
  }
  return ok;
}

// The request built and sent and the first response in *resp: 1, or 0 on failure.
int initial_certreq(TSRL_CMP_CTX* ctx, int req_type, const TSRL_CRMF_MSG* crm, TSRL_CMP_MSG** resp,
                    int rid, int expected_type) {
  ctx->status = kStatusBuilding;
  // Drops the certificate of an earlier enrolment, so that a failure in this one cannot leave the
  // old one looking like its result.
  if (!tsrl_cmp_ctx_set0_newCert(ctx, nullptr)) return 0;
  std::unique_ptr<TSRL_CMP_MSG, MsgFree> req(tsrl_cmp_certreq_new(ctx, req_type, crm));
  if (req == nullptr) return 0;
  ctx->status = kStatusNoAnswer;
  const int ok = send_receive_check(ctx, req.get(), resp, expected_type);
  req.reset();
  if (!ok) return 0;
  return remember_first_senderNonce(ctx, *resp, rid);
}

// A PKCS#10 request has no field for a certReqId, hence -1; the other request types carry a single
// request with id 0.
int request_id(int req_type) { return req_type == TSRL_CMP_PKIBODY_P10CR ? -1 : 0; }
// CMP numbers each of these responses one above its request: ir 0 and ip 1, cr 2 and cp 3, kur 7
// and kup 8. p10cr is 4 but is answered by cp, so it needs its own case.
int response_type(int req_type) {
  return req_type == TSRL_CMP_PKIBODY_P10CR ? TSRL_CMP_PKIBODY_CP : req_type + 1;
}

}  // namespace

extern "C" X509* TSRL_CMP_exec_certreq(TSRL_CMP_CTX* ctx, int req_type, const TSRL_CRMF_MSG* crm) {
  if (ctx == nullptr) return fail(nullptr, CMP_R_NULL_ARGUMENT);
  const int rid = request_id(req_type);
  const int expected = response_type(req_type);
  TSRL_CMP_MSG* resp = nullptr;
  auto free_resp = tsrl::scope_exit([&] { TSRL_CMP_MSG_free(resp); });
  if (!initial_certreq(ctx, req_type, crm, &resp, rid, expected)) return nullptr;
  if (cert_response(ctx, true, rid, &resp, nullptr, expected) <= 0) return nullptr;
  // A borrowed pointer: the context keeps ownership and the caller must not free it.
  return ctx->newCert;
}

extern "C" int TSRL_CMP_try_certreq(TSRL_CMP_CTX* ctx, int req_type, const TSRL_CRMF_MSG* crm,
                                    int* checkAfter) {
  if (ctx == nullptr) return fail(0, CMP_R_NULL_ARGUMENT);
  const int rid = request_id(req_type);
  const int expected = response_type(req_type);
  TSRL_CMP_MSG* resp = nullptr;
  auto free_resp = tsrl::scope_exit([&] { TSRL_CMP_MSG_free(resp); });
  // Status waiting means that an earlier call returned -1. This call then continues that
  // transaction and crm is not used; a negative req_type asks to abort it, which sends an error
  // message to the server.
  if (ctx->status == TSRL_CMP_PKISTATUS_waiting) {
    if (req_type < 0)
      return send_error_exchange(ctx, TSRL_CMP_PKISTATUS_rejection, 0, "polling aborted", 0,
                                 "by application");
    const int polled = poll_for_response(ctx, false, rid, &resp, checkAfter);
    if (polled <= 0) return polled;
  } else if (!initial_certreq(ctx, req_type, crm, &resp, rid, expected)) {
    return 0;
  }
  // May return -1 on the very first call too, when the server answers the request with waiting;
  // the wait is then in *checkAfter.
  return cert_response(ctx, false, rid, &resp, checkAfter, expected);
}

extern "C" int TSRL_CMP_certConf_cb(TSRL_CMP_CTX* ctx, X509* cert, int fail_info,
                                    const char** text) {
  (void)text;
  if (fail_info != 0) return fail_info;
  // Nothing to judge by: not accepted.
  if (ctx == nullptr || cert == nullptr) return fail(kIncorrectData, CMP_R_NULL_ARGUMENT);
  // The callback argument is used as the trust store. With a store the certificate must validate
  // against it; without one a chain is built for information and the certificate is accepted
  // whatever comes of it.
  auto* store = static_cast<X509_STORE*>(ctx->certConf_cb_arg);
  TESSREL_STACK* chain = nullptr;
  auto free_chain = tsrl::scope_exit([&] { free_certs(chain); });
  if (store == nullptr) {
    tsrl_cmp_log(DEBUG, ctx, "trying to build chain for newly enrolled cert");
    chain = X509_build_chain(cert, ctx->untrusted, nullptr, 0, ctx->libctx, ctx->propq);
  } else {
    tsrl_cmp_log(DEBUG, ctx, "validating newly enrolled cert");
    X509_STORE_CTX* csc = X509_STORE_CTX_new_ex(ctx->libctx, ctx->propq);
    auto free_csc = tsrl::scope_exit([&] { X509_STORE_CTX_free(csc); });
    if (csc != nullptr && X509_STORE_CTX_init(csc, store, cert, ctx->untrusted)) {
      // Only the chain counts here: no revocation or status checking.
      constexpr unsigned long kKeep = X509_V_FLAG_USE_CHECK_TIME | X509_V_FLAG_POLICY_CHECK |
                                      X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_NO_CHECK_TIME;
      X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(csc);
      // Clears every flag that is set except the four in kKeep. If CRL checking and partial chains
      // are both on, the first is cleared and the second stays.
      X509_VERIFY_PARAM_clear_flags(param, X509_VERIFY_PARAM_get_flags(param) & ~kKeep);
      // chain stays null unless verification succeeds, and that null is what signals failure
      // further down. The certificates get their own references because csc, which holds the
      // verified chain, is freed at the end of this block.
      if (X509_verify_cert(csc) > 0 && (chain = TESSREL_sk_new_null()) != nullptr &&
          !X509_add_certs(chain, X509_STORE_CTX_get0_chain(csc),
                          X509_ADD_FLAG_UP_REF | X509_ADD_FLAG_NO_DUP | X509_ADD_FLAG_NO_SS)) {
        // An incomplete copy is treated like a failed validation, so chain has to go back to null.
        free_certs(chain);
        chain = nullptr;
      }
    }
  }
  // The chain starts with the new certificate itself.
  if (TESSREL_sk_num(chain) > 0) X509_free(static_cast<X509*>(TESSREL_sk_shift(chain)));
  if (store != nullptr) {
    // Null is tested, not the length: a chain that became empty when the new certificate was taken
    // off still counts as validated.
    if (chain == nullptr) {
      tsrl_cmp_log(ERROR, ctx, "failed to validate newly enrolled cert");
      fail_info = kIncorrectData;
    } else {
      tsrl_cmp_log(DEBUG, ctx, "success validating newly enrolled cert");
    }
  } else if (chain == nullptr) {
    tsrl_cmp_log(WARN, ctx,
                 "could not build approximate chain for newly enrolled cert, resorting to "
                 "received extraCerts");
    chain = TSRL_CMP_CTX_get1_extraCertsIn(ctx);
  } else {
    tsrl_cmp_log(DEBUG, ctx, "success building approximate chain for newly enrolled cert");
  }
  (void)tsrl_cmp_ctx_set1_newChain(ctx, chain);
  return fail_info;
}

extern "C" int TSRL_CMP_exec_RR_ses(TSRL_CMP_CTX* ctx) {
  if (ctx == nullptr) return fail(0, CMP_R_INVALID_ARGS);
  ctx->status = kStatusBuilding;
  // The certificate to revoke must be identified in one of three ways: by the certificate itself,
  // by a CSR, or by serial number and issuer together.
  if (ctx->oldCert == nullptr && ctx->p10CSR == nullptr &&
      (ctx->serialNumber == nullptr || ctx->issuer == nullptr))
    return fail(0, CMP_R_MISSING_REFERENCE_CERT);
  std::unique_ptr<TSRL_CMP_MSG, MsgFree> req(tsrl_cmp_rr_new(ctx));
  if (req == nullptr) return 0;
  ctx->status = kStatusNoAnswer;
  TSRL_CMP_MSG* got = nullptr;
  if (!send_receive_also_delayed(ctx, req.get(), &got, TSRL_CMP_PKIBODY_RP)) return 0;
  std::unique_ptr<TSRL_CMP_MSG, MsgFree> rep(got);
  TSRL_CMP_REVREPCONTENT* rrep = got->body->value.rp;

  // One revocation is requested, so exactly one status is expected; index 0 is used for it and for
  // the CertId below.
  if (TESSREL_sk_num(rrep->status) != 1) return fail(0, CMP_R_WRONG_RP_COMPONENT_COUNT);
  const TSRL_CMP_PKISI* si = tsrl_cmp_revrepcontent_get_pkisi(rrep, 0);
  if (si == nullptr) return fail(0, CMP_R_PKISTATUSINFO_NOT_FOUND);
  // From here on a failure carries the status as data.
  auto fail_status = [ctx](int reason) {
    if (reason != 0) ERR_raise(ERR_LIB_CMP, reason);
    add_status_data(ctx);
    return 0;
  };
  if (!save_pkisi_to_ctx(ctx, si)) return fail_status(0);
  // The warning and notification statuses count as success here, as they tell of a revocation to
  // come or already done. Waiting is an error, because any delay was already handled by polling
  // inside the exchange.
  switch (ctx->status) {
    case TSRL_CMP_PKISTATUS_accepted:
      tsrl_cmp_log(INFO, ctx, "revocation accepted (PKIStatus=accepted)");
      break;
    case TSRL_CMP_PKISTATUS_grantedWithMods:
      tsrl_cmp_log(INFO, ctx, "revocation accepted (PKIStatus=grantedWithMods)");
      break;
    case TSRL_CMP_PKISTATUS_revocationWarning:
      tsrl_cmp_log(INFO, ctx, "revocation accepted (PKIStatus=revocationWarning)");
      break;
    case TSRL_CMP_PKISTATUS_revocationNotification:
      tsrl_cmp_log(WARN, ctx, "revocation accepted (PKIStatus=revocationNotification)");
      break;
    case TSRL_CMP_PKISTATUS_rejection:
      return fail_status(CMP_R_REQUEST_REJECTED_BY_SERVER);
    case TSRL_CMP_PKISTATUS_waiting:
    case TSRL_CMP_PKISTATUS_keyUpdateWarning:
      return fail_status(CMP_R_UNEXPECTED_PKISTATUS);
    default:
      return fail_status(CMP_R_UNKNOWN_PKISTATUS);
  }

  // revCerts is optional, but if present it must name the certificate that was asked for. Issuer
  // and serial number are compared with the template in the request as sent, so req has to live
  // until this point.
  if (TESSREL_sk_num(rrep->revCerts) > 0) {
    if (TESSREL_sk_num(rrep->revCerts) != 1) return fail_status(CMP_R_WRONG_RP_COMPONENT_COUNT);
    const TSRL_CRMF_CERTID* cid = tsrl_cmp_revrepcontent_get_CertId(rrep, 0);
    if (cid == nullptr) return fail_status(CMP_R_MISSING_CERTID);
    const auto* details =
        static_cast<const TSRL_CMP_REVDETAILS*>(TESSREL_sk_value(req->body->value.rr, 0));
    const TSRL_CRMF_CERTTEMPLATE* tmpl = details->certDetails;
    const X509_NAME* issuer = TSRL_CRMF_CERTTEMPLATE_get0_issuer(tmpl);
    const ASN1_INTEGER* serial = TSRL_CRMF_CERTTEMPLATE_get0_serialNumber(tmpl);
    if (X509_NAME_cmp(issuer, TSRL_CRMF_CERTID_get0_issuer(cid)) != 0)
      return fail_status(CMP_R_WRONG_CERTID_IN_RP);
    if (ASN1_INTEGER_cmp(serial, TSRL_CRMF_CERTID_get0_serialNumber(cid)) != 0)
      return fail_status(CMP_R_WRONG_SERIAL_IN_RP);
  }
  // An absent CRL list is fine; one that is present must match the single status.
  if (rrep->crls != nullptr && TESSREL_sk_num(rrep->crls) != 1)
    return fail_status(CMP_R_WRONG_RP_COMPONENT_COUNT);
  return 1;
}

extern "C" TESSREL_STACK* TSRL_CMP_exec_GENM_ses(TSRL_CMP_CTX* ctx) {
  if (ctx == nullptr) return fail(nullptr, CMP_R_INVALID_ARGS);
  ctx->status = kStatusBuilding;
  std::unique_ptr<TSRL_CMP_MSG, MsgFree> req(tsrl_cmp_genm_new(ctx));
  if (req == nullptr) return nullptr;
  ctx->status = kStatusNoAnswer;
  TSRL_CMP_MSG* got = nullptr;
  if (!send_receive_also_delayed(ctx, req.get(), &got, TSRL_CMP_PKIBODY_GENP)) return nullptr;
  std::unique_ptr<TSRL_CMP_MSG, MsgFree> rep(got);
  // A general response carries no PKIStatus of its own, so its arrival is recorded as accepted.
  ctx->status = TSRL_CMP_PKISTATUS_accepted;
  TESSREL_STACK* items = got->body->value.genp;
  // A response without items gives an empty list, so the caller can tell it from a failure, which
  // gives null.
  if (items == nullptr) return TESSREL_sk_new_null();
  // Detached from the message, which would otherwise free the list when rep goes out of scope. The
  // caller now owns it.
  got->body->value.genp = nullptr;
  return items;
}

extern "C" TSRL_CMP_MSG* TSRL_CMP_MSG_http_perform(TSRL_CMP_CTX* ctx, const TSRL_CMP_MSG* req) {
  if (ctx == nullptr || req == nullptr) return fail(nullptr, CMP_R_NULL_ARGUMENT);
  TESSREL_STACK* headers = nullptr;
  // Set up before the list exists: headers is captured by reference, so the cleanup sees the list
  // that X509V3_add_value creates.
  auto free_headers = tsrl::scope_exit(
      [&] { TESSREL_sk_pop_free(headers, tsrl::sk_free_as<CONF_VALUE, X509V3_conf_free>); });
  if (!X509V3_add_value("Pragma", "no-cache", &headers)) return nullptr;
  BIO* req_mem = ASN1_item_i2d_mem_bio(TSRL_CMP_MSG_it(), reinterpret_cast<const ASN1_VALUE*>(req));
  if (req_mem == nullptr) return nullptr;
  auto free_req = tsrl::scope_exit([&] { BIO_free(req_mem); });

  char port[16] = "";
  if (ctx->serverPort != 0) snprintf(port, sizeof(port), "%d", ctx->serverPort);
  // A negative use_tls means that no choice was made; the presence of an HTTP callback argument
  // then decides.
  const int tls = ctx->use_tls >= 0 ? ctx->use_tls != 0 : ctx->http_cb_arg != nullptr;
  if (ctx->http_conn == nullptr)
    tsrl_cmp_log(DEBUG, ctx, "connecting to CMP server %s:%s%s",
                 ctx->server != nullptr ? ctx->server : "", port, tls ? " using TLS" : "");
  // More round trips may follow an enrolment request or a pollReq.
  const int type = TSRL_CMP_MSG_get_bodytype(req);
  const bool more = type == TSRL_CMP_PKIBODY_IR || type == TSRL_CMP_PKIBODY_CR ||
                    type == TSRL_CMP_PKIBODY_P10CR || type == TSRL_CMP_PKIBODY_KUR ||
                    type == TSRL_CMP_PKIBODY_POLLREQ;
  // http_conn is passed by address, so a connection can be kept in the context for the next
  // message and reset when it ends, which the null tests before and after rely on. Messages
  // outside the list above pass 0 instead of the keep_alive setting.
  BIO* rsp = TSRL_HTTP_transfer(
      &ctx->http_conn, ctx->server, port, ctx->serverPath, tls, ctx->proxy, ctx->no_proxy, nullptr,
      nullptr, ctx->http_cb, ctx->http_cb_arg, 0, headers, "application/pkixcmp", req_mem,
      "application/pkixcmp", 1, kMaxRespLen, ctx->msg_timeout, more ? ctx->keep_alive : 0);
  TSRL_CMP_MSG* res = nullptr;
  if (rsp != nullptr) {
    // Decoded into a message bound to the context's library context.
    res = TSRL_CMP_MSG_new(ctx->libctx, ctx->propq);
    // A response that cannot be decoded ends as null, just like a failed transfer, and
    // send_receive_check reports both the same way.
    if (res != nullptr && d2i_TSRL_CMP_MSG_bio(rsp, &res) == nullptr) {
      TSRL_CMP_MSG_free(res);
      res = nullptr;
    }
    BIO_free(rsp);
  }
  if (ctx->http_conn == nullptr) tsrl_cmp_log(DEBUG, ctx, "disconnected from CMP server");
  if (res != nullptr) tsrl_cmp_log(DEBUG, ctx, "finished reading response from CMP server");
  return res;
}
