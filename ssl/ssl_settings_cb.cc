// The session-id, verification and callback settings that travel through the callback
// controls, the record layer's read-ahead flag, and the certificate callbacks and key checks.
#include "internal/err_raise.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"
#include "tessrel/params.h"

namespace {

// Passes callbacks and the read-ahead flag on to the code that keeps them, and checks that a
// certificate and its private key belong together. The callback setters go through the callback
// controls, the certificate callbacks go to the CERT of the context or connection, and read-ahead
// is both stored and sent to the record layer. Both public key checks end in one helper, which
// works on the CERT's current key slot.
int check_private_key(const CERT* c) {
  // A missing CERT counts as a missing certificate. The certificate is tested before the key, so
  // with neither set the error names the certificate.
  if (c == nullptr || c->key->x509 == nullptr)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_NO_CERTIFICATE_ASSIGNED);
  if (c->key->privatekey == nullptr)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_NO_PRIVATE_KEY_ASSIGNED);
  return X509_check_private_key(c->key->x509, c->key->privatekey);
}

}  // namespace

extern "C" {

// The control takes a generic function pointer, so the receiver must cast it back to this exact
// type before calling it.
void SSL_set_msg_callback(SSL* s, void (*cb)(int write_p, int version, int content_type,
                                             const void* buf, size_t len, SSL* ssl, void* arg)) {
  (void)SSL_callback_ctrl(s, SSL_CTRL_SET_MSG_CALLBACK, reinterpret_cast<void (*)()>(cb));
}

void SSL_set_not_resumable_session_callback(SSL* s, int (*cb)(SSL* ssl, int is_forward_secure)) {
  (void)SSL_callback_ctrl(s, SSL_CTRL_SET_NOT_RESUMABLE_SESSION_CALLBACK,
                          reinterpret_cast<void (*)()>(cb));
}

void SSL_CTX_set_not_resumable_session_callback(SSL_CTX* ctx,
                                                int (*cb)(SSL* ssl, int is_forward_secure)) {
  (void)SSL_CTX_callback_ctrl(ctx, SSL_CTRL_SET_NOT_RESUMABLE_SESSION_CALLBACK,
                              reinterpret_cast<void (*)()>(cb));
}

// The read record layer takes the flag when it is made from the connection's settings.
void SSL_set_read_ahead(SSL* s, int yes) {
  SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(s);
  if (sc == nullptr) return;
  // Stored as well as passed on, so that the getter and a record layer made later see the value.
  sc->rlayer.read_ahead = yes;
  // The parameter holds the address of the local yes, so the array must not be used after this
  // function returns.
  const TSRL_PARAM settings[] = {TSRL_PARAM_construct_int(kRlParamReadAhead, &yes),
                                 TSRL_PARAM_construct_end()};
  rlayer_pass_settings(sc, settings, false);
}

// Returns 0 both when read-ahead is off and when the handle has no TLS connection.
int SSL_get_read_ahead(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(s);
  return sc != nullptr ? sc->rlayer.read_ahead : 0;
}

void SSL_CTX_set_cert_cb(SSL_CTX* ctx, int (*cb)(SSL* ssl, void* arg), void* arg) {
  ssl_cert_set_cert_callback(ctx->cert, cb, arg);
}

void SSL_set_cert_cb(SSL* s, int (*cb)(SSL* ssl, void* arg), void* arg) {
  if (SSL_CONNECTION* sc = tsrl_ssl_connection(s)) ssl_cert_set_cert_callback(sc->cert, cb, arg);
}

void SSL_certs_clear(SSL* s) {
  if (SSL_CONNECTION* sc = tsrl_ssl_connection(s)) ssl_cert_clear_slots(sc->cert);
}

int SSL_CTX_check_private_key(const SSL_CTX* ctx) {
  // A null context becomes a null CERT, which the helper reports as no certificate assigned.
  return check_private_key(ctx != nullptr ? ctx->cert : nullptr);
}

int SSL_check_private_key(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  // A handle without a connection gets its own error, distinct from a missing certificate or key.
  if (sc == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  return check_private_key(sc->cert);
}

}  // extern "C"
