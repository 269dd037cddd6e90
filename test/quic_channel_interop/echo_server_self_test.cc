// The echo server and the lossy link, proved with ngtcp2's own client on the library's datagram
// BIO pair before the channel runs against them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "quic_channel_interop/ngtcp2_client.h"
#include "quic_channel_interop/ngtcp2_rig.h"
#include "support/bytes.h"
#include "support/lossy_link.h"
#include "support/ngtcp2_echo_server.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/bio.h"

namespace tsrl::test {
namespace {

struct LossCase {
  const char* name;
  LossSchedule sched;
};

class EchoServerSelfTest : public OpenerTest, public ::testing::WithParamInterface<LossCase> {};

// A handshake and a 256 KiB echo on two streams, through the link both ways.
TEST_P(EchoServerSelfTest, Ngtcp2ClientGetsItsBytesBack) {
  const LossCase& c = GetParam();
  std::mt19937_64 rng = seeded_rng();
  BioPair pair;
  EchoServerConfig cfg;
  cfg.seed = rng();
  // Loss backs the timers off far beyond a short idle period: the idle timeout is not tested here.
  cfg.max_idle_timeout_ms = 86400000;
  Ngtcp2EchoServer server(cfg);
  LossyLink link(pair.far, c.sched, c.sched, rng());
  Ngtcp2Client client(pair.near, rng());
  uint64_t now = 1000 * kMs;
  ASSERT_EQ(client.start("tsrl-echo", now, 86400000), 1);

  ASSERT_TRUE(run(client, link, server, now, now + 86400000 * kMs, [&] {
    return (client.handshake_completed() && server.handshake_completed()) || client.error() != 0;
  })) << "no handshake";
  ASSERT_EQ(client.error(), 0) << ngtcp2_strerror(client.error());
  EXPECT_TRUE(server.handshake_completed());
  EXPECT_EQ(server.alpn_selected(), "tsrl-echo");

  const Bytes a = random_data(rng, 256 << 10), b = random_data(rng, 4000);
  const int64_t sa = client.send(a), sb = client.send(b);
  ASSERT_GE(sa, 0);
  ASSERT_GE(sb, 0);
  EXPECT_TRUE(run(client, link, server, now, now + 86400000 * kMs, [&] {
    return (client.stream(sa).fin && client.stream(sb).fin) || client.error() != 0;
  }));
  ASSERT_EQ(client.error(), 0) << ngtcp2_strerror(client.error());
  EXPECT_TRUE(client.stream(sa).received == a);
  EXPECT_TRUE(client.stream(sb).received == b);
  EXPECT_EQ(server.bytes_echoed(), a.size() + b.size());
  EXPECT_EQ(link.bio_failures(), 0u);

  // The schedule did what it says: single drops within five standard deviations of their
  // rate, bursts present.
  for (const LinkCounts* k : {&link.up(), &link.down()}) {
    if (c.sched.drop_pct == 0 && c.sched.burst_pct == 0) {
      EXPECT_EQ(k->dropped, 0u);
      EXPECT_EQ(k->delivered, k->offered + k->duplicated);
    } else if (c.sched.burst_pct == 0) {
      const double n = static_cast<double>(k->offered), p = c.sched.drop_pct / 100.0;
      EXPECT_NEAR(static_cast<double>(k->dropped), n * p, 5 * std::sqrt(n * p * (1 - p)));
    } else {
      EXPECT_GE(k->dropped, k->bursts);
      EXPECT_LE(k->dropped, k->bursts * c.sched.burst_len);
    }
    EXPECT_EQ(k->duplicated > 0, c.sched.dup_pct > 0);
    EXPECT_EQ(k->reordered > 0, c.sched.reorder_pct > 0);
    EXPECT_EQ(k->bursts > 0, c.sched.burst_pct > 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Loss, EchoServerSelfTest,
                         ::testing::Values(LossCase{"clean", {}},
                                           LossCase{"drop30", {30, 0, 0, 0, 0}},
                                           LossCase{"drop10dup5reorder10", {10, 5, 10, 0, 0}},
                                           LossCase{"bursts", {0, 0, 0, 3, 6}}),
                         [](const ::testing::TestParamInfo<LossCase>& i) {
                           return std::string(i.param.name);
                         });

// The link alone: a fixed seed gives the same schedule every time, and the counts add up.
class LossyLinkTest : public OpenerTest {};

TEST_F(LossyLinkTest, ScheduleIsSeededAndCounted) {
  struct Collect : DatagramPeer {
    std::vector<Bytes> got;
    void on_datagram(const Bytes& d, uint64_t) override { got.push_back(d); }
    bool next_datagram(Bytes*) override { return false; }
  };
  std::vector<Bytes> runs[2];
  LinkCounts counts[2];
  for (int r = 0; r < 2; ++r) {
    BioPair pair;
    LossyLink link(pair.far, {20, 10, 10, 2, 4}, {}, 42);
    Collect peer;
    for (unsigned i = 0; i < 1000; ++i) {
      const unsigned char d[4] = {static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i),
                                  0, 1};
      ASSERT_EQ(BIO_write(pair.near, d, 4), 4);
      link.pump(peer, 0);
    }
    link.release_held(peer, 0);
    runs[r] = peer.got;
    counts[r] = link.up();
  }
  EXPECT_EQ(runs[0], runs[1]);
  const LinkCounts& k = counts[0];
  EXPECT_EQ(k.offered, 1000u);
  EXPECT_EQ(k.delivered, runs[0].size());
  EXPECT_EQ(k.delivered + k.dropped, k.offered + k.duplicated);
  EXPECT_GT(k.bursts, 0u);
  EXPECT_GT(k.reordered, 0u);
  // A reordered datagram arrives after one sent later than itself.
  size_t inversions = 0;
  for (size_t i = 1; i < runs[0].size(); ++i)
    if (runs[0][i] < runs[0][i - 1]) ++inversions;
  EXPECT_GE(inversions, k.reordered / 2);
}

}  // namespace
}  // namespace tsrl::test
