// SRP in TLS 1.2 (RFC 5054), our client against our server over a BIO pair: the three kinds of
// suite (SRP alone, SRP with RSA and with DSS signatures), the server's user lookup with its
// retry, a wrong password, an unknown and a missing user name; and the checks each side makes of
// the other's values.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "internal/mem.h"
#include "internal/o_str.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "ssl/tls_srp.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "support/ssl_key_conn.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/srp.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"

namespace {

using tsrl::test::KeyConn;
using tsrl::test::last_reason;
using Bytes = std::vector<unsigned char>;

constexpr int kAlertBadRecordMac = 20;
// TLS alert numbers as sent on the wire. The tests compare them with send_alert[1], the
// description byte; send_alert[0] is the level.
constexpr int kAlertInsufficientSecurity = 71;
constexpr int kAlertUnknownPskIdentity = 115;
constexpr int kAlertLevelFatal = 2;

// The path starts at TESSREL_SOURCE_DIR, so the lookup does not depend on the directory the test
// is started from.
std::string data_file(const char* name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ssl_srp/data/" + name;
}

// Deleter that lets a BnPtr own a BIGNUM, so the numbers a test makes are freed even when an
// ASSERT leaves the test early.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// The server's user table: one user with a verifier over the RFC 5054 2048-bit group.
struct Users {
  std::string name = "alice";
  std::string info = "alice's record";
  // Borrowed from the library's table of groups, so clear() leaves it alone.
  const SRP_gN* group = SRP_get_default_gN("2048");
  // The salt and the verifier are owned here. SetUp fills them, and clear() frees them and sets
  // them to null, so clearing twice does no harm.
  BIGNUM* salt = nullptr;
  BIGNUM* verifier = nullptr;
  int retries = 0;  // how many lookups ask to be called again first
  // Counts each entry into lookup_user, deferred ones included: with retries = 2 a login that
  // succeeds ends with calls = 3.
  int calls = 0;
  void clear() {
    BN_free(salt);
    BN_free(verifier);
    salt = verifier = nullptr;
  }
};

// The server's user name callback; arg is the Users table registered with SSL_CTX_set_srp_cb_arg.
// It returns -1 to be called again later, 0 once the user's values are set on the connection, and
// the fatal level to end the handshake with the alert in *ad.
int lookup_user(SSL* ssl, int* ad, void* arg) {
  auto* users = static_cast<Users*>(arg);
  ++users->calls;
  if (users->retries > 0) {
    // Each deferral uses up one retry, so retries = 2 gives -1, -1 and then a real lookup.
    --users->retries;
    return -1;
  }
  const char* name = SSL_get_srp_username(ssl);
  // Null is tested first because comparing a std::string with a null pointer is undefined. A
  // missing name and an unknown one leave by the same path, so the client sees the same alert for
  // both.
  if (name == nullptr || users->name != name) return kAlertLevelFatal;  // *ad stays 115
  // The table keeps its own numbers: the same salt and verifier serve each connection of a test
  // and are freed in TearDown.
  if (SSL_set_srp_server_param(ssl, users->group->N, users->group->g, users->salt, users->verifier,
                               const_cast<char*>(users->info.c_str())) != 1) {
    *ad = TSRL_AD_INTERNAL_ERROR;
    return kAlertLevelFatal;
  }
  return 0;
}

// Runs whole handshakes in memory. SetUp prepares both contexts; a test then sets the login and
// the suite on them, calls connect_objects() and drives both sides with handshake(). Context
// settings come before connect_objects(), since SSL_new takes its starting values from the
// context.
class SrpHandshakeTest : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ASSERT_NE(users_.group, nullptr);
    // Made from the same name and password as the logins that are meant to succeed; the server
    // side holds only the salt and the verifier.
    ASSERT_EQ(SRP_create_verifier_BN("alice", "password123", &users_.salt, &users_.verifier,
                                     users_.group->N, users_.group->g),
              1);
    sctx_ = SSL_CTX_new(TLS_server_method());
    cctx_ = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(sctx_, nullptr);
    ASSERT_NE(cctx_, nullptr);
    // TLS 1.3 has no SRP suites, so without this cap two flexible methods would try for a version
    // in which SRP cannot be chosen.
    for (SSL_CTX* ctx : {sctx_, cctx_})
      ASSERT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, nullptr), 1);
    ASSERT_EQ(SSL_CTX_set_srp_username_callback(sctx_, lookup_user), 1);
    ASSERT_EQ(SSL_CTX_set_srp_cb_arg(sctx_, &users_), 1);
    // The server accepts the whole SRP family, which leaves the choice of suite to the client's
    // list.
    ASSERT_EQ(SSL_CTX_set_cipher_list(sctx_, "SRP"), 1);
    ASSERT_EQ(SSL_CTX_load_verify_locations(cctx_, data_file("root.pem").c_str(), nullptr), 1);
    // Matters for the RSA and DSS suites, where the server sends a certificate that must chain to
    // root.pem; plain SRP sends none.
    SSL_CTX_set_verify(cctx_, SSL_VERIFY_PEER, nullptr);
  }
  // Connections go before their contexts, and the user table goes after the server context that
  // holds a pointer to it. Tests that free their connections themselves set them to null, which
  // SSL_free ignores.
  void TearDown() override {
    SSL_free(server_);
    SSL_free(client_);
    SSL_CTX_free(sctx_);
    SSL_CTX_free(cctx_);
    users_.clear();
    OpenerTest::TearDown();
  }
  // Loads name.pem and then name.key into the server context. RSA and DSA keys have separate
  // slots, so a second call with the other type adds to the first.
  void server_key(const char* name) {
    const std::string base = name;
    ASSERT_EQ(SSL_CTX_use_certificate_file(sctx_, data_file((base + ".pem").c_str()).c_str(),
                                           SSL_FILETYPE_PEM),
              1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(sctx_, data_file((base + ".key").c_str()).c_str(),
                                          SSL_FILETYPE_PEM),
              1);
  }
  void client_login(const char* user, const char* password) {
    if (user != nullptr) {
      ASSERT_EQ(SSL_CTX_set_srp_username(cctx_, const_cast<char*>(user)), 1);
    } else {
      // Without a name, the callback argument alone turns the SRP suites on.
      ASSERT_EQ(SSL_CTX_set_srp_cb_arg(cctx_, nullptr), 1);
    }
    // Set even when there is no user name, so that the missing name is the only thing wrong in
    // that case.
    ASSERT_EQ(SSL_CTX_set_srp_password(cctx_, const_cast<char*>(password)), 1);
  }
  void connect_objects() {
    server_ = SSL_new(sctx_);
    client_ = SSL_new(cctx_);
    ASSERT_NE(server_, nullptr);
    ASSERT_NE(client_, nullptr);
    BIO* a = nullptr;
    BIO* b = nullptr;
    // Size 0 asks for the default buffer size. What one side writes waits in the pair until the
    // other reads it, so a single thread can run both ends.
    ASSERT_EQ(BIO_new_bio_pair(&a, 0, &b, 0), 1);
    // The same BIO serves for reading and writing. The SSL object takes it over, so SSL_free
    // releases it and the fixture keeps no pointer.
    SSL_set_bio(server_, a, a);
    SSL_set_bio(client_, b, b);
    SSL_set_accept_state(server_);
    SSL_set_connect_state(client_);
    // The name is compared with the certificate when the server sends one.
    ASSERT_EQ(SSL_set1_host(client_, "server.test"), 1);
  }
  // Prints the error queue into a string and empties it on the way. As a gtest message it is
  // evaluated only when the assertion fails.
  std::string errors() {
    std::string out;
    ERR_print_errors_cb(
        [](const char* str, size_t len, void* u) {
          static_cast<std::string*>(u)->append(str, len);
          return 1;
        },
        &out);
    return out;
  }
  // The reason of the first error queued: what went wrong before the layers above reported it.
  static int first_reason() { return ERR_GET_REASON(ERR_peek_error()); }
  // Runs both sides until both finished or one failed; true when both finished. Each side's
  // reason for a failure is kept.
  bool handshake() {
    bool sdone = false, cdone = false;
    // The client goes first in each round. Normally round 0 carries ClientHello and the server's
    // reply, round 1 the client's key exchange and Finished, after which the server is done, and
    // round 2 finishes the client. The limit of 200 turns a stall, with both sides waiting to
    // read, into a false result instead of an endless loop.
    for (int round = 0; round < 200 && !(sdone && cdone); ++round) {
      if (!cdone) {
        const int r = SSL_do_handshake(client_);
        if (r == 1) {
          cdone = true;
        } else if (SSL_get_error(client_, r) != SSL_ERROR_WANT_READ) {
          // The server does not run again after this, so server_reason_ keeps its earlier value.
          client_reason_ = first_reason();
          return false;
        }
      }
      if (!sdone) {
        const int r = SSL_do_handshake(server_);
        if (r == 1) {
          sdone = true;
        } else {
          const int err = SSL_get_error(server_, r);
          // A deferred lookup is no failure: the loop goes on, and the next round's
          // SSL_do_handshake calls the callback again.
          if (err == SSL_ERROR_WANT_X509_LOOKUP) ++lookups_deferred_;
          if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_X509_LOOKUP) {
            server_reason_ = first_reason();
            // Both sides share this thread's error queue. Without clearing it, first_reason()
            // below would return the server's error as the client's.
            ERR_clear_error();
            // Let the client read the alert.
            const int cr = SSL_do_handshake(client_);
            if (cr != 1) client_reason_ = first_reason();
            return false;
          }
        }
      }
    }
    // False here means the rounds ran out with neither side reporting an error.
    return sdone && cdone;
  }
  // Sends four bytes each way to show that both sides derived the same traffic keys. Each write
  // comes before its read, because the peer has nothing to read until the record is in the pair.
  void exchange() {
    char buf[64];
    ASSERT_EQ(SSL_write(server_, "ping", 4), 4);
    ASSERT_EQ(SSL_read(client_, buf, sizeof(buf)), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    ASSERT_EQ(SSL_write(client_, "pong", 4), 4);
    ASSERT_EQ(SSL_read(server_, buf, sizeof(buf)), 4);
    EXPECT_EQ(std::string(buf, 4), "pong");
  }
  Users users_;
  SSL_CTX* sctx_ = nullptr;
  SSL_CTX* cctx_ = nullptr;
  SSL* server_ = nullptr;
  SSL* client_ = nullptr;
  // handshake() writes the reasons only on failure and never resets them, so a test with several
  // cases sets them to 0 itself.
  int server_reason_ = 0;
  int client_reason_ = 0;
  int lookups_deferred_ = 0;
};

TEST_F(SrpHandshakeTest, EachKindOfSuiteCompletes) {
  struct Case {
    const char* suite;
    const char* key;  // the server's certificate, or null
  };
  // The suites without a certificate come first, while the server context still has no key, which
  // shows that they need none.
  const Case cases[] = {
      {"SRP-AES-128-CBC-SHA", nullptr},
      {"SRP-AES-256-CBC-SHA", nullptr},
      {"SRP-RSA-AES-128-CBC-SHA", "server_rsa"},
      {"SRP-DSS-AES-128-CBC-SHA", "server_dsa"},
  };
  client_login("alice", "password123");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suite);
    if (c.key != nullptr) server_key(c.key);
    // With one suite on the client's list, the handshake either uses that suite or fails.
    ASSERT_EQ(SSL_CTX_set_cipher_list(cctx_, c.suite), 1);
    connect_objects();
    ASSERT_TRUE(handshake()) << errors();
    EXPECT_STREQ(SSL_CIPHER_get_name(SSL_get_current_cipher(client_)), c.suite);
    EXPECT_EQ(SSL_version(client_), TLS1_2_VERSION);
    exchange();
    // The server knows whom it talked to, and both sessions remember the name.
    EXPECT_STREQ(SSL_get_srp_username(server_), "alice");
    EXPECT_STREQ(SSL_get_srp_userinfo(server_), "alice's record");
    ASSERT_NE(SSL_get_srp_N(server_), nullptr);
    // The client was never given a group: its N and g came in the ServerKeyExchange.
    EXPECT_EQ(BN_cmp(SSL_get_srp_N(client_), users_.group->N), 0);
    EXPECT_EQ(BN_cmp(SSL_get_srp_g(client_), users_.group->g), 0);
    EXPECT_STREQ(tsrl_ssl_connection(server_)->session->srp_username, "alice");
    EXPECT_STREQ(tsrl_ssl_connection(client_)->session->srp_username, "alice");
    // A signed suite showed its certificate, and the client checked it.
    if (c.key != nullptr) {
      EXPECT_EQ(SSL_get_verify_result(client_), X509_V_OK);
      // The verify result is also X509_V_OK when no certificate was sent, so the certificate's
      // presence is checked too. The get1 call returns a reference that must be freed.
      X509* peer = SSL_get1_peer_certificate(client_);
      EXPECT_NE(peer, nullptr);
      X509_free(peer);
    }
    SSL_free(server_);
    SSL_free(client_);
    // Null keeps TearDown from freeing the pair again after the last case.
    server_ = client_ = nullptr;
  }
}

TEST_F(SrpHandshakeTest, LookupMayAskToBeCalledAgain) {
  client_login("alice", "password123");
  ASSERT_EQ(SSL_CTX_set_cipher_list(cctx_, "SRP-AES-128-CBC-SHA"), 1);
  // Traced: calls 1 and 2 return -1 and each adds one to lookups_deferred_; call 3 finds alice.
  // That makes 2 deferrals and 3 calls.
  users_.retries = 2;
  connect_objects();
  ASSERT_TRUE(handshake()) << errors();
  EXPECT_EQ(lookups_deferred_, 2);
  EXPECT_EQ(users_.calls, 3);
  exchange();
}

TEST_F(SrpHandshakeTest, FailuresOfTheLogin) {
  struct Case {
    const char* name;
    const char* user;  // null: the client sends no user name
    const char* password;
    // The server reports the cause it found itself, the client the alert it received, so each case
    // also checks which alert was sent.
    int server_reason;
    int client_reason;
  };
  const Case cases[] = {
      // A wrong password gives both sides different keys: the server cannot read the
      // client's Finished (RFC 5054 section 2.6).
      {"wrong password", "alice", "password124", SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC,
       SSL_R_SSLV3_ALERT_BAD_RECORD_MAC},
      {"unknown user", "mallory", "password123", SSL_R_PSK_IDENTITY_NOT_FOUND,
       SSL_R_TLSV1_ALERT_UNKNOWN_PSK_IDENTITY},
      {"no user name", nullptr, "password123", SSL_R_PSK_IDENTITY_NOT_FOUND,
       SSL_R_TLSV1_ALERT_UNKNOWN_PSK_IDENTITY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new client context for each case, because a name set by an earlier case would stay and
    // spoil the one without a user name. It needs no root certificate, as the plain SRP suite
    // sends no certificate.
    SSL_CTX_free(cctx_);
    cctx_ = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(cctx_, nullptr);
    ASSERT_EQ(SSL_CTX_ctrl(cctx_, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, nullptr), 1);
    client_login(c.user, c.password);
    ASSERT_EQ(SSL_CTX_set_cipher_list(cctx_, "SRP-AES-128-CBC-SHA"), 1);
    connect_objects();
    server_reason_ = client_reason_ = 0;
    EXPECT_FALSE(handshake());
    EXPECT_EQ(server_reason_, c.server_reason);
    EXPECT_EQ(client_reason_, c.client_reason);
    SSL_free(server_);
    SSL_free(client_);
    server_ = client_ = nullptr;
  }
}

TEST_F(SrpHandshakeTest, ConnectionSettingsFallBackToTheContext) {
  // A name given to the context after the connection was made stays the context's.
  connect_objects();
  // Neither the connection nor its context has a name yet, so there is nothing to fall back to.
  EXPECT_EQ(SSL_get_srp_username(client_), nullptr);
  ASSERT_EQ(SSL_CTX_set_srp_username(cctx_, const_cast<char*>("bob")), 1);
  EXPECT_STREQ(SSL_get_srp_username(client_), "bob");
  // Only N and g: refused, but the copies stay.
  EXPECT_EQ(SSL_set_srp_server_param(server_, users_.group->N, users_.group->g, nullptr, nullptr,
                                     nullptr),
            -1);
  ASSERT_NE(SSL_get_srp_N(server_), nullptr);
  EXPECT_EQ(BN_cmp(SSL_get_srp_N(server_), users_.group->N), 0);
  // Supplies the other half. Null N and g leave the copies from the refused call in place, so all
  // four values are now present and the call succeeds.
  EXPECT_EQ(SSL_set_srp_server_param(server_, nullptr, nullptr, users_.salt, users_.verifier,
                                     const_cast<char*>("info")),
            1);
  EXPECT_STREQ(SSL_get_srp_userinfo(server_), "info");
  // A password and a known group id make the verifier; an unknown id is refused.
  EXPECT_EQ(SSL_set_srp_server_param_pw(server_, "carol", "pw", "1024"), 1);
  // The 1024-bit group has replaced the 2048-bit one set above.
  EXPECT_EQ(BN_cmp(SSL_get_srp_N(server_), SRP_get_default_gN("1024")->N), 0);
  EXPECT_EQ(SSL_set_srp_server_param_pw(server_, "carol", "pw", "1000"), -1);
  // The strength starts at 1024 and follows the context.
  EXPECT_EQ(tsrl_ssl_connection(client_)->srp_ctx.strength, 1024);
  ASSERT_EQ(SSL_CTX_set_srp_strength(cctx_, 2048), 1);
  SSL* later = SSL_new(cctx_);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(tsrl_ssl_connection(later)->srp_ctx.strength, 2048);
  // Read from the field and not through the getter, which shows that SSL_new copied the name and
  // that this is not the fallback.
  EXPECT_STREQ(tsrl_ssl_connection(later)->srp_ctx.login, "bob");
  SSL_free(later);
}

// ---- The checks of each side, one message at a time ----

BIGNUM* number(unsigned long w) {
  // The caller owns the result, which is null if the allocation fails.
  BIGNUM* n = BN_new();
  if (n != nullptr) BN_set_word(n, w);
  return n;
}

// A verify-parameter callback's answer.
int g_verify_answer = 1;
// The answer comes from a global that the test sets before each check.
int verify_param(SSL*, void*) { return g_verify_answer; }

// Tests one side alone, with no peer. use() builds a fresh connection, the test puts the peer's
// values straight into srp_ctx, calls the one function under test and reads the alert and the
// error it left.
class SrpCheckTest : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    conn_.reset();
    OpenerTest::TearDown();
  }
  void use(bool server) {
    // Replaces the connection of the previous case, so no alert or SRP value carries over.
    conn_ = std::make_unique<KeyConn>(server ? tlsv1_2_server_method() : tlsv1_2_client_method(),
                                      server);
    ASSERT_TRUE(conn_->ok());
    ASSERT_TRUE(conn_->set_suite("TLS_SRP_SHA_WITH_AES_128_CBC_SHA"));
    // Set by hand because no hello messages run here to negotiate it.
    s()->version = TLS1_2_VERSION;
  }
  SSL_CONNECTION* s() { return conn_->sc(); }
  // Takes ownership of value and frees what the slot held; the slot belongs to the connection from
  // then on.
  void set(BIGNUM** slot, BIGNUM* value) {
    BN_free(*slot);
    *slot = value;
  }
  std::unique_ptr<KeyConn> conn_;
};

TEST_F(SrpCheckTest, ClientChecksTheServersGroup) {
  const SRP_gN* g1024 = SRP_get_default_gN("1024");
  const SRP_gN* g2048 = SRP_get_default_gN("2048");
  ASSERT_NE(g1024, nullptr);
  ASSERT_NE(g2048, nullptr);
  // A 1023-bit modulus: the 1024-bit group's prime halved.
  BnPtr short_n(BN_dup(g1024->N));
  ASSERT_TRUE(BN_rshift1(short_n.get(), short_n.get()));
  ASSERT_EQ(BN_num_bits(short_n.get()), 1023);
  // A 2048-bit modulus of no known group.
  BnPtr odd_n(BN_dup(g2048->N));
  // N + 2 still has 2048 bits, so the length check passes and only the search for a known group
  // can refuse it.
  ASSERT_TRUE(BN_add_word(odd_n.get(), 2));

  struct Case {
    const char* name;
    const BIGNUM* N;
    const BIGNUM* g;
    // How B is chosen: b_is_zero gives 0, otherwise 0 here gives a copy of N and another value is
    // used as it is. So "B of zero" is (0, true), "B of N" is (0, false), and 5 means B = 5.
    unsigned long B;  // 0: B = N
    bool b_is_zero;
    int callback;  // -1: none, else its answer
    int alert;     // 0: accepted
    int reason;
  };
  // The 1023-bit case has a callback that accepts, so the refusal must come from the length, one
  // bit under the default strength of 1024. The last case uses a known group, which shows that the
  // callback's refusal counts even there.
  const Case cases[] = {
      {"known 1024-bit group", g1024->N, g1024->g, 5, false, -1, 0, 0},
      {"B of zero", g1024->N, g1024->g, 0, true, -1, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_DATA},
      {"B of N", g1024->N, g1024->g, 0, false, -1, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_DATA},
      {"g of N", g1024->N, g1024->N, 5, false, -1, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_DATA},
      {"1023-bit N", short_n.get(), g1024->g, 5, false, 1, kAlertInsufficientSecurity,
       SSL_R_INSUFFICIENT_SECURITY},
      {"unknown group", odd_n.get(), g2048->g, 5, false, -1, kAlertInsufficientSecurity,
       SSL_R_INSUFFICIENT_SECURITY},
      {"unknown group the callback takes", odd_n.get(), g2048->g, 5, false, 1, 0, 0},
      {"callback refuses", g2048->N, g2048->g, 5, false, 0, kAlertInsufficientSecurity,
       SSL_R_CALLBACK_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use(false);
    SRP_CTX& srp = s()->srp_ctx;
    set(&srp.N, BN_dup(c.N));
    set(&srp.g, BN_dup(c.g));
    set(&srp.B, c.b_is_zero ? number(0) : c.B == 0 ? BN_dup(c.N) : number(c.B));
    g_verify_answer = c.callback;
    // With -1 no callback is installed, and the check falls back on the known groups.
    srp.SRP_verify_param_callback = c.callback < 0 ? nullptr : verify_param;
    ERR_clear_error();
    const int r = srp_verify_server_param(s());
    if (c.alert == 0) {
      EXPECT_EQ(r, 1);
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(s()->s3.send_alert[1], c.alert);
      EXPECT_EQ(last_reason(), c.reason);
    }
  }
}

// ClientKeyExchange of an SRP suite: ⟨2: A⟩.
Bytes cke_body(const BIGNUM* A) {
  // Rounds bits up to whole bytes. N of the 2048-bit group takes 256 bytes, so the prefix is 01
  // 00; zero takes none, and the body is just 00 00.
  const int len = BN_num_bits(A) == 0 ? 0 : (BN_num_bits(A) + 7) / 8;
  Bytes body(2 + static_cast<size_t>(len));
  body[0] = static_cast<unsigned char>(len >> 8);
  body[1] = static_cast<unsigned char>(len);
  BN_bn2bin(A, body.data() + 2);
  return body;
}

TEST_F(SrpCheckTest, ServerChecksTheClientsValue) {
  const SRP_gN* group = SRP_get_default_gN("2048");
  BnPtr zero(number(0));
  BnPtr a(number(123456789));
  BnPtr good_a(SRP_Calc_A(a.get(), group->N, group->g));
  BnPtr a_plus_n(BN_new());
  // A + N is congruent to the good A modulo N and not zero modulo N, so only a check of the range
  // can refuse it.
  ASSERT_TRUE(BN_add(a_plus_n.get(), good_a.get(), group->N));
  struct Case {
    const char* name;
    Bytes body;
    int alert;  // 0: accepted
    int reason;
  };
  // The prefix still announces the full length, one byte more than what follows.
  Bytes truncated = cke_body(good_a.get());
  truncated.pop_back();
  const Case cases[] = {
      {"a value of the group", cke_body(good_a.get()), 0, 0},
      {"A of N", cke_body(group->N), TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_SRP_PARAMETERS},
      {"A beyond N", cke_body(a_plus_n.get()), TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_SRP_PARAMETERS},
      {"A of zero", cke_body(zero.get()), TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_SRP_PARAMETERS},
      {"A cut short", truncated, TSRL_AD_DECODE_ERROR, SSL_R_BAD_SRP_A_LENGTH},
      {"no length", Bytes{0x01}, TSRL_AD_DECODE_ERROR, SSL_R_BAD_SRP_A_LENGTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use(true);
    SSL* ssl = &s()->ssl;
    ASSERT_EQ(SSL_set_srp_server_param_pw(ssl, "alice", "password123", "2048"), 1);
    TSRL_free(s()->srp_ctx.login);
    // Stands for the name the ClientHello would have brought.
    s()->srp_ctx.login = TSRL_strdup("alice");
    int ad = 0;
    // Makes the server's b and B, which the key computation needs, so it has to run before the
    // ClientKeyExchange is processed.
    ASSERT_EQ(SSL_srp_server_param_with_username(ssl, &ad), 0);
    PACKET pkt;
    // The packet only points into c.body, which lives as long as the table of cases.
    ASSERT_TRUE(PACKET_buf_init(&pkt, c.body.data(), c.body.size()));
    ERR_clear_error();
    const TsrlMsgProcess r = tls_process_client_key_exchange(s(), &pkt);
    if (c.alert == 0) {
      EXPECT_EQ(r, MSGPROC_CONTINUE_PROCESSING);
      // An accepted A takes the server all the way to the master secret, which has 48 bytes in
      // TLS.
      EXPECT_EQ(s()->session->master_key_length, 48u);
      EXPECT_STREQ(s()->session->srp_username, "alice");
    } else {
      EXPECT_EQ(r, MSGPROC_ERROR);
      EXPECT_EQ(s()->s3.send_alert[1], c.alert);
      EXPECT_EQ(last_reason(), c.reason);
    }
  }
}

TEST_F(SrpCheckTest, ServerLookupNeedsTheUsersValues) {
  use(true);
  SSL* ssl = &s()->ssl;
  // The callback's own result ends the lookup, with its alert (115 by default).
  s()->srp_ctx.TLS_ext_srp_username_callback = [](SSL*, int*, void*) { return 2; };
  // Starts at 0 and the callback leaves it alone, so the 115 below can only come from the lookup
  // function.
  int ad = 0;
  EXPECT_EQ(SSL_srp_server_param_with_username(ssl, &ad), 2);
  EXPECT_EQ(ad, kAlertUnknownPskIdentity);
  // Without a callback and without a verifier: internal_error.
  s()->srp_ctx.TLS_ext_srp_username_callback = nullptr;
  EXPECT_EQ(SSL_srp_server_param_with_username(ssl, &ad), 2);
  EXPECT_EQ(ad, TSRL_AD_INTERNAL_ERROR);
  // With the user's values, b and B are made: B = k*v + g^b.
  ASSERT_EQ(SSL_set_srp_server_param_pw(ssl, "alice", "password123", "1536"), 1);
  EXPECT_EQ(SSL_srp_server_param_with_username(ssl, &ad), 0);
  const SRP_CTX& srp = s()->srp_ctx;
  ASSERT_NE(srp.B, nullptr);
  // Computed again from the b left in the context, which is random and so has no fixed expected
  // value.
  BnPtr expect(SRP_Calc_B(srp.b, srp.N, srp.g, srp.v));
  EXPECT_EQ(BN_cmp(srp.B, expect.get()), 0);
  EXPECT_LT(BN_ucmp(srp.B, srp.N), 0);
}

// The password the callback hands over is the library's to wipe and free, even when the key
// computation fails (here: no user name to compute x with).
int g_password_calls = 0;
// Returns a heap copy because the library frees it; a string literal could not be freed. The
// counter shows whether the key computation got as far as asking.
char* give_password(SSL*, void*) {
  ++g_password_calls;
  return TSRL_strdup("password123");
}

TEST_F(SrpCheckTest, ClientMasterSecretFailures) {
  const SRP_gN* group = SRP_get_default_gN("2048");
  struct Case {
    const char* name;
    bool callback;
    bool login;
    // B is N itself, which is 0 modulo N.
    bool b_mod_n_zero;
    int reason;
  };
  const Case cases[] = {
      {"no password callback", false, true, false, ERR_R_INTERNAL_ERROR},
      {"B a multiple of N", true, true, true, ERR_R_INTERNAL_ERROR},
      {"no user name for x", true, false, false, ERR_R_INTERNAL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use(false);
    SRP_CTX& srp = s()->srp_ctx;
    set(&srp.N, BN_dup(group->N));
    set(&srp.g, BN_dup(group->g));
    set(&srp.s, number(0x5a17));
    set(&srp.B, c.b_mod_n_zero ? BN_dup(group->N) : number(77));
    // Needs N and g in place, since it draws a and computes A from them.
    ASSERT_EQ(ssl_srp_calc_a_param_intern(s()), 1);
    if (c.login) {
      TSRL_free(srp.login);
      srp.login = TSRL_strdup("alice");
    }
    srp.SRP_give_srp_client_pwd_callback = c.callback ? give_password : nullptr;
    // Expected calls for the three cases: 0 without a callback, 0 when B is refused first, and 1
    // when only the user name is missing, since the password is fetched before x is computed.
    g_password_calls = 0;
    ERR_clear_error();
    EXPECT_EQ(srp_generate_client_master_secret(s()), 0);
    EXPECT_EQ(s()->s3.send_alert[1], TSRL_AD_INTERNAL_ERROR);
    // Both values go through ERR_GET_REASON so that they are compared in the same form.
    EXPECT_EQ(ERR_GET_REASON(static_cast<unsigned long>(last_reason())),
              ERR_GET_REASON(static_cast<unsigned long>(c.reason)));
    // The callback runs only once the values are usable.
    EXPECT_EQ(g_password_calls, c.callback && !c.b_mod_n_zero ? 1 : 0);
  }
}

}  // namespace
