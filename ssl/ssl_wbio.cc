// The handshake write buffer in front of a connection's write stream, and the effective send
// sizes the record layer cuts writes into.
#include "internal/err_raise.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"

namespace {

// The negotiated maximum fragment length of the session, or 0 when none is in force.
size_t negotiated_fragment(const SSL_CONNECTION* s) {
  if (s->session == nullptr) return 0;
  const uint8_t mode = s->session->max_fragment_len_mode;
  if (mode < 1 || mode > 4) return 0;
  return size_t{512} << (mode - 1);
}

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
  give_write_layer(s);
  BIO_free(s->bbio);
  s->bbio = nullptr;
  return 1;
}

size_t ssl_get_max_send_fragment(const SSL_CONNECTION* s) {
  const size_t neg = negotiated_fragment(s);
  return neg != 0 ? neg : s->max_send_fragment;
}

size_t ssl_get_split_send_fragment(const SSL_CONNECTION* s) {
  const size_t neg = negotiated_fragment(s);
  if (neg != 0 && s->split_send_fragment > neg) return neg;
  if (s->split_send_fragment > s->max_send_fragment) return s->max_send_fragment;
  return s->split_send_fragment;
}
