// HMAC_DRBG (NIST SP 800-90A section 10.1.2) over the MAC front end's HMAC.
#include <cstring>

#include "internal/drbg.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/mem.h"
#include "internal/provider_util.h"
#include "internal/threads.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"

namespace {

PROV_DRBG_HMAC* hmac_of(PROV_DRBG* drbg) { return static_cast<PROV_DRBG_HMAC*>(drbg->data); }

// K = HMAC_K(V || b || in1 || in2 || in3); V = HMAC_K(V).
bool do_hmac(PROV_DRBG_HMAC* h, unsigned char b, const unsigned char* in1, size_t in1len,
             const unsigned char* in2, size_t in2len, const unsigned char* in3, size_t in3len) {
  EVP_MAC_CTX* ctx = h->ctx;
  if (!EVP_MAC_init(ctx, h->K, h->blocklen, nullptr) || !EVP_MAC_update(ctx, h->V, h->blocklen) ||
      !EVP_MAC_update(ctx, &b, 1) ||
      (in1 != nullptr && in1len && !EVP_MAC_update(ctx, in1, in1len)) ||
      (in2 != nullptr && in2len && !EVP_MAC_update(ctx, in2, in2len)) ||
      (in3 != nullptr && in3len && !EVP_MAC_update(ctx, in3, in3len)) ||
      !EVP_MAC_final(ctx, h->K, nullptr, sizeof(h->K)))
    return false;
  return EVP_MAC_init(ctx, h->K, h->blocklen, nullptr) && EVP_MAC_update(ctx, h->V, h->blocklen) &&
         EVP_MAC_final(ctx, h->V, nullptr, sizeof(h->V));
}

bool hmac_update(PROV_DRBG_HMAC* h, const unsigned char* in1, size_t in1len,
                 const unsigned char* in2, size_t in2len, const unsigned char* in3, size_t in3len) {
  if (!do_hmac(h, 0x00, in1, in1len, in2, in2len, in3, in3len)) return false;
  if (in1len == 0 && in2len == 0 && in3len == 0) return true;
  return do_hmac(h, 0x01, in1, in1len, in2, in2len, in3, in3len);
}

int hmac_instantiate(PROV_DRBG* drbg, const unsigned char* ent, size_t ent_len,
                     const unsigned char* nonce, size_t nonce_len, const unsigned char* pers,
                     size_t pers_len) {
  return tsrl_drbg_hmac_init(hmac_of(drbg), ent, ent_len, nonce, nonce_len, pers, pers_len);
}

int hmac_reseed(PROV_DRBG* drbg, const unsigned char* ent, size_t ent_len,
                const unsigned char* adin, size_t adin_len) {
  return hmac_update(hmac_of(drbg), ent, ent_len, adin, adin_len, nullptr, 0);
}

int hmac_generate(PROV_DRBG* drbg, unsigned char* out, size_t outlen, const unsigned char* adin,
                  size_t adinlen) {
  return drbg_hmac_generate(hmac_of(drbg), out, outlen, adin, adinlen);
}

int hmac_uninstantiate(PROV_DRBG* drbg) {
  PROV_DRBG_HMAC* h = hmac_of(drbg);
  TESSREL_cleanse(h->K, sizeof(h->K));
  TESSREL_cleanse(h->V, sizeof(h->V));
  return tsrl_prov_drbg_uninstantiate(drbg);
}

template <typename F>
int locked(PROV_DRBG* drbg, F f) {
  if (drbg->lock == nullptr) return f();
  tsrl::WriteLock lk(drbg->lock);
  if (!lk) return 0;
  return f();
}

int hmac_set_ctx_params_locked(PROV_DRBG* drbg, const TSRL_PARAM params[]) {
  if (params == nullptr) return 1;
  PROV_DRBG_HMAC* h = hmac_of(drbg);
  TSRL_LIB_CTX* libctx = tsrl_prov_ctx_get0_libctx(drbg->provctx);
  if (!tsrl_prov_digest_load_from_params(&h->digest, params, libctx)) return 0;
  const EVP_MD* md = tsrl_prov_digest_md(&h->digest);
  if (md != nullptr && !tsrl_drbg_verify_digest(drbg, libctx, md)) return 0;
  if (!tsrl_prov_macctx_load_from_params(&h->ctx, params, nullptr, nullptr, nullptr, libctx))
    return 0;
  if (md != nullptr && h->ctx != nullptr) {
    if (md->md_size <= 0 || md->md_size > 64) return 0;
    h->blocklen = static_cast<size_t>(md->md_size);
    unsigned int strength = static_cast<unsigned int>(8 * h->blocklen) / 64 * 64;
    drbg->strength = strength > 256 ? 256 : strength;
    drbg->min_entropylen = drbg->strength / 8;
    drbg->min_noncelen = drbg->strength / 16;
    drbg->seedlen = h->blocklen;
  }
  return tsrl_drbg_set_ctx_params(drbg, params);
}

void hmac_free(void* vdrbg) {
  auto* drbg = static_cast<PROV_DRBG*>(vdrbg);
  if (drbg == nullptr) return;
  if (PROV_DRBG_HMAC* h = hmac_of(drbg)) {
    EVP_MAC_CTX_free(h->ctx);
    tsrl_prov_digest_reset(&h->digest);
    CRYPTO_secure_clear_free(h, sizeof(*h), __FILE__, __LINE__);
  }
  tsrl_rand_drbg_free(drbg);
}

int hmac_new(PROV_DRBG* drbg) {
  auto* h = static_cast<PROV_DRBG_HMAC*>(
      CRYPTO_secure_zalloc(sizeof(PROV_DRBG_HMAC), __FILE__, __LINE__));
  if (h == nullptr) return 0;
  drbg->data = h;
  drbg->max_request = 1 << 16;
  return 1;
}

void* hmac_new_wrapper(void* provctx, void* parent, const TSRL_DISPATCH* parent_dispatch) {
  return tsrl_rand_drbg_new(provctx, parent, parent_dispatch, hmac_new, hmac_free, hmac_instantiate,
                            hmac_uninstantiate, hmac_reseed, hmac_generate);
}

int hmac_instantiate_wrapper(void* vdrbg, unsigned int strength, int pr, const unsigned char* ps,
                             size_t ps_len, const TSRL_PARAM params[]) {
  auto* drbg = static_cast<PROV_DRBG*>(vdrbg);
  return locked(drbg, [&] {
    if (!tsrl_prov_is_running() || !hmac_set_ctx_params_locked(drbg, params)) return 0;
    return tsrl_prov_drbg_instantiate(drbg, strength, pr, ps, ps_len);
  });
}

int hmac_uninstantiate_wrapper(void* vdrbg) {
  auto* drbg = static_cast<PROV_DRBG*>(vdrbg);
  return locked(drbg, [&] { return hmac_uninstantiate(drbg); });
}

int hmac_verify_zeroization(void* vdrbg) {
  auto* drbg = static_cast<PROV_DRBG*>(vdrbg);
  return locked(drbg, [&] {
    PROV_DRBG_HMAC* h = hmac_of(drbg);
    unsigned char acc = 0;
    for (unsigned char b : h->K) acc |= b;
    for (unsigned char b : h->V) acc |= b;
    return acc == 0 ? 1 : 0;
  });
}

int hmac_get_ctx_params(void* vdrbg, TSRL_PARAM params[]) {
  auto* drbg = static_cast<PROV_DRBG*>(vdrbg);
  int complete = 0;
  if (!tsrl_drbg_get_ctx_params_no_lock(drbg, params, &complete)) return 0;
  if (complete) return 1;
  return locked(drbg, [&] {
    PROV_DRBG_HMAC* h = hmac_of(drbg);
    TSRL_PARAM* p;
    if ((p = TSRL_PARAM_locate(params, "mac")) != nullptr &&
        (h->ctx == nullptr ||
         !TSRL_PARAM_set_utf8_string(p, EVP_MAC_get0_name(EVP_MAC_CTX_get0_mac(h->ctx)))))
      return 0;
    const EVP_MD* md = tsrl_prov_digest_md(&h->digest);
    if ((p = TSRL_PARAM_locate(params, "digest")) != nullptr &&
        (md == nullptr || !TSRL_PARAM_set_utf8_string(p, md->type_name)))
      return 0;
    return tsrl_drbg_get_ctx_params(drbg, params);
  });
}

int hmac_set_ctx_params(void* vdrbg, const TSRL_PARAM params[]) {
  auto* drbg = static_cast<PROV_DRBG*>(vdrbg);
  return locked(drbg, [&] { return hmac_set_ctx_params_locked(drbg, params); });
}

constexpr TSRL_PARAM kGettable[] = {TSRL_STR_ROW("mac"), TSRL_STR_ROW("digest"),
                                    TSRL_DRBG_GETTABLE_COMMON, TSRL_PARAM_END_ROW};
constexpr TSRL_PARAM kSettable[] = {TSRL_STR_ROW("properties"), TSRL_STR_ROW("digest"),
                                    TSRL_STR_ROW("mac"), TSRL_DRBG_SETTABLE_COMMON,
                                    TSRL_PARAM_END_ROW};
const TSRL_PARAM* hmac_gettable(void*, void*) { return kGettable; }
const TSRL_PARAM* hmac_settable(void*, void*) { return kSettable; }

}  // namespace

// The record-level operations, shared with "HMAC-DRBG-KDF".
int tsrl_drbg_hmac_init(PROV_DRBG_HMAC* h, const unsigned char* ent, size_t ent_len,
                        const unsigned char* nonce, size_t nonce_len, const unsigned char* pers,
                        size_t pers_len) {
  if (h->ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_MAC);
  memset(h->K, 0x00, h->blocklen);
  memset(h->V, 0x01, h->blocklen);
  return hmac_update(h, ent, ent_len, nonce, nonce_len, pers, pers_len) ? 1 : 0;
}

int drbg_hmac_generate(PROV_DRBG_HMAC* h, unsigned char* out, size_t outlen,
                       const unsigned char* adin, size_t adinlen) {
  if (adin == nullptr) adinlen = 0;
  if (adinlen > 0 && !hmac_update(h, adin, adinlen, nullptr, 0, nullptr, 0)) return 0;
  const unsigned char* temp = h->V;
  for (;;) {
    if (!EVP_MAC_init(h->ctx, h->K, h->blocklen, nullptr) ||
        !EVP_MAC_update(h->ctx, temp, h->blocklen))
      return 0;
    if (outlen > h->blocklen) {
      if (!EVP_MAC_final(h->ctx, out, nullptr, outlen)) return 0;
      temp = out;
    } else {
      if (!EVP_MAC_final(h->ctx, h->V, nullptr, sizeof(h->V))) return 0;
      memcpy(out, h->V, outlen);
      break;
    }
    out += h->blocklen;
    outlen -= h->blocklen;
  }
  return hmac_update(h, adin, adinlen, nullptr, 0, nullptr, 0);
}

#define FN(id, f) \
  { id, reinterpret_cast<void (*)()>(f) }
const TSRL_DISPATCH tsrl_drbg_hmac_functions[] = {
    FN(TSRL_FUNC_RAND_NEWCTX, hmac_new_wrapper),
    FN(TSRL_FUNC_RAND_FREECTX, hmac_free),
    FN(TSRL_FUNC_RAND_INSTANTIATE, hmac_instantiate_wrapper),
    FN(TSRL_FUNC_RAND_UNINSTANTIATE, hmac_uninstantiate_wrapper),
    FN(TSRL_FUNC_RAND_GENERATE, tsrl_prov_drbg_generate),
    FN(TSRL_FUNC_RAND_RESEED, tsrl_prov_drbg_reseed),
    FN(TSRL_FUNC_RAND_ENABLE_LOCKING, tsrl_drbg_enable_locking),
    FN(TSRL_FUNC_RAND_LOCK, tsrl_drbg_lock),
    FN(TSRL_FUNC_RAND_UNLOCK, tsrl_drbg_unlock),
    FN(TSRL_FUNC_RAND_SETTABLE_CTX_PARAMS, hmac_settable),
    FN(TSRL_FUNC_RAND_SET_CTX_PARAMS, hmac_set_ctx_params),
    FN(TSRL_FUNC_RAND_GETTABLE_CTX_PARAMS, hmac_gettable),
    FN(TSRL_FUNC_RAND_GET_CTX_PARAMS, hmac_get_ctx_params),
    FN(TSRL_FUNC_RAND_VERIFY_ZEROIZATION, hmac_verify_zeroization),
    FN(TSRL_FUNC_RAND_GET_SEED, tsrl_drbg_get_seed),
    FN(TSRL_FUNC_RAND_CLEAR_SEED, tsrl_drbg_clear_seed),
    {0, nullptr}};
#undef FN
