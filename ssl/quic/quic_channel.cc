// The channel's life: creation of every per-connection component, destruction, the client and
// server starts, the tick with its transmit step, the next deadline, the idle timeout and the
// keep-alive.
#include <algorithm>
#include <cstring>

#include "internal/bsd_socket.h"
#include "internal/mem.h"
#include "ssl/quic/quic_channel_local.h"
#include "ssl/quic/quic_engine.h"
#include "ssl/quic/quic_initial_secret.h"
#include "ssl/quic/quic_port_local.h"
#include "ssl/quic/quic_reactor.h"
#include "ssl/quic/quic_record_shared.h"

namespace {

// Caps the datagrams the write side builds and sets the receive payload size the channel starts
// with. QUIC requires a path to carry datagrams of at least 1200 bytes, so this size needs no path
// probing.
constexpr size_t kMdpl = 1200;
constexpr uint64_t kInitMaxStreamData = 512 * 1024;
// One and a half times the stream window: a single stream that fills its initial 512 KiB still
// leaves 256 KiB of connection credit for the others.
constexpr uint64_t kConnRxWindow = 768 * 1024;
// Ceiling for the growth of the connection window: 20 * 768 KiB = 15 MiB.
constexpr uint64_t kConnRxMaxWindow = 20 * kConnRxWindow;
constexpr uint64_t kCryptoRxWindow = 16384;
// Counts streams, not bytes: the two stream-count controllers reuse the receive flow controller
// with a stream as the unit.
constexpr uint64_t kStreamCountWindow = 100;
constexpr size_t kCryptoSendBufLen = 16384;
constexpr size_t kMaxDeferred = 32;
// In milliseconds. This delay, the exponent 3 and the connection ID limit 2 below are the values
// RFC 9000 prescribes when a peer omits the transport parameter.
constexpr uint64_t kDefaultMaxAckDelayMs = 25;
constexpr uint64_t kDefaultIdleTimeoutMs = 30000;
constexpr uint64_t kDefaultAckDelayExp = 3;
constexpr uint64_t kDefaultActiveConnIdLimit = 2;
// The keep-alive never waits longer than this, whatever the idle timeout.
constexpr TSRL_TIME kMaxPingInterval = 25000 * kTsrlTimeMs;

// Settings and transport parameters are kept in milliseconds, deadlines in TSRL_TIME; a value must
// pass through here before it is compared with or added to a deadline.
TSRL_TIME ms_to_time(uint64_t ms) { return tsrl_time_mul(ms, kTsrlTimeMs); }

// While the engine inhibits ticks, a channel tick reads nothing, sends nothing and fires no timer,
// but still reports its next deadline.
bool ch_inhibited(QUIC_CHANNEL* ch) {
  return tsrl_quic_engine_get_inhibit_tick(tsrl_quic_port_get0_engine(ch->port)) != 0;
}

// Unlike terminating(), also true after the end; the terminate cause is exposed on this condition.
bool term_any(const QUIC_CHANNEL* ch) {
  return ch->state == QUIC_CHANNEL_STATE_TERMINATING_CLOSING ||
         ch->state == QUIC_CHANNEL_STATE_TERMINATING_DRAINING ||
         ch->state == QUIC_CHANNEL_STATE_TERMINATED;
}

// The two states in which terminate_deadline is running; TERMINATED is left out because nothing is
// waited for any more.
bool terminating(const QUIC_CHANNEL* ch) {
  return ch->state == QUIC_CHANNEL_STATE_TERMINATING_CLOSING ||
         ch->state == QUIC_CHANNEL_STATE_TERMINATING_DRAINING;
}

// The stream map asks for the limit through this callback, so a change to the channel's fields
// counts at the next query. Both limits start at zero, from the zeroed allocation.
uint64_t get_stream_limit(int uni, void* arg) {
  const auto* ch = static_cast<const QUIC_CHANNEL*>(arg);
  return uni != 0 ? ch->max_local_streams_uni : ch->max_local_streams_bidi;
}

// A packet is processed only while the ACK manager still takes its number.
int rx_late_validate(uint64_t pn, int pn_space, void* arg) {
  auto* ch = static_cast<QUIC_CHANNEL*>(arg);
  return tsrl_ackm_is_rx_pn_processable(ch->ackm, pn, pn_space);
}

// Each conditional selects the link to patch: the neighbour's, or the list's own head or tail at
// an end. The channel must be on the list: with both its links null, head and tail would be
// overwritten with null and the other channels lost. The caller checks on_port_list for this.
void unlink_from_port(QUIC_CHANNEL* ch) {
  QUIC_CHANNEL_LIST& l = ch->port->channel_list;
  (ch->ch_prev != nullptr ? ch->ch_prev->ch_next : l.head) = ch->ch_next;
  (ch->ch_next != nullptr ? ch->ch_next->ch_prev : l.tail) = ch->ch_prev;
  ch->ch_prev = ch->ch_next = nullptr;
  --l.num;
  ch->on_port_list = 0;
}

// Appends at the tail, so the port's list keeps creation order. Called only once ch_init has
// succeeded, so a half-built channel never appears there.
void link_to_port(QUIC_CHANNEL* ch) {
  QUIC_CHANNEL_LIST& l = ch->port->channel_list;
  ch->ch_prev = l.tail;
  ch->ch_next = nullptr;
  (l.tail != nullptr ? l.tail->ch_next : l.head) = ch;
  l.tail = ch;
  ++l.num;
  ch->on_port_list = 1;
}

// Steps 2 to 13 of creation; the caller frees the channel when one fails.
bool ch_init(QUIC_CHANNEL* ch) {
  // The order matters: each component receives pointers to ones built before it, and on failure
  // the fields not yet reached are still zero, which is how the free function knows what exists.
  TSRL_LIB_CTX* libctx = ch_libctx(ch);
  const char* propq = ch_propq(ch);
  const size_t rx_short_dcid_len = tsrl_quic_port_get_rx_short_dcid_len(ch->port);
  const size_t tx_init_dcid_len = tsrl_quic_port_get_tx_init_dcid_len(ch->port);
  // Only a client invents the first destination ID. A server takes it from the client's packet in
  // tsrl_quic_channel_on_new_conn, because both sides must derive the Initial keys from the same
  // value.
  if (ch->is_server == 0 && !tsrl_quic_gen_rand_conn_id(libctx, tx_init_dcid_len, &ch->init_dcid))
    return false;

  ch->rx_max_udp_payload_size = kMdpl;
  // A zero left here would count as already expired and make the first tick schedule a ping.
  ch->ping_deadline = kTsrlTimeInfinite;
  TSRL_QTX_ARGS qtx_args{};
  qtx_args.libctx = libctx;
  qtx_args.propq = propq;
  qtx_args.mdpl = kMdpl;
  if ((ch->qtx = tsrl_qtx_new(&qtx_args)) == nullptr) return false;

  if ((ch->txpim = tsrl_quic_txpim_new()) == nullptr) return false;
  if ((ch->cfq = tsrl_quic_cfq_new()) == nullptr) return false;

  if (!tsrl_quic_txfc_init(&ch->conn_txfc, nullptr)) return false;
  ch->tx_init_max_stream_data_bidi_local = kInitMaxStreamData;
  ch->tx_init_max_stream_data_bidi_remote = kInitMaxStreamData;
  ch->tx_init_max_stream_data_uni = kInitMaxStreamData;
  if (!tsrl_quic_rxfc_init(&ch->conn_rxfc, nullptr, kConnRxWindow, kConnRxMaxWindow, ch_get_time_cb,
                           ch))
    return false;
  // One controller per packet-number space, each standalone because CRYPTO data does not count
  // against the connection's flow-control limit.
  for (QUIC_RXFC& fc : ch->crypto_rxfc)
    if (!tsrl_quic_rxfc_init_standalone(&fc, kCryptoRxWindow, ch_get_time_cb, ch)) return false;
  if (!tsrl_quic_rxfc_init_standalone(&ch->max_streams_bidi_rxfc, kStreamCountWindow,
                                      ch_get_time_cb, ch) ||
      !tsrl_quic_rxfc_init_standalone(&ch->max_streams_uni_rxfc, kStreamCountWindow, ch_get_time_cb,
                                      ch))
    return false;

  if (!tsrl_statm_init(&ch->statm)) return false;
  // statm is embedded in the channel, so there is no pointer to test at destruction; this flag
  // tells whether it needs destroying. have_qsm does the same for the stream map.
  ch->have_statm = 1;
  ch->cc_method = &tsrl_cc_newreno_method;
  // Must come before the ACK manager, which is handed both the statistics and the congestion
  // controller.
  if ((ch->cc_data = ch->cc_method->new_cc(ch_get_time_cb, ch)) == nullptr) return false;
  if ((ch->ackm = tsrl_ackm_new(ch_get_time_cb, ch, &ch->statm, ch->cc_method, ch->cc_data)) ==
      nullptr)
    return false;

  if (!tsrl_quic_stream_map_init(&ch->qsm, get_stream_limit, ch, &ch->max_streams_bidi_rxfc,
                                 &ch->max_streams_uni_rxfc, ch->is_server))
    return false;
  ch->have_qsm = 1;

  TSRL_QUIC_TX_PACKETISER_ARGS txp_args{};
  // A client needs its source ID for the very first packet. A server generates its own when the
  // connection arrives and sets it in the packetiser then.
  if (ch->is_server == 0 && !tsrl_quic_lcidm_generate_initial(ch->lcidm, ch, &txp_args.cur_scid))
    return false;

  // The loop variable is a reference to the array slot, so the assignment stores into the channel;
  // after a failure part way the remaining slots are null.
  for (QUIC_SSTREAM*& s : ch->crypto_send)
    if ((s = tsrl_quic_sstream_new(kCryptoSendBufLen)) == nullptr) return false;
  // For a server this is still all zero; the client's source ID replaces it before anything is
  // sent.
  txp_args.cur_dcid = ch->init_dcid;
  txp_args.ack_delay_exponent = kDefaultAckDelayExp;
  txp_args.qtx = ch->qtx;
  txp_args.txpim = ch->txpim;
  txp_args.cfq = ch->cfq;
  txp_args.ackm = ch->ackm;
  txp_args.qsm = &ch->qsm;
  txp_args.conn_txfc = &ch->conn_txfc;
  txp_args.conn_rxfc = &ch->conn_rxfc;
  txp_args.max_streams_bidi_rxfc = &ch->max_streams_bidi_rxfc;
  txp_args.max_streams_uni_rxfc = &ch->max_streams_uni_rxfc;
  txp_args.cc_method = ch->cc_method;
  txp_args.cc_data = ch->cc_data;
  txp_args.now = ch_get_time_cb;
  txp_args.now_arg = ch;
  // The packetiser only borrows these streams; the channel frees them itself, after the
  // packetiser.
  for (size_t i = 0; i < kQuicPnSpaceNum; ++i) txp_args.crypto[i] = ch->crypto_send[i];
  if ((ch->txp = tsrl_quic_tx_packetiser_new(&txp_args)) == nullptr) return false;
  tsrl_quic_tx_packetiser_set_ack_tx_cb(ch->txp, ch_on_txp_ack_tx, ch);

  TSRL_QRX_ARGS qrx_args{};
  qrx_args.libctx = libctx;
  qrx_args.propq = propq;
  qrx_args.demux = tsrl_quic_port_get0_demux(ch->port);
  qrx_args.short_conn_id_len = rx_short_dcid_len;
  qrx_args.max_deferred = kMaxDeferred;
  if ((ch->qrx = tsrl_qrx_new(&qrx_args)) == nullptr) return false;
  // Asks the ACK manager again whether a number is still wanted, so that duplicates and numbers
  // that are too old are not processed.
  tsrl_qrx_set_late_validation_cb(ch->qrx, rx_late_validate, ch);
  tsrl_qrx_set_key_update_cb(ch->qrx, rxku_detected, ch);

  for (QUIC_RSTREAM*& r : ch->crypto_recv)
    if ((r = tsrl_quic_rstream_new(nullptr, nullptr, 0)) == nullptr) return false;

  QUIC_TLS_ARGS tls_args{};
  tls_args.s = ch->tls;
  tls_args.crypto_send_cb = ch_on_crypto_send;
  tls_args.crypto_send_cb_arg = ch;
  tls_args.crypto_recv_rcd_cb = ch_on_crypto_recv_record;
  tls_args.crypto_recv_rcd_cb_arg = ch;
  tls_args.crypto_release_rcd_cb = ch_on_crypto_release_record;
  tls_args.crypto_release_rcd_cb_arg = ch;
  tls_args.yield_secret_cb = ch_on_handshake_yield_secret;
  tls_args.yield_secret_cb_arg = ch;
  tls_args.got_transport_params_cb = ch_on_transport_params;
  tls_args.got_transport_params_cb_arg = ch;
  tls_args.handshake_complete_cb = ch_on_handshake_complete;
  tls_args.handshake_complete_cb_arg = ch;
  tls_args.alert_cb = ch_on_handshake_alert;
  tls_args.alert_cb_arg = ch;
  tls_args.is_server = ch->is_server;
  if ((ch->qtls = tsrl_quic_tls_new(&tls_args)) == nullptr) return false;

  // Kept in milliseconds; the ACK manager gets the converted values at the end of this function.
  ch->tx_max_ack_delay = kDefaultMaxAckDelayMs;
  ch->rx_max_ack_delay = kDefaultMaxAckDelayMs;
  ch->rx_ack_delay_exp = kDefaultAckDelayExp;
  ch->rx_active_conn_id_limit = kDefaultActiveConnIdLimit;
  ch->tx_enc_level = kQuicEncLevelInitial;
  ch->rx_enc_level = kQuicEncLevelInitial;
  ch->txku_threshold_override = ~uint64_t{0};
  // Zero for the peer means it has named no timeout. The value in force must be set before the
  // first ch_update_idle, where zero would mean no idle timeout at all.
  ch->max_idle_timeout_local_req = kDefaultIdleTimeoutMs;
  ch->max_idle_timeout_remote_req = 0;
  ch->max_idle_timeout = kDefaultIdleTimeoutMs;
  tsrl_ackm_set_tx_max_ack_delay(ch->ackm, ms_to_time(ch->tx_max_ack_delay));
  tsrl_ackm_set_rx_max_ack_delay(ch->ackm, ms_to_time(ch->rx_max_ack_delay));
  return true;
}

// The deadline by which the channel needs its next tick.
TSRL_TIME ch_determine_next_tick_deadline(QUIC_CHANNEL* ch) {
  // A terminated channel has no work left, so it must not wake the reactor.
  if (ch->state == QUIC_CHANNEL_STATE_TERMINATED) return kTsrlTimeInfinite;
  // The ACK manager reports an unarmed timer as 0. Left as it is, 0 would win every minimum below
  // and ask for a tick at once, again and again.
  TSRL_TIME deadline = tsrl_ackm_get_loss_detection_deadline(ch->ackm);
  if (deadline == 0) deadline = kTsrlTimeInfinite;
  // Levels without send keys are skipped: no ACK can go out there, so their deadline would cause
  // ticks that achieve nothing. For a level with keys, 0 means an ACK is already desired and asks
  // for an immediate tick.
  for (uint32_t el = kQuicEncLevelInitial; el < kQuicEncLevelNum; ++el)
    if (tsrl_qtx_is_enc_level_provisioned(ch->qtx, el))
      deadline = std::min(
          deadline, tsrl_ackm_get_ack_deadline(
                        ch->ackm, tsrl_quic_enc_level_to_pn_space(static_cast<QuicEncLevel>(el))));
  if (ch->ping_deadline != kTsrlTimeInfinite) deadline = std::min(deadline, ch->ping_deadline);
  deadline = std::min(deadline, tsrl_quic_tx_packetiser_get_deadline(ch->txp));
  // While closing or draining, the end of that period replaces the idle deadline as the time to
  // wake for.
  if (terminating(ch))
    deadline = std::min(deadline, ch->terminate_deadline);
  else if (ch->idle_deadline != kTsrlTimeInfinite)
    deadline = std::min(deadline, ch->idle_deadline);
  if (ch->rxku_in_progress) deadline = std::min(deadline, ch->rxku_update_end_deadline);
  return deadline;
}

// The transmit step of the tick.
void ch_tx(QUIC_CHANNEL* ch) {
  // Nothing goes out while draining, nor before start or after the end.
  if (ch->state != QUIC_CHANNEL_STATE_ACTIVE && ch->state != QUIC_CHANNEL_STATE_TERMINATING_CLOSING)
    return;
  if (ch->state == QUIC_CHANNEL_STATE_TERMINATING_CLOSING) {
    // The CONNECTION_CLOSE goes again only in answer to packets received.
    if (!ch->conn_close_queued) return;
    // Cleared before the send, so that one request yields one CONNECTION_CLOSE and the next needs
    // a new request.
    ch->conn_close_queued = 0;
  }
  ch_maybe_trigger_spontaneous_txku(ch);
  // Reset here so that the test after each generated packet sees only what the packets of this
  // step have set.
  ch->rxku_pending_confirm_done = 0;
  bool sent = false;
  // Each round asks the packetiser for more until it has nothing to send, fails, or the channel
  // leaves the active state.
  do {
    QUIC_TXP_STATUS status{};
    const int ok = tsrl_quic_tx_packetiser_generate(ch->txp, &status);
    // The result is evaluated before ok, so that packets sent by a call that then failed are still
    // accounted for.
    sent = status.sent_pkt > 0;
    if (sent) {
      ch->have_sent_any_pkt = 1;
      tsrl_quic_port_set_have_sent_any_pkt(ch->port);
      // Only the first ack-eliciting packet after a reception restarts the idle timer. If each one
      // did, probes sent to a dead peer would keep the connection alive for ever.
      if (status.sent_ack_eliciting && !ch->have_sent_ack_eliciting_since_rx) {
        ch_update_idle(ch);
        ch->have_sent_ack_eliciting_since_rx = 1;
      }
      // A client drops its Initial keys once it has sent a Handshake packet, as RFC 9001 requires.
      // Nothing more is sent or read at that level.
      if (ch->is_server == 0 && status.sent_handshake)
        (void)ch_discard_el(ch, kQuicEncLevelInitial);
      if (ch->rxku_pending_confirm_done) ch->rxku_pending_confirm = 0;
      // Any packet sent postpones the keep-alive, so pings are scheduled only after a quiet
      // period.
      ch_update_ping_deadline(ch);
    }
    if (!ok) {
      tsrl_quic_channel_raise_protocol_error(ch, kQuicErrInternalError, 0,
                                             "internal error (txp generate)");
      break;
    }
    // The packetiser offers the CONNECTION_CLOSE at every call: while closing it goes once.
  } while (sent && ch->state == QUIC_CHANNEL_STATE_ACTIVE);
  // One flush for all the packets built above. A permanent failure is reported to the port, since
  // its channels share the network side; datagrams that merely could not leave yet stay queued,
  // and the tick then asks for write readiness.
  if (tsrl_qtx_flush_net(ch->qtx) == kQtxFlushNetResPermanentFail)
    tsrl_quic_port_raise_net_error(ch->port, ch);
}

}  // namespace

TSRL_LIB_CTX* ch_libctx(QUIC_CHANNEL* ch) {
  return tsrl_quic_engine_get0_libctx(tsrl_quic_port_get0_engine(ch->port));
}
const char* ch_propq(QUIC_CHANNEL* ch) {
  return tsrl_quic_engine_get0_propq(tsrl_quic_port_get0_engine(ch->port));
}

TSRL_TIME ch_now(QUIC_CHANNEL* ch) { return tsrl_quic_port_get_time(ch->port); }

// Handed to the flow controllers, the congestion controller, the ACK manager and the packetiser,
// so that they all measure time on the port's clock.
TSRL_TIME ch_get_time_cb(void* arg) { return ch_now(static_cast<QUIC_CHANNEL*>(arg)); }

TSRL_TIME ch_get_effective_idle_duration(QUIC_CHANNEL* ch) {
  // Zero means that no idle timeout applies.
  if (ch->max_idle_timeout == 0) return kTsrlTimeInfinite;
  // RFC 9000 asks for at least three probe timeouts, so that several lost probes do not end the
  // connection. With a 30 s timeout, a PTO of 1 s leaves 30 s, while a PTO of 12 s raises it to 36
  // s.
  return std::max(ms_to_time(ch->max_idle_timeout),
                  tsrl_time_mul(tsrl_ackm_get_pto_duration(ch->ackm), 3));
}

void ch_update_idle(QUIC_CHANNEL* ch) {
  ch->idle_deadline = tsrl_time_add(ch_now(ch), ch_get_effective_idle_duration(ch));
}

void ch_update_ping_deadline(QUIC_CHANNEL* ch) {
  // With the default 30 s the ping is due after 15 s; with 60 s half would be 30 s, and the cap
  // makes it 25 s. Without an idle timeout there is nothing to keep alive and no ping is armed.
  const TSRL_TIME idle = ch_get_effective_idle_duration(ch);
  if (idle == kTsrlTimeInfinite) {
    ch->ping_deadline = kTsrlTimeInfinite;
    return;
  }
  // Half the idle timeout keeps the path alive with a lost ping to spare.
  ch->ping_deadline = tsrl_time_add(ch_now(ch), std::min(idle / 2, kMaxPingInterval));
}

// Returns 0 only when the handshake layer reports an error, which by then has been raised on the
// channel. A channel-only tick leaves the handshake layer untouched and returns 1.
int ch_tick_tls(QUIC_CHANNEL* ch, int channel_only) {
  if (channel_only) return 1;
  // Tells the tick loop that the handshake layer has run in this pass, so that it is not run a
  // second time when reception already did so.
  ch->did_tls_tick = 1;
  (void)tsrl_quic_tls_tick(ch->qtls);
  uint64_t error_code = 0;
  const char* error_msg = nullptr;
  ERR_STATE* error_state = nullptr;
  // The tick's own result is ignored; this query is what decides whether the handshake has failed.
  if (tsrl_quic_tls_get_error(ch->qtls, &error_code, &error_msg, &error_state)) {
    tsrl_quic_channel_raise_protocol_error_state(ch, error_code, 0, error_msg, error_state);
    return 0;
  }
  return 1;
}

QUIC_CHANNEL* tsrl_quic_channel_new(const QUIC_CHANNEL_ARGS* args) {
  // Both creation and destruction use these three without further checks. The channel borrows them
  // and does not free them.
  if (args == nullptr || args->port == nullptr || args->lcidm == nullptr || args->srtm == nullptr)
    return nullptr;
  // The zeroed memory is relied on: null pointers and clear flags let a failed creation be undone
  // by the ordinary free function.
  auto* ch = static_cast<QUIC_CHANNEL*>(TSRL_zalloc(sizeof(QUIC_CHANNEL)));
  if (ch == nullptr) return nullptr;
  ch->is_server = args->is_server != 0;
  ch->port = args->port;
  ch->tls = args->tls;
  ch->lcidm = args->lcidm;
  ch->srtm = args->srtm;
  if (!ch_init(ch)) {
    tsrl_quic_channel_free(ch);
    return nullptr;
  }
  // Needs the ACK manager, whose probe timeout enters the idle duration, so it cannot run before
  // ch_init.
  ch_update_idle(ch);
  link_to_port(ch);
  return ch;
}

// Also cleans up a channel whose creation stopped part way, so the free functions called here must
// accept null.
void tsrl_quic_channel_free(QUIC_CHANNEL* ch) {
  if (ch == nullptr) return;
  // Discarding the spaces first gives packets still in the history their final callback while the
  // packetiser, the packet records and the control frames exist. tsrl_ackm_free calls no callback,
  // so it could not do this later.
  if (ch->ackm != nullptr)
    for (int space = 0; space < static_cast<int>(kQuicPnSpaceNum); ++space)
      (void)tsrl_ackm_on_pkt_space_discarded(ch->ackm, space);
  (void)tsrl_quic_lcidm_cull(ch->lcidm, ch);
  (void)tsrl_quic_srtm_cull(ch->srtm, ch);
  // Goes before the components it holds pointers to.
  tsrl_quic_tx_packetiser_free(ch->txp);
  tsrl_quic_txpim_free(ch->txpim);
  tsrl_quic_cfq_free(ch->cfq);
  tsrl_qtx_free(ch->qtx);
  // The controller and the statistics go before the ACK manager that refers to them, so
  // tsrl_ackm_free must not touch either.
  if (ch->cc_data != nullptr) ch->cc_method->free_cc(ch->cc_data);
  if (ch->have_statm) tsrl_statm_destroy(&ch->statm);
  tsrl_ackm_free(ch->ackm);
  if (ch->have_qsm) tsrl_quic_stream_map_cleanup(&ch->qsm);
  for (size_t i = 0; i < kQuicPnSpaceNum; ++i) {
    tsrl_quic_sstream_free(ch->crypto_send[i]);
    tsrl_quic_rstream_free(ch->crypto_recv[i]);
  }
  // A packet still being processed is returned while the record layer it came from exists.
  if (ch->qrx_pkt != nullptr) tsrl_qrx_pkt_release(ch->qrx_pkt);
  tsrl_quic_tls_free(ch->qtls);
  tsrl_qrx_free(ch->qrx);
  TSRL_free(ch->local_transport_params);
  // The reason is a copy owned by the channel, although its type is const.
  TSRL_free(const_cast<char*>(ch->terminate_cause.reason));
  TSRL_ERR_STATE_free(ch->err_state);
  TSRL_free(ch->ack_range_scratch);
  // False when creation failed, since linking is its last step.
  if (ch->on_port_list) unlink_from_port(ch);
  TSRL_free(ch);
}

int tsrl_quic_channel_start(QUIC_CHANNEL* ch) {
  // A server becomes active through tsrl_quic_channel_on_new_conn instead.
  if (ch->is_server) return 0;
  // Starting again is a no-op while active; a channel that ended (a start whose handshake layer
  // failed ends it with the cause) cannot start again.
  if (ch->state != QUIC_CHANNEL_STATE_IDLE) return ch->state == QUIC_CHANNEL_STATE_ACTIVE ? 1 : 0;
  // A failure from here until the state changes leaves the channel idle, so the start can be tried
  // again; parameters already generated are then kept.
  if (!tsrl_quic_tx_packetiser_set_peer(ch->txp, &ch->cur_peer_addr)) return 0;
  if (!tsrl_quic_provide_initial_secret(ch_libctx(ch), ch_propq(ch), &ch->init_dcid, 0, ch->qrx,
                                        ch->qtx))
    return 0;
  // Must precede the handshake tick, because the ClientHello carries the transport parameters.
  if (!ch->got_local_transport_params && !ch_generate_transport_params(ch)) return 0;
  // Set before the ticks below, since the transmit step sends nothing from an idle channel.
  ch->state = QUIC_CHANNEL_STATE_ACTIVE;
  ch->doing_proactive_ver_neg = 0;
  // The handshake layer writes the ClientHello now; the reactor's tick sends it.
  if (!ch_tick_tls(ch, 0)) return 0;
  (void)tsrl_quic_reactor_tick(tsrl_quic_port_get0_reactor(ch->port), 0);
  return 1;
}

int tsrl_quic_channel_on_new_conn(QUIC_CHANNEL* ch, const BIO_ADDR* peer,
                                  const QUIC_CONN_ID* peer_scid, const QUIC_CONN_ID* peer_dcid) {
  if (ch->state != QUIC_CHANNEL_STATE_IDLE || !ch->is_server || peer == nullptr ||
      peer_scid == nullptr || peer_dcid == nullptr)
    return 0;
  // The server's own ID, which the client will use as destination once it has seen it in our first
  // packet.
  if (!tsrl_quic_lcidm_generate_initial(ch->lcidm, ch, &ch->cur_local_cid)) return 0;
  ch->cur_peer_addr = *peer;
  ch->addressed_mode = 1;
  // The two IDs have different uses: the destination the client chose keys the Initial packets,
  // while its source ID becomes the destination of all we send.
  ch->init_dcid = *peer_dcid;
  ch->cur_remote_dcid = *peer_scid;
  if (!tsrl_quic_tx_packetiser_set_peer(ch->txp, &ch->cur_peer_addr) ||
      !tsrl_quic_tx_packetiser_set_cur_dcid(ch->txp, &ch->cur_remote_dcid) ||
      !tsrl_quic_tx_packetiser_set_cur_scid(ch->txp, &ch->cur_local_cid))
    return 0;
  if (!tsrl_quic_provide_initial_secret(ch_libctx(ch), ch_propq(ch), &ch->init_dcid, 1, ch->qrx,
                                        ch->qtx))
    return 0;
  // The client keeps addressing its chosen ID until it learns ours, so packets carrying that ID
  // must also lead to this channel.
  if (!tsrl_quic_lcidm_enrol_odcid(ch->lcidm, ch, &ch->init_dcid)) return 0;
  // Comes last, so that a failure above never leaves a half-configured channel active.
  ch->state = QUIC_CHANNEL_STATE_ACTIVE;
  ch->doing_proactive_ver_neg = 0;
  return 1;
}

// Reads packets and runs the handshake, then fires due timers, then transmits, so that whatever
// reception or a timer makes due goes out in the same tick. The result says what to wait for next.
void tsrl_quic_channel_tick(QUIC_CHANNEL* ch, QUIC_TICK_RESULT* res, uint32_t flags) {
  const int channel_only = (flags & QUIC_CHANNEL_TICK_FLAG_CHANNEL_ONLY) != 0;
  const auto nothing_desired = [res] {
    res->net_read_desired = 0;
    res->net_write_desired = 0;
    res->tick_deadline = kTsrlTimeInfinite;
  };
  if (ch->state == QUIC_CHANNEL_STATE_TERMINATED) {
    nothing_desired();
    return;
  }
  // Checked ahead of all other work: once the closing or draining period is over, waiting
  // datagrams no longer matter.
  if (terminating(ch) && ch_now(ch) >= ch->terminate_deadline) {
    ch_enter_terminated(ch);
    nothing_desired();
    return;
  }
  // Read once, so that the whole tick follows one decision.
  const bool inhibited = ch_inhibited(ch);
  const auto idled_out = [&] {
    // When inhibited, an expired deadline still cuts the tick short, but the channel's state is
    // left for a later tick to change.
    if (ch_now(ch) < ch->idle_deadline) return false;
    if (!inhibited) ch_on_idle_timeout(ch);
    nothing_desired();
    return true;
  };
  // A deadline that passed while nobody ticked ends the connection before the datagrams that
  // waited meanwhile are read: they would restart the timer of a connection the peer, which
  // heard nothing from us either, has given up on.
  if (idled_out()) return;
  if (!inhibited) ch_rxku_tick(ch);
  // Reception stops for an urgent ACK, which goes out before the rest is read.
  bool ack_cut = false;
  // Runs again only when reception stopped for an urgent ACK: the transmit step sends it, then the
  // next round reads what was left. An inhibited tick passes through once.
  do {
    if (!inhibited) {
      // Handshake progress can install a new receive secret, which makes packets that were
      // deferred for lack of keys readable; hence another pass. Both flags are reset so that they
      // describe the current pass alone.
      do {
        ch->did_tls_tick = 0;
        ch->have_new_rx_secret = 0;
        ack_cut = ch_rx(ch, channel_only);
        if (!ch->did_tls_tick) (void)ch_tick_tls(ch, channel_only);
      } while (ch->have_new_rx_secret && !ack_cut);
    }
    // Checked again because time has passed; reception may also have moved the deadline.
    if (idled_out()) return;
    if (!inhibited) {
      // Zero means unarmed and would otherwise look long expired. This runs before ch_tx, so
      // probes the expiry calls for leave in this tick.
      const TSRL_TIME loss_deadline = tsrl_ackm_get_loss_detection_deadline(ch->ackm);
      if (loss_deadline != 0 && ch_now(ch) >= loss_deadline) (void)tsrl_ackm_on_timeout(ch->ackm);
      if (ch_now(ch) >= ch->ping_deadline) {
        tsrl_quic_tx_packetiser_schedule_ack_eliciting(
            ch->txp, tsrl_quic_enc_level_to_pn_space(static_cast<QuicEncLevel>(ch->tx_enc_level)));
        // Moved at once, because the transmit step may send nothing and the ping would then be
        // scheduled again at every tick.
        ch_update_ping_deadline(ch);
      }
      ch_tx(ch);
    }
  } while (ack_cut && ch->state != QUIC_CHANNEL_STATE_TERMINATED);
  // Computed last, since reception, timers and sending above all move the deadlines.
  res->tick_deadline = ch_determine_next_tick_deadline(ch);
  // Reading stays wanted while closing or draining; only the end stops it.
  res->net_read_desired = ch->state != QUIC_CHANNEL_STATE_TERMINATED;
  res->net_write_desired =
      ch->state != QUIC_CHANNEL_STATE_TERMINATED && tsrl_qtx_get_queue_len_datagrams(ch->qtx) > 0;
}

// Allowed only before the start. A null or unspecified address clears the setting and still counts
// as success.
int tsrl_quic_channel_set_peer_addr(QUIC_CHANNEL* ch, const BIO_ADDR* peer_addr) {
  if (ch->state != QUIC_CHANNEL_STATE_IDLE) return 0;
  if (peer_addr == nullptr || BIO_ADDR_family(peer_addr) == tsrl::net::kAfUnspec) {
    BIO_ADDR_clear(&ch->cur_peer_addr);
    ch->addressed_mode = 0;
    return 1;
  }
  ch->cur_peer_addr = *peer_addr;
  ch->addressed_mode = 1;
  return 1;
}

// Returns 0 and leaves the output untouched when no address is set.
int tsrl_quic_channel_get_peer_addr(QUIC_CHANNEL* ch, BIO_ADDR* peer_addr) {
  if (!ch->addressed_mode) return 0;
  *peer_addr = ch->cur_peer_addr;
  return 1;
}

// Takes over the datagram in every case: it goes to the record layer or back to the demultiplexer.
// A closing channel still accepts it, because received packets are what trigger a repeated
// CONNECTION_CLOSE.
void tsrl_quic_channel_inject(QUIC_CHANNEL* ch, QUIC_URXE* e) {
  // Draining or terminated, the channel reads nothing, so it keeps nothing.
  if (ch->state == QUIC_CHANNEL_STATE_TERMINATING_DRAINING ||
      ch->state == QUIC_CHANNEL_STATE_TERMINATED) {
    tsrl_quic_demux_release_urxe(tsrl_quic_port_get0_demux(ch->port), e);
    return;
  }
  tsrl_qrx_inject_urxe(ch->qrx, e);
}

int tsrl_quic_channel_ping(QUIC_CHANNEL* ch) {
  // Only schedules the packet, in the space of the current send level; it goes out with the next
  // transmit step.
  tsrl_quic_tx_packetiser_schedule_ack_eliciting(
      ch->txp, tsrl_quic_enc_level_to_pn_space(static_cast<QuicEncLevel>(ch->tx_enc_level)));
  return 1;
}

void tsrl_quic_channel_set_max_idle_timeout_request(QUIC_CHANNEL* ch, uint64_t ms) {
  // Once the peer's parameters are in, only the request is recorded here and the timeout in force
  // stays as it is.
  ch->max_idle_timeout_local_req = ms;
  // Until the peer's parameters arrive (and when they name none), the timeout in force is the
  // one we advertise (RFC 9000 section 10.1). A request for none keeps the default meanwhile,
  // so that a handshake with a silent peer still ends.
  if (ms != 0 && !ch->got_remote_transport_params) {
    ch->max_idle_timeout = ms;
    ch_update_idle(ch);
  }
}

void tsrl_quic_channel_set_txku_threshold_override(QUIC_CHANNEL* ch, uint64_t tx_pkt_threshold) {
  ch->txku_threshold_override = tx_pkt_threshold;
}

void tsrl_quic_channel_set_incoming_stream_auto_reject(QUIC_CHANNEL* ch, int enable, uint64_t aec) {
  ch->incoming_stream_auto_reject = enable != 0;
  ch->incoming_stream_auto_reject_aec = aec;
}

void tsrl_quic_channel_set_msg_callback(QUIC_CHANNEL* ch, tsrl_qtx_msg_cb msg_callback,
                                        SSL* msg_callback_ssl) {
  // The write side, the packetiser and the read side each get the callback as well, so a change
  // has to reach all three.
  ch->msg_callback = msg_callback;
  ch->msg_callback_ssl = msg_callback_ssl;
  tsrl_qtx_set_msg_callback(ch->qtx, msg_callback, msg_callback_ssl);
  tsrl_quic_tx_packetiser_set_msg_callback(ch->txp, msg_callback, msg_callback_ssl);
  tsrl_qrx_set_msg_callback(ch->qrx, msg_callback, msg_callback_ssl);
}

void tsrl_quic_channel_set_msg_callback_arg(QUIC_CHANNEL* ch, void* msg_callback_arg) {
  ch->msg_callback_arg = msg_callback_arg;
  tsrl_qtx_set_msg_callback_arg(ch->qtx, msg_callback_arg);
  tsrl_quic_tx_packetiser_set_msg_callback_arg(ch->txp, msg_callback_arg);
  tsrl_qrx_set_msg_callback_arg(ch->qrx, msg_callback_arg);
}

int tsrl_quic_channel_set_mutator(QUIC_CHANNEL* ch, tsrl_qtx_mutatecb mutatecb,
                                  tsrl_qtx_finishmutatecb finishmutatecb, void* mutatearg) {
  if (ch->qtx == nullptr) return 0;
  tsrl_qtx_set_mutator(ch->qtx, mutatecb, finishmutatecb, mutatearg);
  return 1;
}

void tsrl_quic_channel_restore_err_state(QUIC_CHANNEL* ch) {
  if (ch == nullptr) return;
  // A stopped port's error takes precedence over the channel's own, since it concerns every
  // channel on that port.
  if (!tsrl_quic_port_is_running(ch->port)) {
    tsrl_quic_port_restore_err_state(ch->port);
    return;
  }
  if (ch->err_state != nullptr) TSRL_ERR_STATE_restore(ch->err_state);
}

// Accepts null, unlike the state queries that follow.
int tsrl_quic_channel_is_active(const QUIC_CHANNEL* ch) {
  return ch != nullptr && ch->state == QUIC_CHANNEL_STATE_ACTIVE;
}
int tsrl_quic_channel_is_closing(const QUIC_CHANNEL* ch) {
  return ch->state == QUIC_CHANNEL_STATE_TERMINATING_CLOSING;
}
int tsrl_quic_channel_is_terminated(const QUIC_CHANNEL* ch) {
  return ch->state == QUIC_CHANNEL_STATE_TERMINATED;
}
int tsrl_quic_channel_is_term_any(const QUIC_CHANNEL* ch) { return term_any(ch); }
int tsrl_quic_channel_is_handshake_complete(const QUIC_CHANNEL* ch) {
  return ch->handshake_complete;
}
int tsrl_quic_channel_is_handshake_confirmed(const QUIC_CHANNEL* ch) {
  return ch->handshake_confirmed;
}
int tsrl_quic_channel_net_error(const QUIC_CHANNEL* ch) { return ch->net_error; }
int tsrl_quic_channel_have_generated_transport_params(const QUIC_CHANNEL* ch) {
  return ch->got_local_transport_params;
}
const QUIC_TERMINATE_CAUSE* tsrl_quic_channel_get_terminate_cause(const QUIC_CHANNEL* ch) {
  // Null until the connection has begun to end, so callers cannot mistake an empty cause for a
  // real one.
  return term_any(ch) ? &ch->terminate_cause : nullptr;
}
int tsrl_quic_channel_has_pending(const QUIC_CHANNEL* ch) {
  // The demultiplexer is shared by the port, so datagrams waiting for another channel also count
  // as pending.
  return tsrl_quic_demux_has_pending(tsrl_quic_port_get0_demux(ch->port)) ||
         tsrl_qrx_processed_read_pending(ch->qrx);
}
QUIC_PORT* tsrl_quic_channel_get0_port(QUIC_CHANNEL* ch) { return ch->port; }
QUIC_ENGINE* tsrl_quic_channel_get0_engine(QUIC_CHANNEL* ch) {
  return tsrl_quic_port_get0_engine(ch->port);
}
host::Mutex* tsrl_quic_channel_get_mutex(QUIC_CHANNEL* ch) {
  return tsrl_quic_port_get0_mutex(ch->port);
}
QUIC_REACTOR* tsrl_quic_channel_get_reactor(QUIC_CHANNEL* ch) {
  return tsrl_quic_port_get0_reactor(ch->port);
}
QUIC_DEMUX* tsrl_quic_channel_get0_demux(QUIC_CHANNEL* ch) {
  return tsrl_quic_port_get0_demux(ch->port);
}
QUIC_CHANNEL* tsrl_quic_channel_get_next_on_port(const QUIC_CHANNEL* ch) { return ch->ch_next; }
void tsrl_quic_channel_set_net_wbio(QUIC_CHANNEL* ch, BIO* net_wbio) {
  tsrl_qtx_set_bio(ch->qtx, net_wbio);
}
QUIC_STREAM_MAP* tsrl_quic_channel_get_qsm(QUIC_CHANNEL* ch) { return &ch->qsm; }
TSRL_STATM* tsrl_quic_channel_get_statm(QUIC_CHANNEL* ch) { return &ch->statm; }
SSL* tsrl_quic_channel_get0_tls(QUIC_CHANNEL* ch) { return ch->tls; }
QUIC_STREAM* tsrl_quic_channel_get_stream_by_id(QUIC_CHANNEL* ch, uint64_t stream_id) {
  return tsrl_quic_stream_map_get_by_id(&ch->qsm, stream_id);
}
uint64_t tsrl_quic_channel_get_tx_key_epoch(QUIC_CHANNEL* ch) {
  return tsrl_qtx_get_key_epoch(ch->qtx);
}
uint64_t tsrl_quic_channel_get_rx_key_epoch(QUIC_CHANNEL* ch) {
  return tsrl_qrx_get_key_epoch(ch->qrx);
}
uint16_t tsrl_quic_channel_get_diag_num_rx_ack(QUIC_CHANNEL* ch) { return ch->diag_num_rx_ack; }
int tsrl_quic_channel_get_diag_local_cid(QUIC_CHANNEL* ch, QUIC_CONN_ID* cid) {
  *cid = ch->cur_local_cid;
  return 1;
}
uint64_t tsrl_quic_channel_get_max_idle_timeout_request(const QUIC_CHANNEL* ch) {
  return ch->max_idle_timeout_local_req;
}
uint64_t tsrl_quic_channel_get_max_idle_timeout_peer_request(const QUIC_CHANNEL* ch) {
  return ch->max_idle_timeout_remote_req;
}
uint64_t tsrl_quic_channel_get_max_idle_timeout_actual(const QUIC_CHANNEL* ch) {
  return ch->max_idle_timeout;
}
uint64_t tsrl_quic_channel_get_local_stream_count_avail(const QUIC_CHANNEL* ch, int is_uni) {
  const uint64_t max = is_uni ? ch->max_local_streams_uni : ch->max_local_streams_bidi;
  const uint64_t next =
      is_uni ? ch->next_local_stream_ordinal_uni : ch->next_local_stream_ordinal_bidi;
  // With a limit of 100 and 97 as the next ordinal, 3 streams remain. The comparison keeps the
  // unsigned subtraction from wrapping when the limit is already reached.
  return max > next ? max - next : 0;
}
uint64_t tsrl_quic_channel_get_remote_stream_count_avail(const QUIC_CHANNEL* ch, int is_uni) {
  // The controller counts streams, so its credit is directly the number the peer may still open.
  return tsrl_quic_rxfc_get_credit(is_uni ? &ch->max_streams_uni_rxfc : &ch->max_streams_bidi_rxfc);
}
int tsrl_quic_channel_is_new_local_stream_admissible(QUIC_CHANNEL* ch, int is_uni) {
  const uint64_t next =
      is_uni ? ch->next_local_stream_ordinal_uni : ch->next_local_stream_ordinal_bidi;
  // Tests the ordinal the next local stream would get, without reserving it.
  return quic_stream_map_ordinal_allowed(&ch->qsm, next, is_uni);
}
