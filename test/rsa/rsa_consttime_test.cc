// Constant time under memcheck: the private exponents and the CRT coefficient, or the
// decrypted block, are marked undefined, so any branch or memory index that depends on them is
// reported. The parent test runs this program's child tests under valgrind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "rsa_support.h"
#include "support/json.h"
#include "support/memcheck.h"
#include "support/vectors.h"
#include "tessrel/objects.h"

namespace tsrl::test::rsa {
namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_RSA_CT_CHILD";
constexpr const char* kLeakEnv = "TESSREL_RSA_CT_LEAK";

// What the checks may look at: the normalisation and the word length of a finished (blinded)
// result and whether it fits its output (always: it is below n), the normalisation of the
// blinded input, the verification of the CRT result against the public exponent (its outcome is
// public: a fault or none), and the acceptance of a blinding factor drawn from the secret source
// (below n, and invertible).
constexpr const char* kSuppressions = R"(
{
   public-normalisation-of-the-crt-result
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:*verify_crt_result*
}
{
   public-normalisation-of-the-exponentiation-result
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:*rsa_tsrl_mod_exp*
}
{
   public-normalisation-of-the-blinded-input
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:BN_mod_mul_montgomery
   ...
   fun:*private_exp*
}
{
   public-existence-of-the-blinding-inverse
   Memcheck:Cond
   fun:*mod_inverse_consttime*
   fun:*int_bn_mod_inverse*
   fun:BN_BLINDING_create_param
}
{
   public-check-of-the-crt-result
   Memcheck:Cond
   ...
   fun:*verify_crt_result*
}
{
   public-fit-of-the-written-result
   Memcheck:Cond
   fun:fits_unsigned
   fun:*bn2binpad*
   fun:*rsa_tsrl_private_*
}
{
   public-length-of-the-written-result
   Memcheck:Cond
   fun:*bn2binpad*
   fun:*rsa_tsrl_private_*
}
{
   public-acceptance-of-a-range-draw
   Memcheck:Cond
   fun:*tsrl_bn_priv_rand_range_fixed_top*
}
)";

TEST(RsaConstTime, SecretsUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  if (vectors_dir().empty()) GTEST_SKIP() << "no shared vectors";
  const mc::Run run =
      mc::run_self(std::string(kChildEnv) + "=1", "RsaConstTimeChild.*", kSuppressions);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 5 tests"), std::string::npos) << run.log;
  // The control: the general product of a secret of 32 words, which chooses its Karatsuba
  // differences by comparing the secret's halves, must be caught.
  const mc::Run leak = mc::run_self(std::string(kChildEnv) + "=1 " + kLeakEnv + "=1",
                                    "RsaConstTimeChild.Wycheproof*", kSuppressions);
  EXPECT_EQ(leak.status, 99) << "memcheck did not catch the secret branch\n" << leak.log;
}

class RsaConstTimeChild : public OpenerTest {
 protected:
  void SetUp() override {
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    OpenerTest::SetUp();
    set_up_ = true;
    key_ = generated_key(1024, 2, 0xc7);
    ASSERT_TRUE(key_);
    num_ = RSA_size(key_.get());
  }
  void TearDown() override {
    key_.reset();
    if (set_up_) OpenerTest::TearDown();
  }
  static void secret(const BIGNUM* a) {
    mc::secret(a->d, static_cast<size_t>(a->dmax) * sizeof(BN_ULONG));
  }
  static void reveal(const BIGNUM* a) {
    mc::reveal(a->d, static_cast<size_t>(a->dmax) * sizeof(BN_ULONG));
  }
  // The exponents and the CRT coefficient. The primes serve as moduli, whose Montgomery
  // set-up and reductions the number library treats as public, as it does for every modulus.
  void secret_key() {
    for (const BIGNUM* b : {key_->d, key_->dmp1, key_->dmq1, key_->iqmp}) secret(b);
  }
  void reveal_key() {
    for (const BIGNUM* b : {key_->d, key_->dmp1, key_->dmq1, key_->iqmp}) reveal(b);
  }
  bool set_up_ = false;
  RsaPtr key_;
  int num_ = 0;
};

TEST_F(RsaConstTimeChild, CrtRecombination) {
  BN_CTX* ctx = BN_CTX_new();
  BnPtr in(BN_new()), out(BN_new()), want(BN_new());
  ASSERT_TRUE(BN_rshift(in.get(), key_->n, 3));
  ASSERT_TRUE(BN_mod_exp(want.get(), in.get(), key_->d, key_->n, ctx));
  // The contexts are made from the public primes' first use; the exponentiation is secret.
  ASSERT_EQ(rsa_tsrl_mod_exp(out.get(), in.get(), key_.get(), ctx), 1);
  secret_key();
  ASSERT_EQ(rsa_tsrl_mod_exp(out.get(), in.get(), key_.get(), ctx), 1);
  reveal_key();
  reveal(out.get());
  EXPECT_EQ(BN_cmp(out.get(), want.get()), 0);
  BN_CTX_free(ctx);
}

TEST_F(RsaConstTimeChild, BlindedPrivateOperation) {
  Bytes in(static_cast<size_t>(num_), 0x5c), a(static_cast<size_t>(num_)),
      b(static_cast<size_t>(num_));
  in[0] = 0;
  ASSERT_EQ(RSA_private_encrypt(num_, in.data(), a.data(), key_.get(), RSA_NO_PADDING), num_);
  secret_key();
  ASSERT_EQ(RSA_private_encrypt(num_, in.data(), b.data(), key_.get(), RSA_NO_PADDING), num_);
  reveal_key();
  mc::reveal(b.data(), b.size());
  EXPECT_EQ(a, b);
}

// The first valid SHA-256 signature of the Wycheproof PKCS#1 v1.5 generation file of each size:
// 2048 and 4096 bits, whose primes of 32 and 64 words take the products and the inversion of
// those lengths, blinded by factors drawn secret. The signature must be the file's.
TEST_F(RsaConstTimeChild, WycheproofSignatures) {
  const std::string dir = vectors_dir();
  ASSERT_FALSE(dir.empty()) << "the parent checks for the shared vectors";
  Md sha256("SHA2-256");
  for (int bits : {2048, 4096}) {
    const std::string file =
        dir + "/wycheproof/rsa_pkcs1_" + std::to_string(bits) + "_sig_gen_test.json";
    std::string err;
    auto doc = json::parse_file(file, &err);
    ASSERT_TRUE(doc) << file << ": " << err;
    const json::Value* group = nullptr;
    const json::Value* test = nullptr;
    for (const json::Value& g : doc->find("testGroups")->array()) {
      if (g.str("sha") != "SHA-256") continue;
      for (const json::Value& t : g.find("tests")->array())
        if (test == nullptr && t.str("result") == "valid") {
          group = &g;
          test = &t;
        }
    }
    ASSERT_NE(test, nullptr) << file;
    RsaPtr key = private_key_der(pkcs8_private_key(from_hex(group->str("privateKeyPkcs8"))));
    ASSERT_TRUE(key) << file;
    const Bytes digest = sha256.digest(from_hex(test->str("msg")));
    const Bytes want = from_hex(test->str("sig"));
    Bytes sig(static_cast<size_t>(RSA_size(key.get())));
    unsigned int siglen = 0;
    mc::SecretDraws draws(static_cast<uint64_t>(bits));
    for (const BIGNUM* b : {key->d, key->dmp1, key->dmq1, key->iqmp}) secret(b);
    if (std::getenv(kLeakEnv) != nullptr && bits == 2048) {
      BnPtr t(BN_new());
      BN_CTX* ctx = BN_CTX_new();
      ASSERT_TRUE(BN_mul(t.get(), key->iqmp, key->q, ctx));
      BN_CTX_free(ctx);
      return;  // the control needs nothing more
    }
    ASSERT_EQ(RSA_sign(NID_sha256, digest.data(), 32, sig.data(), &siglen, key.get()), 1);
    for (const BIGNUM* b : {key->d, key->dmp1, key->dmq1, key->iqmp}) reveal(b);
    mc::reveal(sig.data(), sig.size());
    EXPECT_EQ(sig, want) << bits;
  }
}

TEST_F(RsaConstTimeChild, OaepCheck) {
  Md sha256("SHA2-256");
  constexpr int kNum = 128;
  Bytes msg = {1, 2, 3, 4, 5, 6}, em(kNum), out(kNum);
  for (int variant = 0; variant < 2; ++variant) {
    ASSERT_EQ(RSA_padding_add_PKCS1_OAEP_mgf1(em.data(), kNum, msg.data(), 6, nullptr, 0,
                                              sha256.get(), nullptr),
              1);
    if (variant == 1) em[kNum - 1] ^= 0x40;  // a bad block takes the same path
    mc::secret(em.data(), em.size());
    int r = RSA_padding_check_PKCS1_OAEP_mgf1(out.data(), kNum, em.data(), kNum, kNum, nullptr, 0,
                                              sha256.get(), nullptr);
    mc::reveal(&r, sizeof(r));
    mc::reveal(out.data(), out.size());
    mc::reveal(em.data(), em.size());
    EXPECT_EQ(r, variant == 0 ? 6 : -1);
    ERR_clear_error();
  }
}

TEST_F(RsaConstTimeChild, Pkcs1Type2Checks) {
  constexpr int kNum = 128;
  Bytes msg = {7, 7, 7}, em(kNum), out(kNum), kdk(kRsaKdkLength, 0x99);
  for (int variant = 0; variant < 2; ++variant) {
    ASSERT_EQ(RSA_padding_add_PKCS1_type_2(em.data(), kNum, msg.data(), 3), 1);
    if (variant == 1) em[1] = 3;
    mc::secret(em.data(), em.size());
    int r = RSA_padding_check_PKCS1_type_2(out.data(), kNum, em.data(), kNum, kNum);
    mc::reveal(&r, sizeof(r));
    EXPECT_EQ(r, variant == 0 ? 3 : -1);
    int s = tsrl_rsa_padding_check_PKCS1_type_2(nullptr, out.data(), kNum, em.data(), kNum, kNum,
                                                kdk.data());
    mc::reveal(&s, sizeof(s));
    mc::reveal(out.data(), out.size());
    mc::reveal(em.data(), em.size());
    if (variant == 0) {
      EXPECT_EQ(s, 3);
    }
    EXPECT_GE(s, 0);
    ERR_clear_error();
  }
}

}  // namespace
}  // namespace tsrl::test::rsa
