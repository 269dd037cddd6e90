// The sign and verify finals of the older interface over RSA, EC and DSA keys, and a key's
// attribute list and type queries.
#include "envelope_fixture.h"
#include "support/json.h"
#include "support/vectors.h"
#include "tessrel/objects.h"
#include "tessrel/x509.h"

namespace tsrl::test::envelope {
namespace {

class SignFinal : public OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    OpenerTest::TearDown();
  }
};

struct SigCase {
  const char* type;
  const char* group;
  const char* md;
};
constexpr SigCase kSigCases[] = {{"RSA", "", "SHA2-256"},
                                 {"RSA", "", "SHA1"},
                                 {"EC", "P-256", "SHA2-256"},
                                 {"EC", "P-384", "SHA2-384"}};

TEST_F(SignFinal, SignAndVerifyByKeyType) {
  std::mt19937_64 rng = seeded_rng();
  for (const SigCase& sc : kSigCases) {
    SCOPED_TRACE(std::string(sc.type) + " " + sc.group + " " + sc.md);
    Pkey k = generated(sc.type, sc.group);
    ASSERT_TRUE(k);
    const Bytes msg = random_data(rng, 1 + rng() % 300);
    const Bytes sig = sign_final(k.get(), sc.md, msg);
    ASSERT_FALSE(sig.empty());
    EXPECT_LE(sig.size(), static_cast<size_t>(EVP_PKEY_get_size(k.get())));
    EXPECT_EQ(verify_final(k.get(), sc.md, msg, sig), 1);
    // The digest-verify of the newer interface agrees.
    EXPECT_EQ(dsasig::digest_verify(nullptr, k.get(), sc.md, msg, sig), 1);
    Bytes other = msg;
    other[0] ^= 1;
    EXPECT_EQ(verify_final(k.get(), sc.md, other, sig), 0);
    ERR_clear_error();
  }
}

// A legacy RSA key signs as the provider path does: PKCS#1 v1.5 is deterministic.
TEST_F(SignFinal, LegacyRsaKeyMatchesProviderPath) {
  Pkey k = legacy_rsa(2048, 0x51f1);
  ASSERT_TRUE(k);
  const Bytes msg = bytes_of("abc");
  const Bytes sig = sign_final(k.get(), "SHA2-256", msg);
  ASSERT_EQ(sig.size(), 256u);
  EXPECT_EQ(sig, dsasig::digest_sign(nullptr, k.get(), "SHA2-256", msg));
  EXPECT_EQ(verify_final(k.get(), "SHA2-256", msg, sig), 1);
}

// RFC 6979 appendix A.2.2's DSA 2048-bit domain and key.
TEST_F(SignFinal, DsaKeyOfRfc6979) {
  const std::string dir = vectors_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared vectors";
  std::string error;
  auto doc = json::parse_file(dir + "/standards/rfc6979.json", &error);
  ASSERT_TRUE(doc) << error;
  const json::Value& v = doc->find("vectors")->array()[1];
  ASSERT_EQ(v.str("section"), "A.2.2");
  Pkey k = dsasig::dsa_key(nullptr, v.str("p"), v.str("q"), v.str("g"), v.str("y"), v.str("x"));
  ASSERT_TRUE(k);
  const Bytes msg = bytes_of("sample");
  const Bytes sig = sign_final(k.get(), "SHA2-256", msg);
  ASSERT_FALSE(sig.empty());
  EXPECT_EQ(verify_final(k.get(), "SHA2-256", msg, sig), 1);
  EXPECT_EQ(verify_final(k.get(), "SHA2-256", bytes_of("test"), sig), 0);
}

// The caller's context signs a copy and can be updated further; marked for in-place
// finalisation it is finished itself.
TEST_F(SignFinal, CallersContextStaysUsable) {
  Pkey k = generated("EC", "P-256");
  ASSERT_TRUE(k);
  MdCtx c = digested("SHA2-256", bytes_of("ab"));
  ASSERT_TRUE(c);
  Bytes sig(static_cast<size_t>(EVP_PKEY_get_size(k.get())));
  unsigned int len = 0;
  ASSERT_EQ(EVP_SignFinal(c.get(), sig.data(), &len, k.get()), 1);
  ASSERT_EQ(EVP_DigestUpdate(c.get(), "c", 1), 1);
  Bytes sig2(sig.size());
  unsigned int len2 = 0;
  ASSERT_EQ(EVP_SignFinal(c.get(), sig2.data(), &len2, k.get()), 1);
  sig.resize(len);
  sig2.resize(len2);
  EXPECT_EQ(verify_final(k.get(), "SHA2-256", bytes_of("ab"), sig), 1);
  EXPECT_EQ(verify_final(k.get(), "SHA2-256", bytes_of("abc"), sig2), 1);

  MdCtx once = digested("SHA2-256", bytes_of("ab"));
  EVP_MD_CTX_set_flags(once.get(), EVP_MD_CTX_FLAG_FINALISE);
  ASSERT_EQ(EVP_VerifyFinal(once.get(), sig.data(), len, k.get()), 1);
  // Finished in place: a second final has no digest left to give.
  EXPECT_NE(EVP_VerifyFinal(once.get(), sig.data(), len, k.get()), 1);
}

TEST_F(SignFinal, KeysThatCannotSignOrVerify) {
  Pkey x = generated("X25519");
  ASSERT_TRUE(x);
  const Bytes msg = bytes_of("m");
  MdCtx c = digested("SHA2-256", msg);
  Bytes sig(64, 1);
  unsigned int len = 99;
  EXPECT_EQ(EVP_SignFinal(c.get(), sig.data(), &len, x.get()), 0);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(verify_final(x.get(), "SHA2-256", msg, sig), -1);
}

TEST_F(SignFinal, AttributesAddedCountedDeleted) {
  Pkey k = generated("EC", "P-256");
  ASSERT_TRUE(k);
  const int friendly = OBJ_txt2nid("friendlyName");
  const int local_id = OBJ_txt2nid("localKeyID");
  ASSERT_NE(friendly, NID_undef);
  // No list yet: the list calls' count of a missing stack.
  EXPECT_EQ(EVP_PKEY_get_attr_count(k.get()), -1);
  EXPECT_LT(EVP_PKEY_get_attr_by_NID(k.get(), friendly, -1), 0);

  const unsigned char id[] = {1, 2, 3, 4};
  ASSERT_EQ(EVP_PKEY_add1_attr_by_NID(k.get(), local_id, V_ASN1_OCTET_STRING, id, 4), 1);
  ASSERT_EQ(EVP_PKEY_add1_attr_by_txt(k.get(), "1.2.840.113549.1.9.20", MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>("key one"), -1),
            1);
  EXPECT_EQ(EVP_PKEY_get_attr_count(k.get()), 2);
  // A second attribute of a type present is refused, by every adder.
  EXPECT_EQ(EVP_PKEY_add1_attr_by_NID(k.get(), local_id, V_ASN1_OCTET_STRING, id, 4), 0);
  EXPECT_EQ(EVP_PKEY_add1_attr(k.get(), EVP_PKEY_get_attr(k.get(), 1)), 0);
  EXPECT_EQ(EVP_PKEY_add1_attr_by_OBJ(k.get(), OBJ_nid2obj(friendly), MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>("two"), -1),
            0);
  EXPECT_EQ(EVP_PKEY_get_attr_count(k.get()), 2);
  ERR_clear_error();

  const int at = EVP_PKEY_get_attr_by_OBJ(k.get(), OBJ_nid2obj(friendly), -1);
  EXPECT_EQ(at, 1);
  EXPECT_LT(EVP_PKEY_get_attr_by_OBJ(k.get(), OBJ_nid2obj(friendly), at), 0);
  EXPECT_EQ(EVP_PKEY_get_attr_by_NID(k.get(), local_id, -1), 0);
  X509_ATTRIBUTE* gone = EVP_PKEY_delete_attr(k.get(), 0);
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(gone)), local_id);
  X509_ATTRIBUTE_free(gone);
  EXPECT_EQ(EVP_PKEY_get_attr_count(k.get()), 1);
  EXPECT_EQ(EVP_PKEY_get_attr_by_NID(k.get(), friendly, -1), 0);
  EXPECT_EQ(EVP_PKEY_delete_attr(k.get(), 5), nullptr);
  // The copy added by add1 is the key's own: the caller frees its attribute.
  X509_ATTRIBUTE* mine =
      X509_ATTRIBUTE_create_by_NID(nullptr, local_id, V_ASN1_OCTET_STRING, id, 4);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(EVP_PKEY_add1_attr(k.get(), mine), 1);
  X509_ATTRIBUTE_free(mine);
  EXPECT_EQ(EVP_PKEY_get_attr_count(k.get()), 2);
  ERR_clear_error();
}

TEST_F(SignFinal, TypeNameAndProvider) {
  Pkey provided = generated("RSA");
  Pkey legacy = legacy_rsa(1024, 0x7e57);
  Pkey blank(EVP_PKEY_new());
  ASSERT_TRUE(provided && legacy && blank);
  EXPECT_STREQ(EVP_PKEY_get0_type_name(provided.get()), "RSA");
  ASSERT_NE(EVP_PKEY_get0_provider(provided.get()), nullptr);
  EXPECT_STREQ(TSRL_PROVIDER_get0_name(EVP_PKEY_get0_provider(provided.get())), "default");
  EXPECT_STREQ(EVP_PKEY_get0_type_name(legacy.get()), "RSA");
  EXPECT_EQ(EVP_PKEY_get0_provider(legacy.get()), nullptr);
  EXPECT_EQ(EVP_PKEY_get0_type_name(blank.get()), nullptr);
  EXPECT_EQ(EVP_PKEY_get0_provider(blank.get()), nullptr);
  Pkey ec = generated("EC", "P-256");
  ASSERT_TRUE(ec);
  EXPECT_STREQ(EVP_PKEY_get0_type_name(ec.get()), "EC");
}

}  // namespace
}  // namespace tsrl::test::envelope
