// TLS contexts and connections: the defaults a context starts with and a connection copies,
// reference counts, the errors of construction, and contexts shared between tasks.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "internal/o_str.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

class SslCtx : public tsrl::test::OpenerTest {
 protected:
  void TearDown() override {
    ERR_clear_error();
    tsrl::test::OpenerTest::TearDown();
  }
  static unsigned long last_error() { return ERR_peek_last_error(); }
};

TEST_F(SslCtx, AFreshContextHoldsItsDefaults) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->references, 1);
  EXPECT_EQ(ctx->method, TLS_method());
  EXPECT_EQ(SSL_CTX_get_ssl_method(ctx), TLS_method());
  EXPECT_EQ(ctx->libctx, nullptr);
  EXPECT_EQ(ctx->propq, nullptr);
  EXPECT_EQ(ctx->session_cache_size, 20480u);
  EXPECT_EQ(ctx->session_cache_mode, 2u);
  EXPECT_EQ(ctx->session_timeout, TSRL_TIME{7200} * 1000000000u);
  EXPECT_EQ(ctx->mode, 4u);
  EXPECT_EQ(ctx->max_cert_list, 102400u);
  EXPECT_EQ(ctx->max_send_fragment, 16384u);
  EXPECT_EQ(ctx->split_send_fragment, 16384u);
  EXPECT_EQ(ctx->max_pipelines, 0u);
  EXPECT_EQ(ctx->min_proto_version, 0);
  EXPECT_EQ(ctx->max_proto_version, 0);
  EXPECT_EQ(ctx->num_tickets, 2u);
  EXPECT_EQ(ctx->max_early_data, 0u);
  EXPECT_EQ(ctx->recv_max_early_data, 16384u);
  EXPECT_EQ(ctx->status_type, -1);
  EXPECT_EQ(ctx->verify_mode, 0u);
  EXPECT_EQ(ctx->quiet_shutdown, 0);
  EXPECT_EQ(ctx->read_ahead, 0);
  EXPECT_EQ(ctx->sid_ctx_length, 0u);
  // Random bytes were available: tickets stay on.
  EXPECT_EQ(ctx->options, uint64_t{0x120000});
  EXPECT_NE(ctx->cert_store, nullptr);
  EXPECT_NE(ctx->ctlog_store, nullptr);
  EXPECT_NE(ctx->param, nullptr);
  EXPECT_NE(ctx->lock, nullptr);
  EXPECT_NE(ctx->secure, nullptr);
  ASSERT_NE(ctx->ca_names, nullptr);
  ASSERT_NE(ctx->client_ca_names, nullptr);
  EXPECT_EQ(TESSREL_sk_num(ctx->ca_names), 0);
  EXPECT_EQ(TESSREL_sk_num(ctx->client_ca_names), 0);
  EXPECT_NE(ctx->md5, nullptr);
  EXPECT_NE(ctx->sha1, nullptr);
  // The ticket and cookie keys are drawn, not left zero.
  const unsigned char zero[32] = {};
  EXPECT_NE(memcmp(ctx->tick_key_name, zero, sizeof(ctx->tick_key_name)), 0);
  EXPECT_NE(memcmp(ctx->secure->tick_hmac_key, zero, 32), 0);
  EXPECT_NE(memcmp(ctx->secure->tick_aes_key, zero, 32), 0);
  EXPECT_NE(memcmp(ctx->cookie_hmac_key, zero, 32), 0);
  EXPECT_NE(memcmp(ctx->secure->tick_hmac_key, ctx->secure->tick_aes_key, 32), 0);
  SSL_CTX_free(ctx);
}

// The suite lists, the session table, the certificate store and the compression list a context
// is made with, and what a connection takes of them.
TEST_F(SslCtx, TheCipherListsSessionsCertificatesAndCompression) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  ASSERT_NE(ctx->sessions, nullptr);
  EXPECT_EQ(SSL_CTX_sessions(ctx), ctx->sessions);
  EXPECT_EQ(TESSREL_LH_num_items(ctx->sessions), 0u);
  // The TLS 1.3 suites of the default text, in its order, lead the cipher list.
  const char* kTls13[] = {"TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256",
                          "TLS_AES_128_GCM_SHA256"};
  ASSERT_EQ(TESSREL_sk_num(ctx->tls13_ciphersuites), 3);
  ASSERT_GT(TESSREL_sk_num(ctx->cipher_list), 3);
  for (int i = 0; i < 3; ++i) {
    const auto* a = static_cast<const SSL_CIPHER*>(TESSREL_sk_value(ctx->tls13_ciphersuites, i));
    const auto* b = static_cast<const SSL_CIPHER*>(TESSREL_sk_value(ctx->cipher_list, i));
    EXPECT_STREQ(SSL_CIPHER_standard_name(a), kTls13[i]);
    EXPECT_EQ(a, b);
  }
  // The default text leaves out the null ciphers; the by-id list holds the same suites in id
  // order.
  const int n = TESSREL_sk_num(ctx->cipher_list);
  ASSERT_EQ(TESSREL_sk_num(ctx->cipher_list_by_id), n);
  for (int i = 0; i < n; ++i) {
    const auto* c = static_cast<const SSL_CIPHER*>(TESSREL_sk_value(ctx->cipher_list, i));
    EXPECT_EQ(strstr(SSL_CIPHER_get_name(c), "NULL"), nullptr) << SSL_CIPHER_get_name(c);
    if (i > 0) {
      EXPECT_LT(static_cast<const SSL_CIPHER*>(TESSREL_sk_value(ctx->cipher_list_by_id, i - 1))->id,
                static_cast<const SSL_CIPHER*>(TESSREL_sk_value(ctx->cipher_list_by_id, i))->id);
    }
  }
  ASSERT_NE(ctx->cert, nullptr);
  EXPECT_EQ(ctx->cert->sec_level, 2);
  // The library's compression list (empty: nothing is built in).
  EXPECT_EQ(ctx->comp_methods, SSL_COMP_get_compression_methods());

  SSL* ssl = SSL_new(ctx);
  ASSERT_NE(ssl, nullptr);
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  // A shallow copy of the TLS 1.3 list, a deep copy of the store; the cipher lists stay the
  // context's.
  ASSERT_NE(s->tls13_ciphersuites, nullptr);
  EXPECT_NE(s->tls13_ciphersuites, ctx->tls13_ciphersuites);
  EXPECT_EQ(TESSREL_sk_value(s->tls13_ciphersuites, 0),
            TESSREL_sk_value(ctx->tls13_ciphersuites, 0));
  ASSERT_NE(s->cert, nullptr);
  EXPECT_NE(s->cert, ctx->cert);
  EXPECT_EQ(s->cert->sec_level, 2);
  EXPECT_EQ(s->cipher_list, nullptr);
  EXPECT_EQ(s->cipher_list_by_id, nullptr);
  SSL_free(ssl);
  SSL_CTX_free(ctx);

  // DTLS records are not compressed: a DTLS context has no list.
  SSL_CTX* dtls = SSL_CTX_new(DTLS_method());
  ASSERT_NE(dtls, nullptr);
  EXPECT_EQ(dtls->comp_methods, nullptr);
  SSL_CTX_free(dtls);
}

TEST_F(SslCtx, ThePropertyQueryIsCopied) {
  char query[] = "provider=default";
  SSL_CTX* ctx = SSL_CTX_new_ex(nullptr, query, TLS_client_method());
  ASSERT_NE(ctx, nullptr);
  query[0] = 'X';
  ASSERT_NE(ctx->propq, nullptr);
  EXPECT_STREQ(ctx->propq, "provider=default");
  EXPECT_NE(ctx->sha1, nullptr);
  SSL_CTX_free(ctx);
}

// A context fetches in the library context and with the query it was given: one that finds
// no implementation leaves the context without a suite to offer.
TEST_F(SslCtx, TheLibraryContextAndQueryChooseTheImplementations) {
  TSRL_LIB_CTX* libctx = TSRL_LIB_CTX_new();
  ASSERT_NE(libctx, nullptr);
  SSL_CTX* ctx = SSL_CTX_new_ex(libctx, nullptr, TLS_method());
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->libctx, libctx);
  EXPECT_GT(TESSREL_sk_num(ctx->cipher_list), 0);
  SSL_CTX_free(ctx);

  EXPECT_EQ(SSL_CTX_new_ex(libctx, "provider=nowhere", TLS_method()), nullptr);
  EXPECT_EQ(ERR_GET_REASON(last_error()), SSL_R_LIBRARY_HAS_NO_CIPHERS);
  EXPECT_STREQ(ERR_reason_error_string(last_error()), "library has no ciphers");
  ERR_clear_error();
  TSRL_LIB_CTX_free(libctx);
}

TEST_F(SslCtx, ANullMethodIsRefused) {
  EXPECT_EQ(SSL_CTX_new_ex(nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(ERR_GET_LIB(last_error()), ERR_LIB_SSL);
  EXPECT_EQ(ERR_GET_REASON(last_error()), SSL_R_NULL_SSL_METHOD_PASSED);
  // The refusal comes before the initialisation that registers the texts.
  EXPECT_EQ(ERR_reason_error_string(last_error()), nullptr);
  SSL_CTX_free(SSL_CTX_new(TLS_method()));
  EXPECT_STREQ(ERR_reason_error_string(last_error()), "null ssl method passed");
}

TEST_F(SslCtx, TheLastReferenceFreesTheContext) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(SSL_CTX_up_ref(ctx), 1);
  EXPECT_EQ(ctx->references, 2);
  SSL_CTX_free(ctx);
  EXPECT_EQ(ctx->references, 1);
  SSL_CTX_free(ctx);  // the opener's leak check sees whether this released everything
  SSL_CTX_free(nullptr);
}

// What a connection takes over from its context, row by row.
TEST_F(SslCtx, AConnectionCopiesItsContextsSettings) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  ctx->options |= SSL_OP_NO_TLSv1;
  ctx->mode |= SSL_MODE_ENABLE_PARTIAL_WRITE;
  ctx->min_proto_version = TLS1_2_VERSION;
  ctx->max_proto_version = TLS1_3_VERSION;
  ctx->max_cert_list = 5000;
  ctx->max_early_data = 7;
  ctx->recv_max_early_data = 9;
  ctx->num_tickets = 5;
  ctx->pha_enabled = 1;
  ctx->verify_mode = 3;
  ctx->quiet_shutdown = 1;
  ctx->read_ahead = 1;
  ctx->max_send_fragment = 4096;
  ctx->split_send_fragment = 2048;
  ctx->max_pipelines = 4;
  ctx->default_read_buf_len = 777;
  ctx->max_fragment_len_mode = 2;
  ctx->status_type = 1;
  ctx->dane.flags = 1;
  ctx->sid_ctx_length = 3;
  memcpy(ctx->sid_ctx, "abc", 3);
  ctx->sid_ctx[31] = 0x5a;  // all 32 bytes travel
  static const unsigned char kAlpn[] = {2, 'h', '2'};
  ctx->alpn = static_cast<unsigned char*>(TSRL_memdup(kAlpn, sizeof(kAlpn)));
  ctx->alpn_len = sizeof(kAlpn);

  SSL* ssl = SSL_new(ctx);
  ASSERT_NE(ssl, nullptr);
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ssl->type, 0u);
  EXPECT_EQ(ssl->references, 1);
  EXPECT_EQ(ssl->ctx, ctx);
  EXPECT_EQ(s->session_ctx, ctx);
  EXPECT_EQ(ctx->references, 3);  // the header's and the session context's
  EXPECT_EQ(ssl->method, TLS_method());
  EXPECT_EQ(ssl->defltmeth, TLS_method());
  EXPECT_EQ(SSL_get_ssl_method(ssl), TLS_method());
  EXPECT_EQ(s->options, ctx->options);
  EXPECT_EQ(s->mode, ctx->mode);
  EXPECT_EQ(s->min_proto_version, TLS1_2_VERSION);
  EXPECT_EQ(s->max_proto_version, TLS1_3_VERSION);
  EXPECT_EQ(s->max_cert_list, 5000u);
  EXPECT_EQ(s->max_early_data, 7u);
  EXPECT_EQ(s->recv_max_early_data, 9u);
  EXPECT_EQ(s->num_tickets, 5u);
  EXPECT_EQ(s->pha_enabled, 1);
  EXPECT_EQ(s->verify_mode, 3u);
  EXPECT_EQ(s->quiet_shutdown, 1);
  EXPECT_EQ(s->rlayer.read_ahead, 1);
  EXPECT_EQ(s->rlayer.default_read_buf_len, 777u);
  EXPECT_EQ(s->max_send_fragment, 4096u);
  EXPECT_EQ(s->split_send_fragment, 2048u);
  EXPECT_EQ(s->max_pipelines, 4u);
  EXPECT_EQ(s->ext.max_fragment_len_mode, 2);
  EXPECT_EQ(s->ext.status_type, 1);
  EXPECT_EQ(s->dane.flags, 1u);
  EXPECT_EQ(s->sid_ctx_length, 3u);
  EXPECT_EQ(memcmp(s->sid_ctx, ctx->sid_ctx, 32), 0);
  ASSERT_NE(s->ext.alpn, nullptr);
  EXPECT_NE(s->ext.alpn, ctx->alpn);
  EXPECT_EQ(s->ext.alpn_len, sizeof(kAlpn));
  EXPECT_EQ(memcmp(s->ext.alpn, kAlpn, sizeof(kAlpn)), 0);
  EXPECT_NE(s->param, nullptr);
  EXPECT_NE(s->param, ctx->param);
  // Set by the first reset; the method's clear then starts the version-flexible method at
  // TLS 1.3.
  EXPECT_EQ(s->version, TLS1_3_VERSION);
  EXPECT_EQ(s->client_version, TLS_ANY_VERSION);
  EXPECT_EQ(s->rwstate, 1);
  EXPECT_EQ(s->key_update, -1);
  EXPECT_EQ(s->verify_result, 0);
  EXPECT_EQ(s->server, 1);
  EXPECT_EQ(s->dane.mdpth, -1);
  EXPECT_EQ(s->dane.pdpth, -1);
  EXPECT_EQ(s->ssl_pkey_num, 9u + ctx->sigalg_list_len);
  EXPECT_TRUE(tsrl_ssl_in_init(s));
  EXPECT_TRUE(tsrl_ssl_in_before(s));

  SSL_free(ssl);
  EXPECT_EQ(ctx->references, 1);
  SSL_CTX_free(ctx);
}

TEST_F(SslCtx, VersionBoundsFollowOnlyWhenTheMethodsVersionIsTheContexts) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  ctx->min_proto_version = TLS1_1_VERSION;
  ctx->max_proto_version = TLS1_2_VERSION;
  // Same version (any TLS), another role: the bounds travel.
  SSL* same = tsrl_ssl_connection_new_int(ctx, TLS_server_method());
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(tsrl_ssl_connection(same)->min_proto_version, TLS1_1_VERSION);
  EXPECT_EQ(tsrl_ssl_connection(same)->max_proto_version, TLS1_2_VERSION);
  // A fixed-version method: no bounds.
  SSL* fixed = tsrl_ssl_connection_new_int(ctx, TLSv1_method());
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(tsrl_ssl_connection(fixed)->min_proto_version, 0);
  EXPECT_EQ(tsrl_ssl_connection(fixed)->max_proto_version, 0);
  EXPECT_EQ(tsrl_ssl_connection(fixed)->version, TLS1_VERSION);
  SSL_free(same);
  SSL_free(fixed);
  SSL_CTX_free(ctx);
}

TEST_F(SslCtx, TheRoleFollowsTheMethodsHandshakeEntries) {
  struct Row {
    const SSL_METHOD* method;
    int server;
  };
  const Row rows[] = {
      {TLS_method(), 1},
      {TLS_server_method(), 1},
      {TLS_client_method(), 0},
      {TLSv1_method(), 1},
      {TLSv1_server_method(), 1},
      {TLSv1_client_method(), 0},
      {DTLS_method(), 1},
      {DTLS_server_method(), 1},
      {DTLS_client_method(), 0},
      {tlsv1_3_client_method(), 0},
      {tlsv1_2_server_method(), 1},
  };
  for (const Row& r : rows) {
    SSL_CTX* ctx = SSL_CTX_new(r.method);
    ASSERT_NE(ctx, nullptr);
    SSL* ssl = SSL_new(ctx);
    ASSERT_NE(ssl, nullptr);
    EXPECT_EQ(tsrl_ssl_connection(ssl)->server, r.server) << r.method->version;
    // The TLS tables' clear starts the version-flexible method at TLS 1.3; the DTLS tables
    // set their own version.
    if (!tsrl_ssl_method_is_dtls(r.method)) {
      EXPECT_EQ(tsrl_ssl_connection(ssl)->version,
                r.method->version == TLS_ANY_VERSION ? TLS1_3_VERSION : r.method->version);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
}

TEST_F(SslCtx, ConnectionErrors) {
  EXPECT_EQ(SSL_new(nullptr), nullptr);
  EXPECT_EQ(ERR_GET_REASON(last_error()), SSL_R_NULL_SSL_CTX);
  ERR_clear_error();

  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  const SSL_METHOD* m = ctx->method;
  ctx->method = nullptr;
  EXPECT_EQ(SSL_new(ctx), nullptr);
  EXPECT_EQ(ERR_GET_REASON(last_error()), SSL_R_SSL_CTX_HAS_NO_DEFAULT_SSL_VERSION);
  ctx->method = m;
  ERR_clear_error();

  // An id context longer than the field is refused with an error, not silently.
  ctx->sid_ctx_length = 33;
  EXPECT_EQ(SSL_new(ctx), nullptr);
  EXPECT_EQ(ERR_GET_REASON(last_error()), SSL_R_SSL_SESSION_ID_CONTEXT_TOO_LONG);
  EXPECT_EQ(ctx->references, 1);  // the failed connection let go of its references
  ctx->sid_ctx_length = 0;
  ERR_clear_error();

  SSL* ssl = SSL_new(ctx);
  ASSERT_NE(ssl, nullptr);
  ssl->method = nullptr;
  EXPECT_EQ(SSL_clear(ssl), 0);
  EXPECT_EQ(ERR_GET_REASON(last_error()), SSL_R_NO_METHOD_SPECIFIED);
  ssl->method = ssl->defltmeth;
  SSL_free(ssl);
  SSL_CTX_free(ctx);
}

TEST_F(SslCtx, ClearStartsTheNextHandshakeFromTheDefaultMethod) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  SSL* ssl = SSL_new(ctx);
  ASSERT_NE(ssl, nullptr);
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  // As after a TLS 1.3 handshake that switched to the version's table.
  ssl->method = tlsv1_3_server_method();
  s->version = TLS1_3_VERSION;
  s->statem.in_init = 0;
  s->statem.hand_state = 5;
  s->hit = 1;
  s->shutdown = 3;
  s->key_update = 1;
  s->rwstate = 3;
  EXPECT_TRUE(tsrl_ssl_connection_is_tls13(s));
  ASSERT_EQ(SSL_clear(ssl), 1);
  EXPECT_EQ(ssl->method, TLS_method());
  EXPECT_FALSE(tsrl_ssl_connection_is_tls13(s));
  // The version is taken before the method goes back: the next reset takes the default's.
  EXPECT_EQ(s->version, TLS1_3_VERSION);
  ASSERT_EQ(SSL_clear(ssl), 1);
  EXPECT_EQ(s->version, TLS1_3_VERSION);
  EXPECT_EQ(s->hit, 0);
  EXPECT_EQ(s->shutdown, 0);
  EXPECT_EQ(s->key_update, -1);
  EXPECT_EQ(s->rwstate, 1);
  EXPECT_TRUE(tsrl_ssl_in_init(s));
  EXPECT_TRUE(tsrl_ssl_in_before(s));

  // A pending renegotiation request refuses the reset.
  s->renegotiate = 1;
  EXPECT_EQ(SSL_clear(ssl), 0);
  EXPECT_EQ(ERR_GET_REASON(last_error()), ERR_R_INTERNAL_ERROR & ERR_REASON_MASK);
  s->renegotiate = 0;
  SSL_free(ssl);
  SSL_CTX_free(ctx);
}

TEST_F(SslCtx, ConnectionReferences) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  SSL* ssl = SSL_new(ctx);
  ASSERT_NE(ssl, nullptr);
  ASSERT_EQ(SSL_up_ref(ssl), 1);
  EXPECT_EQ(ssl->references, 2);
  SSL_free(ssl);
  EXPECT_EQ(ctx->references, 3);
  SSL_free(ssl);
  EXPECT_EQ(ctx->references, 1);
  // The context outlives its creator's reference while a connection holds it.
  ssl = SSL_new(ctx);
  ASSERT_NE(ssl, nullptr);
  SSL_CTX_free(ctx);
  EXPECT_EQ(ctx->references, 2);
  SSL_free(ssl);
  SSL_free(nullptr);
}

// Eight tasks make and free connections of one context; the counts come out even.
TEST_F(SslCtx, ContextsSharedBetweenTasks) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  ASSERT_NE(ctx, nullptr);
  std::byte* data = opener().data();
  std::vector<std::thread> tasks;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    tasks.emplace_back([&, t] {
      tsrl::frame::DataBaseGuard guard(data);
      for (int i = 0; i < 50; ++i) {
        SSL* a = SSL_new(ctx);
        SSL* b = SSL_new(ctx);
        if (a == nullptr || b == nullptr || SSL_up_ref(a) != 1) ++failures[t];
        SSL_free(b);
        SSL_free(a);
        SSL_free(a);
      }
      TESSREL_thread_stop();
    });
  }
  for (auto& t : tasks) t.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(failures[t], 0) << "task " << t;
  EXPECT_EQ(ctx->references, 1);
  SSL_CTX_free(ctx);
}

}  // namespace
