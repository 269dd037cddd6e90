// Constant time of the MAC comparison under memcheck: the expected MAC, which comes from the
// shared secret, is marked secret, so a branch or memory index on its bytes is reported; only
// the result is looked at. The same run comparing with memcmp, which stops at the first
// difference, must be caught, which shows the check can fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/cmp/cmp_local.h"
#include "internal/asn1.h"
#include "support/memcheck.h"
#include "support/opener_fixture.h"

namespace tsrl::test::cmp {
namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_CMP_MAC_CT_CHILD";
constexpr const char* kLeakEnv = "TESSREL_CMP_MAC_CT_LEAK";

TEST(CmpMacConstTime, UnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  mc::expect_clean_and_control_caught(kChildEnv, kLeakEnv, "CmpMacConstTimeChild.*",
                                      "[  PASSED  ] 1 test", "");
}

class CmpMacConstTimeChild : public OpenerTest {
 protected:
  void SetUp() override {
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
    OpenerTest::SetUp();
    set_up_ = true;
  }
  void TearDown() override {
    if (set_up_) OpenerTest::TearDown();
  }
  bool set_up_ = false;
};

ASN1_BIT_STRING* bits_of(const unsigned char* bytes, int len) {
  ASN1_BIT_STRING* b = ASN1_BIT_STRING_new();
  ASN1_BIT_STRING_set(b, const_cast<unsigned char*>(bytes), len);
  tsrl_asn1_string_set_bits_left(b, 0);
  return b;
}

TEST_F(CmpMacConstTimeChild, ComparisonNeverBranchesOnTheExpectedMac) {
  const unsigned char mac[20] = {0x3a, 0x11, 0x90, 0x07, 0xfe, 0x42, 0x00, 0x5c, 0x81, 0x23,
                                 0x99, 0x0d, 0x6e, 0x71, 0xb4, 0x02, 0xc8, 0x5f, 0x10, 0x00};
  unsigned char first_differs[20];
  unsigned char last_differs[20];
  std::memcpy(first_differs, mac, sizeof mac);
  std::memcpy(last_differs, mac, sizeof mac);
  first_differs[0] ^= 0x80;
  last_differs[19] ^= 0x01;
  ASN1_BIT_STRING* expected = bits_of(mac, sizeof mac);
  const bool leak = std::getenv(kLeakEnv) != nullptr;
  const struct {
    const unsigned char* got;
    bool same;
  } cases[] = {{mac, true}, {first_differs, false}, {last_differs, false}};
  for (const auto& c : cases) {
    ASN1_BIT_STRING* got = bits_of(c.got, sizeof mac);
    mc::secret(ASN1_STRING_get0_data(expected), sizeof mac);
    bool same = tsrl::cmp::same_protection(expected, got);
    if (leak) {
      volatile bool early = std::memcmp(ASN1_STRING_get0_data(expected), c.got, sizeof mac) == 0;
      if (early) same = !!same;  // the control: a branch on the early-exit comparison
    }
    mc::reveal(&same, sizeof same);
    mc::reveal(ASN1_STRING_get0_data(expected), sizeof mac);
    EXPECT_EQ(same, c.same);
    ASN1_BIT_STRING_free(got);
  }
  ASN1_BIT_STRING_free(expected);
}

}  // namespace
}  // namespace tsrl::test::cmp
