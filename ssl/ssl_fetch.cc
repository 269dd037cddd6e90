// The TLS core's fetches of cipher and digest implementations: an engine's implementation
// first, else the providers', and references taken and dropped only on fetched objects.
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_deprecated.h"
#include "ssl/ssl_local.h"
#include "tessrel/engine.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/objects.h"
#include "tessrel/params.h"

// Looks up ciphers and digests by NID and gives callers matching up-ref and free helpers. Those
// helpers ask whether an object has a provider and leave the ones without it uncounted, so callers
// can handle both kinds alike. A null lookup result means no usable implementation was found, and
// errors raised by the provider fetch do not stay on the queue. KDF contexts are built here too,
// from a KDF kept on the context or from one fetched for the call.
const EVP_CIPHER* ssl_evp_cipher_fetch(TSRL_LIB_CTX* libctx, int nid, const char* properties) {
  if (const EVP_CIPHER* cipher = tls_get_cipher_from_engine(nid)) return cipher;
  ERR_set_mark();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(libctx, OBJ_nid2sn(nid), properties);
  if (cipher) {
    // A decrypt-only implementation is never used for TLS.
    int decrypt_only = 0;
    TSRL_PARAM params[] = {TSRL_PARAM_construct_int("decrypt-only", &decrypt_only),
                           TSRL_PARAM_construct_end()};
    // The query writes its answer through the pointer in params; a cipher that cannot answer it is
    // kept.
    if (EVP_CIPHER_get_params(cipher, params) && decrypt_only) {
      EVP_CIPHER_free(cipher);
      cipher = nullptr;
    }
  }
  ERR_pop_to_mark();
  return cipher;
}

int ssl_evp_cipher_up_ref(const EVP_CIPHER* cipher) {
  if (EVP_CIPHER_get0_provider(cipher) != nullptr)
    return EVP_CIPHER_up_ref(const_cast<EVP_CIPHER*>(cipher));
  // Nothing to count without a provider, so this reports success.
  return 1;
}

void ssl_evp_cipher_free(const EVP_CIPHER* cipher) {
  if (cipher && EVP_CIPHER_get0_provider(cipher) != nullptr)
    EVP_CIPHER_free(const_cast<EVP_CIPHER*>(cipher));
}

const EVP_MD* ssl_evp_md_fetch(TSRL_LIB_CTX* libctx, int nid, const char* properties) {
  if (const EVP_MD* md = tls_get_digest_from_engine(nid)) return md;
  // Errors raised after the mark are dropped by the pop, so an unavailable digest shows only as
  // null.
  ERR_set_mark();
  EVP_MD* md = EVP_MD_fetch(libctx, OBJ_nid2sn(nid), properties);
  ERR_pop_to_mark();
  return md;
}

int ssl_evp_md_up_ref(const EVP_MD* md) {
  if (EVP_MD_get0_provider(md) != nullptr) return EVP_MD_up_ref(const_cast<EVP_MD*>(md));
  return 1;
}

void ssl_evp_md_free(const EVP_MD* md) {
  if (md && EVP_MD_get0_provider(md) != nullptr) EVP_MD_free(const_cast<EVP_MD*>(md));
}

EVP_KDF_CTX* ssl_kdf_ctx_new(SSL_CTX* ctx, TsrlSslKdf which) {
  const bool tls13 = which == TsrlSslKdf::kTls13;
  if (EVP_KDF* kept = tls13 ? ctx->tls13_kdf : ctx->tls1_prf_kdf) return EVP_KDF_CTX_new(kept);
  EVP_KDF* kdf = EVP_KDF_fetch(ctx->libctx, tls13 ? "TLS13-KDF" : "TLS1-PRF", ctx->propq);
  EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
  // The new KDF context holds its own reference, so the fetched one can go at once.
  EVP_KDF_free(kdf);
  return kctx;
}
