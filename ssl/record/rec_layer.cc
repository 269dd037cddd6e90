// The connection's two record layers: creating them for each key change, turning their results
// into the connection's, releasing held records, and the state queries around them.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "internal/comp.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/scope_exit.h"
#include "ssl/dtls_local.h"
#include "ssl/record/grow_entries.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem.h"
#include "tessrel/object_ids.h"
#include "tessrel/params.h"

namespace {

// Handshake flags of the connection that turn encrypt-then-MAC on, per direction.
constexpr uint64_t kTls1FlagsEncThenMacRead = 0x100;
constexpr uint64_t kTls1FlagsEncThenMacWrite = 0x400;
// MAC flags of the connection's session settings, per direction.
constexpr uint32_t kMacFlagReadStream = 0x1;
constexpr uint32_t kMacFlagWriteStream = 0x2;
constexpr uint32_t kMacFlagReadTlstree = 0x4;
constexpr uint32_t kMacFlagWriteTlstree = 0x8;

// Connection callbacks handed to every new layer.
int skip_early_data_relay(void* cbarg) {
  return tsrl_statem_skip_early_data(static_cast<SSL_CONNECTION*>(cbarg));
}

void msg_callback_relay(int write_p, int version, int content_type, const void* buf, size_t len,
                        void* cbarg) {
  auto* s = static_cast<SSL_CONNECTION*>(cbarg);
  if (s->msg_callback != nullptr)
    s->msg_callback(write_p, version, content_type, buf, len, &s->ssl, s->msg_callback_arg);
}

int security_relay(void* cbarg, int op, int bits, int nid, void* other) {
  return ssl_security_check(static_cast<SSL_CONNECTION*>(cbarg), op, bits, nid, other);
}

size_t padding_relay(void* cbarg, int type, size_t len) {
  auto* s = static_cast<SSL_CONNECTION*>(cbarg);
  return s->rlayer.record_padding_cb(&s->ssl, type, len, s->rlayer.record_padding_arg);
}

// The largest fragment a read layer accepts: a negotiated maximum fragment length, else 16384.
unsigned read_fragment_limit(const SSL_CONNECTION* s) {
  if (s->session != nullptr && s->session->max_fragment_len_mode >= 1 &&
      s->session->max_fragment_len_mode <= 4)
    return 512u << (s->session->max_fragment_len_mode - 1);
  return kSsl3RtMaxPlainLength;
}

// The maximum early data of the connection (0 with a fatal error when a client has no session
// to take it from).
uint32_t max_early_data(SSL_CONNECTION* s) {
  if (!s->server) {
    if (s->session != nullptr && s->session->max_early_data != 0) return s->session->max_early_data;
    if (s->psksession != nullptr) return s->psksession->max_early_data;
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  uint32_t max = s->recv_max_early_data;
  if (s->ext.early_data == kSslEarlyDataAccepted && s->session != nullptr &&
      s->session->max_early_data < max)
    max = s->session->max_early_data;
  return max;
}

// Early data applies to a server's read layer under the early or handshake keys (rejected
// early data may still arrive under the latter) and to a client's early write layer.
bool early_data_applies(const SSL_CONNECTION* s, int direction, int level) {
  if (s->server)
    return direction == RLAYER_DIR_READ &&
           (level == RLAYER_LEVEL_EARLY || level == RLAYER_LEVEL_HANDSHAKE);
  return direction == RLAYER_DIR_WRITE && level == RLAYER_LEVEL_EARLY;
}

const TSRL_RECORD_METHOD* plain_method(const SSL_CONNECTION* s) {
  return tsrl_ssl_method_is_dtls(s->ssl.method) ? &dtls_record_method : &tls_record_method;
}

}  // namespace

void tsrl_ssl_set_custom_record_layer(SSL_CONNECTION* s, const TSRL_RECORD_METHOD* meth,
                                      void* rlarg) {
  s->rlayer.custom_rlmethod = meth;
  s->rlayer.rlarg = rlarg;
}

int ssl_set_new_record_layer(SSL_CONNECTION* s, int version, int direction, int level,
                             unsigned char* secret, size_t secretlen, unsigned char* key,
                             size_t keylen, unsigned char* iv, size_t ivlen, unsigned char* mackey,
                             size_t mackeylen, const EVP_CIPHER* ciph, size_t taglen, int mactype,
                             const EVP_MD* md, const SSL_COMP* comp, const EVP_MD* kdfdigest) {
  record_layer_st* rl = &s->rlayer;
  const bool reading = direction == RLAYER_DIR_READ;
  const TSRL_RECORD_METHOD** thismethod = reading ? &rl->rrlmethod : &rl->wrlmethod;
  TSRL_RECORD_LAYER** thisrl = reading ? &rl->rrl : &rl->wrl;

  const TSRL_RECORD_METHOD* meth = rl->custom_rlmethod;
  if (meth == nullptr) meth = level == RLAYER_LEVEL_NONE ? plain_method(s) : *thismethod;
  if (meth == nullptr) meth = *thismethod;
  if (meth == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);

  BIO* transport = reading ? s->rbio : s->wbio;
  // A DTLS layer numbers its records in the connection's epoch of its direction.
  const uint16_t epoch =
      rl->d != nullptr ? dtls1_get_epoch(s, reading ? kSslCcsRead : kSslCcsWrite) : 0;

  // Options a layer may ignore, then settings it must honour.
  uint64_t options = s->options;
  uint32_t mode = s->mode;
  size_t read_buffer_len = rl->default_read_buf_len;
  int read_ahead = rl->read_ahead;
  size_t block_padding = rl->block_padding;
  size_t hs_padding = rl->hs_padding;
  TSRL_PARAM opts[5];
  size_t n = 0;
  opts[n++] = TSRL_PARAM_construct_uint64(kRlParamOptions, &options);
  opts[n++] = TSRL_PARAM_construct_uint32(kRlParamMode, &mode);
  if (reading) {
    opts[n++] = TSRL_PARAM_construct_size_t(kRlParamReadBufferLen, &read_buffer_len);
    opts[n++] = TSRL_PARAM_construct_int(kRlParamReadAhead, &read_ahead);
  } else {
    opts[n++] = TSRL_PARAM_construct_size_t(kRlParamBlockPadding, &block_padding);
    opts[n++] = TSRL_PARAM_construct_size_t(kRlParamHsPadding, &hs_padding);
  }
  TSRL_PARAM opts_end[6];
  memcpy(opts_end, opts, n * sizeof(TSRL_PARAM));
  opts_end[n] = TSRL_PARAM_construct_end();

  int use_etm = 1;
  int stream_mac = 1;
  int tlstree = 1;
  unsigned maxfrag =
      reading ? read_fragment_limit(s) : static_cast<unsigned>(ssl_get_max_send_fragment(s));
  uint32_t max_early = 0;
  TSRL_PARAM settings[6];
  size_t m = 0;
  if (s->s3.flags & (reading ? kTls1FlagsEncThenMacRead : kTls1FlagsEncThenMacWrite))
    settings[m++] = TSRL_PARAM_construct_int(kRlParamUseEtm, &use_etm);
  if (s->mac_flags & (reading ? kMacFlagReadStream : kMacFlagWriteStream))
    settings[m++] = TSRL_PARAM_construct_int(kRlParamStreamMac, &stream_mac);
  if (s->mac_flags & (reading ? kMacFlagReadTlstree : kMacFlagWriteTlstree))
    settings[m++] = TSRL_PARAM_construct_int(kRlParamTlstree, &tlstree);
  if (maxfrag != kSsl3RtMaxPlainLength)
    settings[m++] = TSRL_PARAM_construct_uint(kRlParamMaxFragLen, &maxfrag);
  if (early_data_applies(s, direction, level)) {
    max_early = max_early_data(s);
    if (max_early != 0)
      settings[m++] = TSRL_PARAM_construct_uint32(kRlParamMaxEarlyData, &max_early);
  }
  settings[m] = TSRL_PARAM_construct_end();

  // The callbacks, leaving out those the connection has nothing behind.
  TSRL_DISPATCH fns[5];
  size_t f = 0;
  fns[f++] = {RLAYER_FN_SKIP_EARLY_DATA, reinterpret_cast<void (*)()>(skip_early_data_relay)};
  if (s->msg_callback != nullptr)
    fns[f++] = {RLAYER_FN_MSG_CALLBACK, reinterpret_cast<void (*)()>(msg_callback_relay)};
  fns[f++] = {RLAYER_FN_SECURITY, reinterpret_cast<void (*)()>(security_relay)};
  if (rl->record_padding_cb != nullptr)
    fns[f++] = {RLAYER_FN_PADDING, reinterpret_cast<void (*)()>(padding_relay)};
  fns[f] = {0, nullptr};

  // A TLS read layer that holds no bytes of the next epoch hands nothing over: the new layer
  // reads the transport at once and takes the same empty hand-over BIO, so that a key change
  // makes no BIO of its own.
  const bool nothing_to_hand_over =
      reading && rl->d == nullptr && rl->custom_rlmethod == nullptr && rl->rrlnext != nullptr &&
      (*thisrl == nullptr ||
       (*thismethod != nullptr && (*thismethod)->unprocessed_read_pending(*thisrl) == 0)) &&
      BIO_ctrl_pending(rl->rrlnext) == 0;

  // The BIOs are set once for every attempt: the fallback must read the same hand-over BIO
  // that the old layer fills when it is freed below.
  BIO* prev = nullptr;
  BIO* next = nullptr;
  if (reading && nothing_to_hand_over) {
    next = rl->rrlnext;
  } else if (reading) {
    prev = rl->rrlnext;
    next = BIO_new(BIO_s_mem());
    if (next == nullptr) {
      rl->rrlnext = nullptr;
      BIO_free(prev);
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return 0;
    }
    rl->rrlnext = next;
  }
  // The new layer holds its own reference.
  const auto free_prev = tsrl::scope_exit([&] { BIO_free(prev); });
  COMP_METHOD* compm = comp != nullptr ? comp->method : nullptr;
  TSRL_RECORD_LAYER* newrl = nullptr;
  for (;;) {
    const int ret = meth->new_record_layer(
        s->ssl.ctx->libctx, s->ssl.ctx->propq, version, s->server, direction, level, epoch, secret,
        secretlen, key, keylen, iv, ivlen, mackey, mackeylen, ciph, taglen, mactype, md, compm,
        kdfdigest, prev, transport, next, nullptr, nullptr, settings, opts_end, fns, s, rl->rlarg,
        &newrl);
    if (ret == RLAYER_RET_SUCCESS) break;
    if (ret == RLAYER_RET_FATAL) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_RECORD_LAYER_FAILURE);
      return 0;
    }
    if (ret == RLAYER_RET_NON_FATAL && meth != *thismethod && *thismethod != nullptr) {
      // Fall back once to the method of the current layer.
      meth = *thismethod;
      continue;
    }
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR,
             ret == RLAYER_RET_NON_FATAL ? SSL_R_NO_SUITABLE_RECORD_LAYER : ERR_R_INTERNAL_ERROR);
    return 0;
  }

  // A DTLS write layer that sent part of the kept flight stays for its retransmission: the
  // flight's ChangeCipherSpec frees it with the flight.
  const bool kept = !reading && s->d1 != nullptr && pqueue_peek(s->d1->sent_messages) != nullptr;
  if (!kept && *thismethod != nullptr && *thisrl != nullptr && !(*thismethod)->free(*thisrl)) {
    *thisrl = newrl;
    *thismethod = meth;
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  *thisrl = newrl;
  *thismethod = meth;

  if (meth->set_first_handshake != nullptr &&
      (s->s3.previous_client_finished_len == 0 || s->s3.previous_server_finished_len == 0))
    meth->set_first_handshake(newrl, 1);
  if (s->max_pipelines != 0 && meth->set_max_pipelines != nullptr)
    meth->set_max_pipelines(newrl, s->max_pipelines);
  return 1;
}

int tls_handle_rlayer_return(SSL_CONNECTION* s, int writing, int ret, const char* file, int line,
                             const char* func) {
  if (ret == RLAYER_RET_RETRY) {
    s->rwstate = writing ? TSRL_RW_WRITING : TSRL_RW_READING;
    return -1;
  }
  s->rwstate = TSRL_RW_NOTHING;
  if (ret == RLAYER_RET_EOF) {
    if (writing) {
      tsrl_statem_fatal_loc(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR, file, line, func,
                            nullptr);
      return -1;
    }
    if (s->options & SSL_OP_IGNORE_UNEXPECTED_EOF) {
      // Taken as a close_notify from the peer.
      SSL_set_shutdown(&s->ssl, SSL_RECEIVED_SHUTDOWN);
      s->s3.warn_alert = TSRL_AD_CLOSE_NOTIFY;
    } else {
      tsrl_statem_fatal_loc(s, TSRL_AD_DECODE_ERROR, SSL_R_UNEXPECTED_EOF_WHILE_READING, file, line,
                            func, nullptr);
    }
    return 0;
  }
  if (ret == RLAYER_RET_FATAL) {
    // The read layer keeps the alert, also for a failed write.
    int al = -1;
    if (s->rlayer.rrlmethod != nullptr && s->rlayer.rrl != nullptr)
      al = s->rlayer.rrlmethod->get_alert_code(s->rlayer.rrl);
    if (al != TSRL_AD_NO_ALERT)
      tsrl_statem_fatal_loc(s, al, SSL_R_RECORD_LAYER_FAILURE, file, line, func, nullptr);
    return -1;
  }
  if (ret == RLAYER_RET_NON_FATAL) return 0;
  return ret < 0 ? -1 : ret;
}

int rlayer_release_record(SSL_CONNECTION* s, RLAYER_RECORD* rr, size_t length) {
  if (rr->rechandle != nullptr) {
    if (length == 0) length = rr->length;
    const int ret = HANDLE_RLAYER_READ_RETURN(
        s, s->rlayer.rrlmethod->release_record(s->rlayer.rrl, rr->rechandle, length));
    if (ret <= 0) return 0;
    if (length == rr->length) s->rlayer.curr_rec++;
  } else {
    // A record the connection kept itself (DTLS data that overtook a Finished).
    if (length == 0) length = rr->length;
    if (length == rr->length) {
      TSRL_free(rr->allocdata);
      rr->allocdata = nullptr;
      s->rlayer.curr_rec++;
    }
  }
  rr->length -= length;
  if (rr->length > 0)
    rr->off += length;
  else
    rr->off = 0;
  return 1;
}

RLAYER_RECORD* rlayer_next_record_slot(record_layer_st* rl) {
  if (rl->num_recs < rl->tlsrecs_cap) return &rl->tlsrecs[rl->num_recs];
  const size_t want = std::min(rl->tlsrecs_cap * 2, RLAYER_MAX_PIPELINES);
  if (want <= rl->tlsrecs_cap ||
      !tsrl::ssl::grow_entries(rl->tlsrecs, rl->tlsrecs_cap, want, rl->tlsrec_own)) {
    SSLfatal(rl->s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return nullptr;
  }
  return &rl->tlsrecs[rl->num_recs];
}

void rlayer_init(record_layer_st* rl, SSL_CONNECTION* s) {
  rl->s = s;
  rl->tlsrecs = rl->tlsrec_own;
  rl->tlsrecs_cap = std::size(rl->tlsrec_own);
}

int rlayer_clear(record_layer_st* rl) {
  int ret = 1;
  // Held records the caller has not consumed go back to the layer.
  while (rl->curr_rec < rl->num_recs)
    ret &=
        rlayer_release_record(rl->s, &rl->tlsrecs[rl->curr_rec], rl->tlsrecs[rl->curr_rec].length);
  rl->wnum = 0;
  memset(rl->handshake_fragment, 0, sizeof(rl->handshake_fragment));
  rl->handshake_fragment_len = 0;
  rl->wpend_tot = 0;
  rl->wpend_type = 0;
  rl->wpend_buf = nullptr;
  rl->alert_count = 0;
  rl->num_recs = 0;
  rl->curr_rec = 0;
  if (rl->tlsrecs != rl->tlsrec_own) TSRL_free(rl->tlsrecs);
  rl->tlsrecs = rl->tlsrec_own;
  rl->tlsrecs_cap = std::size(rl->tlsrec_own);
  DTLS_RECORD_LAYER_clear(rl);
  // The kept flight may hold write layers of its own: they go before the current ones.
  if (rl->s != nullptr) dtls1_clear_sent_buffer(rl->s);
  BIO_free(rl->rrlnext);
  rl->rrlnext = nullptr;
  if (rl->rrlmethod != nullptr && rl->rrl != nullptr) (void)rl->rrlmethod->free(rl->rrl);
  if (rl->wrlmethod != nullptr && rl->wrl != nullptr) (void)rl->wrlmethod->free(rl->wrl);
  rl->rrlmethod = nullptr;
  rl->wrlmethod = nullptr;
  rl->rrl = nullptr;
  rl->wrl = nullptr;
  return ret;
}

int rlayer_reset(record_layer_st* rl) {
  SSL_CONNECTION* s = rl->s;
  // A TLS connection keeps its hand-over BIO, emptied of what the cleared layer left in it, for
  // the new read layer.
  BIO* handover = rl->d == nullptr && rl->custom_rlmethod == nullptr ? rl->rrlnext : nullptr;
  if (handover != nullptr) rl->rrlnext = nullptr;
  int ret = rlayer_clear(rl);
  if (handover != nullptr) {
    if (BIO_reset(handover) > 0) {
      rl->rrlnext = handover;
    } else {
      BIO_free(handover);
    }
  }
  // An image without a record method of its own has no unprotected layers to make.
  if (rl->custom_rlmethod == nullptr && plain_method(s) == nullptr) return ret;
  const int any = tsrl_ssl_method_is_dtls(s->ssl.method) ? DTLS_ANY_VERSION : TLS_ANY_VERSION;
  // Both directions are attempted even when one fails.
  ret &= ssl_set_new_record_layer(s, any, RLAYER_DIR_READ, RLAYER_LEVEL_NONE, nullptr, 0, nullptr,
                                  0, nullptr, 0, nullptr, 0, nullptr, 0, NID_undef, nullptr,
                                  nullptr, nullptr);
  ret &= ssl_set_new_record_layer(s, any, RLAYER_DIR_WRITE, RLAYER_LEVEL_NONE, nullptr, 0, nullptr,
                                  0, nullptr, 0, nullptr, 0, nullptr, 0, NID_undef, nullptr,
                                  nullptr, nullptr);
  return ret;
}

void ssl_set_record_plain_alerts(SSL_CONNECTION* s, int allow) {
  const record_layer_st* rl = &s->rlayer;
  if (rl->wrlmethod != nullptr && rl->wrl != nullptr && rl->wrlmethod->set_plain_alerts != nullptr)
    rl->wrlmethod->set_plain_alerts(rl->wrl, allow);
}

void rlayer_pass_settings(SSL_CONNECTION* s, const TSRL_PARAM* settings, bool to_write) {
  const record_layer_st* rl = &s->rlayer;
  if (rl->rrlmethod != nullptr && rl->rrl != nullptr)
    (void)rl->rrlmethod->set_options(rl->rrl, settings);
  if (to_write && rl->wrlmethod != nullptr && rl->wrl != nullptr)
    (void)rl->wrlmethod->set_options(rl->wrl, settings);
}

void rlayer_pass_max_frag_len(SSL_CONNECTION* s, size_t max_frag_len) {
  const record_layer_st* rl = &s->rlayer;
  if (rl->wrlmethod != nullptr && rl->wrl != nullptr && rl->wrlmethod->set_max_frag_len != nullptr)
    rl->wrlmethod->set_max_frag_len(rl->wrl, max_frag_len);
}

void rlayer_pass_max_pipelines(SSL_CONNECTION* s, size_t max_pipelines) {
  const record_layer_st* rl = &s->rlayer;
  if (rl->rrlmethod != nullptr && rl->rrl != nullptr && rl->rrlmethod->set_max_pipelines != nullptr)
    rl->rrlmethod->set_max_pipelines(rl->rrl, max_pipelines);
}

int rlayer_set_protocol_version(SSL_CONNECTION* s) {
  record_layer_st* rl = &s->rlayer;
  if (rl->rrl == nullptr || rl->wrl == nullptr) return 0;
  (void)rl->rrlmethod->set_protocol_version(rl->rrl, s->version);
  (void)rl->wrlmethod->set_protocol_version(rl->wrl, s->version);
  return 1;
}

int rlayer_read_pending(const record_layer_st* rl) {
  if (rl->rrlmethod == nullptr || rl->rrl == nullptr) return 0;
  return rl->rrlmethod->unprocessed_read_pending(rl->rrl);
}

int rlayer_processed_read_pending(const record_layer_st* rl) {
  if (rl->curr_rec < rl->num_recs) return 1;
  if (rl->rrlmethod == nullptr || rl->rrl == nullptr) return 0;
  return rl->rrlmethod->processed_read_pending(rl->rrl);
}

int rlayer_write_pending(const record_layer_st* rl) { return rl->wpend_tot != 0; }

int rlayer_is_sslv2_record(const record_layer_st* rl) {
  if (tsrl_ssl_method_is_dtls(rl->s->ssl.method)) return 0;
  return rl->num_recs > 0 && rl->tlsrecs[0].version == SSL2_VERSION;
}

int tsrl_early_data_count_ok(SSL_CONNECTION* s, size_t length, size_t overhead, int send) {
  const uint32_t max = max_early_data(s);
  if (max == 0) {
    SSLfatal(s, send ? TSRL_AD_INTERNAL_ERROR : TSRL_AD_UNEXPECTED_MESSAGE,
             SSL_R_TOO_MUCH_EARLY_DATA);
    return 0;
  }
  const uint64_t limit = static_cast<uint64_t>(max) + overhead;
  if (static_cast<uint64_t>(s->early_data_count) + length > limit) {
    SSLfatal(s, send ? TSRL_AD_INTERNAL_ERROR : TSRL_AD_UNEXPECTED_MESSAGE,
             SSL_R_TOO_MUCH_EARLY_DATA);
    return 0;
  }
  s->early_data_count += static_cast<uint32_t>(length);
  return 1;
}

size_t tls_pending(const SSL* ssl) {
  const SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  const record_layer_st* rl = &s->rlayer;
  size_t num = 0;
  for (size_t i = rl->curr_rec; i < rl->num_recs; i++) {
    if (rl->tlsrecs[i].type != kSslRtApplicationData) break;
    num += rl->tlsrecs[i].length;
  }
  if (rl->rrlmethod != nullptr && rl->rrl != nullptr)
    num += rl->rrlmethod->app_data_pending(rl->rrl);
  return num;
}

extern "C" {

void SSL_CTX_set_default_read_buffer_len(SSL_CTX* ctx, size_t len) {
  ctx->default_read_buf_len = len;
}

void SSL_set_default_read_buffer_len(SSL* s, size_t len) {
  SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(s);
  if (sc == nullptr) return;
  sc->rlayer.default_read_buf_len = len;
}

const char* SSL_rstate_string_long(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return nullptr;
  if (sc->rlayer.rrlmethod == nullptr || sc->rlayer.rrl == nullptr) return "unknown";
  const char* lng = nullptr;
  sc->rlayer.rrlmethod->get_state(sc->rlayer.rrl, nullptr, &lng);
  return lng;
}

const char* SSL_rstate_string(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return nullptr;
  if (sc->rlayer.rrlmethod == nullptr || sc->rlayer.rrl == nullptr) return "unknown";
  const char* shrt = nullptr;
  sc->rlayer.rrlmethod->get_state(sc->rlayer.rrl, &shrt, nullptr);
  return shrt;
}

}  // extern "C"
