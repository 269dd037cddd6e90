// The context-level control switch: the commands on fields every method's context shares,
// and the version bounds; everything else goes to the context method's own control.
#include "internal/bridge.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_ctrl.h"
#include "ssl/ssl_groups.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_sigalgs.h"
#include "tessrel/lhash.h"

namespace {

// Record sizes a context may be set to.
constexpr long kMinSendFragment = 512;
// The upper limit is the largest plaintext a TLS record may carry, 2^14 bytes.
constexpr long kMaxSendFragment = 16384;
constexpr long kMaxPipelines = 32;

// The lowest and highest TLS versions a bound may name (SSL 3.0 and TLS 1.3).
constexpr int kSsl3Version = 0x0300;

// DTLS numbers count downwards from 0xFEFF, so a high byte of 0xFE picks out the family: 0xFEFD >>
// 8 is 0xFE. DTLS1_BAD_VER lies outside that range and needs its own test.
bool is_dtls_version(long v) { return v == DTLS1_BAD_VER || (v >> 8) == 0xFE; }

// The eleven statistics counters by command number, from SSL_CTRL_SESS_CONNECT on.
int32_t ssl_ctx_stat(const ssl_ctx_stats& st, int cmd) {
  // SSL_CTX_ctrl calls this with the eleven listed commands alone, which is why the default can
  // stand for the last one. A counter added to the caller's label list needs a case here too, or
  // it would report the cache-full count.
  switch (cmd) {
    case SSL_CTRL_SESS_CONNECT:
      return st.sess_connect;
    case SSL_CTRL_SESS_CONNECT_GOOD:
      return st.sess_connect_good;
    case SSL_CTRL_SESS_CONNECT_RENEGOTIATE:
      return st.sess_connect_renegotiate;
    case SSL_CTRL_SESS_ACCEPT:
      return st.sess_accept;
    case SSL_CTRL_SESS_ACCEPT_GOOD:
      return st.sess_accept_good;
    case SSL_CTRL_SESS_ACCEPT_RENEGOTIATE:
      return st.sess_accept_renegotiate;
    case SSL_CTRL_SESS_HIT:
      return st.sess_hit;
    case SSL_CTRL_SESS_CB_HIT:
      return st.sess_cb_hit;
    case SSL_CTRL_SESS_MISSES:
      return st.sess_miss;
    case SSL_CTRL_SESS_TIMEOUTS:
      return st.sess_timeout;
    default:  // SSL_CTRL_SESS_CACHE_FULL
      return st.sess_cache_full;
  }
}

}  // namespace

// Judges a proposed pair of bounds before either is stored; 0 means no bound on that side. It
// looks at family and range, while ssl_set_version_bound decides whether a single number names a
// real version.
int ssl_check_version_pair(long min, long max) {
  const bool min_dtls = is_dtls_version(min);
  const bool max_dtls = is_dtls_version(max);
  // Two non-zero bounds must come from the same family. An open side fits either one: min 0xFEFD
  // with max 0 passes, while min 0xFEFD with max 0x0304 is refused.
  bool fits = !(min_dtls && !max_dtls && max != 0) && !(max_dtls && !min_dtls && min != 0);
  if (fits && !min_dtls && !max_dtls) {
    const long lo = min == 0 ? kSsl3Version : min;
    const long hi = max == 0 ? TLS1_3_VERSION : max;
    // An open side takes the end of the TLS range before the test. With min 0x0200 and max 0, lo
    // is 0x0200 and hi is 0x0304, so the pair is refused; with min 0 and max 0x0200, lo is 0x0300
    // and the pair passes, leaving the bad number to ssl_set_version_bound.
    fits = !(lo < kSsl3Version && hi >= kSsl3Version);
  }
  return fits ? 1 : TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_BAD_PROTOCOL_VERSION_NUMBER);
}

// Returns 1 when the number is acceptable, which does not mean it was stored: a fixed-version
// method, or one of the other family, gets 1 and keeps its old bound. Zero clears the bound
// whatever the method is.
int ssl_set_version_bound(int method_version, long version, int* bound) {
  if (version == 0) {
    *bound = 0;
    return 1;
  }
  const bool tls = version >= kSsl3Version && version <= TLS1_3_VERSION;
  // Only the defined DTLS numbers: 0xFEFE lies between them but names no version.
  const bool dtls =
      version == DTLS1_BAD_VER || version == DTLS1_2_VERSION || version == DTLS1_VERSION;
  if (!tls && !dtls) return TSRL_FAIL(0, ERR_LIB_SSL, SSL_R_BAD_PROTOCOL_VERSION_NUMBER);
  // Only a version-flexible method of the value's family stores it; a fixed one ignores it.
  if ((tls && method_version == TLS_ANY_VERSION) || (dtls && method_version == DTLS_ANY_VERSION))
    *bound = static_cast<int>(version);
  return 1;
}

extern "C" {

// The result depends on the command: getters return the value, some setters return the previous
// value, mask commands return the new mask, and the remaining setters return 1 or 0.
long SSL_CTX_ctrl(SSL_CTX* ctx, int cmd, long larg, void* parg) {
  if (ctx == nullptr) {
    // Without a context only the list texts can be checked.
    switch (cmd) {
      case SSL_CTRL_SET_GROUPS_LIST: {
        // Group names come from the providers' group records: check against those of a
        // default context.
        SSL_CTX* probe = SSL_CTX_new(TLS_method());
        if (probe == nullptr) return 0;
        const int r = tls1_set_groups_list(probe, nullptr, nullptr, static_cast<const char*>(parg));
        SSL_CTX_free(probe);
        return r;
      }
      case SSL_CTRL_SET_SIGALGS_LIST:
      case SSL_CTRL_SET_CLIENT_SIGALGS_LIST:
        // Unlike group names, this check runs without any context, so no probe is built.
        return tls1_set_sigalgs_list(nullptr, nullptr, static_cast<const char*>(parg), 0);
      default:
        return 0;
    }
  }
  switch (cmd) {
    case SSL_CTRL_SET_MSG_CALLBACK_ARG:
      ctx->msg_callback_arg = parg;
      return 1;
    case SSL_CTRL_SESS_NUMBER:
      // The session table may be absent, which counts as no sessions.
      return ctx->sessions != nullptr ? static_cast<long>(TESSREL_LH_num_items(ctx->sessions)) : 0;
    case SSL_CTRL_SESS_CONNECT:
    case SSL_CTRL_SESS_CONNECT_GOOD:
    case SSL_CTRL_SESS_CONNECT_RENEGOTIATE:
    case SSL_CTRL_SESS_ACCEPT:
    case SSL_CTRL_SESS_ACCEPT_GOOD:
    case SSL_CTRL_SESS_ACCEPT_RENEGOTIATE:
    case SSL_CTRL_SESS_HIT:
    case SSL_CTRL_SESS_CB_HIT:
    case SSL_CTRL_SESS_MISSES:
    case SSL_CTRL_SESS_TIMEOUTS:
    case SSL_CTRL_SESS_CACHE_FULL:
      return ssl_ctx_stat(ctx->stats, cmd);
    case SSL_CTRL_MODE:
      // Bits are added to the mask and the whole new mask is returned, so passing 0 reads the mode
      // without changing it. The clear command below works the same way.
      return ctx->mode |= static_cast<uint32_t>(larg);
    case SSL_CTRL_CLEAR_MODE:
      return ctx->mode &= ~static_cast<uint32_t>(larg);
    case SSL_CTRL_GET_READ_AHEAD:
      return ctx->read_ahead;
    case SSL_CTRL_SET_READ_AHEAD: {
      const long old = ctx->read_ahead;
      ctx->read_ahead = tsrl_ctrl_flag(larg);
      return old;
    }
    case SSL_CTRL_SET_SESS_CACHE_SIZE: {
      // Success returns the old size, so a result of 0 can mean either a refused negative size or
      // an old size of 0.
      if (larg < 0) return 0;
      const long old = ctx->session_cache_size;
      ctx->session_cache_size = static_cast<uint32_t>(larg);
      return old;
    }
    case SSL_CTRL_GET_SESS_CACHE_SIZE:
      return ctx->session_cache_size;
    case SSL_CTRL_SET_SESS_CACHE_MODE: {
      const long old = ctx->session_cache_mode;
      ctx->session_cache_mode = static_cast<uint32_t>(larg);
      return old;
    }
    case SSL_CTRL_GET_SESS_CACHE_MODE:
      return ctx->session_cache_mode;
    case SSL_CTRL_GET_MAX_CERT_LIST:
      return static_cast<long>(ctx->max_cert_list);
    case SSL_CTRL_SET_MAX_CERT_LIST: {
      if (larg < 0) return 0;
      const long old = static_cast<long>(ctx->max_cert_list);
      ctx->max_cert_list = static_cast<size_t>(larg);
      return old;
    }
    case SSL_CTRL_SET_MAX_SEND_FRAGMENT:
      if (larg < kMinSendFragment || larg > kMaxSendFragment) return 0;
      ctx->max_send_fragment = static_cast<size_t>(larg);
      // Keeps split_send_fragment no larger than max_send_fragment. Lowering the maximum from
      // 16384 to 4096 pulls a split size of 16384 down to 4096; raising it again leaves the split
      // size at 4096.
      if (ctx->max_send_fragment < ctx->split_send_fragment)
        ctx->split_send_fragment = ctx->max_send_fragment;
      return 1;
    case SSL_CTRL_SET_SPLIT_SEND_FRAGMENT:
      // The unsigned cast turns a negative size into a huge one, so a single comparison refuses
      // both negative and oversized values. The 512-byte minimum does not apply here: 1 is
      // accepted.
      if (static_cast<unsigned long>(larg) > ctx->max_send_fragment || larg == 0) return 0;
      ctx->split_send_fragment = static_cast<size_t>(larg);
      return 1;
    case SSL_CTRL_SET_MAX_PIPELINES:
      if (larg < 1 || larg > kMaxPipelines) return 0;
      ctx->max_pipelines = static_cast<size_t>(larg);
      return 1;
    case SSL_CTRL_SET_MIN_PROTO_VERSION:
      // The new minimum is checked against the stored maximum first, so a refused pair leaves both
      // bounds as they were. On a TLS_ANY_VERSION context, 0xFEFD is refused while the maximum is
      // 0x0304, but with no maximum it gets 1 and is not stored.
      if (!ssl_check_version_pair(larg, ctx->max_proto_version)) return 0;
      return ssl_set_version_bound(ctx->method->version, larg, &ctx->min_proto_version);
    case SSL_CTRL_SET_MAX_PROTO_VERSION:
      if (!ssl_check_version_pair(ctx->min_proto_version, larg)) return 0;
      return ssl_set_version_bound(ctx->method->version, larg, &ctx->max_proto_version);
    case SSL_CTRL_CERT_FLAGS:
      // These flags live in the context's certificate set, not in the context itself, and the
      // whole new mask is returned.
      return ctx->cert->cert_flags |= static_cast<uint32_t>(larg);
    case SSL_CTRL_CLEAR_CERT_FLAGS:
      return ctx->cert->cert_flags &= ~static_cast<uint32_t>(larg);
    case SSL_CTRL_GET_MIN_PROTO_VERSION:
      return ctx->min_proto_version;
    case SSL_CTRL_GET_MAX_PROTO_VERSION:
      return ctx->max_proto_version;
    default:
      // A method without its own control answers 0, the same as for an unknown command.
      if (ctx->method->ssl_ctx_ctrl == nullptr) return 0;
      return tsrl::bridge::call(ctx->method->ssl_ctx_ctrl, ctx, cmd, larg, parg);
  }
}

// Function pointers take this separate path because C++ does not guarantee that one survives
// conversion to the void* that SSL_CTX_ctrl accepts.
long SSL_CTX_callback_ctrl(SSL_CTX* ctx, int cmd, void (*fp)()) {
  if (ctx == nullptr) return 0;
  if (cmd == SSL_CTRL_SET_MSG_CALLBACK) {
    // The pointer is stored under its real type again. The argument that goes with it is set
    // separately, through SSL_CTRL_SET_MSG_CALLBACK_ARG in SSL_CTX_ctrl.
    ctx->msg_callback = reinterpret_cast<ssl_msg_cb>(fp);
    return 1;
  }
  if (ctx->method->ssl_ctx_callback_ctrl == nullptr) return 0;
  return tsrl::bridge::call(ctx->method->ssl_ctx_callback_ctrl, ctx, cmd, fp);
}

}  // extern "C"
