// The scaffolding the provider block ciphers share: templates over a cipher's own context type
// (a PROV_CIPHER_CTX first, then its key schedule) for the context copy, free, duplicate and
// constructor, and the dispatch-list macros of the generic block and stream operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/ciphercommon.h"
#include "internal/core_dispatch.h"
#include "internal/mem.h"

namespace tsrl::cipher_table {

// A byte copy of the whole context, the schedule pointer then aimed at the copy's own schedule.
template <typename Ctx, auto Schedule>
void copy_context(PROV_CIPHER_CTX* dst, const PROV_CIPHER_CTX* src) {
  auto* d = reinterpret_cast<Ctx*>(dst);
  std::memcpy(d, src, sizeof(*d));
  dst->ks = &(d->*Schedule);
}

template <typename Ctx>
void free_context(void* vctx) {
  auto* ctx = static_cast<Ctx*>(vctx);
  if (ctx == nullptr) return;
  tsrl_cipher_generic_reset_ctx(&ctx->base);
  TSRL_clear_free(ctx, sizeof(*ctx));
}

// The hardware table's copy where it has one, else a byte copy (a context whose mode routines
// reach the schedule inside it); then a TLS MAC copy of its own where the source owns one.
template <typename Ctx>
void* dup_context(void* vctx) {
  auto* in = static_cast<Ctx*>(vctx);
  if (in == nullptr || !tsrl_prov_is_running()) return nullptr;
  auto* ret = static_cast<Ctx*>(TSRL_malloc(sizeof(Ctx)));
  if (ret == nullptr) return nullptr;
  if (in->base.hw->copyctx != nullptr)
    in->base.hw->copyctx(&ret->base, &in->base);
  else
    std::memcpy(ret, in, sizeof(*ret));
  if (!tsrl_cipher_generic_dup_tls_mac(&ret->base, &in->base)) {
    TSRL_clear_free(ret, sizeof(*ret));
    return nullptr;
  }
  return ret;
}

template <typename Ctx>
void* new_context(void* provctx, size_t kbits, size_t blkbits, size_t ivbits, unsigned int mode,
                  uint64_t flags, const PROV_CIPHER_HW* hw) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = static_cast<Ctx*>(TSRL_zalloc(sizeof(Ctx)));
  if (ctx != nullptr)
    tsrl_cipher_generic_initkey(ctx, kbits, blkbits, ivbits, mode, flags, hw, provctx);
  return ctx;
}

// One algorithm's constants: its constructor and parameter getter. CtxFlags are the flags the
// context is built with, where they differ from the ones the getter answers.
template <typename Ctx, size_t Kbits, size_t Blkbits, size_t Ivbits, unsigned int Mode,
          uint64_t Flags, const PROV_CIPHER_HW* Hw, uint64_t CtxFlags = Flags>
struct Alg {
  static void* newctx(void* provctx) {
    return new_context<Ctx>(provctx, Kbits, Blkbits, Ivbits, Mode, CtxFlags, Hw);
  }
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_cipher_generic_get_params(params, Mode, Flags, Kbits, Blkbits, Ivbits);
  }
};

}  // namespace tsrl::cipher_table

// The generic operations of a block-cipher table other than the update and final pair.
#define TSRL_CIPHER_GENERIC_COMMON(freectx, dupctx)                                               \
  TSRL_DISPATCH_ENTRY(kCipherFuncEncryptInit, tsrl_cipher_generic_einit),                         \
      TSRL_DISPATCH_ENTRY(kCipherFuncDecryptInit, tsrl_cipher_generic_dinit),                     \
      TSRL_DISPATCH_ENTRY(kCipherFuncCipher, tsrl_cipher_generic_cipher),                         \
      TSRL_DISPATCH_ENTRY(kCipherFuncFreectx, freectx),                                           \
      TSRL_DISPATCH_ENTRY(kCipherFuncDupctx, dupctx),                                             \
      TSRL_DISPATCH_ENTRY(kCipherFuncGetCtxParams, tsrl_cipher_generic_get_ctx_params),           \
      TSRL_DISPATCH_ENTRY(kCipherFuncSetCtxParams, tsrl_cipher_generic_set_ctx_params),           \
      TSRL_DISPATCH_ENTRY(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),        \
      TSRL_DISPATCH_ENTRY(kCipherFuncGettableCtxParams, tsrl_cipher_generic_gettable_ctx_params), \
      TSRL_DISPATCH_ENTRY(kCipherFuncSettableCtxParams, tsrl_cipher_generic_settable_ctx_params)

// The update and final pair: whole blocks with padding, or any length.
#define TSRL_CIPHER_BLOCK_UPDATE                                            \
  TSRL_DISPATCH_ENTRY(kCipherFuncUpdate, tsrl_cipher_generic_block_update), \
      TSRL_DISPATCH_ENTRY(kCipherFuncFinal, tsrl_cipher_generic_block_final)
#define TSRL_CIPHER_STREAM_UPDATE                                            \
  TSRL_DISPATCH_ENTRY(kCipherFuncUpdate, tsrl_cipher_generic_stream_update), \
      TSRL_DISPATCH_ENTRY(kCipherFuncFinal, tsrl_cipher_generic_stream_final)

#define TSRL_CIPHER_BLOCK_OPS(freectx, dupctx) \
  TSRL_CIPHER_GENERIC_COMMON(freectx, dupctx), TSRL_CIPHER_BLOCK_UPDATE
#define TSRL_CIPHER_STREAM_OPS(freectx, dupctx) \
  TSRL_CIPHER_GENERIC_COMMON(freectx, dupctx), TSRL_CIPHER_STREAM_UPDATE

// One dispatch table tsrl_<name>_functions: the constructor, the operations, the parameter getter.
#define TSRL_CIPHER_TABLE(name, newctx, get_params, ...)     \
  extern const TSRL_DISPATCH tsrl_##name##_functions[] = {   \
      TSRL_DISPATCH_ENTRY(kCipherFuncNewctx, newctx),        \
      __VA_ARGS__,                                           \
      TSRL_DISPATCH_ENTRY(kCipherFuncGetParams, get_params), \
      {0, nullptr},                                          \
  };
