// The default signing digest of a key by name and by NID: provider keys through their key
// management, legacy keys through their method's control.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "asym_cipher_fixture.h"
#include "internal/asn1_ameth.h"
#include "internal/evp_pkey.h"
#include "tessrel/ameth.h"
#include "tessrel/objects.h"

namespace tsrl::test::asym {
namespace {

using DefaultDigestTest = AsymCipherTest;

struct Answer {
  int name_rv;
  std::string name;
  int nid_rv;
  int nid;
};

Answer answer_of(EVP_PKEY* pk) {
  Answer a;
  char buf[80] = "unset";
  a.name_rv = EVP_PKEY_get_default_digest_name(pk, buf, sizeof(buf));
  a.name = buf;
  a.nid = -1;
  a.nid_rv = EVP_PKEY_get_default_digest_nid(pk, &a.nid);
  return a;
}

TEST_F(DefaultDigestTest, ProviderKeys) {
  PkeyPtr rsa = rsa_pkey(1024, 7);
  ASSERT_TRUE(rsa);
  Answer a = answer_of(rsa.get());
  EXPECT_EQ(a.name_rv, 1);
  EXPECT_EQ(a.name, "SHA256");
  EXPECT_EQ(a.nid_rv, 1);
  EXPECT_EQ(a.nid, OBJ_sn2nid("SHA256"));
  EXPECT_EQ(a.nid, 672);  // id-sha256 in the object table

  PkeyPtr sm2 = sm2_generated();
  ASSERT_TRUE(sm2);
  a = answer_of(sm2.get());
  EXPECT_EQ(a.name_rv, 1);
  EXPECT_EQ(a.name, "SM3");
  EXPECT_EQ(a.nid_rv, 1);
  EXPECT_EQ(a.nid, 1143);  // sm3

  // Ed25519 signs without a separate digest: its mandatory digest is empty, read as "UNDEF",
  // which names no digest and so gives no NID.
  EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_name(ctx_, "ED25519", "provider=default");
  EVP_PKEY* raw = nullptr;
  ASSERT_NE(kctx, nullptr);
  ASSERT_EQ(EVP_PKEY_keygen_init(kctx), 1);
  ASSERT_EQ(EVP_PKEY_generate(kctx, &raw), 1);
  EVP_PKEY_CTX_free(kctx);
  PkeyPtr ed(raw);
  a = answer_of(ed.get());
  EXPECT_EQ(a.name_rv, 2);
  EXPECT_EQ(a.name, "UNDEF");
  EXPECT_EQ(a.nid_rv, 0);
  ERR_clear_error();

  // A short buffer gets the name cut and terminated.
  char small[4] = "xxx";
  EXPECT_EQ(EVP_PKEY_get_default_digest_name(rsa.get(), small, sizeof(small)), 1);
  EXPECT_STREQ(small, "SHA");
}

// A legacy method whose control answers the default digest request (3) with a NID.
int answering_ctrl(EVP_PKEY*, int op, long, void* arg) {
  if (op != 3) return -2;
  *static_cast<int*>(arg) = 675;  // sha224
  return 2;
}

TEST_F(DefaultDigestTest, LegacyKeysAndMissingKeys) {
  int nid = -1;
  EXPECT_EQ(EVP_PKEY_get_default_digest_nid(nullptr, &nid), 0);
  char buf[16] = "unset";
  EXPECT_EQ(EVP_PKEY_get_default_digest_name(nullptr, buf, sizeof(buf)), 0);

  EVP_PKEY_ASN1_METHOD* with = EVP_PKEY_asn1_new(90101, 0, "WITHCTRL", nullptr);
  EVP_PKEY_ASN1_METHOD* without = EVP_PKEY_asn1_new(90102, 0, "NOCTRL", nullptr);
  ASSERT_NE(with, nullptr);
  ASSERT_NE(without, nullptr);
  EVP_PKEY_asn1_set_ctrl(with, answering_ctrl);
  EVP_PKEY a{}, b{};
  a.asn1_method = with;
  b.asn1_method = without;
  EXPECT_EQ(EVP_PKEY_get_default_digest_nid(&a, &nid), 2);
  EXPECT_EQ(nid, 675);
  EXPECT_EQ(EVP_PKEY_get_default_digest_name(&a, buf, sizeof(buf)), 2);
  EXPECT_STREQ(buf, "SHA224");
  EXPECT_EQ(EVP_PKEY_get_default_digest_nid(&b, &nid), -2);
  EXPECT_EQ(EVP_PKEY_get_default_digest_name(&b, buf, sizeof(buf)), -2);
  EVP_PKEY_asn1_free(with);
  EVP_PKEY_asn1_free(without);
}

}  // namespace
}  // namespace tsrl::test::asym
