// The DTLS part of the connection's record layer: the read and write epochs given to every
// new protected layer, and the application records kept while a ChangeCipherSpec waits for
// its Finished.
#include "internal/mem.h"
#include "ssl/dtls_local.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_ctrl.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace {

// Plaintext is wiped before its memory is freed.
constexpr uint64_t kOptCleansePlaintext = 0x2;

DTLS_RECORD_LAYER* dtls_part(record_layer_st* rl) { return static_cast<DTLS_RECORD_LAYER*>(rl->d); }

}  // namespace

int DTLS_RECORD_LAYER_new(record_layer_st* rl) {
  auto* d = static_cast<DTLS_RECORD_LAYER*>(TSRL_malloc(sizeof(DTLS_RECORD_LAYER)));
  if (d == nullptr) return 0;
  d->buffered_app_data = pqueue_new();
  if (d->buffered_app_data == nullptr) {
    TSRL_free(d);
    return 0;
  }
  rl->d = d;
  return 1;
}

void DTLS_RECORD_LAYER_clear(record_layer_st* rl) {
  DTLS_RECORD_LAYER* d = dtls_part(rl);
  if (d == nullptr) return;
  const bool cleanse = rl->s != nullptr && (rl->s->options & kOptCleansePlaintext) != 0;
  while (pitem* item = pqueue_pop(d->buffered_app_data)) {
    auto* rec = static_cast<RLAYER_RECORD*>(item->data);
    if (cleanse && rec->allocdata != nullptr) TESSREL_cleanse(rec->allocdata, rec->length);
    TSRL_free(rec->allocdata);
    TSRL_free(rec);
    pitem_free(item);
  }
  d->r_epoch = 0;
  d->w_epoch = 0;
}

void DTLS_RECORD_LAYER_free(record_layer_st* rl) {
  DTLS_RECORD_LAYER* d = dtls_part(rl);
  if (d == nullptr) return;
  DTLS_RECORD_LAYER_clear(rl);
  pqueue_free(d->buffered_app_data);
  TSRL_free(d);
  rl->d = nullptr;
}

uint16_t dtls1_get_epoch(SSL_CONNECTION* s, int rw) {
  const DTLS_RECORD_LAYER* d = dtls_part(&s->rlayer);
  return (rw & kSslCcsRead) != 0 ? d->r_epoch : d->w_epoch;
}

void dtls1_increment_epoch(SSL_CONNECTION* s, int rw) {
  DTLS_RECORD_LAYER* d = dtls_part(&s->rlayer);
  if ((rw & kSslCcsRead) != 0) {
    ++d->r_epoch;
    // Messages held for the old epoch cannot be completed under the new keys.
    dtls1_clear_received_buffer(s);
  } else {
    ++d->w_epoch;
  }
}

int do_dtls1_write(SSL_CONNECTION* s, uint8_t type, const unsigned char* buf, size_t len,
                   size_t* written) {
  if (s->s3.alert_dispatch > 0) {
    // A pending alert goes first.
    const int i = s->ssl.method->ssl_dispatch_alert(&s->ssl);
    if (i <= 0) return i;
  }
  if (len == 0) return 0;
  if (len > ssl_get_max_send_fragment(s)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_EXCEEDS_MAX_FRAGMENT_SIZE);
    return 0;
  }
  TSRL_RECORD_TEMPLATE tmpl;
  tmpl.type = type;
  tmpl.version = s->ssl.method->version == DTLS_ANY_VERSION && s->max_proto_version != DTLS1_BAD_VER
                     ? DTLS1_VERSION
                     : static_cast<unsigned>(s->version);
  tmpl.buf = buf;
  tmpl.buflen = len;
  const int ret =
      HANDLE_RLAYER_WRITE_RETURN(s, s->rlayer.wrlmethod->write_records(s->rlayer.wrl, &tmpl, 1));
  if (ret > 0) *written = len;
  return ret;
}

int dtls1_write_bytes(SSL_CONNECTION* s, uint8_t type, const void* buf, size_t len,
                      size_t* written) {
  if (len > kSsl3RtMaxPlainLength) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return -1;
  }
  s->rwstate = TSRL_RW_NOTHING;
  return do_dtls1_write(s, type, static_cast<const unsigned char*>(buf), len, written);
}
