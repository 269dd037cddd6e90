// The reactor: the tick and what it wants, and the blocking wait in select() between ticks.
#include "ssl/quic/quic_reactor.h"

#include "internal/bsd_socket.h"
#include "internal/threads.h"
#include "ssl/quic/quic_statm.h"

namespace {

namespace net = tsrl::net;

// The descriptor to wait on: -1 for none; false when the descriptor cannot be waited on.
bool poll_fd(const BIO_POLL_DESCRIPTOR& d, int32_t* fd) {
  if (d.type == BIO_POLL_DESCRIPTOR_TYPE_NONE) {
    *fd = -1;
    return true;
  }
  if (d.type != BIO_POLL_DESCRIPTOR_TYPE_SOCK_FD || d.value < 0 || d.value >= net::kFdSetSize)
    return false;
  *fd = d.value;
  return true;
}

// Lets go of the held mutex (when there is one) for a scope and takes it back at its end.
class ReleasedMutexLock {
 public:
  explicit ReleasedMutexLock(host::Mutex* m) : m_(m) {
    if (m_ != nullptr) tsrl_crypto_mutex_unlock(m_);
  }
  ~ReleasedMutexLock() {
    if (m_ != nullptr) tsrl_crypto_mutex_lock(m_);
  }
  ReleasedMutexLock(const ReleasedMutexLock&) = delete;
  ReleasedMutexLock& operator=(const ReleasedMutexLock&) = delete;

 private:
  host::Mutex* m_;
};

// The time left until the deadline by the real clock, rounded up to a whole microsecond.
net::Timeval timeout_until(TSRL_TIME deadline) {
  const TSRL_TIME left = tsrl_time_sub(deadline, tsrl_time_now());
  const TSRL_TIME us = left / 1000 + (left % 1000 != 0 ? 1 : 0);
  constexpr TSRL_TIME kMaxSeconds = 0x7FFFFFFF;
  const TSRL_TIME sec = us / 1000000;
  if (sec > kMaxSeconds) return net::Timeval{static_cast<int32_t>(kMaxSeconds), 0};
  return net::Timeval{static_cast<int32_t>(sec), static_cast<int32_t>(us % 1000000)};
}

// Waits until a descriptor is ready or the deadline passes, the mutex released meanwhile; 0
// when there is nothing that could end the wait or it fails.
int poll_once(const QUIC_REACTOR* rtor, host::Mutex* mutex) {
  int32_t rfd = -1;
  int32_t wfd = -1;
  if (!poll_fd(rtor->poll_r, &rfd) || !poll_fd(rtor->poll_w, &wfd)) return 0;
  const TSRL_TIME deadline = rtor->tick_deadline;
  if (rfd == -1 && wfd == -1 && deadline == kTsrlTimeInfinite) return 0;

  const int32_t maxfd = rfd > wfd ? rfd : wfd;
  // Read before the mutex goes: another task may tick meanwhile.
  const bool want_r = rtor->net_read_desired != 0;
  const bool want_w = rtor->net_write_desired != 0;
  int32_t rc;
  {
    const ReleasedMutexLock released(mutex);
    do {
      // select() rewrites the sets, so they are built again for each call.
      net::FdSet rset, wset, eset;
      net::fd_zero(&rset);
      net::fd_zero(&wset);
      net::fd_zero(&eset);
      if (rfd != -1) {
        if (want_r) net::fd_set(rfd, &rset);
        net::fd_set(rfd, &eset);
      }
      if (wfd != -1) {
        if (want_w) net::fd_set(wfd, &wset);
        net::fd_set(wfd, &eset);
      }
      net::Timeval tv{};
      if (deadline != kTsrlTimeInfinite) tv = timeout_until(deadline);
      rc = net::select(maxfd + 1, &rset, &wset, &eset,
                       deadline == kTsrlTimeInfinite ? nullptr : &tv);
    } while (rc == -1 && net::error_number() == net::kEintr);
  }
  return rc < 0 ? 0 : 1;
}

}  // namespace

void tsrl_quic_tick_result_merge_into(QUIC_TICK_RESULT* r, const QUIC_TICK_RESULT* src) {
  r->net_read_desired = r->net_read_desired || src->net_read_desired;
  r->net_write_desired = r->net_write_desired || src->net_write_desired;
  if (src->tick_deadline < r->tick_deadline) r->tick_deadline = src->tick_deadline;
}

void tsrl_quic_reactor_init(QUIC_REACTOR* rtor, tsrl_quic_reactor_tick_fn tick_cb,
                            void* tick_cb_arg, TSRL_TIME initial_tick_deadline) {
  rtor->poll_r = BIO_POLL_DESCRIPTOR{BIO_POLL_DESCRIPTOR_TYPE_NONE, {0}};
  rtor->poll_w = BIO_POLL_DESCRIPTOR{BIO_POLL_DESCRIPTOR_TYPE_NONE, {0}};
  rtor->tick_deadline = initial_tick_deadline;
  rtor->tick_cb = tick_cb;
  rtor->tick_cb_arg = tick_cb_arg;
  rtor->net_read_desired = 0;
  rtor->net_write_desired = 0;
  rtor->can_poll_r = 0;
  rtor->can_poll_w = 0;
}

void tsrl_quic_reactor_set_poll_r(QUIC_REACTOR* rtor, const BIO_POLL_DESCRIPTOR* r) {
  rtor->poll_r = r != nullptr ? *r : BIO_POLL_DESCRIPTOR{BIO_POLL_DESCRIPTOR_TYPE_NONE, {0}};
  rtor->can_poll_r = rtor->poll_r.type == BIO_POLL_DESCRIPTOR_TYPE_SOCK_FD;
}

void tsrl_quic_reactor_set_poll_w(QUIC_REACTOR* rtor, const BIO_POLL_DESCRIPTOR* w) {
  rtor->poll_w = w != nullptr ? *w : BIO_POLL_DESCRIPTOR{BIO_POLL_DESCRIPTOR_TYPE_NONE, {0}};
  rtor->can_poll_w = rtor->poll_w.type == BIO_POLL_DESCRIPTOR_TYPE_SOCK_FD;
}

const BIO_POLL_DESCRIPTOR* tsrl_quic_reactor_get_poll_r(const QUIC_REACTOR* rtor) {
  return &rtor->poll_r;
}

const BIO_POLL_DESCRIPTOR* tsrl_quic_reactor_get_poll_w(const QUIC_REACTOR* rtor) {
  return &rtor->poll_w;
}

int tsrl_quic_reactor_can_poll_r(const QUIC_REACTOR* rtor) { return rtor->can_poll_r; }
int tsrl_quic_reactor_can_poll_w(const QUIC_REACTOR* rtor) { return rtor->can_poll_w; }
int tsrl_quic_reactor_net_read_desired(const QUIC_REACTOR* rtor) { return rtor->net_read_desired; }
int tsrl_quic_reactor_net_write_desired(const QUIC_REACTOR* rtor) {
  return rtor->net_write_desired;
}
TSRL_TIME tsrl_quic_reactor_get_tick_deadline(const QUIC_REACTOR* rtor) {
  return rtor->tick_deadline;
}

int tsrl_quic_reactor_tick(QUIC_REACTOR* rtor, uint32_t flags) {
  QUIC_TICK_RESULT res{};
  rtor->tick_cb(&res, rtor->tick_cb_arg, flags);
  rtor->net_read_desired = res.net_read_desired != 0;
  rtor->net_write_desired = res.net_write_desired != 0;
  rtor->tick_deadline = res.tick_deadline;
  return 1;
}

int tsrl_quic_reactor_block_until_pred(QUIC_REACTOR* rtor, int (*pred)(void* arg), void* pred_arg,
                                       uint32_t flags, host::Mutex* mutex) {
  for (;;) {
    if ((flags & kQuicReactorFlagSkipFirstTick) != 0)
      flags &= ~kQuicReactorFlagSkipFirstTick;
    else
      tsrl_quic_reactor_tick(rtor, 0);
    if (const int res = pred(pred_arg); res != 0) return res;
    if (poll_once(rtor, mutex) == 0) return 0;
  }
}
