// The 1-RTT key update in both directions (RFC 9001 section 6) and the destination connection
// ids the peer issues (RFC 9000 sections 5.1 and 19.15 to 19.16).
#include "internal/mem.h"
#include "internal/packet.h"
#include "ssl/quic/quic_channel_local.h"
#include "ssl/quic/quic_statm.h"
#include "tessrel/buffer.h"

namespace {

// The peer may retire at most this many of its ids at once before we owe too many frames.
constexpr uint64_t kMaxRetireStep = 10;
// Nor may it make us owe more unacknowledged retirements than this in all (RFC 9000 section
// 5.1.2 asks for at least twice our active_connection_id_limit of 2), else the queue of them
// grows while the peer holds its acknowledgements back.
constexpr uint64_t kMaxRetireOwed = 32;
// RETIRE_CONNECTION_ID goes before stream data of the same space.
constexpr uint32_t kRetireConnIdPriority = 1;

TSRL_TIME ch_three_pto(QUIC_CHANNEL* ch) {
  return tsrl_time_mul(tsrl_ackm_get_pto_duration(ch->ackm), 3);
}

// Ends a finished update first: once a packet with the new keys was acknowledged, the next
// update waits three PTOs (RFC 9001 section 6.5).
bool txku_in_progress(QUIC_CHANNEL* ch) {
  const uint64_t largest_acked = tsrl_ackm_get_largest_acked(ch->ackm, kQuicPnSpaceApp);
  // Nothing acknowledged yet reads as the invalid number, which is no acknowledgement.
  if (ch->txku_in_progress && largest_acked != kQuicPnInvalid && largest_acked >= ch->txku_pn) {
    ch->txku_in_progress = 0;
    ch->txku_cooldown_deadline = tsrl_time_add(ch_now(ch), ch_three_pto(ch));
  }
  return ch->txku_in_progress != 0;
}

bool txku_allowed(QUIC_CHANNEL* ch) {
  return ch->tx_enc_level == kQuicEncLevel1Rtt && ch->handshake_confirmed && !txku_in_progress(ch);
}

// Whether an update we start now can be followed by the peer at once: besides the rules above,
// the three PTOs after the last one passed, and the receive side out of its updating period (its
// other key slot still holds the old key, so the peer's packets of the new phase would be
// discarded) with the peer's update acknowledged.
bool txku_timely(QUIC_CHANNEL* ch) {
  return txku_allowed(ch) && ch_now(ch) >= ch->txku_cooldown_deadline && !ch->rxku_in_progress &&
         !ch->rxku_pending_confirm;
}

bool txku_recommendable(QUIC_CHANNEL* ch) {
  if (!txku_timely(ch)) return false;
  const uint64_t threshold = ch->txku_threshold_override != UINT64_MAX
                                 ? ch->txku_threshold_override
                                 : tsrl_qtx_get_max_epoch_pkt_count(ch->qtx, kQuicEncLevel1Rtt) / 2;
  return tsrl_qtx_get_cur_epoch_pkt_count(ch->qtx, kQuicEncLevel1Rtt) >= threshold;
}

void free_retire_conn_id(unsigned char* buf, size_t /*buf_len*/, void* arg) {
  --static_cast<QUIC_CHANNEL*>(arg)->num_retire_conn_id_owed;
  TSRL_free(buf);
}

int ch_enqueue_retire_conn_id(QUIC_CHANNEL* ch, uint64_t seq_num) {
  // The token of a retired id no longer identifies a reset from the peer.
  (void)tsrl_quic_srtm_remove(ch->srtm, ch, seq_num);
  BUF_MEM* buf = BUF_MEM_new();
  WPACKET wpkt;
  // The buffer grows in steps: its length is not what was written.
  size_t encoded_len = 0;
  bool ok = buf != nullptr && WPACKET_init(&wpkt, buf);
  if (ok) {
    ok = tsrl_quic_wire_encode_frame_retire_conn_id(&wpkt, seq_num) &&
         WPACKET_get_total_written(&wpkt, &encoded_len) && WPACKET_finish(&wpkt);
    if (!ok) WPACKET_cleanup(&wpkt);
  }
  if (ok) {
    auto* encoded = reinterpret_cast<unsigned char*>(buf->data);
    ok = tsrl_quic_cfq_add_frame(ch->cfq, kRetireConnIdPriority, kQuicPnSpaceApp,
                                 kQuicFrameTypeRetireConnId, 0, encoded, encoded_len,
                                 free_retire_conn_id, ch) != nullptr;
    // The queue now owns the bytes.
    if (ok) {
      buf->data = nullptr;
      ++ch->num_retire_conn_id_owed;
    }
  }
  BUF_MEM_free(buf);
  if (!ok) {
    tsrl_quic_channel_raise_protocol_error(ch, kQuicErrInternalError, kQuicFrameTypeNewConnId,
                                           "internal error enqueueing retire conn id");
    return 0;
  }
  return 1;
}

}  // namespace

void ch_trigger_txku(QUIC_CHANNEL* ch) {
  const uint64_t next_pn = tsrl_quic_tx_packetiser_get_next_pn(ch->txp, kQuicPnSpaceApp);
  if (next_pn > kTsrlQuicVlintMax || !tsrl_qtx_trigger_key_update(ch->qtx)) {
    tsrl_quic_channel_raise_protocol_error(ch, kQuicErrInternalError, 0, "key update");
    return;
  }
  ch->txku_in_progress = 1;
  ch->txku_pn = next_pn;
  ch->rxku_expected = ch->ku_locally_initiated;
}

int tsrl_quic_channel_trigger_txku(QUIC_CHANNEL* ch) {
  if (!txku_timely(ch)) return 0;
  ch->ku_locally_initiated = 1;
  ch_trigger_txku(ch);
  return 1;
}

void ch_maybe_trigger_spontaneous_txku(QUIC_CHANNEL* ch) {
  if (!txku_recommendable(ch)) return;
  ch->ku_locally_initiated = 1;
  ch_trigger_txku(ch);
}

void rxku_detected(uint64_t pn, void* arg) {
  auto* ch = static_cast<QUIC_CHANNEL*>(arg);
  // A further update before our ACK of the last one is a key update error (RFC 9001 section 6.2).
  if (!ch->handshake_confirmed || ch->rxku_pending_confirm) {
    tsrl_quic_channel_raise_protocol_error(ch, kQuicErrKeyUpdateError, 0,
                                           "RX key update again too soon");
    return;
  }
  const bool was_ours = ch->ku_locally_initiated != 0;
  ch->ku_locally_initiated = 0;
  ch->rxku_in_progress = 1;
  ch->rxku_pending_confirm = 1;
  ch->rxku_trigger_pn = pn;
  ch->rxku_update_end_deadline = tsrl_time_add(ch_now(ch), tsrl_ackm_get_pto_duration(ch->ackm));
  ch->rxku_expected = 0;
  // The peer's own update is answered with ours; the answer to ours is not.
  if (!was_ours) ch_trigger_txku(ch);
  tsrl_quic_tx_packetiser_schedule_ack(ch->txp, kQuicPnSpaceApp);
}

void ch_rxku_tick(QUIC_CHANNEL* ch) {
  if (!ch->rxku_in_progress || ch_now(ch) < ch->rxku_update_end_deadline) return;
  ch->rxku_update_end_deadline = kTsrlTimeInfinite;
  ch->rxku_in_progress = 0;
  if (!tsrl_qrx_key_update_timeout(ch->qrx, /*normal=*/1))
    tsrl_quic_channel_raise_protocol_error(ch, kQuicErrInternalError, 0,
                                           "RXKU cooldown internal error");
}

void ch_on_txp_ack_tx(const TSRL_QUIC_FRAME_ACK* ack, uint32_t pn_space, void* arg) {
  auto* ch = static_cast<QUIC_CHANNEL*>(arg);
  if (pn_space != kQuicPnSpaceApp || !ch->rxku_pending_confirm ||
      !tsrl_quic_frame_ack_contains_pn(ack, ch->rxku_trigger_pn))
    return;
  ch->rxku_pending_confirm_done = 1;
}

void tsrl_quic_channel_on_new_conn_id(QUIC_CHANNEL* ch, const TSRL_QUIC_FRAME_NEW_CONN_ID* f) {
  if (ch->state != QUIC_CHANNEL_STATE_ACTIVE) return;
  // RFC 9000 section 19.15: a peer that chose zero-length ids may not issue others.
  if (ch->cur_remote_dcid.id_len == 0) {
    tsrl_quic_channel_raise_protocol_error(ch, kQuicErrProtocolViolation, kQuicFrameTypeNewConnId,
                                           "zero length connection id in use");
    return;
  }
  const uint64_t new_seq =
      ch->cur_remote_seq_num > f->seq_num ? ch->cur_remote_seq_num : f->seq_num;
  const uint64_t new_rpt =
      ch->cur_retire_prior_to > f->retire_prior_to ? ch->cur_retire_prior_to : f->retire_prior_to;
  // We keep one id of the peer's and offered an active_connection_id_limit of 2.
  if (new_seq - new_rpt > 1) {
    tsrl_quic_channel_raise_protocol_error(ch, kQuicErrConnectionIdLimitError,
                                           kQuicFrameTypeNewConnId,
                                           "active_connection_id limit violated");
    return;
  }
  if (new_rpt - ch->cur_retire_prior_to > kMaxRetireStep ||
      new_rpt - ch->cur_retire_prior_to > kMaxRetireOwed - ch->num_retire_conn_id_owed) {
    tsrl_quic_channel_raise_protocol_error(ch, kQuicErrConnectionIdLimitError,
                                           kQuicFrameTypeNewConnId,
                                           "retiring connection id limit violated");
    return;
  }
  if (new_seq > ch->cur_remote_seq_num) {
    if (!tsrl_quic_srtm_add(ch->srtm, ch, new_seq, f->stateless_reset)) {
      tsrl_quic_channel_raise_protocol_error(ch, kQuicErrConnectionIdLimitError,
                                             kQuicFrameTypeNewConnId,
                                             "unable to store stateless reset token");
      return;
    }
    ch->cur_remote_seq_num = new_seq;
    ch->cur_remote_dcid = f->conn_id;
    (void)tsrl_quic_tx_packetiser_set_cur_dcid(ch->txp, &ch->cur_remote_dcid);
  }
  while (new_rpt > ch->cur_retire_prior_to) {
    if (!ch_enqueue_retire_conn_id(ch, ch->cur_retire_prior_to)) break;
    ++ch->cur_retire_prior_to;
  }
}

int tsrl_quic_channel_replace_local_cid(QUIC_CHANNEL* ch, const QUIC_CONN_ID* conn_id) {
  if (!tsrl_quic_lcidm_debug_remove(ch->lcidm, &ch->cur_local_cid)) return 0;
  ch->cur_local_cid = *conn_id;
  if (!tsrl_quic_tx_packetiser_set_cur_scid(ch->txp, &ch->cur_local_cid)) return 0;
  // A sequence number well above those the manager issues itself.
  return tsrl_quic_lcidm_debug_add(ch->lcidm, ch, &ch->cur_local_cid, 100);
}
