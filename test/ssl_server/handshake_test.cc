// Our server against our client over a BIO pair, TLS 1.2 and 1.3: full handshakes, the
// ClientHello callback (its view of the hello, a retry and a refusal), the ALPN callback's
// answers and the error kinds a handshake reaches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/o_str.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "ssl_server/pair_fixture.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/ssl_ctrl.h"

namespace {

using tsrl::test::data_file;
using tsrl::test::last_reason;

using ServerHandshakeTest = tsrl::test::ServerPairTest;

constexpr int kAlertNoApplicationProtocol = 120;

TEST_F(ServerHandshakeTest, FullHandshakes) {
  struct Case {
    int version;
    const char* ciphers;
  };
  const Case cases[] = {
      {TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305"},
      {TLS1_3_VERSION, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    max_version(c.version);
    if (c.ciphers != nullptr) {
      ASSERT_EQ(SSL_CTX_set_cipher_list(cctx_, c.ciphers), 1);
    }
    connect_objects();
    ASSERT_TRUE(handshake()) << errors();
    EXPECT_EQ(SSL_version(server_), c.version);
    EXPECT_EQ(SSL_version(client_), c.version);
    exchange();
    drop();
  }
}

struct HelloSeen {
  int calls = 0;
  int retries = 0;  // answers of -1 still to give
  int answer = 1;
  size_t random_len = 0;
  size_t ciphers_len = 0;
  unsigned legacy = 0;
  bool has_sni = false;
};

int hello_cb(SSL* s, int* al, void* arg) {
  auto* seen = static_cast<HelloSeen*>(arg);
  ++seen->calls;
  seen->random_len = SSL_client_hello_get0_random(s, nullptr);
  seen->ciphers_len = SSL_client_hello_get0_ciphers(s, nullptr);
  seen->legacy = SSL_client_hello_get0_legacy_version(s);
  seen->has_sni = SSL_client_hello_get0_ext(s, 0, nullptr, nullptr) == 1;
  if (seen->retries > 0) {
    --seen->retries;
    return -1;
  }
  if (seen->answer != 1) *al = TSRL_AD_HANDSHAKE_FAILURE;
  return seen->answer;
}

TEST_F(ServerHandshakeTest, ClientHelloCallbackSeesTheHelloAndMayRetry) {
  HelloSeen seen;
  seen.retries = 2;
  SSL_CTX_set_client_hello_cb(sctx_, hello_cb, &seen);
  connect_objects();
  ASSERT_EQ(SSL_ctrl(client_, SSL_CTRL_SET_HOST_NAME, 0, const_cast<char*>("server.test")), 1);
  ASSERT_TRUE(handshake());
  EXPECT_EQ(seen.calls, 3);
  EXPECT_EQ(seen.random_len, 32u);
  EXPECT_GT(seen.ciphers_len, 0u);
  EXPECT_EQ(seen.legacy, 0x0303u);
  EXPECT_TRUE(seen.has_sni);
  // Once processed, the hello is no longer held.
  EXPECT_EQ(SSL_client_hello_get0_random(server_, nullptr), 0u);
}

TEST_F(ServerHandshakeTest, ClientHelloCallbackRefuses) {
  HelloSeen seen;
  seen.answer = 0;
  SSL_CTX_set_client_hello_cb(sctx_, hello_cb, &seen);
  connect_objects();
  EXPECT_FALSE(handshake());
  EXPECT_EQ(tsrl_ssl_connection(server_)->s3.send_alert[1], TSRL_AD_HANDSHAKE_FAILURE);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), SSL_R_CALLBACK_FAILED);
}

int alpn_cb(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
            unsigned inlen, void* arg) {
  const int answer = *static_cast<int*>(arg);
  if (answer == 0) {
    if (inlen < 1 || in[0] + 1u > inlen) return 2;
    *out = in + 1;
    *outlen = in[0];
  }
  return answer;
}

TEST_F(ServerHandshakeTest, AlpnAnswers) {
  static const unsigned char kProtos[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (const int answer : {0, 3, 2}) {
      SCOPED_TRACE(testing::Message() << version << " answer " << answer);
      max_version(version);
      int arg = answer;
      SSL_CTX_set_alpn_select_cb(sctx_, alpn_cb, &arg);
      connect_objects();
      ASSERT_EQ(SSL_set_alpn_protos(client_, kProtos, sizeof(kProtos)), 0);
      const bool ok = handshake();
      const unsigned char* sel = nullptr;
      unsigned sel_len = 0;
      if (answer == 2) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(tsrl_ssl_connection(server_)->s3.send_alert[1], kAlertNoApplicationProtocol);
      } else {
        ASSERT_TRUE(ok);
        SSL_get0_alpn_selected(server_, &sel, &sel_len);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sel), sel_len),
                  answer == 0 ? "h2" : "");
        SSL_get0_alpn_selected(client_, &sel, &sel_len);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sel), sel_len),
                  answer == 0 ? "h2" : "");
      }
      drop();
    }
  }
}

// Error kinds a real handshake reaches, each by its own situation: want read while the peer's
// flight is missing, want write on a full pipe, the client-certificate and verification
// callbacks asking to be called again, zero return after the peer's close_notify, and a failed
// verification.
int g_cert_cb_calls = 0;
int g_verify_cb_calls = 0;

TEST_F(ServerHandshakeTest, ErrorKindsOfARealHandshake) {
  max_version(TLS1_3_VERSION);
  ASSERT_EQ(SSL_CTX_load_verify_locations(sctx_, data_file("root.pem").c_str(), nullptr), 1);
  SSL_CTX_set_verify(sctx_, SSL_VERIFY_PEER, nullptr);
  g_cert_cb_calls = g_verify_cb_calls = 0;
  // Asked once to come back later, then: no certificate.
  SSL_CTX_set_client_cert_cb(
      cctx_, [](SSL*, X509**, EVP_PKEY**) { return ++g_cert_cb_calls == 1 ? -1 : 0; });
  // Asked once to come back later (the callback marks the connection and returns success),
  // then the chain is verified.
  SSL_CTX_set_cert_verify_callback(
      cctx_,
      [](X509_STORE_CTX* ctx, void*) {
        if (++g_verify_cb_calls == 1) {
          auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_verify_ex_index()));
          return static_cast<int>(SSL_ctrl(ssl, SSL_CTRL_SET_RETRY_VERIFY, 0, nullptr));
        }
        return X509_verify_cert(ctx);
      },
      nullptr);
  connect_objects();
  ASSERT_EQ(SSL_do_handshake(client_), -1);
  EXPECT_EQ(SSL_get_error(client_, -1), SSL_ERROR_WANT_READ);

  std::vector<int> client_kinds;
  bool sdone = false, cdone = false;
  for (int round = 0; round < 200 && !(sdone && cdone); ++round) {
    if (!sdone) {
      const int r = SSL_do_handshake(server_);
      if (r == 1) {
        sdone = true;
      } else {
        ASSERT_EQ(SSL_get_error(server_, r), SSL_ERROR_WANT_READ) << errors();
      }
    }
    if (!cdone) {
      const int r = SSL_do_handshake(client_);
      if (r == 1) {
        cdone = true;
      } else {
        const int kind = SSL_get_error(client_, r);
        ASSERT_TRUE(kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_X509_LOOKUP ||
                    kind == SSL_ERROR_WANT_RETRY_VERIFY)
            << kind << " " << errors();
        if (kind != SSL_ERROR_WANT_READ) client_kinds.push_back(kind);
      }
    }
  }
  ASSERT_TRUE(sdone && cdone);
  EXPECT_EQ(client_kinds,
            (std::vector<int>{SSL_ERROR_WANT_RETRY_VERIFY, SSL_ERROR_WANT_X509_LOOKUP}));
  EXPECT_EQ(SSL_get_verify_result(client_), X509_V_OK);
  exchange();

  // The server closes: the client reads the close_notify as zero return.
  EXPECT_EQ(SSL_shutdown(server_), 0);
  char buf[8];
  EXPECT_EQ(SSL_read(client_, buf, sizeof(buf)), 0);
  EXPECT_EQ(SSL_get_error(client_, 0), SSL_ERROR_ZERO_RETURN);
  drop();

  // A pipe too small for the ClientHello: the client must wait to write.
  server_ = SSL_new(sctx_);
  client_ = SSL_new(cctx_);
  BIO* a = nullptr;
  BIO* b = nullptr;
  ASSERT_EQ(BIO_new_bio_pair(&a, 64, &b, 64), 1);
  SSL_set_bio(server_, a, a);
  SSL_set_bio(client_, b, b);
  SSL_set_connect_state(client_);
  EXPECT_EQ(SSL_do_handshake(client_), -1);
  EXPECT_EQ(SSL_get_error(client_, -1), SSL_ERROR_WANT_WRITE);
  drop();

  // A name the certificate does not carry: the handshake fails as an SSL error.
  SSL_CTX_set_cert_verify_callback(cctx_, nullptr, nullptr);
  connect_objects();
  ASSERT_EQ(SSL_set1_host(client_, "other.test"), 1);
  EXPECT_FALSE(handshake());
  EXPECT_EQ(SSL_get_error(client_, -1), SSL_ERROR_SSL);
  EXPECT_EQ(SSL_get_verify_result(client_), X509_V_ERR_HOSTNAME_MISMATCH);
}

int g_client_verify_answer = 1;

TEST_F(ServerHandshakeTest, AClientChainVerificationThatFailsOrErrsFailsTheHandshake) {
  // The server asks for and checks the client's certificate; its verification answers 1, 0
  // or the negative of an internal error. Only 1 lets the handshake finish.
  ASSERT_EQ(SSL_CTX_use_certificate_file(cctx_, data_file("client.pem").c_str(), SSL_FILETYPE_PEM),
            1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(cctx_, data_file("client.key").c_str(), SSL_FILETYPE_PEM),
            1);
  SSL_CTX_set_verify(sctx_, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(
      sctx_, [](X509_STORE_CTX*, void*) { return g_client_verify_answer; }, nullptr);
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    max_version(version);
    for (const int answer : {1, 0, -1}) {
      SCOPED_TRACE(::testing::Message() << std::hex << version << std::dec << " answer " << answer);
      drop();
      g_client_verify_answer = answer;
      connect_objects();
      ERR_clear_error();
      EXPECT_EQ(handshake(), answer == 1);
      if (answer == 1) continue;
      EXPECT_EQ(SSL_get_error(server_, -1), SSL_ERROR_SSL);
      EXPECT_EQ(last_reason(), SSL_R_CERTIFICATE_VERIFY_FAILED) << errors();
    }
  }
}

}  // namespace

// OCSP stapling: the server's status callback answers for the chosen certificate; the response
// goes out in CertificateStatus (TLS 1.2) or in the leaf's Certificate entry (TLS 1.3) and the
// client's callback sees exactly those bytes.
struct Stapling {
  int server_answer = SSL_TLSEXT_ERR_OK;
  bool provide = true;
  int server_calls = 0;
  int client_calls = 0;
  std::vector<unsigned char> client_saw;
};
const unsigned char kStapled[] = {0x30, 0x03, 0x0a, 0x01, 0x06};  // an OCSP response of status 6

int server_status_cb(SSL* s, void* arg) {
  auto* st = static_cast<Stapling*>(arg);
  ++st->server_calls;
  if (st->provide) {
    auto* copy = static_cast<unsigned char*>(TSRL_memdup(kStapled, sizeof(kStapled)));
    if (SSL_ctrl(s, SSL_CTRL_SET_OCSP_RESPONSE, sizeof(kStapled), copy) != 1) return 2;
  }
  return st->server_answer;
}

int client_status_cb(SSL* s, void* arg) {
  auto* st = static_cast<Stapling*>(arg);
  ++st->client_calls;
  unsigned char* resp = nullptr;
  const long len = SSL_ctrl(s, SSL_CTRL_GET_OCSP_RESPONSE, 0, &resp);
  st->client_saw.clear();
  if (len > 0) st->client_saw.assign(resp, resp + len);
  return 1;
}

TEST_F(ServerHandshakeTest, StaplesTheStatusCallbacksResponse) {
  struct Case {
    const char* name;
    int answer;
    bool provide;
    bool stapled;
    bool fails;
  };
  const Case cases[] = {
      {"OK with a response", SSL_TLSEXT_ERR_OK, true, true, false},
      {"OK without a response", SSL_TLSEXT_ERR_OK, false, false, false},
      {"no acknowledgement", SSL_TLSEXT_ERR_NOACK, true, false, false},
      {"fatal", SSL_TLSEXT_ERR_ALERT_FATAL, true, false, true},
  };
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << version << " " << c.name);
      max_version(version);
      Stapling st;
      st.server_answer = c.answer;
      st.provide = c.provide;
      SSL_CTX_callback_ctrl(sctx_, SSL_CTRL_SET_STATUS_CALLBACK,
                            reinterpret_cast<void (*)()>(server_status_cb));
      SSL_CTX_ctrl(sctx_, SSL_CTRL_SET_STATUS_CALLBACK_ARG, 0, &st);
      SSL_CTX_callback_ctrl(cctx_, SSL_CTRL_SET_STATUS_CALLBACK,
                            reinterpret_cast<void (*)()>(client_status_cb));
      SSL_CTX_ctrl(cctx_, SSL_CTRL_SET_STATUS_CALLBACK_ARG, 0, &st);
      connect_objects();
      ASSERT_EQ(SSL_ctrl(client_, SSL_CTRL_SET_STATUS_TYPE, 1, nullptr), 1);
      const bool ok = handshake();
      EXPECT_EQ(st.server_calls, 1);
      if (c.fails) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(tsrl_ssl_connection(server_)->s3.send_alert[1], TSRL_AD_INTERNAL_ERROR);
        EXPECT_EQ(last_reason(), SSL_R_CLIENTHELLO_TLSEXT);
      } else {
        ASSERT_TRUE(ok) << errors();
        EXPECT_EQ(st.client_calls, 1);
        EXPECT_EQ(st.client_saw,
                  c.stapled ? std::vector<unsigned char>(kStapled, kStapled + sizeof(kStapled))
                            : std::vector<unsigned char>());
        exchange();
      }
      drop();
      ERR_clear_error();
    }
  }
  // A client that asks for nothing is not stapled to, and the callback is not asked.
  Stapling st;
  SSL_CTX_ctrl(sctx_, SSL_CTRL_SET_STATUS_CALLBACK_ARG, 0, &st);
  SSL_CTX_ctrl(cctx_, SSL_CTRL_SET_STATUS_CALLBACK_ARG, 0, &st);
  connect_objects();
  ASSERT_TRUE(handshake()) << errors();
  EXPECT_EQ(st.server_calls, 0);
}

namespace {

// A stateless server rebuilds its HelloRetryRequest from the cookie alone, so it writes no
// application extension in it: a copy in the transcript it could not rebuild would fail the
// handshake at Finished.
constexpr unsigned kAppExtension = 65280;
struct AppExtCalls {
  int server_hrr_adds = 0;
  int client_hrr_parses = 0;
};
AppExtCalls g_app_ext;
const unsigned char kAppExtBody[] = {0x42};

int app_ext_add(SSL* s, unsigned, unsigned context, const unsigned char** out, size_t* outlen,
                X509*, size_t, int*, void*) {
  if (SSL_is_server(s) && (context & SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST) != 0)
    ++g_app_ext.server_hrr_adds;
  *out = kAppExtBody;
  *outlen = sizeof(kAppExtBody);
  return 1;
}
int app_ext_parse(SSL* s, unsigned, unsigned context, const unsigned char*, size_t, X509*, size_t,
                  int*, void*) {
  if (!SSL_is_server(s) && (context & SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST) != 0)
    ++g_app_ext.client_hrr_parses;
  return 1;
}

TEST_F(ServerHandshakeTest, StatelessRetryCarriesNoApplicationExtension) {
  max_version(TLS1_3_VERSION);
  constexpr unsigned kContexts = SSL_EXT_CLIENT_HELLO | SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST;
  for (SSL_CTX* ctx : {sctx_, cctx_}) {
    ASSERT_EQ(SSL_CTX_add_custom_ext(ctx, kAppExtension, kContexts, app_ext_add, nullptr, nullptr,
                                     app_ext_parse, nullptr),
              1);
  }
  stateless_cookies();
  g_app_ext = {};
  connect_objects();
  ASSERT_NO_FATAL_FAILURE(stateless_retry());
  ASSERT_TRUE(handshake()) << errors();
  EXPECT_EQ(g_app_ext.server_hrr_adds, 0);
  EXPECT_EQ(g_app_ext.client_hrr_parses, 0);
  exchange();
}

// A stateless server cleared for its next client asks that one for a cookie too: the cookie the
// last client returned counts for none after it.
TEST_F(ServerHandshakeTest, StatelessServerAsksEachClientForItsCookie) {
  max_version(TLS1_3_VERSION);
  stateless_cookies();
  connect_objects();
  for (int client = 0; client < 2; ++client) {
    SCOPED_TRACE(client);
    if (client > 0) {
      ASSERT_EQ(SSL_clear(server_), 1);
      ASSERT_NO_FATAL_FAILURE(new_client());
    }
    ASSERT_NO_FATAL_FAILURE(stateless_retry());
    ASSERT_TRUE(handshake()) << errors();
    EXPECT_EQ(tsrl_ssl_connection(server_)->hello_retry_request, kSslHrrComplete);
    exchange();
    (void)SSL_shutdown(client_);
    (void)SSL_shutdown(server_);
  }
}

}  // namespace
