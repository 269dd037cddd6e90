// SIV (RFC 5297): S2V over CMAC, then CTR from the synthetic IV. The CMAC is fetched through the
// MAC front end and keyed once; every MAC computation runs on a duplicate of the keyed context.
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

struct MacCtxFree {
  EVP_MAC_CTX* p;
  ~MacCtxFree() { EVP_MAC_CTX_free(p); }
};

// The MAC of a finished duplicate; exactly 16 bytes, else a failure.
[[nodiscard]] bool mac_final(EVP_MAC_CTX* m, unsigned char out[16]) {
  size_t outl = 0;
  return EVP_MAC_final(m, out, &outl, 16) && outl == 16;
}

// S2V over the last string (the plaintext), given the accumulator of the strings before it.
[[nodiscard]] bool s2v(SIV128_CONTEXT* ctx, const unsigned char* in, size_t len,
                       unsigned char v[16]) {
  MacCtxFree m{EVP_MAC_CTX_dup(ctx->cmac_ctx)};
  if (m.p == nullptr) return false;
  tsrl::Wiped<unsigned char, 16> t;
  if (len >= 16) {
    if (!EVP_MAC_update(m.p, in, len - 16)) return false;
    xor16(t, in + len - 16, ctx->d);
  } else {
    siv128_dbl(ctx->d);
    std::memset(t, 0, 16);
    if (len > 0) std::memcpy(t, in, len);
    t[len] = 0x80;
    xor16(t, t, ctx->d);
  }
  return EVP_MAC_update(m.p, t, 16) && mac_final(m.p, v);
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

void free_objects(SIV128_CONTEXT* ctx) {
  EVP_CIPHER_CTX_free(ctx->ctr_ctx);
  EVP_MAC_CTX_free(ctx->cmac_ctx);
  EVP_MAC_free(ctx->cmac);
  ctx->ctr_ctx = nullptr;
  ctx->cmac_ctx = nullptr;
  ctx->cmac = nullptr;
}

}  // namespace

int tsrl_siv128_init(SIV128_CONTEXT* ctx, const unsigned char* key, int klen, const EVP_CIPHER* cbc,
                     const EVP_CIPHER* ctr, TSRL_LIB_CTX* libctx, const char* propq) {
  if (ctx == nullptr) return 0;
  std::memset(ctx->d, 0, sizeof(ctx->d));
  free_objects(ctx);
  if (key == nullptr || cbc == nullptr || ctr == nullptr || klen <= 0) return 0;
  const size_t half = static_cast<size_t>(klen);
  TSRL_PARAM params[3];
  params[0] =
      TSRL_PARAM_construct_utf8_string("cipher", const_cast<char*>(EVP_CIPHER_get0_name(cbc)), 0);
  params[1] = TSRL_PARAM_construct_octet_string("key", const_cast<unsigned char*>(key), half);
  params[2] = TSRL_PARAM_construct_end();

  MacCtxFree first{nullptr};
  auto fail = tsrl::scope_exit([&] { free_objects(ctx); });
  if ((ctx->ctr_ctx = EVP_CIPHER_CTX_new()) == nullptr ||
      (ctx->cmac = EVP_MAC_fetch(libctx, "CMAC", propq)) == nullptr ||
      (ctx->cmac_ctx = EVP_MAC_CTX_new(ctx->cmac)) == nullptr ||
      !EVP_MAC_CTX_set_params(ctx->cmac_ctx, params) ||
      !EVP_EncryptInit_ex(ctx->ctr_ctx, ctr, nullptr, key + half, nullptr) ||
      (first.p = EVP_MAC_CTX_dup(ctx->cmac_ctx)) == nullptr ||
      !EVP_MAC_update(first.p, kZero, sizeof(kZero)) || !mac_final(first.p, ctx->d))
    return 0;
  fail.release();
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
  if (dest->ctr_ctx == nullptr && (dest->ctr_ctx = EVP_CIPHER_CTX_new()) == nullptr) return 0;
  if (!EVP_CIPHER_CTX_copy(dest->ctr_ctx, src->ctr_ctx)) return 0;
  EVP_MAC_CTX_free(dest->cmac_ctx);
  if ((dest->cmac_ctx = EVP_MAC_CTX_dup(src->cmac_ctx)) == nullptr) return 0;
  // The method is shared: the copy holds a reference of its own.
  if (dest->cmac != src->cmac) {
    if (src->cmac != nullptr && !EVP_MAC_up_ref(src->cmac)) return 0;
    EVP_MAC_free(dest->cmac);
    dest->cmac = src->cmac;
  }
  return 1;
}

int tsrl_siv128_aad(SIV128_CONTEXT* ctx, const unsigned char* aad, size_t len) {
  siv128_dbl(ctx->d);
  MacCtxFree m{EVP_MAC_CTX_dup(ctx->cmac_ctx)};
  tsrl::Wiped<unsigned char, 16> mac;
  if (m.p == nullptr || !EVP_MAC_update(m.p, aad, len) || !mac_final(m.p, mac)) return 0;
  xor16(ctx->d, ctx->d, mac);
  return 1;
}

int tsrl_siv128_encrypt(SIV128_CONTEXT* ctx, const unsigned char* in, unsigned char* out,
                        size_t len) {
  if (!take_op(ctx)) return 0;
  tsrl::Wiped<unsigned char, 16> v;
  if (!s2v(ctx, in, len, v)) return 0;
  std::memcpy(ctx->synthetic_iv, v, 16);
  if (!siv128_ctr(ctx, v, in, out, len)) return 0;
  ctx->final_result = 0;
  return 1;
}

int tsrl_siv128_decrypt(SIV128_CONTEXT* ctx, const unsigned char* in, unsigned char* out,
                        size_t len) {
  if (!take_op(ctx)) return 0;
  tsrl::Wiped<unsigned char, 16> t;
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
