// Constant time of the RSA cipher's decryption under memcheck: the key's private exponents and
// CRT coefficient are marked secret, so the decrypted block, whether its padding holds and the
// length it yields are all undefined to memcheck, and any branch or index on them on the way
// from EVP_PKEY_decrypt to the caller's result is reported. Good and bad ciphertexts take the
// same path; the results are revealed only at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "asym_cipher_fixture.h"
#include "internal/rsa.h"
#include "support/memcheck.h"

namespace tsrl::test::asym {
namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_ASYM_CIPHER_CT_CHILD";

TEST(AsymCipherConstTime, DecryptionUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const mc::Run run = mc::run_self(std::string(kChildEnv) + "=1", "AsymCipherConstTimeChild.*",
                                   mc::kRsaPrivateOperationOutcomes);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 3 tests"), std::string::npos) << run.log;
}

class AsymCipherConstTimeChild : public AsymCipherTest {
 protected:
  void SetUp() override {
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    AsymCipherTest::SetUp();
    set_up_ = true;
    key_ = rsa_pkey(1024, 0xc7);
    ASSERT_TRUE(key_);
  }
  void TearDown() override {
    key_.reset();
    if (set_up_) AsymCipherTest::TearDown();
  }
  void mark(bool secret) {
    const RSA* r = rsa_of(key_.get());
    for (const BIGNUM* b : {r->d, r->dmp1, r->dmq1, r->iqmp}) {
      const size_t n = static_cast<size_t>(b->dmax) * sizeof(BN_ULONG);
      secret ? mc::secret(b->d, n) : mc::reveal(b->d, n);
    }
  }
  // Decrypts each ciphertext with the key's secrets marked; the first run, with nothing
  // marked, sets up the public Montgomery contexts of the primes.
  std::vector<Outcome> decrypt_secretly(const TSRL_PARAM* params, const std::vector<Bytes>& cts) {
    std::vector<Outcome> out;
    PctxPtr c = started(key_.get(), false, params);
    EXPECT_TRUE(c);
    if (!c) return out;
    (void)run(c.get(), false, cts.front());
    for (const Bytes& ct : cts) {
      Outcome o;
      o.out.assign(128, 0);
      size_t len = o.out.size();
      mark(true);
      o.result = EVP_PKEY_decrypt(c.get(), o.out.data(), &len, ct.data(), ct.size());
      mark(false);
      mc::reveal(&o.result, sizeof(o.result));
      mc::reveal(&len, sizeof(len));
      mc::reveal(o.out.data(), o.out.size());
      o.out.resize(o.result == 1 ? len : 0);
      out.push_back(o);
      ERR_clear_error();
    }
    return out;
  }
  Bytes encrypted(const Bytes& msg, const TSRL_PARAM* params = nullptr) {
    const Outcome enc = once(key_.get(), true, msg, params);
    EXPECT_EQ(enc.result, 1);
    return enc.out;
  }
  bool set_up_ = false;
  PkeyPtr key_;
};

TEST_F(AsymCipherConstTimeChild, Pkcs1WithImplicitRejection) {
  const Bytes msg = bytes_of("secret");
  Bytes block(128, 0xff);
  block[0] = 0;
  block[1] = 1;  // a signature block where an encryption block belongs
  block[100] = 0;
  const TSRL_PARAM none[] = {utf8("pad-mode", "none"), TSRL_PARAM_construct_end()};
  const std::vector<Outcome> o =
      decrypt_secretly(nullptr, {encrypted(msg), encrypted(block, none)});
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].result, 1);
  EXPECT_EQ(o[0].out, msg);
  EXPECT_EQ(o[1].result, 1);  // a substitute message, not an error
}

TEST_F(AsymCipherConstTimeChild, Oaep) {
  const TSRL_PARAM params[] = {utf8("pad-mode", "oaep"), utf8("digest", "SHA2-256"),
                               TSRL_PARAM_construct_end()};
  const Bytes msg = bytes_of("secret");
  Bytes bad = encrypted(msg, params);
  bad[60] ^= 1;
  const std::vector<Outcome> o = decrypt_secretly(params, {encrypted(msg, params), bad});
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].result, 1);
  EXPECT_EQ(o[0].out, msg);
  EXPECT_EQ(o[1].result, 0);
}

TEST_F(AsymCipherConstTimeChild, TlsPremaster) {
  int mode = RSA_PKCS1_WITH_TLS_PADDING;
  unsigned client = 0x0303;
  const TSRL_PARAM params[] = {TSRL_PARAM_construct_int("pad-mode", &mode),
                               uint_param("tls-client-version", &client),
                               TSRL_PARAM_construct_end()};
  Bytes good(48, 0x42), wrong_version(48, 0x42);
  good[0] = wrong_version[0] = 3;
  good[1] = 3;
  wrong_version[1] = 1;
  const std::vector<Outcome> o =
      decrypt_secretly(params, {encrypted(good), encrypted(wrong_version)});
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].out, good);
  EXPECT_EQ(o[1].result, 1);
  EXPECT_EQ(o[1].out.size(), 48u);
  EXPECT_NE(o[1].out, wrong_version);
}

}  // namespace
}  // namespace tsrl::test::asym
