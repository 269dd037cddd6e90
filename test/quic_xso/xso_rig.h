// The rig of the stream-object tests: a QUIC connection object on one half of the library's
// datagram BIO pair, the lossy link (lossless here) on the other half and ngtcp2's echo server
// behind it, all at the test's clock (the connection's clock override). The connection is
// non-blocking: the pair has no socket to wait on, so every call returns and the rig runs the
// network between calls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "internal/timer.h"
#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/quic/quic_conn_local.h"
#include "ssl/quic/quic_reactor.h"
#include "ssl/quic/quic_sstream.h"
#include "ssl/quic/quic_stream_map.h"
#include "support/err_peek.h"
#include "support/hex.h"
#include "support/lossy_link.h"
#include "support/ngtcp2_echo_server.h"
#include "support/opener_fixture.h"
#include "support/quic_echo_client.h"
#include "support/seed.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace tsrl::test {

inline constexpr uint64_t kXsoMs = 1000000;

class XsoRig : public OpenerTest {
 protected:
  // The test's clock starts at the real one, as the connection's clock did while it was made.
  void SetUp() override {
    OpenerTest::SetUp();
    now_ = tsrl_time_now();
  }
  void TearDown() override {
    stop();
    OpenerTest::TearDown();
  }

  // The connection object with its BIOs, not yet connected.
  void make(EchoServerConfig scfg = {}) {
    stop();
    scfg.seed = rng_();
    server_.emplace(scfg);
    ASSERT_EQ(BIO_new_bio_dgram_pair(&near_, 1 << 20, &far_, 1 << 20), 1);
    link_.emplace(far_, LossSchedule{}, LossSchedule{}, rng_());
    ASSERT_NO_FATAL_FAILURE(new_echo_client(&ctx_, &ssl_));
    qc_ = tsrl_quic_conn_of(ssl_);
    qc_->override_now_cb = [](void* arg) -> TSRL_TIME { return static_cast<XsoRig*>(arg)->now_; };
    qc_->override_now_cb_arg = this;
    ASSERT_EQ(BIO_up_ref(near_), 1);
    ASSERT_EQ(tsrl_quic_conn_set0_net_rbio(ssl_, near_), 1);
    ASSERT_EQ(tsrl_quic_conn_set0_net_wbio(ssl_, near_), 1);
  }

  // make(), then connect until the handshake is confirmed on both sides.
  void connect(EchoServerConfig scfg = {}) {
    ASSERT_NO_FATAL_FAILURE(make(scfg));
    ASSERT_TRUE(run([&] { return tsrl_quic_connect(ssl_) == 1; }));
    ASSERT_TRUE(run([&] {
      return (tsrl_quic_channel_is_handshake_confirmed(qc_->ch) &&
              server_->handshake_completed()) ||
             tsrl_quic_channel_is_term_any(qc_->ch);
    }));
    ASSERT_TRUE(tsrl_quic_channel_is_active(qc_->ch));
    ERR_clear_error();
  }

  void stop() {
    SSL_free(ssl_);  // the connection frees its BIOs
    ssl_ = nullptr;
    qc_ = nullptr;
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    link_.reset();
    server_.reset();
    BIO_free(far_);
    near_ = far_ = nullptr;
    ERR_clear_error();
  }

  // Moves the datagrams both ways without ticking the connection.
  size_t pump() { return link_->pump(*server_, now_); }

  // Runs connection (its event handling), link and server until done() or ms of the test's
  // clock have passed; the clock moves a millisecond a round, or to the next deadline when
  // nothing moved.
  template <typename Done>
  bool run(Done done, uint64_t ms = 20000) {
    const uint64_t limit = now_ + ms * kXsoMs;
    while (now_ < limit) {
      if (done()) return true;
      tsrl_quic_handle_events(ssl_);
      size_t moved = pump();
      tsrl_quic_handle_events(ssl_);
      if (done()) return true;
      if (moved == 0) {
        link_->release_held(*server_, now_);
        const uint64_t next = std::min<uint64_t>(
            tsrl_quic_reactor_get_tick_deadline(tsrl_quic_channel_get_reactor(qc_->ch)),
            server_->expiry());
        now_ = std::max(now_ + kXsoMs,
                        next == std::numeric_limits<uint64_t>::max() ? now_ + kXsoMs : next);
      } else {
        now_ += kXsoMs;
      }
      if (now_ > limit) now_ = limit;
      server_->on_timer(now_);
    }
    return done();
  }

  // Reads from s until n bytes or the stream's end; the bytes read.
  std::string read_all(SSL* s, size_t n, bool* fin = nullptr) {
    std::string got;
    bool end = false;
    run([&] {
      char buf[4096];
      for (;;) {
        size_t r = 0;
        if (tsrl_quic_read(s, buf, sizeof(buf), &r) == 1) {
          got.append(buf, r);
          if (got.size() >= n && fin == nullptr) return true;
          continue;
        }
        if (tsrl_quic_get_error(s, 0) == SSL_ERROR_ZERO_RETURN) end = true;
        ERR_clear_error();
        return end || (got.size() >= n && fin == nullptr);
      }
    });
    if (fin != nullptr) *fin = end;
    return got;
  }

  // Writes all of data (all-or-nothing writes repeated with the same buffer).
  bool write_all(SSL* s, const std::string& data, uint64_t flags = 0) {
    size_t written = 0;
    return run([&] {
             if (tsrl_quic_write_flags(s, data.data(), data.size(), flags, &written) == 1)
               return true;
             ERR_clear_error();
             return false;
           }) &&
           written == data.size();
  }

  QUIC_STREAM* stream_of(SSL* s) {
    if (s->type == kSslTypeQuicStream) return tsrl_quic_xso_of(s)->stream;
    return qc_->default_xso != nullptr ? qc_->default_xso->stream : nullptr;
  }
  int last_error(SSL* s) { return tsrl_quic_get_error(s, 0); }
  static int common(int reason) { return ERR_GET_REASON(reason); }

  std::mt19937_64 rng_ = seeded_rng();
  uint64_t now_ = 0;
  std::optional<Ngtcp2EchoServer> server_;
  std::optional<LossyLink> link_;
  BIO* near_ = nullptr;
  BIO* far_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  QUIC_CONNECTION* qc_ = nullptr;
};

}  // namespace tsrl::test
