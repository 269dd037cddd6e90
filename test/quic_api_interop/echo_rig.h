// The QUIC client through public calls only against the in-process echo server: the connection
// on one half of the library's datagram BIO pair, the lossy link and ngtcp2's echo server on the
// other, both at the real clock. The connection is non-blocking (the pair has no descriptor to
// wait on): the test moves datagrams between the calls and waits, bounded, for their deadlines.
#pragma once

#include <poll.h>

#include <algorithm>
#include <optional>

#include "host/timeval.h"
#include "quic_api_rig.h"
#include "support/seed.h"

namespace tsrl::test {

// One client and its echo server.
class EchoPair {
 public:
  EchoPair() = default;
  ~EchoPair() { stop(); }
  EchoPair(const EchoPair&) = delete;
  EchoPair& operator=(const EchoPair&) = delete;

  // Builds the client (not connected) and the server; false on a failed step.
  bool start(SSL_CTX* ctx, EchoServerConfig scfg = {}, LossSchedule up = {}, LossSchedule down = {},
             uint64_t seed = 1) {
    stop();
    server_.emplace(scfg);
    if (BIO_new_bio_dgram_pair(&near_, 1 << 20, &far_, 1 << 20) != 1) return false;
    link_.emplace(far_, up, down, seed);
    conn_ = SSL_new(ctx);
    if (conn_ == nullptr) return false;
    SSL_set_bio(conn_, near_, near_);
    near_ = nullptr;  // the connection owns it now
    static const unsigned char kAlpn[] = {9, 't', 's', 'r', 'l', '-', 'e', 'c', 'h', 'o'};
    return SSL_set_alpn_protos(conn_, kAlpn, sizeof(kAlpn)) == 0 &&
           SSL_set1_host(conn_, "quic.test") == 1 && SSL_set_blocking_mode(conn_, 0) == 1;
  }

  void stop() {
    SSL_free(conn_);
    conn_ = nullptr;
    link_.reset();
    server_.reset();
    BIO_free(near_);
    BIO_free(far_);
    near_ = far_ = nullptr;
  }

  // Moves what is waiting both ways and runs the server's timers; the datagrams moved.
  size_t pump() {
    const uint64_t now = real_ns();
    server_->on_timer(now);
    size_t moved = link_->pump(*server_, now);
    if (moved == 0) link_->release_held(*server_, now);
    return moved;
  }

  // The nanoseconds until the next deadline of either side (capped).
  uint64_t next_wait_ns(uint64_t cap) {
    uint64_t wait = cap;
    TimeVal tv{};
    int infinite = 1;
    if (SSL_get_event_timeout(conn_, &tv, &infinite) == 1 && !infinite) {
      wait = std::min<uint64_t>(
          wait, uint64_t{tv.seconds} * 1000000000u + uint64_t{tv.microseconds} * 1000u);
    }
    const uint64_t exp = server_->expiry(), now = real_ns();
    if (exp != UINT64_MAX) wait = std::min(wait, exp > now ? exp - now : 0);
    return wait;
  }

  SSL* conn() const { return conn_; }
  Ngtcp2EchoServer& server() { return *server_; }
  const LossyLink& link() const { return *link_; }

 private:
  std::optional<Ngtcp2EchoServer> server_;
  std::optional<LossyLink> link_;
  BIO* near_ = nullptr;
  BIO* far_ = nullptr;
  SSL* conn_ = nullptr;
};

// Drives every pair (the client ticks, the datagrams cross, the servers' timers run) until done()
// holds or the bound passes; between rounds that moved nothing it waits for the nearest deadline,
// a millisecond at most.
template <typename Pairs, typename Done>
bool drive(Pairs& pairs, Done done, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (Clock::now() < deadline) {
    size_t moved = 0;
    for (EchoPair* p : pairs) {
      SSL_handle_events(p->conn());
      moved += p->pump();
      SSL_handle_events(p->conn());
    }
    if (done()) return true;
    if (moved == 0) {
      uint64_t wait = 1000000;
      for (EchoPair* p : pairs) wait = std::min(wait, p->next_wait_ns(wait));
      if (wait > 0) poll(nullptr, 0, 1);
    }
  }
  return done();
}

class EchoApiTest : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    ctx_ = quic_client_ctx(std::string(TESSREL_SOURCE_DIR) +
                           "/test/support/ngtcp2_echo_server/data/root.pem");
    ASSERT_NE(ctx_, nullptr);
  }
  void TearDown() override {
    pair_.stop();
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    ERR_clear_error();
    SocketTest::TearDown();
  }

  void start(EchoServerConfig scfg = {}, LossSchedule up = {}, LossSchedule down = {}) {
    scfg.seed = rng_();
    ASSERT_TRUE(pair_.start(ctx_, scfg, up, down, rng_()));
  }
  SSL* conn() { return pair_.conn(); }

  template <typename Done>
  bool run(Done done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    EchoPair* pairs[] = {&pair_};
    return drive(pairs, done, bound);
  }

  // Runs until the handshake has completed on both sides (SSL_connect returned 1 and the server
  // has sent its HANDSHAKE_DONE, which the round that saw it completed has delivered).
  bool connect() {
    int r = 0;
    run([&] {
      r = SSL_connect(conn());
      return (r == 1 && pair_.server().handshake_completed()) ||
             (r != 1 && SSL_get_error(conn(), r) != SSL_ERROR_WANT_READ);
    });
    return r == 1;
  }

  // Writes data on s (with its FIN when fin) and reads the whole echo back.
  bool echo(SSL* s, const Bytes& data, Bytes* back, bool fin = true) {
    size_t done = 0;
    bool fin_sent = !fin, ended = false;
    unsigned char buf[16384];
    return run([&] {
      while (done < data.size()) {
        size_t n = 0;
        if (SSL_write_ex(s, data.data() + done, data.size() - done, &n) != 1) break;
        done += n;
      }
      if (done == data.size() && !fin_sent) fin_sent = SSL_stream_conclude(s, 0) == 1;
      for (;;) {
        size_t got = 0;
        if (SSL_read_ex(s, buf, sizeof(buf), &got) != 1) {
          ended = SSL_get_error(s, 0) == SSL_ERROR_ZERO_RETURN;
          break;
        }
        back->insert(back->end(), buf, buf + got);
      }
      return ended || (!fin && back->size() >= data.size());
    });
  }

  std::mt19937_64 rng_ = seeded_rng();
  SSL_CTX* ctx_ = nullptr;
  EchoPair pair_;
};

inline Bytes pattern(size_t n, uint64_t seed) {
  std::mt19937_64 r(seed);
  Bytes b(n);
  for (unsigned char& c : b) c = static_cast<unsigned char>(r() >> 56);
  return b;
}

}  // namespace tsrl::test
