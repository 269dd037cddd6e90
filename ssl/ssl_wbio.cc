// The handshake write buffer in front of a connection's write stream.
#include "internal/err_raise.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"

namespace {

// Puts a buffering BIO in front of the write stream and later takes it off, handing the write
// layer the new head each time. bbio is non-null exactly while the buffer is in place, so
// repeating either call does nothing.
void give_write_layer(SSL_CONNECTION* s) {
  if (s->rlayer.wrlmethod != nullptr && s->rlayer.wrl != nullptr)
    (void)s->rlayer.wrlmethod->set1_bio(s->rlayer.wrl, s->wbio);
}

}  // namespace

int ssl_init_wbio_buffer(SSL_CONNECTION* s) {
  if (s->bbio != nullptr) return 1;
  BIO* bbio = BIO_new(BIO_f_buffer());
  if (bbio == nullptr || BIO_set_read_buffer_size(bbio, 1) <= 0) {
    BIO_free(bbio);
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_BUF_LIB);
  }
  s->bbio = bbio;
  s->wbio = BIO_push(bbio, s->wbio);
  give_write_layer(s);
  return 1;
}

int ssl_free_wbio_buffer(SSL_CONNECTION* s) {
  if (s->bbio == nullptr) return 1;
  s->wbio = BIO_pop(s->bbio);
  // The write layer must get the unbuffered stream before the buffer is freed, or it would still
  // point at the freed BIO.
  give_write_layer(s);
  BIO_free(s->bbio);
  s->bbio = nullptr;
  return 1;
}
