// Sending a request to a responder by HTTP POST (RFC 6960 appendix A.1) over a caller's BIO.
#include "crypto/ocsp/ocsp_local.h"
#include "tessrel/http.h"

namespace {

// Wraps the general HTTP client for OCSP: a context is created for a POST, given the encoded
// request, and then driven either step by step with OCSP_sendreq_nbio or in one call with
// OCSP_sendreq_bio. The BIO serves for both sending and receiving.
constexpr int kDefaultLineBuffer = 4096;
constexpr char kRequestType[] = "application/ocsp-request";

}  // namespace

extern "C" {

int OCSP_REQ_CTX_set1_req(TSRL_HTTP_REQ_CTX* rctx, const OCSP_REQUEST* req) {
  return TSRL_HTTP_REQ_CTX_set1_req(rctx, kRequestType, OCSP_REQUEST_it(),
                                    reinterpret_cast<const ASN1_VALUE*>(req));
}

// With a null req the context is returned without a body, and OCSP_REQ_CTX_set1_req must add it
// before sending. The caller frees the context.
TSRL_HTTP_REQ_CTX* OCSP_sendreq_new(BIO* io, const char* path, const OCSP_REQUEST* req,
                                    int buf_size) {
  TSRL_HTTP_REQ_CTX* rctx =
      TSRL_HTTP_REQ_CTX_new(io, io, buf_size > 0 ? buf_size : kDefaultLineBuffer);
  if (rctx == nullptr) return nullptr;
  if (!TSRL_HTTP_REQ_CTX_set_request_line(rctx, 1, nullptr, nullptr, path) ||
      !TSRL_HTTP_REQ_CTX_set_expected(rctx, nullptr, 1, 0, 0) ||
      (req != nullptr && !OCSP_REQ_CTX_set1_req(rctx, req))) {
    TSRL_HTTP_REQ_CTX_free(rctx);
    return nullptr;
  }
  return rctx;
}

int OCSP_sendreq_nbio(OCSP_RESPONSE** presp, TSRL_HTTP_REQ_CTX* rctx) {
  return TSRL_HTTP_REQ_CTX_nbio_d2i(rctx, reinterpret_cast<ASN1_VALUE**>(presp),
                                    OCSP_RESPONSE_it());
}

OCSP_RESPONSE* OCSP_sendreq_bio(BIO* b, const char* path, OCSP_REQUEST* req) {
  TSRL_HTTP_REQ_CTX* rctx = OCSP_sendreq_new(b, path, req, 0);
  if (rctx == nullptr) return nullptr;
  OCSP_RESPONSE* resp = nullptr;
  // The reply is decoded before the context is freed, because mem is not freed here and is treated
  // as the context's own.
  if (BIO* mem = TSRL_HTTP_REQ_CTX_exchange(rctx); mem != nullptr)
    resp = static_cast<OCSP_RESPONSE*>(ASN1_item_d2i_bio(OCSP_RESPONSE_it(), mem, nullptr));
  TSRL_HTTP_REQ_CTX_free(rctx);
  return resp;
}

}  // extern "C"
