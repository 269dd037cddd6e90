// The "engines" configuration module: one configuration section per engine, whose entries pick
// the engine, load it through the loader engine, run its control commands, set it as a default
// and initialise it. The engines it initialised stay so until the module finishes.
#include <cstring>

#include "internal/engine.h"
#include "internal/err_raise.h"
#include "internal/opener_static.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"

namespace {

struct EngineConfState {
  TESSREL_STACK* initialized_engines;  // each holding one functional reference
};
TSRL_OPENER_STATIC(EngineConfState, g_cnf, EngineConfState{});

// The part of a name after its first full stop, so that one section may name an engine or a
// command more than once ("ENGINE.1", "ENGINE.2").
const char* skip_dot(const char* name) {
  const char* p = strchr(name, '.');
  return p != nullptr ? p + 1 : name;
}

bool int_engine_init(ENGINE* e) {
  if (!ENGINE_init(e)) return false;
  EngineConfState& s = *g_cnf;
  if (s.initialized_engines == nullptr &&
      (s.initialized_engines = TESSREL_sk_new_null()) == nullptr) {
    ENGINE_finish(e);
    return false;
  }
  if (TESSREL_sk_push(s.initialized_engines, e) <= 0) {
    ENGINE_finish(e);
    return false;
  }
  return true;
}

int int_engine_configure(const char* name, const char* value, const CONF* cnf) {
  const char* id = skip_dot(name);
  TESSREL_STACK* ecmds = NCONF_get_section(cnf, value);
  if (ecmds == nullptr) return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_ENGINE_SECTION_ERROR);
  ENGINE* e = nullptr;
  int soft = 0;
  long do_init = -1;
  const CONF_VALUE* failed = nullptr;
  bool ok = true;
  for (int i = 0; i < TESSREL_sk_num(ecmds); i++) {
    const auto* ecmd = static_cast<const CONF_VALUE*>(TESSREL_sk_value(ecmds, i));
    const char* ctrlname = skip_dot(ecmd->name);
    const char* ctrlvalue = ecmd->value;
    failed = ecmd;
    if (strcmp(ctrlname, "engine_id") == 0) {
      id = ctrlvalue;
    } else if (strcmp(ctrlname, "soft_load") == 0) {
      soft = 1;
    } else if (strcmp(ctrlname, "dynamic_path") == 0) {
      e = ENGINE_by_id("dynamic");
      if (e == nullptr || !ENGINE_ctrl_cmd_string(e, "SO_PATH", ctrlvalue, 0) ||
          !ENGINE_ctrl_cmd_string(e, "LIST_ADD", "2", 0) ||
          !ENGINE_ctrl_cmd_string(e, "LOAD", nullptr, 0)) {
        ok = false;
        break;
      }
    } else {
      if (e == nullptr) {
        e = ENGINE_by_id(id);
        if (e == nullptr && soft) {
          ERR_clear_error();
          return 1;
        }
        if (e == nullptr) {
          ok = false;
          break;
        }
      }
      // "EMPTY" stands for no value.
      if (strcmp(ctrlvalue, "EMPTY") == 0) ctrlvalue = nullptr;
      if (strcmp(ctrlname, "init") == 0) {
        if (!NCONF_get_number_e(cnf, value, "init", &do_init)) {
          ok = false;
          break;
        }
        if (do_init == 1) {
          if (!int_engine_init(e)) {
            ok = false;
            break;
          }
        } else if (do_init != 0) {
          ERR_raise(ERR_LIB_ENGINE, ENGINE_R_INVALID_INIT_VALUE);
          ok = false;
          break;
        }
      } else if (strcmp(ctrlname, "default_algorithms") == 0) {
        if (!ENGINE_set_default_string(e, ctrlvalue)) {
          ok = false;
          break;
        }
      } else if (!ENGINE_ctrl_cmd_string(e, ctrlname, ctrlvalue, 0)) {
        ok = false;
        break;
      }
    }
  }
  if (ok && e != nullptr && do_init == -1 && !int_engine_init(e)) {
    failed = nullptr;
    ok = false;
  }
  if (!ok) {
    // The failing entry is named by its section and name only: its value is often a PIN or a
    // key pass phrase and must not reach the error queue.
    if (failed != nullptr)
      ERR_raise_data(ERR_LIB_ENGINE, ENGINE_R_ENGINE_CONFIGURATION_ERROR, "section=%s, name=%s",
                     failed->section, failed->name);
    else
      ERR_raise(ERR_LIB_ENGINE, ENGINE_R_ENGINE_CONFIGURATION_ERROR);
  }
  ENGINE_free(e);
  return ok ? 1 : 0;
}

int int_engine_module_init(CONF_IMODULE* md, const CONF* cnf) {
  TESSREL_STACK* elist = NCONF_get_section(cnf, CONF_imodule_get_value(md));
  if (elist == nullptr) return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_ENGINES_SECTION_ERROR);
  for (int i = 0; i < TESSREL_sk_num(elist); i++) {
    const auto* cval = static_cast<const CONF_VALUE*>(TESSREL_sk_value(elist, i));
    if (!int_engine_configure(cval->name, cval->value, cnf)) return 0;
  }
  return 1;
}

void int_engine_module_finish(CONF_IMODULE*) {
  EngineConfState& s = *g_cnf;
  while (s.initialized_engines != nullptr && TESSREL_sk_num(s.initialized_engines) > 0)
    ENGINE_finish(static_cast<ENGINE*>(TESSREL_sk_pop(s.initialized_engines)));
  TESSREL_sk_free(s.initialized_engines);
  s.initialized_engines = nullptr;
}

}  // namespace

int tsrl_engine_add_conf_module() {
  return CONF_module_add("engines", int_engine_module_init, int_engine_module_finish);
}

void tsrl_engine_load_builtin_engines() { (void)ENGINE_load_builtin_engines(); }

extern "C" void ENGINE_add_conf_module(void) { (void)tsrl_engine_add_conf_module(); }
