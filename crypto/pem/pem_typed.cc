// The typed PEM readers and writers: the armour-and-encode operations with each type's label and
// DER routines.
#include "internal/pem.h"
#include "tessrel/ec_asn1.h"
#include "tessrel/pem.h"

namespace {

// The DER routines seen through the untyped signatures of the armour operations.
template <typename T, T* (*D2I)(T**, const unsigned char**, long)>
void* d2i_as_void(void** a, const unsigned char** in, long len) {
  if (a == nullptr) return D2I(nullptr, in, len);
  T* typed = static_cast<T*>(*a);
  T* ret = D2I(&typed, in, len);
  *a = typed;
  return ret;
}

template <typename T, int (*I2D)(const T*, unsigned char**)>
int i2d_as_void(const void* x, unsigned char** out) {
  return I2D(static_cast<const T*>(x), out);
}

template <typename T, T* (*D2I)(T**, const unsigned char**, long)>
T* read_typed(const char* label, BIO* bp, T** x, pem_password_cb* cb, void* u) {
  void* slot = x != nullptr ? *x : nullptr;
  void* ret =
      PEM_ASN1_read_bio(d2i_as_void<T, D2I>, label, bp, x != nullptr ? &slot : nullptr, cb, u);
  if (x != nullptr) *x = static_cast<T*>(slot);
  return static_cast<T*>(ret);
}

template <typename T, int (*I2D)(const T*, unsigned char**)>
int write_typed(const char* label, BIO* bp, const T* x, const EVP_CIPHER* enc = nullptr,
                const unsigned char* kstr = nullptr, int klen = 0, pem_password_cb* cb = nullptr,
                void* u = nullptr) {
  return PEM_ASN1_write_bio(i2d_as_void<T, I2D>, label, bp, x, enc, kstr, klen, cb, u);
}

}  // namespace

extern "C" {

X509_PUBKEY* PEM_read_bio_X509_PUBKEY(BIO* bp, X509_PUBKEY** x, pem_password_cb* cb, void* u) {
  return read_typed<X509_PUBKEY, d2i_X509_PUBKEY>(PEM_STRING_PUBLIC, bp, x, cb, u);
}
int PEM_write_bio_X509_PUBKEY(BIO* bp, const X509_PUBKEY* x) {
  return write_typed<X509_PUBKEY, i2d_X509_PUBKEY>(PEM_STRING_PUBLIC, bp, x);
}

X509_SIG* PEM_read_bio_PKCS8(BIO* bp, X509_SIG** x, pem_password_cb* cb, void* u) {
  return read_typed<X509_SIG, d2i_X509_SIG>(PEM_STRING_PKCS8, bp, x, cb, u);
}
int PEM_write_bio_PKCS8(BIO* bp, const X509_SIG* x) {
  return write_typed<X509_SIG, i2d_X509_SIG>(PEM_STRING_PKCS8, bp, x);
}

PKCS8_PRIV_KEY_INFO* PEM_read_bio_PKCS8_PRIV_KEY_INFO(BIO* bp, PKCS8_PRIV_KEY_INFO** x,
                                                      pem_password_cb* cb, void* u) {
  return read_typed<PKCS8_PRIV_KEY_INFO, d2i_PKCS8_PRIV_KEY_INFO>(PEM_STRING_PKCS8INF, bp, x, cb,
                                                                  u);
}
int PEM_write_bio_PKCS8_PRIV_KEY_INFO(BIO* bp, const PKCS8_PRIV_KEY_INFO* x) {
  return write_typed<PKCS8_PRIV_KEY_INFO, i2d_PKCS8_PRIV_KEY_INFO>(PEM_STRING_PKCS8INF, bp, x);
}

int PEM_write_bio_RSAPrivateKey(BIO* bp, const RSA* x, const EVP_CIPHER* enc,
                                const unsigned char* kstr, int klen, pem_password_cb* cb, void* u) {
  return write_typed<RSA, i2d_RSAPrivateKey>(PEM_STRING_RSA, bp, x, enc, kstr, klen, cb, u);
}

RSA* PEM_read_bio_RSAPublicKey(BIO* bp, RSA** x, pem_password_cb* cb, void* u) {
  return read_typed<RSA, d2i_RSAPublicKey>(PEM_STRING_RSA_PUBLIC, bp, x, cb, u);
}
int PEM_write_bio_RSAPublicKey(BIO* bp, const RSA* x) {
  return write_typed<RSA, i2d_RSAPublicKey>(PEM_STRING_RSA_PUBLIC, bp, x);
}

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

DSA* PEM_read_bio_DSAparams(BIO* bp, DSA** x, pem_password_cb* cb, void* u) {
  return read_typed<DSA, d2i_DSAparams>(PEM_STRING_DSAPARAMS, bp, x, cb, u);
}
int PEM_write_bio_DSAparams(BIO* bp, const DSA* x) {
  return write_typed<DSA, i2d_DSAparams>(PEM_STRING_DSAPARAMS, bp, x);
}

int PEM_write_bio_DHparams(BIO* bp, const DH* x) {
  return write_typed<DH, i2d_DHparams>(PEM_STRING_DHPARAMS, bp, x);
}
int PEM_write_bio_DHxparams(BIO* bp, const DH* x) {
  return write_typed<DH, i2d_DHxparams>(PEM_STRING_DHXPARAMS, bp, x);
}

}  // extern "C"
