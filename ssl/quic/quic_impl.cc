// The QUIC connection object: creation and freeing, the argument checks and error raising every
// QUIC operation shares, handshake driving, the network BIOs, blocking mode and event handling.
#include <cstdarg>
#include <cstring>

#include "internal/bsd_socket.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/threads.h"
#include "internal/time_val.h"
#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/quic/quic_conn_local.h"
#include "ssl/quic/quic_demux.h"
#include "ssl/quic/quic_engine.h"
#include "ssl/quic/quic_port.h"
#include "ssl/quic/quic_reactor.h"
#include "ssl/quic/quic_statm.h"
#include "tessrel/err.h"

namespace {

// Wait states of the internal TLS connection that need the application.
constexpr int kTlsWantX509Lookup = 4;
constexpr int kTlsWantClientHelloCb = 7;
constexpr int kTlsWantRetryVerify = 8;

// The event timeout reported when nothing waits: 1000000 seconds.
constexpr uint32_t kInfiniteSeconds = 1000000;
constexpr TSRL_TIME kNsPerSecond = 1000000000u;
constexpr TSRL_TIME kNsPerMicrosecond = 1000u;

// The call's failure without a call context (argument checks, creation).
int raise_plain(const char* func, int reason, const char* text) {
  // The null context means no object's last error is touched. The text is handed on as the format
  // string with no arguments behind it, so it must hold no conversion such as %s; the callers here
  // pass null.
  return tsrl_quic_raise_error(nullptr, __FILE__, __LINE__, func, reason, text);
}

// The connection's clock. create_channel hands it to the engine, and conn_now uses it for the
// event timeout, so an override moves both together and deadlines stay comparable with the current
// time.
TSRL_TIME quic_conn_get_time(void* arg) {
  const auto* qc = static_cast<const QUIC_CONNECTION*>(arg);
  if (qc->override_now_cb != nullptr) return qc->override_now_cb(qc->override_now_cb_arg);
  return tsrl_time_now();
}

TSRL_TIME conn_now(QUIC_CONNECTION* qc) { return quic_conn_get_time(qc); }

// Whether the internal TLS connection has stopped for an application callback. No amount of
// network traffic ends such a wait, so the handshake must return to the caller instead of blocking
// on.
int tls_waits_for_app(const QUIC_CONNECTION* qc) {
  const SSL_CONNECTION* sc = tsrl_ssl_connection_tls_only(qc->tls);
  if (sc == nullptr) return 0;
  const int w = sc->rwstate;
  return w == kTlsWantX509Lookup || w == kTlsWantClientHelloCb || w == kTlsWantRetryVerify;
}

// Records the error kind the internal TLS connection gives for the application wait.
int record_tls_wait(QUIC_CALL_CTX* ctx) {
  // The 0 passed as the return value makes SSL_get_error look for the reason of the wait. The
  // result here is 0 as well, so callers return -1 themselves.
  return tsrl_quic_set_last_error(ctx, SSL_get_error(ctx->qc->tls, 0));
}

// Blocking needs both directions: a wait that could follow only one of the two sockets might miss
// the event it depends on.
int both_pollable(QUIC_CONNECTION* qc) {
  const QUIC_REACTOR* rtor = tsrl_quic_channel_get_reactor(qc->ch);
  return tsrl_quic_reactor_can_poll_r(rtor) && tsrl_quic_reactor_can_poll_w(rtor);
}

void refresh_poll_descriptors(QUIC_CONNECTION* qc) {
  // A BIO without a socket descriptor leaves the reactor unable to poll; that is an answer.
  (void)tsrl_quic_port_update_poll_descriptors(qc->port);
}

int peer_addr_set(const BIO_ADDR* a) { return BIO_ADDR_family(a) != tsrl::net::kAfUnspec; }

// Releases every part of a connection; the parts not yet made are null.
void release_parts(QUIC_CONNECTION* qc) {
  // Takes the layers down in the reverse of the order they were built: the channel before its
  // port, the port before its engine, and the BIOs last, since the port was given pointers to
  // them. Each pointer is cleared, so a second call finds nothing to free.
  SSL_free(qc->tls);
  qc->tls = nullptr;
  tsrl_quic_channel_free(qc->ch);
  qc->ch = nullptr;
  tsrl_quic_port_free(qc->port);
  qc->port = nullptr;
  tsrl_quic_engine_free(qc->engine);
  qc->engine = nullptr;
  BIO_free_all(qc->net_rbio);
  qc->net_rbio = nullptr;
  BIO_free_all(qc->net_wbio);
  qc->net_wbio = nullptr;
}

// Builds engine, port and channel, each from the one before. On failure the layers already made
// stay in qc, and the caller frees them through release_parts. The engine shares the connection's
// mutex, which must therefore outlive it.
int create_channel(QUIC_CONNECTION* qc) {
  SSL_CTX* ctx = qc->ssl.ctx;
  const QUIC_ENGINE_ARGS eargs{ctx->libctx, ctx->propq, qc->mutex, &quic_conn_get_time, qc};
  qc->engine = tsrl_quic_engine_new(&eargs);
  if (qc->engine == nullptr) return raise_plain("create_channel", ERR_R_INTERNAL_ERROR, nullptr);
  const QUIC_PORT_ARGS pargs{nullptr, ctx, 0};
  qc->port = tsrl_quic_engine_create_port(qc->engine, &pargs);
  if (qc->port == nullptr) return raise_plain("create_channel", ERR_R_INTERNAL_ERROR, nullptr);
  qc->ch = tsrl_quic_port_create_outgoing(qc->port, qc->tls);
  if (qc->ch == nullptr) return raise_plain("create_channel", ERR_R_INTERNAL_ERROR, nullptr);
  return 1;
}

// Step 5 of the handshake: what the BIOs can do with addresses.
void probe_addressing(QUIC_CONNECTION* qc) {
  // Both BIOs must be set, which tsrl_quic_do_handshake_locked checks first. addressed_mode_w
  // later decides whether a peer address is required before the channel may start.
  const long rcaps = BIO_dgram_get_effective_caps(qc->net_rbio);
  const long wcaps = BIO_dgram_get_effective_caps(qc->net_wbio);
  qc->addressed_mode_r = (rcaps & BIO_DGRAM_CAP_PROVIDES_SRC_ADDR) != 0;
  qc->addressed_mode_w = (wcaps & BIO_DGRAM_CAP_HANDLES_DST_ADDR) != 0;
  qc->addressing_probe_done = 1;
}

// Does nothing once the channel runs. started is set after every step has succeeded, so a failed
// attempt leaves it 0 and the next handshake call tries again from the top.
int ensure_channel_started(QUIC_CALL_CTX* ctx) {
  QUIC_CONNECTION* qc = ctx->qc;
  if (qc->started) return 1;
  // The peer address may still be unset at this point: the caller insists on one only when the
  // write BIO takes destination addresses.
  if (!tsrl_quic_port_set_net_rbio(qc->port, qc->net_rbio) ||
      !tsrl_quic_port_set_net_wbio(qc->port, qc->net_wbio) ||
      !tsrl_quic_channel_set_peer_addr(qc->ch, &qc->init_peer_addr))
    return QUIC_RAISE_NON_NORMAL_ERROR(ctx, ERR_R_INTERNAL_ERROR, "failed to configure channel");
  if (!tsrl_quic_channel_start(qc->ch)) {
    // Brings back the channel's own error first, so that the general report raised next does not
    // hide the reason.
    tsrl_quic_channel_restore_err_state(qc->ch);
    return QUIC_RAISE_NON_NORMAL_ERROR(ctx, ERR_R_INTERNAL_ERROR, "failed to start channel");
  }
  qc->started = 1;
  return 1;
}

// The condition for the blocking handshake: -1 when the connection can no longer proceed, 1 when
// there is something to return for, 0 to go on waiting. As 1 covers both a finished handshake and
// a wait for the application, the caller must check which it was.
int handshake_wait_pred(void* arg) {
  const auto* qc = static_cast<const QUIC_CONNECTION*>(arg);
  if (tsrl_quic_mutation_forbidden(qc)) return -1;
  if (tsrl_quic_channel_is_handshake_complete(qc->ch)) return 1;
  return tls_waits_for_app(qc) ? 1 : 0;
}

int term_any(const QUIC_CONNECTION* qc) { return tsrl_quic_channel_is_term_any(qc->ch); }

// The last error kind of the object of a call (stream object or connection).
int* last_error_slot(const SSL* s) {
  // Picks the slot by the object the caller named, by the same rule tsrl_quic_set_last_error
  // writes with: a call on the connection uses the connection's slot even when a default stream
  // exists.
  if (s->type == kSslTypeQuicStream) return &tsrl_quic_xso_of(const_cast<SSL*>(s))->last_error;
  return &tsrl_quic_conn_of(const_cast<SSL*>(s))->last_error;
}

// On success the connection owns bio and the one it replaces is freed; on failure the slot is
// unchanged and bio still belongs to the caller. The two slots are freed separately, so one BIO
// serving both directions needs a reference for each.
int set0_net_bio(SSL* s, BIO* bio, bool write) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
  QUIC_CONNECTION* qc = ctx.qc;
  BIO** slot = write ? &qc->net_wbio : &qc->net_rbio;
  // Setting the same BIO again must stop here, because the code below would free the very BIO it
  // had just installed.
  if (*slot == bio) return 1;
  // The port switches to the new BIO before the old one is freed, so it is not left with a pointer
  // to freed memory.
  const int ok = write ? tsrl_quic_port_set_net_wbio(qc->port, bio)
                       : tsrl_quic_port_set_net_rbio(qc->port, bio);
  if (!ok) return 0;
  BIO_free_all(*slot);
  *slot = bio;
  // The BIO itself must not block, even for a blocking connection: waiting is done in
  // tsrl_quic_block_until_pred, where timers and the other direction can be served too.
  if (bio != nullptr) BIO_set_nbio(bio, 1);
  // The order matters: the blocking mode is worked out from what the reactor can poll, so the
  // descriptors must be brought up to date first.
  refresh_poll_descriptors(qc);
  tsrl_quic_update_blocking_mode(qc);
  return 1;
}

// The connection keeps its ownership; the pointer returned is good until the slot is replaced or
// the connection is freed.
BIO* get_net_bio(const SSL* s, bool write) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return nullptr;
  return write ? ctx.qc->net_wbio : ctx.qc->net_rbio;
}

int get_poll_descriptor(SSL* s, BIO_POLL_DESCRIPTOR* desc, bool write) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
  BIO* bio = write ? ctx.qc->net_wbio : ctx.qc->net_rbio;
  if (desc == nullptr || bio == nullptr)
    return QUIC_RAISE_NON_NORMAL_ERROR(&ctx, ERR_R_PASSED_INVALID_ARGUMENT, nullptr);
  // BIO controls may report failure as zero or as a negative number; both become 0 here.
  return (write ? BIO_get_wpoll_descriptor(bio, desc) : BIO_get_rpoll_descriptor(bio, desc)) > 0
             ? 1
             : 0;
}

// The shared answer of the operations a QUIC object does not offer: an error is raised and 0
// returned, with the object left as it was.
int refuse_unsupported(SSL* s) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
  return QUIC_RAISE_NON_NORMAL_ERROR(&ctx, ERR_R_UNSUPPORTED, nullptr);
}

}  // namespace

// ---- Shared helpers ----

int tsrl_quic_raise_error(QUIC_CALL_CTX* ctx, const char* file, int line, const char* func,
                          int reason, const char* fmt, ...) {
  // The last error changes only inside an I/O call, so a refused setter does not alter what
  // tsrl_quic_get_error reports about the last read, write or handshake.
  if (ctx != nullptr) {
    if (ctx->in_io) {
      if (ctx->is_stream && ctx->xso != nullptr)
        ctx->xso->last_error = SSL_ERROR_SSL;
      else if (!ctx->is_stream && ctx->qc != nullptr)
        ctx->qc->last_error = SSL_ERROR_SSL;
    }
    // The cause of a termination is worth more than the report that it happened.
    if (reason == SSL_R_PROTOCOL_IS_SHUTDOWN && ctx->qc != nullptr)
      tsrl_quic_channel_restore_err_state(ctx->qc->ch);
  }
  // Raised after any restored cause, so this report becomes the newest entry and the cause stays
  // beneath it.
  ERR_new();
  ERR_set_debug(file, line, func);
  va_list args;
  va_start(args, fmt);
  ERR_vset_error(ERR_LIB_SSL, reason, fmt, args);
  va_end(args);
  // The constant 0 lets callers raise and return in one statement; those that must answer -1 do so
  // in a statement of their own.
  return 0;
}

// Does nothing outside an I/O call. Otherwise it writes to the object the call was made on, so a
// result for the connection does not show up on its default stream. The return value is 0 whatever
// was recorded.
int tsrl_quic_set_last_error(QUIC_CALL_CTX* ctx, int last_error) {
  if (!ctx->in_io) return 0;
  if (ctx->is_stream && ctx->xso != nullptr)
    ctx->xso->last_error = last_error;
  else if (!ctx->is_stream && ctx->qc != nullptr)
    ctx->qc->last_error = last_error;
  return 0;
}

void tsrl_quic_set_in_io(QUIC_CALL_CTX* ctx) {
  // in_io must be set first, because tsrl_quic_set_last_error ignores calls made outside I/O and
  // the result of the previous operation would then remain.
  ctx->in_io = 1;
  tsrl_quic_set_last_error(ctx, SSL_ERROR_NONE);
}

// Resolves the public handle into the connection and stream a call works on, and is the first step
// of nearly every entry point here. It takes no lock. A null handle or one of another type raises
// an error and gives 0.
int tsrl_quic_expect_quic(const SSL* s, QUIC_CALL_CTX* ctx) {
  *ctx = QUIC_CALL_CTX{};
  if (s == nullptr)
    return tsrl_quic_raise_error(nullptr, __FILE__, __LINE__, "expect_quic",
                                 ERR_R_PASSED_NULL_PARAMETER, nullptr);
  if (s->type == kSslTypeQuicConnection) {
    QUIC_CONNECTION* qc = tsrl_quic_conn_of(const_cast<SSL*>(s));
    ctx->qc = qc;
    // xso is the default stream and may be null. is_stream stays 0, which is how later code tells
    // a call on the connection from one on the stream itself.
    ctx->xso = qc->default_xso;
    return 1;
  }
  if (s->type == kSslTypeQuicStream) {
    QUIC_XSO* xso = tsrl_quic_xso_of(const_cast<SSL*>(s));
    ctx->qc = xso->conn;
    ctx->xso = xso;
    ctx->is_stream = 1;
    return 1;
  }
  return tsrl_quic_raise_error(nullptr, __FILE__, __LINE__, "expect_quic", ERR_R_INTERNAL_ERROR,
                               nullptr);
}

int tsrl_quic_expect_quic_conn_only(const SSL* s, QUIC_CALL_CTX* ctx) {
  if (!tsrl_quic_expect_quic(s, ctx)) return 0;
  if (ctx->is_stream)
    return tsrl_quic_raise_error(ctx, __FILE__, __LINE__, "expect_quic_conn_only",
                                 SSL_R_CONN_USE_ONLY, nullptr);
  return 1;
}

void tsrl_quic_lock(QUIC_CONNECTION* qc) { tsrl_crypto_mutex_lock(qc->mutex); }
void tsrl_quic_unlock(QUIC_CONNECTION* qc) { tsrl_crypto_mutex_unlock(qc->mutex); }

// Whether an ordinary call may run the event machinery by itself. A stream's mode of 0 means it
// follows the connection: with the connection set to explicit and the stream at 0 the answer is
// no, while any other stream mode decides alone.
int tsrl_quic_can_auto_tick(const QUIC_CALL_CTX* ctx) {
  uint32_t mode = ctx->qc->event_handling_mode;
  if (ctx->is_stream && ctx->xso != nullptr && ctx->xso->event_handling_mode != 0)
    mode = ctx->xso->event_handling_mode;
  return mode != SSL_VALUE_EVENT_HANDLING_MODE_EXPLICIT;
}

// Runs the reactor once. The mutex must be held, as it is in tsrl_quic_handle_events and
// tsrl_quic_do_handshake.
void tsrl_quic_tick(QUIC_CONNECTION* qc) {
  tsrl_quic_reactor_tick(tsrl_quic_channel_get_reactor(qc->ch), 0);
}

void tsrl_quic_auto_tick(QUIC_CALL_CTX* ctx) {
  if (tsrl_quic_can_auto_tick(ctx)) tsrl_quic_tick(ctx->qc);
}

// Wider than a test for termination, as it also refuses while the channel is not active. The
// handshake code therefore asks this only after starting the channel, and tests shutting_down and
// term_any before that.
int tsrl_quic_mutation_forbidden(const QUIC_CONNECTION* qc) {
  return qc->shutting_down || !tsrl_quic_channel_is_active(qc->ch) || term_any(qc);
}

// blocking is derived from the application's wish and what the reactor can poll. It has to be
// worked out again whenever either changes, or calls would act on an outdated mode.
void tsrl_quic_update_blocking_mode(QUIC_CONNECTION* qc) {
  qc->blocking = qc->desires_blocking && both_pollable(qc);
}

// A stream with a setting of its own uses that, though still only if both directions can be
// polled; otherwise the connection's mode applies. For a call on the connection, the default
// stream's setting counts here.
int tsrl_quic_xso_blocking_mode(const QUIC_CALL_CTX* ctx) {
  const QUIC_XSO* xso = ctx->xso;
  if (xso != nullptr && xso->desires_blocking_set)
    return xso->desires_blocking && both_pollable(ctx->qc);
  return ctx->qc->blocking;
}

int tsrl_quic_block_until_pred(QUIC_CONNECTION* qc, int (*pred)(void* arg), void* pred_arg,
                               uint32_t flags) {
  // Ticking is allowed again before the wait, since pred can become true only through work done by
  // ticks.
  tsrl_quic_engine_set_inhibit_tick(qc->engine, 0);
  return tsrl_quic_reactor_block_until_pred(tsrl_quic_channel_get_reactor(qc->ch), pred, pred_arg,
                                            flags, qc->mutex);
}

// An explicit policy wins. Under AUTO, a fresh connection with the default mode accepts incoming
// streams; once its default stream exists the answer turns to reject, because the application is
// then using the connection as a single stream. default_xso_created keeps it so after default_xso
// has been cleared. Mode NONE accepts throughout.
int tsrl_quic_effective_incoming_policy(const QUIC_CONNECTION* qc) {
  if (qc->incoming_stream_policy != SSL_INCOMING_STREAM_POLICY_AUTO)
    return qc->incoming_stream_policy;
  if ((qc->default_xso != nullptr || qc->default_xso_created) &&
      qc->default_stream_mode != SSL_DEFAULT_STREAM_MODE_NONE)
    return SSL_INCOMING_STREAM_POLICY_REJECT;
  return SSL_INCOMING_STREAM_POLICY_ACCEPT;
}

// The channel is told the outcome rather than the inputs, so this must be called again after a
// change to the policy, the default stream mode or the default stream.
void tsrl_quic_update_reject_policy(QUIC_CONNECTION* qc) {
  tsrl_quic_channel_set_incoming_stream_auto_reject(
      qc->ch, tsrl_quic_effective_incoming_policy(qc) == SSL_INCOMING_STREAM_POLICY_REJECT,
      qc->incoming_stream_aec);
}

// Drives the handshake with the mutex held. It returns 1 when complete, 0 when the connection has
// been shut down or terminated, and -1 when the call may be repeated after a wait or after the
// setup is put right.
int tsrl_quic_do_handshake_locked(QUIC_CALL_CTX* ctx) {
  QUIC_CONNECTION* qc = ctx->qc;
  if (tsrl_quic_channel_is_handshake_complete(qc->ch)) return 1;
  if (qc->shutting_down || term_any(qc))
    return QUIC_RAISE_NON_NORMAL_ERROR(ctx, SSL_R_PROTOCOL_IS_SHUTDOWN, nullptr);
  // as_server is 0 from creation while as_server_state follows the application's calls, so a
  // connection put into accept state is turned away here.
  if (qc->as_server != qc->as_server_state) {
    QUIC_RAISE_NON_NORMAL_ERROR(ctx, ERR_R_PASSED_INVALID_ARGUMENT, nullptr);
    return -1;
  }
  if (qc->net_rbio == nullptr || qc->net_wbio == nullptr) {
    QUIC_RAISE_NON_NORMAL_ERROR(ctx, SSL_R_BIO_NOT_SET, nullptr);
    return -1;
  }
  if (!qc->started && !qc->addressing_probe_done) probe_addressing(qc);
  if (!qc->started && qc->addressed_mode_w && !peer_addr_set(&qc->init_peer_addr)) {
    // Without an address from the application, the write BIO is asked for the one it is connected
    // to. If it has none, the field is cleared so that nothing left by the attempt can pass for an
    // address, and the next check reports the lack.
    if (BIO_ctrl(qc->net_wbio, BIO_CTRL_DGRAM_DETECT_PEER_ADDR, 0, &qc->init_peer_addr) > 0)
      (void)tsrl_quic_channel_set_peer_addr(qc->ch, &qc->init_peer_addr);
    else
      BIO_ADDR_clear(&qc->init_peer_addr);
  }
  if (!qc->started && qc->addressed_mode_w && !peer_addr_set(&qc->init_peer_addr)) {
    QUIC_RAISE_NON_NORMAL_ERROR(ctx, SSL_R_REMOTE_PEER_ADDRESS_NOT_SET, nullptr);
    return -1;
  }
  if (!ensure_channel_started(ctx)) return -1;
  if (tsrl_quic_channel_is_handshake_complete(qc->ch)) return 1;

  // Without blocking, at most one tick is made and the state is then reported. In explicit event
  // handling not even that tick happens, and progress depends on tsrl_quic_handle_events.
  if (!qc->blocking) {
    tsrl_quic_auto_tick(ctx);
    if (tsrl_quic_channel_is_handshake_complete(qc->ch)) return 1;
    if (term_any(qc)) return QUIC_RAISE_NON_NORMAL_ERROR(ctx, SSL_R_PROTOCOL_IS_SHUTDOWN, nullptr);
    if (qc->desires_blocking) {
      // A connect BIO may have its socket only now.
      refresh_poll_descriptors(qc);
      tsrl_quic_update_blocking_mode(qc);
    }
    // Tested a second time because the refresh may just have made blocking possible; the call then
    // goes on to the wait below instead of returning WANT_READ.
    if (!qc->blocking) {
      if (tls_waits_for_app(qc)) {
        record_tls_wait(ctx);
        return -1;
      }
      // WANT_READ stands for any wait on the network, whichever direction is needed; the exact
      // needs come from tsrl_quic_get_net_read_desired and tsrl_quic_get_net_write_desired.
      tsrl_quic_set_last_error(ctx, SSL_ERROR_WANT_READ);
      return -1;
    }
  }

  const int ret = tsrl_quic_block_until_pred(qc, &handshake_wait_pred, qc, 0);
  // Checked before ret: the condition gives -1 for an ended connection, which must be reported as
  // a shutdown with 0 and not as an internal error with -1.
  if (tsrl_quic_mutation_forbidden(qc))
    return QUIC_RAISE_NON_NORMAL_ERROR(ctx, SSL_R_PROTOCOL_IS_SHUTDOWN, nullptr);
  if (ret <= 0) {
    QUIC_RAISE_NON_NORMAL_ERROR(ctx, ERR_R_INTERNAL_ERROR, nullptr);
    return -1;
  }
  if (tls_waits_for_app(qc)) {
    record_tls_wait(ctx);
    return -1;
  }
  return 1;
}

// ---- Creation and freeing ----

SSL* tsrl_quic_new(SSL_CTX* ctx) {
  // Zeroed memory matters here: release_parts relies on null for parts not yet made, and flags
  // such as started and default_xso_created begin as 0.
  auto* qc = static_cast<QUIC_CONNECTION*>(TSRL_zalloc(sizeof(QUIC_CONNECTION)));
  if (qc == nullptr) {
    raise_plain("tsrl_quic_new", ERR_R_CRYPTO_LIB, nullptr);
    return nullptr;
  }
  qc->mutex = tsrl_crypto_mutex_new();
  if (qc->mutex == nullptr) {
    raise_plain("tsrl_quic_new", ERR_R_CRYPTO_LIB, nullptr);
    TSRL_free(qc);
    return nullptr;
  }
  if (!tsrl_ssl_init(&qc->ssl, ctx, ctx->method, kSslTypeQuicConnection)) {
    raise_plain("tsrl_quic_new", ERR_R_INTERNAL_ERROR, nullptr);
    tsrl_crypto_mutex_free(&qc->mutex);
    TSRL_free(qc);
    return nullptr;
  }
  // From here on SSL_free releases the header; the parts are released here.
  auto fail = [qc]() -> SSL* {
    release_parts(qc);
    tsrl_crypto_mutex_free(&qc->mutex);
    // The mutex and the parts are gone by now, so SSL_free must not come back through the method
    // into tsrl_quic_free, which would use them again.
    qc->ssl.method = nullptr;
    SSL_free(&qc->ssl);
    return nullptr;
  };
  // Made before create_channel, which gives this TLS connection to the new channel.
  qc->tls = tsrl_quic_new_internal_tls(ctx);
  if (qc->tls == nullptr) {
    raise_plain("tsrl_quic_new", ERR_R_INTERNAL_ERROR, nullptr);
    return fail();
  }

  qc->as_server = 0;
  qc->as_server_state = 0;
  // Blocking is wanted from the start, but blocking itself stays 0 until BIOs that can be polled
  // are set.
  qc->desires_blocking = 1;
  qc->blocking = 0;
  qc->default_stream_mode = SSL_DEFAULT_STREAM_MODE_AUTO_BIDI;
  qc->default_ssl_mode = ctx->mode;
  // Only the options in the mask are taken over from the context; the rest are dropped without an
  // error.
  qc->default_ssl_options = ctx->options & kQuicConnDefaultOptionsMask;
  qc->incoming_stream_policy = SSL_INCOMING_STREAM_POLICY_AUTO;
  qc->last_error = SSL_ERROR_NONE;

  if (!create_channel(qc)) return fail();
  // The outer connection object is passed, so that the callback deals with the handle the
  // application holds and not with the internal TLS connection.
  tsrl_quic_channel_set_msg_callback(qc->ch, ctx->msg_callback, &qc->ssl);
  tsrl_quic_channel_set_msg_callback_arg(qc->ch, ctx->msg_callback_arg);
  tsrl_quic_update_reject_policy(qc);
  return &qc->ssl;
}

// Frees what a connection owns but not the QUIC_CONNECTION memory itself, which is left to
// SSL_free. A stream handle goes to its own release function and leaves the connection's parts
// alone.
void tsrl_quic_free(SSL* s) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return;
  if (ctx.is_stream) {
    tsrl_quic_xso_free(ctx.xso);
    return;
  }
  QUIC_CONNECTION* qc = ctx.qc;
  QUIC_XSO* xso = nullptr;
  {
    QuicLock lock(qc);
    xso = qc->default_xso;
  }
  // Freeing a stream object takes the mutex itself; the default stream stays recorded as such
  // until it is gone, so that it drops no reference on the connection.
  if (xso != nullptr) SSL_free(&xso->ssl);
  {
    QuicLock lock(qc);
    qc->default_xso = nullptr;
    release_parts(qc);
  }
  // Freed outside the block above, since the lock guard must release the mutex before it
  // disappears.
  tsrl_crypto_mutex_free(&qc->mutex);
}

int tsrl_quic_reset(SSL* s) { return refuse_unsupported(s); }
int tsrl_quic_init(SSL* s) { return refuse_unsupported(s); }
int tsrl_quic_clear(SSL* s) { return refuse_unsupported(s); }
void tsrl_quic_deinit(SSL*) {}

// ---- Handshake and role ----

int tsrl_quic_do_handshake(SSL* s) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
  QuicLock lock(ctx.qc);
  // From here on, failures and waits are recorded on the object s refers to, where
  // tsrl_quic_get_error finds them.
  tsrl_quic_set_in_io(&ctx);
  return tsrl_quic_do_handshake_locked(&ctx);
}

int tsrl_quic_connect(SSL* s) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
  // The role can change only before the channel starts and only through the connection handle; in
  // other cases the request is passed over and the handshake goes on with the role already set.
  if (!ctx.qc->started && !ctx.is_stream) ctx.qc->as_server_state = 0;
  return tsrl_quic_do_handshake(s);
}

SSL* tsrl_quic_set_connect_state(SSL* s) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return nullptr;
  if (!ctx.qc->started && !ctx.is_stream) ctx.qc->as_server_state = 0;
  return &ctx.qc->ssl;
}

SSL* tsrl_quic_set_accept_state(SSL* s) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return nullptr;
  // Only the wish is recorded and no error is raised here; the mismatch with as_server comes to
  // light at the next handshake call.
  if (!ctx.qc->started && !ctx.is_stream) ctx.qc->as_server_state = 1;
  return &ctx.qc->ssl;
}

// ---- Network BIOs, peer address, poll descriptors ----

int tsrl_quic_conn_set0_net_rbio(SSL* s, BIO* net_rbio) { return set0_net_bio(s, net_rbio, false); }
int tsrl_quic_conn_set0_net_wbio(SSL* s, BIO* net_wbio) { return set0_net_bio(s, net_wbio, true); }
BIO* tsrl_quic_conn_get_net_rbio(const SSL* s) { return get_net_bio(s, false); }
BIO* tsrl_quic_conn_get_net_wbio(const SSL* s) { return get_net_bio(s, true); }

int tsrl_quic_conn_set_initial_peer_addr(SSL* s, const BIO_ADDR* peer_addr) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
  // The channel received its copy of the address when it was started, so a later change here would
  // have no effect on it and is refused.
  if (ctx.qc->started)
    return QUIC_RAISE_NON_NORMAL_ERROR(&ctx, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED, nullptr);
  // Null forgets the address, after which the handshake asks the write BIO for one if that BIO
  // takes destination addresses.
  if (peer_addr == nullptr) {
    BIO_ADDR_clear(&ctx.qc->init_peer_addr);
    return 1;
  }
  ctx.qc->init_peer_addr = *peer_addr;
  return 1;
}

int tsrl_quic_get_rpoll_descriptor(SSL* s, BIO_POLL_DESCRIPTOR* desc) {
  return get_poll_descriptor(s, desc, false);
}

int tsrl_quic_get_wpoll_descriptor(SSL* s, BIO_POLL_DESCRIPTOR* desc) {
  return get_poll_descriptor(s, desc, true);
}

// ---- Blocking mode and event handling ----

int tsrl_quic_conn_get_blocking_mode(SSL* s) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
  if (ctx.is_stream) return tsrl_quic_xso_blocking_mode(&ctx);
  return ctx.qc->blocking;
}

int tsrl_quic_conn_set_blocking_mode(SSL* s, int blocking) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
  QUIC_CONNECTION* qc = ctx.qc;
  QuicLock lock(qc);
  int ret = 1;
  if (blocking && !ctx.is_stream) refresh_poll_descriptors(qc);
  // Turning blocking on fails when either direction cannot be polled, and the earlier wishes are
  // then kept. Turning it off does not depend on the BIOs.
  if (blocking && !both_pollable(qc)) {
    ret = QUIC_RAISE_NON_NORMAL_ERROR(&ctx, ERR_R_UNSUPPORTED, nullptr);
  } else {
    if (!ctx.is_stream) qc->desires_blocking = blocking != 0;
    // For a call on the connection this is the default stream. Its own setting takes precedence in
    // tsrl_quic_xso_blocking_mode, so an older one left in place would hide the new choice.
    if (ctx.xso != nullptr) {
      ctx.xso->desires_blocking = blocking != 0;
      ctx.xso->desires_blocking_set = 1;
    }
  }
  // Needed after a refusal too, because the refresh above may have changed what can be polled.
  tsrl_quic_update_blocking_mode(qc);
  return ret;
}

int tsrl_quic_handle_events(SSL* s) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
  QuicLock lock(ctx.qc);
  // Before the handshake has started the channel there is nothing to run, and the call still
  // succeeds.
  if (ctx.qc->started) tsrl_quic_tick(ctx.qc);
  return 1;
}

int tsrl_quic_get_event_timeout(SSL* s, TimeVal* tv, int* is_infinite) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
  if (tv == nullptr || is_infinite == nullptr)
    return QUIC_RAISE_NON_NORMAL_ERROR(&ctx, ERR_R_PASSED_NULL_PARAMETER, nullptr);
  QUIC_CONNECTION* qc = ctx.qc;
  QuicLock lock(qc);
  // A connection not yet started has no timers, so its timeout is infinite.
  TSRL_TIME deadline = kTsrlTimeInfinite;
  if (qc->started)
    deadline = tsrl_quic_reactor_get_tick_deadline(tsrl_quic_channel_get_reactor(qc->ch));
  TSRL_TIME remaining = kTsrlTimeInfinite;
  if (deadline != kTsrlTimeInfinite) {
    const TSRL_TIME now = conn_now(qc);
    // A deadline already reached gives 0, meaning that events should be handled at once.
    remaining = deadline > now ? deadline - now : 0;
    // Round up to a whole microsecond; an overflow gives the infinite time.
    if (remaining > kTsrlTimeInfinite - (kNsPerMicrosecond - 1))
      remaining = kTsrlTimeInfinite;
    else
      remaining = (remaining + kNsPerMicrosecond - 1) / kNsPerMicrosecond * kNsPerMicrosecond;
  }
  if (remaining == kTsrlTimeInfinite) {
    *is_infinite = 1;
    // tv is filled with a long finite time as well, so it holds a usable value even for a caller
    // that does not look at is_infinite.
    tsrl::store_time_val(tv, kInfiniteSeconds, 0);
    return 1;
  }
  // With 1500001200 ns left, rounding up gives 1500002000 ns, stored as 1 s and 500002 us.
  // Rounding down would wake the application just before the deadline, with nothing yet to do.
  tsrl::store_time_val(tv, static_cast<uint32_t>(remaining / kNsPerSecond),
                       static_cast<uint32_t>((remaining % kNsPerSecond) / kNsPerMicrosecond));
  *is_infinite = 0;
  return 1;
}

int tsrl_quic_get_net_read_desired(SSL* s) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
  QuicLock lock(ctx.qc);
  return tsrl_quic_reactor_net_read_desired(tsrl_quic_channel_get_reactor(ctx.qc->ch));
}

int tsrl_quic_get_net_write_desired(SSL* s) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
  QuicLock lock(ctx.qc);
  return tsrl_quic_reactor_net_write_desired(tsrl_quic_channel_get_reactor(ctx.qc->ch));
}

// ---- Error classification ----

int tsrl_quic_get_error(const SSL* s, int) {
  // The operation's return value is ignored: the answer is what the last I/O call recorded, which
  // tsrl_quic_set_in_io resets at the start of each.
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return SSL_ERROR_SSL;
  QuicLock lock(ctx.qc);
  // A network failure affects the whole connection, so it takes precedence over what the stream or
  // connection has recorded.
  if (tsrl_quic_channel_net_error(ctx.qc->ch)) return SSL_ERROR_SYSCALL;
  return *last_error_slot(s);
}

int tsrl_quic_want(const SSL* s) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return SSL_NOTHING;
  QuicLock lock(ctx.qc);
  // Derived from the same slot as tsrl_quic_get_error, but without its check for a network
  // failure. Errors and a finished operation both fall to the default, as neither is a wait.
  switch (*last_error_slot(s)) {
    case SSL_ERROR_WANT_READ:
      return SSL_READING;
    case SSL_ERROR_WANT_WRITE:
      return SSL_WRITING;
    case SSL_ERROR_WANT_X509_LOOKUP:
      return SSL_X509_LOOKUP;
    case SSL_ERROR_WANT_CLIENT_HELLO_CB:
      return SSL_CLIENT_HELLO_CB;
    case SSL_ERROR_WANT_RETRY_VERIFY:
      return SSL_RETRY_VERIFY;
    default:
      return SSL_NOTHING;
  }
}

SSL* tsrl_quic_get0_connection(SSL* s) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return nullptr;
  // For a stream this is its parent connection. No reference is taken, so the caller must not free
  // the result on that account.
  return &ctx.qc->ssl;
}

int tsrl_quic_inject_dgram(SSL* s, const unsigned char* buf, size_t len, const BIO_ADDR* peer,
                           const BIO_ADDR* local) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
  // A null buffer is accepted for an empty datagram, where there is nothing to read from it.
  if (buf == nullptr && len != 0)
    return QUIC_RAISE_NON_NORMAL_ERROR(&ctx, ERR_R_PASSED_NULL_PARAMETER, nullptr);
  QuicLock lock(ctx.qc);
  // The datagram enters at the port's demultiplexer without passing through the read BIO. No tick
  // is made here, so the application should have events handled afterwards.
  return tsrl_quic_demux_inject(tsrl_quic_port_get0_demux(ctx.qc->port), buf, len, peer, local);
}
