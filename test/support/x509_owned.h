// Owning pointers for the objects the certificate and request suites make and free.
#pragma once

#include <memory>

#include "internal/netscape.h"
#include "internal/x509.h"
#include "tessrel/bio.h"
#include "tessrel/evp.h"

namespace tsrl::test {

struct X509Free {
  void operator()(X509_REQ* r) const { X509_REQ_free(r); }
  void operator()(X509* x) const { X509_free(x); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(X509_NAME* n) const { X509_NAME_free(n); }
  void operator()(BIO* b) const { BIO_free(b); }
  void operator()(ASN1_INTEGER* i) const { ASN1_INTEGER_free(i); }
  void operator()(X509_ATTRIBUTE* a) const { X509_ATTRIBUTE_free(a); }
  void operator()(NETSCAPE_SPKI* s) const { NETSCAPE_SPKI_free(s); }
};
template <typename T>
using X509Ptr = std::unique_ptr<T, X509Free>;

// The element free of an extension stack.
inline void ext_free(void* e) { X509_EXTENSION_free(static_cast<X509_EXTENSION*>(e)); }

}  // namespace tsrl::test
