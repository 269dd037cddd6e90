// The reactor of a QUIC engine: where time and network readiness meet. It holds the tick callback
// that runs the protocol, the poll descriptors of the network BIOs, what the last tick wanted
// (reading, writing, the deadline of the next tick) and the blocking wait of the API, which
// waits in select() with the connection's mutex released.
#pragma once

#include <cstdint>

#include "internal/timer.h"
#include "tessrel/bio.h"

namespace host {
struct Mutex;
}

// What one tick wants next.
struct QUIC_TICK_RESULT {
  unsigned char net_read_desired;
  unsigned char net_write_desired;
  TSRL_TIME tick_deadline;  // all ones: none
};

// Folds a sub-result into a result: either desire counts, the earlier deadline wins.
void tsrl_quic_tick_result_merge_into(QUIC_TICK_RESULT* r, const QUIC_TICK_RESULT* src);

typedef void (*tsrl_quic_reactor_tick_fn)(QUIC_TICK_RESULT* res, void* arg, uint32_t flags);

struct QUIC_REACTOR {
  BIO_POLL_DESCRIPTOR poll_r;
  BIO_POLL_DESCRIPTOR poll_w;
  TSRL_TIME tick_deadline;  // all ones: none
  tsrl_quic_reactor_tick_fn tick_cb;
  void* tick_cb_arg;
  // Of the last tick.
  unsigned int net_read_desired : 1;
  unsigned int net_write_desired : 1;
  // The descriptor is a socket descriptor.
  unsigned int can_poll_r : 1;
  unsigned int can_poll_w : 1;
};

// A blocking wait's flag: skip the tick of the first pass.
inline constexpr uint32_t kQuicReactorFlagSkipFirstTick = 1;

void tsrl_quic_reactor_init(QUIC_REACTOR* rtor, tsrl_quic_reactor_tick_fn tick_cb,
                            void* tick_cb_arg, TSRL_TIME initial_tick_deadline);
// A null descriptor sets none.
void tsrl_quic_reactor_set_poll_r(QUIC_REACTOR* rtor, const BIO_POLL_DESCRIPTOR* r);
void tsrl_quic_reactor_set_poll_w(QUIC_REACTOR* rtor, const BIO_POLL_DESCRIPTOR* w);
const BIO_POLL_DESCRIPTOR* tsrl_quic_reactor_get_poll_r(const QUIC_REACTOR* rtor);
const BIO_POLL_DESCRIPTOR* tsrl_quic_reactor_get_poll_w(const QUIC_REACTOR* rtor);
int tsrl_quic_reactor_can_poll_r(const QUIC_REACTOR* rtor);
int tsrl_quic_reactor_can_poll_w(const QUIC_REACTOR* rtor);
int tsrl_quic_reactor_net_read_desired(const QUIC_REACTOR* rtor);
int tsrl_quic_reactor_net_write_desired(const QUIC_REACTOR* rtor);
TSRL_TIME tsrl_quic_reactor_get_tick_deadline(const QUIC_REACTOR* rtor);

// Runs the tick callback and keeps what it wants; 1.
int tsrl_quic_reactor_tick(QUIC_REACTOR* rtor, uint32_t flags);

// Ticks and waits until pred(pred_arg) gives non-zero, which is returned; 0 when the wait cannot
// go on (an unusable descriptor, nothing to wait for, select() failing). The mutex, when given,
// is held on entry and released only around select().
int tsrl_quic_reactor_block_until_pred(QUIC_REACTOR* rtor, int (*pred)(void* arg), void* pred_arg,
                                       uint32_t flags, host::Mutex* mutex);
