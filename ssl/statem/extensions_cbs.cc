// The per-extension init callbacks (run before a message's extensions are parsed, whether or not
// they are present) and final callbacks (run after, knowing whether each was present).
#include <atomic>

#include "internal/mem.h"
#include "internal/o_str.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/ssl_reasons.h"
#include "tessrel/x509.h"

namespace {

template <typename T>
void free_list(T** list, size_t* len) {
  TSRL_free(*list);
  *list = nullptr;
  *len = 0;
}

int fail(SSL_CONNECTION* s, int alert, int reason) {
  SSLfatal(s, alert, reason);
  return 0;
}

}  // namespace

int init_server_name(SSL_CONNECTION* s, unsigned /*context*/) {
  if (s->server) {
    s->ext.servername_done = 0;
    TSRL_free(s->ext.hostname);
    s->ext.hostname = nullptr;
  }
  return 1;
}

int init_session_ticket(SSL_CONNECTION* s, unsigned /*context*/) {
  if (!s->server) s->ext.ticket_expected = 0;
  return 1;
}

int init_status_request(SSL_CONNECTION* s, unsigned /*context*/) {
  if (s->server) {
    s->ext.status_type = kTlsextStatustypeNothing;
  } else {
    free_list(&s->ext.ocsp_resp, &s->ext.ocsp_resp_len);
  }
  return 1;
}

int init_sct(SSL_CONNECTION* s, unsigned context) {
  // A post-handshake CertificateRequest starts no handshake: the SCTs of the last one stay.
  if (context != SSL_EXT_TLS1_3_CERTIFICATE_REQUEST) ssl_ct_reset(s);
  return 1;
}

int init_npn(SSL_CONNECTION* s, unsigned /*context*/) {
  s->s3.npn_accepted = 0;
  return 1;
}

int init_alpn(SSL_CONNECTION* s, unsigned /*context*/) {
  free_list(&s->s3.alpn_selected, &s->s3.alpn_selected_len);
  if (s->server) free_list(&s->s3.alpn_proposed, &s->s3.alpn_proposed_len);
  return 1;
}

int init_use_srtp(SSL_CONNECTION* s, unsigned /*context*/) {
  if (s->server) s->srtp_profile = nullptr;
  return 1;
}

int init_etm(SSL_CONNECTION* s, unsigned /*context*/) {
  s->use_etm = 0;
  return 1;
}

int init_ems(SSL_CONNECTION* s, unsigned /*context*/) {
  // A renegotiation after a handshake that had it may not drop it.
  if (s->s3.flags & kTls1FlagsReceivedExtms) {
    s->s3.flags &= ~kTls1FlagsReceivedExtms;
    s->s3.flags |= kTls1FlagsRequiredExtms;
  }
  return 1;
}

int init_sig_algs(SSL_CONNECTION* s, unsigned /*context*/) {
  free_list(&s->s3.peer_sigalgs, &s->s3.peer_sigalgslen);
  return 1;
}

int init_sig_algs_cert(SSL_CONNECTION* s, unsigned /*context*/) {
  free_list(&s->s3.peer_cert_sigalgs, &s->s3.peer_cert_sigalgslen);
  return 1;
}

int init_srp(SSL_CONNECTION* s, unsigned /*context*/) {
  TSRL_free(s->srp_ctx.login);
  s->srp_ctx.login = nullptr;
  return 1;
}

int init_ec_pt_formats(SSL_CONNECTION* s, unsigned /*context*/) {
  free_list(&s->ext.peer_ecpointformats, &s->ext.peer_ecpointformats_len);
  return 1;
}

int init_certificate_authorities(SSL_CONNECTION* s, unsigned /*context*/) {
  TESSREL_sk_pop_free(s->s3.peer_ca_names,
                      [](void* p) { X509_NAME_free(static_cast<X509_NAME*>(p)); });
  s->s3.peer_ca_names = nullptr;
  return 1;
}

int init_psk_kex_modes(SSL_CONNECTION* s, unsigned /*context*/) {
  s->ext.psk_modes = 0;
  return 1;
}

int init_post_handshake_auth(SSL_CONNECTION* s, unsigned /*context*/) {
  s->ext.pha_state = 0;
  return 1;
}

int init_compress_certificate(SSL_CONNECTION* s, unsigned /*context*/) {
  for (int& alg : s->ext.compress_certificate_from_peer) alg = 0;
  return 1;
}

int init_client_cert_type(SSL_CONNECTION* s, unsigned /*context*/) {
  if (s->server) {
    s->ext_client_cert_type = 0;
    s->ext.client_cert_type_offer = kOfferNone;
  }
  return 1;
}

int init_server_cert_type(SSL_CONNECTION* s, unsigned /*context*/) {
  if (s->server) {
    s->ext_server_cert_type = 0;
    s->ext.server_cert_type_offer = kOfferNone;
  }
  return 1;
}

int final_renegotiate(SSL_CONNECTION* s, unsigned /*context*/, int sent) {
  if (!s->server) {
    // RFC 5746 section 4.1: a server that does not bind renegotiations is refused unless the
    // application allows such servers.
    if (!sent && (s->options & (kSslOpLegacyServerConnect | kSslOpLegacyRenegotiation)) == 0)
      return fail(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_UNSAFE_LEGACY_RENEGOTIATION_DISABLED);
    return 1;
  }
  if (s->renegotiate && !sent && (s->options & kSslOpLegacyRenegotiation) == 0)
    return fail(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_UNSAFE_LEGACY_RENEGOTIATION_DISABLED);
  return 1;
}

int final_server_name(SSL_CONNECTION* s, unsigned /*context*/, int sent) {
  SSL_CTX* sctx = s->session_ctx;
  SSL_CTX* ctx = s->ssl.ctx;
  if (ctx == nullptr || sctx == nullptr)
    return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  const bool was_ticket = (s->options & SSL_OP_NO_TICKET) == 0;

  int altmp = TSRL_AD_UNRECOGNIZED_NAME;
  int ret = SSL_TLSEXT_ERR_NOACK;
  if (ctx->servername_cb != nullptr)
    ret = ctx->servername_cb(tsrl_ssl_of(s), &altmp, ctx->servername_arg);
  else if (sctx->servername_cb != nullptr)
    ret = sctx->servername_cb(tsrl_ssl_of(s), &altmp, sctx->servername_arg);

  if (s->server && sent && ret == SSL_TLSEXT_ERR_OK && !s->hit) {
    TSRL_free(s->session->hostname);
    s->session->hostname = nullptr;
    if (s->ext.hostname != nullptr) {
      s->session->hostname = TSRL_strdup(s->ext.hostname);
      if (s->session->hostname == nullptr)
        return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    }
  }

  // The callback moved a first handshake to another context: count it there.
  if ((s->s3.finish_md_len == 0 || s->s3.peer_finish_md_len == 0) && ctx != sctx &&
      s->hello_retry_request == kSslHrrNone) {
    std::atomic_ref<int32_t>(ctx->stats.sess_accept).fetch_add(1, std::memory_order_relaxed);
    std::atomic_ref<int32_t>(sctx->stats.sess_accept).fetch_sub(1, std::memory_order_relaxed);
  }

  // The callback turned tickets off: no ticket is expected, and the session is not resumed
  // from one.
  if (ret == SSL_TLSEXT_ERR_OK && s->ext.ticket_expected && was_ticket &&
      (s->options & SSL_OP_NO_TICKET) != 0) {
    s->ext.ticket_expected = 0;
    if (!s->hit) {
      SSL_SESSION* ss = s->session;
      if (ss == nullptr) return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      TSRL_free(ss->tick);
      ss->tick = nullptr;
      ss->ticklen = 0;
      ss->tick_lifetime_hint = 0;
      ss->tick_age_add = 0;
      if (!ssl_generate_session_id(s, ss))
        return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    }
  }

  switch (ret) {
    case SSL_TLSEXT_ERR_ALERT_FATAL:
      return fail(s, altmp, SSL_R_CALLBACK_FAILED);
    case SSL_TLSEXT_ERR_ALERT_WARNING:
      // TLS 1.3 has no warning alerts but close_notify and user_canceled.
      if (!tsrl_ssl_connection_is_tls13(s)) ssl_send_alert(s, TSRL_AL_WARNING, altmp);
      s->ext.servername_done = 0;
      return 1;
    case SSL_TLSEXT_ERR_NOACK:
      s->ext.servername_done = 0;
      return 1;
    default:
      return 1;
  }
}

int final_maxfragmentlen(SSL_CONNECTION* s, unsigned /*context*/, int /*sent*/) {
  if (s->session->max_fragment_len_mode == 255) s->session->max_fragment_len_mode = 0;
  const unsigned mode = s->session->max_fragment_len_mode;
  if (mode >= TLSEXT_max_fragment_length_512 && mode <= TLSEXT_max_fragment_length_4096) {
    s->rlayer.rrlmethod->set_max_frag_len(s->rlayer.rrl, size_t{512} << (mode - 1));
    s->rlayer.wrlmethod->set_max_frag_len(s->rlayer.wrl, ssl_get_max_send_fragment(s));
  }
  return 1;
}

int final_ec_pt_formats(SSL_CONNECTION* s, unsigned /*context*/, int /*sent*/) {
  if (s->server || s->s3.new_cipher == nullptr) return 1;
  const uint32_t alg_k = s->s3.new_cipher->algorithm_mkey;
  const uint32_t alg_a = s->s3.new_cipher->algorithm_auth;
  // RFC 8422 section 5.2: an elliptic-curve suite needs the uncompressed format.
  if (s->ext.ecpointformats_len > 0 && s->ext.peer_ecpointformats_len > 0 &&
      ((alg_k & SSL_kECDHE) || (alg_a & SSL_aECDSA))) {
    for (size_t i = 0; i < s->ext.peer_ecpointformats_len; i++)
      if (s->ext.peer_ecpointformats[i] == kTlsPointFormatUncompressed) return 1;
    return fail(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_TLS_INVALID_ECPOINTFORMAT_LIST);
  }
  return 1;
}

int final_alpn(SSL_CONNECTION* s, unsigned /*context*/, int sent) {
  if (!s->server && !sent && s->session->alpn_selected != nullptr) s->ext.early_data_ok = 0;
  // A TLS 1.3 server picks the protocol now: the early-data decision depends on it.
  if (s->server && tsrl_ssl_connection_is_tls13(s)) return tls_handle_alpn(s);
  return 1;
}

int final_ems(SSL_CONNECTION* s, unsigned /*context*/, int /*sent*/) {
  const bool received = (s->s3.flags & kTls1FlagsReceivedExtms) != 0;
  if (!received && (s->s3.flags & kTls1FlagsRequiredExtms))
    return fail(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_INCONSISTENT_EXTMS);
  // RFC 7627 section 5.3: a resumption keeps the session's choice.
  if (!s->server && s->hit && received != ((s->session->flags & kSslSessFlagExtms) != 0))
    return fail(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_INCONSISTENT_EXTMS);
  return 1;
}

int final_sig_algs(SSL_CONNECTION* s, unsigned /*context*/, int sent) {
  if (!sent && tsrl_ssl_connection_is_tls13(s) && !s->hit)
    return fail(s, TSRL_AD_MISSING_EXTENSION, SSL_R_MISSING_SIGALGS_EXTENSION);
  return 1;
}

int final_supported_versions(SSL_CONNECTION* s, unsigned context, int sent) {
  if (!sent && context == SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST)
    return fail(s, TSRL_AD_MISSING_EXTENSION, SSL_R_MISSING_SUPPORTED_VERSIONS_EXTENSION);
  return 1;
}

int final_key_share(SSL_CONNECTION* s, unsigned context, int sent) {
  if (!tsrl_ssl_connection_is_tls13(s) || (context & SSL_EXT_TLS1_3_HELLO_RETRY_REQUEST)) return 1;
  if (!s->server) {
    if (!sent) {
      if ((s->ext.psk_modes & kPskModeKe) == 0)
        return fail(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_NO_SUITABLE_KEY_SHARE);
      if (!s->hit) return fail(s, TSRL_AD_MISSING_EXTENSION, SSL_R_NO_SUITABLE_KEY_SHARE);
      // A psk_ke resumption: the handshake secret comes from no shared secret.
      if (!tls13_generate_handshake_secret(s, nullptr, 0))
        return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    }
    return 1;
  }
  // The ClientHello that returns a stateless server's cookie has the share the cookie names.
  if ((s->s3.flags & kTls1FlagsStateless) && s->ext.cookieok &&
      s->s3.group_id != s->s3.cookie_group_id)
    return fail(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_CIPHER);
  if (s->s3.peer_tmp_key == nullptr) {
    if (s->hello_retry_request == kSslHrrNone && sent &&
        (!s->hit || (s->ext.psk_modes & kPskModeDheKe) != 0)) {
      // No acceptable share: ask for one of our groups the client supports.
      const uint16_t* pgroups = nullptr;
      size_t pgroupslen = 0;
      tls1_own_groups(s, &pgroups, &pgroupslen);
      for (size_t i = 0; i < pgroupslen; i++) {
        const uint16_t group = pgroups[i];
        if (!check_in_list(s, group, s->ext.peer_supportedgroups, s->ext.peer_supportedgroups_len,
                           1) ||
            !tls_group_permitted(s, group, kSslSecopCurveSupported) ||
            !tls_group_valid_for(s, group, TLS1_3_VERSION, TLS1_3_VERSION, 0, nullptr))
          continue;
        s->s3.group_id = group;
        s->hello_retry_request = kSslHrrPending;
        return 1;
      }
    }
    if (!s->hit || (s->ext.psk_modes & kPskModeKe) == 0)
      return fail(s, sent ? TSRL_AD_HANDSHAKE_FAILURE : TSRL_AD_MISSING_EXTENSION,
                  SSL_R_NO_SUITABLE_KEY_SHARE);
  }
  // A stateless server answers with a HelloRetryRequest until a valid cookie comes back.
  if ((s->s3.flags & kTls1FlagsStateless) && !s->ext.cookieok) {
    if (s->hello_retry_request == kSslHrrNone) {
      s->hello_retry_request = kSslHrrPending;
      return 1;
    }
    return fail(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  }
  if (s->hello_retry_request == kSslHrrPending) s->hello_retry_request = kSslHrrComplete;
  return 1;
}

int final_early_data(SSL_CONNECTION* s, unsigned context, int sent) {
  if (!sent) return 1;
  if (!s->server) {
    if (context == SSL_EXT_TLS1_3_ENCRYPTED_EXTENSIONS && !s->ext.early_data_ok)
      return fail(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_EARLY_DATA);
    return 1;
  }
  // The server's limit is its configured maximum (the tickets it issued carry the same).
  if (s->max_early_data == 0 || !s->hit || s->early_data_state != kSslEarlyDataAccepting ||
      !s->ext.early_data_ok || s->hello_retry_request != kSslHrrNone ||
      (s->allow_early_data_cb != nullptr &&
       !s->allow_early_data_cb(tsrl_ssl_of(s), s->allow_early_data_cb_data))) {
    s->ext.early_data = kSslEarlyDataRejected;
    return 1;
  }
  s->ext.early_data = kSslEarlyDataAccepted;
  return tls13_change_cipher_state(s, kSslCcsEarly | kSslCcsServerRead);
}

int final_psk(SSL_CONNECTION* s, unsigned context, int sent) {
  // A ClientHello answered without a HelloRetryRequest needs no ticket kept for a second one.
  if (s->server && context == SSL_EXT_CLIENT_HELLO && s->hello_retry_request != kSslHrrPending) {
    SSL_SESSION_free(s->retry_ticket);
    s->retry_ticket = nullptr;
  }
  // Only a missing psk_key_exchange_modes is an error: one that offers no mode we allow leaves
  // the pre_shared_key unused, and the handshake is a full one.
  if (s->server && sent && context == SSL_EXT_CLIENT_HELLO && s->clienthello != nullptr &&
      !s->clienthello->collected[TLSEXT_IDX_psk_kex_modes].present)
    return fail(s, TSRL_AD_MISSING_EXTENSION, SSL_R_MISSING_PSK_KEX_MODES_EXTENSION);
  return 1;
}
