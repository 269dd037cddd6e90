// The private-key holder of a multi-object PEM record.
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/x509.h"
#include "tessrel/evp.h"
#include "tessrel/x509_info.h"

extern "C" X509_PKEY* X509_PKEY_new(void) {
  auto* ret = static_cast<X509_PKEY*>(TSRL_zalloc(sizeof(X509_PKEY)));
  if (ret == nullptr) return nullptr;
  ret->enc_algor = X509_ALGOR_new();
  ret->enc_pkey = ASN1_OCTET_STRING_new();
  if (ret->enc_algor == nullptr || ret->enc_pkey == nullptr) {
    X509_PKEY_free(ret);
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ERR_R_ASN1_LIB);
  }
  return ret;
}

extern "C" void X509_PKEY_free(X509_PKEY* x) {
  if (x == nullptr) return;
  X509_ALGOR_free(x->enc_algor);
  ASN1_OCTET_STRING_free(x->enc_pkey);
  EVP_PKEY_free(x->dec_pkey);
  // The key bytes are secret: wiped before they are released.
  if (x->key_free) TSRL_clear_free(x->key_data, x->key_length > 0 ? x->key_length : 0);
  TSRL_free(x);
}
