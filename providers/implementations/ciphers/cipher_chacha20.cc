// "ChaCha20": the raw stream cipher, with the 16-byte IV as the block counter (bytes 0 to 3,
// little-endian) and the nonce (bytes 4 to 15).
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/cipher_table.h"
#include "internal/ciphers_chacha.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/proverr.h"

namespace {

// Sizes in bytes; the calls that describe the cipher to the generic layer give the same sizes in
// bits, 256 and 128, so the two must be changed together.
constexpr size_t kKeyLen = 32, kIvLen = 16;

// Zeroed allocation followed by the set-up that tsrl_chacha20_initctx also offers to other code.
// Returns null when the provider is not running or memory runs out.
void* chacha20_new_context(void*) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = static_cast<PROV_CHACHA20_CTX*>(TSRL_zalloc(sizeof(PROV_CHACHA20_CTX)));
  if (ctx != nullptr) tsrl_chacha20_initctx(ctx);
  return ctx;
}

int chacha20_get_params(TSRL_PARAM params[]) {
  // The 8 is the block size in bits: one byte, as for any stream cipher, even though ChaCha20
  // makes its keystream in 64-byte blocks.
  return tsrl_cipher_generic_get_params(params, kModeStream, kCipherFlagCustomIv, 256, 8, 128);
}

// Answers from constants and ignores the context, so it works before any key is set. A parameter
// the caller did not ask for is skipped; one that cannot be stored is an error.
int chacha20_get_ctx_params(void*, TSRL_PARAM params[]) {
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "ivlen"); p && !TSRL_PARAM_set_size_t(p, kIvLen))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  if (TSRL_PARAM* p = TSRL_PARAM_locate(params, "keylen"); p && !TSRL_PARAM_set_size_t(p, kKeyLen))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  return 1;
}

// The lengths are fixed: "keylen" and "ivlen" are accepted only with their one value.
int chacha20_set_ctx_params(void*, const TSRL_PARAM params[]) {
  if (params == nullptr) return 1;
  size_t len;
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
  return 1;
}

// One list describes both the readable and the settable parameters, since the two names are the
// same. The all-null entry ends it.
const TSRL_PARAM kCtxParams[] = {
    {"keylen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), TSRL_PARAM_UNMODIFIED},
    {"ivlen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0}};

const TSRL_PARAM* chacha20_ctx_param_list(void*, void*) { return kCtxParams; }

// Common to both directions. Generic init runs first because it stores the IV in the context, and
// initiv then takes only the context to load the counter and nonce from it.
int chacha20_init(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                  size_t ivlen, const TSRL_PARAM params[], bool enc) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  // null is passed for params so that they are handled once, by this cipher's own setter at the
  // end.
  const int ok = enc ? tsrl_cipher_generic_einit(ctx, key, keylen, iv, ivlen, nullptr)
                     : tsrl_cipher_generic_dinit(ctx, key, keylen, iv, ivlen, nullptr);
  if (!ok) return 0;
  // Without a new IV the counter words are not reloaded. The cast relies on ctx->hw being the
  // table installed by tsrl_chacha20_initctx, which carries initiv beyond the generic entries.
  if (iv != nullptr && !reinterpret_cast<const PROV_CIPHER_HW_CHACHA20*>(ctx->hw)->initiv(ctx))
    return 0;
  return chacha20_set_ctx_params(ctx, params);
}

}  // namespace

// Prepares a context that the caller has allocated, which lets other code embed one. It sets
// sizes, mode and the hardware table but no key, so an init call must follow.
void tsrl_chacha20_initctx(PROV_CHACHA20_CTX* ctx) {
  tsrl_cipher_generic_initkey(ctx, 256, 8, 128, kModeStream, kCipherFlagCustomIv,
                              tsrl_prov_cipher_hw_chacha20(256), nullptr);
}

// Has external linkage, like the decrypting twin, so that code outside can start the cipher on a
// context it set up through tsrl_chacha20_initctx.
int tsrl_chacha20_encrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                               const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[]) {
  return chacha20_init(vctx, key, keylen, iv, ivlen, params, true);
}

// ChaCha20 XORs the same keystream in both directions, so only the direction passed to the generic
// init differs from encryption.
int tsrl_chacha20_decrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                               const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[]) {
  return chacha20_init(vctx, key, keylen, iv, ivlen, params, false);
}

// Dispatch entries share one function pointer type, hence the cast. It drops the signature check,
// so each function must match exactly the type its id stands for, and the caller has to convert
// back before calling.
#define FN(id, fn) \
  { id, reinterpret_cast<void (*)()>(fn) }
// Data handling is wholly generic: update, final and the one-shot call come from the shared stream
// code, which reaches ChaCha20 through ctx->hw. The zero entry ends the table.
const TSRL_DISPATCH tsrl_chacha20_functions[] = {
    FN(kCipherFuncNewctx, chacha20_new_context),
    FN(kCipherFuncEncryptInit, tsrl_chacha20_encrypt_init),
    FN(kCipherFuncDecryptInit, tsrl_chacha20_decrypt_init),
    FN(kCipherFuncUpdate, tsrl_cipher_generic_stream_update),
    FN(kCipherFuncFinal, tsrl_cipher_generic_stream_final),
    FN(kCipherFuncCipher, tsrl_cipher_generic_cipher),
    FN(kCipherFuncFreectx, tsrl::cipher_table::free_context<PROV_CHACHA20_CTX>),
    FN(kCipherFuncDupctx, tsrl::cipher_table::dup_context<PROV_CHACHA20_CTX>),
    FN(kCipherFuncGetParams, chacha20_get_params),
    FN(kCipherFuncGetCtxParams, chacha20_get_ctx_params),
    FN(kCipherFuncSetCtxParams, chacha20_set_ctx_params),
    FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),
    FN(kCipherFuncGettableCtxParams, chacha20_ctx_param_list),
    FN(kCipherFuncSettableCtxParams, chacha20_ctx_param_list),
    {0, nullptr},
};
