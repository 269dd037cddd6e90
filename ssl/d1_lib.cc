// A DTLS connection's own state: its creation, reset and teardown, the retransmission timer
// with its back-off and give-up rule, the path MTU and the payload that fits it, and the DTLS
// controls.
#include <cstring>

#include "internal/bsd_socket.h"
#include "internal/mem.h"
#include "ssl/dtls_local.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_cipher.h"
#include "ssl/ssl_ctrl.h"
#include "ssl/ssl_enc.h"
#include "ssl/ssl_local.h"
#include "ssl/statem/statem.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace {

// Keeps the state a DTLS connection needs beyond that of TLS: the received message fragments, the
// sent flight, the timer and the path MTU. Starting the timer sets a deadline and tells the read
// BIO. Once it has passed, dtls1_handle_timeout lengthens the wait, counts the expiry, restarts
// the timer and sends the flight again; dtls1_stop_timer ends this cycle and drops the flight. The
// MTU comes from the application or the write BIO, and may be lowered after repeated expiries.
constexpr TSRL_TIME kNsPerUs = 1000;
// Time left below this counts as expired: the timer fires a little early rather than late.
constexpr TSRL_TIME kTimerSlackNs = 15 * 1000 * kNsPerUs;
// The least MTU an application may set: the smallest link MTU less the largest overhead allowed
// for.
constexpr size_t kMinSetMtu = kDtls1MinLinkMtu - kDtls1MaxMtuOverhead;
// The third expiry in a row is the first to try a smaller MTU.
constexpr unsigned kFallbackMtuExpiry = 2;

bool is_dtls_connection(const SSL* s) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  return sc != nullptr && tsrl_ssl_method_is_dtls(s->method);
}

TSRL_TIME add_saturating(TSRL_TIME a, TSRL_TIME b) {
  // Compares before adding, so the test itself cannot overflow. A wrapped sum would put a far
  // deadline in the past and fire the timer at once.
  return a > ~TSRL_TIME{0} - b ? ~TSRL_TIME{0} : a + b;
}

// Tells the read BIO when the timer fires, rounded up to a whole microsecond.
void tell_bio_deadline(SSL_CONNECTION* s, TSRL_TIME deadline) {
  // A zero time tells the BIO that no timer is running.
  tsrl::net::Timeval tv{0, 0};
  if (deadline != 0) {
    // Adding 999 before the division rounds up: 1500 ns becomes 2499 and then 2 µs. Cutting down
    // to 1 µs would wake the reader before the deadline.
    const TSRL_TIME ns = add_saturating(deadline, kNsPerUs - 1);
    tv.tv_sec = static_cast<int32_t>(ns / 1000000000u);
    tv.tv_usec = static_cast<int32_t>((ns % 1000000000u) / kNsPerUs);
  }
  (void)BIO_ctrl(SSL_get_rbio(&s->ssl), BIO_CTRL_DGRAM_SET_NEXT_TIMEOUT, 0, &tv);
}

}  // namespace

void dtls1_hm_fragment_free(hm_fragment* frag) {
  if (frag == nullptr) return;
  TSRL_free(frag->fragment);
  TSRL_free(frag->reassembly);
  TSRL_free(frag);
}

// Empties the queue but keeps it, so the connection can go on using it.
void dtls1_clear_received_buffer(SSL_CONNECTION* s) {
  if (s->d1 == nullptr) return;
  while (pitem* item = pqueue_pop(s->d1->buffered_messages)) {
    dtls1_hm_fragment_free(static_cast<hm_fragment*>(item->data));
    pitem_free(item);
  }
}

void dtls1_clear_sent_buffer(SSL_CONNECTION* s) {
  if (s->d1 == nullptr) return;
  while (pitem* item = pqueue_pop(s->d1->sent_messages)) {
    auto* frag = static_cast<hm_fragment*>(item->data);
    const hm_header_st& h = frag->msg_header;
    // A ChangeCipherSpec kept the write layer of the old keys: the connection has moved on.
    if (h.is_ccs && h.saved_retransmit_state_wrl != nullptr &&
        h.saved_retransmit_state_wrl != s->rlayer.wrl)
      (void)h.saved_retransmit_state_wrlmethod->free(h.saved_retransmit_state_wrl);
    dtls1_hm_fragment_free(frag);
    pitem_free(item);
  }
}

int dtls1_new(SSL* ssl) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  if (!DTLS_RECORD_LAYER_new(&s->rlayer)) return 0;
  if (!ssl3_new(ssl)) return 0;
  auto* d1 = static_cast<DTLS1_STATE*>(TSRL_zalloc(sizeof(DTLS1_STATE)));
  if (d1 != nullptr) {
    d1->buffered_messages = pqueue_new();
    d1->sent_messages = pqueue_new();
  }
  // One test covers all three allocations. The block is attached to the connection only after it
  // passes, so a failure never leaves a half-built state there.
  if (d1 == nullptr || d1->buffered_messages == nullptr || d1->sent_messages == nullptr) {
    if (d1 != nullptr) {
      pqueue_free(d1->buffered_messages);
      pqueue_free(d1->sent_messages);
    }
    TSRL_free(d1);
    ssl3_free(ssl);
    return 0;
  }
  if (s->server) d1->cookie_len = kDtls1CookieLength;
  s->d1 = d1;
  return ssl->method->ssl_clear(ssl) != 0 ? 1 : 0;
}

int dtls1_clear(SSL* ssl) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  DTLS_RECORD_LAYER_clear(&s->rlayer);
  if (DTLS1_STATE* d1 = s->d1; d1 != nullptr) {
    // These outlast the wipe below: the callback is the application's setting, and the queues are
    // allocations whose only pointers are in this block.
    const DTLS_timer_cb timer_cb = d1->timer_cb;
    pqueue* buffered = d1->buffered_messages;
    pqueue* sent = d1->sent_messages;
    const size_t mtu = d1->mtu;
    const size_t link_mtu = d1->link_mtu;
    // Both queues are reached through s->d1, so they must be emptied before the block is
    // overwritten.
    dtls1_clear_received_buffer(s);
    dtls1_clear_sent_buffer(s);
    *d1 = DTLS1_STATE{};
    d1->timer_cb = timer_cb;
    d1->buffered_messages = buffered;
    d1->sent_messages = sent;
    if (s->server) d1->cookie_len = kDtls1CookieLength;
    // With querying switched off, the MTU cannot be found again and has to be kept. Otherwise it
    // is dropped, so that dtls1_query_mtu can ask the path anew.
    if ((s->options & SSL_OP_NO_QUERY_MTU) != 0) {
      d1->mtu = mtu;
      d1->link_mtu = link_mtu;
    }
  }
  if (!ssl3_clear(ssl)) return 0;
  if (ssl->method->version == DTLS_ANY_VERSION) {
    s->version = DTLS1_2_VERSION;
  } else if ((s->options & SSL_OP_CISCO_ANYCONNECT) != 0) {
    s->version = DTLS1_BAD_VER;
    s->client_version = DTLS1_BAD_VER;
  } else {
    s->version = ssl->method->version;
  }
  return 1;
}

void dtls1_free(SSL* ssl) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return;
  if (s->d1 != nullptr) {
    dtls1_clear_received_buffer(s);
    dtls1_clear_sent_buffer(s);
    pqueue_free(s->d1->buffered_messages);
    pqueue_free(s->d1->sent_messages);
  }
  DTLS_RECORD_LAYER_free(&s->rlayer);
  ssl3_free(ssl);
  // Freed last, since emptying the queues above needs it. The null pointer then makes the clearing
  // functions return at once.
  TSRL_free(s->d1);
  s->d1 = nullptr;
}

int dtls1_shutdown(SSL* s) { return ssl3_shutdown(s); }

void dtls1_start_timer(SSL_CONNECTION* s) {
  DTLS1_STATE* d1 = s->d1;
  // No timer is running, so this is a fresh start with the first duration. While one is running,
  // the duration is left alone, which is how the longer wait set by dtls1_handle_timeout survives
  // the restart.
  if (d1->next_timeout == 0) {
    d1->timeout_duration_us =
        d1->timer_cb != nullptr ? d1->timer_cb(&s->ssl, 0) : kDtls1FirstTimeoutUs;
  }
  // The duration is widened to TSRL_TIME before it is scaled to nanoseconds, so the product is
  // formed in the clock's own width.
  d1->next_timeout = add_saturating(tsrl_time_now(), TSRL_TIME{d1->timeout_duration_us} * kNsPerUs);
  tell_bio_deadline(s, d1->next_timeout);
}

void dtls1_stop_timer(SSL_CONNECTION* s) {
  DTLS1_STATE* d1 = s->d1;
  d1->timeout_num_alerts = 0;
  // Zero means that no timer is running, and makes the next start begin from the first duration
  // again.
  d1->next_timeout = 0;
  d1->timeout_duration_us = kDtls1FirstTimeoutUs;
  tell_bio_deadline(s, 0);
  // The peer answered: the flight need not be sent again.
  dtls1_clear_sent_buffer(s);
}

// Returns 0 without touching *left when no timer is running; 1 with *left at 0 means it has
// expired.
int dtls1_get_timeout(const SSL_CONNECTION* s, TSRL_TIME* left) {
  const DTLS1_STATE* d1 = s->d1;
  if (d1 == nullptr || d1->next_timeout == 0) return 0;
  const TSRL_TIME now = tsrl_time_now();
  *left = d1->next_timeout > now ? d1->next_timeout - now : 0;
  // With 10 ms to go the answer is 0, while 20 ms are reported as they are.
  if (*left <= kTimerSlackNs) *left = 0;
  return 1;
}

int dtls1_is_timer_expired(SSL_CONNECTION* s) {
  TSRL_TIME left = 0;
  // left is also 0 when there is no timer, so the return value has to be tested first.
  return dtls1_get_timeout(s, &left) && left == 0 ? 1 : 0;
}

int dtls1_check_timeout_num(SSL_CONNECTION* s) {
  DTLS1_STATE* d1 = s->d1;
  ++d1->timeout_num_alerts;
  if (d1->timeout_num_alerts > kFallbackMtuExpiry && (s->options & SSL_OP_NO_QUERY_MTU) == 0) {
    // Retransmissions keep failing: perhaps the datagrams are too large for the path.
    const long fallback =
        BIO_ctrl(SSL_get_wbio(&s->ssl), BIO_CTRL_DGRAM_GET_FALLBACK_MTU, 0, nullptr);
    // The MTU can only go down here: a fallback of 1200 replaces 1400 but not 1000.
    if (static_cast<size_t>(fallback) < d1->mtu) d1->mtu = static_cast<size_t>(fallback);
  }
  if (d1->timeout_num_alerts > kDtls1MaxTimeouts) {
    SSLfatal(s, TSRL_AD_NO_ALERT, SSL_R_READ_TIMEOUT_EXPIRED);
    return -1;
  }
  return 0;
}

// Returns 0 if the timer has not expired, -1 once the connection is given up, and otherwise the
// result of sending the flight again.
int dtls1_handle_timeout(SSL_CONNECTION* s) {
  if (!dtls1_is_timer_expired(s)) return 0;
  DTLS1_STATE* d1 = s->d1;
  if (d1->timer_cb != nullptr) {
    d1->timeout_duration_us = d1->timer_cb(&s->ssl, d1->timeout_duration_us);
  } else {
    // Doubles the wait up to the ceiling. Comparing with half the ceiling first keeps the doubling
    // from going past it.
    d1->timeout_duration_us = d1->timeout_duration_us > kDtls1MaxTimeoutUs / 2
                                  ? kDtls1MaxTimeoutUs
                                  : d1->timeout_duration_us * 2;
  }
  // Counted before the restart, so a connection that has been given up neither arms the timer nor
  // sends again.
  if (dtls1_check_timeout_num(s) < 0) return -1;
  dtls1_start_timer(s);
  return dtls1_retransmit_buffered_messages(s);
}

int dtls1_read_failed(SSL_CONNECTION* s, int code) {
  // Only zero or a negative code stands for a failed read; a positive one means the caller went
  // wrong.
  if (code > 0) {
    SSLfatal(s, TSRL_AD_INTERNAL_ERROR, ERR_R_INTERNAL_ERROR);
    return 0;
  }
  // No timeout lies behind this failure, or the handshake has already failed, so the code goes
  // back as it came.
  if (!dtls1_is_timer_expired(s) || tsrl_statem_in_error(s)) return code;
  if (!tsrl_ssl_in_init(s)) {
    // Outside a handshake the application's read just timed out: let it try again.
    BIO_set_flags(SSL_get_rbio(&s->ssl), BIO_FLAGS_READ);
    return code;
  }
  return dtls1_handle_timeout(s);
}

size_t dtls1_min_mtu(SSL_CONNECTION* s) {
  const long overhead =
      BIO_ctrl(SSL_get_wbio(&s->ssl), BIO_CTRL_DGRAM_GET_MTU_OVERHEAD, 0, nullptr);
  const size_t o = overhead > 0 ? static_cast<size_t>(overhead) : 0;
  // Yields 0 when the overhead takes up the whole link minimum, where the unsigned subtraction
  // would wrap.
  return o < kDtls1MinLinkMtu ? kDtls1MinLinkMtu - o : 0;
}

int dtls1_query_mtu(SSL_CONNECTION* s) {
  DTLS1_STATE* d1 = s->d1;
  // A link MTU is used once: the transport's overhead comes off it, and it is zeroed so that later
  // calls do not overwrite an MTU changed since.
  if (d1->link_mtu != 0) {
    const long overhead =
        BIO_ctrl(SSL_get_wbio(&s->ssl), BIO_CTRL_DGRAM_GET_MTU_OVERHEAD, 0, nullptr);
    const size_t o = overhead > 0 ? static_cast<size_t>(overhead) : 0;
    d1->mtu = d1->link_mtu > o ? d1->link_mtu - o : 0;
    d1->link_mtu = 0;
  }
  const size_t min_mtu = dtls1_min_mtu(s);
  if (d1->mtu < min_mtu) {
    // The MTU is too small and asking for another is not allowed, so the caller is told that it
    // cannot go on.
    if ((s->options & SSL_OP_NO_QUERY_MTU) != 0) return 0;
    const long queried = BIO_ctrl(SSL_get_wbio(&s->ssl), BIO_CTRL_DGRAM_QUERY_MTU, 0, nullptr);
    d1->mtu = queried > 0 ? static_cast<size_t>(queried) : 0;
    if (d1->mtu < min_mtu) {
      // The answer was no use either, so the minimum is taken and the BIO told of it, to keep both
      // sides on the same size.
      d1->mtu = min_mtu;
      (void)BIO_ctrl(SSL_get_wbio(&s->ssl), BIO_CTRL_DGRAM_SET_MTU, static_cast<long>(d1->mtu),
                     nullptr);
    }
  }
  return 1;
}

long dtls1_ctrl(SSL* ssl, int cmd, long larg, void* parg) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  switch (cmd) {
    case DTLS_CTRL_GET_TIMEOUT: {
      TSRL_TIME left = 0;
      if (!dtls1_get_timeout(s, &left)) return 0;
      // Cut down to whole microseconds: 1,500,000,999 ns gives 1 s and 500,000 µs. parg must have
      // room for a Timeval.
      tsrl::net::Timeval tv{static_cast<int32_t>(left / 1000000000u),
                            static_cast<int32_t>((left % 1000000000u) / kNsPerUs)};
      std::memcpy(parg, &tv, sizeof(tv));
      return 1;
    }
    case DTLS_CTRL_HANDLE_TIMEOUT:
      return dtls1_handle_timeout(s);
    case SSL_CTRL_SET_MTU:
      if (larg < static_cast<long>(kMinSetMtu)) return 0;
      s->d1->mtu = static_cast<size_t>(larg);
      return larg;
    case DTLS_CTRL_SET_LINK_MTU:
      if (larg < static_cast<long>(kDtls1MinLinkMtu)) return 0;
      // Only stored here; dtls1_query_mtu turns it into the payload MTU, as the overhead has to be
      // asked of the write BIO.
      s->d1->link_mtu = static_cast<size_t>(larg);
      return 1;
    case DTLS_CTRL_GET_LINK_MIN_MTU:
      return static_cast<long>(kDtls1MinLinkMtu);
    default:
      return ssl3_ctrl(ssl, cmd, larg, parg);
  }
}

extern "C" {

void DTLS_set_timer_cb(SSL* s, DTLS_timer_cb cb) {
  if (!is_dtls_connection(s)) return;
  tsrl_ssl_connection(s)->d1->timer_cb = cb;
}

size_t DTLS_get_data_mtu(const SSL* ssl) {
  const SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr || s->d1 == nullptr) return 0;
  const SSL_CIPHER* ciph = SSL_get_current_cipher(ssl);
  if (ciph == nullptr) return 0;
  size_t mac_overhead = 0, int_overhead = 0, blocksize = 0, ext_overhead = 0;
  if (!ssl_cipher_get_overhead(ciph, &mac_overhead, &int_overhead, &blocksize, &ext_overhead))
    return 0;
  // With encrypt-then-MAC the MAC follows the encrypted blocks and comes off before rounding.
  // Otherwise it is encrypted with the data and takes up room inside the blocks.
  if ((s->s3.flags & kTls1FlagsEtmRead) != 0) {
    ext_overhead += mac_overhead;
  } else {
    int_overhead += mac_overhead;
  }
  const size_t mtu = s->d1->mtu;
  // Guards the unsigned subtraction on the next line.
  if (ext_overhead + kDtls1RtHeaderLength >= mtu) return 0;
  size_t room = mtu - ext_overhead - kDtls1RtHeaderLength;
  // Only whole cipher blocks fit: with 1351 bytes of room and blocks of 16, 7 are lost and 1344
  // remain. An inner overhead of 1 then leaves 1343 for data.
  if (blocksize != 0) room -= room % blocksize;
  return int_overhead >= room ? 0 : room - int_overhead;
}

}  // extern "C"
