// The static cipher and digest records: their shared building blocks (the record constructors,
// the mode drivers over a 128-bit block function, the chunked calls of the 64-bit mode
// routines) and the name registry's internal entry points.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/evp.h"
#include "internal/evp_cipher.h"
#include "tessrel/modes.h"

using LegacyCipherInit = int (*)(EVP_CIPHER_CTX* ctx, const unsigned char* key,
                                 const unsigned char* iv, int enc);
using LegacyCipherDo = int (*)(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                               size_t inl);
using LegacyCipherCleanup = int (*)(EVP_CIPHER_CTX* ctx);
using LegacyCipherCtrl = int (*)(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr);

// A static cipher record: the legacy part filled, the provider part zero.
constexpr EVP_CIPHER evp_static_cipher(int nid, int block, int key, int iv, unsigned long flags,
                                       LegacyCipherInit init, LegacyCipherDo cipher,
                                       LegacyCipherCleanup cleanup, int state_size,
                                       LegacyCipherCtrl ctrl) {
  EVP_CIPHER c{};
  c.nid = nid;
  c.block_size = block;
  c.key_len = key;
  c.iv_len = iv;
  c.flags = flags;
  c.origin = EVP_ORIG_GLOBAL;
  c.init = init;
  c.do_cipher = cipher;
  c.cleanup = cleanup;
  c.ctx_size = state_size;
  c.ctrl = ctrl;
  return c;
}

// The same record with ASN.1 parameter operations (the AlgorithmIdentifier parameters).
constexpr EVP_CIPHER evp_with_asn1(EVP_CIPHER c, int (*set)(EVP_CIPHER_CTX*, ASN1_TYPE*),
                                   int (*get)(EVP_CIPHER_CTX*, ASN1_TYPE*)) {
  c.set_asn1_parameters = set;
  c.get_asn1_parameters = get;
  return c;
}

// A record whose parameters are its IV as an OCTET STRING.
constexpr EVP_CIPHER evp_with_asn1_iv(EVP_CIPHER c) {
  return evp_with_asn1(c, EVP_CIPHER_set_asn1_iv, EVP_CIPHER_get_asn1_iv);
}

namespace tsrl::evp_legacy {

// Decrypting in ECB or CBC: the only case that needs an inverse key schedule.
inline bool decrypt_schedule(const EVP_CIPHER_CTX* ctx, int enc) {
  const unsigned long mode = ctx->cipher->flags & EVP_CIPH_MODE;
  return enc == 0 && (mode == EVP_CIPH_ECB_MODE || mode == EVP_CIPH_CBC_MODE);
}

template <typename State>
State* state(EVP_CIPHER_CTX* ctx) {
  return static_cast<State*>(ctx->cipher_data);
}

// Mode drivers over a state that holds a key schedule `ks`, a block function `block` and an
// optional whole-buffer CBC routine `stream` (AES, SM4).
template <typename State>
int block_ecb(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  const State* s = state<State>(ctx);
  const auto bl = static_cast<size_t>(ctx->cipher->block_size);
  if (len < bl) return 1;
  for (size_t i = 0; i <= len - bl; i += bl) s->block(in + i, out + i, &s->ks);
  return 1;
}

template <typename State>
int block_cbc(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  const State* s = state<State>(ctx);
  if (s->stream != nullptr)
    s->stream(in, out, len, &s->ks, ctx->iv, ctx->encrypt);
  else if (ctx->encrypt)
    CRYPTO_cbc128_encrypt(in, out, len, &s->ks, ctx->iv, s->block);
  else
    CRYPTO_cbc128_decrypt(in, out, len, &s->ks, ctx->iv, s->block);
  return 1;
}

template <typename State>
int block_cfb(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  const State* s = state<State>(ctx);
  int num = ctx->num;
  CRYPTO_cfb128_encrypt(in, out, len, &s->ks, ctx->iv, &num, ctx->encrypt, s->block);
  ctx->num = num;
  return 1;
}

template <typename State>
int block_cfb8(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  const State* s = state<State>(ctx);
  int num = ctx->num;
  CRYPTO_cfb128_8_encrypt(in, out, len, &s->ks, ctx->iv, &num, ctx->encrypt, s->block);
  ctx->num = num;
  return 1;
}

// CFB1 counts bits when the context says so; otherwise bytes, passed in pieces of 2^28 bytes
// so that the bit count of a piece stays within 2^31.
template <typename State>
int block_cfb1(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  const State* s = state<State>(ctx);
  int num = ctx->num;
  if ((ctx->flags & EVP_CIPH_FLAG_LENGTH_BITS) != 0) {
    CRYPTO_cfb128_1_encrypt(in, out, len, &s->ks, ctx->iv, &num, ctx->encrypt, s->block);
    ctx->num = num;
    return 1;
  }
  constexpr size_t kPiece = size_t{1} << 28;
  while (len >= kPiece) {
    CRYPTO_cfb128_1_encrypt(in, out, kPiece * 8, &s->ks, ctx->iv, &num, ctx->encrypt, s->block);
    len -= kPiece;
    in += kPiece;
    out += kPiece;
  }
  if (len > 0)
    CRYPTO_cfb128_1_encrypt(in, out, len * 8, &s->ks, ctx->iv, &num, ctx->encrypt, s->block);
  ctx->num = num;
  return 1;
}

template <typename State>
int block_ofb(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  const State* s = state<State>(ctx);
  int num = ctx->num;
  CRYPTO_ofb128_encrypt(in, out, len, &s->ks, ctx->iv, &num, s->block);
  ctx->num = num;
  return 1;
}

template <typename State>
int block_ctr(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  const State* s = state<State>(ctx);
  if (ctx->num < 0) return 0;
  auto num = static_cast<unsigned int>(ctx->num);
  CRYPTO_ctr128_encrypt(in, out, len, &s->ks, ctx->iv, ctx->buf, &num, s->block);
  ctx->num = static_cast<int>(num);
  return 1;
}

// Feeds a mode routine at most `piece` bytes per call; no call for a zero length.
template <typename F>
void in_pieces(size_t len, size_t piece, const unsigned char* in, unsigned char* out, F&& f) {
  while (len > 0) {
    const size_t n = len < piece ? len : piece;
    f(in, out, n);
    len -= n;
    in += n;
    out += n;
  }
}
inline constexpr size_t kMaxChunk = size_t{1} << 30;

// Chunked mode wrappers over a primitive's own mode routines (Blowfish, CAST-128, IDEA, RC2,
// RC5, SEED), on a state whose key schedule is `ks`. The routines take their length as `long`
// or `size_t`; no piece exceeds 2^30 bytes, so either holds it.
template <typename State, auto Ecb>
int chunk_ecb(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  const State* s = state<State>(ctx);
  const auto bl = static_cast<size_t>(ctx->cipher->block_size);
  if (len < bl) return 1;
  for (size_t i = 0; i <= len - bl; i += bl) Ecb(in + i, out + i, &s->ks, ctx->encrypt);
  return 1;
}

template <typename State, auto Cbc>
int chunk_cbc(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  const State* s = state<State>(ctx);
  in_pieces(len, kMaxChunk, in, out, [&](const unsigned char* i, unsigned char* o, size_t n) {
    Cbc(i, o, static_cast<long>(n), &s->ks, ctx->iv, ctx->encrypt);
  });
  return 1;
}

template <typename State, auto Cfb>
int chunk_cfb(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  const State* s = state<State>(ctx);
  int num = ctx->num;
  in_pieces(len, kMaxChunk, in, out, [&](const unsigned char* i, unsigned char* o, size_t n) {
    Cfb(i, o, static_cast<long>(n), &s->ks, ctx->iv, &num, ctx->encrypt);
  });
  ctx->num = num;
  return 1;
}

template <typename State, auto Ofb>
int chunk_ofb(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  const State* s = state<State>(ctx);
  int num = ctx->num;
  in_pieces(len, kMaxChunk, in, out, [&](const unsigned char* i, unsigned char* o, size_t n) {
    Ofb(i, o, static_cast<long>(n), &s->ks, ctx->iv, &num);
  });
  ctx->num = num;
  return 1;
}

}  // namespace tsrl::evp_legacy

// The name registry: the two initialisation stages, the lookups in a library context, and the
// clean-up at library shutdown.
int evp_add_all_ciphers();
int evp_add_all_digests();
const EVP_CIPHER* evp_get_cipherbyname_ex(TSRL_LIB_CTX* libctx, const char* name);
const EVP_MD* evp_get_digestbyname_ex(TSRL_LIB_CTX* libctx, const char* name);
void evp_names_cleanup();
// The NID of the static record registered under one of the names of a provider algorithm: 0
// when none is, -1 when two names lead to records of different NIDs.
int evp_legacy_nid_of_names(const TSRL_PROVIDER* prov, int name_id, int type);
