// MAC-as-signature: HMAC, SipHash, Poly1305 and CMAC driven through the digest-sign calls, so
// that a MAC key held as a public-key object produces its MAC. The "signature" is the MAC
// value; there is no verify.
#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/counted_ref.h"
#include "internal/err_raise.h"
#include "internal/mac_key.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/prov_mac_sig.h"
#include "internal/provider_ctx.h"
#include "internal/provider_macctx.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/engine.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace {

using MacKeyRef = tsrl::CountedRef<PROV_MAC_KEY, tsrl_mac_key_up_ref, tsrl_mac_key_free>;

// A record of the library allocator (tsrl::new_record): its members let go of what they hold.
struct PROV_MAC_CTX {
  // Borrowed from the provider context: the destructor leaves it alone, and mac_dupctx copies just
  // the pointer.
  TSRL_LIB_CTX* libctx = nullptr;
  char* propq = nullptr;
  MacKeyRef key;
  // Owned by this record. mac_newctx never returns a record without one, but update, final and the
  // parameter setter still test for it.
  EVP_MAC_CTX* macctx = nullptr;

  PROV_MAC_CTX() = default;
  // A member-wise copy would make two destructors free the same propq and macctx, so copying is
  // ruled out here and mac_dupctx duplicates each member instead.
  PROV_MAC_CTX(const PROV_MAC_CTX&) = delete;
  PROV_MAC_CTX& operator=(const PROV_MAC_CTX&) = delete;
  ~PROV_MAC_CTX() {
    TSRL_free(propq);
    EVP_MAC_CTX_free(macctx);
  }
};

void mac_freectx(void* vctx) { tsrl::free_record(static_cast<PROV_MAC_CTX*>(vctx)); }

// Common body of the mac_named_newctx instantiations. It returns either a record with a ready MAC
// context or null.
void* mac_newctx(void* provctx, const char* propq, const char* macname) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<PROV_MAC_CTX>();
  if (ctx == nullptr) return nullptr;
  // Each early return below relies on this guard to free the half-built record, so it may be
  // released only when nothing can fail any more.
  auto drop = tsrl::scope_exit([&ctx] { tsrl::free_record(ctx); });
  ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  if (propq != nullptr && (ctx->propq = TSRL_strdup(propq)) == nullptr) return nullptr;
  EVP_MAC* mac = EVP_MAC_fetch(ctx->libctx, macname, propq);
  // When the fetch fails, macctx simply stays null, so the one test after the free covers both an
  // unknown MAC and a context that could not be made.
  if (mac != nullptr) ctx->macctx = EVP_MAC_CTX_new(mac);
  // The MAC context holds its own reference on the method.
  EVP_MAC_free(mac);
  if (ctx->macctx == nullptr) return nullptr;
  drop.release();
  return ctx;
}

// The dispatch signature for a new context has no argument for the MAC's name, so the name is
// bound at compile time, giving one function per MAC.
template <const char* kMacName>
void* mac_named_newctx(void* provctx, const char* propq) {
  return mac_newctx(provctx, propq, kMacName);
}

// Must succeed before update and final give a MAC. A null key reuses the one from an earlier init,
// and it is an error if there is none.
int mac_digest_sign_init(void* vctx, const char* mdname, void* vkey, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_MAC_CTX*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr) return 0;
  auto* key = static_cast<PROV_MAC_KEY*>(vkey);
  if (key == nullptr && !ctx->key) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  if (key != nullptr && !ctx->key.take(key)) return 0;
  const PROV_MAC_KEY* k = ctx->key.get();
  const EVP_CIPHER* cipher = tsrl_prov_cipher_get0_cipher(&k->cipher);
  ENGINE* engine = tsrl_prov_cipher_get0_engine(&k->cipher);
  // The cipher, digest, engine and properties go in before EVP_MAC_init, because keying depends on
  // them: HMAC needs its digest and CMAC its cipher. What the key lacks is passed as null.
  if (!tsrl_prov_set_macctx(
          ctx->macctx, nullptr, cipher != nullptr ? EVP_CIPHER_get0_name(cipher) : nullptr, mdname,
          engine != nullptr ? ENGINE_get_id(engine) : nullptr, k->properties, nullptr, 0))
    return 0;
  return EVP_MAC_init(ctx->macctx, k->priv_key, k->priv_key_len, params);
}

// May be called any number of times; the MAC covers the chunks joined together, so "ab" followed
// by "c" counts the same as "abc".
int mac_digest_sign_update(void* vctx, const unsigned char* data, size_t datalen) {
  auto* ctx = static_cast<PROV_MAC_CTX*>(vctx);
  if (ctx == nullptr || ctx->macctx == nullptr) return 0;
  return EVP_MAC_update(ctx->macctx, data, datalen);
}

int mac_digest_sign_final(void* vctx, unsigned char* mac, size_t* maclen, size_t macsize) {
  auto* ctx = static_cast<PROV_MAC_CTX*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr || ctx->macctx == nullptr) return 0;
  return EVP_MAC_final(ctx->macctx, mac, maclen, macsize);
}

// The copy takes its own reference on the key, its own MAC context (with the state of a MAC
// under way) and property query; null when any cannot be had.
void* mac_dupctx(void* vsrc) {
  const auto* src = static_cast<const PROV_MAC_CTX*>(vsrc);
  if (!tsrl_prov_is_running() || src == nullptr) return nullptr;
  auto* dst = tsrl::new_record<PROV_MAC_CTX>();
  if (dst == nullptr) return nullptr;
  // Plays the same part as in mac_newctx: a copy that fails halfway is freed together with
  // whatever it already holds.
  auto drop = tsrl::scope_exit([&dst] { tsrl::free_record(dst); });
  dst->libctx = src->libctx;
  if (!dst->key.copy_from(src->key)) return nullptr;
  if (src->propq != nullptr && (dst->propq = TSRL_strdup(src->propq)) == nullptr) return nullptr;
  if (src->macctx != nullptr && (dst->macctx = EVP_MAC_CTX_dup(src->macctx)) == nullptr)
    return nullptr;
  drop.release();
  return dst;
}

int mac_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_MAC_CTX*>(vctx);
  if (ctx == nullptr || ctx->macctx == nullptr) return 0;
  return EVP_MAC_CTX_set_params(ctx->macctx, params);
}

// The answer depends on the MAC alone, so the context is ignored. The method is fetched for each
// call from the provider's library context, with no property query.
template <const char* kMacName>
const TSRL_PARAM* mac_settable_ctx_params(void* /*ctx*/, void* provctx) {
  EVP_MAC* mac =
      EVP_MAC_fetch(tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx)), kMacName, nullptr);
  if (mac == nullptr) return nullptr;
  const TSRL_PARAM* params = EVP_MAC_settable_ctx_params(mac);
  EVP_MAC_free(mac);
  return params;
}

// Named arrays are needed because a string literal cannot be a template argument; these have
// static storage, so their addresses can.
constexpr char kHmac[] = "HMAC";
constexpr char kSiphash[] = "SIPHASH";
constexpr char kPoly1305[] = "POLY1305";
constexpr char kCmac[] = "CMAC";

// The name goes into the two templated entries, and the other handlers are shared by all the
// tables. The zero entry marks the end, so new entries must come before it.
#define TSRL_MAC_SIGNATURE_TABLE(name)                                                       \
  {                                                                                          \
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_NEWCTX, mac_named_newctx<name>),                 \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, mac_digest_sign_init),     \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE, mac_digest_sign_update), \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL, mac_digest_sign_final),   \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_FREECTX, mac_freectx),                       \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_DUPCTX, mac_dupctx),                         \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SET_CTX_PARAMS, mac_set_ctx_params),         \
        TSRL_DISPATCH_ENTRY(TSRL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS,                         \
                            mac_settable_ctx_params<name>),                                  \
    {                                                                                        \
      0, nullptr                                                                             \
    }                                                                                        \
  }

}  // namespace

const TSRL_DISPATCH tsrl_mac_legacy_hmac_signature_functions[] = TSRL_MAC_SIGNATURE_TABLE(kHmac);
const TSRL_DISPATCH tsrl_mac_legacy_siphash_signature_functions[] =
    TSRL_MAC_SIGNATURE_TABLE(kSiphash);
const TSRL_DISPATCH tsrl_mac_legacy_poly1305_signature_functions[] =
    TSRL_MAC_SIGNATURE_TABLE(kPoly1305);
const TSRL_DISPATCH tsrl_mac_legacy_cmac_signature_functions[] = TSRL_MAC_SIGNATURE_TABLE(kCmac);
