// The DTLS part of the connection's record layer: the read and write epochs given to every
// new protected layer, the application records kept while a ChangeCipherSpec waits for its
// Finished, and the DTLS read, application write and alert entries of the method tables.
#include <algorithm>
#include <cstring>

#include "internal/byte_order.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "ssl/dtls_local.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_ctrl.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace {

// Holds the DTLS state of a connection's record layer, its read and write epochs and a queue of
// early records, and moves records between the caller and the layer methods. Writes run from
// dtls1_write_app_data_bytes through dtls1_write_bytes to do_dtls1_write, which sends a pending
// alert first and then one record. dtls1_read_bytes loops over held records, refills them from the
// read layer, and returns data or acts on alerts and handshake messages. Records that arrive
// between ChangeCipherSpec and Finished wait in the queue until the handshake is done.
// DTLS_RECORD_LAYER_new must succeed before the epoch functions or the read loop touch that state.
DTLS_RECORD_LAYER* dtls_part(record_layer_st* rl) { return static_cast<DTLS_RECORD_LAYER*>(rl->d); }

constexpr unsigned char kMtFinished = 20;
// Upper bound on the records gathered by one refill in dtls1_read_bytes, even if the layer has
// more ready.
constexpr size_t kMaxHeldRecords = 32;
// Bounds the memory a peer can tie up before its Finished arrives. Once 100 records wait, later
// ones are dropped and reported as handled, which a datagram protocol must tolerate anyway.
constexpr size_t kMaxBufferedAppData = 100;

// Runs the handshake from inside a read or write: a negative result is returned, 0 becomes -1.
int run_handshake(SSL_CONNECTION* s) {
  const int i = s->handshake_func(&s->ssl);
  // A positive result becomes 0, so callers test only for a negative one and otherwise carry on
  // with their own read.
  return i < 0 ? i : (i == 0 ? -1 : 0);
}

// Keeps a copy of an application record that overtook the peer's Finished. 1 kept or dropped,
// -1 on failure.
int dtls_buffer_record(SSL_CONNECTION* s, const RLAYER_RECORD* rr) {
  pqueue* q = dtls_part(&s->rlayer)->buffered_app_data;
  if (pqueue_size(q) >= kMaxBufferedAppData) return 1;
  // Only a record nobody has read from yet can be kept, because the copy starts again at offset 0.
  if (rr->off != 0) return -1;
  auto* copy = static_cast<RLAYER_RECORD*>(TSRL_malloc(sizeof(RLAYER_RECORD)));
  // The sequence number is the queue key. It gives the order in which records come out later and
  // exposes a repeat.
  pitem* item = copy == nullptr ? nullptr : pitem_new(rr->seq_num, copy);
  if (item == nullptr) {
    TSRL_free(copy);
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return -1;
  }
  *copy = *rr;
  // The layer's handle stays with the original record, which the caller releases right after this.
  // The copy therefore needs its own bytes and must not carry the handle.
  copy->rechandle = nullptr;
  copy->allocdata = nullptr;
  // An empty record is kept as well, with null data and nothing allocated.
  if (rr->length != 0) {
    copy->allocdata = static_cast<unsigned char*>(TSRL_memdup(rr->data + rr->off, rr->length));
    if (copy->allocdata == nullptr) {
      TSRL_free(copy);
      pitem_free(item);
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_CRYPTO_LIB);
      return -1;
    }
  }
  copy->data = copy->allocdata;
  copy->off = 0;
  if (pqueue_insert(q, item) == nullptr) {
    // A repeat of a record kept already.
    TSRL_free(copy->allocdata);
    TSRL_free(copy);
    pitem_free(item);
  }
  return 1;
}

// Tells both callbacks about an alert, sent or received. The info callback gets the level in the
// high byte and the description in the low one: bytes 2 and 40 become (2 << 8) | 40 = 552.
void report_alert(SSL_CONNECTION* s, int write_p, const unsigned char* alert) {
  if (s->msg_callback != nullptr)
    s->msg_callback(write_p, s->version, kSslRtAlert, alert, 2, &s->ssl, s->msg_callback_arg);
  if (const ssl_info_cb cb = tsrl_ssl_info_callback(s); cb != nullptr)
    cb(&s->ssl, write_p ? INFO_WRITE_ALERT : INFO_READ_ALERT, (alert[0] << 8) | alert[1]);
}

// Leaves the read blocked until the transport has more.
int want_read(SSL_CONNECTION* s) {
  // Sets both the connection state and the BIO's retry flags, so that the -1 looks like a blocked
  // read and not like a failure.
  s->rwstate = TSRL_RW_READING;
  BIO* rbio = SSL_get_rbio(&s->ssl);
  BIO_clear_flags(rbio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  BIO_set_flags(rbio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
  return -1;
}

bool has_write_layer(const SSL_CONNECTION* s) {
  return s->rlayer.wrlmethod != nullptr && s->rlayer.wrl != nullptr;
}

}  // namespace

// Returns 0 with nothing left allocated if either allocation fails; rl->d is set only on full
// success. Only the queue is set up here: the zero epochs come from DTLS_RECORD_LAYER_clear.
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

// Empties the queue but keeps it for reuse, and starts both epochs again at 0. Each queued item
// owns three allocations: the bytes, the record and the queue node.
void DTLS_RECORD_LAYER_clear(record_layer_st* rl) {
  DTLS_RECORD_LAYER* d = dtls_part(rl);
  if (d == nullptr) return;
  // rl->s may be null, in which case the option cannot be read and the bytes are freed without
  // wiping.
  const bool cleanse = rl->s != nullptr && (rl->s->options & SSL_OP_CLEANSE_PLAINTEXT) != 0;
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
  // Makes a second free, or a later clear, return at its null check.
  rl->d = nullptr;
}

uint16_t dtls1_get_epoch(SSL_CONNECTION* s, int rw) {
  const DTLS_RECORD_LAYER* d = dtls_part(&s->rlayer);
  // Any rw without the read bit selects the write epoch.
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
  // The dispatch function resets alert_dispatch before it calls back into this one, so the nested
  // call skips this step and the recursion ends after one level.
  if (s->s3.alert_dispatch > 0) {
    // A pending alert goes first.
    const int i = s->ssl.method->ssl_dispatch_alert(&s->ssl);
    if (i <= 0) return i;
  }
  // Tested after the alert step, so even an empty write pushes out a pending alert.
  if (len == 0) return 0;
  if (len > ssl_get_max_send_fragment(s)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_EXCEEDS_MAX_FRAGMENT_SIZE);
    return 0;
  }
  if (!has_write_layer(s)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return -1;
  }
  TSRL_RECORD_TEMPLATE tmpl;
  tmpl.type = type;
  // While the method still accepts any DTLS version, the record header says DTLS 1.0, unless the
  // maximum is set to DTLS1_BAD_VER.
  tmpl.version = s->ssl.method->version == DTLS_ANY_VERSION && s->max_proto_version != DTLS1_BAD_VER
                     ? DTLS1_VERSION
                     : static_cast<unsigned>(s->version);
  tmpl.buf = buf;
  tmpl.buflen = len;
  const int ret =
      HANDLE_RLAYER_WRITE_RETURN(s, s->rlayer.wrlmethod->write_records(s->rlayer.wrl, &tmpl, 1));
  // Written in full or not at all: on a blocked or failed write the caller's count is left
  // untouched.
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

int dtls1_write_app_data_bytes(SSL* ssl, uint8_t type, const void* buf, size_t len,
                               size_t* written) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return -1;
  if (tsrl_ssl_in_init(s) && !tsrl_statem_get_in_handshake(s)) {
    const int i = s->handshake_func(ssl);
    if (i < 0) return i;
    if (i == 0) {
      ERR_raise(ERR_LIB_SSL, SSL_R_SSL_HANDSHAKE_FAILURE);
      return -1;
    }
  }
  // A datagram carries one record: application data is never split.
  if (len > kSsl3RtMaxPlainLength) {
    ERR_raise(ERR_LIB_SSL, SSL_R_DTLS_MESSAGE_TOO_BIG);
    return -1;
  }
  return dtls1_write_bytes(s, type, buf, len, written);
}

int dtls1_dispatch_alert(SSL* ssl) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  // Must be cleared before do_dtls1_write, which would otherwise see the alert as pending and
  // dispatch it again without end.
  s->s3.alert_dispatch = kAlertDispatchNone;
  // A connection whose record layers could not be made again has nowhere to send it.
  if (!has_write_layer(s)) return 1;
  size_t written = 0;
  const int i = do_dtls1_write(s, kSslRtAlert, s->s3.send_alert, 2, &written);
  if (i <= 0) {
    // Tried again before the next write.
    s->s3.alert_dispatch = kAlertDispatchPending;
    return i;
  }
  (void)BIO_flush(s->wbio);
  report_alert(s, 1, s->s3.send_alert);
  return i;
}

int dtls1_read_bytes(SSL* ssl, uint8_t type, uint8_t* recvd_type, unsigned char* buf, size_t len,
                     int peek, size_t* readbytes) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return -1;
  record_layer_st* rl = &s->rlayer;
  if ((type != 0 && type != kSslRtHandshake && type != kSslRtApplicationData) ||
      (peek && type != kSslRtApplicationData)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return -1;
  }
  // Skipped when the handshake itself is the reader, as it would otherwise start itself again.
  if (tsrl_ssl_in_init(s) && !tsrl_statem_get_in_handshake(s)) {
    const int i = run_handshake(s);
    if (i < 0) return i;
  }
  if (rl->rrlmethod == nullptr || rl->rrl == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return -1;
  }

  for (;;) {  // start
    s->rwstate = TSRL_RW_NOTHING;
    // Waits until the held records are used up, since the kept record is placed in slot 0. The
    // slot takes over the copied bytes, so only the record shell and the queue node are freed.
    if (SSL_is_init_finished(ssl) && rl->curr_rec >= rl->num_recs) {
      // Application data that overtook the Finished comes out first, in sending order.
      if (pitem* item = pqueue_pop(dtls_part(rl)->buffered_app_data); item != nullptr) {
        auto* kept = static_cast<RLAYER_RECORD*>(item->data);
        rl->tlsrecs[0] = *kept;
        rl->curr_rec = 0;
        rl->num_recs = 1;
        TSRL_free(kept);
        pitem_free(item);
      }
    }
    // A timer that was handled restarts the pass, so the state is checked afresh before the
    // transport is read.
    if (const int t = dtls1_handle_timeout(s); t > 0) continue;
    if (tsrl_statem_in_error(s)) return -1;

    if (rl->curr_rec >= rl->num_recs) {
      rl->curr_rec = rl->num_recs = 0;
      bool resent = false;
      do {
        RLAYER_RECORD* rr = rlayer_next_record_slot(rl);
        if (rr == nullptr) return -1;
        int ret = HANDLE_RLAYER_READ_RETURN(
            s, rl->rrlmethod->read_record(rl->rrl, &rr->rechandle, &rr->version, &rr->type,
                                          &rr->data, &rr->length, &rr->epoch, rr->seq_num));
        if (ret <= 0) {
          // A positive result means the read can go on, so the outer loop starts over; anything
          // else goes to the caller. Records already gathered in this batch stay counted and are
          // served later.
          ret = dtls1_read_failed(s, ret);
          if (ret <= 0) return ret;
          resent = true;
          break;
        }
        rr->off = 0;
        // Records from the layer carry no private copy, unlike the kept ones moved into slot 0
        // above.
        rr->allocdata = nullptr;
        rl->num_recs++;
      } while (rl->rrlmethod->processed_read_pending(rl->rrl) && rl->num_recs < kMaxHeldRecords);
      if (resent) continue;
    }
    RLAYER_RECORD* rr = &rl->tlsrecs[rl->curr_rec];
    // Makes the warning limit count alerts in a row. Empty records do not reset it, so they cannot
    // be mixed in to get around the limit.
    if (rr->type != kSslRtAlert && rr->length != 0) rl->alert_count = 0;

    if (s->s3.change_cipher_spec && rr->type != kSslRtHandshake) {
      // Sent after the peer's ChangeCipherSpec, overtaking its Finished: kept for later.
      if (dtls_buffer_record(s, rr) < 0) return -1;
      // Releasing 0 bytes drops the whole record, here and in the other branches that discard one.
      if (!rlayer_release_record(s, rr, 0)) return -1;
      continue;
    }
    if (s->shutdown & SSL_RECEIVED_SHUTDOWN) {
      if (!rlayer_release_record(s, rr, 0)) return -1;
      s->rwstate = TSRL_RW_NOTHING;
      return 0;
    }

    if (type == rr->type ||
        (rr->type == kSslRtChangeCipherSpec && type == kSslRtHandshake && recvd_type != nullptr)) {
      if (tsrl_ssl_in_init(s) && type == kSslRtApplicationData &&
          (s->s3.previous_client_finished_len == 0 || s->s3.previous_server_finished_len == 0)) {
        SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_APP_DATA_IN_HANDSHAKE);
        return -1;
      }
      if (recvd_type != nullptr) *recvd_type = rr->type;
      // A read without room still removes an empty record, so that repeated calls do not stay
      // stuck on it.
      if (len == 0) {
        if (rr->length == 0 && !rlayer_release_record(s, rr, 0)) return -1;
        return 0;
      }
      // At most one record is served per call. With len 100 and a 300-byte record, 100 bytes are
      // copied and released, and the other 200 wait for the next call. As len is not 0 here, n is
      // 0 only for an empty record, so the release below cannot drop unread bytes.
      const size_t n = std::min(len, rr->length);
      if (n > 0) std::memcpy(buf, rr->data + rr->off, n);
      if (peek) {
        if (rr->length == 0 && !rlayer_release_record(s, rr, 0)) return -1;
      } else if (!rlayer_release_record(s, rr, n)) {
        return -1;
      }
      *readbytes = n;
      return 1;
    }

    if (rr->type == kSslRtAlert) {
      if (rr->length != 2) {
        SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_INVALID_ALERT);
        return -1;
      }
      unsigned char alert[2];
      // Copied out because the record is released while its description is still needed.
      std::memcpy(alert, rr->data + rr->off, 2);
      report_alert(s, 0, alert);
      const int desc = alert[1];
      if (alert[0] == TSRL_AL_WARNING) {
        s->s3.warn_alert = desc;
        if (!rlayer_release_record(s, rr, 0)) return -1;
        if (++rl->alert_count == kMaxWarnAlerts) {
          SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_TOO_MANY_WARN_ALERTS);
          return -1;
        }
        if (desc == TSRL_AD_CLOSE_NOTIFY) {
          s->shutdown |= SSL_RECEIVED_SHUTDOWN;
          return 0;
        }
        continue;
      }
      if (alert[0] == TSRL_AL_FATAL) {
        s->rwstate = TSRL_RW_NOTHING;
        s->s3.fatal_alert = desc;
        SSLfatal_data(s, TSRL_AD_NO_ALERT, kSslAdReasonOffset + desc, "SSL alert number %d", desc);
        s->shutdown |= SSL_RECEIVED_SHUTDOWN;
        if (!rlayer_release_record(s, rr, 0)) return -1;
        // A session that ended in a fatal alert leaves the cache, so it is not offered for
        // resumption from there.
        if (s->session != nullptr) (void)SSL_CTX_remove_session(s->session_ctx, s->session);
        return 0;
      }
      SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_UNKNOWN_ALERT_TYPE);
      return -1;
    }

    // Comes after the alert branch on purpose: once our side has closed, other records are
    // discarded, but the peer's close_notify must still be seen.
    if (s->shutdown & SSL_SENT_SHUTDOWN) {
      s->rwstate = TSRL_RW_NOTHING;
      if (!rlayer_release_record(s, rr, 0)) return -1;
      return 0;
    }
    if (rr->type == kSslRtChangeCipherSpec) {
      // Its handshake messages are still missing.
      if (!rlayer_release_record(s, rr, 0)) return -1;
      continue;
    }

    if (rr->type == kSslRtHandshake && !tsrl_statem_get_in_handshake(s)) {
      // The length test also guarantees that the message type byte read below exists.
      if (rr->epoch != dtls1_get_epoch(s, kSslCcsRead) || rr->length < kDtls1HmHeaderLength) {
        // A late repeat of an old flight.
        if (!rlayer_release_record(s, rr, 0)) return -1;
        continue;
      }
      if (rr->data[rr->off] == kMtFinished) {
        // The peer repeats its last flight: ours was lost.
        if (dtls1_check_timeout_num(s) < 0) return -1;
        // A resend that fails, for example on a blocked write, is tolerated unless it put the
        // state machine in error; the peer will repeat its flight.
        if (dtls1_retransmit_buffered_messages(s) <= 0 && tsrl_statem_in_error(s)) return -1;
        if (!rlayer_release_record(s, rr, 0)) return -1;
      } else {
        // A new handshake: a HelloRequest, or a ClientHello that renegotiates.
        if (!SSL_is_init_finished(ssl)) {
          SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
          return -1;
        }
        // The record is deliberately not released: the handshake started here reads this same
        // message from the head of the held records.
        tsrl_statem_set_in_init(s, 1);
        const int i = run_handshake(s);
        if (i < 0) return i;
      }
      // Without automatic retry the caller gets control back as a blocked read, but only once no
      // record is left waiting.
      if (s->mode & SSL_MODE_AUTO_RETRY) continue;
      if (rlayer_read_pending(rl)) continue;
      return want_read(s);
    }

    switch (rr->type) {
      case kSslRtHandshake:
        SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, ERR_R_INTERNAL_ERROR);
        return -1;
      case kSslRtApplicationData:
        // Reached when a handshake read during a renegotiation meets application data. The record
        // stays held, and the value 2 tells the outer application read that it can take it.
        if (s->s3.in_read_app_data && s->s3.total_renegotiations != 0 &&
            tsrl_statem_app_data_allowed(s)) {
          // The caller serves the application read.
          s->s3.in_read_app_data = 2;
          return -1;
        }
        SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_UNEXPECTED_RECORD);
        return -1;
      default:
        SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_UNEXPECTED_RECORD);
        return -1;
    }
  }
}
