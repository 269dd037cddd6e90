// Constant time of the PBMAC1 check under memcheck: the password and the stored MAC are marked
// secret, so a branch or a memory index on them (in PBKDF2, the HMAC or the comparison of the
// MAC values) is reported. The same run with memcmp over the secret MAC, which stops at the
// first difference, must be caught, which shows the check can fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/pkcs12/p12_local.h"
#include "pkcs12/pkcs12_fixture.h"
#include "support/memcheck.h"
#include "tessrel/objects.h"

namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_P12_CT_CHILD";
constexpr const char* kLeakEnv = "TESSREL_P12_CT_LEAK";

class Pkcs12ConstTimeChild : public tsrl::test::Pkcs12Test {
 protected:
  void SetUp() override {
    Pkcs12Test::SetUp();
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
  }
};

TEST_F(Pkcs12ConstTimeChild, Pbmac1CheckNeverBranchesOnSecrets) {
  TESSREL_STACK* ca = stack_of({ca_});
  PKCS12* p12 = PKCS12_create("pw", nullptr, nullptr, nullptr, ca, 0, -1, 1, -1, 0);
  free_certs(ca);
  ASSERT_NE(p12, nullptr);
  char pass[] = "correct horse";
  ASSERT_EQ(PKCS12_set_pbmac1_pbkdf2(p12, pass, -1, nullptr, 0, 2, EVP_sha256(), "SHA256"), 1);
  ASN1_OCTET_STRING* stored = nullptr;
  X509_SIG_getm(p12->mac->dinfo, nullptr, &stored);
  mc::secret(pass, sizeof pass - 1);
  mc::secret(stored->data, static_cast<size_t>(stored->length));
  int ok = PKCS12_verify_mac(p12, pass, static_cast<int>(sizeof pass - 1));
  if (std::getenv(kLeakEnv) != nullptr) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int maclen = 0;
    ASSERT_EQ(tsrl::p12::gen_mac(p12, pass, static_cast<int>(sizeof pass - 1), mac, &maclen,
                                 NID_sha256, 0, nullptr),
              1);
    volatile int same = std::memcmp(mac, stored->data, maclen);  // the control
    (void)same;
  }
  mc::reveal(&ok, sizeof ok);
  mc::reveal(stored->data, static_cast<size_t>(stored->length));
  EXPECT_EQ(ok, 1);
  PKCS12_free(p12);
}

TEST(Pkcs12ConstTime, Pbmac1CheckUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const std::string child = std::string(kChildEnv) + "=1";
  const mc::Run run = mc::run_self(child, "Pkcs12ConstTimeChild.*");
  EXPECT_EQ(run.status, 0) << "memcheck saw the PBMAC1 check depend on a secret\n" << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 1 test"), std::string::npos) << run.log;
  const mc::Run leak = mc::run_self(child + " " + kLeakEnv + "=1", "Pkcs12ConstTimeChild.*");
  EXPECT_EQ(leak.status, 99) << "memcheck did not catch the early-exit comparison\n" << leak.log;
}

}  // namespace
