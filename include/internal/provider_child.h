// Child library contexts: a context made for a provider mirrors the activated providers of the
// context that loaded it, reaching the parent only through the core dispatch table.
#pragma once

#include "tessrel/core.h"
#include "tessrel/crypto.h"
#include "tessrel/provider.h"

// Child side.
[[nodiscard]] int tsrl_provider_init_as_child(TSRL_LIB_CTX* ctx, const TSRL_CORE_HANDLE* handle,
                                              const TSRL_DISPATCH* in);
void tsrl_provider_deinit_child(TSRL_LIB_CTX* ctx);

// How a child provider passes references and activations on to its parent provider.
[[nodiscard]] int tsrl_provider_up_ref_parent(TSRL_PROVIDER* prov, int activate);
[[nodiscard]] int tsrl_provider_free_parent(TSRL_PROVIDER* prov, int deactivate);

// The context's constructor and destructor of the child-provider data.
[[nodiscard]] void* tsrl_child_prov_ctx_new(TSRL_LIB_CTX* ctx);
void tsrl_child_prov_ctx_free(void* vgbl);
