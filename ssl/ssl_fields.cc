// The plain settings of contexts and connections: trust store, ticket count, early-data
// limits and the handshake's callbacks, stored as given and read back.
#include <atomic>
#include <cstring>

#include "internal/mem.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/ssl_local.h"
#include "tessrel/x509_vfy.h"

namespace {

// Keeps per-context and per-connection settings, most of them by a bare store and load. The
// context functions work on the SSL_CTX directly, while the connection ones first resolve the SSL
// to its SSL_CONNECTION; when that gives null, setters change nothing and getters fall back to 0
// or null. More happens for the trust store, whose references change hands, and for the ALPN list,
// which is checked and copied. The certificate-type getters share one helper that hands out the
// stored list itself, not a copy, so callers must not free it.
int get0_cert_type(unsigned char* list, size_t list_len, unsigned char** out, size_t* len) {
  // Both out pointers are required; with either missing, neither is written.
  if (out == nullptr || len == nullptr) return 0;
  *out = list;
  *len = list_len;
  return 1;
}

}  // namespace

extern "C" {

void SSL_CTX_set_quiet_shutdown(SSL_CTX* ctx, int mode) { ctx->quiet_shutdown = mode; }
int SSL_CTX_get_quiet_shutdown(const SSL_CTX* ctx) { return ctx->quiet_shutdown; }

int SSL_CTX_set_ex_data(SSL_CTX* ctx, int idx, void* data) {
  return CRYPTO_set_ex_data(&ctx->ex_data, idx, data);
}
void* SSL_CTX_get_ex_data(const SSL_CTX* ctx, int idx) {
  return CRYPTO_get_ex_data(&ctx->ex_data, idx);
}

X509_STORE* SSL_CTX_get_cert_store(const SSL_CTX* ctx) { return ctx->cert_store; }

// Takes over the caller's reference and drops the one on the previous store. A null store leaves
// the context without one.
void SSL_CTX_set_cert_store(SSL_CTX* ctx, X509_STORE* store) {
  X509_STORE_free(ctx->cert_store);
  ctx->cert_store = store;
}

void SSL_CTX_set1_cert_store(SSL_CTX* ctx, X509_STORE* store) {
  // The reference is taken before the setter frees the old store, so setting the store already in
  // place is harmless: a count of 1 goes to 2, then back to 1. The caller keeps its own reference.
  if (store != nullptr) (void)X509_STORE_up_ref(store);
  SSL_CTX_set_cert_store(ctx, store);
}

int SSL_CTX_load_verify_file(SSL_CTX* ctx, const char* file) {
  // The file and URI loaders pass on the context's library context and property query; the
  // directory loader takes neither.
  return X509_STORE_load_file_ex(ctx->cert_store, file, ctx->libctx, ctx->propq);
}

int SSL_CTX_load_verify_dir(SSL_CTX* ctx, const char* dir) {
  return X509_STORE_load_path(ctx->cert_store, dir);
}

int SSL_CTX_load_verify_store(SSL_CTX* ctx, const char* uri) {
  return X509_STORE_load_store_ex(ctx->cert_store, uri, ctx->libctx, ctx->propq);
}

int SSL_CTX_load_verify_locations(SSL_CTX* ctx, const char* file, const char* path) {
  // Naming no source at all is a failure, not an empty success.
  if (file == nullptr && path == nullptr) return 0;
  if (file != nullptr && !SSL_CTX_load_verify_file(ctx, file)) return 0;
  // The file is loaded first, and nothing is undone here if the directory then fails, so a 0 can
  // leave the file's certificates in the store.
  if (path != nullptr && !SSL_CTX_load_verify_dir(ctx, path)) return 0;
  return 1;
}

void SSL_CTX_set_psk_client_callback(SSL_CTX* ctx, SSL_psk_client_cb_func cb) {
  ctx->psk_client_callback = cb;
}
void SSL_CTX_set_psk_server_callback(SSL_CTX* ctx, SSL_psk_server_cb_func cb) {
  ctx->psk_server_callback = cb;
}
void SSL_CTX_set_psk_find_session_callback(SSL_CTX* ctx, SSL_psk_find_session_cb_func cb) {
  ctx->psk_find_session_cb = cb;
}
void SSL_CTX_set_psk_use_session_callback(SSL_CTX* ctx, SSL_psk_use_session_cb_func cb) {
  ctx->psk_use_session_cb = cb;
}

int SSL_CTX_set_num_tickets(SSL_CTX* ctx, size_t num_tickets) {
  // No range check is made, so the result is 1 for every count.
  ctx->num_tickets = num_tickets;
  return 1;
}
size_t SSL_CTX_get_num_tickets(const SSL_CTX* ctx) { return ctx->num_tickets; }

int SSL_CTX_set_max_early_data(SSL_CTX* ctx, uint32_t max_early_data) {
  ctx->max_early_data = max_early_data;
  return 1;
}
uint32_t SSL_CTX_get_max_early_data(const SSL_CTX* ctx) { return ctx->max_early_data; }

int SSL_CTX_set_recv_max_early_data(SSL_CTX* ctx, uint32_t recv_max_early_data) {
  ctx->recv_max_early_data = recv_max_early_data;
  return 1;
}
uint32_t SSL_CTX_get_recv_max_early_data(const SSL_CTX* ctx) { return ctx->recv_max_early_data; }

void SSL_CTX_set_post_handshake_auth(SSL_CTX* ctx, int val) { ctx->pha_enabled = val; }

void SSL_CTX_set_keylog_callback(SSL_CTX* ctx, SSL_CTX_keylog_cb_func cb) {
  ctx->keylog_callback = cb;
}
SSL_CTX_keylog_cb_func SSL_CTX_get_keylog_callback(const SSL_CTX* ctx) {
  return ctx->keylog_callback;
}

void SSL_CTX_set_allow_early_data_cb(SSL_CTX* ctx, SSL_allow_early_data_cb_fn cb, void* arg) {
  ctx->allow_early_data_cb = cb;
  // The argument is kept as a bare pointer; the context takes no ownership of it here.
  ctx->allow_early_data_cb_data = arg;
}

int SSL_CTX_set1_client_cert_type(SSL_CTX* ctx, const unsigned char* val, size_t len) {
  // Passes the addresses of both the list and its length, so the helper can update the pair
  // together.
  return ssl_set1_cert_types(&ctx->client_cert_type, &ctx->client_cert_type_len, val, len);
}
int SSL_CTX_set1_server_cert_type(SSL_CTX* ctx, const unsigned char* val, size_t len) {
  return ssl_set1_cert_types(&ctx->server_cert_type, &ctx->server_cert_type_len, val, len);
}
int SSL_CTX_get0_client_cert_type(const SSL_CTX* ctx, unsigned char** t, size_t* len) {
  return get0_cert_type(ctx->client_cert_type, ctx->client_cert_type_len, t, len);
}
int SSL_CTX_get0_server_cert_type(const SSL_CTX* ctx, unsigned char** t, size_t* len) {
  return get0_cert_type(ctx->server_cert_type, ctx->server_cert_type_len, t, len);
}

// Returns 0 on success and 1 on failure.
int SSL_CTX_set_alpn_protos(SSL_CTX* ctx, const unsigned char* protos, unsigned int protos_len) {
  // A null or empty list clears the setting and counts as success, hence 0.
  if (protos == nullptr || protos_len == 0) {
    TSRL_free(ctx->alpn);
    ctx->alpn = nullptr;
    ctx->alpn_len = 0;
    return 0;
  }
  // A single byte could only be a length with no name after it. The loop below would refuse it as
  // well; this just answers early.
  if (protos_len == 1) return 1;
  // Entries of a length byte (1..255) and that many bytes, ending exactly at the end.
  size_t at = 0;
  // Each step jumps over one length byte and its name. For "h2" and "http/1.1", 12 bytes in all,
  // the offset goes 0, 3, 12 and ends exactly at the end. Were the list cut to 11 bytes, the
  // offset would still reach 12 and the check after the loop would refuse it.
  while (at < protos_len) {
    // Empty protocol names are not allowed.
    if (protos[at] == 0) return 1;
    at += 1 + static_cast<size_t>(protos[at]);
  }
  if (at != protos_len) return 1;
  // The copy is made before the old list is freed, so a failed allocation leaves the previous
  // setting intact, and the input may even point into the old list.
  auto* copy = static_cast<unsigned char*>(TSRL_malloc(protos_len));
  if (copy == nullptr) return 1;
  std::memcpy(copy, protos, protos_len);
  TSRL_free(ctx->alpn);
  ctx->alpn = copy;
  ctx->alpn_len = protos_len;
  return 0;
}

void SSL_set_info_callback(SSL* ssl, void (*cb)(const SSL* ssl, int type, int val)) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  if (sc != nullptr) sc->info_callback = cb;
}
// A function that takes an SSL and returns a pointer to the info callback; the outer parameter
// list belongs to that callback's type.
void (*SSL_get_info_callback(const SSL* ssl))(const SSL* ssl, int type, int val) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  return sc != nullptr ? sc->info_callback : nullptr;
}

void SSL_set_quiet_shutdown(SSL* ssl, int mode) {
  SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(ssl);
  if (sc != nullptr) sc->quiet_shutdown = mode;
}
int SSL_get_quiet_shutdown(const SSL* ssl) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(ssl);
  return sc != nullptr ? sc->quiet_shutdown : 0;
}

void SSL_set_shutdown(SSL* ssl, int mode) {
  SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(ssl);
  if (sc != nullptr) sc->shutdown = mode;
}
int SSL_get_shutdown(const SSL* ssl) {
  // QUIC objects are answered by the QUIC code before any connection lookup; the setter above has
  // no such branch.
  if (tsrl_ssl_is_quic_object(ssl)) return tsrl_quic_get_shutdown(ssl);
  const SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(ssl);
  return sc != nullptr ? sc->shutdown : 0;
}

void SSL_set_verify_result(SSL* ssl, long v) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  if (sc != nullptr) sc->verify_result = v;
}
long SSL_get_verify_result(const SSL* ssl) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  return sc != nullptr ? sc->verify_result : 0;
}

int SSL_set_ex_data(SSL* ssl, int idx, void* data) {
  // Application data sits on the SSL object itself, so no connection lookup is needed.
  return CRYPTO_set_ex_data(&ssl->ex_data, idx, data);
}
void* SSL_get_ex_data(const SSL* ssl, int idx) { return CRYPTO_get_ex_data(&ssl->ex_data, idx); }

void SSL_set_psk_client_callback(SSL* ssl, SSL_psk_client_cb_func cb) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  if (sc != nullptr) sc->psk_client_callback = cb;
}
void SSL_set_psk_server_callback(SSL* ssl, SSL_psk_server_cb_func cb) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  if (sc != nullptr) sc->psk_server_callback = cb;
}
void SSL_set_psk_find_session_callback(SSL* ssl, SSL_psk_find_session_cb_func cb) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  if (sc != nullptr) sc->psk_find_session_cb = cb;
}
void SSL_set_psk_use_session_callback(SSL* ssl, SSL_psk_use_session_cb_func cb) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  if (sc != nullptr) sc->psk_use_session_cb = cb;
}

int SSL_set_num_tickets(SSL* ssl, size_t num_tickets) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  // Unlike the void setters, this one reports a missing connection to the caller with 0.
  if (sc == nullptr) return 0;
  sc->num_tickets = num_tickets;
  return 1;
}
size_t SSL_get_num_tickets(const SSL* ssl) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  // A 0 can mean either no connection or a ticket count set to zero.
  return sc != nullptr ? sc->num_tickets : 0;
}

int SSL_set_max_early_data(SSL* ssl, uint32_t max_early_data) {
  // Writing goes through the TLS-only lookup, while the getter below uses the general one, so the
  // two need not accept the same objects. The receive limit follows the same pattern.
  SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(ssl);
  if (sc == nullptr) return 0;
  sc->max_early_data = max_early_data;
  return 1;
}
uint32_t SSL_get_max_early_data(const SSL* ssl) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  return sc != nullptr ? sc->max_early_data : 0;
}

int SSL_set_recv_max_early_data(SSL* ssl, uint32_t recv_max_early_data) {
  SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(ssl);
  if (sc == nullptr) return 0;
  sc->recv_max_early_data = recv_max_early_data;
  return 1;
}
uint32_t SSL_get_recv_max_early_data(const SSL* ssl) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  return sc != nullptr ? sc->recv_max_early_data : 0;
}

void SSL_set_post_handshake_auth(SSL* ssl, int val) {
  SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(ssl);
  if (sc != nullptr) sc->pha_enabled = val;
}

void SSL_set_allow_early_data_cb(SSL* ssl, SSL_allow_early_data_cb_fn cb, void* arg) {
  SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(ssl);
  // Without a connection neither field is touched, so callback and argument change only as a pair.
  if (sc == nullptr) return;
  sc->allow_early_data_cb = cb;
  sc->allow_early_data_cb_data = arg;
}

int SSL_get0_client_cert_type(const SSL* ssl, unsigned char** t, size_t* len) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  // This 0 is the same result the helper gives for a missing out pointer.
  if (sc == nullptr) return 0;
  return get0_cert_type(sc->client_cert_type, sc->client_cert_type_len, t, len);
}
int SSL_get0_server_cert_type(const SSL* ssl, unsigned char** t, size_t* len) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  if (sc == nullptr) return 0;
  return get0_cert_type(sc->server_cert_type, sc->server_cert_type_len, t, len);
}

// Does nothing: both arguments are ignored and no state changes.
void SSL_set_debug(SSL*, int) {}

}  // extern "C"
