// The "null" provider: no algorithms at all, so a context that loads only it fetches nothing.
#include <array>

#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "tessrel/core_dispatch.h"

namespace {

constexpr char kName[] = "Tessrel Null Provider";
constexpr std::array<tsrl::prov::Operation, 0> kOperations{};

const TSRL_DISPATCH kDispatch[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_GETTABLE_PARAMS, tsrl::prov::gettable_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_GET_PARAMS, tsrl::prov::get_params<kName>),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_QUERY_OPERATION, tsrl::prov::query<kOperations>),
    {0, nullptr},
};

}  // namespace

// The provider context is the handle itself: there is nothing of its own to keep.
int tsrl_null_provider_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH*,
                            const TSRL_DISPATCH** out, void** provctx) {
  *out = kDispatch;
  *provctx = const_cast<TSRL_CORE_HANDLE*>(handle);
  return 1;
}
