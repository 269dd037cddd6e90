// The session cache of a context: keys and replacement, the size bound and what eviction takes,
// the expiry-ordered list, time changes of cached sessions, flushes, explicit removal, the
// callbacks and statistics, the context's timeout, and tasks sharing one cache.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "internal/lhash.h"
#include "internal/scope_exit.h"
#include "session_support.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace tsrl::test {
namespace {

// What the remove-session callback saw, in order.
std::vector<SSL_SESSION*> g_removed;

// Stores the bare pointer and takes no reference. The tests compare these pointers with sessions
// they still hold themselves.
void record_removed(SSL_CTX* /*ctx*/, SSL_SESSION* s) { g_removed.push_back(s); }

// The fixture holds its own reference on each session made by session(), so a cached one counts 2
// references and one the cache has let go counts 1. That reference also lets tests read the fields
// of a session after its eviction or flush.
class CacheTest : public OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    // The vector is global and outlives a test, so entries from the previous test must go before
    // the callback is installed.
    g_removed.clear();
    ctx_.reset(SSL_CTX_new(TLS_method()));
    ASSERT_NE(ctx_, nullptr);
    SSL_CTX_sess_set_remove_cb(ctx_.get(), record_removed);
  }
  void TearDown() override {
    // Freeing the context flushes what is still cached and hands those sessions to the callback,
    // so it comes before the test's own references are dropped.
    ctx_.reset();
    for (SSL_SESSION* s : owned_) SSL_SESSION_free(s);
    owned_.clear();
    OpenerTest::TearDown();
  }

  // A session with a one-byte id, created at `start` seconds with `lifetime` seconds to live;
  // the test keeps its reference until tear-down.
  SSL_SESSION* session(unsigned char id, long start, long lifetime, int version = TLS1_2_VERSION) {
    SSL_SESSION* s = SSL_SESSION_new();
    EXPECT_NE(s, nullptr);
    s->ssl_version = version;
    // Only the first byte varies, so sessions of the same version differ in key exactly when `id`
    // differs.
    const unsigned char bytes[4] = {id, 0x5a, 0x5a, 0x5a};
    EXPECT_EQ(SSL_SESSION_set1_id(s, bytes, 4), 1);
    // The setter returns the time it stored. Together with the timeout this fixes the expiry:
    // start 100 and lifetime 200 expire at 300.
    EXPECT_EQ(SSL_SESSION_set_time_ex(s, start), start);
    EXPECT_EQ(SSL_SESSION_set_timeout(s, lifetime), 1);
    owned_.push_back(s);
    return s;
  }

  // The cached sessions from head (expires last) to tail, checking the links both ways.
  std::vector<SSL_SESSION*> list() {
    std::vector<SSL_SESSION*> out;
    SSL_CTX* c = ctx_.get();
    // The outer links are not null: the first session's prev and the last one's next hold the
    // addresses of the context's own head and tail fields, cast to session pointers. These marks
    // are only compared, never followed.
    const auto* head_mark = reinterpret_cast<SSL_SESSION*>(&c->session_cache_head);
    const auto* tail_mark = reinterpret_cast<SSL_SESSION*>(&c->session_cache_tail);
    SSL_SESSION* prev = nullptr;
    // An empty cache has a null head, while a filled one ends at the tail mark, so the loop tests
    // for both.
    for (SSL_SESSION* s = c->session_cache_head; s != nullptr && s != tail_mark; s = s->next) {
      EXPECT_EQ(s->prev, prev == nullptr ? head_mark : prev);
      EXPECT_EQ(s->owner, c);
      if (prev != nullptr) {
        // Equal expiries may stand side by side, so the order is non-increasing and not strict.
        EXPECT_GE(prev->calc_timeout, s->calc_timeout);
      }
      out.push_back(s);
      prev = s;
    }
    // With an empty list prev is still null, which demands a null tail too.
    EXPECT_EQ(c->session_cache_tail, prev);
    // Each cached session sits in both the hash table and the list, so the counts must match.
    EXPECT_EQ(TESSREL_LH_num_items(c->sessions), out.size());
    return out;
  }

  CtxPtr ctx_;
  // One reference for each session made by session(), released in TearDown after the context is
  // gone.
  std::vector<SSL_SESSION*> owned_;
};

TEST_F(CacheTest, ContextDefaultsAndTimeout) {
  EXPECT_EQ(ctx_->session_cache_size, 20480u);
  EXPECT_EQ(ctx_->session_cache_mode, static_cast<uint32_t>(SSL_SESS_CACHE_SERVER));
  EXPECT_EQ(SSL_CTX_get_timeout(ctx_.get()), 7200);
  // The setter returns the previous timeout, here the default just read.
  EXPECT_EQ(SSL_CTX_set_timeout(ctx_.get(), 60), 7200);
  EXPECT_EQ(SSL_CTX_get_timeout(ctx_.get()), 60);
  // A negative lifetime is refused: it would make sessions never expire.
  ERR_clear_error();
  // The 0 marks the failure, since the previous value would have been 60.
  EXPECT_EQ(SSL_CTX_set_timeout(ctx_.get(), -1), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_INVALID_ARGUMENT & 0x7FFFFF);
  EXPECT_EQ(SSL_CTX_get_timeout(ctx_.get()), 60);
  // The calls take and return seconds, but the field holds nanoseconds.
  EXPECT_EQ(ctx_->session_timeout, 60ull * 1000000000u);
  EXPECT_EQ(SSL_CTX_set_timeout(nullptr, 5), 0);
  EXPECT_EQ(SSL_CTX_get_timeout(nullptr), 0);
}

TEST_F(CacheTest, HashAndKey) {
  SSL_SESSION* a = session(1, 100, 100);
  const unsigned char id[4] = {0x01, 0x02, 0x03, 0x04};
  ASSERT_EQ(SSL_SESSION_set1_id(a, id, 4), 1);
  // The first id byte is the lowest byte of the hash: 01 02 03 04 gives 0x04030201.
  EXPECT_EQ(ssl_session_hash(a), 0x04030201ul);
  // A short id is padded with zero bytes.
  const unsigned char short_id[2] = {0xAB, 0xCD};
  ASSERT_EQ(SSL_SESSION_set1_id(a, short_id, 2), 1);
  // AB CD is read as AB CD 00 00, so the upper half of the value is zero.
  EXPECT_EQ(ssl_session_hash(a), 0xCDABul);

  SSL_SESSION* b = session(1, 100, 100);
  SSL_SESSION* c = session(1, 100, 100, TLS1_3_VERSION);
  SSL_SESSION* d = session(2, 100, 100);
  // Times are not part of the key: creation and lifetime differ here, yet the two compare equal.
  // The next two checks show that version and id are.
  EXPECT_EQ(ssl_session_cmp(b, session(1, 5, 5)), 0);
  EXPECT_NE(ssl_session_cmp(b, c), 0);
  EXPECT_NE(ssl_session_cmp(b, d), 0);
  // The first four bytes are those of b's id, so only the fifth byte and the length can tell the
  // two apart.
  const unsigned char longer[5] = {1, 0x5a, 0x5a, 0x5a, 0};
  SSL_SESSION* e = session(9, 100, 100);
  ASSERT_EQ(SSL_SESSION_set1_id(e, longer, 5), 1);
  EXPECT_NE(ssl_session_cmp(b, e), 0);
}

TEST_F(CacheTest, AddingTwiceKeepsOneCacheReference) {
  SSL_SESSION* s = session(1, 100, 100);
  EXPECT_EQ(SSL_CTX_add_session(ctx_.get(), s), 1);
  // One reference is the test's, the other the cache's.
  EXPECT_EQ(s->references, 2);
  // The repeated add returns 0 and must leave the count at 2, or the session would outlive its
  // removal.
  EXPECT_EQ(SSL_CTX_add_session(ctx_.get(), s), 0);
  EXPECT_EQ(s->references, 2);
  EXPECT_EQ(list(), std::vector<SSL_SESSION*>{s});
  EXPECT_TRUE(g_removed.empty());
}

TEST_F(CacheTest, SameKeyReplacesTheCachedSession) {
  SSL_SESSION* old = session(1, 100, 100);
  // Same id but another version, hence another key: it has to survive the replacement below.
  SSL_SESSION* other_version = session(1, 100, 100, TLS1_3_VERSION);
  ASSERT_EQ(SSL_CTX_add_session(ctx_.get(), old), 1);
  ASSERT_EQ(SSL_CTX_add_session(ctx_.get(), other_version), 1);
  SSL_SESSION* fresh = session(1, 200, 100);
  EXPECT_EQ(SSL_CTX_add_session(ctx_.get(), fresh), 1);
  EXPECT_EQ(old->references, 1);
  // The replaced session is fully detached, with no owner and no links, so later changes to it
  // cannot touch the list.
  EXPECT_EQ(old->owner, nullptr);
  EXPECT_EQ(old->prev, nullptr);
  EXPECT_EQ(old->next, nullptr);
  // fresh expires at 300 and other_version at 200, so fresh leads.
  EXPECT_EQ(list(), (std::vector<SSL_SESSION*>{fresh, other_version}));
  // The old session serves as the lookup key here. Its id and version equal those of fresh, which
  // is what the table now returns.
  EXPECT_EQ(TESSREL_LH_retrieve(ctx_->sessions, old), fresh);
}

TEST_F(CacheTest, ListIsOrderedByExpiry) {
  // Inserted in an order that exercises the head, the tail and the middle of the list.
  SSL_SESSION* mid = session(1, 100, 200);      // 300
  SSL_SESSION* late = session(2, 100, 400);     // 500
  SSL_SESSION* early = session(3, 100, 50);     // 150
  SSL_SESSION* between = session(4, 100, 300);  // 400
  SSL_SESSION* tie = session(5, 200, 100);      // 300, equal to mid
  // late goes before mid at the head, early to the tail, between in the middle, and tie in front
  // of mid, whose expiry of 300 it shares.
  for (SSL_SESSION* s : {mid, late, early, between, tie})
    ASSERT_EQ(SSL_CTX_add_session(ctx_.get(), s), 1);
  EXPECT_EQ(list(), (std::vector<SSL_SESSION*>{late, between, tie, mid, early}));

  // A changed timeout or time moves the session to its new place.
  EXPECT_EQ(SSL_SESSION_set_timeout(early, 1000), 1);
  // early now expires at 100 + 1000 = 1100 and moves from the tail to the head.
  EXPECT_EQ(list(), (std::vector<SSL_SESSION*>{early, late, between, tie, mid}));
  // Expiring at 400 now, as between does: an equal expiry goes in front.
  EXPECT_EQ(SSL_SESSION_set_time_ex(late, 0), 0);
  // late keeps its timeout of 400, so time 0 gives expiry 400. The order looks unchanged because
  // late lands in front of between again.
  EXPECT_EQ(list(), (std::vector<SSL_SESSION*>{early, late, between, tie, mid}));
  // 100 + 1 = 101 is below the 300 of tie and mid, so between drops to the tail.
  EXPECT_EQ(SSL_SESSION_set_timeout(between, 1), 1);  // 101
  EXPECT_EQ(list(), (std::vector<SSL_SESSION*>{early, late, tie, mid, between}));
}

TEST_F(CacheTest, SizeBoundHoldsThatManySessions) {
  ctx_->session_cache_size = 3;
  SSL_SESSION* a = session(1, 100, 300);
  SSL_SESSION* b = session(2, 100, 100);
  SSL_SESSION* c = session(3, 100, 200);
  // The expiries are 400, 200 and 300. The third add reaches the bound without exceeding it, so
  // nothing is evicted.
  for (SSL_SESSION* s : {a, b, c}) ASSERT_EQ(SSL_CTX_add_session(ctx_.get(), s), 1);
  EXPECT_EQ(list().size(), 3u);
  EXPECT_TRUE(g_removed.empty());
  EXPECT_EQ(ctx_->stats.sess_cache_full, 0);

  // A fourth evicts the one that expires first, whatever the order of insertion.
  SSL_SESSION* d = session(4, 100, 250);
  ASSERT_EQ(SSL_CTX_add_session(ctx_.get(), d), 1);
  // d expires at 350 and belongs between a at 400 and c at 300.
  EXPECT_EQ(list(), (std::vector<SSL_SESSION*>{a, d, c}));
  EXPECT_EQ(g_removed, std::vector<SSL_SESSION*>{b});
  // Eviction also marks the session as not resumable and drops the cache's reference, leaving the
  // test's.
  EXPECT_EQ(b->not_resumable, 1);
  EXPECT_EQ(b->references, 1);
  EXPECT_EQ(ctx_->stats.sess_cache_full, 1);

  // Re-adding a cached session evicts nothing.
  ASSERT_EQ(SSL_CTX_add_session(ctx_.get(), a), 0);
  // The cache is full at this point, so an add that made room before noticing the duplicate would
  // show up as a lost session.
  EXPECT_EQ(list().size(), 3u);
  EXPECT_EQ(ctx_->stats.sess_cache_full, 1);
}

TEST_F(CacheTest, CacheOfTwo) {
  ctx_->session_cache_size = 2;
  SSL_SESSION* first = session(1, 100, 50);
  SSL_SESSION* second = session(2, 100, 500);
  SSL_SESSION* third = session(3, 100, 100);
  // The expiries are 150, 600 and 200. Adding third pushes out first, which changes the tail of a
  // list of only two sessions.
  for (SSL_SESSION* s : {first, second, third}) ASSERT_EQ(SSL_CTX_add_session(ctx_.get(), s), 1);
  EXPECT_EQ(list(), (std::vector<SSL_SESSION*>{second, third}));
  EXPECT_EQ(g_removed, std::vector<SSL_SESSION*>{first});
}

TEST_F(CacheTest, SizeZeroIsUnlimited) {
  ctx_->session_cache_size = 0;
  // Lifetimes run from 0 to 49, so each session expires later than the one before and goes in at
  // the head.
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(SSL_CTX_add_session(ctx_.get(), session(static_cast<unsigned char>(i), 100, i)), 1);
  EXPECT_EQ(list().size(), 50u);
  EXPECT_TRUE(g_removed.empty());
}

TEST_F(CacheTest, FlushRemovesExactlyTheExpired) {
  SSL_SESSION* a = session(1, 100, 100);  // 200
  SSL_SESSION* b = session(2, 100, 200);  // 300
  SSL_SESSION* c = session(3, 100, 300);  // 400
  for (SSL_SESSION* s : {a, b, c}) ASSERT_EQ(SSL_CTX_add_session(ctx_.get(), s), 1);

  // Expired means strictly after the expiry time.
  SSL_CTX_flush_sessions_ex(ctx_.get(), 200);
  // a expires at exactly 200 and therefore stays.
  EXPECT_EQ(list().size(), 3u);
  SSL_CTX_flush_sessions_ex(ctx_.get(), 350);
  EXPECT_EQ(list(), std::vector<SSL_SESSION*>{c});
  // The callback sees the earliest expiry first: a at 200, then b at 300.
  EXPECT_EQ(g_removed, (std::vector<SSL_SESSION*>{a, b}));
  EXPECT_EQ(a->not_resumable, 1);
  EXPECT_EQ(b->not_resumable, 1);
  EXPECT_EQ(a->references, 1);
  EXPECT_EQ(c->not_resumable, 0);

  // Time 0 means everything: c would expire only at 400 but is removed all the same.
  SSL_CTX_flush_sessions(ctx_.get(), 0);
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(g_removed.back(), c);
  EXPECT_EQ(ctx_->session_cache_head, nullptr);
  EXPECT_EQ(ctx_->session_cache_tail, nullptr);
  // The sweep leaves the table's shrink threshold as it found it.
  EXPECT_NE(TESSREL_LH_get_down_load(ctx_->sessions), 0u);
}

TEST_F(CacheTest, ExplicitRemoval) {
  SSL_SESSION* a = session(1, 100, 100);
  SSL_SESSION* b = session(2, 100, 200);
  ASSERT_EQ(SSL_CTX_add_session(ctx_.get(), a), 1);
  ASSERT_EQ(SSL_CTX_add_session(ctx_.get(), b), 1);
  // A successful removal returns 1, marks the session, calls the callback and gives up the cache's
  // reference.
  EXPECT_EQ(SSL_CTX_remove_session(ctx_.get(), a), 1);
  EXPECT_EQ(a->references, 1);
  EXPECT_EQ(a->not_resumable, 1);
  EXPECT_EQ(list(), std::vector<SSL_SESSION*>{b});
  EXPECT_EQ(g_removed, std::vector<SSL_SESSION*>{a});

  // Not cached: 0, yet the session is marked and the callback told.
  SSL_SESSION* stray = session(3, 100, 100);
  EXPECT_EQ(SSL_CTX_remove_session(ctx_.get(), stray), 0);
  EXPECT_EQ(stray->not_resumable, 1);
  EXPECT_EQ(g_removed.back(), stray);
  // No id: nothing at all.
  SSL_SESSION* no_id = session(4, 100, 100);
  // Only the length is cleared, and that alone makes the session count as having no id.
  no_id->session_id_length = 0;
  EXPECT_EQ(SSL_CTX_remove_session(ctx_.get(), no_id), 0);
  EXPECT_EQ(no_id->not_resumable, 0);
  // Still just a and stray, so the callback was not called for no_id.
  EXPECT_EQ(g_removed.size(), 2u);
}

TEST_F(CacheTest, UpdateTimeModeRestampsOnAdd) {
  ctx_->session_cache_mode |= SSL_SESS_CACHE_UPDATE_TIME;
  SSL_SESSION* s = session(1, 100, 100);
  // Read before the add, so the new stamp can be equal or later but not earlier.
  const time_t before = time(nullptr);
  ASSERT_EQ(SSL_CTX_add_session(ctx_.get(), s), 1);
  EXPECT_GE(SSL_SESSION_get_time_ex(s), before);
  // The expiry has to follow the new time. Left at the old 200, it would give the session a wrong
  // place in the list.
  EXPECT_EQ(s->calc_timeout, s->time + s->timeout);
}

TEST_F(CacheTest, CallbackAccessors) {
  EXPECT_EQ(SSL_CTX_sess_get_remove_cb(ctx_.get()), record_removed);
  EXPECT_EQ(SSL_CTX_sess_get_new_cb(ctx_.get()), nullptr);
  EXPECT_EQ(SSL_CTX_sess_get_get_cb(ctx_.get()), nullptr);
  // These lambdas capture nothing, so they convert to plain function pointers. The unary plus in
  // the checks forces that conversion for the comparison.
  auto new_cb = [](SSL*, SSL_SESSION*) { return 0; };
  auto get_cb = [](SSL*, const unsigned char*, int, int*) -> SSL_SESSION* { return nullptr; };
  SSL_CTX_sess_set_new_cb(ctx_.get(), new_cb);
  SSL_CTX_sess_set_get_cb(ctx_.get(), get_cb);
  EXPECT_EQ(SSL_CTX_sess_get_new_cb(ctx_.get()), +new_cb);
  EXPECT_EQ(SSL_CTX_sess_get_get_cb(ctx_.get()), +get_cb);

  // The handshake's other callbacks are stored for it to call.
  auto info_cb = [](const SSL*, int, int) {};
  auto cert_cb = [](SSL*, X509**, EVP_PKEY**) { return 0; };
  auto gen_cookie = [](SSL*, unsigned char*, unsigned int*) { return 1; };
  auto verify_cookie = [](SSL*, const unsigned char*, unsigned int) { return 1; };
  auto gen_stateless = [](SSL*, unsigned char*, size_t*) { return 1; };
  auto verify_stateless = [](SSL*, const unsigned char*, size_t) { return 1; };
  EXPECT_EQ(SSL_CTX_get_info_callback(ctx_.get()), nullptr);
  SSL_CTX_set_info_callback(ctx_.get(), info_cb);
  EXPECT_EQ(SSL_CTX_get_info_callback(ctx_.get()), +info_cb);
  EXPECT_EQ(SSL_CTX_get_client_cert_cb(ctx_.get()), nullptr);
  SSL_CTX_set_client_cert_cb(ctx_.get(), cert_cb);
  EXPECT_EQ(SSL_CTX_get_client_cert_cb(ctx_.get()), +cert_cb);
  SSL_CTX_set_cookie_generate_cb(ctx_.get(), gen_cookie);
  SSL_CTX_set_cookie_verify_cb(ctx_.get(), verify_cookie);
  SSL_CTX_set_stateless_cookie_generate_cb(ctx_.get(), gen_stateless);
  SSL_CTX_set_stateless_cookie_verify_cb(ctx_.get(), verify_stateless);
  // The four cookie callbacks are checked directly in the context's fields.
  EXPECT_EQ(ctx_->app_gen_cookie_cb, +gen_cookie);
  EXPECT_EQ(ctx_->app_verify_cookie_cb, +verify_cookie);
  EXPECT_EQ(ctx_->gen_stateless_cookie_cb, +gen_stateless);
  EXPECT_EQ(ctx_->verify_stateless_cookie_cb, +verify_stateless);
}

TEST_F(CacheTest, FreeingTheContextFlushesEverySession) {
  SSL_SESSION* a = session(1, 100, 100);
  SSL_SESSION* b = session(2, 100, 200);
  ASSERT_EQ(SSL_CTX_add_session(ctx_.get(), a), 1);
  ASSERT_EQ(SSL_CTX_add_session(ctx_.get(), b), 1);
  ctx_.reset();
  // Sessions leave in order of expiry here too, 200 before 300. Both stay readable through the
  // test's own references.
  EXPECT_EQ(g_removed, (std::vector<SSL_SESSION*>{a, b}));
  EXPECT_EQ(a->references, 1);
  EXPECT_EQ(b->references, 1);
}

// Tasks sharing one cache: adds, lookups, removals, time changes and flushes run at once, and
// the table and list agree afterwards.
TEST_F(CacheTest, TasksShareOneCache) {
  // The recording callback appends to a plain vector without a lock, so calling it from several
  // tasks would be a data race.
  SSL_CTX_sess_set_remove_cb(ctx_.get(), nullptr);
  // Far below the 8 * 200 = 1600 adds, so evictions run alongside the other operations.
  ctx_->session_cache_size = 64;
  constexpr int kTasks = 8;
  constexpr int kRounds = 200;
  std::atomic<int> failures{0};
  std::vector<std::thread> tasks;
  std::byte* base = opener().data();
  for (int t = 0; t < kTasks; ++t) {
    // t is captured by value because the loop goes on changing it while the task runs.
    tasks.emplace_back([&, t] {
      frame::DataBaseGuard guard(base);
      opener().register_task();
      // Declared after the guard, so it runs before the guard is destroyed, and it also runs on
      // the early return below.
      auto stop = tsrl::scope_exit([this] {
        TESSREL_thread_stop();
        opener().release_task();
      });
      for (int i = 0; i < kRounds; ++i) {
        SSL_SESSION* s = SSL_SESSION_new();
        if (s == nullptr) {
          ++failures;
          return;
        }
        // Task and round together form the id, and both fit in a byte, so all 1600 keys differ and
        // no add can meet an equal key.
        const unsigned char id[4] = {static_cast<unsigned char>(t), static_cast<unsigned char>(i),
                                     0x11, 0x22};
        (void)SSL_SESSION_set1_id(s, id, 4);
        s->ssl_version = TLS1_2_VERSION;
        (void)SSL_SESSION_set_time_ex(s, 1000 + i);
        // From here on another task may evict or flush s at any moment. The task's own reference
        // keeps it valid for the calls that follow.
        if (SSL_CTX_add_session(ctx_.get(), s) != 1) ++failures;
        (void)SSL_SESSION_set_timeout(s, i % 7);
        // The result is ignored, since s may already have left the cache through another task.
        if (i % 3 == 0) (void)SSL_CTX_remove_session(ctx_.get(), s);
        // Runs at rounds 49, 99, 149 and 199. At 49 the cut-off is 1029, so a session from round
        // 20, with timeout 6 and expiry 1026, goes if it is still cached.
        if (i % 50 == 49) SSL_CTX_flush_sessions_ex(ctx_.get(), 1000 + i - 20);
        SSL_SESSION_free(s);
      }
    });
  }
  // list() walks the links without taking a lock, so every task must have finished first.
  for (auto& th : tasks) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Only an upper bound can be checked, as the number left depends on how the tasks interleave.
  // list() also verifies links, owners, order and the table's count.
  EXPECT_LE(list().size(), 64u);
}

}  // namespace
}  // namespace tsrl::test
