// Certificates and private keys into the certificate set of a context or connection: the slot
// setters with their checks, from objects, DER bytes and files, and the chain-file loader.
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"
#include "tessrel/err.h"
#include "tessrel/pem.h"
#include "tessrel/x509.h"

namespace {

// Puts x into the slot of its key type, dropping a slot key that does not belong to it.
int ssl_set_cert(CERT* c, X509* x, const SSL_CTX* ctx) {
  EVP_PKEY* pkey = X509_get0_pubkey(x);
  if (pkey == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_X509_LIB);
  size_t i = 0;
  if (ssl_cert_type_by_key(pkey, &i, ctx) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_UNKNOWN_CERTIFICATE_TYPE);
  if (i == kSslPkeyEcc && !EVP_PKEY_can_sign(pkey))
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_ECC_CERT_NOT_FOR_SIGNING);

  CERT_PKEY* cpk = &c->pkeys[i];
  if (cpk->privatekey != nullptr) {
    // The public key may lack parameters the private key has; a failed copy shows below.
    (void)EVP_PKEY_copy_parameters(pkey, cpk->privatekey);
    ERR_clear_error();
    if (!X509_check_private_key(x, cpk->privatekey)) {
      EVP_PKEY_free(cpk->privatekey);
      cpk->privatekey = nullptr;
      ERR_clear_error();
    }
  }
  if (!X509_up_ref(x)) return 0;
  X509_free(cpk->x509);
  cpk->x509 = x;
  c->key = cpk;
  return 1;
}

// Puts pkey into the slot of its type; a slot certificate it does not match refuses it.
int ssl_set_pkey(CERT* c, EVP_PKEY* pkey, const SSL_CTX* ctx) {
  size_t i = 0;
  if (ssl_cert_type_by_key(pkey, &i, ctx) == nullptr)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_UNKNOWN_CERTIFICATE_TYPE);
  CERT_PKEY* cpk = &c->pkeys[i];
  if (cpk->x509 != nullptr && !X509_check_private_key(cpk->x509, pkey)) return 0;
  if (!EVP_PKEY_up_ref(pkey)) return 0;
  EVP_PKEY_free(cpk->privatekey);
  cpk->privatekey = pkey;
  c->key = cpk;
  return 1;
}

}  // namespace

int SSL_CTX_use_certificate(SSL_CTX* ctx, X509* x) {
  if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  const int rv = ssl_security_check_cert(nullptr, ctx, x, 0, 1);
  if (rv != 1) return TSRL_FAIL(0, ERR_LIB_SSL, rv);
  return ssl_set_cert(ctx->cert, x, ctx);
}

int SSL_use_certificate(SSL* ssl, X509* x) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  if (sc == nullptr) return 0;
  if (x == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  const int rv = ssl_security_check_cert(sc, nullptr, x, 0, 1);
  if (rv != 1) return TSRL_FAIL(0, ERR_LIB_SSL, rv);
  return ssl_set_cert(sc->cert, x, ssl->ctx);
}

int SSL_CTX_use_PrivateKey(SSL_CTX* ctx, EVP_PKEY* pkey) {
  if (pkey == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  return ssl_set_pkey(ctx->cert, pkey, ctx);
}

int SSL_use_PrivateKey(SSL* ssl, EVP_PKEY* pkey) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  if (sc == nullptr) return 0;
  if (pkey == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  return ssl_set_pkey(sc->cert, pkey, ssl->ctx);
}
