// AES-SIV (RFC 5297) for the default provider over the SIV mode: an update without an output
// buffer adds one associated-data string, an update with one processes the message, and final
// reports the result. The two AES ciphers the mode runs on are fetched with the first key and
// kept for every later one (their names depend only on the context's fixed key length).
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/ciphers_aes_modes.h"
#include "internal/core_dispatch.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/modes.h"
#include "internal/provider_ctx.h"
#include "internal/scope_exit.h"
#include "tessrel/evp.h"
#include "tessrel/proverr.h"

namespace {

// Declared ahead because the function table below takes context pointers while the context itself
// points to that table.
struct PROV_AES_SIV_CIPHER_CTX;

// The operations that touch the SIV mode and the fetched ciphers. The provider functions go
// through this table and handle argument checks and parameters themselves.
struct PROV_AES_SIV_HW {
  int (*initkey)(PROV_AES_SIV_CIPHER_CTX* ctx, const unsigned char* key, size_t keylen);
  int (*cipher)(PROV_AES_SIV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                size_t len);
  void (*setspeed)(PROV_AES_SIV_CIPHER_CTX* ctx, int speed);
  int (*settag)(PROV_AES_SIV_CIPHER_CTX* ctx, const unsigned char* tag, size_t tagl);
  void (*cleanup)(PROV_AES_SIV_CIPHER_CTX* ctx);
  int (*dupctx)(PROV_AES_SIV_CIPHER_CTX* src, PROV_AES_SIV_CIPHER_CTX* dst);
};

struct PROV_AES_SIV_CIPHER_CTX {
  unsigned int mode;
  unsigned int enc;
  size_t keylen;  // both halves
  size_t taglen;
  SIV128_CONTEXT siv;
  // This context owns one reference to each fetched cipher, released in cleanup. The library
  // context below is borrowed and is not freed here.
  EVP_CIPHER* ctr;
  EVP_CIPHER* cbc;
  const PROV_AES_SIV_HW* hw;
  TSRL_LIB_CTX* libctx;
};

// Keys the mode with two AES keys of equal size held back to back in one buffer. A 32-byte key
// gives a half of 16 and so selects the AES-128 pair.
int aes_siv_hw_initkey(PROV_AES_SIV_CIPHER_CTX* ctx, const unsigned char* key, size_t keylen) {
  const size_t half = keylen / 2;
  // Both ciphers are kept from an earlier key, so rekeying skips the fetch. This is valid because
  // siv_init admits a single key length per context.
  if (ctx->cbc != nullptr && ctx->ctr != nullptr)
    return tsrl_siv128_init(&ctx->siv, key, static_cast<int>(half), ctx->cbc, ctx->ctr, ctx->libctx,
                            nullptr);
  // Reached with at most one cipher present, as after a fetch where the other one failed. Dropping
  // it here avoids leaking it when both are fetched again.
  EVP_CIPHER_free(ctx->cbc);
  EVP_CIPHER_free(ctx->ctr);
  ctx->cbc = ctx->ctr = nullptr;
  const char* cbc_name = nullptr;
  const char* ctr_name = nullptr;
  switch (half) {
    case 16:
      cbc_name = "AES-128-CBC";
      ctr_name = "AES-128-CTR";
      break;
    case 24:
      cbc_name = "AES-192-CBC";
      ctr_name = "AES-192-CTR";
      break;
    case 32:
      cbc_name = "AES-256-CBC";
      ctr_name = "AES-256-CTR";
      break;
    default:
      return 0;
  }
  ctx->cbc = EVP_CIPHER_fetch(ctx->libctx, cbc_name, nullptr);
  ctx->ctr = EVP_CIPHER_fetch(ctx->libctx, ctr_name, nullptr);
  // A cipher that did get fetched stays in the context, to be released by the next key setup or by
  // cleanup.
  if (ctx->cbc == nullptr || ctx->ctr == nullptr) return 0;
  return tsrl_siv128_init(&ctx->siv, key, static_cast<int>(half), ctx->cbc, ctx->ctr, ctx->libctx,
                          nullptr);
}

// The pointers choose the operation: no input means finish, input without output is associated
// data, and both together are the message. The mode's differing success values, 0 for finish and 1
// for associated data, are turned into 1 here.
int aes_siv_hw_cipher(PROV_AES_SIV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                      size_t len) {
  if (in == nullptr) return tsrl_siv128_finish(&ctx->siv) == 0;
  if (out == nullptr) return tsrl_siv128_aad(&ctx->siv, in, len) == 1;
  return ctx->enc ? tsrl_siv128_encrypt(&ctx->siv, in, out, len)
                  : tsrl_siv128_decrypt(&ctx->siv, in, out, len);
}

void aes_siv_hw_setspeed(PROV_AES_SIV_CIPHER_CTX* ctx, int speed) {
  (void)tsrl_siv128_speed(&ctx->siv, speed);
}

int aes_siv_hw_settag(PROV_AES_SIV_CIPHER_CTX* ctx, const unsigned char* tag, size_t tagl) {
  return tsrl_siv128_set_tag(&ctx->siv, tag, tagl);
}

// Also runs on a partly built copy. The pointers are cleared after release, so a later key setup
// would fetch the ciphers again.
void aes_siv_hw_cleanup(PROV_AES_SIV_CIPHER_CTX* ctx) {
  (void)tsrl_siv128_cleanup(&ctx->siv);
  EVP_CIPHER_free(ctx->cbc);
  EVP_CIPHER_free(ctx->ctr);
  ctx->cbc = ctx->ctr = nullptr;
}

// Copies everything first and then replaces what the source owns. On failure the destination is
// left in a state that cleanup can release, which aes_siv_dup_context relies on.
int aes_siv_hw_copy_context(PROV_AES_SIV_CIPHER_CTX* src, PROV_AES_SIV_CIPHER_CTX* dst) {
  std::memcpy(dst, src, sizeof(*dst));
  // These four pointers still name the source's objects after the byte copy. They are cleared
  // before the first step that can fail, so that cleaning up the copy cannot free them.
  dst->siv.ctr_ctx = nullptr;
  dst->siv.cbc_ctx = nullptr;
  dst->cbc = dst->ctr = nullptr;
  // A source that was never keyed has no mode contexts to copy, and duplicating it still succeeds.
  if (src->siv.cbc_ctx != nullptr && !tsrl_siv128_copy_ctx(&dst->siv, &src->siv)) return 0;
  if (src->cbc != nullptr) {
    // The pointer is stored after the reference is taken, so the copy never releases a reference
    // it does not hold.
    if (!EVP_CIPHER_up_ref(src->cbc)) return 0;
    dst->cbc = src->cbc;
  }
  if (src->ctr != nullptr) {
    if (!EVP_CIPHER_up_ref(src->ctr)) return 0;
    dst->ctr = src->ctr;
  }
  return 1;
}

constexpr PROV_AES_SIV_HW kAesSivHw = {aes_siv_hw_initkey,  aes_siv_hw_cipher,
                                       aes_siv_hw_setspeed, aes_siv_hw_settag,
                                       aes_siv_hw_cleanup,  aes_siv_hw_copy_context};

void* aes_siv_newctx(void* provctx, size_t keybits) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = static_cast<PROV_AES_SIV_CIPHER_CTX*>(TSRL_zalloc(sizeof(PROV_AES_SIV_CIPHER_CTX)));
  if (ctx == nullptr) return nullptr;
  ctx->mode = kModeSiv;
  ctx->taglen = 16;
  // The size covers both AES keys: 512 bits give 64 bytes, two keys of 32.
  ctx->keylen = keybits / 8;
  ctx->hw = &kAesSivHw;
  // The zeroed allocation would leave 0 here, which is the value that a successful finish reports.
  ctx->siv.final_result = -1;
  ctx->siv.ops_left = 1;
  if (provctx != nullptr) ctx->libctx = tsrl_prov_ctx_get0_libctx(static_cast<PROV_CTX*>(provctx));
  return ctx;
}

// Accepts null. Cleanup has to come first, as it needs the pointers that the wipe erases.
void aes_siv_free_context(void* vctx) {
  auto* ctx = static_cast<PROV_AES_SIV_CIPHER_CTX*>(vctx);
  if (ctx == nullptr) return;
  ctx->hw->cleanup(ctx);
  TSRL_clear_free(ctx, sizeof(*ctx));
}

void* aes_siv_dup_context(void* vctx) {
  auto* in = static_cast<PROV_AES_SIV_CIPHER_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ret = static_cast<PROV_AES_SIV_CIPHER_CTX*>(TSRL_malloc(sizeof(*in)));
  if (ret == nullptr) return nullptr;
  // The new memory is uninitialised until dupctx fills it, so the source's table is used for the
  // call and for the cleanup after a failure.
  if (!in->hw->dupctx(in, ret)) {
    // What the copy already owns is released with it.
    in->hw->cleanup(ret);
    TSRL_clear_free(ret, sizeof(*ret));
    return nullptr;
  }
  return ret;
}

// Each parameter is looked at in turn: "tag" while encrypting is accepted and ignored, and the
// parameters after it are still applied.
int aes_siv_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_AES_SIV_CIPHER_CTX*>(vctx);
  if (params == nullptr) return 1;
  // When decrypting, the tag has to be set before the message update, because SIV uses it as the
  // starting value for CTR decryption.
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "tag"); p != nullptr && !ctx->enc) {
    if (p->data_type != TSRL_PARAM_OCTET_STRING ||
        !ctx->hw->settag(ctx, static_cast<const unsigned char*>(p->data), p->data_size))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "speed")) {
    int speed = 0;
    if (!TSRL_PARAM_get_int(p, &speed))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    ctx->hw->setspeed(ctx, speed);
  }
  if (const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "keylen")) {
    size_t keylen = 0;
    if (!TSRL_PARAM_get_size_t(p, &keylen))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    // The length counts both halves and cannot be changed; a matching value is accepted as a
    // confirmation.
    if (keylen != ctx->keylen) return 0;
  }
  return 1;
}

// Shared start for both directions. A null key keeps the current one and still changes the
// direction and applies the parameters.
int siv_init(void* vctx, const unsigned char* key, size_t keylen, const TSRL_PARAM params[],
             int enc) {
  auto* ctx = static_cast<PROV_AES_SIV_CIPHER_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  // The direction is stored before the parameters are read, since it decides whether a "tag" is
  // used or ignored.
  ctx->enc = enc ? 1 : 0;
  if (key != nullptr) {
    if (keylen != ctx->keylen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
    if (!ctx->hw->initkey(ctx, key, ctx->keylen)) return 0;
  }
  // Runs after key setup, so a tag or speed passed to init lands on the newly keyed state.
  return aes_siv_set_ctx_params(ctx, params);
}

// The nonce arguments are ignored: SIV has no separate one, and a caller who wants a nonce passes
// it as an associated-data string.
int aes_siv_encrypt_init(void* vctx, const unsigned char* key, size_t keylen, const unsigned char*,
                         size_t, const TSRL_PARAM params[]) {
  return siv_init(vctx, key, keylen, params, 1);
}
int aes_siv_decrypt_init(void* vctx, const unsigned char* key, size_t keylen, const unsigned char*,
                         size_t, const TSRL_PARAM params[]) {
  return siv_init(vctx, key, keylen, params, 0);
}

// Takes one whole associated-data string or the whole message per call. Boundaries matter: "ab"
// then "cd" gives a different tag from "abcd", because S2V processes strings separately. The
// message cannot be split, since the tag over all of it is needed before CTR encryption starts.
int siv_cipher(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
               const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<PROV_AES_SIV_CIPHER_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  // A context without a key has no mode state to run.
  if (ctx->siv.cbc_ctx == nullptr) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  // The output is as long as the input, because the tag travels separately through the "tag"
  // parameter. Associated data writes nothing, so its room is not checked.
  if (out != nullptr && outsize < inl)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  // An empty message still runs S2V (RFC 5297 allows an empty plaintext): it makes the tag,
  // or checks it.
  static constexpr unsigned char kEmpty[1] = {0};
  if (out != nullptr && in == nullptr && inl == 0) in = kEmpty;
  // For a message the mode's own return value comes through unchanged, so negative values count as
  // failure along with 0.
  if (ctx->hw->cipher(ctx, out, in, inl) <= 0) return 0;
  // Associated data reports 0 bytes, since nothing was written.
  if (outl != nullptr) *outl = out != nullptr ? inl : 0;
  return 1;
}

// Writes no output, as this context holds no partial data between updates. Passing two null
// pointers selects the finish branch, which for decryption is where the outcome of the tag check
// is reported.
int aes_siv_final_step(void* vctx, unsigned char*, size_t* outl, size_t) {
  auto* ctx = static_cast<PROV_AES_SIV_CIPHER_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  if (!ctx->hw->cipher(ctx, nullptr, nullptr, 0)) return 0;
  if (outl != nullptr) *outl = 0;
  return 1;
}

int aes_siv_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_AES_SIV_CIPHER_CTX*>(vctx);
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "tag");
  if (p != nullptr && p->data_type == TSRL_PARAM_OCTET_STRING) {
    // In SIV the tag is also the synthetic IV, so it is read straight from the mode state. It is
    // given out when encrypting and for a request of exactly 16 bytes, and should be read after
    // the message update.
    if (!ctx->enc || p->data_size != ctx->taglen ||
        !TSRL_PARAM_set_octet_string(p, ctx->siv.synthetic_iv, ctx->taglen))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  }
  for (const char* key : {"taglen", "keylen"}) {
    p = TSRL_PARAM_locate(params, key);
    // The first letter separates the two names in this list; adding another name means changing
    // this test.
    if (p != nullptr && !TSRL_PARAM_set_size_t(p, key[0] == 't' ? ctx->taglen : ctx->keylen))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  }
  return 1;
}

const TSRL_PARAM kSivGettable[] = {
    {"keylen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"taglen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"tag", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};
// A null name ends the list. "taglen" is missing because the length stays at the 16 set in newctx.
const TSRL_PARAM kSivSettable[] = {
    {"keylen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"speed", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"tag", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* aes_siv_gettable_ctx_list(void*, void*) { return kSivGettable; }
const TSRL_PARAM* aes_siv_settable_ctx_list(void*, void*) { return kSivSettable; }

// Carries the key size into newctx and get_params, whose dispatch entries have no argument for it.
// Unlike the OCB provider, newctx passes the provider context on, as it supplies the library
// context for the cipher fetches.
template <size_t Kbits>
struct Alg {
  static void* newctx(void* provctx) { return aes_siv_newctx(provctx, Kbits); }
  static int get_params(TSRL_PARAM params[]) {
    // A block size of 8 bits, one byte, tells callers that any message length is accepted without
    // padding, and the 0 says that no IV is expected.
    return tsrl_cipher_generic_get_params(params, kModeSiv, kCipherFlagAead | kCipherFlagCustomIv,
                                          Kbits, 8, 0);
  }
};

}  // namespace

#define FN TSRL_DISPATCH_ENTRY
// Update and one-shot cipher share siv_cipher, because a message is handled in a single call
// either way.
#define AES_SIV_CIPHER(name, kbits)                                       \
  extern const TSRL_DISPATCH tsrl_##name##_functions[] = {                \
      FN(kCipherFuncNewctx, Alg<kbits>::newctx),                          \
      FN(kCipherFuncFreectx, aes_siv_free_context),                       \
      FN(kCipherFuncDupctx, aes_siv_dup_context),                         \
      FN(kCipherFuncEncryptInit, aes_siv_encrypt_init),                   \
      FN(kCipherFuncDecryptInit, aes_siv_decrypt_init),                   \
      FN(kCipherFuncUpdate, siv_cipher),                                  \
      FN(kCipherFuncFinal, aes_siv_final_step),                           \
      FN(kCipherFuncCipher, siv_cipher),                                  \
      FN(kCipherFuncGetParams, Alg<kbits>::get_params),                   \
      FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params), \
      FN(kCipherFuncGetCtxParams, aes_siv_get_ctx_params),                \
      FN(kCipherFuncGettableCtxParams, aes_siv_gettable_ctx_list),        \
      FN(kCipherFuncSetCtxParams, aes_siv_set_ctx_params),                \
      FN(kCipherFuncSettableCtxParams, aes_siv_settable_ctx_list),        \
      {0, nullptr},                                                       \
  };

// The sizes are twice those in the names, as each key holds two AES keys: aes128siv takes 256
// bits, or 32 bytes.
AES_SIV_CIPHER(aes128siv, 256)
AES_SIV_CIPHER(aes192siv, 384)
AES_SIV_CIPHER(aes256siv, 512)
