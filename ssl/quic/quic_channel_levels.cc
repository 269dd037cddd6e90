// The channel's side of the handshake layer: the crypto streams it writes and reads, the traffic
// secrets it provisions into the record layers, handshake completion and confirmation, and the
// discarding of the Initial and Handshake encryption levels (RFC 9001 section 4).
#include "internal/mem.h"
#include "ssl/quic/quic_channel_local.h"
#include "ssl/quic/quic_rx_depack.h"

namespace {

constexpr uint64_t kFrameTypeCrypto = 0x06;
constexpr uint64_t kFrameTypeHandshakeDone = 0x1e;
constexpr uint64_t kAlertMissingExtension = 109;
// The Handshake flight's messages besides its certificate list and certificate request, at the
// handshake layer's own limits: encrypted extensions (20,000 bytes), certificate verify (65,539)
// and finished (64), with their headers.
constexpr uint64_t kHandshakeFlightRest = 96 * 1024;

QuicPnSpace space_of(uint32_t enc_level) {
  return tsrl_quic_enc_level_to_pn_space(static_cast<QuicEncLevel>(enc_level));
}

// A receive buffer holds bytes the handshake has not read; a failed query counts as holding.
bool crypto_recv_pending(QUIC_CHANNEL* ch, uint32_t enc_level) {
  QUIC_RSTREAM* rs = ch->crypto_recv[space_of(enc_level)];
  if (rs == nullptr) return false;
  size_t avail = 0;
  int fin = 0;
  return !tsrl_quic_rstream_available(rs, &avail, &fin) || avail > 0;
}

// Data left at a lower level when the handshake moved on would never be read (RFC 9001
// section 4.1.3): 0 after raising the error.
int check_lower_levels_drained(QUIC_CHANNEL* ch, uint32_t below, bool skip_0rtt) {
  for (uint32_t el = kQuicEncLevelInitial; el < below; ++el) {
    if (skip_0rtt && el == kQuicEncLevel0Rtt) continue;
    if (crypto_recv_pending(ch, el)) {
      tsrl_quic_channel_raise_protocol_error(ch, kQuicErrProtocolViolation, kFrameTypeCrypto,
                                             "crypto stream data in wrong EL");
      return 0;
    }
  }
  return 1;
}

}  // namespace

int ch_on_crypto_send(const unsigned char* buf, size_t buf_len, size_t* consumed, void* arg) {
  auto* ch = static_cast<QUIC_CHANNEL*>(arg);
  QUIC_SSTREAM* ss = ch->crypto_send[space_of(ch->tx_enc_level)];
  if (ss == nullptr) return 0;
  return tsrl_quic_sstream_append(ss, buf, buf_len, consumed);
}

int ch_on_crypto_recv_record(const unsigned char** buf, size_t* bytes_read, void* arg) {
  auto* ch = static_cast<QUIC_CHANNEL*>(arg);
  if (!check_lower_levels_drained(ch, ch->rx_enc_level, true)) return 0;
  QUIC_RSTREAM* rs = ch->crypto_recv[space_of(ch->rx_enc_level)];
  if (rs == nullptr) return 0;
  int fin = 0;
  return tsrl_quic_rstream_get_record(rs, buf, bytes_read, &fin);
}

int ch_on_crypto_release_record(size_t bytes_read, void* arg) {
  auto* ch = static_cast<QUIC_CHANNEL*>(arg);
  const QuicPnSpace space = space_of(ch->rx_enc_level);
  QUIC_RSTREAM* rs = ch->crypto_recv[space];
  if (rs == nullptr) return 0;
  TSRL_RTT_INFO rtt{};
  tsrl_statm_get_rtt_info(&ch->statm, &rtt);
  if (!tsrl_quic_rxfc_on_retire(&ch->crypto_rxfc[space], bytes_read, rtt.smoothed_rtt)) return 0;
  // The packets that arrived while the record was out are let go now, not at the next frame.
  return tsrl_quic_rstream_release_record(rs, bytes_read) && depack_bound_held_crypto_data(rs);
}

int ch_size_handshake_crypto_window(QUIC_CHANNEL* ch) {
  // With its first packet lost, nothing of a flight is read until that packet comes again, so
  // the window holds the largest flight the handshake layer takes: a certificate request and a
  // certificate list, each up to the connection's certificate list maximum, and the rest.
  const long cert_list = ch->tls != nullptr ? SSL_get_max_cert_list(ch->tls) : 0;
  const uint64_t window =
      2 * static_cast<uint64_t>(cert_list > 0 ? cert_list : 0) + kHandshakeFlightRest;
  return tsrl_quic_rxfc_init_standalone(&ch->crypto_rxfc[kQuicPnSpaceHandshake], window,
                                        ch_get_time_cb, ch);
}

int ch_on_handshake_yield_secret(uint32_t enc_level, int direction, uint32_t suite_id, EVP_MD* md,
                                 const unsigned char* secret, size_t secret_len, void* arg) {
  auto* ch = static_cast<QUIC_CHANNEL*>(arg);
  // Initial keys come from the connection id, never from the handshake.
  if (enc_level < kQuicEncLevelHandshake || enc_level > kQuicEncLevel1Rtt) return 0;
  if (direction == 1) {
    if (enc_level <= ch->tx_enc_level) return 0;
    if (!tsrl_qtx_provide_secret(ch->qtx, enc_level, suite_id, md, secret, secret_len)) return 0;
    ch->tx_enc_level = enc_level;
    return 1;
  }
  if (enc_level <= ch->rx_enc_level) return 0;
  if (!check_lower_levels_drained(ch, enc_level, false)) return 0;
  // No Handshake packet could be opened before this key: the space's window is still unused.
  if (enc_level == kQuicEncLevelHandshake && !ch_size_handshake_crypto_window(ch)) return 0;
  if (!tsrl_qrx_provide_secret(ch->qrx, enc_level, suite_id, md, secret, secret_len)) return 0;
  ch->rx_enc_level = enc_level;
  ch->have_new_rx_secret = 1;
  return 1;
}

int ch_on_handshake_complete(void* arg) {
  auto* ch = static_cast<QUIC_CHANNEL*>(arg);
  if (ch->handshake_complete || ch->tx_enc_level != kQuicEncLevel1Rtt) return 0;
  if (!ch->got_remote_transport_params) {
    // The peer left out a mandatory extension (RFC 9001 section 8.2).
    tsrl_quic_channel_raise_protocol_error(ch, kQuicErrCryptoErrBegin + kAlertMissingExtension,
                                           kFrameTypeCrypto, "no transport parameters received");
    return 0;
  }
  TSRL_free(ch->local_transport_params);
  ch->local_transport_params = nullptr;
  ch->local_transport_params_len = 0;
  tsrl_qrx_allow_1rtt_processing(ch->qrx);
  tsrl_quic_tx_packetiser_notify_handshake_complete(ch->txp);
  ch->handshake_complete = 1;
  if (ch->is_server) {
    // A server's handshake is confirmed when it completes (RFC 9001 section 4.1.2).
    (void)tsrl_quic_channel_on_handshake_confirmed(ch);
    tsrl_quic_tx_packetiser_schedule_handshake_done(ch->txp);
  }
  return 1;
}

int tsrl_quic_channel_on_handshake_confirmed(QUIC_CHANNEL* ch) {
  if (ch->handshake_confirmed) return 1;
  if (!ch->handshake_complete) {
    tsrl_quic_channel_raise_protocol_error(ch, kQuicErrProtocolViolation, kFrameTypeHandshakeDone,
                                           "handshake cannot be confirmed before it is completed");
    return 0;
  }
  (void)ch_discard_el(ch, kQuicEncLevelHandshake);
  ch->handshake_confirmed = 1;
  (void)tsrl_ackm_on_handshake_confirmed(ch->ackm);
  return 1;
}

int ch_discard_el(QUIC_CHANNEL* ch, uint32_t enc_level) {
  if (enc_level >= kQuicEncLevel1Rtt) return 0;
  if ((ch->el_discarded & (1u << enc_level)) != 0) return 1;
  (void)tsrl_quic_tx_packetiser_discard_enc_level(ch->txp, enc_level);
  if (!tsrl_qrx_discard_enc_level(ch->qrx, enc_level)) return 0;
  tsrl_qtx_discard_enc_level(ch->qtx, enc_level);
  if (enc_level != kQuicEncLevel0Rtt) {
    const QuicPnSpace space = space_of(enc_level);
    (void)tsrl_ackm_on_pkt_space_discarded(ch->ackm, space);
    if (ch->crypto_send[space] == nullptr || ch->crypto_recv[space] == nullptr) return 0;
    tsrl_quic_sstream_free(ch->crypto_send[space]);
    ch->crypto_send[space] = nullptr;
    tsrl_quic_rstream_free(ch->crypto_recv[space]);
    ch->crypto_recv[space] = nullptr;
  }
  ch->el_discarded |= 1u << enc_level;
  return 1;
}
