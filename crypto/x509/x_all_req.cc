// Signing, verifying and digesting certification requests, and their stream forms. Signing
// always rebuilds the body.
#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/x509.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

// A request names its algorithm once, outside the signed body, hence the null second identifier.
// The distinguishing_id is passed as well, because some schemes, such as SM2, mix an identity into
// the signed digest.
extern "C" int X509_REQ_sign(X509_REQ* x, EVP_PKEY* pkey, const EVP_MD* md) {
  if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  x->req_info.enc.modified = 1;
  return ASN1_item_sign_ex(X509_REQ_INFO_it(), &x->sig_alg, nullptr, x->signature, &x->req_info,
                           x->distinguishing_id, pkey, md, x->libctx, x->propq);
}

extern "C" int X509_REQ_sign_ctx(X509_REQ* x, EVP_MD_CTX* ctx) {
  if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  x->req_info.enc.modified = 1;
  return ASN1_item_sign_ctx(X509_REQ_INFO_it(), &x->sig_alg, nullptr, x->signature, &x->req_info,
                            ctx);
}

// Returns -1 when the check cannot be made, for a null request or an unsupported version, so
// callers have to test for a result above 0 and not merely for non-zero.
extern "C" int X509_REQ_verify_ex(X509_REQ* a, EVP_PKEY* r, TSRL_LIB_CTX* libctx,
                                  const char* propq) {
  if (a == nullptr) return TSRL_FAIL(-1, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  if (X509_REQ_get_version(a) != X509_REQ_VERSION_1)
    return TSRL_FAIL(-1, ERR_LIB_X509, X509_R_UNSUPPORTED_VERSION);
  return ASN1_item_verify_ex(X509_REQ_INFO_it(), &a->sig_alg, a->signature, &a->req_info,
                             a->distinguishing_id, r, libctx, propq);
}

// Null context and properties select the defaults, not the libctx and propq stored in the request.
extern "C" int X509_REQ_verify(X509_REQ* a, EVP_PKEY* r) {
  return X509_REQ_verify_ex(a, r, nullptr, nullptr);
}

// The digest covers the complete request, signature included, and not just the signed body.
extern "C" int X509_REQ_digest(const X509_REQ* data, const EVP_MD* type, unsigned char* md,
                               unsigned int* len) {
  return tsrl_asn1_item_digest_ex(X509_REQ_it(), type, const_cast<X509_REQ*>(data), md, len,
                                  data->libctx, data->propq);
}

extern "C" X509_REQ* d2i_X509_REQ_bio(BIO* bp, X509_REQ** req) {
  TSRL_LIB_CTX* libctx = nullptr;
  const char* propq = nullptr;
  // A request passed in for reuse lends its library context and properties to the decode;
  // otherwise both stay null and the defaults apply.
  if (req != nullptr && *req != nullptr) {
    libctx = (*req)->libctx;
    propq = (*req)->propq;
  }
  return static_cast<X509_REQ*>(ASN1_item_d2i_bio_ex(X509_REQ_it(), bp, req, libctx, propq));
}

extern "C" int i2d_X509_REQ_bio(BIO* bp, const X509_REQ* req) {
  return ASN1_item_i2d_bio(X509_REQ_it(), bp, req);
}
