// The "base" provider: encoders, decoders, the file store loader and the seed source only. Rows
// whose implementation is null are not offered until that implementation exists.
#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/drbg.h"
#include "internal/prov_decoders.h"
#include "internal/prov_encoders.h"
#include "internal/provider_algorithms.h"
#include "internal/provider_ctx.h"
#include "tessrel/core_dispatch.h"

namespace {

// Sets up a provider that answers for four operations: random seeding, encoding, decoding and the
// store. The row tables pass through offered at compile time, and kOperations hands out the
// results through one lambda for each operation. tsrl_base_provider_init imports the core's BIO
// functions, builds the context and publishes kDispatch, through which the core can query the
// operations and tear the context down.
constexpr TSRL_ALGORITHM kRandRows[] = {
    {"SEED-SRC", "provider=base", tsrl_seed_src_functions, nullptr},
};

// fips and selection must be string literals, because the compiler joins them to their neighbours:
// a fips of "yes" gives "provider=base,fips=yes," followed by the selection.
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

constexpr char kName[] = "Tessrel Base Provider";

constexpr tsrl::prov::Operation kOperations[] = {
    {TSRL_OP_RAND, [] { return kRands.data(); }},
    {TSRL_OP_ENCODER, [] { return kEncoders.data(); }},
    {TSRL_OP_DECODER, [] { return kDecoders.data(); }},
    {TSRL_OP_STORE, [] { return kStores.data(); }},
};

// Readers walk a dispatch table until function_id is 0, as tsrl_prov_core_bio_import does, so new
// entries go above the last row.
const TSRL_DISPATCH kDispatch[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_TEARDOWN, tsrl_prov_builtin_teardown),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_GETTABLE_PARAMS, tsrl::prov::gettable_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_GET_PARAMS, tsrl::prov::get_params<kName>),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_PROVIDER_QUERY_OPERATION, tsrl::prov::query<kOperations>),
    {0, nullptr},
};

}  // namespace

int tsrl_base_provider_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in,
                            const TSRL_DISPATCH** out, void** provctx) {
  if (!tsrl_prov_core_bio_import(in)) return 0;
  // A failure here leaves *out untouched and *provctx null, for example when the core's table has
  // no TSRL_FUNC_CORE_GET_LIBCTX entry.
  if (!tsrl_prov_builtin_ctx_new(handle, in, provctx)) return 0;
  *out = kDispatch;
  return 1;
}
