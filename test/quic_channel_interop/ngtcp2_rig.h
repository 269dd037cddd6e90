// The rig of the self-tests: a datagram BIO pair, and a loop that runs ngtcp2's client, the
// lossy link and the echo server at the test's time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "quic_channel_interop/ngtcp2_client.h"
#include "support/lossy_link.h"
#include "support/ngtcp2_echo_server.h"
#include "tessrel/bio.h"

namespace tsrl::test {

inline constexpr uint64_t kMs = 1000000;

struct BioPair {
  BIO* near = nullptr;
  BIO* far = nullptr;
  BioPair() { EXPECT_EQ(BIO_new_bio_dgram_pair(&near, 1 << 20, &far, 1 << 20), 1); }
  ~BioPair() {
    BIO_free(near);
    BIO_free(far);
  }
};

// Runs client, link and server at the test's time until done() or the time limit. Datagrams
// cross at once; the clock moves a millisecond per round, or to the next deadline when nothing
// moved.
template <typename Done>
inline bool run(Ngtcp2Client& client, LossyLink& link, Ngtcp2EchoServer& server, uint64_t& now,
                uint64_t limit, Done done) {
  while (now < limit) {
    client.write(now);
    size_t moved = link.pump(server, now);
    moved += client.read(now);
    if (done()) return true;
    if (moved == 0) {
      link.release_held(server, now);
      const uint64_t next = std::min(client.expiry(), server.expiry());
      now = std::max(now + kMs, next == std::numeric_limits<uint64_t>::max() ? now + kMs : next);
    } else {
      now += kMs;
    }
    // The clock stops at the limit: no timer beyond it fires.
    if (now > limit) {
      now = limit;
      break;
    }
    client.on_timer(now);
    server.on_timer(now);
  }
  return done();
}

}  // namespace tsrl::test
