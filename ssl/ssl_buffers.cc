// Releasing and re-creating the record layers' buffers of an idle connection, and the record
// layers' compression methods.
#include "ssl/record/recordmethod.h"
#include "ssl/ssl_local.h"

extern "C" {

// The read layer refuses while it holds unread data; then the write layer is not asked.
int SSL_free_buffers(SSL* ssl) {
  SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(ssl);
  if (sc == nullptr || sc->rlayer.rrl == nullptr || sc->rlayer.wrl == nullptr) return 0;
  if (!sc->rlayer.rrlmethod->free_buffers(sc->rlayer.rrl)) return 0;
  return sc->rlayer.wrlmethod->free_buffers(sc->rlayer.wrl);
}

int SSL_alloc_buffers(SSL* ssl) {
  // A QUIC object's buffers belong to its QUIC layer: nothing to do.
  if (tsrl_ssl_is_quic_object(ssl)) return 1;
  SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(ssl);
  if (sc == nullptr || sc->rlayer.rrl == nullptr || sc->rlayer.wrl == nullptr) return 0;
  if (!sc->rlayer.rrlmethod->alloc_buffers(sc->rlayer.rrl)) return 0;
  return sc->rlayer.wrlmethod->alloc_buffers(sc->rlayer.wrl) ? 1 : 0;
}

const COMP_METHOD* SSL_get_current_compression(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(s);
  if (sc == nullptr || sc->rlayer.wrl == nullptr) return nullptr;
  return sc->rlayer.wrlmethod->get_compression(sc->rlayer.wrl);
}

const COMP_METHOD* SSL_get_current_expansion(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(s);
  if (sc == nullptr || sc->rlayer.rrl == nullptr) return nullptr;
  return sc->rlayer.rrlmethod->get_compression(sc->rlayer.rrl);
}

}  // extern "C"
