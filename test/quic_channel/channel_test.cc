// The channel's life: what creation sets up, the client start and its idempotence, a server that
// refuses the client start, the tick once terminated, the idle and keep-alive deadlines, the idle
// timeout, the closing period in which the CONNECTION_CLOSE goes out only in answer to packets
// received, and the datagrams an ended connection no longer keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "quic_channel/channel_fixture.h"
#include "support/alloc_sweep.h"

namespace {

using tsrl::test::alloc_sweep;
using tsrl::test::Bytes;
using tsrl::test::ChannelTest;
using tsrl::test::kAlpn;
using tsrl::test::kPeerScid;
using tsrl::test::kPing;
using tsrl::test::SweepOptions;
using tsrl::test::SweepPause;
using tsrl::test::SweepResult;

constexpr TSRL_TIME kMs = kTsrlTimeMs;

TEST_F(ChannelTest, CreationSetsTheDefaults) {
  EXPECT_EQ(ch_->state, QUIC_CHANNEL_STATE_IDLE);
  EXPECT_EQ(ch_->is_server, 0u);
  EXPECT_EQ(ch_->init_dcid.id_len, 8);
  EXPECT_EQ(ch_->rx_max_udp_payload_size, 1200u);
  EXPECT_EQ(ch_->tx_init_max_stream_data_bidi_local, 524288u);
  EXPECT_EQ(ch_->tx_init_max_stream_data_bidi_remote, 524288u);
  EXPECT_EQ(ch_->tx_init_max_stream_data_uni, 524288u);
  EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&ch_->conn_rxfc), 786432u);
  for (const QUIC_RXFC& fc : ch_->crypto_rxfc) EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&fc), 16384u);
  EXPECT_EQ(tsrl_quic_channel_get_remote_stream_count_avail(ch_, 0), 100u);
  EXPECT_EQ(tsrl_quic_channel_get_remote_stream_count_avail(ch_, 1), 100u);
  EXPECT_EQ(ch_->tx_max_ack_delay, 25u);
  EXPECT_EQ(ch_->rx_max_ack_delay, 25u);
  EXPECT_EQ(ch_->rx_ack_delay_exp, 3u);
  EXPECT_EQ(ch_->rx_active_conn_id_limit, 2u);
  EXPECT_EQ(ch_->txku_threshold_override, ~uint64_t{0});
  EXPECT_EQ(tsrl_quic_channel_get_max_idle_timeout_request(ch_), 30000u);
  EXPECT_EQ(tsrl_quic_channel_get_max_idle_timeout_peer_request(ch_), 0u);
  EXPECT_EQ(tsrl_quic_channel_get_max_idle_timeout_actual(ch_), 30000u);
  EXPECT_EQ(ch_->ping_deadline, kTsrlTimeInfinite);
  EXPECT_EQ(ch_->idle_deadline, kStart + 30000 * kMs);
  EXPECT_EQ(ch_->on_port_list, 1u);
  EXPECT_EQ(client_.port->channel_list.head, ch_);
  EXPECT_EQ(client_.port->channel_list.num, 1u);
  EXPECT_EQ(tsrl_quic_channel_get_terminate_cause(ch_), nullptr);
  EXPECT_FALSE(tsrl_quic_channel_is_active(ch_));
  EXPECT_FALSE(tsrl_quic_channel_is_active(nullptr));
}

TEST_F(ChannelTest, FreeUnlinksFromThePort) {
  QUIC_CHANNEL* second = new_server_channel(client_.port);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(client_.port->channel_list.num, 2u);
  EXPECT_EQ(client_.port->channel_list.tail, second);
  EXPECT_EQ(ch_->ch_next, second);
  tsrl_quic_channel_free(ch_);
  ch_ = nullptr;
  EXPECT_EQ(client_.port->channel_list.head, second);
  EXPECT_EQ(client_.port->channel_list.num, 1u);
  EXPECT_EQ(second->ch_prev, nullptr);
  tsrl_quic_channel_free(second);
  EXPECT_EQ(client_.port->channel_list.head, nullptr);
  EXPECT_EQ(client_.port->channel_list.tail, nullptr);
  EXPECT_EQ(client_.port->channel_list.num, 0u);
}

TEST_F(ChannelTest, StartSendsTheFirstInitialOnceAndIsIdempotent) {
  start();
  EXPECT_TRUE(tsrl_quic_channel_is_active(ch_));
  EXPECT_TRUE(tsrl_quic_channel_have_generated_transport_params(ch_));
  // Once the channel has spoken, the port reads from the network.
  EXPECT_EQ(client_.port->have_sent_any_pkt, 1u);
  const auto got = peer_read(sent());
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].type, kQuicPktTypeInitial);
  EXPECT_EQ(got[0].dcid, Bytes(ch_->init_dcid.id, ch_->init_dcid.id + 8));
  // The ClientHello is in the CRYPTO frame.
  ASSERT_GE(got[0].payload.size(), 1u);
  EXPECT_EQ(got[0].payload[0], 0x06);
  EXPECT_EQ(tsrl_quic_channel_start(ch_), 1);
  EXPECT_TRUE(sent().empty());
}

TEST_F(ChannelTest, AStartThatFailsLeavesNoActiveChannelAndASecondStartIsHonest) {
  SweepOptions opts;
  // A refused block of the handshake layer may queue nothing of its own.
  opts.check_errors = [] {};
  // A refusal after the ClientHello was written fails the first send, not the start.
  opts.may_recover = true;
  size_t failed_starts = 0;
  // Whether the datagrams sent since the last call begin with an Initial packet (RFC 9000
  // section 17.2.2: long header, type 0; header protection leaves these bits).
  const auto sent_initial = [this] {
    const std::vector<Bytes> d = sent();
    return !d.empty() && !d[0].empty() && (d[0][0] & 0xf0) == 0xc0;
  };
  // Each run makes its own connection on the port, which takes one at a time.
  SSL_free(cssl_);
  cssl_ = nullptr;
  tsrl_quic_channel_free(ch_);
  ch_ = nullptr;
  // The TLS object the caller gives, and the one the port makes as a connection's own.
  for (const bool own_tls : {false, true}) {
    SCOPED_TRACE(own_tls ? "the port's own TLS object" : "a TLS object given");
    const SweepResult r = alloc_sweep(
        [&] {
          SSL* s = nullptr;
          QUIC_CHANNEL* ch = nullptr;
          {
            const SweepPause pause;
            if (!own_tls) {
              s = SSL_new(cctx_);
              EXPECT_NE(s, nullptr);
              if (s == nullptr) return false;
            }
            ch = tsrl_quic_port_create_outgoing(client_.port, s);
            EXPECT_NE(ch, nullptr);
            if (ch == nullptr) {
              SSL_free(s);
              return false;
            }
            s = tsrl_quic_channel_get0_tls(ch);
            EXPECT_EQ(SSL_set_alpn_protos(s, kAlpn, sizeof kAlpn), 0);
            // As the port does for the channels it had when it got its network BIO.
            tsrl_quic_channel_set_net_wbio(ch, cbio_);
          }
          const int started = tsrl_quic_channel_start(ch);
          const SweepPause pause;
          if (started == 0) {
            ++failed_starts;
            // Still idle, or terminated with its cause: never active without a ClientHello.
            EXPECT_NE(ch->state, QUIC_CHANNEL_STATE_ACTIVE);
            if (tsrl_quic_channel_is_term_any(ch)) {
              EXPECT_NE(tsrl_quic_channel_get_terminate_cause(ch), nullptr);
            }
            EXPECT_TRUE(sent().empty());
            // Memory is back: the second call starts the connection properly or fails.
            if (tsrl_quic_channel_start(ch) == 1) {
              EXPECT_TRUE(tsrl_quic_channel_is_active(ch));
              EXPECT_TRUE(sent_initial()) << "a start reported success without a ClientHello";
            } else {
              EXPECT_FALSE(tsrl_quic_channel_is_active(ch));
            }
          } else if (!sent_initial()) {
            // Started, with the first send refused: the next tick sends the ClientHello, unless
            // the refusal ended the connection.
            client_.tick();
            EXPECT_TRUE(sent_initial() || tsrl_quic_channel_is_term_any(ch));
          }
          // The port's first read after a packet went out fills its receive pool, which stays.
          client_.tick();
          ERR_clear_error();
          SSL_free(s);
          tsrl_quic_channel_free(ch);
          return started == 1;
        },
        opts);
    EXPECT_GT(r.failed_runs, 0);
  }
  EXPECT_GT(failed_starts, 0u);
}

TEST_F(ChannelTest, AServerRefusesTheClientStart) {
  QUIC_CHANNEL* srv = new_server_channel(client_.port);
  ASSERT_NE(srv, nullptr);
  EXPECT_EQ(srv->init_dcid.id_len, 0);
  EXPECT_EQ(tsrl_quic_channel_start(srv), 0);
  EXPECT_EQ(srv->state, QUIC_CHANNEL_STATE_IDLE);
  tsrl_quic_channel_free(srv);
}

TEST_F(ChannelTest, CreationWithoutItsManagersFails) {
  QUIC_CHANNEL_ARGS a{};
  a.port = client_.port;
  a.lcidm = client_.port->lcidm;
  EXPECT_EQ(tsrl_quic_channel_new(&a), nullptr);
  a.srtm = client_.port->srtm;
  a.lcidm = nullptr;
  EXPECT_EQ(tsrl_quic_channel_new(&a), nullptr);
  EXPECT_EQ(client_.port->channel_list.num, 1u);
}

TEST_F(ChannelTest, PeerAddressIsSetOnlyBeforeStart) {
  BIO_ADDR* a = BIO_ADDR_new();
  ASSERT_NE(a, nullptr);
  const unsigned char ip[4] = {127, 0, 0, 1};
  ASSERT_EQ(BIO_ADDR_rawmake(a, tsrl::net::kAfInet, ip, sizeof ip, 4433), 1);
  BIO_ADDR out{};
  EXPECT_EQ(tsrl_quic_channel_get_peer_addr(ch_, &out), 0);
  EXPECT_EQ(tsrl_quic_channel_set_peer_addr(ch_, a), 1);
  EXPECT_EQ(ch_->addressed_mode, 1u);
  ASSERT_EQ(tsrl_quic_channel_get_peer_addr(ch_, &out), 1);
  EXPECT_EQ(BIO_ADDR_rawport(&out), 4433);
  EXPECT_EQ(tsrl_quic_channel_set_peer_addr(ch_, nullptr), 1);
  EXPECT_EQ(ch_->addressed_mode, 0u);
  EXPECT_EQ(tsrl_quic_channel_get_peer_addr(ch_, &out), 0);
  start();
  EXPECT_EQ(tsrl_quic_channel_set_peer_addr(ch_, a), 0);
  BIO_ADDR_free(a);
}

TEST_F(ChannelTest, TickWhenTerminatedWantsNothing) {
  start();
  (void)sent();
  ch_->state = QUIC_CHANNEL_STATE_TERMINATED;
  QUIC_TICK_RESULT r{1, 1, 0};
  tsrl_quic_channel_tick(ch_, &r, 0);
  EXPECT_EQ(r.net_read_desired, 0);
  EXPECT_EQ(r.net_write_desired, 0);
  EXPECT_EQ(r.tick_deadline, kTsrlTimeInfinite);
  EXPECT_TRUE(sent().empty());
}

TEST_F(ChannelTest, TickWhileActiveWantsToReadAndNamesADeadline) {
  start();
  QUIC_TICK_RESULT r{};
  tsrl_quic_channel_tick(ch_, &r, 0);
  EXPECT_EQ(r.net_read_desired, 1);
  EXPECT_EQ(r.net_write_desired, 0);
  // The first Initial awaits its acknowledgement: the loss timer runs, well before idling out.
  EXPECT_GT(r.tick_deadline, now_);
  EXPECT_LT(r.tick_deadline, ch_->idle_deadline);
}

// The keep-alive after a packet received: half the idle timeout, at most 25 s, none without one.
struct PingCase {
  uint64_t idle_ms;
  TSRL_TIME ping_after;  // infinite for none
};

class ChannelPing : public ChannelTest, public ::testing::WithParamInterface<PingCase> {};

TEST_P(ChannelPing, DeadlineFollowsTheIdleTimeout) {
  start();
  (void)sent();
  ch_->max_idle_timeout = GetParam().idle_ms;
  now_ += 40 * kMs;
  deliver(peer_initial(kPing, 0, kPeerScid));
  tick();
  EXPECT_EQ(ch_->have_received_enc_pkt, 1u);
  const TSRL_TIME want =
      GetParam().ping_after == kTsrlTimeInfinite ? kTsrlTimeInfinite : now_ + GetParam().ping_after;
  EXPECT_EQ(ch_->ping_deadline, want);
  if (GetParam().idle_ms == 0) {
    EXPECT_EQ(ch_->idle_deadline, kTsrlTimeInfinite);
  }
}

INSTANTIATE_TEST_SUITE_P(Idle, ChannelPing,
                         ::testing::Values(PingCase{0, kTsrlTimeInfinite},
                                           PingCase{30000, 15000 * kMs},
                                           PingCase{60000, 25000 * kMs}));

// A handshake that stalls before the peer's parameters arrive ends at the idle timeout we
// asked for, not at the default one; a request for no timeout keeps the default of 30 s
// meanwhile, so that a silent server does not hold the client for ever.
struct StalledCase {
  uint64_t request_ms;
  uint64_t ends_after_ms;
};

class StalledHandshake : public ChannelTest, public ::testing::WithParamInterface<StalledCase> {};

TEST_P(StalledHandshake, EndsAtTheIdleTimeoutInForce) {
  tsrl_quic_channel_set_max_idle_timeout_request(ch_, GetParam().request_ms);
  start();
  const TSRL_TIME sent_at = now_;
  const TSRL_TIME ends = sent_at + GetParam().ends_after_ms * kMs;
  // The peer never answers; the client probes as its timers say.
  while (!tsrl_quic_channel_is_terminated(ch_) && now_ < ends + 10000 * kMs) {
    now_ += 100 * kMs;
    tick();
    (void)sent();
  }
  ASSERT_TRUE(tsrl_quic_channel_is_terminated(ch_));
  EXPECT_EQ(ch_->terminate_cause.error_code, ~uint64_t{0});
  EXPECT_GE(now_, ends);
  EXPECT_LE(now_, ends + 100 * kMs);
}

INSTANTIATE_TEST_SUITE_P(Requests, StalledHandshake,
                         ::testing::Values(StalledCase{10000, 10000}, StalledCase{0, 30000}),
                         [](const auto& info) {
                           return "Request" + std::to_string(info.param.request_ms) + "ms";
                         });

TEST_F(ChannelTest, IdleTimeoutTerminatesWithoutSending) {
  start();
  (void)sent();
  now_ = ch_->idle_deadline;
  QUIC_TICK_RESULT r{};
  tsrl_quic_channel_tick(ch_, &r, 0);
  EXPECT_TRUE(tsrl_quic_channel_is_terminated(ch_));
  EXPECT_EQ(r.tick_deadline, kTsrlTimeInfinite);
  EXPECT_EQ(r.net_read_desired, 0);
  EXPECT_TRUE(sent().empty());
  const QUIC_TERMINATE_CAUSE* c = tsrl_quic_channel_get_terminate_cause(ch_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->error_code, ~uint64_t{0});
}

TEST_F(ChannelTest, ClosingSendsTheCloseOnlyInAnswerToPackets) {
  start();
  (void)sent();
  deliver(peer_initial(kPing, 0, kPeerScid));
  tick();
  (void)sent();
  tsrl_quic_channel_local_close(ch_, 7, "bye");
  EXPECT_TRUE(tsrl_quic_channel_is_closing(ch_));
  tick();
  EXPECT_EQ(sent().size(), 1u);
  now_ += 1 * kMs;
  tick();
  tick();
  EXPECT_TRUE(sent().empty());
  deliver(peer_initial(kPing, 1, kPeerScid));
  tick();
  EXPECT_EQ(sent().size(), 1u);
  // The closing period ends 3 PTO after it began.
  now_ = ch_->terminate_deadline;
  tick();
  EXPECT_TRUE(tsrl_quic_channel_is_terminated(ch_));
}

// Datagrams routed to the channel and not yet read, and packets opened and not yet handled.
size_t received_held(const QUIC_CHANNEL* ch) {
  return ch->qrx->urx_pending.num + ch->qrx->urx_deferred.num + ch->qrx->rx_pending.num;
}

// How the connection ends, and what it may hold of a flood of datagrams sent to it afterwards:
// closing, one datagram until the next tick answers it with the close (RFC 9000 section
// 10.2.1); draining or terminated, none.
struct EndCase {
  const char* name;
  void (*end)(QUIC_CHANNEL* ch, TSRL_TIME* now);
  size_t held_after_delivery;
};

const EndCase kEnds[] = {
    {"closing", [](QUIC_CHANNEL* ch, TSRL_TIME*) { tsrl_quic_channel_local_close(ch, 7, "bye"); },
     1},
    {"draining after a stateless reset",
     [](QUIC_CHANNEL* ch, TSRL_TIME*) { tsrl_quic_channel_on_stateless_reset(ch); }, 0},
    {"terminated by the idle timeout",
     [](QUIC_CHANNEL* ch, TSRL_TIME* now) { *now = ch->idle_deadline; }, 0},
    {"terminated at the end of the closing period",
     [](QUIC_CHANNEL* ch, TSRL_TIME* now) {
       tsrl_quic_channel_local_close(ch, 7, "bye");
       *now = ch->terminate_deadline;
     },
     0},
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ChannelEnd : public ChannelTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ChannelEnd, HoldsNoFloodOfDatagrams) {
  constexpr uint64_t kWaiting = 5, kFlood = 200;
  const EndCase& c = GetParam();
  start();
  uint64_t pn = 0;
  deliver(peer_initial(kPing, pn++, kPeerScid));
  tick();
  ASSERT_TRUE(tsrl_quic_channel_is_active(ch_));
  // Datagrams that wait when the connection ends go back then.
  for (uint64_t i = 0; i < kWaiting; ++i) deliver(peer_initial(kPing, pn++, kPeerScid));
  EXPECT_EQ(received_held(ch_), kWaiting);
  c.end(ch_, &now_);
  tick();
  EXPECT_FALSE(tsrl_quic_channel_is_active(ch_));
  EXPECT_EQ(received_held(ch_), 0u);
  size_t most_delivered = 0, most_ticked = 0;
  for (uint64_t i = 0; i < kFlood; ++i) {
    deliver(peer_initial(kPing, pn++, kPeerScid));
    most_delivered = std::max(most_delivered, received_held(ch_));
    tick();
    most_ticked = std::max(most_ticked, received_held(ch_));
  }
  EXPECT_LE(most_delivered, c.held_after_delivery);
  EXPECT_EQ(most_ticked, 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, ChannelEnd, ::testing::ValuesIn(kEnds));

TEST_F(ChannelTest, PingAsksForAnAckElicitingPacket) {
  start();
  (void)sent();
  deliver(peer_initial(kPing, 0, kPeerScid));
  tick();
  (void)sent();
  // Everything owed is sent: without the ping a tick sends nothing.
  tick();
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(tsrl_quic_channel_ping(ch_), 1);
  tick();
  const auto got = peer_read(sent());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, kQuicPktTypeInitial);
}

TEST_F(ChannelTest, StreamCountsAvailable) {
  ch_->max_local_streams_bidi = 10;
  ch_->next_local_stream_ordinal_bidi = 3;
  ch_->max_local_streams_uni = 2;
  ch_->next_local_stream_ordinal_uni = 5;
  EXPECT_EQ(tsrl_quic_channel_get_local_stream_count_avail(ch_, 0), 7u);
  EXPECT_EQ(tsrl_quic_channel_get_local_stream_count_avail(ch_, 1), 0u);
  EXPECT_TRUE(tsrl_quic_channel_is_new_local_stream_admissible(ch_, 0));
  EXPECT_FALSE(tsrl_quic_channel_is_new_local_stream_admissible(ch_, 1));
}

TEST_F(ChannelTest, ServerStartTakesTheClientsIds) {
  const QUIC_CONN_ID client_scid = tsrl::test::quic_conn_id({1, 2, 3, 4});
  const QUIC_CONN_ID client_dcid = tsrl::test::quic_conn_id({9, 8, 7, 6, 5, 4, 3, 2});
  BIO_ADDR none{};
  BIO_ADDR_clear(&none);
  EXPECT_EQ(tsrl_quic_channel_on_new_conn(ch_, &none, &client_scid, &client_dcid), 0);
  tsrl::test::Endpoint srv_end;
  ASSERT_NO_FATAL_FAILURE(srv_end.make(nullptr, cctx_, &now_, true));
  QUIC_CHANNEL* srv = new_server_channel(srv_end.port);
  ASSERT_NE(srv, nullptr);
  ASSERT_EQ(tsrl_quic_channel_on_new_conn(srv, &none, &client_scid, &client_dcid), 1);
  EXPECT_TRUE(tsrl_quic_channel_is_active(srv));
  EXPECT_TRUE(tsrl_quic_conn_id_eq(srv->init_dcid, client_dcid));
  EXPECT_TRUE(tsrl_quic_conn_id_eq(srv->cur_remote_dcid, client_scid));
  EXPECT_EQ(srv->cur_local_cid.id_len, 8);
  // Both its own id and the client's first destination id route to it.
  void* owner = nullptr;
  uint64_t seq = 0;
  EXPECT_EQ(tsrl_quic_lcidm_lookup(srv_end.port->lcidm, &srv->cur_local_cid, &seq, &owner), 1);
  EXPECT_EQ(owner, srv);
  EXPECT_EQ(tsrl_quic_lcidm_lookup(srv_end.port->lcidm, &client_dcid, &seq, &owner), 1);
  EXPECT_EQ(owner, srv);
  EXPECT_EQ(tsrl_quic_channel_on_new_conn(srv, &none, &client_scid, &client_dcid), 0);
  tsrl_quic_channel_free(srv);
  EXPECT_EQ(tsrl_quic_lcidm_lookup(srv_end.port->lcidm, &client_dcid, &seq, &owner), 0);
  srv_end.free_all();
}

void trace_cb(int, int, int, const void*, size_t, SSL*, void*) {}
int mutate_cb(const QUIC_PKT_HDR*, const TSRL_QTX_IOVEC*, size_t, QUIC_PKT_HDR**,
              const TSRL_QTX_IOVEC**, size_t*, void*) {
  return 0;
}
void finish_mutate_cb(void*) {}

TEST_F(ChannelTest, SettersReachTheComponents) {
  int arg = 0;
  tsrl_quic_channel_set_msg_callback(ch_, trace_cb, cssl_);
  tsrl_quic_channel_set_msg_callback_arg(ch_, &arg);
  EXPECT_EQ(ch_->qtx->msg_callback, trace_cb);
  EXPECT_EQ(ch_->qtx->msg_callback_ssl, cssl_);
  EXPECT_EQ(ch_->qtx->msg_callback_arg, &arg);
  EXPECT_EQ(ch_->qrx->msg_callback, trace_cb);
  EXPECT_EQ(ch_->qrx->msg_callback_arg, &arg);
  EXPECT_EQ(ch_->txp->msg_callback, trace_cb);
  EXPECT_EQ(ch_->txp->msg_callback_arg, &arg);
  ASSERT_EQ(tsrl_quic_channel_set_mutator(ch_, mutate_cb, finish_mutate_cb, &arg), 1);
  EXPECT_EQ(ch_->qtx->mutatecb, mutate_cb);
  EXPECT_EQ(ch_->qtx->finishmutatecb, finish_mutate_cb);
  EXPECT_EQ(ch_->qtx->mutatearg, &arg);
  tsrl_quic_channel_set_max_idle_timeout_request(ch_, 5000);
  EXPECT_EQ(tsrl_quic_channel_get_max_idle_timeout_request(ch_), 5000u);
  tsrl_quic_channel_set_txku_threshold_override(ch_, 10);
  EXPECT_EQ(ch_->txku_threshold_override, 10u);
  tsrl_quic_channel_set_incoming_stream_auto_reject(ch_, 1, 77);
  EXPECT_EQ(ch_->incoming_stream_auto_reject, 1u);
  EXPECT_EQ(ch_->incoming_stream_auto_reject_aec, 77u);
}

}  // namespace
