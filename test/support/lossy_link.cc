/*
 * Carries datagrams between a BIO half and an in-process peer, deciding the fate of each by draws
 * from one seeded engine that both directions share. A call of pump first retries what the BIO
 * refused, then drains the BIO into the peer, then the peer into the BIO, so replies to what has
 * just arrived can leave in the same call.
 */
#include "support/lossy_link.h"

#include <utility>

#include "tessrel/err.h"

namespace tsrl::test {

LossyLink::LossyLink(BIO* far, const LossSchedule& up, const LossSchedule& down, uint64_t seed)
    : far_(far), rng_(seed) {
  up_.sched = up;
  down_.sched = down;
}

// The engine's raw output, not a distribution object, so that a seed gives the same schedule
// with every standard library.
bool LossyLink::roll(unsigned pct) { return pct > 0 && rng_() % 100 < pct; }

std::deque<Bytes> LossyLink::apply(Direction& d, Bytes datagram) {
  std::deque<Bytes> out;
  ++d.counts.offered;
  if (d.burst_left == 0 && d.sched.burst_len > 0 && roll(d.sched.burst_pct)) {
    d.burst_left = d.sched.burst_len;
    ++d.counts.bursts;
  }
  // The datagram that starts a burst is dropped here too: a burst_len of 3 takes it and the next
  // two, with no draws for those two.
  if (d.burst_left > 0) {
    --d.burst_left;
    ++d.counts.dropped;
    return out;
  }
  if (roll(d.sched.drop_pct)) {
    ++d.counts.dropped;
    return out;
  }
  const bool dup = roll(d.sched.dup_pct);
  // A direction holds one datagram at most. While the slot is full the reorder draw is skipped,
  // and the next datagram that gets through goes out ahead of the held one.
  if (!d.held && roll(d.sched.reorder_pct)) {
    ++d.counts.reordered;
    d.held = std::move(datagram);
    if (dup) {
      ++d.counts.duplicated;
      out.push_back(*d.held);
    }
    d.counts.delivered += out.size();
    return out;
  }
  out.push_back(datagram);
  if (dup) {
    ++d.counts.duplicated;
    out.push_back(datagram);
  }
  if (d.held) {
    out.push_back(std::move(*d.held));
    d.held.reset();
  }
  d.counts.delivered += out.size();
  return out;
}

void LossyLink::to_near(const Bytes& datagram) {
  // Anything already waiting must go first; a direct write here would overtake it.
  if (!pending_down_.empty()) {
    pending_down_.push_back(datagram);
    return;
  }
  const int n = BIO_write(far_, datagram.data(), static_cast<int>(datagram.size()));
  if (n == static_cast<int>(datagram.size())) return;
  if (BIO_should_retry(far_)) {
    pending_down_.push_back(datagram);
  } else {
    ++bio_failures_;
    ERR_clear_error();
  }
}

size_t LossyLink::pump(DatagramPeer& peer, uint64_t now) {
  size_t moved = 0;
  // What a full pair refused before goes first, in order.
  while (!pending_down_.empty()) {
    const Bytes& d = pending_down_.front();
    const int n = BIO_write(far_, d.data(), static_cast<int>(d.size()));
    if (n != static_cast<int>(d.size())) {
      if (!BIO_should_retry(far_)) {
        ++bio_failures_;
        ERR_clear_error();
        pending_down_.pop_front();
        continue;
      }
      break;
    }
    pending_down_.pop_front();
    ++moved;
  }
  unsigned char buf[65536];
  for (;;) {
    const int n = BIO_read(far_, buf, sizeof(buf));
    if (n < 0) {
      if (!BIO_should_retry(far_)) {
        ++bio_failures_;
        ERR_clear_error();
      }
      break;
    }
    ++moved;
    for (const Bytes& d : apply(up_, Bytes(buf, buf + n))) peer.on_datagram(d, now);
  }
  Bytes out;
  while (peer.next_datagram(&out)) {
    ++moved;
    for (const Bytes& d : apply(down_, std::move(out))) to_near(d);
    out.clear();
  }
  return moved;
}

// Works outside the schedules: no draw is made, so a released datagram cannot be dropped or held
// again.
void LossyLink::release_held(DatagramPeer& peer, uint64_t now) {
  if (up_.held) {
    Bytes d = std::move(*up_.held);
    up_.held.reset();
    ++up_.counts.delivered;
    peer.on_datagram(d, now);
  }
  if (down_.held) {
    Bytes d = std::move(*down_.held);
    down_.held.reset();
    ++down_.counts.delivered;
    to_near(d);
  }
}

}  // namespace tsrl::test
