// The provider context the default and base providers set up alike: the library context the
// core names for the handle, the handle itself, and a core BIO method of their own.
#include "internal/bridge.h"
#include "internal/builtin_providers.h"
#include "internal/provider_ctx.h"
#include "tessrel/core_dispatch.h"

int tsrl_prov_builtin_ctx_new(const TSRL_CORE_HANDLE* handle, const TSRL_DISPATCH* in,
                              void** provctx) {
  *provctx = nullptr;
  TSRL_CORE_CTX* (*c_get_libctx)(const TSRL_CORE_HANDLE*) = nullptr;
  for (const TSRL_DISPATCH* f = in; f->function_id != 0; ++f)
    if (f->function_id == TSRL_FUNC_CORE_GET_LIBCTX && c_get_libctx == nullptr)
      c_get_libctx = reinterpret_cast<TSRL_CORE_CTX* (*)(const TSRL_CORE_HANDLE*)>(f->function);
  if (c_get_libctx == nullptr) return 0;

  PROV_CTX* ctx = tsrl_prov_ctx_new();
  BIO_METHOD* corebiometh = ctx != nullptr ? tsrl_prov_core_bio_method_new() : nullptr;
  if (corebiometh == nullptr) {
    tsrl_prov_ctx_free(ctx);
    return 0;
  }
  tsrl_prov_ctx_set0_libctx(
      ctx, reinterpret_cast<TSRL_LIB_CTX*>(tsrl::bridge::call(c_get_libctx, handle)));
  tsrl_prov_ctx_set0_handle(ctx, handle);
  tsrl_prov_ctx_set0_core_bio_method(ctx, corebiometh);
  *provctx = ctx;
  return 1;
}

void tsrl_prov_builtin_teardown(void* provctx) {
  auto* ctx = static_cast<PROV_CTX*>(provctx);
  BIO_meth_free(tsrl_prov_ctx_get0_core_bio_method(ctx));
  tsrl_prov_ctx_free(ctx);
}
