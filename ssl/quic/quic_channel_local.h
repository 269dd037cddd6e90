// The channel's own layout and the helpers its source files share; only they include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/bio.h"
#include "internal/timer.h"
#include "ssl/quic/cc_newreno.h"
#include "ssl/quic/quic_ackm.h"
#include "ssl/quic/quic_cfq.h"
#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_fc.h"
#include "ssl/quic/quic_lcidm.h"
#include "ssl/quic/quic_record_rx.h"
#include "ssl/quic/quic_record_tx.h"
#include "ssl/quic/quic_rstream.h"
#include "ssl/quic/quic_srtm.h"
#include "ssl/quic/quic_sstream.h"
#include "ssl/quic/quic_statm.h"
#include "ssl/quic/quic_stream_map.h"
#include "ssl/quic/quic_tls.h"
#include "ssl/quic/quic_txp.h"
#include "ssl/quic/quic_txpim.h"
#include "ssl/quic/quic_types.h"
#include "ssl/quic/quic_wire.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

struct QUIC_CHANNEL {
  QUIC_PORT* port;  // borrowed
  QUIC_CHANNEL* ch_prev;
  QUIC_CHANNEL* ch_next;
  QUIC_TLS* qtls;
  SSL* tls;           // borrowed
  QUIC_LCIDM* lcidm;  // borrowed
  QUIC_SRTM* srtm;    // borrowed
  // Our encoded transport parameters; freed once the handshake completes.
  unsigned char* local_transport_params;
  size_t local_transport_params_len;
  BIO_ADDR cur_peer_addr;  // meaningful in addressed mode
  TSRL_QUIC_TX_PACKETISER* txp;
  QUIC_TXPIM* txpim;
  QUIC_CFQ* cfq;
  QUIC_TXFC conn_txfc;
  QUIC_RXFC conn_rxfc;
  QUIC_RXFC crypto_rxfc[kQuicPnSpaceNum];
  QUIC_RXFC max_streams_bidi_rxfc;
  QUIC_RXFC max_streams_uni_rxfc;
  QUIC_STREAM_MAP qsm;
  TSRL_STATM statm;
  TSRL_CC_DATA* cc_data;
  const TSRL_CC_METHOD* cc_method;
  TSRL_ACKM* ackm;
  TSRL_QTX* qtx;
  TSRL_QRX* qrx;
  tsrl_qtx_msg_cb msg_callback;
  void* msg_callback_arg;
  SSL* msg_callback_ssl;
  QUIC_SSTREAM* crypto_send[kQuicPnSpaceNum];
  QUIC_RSTREAM* crypto_recv[kQuicPnSpaceNum];
  // Client: the random destination id of the first Initial; server: the client's first one.
  QUIC_CONN_ID init_dcid;
  QUIC_CONN_ID retry_scid;  // source id of the accepted Retry
  QUIC_CONN_ID init_scid;   // source id of the peer's first encrypted packet
  QUIC_CONN_ID cur_local_cid;
  QUIC_CONN_ID cur_remote_dcid;
  uint64_t cur_remote_seq_num;
  uint64_t cur_retire_prior_to;
  // RETIRE_CONNECTION_ID frames queued and not yet acknowledged (their queue items not released).
  uint64_t num_retire_conn_id_owed;
  // The PATH_RESPONSE queued last and its bytes, until the queue releases it; while still unsent
  // a newer challenge replaces its data instead of queueing another.
  QUIC_CFQ_ITEM* path_response;
  unsigned char* path_response_buf;
  // Packets received while closing; only the 1st, 2nd, 4th, 8th... is answered.
  uint64_t closing_rx_count;
  // Over the receive buffers of all streams: frames queued, and those holding a packet.
  size_t rx_stream_frames;
  size_t rx_stream_pinned;
  // Stream windows we grant.
  uint64_t tx_init_max_stream_data_bidi_local;
  uint64_t tx_init_max_stream_data_bidi_remote;
  uint64_t tx_init_max_stream_data_uni;
  uint64_t tx_max_ack_delay;  // ms
  // Initial send credit of new streams, from the peer's parameters.
  uint64_t rx_init_max_stream_data_bidi_local;
  uint64_t rx_init_max_stream_data_bidi_remote;
  uint64_t rx_init_max_stream_data_uni;
  uint64_t rx_max_ack_delay;  // ms
  uint8_t rx_ack_delay_exp;
  uint16_t diag_num_rx_ack;
  TSRL_QRX_PKT* qrx_pkt;  // the packet being processed, else null
  uint64_t max_local_streams_bidi;
  uint64_t max_local_streams_uni;
  uint64_t max_idle_timeout_local_req;   // ms
  uint64_t max_idle_timeout_remote_req;  // ms
  uint64_t max_idle_timeout;             // ms, negotiated
  uint64_t rx_max_udp_payload_size;
  uint64_t rx_active_conn_id_limit;
  uint64_t next_local_stream_ordinal_bidi;
  uint64_t next_local_stream_ordinal_uni;
  uint64_t next_remote_stream_ordinal_bidi;
  uint64_t next_remote_stream_ordinal_uni;
  uint64_t incoming_stream_auto_reject_aec;
  uint64_t txku_threshold_override;  // all ones: the default
  QUIC_TERMINATE_CAUSE terminate_cause;
  TSRL_TIME terminate_deadline;
  TSRL_TIME idle_deadline;
  TSRL_TIME ping_deadline;
  TSRL_TIME txku_cooldown_deadline;
  TSRL_TIME rxku_update_end_deadline;
  uint64_t txku_pn;
  uint64_t rxku_trigger_pn;
  unsigned int state : 3;
  unsigned int have_received_enc_pkt : 1;
  unsigned int have_processed_any_pkt : 1;
  unsigned int have_sent_any_pkt : 1;
  unsigned int doing_proactive_ver_neg : 1;
  unsigned int got_remote_transport_params : 1;
  unsigned int got_local_transport_params : 1;
  unsigned int handshake_complete : 1;
  unsigned int handshake_confirmed : 1;
  unsigned int doing_retry : 1;
  unsigned int have_statm : 1;
  unsigned int have_qsm : 1;
  unsigned int tx_enc_level : 3;
  unsigned int rx_enc_level : 3;
  unsigned int el_discarded : 4;  // bit n: level n discarded
  unsigned int conn_close_queued : 1;
  unsigned int is_server : 1;
  unsigned int have_new_rx_secret : 1;
  unsigned int did_tls_tick : 1;
  unsigned int did_crypto_frame : 1;
  unsigned int have_sent_ack_eliciting_since_rx : 1;
  unsigned int incoming_stream_auto_reject : 1;
  unsigned int ku_locally_initiated : 1;
  unsigned int txku_in_progress : 1;
  unsigned int rxku_in_progress : 1;
  unsigned int rxku_pending_confirm : 1;
  unsigned int rxku_pending_confirm_done : 1;
  unsigned int rxku_expected : 1;
  unsigned int net_error : 1;
  unsigned int protocol_error : 1;
  unsigned int addressed_mode : 1;
  unsigned int on_port_list : 1;
  ERR_STATE* err_state;  // saved at the first permanent error
  TSRL_QUIC_ACK_RANGE* ack_range_scratch;
  size_t num_ack_range_scratch;
};

// Helpers shared by the channel's source files.

// The engine's library context and property query.
TSRL_LIB_CTX* ch_libctx(QUIC_CHANNEL* ch);
const char* ch_propq(QUIC_CHANNEL* ch);
// The port's time (the engine's time source).
TSRL_TIME ch_now(QUIC_CHANNEL* ch);
// The same, as a callback for the components; arg is the channel.
TSRL_TIME ch_get_time_cb(void* arg);
// The idle timeout actually in force: infinite when none was negotiated, never below 3 PTO.
TSRL_TIME ch_get_effective_idle_duration(QUIC_CHANNEL* ch);
// Restarts the idle timer from now.
void ch_update_idle(QUIC_CHANNEL* ch);
// Recomputes the keep-alive deadline from now.
void ch_update_ping_deadline(QUIC_CHANNEL* ch);
// One step of the handshake layer; 0 after raising its error.
int ch_tick_tls(QUIC_CHANNEL* ch, int channel_only);

// Packet reception (quic_channel_rx.cc): reads and handles what the QRX yields. True when it
// stopped, at the end of a datagram, because a packet made its space's ACK urgent: the caller
// sends, then reads on.
bool ch_rx(QUIC_CHANNEL* ch, int channel_only);

// Handshake callbacks and levels (quic_channel_levels.cc).
int ch_on_crypto_send(const unsigned char* buf, size_t buf_len, size_t* consumed, void* arg);
int ch_on_crypto_recv_record(const unsigned char** buf, size_t* bytes_read, void* arg);
int ch_on_crypto_release_record(size_t bytes_read, void* arg);
int ch_on_handshake_yield_secret(uint32_t enc_level, int direction, uint32_t suite_id, EVP_MD* md,
                                 const unsigned char* secret, size_t secret_len, void* arg);
int ch_on_handshake_complete(void* arg);
// Widens the Handshake space's crypto window to the largest flight the handshake layer takes.
int ch_size_handshake_crypto_window(QUIC_CHANNEL* ch);
// Initial, Handshake or 0-RTT only; 1 when already discarded.
int ch_discard_el(QUIC_CHANNEL* ch, uint32_t enc_level);

// Termination (quic_channel_term.cc): the cause is copied; force_immediate skips the closing
// and draining periods.
void ch_start_terminating(QUIC_CHANNEL* ch, const QUIC_TERMINATE_CAUSE* tcause,
                          int force_immediate);
// Idle timeout: straight to terminated, nothing sent.
void ch_on_idle_timeout(QUIC_CHANNEL* ch);
// Enter the draining or the terminated state; what the channel has received and not yet read
// is given back.
void ch_enter_draining(QUIC_CHANNEL* ch);
void ch_enter_terminated(QUIC_CHANNEL* ch);
int ch_on_handshake_alert(void* arg, unsigned char alert_code);

// Transport parameters (quic_channel_tparams.cc).
int ch_generate_transport_params(QUIC_CHANNEL* ch);
int ch_on_transport_params(const unsigned char* params, size_t params_len, void* arg);

// Key updates (quic_channel_ku.cc).
// The RX key-update timer, first step of every tick.
void ch_rxku_tick(QUIC_CHANNEL* ch);
// Starts a TX key update when the spontaneous conditions hold; run at each transmit.
void ch_maybe_trigger_spontaneous_txku(QUIC_CHANNEL* ch);
void ch_trigger_txku(QUIC_CHANNEL* ch);
// The QRX's key-update callback; arg is the channel.
void rxku_detected(uint64_t pn, void* arg);
// The packetiser's ACK-sent callback; arg is the channel.
void ch_on_txp_ack_tx(const TSRL_QUIC_FRAME_ACK* ack, uint32_t pn_space, void* arg);
