// The client's message processors and constructors over hand-made bodies: each truncation,
// length error and out-of-range value gets its alert and reason, and the well-formed bodies
// leave the state the handshake goes on with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/packet.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_clnt.h"
#include "ssl/statem/statem_local.h"
#include "support/cert_keys.h"
#include "support/err_peek.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "tessrel/buffer.h"
#include "tessrel/err.h"
#include "tessrel/rsa.h"
#include "tessrel/ssl_reasons.h"

namespace {

using Bytes = std::vector<unsigned char>;
using tsrl::clnt::kCertReqSend;
using tsrl::test::KeyConn;
using tsrl::test::last_reason;

using ClientMessages = tsrl::test::OpenerTest;

// The packet is set up over the vector's own storage, so the vector has to stay alive while the
// packet is read. That is why each test names its body in a variable before calling this.
PACKET packet_of(const Bytes& b) {
  PACKET p;
  EXPECT_TRUE(PACKET_buf_init(&p, b.data(), b.size()));
  return p;
}

// Each inner brace list is a run of byte values: {33} is one byte holding 33, not 33 zero bytes.
// So cat({{0x03, 0x03}, kRandom}) is 2 + 32 = 34 bytes, in the order written.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The parentheses matter: they select the count-and-value constructor, while braces would make a
// two-byte vector of n and v.
Bytes repeat(unsigned char v, size_t n) { return Bytes(n, v); }

// The alert a fatal error sent and the reason it recorded.
struct Failure {
  // The description byte of the alert, taken from send_alert[1]; send_alert[0] is the level, which
  // only the warning tests look at.
  int alert;
  int reason;
};
// The alert belongs to this connection, but the reason comes from the error queue, so read it
// before another connection records an error of its own.
Failure failure(SSL_CONNECTION* s) { return {s->s3.send_alert[1], last_reason()}; }

// A builder run into a growable buffer; the bytes written, or none when it failed.
template <typename F>
std::optional<Bytes> build(F&& f) {
  // The result tells failure from an empty message: a builder that succeeds and writes nothing
  // gives a present vector of size 0, and only a failure gives no value.
  BUF_MEM* buf = BUF_MEM_new();
  WPACKET pkt;
  if (buf == nullptr || !WPACKET_init(&pkt, buf)) {
    BUF_MEM_free(buf);
    return std::nullopt;
  }
  std::optional<Bytes> out;
  size_t len = 0;
  // The chain stops at the first failure, so a packet whose builder refused is not finished but
  // goes to the cleanup branch.
  if (f(&pkt) && WPACKET_get_total_written(&pkt, &len) && WPACKET_finish(&pkt)) {
    // The bytes are copied out here because buf owns them and is freed before the function
    // returns.
    const auto* p = reinterpret_cast<const unsigned char*>(buf->data);
    out = Bytes(p, p + len);
  } else {
    // A builder may fail with length-prefixed parts still open; the cleanup releases that
    // bookkeeping, which lives outside buf.
    WPACKET_cleanup(&pkt);
  }
  BUF_MEM_free(buf);
  return out;
}

// A TLS 1.2 client connection with its suite.
struct Tls12Client {
  // Puts the connection in the middle of a handshake without exchanging a message: suite, version
  // and range are written straight into it, so a test can call one processor or constructor
  // directly.
  explicit Tls12Client(const char* suite) : c(tlsv1_2_client_method(), false) {
    EXPECT_TRUE(c.ok());
    EXPECT_TRUE(c.set_suite(suite));
    c.sc()->version = TLS1_2_VERSION;
    // The enabled range a ClientHello left.
    c.sc()->s3.min_ver = TLS1_VERSION;
    c.sc()->s3.max_ver = TLS1_2_VERSION;
    // Marks a handshake as running. The HelloRequest test that needs an idle connection sets this
    // back to 0.
    c.sc()->statem.in_init = 1;
    // Drops whatever the setup queued, so that the reason a test reads afterwards comes from the
    // call under test.
    ERR_clear_error();
  }
  SSL_CONNECTION* s() { return c.sc(); }
  KeyConn c;
};

const Bytes kRandom = repeat(0x5a, 32);
// TLS 1.3 gives a HelloRetryRequest the form of a ServerHello and tells it apart by this fixed
// random, which is why it can be fed to tls_process_server_hello.
const Bytes kHrrRandom =
    tsrl::test::from_hex("cf21ad74e59a6111be1d8c021e65b891c2a211167abb8c5e079e09e2c8a8339c");

TEST_F(ClientMessages, ServerHelloLengthErrors) {
  struct Case {
    const char* name;
    Bytes body;
    int alert;
    int reason;
  };
  // Version and random, 34 bytes that parse, so the cases built on it fail at the session id or
  // later.
  const Bytes head = cat({{0x03, 0x03}, kRandom});
  // Each body goes wrong in one field. {5, 1, 2} promises five session id bytes and has two; {0,
  // 5, 0, 0} promises five extension bytes and has two; {0, 0, 9} promises none and leaves one
  // over. The 33-byte session id is all there but exceeds the limit of 32, so it is an illegal
  // parameter and not a decode error.
  const Case kCases[] = {
      {"no version", {0x03}, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH},
      {"short random", cat({{0x03, 0x03}, repeat(1, 31)}), TSRL_AD_DECODE_ERROR,
       SSL_R_LENGTH_MISMATCH},
      {"session id past the end", cat({head, {5, 1, 2}}), TSRL_AD_DECODE_ERROR,
       SSL_R_LENGTH_MISMATCH},
      {"33-byte session id", cat({head, {33}, repeat(7, 33), {0xc0, 0x2f, 0}}),
       TSRL_AD_ILLEGAL_PARAMETER, SSL_R_SSL3_SESSION_ID_TOO_LONG},
      {"no compression byte", cat({head, {0}, {0xc0, 0x2f}}), TSRL_AD_DECODE_ERROR,
       SSL_R_LENGTH_MISMATCH},
      {"extensions block too long", cat({head, {0}, {0xc0, 0x2f, 0}, {0, 5, 0, 0}}),
       TSRL_AD_DECODE_ERROR, SSL_R_BAD_LENGTH},
      {"bytes after the extensions", cat({head, {0}, {0xc0, 0x2f, 0}, {0, 0, 9}}),
       TSRL_AD_DECODE_ERROR, SSL_R_BAD_LENGTH},
  };
  for (const Case& c : kCases) {
    // A new connection for each case, since a fatal error leaves the old one in the error state
    // and its alert in place.
    Tls12Client cl("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
    PACKET p = packet_of(c.body);
    EXPECT_EQ(tls_process_server_hello(cl.s(), &p), MSGPROC_ERROR) << c.name;
    const Failure f = failure(cl.s());
    EXPECT_EQ(f.alert, c.alert) << c.name;
    EXPECT_EQ(f.reason, c.reason) << c.name;
  }
}

TEST_F(ClientMessages, ASecondHelloRetryRequestIsUnexpected) {
  KeyConn c(tlsv1_3_client_method(), false);
  ASSERT_TRUE(c.ok());
  SSL_CONNECTION* s = c.sc();
  s->statem.in_init = 1;
  // One retry request counts as already received. The body below is well formed, so it is refused
  // for its position in the handshake and not for its content.
  s->hello_retry_request = kSslHrrPending;
  // After the random come an empty session id, suite 0x1301, null compression and an empty
  // extensions block.
  const Bytes body = cat({{0x03, 0x03}, kHrrRandom, {0}, {0x13, 0x01, 0}, {0, 0}});
  PACKET p = packet_of(body);
  EXPECT_EQ(tls_process_server_hello(s, &p), MSGPROC_ERROR);
  const Failure f = failure(s);
  EXPECT_EQ(f.alert, TSRL_AD_UNEXPECTED_MESSAGE);
  EXPECT_EQ(f.reason, SSL_R_UNEXPECTED_MESSAGE);
}

TEST_F(ClientMessages, TheServersSuiteMustBeKnownAndOffered) {
  Tls12Client cl("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  // The configured list stands for the offer: with this one entry, any other suite the server
  // names was not offered.
  ASSERT_EQ(SSL_set_cipher_list(&cl.s()->ssl, "ECDHE-RSA-AES128-GCM-SHA256"), 1);
  // Removes the suite the constructor set, so that none is chosen when the server's answer
  // arrives.
  cl.s()->s3.new_cipher = nullptr;
  const unsigned char unknown[2] = {0xfe, 0xfe};
  EXPECT_EQ(set_client_ciphersuite(cl.s(), unknown), 0);
  EXPECT_EQ(failure(cl.s()).reason, SSL_R_UNKNOWN_CIPHER_RETURNED);
  EXPECT_EQ(failure(cl.s()).alert, TSRL_AD_ILLEGAL_PARAMETER);

  Tls12Client other("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  ASSERT_EQ(SSL_set_cipher_list(&other.s()->ssl, "ECDHE-RSA-AES128-GCM-SHA256"), 1);
  // Unlike 0xfefe, this is a suite the library knows. It passes the lookup and is refused one step
  // later because the list lacks it, hence the different reason.
  const unsigned char not_offered[2] = {0xc0, 0x30};
  EXPECT_EQ(set_client_ciphersuite(other.s(), not_offered), 0);
  EXPECT_EQ(failure(other.s()).reason, SSL_R_WRONG_CIPHER_RETURNED);

  Tls12Client good("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  ASSERT_EQ(SSL_set_cipher_list(&good.s()->ssl, "ECDHE-RSA-AES128-GCM-SHA256"), 1);
  const unsigned char offered[2] = {0xc0, 0x2f};
  EXPECT_EQ(set_client_ciphersuite(good.s(), offered), 1);
  // The id is the two wire bytes in the low half under the prefix 0x0300: c0 2f becomes
  // 0x0300c02f.
  EXPECT_EQ(good.s()->s3.new_cipher->id, 0x0300c02fu);

  // A resumed session below TLS 1.3 must keep its suite.
  Tls12Client resumed("TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384");
  ASSERT_EQ(SSL_set_cipher_list(&resumed.s()->ssl, "ECDHE-RSA-AES128-GCM-SHA256"), 1);
  // The server picks 0xc02f, which is known and offered and was accepted just above. It fails here
  // because the resumed connection was set up with the AES-256 suite and hit is set.
  resumed.s()->hit = 1;
  EXPECT_EQ(set_client_ciphersuite(resumed.s(), offered), 0);
  EXPECT_EQ(failure(resumed.s()).reason, SSL_R_OLD_SESSION_CIPHER_NOT_RETURNED);
}

TEST_F(ClientMessages, HelloVerifyRequestKeepsTheCookie) {
  KeyConn c(dtlsv1_2_client_method(), false);
  ASSERT_TRUE(c.ok());
  SSL_CONNECTION* s = c.sc();
  s->statem.in_init = 1;
  // Version 0xfefd, then a one-byte cookie length and the four cookie bytes.
  const Bytes body = cat({{0xfe, 0xfd, 4}, {9, 8, 7, 6}});
  PACKET p = packet_of(body);
  EXPECT_EQ(dtls_process_hello_verify(s, &p), MSGPROC_FINISHED_READING);
  EXPECT_EQ(Bytes(s->dtls_cookie, s->dtls_cookie + s->dtls_cookie_len), (Bytes{9, 8, 7, 6}));
  // The length byte still says 4 but only one byte follows. The connection can be reused for this
  // because the first call succeeded.
  const Bytes cut = {0xfe, 0xfd, 4, 9};
  p = packet_of(cut);
  EXPECT_EQ(dtls_process_hello_verify(s, &p), MSGPROC_ERROR);
  EXPECT_EQ(failure(s).reason, SSL_R_LENGTH_MISMATCH);
  EXPECT_EQ(failure(s).alert, TSRL_AD_DECODE_ERROR);
}

TEST_F(ClientMessages, Tls12SessionTicket) {
  // An empty ticket: the server changed its mind, nothing is stored.
  Tls12Client empty("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  // Kept to show that the connection still holds the very same session object afterwards, not an
  // equal copy.
  SSL_SESSION* before = empty.s()->session;
  // A four-byte lifetime hint of 60 seconds, then a two-byte ticket length of 0.
  const Bytes none = {0, 0, 0, 60, 0, 0};
  PACKET p = packet_of(none);
  EXPECT_EQ(tls_process_new_session_ticket(empty.s(), &p), MSGPROC_CONTINUE_READING);
  EXPECT_EQ(empty.s()->session, before);
  EXPECT_EQ(empty.s()->session->tick, nullptr);

  // The ticket must be exactly the rest of the body.
  for (const Bytes& bad : {Bytes{0, 0, 0, 60, 0, 4, 'a', 'b', 'c'},
                           Bytes{0, 0, 0, 60, 0, 2, 'a', 'b', 'c'}, Bytes{0, 0, 0}}) {
    // The three bodies promise 4 bytes with 3 present, promise 2 with 3 present, and stop inside
    // the four-byte lifetime. Too long, too short and cut off all end in the same reason.
    Tls12Client cl("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
    p = packet_of(bad);
    EXPECT_EQ(tls_process_new_session_ticket(cl.s(), &p), MSGPROC_ERROR);
    EXPECT_EQ(failure(cl.s()).reason, SSL_R_LENGTH_MISMATCH);
    EXPECT_EQ(failure(cl.s()).alert, TSRL_AD_DECODE_ERROR);
  }

  // A ticket becomes the session's, and its SHA-256 the session id (FIPS 180-2 "abc").
  Tls12Client cl("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  // Lifetime 0x1c20 = 7200 seconds and ticket length 3, the values checked below.
  const Bytes abc = {0, 0, 0x1c, 0x20, 0, 3, 'a', 'b', 'c'};
  p = packet_of(abc);
  EXPECT_EQ(tls_process_new_session_ticket(cl.s(), &p), MSGPROC_CONTINUE_READING);
  // Fetched only after the call, so the checks look at whichever session the connection holds now,
  // even if the processor replaced it.
  SSL_SESSION* sess = cl.s()->session;
  ASSERT_EQ(sess->ticklen, 3u);
  EXPECT_EQ(std::memcmp(sess->tick, "abc", 3), 0);
  EXPECT_EQ(sess->tick_lifetime_hint, 7200u);
  // A TLS 1.2 ticket message has no such field, so it has to be zero.
  EXPECT_EQ(sess->tick_age_add, 0u);
  EXPECT_EQ(sess->not_resumable, 0);
  EXPECT_EQ(
      Bytes(sess->session_id, sess->session_id + sess->session_id_length),
      tsrl::test::from_hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST_F(ClientMessages, CertificateStatusBody) {
  struct Case {
    const char* name;
    Bytes body;
    int alert;
    int reason;
  };
  // The layout is one type byte, a three-byte length and the response. The first body has a
  // correct length, so only its type 2 is at fault. An empty response parses without a length
  // error and is reported as an internal error instead.
  const Case kCases[] = {
      {"not OCSP", {2, 0, 0, 1, 0x30}, TSRL_AD_DECODE_ERROR, SSL_R_UNSUPPORTED_STATUS_TYPE},
      {"length past the end", {1, 0, 0, 3, 0x30}, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH},
      {"bytes after the response",
       {1, 0, 0, 1, 0x30, 0},
       TSRL_AD_DECODE_ERROR,
       SSL_R_LENGTH_MISMATCH},
      {"empty response", {1, 0, 0, 0}, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB},
  };
  for (const Case& c : kCases) {
    Tls12Client cl("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
    PACKET p = packet_of(c.body);
    EXPECT_EQ(tls_process_cert_status(cl.s(), &p), MSGPROC_ERROR) << c.name;
    EXPECT_EQ(failure(cl.s()).alert, c.alert) << c.name;
    EXPECT_EQ(failure(cl.s()).reason, c.reason) << c.name;
  }
  Tls12Client cl("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  const Bytes good = {1, 0, 0, 2, 0x30, 0x00};
  PACKET p = packet_of(good);
  EXPECT_EQ(tls_process_cert_status(cl.s(), &p), MSGPROC_CONTINUE_READING);
  // Only the response itself is stored, without the type byte and the length: 6 bytes of body
  // leave 2.
  EXPECT_EQ(Bytes(cl.s()->ext.ocsp_resp, cl.s()->ext.ocsp_resp + cl.s()->ext.ocsp_resp_len),
            (Bytes{0x30, 0x00}));
}

TEST_F(ClientMessages, EmptyBodiesAndRenegotiationRequests) {
  Tls12Client done("TLS_RSA_WITH_AES_128_GCM_SHA256");
  // ServerHelloDone and HelloRequest both have empty bodies, so a single byte is already too much.
  const Bytes one = {0};
  PACKET p = packet_of(one);
  EXPECT_EQ(tls_process_server_done(done.s(), &p), MSGPROC_ERROR);
  EXPECT_EQ(failure(done.s()).reason, SSL_R_LENGTH_MISMATCH);

  Tls12Client req("TLS_RSA_WITH_AES_128_GCM_SHA256");
  p = packet_of(one);
  EXPECT_EQ(tls_process_hello_req(req.s(), &p), MSGPROC_ERROR);
  EXPECT_EQ(failure(req.s()).alert, TSRL_AD_DECODE_ERROR);

  // With renegotiation refused, a warning answers the request and no handshake starts.
  Tls12Client refuse("TLS_RSA_WITH_AES_128_GCM_SHA256");
  refuse.s()->options |= SSL_OP_NO_RENEGOTIATION;
  // Outside a handshake, where a HelloRequest would otherwise ask the client to start a new one.
  refuse.s()->statem.in_init = 0;
  const Bytes empty;
  p = packet_of(empty);
  EXPECT_EQ(tls_process_hello_req(refuse.s(), &p), MSGPROC_FINISHED_READING);
  EXPECT_EQ(refuse.s()->s3.send_alert[0], TSRL_AL_WARNING);
  EXPECT_EQ(refuse.s()->s3.send_alert[1], TSRL_AD_NO_RENEGOTIATION);
  // The refusal leaves the connection usable: no renegotiation is pending and the state machine is
  // not in error.
  EXPECT_EQ(refuse.s()->renegotiate, 0);
  EXPECT_FALSE(tsrl_statem_in_error(refuse.s()));
}

TEST_F(ClientMessages, NextProtocolIsPaddedToThirtyTwoBytes) {
  struct Case {
    std::string selection;
    size_t body;
  };
  // The body is a length byte, the selection, a pad length byte and the padding, filled up to a
  // multiple of 32. Six bytes: 6 + 2 = 8, pad 24, total 32. Thirty bytes: 30 + 2 is already 32,
  // yet a full 32 of padding is added, total 64. None: pad 30, total 32.
  for (const Case& c : {Case{"abcdef", 32}, Case{std::string(30, 'p'), 64}, Case{"", 32}}) {
    Tls12Client cl("TLS_RSA_WITH_AES_128_GCM_SHA256");
    Bytes sel(c.selection.begin(), c.selection.end());
    // The connection only borrows the vector's memory here.
    cl.s()->ext.npn = sel.data();
    cl.s()->ext.npn_len = sel.size();
    const auto out = build([&](WPACKET* pkt) { return tls_construct_next_proto(cl.s(), pkt); });
    // Taken back before the assertions, which may leave the test early: the connection must not be
    // destroyed while it still points at memory the vector owns.
    cl.s()->ext.npn = nullptr;
    cl.s()->ext.npn_len = 0;
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->size(), c.body) << c.selection;
    EXPECT_EQ((*out)[0], sel.size());
    EXPECT_EQ(Bytes(out->begin() + 1, out->begin() + 1 + sel.size()), sel);
    // The pad length byte sits right after the selection, at index 1 + 6 = 7 for "abcdef".
    const size_t pad = (*out)[1 + sel.size()];
    EXPECT_EQ(pad, c.body - 2 - sel.size());
    EXPECT_EQ(Bytes(out->end() - pad, out->end()), repeat(0, pad));
  }
}

TEST_F(ClientMessages, EndOfEarlyDataOnlyAfterEarlyData) {
  KeyConn c(tlsv1_3_client_method(), false);
  ASSERT_TRUE(c.ok());
  SSL_CONNECTION* s = c.sc();
  s->statem.in_init = 1;
  s->early_data_state = kSslEarlyDataWriteRetry;
  auto out = build([&](WPACKET* pkt) { return tls_construct_end_of_early_data(s, pkt); });
  // The message has no body, so success shows as a present but empty result; the refused call
  // below gives no value at all.
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->empty());
  EXPECT_EQ(s->early_data_state, kSslEarlyDataFinishedWriting);
  // With no early data sent there is nothing to end, and the same constructor must refuse to run.
  s->early_data_state = kSslEarlyDataNone;
  out = build([&](WPACKET* pkt) { return tls_construct_end_of_early_data(s, pkt); });
  EXPECT_FALSE(out.has_value());
  EXPECT_EQ(last_reason(), ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
}

TEST_F(ClientMessages, CertificateRequestBelowTls13) {
  // Types, signature schemes and an empty CA list.
  const Bytes good = {1, 1, 0, 4, 0x04, 0x01, 0x08, 0x04, 0, 0};
  Tls12Client cl("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  PACKET p = packet_of(good);
  // The answer is to continue processing, not reading: choosing a client certificate still
  // follows, as the tests of tls_prepare_client_certificate show.
  EXPECT_EQ(tls_process_certificate_request(cl.s(), &p), MSGPROC_CONTINUE_PROCESSING);
  EXPECT_EQ(cl.s()->cert_request_state, kCertReqSend);
  EXPECT_EQ(Bytes(cl.s()->s3.ctype, cl.s()->s3.ctype + cl.s()->s3.ctype_len), Bytes{1});

  // The first body promises two certificate types and has one; the second promises five bytes of
  // signature schemes and has two.
  for (const Bytes& bad : {Bytes{2, 1}, Bytes{1, 1, 0, 5, 0x04, 0x01}}) {
    Tls12Client b("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
    p = packet_of(bad);
    EXPECT_EQ(tls_process_certificate_request(b.s(), &p), MSGPROC_ERROR);
    EXPECT_EQ(failure(b.s()).alert, TSRL_AD_DECODE_ERROR);
    EXPECT_EQ(failure(b.s()).reason, SSL_R_LENGTH_MISMATCH);
  }
}

// ---- Key exchange ----

TEST_F(ClientMessages, ServerKeyExchangeRefusals) {
  struct Case {
    const char* name;
    const char* suite;
    Bytes body;
    int alert;
    int reason;
  };
  // Which fields are read depends on the suite: a hint for PSK, a curve and point for ECDHE, a
  // prime first for DHE. The long hint has length 0x0101 = 257 with every byte present, so the
  // limit of 256 is what refuses it. In the ECDHE bodies 3 means a named group, 23 is P-256 and 65
  // is the length of an uncompressed point, which starts with 4.
  const Case kCases[] = {
      {"257-byte identity hint", "TLS_PSK_WITH_AES_128_GCM_SHA256",
       cat({{0x01, 0x01}, repeat('h', 257)}), TSRL_AD_HANDSHAKE_FAILURE,
       SSL_R_DATA_LENGTH_TOO_LONG},
      {"hint past the end",
       "TLS_PSK_WITH_AES_128_GCM_SHA256",
       {0, 5, 'h'},
       TSRL_AD_DECODE_ERROR,
       SSL_R_LENGTH_MISMATCH},
      {"plain PSK with extra bytes",
       "TLS_PSK_WITH_AES_128_GCM_SHA256",
       {0, 1, 'h', 0},
       TSRL_AD_DECODE_ERROR,
       SSL_R_EXTRA_DATA_IN_MESSAGE},
      {"explicit prime curve",
       "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
       {1, 0, 23, 1, 4},
       TSRL_AD_ILLEGAL_PARAMETER,
       SSL_R_WRONG_CURVE},
      {"explicit char2 curve",
       "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
       {2, 0, 23, 1, 4},
       TSRL_AD_ILLEGAL_PARAMETER,
       SSL_R_WRONG_CURVE},
      {"unknown named group",
       "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
       {3, 0xfe, 0xfe, 1, 4},
       TSRL_AD_ILLEGAL_PARAMETER,
       SSL_R_WRONG_CURVE},
      {"truncated curve",
       "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
       {3, 0},
       TSRL_AD_DECODE_ERROR,
       SSL_R_LENGTH_TOO_SHORT},
      {"point past the end",
       "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
       {3, 0, 23, 65, 4},
       TSRL_AD_DECODE_ERROR,
       SSL_R_LENGTH_MISMATCH},
      {"point not on the curve", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
       cat({{3, 0, 23, 65, 4}, repeat(1, 64)}), TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_ECPOINT},
      {"DH prime past the end",
       "TLS_DHE_RSA_WITH_AES_128_GCM_SHA256",
       {0, 9, 1},
       TSRL_AD_DECODE_ERROR,
       SSL_R_LENGTH_MISMATCH},
  };
  for (const Case& c : kCases) {
    // The suite comes from the case, because it decides how the body is parsed.
    Tls12Client cl(c.suite);
    PACKET p = packet_of(c.body);
    EXPECT_EQ(tls_process_key_exchange(cl.s(), &p), MSGPROC_ERROR) << c.name;
    EXPECT_EQ(failure(cl.s()).alert, c.alert) << c.name;
    EXPECT_EQ(failure(cl.s()).reason, c.reason) << c.name;
  }
}

TEST_F(ClientMessages, TheIdentityHintIsStoredOrRemoved) {
  Tls12Client cl("TLS_PSK_WITH_AES_128_GCM_SHA256");
  const Bytes hint = {0, 3, 'h', 'i', '!'};
  PACKET p = packet_of(hint);
  EXPECT_EQ(tls_process_key_exchange(cl.s(), &p), MSGPROC_CONTINUE_READING);
  ASSERT_NE(cl.s()->session->psk_identity_hint, nullptr);
  // The hint has no terminator on the wire; the stored copy has one and can be read as a C string.
  EXPECT_STREQ(cl.s()->session->psk_identity_hint, "hi!");
  // Sent on the same connection, so that there is a stored hint for the empty one to remove.
  const Bytes empty = {0, 0};
  p = packet_of(empty);
  EXPECT_EQ(tls_process_key_exchange(cl.s(), &p), MSGPROC_CONTINUE_READING);
  EXPECT_EQ(cl.s()->session->psk_identity_hint, nullptr);
}

TEST_F(ClientMessages, ASignedExchangeWithoutAServerKeyFails) {
  // A valid P-256 point (the generator, SEC 2 section 2.4.2) but no server certificate.
  const Bytes g = tsrl::test::from_hex(
      "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
      "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
  Tls12Client cl("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256");
  // The body ends after the point and carries no signature. The reason is still the missing
  // certificate and not a length error, so the key is looked for before the signature is read.
  const Bytes body = cat({{3, 0, 23, 65}, g});
  PACKET p = packet_of(body);
  EXPECT_EQ(tls_process_key_exchange(cl.s(), &p), MSGPROC_ERROR);
  EXPECT_EQ(failure(cl.s()).alert, TSRL_AD_HANDSHAKE_FAILURE);
  EXPECT_EQ(failure(cl.s()).reason, SSL_R_MISSING_SIGNING_CERT);
}

// The key length psk_cb claims, set by the test before each run; it need not match the 16 bytes
// the callback writes.
unsigned g_psk_result = 0;
unsigned psk_cb(SSL*, const char*, char* identity, unsigned max_identity, unsigned char* psk,
                unsigned max_psk) {
  // Checks the room before writing. A return of 0 means no identity was found, so a buffer smaller
  // than expected would show up as a failed handshake.
  if (max_identity < 256 || max_psk < 512) return 0;
  std::strcpy(identity, "client1");
  std::memset(psk, 0x11, 16);
  return g_psk_result;
}

TEST_F(ClientMessages, PskClientKeyExchange) {
  struct Case {
    unsigned result;
    int alert;
    int reason;
  };
  // 513 is one more than the 512 bytes of key the callback asks room for and is refused as an
  // internal error; 0 says the callback knows no identity.
  for (const Case& c : {Case{513, TSRL_AD_HANDSHAKE_FAILURE, ERR_R_INTERNAL_ERROR},
                        Case{0, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_PSK_IDENTITY_NOT_FOUND}}) {
    Tls12Client cl("TLS_PSK_WITH_AES_128_GCM_SHA256");
    SSL_set_psk_client_callback(&cl.s()->ssl, psk_cb);
    g_psk_result = c.result;
    EXPECT_FALSE(build([&](WPACKET* pkt) {
                   return tls_construct_client_key_exchange(cl.s(), pkt);
                 }).has_value());
    EXPECT_EQ(failure(cl.s()).alert, c.alert) << c.result;
    EXPECT_EQ(failure(cl.s()).reason, c.reason) << c.result;
    // A refused key must not stay on the connection.
    EXPECT_EQ(cl.s()->s3.psk, nullptr);
  }
  Tls12Client nocb("TLS_PSK_WITH_AES_128_GCM_SHA256");
  EXPECT_FALSE(build([&](WPACKET* pkt) {
                 return tls_construct_client_key_exchange(nocb.s(), pkt);
               }).has_value());
  EXPECT_EQ(failure(nocb.s()).reason, SSL_R_PSK_NO_CLIENT_CB);

  Tls12Client cl("TLS_PSK_WITH_AES_128_GCM_SHA256");
  SSL_set_psk_client_callback(&cl.s()->ssl, psk_cb);
  g_psk_result = 16;
  const auto out =
      build([&](WPACKET* pkt) { return tls_construct_client_key_exchange(cl.s(), pkt); });
  ASSERT_TRUE(out.has_value());
  // The identity goes out with a two-byte length and without its terminator: "client1" is 0, 7 and
  // seven characters.
  EXPECT_EQ(*out, cat({{0, 7}, Bytes{'c', 'l', 'i', 'e', 'n', 't', '1'}}));
  ASSERT_EQ(cl.s()->s3.psklen, 16u);
  EXPECT_EQ(Bytes(cl.s()->s3.psk, cl.s()->s3.psk + 16), repeat(0x11, 16));
  EXPECT_STREQ(cl.s()->session->psk_identity, "client1");
}

TEST_F(ClientMessages, RsaPremasterCarriesTheOfferedVersion) {
  EVP_PKEY* key = tsrl::test::cert_key_generate("RSA");
  ASSERT_NE(key, nullptr);
  for (const int version : {TLS1_2_VERSION, SSL3_VERSION}) {
    Tls12Client cl("TLS_RSA_WITH_AES_128_GCM_SHA256");
    SSL_CONNECTION* s = cl.s();
    s->version = version;
    // A client that offered TLS 1.3 writes 0x0303 in its hello.
    s->client_version = TLS1_2_VERSION;
    // The session takes over one reference and drops it with the connection, while the test needs
    // the key for decryption and for the next round. The test's own reference is released after
    // the loop.
    ASSERT_EQ(EVP_PKEY_up_ref(key), 1);
    // The bare public key stands in for a server certificate, so the test needs no chain.
    s->session->peer_rpk = key;
    const auto out = build([&](WPACKET* pkt) { return tls_construct_client_key_exchange(s, pkt); });
    ASSERT_TRUE(out.has_value()) << version;
    // TLS wraps the 256-byte ciphertext in a 2-byte length, SSL 3.0 does not.
    Bytes ct = *out;
    if (version != SSL3_VERSION) {
      ASSERT_EQ(ct.size(), 258u);
      // 256 is 0x0100, so the length bytes are 1 and 0, and the body is 2 + 256 = 258 bytes.
      EXPECT_EQ(ct[0], 1);
      EXPECT_EQ(ct[1], 0);
      ct.erase(ct.begin(), ct.begin() + 2);
    } else {
      ASSERT_EQ(ct.size(), 256u);
    }
    EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new(key, nullptr);
    ASSERT_NE(dctx, nullptr);
    unsigned char pms[256];
    // Goes in as the size of the buffer and comes back as the length of the plaintext.
    size_t pmslen = sizeof(pms);
    ASSERT_EQ(EVP_PKEY_decrypt_init(dctx), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(dctx, RSA_PKCS1_PADDING), 1);
    ASSERT_EQ(EVP_PKEY_decrypt(dctx, pms, &pmslen, ct.data(), ct.size()), 1);
    EVP_PKEY_CTX_free(dctx);
    ASSERT_EQ(pmslen, 48u);
    // Both rounds expect 03 03, although the second one runs as SSL 3.0: the version comes from
    // client_version, so the server can notice a downgrade.
    EXPECT_EQ(pms[0], 0x03);
    EXPECT_EQ(pms[1], 0x03);
    // Two version bytes and 46 random ones. The connection keeps the same 48 bytes it encrypted,
    // or the two ends would derive different keys.
    ASSERT_EQ(s->s3.pmslen, 48u);
    EXPECT_EQ(std::memcmp(s->s3.pms, pms, 48), 0);
  }
  EVP_PKEY_free(key);
}

}  // namespace

namespace {

int g_cert_cb_result = 0;
int cert_cb(SSL*, void*) { return g_cert_cb_result; }
int g_client_cb_result = 0;
// Never fills in the certificate or key, so an answer of 1 claims a success it does not deliver.
int client_cert_cb(SSL*, X509**, EVP_PKEY**) { return g_client_cb_result; }

// A TLS 1.2 client answering a CertificateRequest, with a transcript begun.
struct Answering : Tls12Client {
  Answering() : Tls12Client("TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256") {
    // A handshake header of type 1 with length 0, enough to give the transcript some content.
    const unsigned char hello[4] = {1, 0, 0, 0};
    EXPECT_EQ(ssl3_init_finished_mac(s()), 1);
    EXPECT_EQ(ssl3_finish_mac(s(), hello, sizeof(hello)), 1);
    s()->cert_request_state = kCertReqSend;
  }
};

TEST_F(ClientMessages, ChoosingTheClientCertificate) {
  // The certificate callback may ask to be called again, or fail.
  {
    Answering a;
    SSL_set_cert_cb(&a.s()->ssl, cert_cb, nullptr);
    // A negative answer suspends the handshake: the step returns the state it was called with, so
    // the next call asks the same callback again.
    g_cert_cb_result = -1;
    EXPECT_EQ(tls_prepare_client_certificate(a.s(), WORK_MORE_A), WORK_MORE_A);
    EXPECT_EQ(a.s()->rwstate, TSRL_RW_X509_LOOKUP);
    // The retry on the same connection now gets a 0, which is final and fatal.
    g_cert_cb_result = 0;
    EXPECT_EQ(tls_prepare_client_certificate(a.s(), WORK_MORE_A), WORK_ERROR);
    EXPECT_EQ(failure(a.s()).reason, SSL_R_CALLBACK_FAILED);
    EXPECT_EQ(failure(a.s()).alert, TSRL_AD_INTERNAL_ERROR);
  }
  // The client-certificate callback may ask to be called again.
  {
    Answering a;
    SSL_CTX_set_client_cert_cb(a.c.ctx(), client_cert_cb);
    g_client_cb_result = -1;
    // The answer is WORK_MORE_B, not A: the step with the certificate callback is over, and the
    // retry resumes at this callback.
    EXPECT_EQ(tls_prepare_client_certificate(a.s(), WORK_MORE_A), WORK_MORE_B);
    EXPECT_EQ(a.s()->rwstate, TSRL_RW_X509_LOOKUP);
    // A success without certificate and key counts as none: an empty list, no alert.
    g_client_cb_result = 1;
    EXPECT_EQ(tls_prepare_client_certificate(a.s(), WORK_MORE_B), WORK_DONE_CONTINUE);
    EXPECT_EQ(a.s()->rwstate, TSRL_RW_NOTHING);
    EXPECT_EQ(a.s()->cert_request_state, tsrl::clnt::kCertReqEmpty);
    // The bad answer is recorded in the error queue even though the handshake goes on.
    EXPECT_EQ(last_reason(), SSL_R_BAD_DATA_RETURNED_BY_CALLBACK);
    EXPECT_FALSE(tsrl_statem_in_error(a.s()));
    // The transcript no longer needs its buffer: no CertificateVerify will be signed.
    EXPECT_EQ(a.s()->s3.handshake_buffer, nullptr);
  }
  // SSL 3.0 answers a request it cannot meet with a warning instead.
  {
    Answering a;
    // The SSL 3.0 key schedule maps the alert (TLS has no no_certificate).
    SSL_METHOD ssl3 = *tlsv1_2_client_method();
    // The change is made in a local copy, so the method table other connections share keeps its
    // own key schedule.
    ssl3.ssl3_enc = ssl3_enc_method_sslv3();
    a.s()->ssl.method = &ssl3;
    a.s()->version = SSL3_VERSION;
    EXPECT_EQ(tls_prepare_client_certificate(a.s(), WORK_MORE_A), WORK_DONE_CONTINUE);
    // None and not Empty: the warning replaces the Certificate message, while TLS sends one with
    // an empty list.
    EXPECT_EQ(a.s()->cert_request_state, tsrl::clnt::kCertReqNone);
    EXPECT_EQ(a.s()->s3.send_alert[0], TSRL_AL_WARNING);
    EXPECT_EQ(a.s()->s3.send_alert[1], 41);
    // ssl3 is declared after the connection and goes out of scope first, so the lasting method has
    // to be back before the connection is torn down.
    a.s()->ssl.method = tlsv1_2_client_method();
  }
}

}  // namespace
