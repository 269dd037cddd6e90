// The QUIC engine: owns the reactor, the connection's mutex and the time source, and ticks its
// port. Here an engine has exactly one port.
#pragma once

#include <cstdint>

#include "internal/timer.h"
#include "ssl/quic/quic_reactor.h"
#include "tessrel/crypto.h"

namespace host {
struct Mutex;
}

struct QUIC_ENGINE;
struct QUIC_PORT;
struct QUIC_PORT_ARGS;

typedef TSRL_TIME (*tsrl_quic_engine_now_fn)(void* arg);

struct QUIC_ENGINE_ARGS {
  TSRL_LIB_CTX* libctx;
  const char* propq;
  host::Mutex* mutex;              // borrowed: the connection's
  tsrl_quic_engine_now_fn now_cb;  // null: the real clock
  void* now_cb_arg;
};

// Null when memory is short (nothing recorded).
[[nodiscard]] QUIC_ENGINE* tsrl_quic_engine_new(const QUIC_ENGINE_ARGS* args);
// Frees the engine only; its port is freed by its owner first.
void tsrl_quic_engine_free(QUIC_ENGINE* qeng);

// The engine's one port; null when it has one already or args names an engine.
[[nodiscard]] QUIC_PORT* tsrl_quic_engine_create_port(QUIC_ENGINE* qeng,
                                                      const QUIC_PORT_ARGS* args);

QUIC_REACTOR* tsrl_quic_engine_get0_reactor(QUIC_ENGINE* qeng);
host::Mutex* tsrl_quic_engine_get0_mutex(QUIC_ENGINE* qeng);
TSRL_LIB_CTX* tsrl_quic_engine_get0_libctx(QUIC_ENGINE* qeng);
const char* tsrl_quic_engine_get0_propq(QUIC_ENGINE* qeng);
// The time function's time, or the real clock without one.
TSRL_TIME tsrl_quic_engine_get_time(QUIC_ENGINE* qeng);
// While set, ticks do nothing.
void tsrl_quic_engine_set_inhibit_tick(QUIC_ENGINE* qeng, int inhibit);
int tsrl_quic_engine_get_inhibit_tick(const QUIC_ENGINE* qeng);
