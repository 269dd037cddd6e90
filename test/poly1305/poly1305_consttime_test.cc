// Constant time of both Poly1305 routine sets under memcheck: the key and the message are marked
// secret, so a branch or a memory index on them, or on the accumulator they feed, is reported.
// A comparison of the secret tag with memcmp, which stops at the first difference, run the same
// way must be caught, which shows the check can fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "internal/cpucap.h"
#include "internal/poly1305.h"
#include "support/bytes.h"
#include "support/memcheck.h"
#include "support/opener_fixture.h"

namespace {

namespace mc = tsrl::test::memcheck;
using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

constexpr const char* kChildEnv = "TESSREL_POLY1305_CT_CHILD";
constexpr const char* kLeakEnv = "TESSREL_POLY1305_CT_LEAK";

// RFC 8439 section 2.5.2.
constexpr const char* kKey = "85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b";
constexpr const char* kMsg = "43727970746f6772617068696320466f72756d2052657365617263682047726f7570";
constexpr const char* kTag = "a8061dc1305136c6c22b8baf0c0127a9";

class Poly1305ConstTimeChild : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    if (std::getenv(kChildEnv) == nullptr || !mc::running())
      GTEST_SKIP() << "runs under valgrind only";
  }
};

TEST_F(Poly1305ConstTimeChild, BothSetsNeverBranchOnOrIndexBySecrets) {
  const Bytes want = from_hex(kTag);
  for (bool fpu : {false, true}) {
    uint32_t& cap = *tsrl::TESSREL_ppccap_P;
    cap = fpu ? (cap | tsrl::kPpcCapFpu) : (cap & ~tsrl::kPpcCapFpu);
    // The message repeated to 40 blocks and a partial one, so that the four-block steps run too;
    // its tag is checked against the single-message vector's only for the plain message.
    for (size_t repeat : {1u, 20u}) {
      Bytes key = from_hex(kKey), msg;
      for (size_t i = 0; i < repeat; ++i) {
        const Bytes m = from_hex(kMsg);
        msg.insert(msg.end(), m.begin(), m.end());
      }
      mc::secret(key.data(), key.size());
      mc::secret(msg.data(), msg.size());
      POLY1305 ctx;
      Poly1305_Init(&ctx, key.data());
      tsrl::poly1305::init_set(
          ctx.opaque, key.data(), &ctx.func,
          fpu ? tsrl::poly1305::Set::kFloatingPoint : tsrl::poly1305::Set::kInteger);
      Poly1305_Update(&ctx, msg.data(), 5);
      Poly1305_Update(&ctx, msg.data() + 5, msg.size() - 5);
      unsigned char tag[16];
      Poly1305_Final(&ctx, tag);
      if (std::getenv(kLeakEnv) != nullptr) {
        volatile int same = std::memcmp(tag, want.data(), 16);  // the control: not constant time
        (void)same;
      }
      mc::reveal(tag, sizeof tag);
      if (repeat == 1) {
        EXPECT_EQ(to_hex(tag, 16), kTag) << (fpu ? "fpu" : "int");
      }
    }
  }
}

TEST(Poly1305ConstTime, BothSetsUnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (mc::running()) GTEST_SKIP() << "the child run";
  const std::string child = std::string(kChildEnv) + "=1";
  const mc::Run run = mc::run_self(child, "Poly1305ConstTimeChild.*");
  EXPECT_EQ(run.status, 0) << "memcheck saw Poly1305 depend on a secret\n" << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 1 test"), std::string::npos) << run.log;
  const mc::Run leak = mc::run_self(child + " " + kLeakEnv + "=1", "Poly1305ConstTimeChild.*");
  EXPECT_EQ(leak.status, 99) << "memcheck did not catch the early-exit comparison\n" << leak.log;
}

}  // namespace
