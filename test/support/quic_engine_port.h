// An engine over the test's clock and its one port, as the channel suites make them for the
// channels they test.
#pragma once

#include <gtest/gtest.h>

#include "internal/timer.h"
#include "ssl/quic/quic_engine.h"
#include "ssl/quic/quic_port.h"
#include "tessrel/ssl.h"

namespace tsrl::test {

struct QuicEnginePortArgs {
  TSRL_LIB_CTX* libctx = nullptr;
  decltype(QUIC_ENGINE_ARGS::mutex) mutex = nullptr;  // the connection's, borrowed
  TSRL_TIME (*now)(void* arg) = nullptr;
  void* now_arg = nullptr;
  SSL_CTX* channel_ctx = nullptr;  // the TLS context of the port's channels
  bool multi_conn = false;
};

// Fails the test (fatally, in the caller too: wrap the call in ASSERT_NO_FATAL_FAILURE) when
// either cannot be made; what was made is left for free_quic_engine_port.
inline void make_quic_engine_port(const QuicEnginePortArgs& a, QUIC_ENGINE** engine,
                                  QUIC_PORT** port) {
  QUIC_ENGINE_ARGS ea{};
  ea.libctx = a.libctx;
  ea.mutex = a.mutex;
  ea.now_cb = a.now;
  ea.now_cb_arg = a.now_arg;
  *engine = tsrl_quic_engine_new(&ea);
  ASSERT_NE(*engine, nullptr);
  QUIC_PORT_ARGS pa{};
  pa.channel_ctx = a.channel_ctx;
  pa.is_multi_conn = a.multi_conn ? 1 : 0;
  *port = tsrl_quic_engine_create_port(*engine, &pa);
  ASSERT_NE(*port, nullptr);
}

// The port before its engine; either may be null.
inline void free_quic_engine_port(QUIC_ENGINE** engine, QUIC_PORT** port) {
  if (*port != nullptr) tsrl_quic_port_free(*port);
  if (*engine != nullptr) tsrl_quic_engine_free(*engine);
  *port = nullptr;
  *engine = nullptr;
}

}  // namespace tsrl::test
