// The "ssl" filter: a TLS connection as a stream in a BIO chain, with renegotiation after a
// number of bytes or seconds, the connection's waiting states as retry flags, and the chain
// controls passed to the connection's network BIOs.
#include <cstring>

#include "internal/bio.h"
#include "internal/bsd_socket.h"
#include "internal/mem.h"
#include "internal/timer.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/ssl_local.h"
#include "tessrel/bio.h"
#include "tessrel/ssl.h"

namespace {

// Wraps an SSL object as a BIO, so that plain reads, writes and controls on a chain run through
// TLS. A record hung on the BIO holds the SSL and the renegotiation counters; it exists from
// creation, but the BIO counts as initialised only once a control has attached an SSL. The outcome
// of a read or write is turned into retry flags and, on success, counted towards renegotiation. A
// BIO pushed below the filter also becomes the SSL's transport. The constructors build ready
// chains and free what they made when a later step fails.
bool quic_client_ctx(const SSL_CTX* ctx) {
  return ctx != nullptr && tsrl_quic_method_is_quic(ctx->method);
}

// The filter's record.
struct BIO_SSL {
  // Null until BIO_C_SET_SSL attaches one. The filter frees it only if the BIO's shutdown flag is
  // set.
  SSL* ssl;
  int32_t num_renegotiates;
  // Zero, as in a fresh record, switches the byte rule off.
  uint32_t renegotiate_count;
  // Bytes since the last renegotiation that the byte rule asked for; one asked for by the clock
  // leaves this count as it is.
  uint32_t byte_count;
  uint32_t renegotiate_timeout;
  uint32_t last_time;
};

// Byte thresholds below this are ignored; timeouts below this many seconds are raised to it.
constexpr long kMinRenegotiateBytes = 512;
constexpr uint32_t kMinRenegotiateTimeout = 60;
// Cleared before each read, write, flush and handshake, so that a wait left from an earlier call
// is not taken for a new one.
constexpr int kRetryBits = BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY;

BIO_SSL* record_of(BIO* b) { return static_cast<BIO_SSL*>(BIO_get_data(b)); }

uint32_t now_seconds() { return static_cast<uint32_t>(tsrl_time_now() / tsrl_ssl_seconds(1)); }

void set_retry(BIO* b, int flags, int reason) {
  BIO_set_flags(b, flags | BIO_FLAGS_SHOULD_RETRY);
  BIO_set_retry_reason(b, reason);
}

// Requests a renegotiation once enough bytes moved or enough time passed.
void account(BIO_SSL* sb, size_t n) {
  // Keeps one call from asking twice when both limits are passed; the clock is then looked at on
  // the next successful transfer.
  bool requested = false;
  if (sb->renegotiate_count > 0) {
    sb->byte_count += static_cast<uint32_t>(n);
    // The limit must be exceeded, not just reached: with 512, two transfers of 256 bytes do
    // nothing yet, and one more byte makes 513. The count then restarts at zero and the excess is
    // not carried over.
    if (sb->byte_count > sb->renegotiate_count) {
      sb->byte_count = 0;
      ++sb->num_renegotiates;
      (void)SSL_renegotiate(sb->ssl);
      requested = true;
    }
  }
  if (!requested && sb->renegotiate_timeout > 0) {
    const uint32_t tm = now_seconds();
    // With last_time 1000 and a timeout of 60, second 1060 is still too early and second 1061
    // fires.
    if (tm > sb->last_time + sb->renegotiate_timeout) {
      sb->last_time = tm;
      ++sb->num_renegotiates;
      (void)SSL_renegotiate(sb->ssl);
    }
  }
}

// The retry state of a read or write result; accept waits only count for reads.
void map_result(BIO* b, BIO_SSL* sb, int ret, size_t n, bool reading) {
  int reason = 0;
  switch (SSL_get_error(sb->ssl, ret)) {
    case SSL_ERROR_NONE:
      // Only a completed transfer counts towards renegotiation.
      account(sb, n);
      break;
    case SSL_ERROR_WANT_READ:
      BIO_set_flags(b, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
      break;
    case SSL_ERROR_WANT_WRITE:
      BIO_set_flags(b, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
      break;
    // The wait is for the application's certificate callback, not for the network, so the flag is
    // the special one and the reason code tells the caller what to do.
    case SSL_ERROR_WANT_X509_LOOKUP:
      BIO_set_flags(b, BIO_FLAGS_IO_SPECIAL | BIO_FLAGS_SHOULD_RETRY);
      reason = BIO_RR_SSL_X509_LOOKUP;
      break;
    case SSL_ERROR_WANT_CONNECT:
      BIO_set_flags(b, BIO_FLAGS_IO_SPECIAL | BIO_FLAGS_SHOULD_RETRY);
      reason = BIO_RR_CONNECT;
      break;
    case SSL_ERROR_WANT_ACCEPT:
      if (reading) {
        BIO_set_flags(b, BIO_FLAGS_IO_SPECIAL | BIO_FLAGS_SHOULD_RETRY);
        reason = BIO_RR_ACCEPT;
      }
      break;
    default:
      break;
  }
  // Written whatever the outcome, so that a reason from an earlier call does not survive; plain
  // read and write waits leave 0.
  BIO_set_retry_reason(b, reason);
}

int ssl_bio_read(BIO* b, char* buf, size_t size, size_t* readbytes) {
  if (buf == nullptr) return 0;
  BIO_SSL* sb = record_of(b);
  // map_result only adds flags, so the old ones have to go first.
  BIO_clear_flags(b, kRetryBits);
  const int ret = ssl_read_internal(sb->ssl, buf, size, readbytes);
  map_result(b, sb, ret, *readbytes, true);
  return ret;
}

int ssl_bio_write(BIO* b, const char* buf, size_t size, size_t* written) {
  if (buf == nullptr) return 0;
  BIO_SSL* sb = record_of(b);
  BIO_clear_flags(b, kRetryBits);
  const int ret = ssl_write_internal(sb->ssl, buf, size, 0, written);
  map_result(b, sb, ret, *written, false);
  return ret;
}

// Goes in again through the public BIO_write, and so reaches ssl_bio_write by the usual path. The
// terminating zero is not sent.
int ssl_bio_puts(BIO* b, const char* str) {
  return BIO_write(b, str, static_cast<int>(std::strlen(str)));
}

int ssl_bio_create(BIO* b) {
  auto* sb = static_cast<BIO_SSL*>(TSRL_zalloc(sizeof(BIO_SSL)));
  if (sb == nullptr) return 0;
  // There is no SSL to work with yet; ctrl_set_ssl raises this once one is attached.
  BIO_set_init(b, 0);
  BIO_set_data(b, sb);
  BIO_clear_flags(b, ~0);
  return 1;
}

int ssl_bio_free(BIO* b) {
  if (b == nullptr) return 0;
  BIO_SSL* sb = record_of(b);
  // The shutdown flag stands for ownership: without it the SSL belongs to someone else and is
  // neither shut down nor freed, while the record goes in either case.
  if (BIO_get_shutdown(b)) {
    // The closing alert makes sense only after the handshake; SSL_shutdown fails while one is
    // under way.
    if (sb != nullptr && sb->ssl != nullptr && !SSL_in_init(sb->ssl)) (void)SSL_shutdown(sb->ssl);
    if (BIO_get_init(b) && sb != nullptr) SSL_free(sb->ssl);
    BIO_clear_flags(b, ~0);
    BIO_set_init(b, 0);
  }
  TSRL_free(sb);
  BIO_set_data(b, nullptr);
  return 1;
}

long ssl_bio_callback_ctrl(BIO* b, int cmd, BIO_info_cb* fp) {
  BIO_SSL* sb = record_of(b);
  if (cmd != BIO_CTRL_SET_CALLBACK || sb->ssl == nullptr) return 0;
  return BIO_callback_ctrl(SSL_get_rbio(sb->ssl), cmd, fp);
}

long ctrl_reset(BIO* b, SSL* ssl) {
  SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(ssl);
  if (sc == nullptr) return 0;
  (void)SSL_shutdown(ssl);
  // The role is read back from the handshake function and set anew, so a client is still a client
  // after the reset.
  if (sc->handshake_func == ssl->method->ssl_connect)
    SSL_set_connect_state(ssl);
  else if (sc->handshake_func == ssl->method->ssl_accept)
    SSL_set_accept_state(ssl);
  if (!SSL_clear(ssl)) return 0;
  // The reset goes on to the BIO below, or to the SSL's own read BIO if nothing is chained. With
  // neither, clearing the SSL is enough for success.
  if (BIO* next = BIO_next(b)) return BIO_ctrl(next, BIO_CTRL_RESET, 0, nullptr);
  if (BIO* rbio = SSL_get_rbio(ssl)) return BIO_ctrl(rbio, BIO_CTRL_RESET, 0, nullptr);
  return 1;
}

long ctrl_set_ssl(BIO* b, long num, void* ptr) {
  // An SSL is already attached: its record is dropped and a zeroed one made, so the renegotiation
  // settings are lost too. The old SSL is freed only if the earlier close flag asked for it, which
  // is why the new flag is set afterwards.
  if (record_of(b)->ssl != nullptr) {
    (void)ssl_bio_free(b);
    if (!ssl_bio_create(b)) return 0;
  }
  // Fetched only now, since the record may just have been replaced.
  BIO_SSL* sb = record_of(b);
  BIO_set_shutdown(b, static_cast<int>(num));
  sb->ssl = static_cast<SSL*>(ptr);
  if (BIO* rbio = SSL_get_rbio(sb->ssl)) {
    if (BIO* next = BIO_next(b)) (void)BIO_push(rbio, next);
    (void)BIO_push(b, rbio);
    (void)BIO_up_ref(rbio);
  }
  BIO_set_init(b, 1);
  return 1;
}

long ctrl_handshake(BIO* b, SSL* ssl) {
  BIO_clear_flags(b, kRetryBits);
  BIO_set_retry_reason(b, 0);
  const int ret = SSL_do_handshake(ssl);
  switch (SSL_get_error(ssl, ret)) {
    case SSL_ERROR_WANT_READ:
      BIO_set_flags(b, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
      break;
    case SSL_ERROR_WANT_WRITE:
      BIO_set_flags(b, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
      break;
    case SSL_ERROR_WANT_X509_LOOKUP:
      set_retry(b, BIO_FLAGS_IO_SPECIAL, BIO_RR_SSL_X509_LOOKUP);
      break;
    case SSL_ERROR_WANT_CONNECT: {
      BIO* next = BIO_next(b);
      // The BIO below is the one connecting, so its reason is handed up; with nothing below, the
      // reason is 0.
      set_retry(b, BIO_FLAGS_IO_SPECIAL, next != nullptr ? BIO_get_retry_reason(next) : 0);
      break;
    }
    default:
      break;
  }
  return ret;
}

long ssl_bio_ctrl(BIO* b, int cmd, long num, void* ptr) {
  BIO_SSL* sb = record_of(b);
  SSL* ssl = sb->ssl;
  // Without an SSL the only command that can do anything is the one that attaches it.
  if (ssl == nullptr && cmd != BIO_C_SET_SSL) return 0;
  switch (cmd) {
    case BIO_CTRL_RESET:
      return ctrl_reset(b, ssl);
    case BIO_CTRL_INFO:
    case BIO_CTRL_SET_CALLBACK:
      return 0;
    case BIO_CTRL_PUSH: {
      BIO* next = BIO_next(b);
      // BIO_push sends this command. The BIO now below serves the SSL for both reading and
      // writing, and the added reference is the SSL's own, beside the one the chain holds. Nothing
      // is done if the SSL already reads from that BIO.
      if (next != nullptr && next != SSL_get_rbio(ssl)) {
        (void)BIO_up_ref(next);
        SSL_set_bio(ssl, next, next);
      }
      return 1;
    }
    case BIO_CTRL_POP:
      // Only when this filter itself leaves the chain.
      if (b == ptr) SSL_set_bio(ssl, nullptr, nullptr);
      return 1;
    case BIO_CTRL_GET_CLOSE:
      return BIO_get_shutdown(b);
    case BIO_CTRL_SET_CLOSE:
      BIO_set_shutdown(b, static_cast<int>(num));
      return 1;
    // Decrypted bytes waiting in the SSL come first. Only when there are none is the network BIO
    // asked, and its count is of bytes still encrypted.
    case BIO_CTRL_PENDING: {
      const long ret = SSL_pending(ssl);
      return ret != 0 ? ret : BIO_pending(SSL_get_rbio(ssl));
    }
    case BIO_CTRL_FLUSH: {
      BIO_clear_flags(b, kRetryBits);
      const long ret = BIO_ctrl(SSL_get_wbio(ssl), cmd, num, ptr);
      // The flush ran on a BIO further down, so its wait has to be copied up for the caller to see
      // it on this filter.
      BIO_copy_next_retry(b);
      return ret;
    }
    // ptr is the new filter, already created with a record of its own. It gets a duplicate SSL
    // rather than a shared one, and the counters as they stand.
    case BIO_CTRL_DUP: {
      auto* dbio = static_cast<BIO*>(ptr);
      BIO_SSL* dsb = record_of(dbio);
      SSL_free(dsb->ssl);
      dsb->ssl = SSL_dup(ssl);
      dsb->num_renegotiates = sb->num_renegotiates;
      dsb->renegotiate_count = sb->renegotiate_count;
      dsb->byte_count = sb->byte_count;
      dsb->renegotiate_timeout = sb->renegotiate_timeout;
      dsb->last_time = sb->last_time;
      return dsb->ssl != nullptr ? 1 : 0;
    }
    case BIO_CTRL_WPENDING:
      return BIO_ctrl(SSL_get_wbio(ssl), cmd, num, ptr);
    case BIO_CTRL_GET_RPOLL_DESCRIPTOR:
      return SSL_get_rpoll_descriptor(ssl, static_cast<BIO_POLL_DESCRIPTOR*>(ptr)) ? 1 : 0;
    case BIO_CTRL_GET_WPOLL_DESCRIPTOR:
      return SSL_get_wpoll_descriptor(ssl, static_cast<BIO_POLL_DESCRIPTOR*>(ptr)) ? 1 : 0;
    case BIO_C_DO_STATE_MACHINE:
      return ctrl_handshake(b, ssl);
    case BIO_C_SET_SSL:
      return ctrl_set_ssl(b, num, ptr);
    case BIO_C_GET_SSL:
      if (ptr == nullptr) return 0;
      *static_cast<SSL**>(ptr) = ssl;
      return 1;
    case BIO_C_SSL_MODE:
      if (num != 0)
        SSL_set_connect_state(ssl);
      else
        SSL_set_accept_state(ssl);
      return 1;
    case BIO_C_SET_SSL_RENEGOTIATE_BYTES: {
      const long old = sb->renegotiate_count;
      // A smaller number changes nothing: with 1024 set, asking for 100 returns 1024 and keeps it.
      // A call with 0 therefore reads the limit but cannot switch it off.
      if (num >= kMinRenegotiateBytes) sb->renegotiate_count = static_cast<uint32_t>(num);
      return old;
    }
    case BIO_C_GET_SSL_NUM_RENEGOTIATES:
      return sb->num_renegotiates;
    case BIO_C_SET_SSL_RENEGOTIATE_TIMEOUT: {
      const long old = sb->renegotiate_timeout;
      // Short timeouts would renegotiate nearly all the time: a minute at least.
      sb->renegotiate_timeout = num < static_cast<long>(kMinRenegotiateTimeout)
                                    ? kMinRenegotiateTimeout
                                    : static_cast<uint32_t>(num);
      // The period starts now. With last_time still 0 from creation, the first successful transfer
      // would likely renegotiate at once.
      sb->last_time = now_seconds();
      return old;
    }
    default:
      return BIO_ctrl(SSL_get_rbio(ssl), cmd, num, ptr);
  }
}

constexpr BIO_METHOD kSslMethod = {
    BIO_TYPE_SSL, "ssl",   ssl_bio_write, nullptr,        ssl_bio_read, nullptr,
    ssl_bio_puts, nullptr, ssl_bio_ctrl,  ssl_bio_create, ssl_bio_free, ssl_bio_callback_ctrl,
    nullptr,      nullptr,
};

}  // namespace

extern "C" {

const BIO_METHOD* BIO_f_ssl(void) { return &kSslMethod; }

// The close flag of 1 in the attaching control hands the SSL to the filter, so freeing the
// returned BIO frees the SSL as well.
BIO* BIO_new_ssl(SSL_CTX* ctx, int client) {
  BIO* ret = BIO_new(BIO_f_ssl());
  if (ret == nullptr) return nullptr;
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) {
    BIO_free(ret);
    return nullptr;
  }
  if (client != 0)
    SSL_set_connect_state(ssl);
  else
    SSL_set_accept_state(ssl);
  (void)BIO_ctrl(ret, BIO_C_SET_SSL, 1, ssl);
  return ret;
}

BIO* BIO_new_ssl_connect(SSL_CTX* ctx) {
  BIO* con = BIO_new(BIO_s_connect());
  if (con == nullptr) return nullptr;
  // A QUIC connection runs over datagrams.
  if (quic_client_ctx(ctx) && BIO_set_sock_type(con, tsrl::net::kSockDgram) == 0) {
    BIO_free(con);
    return nullptr;
  }
  BIO* ssl = BIO_new_ssl(ctx, 1);
  if (ssl == nullptr) {
    BIO_free(con);
    return nullptr;
  }
  // The push makes the filter take the connect BIO as the SSL's transport, so the two need no
  // further wiring.
  return BIO_push(ssl, con);
}

BIO* BIO_new_buffer_ssl_connect(SSL_CTX* ctx) {
  // Datagrams are not to be buffered into a byte stream.
  if (quic_client_ctx(ctx)) return BIO_new_ssl_connect(ctx);
  BIO* buf = BIO_new(BIO_f_buffer());
  if (buf == nullptr) return nullptr;
  BIO* ssl = BIO_new_ssl_connect(ctx);
  if (ssl == nullptr) {
    BIO_free(buf);
    return nullptr;
  }
  return BIO_push(buf, ssl);
}

// Copies from f to t. Each argument may be any BIO above the filter, as the search runs down the
// chain; a missing filter or SSL gives 0.
int BIO_ssl_copy_session_id(BIO* t, BIO* f) {
  t = BIO_find_type(t, BIO_TYPE_SSL);
  f = BIO_find_type(f, BIO_TYPE_SSL);
  if (t == nullptr || f == nullptr) return 0;
  BIO_SSL* tdata = record_of(t);
  BIO_SSL* fdata = record_of(f);
  if (tdata->ssl == nullptr || fdata->ssl == nullptr) return 0;
  return SSL_copy_session_id(tdata->ssl, fdata->ssl) ? 1 : 0;
}

// Runs from the top down, so that with two filters the upper one's closing alert can still pass
// through the lower one before that is shut down.
void BIO_ssl_shutdown(BIO* b) {
  for (; b != nullptr; b = BIO_next(b)) {
    if (BIO_method_type(b) != BIO_TYPE_SSL) continue;
    if (BIO_SSL* sb = record_of(b); sb->ssl != nullptr) (void)SSL_shutdown(sb->ssl);
  }
}

}  // extern "C"
