// RSA private keys into the certificate set of a context or connection: the key wrapped in a
// key object of its own, from an RSA object, DER bytes or a file.
#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "ssl/ssl_local.h"
#include "tessrel/err.h"
#include "tessrel/pem.h"
#include "tessrel/rsa.h"
#include "tessrel/x509.h"

namespace {

// A key object holding its own reference on rsa; none when it cannot be made.
EVP_PKEY* wrap_rsa(RSA* rsa) {
  EVP_PKEY* pkey = EVP_PKEY_new();
  if (pkey == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_EVP_LIB);
  // The set1 call takes a reference on rsa, so the caller still frees its own.
  if (EVP_PKEY_set1_RSA(pkey, rsa) <= 0) {
    EVP_PKEY_free(pkey);
    return nullptr;
  }
  return pkey;
}

RSA* read_rsa_file(const char* file, int type, pem_password_cb* cb, void* u) {
  BIO* in = BIO_new(BIO_s_file());
  if (in == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_BUF_LIB);
  // Closes the stream on each return below, including the unknown file type.
  auto free_in = tsrl::scope_exit([in] { BIO_free(in); });
  if (BIO_read_filename(in, file) <= 0) return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_SYS_LIB);
  // The DER form is the bare RSAPrivateKey structure, not a key wrapped with an algorithm
  // identifier. It takes no passphrase, so cb and u matter for PEM alone.
  if (type == SSL_FILETYPE_ASN1) {
    RSA* rsa = d2i_RSAPrivateKey_bio(in, nullptr);
    if (rsa == nullptr) ERR_raise(ERR_LIB_SSL, ERR_R_ASN1_LIB);
    return rsa;
  }
  if (type == SSL_FILETYPE_PEM) {
    RSA* rsa = PEM_read_bio_RSAPrivateKey(in, nullptr, cb, u);
    if (rsa == nullptr) ERR_raise(ERR_LIB_SSL, ERR_R_PEM_LIB);
    return rsa;
  }
  // The file is opened before its type is judged, so a file that cannot be opened reports the
  // system error even when type is wrong too.
  return TSRL_FAIL(nullptr, ERR_LIB_SSL, SSL_R_BAD_SSL_FILETYPE);
}

}  // namespace

int SSL_CTX_use_RSAPrivateKey(SSL_CTX* ctx, RSA* rsa) {
  if (rsa == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  EVP_PKEY* pkey = wrap_rsa(rsa);
  if (pkey == nullptr) return 0;
  const int ret = SSL_CTX_use_PrivateKey(ctx, pkey);
  // The slot took its own reference on pkey: the count went from 1 to 2 and falls back to 1. When
  // the set failed, this frees the wrapper together with its reference on rsa.
  EVP_PKEY_free(pkey);
  return ret;
}

int SSL_use_RSAPrivateKey(SSL* ssl, RSA* rsa) {
  if (rsa == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  EVP_PKEY* pkey = wrap_rsa(rsa);
  if (pkey == nullptr) return 0;
  // A null or unsuitable ssl is turned away in this call, after the wrapper was made, so the
  // wrapper has to be freed on that path too.
  const int ret = SSL_use_PrivateKey(ssl, pkey);
  EVP_PKEY_free(pkey);
  return ret;
}

int SSL_CTX_use_RSAPrivateKey_ASN1(SSL_CTX* ctx, const unsigned char* d, long len) {
  // The decoder moves the local copy of d, not the caller's pointer.
  RSA* rsa = d2i_RSAPrivateKey(nullptr, &d, len);
  if (rsa == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_ASN1_LIB);
  const int ret = SSL_CTX_use_RSAPrivateKey(ctx, rsa);
  // The wrapped key keeps the RSA object alive in the slot; only the reference from decoding ends
  // here.
  RSA_free(rsa);
  return ret;
}

int SSL_use_RSAPrivateKey_ASN1(SSL* ssl, const unsigned char* d, long len) {
  RSA* rsa = d2i_RSAPrivateKey(nullptr, &d, len);
  if (rsa == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_ASN1_LIB);
  const int ret = SSL_use_RSAPrivateKey(ssl, rsa);
  RSA_free(rsa);
  return ret;
}

int SSL_CTX_use_RSAPrivateKey_file(SSL_CTX* ctx, const char* file, int type) {
  // The callback and its user data are read from ctx straight away, so ctx must not be null.
  RSA* rsa = read_rsa_file(file, type, ctx->default_passwd_callback,
                           ctx->default_passwd_callback_userdata);
  if (rsa == nullptr) return 0;
  const int ret = SSL_CTX_use_RSAPrivateKey(ctx, rsa);
  RSA_free(rsa);
  return ret;
}

int SSL_use_RSAPrivateKey_file(SSL* ssl, const char* file, int type) {
  // The connection is looked up first because the passphrase callback comes from it.
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  if (sc == nullptr) return 0;
  RSA* rsa =
      read_rsa_file(file, type, sc->default_passwd_callback, sc->default_passwd_callback_userdata);
  if (rsa == nullptr) return 0;
  const int ret = SSL_use_RSAPrivateKey(ssl, rsa);
  RSA_free(rsa);
  return ret;
}
