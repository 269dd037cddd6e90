// Constant time under memcheck: SM2 decryption with the private scalar marked undefined, so a
// branch or memory index that depends on it (or on the shared point it makes) is reported. The
// parent test runs this program's child tests under valgrind; they do nothing outside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sm2/sm2_test_support.h"
#include "support/memcheck.h"

namespace tsrl::test::sm2 {
namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_SM2_CT_CHILD";

// Branches whose outcome is public: whether a random draw is accepted, whether the product is
// the point at infinity, and the decryption's own verdicts (an all-zero key stream, the check
// value's comparison), which the caller learns anyway. The shared point's coordinates leave the
// Montgomery form and are written out normalised, so their word count is looked at, as for
// every result of a secret computation here.
constexpr const char* kSuppressions = R"(
{
   public-acceptance-of-a-range-draw
   Memcheck:Cond
   fun:*tsrl_bn_priv_rand_range_fixed_top*
}
{
   public-failure-of-the-inversion
   Memcheck:Cond
   fun:inverse
   fun:*tsrl_ec_GFp_simple_ladder_post*
}
{
   public-result-at-infinity
   Memcheck:Cond
   fun:*tsrl_ec_GFp_simple_ladder_post*
}
{
   public-result-normalisation
   Memcheck:Cond
   fun:*bn_correct_top*
}
{
   public-length-of-the-decoded-coordinate
   Memcheck:Cond
   fun:BN_copy
   fun:*bn_from_mont_fixed_top*
}
{
   public-length-of-the-written-coordinate
   Memcheck:Cond
   fun:*bn2binpad*
   fun:*write_shared*
}
{
   public-verdicts-of-the-decryption
   Memcheck:Cond
   fun:*tsrl_sm2_decrypt*
}
)";

TEST(Sm2ConstTime, UnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const mc::Run run =
      mc::run_self(std::string(kChildEnv) + "=1", "Sm2ConstTimeChild.*", kSuppressions);
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 1 test"), std::string::npos) << run.log;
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
