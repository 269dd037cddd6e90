// The Finished check under valgrind's memcheck: with the expected value marked secret, checking
// a received Finished (equal, or wrong in its last byte) takes no branch and no memory index that
// depends on the expected value before the verdict, which is public.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ssl/ssl_local.h"
#include "ssl/statem/statem_local.h"
#include "support/memcheck.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "tessrel/err.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define TSRL_HAVE_MEMCHECK 1
#else
#define TSRL_HAVE_MEMCHECK 0
#endif

namespace {

namespace mc = tsrl::test::memcheck;

constexpr const char* kChildEnv = "TESSREL_FINISHED_CT_CHILD";

// Whether the received Finished matched is the message's outcome, and public.
constexpr const char* kSuppressions = R"(
{
   the-finished-verdict
   Memcheck:Cond
   fun:*tls_process_finished*
}
)";

TEST(FinishedConstTime, UnderMemcheck) {
  if (const std::string why = mc::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (std::getenv(kChildEnv) != nullptr) GTEST_SKIP() << "the child run";
  const mc::Run run =
      mc::run_self(std::string(kChildEnv) + "=1", "FinishedConstTimeChild.*", kSuppressions);
  EXPECT_EQ(run.status, 0) << "memcheck saw the Finished check depend on a secret\n" << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 1 test"), std::string::npos) << run.log;
}

class FinishedConstTimeChild : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
#if TSRL_HAVE_MEMCHECK
    if (std::getenv(kChildEnv) == nullptr || !RUNNING_ON_VALGRIND)
      GTEST_SKIP() << "runs under valgrind only";
#else
    GTEST_SKIP() << "valgrind/memcheck.h is not installed";
#endif
    OpenerTest::SetUp();
    opened_ = true;
  }
  void TearDown() override {
    if (opened_) OpenerTest::TearDown();
  }
  bool opened_ = false;
};

TEST_F(FinishedConstTimeChild, TheExpectedValueIsComparedWithoutBranches) {
  for (const bool equal : {true, false}) {
    tsrl::test::KeyConn conn(tlsv1_2_client_method(), false);
    ASSERT_TRUE(conn.ok());
    SSL_CONNECTION* s = conn.sc();
    s->s3.change_cipher_spec = 1;
    s->s3.finish_md_len = 12;
    s->s3.peer_finish_md_len = 12;
    std::memset(s->s3.peer_finish_md, 0x5C, 12);
    unsigned char received[12];
    std::memset(received, 0x5C, sizeof(received));
    if (!equal) received[11] ^= 1;
    mc::secret(s->s3.peer_finish_md, 12);
    PACKET pkt;
    ASSERT_TRUE(PACKET_buf_init(&pkt, received, sizeof(received)));
    const TsrlMsgProcess ret = tls_process_finished(s, &pkt);
    mc::reveal(s->s3.peer_finish_md, 12);
    mc::reveal(s->s3.previous_server_finished, 12);
    EXPECT_EQ(ret, equal ? MSGPROC_FINISHED_READING : MSGPROC_ERROR);
    ERR_clear_error();
  }
}

}  // namespace
