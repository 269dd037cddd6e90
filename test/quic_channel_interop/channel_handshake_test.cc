// Our client channel's handshake against ngtcp2's server: each suite and group, the transport
// parameters both ways, Retry with its token, Version Negotiation, and an ALPN the server does
// not take.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "quic_channel_interop/channel_rig.h"
#include "support/bytes.h"

namespace tsrl::test {
namespace {

// Adds nothing to the rig: each test calls start() itself, because the server's settings must be
// fixed before the channel sends its first packet. start() tears down what an earlier call built,
// so a loop can call it once per case; the clock and the random generator carry on from case to
// case.
class ChannelHandshake : public ChannelRig {};

TEST_F(ChannelHandshake, EachSuiteAndGroup) {
  struct Case {
    // The client's view and the server's view of one negotiated pair, so that both ends can be
    // checked for the same result.
    const char* ours;      // our TLS 1.3 suite
    const char* cipher;    // GnuTLS's name of it
    const char* group;     // the one group the server takes
    const char* tls_name;  // its TLS name
    gnutls_cipher_algorithm_t want_cipher;
    gnutls_group_t want_group;
  };
  const Case cases[] = {
      {"TLS_AES_128_GCM_SHA256", "AES-128-GCM", "GROUP-X25519", "x25519", GNUTLS_CIPHER_AES_128_GCM,
       GNUTLS_GROUP_X25519},
      {"TLS_AES_256_GCM_SHA384", "AES-256-GCM", "GROUP-SECP256R1", "secp256r1",
       GNUTLS_CIPHER_AES_256_GCM, GNUTLS_GROUP_SECP256R1},
      {"TLS_CHACHA20_POLY1305_SHA256", "CHACHA20-POLY1305", "GROUP-SECP384R1", "secp384r1",
       GNUTLS_CIPHER_CHACHA20_POLY1305, GNUTLS_GROUP_SECP384R1},
      {"TLS_AES_128_GCM_SHA256", "AES-128-GCM", "GROUP-SECP521R1", "secp521r1",
       GNUTLS_CIPHER_AES_128_GCM, GNUTLS_GROUP_SECP521R1},
      {"TLS_CHACHA20_POLY1305_SHA256", "CHACHA20-POLY1305", "GROUP-X448", "x448",
       GNUTLS_CIPHER_CHACHA20_POLY1305, GNUTLS_GROUP_X448},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ours) + " " + c.group);
    EchoServerConfig scfg;
    // The server takes one cipher and one group, so a handshake can only end on the pair under
    // test. The client's groups are left at their default; where it sent no key share for the
    // server's group, TLS 1.3 needs a HelloRetryRequest first.
    scfg.ciphers = {c.cipher};
    scfg.groups = {c.group};
    ChannelConfig ccfg;
    ccfg.ciphersuites = c.ours;
    start(scfg, ccfg);
    ASSERT_TRUE(handshake()) << "no handshake in time";
    // handshake() also returns true when the channel is terminating, so this check is what tells
    // success from failure.
    ASSERT_FALSE(tsrl_quic_channel_is_term_any(ch_)) << cause_text();
    EXPECT_EQ(server_->cipher(), c.want_cipher);
    EXPECT_EQ(server_->group(), c.want_group);
    // Borrowed: the rig's stop() frees it, so it must not be freed here.
    SSL* tls = tsrl_quic_channel_get0_tls(ch_);
    EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(tls)), c.ours);
    const char* g = SSL_get0_group_name(tls);
    EXPECT_STREQ(g != nullptr ? g : "(none)", c.tls_name);
    // 0 is X509_V_OK. It means something here because start() loaded the test root, asked for peer
    // verification and set the host name.
    EXPECT_EQ(SSL_get_verify_result(tls), 0);
    const unsigned char* alpn = nullptr;
    unsigned alpn_len = 0;
    SSL_get0_alpn_selected(tls, &alpn, &alpn_len);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(alpn), alpn_len), "tsrl-echo");
    EXPECT_EQ(server_->alpn_selected(), "tsrl-echo");
    EXPECT_TRUE(echo(random_data(rng_, 3000))) << cause_text();
  }
}

// What we send, as ngtcp2 decoded it, and what we took from what the server sent.
TEST_F(ChannelHandshake, TransportParametersBothWays) {
  // The two stream counts differ from each other, so swapped parameters would show, and the idle
  // timeout is below the client's 30000 ms, so the smaller of the two is the server's.
  EchoServerConfig scfg;
  scfg.initial_max_streams_bidi = 7;
  scfg.initial_max_streams_uni = 5;
  scfg.max_idle_timeout_ms = 20000;
  scfg.max_ack_delay_ms = 40;
  scfg.ack_delay_exponent = 5;
  scfg.initial_max_stream_data_bidi_remote = 300000;
  start(scfg);
  ASSERT_TRUE(handshake());
  ASSERT_FALSE(tsrl_quic_channel_is_term_any(ch_)) << cause_text();

  // No ChannelConfig was passed, so these are the channel's defaults. ngtcp2 keeps durations in
  // nanoseconds: 30000 ms times kChMs is 30,000,000,000.
  const ngtcp2_transport_params* p = server_->peer_params();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->initial_max_data, 786432u);
  EXPECT_EQ(p->initial_max_stream_data_bidi_local, 524288u);
  EXPECT_EQ(p->initial_max_stream_data_bidi_remote, 524288u);
  EXPECT_EQ(p->initial_max_stream_data_uni, 524288u);
  EXPECT_EQ(p->initial_max_streams_bidi, 100u);
  EXPECT_EQ(p->initial_max_streams_uni, 100u);
  EXPECT_EQ(p->max_idle_timeout, 30000 * kChMs);
  EXPECT_EQ(p->max_udp_payload_size, 1200u);
  EXPECT_EQ(p->active_connection_id_limit, 2u);
  // 3 and the 25 ms below are also the protocol's defaults for absent parameters, so these two
  // checks hold whether or not the client sends them.
  EXPECT_EQ(p->ack_delay_exponent, 3u);
  EXPECT_EQ(p->max_ack_delay, 25 * kChMs);
  EXPECT_EQ(p->disable_active_migration, 1);
  EXPECT_EQ(p->stateless_reset_token_present, 0);
  EXPECT_EQ(p->initial_scid.datalen, 0u);  // our ids are empty

  EXPECT_EQ(tsrl_quic_channel_get_max_idle_timeout_request(ch_), 30000u);
  EXPECT_EQ(tsrl_quic_channel_get_max_idle_timeout_peer_request(ch_), 20000u);
  EXPECT_EQ(tsrl_quic_channel_get_max_idle_timeout_actual(ch_), 20000u);
  // Read before send() opens a stream, which would use up one of the 7. The second argument is 0
  // for bidirectional and 1 for unidirectional streams.
  EXPECT_EQ(tsrl_quic_channel_get_local_stream_count_avail(ch_, 0), 7u);
  EXPECT_EQ(tsrl_quic_channel_get_local_stream_count_avail(ch_, 1), 5u);
  EXPECT_EQ(tsrl_quic_channel_get_remote_stream_count_avail(ch_, 0), 100u);
  // A new stream of ours starts with the server's window for the streams we open.
  EchoFlow* f = send(random_data(rng_, 400000));
  ASSERT_NE(f, nullptr);
  // Must come before run(), while no MAX_STREAM_DATA can have raised the limit. The server's
  // "bidi_remote" value applies since our stream is remote to it. The 400000 bytes exceed the
  // window by 100000, so the echo finishes only if the server's later credit is honoured.
  EXPECT_EQ(f->qs->txfc.cwm, 300000u);
  EXPECT_TRUE(run([&] { return f->fin_read || tsrl_quic_channel_is_term_any(ch_); }));
  EXPECT_TRUE(f->in == f->out) << cause_text();
}

// Values at the edges of what the server may send: the last good value is taken, the first bad
// one ends the handshake with TRANSPORT_PARAMETER_ERROR, and the server hears why.
TEST_F(ChannelHandshake, ServerParameterLimits) {
  struct Case {
    const char* reason;  // empty: accepted
    void (*set)(EchoServerConfig&);
  };
  // Pairs on either side of each limit: 1200 and 1199, 20 and 21, 16383 and 16384 (2^14), 2 and 1.
  // The reason text also selects which checks run.
  const Case cases[] = {
      {"", [](EchoServerConfig& c) { c.max_udp_payload_size = 1200; }},
      {"MAX_UDP_PAYLOAD_SIZE is malformed",
       [](EchoServerConfig& c) { c.max_udp_payload_size = 1199; }},
      {"", [](EchoServerConfig& c) { c.ack_delay_exponent = 20; }},
      {"ACK_DELAY_EXP is malformed", [](EchoServerConfig& c) { c.ack_delay_exponent = 21; }},
      {"", [](EchoServerConfig& c) { c.max_ack_delay_ms = 16383; }},
      {"MAX_ACK_DELAY is malformed", [](EchoServerConfig& c) { c.max_ack_delay_ms = 16384; }},
      {"", [](EchoServerConfig& c) { c.active_connection_id_limit = 2; }},
      {"ACTIVE_CONN_ID_LIMIT is malformed",
       [](EchoServerConfig& c) { c.active_connection_id_limit = 1; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reason);
    EchoServerConfig scfg;
    k.set(scfg);
    start(scfg);
    ASSERT_TRUE(run([&] {
      return tsrl_quic_channel_is_term_any(ch_) ||
             (tsrl_quic_channel_is_handshake_confirmed(ch_) && server_->handshake_completed());
    }));
    if (*k.reason == 0) {
      EXPECT_FALSE(tsrl_quic_channel_is_term_any(ch_)) << cause_text();
      EXPECT_TRUE(echo(random_data(rng_, 2000))) << cause_text();
      continue;
    }
    const QUIC_TERMINATE_CAUSE* c = tsrl_quic_channel_get_terminate_cause(ch_);
    ASSERT_NE(c, nullptr);
    // The channel found the error itself, so the cause is local, and it is a transport error
    // rather than an application one.
    EXPECT_FALSE(c->remote);
    EXPECT_FALSE(c->app);
    EXPECT_EQ(c->error_code, 0x8u) << cause_text();
    EXPECT_EQ(std::string(c->reason != nullptr ? c->reason : "", c->reason_len), k.reason);
    // The parameters arrive in EncryptedExtensions, ahead of the server's Finished, so a bad value
    // stops the handshake before it can complete.
    EXPECT_FALSE(tsrl_quic_channel_is_handshake_complete(ch_));
    EXPECT_TRUE(run([&] { return server_->draining() || server_->fatal_error() != 0; }, 1000))
        << "the server heard no CONNECTION_CLOSE";
    EXPECT_TRUE(server_->peer_close().received);
    EXPECT_FALSE(server_->peer_close().application);
    EXPECT_EQ(server_->peer_close().code, 0x8u);
    EXPECT_EQ(server_->peer_close().reason, k.reason);
  }
}

TEST_F(ChannelHandshake, RetryWithItsToken) {
  EchoServerConfig scfg;
  scfg.send_retry = true;
  start(scfg);
  ASSERT_TRUE(handshake());
  ASSERT_FALSE(tsrl_quic_channel_is_term_any(ch_)) << cause_text();
  // A handshake alone would not show a second Retry or a damaged token that was sent again; the
  // three counters together do.
  EXPECT_EQ(server_->retries_sent(), 1u);
  EXPECT_EQ(server_->retry_tokens_accepted(), 1u);
  EXPECT_EQ(server_->bad_tokens(), 0u);
  EXPECT_TRUE(echo(random_data(rng_, 5000))) << cause_text();
}

TEST_F(ChannelHandshake, VersionNegotiationWithoutVersionOneEndsTheConnection) {
  EchoServerConfig scfg;
  // Neither entry is version 1, so the server answers the first Initial with Version Negotiation
  // and accepts no connection.
  scfg.versions = {0x1a2a3a4a, 0x709a50c4};
  start(scfg);
  EXPECT_TRUE(run([&] { return tsrl_quic_channel_is_terminated(ch_); }));
  EXPECT_EQ(server_->version_negotiations_sent(), 1u);
  EXPECT_FALSE(server_->accepted());
  const QUIC_TERMINATE_CAUSE* c = tsrl_quic_channel_get_terminate_cause(ch_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->error_code, 0x2u) << cause_text();  // CONNECTION_REFUSED
  EXPECT_FALSE(c->app);
  EXPECT_EQ(std::string(c->reason != nullptr ? c->reason : "", c->reason_len),
            "version negotiation failure");
  // Terminated at once: nothing more goes out.
  const uint64_t offered = link_->up().offered;
  // The predicate is never true, so this just lets 5000 ms pass on the test's clock, giving a
  // leftover timer the chance to send.
  run([] { return false; }, 5000);
  EXPECT_EQ(link_->up().offered, offered);
}

TEST_F(ChannelHandshake, AlpnTheServerDoesNotTake) {
  EchoServerConfig scfg;
  // The rig's client offers only "tsrl-echo", so the two lists share nothing.
  scfg.alpn = {"something-else"};
  start(scfg);
  EXPECT_TRUE(run([&] { return tsrl_quic_channel_is_term_any(ch_); }));
  EXPECT_FALSE(tsrl_quic_channel_is_handshake_complete(ch_));
  const QUIC_TERMINATE_CAUSE* c = tsrl_quic_channel_get_terminate_cause(ch_);
  ASSERT_NE(c, nullptr);
  // The server refuses, so the cause is the peer's, unlike the parameter errors above, which the
  // channel raises itself.
  EXPECT_TRUE(c->remote) << cause_text();
  // QUIC carries a TLS alert as 0x100 plus the alert's number: 0x100 + 120 = 0x178.
  EXPECT_EQ(c->error_code, 0x100u + 120) << cause_text();  // no_application_protocol
}

}  // namespace
}  // namespace tsrl::test
