// SIV (RFC 5297): S2V over CMAC, then CTR from the synthetic IV. The CMAC core runs on a CBC
// cipher context keyed once; each MAC restarts the core from its subkeys, with nothing allocated.
// A re-key keeps both cipher contexts and only sets the new key halves.
#include <climits>
#include <cstring>

#include "internal/constant_time.h"
#include "internal/mem.h"
#include "internal/modes.h"
#include "internal/scope_exit.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"
#include "tessrel/evp.h"
#include "tessrel/params.h"

namespace {

using tsrl::modes::xor16;

constexpr unsigned char kZero[16] = {};

// dbl(X) of RFC 5297 section 2.3: a left shift of the 128-bit big-endian value, reduced by
// x^128 + x^7 + x^2 + x + 1.
void siv128_dbl(unsigned char b[16]) {
  const unsigned carry = tsrl::ct::lsb_mask<unsigned>(b[0] >> 7);
  for (int i = 0; i < 15; ++i) b[i] = static_cast<unsigned char>((b[i] << 1) | (b[i + 1] >> 7));
  b[15] = static_cast<unsigned char>((b[15] << 1) ^ (carry & 0x87));
}

constexpr size_t kBlock = 16;

// CBC for the CMAC core on cbc_ctx. The IV the core sets is applied to the next first block in
// the data, with the context's own chaining value cancelled out, so that a restart of the MAC
// costs no call into the cipher.
int siv_cbc(void* v, unsigned char* out, const unsigned char* in, size_t len) {
  auto* ctx = static_cast<SIV128_CONTEXT*>(v);
  if (len == 0 || len % kBlock != 0 || len > UINT_MAX) return 0;
  if (ctx->cbc_iv_pending) {
    // The first block is formed in the IV's place, which the context's clean-up wipes.
    unsigned char* first = ctx->cbc_iv;
    for (size_t i = 0; i < kBlock; ++i) first[i] ^= in[i] ^ ctx->cbc_chain[i];
    if (EVP_Cipher(ctx->cbc_ctx, out, first, kBlock) <= 0) return 0;
    ctx->cbc_iv_pending = 0;
    in += kBlock;
    out += kBlock;
    len -= kBlock;
  }
  if (len > 0 && EVP_Cipher(ctx->cbc_ctx, out, in, static_cast<unsigned int>(len)) <= 0) return 0;
  std::memcpy(ctx->cbc_chain, out + len - kBlock, kBlock);
  return 1;
}

int siv_set_iv(void* v, const unsigned char* iv) {
  auto* ctx = static_cast<SIV128_CONTEXT*>(v);
  std::memcpy(ctx->cbc_iv, iv, kBlock);
  ctx->cbc_iv_pending = 1;
  return 1;
}

constexpr tsrl::cmac::CipherOps kCbcOps = {siv_cbc, siv_set_iv};

// CMAC (SP 800-38B) under the first key half of len bytes at in, then of the 16 bytes at last
// when given.
[[nodiscard]] bool cmac(SIV128_CONTEXT* ctx, const unsigned char* in, size_t len,
                        const unsigned char* last, unsigned char out[16]) {
  using namespace tsrl::cmac;
  if (ctx->cbc_ctx == nullptr) return false;
  return restart(ctx->cmac, kCbcOps, ctx, kBlock) &&
         update(ctx->cmac, kCbcOps, ctx, kBlock, in, len) &&
         (last == nullptr || update(ctx->cmac, kCbcOps, ctx, kBlock, last, 16)) &&
         final(ctx->cmac, kCbcOps, ctx, kBlock, out);
}

// S2V over the last string (the plaintext), given the accumulator of the strings before it.
[[nodiscard]] bool s2v(SIV128_CONTEXT* ctx, const unsigned char* in, size_t len,
                       unsigned char v[16]) {
  tsrl::Wiped<unsigned char, 16> t;
  if (len >= 16) {
    xor16(t, in + len - 16, ctx->d);
    return cmac(ctx, in, len - 16, t, v);
  } else {
    siv128_dbl(ctx->d);
    std::memset(t, 0, 16);
    if (len > 0) std::memcpy(t, in, len);
    t[len] = 0x80;
    xor16(t, t, ctx->d);
  }
  return cmac(ctx, t, 16, nullptr, v);
}

// CTR over the data from Q, the synthetic IV with bits 63 and 31 cleared (section 2.6).
[[nodiscard]] bool siv128_ctr(SIV128_CONTEXT* ctx, const unsigned char v[16],
                              const unsigned char* in, unsigned char* out, size_t len) {
  tsrl::Wiped<unsigned char, 16> q;
  std::memcpy(q, v, 16);
  q[8] &= 0x7f;
  q[12] &= 0x7f;
  if (!EVP_CipherInit_ex(ctx->ctr_ctx, nullptr, nullptr, nullptr, q, 1)) return false;
  // The front end takes lengths as int: long messages go through in pieces.
  while (len > 0) {
    const int n = len > (1u << 30) ? 1 << 30 : static_cast<int>(len);
    int outl = 0;
    if (!EVP_EncryptUpdate(ctx->ctr_ctx, out, &outl, in, n) || outl != n) return false;
    in += n;
    out += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// One operation under the key: a positive count runs out, a negative one (speed mode) does not.
[[nodiscard]] bool take_op(SIV128_CONTEXT* ctx) {
  if (ctx->ops_left == 0) return false;
  if (ctx->ops_left > 0) --ctx->ops_left;
  return true;
}

// A message is over: the next one's S2V starts from D of the key alone.
void end_message(SIV128_CONTEXT* ctx) { std::memcpy(ctx->d, ctx->d0, sizeof(ctx->d)); }

void free_objects(SIV128_CONTEXT* ctx) {
  EVP_CIPHER_CTX_free(ctx->ctr_ctx);
  EVP_CIPHER_CTX_free(ctx->cbc_ctx);
  ctx->ctr_ctx = nullptr;
  ctx->cbc_ctx = nullptr;
  tsrl::cmac::cleanup(ctx->cmac);
  TESSREL_cleanse(ctx->d0, sizeof(ctx->d0));
  TESSREL_cleanse(ctx->cbc_chain, sizeof(ctx->cbc_chain));
  TESSREL_cleanse(ctx->cbc_iv, sizeof(ctx->cbc_iv));
  ctx->cbc_iv_pending = 0;
}

// Keys a cipher context, made when missing; one that already runs this cipher only takes the
// new key. A key length other than the cipher's is refused (for the CMAC cipher, as CMAC does).
[[nodiscard]] bool keyed(EVP_CIPHER_CTX** c, const EVP_CIPHER* cipher, const unsigned char* key,
                         int klen, bool check_len, const unsigned char* iv) {
  if (*c == nullptr && (*c = EVP_CIPHER_CTX_new()) == nullptr) return false;
  if (EVP_CIPHER_CTX_get0_cipher(*c) != cipher &&
      !EVP_EncryptInit_ex(*c, cipher, nullptr, nullptr, nullptr))
    return false;
  if (check_len && EVP_CIPHER_CTX_get_key_length(*c) != klen &&
      EVP_CIPHER_CTX_set_key_length(*c, klen) <= 0)
    return false;
  return EVP_EncryptInit_ex(*c, nullptr, nullptr, key, iv);
}

}  // namespace

int tsrl_siv128_init(SIV128_CONTEXT* ctx, const unsigned char* key, int klen, const EVP_CIPHER* cbc,
                     const EVP_CIPHER* ctr, TSRL_LIB_CTX*, const char*) {
  if (ctx == nullptr) return 0;
  std::memset(ctx->d, 0, sizeof(ctx->d));
  auto fail = tsrl::scope_exit([&] { free_objects(ctx); });
  if (key == nullptr || cbc == nullptr || ctr == nullptr || klen <= 0) return 0;
  const size_t half = static_cast<size_t>(klen);
  std::memset(ctx->cbc_chain, 0, sizeof(ctx->cbc_chain));
  ctx->cbc_iv_pending = 0;
  if (!keyed(&ctx->cbc_ctx, cbc, key, klen, true, kZero) ||
      !keyed(&ctx->ctr_ctx, ctr, key + half, klen, false, nullptr) ||
      EVP_CIPHER_CTX_get_block_size(ctx->cbc_ctx) != static_cast<int>(kBlock) ||
      !tsrl::cmac::derive(ctx->cmac, kCbcOps, ctx, kBlock) ||
      !cmac(ctx, kZero, sizeof(kZero), nullptr, ctx->d0))
    return 0;
  fail.release();
  end_message(ctx);
  ctx->final_result = -1;
  ctx->ops_left = 1;
  return 1;
}

SIV128_CONTEXT* tsrl_siv128_new(const unsigned char* key, int klen, const EVP_CIPHER* cbc,
                                const EVP_CIPHER* ctr, TSRL_LIB_CTX* libctx, const char* propq) {
  auto* ctx = static_cast<SIV128_CONTEXT*>(TSRL_zalloc(sizeof(SIV128_CONTEXT)));
  if (ctx == nullptr) return nullptr;
  if (!tsrl_siv128_init(ctx, key, klen, cbc, ctr, libctx, propq)) {
    TSRL_clear_free(ctx, sizeof(*ctx));
    return nullptr;
  }
  return ctx;
}

int tsrl_siv128_copy_ctx(SIV128_CONTEXT* dest, const SIV128_CONTEXT* src) {
  std::memcpy(dest->d, src->d, sizeof(src->d));
  std::memcpy(dest->d0, src->d0, sizeof(src->d0));
  std::memcpy(dest->cbc_chain, src->cbc_chain, sizeof(src->cbc_chain));
  std::memcpy(dest->cbc_iv, src->cbc_iv, sizeof(src->cbc_iv));
  dest->cbc_iv_pending = src->cbc_iv_pending;
  for (auto [d, s] :
       {std::pair{&dest->ctr_ctx, src->ctr_ctx}, std::pair{&dest->cbc_ctx, src->cbc_ctx}}) {
    if (*d == nullptr && (*d = EVP_CIPHER_CTX_new()) == nullptr) return 0;
    if (!EVP_CIPHER_CTX_copy(*d, s)) return 0;
  }
  tsrl::cmac::copy(dest->cmac, src->cmac, kBlock);
  return 1;
}

int tsrl_siv128_aad(SIV128_CONTEXT* ctx, const unsigned char* aad, size_t len) {
  siv128_dbl(ctx->d);
  tsrl::Wiped<unsigned char, 16> mac;
  if (!cmac(ctx, aad, len, nullptr, mac)) return 0;
  xor16(ctx->d, ctx->d, mac);
  return 1;
}

int tsrl_siv128_encrypt(SIV128_CONTEXT* ctx, const unsigned char* in, unsigned char* out,
                        size_t len) {
  if (!take_op(ctx)) return 0;
  tsrl::Wiped<unsigned char, 16> v;
  const bool ok = s2v(ctx, in, len, v);
  end_message(ctx);
  if (!ok) return 0;
  std::memcpy(ctx->synthetic_iv, v, 16);
  if (!siv128_ctr(ctx, v, in, out, len)) return 0;
  ctx->final_result = 0;
  return 1;
}

int tsrl_siv128_decrypt(SIV128_CONTEXT* ctx, const unsigned char* in, unsigned char* out,
                        size_t len) {
  if (!take_op(ctx)) return 0;
  tsrl::Wiped<unsigned char, 16> t;
  auto done = tsrl::scope_exit([&] { end_message(ctx); });
  if (!siv128_ctr(ctx, ctx->synthetic_iv, in, out, len) || !s2v(ctx, out, len, t) ||
      CRYPTO_memcmp(t, ctx->synthetic_iv, 16) != 0) {
    // No plaintext leaves a failed check.
    TESSREL_cleanse(out, len);
    return 0;
  }
  ctx->final_result = 0;
  return 1;
}

int tsrl_siv128_finish(const SIV128_CONTEXT* ctx) { return ctx->final_result; }

int tsrl_siv128_set_tag(SIV128_CONTEXT* ctx, const unsigned char* tag, size_t len) {
  if (len != 16) return 0;
  std::memcpy(ctx->synthetic_iv, tag, 16);
  return 1;
}

int tsrl_siv128_get_tag(const SIV128_CONTEXT* ctx, unsigned char* tag, size_t len) {
  if (len != 16) return 0;
  std::memcpy(tag, ctx->synthetic_iv, 16);
  return 1;
}

int tsrl_siv128_cleanup(SIV128_CONTEXT* ctx) {
  if (ctx == nullptr) return 1;
  free_objects(ctx);
  TESSREL_cleanse(ctx->d, sizeof(ctx->d));
  TESSREL_cleanse(ctx->synthetic_iv, sizeof(ctx->synthetic_iv));
  ctx->final_result = -1;
  ctx->ops_left = 1;
  return 1;
}

int tsrl_siv128_speed(SIV128_CONTEXT* ctx, int arg) {
  ctx->ops_left = arg == 1 ? -1 : 1;
  return 1;
}
