// The session cache of a context: a hash table keyed by (version, id) beside a list of the same
// sessions in descending expiry order, so that eviction takes the tail and a flush stops at the
// first session still valid.
#include <atomic>
#include <cstring>

#include "internal/byte_order.h"
#include "internal/err_raise.h"
#include "internal/lhash.h"
#include "internal/threads.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "tessrel/err.h"

namespace {

// Seconds as nanoseconds, all ones when the product does not fit.
TSRL_TIME seconds_to_time(uint64_t seconds) {
  return seconds > UINT64_MAX / kSslNanosPerSecond ? UINT64_MAX : seconds * kSslNanosPerSecond;
}

// The list's ends link to the context's head and tail fields; these addresses are only ever
// compared, never followed.
SSL_SESSION* head_mark(SSL_CTX* ctx) {
  return reinterpret_cast<SSL_SESSION*>(&ctx->session_cache_head);
}
SSL_SESSION* tail_mark(SSL_CTX* ctx) {
  return reinterpret_cast<SSL_SESSION*>(&ctx->session_cache_tail);
}

// The owner is written under the owner's lock but read first without it, by the time setters
// that must find out which lock to take.
SSL_CTX* load_owner(SSL_SESSION* s) {
  return std::atomic_ref<SSL_CTX*>(s->owner).load(std::memory_order_acquire);
}
void store_owner(SSL_SESSION* s, SSL_CTX* ctx) {
  std::atomic_ref<SSL_CTX*>(s->owner).store(ctx, std::memory_order_release);
}

void list_remove(SSL_CTX* ctx, SSL_SESSION* s) {
  if (s->next == nullptr || s->prev == nullptr) return;
  if (s->next == tail_mark(ctx)) {
    if (s->prev == head_mark(ctx)) {
      ctx->session_cache_head = nullptr;
      ctx->session_cache_tail = nullptr;
    } else {
      ctx->session_cache_tail = s->prev;
      s->prev->next = tail_mark(ctx);
    }
  } else if (s->prev == head_mark(ctx)) {
    ctx->session_cache_head = s->next;
    s->next->prev = head_mark(ctx);
  } else {
    s->next->prev = s->prev;
    s->prev->next = s->next;
  }
  s->prev = nullptr;
  s->next = nullptr;
  store_owner(s, nullptr);
}

// Links s in at its place by expiry (re-sorting it when it is linked already).
void list_add(SSL_CTX* ctx, SSL_SESSION* s) {
  if (s->next != nullptr && s->prev != nullptr) list_remove(ctx, s);
  SSL_SESSION* head = ctx->session_cache_head;
  SSL_SESSION* tail = ctx->session_cache_tail;
  if (head == nullptr) {
    ctx->session_cache_head = s;
    ctx->session_cache_tail = s;
    s->prev = head_mark(ctx);
    s->next = tail_mark(ctx);
  } else if (s->calc_timeout >= head->calc_timeout) {
    // The common case: a new session expires last.
    s->next = head;
    head->prev = s;
    s->prev = head_mark(ctx);
    ctx->session_cache_head = s;
  } else if (s->calc_timeout < tail->calc_timeout) {
    s->prev = tail;
    tail->next = s;
    s->next = tail_mark(ctx);
    ctx->session_cache_tail = s;
  } else {
    // Here head > s >= tail, so the walk stops at the tail at the latest.
    for (SSL_SESSION* next = head->next; next != tail_mark(ctx); next = next->next) {
      if (next->calc_timeout <= s->calc_timeout) {
        s->prev = next->prev;
        s->prev->next = s;
        s->next = next;
        next->prev = s;
        break;
      }
    }
  }
  store_owner(s, ctx);
}

// Takes the session with s's key out of the table and the list; the cache's reference on the
// removed session is handed to the caller through *removed. Runs under the context's lock.
int unlink_locked(SSL_CTX* ctx, SSL_SESSION* s, SSL_SESSION** removed) {
  *removed = nullptr;
  if (TESSREL_LH_retrieve(ctx->sessions, s) == nullptr) return 0;
  auto* r = static_cast<SSL_SESSION*>(TESSREL_LH_delete(ctx->sessions, s));
  if (r != nullptr) list_remove(ctx, r);
  *removed = r;
  return 1;
}

int remove_session(SSL_CTX* ctx, SSL_SESSION* s, bool take_lock) {
  if (s == nullptr || s->session_id_length == 0) return 0;
  SSL_SESSION* removed = nullptr;
  int ret;
  {
    tsrl::WriteLock lk(take_lock ? ctx->lock : nullptr);
    if (take_lock && !lk) return 0;
    ret = unlink_locked(ctx, s, &removed);
    s->not_resumable = 1;
  }
  if (ctx->remove_session_cb != nullptr) ctx->remove_session_cb(ctx, s);
  SSL_SESSION_free(removed);
  return ret;
}

// Re-sorts a cached session after its time or timeout changed; stores the change directly for a
// session in no cache.
template <typename Store>
bool change_times(SSL_SESSION* s, Store store) {
  for (;;) {
    SSL_CTX* owner = load_owner(s);
    if (owner == nullptr) {
      store();
      ssl_session_calculate_timeout(s);
      return true;
    }
    tsrl::WriteLock lk(owner->lock);
    if (!lk) return false;
    // Evicted or flushed by another task meanwhile: look again.
    if (load_owner(s) != owner) continue;
    store();
    ssl_session_calculate_timeout(s);
    list_add(owner, s);
    return true;
  }
}

}  // namespace

unsigned long ssl_session_hash(const void* a) {
  const auto* s = static_cast<const SSL_SESSION*>(a);
  // Ids are random, so their first four bytes are hash enough; a shorter id is zero-padded.
  unsigned char id[4] = {0, 0, 0, 0};
  std::memcpy(id, s->session_id,
              s->session_id_length < sizeof(id) ? s->session_id_length : sizeof(id));
  return tsrl::bytes::load_le32(id);
}

int ssl_session_cmp(const void* a, const void* b) {
  const auto* x = static_cast<const SSL_SESSION*>(a);
  const auto* y = static_cast<const SSL_SESSION*>(b);
  if (x->ssl_version != y->ssl_version || x->session_id_length != y->session_id_length) return 1;
  return std::memcmp(x->session_id, y->session_id, x->session_id_length);
}

extern "C" {

long SSL_CTX_set_timeout(SSL_CTX* ctx, long t) {
  if (ctx == nullptr) return 0;
  // A negative lifetime would wrap to an expiry that never comes.
  if (t < 0) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT);
  const long previous = static_cast<long>(ctx->session_timeout / kSslNanosPerSecond);
  ctx->session_timeout = seconds_to_time(static_cast<uint64_t>(t));
  return previous;
}

long SSL_CTX_get_timeout(const SSL_CTX* ctx) {
  return ctx == nullptr ? 0 : static_cast<long>(ctx->session_timeout / kSslNanosPerSecond);
}

time_t SSL_SESSION_set_time_ex(SSL_SESSION* s, time_t t) {
  if (s == nullptr) return 0;
  const TSRL_TIME when = seconds_to_time(static_cast<uint32_t>(t));
  if (!change_times(s, [&] { s->time = when; })) return 0;
  return t;
}

long SSL_SESSION_set_time(SSL_SESSION* s, long t) {
  return static_cast<long>(SSL_SESSION_set_time_ex(s, static_cast<time_t>(t)));
}

long SSL_SESSION_set_timeout(SSL_SESSION* s, long t) {
  if (s == nullptr || t < 0) return 0;
  const TSRL_TIME lifetime = seconds_to_time(static_cast<uint64_t>(t));
  if (!change_times(s, [&] { s->timeout = lifetime; })) return 0;
  return 1;
}

int SSL_CTX_add_session(SSL_CTX* ctx, SSL_SESSION* s) {
  if (ctx == nullptr || s == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  // The cache's own reference.
  SSL_SESSION_up_ref(s);
  tsrl::WriteLock lk(ctx->lock);
  if (!lk) {
    SSL_SESSION_free(s);
    return 0;
  }
  auto* replaced = static_cast<SSL_SESSION*>(TESSREL_LH_insert(ctx->sessions, s));
  bool is_new = true;
  if (replaced != nullptr && replaced != s) {
    // Another session with this key: it leaves the cache, and s counts as a new entry.
    list_remove(ctx, replaced);
    SSL_SESSION_free(replaced);
  } else if (replaced == nullptr && TESSREL_LH_retrieve(ctx->sessions, s) == nullptr) {
    // The table could not grow: s is not cached and keeps no cache reference.
    lk.unlock();
    SSL_SESSION_free(s);
    return 0;
  } else if (replaced == s) {
    is_new = false;
  }
  if (ctx->session_cache_mode & SSL_SESS_CACHE_UPDATE_TIME) {
    s->time = tsrl_time_now();
    ssl_session_calculate_timeout(s);
  }
  if (is_new && ctx->session_cache_size > 0) {
    // s is in the table but not yet in the list, so it is neither counted nor evicted here:
    // a cache of size N keeps N sessions.
    while (TESSREL_LH_num_items(ctx->sessions) - 1 >= ctx->session_cache_size) {
      if (ctx->session_cache_tail == nullptr ||
          !remove_session(ctx, ctx->session_cache_tail, false))
        break;
      ssl_count_stat(&ctx->stats.sess_cache_full);
    }
  }
  list_add(ctx, s);
  if (!is_new) SSL_SESSION_free(s);
  return is_new ? 1 : 0;
}

int SSL_CTX_remove_session(SSL_CTX* ctx, SSL_SESSION* s) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  return remove_session(ctx, s, true);
}

void SSL_CTX_flush_sessions_ex(SSL_CTX* ctx, time_t t) {
  tsrl::WriteLock lk(ctx->lock);
  if (!lk) return;
  TESSREL_STACK* removed = TESSREL_sk_new_null();
  const unsigned long down_load = TESSREL_LH_get_down_load(ctx->sessions);
  TESSREL_LH_set_down_load(ctx->sessions, 0);  // no shrinking during the sweep
  const TSRL_TIME now = seconds_to_time(static_cast<uint32_t>(t));
  while (ctx->session_cache_tail != nullptr &&
         (t == 0 || now > ctx->session_cache_tail->calc_timeout)) {
    SSL_SESSION* s = ctx->session_cache_tail;
    TESSREL_LH_delete(ctx->sessions, s);
    list_remove(ctx, s);
    s->not_resumable = 1;
    if (ctx->remove_session_cb != nullptr) ctx->remove_session_cb(ctx, s);
    if (removed == nullptr || !TESSREL_sk_push(removed, s)) SSL_SESSION_free(s);
  }
  TESSREL_LH_set_down_load(ctx->sessions, down_load);
  lk.unlock();
  // The cache's references go only after the lock is released.
  for (int i = 0; i < TESSREL_sk_num(removed); ++i)
    SSL_SESSION_free(static_cast<SSL_SESSION*>(TESSREL_sk_value(removed, i)));
  TESSREL_sk_free(removed);
}

void SSL_CTX_flush_sessions(SSL_CTX* ctx, long t) {
  SSL_CTX_flush_sessions_ex(ctx, static_cast<time_t>(t));
}

void SSL_CTX_sess_set_new_cb(SSL_CTX* ctx, int (*cb)(SSL*, SSL_SESSION*)) {
  ctx->new_session_cb = cb;
}
int (*SSL_CTX_sess_get_new_cb(SSL_CTX* ctx))(SSL*, SSL_SESSION*) { return ctx->new_session_cb; }

void SSL_CTX_sess_set_remove_cb(SSL_CTX* ctx, void (*cb)(SSL_CTX*, SSL_SESSION*)) {
  ctx->remove_session_cb = cb;
}
void (*SSL_CTX_sess_get_remove_cb(SSL_CTX* ctx))(SSL_CTX*, SSL_SESSION*) {
  return ctx->remove_session_cb;
}

void SSL_CTX_sess_set_get_cb(SSL_CTX* ctx,
                             SSL_SESSION* (*cb)(SSL*, const unsigned char*, int, int*)) {
  ctx->get_session_cb = cb;
}
SSL_SESSION* (*SSL_CTX_sess_get_get_cb(SSL_CTX* ctx))(SSL*, const unsigned char*, int, int*) {
  return ctx->get_session_cb;
}

// The handshake's other context callbacks: information, client certificate and the DTLS and
// TLS 1.3 stateless cookies.
void SSL_CTX_set_info_callback(SSL_CTX* ctx, void (*cb)(const SSL*, int, int)) {
  ctx->info_callback = cb;
}
void (*SSL_CTX_get_info_callback(SSL_CTX* ctx))(const SSL*, int, int) { return ctx->info_callback; }

void SSL_CTX_set_client_cert_cb(SSL_CTX* ctx, int (*cb)(SSL*, X509**, EVP_PKEY**)) {
  ctx->client_cert_cb = cb;
}
int (*SSL_CTX_get_client_cert_cb(SSL_CTX* ctx))(SSL*, X509**, EVP_PKEY**) {
  return ctx->client_cert_cb;
}

void SSL_CTX_set_cookie_generate_cb(SSL_CTX* ctx, int (*cb)(SSL*, unsigned char*, unsigned int*)) {
  ctx->app_gen_cookie_cb = cb;
}
void SSL_CTX_set_cookie_verify_cb(SSL_CTX* ctx,
                                  int (*cb)(SSL*, const unsigned char*, unsigned int)) {
  ctx->app_verify_cookie_cb = cb;
}
void SSL_CTX_set_stateless_cookie_generate_cb(SSL_CTX* ctx,
                                              int (*cb)(SSL*, unsigned char*, size_t*)) {
  ctx->gen_stateless_cookie_cb = cb;
}
void SSL_CTX_set_stateless_cookie_verify_cb(SSL_CTX* ctx,
                                            int (*cb)(SSL*, const unsigned char*, size_t)) {
  ctx->verify_stateless_cookie_cb = cb;
}

}  // extern "C"
