// The server's TLS 1.3 extensions over crafted bodies: the key exchange modes, the client's
// key shares and the server's answer, early data, the stateless cookie built and read back
// (with one the test signs itself), and pre_shared_key with its binder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "internal/packet.h"
#include "internal/timer.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem_local.h"
#include "support/err_peek.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "tessrel/err.h"
#include "tessrel/hmac.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_reasons.h"

namespace tsrl::test {
namespace {

// RFC 7748 section 6.1: Alice's X25519 public key.
constexpr const char* kX25519Public =
    "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";

// Calls single extension callbacks directly on a TLS 1.3 server connection, with no handshake
// around them. A test calls fresh(), sets the state that earlier messages would have left, then
// uses parse() or construct() and looks at the result, the alert and the connection's fields.
class ServerKexExtTest : public OpenerTest {
 public:
  // The connection is destroyed here rather than with the fixture object, because that would come
  // after the base class has been taken down.
  void TearDown() override {
    conn_.reset();
    OpenerTest::TearDown();
  }
  // Replaces the connection and its context with new ones, so nothing a previous case stored or
  // failed on remains. Errors are cleared after the old connection has gone and before the new one
  // is made.
  SSL_CONNECTION* fresh() {
    conn_.reset();
    ERR_clear_error();
    conn_.emplace(tlsv1_3_server_method(), true);
    EXPECT_TRUE(conn_->ok());
    EXPECT_TRUE(conn_->set_suite("TLS_AES_128_GCM_SHA256"));
    // Our side supports X25519 and P-256 and not P-521, which the key share cases use as a group
    // the client may offer but we cannot take.
    EXPECT_EQ(tls1_set_groups_list(conn_->ctx(), &sc()->ext.supportedgroups,
                                   &sc()->ext.supportedgroups_len, "x25519:P-256"),
              1);
    return sc();
  }
  SSL_CONNECTION* sc() { return conn_->sc(); }

  int parse(int (*fn)(SSL_CONNECTION*, PACKET*, unsigned, X509*, size_t), const Bytes& body,
            int* alert) {
    PACKET pkt;
    EXPECT_TRUE(PACKET_buf_init(&pkt, body.data(), body.size()));
    // The alert field keeps its last value, so it is cleared first; otherwise an old alert could
    // pass for this parser's.
    sc()->s3.send_alert[1] = 0;
    const int r = fn(sc(), &pkt, SSL_EXT_CLIENT_HELLO, nullptr, 0);
    *alert = r ? 0 : sc()->s3.send_alert[1];
    return r;
  }
  int construct(int (*fn)(SSL_CONNECTION*, WPACKET*, unsigned, X509*, size_t), Bytes* out,
                unsigned context) {
    BUF_MEM* buf = BUF_MEM_new();
    WPACKET pkt;
    EXPECT_TRUE(WPACKET_init(&pkt, buf));
    const int r = fn(sc(), &pkt, context, nullptr, 0);
    size_t n = 0;
    EXPECT_TRUE(WPACKET_get_total_written(&pkt, &n));
    // A constructor that fails may leave sub-packets open, which WPACKET_finish would not accept,
    // so the packet is cleaned up instead and the caller gets an empty result.
    if (r == EXT_FAIL) {
      WPACKET_cleanup(&pkt);
      n = 0;
    } else {
      EXPECT_TRUE(WPACKET_finish(&pkt));
    }
    out->assign(buf->data, buf->data + n);
    BUF_MEM_free(buf);
    return r;
  }
  // Stands in for parsing supported_groups. The connection takes over the list, so it is allocated
  // with CRYPTO_malloc and the old one is freed first. The length stored counts groups, not bytes.
  void set_peer_groups(std::vector<uint16_t> groups) {
    auto* list = static_cast<uint16_t*>(CRYPTO_malloc(groups.size() * 2, __FILE__, __LINE__));
    std::memcpy(list, groups.data(), groups.size() * 2);
    CRYPTO_free(sc()->ext.peer_supportedgroups, __FILE__, __LINE__);
    sc()->ext.peer_supportedgroups = list;
    sc()->ext.peer_supportedgroups_len = groups.size();
  }

  // Empty until fresh() has run, so sc() must not be called before that.
  std::optional<KeyConn> conn_;
};

TEST_F(ServerKexExtTest, PskKeyExchangeModes) {
  // The body is a length byte followed by the modes, where 00 is PSK alone and 01 is PSK with
  // (EC)DHE: "020001" lists both. A well-formed list with no usable mode is accepted and records
  // nothing, while an empty, short or overlong one is a decode error.
  struct Case {
    const char* what;
    uint64_t options;
    const char* body;
    int result;
    int modes;
  } cases[] = {
      {"dhe", 0, "0101", 1, kPskModeDheKe},
      {"ke without the option", 0, "0100", 1, 0},
      {"ke with the option", kSslOpAllowNoDheKex, "0100", 1, kPskModeKe},
      {"both", kSslOpAllowNoDheKex, "020001", 1, kPskModeKe | kPskModeDheKe},
      {"both, ke preferred", kSslOpAllowNoDheKex | kSslOpPreferNoDheKex, "020001", 1, kPskModeKe},
      {"unknown modes", 0, "020507", 1, 0},
      {"empty list", 0, "00", 0, 0},
      {"short", 0, "0201", 0, 0},
      {"trailing", 0, "010100", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new connection for each case, so that modes recorded by the case before are not still set.
    fresh();
    SSL_set_options(tsrl_ssl_of(sc()), c.options);
    int alert = 0;
    EXPECT_EQ(parse(tls_parse_ctos_psk_kex_modes, from_hex(c.body), &alert), c.result);
    EXPECT_EQ(alert, c.result ? 0 : TSRL_AD_DECODE_ERROR);
    EXPECT_EQ(sc()->ext.psk_modes, c.modes);
  }
}

TEST_F(ServerKexExtTest, KeyShareChoosesTheFirstUsableShare) {
  // An entry is the group, a 2-byte key length and the key. The three bytes given for P-521 are
  // not a real point, which does no harm because that group is passed over before its key is
  // decoded.
  const std::string x25519 = std::string("001d0020") + kX25519Public;
  const std::string p521 = "00190003010203";
  // Puts the 2-byte list length in front of the entries. Two hex digits make a byte, so the X25519
  // entry of 72 digits gives 36, written 0024.
  auto list = [](const std::string& entries) {
    const size_t n = entries.size() / 2;
    const Bytes len = {static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    return to_hex(len) + entries;
  };
  // The group column is the connection's group after the call. It is 0 when none was chosen, and
  // it stays 0x001d in the retry cases because it was set before parsing. The bad point leaves
  // 0x0017 although it is refused, so the group is recorded before the key is decoded.
  struct Case {
    const char* what;
    bool after_hrr;
    std::string body;
    int result;
    int alert;
    uint16_t group;
  } cases[] = {
      {"unsupported group first", false, list(p521 + x25519), 1, 0, 0x001d},
      {"empty", false, "0000", 1, 0, 0},
      {"empty after a retry", true, "0000", 0, TSRL_AD_ILLEGAL_PARAMETER, 0x001d},
      {"not in supported_groups", false, list("001e0003010203"), 0, TSRL_AD_ILLEGAL_PARAMETER, 0},
      {"after a retry, the group and another", true, list(x25519 + "00170003010203"), 0,
       TSRL_AD_ILLEGAL_PARAMETER, 0x001d},
      {"after a retry, another group", true, list("00170003010203"), 0, TSRL_AD_ILLEGAL_PARAMETER,
       0x001d},
      {"after a retry, the group", true, list(x25519), 1, 0, 0x001d},
      {"empty key", false, list("001d0000"), 0, TSRL_AD_DECODE_ERROR, 0},
      {"key past the list", false, list("001d0020aabb"), 0, TSRL_AD_DECODE_ERROR, 0},
      {"list past the body", false, "0030" + x25519, 0, TSRL_AD_DECODE_ERROR, 0},
      {"a bad point", false, list("0017000104"), 0, TSRL_AD_ILLEGAL_PARAMETER, 0x0017},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    // P-521 is in the client's list, so its share is legal though we cannot use it. Group 0x001e
    // is missing from the list, which makes a share for it an illegal parameter.
    set_peer_groups({0x0019, 0x001d, 0x0017});
    // A group already set when the parser runs is taken as the one a retry asked for. From then on
    // the client must send exactly one share, for that group.
    if (c.after_hrr) sc()->s3.group_id = 0x001d;
    int alert = 0;
    EXPECT_EQ(parse(tls_parse_ctos_key_share, from_hex(c.body), &alert), c.result);
    EXPECT_EQ(alert, c.alert);
    EXPECT_EQ(sc()->s3.group_id, c.group);
    if (c.result == 1) {
      // The peer's key must exist exactly when a group was chosen. The accepted empty list leaves
      // both unset.
      EXPECT_EQ(sc()->s3.peer_tmp_key != nullptr, c.group != 0);
    }
  }

  // Without supported_groups there is nothing to check the shares against.
  fresh();
  int alert = 0;
  EXPECT_EQ(parse(tls_parse_ctos_key_share, from_hex(list(x25519)), &alert), 0);
  EXPECT_EQ(alert, TSRL_AD_MISSING_EXTENSION);
}

TEST_F(ServerKexExtTest, KeyShareAnswer) {
  fresh();
  set_peer_groups({0x001d});
  Bytes out;
  // A retry for a group the client did not share.
  sc()->s3.group_id = 0x001d;
  sc()->hello_retry_request = kSslHrrPending;
  EXPECT_EQ(construct(tls_construct_stoc_key_share, &out, SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST),
            EXT_SENT);
  // Type 0033, length 2 and the group: a retry names the group it wants and carries no key.
  EXPECT_EQ(to_hex(out), "00330002001d");

  fresh();
  set_peer_groups({0x001d});
  int alert = 0;
  // Here the client has sent a usable share, so the retry that follows has no group to ask for and
  // leaves the extension out.
  ASSERT_EQ(parse(tls_parse_ctos_key_share, from_hex(std::string("0024001d0020") + kX25519Public),
                  &alert),
            1);
  sc()->hello_retry_request = kSslHrrPending;
  EXPECT_EQ(construct(tls_construct_stoc_key_share, &out, SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST),
            EXT_NOT_SENT);
  sc()->hello_retry_request = kSslHrrNone;
  EXPECT_EQ(construct(tls_construct_stoc_key_share, &out, SSL_EXT_TLS1_3_SERVER_HELLO), EXT_SENT);
  ASSERT_EQ(out.size(), 4u + 4u + 32u);
  // Type 0033, length 0024 (36), group 001d and key length 0020, followed by the 32 key bytes
  // compared below.
  EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + 8)), "00330024001d0020");
  ASSERT_NE(sc()->s3.tmp_key, nullptr);
  EXPECT_EQ(sc()->s3.did_kex, 1);
  // The share written is the public half of the key kept.
  unsigned char* pub = nullptr;
  const size_t publen = EVP_PKEY_get1_encoded_public_key(sc()->s3.tmp_key, &pub);
  EXPECT_EQ(Bytes(pub, pub + publen), Bytes(out.begin() + 8, out.end()));
  CRYPTO_free(pub, __FILE__, __LINE__);

  // A full handshake without any share cannot answer.
  fresh();
  // Neither a client share nor a resumed session is present, so there is nothing to derive a
  // secret from and the constructor fails with an internal error.
  EXPECT_EQ(construct(tls_construct_stoc_key_share, &out, SSL_EXT_TLS1_3_SERVER_HELLO), EXT_FAIL);
  EXPECT_EQ(sc()->s3.send_alert[1], TSRL_AD_INTERNAL_ERROR);
}

TEST_F(ServerKexExtTest, EarlyDataAndPskAnswers) {
  fresh();
  int alert = 0;
  EXPECT_EQ(parse(tls_parse_ctos_early_data, Bytes{}, &alert), 1);
  EXPECT_EQ(parse(tls_parse_ctos_early_data, from_hex("00"), &alert), 0);
  EXPECT_EQ(alert, TSRL_AD_DECODE_ERROR);
  fresh();
  // Early data may accompany only the first ClientHello. Once a retry is pending, even the correct
  // empty body is refused.
  sc()->hello_retry_request = kSslHrrPending;
  EXPECT_EQ(parse(tls_parse_ctos_early_data, Bytes{}, &alert), 0);
  EXPECT_EQ(alert, TSRL_AD_ILLEGAL_PARAMETER);

  fresh();
  Bytes out;
  const unsigned nst = SSL_EXT_TLS1_3_NEW_SESSION_TICKET;
  const unsigned ee = SSL_EXT_TLS1_3_ENCRYPTED_EXTENSIONS;
  EXPECT_EQ(construct(tls_construct_stoc_early_data, &out, nst), EXT_NOT_SENT);
  sc()->max_early_data = 16384;
  EXPECT_EQ(construct(tls_construct_stoc_early_data, &out, nst), EXT_SENT);
  // In a ticket the extension carries the limit as four bytes: 16384 is 00004000. In
  // EncryptedExtensions the body is empty, and it is sent once early data has been accepted,
  // whatever the limit is.
  EXPECT_EQ(to_hex(out), "002a000400004000");
  EXPECT_EQ(construct(tls_construct_stoc_early_data, &out, ee), EXT_NOT_SENT);
  sc()->ext.early_data = kSslEarlyDataAccepted;
  EXPECT_EQ(construct(tls_construct_stoc_early_data, &out, ee), EXT_SENT);
  EXPECT_EQ(to_hex(out), "002a0000");

  EXPECT_EQ(construct(tls_construct_stoc_psk, &out, SSL_EXT_TLS1_3_SERVER_HELLO), EXT_NOT_SENT);
  sc()->hit = 1;
  sc()->ext.tick_identity = 1;
  EXPECT_EQ(construct(tls_construct_stoc_psk, &out, SSL_EXT_TLS1_3_SERVER_HELLO), EXT_SENT);
  // The answer is the index of the chosen identity in the client's list, counted from zero, so
  // 0001 picks the second one.
  EXPECT_EQ(to_hex(out), "002900020001");
}

// The stateless cookie: the application part the callbacks make and check.
size_t g_app_cookie_len = 5;
// The cookie callbacks receive no user argument, so the tests steer and observe them through these
// globals. stateless() puts the length and the answer back to their defaults but leaves g_verified
// alone.
int g_verify_answer = 1;
Bytes g_verified;
int gen_cookie(SSL*, unsigned char* cookie, size_t* len) {
  std::memset(cookie, 0x5a, g_app_cookie_len);
  *len = g_app_cookie_len;
  return 1;
}
// Keeps a copy of what it was handed, so a test can check that the application sees its own part
// of the cookie and nothing around it.
int verify_cookie(SSL*, const unsigned char* cookie, size_t len) {
  g_verified.assign(cookie, cookie + len);
  return g_verify_answer;
}

// Adds a server that is ready to build or read a stateless cookie. sign() recomputes the MAC with
// the context's key, which lets a test change one field and still get past the MAC check to the
// check on that field.
class CookieTest : public ServerKexExtTest {
 public:
  // A stateless server that has read a first ClientHello and chose a group to ask for.
  void stateless() {
    // This also makes a new context, so a cookie built before a second call is not accepted after
    // it.
    fresh();
    SSL_CTX_set_stateless_cookie_generate_cb(conn_->ctx(), gen_cookie);
    SSL_CTX_set_stateless_cookie_verify_cb(conn_->ctx(), verify_cookie);
    sc()->s3.flags |= kTls1FlagsStateless;
    // The group is set but no client key is, which is why the built cookie says that a share is
    // still wanted.
    sc()->s3.group_id = 0x0017;
    // A handshake message with type 01, a 3-byte length of 4 and four body bytes. It only has to
    // feed the transcript whose hash the cookie stores; its contents are not parsed here.
    const Bytes hello = from_hex("0100000403030000");
    ASSERT_TRUE(ssl3_init_finished_mac(sc()));
    ASSERT_TRUE(ssl3_finish_mac(sc(), hello.data(), hello.size()));
    // The second ClientHello, being read: the transcript takes it after the retry.
    const Bytes second = from_hex("0100000403030101");
    sc()->init_buf = BUF_MEM_new();
    ASSERT_NE(sc()->init_buf, nullptr);
    ASSERT_GT(BUF_MEM_grow(sc()->init_buf, second.size()), 0u);
    std::memcpy(sc()->init_buf->data, second.data(), second.size());
    // The message size leaves out the 4-byte handshake header, so the 8 bytes copied count as 4.
    sc()->s3.message_size = second.size() - 4;
    const Bytes sid = from_hex("0a0b0c0d");
    std::memcpy(sc()->tmp_session_id, sid.data(), sid.size());
    sc()->tmp_session_id_len = sid.size();
    g_app_cookie_len = 5;
    g_verify_answer = 1;
  }
  // The cookie body (inside the extension's 2-byte cookie length) the server built.
  Bytes build() {
    Bytes out;
    EXPECT_EQ(construct(tls_construct_stoc_cookie, &out, SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST),
              EXT_SENT);
    EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + 2)), "002c");
    // Drops the extension type, the extension length and the cookie length, two bytes each.
    return Bytes(out.begin() + 6, out.end());
  }
  // The test's own signature over the cookie's fields.
  Bytes sign(const Bytes& fields) {
    unsigned char mac[32];
    unsigned int maclen = 0;
    // The MAC covers everything in front of it, and the cookie is those fields followed by the 32
    // MAC bytes.
    HMAC(EVP_sha256(), conn_->ctx()->cookie_hmac_key, 32, fields.data(), fields.size(), mac,
         &maclen);
    Bytes c(fields.size() + 32);
    std::copy(fields.begin(), fields.end(), c.begin());
    std::copy(mac, mac + 32, c.begin() + static_cast<long>(fields.size()));
    return c;
  }
  static Bytes with_length(const Bytes& cookie) {
    Bytes b(cookie.size() + 2);
    b[0] = static_cast<unsigned char>(cookie.size() >> 8);
    b[1] = static_cast<unsigned char>(cookie.size());
    std::copy(cookie.begin(), cookie.end(), b.begin() + 2);
    return b;
  }
};

TEST_F(CookieTest, BuiltCookieLayoutIsSignedWithItsContextsKey) {
  stateless();
  const Bytes cookie = build();
  // format 1, TLS 1.3, the group, the suite, a share is wanted, the time, a SHA-256 hash, the
  // application part, the MAC.
  ASSERT_EQ(cookie.size(), 2u + 2 + 2 + 2 + 1 + 8 + 2 + 32 + 1 + 5 + 32);
  // Read in order: format 0001, version 0304, group 0017, suite 1301 and the share flag 01. The
  // time starts right after them, at offset 9.
  EXPECT_EQ(to_hex(Bytes(cookie.begin(), cookie.begin() + 9)),
            "0001030400171301"
            "01");
  const uint64_t now = tsrl_time_now() / 1000000000u;
  uint64_t tm = 0;
  for (int i = 0; i < 8; ++i) tm = (tm << 8) | cookie[9 + i];
  // Both values are unsigned, so a time later than now would wrap to a huge difference and fail as
  // well.
  EXPECT_LE(now - tm, 60u);
  EXPECT_EQ(sign(Bytes(cookie.begin(), cookie.end() - 32)), cookie);

  // Another context's connection refuses it.
  const Bytes body = with_length(cookie);
  stateless();
  int alert = 0;
  ASSERT_EQ(parse(tls_parse_ctos_cookie, body, &alert), 0);  // another context's key
  EXPECT_EQ(alert, TSRL_AD_ILLEGAL_PARAMETER);
  EXPECT_EQ(last_reason(), SSL_R_COOKIE_MISMATCH);
}

TEST_F(CookieTest, ParsingChecksMacFieldsAndAge) {
  stateless();
  const Bytes cookie = build();
  const Bytes fields(cookie.begin(), cookie.end() - 32);
  auto with_time = [&](uint64_t t) {
    Bytes f = fields;
    for (int i = 0; i < 8; ++i) f[9 + i] = static_cast<unsigned char>(t >> (56 - 8 * i));
    return sign(f);
  };
  const uint64_t now = tsrl_time_now() / 1000000000u;
  Bytes flipped = cookie;
  // Offset 20 lies in the transcript hash, which starts at 19. This copy is not signed again, so
  // the MAC no longer matches.
  flipped[20] ^= 1;
  Bytes other_format = fields;
  other_format[1] = 2;
  Bytes other_version = fields;
  other_version[3] = 0x03;
  Bytes other_group = fields;
  other_group[5] = 0x18;
  Bytes trailing = fields;
  // The extra byte goes in before signing, so the MAC is right and the parser has to notice that
  // the fields end too early.
  trailing.push_back(0);
  // result and accepted are separate because a correctly signed cookie can be ignored instead of
  // refused. An unknown format, an age of 601 seconds or a time 120 seconds ahead returns 1
  // without an alert, and the handshake goes on as if no cookie had come.
  struct Case {
    const char* what;
    Bytes body;
    int result;
    int alert;
    bool accepted;
  } cases[] = {
      {"as built", with_length(cookie), 1, 0, true},
      {"flipped", with_length(flipped), 0, TSRL_AD_ILLEGAL_PARAMETER, false},
      {"too short for a MAC", with_length(Bytes(31, 0)), 0, TSRL_AD_DECODE_ERROR, false},
      {"length past the body", from_hex("0100aa"), 0, TSRL_AD_DECODE_ERROR, false},
      {"another format", with_length(sign(other_format)), 1, 0, false},
      {"another version", with_length(sign(other_version)), 0, TSRL_AD_ILLEGAL_PARAMETER, false},
      {"another group", with_length(sign(other_group)), 1, 0, true},  // see below
      {"bytes after the fields", with_length(sign(trailing)), 0, TSRL_AD_DECODE_ERROR, false},
      {"601 seconds old", with_length(with_time(now - 601)), 1, 0, false},
      {"from the future", with_length(with_time(now + 120)), 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same connection state each time: a new first ClientHello, nothing retried yet.
    sc()->hello_retry_request = kSslHrrNone;
    sc()->ext.cookieok = 0;
    // A refusal leaves the state machine in its error state, which must not carry over into the
    // next case.
    sc()->statem.state = 0;
    sc()->statem.in_init = 0;
    // A case may have used up the transcript. If neither the buffer nor the digest is left, a new
    // one is started for the next case.
    if (sc()->s3.handshake_buffer == nullptr && sc()->s3.handshake_dgst == nullptr) {
      ASSERT_TRUE(ssl3_init_finished_mac(sc()));
    }
    ERR_clear_error();
    int alert = 0;
    EXPECT_EQ(parse(tls_parse_ctos_cookie, c.body, &alert), c.result);
    EXPECT_EQ(alert, c.alert);
    EXPECT_EQ(sc()->ext.cookieok, c.accepted ? 1 : 0);
    EXPECT_EQ(sc()->hello_retry_request, c.accepted ? kSslHrrPending : kSslHrrNone);
  }
  // The application was given just its five bytes, without their length byte or the MAC.
  EXPECT_EQ(g_verified, Bytes(5, 0x5a));

  // The cookie is read before the key share, whose group is matched with the cookie's once
  // read: another group is refused, the cookie's own goes on to the share's other checks
  // (here none was read).
  const struct {
    const char* what;
    Bytes body;
    int reason;
  } groups[] = {
      {"the cookie's group", with_length(cookie), SSL_R_NO_SUITABLE_KEY_SHARE},
      {"another group", with_length(sign(other_group)), SSL_R_BAD_CIPHER},
  };
  for (const auto& g : groups) {
    SCOPED_TRACE(g.what);
    sc()->hello_retry_request = kSslHrrNone;
    sc()->ext.cookieok = 0;
    sc()->statem.state = 0;
    sc()->statem.in_init = 0;
    ERR_clear_error();
    int alert = 0;
    ASSERT_EQ(parse(tls_parse_ctos_cookie, g.body, &alert), 1);
    sc()->statem.state = 0;
    sc()->statem.in_init = 0;
    // Both calls fail, so the reason is what tells them apart: a missing share for the cookie's
    // own group, a mismatch for the other.
    EXPECT_EQ(final_key_share(sc(), SSL_EXT_CLIENT_HELLO, 1), 0);
    EXPECT_EQ(last_reason(), g.reason);
  }

  // The application's refusal, and a server that is not stateless ignores cookies.
  sc()->hello_retry_request = kSslHrrNone;
  sc()->statem.state = 0;
  sc()->statem.in_init = 0;
  g_verify_answer = 0;
  int alert = 0;
  EXPECT_EQ(parse(tls_parse_ctos_cookie, with_length(cookie), &alert), 0);
  EXPECT_EQ(alert, TSRL_AD_ILLEGAL_PARAMETER);
  sc()->statem.state = 0;
  sc()->statem.in_init = 0;
  sc()->s3.flags &= ~kTls1FlagsStateless;
  // This body is too short to hold even the cookie length, yet it is accepted, which shows that it
  // is not read once the stateless flag is off.
  EXPECT_EQ(parse(tls_parse_ctos_cookie, from_hex("00"), &alert), 1);
}

TEST_F(CookieTest, ApplicationCookieOver255BytesCannotBeBuilt) {
  stateless();
  // The application part has a one-byte length in the cookie, so 300 cannot be written.
  g_app_cookie_len = 300;
  Bytes out;
  EXPECT_EQ(construct(tls_construct_stoc_cookie, &out, SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST),
            EXT_FAIL);
  EXPECT_EQ(sc()->s3.send_alert[1], TSRL_AD_INTERNAL_ERROR);

  stateless();
  SSL_CTX_set_stateless_cookie_generate_cb(conn_->ctx(), nullptr);
  EXPECT_EQ(construct(tls_construct_stoc_cookie, &out, SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST),
            EXT_FAIL);
  EXPECT_EQ(last_reason(), SSL_R_NO_COOKIE_CALLBACK_SET);
}

}  // namespace
}  // namespace tsrl::test
