// A connection's session: getting and setting it with its references, dropping the session of
// a connection that failed after its handshake, the server's lookup of an offered id through the
// cache and the get-session callback, caching completed handshakes with the new-session
// callback and the automatic flush, and the client's ticket extension.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "session_support.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

// What the callbacks saw and what the get-session callback hands out.
struct Seen {
  std::vector<SSL_SESSION*> removed;
  std::vector<SSL_SESSION*> added;
  int keep_new = 1;
  SSL_SESSION* to_hand_out = nullptr;
  int set_copy = 1;
  int get_calls = 0;
};
Seen g_seen;

void on_remove(SSL_CTX*, SSL_SESSION* s) { g_seen.removed.push_back(s); }
int on_new(SSL*, SSL_SESSION* s) {
  g_seen.added.push_back(s);
  return g_seen.keep_new;
}
SSL_SESSION* on_get(SSL*, const unsigned char*, int, int* copy) {
  ++g_seen.get_calls;
  *copy = g_seen.set_copy;
  return g_seen.to_hand_out;
}

struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

class ConnSessionTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    g_seen = Seen{};
    ctx_.reset(SSL_CTX_new(TLS_method()));
    ASSERT_NE(ctx_, nullptr);
    ssl_.reset(SSL_new(ctx_.get()));
    ASSERT_NE(ssl_, nullptr);
    conn_ = tsrl_ssl_connection(ssl_.get());
    ASSERT_NE(conn_, nullptr);
    conn_->version = TLS1_2_VERSION;
  }
  void TearDown() override {
    ssl_.reset();
    ctx_.reset();
    for (SSL_SESSION* s : owned_) SSL_SESSION_free(s);
    OpenerTest::TearDown();
  }
  SSL_SESSION* session(unsigned char id, int version = TLS1_2_VERSION) {
    SSL_SESSION* s = SSL_SESSION_new();
    EXPECT_NE(s, nullptr);
    s->ssl_version = version;
    const unsigned char bytes[4] = {id, 1, 2, 3};
    EXPECT_EQ(SSL_SESSION_set1_id(s, bytes, 4), 1);
    owned_.push_back(s);
    return s;
  }
  // Marks the connection as past a completed handshake.
  void finished_handshake() {
    conn_->statem.in_init = 0;
    conn_->statem.state = 1;
    conn_->statem.hand_state = 1;
  }

  CtxPtr ctx_;
  SslPtr ssl_;
  SSL_CONNECTION* conn_ = nullptr;
  std::vector<SSL_SESSION*> owned_;
};

TEST_F(ConnSessionTest, SetAndGetTakeReferences) {
  EXPECT_EQ(SSL_get_session(ssl_.get()), nullptr);
  SSL_SESSION* s = session(1);
  s->verify_result = 23;
  ASSERT_EQ(SSL_set_session(ssl_.get(), s), 1);
  EXPECT_EQ(s->references, 2);
  EXPECT_EQ(conn_->verify_result, 23);
  EXPECT_EQ(SSL_get_session(ssl_.get()), s);
  EXPECT_EQ(s->references, 2);
  SSL_SESSION* held = SSL_get1_session(ssl_.get());
  EXPECT_EQ(held, s);
  EXPECT_EQ(s->references, 3);
  SSL_SESSION_free(held);

  // Replacing releases the previous one; null clears.
  SSL_SESSION* t = session(2);
  ASSERT_EQ(SSL_set_session(ssl_.get(), t), 1);
  EXPECT_EQ(s->references, 1);
  ASSERT_EQ(SSL_set_session(ssl_.get(), nullptr), 1);
  EXPECT_EQ(t->references, 1);
  EXPECT_EQ(SSL_get_session(ssl_.get()), nullptr);
  EXPECT_EQ(SSL_get1_session(ssl_.get()), nullptr);
  EXPECT_EQ(SSL_get_session(nullptr), nullptr);
  EXPECT_EQ(SSL_set_session(nullptr, t), 0);
}

TEST_F(ConnSessionTest, BadSessionLeavesTheCache) {
  SSL_CTX_sess_set_remove_cb(ctx_.get(), on_remove);
  SSL_SESSION* s = session(1);
  ASSERT_EQ(SSL_CTX_add_session(ctx_.get(), s), 1);
  ASSERT_EQ(SSL_set_session(ssl_.get(), s), 1);
  // Before the first handshake, or after close-notify was sent, the session stays.
  EXPECT_EQ(ssl_clear_bad_session(conn_), 0);
  finished_handshake();
  conn_->shutdown = SSL_SENT_SHUTDOWN;
  EXPECT_EQ(ssl_clear_bad_session(conn_), 0);
  conn_->statem.in_init = 1;
  conn_->shutdown = 0;
  EXPECT_EQ(ssl_clear_bad_session(conn_), 0);
  EXPECT_TRUE(g_seen.removed.empty());
  finished_handshake();
  EXPECT_EQ(ssl_clear_bad_session(conn_), 1);
  EXPECT_EQ(g_seen.removed, std::vector<SSL_SESSION*>{s});
  EXPECT_EQ(s->not_resumable, 1);
  EXPECT_EQ(s->owner, nullptr);
  // Setting a new session does the same for the old one first.
  SSL_SESSION* t = session(2);
  ASSERT_EQ(SSL_CTX_add_session(ctx_.get(), t), 1);
  ASSERT_EQ(SSL_set_session(ssl_.get(), t), 1);
  ASSERT_EQ(SSL_set_session(ssl_.get(), nullptr), 1);
  EXPECT_EQ(g_seen.removed.back(), t);
}

TEST_F(ConnSessionTest, LookupInTheCache) {
  SSL_SESSION* s = session(7);
  ASSERT_EQ(SSL_CTX_add_session(ctx_.get(), s), 1);
  const unsigned char id[4] = {7, 1, 2, 3};
  SSL_SESSION* found = ssl_lookup_sess_in_cache(conn_, id, 4);
  EXPECT_EQ(found, s);
  EXPECT_EQ(s->references, 3);
  SSL_SESSION_free(found);
  EXPECT_EQ(ctx_->stats.sess_miss, 0);

  // The version is part of the key.
  conn_->version = TLS1_1_VERSION;
  EXPECT_EQ(ssl_lookup_sess_in_cache(conn_, id, 4), nullptr);
  EXPECT_EQ(ctx_->stats.sess_miss, 1);
  conn_->version = TLS1_2_VERSION;
  const unsigned char other[4] = {8, 1, 2, 3};
  EXPECT_EQ(ssl_lookup_sess_in_cache(conn_, other, 4), nullptr);
  EXPECT_EQ(ctx_->stats.sess_miss, 2);
  unsigned char long_id[33] = {7, 1, 2, 3};
  EXPECT_EQ(ssl_lookup_sess_in_cache(conn_, long_id, 33), nullptr);
  EXPECT_EQ(ctx_->stats.sess_miss, 2);

  // Without internal lookups nothing is found and nothing counted.
  ctx_->session_cache_mode |= SSL_SESS_CACHE_NO_INTERNAL_LOOKUP;
  EXPECT_EQ(ssl_lookup_sess_in_cache(conn_, id, 4), nullptr);
  EXPECT_EQ(ctx_->stats.sess_miss, 2);
}

TEST_F(ConnSessionTest, GetSessionCallback) {
  SSL_CTX_sess_set_get_cb(ctx_.get(), on_get);
  const unsigned char id[4] = {9, 1, 2, 3};

  // A session the callback keeps (copy stays 1) gets a reference and joins the cache.
  SSL_SESSION* s = session(9);
  g_seen.to_hand_out = s;
  SSL_SESSION* got = ssl_lookup_sess_in_cache(conn_, id, 4);
  EXPECT_EQ(got, s);
  EXPECT_EQ(g_seen.get_calls, 1);
  EXPECT_EQ(ctx_->stats.sess_cb_hit, 1);
  EXPECT_EQ(ctx_->stats.sess_miss, 1);
  EXPECT_EQ(s->owner, ctx_.get());
  EXPECT_EQ(s->references, 3);  // ours, the lookup's, the cache's
  SSL_SESSION_free(got);
  // Found in the cache now: the callback is not asked.
  got = ssl_lookup_sess_in_cache(conn_, id, 4);
  EXPECT_EQ(got, s);
  EXPECT_EQ(g_seen.get_calls, 1);
  SSL_SESSION_free(got);
  ASSERT_EQ(SSL_CTX_remove_session(ctx_.get(), s), 1);

  // A session marked not resumable whose reference was handed over (copy 0) is dropped.
  SSL_SESSION* stale = SSL_SESSION_new();
  ASSERT_NE(stale, nullptr);
  stale->not_resumable = 1;
  g_seen.to_hand_out = stale;
  g_seen.set_copy = 0;
  const unsigned char id2[4] = {10, 1, 2, 3};
  EXPECT_EQ(ssl_lookup_sess_in_cache(conn_, id2, 4), nullptr);
  EXPECT_EQ(ctx_->stats.sess_cb_hit, 1);
  // The leak check of the fixture sees it freed.

  // Handed over and resumable, without internal stores: used as it is, not cached.
  ctx_->session_cache_mode |= SSL_SESS_CACHE_NO_INTERNAL_STORE;
  SSL_SESSION* given = SSL_SESSION_new();
  ASSERT_NE(given, nullptr);
  g_seen.to_hand_out = given;
  got = ssl_lookup_sess_in_cache(conn_, id2, 4);
  EXPECT_EQ(got, given);
  EXPECT_EQ(given->references, 1);
  EXPECT_EQ(given->owner, nullptr);
  SSL_SESSION_free(got);
}

TEST_F(ConnSessionTest, UpdateCacheOnCompletedHandshakes) {
  SSL_CTX_sess_set_new_cb(ctx_.get(), on_new);
  SSL_SESSION* s = session(1);
  ASSERT_EQ(SSL_set_session(ssl_.get(), s), 1);
  conn_->server = 1;

  // The context caches servers' sessions only.
  ssl_update_cache(conn_, SSL_SESS_CACHE_CLIENT);
  EXPECT_EQ(s->owner, nullptr);
  EXPECT_TRUE(g_seen.added.empty());
  ssl_update_cache(conn_, SSL_SESS_CACHE_SERVER);
  EXPECT_EQ(s->owner, ctx_.get());
  EXPECT_EQ(g_seen.added, std::vector<SSL_SESSION*>{s});
  // Ours, the connection's, the cache's and the one the callback kept.
  EXPECT_EQ(s->references, 4);
  SSL_SESSION_free(s);

  // A callback that declines gives its reference back; a resumption is not cached again.
  g_seen.keep_new = 0;
  SSL_SESSION* t = session(2);
  ASSERT_EQ(SSL_set_session(ssl_.get(), t), 1);
  ssl_update_cache(conn_, SSL_SESS_CACHE_SERVER);
  EXPECT_EQ(t->references, 3);
  conn_->hit = 1;
  SSL_SESSION* u = session(3);
  ASSERT_EQ(SSL_set_session(ssl_.get(), u), 1);
  ssl_update_cache(conn_, SSL_SESS_CACHE_SERVER);
  EXPECT_EQ(u->owner, nullptr);
  conn_->hit = 0;

  // No id, not resumable, or an empty id context on a verifying server: nothing.
  SSL_SESSION* v = session(4);
  ASSERT_EQ(SSL_set_session(ssl_.get(), v), 1);
  conn_->verify_mode = SSL_VERIFY_PEER;
  ssl_update_cache(conn_, SSL_SESS_CACHE_SERVER);
  EXPECT_EQ(v->owner, nullptr);
  ASSERT_EQ(SSL_SESSION_set1_id_context(v, reinterpret_cast<const unsigned char*>("c"), 1), 1);
  v->not_resumable = 1;
  ssl_update_cache(conn_, SSL_SESS_CACHE_SERVER);
  EXPECT_EQ(v->owner, nullptr);
  v->not_resumable = 0;
  v->session_id_length = 0;
  ssl_update_cache(conn_, SSL_SESS_CACHE_SERVER);
  EXPECT_EQ(v->owner, nullptr);
  v->session_id_length = 4;
  ssl_update_cache(conn_, SSL_SESS_CACHE_SERVER);
  EXPECT_EQ(v->owner, ctx_.get());
}

TEST_F(ConnSessionTest, EveryTwoHundredFiftySixthHandshakeFlushes) {
  SSL_CTX_sess_set_remove_cb(ctx_.get(), on_remove);
  SSL_SESSION* expired = session(1);
  ASSERT_EQ(SSL_SESSION_set_time_ex(expired, 1000), 1000);
  ASSERT_EQ(SSL_CTX_add_session(ctx_.get(), expired), 1);
  SSL_SESSION* s = session(2);
  ASSERT_EQ(SSL_set_session(ssl_.get(), s), 1);
  conn_->server = 1;

  ctx_->stats.sess_accept_good = 0xFE;
  ssl_update_cache(conn_, SSL_SESS_CACHE_SERVER);
  EXPECT_EQ(expired->owner, ctx_.get());
  ctx_->stats.sess_accept_good = 0x1FF;
  ssl_update_cache(conn_, SSL_SESS_CACHE_SERVER);
  EXPECT_EQ(expired->owner, nullptr);
  EXPECT_EQ(g_seen.removed, std::vector<SSL_SESSION*>{expired});
  EXPECT_EQ(s->owner, ctx_.get());

  // Not with the automatic flush turned off.
  SSL_SESSION* again = session(3);
  ASSERT_EQ(SSL_SESSION_set_time_ex(again, 1000), 1000);
  ASSERT_EQ(SSL_CTX_add_session(ctx_.get(), again), 1);
  ctx_->session_cache_mode |= SSL_SESS_CACHE_NO_AUTO_CLEAR;
  ssl_update_cache(conn_, SSL_SESS_CACHE_SERVER);
  EXPECT_EQ(again->owner, ctx_.get());
}

TEST_F(ConnSessionTest, TicketExtension) {
  unsigned char data[3] = {1, 2, 3};
  conn_->version = SSL3_VERSION;
  EXPECT_EQ(SSL_set_session_ticket_ext(ssl_.get(), data, 3), 0);
  conn_->version = TLS1_2_VERSION;
  ASSERT_EQ(SSL_set_session_ticket_ext(ssl_.get(), data, 3), 1);
  ASSERT_NE(conn_->ext.session_ticket, nullptr);
  EXPECT_EQ(conn_->ext.session_ticket->length, 3);
  EXPECT_EQ(std::memcmp(conn_->ext.session_ticket->data, data, 3), 0);
  ASSERT_EQ(SSL_set_session_ticket_ext(ssl_.get(), nullptr, 0), 1);
  EXPECT_EQ(conn_->ext.session_ticket->length, 0);
  EXPECT_EQ(conn_->ext.session_ticket->data, nullptr);
  EXPECT_EQ(SSL_set_session_ticket_ext(ssl_.get(), data, -1), 0);

  int arg = 0;
  auto ticket_cb = [](SSL*, const unsigned char*, int, void*) { return 1; };
  ASSERT_EQ(SSL_set_session_ticket_ext_cb(ssl_.get(), ticket_cb, &arg), 1);
  EXPECT_EQ(conn_->ext.session_ticket_cb, +ticket_cb);
  EXPECT_EQ(conn_->ext.session_ticket_cb_arg, &arg);
  auto secret_cb = [](SSL*, void*, int*, TESSREL_STACK*, const SSL_CIPHER**, void*) { return 1; };
  ASSERT_EQ(SSL_set_session_secret_cb(ssl_.get(), secret_cb, &arg), 1);
  EXPECT_EQ(conn_->ext.session_secret_cb, +secret_cb);
  EXPECT_EQ(SSL_set_session_secret_cb(nullptr, secret_cb, &arg), 0);
}

}  // namespace
}  // namespace tsrl::test
