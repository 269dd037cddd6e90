// The datagram demultiplexer of a QUIC port: it reads UDP datagrams from the port's network BIO
// in batches into received-datagram entries and hands each one, with the destination connection
// id of its first packet, to one handler. Entries come back to its free pool when released.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/bio.h"
#include "internal/timer.h"
#include "ssl/quic/quic_list.h"
#include "ssl/quic/quic_types.h"

// Where an entry is.
enum QuicUrxeState : unsigned char {
  kQuicUrxeStateFree = 0,     // on the free list
  kQuicUrxeStatePending = 1,  // on the pending list
  kQuicUrxeStateIssued = 2,   // handed on; the consumer owns it
};

// One received datagram: this header, then the datagram bytes.
struct QUIC_URXE {
  QUIC_URXE* urxe_prev;
  QUIC_URXE* urxe_next;
  size_t data_len;
  size_t alloc_len;  // bytes available after the header
  // Bit i for the i-th packet of the datagram; the RX record layer's.
  uint64_t processed;
  uint64_t hpr_removed;
  uint64_t datagram_id;
  BIO_ADDR peer;
  BIO_ADDR local;  // empty when the BIO gives none
  TSRL_TIME time;
  unsigned char deferred;  // the RX record layer's: packets wait for keys
  unsigned char demux_state;
};

// The datagram bytes of an entry.
inline unsigned char* tsrl_quic_urxe_data(QUIC_URXE* e) {
  return reinterpret_cast<unsigned char*>(e + 1);
}

// A list of entries.
struct QUIC_URXE_LIST {
  QUIC_URXE* head;
  QUIC_URXE* tail;
  size_t num;
};

inline void tsrl_quic_urxe_insert_tail(QUIC_URXE_LIST* l, QUIC_URXE* e) {
  tsrl::quic::list_insert_tail<&QUIC_URXE::urxe_prev, &QUIC_URXE::urxe_next>(l, e);
}
inline void tsrl_quic_urxe_insert_head(QUIC_URXE_LIST* l, QUIC_URXE* e) {
  tsrl::quic::list_insert_head<&QUIC_URXE::urxe_prev, &QUIC_URXE::urxe_next>(l, e);
}
inline void tsrl_quic_urxe_remove(QUIC_URXE_LIST* l, QUIC_URXE* e) {
  tsrl::quic::list_remove<&QUIC_URXE::urxe_prev, &QUIC_URXE::urxe_next>(l, e);
}

typedef TSRL_TIME (*tsrl_quic_demux_now_fn)(void* arg);
// Receives a datagram, which then belongs to it, and the destination id of its first packet
// (null when it cannot be found).
typedef void (*tsrl_quic_demux_cb_fn)(QUIC_URXE* e, void* arg, const QUIC_CONN_ID* dst_conn_id);

inline constexpr size_t kQuicDemuxMaxMsgsPerCall = 32;
inline constexpr size_t kQuicDemuxDefaultMtu = 1500;
inline constexpr size_t kQuicDemuxMinMtu = 1200;

struct QUIC_DEMUX {
  BIO* net_bio;  // borrowed; may be null
  size_t short_conn_id_len;
  size_t mtu;
  uint64_t next_datagram_id;
  tsrl_quic_demux_now_fn now;
  void* now_arg;
  tsrl_quic_demux_cb_fn default_cb;
  void* default_cb_arg;
  QUIC_URXE_LIST urx_free;
  QUIC_URXE_LIST urx_pending;
  unsigned char use_local_addr;
};

// Results of a pump.
inline constexpr int kQuicDemuxPumpOk = 1;
inline constexpr int kQuicDemuxPumpTransient = -1;
inline constexpr int kQuicDemuxPumpPermanent = -2;

QUIC_DEMUX* tsrl_quic_demux_new(BIO* net_bio, size_t short_conn_id_len, tsrl_quic_demux_now_fn now,
                                void* now_arg);
void tsrl_quic_demux_free(QUIC_DEMUX* demux);
void tsrl_quic_demux_set_bio(QUIC_DEMUX* demux, BIO* net_bio);
[[nodiscard]] int tsrl_quic_demux_set_mtu(QUIC_DEMUX* demux, size_t mtu);
void tsrl_quic_demux_set_default_handler(QUIC_DEMUX* demux, tsrl_quic_demux_cb_fn cb, void* arg);
// 1 done, -1 nothing to read now or no BIO, -2 a permanent failure.
int tsrl_quic_demux_pump(QUIC_DEMUX* demux);
// Queues a datagram as if received and hands it on at once.
[[nodiscard]] int tsrl_quic_demux_inject(QUIC_DEMUX* demux, const unsigned char* buf,
                                         size_t buf_len, const BIO_ADDR* peer,
                                         const BIO_ADDR* local);
void tsrl_quic_demux_release_urxe(QUIC_DEMUX* demux, QUIC_URXE* e);
// Puts an entry back at the head of the pending list, to be handed on again first.
void tsrl_quic_demux_reinject_urxe(QUIC_DEMUX* demux, QUIC_URXE* e);
int tsrl_quic_demux_has_pending(const QUIC_DEMUX* demux);
