// A CMP context for the message suites: log lines recorded, the MAC or a signer as protection,
// and the keys and certificates of test/cmp_vfy/data.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "cmp_asn/cmp_build.h"
#include "cmp_ctx/cmp_ctx_log.h"
#include "cmp_vfy/cmp_vfy_data.h"
#include "crypto/cmp/cmp_ctx_local.h"
#include "support/opener_fixture.h"

namespace tsrl::test::cmp {

// Gives each test a fresh CMP context with a recording log callback, and helpers that load a
// secret, a reference or a signer into it. SetUp runs the base fixture first and TearDown runs it
// last, so the context lives inside the base's set-up. The overloads with a ctx parameter serve a
// second context. The free functions below turn ASN.1 values into plain C++ ones for comparison.
class CmpMsgTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ctx_ = TSRL_CMP_CTX_new(nullptr, nullptr);
    ASSERT_NE(ctx_, nullptr);
    ASSERT_EQ(TSRL_CMP_CTX_set_log_cb(ctx_, record_log), 1);
    ASSERT_EQ(TSRL_CMP_CTX_set_option(ctx_, TSRL_CMP_OPT_LOG_VERBOSITY, TSRL_CMP_LOG_DEBUG), 1);
    log_lines().clear();
    log_result() = 1;
  }
  void TearDown() override {
    TSRL_CMP_CTX_free(ctx_);
    ctx_ = nullptr;
    // The error queue belongs to the thread, so entries left here would show up in the next test.
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  void use_secret(TSRL_CMP_CTX* ctx, const std::string& secret) {
    ASSERT_EQ(
        TSRL_CMP_CTX_set1_secretValue(ctx, reinterpret_cast<const unsigned char*>(secret.data()),
                                      static_cast<int>(secret.size())),
        1);
  }
  void use_secret(const std::string& secret) { use_secret(ctx_, secret); }
  void use_reference(TSRL_CMP_CTX* ctx, const std::string& ref) {
    ASSERT_EQ(
        TSRL_CMP_CTX_set1_referenceValue(ctx, reinterpret_cast<const unsigned char*>(ref.data()),
                                         static_cast<int>(ref.size())),
        1);
  }
  void use_reference(const std::string& ref) { use_reference(ctx_, ref); }
  // The context signs with the certificate and key of name.
  void use_signer(TSRL_CMP_CTX* ctx, const std::string& name) {
    // Both locals let go of their objects on return, so the context needs references of its own
    // from the set1 calls.
    Ptr<X509> cert(vfy_cert(name));
    Key key(vfy_key(name));
    ASSERT_TRUE(cert && key) << name;
    ASSERT_EQ(TSRL_CMP_CTX_set1_cert(ctx, cert.get()), 1);
    ASSERT_EQ(TSRL_CMP_CTX_set1_pkey(ctx, key.get()), 1);
  }
  void use_signer(const std::string& name) { use_signer(ctx_, name); }
  bool logged(const std::string& text) const {
    for (const LogLine& l : log_lines())
      if (l.msg.find(text) != std::string::npos) return true;
    return false;
  }

  TSRL_CMP_CTX* ctx_ = nullptr;
};

// A null string and an empty one both give an empty Der; check the pointer where the difference
// matters.
inline Der octets_of(const ASN1_STRING* s) {
  if (s == nullptr) return {};
  const unsigned char* d = ASN1_STRING_get0_data(s);
  return Der(d, d + ASN1_STRING_length(s));
}

// -999 stands for null and for values beyond 64 bits. Where long has 32 bits, larger values are
// cut, so read those with ASN1_INTEGER_get_int64.
inline long int_of(const ASN1_INTEGER* a) {
  int64_t v = -999;
  if (a == nullptr || !ASN1_INTEGER_get_int64(&v, a)) return -999;
  return static_cast<long>(v);
}

inline int ext_nid(const X509_EXTENSION* ext) {
  return OBJ_obj2nid(X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(ext)));
}

}  // namespace tsrl::test::cmp
