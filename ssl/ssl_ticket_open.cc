// Opening a session ticket a client sent back: key name, MAC, decryption and the session it
// carries, with the application's ticket callbacks taking part.
#include <climits>
#include <cstring>

#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_ticket.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/err.h"

namespace {

// The key name and IV that open every ticket of the default layout.
constexpr size_t kTicketKeyNameIvLength = kTickKeyNameLength + 16;

// A session-secret callback below TLS 1.3 resumes by itself; tickets are then not ours.
bool session_secret_overrides(const SSL_CONNECTION* s) {
  return s->ext.session_secret_cb != nullptr && !tsrl_ssl_connection_is_tls13(s);
}

struct Opened {
  int status;
  SSL_SESSION* sess;
  size_t keyname_len;  // what the decrypt-ticket callback is told of the key name
};

// Steps 2 to 11: MAC, decryption and decoding. The length seen by the callback shrinks with
// each step that ran, as the key name it reports is bounded by what is left.
Opened open_layout(SSL_CONNECTION* s, const unsigned char* etick, size_t eticklen,
                   const unsigned char* sess_id, size_t sesslen) {
  Opened r{kSslTicketNoDecrypt, nullptr, eticklen};
  if (session_secret_overrides(s) || eticklen < kTicketKeyNameIvLength) return r;

  SSL_CTX* tctx = s->session_ctx;
  SSL_CTX* sctx = s->ssl.ctx;
  TLS_TICKET_MAC* hctx = ticket_mac_new(tctx);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  auto free_ctxs = tsrl::scope_exit([&] {
    EVP_CIPHER_CTX_free(ctx);
    ticket_mac_free(hctx);
  });
  if (hctx == nullptr || ctx == nullptr) {
    r.status = kSslTicketFatalErrMalloc;
    return r;
  }

  bool renew = false;
  if (tctx->ext_ticket_key_evp_cb != nullptr || tctx->ticket_key_cb != nullptr) {
    auto* nctick = const_cast<unsigned char*>(etick);
    const int rv =
        tctx->ext_ticket_key_evp_cb != nullptr
            ? tctx->ext_ticket_key_evp_cb(tsrl_ssl_of(s), nctick, nctick + kTickKeyNameLength, ctx,
                                          ticket_mac_get0_ctx(hctx), 0)
            : tctx->ticket_key_cb(tsrl_ssl_of(s), nctick, nctick + kTickKeyNameLength, ctx,
                                  ssl_hmac_get0_HMAC_CTX(hctx), 0);
    if (rv < 0) {
      r.status = kSslTicketFatalErrOther;
      return r;
    }
    if (rv == 0) return r;
    if (rv == 2) renew = true;
  } else {
    if (std::memcmp(etick, tctx->tick_key_name, kTickKeyNameLength) != 0) return r;
    EVP_CIPHER* aes = EVP_CIPHER_fetch(sctx->libctx, "AES-256-CBC", sctx->propq);
    auto free_aes = tsrl::scope_exit([&] { EVP_CIPHER_free(aes); });
    if (aes == nullptr ||
        !ticket_mac_init(hctx, tctx->secure->tick_hmac_key, kTickKeyLength, "SHA256") ||
        EVP_DecryptInit_ex(ctx, aes, nullptr, tctx->secure->tick_aes_key,
                           etick + kTickKeyNameLength) <= 0) {
      r.status = kSslTicketFatalErrOther;
      return r;
    }
    renew = tsrl_ssl_connection_is_tls13(s);
  }

  const size_t mlen = ticket_mac_size(hctx);
  const int ivlen = EVP_CIPHER_CTX_get_iv_length(ctx);
  if (mlen == 0 || ivlen < 0) {
    r.status = kSslTicketFatalErrOther;
    return r;
  }
  const size_t iv = static_cast<size_t>(ivlen);
  if (eticklen <= kTickKeyNameLength + iv + mlen) return r;

  // The MAC covers everything before it.
  eticklen -= mlen;
  r.keyname_len = eticklen;
  unsigned char tick_hmac[EVP_MAX_MD_SIZE];
  size_t hlen = 0;
  if (mlen > sizeof(tick_hmac) || !ticket_mac_update(hctx, etick, eticklen) ||
      !ticket_mac_final(hctx, tick_hmac, &hlen, sizeof(tick_hmac))) {
    r.status = kSslTicketFatalErrOther;
    return r;
  }
  if (hlen != mlen || CRYPTO_memcmp(tick_hmac, etick + eticklen, mlen) != 0) return r;

  const unsigned char* p = etick + kTickKeyNameLength + iv;
  eticklen -= kTickKeyNameLength + iv;
  r.keyname_len = eticklen;
  if (eticklen > static_cast<size_t>(INT_MAX)) {
    r.status = kSslTicketFatalErrOther;
    return r;
  }
  // The cleartext is the session with its master secret: wiped when freed.
  auto* sdec = static_cast<unsigned char*>(TSRL_malloc(eticklen));
  if (sdec == nullptr) {
    r.status = kSslTicketFatalErrOther;
    return r;
  }
  auto free_sdec = tsrl::scope_exit([&] { TSRL_clear_free(sdec, eticklen); });
  int slen = 0;
  int flen = 0;
  if (EVP_DecryptUpdate(ctx, sdec, &slen, p, static_cast<int>(eticklen)) <= 0) {
    r.status = kSslTicketFatalErrOther;
    return r;
  }
  if (EVP_DecryptFinal_ex(ctx, sdec + slen, &flen) <= 0) return r;
  slen += flen;

  const unsigned char* q = sdec;
  SSL_SESSION* sess = d2i_SSL_SESSION_ex(nullptr, &q, slen, sctx->libctx, sctx->propq);
  if (sess == nullptr) {
    ERR_clear_error();
    return r;
  }
  if (q != sdec + slen) {
    SSL_SESSION_free(sess);
    return r;
  }
  // The session id the client offered beside the ticket stands for the session.
  if (sesslen != 0) {
    std::memcpy(sess->session_id, sess_id, sesslen);
    sess->session_id_length = static_cast<uint32_t>(sesslen);
  }
  r.sess = sess;
  r.status = renew ? kSslTicketSuccessRenew : kSslTicketSuccess;
  return r;
}

}  // namespace

int tls_tickets_allowed(SSL_CONNECTION* s) {
  if ((s->options & SSL_OP_NO_TICKET) != 0) return 0;
  return ssl_security_check(s, kSslSecopTicket, 0, 0, nullptr) ? 1 : 0;
}

int tls_open_ticket(SSL_CONNECTION* s, const unsigned char* etick, size_t eticklen,
                    const unsigned char* sess_id, size_t sesslen, SSL_SESSION** psess) {
  // An offered id longer than a session's cannot stand for one.
  if (sesslen > kSslMaxSessionIdLength) sesslen = 0;
  Opened r{kSslTicketEmpty, nullptr, 0};
  if (eticklen != 0) r = open_layout(s, etick, eticklen, sess_id, sesslen);

  SSL_CTX* tctx = s->session_ctx;
  if (tctx->decrypt_ticket_cb != nullptr &&
      (r.status == kSslTicketEmpty || r.status == kSslTicketNoDecrypt ||
       r.status == kSslTicketSuccess || r.status == kSslTicketSuccessRenew)) {
    const size_t keyname_len =
        r.keyname_len < kTickKeyNameLength ? r.keyname_len : kTickKeyNameLength;
    const int retcb = tctx->decrypt_ticket_cb(tsrl_ssl_of(s), r.sess, etick, keyname_len, r.status,
                                              tctx->ticket_cb_data);
    switch (retcb) {
      case kSslTicketReturnAbort:
        r.status = kSslTicketFatalErrOther;
        break;
      case kSslTicketReturnIgnore:
        SSL_SESSION_free(r.sess);
        r.sess = nullptr;
        r.status = kSslTicketNone;
        break;
      case kSslTicketReturnIgnoreRenew:
        SSL_SESSION_free(r.sess);
        r.sess = nullptr;
        if (r.status != kSslTicketEmpty && r.status != kSslTicketNoDecrypt) {
          r.status = kSslTicketNoDecrypt;
        }
        break;
      case kSslTicketReturnUse:
      case kSslTicketReturnUseRenew:
        if (r.status == kSslTicketSuccess || r.status == kSslTicketSuccessRenew) {
          r.status = retcb == kSslTicketReturnUse ? kSslTicketSuccess : kSslTicketSuccessRenew;
        } else {
          r.status = kSslTicketFatalErrOther;
        }
        break;
      default:
        r.status = kSslTicketFatalErrOther;
        break;
    }
  }

  if (!session_secret_overrides(s) &&
      (r.status == kSslTicketEmpty || r.status == kSslTicketNoDecrypt ||
       r.status == kSslTicketSuccessRenew)) {
    s->ext.ticket_expected = 1;
  }
  *psess = r.sess;
  return r.status;
}

int tls_ticket_from_client_hello(SSL_CONNECTION* s, const clienthello_msg_st* hello,
                                 SSL_SESSION** ret) {
  *ret = nullptr;
  s->ext.ticket_expected = 0;
  // SSL 3.0 has no extensions, and a connection that may not use tickets opens none.
  if (s->version <= SSL3_VERSION || !tls_tickets_allowed(s)) return kSslTicketNone;
  const RAW_EXTENSION& ticket = hello->collected[TLSEXT_IDX_session_ticket];
  if (!ticket.present) return kSslTicketNone;
  return tls_open_ticket(s, PACKET_data(&ticket.body), PACKET_remaining(&ticket.body),
                         hello->session_id, hello->session_id_len, ret);
}
