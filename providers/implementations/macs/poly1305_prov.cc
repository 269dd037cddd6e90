// "POLY1305": the one-time authenticator of RFC 8439 over a 32-byte key, 16-byte tag. A key
// serves one message; a context that never had a key refuses data and the final.
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/err_raise.h"
#include "internal/macs.h"
#include "internal/mem.h"
#include "internal/poly1305.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"

namespace {

struct Poly1305Ctx {
  void* provctx;
  int updated;  // data or a final since the last key
  POLY1305 poly1305;
  int keyed;  // a key was ever set: before that the state has no routines to run
};

void* poly1305_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = static_cast<Poly1305Ctx*>(TSRL_zalloc(sizeof(Poly1305Ctx)));
  if (ctx != nullptr) ctx->provctx = provctx;
  return ctx;
}

void poly1305_free(void* vctx) { TSRL_clear_free(vctx, sizeof(Poly1305Ctx)); }

void* poly1305_dup(void* vsrc) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* dst = static_cast<Poly1305Ctx*>(TSRL_malloc(sizeof(Poly1305Ctx)));
  if (dst != nullptr) std::memcpy(dst, vsrc, sizeof(Poly1305Ctx));
  return dst;
}

int poly1305_setkey(Poly1305Ctx* ctx, const unsigned char* key, size_t keylen) {
  if (keylen != POLY1305_KEY_SIZE) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  Poly1305_Init(&ctx->poly1305, key);
  ctx->updated = 0;
  ctx->keyed = 1;
  return 1;
}

int poly1305_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "key");
  if (p == nullptr) return 1;
  if (p->data_type != TSRL_PARAM_OCTET_STRING)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  return poly1305_setkey(static_cast<Poly1305Ctx*>(vctx),
                         static_cast<const unsigned char*>(p->data), p->data_size);
}

int poly1305_mac_init(void* vctx, const unsigned char* key, size_t keylen,
                      const TSRL_PARAM params[]) {
  auto* ctx = static_cast<Poly1305Ctx*>(vctx);
  if (!tsrl_prov_is_running() || !poly1305_set_ctx_params(ctx, params)) return 0;
  if (key != nullptr) return poly1305_setkey(ctx, key, keylen);
  // Without a new key: only while the key has served no data yet.
  return !ctx->updated;
}

int poly1305_update(void* vctx, const unsigned char* data, size_t datalen) {
  auto* ctx = static_cast<Poly1305Ctx*>(vctx);
  if (!ctx->keyed) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  ctx->updated = 1;
  if (datalen != 0) Poly1305_Update(&ctx->poly1305, data, datalen);
  return 1;
}

int poly1305_final(void* vctx, unsigned char* out, size_t* outl, size_t outsize) {
  auto* ctx = static_cast<Poly1305Ctx*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  if (!ctx->keyed) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  if (outsize < POLY1305_DIGEST_SIZE)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  ctx->updated = 1;
  Poly1305_Final(&ctx->poly1305, out);
  // The final wiped the state: it needs a new key before it can run again.
  ctx->keyed = 0;
  *outl = POLY1305_DIGEST_SIZE;
  return 1;
}

const TSRL_PARAM kGettable[] = {TSRL_MAC_SIZE_PARAM("size"), TSRL_MAC_END_PARAM};
const TSRL_PARAM kSettable[] = {TSRL_MAC_OCTET_PARAM("key"), TSRL_MAC_END_PARAM};

const TSRL_PARAM* poly1305_gettable_params(void*) { return kGettable; }
const TSRL_PARAM* poly1305_settable_ctx_params(void*, void*) { return kSettable; }

int poly1305_get_params(TSRL_PARAM params[]) {
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "size");
  return p == nullptr || TSRL_PARAM_set_size_t(p, POLY1305_DIGEST_SIZE);
}

}  // namespace

const TSRL_DISPATCH tsrl_poly1305_functions[] = {
    TSRL_MAC_FN(TSRL_FUNC_MAC_NEWCTX, poly1305_new),
    TSRL_MAC_FN(TSRL_FUNC_MAC_DUPCTX, poly1305_dup),
    TSRL_MAC_FN(TSRL_FUNC_MAC_FREECTX, poly1305_free),
    TSRL_MAC_FN(TSRL_FUNC_MAC_INIT, poly1305_mac_init),
    TSRL_MAC_FN(TSRL_FUNC_MAC_UPDATE, poly1305_update),
    TSRL_MAC_FN(TSRL_FUNC_MAC_FINAL, poly1305_final),
    TSRL_MAC_FN(TSRL_FUNC_MAC_GETTABLE_PARAMS, poly1305_gettable_params),
    TSRL_MAC_FN(TSRL_FUNC_MAC_GET_PARAMS, poly1305_get_params),
    TSRL_MAC_FN(TSRL_FUNC_MAC_SETTABLE_CTX_PARAMS, poly1305_settable_ctx_params),
    TSRL_MAC_FN(TSRL_FUNC_MAC_SET_CTX_PARAMS, poly1305_set_ctx_params),
    {0, nullptr},
};
