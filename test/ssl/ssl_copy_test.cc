// Connections made from others: duplicates, moves to another context, method changes and
// shared session id contexts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"
#include "tessrel/x509.h"

namespace {

class SslCopy : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    tsrl::test::OpenerTest::SetUp();
    ctx_ = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx_, nullptr);
    ssl_ = SSL_new(ctx_);
    ASSERT_NE(ssl_, nullptr);
    s_ = tsrl_ssl_connection(ssl_);
  }
  void TearDown() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    ERR_clear_error();
    tsrl::test::OpenerTest::TearDown();
  }
  template <size_t N>
  static void set_sid_ctx(unsigned char (&field)[N], size_t* len, const char* text) {
    std::fill(field, field + N, 0);
    *len = strlen(text);
    std::copy(text, text + *len, field);
  }
  static int verify_cb(int ok, X509_STORE_CTX*) { return ok; }
  static void info_cb(const SSL*, int, int) {}
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  SSL_CONNECTION* s_ = nullptr;
};

TEST_F(SslCopy, ADuplicateCarriesTheConnectionsSettings) {
  s_->options = 0x4000;
  s_->mode = 5;
  s_->min_proto_version = TLS1_2_VERSION;
  s_->max_proto_version = TLS1_3_VERSION;
  s_->max_cert_list = 4321;
  s_->rlayer.read_ahead = 1;
  s_->verify_mode = 1;
  s_->verify_callback = verify_cb;
  s_->info_callback = info_cb;
  X509_VERIFY_PARAM_set_depth(s_->param, 7);
  set_sid_ctx(s_->sid_ctx, &s_->sid_ctx_length, "dup-ctx");
  s_->ca_names = TESSREL_sk_new_null();
  X509_NAME* name = X509_NAME_new();
  ASSERT_TRUE(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>("ca"), -1, -1, 0));
  ASSERT_GT(TESSREL_sk_push(s_->ca_names, name), 0);

  SSL* d = SSL_dup(ssl_);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d, ssl_);
  SSL_CONNECTION* ds = tsrl_ssl_connection(d);
  EXPECT_EQ(d->references, 1);
  EXPECT_EQ(ssl_->references, 1);
  EXPECT_EQ(d->ctx, ctx_);
  EXPECT_EQ(ds->options, 0x4000u);
  EXPECT_EQ(ds->mode, 5u);
  EXPECT_EQ(ds->min_proto_version, TLS1_2_VERSION);
  EXPECT_EQ(ds->max_proto_version, TLS1_3_VERSION);
  EXPECT_EQ(ds->max_cert_list, 4321u);
  EXPECT_EQ(ds->rlayer.read_ahead, 1);
  EXPECT_EQ(ds->verify_mode, 1u);
  EXPECT_EQ(ds->verify_callback, &verify_cb);
  EXPECT_EQ(ds->info_callback, &info_cb);
  EXPECT_EQ(X509_VERIFY_PARAM_get_depth(ds->param), 7);
  EXPECT_EQ(ds->sid_ctx_length, 7u);
  EXPECT_EQ(memcmp(ds->sid_ctx, "dup-ctx", 7), 0);
  EXPECT_EQ(ds->version, s_->version);
  EXPECT_EQ(ds->server, s_->server);
  // The name list is copied, not shared.
  ASSERT_NE(ds->ca_names, nullptr);
  ASSERT_NE(ds->ca_names, s_->ca_names);
  ASSERT_EQ(TESSREL_sk_num(ds->ca_names), 1);
  EXPECT_NE(TESSREL_sk_value(ds->ca_names, 0), name);
  EXPECT_EQ(X509_NAME_cmp(static_cast<X509_NAME*>(TESSREL_sk_value(ds->ca_names, 0)), name), 0);
  EXPECT_EQ(ctx_->references, 5);
  SSL_free(d);
  EXPECT_EQ(ctx_->references, 3);
}

TEST_F(SslCopy, AConnectionPastItsStartIsSharedNotCopied) {
  s_->statem.hand_state = 1;  // the first message is under way
  SSL* d = SSL_dup(ssl_);
  EXPECT_EQ(d, ssl_);
  EXPECT_EQ(ssl_->references, 2);
  SSL_free(d);
  s_->statem.hand_state = 0;
  s_->statem.in_init = 0;  // a finished handshake
  d = SSL_dup(ssl_);
  EXPECT_EQ(d, ssl_);
  SSL_free(d);
  EXPECT_EQ(ssl_->references, 1);
}

TEST_F(SslCopy, ADuplicateOfAConnectionWithARoleHasTheSameRole) {
  SSL_CTX* sctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(sctx, nullptr);
  SSL* c = SSL_new(sctx);
  ASSERT_NE(c, nullptr);
  tsrl_ssl_connection(c)->handshake_func = c->method->ssl_connect;
  tsrl_ssl_connection(c)->server = 0;
  SSL* d = SSL_dup(c);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(tsrl_ssl_connection(d)->server, 0);
  EXPECT_EQ(tsrl_ssl_connection(d)->handshake_func, d->method->ssl_connect);
  SSL_free(d);
  SSL_free(c);
  SSL_CTX_free(sctx);
}

TEST_F(SslCopy, MovingToAnotherContextMovesOnlyTheHeadersReference) {
  SSL_CTX* other = SSL_CTX_new(TLS_method());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(SSL_set_SSL_CTX(ssl_, ctx_), ctx_);  // already there
  EXPECT_EQ(ctx_->references, 3);
  EXPECT_EQ(SSL_set_SSL_CTX(ssl_, other), other);
  EXPECT_EQ(ssl_->ctx, other);
  EXPECT_EQ(s_->session_ctx, ctx_);
  EXPECT_EQ(ctx_->references, 2);
  EXPECT_EQ(other->references, 2);
  // No context: back to the session context.
  EXPECT_EQ(SSL_set_SSL_CTX(ssl_, nullptr), ctx_);
  EXPECT_EQ(ctx_->references, 3);
  EXPECT_EQ(other->references, 1);
  SSL_CTX_free(other);
}

TEST_F(SslCopy, AnIdContextFromTheOldContextIsReplacedOneOfTheConnectionsOwnStays) {
  SSL_CTX* other = SSL_CTX_new(TLS_method());
  ASSERT_NE(other, nullptr);
  set_sid_ctx(other->sid_ctx, &other->sid_ctx_length, "second");
  // The connection's id context is the old context's (both empty): it takes the new one.
  ASSERT_EQ(SSL_set_SSL_CTX(ssl_, other), other);
  EXPECT_EQ(s_->sid_ctx_length, 6u);
  EXPECT_EQ(memcmp(s_->sid_ctx, "second", 6), 0);
  // One set on the connection itself survives a move.
  set_sid_ctx(s_->sid_ctx, &s_->sid_ctx_length, "mine");
  ASSERT_EQ(SSL_set_SSL_CTX(ssl_, ctx_), ctx_);
  EXPECT_EQ(s_->sid_ctx_length, 4u);
  EXPECT_EQ(memcmp(s_->sid_ctx, "mine", 4), 0);
  // A context with an impossible id context is refused.
  other->sid_ctx_length = 33;
  EXPECT_EQ(SSL_set_SSL_CTX(ssl_, other), nullptr);
  EXPECT_EQ(ssl_->ctx, ctx_);
  other->sid_ctx_length = 0;
  SSL_CTX_free(other);
}

TEST_F(SslCopy, MethodChanges) {
  EXPECT_EQ(SSL_set_ssl_method(ssl_, TLS_method()), 1);
  // Same version, other role: only the table changes.
  EXPECT_EQ(SSL_set_ssl_method(ssl_, TLS_server_method()), 1);
  EXPECT_EQ(SSL_get_ssl_method(ssl_), TLS_server_method());
  EXPECT_EQ(ssl_->defltmeth, TLS_method());
  // A role already set follows the new table's entry for it.
  s_->handshake_func = ssl_->method->ssl_connect;  // the server table's filler
  EXPECT_EQ(SSL_set_ssl_method(ssl_, tlsv1_2_client_method()), 1);
  EXPECT_EQ(s_->handshake_func, tlsv1_2_client_method()->ssl_connect);
  s_->handshake_func = ssl_->method->ssl_accept;  // the client table's filler
  EXPECT_EQ(SSL_set_ssl_method(ssl_, TLS_server_method()), 1);
  EXPECT_EQ(s_->handshake_func, TLS_server_method()->ssl_accept);
  EXPECT_EQ(SSL_set_ssl_method(nullptr, TLS_method()), 0);
}

TEST_F(SslCopy, CopyingTheSessionIdContext) {
  SSL_CTX* cctx = SSL_CTX_new(TLSv1_method());
  ASSERT_NE(cctx, nullptr);
  SSL* from = SSL_new(cctx);
  ASSERT_NE(from, nullptr);
  SSL_CONNECTION* f = tsrl_ssl_connection(from);
  set_sid_ctx(f->sid_ctx, &f->sid_ctx_length, "shared");
  ASSERT_EQ(SSL_copy_session_id(ssl_, from), 1);
  EXPECT_EQ(s_->sid_ctx_length, 6u);
  EXPECT_EQ(memcmp(s_->sid_ctx, "shared", 6), 0);
  EXPECT_EQ(SSL_get_ssl_method(ssl_), TLSv1_method());  // the methods differed
  f->sid_ctx_length = 40;
  EXPECT_EQ(SSL_copy_session_id(ssl_, from), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), SSL_R_SSL_SESSION_ID_CONTEXT_TOO_LONG);
  f->sid_ctx_length = 0;
  EXPECT_EQ(SSL_copy_session_id(ssl_, nullptr), 0);
  SSL_free(from);
  SSL_CTX_free(cctx);
}

// A connection with a session: its duplicate shares the session, the session id context and the
// certificate set.
TEST_F(SslCopy, ADuplicateSharesTheSession) {
  SSL_SESSION* sess = SSL_SESSION_new();
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(SSL_set_session(ssl_, sess), 1);
  set_sid_ctx(s_->sid_ctx, &s_->sid_ctx_length, "sess");
  SSL* d = SSL_dup(ssl_);
  ASSERT_NE(d, nullptr);
  SSL_CONNECTION* ds = tsrl_ssl_connection(d);
  EXPECT_EQ(ds->session, sess);
  EXPECT_EQ(ds->sid_ctx_length, 4u);
  EXPECT_EQ(memcmp(ds->sid_ctx, "sess", 4), 0);
  // The session-id copy shares the certificate set.
  ASSERT_NE(ds->cert, nullptr);
  EXPECT_EQ(ds->cert, s_->cert);
  EXPECT_EQ(s_->cert->references, 2);
  SSL_free(d);
  EXPECT_EQ(s_->cert->references, 1);
  // The duplicate let go of its reference: ours and the connection's remain.
  EXPECT_EQ(SSL_set_session(ssl_, nullptr), 1);
  SSL_SESSION_free(sess);
}

// Objects of the QUIC transport (a connection, type 1, and a stream, type 2, of which only the
// type word matters here) are no TLS connections to these calls.
TEST_F(SslCopy, QuicObjectsAreRefused) {
  SSL_CTX* qctx = SSL_CTX_new(TSRL_QUIC_client_method());
  ASSERT_NE(qctx, nullptr);
  SSL* conn = SSL_new(qctx);
  ASSERT_NE(conn, nullptr);
  SSL stream{};
  stream.type = 2;
  stream.ctx = ctx_;
  stream.method = stream.defltmeth = TLS_method();
  for (SSL* quic : {conn, &stream}) {
    const uint32_t type = quic->type;
    const SSL_METHOD* method = quic->method;
    // The connection's settings are its handshake connection's; a stream has none.
    EXPECT_EQ(tsrl_ssl_connection(quic) != nullptr, type == 1) << type;
    EXPECT_EQ(tsrl_ssl_connection_tls_only(quic), nullptr) << type;
    EXPECT_EQ(SSL_dup(quic), nullptr) << type;
    EXPECT_EQ(SSL_set_SSL_CTX(quic, ctx_), nullptr) << type;
    EXPECT_EQ(SSL_set_ssl_method(quic, TLS_server_method()), 0) << type;
    EXPECT_EQ(SSL_copy_session_id(ssl_, quic), 0) << type;
    EXPECT_EQ(SSL_copy_session_id(quic, ssl_), 0) << type;
    EXPECT_EQ(quic->method, method);
  }
  EXPECT_EQ(ctx_->references, 3);
  SSL_free(conn);
  SSL_CTX_free(qctx);
}

}  // namespace
