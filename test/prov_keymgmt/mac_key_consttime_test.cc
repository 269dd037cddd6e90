// The comparison of two MAC keys under memcheck: their secrets are marked secret, so a branch
// or a memory index on them is reported. A comparison with memcmp, which stops at the first
// difference, run the same way must be caught, which shows the check can fail.
#include <cstdlib>
#include <cstring>

#include "internal/mac_key.h"
#include "keymgmt_fixture.h"
#include "support/memcheck.h"

namespace kmtest {
namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_MAC_KEY_CT_CHILD";
constexpr const char* kLeakEnv = "TESSREL_MAC_KEY_CT_LEAK";

class MacKeyConstTimeChild : public KeymgmtTest {
 protected:
  void SetUp() override {
    KeymgmtTest::SetUp();
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
  }
};

TEST_F(MacKeyConstTimeChild, MatchNeverBranchesOnTheSecrets) {
  std::vector<uint8_t> a(32), b(32);
  for (size_t i = 0; i < a.size(); ++i) a[i] = b[i] = static_cast<uint8_t>(i * 7);
  b[31] ^= 1;
  Params pa, pb;
  pa.octets("priv", a);
  pb.octets("priv", b);
  EVP_PKEY* ka = fromdata("HMAC", EVP_PKEY_KEYPAIR, pa.get());
  EVP_PKEY* kb = fromdata("HMAC", EVP_PKEY_KEYPAIR, pb.get());
  ASSERT_NE(ka, nullptr);
  ASSERT_NE(kb, nullptr);
  auto* ma = static_cast<PROV_MAC_KEY*>(ka->keydata);
  auto* mb = static_cast<PROV_MAC_KEY*>(kb->keydata);
  mc::secret(ma->priv_key, ma->priv_key_len);
  mc::secret(mb->priv_key, mb->priv_key_len);
  int same = match(ka, kb, kPriv);
  int self = match(ka, ka, kPriv);
  if (std::getenv(kLeakEnv) != nullptr) {
    volatile int early = std::memcmp(ma->priv_key, mb->priv_key, ma->priv_key_len);  // the control
    (void)early;
  }
  mc::reveal(&same, sizeof same);
  mc::reveal(&self, sizeof self);
  mc::reveal(ma->priv_key, ma->priv_key_len);
  mc::reveal(mb->priv_key, mb->priv_key_len);
  EXPECT_EQ(same, 0);
  EXPECT_EQ(self, 1);
  EVP_PKEY_free(kb);
  EVP_PKEY_free(ka);
}

TEST(MacKeyConstTime, MatchUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const std::string child = std::string(kChildEnv) + "=1";
  const mc::Run run = mc::run_self(child, "MacKeyConstTimeChild.*");
  EXPECT_EQ(run.status, 0) << "memcheck saw the MAC key match depend on a secret\n" << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 1 test"), std::string::npos) << run.log;
  const mc::Run leak = mc::run_self(child + " " + kLeakEnv + "=1", "MacKeyConstTimeChild.*");
  EXPECT_EQ(leak.status, 99) << "memcheck did not catch the early-exit comparison\n" << leak.log;
}

}  // namespace
}  // namespace kmtest
