// "SIPHASH": SipHash-c-d with a 16-byte key, 8- or 16-byte output (16 by default) and
// selectable round counts. A keyed copy of the state lets init without a key restart.
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/err_raise.h"
#include "internal/macs.h"
#include "internal/mem.h"
#include "internal/siphash.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"

namespace {

// Holds the running state, which update and final advance, next to a snapshot of the same type
// that init copies back when it is given no key. Everything sits in one block, which is why
// siphash_dup can copy a context with a single memcpy.
struct SipHashCtx {
  void* provctx;
  SIPHASH siphash;
  SIPHASH sipcopy;       // the state right after the last key
  unsigned int crounds;  // 0: 2
  unsigned int drounds;  // 0: 4
};

// A stored 0 means "not chosen", so the default is filled in on reading and siphash_get_ctx_params
// reports the count really used, never 0.
unsigned int crounds(const SipHashCtx* c) { return c->crounds ? c->crounds : SIPHASH_C_ROUNDS; }
unsigned int drounds(const SipHashCtx* c) { return c->drounds ? c->drounds : SIPHASH_D_ROUNDS; }

// The zeroed allocation matters: it leaves both round counts at 0, so the defaults apply until a
// parameter sets them.
void* siphash_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = static_cast<SipHashCtx*>(TSRL_zalloc(sizeof(SipHashCtx)));
  if (ctx != nullptr) ctx->provctx = provctx;
  return ctx;
}

void siphash_free(void* vctx) { TSRL_clear_free(vctx, sizeof(SipHashCtx)); }

// Both states are copied, so a duplicate taken in mid-message carries on from the same point and
// can later restart on its own.
void* siphash_dup(void* vsrc) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* dst = static_cast<SipHashCtx*>(TSRL_malloc(sizeof(SipHashCtx)));
  if (dst != nullptr) std::memcpy(dst, vsrc, sizeof(SipHashCtx));
  return dst;
}

// The round counts are read only here. A count changed after the key was set therefore has no
// effect on the states until the next key arrives.
int siphash_setkey(SipHashCtx* ctx, const unsigned char* key, size_t keylen) {
  if (keylen != SIPHASH_KEY_SIZE) return 0;
  if (!SipHash_Init(&ctx->siphash, key, static_cast<int>(crounds(ctx)),
                    static_cast<int>(drounds(ctx))))
    return 0;
  // Taken before any data is absorbed; a later snapshot would make a restart include old input.
  ctx->sipcopy = ctx->siphash;
  return 1;
}

// Entries are applied in a fixed order whatever their order in the array. If a later one fails,
// the earlier ones stay applied.
int siphash_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<SipHashCtx*>(vctx);
  if (params == nullptr) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "size")) {
    size_t size;
    // The size goes to both states. Were the snapshot skipped, the next init without a key would
    // copy the old size back.
    if (!TSRL_PARAM_get_size_t(p, &size) || !SipHash_set_hash_size(&ctx->siphash, size) ||
        !SipHash_set_hash_size(&ctx->sipcopy, size))
      return 0;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "c-rounds"))
    if (!TSRL_PARAM_get_uint(p, &ctx->crounds)) return 0;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "d-rounds"))
    if (!TSRL_PARAM_get_uint(p, &ctx->drounds)) return 0;
  // Handled last, so a key passed together with round counts is set up with those new counts.
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "key"))
    if (p->data_type != TSRL_PARAM_OCTET_STRING ||
        !siphash_setkey(ctx, static_cast<const unsigned char*>(p->data), p->data_size))
      return 0;
  return 1;
}

// Parameters come first, so their size and rounds hold for the key argument too. If both a "key"
// parameter and a key argument are given, the argument is set last and wins.
int siphash_init(void* vctx, const unsigned char* key, size_t keylen, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<SipHashCtx*>(vctx);
  if (!tsrl_prov_is_running() || !siphash_set_ctx_params(ctx, params)) return 0;
  if (key == nullptr) {
    // Restart under the current key: after key, data and final, this puts back the state as it was
    // before the data.
    ctx->siphash = ctx->sipcopy;
    return 1;
  }
  return siphash_setkey(ctx, key, keylen);
}

int siphash_update(void* vctx, const unsigned char* data, size_t datalen) {
  auto* ctx = static_cast<SipHashCtx*>(vctx);
  if (datalen != 0) SipHash_Update(&ctx->siphash, data, datalen);
  return 1;
}

int siphash_final(void* vctx, unsigned char* out, size_t* outl, size_t outsize) {
  auto* ctx = static_cast<SipHashCtx*>(vctx);
  // The length comes from the state, not from outsize. With a 16-byte output, an outsize of 8
  // returns 0 and leaves *outl untouched, while 32 yields 16 bytes.
  const size_t hlen = SipHash_hash_size(&ctx->siphash);
  if (!tsrl_prov_is_running() || outsize < hlen) return 0;
  *outl = hlen;
  return SipHash_Final(&ctx->siphash, out, hlen);
}

int siphash_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<SipHashCtx*>(vctx);
  TSRL_PARAM* p;
  if ((p = TSRL_PARAM_locate(params, "size")) != nullptr &&
      !TSRL_PARAM_set_size_t(p, SipHash_hash_size(&ctx->siphash)))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "c-rounds")) != nullptr &&
      !TSRL_PARAM_set_uint(p, crounds(ctx)))
    return 0;
  if ((p = TSRL_PARAM_locate(params, "d-rounds")) != nullptr &&
      !TSRL_PARAM_set_uint(p, drounds(ctx)))
    return 0;
  return 1;
}

const TSRL_PARAM kGettableCtx[] = {TSRL_MAC_SIZE_PARAM("size"), TSRL_MAC_UINT_PARAM("c-rounds"),
                                   TSRL_MAC_UINT_PARAM("d-rounds"), TSRL_MAC_END_PARAM};
const TSRL_PARAM kSettableCtx[] = {TSRL_MAC_SIZE_PARAM("size"), TSRL_MAC_OCTET_PARAM("key"),
                                   TSRL_MAC_UINT_PARAM("c-rounds"), TSRL_MAC_UINT_PARAM("d-rounds"),
                                   TSRL_MAC_END_PARAM};

const TSRL_PARAM* siphash_gettable_ctx_params(void*, void*) { return kGettableCtx; }
const TSRL_PARAM* siphash_settable_ctx_params(void*, void*) { return kSettableCtx; }

}  // namespace

const TSRL_DISPATCH tsrl_siphash_functions[] = {
    TSRL_MAC_FN(TSRL_FUNC_MAC_NEWCTX, siphash_new),
    TSRL_MAC_FN(TSRL_FUNC_MAC_DUPCTX, siphash_dup),
    TSRL_MAC_FN(TSRL_FUNC_MAC_FREECTX, siphash_free),
    TSRL_MAC_FN(TSRL_FUNC_MAC_INIT, siphash_init),
    TSRL_MAC_FN(TSRL_FUNC_MAC_UPDATE, siphash_update),
    TSRL_MAC_FN(TSRL_FUNC_MAC_FINAL, siphash_final),
    TSRL_MAC_FN(TSRL_FUNC_MAC_GETTABLE_CTX_PARAMS, siphash_gettable_ctx_params),
    TSRL_MAC_FN(TSRL_FUNC_MAC_GET_CTX_PARAMS, siphash_get_ctx_params),
    TSRL_MAC_FN(TSRL_FUNC_MAC_SETTABLE_CTX_PARAMS, siphash_settable_ctx_params),
    TSRL_MAC_FN(TSRL_FUNC_MAC_SET_CTX_PARAMS, siphash_set_ctx_params),
    {0, nullptr},
};
