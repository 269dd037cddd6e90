// KDF contexts: creation on a fetched method, duplication, reset, the size query, derive and
// the parameter calls.
#include "internal/evp.h"
#include "internal/mem.h"
#include "internal/provider.h"
#include "tessrel/params.h"

extern "C" {

// Returns a context that holds its own reference on kdf, so the caller may free its reference
// straight away. A null kdf gives null without raising an error here.
EVP_KDF_CTX* EVP_KDF_CTX_new(EVP_KDF* kdf) {
  if (kdf == nullptr) return nullptr;
  auto* ctx = static_cast<EVP_KDF_CTX*>(TSRL_zalloc(sizeof(EVP_KDF_CTX)));
  // The steps stop at the first failure, so the clean-up may meet a null ctx, a null algctx, or
  // live state whose method could not be referenced.
  if (ctx == nullptr ||
      (ctx->algctx = evp_call_op(kdf, kdf->newctx, tsrl_provider_ctx(kdf->prov))) == nullptr ||
      !EVP_KDF_up_ref(kdf)) {
    ERR_raise(ERR_LIB_EVP, ERR_R_EVP_LIB);
    if (ctx != nullptr) evp_call_op(kdf, kdf->freectx, ctx->algctx);
    TSRL_free(ctx);
    return nullptr;
  }
  ctx->meth = kdf;
  return ctx;
}

EVP_KDF_CTX* EVP_KDF_CTX_dup(const EVP_KDF_CTX* src) {
  // Duplication needs the provider's help, since its state cannot be copied from outside; a method
  // without dupctx gives null.
  if (src == nullptr || src->algctx == nullptr || src->meth->dupctx == nullptr) return nullptr;
  auto* dst = static_cast<EVP_KDF_CTX*>(TSRL_malloc(sizeof(EVP_KDF_CTX)));
  if (dst == nullptr) return nullptr;
  *dst = *src;
  // Until dupctx has run, dst still points at the state of src. A failure here therefore frees
  // just the memory, as EVP_KDF_CTX_free would release the source's state too.
  if (!EVP_KDF_up_ref(dst->meth)) {
    TSRL_free(dst);
    return TSRL_FAIL(nullptr, ERR_LIB_EVP, ERR_R_EVP_LIB);
  }
  dst->algctx = evp_call_op(src->meth, src->meth->dupctx, src->algctx);
  if (dst->algctx == nullptr) {
    // By now dst holds a method reference and its algctx is null, so the normal release applies
    // and leaves src alone.
    EVP_KDF_CTX_free(dst);
    return nullptr;
  }
  return dst;
}

void EVP_KDF_CTX_free(EVP_KDF_CTX* ctx) {
  if (ctx == nullptr) return;
  // freectx is called through the method, so the method's reference is dropped only afterwards.
  evp_call_op(ctx->meth, ctx->meth->freectx, ctx->algctx);
  ctx->algctx = nullptr;
  EVP_KDF_free(ctx->meth);
  TSRL_free(ctx);
}

const EVP_KDF* EVP_KDF_CTX_kdf(EVP_KDF_CTX* ctx) { return ctx != nullptr ? ctx->meth : nullptr; }

void EVP_KDF_CTX_reset(EVP_KDF_CTX* ctx) {
  if (ctx == nullptr) return;
  // reset is optional; without it the context keeps its settings and the caller is not told.
  if (ctx->meth->reset != nullptr) evp_call_op(ctx->meth, ctx->meth->reset, ctx->algctx);
}

// A context query that succeeds is final even if it leaves s at 0. The result is also 0 when
// neither query works, so 0 is not a usable length.
size_t EVP_KDF_CTX_get_kdf_size(EVP_KDF_CTX* ctx) {
  if (ctx == nullptr) return 0;
  size_t s = 0;
  TSRL_PARAM params[] = {TSRL_PARAM_construct_size_t("size", &s), TSRL_PARAM_construct_end()};
  // A failing context query falls back to the method's own "size".
  if (ctx->meth->get_ctx_params != nullptr &&
      evp_call_op(ctx->meth, ctx->meth->get_ctx_params, ctx->algctx, params) != 0)
    return s;
  if (ctx->meth->get_params != nullptr &&
      evp_call_op(ctx->meth, ctx->meth->get_params, params) != 0)
    return s;
  return 0;
}

int EVP_KDF_derive(EVP_KDF_CTX* ctx, unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  if (ctx == nullptr) return 0;
  // derive needs no null test because evp_kdf_from_algorithm refuses a record without it.
  return evp_call_op(ctx->meth, ctx->meth->derive, ctx->algctx, key, keylen, params);
}

int EVP_KDF_CTX_get_params(EVP_KDF_CTX* ctx, TSRL_PARAM params[]) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  // With no getter the result is 1 and params is left as it was, so success does not show that a
  // value was filled in.
  if (ctx->meth->get_ctx_params == nullptr) return 1;
  return evp_call_op(ctx->meth, ctx->meth->get_ctx_params, ctx->algctx, params);
}

int EVP_KDF_CTX_set_params(EVP_KDF_CTX* ctx, const TSRL_PARAM params[]) {
  if (ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, ERR_R_PASSED_NULL_PARAMETER);
  // Likewise 1 here may mean that the parameters were ignored.
  if (ctx->meth->set_ctx_params == nullptr) return 1;
  return evp_call_op(ctx->meth, ctx->meth->set_ctx_params, ctx->algctx, params);
}

const TSRL_PARAM* EVP_KDF_CTX_gettable_params(EVP_KDF_CTX* ctx) {
  if (ctx == nullptr || ctx->meth->gettable_ctx_params == nullptr) return nullptr;
  return evp_call_op(ctx->meth, ctx->meth->gettable_ctx_params, ctx->algctx,
                     tsrl_provider_ctx(ctx->meth->prov));
}

const TSRL_PARAM* EVP_KDF_CTX_settable_params(EVP_KDF_CTX* ctx) {
  if (ctx == nullptr || ctx->meth->settable_ctx_params == nullptr) return nullptr;
  return evp_call_op(ctx->meth, ctx->meth->settable_ctx_params, ctx->algctx,
                     tsrl_provider_ctx(ctx->meth->prov));
}

}  // extern "C"
