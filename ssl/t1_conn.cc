// TLS 1.x connection helpers: the per-connection set-up, reset and teardown of the TLS method
// tables, the maximum fragment length settings, whether a suite is excluded for a connection,
// and the built-in DH parameters of automatic DH.
#include <algorithm>
#include <iterator>

#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "ssl/quic/quic_port.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/param_build.h"
#include "tessrel/params.h"

namespace {

constexpr uint8_t kMaxFragmentLenCodeMax = TLSEXT_max_fragment_length_4096;
constexpr uint32_t kEcdheKx = SSL_kECDHE | SSL_kECDHEPSK;
// Automatic DH sized from 80 bits whatever the suite.
constexpr int kDhAutoFixed = 2;
// The suites QUIC protects packets with (RFC 9001 section 5.3): TLS_AES_128_GCM_SHA256,
// TLS_AES_256_GCM_SHA384 and TLS_CHACHA20_POLY1305_SHA256.
constexpr uint32_t kQuicSuites[] = {0x03001301, 0x03001302, 0x03001303};

bool quic_suite(const SSL_CIPHER* c) {
  return std::find(std::begin(kQuicSuites), std::end(kQuicSuites), c->id) != std::end(kQuicSuites);
}

// Version order of the connection's family: DTLS numbers count down, with the pre-standard
// 0x0100 oldest of all.
int version_cmp(const SSL_CONNECTION* s, int a, int b) {
  if (a == b) return 0;
  if (!tsrl_ssl_method_is_dtls(s->ssl.method)) return a < b ? -1 : 1;
  // Mapping 0x0100 to 0xFF00 puts it behind DTLS 1.0, 0xFEFF, so that a larger ordinal means an
  // older version. DTLS 1.2, 0xFEFD, against DTLS 1.0 gives 1, newer.
  const auto ordinal = [](int v) { return v == DTLS1_BAD_VER ? 0xFF00 : v; };
  return ordinal(a) < ordinal(b) ? 1 : -1;
}

}  // namespace

int tls1_new(SSL* s) {
  if (!ssl3_new(s)) return 0;
  return s->method->ssl_clear(s) != 0 ? 1 : 0;
}

void tls1_connection_deinit(SSL* s) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return;
  // The ticket is released while the connection is still whole, before ssl3_free, and its pointer
  // is cleared so that no later step sees the freed memory.
  TSRL_free(sc->ext.session_ticket);
  sc->ext.session_ticket = nullptr;
  ssl3_free(s);
}

int tls1_connection_clear(SSL* s) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || !ssl3_clear(s)) return 0;
  // The version-flexible method starts out speaking the newest version.
  sc->version = s->method->version == TLS_ANY_VERSION ? TLS1_3_VERSION : s->method->version;
  return 1;
}

int SSL_CTX_set_tlsext_max_fragment_length(SSL_CTX* ctx, uint8_t mode) {
  if (mode > kMaxFragmentLenCodeMax)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_SSL3_EXT_INVALID_MAX_FRAGMENT_LENGTH);
  ctx->max_fragment_len_mode = mode;
  return 1;
}

int SSL_set_tlsext_max_fragment_length(SSL* ssl, uint8_t mode) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  if (sc == nullptr) return 0;
  if (mode > kMaxFragmentLenCodeMax)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_SSL3_EXT_INVALID_MAX_FRAGMENT_LENGTH);
  sc->ext.max_fragment_len_mode = mode;
  return 1;
}

uint8_t SSL_SESSION_get_max_fragment_length(const SSL_SESSION* session) {
  // The session's internal marker for no negotiated length is reported as the public disabled
  // code.
  return session->max_fragment_len_mode == kSslMaxFragmentLenNone
             ? TLSEXT_max_fragment_length_DISABLED
             : session->max_fragment_len_mode;
}

// Returns 1 when the suite may not be used and 0 when it may. The masks and the version range in
// s3 have to be filled beforehand, as ssl_client_disabled_masks does.
int ssl_cipher_unusable(SSL_CONNECTION* s, const SSL_CIPHER* c, int op, int ecdhe) {
  if ((c->algorithm_mkey & s->s3.disabled_mkey_mask) != 0 ||
      (c->algorithm_auth & s->s3.disabled_auth_mask) != 0)
    return 1;
  if (s->s3.max_ver == 0) return 1;
  if ((s->conn_flags & kQuicTlsConnFlag) != 0 && !quic_suite(c)) return 1;
  const bool dtls = tsrl_ssl_method_is_dtls(s->ssl.method);
  int min = dtls ? c->min_dtls : c->min_tls;
  const int max = dtls ? c->max_dtls : c->max_tls;
  // ECDHE suites of TLS 1.0 also serve SSL 3.0 clients that offer the extension.
  if (!dtls && min == TLS1_VERSION && ecdhe != 0 && (c->algorithm_mkey & kEcdheKx) != 0)
    min = SSL3_VERSION;
  // The suite's range has to overlap the enabled one. A TLS 1.3 suite with min 0x0304 against a
  // highest version of 0x0303 compares as newer and is excluded.
  if (version_cmp(s, min, s->s3.max_ver) > 0 || version_cmp(s, max, s->s3.min_ver) < 0) return 1;
  return ssl_security_check(s, op, c->strength_bits, 0, const_cast<SSL_CIPHER*>(c)) != 0 ? 0 : 1;
}

// Returns a new key object holding only p and g, which the caller owns, or null on failure. The
// prime's size follows the strength wanted in bits.
EVP_PKEY* ssl_auto_dh_params(SSL_CONNECTION* s) {
  int dh_secbits = 80;
  if (s->cert->dh_tmp_auto != kDhAutoFixed) {
    const SSL_CIPHER* c = s->s3.new_cipher;
    if (c != nullptr && (c->algorithm_auth & (SSL_aNULL | SSL_aPSK)) != 0) {
      // Anonymous and PSK suites have no certificate key to match, so the cipher's strength
      // decides: 256 bits ask for 128, which selects the 3072-bit prime, and others for 80.
      dh_secbits = c->strength_bits == 256 ? 128 : 80;
    } else {
      if (s->s3.cert == nullptr || s->s3.cert->privatekey == nullptr) return nullptr;
      dh_secbits = EVP_PKEY_get_security_bits(s->s3.cert->privatekey);
    }
  }
  const int level_bits = ssl_security_level_bits(s, nullptr, nullptr);
  // The security level can only raise the strength: 80 wanted under a level of 112 becomes 112,
  // and the 2048-bit prime is taken instead of the 1024-bit one.
  if (dh_secbits < level_bits) dh_secbits = level_bits;

  BIGNUM* p;
  if (dh_secbits >= 192) {
    p = BN_get_rfc3526_prime_8192(nullptr);
  } else if (dh_secbits > 151) {
    // Strengths of 152 through 191 land here; 151 still falls to the 3072-bit prime.
    p = BN_get_rfc3526_prime_4096(nullptr);
  } else if (dh_secbits >= 128) {
    p = BN_get_rfc3526_prime_3072(nullptr);
  } else if (dh_secbits >= 112) {
    p = BN_get_rfc3526_prime_2048(nullptr);
  } else {
    p = BN_get_rfc2409_prime_1024(nullptr);
  }
  if (p == nullptr) return nullptr;
  auto free_p = tsrl::scope_exit([p] { BN_free(p); });

  SSL_CTX* sctx = s->ssl.ctx;
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(sctx->libctx, "DH", sctx->propq);
  if (pctx == nullptr || EVP_PKEY_fromdata_init(pctx) != 1) {
    // The guard for pctx does not exist yet, so this path frees it by hand; null is accepted.
    EVP_PKEY_CTX_free(pctx);
    return nullptr;
  }
  auto free_pctx = tsrl::scope_exit([pctx] { EVP_PKEY_CTX_free(pctx); });
  TSRL_PARAM_BLD* bld = TSRL_PARAM_BLD_new();
  if (bld == nullptr) return nullptr;
  auto free_bld = tsrl::scope_exit([bld] { TSRL_PARAM_BLD_free(bld); });
  if (!TSRL_PARAM_BLD_push_BN(bld, "p", p) || !TSRL_PARAM_BLD_push_uint(bld, "g", 2))
    return nullptr;
  TSRL_PARAM* params = TSRL_PARAM_BLD_to_param(bld);
  if (params == nullptr) return nullptr;
  // Guards run in reverse order of their creation: the parameter array and the builder go before
  // p, which was pushed into the builder.
  auto free_params = tsrl::scope_exit([params] { TSRL_PARAM_free(params); });
  EVP_PKEY* dhp = nullptr;
  if (EVP_PKEY_fromdata(pctx, &dhp, EVP_PKEY_KEY_PARAMETERS, params) != 1) return nullptr;
  return dhp;
}
