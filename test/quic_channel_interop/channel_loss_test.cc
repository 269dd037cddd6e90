// A 1 MiB echo between our client channel and ngtcp2's server over a lossy link: 10% and 30%
// loss, reordering and duplicates, and bursts of loss, both ways.
#include <gtest/gtest.h>

#include <string>

#include "quic_channel_interop/channel_rig.h"
#include "quic_channel_interop/recovery_audit.h"
#include "support/bytes.h"

namespace tsrl::test {
namespace {

struct LossCase {
  const char* name;
  LossSchedule sched;
};

// Runs the 1 MiB echo with the loss starting once the server holds the connection, and checks the
// recovery of the transfer against the channel's own records.
class ChannelLossRig : public ChannelRig {
 protected:
  void TearDown() override {
    audit_.detach();
    ChannelRig::TearDown();
  }
  void on_ticked() override { audit_.after_tick(); }

  void one_mebibyte_echo(const LossSchedule& sched) {
    // Loss backs the timers off far beyond a short idle period; the idle timeout is not tested
    // here.
    EchoServerConfig scfg;
    scfg.max_idle_timeout_ms = 3600000;
    ChannelConfig ccfg;
    ccfg.idle_ms = 3600000;
    start(scfg, ccfg);
    // The loss starts once the server holds the connection (a lost first Initial has its own
    // test): until the server's transport parameters arrive, the idle timeout is the channel's
    // default 30 s whatever it asked for, and backed-off probes at 30% loss may outlast it.
    ASSERT_TRUE(run([&] { return server_->accepted() || tsrl_quic_channel_is_term_any(ch_); }));
    ASSERT_TRUE(server_->accepted());
    link_->set_schedules(sched, sched);
    ASSERT_TRUE(run(
        [&] {
          return (tsrl_quic_channel_is_handshake_confirmed(ch_) &&
                  server_->handshake_completed()) ||
                 tsrl_quic_channel_is_term_any(ch_);
        },
        3600000))
        << "no handshake";
    ASSERT_FALSE(tsrl_quic_channel_is_term_any(ch_)) << cause_text();
    audit_.attach(ch_);

    const Bytes big = random_data(rng_, 1 << 20), small = random_data(rng_, 3000);
    EchoFlow* a = send(big);
    EchoFlow* b = send(small);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(
        run([&] { return (a->fin_read && b->fin_read) || tsrl_quic_channel_is_term_any(ch_); },
            3600000));
    ASSERT_FALSE(tsrl_quic_channel_is_term_any(ch_)) << cause_text();
    EXPECT_EQ(a->in.size(), big.size());
    EXPECT_TRUE(a->in == big);
    EXPECT_TRUE(b->in == small);
    EXPECT_TRUE(a->fin_read && b->fin_read);
    EXPECT_EQ(server_->bytes_echoed(), big.size() + small.size());
    EXPECT_EQ(link_->bio_failures(), 0u);
    for (const LinkCounts* c : {&link_->up(), &link_->down()}) {
      EXPECT_EQ(c->dropped > 0, sched.drop_pct > 0 || sched.burst_pct > 0);
      EXPECT_EQ(c->bursts > 0, sched.burst_pct > 0);
    }
    audit_.check();
    EXPECT_GT(audit_.watched(), 0u);
    if (sched.drop_pct > 0 || sched.burst_pct > 0) {
      EXPECT_GT(audit_.lost(), 0u);
      EXPECT_GT(audit_.requeued_ranges(), 0u);
    }
    audit_.detach();
    // The connection still closes cleanly.
    tsrl_quic_channel_local_close(ch_, 0, "done");
    EXPECT_TRUE(run([&] { return tsrl_quic_channel_is_terminated(ch_) != 0; }, 3600000));
  }

  RecoveryAudit audit_;
};

class ChannelLoss : public ChannelLossRig, public ::testing::WithParamInterface<LossCase> {};
class ChannelLossFirst : public ChannelRig {};
class ChannelTailLoss : public ChannelLossRig, public ::testing::WithParamInterface<uint64_t> {};

TEST_P(ChannelLoss, OneMebibyteEcho) { one_mebibyte_echo(GetParam().sched); }

// Seeds whose bursts of 6 at 3% took the tail of a flight and then the answers to probes until
// the backed-off timer outlasted the hour: the first six with probes of a PING alone, the others
// with one probe a timeout, whose datagrams a burst takes six timeouts in a row. Two probes that
// carry the lost data again bring them all through.
TEST_P(ChannelTailLoss, ProbesCarryTheLostTail) {
  rng_.seed(GetParam());
  one_mebibyte_echo({0, 0, 0, 3, 6});
  EXPECT_GT(audit_.probes_sent(), 0u);
}

// The first Initial (the ClientHello) is lost: the channel's probe must bring the handshake
// through. ngtcp2, like any server may, drops a connection whose first Initial lacks the start of
// the ClientHello, so probes of PING alone never get it going.
TEST_F(ChannelLossFirst, FirstInitialLost) {
  EchoServerConfig scfg;
  start(scfg, {}, {100, 0, 0, 0, 0}, {});
  // start() sent the first Initial; the link takes it and drops it.
  link_->pump(*server_, now_);
  link_->set_schedules({}, {});
  ASSERT_TRUE(handshake());
  EXPECT_FALSE(tsrl_quic_channel_is_term_any(ch_)) << cause_text();
  EXPECT_TRUE(echo(random_data(rng_, 1000))) << cause_text();
}

INSTANTIATE_TEST_SUITE_P(Seeds, ChannelTailLoss,
                         ::testing::Values(4, 95, 146, 167, 306, 323, 214, 338, 363, 373));

INSTANTIATE_TEST_SUITE_P(Loss, ChannelLoss,
                         ::testing::Values(LossCase{"clean", {}},
                                           LossCase{"drop10", {10, 0, 0, 0, 0}},
                                           LossCase{"drop30", {30, 0, 0, 0, 0}},
                                           LossCase{"drop10dup5reorder10", {10, 5, 10, 0, 0}},
                                           LossCase{"bursts", {0, 0, 0, 2, 4}}),
                         [](const ::testing::TestParamInfo<LossCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace tsrl::test
