// The library context's members that the provider core builds, adapted to the context's table of
// constructors and destructors.
#include "internal/core.h"

void* tsrl_lib_ctx_method_store_new(TSRL_LIB_CTX* ctx) { return tsrl_method_store_new(ctx); }

void tsrl_lib_ctx_method_store_free(void* store) {
  tsrl_method_store_free(static_cast<TSRL_METHOD_STORE*>(store));
}

void* tsrl_lib_ctx_namemap_new(TSRL_LIB_CTX* ctx) { return tsrl_namemap_new_for_context(ctx); }

void tsrl_lib_ctx_namemap_free(void* namemap) {
  tsrl_namemap_free_for_context(static_cast<TSRL_NAMEMAP*>(namemap));
}
