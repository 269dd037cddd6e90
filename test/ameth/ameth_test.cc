// The public-key ASN.1 method registry: alias resolution (bounded for aliases that point at
// each other), application methods taking precedence, lookups by PEM name, the add checks,
// the constructors, copy and setters.
#include "tessrel/ameth.h"

#include <gtest/gtest.h>

#include "internal/asn1_ameth.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"

namespace {

class Ameth : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  static int reason() { return ERR_GET_REASON(ERR_peek_last_error()); }
};

int size_one(const EVP_PKEY*) { return 1; }
int size_two(const EVP_PKEY*) { return 2; }
int check_ok(const EVP_PKEY*) { return 1; }

TEST_F(Ameth, BuiltInAliasesResolveToTheirBase) {
  const int builtin = EVP_PKEY_asn1_get_count();
  EXPECT_EQ(EVP_PKEY_asn1_get0(-1), nullptr);
  EXPECT_EQ(EVP_PKEY_asn1_get0(builtin), nullptr);
  int id = 0;
  int base = 0;
  int flags = 0;
  ASSERT_EQ(EVP_PKEY_asn1_get0_info(&id, &base, &flags, nullptr, nullptr,
                                    EVP_PKEY_asn1_get0(builtin - 1)),
            1);
  EXPECT_EQ(id, 1172);  // SM2, an alias of EC
  EXPECT_EQ(base, 408);
  EXPECT_EQ(flags, ASN1_PKEY_ALIAS);
  EXPECT_EQ(EVP_PKEY_asn1_get0_info(&id, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  // DSA-SHA1 names 66 as its base, which has no method.
  EXPECT_EQ(EVP_PKEY_asn1_find(nullptr, 70), nullptr);
  EXPECT_EQ(EVP_PKEY_asn1_find(nullptr, 113), nullptr);

  // An application method for id 6 serves the alias 19 ("RSA").
  EVP_PKEY_ASN1_METHOD* rsa = EVP_PKEY_asn1_new(6, 0, "RSA", "application RSA");
  ASSERT_NE(rsa, nullptr);
  ASSERT_EQ(EVP_PKEY_asn1_add0(rsa), 1);
  EXPECT_EQ(EVP_PKEY_asn1_find(nullptr, 6), rsa);
  EXPECT_EQ(EVP_PKEY_asn1_find(nullptr, 19), rsa);
  EXPECT_EQ(EVP_PKEY_asn1_get_count(), builtin + 1);
  EXPECT_EQ(EVP_PKEY_asn1_get0(builtin), rsa);
  ENGINE* e = reinterpret_cast<ENGINE*>(&id);
  EXPECT_EQ(EVP_PKEY_asn1_find(&e, 19), rsa);
  EXPECT_EQ(e, nullptr);
  // A second method of the same id is refused.
  EVP_PKEY_ASN1_METHOD* again = EVP_PKEY_asn1_new(6, 0, "RSA2", nullptr);
  EXPECT_EQ(EVP_PKEY_asn1_add0(again), 0);
  EXPECT_EQ(reason(), EVP_R_PKEY_APPLICATION_ASN1_METHOD_ALREADY_REGISTERED);
  EVP_PKEY_asn1_free(again);
}

TEST_F(Ameth, AliasCyclesEndAfterTenSteps) {
  ASSERT_EQ(EVP_PKEY_asn1_add_alias(50001, 50000), 1);
  ASSERT_EQ(EVP_PKEY_asn1_add_alias(50000, 50001), 1);
  EXPECT_EQ(EVP_PKEY_asn1_find(nullptr, 50000), nullptr);
  EXPECT_EQ(EVP_PKEY_asn1_find(nullptr, 50001), nullptr);
  // A chain of nine aliases still ends at its method; one of eleven does not.
  EVP_PKEY_ASN1_METHOD* m = EVP_PKEY_asn1_new(60000, 0, "CHAINED", nullptr);
  ASSERT_EQ(EVP_PKEY_asn1_add0(m), 1);
  for (int i = 1; i <= 11; ++i) ASSERT_EQ(EVP_PKEY_asn1_add_alias(60000 + i - 1, 60000 + i), 1);
  EXPECT_EQ(EVP_PKEY_asn1_find(nullptr, 60009), m);
  EXPECT_EQ(EVP_PKEY_asn1_find(nullptr, 60011), nullptr);
}

TEST_F(Ameth, PemNameLookups) {
  EVP_PKEY_ASN1_METHOD* a = EVP_PKEY_asn1_new(70001, 0, "RSA", nullptr);
  EVP_PKEY_ASN1_METHOD* b = EVP_PKEY_asn1_new(70002, 0, "X9.42 DH", nullptr);
  ASSERT_EQ(EVP_PKEY_asn1_add0(a), 1);
  ASSERT_EQ(EVP_PKEY_asn1_add0(b), 1);
  EXPECT_EQ(EVP_PKEY_asn1_find_str(nullptr, "rsa", -1), a);
  // Only three characters are compared, and the name must have exactly that length.
  EXPECT_EQ(EVP_PKEY_asn1_find_str(nullptr, "RSA-PSS", 3), a);
  EXPECT_EQ(EVP_PKEY_asn1_find_str(nullptr, "RS", 2), nullptr);
  EXPECT_EQ(EVP_PKEY_asn1_find_str(nullptr, "x9.42 dh", -1), b);
  ENGINE* e = reinterpret_cast<ENGINE*>(a);
  EXPECT_EQ(EVP_PKEY_asn1_find_str(&e, "RSA", -1), a);
  EXPECT_EQ(e, nullptr);
}

TEST_F(Ameth, AddChecksAndCopy) {
  // An alias with a PEM name, and a method without one, are refused.
  EVP_PKEY_ASN1_METHOD* bad = EVP_PKEY_asn1_new(80001, ASN1_PKEY_ALIAS, "NAMED", nullptr);
  EXPECT_EQ(EVP_PKEY_asn1_add0(bad), 0);
  EXPECT_EQ(reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  EVP_PKEY_asn1_free(bad);
  bad = EVP_PKEY_asn1_new(80002, 0, nullptr, nullptr);
  EXPECT_EQ(EVP_PKEY_asn1_add0(bad), 0);
  EVP_PKEY_asn1_free(bad);

  EVP_PKEY_ASN1_METHOD* src = EVP_PKEY_asn1_new(80003, 0, "SRC", "source");
  EVP_PKEY_ASN1_METHOD* dst = EVP_PKEY_asn1_new(80004, ASN1_PKEY_SIGPARAM_NULL, "DST", "dest");
  EVP_PKEY_asn1_set_public(src, nullptr, nullptr, nullptr, nullptr, size_one, size_two);
  EVP_PKEY_asn1_set_check(src, check_ok);
  EVP_PKEY_asn1_copy(dst, src);
  int id = 0;
  int base = 0;
  int flags = 0;
  const char* info = nullptr;
  const char* pem = nullptr;
  EVP_PKEY_asn1_get0_info(&id, &base, &flags, &info, &pem, dst);
  EXPECT_EQ(id, 80004);
  EXPECT_EQ(base, 80004);
  EXPECT_EQ(flags, ASN1_PKEY_SIGPARAM_NULL | ASN1_PKEY_DYNAMIC);
  EXPECT_STREQ(info, "dest");
  EXPECT_STREQ(pem, "DST");
  EXPECT_EQ(dst->pkey_size, &size_one);
  EXPECT_EQ(dst->pkey_bits, &size_two);
  EXPECT_EQ(dst->pkey_check, &check_ok);
  EVP_PKEY_asn1_free(src);
  EVP_PKEY_asn1_free(dst);
  // A method that is not dynamic is not freed.
  EVP_PKEY_asn1_free(const_cast<EVP_PKEY_ASN1_METHOD*>(EVP_PKEY_asn1_get0(0)));
  EXPECT_NE(EVP_PKEY_asn1_get0(0), nullptr);
}

}  // namespace
