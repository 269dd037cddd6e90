// The QUIC TX record layer: it protects the packets the packetiser assembles, coalesces them into
// datagrams, queues the datagrams and sends them in batches through the network BIO. It also keeps
// the confidentiality limit of the suite and does the sending side of a 1-RTT key update.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/bio.h"
#include "ssl/quic/quic_record_shared.h"
#include "ssl/quic/quic_types.h"
#include "ssl/quic/quic_wire_pkt.h"
#include "tessrel/ssl.h"

// The smallest datagram payload QUIC version 1 allows (RFC 9000 section 14).
inline constexpr size_t kQtxMinMdpl = 1200;
// Datagrams handed to the BIO per batched call.
inline constexpr size_t kQtxMaxMsgsPerSend = 32;
// The message callback's protocol version and content types.
inline constexpr int kQtxMsgVersion = 1;
inline constexpr int kQtxMsgPacket = 513;    // a packet header written
inline constexpr int kQtxMsgDatagram = 512;  // a datagram sent

typedef void (*tsrl_qtx_msg_cb)(int write_p, int version, int content_type, const void* buf,
                                size_t len, SSL* ssl, void* arg);

struct QLOG;
using tsrl_qtx_get_qlog_cb = QLOG* (*)(void* arg);

// Replaces a packet's header and buffers before it is written; the finish callback is called after
// each write attempt, so that the mutator may free what it made.
using tsrl_qtx_mutatecb = int (*)(const QUIC_PKT_HDR* hdrin, const TSRL_QTX_IOVEC* iovecin,
                                  size_t numin, QUIC_PKT_HDR** hdrout,
                                  const TSRL_QTX_IOVEC** iovecout, size_t* numout, void* arg);
using tsrl_qtx_finishmutatecb = void (*)(void* arg);

struct TSRL_QTX_ARGS {
  TSRL_LIB_CTX* libctx;
  const char* propq;
  BIO* bio;     // may be null and set later
  size_t mdpl;  // at least kQtxMinMdpl
  tsrl_qtx_get_qlog_cb get_qlog_cb;
  void* get_qlog_cb_arg;
};

// Flags of a packet to write.
inline constexpr uint32_t kQtxPktFlagCoalesce = 0x1;  // more packets may follow in the datagram

struct TSRL_QTX_PKT {
  QUIC_PKT_HDR* hdr;
  const TSRL_QTX_IOVEC* iovec;
  size_t num_iovec;
  const BIO_ADDR* peer;   // null for none
  const BIO_ADDR* local;  // null for none
  uint64_t pn;
  uint32_t flags;
};

struct QUIC_TXE;  // one datagram

struct QUIC_TXE_LIST {
  QUIC_TXE* head;
  QUIC_TXE* tail;
  size_t num;
};

struct TSRL_QTX {
  TSRL_LIB_CTX* libctx;
  const char* propq;
  TSRL_QRL_ENC_LEVEL_SET el_set;  // the sending direction
  BIO* bio;
  tsrl_qtx_get_qlog_cb get_qlog_cb;
  void* get_qlog_cb_arg;
  size_t mdpl;
  QUIC_TXE_LIST free;
  QUIC_TXE_LIST pending;
  size_t pending_count;     // datagrams queued to send
  size_t pending_bytes;     // their bytes
  QUIC_TXE* cons;           // the datagram under construction, or null
  size_t cons_count;        // packets in it
  uint64_t datagram_count;  // datagrams finished so far
  tsrl_qtx_mutatecb mutatecb;
  tsrl_qtx_finishmutatecb finishmutatecb;
  void* mutatearg;
  tsrl_qtx_msg_cb msg_callback;
  SSL* msg_callback_ssl;
  void* msg_callback_arg;
};

// Null when the MDPL is below the minimum or memory runs out.
TSRL_QTX* tsrl_qtx_new(const TSRL_QTX_ARGS* args);
void tsrl_qtx_free(TSRL_QTX* qtx);

[[nodiscard]] int tsrl_qtx_provide_secret(TSRL_QTX* qtx, uint32_t enc_level, uint32_t suite_id,
                                          EVP_MD* md, const unsigned char* secret,
                                          size_t secret_len);
void tsrl_qtx_discard_enc_level(TSRL_QTX* qtx, uint32_t enc_level);
int tsrl_qtx_is_enc_level_provisioned(TSRL_QTX* qtx, uint32_t enc_level);

// Ciphertext and plaintext payload lengths of a level: they differ by the suite's tag.
int tsrl_qtx_calculate_ciphertext_payload_len(TSRL_QTX* qtx, uint32_t enc_level,
                                              size_t plaintext_len, size_t* ciphertext_len);
int tsrl_qtx_calculate_plaintext_payload_len(TSRL_QTX* qtx, uint32_t enc_level,
                                             size_t ciphertext_len, size_t* plaintext_len);

void tsrl_qtx_set_bio(TSRL_QTX* qtx, BIO* bio);
[[nodiscard]] int tsrl_qtx_set_mdpl(TSRL_QTX* qtx, size_t mdpl);
size_t tsrl_qtx_get_mdpl(TSRL_QTX* qtx);

size_t tsrl_qtx_get_queue_len_datagrams(TSRL_QTX* qtx);
size_t tsrl_qtx_get_queue_len_bytes(TSRL_QTX* qtx);
size_t tsrl_qtx_get_cur_dgram_len_bytes(TSRL_QTX* qtx);
size_t tsrl_qtx_get_unflushed_pkt_count(TSRL_QTX* qtx);

// The 1-RTT key update: later packets use the next key and the flipped key phase.
[[nodiscard]] int tsrl_qtx_trigger_key_update(TSRL_QTX* qtx);
// Packets protected with the level's current key, and the suite's limit for them: all ones
// without keys.
uint64_t tsrl_qtx_get_cur_epoch_pkt_count(TSRL_QTX* qtx, uint32_t enc_level);
uint64_t tsrl_qtx_get_max_epoch_pkt_count(TSRL_QTX* qtx, uint32_t enc_level);
// The 1-RTT key epoch, 0 without 1-RTT keys.
uint64_t tsrl_qtx_get_key_epoch(TSRL_QTX* qtx);

void tsrl_qtx_set_mutator(TSRL_QTX* qtx, tsrl_qtx_mutatecb mutatecb,
                          tsrl_qtx_finishmutatecb finishmutatecb, void* mutatearg);
void tsrl_qtx_set_qlog_cb(TSRL_QTX* qtx, tsrl_qtx_get_qlog_cb get_qlog_cb, void* get_qlog_cb_arg);
void tsrl_qtx_set_msg_callback(TSRL_QTX* qtx, tsrl_qtx_msg_cb msg_callback, SSL* msg_callback_ssl);
void tsrl_qtx_set_msg_callback_arg(TSRL_QTX* qtx, void* msg_callback_arg);

// Appends one packet to the datagram under construction; 1 on success, 0 on failure (the
// datagram is then as it was).
[[nodiscard]] int tsrl_qtx_write_pkt(TSRL_QTX* qtx, const TSRL_QTX_PKT* pkt);
// Closes the datagram under construction and queues it.
void tsrl_qtx_finish_dgram(TSRL_QTX* qtx);

// Results of a flush.
inline constexpr int kQtxFlushNetResOk = 1;
inline constexpr int kQtxFlushNetResTransientFail = -1;
inline constexpr int kQtxFlushNetResPermanentFail = -2;
// Sends the queued datagrams: 1 when all or some went, -1 when none could go for now, -2 on a
// permanent failure.
int tsrl_qtx_flush_net(TSRL_QTX* qtx);
// Takes the oldest queued datagram out without sending it; its bytes and addresses stay valid until
// the next write. 0 when nothing is queued.
int tsrl_qtx_pop_net(TSRL_QTX* qtx, BIO_MSG* msg);
