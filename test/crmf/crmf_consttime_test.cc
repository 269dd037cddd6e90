// Constant time of the password-based MAC under memcheck: the shared secret is marked secret,
// so a branch or a memory index on it or on the keys derived from it (the iterated one-way
// function, the HMAC) is reported. The same run with memcmp over the secret MAC, which stops at
// the first difference, must be caught, which shows the check can fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "crmf/crmf_fixture.h"
#include "support/memcheck.h"

namespace {

namespace mc = tsrl::test::memcheck;
using tsrl::test::crmf::CrmfPtr;

constexpr const char* kChildEnv = "TESSREL_CRMF_CT_CHILD";
constexpr const char* kLeakEnv = "TESSREL_CRMF_CT_LEAK";

class CrmfConstTimeChild : public tsrl::test::crmf::CrmfTest {
 protected:
  void SetUp() override {
    CrmfTest::SetUp();
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
  }
};

TEST_F(CrmfConstTimeChild, PbmNeverBranchesOnTheSecret) {
  for (int mac_nid : {NID_HMAC_SHA1, NID_hmacWithSHA256}) {
    CrmfPtr<TSRL_CRMF_PBMPARAMETER> p(TSRL_CRMF_pbmp_new(nullptr, 16, NID_sha256, 100, mac_nid));
    ASSERT_TRUE(p);
    unsigned char secret[] = "shared secret of client and CA";
    const unsigned char msg[] = "protected part of the message";
    mc::secret(secret, sizeof secret);
    unsigned char* mac = nullptr;
    size_t len = 0;
    ASSERT_EQ(TSRL_CRMF_pbm_new(nullptr, nullptr, p.get(), msg, sizeof msg, secret, sizeof secret,
                                &mac, &len),
              1);
    if (std::getenv(kLeakEnv) != nullptr) {
      volatile int same = std::memcmp(mac, msg, len);  // the control
      (void)same;
    }
    mc::reveal(mac, len);
    mc::reveal(secret, sizeof secret);
    EXPECT_EQ(len, mac_nid == NID_HMAC_SHA1 ? 20U : 32U);
    CRYPTO_free(mac, __FILE__, __LINE__);
  }
}

TEST(CrmfConstTime, PbmUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const std::string child = std::string(kChildEnv) + "=1";
  const mc::Run run = mc::run_self(child, "CrmfConstTimeChild.*");
  EXPECT_EQ(run.status, 0) << "memcheck saw the MAC depend on the secret\n" << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 1 test"), std::string::npos) << run.log;
  const mc::Run leak = mc::run_self(child + " " + kLeakEnv + "=1", "CrmfConstTimeChild.*");
  EXPECT_EQ(leak.status, 99) << "memcheck did not catch the early-exit comparison\n" << leak.log;
}

}  // namespace
