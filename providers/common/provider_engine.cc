// The engine a provider implementation runs its underlying algorithm on, named by the
// "engine" parameter.
#include "internal/provider_engine.h"

#include "tessrel/engine.h"
#include "tessrel/params.h"

int tsrl_prov_load_engine(ENGINE** engine, const TSRL_PARAM params[]) {
  ENGINE_finish(*engine);
  *engine = nullptr;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "engine");
  if (p == nullptr) return 1;
  if (p->data_type != TSRL_PARAM_UTF8_STRING) return 0;
  ENGINE* e = ENGINE_by_id(static_cast<const char*>(p->data));
  if (e == nullptr) return 0;
  // The structural reference of the lookup becomes a functional one.
  const int ok = ENGINE_init(e);
  ENGINE_free(e);
  if (ok) *engine = e;
  return ok;
}
