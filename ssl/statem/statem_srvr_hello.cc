// The server's reading of a ClientHello: parsing into a held record, then the resumable
// post-processing that settles version, suite, session, compression, certificate, stapling, ALPN
// and SRP. Application callbacks that ask to be called again resume the phase they stopped in.
#include <cstring>

#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/runtime.h"
#include "internal/scope_exit.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_query.h"
#include "ssl/ssl_session.h"
#include "ssl/ssl_sigalgs.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem.h"
#include "ssl/statem/statem_local.h"
#include "ssl/tls_srp.h"
#include "tessrel/err.h"

namespace {

constexpr unsigned kMtClientHello = 1;

// Option bits read here.
constexpr uint64_t kOpNoRenegotiation = 0x40000000;
constexpr uint64_t kOpClientRenegotiation = 0x100;
constexpr uint64_t kOpLegacyRenegotiation = 0x40000;
constexpr uint64_t kOpNoResumptionOnReneg = 0x10000;
constexpr uint64_t kOpSafariEcdheEcdsaBug = 0x40;

// The signalling suites.
constexpr uint32_t kScsvRenegotiation = 0x030000FF;
constexpr uint32_t kScsvFallback = 0x03005600;

// Application callback answers.
constexpr int kClientHelloSuccess = 1;
constexpr int kClientHelloRetry = -1;

constexpr int kAlertNoApplicationProtocol = 120;
constexpr int kAlertInappropriateFallback = 86;
constexpr int kStatusTypeNone = -1;

// The extension block of old Safari clients: the part every version sends, then the rest that
// TLS 1.2 versions add.
constexpr unsigned char kSafariBlock[] = {
    0x00, 0x0a, 0x00, 0x08, 0x00, 0x06, 0x00, 0x17, 0x00, 0x18, 0x00, 0x19,
    0x00, 0x0b, 0x00, 0x02, 0x01, 0x00, 0x00, 0x0d, 0x00, 0x0c, 0x00, 0x0a,
    0x05, 0x01, 0x04, 0x01, 0x02, 0x01, 0x04, 0x03, 0x02, 0x03,
};
constexpr size_t kSafariCommonLen = 18;

bool is_dtls(const SSL_CONNECTION* s) { return tsrl_ssl_method_is_dtls(s->ssl.method); }

bool is_first_handshake(const SSL_CONNECTION* s) {
  return s->s3.previous_client_finished_len == 0 || s->s3.previous_server_finished_len == 0;
}

TsrlMsgProcess hello_error(SSL_CONNECTION* s, int alert, int reason) {
  SSLfatal(s, alert, reason);
  tls_free_client_hello(s);
  return MSGPROC_ERROR;
}

[[nodiscard]] bool get_net_2(PACKET* pkt, unsigned* v) {
  unsigned hi = 0, lo = 0;
  if (!PACKET_get_1(pkt, &hi) || !PACKET_get_1(pkt, &lo)) return false;
  *v = (hi << 8) | lo;
  return true;
}

[[nodiscard]] bool copy_bytes(PACKET* pkt, unsigned char* dst, size_t len) {
  PACKET sub;
  if (!PACKET_get_sub_packet(pkt, &sub, len)) return false;
  if (len > 0) std::memcpy(dst, sub.curr, len);
  return true;
}

// The SSLv2-format body after the version: cipher specs, session id, challenge.
TsrlMsgProcess parse_v2_hello(SSL_CONNECTION* s, PACKET* pkt, PARSED_CLIENT_HELLO* ch) {
  unsigned cs_len = 0, sid_len = 0, chal_len = 0;
  if (!get_net_2(pkt, &cs_len) || !get_net_2(pkt, &sid_len) || !get_net_2(pkt, &chal_len))
    return hello_error(s, TSRL_AD_DECODE_ERROR, SSL_R_RECORD_LENGTH_MISMATCH);
  if (sid_len > sizeof(ch->session_id))
    return hello_error(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_LENGTH_MISMATCH);
  PACKET challenge;
  if (!PACKET_get_sub_packet(pkt, &ch->cipher_suites, cs_len) ||
      !copy_bytes(pkt, ch->session_id, sid_len) ||
      !PACKET_get_sub_packet(pkt, &challenge, chal_len) || PACKET_remaining(pkt) != 0)
    return hello_error(s, TSRL_AD_DECODE_ERROR, SSL_R_RECORD_LENGTH_MISMATCH);
  ch->session_id_len = sid_len;
  // The challenge, right-aligned: at most its last 32 bytes count.
  const size_t used = chal_len > sizeof(ch->random) ? sizeof(ch->random) : chal_len;
  std::memset(ch->random, 0, sizeof(ch->random));
  std::memcpy(ch->random + sizeof(ch->random) - used, challenge.curr + chal_len - used, used);
  ch->compressions[0] = 0;
  ch->compressions_len = 1;
  return MSGPROC_CONTINUE_PROCESSING;
}

TsrlMsgProcess parse_hello(SSL_CONNECTION* s, PACKET* pkt, PARSED_CLIENT_HELLO* ch) {
  PACKET sid, cookie, comps;
  if (!copy_bytes(pkt, ch->random, sizeof(ch->random)) ||
      !PACKET_get_length_prefixed_1(pkt, &sid) || PACKET_remaining(&sid) > sizeof(ch->session_id))
    return hello_error(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  ch->session_id_len = PACKET_remaining(&sid);
  if (ch->session_id_len > 0) std::memcpy(ch->session_id, sid.curr, ch->session_id_len);
  if (is_dtls(s)) {
    if (!PACKET_get_length_prefixed_1(pkt, &cookie))
      return hello_error(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
    ch->dtls_cookie_len = PACKET_remaining(&cookie);
    if (ch->dtls_cookie_len > 0) std::memcpy(ch->dtls_cookie, cookie.curr, ch->dtls_cookie_len);
    // No cookie that proves the client's address (none, or one that does not verify, RFC 6347
    // section 4.2.1): a HelloVerifyRequest asks for one, and nothing is kept.
    if (!dtls_check_client_cookie(s, ch->dtls_cookie, ch->dtls_cookie_len)) {
      tls_free_client_hello(s);
      return MSGPROC_FINISHED_READING;
    }
  }
  if (!PACKET_get_length_prefixed_2(pkt, &ch->cipher_suites) ||
      !PACKET_get_length_prefixed_1(pkt, &comps))
    return hello_error(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  ch->compressions_len = PACKET_remaining(&comps);
  if (ch->compressions_len > 0) std::memcpy(ch->compressions, comps.curr, ch->compressions_len);
  if (PACKET_remaining(pkt) == 0) {
    ch->extensions = PACKET{pkt->curr, 0};
  } else if (!PACKET_as_length_prefixed_2(pkt, &ch->extensions)) {
    return hello_error(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_MISMATCH);
  }
  return MSGPROC_CONTINUE_PROCESSING;
}

bool compression_listed(const PARSED_CLIENT_HELLO* ch, unsigned id) {
  for (size_t i = 0; i < ch->compressions_len; ++i)
    if (ch->compressions[i] == id) return true;
  return false;
}

// The old Safari clients' block: server_name first, then exactly the block.
void check_safari(SSL_CONNECTION* s, const PARSED_CLIENT_HELLO* ch) {
  PACKET tmp = ch->extensions;
  unsigned skip = 0, type = 1;
  PACKET sni;
  if (!get_net_2(&tmp, &skip) || !get_net_2(&tmp, &type) ||
      !PACKET_get_length_prefixed_2(&tmp, &sni) || type != 0)
    return;
  const unsigned v = static_cast<unsigned>(s->client_version);
  const size_t len =
      ((v >> 8) == 3 && v > TLS1_1_VERSION) ? sizeof(kSafariBlock) : kSafariCommonLen;
  s->safari_client = PACKET_equal(&tmp, kSafariBlock, len);
}

// The compression method of this handshake; 1, or 0 with the alert raised.
int choose_compression(SSL_CONNECTION* s, const PARSED_CLIENT_HELLO* ch, SSL_COMP** chosen) {
  *chosen = nullptr;
  if (tsrl_ssl_connection_is_tls13(s)) {
    if (ch->compressions_len != 1 || ch->compressions[0] != 0) {
      SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_INVALID_COMPRESSION_ALGORITHM);
      return 0;
    }
    return 1;
  }
  TESSREL_STACK* methods = s->ssl.ctx->comp_methods;
  if (s->session->compress_meth != 0) {
    const unsigned id = s->session->compress_meth;
    if (!ssl_allow_compression(s)) {
      SSLfatal(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_INCONSISTENT_COMPRESSION);
      return 0;
    }
    SSL_COMP* found = nullptr;
    for (int i = 0; i < TESSREL_sk_num(methods); ++i) {
      auto* c = static_cast<SSL_COMP*>(TESSREL_sk_value(methods, i));
      if (static_cast<unsigned>(SSL_COMP_get_id(c)) == id) found = c;
    }
    if (found == nullptr) {
      SSLfatal(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_INVALID_COMPRESSION_ALGORITHM);
      return 0;
    }
    if (!compression_listed(ch, id)) {
      SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_REQUIRED_COMPRESSION_ALGORITHM_MISSING);
      return 0;
    }
    *chosen = found;
  } else if (!s->hit && ssl_allow_compression(s)) {
    for (int i = 0; i < TESSREL_sk_num(methods); ++i) {
      auto* c = static_cast<SSL_COMP*>(TESSREL_sk_value(methods, i));
      if (compression_listed(ch, static_cast<unsigned>(SSL_COMP_get_id(c)))) {
        *chosen = c;
        break;
      }
    }
  }
  return 1;
}

// The session-secret callback may turn a full handshake into a resumption.
int run_session_secret_cb(SSL_CONNECTION* s, TESSREL_STACK* ciphers) {
  if (s->hit || s->version < TLS1_VERSION || tsrl_ssl_connection_is_tls13(s) || is_dtls(s) ||
      s->ext.session_secret_cb == nullptr)
    return 1;
  int master_key_length = static_cast<int>(sizeof(s->session->master_key));
  const SSL_CIPHER* pref = nullptr;
  if (s->ext.session_secret_cb(&s->ssl, s->session->master_key, &master_key_length, ciphers, &pref,
                               s->ext.session_secret_cb_arg) == 0 ||
      master_key_length <= 0)
    return 1;
  s->session->master_key_length = static_cast<uint32_t>(master_key_length);
  s->hit = 1;
  TESSREL_sk_free(s->peer_ciphers);
  s->peer_ciphers = TESSREL_sk_dup(ciphers);
  s->session->verify_result = X509_V_OK;
  if (pref == nullptr) pref = ssl3_choose_cipher(s, s->peer_ciphers, SSL_get_ciphers(&s->ssl));
  if (pref == nullptr) {
    SSLfatal(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_NO_SHARED_CIPHER);
    return 0;
  }
  s->session->cipher = pref;
  TESSREL_sk_free(s->cipher_list);
  s->cipher_list = TESSREL_sk_dup(s->peer_ciphers);
  TESSREL_sk_free(s->cipher_list_by_id);
  s->cipher_list_by_id = TESSREL_sk_dup(s->peer_ciphers);
  if (s->peer_ciphers == nullptr || s->cipher_list == nullptr || s->cipher_list_by_id == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
    return 0;
  }
  return 1;
}

// The first phase: WORK_MORE_A to be called again, WORK_MORE_B to go on, WORK_ERROR.
TsrlWork early_post_process(SSL_CONNECTION* s) {
  PARSED_CLIENT_HELLO* ch = s->clienthello;
  TESSREL_STACK* ciphers = nullptr;
  TESSREL_STACK* scsvs = nullptr;
  bool keep = false;  // the record survives a callback retry
  const auto cleanup = tsrl::scope_exit([&] {
    TESSREL_sk_free(ciphers);
    TESSREL_sk_free(scsvs);
    if (!keep) tls_free_client_hello(s);
  });
  auto fail = [&](int alert, int reason) {
    SSLfatal(s, alert, reason);
    return WORK_ERROR;
  };

  SSL_CTX* ctx = s->ssl.ctx;
  if (ctx->client_hello_cb != nullptr) {
    int al = TSRL_AD_INTERNAL_ERROR;
    const int code = ctx->client_hello_cb(&s->ssl, &al, ctx->client_hello_cb_arg);
    if (code == kClientHelloRetry) {
      s->rwstate = TSRL_RW_CLIENT_HELLO_CB;
      keep = true;
      return WORK_MORE_A;
    }
    if (code != kClientHelloSuccess) return fail(al, SSL_R_CALLBACK_FAILED);
  }

  std::memcpy(s->s3.client_random, ch->random, sizeof(ch->random));

  if (ch->is_v2) {
    if (ch->legacy_version == SSL2_VERSION || (ch->legacy_version >> 8) != 3)
      return fail(TSRL_AD_PROTOCOL_VERSION, SSL_R_UNKNOWN_PROTOCOL);
    s->client_version = static_cast<int>(ch->legacy_version);
  }

  TsrlDowngrade dgrd = DOWNGRADE_NONE;
  if (const int reason =
          ssl_choose_server_version(s, static_cast<int>(ch->legacy_version),
                                    &ch->collected[TLSEXT_IDX_supported_versions], &dgrd);
      reason != 0) {
    if (is_first_handshake(s)) {
      s->version = static_cast<int>(ch->legacy_version);
      s->client_version = static_cast<int>(ch->legacy_version);
    }
    return fail(TSRL_AD_PROTOCOL_VERSION, reason);
  }

  if (tsrl_ssl_connection_is_tls13(s) && rlayer_processed_read_pending(&s->rlayer))
    return fail(TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_NOT_ON_RECORD_BOUNDARY);

  s->hit = 0;
  if (!ssl_cache_cipherlist(s, &ch->cipher_suites, ch->is_v2) ||
      !tsrl_bytes_to_cipher_list(s, &ch->cipher_suites, &ciphers, &scsvs, ch->is_v2, 1))
    return WORK_ERROR;

  s->s3.send_connection_binding = 0;
  for (int i = 0; i < TESSREL_sk_num(scsvs); ++i) {
    const auto* c = static_cast<const SSL_CIPHER*>(TESSREL_sk_value(scsvs, i));
    if (SSL_CIPHER_get_id(c) == kScsvRenegotiation) {
      if (s->renegotiate)
        return fail(TSRL_AD_HANDSHAKE_FAILURE, SSL_R_SCSV_RECEIVED_WHEN_RENEGOTIATING);
      s->s3.send_connection_binding = 1;
    } else if (SSL_CIPHER_get_id(c) == kScsvFallback && !ssl_check_version_downgrade(s)) {
      // The client could have had a higher version from us.
      return fail(kAlertInappropriateFallback, SSL_R_INAPPROPRIATE_FALLBACK);
    }
  }

  if (tsrl_ssl_connection_is_tls13(s)) {
    const SSL_CIPHER* cipher = ssl3_choose_cipher(s, ciphers, SSL_get_ciphers(&s->ssl));
    if (cipher == nullptr) return fail(TSRL_AD_HANDSHAKE_FAILURE, SSL_R_NO_SHARED_CIPHER);
    if (s->hello_retry_request == kSslHrrPending &&
        (s->s3.new_cipher == nullptr || s->s3.new_cipher->id != cipher->id))
      return fail(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_BAD_CIPHER);
    s->s3.new_cipher = cipher;
    std::memcpy(s->tmp_session_id, ch->session_id, ch->session_id_len);
    s->tmp_session_id_len = ch->session_id_len;
    // A stateless server's cookie brings back the HelloRetryRequest it answered, which the
    // pre_shared_key's binders cover (RFC 8446 section 4.2.11.2): it is read first.
    if (!tls_parse_one_extension(s, TLSEXT_IDX_cookie, SSL_EXT_CLIENT_HELLO, ch->collected, nullptr,
                                 0))
      return WORK_ERROR;
  }

  // The extended master secret decides whether a session may be resumed.
  if (!tls_parse_one_extension(s, TLSEXT_IDX_extended_master_secret, SSL_EXT_CLIENT_HELLO,
                               ch->collected, nullptr, 0))
    return WORK_ERROR;

  if (!ch->is_v2 && !(s->new_session && (s->options & kOpNoResumptionOnReneg))) {
    const int r = ssl_get_prev_session(s, ch);
    if (r == 1) {
      s->hit = 1;
    } else if (r == -1) {
      return WORK_ERROR;
    }
  }
  if (!s->hit && !ssl_get_new_session(s, 1)) return WORK_ERROR;

  if (!tsrl_ssl_connection_is_tls13(s) && s->hit) {
    bool listed = false;
    for (int i = 0; i < TESSREL_sk_num(ciphers) && !listed; ++i)
      listed = static_cast<const SSL_CIPHER*>(TESSREL_sk_value(ciphers, i))->id ==
               s->session->cipher->id;
    if (!listed) return fail(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_REQUIRED_CIPHER_MISSING);
  }

  if (ch->compressions_len == 0) return fail(TSRL_AD_DECODE_ERROR, SSL_R_NO_COMPRESSION_SPECIFIED);
  if (!compression_listed(ch, 0))
    return fail(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_REQUIRED_COMPRESSION_ALGORITHM_MISSING);

  if (s->options & kOpSafariEcdheEcdsaBug) check_safari(s, ch);

  if (!tls_parse_extension_list(s, SSL_EXT_CLIENT_HELLO, ch->collected, nullptr, 0, 1))
    return WORK_ERROR;

  if (ssl_fill_hello_random(s, 1, s->s3.server_random, sizeof(s->s3.server_random), dgrd) < 1)
    return fail(TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  if (!s->hit && !tls1_set_server_sigalgs(s)) return WORK_ERROR;

  if (!run_session_secret_cb(s, ciphers)) return WORK_ERROR;

  SSL_COMP* comp = nullptr;
  if (!choose_compression(s, ch, &comp)) return WORK_ERROR;
  s->s3.new_compression = comp;

  if (!s->hit || tsrl_ssl_connection_is_tls13(s)) {
    if (ciphers == nullptr) return fail(TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    TESSREL_sk_free(s->peer_ciphers);
    s->peer_ciphers = ciphers;
    ciphers = nullptr;
  }
  if (!s->hit) s->session->compress_meth = comp == nullptr ? 0 : SSL_COMP_get_id(comp);
  return WORK_MORE_B;
}

// The ALPN selection of the server below TLS 1.3 (TLS 1.3 chose while parsing extensions).
int handle_alpn(SSL_CONNECTION* s) {
  SSL_CTX* ctx = s->ssl.ctx;
  if (ctx->alpn_select_cb != nullptr && s->s3.alpn_proposed != nullptr) {
    const unsigned char* selected = nullptr;
    unsigned char selected_len = 0;
    const int r = ctx->alpn_select_cb(&s->ssl, &selected, &selected_len, s->s3.alpn_proposed,
                                      static_cast<unsigned>(s->s3.alpn_proposed_len),
                                      ctx->alpn_select_cb_arg);
    if (r == SSL_TLSEXT_ERR_OK) {
      TSRL_free(s->s3.alpn_selected);
      s->s3.alpn_selected = static_cast<unsigned char*>(TSRL_memdup(selected, selected_len));
      if (s->s3.alpn_selected == nullptr) {
        s->s3.alpn_selected_len = 0;
        SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
        return 0;
      }
      s->s3.alpn_selected_len = selected_len;
      // ALPN wins over NPN.
      s->s3.npn_accepted = 0;
      SSL_SESSION* sess = s->session;
      if (sess->alpn_selected != nullptr && sess->alpn_selected_len == selected_len &&
          std::memcmp(sess->alpn_selected, selected, selected_len) == 0)
        return 1;
      s->ext.early_data_ok = 0;
      if (!s->hit) {
        if (sess->alpn_selected != nullptr) {
          SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
          return 0;
        }
        sess->alpn_selected = static_cast<unsigned char*>(TSRL_memdup(selected, selected_len));
        if (sess->alpn_selected == nullptr) {
          SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
          return 0;
        }
        sess->alpn_selected_len = selected_len;
      }
      return 1;
    }
    if (r != SSL_TLSEXT_ERR_NOACK) {
      SSLfatal(s, kAlertNoApplicationProtocol, SSL_R_NO_APPLICATION_PROTOCOL);
      return 0;
    }
  }
  // Nothing selected: early data made under a protocol cannot go on without one.
  if (s->session->alpn_selected != nullptr) s->ext.early_data_ok = 0;
  return 1;
}

}  // namespace

void tls_free_client_hello(SSL_CONNECTION* s) {
  if (s->clienthello == nullptr) return;
  TSRL_free(s->clienthello->collected);
  TSRL_free(s->clienthello);
  s->clienthello = nullptr;
}

TsrlMsgProcess tls_process_client_hello(SSL_CONNECTION* s, PACKET* pkt) {
  if (!s->renegotiate && !is_first_handshake(s)) {
    // A ClientHello on an established connection: a renegotiation the client started.
    if (tsrl_ssl_connection_is_tls13(s)) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return MSGPROC_ERROR;
    }
    if ((s->options & kOpNoRenegotiation) || (s->options & kOpClientRenegotiation) == 0 ||
        (!s->s3.send_connection_binding && (s->options & kOpLegacyRenegotiation) == 0)) {
      ssl_send_alert(s, TSRL_AL_WARNING, TSRL_AD_NO_RENEGOTIATION);
      return MSGPROC_FINISHED_READING;
    }
    s->renegotiate = 1;
    s->new_session = 1;
  }

  tls_free_client_hello(s);
  auto* ch = static_cast<PARSED_CLIENT_HELLO*>(TSRL_zalloc(sizeof(PARSED_CLIENT_HELLO)));
  if (ch == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return MSGPROC_ERROR;
  }
  s->clienthello = ch;
  ch->is_v2 = rlayer_is_sslv2_record(&s->rlayer);

  if (ch->is_v2) {
    // The record layer hands over the message type with the SSLv2 body.
    if (!is_first_handshake(s) || s->hello_retry_request != kSslHrrNone)
      return hello_error(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_UNEXPECTED_MESSAGE);
    unsigned mt = 0;
    if (!PACKET_get_1(pkt, &mt) || mt != kMtClientHello)
      return hello_error(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  }
  unsigned version = 0;
  if (!get_net_2(pkt, &version))
    return hello_error(s, TSRL_AD_DECODE_ERROR, SSL_R_LENGTH_TOO_SHORT);
  ch->legacy_version = version;

  const TsrlMsgProcess r = ch->is_v2 ? parse_v2_hello(s, pkt, ch) : parse_hello(s, pkt, ch);
  if (r != MSGPROC_CONTINUE_PROCESSING) return r;

  if (!tls_collect_extensions(s, &ch->extensions, SSL_EXT_CLIENT_HELLO, &ch->collected,
                              &ch->collected_count, 1)) {
    tls_free_client_hello(s);
    return MSGPROC_ERROR;
  }
  return MSGPROC_CONTINUE_PROCESSING;
}

int tls_handle_status_request(SSL_CONNECTION* s) {
  s->ext.status_expected = 0;
  SSL_CTX* ctx = s->ssl.ctx;
  if (s->ext.status_type == kStatusTypeNone || ctx->status_cb == nullptr || s->s3.cert == nullptr)
    return 1;
  // The callback answers for the certificate chosen for this handshake.
  s->cert->key = s->s3.cert;
  const int r = ctx->status_cb(&s->ssl, ctx->status_arg);
  if (r == SSL_TLSEXT_ERR_NOACK) return 1;
  if (r == SSL_TLSEXT_ERR_OK) {
    if (s->ext.ocsp_resp != nullptr) s->ext.status_expected = 1;
    return 1;
  }
  SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_CLIENTHELLO_TLSEXT);
  return 0;
}

int tls_handle_alpn(SSL_CONNECTION* s) { return handle_alpn(s); }

TsrlWork tls_post_process_client_hello(SSL_CONNECTION* s, TsrlWork wst) {
  if (wst == WORK_MORE_A) {
    wst = early_post_process(s);
    if (wst != WORK_MORE_B) return wst;
  }
  if (wst == WORK_MORE_B) {
    if (!s->hit || tsrl_ssl_connection_is_tls13(s)) {
      CERT* cert = s->cert;
      if (!s->hit && cert->cert_cb != nullptr) {
        const int rv = cert->cert_cb(&s->ssl, cert->cert_cb_arg);
        if (rv == 0) {
          SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_CERT_CB_ERROR);
          return WORK_ERROR;
        }
        if (rv < 0) {
          s->rwstate = TSRL_RW_X509_LOOKUP;
          return WORK_MORE_B;
        }
        s->rwstate = TSRL_RW_NOTHING;
      }
      if (!tsrl_ssl_connection_is_tls13(s)) {
        const SSL_CIPHER* cipher = ssl3_choose_cipher(s, s->peer_ciphers, SSL_get_ciphers(&s->ssl));
        if (cipher == nullptr) {
          SSLfatal(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_NO_SHARED_CIPHER);
          return WORK_ERROR;
        }
        s->s3.new_cipher = cipher;
      }
      if (!s->hit) {
        if (!tls_choose_sigalg(s, 1)) return WORK_ERROR;
        if (s->not_resumable_session_cb != nullptr) {
          const int ephemeral = (s->s3.new_cipher->algorithm_mkey & (SSL_kDHE | SSL_kECDHE)) != 0;
          s->session->not_resumable = s->not_resumable_session_cb(&s->ssl, ephemeral);
          if (s->session->not_resumable) s->ext.ticket_expected = 0;
        }
      }
    } else {
      s->s3.new_cipher = s->session->cipher;
    }
    if (!tls_handle_status_request(s)) return WORK_ERROR;
    if (!tsrl_ssl_connection_is_tls13(s) && !handle_alpn(s)) return WORK_ERROR;
    wst = WORK_MORE_C;
  }
  if (wst == WORK_MORE_C) {
    // The SRP user lookup may ask to be called again.
    const int rv = ssl_check_srp_ext_ClientHello(s);
    if (rv < 0) {
      s->rwstate = TSRL_RW_X509_LOOKUP;
      return WORK_MORE_C;
    }
    if (rv == 0) return WORK_ERROR;
    return WORK_DONE_STOP;
  }
  SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
  return WORK_ERROR;
}
