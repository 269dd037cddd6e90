// Constant time of content-key recovery under memcheck: the private exponents and CRT
// coefficient of the key the decryption runs on (the provider's, not a legacy copy a getter
// makes; for a legacy key, its object and the provider copy exported from it) are marked secret,
// so whether an encrypted content key decrypts, and the key it yields, are undefined to
// memcheck. Building the decrypting chain for a good and for a corrupted encrypted key, with and
// without the recipient's certificate, for a provider and a legacy key, must take the same path:
// no branch or index on either. A branch on a byte of the content read through the chain, run
// the same way, must be caught: that shows the marked key is the one that decrypts.
#include <cstdlib>

#include "internal/asn1.h"
#include "internal/cpucap.h"
#include "internal/evp_pkey.h"
#include "pkcs7/pk7_fixture.h"
#include "support/memcheck.h"
#include "tessrel/pem.h"
#include "tessrel/rsa.h"
#include "tessrel/x509.h"

namespace tsrl::test::pk7 {
namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_PKCS7_KEY_CT_CHILD";
constexpr const char* kLeakEnv = "TESSREL_PKCS7_KEY_CT_LEAK";

TEST(Pkcs7KeyConstTime, UnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  mc::expect_clean_and_control_caught(kChildEnv, kLeakEnv, "Pkcs7KeyConstTimeChild.*",
                                      "[  PASSED  ] 1 test", mc::kRsaPrivateOperationOutcomes);
}

class Pkcs7KeyConstTimeChild : public OpenerTest {
 protected:
  void SetUp() override {
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    OpenerTest::SetUp();
    set_up_ = true;
    // The vector AES: the table AES would index its tables by the secret content key.
    *tsrl::TESSREL_ppccap_P |= kPpcCapAltivec;
    BioPtr kin(BIO_new_file(data_path("recipient.key").c_str(), "r"));
    BioPtr cin(BIO_new_file(data_path("recipient.pem").c_str(), "r"));
    key_ = PEM_read_bio_PrivateKey(kin.get(), nullptr, nullptr, nullptr);
    cert_ = PEM_read_bio_X509(cin.get(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(key_ != nullptr && cert_ != nullptr);
    // The same key as a legacy object, whose operations run on a provider copy exported from it.
    legacy_ = EVP_PKEY_new();
    ASSERT_TRUE(legacy_ != nullptr);
    ASSERT_EQ(EVP_PKEY_assign(legacy_, EVP_PKEY_RSA, EVP_PKEY_get1_RSA(key_)), 1);
  }
  void TearDown() override {
    EVP_PKEY_free(legacy_);
    EVP_PKEY_free(key_);
    X509_free(cert_);
    if (set_up_) OpenerTest::TearDown();
  }
  bool set_up_ = false;
  EVP_PKEY* key_ = nullptr;
  EVP_PKEY* legacy_ = nullptr;
  X509* cert_ = nullptr;
};

TEST_F(Pkcs7KeyConstTimeChild, GoodAndCorruptedKeyTakeOnePath) {
  const Bytes msg = data_file("content.txt");
  TESSREL_STACK* recips = TESSREL_sk_new_null();
  ASSERT_GT(TESSREL_sk_push(recips, cert_), 0);
  BioPtr in(BIO_new_mem_buf(msg.data(), static_cast<int>(msg.size())));
  Pkcs7Ptr good(PKCS7_encrypt(recips, in.get(), EVP_aes_128_cbc(), PKCS7_BINARY));
  TESSREL_sk_free(recips);
  ASSERT_TRUE(good);
  Pkcs7Ptr bad(PKCS7_dup(good.get()));
  ASSERT_TRUE(bad);
  auto* ri = static_cast<PKCS7_RECIP_INFO*>(TESSREL_sk_value(bad->d.enveloped->recipientinfo, 0));
  ri->enc_key->data[ri->enc_key->length / 2] ^= 0x40;
  const bool leak = std::getenv(kLeakEnv) != nullptr;
  for (EVP_PKEY* key : {key_, legacy_}) {
    // The first run, with nothing marked, sets up the public Montgomery contexts and blinding
    // (and the legacy key's provider copy).
    BIO_free_all(PKCS7_dataDecode(good.get(), key, nullptr, nullptr));
    for (X509* pcert : {static_cast<X509*>(nullptr), cert_}) {
      for (PKCS7* p7 : {good.get(), bad.get()}) {
        mc::rsa_private_parts(key, true);
        BIO* chain = PKCS7_dataDecode(p7, key, nullptr, pcert);
        mc::reveal(&chain, sizeof(chain));
        ASSERT_NE(chain, nullptr);
        if (leak) mc::branch_on_first_byte(chain);
        mc::rsa_private_parts(key, false);
        BIO_free_all(chain);
      }
    }
  }
}

}  // namespace
}  // namespace tsrl::test::pk7
