// Flow control: send credit taken from the peer's limits, and receive windows that grow as the
// application consumes data; a window consumed in less than a few round trips doubles.
#include "ssl/quic/quic_fc.h"

#include <algorithm>
#include <limits>

#include "internal/bridge.h"
#include "ssl/quic/quic_statm.h"
#include "ssl/quic/quic_types.h"

namespace {

// Keeps the byte counts of flow control in both directions, with stream controllers whose parent
// is the connection's controller. For sending, the peer's limits raise cwm and sent bytes raise
// swm; the difference is the credit, and a stream's is also bounded by its parent's. For
// receiving, frames raise hwm and swm, consumed bytes raise rwm, and once enough is consumed a
// higher cwm is set and flagged. Because swm never passes cwm and cwm is never lowered, the credit
// subtraction cannot wrap. Errors and change flags stay set until a caller reads them with clear.
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
// A window consumed faster than this many round trips grows by the factor.
constexpr uint64_t kRttMultiple = 4;
constexpr uint64_t kWindowGrowth = 2;

TSRL_TIME now_of(const QUIC_RXFC* rxfc) {
  // Without a clock each time is 0, so epoch_start stays 0 and epochs have no measurable length.
  return rxfc->now == nullptr ? 0 : tsrl::bridge::call(rxfc->now, rxfc->now_arg);
}

uint64_t sat_mul(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? kU64Max : r;
}

uint64_t sat_add(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? kU64Max : r;
}

// Whether the window left to the peer has fallen to 3/4 of the window size or below.
bool wants_new_limit(const QUIC_RXFC* rxfc) {
  uint64_t three_quarters;
  // Half the window is the fallback for when tripling it overflows.
  uint64_t threshold = rxfc->cur_window_size / 2;
  if (!__builtin_mul_overflow(rxfc->cur_window_size, uint64_t{3}, &three_quarters))
    threshold = three_quarters / 4;
  // With a window of 1000 the threshold is 750, so a new limit is due once 250 bytes of it have
  // been consumed.
  return rxfc->cwm - rxfc->rwm <= threshold;
}

// The time in which a whole window would be consumed at this epoch's rate, 0 when it does not
// fit in 64 bits.
TSRL_TIME window_time(TSRL_TIME dt, uint64_t window, uint64_t consumed) {
  uint64_t product;
  if (__builtin_mul_overflow(dt, window, &product)) return 0;
  // The caller makes sure consumed is not 0. With dt 50, window 1000 and consumed 250 the result
  // is 200.
  return product / consumed;
}

void start_epoch(QUIC_RXFC* rxfc, TSRL_TIME now) {
  rxfc->epoch_start = now;
  // Remembering rwm here lets the next adjustment count just the bytes consumed within this epoch.
  rxfc->esrwm = rxfc->rwm;
}

void adjust_window(QUIC_RXFC* rxfc, TSRL_TIME rtt, uint64_t min_window) {
  const TSRL_TIME now = now_of(rxfc);
  uint64_t window = rxfc->cur_window_size;
  const uint64_t consumed = rxfc->rwm - rxfc->esrwm;
  if (consumed > 0) {
    const TSRL_TIME dt = tsrl_time_sub(now, rxfc->epoch_start);
    const TSRL_TIME rtt_bound = tsrl_time_mul(rtt, kRttMultiple);
    // With an rtt of 60 the bound is 240; a window time of 200 is below it, so a window of 1000
    // becomes 2000.
    if (window_time(dt, window, consumed) < rtt_bound) window = sat_mul(window, kWindowGrowth);
  }
  // The maximum wins over the minimum.
  window = std::min(std::max(window, min_window), rxfc->max_window_size);
  rxfc->cur_window_size = window;
  // A new epoch begins even when the size did not change, so the next rate reflects recent
  // consumption.
  start_epoch(rxfc, now);
}

void retire_one(QUIC_RXFC* rxfc, uint64_t num_bytes, TSRL_TIME rtt, uint64_t min_window) {
  // An epoch_start of 0 means none has begun. This runs before rwm moves, so that the first bytes
  // count in the epoch.
  if (rxfc->epoch_start == 0) start_epoch(rxfc, now_of(rxfc));
  rxfc->rwm += num_bytes;
  // After the end of the stream its size is known and the peer needs no more credit.
  if (rxfc->is_fin || !wants_new_limit(rxfc)) return;
  adjust_window(rxfc, rtt, min_window);
  const uint64_t cwm = sat_add(rxfc->rwm, rxfc->cur_window_size);
  // The limit only rises: a lowered maximum window can give a smaller sum, and credit already
  // granted is not taken back.
  if (cwm > rxfc->cwm) {
    rxfc->cwm = cwm;
    rxfc->has_cwm_changed = 1;
  }
}

// Counts newly received bytes; more than the credit is the peer's violation and only the
// credit is counted.
void on_rx_bytes(QUIC_RXFC* rxfc, uint64_t num_bytes) {
  const uint64_t credit = rxfc->cwm - rxfc->swm;
  if (num_bytes > credit) {
    // With a credit of 100 and 130 bytes arriving, the error is set and swm rises by 100, stopping
    // exactly at cwm.
    rxfc->error_code = kQuicErrFlowControlError;
    num_bytes = credit;
  }
  rxfc->swm += num_bytes;
}

// Stream controllers and stand-alone ones take frames; the connection's takes them through its
// streams.
bool takes_frames(const QUIC_RXFC* rxfc) { return rxfc->standalone || rxfc->parent != nullptr; }

void rxfc_init(QUIC_RXFC* rxfc, QUIC_RXFC* parent, uint64_t initial_window_size,
               uint64_t max_window_size, TSRL_TIME (*now)(void* arg), void* now_arg) {
  *rxfc = QUIC_RXFC{};
  rxfc->cwm = rxfc->cur_window_size = initial_window_size;
  rxfc->max_window_size = max_window_size;
  rxfc->now = now;
  rxfc->now_arg = now_arg;
  rxfc->parent = parent;
}

}  // namespace

int tsrl_quic_txfc_init(QUIC_TXFC* txfc, QUIC_TXFC* conn_txfc) {
  // There are two levels at most: a controller that has a parent cannot be one.
  if (conn_txfc != nullptr && conn_txfc->parent != nullptr) return 0;
  *txfc = QUIC_TXFC{};
  txfc->parent = conn_txfc;
  return 1;
}

QUIC_TXFC* tsrl_quic_txfc_get_parent(QUIC_TXFC* txfc) { return txfc->parent; }

int tsrl_quic_txfc_bump_cwm(QUIC_TXFC* txfc, uint64_t cwm) {
  // Limits can arrive late or repeated, so one that is not higher is ignored and reported as 0.
  if (cwm <= txfc->cwm) return 0;
  txfc->cwm = cwm;
  return 1;
}

uint64_t tsrl_quic_txfc_get_credit_local(const QUIC_TXFC* txfc, uint64_t consumed) {
  const uint64_t credit = txfc->cwm - txfc->swm;
  // The consumed argument stands for bytes not yet counted in swm: with cwm 1000, swm 400 and
  // consumed 100, the result is 500.
  return consumed >= credit ? 0 : credit - consumed;
}

uint64_t tsrl_quic_txfc_get_credit(const QUIC_TXFC* txfc, uint64_t conn_consumed) {
  const uint64_t own = tsrl_quic_txfc_get_credit_local(txfc, 0);
  if (txfc->parent == nullptr) return own;
  // Only the parent's credit is reduced by conn_consumed. With 600 of its own, and 300 at the
  // parent less 50, the stream gets 250.
  return std::min(own, tsrl_quic_txfc_get_credit_local(txfc->parent, conn_consumed));
}

int tsrl_quic_txfc_consume_credit_local(QUIC_TXFC* txfc, uint64_t num_bytes) {
  const uint64_t credit = txfc->cwm - txfc->swm;
  int ok = 1;
  if (num_bytes > credit) {
    ok = 0;
    num_bytes = credit;
  }
  // The flag marks the moment the last credit is used; a later call with no credit left does not
  // set it again.
  if (num_bytes > 0 && num_bytes == credit) txfc->has_become_blocked = 1;
  txfc->swm += num_bytes;
  return ok;
}

int tsrl_quic_txfc_consume_credit(QUIC_TXFC* txfc, uint64_t num_bytes) {
  int ok = tsrl_quic_txfc_consume_credit_local(txfc, num_bytes);
  // The parent is charged the full num_bytes even if the stream fell short, each stopping at its
  // own credit, and nothing is rolled back on failure.
  if (txfc->parent != nullptr && !tsrl_quic_txfc_consume_credit_local(txfc->parent, num_bytes))
    ok = 0;
  return ok;
}

int tsrl_quic_txfc_has_become_blocked(QUIC_TXFC* txfc, int clear) {
  const int blocked = txfc->has_become_blocked;
  if (clear) txfc->has_become_blocked = 0;
  return blocked;
}

uint64_t tsrl_quic_txfc_get_cwm(const QUIC_TXFC* txfc) { return txfc->cwm; }
uint64_t tsrl_quic_txfc_get_swm(const QUIC_TXFC* txfc) { return txfc->swm; }

int tsrl_quic_rxfc_init(QUIC_RXFC* rxfc, QUIC_RXFC* conn_rxfc, uint64_t initial_window_size,
                        uint64_t max_window_size, TSRL_TIME (*now)(void* arg), void* now_arg) {
  if (conn_rxfc != nullptr && conn_rxfc->parent != nullptr) return 0;
  rxfc_init(rxfc, conn_rxfc, initial_window_size, max_window_size, now, now_arg);
  return 1;
}

int tsrl_quic_rxfc_init_standalone(QUIC_RXFC* rxfc, uint64_t initial_window_size,
                                   TSRL_TIME (*now)(void* arg), void* now_arg) {
  // The initial window is also the maximum, so it cannot grow unless the maximum is raised later.
  rxfc_init(rxfc, nullptr, initial_window_size, initial_window_size, now, now_arg);
  rxfc->standalone = 1;
  return 1;
}

QUIC_RXFC* tsrl_quic_rxfc_get_parent(QUIC_RXFC* rxfc) { return rxfc->parent; }

void tsrl_quic_rxfc_set_max_window_size(QUIC_RXFC* rxfc, uint64_t max_window_size) {
  rxfc->max_window_size = max_window_size;
}

int tsrl_quic_rxfc_on_rx_stream_frame(QUIC_RXFC* rxfc, uint64_t end_offset, int is_fin) {
  if (!takes_frames(rxfc)) return 0;
  if (rxfc->is_fin) {
    // The final size is fixed (RFC 9000 section 4.5).
    if ((is_fin && end_offset != rxfc->hwm) || end_offset > rxfc->hwm)
      rxfc->error_code = kQuicErrFinalSizeError;
    // A violation by the peer still returns 1; the caller finds it through
    // tsrl_quic_rxfc_get_error. A return of 0 means the controller takes no frames.
    return 1;
  }
  if (is_fin) rxfc->is_fin = 1;
  if (end_offset > rxfc->hwm) {
    // Just the bytes beyond hwm count, so retransmitted or overlapping data is not charged twice:
    // with hwm 300, a frame ending at 500 adds 200.
    const uint64_t delta = end_offset - rxfc->hwm;
    rxfc->hwm = end_offset;
    on_rx_bytes(rxfc, delta);
    if (rxfc->parent != nullptr) on_rx_bytes(rxfc->parent, delta);
  } else if (end_offset < rxfc->hwm && is_fin) {
    rxfc->error_code = kQuicErrFinalSizeError;  // below data already received
  }
  return 1;
}

int tsrl_quic_rxfc_on_retire(QUIC_RXFC* rxfc, uint64_t num_bytes, TSRL_TIME rtt) {
  if (!takes_frames(rxfc)) return 0;
  if (num_bytes == 0) return 1;
  // No more can be consumed than was received; the second test catches a sum that wraps. A refusal
  // changes nothing.
  if (rxfc->rwm + num_bytes > rxfc->swm || rxfc->rwm + num_bytes < rxfc->rwm) return 0;
  // The stream goes first because its window, possibly just enlarged, is the minimum given to the
  // connection's.
  retire_one(rxfc, num_bytes, rtt, 0);
  // An adjusted connection window is at least the stream's.
  if (!rxfc->standalone && rxfc->parent != nullptr)
    retire_one(rxfc->parent, num_bytes, rtt, rxfc->cur_window_size);
  return 1;
}

uint64_t tsrl_quic_rxfc_get_cwm(const QUIC_RXFC* rxfc) { return rxfc->cwm; }
uint64_t tsrl_quic_rxfc_get_swm(const QUIC_RXFC* rxfc) { return rxfc->swm; }
uint64_t tsrl_quic_rxfc_get_rwm(const QUIC_RXFC* rxfc) { return rxfc->rwm; }
uint64_t tsrl_quic_rxfc_get_credit(const QUIC_RXFC* rxfc) { return rxfc->cwm - rxfc->swm; }

int tsrl_quic_rxfc_has_cwm_changed(QUIC_RXFC* rxfc, int clear) {
  const int changed = rxfc->has_cwm_changed;
  if (clear) rxfc->has_cwm_changed = 0;
  return changed;
}

int tsrl_quic_rxfc_get_error(QUIC_RXFC* rxfc, int clear) {
  const int code = rxfc->error_code;
  if (clear) rxfc->error_code = 0;
  return code;
}

int tsrl_quic_rxfc_get_final_size(const QUIC_RXFC* rxfc, uint64_t* final_size) {
  if (!rxfc->is_fin) return 0;
  // Once is_fin is set hwm no longer moves, so it serves as the final size.
  if (final_size != nullptr) *final_size = rxfc->hwm;
  return 1;
}
