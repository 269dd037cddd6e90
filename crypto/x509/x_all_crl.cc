// Signing, verifying and digesting revocation lists, their stream forms and their HTTP
// loader. Signing always rebuilds the body; the SHA-1 of a decoded list comes from its cache.
#include <cstring>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/x509.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/http.h"

namespace {

constexpr int kBufferSize = 1024;
// The largest response a revocation list may come in.
constexpr size_t kMaxCrlResponse = 32 * 1024 * 1024;

}  // namespace

// Both algorithm identifiers go to the signer, the one inside the signed body and the one beside
// the signature, because RFC 5280 requires the two to be the same.
extern "C" int X509_CRL_sign(X509_CRL* x, EVP_PKEY* pkey, const EVP_MD* md) {
  if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  // The body may still hold the DER it was decoded from. Without this mark the signature would
  // cover those old bytes and miss any field changed since.
  x->crl.enc.modified = 1;
  return ASN1_item_sign_ex(X509_CRL_INFO_it(), &x->crl.sig_alg, &x->sig_alg, &x->signature, &x->crl,
                           nullptr, pkey, md, x->libctx, x->propq);
}

// Key and digest come with ctx, so the list's own libctx and propq play no part here, unlike in
// X509_CRL_sign.
extern "C" int X509_CRL_sign_ctx(X509_CRL* x, EVP_MD_CTX* ctx) {
  if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  x->crl.enc.modified = 1;
  return ASN1_item_sign_ctx(X509_CRL_INFO_it(), &x->crl.sig_alg, &x->sig_alg, &x->signature,
                            &x->crl, ctx);
}

extern "C" int X509_CRL_digest(const X509_CRL* data, const EVP_MD* type, unsigned char* md,
                               unsigned int* len) {
  if (type == nullptr) return TSRL_FAIL(0, ERR_LIB_X509, ERR_R_PASSED_NULL_PARAMETER);
  // The stored hash counts only once cache_crl has set kExflagSet and its own digest call did not
  // fail. While cache_crl runs the flag is still clear, so its call for the same SHA-1 falls
  // through to the real computation below.
  if (EVP_MD_is_a(type, "SHA1") && (data->flags & kExflagSet) != 0 &&
      (data->flags & kExflagNoFingerprint) == 0) {
    memcpy(md, data->sha1_hash, sizeof(data->sha1_hash));
    if (len != nullptr) *len = sizeof(data->sha1_hash);
    return 1;
  }
  return tsrl_asn1_item_digest_ex(X509_CRL_it(), type, const_cast<X509_CRL*>(data), md, len,
                                  data->libctx, data->propq);
}

extern "C" X509_CRL* d2i_X509_CRL_bio(BIO* bp, X509_CRL** crl) {
  return static_cast<X509_CRL*>(ASN1_item_d2i_bio(X509_CRL_it(), bp, crl));
}

extern "C" int i2d_X509_CRL_bio(BIO* bp, const X509_CRL* crl) {
  return ASN1_item_i2d_bio(X509_CRL_it(), bp, crl);
}

extern "C" X509_CRL* X509_CRL_load_http(const char* url, BIO* bio, BIO* rbio, int timeout) {
  BIO* mem = TSRL_HTTP_get(url, nullptr, nullptr, bio, rbio, nullptr, nullptr, kBufferSize, nullptr,
                           nullptr, 1, kMaxCrlResponse, timeout);
  if (mem == nullptr) return nullptr;
  // The decoder reads from mem, so mem is freed only afterwards. A body that does not decode gives
  // null, the same result as a failed download.
  auto* crl = static_cast<X509_CRL*>(ASN1_item_d2i_bio(X509_CRL_it(), mem, nullptr));
  BIO_free(mem);
  return crl;
}
