// What a connection tells about its negotiated state: versions, the server name in force,
// Finished values, application protocols and the protocol choice, the QUIC calls' answers for
// TLS connections, and the connection-state queries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ssl/ssl_local.h"
#include "ssl/ssl_query.h"
#include "ssl/ssl_session.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each test starts from a fresh TLS_method context with one connection on it, and no handshake is
// ever run. The tests write the internal state behind sc_ directly (role, version, session,
// randoms, time stamps) and then check what the public query calls make of it. sc_ belongs to ssl_
// and dies with it. Within a test the steps build on each other, so moving one changes the state
// that the later expectations see.
class SslQueries : public tsrl::test::OpenerTest {
 protected:
  // The base set-up runs first. A failed ASSERT leaves this method at once, so sc_ is never taken
  // from a null connection.
  void SetUp() override {
    tsrl::test::OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    sc_ = tsrl_ssl_connection(ssl_);
  }
  // The connection goes before its context, and errors provoked on purpose are dropped so that the
  // next test starts with an empty queue.
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ERR_clear_error();
    tsrl::test::OpenerTest::TearDown();
  }
  // The caller owns the returned session. The checks are EXPECT because gtest's ASSERT macros need
  // a function that returns void.
  SSL_SESSION* session_with_host(int version, const char* host) {
    SSL_SESSION* sess = SSL_SESSION_new();
    EXPECT_NE(sess, nullptr);
    EXPECT_EQ(SSL_SESSION_set_protocol_version(sess, version), 1);
    EXPECT_EQ(SSL_SESSION_set1_hostname(sess, host), 1);
    return sess;
  }
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  SSL_CONNECTION* sc_ = nullptr;
};

// The server-name test needs a non-null handshake_func, and this stub supplies the address.
int handshake(SSL*) { return 1; }

// The result is inverted against most calls here: 0 means the list was taken and 1 that it was
// refused. The rows share one connection, so the state after the loop depends on their order.
TEST_F(SslQueries, AlpnListsAreCheckedAsWireForm) {
  struct Row {
    Bytes list;
    int result;
  };
  // An entry is a length byte followed by that many bytes. The fourth row has a good first entry
  // and is still refused for the zero length after it. The last row is accepted with 1 + 2 + 1 + 8
  // = 12 bytes, the length asserted after the loop.
  const Row rows[] = {
      {{2, 'h', '2'}, 0},
      {{3, 'h', '2'}, 1},  // the length runs past the end
      {{2}, 1},            // a single byte
      {{2, 'h', '2', 0, 1, 'x'}, 1},
      {{2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'}, 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(SSL_set_alpn_protos(ssl_, r.list.data(), static_cast<unsigned>(r.list.size())),
              r.result)
        << r.list.size();
  }
  // A refused list keeps the last good one; an empty one clears it.
  ASSERT_EQ(sc_->ext.alpn_len, 12u);
  EXPECT_EQ(SSL_set_alpn_protos(ssl_, nullptr, 0), 0);
  EXPECT_EQ(sc_->ext.alpn, nullptr);
  EXPECT_EQ(SSL_set_alpn_protos(nullptr, rows[0].list.data(), 3), 1);
}

// The result is the first server entry that the client also lists. Without one, the client's first
// entry comes back together with the no-overlap code, or null if the client has no usable first
// entry.
TEST_F(SslQueries, SelectNextProtoPrefersTheServerOrder) {
  struct Row {
    Bytes server, client;
    int result;
    std::string chosen;  // "-" for a null result
  };
  // In the first row the client puts q first, yet p wins because the server lists it first. In the
  // row with "ab", the client's "a" is no match for the two-byte entry, so "z" is chosen. In the
  // last row the client's z sits behind a length of 9 and is not reached, which leaves the
  // fallback "a".
  const Row rows[] = {
      {{1, 'p', 1, 'q'}, {1, 'q', 1, 'p'}, TSRL_NPN_NEGOTIATED, "p"},
      {{1, 'p', 1, 'q'}, {1, 'x', 1, 'y'}, TSRL_NPN_NO_OVERLAP, "x"},
      {{1, 'p'}, {}, TSRL_NPN_NO_OVERLAP, "-"},
      {{1, 'p'}, {5, 'p'}, TSRL_NPN_NO_OVERLAP, "-"},  // first client entry runs past the end
      {{0, 2, 'h', '2'}, {2, 'h', '2'}, TSRL_NPN_NEGOTIATED, "h2"},         // empty entries skipped
      {{5, 'h', '2'}, {2, 'h', '2'}, TSRL_NPN_NO_OVERLAP, "h2"},            // malformed server list
      {{2, 'a', 'b', 1, 'z'}, {1, 'a', 1, 'z'}, TSRL_NPN_NEGOTIATED, "z"},  // lengths must match
      {{1, 'z'}, {1, 'a', 9, 'z'}, TSRL_NPN_NO_OVERLAP, "a"},  // a malformed client entry stops
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.chosen);
    // Both outputs start with values that no row expects, so a null pointer and a zero length
    // prove that the call wrote them.
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    unsigned char outlen = 99;
    EXPECT_EQ(SSL_select_next_proto(&out, &outlen, r.server.data(),
                                    static_cast<unsigned>(r.server.size()), r.client.data(),
                                    static_cast<unsigned>(r.client.size())),
              r.result);
    if (r.chosen == "-") {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(outlen, 0);
    } else {
      ASSERT_NE(out, nullptr);
      // The chosen name is not terminated, so the string must be built from the pointer and outlen
      // together.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outlen), r.chosen);
    }
  }
}

TEST_F(SslQueries, TheServerNameFollowsTheRoleAndTheResumedSession) {
  // Only the host-name type, 0 in the calls below, has a name to report; type 1 gives null
  // whatever the state.
  EXPECT_EQ(SSL_get_servername(ssl_, 1), nullptr);
  sc_->server = 0;
  // A client before its handshake: its own name, else a pre-TLS 1.3 session's.
  sc_->session = session_with_host(TLS1_2_VERSION, "old.example");
  EXPECT_STREQ(SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name), "old.example");
  EXPECT_EQ(SSL_get_servername_type(ssl_), TLSEXT_NAMETYPE_host_name);
  // The connection's own name now wins over the one in the session. Setting null two lines on
  // removes it again, so that the following steps can see whether the session's name is used.
  ASSERT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_HOST_NAME, 0, const_cast<char*>("new.example")), 1);
  EXPECT_STREQ(SSL_get_servername(ssl_, 0), "new.example");
  ASSERT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_HOST_NAME, 0, nullptr), 1);
  // After a resumed TLS 1.2 handshake the session's name still applies.
  sc_->statem.hand_state = 1;
  // With hand_state moved on, hit decides: 1 takes the name from the session, 0 goes back to the
  // connection's own name, which was cleared above and so is null.
  sc_->hit = 1;
  EXPECT_STREQ(SSL_get_servername(ssl_, 0), "old.example");
  sc_->hit = 0;
  EXPECT_EQ(SSL_get_servername(ssl_, 0), nullptr);
  EXPECT_EQ(SSL_get_servername_type(ssl_), -1);
  // The field holds the test's one reference, so the old session is released before the pointer is
  // overwritten.
  SSL_SESSION_free(sc_->session);
  sc_->session = session_with_host(TLS1_3_VERSION, "tls13.example");
  sc_->statem.hand_state = 0;
  // The session carries a name, but a client does not take it over from a TLS 1.3 session.
  EXPECT_EQ(SSL_get_servername(ssl_, 0), nullptr);

  // A server: the name received, or a resumed pre-TLS 1.3 session's.
  sc_->server = 1;
  sc_->handshake_func = handshake;
  ASSERT_EQ(SSL_ctrl(ssl_, SSL_CTRL_SET_HOST_NAME, 0, const_cast<char*>("recv.example")), 1);
  EXPECT_STREQ(SSL_get_servername(ssl_, 0), "recv.example");
  sc_->hit = 1;
  // The session was made as TLS 1.3 and its name is still returned: on a server with hit set, the
  // session's own version does not rule the name out.
  EXPECT_STREQ(SSL_get_servername(ssl_, 0), "tls13.example");
  // Without a handshake function the connection counts as a client.
  sc_->handshake_func = nullptr;
  // Now the client rules apply again: the session is TLS 1.3, so the connection's own name is the
  // answer although hit is still 1.
  EXPECT_STREQ(SSL_get_servername(ssl_, 0), "recv.example");
}

TEST_F(SslQueries, VersionsKindsAndFinishedValues) {
  struct Row {
    int version;
    const char* text;
  };
  const Row rows[] = {{0x0303, "TLSv1.2"}, {0x0304, "TLSv1.3"},  {0x0301, "TLSv1"},
                      {0x0302, "TLSv1.1"}, {0x0300, "SSLv3"},    {0xFEFD, "DTLSv1.2"},
                      {0xFEFF, "DTLSv1"},  {0x0100, "DTLSv0.9"}, {0x0305, "unknown"}};
  for (const Row& r : rows) {
    sc_->version = r.version;
    EXPECT_STREQ(SSL_get_version(ssl_), r.text);
    EXPECT_EQ(SSL_version(ssl_), r.version);
  }
  // The kind comes from the object's type and method, not from the version number, which is still
  // the unknown 0x0305 of the last row.
  EXPECT_EQ(SSL_is_tls(ssl_), 1);
  EXPECT_EQ(SSL_is_dtls(ssl_), 0);
  EXPECT_EQ(SSL_is_quic(ssl_), 0);
  // A QUIC stream (only its type word matters here) is QUIC version 1.
  ssl_->type = kSslTypeQuicStream;
  EXPECT_STREQ(SSL_get_version(ssl_), "QUICv1");
  EXPECT_EQ(SSL_version(ssl_), 1);
  EXPECT_EQ(SSL_client_version(ssl_), 1);
  EXPECT_EQ(SSL_is_quic(ssl_), 1);
  EXPECT_EQ(SSL_is_tls(ssl_), 0);
  // The type word is put back because the later calls, and SSL_free in TearDown, must see a TLS
  // connection.
  ssl_->type = kSslTypeTls;
  EXPECT_EQ(SSL_get_version(nullptr), nullptr);

  SSL_CTX* dctx = SSL_CTX_new(DTLS_method());
  ASSERT_NE(dctx, nullptr);
  SSL* d = SSL_new(dctx);
  ASSERT_NE(d, nullptr);
  // No handshake is needed for this answer; the context's method already settles it.
  EXPECT_EQ(SSL_is_dtls(d), 1);
  EXPECT_EQ(SSL_is_tls(d), 0);
  SSL_free(d);
  SSL_CTX_free(dctx);

  // Finished values: this side's and the peer's, cut to the buffer, full length returned.
  for (size_t i = 0; i < 12; ++i) {
    // The client's bytes run from 0x00 and the server's from 0x80, so the first byte copied tells
    // whose value was returned.
    sc_->s3.previous_client_finished[i] = static_cast<unsigned char>(i);
    sc_->s3.previous_server_finished[i] = static_cast<unsigned char>(0x80 + i);
  }
  sc_->s3.previous_client_finished_len = 12;
  sc_->s3.previous_server_finished_len = 12;
  sc_->server = 0;
  unsigned char buf[4] = {};
  // The role selects the value: for a client, its own Finished is the client's. Four of the 12
  // bytes fit, and the return value still says 12, so a caller can notice the cut.
  EXPECT_EQ(SSL_get_finished(ssl_, buf, sizeof(buf)), 12u);
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0, 1, 2, 3}));
  EXPECT_EQ(SSL_get_peer_finished(ssl_, buf, sizeof(buf)), 12u);
  EXPECT_EQ(buf[0], 0x80);
  sc_->server = 1;
  EXPECT_EQ(SSL_get_finished(ssl_, buf, 1), 12u);
  EXPECT_EQ(buf[0], 0x80);
  EXPECT_EQ(SSL_get_finished(nullptr, buf, 1), 0u);
  // Asking for the length alone copies nothing and needs no buffer, with or without a value.
  for (size_t len : {12u, 0u}) {
    sc_->s3.previous_client_finished_len = len;
    sc_->s3.previous_server_finished_len = len;
    EXPECT_EQ(SSL_get_finished(ssl_, nullptr, 0), len);
    EXPECT_EQ(SSL_get_peer_finished(ssl_, nullptr, 0), len);
  }
}

TEST_F(SslQueries, SessionStateQueries) {
  // There is no session yet, which makes the exporter fail with -1 and the queries below answer
  // null.
  EXPECT_EQ(SSL_export_keying_material(ssl_, nullptr, 0, "x", 1, nullptr, 0, 0), -1);
  EXPECT_EQ(SSL_get_current_cipher(ssl_), nullptr);
  EXPECT_EQ(SSL_get0_peer_certificate(ssl_), nullptr);
  EXPECT_EQ(SSL_get1_peer_certificate(ssl_), nullptr);
  EXPECT_EQ(SSL_get_psk_identity(ssl_), nullptr);
  SSL_SESSION* sess = SSL_SESSION_new();
  ASSERT_NE(sess, nullptr);
  unsigned char key[513];
  for (size_t i = 0; i < sizeof(key); ++i) key[i] = static_cast<unsigned char>(i);
  // A master key may have up to 512 bytes. 513 is refused, and the array is one byte larger than
  // the limit to test exactly that edge.
  EXPECT_EQ(SSL_SESSION_set1_master_key(sess, key, 513), 0);
  EXPECT_EQ(SSL_SESSION_set1_master_key(sess, key, 512), 1);
  EXPECT_EQ(SSL_SESSION_get_master_key(sess, nullptr, 0), 512u);
  unsigned char out[8];
  // Unlike the Finished calls, this returns the number of bytes copied, 8 of 512. Just a size of
  // zero asks for the full length.
  EXPECT_EQ(SSL_SESSION_get_master_key(sess, out, sizeof(out)), 8u);
  EXPECT_EQ(std::memcmp(out, key, 8), 0);
  // SSL 3.0 has no exporter.
  sc_->session = sess;
  sc_->version = SSL3_VERSION;
  EXPECT_EQ(SSL_export_keying_material(ssl_, out, 8, "x", 1, nullptr, 0, 0), -1);

  EXPECT_EQ(SSL_get_default_timeout(ssl_), 7200);
  EXPECT_EQ(SSL_get_SSL_CTX(ssl_), ctx_);
  // A connection made from TLS_method with no role set reports itself as a server.
  EXPECT_EQ(SSL_is_server(ssl_), 1);
  EXPECT_EQ(SSL_session_reused(ssl_), 0);
  EXPECT_EQ(SSL_get0_dane_tlsa(ssl_, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(SSL_get0_dane_authority(ssl_, nullptr, nullptr), -1);
  // Without a list of its own, the connection hands out the context's stack itself, so the
  // pointers are equal.
  EXPECT_EQ(SSL_get_ciphers(ssl_), ctx_->cipher_list);
  EXPECT_EQ(ssl_get_ciphers_by_id(ssl_), ctx_->cipher_list_by_id);
  EXPECT_EQ(SSL_CTX_get_ciphers(nullptr), nullptr);
}

TEST_F(SslQueries, HelloRandomsAndTheEarlyExporter) {
  for (size_t i = 0; i < 32; ++i) {
    sc_->s3.client_random[i] = static_cast<unsigned char>(i);
    sc_->s3.server_random[i] = static_cast<unsigned char>(0xA0 + i);
  }
  unsigned char buf[100] = {};
  // Size 0 asks for the length, 32. Other sizes return the bytes copied, the smaller of the size
  // and 32: 100 gives 32 and 5 gives 5.
  EXPECT_EQ(SSL_get_client_random(ssl_, buf, 0), 32u);
  EXPECT_EQ(buf[0], 0);  // nothing copied
  EXPECT_EQ(SSL_get_client_random(ssl_, buf, sizeof(buf)), 32u);
  EXPECT_EQ(buf[31], 31);
  EXPECT_EQ(buf[32], 0);
  EXPECT_EQ(SSL_get_server_random(ssl_, buf, 5), 5u);  // the rest keeps the client random
  EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 5}));
  EXPECT_EQ(SSL_get_client_random(nullptr, buf, 5), 0u);

  // Two kinds of failure are told apart: -1 for a null connection and 0 for a version below TLS
  // 1.3, which has no early exporter.
  EXPECT_EQ(SSL_export_keying_material_early(nullptr, buf, 8, "x", 1, nullptr, 0), -1);
  sc_->version = TLS1_2_VERSION;
  EXPECT_EQ(SSL_export_keying_material_early(ssl_, buf, 8, "x", 1, nullptr, 0), 0);
}

TEST_F(SslQueries, HandshakeRoundTripFromTheClientTimeStamps) {
  uint64_t rtt = 77;
  EXPECT_EQ(SSL_get_handshake_rtt(ssl_, &rtt), 0);  // no stamps, as on a server
  // A result of 0 leaves the output as it was.
  EXPECT_EQ(rtt, 77u);
  sc_->ts_msg_write = 5'000'000;
  sc_->ts_msg_read = 5'250'999;
  EXPECT_EQ(SSL_get_handshake_rtt(ssl_, &rtt), 1);
  // The stamps differ by 250,999; the result is that divided by 1000 and rounded down.
  EXPECT_EQ(rtt, 250u);
  sc_->ts_msg_read = 4'000'000;
  // A read stamp earlier than the write stamp is reported as an error, not as a huge unsigned
  // span.
  EXPECT_EQ(SSL_get_handshake_rtt(ssl_, &rtt), -1);
  EXPECT_EQ(SSL_get_handshake_rtt(nullptr, &rtt), -1);
}

// A TLS connection, and in places a null one, gets a fixed answer from the stream calls, with
// outputs left alone.
TEST_F(SslQueries, QuicCallsGiveTheirTlsAnswers) {
  EXPECT_EQ(SSL_get_stream_id(ssl_), UINT64_MAX);
  EXPECT_EQ(SSL_get_stream_type(ssl_), 3);
  EXPECT_EQ(SSL_get_stream_type(nullptr), 3);
  EXPECT_EQ(SSL_is_connection(ssl_), 1);
  EXPECT_EQ(SSL_is_connection(nullptr), 1);
  EXPECT_EQ(SSL_get0_connection(ssl_), ssl_);
  EXPECT_EQ(SSL_get_blocking_mode(ssl_), -1);
  EXPECT_EQ(SSL_set_blocking_mode(ssl_, 1), 0);
  EXPECT_EQ(SSL_new_stream(ssl_, 0), nullptr);
  EXPECT_EQ(SSL_accept_stream(ssl_, 0), nullptr);
  EXPECT_EQ(SSL_is_stream_local(ssl_), -1);
  uint64_t code = 5;
  EXPECT_EQ(SSL_get_stream_read_error_code(ssl_, &code), -1);
  EXPECT_EQ(code, 5u);
  EXPECT_EQ(SSL_get_conn_close_info(ssl_, nullptr, 0), -1);
  EXPECT_EQ(SSL_get_stream_read_state(ssl_), SSL_STREAM_STATE_NONE);
  // None of the calls above may leave an error behind. The two value calls below do, and the queue
  // is cleared between them so that the second reason is known to be the second call's.
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(SSL_set_value_uint(ssl_, 0, 0, 1), 0);
  EXPECT_EQ(tsrl::test::last_reason(), SSL_R_UNSUPPORTED_PROTOCOL);
  ERR_clear_error();
  EXPECT_EQ(SSL_get_value_uint(nullptr, 0, 0, &code), 0);
  EXPECT_EQ(tsrl::test::last_reason(), SSL_R_UNSUPPORTED_PROTOCOL);

  EXPECT_EQ(SSL_want(nullptr), 1);
  sc_->rwstate = 3;
  // rwstate is returned unchanged, and a null connection answers 1.
  EXPECT_EQ(SSL_want(ssl_), 3);
  BIO_POLL_DESCRIPTOR d{};
  EXPECT_EQ(SSL_get_rpoll_descriptor(ssl_, &d), 0);  // no read BIO
}

}  // namespace
