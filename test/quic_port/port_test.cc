// The engine and its port: creation and their accessors, the test clock, the engine's tick of
// its port and channels and its inhibition, the network BIOs and their poll descriptors, the
// routing of received datagrams (stateless resets, the owner of the destination id, the rest
// released), no reading before the first packet went out, and the permanent network failure.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "quic_port/udp_fixture.h"
#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_channel_local.h"
#include "ssl/quic/quic_demux.h"
#include "ssl/quic/quic_engine.h"
#include "ssl/quic/quic_engine_local.h"
#include "ssl/quic/quic_lcidm.h"
#include "ssl/quic/quic_port.h"
#include "ssl/quic/quic_port_local.h"
#include "ssl/quic/quic_record_rx.h"
#include "ssl/quic/quic_srtm.h"
#include "ssl/quic/quic_statm.h"
#include "ssl/ssl_local.h"
#include "support/alloc_sweep.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

using tsrl::test::UdpTest;

constexpr unsigned char kToken[kQuicStatelessResetTokenLen] = {
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
constexpr QUIC_CONN_ID kKnownId = {8, {1, 2, 3, 4, 5, 6, 7, 8}};

class Port : public UdpTest {
 protected:
  void SetUp() override {
    UdpTest::SetUp();
    ctx_ = SSL_CTX_new_ex(nullptr, nullptr, TLS_client_method());
    ASSERT_NE(ctx_, nullptr);
    const QUIC_ENGINE_ARGS args{nullptr, nullptr, nullptr, &Port::clock, this};
    eng_ = tsrl_quic_engine_new(&args);
    ASSERT_NE(eng_, nullptr);
  }
  void TearDown() override {
    drop_port();
    tsrl_quic_engine_free(eng_);
    BIO_free(rbio_);
    BIO_free(peer_);
    SSL_CTX_free(ctx_);
    ERR_clear_error();
    UdpTest::TearDown();
  }
  void drop_port() {
    for (QUIC_CHANNEL* ch : channels_) {
      // Our own TLS connections, freed before the channel's handshake layer.
      SSL_free(tsrl_quic_channel_get0_tls(ch));
      tsrl_quic_channel_free(ch);
    }
    channels_.clear();
    tsrl_quic_port_free(port_);
    port_ = nullptr;
  }
  static TSRL_TIME clock(void* arg) { return static_cast<Port*>(arg)->now_; }

  void make_port(int multi_conn) {
    const QUIC_PORT_ARGS args{nullptr, ctx_, multi_conn};
    port_ = tsrl_quic_engine_create_port(eng_, &args);
    ASSERT_NE(port_, nullptr);
  }
  QUIC_CHANNEL* channel() {
    QUIC_CHANNEL* ch = tsrl_quic_port_create_outgoing(port_, nullptr);
    if (ch != nullptr) channels_.push_back(ch);
    return ch;
  }
  // A datagram pair: the port reads rbio_, the test writes to peer_.
  void pair() {
    ASSERT_EQ(BIO_new_bio_dgram_pair(&rbio_, 0, &peer_, 0), 1);
    ASSERT_EQ(tsrl_quic_port_set_net_rbio(port_, rbio_), 1);
  }
  // The datagram handed to the port's handler as if received.
  void inject(const std::vector<unsigned char>& d) {
    ASSERT_EQ(tsrl_quic_demux_inject(port_->demux, d.data(), d.size(), nullptr, nullptr), 1);
  }
  size_t free_entries() const { return port_->demux->urx_free.num; }
  // The datagram injected since `before` entries were free came back: its entry is free again
  // (a fresh one when the pool was empty).
  bool released_since(size_t before) const { return free_entries() == (before == 0 ? 1 : before); }

  // A short-header packet to the given 8-byte id, len bytes in all.
  static std::vector<unsigned char> short_pkt(const QUIC_CONN_ID& id, size_t len,
                                              unsigned char first = 0x41) {
    std::vector<unsigned char> d(len, 0x5A);
    d[0] = first;
    std::memcpy(d.data() + 1, id.id, id.id_len);
    return d;
  }
  // A datagram ending in kToken.
  static std::vector<unsigned char> with_token(size_t len, unsigned char first) {
    std::vector<unsigned char> d(len, 0x33);
    d[0] = first;
    std::memcpy(d.data() + len - sizeof kToken, kToken, sizeof kToken);
    return d;
  }

  TSRL_TIME now_ = 1000 * kTsrlTimeMs;
  SSL_CTX* ctx_ = nullptr;
  QUIC_ENGINE* eng_ = nullptr;
  QUIC_PORT* port_ = nullptr;
  std::vector<QUIC_CHANNEL*> channels_;
  BIO* rbio_ = nullptr;
  BIO* peer_ = nullptr;
};

TEST_F(Port, EngineCopiesItsArgumentsAndTellsTheTestClock) {
  host::Mutex* const m = reinterpret_cast<host::Mutex*>(&now_);
  const QUIC_ENGINE_ARGS args{nullptr, "provider=x", m, &Port::clock, this};
  QUIC_ENGINE* e = tsrl_quic_engine_new(&args);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(tsrl_quic_engine_get0_mutex(e), m);
  EXPECT_STREQ(tsrl_quic_engine_get0_propq(e), "provider=x");
  EXPECT_EQ(tsrl_quic_engine_get_time(e), now_);
  now_ += 5;
  EXPECT_EQ(tsrl_quic_engine_get_time(e), now_);
  // The reactor is ticked the engine's way and wants a tick at once.
  EXPECT_EQ(tsrl_quic_reactor_get_tick_deadline(tsrl_quic_engine_get0_reactor(e)), 0u);
  tsrl_quic_engine_free(e);

  // Without a time function: the real clock.
  const QUIC_ENGINE_ARGS real{nullptr, nullptr, nullptr, nullptr, nullptr};
  e = tsrl_quic_engine_new(&real);
  ASSERT_NE(e, nullptr);
  const TSRL_TIME before = tsrl_time_now();
  const TSRL_TIME t = tsrl_quic_engine_get_time(e);
  EXPECT_GE(t, before);
  EXPECT_LE(t, tsrl_time_now());
  tsrl_quic_engine_free(e);
}

TEST_F(Port, AnEngineHasOnePort) {
  ASSERT_NO_FATAL_FAILURE(make_port(0));
  const QUIC_PORT_ARGS args{nullptr, ctx_, 0};
  EXPECT_EQ(tsrl_quic_engine_create_port(eng_, &args), nullptr);
  EXPECT_EQ(eng_->port_list.num, 1u);
  // Freeing the port takes it off the engine, which can then have another; arguments that
  // already name an engine are refused.
  tsrl_quic_port_free(port_);
  port_ = nullptr;
  EXPECT_EQ(eng_->port_list.num, 0u);
  const QUIC_PORT_ARGS named{eng_, ctx_, 0};
  EXPECT_EQ(tsrl_quic_engine_create_port(eng_, &named), nullptr);
  ASSERT_NO_FATAL_FAILURE(make_port(0));
}

TEST_F(Port, PortAndChannelCreationUndoWhatTheyMadeWhenMemoryIsShort) {
  tsrl::test::SweepOptions opts;
  // Allocation failures are reported by a null result only.
  opts.check_errors = [] {};
  const tsrl::test::SweepResult r = tsrl::test::alloc_sweep(
      [&] {
        const QUIC_PORT_ARGS args{nullptr, ctx_, 1};
        QUIC_PORT* port = tsrl_quic_engine_create_port(eng_, &args);
        if (port == nullptr) {
          EXPECT_EQ(eng_->port_list.num, 0u);
          return false;
        }
        QUIC_CHANNEL* ch = tsrl_quic_port_create_outgoing(port, nullptr);
        const bool ok = ch != nullptr;
        if (ok) {
          SSL_free(tsrl_quic_channel_get0_tls(ch));
          tsrl_quic_channel_free(ch);
        }
        tsrl_quic_port_free(port);
        EXPECT_EQ(eng_->port_list.num, 0u);
        return ok;
      },
      opts);
  EXPECT_GT(r.allocations, 20);
  EXPECT_EQ(r.failed_runs, 2 * r.allocations);
}

TEST_F(Port, PortNeedsAnEngineAndAChannelContext) {
  const QUIC_PORT_ARGS no_engine{nullptr, ctx_, 0};
  EXPECT_EQ(tsrl_quic_port_new(&no_engine), nullptr);
  const QUIC_PORT_ARGS no_ctx{nullptr, nullptr, 0};
  EXPECT_EQ(tsrl_quic_engine_create_port(eng_, &no_ctx), nullptr);
  EXPECT_EQ(eng_->port_list.num, 0u);
}

TEST_F(Port, AccessorsReachTheEngine) {
  ASSERT_NO_FATAL_FAILURE(make_port(0));
  EXPECT_EQ(tsrl_quic_port_get0_engine(port_), eng_);
  EXPECT_EQ(tsrl_quic_port_get0_reactor(port_), tsrl_quic_engine_get0_reactor(eng_));
  EXPECT_EQ(tsrl_quic_port_get0_mutex(port_), nullptr);
  EXPECT_EQ(tsrl_quic_port_get_time(port_), now_);
  EXPECT_EQ(tsrl_quic_port_is_running(port_), 1);
  EXPECT_EQ(tsrl_quic_port_get_tx_init_dcid_len(port_), 8u);
  EXPECT_EQ(tsrl_quic_port_get_rx_short_dcid_len(port_), 0u);
  EXPECT_EQ(tsrl_quic_lcidm_get_lcid_len(port_->lcidm), 0u);
  EXPECT_EQ(port_->demux->short_conn_id_len, 0u);
  tsrl_quic_port_free(port_);
  port_ = nullptr;
  ASSERT_NO_FATAL_FAILURE(make_port(1));
  EXPECT_EQ(tsrl_quic_port_get_rx_short_dcid_len(port_), 8u);
  EXPECT_EQ(tsrl_quic_lcidm_get_lcid_len(port_->lcidm), 8u);
  EXPECT_EQ(port_->demux->short_conn_id_len, 8u);
}

TEST_F(Port, OutgoingChannelGetsARestrictedTlsConnectionWhenGivenNone) {
  ASSERT_NO_FATAL_FAILURE(make_port(0));
  SSL_CTX_set_options(ctx_, ~uint64_t{0});
  ASSERT_NE(SSL_CTX_get_options(ctx_) & ~kQuicInternalTlsOptionsMask, 0u);
  QUIC_CHANNEL* ch = channel();
  ASSERT_NE(ch, nullptr);
  EXPECT_EQ(port_->channel_list.num, 1u);
  EXPECT_EQ(ch->is_server, 0u);
  const SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(tsrl_quic_channel_get0_tls(ch));
  ASSERT_NE(sc, nullptr);
  EXPECT_EQ(sc->options & ~kQuicInternalTlsOptionsMask, 0u);
  EXPECT_NE(sc->options, 0u);
  EXPECT_EQ(sc->pha_enabled, 0);
  EXPECT_NE(sc->conn_flags & kQuicTlsConnFlag, 0u);
}

TEST_F(Port, OutgoingChannelTakesTheGivenTlsConnection) {
  ASSERT_NO_FATAL_FAILURE(make_port(0));
  SSL* tls = SSL_new(ctx_);
  ASSERT_NE(tls, nullptr);
  QUIC_CHANNEL* ch = tsrl_quic_port_create_outgoing(port_, tls);
  ASSERT_NE(ch, nullptr);
  channels_.push_back(ch);
  EXPECT_EQ(tsrl_quic_channel_get0_tls(ch), tls);
}

TEST_F(Port, EngineTickRunsThePortsChannelsUnlessInhibited) {
  ASSERT_NO_FATAL_FAILURE(make_port(0));
  QUIC_REACTOR* rtor = tsrl_quic_engine_get0_reactor(eng_);
  // No channel: nothing wanted.
  EXPECT_EQ(tsrl_quic_reactor_tick(rtor, 0), 1);
  EXPECT_EQ(tsrl_quic_reactor_net_read_desired(rtor), 0);
  EXPECT_EQ(tsrl_quic_reactor_net_write_desired(rtor), 0);
  EXPECT_EQ(tsrl_quic_reactor_get_tick_deadline(rtor), kTsrlTimeInfinite);

  // A started channel has sent its first Initial: it wants to read, and a tick by the time
  // its Initial is to be sent again.
  QUIC_CHANNEL* ch = channel();
  ASSERT_NE(ch, nullptr);
  ASSERT_NO_FATAL_FAILURE(pair());
  ASSERT_EQ(tsrl_quic_port_set_net_wbio(port_, rbio_), 1);
  // QUIC needs an application protocol.
  static constexpr unsigned char kAlpn[] = {2, 'h', '3'};
  SSL* tls = tsrl_quic_channel_get0_tls(ch);
  ASSERT_EQ(SSL_set_alpn_protos(tls, kAlpn, sizeof kAlpn), 0);
  SSL_set_connect_state(tls);
  ASSERT_EQ(tsrl_quic_channel_start(ch), 1) << ERR_error_string(ERR_peek_error(), nullptr);
  EXPECT_GT(BIO_ctrl_pending(peer_), 0u);
  EXPECT_EQ(port_->have_sent_any_pkt, 1u);
  EXPECT_EQ(tsrl_quic_reactor_tick(rtor, 0), 1);
  EXPECT_EQ(tsrl_quic_reactor_net_read_desired(rtor), 1);
  const TSRL_TIME deadline = tsrl_quic_reactor_get_tick_deadline(rtor);
  EXPECT_GT(deadline, now_);
  EXPECT_LT(deadline, ch->idle_deadline);

  // Inhibited: neither the port nor its channels run, even past the idle deadline.
  now_ = ch->idle_deadline;
  tsrl_quic_engine_set_inhibit_tick(eng_, 1);
  EXPECT_EQ(tsrl_quic_engine_get_inhibit_tick(eng_), 1);
  EXPECT_EQ(tsrl_quic_reactor_tick(rtor, 0), 1);
  EXPECT_EQ(tsrl_quic_reactor_net_read_desired(rtor), 0);
  EXPECT_EQ(tsrl_quic_reactor_get_tick_deadline(rtor), kTsrlTimeInfinite);
  QUIC_TICK_RESULT res{1, 1, 0};
  tsrl_quic_port_subtick(port_, &res, 0);
  EXPECT_EQ(res.net_read_desired, 0);
  EXPECT_EQ(res.net_write_desired, 0);
  EXPECT_EQ(res.tick_deadline, kTsrlTimeInfinite);
  EXPECT_EQ(tsrl_quic_channel_is_term_any(ch), 0);
  // Let run, the channel's tick ends it for the idle timeout, and then it wants nothing.
  tsrl_quic_engine_set_inhibit_tick(eng_, 0);
  EXPECT_EQ(tsrl_quic_reactor_tick(rtor, 0), 1);
  EXPECT_EQ(tsrl_quic_channel_is_terminated(ch), 1);
  EXPECT_EQ(tsrl_quic_reactor_net_read_desired(rtor), 0);
  EXPECT_EQ(tsrl_quic_reactor_get_tick_deadline(rtor), kTsrlTimeInfinite);
}

TEST_F(Port, NothingIsReadBeforeAPacketWasSent) {
  ASSERT_NO_FATAL_FAILURE(make_port(1));
  ASSERT_NO_FATAL_FAILURE(pair());
  const std::vector<unsigned char> d = short_pkt(kKnownId, 30);
  ASSERT_EQ(BIO_write(peer_, d.data(), static_cast<int>(d.size())), 30);
  QUIC_TICK_RESULT res{};
  tsrl_quic_port_subtick(port_, &res, 0);
  EXPECT_EQ(BIO_ctrl_pending(rbio_), 30u);
  tsrl_quic_port_set_have_sent_any_pkt(port_);
  tsrl_quic_port_subtick(port_, &res, 0);
  EXPECT_EQ(BIO_ctrl_pending(rbio_), 0u);
  // Nobody owns the id: the entry came back.
  EXPECT_FALSE(tsrl_quic_demux_has_pending(port_->demux));
}

TEST_F(Port, DatagramsGoToTheOwnerOfTheirDestinationIdAndOthersAreReleased) {
  ASSERT_NO_FATAL_FAILURE(make_port(1));
  QUIC_CHANNEL* ch = channel();
  ASSERT_NE(ch, nullptr);
  ASSERT_EQ(tsrl_quic_lcidm_debug_add(port_->lcidm, ch, &kKnownId, 7), 1);
  ASSERT_NO_FATAL_FAILURE(inject(short_pkt(kKnownId, 40)));
  const size_t free_before = free_entries();
  EXPECT_EQ(ch->qrx->urx_pending.num, 1u);

  QUIC_CONN_ID other = kKnownId;
  other.id[7] ^= 1;
  ASSERT_NO_FATAL_FAILURE(inject(short_pkt(other, 40)));
  EXPECT_TRUE(released_since(free_before));
  EXPECT_EQ(ch->qrx->urx_pending.num, 1u);

  // A datagram whose destination id cannot be read is released as well.
  ASSERT_NO_FATAL_FAILURE(inject({0x41, 1, 2}));
  EXPECT_TRUE(released_since(free_before));
}

TEST_F(Port, ChannelGetsTheDatagramForItsId) {
  ASSERT_NO_FATAL_FAILURE(make_port(1));
  QUIC_CHANNEL* ch = channel();
  ASSERT_NE(ch, nullptr);
  ASSERT_EQ(tsrl_quic_lcidm_debug_add(port_->lcidm, ch, &kKnownId, 7), 1);
  ASSERT_NO_FATAL_FAILURE(inject(short_pkt(kKnownId, 40)));
  EXPECT_EQ(tsrl_qrx_unprocessed_read_pending(ch->qrx), 1);
  EXPECT_EQ(tsrl_quic_channel_is_term_any(ch), 0);
}

TEST_F(Port, StatelessResetsAreRecognisedFromTwentyOneBytesWithTheFormBit) {
  struct Case {
    size_t len;
    unsigned char first;
    bool reset;
  };
  const Case cases[] = {
      {20, 0x40, false}, {21, 0x40, true}, {21, 0x3F, false}, {60, 0x5F, true}, {60, 0x80, false}};
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(make_port(1));
    QUIC_CHANNEL* a = channel();
    QUIC_CHANNEL* b = channel();
    QUIC_CHANNEL* bystander = channel();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(bystander, nullptr);
    ASSERT_EQ(tsrl_quic_srtm_add(port_->srtm, a, 1, kToken), 1);
    ASSERT_EQ(tsrl_quic_srtm_add(port_->srtm, b, 3, kToken), 1);
    const size_t free_before = free_entries();
    ASSERT_NO_FATAL_FAILURE(inject(with_token(c.len, c.first)));
    EXPECT_TRUE(released_since(free_before)) << c.len;
    for (QUIC_CHANNEL* ch : {a, b}) {
      EXPECT_EQ(tsrl_quic_channel_is_terminated(ch), c.reset ? 1 : 0) << c.len;
      if (c.reset) {
        const QUIC_TERMINATE_CAUSE* cause = tsrl_quic_channel_get_terminate_cause(ch);
        ASSERT_NE(cause, nullptr);
        EXPECT_EQ(cause->remote, 1u);
        EXPECT_EQ(cause->error_code, 0u);
      }
    }
    EXPECT_EQ(tsrl_quic_channel_is_term_any(bystander), 0);
    drop_port();
  }
}

TEST_F(Port, PermanentNetworkFailureFailsThePortAndEveryChannel) {
  ASSERT_NO_FATAL_FAILURE(make_port(1));
  QUIC_CHANNEL* a = channel();
  QUIC_CHANNEL* b = channel();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  BIO* mem = BIO_new(BIO_s_mem());
  ASSERT_NE(mem, nullptr);
  ASSERT_EQ(tsrl_quic_port_set_net_rbio(port_, mem), 1);
  tsrl_quic_port_set_have_sent_any_pkt(port_);
  ERR_clear_error();
  QUIC_TICK_RESULT res{};
  tsrl_quic_port_subtick(port_, &res, 0);
  EXPECT_EQ(tsrl_quic_port_is_running(port_), 0);
  for (QUIC_CHANNEL* ch : {a, b}) {
    EXPECT_EQ(tsrl_quic_channel_net_error(ch), 1);
    EXPECT_EQ(tsrl_quic_channel_is_terminated(ch), 1);
  }
  // The failure went into the saved state; a later call shows it again.
  ERR_clear_error();
  tsrl_quic_port_restore_err_state(port_);
  bool found = false;
  const char* data = nullptr;
  int flags = 0;
  for (unsigned long e; (e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) != 0;) {
    if (ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_QUIC_NETWORK_ERROR) {
      found = true;
      EXPECT_STREQ(data, "port failed due to network BIO I/O error");
    }
  }
  EXPECT_TRUE(found);
  // It stays failed: a second failure records nothing, and received datagrams are released.
  tsrl_quic_port_raise_net_error(port_, a);
  EXPECT_EQ(ERR_peek_error(), 0u);
  ASSERT_NO_FATAL_FAILURE(inject({0x41, 1, 2, 3}));
  EXPECT_EQ(tsrl_qrx_unprocessed_read_pending(a->qrx), 0);
  EXPECT_EQ(tsrl_qrx_unprocessed_read_pending(b->qrx), 0);
  ASSERT_EQ(tsrl_quic_port_set_net_rbio(port_, nullptr), 1);
  BIO_free(mem);
}

TEST_F(Port, RaisingANetworkErrorTellsTheTriggeringChannelToo) {
  ASSERT_NO_FATAL_FAILURE(make_port(1));
  QUIC_CHANNEL* a = channel();
  QUIC_CHANNEL* b = channel();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  tsrl_quic_port_raise_net_error(port_, b);
  EXPECT_EQ(tsrl_quic_port_is_running(port_), 0);
  EXPECT_EQ(tsrl_quic_channel_net_error(a), 1);
  EXPECT_EQ(tsrl_quic_channel_net_error(b), 1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), 0);  // saved away, not left on the queue
  tsrl_quic_port_restore_err_state(port_);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_QUIC_NETWORK_ERROR);
}

TEST_F(Port, NetworkBiosGiveTheReactorTheirDescriptors) {
  ASSERT_NO_FATAL_FAILURE(make_port(0));
  QUIC_CHANNEL* ch = channel();
  ASSERT_NE(ch, nullptr);
  QUIC_REACTOR* rtor = tsrl_quic_port_get0_reactor(port_);
  const int s1 = BIO_socket(2, 2, 17, 0);
  const int s2 = BIO_socket(2, 2, 17, 0);
  ASSERT_GE(s1, 0);
  ASSERT_GE(s2, 0);
  BIO* r = BIO_new_dgram(s1, BIO_NOCLOSE);
  BIO* w = BIO_new_dgram(s2, BIO_NOCLOSE);
  BIO* broken = BIO_new_dgram(-5, BIO_NOCLOSE);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(w, nullptr);
  ASSERT_NE(broken, nullptr);
  ASSERT_EQ(tsrl_quic_port_set_net_rbio(port_, r), 1);
  ASSERT_EQ(tsrl_quic_port_set_net_wbio(port_, w), 1);
  EXPECT_EQ(tsrl_quic_reactor_can_poll_r(rtor), 1);
  EXPECT_EQ(tsrl_quic_reactor_can_poll_w(rtor), 1);
  EXPECT_EQ(tsrl_quic_reactor_get_poll_r(rtor)->value, s1);
  EXPECT_EQ(tsrl_quic_reactor_get_poll_w(rtor)->value, s2);
  EXPECT_EQ(port_->demux->net_bio, r);
  EXPECT_EQ(ch->qtx->bio, w);

  // A negative socket is refused and nothing changes.
  ERR_clear_error();
  EXPECT_EQ(tsrl_quic_port_set_net_rbio(port_, broken), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  EXPECT_EQ(tsrl_quic_port_set_net_wbio(port_, broken), 0);
  EXPECT_EQ(port_->demux->net_bio, r);
  EXPECT_EQ(ch->qtx->bio, w);
  EXPECT_EQ(tsrl_quic_reactor_get_poll_r(rtor)->value, s1);
  EXPECT_EQ(tsrl_quic_reactor_get_poll_w(rtor)->value, s2);

  // Refreshing reads both again, the write side even when the read side has gone bad.
  EXPECT_EQ(BIO_set_fd(r, -3, BIO_NOCLOSE), 1);
  EXPECT_EQ(BIO_set_fd(w, s1, BIO_NOCLOSE), 1);
  EXPECT_EQ(tsrl_quic_port_update_poll_descriptors(port_), 0);
  EXPECT_EQ(tsrl_quic_reactor_get_poll_w(rtor)->value, s1);
  EXPECT_EQ(BIO_set_fd(r, s2, BIO_NOCLOSE), 1);
  EXPECT_EQ(tsrl_quic_port_update_poll_descriptors(port_), 1);
  EXPECT_EQ(tsrl_quic_reactor_get_poll_r(rtor)->value, s2);

  // The BIO already held is kept without asking it again.
  EXPECT_EQ(BIO_set_fd(r, -3, BIO_NOCLOSE), 1);
  EXPECT_EQ(tsrl_quic_port_set_net_rbio(port_, r), 1);
  EXPECT_EQ(tsrl_quic_reactor_get_poll_r(rtor)->value, s2);

  // A datagram pair has no descriptor, nor has no BIO.
  ASSERT_NO_FATAL_FAILURE(pair());
  EXPECT_EQ(tsrl_quic_reactor_can_poll_r(rtor), 0);
  EXPECT_EQ(port_->demux->net_bio, rbio_);
  ASSERT_EQ(tsrl_quic_port_set_net_wbio(port_, nullptr), 1);
  EXPECT_EQ(ch->qtx->bio, nullptr);
  EXPECT_EQ(tsrl_quic_reactor_can_poll_w(rtor), 0);
  BIO_free(broken);
  BIO_free(r);
  BIO_free(w);
  EXPECT_EQ(BIO_closesocket(s1), 1);
  EXPECT_EQ(BIO_closesocket(s2), 1);
}

}  // namespace

namespace {

// The whole chain on loopback UDP: a started channel's blocking wait in the engine's reactor is
// woken by the peer's datagram, which the port reads and recognises as a stateless reset.
TEST_F(Port, BlockingWaitWakesForTheDatagramThatResetsTheChannel) {
  // Deadlines by the real clock, which the wait's select() goes by.
  now_ = tsrl_time_now();
  ASSERT_NO_FATAL_FAILURE(make_port(0));
  QUIC_CHANNEL* ch = channel();
  ASSERT_NE(ch, nullptr);
  uint16_t port_port = 0, peer_port = 0;
  BIO* net = udp_bio(&port_port);
  BIO* peer = udp_bio(&peer_port);
  ASSERT_NE(net, nullptr);
  ASSERT_NE(peer, nullptr);
  ASSERT_EQ(BIO_socket_nbio(BIO_get_fd(net, nullptr), 1), 1);
  ASSERT_EQ(tsrl_quic_port_set_net_rbio(port_, net), 1);
  ASSERT_EQ(tsrl_quic_port_set_net_wbio(port_, net), 1);
  BIO_ADDR* to_peer = loopback(peer_port);
  BIO_ADDR* to_port = loopback(port_port);
  ASSERT_EQ(tsrl_quic_channel_set_peer_addr(ch, to_peer), 1);
  ASSERT_EQ(BIO_dgram_set_peer(peer, to_port), 1);
  ASSERT_EQ(tsrl_quic_srtm_add(port_->srtm, ch, 0, kToken), 1);

  static constexpr unsigned char kAlpn[] = {2, 'h', '3'};
  SSL* tls = tsrl_quic_channel_get0_tls(ch);
  ASSERT_EQ(SSL_set_alpn_protos(tls, kAlpn, sizeof kAlpn), 0);
  SSL_set_connect_state(tls);
  ASSERT_EQ(tsrl_quic_channel_start(ch), 1);
  // The Initial arrives at the peer, which answers with a stateless reset.
  ASSERT_EQ(BIO_socket_wait(BIO_get_fd(peer, nullptr), 1, time(nullptr) + 10), 1);
  unsigned char buf[1500];
  EXPECT_GE(BIO_read(peer, buf, sizeof buf), 1200);
  const std::vector<unsigned char> reset = with_token(30, 0x47);
  ASSERT_EQ(BIO_write(peer, reset.data(), static_cast<int>(reset.size())), 30);

  struct Wait {
    QUIC_CHANNEL* ch;
    TSRL_TIME give_up;
    static int pred(void* arg) {
      auto* w = static_cast<Wait*>(arg);
      if (tsrl_quic_channel_is_term_any(w->ch)) return 1;
      return tsrl_time_now() >= w->give_up ? 2 : 0;
    }
  } wait{ch, tsrl_time_now() + 10000 * kTsrlTimeMs};
  EXPECT_EQ(tsrl_quic_reactor_block_until_pred(tsrl_quic_port_get0_reactor(port_), &Wait::pred,
                                               &wait, 0, nullptr),
            1);
  const QUIC_TERMINATE_CAUSE* cause = tsrl_quic_channel_get_terminate_cause(ch);
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->remote, 1u);
  EXPECT_EQ(tsrl_quic_port_is_running(port_), 1);

  ASSERT_EQ(tsrl_quic_port_set_net_rbio(port_, nullptr), 1);
  ASSERT_EQ(tsrl_quic_port_set_net_wbio(port_, nullptr), 1);
  BIO_ADDR_free(to_peer);
  BIO_ADDR_free(to_port);
  BIO_free(net);
  BIO_free(peer);
}

}  // namespace
