// The engine's record, for the engine and its port.
#pragma once

#include <cstddef>

#include "ssl/quic/quic_engine.h"
#include "ssl/quic/quic_reactor.h"

struct QUIC_PORT_LIST {
  QUIC_PORT* head;
  QUIC_PORT* tail;
  size_t num;
};

struct QUIC_ENGINE {
  TSRL_LIB_CTX* libctx;
  const char* propq;
  host::Mutex* mutex;
  tsrl_quic_engine_now_fn now_cb;
  void* now_cb_arg;
  QUIC_REACTOR rtor;
  QUIC_PORT_LIST port_list;
  unsigned int inhibit_tick : 1;
};
