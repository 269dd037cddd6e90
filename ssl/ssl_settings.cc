// The session-id, verification and callback settings of contexts and connections: plain
// fields and the verification parameters, with the few checks the setters make.
#include <cstring>

#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/threads.h"
#include "internal/x509_vfy.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "tessrel/asn1.h"
#include "tessrel/err.h"
#include "tessrel/x509v3.h"

namespace {

// Stores application settings in a context or in one connection and reads them back. The
// connection forms turn the SSL handle into its SSL_CONNECTION and, when there is none, return 0
// or null or do nothing. Session-id contexts and certificate-type lists are checked and copied,
// callbacks and their arguments are kept as bare pointers, and depth, purpose, trust and host
// names go to the object's X509_VERIFY_PARAM. The session-id generator is written under a lock and
// the session cache is searched under one; the other setters here take no lock themselves.
int set_sid_ctx(size_t* length, unsigned char* dst, const unsigned char* sid_ctx,
                unsigned int sid_ctx_len) {
  // Null with length 0 is accepted and empties the context. Both checks come before the first
  // write, so a refused call leaves the old value whole.
  if (sid_ctx == nullptr && sid_ctx_len > 0)
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  // dst is a fixed array inside the object, so this bound is what keeps the copy below within it.
  if (sid_ctx_len > kSslMaxSidCtxLength)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_SSL_SESSION_ID_CONTEXT_TOO_LONG);
  *length = sid_ctx_len;
  // The pointer may be null when the length is 0, and memcpy must not be given a null pointer even
  // for zero bytes.
  if (sid_ctx_len > 0) std::memcpy(dst, sid_ctx, sid_ctx_len);
  return 1;
}

int set_cert_type(SSL* s, const unsigned char* val, size_t len, bool client) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  return client ? ssl_set1_cert_types(&sc->client_cert_type, &sc->client_cert_type_len, val, len)
                : ssl_set1_cert_types(&sc->server_cert_type, &sc->server_cert_type_len, val, len);
}

}  // namespace

// Replaces an owned list of certificate types with a checked copy of val. Null with length 0
// clears the list; on any failure the old list and its length stay as they were.
int ssl_set1_cert_types(unsigned char** list, size_t* list_len, const unsigned char* val,
                        size_t len) {
  // Pointer and length must agree: null with a length, or a pointer with length 0, is refused.
  if (val == nullptr ? len != 0 : len == 0) return 0;
  bool seen[3] = {false, false, false};
  for (size_t i = 0; i < len; ++i) {
    const unsigned char t = val[i];
    // The value test must come first, since it keeps t within the three entries of seen. For
    // example {2, 0} passes, {0, 0} fails at its second byte, and {1} fails at once.
    if ((t != 0 && t != 2) || seen[t]) return 0;
    seen[t] = true;
  }
  unsigned char* copy = nullptr;
  if (val != nullptr) {
    copy = static_cast<unsigned char*>(TSRL_malloc(len));
    if (copy == nullptr) return 0;
    std::memcpy(copy, val, len);
  }
  // The old list goes only after the copy has succeeded, which keeps it on an allocation failure
  // and lets val point into that same list.
  TSRL_free(*list);
  *list = copy;
  *list_len = len;
  return 1;
}

extern "C" {

int SSL_CTX_set_session_id_context(SSL_CTX* ctx, const unsigned char* sid_ctx,
                                   unsigned int sid_ctx_len) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  return set_sid_ctx(&ctx->sid_ctx_length, ctx->sid_ctx, sid_ctx, sid_ctx_len);
}

int SSL_set_session_id_context(SSL* ssl, const unsigned char* sid_ctx, unsigned int sid_ctx_len) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(ssl);
  if (sc == nullptr) return 0;
  return set_sid_ctx(&sc->sid_ctx_length, sc->sid_ctx, sid_ctx, sid_ctx_len);
}

// Returns 0 and changes nothing if the lock cannot be taken. Null is stored like any other value.
int SSL_CTX_set_generate_session_id(SSL_CTX* ctx, GEN_SESSION_CB cb) {
  tsrl::WriteLock lk(ctx->lock);
  if (!lk) return 0;
  ctx->generate_session_id = cb;
  return 1;
}

int SSL_set_generate_session_id(SSL* s, GEN_SESSION_CB cb) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  // The lock of the object passed, which for a QUIC connection is its own.
  tsrl::WriteLock lk(s->lock);
  if (!lk) return 0;
  sc->generate_session_id = cb;
  return 1;
}

// Tells whether the session cache already holds this id for the connection's protocol version. The
// answer holds for the moment of the search: the lock is released on return and no reference to
// the session is taken.
int SSL_has_matching_session_id(const SSL* s, const unsigned char* id, unsigned int id_len) {
  if (id == nullptr && id_len > 0) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  // A longer id could not be in the cache, and it would overrun key.session_id in the copy below.
  if (sc == nullptr || id_len > kSslMaxSessionIdLength) return 0;
  // A stack record serves as the search key. Cache equality looks at version and id, so those are
  // the fields filled in; the zeroed rest also gives ids shorter than the four hashed bytes a
  // defined hash.
  SSL_SESSION key{};
  key.ssl_version = sc->version;
  key.session_id_length = id_len;
  if (id_len > 0) std::memcpy(key.session_id, id, id_len);
  SSL_CTX* ctx = sc->session_ctx;
  tsrl::ReadLock lk(ctx->lock);
  if (!lk) return 0;
  return TESSREL_LH_retrieve(ctx->sessions, &key) != nullptr ? 1 : 0;
}

// The callback is replaced even by null, unlike in SSL_set_verify.
void SSL_CTX_set_verify(SSL_CTX* ctx, int mode, SSL_verify_cb callback) {
  ctx->verify_mode = static_cast<uint32_t>(mode);
  ctx->default_verify_callback = callback;
}

void SSL_set_verify(SSL* s, int mode, SSL_verify_cb callback) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return;
  sc->verify_mode = static_cast<uint32_t>(mode);
  // A null callback keeps the one the connection has, so a caller can change the mode alone.
  if (callback != nullptr) sc->verify_callback = callback;
}

int SSL_CTX_get_verify_mode(const SSL_CTX* ctx) { return static_cast<int>(ctx->verify_mode); }

int SSL_get_verify_mode(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? static_cast<int>(sc->verify_mode) : 0;
}

SSL_verify_cb SSL_CTX_get_verify_callback(const SSL_CTX* ctx) {
  return ctx->default_verify_callback;
}

SSL_verify_cb SSL_get_verify_callback(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? sc->verify_callback : nullptr;
}

void SSL_CTX_set_verify_depth(SSL_CTX* ctx, int depth) {
  X509_VERIFY_PARAM_set_depth(ctx->param, depth);
}

void SSL_set_verify_depth(SSL* s, int depth) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc != nullptr) X509_VERIFY_PARAM_set_depth(sc->param, depth);
}

int SSL_CTX_get_verify_depth(const SSL_CTX* ctx) { return X509_VERIFY_PARAM_get_depth(ctx->param); }

int SSL_get_verify_depth(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? X509_VERIFY_PARAM_get_depth(sc->param) : 0;
}

void SSL_CTX_set_cert_verify_callback(SSL_CTX* ctx, int (*cb)(X509_STORE_CTX*, void*), void* arg) {
  ctx->app_verify_callback = cb;
  ctx->app_verify_arg = arg;
}

int SSL_CTX_set_purpose(SSL_CTX* ctx, int purpose) {
  return X509_VERIFY_PARAM_set_purpose(ctx->param, purpose);
}

int SSL_set_purpose(SSL* s, int purpose) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? X509_VERIFY_PARAM_set_purpose(sc->param, purpose) : 0;
}

int SSL_CTX_set_trust(SSL_CTX* ctx, int trust) {
  return X509_VERIFY_PARAM_set_trust(ctx->param, trust);
}

int SSL_set_trust(SSL* s, int trust) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? X509_VERIFY_PARAM_set_trust(sc->param, trust) : 0;
}

int SSL_CTX_set1_param(SSL_CTX* ctx, X509_VERIFY_PARAM* vpm) {
  return X509_VERIFY_PARAM_set1(ctx->param, vpm);
}

int SSL_set1_param(SSL* s, X509_VERIFY_PARAM* vpm) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? X509_VERIFY_PARAM_set1(sc->param, vpm) : 0;
}

// Hands out the context's own parameters, not a copy: changes made through the pointer act on the
// context, and the caller must not free it.
X509_VERIFY_PARAM* SSL_CTX_get0_param(SSL_CTX* ctx) { return ctx->param; }

X509_VERIFY_PARAM* SSL_get0_param(SSL* s) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? sc->param : nullptr;
}

// Tries the text as an IP address first and falls back to a host name when that fails. A null host
// skips the address attempt and goes straight to the name setter.
int SSL_set1_host(SSL* s, const char* host) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  // An address text is checked as an address, not as a name.
  if (host != nullptr && X509_VERIFY_PARAM_set1_ip_asc(sc->param, host)) return 1;
  return X509_VERIFY_PARAM_set1_host(sc->param, host, 0);
}

// Adds a further name, or sets the address if none is set yet. With an address already present, a
// second address text returns 0 and is not added as a name instead.
int SSL_add1_host(SSL* s, const char* host) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  if (host != nullptr) {
    // Null here means that the text is no address, and control falls through to the name case
    // below.
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host);
    if (ip != nullptr) {
      // The parameters hold one address at most.
      int ret = 0;
      if (sc->param->ip == nullptr)
        ret = X509_VERIFY_PARAM_set1_ip(sc->param, ASN1_STRING_get0_data(ip),
                                        static_cast<size_t>(ASN1_STRING_length(ip)));
      // The parsed address is owned here and is freed whether or not it was stored.
      ASN1_OCTET_STRING_free(ip);
      return ret;
    }
  }
  return X509_VERIFY_PARAM_add1_host(sc->param, host, 0);
}

void SSL_set_hostflags(SSL* s, unsigned int flags) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc != nullptr) X509_VERIFY_PARAM_set_hostflags(sc->param, flags);
}

// The string belongs to the connection's parameters, so the caller must not free it.
const char* SSL_get0_peername(SSL* s) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? X509_VERIFY_PARAM_get0_peername(sc->param) : nullptr;
}

void SSL_CTX_set_default_passwd_cb(SSL_CTX* ctx, pem_password_cb* cb) {
  ctx->default_passwd_callback = cb;
}

void SSL_CTX_set_default_passwd_cb_userdata(SSL_CTX* ctx, void* u) {
  ctx->default_passwd_callback_userdata = u;
}

pem_password_cb* SSL_CTX_get_default_passwd_cb(SSL_CTX* ctx) {
  return ctx->default_passwd_callback;
}

void* SSL_CTX_get_default_passwd_cb_userdata(SSL_CTX* ctx) {
  return ctx->default_passwd_callback_userdata;
}

void SSL_set_default_passwd_cb(SSL* s, pem_password_cb* cb) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc != nullptr) sc->default_passwd_callback = cb;
}

void SSL_set_default_passwd_cb_userdata(SSL* s, void* u) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc != nullptr) sc->default_passwd_callback_userdata = u;
}

pem_password_cb* SSL_get_default_passwd_cb(SSL* s) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? sc->default_passwd_callback : nullptr;
}

void* SSL_get_default_passwd_cb_userdata(SSL* s) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? sc->default_passwd_callback_userdata : nullptr;
}

void SSL_CTX_set_msg_callback(SSL_CTX* ctx,
                              void (*cb)(int write_p, int version, int content_type,
                                         const void* buf, size_t len, SSL* ssl, void* arg)) {
  ctx->msg_callback = cb;
}

// Needs a TLS connection object: for any other kind of handle it returns 0 and stores nothing.
int SSL_set_record_padding_callback(SSL* ssl, size_t (*cb)(SSL*, int, size_t, void*)) {
  SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(ssl);
  if (sc == nullptr) return 0;
  // The write side never sends through the kernel here, so padding is always possible.
  sc->rlayer.record_padding_cb = cb;
  return 1;
}

int SSL_set1_client_cert_type(SSL* s, const unsigned char* val, size_t len) {
  return set_cert_type(s, val, len, true);
}

int SSL_set1_server_cert_type(SSL* s, const unsigned char* val, size_t len) {
  return set_cert_type(s, val, len, false);
}

}  // extern "C"
