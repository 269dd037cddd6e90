// The streams of a connection: its read and write BIOs, handed to the record layers, and the
// descriptor forms that wrap a socket in them.
#include "internal/err_raise.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/ssl_local.h"

namespace {

// A new stream over a descriptor that stays open when the stream is freed: a datagram stream
// for a QUIC connection, a socket stream otherwise.
BIO* socket_bio(const SSL* s, int fd) {
  BIO* bio = BIO_new(s->type == kSslTypeQuicConnection ? BIO_s_datagram() : BIO_s_socket());
  if (bio == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_SSL, ERR_R_BUF_LIB);
  (void)BIO_set_fd(bio, fd, BIO_NOCLOSE);
  return bio;
}

// The stream type a descriptor gets on this object.
int fd_bio_type(const SSL* s) {
  return s->type == kSslTypeQuicConnection ? BIO_TYPE_DGRAM : BIO_TYPE_SOCKET;
}

// A QUIC stream has no descriptors of its own; other objects need a connection.
bool fd_settable(SSL* s) {
  if (s != nullptr && s->type == kSslTypeQuicStream)
    return TSRL_FAIL(false, ERR_LIB_SSL, SSL_R_CONN_USE_ONLY);
  return tsrl_ssl_connection(s) != nullptr;
}

// The descriptor of the first descriptor-class stream in a chain, or -1.
int chain_fd(BIO* chain) {
  BIO* b = BIO_find_type(chain, BIO_TYPE_DESCRIPTOR);
  if (b == nullptr) return -1;
  int fd = -1;
  (void)BIO_get_fd(b, &fd);
  return fd;
}

}  // namespace

extern "C" {

void SSL_set0_rbio(SSL* ssl, BIO* rbio) {
  if (tsrl_ssl_is_quic_object(ssl)) {
    (void)tsrl_quic_conn_set0_net_rbio(ssl, rbio);
    return;
  }
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return;
  BIO_free_all(s->rbio);
  s->rbio = rbio;
  if (s->rlayer.rrlmethod != nullptr && s->rlayer.rrl != nullptr)
    (void)s->rlayer.rrlmethod->set1_bio(s->rlayer.rrl, rbio);
}

void SSL_set0_wbio(SSL* ssl, BIO* wbio) {
  if (tsrl_ssl_is_quic_object(ssl)) {
    (void)tsrl_quic_conn_set0_net_wbio(ssl, wbio);
    return;
  }
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return;
  // The handshake buffer stays in front of whatever the write stream becomes.
  if (s->bbio != nullptr) s->wbio = BIO_pop(s->bbio);
  BIO_free_all(s->wbio);
  s->wbio = wbio;
  if (s->bbio != nullptr) s->wbio = BIO_push(s->bbio, s->wbio);
  if (s->rlayer.wrlmethod != nullptr && s->rlayer.wrl != nullptr)
    (void)s->rlayer.wrlmethod->set1_bio(s->rlayer.wrl, s->wbio);
}

void SSL_set_bio(SSL* s, BIO* rbio, BIO* wbio) {
  if (rbio == SSL_get_rbio(s) && wbio == SSL_get_wbio(s)) return;
  // One stream for both directions: each side holds a reference.
  if (rbio != nullptr && rbio == wbio) (void)BIO_up_ref(rbio);
  if (rbio == SSL_get_rbio(s)) {
    SSL_set0_wbio(s, wbio);
    return;
  }
  if (wbio == SSL_get_wbio(s) && SSL_get_rbio(s) != SSL_get_wbio(s)) {
    SSL_set0_rbio(s, rbio);
    return;
  }
  SSL_set0_rbio(s, rbio);
  SSL_set0_wbio(s, wbio);
}

BIO* SSL_get_rbio(const SSL* ssl) {
  if (tsrl_ssl_is_quic_object(ssl)) return tsrl_quic_conn_get_net_rbio(ssl);
  const SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  return s == nullptr ? nullptr : s->rbio;
}

BIO* SSL_get_wbio(const SSL* ssl) {
  if (tsrl_ssl_is_quic_object(ssl)) return tsrl_quic_conn_get_net_wbio(ssl);
  const SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return nullptr;
  // Below the handshake buffer.
  if (s->bbio != nullptr) return BIO_next(s->bbio);
  return s->wbio;
}

int SSL_set_fd(SSL* s, int fd) {
  if (!fd_settable(s)) return 0;
  BIO* bio = socket_bio(s, fd);
  if (bio == nullptr) return 0;
  SSL_set_bio(s, bio, bio);
  return 1;
}

int SSL_set_wfd(SSL* s, int fd) {
  if (!fd_settable(s)) return 0;
  BIO* rbio = SSL_get_rbio(s);
  if (rbio != nullptr && BIO_method_type(rbio) == fd_bio_type(s) && chain_fd(rbio) == fd) {
    (void)BIO_up_ref(rbio);
    SSL_set0_wbio(s, rbio);
    return 1;
  }
  BIO* bio = socket_bio(s, fd);
  if (bio == nullptr) return 0;
  SSL_set0_wbio(s, bio);
  return 1;
}

int SSL_set_rfd(SSL* s, int fd) {
  if (!fd_settable(s)) return 0;
  BIO* wbio = SSL_get_wbio(s);
  if (wbio != nullptr && BIO_method_type(wbio) == fd_bio_type(s) && chain_fd(wbio) == fd) {
    (void)BIO_up_ref(wbio);
    SSL_set0_rbio(s, wbio);
    return 1;
  }
  BIO* bio = socket_bio(s, fd);
  if (bio == nullptr) return 0;
  SSL_set0_rbio(s, bio);
  return 1;
}

int SSL_get_fd(const SSL* s) { return SSL_get_rfd(s); }

int SSL_get_rfd(const SSL* s) { return chain_fd(SSL_get_rbio(s)); }

int SSL_get_wfd(const SSL* s) { return chain_fd(SSL_get_wbio(s)); }

}  // extern "C"
