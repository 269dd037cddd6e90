// Options, modes, controls, numeric values and key updates of QUIC connection and stream
// objects, against ngtcp2's echo server where the value needs a handshake.
#include <cstdint>

#include "host/timeval.h"
#include "quic_ctl/ctl_rig.h"
#include "ssl/quic/quic_channel_local.h"
#include "ssl/quic/quic_stream_map.h"

namespace {

using tsrl::test::CtlRig;
using tsrl::test::EchoServerConfig;
using tsrl::test::last_reason;

// Reads and changes settings through the public SSL calls on a QUIC connection or stream object,
// then checks the returned value or error reason and often the internal field behind it. Each test
// gets a connection that has not started its handshake, so it can look at a setting before and
// after handshake() runs. Values travel through get(), get_fails() and set_fails(), while options,
// modes and other controls are checked for where they land: the connection's defaults, its default
// stream, a new stream or the inner TLS connection. Tests that need the peer's answer move the
// link with run() until a condition holds.
constexpr uint32_t kGeneric = SSL_VALUE_CLASS_GENERIC;
constexpr uint32_t kRequest = SSL_VALUE_CLASS_FEATURE_REQUEST;
constexpr uint32_t kPeerRequest = SSL_VALUE_CLASS_FEATURE_PEER_REQUEST;
constexpr uint32_t kNegotiated = SSL_VALUE_CLASS_FEATURE_NEGOTIATED;

// Passes an ERR_R_ constant through ERR_GET_REASON so that it compares equal to a bare reason
// code; the SSL_R_ codes are compared as they are.
int reason_of_common(int r) { return ERR_GET_REASON(r); }

// Makes the connection in SetUp() but leaves the handshake to the test, since several settings
// behave differently before it.
class QuicSettings : public CtlRig {
 protected:
  void SetUp() override {
    CtlRig::SetUp();
    // A fatal assertion inside make() only returns from make(); the wrapper stops SetUp() as well.
    ASSERT_NO_FATAL_FAILURE(make(config()));
  }
  // Derived fixtures override this to change the server's limits. It is called from SetUp(), when
  // the object is fully constructed, so the override is the one that runs.
  virtual EchoServerConfig config() { return {}; }

  // The value's failure reason, or 0 when it was read.
  int get_fails(SSL* s, uint32_t class_, uint32_t id) {
    // An error left by an earlier call could otherwise be taken for the reason of this one.
    ERR_clear_error();
    uint64_t v = 0;
    if (SSL_get_value_uint(s, class_, id, &v) == 1) return 0;
    return last_reason();
  }
  // The counterpart of get_fails() for writing: 0 means the value was accepted.
  int set_fails(SSL* s, uint32_t class_, uint32_t id, uint64_t v) {
    ERR_clear_error();
    if (SSL_set_value_uint(s, class_, id, v) == 1) return 0;
    return last_reason();
  }
  // For reads that must succeed. A failed read is recorded and yields 0 without stopping the test,
  // so a comparison with 0 cannot pass by failure.
  uint64_t get(SSL* s, uint32_t class_, uint32_t id) {
    uint64_t v = 0;
    EXPECT_EQ(SSL_get_value_uint(s, class_, id, &v), 1) << "class " << class_ << " id " << id;
    return v;
  }

  // The default stream, made by a write.
  QUIC_XSO* default_stream() {
    // The five bytes stay in the send buffer until the peer acknowledges them, which the buffer
    // test relies on. The result can be null if the write fails, so callers assert it before use.
    size_t written = 0;
    EXPECT_EQ(tsrl_quic_write(ssl_, "hello", 5, &written), 1);
    return qc_->default_xso;
  }
};

TEST_F(QuicSettings, TheIdleTimeoutRequestAndItsNegotiation) {
  // 2^62 is one more than a QUIC variable-length integer can hold; 2^62 - 1, tried below, is the
  // largest value accepted.
  EXPECT_EQ(set_fails(ssl_, kRequest, SSL_VALUE_QUIC_IDLE_TIMEOUT, uint64_t{1} << 62),
            reason_of_common(ERR_R_PASSED_INVALID_ARGUMENT));
  // Only the request class can be written: the negotiated and peer classes fail as an operation,
  // the generic class as a class.
  EXPECT_EQ(set_fails(ssl_, kNegotiated, SSL_VALUE_QUIC_IDLE_TIMEOUT, 1000),
            SSL_R_UNSUPPORTED_CONFIG_VALUE_OP);
  EXPECT_EQ(set_fails(ssl_, kPeerRequest, SSL_VALUE_QUIC_IDLE_TIMEOUT, 1000),
            SSL_R_UNSUPPORTED_CONFIG_VALUE_OP);
  EXPECT_EQ(set_fails(ssl_, kGeneric, SSL_VALUE_QUIC_IDLE_TIMEOUT, 1000),
            SSL_R_UNSUPPORTED_CONFIG_VALUE_CLASS);
  EXPECT_EQ(set_fails(ssl_, kRequest, SSL_VALUE_QUIC_IDLE_TIMEOUT, (uint64_t{1} << 62) - 1), 0);
  // A request may be replaced as long as the handshake has not begun; this 12000 ms is the one
  // sent to the peer.
  EXPECT_EQ(set_fails(ssl_, kRequest, SSL_VALUE_QUIC_IDLE_TIMEOUT, 12000), 0);
  EXPECT_EQ(get(ssl_, kRequest, SSL_VALUE_QUIC_IDLE_TIMEOUT), 12000u);
  // Both values depend on the peer's transport parameters, which have not arrived yet.
  EXPECT_EQ(get_fails(ssl_, kNegotiated, SSL_VALUE_QUIC_IDLE_TIMEOUT),
            SSL_R_FEATURE_NEGOTIATION_NOT_COMPLETE);
  EXPECT_EQ(get_fails(ssl_, kPeerRequest, SSL_VALUE_QUIC_IDLE_TIMEOUT),
            SSL_R_FEATURE_NEGOTIATION_NOT_COMPLETE);
  EXPECT_EQ(get_fails(ssl_, kGeneric, SSL_VALUE_QUIC_IDLE_TIMEOUT),
            SSL_R_UNSUPPORTED_CONFIG_VALUE_CLASS);

  ASSERT_NO_FATAL_FAILURE(handshake());
  // Our request went out: the peer saw 12 s; the server asked for 30 s, the smaller wins.
  ASSERT_NE(server_->peer_params(), nullptr);
  // ngtcp2 keeps durations in nanoseconds, so the 12000 ms are scaled before the comparison.
  EXPECT_EQ(server_->peer_params()->max_idle_timeout, 12000 * tsrl::test::kXsoMs);
  EXPECT_EQ(get(ssl_, kPeerRequest, SSL_VALUE_QUIC_IDLE_TIMEOUT), 30000u);
  EXPECT_EQ(get(ssl_, kNegotiated, SSL_VALUE_QUIC_IDLE_TIMEOUT), 12000u);
  // The parameters have been exchanged by now, so a new request is refused, and the read after it
  // shows that the old 12000 stays.
  EXPECT_EQ(set_fails(ssl_, kRequest, SSL_VALUE_QUIC_IDLE_TIMEOUT, 5000),
            SSL_R_FEATURE_NOT_RENEGOTIABLE);
  EXPECT_EQ(get(ssl_, kRequest, SSL_VALUE_QUIC_IDLE_TIMEOUT), 12000u);
}

// Gives the two stream types different limits, 5 and 7, so that a mix-up between them would show.
class QuicStreamCounts : public QuicSettings {
  EchoServerConfig config() override {
    EchoServerConfig c;
    c.initial_max_streams_bidi = 5;
    c.initial_max_streams_uni = 7;
    return c;
  }
};

TEST_F(QuicStreamCounts, TheStreamsStillAvailable) {
  ASSERT_NO_FATAL_FAILURE(handshake());
  EXPECT_EQ(get(ssl_, kGeneric, SSL_VALUE_QUIC_STREAM_BIDI_LOCAL_AVAIL), 5u);
  EXPECT_EQ(get(ssl_, kGeneric, SSL_VALUE_QUIC_STREAM_UNI_LOCAL_AVAIL), 7u);
  // The remote counts come from our own side's limits, not from the server's config above, so they
  // are checked against the channel's counters: 0 for bidirectional, 1 for unidirectional.
  const uint64_t remote_bidi = get(ssl_, kGeneric, SSL_VALUE_QUIC_STREAM_BIDI_REMOTE_AVAIL);
  const uint64_t remote_uni = get(ssl_, kGeneric, SSL_VALUE_QUIC_STREAM_UNI_REMOTE_AVAIL);
  EXPECT_EQ(remote_bidi, tsrl_quic_channel_get_remote_stream_count_avail(ch(), 0));
  EXPECT_EQ(remote_uni, tsrl_quic_channel_get_remote_stream_count_avail(ch(), 1));
  EXPECT_GT(remote_bidi, 0u);
  // One stream opened: one fewer.
  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  // 5 - 1 = 4 for the bidirectional type; the unidirectional count must stay at 7.
  EXPECT_EQ(get(ssl_, kGeneric, SSL_VALUE_QUIC_STREAM_BIDI_LOCAL_AVAIL), 4u);
  EXPECT_EQ(get(ssl_, kGeneric, SSL_VALUE_QUIC_STREAM_UNI_LOCAL_AVAIL), 7u);
  // Connection only, and class 0 only; they cannot be set.
  EXPECT_EQ(get_fails(s, kGeneric, SSL_VALUE_QUIC_STREAM_BIDI_LOCAL_AVAIL), SSL_R_CONN_USE_ONLY);
  EXPECT_EQ(get_fails(ssl_, kRequest, SSL_VALUE_QUIC_STREAM_BIDI_LOCAL_AVAIL),
            SSL_R_UNSUPPORTED_CONFIG_VALUE_CLASS);
  EXPECT_EQ(set_fails(ssl_, kGeneric, SSL_VALUE_QUIC_STREAM_UNI_REMOTE_AVAIL, 3),
            SSL_R_UNSUPPORTED_CONFIG_VALUE);
  SSL_free(s);
}

TEST_F(QuicSettings, UnknownIdsAndMissingArguments) {
  EXPECT_EQ(get_fails(ssl_, kGeneric, 10), SSL_R_UNSUPPORTED_CONFIG_VALUE);
  EXPECT_EQ(get_fails(ssl_, kGeneric, 0), SSL_R_UNSUPPORTED_CONFIG_VALUE);
  EXPECT_EQ(set_fails(ssl_, kGeneric, 10, 0), SSL_R_UNSUPPORTED_CONFIG_VALUE);
  ERR_clear_error();
  // Called directly because get_fails() passes a valid pointer for the result.
  EXPECT_EQ(SSL_get_value_uint(ssl_, kGeneric, SSL_VALUE_EVENT_HANDLING_MODE, nullptr), 0);
  EXPECT_EQ(last_reason(), reason_of_common(ERR_R_PASSED_INVALID_ARGUMENT));
}

TEST_F(QuicSettings, TheEventHandlingMode) {
  EXPECT_EQ(get(ssl_, kGeneric, SSL_VALUE_EVENT_HANDLING_MODE), 0u);
  // 3 lies beyond the defined modes, so the value itself is refused, whereas the request class
  // below is refused whatever the mode.
  EXPECT_EQ(set_fails(ssl_, kGeneric, SSL_VALUE_EVENT_HANDLING_MODE, 3),
            reason_of_common(ERR_R_PASSED_INVALID_ARGUMENT));
  EXPECT_EQ(set_fails(ssl_, kRequest, SSL_VALUE_EVENT_HANDLING_MODE, 1),
            SSL_R_UNSUPPORTED_CONFIG_VALUE_CLASS);
  EXPECT_EQ(get_fails(ssl_, kRequest, SSL_VALUE_EVENT_HANDLING_MODE),
            SSL_R_UNSUPPORTED_CONFIG_VALUE_CLASS);
  EXPECT_EQ(set_fails(ssl_, kGeneric, SSL_VALUE_EVENT_HANDLING_MODE,
                      SSL_VALUE_EVENT_HANDLING_MODE_EXPLICIT),
            0);
  EXPECT_EQ(get(ssl_, kGeneric, SSL_VALUE_EVENT_HANDLING_MODE),
            uint64_t{SSL_VALUE_EVENT_HANDLING_MODE_EXPLICIT});
  EXPECT_EQ(qc_->event_handling_mode, SSL_VALUE_EVENT_HANDLING_MODE_EXPLICIT);

  ASSERT_NO_FATAL_FAILURE(handshake());
  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  // A stream object inherits until it is given its own mode.
  EXPECT_EQ(get(s, kGeneric, SSL_VALUE_EVENT_HANDLING_MODE), 0u);
  EXPECT_EQ(
      set_fails(s, kGeneric, SSL_VALUE_EVENT_HANDLING_MODE, SSL_VALUE_EVENT_HANDLING_MODE_IMPLICIT),
      0);
  EXPECT_EQ(get(s, kGeneric, SSL_VALUE_EVENT_HANDLING_MODE),
            uint64_t{SSL_VALUE_EVENT_HANDLING_MODE_IMPLICIT});
  // The stream's own mode must not be written back to its connection.
  EXPECT_EQ(get(ssl_, kGeneric, SSL_VALUE_EVENT_HANDLING_MODE),
            uint64_t{SSL_VALUE_EVENT_HANDLING_MODE_EXPLICIT});
  SSL_free(s);
}

TEST_F(QuicSettings, TheWriteBufferValues) {
  // A connection answers for its default stream, and before the first write there is none.
  EXPECT_EQ(get_fails(ssl_, kGeneric, SSL_VALUE_STREAM_WRITE_BUF_SIZE), SSL_R_NO_STREAM);
  ASSERT_NO_FATAL_FAILURE(handshake());
  QUIC_XSO* xso = default_stream();
  ASSERT_NE(xso, nullptr);
  const uint64_t size = get(ssl_, kGeneric, SSL_VALUE_STREAM_WRITE_BUF_SIZE);
  const uint64_t used = get(ssl_, kGeneric, SSL_VALUE_STREAM_WRITE_BUF_USED);
  const uint64_t avail = get(ssl_, kGeneric, SSL_VALUE_STREAM_WRITE_BUF_AVAIL);
  // Read before the link has moved, so all five bytes of the write still count as used.
  EXPECT_EQ(used, 5u);
  EXPECT_GT(size, used);
  EXPECT_EQ(avail, size - used);
  EXPECT_EQ(set_fails(ssl_, kGeneric, SSL_VALUE_STREAM_WRITE_BUF_SIZE, 1 << 16),
            SSL_R_UNSUPPORTED_CONFIG_VALUE);
  EXPECT_EQ(get_fails(ssl_, kRequest, SSL_VALUE_STREAM_WRITE_BUF_USED),
            SSL_R_UNSUPPORTED_CONFIG_VALUE_CLASS);
  // Acknowledged bytes leave the buffer.
  ASSERT_TRUE(run([&] { return get(ssl_, kGeneric, SSL_VALUE_STREAM_WRITE_BUF_USED) == 0; }));
  // A reset sending part has no buffer to tell of.
  ASSERT_EQ(tsrl_quic_stream_reset(ssl_, nullptr, 0), 1);
  // Unlike the case without a stream, these reads succeed and report 0, since get() also checks
  // the return value.
  EXPECT_EQ(get(ssl_, kGeneric, SSL_VALUE_STREAM_WRITE_BUF_SIZE), 0u);
  EXPECT_EQ(get(ssl_, kGeneric, SSL_VALUE_STREAM_WRITE_BUF_AVAIL), 0u);
}

TEST_F(QuicSettings, ThePeersUnidirectionalStreamHasNoWriteBuffer) {
  ASSERT_NO_FATAL_FAILURE(handshake());
  // Stream 3: the server's first unidirectional stream.
  QUIC_STREAM* qs = tsrl_quic_channel_new_stream_remote(ch(), 3);
  // The low two bits of a stream ID give its type: 3 is binary 11, opened by the server and
  // unidirectional, with index 0.
  ASSERT_NE(qs, nullptr);
  // The stream object is created by an internal function rather than a public call, so the test
  // takes the connection's lock around it.
  tsrl_quic_lock(qc_);
  QUIC_XSO* xso = tsrl_quic_create_xso_from_stream(qc_, qs);
  tsrl_quic_unlock(qc_);
  ASSERT_NE(xso, nullptr);
  // The SSL handle is embedded in the stream object; its address is what the public calls take,
  // and what SSL_free() gets at the end.
  EXPECT_EQ(get_fails(&xso->ssl, kGeneric, SSL_VALUE_STREAM_WRITE_BUF_SIZE),
            SSL_R_STREAM_RECV_ONLY);
  EXPECT_EQ(get_fails(&xso->ssl, kGeneric, SSL_VALUE_STREAM_WRITE_BUF_AVAIL),
            SSL_R_STREAM_RECV_ONLY);
  SSL_free(&xso->ssl);
}

TEST_F(QuicSettings, KeyUpdates) {
  ERR_clear_error();
  // 2 is neither of the two update types, so the argument is refused before the state of the
  // handshake matters.
  EXPECT_EQ(SSL_key_update(ssl_, 2), 0);
  EXPECT_EQ(last_reason(), reason_of_common(ERR_R_PASSED_INVALID_ARGUMENT));
  // Before the handshake is confirmed the channel refuses.
  ERR_clear_error();
  EXPECT_EQ(SSL_key_update(ssl_, SSL_KEY_UPDATE_NOT_REQUESTED), 0);
  EXPECT_EQ(last_reason(), SSL_R_TOO_MANY_KEY_UPDATES);

  ASSERT_NO_FATAL_FAILURE(handshake());
  // Later checks are relative to this starting epoch.
  const uint64_t epoch = tsrl_quic_channel_get_tx_key_epoch(ch());
  EXPECT_EQ(SSL_key_update(ssl_, SSL_KEY_UPDATE_REQUESTED), 1);
  // The sending keys change within the call itself, before any datagram moves.
  EXPECT_EQ(tsrl_quic_channel_get_tx_key_epoch(ch()), epoch + 1);
  // A second one while the first is not yet confirmed.
  ERR_clear_error();
  EXPECT_EQ(SSL_key_update(ssl_, SSL_KEY_UPDATE_NOT_REQUESTED), 0);
  EXPECT_EQ(last_reason(), SSL_R_TOO_MANY_KEY_UPDATES);
  // QUIC changes keys by the phase of its packets, not by a TLS KeyUpdate message, so no update
  // type is left pending.
  EXPECT_EQ(SSL_get_key_update_type(ssl_), SSL_KEY_UPDATE_NONE);
  // The new keys carry data: the echo still comes back.
  QUIC_XSO* xso = default_stream();
  ASSERT_NE(xso, nullptr);
  ASSERT_TRUE(run([&] { return tsrl_quic_pending(ssl_) == 5; }));
  // The receiving epoch follows only once the peer has answered with the new keys, hence the check
  // after the echo.
  EXPECT_EQ(tsrl_quic_channel_get_rx_key_epoch(ch()), epoch + 1);

  // The peer followed at once and acknowledged a packet of the new keys; the next update is
  // still refused until three PTOs after that acknowledgement (RFC 9001 section 6.5), so that
  // the peer's next phase finds our receive side ready.
  const uint64_t first_pn = ch()->txku_pn;
  // Waits for an acknowledgement at or past the first packet of the new keys. The invalid marker
  // is excluded first because it means nothing has been acknowledged and must not pass as a large
  // packet number.
  ASSERT_TRUE(run([&] {
    const uint64_t acked = tsrl_ackm_get_largest_acked(ch()->ackm, kQuicPnSpaceApp);
    return acked != kQuicPnInvalid && acked >= first_pn;
  }));
  const uint64_t acked_at = now_;
  ERR_clear_error();
  EXPECT_EQ(SSL_key_update(ssl_, SSL_KEY_UPDATE_NOT_REQUESTED), 0);
  EXPECT_EQ(last_reason(), SSL_R_TOO_MANY_KEY_UPDATES);
  // Taken from the PTO at this moment: with a PTO of 100 ms the next update may succeed no sooner
  // than 300 ms after acked_at.
  const uint64_t cooldown = 3 * tsrl_ackm_get_pto_duration(ch()->ackm);
  // The condition itself attempts the update, and the attempt that succeeds is the second update,
  // so the epoch ends at exactly two above the start. Each refusal leaves an error behind, which
  // is cleared before the next round.
  ASSERT_TRUE(run([&] {
    const bool ok = SSL_key_update(ssl_, SSL_KEY_UPDATE_NOT_REQUESTED) == 1;
    ERR_clear_error();
    return ok;
  }));
  EXPECT_GE(now_, acked_at + cooldown);
  EXPECT_EQ(tsrl_quic_channel_get_tx_key_epoch(ch()), epoch + 2);
  // The peer must follow this second change too, and the connection must survive it.
  ASSERT_TRUE(run([&] { return tsrl_quic_channel_get_rx_key_epoch(ch()) == epoch + 2; }));
  EXPECT_FALSE(tsrl_quic_channel_is_term_any(ch()));

  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  ERR_clear_error();
  EXPECT_EQ(SSL_key_update(s, SSL_KEY_UPDATE_NOT_REQUESTED), 0);
  EXPECT_EQ(last_reason(), SSL_R_CONN_USE_ONLY);
  SSL_free(s);
}

TEST_F(QuicSettings, TheCleanseOptionReachesStreamsButNotTheTlsConnection) {
  ASSERT_NO_FATAL_FAILURE(handshake());
  QUIC_XSO* xso = default_stream();
  ASSERT_NE(xso, nullptr);
  // Kept to show that the cleanse option leaves the TLS connection's options unchanged.
  const uint64_t tls_before = SSL_get_options(qc_->tls);
  EXPECT_EQ(xso->ssl_options & SSL_OP_CLEANSE_PLAINTEXT, 0u);
  const uint64_t after = tsrl_quic_set_options(ssl_, SSL_OP_CLEANSE_PLAINTEXT);
  EXPECT_EQ(after & SSL_OP_CLEANSE_PLAINTEXT, SSL_OP_CLEANSE_PLAINTEXT);
  EXPECT_EQ(qc_->default_ssl_options & SSL_OP_CLEANSE_PLAINTEXT, SSL_OP_CLEANSE_PLAINTEXT);
  EXPECT_EQ(xso->ssl_options & SSL_OP_CLEANSE_PLAINTEXT, SSL_OP_CLEANSE_PLAINTEXT);
  // The option bit alone has no effect on stored data; the send stream carries its own flag, which
  // has to follow the option.
  EXPECT_TRUE(xso->stream->sstream->cleanse);
  EXPECT_EQ(SSL_get_options(qc_->tls), tls_before);
  // A new stream object starts from the new defaults.
  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(tsrl_quic_xso_of(s)->ssl_options & SSL_OP_CLEANSE_PLAINTEXT, SSL_OP_CLEANSE_PLAINTEXT);
  // On the stream object alone.
  EXPECT_EQ(tsrl_quic_clear_options(s, SSL_OP_CLEANSE_PLAINTEXT) & SSL_OP_CLEANSE_PLAINTEXT, 0u);
  EXPECT_FALSE(tsrl_quic_xso_of(s)->stream->sstream->cleanse);
  // Clearing on a stream touches neither the connection's default nor, through it, streams made
  // later.
  EXPECT_EQ(qc_->default_ssl_options & SSL_OP_CLEANSE_PLAINTEXT, SSL_OP_CLEANSE_PLAINTEXT);
  SSL_free(s);

  // Bits outside a mask do not stick: the stream mask lacks the high word.
  const uint64_t high = uint64_t{1} << 32;
  tsrl_quic_set_options(ssl_, high);
  // Bit 32 takes a different path from the cleanse option: it reaches the connection's default and
  // the TLS connection, but not the stream.
  EXPECT_EQ(qc_->default_ssl_options & high, high);
  EXPECT_EQ(xso->ssl_options & high, 0u);
  EXPECT_EQ(SSL_get_options(qc_->tls) & high, high);
  EXPECT_EQ(tsrl_quic_get_options(ssl_), qc_->default_ssl_options);
}

TEST_F(QuicSettings, PartialWritesAreNotTurnedOnDuringAnAllOrNothingWrite) {
  ASSERT_NO_FATAL_FAILURE(handshake());
  QUIC_XSO* xso = default_stream();
  ASSERT_NE(xso, nullptr);
  // Set by hand to put the stream in the middle of an all-or-nothing write without having to fill
  // its buffer.
  xso->aon_write_in_progress = 1;
  const long mode = tsrl_quic_ctrl(ssl_, SSL_CTRL_MODE,
                                   SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_AUTO_RETRY, nullptr);
  // The returned mode is the stream's view: it lacks the partial-write bit although the
  // connection's default, checked below, has it. The auto-retry bit of the same call still gets
  // through.
  EXPECT_EQ(mode & SSL_MODE_ENABLE_PARTIAL_WRITE, 0);
  EXPECT_EQ(xso->ssl_mode & SSL_MODE_ENABLE_PARTIAL_WRITE, 0u);
  EXPECT_EQ(xso->ssl_mode & SSL_MODE_AUTO_RETRY, SSL_MODE_AUTO_RETRY);
  EXPECT_EQ(qc_->default_ssl_mode & SSL_MODE_ENABLE_PARTIAL_WRITE, SSL_MODE_ENABLE_PARTIAL_WRITE);
  xso->aon_write_in_progress = 0;
  // The held-back bit is not applied later by itself; the call has to be repeated once the write
  // is over.
  EXPECT_EQ(tsrl_quic_ctrl(ssl_, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE, nullptr) &
                SSL_MODE_ENABLE_PARTIAL_WRITE,
            static_cast<long>(SSL_MODE_ENABLE_PARTIAL_WRITE));
  EXPECT_EQ(tsrl_quic_ctrl(ssl_, SSL_CTRL_CLEAR_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE, nullptr) &
                SSL_MODE_ENABLE_PARTIAL_WRITE,
            0);
  EXPECT_EQ(qc_->default_ssl_mode & SSL_MODE_ENABLE_PARTIAL_WRITE, 0u);
}

TEST_F(QuicSettings, TheRecordSizeControlsDoNothing) {
  // Both limits are noted first, so that the test can tell an ignored command from one that was
  // passed on.
  const size_t max_frag = tsrl_ssl_connection(qc_->tls)->max_send_fragment;
  const size_t split = tsrl_ssl_connection(qc_->tls)->split_send_fragment;
  struct Case {
    int cmd;
    long larg;
  };
  constexpr Case cases[] = {{SSL_CTRL_GET_READ_AHEAD, 0},
                            {SSL_CTRL_SET_READ_AHEAD, 1},
                            {SSL_CTRL_SET_MAX_SEND_FRAGMENT, 1024},
                            {SSL_CTRL_SET_SPLIT_SEND_FRAGMENT, 512},
                            {SSL_CTRL_SET_MAX_PIPELINES, 4}};
  for (const Case& c : cases) EXPECT_EQ(SSL_ctrl(ssl_, c.cmd, c.larg, nullptr), 0) << c.cmd;
  // 1024 and 512 are sizes a TLS connection would take, so unchanged limits show that the commands
  // never got there.
  EXPECT_EQ(tsrl_ssl_connection(qc_->tls)->max_send_fragment, max_frag);
  EXPECT_EQ(tsrl_ssl_connection(qc_->tls)->split_send_fragment, split);
  EXPECT_EQ(SSL_get_read_ahead(qc_->tls), 0);
}

TEST_F(QuicSettings, OtherControlsReachTheTlsConnection) {
  // A connection-level command and one of the TLS method's.
  const long before = SSL_ctrl(qc_->tls, SSL_CTRL_GET_MAX_CERT_LIST, 0, nullptr);
  // Setting returns the former value, which must match the one read straight from the TLS
  // connection.
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_MAX_CERT_LIST, 5000, nullptr), before);
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_GET_MAX_CERT_LIST, 0, nullptr), 5000);
  EXPECT_EQ(tsrl_ssl_connection(qc_->tls)->max_cert_list, 5000u);
  // A writable array, because the control takes its argument as a non-const pointer.
  char host[] = "other.test";
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_HOST_NAME, 0, host), 1);
  ASSERT_NE(tsrl_ssl_connection(qc_->tls)->ext.hostname, nullptr);
  EXPECT_STREQ(tsrl_ssl_connection(qc_->tls)->ext.hostname, "other.test");
}

TEST_F(QuicSettings, TheTimeoutControls) {
  TimeVal tv{};
  // Not started: nothing waits.
  EXPECT_EQ(SSL_ctrl(ssl_, DTLS_CTRL_GET_TIMEOUT, 0, &tv), 0);
  // Handling a timeout succeeds even when none is due; only the null object below gives -1.
  EXPECT_EQ(SSL_ctrl(ssl_, DTLS_CTRL_HANDLE_TIMEOUT, 0, nullptr), 1);
  EXPECT_EQ(tsrl_quic_ctrl(nullptr, DTLS_CTRL_HANDLE_TIMEOUT, 0, nullptr), -1);
  // The first connect call sends the first flight and returns without completing, which leaves a
  // timer running.
  ASSERT_EQ(tsrl_quic_connect(ssl_), -1);
  // Started: the retransmission deadline of the first flight.
  EXPECT_EQ(SSL_ctrl(ssl_, DTLS_CTRL_GET_TIMEOUT, 0, &tv), 1);
  const uint64_t deadline =
      tsrl_quic_reactor_get_tick_deadline(tsrl_quic_channel_get_reactor(ch()));
  // Must hold before the subtraction below, which is unsigned and would wrap around.
  ASSERT_GT(deadline, now_);
  // Nanoseconds to microseconds, rounded up so that a caller does not wake too early: 1500001 ns
  // left gives 1501 us, reported as 0 s and 1501 us.
  const uint64_t left_us = (deadline - now_ + 999) / 1000;
  EXPECT_EQ(uint64_t{tv.seconds}, left_us / 1000000);
  EXPECT_EQ(uint64_t{tv.microseconds}, left_us % 1000000);
}

TEST_F(QuicSettings, TheMessageTraceReachesChannelAndTlsConnection) {
  int marker = 0;
  EXPECT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, &marker), 1);
  EXPECT_EQ(tsrl_ssl_connection(qc_->tls)->msg_callback_arg, &marker);
  struct Seen {
    int quic = 0;
    int tls = 0;
    SSL* traced = nullptr;
  };
  // Static because a lambda converted to a plain function pointer cannot capture; it is reset
  // below so that a repeated run starts from zero.
  static Seen seen;
  seen = {};
  auto cb = [](int, int, int content_type, const void*, size_t, SSL* s, void* arg) {
    // Events without the marker are not counted, so the counts also show that the argument reached
    // both layers.
    if (arg == nullptr) return;
    // Datagrams and packets of the QUIC layer, records of the TLS handshake.
    if (content_type >= 0x100) {
      // TLS record types fit in one byte, so a handshake record, type 22, falls into the other
      // branch.
      ++seen.quic;
      seen.traced = s;
    } else {
      ++seen.tls;
    }
  };
  // Installed before the handshake, whose records and packets are what gets counted.
  SSL_set_msg_callback(ssl_, cb);
  ASSERT_NO_FATAL_FAILURE(handshake());
  EXPECT_GT(seen.tls, 0);
  EXPECT_GT(seen.quic, 0);
  // The QUIC layer must report the object the application holds, not the inner TLS connection.
  EXPECT_EQ(seen.traced, ssl_);
  // The callback belongs to the connection alone.
  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  ERR_clear_error();
  // Refused for a stream object even when the callback is null.
  EXPECT_EQ(SSL_callback_ctrl(s, SSL_CTRL_SET_MSG_CALLBACK, nullptr), 0);
  EXPECT_EQ(last_reason(), SSL_R_CONN_USE_ONLY);
  SSL_free(s);
}

}  // namespace
