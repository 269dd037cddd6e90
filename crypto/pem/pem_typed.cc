// The typed PEM readers and writers: the armour-and-encode operations with each type's label and
// DER routines.
#include "internal/pem_typed.h"

#include "internal/pem.h"
#include "tessrel/ec_asn1.h"
#include "tessrel/pem.h"

using tsrl::pem::read_typed;
using tsrl::pem::write_typed;

extern "C" {

// Yields the X509_PUBKEY structure itself, not a key object. The label is the one used for every
// SubjectPublicKeyInfo block, so it does not tell the key type.
X509_PUBKEY* PEM_read_bio_X509_PUBKEY(BIO* bp, X509_PUBKEY** x, pem_password_cb* cb, void* u) {
  return read_typed<X509_PUBKEY, d2i_X509_PUBKEY>(PEM_STRING_PUBLIC, bp, x, cb, u);
}
int PEM_write_bio_X509_PUBKEY(BIO* bp, const X509_PUBKEY* x) {
  return write_typed<X509_PUBKEY, i2d_X509_PUBKEY>(PEM_STRING_PUBLIC, bp, x);
}

// The X509_SIG returned still holds the encrypted key; the reader does not open it.
// read_key_legacy shows the further step, tsrl_pem_decrypt_pkcs8, which yields a
// PKCS8_PRIV_KEY_INFO.
X509_SIG* PEM_read_bio_PKCS8(BIO* bp, X509_SIG** x, pem_password_cb* cb, void* u) {
  return read_typed<X509_SIG, d2i_X509_SIG>(PEM_STRING_PKCS8, bp, x, cb, u);
}
// Takes no cipher, since the content of the structure is expected to be encrypted already.
int PEM_write_bio_PKCS8(BIO* bp, const X509_SIG* x) {
  return write_typed<X509_SIG, i2d_X509_SIG>(PEM_STRING_PKCS8, bp, x);
}

PKCS8_PRIV_KEY_INFO* PEM_read_bio_PKCS8_PRIV_KEY_INFO(BIO* bp, PKCS8_PRIV_KEY_INFO** x,
                                                      pem_password_cb* cb, void* u) {
  return read_typed<PKCS8_PRIV_KEY_INFO, d2i_PKCS8_PRIV_KEY_INFO>(PEM_STRING_PKCS8INF, bp, x, cb,
                                                                  u);
}
// This is the unencrypted PKCS#8 form, and no cipher can be given: the private key goes out
// readable.
int PEM_write_bio_PKCS8_PRIV_KEY_INFO(BIO* bp, const PKCS8_PRIV_KEY_INFO* x) {
  return write_typed<PKCS8_PRIV_KEY_INFO, i2d_PKCS8_PRIV_KEY_INFO>(PEM_STRING_PKCS8INF, bp, x);
}

// Writes the type-specific RSA form. Unlike the PKCS#8 writers above, it passes on a cipher and a
// pass phrase source, so encryption applies to the PEM block and not inside the DER.
int PEM_write_bio_RSAPrivateKey(BIO* bp, const RSA* x, const EVP_CIPHER* enc,
                                const unsigned char* kstr, int klen, pem_password_cb* cb, void* u) {
  return write_typed<RSA, i2d_RSAPrivateKey>(PEM_STRING_RSA, bp, x, enc, kstr, klen, cb, u);
}

// The bare PKCS#1 structure, modulus and exponent without an algorithm identifier. It is not
// interchangeable with a "PUBLIC KEY" block, hence the separate label.
RSA* PEM_read_bio_RSAPublicKey(BIO* bp, RSA** x, pem_password_cb* cb, void* u) {
  return read_typed<RSA, d2i_RSAPublicKey>(PEM_STRING_RSA_PUBLIC, bp, x, cb, u);
}
int PEM_write_bio_RSAPublicKey(BIO* bp, const RSA* x) {
  return write_typed<RSA, i2d_RSAPublicKey>(PEM_STRING_RSA_PUBLIC, bp, x);
}

// Carries only the curve description, so the result is an EC_GROUP and not a key.
EC_GROUP* PEM_read_bio_ECPKParameters(BIO* bp, EC_GROUP** x, pem_password_cb* cb, void* u) {
  return read_typed<EC_GROUP, d2i_ECPKParameters>(PEM_STRING_ECPARAMETERS, bp, x, cb, u);
}
int PEM_write_bio_ECPKParameters(BIO* bp, const EC_GROUP* x) {
  return write_typed<EC_GROUP, i2d_ECPKParameters>(PEM_STRING_ECPARAMETERS, bp, x);
}

int PEM_write_bio_ECPrivateKey(BIO* bp, const EC_KEY* x, const EVP_CIPHER* enc,
                               const unsigned char* kstr, int klen, pem_password_cb* cb, void* u) {
  return write_typed<EC_KEY, i2d_ECPrivateKey>(PEM_STRING_ECPRIVATEKEY, bp, x, enc, kstr, klen, cb,
                                               u);
}

int PEM_write_bio_DSAPrivateKey(BIO* bp, const DSA* x, const EVP_CIPHER* enc,
                                const unsigned char* kstr, int klen, pem_password_cb* cb, void* u) {
  return write_typed<DSA, i2d_DSAPrivateKey>(PEM_STRING_DSA, bp, x, enc, kstr, klen, cb, u);
}

// Holds the domain parameters alone; the object returned has no key pair in it.
DSA* PEM_read_bio_DSAparams(BIO* bp, DSA** x, pem_password_cb* cb, void* u) {
  return read_typed<DSA, d2i_DSAparams>(PEM_STRING_DSAPARAMS, bp, x, cb, u);
}
int PEM_write_bio_DSAparams(BIO* bp, const DSA* x) {
  return write_typed<DSA, i2d_DSAparams>(PEM_STRING_DSAPARAMS, bp, x);
}

// Blocks from this writer and the next are both read by PEM_read_bio_DHparams, which uses the
// label to choose the decoder. Label and DER routine must therefore stay paired.
int PEM_write_bio_DHparams(BIO* bp, const DH* x) {
  return write_typed<DH, i2d_DHparams>(PEM_STRING_DHPARAMS, bp, x);
}
// The X9.42 layout, which also carries the subgroup order q that the plain form lacks.
int PEM_write_bio_DHxparams(BIO* bp, const DH* x) {
  return write_typed<DH, i2d_DHxparams>(PEM_STRING_DHXPARAMS, bp, x);
}

}  // extern "C"
