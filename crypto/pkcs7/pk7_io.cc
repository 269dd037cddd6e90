// The PEM form of a content info, under the "PKCS7" label.
#include "internal/err.h"
#include "internal/pem_typed.h"
#include "tessrel/pem.h"
#include "tessrel/pkcs7.h"

extern "C" {

PKCS7* PEM_read_bio_PKCS7(BIO* bp, PKCS7** x, pem_password_cb* cb, void* u) {
  return tsrl::pem::read_typed<PKCS7, d2i_PKCS7>(PEM_STRING_PKCS7, bp, x, cb, u);
}

int PEM_write_bio_PKCS7(BIO* bp, const PKCS7* x) {
  return tsrl::pem::write_typed<PKCS7, i2d_PKCS7>(PEM_STRING_PKCS7, bp, x);
}

int ERR_load_PKCS7_strings(void) {
  (void)tsrl_err_load_PKCS7_strings();
  return 1;
}

}  // extern "C"
