// The child side of child library contexts: every provider activated in the parent context
// shows up in the child as a provider of the same name that reuses the parent's provider
// context and dispatch table. Everything of the parent is reached through the core dispatch
// table, so a provider that is not built in can make a child context too.
// Lock order: the parent's store lock, then this data's lock, then the child store's locks.
#include "internal/provider_child.h"

#include "internal/bridge.h"
#include "internal/cryptlib.h"
#include "internal/mem.h"
#include "internal/property.h"
#include "internal/provider.h"
#include "internal/threads.h"
#include "tessrel/core_dispatch.h"

namespace {

using GetLibctxFn = TSRL_CORE_CTX* (*)(const TSRL_CORE_HANDLE*);
using ChildCreateFn = int (*)(const TSRL_CORE_HANDLE*, void*);
using ChildRemoveFn = int (*)(const TSRL_CORE_HANDLE*, void*);
using GlobalPropsFn = int (*)(const char*, void*);
using RegisterChildFn = int (*)(const TSRL_CORE_HANDLE*, ChildCreateFn, ChildRemoveFn,
                                GlobalPropsFn, void*);
using DeregisterChildFn = void (*)(const TSRL_CORE_HANDLE*);
using ProviderNameFn = const char* (*)(const TSRL_CORE_HANDLE*);
using ProviderCtxFn = void* (*)(const TSRL_CORE_HANDLE*);
using ProviderDispatchFn = const TSRL_DISPATCH* (*)(const TSRL_CORE_HANDLE*);
using ProviderRefFn = int (*)(const TSRL_CORE_HANDLE*, int);

}  // namespace

// Context data index 18 of a child context.
struct CHILD_PROV_GLOBALS {
  const TSRL_CORE_HANDLE* handle;     // the provider that made the child context
  const TSRL_CORE_HANDLE* curr_prov;  // valid only under lock, while a mirror is made
  CRYPTO_RWLOCK* lock;
  GetLibctxFn c_get_libctx;
  RegisterChildFn c_provider_register_child_cb;
  DeregisterChildFn c_provider_deregister_child_cb;
  ProviderNameFn c_prov_name;
  ProviderCtxFn c_prov_get0_provider_ctx;
  ProviderDispatchFn c_prov_get0_dispatch;
  ProviderRefFn c_prov_up_ref;
  ProviderRefFn c_prov_free;
};

namespace {

CHILD_PROV_GLOBALS* child_globals(TSRL_LIB_CTX* ctx) {
  return static_cast<CHILD_PROV_GLOBALS*>(
      tsrl_lib_ctx_get_data(ctx, TSRL_LIB_CTX_CHILD_PROVIDER_INDEX));
}

template <typename Fn>
Fn as_fn(const TSRL_DISPATCH* d) {
  return reinterpret_cast<Fn>(d->function);
}

// The init function of a mirror: it initialises nothing, it takes over what the parent
// provider's own init gave.
int tsrl_child_provider_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in,
                             const TSRL_DISPATCH** out, void** provctx) {
  GetLibctxFn c_get_libctx = nullptr;
  for (; in->function_id != 0; ++in) {
    if (in->function_id == TSRL_FUNC_CORE_GET_LIBCTX) {
      c_get_libctx = as_fn<GetLibctxFn>(in);
      break;
    }
  }
  if (c_get_libctx == nullptr) return 0;
  auto* ctx = reinterpret_cast<TSRL_LIB_CTX*>(tsrl::bridge::call(c_get_libctx, handle));
  CHILD_PROV_GLOBALS* gbl = child_globals(ctx);
  if (gbl == nullptr) return 0;
  *provctx = tsrl::bridge::call(gbl->c_prov_get0_provider_ctx, gbl->curr_prov);
  *out = tsrl::bridge::call(gbl->c_prov_get0_dispatch, gbl->curr_prov);
  return 1;
}

// A parent provider reached activation count 1: mirror it. Runs with the parent's store lock
// held.
int provider_create_child_cb(const TSRL_CORE_HANDLE* prov, void* cbdata) {
  auto* ctx = static_cast<TSRL_LIB_CTX*>(cbdata);
  CHILD_PROV_GLOBALS* gbl = child_globals(ctx);
  if (gbl == nullptr) return 0;
  tsrl::WriteLock lk(gbl->lock);
  if (!lk) return 0;
  const char* provname = tsrl::bridge::call(gbl->c_prov_name, prov);
  // The mirror's init reads it, under this lock.
  gbl->curr_prov = prov;
  int ret = 0;
  if (TSRL_PROVIDER* cprov = tsrl_provider_find(ctx, provname, 1)) {
    // The store keeps it alive; a provider loaded into the child directly stays untouched.
    tsrl_provider_free(cprov);
    ret = tsrl_provider_activate(cprov, 0, 1);
  } else if ((cprov = tsrl_provider_new(ctx, provname, tsrl_child_provider_init, nullptr, 1)) !=
             nullptr) {
    // Marked before its init runs, so that no failure path can call the parent's teardown
    // on the parent's provider context.
    if (!tsrl_provider_set_child(cprov, prov) || !tsrl_provider_activate(cprov, 0, 0)) {
      tsrl_provider_free(cprov);
    } else if (!tsrl_provider_add_to_store(cprov, nullptr, 0)) {
      (void)tsrl_provider_deactivate(cprov, 0);
      tsrl_provider_free(cprov);
    } else {
      ret = 1;
    }
  }
  return ret;
}

// A parent provider's activation count dropped to 0: its mirror goes down with it.
int provider_remove_child_cb(const TSRL_CORE_HANDLE* prov, void* cbdata) {
  auto* ctx = static_cast<TSRL_LIB_CTX*>(cbdata);
  CHILD_PROV_GLOBALS* gbl = child_globals(ctx);
  if (gbl == nullptr) return 0;
  const char* provname = tsrl::bridge::call(gbl->c_prov_name, prov);
  TSRL_PROVIDER* cprov = tsrl_provider_find(ctx, provname, 1);
  if (cprov == nullptr) return 0;
  tsrl_provider_free(cprov);
  if (tsrl_provider_is_child(cprov)) return tsrl_provider_deactivate(cprov, 1);
  return 1;
}

// Installs the parent's default property query in the child, as the high-level API's setter
// does for a mirrored value: a query the child set for itself is kept.
int provider_global_props_cb(const char* props, void* cbdata) {
  auto* ctx = static_cast<TSRL_LIB_CTX*>(cbdata);
  TSRL_PROPERTY_LIST** plp = tsrl_global_properties_get(ctx, 0);
  if (plp == nullptr || tsrl_global_properties_no_mirrored(ctx)) return 0;
  TSRL_PROPERTY_LIST* pl = tsrl_parse_query(ctx, props, 1);
  if (pl == nullptr) return 0;
  // This context's own children follow it.
  if (!tsrl_provider_default_props_update(ctx, props)) {
    tsrl_property_free(pl);
    return 0;
  }
  tsrl_property_free(*plp);
  *plp = pl;
  auto* store = static_cast<TSRL_METHOD_STORE*>(
      tsrl_lib_ctx_get_data(ctx, TSRL_LIB_CTX_EVP_METHOD_STORE_INDEX));
  return store == nullptr || tsrl_method_store_cache_flush_all(store);
}

// For a mirror of the very provider that made the child context, nothing is passed on: that
// provider would otherwise hold itself alive.
int pass_to_parent(TSRL_PROVIDER* prov, int flag, ProviderRefFn CHILD_PROV_GLOBALS::*fn) {
  CHILD_PROV_GLOBALS* gbl = child_globals(tsrl_provider_libctx(prov));
  if (gbl == nullptr) return 0;
  const TSRL_CORE_HANDLE* parent = tsrl_provider_get_parent(prov);
  if (parent == gbl->handle) return 1;
  return tsrl::bridge::call(gbl->*fn, parent, flag);
}

}  // namespace

int tsrl_provider_init_as_child(TSRL_LIB_CTX* ctx, const TSRL_CORE_HANDLE* handle,
                                const TSRL_DISPATCH* in) {
  if (ctx == nullptr) return 0;
  CHILD_PROV_GLOBALS* gbl = child_globals(ctx);
  if (gbl == nullptr) return 0;
  gbl->handle = handle;
  for (; in->function_id != 0; ++in) {
    switch (in->function_id) {
      case TSRL_FUNC_CORE_GET_LIBCTX:
        gbl->c_get_libctx = as_fn<GetLibctxFn>(in);
        break;
      case TSRL_FUNC_PROVIDER_REGISTER_CHILD_CB:
        gbl->c_provider_register_child_cb = as_fn<RegisterChildFn>(in);
        break;
      case TSRL_FUNC_PROVIDER_DEREGISTER_CHILD_CB:
        gbl->c_provider_deregister_child_cb = as_fn<DeregisterChildFn>(in);
        break;
      case TSRL_FUNC_PROVIDER_NAME:
        gbl->c_prov_name = as_fn<ProviderNameFn>(in);
        break;
      case TSRL_FUNC_PROVIDER_GET0_PROVIDER_CTX:
        gbl->c_prov_get0_provider_ctx = as_fn<ProviderCtxFn>(in);
        break;
      case TSRL_FUNC_PROVIDER_GET0_DISPATCH:
        gbl->c_prov_get0_dispatch = as_fn<ProviderDispatchFn>(in);
        break;
      case TSRL_FUNC_PROVIDER_UP_REF:
        gbl->c_prov_up_ref = as_fn<ProviderRefFn>(in);
        break;
      case TSRL_FUNC_PROVIDER_FREE:
        gbl->c_prov_free = as_fn<ProviderRefFn>(in);
        break;
      default:
        break;
    }
  }
  if (gbl->c_get_libctx == nullptr || gbl->c_provider_register_child_cb == nullptr ||
      gbl->c_prov_name == nullptr || gbl->c_prov_get0_provider_ctx == nullptr ||
      gbl->c_prov_get0_dispatch == nullptr || gbl->c_prov_up_ref == nullptr ||
      gbl->c_prov_free == nullptr)
    return 0;
  if (gbl->lock == nullptr && (gbl->lock = CRYPTO_THREAD_lock_new()) == nullptr) return 0;
  return tsrl::bridge::call(gbl->c_provider_register_child_cb, gbl->handle,
                            provider_create_child_cb, provider_remove_child_cb,
                            provider_global_props_cb, static_cast<void*>(ctx));
}

void tsrl_provider_deinit_child(TSRL_LIB_CTX* ctx) {
  CHILD_PROV_GLOBALS* gbl = child_globals(ctx);
  if (gbl != nullptr && gbl->c_provider_deregister_child_cb != nullptr)
    tsrl::bridge::call(gbl->c_provider_deregister_child_cb, gbl->handle);
}

int tsrl_provider_up_ref_parent(TSRL_PROVIDER* prov, int activate) {
  return pass_to_parent(prov, activate, &CHILD_PROV_GLOBALS::c_prov_up_ref);
}

int tsrl_provider_free_parent(TSRL_PROVIDER* prov, int deactivate) {
  return pass_to_parent(prov, deactivate, &CHILD_PROV_GLOBALS::c_prov_free);
}

void* tsrl_child_prov_ctx_new(TSRL_LIB_CTX*) { return TSRL_zalloc(sizeof(CHILD_PROV_GLOBALS)); }

void tsrl_child_prov_ctx_free(void* vgbl) {
  auto* gbl = static_cast<CHILD_PROV_GLOBALS*>(vgbl);
  if (gbl == nullptr) return;
  CRYPTO_THREAD_lock_free(gbl->lock);
  TSRL_free(gbl);
}
