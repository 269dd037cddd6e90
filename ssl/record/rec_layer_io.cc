// Bytes in and out of the record layers: writes cut into record templates with the bookkeeping
// of a pending write, and reads served from held records, with alerts, handshake messages met
// among application data, shutdown and early data handled on the way.
#include <algorithm>
#include <cstring>

#include "internal/err_raise.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"

namespace {

// The record version of a write: TLS 1.3 records say TLS 1.2, and the first ClientHello of a
// TLS 1.0-or-later client says TLS 1.0 (RFC 8446 section 5.1).
unsigned record_version(const SSL_CONNECTION* s) {
  if (s->statem.hand_state == HS_CW_CLIENT_HELLO && !s->renegotiate && (s->version >> 8) == 3 &&
      s->version > TLS1_VERSION && s->hello_retry_request == kSslHrrNone)
    return TLS1_VERSION;
  return s->version == TLS1_3_VERSION ? TLS1_2_VERSION : static_cast<unsigned>(s->version);
}

// A repeated write after a blocked one must match it; 1 when the pending records are out.
int write_check_pending(SSL_CONNECTION* s, uint8_t type, const unsigned char* buf, size_t len) {
  record_layer_st* rl = &s->rlayer;
  if (rl->wpend_tot > len ||
      (!(s->mode & SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER) && rl->wpend_buf != buf) ||
      rl->wpend_type != type) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_BAD_WRITE_RETRY);
    return -1;
  }
  return HANDLE_RLAYER_WRITE_RETURN(s, rl->wrlmethod->retry_write_records(rl->wrl));
}

bool tls13_reading(const SSL_CONNECTION* s) {
  const SSL_METHOD* m = s->ssl.method;
  return !tsrl_ssl_method_is_dtls(m) && m->version >= TLS1_3_VERSION &&
         m->version != TLS_ANY_VERSION;
}

// A write that failed for good (not blocked) leaves nothing to retry: a repeated call must not
// find the records pending and report them written.
void drop_failed_write(SSL_CONNECTION* s) {
  if (s->rwstate != TSRL_RW_WRITING) s->rlayer.wpend_tot = 0;
}

// Runs the handshake from inside a read or write: a negative result is returned, 0 becomes -1.
int run_handshake(SSL_CONNECTION* s) {
  const int i = s->handshake_func(&s->ssl);
  return i < 0 ? i : (i == 0 ? -1 : 0);
}

// Leaves the read blocked until the transport has more.
int want_read(SSL_CONNECTION* s) {
  s->rwstate = TSRL_RW_READING;
  BIO_clear_flags(s->rbio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  BIO_set_flags(s->rbio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
  return -1;
}

}  // namespace

int ssl3_write_bytes(SSL* ssl, uint8_t type, const void* buf_, size_t len, size_t* written) {
  SSL_CONNECTION* s = tsrl_ssl_connection_tls_only(ssl);
  if (s == nullptr) return -1;
  record_layer_st* rl = &s->rlayer;
  const auto* buf = static_cast<const unsigned char*>(buf_);
  s->rwstate = TSRL_RW_NOTHING;
  size_t tot = rl->wnum;

  // A repeated write is never shorter than what has been confirmed or handed to the layer.
  if (len < tot || (rl->wpend_tot != 0 && len < tot + rl->wpend_tot)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, SSL_R_BAD_LENGTH);
    return -1;
  }
  if (s->early_data_state == kSslEarlyDataWriting && !tsrl_early_data_count_ok(s, len, 0, 1))
    return -1;
  rl->wnum = 0;

  if (rl->wpend_tot == 0 && (s->key_update != -1 || s->ext.extra_tickets_expected > 0))
    tsrl_statem_set_in_init(s, 1);

  if (tsrl_ssl_in_init(s) && !tsrl_statem_get_in_handshake(s) &&
      s->early_data_state != kSslEarlyDataUnauthWriting) {
    const int i = run_handshake(s);
    if (i < 0) return i;
  }

  if (rl->wpend_tot != 0) {
    const int i = write_check_pending(s, type, buf, len);
    if (i <= 0) {
      rl->wnum = tot;
      drop_failed_write(s);
      return i;
    }
    tot += rl->wpend_tot;
    rl->wpend_tot = 0;
  }
  if (tot == 0) {
    rl->wpend_tot = 0;
    rl->wpend_type = type;
    rl->wpend_buf = buf;
  }
  if (tot == len) {
    *written = tot;
    return 1;
  }

  // An alert waiting to be sent goes first.
  if (s->s3.alert_dispatch > 0) {
    const int i = ssl->method->ssl_dispatch_alert(ssl);
    if (i <= 0) {
      rl->wnum = tot;
      return i;
    }
  }

  size_t n = len - tot;
  const size_t max_send_fragment = ssl_get_max_send_fragment(s);
  size_t split_send_fragment = ssl_get_split_send_fragment(s);
  if (max_send_fragment == 0 || split_send_fragment == 0 ||
      split_send_fragment > max_send_fragment) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return -1;
  }
  const unsigned version = record_version(s);
  if (rl->wrlmethod == nullptr || rl->wrl == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return -1;
  }

  for (;;) {
    size_t maxpipes =
        rl->wrlmethod->get_max_records(rl->wrl, type, n, max_send_fragment, &split_send_fragment);
    if (s->max_pipelines > 0 && maxpipes > s->max_pipelines) maxpipes = s->max_pipelines;
    maxpipes = std::min(maxpipes, RLAYER_MAX_PIPELINES);
    if (maxpipes == 0 || split_send_fragment > max_send_fragment) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return -1;
    }

    TSRL_RECORD_TEMPLATE tmpls[RLAYER_MAX_PIPELINES];
    if (n / maxpipes >= split_send_fragment) {
      // Full records of the split size.
      for (size_t j = 0; j < maxpipes; j++)
        tmpls[j] = {type, version, buf + tot + j * split_send_fragment, split_send_fragment};
      rl->wpend_tot = maxpipes * split_send_fragment;
    } else {
      // What is left, spread evenly: the first n mod p records carry one byte more.
      const size_t each = n / maxpipes;
      const size_t extra = n % maxpipes;
      size_t off = tot;
      for (size_t j = 0; j < maxpipes; j++) {
        const size_t l = each + (j < extra ? 1 : 0);
        tmpls[j] = {type, version, buf + off, l};
        off += l;
      }
      rl->wpend_tot = n;
    }

    const int i =
        HANDLE_RLAYER_WRITE_RETURN(s, rl->wrlmethod->write_records(rl->wrl, tmpls, maxpipes));
    if (i <= 0) {
      // The layer keeps the records; the repeated call retries them.
      rl->wnum = tot;
      drop_failed_write(s);
      return i;
    }
    if (rl->wpend_tot == n ||
        (type == kSslRtApplicationData && (s->mode & SSL_MODE_ENABLE_PARTIAL_WRITE))) {
      *written = tot + rl->wpend_tot;
      rl->wpend_tot = 0;
      return 1;
    }
    n -= rl->wpend_tot;
    tot += rl->wpend_tot;
  }
}

int ssl3_read_bytes(SSL* ssl, uint8_t type, uint8_t* recvd_type, unsigned char* buf, size_t len,
                    int peek, size_t* readbytes) {
  SSL_CONNECTION* s = tsrl_ssl_connection_tls_only(ssl);
  if (s == nullptr) return -1;
  record_layer_st* rl = &s->rlayer;
  const bool is_tls13 = tls13_reading(s);

  if ((type != 0 && type != kSslRtApplicationData && type != kSslRtHandshake) ||
      (peek && type != kSslRtApplicationData)) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return -1;
  }

  if (type == kSslRtHandshake && rl->handshake_fragment_len > 0) {
    // Bytes of a message header met while reading something else.
    const size_t n = std::min(len, rl->handshake_fragment_len);
    memcpy(buf, rl->handshake_fragment, n);
    rl->handshake_fragment_len -= n;
    memmove(rl->handshake_fragment, rl->handshake_fragment + n, rl->handshake_fragment_len);
    if (recvd_type != nullptr) *recvd_type = kSslRtHandshake;
    *readbytes = n;
    return 1;
  }

  if (!tsrl_statem_get_in_handshake(s) && tsrl_ssl_in_init(s)) {
    const int i = run_handshake(s);
    if (i < 0) return i;
  }

  // A connection whose layers could not be made has nothing to read from.
  if (rl->rrlmethod == nullptr || rl->rrl == nullptr) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return -1;
  }

  for (;;) {  // start
    s->rwstate = TSRL_RW_NOTHING;
    if (rl->curr_rec == rl->num_recs) {
      rl->curr_rec = rl->num_recs = 0;
      do {
        RLAYER_RECORD* rr = rlayer_next_record_slot(rl);
        if (rr == nullptr) return -1;
        const int ret = HANDLE_RLAYER_READ_RETURN(
            s, rl->rrlmethod->read_record(rl->rrl, &rr->rechandle, &rr->version, &rr->type,
                                          &rr->data, &rr->length, nullptr, nullptr));
        if (ret <= 0) return ret;
        rr->off = 0;
        rl->num_recs++;
      } while (rl->rrlmethod->processed_read_pending(rl->rrl) &&
               rl->num_recs < RLAYER_MAX_PIPELINES);
    }
    RLAYER_RECORD* rr = &rl->tlsrecs[rl->curr_rec];

    if (is_tls13 && rl->handshake_fragment_len > 0 && rr->type != kSslRtHandshake) {
      SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_MIXED_HANDSHAKE_AND_NON_HANDSHAKE_DATA);
      return -1;
    }
    if (rr->type != kSslRtAlert && rr->length != 0) rl->alert_count = 0;
    if (s->s3.change_cipher_spec && rr->type != kSslRtHandshake) {
      SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_DATA_BETWEEN_CCS_AND_FINISHED);
      return -1;
    }
    if (s->shutdown & SSL_RECEIVED_SHUTDOWN) {
      // Nothing more is read once the peer has closed.
      rl->curr_rec++;
      s->rwstate = TSRL_RW_NOTHING;
      return 0;
    }

    if (type == rr->type || (rr->type == kSslRtChangeCipherSpec && type == kSslRtHandshake &&
                             recvd_type != nullptr && !is_tls13)) {
      if (tsrl_ssl_in_init(s) && type == kSslRtApplicationData &&
          (s->s3.previous_client_finished_len == 0 || s->s3.previous_server_finished_len == 0)) {
        SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_APP_DATA_IN_HANDSHAKE);
        return -1;
      }
      if (type == kSslRtHandshake && rr->type == kSslRtChangeCipherSpec &&
          rl->handshake_fragment_len > 0) {
        SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_CCS_RECEIVED_EARLY);
        return -1;
      }
      if (recvd_type != nullptr) *recvd_type = rr->type;
      if (len == 0) {
        // A zero-length read consumes an empty record, so repeated calls make progress.
        if (rr->length == 0 && !rlayer_release_record(s, rr, 0)) return -1;
        return 0;
      }

      size_t totalbytes = 0;
      size_t curr = rl->curr_rec;
      do {
        RLAYER_RECORD* r = &rl->tlsrecs[curr];
        const size_t n = std::min(len - totalbytes, r->length);
        // An empty record may have no data at all.
        if (n > 0) memcpy(buf + totalbytes, r->data + r->off, n);
        totalbytes += n;
        if (peek) {
          // A peek consumes nothing but empty records.
          if (r->length == 0 && !rlayer_release_record(s, r, 0)) return -1;
          if (n == r->length || r->length == 0)
            curr++;
          else
            break;
        } else {
          if (!rlayer_release_record(s, r, n)) return -1;
          curr = rl->curr_rec;
          if (r->length != 0) break;
        }
        // Application data runs on into the next held record only while it is application
        // data too: the bytes of another type are not the caller's.
      } while (type == kSslRtApplicationData && curr < rl->num_recs && totalbytes < len &&
               rl->tlsrecs[curr].type == kSslRtApplicationData);
      if (totalbytes == 0) continue;  // only empty records
      *readbytes = totalbytes;
      return 1;
    }

    // Not what was asked for. An SSLv2-format record only ever goes to a handshake read.
    if (rr->version == SSL2_VERSION) {
      SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
      return -1;
    }
    if (ssl->method->version == TLS_ANY_VERSION && (s->server || rr->type != kSslRtAlert)) {
      // The version is not settled yet: say what the peer spoke in the alert.
      s->version = rr->version;
      SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_UNEXPECTED_MESSAGE);
      return -1;
    }

    if (rr->type == kSslRtAlert) {
      if (rr->length != 2) {
        SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_INVALID_ALERT);
        return -1;
      }
      const unsigned char* alert = rr->data + rr->off;
      const int level = alert[0];
      const int desc = alert[1];
      if (s->msg_callback != nullptr)
        s->msg_callback(0, s->version, kSslRtAlert, alert, 2, ssl, s->msg_callback_arg);
      if (ssl_info_cb cb = tsrl_ssl_info_callback(s); cb != nullptr)
        cb(ssl, INFO_READ_ALERT, (level << 8) | desc);

      if ((!is_tls13 && level == TSRL_AL_WARNING) || (is_tls13 && desc == TSRL_AD_USER_CANCELLED)) {
        s->s3.warn_alert = desc;
        if (!rlayer_release_record(s, rr, 0)) return -1;
        if (++rl->alert_count == kMaxWarnAlerts) {
          SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_TOO_MANY_WARN_ALERTS);
          return -1;
        }
      }
      if (is_tls13 && desc == TSRL_AD_USER_CANCELLED) continue;
      if (desc == TSRL_AD_CLOSE_NOTIFY && (is_tls13 || level == TSRL_AL_WARNING)) {
        // Also on TLS 1.3, where close_notify is not counted as a warning: the close is clean.
        s->s3.warn_alert = TSRL_AD_CLOSE_NOTIFY;
        s->shutdown |= SSL_RECEIVED_SHUTDOWN;
        return 0;
      }
      if (level == TSRL_AL_FATAL || is_tls13) {
        s->rwstate = TSRL_RW_NOTHING;
        s->s3.fatal_alert = desc;
        SSLfatal_data(s, TSRL_AD_NO_ALERT, kSslAdReasonOffset + desc, "SSL alert number %d", desc);
        s->shutdown |= SSL_RECEIVED_SHUTDOWN;
        if (!rlayer_release_record(s, rr, 0)) return -1;
        if (s->session != nullptr) (void)SSL_CTX_remove_session(s->session_ctx, s->session);
        return 0;
      }
      if (desc == TSRL_AD_NO_RENEGOTIATION) {
        SSLfatal(s, TSRL_AD_HANDSHAKE_FAILURE, SSL_R_NO_RENEGOTIATION);
        return -1;
      }
      if (level == TSRL_AL_WARNING) continue;
      SSLfatal(s, TSRL_AD_ILLEGAL_PARAMETER, SSL_R_UNKNOWN_ALERT_TYPE);
      return -1;
    }

    if (s->shutdown & SSL_SENT_SHUTDOWN) {
      if (rr->type != kSslRtHandshake) {
        if (!rlayer_release_record(s, rr, 0)) return -1;
        SSLfatal(s, TSRL_AD_NO_ALERT, SSL_R_APPLICATION_DATA_AFTER_CLOSE_NOTIFY);
        return -1;
      }
      if (!is_tls13) {
        // A renegotiation the peer asks for after our close_notify is ignored.
        if (!rlayer_release_record(s, rr, 0)) return -1;
        if (s->mode & SSL_MODE_AUTO_RETRY) continue;
        return want_read(s);
      }
    }

    if (rr->type == kSslRtHandshake) {
      // Gather the message header before the handshake runs.
      const size_t want = sizeof(rl->handshake_fragment) - rl->handshake_fragment_len;
      const size_t n = std::min(want, rr->length);
      if (n > 0) memcpy(rl->handshake_fragment + rl->handshake_fragment_len, rr->data + rr->off, n);
      rl->handshake_fragment_len += n;
      // Nothing taken leaves the record alone (a release of 0 would drop all of it), unless it
      // is empty.
      if ((n > 0 || rr->length == 0) && !rlayer_release_record(s, rr, n)) return -1;
      if (rl->handshake_fragment_len < sizeof(rl->handshake_fragment)) continue;
    }

    if (rr->type == kSslRtChangeCipherSpec) {
      SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_CCS_RECEIVED_EARLY);
      return -1;
    }

    if (rl->handshake_fragment_len >= 4 && !tsrl_statem_get_in_handshake(s)) {
      const bool ined = s->early_data_state == kSslEarlyDataReading;
      tsrl_statem_set_in_init(s, 1);
      const int i = run_handshake(s);
      if (i < 0) return i;
      // What follows the handshake message is no longer early data.
      if (ined) return -1;
      if (!(s->mode & SSL_MODE_AUTO_RETRY) && !rlayer_read_pending(rl)) return want_read(s);
      continue;
    }

    switch (rr->type) {
      case kSslRtChangeCipherSpec:
      case kSslRtAlert:
      case kSslRtHandshake:
        SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, ERR_R_INTERNAL_ERROR);
        return -1;
      case kSslRtApplicationData:
        if (tsrl_statem_app_data_allowed(s)) {
          // The caller serves the application read.
          s->s3.in_read_app_data = 2;
          return -1;
        }
        if (tsrl_statem_skip_early_data(s)) {
          if (!tsrl_early_data_count_ok(s, rr->length, kEarlyDataCiphertextOverhead, 0)) return -1;
          if (!rlayer_release_record(s, rr, 0)) return -1;
          continue;
        }
        SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_UNEXPECTED_RECORD);
        return -1;
      default:
        SSLfatal(s, TSRL_AD_UNEXPECTED_MESSAGE, SSL_R_UNEXPECTED_RECORD);
        return -1;
    }
  }
}
