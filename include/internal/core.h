// Algorithm iteration over the activated providers and the generic construction of fetched
// methods, shared by every method kind.
#pragma once

#include "internal/namemap.h"
#include "internal/property.h"
#include "internal/provider.h"
#include "tessrel/core.h"

// The seven operations through which a method kind builds and stores its methods. A null store
// means the permanent store of the caller's library context.
struct TSRL_METHOD_CONSTRUCT_METHOD {
  void* (*get_temp_store)(void* data);
  int (*reserve_store)(void* store, void* data);
  int (*unreserve_store)(void* store, void* data);
  void* (*get)(void* store, const TSRL_PROVIDER** prov, void* data);
  int (*put)(void* store, void* method, const TSRL_PROVIDER* prov, const char* name,
             const char* propdef, void* data);
  void* (*construct)(const TSRL_ALGORITHM* algodef, TSRL_PROVIDER* prov, void* data);
  void (*destruct)(void* method, void* data);
};

using TSRL_ALGORITHM_CONDITION_FN = int (*)(TSRL_PROVIDER* provider, int operation_id, int no_store,
                                            void* data, int* result);

void tsrl_algorithm_do_all(
    TSRL_LIB_CTX* libctx, int operation_id, TSRL_PROVIDER* provider,
    TSRL_ALGORITHM_CONDITION_FN pre, int (*reserve_store)(int no_store, void* data),
    void (*fn)(TSRL_PROVIDER* provider, const TSRL_ALGORITHM* algo, int no_store, void* data),
    int (*unreserve_store)(void* data), TSRL_ALGORITHM_CONDITION_FN post, void* data);

// A new copy of the first of the record's colon-separated names, or null.
char* tsrl_algorithm_first_name(const TSRL_ALGORITHM* algo);

void* tsrl_method_construct(TSRL_LIB_CTX* ctx, int operation_id, TSRL_PROVIDER** provider_rw,
                            int force_store, const TSRL_METHOD_CONSTRUCT_METHOD* mcm,
                            void* mcm_data);
[[nodiscard]] int tsrl_method_construct_precondition(TSRL_PROVIDER* provider, int operation_id,
                                                     int no_store, void* cbdata, int* result);
[[nodiscard]] int tsrl_method_construct_postcondition(TSRL_PROVIDER* provider, int operation_id,
                                                      int no_store, void* cbdata, int* result);

// The library context's members that the provider core builds, in the form of its member table.
[[nodiscard]] void* tsrl_lib_ctx_method_store_new(TSRL_LIB_CTX* ctx);
void tsrl_lib_ctx_method_store_free(void* store);
[[nodiscard]] void* tsrl_lib_ctx_namemap_new(TSRL_LIB_CTX* ctx);
void tsrl_lib_ctx_namemap_free(void* namemap);
