// XTS for the default provider: AES-128-XTS and AES-256-XTS (IEEE Std 1619) and SM4-XTS, which
// runs the IEEE tweak or the GB/T 17964 one by its "xts_standard" parameter. One call is one data
// unit with the IV as its tweak; the IV is not advanced.
#include <cstring>
#include <type_traits>

#include "internal/aes.h"
#include "internal/builtin_providers.h"
#include "internal/ciphers_aes_modes.h"
#include "internal/core_dispatch.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/modes.h"
#include "internal/sm4.h"
#include "tessrel/crypto.h"
#include "tessrel/o_str.h"
#include "tessrel/proverr.h"

namespace {

// IEEE 1619 section 5.1 caps a data unit at 2^20 blocks.
constexpr size_t kXtsMaxDataUnit = size_t{1} << 24;

// The AES context. base has to stay the first member: the generic code and the hw table pass the
// context as a PROV_CIPHER_CTX pointer, and the functions here cast it back. xts holds pointers to
// ks1 and ks2 inside the same object, so a bytewise copy is not usable until xts_copy_context has
// redirected them.
struct PROV_AES_XTS_CIPHER_CTX {
  PROV_CIPHER_CTX base;
  AES_KEY ks1;  // data key, by direction
  AES_KEY ks2;  // tweak key, always encrypting
  XTS128_CONTEXT xts;
};

// Follows the same layout rule as the AES context, with base first and xts pointing at ks1 and
// ks2. One SM4 schedule form serves both directions, so ks1 does not depend on the direction.
struct PROV_SM4_XTS_CIPHER_CTX {
  PROV_CIPHER_CTX base;
  SM4_KEY ks1, ks2;
  int xts_standard;  // 0 GB/T (a new context's), 1 IEEE
  XTS128_CONTEXT xts;
};

// The key pointers are unset or point at the context's own schedules.
template <typename Ctx>
bool keys_own(const Ctx* c) {
  // xts_dup_context relies on this. The copy points at its own ks1 and ks2, which is right only if
  // the source used its own schedules too.
  return (c->xts.key1 == nullptr || c->xts.key1 == &c->ks1) &&
         (c->xts.key2 == nullptr || c->xts.key2 == &c->ks2);
}

// Copies the whole context, then redirects the two key pointers to the copy's schedules. Without
// that step the copy would go on reading the source's schedules, even after the source is freed.
// Null pointers stay null, so a copy of a context without a key still has no key.
template <typename Ctx>
void xts_copy_context(PROV_CIPHER_CTX* dst, const PROV_CIPHER_CTX* src) {
  auto* d = reinterpret_cast<Ctx*>(dst);
  std::memcpy(d, src, sizeof(Ctx));
  if (d->xts.key1 != nullptr) d->xts.key1 = &d->ks1;
  if (d->xts.key2 != nullptr) d->xts.key2 = &d->ks2;
}

// Splits the key in the middle: the first half encrypts data, the second encrypts the tweak. For
// AES-256-XTS keylen is 64, so half is 32 and bits 256, with bytes 0 to 31 going to ks1 and 32 to
// 63 to ks2. dat->enc must already be set, because it selects both the schedule and the block
// function.
int aes_xts_hw_initkey(PROV_CIPHER_CTX* dat, const unsigned char* key, size_t keylen) {
  auto* c = reinterpret_cast<PROV_AES_XTS_CIPHER_CTX*>(dat);
  const tsrl::aes::Impl& impl = tsrl::aes::impl();
  const size_t half = keylen / 2;
  const int bits = static_cast<int>(half * 8);
  int ret;
  if (dat->enc) {
    ret = impl.set_encrypt_key(key, bits, &c->ks1);
    c->xts.block1 = impl.encrypt;
  } else {
    ret = impl.set_decrypt_key(key, bits, &c->ks1);
    c->xts.block1 = impl.decrypt;
  }
  // Checks the result of either data key schedule and builds the tweak schedule. On a first key, a
  // failure here leaves key1 and key2 null, and xts_cipher then refuses to run.
  if (ret < 0 || impl.set_encrypt_key(key + half, bits, &c->ks2) < 0)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_KEY_SETUP_FAILED);
  // The tweak is encrypted in both directions, so block2 does not follow dat->enc.
  c->xts.block2 = impl.encrypt;
  c->xts.key1 = &c->ks1;
  c->xts.key2 = &c->ks2;
  dat->stream.cbc = nullptr;
  return 1;
}

// The SM4 counterpart, with a 32-byte key split into two halves of 16. The direction only selects
// the block function, since the schedule is set up the same way for both. It has no failure path.
int sm4_xts_hw_initkey(PROV_CIPHER_CTX* dat, const unsigned char* key, size_t keylen) {
  auto* c = reinterpret_cast<PROV_SM4_XTS_CIPHER_CTX*>(dat);
  const size_t half = keylen / 2;
  (void)tsrl_sm4_set_key(key, &c->ks1);
  (void)tsrl_sm4_set_key(key + half, &c->ks2);
  c->xts.block1 = dat->enc ? tsrl_sm4_encrypt : tsrl_sm4_decrypt;
  c->xts.block2 = tsrl_sm4_encrypt;
  c->xts.key1 = &c->ks1;
  c->xts.key2 = &c->ks2;
  dat->stream.cbc = nullptr;
  return 1;
}

// The middle entry, the cipher function, is null because xts_cipher calls the XTS mode functions
// itself. These tables must therefore not be used with the generic update or one-shot call, which
// go through hw->cipher.
constexpr PROV_CIPHER_HW kAesXtsHw = {aes_xts_hw_initkey, nullptr,
                                      xts_copy_context<PROV_AES_XTS_CIPHER_CTX>};
constexpr PROV_CIPHER_HW kSm4XtsHw = {sm4_xts_hw_initkey, nullptr,
                                      xts_copy_context<PROV_SM4_XTS_CIPHER_CTX>};

// IEEE 1619 section 5.1 requires two different keys. AES-XTS refuses equal halves for encryption
// only, so that data already written under such a key can still be read back.
int xts_check_keys_differ(const unsigned char* key, size_t keylen) {
  // keylen covers both halves: for AES-128-XTS it is 32, and bytes 0 to 15 are compared with bytes
  // 16 to 31.
  const size_t half = keylen / 2;
  if (CRYPTO_memcmp(key, key + half, half) == 0)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_XTS_DUPLICATED_KEYS);
  return 1;
}

// The key length is fixed by the algorithm, so "keylen" can only confirm it: 64 succeeds on an
// AES-256-XTS context and 32 fails. Nothing is stored.
int aes_xts_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (params == nullptr) return 1;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "keylen");
  if (p != nullptr) {
    size_t keylen = 0;
    if (!TSRL_PARAM_get_size_t(p, &keylen))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
    if (keylen != ctx->keylen) return 0;
  }
  return 1;
}

// Selects the tweak rule by name, ignoring case. An absent parameter keeps the current choice, and
// an unknown name fails and keeps it too. The choice is read at each xts_cipher call, so it can
// change without a new key.
int sm4_xts_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_SM4_XTS_CIPHER_CTX*>(vctx);
  if (params == nullptr) return 1;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "xts_standard");
  if (p == nullptr) return 1;
  if (p->data_type != TSRL_PARAM_UTF8_STRING) return 0;
  const char* text = nullptr;
  if (!TSRL_PARAM_get_utf8_string_ptr(p, &text))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GET_PARAMETER);
  if (TESSREL_strcasecmp(text, "GB") == 0)
    ctx->xts_standard = 0;
  else if (TESSREL_strcasecmp(text, "IEEE") == 0)
    ctx->xts_standard = 1;
  else
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  return 1;
}

// The steps shared by both inits before the key: provider, direction, IV.
int xts_init_common(PROV_CIPHER_CTX* ctx, const unsigned char* iv, size_t ivlen, int enc) {
  if (!tsrl_prov_is_running()) return 0;
  // The direction is set before the key because both hw init functions read it, as does the AES
  // check on equal halves.
  ctx->enc = enc ? 1 : 0;
  if (iv != nullptr && !tsrl_cipher_generic_initiv(ctx, iv, ivlen)) return 0;
  return 1;
}

// The length and the halves are checked before hw->init, so a key refused here leaves the existing
// schedules untouched.
int xts_set_key(PROV_CIPHER_CTX* ctx, const unsigned char* key, size_t keylen,
                bool halves_must_differ) {
  if (keylen != ctx->keylen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
  if (halves_must_differ && !xts_check_keys_differ(key, keylen)) return 0;
  if (!ctx->hw->init(ctx, key, keylen)) return 0;
  ctx->key_set = 1;
  return 1;
}

// Key and IV are each optional, so a caller may set them in separate calls. Parameters are applied
// last.
int aes_xts_init(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                 size_t ivlen, const TSRL_PARAM params[], int enc) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (!xts_init_common(ctx, iv, ivlen, enc)) return 0;
  if (key != nullptr && !xts_set_key(ctx, key, keylen, ctx->enc != 0)) return 0;
  return aes_xts_set_ctx_params(ctx, params);
}

int sm4_xts_init(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                 size_t ivlen, const TSRL_PARAM params[], int enc) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (!xts_init_common(ctx, iv, ivlen, enc)) return 0;
  // SM4-XTS takes any pair of halves.
  if (key != nullptr && !xts_set_key(ctx, key, keylen, false)) return 0;
  return sm4_xts_set_ctx_params(ctx, params);
}

// Binds the direction as a template argument, because the dispatch table's init signature has no
// place for it.
template <auto Init, int Enc>
int xts_init_entry(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                   size_t ivlen, const TSRL_PARAM params[]) {
  return Init(vctx, key, keylen, iv, ivlen, params, Enc);
}

// One data unit.
template <typename Ctx>
int xts_cipher(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
               const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<Ctx*>(vctx);
  // Both a key and an IV must have been given. The minimum of 16 bytes comes from ciphertext
  // stealing, which needs one full block before a partial one: 17 bytes work, 15 fail.
  if (!tsrl_prov_is_running() || ctx->xts.key1 == nullptr || ctx->xts.key2 == nullptr ||
      !ctx->base.iv_set || out == nullptr || in == nullptr || inl < 16)
    return 0;
  // The one-shot entry is reached without the update's size check.
  if (outsize < inl) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  // The limit itself is allowed: 16777216 bytes, which is 1048576 blocks of 16, pass and one byte
  // more fails.
  if (inl > kXtsMaxDataUnit) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_XTS_DATA_UNIT_IS_TOO_LARGE);
  int rv;
  // The choice is made at compile time because the AES context has no xts_standard member.
  if constexpr (std::is_same_v<Ctx, PROV_SM4_XTS_CIPHER_CTX>) {
    rv = ctx->xts_standard
             ? CRYPTO_xts128_encrypt(&ctx->xts, ctx->base.iv, in, out, inl, ctx->base.enc)
             : tsrl_xts128gb_encrypt(&ctx->xts, ctx->base.iv, in, out, inl, ctx->base.enc);
  } else {
    rv = CRYPTO_xts128_encrypt(&ctx->xts, ctx->base.iv, in, out, inl, ctx->base.enc);
  }
  // The mode functions return 0 for success, the reverse of the functions here. *outl is written
  // only on success.
  if (rv != 0) return 0;
  *outl = inl;
  return 1;
}

template <typename Ctx>
int xts_stream_update(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                      const unsigned char* in, size_t inl) {
  // Checked here as well, so that a short buffer reports only that error and not a failed
  // operation on top of it.
  if (outsize < inl) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_OUTPUT_BUFFER_TOO_SMALL);
  if (!xts_cipher<Ctx>(vctx, out, outl, outsize, in, inl))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED);
  return 1;
}

// Each update is a complete data unit and nothing is held back, so no output remains.
int xts_final(void*, unsigned char*, size_t* outl, size_t) {
  if (!tsrl_prov_is_running()) return 0;
  *outl = 0;
  return 1;
}

// The reset comes first because it reads base to decide whether a MAC buffer has to be freed. The
// context is then released with its full size, since it holds both key schedules.
template <typename Ctx>
void xts_free_context(void* vctx) {
  auto* ctx = static_cast<Ctx*>(vctx);
  if (ctx == nullptr) return;
  tsrl_cipher_generic_reset_ctx(&ctx->base);
  TSRL_clear_free(ctx, sizeof(*ctx));
}

template <typename Ctx>
void* xts_dup_context(void* vctx) {
  auto* in = static_cast<Ctx*>(vctx);
  if (!tsrl_prov_is_running() || !keys_own(in)) return nullptr;
  // The memory need not be zeroed, because copyctx overwrites the whole object.
  auto* ret = static_cast<Ctx*>(TSRL_malloc(sizeof(Ctx)));
  if (ret == nullptr) return nullptr;
  in->base.hw->copyctx(&ret->base, &in->base);
  // On failure the copy no longer refers to the source's MAC buffer, so releasing the copy alone
  // is enough.
  if (!tsrl_cipher_generic_dup_tls_mac(&ret->base, &in->base)) {
    TSRL_clear_free(ret, sizeof(*ret));
    return nullptr;
  }
  return ret;
}

// Ties one context type, key size and hw table together, so that newctx and get_params report the
// same sizes. The block size of 8 bits, or one byte, presents XTS as a stream cipher that takes
// lengths such as 17.
template <typename Ctx, size_t Kbits, const PROV_CIPHER_HW* Hw>
struct Alg {
  static void* newctx(void* provctx) {
    if (!tsrl_prov_is_running()) return nullptr;
    // Zeroed memory matters: null key pointers mark a context without a key, and the generic
    // set-up only turns flags on.
    auto* ctx = static_cast<Ctx*>(TSRL_zalloc(sizeof(Ctx)));
    if (ctx != nullptr)
      tsrl_cipher_generic_initkey(ctx, Kbits, 8, 128, kModeXts, kCipherFlagCustomIv, Hw, provctx);
    return ctx;
  }
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_cipher_generic_get_params(params, kModeXts, kCipherFlagCustomIv, Kbits, 8, 128);
  }
};

const TSRL_PARAM kAesXtsSettable[] = {
    {"keylen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM kSm4XtsSettable[] = {
    {"xts_standard", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM* aes_xts_settable_ctx_list(void*, void*) { return kAesXtsSettable; }
const TSRL_PARAM* sm4_xts_settable_ctx_list(void*, void*) { return kSm4XtsSettable; }

using AesXts = PROV_AES_XTS_CIPHER_CTX;
using Sm4Xts = PROV_SM4_XTS_CIPHER_CTX;

}  // namespace

#define FN TSRL_DISPATCH_ENTRY
// Defines one algorithm's dispatch table. The Alg and xts_init_entry arguments are wrapped in
// parentheses because the commas in their template lists would otherwise split the FN macro's
// arguments. extern is needed because a const object at namespace scope has internal linkage by
// default.
#define XTS_CIPHER(name, Ctx, kbits, hw, init, set, settable)                    \
  extern const TSRL_DISPATCH tsrl_##name##_functions[] = {                       \
      FN(kCipherFuncNewctx, (Alg<Ctx, kbits, &hw>::newctx)),                     \
      FN(kCipherFuncEncryptInit, (xts_init_entry<init, 1>)),                     \
      FN(kCipherFuncDecryptInit, (xts_init_entry<init, 0>)),                     \
      FN(kCipherFuncUpdate, xts_stream_update<Ctx>),                             \
      FN(kCipherFuncFinal, xts_final),                                           \
      FN(kCipherFuncCipher, xts_cipher<Ctx>),                                    \
      FN(kCipherFuncFreectx, xts_free_context<Ctx>),                             \
      FN(kCipherFuncDupctx, xts_dup_context<Ctx>),                               \
      FN(kCipherFuncGetParams, (Alg<Ctx, kbits, &hw>::get_params)),              \
      FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),        \
      FN(kCipherFuncGetCtxParams, tsrl_cipher_generic_get_ctx_params),           \
      FN(kCipherFuncGettableCtxParams, tsrl_cipher_generic_gettable_ctx_params), \
      FN(kCipherFuncSetCtxParams, set),                                          \
      FN(kCipherFuncSettableCtxParams, settable),                                \
      {0, nullptr},                                                              \
  };

// The bit count covers both halves, so AES-256-XTS is 512 and AES-128-XTS is 256.
XTS_CIPHER(aes256xts, AesXts, 512, kAesXtsHw, aes_xts_init, aes_xts_set_ctx_params,
           aes_xts_settable_ctx_list)
XTS_CIPHER(aes128xts, AesXts, 256, kAesXtsHw, aes_xts_init, aes_xts_set_ctx_params,
           aes_xts_settable_ctx_list)
XTS_CIPHER(sm4xts, Sm4Xts, 256, kSm4XtsHw, sm4_xts_init, sm4_xts_set_ctx_params,
           sm4_xts_settable_ctx_list)
