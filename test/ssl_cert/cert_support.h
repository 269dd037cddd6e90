// The certificate-set suites' fixture: a context and connection, and the certtool-made
// certificates and keys of test/ssl_cert/data read through the library's PEM reader.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"
#include "support/opener_fixture.h"
#include "support/x509_owned.h"
#include "tessrel/err.h"
#include "tessrel/pem.h"
#include "tessrel/ssl.h"

namespace tsrl::test {

// Joins by plain concatenation, so an empty name gives the data directory itself with a trailing
// slash.
inline std::string cert_data(const std::string& name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ssl_cert/data/" + name;
}

// The caller owns the result and usually wraps it in X509Ptr. Null means the file did not open or
// gave no PEM certificate, so tests assert on it before use.
inline X509* read_cert(const std::string& name) {
  X509Ptr<BIO> bio(BIO_new_file(cert_data(name).c_str(), "r"));
  if (!bio) return nullptr;
  return PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
}

inline EVP_PKEY* read_key(const std::string& name) {
  X509Ptr<BIO> bio(BIO_new_file(cert_data(name).c_str(), "r"));
  if (!bio) return nullptr;
  return PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
}

class SslCertTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after an assertion has stopped SetUp, so either pointer may still be null
    // here.
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    // Tests provoke failures on purpose; clearing the queue keeps their errors out of the next
    // test's checks.
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  SSL_CONNECTION* conn() { return tsrl_ssl_connection(ssl_); }

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace tsrl::test
