// The RSA signer options: the signature identifier written from the signing context (PKCS#1
// v1.5 or RSASSA-PSS) and checked against the key when verifying.
#include <gtest/gtest.h>

#include "cms/cms_fixture.h"
#include "crypto/cms/cms_local.h"
#include "internal/asn1.h"
#include "internal/x509.h"
#include "support/err_peek.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/rsa.h"

namespace tsrl::test::cms {
namespace {

// Exercises tsrl_cms_rsa_sign on a bare SignerInfo, with no CMS message around it. SetUp loads the
// RSA key and allocates the SignerInfo; a test then calls context() to attach a digest context and
// its key context when it needs a padding. A test that calls context() also frees mctx and nulls
// both pointers before TearDown frees the SignerInfo.
class CmsRsaSignTest : public LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    BioPtr bio(BIO_new_file(data_path("signer.key").c_str(), "r"));
    key_ = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
    ASSERT_NE(key_, nullptr);
    si_ = reinterpret_cast<CMS_SignerInfo*>(ASN1_item_new(CMS_SignerInfo_it()));
    ASSERT_NE(si_, nullptr);
  }
  void TearDown() override {
    ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(si_), CMS_SignerInfo_it());
    EVP_PKEY_free(key_);
    // Tests that expect a refusal leave entries on the error queue, which would otherwise reach
    // the next test.
    ERR_clear_error();
    LibCtxTest::TearDown();
  }
  // A signing (or verifying) context on the key with the given padding and SHA-256.
  void context(bool sign, int padding) {
    si_->mctx = EVP_MD_CTX_new();
    ASSERT_NE(si_->mctx, nullptr);
    EVP_PKEY_CTX* pctx = nullptr;
    ASSERT_EQ(sign ? EVP_DigestSignInit(si_->mctx, &pctx, EVP_sha256(), nullptr, key_)
                   : EVP_DigestVerifyInit(si_->mctx, &pctx, EVP_sha256(), nullptr, key_),
              1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, padding), 1);
    // Borrowed: the key context belongs to mctx and goes away with it, so it is never freed on its
    // own.
    si_->pctx = pctx;
  }
  EVP_PKEY* key_ = nullptr;
  CMS_SignerInfo* si_ = nullptr;
};

TEST_F(CmsRsaSignTest, SigningWritesTheIdentifierOfThePadding) {
  // No context() call yet, so pctx is still null and the identifier falls back to rsaEncryption.
  ASSERT_EQ(tsrl_cms_rsa_sign(si_, 0), 1);
  EXPECT_EQ(OBJ_obj2nid(si_->signatureAlgorithm->algorithm), NID_rsaEncryption);
  context(true, RSA_PKCS1_PSS_PADDING);
  ASSERT_EQ(tsrl_cms_rsa_sign(si_, 0), 1);
  EXPECT_EQ(OBJ_obj2nid(si_->signatureAlgorithm->algorithm), NID_rsassaPss);
  ASSERT_NE(si_->signatureAlgorithm->parameter, nullptr);
  EXPECT_EQ(si_->signatureAlgorithm->parameter->type, V_ASN1_SEQUENCE);
  // The identifier configures a verifying context again.
  X509_ALGOR* pss = X509_ALGOR_dup(si_->signatureAlgorithm);
  // context() overwrites mctx without freeing it, so the signing context has to go first.
  EVP_MD_CTX_free(si_->mctx);
  si_->pctx = nullptr;
  // Starts from PKCS#1 v1.5 so that the PSS padding read back below can only have come from the
  // identifier.
  context(false, RSA_PKCS1_PADDING);
  X509_ALGOR_free(si_->signatureAlgorithm);
  si_->signatureAlgorithm = pss;
  EXPECT_EQ(tsrl_cms_rsa_sign(si_, 1), 1);
  int pad = 0;
  EXPECT_GT(EVP_PKEY_CTX_get_rsa_padding(si_->pctx, &pad), 0);
  EXPECT_EQ(pad, RSA_PKCS1_PSS_PADDING);
  EVP_MD_CTX_free(si_->mctx);
  si_->mctx = nullptr;
  si_->pctx = nullptr;
}

TEST_F(CmsRsaSignTest, OtherDirectionsFail) {
  // Direction 0 signs and 1 verifies; 2 is neither.
  EXPECT_EQ(tsrl_cms_rsa_sign(si_, 2), 0);
  EXPECT_EQ(last_reason(), CMS_R_NOT_SUPPORTED_FOR_THIS_KEY_TYPE);
}

TEST_F(CmsRsaSignTest, VerifyingAcceptsRsaSignatureIdentifiers) {
  context(false, RSA_PKCS1_PADDING);
  struct Case {
    int nid;
    int result;
  };
  // The key algorithm decides: ecdsa-with-SHA256 is refused although its digest matches the
  // context's SHA-256.
  for (const Case& c : {Case{NID_rsaEncryption, 1}, Case{NID_sha256WithRSAEncryption, 1},
                        Case{NID_ecdsa_with_SHA256, 0}}) {
    X509_ALGOR_set0(si_->signatureAlgorithm, OBJ_nid2obj(c.nid), V_ASN1_UNDEF, nullptr);
    EXPECT_EQ(tsrl_cms_rsa_sign(si_, 1), c.result) << c.nid;
  }
  EVP_MD_CTX_free(si_->mctx);
  si_->mctx = nullptr;
  si_->pctx = nullptr;
}

}  // namespace
}  // namespace tsrl::test::cms
