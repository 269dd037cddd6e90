// Compression contexts over a caller's method. No method is built in: brotli, zlib and zstd are
// not part of this library.
#include "internal/bridge.h"
#include "internal/comp.h"
#include "internal/mem.h"
#include "tessrel/stack.h"

extern "C" {

COMP_METHOD* COMP_brotli() { return nullptr; }
COMP_METHOD* COMP_brotli_oneshot() { return nullptr; }
COMP_METHOD* COMP_zlib() { return nullptr; }
COMP_METHOD* COMP_zlib_oneshot() { return nullptr; }
COMP_METHOD* COMP_zstd() { return nullptr; }
COMP_METHOD* COMP_zstd_oneshot() { return nullptr; }
const BIO_METHOD* BIO_f_brotli() { return nullptr; }
const BIO_METHOD* BIO_f_zlib() { return nullptr; }
const BIO_METHOD* BIO_f_zstd() { return nullptr; }

COMP_CTX* COMP_CTX_new(COMP_METHOD* meth) {
  if (!meth) return nullptr;
  auto* ctx = static_cast<COMP_CTX*>(TSRL_zalloc(sizeof(COMP_CTX)));
  if (!ctx) return nullptr;
  ctx->meth = meth;
  if (meth->init && !tsrl::bridge::call(meth->init, ctx)) {
    TSRL_free(ctx);
    return nullptr;
  }
  return ctx;
}

void COMP_CTX_free(COMP_CTX* ctx) {
  if (!ctx) return;
  if (ctx->meth && ctx->meth->finish) tsrl::bridge::call(ctx->meth->finish, ctx);
  TSRL_free(ctx);
}

const COMP_METHOD* COMP_CTX_get_method(const COMP_CTX* ctx) { return ctx->meth; }
int COMP_CTX_get_type(const COMP_CTX* comp) { return comp->meth ? comp->meth->type : 0; }
int COMP_get_type(const COMP_METHOD* meth) { return meth ? meth->type : 0; }
const char* COMP_get_name(const COMP_METHOD* meth) { return meth ? meth->name : nullptr; }

int COMP_compress_block(COMP_CTX* ctx, unsigned char* out, int olen, unsigned char* in, int ilen) {
  if (!ctx->meth || !ctx->meth->compress) return -1;
  long r = tsrl::bridge::call(ctx->meth->compress, ctx, out, static_cast<size_t>(olen), in,
                              static_cast<size_t>(ilen));
  if (r > 0) {
    ctx->compress_in += ilen;
    ctx->compress_out += r;
  }
  return static_cast<int>(r);
}

int COMP_expand_block(COMP_CTX* ctx, unsigned char* out, int olen, unsigned char* in, int ilen) {
  if (!ctx->meth || !ctx->meth->expand) return -1;
  long r = tsrl::bridge::call(ctx->meth->expand, ctx, out, static_cast<size_t>(olen), in,
                              static_cast<size_t>(ilen));
  if (r > 0) {
    ctx->expand_in += ilen;
    ctx->expand_out += r;
  }
  return static_cast<int>(r);
}

}  // extern "C"

namespace {

int compare_by_id(const SSL_COMP_st* const* a, const SSL_COMP_st* const* b) {
  return (*a)->id - (*b)->id;
}

}  // namespace

TESSREL_STACK* tsrl_load_builtin_compressions() {
  TESSREL_STACK* methods = TESSREL_sk_new(reinterpret_cast<TESSREL_sk_compfunc>(&compare_by_id));
  COMP_METHOD* zlib = COMP_zlib();
  if (methods && zlib && COMP_get_type(zlib) != 0) {
    auto* comp = static_cast<SSL_COMP_st*>(TSRL_malloc(sizeof(SSL_COMP_st)));
    if (comp) {
      *comp = SSL_COMP_st{1, zlib->name, zlib};
      if (!TESSREL_sk_push(methods, comp)) TSRL_free(comp);
    }
  }
  return methods;
}

void tsrl_free_compression_methods_int(TESSREL_STACK* methods) {
  TESSREL_sk_pop_free(methods, [](void* p) { TSRL_free(p); });
}

void tsrl_comp_brotli_cleanup() {}
void tsrl_comp_zlib_cleanup() {}
void tsrl_comp_zstd_cleanup() {}
