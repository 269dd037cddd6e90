// The QUIC connection object through the generic calls: creation from a QUIC client context, the
// method tables, argument checks, handshake driving up to the first flight, the network BIOs,
// blocking mode, the event timeout at a test clock, error classification and freeing. Nobody
// answers on the far half of the datagram pair; the handshake with a peer is in the interop suite.
#include "ssl/quic/quic_conn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "host/timeval.h"
#include "internal/bio.h"
#include "internal/bsd_socket.h"
#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_conn_local.h"
#include "ssl/quic/quic_port.h"
#include "ssl/quic/quic_reactor.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"
#include "support/alloc_sweep.h"
#include "support/opener_fixture.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

constexpr uint64_t kMs = 1000000;

struct ErrWant {
  int lib;
  int reason;
};

// The library and reason of the newest error, and the queue cleared.
ErrWant last_err() {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  return ErrWant{ERR_GET_LIB(e), ERR_GET_REASON(e)};
}

void expect_err(int reason) {
  const ErrWant e = last_err();
  EXPECT_EQ(e.lib, ERR_LIB_SSL);
  EXPECT_EQ(e.reason, ERR_GET_REASON(static_cast<unsigned long>(reason)));
}

// A connection from a QUIC client context at a test clock, over the library frame of Base.
template <typename Base>
class QuicConnFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    ctx_ = SSL_CTX_new(TSRL_QUIC_client_method());
    ASSERT_NE(ctx_, nullptr) << ERR_error_string(ERR_peek_error(), nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr) << ERR_error_string(ERR_peek_error(), nullptr);
    qc_ = tsrl_quic_conn_of(ssl_);
    qc_->override_now_cb = [](void* arg) -> TSRL_TIME { return *static_cast<TSRL_TIME*>(arg); };
    qc_->override_now_cb_arg = &now_;
    // QUIC needs an application protocol (RFC 9001 section 8.1).
    const unsigned char alpn[] = {9, 't', 's', 'r', 'l', '-', 'e', 'c', 'h', 'o'};
    ASSERT_EQ(SSL_set_alpn_protos(ssl_, alpn, sizeof(alpn)), 0);
  }

  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    BIO_free(far_);
    ERR_clear_error();
    Base::TearDown();
  }

  // Both network BIOs: the near half of a datagram pair (one reference each).
  void attach_pair() {
    BIO* near = nullptr;
    ASSERT_EQ(BIO_new_bio_dgram_pair(&near, 1 << 16, &far_, 1 << 16), 1);
    SSL_set_bio(ssl_, near, near);
  }

  int far_pending() { return static_cast<int>(BIO_ctrl_pending(far_)); }

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  QUIC_CONNECTION* qc_ = nullptr;
  BIO* far_ = nullptr;
  TSRL_TIME now_ = 5000 * kMs;
};

using QuicConnTest = QuicConnFixture<OpenerTest>;
// For the tests with UDP sockets.
using QuicConnSocketTest = QuicConnFixture<SocketTest>;

TEST_F(QuicConnTest, CreationSetsTheInitialValues) {
  EXPECT_EQ(ssl_->type, kSslTypeQuicConnection);
  EXPECT_EQ(ssl_->method, TSRL_QUIC_client_method());
  EXPECT_EQ(SSL_is_quic(ssl_), 1);
  ASSERT_NE(qc_->tls, nullptr);
  ASSERT_NE(qc_->engine, nullptr);
  ASSERT_NE(qc_->port, nullptr);
  ASSERT_NE(qc_->ch, nullptr);
  EXPECT_EQ(qc_->as_server, 0u);
  EXPECT_EQ(qc_->as_server_state, 0u);
  EXPECT_EQ(qc_->desires_blocking, 1u);
  EXPECT_EQ(qc_->blocking, 0u);
  EXPECT_EQ(qc_->started, 0u);
  EXPECT_EQ(qc_->default_stream_mode, SSL_DEFAULT_STREAM_MODE_AUTO_BIDI);
  EXPECT_EQ(qc_->default_ssl_mode, ctx_->mode);
  EXPECT_EQ(qc_->default_ssl_options, ctx_->options & kQuicConnDefaultOptionsMask);
  EXPECT_EQ(qc_->incoming_stream_policy, SSL_INCOMING_STREAM_POLICY_AUTO);
  EXPECT_EQ(qc_->last_error, 0);
  EXPECT_EQ(qc_->default_xso, nullptr);
  EXPECT_EQ(BIO_ADDR_family(&qc_->init_peer_addr), 0);
  // The internal TLS connection: a TLS object on the version-flexible method, masked options,
  // no post-handshake authentication, the QUIC flag.
  const SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(qc_->tls);
  ASSERT_NE(sc, nullptr);
  EXPECT_EQ(qc_->tls->method, TLS_method());
  EXPECT_EQ(sc->options & ~kQuicConnInternalOptionsMask, 0u);
  EXPECT_EQ(sc->pha_enabled, 0);
  EXPECT_NE(sc->conn_flags & kQuicTlsConnFlag, 0u);
  // The general lookup of a QUIC connection is that TLS connection.
  EXPECT_EQ(tsrl_ssl_connection(ssl_), sc);
  EXPECT_EQ(tsrl_ssl_connection_tls_only(ssl_), nullptr);
}

TEST_F(QuicConnTest, TheTwoMethodTablesAreDistinctWithTheSameSlots) {
  const SSL_METHOD* a = TSRL_QUIC_client_method();
  const SSL_METHOD* b = TSRL_QUIC_client_thread_method();
  ASSERT_NE(a, b);
  EXPECT_EQ(std::memcmp(a, b, sizeof(SSL_METHOD)), 0);
  EXPECT_EQ(a->version, 0xFFFFF);
  EXPECT_EQ(a->flags, 0u);
  EXPECT_EQ(a->mask, 0u);
  EXPECT_EQ(a->ssl_new, &tsrl_quic_new);
  EXPECT_EQ(a->ssl_free, &tsrl_quic_free);
  EXPECT_EQ(a->ssl_accept, &ssl_undefined_function);
  EXPECT_EQ(a->ssl_connect, &tsrl_quic_connect);
  EXPECT_EQ(a->ssl_read, &tsrl_quic_read);
  EXPECT_EQ(a->ssl_peek, &tsrl_quic_peek);
  EXPECT_EQ(a->ssl_write, &tsrl_quic_write);
  EXPECT_EQ(a->ssl_clear, nullptr);
  EXPECT_EQ(a->ssl_shutdown, nullptr);
  EXPECT_EQ(a->ssl_renegotiate, nullptr);
  EXPECT_EQ(a->ssl_read_bytes, nullptr);
  EXPECT_EQ(a->ssl_write_bytes, nullptr);
  EXPECT_EQ(a->ssl_dispatch_alert, nullptr);
  EXPECT_EQ(a->put_cipher_by_char, nullptr);
  EXPECT_EQ(a->num_ciphers(), 0);
  EXPECT_EQ(a->get_cipher(0), nullptr);
  EXPECT_EQ(a->ssl_pending, &tsrl_quic_pending);
  EXPECT_EQ(a->ssl_ctrl, &tsrl_quic_ctrl);
  EXPECT_EQ(a->ssl_callback_ctrl, &tsrl_quic_callback_ctrl);
  EXPECT_EQ(a->get_timeout, &tls1_default_timeout);
  EXPECT_EQ(a->ssl3_enc, ssl3_enc_method_undefined());
  EXPECT_EQ(a->ssl_renegotiate_check(ssl_, 1), 0);
  EXPECT_EQ(a->ssl_ctx_ctrl, &tsrl_quic_ctx_ctrl);
  EXPECT_EQ(a->ssl_ctx_callback_ctrl, &tsrl_quic_ctx_callback_ctrl);
}

TEST_F(QuicConnTest, CipherLookupKeepsOnlyTheSuitesQuicCanProtect) {
  struct Case {
    unsigned char code[2];
    bool usable;
  };
  // RFC 9001 section 5.3: the three AEADs of TLS 1.3 besides CCM-8; CCM is not offered here.
  constexpr Case kCases[] = {
      {{0x13, 0x01}, true},  {{0x13, 0x02}, true},  {{0x13, 0x03}, true},  {{0x13, 0x04}, false},
      {{0x13, 0x05}, false}, {{0xC0, 0x2F}, false}, {{0x00, 0x2F}, false}, {{0xFF, 0xFF}, false},
  };
  for (const Case& c : kCases) {
    const SSL_CIPHER* got = TSRL_QUIC_client_method()->get_cipher_by_char(c.code);
    EXPECT_EQ(got != nullptr, c.usable) << int(c.code[0]) << "," << int(c.code[1]);
    if (got != nullptr) {
      EXPECT_EQ(SSL_CIPHER_get_protocol_id(got), (c.code[0] << 8) | c.code[1]);
    }
  }
}

TEST_F(QuicConnTest, ResetInitAndClearAreRefusedAndChangeNothing) {
  unsigned char before[sizeof(QUIC_CONNECTION)];
  std::memcpy(before, qc_, sizeof(before));
  EXPECT_EQ(SSL_clear(ssl_), 0);  // the reset slot
  expect_err(ERR_R_UNSUPPORTED);
  EXPECT_EQ(ssl_->method->ssl_init(ssl_), 0);
  expect_err(ERR_R_UNSUPPORTED);
  EXPECT_EQ(tsrl_quic_clear(ssl_), 0);
  expect_err(ERR_R_UNSUPPORTED);
  EXPECT_EQ(std::memcmp(before, qc_, sizeof(before)), 0);
}

TEST_F(QuicConnTest, ArgumentChecks) {
  EXPECT_EQ(tsrl_quic_do_handshake(nullptr), 0);
  expect_err(ERR_R_PASSED_NULL_PARAMETER);
  EXPECT_EQ(tsrl_quic_handle_events(nullptr), 0);
  expect_err(ERR_R_PASSED_NULL_PARAMETER);
  // A TLS connection is not a QUIC object.
  SSL_CTX* tctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(tctx, nullptr);
  SSL* tls = SSL_new(tctx);
  ASSERT_NE(tls, nullptr);
  EXPECT_EQ(tsrl_quic_handle_events(tls), 0);
  expect_err(ERR_R_INTERNAL_ERROR);
  EXPECT_EQ(tsrl_quic_get0_connection(tls), nullptr);
  expect_err(ERR_R_INTERNAL_ERROR);
  QUIC_CALL_CTX cctx;
  EXPECT_EQ(tsrl_quic_expect_quic_conn_only(ssl_, &cctx), 1);
  EXPECT_EQ(cctx.qc, qc_);
  EXPECT_EQ(cctx.is_stream, 0);
  EXPECT_EQ(SSL_get0_connection(ssl_), ssl_);
  EXPECT_EQ(SSL_is_connection(ssl_), 1);
  SSL_free(tls);
  SSL_CTX_free(tctx);
}

// Calls that would store through, or read from, a null pointer refuse it instead, on a QUIC
// connection before and after its start and on a TLS connection alike.
TEST_F(QuicConnTest, NullPointersAreRefused) {
  SSL_CTX* tctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(tctx, nullptr);
  SSL* tls = SSL_new(tctx);
  ASSERT_NE(tls, nullptr);
  TimeVal tv{};
  int inf = 0;
  size_t count = 9;
  const TimeVal zero{0, 0};
  const struct {
    const char* name;
    std::function<int()> call;
  } rows[] = {
      {"event timeout without time", [&] { return SSL_get_event_timeout(ssl_, nullptr, &inf); }},
      {"event timeout without flag", [&] { return SSL_get_event_timeout(ssl_, &tv, nullptr); }},
      {"TLS event timeout without time", [&] { return SSL_get_event_timeout(tls, nullptr, &inf); }},
      {"TLS event timeout without flag", [&] { return SSL_get_event_timeout(tls, &tv, nullptr); }},
      {"timeout control without time",
       [&] { return static_cast<int>(SSL_ctrl(ssl_, DTLS_CTRL_GET_TIMEOUT, 0, nullptr)); }},
      {"poll of one missing item",
       [&] { return SSL_poll(nullptr, 1, sizeof(SSL_POLL_ITEM), &zero, 0, &count); }},
      {"datagram of five missing bytes",
       [&] { return SSL_inject_net_dgram(ssl_, nullptr, 5, nullptr, nullptr); }},
  };
  for (bool started : {false, true}) {
    if (started) {
      attach_pair();
      ASSERT_EQ(SSL_connect(ssl_), -1);
    }
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (started ? ", started" : ""));
      count = 9;
      ERR_clear_error();
      EXPECT_EQ(row.call(), 0);
      expect_err(ERR_R_PASSED_NULL_PARAMETER);
      if (std::string(row.name).starts_with("poll")) {
        EXPECT_EQ(count, 0u);
      }
    }
  }
  // An empty datagram is no null argument: it is taken, and dropped.
  EXPECT_EQ(SSL_inject_net_dgram(ssl_, nullptr, 0, nullptr, nullptr), 1);
  EXPECT_EQ(SSL_do_handshake(ssl_), -1);
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_WANT_READ);
  SSL_free(tls);
  SSL_CTX_free(tctx);
}

TEST_F(QuicConnTest, ConnectWithoutBiosFailsWithBioNotSet) {
  EXPECT_EQ(SSL_connect(ssl_), -1);
  expect_err(SSL_R_BIO_NOT_SET);
  EXPECT_EQ(qc_->last_error, SSL_ERROR_SSL);
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_SSL);
  EXPECT_EQ(qc_->started, 0u);
  // One BIO is not enough either.
  BIO* near = nullptr;
  ASSERT_EQ(BIO_new_bio_dgram_pair(&near, 1 << 16, &far_, 1 << 16), 1);
  SSL_set0_rbio(ssl_, near);
  EXPECT_EQ(SSL_get_rbio(ssl_), near);
  EXPECT_EQ(SSL_get_wbio(ssl_), nullptr);
  EXPECT_EQ(SSL_do_handshake(ssl_), -1);
  expect_err(SSL_R_BIO_NOT_SET);
}

TEST_F(QuicConnTest, AddressedWriteBioWithoutPeerAddressFails) {
  attach_pair();
  // The far half says the near half's writes carry a destination address.
  ASSERT_EQ(BIO_ctrl(far_, BIO_CTRL_DGRAM_SET_CAPS, BIO_DGRAM_CAP_HANDLES_DST_ADDR, nullptr), 1);
  EXPECT_EQ(SSL_connect(ssl_), -1);
  expect_err(SSL_R_REMOTE_PEER_ADDRESS_NOT_SET);
  EXPECT_EQ(qc_->addressing_probe_done, 1u);
  EXPECT_EQ(qc_->addressed_mode_w, 1u);
  EXPECT_EQ(qc_->addressed_mode_r, 0u);
  EXPECT_EQ(qc_->started, 0u);
  EXPECT_EQ(far_pending(), 0);
  // With an address the connection starts.
  BIO_ADDR addr{};
  const unsigned char loop[4] = {127, 0, 0, 1};
  ASSERT_EQ(BIO_ADDR_rawmake(&addr, net::kAfInet, loop, sizeof(loop), 4433), 1);
  ASSERT_EQ(SSL_set1_initial_peer_addr(ssl_, &addr), 1);
  EXPECT_EQ(SSL_connect(ssl_), -1);
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_WANT_READ);
  EXPECT_EQ(qc_->started, 1u);
  // Once started the address is fixed.
  EXPECT_EQ(SSL_set1_initial_peer_addr(ssl_, nullptr), 0);
  expect_err(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
}

TEST_F(QuicConnTest, NonBlockingConnectSendsTheFirstFlightAndWantsRead) {
  attach_pair();
  ERR_clear_error();
  EXPECT_EQ(SSL_connect(ssl_), -1);
  EXPECT_EQ(ERR_peek_error(), 0u) << ERR_error_string(ERR_peek_error(), nullptr);
  EXPECT_EQ(qc_->started, 1u);
  EXPECT_EQ(qc_->last_error, SSL_ERROR_WANT_READ);
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_WANT_READ);
  EXPECT_EQ(SSL_want(ssl_), TSRL_RW_READING);
  // The Initial went out: a datagram of at least 1200 bytes (RFC 9000 section 14.1).
  unsigned char dgram[2048];
  const int n = BIO_read(far_, dgram, sizeof(dgram));
  ASSERT_GE(n, 1200);
  EXPECT_EQ(dgram[0] & 0xF0, 0xC0);  // long header, Initial
  EXPECT_EQ(SSL_net_read_desired(ssl_), 1);
  EXPECT_EQ(SSL_is_init_finished(ssl_), 0);
  EXPECT_EQ(SSL_in_init(ssl_), 1);
  // A second call ticks again and still waits.
  EXPECT_EQ(SSL_do_handshake(ssl_), -1);
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_WANT_READ);
}

TEST_F(QuicConnTest, AcceptStateIsRefusedByTheHandshake) {
  attach_pair();
  SSL_set_accept_state(ssl_);
  EXPECT_EQ(qc_->as_server_state, 1u);
  EXPECT_EQ(SSL_do_handshake(ssl_), -1);
  expect_err(ERR_R_PASSED_INVALID_ARGUMENT);
  EXPECT_EQ(SSL_accept(ssl_), 0);
  expect_err(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  // Connect sets the client role back before it drives the handshake.
  EXPECT_EQ(SSL_connect(ssl_), -1);
  EXPECT_EQ(qc_->as_server_state, 0u);
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_WANT_READ);
  // Once started the role stays.
  SSL_set_accept_state(ssl_);
  EXPECT_EQ(qc_->as_server_state, 0u);
}

TEST_F(QuicConnTest, BlockingNeedsSocketDescriptors) {
  attach_pair();
  EXPECT_EQ(SSL_get_blocking_mode(ssl_), 0);
  EXPECT_EQ(SSL_set_blocking_mode(ssl_, 1), 0);
  expect_err(ERR_R_UNSUPPORTED);
  EXPECT_EQ(qc_->blocking, 0u);
  EXPECT_EQ(SSL_get_blocking_mode(ssl_), 0);
  // Switching it off is always possible.
  EXPECT_EQ(SSL_set_blocking_mode(ssl_, 0), 1);
  EXPECT_EQ(qc_->desires_blocking, 0u);
  EXPECT_EQ(qc_->blocking, 0u);
}

TEST_F(QuicConnSocketTest, BlockingOnAUdpSocket) {
  BIO* udp = BIO_new_dgram(-1, BIO_NOCLOSE);
  ASSERT_NE(udp, nullptr);
  const int fd = BIO_socket(net::kAfInet, net::kSockDgram, net::kIpprotoUdp, 0);
  ASSERT_GE(fd, 0);
  BIO_set_fd(udp, fd, BIO_CLOSE);
  SSL_set_bio(ssl_, udp, udp);
  // The application asked for blocking at creation; the sockets make it so.
  EXPECT_EQ(qc_->blocking, 1u);
  EXPECT_EQ(SSL_get_blocking_mode(ssl_), 1);
  EXPECT_EQ(SSL_set_blocking_mode(ssl_, 0), 1);
  EXPECT_EQ(SSL_get_blocking_mode(ssl_), 0);
  EXPECT_EQ(SSL_set_blocking_mode(ssl_, 1), 1);
  EXPECT_EQ(SSL_get_blocking_mode(ssl_), 1);
  BIO_POLL_DESCRIPTOR d{};
  ASSERT_EQ(SSL_get_rpoll_descriptor(ssl_, &d), 1);
  EXPECT_EQ(d.type, BIO_POLL_DESCRIPTOR_TYPE_SOCK_FD);
  EXPECT_EQ(d.value, fd);
  ASSERT_EQ(SSL_get_wpoll_descriptor(ssl_, &d), 1);
  EXPECT_EQ(d.value, fd);
  EXPECT_EQ(SSL_get_rpoll_descriptor(ssl_, nullptr), 0);
  expect_err(ERR_R_PASSED_INVALID_ARGUMENT);
}

TEST_F(QuicConnTest, PollDescriptorsNeedTheBios) {
  BIO_POLL_DESCRIPTOR d{};
  EXPECT_EQ(SSL_get_rpoll_descriptor(ssl_, &d), 0);
  expect_err(ERR_R_PASSED_INVALID_ARGUMENT);
  EXPECT_EQ(SSL_get_wpoll_descriptor(ssl_, &d), 0);
  expect_err(ERR_R_PASSED_INVALID_ARGUMENT);
}

TEST_F(QuicConnTest, SettingTheHeldBioAgainKeepsIt) {
  attach_pair();
  BIO* near = SSL_get_rbio(ssl_);
  ASSERT_NE(near, nullptr);
  EXPECT_EQ(tsrl_quic_conn_set0_net_rbio(ssl_, near), 1);
  EXPECT_EQ(SSL_get_rbio(ssl_), near);
  EXPECT_EQ(tsrl_quic_conn_set0_net_wbio(ssl_, near), 1);
  EXPECT_EQ(SSL_get_wbio(ssl_), near);
  // Still usable: nothing was freed.
  EXPECT_EQ(SSL_connect(ssl_), -1);
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_WANT_READ);
  EXPECT_GT(far_pending(), 0);
}

TEST_F(QuicConnSocketTest, SetFdGivesADatagramBio) {
  const int fd = BIO_socket(net::kAfInet, net::kSockDgram, net::kIpprotoUdp, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(SSL_set_fd(ssl_, fd), 1);
  ASSERT_NE(SSL_get_rbio(ssl_), nullptr);
  EXPECT_EQ(BIO_method_type(SSL_get_rbio(ssl_)), BIO_TYPE_DGRAM);
  EXPECT_EQ(SSL_get_rbio(ssl_), SSL_get_wbio(ssl_));
  EXPECT_EQ(SSL_get_fd(ssl_), fd);
  SSL_set_bio(ssl_, nullptr, nullptr);
  BIO_closesocket(fd);
}

TEST_F(QuicConnTest, EventTimeoutIsInfiniteBeforeTheStart) {
  TimeVal tv{7, 7};
  int inf = 0;
  ASSERT_EQ(SSL_get_event_timeout(ssl_, &tv, &inf), 1);
  EXPECT_EQ(inf, 1);
  EXPECT_EQ(tv.seconds, 1000000u);
  EXPECT_EQ(tv.microseconds, 0u);
}

TEST_F(QuicConnTest, EventTimeoutRoundsUpToAMicrosecond) {
  attach_pair();
  EXPECT_EQ(SSL_connect(ssl_), -1);
  const TSRL_TIME deadline =
      tsrl_quic_reactor_get_tick_deadline(tsrl_quic_channel_get_reactor(qc_->ch));
  ASSERT_NE(deadline, ~TSRL_TIME{0});
  ASSERT_GT(deadline, now_);
  struct Case {
    TSRL_TIME before;  // nanoseconds before the deadline; all ones: past it
    uint32_t seconds, microseconds;
  };
  constexpr Case kCases[] = {
      {1, 0, 1}, {999, 0, 1}, {1000, 0, 1}, {1001, 0, 2}, {0, 0, 0}, {2500000000, 2, 500000},
  };
  for (const Case& c : kCases) {
    now_ = deadline - c.before;
    TimeVal tv{};
    int inf = 1;
    ASSERT_EQ(SSL_get_event_timeout(ssl_, &tv, &inf), 1);
    EXPECT_EQ(inf, 0);
    EXPECT_EQ(tv.seconds, c.seconds) << c.before;
    EXPECT_EQ(tv.microseconds, c.microseconds) << c.before;
  }
  now_ = deadline + 5 * kMs;
  TimeVal tv{9, 9};
  int inf = 1;
  ASSERT_EQ(SSL_get_event_timeout(ssl_, &tv, &inf), 1);
  EXPECT_EQ(inf, 0);
  EXPECT_EQ(tv.seconds, 0u);
  EXPECT_EQ(tv.microseconds, 0u);
}

TEST_F(QuicConnTest, HandleEventsTicksOnlyOnceStarted) {
  attach_pair();
  EXPECT_EQ(SSL_handle_events(ssl_), 1);
  EXPECT_EQ(far_pending(), 0);
  EXPECT_EQ(SSL_net_read_desired(ssl_), 0);
  EXPECT_EQ(SSL_connect(ssl_), -1);
  unsigned char dgram[2048];
  while (BIO_read(far_, dgram, sizeof(dgram)) > 0) {
  }
  // At the probe timeout the client sends again, from a tick of handle_events.
  const TSRL_TIME deadline =
      tsrl_quic_reactor_get_tick_deadline(tsrl_quic_channel_get_reactor(qc_->ch));
  ASSERT_NE(deadline, ~TSRL_TIME{0});
  now_ = deadline;
  EXPECT_EQ(SSL_handle_events(ssl_), 1);
  EXPECT_GT(far_pending(), 0);
}

TEST_F(QuicConnTest, NetworkErrorIsASystemCallFailureWhateverTheLastError) {
  attach_pair();
  EXPECT_EQ(SSL_connect(ssl_), -1);
  EXPECT_EQ(qc_->last_error, SSL_ERROR_WANT_READ);
  tsrl_quic_port_raise_net_error(qc_->port, nullptr);
  ERR_clear_error();
  EXPECT_EQ(tsrl_quic_get_error(ssl_, -1), SSL_ERROR_SYSCALL);
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_SYSCALL);
  // The handshake now reports the shutdown, with the cause restored onto the queue first.
  EXPECT_EQ(SSL_do_handshake(ssl_), 0);
  EXPECT_EQ(qc_->last_error, SSL_ERROR_SSL);
  EXPECT_EQ(SSL_get_error(ssl_, 0), SSL_ERROR_SYSCALL);
  bool saw_shutdown = false;
  bool saw_cause = false;
  for (unsigned long e; (e = ERR_get_error()) != 0;) {
    if (ERR_GET_REASON(e) == SSL_R_PROTOCOL_IS_SHUTDOWN) saw_shutdown = true;
    if (ERR_GET_REASON(e) == SSL_R_QUIC_NETWORK_ERROR) saw_cause = true;
  }
  EXPECT_TRUE(saw_shutdown);
  EXPECT_TRUE(saw_cause);
}

TEST_F(QuicConnTest, WantMapsTheLastErrorKind) {
  struct Case {
    int kind, want;
  };
  constexpr Case kCases[] = {
      {SSL_ERROR_NONE, TSRL_RW_NOTHING},
      {SSL_ERROR_SSL, TSRL_RW_NOTHING},
      {SSL_ERROR_WANT_READ, TSRL_RW_READING},
      {SSL_ERROR_WANT_WRITE, TSRL_RW_WRITING},
      {SSL_ERROR_WANT_X509_LOOKUP, TSRL_RW_X509_LOOKUP},
      {SSL_ERROR_SYSCALL, TSRL_RW_NOTHING},
      {SSL_ERROR_ZERO_RETURN, TSRL_RW_NOTHING},
      {SSL_ERROR_WANT_CLIENT_HELLO_CB, TSRL_RW_CLIENT_HELLO_CB},
      {SSL_ERROR_WANT_RETRY_VERIFY, TSRL_RW_RETRY_VERIFY},
  };
  for (const Case& c : kCases) {
    qc_->last_error = c.kind;
    EXPECT_EQ(SSL_want(ssl_), c.want) << c.kind;
    EXPECT_EQ(tsrl_quic_get_error(ssl_, 0), c.kind);
  }
}

TEST_F(QuicConnTest, InjectedDatagramReachesTheDemultiplexer) {
  attach_pair();
  EXPECT_EQ(SSL_connect(ssl_), -1);
  // A datagram too short to be a packet is dropped; the connection keeps waiting.
  const unsigned char junk[8] = {0x40, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(SSL_inject_net_dgram(ssl_, junk, sizeof(junk), nullptr, nullptr), 1);
  EXPECT_EQ(SSL_do_handshake(ssl_), -1);
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_WANT_READ);
  // Only QUIC objects take datagrams.
  EXPECT_EQ(SSL_inject_net_dgram(nullptr, junk, sizeof(junk), nullptr, nullptr), 0);
  expect_err(ERR_R_PASSED_NULL_PARAMETER);
  SSL_CTX* tctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(tctx, nullptr);
  SSL* tls = SSL_new(tctx);
  ASSERT_NE(tls, nullptr);
  EXPECT_EQ(SSL_inject_net_dgram(tls, junk, sizeof(junk), nullptr, nullptr), 0);
  expect_err(ERR_R_INTERNAL_ERROR);
  SSL_free(tls);
  SSL_CTX_free(tctx);
}

TEST_F(QuicConnTest, FreeingReleasesEverything) {
  attach_pair();
  EXPECT_EQ(SSL_connect(ssl_), -1);
  // The opener's pool check at tear-down finds any block the free left behind.
  SSL_free(ssl_);
  ssl_ = nullptr;
}

TEST_F(QuicConnTest, InternalTlsSettingsThroughTheGenericCalls) {
  const unsigned char alpn[] = {4, 't', 'e', 's', 't'};
  EXPECT_EQ(SSL_set_alpn_protos(ssl_, alpn, sizeof(alpn)), 0);
  const SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(qc_->tls);
  ASSERT_EQ(sc->ext.alpn_len, sizeof(alpn));
  EXPECT_EQ(std::memcmp(sc->ext.alpn, alpn, sizeof(alpn)), 0);
  EXPECT_EQ(SSL_set1_host(ssl_, "quic.test"), 1);
  EXPECT_EQ(SSL_version(ssl_), 1);
}

TEST_F(QuicConnTest, QuicContextRulesOfTheTlsCore) {
  // The handshake connection never sends close_notify and takes no early-data callback.
  SSL_CTX_set_quiet_shutdown(ctx_, 1);
  SSL_CTX_set_allow_early_data_cb(
      ctx_, [](SSL*, void*) -> int { return 1; }, nullptr);
  SSL* other = SSL_new(ctx_);
  ASSERT_NE(other, nullptr);
  const SSL_CONNECTION* sc = tsrl_ssl_connection(other);
  ASSERT_NE(sc, nullptr);
  EXPECT_EQ(sc->quiet_shutdown, 0);
  EXPECT_EQ(sc->allow_early_data_cb, nullptr);
  // The method stays; a TLS connection cannot take a QUIC method.
  EXPECT_EQ(SSL_set_ssl_method(other, TSRL_QUIC_client_method()), 1);
  EXPECT_EQ(SSL_set_ssl_method(other, TSRL_QUIC_client_thread_method()), 0);
  EXPECT_EQ(SSL_set_ssl_method(other, TLS_client_method()), 0);
  SSL_free(other);
  SSL_CTX* tctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(tctx, nullptr);
  SSL* tls = SSL_new(tctx);
  ASSERT_NE(tls, nullptr);
  EXPECT_EQ(SSL_set_ssl_method(tls, TSRL_QUIC_client_method()), 0);
  SSL_free(tls);
  SSL_CTX_free(tctx);
  // The context keeps its method.
  EXPECT_EQ(SSL_CTX_set_ssl_version(ctx_, TLS_client_method()), 0);
  expect_err(SSL_R_WRONG_SSL_VERSION);
  EXPECT_EQ(ctx_->method, TSRL_QUIC_client_method());
  // No NPN, no record padding of TLS.
  SSL_CTX_set_next_proto_select_cb(
      ctx_,
      [](SSL*, unsigned char**, unsigned char*, const unsigned char*, unsigned, void*) -> int {
        return 0;
      },
      nullptr);
  EXPECT_EQ(ctx_->npn_select_cb, nullptr);
  EXPECT_EQ(SSL_CTX_set_block_padding(ctx_, 16), 0);
  EXPECT_EQ(SSL_CTX_set_block_padding(ctx_, 1), 1);
  EXPECT_EQ(SSL_set_block_padding(ssl_, 16), 0);
  EXPECT_EQ(SSL_set_block_padding(ssl_, 0), 1);
}

TEST_F(QuicConnTest, CreationReleasesWhatItMadeWhenAnAllocationFails) {
  // Every refused allocation of SSL_new: no object, no leak, no mutex left behind.
  const SweepResult r = alloc_sweep([&] {
    SSL* s = SSL_new(ctx_);
    if (s == nullptr) return false;
    EXPECT_EQ(s->type, kSslTypeQuicConnection);
    SSL_free(s);
    return true;
  });
  EXPECT_GT(r.failed_runs, 0);
}

}  // namespace
}  // namespace tsrl::test
