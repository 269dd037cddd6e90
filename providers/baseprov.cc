// The "base" provider: encoders, decoders, the file store loader and the seed source only. Rows
// whose implementation is null are not offered until that implementation exists.
#include "internal/drbg.h"
#include "internal/provider_ctx.h"
#include "internal/provider_util.h"
#include "tessrel/core_dispatch.h"

namespace {

constexpr TSRL_ALGORITHM kRandRows[] = {
    {"SEED-SRC", "provider=base", tsrl_seed_src_functions, nullptr},
};

#define CODEC(name, fips, selection, impl) \
  {name, "provider=base,fips=" fips "," selection, impl, nullptr},
constexpr TSRL_ALGORITHM kEncoderRows[] = {
#include "providers/common/encoders.inc"
};
constexpr TSRL_ALGORITHM kDecoderRows[] = {
#include "providers/common/decoders.inc"
};
#undef CODEC

constexpr TSRL_ALGORITHM kStoreRows[] = {
    {"file", "provider=base,fips=yes", nullptr, nullptr},
};

constexpr auto kRands = tsrl::prov::offered<kRandRows>();
constexpr auto kEncoders = tsrl::prov::offered<kEncoderRows>();
constexpr auto kDecoders = tsrl::prov::offered<kDecoderRows>();
constexpr auto kStores = tsrl::prov::offered<kStoreRows>();

const TSRL_PARAM* base_gettable_params(void*) { return tsrl_prov_builtin_gettable_params(); }

int base_get_params(void*, TSRL_PARAM params[]) {
  return tsrl_prov_builtin_get_params(params, "Tessrel Base Provider");
}

const TSRL_ALGORITHM* base_query(void*, int operation_id, int* no_cache) {
  *no_cache = 0;
  switch (operation_id) {
    case TSRL_OP_RAND: return kRands.data();
    case TSRL_OP_ENCODER: return kEncoders.data();
    case TSRL_OP_DECODER: return kDecoders.data();
    case TSRL_OP_STORE: return kStores.data();
    default: return nullptr;
  }
}

#define ENTRY(id, fn) {id, reinterpret_cast<void (*)()>(fn)}
const TSRL_DISPATCH kDispatch[] = {
    ENTRY(TSRL_FUNC_PROVIDER_TEARDOWN, tsrl_prov_builtin_teardown),
    ENTRY(TSRL_FUNC_PROVIDER_GETTABLE_PARAMS, base_gettable_params),
    ENTRY(TSRL_FUNC_PROVIDER_GET_PARAMS, base_get_params),
    ENTRY(TSRL_FUNC_PROVIDER_QUERY_OPERATION, base_query),
    {0, nullptr},
};
#undef ENTRY

}  // namespace

int tsrl_base_provider_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in,
                            const TSRL_DISPATCH** out, void** provctx) {
  if (!tsrl_prov_core_bio_import(in)) return 0;
  if (!tsrl_prov_builtin_ctx_new(handle, in, provctx)) return 0;
  *out = kDispatch;
  return 1;
}
