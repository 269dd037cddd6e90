// Key formats through streams: each read takes one complete DER or BER object from the stream
// and decodes it with the format's own decoder; each write encodes and writes all of it.
#include "internal/asn1.h"
#include "internal/mem.h"
#include "internal/x509.h"
#include "tessrel/bio.h"
#include "tessrel/buffer.h"
#include "tessrel/dsa.h"
#include "tessrel/ec.h"
#include "tessrel/ec_asn1.h"
#include "tessrel/evp.h"
#include "tessrel/rsa.h"
#include "tessrel/x509.h"

namespace {

// Shared read path of the key formats that have a plain d2i function instead of an ASN1_ITEM. T
// cannot be deduced from the arguments, so callers name it; decode is a lambda that carries the
// caller's reuse pointer and, for EVP_PKEY, the library context.
template <typename T, typename Decode>
T* read_object(BIO* bp, Decode decode) {
  BUF_MEM* b = nullptr;
  const int len = asn1_d2i_read_bio(bp, &b);
  if (len < 0) return nullptr;
  // The decoder advances the pointer it is given, so it works on a local copy and b->data stays
  // valid for the free below.
  const auto* p = reinterpret_cast<const unsigned char*>(b->data);
  T* ret = decode(&p, static_cast<long>(len));
  // The buffer goes whether or not decoding worked; ret is null after a decoding failure and is
  // passed on as it is.
  BUF_MEM_free(b);
  return ret;
}

// Shared write path: i2d allocates the encoding, the whole of it is written, then it is freed. T
// is deduced from both x and i2d, so an object paired with another type's encoder does not
// compile.
template <typename T>
int write_object(BIO* bp, const T* x, int (*i2d)(const T*, unsigned char**)) {
  // A null start value asks i2d to allocate the buffer itself, which makes this function its
  // owner.
  unsigned char* der = nullptr;
  const int n = i2d(x, &der);
  // A negative length is an encoding error and zero means there was nothing to encode; both become
  // 0, so callers test one failure value.
  if (n <= 0 || der == nullptr) return 0;
  const int ret = tsrl_asn1_write_all(bp, der, n);
  TSRL_free(der);
  return ret;
}

}  // namespace

// When rsa points to an existing key, the pointer reaches d2i_RSAPrivateKey unchanged, so reuse
// follows that decoder's rules.
extern "C" RSA* d2i_RSAPrivateKey_bio(BIO* bp, RSA** rsa) {
  return read_object<RSA>(
      bp, [&](const unsigned char** p, long len) { return d2i_RSAPrivateKey(rsa, p, len); });
}

extern "C" int i2d_RSAPrivateKey_bio(BIO* bp, const RSA* rsa) {
  return write_object(bp, rsa, i2d_RSAPrivateKey);
}

// Reads the bare PKCS#1 RSAPublicKey; d2i_RSA_PUBKEY_bio reads the form wrapped in
// SubjectPublicKeyInfo. The two encodings are not interchangeable.
extern "C" RSA* d2i_RSAPublicKey_bio(BIO* bp, RSA** rsa) {
  return read_object<RSA>(
      bp, [&](const unsigned char** p, long len) { return d2i_RSAPublicKey(rsa, p, len); });
}

extern "C" int i2d_RSAPublicKey_bio(BIO* bp, const RSA* rsa) {
  return write_object(bp, rsa, i2d_RSAPublicKey);
}

extern "C" EC_KEY* d2i_ECPrivateKey_bio(BIO* bp, EC_KEY** eckey) {
  return read_object<EC_KEY>(
      bp, [&](const unsigned char** p, long len) { return d2i_ECPrivateKey(eckey, p, len); });
}

extern "C" int i2d_ECPrivateKey_bio(BIO* bp, const EC_KEY* eckey) {
  return write_object(bp, eckey, i2d_ECPrivateKey);
}

// The encrypted PKCS#8 form, decoded as an X509_SIG: an algorithm identifier and an octet string.
// Nothing is decrypted here. It has an ASN1_ITEM, so the generic item reader replaces read_object.
extern "C" X509_SIG* d2i_PKCS8_bio(BIO* bp, X509_SIG** p8) {
  return static_cast<X509_SIG*>(ASN1_item_d2i_bio(X509_SIG_it(), bp, p8));
}

extern "C" int i2d_PKCS8_bio(BIO* bp, const X509_SIG* p8) {
  return ASN1_item_i2d_bio(X509_SIG_it(), bp, p8);
}

// The unencrypted PKCS#8 form, also handled through its item.
extern "C" PKCS8_PRIV_KEY_INFO* d2i_PKCS8_PRIV_KEY_INFO_bio(BIO* bp, PKCS8_PRIV_KEY_INFO** p8inf) {
  return static_cast<PKCS8_PRIV_KEY_INFO*>(ASN1_item_d2i_bio(PKCS8_PRIV_KEY_INFO_it(), bp, p8inf));
}

extern "C" int i2d_PKCS8_PRIV_KEY_INFO_bio(BIO* bp, const PKCS8_PRIV_KEY_INFO* p8inf) {
  return ASN1_item_i2d_bio(PKCS8_PRIV_KEY_INFO_it(), bp, p8inf);
}

extern "C" RSA* d2i_RSA_PUBKEY_bio(BIO* bp, RSA** rsa) {
  return read_object<RSA>(
      bp, [&](const unsigned char** p, long len) { return d2i_RSA_PUBKEY(rsa, p, len); });
}

extern "C" int i2d_RSA_PUBKEY_bio(BIO* bp, const RSA* rsa) {
  return write_object(bp, rsa, i2d_RSA_PUBKEY);
}

extern "C" DSA* d2i_DSAPrivateKey_bio(BIO* bp, DSA** dsa) {
  return read_object<DSA>(
      bp, [&](const unsigned char** p, long len) { return d2i_DSAPrivateKey(dsa, p, len); });
}

extern "C" int i2d_DSAPrivateKey_bio(BIO* bp, const DSA* dsa) {
  return write_object(bp, dsa, i2d_DSAPrivateKey);
}

extern "C" DSA* d2i_DSA_PUBKEY_bio(BIO* bp, DSA** dsa) {
  return read_object<DSA>(
      bp, [&](const unsigned char** p, long len) { return d2i_DSA_PUBKEY(dsa, p, len); });
}

extern "C" int i2d_DSA_PUBKEY_bio(BIO* bp, const DSA* dsa) {
  return write_object(bp, dsa, i2d_DSA_PUBKEY);
}

extern "C" EC_KEY* d2i_EC_PUBKEY_bio(BIO* bp, EC_KEY** eckey) {
  return read_object<EC_KEY>(
      bp, [&](const unsigned char** p, long len) { return d2i_EC_PUBKEY(eckey, p, len); });
}

extern "C" int i2d_EC_PUBKEY_bio(BIO* bp, const EC_KEY* eckey) {
  return write_object(bp, eckey, i2d_EC_PUBKEY);
}

// libctx and propq are captured by the lambda, since read_object passes its decoder nothing but
// the data pointer and the length.
extern "C" EVP_PKEY* d2i_PUBKEY_ex_bio(BIO* bp, EVP_PKEY** a, TSRL_LIB_CTX* libctx,
                                       const char* propq) {
  return read_object<EVP_PKEY>(bp, [&](const unsigned char** p, long len) {
    return d2i_PUBKEY_ex(a, p, len, libctx, propq);
  });
}

extern "C" EVP_PKEY* d2i_PUBKEY_bio(BIO* bp, EVP_PKEY** a) {
  return d2i_PUBKEY_ex_bio(bp, a, nullptr, nullptr);
}

extern "C" int i2d_PUBKEY_bio(BIO* bp, const EVP_PKEY* pkey) {
  return write_object(bp, pkey, i2d_PUBKEY);
}

// The caller need not know the key type or the container: d2i_AutoPrivateKey_ex works that out
// from the bytes.
extern "C" EVP_PKEY* d2i_PrivateKey_ex_bio(BIO* bp, EVP_PKEY** a, TSRL_LIB_CTX* libctx,
                                           const char* propq) {
  return read_object<EVP_PKEY>(bp, [&](const unsigned char** p, long len) {
    return d2i_AutoPrivateKey_ex(a, p, len, libctx, propq);
  });
}

extern "C" EVP_PKEY* d2i_PrivateKey_bio(BIO* bp, EVP_PKEY** a) {
  return d2i_PrivateKey_ex_bio(bp, a, nullptr, nullptr);
}

extern "C" int i2d_PrivateKey_bio(BIO* bp, const EVP_PKEY* pkey) {
  return write_object(bp, pkey, i2d_PrivateKey);
}

// Wraps the key in a temporary PKCS#8 structure and writes that, so the output has one layout
// whatever the key type. A key that cannot be converted gives 0 before anything is written.
extern "C" int i2d_PKCS8PrivateKeyInfo_bio(BIO* bp, const EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* p8inf = EVP_PKEY2PKCS8(key);
  if (p8inf == nullptr) return 0;
  const int ret = i2d_PKCS8_PRIV_KEY_INFO_bio(bp, p8inf);
  // p8inf belongs to this function and is released after a failed write too; ret keeps the result
  // across the free.
  PKCS8_PRIV_KEY_INFO_free(p8inf);
  return ret;
}
