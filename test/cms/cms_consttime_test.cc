// Constant time of key-transport content-key recovery (PKCS#1 v1.5 and OAEP) under memcheck: the
// private exponents and CRT coefficient of the provider key the decryption runs on are marked
// secret, so whether an encrypted content key decrypts, and the key it yields, are undefined to
// memcheck. Recovering the key and building the decrypting chain for a good and for a corrupted
// encrypted key, with and without the recipient's certificate, must take the same path: no branch
// or index on either. A branch on a byte of the content read through the chain, run the same way,
// must be caught: that shows the marked key is the one that decrypts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cms/cms_fixture.h"
#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/cpucap.h"
#include "internal/evp_pkey.h"
#include "support/memcheck.h"
#include "tessrel/evp.h"
#include "tessrel/rsa.h"

namespace tsrl::test::cms {
namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_CMS_KTRI_CT_CHILD";
constexpr const char* kLeakEnv = "TESSREL_CMS_KTRI_CT_LEAK";

TEST(CmsKeyTransportConstTime, UnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  mc::expect_clean_and_control_caught(kChildEnv, kLeakEnv, "CmsKeyTransportConstTimeChild.*",
                                      "[  PASSED  ] 1 test", mc::kRsaPrivateOperationOutcomes);
}

class CmsKeyTransportConstTimeChild : public OpenerTest {
 protected:
  void SetUp() override {
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    OpenerTest::SetUp();
    set_up_ = true;
    // The vector AES: the table AES would index its tables by the secret content key.
    *tsrl::TESSREL_ppccap_P |= kPpcCapAltivec;
    BioPtr kin(BIO_new_file(data_path("env_rsa.key").c_str(), "r"));
    key_ = PEM_read_bio_PrivateKey(kin.get(), nullptr, nullptr, nullptr);
    cert_ = load_cert("env_rsa.pem");
    ASSERT_TRUE(key_ != nullptr && cert_);
  }
  void TearDown() override {
    EVP_PKEY_free(key_);
    cert_.reset();
    if (set_up_) OpenerTest::TearDown();
  }
  bool set_up_ = false;
  EVP_PKEY* key_ = nullptr;
  X509Ptr cert_;
};

// An enveloped message for the recipient, its content key under PKCS#1 v1.5 or OAEP (SHA-256).
CmsPtr envelope(X509* to, bool oaep, const std::string& text) {
  CmsPtr cms(CMS_EnvelopedData_create(EVP_aes_128_cbc()));
  if (!cms) return nullptr;
  CMS_RecipientInfo* ri = CMS_add1_recipient_for_cert(cms.get(), to, oaep ? CMS_KEY_PARAM : 0);
  if (ri == nullptr) return nullptr;
  if (oaep) {
    EVP_PKEY_CTX* pctx = CMS_RecipientInfo_get0_pkey_ctx(ri);
    if (pctx == nullptr || EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(pctx, EVP_sha256()) != 1)
      return nullptr;
  }
  BioPtr in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (CMS_set_detached(cms.get(), 0) != 1 ||
      CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY) != 1)
    return nullptr;
  return decode(encode(cms.get()));
}

TEST_F(CmsKeyTransportConstTimeChild, GoodAndCorruptedKeyTakeOnePath) {
  const std::string text = "Enveloped content for the constant-time check.\n";
  const bool leak = std::getenv(kLeakEnv) != nullptr;
  for (const bool oaep : {false, true}) {
    CmsPtr good = envelope(cert_.get(), oaep, text);
    ASSERT_TRUE(good);
    CmsPtr bad = decode(encode(good.get()));
    ASSERT_TRUE(bad);
    auto* ri =
        static_cast<CMS_RecipientInfo*>(TESSREL_sk_value(CMS_get0_RecipientInfos(bad.get()), 0));
    ASN1_OCTET_STRING* ek = ri->d.ktri->encryptedKey;
    ek->data[ek->length / 2] ^= 0x40;
    // The first run, with nothing marked, sets up the public Montgomery contexts and blinding.
    ASSERT_EQ(CMS_decrypt_set1_pkey(good.get(), key_, nullptr), 1);
    for (X509* pcert : {static_cast<X509*>(nullptr), cert_.get()}) {
      for (CMS_ContentInfo* cms : {good.get(), bad.get()}) {
        mc::rsa_private_parts(key_, true);
        int r = CMS_decrypt_set1_pkey(cms, key_, pcert);
        mc::reveal(&r, sizeof(r));
        ASSERT_EQ(r, 1);
        BIO* chain = CMS_dataInit(cms, nullptr);
        mc::reveal(&chain, sizeof(chain));
        ASSERT_NE(chain, nullptr);
        if (leak) mc::branch_on_first_byte(chain);
        mc::rsa_private_parts(key_, false);
        BIO_free_all(chain);
      }
    }
  }
}

}  // namespace
}  // namespace tsrl::test::cms
