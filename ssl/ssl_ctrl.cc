// The connection-level control switch: the commands on fields every method's connection
// shares, QUIC routing, and the record sizes the record layer writes with. Everything else
// goes to the method's own control.
#include "ssl/ssl_ctrl.h"

#include <algorithm>

#include "internal/bridge.h"
#include "ssl/record/rlayer.h"
#include "ssl/ssl_cert.h"
#include "ssl/ssl_local.h"
#include "ssl/ssl_session.h"

namespace {

#include "ssl/ctrl_commands.inc"

// Has to be in ascending order, since tsrl_ssl_ctrl_in_level does a binary search. A command
// listed here also needs its own case in conn_ctrl, where the default branch takes an unmatched
// one for SSL_CTRL_SET_RETRY_VERIFY.
constexpr int kConnCommands[] = {TSRL_SSL_CTRL_CONN};

constexpr long kMinSendFragment = 512;
constexpr long kMaxSendFragment = 16384;
constexpr long kMaxPipelines = 32;
// The wait state of a handshake that retries its certificate verification.
constexpr int kSslRetryVerify = 8;

// The negotiated maximum-fragment-length code of the connection's session, or 0.
unsigned max_fragment_code(const SSL_CONNECTION* sc) {
  if (sc->session == nullptr) return 0;
  const unsigned code = sc->session->max_fragment_len_mode;
  // Only 1 to 4 pass, so the callers' shift by code - 1 stays between 0 and 3 and gives 512, 1024,
  // 2048 or 4096 bytes.
  return code >= 1 && code <= 4 ? code : 0;
}

long method_ctrl(SSL* s, int cmd, long larg, void* parg) {
  if (s->method == nullptr || s->method->ssl_ctrl == nullptr) return 0;
  return tsrl::bridge::call(s->method->ssl_ctrl, s, cmd, larg, parg);
}

long conn_ctrl(SSL_CONNECTION* sc, int cmd, long larg, void* parg) {
  SSL* s = tsrl_ssl_of(sc);
  switch (cmd) {
    case SSL_CTRL_MODE: {
      // The read layer learns the new word; the write layer reads it when it is made.
      sc->mode |= static_cast<uint32_t>(larg);
      uint32_t mode = sc->mode;
      // The parameter holds the address of the local mode, which therefore has to stay alive until
      // rlayer_pass_settings returns.
      const TSRL_PARAM settings[] = {TSRL_PARAM_construct_uint32(kRlParamMode, &mode),
                                     TSRL_PARAM_construct_end()};
      rlayer_pass_settings(sc, settings, false);
      return sc->mode;
    }
    case SSL_CTRL_CLEAR_MODE:
      // No layer is told of cleared bits.
      return sc->mode &= ~static_cast<uint32_t>(larg);
    case SSL_CTRL_GET_READ_AHEAD:
      return sc->rlayer.read_ahead;
    case SSL_CTRL_SET_READ_AHEAD: {
      const long old = sc->rlayer.read_ahead;
      // tsrl_ctrl_flag keeps a wide value set: with a 64-bit long, 4294967296 cast to int would be
      // 0, but it is stored as 1.
      sc->rlayer.read_ahead = tsrl_ctrl_flag(larg);
      return old;
    }
    case SSL_CTRL_GET_MAX_CERT_LIST:
      return static_cast<long>(sc->max_cert_list);
    case SSL_CTRL_SET_MAX_CERT_LIST: {
      if (larg < 0) return 0;
      const long old = static_cast<long>(sc->max_cert_list);
      sc->max_cert_list = static_cast<size_t>(larg);
      return old;
    }
    case SSL_CTRL_SET_MAX_SEND_FRAGMENT:
      if (larg < kMinSendFragment || larg > kMaxSendFragment) return 0;
      sc->max_send_fragment = static_cast<size_t>(larg);
      // The split size must not exceed the record size. Lowering the maximum from 16384 to 4096
      // pulls a split of 16384 down to 4096; raising it again leaves the split at 4096.
      if (sc->max_send_fragment < sc->split_send_fragment)
        sc->split_send_fragment = sc->max_send_fragment;
      rlayer_pass_max_frag_len(sc, sc->max_send_fragment);
      return 1;
    case SSL_CTRL_GET_SECURE_RENEGOTIATION:
      return sc->s3.send_connection_binding;
    case SSL_CTRL_CERT_FLAGS:
      return sc->cert->cert_flags |= static_cast<uint32_t>(larg);
    case SSL_CTRL_CLEAR_CERT_FLAGS:
      return sc->cert->cert_flags &= ~static_cast<uint32_t>(larg);
    case SSL_CTRL_GET_RAW_CIPHERLIST:
      if (parg == nullptr) return 2;  // the size of one entry
      if (sc->s3.ciphers_raw == nullptr) return 0;
      *static_cast<unsigned char**>(parg) = sc->s3.ciphers_raw;
      // The caller gets the connection's own buffer through parg, and the return value is its
      // length in bytes, not in entries.
      return static_cast<long>(sc->s3.ciphers_rawlen);
    case SSL_CTRL_GET_EXTENDED_MASTER_SECRET:
      // -1 means not known yet: the flag is read only once the handshake is over.
      if (sc->session == nullptr || tsrl_ssl_in_init(sc)) return -1;
      return (sc->session->flags & SSL_SESS_FLAG_EXTMS) != 0 ? 1 : 0;
    case SSL_CTRL_SET_MIN_PROTO_VERSION:
      // The new bound is first checked against the opposite one, so a refused pair leaves the
      // stored bound unchanged.
      if (!ssl_check_version_pair(larg, sc->max_proto_version)) return 0;
      return ssl_set_version_bound(s->defltmeth->version, larg, &sc->min_proto_version);
    case SSL_CTRL_SET_MAX_PROTO_VERSION:
      if (!ssl_check_version_pair(sc->min_proto_version, larg)) return 0;
      return ssl_set_version_bound(s->defltmeth->version, larg, &sc->max_proto_version);
    case SSL_CTRL_SET_SPLIT_SEND_FRAGMENT:
      // The cast turns a negative larg into a huge number, which the comparison refuses.
      if (larg == 0 || static_cast<unsigned long>(larg) > sc->max_send_fragment) return 0;
      sc->split_send_fragment = static_cast<size_t>(larg);
      return 1;
    case SSL_CTRL_SET_MAX_PIPELINES:
      if (larg < 1 || larg > kMaxPipelines) return 0;
      sc->max_pipelines = static_cast<size_t>(larg);
      rlayer_pass_max_pipelines(sc, sc->max_pipelines);
      return 1;
    case SSL_CTRL_GET_MIN_PROTO_VERSION:
      return sc->min_proto_version;
    case SSL_CTRL_GET_MAX_PROTO_VERSION:
      return sc->max_proto_version;
    default:  // SSL_CTRL_SET_RETRY_VERIFY
      sc->rwstate = kSslRetryVerify;
      return 1;
  }
}

}  // namespace

bool tsrl_ssl_ctrl_in_level(std::span<const int> level, int cmd) {
  return std::binary_search(level.begin(), level.end(), cmd);
}

size_t ssl_get_max_send_fragment(const SSL_CONNECTION* sc) {
  if (const unsigned code = max_fragment_code(sc)) return size_t{512} << (code - 1);
  return sc->max_send_fragment;
}

size_t ssl_get_split_send_fragment(const SSL_CONNECTION* sc) {
  // Code 2 limits records to 1024 bytes, so a split of 16384 becomes 1024. A split within that
  // limit falls through and is still held to max_send_fragment.
  if (const unsigned code = max_fragment_code(sc)) {
    const size_t limit = size_t{512} << (code - 1);
    if (sc->split_send_fragment > limit) return limit;
  }
  if (sc->split_send_fragment > sc->max_send_fragment) return sc->max_send_fragment;
  return sc->split_send_fragment;
}

long tsrl_ssl_ctrl_internal(SSL* s, int cmd, long larg, void* parg, int no_quic) {
  if (s == nullptr) return 0;
  // A QUIC object answers through its own control first.
  if (!no_quic && tsrl_ssl_is_quic_object(s)) return method_ctrl(s, cmd, larg, parg);
  SSL_CONNECTION* sc = tsrl_ssl_connection(s);
  if (sc == nullptr) return 0;
  if (tsrl_ssl_ctrl_in_level(kConnCommands, cmd)) return conn_ctrl(sc, cmd, larg, parg);
  // The rest of a QUIC object's commands reach its TLS connection's method control.
  if (tsrl_ssl_of(sc) != s) return SSL_ctrl(tsrl_ssl_of(sc), cmd, larg, parg);
  return method_ctrl(s, cmd, larg, parg);
}

extern "C" {

long SSL_ctrl(SSL* s, int cmd, long larg, void* parg) {
  return tsrl_ssl_ctrl_internal(s, cmd, larg, parg, 0);
}

int SSL_get_negotiated_group(SSL* s) {
  return static_cast<int>(SSL_ctrl(s, SSL_CTRL_GET_NEGOTIATED_GROUP, 0, nullptr));
}

// Callback commands have no connection-level layer and go straight to the method's control. fp has
// its type erased, so cmd has to fit the callback's real signature.
long SSL_callback_ctrl(SSL* s, int cmd, void (*fp)()) {
  if (s == nullptr || s->method == nullptr || s->method->ssl_callback_ctrl == nullptr) return 0;
  return tsrl::bridge::call(s->method->ssl_callback_ctrl, s, cmd, fp);
}

}  // extern "C"
