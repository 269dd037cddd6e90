// The scaffolding the provider GCM and CCM ciphers share: templates over a cipher's own context
// type (the framework context first, then the cipher's key schedule) for the free, duplicate,
// constructor and parameter getter, and the dispatch table of the framework's operations.
#pragma once

#include <cstddef>
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/ciphercommon_aead.h"
#include "internal/core_dispatch.h"
#include "internal/mem.h"

namespace tsrl::cipher_table {

template <typename Ctx>
void aead_free_context(void* vctx) {
  if (vctx != nullptr) TSRL_clear_free(vctx, sizeof(Ctx));
}

// A byte copy; a keyed mode state is then aimed at the copy's own schedule.
template <typename Ctx, auto Schedule>
void* gcm_dup_context(void* vctx) {
  auto* in = static_cast<Ctx*>(vctx);
  if (!tsrl_prov_is_running() || in == nullptr) return nullptr;
  auto* out = static_cast<Ctx*>(TSRL_malloc(sizeof(*in)));
  if (out == nullptr) return nullptr;
  std::memcpy(out, in, sizeof(*in));
  if (out->base.gcm.key != nullptr) out->base.gcm.key = &(out->*Schedule);
  return out;
}

template <typename Ctx, auto Schedule>
void* ccm_dup_context(void* vctx) {
  auto* in = static_cast<Ctx*>(vctx);
  if (!tsrl_prov_is_running() || in == nullptr) return nullptr;
  auto* out = static_cast<Ctx*>(TSRL_malloc(sizeof(*in)));
  if (out == nullptr) return nullptr;
  std::memcpy(out, in, sizeof(*in));
  if (out->base.ccm_ctx.key != nullptr) out->base.ccm_ctx.key = &(out->*Schedule);
  return out;
}

inline constexpr uint64_t kAeadFlags = kCipherFlagAead | kCipherFlagCustomIv;

template <typename Ctx, size_t Kbits, const PROV_GCM_HW* Hw>
struct Gcm {
  static void* newctx(void* provctx) {
    if (!tsrl_prov_is_running()) return nullptr;
    auto* ctx = static_cast<Ctx*>(TSRL_zalloc(sizeof(Ctx)));
    if (ctx != nullptr) tsrl_gcm_initctx(provctx, &ctx->base, Kbits, Hw);
    return ctx;
  }
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_cipher_generic_get_params(params, kModeGcm, kAeadFlags, Kbits, 8, 96);
  }
  static void* dupctx(void* vctx) { return gcm_dup_context<Ctx, &Ctx::ks_storage>(vctx); }
};

template <typename Ctx, size_t Kbits, const PROV_CCM_HW* Hw>
struct Ccm {
  static void* newctx(void*) {
    if (!tsrl_prov_is_running()) return nullptr;
    auto* ctx = static_cast<Ctx*>(TSRL_zalloc(sizeof(Ctx)));
    if (ctx != nullptr) tsrl_ccm_initctx(&ctx->base, Kbits, Hw);
    return ctx;
  }
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_cipher_generic_get_params(params, kModeCcm, kAeadFlags, Kbits, 8, 96);
  }
  static void* dupctx(void* vctx) { return ccm_dup_context<Ctx, &Ctx::ks_storage>(vctx); }
};

}  // namespace tsrl::cipher_table

// One GCM or CCM dispatch table tsrl_<name>_functions over the framework of `prefix` (gcm, ccm):
// Alg is a Gcm or Ccm instance above (or any type with the same members) for context type Ctx.
#define TSRL_CIPHER_AEAD_TABLE(name, Alg, prefix, Ctx)                                         \
  extern const TSRL_DISPATCH tsrl_##name##_functions[] = {                                     \
      TSRL_DISPATCH_ENTRY(kCipherFuncNewctx, Alg::newctx),                                     \
      TSRL_DISPATCH_ENTRY(kCipherFuncEncryptInit, tsrl_##prefix##_einit),                      \
      TSRL_DISPATCH_ENTRY(kCipherFuncDecryptInit, tsrl_##prefix##_dinit),                      \
      TSRL_DISPATCH_ENTRY(kCipherFuncUpdate, tsrl_##prefix##_stream_update),                   \
      TSRL_DISPATCH_ENTRY(kCipherFuncFinal, tsrl_##prefix##_stream_final),                     \
      TSRL_DISPATCH_ENTRY(kCipherFuncCipher, tsrl_##prefix##_cipher),                          \
      TSRL_DISPATCH_ENTRY(kCipherFuncFreectx, tsrl::cipher_table::aead_free_context<Ctx>),     \
      TSRL_DISPATCH_ENTRY(kCipherFuncDupctx, Alg::dupctx),                                     \
      TSRL_DISPATCH_ENTRY(kCipherFuncGetParams, Alg::get_params),                              \
      TSRL_DISPATCH_ENTRY(kCipherFuncGetCtxParams, tsrl_##prefix##_get_ctx_params),            \
      TSRL_DISPATCH_ENTRY(kCipherFuncSetCtxParams, tsrl_##prefix##_set_ctx_params),            \
      TSRL_DISPATCH_ENTRY(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),     \
      TSRL_DISPATCH_ENTRY(kCipherFuncGettableCtxParams, tsrl_cipher_aead_gettable_ctx_params), \
      TSRL_DISPATCH_ENTRY(kCipherFuncSettableCtxParams, tsrl_cipher_aead_settable_ctx_params), \
      {0, nullptr},                                                                            \
  };
