// SEED in ECB, CBC, OFB and CFB for the legacy provider: a cipher context followed by the SEED
// key schedule, the mode routines over the SEED wrappers, and the dispatch tables on the
// generic operations.
#include <cstring>

#include "internal/cipher_table.h"
#include "internal/ciphercommon.h"
#include "internal/ciphers_seed.h"
#include "internal/mem.h"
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

// The mode routines reach the schedule in the context itself, so a byte copy needs no fix-up
// (no copy routine: the duplicate is a byte copy).
constexpr PROV_CIPHER_HW kSeedHwEcb = {seed_hw_initkey, seed_hw_ecb, nullptr};
constexpr PROV_CIPHER_HW kSeedHwCbc = {seed_hw_initkey, seed_hw_cbc, nullptr};
constexpr PROV_CIPHER_HW kSeedHwOfb = {seed_hw_initkey, seed_hw_ofb, nullptr};
constexpr PROV_CIPHER_HW kSeedHwCfb = {seed_hw_initkey, seed_hw_cfb, nullptr};

}  // namespace

#define SEED_ALG(mode, blkbits, ivbits, hw) \
  tsrl::cipher_table::Alg<PROV_SEED_CTX, 128, blkbits, ivbits, mode, 0, &hw>
#define SEED_CIPHER(name, mode, blkbits, ivbits, hw, ops)                                    \
  TSRL_CIPHER_TABLE(name, (SEED_ALG(mode, blkbits, ivbits, hw)::newctx),                     \
                    (SEED_ALG(mode, blkbits, ivbits, hw)::get_params),                       \
                    TSRL_CIPHER_##ops##_OPS(tsrl::cipher_table::free_context<PROV_SEED_CTX>, \
                                            tsrl::cipher_table::dup_context<PROV_SEED_CTX>))

SEED_CIPHER(seed128ecb, kModeEcb, 128, 0, kSeedHwEcb, BLOCK)
SEED_CIPHER(seed128cbc, kModeCbc, 128, 128, kSeedHwCbc, BLOCK)
SEED_CIPHER(seed128ofb128, kModeOfb, 8, 128, kSeedHwOfb, STREAM)
SEED_CIPHER(seed128cfb128, kModeCfb, 8, 128, kSeedHwCfb, STREAM)
