// "ChaCha20-Poly1305": the RFC 8439 AEAD with a 12-byte nonce, "tag" of 1 to 16 bytes, and the
// TLS record mode through "tlsaad" and "tlsivfixed".
#include <cstdint>
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/cipher_table.h"
#include "internal/ciphers_chacha.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/proverr.h"

namespace {

using Ctx = PROV_CHACHA20_POLY1305_CTX;
constexpr size_t kKeyLen = 32, kIvLen = 12, kTagLen = 16;

// The cast is valid because the context is created with a table pointer taken from the base member
// that opens the larger AEAD table. A context given a plain PROV_CIPHER_HW would break every call
// made through it.
const PROV_CIPHER_HW_CHACHA20_POLY1305* hw_of(const Ctx* ctx) {
  return reinterpret_cast<const PROV_CIPHER_HW_CHACHA20_POLY1305*>(ctx->base.hw);
}

void* chacha20_poly1305_new_context(void*) {
  if (!tsrl_prov_is_running()) return nullptr;
  // Zeroed memory makes tag_len start at 0, and the final step of a decryption refuses a zero tag
  // length. A caller that never supplies a tag therefore cannot get a successful final.
  auto* ctx = static_cast<Ctx*>(TSRL_zalloc(sizeof(Ctx)));
  if (ctx == nullptr) return nullptr;
  tsrl_cipher_generic_initkey(ctx, 256, 8, 96, kModeStream, kCipherFlagAead | kCipherFlagCustomIv,
                              tsrl_prov_cipher_hw_chacha20_poly1305(256), nullptr);
  // SIZE_MAX means that no TLS record is pending. The zero left by the allocation would instead
  // read as a pending record with an empty payload.
  ctx->tls_payload_len = SIZE_MAX;
  tsrl_chacha20_initctx(&ctx->chacha);
  return ctx;
}

int chacha20_poly1305_get_params(TSRL_PARAM params[]) {
  // The sizes are in bits and must match those given to tsrl_cipher_generic_initkey above: a
  // 32-byte key, a block size of one byte as for a stream cipher, and a 12-byte nonce.
  return tsrl_cipher_generic_get_params(params, kModeStream, kCipherFlagAead | kCipherFlagCustomIv,
                                        256, 8, 96);
}

// A key the caller did not ask for counts as success, so the calls can be chained with || and only
// a failed write stops them.
int set_size(TSRL_PARAM params[], const char* key, size_t v) {
  TSRL_PARAM* p = TSRL_PARAM_locate(params, key);
  return p == nullptr || TSRL_PARAM_set_size_t(p, v)
             ? 1
             : TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
}

int chacha20_poly1305_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<Ctx*>(vctx);
  if (!set_size(params, "ivlen", kIvLen) || !set_size(params, "keylen", kKeyLen) ||
      !set_size(params, "taglen", ctx->tag_len) ||
      !set_size(params, "tlsaadpad", ctx->tls_aad_pad_size))
    return 0;
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "tag")) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
    // The tag can be read only from an encrypting context. While decrypting, ctx->tag holds the
    // expected value that the caller supplied, not a computed one.
    if (!ctx->base.enc) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_TAG_NOT_SET);
    // The caller's buffer size selects the tag length: a 12-byte buffer receives the first 12 of
    // the 16 tag bytes, while 0 or 17 is refused.
    if (p->data_size == 0 || p->data_size > kTagLen)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_TAG_LENGTH);
    if (!TSRL_PARAM_set_octet_string(p, ctx->tag, p->data_size))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  }
  return 1;
}

int chacha20_poly1305_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<Ctx*>(vctx);
  if (params == nullptr) return 1;
  size_t len;
  // Key and IV lengths are fixed, so these two parameters are only checked against 32 and 12 and
  // nothing is stored. This lets generic callers set the lengths they expect.
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "keylen")) {
    if (!TSRL_PARAM_get_size_t(p, &len))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    if (len != kKeyLen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "ivlen")) {
    if (!TSRL_PARAM_get_size_t(p, &len))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    if (len != kIvLen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "tag")) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    if (p->data_size == 0 || p->data_size > kTagLen)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_TAG_LENGTH);
    // Null data sets only the length, which is allowed in both directions. Actual tag bytes are
    // accepted only for decryption, where the final step compares the first tag_len of them with
    // the computed tag.
    if (p->data != nullptr) {
      if (ctx->base.enc) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_TAG_NOT_NEEDED);
      std::memcpy(ctx->tag, p->data, p->data_size);
    }
    ctx->tag_len = p->data_size;
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "tlsaad")) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    // The hook returns the 16 bytes a record grows by, or 0 for an AAD it rejects. It derives the
    // record nonce from ctx->nonce, so the IV must be in place from an earlier call: "tlsivfixed"
    // is handled after this and rewrites the same counter words.
    const int pad =
        hw_of(ctx)->tls_init(&ctx->base, static_cast<unsigned char*>(p->data), p->data_size);
    if (pad == 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_DATA);
    ctx->tls_aad_pad_size = static_cast<size_t>(pad);
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "tlsivfixed")) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    if (!hw_of(ctx)->tls_iv_set_fixed(&ctx->base, static_cast<unsigned char*>(p->data),
                                      p->data_size))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_IV_LENGTH);
  }
  return 1;
}

int chacha20_poly1305_init(void* vctx, const unsigned char* key, size_t keylen,
                           const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[],
                           bool enc) {
  auto* ctx = static_cast<Ctx*>(vctx);
  // The generic init gets no parameters, because they are applied last by this cipher's own
  // setter. That setter looks at base.enc to decide whether a tag may be given, so the direction
  // has to be settled first.
  const int ok = enc ? tsrl_cipher_generic_einit(ctx, key, keylen, iv, ivlen, nullptr)
                     : tsrl_cipher_generic_dinit(ctx, key, keylen, iv, ivlen, nullptr);
  if (!ok) return 0;
  // The hook builds the counter block from original_iv, so it has to follow the generic init.
  // Without an IV it is skipped and the nonce words stay as they were.
  if (iv != nullptr && !hw_of(ctx)->initiv(&ctx->base)) return 0;
  return chacha20_poly1305_set_ctx_params(ctx, params);
}

int chacha20_poly1305_encrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                                   const unsigned char* iv, size_t ivlen,
                                   const TSRL_PARAM params[]) {
  return chacha20_poly1305_init(vctx, key, keylen, iv, ivlen, params, true);
}

int chacha20_poly1305_decrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                                   const unsigned char* iv, size_t ivlen,
                                   const TSRL_PARAM params[]) {
  return chacha20_poly1305_init(vctx, key, keylen, iv, ivlen, params, false);
}

int chacha20_poly1305_cipher(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                             const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<Ctx*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  // Empty input must stop here. The hardware routine takes a null input pointer as the request to
  // finish, so an empty update with a null pointer would otherwise close the MAC early.
  if (inl == 0) {
    *outl = 0;
    return 1;
  }
  // The check also covers associated data, which is passed with a null out, so outsize must be at
  // least inl there too. For a TLS record inl already includes the 16 tag bytes.
  if (outsize < inl) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  return hw_of(ctx)->aead_cipher(&ctx->base, out, outl, in, inl) ? 1 : 0;
}

int chacha20_poly1305_final(void* vctx, unsigned char* out, size_t* outl, size_t) {
  auto* ctx = static_cast<Ctx*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  // Null input asks the hardware routine to pad, add the lengths and finish the tag. Encryption
  // leaves it in ctx->tag for a later "tag" query; decryption compares it and fails on a mismatch.
  // Plaintext returned by earlier updates is unauthenticated until this succeeds.
  if (hw_of(ctx)->aead_cipher(&ctx->base, out, outl, nullptr, 0) <= 0) return 0;
  *outl = 0;
  return 1;
}

#define SIZE_PARAM(k) \
  { k, TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), TSRL_PARAM_UNMODIFIED }
// These entries mirror the keys answered by chacha20_poly1305_get_ctx_params, so a key added there
// needs an entry here. The null key ends the list.
const TSRL_PARAM kGettableCtx[] = {
    SIZE_PARAM("keylen"),    SIZE_PARAM("ivlen"),
    SIZE_PARAM("taglen"),    {"tag", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    SIZE_PARAM("tlsaadpad"), {nullptr, 0, nullptr, 0, 0}};
const TSRL_PARAM* chacha20_poly1305_gettable_ctx_param_list(void*, void*) { return kGettableCtx; }

}  // namespace

#define FN(id, fn) \
  { id, reinterpret_cast<void (*)()>(fn) }
// Update and one-shot cipher share one function, so a one-shot call does not finish the tag of an
// ordinary message; that still takes the final call.
const TSRL_DISPATCH tsrl_chacha20_poly1305_functions[] = {
    FN(kCipherFuncNewctx, chacha20_poly1305_new_context),
    FN(kCipherFuncEncryptInit, chacha20_poly1305_encrypt_init),
    FN(kCipherFuncDecryptInit, chacha20_poly1305_decrypt_init),
    FN(kCipherFuncUpdate, chacha20_poly1305_cipher),
    FN(kCipherFuncFinal, chacha20_poly1305_final),
    FN(kCipherFuncCipher, chacha20_poly1305_cipher),
    FN(kCipherFuncFreectx, tsrl::cipher_table::free_context<Ctx>),
    FN(kCipherFuncDupctx, tsrl::cipher_table::dup_context<Ctx>),
    FN(kCipherFuncGetParams, chacha20_poly1305_get_params),
    FN(kCipherFuncGetCtxParams, chacha20_poly1305_get_ctx_params),
    FN(kCipherFuncSetCtxParams, chacha20_poly1305_set_ctx_params),
    FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),
    FN(kCipherFuncGettableCtxParams, chacha20_poly1305_gettable_ctx_param_list),
    FN(kCipherFuncSettableCtxParams, tsrl_cipher_aead_settable_ctx_params),
    {0, nullptr},
};
