// NewReno (RFC 9002 section 7 and appendix B): slow start up to the threshold, one window
// reduction per loss episode, then growth by one datagram per window acknowledged.
#include "ssl/quic/cc_newreno.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "internal/mem.h"
#include "ssl/quic/quic_statm.h"

namespace {

// Tracks how many bytes are in flight and how many the congestion window permits; the difference
// is what may still be sent. Sending adds to the bytes in flight, while acknowledgement, loss and
// invalidation take them off. Lost packets are reported one at a time and the batch is then closed
// by newreno_on_data_lost_finished, which makes at most one window reduction for it; an ECN report
// opens and closes such a batch in one call. The event handlers end by copying the current figures
// to the bound diagnostic locations, which must therefore stay valid until they are unbound.
constexpr size_t kInitialMaxDgramSize = 1200;
constexpr size_t kMinMaxDgramSize = 1200;
// The floor of the initial-window cap (RFC 9002 section 7.2).
constexpr uint64_t kInitialWindowFloor = 14720;
// A window is nearly used up when at most this many datagrams' worth remains.
constexpr uint64_t kNearlyUsedDatagrams = 3;
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

struct NewReno {
  TSRL_TIME (*now_cb)(void* arg);
  void* now_cb_arg;
  uint64_t k_init_wnd;
  uint64_t k_min_wnd;
  uint32_t k_loss_reduction_factor_num;
  uint32_t k_loss_reduction_factor_den;
  uint32_t persistent_cong_thresh;
  size_t max_dgram_size;
  uint64_t bytes_in_flight;
  uint64_t cong_wnd;
  uint64_t slow_start_thresh;
  // Bytes credited towards the next window increase; counted only in congestion avoidance and
  // cleared when a loss episode opens.
  uint64_t bytes_acked;
  TSRL_TIME cong_recovery_start_time;
  // Set from the first new loss of a batch until newreno_on_data_lost_finished closes it.
  int processing_loss;
  TSRL_TIME tx_time_of_last_loss;
  int in_congestion_recovery;
  // Bound diagnostic locations, in the order of kDiagKeys; null when unbound.
  void* diag[5];
};

NewReno* nr_of(TSRL_CC_DATA* cc) { return reinterpret_cast<NewReno*>(cc); }

// Differences that would go below zero stop at zero; the ACK manager never asks for that.
uint64_t sub_floor(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// a x num / den without overflow; all ones when the exact result does not fit.
uint64_t mul_div(uint64_t a, uint32_t num, uint32_t den) {
  if (den == 0) return a == 0 || num == 0 ? 0 : kU64Max;
  // Splitting off the remainder keeps the result exact: 11 x 2 / 3 has q = 3 and r = 2, so hi = 6,
  // lo = 4 / 3 = 1 and the sum is 7.
  const uint64_t q = a / den;
  const uint64_t r = a % den;
  // a x num / den = q x num + r x num / den, where r x num < 2^32 x 2^32 fits.
  if (num != 0 && q > kU64Max / num) return kU64Max;
  const uint64_t hi = q * num;
  const uint64_t lo = r * num / den;
  return hi > kU64Max - lo ? kU64Max : hi + lo;
}

uint32_t state_of(const NewReno* nr) {
  if (nr->in_congestion_recovery) return kTsrlCcStateRecovery;
  return nr->cong_wnd < nr->slow_start_thresh ? kTsrlCcStateSlowStart : kTsrlCcStateAvoidance;
}

// The diagnostic keys with the size of their unsigned integer.
struct DiagKey {
  const char* key;
  size_t size;
};
// The position here also indexes NewReno::diag and the values array in publish, so all three must
// change together. The assertion below compares only the count with diag, not the order.
constexpr DiagKey kDiagKeys[] = {
    {TSRL_CC_OPTION_MAX_DGRAM_PAYLOAD_LEN, sizeof(uint32_t)},
    {TSRL_CC_OPTION_CUR_CWND_SIZE, sizeof(uint64_t)},
    {TSRL_CC_OPTION_MIN_CWND_SIZE, sizeof(uint64_t)},
    {TSRL_CC_OPTION_CUR_BYTES_IN_FLIGHT, sizeof(uint64_t)},
    {TSRL_CC_OPTION_CUR_STATE, sizeof(uint32_t)},
};
static_assert(std::size(kDiagKeys) == sizeof(NewReno::diag) / sizeof(void*));

void publish(const NewReno* nr) {
  // The payload size is capped at the 32-bit maximum so that the narrowing below cannot wrap it.
  const uint64_t values[] = {
      std::min<uint64_t>(nr->max_dgram_size, std::numeric_limits<uint32_t>::max()),
      nr->cong_wnd,
      nr->k_min_wnd,
      nr->bytes_in_flight,
      state_of(nr),
  };
  for (size_t i = 0; i < std::size(kDiagKeys); ++i) {
    if (nr->diag[i] == nullptr) continue;
    if (kDiagKeys[i].size == sizeof(uint32_t)) {
      const auto v = static_cast<uint32_t>(values[i]);
      std::memcpy(nr->diag[i], &v, sizeof(v));
    } else {
      std::memcpy(nr->diag[i], &values[i], sizeof(values[i]));
    }
  }
}

void set_max_dgram_size(NewReno* nr, size_t s) {
  const bool reduced = s < nr->max_dgram_size;
  nr->max_dgram_size = s;
  const uint64_t s64 = s;
  // For 1200-byte datagrams the cap is 14720 and the initial window 12000; for 1500 the cap
  // applies and gives 14720; for 9000 the cap itself rises to 18000.
  const uint64_t cap = std::max(tsrl_time_mul(s64, 2), kInitialWindowFloor);
  nr->k_init_wnd = std::min(tsrl_time_mul(s64, 10), cap);
  nr->k_min_wnd = tsrl_time_mul(s64, 2);
  if (reduced) nr->cong_wnd = nr->k_init_wnd;
  publish(nr);
}

// Restarts the algorithm but keeps the clock, the datagram size with its derived windows, and the
// diagnostic bindings. It does not publish.
void newreno_reset(TSRL_CC_DATA* cc) {
  NewReno* nr = nr_of(cc);
  nr->k_loss_reduction_factor_num = 1;
  nr->k_loss_reduction_factor_den = 2;
  nr->persistent_cong_thresh = 3;
  nr->cong_wnd = nr->k_init_wnd;
  nr->bytes_in_flight = 0;
  nr->bytes_acked = 0;
  // With the largest possible threshold, slow start lasts until the first reduction sets a real
  // one.
  nr->slow_start_thresh = kU64Max;
  nr->cong_recovery_start_time = 0;
  nr->processing_loss = 0;
  nr->tx_time_of_last_loss = 0;
  nr->in_congestion_recovery = 0;
}

TSRL_CC_DATA* newreno_new(TSRL_TIME (*now_cb)(void* arg), void* now_cb_arg) {
  auto* nr = static_cast<NewReno*>(TSRL_zalloc(sizeof(NewReno)));
  if (nr == nullptr) return nullptr;
  nr->now_cb = now_cb;
  nr->now_cb_arg = now_cb_arg;
  // A zero-filled instance has size 0, so this is no reduction.
  set_max_dgram_size(nr, kInitialMaxDgramSize);
  auto* cc = reinterpret_cast<TSRL_CC_DATA*>(nr);
  // Must follow the size setup, because it copies k_init_wnd into the window.
  newreno_reset(cc);
  return cc;
}

void newreno_free(TSRL_CC_DATA* cc) { TSRL_free(nr_of(cc)); }

int newreno_set_input_params(TSRL_CC_DATA* cc, const TSRL_PARAM* params) {
  NewReno* nr = nr_of(cc);
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, TSRL_CC_OPTION_MAX_DGRAM_PAYLOAD_LEN);
  if (p == nullptr) return 1;
  size_t s = 0;
  // An unreadable or too small size is refused before anything changes; a missing key above counts
  // as success.
  if (!TSRL_PARAM_get_size_t(p, &s) || s < kMinMaxDgramSize) return 0;
  set_max_dgram_size(nr, s);
  return 1;
}

int newreno_bind_diagnostics(TSRL_CC_DATA* cc, TSRL_PARAM* params) {
  NewReno* nr = nr_of(cc);
  // All keys are checked before any pointer is stored, so a refused call leaves the earlier
  // bindings as they were.
  TSRL_PARAM* found[std::size(kDiagKeys)] = {};
  for (size_t i = 0; i < std::size(kDiagKeys); ++i) {
    TSRL_PARAM* p = TSRL_PARAM_locate(params, kDiagKeys[i].key);
    if (p == nullptr) continue;
    if (p->data_type != TSRL_PARAM_UNSIGNED_INTEGER || p->data_size != kDiagKeys[i].size ||
        p->data == nullptr) {
      return 0;
    }
    found[i] = p;
  }
  for (size_t i = 0; i < std::size(kDiagKeys); ++i) {
    if (found[i] != nullptr) nr->diag[i] = found[i]->data;
  }
  publish(nr);
  return 1;
}

int newreno_unbind_diagnostics(TSRL_CC_DATA* cc, TSRL_PARAM* params) {
  NewReno* nr = nr_of(cc);
  for (size_t i = 0; i < std::size(kDiagKeys); ++i) {
    // Only the presence of the key matters; the parameter's type and data are not examined.
    if (TSRL_PARAM_locate(params, kDiagKeys[i].key) != nullptr) nr->diag[i] = nullptr;
  }
  return 1;
}

uint64_t newreno_get_tx_allowance(TSRL_CC_DATA* cc) {
  const NewReno* nr = nr_of(cc);
  // After a reduction more may be in flight than the window holds: 9000 against 6000 gives 0, not
  // a wrapped difference.
  return sub_floor(nr->cong_wnd, nr->bytes_in_flight);
}

TSRL_TIME newreno_get_wakeup_deadline(TSRL_CC_DATA* cc) {
  const NewReno* nr = nr_of(cc);
  // Blocked by the window: only an acknowledgement or a loss opens it again.
  return nr->bytes_in_flight < nr->cong_wnd ? 0 : kTsrlTimeInfinite;
}

int newreno_on_data_sent(TSRL_CC_DATA* cc, uint64_t num_bytes) {
  NewReno* nr = nr_of(cc);
  nr->bytes_in_flight += num_bytes;
  publish(nr);
  return 1;
}

bool in_recovery_for(const NewReno* nr, TSRL_TIME tx_time) {
  return tx_time <= nr->cong_recovery_start_time;
}

void newreno_cong(NewReno* nr, TSRL_TIME tx_time) {
  if (in_recovery_for(nr, tx_time)) return;
  nr->in_congestion_recovery = 1;
  // Taking the present time, not the lost packet's, covers everything sent up to now: later losses
  // among those packets do not reduce the window again.
  nr->cong_recovery_start_time = nr->now_cb(nr->now_cb_arg);
  nr->slow_start_thresh =
      mul_div(nr->cong_wnd, nr->k_loss_reduction_factor_num, nr->k_loss_reduction_factor_den);
  // A window of 12000 halves to 6000. One of 3000 gets a threshold of 1500, but with 1200-byte
  // datagrams the window stops at 2400.
  nr->cong_wnd = std::max(nr->slow_start_thresh, nr->k_min_wnd);
}

// RFC 9002 section 7.8: the window grows only while the sender actually uses it.
bool is_cong_limited(const NewReno* nr) {
  if (nr->bytes_in_flight >= nr->cong_wnd) return true;
  const uint64_t r = nr->cong_wnd - nr->bytes_in_flight;
  if (r <= tsrl_time_mul(nr->max_dgram_size, kNearlyUsedDatagrams)) return true;
  // Slow start also accepts a half-used window: with 1200-byte datagrams, 6000 in flight of 12000
  // leaves more than three datagrams, yet counts here, though not in congestion avoidance.
  return nr->cong_wnd < nr->slow_start_thresh && r <= nr->cong_wnd / 2;
}

int newreno_on_data_acked(TSRL_CC_DATA* cc, const TSRL_CC_ACK_INFO* info) {
  NewReno* nr = nr_of(cc);
  nr->bytes_in_flight = sub_floor(nr->bytes_in_flight, info->tx_size);
  if (is_cong_limited(nr) && !in_recovery_for(nr, info->tx_time)) {
    if (nr->cong_wnd < nr->slow_start_thresh) {
      nr->cong_wnd = tsrl_time_add(nr->cong_wnd, info->tx_size);
    } else {
      nr->bytes_acked = tsrl_time_add(nr->bytes_acked, info->tx_size);
      if (nr->bytes_acked >= nr->cong_wnd) {
        // The surplus carries over, and the old window is subtracted before it grows: 12600
        // acknowledged against 12000 leaves 600 and raises the window to 13200.
        nr->bytes_acked -= nr->cong_wnd;
        nr->cong_wnd = tsrl_time_add(nr->cong_wnd, nr->max_dgram_size);
      }
    }
    // Recovery ends with a packet sent after it began, provided the window was in use.
    nr->in_congestion_recovery = 0;
  }
  publish(nr);
  return 1;
}

int newreno_on_data_lost(TSRL_CC_DATA* cc, const TSRL_CC_LOSS_INFO* info) {
  NewReno* nr = nr_of(cc);
  // Unlike the acknowledgement path, which stops at zero, a size above the bytes in flight is
  // refused with nothing changed.
  if (info->tx_size > nr->bytes_in_flight) return 0;
  nr->bytes_in_flight -= info->tx_size;
  if (!nr->processing_loss) {
    // A packet sent no later than the last recorded loss belongs to an episode already handled, so
    // it only leaves the bytes in flight. A batch of such packets never sets processing_loss, and
    // closing it does nothing.
    if (info->tx_time <= nr->tx_time_of_last_loss) {
      publish(nr);
      return 1;
    }
    nr->processing_loss = 1;
    // A window increase still being counted up is cancelled by the loss.
    nr->bytes_acked = 0;
  }
  nr->tx_time_of_last_loss = std::max(nr->tx_time_of_last_loss, info->tx_time);
  publish(nr);
  return 1;
}

int newreno_on_data_lost_finished(TSRL_CC_DATA* cc, uint32_t flags) {
  NewReno* nr = nr_of(cc);
  if (!nr->processing_loss) return 1;
  newreno_cong(nr, nr->tx_time_of_last_loss);
  if ((flags & TSRL_CC_LOST_FLAG_PERSISTENT_CONGESTION) != 0) {
    // This overrides the window newreno_cong may just have set but keeps its threshold. Clearing
    // the recovery start lets acknowledgements of packets already sent grow the window again.
    nr->cong_wnd = nr->k_min_wnd;
    nr->cong_recovery_start_time = 0;
  }
  nr->processing_loss = 0;
  publish(nr);
  return 1;
}

int newreno_on_data_invalidated(TSRL_CC_DATA* cc, uint64_t num_bytes) {
  NewReno* nr = nr_of(cc);
  // Discarded packets say nothing about the path, so the window and threshold stay as they are.
  nr->bytes_in_flight = sub_floor(nr->bytes_in_flight, num_bytes);
  publish(nr);
  return 1;
}

int newreno_on_ecn(TSRL_CC_DATA* cc, const TSRL_CC_ECN_INFO* info) {
  NewReno* nr = nr_of(cc);
  // Marked packets did arrive, so no bytes leave the flight here. newreno_cong still ignores the
  // report if the packet was sent before the current recovery began.
  nr->processing_loss = 1;
  nr->bytes_acked = 0;
  nr->tx_time_of_last_loss = info->largest_acked_time;
  return newreno_on_data_lost_finished(cc, 0);
}

}  // namespace

// Entries are matched by position to TSRL_CC_METHOD. Several neighbours, such as free and reset or
// bind and unbind, share a signature, so the compiler would accept them swapped.
const TSRL_CC_METHOD tsrl_cc_newreno_method = {
    newreno_new,
    newreno_free,
    newreno_reset,
    newreno_set_input_params,
    newreno_bind_diagnostics,
    newreno_unbind_diagnostics,
    newreno_get_tx_allowance,
    newreno_get_wakeup_deadline,
    newreno_on_data_sent,
    newreno_on_data_acked,
    newreno_on_data_lost,
    newreno_on_data_lost_finished,
    newreno_on_data_invalidated,
    newreno_on_ecn,
};
