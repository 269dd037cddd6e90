// "HMAC-DRBG-KDF": output bytes of an HMAC_DRBG (NIST SP 800-90A section 10.1.2) instantiated from
// a caller-given entropy input and nonce. Successive derivations continue one output stream, as
// successive generate calls of the DRBG would; RFC 6979 nonces are drawn this way.
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/drbg.h"
#include "internal/err_raise.h"
#include "internal/evp.h"
#include "internal/kdfs.h"
#include "internal/mem.h"
#include "internal/provider_buffers.h"
#include "internal/provider_ctx.h"
#include "internal/provider_digest.h"
#include "internal/provider_macctx.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

// State of one output stream. Parameters fill entropy, nonce and the digest in base; the first
// derivation seeds K and V in base from them and sets init, and later derivations only run the
// generator on. init may be 1 only while K and V still belong to the held entropy, nonce and
// digest, so the setter clears it when one of these is replaced. Both inputs stay held after
// seeding, so replacing one of them reseeds together with the other.
struct PROV_HMAC_DRBG_KDF_CTX {
  PROV_DRBG_HMAC base;
  PROV_CTX* provctx;
  tsrl::SecretBuf entropy;
  tsrl::SecretBuf nonce;
  int init;
};

void* hmac_drbg_kdf_new(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<PROV_HMAC_DRBG_KDF_CTX>();
  if (ctx == nullptr) return TSRL_FAIL(nullptr, ERR_LIB_PROV, ERR_R_MALLOC_FAILURE);
  ctx->provctx = static_cast<PROV_CTX*>(provctx);
  return ctx;
}

// Keeps provctx and drops everything else. The MAC context and the digest are let go before the
// record is renewed, because the pointers to them are lost with it. A derivation after a reset
// fails until entropy and nonce are given again.
void hmac_drbg_kdf_reset(void* vctx) {
  auto* ctx = static_cast<PROV_HMAC_DRBG_KDF_CTX*>(vctx);
  PROV_CTX* provctx = ctx->provctx;
  EVP_MAC_CTX_free(ctx->base.ctx);
  tsrl_prov_digest_reset(&ctx->base.digest);
  // K and V are wiped before the record is renewed.
  TESSREL_cleanse(&ctx->base, sizeof(ctx->base));
  tsrl::renew_record(ctx);
  ctx->provctx = provctx;
}

void hmac_drbg_kdf_free(void* vctx) {
  if (vctx == nullptr) return;
  hmac_drbg_kdf_reset(vctx);
  tsrl::free_record(static_cast<PROV_HMAC_DRBG_KDF_CTX*>(vctx));
}

// The copy takes over K, V and init as well as the inputs, so it stands at the same point of the
// stream: the next derivation of source and copy gives the same bytes for the same length, and
// from then on each advances alone.
void* hmac_drbg_kdf_dup(void* vsrc) {
  const auto* src = static_cast<const PROV_HMAC_DRBG_KDF_CTX*>(vsrc);
  auto* dst = static_cast<PROV_HMAC_DRBG_KDF_CTX*>(hmac_drbg_kdf_new(src->provctx));
  if (dst == nullptr) return nullptr;
  // The MAC context is made only once a digest has been named, so a source without one is valid
  // and is copied as such.
  if (src->base.ctx != nullptr) {
    dst->base.ctx = EVP_MAC_CTX_dup(src->base.ctx);
    if (dst->base.ctx == nullptr) {
      hmac_drbg_kdf_free(dst);
      return nullptr;
    }
  }
  if (!tsrl_prov_digest_copy(&dst->base.digest, &src->base.digest) ||
      !dst->entropy.copy_from(src->entropy) || !dst->nonce.copy_from(src->nonce)) {
    hmac_drbg_kdf_free(dst);
    return nullptr;
  }
  dst->base.blocklen = src->base.blocklen;
  std::memcpy(dst->base.K, src->base.K, sizeof(dst->base.K));
  std::memcpy(dst->base.V, src->base.V, sizeof(dst->base.V));
  dst->init = src->init;
  return dst;
}

// An entropy or nonce entry forces a new instantiation even when it repeats the bytes already
// held, whereas a digest entry does so only when the digest really changes.
int hmac_drbg_kdf_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_HMAC_DRBG_KDF_CTX*>(vctx);
  if (params == nullptr) return 1;
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "entropy")) {
    if (!ctx->entropy.replace_octets(p)) return 0;
    ctx->init = 0;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "nonce")) {
    if (!ctx->nonce.replace_octets(p)) return 0;
    ctx->init = 0;
  }
  if (TSRL_PARAM_locate_const(params, "digest") == nullptr) return 1;
  // K and V belong to the digest they were made with: another digest instantiates afresh from the
  // held entropy and nonce at the next derivation instead of running the old state under a new
  // MAC. Naming the digest in use again keeps the stream going.
  EVP_MD* old = const_cast<EVP_MD*>(tsrl_prov_digest_md(&ctx->base.digest));
  // Loading may drop the context's own reference to the old digest, so a second one is held until
  // its name has been compared with the new one.
  if (old != nullptr && !EVP_MD_up_ref(old)) return 0;
  auto release = tsrl::scope_exit([&] { EVP_MD_free(old); });
  TSRL_LIB_CTX* libctx = tsrl_prov_ctx_get0_libctx(ctx->provctx);
  const int loaded = tsrl_prov_digest_load_from_params(&ctx->base.digest, params, libctx);
  const EVP_MD* md = tsrl_prov_digest_md(&ctx->base.digest);
  // This runs before the check of loaded, so a failed load also ends the old stream.
  if (!loaded || md == nullptr || old == nullptr || !EVP_MD_is_a(md, EVP_MD_get0_name(old)))
    ctx->init = 0;
  if (!loaded) return 0;
  if (md != nullptr) {
    if ((md->flags & EVP_MD_FLAG_XOF) != 0)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_XOF_DIGESTS_NOT_ALLOWED);
    // K and V hold at most 64 bytes.
    if (md->md_size < 1 || md->md_size > static_cast<int>(sizeof(ctx->base.K))) return 0;
    // The length of K and V is the digest's output size, for example 32 for SHA-256 and the full
    // 64 for SHA-512, not the input block size of the hash.
    ctx->base.blocklen = static_cast<size_t>(md->md_size);
  }
  return tsrl_prov_macctx_load_from_params(&ctx->base.ctx, params, "HMAC", nullptr, nullptr,
                                           libctx);
}

// Parameters are applied first, so entropy, nonce or digest given with the call already count for
// this output. No further input goes to the seeding or to the generator: the output depends on
// digest, entropy, nonce and the earlier calls.
int hmac_drbg_kdf_derive(void* vctx, unsigned char* out, size_t outlen, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_HMAC_DRBG_KDF_CTX*>(vctx);
  if (!tsrl_prov_is_running() || !hmac_drbg_kdf_set_ctx_params(ctx, params)) return 0;
  if (!ctx->init) {
    // Both inputs must be present and not empty, but this is asked only when seeding.
    if (!ctx->entropy.held() || ctx->entropy.size() == 0 || !ctx->nonce.held() ||
        ctx->nonce.size() == 0)
      return 0;
    if (!tsrl_drbg_hmac_init(&ctx->base, ctx->entropy.data(), ctx->entropy.size(),
                             ctx->nonce.data(), ctx->nonce.size(), nullptr, 0))
      return 0;
    // Set only after seeding has succeeded, so a failed attempt is made again from the held inputs
    // by the next call.
    ctx->init = 1;
  }
  return drbg_hmac_generate(&ctx->base, out, outlen, nullptr, 0);
}

// Asking for either name fails while no digest has been loaded, since the MAC context comes into
// being together with it. A request with neither name succeeds and changes nothing.
int hmac_drbg_kdf_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_HMAC_DRBG_KDF_CTX*>(vctx);
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "mac")) {
    if (ctx->base.ctx == nullptr) return 0;
    if (!TSRL_PARAM_set_utf8_string(p, EVP_MAC_get0_name(EVP_MAC_CTX_get0_mac(ctx->base.ctx))))
      return 0;
  }
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "digest")) {
    const EVP_MD* md = tsrl_prov_digest_md(&ctx->base.digest);
    if (md == nullptr || !TSRL_PARAM_set_utf8_string(p, EVP_MD_get0_name(md))) return 0;
  }
  return 1;
}

// "properties" has an effect only beside "digest" in the same call, because the setter returns
// before loading anything when "digest" is absent.
constexpr TSRL_PARAM kSettable[] = {TSRL_KDF_OCTET_PARAM("entropy"), TSRL_KDF_OCTET_PARAM("nonce"),
                                    TSRL_KDF_UTF8_PARAM("digest"),
                                    TSRL_KDF_UTF8_PARAM("properties"), TSRL_KDF_END_PARAM};
constexpr TSRL_PARAM kGettable[] = {TSRL_KDF_UTF8_PARAM("mac"), TSRL_KDF_UTF8_PARAM("digest"),
                                    TSRL_KDF_END_PARAM};

const TSRL_PARAM* hmac_drbg_kdf_settable_ctx_params(void*, void*) { return kSettable; }
const TSRL_PARAM* hmac_drbg_kdf_gettable_ctx_params(void*, void*) { return kGettable; }

}  // namespace

const TSRL_DISPATCH tsrl_kdf_hmac_drbg_functions[] = {
    TSRL_KDF_FN(TSRL_FUNC_KDF_NEWCTX, hmac_drbg_kdf_new),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DUPCTX, hmac_drbg_kdf_dup),
    TSRL_KDF_FN(TSRL_FUNC_KDF_FREECTX, hmac_drbg_kdf_free),
    TSRL_KDF_FN(TSRL_FUNC_KDF_RESET, hmac_drbg_kdf_reset),
    TSRL_KDF_FN(TSRL_FUNC_KDF_DERIVE, hmac_drbg_kdf_derive),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SETTABLE_CTX_PARAMS, hmac_drbg_kdf_settable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_SET_CTX_PARAMS, hmac_drbg_kdf_set_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GETTABLE_CTX_PARAMS, hmac_drbg_kdf_gettable_ctx_params),
    TSRL_KDF_FN(TSRL_FUNC_KDF_GET_CTX_PARAMS, hmac_drbg_kdf_get_ctx_params),
    {0, nullptr},
};
