// Triple DES (three-key and two-key EDE) in ECB, CBC, OFB, CFB, CFB-1 and CFB-8 for the default
// provider: the key set-up, the mode routines over the DES modes, the common operations the
// legacy provider's DES-X shares, and the dispatch tables.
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

// Expands DES keys into the three schedules ks1, ks2 and ks3 and runs each mode over all three, so
// two-key and three-key ciphers differ only in their key set-up. Both init calls meet in
// tdes_init, which resets the running state, loads or restores the IV, sets the key through
// ctx->hw and applies parameters last. The mode routines then carry the chaining value in ctx->iv,
// and for OFB and 64-bit CFB the position in ctx->num, from one call to the next. The exported
// functions near the end offer the same operations to other ciphers, and the macros assemble the
// dispatch tables.
PROV_TDES_CTX* tctx(PROV_CIPHER_CTX* c) { return reinterpret_cast<PROV_TDES_CTX*>(c); }
// The DES modes write the next chaining value back through this pointer, which is how one update
// carries on from the last.
DES_cblock* iv_block(PROV_CIPHER_CTX* c) { return reinterpret_cast<DES_cblock*>(c->iv); }

// No parity or weak-key test: the keys are taken as given.
int tdes_hw_ede3_initkey(PROV_CIPHER_CTX* ctx, const unsigned char* key, size_t) {
  PROV_TDES_CTX* t = tctx(ctx);
  // Bytes 0 to 7, 8 to 15 and 16 to 23 become the three keys. The length is not looked at, so the
  // caller must supply 24 bytes; tdes_init checks that. The const_cast only fits the DES parameter
  // type.
  DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(key)),
                        &t->ks1);
  DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(key + 8)),
                        &t->ks2);
  DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(key + 16)),
                        &t->ks3);
  return 1;
}

// Needs 16 key bytes, checked by the caller as in the three-key form.
int tdes_hw_ede2_initkey(PROV_CIPHER_CTX* ctx, const unsigned char* key, size_t) {
  PROV_TDES_CTX* t = tctx(ctx);
  DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(key)),
                        &t->ks1);
  DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(key + 8)),
                        &t->ks2);
  // Two-key EDE uses the first key again as the third. Copying the schedule gives the same result
  // as expanding it once more and lets the mode routines always work with three.
  std::memcpy(&t->ks3, &t->ks1, sizeof(t->ks1));
  return 1;
}

// The DES modes take a signed length: longer inputs go in pieces of 2^30 bytes.
constexpr size_t kChunk = size_t{1} << 30;

int tdes_hw_ecb(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  PROV_TDES_CTX* t = tctx(ctx);
  // Only whole blocks are processed: with len 20 the blocks at 0 and 8 are done, the last 4 bytes
  // are left alone and the result is still 1. No splitting is needed, as each call handles one
  // block.
  for (size_t i = 0; i + 8 <= len; i += 8)
    DES_ede3_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(const_cast<unsigned char*>(in + i)),
                         reinterpret_cast<DES_cblock*>(out + i), &t->ks1, &t->ks2, &t->ks3,
                         ctx->enc);
  return 1;
}

int tdes_hw_cbc(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  PROV_TDES_CTX* t = tctx(ctx);
  while (len > 0) {
    // A length of 2^30 + 16 runs as 2^30 and then 16 bytes. The result equals that of a single
    // call, because the IV is updated in place and 2^30 is a multiple of the 8-byte block.
    const size_t n = len < kChunk ? len : kChunk;
    // long has 32 bits on some platforms, Windows among them; n is at most 2^30, so the cast keeps
    // its value.
    DES_ede3_cbc_encrypt(in, out, static_cast<long>(n), &t->ks1, &t->ks2, &t->ks3, iv_block(ctx),
                         ctx->enc);
    in += n;
    out += n;
    len -= n;
  }
  return 1;
}

int tdes_hw_ofb(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  PROV_TDES_CTX* t = tctx(ctx);
  // The DES routine wants an int pointer, so the position within the current 8-byte keystream
  // block is worked on in a local copy.
  int num = static_cast<int>(ctx->num);
  while (len > 0) {
    const size_t n = len < kChunk ? len : kChunk;
    // No direction is passed, since OFB XORs the same keystream for encryption and decryption.
    DES_ede3_ofb64_encrypt(in, out, static_cast<long>(n), &t->ks1, &t->ks2, &t->ks3, iv_block(ctx),
                           &num);
    in += n;
    out += n;
    len -= n;
  }
  // Keeps the position for the next call. Starting from 0, 13 bytes leave 5, and the next update
  // first uses the 3 keystream bytes still unused; without this line the two sides would drift
  // apart.
  ctx->num = static_cast<unsigned int>(num);
  return 1;
}

int tdes_hw_cfb64(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  PROV_TDES_CTX* t = tctx(ctx);
  int num = static_cast<int>(ctx->num);
  while (len > 0) {
    const size_t n = len < kChunk ? len : kChunk;
    // Unlike OFB this needs the direction: the ciphertext is fed back, and that is the output when
    // encrypting but the input when decrypting.
    DES_ede3_cfb64_encrypt(in, out, static_cast<long>(n), &t->ks1, &t->ks2, &t->ks3, iv_block(ctx),
                           &num, ctx->enc);
    in += n;
    out += n;
    len -= n;
  }
  // As in OFB, a part-used block has to carry over to the next update.
  ctx->num = static_cast<unsigned int>(num);
  return 1;
}

int tdes_hw_cfb8(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  PROV_TDES_CTX* t = tctx(ctx);
  while (len > 0) {
    const size_t n = len < kChunk ? len : kChunk;
    // The 8 is the feedback width in bits, so every byte costs a full triple DES operation. No
    // byte is left half done, so ctx->num is not used and ctx->iv holds the whole state between
    // calls.
    DES_ede3_cfb_encrypt(in, out, 8, static_cast<long>(n), &t->ks1, &t->ks2, &t->ks3, iv_block(ctx),
                         ctx->enc);
    in += n;
    out += n;
    len -= n;
  }
  return 1;
}

// One bit at a time, most significant first, through the 1-bit feedback form.
int tdes_hw_cfb1(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  PROV_TDES_CTX* t = tctx(ctx);
  // With use_bits set, len already counts bits; otherwise it counts bytes, so 3 means 24 bits.
  const size_t bits = ctx->use_bits ? len : len * 8;
  for (size_t n = 0; n < bits; ++n) {
    // Bit n sits in byte n / 8, counted from the top: n = 10 gives byte 1 and mask 0x20.
    const unsigned int mask = 0x80u >> (n % 8);
    // The 1-bit form reads and returns its bit at the top of a byte, so the bit is moved there
    // first and moved back after the call.
    const unsigned char c[1] = {static_cast<unsigned char>((in[n / 8] & mask) ? 0x80 : 0)};
    unsigned char d[1];
    DES_ede3_cfb_encrypt(c, d, 1, 1, &t->ks1, &t->ks2, &t->ks3, iv_block(ctx), ctx->enc);
    // Only the bit under the mask changes. With 10 bits the low six bits of out[1] keep what they
    // held before, and working in place is possible because the input bit was read earlier.
    out[n / 8] = static_cast<unsigned char>((out[n / 8] & ~mask) | ((d[0] & 0x80) ? mask : 0));
  }
  return 1;
}

// All the tables share one copy routine, which is given ks1, the first schedule, as the place of
// the key material.
#define TDES_HW(name, init, fn)           \
  constexpr PROV_CIPHER_HW kHw_##name = { \
      init, fn, tsrl::cipher_table::copy_context<PROV_TDES_CTX, &PROV_TDES_CTX::ks1>};
TDES_HW(ede3_ecb, tdes_hw_ede3_initkey, tdes_hw_ecb)
TDES_HW(ede3_cbc, tdes_hw_ede3_initkey, tdes_hw_cbc)
TDES_HW(ede3_ofb, tdes_hw_ede3_initkey, tdes_hw_ofb)
TDES_HW(ede3_cfb, tdes_hw_ede3_initkey, tdes_hw_cfb64)
TDES_HW(ede3_cfb1, tdes_hw_ede3_initkey, tdes_hw_cfb1)
TDES_HW(ede3_cfb8, tdes_hw_ede3_initkey, tdes_hw_cfb8)
TDES_HW(ede2_ecb, tdes_hw_ede2_initkey, tdes_hw_ecb)
TDES_HW(ede2_cbc, tdes_hw_ede2_initkey, tdes_hw_cbc)
TDES_HW(ede2_ofb, tdes_hw_ede2_initkey, tdes_hw_ofb)
TDES_HW(ede2_cfb, tdes_hw_ede2_initkey, tdes_hw_cfb64)
TDES_HW(wrap_cbc, tdes_hw_ede3_initkey, tdes_hw_cbc)
#undef TDES_HW

int tdes_init(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
              size_t ivlen, const TSRL_PARAM params[], int enc) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (!tsrl_prov_is_running()) return 0;
  // Drops the keystream position and any buffered partial block, so the new message starts on a
  // block boundary.
  ctx->num = 0;
  ctx->bufsz = 0;
  // Reduced to 0 or 1 and stored before the key set-up and the mode routines can read it.
  ctx->enc = enc ? 1 : 0;
  // A given IV replaces the old one. Without one, the chained modes go back to the IV that was set
  // originally, because processing has overwritten ctx->iv; an init with neither key nor IV
  // therefore restarts with the same key and the same IV. ECB has nothing to restore.
  if (iv != nullptr) {
    if (!tsrl_cipher_generic_initiv(ctx, iv, ivlen)) return 0;
  } else if (ctx->iv_set &&
             (ctx->mode == kModeCbc || ctx->mode == kModeCfb || ctx->mode == kModeOfb)) {
    std::memcpy(ctx->iv, ctx->original_iv, ctx->ivlen);
  }
  // A null key keeps the schedules of an earlier init. A given one must match exactly, 24 bytes
  // for three keys and 16 for two; a mismatch fails after the counters, direction and IV have
  // already been changed.
  if (key != nullptr) {
    if (keylen != ctx->keylen) return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
    if (!ctx->hw->init(ctx, key, ctx->keylen)) return 0;
    ctx->key_set = 1;
  }
  // Parameters come last, so a "num" given by the caller is not wiped by the reset above.
  return tsrl_cipher_generic_set_ctx_params(ctx, params);
}

// A fresh random key of the context's key length, with odd parity in every DES key. The
// parameter's buffer must hold the whole key.
int tdes_generatekey(PROV_CIPHER_CTX* ctx, TSRL_PARAM* p) {
  const size_t kl = ctx->keylen;
  if (kl == 0 || p->data == nullptr || p->data_size < kl) return 0;
  auto* key = static_cast<unsigned char*>(p->data);
  // The generator reports failure as 0 or a negative value, and both are caught.
  if (RAND_priv_bytes_ex(ctx->libctx, key, kl, 0) <= 0) return 0;
  // Steps through the 8-byte DES keys: offsets 0, 8 and 16 for a 24-byte key, 0 and 8 for a
  // 16-byte one. DES ignores the low bit of each byte, so setting parity does not change what the
  // key does.
  for (size_t off = 0; off + 8 <= kl && off < 24; off += 8)
    DES_set_odd_parity(reinterpret_cast<DES_cblock*>(key + off));
  return 1;
}

// "randkey" is listed with the readable parameters although reading it makes something new: see
// tsrl_tdes_get_ctx_params.
const TSRL_PARAM kTdesGettableCtx[] = {
    {"keylen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"ivlen", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"padding", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"num", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"iv", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"updated-iv", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {"randkey", TSRL_PARAM_OCTET_STRING, nullptr, 0, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};
// The key and IV lengths can be read but are not offered for setting, as each table fixes them.
const TSRL_PARAM kTdesSettableCtx[] = {
    {"padding", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {"num", TSRL_PARAM_UNSIGNED_INTEGER, nullptr, 4, TSRL_PARAM_UNMODIFIED},
    {nullptr, 0, nullptr, 0, 0},
};

// Binds the fixed numbers of one cipher to the two entry points that take no such arguments, so
// the context and the reported parameters come from the same values.
template <unsigned int Mode, size_t Kbits, size_t Blkbits, size_t Ivbits, const PROV_CIPHER_HW* Hw>
struct Alg {
  // Announces that the cipher makes its own random keys, which callers fetch as "randkey".
  static constexpr uint64_t kFlags = kCipherFlagRandKey;
  static void* newctx(void* provctx) {
    return tsrl_tdes_new_context(provctx, Mode, Kbits, Blkbits, Ivbits, kFlags, Hw);
  }
  static int get_params(TSRL_PARAM params[]) {
    return tsrl_tdes_get_params(params, Mode, kFlags, Kbits, Blkbits, Ivbits);
  }
};

}  // namespace

// The key wrap's own table, identical to the three-key CBC one.
const PROV_CIPHER_HW* tsrl_prov_cipher_hw_tdes_wrap_cbc() { return &kHw_wrap_cbc; }

// The sizes, flags and hw table come from the caller, so another cipher using the same context
// type can pass its own.
void* tsrl_tdes_new_context(void* provctx, unsigned int mode, size_t kbits, size_t blkbits,
                            size_t ivbits, uint64_t flags, const PROV_CIPHER_HW* hw) {
  return tsrl::cipher_table::new_context<PROV_TDES_CTX>(provctx, kbits, blkbits, ivbits, mode,
                                                        flags, hw);
}

void* tsrl_tdes_dup_context(void* vctx) {
  return tsrl::cipher_table::dup_context<PROV_TDES_CTX>(vctx);
}

void tsrl_tdes_free_context(void* vctx) { tsrl::cipher_table::free_context<PROV_TDES_CTX>(vctx); }

// Differs from the decrypt form below only in the last argument, the direction.
int tsrl_tdes_encrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                           const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[]) {
  return tdes_init(vctx, key, keylen, iv, ivlen, params, 1);
}

int tsrl_tdes_decrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                           const unsigned char* iv, size_t ivlen, const TSRL_PARAM params[]) {
  return tdes_init(vctx, key, keylen, iv, ivlen, params, 0);
}

int tsrl_tdes_get_params(TSRL_PARAM params[], unsigned int md, uint64_t flags, size_t kbits,
                         size_t blkbits, size_t ivbits) {
  // Answered here with 0, as these ciphers work in both directions, before the generic code
  // handles the remaining parameters. A caller who did not ask for it is not affected.
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "decrypt-only");
  if (p != nullptr && !TSRL_PARAM_set_int(p, 0))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_SET_PARAMETER);
  return tsrl_cipher_generic_get_params(params, md, flags, kbits, blkbits, ivbits);
}

int tsrl_tdes_get_ctx_params(void* vctx, TSRL_PARAM params[]) {
  auto* ctx = static_cast<PROV_CIPHER_CTX*>(vctx);
  if (!tsrl_cipher_generic_get_ctx_params(vctx, params)) return 0;
  // Every request draws a new key into the caller's buffer, so two reads give different results.
  // The schedules in the context are not touched; to use the key, the caller must pass it to an
  // init.
  TSRL_PARAM* p = TSRL_PARAM_locate(params, "randkey");
  if (p != nullptr && !tdes_generatekey(ctx, p))
    return TSRL_FAIL(0, ERR_LIB_PROV, PROV_R_FAILED_TO_GENERATE_KEY);
  return 1;
}

int tsrl_tdes_set_ctx_params(void* vctx, const TSRL_PARAM params[]) {
  return tsrl_cipher_generic_set_ctx_params(vctx, params);
}

const TSRL_PARAM* tsrl_tdes_gettable_ctx_param_list(void*, void*) { return kTdesGettableCtx; }
const TSRL_PARAM* tsrl_tdes_settable_ctx_param_list(void*, void*) { return kTdesSettableCtx; }

#define FN(id, fn) TSRL_DISPATCH_ENTRY(id, fn)
// Holds the entries that do not vary between the ciphers. Creation, get_params and the update pair
// are left to TDES_CIPHER, since they depend on the sizes or on block or stream handling.
#define TDES_COMMON                                                        \
  FN(kCipherFuncEncryptInit, tsrl_tdes_encrypt_init),                      \
      FN(kCipherFuncDecryptInit, tsrl_tdes_decrypt_init),                  \
      FN(kCipherFuncCipher, tsrl_cipher_generic_cipher),                   \
      FN(kCipherFuncFreectx, tsrl_tdes_free_context),                      \
      FN(kCipherFuncDupctx, tsrl_tdes_dup_context),                        \
      FN(kCipherFuncGetCtxParams, tsrl_tdes_get_ctx_params),               \
      FN(kCipherFuncSetCtxParams, tsrl_tdes_set_ctx_params),               \
      FN(kCipherFuncGettableParams, tsrl_cipher_generic_gettable_params),  \
      FN(kCipherFuncGettableCtxParams, tsrl_tdes_gettable_ctx_param_list), \
      FN(kCipherFuncSettableCtxParams, tsrl_tdes_settable_ctx_param_list)
#define TDES_ALG(mode, kbits, blkbits, ivbits, hw) Alg<mode, kbits, blkbits, ivbits, &kHw_##hw>
#define TDES_CIPHER(name, mode, kbits, blkbits, ivbits, hw, ops)                           \
  TSRL_CIPHER_TABLE(name, (TDES_ALG(mode, kbits, blkbits, ivbits, hw)::newctx),            \
                    (TDES_ALG(mode, kbits, blkbits, ivbits, hw)::get_params), TDES_COMMON, \
                    TSRL_CIPHER_##ops##_UPDATE)

// Key sizes count the parity bits, so 192 bits are 24 bytes and 128 bits are 16. ECB and CBC
// declare the 64-bit block and the others one byte. The three CFB rows with three keys have the
// same mode and sizes, so only the hw table sets the feedback width; picking the wrong one would
// still compile.
TDES_CIPHER(tdes_ede3_ecb, kModeEcb, 192, 64, 0, ede3_ecb, BLOCK)
TDES_CIPHER(tdes_ede3_cbc, kModeCbc, 192, 64, 64, ede3_cbc, BLOCK)
TDES_CIPHER(tdes_ede3_ofb, kModeOfb, 192, 8, 64, ede3_ofb, STREAM)
TDES_CIPHER(tdes_ede3_cfb, kModeCfb, 192, 8, 64, ede3_cfb, STREAM)
TDES_CIPHER(tdes_ede3_cfb8, kModeCfb, 192, 8, 64, ede3_cfb8, STREAM)
TDES_CIPHER(tdes_ede3_cfb1, kModeCfb, 192, 8, 64, ede3_cfb1, STREAM)
TDES_CIPHER(tdes_ede2_ecb, kModeEcb, 128, 64, 0, ede2_ecb, BLOCK)
TDES_CIPHER(tdes_ede2_cbc, kModeCbc, 128, 64, 64, ede2_cbc, BLOCK)
TDES_CIPHER(tdes_ede2_ofb, kModeOfb, 128, 8, 64, ede2_ofb, STREAM)
TDES_CIPHER(tdes_ede2_cfb, kModeCfb, 128, 8, 64, ede2_cfb, STREAM)
