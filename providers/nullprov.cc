// The "null" provider: no algorithms at all, so a context that loads only it fetches nothing.
#include "internal/provider_util.h"
#include "tessrel/core_dispatch.h"

namespace {

const TSRL_PARAM* null_gettable_params(void*) { return tsrl_prov_builtin_gettable_params(); }

int null_get_params(void*, TSRL_PARAM params[]) {
  return tsrl_prov_builtin_get_params(params, "Tessrel Null Provider");
}

const TSRL_ALGORITHM* null_query(void*, int, int* no_cache) {
  *no_cache = 0;
  return nullptr;
}

#define ENTRY(id, fn) {id, reinterpret_cast<void (*)()>(fn)}
const TSRL_DISPATCH kDispatch[] = {
    ENTRY(TSRL_FUNC_PROVIDER_GETTABLE_PARAMS, null_gettable_params),
    ENTRY(TSRL_FUNC_PROVIDER_GET_PARAMS, null_get_params),
    ENTRY(TSRL_FUNC_PROVIDER_QUERY_OPERATION, null_query),
    {0, nullptr},
};
#undef ENTRY

}  // namespace

// The provider context is the handle itself: there is nothing of its own to keep.
int tsrl_null_provider_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH*,
                            const TSRL_DISPATCH** out, void** provctx) {
  *out = kDispatch;
  *provctx = const_cast<TSRL_CORE_HANDLE*>(handle);
  return 1;
}
