// A lossy datagram link for the QUIC tests: it joins an in-process peer to one half of the
// library's datagram BIO pair and drops, duplicates and reorders datagrams by a seeded schedule,
// counting what it did. Time is the test's; nothing here waits.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <random>

#include "support/hex.h"
#include "tessrel/bio.h"

namespace tsrl::test {

// A peer the link feeds: datagrams in, datagrams out, at the test's time (nanoseconds).
class DatagramPeer {
 public:
  virtual ~DatagramPeer() = default;
  virtual void on_datagram(const Bytes& datagram, uint64_t now) = 0;
  // The next datagram the peer has to send, if any.
  virtual bool next_datagram(Bytes* out) = 0;
};

// What happens to the datagrams of one direction, in percent of datagrams. A burst starts with
// burst_pct and drops the burst_len datagrams that follow it, the starting one included.
struct LossSchedule {
  unsigned drop_pct = 0;
  unsigned dup_pct = 0;
  unsigned reorder_pct = 0;  // held back and sent after the next datagram
  unsigned burst_pct = 0;
  unsigned burst_len = 0;
};

struct LinkCounts {
  uint64_t offered = 0;     // datagrams given to the link
  uint64_t delivered = 0;   // datagrams handed on, duplicates included
  uint64_t dropped = 0;     // single drops and burst drops
  uint64_t bursts = 0;      // bursts started
  uint64_t duplicated = 0;  // extra copies handed on
  uint64_t reordered = 0;   // datagrams held back behind a later one
};

class LossyLink {
 public:
  // far: the half of the pair that the peer sits behind (the other half is the near side's own).
  LossyLink(BIO* far, const LossSchedule& up, const LossSchedule& down, uint64_t seed);

  // Moves every datagram the near side wrote to the peer, and every datagram the peer has to
  // send into the pair, each through its direction's schedule. Returns the number of datagrams
  // taken from either side (0: nothing moved).
  size_t pump(DatagramPeer& peer, uint64_t now);

  // New schedules from the next datagram on (a burst under way ends).
  void set_schedules(const LossSchedule& up, const LossSchedule& down) {
    up_.sched = up;
    down_.sched = down;
    up_.burst_left = down_.burst_left = 0;
  }

  // Hands on the datagrams held back for reordering (when nothing else is moving).
  void release_held(DatagramPeer& peer, uint64_t now);

  const LinkCounts& up() const { return up_.counts; }      // near side to the peer
  const LinkCounts& down() const { return down_.counts; }  // the peer to the near side
  // Datagrams the pair refused (full) are kept and retried; a BIO failure is counted here.
  uint64_t bio_failures() const { return bio_failures_; }

 private:
  struct Direction {
    LossSchedule sched;
    LinkCounts counts;
    unsigned burst_left = 0;
    std::optional<Bytes> held;
  };
  // The datagrams to hand on for one offered datagram, in order.
  std::deque<Bytes> apply(Direction& d, Bytes datagram);
  bool roll(unsigned pct);
  void to_near(const Bytes& datagram);

  BIO* far_;
  Direction up_, down_;
  std::mt19937_64 rng_;
  std::deque<Bytes> pending_down_;  // refused by a full pair, sent first next time
  uint64_t bio_failures_ = 0;
};

}  // namespace tsrl::test
