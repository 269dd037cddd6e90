// Suites as a connection sees them: lookups through its method, and the digests of its
// pending suite for the key schedules.
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_local.h"

const SSL_CIPHER* ssl_get_cipher_by_char(SSL_CONNECTION* s, const unsigned char* ptr, int all) {
  const SSL_CIPHER* c = tsrl_ssl_of(s)->method->get_cipher_by_char(ptr);
  // Signalling values are not suites unless the caller asks for them.
  if (c == nullptr || (!all && c->valid != 1)) return nullptr;
  return c;
}

extern "C" const SSL_CIPHER* SSL_CIPHER_find(SSL* ssl, const unsigned char* ptr) {
  return ssl->method->get_cipher_by_char(ptr);
}

uint32_t ssl_get_algorithm2(SSL_CONNECTION* s) {
  if (s->s3.new_cipher == nullptr) return UINT32_MAX;
  const uint32_t alg2 = s->s3.new_cipher->algorithm2;
  if (tsrl_ssl_of(s)->method->ssl3_enc->enc_flags & kSslEncFlagSha256Prf) {
    if (alg2 == SSL_HANDSHAKE_MAC_DEFAULT) return SSL_HANDSHAKE_MAC_SHA256;
  } else if (s->s3.new_cipher->algorithm_mkey & SSL_PSK) {
    // Before TLS 1.2 the PSK suites with SHA-384 keep the MD5 and SHA-1 pair.
    if (alg2 == SSL_HANDSHAKE_MAC_SHA384) return SSL_HANDSHAKE_MAC_DEFAULT;
  }
  return alg2;
}

const EVP_MD* ssl_md(SSL_CTX* ctx, int idx) {
  idx &= SSL_HANDSHAKE_MAC_MASK;
  if (idx < 0 || idx >= SSL_MAX_DIGEST) return nullptr;
  return ctx->ssl_digest_methods[idx];
}

const EVP_MD* ssl_handshake_md(SSL_CONNECTION* s) {
  return ssl_md(tsrl_ssl_of(s)->ctx, static_cast<int>(ssl_get_algorithm2(s) & 0xff));
}

const EVP_MD* ssl_prf_md(SSL_CONNECTION* s) {
  return ssl_md(tsrl_ssl_of(s)->ctx, static_cast<int>((ssl_get_algorithm2(s) >> 8) & 0xff));
}
