// Constant time under memcheck: SM2 decryption and signing with the private scalar (and the
// nonce) marked undefined, so a branch or memory index that depends on them (or on the shared
// point) is reported. The parent test runs this program's child tests under valgrind; they do
// nothing outside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "sm2/sm2_test_support.h"
#include "support/memcheck.h"

namespace tsrl::test::sm2 {
namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_SM2_CT_CHILD";

// Branches whose outcome is public: whether a random draw or a blinding factor is accepted,
// whether a product is the point at infinity, the retries of signing (r = 0, r + k = n, s = 0)
// and the verdicts of decryption (an all-zero key stream, the check value), which the caller
// learns anyway. r = (e + x1) mod n is the signature's public half, so its reduction may look
// at x1. The shared point's coordinates and (1 + d)^-1 keep a fixed width; the values that
// become public (x1, and s) are normalised each at its call site, so that a new one is reported.
// The inversion's test of whether its input needs reducing first has a fixed answer: 1 + d is
// below n.
constexpr const char* kSuppressions = R"(
{
   public-length-of-the-x-of-kG-decoded-from-the-prime-field
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:BN_from_montgomery
   fun:*field_decode*
   fun:*tsrl_ec_GFp_simple_point_get_affine_coordinates*
   fun:*tsrl_sm2_sig_gen*
}
{
   public-length-of-the-signature-value-s
   Memcheck:Cond
   fun:*bn_correct_top*
   fun:*tsrl_sm2_sig_gen*
}
{
   public-reduction-of-r
   Memcheck:Cond
   ...
   fun:BN_nnmod
   fun:*tsrl_sm2_sig_gen*
}
{
   public-reduction-of-r-index
   Memcheck:Value8
   ...
   fun:BN_nnmod
   fun:*tsrl_sm2_sig_gen*
}
{
   fixed-answer-of-the-reduction-test
   Memcheck:Cond
   ...
   fun:*mod_exp_mont_consttime*
   fun:*tsrl_ec_group_do_inverse_ord*
   fun:*tsrl_sm2_sig_gen*
}
{
   public-retries-of-signing
   Memcheck:Cond
   fun:*tsrl_sm2_sig_gen*
}
{
   public-verdicts-of-the-decryption
   Memcheck:Cond
   fun:*tsrl_sm2_decrypt*
}
)";

// Nonce bytes that are secret: a splitmix64 stream marked undefined as it is handed out.
int secret_source(TSRL_LIB_CTX*, unsigned char* buf, size_t len, unsigned int, int) {
  static uint64_t state = 0x5a25a25a25a25a2ULL;
  for (size_t i = 0; i < len; ++i) {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    buf[i] = static_cast<unsigned char>(z ^ (z >> 31));
  }
  mc::secret(buf, len);
  return 1;
}

TEST(Sm2ConstTime, UnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const mc::Run run = mc::run_self(std::string(kChildEnv) + "=1", "Sm2ConstTimeChild.*",
                                   std::string(kSuppressions) + mc::kEcMultiplicationOutcomes);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 2 tests"), std::string::npos) << run.log;
}

class Sm2ConstTimeChild : public Sm2Test {
 protected:
  void SetUp() override {
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    Sm2Test::SetUp();
    set_up_ = true;
  }
  void TearDown() override {
    if (set_up_) Sm2Test::TearDown();
  }
  static void secret(const BIGNUM* d) {
    mc::secret(d->d, static_cast<size_t>(d->top) * sizeof(BN_ULONG));
  }
  static void reveal(const BIGNUM* d) {
    mc::reveal(d->d, static_cast<size_t>(d->top) * sizeof(BN_ULONG));
  }
  bool set_up_ = false;
};

TEST_F(Sm2ConstTimeChild, DecryptionNeverBranchesOnThePrivateScalar) {
  Key key = generated_sm2_key();
  ASSERT_TRUE(key);
  const Bytes msg = bytes_of("encryption standard");
  const Bytes ct = encrypt(key.get(), msg);
  Bytes pt(ct.size());
  size_t len = pt.size();
  const BIGNUM* d = EC_KEY_get0_private_key(key.get());
  secret(d);
  const int ok = tsrl_sm2_decrypt(key.get(), sm3(), ct.data(), ct.size(), pt.data(), &len);
  reveal(d);
  mc::reveal(&ok, sizeof(ok));
  mc::reveal(&len, sizeof(len));
  mc::reveal(pt.data(), pt.size());
  ASSERT_EQ(ok, 1);
  pt.resize(len);
  EXPECT_EQ(pt, msg);
}

}  // namespace
}  // namespace tsrl::test::sm2

namespace tsrl::test::sm2 {
namespace {

// The private scalar and the nonce are secret; r and s are revealed and checked by verifying.
TEST_F(Sm2ConstTimeChild, SigningNeverBranchesOnTheScalarOrTheNonce) {
  Key key = generated_sm2_key();
  ASSERT_TRUE(key);
  Num e = hex_num("B524F552CD82B8B028476E005C377FB19A87E6FC682D48BB5D42E3D9B9EFFE76");
  const BIGNUM* d = EC_KEY_get0_private_key(key.get());
  const tsrl_bn_rand_source_fn prev = tsrl_bn_set_rand_source(&secret_source);
  secret(d);
  ECDSA_SIG* sig = tsrl_sm2_sig_gen(key.get(), e.get());
  reveal(d);
  tsrl_bn_set_rand_source(prev);
  ASSERT_NE(sig, nullptr);
  for (const BIGNUM* v : {ECDSA_SIG_get0_r(sig), ECDSA_SIG_get0_s(sig)}) {
    mc::reveal(&v->top, sizeof(v->top));
    mc::reveal(&v->neg, sizeof(v->neg));
    mc::reveal(v->d, static_cast<size_t>(v->dmax) * sizeof(BN_ULONG));
  }
  EXPECT_EQ(tsrl_sm2_sig_verify(key.get(), sig, e.get()), 1);
  ECDSA_SIG_free(sig);
}

}  // namespace
}  // namespace tsrl::test::sm2
