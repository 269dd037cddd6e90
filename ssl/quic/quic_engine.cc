// The QUIC engine: its reactor's tick runs every port, and it hands out the time source and the
// connection's mutex.
#include "ssl/quic/quic_engine.h"

#include "internal/mem.h"
#include "ssl/quic/quic_engine_local.h"
#include "ssl/quic/quic_port.h"
#include "ssl/quic/quic_port_local.h"
#include "ssl/quic/quic_statm.h"

namespace {

// The reactor's tick: every port of the engine, the wants merged.
void quic_engine_tick(QUIC_TICK_RESULT* res, void* arg, uint32_t flags) {
  auto* qeng = static_cast<QUIC_ENGINE*>(arg);
  *res = QUIC_TICK_RESULT{0, 0, kTsrlTimeInfinite};
  // The result was reset first, so an inhibited tick asks for no reading or writing and sets no
  // deadline.
  if (qeng->inhibit_tick) return;
  for (QUIC_PORT* port = qeng->port_list.head; port != nullptr; port = port->port_next) {
    QUIC_TICK_RESULT sub{};
    tsrl_quic_port_subtick(port, &sub, flags);
    tsrl_quic_tick_result_merge_into(res, &sub);
  }
}

}  // namespace

QUIC_ENGINE* tsrl_quic_engine_new(const QUIC_ENGINE_ARGS* args) {
  // Zeroed memory gives an empty port list and ticking not inhibited.
  auto* qeng = static_cast<QUIC_ENGINE*>(TSRL_zalloc(sizeof(QUIC_ENGINE)));
  if (qeng == nullptr) return nullptr;
  qeng->libctx = args->libctx;
  qeng->propq = args->propq;
  // The pointers are stored, not duplicated, so the mutex, like libctx and propq, must outlive the
  // engine.
  qeng->mutex = args->mutex;
  qeng->now_cb = args->now_cb;
  qeng->now_cb_arg = args->now_cb_arg;
  // The reactor keeps the engine's address as its tick argument, so the engine must stay where it
  // was allocated.
  tsrl_quic_reactor_init(&qeng->rtor, &quic_engine_tick, qeng, 0);
  return qeng;
}

void tsrl_quic_engine_free(QUIC_ENGINE* qeng) { TSRL_free(qeng); }

QUIC_PORT* tsrl_quic_engine_create_port(QUIC_ENGINE* qeng, const QUIC_PORT_ARGS* args) {
  // Arguments that already name an engine are refused, so the assignment below never replaces a
  // caller's choice.
  if (qeng->port_list.num > 0 || args->engine != nullptr) return nullptr;
  QUIC_PORT_ARGS own = *args;
  own.engine = qeng;
  return tsrl_quic_port_new(&own);
}

QUIC_REACTOR* tsrl_quic_engine_get0_reactor(QUIC_ENGINE* qeng) { return &qeng->rtor; }
host::Mutex* tsrl_quic_engine_get0_mutex(QUIC_ENGINE* qeng) { return qeng->mutex; }
TSRL_LIB_CTX* tsrl_quic_engine_get0_libctx(QUIC_ENGINE* qeng) { return qeng->libctx; }
const char* tsrl_quic_engine_get0_propq(QUIC_ENGINE* qeng) { return qeng->propq; }

TSRL_TIME tsrl_quic_engine_get_time(QUIC_ENGINE* qeng) {
  return qeng->now_cb != nullptr ? qeng->now_cb(qeng->now_cb_arg) : tsrl_time_now();
}

void tsrl_quic_engine_set_inhibit_tick(QUIC_ENGINE* qeng, int inhibit) {
  // The field is one bit wide: storing 2 directly would keep its low bit, 0, and leave ticking on.
  qeng->inhibit_tick = inhibit != 0;
}

int tsrl_quic_engine_get_inhibit_tick(const QUIC_ENGINE* qeng) { return qeng->inhibit_tick; }
