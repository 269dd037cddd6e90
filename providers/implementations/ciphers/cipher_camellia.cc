// Camellia in ECB, CBC, CBC-CTS, OFB, CFB (128, 8 and 1 bits) and CTR for the default provider:
// the context, the key set-up shared by the seven mode tables, the CBC-CTS parameter operations
// and the dispatch tables. One key schedule serves both directions.
#include <cstring>

#include "internal/ciphers_aes.h"
#include "internal/ciphers_camellia.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/provider_util.h"
#include "tessrel/camellia.h"
#include "tessrel/crypto.h"
#include "tessrel/proverr.h"

namespace {

struct PROV_CAMELLIA_CIPHER_CTX {
  PROV_CIPHER_CTX base;  // first, so the generic operations take the context as their own
  CAMELLIA_KEY ks_storage;
};

void camellia_encrypt_block(const unsigned char in[16], unsigned char out[16], const void* key) {
  CAMELLIA_encrypt(in, out, static_cast<const CAMELLIA_KEY*>(key));
}
void camellia_decrypt_block(const unsigned char in[16], unsigned char out[16], const void* key) {
  CAMELLIA_decrypt(in, out, static_cast<const CAMELLIA_KEY*>(key));
}
void camellia_cbc(const unsigned char* in, unsigned char* out, size_t len, const void* key,
                  unsigned char ivec[16], int enc) {
  CAMELLIA_cbc_encrypt(in, out, len, static_cast<const CAMELLIA_KEY*>(key), ivec, enc);
}

int cipher_hw_camellia_initkey(PROV_CIPHER_CTX* ctx, const unsigned char* key, size_t keylen) {
  auto* c = reinterpret_cast<PROV_CAMELLIA_CIPHER_CTX*>(ctx);
  ctx->ks = &c->ks_storage;
  if (CAMELLIA_set_key(key, static_cast<int>(keylen * 8), &c->ks_storage) < 0)
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_KEY_SETUP_FAILED);
  const bool backwards = !ctx->enc && (ctx->mode == kModeEcb || ctx->mode == kModeCbc);
  ctx->block = backwards ? camellia_decrypt_block : camellia_encrypt_block;
  ctx->stream.cbc = ctx->mode == kModeCbc ? camellia_cbc : nullptr;
  return 1;
}

void cipher_hw_camellia_copy_context(PROV_CIPHER_CTX* dst, const PROV_CIPHER_CTX* src) {
  auto* d = reinterpret_cast<PROV_CAMELLIA_CIPHER_CTX*>(dst);
  std::memcpy(d, src, sizeof(*d));
  dst->ks = &d->ks_storage;
}

#define CAMELLIA_HW(mode, fn)                                                    \
  constexpr PROV_CIPHER_HW kCamelliaHw_##mode = {cipher_hw_camellia_initkey, fn, \
                                                 cipher_hw_camellia_copy_context};
CAMELLIA_HW(ecb, tsrl_cipher_hw_generic_ecb)
CAMELLIA_HW(cbc, tsrl_cipher_hw_generic_cbc)
CAMELLIA_HW(ofb, tsrl_cipher_hw_generic_ofb128)
CAMELLIA_HW(cfb, tsrl_cipher_hw_generic_cfb128)
CAMELLIA_HW(cfb1, tsrl_cipher_hw_generic_cfb1)
CAMELLIA_HW(cfb8, tsrl_cipher_hw_generic_cfb8)
CAMELLIA_HW(ctr, tsrl_cipher_hw_generic_ctr)
#undef CAMELLIA_HW

void camellia_free_context(void* vctx) {
  auto* ctx = static_cast<PROV_CAMELLIA_CIPHER_CTX*>(vctx);
  if (ctx == nullptr) return;
  tsrl_cipher_generic_reset_ctx(&ctx->base);
  TSRL_clear_free(ctx, sizeof(*ctx));
}

void* camellia_dup_context(void* vctx) {
  auto* in = static_cast<PROV_CAMELLIA_CIPHER_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ret = static_cast<PROV_CAMELLIA_CIPHER_CTX*>(TSRL_malloc(sizeof(PROV_CAMELLIA_CIPHER_CTX)));
  if (ret == nullptr) return nullptr;
  in->base.hw->copyctx(&ret->base, &in->base);
  if (!tsrl_cipher_generic_dup_tls_mac(&ret->base, &in->base)) {
    TSRL_clear_free(ret, sizeof(*ret));
    return nullptr;
  }
  return ret;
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

int camellia_cbc_cts_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "cts_mode");
  if (p != nullptr) {
    const char* name = tsrl_cts_mode_name_of(ctx->cts_mode);
    if (name == nullptr || !TSRL_PARAM_set_utf8_string(p, name))
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  }
  return tsrl_cipher_generic_get_ctx_params(vctx, params);
}

int camellia_cbc_cts_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (params == nullptr) return tsrl_cipher_generic_set_ctx_params(vctx, params);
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

int camellia_cbc_cts_encrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                                  const unsigned char* iv, size_t ivlen,
                                  const TSRL_PARAM params[]) {
  if (!tsrl_cipher_generic_einit(vctx, key, keylen, iv, ivlen, nullptr)) return 0;
  return camellia_cbc_cts_set_ctx_params(vctx, params);
}

int camellia_cbc_cts_decrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                                  const unsigned char* iv, size_t ivlen,
                                  const TSRL_PARAM params[]) {
  if (!tsrl_cipher_generic_dinit(vctx, key, keylen, iv, ivlen, nullptr)) return 0;
  return camellia_cbc_cts_set_ctx_params(vctx, params);
}

const TSRL_PARAM* camellia_cbc_cts_gettable_ctx_list(void*, void*) { return kCtsGettableCtx; }
const TSRL_PARAM* camellia_cbc_cts_settable_ctx_list(void*, void*) { return kCtsSettableCtx; }

// One algorithm's constants: its constructor and parameter getter. A CBC-CTS row builds a plain
// CBC context (flags 0); only its getter answers the "cts" flag.
template <size_t Kbits, size_t Blkbits, size_t Ivbits, unsigned int Mode, uint64_t Flags,
          const PROV_CIPHER_HW* Hw>
struct Alg {
  static void* newctx(void* provctx) {
    if (!tsrl_prov_is_running()) return nullptr;
    auto* ctx =
        static_cast<PROV_CAMELLIA_CIPHER_CTX*>(TSRL_zalloc(sizeof(PROV_CAMELLIA_CIPHER_CTX)));
    if (ctx != nullptr)
      tsrl_cipher_generic_initkey(ctx, Kbits, Blkbits, Ivbits, Mode, 0, Hw, provctx);
    return ctx;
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
#define CTS_OPS                                                                             \
  FN(kCipherFuncEncryptInit, camellia_cbc_cts_encrypt_init),                                \
      FN(kCipherFuncDecryptInit, camellia_cbc_cts_decrypt_init),                            \
      FN(kCipherFuncUpdate, tsrl_cbc_cts_update), FN(kCipherFuncFinal, tsrl_cbc_cts_final), \
      FN(kCipherFuncGetCtxParams, camellia_cbc_cts_get_ctx_params),                         \
      FN(kCipherFuncSetCtxParams, camellia_cbc_cts_set_ctx_params),                         \
      FN(kCipherFuncGettableCtxParams, camellia_cbc_cts_gettable_ctx_list),                 \
      FN(kCipherFuncSettableCtxParams, camellia_cbc_cts_settable_ctx_list)

#define CAMELLIA_CIPHER(name, kbits, blkbits, ivbits, mode, flags, hw, ops)          \
  extern const TSRL_DISPATCH tsrl_##name##_functions[] = {                           \
      FN(kCipherFuncNewctx,                                                          \
         (Alg<kbits, blkbits, ivbits, mode, flags, &kCamelliaHw_##hw>::newctx)),     \
      ops,                                                                           \
      FN(kCipherFuncCipher, tsrl_cipher_generic_cipher),                             \
      FN(kCipherFuncFreectx, camellia_free_context),                                 \
      FN(kCipherFuncDupctx, camellia_dup_context),                                   \
      FN(kCipherFuncGetParams,                                                       \
         (Alg<kbits, blkbits, ivbits, mode, flags, &kCamelliaHw_##hw>::get_params)), \
      FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),            \
      {0, nullptr},                                                                  \
  };

CAMELLIA_CIPHER(camellia256ecb, 256, 128, 0, kModeEcb, 0, ecb, BLOCK_OPS)
CAMELLIA_CIPHER(camellia192ecb, 192, 128, 0, kModeEcb, 0, ecb, BLOCK_OPS)
CAMELLIA_CIPHER(camellia128ecb, 128, 128, 0, kModeEcb, 0, ecb, BLOCK_OPS)
CAMELLIA_CIPHER(camellia256cbc, 256, 128, 128, kModeCbc, 0, cbc, BLOCK_OPS)
CAMELLIA_CIPHER(camellia192cbc, 192, 128, 128, kModeCbc, 0, cbc, BLOCK_OPS)
CAMELLIA_CIPHER(camellia128cbc, 128, 128, 128, kModeCbc, 0, cbc, BLOCK_OPS)
CAMELLIA_CIPHER(camellia128cbc_cts, 128, 128, 128, kModeCbc, kCipherFlagCts, cbc, CTS_OPS)
CAMELLIA_CIPHER(camellia192cbc_cts, 192, 128, 128, kModeCbc, kCipherFlagCts, cbc, CTS_OPS)
CAMELLIA_CIPHER(camellia256cbc_cts, 256, 128, 128, kModeCbc, kCipherFlagCts, cbc, CTS_OPS)
CAMELLIA_CIPHER(camellia256ofb, 256, 8, 128, kModeOfb, 0, ofb, STREAM_OPS)
CAMELLIA_CIPHER(camellia192ofb, 192, 8, 128, kModeOfb, 0, ofb, STREAM_OPS)
CAMELLIA_CIPHER(camellia128ofb, 128, 8, 128, kModeOfb, 0, ofb, STREAM_OPS)
CAMELLIA_CIPHER(camellia256cfb, 256, 8, 128, kModeCfb, 0, cfb, STREAM_OPS)
CAMELLIA_CIPHER(camellia192cfb, 192, 8, 128, kModeCfb, 0, cfb, STREAM_OPS)
CAMELLIA_CIPHER(camellia128cfb, 128, 8, 128, kModeCfb, 0, cfb, STREAM_OPS)
CAMELLIA_CIPHER(camellia256cfb1, 256, 8, 128, kModeCfb, 0, cfb1, STREAM_OPS)
CAMELLIA_CIPHER(camellia192cfb1, 192, 8, 128, kModeCfb, 0, cfb1, STREAM_OPS)
CAMELLIA_CIPHER(camellia128cfb1, 128, 8, 128, kModeCfb, 0, cfb1, STREAM_OPS)
CAMELLIA_CIPHER(camellia256cfb8, 256, 8, 128, kModeCfb, 0, cfb8, STREAM_OPS)
CAMELLIA_CIPHER(camellia192cfb8, 192, 8, 128, kModeCfb, 0, cfb8, STREAM_OPS)
CAMELLIA_CIPHER(camellia128cfb8, 128, 8, 128, kModeCfb, 0, cfb8, STREAM_OPS)
CAMELLIA_CIPHER(camellia256ctr, 256, 8, 128, kModeCtr, 0, ctr, STREAM_OPS)
CAMELLIA_CIPHER(camellia192ctr, 192, 8, 128, kModeCtr, 0, ctr, STREAM_OPS)
CAMELLIA_CIPHER(camellia128ctr, 128, 8, 128, kModeCtr, 0, ctr, STREAM_OPS)
