// Constant-time checks of packet protection under valgrind's memcheck: with the traffic secrets and
// the payloads marked secret, writing and coalescing packets of every suite, across a key update,
// takes no branch and no memory index that depends on them. The ciphertext, and the header bytes
// masked from it, stay secret to memcheck; only their lengths are public.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "quic_record_tx/qtx_fixture.h"
#include "support/memcheck.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define TSRL_HAVE_MEMCHECK 1
#else
#define TSRL_HAVE_MEMCHECK 0
#endif

namespace {

namespace memcheck = tsrl::test::memcheck;
using tsrl::test::Bytes;
using namespace tsrl::test::qtx;

constexpr const char* kChildEnv = "TESSREL_QUIC_QTX_CT_CHILD";

TEST(QtxConstTime, UnderMemcheck) {
  if (const std::string why = memcheck::unavailable(); !why.empty()) GTEST_SKIP() << why;
  if (std::getenv(kChildEnv) != nullptr) GTEST_SKIP() << "the child run";
  const auto run = memcheck::run_self(std::string(kChildEnv) + "=1", "QtxConstTimeChild.*");
  EXPECT_EQ(run.status, 0) << run.log;
  EXPECT_NE(run.log.find("[  PASSED  ] 1 test"), std::string::npos) << run.log;
}

class QtxConstTimeChild : public tsrl::test::OpenerTest {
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

TEST_F(QtxConstTimeChild, ProtectingPacketsOfEverySuite) {
  for (uint32_t suite = 1; suite <= 3; ++suite) {
    TSRL_QTX_ARGS args{};
    args.mdpl = kQtxMinMdpl;
    QtxPtr qtx(tsrl_qtx_new(&args));
    ASSERT_NE(qtx, nullptr);
    unsigned char secret[48];
    std::memset(secret, 0x5a, sizeof(secret));
    const size_t len = tsrl_qrl_get_suite_secret_len(suite);
    memcheck::secret(secret, sizeof(secret));
    ASSERT_EQ(
        tsrl_qtx_provide_secret(qtx.get(), kQuicEncLevelHandshake, suite, nullptr, secret, len), 1);
    ASSERT_EQ(tsrl_qtx_provide_secret(qtx.get(), kQuicEncLevel1Rtt, suite, nullptr, secret, len),
              1);
    Bytes body = payload(300, 0x21);
    memcheck::secret(body.data(), body.size());
    const TSRL_QTX_IOVEC iov{body.data(), body.size()};
    for (int update = 0; update < 2; ++update) {
      for (uint32_t type : {kQuicPktTypeHandshake, kQuicPktType1Rtt}) {
        QUIC_PKT_HDR hdr = make_hdr(type, 4);
        TSRL_QTX_PKT pkt{};
        pkt.hdr = &hdr;
        pkt.iovec = &iov;
        pkt.num_iovec = 1;
        pkt.pn = 0x1234 + static_cast<uint64_t>(update);
        pkt.flags = kQtxPktFlagCoalesce;
        ASSERT_EQ(tsrl_qtx_write_pkt(qtx.get(), &pkt), 1);
      }
      ASSERT_EQ(tsrl_qtx_trigger_key_update(qtx.get()), 1);
    }
    BIO_MSG m{};
    while (tsrl_qtx_pop_net(qtx.get(), &m) == 1) {
    }
    memcheck::reveal(secret, sizeof(secret));
    memcheck::reveal(body.data(), body.size());
  }
}

}  // namespace
