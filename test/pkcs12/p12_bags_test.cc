// Safe bags and their attributes: the certificate bag's encoding, the accessors on bags of the
// wrong kind, secret bags, friendly names, and attribute lists replaced on a bag.
#include <gtest/gtest.h>

#include <string>

#include "pkcs12/pkcs12_fixture.h"
#include "support/hex.h"
#include "tessrel/objects.h"

namespace {

using tsrl::test::Pkcs12Test;

void free_der(void* p) { CRYPTO_free(p, __FILE__, __LINE__); }

std::string der_of_bag(const PKCS12_SAFEBAG* bag) {
  unsigned char* der = nullptr;
  const int n = i2d_PKCS12_SAFEBAG(bag, &der);
  std::string s(reinterpret_cast<char*>(der), n > 0 ? static_cast<size_t>(n) : 0);
  free_der(der);
  return s;
}

TEST_F(Pkcs12Test, CertificateBagEncoding) {
  PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create_cert(cert_);
  ASSERT_NE(bag, nullptr);
  unsigned char* cder = nullptr;
  const int clen = i2d_X509(cert_, &cder);
  ASSERT_GT(clen, 0);
  const std::string c(reinterpret_cast<char*>(cder), static_cast<size_t>(clen));
  free_der(cder);
  // SEQUENCE { certBag, [0] { SEQUENCE { x509Certificate, [0] { OCTET STRING cert } } } }
  const std::string got = der_of_bag(bag);
  const std::string cert_bag_oid = "\x06\x0b\x2a\x86\x48\x86\xf7\x0d\x01\x0c\x0a\x01\x03";
  const std::string x509_oid = "\x06\x0a\x2a\x86\x48\x86\xf7\x0d\x01\x09\x16\x01";
  ASSERT_GT(got.size(), c.size() + 40);
  EXPECT_EQ(got.compare(got.size() - c.size(), c.size(), c), 0);
  EXPECT_NE(got.find(cert_bag_oid), std::string::npos);
  EXPECT_NE(got.find(x509_oid), std::string::npos);
  EXPECT_EQ(PKCS12_SAFEBAG_get_bag_nid(bag), NID_x509Certificate);
  EXPECT_EQ(PKCS12_SAFEBAG_get0_attrs(bag), nullptr);
  X509* back = PKCS12_SAFEBAG_get1_cert(bag);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(X509_cmp(back, cert_), 0);
  X509_free(back);
  EXPECT_EQ(PKCS12_SAFEBAG_get1_crl(bag), nullptr);
  PKCS12_SAFEBAG_free(bag);
}

TEST_F(Pkcs12Test, AccessorsOfOtherKindsGiveNothing) {
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key_);
  ASSERT_NE(p8, nullptr);
  PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create0_p8inf(p8);
  ASSERT_NE(bag, nullptr);
  EXPECT_EQ(PKCS12_SAFEBAG_get_nid(bag), NID_keyBag);
  EXPECT_EQ(PKCS12_SAFEBAG_get_bag_nid(bag), -1);
  // A key bag's value is a PrivateKeyInfo, not an inner type and value.
  EXPECT_EQ(PKCS12_SAFEBAG_get0_bag_type(bag), nullptr);
  EXPECT_EQ(PKCS12_SAFEBAG_get0_bag_obj(bag), nullptr);
  EXPECT_EQ(PKCS12_SAFEBAG_get0_p8inf(bag), p8);
  EXPECT_EQ(PKCS12_SAFEBAG_get0_pkcs8(bag), nullptr);
  EXPECT_EQ(PKCS12_SAFEBAG_get0_safes(bag), nullptr);
  EXPECT_EQ(PKCS12_SAFEBAG_get1_cert(bag), nullptr);
  EXPECT_EQ(PKCS12_decrypt_skey(bag, "x", 1), nullptr);
  PKCS12_SAFEBAG_free(bag);
  ERR_clear_error();
}

TEST_F(Pkcs12Test, SecretBags) {
  const unsigned char secret[] = {0xde, 0xad, 0xbe, 0xef};
  EXPECT_EQ(PKCS12_SAFEBAG_create_secret(NID_secretBag, V_ASN1_UTF8STRING, secret, 4), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PKCS12_R_INVALID_TYPE);
  ERR_clear_error();
  TESSREL_STACK* bags = nullptr;
  PKCS12_SAFEBAG* bag = PKCS12_add_secret(&bags, NID_data, secret, 4);
  ASSERT_NE(bag, nullptr);
  ASSERT_EQ(TESSREL_sk_num(bags), 1);
  EXPECT_EQ(PKCS12_SAFEBAG_get_bag_nid(bag), NID_data);
  const ASN1_TYPE* v = PKCS12_SAFEBAG_get0_bag_obj(bag);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->type, V_ASN1_OCTET_STRING);
  EXPECT_EQ(tsrl::test::to_hex(v->value.octet_string->data,
                               static_cast<size_t>(v->value.octet_string->length)),
            "deadbeef");
  TESSREL_sk_pop_free(bags, reinterpret_cast<TESSREL_sk_freefunc>(PKCS12_SAFEBAG_free));
}

TEST_F(Pkcs12Test, FriendlyNamesAndKeyIds) {
  PKCS12_SAFEBAG* bag = PKCS12_SAFEBAG_create_cert(cert_);
  ASSERT_NE(bag, nullptr);
  EXPECT_EQ(PKCS12_add_friendlyname_utf8(bag,
                                         "Gr\xC3\xBC\xC3\x9F"
                                         "e",
                                         -1),
            1);
  EXPECT_EQ(PKCS12_add_friendlyname_asc(bag, "second", -1), 0);  // one per bag
  ERR_clear_error();
  unsigned char id[] = {1, 2, 3};
  EXPECT_EQ(PKCS12_add_localkeyid(bag, id, 3), 1);
  char* name = PKCS12_get_friendlyname(bag);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name,
               "Gr\xC3\xBC\xC3\x9F"
               "e");
  CRYPTO_free(name, __FILE__, __LINE__);
  const ASN1_TYPE* fn = PKCS12_SAFEBAG_get0_attr(bag, NID_friendlyName);
  ASSERT_NE(fn, nullptr);
  EXPECT_EQ(fn->type, V_ASN1_BMPSTRING);
  EXPECT_EQ(tsrl::test::to_hex(fn->value.bmpstring->data,
                               static_cast<size_t>(fn->value.bmpstring->length)),
            "0047007200fc00df0065");
  const ASN1_TYPE* lk = PKCS12_get_attr(bag, NID_localKeyID);
  ASSERT_NE(lk, nullptr);
  EXPECT_EQ(lk->type, V_ASN1_OCTET_STRING);

  // A friendly name stored as UTF8String is not one this reads.
  PKCS12_SAFEBAG* other = PKCS12_SAFEBAG_create_cert(cert_);
  ASSERT_NE(other, nullptr);
  const unsigned char u[] = "abc";
  ASSERT_EQ(PKCS12_add1_attr_by_NID(other, NID_friendlyName, V_ASN1_UTF8STRING, u, 3), 1);
  EXPECT_EQ(PKCS12_get_friendlyname(other), nullptr);
  // Replacing the list frees the old one with its attributes (the opener's pool would report
  // them left over).
  TESSREL_STACK* fresh = nullptr;
  ASSERT_NE(X509at_add1_attr_by_NID(&fresh, NID_localKeyID, V_ASN1_OCTET_STRING, id, 3), nullptr);
  PKCS12_SAFEBAG_set0_attrs(other, fresh);
  EXPECT_EQ(PKCS12_SAFEBAG_get0_attrs(other), fresh);
  EXPECT_EQ(PKCS12_get_friendlyname(other), nullptr);
  EXPECT_NE(PKCS12_get_attr(other, NID_localKeyID), nullptr);
  PKCS12_SAFEBAG_set0_attrs(other, fresh);  // the same list stays
  EXPECT_EQ(PKCS12_SAFEBAG_get0_attrs(other), fresh);
  PKCS12_SAFEBAG_free(other);
  PKCS12_SAFEBAG_free(bag);
}

TEST_F(Pkcs12Test, EncryptedSafesChooseTheirScheme) {
  TESSREL_STACK* bags = nullptr;
  ASSERT_NE(PKCS12_add_cert(&bags, cert_), nullptr);
  struct Case {
    int nid;
    int alg;
  } cases[] = {{NID_AES_256_CBC, NID_PBES2}, {NID_PBE_SHA1_RC2_40, NID_PBE_SHA1_RC2_40}};
  for (const Case& c : cases) {
    PKCS7* p7 = PKCS12_pack_p7encdata(c.nid, "pw", -1, nullptr, 0, 1000, bags);
    ASSERT_NE(p7, nullptr);
    EXPECT_EQ(OBJ_obj2nid(p7->type), NID_pkcs7_encryptedData);
    const X509_ALGOR* alg = p7->d.encrypted->enc_data->algorithm;
    const ASN1_OBJECT* obj = nullptr;
    X509_ALGOR_get0(&obj, nullptr, nullptr, alg);
    EXPECT_EQ(OBJ_obj2nid(obj), c.alg);
    EXPECT_EQ(PKCS12_unpack_p7encdata(p7, "wrong", -1), nullptr);
    ERR_clear_error();
    TESSREL_STACK* back = PKCS12_unpack_p7encdata(p7, "pw", -1);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(TESSREL_sk_num(back), 1);
    TESSREL_sk_pop_free(back, reinterpret_cast<TESSREL_sk_freefunc>(PKCS12_SAFEBAG_free));
    PKCS7_free(p7);
  }
  PKCS7* data = PKCS12_pack_p7data(bags);
  ASSERT_NE(data, nullptr);
  // Data is not encrypted data: nothing, and nothing on the queue.
  EXPECT_EQ(PKCS12_unpack_p7encdata(data, "pw", -1), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  PKCS7_free(data);
  TESSREL_sk_pop_free(bags, reinterpret_cast<TESSREL_sk_freefunc>(PKCS12_SAFEBAG_free));
}

}  // namespace
