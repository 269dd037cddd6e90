// The receive step of the channel's tick: the per-packet rules of RFC 9000 (peer address, source
// connection id, version, reserved bits), Retry and Version Negotiation, the hand-over of the
// other packets to the depacketiser, and the limit on packets that failed authentication.
#include <algorithm>
#include <cstring>

#include "internal/bsd_socket.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/packet.h"
#include "ssl/quic/quic_channel_local.h"
#include "ssl/quic/quic_engine.h"
#include "ssl/quic/quic_initial_secret.h"
#include "ssl/quic/quic_port.h"
#include "ssl/quic/quic_record_shared.h"
#include "ssl/quic/quic_rx_depack.h"
#include "ssl/quic/quic_wire_pkt.h"

namespace {

constexpr char kVnFailure[] = "version negotiation failure";

bool el_discarded(const QUIC_CHANNEL* ch, uint32_t el) {
  return (ch->el_discarded & (1u << el)) != 0;
}

// Same family, address and port as the current IPv4 peer.
bool same_ipv4_peer(const BIO_ADDR* a, const BIO_ADDR* b) {
  if (BIO_ADDR_family(a) != BIO_ADDR_family(b) || BIO_ADDR_rawport(a) != BIO_ADDR_rawport(b))
    return false;
  unsigned char ra[4] = {}, rb[4] = {};
  size_t la = sizeof ra, lb = sizeof rb;
  return BIO_ADDR_rawaddress(a, ra, &la) == 1 && BIO_ADDR_rawaddress(b, rb, &lb) == 1 && la == lb &&
         std::memcmp(ra, rb, la) == 0;
}

void free_token(const unsigned char* buf, size_t, void*) {
  TSRL_free(const_cast<unsigned char*>(buf));
}

// Accepts a Retry: new destination id, the token in every later Initial, the first Initial sent
// again under keys from the new id. 0 on a failure (an error may have been raised already).
int ch_retry(QUIC_CHANNEL* ch, const unsigned char* token, size_t token_len,
             const QUIC_CONN_ID* retry_scid) {
  // A server may not give back the id we chose (RFC 9000 section 17.2.5.2).
  if (tsrl_quic_conn_id_eq(*retry_scid, ch->init_dcid)) return 1;
  if (!tsrl_quic_tx_packetiser_set_cur_dcid(ch->txp, retry_scid)) return 0;
  auto* buf = static_cast<unsigned char*>(TSRL_memdup(token, token_len));
  if (buf == nullptr) return 0;
  if (!tsrl_quic_tx_packetiser_set_initial_token(ch->txp, buf, token_len, free_token, nullptr)) {
    TSRL_free(buf);
    tsrl_quic_channel_raise_protocol_error(ch, kQuicErrInvalidToken, 0, "received oversize token");
    return 0;
  }
  ch->retry_scid = *retry_scid;
  ch->doing_retry = 1;
  if (!tsrl_ackm_mark_packet_pseudo_lost(ch->ackm, kQuicPnSpaceInitial, 0)) return 0;
  return tsrl_quic_provide_initial_secret(ch_libctx(ch), ch_propq(ch), &ch->retry_scid, 0, ch->qrx,
                                          ch->qtx);
}

void ch_rx_handle_retry(QUIC_CHANNEL* ch, const TSRL_QRX_PKT* pkt) {
  const QUIC_PKT_HDR* hdr = pkt->hdr;
  if (ch->doing_retry || ch->is_server || ch->have_received_enc_pkt ||
      hdr->len <= kQuicRetryIntegrityTagLen)
    return;
  if (!tsrl_quic_validate_retry_integrity_tag(ch_libctx(ch), ch_propq(ch), hdr, &ch->init_dcid))
    return;
  if (!ch_retry(ch, hdr->data, hdr->len - kQuicRetryIntegrityTagLen, &hdr->src_conn_id))
    tsrl_quic_channel_raise_protocol_error(ch, kQuicErrInternalError, 0, "handling retry packet");
}

// A Version Negotiation packet that does not offer version 1 ends the connection at once.
void ch_rx_handle_version_neg(QUIC_CHANNEL* ch, const TSRL_QRX_PKT* pkt) {
  PACKET vpkt;
  if (!PACKET_buf_init(&vpkt, pkt->hdr->data, pkt->hdr->len)) return;
  unsigned long version = 0;
  while (PACKET_get_net_4(&vpkt, &version))
    if (version == kQuicVersion1) return;
  QUIC_TERMINATE_CAUSE tcause{};
  tcause.error_code = kQuicErrConnectionRefused;
  tcause.reason = kVnFailure;
  tcause.reason_len = sizeof kVnFailure - 1;
  ch_start_terminating(ch, &tcause, 1);
}

// The number space of a packet type; none (-1) for the unprotected types.
int pkt_space_of(uint32_t type) {
  const uint32_t el = tsrl_quic_pkt_type_to_enc_level(type);
  if (el == kQuicEncLevelNum) return -1;
  return static_cast<int>(tsrl_quic_enc_level_to_pn_space(static_cast<QuicEncLevel>(el)));
}

void ch_rx_handle_packet(QUIC_CHANNEL* ch, int channel_only) {
  TSRL_QRX_PKT* pkt = ch->qrx_pkt;
  const QUIC_PKT_HDR* hdr = pkt->hdr;
  if (ch->state != QUIC_CHANNEL_STATE_ACTIVE) return;
  const bool encrypted = hdr->type != kQuicPktTypeRetry && hdr->type != kQuicPktTypeVersionNeg;
  if (encrypted) {
    if (!ch->have_received_enc_pkt) {
      ch->init_scid = ch->cur_remote_dcid = hdr->src_conn_id;
      ch->have_received_enc_pkt = 1;
      (void)tsrl_quic_tx_packetiser_set_cur_dcid(ch->txp, &ch->init_scid);
    }
    if (el_discarded(ch, tsrl_quic_pkt_type_to_enc_level(hdr->type))) return;
  }
  // A client talks to one address only (RFC 9000 section 9).
  if (!ch->is_server && pkt->peer != nullptr &&
      BIO_ADDR_family(&ch->cur_peer_addr) == tsrl::net::kAfInet &&
      !same_ipv4_peer(pkt->peer, &ch->cur_peer_addr))
    return;
  if (!ch->is_server && ch->have_received_enc_pkt && hdr->type != kQuicPktType1Rtt &&
      (hdr->src_conn_id.id_len > kQuicMaxConnIdLen ||
       !tsrl_quic_conn_id_eq(hdr->src_conn_id, ch->init_scid)))
    return;
  if (hdr->type != kQuicPktType1Rtt && hdr->type != kQuicPktTypeVersionNeg &&
      hdr->version != kQuicVersion1)
    return;
  const bool had_processed_any_pkt = ch->have_processed_any_pkt;
  ch->have_processed_any_pkt = 1;
  if (encrypted && hdr->reserved != 0) {
    tsrl_quic_channel_raise_protocol_error(ch, kQuicErrProtocolViolation, 0,
                                           "packet header reserved bits");
    return;
  }
  switch (hdr->type) {
    case kQuicPktTypeInitial:
    case kQuicPktTypeHandshake:
    case kQuicPktType1Rtt:
      if (ch->is_server && hdr->type == kQuicPktTypeHandshake)
        (void)ch_discard_el(ch, kQuicEncLevelInitial);
      if (ch->rxku_in_progress && hdr->type == kQuicPktType1Rtt && pkt->pn >= ch->rxku_trigger_pn &&
          pkt->key_epoch < tsrl_qrx_get_key_epoch(ch->qrx)) {
        tsrl_quic_channel_raise_protocol_error(ch, kQuicErrKeyUpdateError, 0,
                                               "new packet with old keys");
        return;
      }
      if (!ch->is_server && hdr->type == kQuicPktTypeInitial && hdr->token_len > 0) {
        tsrl_quic_channel_raise_protocol_error(ch, kQuicErrProtocolViolation, 0,
                                               "client received initial token");
        return;
      }
      (void)tsrl_quic_handle_frames(ch, pkt);
      if (ch->did_crypto_frame) (void)ch_tick_tls(ch, channel_only);
      break;
    case kQuicPktTypeRetry:
      ch_rx_handle_retry(ch, pkt);
      break;
    case kQuicPktTypeVersionNeg:
      if (!had_processed_any_pkt) ch_rx_handle_version_neg(ch, pkt);
      break;
    default:  // 0-RTT packets are not taken
      break;
  }
}

// Too many packets that failed authentication end the connection (RFC 9001 section 6.6).
void ch_rx_check_forged_pkt_limit(QUIC_CHANNEL* ch) {
  uint64_t limit = ~uint64_t{0};
  for (uint32_t el = kQuicEncLevelInitial; el <= ch->rx_enc_level; ++el)
    if (!el_discarded(ch, el))
      limit = std::min(limit, tsrl_qrx_get_max_forged_pkt_count(ch->qrx, el));
  if (tsrl_qrx_get_cur_forged_pkt_count(ch->qrx) >= limit)
    tsrl_quic_channel_raise_protocol_error(ch, kQuicErrAeadLimitReached, 0, "forgery limit");
}

}  // namespace

bool ch_rx(QUIC_CHANNEL* ch, int channel_only) {
  // A client hears nothing before it has spoken.
  if (!ch->is_server && !ch->have_sent_any_pkt) return false;
  bool handled_any = false;
  bool answer_closing = false;
  bool made_urgent = false;
  bool cut = false;
  TSRL_QRX_PKT* pkt = nullptr;
  while (!cut && tsrl_qrx_read_pkt(ch->qrx, &pkt)) {
    if (ch->state == QUIC_CHANNEL_STATE_TERMINATING_CLOSING) {
      tsrl_quic_tx_packetiser_record_received_closing_bytes(ch->txp, pkt->hdr->len);
      const uint64_t n = ++ch->closing_rx_count;
      answer_closing = answer_closing || (n & (n - 1)) == 0;
    }
    if (!handled_any) {
      ch_update_idle(ch);
      ch_update_ping_deadline(ch);
      handled_any = true;
    }
    const int space = pkt_space_of(pkt->hdr->type);
    const bool was_urgent = tsrl_ackm_is_ack_urgent(ch->ackm, space);
    ch->qrx_pkt = pkt;
    ch_rx_handle_packet(ch, channel_only);
    // An ACK of in-order packets waits for the rest of the batch; one that shows the peer a
    // loss or reordering goes before the later datagrams are processed (RFC 9000 section
    // 13.2.1), once the packets coalesced in this datagram are.
    made_urgent = made_urgent || (!was_urgent && tsrl_ackm_is_ack_urgent(ch->ackm, space));
    cut = made_urgent && tsrl_qrx_processed_read_pending(ch->qrx) &&
          !tsrl_qrx_next_pkt_in_datagram(ch->qrx, pkt->datagram_id);
    tsrl_qrx_pkt_release(pkt);
    ch->qrx_pkt = nullptr;
    ch->have_sent_ack_eliciting_since_rx = 0;
  }
  ch_rx_check_forged_pkt_limit(ch);
  // While closing, the CONNECTION_CLOSE goes again in answer to the 1st, 2nd, 4th, 8th...
  // packet received, so that a peer (or whoever replays its packets) draws a few answers and
  // not one per packet (RFC 9000 section 10.2.1).
  if (answer_closing) ch->conn_close_queued = 1;
  return cut;
}
