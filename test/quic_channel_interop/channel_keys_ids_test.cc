// Our client channel against ngtcp2's server after the handshake: key updates started by either
// side, several times; the server's new connection ids; a stateless reset.
#include <gtest/gtest.h>

#include "quic_channel_interop/channel_rig.h"
#include "support/bytes.h"

namespace tsrl::test {
namespace {

class ChannelKeysIds : public ChannelRig {
 protected:
  void SetUp() override {
    ChannelRig::SetUp();
    start();
    ASSERT_TRUE(handshake());
    ASSERT_FALSE(tsrl_quic_channel_is_term_any(ch_)) << cause_text();
    ASSERT_TRUE(echo(random_data(rng_, 100))) << cause_text();
  }
  // Echoes until ngtcp2 has made the keys after those in use (it does so a while after each
  // update is confirmed), so that the count says how many updates happened.
  uint64_t settle(uint64_t want) {
    for (int i = 0; i < 50 && server_->key_updates() < want; ++i) {
      EXPECT_TRUE(echo(random_data(rng_, 300))) << cause_text();
      run([] { return false; }, 100);
    }
    return server_->key_updates();
  }
};

TEST_F(ChannelKeysIds, KeyUpdatesFromBothSidesSeveralTimes) {
  ASSERT_EQ(settle(1), 1u);
  ASSERT_EQ(tsrl_quic_channel_get_tx_key_epoch(ch_), 0u);
  ASSERT_EQ(tsrl_quic_channel_get_rx_key_epoch(ch_), 0u);
  uint64_t epoch = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // The server's update: we follow with ours, once.
    int rv = -1;
    for (int i = 0; i < 50 && rv != 0; ++i) {
      rv = server_->initiate_key_update(now_);
      if (rv != 0) run([] { return false; }, 100);
    }
    ASSERT_EQ(rv, 0) << ngtcp2_strerror(rv);
    ASSERT_TRUE(echo(random_data(rng_, 4000))) << cause_text();
    ++epoch;
    EXPECT_EQ(tsrl_quic_channel_get_rx_key_epoch(ch_), epoch);
    EXPECT_EQ(tsrl_quic_channel_get_tx_key_epoch(ch_), epoch);
    EXPECT_EQ(settle(epoch + 1), epoch + 1);

    // Ours: allowed once the last one is acknowledged and three PTOs have passed.
    int ok = 0;
    for (int i = 0; i < 50 && ok == 0; ++i) {
      ok = tsrl_quic_channel_trigger_txku(ch_);
      if (ok == 0) {
        EXPECT_TRUE(echo(random_data(rng_, 100))) << cause_text();
        run([] { return false; }, 100);
      }
    }
    ASSERT_EQ(ok, 1);
    // A second one right away is refused: the first is not acknowledged yet.
    EXPECT_EQ(tsrl_quic_channel_trigger_txku(ch_), 0);
    ++epoch;
    EXPECT_EQ(tsrl_quic_channel_get_tx_key_epoch(ch_), epoch);
    ASSERT_TRUE(echo(random_data(rng_, 4000))) << cause_text();
    EXPECT_EQ(tsrl_quic_channel_get_rx_key_epoch(ch_), epoch);
    EXPECT_EQ(tsrl_quic_channel_get_tx_key_epoch(ch_), epoch);  // the answer made no other
    EXPECT_EQ(settle(epoch + 1), epoch + 1);
  }
  EXPECT_FALSE(tsrl_quic_channel_is_term_any(ch_)) << cause_text();
  EXPECT_EQ(server_->fatal_error(), 0);
}

// Our limit of two ids lets the server issue one more; we move to it (sequence 1, nothing to
// retire) and the connection goes on.
TEST_F(ChannelKeysIds, MovesToTheServersNewConnectionId) {
  ASSERT_TRUE(echo(random_data(rng_, 2000))) << cause_text();
  ASSERT_EQ(server_->cids_issued(), 1u);
  // Every 1-RTT packet of ours went to the new id (it came with the server's first ones).
  ASSERT_EQ(server_->dcids_seen().size(), 1u);
  EXPECT_EQ(to_hex(server_->dcids_seen()[0]), to_hex(server_->issued_cids()[0]));
  EXPECT_NE(to_hex(server_->dcids_seen()[0]), to_hex(server_->initial_scid()));
  EXPECT_EQ(server_->cids_retired(), 0u);
  ASSERT_TRUE(echo(random_data(rng_, 20000))) << cause_text();
  EXPECT_EQ(server_->dcids_seen().size(), 1u);
  EXPECT_FALSE(tsrl_quic_channel_is_term_any(ch_)) << cause_text();
}

// A reset with the token of the id we send to ends the connection as the peer's: draining,
// nothing sent, then terminated.
TEST_F(ChannelKeysIds, StatelessReset) {
  ASSERT_TRUE(echo(random_data(rng_, 2000))) << cause_text();
  ASSERT_EQ(server_->send_stateless_reset(), 1);
  ASSERT_TRUE(run([&] { return tsrl_quic_channel_is_term_any(ch_) != 0; }, 1000));
  EXPECT_FALSE(tsrl_quic_channel_is_closing(ch_));
  const QUIC_TERMINATE_CAUSE* c = tsrl_quic_channel_get_terminate_cause(ch_);
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->remote);
  EXPECT_EQ(c->error_code, 0u) << cause_text();
  const uint64_t offered = link_->up().offered;
  EXPECT_TRUE(run([&] { return tsrl_quic_channel_is_terminated(ch_) != 0; }));
  EXPECT_EQ(link_->up().offered, offered) << "sent while draining";
}

// A reset whose token is not ours changes nothing.
TEST_F(ChannelKeysIds, DatagramWithAnotherTokenIsNoReset) {
  Bytes fake(40);
  for (auto& b : fake) b = static_cast<unsigned char>(rng_());
  fake[0] = 0x40 | (fake[0] & 0x3f);
  ASSERT_EQ(BIO_write(far_, fake.data(), static_cast<int>(fake.size())), 40);
  ASSERT_TRUE(echo(random_data(rng_, 2000))) << cause_text();
  EXPECT_FALSE(tsrl_quic_channel_is_term_any(ch_)) << cause_text();
}

}  // namespace
}  // namespace tsrl::test
