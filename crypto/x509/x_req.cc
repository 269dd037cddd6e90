// The certification request (RFC 2986 section 4): its items, the callbacks that keep its
// library context and the new request's empty attribute set, and the library-context binding.
#include <cstddef>

#include "crypto/asn1/item_functions.h"
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/x509.h"
#include "tessrel/asn1t.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"

namespace {

constexpr ASN1_TEMPLATE kReqInfoFields[] = {
    {0, 0, offsetof(X509_REQ_INFO, version), "version", ASN1_INTEGER_it},
    {0, 0, offsetof(X509_REQ_INFO, subject), "subject", X509_NAME_it},
    {0, 0, offsetof(X509_REQ_INFO, pubkey), "pubkey", X509_PUBKEY_it},
    // Required by the standard, but some requests leave it out: absent stays null.
    {ASN1_TFLG_IMPLICIT | ASN1_TFLG_SET_OF | ASN1_TFLG_OPTIONAL, 0,
     offsetof(X509_REQ_INFO, attributes), "attributes", X509_ATTRIBUTE_it},
};

// A new body encodes an empty attribute set rather than none, and reads as version 1 before
// it is first encoded: its version holds the one content byte 0.
int rinf_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void*) {
  auto* ri = reinterpret_cast<X509_REQ_INFO*>(*pval);
  if (operation == ASN1_OP_NEW_POST) {
    static constexpr unsigned char kVersion1 = 0;
    ri->attributes = TESSREL_sk_new_null();
    return ri->attributes != nullptr && ASN1_STRING_set(ri->version, &kVersion1, 1);
  }
  return 1;
}

// The body keeps its received DER, so a decoded request re-encodes and verifies byte for byte.
constexpr ASN1_AUX kReqInfoAux = {nullptr, ASN1_AFLG_ENCODING,           0,      0,
                                  rinf_cb, offsetof(X509_REQ_INFO, enc), nullptr};

constexpr ASN1_TEMPLATE kReqFields[] = {
    {ASN1_TFLG_EMBED, 0, offsetof(X509_REQ, req_info), "req_info", X509_REQ_INFO_it},
    {ASN1_TFLG_EMBED, 0, offsetof(X509_REQ, sig_alg), "sig_alg", X509_ALGOR_it},
    {0, 0, offsetof(X509_REQ, signature), "signature", ASN1_BIT_STRING_it},
};

// The copy's key is a key of its own, so that the two requests share no key object.
int dup_post(X509_REQ* req, const X509_REQ* src) {
  if (!tsrl_x509_req_set0_libctx(req, src->libctx, src->propq)) return 0;
  (void)ERR_set_mark();
  EVP_PKEY* key =
      src->req_info.pubkey != nullptr ? X509_PUBKEY_get0(src->req_info.pubkey) : nullptr;
  (void)ERR_pop_to_mark();  // a request without a usable key copies as it is
  if (key == nullptr) return 1;
  EVP_PKEY* copy = EVP_PKEY_dup(key);
  if (copy == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_EVP_LIB);
  const int ok = X509_PUBKEY_set(&req->req_info.pubkey, copy);
  EVP_PKEY_free(copy);
  if (!ok) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_INTERNAL_ERROR);
  return 1;
}

int req_cb(int operation, ASN1_VALUE** pval, const ASN1_ITEM*, void* exarg) {
  auto* req = reinterpret_cast<X509_REQ*>(*pval);
  switch (operation) {
    case ASN1_OP_NEW_POST:
      req->distinguishing_id = nullptr;
      return 1;
    case ASN1_OP_D2I_PRE:
      ASN1_OCTET_STRING_free(req->distinguishing_id);
      req->distinguishing_id = nullptr;
      return 1;
    case ASN1_OP_FREE_POST:
      ASN1_OCTET_STRING_free(req->distinguishing_id);
      TSRL_free(req->propq);
      req->distinguishing_id = nullptr;
      req->propq = nullptr;
      return 1;
    case ASN1_OP_DUP_POST:
      return req == nullptr || dup_post(req, static_cast<const X509_REQ*>(exarg));
    case ASN1_OP_GET0_LIBCTX:
      *static_cast<TSRL_LIB_CTX**>(exarg) = req->libctx;
      return 1;
    case ASN1_OP_GET0_PROPQ:
      *static_cast<const char**>(exarg) = req->propq;
      return 1;
    default:
      return 1;
  }
}

constexpr ASN1_AUX kReqAux = {nullptr,
                              ASN1_AFLG_REFCOUNT,
                              offsetof(X509_REQ, references),
                              offsetof(X509_REQ, lock),
                              req_cb,
                              0,
                              nullptr};

}  // namespace

extern "C" const ASN1_ITEM* X509_REQ_INFO_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE,       kReqInfoFields, 4,
                                      &kReqInfoAux,        sizeof(X509_REQ_INFO), "X509_REQ_INFO"};
  return &kItem;
}

extern "C" const ASN1_ITEM* X509_REQ_it(void) {
  static constexpr ASN1_ITEM kItem = {ASN1_ITYPE_SEQUENCE, V_ASN1_SEQUENCE, kReqFields, 3, &kReqAux,
                                      sizeof(X509_REQ),    "X509_REQ"};
  return &kItem;
}

TSRL_ASN1_ITEM_FUNCTIONS(X509_REQ_INFO)
TSRL_ASN1_ITEM_FUNCTIONS(X509_REQ)

extern "C" X509_REQ* X509_REQ_dup(const X509_REQ* req) {
  return static_cast<X509_REQ*>(ASN1_item_dup(X509_REQ_it(), req));
}

extern "C" X509_REQ* X509_REQ_new_ex(TSRL_LIB_CTX* libctx, const char* propq) {
  auto* req = reinterpret_cast<X509_REQ*>(ASN1_item_new_ex(X509_REQ_it(), libctx, propq));
  if (req != nullptr && !tsrl_x509_req_set0_libctx(req, libctx, propq)) {
    X509_REQ_free(req);
    return nullptr;
  }
  return req;
}

int tsrl_x509_req_set0_libctx(X509_REQ* x, TSRL_LIB_CTX* libctx, const char* propq) {
  return x == nullptr || tsrl_x509_bind_libctx(&x->libctx, &x->propq, libctx, propq);
}
