// Owning pointers and fixture loaders of the OCSP suite.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/evp.h"
#include "tessrel/ocsp.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"

namespace tsrl::test {

// Gives the OCSP tests owning pointers, loaders for the PEM files in their data directory and a
// generic DER encoder. One deleter type serves every OcspPtr, and overload resolution on the
// pointer type picks the matching free function. A type therefore needs an overload here before
// OcspPtr can hold it; ASN1_TIME goes through the ASN1_STRING one. The loaders report failure as a
// null pointer and der_of as an empty vector, so callers have to check before use.
struct OcspFree {
  void operator()(OCSP_REQUEST* r) const { OCSP_REQUEST_free(r); }
  void operator()(OCSP_RESPONSE* r) const { OCSP_RESPONSE_free(r); }
  void operator()(OCSP_BASICRESP* r) const { OCSP_BASICRESP_free(r); }
  void operator()(OCSP_CERTID* i) const { OCSP_CERTID_free(i); }
  void operator()(OCSP_ONEREQ* o) const { OCSP_ONEREQ_free(o); }
  void operator()(OCSP_SINGLERESP* s) const { OCSP_SINGLERESP_free(s); }
  void operator()(X509* x) const { X509_free(x); }
  void operator()(ASN1_STRING* a) const { ASN1_STRING_free(a); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
};
template <typename T>
using OcspPtr = std::unique_ptr<T, OcspFree>;

inline std::string ocsp_data(const std::string& name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ocsp/data/" + name;
}

inline OcspPtr<X509> load_cert(const std::string& name) {
  // A file that cannot be opened leaves bio null, and the conditional below then skips the PEM
  // reader.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(ocsp_data(name).c_str(), "r"),
                                                BIO_free);
  return OcspPtr<X509>(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

inline OcspPtr<EVP_PKEY> load_key(const std::string& name) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(ocsp_data(name).c_str(), "r"),
                                                BIO_free);
  return OcspPtr<EVP_PKEY>(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                               : nullptr);
}

// The DER of a value, empty when encoding fails.
template <typename T, typename Enc>
std::vector<unsigned char> der_of(const T* v, Enc enc) {
  // Starting from null tells the encoder to allocate the buffer itself; it is copied into the
  // vector and then freed here.
  unsigned char* out = nullptr;
  const int n = enc(v, &out);
  std::vector<unsigned char> der;
  if (n > 0) der.assign(out, out + n);
  CRYPTO_free(out, __FILE__, __LINE__);
  return der;
}

}  // namespace tsrl::test
