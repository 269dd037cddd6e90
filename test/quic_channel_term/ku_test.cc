// 1-RTT key updates both ways (RFC 9001 section 6) and the peer's connection ids with their
// limits (RFC 9000 sections 5.1.1, 5.1.2 and 19.15).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quic_channel_term/channel_fixture.h"

namespace tsrl::test::qterm {
namespace {

using Ku = ChannelTest;

TEST_F(Ku, OurUpdateWaitsForTheConfirmedHandshakeAndThenForAnAckOfTheNewKeys) {
  open();
  ch_->handshake_confirmed = 0;
  EXPECT_EQ(tsrl_quic_channel_trigger_txku(ch_), 0);
  ch_->handshake_confirmed = 1;
  ch_->tx_enc_level = kQuicEncLevelHandshake;
  EXPECT_EQ(tsrl_quic_channel_trigger_txku(ch_), 0);
  ch_->tx_enc_level = kQuicEncLevel1Rtt;
  EXPECT_EQ(tsrl_qtx_get_key_epoch(ch_->qtx), 0u);

  const uint64_t pn0 = send_one();
  ASSERT_EQ(tsrl_quic_channel_trigger_txku(ch_), 1);
  EXPECT_EQ(tsrl_qtx_get_key_epoch(ch_->qtx), 1u);
  EXPECT_EQ(ch_->txku_in_progress, 1u);
  EXPECT_EQ(ch_->txku_pn, pn0 + 1);
  EXPECT_EQ(ch_->ku_locally_initiated, 1u);
  EXPECT_EQ(ch_->rxku_expected, 1u);
  EXPECT_EQ(tsrl_quic_channel_trigger_txku(ch_), 0);

  // The next packet goes with the new keys: the peer opens it with its next key.
  const uint64_t pn1 = send_one();
  EXPECT_EQ(pn1, pn0 + 1);
  EXPECT_EQ(tsrl_qrx_get_key_epoch(qrx_), 1u);

  // An ACK of the old keys' packet does not end the update; one of the new keys' does.
  peer_acks_up_to(pn0);
  EXPECT_EQ(tsrl_quic_channel_trigger_txku(ch_), 0);
  peer_acks_up_to(pn1);
  // The next one waits three PTOs after that acknowledgement (RFC 9001 section 6.5).
  const TSRL_TIME cooldown = tsrl_time_add(t_, 3 * pto());
  EXPECT_EQ(tsrl_quic_channel_trigger_txku(ch_), 0);
  EXPECT_EQ(ch_->txku_cooldown_deadline, cooldown);
  t_ = cooldown - 1;
  EXPECT_EQ(tsrl_quic_channel_trigger_txku(ch_), 0);
  EXPECT_EQ(tsrl_qtx_get_key_epoch(ch_->qtx), 1u);
  t_ = cooldown;
  EXPECT_EQ(tsrl_quic_channel_trigger_txku(ch_), 1);
  EXPECT_EQ(tsrl_qtx_get_key_epoch(ch_->qtx), 2u);
}

// Updates requested at every packet against a peer that follows each of ours with its next
// packet and acknowledges at once: one is started only when the peer's packets of the new phase
// can be opened, after the receive side's updating period of one PTO (its other key slot holds
// the old key until then) and three PTOs after the acknowledgement of the last one. No packet
// of the peer's is lost on the way.
TEST_F(Ku, RequestedUpdatesWaitUntilThePeersNextPhaseCanBeOpened) {
  open();
  // A first round trip gives the PTO its measured size.
  peer_acks_up_to(send_one());
  uint64_t peer_pn = 0, peer_epoch = 0;
  TSRL_TIME followed_at = 0;
  int updates = 0, refused = 0;
  for (int round = 0; round < 160; ++round) {
    SCOPED_TRACE(round);
    if (tsrl_quic_channel_trigger_txku(ch_) == 1) {
      ++updates;
      if (updates > 1) {
        EXPECT_GE(t_, tsrl_time_add(followed_at, 3 * pto()));
      }
    } else {
      ++refused;
    }
    const uint64_t pn = send_one();
    // The peer opened it; a new phase of ours it follows at once, ready for the next.
    if (tsrl_qrx_get_key_epoch(qrx_) > peer_epoch) {
      ASSERT_EQ(tsrl_qrl_enc_level_set_key_update(tx_.get(), kQuicEncLevel1Rtt), 1);
      ASSERT_EQ(tsrl_qrx_key_update_timeout(qrx_, 1), 1);
      ++peer_epoch;
      followed_at = t_;
    }
    peer_acks_up_to(pn);
    peer_sends(peer_pn, Bytes{kQuicFrameTypePing});
    tick();
    EXPECT_EQ(tsrl_ackm_is_rx_pn_processable(ch_->ackm, peer_pn, kQuicPnSpaceApp), 0)
        << "packet " << peer_pn << " of the peer's epoch " << peer_epoch << " was not opened";
    EXPECT_EQ(tsrl_quic_channel_get_rx_key_epoch(ch_), peer_epoch);
    ++peer_pn;
    t_ = tsrl_time_add(t_, pto() / 8);
  }
  EXPECT_EQ(ch_->protocol_error, 0u);
  EXPECT_GE(updates, 3);
  EXPECT_GT(refused, updates);
  EXPECT_EQ(tsrl_qtx_get_key_epoch(ch_->qtx), static_cast<uint64_t>(updates));
}

TEST_F(Ku, ASpontaneousUpdateComesAtTheThresholdAndNotBeforeTheCooldownEnds) {
  open();
  tsrl_quic_channel_set_txku_threshold_override(ch_, 10);
  uint64_t last = 0;
  for (int i = 0; i < 10; ++i) last = send_one();
  EXPECT_EQ(tsrl_qtx_get_key_epoch(ch_->qtx), 0u);
  EXPECT_EQ(tsrl_qtx_get_cur_epoch_pkt_count(ch_->qtx, kQuicEncLevel1Rtt), 10u);
  last = send_one();
  EXPECT_EQ(tsrl_qtx_get_key_epoch(ch_->qtx), 1u);
  EXPECT_EQ(ch_->ku_locally_initiated, 1u);

  // Acknowledged: ten more packets in the new epoch wait out the three PTOs.
  peer_acks_up_to(last);
  for (int i = 0; i < 10; ++i) last = send_one();
  EXPECT_EQ(ch_->txku_in_progress, 0u);
  const TSRL_TIME cooldown = ch_->txku_cooldown_deadline;
  ASSERT_GT(cooldown, t_);
  send_one();
  EXPECT_EQ(tsrl_qtx_get_key_epoch(ch_->qtx), 1u);
  // The peer ends its own updating period so that it can open the next epoch.
  ASSERT_EQ(tsrl_qrx_key_update_timeout(qrx_, 1), 1);
  t_ = cooldown;
  send_one();
  EXPECT_EQ(tsrl_qtx_get_key_epoch(ch_->qtx), 2u);
}

TEST_F(Ku, APeerUpdateIsAnsweredWithOursOnce) {
  open();
  ch_->have_sent_any_pkt = 1;
  peer_sends(0, Bytes{kQuicFrameTypePing});
  ASSERT_EQ(qrx_read_all(), 1u);
  EXPECT_EQ(ch_->rxku_in_progress, 0u);

  ASSERT_EQ(peer_updates_and_sends(1), 1u);
  EXPECT_EQ(ch_->rxku_in_progress, 1u);
  EXPECT_EQ(ch_->rxku_pending_confirm, 1u);
  EXPECT_EQ(ch_->rxku_trigger_pn, 1u);
  EXPECT_EQ(ch_->rxku_update_end_deadline, tsrl_time_add(t_, pto()));
  EXPECT_EQ(ch_->rxku_expected, 0u);
  EXPECT_EQ(ch_->ku_locally_initiated, 0u);
  EXPECT_EQ(tsrl_qtx_get_key_epoch(ch_->qtx), 1u);
  EXPECT_EQ(ch_->txku_in_progress, 1u);
  EXPECT_NE(ch_->txp->want_ack & (1u << kQuicPnSpaceApp), 0u);

  // More packets of the new phase start nothing further.
  peer_sends(2, Bytes{kQuicFrameTypePing});
  ASSERT_EQ(qrx_read_all(), 1u);
  EXPECT_EQ(tsrl_qtx_get_key_epoch(ch_->qtx), 1u);
  EXPECT_EQ(ch_->protocol_error, 0u);
}

TEST_F(Ku, ThePeersAnswerToOurUpdateStartsNoOtherUpdate) {
  open();
  send_one();
  peer_sends(0, Bytes{kQuicFrameTypePing});
  ASSERT_EQ(qrx_read_all(), 1u);
  ASSERT_EQ(tsrl_quic_channel_trigger_txku(ch_), 1);
  EXPECT_EQ(ch_->rxku_expected, 1u);

  ASSERT_EQ(peer_updates_and_sends(1), 1u);
  EXPECT_EQ(ch_->rxku_in_progress, 1u);
  EXPECT_EQ(ch_->rxku_expected, 0u);
  EXPECT_EQ(ch_->ku_locally_initiated, 0u);
  EXPECT_EQ(tsrl_qtx_get_key_epoch(ch_->qtx), 1u);
}

TEST_F(Ku, AnotherPeerUpdateBeforeOurAckOfTheLastOneIsAKeyUpdateError) {
  open();
  ch_->have_sent_any_pkt = 1;
  ASSERT_EQ(peer_updates_and_sends(1), 1u);
  ASSERT_EQ(ch_->rxku_pending_confirm, 1u);

  // The updating period ends after one PTO; the receive layer may detect an update again.
  const TSRL_TIME end = ch_->rxku_update_end_deadline;
  t_ = end - 1;
  ch_rxku_tick(ch_);
  EXPECT_EQ(ch_->rxku_in_progress, 1u);
  t_ = end;
  ch_rxku_tick(ch_);
  EXPECT_EQ(ch_->rxku_in_progress, 0u);
  EXPECT_EQ(ch_->rxku_update_end_deadline, kTsrlTimeInfinite);
  EXPECT_EQ(ch_->qrx->el_set.el[kQuicEncLevel1Rtt].state, kQrlElStateProvNormal);
  EXPECT_EQ(ch_->protocol_error, 0u);

  (void)peer_updates_and_sends(2);
  EXPECT_EQ(ch_->protocol_error, 1u);
  EXPECT_EQ(ch_->terminate_cause.error_code, uint64_t{kQuicErrKeyUpdateError});
  EXPECT_EQ(ch_->terminate_cause.frame_type, 0u);
  EXPECT_EQ(cause_reason(), "RX key update again too soon");
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_TERMINATING_CLOSING);
}

TEST_F(Ku, APeerUpdateBeforeTheHandshakeIsConfirmedIsAKeyUpdateError) {
  open();
  ch_->have_sent_any_pkt = 1;
  ch_->handshake_confirmed = 0;
  (void)peer_updates_and_sends(1);
  EXPECT_EQ(ch_->terminate_cause.error_code, uint64_t{kQuicErrKeyUpdateError});
  EXPECT_EQ(cause_reason(), "RX key update again too soon");
}

TEST_F(Ku, OurAckOfTheTriggeringPacketEndsThePendingConfirmation) {
  open();
  send_one();
  ASSERT_EQ(tsrl_qrl_enc_level_set_key_update(tx_.get(), kQuicEncLevel1Rtt), 1);
  peer_sends(4, Bytes{kQuicFrameTypePing});
  tick();
  EXPECT_EQ(ch_->rxku_in_progress, 1u);
  EXPECT_EQ(ch_->rxku_trigger_pn, 4u);
  EXPECT_EQ(ch_->rxku_pending_confirm, 0u);
  const std::vector<txp::Packet> pkts = sent();
  const std::vector<txp::Frame> acks = frames_of(pkts, kQuicFrameTypeAckWithoutEcn);
  ASSERT_FALSE(acks.empty());
  EXPECT_EQ(acks[0].a, 4u);
}

struct AckSentCase {
  uint32_t space;
  uint64_t start, end;
  bool pending;
  bool done;
};

class AckSent : public ChannelTest, public ::testing::WithParamInterface<AckSentCase> {};

TEST_P(AckSent, OnlyAnApplicationAckCoveringTheTriggerConfirms) {
  ch_->rxku_trigger_pn = 20;
  ch_->rxku_pending_confirm = GetParam().pending;
  TSRL_QUIC_ACK_RANGE r{GetParam().start, GetParam().end};
  TSRL_QUIC_FRAME_ACK ack{};
  ack.ack_ranges = &r;
  ack.num_ack_ranges = 1;
  ch_on_txp_ack_tx(&ack, GetParam().space, ch_);
  EXPECT_EQ(ch_->rxku_pending_confirm_done, GetParam().done ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Acks, AckSent,
                         ::testing::Values(AckSentCase{kQuicPnSpaceApp, 10, 20, true, true},
                                           AckSentCase{kQuicPnSpaceApp, 20, 20, true, true},
                                           AckSentCase{kQuicPnSpaceApp, 21, 30, true, false},
                                           AckSentCase{kQuicPnSpaceApp, 0, 19, true, false},
                                           AckSentCase{kQuicPnSpaceHandshake, 0, 30, true, false},
                                           AckSentCase{kQuicPnSpaceApp, 0, 30, false, false}));

// Our update waits while the receive side alone is not ready: in its updating period (the old
// key still in its other slot) or with the peer's update not yet acknowledged.
struct RxStateCase {
  bool rx_updating;
  bool rx_pending_confirm;
  bool updates;
};

class RxState : public ChannelTest, public ::testing::WithParamInterface<RxStateCase> {};

TEST_P(RxState, OurUpdateWaitsForTheReceiveSide) {
  open();
  send_one();
  ch_->rxku_in_progress = GetParam().rx_updating;
  ch_->rxku_pending_confirm = GetParam().rx_pending_confirm;
  EXPECT_EQ(tsrl_quic_channel_trigger_txku(ch_), GetParam().updates ? 1 : 0);
  EXPECT_EQ(tsrl_qtx_get_key_epoch(ch_->qtx), GetParam().updates ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rx, RxState,
                         ::testing::Values(RxStateCase{false, false, true},
                                           RxStateCase{true, false, false},
                                           RxStateCase{false, true, false}));

// ---- The peer's connection ids ----

struct NcidCase {
  uint64_t seq;
  uint64_t rpt;
  uint64_t err;  // 0: accepted
  const char* reason;
  uint64_t cur_seq = 0;
  uint64_t cur_rpt = 0;
  bool replaced = false;
  std::vector<uint64_t> retired = {};
};

class Ncid : public ChannelTest, public ::testing::WithParamInterface<NcidCase> {};

TEST_P(Ncid, FromTheStartTheFrameReplacesRetiresOrBreaksTheLimits) {
  const NcidCase& c = GetParam();
  open();
  ch_->have_sent_any_pkt = 1;
  const QUIC_CONN_ID before = ch_->cur_remote_dcid;
  TSRL_QUIC_FRAME_NEW_CONN_ID f{};
  f.seq_num = c.seq;
  f.retire_prior_to = c.rpt;
  f.conn_id = cid_of(0x70, kPeerCidLen);  // the length the peer reads short headers with
  for (size_t i = 0; i < sizeof f.stateless_reset; ++i)
    f.stateless_reset[i] = static_cast<unsigned char>(0xa0 + i);
  tsrl_quic_channel_on_new_conn_id(ch_, &f);
  if (c.err != 0) {
    EXPECT_EQ(ch_->terminate_cause.error_code, c.err);
    EXPECT_EQ(ch_->terminate_cause.frame_type, uint64_t{kQuicFrameTypeNewConnId});
    EXPECT_EQ(cause_reason(), c.reason);
    EXPECT_TRUE(tsrl_quic_conn_id_eq(ch_->cur_remote_dcid, before));
    EXPECT_EQ(ch_->cur_remote_seq_num, 0u);
    EXPECT_EQ(ch_->cur_retire_prior_to, 0u);
    return;
  }
  EXPECT_EQ(ch_->protocol_error, 0u);
  EXPECT_EQ(ch_->cur_remote_seq_num, c.cur_seq);
  EXPECT_EQ(ch_->cur_retire_prior_to, c.cur_rpt);
  EXPECT_EQ(tsrl_quic_conn_id_eq(ch_->cur_remote_dcid, f.conn_id), c.replaced);
  EXPECT_TRUE(tsrl_quic_conn_id_eq(ch_->txp->args.cur_dcid, ch_->cur_remote_dcid));
  // The new id's token now identifies a stateless reset of this channel.
  void* owner = nullptr;
  uint64_t seq = 0;
  EXPECT_EQ(tsrl_quic_srtm_lookup(ch_->srtm, f.stateless_reset, 0, &owner, &seq), c.replaced);
  if (c.replaced) {
    EXPECT_EQ(owner, ch_);
    EXPECT_EQ(seq, c.seq);
  }
  // One RETIRE_CONNECTION_ID per retired number, sent to the peer.
  tick();
  std::vector<uint64_t> retired;
  for (const txp::Frame& r : frames_of(sent(), kQuicFrameTypeRetireConnId)) retired.push_back(r.a);
  std::sort(retired.begin(), retired.end());
  EXPECT_EQ(retired, c.retired);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, Ncid,
    ::testing::Values(
        NcidCase{1, 0, 0, "", 1, 0, true, {}}, NcidCase{2, 1, 0, "", 2, 1, true, {0}},
        NcidCase{11, 10, 0, "", 11, 10, true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        NcidCase{0, 0, 0, "", 0, 0, false, {}},
        NcidCase{3, 0, kQuicErrConnectionIdLimitError, "active_connection_id limit violated"},
        NcidCase{3, 1, kQuicErrConnectionIdLimitError, "active_connection_id limit violated"},
        NcidCase{12, 11, kQuicErrConnectionIdLimitError, "retiring connection id limit violated"}));

TEST_F(Ku, ARetiredIdsTokenIsForgotten) {
  open();
  ch_->have_sent_any_pkt = 1;
  // The token of id 0, as the peer's transport parameters give it.
  unsigned char token0[kQuicStatelessResetTokenLen];
  for (size_t i = 0; i < sizeof token0; ++i) token0[i] = static_cast<unsigned char>(i);
  ASSERT_EQ(tsrl_quic_srtm_add(ch_->srtm, ch_, 0, token0), 1);
  TSRL_QUIC_FRAME_NEW_CONN_ID f{};
  f.seq_num = 1;
  f.retire_prior_to = 1;
  f.conn_id = cid_of(0x30, 4);
  f.stateless_reset[0] = 0xee;
  tsrl_quic_channel_on_new_conn_id(ch_, &f);
  ASSERT_EQ(ch_->cur_retire_prior_to, 1u);
  // The queued frame is RETIRE_CONNECTION_ID for 0 (RFC 9000 section 19.16) and nothing more.
  const QUIC_CFQ_ITEM* item = tsrl_quic_cfq_get_priority_head(ch_->cfq, kQuicPnSpaceApp);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(tsrl_quic_cfq_item_get_frame_type(item), uint64_t{kQuicFrameTypeRetireConnId});
  const unsigned char* enc = tsrl_quic_cfq_item_get_encoded(item);
  EXPECT_EQ(to_hex(Bytes(enc, enc + tsrl_quic_cfq_item_get_encoded_len(item))), "1900");
  EXPECT_EQ(tsrl_quic_cfq_item_get_priority_next(item, kQuicPnSpaceApp), nullptr);
  void* owner = nullptr;
  uint64_t seq = 0;
  EXPECT_EQ(tsrl_quic_srtm_lookup(ch_->srtm, token0, 0, &owner, &seq), 0);
  EXPECT_EQ(tsrl_quic_srtm_lookup(ch_->srtm, f.stateless_reset, 0, &owner, &seq), 1);

  // A later frame repeating a known number with a lower retire-prior-to changes nothing.
  TSRL_QUIC_FRAME_NEW_CONN_ID again = f;
  again.retire_prior_to = 0;
  again.conn_id = cid_of(0x90, 4);
  tsrl_quic_channel_on_new_conn_id(ch_, &again);
  EXPECT_EQ(ch_->protocol_error, 0u);
  EXPECT_TRUE(tsrl_quic_conn_id_eq(ch_->cur_remote_dcid, f.conn_id));
  EXPECT_EQ(ch_->cur_retire_prior_to, 1u);
}

TEST_F(Ku, ANewIdWhoseTokenCannotBeStoredIsAConnectionIdLimitError) {
  open();
  ch_->have_sent_any_pkt = 1;
  unsigned char other[kQuicStatelessResetTokenLen] = {1};
  ASSERT_EQ(tsrl_quic_srtm_add(ch_->srtm, ch_, 1, other), 1);
  TSRL_QUIC_FRAME_NEW_CONN_ID f{};
  f.seq_num = 1;
  f.conn_id = cid_of(0x30, 4);
  tsrl_quic_channel_on_new_conn_id(ch_, &f);
  EXPECT_EQ(ch_->terminate_cause.error_code, uint64_t{kQuicErrConnectionIdLimitError});
  EXPECT_EQ(cause_reason(), "unable to store stateless reset token");
  EXPECT_EQ(ch_->cur_remote_seq_num, 0u);
}

TEST_F(Ku, APeerWithZeroLengthIdsMayIssueNone) {
  open();
  ch_->have_sent_any_pkt = 1;
  ch_->cur_remote_dcid = QUIC_CONN_ID{};
  TSRL_QUIC_FRAME_NEW_CONN_ID f{};
  f.seq_num = 1;
  f.conn_id = cid_of(0x30, 4);
  tsrl_quic_channel_on_new_conn_id(ch_, &f);
  EXPECT_EQ(ch_->terminate_cause.error_code, uint64_t{kQuicErrProtocolViolation});
  EXPECT_EQ(ch_->terminate_cause.frame_type, uint64_t{kQuicFrameTypeNewConnId});
  EXPECT_EQ(cause_reason(), "zero length connection id in use");
}

TEST_F(Ku, ANewIdIsIgnoredUnlessActive) {
  TSRL_QUIC_FRAME_NEW_CONN_ID f{};
  f.seq_num = 1;
  f.conn_id = cid_of(0x30, 4);
  tsrl_quic_channel_on_new_conn_id(ch_, &f);
  EXPECT_EQ(ch_->cur_remote_seq_num, 0u);
  EXPECT_EQ(ch_->protocol_error, 0u);
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_IDLE);
}

TEST_F(Ku, ReplacingTheLocalIdMovesItInTheManagerAndThePacketiser) {
  const QUIC_CONN_ID old_id = cid_of(0x11, 8);
  ASSERT_EQ(tsrl_quic_lcidm_debug_add(ch_->lcidm, ch_, &old_id, 5), 1);
  ch_->cur_local_cid = old_id;
  const QUIC_CONN_ID new_id = cid_of(0x44, 6);
  ASSERT_EQ(tsrl_quic_channel_replace_local_cid(ch_, &new_id), 1);
  EXPECT_TRUE(tsrl_quic_conn_id_eq(ch_->cur_local_cid, new_id));
  EXPECT_TRUE(tsrl_quic_conn_id_eq(ch_->txp->args.cur_scid, new_id));
  uint64_t seq = 0;
  void* owner = nullptr;
  EXPECT_EQ(tsrl_quic_lcidm_lookup(ch_->lcidm, &old_id, &seq, &owner), 0);
  ASSERT_EQ(tsrl_quic_lcidm_lookup(ch_->lcidm, &new_id, &seq, &owner), 1);
  EXPECT_EQ(seq, 100u);
  EXPECT_EQ(owner, ch_);
  // The old id is gone: a second replacement of it fails.
  ch_->cur_local_cid = old_id;
  EXPECT_EQ(tsrl_quic_channel_replace_local_cid(ch_, &new_id), 0);
}

}  // namespace
}  // namespace tsrl::test::qterm
