// The PKCS#12 suites' fixture: the certtool-made keys and certificates of test/pkcs12/data, with
// the default and legacy providers loaded.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "internal/asn1.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/pem.h"
#include "tessrel/pkcs12.h"
#include "tessrel/provider.h"
#include "tessrel/stack.h"
#include "tessrel/x509.h"

namespace tsrl::test {

// Supplies the PKCS#12 suites with two keys, three certificates and two providers, along with
// helpers that turn files and DER into objects and back. SetUp loads the providers before it reads
// any key, and TearDown releases everything in the opposite direction. Tests borrow the members;
// what from_der and stack_of return belongs to the test that called them.
inline std::string p12_data(const char* name) {
  return std::string(TESSREL_SOURCE_DIR "/test/pkcs12/data/") + name;
}

class Pkcs12Test : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    default_ = TSRL_PROVIDER_load(nullptr, "default");
    legacy_ = TSRL_PROVIDER_load(nullptr, "legacy");
    ASSERT_NE(default_, nullptr);
    ASSERT_NE(legacy_, nullptr);
    key_ = load_key("leaf.key");
    cert_ = load_cert("leaf.pem");
    other_key_ = load_key("other.key");
    other_ = load_cert("other.pem");
    ca_ = load_cert("ca.pem");
    // The loaders return null for a file that is missing or does not parse, and this one check
    // catches them all.
    ASSERT_TRUE(key_ && cert_ && other_key_ && other_ && ca_);
  }
  void TearDown() override {
    EVP_PKEY_free(key_);
    EVP_PKEY_free(other_key_);
    X509_free(cert_);
    X509_free(other_);
    X509_free(ca_);
    // Unloaded after the keys and certificates are freed, and in the reverse order of loading.
    TSRL_PROVIDER_unload(legacy_);
    TSRL_PROVIDER_unload(default_);
    // Errors a test provoked on purpose must not show up in the next test's queue.
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  static EVP_PKEY* load_key(const char* name) {
    BIO* b = BIO_new_file(p12_data(name).c_str(), "r");
    EVP_PKEY* k = b != nullptr ? PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(b);
    return k;
  }
  static X509* load_cert(const char* name) {
    BIO* b = BIO_new_file(p12_data(name).c_str(), "r");
    X509* x = b != nullptr ? PEM_read_bio_X509(b, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(b);
    return x;
  }
  static std::string der_of(const PKCS12* p12) {
    unsigned char* der = nullptr;
    const int n = i2d_PKCS12(p12, &der);
    // A failed encoding gives an empty string.
    std::string s(reinterpret_cast<char*>(der), n > 0 ? static_cast<size_t>(n) : 0);
    CRYPTO_free(der, __FILE__, __LINE__);
    return s;
  }
  static PKCS12* from_der(const std::string& der) {
    // d2i moves the pointer it is given past the bytes it read, so it gets a local one.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return d2i_PKCS12(nullptr, &p, static_cast<long>(der.size()));
  }
  // A stack holding one counted reference to each certificate.
  static TESSREL_STACK* stack_of(std::initializer_list<X509*> certs) {
    TESSREL_STACK* sk = TESSREL_sk_new_null();
    for (X509* x : certs) {
      // The extra reference lets free_certs release the stack while the fixture still frees its
      // own certificates.
      X509_up_ref(x);
      TESSREL_sk_push(sk, x);
    }
    return sk;
  }
  static void free_certs(TESSREL_STACK* sk) {
    TESSREL_sk_pop_free(sk, reinterpret_cast<TESSREL_sk_freefunc>(X509_free));
  }

  TSRL_PROVIDER* default_ = nullptr;
  TSRL_PROVIDER* legacy_ = nullptr;
  EVP_PKEY* key_ = nullptr;
  EVP_PKEY* other_key_ = nullptr;
  X509* cert_ = nullptr;
  X509* other_ = nullptr;
  X509* ca_ = nullptr;
};

}  // namespace tsrl::test
