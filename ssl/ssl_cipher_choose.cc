// The server's choice of one cipher suite from the client's offer and its own list: whose order
// leads, the version window, the key-exchange and authentication masks of its certificates,
// and the security policy.
#include "internal/scope_exit.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_local.h"
#include "tessrel/evp.h"

namespace {

constexpr uint64_t kOpPrioritizeChacha = 0x00200000;
constexpr unsigned char kCertTypeRpk = 2;

bool is_chacha(const SSL_CIPHER* c) { return (c->algorithm_enc & SSL_CHACHA20POLY1305) != 0; }

const SSL_CIPHER* cipher_at(TESSREL_STACK* sk, int i) {
  return static_cast<const SSL_CIPHER*>(TESSREL_sk_value(sk, i));
}

// The server's list with its ChaCha20-Poly1305 suites moved to the front, in order.
TESSREL_STACK* chacha_first(TESSREL_STACK* srvr) {
  TESSREL_STACK* prio = TESSREL_sk_new_reserve(nullptr, TESSREL_sk_num(srvr));
  if (prio == nullptr) return nullptr;
  for (const bool chacha : {true, false}) {
    for (int i = 0; i < TESSREL_sk_num(srvr); ++i) {
      const SSL_CIPHER* c = cipher_at(srvr, i);
      if (is_chacha(c) == chacha)
        (void)TESSREL_sk_push(prio, const_cast<SSL_CIPHER*>(c));  // space is reserved
    }
  }
  return prio;
}

// Suites are compared by identity; a linear search leaves a sorted list's order alone.
bool in_list(TESSREL_STACK* sk, const SSL_CIPHER* c) {
  for (int i = 0; i < TESSREL_sk_num(sk); ++i)
    if (cipher_at(sk, i) == c) return true;
  return false;
}

bool has_chacha(TESSREL_STACK* sk) {
  for (int i = 0; i < TESSREL_sk_num(sk); ++i)
    if (is_chacha(cipher_at(sk, i))) return true;
  return false;
}

// Some slot can authenticate this side: a certificate with its key, or a key alone when raw
// public keys are negotiated for this side.
bool has_usable_cert(const SSL_CONNECTION* s) {
  const bool rpk = (s->server ? s->ext_server_cert_type : s->ext_client_cert_type) == kCertTypeRpk;
  for (size_t i = 0; i < s->ssl_pkey_num; ++i) {
    const CERT_PKEY& cpk = s->cert->pkeys[i];
    if (cpk.privatekey != nullptr && (cpk.x509 != nullptr || rpk)) return true;
  }
  return false;
}

}  // namespace

const SSL_CIPHER* ssl3_choose_cipher(SSL_CONNECTION* s, TESSREL_STACK* clnt, TESSREL_STACK* srvr) {
  TESSREL_STACK* prio = nullptr;
  TESSREL_STACK* allow = nullptr;
  TESSREL_STACK* tmp = nullptr;
  auto free_tmp = tsrl::scope_exit([&tmp] { TESSREL_sk_free(tmp); });

  if (tls1_suiteb(s)) {
    prio = srvr;
    allow = clnt;
  } else if ((s->options & kSslOpServerPreference) != 0) {
    prio = srvr;
    allow = clnt;
    if ((s->options & kOpPrioritizeChacha) != 0 && TESSREL_sk_num(clnt) > 0 &&
        is_chacha(cipher_at(clnt, 0)) && has_chacha(srvr)) {
      tmp = chacha_first(srvr);
      if (tmp != nullptr) prio = tmp;
    }
  } else {
    prio = clnt;
    allow = srvr;
  }

  const bool dtls = tsrl_ssl_method_is_dtls(s->ssl.method);
  bool prefer_sha256 = false;
  const bool below_tls13 = dtls || s->version < TLS1_3_VERSION || s->version == TLS_ANY_VERSION;
  if (below_tls13) {
    tls1_set_slot_validity(s);
    ssl_set_masks(s);
  } else {
    prefer_sha256 = s->psk_server_callback != nullptr && !has_usable_cert(s);
  }

  const SSL_CIPHER* ret = nullptr;
  for (int i = 0; i < TESSREL_sk_num(prio); ++i) {
    const SSL_CIPHER* c = cipher_at(prio, i);
    const int min_ver = dtls ? c->min_dtls : c->min_tls;
    const int max_ver = dtls ? c->max_dtls : c->max_tls;
    if (tls1_version_cmp(s, s->version, min_ver) < 0 ||
        tls1_version_cmp(s, s->version, max_ver) > 0)
      continue;
    if (below_tls13) {
      uint32_t mask_k = s->s3.mask_k;
      uint32_t mask_a = s->s3.mask_a;
      if ((s->srp_ctx.srp_Mask & SSL_kSRP) != 0) {
        mask_k |= SSL_kSRP;
        mask_a |= SSL_aSRP;
      }
      if ((c->algorithm_mkey & SSL_PSK) != 0 && s->psk_server_callback == nullptr) continue;
      if ((c->algorithm_mkey & mask_k) == 0 || (c->algorithm_auth & mask_a) == 0) continue;
      if ((c->algorithm_mkey & SSL_kECDHE) != 0 && !tls1_ecdhe_possible(s, c->id)) continue;
    }
    if (!in_list(allow, c) || !ssl_security_check(s, kSslSecOpCipherShared, c->strength_bits, 0,
                                                  const_cast<SSL_CIPHER*>(c)))
      continue;
    const SSL_CIPHER* allowed = c;
    if (below_tls13 && (c->algorithm_mkey & SSL_kECDHE) != 0 &&
        (c->algorithm_auth & SSL_aECDSA) != 0 && s->safari_client) {
      if (ret == nullptr) ret = allowed;
      continue;
    }
    if (prefer_sha256) {
      const EVP_MD* md = ssl_md(s->ssl.ctx, static_cast<int>(c->algorithm2 & 0xff));
      if (md != nullptr && EVP_MD_is_a(md, "SHA2-256")) return allowed;
      if (ret == nullptr) ret = allowed;
      continue;
    }
    return allowed;
  }
  return ret;
}
