// The fixture of the suites that build extensions from configuration text: a database loaded
// from the suite's sections, contexts over it, the value bytes of what it builds, and the
// printed form of an extension's DER.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "support/bio_test_util.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/conf.h"
#include "tessrel/x509.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {

inline std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

class V3ConfFixture : public OpenerTest {
 protected:
  explicit V3ConfFixture(const char* sections) : sections_(sections) {}
  void SetUp() override {
    OpenerTest::SetUp();
    conf_ = NCONF_new(nullptr);
    ASSERT_NE(conf_, nullptr);
    BIO* in = BIO_new_mem_buf(sections_, -1);
    long eline = 0;
    ASSERT_EQ(NCONF_load_bio(conf_, in, &eline), 1) << eline;
    BIO_free(in);
  }
  void TearDown() override {
    NCONF_free(conf_);
    OpenerTest::TearDown();
  }
  X509V3_CTX ctx(int flags = 0) {
    X509V3_CTX c;
    X509V3_set_ctx(&c, nullptr, nullptr, nullptr, nullptr, flags);
    X509V3_set_nconf(&c, conf_);
    return c;
  }
  // The extension's value bytes, or empty when refused.
  std::string build(const char* name, const char* value, int flags = 0) {
    X509V3_CTX c = ctx(flags);
    X509_EXTENSION* ex = X509V3_EXT_nconf(conf_, &c, name, value);
    if (ex == nullptr) return "";
    const ASN1_OCTET_STRING* d = X509_EXTENSION_get_data(ex);
    std::string s(reinterpret_cast<const char*>(d->data), static_cast<size_t>(d->length));
    X509_EXTENSION_free(ex);
    return s;
  }
  // The value decoded through the record of nid and printed by X509V3_EXT_print.
  std::string printed(int nid, const std::string& der, int indent = 0) {
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    EXPECT_TRUE(ASN1_OCTET_STRING_set(data, reinterpret_cast<const unsigned char*>(der.data()),
                                      static_cast<int>(der.size())));
    X509_EXTENSION* ex = X509_EXTENSION_create_by_NID(nullptr, nid, 0, data);
    ASN1_OCTET_STRING_free(data);
    BIO* out = BIO_new(BIO_s_mem());
    EXPECT_EQ(X509V3_EXT_print(out, ex, 0, indent), 1);
    std::string s = bio::drain(out);
    BIO_free(out);
    X509_EXTENSION_free(ex);
    return s;
  }
  CONF* conf_ = nullptr;

 private:
  const char* sections_;
};

}  // namespace tsrl::test
