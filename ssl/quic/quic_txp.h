// The TX packetiser: it decides what one QUIC connection sends. Each generation builds at most one
// datagram of up to four coalesced packets, one per encryption level in ascending order, fills each
// with frames in a fixed order from the ACK manager, the control-frame queue, the crypto send
// buffers, the stream map's active streams and its own want flags, pads a datagram that carries an
// Initial packet to 1200 bytes, and commits each packet to the frame-in-flight dispatcher and the
// TX record layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/bio.h"
#include "internal/timer.h"
#include "ssl/quic/cc_newreno.h"
#include "ssl/quic/quic_ackm.h"
#include "ssl/quic/quic_cfq.h"
#include "ssl/quic/quic_fc.h"
#include "ssl/quic/quic_fifd.h"
#include "ssl/quic/quic_record_tx.h"
#include "ssl/quic/quic_sstream.h"
#include "ssl/quic/quic_stream_map.h"
#include "ssl/quic/quic_txpim.h"
#include "ssl/quic/quic_types.h"
#include "ssl/quic/quic_wire.h"
#include "tessrel/ssl.h"

// Content types the message trace reports for the frames written.
inline constexpr int kTxpMsgFrameFull = 514;
inline constexpr int kTxpMsgFrameHeader = 515;
inline constexpr int kTxpMsgFramePadding = 516;

// The smallest datagram payload that may carry an Initial packet.
inline constexpr size_t kTxpMinInitialDgramLen = 1200;

struct TSRL_QUIC_TX_PACKETISER_ARGS {
  QUIC_CONN_ID cur_scid;
  QUIC_CONN_ID cur_dcid;
  BIO_ADDR peer;  // no address is passed on while its family is unspecified
  uint32_t ack_delay_exponent;
  TSRL_QTX* qtx;
  QUIC_TXPIM* txpim;
  QUIC_CFQ* cfq;
  TSRL_ACKM* ackm;
  QUIC_STREAM_MAP* qsm;
  QUIC_TXFC* conn_txfc;
  QUIC_RXFC* conn_rxfc;
  QUIC_RXFC* max_streams_bidi_rxfc;
  QUIC_RXFC* max_streams_uni_rxfc;
  const TSRL_CC_METHOD* cc_method;
  TSRL_CC_DATA* cc_data;
  TSRL_TIME (*now)(void* arg);
  void* now_arg;
  QUIC_FIFD_GET_QLOG_CB get_qlog_cb;
  void* get_qlog_cb_arg;
  QUIC_SSTREAM* crypto[kQuicPnSpaceNum];  // one per space; 0-RTT has none
};

using tsrl_quic_initial_token_free_fn = void (*)(const unsigned char* buf, size_t buf_len,
                                                 void* arg);
using tsrl_quic_txp_ack_tx_cb = void (*)(const TSRL_QUIC_FRAME_ACK* ack, uint32_t pn_space,
                                         void* arg);

// Per encryption level: frame bytes written this generation and the descriptors of the packet.
struct TXP_EL {
  unsigned char* scratch;
  size_t scratch_len;
  TSRL_QTX_IOVEC* iovec;
  size_t alloc_iovec;
};

struct TSRL_QUIC_TX_PACKETISER {
  TSRL_QUIC_TX_PACKETISER_ARGS args;
  const unsigned char* initial_token;
  size_t initial_token_len;
  tsrl_quic_initial_token_free_fn initial_token_free_cb;
  void* initial_token_free_cb_arg;
  QUIC_FIFD fifd;
  uint64_t next_pn[kQuicPnSpaceNum];
  uint32_t want_handshake_done : 1;
  uint32_t want_max_data : 1;
  uint32_t want_max_streams_bidi : 1;
  uint32_t want_max_streams_uni : 1;
  uint32_t want_ack : kQuicPnSpaceNum;             // bit n for space n
  uint32_t force_ack_eliciting : kQuicPnSpaceNum;  // bit n for space n
  uint32_t want_conn_close : 1;
  uint32_t conn_close_sent : 1;  // a packet with the close went out: later ones carry it alone
  uint32_t handshake_complete : 1;
  uint32_t probe_data_requeued : 1;  // the owed 1-RTT probe has its data put back already
  TSRL_QUIC_FRAME_CONN_CLOSE conn_close_frame;  // its reason is a copy we own
  uint64_t closing_bytes_recv;
  uint64_t closing_bytes_xmit;
  TXP_EL el[kQuicEncLevelNum];
  tsrl_qtx_msg_cb msg_callback;
  void* msg_callback_arg;
  SSL* msg_callback_ssl;
  tsrl_quic_txp_ack_tx_cb ack_tx_cb;
  void* ack_tx_cb_arg;
};

// What one generation did.
struct QUIC_TXP_STATUS {
  int sent_ack_eliciting;
  int sent_handshake;
  size_t sent_pkt;
};

// Archetypes of the packets of one datagram.
inline constexpr uint32_t kTxPacketiserArchetypeNormal = 0;
inline constexpr uint32_t kTxPacketiserArchetypeProbe = 1;
inline constexpr uint32_t kTxPacketiserArchetypeAckOnly = 2;
inline constexpr uint32_t kTxPacketiserArchetypeNum = 3;

// Null when a dependency is missing or memory runs out.
[[nodiscard]] TSRL_QUIC_TX_PACKETISER* tsrl_quic_tx_packetiser_new(
    const TSRL_QUIC_TX_PACKETISER_ARGS* args);
void tsrl_quic_tx_packetiser_free(TSRL_QUIC_TX_PACKETISER* txp);

int tsrl_quic_tx_packetiser_set_cur_dcid(TSRL_QUIC_TX_PACKETISER* txp, const QUIC_CONN_ID* dcid);
int tsrl_quic_tx_packetiser_set_cur_scid(TSRL_QUIC_TX_PACKETISER* txp, const QUIC_CONN_ID* scid);
// Null clears the address.
int tsrl_quic_tx_packetiser_set_peer(TSRL_QUIC_TX_PACKETISER* txp, const BIO_ADDR* peer);
// The token rides in every Initial packet; the previous one goes to its free callback.
int tsrl_quic_tx_packetiser_set_initial_token(TSRL_QUIC_TX_PACKETISER* txp,
                                              const unsigned char* token, size_t token_len,
                                              tsrl_quic_initial_token_free_fn free_cb,
                                              void* free_cb_arg);
void tsrl_quic_tx_packetiser_set_ack_tx_cb(TSRL_QUIC_TX_PACKETISER* txp, tsrl_quic_txp_ack_tx_cb cb,
                                           void* cb_arg);
void tsrl_quic_tx_packetiser_set_msg_callback(TSRL_QUIC_TX_PACKETISER* txp, tsrl_qtx_msg_cb cb,
                                              SSL* msg_callback_ssl);
void tsrl_quic_tx_packetiser_set_msg_callback_arg(TSRL_QUIC_TX_PACKETISER* txp, void* arg);
void tsrl_quic_tx_packetiser_set_qlog_cb(TSRL_QUIC_TX_PACKETISER* txp,
                                         QUIC_FIFD_GET_QLOG_CB get_qlog_cb, void* get_qlog_cb_arg);

void tsrl_quic_tx_packetiser_notify_handshake_complete(TSRL_QUIC_TX_PACKETISER* txp);
void tsrl_quic_tx_packetiser_schedule_handshake_done(TSRL_QUIC_TX_PACKETISER* txp);
void tsrl_quic_tx_packetiser_schedule_ack_eliciting(TSRL_QUIC_TX_PACKETISER* txp,
                                                    uint32_t pn_space);
void tsrl_quic_tx_packetiser_schedule_ack(TSRL_QUIC_TX_PACKETISER* txp, uint32_t pn_space);
// 0 when a close is already queued or the reason cannot be copied.
int tsrl_quic_tx_packetiser_schedule_conn_close(TSRL_QUIC_TX_PACKETISER* txp,
                                                const TSRL_QUIC_FRAME_CONN_CLOSE* f);
void tsrl_quic_tx_packetiser_record_received_closing_bytes(TSRL_QUIC_TX_PACKETISER* txp,
                                                           uint64_t num_bytes);
int tsrl_quic_tx_packetiser_discard_enc_level(TSRL_QUIC_TX_PACKETISER* txp, uint32_t enc_level);
uint64_t tsrl_quic_tx_packetiser_get_next_pn(TSRL_QUIC_TX_PACKETISER* txp, uint32_t pn_space);
TSRL_TIME tsrl_quic_tx_packetiser_get_deadline(TSRL_QUIC_TX_PACKETISER* txp);
// 1 when the step completed, also with nothing sent; 0 on an internal failure.
[[nodiscard]] int tsrl_quic_tx_packetiser_generate(TSRL_QUIC_TX_PACKETISER* txp,
                                                   QUIC_TXP_STATUS* status);
