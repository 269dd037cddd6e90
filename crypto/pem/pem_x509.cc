// The typed PEM readers and writers of certificates: the plain certificate, the trusted form
// with its trust settings, the Netscape certificate sequence, the certification request and the
// revocation list.
#include "internal/pem_typed.h"
#include "tessrel/netscape.h"
#include "tessrel/pem.h"

using tsrl::pem::read_typed;
using tsrl::pem::write_typed;

extern "C" {

// Handles the certificate alone; trust settings need the AUX pair below.
X509* PEM_read_bio_X509(BIO* bp, X509** x, pem_password_cb* cb, void* u) {
  return read_typed<X509, d2i_X509>(PEM_STRING_X509, bp, x, cb, u);
}
int PEM_write_bio_X509(BIO* bp, const X509* x) {
  return write_typed<X509, i2d_X509>(PEM_STRING_X509, bp, x);
}

// The DER is a certificate that may be followed by its trust settings, which is why it has a label
// and routines of its own.
X509* PEM_read_bio_X509_AUX(BIO* bp, X509** x, pem_password_cb* cb, void* u) {
  return read_typed<X509, d2i_X509_AUX>(PEM_STRING_X509_TRUSTED, bp, x, cb, u);
}
// Writing with PEM_write_bio_X509 instead would drop the trust settings.
int PEM_write_bio_X509_AUX(BIO* bp, const X509* x) {
  return write_typed<X509, i2d_X509_AUX>(PEM_STRING_X509_TRUSTED, bp, x);
}

// The sequence shares its label with the plain certificate, so the label cannot tell them apart;
// the caller must know which reader to use.
NETSCAPE_CERT_SEQUENCE* PEM_read_bio_NETSCAPE_CERT_SEQUENCE(BIO* bp, NETSCAPE_CERT_SEQUENCE** x,
                                                            pem_password_cb* cb, void* u) {
  return read_typed<NETSCAPE_CERT_SEQUENCE, d2i_NETSCAPE_CERT_SEQUENCE>(PEM_STRING_X509, bp, x, cb,
                                                                        u);
}
int PEM_write_bio_NETSCAPE_CERT_SEQUENCE(BIO* bp, const NETSCAPE_CERT_SEQUENCE* x) {
  return write_typed<NETSCAPE_CERT_SEQUENCE, i2d_NETSCAPE_CERT_SEQUENCE>(PEM_STRING_X509, bp, x);
}

X509_REQ* PEM_read_bio_X509_REQ(BIO* bp, X509_REQ** x, pem_password_cb* cb, void* u) {
  return read_typed<X509_REQ, d2i_X509_REQ>(PEM_STRING_X509_REQ, bp, x, cb, u);
}
int PEM_write_bio_X509_REQ(BIO* bp, const X509_REQ* x) {
  return write_typed<X509_REQ, i2d_X509_REQ>(PEM_STRING_X509_REQ, bp, x);
}
// Gives the same DER as PEM_write_bio_X509_REQ; only the label differs, for consumers that expect
// the older one.
int PEM_write_bio_X509_REQ_NEW(BIO* bp, const X509_REQ* x) {
  return write_typed<X509_REQ, i2d_X509_REQ>(PEM_STRING_X509_REQ_OLD, bp, x);
}
// The revocation list is decoded but its signature is not verified here.
X509_CRL* PEM_read_bio_X509_CRL(BIO* bp, X509_CRL** x, pem_password_cb* cb, void* u) {
  return read_typed<X509_CRL, d2i_X509_CRL>(PEM_STRING_X509_CRL, bp, x, cb, u);
}
int PEM_write_bio_X509_CRL(BIO* bp, const X509_CRL* x) {
  return write_typed<X509_CRL, i2d_X509_CRL>(PEM_STRING_X509_CRL, bp, x);
}

}  // extern "C"
