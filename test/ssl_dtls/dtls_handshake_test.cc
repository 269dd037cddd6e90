// Our DTLS client against our DTLS server: over the datagram BIO pair; over a link of the
// test's own that drops, repeats and reorders datagrams by a seeded schedule while a test
// clock (moving each side's deadline, never sleeping) drives the retransmission timers; with
// a certificate chain cut into many fragments at a small MTU; through the cookie exchange in
// the handshake and through DTLSv1_listen; resumed; and with forged fragments and records
// thrown in, which are dropped without harming the handshake.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "ssl/dtls_local.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/x509.h"

namespace {

std::string data_file(const char* name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ssl_dtls/data/" + name;
}

using Datagram = std::vector<unsigned char>;

// One direction of the test's link: datagrams in flight, and the schedule that decides the
// fate of each one written.
struct Lane {
  std::deque<Datagram> queue;
  std::mt19937 rng{1};
  unsigned drop_pct = 0;     // lost
  unsigned repeat_pct = 0;   // delivered twice
  unsigned reorder_pct = 0;  // overtaken by the next one
  bool hold_next = false;
  Datagram held;
  size_t largest = 0;
  size_t count = 0;
  unsigned roll() { return static_cast<unsigned>(rng() % 100); }
  void put(const unsigned char* p, size_t n) {
    Datagram d(p, p + n);
    largest = std::max(largest, n);
    ++count;
    if (roll() < drop_pct) return;
    const bool repeat = roll() < repeat_pct;
    if (hold_next) {
      // The held datagram goes out after this one.
      hold_next = false;
      queue.push_back(d);
      if (repeat) queue.push_back(d);
      queue.push_back(std::move(held));
      return;
    }
    if (roll() < reorder_pct) {
      held = std::move(d);
      hold_next = true;
      return;
    }
    queue.push_back(d);
    if (repeat) queue.push_back(std::move(d));
  }
  // A held datagram that nothing followed is let go when the link falls quiet.
  void release() {
    if (!hold_next) return;
    hold_next = false;
    queue.push_back(std::move(held));
  }
};

// An endpoint of the link: writes go out on one lane, reads come from the other.
struct Endpoint {
  Lane* out;
  Lane* in;
  long mtu;
};

int ep_write(BIO* b, const char* buf, int len) {
  auto* e = static_cast<Endpoint*>(BIO_get_data(b));
  BIO_clear_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  e->out->put(reinterpret_cast<const unsigned char*>(buf), static_cast<size_t>(len));
  return len;
}

int ep_read(BIO* b, char* buf, int len) {
  auto* e = static_cast<Endpoint*>(BIO_get_data(b));
  BIO_clear_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  if (e->in->queue.empty()) {
    BIO_set_flags(b, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
    return -1;
  }
  Datagram d = std::move(e->in->queue.front());
  e->in->queue.pop_front();
  const size_t n = std::min(d.size(), static_cast<size_t>(len));
  if (n > 0) std::memcpy(buf, d.data(), n);  // an empty datagram's data() may be null
  return static_cast<int>(n);
}

long ep_ctrl(BIO* b, int cmd, long num, void*) {
  auto* e = static_cast<Endpoint*>(BIO_get_data(b));
  switch (cmd) {
    case BIO_CTRL_DGRAM_QUERY_MTU:
    case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
      return e->mtu;
    case BIO_CTRL_DGRAM_SET_MTU:
      return num;
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

// A cookie that depends on nothing but a fixed value and the server's secret, which a test
// changes to make the cookies handed out before stale.
unsigned char cookie_secret = 0;
constexpr char kCookieText[] = "tessrel-dtls-cookie";
constexpr unsigned kCookieLen = sizeof(kCookieText);  // the text, then the secret
int gen_cookie(SSL*, unsigned char* cookie, unsigned* len) {
  std::memcpy(cookie, kCookieText, kCookieLen - 1);
  cookie[kCookieLen - 1] = cookie_secret;
  *len = kCookieLen;
  return 1;
}
int verify_cookie(SSL*, const unsigned char* cookie, unsigned len) {
  return len == kCookieLen && std::memcmp(cookie, kCookieText, kCookieLen - 1) == 0 &&
         cookie[kCookieLen - 1] == cookie_secret;
}

class DtlsHandshake : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    method_ = BIO_meth_new(0x7B | BIO_TYPE_SOURCE_SINK, "dtls test lane");
    ASSERT_NE(method_, nullptr);
    BIO_meth_set_write(method_, ep_write);
    BIO_meth_set_read(method_, ep_read);
    BIO_meth_set_ctrl(method_, ep_ctrl);
    sctx_ = SSL_CTX_new(DTLS_server_method());
    cctx_ = SSL_CTX_new(DTLS_client_method());
    ASSERT_NE(sctx_, nullptr);
    ASSERT_NE(cctx_, nullptr);
    ASSERT_EQ(SSL_CTX_use_certificate_chain_file(sctx_, data_file("chain.pem").c_str()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(sctx_, data_file("server.key").c_str(), SSL_FILETYPE_PEM),
              1);
    ASSERT_EQ(SSL_CTX_load_verify_locations(cctx_, data_file("root.pem").c_str(), nullptr), 1);
    SSL_CTX_set_verify(cctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cookie_generate_cb(sctx_, gen_cookie);
    SSL_CTX_set_cookie_verify_cb(sctx_, verify_cookie);
    cookie_secret = 0;
  }
  void TearDown() override {
    SSL_free(server_);
    SSL_free(client_);
    SSL_CTX_free(sctx_);
    SSL_CTX_free(cctx_);
    BIO_meth_free(method_);
    ERR_clear_error();
    OpenerTest::TearDown();
  }
  void make_objects() {
    server_ = SSL_new(sctx_);
    client_ = SSL_new(cctx_);
    ASSERT_NE(server_, nullptr);
    ASSERT_NE(client_, nullptr);
    SSL_set_accept_state(server_);
    SSL_set_connect_state(client_);
    ASSERT_EQ(SSL_set1_host(client_, "server.test"), 1);
  }
  // Both objects on the test's link, each endpoint answering the MTU query with `mtu`.
  void on_lanes(long mtu) {
    make_objects();
    cend_ = Endpoint{&c2s_, &s2c_, mtu};
    send_ = Endpoint{&s2c_, &c2s_, mtu};
    BIO* cb = endpoint_bio(&cend_);
    SSL_set_bio(client_, cb, cb);
    BIO* sb = endpoint_bio(&send_);
    SSL_set_bio(server_, sb, sb);
  }
  BIO* endpoint_bio(Endpoint* e) {
    BIO* b = BIO_new(method_);
    BIO_set_data(b, e);
    BIO_set_init(b, 1);
    return b;
  }
  static bool blocked(SSL* s, int r) {
    return r <= 0 && SSL_get_error(s, r) == SSL_ERROR_WANT_READ;
  }

  // A side whose handshake has finished still reads, so that it answers a repeat of the
  // peer's last flight.
  static bool pump(SSL* s, bool done) {
    char c;
    if (done) {
      const int r = SSL_read(s, &c, 1);
      return blocked(s, r);
    }
    return true;
  }

  // Fires the timer of a side that has one running, as a clock passing its deadline would.
  static int fire(SSL* s) {
    SSL_CONNECTION* sc = tsrl_ssl_connection(s);
    if (sc->d1->next_timeout == 0) return 0;
    sc->d1->next_timeout = 1;
    return DTLSv1_handle_timeout(s) < 0 ? -1 : 1;
  }

  // Runs both sides until both finished; each time the link falls quiet the clock passes
  // the deadlines. False when a side failed or the expiries ran out.
  bool handshake(int max_expiries = 40) {
    bool cdone = false, sdone = false;
    for (int round = 0; round < 2000; ++round) {
      if (!cdone) {
        const int r = SSL_do_handshake(client_);
        if (r == 1) {
          cdone = true;
        } else if (!blocked(client_, r)) {
          return false;
        }
      }
      if (!sdone) {
        const int r = SSL_do_handshake(server_);
        if (r == 1) {
          sdone = true;
        } else if (!blocked(server_, r)) {
          return false;
        }
      }
      if (!pump(client_, cdone) || !pump(server_, sdone)) return false;
      if (cdone && sdone && c2s_.queue.empty() && s2c_.queue.empty()) return true;
      if (c2s_.queue.empty() && s2c_.queue.empty()) {
        c2s_.release();
        s2c_.release();
        if (!c2s_.queue.empty() || !s2c_.queue.empty()) continue;
        if (cdone && sdone) return true;
        if (++expiries_ > max_expiries) return false;
        if (fire(client_) < 0 || fire(server_) < 0) return false;
      }
    }
    return false;
  }

  void exchange(size_t size = 4) {
    std::string out(size, 'p');
    std::vector<char> buf(size + 16);
    ASSERT_EQ(SSL_write(server_, out.data(), static_cast<int>(size)), static_cast<int>(size));
    ASSERT_EQ(SSL_read(client_, buf.data(), static_cast<int>(buf.size())), static_cast<int>(size));
    EXPECT_EQ(std::string(buf.data(), size), out);
    ASSERT_EQ(SSL_write(client_, "pong", 4), 4);
    ASSERT_EQ(SSL_read(server_, buf.data(), static_cast<int>(buf.size())), 4);
    EXPECT_EQ(std::string(buf.data(), 4), "pong");
  }

  BIO_METHOD* method_ = nullptr;
  SSL_CTX* sctx_ = nullptr;
  SSL_CTX* cctx_ = nullptr;
  SSL* server_ = nullptr;
  SSL* client_ = nullptr;
  Lane c2s_, s2c_;
  Endpoint cend_{}, send_{};
  int expiries_ = 0;
};

TEST_F(DtlsHandshake, OverTheDatagramPairWithEachAeadSuite) {
  // AES-GCM records carry an 8-byte explicit nonce and a 16-byte tag (RFC 5288); ChaCha20-
  // Poly1305 records only the tag (RFC 7905).
  const struct {
    const char* suite;
    size_t overhead;
  } rows[] = {{"ECDHE-ECDSA-AES128-GCM-SHA256", 24}, {"ECDHE-ECDSA-CHACHA20-POLY1305", 16}};
  for (const auto& row : rows) {
    const char* suite = row.suite;
    SCOPED_TRACE(suite);
    ASSERT_EQ(SSL_CTX_set_cipher_list(cctx_, suite), 1);
    make_objects();
    BIO* a = nullptr;
    BIO* b = nullptr;
    ASSERT_EQ(BIO_new_bio_dgram_pair(&a, 0, &b, 0), 1);
    SSL_set_bio(server_, a, a);
    SSL_set_bio(client_, b, b);
    // The application sets the MTU: the pair has none to tell.
    for (SSL* s : {client_, server_}) {
      SSL_set_options(s, SSL_OP_NO_QUERY_MTU);
      ASSERT_EQ(DTLS_set_link_mtu(s, 1500), 1);
    }
    bool cdone = false, sdone = false;
    for (int i = 0; i < 50 && !(cdone && sdone); ++i) {
      if (!cdone) {
        const int r = SSL_do_handshake(client_);
        cdone = r == 1;
        ASSERT_TRUE(cdone || blocked(client_, r)) << i;
      }
      if (!sdone) {
        const int r = SSL_do_handshake(server_);
        sdone = r == 1;
        ASSERT_TRUE(sdone || blocked(server_, r)) << i;
      }
    }
    ASSERT_TRUE(cdone && sdone);
    EXPECT_EQ(SSL_version(client_), DTLS1_2_VERSION);
    EXPECT_EQ(SSL_version(server_), DTLS1_2_VERSION);
    EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(server_)), suite);
    EXPECT_EQ(SSL_get_verify_result(client_), X509_V_OK);
    exchange();
    // One record per write, and a record never larger than a datagram holds.
    EXPECT_EQ(SSL_write(client_, std::string(16385, 'x').data(), 16385), -1);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_DTLS_MESSAGE_TOO_BIG);
    ERR_clear_error();
    const size_t room = DTLS_get_data_mtu(client_);
    EXPECT_EQ(room, 1500u - 13 - row.overhead);
    // A clean close: close_notify reads as the end of the data.
    EXPECT_GE(SSL_shutdown(client_), 0);
    char c;
    EXPECT_EQ(SSL_read(server_, &c, 1), 0);
    EXPECT_EQ(SSL_get_error(server_, 0), SSL_ERROR_ZERO_RETURN);
    SSL_free(server_);
    SSL_free(client_);
    server_ = client_ = nullptr;
  }
}

// use_srtp (RFC 5764): the server's order wins over the client's; both ends see the profile
// chosen and export the same keying material under its label; without a common profile, or
// with none on the server, nothing is chosen and the handshake still completes.
TEST_F(DtlsHandshake, SrtpProfileIsNegotiated) {
  const struct {
    const char* client;
    const char* server;
    const char* chosen;
  } rows[] = {
      {"SRTP_AES128_CM_SHA1_80:SRTP_AEAD_AES_128_GCM",
       "SRTP_AEAD_AES_128_GCM:SRTP_AES128_CM_SHA1_80", "SRTP_AEAD_AES_128_GCM"},
      {"SRTP_AES128_CM_SHA1_32:SRTP_AES128_CM_SHA1_80", "SRTP_AES128_CM_SHA1_80",
       "SRTP_AES128_CM_SHA1_80"},
      {"SRTP_AES128_CM_SHA1_32", "SRTP_AES128_CM_SHA1_80", nullptr},
      {"SRTP_AES128_CM_SHA1_80", nullptr, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.server != nullptr ? row.server : "none");
    c2s_ = Lane{};
    s2c_ = Lane{};
    expiries_ = 0;
    on_lanes(1500);
    ASSERT_EQ(SSL_set_tlsext_use_srtp(client_, row.client), 0);
    if (row.server != nullptr) {
      ASSERT_EQ(SSL_set_tlsext_use_srtp(server_, row.server), 0);
    }
    ASSERT_TRUE(handshake());
    const SRTP_PROTECTION_PROFILE* c = SSL_get_selected_srtp_profile(client_);
    const SRTP_PROTECTION_PROFILE* s = SSL_get_selected_srtp_profile(server_);
    if (row.chosen == nullptr) {
      EXPECT_EQ(c, nullptr);
      EXPECT_EQ(s, nullptr);
    } else {
      ASSERT_NE(c, nullptr);
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(c->name, row.chosen);
      EXPECT_EQ(c->id, s->id);
      static constexpr char kLabel[] = "EXTRACTOR-dtls_srtp";
      unsigned char ck[60], sk[60];
      ASSERT_EQ(SSL_export_keying_material(client_, ck, sizeof(ck), kLabel, sizeof(kLabel) - 1,
                                           nullptr, 0, 0),
                1);
      ASSERT_EQ(SSL_export_keying_material(server_, sk, sizeof(sk), kLabel, sizeof(kLabel) - 1,
                                           nullptr, 0, 0),
                1);
      EXPECT_EQ(std::memcmp(ck, sk, sizeof(ck)), 0);
    }
    exchange();
    SSL_free(server_);
    SSL_free(client_);
    server_ = client_ = nullptr;
  }
}

TEST_F(DtlsHandshake, SeededLossRepeatsAndReorderingAreOvercomeByRetransmission) {
  for (unsigned seed : {3u, 17u, 78u, 1234u}) {
    SCOPED_TRACE(seed);
    c2s_ = Lane{};
    s2c_ = Lane{};
    expiries_ = 0;
    for (Lane* l : {&c2s_, &s2c_}) {
      l->rng.seed(seed);
      l->drop_pct = 25;
      l->repeat_pct = 15;
      l->reorder_pct = 20;
    }
    on_lanes(1200);
    ASSERT_TRUE(handshake()) << expiries_;
    for (Lane* l : {&c2s_, &s2c_}) *l = Lane{};
    exchange(600);
    SSL_free(server_);
    SSL_free(client_);
    server_ = client_ = nullptr;
  }
}

TEST_F(DtlsHandshake, ThirteenthExpiryWithoutAnAnswerFailsTheClient) {
  on_lanes(1200);
  c2s_.drop_pct = 100;
  ASSERT_TRUE(blocked(client_, SSL_do_handshake(client_)));
  const size_t first = c2s_.count;
  ASSERT_GT(first, 0u);
  for (int i = 1; i <= 12; ++i) {
    ASSERT_EQ(fire(client_), 1) << i;
    // Each expiry sends the ClientHello again.
    EXPECT_EQ(c2s_.count, first * static_cast<size_t>(i + 1));
  }
  EXPECT_EQ(fire(client_), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_READ_TIMEOUT_EXPIRED);
  EXPECT_EQ(SSL_do_handshake(client_), -1);
  // No alert goes out for it.
  EXPECT_EQ(c2s_.count, first * 13);
}

TEST_F(DtlsHandshake, LongChainIsCutToTheMtuAndReassembledFromAnyOrder) {
  // Every flight comes out in reverse order of its datagrams.
  for (Lane* l : {&c2s_, &s2c_}) l->reorder_pct = 100;
  on_lanes(300);
  ASSERT_TRUE(handshake());
  // The chain took many datagrams, none above the MTU.
  EXPECT_GT(s2c_.count, 12u);
  EXPECT_LE(s2c_.largest, 300u);
  EXPECT_LE(c2s_.largest, 300u);
  for (Lane* l : {&c2s_, &s2c_}) l->reorder_pct = 0;
  EXPECT_EQ(DTLS_get_data_mtu(client_), 300u - 13 - 24);
  exchange(200);
  const TESSREL_STACK* chain = SSL_get_peer_cert_chain(client_);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(TESSREL_sk_num(chain), 3);
}

// A ClientHello whose cookie no longer verifies is answered like one without a cookie (RFC 6347
// section 4.2.1): the server changes its secret between its HelloVerifyRequest and the client's
// second hello, sends another HelloVerifyRequest for it, and the handshake completes with the
// fresh cookie.
TEST_F(DtlsHandshake, CookieExchangeInTheHandshakeAndAStaleCookie) {
  SSL_CTX_set_options(sctx_, SSL_OP_COOKIE_EXCHANGE);
  on_lanes(1200);
  ASSERT_TRUE(handshake());
  exchange();
  SSL_free(server_);
  SSL_free(client_);
  server_ = client_ = nullptr;

  c2s_ = Lane{};
  s2c_ = Lane{};
  on_lanes(1200);
  ASSERT_TRUE(blocked(client_, SSL_do_handshake(client_)));
  ASSERT_TRUE(blocked(server_, SSL_do_handshake(server_)));
  ASSERT_EQ(s2c_.queue.size(), 1u);
  EXPECT_EQ(s2c_.queue.front()[13], 3);  // HelloVerifyRequest
  ASSERT_TRUE(blocked(client_, SSL_do_handshake(client_)));
  ASSERT_EQ(c2s_.queue.size(), 1u);
  ++cookie_secret;
  ASSERT_TRUE(blocked(server_, SSL_do_handshake(server_))) << ERR_GET_REASON(ERR_peek_last_error());
  ASSERT_EQ(s2c_.queue.size(), 1u);
  EXPECT_EQ(s2c_.queue.front()[13], 3);
  ASSERT_TRUE(handshake()) << ERR_GET_REASON(ERR_peek_last_error());
  exchange();
}

TEST_F(DtlsHandshake, ListenAnswersWithACookieAndHandsTheHelloOn) {
  on_lanes(1200);
  BIO_ADDR* peer = BIO_ADDR_new();
  ASSERT_NE(peer, nullptr);
  ASSERT_TRUE(blocked(client_, SSL_do_handshake(client_)));
  // The first ClientHello has no cookie: a HelloVerifyRequest goes back, nothing is kept.
  EXPECT_EQ(DTLSv1_listen(server_, peer), 0);
  ASSERT_EQ(s2c_.queue.size(), 1u);
  EXPECT_EQ(s2c_.queue.front()[13], 3);
  ASSERT_TRUE(blocked(client_, SSL_do_handshake(client_)));
  EXPECT_EQ(DTLSv1_listen(server_, peer), 1);
  BIO_ADDR_free(peer);
  ASSERT_TRUE(handshake());
  exchange();
}

TEST_F(DtlsHandshake, SessionIsResumedWithAnAbbreviatedHandshake) {
  // With the ticket and, once tickets are off, with the session id.
  for (bool tickets : {true, false}) {
    SCOPED_TRACE(tickets);
    if (!tickets) SSL_CTX_set_options(sctx_, SSL_OP_NO_TICKET);
    c2s_ = Lane{};
    s2c_ = Lane{};
    on_lanes(1200);
    ASSERT_TRUE(handshake());
    exchange();
    SSL_SESSION* sess = SSL_get1_session(client_);
    ASSERT_NE(sess, nullptr);
    // A connection closed without close_notify would leave its session unusable.
    EXPECT_GE(SSL_shutdown(client_), 0);
    EXPECT_GE(SSL_shutdown(server_), 0);
    SSL_free(server_);
    SSL_free(client_);
    server_ = client_ = nullptr;
    c2s_ = Lane{};
    s2c_ = Lane{};
    on_lanes(1200);
    ASSERT_EQ(SSL_set_session(client_, sess), 1);
    SSL_SESSION_free(sess);
    ASSERT_TRUE(handshake());
    EXPECT_EQ(SSL_session_reused(client_), 1);
    EXPECT_EQ(SSL_session_reused(server_), 1);
    exchange();
    SSL_free(server_);
    SSL_free(client_);
    server_ = client_ = nullptr;
  }
}

// A plain handshake record of epoch 0 carrying one fragment.
Datagram forged_fragment(uint64_t record_seq, uint16_t epoch, unsigned char type, size_t msg_len,
                         uint16_t msg_seq, size_t off, size_t len, size_t body_bytes) {
  Datagram d = {22, 0xFE, 0xFD};
  d.push_back(static_cast<unsigned char>(epoch >> 8));
  d.push_back(static_cast<unsigned char>(epoch));
  for (int i = 5; i >= 0; --i) d.push_back(static_cast<unsigned char>(record_seq >> (8 * i)));
  const size_t rec_len = 12 + body_bytes;
  d.push_back(static_cast<unsigned char>(rec_len >> 8));
  d.push_back(static_cast<unsigned char>(rec_len));
  d.push_back(type);
  for (int i = 2; i >= 0; --i) d.push_back(static_cast<unsigned char>(msg_len >> (8 * i)));
  d.push_back(static_cast<unsigned char>(msg_seq >> 8));
  d.push_back(static_cast<unsigned char>(msg_seq));
  for (int i = 2; i >= 0; --i) d.push_back(static_cast<unsigned char>(off >> (8 * i)));
  for (int i = 2; i >= 0; --i) d.push_back(static_cast<unsigned char>(len >> (8 * i)));
  d.insert(d.end(), body_bytes, 0xA5);
  return d;
}

TEST_F(DtlsHandshake, ForgedFragmentsAndFarEpochsAreDroppedSilently) {
  // Each case arrives while the client waits for message 0 of the server (its ServerHello),
  // ahead of the real flight. Their record numbers lie above the flight's, within the replay
  // window: an unprotected record moves the window as any other.
  const struct {
    const char* what;
    std::vector<Datagram> datagrams;
  } cases[] = {
      {"past the end of its message", {forged_fragment(40, 0, 11, 100, 1, 90, 20, 20)}},
      {"other message length than a held piece",
       {forged_fragment(41, 0, 11, 100, 9, 0, 40, 40),
        forged_fragment(42, 0, 11, 200, 9, 40, 40, 40)}},
      {"too far ahead", {forged_fragment(43, 0, 12, 10, 15, 0, 10, 10)}},
      {"epoch far ahead", {forged_fragment(44, 40, 2, 10, 0, 0, 10, 10)}},
      {"Finished while message 0 is expected", {forged_fragment(45, 0, 20, 12, 3, 0, 12, 12)}},
      {"offset beyond message 0", {forged_fragment(46, 0, 2, 50, 0, 60, 10, 10)}},
      {"shorter than a record header", {Datagram{22, 0xFE, 0xFD, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c2s_ = Lane{};
    s2c_ = Lane{};
    expiries_ = 0;
    on_lanes(1200);
    ASSERT_TRUE(blocked(client_, SSL_do_handshake(client_)));
    ASSERT_TRUE(blocked(server_, SSL_do_handshake(server_)));
    for (auto it = c.datagrams.rbegin(); it != c.datagrams.rend(); ++it) s2c_.queue.push_front(*it);
    ASSERT_TRUE(handshake());
    EXPECT_EQ(expiries_, 0);
    EXPECT_EQ(ERR_peek_error(), 0u);
    exchange();
    SSL_free(server_);
    SSL_free(client_);
    server_ = client_ = nullptr;
  }
}

// A record of the current epoch too short to hold the suite's explicit nonce and tag cannot
// decrypt: anyone can forge one, without keys, so it is dropped like any record that fails,
// and the connection goes on.
TEST_F(DtlsHandshake, ARecordShorterThanItsSuitesOverheadIsDropped) {
  const struct {
    const char* suite;
    size_t overhead;
  } rows[] = {{"ECDHE-ECDSA-AES128-GCM-SHA256", 24}, {"ECDHE-ECDSA-CHACHA20-POLY1305", 16}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.suite);
    ASSERT_EQ(SSL_CTX_set_cipher_list(cctx_, row.suite), 1);
    c2s_ = Lane{};
    s2c_ = Lane{};
    expiries_ = 0;
    on_lanes(1200);
    ASSERT_TRUE(handshake());
    ASSERT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(client_)), row.suite);
    uint64_t seq = 500;
    for (const unsigned char type : {23, 22, 21, 20}) {
      for (size_t len = 0; len < row.overhead; ++len) {
        Datagram d = {type, 0xFE, 0xFD, 0, 1};
        for (int i = 5; i >= 0; --i) d.push_back(static_cast<unsigned char>(seq >> (8 * i)));
        ++seq;
        d.push_back(0);
        d.push_back(static_cast<unsigned char>(len));
        d.insert(d.end(), len, 0x5A);
        s2c_.queue.push_back(d);
        c2s_.queue.push_back(std::move(d));
      }
    }
    // Both ends read past every forged record to the data behind it.
    exchange();
    EXPECT_EQ(ERR_peek_error(), 0u);
    EXPECT_TRUE(s2c_.queue.empty());
    EXPECT_TRUE(c2s_.queue.empty());
    exchange();
    SSL_free(server_);
    SSL_free(client_);
    server_ = client_ = nullptr;
  }
}

TEST_F(DtlsHandshake, DataThatOvertakesTheFinishedIsKeptAndDeliveredOnce) {
  on_lanes(1200);
  // Run until the server has sent its last flight and the client waits for it.
  bool sdone = false;
  for (int i = 0; i < 20 && !sdone; ++i) {
    ASSERT_TRUE(blocked(client_, SSL_do_handshake(client_)) || SSL_is_init_finished(client_));
    if (!s2c_.queue.empty()) continue;
    const int r = SSL_do_handshake(server_);
    sdone = r == 1;
    ASSERT_TRUE(sdone || blocked(server_, r));
  }
  ASSERT_TRUE(sdone);
  ASSERT_FALSE(SSL_is_init_finished(client_));
  ASSERT_EQ(SSL_write(server_, "early", 5), 5);
  // The server's last datagrams hold its ticket, ChangeCipherSpec and Finished, then the data;
  // split the records and deliver the data (twice) right after the ChangeCipherSpec.
  std::vector<Datagram> records;
  for (const Datagram& d : s2c_.queue) {
    size_t at = 0;
    while (at + 13 <= d.size()) {
      const size_t len = (size_t{d[at + 11]} << 8) | d[at + 12];
      records.emplace_back(d.begin() + static_cast<long>(at),
                           d.begin() + static_cast<long>(at + 13 + len));
      at += 13 + len;
    }
  }
  s2c_.queue.clear();
  ASSERT_GE(records.size(), 3u);
  const Datagram data = records.back();
  ASSERT_EQ(data[0], 23);
  records.pop_back();
  const auto ccs =
      std::find_if(records.begin(), records.end(), [](const Datagram& r) { return r[0] == 20; });
  ASSERT_NE(ccs, records.end());
  ASSERT_NE(ccs + 1, records.end());
  records.insert(records.insert(ccs + 1, data), data);
  s2c_.queue.assign(records.begin(), records.end());
  ASSERT_EQ(SSL_do_handshake(client_), 1);
  char buf[16];
  ASSERT_EQ(SSL_read(client_, buf, sizeof(buf)), 5);
  EXPECT_EQ(std::string(buf, 5), "early");
  // The repeat was dropped by the replay window or the queue: nothing more is there.
  EXPECT_TRUE(blocked(client_, SSL_read(client_, buf, sizeof(buf))));
}

TEST_F(DtlsHandshake, ARepeatOfTheNewestRecordIsDropped) {
  on_lanes(1200);
  ASSERT_TRUE(handshake());
  // Each record moves the window by one; the newest is then repeated once.
  for (const char* text : {"one", "two"}) ASSERT_EQ(SSL_write(server_, text, 3), 3);
  ASSERT_EQ(s2c_.queue.size(), 2u);
  s2c_.queue.push_back(s2c_.queue.back());
  ASSERT_EQ(SSL_write(server_, "end", 3), 3);
  std::vector<std::string> got;
  char buf[16];
  for (int r; (r = SSL_read(client_, buf, sizeof(buf))) > 0;) got.emplace_back(buf, r);
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "end"}));
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// Datagrams too short to hold a record, an empty one above all (anyone who reaches the port can
// send it), are dropped: the connection reads the record behind them, both ways.
TEST_F(DtlsHandshake, EmptyAndOneByteDatagramsAreDropped) {
  on_lanes(1200);
  ASSERT_TRUE(handshake());
  const struct {
    const char* name;
    std::vector<Datagram> junk;
  } rows[] = {
      {"empty", {Datagram{}}},
      {"one byte", {Datagram{0x17}}},
      {"two empty and a header's worth", {Datagram{}, Datagram{}, Datagram(12, 0x17)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (Lane* lane : {&c2s_, &s2c_})
      for (const Datagram& d : row.junk) lane->queue.push_back(d);
    exchange();
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

}  // namespace

namespace {

// Runs the handshake until the server has finished and the client waits for the server's
// last flight, which is still on the link.
void until_server_done(SSL* client, SSL* server, Lane& s2c) {
  bool sdone = false;
  for (int i = 0; i < 20 && !sdone; ++i) {
    const int c = SSL_do_handshake(client);
    ASSERT_TRUE(c <= 0 && SSL_get_error(client, c) == SSL_ERROR_WANT_READ);
    if (!s2c.queue.empty()) continue;
    const int r = SSL_do_handshake(server);
    sdone = r == 1;
    ASSERT_TRUE(sdone || SSL_get_error(server, r) == SSL_ERROR_WANT_READ);
  }
  ASSERT_TRUE(sdone);
}

TEST_F(DtlsHandshake, APeerRepeatingItsFinishedGetsOurLastFlightAgain) {
  on_lanes(1200);
  until_server_done(client_, server_, s2c_);
  // The server's ChangeCipherSpec and Finished are lost: the client's timer resends its
  // flight, ending in its Finished, which the finished server answers with its own again.
  s2c_.queue.clear();
  ASSERT_TRUE(blocked(client_, SSL_do_handshake(client_)));
  ASSERT_EQ(fire(client_), 1);
  ASSERT_FALSE(c2s_.queue.empty());
  char c;
  EXPECT_TRUE(blocked(server_, SSL_read(server_, &c, 1)));
  EXPECT_EQ(tsrl_ssl_connection(server_)->d1->timeout_num_alerts, 1u);
  ASSERT_FALSE(s2c_.queue.empty());
  ASSERT_EQ(SSL_do_handshake(client_), 1);
  exchange();
}

TEST_F(DtlsHandshake, AlertsWarningsInARowAndAFatalOne) {
  on_lanes(1200);
  ASSERT_TRUE(handshake());
  SSL_CONNECTION* s = tsrl_ssl_connection(server_);
  char buf[8];
  // A warning other than close_notify is reported and skipped.
  ASSERT_GT(ssl_send_alert(s, TSRL_AL_WARNING, TSRL_AD_USER_CANCELLED), 0);
  ASSERT_EQ(SSL_write(server_, "a", 1), 1);
  ASSERT_EQ(SSL_read(client_, buf, sizeof(buf)), 1);
  EXPECT_EQ(tsrl_ssl_connection(client_)->s3.warn_alert, TSRL_AD_USER_CANCELLED);
  // Five in a row fail the connection.
  for (int i = 0; i < 5; ++i)
    ASSERT_GT(ssl_send_alert(s, TSRL_AL_WARNING, TSRL_AD_USER_CANCELLED), 0);
  EXPECT_EQ(SSL_read(client_, buf, sizeof(buf)), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_TOO_MANY_WARN_ALERTS);
  ERR_clear_error();
  SSL_free(server_);
  SSL_free(client_);
  server_ = client_ = nullptr;

  // A fatal alert ends the reading with 0 and takes the session out of use.
  c2s_ = Lane{};
  s2c_ = Lane{};
  on_lanes(1200);
  ASSERT_TRUE(handshake());
  ASSERT_GT(ssl_send_alert(tsrl_ssl_connection(server_), TSRL_AL_FATAL, TSRL_AD_HANDSHAKE_FAILURE),
            0);
  EXPECT_EQ(SSL_read(client_, buf, sizeof(buf)), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), 1000 + TSRL_AD_HANDSHAKE_FAILURE);
  EXPECT_EQ(tsrl_ssl_connection(client_)->s3.fatal_alert, TSRL_AD_HANDSHAKE_FAILURE);
  EXPECT_EQ(SSL_SESSION_is_resumable(SSL_get_session(client_)), 0);
}

TEST_F(DtlsHandshake, ReadOfAWrongTypeOrAPeekOfHandshakeDataIsRefused) {
  on_lanes(1200);
  ASSERT_TRUE(handshake());
  unsigned char buf[4];
  size_t n = 0;
  EXPECT_EQ(dtls1_read_bytes(client_, 22, nullptr, buf, sizeof(buf), 1, &n), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_INTERNAL_ERROR);
  ERR_clear_error();
  EXPECT_EQ(dtls1_read_bytes(server_, 21, nullptr, buf, sizeof(buf), 0, &n), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_INTERNAL_ERROR);
}

}  // namespace

namespace {

TEST_F(DtlsHandshake, ALostHelloVerifyRequestIsAnsweredAgainForTheRepeatedFirstHello) {
  static int cookies = 0;
  cookies = 0;
  SSL_CTX_set_cookie_generate_cb(sctx_, [](SSL* s, unsigned char* c, unsigned* len) {
    ++cookies;
    return gen_cookie(s, c, len);
  });
  SSL_CTX_set_options(sctx_, SSL_OP_COOKIE_EXCHANGE);
  on_lanes(1200);
  ASSERT_TRUE(blocked(client_, SSL_do_handshake(client_)));
  ASSERT_TRUE(blocked(server_, SSL_do_handshake(server_)));
  ASSERT_EQ(s2c_.queue.size(), 1u);
  EXPECT_EQ(s2c_.queue.front()[13], 3);
  // The HelloVerifyRequest is lost: the client repeats its first ClientHello (sequence 0),
  // which the server, expecting sequence 1, takes as a new first one.
  s2c_.queue.clear();
  ASSERT_EQ(fire(client_), 1);
  ASSERT_TRUE(blocked(server_, SSL_do_handshake(server_)));
  EXPECT_EQ(cookies, 2);
  ASSERT_EQ(s2c_.queue.size(), 1u);
  EXPECT_EQ(s2c_.queue.front()[13], 3);
  ASSERT_TRUE(handshake());
  exchange();
}

}  // namespace

namespace {

// The server option "client_renegotiation": it takes a renegotiation the client starts.
constexpr uint64_t kClientRenegotiation = 0x100;
constexpr int kRtHandshake = 22;
constexpr unsigned char kMtServerHello = 2;
// A DTLS handshake message: its 12-byte header, then for a ServerHello the version and random.
constexpr size_t kServerRandomAt = 12 + 2;

// The handshake messages an end writes, retransmissions among them, whole.
void record_written(int write_p, int, int content_type, const void* buf, size_t len, SSL*,
                    void* arg) {
  if (write_p == 0 || content_type != kRtHandshake || len < 12) return;
  const auto* b = static_cast<const unsigned char*>(buf);
  static_cast<std::vector<Datagram>*>(arg)->emplace_back(b, b + len);
}

// ServerHello, NewSessionTicket, ServerKeyExchange, Finished.
bool own_message(const Datagram& m) {
  return m[0] == kMtServerHello || m[0] == 4 || m[0] == 12 || m[0] == 20;
}

Datagram server_random(const std::vector<Datagram>& messages) {
  for (const Datagram& m : messages)
    if (m[0] == kMtServerHello && m.size() >= kServerRandomAt + 32)
      return Datagram(m.begin() + kServerRandomAt, m.begin() + kServerRandomAt + 32);
  return {};
}

// A second handshake that our client starts on a server that allows it (RFC 6347 section
// 4.2.4: a retransmission resends the last flight, never one of an earlier handshake). With
// cookie exchange (inside the handshake or through DTLSv1_listen) the client's renegotiating
// hello repeats the first cookie, stale once the server has changed its secret, or, as some
// clients send it, carries none: a cookie was verified on this connection, and the server takes
// that hello. The new flight's first sending may be lost, or the link may lose, repeat and reorder
// datagrams. Each time the server writes no message of the first handshake again, and a fresh
// random.
TEST_F(DtlsHandshake, AClientRenegotiationGetsOnlyTheNewHandshakesMessages) {
  enum class Loss { kNone, kFirstAnswer, kSeeded };
  struct Case {
    const char* name;
    bool cookies;
    bool empty_cookie;
    Loss loss;
    bool new_secret = false;  // the server changes its cookie secret after the first handshake
    bool listen = false;      // the first hello goes through DTLSv1_listen
  };
  const Case cases[] = {
      {"no cookie exchange", false, false, Loss::kNone},
      {"no cookie exchange, the server's answer lost", false, false, Loss::kFirstAnswer},
      {"no cookie exchange, a lossy link", false, false, Loss::kSeeded},
      {"the first cookie again", true, false, Loss::kNone},
      {"the first cookie again, the server's answer lost", true, false, Loss::kFirstAnswer},
      {"the first cookie again, a lossy link", true, false, Loss::kSeeded},
      {"an empty cookie", true, true, Loss::kNone},
      {"an empty cookie, the server's answer lost", true, true, Loss::kFirstAnswer},
      {"an empty cookie, a lossy link", true, true, Loss::kSeeded},
      {"the first cookie, stale", true, false, Loss::kNone, true},
      {"the first cookie, stale, the server's answer lost", true, false, Loss::kFirstAnswer, true},
      {"the first cookie, stale, a lossy link", true, false, Loss::kSeeded, true},
      {"through DTLSv1_listen, the first cookie again", true, false, Loss::kNone, false, true},
      {"through DTLSv1_listen, the first cookie, stale", true, false, Loss::kNone, true, true},
  };
  // Each case in a call of its own, so that a failed one leaves the others to run.
  const auto run = [this](const Case& c) {
    SSL_free(server_);
    SSL_free(client_);
    server_ = client_ = nullptr;
    c2s_ = Lane{};
    s2c_ = Lane{};
    expiries_ = 0;
    SSL_CTX_clear_options(sctx_, SSL_OP_COOKIE_EXCHANGE);
    SSL_CTX_set_options(sctx_, kClientRenegotiation | (c.cookies ? SSL_OP_COOKIE_EXCHANGE : 0));
    on_lanes(1200);
    std::vector<Datagram> written;
    SSL_set_msg_callback(server_, record_written);
    SSL_ctrl(server_, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, &written);
    if (c.listen) {
      BIO_ADDR* peer = BIO_ADDR_new();
      ASSERT_NE(peer, nullptr);
      int listened = 0;
      for (int i = 0; i < 4 && listened == 0; ++i) {
        ASSERT_TRUE(blocked(client_, SSL_do_handshake(client_)));
        listened = DTLSv1_listen(server_, peer);
      }
      BIO_ADDR_free(peer);
      ASSERT_EQ(listened, 1);
    }
    ASSERT_TRUE(handshake());
    ASSERT_NO_FATAL_FAILURE(exchange());
    const std::vector<Datagram> first = std::move(written);
    written.clear();
    const Datagram first_random = server_random(first);
    ASSERT_EQ(first_random.size(), 32u);
    if (c.new_secret) ++cookie_secret;

    ASSERT_EQ(SSL_renegotiate(client_), 1);
    if (c.empty_cookie) tsrl_ssl_connection(client_)->dtls_cookie_len = 0;
    if (c.loss == Loss::kSeeded) {
      for (Lane* l : {&c2s_, &s2c_}) {
        l->rng.seed(17);
        l->drop_pct = 25;
        l->repeat_pct = 15;
        l->reorder_pct = 20;
      }
    }
    if (c.loss == Loss::kFirstAnswer) {
      // The renegotiating hello reaches the server; all it sends back is lost.
      ASSERT_TRUE(blocked(client_, SSL_do_handshake(client_)));
      ASSERT_FALSE(c2s_.queue.empty());
      char b;
      ASSERT_TRUE(blocked(server_, SSL_read(server_, &b, 1)))
          << ERR_GET_REASON(ERR_peek_last_error());
      ASSERT_FALSE(s2c_.queue.empty());
      s2c_.queue.clear();
    }
    ASSERT_TRUE(handshake()) << expiries_ << " expiries, reason "
                             << ERR_GET_REASON(ERR_peek_last_error());
    EXPECT_EQ(SSL_renegotiate_pending(client_), 0);
    for (Lane* l : {&c2s_, &s2c_}) *l = Lane{};
    ASSERT_NO_FATAL_FAILURE(exchange());

    // Messages that hold the handshake's randoms or transcript are its own; a Certificate or
    // ServerHelloDone may repeat the first one's byte for byte.
    ASSERT_FALSE(written.empty());
    for (const Datagram& m : written) {
      if (!own_message(m)) continue;
      EXPECT_EQ(std::find(first.begin(), first.end(), m), first.end())
          << "message type " << int{m[0]} << ", sequence " << (m[4] << 8 | m[5]);
    }
    const Datagram again = server_random(written);
    ASSERT_EQ(again.size(), 32u);
    EXPECT_NE(again, first_random);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
    ERR_clear_error();
  }
}

}  // namespace
