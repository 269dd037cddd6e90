// RC4 and RC4-40 for the legacy provider: the common cipher context followed by the RC4 state,
// run through the stream update.
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/cipher_table.h"
#include "internal/ciphercommon.h"
#include "internal/ciphers_legacy.h"
#include "internal/core_dispatch.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/crypto.h"
#include "tessrel/proverr.h"
#include "tessrel/rc4.h"

namespace {

// Runs RC4 as a provider cipher: the dispatch tables built by RC4_CIPHER take context creation
// from Alg, set-up from rc4_einit or rc4_dinit, and the cipher work from the two routines in
// kRc4Hw. The state in ks is both the expanded key and the place in the keystream, so each
// RC4_crypt call goes on where the last one stopped and the key must be set before data. base has
// to stay the first member, because the hw routines receive a PROV_CIPHER_CTX pointer and cast it
// back.
struct PROV_RC4_CTX {
  PROV_CIPHER_CTX base;
  RC4_KEY ks;
};

// RC4's schedule reads at least one key byte.
int rc4_hw_initkey(PROV_CIPHER_CTX* ctx, const unsigned char* key, size_t keylen) {
  // RC4_set_key takes an int, so the upper bound is the largest 32-bit int; a length of 0x80000000
  // would turn negative in the cast below.
  if (keylen == 0 || keylen > 0x7fffffff)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  RC4_set_key(&reinterpret_cast<PROV_RC4_CTX*>(ctx)->ks, static_cast<int>(keylen), key);
  return 1;
}

int rc4_hw_cipher(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  // RC4 XORs data with its keystream, so one call serves both directions and ctx->enc is not read.
  // The argument order changes here from out, in, len to len, in, out.
  RC4_crypt(&reinterpret_cast<PROV_RC4_CTX*>(ctx)->ks, len, in, out);
  return 1;
}

constexpr PROV_CIPHER_HW kRc4Hw = {rc4_hw_initkey, rc4_hw_cipher, nullptr};

// The generic init gets null parameters; they are applied afterwards by the variable-key-length
// setter, and only if the init succeeded.
int rc4_einit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
              size_t ivlen, const TSRL_PARAM params[]) {
  return tsrl_cipher_generic_einit(vctx, key, keylen, iv, ivlen, nullptr) &&
         tsrl_cipher_var_keylen_set_ctx_params(vctx, params);
}
int rc4_dinit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
              size_t ivlen, const TSRL_PARAM params[]) {
  return tsrl_cipher_generic_dinit(vctx, key, keylen, iv, ivlen, nullptr) &&
         tsrl_cipher_var_keylen_set_ctx_params(vctx, params);
}

template <size_t Kbits>
struct Alg {
  static void* newctx(void*) {
    if (!tsrl_prov_is_running()) return nullptr;
    auto* ctx = static_cast<PROV_RC4_CTX*>(TSRL_zalloc(sizeof(PROV_RC4_CTX)));
    // A block of 8 bits is one byte, so any input length is taken, and 0 IV bits means no IV.
    // get_params must report the same sizes.
    if (ctx != nullptr)
      tsrl_cipher_generic_initkey(ctx, Kbits, 8, 0, kModeStream, kCipherFlagVariableLength, &kRc4Hw,
                                  nullptr);
    return ctx;
  }
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_cipher_generic_get_params(params, kModeStream, 0, Kbits, 8, 0);
  }
};

}  // namespace

#define FN(id, fn) TSRL_DISPATCH_ENTRY(id, fn)
// extern is needed because a const object at namespace scope is otherwise private to its file. The
// name is pasted in, so rc4_40 gives tsrl_rc4_40_functions, and the {0, nullptr} entry ends the
// table.
#define RC4_CIPHER(name, kbits)                                                     \
  extern const TSRL_DISPATCH tsrl_##name##_functions[] = {                          \
      FN(kCipherFuncNewctx, Alg<kbits>::newctx),                                    \
      FN(kCipherFuncFreectx, tsrl::cipher_table::free_context<PROV_RC4_CTX>),       \
      FN(kCipherFuncDupctx, tsrl::cipher_table::dup_context<PROV_RC4_CTX>),         \
      FN(kCipherFuncEncryptInit, rc4_einit),                                        \
      FN(kCipherFuncDecryptInit, rc4_dinit),                                        \
      TSRL_CIPHER_STREAM_UPDATE,                                                    \
      FN(kCipherFuncCipher, tsrl_cipher_generic_cipher),                            \
      FN(kCipherFuncGetParams, Alg<kbits>::get_params),                             \
      FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),           \
      FN(kCipherFuncGetCtxParams, tsrl_cipher_generic_get_ctx_params),              \
      FN(kCipherFuncSetCtxParams, tsrl_cipher_var_keylen_set_ctx_params),           \
      FN(kCipherFuncGettableCtxParams, tsrl_cipher_generic_gettable_ctx_params),    \
      FN(kCipherFuncSettableCtxParams, tsrl_cipher_var_keylen_settable_ctx_params), \
      {0, nullptr},                                                                 \
  };

RC4_CIPHER(rc4, 128)
RC4_CIPHER(rc4_40, 40)
