// TLS1-PRF, HKDF and SCRYPT run as key exchanges: the key is the empty KDF key, and every input
// travels as context parameters, passed unchanged to a KDF context of the same name.
#include <cstdint>

#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/counted_ref.h"
#include "internal/err_raise.h"
#include "internal/mac_key.h"
#include "internal/mem.h"
#include "internal/prov_exchange.h"
#include "internal/provider_ctx.h"
#include "internal/secret_buf.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace {

// A record of the library allocator (tsrl::new_record): its members let go of what they hold.
struct KdfExchCtx {
  PROV_CTX* provctx = nullptr;  // borrowed
  EVP_KDF_CTX* kdfctx = nullptr;
  tsrl::CountedRef<PROV_KDF_KEY, tsrl_kdf_key_up_ref, tsrl_kdf_key_free> key;  // once init ran

  KdfExchCtx() = default;
  KdfExchCtx(const KdfExchCtx&) = delete;
  KdfExchCtx& operator=(const KdfExchCtx&) = delete;
  ~KdfExchCtx() { EVP_KDF_CTX_free(kdfctx); }
};

void* kdf_newctx(void* vprovctx, const char* name) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* provctx = static_cast<PROV_CTX*>(vprovctx);
  auto* ctx = tsrl::new_record<KdfExchCtx>();
  if (ctx == nullptr) return nullptr;
  ctx->provctx = provctx;
  EVP_KDF* kdf = EVP_KDF_fetch(tsrl_prov_ctx_get0_libctx(provctx), name, nullptr);
  if (kdf != nullptr) ctx->kdfctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);  // the KDF context holds its own reference
  if (ctx->kdfctx == nullptr) {
    tsrl::free_record(ctx);
    return nullptr;
  }
  return ctx;
}

void* tls1prf_newctx(void* provctx) { return kdf_newctx(provctx, "TLS1-PRF"); }
void* hkdf_newctx(void* provctx) { return kdf_newctx(provctx, "HKDF"); }
void* scrypt_newctx(void* provctx) { return kdf_newctx(provctx, "SCRYPT"); }

int kdf_init(void* vctx, void* vkey, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<KdfExchCtx*>(vctx);
  auto* key = static_cast<PROV_KDF_KEY*>(vkey);
  if (!tsrl_prov_is_running() || ctx == nullptr || key == nullptr || !ctx->key.take(key)) return 0;
  return EVP_KDF_CTX_set_params(ctx->kdfctx, params);
}

int kdf_derive(void* vctx, unsigned char* secret, size_t* secretlen, size_t outlen) {
  auto* ctx = static_cast<KdfExchCtx*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr || secretlen == nullptr) return 0;
  const size_t kdfsize = EVP_KDF_CTX_get_kdf_size(ctx->kdfctx);
  if (secret == nullptr) {
    *secretlen = kdfsize;
    return 1;
  }
  // A KDF of variable output (SIZE_MAX) fills the whole buffer; a fixed one exactly its size.
  size_t len = outlen;
  if (kdfsize != SIZE_MAX) {
    if (outlen < kdfsize) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
    len = kdfsize;
  }
  if (EVP_KDF_derive(ctx->kdfctx, secret, len, nullptr) <= 0) return 0;
  *secretlen = len;
  return 1;
}

void kdf_freectx(void* vctx) { tsrl::free_record(static_cast<KdfExchCtx*>(vctx)); }

void* kdf_dupctx(void* vsrc) {
  const auto* src = static_cast<const KdfExchCtx*>(vsrc);
  if (!tsrl_prov_is_running() || src == nullptr) return nullptr;
  auto* dst = tsrl::new_record<KdfExchCtx>();
  if (dst == nullptr) return nullptr;
  dst->provctx = src->provctx;
  dst->kdfctx = EVP_KDF_CTX_dup(src->kdfctx);
  if (dst->kdfctx == nullptr) {
    kdf_freectx(dst);
    return nullptr;
  }
  if (!dst->key.copy_from(src->key)) {
    kdf_freectx(dst);
    return TSRL_FAIL(nullptr, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
  }
  return dst;
}

int kdf_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<KdfExchCtx*>(vctx);
  return EVP_KDF_CTX_set_params(ctx->kdfctx, params);
}

int kdf_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<KdfExchCtx*>(vctx);
  return EVP_KDF_CTX_get_params(ctx->kdfctx, params);
}

// The parameter lists are the KDF's own, looked up in the provider context's library context.
const TSRL_PARAM* kdf_ctx_params(void* vprovctx, const char* name, bool settable) {
  EVP_KDF* kdf =
      EVP_KDF_fetch(tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(vprovctx)), name, nullptr);
  if (kdf == nullptr) return nullptr;
  const TSRL_PARAM* list =
      settable ? EVP_KDF_settable_ctx_params(kdf) : EVP_KDF_gettable_ctx_params(kdf);
  EVP_KDF_free(kdf);
  return list;
}

#define TSRL_KDF_PARAM_LISTS(prefix, name)                            \
  const TSRL_PARAM* prefix##_settable_ctx_params(void*, void* pctx) { \
    return kdf_ctx_params(pctx, name, true);                          \
  }                                                                   \
  const TSRL_PARAM* prefix##_gettable_ctx_params(void*, void* pctx) { \
    return kdf_ctx_params(pctx, name, false);                         \
  }

TSRL_KDF_PARAM_LISTS(tls1prf, "TLS1-PRF")
TSRL_KDF_PARAM_LISTS(hkdf, "HKDF")
TSRL_KDF_PARAM_LISTS(scrypt, "SCRYPT")

#define TSRL_KDF_KEYEXCH_TABLE(prefix)                                                            \
  {                                                                                               \
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_NEWCTX, prefix##_newctx),                               \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_INIT, kdf_init),                                    \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_DERIVE, kdf_derive),                                \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_FREECTX, kdf_freectx),                              \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_DUPCTX, kdf_dupctx),                                \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_SET_CTX_PARAMS, kdf_set_ctx_params),                \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_SETTABLE_CTX_PARAMS, prefix##_settable_ctx_params), \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_GET_CTX_PARAMS, kdf_get_ctx_params),                \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_GETTABLE_CTX_PARAMS, prefix##_gettable_ctx_params), \
    {                                                                                             \
      0, nullptr                                                                                  \
    }                                                                                             \
  }

}  // namespace

const TSRL_DISPATCH tsrl_tls1prf_keyexch_functions[] = TSRL_KDF_KEYEXCH_TABLE(tls1prf);
const TSRL_DISPATCH tsrl_hkdf_keyexch_functions[] = TSRL_KDF_KEYEXCH_TABLE(hkdf);
const TSRL_DISPATCH tsrl_scrypt_keyexch_functions[] = TSRL_KDF_KEYEXCH_TABLE(scrypt);
