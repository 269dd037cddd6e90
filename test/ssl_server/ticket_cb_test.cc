// The server's ticket callbacks over a BIO pair with our client: the application's data carried
// in the ticket and the decrypt callback's verdicts, and the ticket-key callback that encrypts
// and opens tickets itself (resume, renew, refuse, fail, and a ticket that does not open).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include "internal/scope_exit.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_ticket.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "ssl_server/pair_fixture.h"
#include "support/bio_test_util.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/rand.h"
#include "tessrel/ssl.h"

namespace {

using tsrl::test::ServerPairTest;
using tsrl::test::bio::drain;

constexpr unsigned char kNewSessionTicket = 4;
constexpr int kHandshake = 22;

// The server's NewSessionTicket messages.
void count_tickets(int write_p, int, int content_type, const void* buf, size_t len, SSL*,
                   void* arg) {
  if (write_p && content_type == kHandshake && len > 0 &&
      *static_cast<const unsigned char*>(buf) == kNewSessionTicket)
    ++*static_cast<int*>(arg);
}

// What the server of a second handshake is limited to, when given.
struct ServerLimits {
  const char* groups = nullptr;
  const char* suites = nullptr;  // TLS 1.3 suites
  const char* sid_ctx = nullptr;
};

class ServerTicketTest : public ServerPairTest {
 protected:
  void SetUp() override {
    ServerPairTest::SetUp();
    SSL_CTX_set_msg_callback(sctx_, count_tickets);
    SSL_CTX_ctrl(sctx_, SSL_CTRL_SET_MSG_CALLBACK_ARG, 0, &tickets_);
  }
  void TearDown() override {
    SSL_SESSION_free(session_);
    ServerPairTest::TearDown();
  }
  // Both ends close, then are freed: a connection freed before its close would take its session
  // out of use.
  void shut_down() {
    (void)SSL_shutdown(client_);
    (void)SSL_shutdown(server_);
    drop();
  }
  // A first full handshake whose ticket the client keeps.
  void first_connection() {
    connect_objects();
    ASSERT_TRUE(handshake()) << errors();
    exchange();  // TLS 1.3 tickets arrive after the handshake
    EXPECT_EQ(SSL_session_reused(server_), 0);
    SSL_SESSION_free(session_);
    session_ = SSL_get1_session(client_);
    ASSERT_NE(session_, nullptr);
    shut_down();
    tickets_ = 0;
  }
  // A second handshake offering the kept ticket; false when it failed.
  bool second_connection(const ServerLimits& limits = {}) {
    connect_objects();
    EXPECT_EQ(SSL_set_session(client_, session_), 1);
    if (limits.groups != nullptr) {
      EXPECT_EQ(SSL_ctrl(server_, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>(limits.groups)),
                1);
    }
    if (limits.suites != nullptr) {
      EXPECT_EQ(SSL_set_ciphersuites(server_, limits.suites), 1);
    }
    if (limits.sid_ctx != nullptr) {
      EXPECT_EQ(SSL_set_session_id_context(server_,
                                           reinterpret_cast<const unsigned char*>(limits.sid_ctx),
                                           static_cast<unsigned>(std::strlen(limits.sid_ctx))),
                1);
    }
    const bool ok = handshake();
    if (ok) exchange();
    return ok;
  }
  SSL_SESSION* session_ = nullptr;
  int tickets_ = 0;  // NewSessionTicket messages the server wrote
};

// The decrypt callback's view and verdict.
struct TicketCalls {
  int generated = 0;
  int decrypted = 0;
  int status = -1;
  std::string appdata;
  int answer = kSslTicketReturnUse;
};
constexpr char kAppData[] = "application data in the ticket";

int generate_ticket(SSL* s, void* arg) {
  ++static_cast<TicketCalls*>(arg)->generated;
  return SSL_SESSION_set1_ticket_appdata(SSL_get_session(s), kAppData, sizeof(kAppData) - 1);
}

int decrypt_ticket(SSL*, SSL_SESSION* ss, const unsigned char*, size_t, int status, void* arg) {
  // No ticket yet (the first connection's empty extension): a new one is wanted.
  if (status != kSslTicketSuccess && status != kSslTicketSuccessRenew)
    return kSslTicketReturnIgnoreRenew;
  auto* calls = static_cast<TicketCalls*>(arg);
  ++calls->decrypted;
  calls->status = status;
  calls->appdata.clear();
  void* data = nullptr;
  size_t len = 0;
  if (ss != nullptr && SSL_SESSION_get0_ticket_appdata(ss, &data, &len) == 1 && data != nullptr)
    calls->appdata.assign(static_cast<const char*>(data), len);
  return calls->answer;
}

TEST_F(ServerTicketTest, SessionTicketCallbacks) {
  struct Case {
    const char* name;
    int answer;
    bool ok;
    bool resumed;
  };
  const Case cases[] = {
      {"use", kSslTicketReturnUse, true, true},
      {"ignore", kSslTicketReturnIgnore, true, false},
      {"abort", kSslTicketReturnAbort, false, false},
  };
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << version << " " << c.name);
      max_version(version);
      TicketCalls calls;
      ASSERT_EQ(SSL_CTX_set_session_ticket_cb(sctx_, generate_ticket, decrypt_ticket, &calls), 1);
      first_connection();
      EXPECT_GE(calls.generated, 1);
      calls.answer = c.answer;
      const bool ok = second_connection();
      EXPECT_EQ(ok, c.ok) << errors();
      EXPECT_EQ(calls.decrypted, 1);
      // TLS 1.3 tickets under the built-in keys are always replaced.
      EXPECT_EQ(calls.status,
                version == TLS1_3_VERSION ? kSslTicketSuccessRenew : kSslTicketSuccess);
      EXPECT_EQ(calls.appdata, kAppData);
      if (ok) {
        EXPECT_EQ(SSL_session_reused(server_), c.resumed ? 1 : 0);
      }
      if (!c.ok) {
        EXPECT_EQ(tsrl_ssl_connection(server_)->s3.send_alert[1], TSRL_AD_INTERNAL_ERROR);
      }
      drop();
      ERR_clear_error();
    }
  }
}

// The ticket-key callback: its own key name, AES-256-CBC and HMAC-SHA256 keys; opening answers
// as the case says, or opens with keys that do not match.
struct KeyCallback {
  int answer = 1;
  bool wrong_mac_key = false;
  bool wrong_aes_key = false;
  int encrypts = 0;
  int opens = 0;
};
KeyCallback g_keys;
constexpr unsigned char kKeyName[16] = {'t', 'e', 's', 't', '-', 't', 'i', 'c',
                                        'k', 'e', 't', '-', 'k', 'e', 'y', 's'};

int ticket_key_cb(SSL*, unsigned char* key_name, unsigned char* iv, EVP_CIPHER_CTX* ctx,
                  EVP_MAC_CTX* hctx, int enc) {
  unsigned char aes_key[32];
  unsigned char mac_key[32];
  std::memset(aes_key, enc || !g_keys.wrong_aes_key ? 0x11 : 0x12, sizeof(aes_key));
  std::memset(mac_key, enc || !g_keys.wrong_mac_key ? 0x22 : 0x23, sizeof(mac_key));
  EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  if (aes == nullptr) return -1;
  TSRL_PARAM params[2];
  params[0] = TSRL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA256"), 0);
  params[1] = TSRL_PARAM_construct_end();
  int ok = EVP_MAC_init(hctx, mac_key, sizeof(mac_key), params);
  if (enc) {
    ++g_keys.encrypts;
    std::memcpy(key_name, kKeyName, sizeof(kKeyName));
    ok = ok && RAND_bytes(iv, 16) == 1 && EVP_EncryptInit_ex(ctx, aes, nullptr, aes_key, iv) == 1;
    EVP_CIPHER_free(aes);
    return ok ? 1 : -1;
  }
  ++g_keys.opens;
  if (std::memcmp(key_name, kKeyName, sizeof(kKeyName)) != 0) ok = 0;
  ok = ok && EVP_DecryptInit_ex(ctx, aes, nullptr, aes_key, iv) == 1;
  EVP_CIPHER_free(aes);
  return ok ? g_keys.answer : -1;
}

TEST_F(ServerTicketTest, TicketKeyCallback) {
  struct Case {
    const char* name;
    int version;
    int answer;
    bool wrong_mac_key;
    bool wrong_aes_key;
    bool ok;
    bool resumed;
    int new_tickets;  // NewSessionTicket messages on the second connection
  };
  const Case cases[] = {
      {"TLS 1.2 resume", TLS1_2_VERSION, 1, false, false, true, true, 0},
      {"TLS 1.2 resume and renew", TLS1_2_VERSION, 2, false, false, true, true, 1},
      {"TLS 1.2 refused", TLS1_2_VERSION, 0, false, false, true, false, 1},
      {"TLS 1.2 MAC does not match", TLS1_2_VERSION, 1, true, false, true, false, 1},
      {"TLS 1.2 does not decrypt", TLS1_2_VERSION, 1, false, true, true, false, 1},
      {"TLS 1.2 callback fails", TLS1_2_VERSION, -1, false, false, false, false, 0},
      {"TLS 1.3 resume", TLS1_3_VERSION, 1, false, false, true, true, 0},
      {"TLS 1.3 resume and renew", TLS1_3_VERSION, 2, false, false, true, true, 1},
      {"TLS 1.3 refused", TLS1_3_VERSION, 0, false, false, true, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    max_version(c.version);
    g_keys = {};
    ASSERT_EQ(SSL_CTX_set_tlsext_ticket_key_evp_cb(sctx_, ticket_key_cb), 1);
    first_connection();
    EXPECT_GE(g_keys.encrypts, 1);
    g_keys.answer = c.answer;
    g_keys.wrong_mac_key = c.wrong_mac_key;
    g_keys.wrong_aes_key = c.wrong_aes_key;
    const bool ok = second_connection();
    EXPECT_EQ(ok, c.ok) << errors();
    EXPECT_EQ(g_keys.opens, 1);
    if (ok) {
      EXPECT_EQ(SSL_session_reused(server_), c.resumed ? 1 : 0);
      EXPECT_EQ(SSL_session_reused(client_), c.resumed ? 1 : 0);
    } else {
      EXPECT_EQ(tsrl_ssl_connection(server_)->s3.send_alert[1], TSRL_AD_INTERNAL_ERROR);
    }
    EXPECT_EQ(tickets_, c.new_tickets);
    drop();
    ERR_clear_error();
  }
}

// A ClientHello offering the kept ticket with its last binder byte flipped (the binders end
// the message), to a server of its own; the server refuses it with decrypt_error.
void spoilt_binder_refused(SSL_CTX* sctx, SSL_CTX* cctx, SSL_SESSION* session) {
  SSL* client = SSL_new(cctx);
  SSL* server = SSL_new(sctx);
  auto free_both = tsrl::scope_exit([&] {
    SSL_free(client);
    SSL_free(server);
  });
  ASSERT_NE(client, nullptr);
  ASSERT_NE(server, nullptr);
  BIO* c_out = BIO_new(BIO_s_mem());
  BIO* s_in = BIO_new(BIO_s_mem());
  ASSERT_NE(c_out, nullptr);
  ASSERT_NE(s_in, nullptr);
  SSL_set_bio(client, BIO_new(BIO_s_mem()), c_out);
  SSL_set_bio(server, s_in, BIO_new(BIO_s_mem()));
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);
  ASSERT_EQ(SSL_set1_host(client, "server.test"), 1);
  ASSERT_EQ(SSL_set_session(client, session), 1);
  const int r = SSL_do_handshake(client);
  ASSERT_EQ(SSL_get_error(client, r), SSL_ERROR_WANT_READ);
  std::string flight = drain(c_out);
  ASSERT_GT(flight.size(), size_t{5});
  ASSERT_EQ(flight[0], kHandshake);
  const size_t record_end = 5 + ((static_cast<size_t>(static_cast<unsigned char>(flight[3])) << 8) |
                                 static_cast<unsigned char>(flight[4]));
  ASSERT_LE(record_end, flight.size());
  flight[record_end - 1] = static_cast<char>(flight[record_end - 1] ^ 0x01);
  ASSERT_EQ(BIO_write(s_in, flight.data(), static_cast<int>(flight.size())),
            static_cast<int>(flight.size()));
  EXPECT_LE(SSL_do_handshake(server), 0);
  EXPECT_EQ(tsrl_ssl_connection(server)->s3.send_alert[1], TSRL_AD_DECRYPT_ERROR);
  ERR_clear_error();
}

// With early data enabled and replay protection on, TLS 1.3 tickets name cached sessions and a
// ticket resumes one handshake: the one that resumes with it takes it out of the cache. A
// ClientHello refused, or one that passes the ticket over, leaves it there, and a handshake that
// starts with a HelloRetryRequest resumes it with its second ClientHello.
TEST_F(ServerTicketTest, AntiReplayTicketResumesOnce) {
  enum class Before {
    kNothing,
    kSpoiltBinder,  // a ClientHello with the ticket and a spoilt binder, refused
    kOtherHash,     // a handshake under a suite of another hash, full
    kOtherContext,  // a handshake under another session id context, full
  };
  struct Case {
    const char* name;
    Before before;
    bool hello_retry;  // the resuming handshake starts with a HelloRetryRequest
  };
  const Case cases[] = {
      {"the ticket alone", Before::kNothing, false},
      {"after a HelloRetryRequest", Before::kNothing, true},
      {"after a refused ClientHello with a spoilt binder", Before::kSpoiltBinder, false},
      {"after a handshake under another hash", Before::kOtherHash, false},
      {"after a handshake under another session id context", Before::kOtherContext, false},
      {"after a spoilt binder, with a HelloRetryRequest", Before::kSpoiltBinder, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    max_version(TLS1_3_VERSION);
    ASSERT_EQ(SSL_CTX_set_max_early_data(sctx_, 1024), 1);
    first_connection();
    if (c.before == Before::kSpoiltBinder) {
      ASSERT_NO_FATAL_FAILURE(spoilt_binder_refused(sctx_, cctx_, session_));
    } else if (c.before != Before::kNothing) {
      ServerLimits other;
      if (c.before == Before::kOtherHash) {
        const bool sha384 = std::strstr(SSL_CIPHER_get_name(SSL_SESSION_get0_cipher(session_)),
                                        "SHA384") != nullptr;
        other.suites = sha384 ? "TLS_AES_128_GCM_SHA256" : "TLS_AES_256_GCM_SHA384";
      } else {
        other.sid_ctx = "another context";
      }
      ASSERT_TRUE(second_connection(other)) << errors();
      EXPECT_EQ(SSL_session_reused(server_), 0);
      shut_down();
    }
    // The client's first key share is not of the server's one group: a HelloRetryRequest.
    ServerLimits honest;
    if (c.hello_retry) honest.groups = "P-256";
    ASSERT_TRUE(second_connection(honest)) << errors();
    EXPECT_EQ(tsrl_ssl_connection(server_)->hello_retry_request,
              c.hello_retry ? kSslHrrComplete : kSslHrrNone);
    EXPECT_EQ(SSL_session_reused(server_), 1);
    EXPECT_EQ(SSL_session_reused(client_), 1);
    shut_down();
    // Used once: the same ticket again gets a full handshake.
    ASSERT_TRUE(second_connection()) << errors();
    EXPECT_EQ(SSL_session_reused(server_), 0);
    EXPECT_EQ(SSL_session_reused(client_), 0);
    drop();
    ERR_clear_error();
  }
}

// Two handshakes offering one ticket at once: the first ClientHello read takes it, also when
// its server asks for another key share first, and the other handshake is a full one. A
// stateless server keeps nothing of a first ClientHello, so there the ClientHello that returns
// the cookie takes it.
TEST_F(ServerTicketTest, AntiReplayTicketOfferedTwiceAtOnceResumesOneHandshake) {
  enum class Retry { kNone, kStateful, kStateless };
  const struct {
    const char* name;
    Retry retry;
  } modes[] = {
      {"without a HelloRetryRequest", Retry::kNone},
      {"with a HelloRetryRequest", Retry::kStateful},
      {"with a stateless HelloRetryRequest", Retry::kStateless},
  };
  stateless_cookies();
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    const bool hello_retry = mode.retry != Retry::kNone;
    const bool stateless = mode.retry == Retry::kStateless;
    max_version(TLS1_3_VERSION);
    ASSERT_EQ(SSL_CTX_set_max_early_data(sctx_, 1024), 1);
    first_connection();
    connect_objects();
    ASSERT_EQ(SSL_set_session(client_, session_), 1);
    if (hello_retry) {
      ASSERT_EQ(SSL_ctrl(server_, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>("P-256")), 1);
    }
    // The first server reads its ClientHello and answers, then waits.
    int r = SSL_do_handshake(client_);
    ASSERT_EQ(SSL_get_error(client_, r), SSL_ERROR_WANT_READ);
    if (stateless) {
      ASSERT_EQ(SSL_stateless(server_), 0) << errors();
    } else {
      r = SSL_do_handshake(server_);
      ASSERT_EQ(SSL_get_error(server_, r), SSL_ERROR_WANT_READ) << errors();
    }
    SSL* first_server = server_;
    SSL* first_client = client_;
    server_ = client_ = nullptr;
    auto free_first = tsrl::scope_exit([&] {
      SSL_free(first_server);
      SSL_free(first_client);
    });
    // Meanwhile a second handshake with the same ticket runs to its end.
    ASSERT_TRUE(second_connection()) << errors();
    const int second_reused = SSL_session_reused(server_);
    EXPECT_EQ(SSL_session_reused(client_), second_reused);
    drop();
    std::swap(server_, first_server);
    std::swap(client_, first_client);
    if (stateless) {
      ASSERT_NO_FATAL_FAILURE(stateless_retry(1));
    }
    ASSERT_TRUE(handshake()) << errors();
    EXPECT_EQ(tsrl_ssl_connection(server_)->hello_retry_request,
              hello_retry ? kSslHrrComplete : kSslHrrNone);
    const int first_reused = SSL_session_reused(server_);
    EXPECT_EQ(SSL_session_reused(client_), first_reused);
    EXPECT_EQ(first_reused + second_reused, 1);
    drop();
    ERR_clear_error();
  }
}

// A resumption through a HelloRetryRequest from a server that keeps its state, and from one that
// keeps none between the two ClientHellos (SSL_stateless, the cookie carrying the first one's
// hash): the second ClientHello's binder covers that hash and the retry (RFC 8446 section
// 4.2.11.2), and the ticket resumes, a stateless one and a single-use one, which resumes once.
TEST_F(ServerTicketTest, ResumesThroughHelloRetryRequest) {
  struct Case {
    const char* name;
    bool stateless;
    bool anti_replay;
  };
  const Case cases[] = {
      {"stateful retry, stateless ticket", false, false},
      {"stateful retry, single-use ticket", false, true},
      {"stateless retry, stateless ticket", true, false},
      {"stateless retry, single-use ticket", true, true},
  };
  stateless_cookies();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    max_version(TLS1_3_VERSION);
    ASSERT_EQ(SSL_CTX_set_max_early_data(sctx_, c.anti_replay ? 1024 : 0), 1);
    first_connection();
    connect_objects();
    ASSERT_EQ(SSL_set_session(client_, session_), 1);
    // The client's key share is not of the server's one group.
    ASSERT_EQ(SSL_ctrl(server_, SSL_CTRL_SET_GROUPS_LIST, 0, const_cast<char*>("P-256")), 1);
    if (c.stateless) {
      ASSERT_NO_FATAL_FAILURE(stateless_retry());
    }
    ASSERT_TRUE(handshake()) << errors();
    exchange();
    EXPECT_EQ(tsrl_ssl_connection(server_)->hello_retry_request, kSslHrrComplete);
    EXPECT_EQ(SSL_session_reused(server_), 1);
    EXPECT_EQ(SSL_session_reused(client_), 1);
    shut_down();
    // A single-use ticket does not resume again; a stateless one does.
    ASSERT_TRUE(second_connection()) << errors();
    EXPECT_EQ(SSL_session_reused(server_), c.anti_replay ? 0 : 1);
    EXPECT_EQ(SSL_session_reused(client_), c.anti_replay ? 0 : 1);
    drop();
    ERR_clear_error();
  }
}

}  // namespace
