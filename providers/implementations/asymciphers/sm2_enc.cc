// SM2 public-key encryption of the default provider (GB/T 32918.4), the ciphertext DER-encoded
// and the digest of C3 and the key derivation SM3 unless the parameters choose another.
#include "internal/asymciphers.h"
#include "internal/builtin_providers.h"
#include "internal/core_dispatch.h"
#include "internal/counted_ref.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/provider_ctx.h"
#include "internal/provider_digest.h"
#include "internal/scope_exit.h"
#include "internal/secret_buf.h"
#include "internal/sm2.h"
#include "tessrel/core_dispatch.h"
#include "tessrel/ec.h"
#include "tessrel/err.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"
#include "tessrel/prov_reasons.h"

namespace {

// Runs SM2 encryption and decryption from one context that holds the caller's EC key and a digest.
// Init stores the key and loads a digest from the parameters; each operation then gets its digest
// from sm2_digest, works out the room the result needs, and either reports that size or has the
// SM2 module write into the caller's buffer. Nothing in the context records a direction, as both
// directions share one init. The dispatch table at the end ties these functions to the provider
// interface.
constexpr char kDefaultMd[] = "SM3";

struct Sm2CipherCtx {
  TSRL_LIB_CTX* libctx = nullptr;
  // Counted through EC_KEY_up_ref and EC_KEY_free, so the key stays alive for the context even
  // after the caller drops its own handle.
  tsrl::CountedRef<EC_KEY, EC_KEY_up_ref, EC_KEY_free> key;
  PROV_DIGEST md = {};

  // The digest record has to be reset by hand, while the key member releases itself.
  ~Sm2CipherCtx() { tsrl_prov_digest_reset(&md); }
};

void* sm2_newctx(void* provctx) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = tsrl::new_record<Sm2CipherCtx>();
  if (ctx == nullptr) return nullptr;
  ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  return ctx;
}

// The key is taken before the parameters are read, so when the digest fails to load, init returns
// 0 with the new key already in the context.
int sm2_init(void* vctx, void* vkey, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<Sm2CipherCtx*>(vctx);
  auto* key = static_cast<EC_KEY*>(vkey);
  if (!tsrl_prov_is_running() || ctx == nullptr || key == nullptr || !ctx->key.take(key)) return 0;
  return tsrl_prov_digest_load_from_params(&ctx->md, params, ctx->libctx);
}

// The digest in use: SM3, fetched once and kept, unless one was set.
const EVP_MD* sm2_digest(Sm2CipherCtx* ctx) {
  // The fetch stores its result in ctx->md, so a context that began without a digest changes on
  // its first operation, even if that is only a size query.
  const EVP_MD* md = tsrl_prov_digest_md(&ctx->md);
  return md != nullptr ? md : tsrl_prov_digest_fetch(&ctx->md, ctx->libctx, kDefaultMd, nullptr);
}

// Both directions refuse a buffer below the size the out-null query reports before the SM2
// module writes a byte: that module takes the buffer's size but the query is the contract.
int sm2_asym_encrypt(void* vctx, unsigned char* out, size_t* outlen, size_t outsize,
                     const unsigned char* in, size_t inlen) {
  auto* ctx = static_cast<Sm2CipherCtx*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr || !ctx->key || outlen == nullptr) return 0;
  const EVP_MD* md = sm2_digest(ctx);
  if (md == nullptr) return 0;
  size_t need = 0;
  // The size depends on the key's curve, the digest's output length and the plaintext length,
  // which is why the digest must be settled first.
  if (!tsrl_sm2_ciphertext_size(ctx->key.get(), md, inlen, &need))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY);
  // A null out is a size query: outsize is not looked at and nothing is encrypted.
  if (out == nullptr) {
    *outlen = need;
    return 1;
  }
  if (outsize < need) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  // len goes in as the room available and comes back as the bytes written. It is copied to *outlen
  // only on success, so a failed call leaves the caller's value alone.
  size_t len = outsize;
  if (!tsrl_sm2_encrypt(ctx->key.get(), md, in, inlen, out, &len)) return 0;
  *outlen = len;
  return 1;
}

int sm2_asym_decrypt(void* vctx, unsigned char* out, size_t* outlen, size_t outsize,
                     const unsigned char* in, size_t inlen) {
  auto* ctx = static_cast<Sm2CipherCtx*>(vctx);
  if (!tsrl_prov_is_running() || ctx == nullptr || !ctx->key || outlen == nullptr) return 0;
  const EVP_MD* md = sm2_digest(ctx);
  if (md == nullptr) return 0;
  size_t need = 0;
  // The plaintext size is read from the ciphertext alone; neither the key nor the digest takes
  // part.
  if (!tsrl_sm2_plaintext_size(in, inlen, &need)) return 0;
  if (out == nullptr) {
    *outlen = need;
    return 1;
  }
  if (outsize < need) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  size_t len = outsize;
  if (!tsrl_sm2_decrypt(ctx->key.get(), md, in, inlen, out, &len)) return 0;
  *outlen = len;
  return 1;
}

void sm2_freectx(void* vctx) { tsrl::free_record(static_cast<Sm2CipherCtx*>(vctx)); }

void* sm2_dupctx(void* vsrc) {
  const auto* src = static_cast<const Sm2CipherCtx*>(vsrc);
  if (!tsrl_prov_is_running() || src == nullptr) return nullptr;
  auto* dst = tsrl::new_record<Sm2CipherCtx>();
  if (dst == nullptr) return nullptr;
  // Until release() is called, each early return below frees the half-built copy along with
  // whatever it already holds.
  auto drop = tsrl::scope_exit([&] { tsrl::free_record(dst); });
  dst->libctx = src->libctx;
  // The copy takes its own hold on the key and the digest, so either context can be freed first.
  if (!dst->key.copy_from(src->key)) return nullptr;
  if (!tsrl_prov_digest_copy(&dst->md, &src->md)) return nullptr;
  drop.release();
  return dst;
}

int sm2_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<Sm2CipherCtx*>(vctx);
  if (ctx == nullptr) return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "digest"); p != nullptr) {
    // Looks only at the digest already loaded and does not go through sm2_digest, so asking for
    // the name never fetches the default.
    const EVP_MD* md = tsrl_prov_digest_md(&ctx->md);
    if (TSRL_PARAM_set_utf8_string(p, md != nullptr ? EVP_MD_get0_name(md) : "") == 0) return 0;
  }
  return 1;
}

int sm2_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<Sm2CipherCtx*>(vctx);
  if (ctx == nullptr) return 0;
  // Needs no key, so the digest can be changed before or after init.
  return tsrl_prov_digest_load_from_params(&ctx->md, params, ctx->libctx);
}

constexpr TSRL_PARAM kGettable[] = {
    {"digest", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0}};
// Setting accepts more names than getting, because the whole array is handed to the digest loader,
// while sm2_get_ctx_params answers for "digest" alone.
constexpr TSRL_PARAM kSettable[] = {
    {"digest", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"properties", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"engine", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0}};

const TSRL_PARAM* sm2_gettable_ctx_params(void*, void*) { return kGettable; }
const TSRL_PARAM* sm2_settable_ctx_params(void*, void*) { return kSettable; }

}  // namespace

// Both init entries point at sm2_init, and the zero entry ends the table.
const TSRL_DISPATCH tsrl_sm2_asym_cipher_functions[] = {
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_NEWCTX, sm2_newctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_ENCRYPT_INIT, sm2_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_ENCRYPT, sm2_asym_encrypt),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_DECRYPT_INIT, sm2_init),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_DECRYPT, sm2_asym_decrypt),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_FREECTX, sm2_freectx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_DUPCTX, sm2_dupctx),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_GET_CTX_PARAMS, sm2_get_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_GETTABLE_CTX_PARAMS, sm2_gettable_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_SET_CTX_PARAMS, sm2_set_ctx_params),
    TSRL_DISPATCH_ENTRY(TSRL_FUNC_ASYM_CIPHER_SETTABLE_CTX_PARAMS, sm2_settable_ctx_params),
    {0, nullptr},
};
