// What a connection negotiated: version and kind, the server name in force, the Finished
// values, the peer's certificate, the application protocol, exported keying material and the
// cipher lists in force; and the ALPN list a client offers.
#include <algorithm>
#include <cstring>

#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_query.h"
#include "ssl/ssl_session.h"

namespace {

// Returns the full length even when the copy was cut short, so a caller can detect truncation:
// with count 4 and md_len 12, four bytes are copied and 12 is returned.
size_t copy_finished(const unsigned char* md, size_t md_len, void* buf, size_t count) {
  // A caller asking only for the length may pass no buffer.
  if (const size_t n = std::min(count, md_len); n != 0) std::memcpy(buf, md, n);
  return md_len;
}

// A wire-form protocol list: length bytes of 1..255, each followed by that many bytes, ending
// exactly at the end.
bool valid_protocol_list(const unsigned char* list, size_t len) {
  // Each step jumps over a length byte and its name. The bytes 2 'h' '2' move i from 0 to 3, equal
  // to len, and pass; 3 'h' '2' moves i to 4, past len 3, and fails.
  size_t i = 0;
  while (i < len) {
    if (list[i] == 0) return false;
    i += size_t{list[i]} + 1;
  }
  return i == len;
}

// The connection counts as a server only once a handshake function is set.
bool acts_as_server(const SSL_CONNECTION* sc) {
  return sc->handshake_func != nullptr && sc->server == 1;
}

}  // namespace

// Compares instead of subtracting, so no difference between two ids has to fit in an int.
int ssl_cipher_id_cmp(const SSL_CIPHER* a, const SSL_CIPHER* b) {
  if (a->id > b->id) return 1;
  if (a->id < b->id) return -1;
  return 0;
}

// For stacks whose elements are pointers: the comparator receives the address of each element,
// hence the extra indirection.
int ssl_cipher_ptr_id_cmp(const SSL_CIPHER* const* ap, const SSL_CIPHER* const* bp) {
  return ssl_cipher_id_cmp(*ap, *bp);
}

// The connection's own list overrides the context's. The caller gets the list itself, not a copy,
// and must not free it.
TESSREL_STACK* ssl_get_ciphers_by_id(SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return nullptr;
  if (sc->cipher_list_by_id != nullptr) return sc->cipher_list_by_id;
  if (s->ctx != nullptr) return s->ctx->cipher_list_by_id;
  return nullptr;
}

extern "C" {

// The QUIC test comes first, so such an object reports 1 rather than a TLS version word. Without a
// connection the result is 0.
int SSL_version(const SSL* s) {
  if (tsrl_ssl_is_quic_object(s)) return 1;  // QUIC version 1
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr ? sc->version : 0;
}

int SSL_is_dtls(const SSL* s) {
  if (tsrl_ssl_is_quic_object(s)) return 0;
  const SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(s);
  return sc != nullptr && tsrl_ssl_method_is_dtls(s->method) ? 1 : 0;
}

// Zero here does not imply DTLS: QUIC objects and objects without a connection give 0 from both
// this and SSL_is_dtls.
int SSL_is_tls(const SSL* s) {
  if (tsrl_ssl_is_quic_object(s)) return 0;
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr && !tsrl_ssl_method_is_dtls(sc->ssl.method) ? 1 : 0;
}

int SSL_is_quic(const SSL* s) { return tsrl_ssl_is_quic_object(s) ? 1 : 0; }

size_t SSL_get_finished(const SSL* s, void* buf, size_t count) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  // The Finished value this side sent last.
  if (sc->server)
    return copy_finished(sc->s3.previous_server_finished, sc->s3.previous_server_finished_len, buf,
                         count);
  return copy_finished(sc->s3.previous_client_finished, sc->s3.previous_client_finished_len, buf,
                       count);
}

// Mirror of SSL_get_finished: the same two stored values with the roles swapped, so a server reads
// the client's value and a client the server's.
size_t SSL_get_peer_finished(const SSL* s, void* buf, size_t count) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  if (sc->server)
    return copy_finished(sc->s3.previous_client_finished, sc->s3.previous_client_finished_len, buf,
                         count);
  return copy_finished(sc->s3.previous_server_finished, sc->s3.previous_server_finished_len, buf,
                       count);
}

// Takes no reference: the certificate belongs to the session, and a caller who needs it for longer
// must take its own reference.
X509* SSL_get0_peer_certificate(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || sc->session == nullptr) return nullptr;
  return sc->session->peer;
}

TESSREL_STACK* SSL_get_peer_cert_chain(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || sc->session == nullptr) return nullptr;
  return sc->session->peer_chain;
}

// The answer depends on role, protocol version, resumption and how far the handshake has come, so
// the same connection can give different names over time. The string stays owned by the connection
// or its session.
const char* SSL_get_servername(const SSL* s, const int type) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || type != TLSEXT_NAMETYPE_host_name) return nullptr;
  const SSL_SESSION* sess = sc->session;
  const bool tls13 = tsrl_ssl_connection_is_tls13(sc);
  if (acts_as_server(sc)) {
    // A resumed pre-TLS 1.3 handshake keeps the name of the session.
    if (sc->hit && !tls13) return sess != nullptr ? sess->hostname : nullptr;
    // In TLS 1.3 the name belongs to each handshake and not to the session, so even a resumed one
    // uses what this connection received.
    return sc->ext.hostname;
  }
  // Before the handshake, a name set on the connection wins over that of a session to be resumed.
  // A TLS 1.3 session's name is not used as a substitute.
  if (tsrl_ssl_in_before(sc)) {
    if (sc->ext.hostname != nullptr) return sc->ext.hostname;
    if (sess != nullptr && sess->ssl_version != TLS1_3_VERSION) return sess->hostname;
    return nullptr;
  }
  // Once a resumption below TLS 1.3 is accepted the order reverses: if the connection asked for
  // "b" and the session holds "a", the answer was "b" before the handshake and is "a" now.
  if (!tls13 && sc->hit && sess != nullptr && sess->hostname != nullptr) return sess->hostname;
  return sc->ext.hostname;
}

// Success is 0 and failure is 1, the reverse of most setters in this API.
int SSL_set_alpn_protos(SSL* s, const unsigned char* protos, unsigned int protos_len) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 1;
  // An empty list is a valid request: it drops the stored one, so no protocols remain set.
  if (protos == nullptr || protos_len == 0) {
    TSRL_free(sc->ext.alpn);
    sc->ext.alpn = nullptr;
    sc->ext.alpn_len = 0;
    return 0;
  }
  // The shortest possible entry is two bytes, a length of 1 and one character.
  if (protos_len < 2 || !valid_protocol_list(protos, protos_len)) return 1;
  // Copying before freeing keeps the old list intact if allocation fails, and also allows protos
  // to point into the list being replaced.
  auto* copy = static_cast<unsigned char*>(TSRL_memdup(protos, protos_len));
  if (copy == nullptr) return 1;
  TSRL_free(sc->ext.alpn);
  sc->ext.alpn = copy;
  sc->ext.alpn_len = protos_len;
  return 0;
}

void SSL_CTX_set_alpn_select_cb(SSL_CTX* ctx, SSL_CTX_alpn_select_cb_func cb, void* arg) {
  ctx->alpn_select_cb = cb;
  ctx->alpn_select_cb_arg = arg;
}

// The result points into the connection's own state and has no terminator, so it must be read with
// len. With no protocol selected the outputs are null and 0.
void SSL_get0_alpn_selected(const SSL* s, const unsigned char** data, unsigned int* len) {
  if (data == nullptr || len == nullptr) {
    ERR_raise(ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
    return;
  }
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) {
    *data = nullptr;
    *len = 0;
    return;
  }
  *data = sc->s3.alpn_selected;
  *len = *data != nullptr ? static_cast<unsigned>(sc->s3.alpn_selected_len) : 0;
}

void SSL_CTX_set_next_protos_advertised_cb(SSL_CTX* ctx, SSL_CTX_npn_advertised_cb_func cb,
                                           void* arg) {
  // QUIC negotiates with ALPN only.
  if (tsrl_quic_method_is_quic(ctx->method)) return;
  ctx->npn_advertised_cb = cb;
  ctx->npn_advertised_cb_arg = arg;
}

void SSL_CTX_set_next_proto_select_cb(SSL_CTX* ctx, SSL_CTX_npn_select_cb_func cb, void* arg) {
  if (tsrl_quic_method_is_quic(ctx->method)) return;
  ctx->npn_select_cb = cb;
  ctx->npn_select_cb_arg = arg;
}

// Both output pointers must be non-null, as they are written without a test. A non-null *data also
// proves that sc is non-null, which the length line relies on.
void SSL_get0_next_proto_negotiated(const SSL* s, const unsigned char** data, unsigned* len) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  *data = sc != nullptr ? sc->ext.npn : nullptr;
  *len = *data != nullptr ? static_cast<unsigned>(sc->ext.npn_len) : 0;
}

int SSL_export_keying_material(SSL* s, unsigned char* out, size_t olen, const char* label,
                               size_t llen, const unsigned char* context, size_t contextlen,
                               int use_context) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || sc->session == nullptr) return -1;
  // DTLS1_BAD_VER is 0x0100, numerically below SSL3_VERSION (0x0300), so it needs its own
  // exemption. The other DTLS versions, such as 0xFEFF, are large numbers and pass the comparison.
  if (sc->version <= SSL3_VERSION && sc->version != DTLS1_BAD_VER) return -1;
  const ssl3_enc_method* enc = sc->ssl.method->ssl3_enc;
  // The key schedule offers no exporter until its operations are filled in.
  if (enc->export_keying_material == nullptr) return -1;
  return tsrl::bridge::call(enc->export_keying_material, sc, out, olen, label, llen, context,
                            contextlen, use_context);
}

// The early exporter exists only in TLS 1.3. Any other version returns 0, while a missing
// connection returns -1, so callers should test for success and not just for a negative result.
int SSL_export_keying_material_early(SSL* s, unsigned char* out, size_t olen, const char* label,
                                     size_t llen, const unsigned char* context, size_t contextlen) {
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return -1;
  if (sc->version != TLS1_3_VERSION) return 0;
  return tls13_export_keying_material_early(sc, out, olen, label, llen, context, contextlen);
}

// Same fallback from connection to context as ssl_get_ciphers_by_id, but over cipher_list instead
// of the list kept by id.
TESSREL_STACK* SSL_get_ciphers(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return nullptr;
  if (sc->cipher_list != nullptr) return sc->cipher_list;
  if (s->ctx != nullptr) return s->ctx->cipher_list;
  return nullptr;
}

// Meaningful only on the server side, where the peer is the client; a client gets null. The stack
// remains the connection's.
TESSREL_STACK* SSL_get_client_ciphers(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr || !sc->server) return nullptr;
  return sc->peer_ciphers;
}

TESSREL_STACK* SSL_CTX_get_ciphers(const SSL_CTX* ctx) {
  return ctx != nullptr ? ctx->cipher_list : nullptr;
}

}  // extern "C"
