// The rig of the connection object's shutdown and settings tests: a QUIC connection made by
// SSL_new from a QUIC client context, on one half of the library's datagram BIO pair, with
// ngtcp2's echo server behind the other half, all at the test's clock (the connection's clock
// override). The connection is non-blocking (the pair has no descriptor to wait on) and the
// rig ticks it through the event-handling call, as a non-blocking application does.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/quic/quic_conn_local.h"
#include "ssl/quic/quic_engine.h"
#include "ssl/quic/quic_reactor.h"
#include "support/err_peek.h"
#include "support/lossy_link.h"
#include "support/ngtcp2_echo_server.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace tsrl::test {

inline constexpr uint64_t kMs = 1000000;

class ConnRig : public OpenerTest {
 protected:
  void TearDown() override {
    stop();
    OpenerTest::TearDown();
  }

  // The connection with its BIOs, not yet started.
  void start(EchoServerConfig scfg = {}) {
    stop();
    scfg.seed = rng_();
    server_.emplace(scfg);
    BIO* near = nullptr;
    ASSERT_EQ(BIO_new_bio_dgram_pair(&near, 1 << 20, &far_, 1 << 20), 1);
    link_.emplace(far_, LossSchedule{}, LossSchedule{}, rng_());
    ctx_ = SSL_CTX_new(TSRL_QUIC_client_method());
    ASSERT_NE(ctx_, nullptr);
    const std::string root =
        std::string(TESSREL_SOURCE_DIR) + "/test/support/ngtcp2_echo_server/data/root.pem";
    ASSERT_EQ(SSL_CTX_load_verify_locations(ctx_, root.c_str(), nullptr), 1);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    ASSERT_EQ(ssl_->type, kSslTypeQuicConnection);
    qc_ = tsrl_quic_conn_of(ssl_);
    qc_->override_now_cb = [](void* arg) -> TSRL_TIME { return static_cast<ConnRig*>(arg)->now_; };
    qc_->override_now_cb_arg = this;
    static constexpr unsigned char kAlpn[] = {9, 't', 's', 'r', 'l', '-', 'e', 'c', 'h', 'o'};
    ASSERT_EQ(SSL_set_alpn_protos(qc_->tls, kAlpn, sizeof(kAlpn)), 0);
    ASSERT_EQ(SSL_set1_host(qc_->tls, "quic.test"), 1);
    // The connection owns both ends it is given: one reference each.
    ASSERT_EQ(BIO_up_ref(near), 1);
    ASSERT_EQ(tsrl_quic_conn_set0_net_rbio(ssl_, near), 1);
    ASSERT_EQ(tsrl_quic_conn_set0_net_wbio(ssl_, near), 1);
  }

  void stop() {
    SSL_free(ssl_);
    ssl_ = nullptr;
    qc_ = nullptr;
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    link_.reset();
    server_.reset();
    BIO_free(far_);
    far_ = nullptr;
    ERR_clear_error();
  }

  QUIC_CHANNEL* ch() { return qc_->ch; }
  QUIC_REACTOR* reactor() { return tsrl_quic_engine_get0_reactor(qc_->engine); }

  // Ticks the connection and moves datagrams until done() or ms of the test's clock have
  // passed. The clock moves a millisecond a round, or to the next deadline when nothing moved.
  template <typename Done>
  bool run(Done done, uint64_t ms = 60000) {
    const uint64_t limit = now_ + ms * kMs;
    while (now_ < limit) {
      tsrl_quic_handle_events(ssl_);
      const size_t moved = link_->pump(*server_, now_);
      tsrl_quic_handle_events(ssl_);
      if (done()) return true;
      if (moved == 0) {
        link_->release_held(*server_, now_);
        const uint64_t next =
            std::min<uint64_t>(tsrl_quic_reactor_get_tick_deadline(reactor()), server_->expiry());
        now_ =
            std::max(now_ + kMs, next == std::numeric_limits<uint64_t>::max() ? now_ + kMs : next);
      } else {
        now_ += kMs;
      }
      if (now_ > limit) now_ = limit;
      server_->on_timer(now_);
    }
    return done();
  }

  // Starts the connection and runs until its handshake is confirmed.
  void handshake() {
    ASSERT_EQ(tsrl_quic_connect(ssl_), -1);
    ASSERT_EQ(tsrl_quic_get_error(ssl_, -1), SSL_ERROR_WANT_READ);
    ASSERT_TRUE(run([&] {
      return (tsrl_quic_channel_is_handshake_confirmed(ch()) && server_->handshake_completed()) ||
             tsrl_quic_channel_is_term_any(ch());
    }));
    ASSERT_FALSE(tsrl_quic_channel_is_term_any(ch()));
    ASSERT_EQ(tsrl_quic_connect(ssl_), 1);
    ERR_clear_error();
  }

  // Moves the datagrams waiting on either side once, without ticking the connection.
  void pump_once() { link_->pump(*server_, now_); }

  std::mt19937_64 rng_ = seeded_rng();
  uint64_t now_ = 1000 * kMs;
  std::optional<Ngtcp2EchoServer> server_;
  std::optional<LossyLink> link_;
  BIO* far_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  QUIC_CONNECTION* qc_ = nullptr;
};

}  // namespace tsrl::test
