// The server's choice of a session to resume from a ClientHello: a TLS 1.3 pre-shared key, a
// ticket, or an id from the cache, then the checks that decide whether it may be resumed.
#include <cstring>

#include "internal/threads.h"
#include "internal/timer.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_ticket.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/err.h"

namespace {

// A single-use ticket resumes one handshake: the one that resumes takes it out of the cache,
// and keeps it for a second ClientHello should a HelloRetryRequest follow. False when another
// handshake took it first.
bool take_single_use_ticket(SSL_CONNECTION* s) {
  const bool take = s->ext.take_ticket != 0;
  s->ext.take_ticket = 0;
  if (!take) return true;
  // A stateless server answers a ClientHello without its cookie with a HelloRetryRequest and
  // keeps nothing of it: the ClientHello that returns the cookie takes the ticket.
  if ((s->s3.flags & kTls1FlagsStateless) && !s->ext.cookieok) return true;
  if (!SSL_CTX_remove_session(s->session_ctx, s->session)) return false;
  if (s->hello_retry_request == kSslHrrNone) {
    SSL_SESSION_free(s->retry_ticket);
    SSL_SESSION_up_ref(s->session);
    s->retry_ticket = s->session;
  }
  return true;
}

}  // namespace

int ssl_get_prev_session(SSL_CONNECTION* s, PARSED_CLIENT_HELLO* hello) {
  SSL_SESSION* ret = nullptr;
  bool from_cache = false;
  int result = 0;
  const bool tls13 = tsrl_ssl_connection_is_tls13(s);

  if (tls13) {
    // A new ticket is sent unless a resumption says otherwise.
    s->ext.ticket_expected = 1;
    s->ext.take_ticket = 0;
    if (!tls_parse_one_extension(s, TLSEXT_IDX_psk_kex_modes, SSL_EXT_CLIENT_HELLO,
                                 hello->collected, nullptr, 0) ||
        !tls_parse_one_extension(s, TLSEXT_IDX_psk, SSL_EXT_CLIENT_HELLO, hello->collected, nullptr,
                                 0))
      return -1;
    ret = s->session;
  } else {
    const int status = tls_ticket_from_client_hello(s, hello, &ret);
    switch (status) {
      case kSslTicketFatalErrMalloc:
      case kSslTicketFatalErrOther:
        SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
        result = -1;
        break;
      case kSslTicketNone:
      case kSslTicketEmpty:
        if (hello->session_id_len > 0) {
          ret = ssl_lookup_sess_in_cache(s, hello->session_id, hello->session_id_len);
          from_cache = true;
        }
        break;
      default:
        break;
    }
  }

  if (result == 0) {
    if (ret == nullptr) return 0;
    const bool peer_ems = (s->s3.flags & kTls1FlagsReceivedExtms) != 0;
    const bool sess_ems = (ret->flags & SSL_SESS_FLAG_EXTMS) != 0;
    if (ret->ssl_version != s->version || ret->sid_ctx_length != s->sid_ctx_length ||
        std::memcmp(ret->sid_ctx, s->sid_ctx, ret->sid_ctx_length) != 0) {
      // Another protocol version or another application context: no resumption.
    } else if ((s->verify_mode & SSL_VERIFY_PEER) && s->sid_ctx_length == 0) {
      // Resuming would skip the peer check the application asked for.
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_SESSION_ID_CONTEXT_UNINITIALIZED);
      result = -1;
    } else if (tsrl_time_now() > ret->calc_timeout) {
      ssl_count_stat(&s->session_ctx->stats.sess_timeout);
      if (from_cache) (void)SSL_CTX_remove_session(s->session_ctx, ret);
    } else if (sess_ems && !peer_ems) {
      SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_INCONSISTENT_EXTMS);
      result = -1;
    } else if (!sess_ems && peer_ems) {
      // A session without the extended master secret is not resumed by a client that has it.
    } else if (tls13 && !take_single_use_ticket(s)) {
      // Another handshake resumed with the ticket first.
    } else {
      if (!tls13) {
        SSL_SESSION_free(s->session);
        s->session = ret;
      }
      ssl_count_stat(&s->session_ctx->stats.sess_hit);
      s->verify_result = s->session->verify_result;
      return 1;
    }
  }

  // No resumption, or a fatal error.
  if (ret != nullptr) SSL_SESSION_free(ret);
  if (tls13) s->session = nullptr;
  if (!from_cache) s->ext.ticket_expected = 1;
  return result;
}
