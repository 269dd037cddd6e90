// The built-in providers' entry points and what they share: the query function over their list
// of operations, the parameters every one answers, the "TLS-GROUP" capability, the running
// state, the provider context of the default and base providers, and their init functions.
#pragma once

#include "tessrel/core.h"
#include "tessrel/crypto.h"

namespace tsrl::prov {

// One operation a provider offers: its id and the function giving its table (a function, so
// that a table filtered per opener can answer).
struct Operation {
  int id;
  const TSRL_ALGORITHM* (*algorithms)();
};

// The query function of every built-in provider: the table of the operation asked for, from
// the provider's list, which queries may cache.
template <const auto& Operations>
const TSRL_ALGORITHM* query(void*, int operation_id, int* no_cache) {
  *no_cache = 0;
  for (const Operation& op : Operations)
    if (op.id == operation_id) return op.algorithms();
  return nullptr;
}

// The parameter entries of every built-in provider, answering with its name.
const TSRL_PARAM* gettable_params(void*);
template <const char* Name>
int get_params(void*, TSRL_PARAM params[]);

}  // namespace tsrl::prov

// The default provider's capability function (provider dispatch id 1030).
[[nodiscard]] int tsrl_prov_get_capabilities(void* provctx, const char* capability,
                                             TSRL_CALLBACK* cb, void* arg);

// Security strength is never lowered on this platform, and the providers never enter an error
// state.
[[nodiscard]] int tsrl_prov_is_running();
void tsrl_set_error_state(const char* type);

// What every built-in provider answers: "name", "version", "buildinfo" and "status".
[[nodiscard]] const TSRL_PARAM* tsrl_prov_builtin_gettable_params();
[[nodiscard]] int tsrl_prov_builtin_get_params(TSRL_PARAM params[], const char* name);

inline const TSRL_PARAM* tsrl::prov::gettable_params(void*) {
  return tsrl_prov_builtin_gettable_params();
}
template <const char* Name>
int tsrl::prov::get_params(void*, TSRL_PARAM params[]) {
  return tsrl_prov_builtin_get_params(params, Name);
}

// The context of the default and base providers: the core's library context for the handle
// and a core BIO method; the teardown frees both.
[[nodiscard]] int tsrl_prov_builtin_ctx_new(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in,
                                            void** provctx);
void tsrl_prov_builtin_teardown(void* provctx);

// The built-in providers.
[[nodiscard]] int tsrl_default_provider_init(const TSRL_CORE_HANDLE* handle,
                                             const TSRL_DISPATCH* in, const TSRL_DISPATCH** out,
                                             void** provctx);
[[nodiscard]] int tsrl_base_provider_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in,
                                          const TSRL_DISPATCH** out, void** provctx);
[[nodiscard]] int tsrl_null_provider_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in,
                                          const TSRL_DISPATCH** out, void** provctx);
// The legacy provider makes a child library context of the one it is loaded into.
[[nodiscard]] int tsrl_legacy_provider_init(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in,
                                            const TSRL_DISPATCH** out, void** provctx);
extern const TSRL_DISPATCH tsrl_legacy_provider_dispatch[];
