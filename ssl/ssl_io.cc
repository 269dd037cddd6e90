// The calls an application drives a connection with: the handshake, application reads and
// writes, early data, shutdown, key updates, renegotiation and tickets, as asynchronous jobs
// when the mode asks for it, and the error kind that tells what a failed call waits for.
#include "internal/bridge.h"
#include "internal/err_raise.h"
#include "internal/time_val.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"
#include "ssl/statem/statem.h"
#include "tessrel/async.h"

namespace {

// What an asynchronous job calls, copied into the job.
enum class AsyncKind { kRead = 0, kWrite = 1, kOther = 2 };

// One record serves all job kinds: kOther calls other, while reads, peeks and writes go through
// rw, and the unused pointer is null. Only the buffer's address is carried, so the application's
// buffer must stay valid until the job has finished.
struct AsyncCall {
  SSL* s;
  void* buf;
  size_t num;
  AsyncKind kind;
  int (*rw)(SSL* s, void* buf, size_t len, size_t* bytes);
  int (*other)(SSL* s);
};

// The wait context is given the SSL object, not the application's argument. Callback and argument
// are looked up when the event fires, so later changes to either on the connection take effect.
int async_wait_callback(void* arg) {
  SSL* ssl = static_cast<SSL*>(arg);
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr || s->async_cb == nullptr) return 0;
  return s->async_cb(ssl, s->async_cb_arg);
}

// Runs inside the job. The byte count goes to the connection's asyncrw and not to the caller's
// variable, because the call that started the job may have returned at a pause before the count is
// known.
int async_body(void* vargs) {
  auto* args = static_cast<AsyncCall*>(vargs);
  SSL_CONNECTION* s = tsrl_ssl_connection(args->s);
  if (s == nullptr) return -1;
  if (args->kind == AsyncKind::kOther) return args->other(args->s);
  return args->rw(args->s, args->buf, args->num, &s->asyncrw);
}

// Starts a job, or resumes the one that s->job still holds from an earlier pause. A resumed job
// goes on with the arguments copied at its start, so the retried call's own buffer and length are
// not looked at.
int start_async_job(SSL* ssl, const AsyncCall& call) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  // The wait context is made by the first job and kept for later ones. The callback is hooked in
  // only here, so it has to be set before that first job.
  if (s->waitctx == nullptr) {
    s->waitctx = ASYNC_WAIT_CTX_new();
    if (s->waitctx == nullptr) return -1;
    if (s->async_cb != nullptr &&
        !ASYNC_WAIT_CTX_set_callback(s->waitctx, async_wait_callback, ssl))
      return -1;
  }
  // Forgets what an earlier call waited for, so that whatever is found afterwards was set by this
  // run.
  s->rwstate = TSRL_RW_NOTHING;
  int ret = 0;
  // ASYNC_start_job takes a writable pointer and copies the given number of bytes into the job, so
  // a local copy is enough even if the job pauses.
  AsyncCall copy = call;
  switch (ASYNC_start_job(&s->job, s->waitctx, &ret, async_body, &copy, sizeof(copy))) {
    case ASYNC_ERR:
      s->rwstate = TSRL_RW_NOTHING;
      return TSRL_FAIL(-1, ERR_LIB_SSL, SSL_R_FAILED_TO_INIT_ASYNC);
    // s->job stays set here: repeating the call resumes it, and SSL_get_error answers
    // SSL_ERROR_WANT_ASYNC meanwhile.
    case ASYNC_PAUSE:
      s->rwstate = TSRL_RW_ASYNC_PAUSED;
      return -1;
    case ASYNC_NO_JOBS:
      s->rwstate = TSRL_RW_ASYNC_NO_JOBS;
      return -1;
    // Dropping the job lets the next call start a new one. The rwstate is left as the job's body
    // set it, so a finished job that met a blocked transport still reports what it waits for.
    case ASYNC_FINISH:
      s->job = nullptr;
      return ret;
    default:
      s->rwstate = TSRL_RW_NOTHING;
      return TSRL_FAIL(-1, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  }
}

// Code already running inside a job must not start another, so a nested call goes straight to the
// method.
bool run_async(const SSL_CONNECTION* s) {
  return (s->mode & SSL_MODE_ASYNC) && ASYNC_get_current_job() == nullptr;
}

// Yields a positive result with the count in readbytes, 0 or a negative value on failure. SSL_read
// passes that on, while SSL_read_ex folds the negatives into 0.
int read_internal(SSL* ssl, void* buf, size_t num, size_t* readbytes) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (ssl == nullptr) return -1;
  if (tsrl_ssl_is_quic_object(ssl)) return ssl->method->ssl_read(ssl, buf, num, readbytes);
  if (s == nullptr) return -1;
  if (s->handshake_func == nullptr) return TSRL_FAIL(-1, ERR_LIB_SSL, SSL_R_UNINITIALIZED);
  // After the peer's shutdown nothing more is read. Clearing rwstate keeps tsrl_ssl_get_error from
  // reporting an old transport wait, so that it can get to its close_notify test.
  if (s->shutdown & SSL_RECEIVED_SHUTDOWN) {
    s->rwstate = TSRL_RW_NOTHING;
    return 0;
  }
  // An early-data call stopped in the middle of its handshake must be repeated itself; a plain
  // read here would cut across its state sequence.
  if (s->early_data_state == kSslEarlyDataConnectRetry ||
      s->early_data_state == kSslEarlyDataAcceptRetry)
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  tsrl_statem_check_finish_init(s, 0);
  if (run_async(s)) {
    const int ret = start_async_job(
        ssl, AsyncCall{ssl, buf, num, AsyncKind::kRead, ssl->method->ssl_read, nullptr});
    *readbytes = s->asyncrw;
    // The count means something only with a positive result, since a paused job may not have set
    // asyncrw yet.
    return ret;
  }
  return ssl->method->ssl_read(ssl, buf, num, readbytes);
}

// Takes the same route as read_internal with the method's peek, but leaves rwstate alone after a
// received shutdown and does not test the early-data retry states. Jobs use kRead as well, because
// async_body only tells kOther from the rest.
int peek_internal(SSL* ssl, void* buf, size_t num, size_t* readbytes) {
  if (tsrl_ssl_is_quic_object(ssl)) return ssl->method->ssl_peek(ssl, buf, num, readbytes);
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  if (s->handshake_func == nullptr) return TSRL_FAIL(-1, ERR_LIB_SSL, SSL_R_UNINITIALIZED);
  if (s->shutdown & SSL_RECEIVED_SHUTDOWN) return 0;
  tsrl_statem_check_finish_init(s, 0);
  if (run_async(s)) {
    const int ret = start_async_job(
        ssl, AsyncCall{ssl, buf, num, AsyncKind::kRead, ssl->method->ssl_peek, nullptr});
    *readbytes = s->asyncrw;
    return ret;
  }
  return ssl->method->ssl_peek(ssl, buf, num, readbytes);
}

// The method's write, whose buffer the job record carries as writable.
int method_write(SSL* s, void* buf, size_t len, size_t* written) {
  // Gives the write the signature that AsyncCall's rw expects; the method's own write takes a
  // const buffer and so cannot be stored there directly.
  return s->method->ssl_write(s, buf, len, written);
}

// Common path of all the write calls. A shutdown already sent is an error here, unlike a received
// one in read_internal, which is the ordinary end of data.
int write_internal(SSL* ssl, const void* buf, size_t num, uint64_t flags, size_t* written) {
  if (tsrl_ssl_is_quic_object(ssl)) return tsrl_quic_write_flags(ssl, buf, num, flags, written);
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  if (s->handshake_func == nullptr) return TSRL_FAIL(-1, ERR_LIB_SSL, SSL_R_UNINITIALIZED);
  if (s->shutdown & SSL_SENT_SHUTDOWN) {
    s->rwstate = TSRL_RW_NOTHING;
    return TSRL_FAIL(-1, ERR_LIB_SSL, SSL_R_PROTOCOL_IS_SHUTDOWN);
  }
  // Flags have a meaning only for QUIC objects, which left above; other connections accept just 0.
  if (flags != 0) return TSRL_FAIL(-1, ERR_LIB_SSL, SSL_R_UNSUPPORTED_WRITE_FLAG);
  // Besides the two handshake retries, a server between early reads is refused.
  // SSL_write_early_data gets past this test by moving the state to kSslEarlyDataUnauthWriting
  // before it calls here.
  if (s->early_data_state == kSslEarlyDataConnectRetry ||
      s->early_data_state == kSslEarlyDataAcceptRetry ||
      s->early_data_state == kSslEarlyDataReadRetry)
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  tsrl_statem_check_finish_init(s, 1);
  if (run_async(s)) {
    // The record has one writable buffer field for reads and writes, hence the cast; method_write
    // hands the pointer on to a write that does not change it.
    const int ret = start_async_job(
        ssl, AsyncCall{ssl, const_cast<void*>(buf), num, AsyncKind::kWrite, method_write, nullptr});
    *written = s->asyncrw;
    return ret;
  }
  return ssl->method->ssl_write(ssl, buf, num, written);
}

// The kind a blocked transport asks for, from its retry flags.
int retry_kind(BIO* bio, bool reading) {
  // Both flags are tested whatever the direction, since a layered stream may have to write before
  // it can read, or the reverse.
  if (BIO_should_read(bio)) return SSL_ERROR_WANT_READ;
  if (BIO_should_write(bio)) return SSL_ERROR_WANT_WRITE;
  if (BIO_should_io_special(bio)) {
    // The reason comes from the stream in the chain that asked for the retry. Only connect and
    // accept have an error kind of their own.
    int reason = 0;
    (void)BIO_get_retry_BIO(bio, &reason);
    if (reason == BIO_RR_CONNECT) return SSL_ERROR_WANT_CONNECT;
    if (reason == BIO_RR_ACCEPT) return SSL_ERROR_WANT_ACCEPT;
    return SSL_ERROR_SYSCALL;
  }
  (void)reading;
  // Not blocked: the caller carries on with its other tests.
  return -1;
}

// Shared gate of both renegotiation calls. TLS 1.3 has no renegotiation at all, so the version is
// tested before the option, and each refusal raises its own reason.
bool can_renegotiate(const SSL_CONNECTION* s) {
  if (tsrl_ssl_connection_is_tls13(s))
    return TSRL_FAIL(false, ERR_LIB_SSL, SSL_R_WRONG_SSL_VERSION);
  if (s->options & SSL_OP_NO_RENEGOTIATION)
    return TSRL_FAIL(false, ERR_LIB_SSL, SSL_R_NO_RENEGOTIATION);
  return true;
}

// Picks the role and rewinds the connection to before its handshake. It also sets handshake_func,
// whose null value is what the read, write and shutdown calls report as uninitialised.
void set_state(SSL* ssl, int server) {
  if (tsrl_ssl_is_quic_object(ssl)) {
    (void)(server ? tsrl_quic_set_accept_state(ssl) : tsrl_quic_set_connect_state(ssl));
    return;
  }
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return;
  s->server = server;
  s->shutdown = 0;
  tsrl_statem_clear(s);
  s->handshake_func = server ? ssl->method->ssl_accept : ssl->method->ssl_connect;
  // Layers that could not be made are made again by the handshake's own reset, which reports
  // its failure to its caller: this one cannot, so it leaves no error state behind for the
  // handshake to fail on without a reason.
  if (!rlayer_reset(&s->rlayer)) tsrl_statem_clear(s);
}

}  // namespace

// Gives the rest of the library the raw result, negative values included, which SSL_read_ex would
// hide.
int ssl_read_internal(SSL* s, void* buf, size_t num, size_t* readbytes) {
  return read_internal(s, buf, num, readbytes);
}

int ssl_write_internal(SSL* s, const void* buf, size_t num, uint64_t flags, size_t* written) {
  return write_internal(s, buf, num, flags, written);
}

// Turns a failed call's result into an SSL_ERROR kind. The order of tests matters: a queued error
// outranks a transport wait, which outranks the other rwstate values, and a close by the peer
// comes last. With check_err 0 the error queue is left out of the decision.
int tsrl_ssl_get_error(const SSL* ssl, int i, int check_err) {
  if (i > 0) return SSL_ERROR_NONE;
  const bool quic = tsrl_ssl_is_quic_object(ssl);
  // The QUIC layer answers first; SSL_ERROR_NONE from it means that the common tests below decide.
  if (quic) {
    const int kind = tsrl_quic_get_error(ssl, i);
    if (kind != SSL_ERROR_NONE) return kind;
  }
  const SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return SSL_ERROR_SSL;
  if (check_err) {
    // Peeking leaves the error for the application to fetch. The queue belongs to the thread, so
    // an entry left by an earlier, unrelated call would be taken for this call's failure; it has
    // to be empty before the I/O call is made.
    const unsigned long l = ERR_peek_error();
    if (l != 0) return ERR_GET_LIB(l) == ERR_LIB_SYS ? SSL_ERROR_SYSCALL : SSL_ERROR_SSL;
  }
  if (!quic && s->rwstate == TSRL_RW_READING) {
    const int kind = retry_kind(SSL_get_rbio(ssl), true);
    if (kind >= 0) return kind;
  }
  if (!quic && s->rwstate == TSRL_RW_WRITING) {
    // The buffering stream itself when there is one.
    const int kind = retry_kind(s->wbio, false);
    if (kind >= 0) return kind;
  }
  // For QUIC the value comes from its own layer but is compared with the same codes.
  switch (quic ? tsrl_quic_want(ssl) : s->rwstate) {
    case TSRL_RW_X509_LOOKUP:
      return SSL_ERROR_WANT_X509_LOOKUP;
    case TSRL_RW_RETRY_VERIFY:
      return SSL_ERROR_WANT_RETRY_VERIFY;
    case TSRL_RW_ASYNC_PAUSED:
      return SSL_ERROR_WANT_ASYNC;
    case TSRL_RW_ASYNC_NO_JOBS:
      return SSL_ERROR_WANT_ASYNC_JOB;
    case TSRL_RW_CLIENT_HELLO_CB:
      return SSL_ERROR_WANT_CLIENT_HELLO_CB;
    default:
      break;
  }
  // Both conditions are needed: a shutdown flag without a close_notify alert falls through to
  // SSL_ERROR_SYSCALL, so a cut connection is not mistaken for an orderly end.
  if ((s->shutdown & SSL_RECEIVED_SHUTDOWN) && s->s3.warn_alert == TSRL_AD_CLOSE_NOTIFY)
    return SSL_ERROR_ZERO_RETURN;
  return SSL_ERROR_SYSCALL;
}

extern "C" {

// Can be called repeatedly: it carries on an unfinished handshake and returns 1 at once when there
// is none to run. The role must have been chosen first, by SSL_set_accept_state,
// SSL_set_connect_state or through SSL_accept and SSL_connect.
int SSL_do_handshake(SSL* ssl) {
  if (tsrl_ssl_is_quic_object(ssl)) return tsrl_quic_do_handshake(ssl);
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr || s->handshake_func == nullptr)
    return TSRL_FAIL(-1, ERR_LIB_SSL, SSL_R_CONNECTION_TYPE_NOT_SET);
  tsrl_statem_check_finish_init(s, -1);
  (void)ssl->method->ssl_renegotiate_check(ssl, 0);
  // Tested after the renegotiation check, so that a handshake started by that check is run below
  // instead of being reported as done.
  if (!SSL_in_init(ssl) && !SSL_in_before(ssl)) return 1;
  if (run_async(s))
    return start_async_job(
        ssl, AsyncCall{ssl, nullptr, 0, AsyncKind::kOther, nullptr, s->handshake_func});
  return s->handshake_func(ssl);
}

int SSL_accept(SSL* ssl) {
  if (tsrl_ssl_is_quic_object(ssl)) return tsrl::bridge::call(ssl->method->ssl_accept, ssl);
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  // The role is set only when none was chosen. Setting it again on a retry would clear the state
  // machine and lose the handshake in progress.
  if (s->handshake_func == nullptr) SSL_set_accept_state(ssl);
  return SSL_do_handshake(ssl);
}

int SSL_connect(SSL* ssl) {
  if (tsrl_ssl_is_quic_object(ssl)) return tsrl::bridge::call(ssl->method->ssl_connect, ssl);
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  // As in SSL_accept, a role chosen earlier is kept, so a retry continues where it stopped.
  if (s->handshake_func == nullptr) SSL_set_connect_state(ssl);
  return SSL_do_handshake(ssl);
}

void SSL_set_accept_state(SSL* s) { set_state(s, 1); }
void SSL_set_connect_state(SSL* s) { set_state(s, 0); }

// Answers a ClientHello without keeping state between attempts. Returns 1 when the handshake call
// succeeded and the cookie was good, 0 when a HelloRetryRequest is pending without an error, so
// that the caller should wait for another ClientHello, and -1 for everything else.
int SSL_stateless(SSL* ssl) {
  SSL_CONNECTION* s = tsrl_ssl_connection_tls_only(ssl);
  if (s == nullptr) return 0;
  // Starts from a cleared connection each time, so the same object can serve one ClientHello after
  // another.
  if (!SSL_clear(ssl)) return 0;
  ERR_clear_error();
  // Only this ClientHello's cookie counts.
  s->ext.cookieok = 0;
  s->s3.flags |= kTls1FlagsStateless;
  const int ret = SSL_accept(ssl);
  // The flag covers just this one accept call; later handshake calls on the connection run in the
  // ordinary way.
  s->s3.flags &= ~kTls1FlagsStateless;
  if (ret > 0 && s->ext.cookieok) return 1;
  if (s->hello_retry_request == kSslHrrPending && !tsrl_statem_in_error(s)) return 0;
  return -1;
}

int SSL_read(SSL* s, void* buf, int num) {
  // Must come before the cast: as a size_t, -1 would become the largest length there is.
  if (num < 0) return TSRL_FAIL(-1, ERR_LIB_SSL, SSL_R_BAD_LENGTH);
  size_t readbytes = 0;
  const int ret = read_internal(s, buf, static_cast<size_t>(num), &readbytes);
  return ret > 0 ? static_cast<int>(readbytes) : ret;
}

int SSL_read_ex(SSL* s, void* buf, size_t num, size_t* readbytes) {
  const int ret = read_internal(s, buf, num, readbytes);
  // The _ex forms return 1 or 0, so a retry and a fatal failure look alike until SSL_get_error is
  // asked.
  return ret < 0 ? 0 : ret;
}

int SSL_peek(SSL* s, void* buf, int num) {
  if (num < 0) return TSRL_FAIL(-1, ERR_LIB_SSL, SSL_R_BAD_LENGTH);
  size_t readbytes = 0;
  const int ret = peek_internal(s, buf, static_cast<size_t>(num), &readbytes);
  return ret > 0 ? static_cast<int>(readbytes) : ret;
}

int SSL_peek_ex(SSL* s, void* buf, size_t num, size_t* readbytes) {
  const int ret = peek_internal(s, buf, num, readbytes);
  return ret < 0 ? 0 : ret;
}

int SSL_write(SSL* s, const void* buf, int num) {
  if (num < 0) return TSRL_FAIL(-1, ERR_LIB_SSL, SSL_R_BAD_LENGTH);
  size_t written = 0;
  const int ret = write_internal(s, buf, static_cast<size_t>(num), 0, &written);
  return ret > 0 ? static_cast<int>(written) : ret;
}

int SSL_write_ex(SSL* s, const void* buf, size_t num, size_t* written) {
  return SSL_write_ex2(s, buf, num, 0, written);
}

int SSL_write_ex2(SSL* s, const void* buf, size_t num, uint64_t flags, size_t* written) {
  const int ret = write_internal(s, buf, num, flags, written);
  return ret < 0 ? 0 : ret;
}

// Makes the same checks as a write, so an unready or closed connection gets its specific reason
// before the general refusal.
long SSL_sendfile(SSL* ssl, int, long, size_t, int) {
  SSL_CONNECTION* s = tsrl_ssl_connection_tls_only(ssl);
  if (s == nullptr) return 0;
  if (s->handshake_func == nullptr) return TSRL_FAIL(-1, ERR_LIB_SSL, SSL_R_UNINITIALIZED);
  if (s->shutdown & SSL_SENT_SHUTDOWN) {
    s->rwstate = TSRL_RW_NOTHING;
    return TSRL_FAIL(-1, ERR_LIB_SSL, SSL_R_PROTOCOL_IS_SHUTDOWN);
  }
  // The platform's streams offer no kernel sending.
  return TSRL_FAIL(-1, ERR_LIB_SSL, ERR_R_UNSUPPORTED);
}

// The server's early-data loop, to be called until it returns SSL_READ_EARLY_DATA_FINISH. The
// state remembers where the last call stopped: kSslEarlyDataAcceptRetry re-enters the handshake,
// kSslEarlyDataReadRetry goes straight to the read. An ERROR result may thus be a mere wait, which
// SSL_get_error tells apart.
int SSL_read_early_data(SSL* ssl, void* buf, size_t num, size_t* readbytes) {
  SSL_CONNECTION* s = tsrl_ssl_connection_tls_only(ssl);
  if (s == nullptr || !s->server)
    return TSRL_FAIL(SSL_READ_EARLY_DATA_ERROR, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  switch (s->early_data_state) {
    case kSslEarlyDataNone:
      // A first call is accepted only before the handshake has begun.
      if (!SSL_in_before(ssl))
        return TSRL_FAIL(SSL_READ_EARLY_DATA_ERROR, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
      [[fallthrough]];
    case kSslEarlyDataAcceptRetry:
      s->early_data_state = kSslEarlyDataAccepting;
      if (SSL_accept(ssl) <= 0) {
        s->early_data_state = kSslEarlyDataAcceptRetry;
        return SSL_READ_EARLY_DATA_ERROR;
      }
      [[fallthrough]];
    case kSslEarlyDataReadRetry:
      if (s->ext.early_data == kSslEarlyDataAccepted) {
        // This state gets the read past read_internal's retry test. The read moves it on to
        // kSslEarlyDataFinishedReading when the early data ends, which is what the test below
        // looks for.
        s->early_data_state = kSslEarlyDataReading;
        const int ret = SSL_read_ex(ssl, buf, num, readbytes);
        // The end of early data is reported only for a handshake that goes on: a failure in
        // the same read (the key switch, or a message after EndOfEarlyData) is its error.
        if (ret > 0 || s->early_data_state != kSslEarlyDataFinishedReading ||
            tsrl_statem_in_error(s)) {
          s->early_data_state = kSslEarlyDataReadRetry;
          return ret > 0 ? SSL_READ_EARLY_DATA_SUCCESS : SSL_READ_EARLY_DATA_ERROR;
        }
      } else {
        // Early data that was not accepted ends at once: the caller sees FINISH with 0 bytes and
        // goes on to the ordinary handshake.
        s->early_data_state = kSslEarlyDataFinishedReading;
      }
      *readbytes = 0;
      return SSL_READ_EARLY_DATA_FINISH;
    default:
      return TSRL_FAIL(SSL_READ_EARLY_DATA_ERROR, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  }
}

// Serves two cases: a client sending data ahead of its handshake, stepping through connect, write
// and flush, and a server writing while the client's handshake is unfinished. Each step leaves a
// state from which the repeated call continues.
int SSL_write_early_data(SSL* ssl, const void* buf, size_t num, size_t* written) {
  SSL_CONNECTION* s = tsrl_ssl_connection_tls_only(ssl);
  if (s == nullptr) return 0;
  switch (s->early_data_state) {
    case kSslEarlyDataNone:
      // Early data needs a key from before, so a client must hold a session that allows some or
      // have a PSK callback that can supply one.
      if (s->server || !SSL_in_before(ssl) ||
          ((s->session == nullptr || s->session->max_early_data == 0) &&
           s->psk_use_session_cb == nullptr))
        return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
      [[fallthrough]];
    case kSslEarlyDataConnectRetry:
      s->early_data_state = kSslEarlyDataConnecting;
      if (SSL_connect(ssl) <= 0) {
        s->early_data_state = kSslEarlyDataConnectRetry;
        return 0;
      }
      [[fallthrough]];
    case kSslEarlyDataWriteRetry: {
      s->early_data_state = kSslEarlyDataWriting;
      // Early data is never written in part.
      const uint32_t partial = s->mode & SSL_MODE_ENABLE_PARTIAL_WRITE;
      // Success below reports num as written without looking at writtmp, which holds only if a
      // write takes the whole buffer. The saved bit is put back whether or not the write succeeds.
      s->mode &= ~SSL_MODE_ENABLE_PARTIAL_WRITE;
      size_t writtmp = 0;
      const int ret = write_internal(ssl, buf, num, 0, &writtmp);
      s->mode |= partial;
      if (ret <= 0) {
        s->early_data_state = kSslEarlyDataWriteRetry;
        return 0;
      }
      // The data is now with the record layer. If the flush blocks, the repeated call enters at
      // this state and only flushes, so nothing is sent twice; it must pass the same num, as that
      // is the count reported.
      s->early_data_state = kSslEarlyDataWriteFlush;
    }
      [[fallthrough]];
    case kSslEarlyDataWriteFlush:
      if (statem_flush(s) != 1) return 0;
      *written = num;
      // Despite the name this is also the state after success: the next call writes new data
      // without connecting again.
      s->early_data_state = kSslEarlyDataWriteRetry;
      return 1;
    case kSslEarlyDataFinishedReading:
    case kSslEarlyDataReadRetry: {
      // The server's reading position is set aside for the write and put back whatever its result,
      // so SSL_read_early_data continues where it was.
      const int early_data_state = s->early_data_state;
      s->early_data_state = kSslEarlyDataUnauthWriting;
      int ret = write_internal(ssl, buf, num, 0, written);
      if (ret > 0) (void)BIO_flush(s->wbio);
      s->early_data_state = early_data_state;
      return ret > 0 ? 1 : 0;
    }
    default:
      return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  }
}

int SSL_get_early_data_status(const SSL* ssl) {
  const SSL_CONNECTION* s = tsrl_ssl_connection_tls_only(ssl);
  return s == nullptr ? 0 : s->ext.early_data;
}

int SSL_shutdown(SSL* ssl) {
  if (tsrl_ssl_is_quic_object(ssl)) return tsrl_quic_conn_shutdown(ssl, 0, nullptr, 0);
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return -1;
  if (s->handshake_func == nullptr) return TSRL_FAIL(-1, ERR_LIB_SSL, SSL_R_UNINITIALIZED);
  // A close cannot be sent in the middle of a handshake, so the application has to finish or
  // abandon that first.
  if (SSL_in_init(ssl)) return TSRL_FAIL(-1, ERR_LIB_SSL, SSL_R_SHUTDOWN_WHILE_IN_INIT);
  if (run_async(s))
    return start_async_job(
        ssl, AsyncCall{ssl, nullptr, 0, AsyncKind::kOther, nullptr, ssl->method->ssl_shutdown});
  return ssl->method->ssl_shutdown(ssl);
}

// Flags and arguments matter only to QUIC; for other connections they are ignored.
int SSL_shutdown_ex(SSL* ssl, uint64_t flags, const SSL_SHUTDOWN_EX_ARGS* args, size_t args_len) {
  if (tsrl_ssl_is_quic_object(ssl)) return tsrl_quic_conn_shutdown(ssl, flags, args, args_len);
  return SSL_shutdown(ssl);
}

// Only schedules the update: the type is recorded and the state machine put back to work, and the
// message goes out with a later handshake, read or write call.
int SSL_key_update(SSL* ssl, int updatetype) {
  if (tsrl_ssl_is_quic_object(ssl)) return tsrl_quic_key_update(ssl, updatetype);
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  if (!tsrl_ssl_connection_is_tls13(s)) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_WRONG_SSL_VERSION);
  if (updatetype != SSL_KEY_UPDATE_NOT_REQUESTED && updatetype != SSL_KEY_UPDATE_REQUESTED)
    return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_INVALID_KEY_UPDATE_TYPE);
  if (!SSL_is_init_finished(ssl)) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_STILL_IN_INIT);
  // A record that is partly sent was protected with the current keys and has to be completed
  // before they change.
  if (rlayer_write_pending(&s->rlayer)) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_BAD_WRITE_RETRY);
  tsrl_statem_set_in_init(s, 1);
  s->key_update = updatetype;
  return 1;
}

int SSL_get_key_update_type(const SSL* ssl) {
  if (tsrl_ssl_is_quic_object(ssl)) return tsrl_quic_get_key_update_type(ssl);
  const SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  return s == nullptr ? 0 : s->key_update;
}

// Asks for a full handshake with a new session; SSL_renegotiate_abbreviated differs just in
// clearing new_session, which lets the current one be resumed.
int SSL_renegotiate(SSL* ssl) {
  SSL_CONNECTION* s = tsrl_ssl_connection_tls_only(ssl);
  if (s == nullptr || !can_renegotiate(s)) return 0;
  s->renegotiate = 1;
  s->new_session = 1;
  return ssl->method->ssl_renegotiate(ssl);
}

int SSL_renegotiate_abbreviated(SSL* ssl) {
  SSL_CONNECTION* s = tsrl_ssl_connection_tls_only(ssl);
  if (s == nullptr || !can_renegotiate(s)) return 0;
  s->renegotiate = 1;
  s->new_session = 0;
  return ssl->method->ssl_renegotiate(ssl);
}

int SSL_renegotiate_pending(const SSL* ssl) {
  const SSL_CONNECTION* s = tsrl_ssl_connection_tls_only(ssl);
  return s != nullptr && s->renegotiate != 0;
}

// Asks a TLS 1.3 server for one more ticket after its handshake. Calls add up: the first raises
// the count to 1 and re-enters the state machine, and a second before any I/O passes the in-init
// test because the count is no longer 0, making it 2.
int SSL_new_session_ticket(SSL* ssl) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  // The stored Finished lengths show that a handshake was completed, so a request during the first
  // handshake is refused.
  if ((SSL_in_init(ssl) && s->ext.extra_tickets_expected == 0) ||
      s->s3.previous_client_finished_len == 0 || s->s3.previous_server_finished_len == 0 ||
      !s->server || !tsrl_ssl_connection_is_tls13(s))
    return 0;
  s->ext.extra_tickets_expected++;
  // With a write still pending the request is just counted, since the state machine must not start
  // a message in the middle of a record.
  if (!rlayer_write_pending(&s->rlayer) && !SSL_in_init(ssl)) tsrl_statem_set_in_init(s, 1);
  return 1;
}

int SSL_pending(const SSL* s) {
  if (s == nullptr || s->method->ssl_pending == nullptr) return 0;
  const size_t pending = s->method->ssl_pending(s);
  // The int form cannot say more.
  return pending > 2147483647 ? 2147483647 : static_cast<int>(pending);
}

// Also counts data that was read but not yet processed, so it can be 1 while SSL_pending gives 0,
// and a read may then still return no application data.
int SSL_has_pending(const SSL* ssl) {
  if (tsrl_ssl_is_quic_object(ssl)) return tsrl_quic_has_pending(ssl);
  const SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  if (rlayer_processed_read_pending(&s->rlayer)) return 1;
  return rlayer_read_pending(&s->rlayer);
}

// A DTLS connection's pending event is its retransmission timer; other connections have none.
int SSL_handle_events(SSL* s) {
  if (tsrl_ssl_is_quic_object(s)) return tsrl_quic_handle_events(s);
  // A result of 0, no timer having run out, is success too; only a negative one is a failure.
  if (s != nullptr && tsrl_ssl_method_is_dtls(s->method))
    return SSL_ctrl(s, DTLS_CTRL_HANDLE_TIMEOUT, 0, nullptr) >= 0 ? 1 : 0;
  return 1;
}

// Gives the time until SSL_handle_events should be called. A DTLS connection with a running timer
// gets a finite time, while other non-QUIC connections get is_infinite set.
int SSL_get_event_timeout(SSL* s, TimeVal* tv, int* is_infinite) {
  if (tsrl_ssl_is_quic_object(s)) return tsrl_quic_get_event_timeout(s, tv, is_infinite);
  if (tv == nullptr || is_infinite == nullptr)
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  // The DTLS timer control writes the time left in the system's layout: seconds, then
  // microseconds, 32 bits each.
  if (s != nullptr && tsrl_ssl_method_is_dtls(s->method) &&
      SSL_ctrl(s, DTLS_CTRL_GET_TIMEOUT, 0, tv) == 1) {
    *is_infinite = 0;
    return 1;
  }
  // The structure is filled in even without a deadline, so a caller does not read an unset value;
  // is_infinite is what counts.
  tsrl::store_time_val(tv, 1000000, 0);
  *is_infinite = 1;
  return 1;
}

int SSL_net_read_desired(SSL* ssl) {
  if (tsrl_ssl_is_quic_object(ssl)) return tsrl_quic_get_net_read_desired(ssl);
  const SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  // Reflects the last operation: true if it stopped waiting for the transport to read.
  return s != nullptr && s->rwstate == TSRL_RW_READING;
}

int SSL_net_write_desired(SSL* ssl) {
  if (tsrl_ssl_is_quic_object(ssl)) return tsrl_quic_get_net_write_desired(ssl);
  const SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  return s != nullptr && s->rwstate == TSRL_RW_WRITING;
}

int SSL_inject_net_dgram(SSL* ssl, const unsigned char* buf, size_t buf_len, const BIO_ADDR* peer,
                         const BIO_ADDR* local) {
  return tsrl_quic_inject_dgram(ssl, buf, buf_len, peer, local);
}

int SSL_waiting_for_async(SSL* ssl) {
  const SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  // The job pointer is set from a pause until the job finishes.
  return s != nullptr && s->job != nullptr;
}

int SSL_get_all_async_fds(SSL* ssl, int* fds, size_t* numfds) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  // The wait context appears with the first job, so before that there are no descriptors to
  // report.
  if (s == nullptr || s->waitctx == nullptr) return 0;
  return ASYNC_WAIT_CTX_get_all_fds(s->waitctx, fds, numfds);
}

int SSL_get_changed_async_fds(SSL* ssl, int* addfd, size_t* numaddfds, int* delfd,
                              size_t* numdelfds) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr || s->waitctx == nullptr) return 0;
  return ASYNC_WAIT_CTX_get_changed_fds(s->waitctx, addfd, numaddfds, delfd, numdelfds);
}

int SSL_get_async_status(SSL* ssl, int* status) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr || s->waitctx == nullptr) return 0;
  *status = ASYNC_WAIT_CTX_get_status(s->waitctx);
  return 1;
}

int SSL_CTX_set_async_callback(SSL_CTX* ctx, int (*callback)(SSL*, void*)) {
  ctx->async_cb = callback;
  return 1;
}

int SSL_CTX_set_async_callback_arg(SSL_CTX* ctx, void* arg) {
  ctx->async_cb_arg = arg;
  return 1;
}

int SSL_set_async_callback(SSL* ssl, int (*callback)(SSL*, void*)) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  s->async_cb = callback;
  return 1;
}

int SSL_set_async_callback_arg(SSL* ssl, void* arg) {
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  if (s == nullptr) return 0;
  s->async_cb_arg = arg;
  return 1;
}

// Takes the thread's error queue into account, so applications should clear it before the call
// whose result they pass here.
int SSL_get_error(const SSL* s, int ret_code) { return tsrl_ssl_get_error(s, ret_code, 1); }

}  // extern "C"
