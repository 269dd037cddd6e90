// HMAC_DRBG (NIST SP 800-90A section 10.1.2) over the MAC front end's HMAC.
#include <cstring>

#include "internal/drbg.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/mem.h"
#include "internal/provider_digest.h"
#include "internal/provider_macctx.h"
#include "providers/implementations/rands/drbg_mechanism.h"
#include "tessrel/err.h"
#include "tessrel/params.h"
#include "tessrel/proverr.h"

namespace {

PROV_DRBG_HMAC* hmac_of(PROV_DRBG* drbg) { return static_cast<PROV_DRBG_HMAC*>(drbg->data); }

// K = HMAC_K(V || b || in1 || in2 || in3); V = HMAC_K(V).
bool do_hmac(PROV_DRBG_HMAC* h, unsigned char b, const unsigned char* in1, size_t in1len,
             const unsigned char* in2, size_t in2len, const unsigned char* in3, size_t in3len) {
  EVP_MAC_CTX* ctx = h->ctx;
  // The old K keys this MAC and is overwritten only by the final call, after all input has been
  // absorbed.
  if (!EVP_MAC_init(ctx, h->K, h->blocklen, nullptr) || !EVP_MAC_update(ctx, h->V, h->blocklen) ||
      !EVP_MAC_update(ctx, &b, 1) ||
      (in1 != nullptr && in1len && !EVP_MAC_update(ctx, in1, in1len)) ||
      (in2 != nullptr && in2len && !EVP_MAC_update(ctx, in2, in2len)) ||
      (in3 != nullptr && in3len && !EVP_MAC_update(ctx, in3, in3len)) ||
      !EVP_MAC_final(ctx, h->K, nullptr, sizeof(h->K)))
    return false;
  // V is computed under the new K, so this second MAC must follow the first. It reads V in full
  // before writing the result back to it.
  return EVP_MAC_init(ctx, h->K, h->blocklen, nullptr) && EVP_MAC_update(ctx, h->V, h->blocklen) &&
         EVP_MAC_final(ctx, h->V, nullptr, sizeof(h->V));
}

// Mixes up to three inputs into K and V. The inputs are absorbed twice, with separator bytes 0x00
// and 0x01, but with no input the second round is skipped. The test looks at lengths only, so
// callers pass length 0 with a null pointer.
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
  // Reseeding updates the current K and V rather than resetting them, so the earlier state still
  // contributes to the new one.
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

int hmac_set_ctx_params_locked(PROV_DRBG* drbg, const TSRL_PARAM params[]) {
  if (params == nullptr) return 1;
  PROV_DRBG_HMAC* h = hmac_of(drbg);
  TSRL_LIB_CTX* libctx = tsrl_prov_ctx_get0_libctx(drbg->provctx);
  // The digest is loaded and checked before the MAC context is set up from the same parameters, so
  // a digest that fails the check ends the call first.
  if (!tsrl_prov_digest_load_from_params(&h->digest, params, libctx)) return 0;
  const EVP_MD* md = tsrl_prov_digest_md(&h->digest);
  if (md != nullptr && !tsrl_drbg_verify_digest(drbg, libctx, md)) return 0;
  if (!tsrl_prov_macctx_load_from_params(&h->ctx, params, nullptr, nullptr, nullptr, libctx))
    return 0;
  // The sizes are set only once both a digest and a MAC context are present, so they may arrive in
  // separate calls.
  if (md != nullptr && h->ctx != nullptr) {
    // Digests over 64 bytes are refused, because blocklen sets how many bytes of K and V are used.
    if (md->md_size <= 0 || md->md_size > 64) return 0;
    h->blocklen = static_cast<size_t>(md->md_size);
    // Rounds down to a multiple of 64 bits and caps at 256: a 48-byte digest has 384 bits and
    // gives 256, a 20-byte digest gives 128.
    unsigned int strength = static_cast<unsigned int>(8 * h->blocklen) / 64 * 64;
    drbg->strength = strength > 256 ? 256 : strength;
    drbg->min_entropylen = drbg->strength / 8;
    drbg->min_noncelen = drbg->strength / 16;
    // The state values are one MAC output long, so seedlen equals the digest size.
    drbg->seedlen = h->blocklen;
  }
  return tsrl_drbg_set_ctx_params(drbg, params);
}

int hmac_get_ctx_params_locked(PROV_DRBG* drbg, TSRL_PARAM params[]) {
  PROV_DRBG_HMAC* h = hmac_of(drbg);
  TSRL_PARAM* p;
  // Asking for the MAC name before a MAC is configured fails the whole request, and the digest
  // name below behaves the same way.
  if ((p = TSRL_PARAM_locate(params, "mac")) != nullptr &&
      (h->ctx == nullptr ||
       !TSRL_PARAM_set_utf8_string(p, EVP_MAC_get0_name(EVP_MAC_CTX_get0_mac(h->ctx)))))
    return 0;
  const EVP_MD* md = tsrl_prov_digest_md(&h->digest);
  if ((p = TSRL_PARAM_locate(params, "digest")) != nullptr &&
      (md == nullptr || !TSRL_PARAM_set_utf8_string(p, md->type_name)))
    return 0;
  return tsrl_drbg_get_ctx_params(drbg, params);
}

// Binds the HMAC functions to the shared DRBG dispatch. They mostly unwrap the record and pass it
// to functions that work on PROV_DRBG_HMAC alone, so the same generator can run without a
// PROV_DRBG around it.
struct HmacDrbg {
  using Data = PROV_DRBG_HMAC;
  static void setup(PROV_DRBG*, Data*) {}
  static void release(Data* h) {
    EVP_MAC_CTX_free(h->ctx);
    tsrl_prov_digest_reset(&h->digest);
  }
  static constexpr auto instantiate = hmac_instantiate;
  static constexpr auto uninstantiate = hmac_uninstantiate;
  static constexpr auto reseed = hmac_reseed;
  static constexpr auto generate = hmac_generate;
  static constexpr auto set_params_locked = hmac_set_ctx_params_locked;
  static constexpr auto get_params_locked = hmac_get_ctx_params_locked;
  // K and V are the whole secret state, the same two buffers that hmac_uninstantiate clears.
  static bool zeroized(const Data& h) { return tsrl::drbg::all_zero({h.K, h.V}); }
  static constexpr TSRL_PARAM kGettable[] = {TSRL_STR_ROW("mac"), TSRL_STR_ROW("digest"),
                                             TSRL_DRBG_GETTABLE_COMMON, TSRL_PARAM_END_ROW};
  static constexpr TSRL_PARAM kSettable[] = {TSRL_STR_ROW("properties"), TSRL_STR_ROW("digest"),
                                             TSRL_STR_ROW("mac"), TSRL_DRBG_SETTABLE_COMMON,
                                             TSRL_PARAM_END_ROW};
};

}  // namespace

// The record-level operations, shared with "HMAC-DRBG-KDF".
int tsrl_drbg_hmac_init(PROV_DRBG_HMAC* h, const unsigned char* ent, size_t ent_len,
                        const unsigned char* nonce, size_t nonce_len, const unsigned char* pers,
                        size_t pers_len) {
  if (h->ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_MISSING_MAC);
  // Fixed starting values, K all 0x00 and V all 0x01, wipe out any earlier state, so the result
  // depends only on the inputs. blocklen must already be set by the parameter handler.
  memset(h->K, 0x00, h->blocklen);
  memset(h->V, 0x01, h->blocklen);
  return hmac_update(h, ent, ent_len, nonce, nonce_len, pers, pers_len) ? 1 : 0;
}

int drbg_hmac_generate(PROV_DRBG_HMAC* h, unsigned char* out, size_t outlen,
                       const unsigned char* adin, size_t adinlen) {
  // Null input is given length zero so that the closing hmac_update sees it as absent and runs one
  // round only.
  if (adin == nullptr) adinlen = 0;
  if (adinlen > 0 && !hmac_update(h, adin, adinlen, nullptr, 0, nullptr, 0)) return 0;
  // Each block is the MAC of the block before it, starting from V. temp points at the previous
  // block, which after the first pass lies in the caller's buffer, so V need not be rewritten per
  // block.
  const unsigned char* temp = h->V;
  for (;;) {
    if (!EVP_MAC_init(h->ctx, h->K, h->blocklen, nullptr) ||
        !EVP_MAC_update(h->ctx, temp, h->blocklen))
      return 0;
    // The comparison is strict so that the last block, even a full one, ends up in V, where the
    // closing update needs it. With blocklen 32 and outlen 64, the first block goes straight to
    // out and the second goes to V and is then copied.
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
  // Replaces K and V after the output is produced, so the state left behind is not the one that
  // generated it. The additional input is mixed in a second time here.
  return hmac_update(h, adin, adinlen, nullptr, 0, nullptr, 0);
}

const TSRL_DISPATCH tsrl_drbg_hmac_functions[] = TSRL_DRBG_DISPATCH(HmacDrbg);
