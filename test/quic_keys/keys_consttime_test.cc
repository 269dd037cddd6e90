// Constant-time checks of the QUIC key derivations under valgrind's memcheck: with the traffic
// secrets and the destination connection id marked secret, provisioning each suite's levels,
// the key updates of both directions and the Initial secrets take no branch and no memory index
// that depends on them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ssl/quic/quic_initial_secret.h"
#include "ssl/quic/quic_record_shared.h"
#include "support/memcheck.h"
#include "support/opener_fixture.h"
#include "support/quic_layers.h"
#include "support/quic_levels.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
// Lets the file build with or without the valgrind header; without it the child tests skip
// themselves.
#define TSRL_HAVE_MEMCHECK 1
#else
#define TSRL_HAVE_MEMCHECK 0
#endif

namespace {

namespace memcheck = tsrl::test::memcheck;
using tsrl::test::QuicLevelSet;

// Set only for the rerun under memcheck. It tells the two roles apart and keeps the child from
// starting another child.
constexpr const char* kChildEnv = "TESSREL_QUIC_KEYS_CT_CHILD";

// The parent half: it reruns this test program under memcheck, filtered to the child fixture, and
// judges the exit status and the log.
TEST(QuicKeysConstTime, UnderMemcheck) {
  if (const std::string why = memcheck::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (std::getenv(kChildEnv) != nullptr) GTEST_SKIP() << "the child run";
  const auto run = memcheck::run_self(std::string(kChildEnv) + "=1", "QuicKeysConstTimeChild.*");
  EXPECT_EQ(run.status, 0) << run.log;
  // Skipped tests do not change the exit status, so the log must also show that both child tests
  // really passed. Adding a test to the child fixture means raising this count.
  EXPECT_NE(run.log.find("[  PASSED  ] 2 tests"), std::string::npos) << run.log;
}

class QuicKeysConstTimeChild : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
#if TSRL_HAVE_MEMCHECK
    // Both conditions are needed: the variable shows that the parent started this run, and the
    // valgrind check that memcheck is really watching.
    if (std::getenv(kChildEnv) == nullptr || !RUNNING_ON_VALGRIND)
      GTEST_SKIP() << "runs under valgrind only";
#else
    GTEST_SKIP() << "valgrind/memcheck.h is not installed";
#endif
    OpenerTest::SetUp();
    opened_ = true;
  }
  void TearDown() override {
    // googletest calls TearDown even when SetUp has skipped, so the base is closed only if it was
    // opened.
    if (opened_) OpenerTest::TearDown();
  }
  bool opened_ = false;
};

TEST_F(QuicKeysConstTimeChild, TrafficSecretsAndKeyUpdates) {
  for (uint32_t suite = 1; suite <= 3; ++suite) {
    // 48 bytes is the longest suite secret; suites 1 and 3 use only the first 32.
    unsigned char secret[48];
    std::memset(secret, 0x5a, sizeof(secret));
    const size_t len = tsrl_qrl_get_suite_secret_len(suite);
    // The marking follows the fill, because writing known bytes afterwards would make the memory
    // defined again for memcheck.
    memcheck::secret(secret, sizeof(secret));
    QuicLevelSet rx, tx;
    ASSERT_EQ(tsrl_qrl_enc_level_set_provide_secret(rx.get(), nullptr, nullptr, kQuicEncLevel1Rtt,
                                                    suite, nullptr, secret, len, 0, 0),
              1);
    ASSERT_EQ(tsrl_qrl_enc_level_set_provide_secret(tx.get(), nullptr, nullptr, kQuicEncLevel1Rtt,
                                                    suite, nullptr, secret, len, 0, 1),
              1);
    ASSERT_EQ(
        tsrl_qrl_enc_level_set_provide_secret(tx.get(), nullptr, nullptr, kQuicEncLevelHandshake,
                                              suite, nullptr, secret, len, 0, 1),
        1);
    ASSERT_EQ(tsrl_qrl_enc_level_set_key_update(tx.get(), kQuicEncLevel1Rtt), 1);
    // The receiving side goes through update, update done and cooldown done in this order, since
    // each step is accepted only in the state left by an earlier one.
    ASSERT_EQ(tsrl_qrl_enc_level_set_key_update(rx.get(), kQuicEncLevel1Rtt), 1);
    ASSERT_EQ(tsrl_qrl_enc_level_set_key_update_done(rx.get(), kQuicEncLevel1Rtt), 1);
    ASSERT_EQ(tsrl_qrl_enc_level_set_key_cooldown_done(rx.get(), kQuicEncLevel1Rtt), 1);
    // Removes the marking before the stack space is used for anything else.
    memcheck::reveal(secret, sizeof(secret));
  }
}

TEST_F(QuicKeysConstTimeChild, InitialSecrets) {
  QUIC_CONN_ID cid{};
  cid.id_len = 8;
  std::memset(cid.id, 0x83, cid.id_len);
  // Only the id bytes are marked. The length stays public, so the code may branch on it.
  memcheck::secret(cid.id, cid.id_len);
  for (int is_server = 0; is_server <= 1; ++is_server) {
    tsrl::test::QuicRecordLayers layers(nullptr);
    ASSERT_TRUE(layers.ok());
    ASSERT_EQ(
        tsrl_quic_provide_initial_secret(nullptr, nullptr, &cid, is_server, layers.qrx, layers.qtx),
        1);
  }
  memcheck::reveal(cid.id, cid.id_len);
}

}  // namespace
