// What the PKCS#7 suites share: the certtool-made data files, their DER, and owning handles.
#pragma once

#include <memory>
#include <string>

#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/pem.h"
#include "tessrel/pkcs7.h"
#include "tessrel/x509.h"
#include "tessrel/x509_vfy.h"

namespace tsrl::test::pk7 {

// TESSREL_SOURCE_DIR has to be a string literal, because it is joined to the next literal at
// compile time. The name is appended as it stands, so pass a bare file name such as "content.txt".
inline std::string data_path(const std::string& name) {
  return std::string(TESSREL_SOURCE_DIR "/test/pkcs7/data/") + name;
}

inline Bytes data_file(const std::string& name) {
  const std::string s = read_file(data_path(name));
  return Bytes(s.begin(), s.end());
}

struct Pkcs7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free_all(b); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
// Passes the list alone, with no destructor for its elements, so whatever the list points to needs
// an owner elsewhere. A list that owns its elements goes through TESSREL_sk_pop_free instead.
struct StackFree {
  void operator()(TESSREL_STACK* s) const { TESSREL_sk_free(s); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;
using StackPtr = std::unique_ptr<TESSREL_STACK, StackFree>;

inline X509Ptr cert_file(const std::string& name) {
  BioPtr in(BIO_new_file(data_path(name).c_str(), "r"));
  // A file that can't be opened gives an empty handle rather than a failed test, so callers have
  // to check the result.
  return X509Ptr(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

inline PkeyPtr key_file(const std::string& name) {
  BioPtr in(BIO_new_file(data_path(name).c_str(), "r"));
  return PkeyPtr(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

inline BioPtr mem_of(const Bytes& b) {
  return BioPtr(BIO_new_mem_buf(b.data(), static_cast<int>(b.size())));
}

// A non-null into is filled in place and comes back inside the returned handle. The caller must no
// longer own it, or two handles would free one object.
inline Pkcs7Ptr decode(const Bytes& der, PKCS7* into = nullptr) {
  const unsigned char* p = der.data();
  PKCS7* a = into;
  PKCS7* r = d2i_PKCS7(into != nullptr ? &a : nullptr, &p, static_cast<long>(der.size()));
  return Pkcs7Ptr(r);
}

template <typename T, int (*I2d)(const T*, unsigned char**)>
Bytes der_of(const T* v) {
  // Starting from null makes the encoder allocate the buffer, which is why it is released below
  // once its bytes are copied.
  unsigned char* out = nullptr;
  const int n = I2d(v, &out);
  if (n <= 0) return {};
  Bytes b(out, out + n);
  CRYPTO_free(out, __FILE__, __LINE__);
  return b;
}

inline Bytes encode(const PKCS7* p7) { return der_of<PKCS7, i2d_PKCS7>(p7); }

// Does the work of der_of for values described by an ASN1_ITEM, such as a bare attribute list. An
// empty result means the encoding failed.
inline Bytes item_der(const void* v, const ASN1_ITEM* it) {
  unsigned char* out = nullptr;
  const int n = ASN1_item_i2d(static_cast<const ASN1_VALUE*>(v), &out, it);
  if (n <= 0) return {};
  Bytes b(out, out + n);
  CRYPTO_free(out, __FILE__, __LINE__);
  return b;
}

// The bytes written so far into a memory BIO.
inline Bytes mem_contents(BIO* mem) {
  char* p = nullptr;
  // The call returns the length and points p at the BIO's own buffer. Copying the bytes lets the
  // result outlive the BIO.
  const long n = BIO_ctrl(mem, BIO_CTRL_INFO, 0, &p);
  return n > 0 ? Bytes(p, p + n) : Bytes{};
}

}  // namespace tsrl::test::pk7
