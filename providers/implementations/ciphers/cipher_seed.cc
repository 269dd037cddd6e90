// SEED in ECB, CBC, OFB and CFB for the legacy provider: a cipher context followed by the SEED
// key schedule, the mode routines over the SEED wrappers, and the dispatch tables on the
// generic operations.
#include <cstring>

#include "internal/ciphercommon.h"
#include "internal/ciphers_seed.h"
#include "internal/mem.h"
#include "internal/provider_util.h"
#include "tessrel/crypto.h"
#include "tessrel/seed.h"

namespace {

struct PROV_SEED_CTX {
  PROV_CIPHER_CTX base;  // first, so the generic operations take the context as their own
  SEED_KEY_SCHEDULE ks;
};

PROV_SEED_CTX* sctx(PROV_CIPHER_CTX* c) { return reinterpret_cast<PROV_SEED_CTX*>(c); }

// The wrappers are called with at most 2^30 bytes at a time.
constexpr size_t kChunk = size_t{1} << 30;

int seed_hw_initkey(PROV_CIPHER_CTX* ctx, const unsigned char* key, size_t) {
  SEED_set_key(key, &sctx(ctx)->ks);
  return 1;
}

int seed_hw_ecb(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  for (size_t i = 0; i + SEED_BLOCK_SIZE <= len; i += SEED_BLOCK_SIZE)
    SEED_ecb_encrypt(in + i, out + i, &sctx(ctx)->ks, ctx->enc);
  return 1;
}

int seed_hw_cbc(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  while (len > 0) {
    const size_t n = len < kChunk ? len : kChunk;
    SEED_cbc_encrypt(in, out, n, &sctx(ctx)->ks, ctx->iv, ctx->enc);
    in += n;
    out += n;
    len -= n;
  }
  return 1;
}

int seed_hw_ofb(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  int num = static_cast<int>(ctx->num);
  while (len > 0) {
    const size_t n = len < kChunk ? len : kChunk;
    SEED_ofb128_encrypt(in, out, n, &sctx(ctx)->ks, ctx->iv, &num);
    in += n;
    out += n;
    len -= n;
  }
  ctx->num = static_cast<unsigned int>(num);
  return 1;
}

int seed_hw_cfb(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  int num = static_cast<int>(ctx->num);
  while (len > 0) {
    const size_t n = len < kChunk ? len : kChunk;
    SEED_cfb128_encrypt(in, out, n, &sctx(ctx)->ks, ctx->iv, &num, ctx->enc);
    in += n;
    out += n;
    len -= n;
  }
  ctx->num = static_cast<unsigned int>(num);
  return 1;
}

// The mode routines reach the schedule in the context itself, so a byte copy needs no fix-up.
constexpr PROV_CIPHER_HW kSeedHwEcb = {seed_hw_initkey, seed_hw_ecb, nullptr};
constexpr PROV_CIPHER_HW kSeedHwCbc = {seed_hw_initkey, seed_hw_cbc, nullptr};
constexpr PROV_CIPHER_HW kSeedHwOfb = {seed_hw_initkey, seed_hw_ofb, nullptr};
constexpr PROV_CIPHER_HW kSeedHwCfb = {seed_hw_initkey, seed_hw_cfb, nullptr};

void seed_freectx(void* vctx) {
  auto* ctx = static_cast<PROV_SEED_CTX*>(vctx);
  if (ctx == nullptr) return;
  tsrl_cipher_generic_reset_ctx(&ctx->base);
  TSRL_clear_free(ctx, sizeof(*ctx));
}

// A byte copy, with a TLS MAC copy of its own where the source owns one.
void* seed_dupctx(void* vctx) {
  auto* in = static_cast<PROV_SEED_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return nullptr;
  auto* ret = static_cast<PROV_SEED_CTX*>(TSRL_malloc(sizeof(PROV_SEED_CTX)));
  if (ret == nullptr) return nullptr;
  std::memcpy(ret, in, sizeof(*ret));
  if (!tsrl_cipher_generic_dup_tls_mac(&ret->base, &in->base)) {
    TSRL_clear_free(ret, sizeof(*ret));
    return nullptr;
  }
  return ret;
}

template <unsigned int Mode, size_t Blkbits, size_t Ivbits, const PROV_CIPHER_HW* Hw>
struct Alg {
  static void* newctx(void* provctx) {
    if (!tsrl_prov_is_running()) return nullptr;
    auto* ctx = static_cast<PROV_SEED_CTX*>(TSRL_zalloc(sizeof(PROV_SEED_CTX)));
    if (ctx != nullptr)
      tsrl_cipher_generic_initkey(ctx, 128, Blkbits, Ivbits, Mode, 0, Hw, provctx);
    return ctx;
  }
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_cipher_generic_get_params(params, Mode, 0, 128, Blkbits, Ivbits);
  }
};

}  // namespace

#define FN(id, fn) \
  { id, reinterpret_cast<void (*)()>(fn) }
#define SEED_COMMON                                                                            \
  FN(kCipherFuncEncryptInit, tsrl_cipher_generic_einit),                                       \
      FN(kCipherFuncDecryptInit, tsrl_cipher_generic_dinit),                                   \
      FN(kCipherFuncCipher, tsrl_cipher_generic_cipher), FN(kCipherFuncFreectx, seed_freectx), \
      FN(kCipherFuncDupctx, seed_dupctx),                                                      \
      FN(kCipherFuncGetCtxParams, tsrl_cipher_generic_get_ctx_params),                         \
      FN(kCipherFuncSetCtxParams, tsrl_cipher_generic_set_ctx_params),                         \
      FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),                      \
      FN(kCipherFuncGettableCtxParams, tsrl_cipher_generic_gettable_ctx_params),               \
      FN(kCipherFuncSettableCtxParams, tsrl_cipher_generic_settable_ctx_params)
#define BLOCK_OPS                                          \
  FN(kCipherFuncUpdate, tsrl_cipher_generic_block_update), \
      FN(kCipherFuncFinal, tsrl_cipher_generic_block_final)
#define STREAM_OPS                                          \
  FN(kCipherFuncUpdate, tsrl_cipher_generic_stream_update), \
      FN(kCipherFuncFinal, tsrl_cipher_generic_stream_final)
#define SEED_CIPHER(name, mode, blkbits, ivbits, hw, ops)                                         \
  extern const TSRL_DISPATCH tsrl_##name##_functions[] = {                                        \
      FN(kCipherFuncNewctx, (Alg<mode, blkbits, ivbits, &hw>::newctx)),        SEED_COMMON,  ops, \
      FN(kCipherFuncGetParams, (Alg<mode, blkbits, ivbits, &hw>::get_params)), {0, nullptr},      \
  };

SEED_CIPHER(seed128ecb, kModeEcb, 128, 0, kSeedHwEcb, BLOCK_OPS)
SEED_CIPHER(seed128cbc, kModeCbc, 128, 128, kSeedHwCbc, BLOCK_OPS)
SEED_CIPHER(seed128ofb128, kModeOfb, 8, 128, kSeedHwOfb, STREAM_OPS)
SEED_CIPHER(seed128cfb128, kModeCfb, 8, 128, kSeedHwCfb, STREAM_OPS)
