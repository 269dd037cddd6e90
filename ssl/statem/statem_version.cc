// Protocol version negotiation: the version tables of the TLS and DTLS families, the enabled
// range, the version a client offers and accepts, the version a server chooses, and the
// downgrade sentinels of RFC 8446 section 4.1.3.
#include <cstring>

#include "ssl/record/rlayer.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_sigalgs.h"
#include "ssl/statem/extensions.h"
#include "ssl/statem/statem_local.h"
#include "tessrel/err.h"

namespace {

struct VersionRow {
  int version;
  const SSL_METHOD* (*cmeth)();
  const SSL_METHOD* (*smeth)();
};

// Newest first, each ended by a row of version 0. SSL 3.0 has no method in either role.
constexpr VersionRow kTlsVersionTable[] = {
    {TLS1_3_VERSION, tlsv1_3_client_method, tlsv1_3_server_method},
    {TLS1_2_VERSION, tlsv1_2_client_method, tlsv1_2_server_method},
    {TLS1_1_VERSION, tlsv1_1_client_method, tlsv1_1_server_method},
    {TLS1_VERSION, tlsv1_client_method, tlsv1_server_method},
    {SSL3_VERSION, nullptr, nullptr},
    {0, nullptr, nullptr},
};
constexpr VersionRow kDtlsVersionTable[] = {
    {DTLS1_2_VERSION, dtlsv1_2_client_method, dtlsv1_2_server_method},
    {DTLS1_VERSION, dtlsv1_client_method, dtlsv1_server_method},
    {DTLS1_BAD_VER, dtls_bad_ver_client_method, nullptr},
    {0, nullptr, nullptr},
};

// A method flag: the version is not allowed in Suite B mode.
constexpr unsigned kMethodNoSuiteB = 2;
// The application sends the fallback signalling suite: it offers less than it supports.
constexpr uint32_t kModeSendFallbackScsv = 0x80;
// The last 8 bytes of a server random that negotiated less than it supports.
constexpr unsigned char kSentinelTls12[8] = {0x44, 0x4F, 0x57, 0x4E, 0x47, 0x52, 0x44, 0x01};
constexpr unsigned char kSentinelTls11[8] = {0x44, 0x4F, 0x57, 0x4E, 0x47, 0x52, 0x44, 0x00};

bool is_dtls(const SSL_CONNECTION* s) { return tsrl_ssl_method_is_dtls(s->ssl.method); }
bool is_flexible(int v) { return v == TLS_ANY_VERSION || v == DTLS_ANY_VERSION; }

const VersionRow* table_of(const SSL_CONNECTION* s) {
  return is_dtls(s) ? kDtlsVersionTable : kTlsVersionTable;
}

// The reason that disables a version method for the connection, or 0.
int method_error(const SSL_CONNECTION* s, const SSL_METHOD* m) {
  const int v = m->version;
  if ((s->min_proto_version != 0 && ssl_version_cmp(s, v, s->min_proto_version) < 0) ||
      ssl_security_check(s, kSslSecOpVersion, 0, v, nullptr) == 0)
    return SSL_R_VERSION_TOO_LOW;
  if (s->max_proto_version != 0 && ssl_version_cmp(s, v, s->max_proto_version) > 0)
    return SSL_R_VERSION_TOO_HIGH;
  if ((s->options & m->mask) != 0) return SSL_R_UNSUPPORTED_PROTOCOL;
  if ((m->flags & kMethodNoSuiteB) != 0 && (s->cert->cert_flags & kCertFlagSuiteBMask) != 0)
    return SSL_R_AT_LEAST_TLS_1_2_NEEDED_IN_SUITEB_MODE;
  return 0;
}

// A server can do TLS 1.3 only with a way to authenticate: a callback that may supply a PSK
// or a certificate later, or a key that can sign TLS 1.3 handshakes.
bool is_tls13_capable(const SSL_CONNECTION* s) {
  const SSL_CTX* ctx = s->ssl.ctx;
  if (ctx == nullptr || s->session_ctx == nullptr) return false;
  if (s->psk_server_callback != nullptr || s->psk_find_session_cb != nullptr) return true;
  if (s->session_ctx->servername_cb != nullptr || ctx->servername_cb != nullptr) return true;
  if (s->cert->cert_cb != nullptr) return true;
  const unsigned char* types = s->server ? s->server_cert_type : s->client_cert_type;
  const size_t ntypes = s->server ? s->server_cert_type_len : s->client_cert_type_len;
  const bool rpk = types != nullptr && memchr(types, kCertTypeRpk, ntypes) != nullptr;
  for (size_t i = 0; i < s->ssl_pkey_num; ++i) {
    // DSA and GOST keys cannot sign TLS 1.3 handshakes.
    if (i == kSslPkeyDsa || (i >= kSslPkeyGost01 && i <= kSslPkeyGost12_512)) continue;
    const CERT_PKEY* cpk = &s->cert->pkeys[i];
    if (cpk->privatekey == nullptr || (!rpk && cpk->x509 == nullptr)) continue;
    if (i == kSslPkeyEcc && tls_sigalg_for_curve(const_cast<SSL_CONNECTION*>(s),
                                                 ssl_key_curve_nid(cpk->privatekey)) == 0)
      continue;
    return true;
  }
  return false;
}

// The sentinel the server owes for the version it chose.
TsrlDowngrade check_for_downgrade(const SSL_CONNECTION* s, int vers) {
  if (vers == TLS1_2_VERSION && ssl_version_supported(s, TLS1_3_VERSION, nullptr))
    return DOWNGRADE_TO_1_2;
  if (!is_dtls(s) && vers < TLS1_2_VERSION && ssl_version_supported(s, TLS1_2_VERSION, nullptr))
    return DOWNGRADE_TO_1_1;
  return DOWNGRADE_NONE;
}

// Switches the connection to the chosen version; a reason on failure.
int adopt_server_version(SSL_CONNECTION* s, const SSL_METHOD* m, TsrlDowngrade* dgrd) {
  *dgrd = check_for_downgrade(s, m->version);
  s->version = m->version;
  s->ssl.method = m;
  return rlayer_set_protocol_version(s) ? 0 : ERR_R_INTERNAL_ERROR;
}

}  // namespace

int ssl_version_cmp(const SSL_CONNECTION* s, int a, int b) {
  const int d = tls1_version_cmp(s, a, b);
  return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

int ssl_get_min_max_version(const SSL_CONNECTION* s, int* min_version, int* max_version,
                            int* real_max) {
  if (!is_flexible(s->ssl.method->version)) {
    *min_version = *max_version = s->version;
    // A fixed method has no table run to report.
    return real_max != nullptr ? ERR_R_INTERNAL_ERROR : 0;
  }
  bool hole = true;
  int version = 0;
  int candidate = 0;
  *min_version = 0;
  if (real_max != nullptr) *real_max = 0;
  for (const VersionRow* row = table_of(s); row->version != 0; ++row) {
    if (row->cmeth == nullptr) {
      hole = true;
      candidate = 0;
      continue;
    }
    if (hole && candidate == 0) candidate = row->version;
    const SSL_METHOD* m = row->cmeth();
    if (method_error(s, m) != 0) {
      hole = true;
    } else if (!hole) {
      *min_version = m->version;
    } else {
      if (real_max != nullptr) *real_max = candidate;
      version = m->version;
      *min_version = version;
      hole = false;
    }
  }
  *max_version = version;
  return version == 0 ? SSL_R_NO_PROTOCOLS_AVAILABLE : 0;
}

int ssl_set_client_hello_version(SSL_CONNECTION* s) {
  // A renegotiation offers the version of the first handshake again.
  if (s->s3.finish_md_len != 0 && s->s3.peer_finish_md_len != 0) return 0;
  int ver_min = 0;
  int ver_max = 0;
  if (const int ret = ssl_get_min_max_version(s, &ver_min, &ver_max, nullptr); ret != 0) return ret;
  s->version = ver_max;
  if (is_dtls(s)) {
    // The pre-standard version reads the ServerHello in its own format.
    if (ver_max == DTLS1_BAD_VER && !rlayer_set_protocol_version(s)) return ERR_R_INTERNAL_ERROR;
  } else if (ver_max > TLS1_2_VERSION) {
    // TLS 1.3 is offered in supported_versions.
    ver_max = TLS1_2_VERSION;
  }
  s->client_version = ver_max;
  return 0;
}

int ssl_choose_client_version(SSL_CONNECTION* s, int version, RAW_EXTENSION* extensions) {
  const int origv = s->version;
  s->version = version;
  // supported_versions may name the real version.
  if (!tls_parse_one_extension(s, TLSEXT_IDX_supported_versions,
                               SSL_EXT_TLS1_2_SERVER_HELLO | SSL_EXT_TLS1_3_SERVER_HELLO,
                               extensions, nullptr, 0)) {
    s->version = origv;
    return 0;
  }
  const auto fail = [&](int alert, int reason) {
    s->version = origv;
    SSLfatal(s, alert, reason);
    return 0;
  };
  if (s->hello_retry_request != kSslHrrNone && s->version != TLS1_3_VERSION)
    return fail(TSRL_AD_PROTOCOL_VERSION, SSL_R_WRONG_SSL_VERSION);

  const SSL_METHOD* meth = s->ssl.method;
  if (!is_flexible(meth->version)) {
    if (s->version != meth->version) return fail(TSRL_AD_PROTOCOL_VERSION, SSL_R_WRONG_SSL_VERSION);
    if (!rlayer_set_protocol_version(s)) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return 0;
    }
    return 1;
  }
  int ver_min = 0;
  int ver_max = 0;
  int real_max = 0;
  if (const int ret = ssl_get_min_max_version(s, &ver_min, &ver_max, &real_max); ret != 0)
    return fail(TSRL_AD_PROTOCOL_VERSION, ret);
  if (ssl_version_cmp(s, s->version, ver_min) < 0 || ssl_version_cmp(s, s->version, ver_max) > 0)
    return fail(TSRL_AD_PROTOCOL_VERSION, SSL_R_UNSUPPORTED_PROTOCOL);
  if ((s->mode & kModeSendFallbackScsv) == 0) real_max = ver_max;

  // A server that supports more than it answered says so in its random (RFC 8446 4.1.3).
  const unsigned char* tail = s->s3.server_random + sizeof(s->s3.server_random) - 8;
  if (s->version == TLS1_2_VERSION && real_max > s->version) {
    if (memcmp(tail, kSentinelTls12, 8) == 0)
      return fail(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_INAPPROPRIATE_FALLBACK);
  } else if (!is_dtls(s) && s->version < TLS1_2_VERSION && real_max > s->version) {
    if (memcmp(tail, kSentinelTls11, 8) == 0)
      return fail(TSRL_AD_ILLEGAL_PARAMETER, SSL_R_INAPPROPRIATE_FALLBACK);
  }
  for (const VersionRow* row = table_of(s); row->version != 0; ++row) {
    if (row->cmeth == nullptr || s->version != row->version) continue;
    s->ssl.method = row->cmeth();
    if (!rlayer_set_protocol_version(s)) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return 0;
    }
    return 1;
  }
  return fail(TSRL_AD_PROTOCOL_VERSION, SSL_R_UNSUPPORTED_PROTOCOL);
}

int ssl_version_supported(const SSL_CONNECTION* s, int version, const SSL_METHOD** meth) {
  if (!is_flexible(s->ssl.method->version)) return version == s->version;
  for (const VersionRow* row = table_of(s);
       row->version != 0 && ssl_version_cmp(s, version, row->version) <= 0; ++row) {
    if (row->version != version) continue;
    const auto getter = s->server ? row->smeth : row->cmeth;
    if (getter == nullptr) return 0;
    const SSL_METHOD* m = getter();
    if (method_error(s, m) != 0) return 0;
    if (s->server && version == TLS1_3_VERSION && !is_tls13_capable(s)) return 0;
    if (meth != nullptr) *meth = m;
    return 1;
  }
  return 0;
}

int ssl_check_version_downgrade(SSL_CONNECTION* s) {
  const SSL_METHOD* deflt = s->ssl.defltmeth;
  if (s->version == deflt->version) return 1;
  const VersionRow* table = nullptr;
  if (deflt->version == TLS_ANY_VERSION)
    table = kTlsVersionTable;
  else if (deflt->version == DTLS_ANY_VERSION)
    table = kDtlsVersionTable;
  else
    return 0;
  for (const VersionRow* row = table; row->version != 0; ++row) {
    if (row->smeth != nullptr && method_error(s, row->smeth()) == 0)
      return s->version == row->version;
  }
  return 0;
}

int ssl_choose_server_version(SSL_CONNECTION* s, int legacy_version,
                              RAW_EXTENSION* supported_versions, TsrlDowngrade* dgrd) {
  const int server_version = s->ssl.method->version;
  s->client_version = legacy_version;
  *dgrd = DOWNGRADE_NONE;
  // A fixed method other than TLS 1.3 takes whatever the client can do down to it; the fixed
  // TLS 1.3 method (after a HelloRetryRequest) checks supported_versions again below.
  if (server_version != TLS_ANY_VERSION && server_version != DTLS_ANY_VERSION &&
      server_version != TLS1_3_VERSION) {
    return ssl_version_cmp(s, legacy_version, s->version) < 0 ? SSL_R_WRONG_SSL_VERSION : 0;
  }
  const bool have_sv = supported_versions != nullptr && supported_versions->present;
  if (!have_sv && s->hello_retry_request != kSslHrrNone) return SSL_R_UNSUPPORTED_PROTOCOL;

  if (have_sv && !is_dtls(s)) {
    supported_versions->parsed = 1;
    PACKET versionslist;
    PACKET body = supported_versions->body;
    if (!PACKET_as_length_prefixed_1(&body, &versionslist)) return SSL_R_LENGTH_MISMATCH;
    // Clients that offer TLS 1.3 must still name a modern legacy version.
    if (legacy_version <= SSL3_VERSION) return SSL_R_BAD_LEGACY_VERSION;
    int best = 0;
    const SSL_METHOD* best_method = nullptr;
    unsigned candidate = 0;
    while (PACKET_get_net_2(&versionslist, &candidate)) {
      const int v = static_cast<int>(candidate);
      const SSL_METHOD* m = nullptr;
      if (best != 0 && ssl_version_cmp(s, v, best) <= 0) continue;
      if (ssl_version_supported(s, v, &m)) {
        best = v;
        best_method = m;
      }
    }
    if (PACKET_remaining(&versionslist) != 0) return SSL_R_LENGTH_MISMATCH;
    if (best == 0) return SSL_R_UNSUPPORTED_PROTOCOL;
    if (s->hello_retry_request != kSslHrrNone)
      return best == TLS1_3_VERSION ? 0 : SSL_R_UNSUPPORTED_PROTOCOL;
    return adopt_server_version(s, best_method, dgrd);
  }

  // The legacy path: the newest enabled version not above the client's.
  const int client =
      (!is_dtls(s) && legacy_version >= TLS1_3_VERSION) ? TLS1_2_VERSION : legacy_version;
  bool disabled = false;
  for (const VersionRow* row = table_of(s); row->version != 0; ++row) {
    if (row->smeth == nullptr || ssl_version_cmp(s, client, row->version) < 0) continue;
    const SSL_METHOD* m = row->smeth();
    if (method_error(s, m) == 0) return adopt_server_version(s, m, dgrd);
    disabled = true;
  }
  return disabled ? SSL_R_UNSUPPORTED_PROTOCOL : SSL_R_VERSION_TOO_LOW;
}

int ssl_client_disabled_masks(SSL_CONNECTION* s) {
  s->s3.disabled_mkey_mask = 0;
  s->s3.disabled_auth_mask = 0;
  ssl_sig_disable_mask(&s->s3.disabled_auth_mask, s, kSslSecOpSigalgMask);
  if (ssl_get_min_max_version(s, &s->s3.min_ver, &s->s3.max_ver, nullptr) != 0) return 0;
  if (s->psk_client_callback == nullptr) {
    s->s3.disabled_auth_mask |= SSL_aPSK;
    s->s3.disabled_mkey_mask |= SSL_PSK;
  }
  if ((s->srp_ctx.srp_Mask & SSL_kSRP) == 0) {
    s->s3.disabled_auth_mask |= SSL_aSRP;
    s->s3.disabled_mkey_mask |= SSL_kSRP;
  }
  return 1;
}
