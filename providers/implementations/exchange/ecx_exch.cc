// X25519 and X448 key exchange (RFC 7748 section 6): the shared secret of an own private key
// and a peer's public key, of exactly the key length.
#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/counted_ref.h"
#include "internal/ecx.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/prov_exchange.h"
#include "internal/secret_buf.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/params.h"

namespace {

using EcxKeyRef = tsrl::CountedRef<ECX_KEY, tsrl_ecx_key_up_ref, tsrl_ecx_key_free>;

// A record of the library allocator (tsrl::new_record): the keys let go of themselves.
struct EcxExchCtx {
  size_t keylen = 0;
  EcxKeyRef key;
  EcxKeyRef peerkey;
};

void* ecx_newctx(size_t keylen) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<EcxExchCtx>();
  if (ctx == nullptr) return nullptr;
  ctx->keylen = keylen;
  return ctx;
}

void* x25519_newctx(void*) { return ecx_newctx(X25519_KEYLEN); }
void* x448_newctx(void*) { return ecx_newctx(X448_KEYLEN); }

// Replaces the slot's key with key, which must be of the context's length and take a reference.
int hold_key(const EcxExchCtx* ctx, EcxKeyRef& slot, void* vkey) {
  auto* key = static_cast<ECX_KEY*>(vkey);
  if (key == nullptr || key->keylen != ctx->keylen || !slot.take(key))
    return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
  return 1;
}

int ecx_init(void* vctx, void* vkey, const TSRL_PARAM* /*params*/) {
  auto* ctx = static_cast<EcxExchCtx*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr) return 0;
  return hold_key(ctx, ctx->key, vkey);
}

int ecx_set_peer(void* vctx, void* vkey) {
  auto* ctx = static_cast<EcxExchCtx*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr) return 0;
  return hold_key(ctx, ctx->peerkey, vkey);
}

int ecx_derive(void* vctx, unsigned char* secret, size_t* secretlen, size_t outlen) {
  auto* ctx = static_cast<EcxExchCtx*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  return tsrl_ecx_compute_key(ctx->peerkey.get(), ctx->key.get(), ctx->keylen, secret, secretlen,
                              outlen);
}

void ecx_freectx(void* vctx) { tsrl::free_record(static_cast<EcxExchCtx*>(vctx)); }

void* ecx_dupctx(void* vsrc) {
  const auto* src = static_cast<const EcxExchCtx*>(vsrc);
  if (!tsrl_prov_is_running()) return nullptr;
  auto* dst = tsrl::new_record<EcxExchCtx>();
  if (dst == nullptr) return nullptr;
  dst->keylen = src->keylen;
  if (!dst->key.copy_from(src->key) || !dst->peerkey.copy_from(src->peerkey)) {
    tsrl::free_record(dst);
    return TSRL_FAIL(nullptr, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
  }
  return dst;
}

int ecx_get_ctx_params(void*, TSRL_PARAM*) { return 1; }

constexpr TSRL_PARAM kNone[] = {{nullptr, 0, nullptr, 0, 0}};
const TSRL_PARAM* ecx_gettable_ctx_params(void*, void*) { return kNone; }

#define TSRL_ECX_KEYEXCH_TABLE(newctx)                                                         \
  {                                                                                            \
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_NEWCTX, newctx),                                     \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_INIT, ecx_init),                                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_DERIVE, ecx_derive),                             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_SET_PEER, ecx_set_peer),                         \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_FREECTX, ecx_freectx),                           \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_DUPCTX, ecx_dupctx),                             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_GET_CTX_PARAMS, ecx_get_ctx_params),             \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_KEYEXCH_GETTABLE_CTX_PARAMS, ecx_gettable_ctx_params), { \
      0, nullptr                                                                               \
    }                                                                                          \
  }

}  // namespace

const TSRL_DISPATCH tsrl_x25519_keyexch_functions[] = TSRL_ECX_KEYEXCH_TABLE(x25519_newctx);
const TSRL_DISPATCH tsrl_x448_keyexch_functions[] = TSRL_ECX_KEYEXCH_TABLE(x448_newctx);
