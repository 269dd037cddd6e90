// Constant time of content-key recovery under memcheck: the private exponents and CRT
// coefficient of the key the decryption runs on (the provider's, not a legacy copy) are marked
// secret, so whether an encrypted content key decrypts, and the key it yields, are undefined to
// memcheck. Building the decrypting chain for a good and for a corrupted encrypted key, with and
// without the recipient's certificate, must take the same path: no branch or index on either.
// A branch on a byte of the content read through the chain, run the same way, must be caught:
// that shows the marked key is the one that decrypts.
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
  const mc::Run run = mc::run_self(std::string(kChildEnv) + "=1", "Pkcs7KeyConstTimeChild.*",
                                   mc::kRsaPrivateOperationOutcomes);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 1 test"), std::string::npos) << run.log;
  const mc::Run leak = mc::run_self(std::string(kChildEnv) + "=1 " + kLeakEnv + "=1",
                                    "Pkcs7KeyConstTimeChild.*", mc::kRsaPrivateOperationOutcomes);
  EXPECT_EQ(leak.status, 99) << "memcheck did not catch the branch on the content\n" << leak.log;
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
  }
  void TearDown() override {
    EVP_PKEY_free(key_);
    X509_free(cert_);
    if (set_up_) OpenerTest::TearDown();
  }
  void mark(bool secret) { mc::rsa_private_parts(static_cast<const RSA*>(key_->keydata), secret); }
  bool set_up_ = false;
  EVP_PKEY* key_ = nullptr;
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
  // The first run, with nothing marked, sets up the public Montgomery contexts and blinding.
  BIO_free_all(PKCS7_dataDecode(good.get(), key_, nullptr, nullptr));
  const bool leak = std::getenv(kLeakEnv) != nullptr;
  for (X509* pcert : {static_cast<X509*>(nullptr), cert_}) {
    for (PKCS7* p7 : {good.get(), bad.get()}) {
      mark(true);
      BIO* chain = PKCS7_dataDecode(p7, key_, nullptr, pcert);
      mc::reveal(&chain, sizeof(chain));
      ASSERT_NE(chain, nullptr);
      if (leak) mc::branch_on_first_byte(chain);
      mark(false);
      BIO_free_all(chain);
    }
  }
}

}  // namespace
}  // namespace tsrl::test::pk7
