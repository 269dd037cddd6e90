// AES in ECB, CBC, CBC-CTS, OFB, CFB (128, 8 and 1 bits) and CTR for the default provider: the
// key set-up shared by the seven mode tables, the contexts and the dispatch tables.
#include <cstring>

#include "internal/aes.h"
#include "internal/ciphers_aes.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/provider_util.h"
#include "tessrel/crypto.h"
#include "tessrel/proverr.h"

namespace {

struct PROV_AES_CTX {
  PROV_CIPHER_CTX base;  // first, so the generic operations take the context as their own
  AES_KEY ks;
};

// AES runs backwards only for ECB and CBC decryption; the vector bit of the capability word
// chooses the family.
int cipher_hw_aes_initkey(PROV_CIPHER_CTX* dat, const unsigned char* key, size_t keylen) {
  auto* adat = reinterpret_cast<PROV_AES_CTX*>(dat);
  const tsrl::aes::Impl& impl = tsrl::aes::impl();
  const int bits = static_cast<int>(keylen * 8);
  dat->ks = &adat->ks;
  int ret;
  if ((dat->mode == kModeEcb || dat->mode == kModeCbc) && !dat->enc) {
    ret = impl.set_decrypt_key(key, bits, &adat->ks);
    dat->block = impl.decrypt;
  } else {
    ret = impl.set_encrypt_key(key, bits, &adat->ks);
    dat->block = impl.encrypt;
  }
  dat->stream.cbc = dat->mode == kModeCbc ? impl.cbc : nullptr;
  if (ret < 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_KEY_SETUP_FAILED);
  return 1;
}

void cipher_hw_aes_copy_context(PROV_CIPHER_CTX* dst, const PROV_CIPHER_CTX* src) {
  auto* d = reinterpret_cast<PROV_AES_CTX*>(dst);
  std::memcpy(d, src, sizeof(*d));
  dst->ks = &d->ks;
}

#define AES_HW(mode, fn) \
  constexpr PROV_CIPHER_HW kAesHw_##mode = {cipher_hw_aes_initkey, fn, cipher_hw_aes_copy_context};
AES_HW(ecb, tsrl_cipher_hw_generic_ecb)
AES_HW(cbc, tsrl_cipher_hw_generic_cbc)
AES_HW(ofb, tsrl_cipher_hw_generic_ofb128)
AES_HW(cfb, tsrl_cipher_hw_generic_cfb128)
AES_HW(cfb1, tsrl_cipher_hw_generic_cfb1)
AES_HW(cfb8, tsrl_cipher_hw_generic_cfb8)
AES_HW(ctr, tsrl_cipher_hw_generic_ctr)
#undef AES_HW

void aes_freectx(void* vctx) {
  auto* ctx = static_cast<PROV_AES_CTX*>(vctx);
  if (ctx == nullptr) return;
  tsrl_cipher_generic_reset_ctx(&ctx->base);
  TSRL_clear_free(ctx, sizeof(*ctx));
}

void* aes_dupctx(void* vctx) {
  auto* in = static_cast<PROV_AES_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ret = static_cast<PROV_AES_CTX*>(TSRL_malloc(sizeof(PROV_AES_CTX)));
  if (ret == nullptr) return nullptr;
  in->base.hw->copyctx(&ret->base, &in->base);
  if (!tsrl_cipher_generic_dup_tls_mac(&ret->base, &in->base)) {
    TSRL_clear_free(ret, sizeof(*ret));
    return nullptr;
  }
  return ret;
}

void* aes_newctx(void* provctx, size_t kbits, size_t blkbits, size_t ivbits, unsigned int mode,
                 uint64_t flags, const PROV_CIPHER_HW* hw) {
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ctx = static_cast<PROV_AES_CTX*>(TSRL_zalloc(sizeof(PROV_AES_CTX)));
  if (ctx != nullptr)
    tsrl_cipher_generic_initkey(ctx, kbits, blkbits, ivbits, mode, flags, hw, provctx);
  return ctx;
}

// ---- CBC-CTS ----

const TSRL_PARAM kCtsGettableCtx[] = {
    {"keylen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"ivlen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"padding", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"num", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"iv", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"updated-iv", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"cts_mode", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};
const TSRL_PARAM kCtsSettableCtx[] = {
    {"padding", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"num", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"cts_mode", TSRL_PARAM_UTF8_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};

int aes_cbc_cts_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "cts_mode");
  if (p != nullptr) {
    const char* name = tsrl_cts_mode_name_of(ctx->cts_mode);
    if (name == nullptr || !TSRL_PARAM_set_utf8_string(p, name))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  }
  return tsrl_cipher_generic_get_ctx_params(vctx, params);
}

int aes_cbc_cts_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (params == nullptr) return 1;
  const TSRL_PARAM* p = TSRL_PARAM_locate_const(params, "cts_mode");
  if (p != nullptr) {
    if (p->data_type != TSRL_PARAM_UTF8_STRING)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
    const int id = tsrl_cts_mode_id_of(static_cast<const char*>(p->data));
    if (id < 0) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
    ctx->cts_mode = static_cast<unsigned int>(id);
  }
  return tsrl_cipher_generic_set_ctx_params(vctx, params);
}

int aes_cbc_cts_einit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                      size_t ivlen, const TSRL_PARAM params[]) {
  if (!tsrl_cipher_generic_einit(vctx, key, keylen, iv, ivlen, nullptr)) return 0;
  return aes_cbc_cts_set_ctx_params(vctx, params);
}

int aes_cbc_cts_dinit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                      size_t ivlen, const TSRL_PARAM params[]) {
  if (!tsrl_cipher_generic_dinit(vctx, key, keylen, iv, ivlen, nullptr)) return 0;
  return aes_cbc_cts_set_ctx_params(vctx, params);
}

const TSRL_PARAM* aes_cbc_cts_gettable_ctx_list(void*, void*) { return kCtsGettableCtx; }
const TSRL_PARAM* aes_cbc_cts_settable_ctx_list(void*, void*) { return kCtsSettableCtx; }

// One algorithm's constants: its constructor and parameter getter.
template <size_t Kbits, size_t Blkbits, size_t Ivbits, unsigned int Mode, uint64_t Flags,
          const PROV_CIPHER_HW* Hw>
struct Alg {
  static void* newctx(void* provctx) {
    return aes_newctx(provctx, Kbits, Blkbits, Ivbits, Mode, Flags, Hw);
  }
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_cipher_generic_get_params(params, Mode, Flags, Kbits, Blkbits, Ivbits);
  }
};

}  // namespace

#define FN(id, fn) \
  { id, reinterpret_cast<void (*)()>(fn) }
#define BLOCK_OPS                                                                \
  FN(kCipherFuncEncryptInit, tsrl_cipher_generic_einit),                         \
      FN(kCipherFuncDecryptInit, tsrl_cipher_generic_dinit),                     \
      FN(kCipherFuncUpdate, tsrl_cipher_generic_block_update),                   \
      FN(kCipherFuncFinal, tsrl_cipher_generic_block_final),                     \
      FN(kCipherFuncGetCtxParams, tsrl_cipher_generic_get_ctx_params),           \
      FN(kCipherFuncSetCtxParams, tsrl_cipher_generic_set_ctx_params),           \
      FN(kCipherFuncGettableCtxParams, tsrl_cipher_generic_gettable_ctx_params), \
      FN(kCipherFuncSettableCtxParams, tsrl_cipher_generic_settable_ctx_params)
#define STREAM_OPS                                                               \
  FN(kCipherFuncEncryptInit, tsrl_cipher_generic_einit),                         \
      FN(kCipherFuncDecryptInit, tsrl_cipher_generic_dinit),                     \
      FN(kCipherFuncUpdate, tsrl_cipher_generic_stream_update),                  \
      FN(kCipherFuncFinal, tsrl_cipher_generic_stream_final),                    \
      FN(kCipherFuncGetCtxParams, tsrl_cipher_generic_get_ctx_params),           \
      FN(kCipherFuncSetCtxParams, tsrl_cipher_generic_set_ctx_params),           \
      FN(kCipherFuncGettableCtxParams, tsrl_cipher_generic_gettable_ctx_params), \
      FN(kCipherFuncSettableCtxParams, tsrl_cipher_generic_settable_ctx_params)
#define CTS_OPS                                                                                 \
  FN(kCipherFuncEncryptInit, aes_cbc_cts_einit), FN(kCipherFuncDecryptInit, aes_cbc_cts_dinit), \
      FN(kCipherFuncUpdate, tsrl_cbc_cts_update), FN(kCipherFuncFinal, tsrl_cbc_cts_final),     \
      FN(kCipherFuncGetCtxParams, aes_cbc_cts_get_ctx_params),                                  \
      FN(kCipherFuncSetCtxParams, aes_cbc_cts_set_ctx_params),                                  \
      FN(kCipherFuncGettableCtxParams, aes_cbc_cts_gettable_ctx_list),                          \
      FN(kCipherFuncSettableCtxParams, aes_cbc_cts_settable_ctx_list)

#define AES_CIPHER(name, kbits, blkbits, ivbits, mode, flags, hw, ops)                         \
  extern const TSRL_DISPATCH tsrl_##name##_functions[] = {                                     \
      FN(kCipherFuncNewctx, (Alg<kbits, blkbits, ivbits, mode, flags, &kAesHw_##hw>::newctx)), \
      ops,                                                                                     \
      FN(kCipherFuncCipher, tsrl_cipher_generic_cipher),                                       \
      FN(kCipherFuncFreectx, aes_freectx),                                                     \
      FN(kCipherFuncDupctx, aes_dupctx),                                                       \
      FN(kCipherFuncGetParams,                                                                 \
         (Alg<kbits, blkbits, ivbits, mode, flags, &kAesHw_##hw>::get_params)),                \
      FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),                      \
      {0, nullptr},                                                                            \
  };

AES_CIPHER(aes256ecb, 256, 128, 0, kModeEcb, 0, ecb, BLOCK_OPS)
AES_CIPHER(aes192ecb, 192, 128, 0, kModeEcb, 0, ecb, BLOCK_OPS)
AES_CIPHER(aes128ecb, 128, 128, 0, kModeEcb, 0, ecb, BLOCK_OPS)
AES_CIPHER(aes256cbc, 256, 128, 128, kModeCbc, 0, cbc, BLOCK_OPS)
AES_CIPHER(aes192cbc, 192, 128, 128, kModeCbc, 0, cbc, BLOCK_OPS)
AES_CIPHER(aes128cbc, 128, 128, 128, kModeCbc, 0, cbc, BLOCK_OPS)
AES_CIPHER(aes128cbc_cts, 128, 128, 128, kModeCbc, kCipherFlagCts, cbc, CTS_OPS)
AES_CIPHER(aes192cbc_cts, 192, 128, 128, kModeCbc, kCipherFlagCts, cbc, CTS_OPS)
AES_CIPHER(aes256cbc_cts, 256, 128, 128, kModeCbc, kCipherFlagCts, cbc, CTS_OPS)
AES_CIPHER(aes256ofb, 256, 8, 128, kModeOfb, 0, ofb, STREAM_OPS)
AES_CIPHER(aes192ofb, 192, 8, 128, kModeOfb, 0, ofb, STREAM_OPS)
AES_CIPHER(aes128ofb, 128, 8, 128, kModeOfb, 0, ofb, STREAM_OPS)
AES_CIPHER(aes256cfb, 256, 8, 128, kModeCfb, 0, cfb, STREAM_OPS)
AES_CIPHER(aes192cfb, 192, 8, 128, kModeCfb, 0, cfb, STREAM_OPS)
AES_CIPHER(aes128cfb, 128, 8, 128, kModeCfb, 0, cfb, STREAM_OPS)
AES_CIPHER(aes256cfb1, 256, 8, 128, kModeCfb, 0, cfb1, STREAM_OPS)
AES_CIPHER(aes192cfb1, 192, 8, 128, kModeCfb, 0, cfb1, STREAM_OPS)
AES_CIPHER(aes128cfb1, 128, 8, 128, kModeCfb, 0, cfb1, STREAM_OPS)
AES_CIPHER(aes256cfb8, 256, 8, 128, kModeCfb, 0, cfb8, STREAM_OPS)
AES_CIPHER(aes192cfb8, 192, 8, 128, kModeCfb, 0, cfb8, STREAM_OPS)
AES_CIPHER(aes128cfb8, 128, 8, 128, kModeCfb, 0, cfb8, STREAM_OPS)
AES_CIPHER(aes256ctr, 256, 8, 128, kModeCtr, 0, ctr, STREAM_OPS)
AES_CIPHER(aes192ctr, 192, 8, 128, kModeCtr, 0, ctr, STREAM_OPS)
AES_CIPHER(aes128ctr, 128, 8, 128, kModeCtr, 0, ctr, STREAM_OPS)
