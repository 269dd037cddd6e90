// The rig of the channel's interop tests: our engine, port and client channel on one half of the
// library's datagram BIO pair, the lossy link on the other half and ngtcp2's echo server behind
// it, all at the test's clock (the engine's time callback). Streams are driven as the connection
// object drives them: appends to the send buffer, reads from the receive buffer with the credit
// given back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <list>
#include <optional>
#include <string>

#include "internal/threads.h"
#include "internal/timer.h"
#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_engine.h"
#include "ssl/quic/quic_fc.h"
#include "ssl/quic/quic_port.h"
#include "ssl/quic/quic_reactor.h"
#include "ssl/quic/quic_rstream.h"
#include "ssl/quic/quic_sstream.h"
#include "ssl/quic/quic_statm.h"
#include "ssl/quic/quic_stream_map.h"
#include "support/hex.h"
#include "support/lossy_link.h"
#include "support/ngtcp2_echo_server.h"
#include "support/opener_fixture.h"
#include "support/quic_engine_port.h"
#include "support/seed.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace tsrl::test {

inline constexpr uint64_t kChMs = 1000000;

struct ChannelConfig {
  std::string alpn = "tsrl-echo";
  const char* ciphersuites = nullptr;  // our TLS 1.3 list; null: the default
  uint64_t idle_ms = 0;                // our idle-timeout request; 0: the channel's default
  bool verify = true;                  // verify the server's certificate for "quic.test"
};

// One stream the test sends on and reads the echo of.
struct EchoFlow {
  QUIC_STREAM* qs = nullptr;
  Bytes out;
  size_t given = 0;  // bytes appended to the send buffer
  bool fin_given = false;
  Bytes in;
  bool fin_read = false;
};

class ChannelRig : public OpenerTest {
 protected:
  void TearDown() override {
    stop();
    OpenerTest::TearDown();
  }

  // Builds everything and starts the channel; the handshake runs with run().
  void start(EchoServerConfig scfg = {}, ChannelConfig ccfg = {}, LossSchedule up = {},
             LossSchedule down = {}) {
    stop();
    scfg.seed = rng_();
    server_.emplace(scfg);
    ASSERT_EQ(BIO_new_bio_dgram_pair(&near_, 1 << 20, &far_, 1 << 20), 1);
    link_.emplace(far_, up, down, rng_());
    ctx_ = SSL_CTX_new_ex(nullptr, nullptr, TLS_client_method());
    ASSERT_NE(ctx_, nullptr);
    if (ccfg.verify) {
      ASSERT_EQ(SSL_CTX_load_verify_locations(ctx_,
                                              (std::string(TESSREL_SOURCE_DIR) +
                                               "/test/support/ngtcp2_echo_server/data/root.pem")
                                                  .c_str(),
                                              nullptr),
                1);
      SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    }
    if (ccfg.ciphersuites != nullptr) {
      ASSERT_EQ(SSL_CTX_set_ciphersuites(ctx_, ccfg.ciphersuites), 1);
    }
    mutex_ = tsrl_crypto_mutex_new();
    ASSERT_NE(mutex_, nullptr);
    ASSERT_NO_FATAL_FAILURE(make_quic_engine_port(
        {nullptr, mutex_,
         [](void* arg) -> TSRL_TIME { return static_cast<ChannelRig*>(arg)->now_; }, this, ctx_,
         false},
        &engine_, &port_));
    // The channel first, then the BIOs, as the connection object does: the port hands its
    // write BIO to the channels it has.
    ch_ = tsrl_quic_port_create_outgoing(port_, nullptr);
    ASSERT_NE(ch_, nullptr);
    ASSERT_EQ(tsrl_quic_port_set_net_rbio(port_, near_), 1);
    ASSERT_EQ(tsrl_quic_port_set_net_wbio(port_, near_), 1);
    SSL* tls = tsrl_quic_channel_get0_tls(ch_);
    ASSERT_NE(tls, nullptr);
    Bytes alpn{static_cast<unsigned char>(ccfg.alpn.size())};
    alpn.insert(alpn.end(), ccfg.alpn.begin(), ccfg.alpn.end());
    ASSERT_EQ(SSL_set_alpn_protos(tls, alpn.data(), static_cast<unsigned>(alpn.size())), 0);
    if (ccfg.verify) {
      ASSERT_EQ(SSL_set1_host(tls, "quic.test"), 1);
    }
    if (ccfg.idle_ms != 0) tsrl_quic_channel_set_max_idle_timeout_request(ch_, ccfg.idle_ms);
    ASSERT_EQ(tsrl_quic_channel_start(ch_), 1);
  }

  // Frees everything, in the order the connection object frees it: the TLS connection before
  // the channel that holds its handshake layer, then channel, port and engine.
  void stop() {
    flows_.clear();
    if (ch_ != nullptr) {
      SSL_free(tsrl_quic_channel_get0_tls(ch_));
      tsrl_quic_channel_free(ch_);
      ch_ = nullptr;
    }
    free_quic_engine_port(&engine_, &port_);
    if (mutex_ != nullptr) tsrl_crypto_mutex_free(&mutex_);
    mutex_ = nullptr;
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    link_.reset();
    server_.reset();
    BIO_free(near_);
    BIO_free(far_);
    near_ = far_ = nullptr;
    ERR_clear_error();
  }

  QUIC_REACTOR* reactor() { return tsrl_quic_engine_get0_reactor(engine_); }

  // Called after every tick of the reactor in run().
  virtual void on_ticked() {}

  // Runs channel, link and server until done() or ms of the test's clock have passed. The
  // datagrams cross at once; the clock moves a millisecond a round, or to the next deadline
  // when nothing moved, and stops at the limit.
  template <typename Done>
  bool run(Done done, uint64_t ms = 60000) {
    const uint64_t limit = now_ + ms * kChMs;
    while (now_ < limit) {
      pump_flows();
      tsrl_quic_reactor_tick(reactor(), 0);
      on_ticked();
      size_t moved = link_->pump(*server_, now_);
      tsrl_quic_reactor_tick(reactor(), 0);
      on_ticked();
      pump_flows();
      if (done()) return true;
      if (moved == 0) {
        link_->release_held(*server_, now_);
        const uint64_t next =
            std::min<uint64_t>(tsrl_quic_reactor_get_tick_deadline(reactor()), server_->expiry());
        now_ = std::max(now_ + kChMs,
                        next == std::numeric_limits<uint64_t>::max() ? now_ + kChMs : next);
      } else {
        now_ += kChMs;
      }
      if (now_ > limit) {
        now_ = limit;
        break;
      }
      server_->on_timer(now_);
    }
    return done();
  }

  bool handshake() {
    return run([&] {
      return (tsrl_quic_channel_is_handshake_confirmed(ch_) && server_->handshake_completed()) ||
             tsrl_quic_channel_is_term_any(ch_);
    });
  }

  // A new bidirectional stream that sends data and then its FIN.
  EchoFlow* send(Bytes data) {
    QUIC_STREAM* qs = tsrl_quic_channel_new_stream_local(ch_, 0);
    if (qs == nullptr) return nullptr;
    flows_.emplace_back();
    flows_.back().qs = qs;
    flows_.back().out = std::move(data);
    return &flows_.back();
  }

  // Sends data on a new stream and runs until its whole echo and FIN came back.
  bool echo(const Bytes& data, uint64_t ms = 60000) {
    EchoFlow* f = send(data);
    if (f == nullptr) return false;
    run([&] { return f->fin_read || tsrl_quic_channel_is_term_any(ch_); }, ms);
    return f->fin_read && f->in == data;
  }

  // Moves bytes between the flows and their streams, as the stream object's write and read do.
  void pump_flows() {
    if (ch_ == nullptr || !tsrl_quic_channel_is_active(ch_)) return;
    QUIC_STREAM_MAP* qsm = tsrl_quic_channel_get_qsm(ch_);
    for (EchoFlow& f : flows_) {
      QUIC_STREAM* qs = f.qs;
      if (!f.fin_given && qs->sstream != nullptr) {
        if (qs->send_state == kQuicSstateReady) {
          ASSERT_EQ(tsrl_quic_stream_map_ensure_send_part_id(qsm, qs), 1);
        }
        size_t consumed = 0;
        if (f.given < f.out.size()) {
          ASSERT_EQ(tsrl_quic_sstream_append(qs->sstream, f.out.data() + f.given,
                                             f.out.size() - f.given, &consumed),
                    1);
          f.given += consumed;
        }
        if (f.given == f.out.size()) {
          tsrl_quic_sstream_fin(qs->sstream);
          f.fin_given = true;
        }
        if (consumed > 0 || f.fin_given) tsrl_quic_stream_map_update_state(qsm, qs);
      }
      while (!f.fin_read && qs->rstream != nullptr) {
        unsigned char buf[16384];
        size_t got = 0;
        int fin = 0;
        ASSERT_EQ(tsrl_quic_rstream_read(qs->rstream, buf, sizeof(buf), &got, &fin), 1);
        f.in.insert(f.in.end(), buf, buf + got);
        if (got > 0 && qs->rstream->rxfc == nullptr) {
          TSRL_RTT_INFO rtt{};
          tsrl_statm_get_rtt_info(tsrl_quic_channel_get_statm(ch_), &rtt);
          ASSERT_EQ(tsrl_quic_rxfc_on_retire(&qs->rxfc, got, rtt.smoothed_rtt), 1);
        }
        if (fin) {
          f.fin_read = true;
          if (qs->recv_state == kQuicRstateDataRecvd) {
            ASSERT_EQ(tsrl_quic_stream_map_notify_totally_read(qsm, qs), 1);
          }
        }
        if (got > 0 || fin) tsrl_quic_stream_map_update_state(qsm, qs);
        if (got == 0) break;
      }
    }
  }

  std::string cause_text() {
    const QUIC_TERMINATE_CAUSE* c = tsrl_quic_channel_get_terminate_cause(ch_);
    if (c == nullptr) return "not terminating";
    return "code 0x" + to_hex_u64(c->error_code) + " frame 0x" + to_hex_u64(c->frame_type) +
           (c->app ? " app" : "") + (c->remote ? " remote" : "") + " reason \"" +
           (c->reason != nullptr ? std::string(c->reason, c->reason_len) : "") + "\"";
  }
  static std::string to_hex_u64(uint64_t v) {
    char b[20];
    snprintf(b, sizeof(b), "%llx", static_cast<unsigned long long>(v));
    return b;
  }

  std::mt19937_64 rng_ = seeded_rng();
  uint64_t now_ = 1000 * kChMs;
  std::optional<Ngtcp2EchoServer> server_;
  std::optional<LossyLink> link_;
  BIO* near_ = nullptr;
  BIO* far_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  host::Mutex* mutex_ = nullptr;
  QUIC_ENGINE* engine_ = nullptr;
  QUIC_PORT* port_ = nullptr;
  QUIC_CHANNEL* ch_ = nullptr;
  std::list<EchoFlow> flows_;
};

}  // namespace tsrl::test
