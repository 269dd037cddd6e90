// Certificates that follow a harness's main item in its input: DER certificates one after
// another, read until one does not decode.
#pragma once

#include "support/fuzz_opener.h"
#include "tessrel/stack.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"

namespace tsrl::fuzz {

// The certificates from p up to end (p is left past the last one read); never null.
inline TESSREL_STACK* read_certs(const unsigned char*& p, const unsigned char* end) {
  TESSREL_STACK* certs = TESSREL_sk_new_null();
  while (certs != nullptr && p < end) {
    const unsigned char* q = p;
    X509* x = d2i_X509(nullptr, &q, end - p);
    if (x == nullptr) break;
    if (TESSREL_sk_push(certs, x) <= 0) X509_free(x);
    p = q;
  }
  if (certs == nullptr) fail("no memory");
  return certs;
}

inline void free_certs(TESSREL_STACK* certs) {
  TESSREL_sk_pop_free(certs, [](void* x) { X509_free(static_cast<X509*>(x)); });
}

// A store that trusts every certificate of the stack.
inline X509_STORE* store_of(TESSREL_STACK* certs) {
  X509_STORE* st = X509_STORE_new();
  if (st == nullptr) fail("no memory");
  for (int i = 0; i < TESSREL_sk_num(certs); ++i)
    (void)X509_STORE_add_cert(st, static_cast<X509*>(TESSREL_sk_value(certs, i)));
  return st;
}

}  // namespace tsrl::fuzz
