// Provider keys and asymmetric-cipher runs through the EVP_PKEY front end, on a library context
// of its own: the helpers of the RSA and SM2 cipher suites and of their interop suite.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "rsa_support.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace tsrl::test::asym {

using rsa::Md;
using rsa::RsaPtr;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
struct PctxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using PctxPtr = std::unique_ptr<EVP_PKEY_CTX, PctxFree>;

// The outcome of one encryption or decryption: the result and, on success, the output.
struct Outcome {
  int result = 0;
  Bytes out;
};

class AsymCipherTest : public LibCtxTest {
 protected:
  // A provider RSA key holding r's components (the private ones when r has them).
  PkeyPtr rsa_pkey(const RSA* r);
  // A generated RSA key of the given size, as a provider key (seeded, so reproducible).
  PkeyPtr rsa_pkey(int bits, uint64_t seed);
  // The RSA key inside a provider key.
  static const RSA* rsa_of(const EVP_PKEY* pk);
  // A provider SM2 key: generated, or from its private scalar.
  PkeyPtr sm2_generated();
  PkeyPtr sm2_pkey(const Bytes& d, const Bytes& point);
  static const EC_KEY* ec_of(const EVP_PKEY* pk);

  // A context on pk with the operation started with params; null when the start fails.
  PctxPtr started(EVP_PKEY* pk, bool encrypt, const TSRL_PARAM* params = nullptr);
  // Asks for the output size first, then runs with a buffer of that size.
  static Outcome run(EVP_PKEY_CTX* c, bool encrypt, const Bytes& in);
  // Starts and runs once.
  Outcome once(EVP_PKEY* pk, bool encrypt, const Bytes& in, const TSRL_PARAM* params = nullptr);
};

// Parameter arrays built in place.
inline TSRL_PARAM utf8(const char* key, const char* value) {
  return TSRL_PARAM_construct_utf8_string(key, const_cast<char*>(value), 0);
}
inline TSRL_PARAM uint_param(const char* key, unsigned int* v) {
  return TSRL_PARAM_construct_uint(key, v);
}
// An empty value still points somewhere: the parameter reader refuses null data.
inline TSRL_PARAM octets(const char* key, const Bytes& b) {
  static unsigned char empty = 0;
  return TSRL_PARAM_construct_octet_string(
      key, b.empty() ? &empty : const_cast<unsigned char*>(b.data()), b.size());
}

// The names of the Wycheproof RSA files with this prefix, sorted.
std::vector<std::string> wycheproof_files(const std::string& prefix);

}  // namespace tsrl::test::asym
