// Trust settings: the blanket trust of self-signed certificates, trust and reject lists, the
// default function for unknown ids, and added or replaced settings.
#include <gtest/gtest.h>

#include "support/cert_build.h"
#include "support/cert_keys.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

// The root is signed with its own key and the leaf with the root's, so only the root can get the
// blanket trust given to self-signed certificates. Tests add trust data and settings freely, and
// TearDown drops the certificates and cleans the table of settings.
class TrustTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    key_ = cert_key_generate("EC", "prime256v1");
    ASSERT_NE(key_, nullptr);
    other_ = cert_key_generate("EC", "prime256v1");
    // The first key goes into the certificate and the second signs it. Passing the same key twice,
    // with equal names, makes this one self-signed.
    root_ = cert_build(key_, key_, EVP_sha256(), "Root", "Root", 1);
    leaf_ = cert_build(other_, key_, EVP_sha256(), "Leaf", "Root", 2);
    ASSERT_NE(root_, nullptr);
    ASSERT_NE(leaf_, nullptr);
  }
  void TearDown() override {
    X509_free(root_);
    X509_free(leaf_);
    EVP_PKEY_free(key_);
    EVP_PKEY_free(other_);
    X509_TRUST_cleanup();
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  static ASN1_OBJECT* obj(const char* sn) { return OBJ_txt2obj(sn, 0); }
  static void add_trust(X509* x, const char* sn) {
    // The certificate keeps its own copy of the object, so the one made here is freed straight
    // away.
    ASN1_OBJECT* o = obj(sn);
    ASSERT_EQ(X509_add1_trust_object(x, o), 1);
    ASN1_OBJECT_free(o);
  }
  static void add_reject(X509* x, const char* sn) {
    ASN1_OBJECT* o = obj(sn);
    ASSERT_EQ(X509_add1_reject_object(x, o), 1);
    ASN1_OBJECT_free(o);
  }
  EVP_PKEY* key_ = nullptr;
  EVP_PKEY* other_ = nullptr;
  X509* root_ = nullptr;
  X509* leaf_ = nullptr;
};

// With no trust or reject list the answer depends only on whether the certificate is self-signed
// and whether the setting allows that shortcut. X509_TRUST_NO_SS_COMPAT switches the shortcut off.
TEST_F(TrustTest, SelfSignedWithoutTrustData) {
  EXPECT_EQ(X509_check_trust(root_, 0, 0), X509_TRUST_TRUSTED);
  EXPECT_EQ(X509_check_trust(root_, 0, X509_TRUST_NO_SS_COMPAT), X509_TRUST_UNTRUSTED);
  EXPECT_EQ(X509_check_trust(root_, X509_TRUST_COMPAT, 0), X509_TRUST_TRUSTED);
  EXPECT_EQ(X509_check_trust(root_, X509_TRUST_SSL_SERVER, 0), X509_TRUST_TRUSTED);
  EXPECT_EQ(X509_check_trust(root_, X509_TRUST_SSL_SERVER, X509_TRUST_NO_SS_COMPAT),
            X509_TRUST_UNTRUSTED);
  // No blanket trust for the OCSP settings.
  EXPECT_EQ(X509_check_trust(root_, X509_TRUST_OCSP_SIGN, 0), X509_TRUST_UNTRUSTED);
  EXPECT_EQ(X509_check_trust(root_, X509_TRUST_OCSP_REQUEST, 0), X509_TRUST_UNTRUSTED);
  // A certificate that is not self-signed gets none either.
  EXPECT_EQ(X509_check_trust(leaf_, 0, 0), X509_TRUST_UNTRUSTED);
  EXPECT_EQ(X509_check_trust(leaf_, X509_TRUST_SSL_CLIENT, 0), X509_TRUST_UNTRUSTED);
}

TEST_F(TrustTest, TrustAndRejectLists) {
  add_trust(root_, "serverAuth");
  // Once a trust list exists, a use it does not name is rejected, not merely untrusted, and being
  // self-signed no longer helps.
  EXPECT_EQ(X509_check_trust(root_, X509_TRUST_SSL_CLIENT, 0), X509_TRUST_REJECTED);
  EXPECT_EQ(X509_check_trust(root_, X509_TRUST_SSL_SERVER, 0), X509_TRUST_TRUSTED);
  // The default id asks for anyExtendedKeyUsage, which the list does not name.
  EXPECT_EQ(X509_check_trust(root_, 0, 0), X509_TRUST_REJECTED);
  // The lists stay on the certificate between checks, so this one is emptied to let the next
  // checks see the reject list alone.
  X509_trust_clear(root_);

  add_reject(root_, "anyExtendedKeyUsage");
  EXPECT_EQ(X509_check_trust(root_, X509_TRUST_SSL_SERVER, 0), X509_TRUST_REJECTED);
  // The OCSP settings do not read anyExtendedKeyUsage as a match, and without a trust list
  // nothing trusts.
  EXPECT_EQ(X509_check_trust(root_, X509_TRUST_OCSP_SIGN, 0), X509_TRUST_UNTRUSTED);
  X509_reject_clear(root_);

  add_trust(root_, "OCSPSigning");
  EXPECT_EQ(X509_check_trust(root_, X509_TRUST_OCSP_SIGN, 0), X509_TRUST_TRUSTED);
  EXPECT_EQ(X509_check_trust(root_, X509_TRUST_TSA, 0), X509_TRUST_REJECTED);
  add_trust(leaf_, "anyExtendedKeyUsage");
  // The leaf is not self-signed, so this trust comes purely from the list: anyExtendedKeyUsage
  // matches the email setting. The OCSP setting below ignores that match and, as a list is
  // present, rejects.
  EXPECT_EQ(X509_check_trust(leaf_, X509_TRUST_EMAIL, 0), X509_TRUST_TRUSTED);
  EXPECT_EQ(X509_check_trust(leaf_, X509_TRUST_OCSP_REQUEST, 0), X509_TRUST_REJECTED);
}

int g_default_calls;  // the test's own counter, outside the library
// Gives 42 a different answer from other ids, so the test can see that both the id and the
// returned value pass through unchanged.
int record_default(int id, X509*, int) {
  ++g_default_calls;
  return id == 42 ? X509_TRUST_REJECTED : X509_TRUST_UNTRUSTED;
}

TEST_F(TrustTest, UnknownIdsUseTheDefaultFunction) {
  // Unregistered id 42 is read as a NID against the trust data.
  ASN1_OBJECT* o = OBJ_nid2obj(42);
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(X509_add1_trust_object(root_, o), 1);
  EXPECT_EQ(X509_check_trust(root_, 42, 0), X509_TRUST_TRUSTED);
  // Only NID 42 is in the list, so 43 finds no match and is rejected.
  EXPECT_EQ(X509_check_trust(root_, 43, 0), X509_TRUST_REJECTED);
  int t = 0;
  EXPECT_EQ(X509_TRUST_set(&t, 42), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509_R_INVALID_TRUST);
  // A refused id must leave the caller's variable as it was.
  EXPECT_EQ(t, 0);
  EXPECT_EQ(X509_TRUST_set(&t, 3), 1);
  EXPECT_EQ(t, 3);

  // The counter lives outside the fixture and would keep its value if the test ran again in the
  // same process.
  g_default_calls = 0;
  auto* old = X509_TRUST_set_default(record_default);
  EXPECT_EQ(X509_check_trust(leaf_, 42, 0), X509_TRUST_REJECTED);
  EXPECT_EQ(X509_check_trust(leaf_, 3, 0), X509_TRUST_UNTRUSTED);
  // Only the check for 42 came here. Id 3 is registered, so its own setting answered, and the leaf
  // is untrusted there because it has no trust data and is not self-signed.
  EXPECT_EQ(g_default_calls, 1);
  // The setter returns the function it replaces, so this call both puts the old one back and
  // checks that ours was in use.
  EXPECT_EQ(X509_TRUST_set_default(old), record_default);
}

// Ignores the certificate. The leaf would otherwise be untrusted, so a trusted leaf proves that
// this function was called.
int always_trusted(X509_TRUST*, X509*, int) { return X509_TRUST_TRUSTED; }

TEST_F(TrustTest, TableAndAdditions) {
  ASSERT_EQ(X509_TRUST_get_count(), 8);
  const char* names[] = {"compatible",    "SSL Client",     "SSL Server",   "S/MIME email",
                         "Object Signer", "OCSP responder", "OCSP request", "TSA server"};
  // Index and id differ by one for the built-ins: SSL Server is at index 2 and has id 3. Most
  // calls take one or the other, so they must not be mixed up.
  for (int i = 0; i < 8; ++i) {
    X509_TRUST* t = X509_TRUST_get0(i);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(X509_TRUST_get0_name(t), names[i]);
    EXPECT_EQ(X509_TRUST_get_trust(t), i + 1);
    EXPECT_EQ(X509_TRUST_get_flags(t), 0);
    EXPECT_EQ(X509_TRUST_get_by_id(i + 1), i);
  }
  EXPECT_EQ(X509_TRUST_get0(-1), nullptr);
  EXPECT_EQ(X509_TRUST_get0(8), nullptr);
  EXPECT_EQ(X509_TRUST_get_by_id(0), -1);
  EXPECT_EQ(X509_TRUST_get0(2)->use_nid, OBJ_sn2nid("serverAuth"));

  // Replacing a built-in setting changes it in place.
  ASSERT_EQ(X509_TRUST_add(3, 0, always_trusted, "Replaced", 0, nullptr), 1);
  EXPECT_EQ(X509_TRUST_get_count(), 8);
  EXPECT_STREQ(X509_TRUST_get0_name(X509_TRUST_get0(2)), "Replaced");
  // The caller passed 0, so the library itself added the mark for a dynamic name.
  EXPECT_EQ(X509_TRUST_get_flags(X509_TRUST_get0(2)), X509_TRUST_DYNAMIC_NAME);
  EXPECT_EQ(X509_check_trust(leaf_, 3, 0), X509_TRUST_TRUSTED);

  // New ids go to the added table, found by id whatever the order they came in.
  ASSERT_EQ(X509_TRUST_add(200, X509_TRUST_DYNAMIC, always_trusted, "Two hundred", 0, nullptr), 1);
  // The smaller id is added second on purpose, so a lookup that relied on the order of arrival
  // would miss one of them.
  ASSERT_EQ(X509_TRUST_add(100, 0, always_trusted, "One hundred", 0, nullptr), 1);
  EXPECT_EQ(X509_TRUST_get_count(), 10);
  const int idx = X509_TRUST_get_by_id(200);
  // The test fixes only that added settings lie past the eight built-ins, not which of them comes
  // first.
  ASSERT_GE(idx, 8);
  EXPECT_STREQ(X509_TRUST_get0_name(X509_TRUST_get0(idx)), "Two hundred");
  EXPECT_EQ(X509_TRUST_get_flags(X509_TRUST_get0(idx)),
            X509_TRUST_DYNAMIC | X509_TRUST_DYNAMIC_NAME);
  EXPECT_STREQ(X509_TRUST_get0_name(X509_TRUST_get0(X509_TRUST_get_by_id(100))), "One hundred");
  EXPECT_EQ(X509_check_trust(leaf_, 100, 0), X509_TRUST_TRUSTED);
  int t = 0;
  // An id becomes valid for X509_TRUST_set as soon as it is added.
  EXPECT_EQ(X509_TRUST_set(&t, 100), 1);
  X509_TRUST_cleanup();
  EXPECT_EQ(X509_TRUST_get_count(), 8);
  EXPECT_EQ(X509_TRUST_get_by_id(100), -1);
}

}  // namespace
}  // namespace tsrl::test
