// The AlgorithmIdentifier: DER in and out (the SHA-256 identifier of RFC 8017 section 9.2,
// with its NULL and without parameters), and the set0/get0 rules for the parameter.
#include <gtest/gtest.h>

#include <memory>

#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

namespace tsrl::test {
namespace {

using Algor = OpenerTest;

struct AlgorFree {
  void operator()(X509_ALGOR* a) const { X509_ALGOR_free(a); }
};
using AlgorPtr = std::unique_ptr<X509_ALGOR, AlgorFree>;

Bytes der_of(const X509_ALGOR* a) {
  unsigned char* p = nullptr;
  const int n = i2d_X509_ALGOR(a, &p);
  if (n <= 0) return {};
  Bytes out(p, p + n);
  CRYPTO_free(p, __FILE__, __LINE__);
  return out;
}

AlgorPtr from_der(const Bytes& der) {
  const unsigned char* p = der.data();
  return AlgorPtr(d2i_X509_ALGOR(nullptr, &p, static_cast<long>(der.size())));
}

constexpr int kNidSha256 = 672;
// RFC 8017 section 9.2, note 1: the DigestInfo prefix of SHA-256 holds this identifier.
constexpr const char* kSha256Null = "300d06096086480165030402010500";
// RFC 5754 section 2: the same identifier with the parameters absent.
constexpr const char* kSha256Absent = "300b0609608648016503040201";

TEST_F(Algor, DerInAndOut) {
  for (const char* der : {kSha256Null, kSha256Absent}) {
    SCOPED_TRACE(der);
    AlgorPtr a = from_der(from_hex(der));
    ASSERT_TRUE(a);
    const ASN1_OBJECT* obj = nullptr;
    int ptype = 99;
    const void* pval = nullptr;
    X509_ALGOR_get0(&obj, &ptype, &pval, a.get());
    EXPECT_EQ(OBJ_obj2nid(obj), kNidSha256);
    EXPECT_EQ(ptype, der == kSha256Null ? V_ASN1_NULL : V_ASN1_UNDEF);
    EXPECT_EQ(to_hex(der_of(a.get())), der);
    AlgorPtr copy(X509_ALGOR_dup(a.get()));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), a.get());
    EXPECT_EQ(to_hex(der_of(copy.get())), der);
  }
  // Not an identifier: a missing algorithm, a second parameter, a SET.
  for (const char* bad : {"3002"
                          "0500",
                          "300f06096086480165030402010500"
                          "0500",
                          "310d06096086480165030402010500"})
    EXPECT_FALSE(from_der(from_hex(bad))) << bad;
}

TEST_F(Algor, Set0AndGet0) {
  AlgorPtr a(X509_ALGOR_new());
  ASSERT_TRUE(a);
  ASSERT_EQ(X509_ALGOR_set0(a.get(), OBJ_nid2obj(kNidSha256), V_ASN1_NULL, nullptr), 1);
  EXPECT_EQ(to_hex(der_of(a.get())), kSha256Null);
  // Type 0 keeps the parameter; -1 removes it.
  ASSERT_EQ(X509_ALGOR_set0(a.get(), OBJ_nid2obj(kNidSha256), 0, nullptr), 1);
  EXPECT_EQ(to_hex(der_of(a.get())), kSha256Null);
  ASSERT_EQ(X509_ALGOR_set0(a.get(), OBJ_nid2obj(kNidSha256), V_ASN1_UNDEF, nullptr), 1);
  EXPECT_EQ(to_hex(der_of(a.get())), kSha256Absent);
  int ptype = 0;
  const void* pval = &ptype;
  X509_ALGOR_get0(nullptr, &ptype, &pval, a.get());
  EXPECT_EQ(ptype, V_ASN1_UNDEF);
  EXPECT_EQ(pval, &ptype);  // left alone without a parameter
  // Type 0 on an identifier without parameter gives it an empty parameter record.
  // (get0 then writes the record's empty value, where without a record it wrote nothing).
  ASSERT_EQ(X509_ALGOR_set0(a.get(), OBJ_nid2obj(kNidSha256), 0, nullptr), 1);
  X509_ALGOR_get0(nullptr, &ptype, &pval, a.get());
  EXPECT_EQ(pval, nullptr);
  // An OCTET STRING parameter is taken over and lent back.
  ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
  ASSERT_EQ(ASN1_STRING_set(os, "\x01\x02", 2), 1);
  ASSERT_EQ(X509_ALGOR_set0(a.get(), OBJ_nid2obj(kNidSha256), V_ASN1_OCTET_STRING, os), 1);
  X509_ALGOR_get0(nullptr, &ptype, &pval, a.get());
  EXPECT_EQ(ptype, V_ASN1_OCTET_STRING);
  EXPECT_EQ(pval, os);
  EXPECT_EQ(to_hex(der_of(a.get())), "300f060960864801650304020104020102");
  EXPECT_EQ(X509_ALGOR_set0(nullptr, nullptr, V_ASN1_NULL, nullptr), 0);
}

}  // namespace
}  // namespace tsrl::test
