// Acknowledgement and loss recovery of one connection after RFC 9002 sections 5 and 6 and its
// appendix A, with the receive side of RFC 9000 section 13.2.
#include "ssl/quic/quic_ackm.h"

#include <algorithm>

#include "internal/mem.h"
#include "ssl/quic/uint_set.h"
#include "tessrel/lhash.h"

namespace {

constexpr uint64_t kPacketThreshold = 3;
constexpr TSRL_TIME kGranularity = kTsrlTimeMs;
constexpr uint32_t kMaxPtoBackoffExp = 16;
constexpr size_t kMaxRxRanges = 32;
constexpr size_t kMaxAckRanges = 32;
constexpr uint32_t kPktsBeforeImmediateAck = 2;
// The ack-eliciting packets after a loss or reordering whose count's ACKs are urgent too.
constexpr uint32_t kQuickAckPkts = 16;
constexpr TSRL_TIME kDefaultMaxAckDelay = 25 * kTsrlTimeMs;
// Packets of ours that elicit no acknowledgement (RFC 9000 section 13.2.4): what their ACKs of a
// space awaiting acknowledgement may hold, and how many of them make an ACK-eliciting packet due
// while none is in flight, so that the peer's acknowledgement lets the records go.
constexpr size_t kMaxAckOnlyPkts = 64;
constexpr size_t kAckOnlyPktsBeforePing = 16;

// Sent packets of one space: an ascending list, and a hash table for the ACK's first range.
struct TxHistory {
  TSRL_ACKM_TX_PKT* head;
  TSRL_ACKM_TX_PKT* tail;
  size_t num_packets;
  TESSREL_LHASH* map;
  uint64_t watermark;  // lowest number that may still be added
  uint64_t highest_sent;
  // The packets not in flight, counted, and the oldest of them.
  size_t num_ack_only;
  TSRL_ACKM_TX_PKT* oldest_ack_only;
};

// Received packet numbers of one space; numbers below the watermark count as processed.
struct RxHistory {
  UINT_SET set;
  uint64_t watermark;
};

}  // namespace

struct TSRL_ACKM {
  TxHistory tx_history[kQuicPnSpaceNum];
  RxHistory rx_history[kQuicPnSpaceNum];
  TSRL_TIME (*now)(void* arg);
  void* now_arg;
  TSRL_STATM* statm;
  const TSRL_CC_METHOD* cc_method;
  TSRL_CC_DATA* cc_data;
  uint32_t pto_count;
  uint64_t largest_acked_pkt[kQuicPnSpaceNum];
  TSRL_TIME time_of_last_ack_eliciting_pkt[kQuicPnSpaceNum];
  TSRL_TIME loss_time[kQuicPnSpaceNum];
  TSRL_TIME loss_detection_deadline;
  TSRL_TIME first_rtt_sample;
  uint64_t bytes_in_flight;
  uint64_t ack_eliciting_bytes_in_flight[kQuicPnSpaceNum];
  uint64_t peer_ecnce[kQuicPnSpaceNum];
  unsigned char handshake_confirmed;
  unsigned char peer_completed_addr_validation;
  unsigned char discarded[kQuicPnSpaceNum];
  unsigned char rx_ack_desired[kQuicPnSpaceNum];
  unsigned char rx_ack_urgent[kQuicPnSpaceNum];
  unsigned char rx_ack_generated[kQuicPnSpaceNum];
  TSRL_ACKM_PROBE_INFO pending_probe;
  TSRL_QUIC_FRAME_ACK ack[kQuicPnSpaceNum];
  TSRL_QUIC_ACK_RANGE ack_ranges[kQuicPnSpaceNum][kMaxAckRanges];
  uint64_t rx_largest_pn[kQuicPnSpaceNum];
  TSRL_TIME rx_largest_time[kQuicPnSpaceNum];
  uint64_t rx_ect0[kQuicPnSpaceNum];
  uint64_t rx_ect1[kQuicPnSpaceNum];
  uint64_t rx_ecnce[kQuicPnSpaceNum];
  uint32_t rx_ack_eliciting_pkts_since_last_ack[kQuicPnSpaceNum];
  uint32_t rx_quick_ack_pkts[kQuicPnSpaceNum];
  TSRL_TIME rx_ack_flush_deadline[kQuicPnSpaceNum];
  TSRL_TIME rx_max_ack_delay;
  TSRL_TIME tx_max_ack_delay;
  void (*loss_detection_deadline_cb)(TSRL_TIME deadline, void* arg);
  void* loss_detection_deadline_cb_arg;
  void (*ack_deadline_cb)(TSRL_TIME deadline, int pkt_space, void* arg);
  void* ack_deadline_cb_arg;
};

namespace {

bool valid_space(int pkt_space) { return pkt_space >= 0 && pkt_space < int{kQuicPnSpaceNum}; }

// A space that still has its histories.
bool live_space(const TSRL_ACKM* ackm, int pkt_space) {
  return valid_space(pkt_space) && !ackm->discarded[pkt_space];
}

TSRL_TIME now_of(const TSRL_ACKM* ackm) { return ackm->now(ackm->now_arg); }

// --- Sent-packet history ---

unsigned long tx_pkt_hash(const void* a) {
  return static_cast<uint32_t>(static_cast<const TSRL_ACKM_TX_PKT*>(a)->pkt_num);
}

int tx_pkt_cmp(const void* a, const void* b) {
  const uint64_t x = static_cast<const TSRL_ACKM_TX_PKT*>(a)->pkt_num;
  const uint64_t y = static_cast<const TSRL_ACKM_TX_PKT*>(b)->pkt_num;
  return x < y ? -1 : x > y ? 1 : 0;
}

TSRL_ACKM_TX_PKT* tx_history_find(const TxHistory* h, uint64_t pn) {
  TSRL_ACKM_TX_PKT key{};
  key.pkt_num = pn;
  return static_cast<TSRL_ACKM_TX_PKT*>(TESSREL_LH_retrieve(h->map, &key));
}

bool tx_history_add(TxHistory* h, TSRL_ACKM_TX_PKT* pkt) {
  // The all-ones number means none, and the watermark above it would wrap to 0.
  if (pkt->pkt_num == kQuicPnInvalid || pkt->pkt_num < h->watermark || pkt->prev != nullptr ||
      pkt->next != nullptr || pkt->anext != nullptr || pkt->lnext != nullptr ||
      tx_history_find(h, pkt->pkt_num) != nullptr) {
    return false;
  }
  (void)TESSREL_LH_insert(h->map, pkt);
  if (TESSREL_LH_error(h->map) != 0) return false;
  pkt->prev = h->tail;
  if (h->tail != nullptr) {
    h->tail->next = pkt;
  } else {
    h->head = pkt;
  }
  h->tail = pkt;
  ++h->num_packets;
  if (!pkt->is_inflight) {
    ++h->num_ack_only;
    if (h->oldest_ack_only == nullptr) h->oldest_ack_only = pkt;
  }
  h->watermark = pkt->pkt_num + 1;
  h->highest_sent = pkt->pkt_num;
  return true;
}

void tx_history_remove(TxHistory* h, TSRL_ACKM_TX_PKT* pkt) {
  (void)TESSREL_LH_delete(h->map, pkt);
  if (!pkt->is_inflight) {
    --h->num_ack_only;
    // The next oldest lies above it: the pointer only moves up, so the walks cost one pass.
    if (h->oldest_ack_only == pkt) {
      TSRL_ACKM_TX_PKT* next = pkt->next;
      while (next != nullptr && next->is_inflight) next = next->next;
      h->oldest_ack_only = next;
    }
  }
  if (pkt->prev != nullptr) {
    pkt->prev->next = pkt->next;
  } else {
    h->head = pkt->next;
  }
  if (pkt->next != nullptr) {
    pkt->next->prev = pkt->prev;
  } else {
    h->tail = pkt->prev;
  }
  pkt->prev = pkt->next = nullptr;
  --h->num_packets;
}

// A singly linked list kept in insertion order through one of the record's link members.
template <TSRL_ACKM_TX_PKT* TSRL_ACKM_TX_PKT::*Link>
struct PktList {
  TSRL_ACKM_TX_PKT* head = nullptr;
  TSRL_ACKM_TX_PKT* tail = nullptr;
  void append(TSRL_ACKM_TX_PKT* pkt) {
    pkt->*Link = nullptr;
    if (tail != nullptr) {
      tail->*Link = pkt;
    } else {
      head = pkt;
    }
    tail = pkt;
  }
};
using AckedList = PktList<&TSRL_ACKM_TX_PKT::anext>;
using LostList = PktList<&TSRL_ACKM_TX_PKT::lnext>;

// --- Receive history ---

// Forgets every number up to end; the watermark stays when the set cannot be changed.
void rx_history_bump_watermark(RxHistory* h, uint64_t end) {
  if (end == ~uint64_t{0} || end + 1 <= h->watermark) return;
  const UINT_RANGE r{0, end};
  if (!tsrl_uint_set_remove(&h->set, &r)) return;
  h->watermark = end + 1;
}

// Keeps at most kMaxRxRanges ranges by dropping the lowest ones.
void rx_history_trim(RxHistory* h) {
  bool removed = false;
  uint64_t highest_removed = 0;
  while (h->set.num_items > kMaxRxRanges) {
    const UINT_RANGE lowest = h->set.head->range;
    // A whole item goes without a split, so this cannot fail.
    if (!tsrl_uint_set_remove(&h->set, &lowest)) return;
    highest_removed = std::max(highest_removed, lowest.end);
    removed = true;
  }
  if (removed) rx_history_bump_watermark(h, highest_removed);
}

bool rx_pn_processable(const TSRL_ACKM* ackm, uint64_t pn, int pkt_space) {
  const RxHistory* h = &ackm->rx_history[pkt_space];
  return pn >= h->watermark && !tsrl_uint_set_query(&h->set, pn);
}

// --- Timers ---

void set_loss_detection_deadline(TSRL_ACKM* ackm, TSRL_TIME deadline) {
  ackm->loss_detection_deadline = deadline;
  if (ackm->loss_detection_deadline_cb != nullptr) {
    ackm->loss_detection_deadline_cb(deadline, ackm->loss_detection_deadline_cb_arg);
  }
}

void set_ack_flush_deadline(TSRL_ACKM* ackm, int pkt_space, TSRL_TIME deadline) {
  ackm->rx_ack_flush_deadline[pkt_space] = deadline;
  if (ackm->ack_deadline_cb != nullptr) {
    ackm->ack_deadline_cb(ackm->rx_ack_desired[pkt_space] ? 0 : deadline, pkt_space,
                          ackm->ack_deadline_cb_arg);
  }
}

bool any_ack_eliciting_in_flight(const TSRL_ACKM* ackm) {
  for (const uint64_t b : ackm->ack_eliciting_bytes_in_flight) {
    if (b != 0) return true;
  }
  return false;
}

// RFC 9002 appendix A.8 GetLossTimeAndSpace, except that a space without a loss time (0) never
// hides the loss time of an earlier space.
TSRL_TIME loss_time_and_space(const TSRL_ACKM* ackm, int* pkt_space) {
  TSRL_TIME t = ackm->loss_time[kQuicPnSpaceInitial];
  int space = kQuicPnSpaceInitial;
  for (int i = kQuicPnSpaceHandshake; i < int{kQuicPnSpaceNum}; ++i) {
    if (ackm->loss_time[i] != 0 && (t == 0 || ackm->loss_time[i] < t)) {
      t = ackm->loss_time[i];
      space = i;
    }
  }
  *pkt_space = space;
  return t;
}

TSRL_TIME pto_base(const TSRL_ACKM* ackm) {
  TSRL_RTT_INFO rtt;
  tsrl_statm_get_rtt_info(ackm->statm, &rtt);
  return tsrl_time_add(rtt.smoothed_rtt,
                       std::max(tsrl_time_mul(rtt.rtt_variance, 4), kGranularity));
}

// RFC 9002 appendix A.8 GetPtoTimeAndSpace.
TSRL_TIME pto_time_and_space(const TSRL_ACKM* ackm, int* pkt_space) {
  const uint64_t backoff = uint64_t{1} << std::min(ackm->pto_count, kMaxPtoBackoffExp);
  TSRL_TIME duration = tsrl_time_mul(pto_base(ackm), backoff);
  if (!any_ack_eliciting_in_flight(ackm)) {
    // Anti-deadlock: the client probes with whatever keys it has (RFC 9002 section 6.2.2.1).
    *pkt_space = ackm->discarded[kQuicPnSpaceInitial] ? kQuicPnSpaceHandshake : kQuicPnSpaceInitial;
    return tsrl_time_add(now_of(ackm), duration);
  }
  TSRL_TIME best = kTsrlTimeInfinite;
  int best_space = kQuicPnSpaceInitial;
  for (int i = kQuicPnSpaceInitial; i < int{kQuicPnSpaceNum}; ++i) {
    if (ackm->ack_eliciting_bytes_in_flight[i] == 0) continue;
    if (i == kQuicPnSpaceApp) {
      // Application data is not probed before the handshake is confirmed.
      if (!ackm->handshake_confirmed) break;
      if (ackm->rx_max_ack_delay != kTsrlTimeInfinite) {
        duration = tsrl_time_add(duration, tsrl_time_mul(ackm->rx_max_ack_delay, backoff));
      }
    }
    const TSRL_TIME t = tsrl_time_add(ackm->time_of_last_ack_eliciting_pkt[i], duration);
    if (t < best) {
      best = t;
      best_space = i;
    }
  }
  *pkt_space = best_space;
  return best;
}

// RFC 9002 appendix A.8 SetLossDetectionTimer.
void rearm_loss_detection_timer(TSRL_ACKM* ackm) {
  int space = 0;
  const TSRL_TIME loss_time = loss_time_and_space(ackm, &space);
  if (loss_time != 0) {
    set_loss_detection_deadline(ackm, loss_time);
    return;
  }
  if (!any_ack_eliciting_in_flight(ackm) && ackm->peer_completed_addr_validation) {
    set_loss_detection_deadline(ackm, 0);
    return;
  }
  set_loss_detection_deadline(ackm, pto_time_and_space(ackm, &space));
}

// --- Acknowledgement and loss ---

// RFC 9002 appendix A.10 DetectAndRemoveLostPackets: the lost packets in ascending order.
LostList detect_and_remove_lost(TSRL_ACKM* ackm, int pkt_space) {
  LostList lost;
  ackm->loss_time[pkt_space] = 0;
  const uint64_t largest = ackm->largest_acked_pkt[pkt_space];
  if (largest == kQuicPnInvalid) return lost;

  TSRL_RTT_INFO rtt;
  tsrl_statm_get_rtt_info(ackm->statm, &rtt);
  const TSRL_TIME ninefold = tsrl_time_mul(std::max(rtt.latest_rtt, rtt.smoothed_rtt), 9);
  const TSRL_TIME loss_delay =
      std::max(ninefold == kTsrlTimeInfinite ? kTsrlTimeInfinite / 8 : ninefold / 8, kGranularity);
  const TSRL_TIME lost_send_time = tsrl_time_sub(now_of(ackm), loss_delay);

  TxHistory* h = &ackm->tx_history[pkt_space];
  for (TSRL_ACKM_TX_PKT* pkt = h->head; pkt != nullptr && pkt->pkt_num <= largest;) {
    TSRL_ACKM_TX_PKT* next = pkt->next;
    if (pkt->time <= lost_send_time || largest - pkt->pkt_num >= kPacketThreshold) {
      tx_history_remove(h, pkt);
      lost.append(pkt);
    } else {
      const TSRL_TIME t = tsrl_time_add(pkt->time, loss_delay);
      TSRL_TIME& loss_time = ackm->loss_time[pkt_space];
      loss_time = loss_time == 0 ? t : std::min(loss_time, t);
    }
    pkt = next;
  }
  return lost;
}

// Each callback may free its record, so everything needed is read before it.
void report_lost(TSRL_ACKM* ackm, const LostList& lost, bool pseudo) {
  for (TSRL_ACKM_TX_PKT* pkt = lost.head; pkt != nullptr;) {
    TSRL_ACKM_TX_PKT* next = pkt->lnext;
    pkt->lnext = nullptr;
    if (pkt->is_inflight) {
      ackm->bytes_in_flight -= pkt->num_bytes;
      if (pkt->is_ack_eliciting) {
        ackm->ack_eliciting_bytes_in_flight[pkt->pkt_space] -= pkt->num_bytes;
      }
      if (!pseudo) {
        const TSRL_CC_LOSS_INFO info{pkt->time, pkt->num_bytes};
        (void)ackm->cc_method->on_data_lost(ackm->cc_data, &info);
      }
    }
    pkt->on_lost(pkt->cb_arg);
    pkt = next;
  }
  // Persistent congestion (RFC 9002 section 7.6) is not detected here.
  (void)ackm->cc_method->on_data_lost_finished(ackm->cc_data, 0);
}

void report_acked(TSRL_ACKM* ackm, const AckedList& acked) {
  for (TSRL_ACKM_TX_PKT* pkt = acked.head; pkt != nullptr;) {
    TSRL_ACKM_TX_PKT* next = pkt->anext;
    pkt->anext = nullptr;
    const TSRL_CC_ACK_INFO info{pkt->time, pkt->num_bytes};
    const bool inflight = pkt->is_inflight;
    if (inflight) {
      ackm->bytes_in_flight -= pkt->num_bytes;
      if (pkt->is_ack_eliciting) {
        ackm->ack_eliciting_bytes_in_flight[pkt->pkt_space] -= pkt->num_bytes;
      }
    }
    // The peer has our ACK of everything up to this number, so it need not be reported again.
    if (pkt->largest_acked != kQuicPnInvalid) {
      rx_history_bump_watermark(&ackm->rx_history[pkt->pkt_space], pkt->largest_acked);
    }
    pkt->on_acked(pkt->cb_arg);
    if (inflight) (void)ackm->cc_method->on_data_acked(ackm->cc_data, &info);
    pkt = next;
  }
}

// Walks the history down from the first range's end and the ranges with it in one pass.
AckedList detect_and_remove_newly_acked(TSRL_ACKM* ackm, const TSRL_QUIC_FRAME_ACK* ack,
                                        int pkt_space) {
  AckedList acked;
  TxHistory* h = &ackm->tx_history[pkt_space];
  TSRL_ACKM_TX_PKT* pkt = tx_history_find(h, ack->ack_ranges[0].end);
  if (pkt == nullptr) pkt = h->tail;
  size_t i = 0;
  while (pkt != nullptr && i < ack->num_ack_ranges) {
    const TSRL_QUIC_ACK_RANGE& r = ack->ack_ranges[i];
    if (pkt->pkt_num > r.end) {
      pkt = pkt->prev;
    } else if (pkt->pkt_num < r.start) {
      ++i;
    } else {
      TSRL_ACKM_TX_PKT* prev = pkt->prev;
      tx_history_remove(h, pkt);
      acked.append(pkt);
      pkt = prev;
    }
  }
  return acked;
}

void take_rtt_sample(TSRL_ACKM* ackm, const TSRL_QUIC_FRAME_ACK* ack, const AckedList& acked) {
  if (acked.head->pkt_num != ack->ack_ranges[0].end) return;
  bool ack_eliciting = false;
  for (const TSRL_ACKM_TX_PKT* p = acked.head; p != nullptr && !ack_eliciting; p = p->anext) {
    ack_eliciting = p->is_ack_eliciting;
  }
  if (!ack_eliciting) return;
  const TSRL_TIME now = now_of(ackm);
  if (ackm->first_rtt_sample == 0) ackm->first_rtt_sample = now;
  TSRL_TIME ack_delay = ack->delay_time;
  // RFC 9002 section 5.3: the peer cannot delay longer than it promised once it is bound to.
  if (ackm->handshake_confirmed) ack_delay = std::min(ack_delay, ackm->rx_max_ack_delay);
  tsrl_statm_update_rtt(ackm->statm, ack_delay, tsrl_time_sub(now, acked.head->time));
}

void free_space_histories(TSRL_ACKM* ackm, int pkt_space) {
  TESSREL_LH_free(ackm->tx_history[pkt_space].map);
  ackm->tx_history[pkt_space] = TxHistory{};
  tsrl_uint_set_destroy(&ackm->rx_history[pkt_space].set);
}

}  // namespace

TSRL_ACKM* tsrl_ackm_new(TSRL_TIME (*now)(void* arg), void* now_arg, TSRL_STATM* statm,
                         const TSRL_CC_METHOD* cc_method, TSRL_CC_DATA* cc_data) {
  auto* ackm = static_cast<TSRL_ACKM*>(TSRL_zalloc(sizeof(TSRL_ACKM)));
  if (ackm == nullptr) return nullptr;
  for (int i = 0; i < int{kQuicPnSpaceNum}; ++i) {
    ackm->rx_ack_flush_deadline[i] = kTsrlTimeInfinite;
    ackm->largest_acked_pkt[i] = kQuicPnInvalid;
    ackm->tx_history[i].map = TESSREL_LH_new(tx_pkt_hash, tx_pkt_cmp);
    if (ackm->tx_history[i].map == nullptr) {
      for (int j = 0; j < i; ++j) TESSREL_LH_free(ackm->tx_history[j].map);
      TSRL_free(ackm);
      return nullptr;
    }
    tsrl_uint_set_init(&ackm->rx_history[i].set);
  }
  ackm->now = now;
  ackm->now_arg = now_arg;
  ackm->statm = statm;
  ackm->cc_method = cc_method;
  ackm->cc_data = cc_data;
  ackm->rx_max_ack_delay = kDefaultMaxAckDelay;
  ackm->tx_max_ack_delay = kDefaultMaxAckDelay;
  return ackm;
}

void tsrl_ackm_free(TSRL_ACKM* ackm) {
  if (ackm == nullptr) return;
  for (int i = 0; i < int{kQuicPnSpaceNum}; ++i) {
    if (!ackm->discarded[i]) free_space_histories(ackm, i);
  }
  TSRL_free(ackm);
}

int tsrl_ackm_on_tx_packet(TSRL_ACKM* ackm, TSRL_ACKM_TX_PKT* pkt) {
  const int space = static_cast<int>(pkt->pkt_space);
  // A discarded space has no history left to add to.
  if (!live_space(ackm, space)) return 0;
  if (pkt->time == 0 || pkt->time < ackm->time_of_last_ack_eliciting_pkt[space] ||
      pkt->num_bytes == 0 || (pkt->is_ack_eliciting && !pkt->is_inflight)) {
    return 0;
  }
  TxHistory* h = &ackm->tx_history[space];
  if (!tx_history_add(h, pkt)) return 0;
  // A peer that never acknowledges them must not make us hold them all: past the limit the
  // oldest is forgotten, which costs only its ACK's lowering of the receive watermark, and the
  // newer ones raise that further.
  if (h->num_ack_only > kMaxAckOnlyPkts) {
    TSRL_ACKM_TX_PKT* oldest = h->oldest_ack_only;
    tx_history_remove(h, oldest);
    oldest->on_discarded(oldest->cb_arg);
  }
  if (pkt->is_inflight) {
    if (pkt->is_ack_eliciting) {
      ackm->time_of_last_ack_eliciting_pkt[space] = pkt->time;
      ackm->ack_eliciting_bytes_in_flight[space] += pkt->num_bytes;
    }
    ackm->bytes_in_flight += pkt->num_bytes;
    rearm_loss_detection_timer(ackm);
    (void)ackm->cc_method->on_data_sent(ackm->cc_data, pkt->num_bytes);
  }
  return 1;
}

int tsrl_ackm_on_rx_packet(TSRL_ACKM* ackm, const TSRL_ACKM_RX_PKT* pkt) {
  const int space = static_cast<int>(pkt->pkt_space);
  if (!live_space(ackm, space) || !rx_pn_processable(ackm, pkt->pkt_num, space)) return 1;
  if (pkt->pkt_num > ackm->rx_largest_pn[space]) {
    ackm->rx_largest_pn[space] = pkt->pkt_num;
    ackm->rx_largest_time[space] = pkt->time;
  }

  // RFC 9000 section 13.2.1: a packet below the largest we acknowledged that the last ACK frame
  // did not cover was missing, and its arrival is reported at once.
  const TSRL_QUIC_FRAME_ACK* last = &ackm->ack[space];
  bool was_missing = false;
  if (last->num_ack_ranges > 0 && pkt->pkt_num <= last->ack_ranges[0].end) {
    was_missing = true;
    for (size_t i = 0; i < last->num_ack_ranges && was_missing; ++i) {
      const TSRL_QUIC_ACK_RANGE& r = last->ack_ranges[i];
      if (pkt->pkt_num >= r.start && pkt->pkt_num <= r.end) was_missing = false;
    }
  }

  RxHistory* h = &ackm->rx_history[space];
  const UINT_RANGE r{pkt->pkt_num, pkt->pkt_num};
  if (!tsrl_uint_set_insert(&h->set, &r)) return 0;
  rx_history_trim(h);

  bool at_once = false;
  bool quick = false;
  if (pkt->is_ack_eliciting) {
    const UINT_RANGE& top = h->set.tail->range;
    const bool new_gap = last->num_ack_ranges > 0 && top.start == top.end &&
                         top.start > last->ack_ranges[0].end &&
                         top.start - last->ack_ranges[0].end > 1;
    at_once = !ackm->rx_ack_generated[space] || was_missing || new_gap;
    // What the sender's loss detection waits for is urgent (RFC 9000 section 13.2.1), also when
    // the count has made an ACK desired already: only the count's ACK may wait for the rest of
    // what has arrived. Initial and Handshake packets are acknowledged immediately, each
    // datagram's: the peer's anti-amplification budget grows with what we send.
    if (at_once || space != kQuicPnSpaceApp) ackm->rx_ack_urgent[space] = 1;
    // The peer recovers from a loss on our ACKs, which it may lose as well: for the packets
    // that follow one, the count's ACK goes datagram by datagram, not once a batch (RFC 9000
    // section 13.2.2). A lossy path so keeps as many ACKs as without batches.
    quick = ackm->rx_quick_ack_pkts[space] > 0;
    if (quick) --ackm->rx_quick_ack_pkts[space];
    if (was_missing || new_gap) ackm->rx_quick_ack_pkts[space] = kQuickAckPkts;
  }
  if (pkt->is_ack_eliciting && !ackm->rx_ack_desired[space]) {
    ++ackm->rx_ack_eliciting_pkts_since_last_ack[space];
    if (at_once || ackm->rx_ack_eliciting_pkts_since_last_ack[space] >= kPktsBeforeImmediateAck) {
      ackm->rx_ack_desired[space] = 1;
      if (quick) ackm->rx_ack_urgent[space] = 1;
      set_ack_flush_deadline(ackm, space, kTsrlTimeInfinite);
    } else {
      // Initial and Handshake packets are acknowledged without delay (RFC 9000 section 13.2.1).
      const TSRL_TIME delay = space == kQuicPnSpaceApp ? ackm->tx_max_ack_delay : 0;
      const TSRL_TIME deadline = tsrl_time_add(pkt->time, delay);
      set_ack_flush_deadline(ackm, space, std::min(ackm->rx_ack_flush_deadline[space], deadline));
    }
  }

  switch (pkt->ecn) {
    case kTsrlAckmEcnEct0:
      ++ackm->rx_ect0[space];
      break;
    case kTsrlAckmEcnEct1:
      ++ackm->rx_ect1[space];
      break;
    case kTsrlAckmEcnCe:
      ++ackm->rx_ecnce[space];
      break;
    default:
      break;
  }
  return 1;
}

int tsrl_ackm_on_rx_ack_frame(TSRL_ACKM* ackm, const TSRL_QUIC_FRAME_ACK* ack, int pkt_space,
                              TSRL_TIME /*rx_time*/) {
  // The frame codec never yields an ACK frame without a range.
  if (!live_space(ackm, pkt_space) || ack->num_ack_ranges == 0) return 1;
  const uint64_t largest = ack->ack_ranges[0].end;
  uint64_t& largest_acked = ackm->largest_acked_pkt[pkt_space];
  largest_acked = largest_acked == kQuicPnInvalid ? largest : std::max(largest_acked, largest);

  // A Handshake ACK shows that the peer has our address validated (RFC 9002 section 6.2.2.1).
  bool must_rearm = false;
  if (pkt_space == kQuicPnSpaceHandshake && !ackm->peer_completed_addr_validation) {
    ackm->peer_completed_addr_validation = 1;
    must_rearm = true;
  }

  const AckedList acked = detect_and_remove_newly_acked(ackm, ack, pkt_space);
  if (acked.head == nullptr) {
    if (must_rearm) rearm_loss_detection_timer(ackm);
    return 1;
  }

  take_rtt_sample(ackm, ack, acked);

  if (ack->ecn_present && ack->ecnce > ackm->peer_ecnce[pkt_space]) {
    ackm->peer_ecnce[pkt_space] = ack->ecnce;
    // The newest packet this frame acknowledges stands for the marked ones.
    const TSRL_CC_ECN_INFO info{acked.head->time};
    (void)ackm->cc_method->on_ecn(ackm->cc_data, &info);
  }

  const LostList lost = detect_and_remove_lost(ackm, pkt_space);
  if (lost.head != nullptr) report_lost(ackm, lost, false);
  report_acked(ackm, acked);

  if (ackm->peer_completed_addr_validation) ackm->pto_count = 0;
  rearm_loss_detection_timer(ackm);
  return 1;
}

int tsrl_ackm_on_pkt_space_discarded(TSRL_ACKM* ackm, int pkt_space) {
  if (!live_space(ackm, pkt_space)) return 0;
  if (pkt_space == kQuicPnSpaceHandshake) ackm->peer_completed_addr_validation = 1;

  uint64_t invalidated = 0;
  for (TSRL_ACKM_TX_PKT* pkt = ackm->tx_history[pkt_space].head; pkt != nullptr;) {
    TSRL_ACKM_TX_PKT* next = pkt->next;
    pkt->prev = pkt->next = nullptr;
    if (pkt->is_inflight) {
      ackm->bytes_in_flight -= pkt->num_bytes;
      invalidated += pkt->num_bytes;
    }
    pkt->on_discarded(pkt->cb_arg);
    pkt = next;
  }
  free_space_histories(ackm, pkt_space);
  if (invalidated != 0) {
    (void)ackm->cc_method->on_data_invalidated(ackm->cc_data, invalidated);
  }

  ackm->time_of_last_ack_eliciting_pkt[pkt_space] = 0;
  ackm->loss_time[pkt_space] = 0;
  ackm->pto_count = 0;
  ackm->discarded[pkt_space] = 1;
  ackm->ack_eliciting_bytes_in_flight[pkt_space] = 0;
  rearm_loss_detection_timer(ackm);
  return 1;
}

int tsrl_ackm_on_handshake_confirmed(TSRL_ACKM* ackm) {
  ackm->handshake_confirmed = 1;
  ackm->peer_completed_addr_validation = 1;
  rearm_loss_detection_timer(ackm);
  return 1;
}

int tsrl_ackm_on_timeout(TSRL_ACKM* ackm) {
  int space = 0;
  if (loss_time_and_space(ackm, &space) != 0) {
    const LostList lost = detect_and_remove_lost(ackm, space);
    if (lost.head != nullptr) report_lost(ackm, lost, false);
    rearm_loss_detection_timer(ackm);
    return 1;
  }
  if (!any_ack_eliciting_in_flight(ackm)) {
    if (ackm->discarded[kQuicPnSpaceInitial]) {
      ++ackm->pending_probe.anti_deadlock_handshake;
    } else {
      ++ackm->pending_probe.anti_deadlock_initial;
    }
  } else {
    (void)pto_time_and_space(ackm, &space);
    // Two 1-RTT probes (RFC 9002 section 6.2.4), so that one lost datagram does not cost a
    // doubled timeout; the handshake spaces' probes each carry all their unacknowledged data.
    ackm->pending_probe.pto[space] += space == kQuicPnSpaceApp ? 2 : 1;
  }
  ++ackm->pto_count;
  rearm_loss_detection_timer(ackm);
  return 1;
}

int tsrl_ackm_mark_packet_pseudo_lost(TSRL_ACKM* ackm, int pkt_space, uint64_t pn) {
  if (!live_space(ackm, pkt_space)) return 0;
  TxHistory* h = &ackm->tx_history[pkt_space];
  TSRL_ACKM_TX_PKT* pkt = tx_history_find(h, pn);
  if (pkt == nullptr) return 0;
  tx_history_remove(h, pkt);
  LostList lost;
  lost.append(pkt);
  report_lost(ackm, lost, true);
  return 1;
}

const TSRL_QUIC_FRAME_ACK* tsrl_ackm_get_ack_frame(TSRL_ACKM* ackm, int pkt_space) {
  if (!valid_space(pkt_space)) return nullptr;
  TSRL_QUIC_FRAME_ACK* ack = &ackm->ack[pkt_space];
  TSRL_QUIC_ACK_RANGE* ranges = ackm->ack_ranges[pkt_space];
  size_t n = 0;
  if (!ackm->discarded[pkt_space]) {
    for (const UINT_SET_ITEM* x = ackm->rx_history[pkt_space].set.tail;
         x != nullptr && n < kMaxAckRanges; x = x->prev, ++n) {
      ranges[n] = {x->range.start, x->range.end};
    }
  }
  ack->ack_ranges = ranges;
  ack->num_ack_ranges = n;

  const TSRL_TIME now = now_of(ackm);
  const TSRL_TIME rx_time = ackm->rx_largest_time[pkt_space];
  // Only the application space's acknowledgements may be delayed on purpose.
  ack->delay_time =
      pkt_space == kQuicPnSpaceApp && rx_time != 0 && now > rx_time ? now - rx_time : 0;
  ack->ect0 = ackm->rx_ect0[pkt_space];
  ack->ect1 = ackm->rx_ect1[pkt_space];
  ack->ecnce = ackm->rx_ecnce[pkt_space];
  ack->ecn_present = 1;

  ackm->rx_ack_eliciting_pkts_since_last_ack[pkt_space] = 0;
  ackm->rx_ack_generated[pkt_space] = 1;
  ackm->rx_ack_desired[pkt_space] = 0;
  ackm->rx_ack_urgent[pkt_space] = 0;
  set_ack_flush_deadline(ackm, pkt_space, kTsrlTimeInfinite);
  return ack;
}

int tsrl_ackm_is_ack_desired(TSRL_ACKM* ackm, int pkt_space) {
  if (!valid_space(pkt_space)) return 0;
  if (ackm->rx_ack_desired[pkt_space]) return 1;
  const TSRL_TIME deadline = ackm->rx_ack_flush_deadline[pkt_space];
  return deadline != kTsrlTimeInfinite && now_of(ackm) >= deadline;
}

int tsrl_ackm_is_ack_eliciting_due(const TSRL_ACKM* ackm, int pkt_space) {
  return live_space(ackm, pkt_space) && ackm->ack_eliciting_bytes_in_flight[pkt_space] == 0 &&
         ackm->tx_history[pkt_space].num_ack_only >= kAckOnlyPktsBeforePing;
}

int tsrl_ackm_is_ack_urgent(const TSRL_ACKM* ackm, int pkt_space) {
  return live_space(ackm, pkt_space) && ackm->rx_ack_urgent[pkt_space];
}

TSRL_TIME tsrl_ackm_get_ack_deadline(TSRL_ACKM* ackm, int pkt_space) {
  if (!valid_space(pkt_space)) return kTsrlTimeInfinite;
  return ackm->rx_ack_desired[pkt_space] ? 0 : ackm->rx_ack_flush_deadline[pkt_space];
}

int tsrl_ackm_is_rx_pn_processable(TSRL_ACKM* ackm, uint64_t pn, int pkt_space) {
  return live_space(ackm, pkt_space) && rx_pn_processable(ackm, pn, pkt_space);
}

TSRL_TIME tsrl_ackm_get_loss_detection_deadline(TSRL_ACKM* ackm) {
  return ackm->loss_detection_deadline;
}

TSRL_ACKM_PROBE_INFO* tsrl_ackm_get0_probe_request(TSRL_ACKM* ackm) { return &ackm->pending_probe; }

TSRL_ACKM_TX_PKT* tsrl_ackm_get0_oldest_unacked(TSRL_ACKM* ackm, int pkt_space) {
  return live_space(ackm, pkt_space) ? ackm->tx_history[pkt_space].head : nullptr;
}

int tsrl_ackm_get_largest_unacked(TSRL_ACKM* ackm, int pkt_space, uint64_t* pn) {
  if (!live_space(ackm, pkt_space) || ackm->tx_history[pkt_space].tail == nullptr) return 0;
  *pn = ackm->tx_history[pkt_space].tail->pkt_num;
  return 1;
}

uint64_t tsrl_ackm_get_largest_acked(TSRL_ACKM* ackm, int pkt_space) {
  return valid_space(pkt_space) ? ackm->largest_acked_pkt[pkt_space] : kQuicPnInvalid;
}

TSRL_TIME tsrl_ackm_get_pto_duration(TSRL_ACKM* ackm) {
  TSRL_TIME d = pto_base(ackm);
  if (ackm->rx_max_ack_delay != kTsrlTimeInfinite) d = tsrl_time_add(d, ackm->rx_max_ack_delay);
  return d;
}

void tsrl_ackm_set_rx_max_ack_delay(TSRL_ACKM* ackm, TSRL_TIME delay) {
  ackm->rx_max_ack_delay = delay;
}

void tsrl_ackm_set_tx_max_ack_delay(TSRL_ACKM* ackm, TSRL_TIME delay) {
  ackm->tx_max_ack_delay = delay;
}

void tsrl_ackm_set_loss_detection_deadline_callback(TSRL_ACKM* ackm,
                                                    void (*cb)(TSRL_TIME deadline, void* arg),
                                                    void* arg) {
  ackm->loss_detection_deadline_cb = cb;
  ackm->loss_detection_deadline_cb_arg = arg;
}

void tsrl_ackm_set_ack_deadline_callback(TSRL_ACKM* ackm,
                                         void (*cb)(TSRL_TIME deadline, int pkt_space, void* arg),
                                         void* arg) {
  ackm->ack_deadline_cb = cb;
  ackm->ack_deadline_cb_arg = arg;
}
