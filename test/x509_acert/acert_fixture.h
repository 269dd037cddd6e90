// The attribute certificate the attribute-certificate suites build: a holder with a base
// certificate id and an e-mail name, a v2Form issuer, GeneralizedTime validity and a group
// attribute, signed with a P-256 key; and the helpers the suites share.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crypto/x509/x509_acert_local.h"
#include "support/bio_test_util.h"
#include "support/cert_keys.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/object_ids.h"
#include "tessrel/objects.h"
#include "tessrel/x509_acert.h"

namespace tsrl::test::acert {

// One deleter with an overload for each type, so that Ptr below works for all of them. A Ptr of a
// type without an overload here does not compile when it has to delete.
struct Free {
  void operator()(X509_ACERT* a) const { X509_ACERT_free(a); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(BIO* b) const { BIO_free(b); }
  void operator()(X509_NAME* n) const { X509_NAME_free(n); }
  void operator()(ASN1_STRING* s) const { ASN1_STRING_free(s); }
  void operator()(TSRL_IETF_ATTR_SYNTAX* s) const { TSRL_IETF_ATTR_SYNTAX_free(s); }
  void operator()(CONF* c) const { NCONF_free(c); }
};
template <typename T>
using Ptr = std::unique_ptr<T, Free>;

// Appends O and then CN: position -1 means the end, set 0 starts a new RDN, and length -1 takes
// the text up to its zero.
inline Ptr<X509_NAME> name_of(const char* cn, const char* o) {
  Ptr<X509_NAME> n(X509_NAME_new());
  X509_NAME_add_entry_by_NID(n.get(), NID_O, MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(o), -1, -1, 0);
  X509_NAME_add_entry_by_NID(n.get(), NID_commonName, MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  return n;
}

inline Ptr<ASN1_STRING> gentime(const char* text) {
  Ptr<ASN1_STRING> t(ASN1_GENERALIZEDTIME_new());
  EXPECT_EQ(ASN1_GENERALIZEDTIME_set_string(t.get(), text), 1);
  return t;
}

inline Bytes der_of(const X509_ACERT* a) {
  unsigned char* out = nullptr;
  const int n = i2d_X509_ACERT(a, &out);
  // A failed encoding gives an empty result, since a negative n must not reach the pointer
  // arithmetic.
  Bytes b(out, out + (n > 0 ? n : 0));
  CRYPTO_free(out, __FILE__, __LINE__);
  return b;
}

// The group attribute value: an IETF attribute syntax holding the UTF-8 string "admins".
inline Bytes group_value() {
  Ptr<TSRL_IETF_ATTR_SYNTAX> syntax(TSRL_IETF_ATTR_SYNTAX_new());
  ASN1_STRING* s = ASN1_UTF8STRING_new();
  ASN1_STRING_set(s, "admins", 6);
  EXPECT_EQ(TSRL_IETF_ATTR_SYNTAX_add1_value(syntax.get(), TSRL_IETFAS_STRING, s), 1);
  unsigned char* out = nullptr;
  const int n = i2d_TSRL_IETF_ATTR_SYNTAX(syntax.get(), &out);
  Bytes b(out, out + (n > 0 ? n : 0));
  CRYPTO_free(out, __FILE__, __LINE__);
  return b;
}

class AcertTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    // Each test gets a new key, so signature octets differ from run to run and cannot be compared
    // with fixed values.
    key_.reset(cert_key_generate("EC", "P-256"));
    ASSERT_NE(key_, nullptr);
  }
  void TearDown() override {
    key_.reset();
    // Errors a test provoked on purpose are dropped before the base class tears down.
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  // Holder: the certificate of serial 4660 from CN=Issuer CA and the e-mail name of its
  // subject; issuer CN=AA; serial 0x1234; a group attribute; signed with SHA-256.
  Ptr<X509_ACERT> build() {
    Ptr<X509_ACERT> a(X509_ACERT_new());
    EXPECT_EQ(X509_ACERT_set_version(a.get(), X509_ACERT_VERSION_2), 1);
    Ptr<ASN1_STRING> serial(ASN1_INTEGER_new());
    ASN1_INTEGER_set(serial.get(), 0x1234);
    EXPECT_EQ(X509_ACERT_set1_serialNumber(a.get(), serial.get()), 1);
    TSRL_ISSUER_SERIAL* base = TSRL_ISSUER_SERIAL_new();
    EXPECT_EQ(TSRL_ISSUER_SERIAL_set1_issuer(base, name_of("Issuer CA", "Example").get()), 1);
    // The same object is changed and used again, which works because the set1 calls copy their
    // argument. 4660 is 0x1234, so the holder's certificate and the attribute certificate carry
    // equal serials.
    ASN1_INTEGER_set(serial.get(), 4660);
    EXPECT_EQ(TSRL_ISSUER_SERIAL_set1_serial(base, serial.get()), 1);
    // The set0 call hands base over to the certificate, so it is not freed here.
    X509_ACERT_set0_holder_baseCertId(a.get(), base);
    GENERAL_NAMES* entity = GENERAL_NAMES_new();
    GENERAL_NAME* email = GENERAL_NAME_new();
    // Ownership moves up step by step: addr into email, email into entity, entity into the
    // certificate. Once handed on, none of them may be freed separately.
    ASN1_STRING* addr = ASN1_IA5STRING_new();
    ASN1_STRING_set(addr, "alice@example.com", -1);
    GENERAL_NAME_set0_value(email, GEN_EMAIL, addr);
    TESSREL_sk_push(entity, email);
    X509_ACERT_set0_holder_entityName(a.get(), entity);
    // The temporary name lives to the end of this statement, which is enough because the setter
    // copies it. The two dates below rely on the same rule.
    EXPECT_EQ(X509_ACERT_set1_issuerName(a.get(), name_of("AA", "Example").get()), 1);
    EXPECT_EQ(X509_ACERT_set1_notBefore(a.get(), gentime("20250101000000Z").get()), 1);
    EXPECT_EQ(X509_ACERT_set1_notAfter(a.get(), gentime("20350615123045Z").get()), 1);
    // Kept in a variable because the call below takes a bare pointer into it.
    const Bytes group = group_value();
    EXPECT_EQ(X509_ACERT_add1_attr_by_NID(a.get(), NID_id_aca_group, V_ASN1_SEQUENCE, group.data(),
                                          static_cast<int>(group.size())),
              1);
    // Signing comes last, as the signature covers the fields set above. A test that changes one of
    // them afterwards has to sign again, with key_, before the signature verifies.
    EXPECT_GT(X509_ACERT_sign(a.get(), key_.get(), EVP_sha256()), 0);
    return a;
  }
  Ptr<EVP_PKEY> key_;
};

}  // namespace tsrl::test::acert
