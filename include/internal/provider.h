// Provider objects and the provider store of a library context, as the core sees them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/opener_static.h"
#include "tessrel/core.h"
#include "tessrel/crypto.h"
#include "tessrel/provider.h"

// A name/value pair of configured provider parameters; both strings owned.
struct INFOPAIR {
  char* name;
  char* value;
};

// A description of a provider that may be loaded by name.
struct TSRL_PROVIDER_INFO {
  const char* name;
  const char* path;
  TSRL_provider_init_fn* init;
  TESSREL_STACK* parameters;  // of INFOPAIR, or null
  uint32_t is_fallback : 1;
};

// The built-in providers, ended by an entry without a name.
extern const TSRL_PROVIDER_INFO tsrl_predefined_providers[];

// One child context's callbacks, kept in the parent store.
struct TSRL_PROVIDER_CHILD_CB {
  const TSRL_CORE_HANDLE* prov;
  int (*create_cb)(const TSRL_CORE_HANDLE* provider, void* cbdata);
  int (*remove_cb)(const TSRL_CORE_HANDLE* provider, void* cbdata);
  int (*global_props_cb)(const char* props, void* cbdata);
  void* cbdata;
};

// How references and activations of a child provider reach its parent. The child-provider
// module supplies both; without it, a child has nothing to pass on.
struct ProviderChildLinks {
  int (*up_ref_parent)(TSRL_PROVIDER* prov, int activate);
  int (*free_parent)(TSRL_PROVIDER* prov, int deactivate);
};
extern tsrl::frame::OpenerStatic<ProviderChildLinks> g_provider_child_links;

typedef struct dso_st DSO;

// Objects.
[[nodiscard]] TSRL_PROVIDER* tsrl_provider_new(TSRL_LIB_CTX* libctx, const char* name,
                                               TSRL_provider_init_fn* init_function,
                                               TSRL_PARAM* params, int noconfig);
[[nodiscard]] TSRL_PROVIDER* tsrl_provider_find(TSRL_LIB_CTX* libctx, const char* name,
                                                int noconfig);
[[nodiscard]] int tsrl_provider_up_ref(TSRL_PROVIDER* prov);
void tsrl_provider_free(TSRL_PROVIDER* prov);
[[nodiscard]] int tsrl_provider_add_to_store(TSRL_PROVIDER* prov, TSRL_PROVIDER** actualprov,
                                             int retain_fallbacks);
[[nodiscard]] int tsrl_provider_activate(TSRL_PROVIDER* prov, int upcalls, int aschild);
[[nodiscard]] int tsrl_provider_deactivate(TSRL_PROVIDER* prov, int removechildren);
[[nodiscard]] int tsrl_provider_disable_fallback_loading(TSRL_LIB_CTX* libctx);
[[nodiscard]] int tsrl_provider_doall_activated(TSRL_LIB_CTX* libctx,
                                                int (*cb)(TSRL_PROVIDER* provider, void* cbdata),
                                                void* cbdata);
[[nodiscard]] int tsrl_provider_self_test(const TSRL_PROVIDER* prov);
[[nodiscard]] int tsrl_provider_cmp(const TSRL_PROVIDER* const* a, const TSRL_PROVIDER* const* b);

// Settings made before activation.
[[nodiscard]] int tsrl_provider_set_module_path(TSRL_PROVIDER* prov, const char* module_path);
[[nodiscard]] int tsrl_provider_add_parameter(TSRL_PROVIDER* prov, const char* name,
                                              const char* value);
[[nodiscard]] int tsrl_provider_info_add_parameter(TSRL_PROVIDER_INFO* provinfo, const char* name,
                                                   const char* value);
[[nodiscard]] int tsrl_provider_info_add_to_store(TSRL_LIB_CTX* libctx, TSRL_PROVIDER_INFO* entry);
void tsrl_provider_info_clear(TSRL_PROVIDER_INFO* info);

// Each operation's algorithms are constructed into the permanent store once per provider.
[[nodiscard]] int tsrl_provider_set_operation_bit(TSRL_PROVIDER* provider, size_t bitnum);
[[nodiscard]] int tsrl_provider_test_operation_bit(TSRL_PROVIDER* provider, size_t bitnum,
                                                   int* result);

// Children and default properties.
[[nodiscard]] int tsrl_provider_default_props_update(TSRL_LIB_CTX* libctx, const char* props);
[[nodiscard]] int tsrl_provider_register_child_cb(
    const TSRL_CORE_HANDLE* handle,
    int (*create_cb)(const TSRL_CORE_HANDLE* provider, void* cbdata),
    int (*remove_cb)(const TSRL_CORE_HANDLE* provider, void* cbdata),
    int (*global_props_cb)(const char* props, void* cbdata), void* cbdata);
void tsrl_provider_deregister_child_cb(const TSRL_CORE_HANDLE* handle);

// Fields.
const char* tsrl_provider_name(const TSRL_PROVIDER* prov);
TSRL_LIB_CTX* tsrl_provider_libctx(const TSRL_PROVIDER* prov);
void* tsrl_provider_ctx(const TSRL_PROVIDER* prov);
void* tsrl_provider_prov_ctx(const TSRL_PROVIDER* prov);
[[nodiscard]] const TSRL_DISPATCH* tsrl_provider_get0_dispatch(const TSRL_PROVIDER* prov);
const DSO* tsrl_provider_dso(const TSRL_PROVIDER* prov);
const char* tsrl_provider_module_name(const TSRL_PROVIDER* prov);
const char* tsrl_provider_module_path(const TSRL_PROVIDER* prov);
[[nodiscard]] int tsrl_provider_is_child(const TSRL_PROVIDER* prov);
[[nodiscard]] const TSRL_CORE_HANDLE* tsrl_provider_get_parent(const TSRL_PROVIDER* prov);
[[nodiscard]] int tsrl_provider_set_child(TSRL_PROVIDER* prov, const TSRL_CORE_HANDLE* handle);
void tsrl_provider_teardown(const TSRL_PROVIDER* prov);

// The provider's error library number, and its configured parameters in order.
[[nodiscard]] int tsrl_provider_error_lib(const TSRL_PROVIDER* prov);
[[nodiscard]] int tsrl_provider_num_parameters(const TSRL_PROVIDER* prov);
const INFOPAIR* tsrl_provider_parameter(const TSRL_PROVIDER* prov, int i);

// The dispatch table the core hands to every provider's init function.
extern const TSRL_DISPATCH tsrl_core_dispatch[];

// The store: the library context's constructor and destructor.
[[nodiscard]] void* tsrl_provider_store_new(TSRL_LIB_CTX* ctx);
void tsrl_provider_store_free(void* store);
