// The certificate and CRL lists of signed and signed-and-enveloped content.
#include "crypto/pkcs7/pk7_local.h"
#include "internal/err_raise.h"
#include "tessrel/objects.h"

namespace {

// The certificate or CRL list of an object that has them; null (with "wrong content type")
// otherwise.
TESSREL_STACK** list_of(PKCS7* p7, bool crls) {
  switch (OBJ_obj2nid(p7->type)) {
    case NID_pkcs7_signedData:
      return crls ? &p7->d.sign->crl : &p7->d.sign->cert;
    case NID_pkcs7_signedAndEnvelopedData:
      return crls ? &p7->d.signed_and_enveloped->crl : &p7->d.signed_and_enveloped->cert;
    default:
      ERR_raise(ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
      return nullptr;
  }
}

// Appends an element with a new reference; the reference is dropped again when the append
// fails.
template <typename T, int (*UpRef)(T*), void (*Free)(T*)>
int add_ref(TESSREL_STACK** list, T* v) {
  if (*list == nullptr && (*list = TESSREL_sk_new_null()) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_CRYPTO_LIB);
  if (!UpRef(v)) return 0;
  if (TESSREL_sk_push(*list, v) <= 0) {
    Free(v);
    return TSRL_FAIL(0, ERR_LIB_PKCS7, ERR_R_CRYPTO_LIB);
  }
  return 1;
}

}  // namespace

extern "C" {

int PKCS7_add_certificate(PKCS7* p7, X509* x509) {
  TESSREL_STACK** list = list_of(p7, false);
  return list != nullptr ? add_ref<X509, X509_up_ref, X509_free>(list, x509) : 0;
}

int PKCS7_add_crl(PKCS7* p7, X509_CRL* crl) {
  TESSREL_STACK** list = list_of(p7, true);
  return list != nullptr ? add_ref<X509_CRL, X509_CRL_up_ref, X509_CRL_free>(list, crl) : 0;
}

}  // extern "C"
