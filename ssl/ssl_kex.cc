// Key exchange over a TLS group: key pairs for a group or for the peer's parameters, the
// Diffie-Hellman and encapsulation secrets, and the step from a shared secret to the next
// secret of the key schedule, with the PSK premaster of RFC 4279 section 2.
#include <cstring>

#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_session.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/ssl.h"

namespace {

constexpr int kAlertInternalError = 80;

// A fatal key-exchange failure: internal_error with the reason.
void kex_fatal(SSL_CONNECTION* s, int reason) {
  ssl_handshake_fatal(s, kAlertInternalError, reason);
}

// A secret in the library's memory, wiped when freed.
struct Secret {
  // The length is filled in by a size query before the memory exists, so a failure between the two
  // leaves p null and nothing to free.
  unsigned char* p = nullptr;
  size_t len = 0;
  ~Secret() {
    if (p != nullptr) TSRL_clear_free(p, len);
  }
  // The new owner must take len separately; the destructor then has nothing left to wipe.
  unsigned char* release() {
    unsigned char* out = p;
    p = nullptr;
    return out;
  }
};

// Hands a shared secret on: into the key schedule at once, or kept as the premaster secret.
int use_secret(SSL_CONNECTION* s, Secret* secret, int gensecret) {
  // Ownership stays with the Secret here: ssl_gensecret at most wipes the bytes, and the
  // destructor frees them once.
  if (gensecret) return ssl_gensecret(s, secret->p, secret->len);
  // A premaster left from an earlier exchange is wiped before its pointer is replaced.
  if (s->s3.pms != nullptr) TSRL_clear_free(s->s3.pms, s->s3.pmslen);
  s->s3.pmslen = secret->len;
  s->s3.pms = secret->release();
  return 1;
}

// A key context for the group with its group name set, initialised by init.
EVP_PKEY* group_key(SSL_CONNECTION* s, uint16_t group_id, bool params_only) {
  // Makes a key pair, or with params_only just the group's parameters. In the latter case an
  // unknown group or a failed generation quietly gives null for the caller to judge, while a key
  // pair's failure ends the handshake. A refused group name is fatal for both.
  SSL_CTX* sctx = s->ssl.ctx;
  const TLS_GROUP_ENTRY* g = tls1_group_by_id(sctx, group_id);
  if (g == nullptr) {
    if (!params_only) kex_fatal(s, ERR_R_INTERNAL_ERROR);
    return nullptr;
  }
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(sctx->libctx, g->algorithm, sctx->propq);
  // Set up before the null test, as freeing a null context does nothing; it covers every return
  // below.
  auto free_ctx = tsrl::scope_exit([&] { EVP_PKEY_CTX_free(pctx); });
  if (pctx == nullptr) {
    if (!params_only) kex_fatal(s, ERR_R_EVP_LIB);
    return nullptr;
  }
  if ((params_only ? EVP_PKEY_paramgen_init(pctx) : EVP_PKEY_keygen_init(pctx)) <= 0) {
    if (!params_only) kex_fatal(s, ERR_R_EVP_LIB);
    return nullptr;
  }
  // A length of 0 makes the constructor measure the string itself.
  const TSRL_PARAM params[] = {TSRL_PARAM_construct_utf8_string("group", g->realname, 0),
                               TSRL_PARAM_construct_end()};
  if (EVP_PKEY_CTX_set_params(pctx, params) <= 0) {
    kex_fatal(s, ERR_R_EVP_LIB);
    return nullptr;
  }
  EVP_PKEY* pkey = nullptr;
  if ((params_only ? EVP_PKEY_paramgen(pctx, &pkey) : EVP_PKEY_keygen(pctx, &pkey)) <= 0) {
    EVP_PKEY_free(pkey);
    if (!params_only) kex_fatal(s, ERR_R_EVP_LIB);
    return nullptr;
  }
  return pkey;
}

// The method's master-secret operation into the session.
int master_secret(SSL_CONNECTION* s, unsigned char* pms, size_t pmslen, size_t* master_len) {
  const ssl3_enc_method* enc = s->ssl.method->ssl3_enc;
  if (enc->generate_master_secret == nullptr)
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  // The secret goes straight into the session's master_key, while its length comes back through
  // master_len, so the caller can store it only on success.
  return tsrl::bridge::call(enc->generate_master_secret, s, s->session->master_key, pms, pmslen,
                            master_len);
}

}  // namespace

void ssl_handshake_fatal(SSL_CONNECTION* s, int alert, int reason) {
  ERR_raise(ERR_LIB_SSL, reason);
  tsrl_statem_send_fatal(s, alert);
}

EVP_PKEY* ssl_generate_pkey_group(SSL_CONNECTION* s, uint16_t group_id) {
  return group_key(s, group_id, false);
}

EVP_PKEY* ssl_generate_param_group(SSL_CONNECTION* s, uint16_t group_id) {
  return group_key(s, group_id, true);
}

// Makes a key pair with the parameters of pm, typically the peer's key. Unlike
// ssl_generate_pkey_group it raises no alert, so the caller must handle a null result.
EVP_PKEY* ssl_generate_pkey(SSL_CONNECTION* s, EVP_PKEY* pm) {
  if (pm == nullptr) return nullptr;
  SSL_CTX* sctx = s->ssl.ctx;
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(sctx->libctx, pm, sctx->propq);
  auto free_ctx = tsrl::scope_exit([&] { EVP_PKEY_CTX_free(pctx); });
  EVP_PKEY* pkey = nullptr;
  if (pctx == nullptr || EVP_PKEY_keygen_init(pctx) <= 0 || EVP_PKEY_keygen(pctx, &pkey) <= 0) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}

// Derives in two steps, first for the size and then for the secret itself. Each failure sends the
// fatal alert here, so a caller that gets 0 need not raise another.
int ssl_derive(SSL_CONNECTION* s, EVP_PKEY* privkey, EVP_PKEY* pubkey, int gensecret) {
  if (privkey == nullptr || pubkey == nullptr) {
    kex_fatal(s, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  SSL_CTX* sctx = s->ssl.ctx;
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(sctx->libctx, privkey, sctx->propq);
  auto free_ctx = tsrl::scope_exit([&] { EVP_PKEY_CTX_free(pctx); });
  Secret secret;
  if (pctx == nullptr || EVP_PKEY_derive_init(pctx) <= 0 ||
      EVP_PKEY_derive_set_peer(pctx, pubkey) <= 0 ||
      EVP_PKEY_derive(pctx, nullptr, &secret.len) <= 0) {
    kex_fatal(s, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // TLS 1.3 keeps the leading zeros of a finite-field secret (RFC 8446 section 7.4.1).
  if (tsrl_ssl_connection_is_tls13(s) && EVP_PKEY_is_a(privkey, "DH") &&
      EVP_PKEY_CTX_set_dh_pad(pctx, 1) <= 0) {
    kex_fatal(s, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  secret.p = static_cast<unsigned char*>(TSRL_malloc(secret.len));
  if (secret.p == nullptr) {
    kex_fatal(s, ERR_R_CRYPTO_LIB);
    return 0;
  }
  // The call replaces the size by the true length. Without padding a finite-field secret loses its
  // leading zeros: with a 256-byte prime and one zero byte in front it has 255 bytes, while TLS
  // 1.3 keeps 256.
  if (EVP_PKEY_derive(pctx, secret.p, &secret.len) <= 0) {
    kex_fatal(s, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return use_secret(s, &secret, gensecret);
}

// Makes a fresh secret for the peer's key along with the ciphertext that carries it. The caller
// owns the ciphertext after success; on failure neither output is touched.
int ssl_encapsulate(SSL_CONNECTION* s, EVP_PKEY* pubkey, unsigned char** ctp, size_t* ctlenp,
                    int gensecret) {
  if (pubkey == nullptr) {
    kex_fatal(s, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  SSL_CTX* sctx = s->ssl.ctx;
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(sctx->libctx, pubkey, sctx->propq);
  auto free_ctx = tsrl::scope_exit([&] { EVP_PKEY_CTX_free(pctx); });
  Secret secret;
  size_t ctlen = 0;
  if (pctx == nullptr || EVP_PKEY_encapsulate_init(pctx, nullptr) <= 0 ||
      EVP_PKEY_encapsulate(pctx, nullptr, &ctlen, nullptr, &secret.len) <= 0 || ctlen == 0 ||
      secret.len == 0) {
    kex_fatal(s, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  tsrl::Owned<unsigned char> ct(static_cast<unsigned char*>(TSRL_malloc(ctlen)));
  secret.p = static_cast<unsigned char*>(TSRL_malloc(secret.len));
  if (ct == nullptr || secret.p == nullptr) {
    kex_fatal(s, ERR_R_CRYPTO_LIB);
    return 0;
  }
  if (EVP_PKEY_encapsulate(pctx, ct.get(), &ctlen, secret.p, &secret.len) <= 0) {
    kex_fatal(s, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // The secret is put to use before the ciphertext is handed out, so a key-schedule failure frees
  // the ciphertext here.
  if (!use_secret(s, &secret, gensecret)) return 0;
  *ctp = ct.release();
  *ctlenp = ctlen;
  return 1;
}

// The receiving side of ssl_encapsulate: recovers the same secret from the peer's ciphertext,
// which remains the caller's.
int ssl_decapsulate(SSL_CONNECTION* s, EVP_PKEY* privkey, const unsigned char* ct, size_t ctlen,
                    int gensecret) {
  if (privkey == nullptr) {
    kex_fatal(s, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  SSL_CTX* sctx = s->ssl.ctx;
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_pkey(sctx->libctx, privkey, sctx->propq);
  auto free_ctx = tsrl::scope_exit([&] { EVP_PKEY_CTX_free(pctx); });
  Secret secret;
  if (pctx == nullptr || EVP_PKEY_decapsulate_init(pctx, nullptr) <= 0 ||
      EVP_PKEY_decapsulate(pctx, nullptr, &secret.len, ct, ctlen) <= 0) {
    kex_fatal(s, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  secret.p = static_cast<unsigned char*>(TSRL_malloc(secret.len));
  if (secret.p == nullptr) {
    kex_fatal(s, ERR_R_CRYPTO_LIB);
    return 0;
  }
  if (EVP_PKEY_decapsulate(pctx, secret.p, &secret.len, ct, ctlen) <= 0) {
    kex_fatal(s, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  return use_secret(s, &secret, gensecret);
}

// Turns the premaster, combined with the PSK where the cipher uses one, into the session's master
// secret. Whatever the outcome, the PSK is consumed and pms wiped; free_pms decides whether its
// memory is released too.
int ssl_generate_master_secret(SSL_CONNECTION* s, unsigned char* pms, size_t pmslen, int free_pms) {
  const uint32_t alg_k = s->s3.new_cipher->algorithm_mkey;
  SSL_SESSION* sess = s->session;
  size_t master_len = 0;
  int ok = 0;
  if (alg_k & SSL_PSK) {
    // Plain PSK has no other secret: its place holds as many zero bytes as the PSK has. The
    // given premaster keeps its own length for the wipe below.
    const size_t other_len = (alg_k & SSL_kPSK) ? s->s3.psklen : pmslen;
    // Two length-prefixed parts, the other secret and then the PSK. A 16-byte PSK alone gives
    // 2+16+2+16 = 36 bytes; together with a 32-byte exchange secret it gives 2+32+2+16 = 52.
    const size_t psk_pms_len = 2 + other_len + 2 + s->s3.psklen;
    auto* psk_pms = static_cast<unsigned char*>(TSRL_malloc(psk_pms_len));
    if (psk_pms != nullptr) {
      unsigned char* t = psk_pms;
      *t++ = static_cast<unsigned char>(other_len >> 8);
      *t++ = static_cast<unsigned char>(other_len);
      if (alg_k & SSL_kPSK)
        std::memset(t, 0, other_len);
      else if (other_len > 0)
        std::memcpy(t, pms, other_len);
      t += other_len;
      *t++ = static_cast<unsigned char>(s->s3.psklen >> 8);
      *t++ = static_cast<unsigned char>(s->s3.psklen);
      if (s->s3.psklen > 0) std::memcpy(t, s->s3.psk, s->s3.psklen);
    }
    // Done even if the buffer could not be allocated, so the PSK does not outlive this call; ok is
    // then still 0 and the call fails.
    if (s->s3.psk != nullptr) TSRL_clear_free(s->s3.psk, s->s3.psklen);
    s->s3.psk = nullptr;
    s->s3.psklen = 0;
    if (psk_pms != nullptr) {
      ok = master_secret(s, psk_pms, psk_pms_len, &master_len);
      TSRL_clear_free(psk_pms, psk_pms_len);
    }
  } else {
    ok = master_secret(s, pms, pmslen, &master_len);
  }
  if (ok) sess->master_key_length = static_cast<uint32_t>(master_len);
  if (pms != nullptr) {
    if (free_pms)
      TSRL_clear_free(pms, pmslen);
    else
      TESSREL_cleanse(pms, pmslen);
  }
  // On a client the stored premaster may be the very memory released above, so its pointer is
  // dropped before anything can free it again.
  if (s->server == 0) {
    s->s3.pms = nullptr;
    s->s3.pmslen = 0;
  }
  return ok ? 1 : 0;
}

// Feeds a shared secret to the version's key schedule: the handshake secret in TLS 1.3, the master
// secret before that.
int ssl_gensecret(SSL_CONNECTION* s, unsigned char* pms, size_t pmslen) {
  if (tsrl_ssl_connection_is_tls13(s)) {
    // A resumption made its early secret for the ClientHello; a full handshake has no PSK
    // (RFC 8446 section 7.1).
    if (!s->hit &&
        !tls13_generate_secret(s, ssl_handshake_md(s), nullptr, nullptr, 0, s->early_secret))
      return 0;
    return tls13_generate_handshake_secret(s, pms, pmslen) ? 1 : 0;
  }
  // The 0 leaves the memory to the caller, such as use_secret, whose Secret still owns it; the
  // bytes are already wiped on return.
  return ssl_generate_master_secret(s, pms, pmslen, 0);
}
