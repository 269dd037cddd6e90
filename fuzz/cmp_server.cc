// CMP requests from outside bytes through the message decoder and a CMP server context: the
// input is up to four DER messages one after another, served in order by one server (so that a
// certConf or pollReq can meet an open transaction). The server accepts missing or invalid
// protection and raVerified, answers unprotected, and its callbacks decide from the request
// itself. Every answer must encode and read back to the same encoding.
#include "crypto/cmp/cmp_local.h"
#include "support/der_round_trip.h"
#include "support/fuzz_opener.h"
#include "tessrel/cmp.h"
#include "tessrel/err.h"

namespace {

constexpr int kMaxMessages = 4;

// Accepts, issuing the first extra certificate of the request when it has one; a request with
// an odd transaction id length is set aside (waiting) once, and the first poll hands it back.
struct State {
  TSRL_CMP_MSG* held = nullptr;
  bool held_once = false;
};

State* state(TSRL_CMP_SRV_CTX* srv) {
  return static_cast<State*>(TSRL_CMP_SRV_CTX_get0_custom_ctx(srv));
}

TSRL_CMP_PKISI* cert_request(TSRL_CMP_SRV_CTX* srv, const TSRL_CMP_MSG* req, int,
                             const TSRL_CRMF_MSG*, const X509_REQ*, X509** cert, TESSREL_STACK**,
                             TESSREL_STACK**) {
  State* s = state(srv);
  const ASN1_OCTET_STRING* tid = TSRL_CMP_HDR_get0_transactionID(TSRL_CMP_MSG_get0_header(req));
  if (!s->held_once && tid != nullptr && ASN1_STRING_length(tid) % 2 == 1) {
    s->held_once = true;
    TSRL_CMP_MSG_free(s->held);
    s->held = TSRL_CMP_MSG_dup(req);
    return TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_waiting, 0, nullptr);
  }
  const auto* first = static_cast<const X509*>(TESSREL_sk_value(req->extraCerts, 0));
  if (first != nullptr && (*cert = X509_dup(first)) == nullptr) return nullptr;
  return TSRL_CMP_STATUSINFO_new(TSRL_CMP_PKISTATUS_accepted, 0, nullptr);
}

TSRL_CMP_PKISI* rr(TSRL_CMP_SRV_CTX*, const TSRL_CMP_MSG*, const X509_NAME* issuer,
                   const ASN1_INTEGER* serial) {
  return TSRL_CMP_STATUSINFO_new(issuer != nullptr && serial != nullptr
                                     ? TSRL_CMP_PKISTATUS_accepted
                                     : TSRL_CMP_PKISTATUS_rejection,
                                 0, nullptr);
}

int genm(TSRL_CMP_SRV_CTX*, const TSRL_CMP_MSG*, const TESSREL_STACK* in, TESSREL_STACK** out) {
  // Echoes the items.
  *out = TESSREL_sk_new_null();
  if (*out == nullptr) return 0;
  for (int i = 0; i < TESSREL_sk_num(in); ++i) {
    TSRL_CMP_ITAV* itav = TSRL_CMP_ITAV_dup(static_cast<TSRL_CMP_ITAV*>(TESSREL_sk_value(in, i)));
    if (itav == nullptr || TESSREL_sk_push(*out, itav) <= 0) {
      TSRL_CMP_ITAV_free(itav);
      return 0;
    }
  }
  return 1;
}

void error(TSRL_CMP_SRV_CTX*, const TSRL_CMP_MSG*, const TSRL_CMP_PKISI*, const ASN1_INTEGER*,
           const TESSREL_STACK*) {}

int certConf(TSRL_CMP_SRV_CTX*, const TSRL_CMP_MSG*, int, const ASN1_OCTET_STRING*,
             const TSRL_CMP_PKISI*) {
  return 1;
}

int pollReq(TSRL_CMP_SRV_CTX* srv, const TSRL_CMP_MSG*, int, TSRL_CMP_MSG** certReq,
            int64_t* check_after) {
  State* s = state(srv);
  *certReq = s->held;
  s->held = nullptr;
  *check_after = 1;
  return 1;
}

void check_answer(const TSRL_CMP_MSG* rsp) {
  tsrl::fuzz::check_reads_back(const_cast<TSRL_CMP_MSG*>(rsp), i2d_TSRL_CMP_MSG, d2i_TSRL_CMP_MSG,
                               TSRL_CMP_MSG_free);
}

int quiet(const char*, const char*, int, TSRL_CMP_severity, const char*) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  State st;
  TSRL_CMP_SRV_CTX* srv = TSRL_CMP_SRV_CTX_new(nullptr, nullptr);
  if (srv == nullptr) tsrl::fuzz::fail("no server context");
  TSRL_CMP_CTX* ctx = TSRL_CMP_SRV_CTX_get0_cmp_ctx(srv);
  if (TSRL_CMP_SRV_CTX_init(srv, &st, cert_request, rr, genm, error, certConf, pollReq) != 1 ||
      TSRL_CMP_SRV_CTX_set_accept_unprotected(srv, 1) != 1 ||
      TSRL_CMP_SRV_CTX_set_accept_raverified(srv, 1) != 1 ||
      TSRL_CMP_SRV_CTX_set_send_unprotected_errors(srv, 1) != 1 ||
      TSRL_CMP_SRV_CTX_set_grant_implicit_confirm(srv, 1) != 1 ||
      TSRL_CMP_CTX_set_option(ctx, TSRL_CMP_OPT_UNPROTECTED_SEND, 1) != 1 ||
      TSRL_CMP_CTX_set_log_cb(ctx, quiet) != 1)
    tsrl::fuzz::fail("cannot set up the server");
  const unsigned char* p = data;
  const unsigned char* end = data + size;
  for (int i = 0; i < kMaxMessages && p < end; ++i) {
    TSRL_CMP_MSG* req = d2i_TSRL_CMP_MSG(nullptr, &p, end - p);
    if (req == nullptr) break;
    TSRL_CMP_MSG* rsp = TSRL_CMP_SRV_process_request(srv, req);
    if (rsp != nullptr) check_answer(rsp);
    TSRL_CMP_MSG_free(rsp);
    TSRL_CMP_MSG_free(req);
    ERR_clear_error();
  }
  TSRL_CMP_MSG_free(st.held);
  TSRL_CMP_SRV_CTX_free(srv);
  ERR_clear_error();
  return 0;
}
