// A connection's session: reading and setting it, dropping a session a connection abandoned,
// the server's lookup of an offered id, and caching a session when a handshake completes.
#include <atomic>
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/threads.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "tessrel/err.h"

namespace {

int32_t read_counter(int32_t* counter) {
  return std::atomic_ref<int32_t>(*counter).load(std::memory_order_relaxed);
}

}  // namespace

int ssl_clear_bad_session(SSL_CONNECTION* s) {
  if (s->session != nullptr && !(s->shutdown & SSL_SENT_SHUTDOWN) && !tsrl_ssl_in_init(s) &&
      !tsrl_ssl_in_before(s)) {
    (void)SSL_CTX_remove_session(s->session_ctx, s->session);
    return 1;
  }
  return 0;
}

SSL_SESSION* ssl_lookup_sess_in_cache(SSL_CONNECTION* s, const unsigned char* id, size_t len) {
  SSL_CTX* ctx = s->session_ctx;
  SSL_SESSION* ret = nullptr;
  if (!(ctx->session_cache_mode & SSL_SESS_CACHE_NO_INTERNAL_LOOKUP)) {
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
    if (ret == nullptr) ssl_count_stat(&ctx->stats.sess_miss);
  }
  if (ret == nullptr && ctx->get_session_cb != nullptr) {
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
    if (!(ctx->session_cache_mode & SSL_SESS_CACHE_NO_INTERNAL_STORE))
      (void)SSL_CTX_add_session(ctx, ret);
  }
  return ret;
}

void ssl_update_cache(SSL_CONNECTION* s, int mode) {
  SSL_SESSION* sess = s->session;
  if (sess == nullptr || sess->session_id_length == 0 || sess->not_resumable) return;
  // A server verifying its peers must not cache under an empty id context.
  if (s->server && sess->sid_ctx_length == 0 && (s->verify_mode & SSL_VERIFY_PEER)) return;

  SSL_CTX* ctx = s->session_ctx;
  const uint32_t cache_mode = ctx->session_cache_mode;
  const bool tls13 = tsrl_ssl_connection_is_tls13(s);
  if ((cache_mode & static_cast<uint32_t>(mode)) != 0 && (!s->hit || tls13)) {
    if (!(cache_mode & SSL_SESS_CACHE_NO_INTERNAL_STORE) &&
        (!tls13 || !s->server || (s->max_early_data > 0 && !(s->options & SSL_OP_NO_ANTI_REPLAY)) ||
         ctx->remove_session_cb != nullptr || (s->options & SSL_OP_NO_TICKET)))
      (void)SSL_CTX_add_session(ctx, sess);
    if (ctx->new_session_cb != nullptr) {
      SSL_SESSION_up_ref(sess);
      if (!ctx->new_session_cb(tsrl_ssl_of(s), sess)) SSL_SESSION_free(sess);
    }
  }

  // Every 256th completed handshake of this side sweeps out the expired sessions.
  if (!(cache_mode & SSL_SESS_CACHE_NO_AUTO_CLEAR) &&
      (cache_mode & static_cast<uint32_t>(mode)) == static_cast<uint32_t>(mode)) {
    const int32_t good = mode == SSL_SESS_CACHE_CLIENT ? read_counter(&ctx->stats.sess_connect_good)
                                                       : read_counter(&ctx->stats.sess_accept_good);
    if ((good & 0xff) == 0xff)
      SSL_CTX_flush_sessions_ex(ctx, static_cast<time_t>(tsrl_time_now() / 1000000000u));
  }
}

extern "C" {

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

int SSL_set_session(SSL* ssl, SSL_SESSION* session) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  (void)ssl_clear_bad_session(s);
  if (ssl->defltmeth != ssl->method && !SSL_set_ssl_method(ssl, ssl->defltmeth)) return 0;
  if (session != nullptr) {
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
  if (s == nullptr || s->version <= SSL3_VERSION || ext_len < 0 || ext_len > UINT16_MAX) return 0;
  TSRL_free(s->ext.session_ticket);
  s->ext.session_ticket = nullptr;
  auto* ticket = static_cast<TLS_SESSION_TICKET_EXT*>(
      TSRL_malloc(sizeof(TLS_SESSION_TICKET_EXT) + static_cast<size_t>(ext_len)));
  if (ticket == nullptr) return 0;
  if (ext_data != nullptr) {
    ticket->length = static_cast<uint16_t>(ext_len);
    ticket->data = reinterpret_cast<unsigned char*>(ticket + 1);
    if (ext_len > 0) std::memcpy(ticket->data, ext_data, static_cast<size_t>(ext_len));
  } else {
    ticket->length = 0;
    ticket->data = nullptr;
  }
  s->ext.session_ticket = ticket;
  return 1;
}

}  // extern "C"
