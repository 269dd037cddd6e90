// How our client channel's connection with ngtcp2's server ends: CONNECTION_CLOSE from either
// side with its code and reason, and the idle timeout.
#include <gtest/gtest.h>

#include <string>

#include "quic_channel_interop/channel_rig.h"
#include "support/bytes.h"

namespace tsrl::test {
namespace {

class ChannelClose : public ChannelRig {
 protected:
  void up(EchoServerConfig scfg = {}, ChannelConfig ccfg = {}) {
    start(scfg, ccfg);
    ASSERT_TRUE(handshake());
    ASSERT_FALSE(tsrl_quic_channel_is_term_any(ch_)) << cause_text();
    ASSERT_TRUE(echo(random_data(rng_, 1000))) << cause_text();
  }
  std::string reason() {
    const QUIC_TERMINATE_CAUSE* c = tsrl_quic_channel_get_terminate_cause(ch_);
    return c == nullptr || c->reason == nullptr ? "" : std::string(c->reason, c->reason_len);
  }
};

TEST_F(ChannelClose, ServerClosesWithCodeAndReason) {
  struct Case {
    bool app;
    uint64_t code;
    const char* reason;
  };
  const Case cases[] = {{true, 0x1234, "echo server says bye"},
                        {true, 0, ""},
                        {false, 0xa, "protocol violation, it says"},
                        {false, 0, "done"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reason);
    up();
    server_->close(k.code, k.app, k.reason, now_);
    ASSERT_TRUE(run([&] { return tsrl_quic_channel_is_term_any(ch_) != 0; }, 1000));
    // The peer's close: draining, and nothing more goes out.
    EXPECT_FALSE(tsrl_quic_channel_is_closing(ch_));
    const QUIC_TERMINATE_CAUSE* c = tsrl_quic_channel_get_terminate_cause(ch_);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->remote);
    EXPECT_EQ(c->app != 0, k.app);
    EXPECT_EQ(c->error_code, k.code);
    EXPECT_EQ(reason(), k.reason);
    const uint64_t offered = link_->up().offered;
    EXPECT_TRUE(run([&] { return tsrl_quic_channel_is_terminated(ch_) != 0; }));
    EXPECT_EQ(link_->up().offered, offered) << "sent while draining";
  }
}

TEST_F(ChannelClose, WeCloseWithCodeAndReason) {
  struct Case {
    uint64_t code;
    const char* reason;  // null: none
  };
  const Case cases[] = {{0x42, "client done"}, {0, nullptr}, {(1ull << 62) - 1, "largest code"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    up();
    tsrl_quic_channel_local_close(ch_, k.code, k.reason);
    EXPECT_TRUE(tsrl_quic_channel_is_closing(ch_));
    ASSERT_TRUE(run([&] { return server_->draining(); }, 1000)) << "no CONNECTION_CLOSE";
    EXPECT_TRUE(server_->peer_close().received);
    EXPECT_TRUE(server_->peer_close().application);
    EXPECT_EQ(server_->peer_close().code, k.code);
    EXPECT_EQ(server_->peer_close().reason, k.reason != nullptr ? k.reason : "");
    const QUIC_TERMINATE_CAUSE* c = tsrl_quic_channel_get_terminate_cause(ch_);
    ASSERT_NE(c, nullptr);
    EXPECT_FALSE(c->remote);
    EXPECT_TRUE(c->app);
    EXPECT_EQ(c->error_code, k.code);
    EXPECT_TRUE(run([&] { return tsrl_quic_channel_is_terminated(ch_) != 0; }));
  }
}

// An application close before the handshake is done goes as a transport close with
// APPLICATION_ERROR and no reason (RFC 9000 section 10.2.3).
TEST_F(ChannelClose, ApplicationCloseDuringTheHandshake) {
  start();
  // The server has the ClientHello and answered; the channel has not read the answer yet.
  ASSERT_TRUE(link_->pump(*server_, now_) > 0);
  ASSERT_TRUE(server_->accepted());
  ASSERT_FALSE(tsrl_quic_channel_is_handshake_complete(ch_));
  tsrl_quic_channel_local_close(ch_, 0x42, "early");
  ASSERT_TRUE(run([&] { return server_->draining() || server_->fatal_error() != 0; }, 1000))
      << "no CONNECTION_CLOSE";
  EXPECT_TRUE(server_->peer_close().received);
  EXPECT_FALSE(server_->peer_close().application);
  EXPECT_EQ(server_->peer_close().code, 0xcu);
  EXPECT_EQ(server_->peer_close().reason, "");
  EXPECT_TRUE(run([&] { return tsrl_quic_channel_is_terminated(ch_) != 0; }));
}

// Both close at once: the server's close reaches a closing channel, which keeps its own cause
// and ends at the close of its closing period.
TEST_F(ChannelClose, PeerCloseWhileClosing) {
  up();
  link_->set_schedules({100, 0, 0, 0, 0}, {});
  tsrl_quic_channel_local_close(ch_, 5, "ours");
  run([] { return false; }, 2);
  ASSERT_TRUE(tsrl_quic_channel_is_closing(ch_));
  const uint64_t received = link_->down().delivered;
  server_->close(6, true, "theirs", now_);
  ASSERT_TRUE(run([&] { return tsrl_quic_channel_is_terminated(ch_) != 0; }, 1000));
  EXPECT_GT(link_->down().delivered, received) << "the server's close did not arrive";
  const QUIC_TERMINATE_CAUSE* c = tsrl_quic_channel_get_terminate_cause(ch_);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->remote);
  EXPECT_TRUE(c->app);
  EXPECT_EQ(c->error_code, 5u);
  EXPECT_EQ(reason(), "ours");
}

// A closing channel answers what still arrives with its CONNECTION_CLOSE again: here its first
// one is lost, and the server's retransmission of an echo it sent into the void brings it out.
TEST_F(ChannelClose, OurCloseIsSentAgainWhenItWasLost) {
  up();
  link_->set_schedules({}, {100, 0, 0, 0, 0});
  const Bytes data = random_data(rng_, 5000);
  EchoFlow* f = send(data);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(run([&] { return server_->bytes_echoed() >= 1000 + data.size(); }, 1000));
  link_->set_schedules({100, 0, 0, 0, 0}, {100, 0, 0, 0, 0});
  const uint64_t dropped = link_->up().dropped;
  tsrl_quic_channel_local_close(ch_, 7, "again");
  run([] { return false; }, 5);
  ASSERT_GT(link_->up().dropped, dropped) << "the first CONNECTION_CLOSE went out";
  EXPECT_FALSE(server_->peer_close().received);
  link_->set_schedules({}, {});
  ASSERT_TRUE(run([&] { return server_->draining(); }, 10000)) << "no second CONNECTION_CLOSE";
  EXPECT_EQ(server_->peer_close().code, 7u);
  EXPECT_EQ(server_->peer_close().reason, "again");
}

// With the peer's shorter idle timeout, and nothing reaching us, the channel ends by itself
// after that time without sending anything.
TEST_F(ChannelClose, IdleTimeout) {
  EchoServerConfig scfg;
  scfg.max_idle_timeout_ms = 3000;
  up(scfg);
  EXPECT_EQ(tsrl_quic_channel_get_max_idle_timeout_actual(ch_), 3000u);
  // While both sides live, the channel keeps the connection open with its pings.
  run([] { return false; }, 20000);
  EXPECT_FALSE(tsrl_quic_channel_is_term_any(ch_)) << cause_text();
  EXPECT_FALSE(server_->idle_closed());
  ASSERT_TRUE(echo(random_data(rng_, 1000))) << cause_text();
  // Now nothing gets through either way.
  link_->set_schedules({100, 0, 0, 0, 0}, {100, 0, 0, 0, 0});
  const uint64_t quiet = now_;
  ASSERT_TRUE(run([&] { return tsrl_quic_channel_is_terminated(ch_) != 0; }));
  EXPECT_GE(now_ - quiet, 3000 * kChMs);
  EXPECT_LT(now_ - quiet, 10000 * kChMs);
  const QUIC_TERMINATE_CAUSE* c = tsrl_quic_channel_get_terminate_cause(ch_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->error_code, ~0ull) << cause_text();
  EXPECT_FALSE(c->app);
}

// Our own shorter request wins over the server's.
TEST_F(ChannelClose, OurShorterIdleTimeoutWins) {
  EchoServerConfig scfg;
  scfg.max_idle_timeout_ms = 60000;
  ChannelConfig ccfg;
  ccfg.idle_ms = 4000;
  up(scfg, ccfg);
  EXPECT_EQ(tsrl_quic_channel_get_max_idle_timeout_actual(ch_), 4000u);
  ASSERT_NE(server_->peer_params(), nullptr);
  EXPECT_EQ(server_->peer_params()->max_idle_timeout, 4000 * kChMs);
  link_->set_schedules({100, 0, 0, 0, 0}, {100, 0, 0, 0, 0});
  const uint64_t quiet = now_;
  ASSERT_TRUE(run([&] { return tsrl_quic_channel_is_terminated(ch_) != 0; }));
  EXPECT_GE(now_ - quiet, 4000 * kChMs);
  EXPECT_LT(now_ - quiet, 12000 * kChMs);
  // The server, hearing nothing either, ends too.
  ASSERT_TRUE(run([&] { return server_->idle_closed(); }));
}

}  // namespace
}  // namespace tsrl::test
