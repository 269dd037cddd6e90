// Single DES in ECB, CBC, OFB, CFB, CFB-1 and CFB-8, and DES-X in CBC, for the legacy
// provider. DES-X runs on the Triple-DES context and common operations with a hardware table
// of its own: the first schedule holds the DES key, the first 8 bytes of the second and third
// the input and output whitening blocks.
#include <cstring>

#include "internal/builtin_providers.h"
#include "internal/cipher_table.h"
#include "internal/ciphers_des.h"
#include "internal/core_dispatch.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "tessrel/crypto.h"
#include "tessrel/proverr.h"
#include "tessrel/rand.h"

namespace {

// The base must stay the first member: the provider passes PROV_CIPHER_CTX pointers around, and
// dctx casts them back to this type.
struct PROV_DES_CTX {
  PROV_CIPHER_CTX base;
  DES_KEY_SCHEDULE ks;
};

PROV_DES_CTX* dctx(PROV_CIPHER_CTX* c) { return reinterpret_cast<PROV_DES_CTX*>(c); }
DES_cblock* iv_block(PROV_CIPHER_CTX* c) { return reinterpret_cast<DES_cblock*>(c->iv); }
// The const_cast only satisfies the type the DES functions expect. Despite its name, the helper
// also wraps input blocks in des_hw_ecb.
const_DES_cblock* key_block(const unsigned char* k) {
  return reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(k));
}

// The DES functions take a long, which has 32 bits on some platforms, so longer input is cut into
// pieces of 2^30 bytes. That is a multiple of 8, so no CBC block is split between two pieces.
constexpr size_t kChunk = size_t{1} << 30;

int des_hw_initkey(PROV_CIPHER_CTX* ctx, const unsigned char* key, size_t) {
  PROV_DES_CTX* d = dctx(ctx);
  // The unchecked form accepts keys with wrong parity and weak keys alike.
  DES_set_key_unchecked(key_block(key), &d->ks);
  // The pointer refers to the schedule inside this same context. A plain byte copy of the context
  // would still point at the schedule of the original, so a duplicate needs its own pointer.
  ctx->ks = &d->ks;
  return 1;
}

int des_hw_ecb(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  // Only whole blocks are processed: with len 20 the loop handles offsets 0 and 8 and leaves the
  // last 4 bytes alone. Callers are expected to pass multiples of 8.
  for (size_t i = 0; i + 8 <= len; i += 8)
    DES_ecb_encrypt(key_block(in + i), reinterpret_cast<DES_cblock*>(out + i), &dctx(ctx)->ks,
                    ctx->enc);
  return 1;
}

int des_hw_cbc(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  for (; len > 0;) {
    const size_t n = len < kChunk ? len : kChunk;
    // Splitting works only because the call writes the last ciphertext block back to ctx->iv, from
    // which the next piece continues.
    DES_chained_cbc_encrypt(in, out, static_cast<long>(n), &dctx(ctx)->ks, iv_block(ctx), ctx->enc);
    in += n;
    out += n;
    len -= n;
  }
  return 1;
}

int des_hw_ofb(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  // num is the position inside the current 8-byte keystream block. It is copied to an int for the
  // DES call and stored back after the loop, so an update of 3 bytes lets the next one continue at
  // byte 3.
  int num = static_cast<int>(ctx->num);
  for (; len > 0;) {
    const size_t n = len < kChunk ? len : kChunk;
    DES_ofb64_encrypt(in, out, static_cast<long>(n), &dctx(ctx)->ks, iv_block(ctx), &num);
    in += n;
    out += n;
    len -= n;
  }
  ctx->num = static_cast<unsigned int>(num);
  return 1;
}

int des_hw_cfb64(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  int num = static_cast<int>(ctx->num);
  for (; len > 0;) {
    const size_t n = len < kChunk ? len : kChunk;
    // Unlike OFB, this call needs the direction, because the ciphertext is what gets fed back: the
    // output when encrypting, the input when decrypting.
    DES_cfb64_encrypt(in, out, static_cast<long>(n), &dctx(ctx)->ks, iv_block(ctx), &num, ctx->enc);
    in += n;
    out += n;
    len -= n;
  }
  ctx->num = static_cast<unsigned int>(num);
  return 1;
}

int des_hw_cfb8(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  for (; len > 0;) {
    const size_t n = len < kChunk ? len : kChunk;
    // The 8 is the feedback width in bits. Each byte is a complete step, so there is no position
    // to keep in ctx->num.
    DES_cfb_encrypt(in, out, 8, static_cast<long>(n), &dctx(ctx)->ks, iv_block(ctx), ctx->enc);
    in += n;
    out += n;
    len -= n;
  }
  return 1;
}

// Lengths count bytes here; each bit goes through the 1-bit feedback form, most significant
// first.
int des_hw_cfb1(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  for (size_t n = 0; n < len * 8; ++n) {
    // Bit 10 is in byte 1 with mask 0x20. It is moved to the top bit of c, run through one
    // feedback step, and taken from the top bit of d.
    const unsigned int mask = 0x80u >> (n % 8);
    const unsigned char c[1] = {static_cast<unsigned char>((in[n / 8] & mask) ? 0x80 : 0)};
    unsigned char d[1];
    DES_cfb_encrypt(c, d, 1, 1, &dctx(ctx)->ks, iv_block(ctx), ctx->enc);
    // Only the current bit of the output byte changes. The bits not yet processed survive, which
    // is what makes it possible to work in place.
    out[n / 8] = static_cast<unsigned char>((out[n / 8] & ~mask) | ((d[0] & 0x80) ? mask : 0));
  }
  return 1;
}

// The tables differ only in the cipher routine. Each names the ks member for the copy function,
// since that is the schedule ctx->ks has to refer to.
#define DES_HW(name, fn)                     \
  constexpr PROV_CIPHER_HW kDesHw_##name = { \
      des_hw_initkey, fn, tsrl::cipher_table::copy_context<PROV_DES_CTX, &PROV_DES_CTX::ks>};
DES_HW(ecb, des_hw_ecb)
DES_HW(cbc, des_hw_cbc)
DES_HW(ofb, des_hw_ofb)
DES_HW(cfb, des_hw_cfb64)
DES_HW(cfb1, des_hw_cfb1)
DES_HW(cfb8, des_hw_cfb8)
#undef DES_HW

// DES-X on the Triple-DES context.
int desx_hw_initkey(PROV_CIPHER_CTX* ctx, const unsigned char* key, size_t) {
  auto* t = reinterpret_cast<PROV_TDES_CTX*>(ctx);
  DES_set_key_unchecked(key_block(key), &t->ks1);
  // These 8 bytes are stored raw, not expanded into a schedule. desx_hw_cbc reads them back
  // through ks[0].cblock, so both places must agree on that position. The 24-byte key splits into
  // bytes 0-7, 8-15 and 16-23.
  std::memcpy(&t->ks2, key + 8, 8);
  std::memcpy(&t->ks3, key + 16, 8);
  return 1;
}

int desx_hw_cbc(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  auto* t = reinterpret_cast<PROV_TDES_CTX*>(ctx);
  for (; len > 0;) {
    const size_t n = len < kChunk ? len : kChunk;
    DESX_cbc_encrypt(in, out, static_cast<long>(n), &t->ks1, iv_block(ctx), &t->ks2.ks[0].cblock,
                     &t->ks3.ks[0].cblock, ctx->enc);
    in += n;
    out += n;
    len -= n;
  }
  return 1;
}

constexpr PROV_CIPHER_HW kDesxHw = {
    desx_hw_initkey, desx_hw_cbc,
    tsrl::cipher_table::copy_context<PROV_TDES_CTX, &PROV_TDES_CTX::ks1>};

// The IV is restored in every mode; key length exact.
int des_init(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
             size_t ivlen, const TSRL_PARAM params[], int enc) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  // Any buffered partial block and keystream position belong to the previous message and must not
  // leak into the new one.
  ctx->bufsz = 0;
  ctx->num = 0;
  ctx->enc = enc ? 1 : 0;
  if (iv != nullptr) {
    if (!tsrl_cipher_generic_initiv(ctx, iv, ivlen)) return 0;
  } else if (ctx->iv_set) {
    // Without a new IV the original one is copied back over the chaining value, so a second
    // message on the same context starts from the same IV as the first. ECB has an IV length of 0.
    std::memcpy(ctx->iv, ctx->original_iv, ctx->ivlen);
  }
  // A null key keeps the current schedule. A wrong length is refused before the schedule is
  // touched, but the direction and IV set above have already changed by then.
  if (key != nullptr) {
    if (keylen != ctx->keylen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
    if (!ctx->hw->init(ctx, key, keylen)) return 0;
    ctx->key_set = 1;
  }
  return tsrl_cipher_generic_set_ctx_params(ctx, params);
}

int des_einit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
              size_t ivlen, const TSRL_PARAM params[]) {
  return des_init(vctx, key, keylen, iv, ivlen, params, 1);
}
int des_dinit(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
              size_t ivlen, const TSRL_PARAM params[]) {
  return des_init(vctx, key, keylen, iv, ivlen, params, 0);
}

// "randkey": a fresh key with odd parity into a buffer that must hold the whole key.
int des_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (!tsrl_cipher_generic_get_ctx_params(vctx, params)) return 0;
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "randkey");
  if (p != nullptr) {
    // The order of the tests matters: random bytes are written only after the buffer is known to
    // exist and to hold the full key.
    if (ctx->keylen == 0 || p->data == nullptr || p->data_size < ctx->keylen ||
        RAND_priv_bytes_ex(ctx->libctx, static_cast<unsigned char*>(p->data), ctx->keylen, 0) <= 0)
      return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GENERATE_KEY);
    // Parity is set on 8 bytes, which is the whole key for the single DES contexts that use this
    // function.
    DES_set_odd_parity(static_cast<DES_cblock*>(p->data));
  }
  return 1;
}

const TSRL_PARAM* des_gettable_ctx_params(void* cctx, void* provctx) {
  return tsrl_tdes_gettable_ctx_param_list(cctx, provctx);
}

void* desx_newctx(void* provctx) {
  // The 192 key bits are the DES key plus two 8-byte whitening blocks; block and IV have 64 bits
  // each. desx_get_params must report the same numbers and flags.
  return tsrl_tdes_new_context(provctx, kModeCbc, 192, 64, 64, kCipherFlagRandKey, &kDesxHw);
}
int desx_get_params(TSRL_PARAM params[]) {
  return tsrl_tdes_get_params(params, kModeCbc, kCipherFlagRandKey, 192, 64, 64);
}

}  // namespace

#define FN(id, fn) TSRL_DISPATCH_ENTRY(id, fn)
// These are the entries shared by the six single DES tables. The constructor, the parameter getter
// and the update and final pair depend on the mode and are added by DES_CIPHER.
#define DES_COMMON                                                              \
  FN(kCipherFuncEncryptInit, des_einit), FN(kCipherFuncDecryptInit, des_dinit), \
      FN(kCipherFuncCipher, tsrl_cipher_generic_cipher),                        \
      FN(kCipherFuncFreectx, tsrl::cipher_table::free_context<PROV_DES_CTX>),   \
      FN(kCipherFuncDupctx, tsrl::cipher_table::dup_context<PROV_DES_CTX>),     \
      FN(kCipherFuncGetCtxParams, des_get_ctx_params),                          \
      FN(kCipherFuncSetCtxParams, tsrl_cipher_generic_set_ctx_params),          \
      FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),       \
      FN(kCipherFuncGettableCtxParams, des_gettable_ctx_params),                \
      FN(kCipherFuncSettableCtxParams, tsrl_cipher_generic_settable_ctx_params)
#define DES_ALG(mode, blkbits, ivbits, hw) \
  tsrl::cipher_table::Alg<PROV_DES_CTX, 64, blkbits, ivbits, mode, kCipherFlagRandKey, &kDesHw_##hw>
// The parentheses around the DES_ALG members keep the commas of the template arguments from being
// taken as macro argument separators.
#define DES_CIPHER(name, mode, blkbits, ivbits, hw, ops)                          \
  TSRL_CIPHER_TABLE(name, (DES_ALG(mode, blkbits, ivbits, hw)::newctx),           \
                    (DES_ALG(mode, blkbits, ivbits, hw)::get_params), DES_COMMON, \
                    TSRL_CIPHER_##ops##_UPDATE)

// OFB and the CFB forms declare a block of 8 bits, so one byte, and use the stream update, which
// suits input of any length. The three CFB tables share one mode constant and differ in their
// hardware table.
DES_CIPHER(des_ecb, kModeEcb, 64, 0, ecb, BLOCK)
DES_CIPHER(des_cbc, kModeCbc, 64, 64, cbc, BLOCK)
DES_CIPHER(des_ofb, kModeOfb, 8, 64, ofb, STREAM)
DES_CIPHER(des_cfb, kModeCfb, 8, 64, cfb, STREAM)
DES_CIPHER(des_cfb1, kModeCfb, 8, 64, cfb1, STREAM)
DES_CIPHER(des_cfb8, kModeCfb, 8, 64, cfb8, STREAM)

extern const TSRL_DISPATCH tsrl_desx_cbc_functions[] = {
    FN(kCipherFuncNewctx, desx_newctx),
    FN(kCipherFuncEncryptInit, tsrl_tdes_encrypt_init),
    FN(kCipherFuncDecryptInit, tsrl_tdes_decrypt_init),
    TSRL_CIPHER_BLOCK_UPDATE,
    FN(kCipherFuncCipher, tsrl_cipher_generic_cipher),
    FN(kCipherFuncFreectx, tsrl_tdes_free_context),
    FN(kCipherFuncDupctx, tsrl_tdes_dup_context),
    FN(kCipherFuncGetParams, desx_get_params),
    FN(kCipherFuncGetCtxParams, tsrl_tdes_get_ctx_params),
    FN(kCipherFuncSetCtxParams, tsrl_tdes_set_ctx_params),
    FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),
    FN(kCipherFuncGettableCtxParams, tsrl_tdes_gettable_ctx_param_list),
    FN(kCipherFuncSettableCtxParams, tsrl_tdes_settable_ctx_param_list),
    {0, nullptr},
};
