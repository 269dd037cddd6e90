// One record of a multi-object PEM file.
#include "internal/mem.h"
#include "tessrel/x509_info.h"

extern "C" X509_INFO* X509_INFO_new(void) {
  return static_cast<X509_INFO*>(TSRL_zalloc(sizeof(X509_INFO)));
}

// Frees the members before the record that points to them; X509_INFO_new zeroes the record, so
// unset members are null.
extern "C" void X509_INFO_free(X509_INFO* info) {
  if (info == nullptr) return;
  X509_free(info->x509);
  X509_CRL_free(info->crl);
  X509_PKEY_free(info->x_pkey);
  TSRL_free(info->enc_data);
  TSRL_free(info);
}
