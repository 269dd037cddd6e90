// Constant time of the secret paths under memcheck: the private keys are marked secret, so a
// branch or a memory index on them (or on anything computed from them) is reported. Covered:
// the X25519 and X448 ladders, the Curve25519 field inversion, both fixed-base multiplications
// (public values, Ed25519 and Ed448 public keys and signatures) and the scalar arithmetic of
// signing. A table lookup indexed by a secret byte, run the same way, must be caught, which shows
// the check can fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "internal/curve25519.h"
#include "internal/curve448.h"
#include "internal/ecx.h"
#include "support/bytes.h"
#include "support/memcheck.h"
#include "support/opener_fixture.h"

namespace {

namespace mc = tsrl::test::memcheck;
using tsrl::test::Bytes;
using tsrl::test::from_hex;

constexpr const char* kChildEnv = "TESSREL_ECX_CT_CHILD";
constexpr const char* kLeakEnv = "TESSREL_ECX_CT_LEAK";

class EcxConstTimeChild : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
  }
};

TEST_F(EcxConstTimeChild, SecretPathsNeverBranchOnOrIndexBySecrets) {
  // Random-looking keys (the RFC 7748 and RFC 8032 ones); the peer values and messages are public.
  Bytes k25519 = from_hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  Bytes seed25519 = from_hex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  Bytes k448 = from_hex(
      "3d262fddf9ec8e88495266fea19a34d28882acef045104d0d1aae121700a779c984c24f8cdd78fbff44943eba368"
      "f54b29259a4f1c600ad3");
  Bytes seed448 = from_hex(
      "c4eab05d357007c632f3dbb48489924d552b08fe0c353a0d4a1f00acda2c463afbea67c5e8d2877c5e3bc397a659"
      "949ef8021e954e0a12274e");
  const Bytes u25519 = from_hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  const Bytes u448 = from_hex(
      "06fce640fa3487bfda5f6cf2d5263f8aad88334cbd07437f020f08f9814dc031ddbdc38c19c6da2583fa5429db94"
      "ada18aa7a7fb4ef8a086");
  const Bytes msg = from_hex("af82");
  for (Bytes* s : {&k25519, &seed25519, &k448, &seed448}) mc::secret(s->data(), s->size());

  unsigned char out[114], pub25519[32], pub448[57];
  int ok = tsrl_x25519(out, k25519.data(), u25519.data());
  mc::reveal(&ok, sizeof ok);
  EXPECT_EQ(ok, 1);
  tsrl_x25519_public_from_private(out, k25519.data());
  ASSERT_EQ(tsrl_ed25519_public_from_private(nullptr, pub25519, seed25519.data(), nullptr), 1);
  mc::reveal(pub25519, sizeof pub25519);
  ASSERT_EQ(tsrl_ed25519_sign(out, msg.data(), msg.size(), pub25519, seed25519.data(), 0, 0, 0,
                              nullptr, 0, nullptr, nullptr),
            1);
  ok = tsrl_x448(out, k448.data(), u448.data());
  mc::reveal(&ok, sizeof ok);
  EXPECT_EQ(ok, 1);
  tsrl_x448_public_from_private(out, k448.data());
  ASSERT_EQ(tsrl_ed448_public_from_private(nullptr, pub448, seed448.data(), nullptr), 1);
  mc::reveal(pub448, sizeof pub448);
  ASSERT_EQ(tsrl_ed448_sign(nullptr, out, msg.data(), msg.size(), pub448, seed448.data(), nullptr,
                            0, 0, nullptr),
            1);
  // The field inversion on its own, as the ladder's last step and the point encodings use it.
  fe25519 z, zinv;
  fe25519_frombytes(z, k25519.data());
  fe25519_invert(zinv, z);
  fe25519_tobytes(out, zinv);
  if (std::getenv(kLeakEnv) != nullptr) {
    static constexpr unsigned char kTable[256] = {1, 2, 3};
    volatile unsigned char v = kTable[k25519[0]];  // the control: a secret index
    (void)v;
  }
  mc::reveal(out, sizeof out);
}

TEST(EcxConstTime, SecretPathsUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const std::string child = std::string(kChildEnv) + "=1";
  const mc::Run run = mc::run_self(child, "EcxConstTimeChild.*");
  EXPECT_EQ(run.status, 0) << "memcheck saw a Curve25519 or Curve448 path depend on a secret\n"
                           << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 1 test"), std::string::npos) << run.log;
  const mc::Run leak = mc::run_self(child + " " + kLeakEnv + "=1", "EcxConstTimeChild.*");
  EXPECT_EQ(leak.status, 99) << "memcheck did not catch the secret table index\n" << leak.log;
}

}  // namespace
