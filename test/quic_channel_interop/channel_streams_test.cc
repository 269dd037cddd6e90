// Credit and limits between our client channel and ngtcp2's server: small flow-control windows
// that the server widens as it reads, the stream count it raises as streams end, and the
// spontaneous key update of a low packet threshold.
#include <gtest/gtest.h>

#include <vector>

#include "quic_channel_interop/channel_rig.h"
#include "support/bytes.h"

namespace tsrl::test {
namespace {

class ChannelStreams : public ChannelRig {
 protected:
  void up(EchoServerConfig scfg) {
    start(scfg);
    ASSERT_TRUE(handshake());
    ASSERT_FALSE(tsrl_quic_channel_is_term_any(ch_)) << cause_text();
  }
};

TEST_F(ChannelStreams, SmallServerWindowsAreWidenedAsItReads) {
  EchoServerConfig scfg;
  scfg.initial_max_data = 16384;
  scfg.initial_max_stream_data_bidi_remote = 4096;
  up(scfg);
  std::vector<Bytes> data;
  std::vector<EchoFlow*> flows;
  for (size_t n : {200000u, 70000u, 1u}) {
    data.push_back(random_data(rng_, n));
    flows.push_back(send(data.back()));
    ASSERT_NE(flows.back(), nullptr);
  }
  EXPECT_TRUE(run([&] {
    bool all = true;
    for (EchoFlow* f : flows) all = all && f->fin_read;
    return all || tsrl_quic_channel_is_term_any(ch_);
  }));
  ASSERT_FALSE(tsrl_quic_channel_is_term_any(ch_)) << cause_text();
  for (size_t i = 0; i < flows.size(); ++i) EXPECT_TRUE(flows[i]->in == data[i]) << i;
  // Far more than the first windows: only the server's MAX_DATA and MAX_STREAM_DATA let it by.
  EXPECT_GT(server_->bytes_echoed(), 16 * 16384u);
}

TEST_F(ChannelStreams, StreamCountRaisedAsStreamsEnd) {
  EchoServerConfig scfg;
  scfg.initial_max_streams_bidi = 2;
  up(scfg);
  EXPECT_EQ(tsrl_quic_channel_get_local_stream_count_avail(ch_, 0), 2u);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(run([&] { return tsrl_quic_channel_get_local_stream_count_avail(ch_, 0) >= 2; }))
        << "the server's MAX_STREAMS did not come";
    EXPECT_EQ(tsrl_quic_channel_is_new_local_stream_admissible(ch_, 0), 1);
    const Bytes a = random_data(rng_, 3000), b = random_data(rng_, 5000);
    EchoFlow* fa = send(a);
    EchoFlow* fb = send(b);
    ASSERT_NE(fa, nullptr);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(tsrl_quic_channel_get_local_stream_count_avail(ch_, 0), 0u);
    EXPECT_EQ(tsrl_quic_channel_is_new_local_stream_admissible(ch_, 0), 0);
    ASSERT_TRUE(
        run([&] { return (fa->fin_read && fb->fin_read) || tsrl_quic_channel_is_term_any(ch_); }));
    EXPECT_TRUE(fa->in == a);
    EXPECT_TRUE(fb->in == b);
  }
  EXPECT_FALSE(tsrl_quic_channel_is_term_any(ch_)) << cause_text();
}

TEST_F(ChannelStreams, SpontaneousKeyUpdateAtALowThreshold) {
  start();
  tsrl_quic_channel_set_txku_threshold_override(ch_, 20);
  ASSERT_TRUE(handshake());
  ASSERT_TRUE(echo(random_data(rng_, 100000))) << cause_text();
  run([] { return false; }, 1000);
  ASSERT_TRUE(echo(random_data(rng_, 100000))) << cause_text();
  // Every twenty packets, once the last update is acknowledged and three PTOs have passed.
  EXPECT_GE(tsrl_quic_channel_get_tx_key_epoch(ch_), 2u);
  EXPECT_EQ(tsrl_quic_channel_get_rx_key_epoch(ch_), tsrl_quic_channel_get_tx_key_epoch(ch_));
  EXPECT_FALSE(tsrl_quic_channel_is_term_any(ch_)) << cause_text();
  EXPECT_EQ(server_->fatal_error(), 0);
}

}  // namespace
}  // namespace tsrl::test
