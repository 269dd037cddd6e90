// Configuration modules: the table of registered modules, the list of started instances, and
// loading a configuration: the start section's entries select modules in file order.
#include <cstring>

#include "internal/bridge.h"
#include "internal/conf.h"
#include "internal/cryptlib.h"
#include "internal/err_raise.h"
#include "internal/info.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/opener_static.h"
#include "internal/rcu.h"
#include "internal/runtime.h"
#include "internal/stack.h"
#include "internal/threads.h"
#include "tessrel/err.h"

struct conf_module_st {
  void* dso;  // the shared object the module came from; null for a built-in module
  char* name;
  conf_init_func* init;
  conf_finish_func* finish;
  int links;
  void* usr_data;
};

struct conf_imodule_st {
  CONF_MODULE* pmod;
  char* name;
  char* value;
  unsigned long flags;
  void* usr_data;
};

namespace {

using ModuleStack = tsrl::StackOf<CONF_MODULE>;
using InstanceStack = tsrl::StackOf<CONF_IMODULE>;

struct ConfModState {
  CRYPTO_ONCE lock_once;
  CRYPTO_RCU_LOCK* lock;
  ModuleStack* modules;
  InstanceStack* initialized;
  CRYPTO_ONCE builtin_once;
  int32_t configured;
};
TSRL_OPENER_STATIC(ConfModState, g_confmod, ConfModState{});

// A lock that could not be made is made by the next call.
int do_init_lock() {
  ConfModState& s = *g_confmod;
  s.lock = tsrl_rcu_lock_new(1, nullptr);
  if (s.lock == nullptr) return TSRL_FAIL(0, ERR_LIB_CONF, ERR_R_CRYPTO_LIB);
  return 1;
}

bool lists_available() {
  ConfModState& s = *g_confmod;
  return tsrl_run_once_until_done(&s.lock_once, do_init_lock) != 0;
}

CONF_MODULE* module_find(const char* name);

// The once-per-opener step of the first module run: the built-in modules and engines. A run
// that could not register every module is run again by the next module run.
int do_load_builtin() {
  if (!tsrl_conf_add_missing_builtin_modules(
          [](const char* name) { return module_find(name) != nullptr ? 1 : 0; }))
    return 0;
  const ConfBuiltinHooks& hooks = *g_conf_builtin_hooks;
  if (hooks.engine_load_builtin_engines) tsrl::bridge::call(hooks.engine_load_builtin_engines);
  return 1;
}

struct ReadGuard {
  CRYPTO_RCU_LOCK* lock;
  explicit ReadGuard(CRYPTO_RCU_LOCK* l) : lock(l) { tsrl_rcu_read_lock(lock); }
  ~ReadGuard() { tsrl_rcu_read_unlock(lock); }
};
struct WriteGuard {
  CRYPTO_RCU_LOCK* lock;
  bool held = true;
  explicit WriteGuard(CRYPTO_RCU_LOCK* l) : lock(l) { tsrl_rcu_write_lock(lock); }
  void release() {
    if (held) tsrl_rcu_write_unlock(lock);
    held = false;
  }
  ~WriteGuard() { release(); }
};

void module_free(CONF_MODULE* md) {
  TSRL_free(md->name);
  TSRL_free(md);
}

CONF_MODULE* module_add(void* dso, const char* name, conf_init_func* ifunc,
                        conf_finish_func* ffunc) {
  if (!lists_available()) return nullptr;
  auto* tmod = static_cast<CONF_MODULE*>(TSRL_zalloc(sizeof(CONF_MODULE)));
  if (tmod == nullptr) return nullptr;
  tmod->dso = dso;
  tmod->name = TSRL_strdup(name);
  tmod->init = ifunc;
  tmod->finish = ffunc;
  if (tmod->name == nullptr) {
    TSRL_free(tmod);
    return nullptr;
  }
  ConfModState& s = *g_confmod;
  WriteGuard lk(s.lock);
  ModuleStack* old = static_cast<ModuleStack*>(tsrl_rcu_deref(&s.modules));
  ModuleStack* copy = old ? tsrl::sk_dup(old) : tsrl::sk_new_null<CONF_MODULE>();
  if (copy == nullptr || !tsrl::sk_push(copy, tmod)) {
    lk.release();
    tsrl::sk_free(copy);
    module_free(tmod);
    return nullptr;
  }
  tsrl_rcu_assign_ptr(&s.modules, &copy);
  lk.release();
  tsrl_synchronize_rcu(s.lock);
  tsrl::sk_free(old);
  return tmod;
}

CONF_MODULE* module_find(const char* name) {
  if (!lists_available()) return nullptr;
  const char* dot = std::strrchr(name, '.');
  const size_t nchar = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
  ConfModState& s = *g_confmod;
  ReadGuard lk(s.lock);
  auto* mods = static_cast<ModuleStack*>(tsrl_rcu_deref(&s.modules));
  for (int i = 0; i < tsrl::sk_num(mods); ++i) {
    CONF_MODULE* tmod = tsrl::sk_value(mods, i);
    if (std::strncmp(tmod->name, name, nchar) == 0) return tmod;
  }
  return nullptr;
}

// A module from a shared object. The platform's loader loads nothing, so every attempt ends
// with "error loading dso".
CONF_MODULE* module_load_dso(const CONF* cnf, const char* name, const char* value) {
  const char* path = tsrl_conf_get_string(cnf, value, "path");
  if (path == nullptr) path = name;
  ERR_raise_data(ERR_LIB_CONF, CONF_R_ERROR_LOADING_DSO, "module=%s, path=%s", name, path);
  return nullptr;
}

void instance_free(CONF_IMODULE* imod) {
  TSRL_free(imod->name);
  TSRL_free(imod->value);
  TSRL_free(imod);
}

int module_init(CONF_MODULE* pmod, const char* name, const char* value, const CONF* cnf) {
  auto* imod = static_cast<CONF_IMODULE*>(TSRL_zalloc(sizeof(CONF_IMODULE)));
  if (imod == nullptr) return -1;
  imod->pmod = pmod;
  imod->name = TSRL_strdup(name);
  imod->value = TSRL_strdup(value);
  if (imod->name == nullptr || imod->value == nullptr) {
    instance_free(imod);
    return -1;
  }
  int ret = 1;
  bool init_called = false;
  auto fail = [&]() {
    if (init_called && pmod->finish) tsrl::bridge::call(pmod->finish, imod);
    instance_free(imod);
    return -1;
  };
  if (pmod->init) {
    ret = tsrl::bridge::call(pmod->init, imod, cnf);
    init_called = true;
    if (ret <= 0) return fail();
  }
  ConfModState& s = *g_confmod;
  WriteGuard lk(s.lock);
  auto* old = static_cast<InstanceStack*>(tsrl_rcu_deref(&s.initialized));
  InstanceStack* copy = old ? tsrl::sk_dup(old) : tsrl::sk_new_null<CONF_IMODULE>();
  if (copy == nullptr || !tsrl::sk_push(copy, imod)) {
    lk.release();
    tsrl::sk_free(copy);
    ERR_raise(ERR_LIB_CONF, ERR_R_CRYPTO_LIB);
    return fail();
  }
  pmod->links++;
  tsrl_rcu_assign_ptr(&s.initialized, &copy);
  lk.release();
  tsrl_synchronize_rcu(s.lock);
  tsrl::sk_free(old);
  return ret;
}

int module_run(const CONF* cnf, const char* name, const char* value, unsigned long flags) {
  ConfModState& s = *g_confmod;
  if (!tsrl_run_once_until_done(&s.builtin_once, do_load_builtin)) return -1;
  CONF_MODULE* md = module_find(name);
  if (md == nullptr && !(flags & CONF_MFLAGS_NO_DSO)) md = module_load_dso(cnf, name, value);
  if (md == nullptr) {
    if (!(flags & CONF_MFLAGS_SILENT))
      ERR_raise_data(ERR_LIB_CONF, CONF_R_UNKNOWN_MODULE_NAME, "module=%s", name);
    return -1;
  }
  const int ret = module_init(md, name, value, cnf);
  if (ret <= 0 && !(flags & CONF_MFLAGS_SILENT))
    ERR_raise_data(ERR_LIB_CONF, CONF_R_MODULE_INITIALIZATION_ERROR,
                   "module=%s, value=%s retcode=%-8d", name, value, ret);
  return ret;
}

void module_finish(CONF_IMODULE* imod) {
  if (imod->pmod->finish) tsrl::bridge::call(imod->pmod->finish, imod);
  imod->pmod->links--;
  instance_free(imod);
}

}  // namespace

extern "C" {

int CONF_module_add(const char* name, conf_init_func* ifunc, conf_finish_func* ffunc) {
  return module_add(nullptr, name, ifunc, ffunc) != nullptr;
}

const char* CONF_imodule_get_name(const CONF_IMODULE* md) { return md->name; }
const char* CONF_imodule_get_value(const CONF_IMODULE* md) { return md->value; }
void* CONF_imodule_get_usr_data(const CONF_IMODULE* md) { return md->usr_data; }
void CONF_imodule_set_usr_data(CONF_IMODULE* md, void* usr_data) { md->usr_data = usr_data; }
CONF_MODULE* CONF_imodule_get_module(const CONF_IMODULE* md) { return md->pmod; }
unsigned long CONF_imodule_get_flags(const CONF_IMODULE* md) { return md->flags; }
void CONF_imodule_set_flags(CONF_IMODULE* md, unsigned long flags) {
  md->flags = static_cast<uint32_t>(flags);
}
void* CONF_module_get_usr_data(CONF_MODULE* pmod) { return pmod->usr_data; }
void CONF_module_set_usr_data(CONF_MODULE* pmod, void* usr_data) { pmod->usr_data = usr_data; }

int CONF_modules_load(const CONF* cnf, const char* appname, unsigned long flags) {
  if (cnf == nullptr) return 1;
  TSRL_LIB_CTX* libctx = NCONF_get0_libctx(cnf);
  long diag_value = 0;
  ERR_set_mark();
  const int diag_read = NCONF_get_number_e(cnf, nullptr, "config_diagnostics", &diag_value);
  ERR_pop_to_mark();
  int diagnostics;
  if (diag_read) {
    diagnostics = diag_value > 0;
    tsrl_lib_ctx_set_conf_diagnostics(libctx, diagnostics);
  } else {
    diagnostics = tsrl_lib_ctx_get_conf_diagnostics(libctx);
  }
  if (diagnostics)
    flags &=
        ~static_cast<unsigned long>(CONF_MFLAGS_IGNORE_ERRORS | CONF_MFLAGS_IGNORE_RETURN_CODES |
                                    CONF_MFLAGS_SILENT | CONF_MFLAGS_IGNORE_MISSING_FILE);
  ERR_set_mark();
  const char* vsection = nullptr;
  if (appname != nullptr) vsection = NCONF_get_string(cnf, nullptr, appname);
  if (appname == nullptr || (vsection == nullptr && (flags & CONF_MFLAGS_DEFAULT_SECTION)))
    vsection = NCONF_get_string(cnf, nullptr, "tessrel_conf");
  if (vsection == nullptr) {
    ERR_pop_to_mark();
    return 1;
  }
  TESSREL_STACK* values = NCONF_get_section(cnf, vsection);
  if (values == nullptr) {
    if (flags & CONF_MFLAGS_SILENT) {
      ERR_pop_to_mark();
    } else {
      ERR_clear_last_mark();
      ERR_raise_data(ERR_LIB_CONF, CONF_R_TESSREL_CONF_REFERENCES_MISSING_SECTION,
                     "tessrel_conf=%s", vsection);
    }
    return 0;
  }
  ERR_pop_to_mark();
  for (int i = 0; i < TESSREL_sk_num(values); ++i) {
    const auto* vl = static_cast<const CONF_VALUE*>(TESSREL_sk_value(values, i));
    ERR_set_mark();
    const int ret = module_run(cnf, vl->name, vl->value, flags);
    if (ret <= 0 && !(flags & CONF_MFLAGS_IGNORE_ERRORS)) {
      ERR_clear_last_mark();
      return ret;
    }
    ERR_pop_to_mark();
  }
  return 1;
}

char* CONF_get1_default_config_file() {
  if (const char* t = tsrl_safe_getenv("TESSREL_CONF")) return TSRL_strdup(t);
  const char* area = tsrl_get_tessreldir();
  const size_t size = std::strlen(area) + 13;
  auto* file = static_cast<char*>(TSRL_malloc(size));
  if (file == nullptr) return nullptr;
  std::memcpy(file, area, std::strlen(area) + 1);
  (void)tsrl::cmt::add_part(file, "tessrel.cnf", size);
  return file;
}

int CONF_modules_load_file_ex(TSRL_LIB_CTX* libctx, const char* filename, const char* appname,
                              unsigned long flags) {
  int diagnostics = tsrl_lib_ctx_get_conf_diagnostics(libctx);
  ERR_set_mark();
  int ret = 0;
  char* made = nullptr;
  const char* file = filename;
  CONF* conf = nullptr;
  if (file == nullptr) {
    made = CONF_get1_default_config_file();
    file = made;
  }
  if (file == nullptr) {
    ret = 0;
  } else if (filename == nullptr && *file == '\0') {
    ret = 1;  // a configuration file named as empty: none is read
  } else if ((conf = NCONF_new_ex(libctx, nullptr)) == nullptr) {
    ret = 0;
  } else if (NCONF_load(conf, file, nullptr) <= 0) {
    ret = (flags & CONF_MFLAGS_IGNORE_MISSING_FILE) &&
                  ERR_GET_REASON(ERR_peek_last_error()) == CONF_R_NO_SUCH_FILE
              ? 1
              : 0;
  } else {
    ret = CONF_modules_load(conf, appname, flags);
    diagnostics = tsrl_lib_ctx_get_conf_diagnostics(libctx);
  }
  TSRL_free(made);
  NCONF_free(conf);
  if ((flags & CONF_MFLAGS_IGNORE_RETURN_CODES) && !diagnostics) ret = 1;
  if (ret > 0)
    ERR_pop_to_mark();
  else
    ERR_clear_last_mark();
  return ret;
}

int CONF_modules_load_file(const char* filename, const char* appname, unsigned long flags) {
  return CONF_modules_load_file_ex(nullptr, filename, appname, flags);
}

int CONF_modules_finish() {
  if (!lists_available()) return 0;
  ConfModState& s = *g_confmod;
  WriteGuard lk(s.lock);
  auto* old = static_cast<InstanceStack*>(tsrl_rcu_deref(&s.initialized));
  InstanceStack* none = nullptr;
  tsrl_rcu_assign_ptr(&s.initialized, &none);
  lk.release();
  tsrl_synchronize_rcu(s.lock);
  while (tsrl::sk_num(old) > 0) module_finish(tsrl::sk_pop(old));
  tsrl::sk_free(old);
  return 1;
}

void CONF_modules_unload(int all) {
  if (!CONF_modules_finish()) return;
  ConfModState& s = *g_confmod;
  WriteGuard lk(s.lock);
  auto* old = static_cast<ModuleStack*>(tsrl_rcu_deref(&s.modules));
  ModuleStack* copy = tsrl::sk_dup(old);
  if (copy == nullptr) return;
  ModuleStack* removed = tsrl::sk_new_null<CONF_MODULE>();
  if (removed == nullptr) {
    tsrl::sk_free(copy);
    return;
  }
  for (int i = tsrl::sk_num(copy) - 1; i >= 0; --i) {
    CONF_MODULE* md = tsrl::sk_value(copy, i);
    if ((md->links > 0 || md->dso == nullptr) && !all) continue;
    if (!tsrl::sk_push(removed, md)) continue;  // kept: it stays registered
    (void)tsrl::sk_delete(copy, i);
  }
  if (tsrl::sk_num(copy) == 0) {
    tsrl::sk_free(copy);
    copy = nullptr;
  }
  tsrl_rcu_assign_ptr(&s.modules, &copy);
  lk.release();
  tsrl_synchronize_rcu(s.lock);
  tsrl::sk_free(old);
  while (tsrl::sk_num(removed) > 0) module_free(tsrl::sk_pop(removed));
  tsrl::sk_free(removed);
}

int CONF_parse_list(const char* list, int sep, int nospc,
                    int (*list_cb)(const char* elem, int len, void* usr), void* arg) {
  if (list == nullptr) return TSRL_FAIL(0, ERR_LIB_CONF, CONF_R_LIST_CANNOT_BE_NULL);
  const char* lstart = list;
  for (;;) {
    if (nospc) {
      while (*lstart && tsrl_isspace(static_cast<unsigned char>(*lstart))) ++lstart;
    }
    const char* p = std::strchr(lstart, sep);
    int ret;
    if (p == lstart || *lstart == '\0') {
      ret = tsrl::bridge::call(list_cb, static_cast<const char*>(nullptr), 0, arg);
    } else {
      const char* tmpend = p ? p - 1 : lstart + std::strlen(lstart) - 1;
      if (nospc) {
        while (tsrl_isspace(static_cast<unsigned char>(*tmpend))) --tmpend;
      }
      ret = tsrl::bridge::call(list_cb, lstart, static_cast<int>(tmpend - lstart + 1), arg);
    }
    if (ret <= 0) return ret;
    if (p == nullptr) return 1;
    lstart = p + 1;
  }
}

}  // extern "C"

void tsrl_config_modules_free() {
  ConfModState& s = *g_confmod;
  if (s.lock == nullptr) return;
  CONF_modules_unload(1);
  tsrl_rcu_lock_free(s.lock);
  tsrl::sk_free(s.modules);
  tsrl::sk_free(s.initialized);
  s.lock = nullptr;
  s.modules = nullptr;
  s.initialized = nullptr;
}

int tsrl_config_int(const TESSREL_INIT_SETTINGS* settings) {
  ConfModState& s = *g_confmod;
  if (s.configured) return 1;
  const char* filename = settings ? settings->filename : nullptr;
  const char* appname = settings ? settings->appname : nullptr;
  const unsigned long flags = settings ? settings->flags : kDefaultConfigFlags;
  const int ret =
      CONF_modules_load_file_ex(TSRL_LIB_CTX_get0_global_default(), filename, appname, flags);
  s.configured = 1;
  return ret;
}

int tsrl_no_config_int() {
  g_confmod->configured = 1;
  return 1;
}
