// X25519 and X448 key exchange (RFC 7748 section 6): the shared secret of an own private key
// and a peer's public key, of exactly the key length.
#include <utility>

#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/ecx.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/prov_exchange.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/err.h"
#include "tessrel/params.h"

namespace {

struct EcxExchCtx {
  size_t keylen;
  ECX_KEY* key;
  ECX_KEY* peerkey;
};

void* ecx_newctx(size_t keylen) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = static_cast<EcxExchCtx*>(TSRL_zalloc(sizeof(EcxExchCtx)));
  if (ctx == nullptr) return nullptr;
  ctx->keylen = keylen;
  return ctx;
}

void* x25519_newctx(void*) { return ecx_newctx(X25519_KEYLEN); }
void* x448_newctx(void*) { return ecx_newctx(X448_KEYLEN); }

// Replaces *slot with key, which must be of the context's length and take a reference.
int hold_key(const EcxExchCtx* ctx, ECX_KEY** slot, void* vkey) {
  auto* key = static_cast<ECX_KEY*>(vkey);
  if (key == nullptr || key->keylen != ctx->keylen || tsrl_ecx_key_up_ref(key) == 0)
    return TSRL_FAIL(0, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
  tsrl_ecx_key_free(*slot);
  *slot = key;
  return 1;
}

int ecx_init(void* vctx, void* vkey, const TSRL_PARAM* /*params*/) {
  auto* ctx = static_cast<EcxExchCtx*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr) return 0;
  return hold_key(ctx, &ctx->key, vkey);
}

int ecx_set_peer(void* vctx, void* vkey) {
  auto* ctx = static_cast<EcxExchCtx*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr) return 0;
  return hold_key(ctx, &ctx->peerkey, vkey);
}

int ecx_derive(void* vctx, unsigned char* secret, size_t* secretlen, size_t outlen) {
  auto* ctx = static_cast<EcxExchCtx*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  return tsrl_ecx_compute_key(ctx->peerkey, ctx->key, ctx->keylen, secret, secretlen, outlen);
}

void ecx_freectx(void* vctx) {
  auto* ctx = static_cast<EcxExchCtx*>(vctx);
  if (ctx == nullptr) return;
  tsrl_ecx_key_free(ctx->key);
  tsrl_ecx_key_free(ctx->peerkey);
  TSRL_free(ctx);
}

void* ecx_dupctx(void* vsrc) {
  const auto* src = static_cast<const EcxExchCtx*>(vsrc);
  if (!tsrl_prov_is_running()) return nullptr;
  auto* dst = static_cast<EcxExchCtx*>(TSRL_zalloc(sizeof(EcxExchCtx)));
  if (dst == nullptr) return nullptr;
  dst->keylen = src->keylen;
  for (auto [from, to] : {std::pair{src->key, &dst->key}, std::pair{src->peerkey, &dst->peerkey}}) {
    if (from == nullptr) continue;
    if (tsrl_ecx_key_up_ref(from) == 0) {
      ecx_freectx(dst);
      return TSRL_FAIL(nullptr, ERR_LIB_PROV, ERR_R_INTERNAL_ERROR);
    }
    *to = from;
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
