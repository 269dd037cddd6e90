// The provider context: borrowed references only, so freeing it frees nothing else.
#include "internal/provider_ctx.h"

#include "internal/mem.h"

// Allocates one zero-filled record and gives guarded access to the pointers kept in it. A getter
// called before its setter therefore returns null, a setter ignores a null context and a getter
// answers null for one. The setters only store the pointer, so the caller keeps the object alive.
PROV_CTX* tsrl_prov_ctx_new() { return static_cast<PROV_CTX*>(TSRL_zalloc(sizeof(PROV_CTX))); }

void tsrl_prov_ctx_free(PROV_CTX* ctx) { TSRL_free(ctx); }

void tsrl_prov_ctx_set0_libctx(PROV_CTX* ctx, TSRL_LIB_CTX* libctx) {
  if (ctx != nullptr) ctx->libctx = libctx;
}

void tsrl_prov_ctx_set0_handle(PROV_CTX* ctx, const TSRL_CORE_HANDLE* handle) {
  if (ctx != nullptr) ctx->handle = handle;
}

void tsrl_prov_ctx_set0_core_bio_method(PROV_CTX* ctx, BIO_METHOD* corebiometh) {
  if (ctx != nullptr) ctx->corebiometh = corebiometh;
}

TSRL_LIB_CTX* tsrl_prov_ctx_get0_libctx(PROV_CTX* ctx) {
  return ctx != nullptr ? ctx->libctx : nullptr;
}

const TSRL_CORE_HANDLE* tsrl_prov_ctx_get0_handle(PROV_CTX* ctx) {
  return ctx != nullptr ? ctx->handle : nullptr;
}

BIO_METHOD* tsrl_prov_ctx_get0_core_bio_method(PROV_CTX* ctx) {
  return ctx != nullptr ? ctx->corebiometh : nullptr;
}
