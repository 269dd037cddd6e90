// A connection's session: reading and setting it, a fresh session and its id for a full
// handshake, dropping a session a connection abandoned, the server's lookup of an offered id,
// and caching a session when a handshake completes.
#include <atomic>
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/threads.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/err.h"

namespace {

// Relaxed order is enough, since the value only decides when to sweep the cache and guards no
// other data.
int32_t read_counter(int32_t* counter) {
  return std::atomic_ref<int32_t>(*counter).load(std::memory_order_relaxed);
}

constexpr int kIdGenerateAttempts = 10;

bool id_version_known(int v) {
  return (v >= SSL3_VERSION && v <= TLS1_3_VERSION) || v == DTLS1_2_VERSION || v == DTLS1_VERSION ||
         v == DTLS1_BAD_VER;
}

// Random ids, drawn again while they collide with a cached one.
int def_generate_session_id(SSL* ssl, unsigned char* id, unsigned* id_len) {
  // Bounded, so a generator that keeps hitting cached ids ends in failure instead of looping
  // forever.
  for (int i = 0; i < kIdGenerateAttempts; ++i) {
    if (RAND_bytes_ex(ssl->ctx->libctx, id, *id_len, 0) <= 0) return 0;
    if (SSL_has_matching_session_id(ssl, id, *id_len) == 0) return 1;
  }
  return 0;
}

// The id generator in force: the connection's, its session context's, or the default; null
// when a lock could not be taken (the error is raised).
ssl_gen_session_id_cb id_generator(SSL_CONNECTION* s) {
  // Locks are taken in the order connection, then session context. Both are released on return, so
  // the chosen callback runs without them.
  tsrl::ReadLock conn(s->ssl.lock);
  if (!conn) return nullptr;
  tsrl::ReadLock sess_ctx(s->session_ctx->lock);
  if (!sess_ctx) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_SESSION_ID_CONTEXT_UNINITIALIZED);
    return nullptr;
  }
  // The connection's own generator wins over the one shared through the session context.
  if (s->generate_session_id != nullptr) return s->generate_session_id;
  if (s->session_ctx->generate_session_id != nullptr) return s->session_ctx->generate_session_id;
  return def_generate_session_id;
}

}  // namespace

// Gives ss an id that no cached session uses, or length 0 when a ticket will be issued. On failure
// the fatal error is raised here or in id_generator, and the caller still owns ss.
int ssl_generate_session_id(SSL_CONNECTION* s, SSL_SESSION* ss) {
  if (!id_version_known(s->version)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_UNSUPPORTED_SSL_VERSION);
    return 0;
  }
  ss->session_id_length = kSslMaxSessionIdLength;
  // A ticket stands in for the id.
  if (s->ext.ticket_expected) {
    ss->session_id_length = 0;
    return 1;
  }
  const ssl_gen_session_id_cb cb = id_generator(s);
  if (cb == nullptr) return 0;
  // Goes in as the room available and comes back as the length the generator used.
  unsigned tmp = kSslMaxSessionIdLength;
  // A generator may write fewer bytes than it reports, so the rest is zero instead of leftover
  // data.
  memset(ss->session_id, 0, sizeof(ss->session_id));
  if (!cb(&s->ssl, ss->session_id, &tmp)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_SSL_SESSION_ID_CALLBACK_FAILED);
    return 0;
  }
  // An application callback can report any length. Zero would make an id that cannot be cached,
  // and one above the maximum would overrun the buffer in later reads.
  if (tmp == 0 || tmp > kSslMaxSessionIdLength) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_SSL_SESSION_ID_HAS_BAD_LENGTH);
    return 0;
  }
  ss->session_id_length = tmp;
  // Only the default generator checks for collisions itself, so an id from an application callback
  // is checked here.
  if (SSL_has_matching_session_id(&s->ssl, ss->session_id, tmp)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_SSL_SESSION_ID_CONFLICT);
    return 0;
  }
  return 1;
}

// Replaces the connection's session with a fresh one. A nonzero session argument asks for an id.
// The old session is dropped before the steps that can still fail, so such a failure leaves the
// connection with no session.
int ssl_get_new_session(SSL_CONNECTION* s, int session) {
  SSL_SESSION* ss = SSL_SESSION_new();
  if (ss == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_SSL_LIB);
    return 0;
  }
  const TSRL_TIME timeout = s->session_ctx->session_timeout;
  // A context timeout of 0 means none was set, and the method's default applies.
  ss->timeout = timeout != 0 ? timeout : s->ssl.method->get_timeout();
  // SSL_SESSION_new worked out the expiry from its own default timeout, so it must be derived
  // again.
  ssl_session_calculate_timeout(ss);
  SSL_SESSION_free(s->session);
  s->session = nullptr;

  const SSL_METHOD* m = s->ssl.method;
  // A TLS 1.3 session gets its id with the ticket that carries it.
  const bool tls13 = !tsrl_ssl_method_is_dtls(m) && m->version == TLS1_3_VERSION;
  if (session != 0 && !tls13) {
    if (!ssl_generate_session_id(s, ss)) {
      SSL_SESSION_free(ss);
      return 0;
    }
  } else {
    // With length 0, ssl_update_cache passes this session over until an id is set.
    ss->session_id_length = 0;
  }
  // Checked before the copy, which would otherwise write past the session's fixed buffer.
  if (s->sid_ctx_length > sizeof(ss->sid_ctx)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    SSL_SESSION_free(ss);
    return 0;
  }
  memcpy(ss->sid_ctx, s->sid_ctx, s->sid_ctx_length);
  ss->sid_ctx_length = static_cast<uint32_t>(s->sid_ctx_length);
  // The connection takes over the creation reference, so ss must not be freed here from now on.
  s->session = ss;
  ss->verify_result = X509_V_OK;
  ss->ssl_version = s->version;
  // Records in the session that the extended master secret was negotiated, so that it stays known
  // beyond this connection.
  if (s->s3.flags & kTls1FlagsReceivedExtms) ss->flags |= SSL_SESS_FLAG_EXTMS;
  return 1;
}

// Applies when the handshake is over but no shutdown alert was sent. The session is then taken out
// of the cache and marked not resumable. The connection keeps its own reference, and the result is
// 1 even if the session was not cached.
int ssl_clear_bad_session(SSL_CONNECTION* s) {
  if (s->session != nullptr && !(s->shutdown & SSL_SENT_SHUTDOWN) && !tsrl_ssl_in_init(s) &&
      !tsrl_ssl_in_before(s)) {
    (void)SSL_CTX_remove_session(s->session_ctx, s->session);
    return 1;
  }
  return 0;
}

// Looks in the internal cache first, then asks the application's callback. A session returned
// carries a reference that the caller must free.
SSL_SESSION* ssl_lookup_sess_in_cache(SSL_CONNECTION* s, const unsigned char* id, size_t len) {
  SSL_CTX* ctx = s->session_ctx;
  SSL_SESSION* ret = nullptr;
  if (!(ctx->session_cache_mode & SSL_SESS_CACHE_NO_INTERNAL_LOOKUP)) {
    // The id is copied into a fixed buffer in key, so a longer one must be turned away first; no
    // cached session could match it.
    if (len > kSslMaxSessionIdLength) return nullptr;
    SSL_SESSION key{};
    key.ssl_version = s->version;
    key.session_id_length = static_cast<uint32_t>(len);
    if (len > 0) std::memcpy(key.session_id, id, len);
    {
      tsrl::ReadLock lk(ctx->lock);
      if (!lk) return nullptr;
      ret = static_cast<SSL_SESSION*>(TESSREL_LH_retrieve(ctx->sessions, &key));
      // The reference is taken under the lock, so no other task can free it meanwhile.
      if (ret != nullptr) SSL_SESSION_up_ref(ret);
    }
    // Counted before the callback is asked, so a session found there still counts as an internal
    // miss.
    if (ret == nullptr) ssl_count_stat(&ctx->stats.sess_miss);
  }
  if (ret == nullptr && ctx->get_session_cb != nullptr) {
    // Starts as 1, meaning the callback keeps its reference and one is added below. A callback
    // that hands its reference over sets it to 0.
    int copy = 1;
    ret = ctx->get_session_cb(tsrl_ssl_of(s), id, static_cast<int>(len), &copy);
    if (ret == nullptr) return nullptr;
    if (ret->not_resumable) {
      // A reference handed over (copy cleared) is ours to drop.
      if (!copy) SSL_SESSION_free(ret);
      return nullptr;
    }
    ssl_count_stat(&ctx->stats.sess_cb_hit);
    if (copy) SSL_SESSION_up_ref(ret);
    // SSL_CTX_add_session takes its own reference, so the caller's stays valid whether or not the
    // session gets cached.
    if (!(ctx->session_cache_mode & SSL_SESS_CACHE_NO_INTERNAL_STORE))
      (void)SSL_CTX_add_session(ctx, ret);
  }
  return ret;
}

void ssl_update_cache(SSL_CONNECTION* s, int mode) {
  SSL_SESSION* sess = s->session;
  // Sessions without an id have no cache key, and those marked not resumable must not get back
  // into the cache.
  if (sess == nullptr || sess->session_id_length == 0 || sess->not_resumable) return;
  // A server verifying its peers must not cache under an empty id context.
  if (s->server && sess->sid_ctx_length == 0 && (s->verify_mode & SSL_VERIFY_PEER)) return;

  SSL_CTX* ctx = s->session_ctx;
  const uint32_t cache_mode = ctx->session_cache_mode;
  const bool tls13 = tsrl_ssl_connection_is_tls13(s);
  // Before TLS 1.3 a resumed handshake reuses a session that was cached earlier, so only full ones
  // are stored. One matching bit of mode is enough here, while the sweep below needs them all.
  if ((cache_mode & static_cast<uint32_t>(mode)) != 0 && (!s->hit || tls13)) {
    // Clients and versions before TLS 1.3 store without further conditions. A TLS 1.3 server
    // stores only if early data needs replay protection, a removal callback wants to hear of
    // sessions, or tickets are turned off.
    if (!(cache_mode & SSL_SESS_CACHE_NO_INTERNAL_STORE) &&
        (!tls13 || !s->server || (s->max_early_data > 0 && !(s->options & SSL_OP_NO_ANTI_REPLAY)) ||
         ctx->remove_session_cb != nullptr || (s->options & SSL_OP_NO_TICKET)))
      (void)SSL_CTX_add_session(ctx, sess);
    if (ctx->new_session_cb != nullptr) {
      // The callback gets a reference of its own. A nonzero result means it keeps it; on 0 it is
      // dropped again.
      SSL_SESSION_up_ref(sess);
      if (!ctx->new_session_cb(tsrl_ssl_of(s), sess)) SSL_SESSION_free(sess);
    }
  }

  // Every 256th completed handshake of this side sweeps out the expired sessions.
  if (!(cache_mode & SSL_SESS_CACHE_NO_AUTO_CLEAR) &&
      (cache_mode & static_cast<uint32_t>(mode)) == static_cast<uint32_t>(mode)) {
    const int32_t good = mode == SSL_SESS_CACHE_CLIENT ? read_counter(&ctx->stats.sess_connect_good)
                                                       : read_counter(&ctx->stats.sess_accept_good);
    // The low byte is 255 at counts 255, 511, 767 and so on. The time is turned into seconds, as
    // the flush expects; a time of 0 would empty the whole cache.
    if ((good & 0xff) == 0xff)
      SSL_CTX_flush_sessions_ex(ctx, static_cast<time_t>(tsrl_time_now() / 1000000000u));
  }
}

extern "C" {

// Returns a borrowed pointer, valid only while the connection keeps this session. SSL_get1_session
// is the variant whose result the caller must free.
SSL_SESSION* SSL_get_session(const SSL* ssl) {
  const SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  return s == nullptr ? nullptr : s->session;
}

SSL_SESSION* SSL_get1_session(SSL* ssl) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return nullptr;
  // The connection's own lock keeps the session from being released while it is read.
  tsrl::ReadLock lk(ssl->lock);
  if (!lk) return nullptr;
  SSL_SESSION* sess = s->session;
  if (sess != nullptr) SSL_SESSION_up_ref(sess);
  return sess;
}

// Makes session the one to resume, or clears it when null. The caller keeps its own reference, as
// the connection takes another.
int SSL_set_session(SSL* ssl, SSL_SESSION* session) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  (void)ssl_clear_bad_session(s);
  // Goes back to the default method if another is in use. This comes before any reference is
  // taken, so a failure leaves the current session in place.
  if (ssl->defltmeth != ssl->method && !SSL_set_ssl_method(ssl, ssl->defltmeth)) return 0;
  if (session != nullptr) {
    // Must precede the free below. If session is already the connection's and has one reference,
    // the count goes from 1 to 2 and back to 1; the other order would destroy it.
    SSL_SESSION_up_ref(session);
    s->verify_result = session->verify_result;
  }
  SSL_SESSION_free(s->session);
  s->session = session;
  return 1;
}

int SSL_set_session_secret_cb(SSL* ssl, tls_session_secret_cb_fn cb, void* arg) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  s->ext.session_secret_cb = cb;
  s->ext.session_secret_cb_arg = arg;
  return 1;
}

int SSL_set_session_ticket_ext_cb(SSL* ssl, tls_session_ticket_ext_cb_fn cb, void* arg) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  s->ext.session_ticket_cb = cb;
  s->ext.session_ticket_cb_arg = arg;
  return 1;
}

int SSL_set_session_ticket_ext(SSL* ssl, void* ext_data, int ext_len) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  // The extension's length is stored in 16 bits, hence the upper bound.
  if (s == nullptr || s->version <= SSL3_VERSION || ext_len < 0 || ext_len > UINT16_MAX) return 0;
  TSRL_free(s->ext.session_ticket);
  s->ext.session_ticket = nullptr;
  // Header and data share one block, so a single free releases both. For 48 bytes it is the header
  // size plus 48.
  auto* ticket = static_cast<TLS_SESSION_TICKET_EXT*>(
      TSRL_malloc(sizeof(TLS_SESSION_TICKET_EXT) + static_cast<size_t>(ext_len)));
  if (ticket == nullptr) return 0;
  if (ext_data != nullptr) {
    ticket->length = static_cast<uint16_t>(ext_len);
    // The data begins right behind the header.
    ticket->data = reinterpret_cast<unsigned char*>(ticket + 1);
    if (ext_len > 0) std::memcpy(ticket->data, ext_data, static_cast<size_t>(ext_len));
  } else {
    // Without data the ticket is empty whatever ext_len says, and the extra room goes unused.
    ticket->length = 0;
    ticket->data = nullptr;
  }
  s->ext.session_ticket = ticket;
  return 1;
}

}  // extern "C"
