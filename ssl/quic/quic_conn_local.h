// The layouts of the QUIC connection and stream objects and the helpers the QUIC API's source
// files share; only they (and their tests) include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/bio.h"
#include "internal/func_name.h"
#include "internal/timer.h"
#include "ssl/quic/quic_conn.h"
#include "ssl/quic/quic_port.h"
#include "ssl/ssl_local.h"
#include "tessrel/ssl.h"

namespace host {
struct Mutex;
}

struct QUIC_CHANNEL;
struct QUIC_ENGINE;
struct QUIC_PORT;
struct QUIC_STREAM;
struct QUIC_XSO;

// The connection object (type 1).
struct QUIC_CONNECTION {
  SSL ssl;   // the common header
  SSL* tls;  // internal TLS connection running the handshake
  QUIC_ENGINE* engine;
  QUIC_PORT* port;
  QUIC_CHANNEL* ch;
  host::Mutex* mutex;       // shared with the engine, port and channel
  QUIC_XSO* default_xso;    // or null
  BIO* net_rbio;            // owned
  BIO* net_wbio;            // owned
  BIO_ADDR init_peer_addr;  // unspecified family when unset
  TSRL_TIME (*override_now_cb)(void* arg);
  void* override_now_cb_arg;
  uint32_t num_xso;  // live stream objects
  unsigned int started : 1;
  unsigned int as_server : 1;        // always 0
  unsigned int as_server_state : 1;  // asked for by the connect/accept-state calls
  unsigned int blocking : 1;         // effective
  unsigned int desires_blocking : 1;
  // A default stream has existed, or a stream was opened or accepted explicitly.
  unsigned int default_xso_created : 1;
  unsigned int shutting_down : 1;
  unsigned int addressing_probe_done : 1;
  unsigned int addressed_mode_w : 1;  // the write BIO takes a destination per datagram
  unsigned int addressed_mode_r : 1;  // the read BIO reports a source per datagram
  unsigned int event_handling_mode : 2;
  uint32_t default_stream_mode;
  uint32_t default_ssl_mode;
  uint64_t default_ssl_options;
  int incoming_stream_policy;
  uint64_t incoming_stream_aec;
  int last_error;
};

// The generic lookup finds the internal TLS connection right after the header.
static_assert(offsetof(QUIC_CONNECTION, tls) == offsetof(tsrl_quic_conn_head, tls));

// The stream object (type 2).
struct QUIC_XSO {
  SSL ssl;  // the common header: the connection's context and method
  QUIC_CONNECTION* conn;
  QUIC_STREAM* stream;
  unsigned int desires_blocking : 1;
  unsigned int desires_blocking_set : 1;  // its own setting; else the connection's applies
  unsigned int retired_fin : 1;           // end of stream or reset reported
  unsigned int requested_reset : 1;
  unsigned int aon_write_in_progress : 1;
  unsigned int event_handling_mode : 2;
  const unsigned char* aon_buf_base;
  size_t aon_buf_len;
  size_t aon_buf_pos;
  uint32_t ssl_mode;
  uint64_t ssl_options;
  int last_error;
};

// The context of one call, made from its SSL argument.
struct QUIC_CALL_CTX {
  QUIC_CONNECTION* qc;
  QUIC_XSO* xso;  // the argument itself, or the connection's default stream; may be null
  int is_stream;  // the argument was a stream object
  int in_io;      // the outcome is recorded in last_error
};

// Option masks of the connection defaults, the internal TLS connection and stream objects.
inline constexpr uint64_t kQuicConnDefaultOptionsMask = 0x3DF6FFB87ull;
inline constexpr uint64_t kQuicConnInternalOptionsMask = kQuicInternalTlsOptionsMask;
inline constexpr uint64_t kQuicStreamOptionsMask = 0xDE0FA987ull;

// The error kinds of last_error, the wait states, event-handling modes, default stream modes,
// incoming-stream policies, stream and accept flags, stream types and states, mode bits and
// shutdown flags are the public values of tessrel/ssl.h.

// The argument checks: fill ctx from s or record the error and return 0. A stream argument
// of a connection-only operation is "conn use only".
[[nodiscard]] int tsrl_quic_expect_quic(const SSL* s, QUIC_CALL_CTX* ctx);
[[nodiscard]] int tsrl_quic_expect_quic_conn_only(const SSL* s, QUIC_CALL_CTX* ctx);
// The stream of a call (stream calls): the check, the lock and, for remote_init 0, the
// default stream made for writing; -1 is for the queries. Returns with the mutex held on
// success and released on failure.
[[nodiscard]] int tsrl_quic_expect_quic_with_stream_lock(const SSL* s, int remote_init, int in_io,
                                                         QUIC_CALL_CTX* ctx);

void tsrl_quic_lock(QUIC_CONNECTION* qc);
void tsrl_quic_unlock(QUIC_CONNECTION* qc);

// A scope that holds the connection mutex: takes it, or adopts it when the caller holds it
// already (the stream lookup returns with it held). A null connection holds nothing.
class QuicLock {
 public:
  enum Adopt { kAdopt };
  explicit QuicLock(QUIC_CONNECTION* qc) : qc_(qc) {
    if (qc_ != nullptr) tsrl_quic_lock(qc_);
  }
  QuicLock(QUIC_CONNECTION* qc, Adopt) : qc_(qc) {}
  ~QuicLock() {
    if (qc_ != nullptr) tsrl_quic_unlock(qc_);
  }
  // Leaves the mutex held past the scope, for a caller that returns with it.
  void keep() { qc_ = nullptr; }
  QuicLock(const QuicLock&) = delete;
  QuicLock& operator=(const QuicLock&) = delete;

 private:
  QUIC_CONNECTION* qc_;
};

// Records an error of the TLS library for the call (the SSL failure kind for an I/O call;
// restores the channel's saved errors first for "protocol is shutdown"); returns 0.
int tsrl_quic_raise_error(QUIC_CALL_CTX* ctx, const char* file, int line, const char* func,
                          int reason, const char* fmt, ...);
#define QUIC_RAISE_NORMAL_ERROR(ctx, reason) \
  tsrl_quic_raise_error((ctx), __FILE__, __LINE__, TSRL_FUNC_NAME, (reason), nullptr)
#define QUIC_RAISE_NON_NORMAL_ERROR(ctx, reason, ...) \
  tsrl_quic_raise_error((ctx), __FILE__, __LINE__, TSRL_FUNC_NAME, (reason), __VA_ARGS__)
// Stores an outcome kind in last_error for an I/O call; returns 0.
int tsrl_quic_set_last_error(QUIC_CALL_CTX* ctx, int last_error);
// Marks the call as I/O and clears the last error of its object.
void tsrl_quic_set_in_io(QUIC_CALL_CTX* ctx);

// Automatic ticking applies unless the deciding event-handling mode is explicit.
int tsrl_quic_can_auto_tick(const QUIC_CALL_CTX* ctx);
// One reactor tick when automatic ticking applies.
void tsrl_quic_auto_tick(QUIC_CALL_CTX* ctx);
// One reactor tick of the connection.
void tsrl_quic_tick(QUIC_CONNECTION* qc);

// The handshake under the mutex: 1 complete, 0 stopped by shutdown, -1 not complete or failed.
int tsrl_quic_do_handshake_locked(QUIC_CALL_CTX* ctx);
// No further mutations: shutting down, or the channel terminating or not active.
int tsrl_quic_mutation_forbidden(const QUIC_CONNECTION* qc);
// The connection is blocking: desires_blocking and both descriptors pollable.
void tsrl_quic_update_blocking_mode(QUIC_CONNECTION* qc);
// The stream object (or, without one, the connection) is blocking.
int tsrl_quic_xso_blocking_mode(const QUIC_CALL_CTX* ctx);
// A blocking wait on the connection's reactor (tick inhibition cleared first).
int tsrl_quic_block_until_pred(QUIC_CONNECTION* qc, int (*pred)(void* arg), void* pred_arg,
                               uint32_t flags);

// The effective incoming-stream policy and telling the channel of it.
int tsrl_quic_effective_incoming_policy(const QUIC_CONNECTION* qc);
void tsrl_quic_update_reject_policy(QUIC_CONNECTION* qc);

// A stream object for a stream, under the mutex; and making it the default stream.
QUIC_XSO* tsrl_quic_create_xso_from_stream(QUIC_CONNECTION* qc, QUIC_STREAM* qs);
void tsrl_quic_set_default_xso(QUIC_CONNECTION* qc, QUIC_XSO* xso, int touch);
// A new local stream object, with or without taking the mutex.
SSL* tsrl_quic_conn_stream_new_locked(QUIC_CALL_CTX* ctx, uint64_t flags, int need_lock);
// Bytes readable on the call's stream (the pending queries).
size_t tsrl_quic_pending_int(const SSL* s, int check_channel);
// Frees a stream object (the method's free for type 2).
void tsrl_quic_xso_free(QUIC_XSO* xso);

inline QUIC_CONNECTION* tsrl_quic_conn_of(SSL* s) { return reinterpret_cast<QUIC_CONNECTION*>(s); }
inline QUIC_XSO* tsrl_quic_xso_of(SSL* s) { return reinterpret_cast<QUIC_XSO*>(s); }
