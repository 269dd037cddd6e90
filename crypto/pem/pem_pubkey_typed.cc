// The typed PEM readers and writers of public keys as SubjectPublicKeyInfo ("PUBLIC KEY") for the
// key types' own objects. Public data: the writers never encrypt.
#include "internal/pem_typed.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/pem.h"
#include "tessrel/rsa.h"
#include "tessrel/x509.h"

using tsrl::pem::read_typed;
using tsrl::pem::write_typed;

extern "C" {

RSA* PEM_read_bio_RSA_PUBKEY(BIO* bp, RSA** x, pem_password_cb* cb, void* u) {
  return read_typed<RSA, d2i_RSA_PUBKEY>(PEM_STRING_PUBLIC, bp, x, cb, u);
}
int PEM_write_bio_RSA_PUBKEY(BIO* bp, const RSA* x) {
  return write_typed<RSA, i2d_RSA_PUBKEY>(PEM_STRING_PUBLIC, bp, x);
}

DSA* PEM_read_bio_DSA_PUBKEY(BIO* bp, DSA** x, pem_password_cb* cb, void* u) {
  return read_typed<DSA, d2i_DSA_PUBKEY>(PEM_STRING_PUBLIC, bp, x, cb, u);
}
int PEM_write_bio_DSA_PUBKEY(BIO* bp, const DSA* x) {
  return write_typed<DSA, i2d_DSA_PUBKEY>(PEM_STRING_PUBLIC, bp, x);
}

EC_KEY* PEM_read_bio_EC_PUBKEY(BIO* bp, EC_KEY** x, pem_password_cb* cb, void* u) {
  return read_typed<EC_KEY, d2i_EC_PUBKEY>(PEM_STRING_PUBLIC, bp, x, cb, u);
}
int PEM_write_bio_EC_PUBKEY(BIO* bp, const EC_KEY* x) {
  return write_typed<EC_KEY, i2d_EC_PUBKEY>(PEM_STRING_PUBLIC, bp, x);
}

}  // extern "C"
