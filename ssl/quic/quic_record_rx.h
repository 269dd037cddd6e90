// The QUIC RX record layer: it splits received datagrams into their coalesced packets, removes
// header protection, decrypts each payload with its encryption level's keys, defers packets whose
// keys have not arrived, detects the peer's 1-RTT key updates, counts forged packets and hands
// the good ones up as reference-counted packet records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/bio.h"
#include "internal/timer.h"
#include "ssl/quic/quic_demux.h"
#include "ssl/quic/quic_record_shared.h"
#include "ssl/quic/quic_types.h"
#include "ssl/quic/quic_wire_pkt.h"
#include "tessrel/ssl.h"

struct TSRL_QRX;

// One decrypted packet as the reader gets it.
struct TSRL_QRX_PKT {
  QUIC_PKT_HDR* hdr;     // data and len describe the decrypted payload
  const BIO_ADDR* peer;  // null when the datagram had no address
  const BIO_ADDR* local;
  uint64_t pn;
  TSRL_TIME time;
  size_t datagram_len;
  uint64_t key_epoch;  // 0 below 1-RTT
  uint64_t datagram_id;
  TSRL_QRX* qrx;
};

struct TSRL_QRX_ARGS {
  TSRL_LIB_CTX* libctx;
  const char* propq;
  QUIC_DEMUX* demux;  // required
  size_t short_conn_id_len;
  size_t max_deferred;  // required, non-zero
  uint64_t init_largest_pn[kQuicPnSpaceNum];
  unsigned char init_key_phase_bit;
};

// The most packets examined in one datagram, and the fewest bytes that can start one.
inline constexpr size_t kQrxMaxPktsPerUrxe = 64;
inline constexpr size_t kQrxMinPktLen = 7;
// What the message callback is told.
inline constexpr int kQrxMsgVersion = 1;
inline constexpr int kQrxMsgDatagram = 512;
inline constexpr int kQrxMsgPktHeader = 513;

// Returns 0 to reject a packet after it was authenticated.
typedef int (*tsrl_qrx_late_validation_cb)(uint64_t pn, int pn_space, void* arg);
// Called when the peer starts a key update, with the packet that started it.
typedef void (*tsrl_qrx_key_update_cb)(uint64_t pn, void* arg);
typedef void (*tsrl_qrx_msg_cb)(int write_p, int version, int content_type, const void* buf,
                                size_t len, SSL* ssl, void* arg);

struct QRX_RXE;  // a packet entry

struct QRX_RXE_LIST {
  QRX_RXE* head;
  QRX_RXE* tail;
  size_t num;
};

struct TSRL_QRX {
  TSRL_LIB_CTX* libctx;
  const char* propq;
  QUIC_DEMUX* demux;
  size_t short_conn_id_len;
  size_t max_deferred;
  size_t num_deferred;
  QUIC_URXE_LIST urx_pending;
  QUIC_URXE_LIST urx_deferred;
  QRX_RXE_LIST rx_free;
  QRX_RXE_LIST rx_pending;
  uint64_t largest_pn[kQuicPnSpaceNum];
  TSRL_QRL_ENC_LEVEL_SET el_set;
  uint64_t bytes_received;
  uint64_t forged_pkt_count;  // connection-wide, since creation
  uint64_t cur_epoch_start_pn;
  tsrl_qrx_late_validation_cb validation_cb;
  void* validation_cb_arg;
  tsrl_qrx_key_update_cb key_update_cb;
  void* key_update_cb_arg;
  unsigned char init_key_phase_bit;
  unsigned char allow_1rtt;
  tsrl_qrx_msg_cb msg_callback;
  void* msg_callback_arg;
  SSL* msg_callback_ssl;
};

TSRL_QRX* tsrl_qrx_new(const TSRL_QRX_ARGS* args);
// Packets still handed out must have been released before.
void tsrl_qrx_free(TSRL_QRX* qrx);
// Gives every datagram waiting back to the demultiplexer and frees the packets not yet read and
// the entries kept for reuse; packets handed out stay valid.
void tsrl_qrx_drop_received(TSRL_QRX* qrx);
void tsrl_qrx_inject_urxe(TSRL_QRX* qrx, QUIC_URXE* e);
[[nodiscard]] int tsrl_qrx_provide_secret(TSRL_QRX* qrx, uint32_t enc_level, uint32_t suite_id,
                                          EVP_MD* md, const unsigned char* secret,
                                          size_t secret_len);
[[nodiscard]] int tsrl_qrx_discard_enc_level(TSRL_QRX* qrx, uint32_t enc_level);
void tsrl_qrx_allow_1rtt_processing(TSRL_QRX* qrx);
// 1 with the next decrypted packet (a reference the caller releases), 0 with none.
int tsrl_qrx_read_pkt(TSRL_QRX* qrx, TSRL_QRX_PKT** pkt);
void tsrl_qrx_pkt_up_ref(TSRL_QRX_PKT* pkt);
void tsrl_qrx_pkt_release(TSRL_QRX_PKT* pkt);
int tsrl_qrx_processed_read_pending(const TSRL_QRX* qrx);
// 1 when the next packet to read came coalesced in the datagram of this id.
int tsrl_qrx_next_pkt_in_datagram(const TSRL_QRX* qrx, uint64_t datagram_id);
int tsrl_qrx_unprocessed_read_pending(const TSRL_QRX* qrx);
uint64_t tsrl_qrx_get_bytes_received(TSRL_QRX* qrx, int clear);
void tsrl_qrx_set_late_validation_cb(TSRL_QRX* qrx, tsrl_qrx_late_validation_cb cb, void* arg);
void tsrl_qrx_set_key_update_cb(TSRL_QRX* qrx, tsrl_qrx_key_update_cb cb, void* arg);
void tsrl_qrx_set_msg_callback(TSRL_QRX* qrx, tsrl_qrx_msg_cb cb, SSL* ssl);
void tsrl_qrx_set_msg_callback_arg(TSRL_QRX* qrx, void* arg);
// The 1-RTT key epoch, or all ones without 1-RTT keys.
uint64_t tsrl_qrx_get_key_epoch(TSRL_QRX* qrx);
[[nodiscard]] int tsrl_qrx_key_update_timeout(TSRL_QRX* qrx, int normal);
uint64_t tsrl_qrx_get_cur_forged_pkt_count(const TSRL_QRX* qrx);
// The integrity limit of the level's suite, all ones when the level has no keys.
uint64_t tsrl_qrx_get_max_forged_pkt_count(TSRL_QRX* qrx, uint32_t enc_level);
