// The DTLS server's cookie exchange inside a handshake: the HelloVerifyRequest that asks a
// client to prove its address, and the check of the cookie its next ClientHello returns.
#include <cstring>

#include "ssl/dtls_local.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/err.h"

int dtls_construct_hello_verify_request(SSL_CONNECTION* s, WPACKET* pkt) {
  SSL_CTX* ctx = s->ssl.ctx;
  unsigned cookie_len = 0;
  if (ctx->app_gen_cookie_cb == nullptr ||
      ctx->app_gen_cookie_cb(&s->ssl, s->d1->cookie, &cookie_len) == 0 ||
      cookie_len > kDtls1CookieLength) {
    SSLfatal(s, TSRL_AD_NO_ALERT, SSL_R_COOKIE_GEN_CALLBACK_FAILURE);
    return CONSTRUCT_ERROR;
  }
  s->d1->cookie_len = cookie_len;
  if (!dtls_raw_hello_verify_request(pkt, s->d1->cookie, cookie_len)) {
    SSLfatal(s, TSRL_AD_NO_ALERT, ERR_R_INTERNAL_ERROR);
    return CONSTRUCT_ERROR;
  }
  return CONSTRUCT_SUCCESS;
}

// Once a cookie was verified, the client's address is proven for the life of the connection: a
// later hello (a renegotiation, which comes under the connection's keys) is taken whatever
// cookie it carries, if any, as the one it repeats may be of a secret the server has since
// changed.
bool dtls_cookie_wanted(const SSL_CONNECTION* s) {
  return (s->options & SSL_OP_COOKIE_EXCHANGE) != 0 && !s->d1->cookie_verified;
}

bool dtls_check_client_cookie(SSL_CONNECTION* s, const unsigned char* cookie, size_t cookie_len) {
  if (!dtls_cookie_wanted(s)) return true;
  if (cookie_len == 0) return false;
  SSL_CTX* ctx = s->ssl.ctx;
  bool ok;
  if (ctx->app_verify_cookie_cb != nullptr) {
    ok = ctx->app_verify_cookie_cb(&s->ssl, cookie, static_cast<unsigned>(cookie_len)) != 0;
  } else {
    // Without a callback the cookie must be the one this connection sent.
    ok = cookie_len == s->d1->cookie_len && std::memcmp(cookie, s->d1->cookie, cookie_len) == 0;
  }
  if (ok) s->d1->cookie_verified = 1;
  return ok;
}
