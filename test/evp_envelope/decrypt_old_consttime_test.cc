// Constant time of the older one-shot RSA key decryption under memcheck: the key's private
// exponents and CRT coefficient are marked secret, so the decrypted block, whether its PKCS#1
// v1.5 padding holds and the length it yields are undefined to memcheck, and any branch or
// index on them from EVP_PKEY_decrypt_old to the caller's result is reported. A good and a bad
// ciphertext take the same path; the results are revealed only at the end.
#include <cstdlib>

#include "envelope_fixture.h"
#include "support/memcheck.h"

namespace tsrl::test::envelope {
namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_DECRYPT_OLD_CT_CHILD";

TEST(DecryptOldConstTime, UnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const mc::Run run = mc::run_self(std::string(kChildEnv) + "=1", "DecryptOldConstTimeChild.*",
                                   mc::kRsaPrivateOperationOutcomes);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 1 test"), std::string::npos) << run.log;
}

class DecryptOldConstTimeChild : public OpenerTest {
 protected:
  void SetUp() override {
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    OpenerTest::SetUp();
    set_up_ = true;
    key_ = legacy_rsa(1024, 0xc7);
    ASSERT_TRUE(key_);
  }
  void TearDown() override {
    key_.reset();
    if (set_up_) OpenerTest::TearDown();
  }
  void mark(bool secret) {
    const RSA* r = EVP_PKEY_get0_RSA(key_.get());
    for (const BIGNUM* b : {RSA_get0_d(r), RSA_get0_dmp1(r), RSA_get0_dmq1(r), RSA_get0_iqmp(r)}) {
      const size_t n = static_cast<size_t>(b->dmax) * sizeof(BN_ULONG);
      secret ? mc::secret(b->d, n) : mc::reveal(b->d, n);
    }
  }
  bool set_up_ = false;
  Pkey key_;
};

TEST_F(DecryptOldConstTimeChild, GoodAndBadPadding) {
  const Bytes msg = bytes_of("sixteen byte key");
  Bytes good(128), bad(128), block(128, 0x5a);
  ASSERT_EQ(EVP_PKEY_encrypt_old(good.data(), msg.data(), 16, key_.get()), 128);
  // A block with the signature type where the encryption type belongs.
  block[0] = 0;
  block[1] = 1;
  RSA* r = const_cast<RSA*>(EVP_PKEY_get0_RSA(key_.get()));
  ASSERT_EQ(RSA_public_encrypt(128, block.data(), bad.data(), r, RSA_NO_PADDING), 128);
  Bytes out(128);
  // The first run, with nothing marked, sets up the public Montgomery contexts and blinding.
  ASSERT_EQ(EVP_PKEY_decrypt_old(out.data(), good.data(), 128, key_.get()), 16);
  int results[2] = {0, 0};
  Bytes outs[2] = {Bytes(128), Bytes(128)};
  const Bytes* in[2] = {&good, &bad};
  for (int i = 0; i < 2; ++i) {
    mark(true);
    results[i] = EVP_PKEY_decrypt_old(outs[i].data(), in[i]->data(), 128, key_.get());
    mark(false);
    mc::reveal(&results[i], sizeof(results[i]));
    mc::reveal(outs[i].data(), outs[i].size());
  }
  ASSERT_EQ(results[0], 16);
  EXPECT_EQ(Bytes(outs[0].begin(), outs[0].begin() + 16), msg);
  // Implicit rejection: a substitute message of a length in range, not an error.
  EXPECT_GE(results[1], 0);
  EXPECT_LE(results[1], 128 - 11);
}

}  // namespace
}  // namespace tsrl::test::envelope
