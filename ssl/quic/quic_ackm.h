// The ACK manager of one connection (RFC 9002): on the sending side the history of sent packets
// per packet-number space, ACK processing, RTT samples, loss detection and the probe timeout; on
// the receiving side the received packet numbers per space and the ACK frames that report them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/timer.h"
#include "ssl/quic/cc_newreno.h"
#include "ssl/quic/quic_statm.h"
#include "ssl/quic/quic_types.h"
#include "ssl/quic/quic_wire.h"

// The ACK manager's part of a sent-packet record; the caller owns it. Exactly one of the three
// callbacks ends its registration, and the owner may free the record inside it.
struct TSRL_ACKM_TX_PKT {
  uint64_t pkt_num;
  size_t num_bytes;
  TSRL_TIME time;          // send time, non-zero
  uint64_t largest_acked;  // largest number an ACK frame in this packet acknowledges, or none
  uint32_t pkt_space : 2;
  uint32_t is_inflight : 1;
  uint32_t is_ack_eliciting : 1;
  uint32_t is_pto_probe : 1;
  uint32_t is_mtu_probe : 1;
  void (*on_lost)(void* arg);
  void (*on_acked)(void* arg);
  void (*on_discarded)(void* arg);
  void* cb_arg;
  // The manager's links; null before the packet is registered.
  TSRL_ACKM_TX_PKT* prev;
  TSRL_ACKM_TX_PKT* next;
  TSRL_ACKM_TX_PKT* anext;  // newly acknowledged list
  TSRL_ACKM_TX_PKT* lnext;  // lost list
};

// ECN marks of a received packet, as in the IP header.
inline constexpr uint32_t kTsrlAckmEcnNone = 0;
inline constexpr uint32_t kTsrlAckmEcnEct1 = 1;
inline constexpr uint32_t kTsrlAckmEcnEct0 = 2;
inline constexpr uint32_t kTsrlAckmEcnCe = 3;

struct TSRL_ACKM_RX_PKT {
  uint64_t pkt_num;
  TSRL_TIME time;
  uint32_t pkt_space : 2;
  uint32_t is_ack_eliciting : 1;
  uint32_t ecn : 2;
};

// Probes the packetiser owes; it reads and decrements the counts.
struct TSRL_ACKM_PROBE_INFO {
  uint32_t anti_deadlock_initial;
  uint32_t anti_deadlock_handshake;
  uint32_t pto[kQuicPnSpaceNum];
};

struct TSRL_ACKM;

// Creation failure leaves nothing allocated.
[[nodiscard]] TSRL_ACKM* tsrl_ackm_new(TSRL_TIME (*now)(void* arg), void* now_arg,
                                       TSRL_STATM* statm, const TSRL_CC_METHOD* cc_method,
                                       TSRL_CC_DATA* cc_data);
// Frees the histories of the spaces not yet discarded; calls no packet callback.
void tsrl_ackm_free(TSRL_ACKM* ackm);

// 0 with nothing changed when the packet is refused. A space holds at most 64 packets that are
// not in flight: past that, the oldest is forgotten through its on_discarded callback.
[[nodiscard]] int tsrl_ackm_on_tx_packet(TSRL_ACKM* ackm, TSRL_ACKM_TX_PKT* pkt);
// 1 also for a duplicate or too old number; 0 when the receive set cannot be updated.
[[nodiscard]] int tsrl_ackm_on_rx_packet(TSRL_ACKM* ackm, const TSRL_ACKM_RX_PKT* pkt);
// The record's ranges descend.
int tsrl_ackm_on_rx_ack_frame(TSRL_ACKM* ackm, const TSRL_QUIC_FRAME_ACK* ack, int pkt_space,
                              TSRL_TIME rx_time);
// 0 when the space is already discarded.
int tsrl_ackm_on_pkt_space_discarded(TSRL_ACKM* ackm, int pkt_space);
int tsrl_ackm_on_handshake_confirmed(TSRL_ACKM* ackm);
// The loss-detection timer's expiry.
int tsrl_ackm_on_timeout(TSRL_ACKM* ackm);
// Loss of one sent packet without a congestion signal; 0 when the number is not in the history.
int tsrl_ackm_mark_packet_pseudo_lost(TSRL_ACKM* ackm, int pkt_space, uint64_t pn);

// The space's ACK frame, rebuilt now; the manager owns the record and its ranges.
const TSRL_QUIC_FRAME_ACK* tsrl_ackm_get_ack_frame(TSRL_ACKM* ackm, int pkt_space);
int tsrl_ackm_is_ack_desired(TSRL_ACKM* ackm, int pkt_space);
// 1 while the space's pending ACK reports a packet that was missing, a new gap, the first
// packet of the space, or any Initial or Handshake packet, or is one the count of two made
// desired within sixteen packets after a loss or reordering: it should go before further
// received packets are processed.
int tsrl_ackm_is_ack_urgent(const TSRL_ACKM* ackm, int pkt_space);
// 1 when the space's packets awaiting acknowledgement are many that elicit none, and none that
// does: the next packet should elicit one (a PING), or the peer may never acknowledge them.
int tsrl_ackm_is_ack_eliciting_due(const TSRL_ACKM* ackm, int pkt_space);
// 0 when an ACK is desired, else the flush deadline (infinite when none).
TSRL_TIME tsrl_ackm_get_ack_deadline(TSRL_ACKM* ackm, int pkt_space);
int tsrl_ackm_is_rx_pn_processable(TSRL_ACKM* ackm, uint64_t pn, int pkt_space);

// 0 when no timer is armed.
TSRL_TIME tsrl_ackm_get_loss_detection_deadline(TSRL_ACKM* ackm);
TSRL_ACKM_PROBE_INFO* tsrl_ackm_get0_probe_request(TSRL_ACKM* ackm);
// The oldest packet of the space still waiting for its fate, or null; the ones after it follow
// by their next links in ascending numbers. The caller must not change the links.
TSRL_ACKM_TX_PKT* tsrl_ackm_get0_oldest_unacked(TSRL_ACKM* ackm, int pkt_space);
// 0 when the space's history is empty.
int tsrl_ackm_get_largest_unacked(TSRL_ACKM* ackm, int pkt_space, uint64_t* pn);
uint64_t tsrl_ackm_get_largest_acked(TSRL_ACKM* ackm, int pkt_space);
TSRL_TIME tsrl_ackm_get_pto_duration(TSRL_ACKM* ackm);

void tsrl_ackm_set_rx_max_ack_delay(TSRL_ACKM* ackm, TSRL_TIME delay);
void tsrl_ackm_set_tx_max_ack_delay(TSRL_ACKM* ackm, TSRL_TIME delay);
void tsrl_ackm_set_loss_detection_deadline_callback(TSRL_ACKM* ackm,
                                                    void (*cb)(TSRL_TIME deadline, void* arg),
                                                    void* arg);
void tsrl_ackm_set_ack_deadline_callback(TSRL_ACKM* ackm,
                                         void (*cb)(TSRL_TIME deadline, int pkt_space, void* arg),
                                         void* arg);
