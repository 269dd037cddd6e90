// AES key wrap for the default provider: KW (RFC 3394), KWP (RFC 5649) and their inverse-cipher
// forms (NIST SP 800-38F), one whole key per update over the generic wrap routines.
#include <climits>
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/ciphers_aes_modes.h"
#include "internal/core_dispatch.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/aes.h"
#include "tessrel/proverr.h"

namespace {

using wrap_fn = size_t (*)(void* key, const unsigned char* iv, unsigned char* out,
                           const unsigned char* in, size_t inlen, block128_fn block);

// State of one wrap or unwrap operation. base has to stay the first member, because the generic
// routines are handed the context pointer and treat it as a PROV_CIPHER_CTX. wrapfn is chosen
// again at each init from direction and padding.
struct PROV_AES_WRAP_CIPHER_CTX {
  PROV_CIPHER_CTX base;  // pad: KWP; inverse_cipher: the inverse forms
  AES_KEY ks;            // no pointer to it is kept, so a byte copy is complete
  wrap_fn wrapfn;
};

// Gives AES_encrypt the block128_fn shape, so the wrap routines can run it without knowing
// AES_KEY. The key must be a schedule from AES_set_encrypt_key.
void aes_encrypt_block(const unsigned char in[16], unsigned char out[16], const void* key) {
  AES_encrypt(in, out, static_cast<const AES_KEY*>(key));
}
// Counterpart for schedules from AES_set_decrypt_key. The two kinds of schedule are not
// interchangeable, which is why aes_wrap_init sets schedule and block function in the same branch.
void aes_decrypt_block(const unsigned char in[16], unsigned char out[16], const void* key) {
  AES_decrypt(in, out, static_cast<const AES_KEY*>(key));
}

void* aes_wrap_newctx(size_t kbits, size_t blkbits, size_t ivbits, unsigned int mode,
                      uint64_t flags) {
  if (!tsrl_prov_is_running()) return nullptr;
  // Zeroed memory leaves key_set and iv_set at 0, so a fresh context is refused by aes_wrap_cipher
  // until a key has been set.
  auto* ctx = static_cast<PROV_AES_WRAP_CIPHER_CTX*>(TSRL_zalloc(sizeof(PROV_AES_WRAP_CIPHER_CTX)));
  if (ctx == nullptr) return nullptr;
  tsrl_cipher_generic_initkey(ctx, kbits, blkbits, ivbits, mode, flags, nullptr, nullptr);
  // Padding is derived from the IV size, so this has to follow the call that fills ivlen: 32 bits
  // give 4 bytes and pad 1 (KWP), 64 bits give 8 bytes and pad 0 (KW).
  ctx->base.pad = ctx->base.ivlen == 4 ? 1 : 0;
  return ctx;
}

void aes_wrap_free_context(void* vctx) {
  auto* ctx = static_cast<PROV_AES_WRAP_CIPHER_CTX*>(vctx);
  if (ctx == nullptr) return;
  // Lets the generic layer release what base holds while its pointers are still readable; the next
  // call wipes the whole context, key schedule included, before freeing it.
  tsrl_cipher_generic_reset_ctx(&ctx->base);
  TSRL_clear_free(ctx, sizeof(*ctx));
}

// Duplicates a context in whatever state it is in, so a copy of a keyed context can be used
// without another init. Returns null on failure and leaves the source untouched.
void* aes_wrap_dup_context(void* vctx) {
  auto* in = static_cast<PROV_AES_WRAP_CIPHER_CTX*>(vctx);
  if (!tsrl_prov_is_running() || in == nullptr) return nullptr;
  auto* ret = static_cast<PROV_AES_WRAP_CIPHER_CTX*>(TSRL_malloc(sizeof(*in)));
  if (ret == nullptr) return nullptr;
  std::memcpy(ret, in, sizeof(*in));
  // After the byte copy both contexts share the pointers in base, so the TLS MAC data needs a copy
  // of its own. If that fails, the half-made duplicate already holds key material and is wiped,
  // not just freed.
  if (!tsrl_cipher_generic_dup_tls_mac(&ret->base, &in->base)) {
    TSRL_clear_free(ret, sizeof(*ret));
    return nullptr;
  }
  return ret;
}

// The key length is fixed by the algorithm, so "keylen" can only confirm it: for a 256-bit wrap 32
// is accepted and 24 is an error. Null params and an absent "keylen" both succeed.
int aes_wrap_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_AES_WRAP_CIPHER_CTX*>(vctx);
  if (params == nullptr) return 1;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "keylen");
  if (p != nullptr) {
    size_t keylen = 0;
    if (!TSRL_PARAM_get_size_t(p, &keylen))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    if (keylen != ctx->base.keylen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  }
  return 1;
}

// Shared by both init entry points. key and iv may each be null to leave that part as it was,
// while the direction and the wrap routine are set on each call.
int aes_wrap_init(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                  size_t ivlen, const TSRL_PARAM params[], int enc) {
  auto* ctx = static_cast<PROV_AES_WRAP_CIPHER_CTX*>(vctx);
  PROV_CIPHER_CTX* base = &ctx->base;
  if (!tsrl_prov_is_running()) return 0;
  base->enc = enc ? 1 : 0;
  if (base->pad)
    ctx->wrapfn = enc ? CRYPTO_128_wrap_pad : CRYPTO_128_unwrap_pad;
  else
    ctx->wrapfn = enc ? CRYPTO_128_wrap : CRYPTO_128_unwrap;
  if (iv != nullptr && !tsrl_cipher_generic_initiv(base, iv, ivlen)) return 0;
  if (key != nullptr) {
    if (keylen != base->keylen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
    const int bits = static_cast<int>(keylen * 8);
    // Wrapping runs the forward cipher and unwrapping its inverse; the inverse forms swap them.
    int ret;
    // With enc and inverse_cipher as bits, 1/0 and 0/1 take the encryption schedule, 1/1 and 0/0
    // the decryption schedule. wrapfn depends on enc alone, so an inverse form still wraps when
    // enc is 1 but runs AES decryption inside.
    if ((base->enc != 0) != (base->inverse_cipher != 0)) {
      ret = AES_set_encrypt_key(key, bits, &ctx->ks);
      base->block = aes_encrypt_block;
    } else {
      ret = AES_set_decrypt_key(key, bits, &ctx->ks);
      base->block = aes_decrypt_block;
    }
    if (ret < 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_KEY_SETUP_FAILED);
    // Set only once the schedule has been built, since aes_wrap_cipher relies on it before running
    // block.
    base->key_set = 1;
  }
  return aes_wrap_set_ctx_params(ctx, params);
}

int aes_wrap_encrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                          const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[]) {
  return aes_wrap_init(vctx, key, keylen, iv, ivlen, params, 1);
}
int aes_wrap_decrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                          const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[]) {
  return aes_wrap_init(vctx, key, keylen, iv, ivlen, params, 0);
}

// The length a wrap writes: the input (rounded up to 8 bytes when padded) plus the 8-byte
// integrity block.
size_t wrapped_length(const PROV_CIPHER_CTX* base, size_t inl) {
  // With padding, 20 bytes give 27 / 8 * 8 = 24, plus 8 makes 32. Without padding the caller has
  // to pass a multiple of 8, so 24 bytes also give 32.
  return (base->pad ? (inl + 7) / 8 * 8 : inl) + 8;
}

// Wraps or unwraps one complete key per call; nothing is carried over to a later call. A null out
// asks only for the output length and needs no key.
int aes_wrap_cipher(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                    const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<PROV_AES_WRAP_CIPHER_CTX*>(vctx);
  PROV_CIPHER_CTX* base = &ctx->base;
  if (!tsrl_prov_is_running()) return 0;
  if (inl == 0) {
    *outl = 0;
    return 1;
  }
  // Wrapping grows the data, so room for inl bytes is not enough: a 24-byte key needs 32. The
  // larger bound is skipped when out is null because nothing is written then.
  if (outsize < inl || (base->enc && out != nullptr && outsize < wrapped_length(base, inl)))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  if (in == nullptr) return 0;
  // The shortest wrapped key is the integrity block plus one 8-byte block, 16 bytes in all. This
  // bound also keeps inl - 8 below from wrapping around.
  if (!base->enc && (inl < 16 || inl % 8 != 0))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_INPUT_LENGTH);
  // Plain KW works on whole 8-byte blocks; KWP accepts other lengths because it pads them itself.
  if (base->enc && !base->pad && inl % 8 != 0)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_INPUT_LENGTH);
  // For a padded unwrap the reported length is an upper bound: a 5-byte key wraps to 16 bytes, the
  // query answers 8, and the real call reports 5.
  if (out == nullptr) {
    *outl = base->enc ? wrapped_length(base, inl) : inl - 8;
    return 1;
  }
  // A context that was never keyed has no schedule to run.
  if (!base->key_set) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_NO_KEY_SET);
  // Without an IV the routine gets null and supplies its own initial value. The schedule's address
  // is taken here, on each call, so a duplicated context uses its own.
  const size_t rv =
      ctx->wrapfn(&ctx->ks, base->iv_set ? base->iv : nullptr, out, in, inl, base->block);
  if (rv == 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
  // By this point out has been written, but outl is set only on success.
  if (rv > INT_MAX) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_OUTPUT_LENGTH);
  *outl = rv;
  return 1;
}

// Each update finishes its key, so there is nothing left to flush and the length is zero.
int aes_wrap_final_step(void*, unsigned char*, size_t* outl, size_t) {
  if (!tsrl_prov_is_running()) return 0;
  *outl = 0;
  return 1;
}

// Binds one table row's sizes and flags into functions with the plain dispatch signatures, as
// newctx receives no argument that tells the algorithms apart.
template <size_t Kbits, size_t Ivbits, uint64_t Flags>
struct Alg {
  static void* newctx(void*) { return aes_wrap_newctx(Kbits, 64, Ivbits, kModeWrap, Flags); }
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_cipher_generic_get_params(params, kModeWrap, kCipherFlagCustomIv, Kbits, 64,
                                          Ivbits);
  }
};

}  // namespace

#define FN TSRL_DISPATCH_ENTRY
// Defines one dispatch table, ended by the {0, nullptr} entry. extern is needed because a
// namespace-scope const would otherwise be local to this source. The Alg expressions are
// parenthesised so that their template commas do not split the macro arguments.
#define AES_WRAP_CIPHER(name, kbits, ivbits, flags)                              \
  extern const TSRL_DISPATCH tsrl_##name##_functions[] = {                       \
      FN(kCipherFuncNewctx, (Alg<kbits, ivbits, flags>::newctx)),                \
      FN(kCipherFuncEncryptInit, aes_wrap_encrypt_init),                         \
      FN(kCipherFuncDecryptInit, aes_wrap_decrypt_init),                         \
      FN(kCipherFuncUpdate, aes_wrap_cipher),                                    \
      FN(kCipherFuncFinal, aes_wrap_final_step),                                 \
      FN(kCipherFuncFreectx, aes_wrap_free_context),                             \
      FN(kCipherFuncDupctx, aes_wrap_dup_context),                               \
      FN(kCipherFuncGetParams, (Alg<kbits, ivbits, flags>::get_params)),         \
      FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),        \
      FN(kCipherFuncGetCtxParams, tsrl_cipher_generic_get_ctx_params),           \
      FN(kCipherFuncGettableCtxParams, tsrl_cipher_generic_gettable_ctx_params), \
      FN(kCipherFuncSetCtxParams, aes_wrap_set_ctx_params),                      \
      FN(kCipherFuncSettableCtxParams, tsrl_cipher_generic_settable_ctx_params), \
      {0, nullptr},                                                              \
  };

constexpr uint64_t kWrapFlags = kCipherFlagCustomIv;
// The inverse rows differ from the plain ones by this flag alone; an IV size of 32 instead of 64
// is what turns a row into the padded form.
constexpr uint64_t kWrapInvFlags = kCipherFlagCustomIv | kCipherFlagInverseCipher;
AES_WRAP_CIPHER(aes256wrap, 256, 64, kWrapFlags)
AES_WRAP_CIPHER(aes192wrap, 192, 64, kWrapFlags)
AES_WRAP_CIPHER(aes128wrap, 128, 64, kWrapFlags)
AES_WRAP_CIPHER(aes256wrappad, 256, 32, kWrapFlags)
AES_WRAP_CIPHER(aes192wrappad, 192, 32, kWrapFlags)
AES_WRAP_CIPHER(aes128wrappad, 128, 32, kWrapFlags)
AES_WRAP_CIPHER(aes256wrapinv, 256, 64, kWrapInvFlags)
AES_WRAP_CIPHER(aes192wrapinv, 192, 64, kWrapInvFlags)
AES_WRAP_CIPHER(aes128wrapinv, 128, 64, kWrapInvFlags)
AES_WRAP_CIPHER(aes256wrappadinv, 256, 32, kWrapInvFlags)
AES_WRAP_CIPHER(aes192wrappadinv, 192, 32, kWrapInvFlags)
AES_WRAP_CIPHER(aes128wrappadinv, 128, 32, kWrapInvFlags)
