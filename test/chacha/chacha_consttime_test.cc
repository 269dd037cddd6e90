// Constant time of both ChaCha20 cores, and of ChaCha20 with Poly1305, under memcheck: the keys
// and the data are marked secret, so a branch or a memory index on them is reported. A
// comparison of the secret output with memcmp, which stops at the first difference, run the
// same way must be caught, which shows the check can fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/chacha.h"
#include "internal/cpucap.h"
#include "support/bytes.h"
#include "support/memcheck.h"
#include "support/opener_fixture.h"

namespace {

namespace mc = tsrl::test::memcheck;
using tsrl::test::Bytes;

constexpr const char* kChildEnv = "TESSREL_CHACHA_CT_CHILD";
constexpr const char* kLeakEnv = "TESSREL_CHACHA_CT_LEAK";

class ChaChaConstTimeChild : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
  }
};

// 600 bytes: the vector core's two 256-byte rounds, then its one-block rows on x86 or the
// integer core's whole blocks elsewhere, and the integer core's partial block; the integer core
// alone on the same data gives the same output.
TEST_F(ChaChaConstTimeChild, BothCoresNeverBranchOnOrIndexBySecrets) {
  uint32_t key[8], counter[4] = {0xfffffffe, 0x09000000, 0x4a000000, 0};
  for (int i = 0; i < 8; ++i) key[i] = 0x03020100u + 0x04040404u * static_cast<uint32_t>(i);
  Bytes in(600);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i * 31);
  mc::secret(key, sizeof key);
  mc::secret(in.data(), in.size());
  Bytes vec(in.size()), integer(in.size());
  uint32_t& cap = *tsrl::TESSREL_ppccap_P;
  cap |= tsrl::kPpcCapAltivec;
  ChaCha20_ctr32(vec.data(), in.data(), in.size(), key, counter);
  cap &= ~tsrl::kPpcCapAltivec;
  ChaCha20_ctr32(integer.data(), in.data(), in.size(), key, counter);
  if (std::getenv(kLeakEnv) != nullptr) {
    volatile int same = std::memcmp(vec.data(), integer.data(), vec.size());  // the control
    (void)same;
  }
  mc::reveal(vec.data(), vec.size());
  mc::reveal(integer.data(), integer.size());
  EXPECT_EQ(vec, integer);
}

// ChaCha20 with Poly1305 over the ciphertext, sealing and opening 700 bytes (the combined
// vector core's two chunks, then the separate passes over the rest: on x86 two blocks side by
// side and a partial one), with the ChaCha20 key,
// the Poly1305 key and the data secret; the tags are those of the separate passes.
TEST_F(ChaChaConstTimeChild, WithPoly1305NeverBranchesOnOrIndexesBySecrets) {
  uint32_t key[8], counter[4] = {1, 0x09000000, 0x4a000000, 0};
  for (int i = 0; i < 8; ++i) key[i] = 0x13121110u + 0x04040404u * static_cast<uint32_t>(i);
  unsigned char mac_key[32];
  for (int i = 0; i < 32; ++i) mac_key[i] = static_cast<unsigned char>(0x85 + 13 * i);
  Bytes in(700);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i * 29);
  mc::secret(key, sizeof key);
  mc::secret(mac_key, sizeof mac_key);
  mc::secret(in.data(), in.size());
  *tsrl::TESSREL_ppccap_P |= tsrl::kPpcCapAltivec;
  for (bool seal : {true, false}) {
    Bytes got(in.size()), want(in.size());
    unsigned char got_tag[16], want_tag[16];
    POLY1305 mac;
    Poly1305_Init(&mac, mac_key);
    tsrl::chacha::ctr32_poly1305(got.data(), in.data(), in.size(), key, counter, &mac, seal);
    Poly1305_Final(&mac, got_tag);
    tsrl::chacha::ctr32_int(want.data(), in.data(), in.size(), key, counter);
    Poly1305_Init(&mac, mac_key);
    Poly1305_Update(&mac, seal ? want.data() : in.data(), in.size());
    Poly1305_Final(&mac, want_tag);
    for (const Bytes* b : {&got, &want}) mc::reveal(b->data(), b->size());
    mc::reveal(got_tag, sizeof got_tag);
    mc::reveal(want_tag, sizeof want_tag);
    EXPECT_EQ(got, want);
    EXPECT_EQ(Bytes(got_tag, got_tag + 16), Bytes(want_tag, want_tag + 16));
  }
}

TEST(ChaChaConstTime, BothCoresUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const std::string child = std::string(kChildEnv) + "=1";
  const mc::Run run = mc::run_self(child, "ChaChaConstTimeChild.*");
  EXPECT_EQ(run.status, 0) << "memcheck saw ChaCha20 depend on a secret\n" << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 2 tests"), std::string::npos) << run.log;
  const mc::Run leak = mc::run_self(child + " " + kLeakEnv + "=1",
                                    "ChaChaConstTimeChild.BothCoresNeverBranchOnOrIndexBySecrets");
  EXPECT_EQ(leak.status, 99) << "memcheck did not catch the early-exit comparison\n" << leak.log;
}

}  // namespace
