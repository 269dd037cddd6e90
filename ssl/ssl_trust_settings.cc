// The trust-store defaults, PSK identity hints, security policy, temporary DH keys and the
// session-ticket and ClientHello callbacks of contexts and connections.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"

namespace {

// Stores settings directly in a context, in its CERT or in a connection's CERT. Helpers that take
// a CERT hold the shared checks and ownership rules, so the context and connection forms of a
// setter differ only in which CERT and which policy check they pass. The connection forms first
// convert the SSL; when that yields null, setters change nothing and getters return 0 or null.
constexpr size_t kMaxPskIdentityHintLength = 256;

// Adds a lookup of the given method to the trust store and runs one command on it; the
// command's errors are dropped (a missing default location is no failure).
int add_default_lookup(SSL_CTX* ctx, X509_LOOKUP_METHOD* method, int cmd) {
  // Failing to add the lookup is the only failure reported; the command's own result is ignored.
  X509_LOOKUP* lookup = X509_STORE_add_lookup(ctx->cert_store, method);
  if (lookup == nullptr) return 0;
  // The mark confines the cleanup to errors raised by the command, so entries the caller already
  // had in the queue survive.
  ERR_set_mark();
  (void)X509_LOOKUP_ctrl_ex(lookup, cmd, nullptr, X509_FILETYPE_DEFAULT, nullptr, ctx->libctx,
                            ctx->propq);
  ERR_pop_to_mark();
  return 1;
}

int set_hint(CERT* c, const char* hint) {
  // The scan stops after 257 bytes, however long the string is: a hint of 256 characters is
  // accepted, one of 257 is refused.
  if (hint != nullptr && strnlen(hint, kMaxPskIdentityHintLength + 1) > kMaxPskIdentityHintLength)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_DATA_LENGTH_TOO_LONG);
  char* copy = nullptr;
  // Copying before the old hint is freed means a failed allocation leaves the previous hint in
  // place. A null hint skips the copy and clears the stored one.
  if (hint != nullptr && (copy = TSRL_strdup(hint)) == nullptr) return 0;
  TSRL_free(c->psk_identity_hint);
  c->psk_identity_hint = copy;
  return 1;
}

// A temporary DH key replaces the set's one only when the security policy accepts its size;
// a refused key stays the caller's.
template <typename Check>
int set0_tmp_dh(CERT* c, EVP_PKEY* dhpkey, Check allowed) {
  if (!allowed(EVP_PKEY_get_security_bits(dhpkey)))
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_DH_KEY_TOO_SMALL);
  // The old key is released only once the new one has passed, so a refusal leaves the current key
  // in use.
  EVP_PKEY_free(c->dh_tmp);
  c->dh_tmp = dhpkey;
  return 1;
}

}  // namespace

extern "C" {

// Unlike the three single-lookup setters below, this returns the store's own result.
int SSL_CTX_set_default_verify_paths(SSL_CTX* ctx) {
  return X509_STORE_set_default_paths_ex(ctx->cert_store, ctx->libctx, ctx->propq);
}

int SSL_CTX_set_default_verify_dir(SSL_CTX* ctx) {
  return add_default_lookup(ctx, X509_LOOKUP_hash_dir(), X509_L_ADD_DIR);
}

int SSL_CTX_set_default_verify_file(SSL_CTX* ctx) {
  return add_default_lookup(ctx, X509_LOOKUP_file(), X509_L_FILE_LOAD);
}

int SSL_CTX_set_default_verify_store(SSL_CTX* ctx) {
  return add_default_lookup(ctx, X509_LOOKUP_store(), X509_L_ADD_STORE);
}

int SSL_CTX_use_psk_identity_hint(SSL_CTX* ctx, const char* hint) {
  return set_hint(ctx->cert, hint);
}

int SSL_use_psk_identity_hint(SSL* s, const char* hint) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? set_hint(sc->cert, hint) : 0;
}

void SSL_CTX_set_security_level(SSL_CTX* ctx, int level) { ctx->cert->sec_level = level; }
int SSL_CTX_get_security_level(const SSL_CTX* ctx) { return ctx->cert->sec_level; }
void SSL_CTX_set_security_callback(SSL_CTX* ctx, SSL_security_cb_func cb) {
  ctx->cert->sec_cb = cb;
}
SSL_security_cb_func SSL_CTX_get_security_callback(const SSL_CTX* ctx) { return ctx->cert->sec_cb; }
void SSL_CTX_set0_security_ex_data(SSL_CTX* ctx, void* ex) { ctx->cert->sec_ex = ex; }
void* SSL_CTX_get0_security_ex_data(const SSL_CTX* ctx) { return ctx->cert->sec_ex; }

void SSL_set_security_level(SSL* s, int level) {
  if (SSL_CONNECTION* sc = tsrl_ssl_connection(s)) sc->cert->sec_level = level;
}
// A result of 0 can be a real level 0 or an SSL that gave no connection.
int SSL_get_security_level(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? sc->cert->sec_level : 0;
}
void SSL_set_security_callback(SSL* s, SSL_security_cb_func cb) {
  if (SSL_CONNECTION* sc = tsrl_ssl_connection(s)) sc->cert->sec_cb = cb;
}
SSL_security_cb_func SSL_get_security_callback(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? sc->cert->sec_cb : nullptr;
}
// The pointer is kept as given, neither copied nor freed here, so the caller must keep its target
// alive while it is in use.
void SSL_set0_security_ex_data(SSL* s, void* ex) {
  if (SSL_CONNECTION* sc = tsrl_ssl_connection(s)) sc->cert->sec_ex = ex;
}
void* SSL_get0_security_ex_data(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? sc->cert->sec_ex : nullptr;
}

int SSL_CTX_set0_tmp_dh_pkey(SSL_CTX* ctx, EVP_PKEY* dhpkey) {
  return set0_tmp_dh(ctx->cert, dhpkey, [ctx, dhpkey](int bits) {
    return ssl_ctx_security_check(ctx, kSslSecOpTmpDh, bits, 0, dhpkey) != 0;
  });
}

int SSL_set0_tmp_dh_pkey(SSL* s, EVP_PKEY* dhpkey) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  // Returning before set0_tmp_dh leaves the key with the caller, just as a policy refusal does.
  if (sc == nullptr) return 0;
  return set0_tmp_dh(sc->cert, dhpkey, [sc, dhpkey](int bits) {
    return ssl_security_check(sc, kSslSecOpTmpDh, bits, 0, dhpkey) != 0;
  });
}

// Replaces both callbacks and their argument together. When opening a ticket, tls_open_ticket
// reads dec_cb and arg from the connection's session_ctx, and a null dec_cb leaves the ticket's
// status as decryption set it.
int SSL_CTX_set_session_ticket_cb(SSL_CTX* ctx, SSL_CTX_generate_session_ticket_fn gen_cb,
                                  SSL_CTX_decrypt_session_ticket_fn dec_cb, void* arg) {
  ctx->generate_ticket_cb = gen_cb;
  ctx->decrypt_ticket_cb = dec_cb;
  ctx->ticket_cb_data = arg;
  return 1;
}

void SSL_CTX_set_client_hello_cb(SSL_CTX* ctx, SSL_client_hello_cb_fn cb, void* arg) {
  ctx->client_hello_cb = cb;
  ctx->client_hello_cb_arg = arg;
}

}  // extern "C"
