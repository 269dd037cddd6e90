// The TLS core's calls into legacy engines: ciphers and digests for the fetchers, and the
// functional reference of a context's client-certificate engine, which may also give a client
// certificate.
#include "ssl/ssl_deprecated.h"

void tls_engine_finish(ENGINE* e) { ENGINE_finish(e); }

const EVP_CIPHER* tls_get_cipher_from_engine(int nid) {
  ENGINE* eng = ENGINE_get_cipher_engine(nid);
  if (eng == nullptr) return nullptr;
  // The cipher stays valid while the engine is registered; the lookup's reference goes.
  const EVP_CIPHER* cipher = ENGINE_get_cipher(eng, nid);
  ENGINE_finish(eng);
  return cipher;
}

const EVP_MD* tls_get_digest_from_engine(int nid) {
  ENGINE* eng = ENGINE_get_digest_engine(nid);
  if (eng == nullptr) return nullptr;
  const EVP_MD* md = ENGINE_get_digest(eng, nid);
  ENGINE_finish(eng);
  return md;
}

int tls_engine_load_ssl_client_cert(SSL_CONNECTION* s, X509** px509, EVP_PKEY** ppkey) {
  return ENGINE_load_ssl_client_cert(
      s->ssl.ctx->client_cert_engine, &s->ssl,
      reinterpret_cast<STACK_OF_X509_NAME*>(SSL_get_client_ca_names(&s->ssl)), px509, ppkey,
      nullptr, nullptr, nullptr);
}
