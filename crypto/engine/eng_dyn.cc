// The engine "dynamic": it collects the settings for binding an engine from a shared object
// into a copy of itself, loads the object and calls its binding function. This platform's
// shared-object method loads nothing, so a load ends with "dso not found" and leaves the copy as
// it was.
#include <cstring>

#include "internal/bridge.h"
#include "internal/dso.h"
#include "internal/engine.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/opener_static.h"
#include "internal/threads.h"
#include "tessrel/err.h"

namespace {

constexpr ENGINE_CMD_DEFN kDynamicCmdDefns[] = {
    {DYNAMIC_CMD_SO_PATH, "SO_PATH", "Specifies the path to the new ENGINE shared library",
     ENGINE_CMD_FLAG_STRING},
    {DYNAMIC_CMD_NO_VCHECK, "NO_VCHECK",
     "Specifies to continue even if version checking fails (boolean)", ENGINE_CMD_FLAG_NUMERIC},
    {DYNAMIC_CMD_ID, "ID", "Specifies an ENGINE id name for loading", ENGINE_CMD_FLAG_STRING},
    {DYNAMIC_CMD_LIST_ADD, "LIST_ADD",
     "Whether to add a loaded ENGINE to the internal list (0=no,1=yes,2=mandatory)",
     ENGINE_CMD_FLAG_NUMERIC},
    {DYNAMIC_CMD_DIR_LOAD, "DIR_LOAD",
     "Specifies whether to load from 'DIR_ADD' directories (0=no,1=yes,2=mandatory)",
     ENGINE_CMD_FLAG_NUMERIC},
    {DYNAMIC_CMD_DIR_ADD, "DIR_ADD", "Adds a directory from which ENGINEs can be loaded",
     ENGINE_CMD_FLAG_STRING},
    {DYNAMIC_CMD_LOAD, "LOAD", "Load up the ENGINE specified by other settings",
     ENGINE_CMD_FLAG_NO_INPUT},
    {0, nullptr, nullptr, 0},
};

// The interface version offered to a shared object's version checker, and the oldest accepted.
constexpr unsigned long kInterfaceVersion = 0x30000;

// What the binding function of a shared object gets from the library: the engines' static-state
// word and the allocation functions, so that the object allocates from the library's pool.
struct DynamicFns {
  void* static_state;
  CRYPTO_malloc_fn malloc_fn;
  CRYPTO_realloc_fn realloc_fn;
  CRYPTO_free_fn free_fn;
};
using DynamicVCheckFn = unsigned long (*)(unsigned long interface_version);
using DynamicBindEngine = int (*)(ENGINE* e, const char* id, const DynamicFns* fns);

// The load context of one copy of "dynamic", kept in an ex-data slot of the engine.
struct DynamicData {
  DSO* dynamic_dso;  // the loaded shared object; null while nothing is loaded
  DynamicVCheckFn v_check;
  DynamicBindEngine bind_engine;
  char* DYNAMIC_LIBNAME;
  int no_vcheck;
  char* engine_id;
  int list_add_value;
  const char* DYNAMIC_F1;
  const char* DYNAMIC_F2;
  int dir_load;
  TESSREL_STACK* dirs;
};

struct DynamicState {
  int32_t ex_index;
};
TSRL_OPENER_STATIC(DynamicState, g_dyn, DynamicState{-1});

void free_dir(void* p) { TSRL_free(p); }

void dynamic_data_free(DynamicData* ctx) {
  if (ctx == nullptr) return;
  DSO_free(ctx->dynamic_dso);
  TSRL_free(ctx->DYNAMIC_LIBNAME);
  TSRL_free(ctx->engine_id);
  TESSREL_sk_pop_free(ctx->dirs, free_dir);
  TSRL_free(ctx);
}

void dynamic_data_ctx_free_func(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  dynamic_data_free(static_cast<DynamicData*>(ptr));
}

DynamicData* dynamic_set_data_ctx(ENGINE* e) {
  auto* c = static_cast<DynamicData*>(TSRL_zalloc(sizeof(DynamicData)));
  if (c == nullptr) return nullptr;
  c->dirs = TESSREL_sk_new_null();
  if (c->dirs == nullptr) {
    TSRL_free(c);
    return TSRL_FAIL(nullptr, ERR_LIB_ENGINE, ERR_R_CRYPTO_LIB);
  }
  c->DYNAMIC_F1 = "v_check";
  c->DYNAMIC_F2 = "bind_engine";
  c->dir_load = 1;
  DynamicData* ret = nullptr;
  {
    tsrl::WriteLock lk(engine_lock());
    if (!lk) {
      dynamic_data_free(c);
      return nullptr;
    }
    ret = static_cast<DynamicData*>(ENGINE_get_ex_data(e, g_dyn->ex_index));
    if (ret == nullptr) {
      if (!ENGINE_set_ex_data(e, g_dyn->ex_index, c)) {
        lk.unlock();
        dynamic_data_free(c);
        return nullptr;
      }
      return c;
    }
  }
  dynamic_data_free(c);  // another task stored one first
  return ret;
}

DynamicData* dynamic_get_data_ctx(ENGINE* e) {
  if (g_dyn->ex_index < 0) {
    const int idx =
        ENGINE_get_ex_new_index(0, nullptr, nullptr, nullptr, dynamic_data_ctx_free_func);
    if (idx == -1) return TSRL_FAIL(nullptr, ERR_LIB_ENGINE, ENGINE_R_NO_INDEX);
    tsrl::WriteLock lk(engine_lock());
    if (!lk) return nullptr;
    if (g_dyn->ex_index < 0) g_dyn->ex_index = idx;
  }
  auto* ctx = static_cast<DynamicData*>(ENGINE_get_ex_data(e, g_dyn->ex_index));
  if (ctx == nullptr) ctx = dynamic_set_data_ctx(e);
  return ctx;
}

// Replaces an owned string by a copy of the argument; an empty string counts as none.
bool replace(char** field, const char* s) {
  if (s != nullptr && *s == '\0') s = nullptr;
  char* copy = nullptr;
  if (s != nullptr && (copy = TSRL_strdup(s)) == nullptr) return false;
  TSRL_free(*field);
  *field = copy;
  return *field != nullptr;
}

void drop_dso(DynamicData* ctx) {
  DSO_free(ctx->dynamic_dso);
  ctx->dynamic_dso = nullptr;
}

// Loads the library name directly (unless only directories may be tried), then from each
// directory in turn.
bool int_load(DynamicData* ctx) {
  if (ctx->dir_load != 2 && DSO_load(ctx->dynamic_dso, ctx->DYNAMIC_LIBNAME, nullptr, 0) != nullptr)
    return true;
  if (ctx->dir_load == 0 || TESSREL_sk_num(ctx->dirs) <= 0) return false;
  for (int i = 0; i < TESSREL_sk_num(ctx->dirs); i++) {
    const auto* dir = static_cast<const char*>(TESSREL_sk_value(ctx->dirs, i));
    char* merge = DSO_merge(ctx->dynamic_dso, ctx->DYNAMIC_LIBNAME, dir);
    if (merge == nullptr) return false;
    const bool loaded = DSO_load(ctx->dynamic_dso, merge, nullptr, 0) != nullptr;
    TSRL_free(merge);
    if (loaded) return true;
  }
  return false;
}

// Puts back what engine_set_all_null cleared; references, ex-data and list links stay current.
void restore_fields(ENGINE* e, const ENGINE& cpy) {
  e->id = cpy.id;
  e->name = cpy.name;
  e->rsa_meth = cpy.rsa_meth;
  e->dsa_meth = cpy.dsa_meth;
  e->dh_meth = cpy.dh_meth;
  e->rand_meth = cpy.rand_meth;
  e->ciphers = cpy.ciphers;
  e->digests = cpy.digests;
  e->destroy = cpy.destroy;
  e->init = cpy.init;
  e->finish = cpy.finish;
  e->ctrl = cpy.ctrl;
  e->load_privkey = cpy.load_privkey;
  e->load_pubkey = cpy.load_pubkey;
  e->cmd_defns = cpy.cmd_defns;
  e->flags = cpy.flags;
  e->dynamic_id = cpy.dynamic_id;
}

int dynamic_load(ENGINE* e, DynamicData* ctx) {
  if ((ctx->dynamic_dso = DSO_new()) == nullptr) return 0;
  if (ctx->DYNAMIC_LIBNAME == nullptr) {
    if (ctx->engine_id == nullptr) {
      drop_dso(ctx);
      return 0;
    }
    // Only the extension is added when the engine id becomes a file name.
    DSO_ctrl(ctx->dynamic_dso, DSO_CTRL_SET_FLAGS, 0x02, nullptr);
    ctx->DYNAMIC_LIBNAME = DSO_convert_filename(ctx->dynamic_dso, ctx->engine_id);
  }
  if (!int_load(ctx)) {
    drop_dso(ctx);
    return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_DSO_NOT_FOUND);
  }
  ctx->bind_engine =
      reinterpret_cast<DynamicBindEngine>(DSO_bind_func(ctx->dynamic_dso, ctx->DYNAMIC_F2));
  if (ctx->bind_engine == nullptr) {
    drop_dso(ctx);
    return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_DSO_FAILURE);
  }
  if (!ctx->no_vcheck) {
    unsigned long vcheck_res = 0;
    ctx->v_check =
        reinterpret_cast<DynamicVCheckFn>(DSO_bind_func(ctx->dynamic_dso, ctx->DYNAMIC_F1));
    if (ctx->v_check != nullptr) vcheck_res = tsrl::bridge::call(ctx->v_check, kInterfaceVersion);
    // An object that still exports this symbol was built for an older, incompatible interface.
    ERR_set_mark();
    const bool old_interface = DSO_bind_func(ctx->dynamic_dso, "EVP_PKEY_base_id") != nullptr;
    ERR_pop_to_mark();
    if (vcheck_res < kInterfaceVersion || old_interface) {
      ctx->bind_engine = nullptr;
      ctx->v_check = nullptr;
      drop_dso(ctx);
      return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_VERSION_INCOMPATIBILITY);
    }
  }
  const ENGINE cpy = *e;
  DynamicFns fns{};
  fns.static_state = ENGINE_get_static_state();
  CRYPTO_get_mem_functions(&fns.malloc_fn, &fns.realloc_fn, &fns.free_fn);
  engine_set_all_null(e);
  bool bound = false;
  {
    tsrl::WriteLock lk(engine_lock());
    bound = lk &&
            engine_add_dynamic_id(e, reinterpret_cast<ENGINE_DYNAMIC_ID>(ctx->bind_engine), 0) &&
            tsrl::bridge::call(ctx->bind_engine, e, static_cast<const char*>(ctx->engine_id),
                               static_cast<const DynamicFns*>(&fns));
    if (!bound && lk) engine_remove_dynamic_id(e, 0);
  }
  if (!bound) {
    ctx->bind_engine = nullptr;
    ctx->v_check = nullptr;
    drop_dso(ctx);
    ERR_raise(ERR_LIB_ENGINE, ENGINE_R_INIT_FAILED);
    restore_fields(e, cpy);
    return 0;
  }
  if (ctx->list_add_value > 0 && !ENGINE_add(e)) {
    if (ctx->list_add_value > 1)
      return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_CONFLICTING_ENGINE_ID);
    ERR_clear_error();
  }
  return 1;
}

int dynamic_ctrl(ENGINE* e, int cmd, long i, void* p, void (*)(void)) {
  DynamicData* ctx = dynamic_get_data_ctx(e);
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_NOT_LOADED);
  if (ctx->dynamic_dso != nullptr) return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_ALREADY_LOADED);
  switch (cmd) {
    case DYNAMIC_CMD_SO_PATH:
      return replace(&ctx->DYNAMIC_LIBNAME, static_cast<const char*>(p)) ? 1 : 0;
    case DYNAMIC_CMD_NO_VCHECK:
      ctx->no_vcheck = i != 0 ? 1 : 0;
      return 1;
    case DYNAMIC_CMD_ID:
      return replace(&ctx->engine_id, static_cast<const char*>(p)) ? 1 : 0;
    case DYNAMIC_CMD_LIST_ADD:
      if (static_cast<unsigned long>(i) > 2)
        return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_INVALID_ARGUMENT);
      ctx->list_add_value = static_cast<int>(i);
      return 1;
    case DYNAMIC_CMD_DIR_LOAD:
      if (static_cast<unsigned long>(i) > 2)
        return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_INVALID_ARGUMENT);
      ctx->dir_load = static_cast<int>(i);
      return 1;
    case DYNAMIC_CMD_DIR_ADD: {
      const auto* dir = static_cast<const char*>(p);
      if (dir == nullptr || *dir == '\0')
        return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_INVALID_ARGUMENT);
      char* copy = TSRL_strdup(dir);
      if (copy == nullptr) return 0;
      if (TESSREL_sk_push(ctx->dirs, copy) <= 0) {
        TSRL_free(copy);
        return TSRL_FAIL(0, ERR_LIB_ENGINE, ERR_R_CRYPTO_LIB);
      }
      return 1;
    }
    case DYNAMIC_CMD_LOAD:
      return dynamic_load(e, ctx);
    default:
      break;
  }
  return TSRL_FAIL(0, ERR_LIB_ENGINE, ENGINE_R_CTRL_COMMAND_NOT_IMPLEMENTED);
}

int dynamic_init(ENGINE*) { return 0; }
int dynamic_finish(ENGINE*) { return 0; }

}  // namespace

int engine_load_dynamic_int() {
  ENGINE* e = ENGINE_new();
  if (e == nullptr) return 0;
  if (!ENGINE_set_id(e, "dynamic") || !ENGINE_set_name(e, "Dynamic engine loading support") ||
      !ENGINE_set_init_function(e, dynamic_init) ||
      !ENGINE_set_finish_function(e, dynamic_finish) ||
      !ENGINE_set_ctrl_function(e, dynamic_ctrl) || !ENGINE_set_flags(e, ENGINE_FLAGS_BY_ID_COPY) ||
      !ENGINE_set_cmd_defns(e, kDynamicCmdDefns)) {
    ENGINE_free(e);
    return 0;
  }
  // Adding an engine that is already listed leaves no error entries.
  ERR_set_mark();
  ENGINE_add(e);
  ENGINE_free(e);
  ERR_pop_to_mark();
  return 1;
}
