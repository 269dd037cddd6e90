// The public provider functions: loading by name, unloading, and the walk over the activated
// providers of a library context.
#include "internal/provider.h"

#include "internal/err_raise.h"
#include "internal/o_str.h"
#include "tessrel/err.h"

extern "C" {

TSRL_PROVIDER* TSRL_PROVIDER_try_load_ex(TSRL_LIB_CTX* libctx, const char* name, TSRL_PARAM* params,
                                         int retain_fallbacks) {
  if (name == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  bool isnew = false;
  TSRL_PROVIDER* prov = tsrl_provider_find(libctx, name, 0);
  if (prov == nullptr) {
    prov = tsrl_provider_new(libctx, name, nullptr, params, 0);
    if (prov == nullptr) return nullptr;
    isnew = true;
  }
  if (!tsrl_provider_activate(prov, 1, 0)) {
    tsrl_provider_free(prov);
    return nullptr;
  }
  if (!isnew) return prov;
  TSRL_PROVIDER* actual = prov;
  if (!tsrl_provider_add_to_store(prov, &actual, retain_fallbacks)) {
    (void)tsrl_provider_deactivate(prov, 1);
    tsrl_provider_free(prov);
    return nullptr;
  }
  // Another task stored one of this name first: add_to_store dropped ours, activate that one.
  if (actual != prov && !tsrl_provider_activate(actual, 1, 0)) {
    tsrl_provider_free(actual);
    return nullptr;
  }
  return actual;
}

TSRL_PROVIDER* TSRL_PROVIDER_try_load(TSRL_LIB_CTX* libctx, const char* name,
                                      int retain_fallbacks) {
  return TSRL_PROVIDER_try_load_ex(libctx, name, nullptr, retain_fallbacks);
}

TSRL_PROVIDER* TSRL_PROVIDER_load_ex(TSRL_LIB_CTX* libctx, const char* name, TSRL_PARAM* params) {
  // Loading explicitly means the fallbacks are not wanted.
  if (!tsrl_provider_disable_fallback_loading(libctx)) return nullptr;
  return TSRL_PROVIDER_try_load_ex(libctx, name, params, 0);
}

TSRL_PROVIDER* TSRL_PROVIDER_load(TSRL_LIB_CTX* libctx, const char* name) {
  return TSRL_PROVIDER_load_ex(libctx, name, nullptr);
}

int TSRL_PROVIDER_unload(TSRL_PROVIDER* prov) {
  if (!tsrl_provider_deactivate(prov, 1)) return 0;
  tsrl_provider_free(prov);
  return 1;
}

int TSRL_PROVIDER_do_all(TSRL_LIB_CTX* ctx, int (*cb)(TSRL_PROVIDER* provider, void* cbdata),
                         void* cbdata) {
  if (cb == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  return tsrl_provider_doall_activated(ctx, cb, cbdata);
}

int TSRL_PROVIDER_add_builtin(TSRL_LIB_CTX* libctx, const char* name,
                              TSRL_provider_init_fn* init_fn) {
  if (name == nullptr || init_fn == nullptr)
    return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  TSRL_PROVIDER_INFO entry{TSRL_strdup(name), nullptr, init_fn, nullptr, 0};
  if (entry.name == nullptr) return 0;
  if (!tsrl_provider_info_add_to_store(libctx, &entry)) {
    tsrl_provider_info_clear(&entry);
    return 0;
  }
  return 1;
}

const char* TSRL_PROVIDER_get0_name(const TSRL_PROVIDER* prov) {
  return prov != nullptr ? tsrl_provider_name(prov) : nullptr;
}

void* TSRL_PROVIDER_get0_provider_ctx(const TSRL_PROVIDER* prov) {
  return tsrl_provider_prov_ctx(prov);
}

const TSRL_DISPATCH* TSRL_PROVIDER_get0_dispatch(const TSRL_PROVIDER* prov) {
  return tsrl_provider_get0_dispatch(prov);
}

int TSRL_PROVIDER_self_test(const TSRL_PROVIDER* prov) {
  if (prov == nullptr) return TSRL_FAIL(0, ERR_LIB_CRYPTO, ERR_R_PASSED_NULL_PARAMETER);
  return tsrl_provider_self_test(prov);
}

}  // extern "C"
