// Content encryption and digested data: EncryptedData under AES-CBC and AES-GCM in both
// directions, the random key that stands in for a missing or unusable one, the version rule,
// the key setter's errors, and DigestedData made and checked over the FIPS 180-2 "abc" digest.
#include <gtest/gtest.h>

#include <string>

#include "cms/cms_der.h"
#include "cms/cms_fixture.h"
#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/x509.h"
#include "support/err_peek.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"

namespace tsrl::test::cms {
namespace {

class CmsEncTest : public LibCtxTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    LibCtxTest::TearDown();
  }
};

const Bytes kKey = from_hex("000102030405060708090a0b0c0d0e0f");
const std::string kText = "Content encrypted under a key of the caller's.\n";

// Runs text through a message's content chain and finishes it.
bool write_content(CMS_ContentInfo* cms, const std::string& text) {
  BIO* chain = CMS_dataInit(cms, nullptr);
  if (chain == nullptr) return false;
  const bool ok = BIO_write(chain, text.data(), static_cast<int>(text.size())) ==
                      static_cast<int>(text.size()) &&
                  BIO_flush(chain) == 1 && CMS_dataFinal(cms, chain) == 1;
  BIO_free_all(chain);
  return ok;
}

// What the content chain of a decoded message reads; nullopt-like false when it cannot start.
bool read_content(CMS_ContentInfo* cms, std::string* out) {
  BIO* chain = CMS_dataInit(cms, nullptr);
  if (chain == nullptr) return false;
  out->clear();
  char buf[512];
  int n;
  while ((n = BIO_read(chain, buf, sizeof(buf))) > 0) out->append(buf, static_cast<size_t>(n));
  BIO_free_all(chain);
  return true;
}

CmsPtr encrypted(const EVP_CIPHER* cipher, const Bytes& key) {
  CmsPtr cms(CMS_ContentInfo_new());
  if (!cms || CMS_EncryptedData_set1_key(cms.get(), cipher, key.data(), key.size()) != 1 ||
      CMS_set_detached(cms.get(), 0) != 1 || !write_content(cms.get(), kText))
    return nullptr;
  return cms;
}

TEST_F(CmsEncTest, EncryptedDataRoundTrip) {
  CmsPtr cms = encrypted(EVP_aes_128_cbc(), kKey);
  ASSERT_TRUE(cms) << ERR_peek_last_error();
  CMS_EncryptedContentInfo* ec = cms->d.encryptedData->encryptedContentInfo;
  // The caller's key is consumed and the info left ready to decrypt.
  EXPECT_EQ(ec->cipher, nullptr);
  EXPECT_EQ(ec->key, nullptr);
  EXPECT_EQ(cms->d.encryptedData->version, 0);
  EXPECT_EQ(OBJ_obj2nid(ec->contentType), NID_pkcs7_data);
  EXPECT_EQ(OBJ_obj2nid(ec->contentEncryptionAlgorithm->algorithm), NID_AES_128_CBC);
  ASSERT_NE(ec->contentEncryptionAlgorithm->parameter, nullptr);
  ASSERT_EQ(ec->contentEncryptionAlgorithm->parameter->type, V_ASN1_OCTET_STRING);
  EXPECT_EQ(ec->contentEncryptionAlgorithm->parameter->value.octet_string->length, 16);
  // CBC with padding: the next multiple of 16.
  EXPECT_EQ(ec->encryptedContent->length, 48);

  CmsPtr back = decode(encode(cms.get()));
  ASSERT_TRUE(back);
  ASSERT_EQ(CMS_EncryptedData_set1_key(back.get(), nullptr, kKey.data(), kKey.size()), 1);
  std::string text;
  ASSERT_TRUE(read_content(back.get(), &text));
  EXPECT_EQ(text, kText);
  EXPECT_EQ(back->d.encryptedData->encryptedContentInfo->key, nullptr);
}

TEST_F(CmsEncTest, GcmWritesNonceAndTagLength) {
  CmsPtr cms = encrypted(EVP_aes_128_gcm(), kKey);
  ASSERT_TRUE(cms) << ERR_peek_last_error();
  const X509_ALGOR* alg = cms->d.encryptedData->encryptedContentInfo->contentEncryptionAlgorithm;
  EXPECT_EQ(OBJ_obj2nid(alg->algorithm), NID_id_aes128_GCM);
  ASSERT_NE(alg->parameter, nullptr);
  ASSERT_EQ(alg->parameter->type, V_ASN1_SEQUENCE);
  // GCMParameters { aes-nonce OCTET STRING (12), aes-ICVlen 16 } (RFC 5084 section 3.2).
  const ASN1_STRING* seq = alg->parameter->value.sequence;
  EXPECT_EQ(to_hex(Bytes(seq->data, seq->data + 2)), "3011");
  EXPECT_EQ(to_hex(Bytes(seq->data + 2, seq->data + 4)), "040c");
  EXPECT_EQ(to_hex(Bytes(seq->data + seq->length - 3, seq->data + seq->length)), "020110");

  // Without a tag (taglen 0) the tag is not handed over; the content still decrypts.
  CmsPtr back = decode(encode(cms.get()));
  ASSERT_TRUE(back);
  ASSERT_EQ(CMS_EncryptedData_set1_key(back.get(), nullptr, kKey.data(), kKey.size()), 1);
  std::string text;
  ASSERT_TRUE(read_content(back.get(), &text));
  EXPECT_EQ(text, kText);
}

TEST_F(CmsEncTest, MissingOrUnusableKeysAreReplacedQuietly) {
  CmsPtr cms = encrypted(EVP_aes_128_cbc(), kKey);
  ASSERT_TRUE(cms);
  const Bytes der = encode(cms.get());
  const Bytes long_key(24, 0x42);
  struct Case {
    const Bytes* key;  // null: none set
    int debug;
    bool starts;
  };
  const Case kCases[] = {
      {nullptr, 0, true},
      {&long_key, 0, true},
      {&long_key, 1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.debug);
    CmsPtr back = decode(der);
    ASSERT_TRUE(back);
    CMS_EncryptedContentInfo* ec = back->d.encryptedData->encryptedContentInfo;
    if (c.key != nullptr) {
      ASSERT_EQ(CMS_EncryptedData_set1_key(back.get(), nullptr, c.key->data(), c.key->size()), 1);
    }
    ec->debug = c.debug;
    ERR_clear_error();
    BIO* chain = CMS_dataInit(back.get(), nullptr);
    EXPECT_EQ(chain != nullptr, c.starts);
    if (c.starts) {
      EXPECT_EQ(ERR_peek_error(), 0UL);
      std::string text;
      char buf[128];
      int n;
      while ((n = BIO_read(chain, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
      EXPECT_NE(text, kText);
    } else {
      EXPECT_EQ(last_reason(), CMS_R_INVALID_KEY_LENGTH);
    }
    EXPECT_EQ(ec->key, nullptr);
    BIO_free_all(chain);
  }

  // A wrong-length key when encrypting is always an error.
  CmsPtr enc(CMS_ContentInfo_new());
  ASSERT_EQ(
      CMS_EncryptedData_set1_key(enc.get(), EVP_aes_128_cbc(), long_key.data(), long_key.size()),
      1);
  ASSERT_EQ(CMS_set_detached(enc.get(), 0), 1);
  ERR_clear_error();
  EXPECT_EQ(CMS_dataInit(enc.get(), nullptr), nullptr);
  EXPECT_EQ(last_reason(), CMS_R_INVALID_KEY_LENGTH);
}

TEST_F(CmsEncTest, VersionAndKeySetterRules) {
  CmsPtr cms(CMS_ContentInfo_new());
  ASSERT_EQ(CMS_EncryptedData_set1_key(cms.get(), EVP_aes_128_cbc(), kKey.data(), kKey.size()), 1);
  X509_ATTRIBUTE* attr =
      X509_ATTRIBUTE_create(NID_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data));
  ASSERT_NE(attr, nullptr);
  cms->d.encryptedData->unprotectedAttrs = TESSREL_sk_new_null();
  ASSERT_EQ(TESSREL_sk_push(cms->d.encryptedData->unprotectedAttrs, attr), 1);
  ASSERT_EQ(CMS_set_detached(cms.get(), 0), 1);
  ASSERT_TRUE(write_content(cms.get(), kText));
  EXPECT_EQ(cms->d.encryptedData->version, 2);
  CmsPtr back = decode(encode(cms.get()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->d.encryptedData->version, 2);

  // A second key replaces the first (the opener's leak check sees a lost one), and decrypts.
  const Bytes wrong(16, 0x55);
  ASSERT_EQ(CMS_EncryptedData_set1_key(back.get(), nullptr, wrong.data(), wrong.size()), 1);
  ASSERT_EQ(CMS_EncryptedData_set1_key(back.get(), nullptr, kKey.data(), kKey.size()), 1);
  std::string text;
  ASSERT_TRUE(read_content(back.get(), &text));
  EXPECT_EQ(text, kText);

  ERR_clear_error();
  EXPECT_EQ(CMS_EncryptedData_set1_key(back.get(), nullptr, kKey.data(), 0), 0);
  EXPECT_EQ(last_reason(), CMS_R_NO_KEY);
  CmsPtr sig = decode(data_file("signed_attached.der"));
  ASSERT_TRUE(sig);
  EXPECT_EQ(CMS_EncryptedData_set1_key(sig.get(), nullptr, kKey.data(), kKey.size()), 0);
  EXPECT_EQ(last_reason(), CMS_R_NOT_ENCRYPTED_DATA);
  // With a cipher the message becomes an EncryptedData, its old content released.
  EXPECT_EQ(CMS_EncryptedData_set1_key(sig.get(), EVP_aes_128_cbc(), kKey.data(), kKey.size()), 1);
  EXPECT_EQ(OBJ_obj2nid(CMS_get0_type(sig.get())), NID_pkcs7_encryptedData);
}

TEST_F(CmsEncTest, DigestedData) {
  CmsPtr cms(tsrl_cms_DigestedData_create(EVP_sha256(), ctx_, nullptr));
  ASSERT_TRUE(cms);
  ASSERT_EQ(CMS_set_detached(cms.get(), 0), 1);
  ASSERT_TRUE(write_content(cms.get(), "abc"));
  CMS_DigestedData* dd = cms->d.digestedData;
  // FIPS 180-2, "abc".
  EXPECT_EQ(to_hex(Bytes(dd->digest->data, dd->digest->data + dd->digest->length)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const Bytes der = encode(cms.get());
  // Version 0, sha256 with its parameter absent as the digest asks, the data, the digest.
  EXPECT_EQ(to_hex(der),
            "305506092a864886f70d010705a0483046020100300b0609608648016503040201"
            "301206092a864886f70d010701a0050403616263"
            "0420ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  struct Case {
    int change;  // 0 none, 1 shorter, 2 a changed byte
    int ret;
    int reason;
  };
  const Case kCases[] = {
      {0, 1, 0}, {1, 0, CMS_R_MESSAGEDIGEST_WRONG_LENGTH}, {2, 0, CMS_R_VERIFICATION_FAILURE}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.change);
    CmsPtr back = decode(der);
    ASSERT_TRUE(back);
    ASN1_OCTET_STRING* digest = back->d.digestedData->digest;
    if (c.change == 1) digest->length -= 1;
    if (c.change == 2) digest->data[5] ^= 0x80;
    BIO* chain = CMS_dataInit(back.get(), nullptr);
    ASSERT_NE(chain, nullptr);
    char buf[16];
    while (BIO_read(chain, buf, sizeof(buf)) > 0) {
    }
    ERR_clear_error();
    EXPECT_EQ(tsrl_cms_DigestedData_do_final(back.get(), chain, 1), c.ret);
    if (c.reason != 0) {
      EXPECT_EQ(last_reason(), c.reason);
    }
    BIO_free_all(chain);
  }
}

}  // namespace
}  // namespace tsrl::test::cms
