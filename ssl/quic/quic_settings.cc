// The settings of QUIC connection and stream objects through the generic calls: option and mode
// bits, the control commands a QUIC connection answers itself, the numeric values by class and
// id, and the key-update request.
#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/quic/quic_conn_local.h"
#include "ssl/quic/quic_rstream.h"
#include "ssl/quic/quic_sstream.h"
#include "ssl/quic/quic_stream_map.h"
#include "ssl/ssl_ctrl.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace {

// The largest variable-length integer: the idle timeout is sent as one.
constexpr uint64_t kQuicVlintMax = (uint64_t{1} << 62) - 1;
// The bound is the highest-numbered mode, so tsrl_quic_set_value_uint accepts every number from 0
// up to it; a mode numbered above it is refused until this constant moves.
constexpr uint64_t kEventHandlingModeMax = SSL_VALUE_EVENT_HANDLING_MODE_EXPLICIT;

// Callers return this result directly as their own, so a refused setting ends in a single
// statement.
int raise(QUIC_CALL_CTX* ctx, int reason) {
  return QUIC_RAISE_NON_NORMAL_ERROR(ctx, reason, nullptr);
}

// The stream object's buffers wipe the bytes they release when its options say so.
void apply_cleanse(QUIC_XSO* xso) {
  // Reduced to 0 or 1 because the masked test yields the option's own bit, not a flag.
  const int cleanse = (xso->ssl_options & SSL_OP_CLEANSE_PLAINTEXT) != 0 ? 1 : 0;
  QUIC_STREAM* qs = xso->stream;
  if (qs == nullptr) return;
  // Each buffer is tested by itself, since a stream may have one without the other.
  if (qs->rstream != nullptr) tsrl_quic_rstream_set_cleanse(qs->rstream, cleanse);
  if (qs->sstream != nullptr) tsrl_quic_sstream_set_cleanse(qs->sstream, cleanse);
}

// Get, set and clear all come through here. Bits in mask_value are removed first and those in
// or_value added after, so a bit named in both ends up set: options 0110 with mask 0010 and or
// 1000 become 1100. A failed object check returns 0, which looks the same as having no options.
uint64_t update_options(const SSL* s, uint64_t mask_value, uint64_t or_value) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
  QuicLock lock(ctx.qc);
  QUIC_CONNECTION* qc = ctx.qc;
  if (!ctx.is_stream) {
    // Clearing before setting gives the inner TLS object the same precedence as the formula below.
    // Only bits in the internal mask reach it.
    SSL_clear_options(qc->tls, mask_value & kQuicConnInternalOptionsMask);
    SSL_set_options(qc->tls, or_value & kQuicConnInternalOptionsMask);
    qc->default_ssl_options =
        ((qc->default_ssl_options & ~mask_value) | or_value) & kQuicConnDefaultOptionsMask;
  }
  // A connection object can have a stream attached as well, so a call on the connection changes
  // that stream too, while a call on a stream object leaves the connection untouched.
  if (ctx.xso != nullptr) {
    ctx.xso->ssl_options =
        ((ctx.xso->ssl_options & ~mask_value) | or_value) & kQuicStreamOptionsMask;
    apply_cleanse(ctx.xso);
  }
  // The stored value was cut to its mask, so a requested option that the object does not support
  // is missing from the result, which is how a caller can notice.
  return ctx.is_stream ? ctx.xso->ssl_options : qc->default_ssl_options;
}

// With both masks zero this is a plain read. The result is the stream's mode whenever a stream is
// present, even for a call on the connection.
long update_mode(QUIC_CALL_CTX* ctx, uint32_t set, uint32_t clear) {
  QuicLock lock(ctx->qc);
  if (!ctx->is_stream) ctx->qc->default_ssl_mode = (ctx->qc->default_ssl_mode & ~clear) | set;
  if (ctx->xso == nullptr) return ctx->qc->default_ssl_mode;
  // A partial write may not start in the middle of an all-or-nothing write.
  if (ctx->xso->aon_write_in_progress) set &= ~SSL_MODE_ENABLE_PARTIAL_WRITE;
  // The connection's default took the unfiltered bits above; only this stream skips the
  // partial-write bit. No error is raised, so the returned mode is the only sign of it. A bit that
  // was already set stays set.
  ctx->xso->ssl_mode = (ctx->xso->ssl_mode & ~clear) | set;
  return ctx->xso->ssl_mode;
}

// Depends on the stream count ids being numbered without a gap. A foreign id inside the range
// would match no name in get_stream_count and be answered as the remote bidirectional count.
bool is_stream_count_id(uint32_t id) {
  return id >= SSL_VALUE_QUIC_STREAM_BIDI_LOCAL_AVAIL &&
         id <= SSL_VALUE_QUIC_STREAM_UNI_REMOTE_AVAIL;
}
bool is_write_buf_id(uint32_t id) {
  return id >= SSL_VALUE_STREAM_WRITE_BUF_SIZE && id <= SSL_VALUE_STREAM_WRITE_BUF_AVAIL;
}
bool is_known_id(uint32_t id) {
  return is_stream_count_id(id) || id == SSL_VALUE_QUIC_IDLE_TIMEOUT ||
         id == SSL_VALUE_EVENT_HANDLING_MODE || is_write_buf_id(id);
}
// Ids 6 to 9 belong to a stream object as well; the rest to the connection alone.
bool is_connection_only_id(uint32_t id) {
  return is_stream_count_id(id) || id == SSL_VALUE_QUIC_IDLE_TIMEOUT;
}

// Two flags derived from the id pick the count: the uni-remote id gives uni true and local false,
// hence the remote count asked with 1.
int get_stream_count(QUIC_CALL_CTX* ctx, uint32_t id, uint64_t* value) {
  const bool uni =
      id == SSL_VALUE_QUIC_STREAM_UNI_LOCAL_AVAIL || id == SSL_VALUE_QUIC_STREAM_UNI_REMOTE_AVAIL;
  const bool local =
      id == SSL_VALUE_QUIC_STREAM_BIDI_LOCAL_AVAIL || id == SSL_VALUE_QUIC_STREAM_UNI_LOCAL_AVAIL;
  QuicLock lock(ctx->qc);
  *value = local ? tsrl_quic_channel_get_local_stream_count_avail(ctx->qc->ch, uni ? 1 : 0)
                 : tsrl_quic_channel_get_remote_stream_count_avail(ctx->qc->ch, uni ? 1 : 0);
  return 1;
}

int get_idle_timeout(QUIC_CALL_CTX* ctx, uint32_t class_, uint64_t* value) {
  QuicLock lock(ctx->qc);
  QUIC_CHANNEL* ch = ctx->qc->ch;
  // Our own request is known locally and can be read at any time; the other two classes depend on
  // the peer and wait for the handshake.
  if (class_ == SSL_VALUE_CLASS_FEATURE_REQUEST) {
    *value = tsrl_quic_channel_get_max_idle_timeout_request(ch);
    return 1;
  }
  if (!tsrl_quic_channel_is_handshake_complete(ch))
    return raise(ctx, SSL_R_FEATURE_NEGOTIATION_NOT_COMPLETE);
  *value = class_ == SSL_VALUE_CLASS_FEATURE_PEER_REQUEST
               ? tsrl_quic_channel_get_max_idle_timeout_peer_request(ch)
               : tsrl_quic_channel_get_max_idle_timeout_actual(ch);
  return 1;
}

int get_write_buf(QUIC_CALL_CTX* ctx, uint32_t id, uint64_t* value) {
  QuicLock lock(ctx->qc);
  if (ctx->xso == nullptr) return raise(ctx, SSL_R_NO_STREAM);
  const QUIC_STREAM* qs = ctx->xso->stream;
  // A unidirectional stream opened by the peer has no sending side here, so it is an error and not
  // a size of 0.
  if (tsrl_quic_stream_is_uni(qs) && !tsrl_quic_stream_is_local_init(qs))
    return raise(ctx, SSL_R_STREAM_RECV_ONLY);
  *value = 0;
  const bool buffered = qs->send_state == kQuicSstateReady || qs->send_state == kQuicSstateSend ||
                        qs->send_state == kQuicSstateDataSent;
  // In any other send state, or without a send buffer, the call succeeds and leaves 0 for
  // whichever of the sizes was asked.
  if (!buffered || qs->sstream == nullptr) return 1;
  switch (id) {
    case SSL_VALUE_STREAM_WRITE_BUF_SIZE:
      *value = tsrl_quic_sstream_get_buffer_size(qs->sstream);
      break;
    case SSL_VALUE_STREAM_WRITE_BUF_USED:
      *value = tsrl_quic_sstream_get_buffer_used(qs->sstream);
      break;
    default:
      *value = tsrl_quic_sstream_get_buffer_avail(qs->sstream);
      break;
  }
  return 1;
}

int set_idle_timeout(QUIC_CALL_CTX* ctx, uint32_t class_, uint64_t value) {
  // The peer's value and the negotiated one are real classes but read-only, so they get a
  // different error from an unknown class.
  if (class_ == SSL_VALUE_CLASS_FEATURE_PEER_REQUEST ||
      class_ == SSL_VALUE_CLASS_FEATURE_NEGOTIATED)
    return raise(ctx, SSL_R_UNSUPPORTED_CONFIG_VALUE_OP);
  if (class_ != SSL_VALUE_CLASS_FEATURE_REQUEST)
    return raise(ctx, SSL_R_UNSUPPORTED_CONFIG_VALUE_CLASS);
  // The bound itself, 4611686018427387903, passes; one more is refused.
  if (value > kQuicVlintMax) return raise(ctx, ERR_R_PASSED_INVALID_ARGUMENT);
  // The lock covers both the check and the store, so another holder of it cannot come in between
  // them.
  QuicLock lock(ctx->qc);
  // Our transport parameters carry the request; once made they are not made again.
  if (tsrl_quic_channel_have_generated_transport_params(ctx->qc->ch))
    return raise(ctx, SSL_R_FEATURE_NOT_RENEGOTIABLE);
  tsrl_quic_channel_set_max_idle_timeout_request(ctx->qc->ch, value);
  return 1;
}

}  // namespace

uint64_t tsrl_quic_get_options(const SSL* s) { return update_options(s, 0, 0); }

uint64_t tsrl_quic_set_options(SSL* s, uint64_t opts) { return update_options(s, 0, opts); }

uint64_t tsrl_quic_clear_options(SSL* s, uint64_t opts) { return update_options(s, opts, 0); }

long tsrl_quic_ctrl(SSL* s, int cmd, long larg, void* parg) {
  QUIC_CALL_CTX ctx;
  // The timeout command signals failure with -1, as its own case below does; the other commands
  // use 0.
  if (!tsrl_quic_expect_quic(s, &ctx)) return cmd == DTLS_CTRL_HANDLE_TIMEOUT ? -1 : 0;
  switch (cmd) {
    case SSL_CTRL_SET_MSG_CALLBACK_ARG:
      // The argument goes to the channel and the inner TLS object alike, matching
      // tsrl_quic_callback_ctrl, which installs the callback in both.
      tsrl_quic_channel_set_msg_callback_arg(ctx.qc->ch, parg);
      return SSL_ctrl(ctx.qc->tls, cmd, larg, parg);
    case SSL_CTRL_MODE:
      return update_mode(&ctx, static_cast<uint32_t>(larg), 0);
    case SSL_CTRL_CLEAR_MODE:
      return update_mode(&ctx, 0, static_cast<uint32_t>(larg));
    case DTLS_CTRL_GET_TIMEOUT: {
      int is_infinite = 0;
      if (!tsrl_quic_get_event_timeout(s, static_cast<TimeVal*>(parg), &is_infinite)) return 0;
      // 1 means a finite timeout was written to parg; no deadline and a failed query both give 0.
      return is_infinite ? 0 : 1;
    }
    case DTLS_CTRL_HANDLE_TIMEOUT:
      return tsrl_quic_handle_events(s) == 1 ? 1 : -1;
    // The record-size and read-ahead settings of TLS records mean nothing to QUIC.
    case SSL_CTRL_GET_READ_AHEAD:
    case SSL_CTRL_SET_READ_AHEAD:
    case SSL_CTRL_SET_MAX_SEND_FRAGMENT:
    case SSL_CTRL_SET_SPLIT_SEND_FRAGMENT:
    case SSL_CTRL_SET_MAX_PIPELINES:
      return 0;
    default:
      // Passes the connection's object instead of s, so a command issued on a stream acts on its
      // connection.
      return tsrl_ssl_ctrl_internal(&ctx.qc->ssl, cmd, larg, parg, 1);
  }
}

long tsrl_quic_callback_ctrl(SSL* s, int cmd, void (*fp)()) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic_conn_only(s, &ctx)) return 0;
  // The message callback is the one command the channel must hear of too; every command, this one
  // included, still goes on to the TLS object.
  if (cmd == SSL_CTRL_SET_MSG_CALLBACK)
    tsrl_quic_channel_set_msg_callback(ctx.qc->ch, reinterpret_cast<tsrl_qtx_msg_cb>(fp),
                                       &ctx.qc->ssl);
  return SSL_callback_ctrl(ctx.qc->tls, cmd, fp);
}

// The checks run from id to object to class, and the first that fails decides the error. On
// failure *value is left unwritten.
int tsrl_quic_get_value_uint(SSL* s, uint32_t class_, uint32_t id, uint64_t* value) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
  if (value == nullptr) return raise(&ctx, ERR_R_PASSED_INVALID_ARGUMENT);
  if (!is_known_id(id)) return raise(&ctx, SSL_R_UNSUPPORTED_CONFIG_VALUE);
  if (ctx.is_stream && is_connection_only_id(id)) return raise(&ctx, SSL_R_CONN_USE_ONLY);
  if (id == SSL_VALUE_QUIC_IDLE_TIMEOUT) {
    // Depends on the feature classes being consecutive; get_idle_timeout treats whatever is
    // neither request nor peer request as the negotiated value.
    if (class_ < SSL_VALUE_CLASS_FEATURE_REQUEST || class_ > SSL_VALUE_CLASS_FEATURE_NEGOTIATED)
      return raise(&ctx, SSL_R_UNSUPPORTED_CONFIG_VALUE_CLASS);
    return get_idle_timeout(&ctx, class_, value);
  }
  if (class_ != SSL_VALUE_CLASS_GENERIC) return raise(&ctx, SSL_R_UNSUPPORTED_CONFIG_VALUE_CLASS);
  if (is_stream_count_id(id)) return get_stream_count(&ctx, id, value);
  if (id == SSL_VALUE_EVENT_HANDLING_MODE) {
    QuicLock lock(ctx.qc);
    *value = ctx.is_stream ? ctx.xso->event_handling_mode : ctx.qc->event_handling_mode;
    return 1;
  }
  return get_write_buf(&ctx, id, value);
}

int tsrl_quic_set_value_uint(SSL* s, uint32_t class_, uint32_t id, uint64_t value) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic(s, &ctx)) return 0;
  if (!is_known_id(id)) return raise(&ctx, SSL_R_UNSUPPORTED_CONFIG_VALUE);
  if (ctx.is_stream && is_connection_only_id(id)) return raise(&ctx, SSL_R_CONN_USE_ONLY);
  if (id == SSL_VALUE_QUIC_IDLE_TIMEOUT) return set_idle_timeout(&ctx, class_, value);
  // Readable ids that cannot be set end here. A stream count id gets this error on a connection,
  // but the connection-only error on a stream object.
  if (id != SSL_VALUE_EVENT_HANDLING_MODE) return raise(&ctx, SSL_R_UNSUPPORTED_CONFIG_VALUE);
  if (class_ != SSL_VALUE_CLASS_GENERIC) return raise(&ctx, SSL_R_UNSUPPORTED_CONFIG_VALUE_CLASS);
  // Must come before the narrowing casts below: with a 32-bit unsigned, 4294967296 would otherwise
  // be stored as 0.
  if (value > kEventHandlingModeMax) return raise(&ctx, ERR_R_PASSED_INVALID_ARGUMENT);
  QuicLock lock(ctx.qc);
  if (ctx.is_stream)
    ctx.xso->event_handling_mode = static_cast<unsigned>(value);
  else
    ctx.qc->event_handling_mode = static_cast<unsigned>(value);
  return 1;
}

int tsrl_quic_key_update(SSL* s, int update_type) {
  QUIC_CALL_CTX ctx;
  if (!tsrl_quic_expect_quic_conn_only(s, &ctx)) return 0;
  // Both accepted types lead to the same action below.
  if (update_type != SSL_KEY_UPDATE_NOT_REQUESTED && update_type != SSL_KEY_UPDATE_REQUESTED)
    return raise(&ctx, ERR_R_PASSED_INVALID_ARGUMENT);
  QuicLock lock(ctx.qc);
  // Only our sending keys change; the peer is never asked to update in turn.
  if (!tsrl_quic_channel_trigger_txku(ctx.qc->ch)) return raise(&ctx, SSL_R_TOO_MANY_KEY_UPDATES);
  return 1;
}

// The answer is constant: tsrl_quic_key_update hands its request to the channel within the call
// and records no pending type here.
int tsrl_quic_get_key_update_type(const SSL*) { return SSL_KEY_UPDATE_NONE; }
