// CCM (NIST SP 800-38C, RFC 3610) over any 128-bit block cipher. The caller compares the tag:
// decryption leaves the computed tag in the context.
#include <cstring>

#include "internal/modes.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace {

using tsrl::modes::Cipher;
using tsrl::modes::load_be64;
using tsrl::modes::store_be32;
using tsrl::modes::store_be64;
using tsrl::modes::xor16;

constexpr unsigned char kAdataFlag = 0x40;
// A key may drive at most 2^61 block-cipher calls (SP 800-38C section 6.3: 2^61 blocks).
constexpr uint64_t kMaxBlocks = uint64_t{1} << 61;

// Adds n to bytes 8 to 15 of the counter block as a 64-bit big-endian number.
void add_counter(unsigned char* counter, uint64_t n) {
  store_be64(counter + 8, load_be64(counter + 8) + n);
}

// The common start of encryption and decryption: E(B0) when no associated data was MACed,
// then the counter block from B0. The flags byte is restored on a length mismatch so that
// CRYPTO_ccm128_setiv alone sets up the message again.
[[nodiscard]] int start(CCM128_CONTEXT* ctx, const Cipher& cipher, size_t len, bool enc,
                        unsigned char* flags0) {
  unsigned char* nonce = ctx->nonce.c;
  *flags0 = nonce[0];
  if (!(*flags0 & kAdataFlag)) {
    cipher(nonce, ctx->cmac.c);
    if (enc) ++ctx->blocks;
  }
  const unsigned L = (*flags0 & 7) + 1;
  nonce[0] = static_cast<unsigned char>(L - 1);
  uint64_t n = 0;
  for (unsigned i = 16 - L; i < 16; ++i) {
    n = (n << 8) | nonce[i];
    nonce[i] = 0;
  }
  nonce[15] = 1;
  if (n != len) {
    nonce[0] = *flags0;
    return -1;
  }
  if (enc) {
    ctx->blocks += ((uint64_t{len} + 15) >> 3) | 1;
    if (ctx->blocks > kMaxBlocks) {
      nonce[0] = *flags0;
      return -2;
    }
  }
  return 0;
}

// The common end: counter 0 gives S0, and the tag is the CBC-MAC XOR S0.
void finish(CCM128_CONTEXT* ctx, const Cipher& cipher, unsigned char flags0) {
  unsigned char* nonce = ctx->nonce.c;
  const unsigned L = (nonce[0] & 7) + 1;
  for (unsigned i = 16 - L; i < 16; ++i) nonce[i] = 0;
  tsrl::Wiped<unsigned char, 16> s0;
  cipher(nonce, s0);
  xor16(ctx->cmac.c, ctx->cmac.c, s0);
  nonce[0] = flags0;
}

void encrypt_tail(CCM128_CONTEXT* ctx, const Cipher& cipher, const unsigned char* in,
                  unsigned char* out, size_t len) {
  for (size_t i = 0; i < len; ++i) ctx->cmac.c[i] ^= in[i];
  cipher(ctx->cmac.c, ctx->cmac.c);
  tsrl::Wiped<unsigned char, 16> s;
  cipher(ctx->nonce.c, s);
  for (size_t i = 0; i < len; ++i) out[i] = in[i] ^ s[i];
}

void decrypt_tail(CCM128_CONTEXT* ctx, const Cipher& cipher, const unsigned char* in,
                  unsigned char* out, size_t len) {
  tsrl::Wiped<unsigned char, 16> s;
  cipher(ctx->nonce.c, s);
  for (size_t i = 0; i < len; ++i) ctx->cmac.c[i] ^= (out[i] = in[i] ^ s[i]);
  cipher(ctx->cmac.c, ctx->cmac.c);
}

// Whole blocks through the caller's routine, which leaves the counter block as it was.
void run_stream(CCM128_CONTEXT* ctx, ccm128_fn stream, const unsigned char* in, unsigned char* out,
                size_t blocks) {
  const unsigned char* counter = ctx->nonce.c;
  tsrl::bridge::call(stream, in, out, blocks, static_cast<const void*>(ctx->key), counter,
                     ctx->cmac.c);
}

}  // namespace

extern "C" {

void CRYPTO_ccm128_init(CCM128_CONTEXT* ctx, unsigned int M, unsigned int L, void* key,
                        block128_fn block) {
  std::memset(ctx->nonce.c, 0, sizeof ctx->nonce.c);
  ctx->nonce.c[0] = static_cast<unsigned char>(((L - 1) & 7) | ((((M - 2) / 2) & 7) << 3));
  ctx->blocks = 0;
  ctx->block = block;
  ctx->key = key;
}

int CRYPTO_ccm128_setiv(CCM128_CONTEXT* ctx, const unsigned char* nonce, size_t nlen, size_t mlen) {
  const unsigned L = (ctx->nonce.c[0] & 7) + 1;
  if (nlen < 15 - L) return -1;
  ctx->nonce.c[0] &= static_cast<unsigned char>(~kAdataFlag);
  // The length field: a 32-bit length leaves bytes 8 to 11 zero; a nonce longer than 7 bytes
  // then overwrites the upper bytes, and a length too large for L bytes fails the check of
  // encryption and decryption.
  store_be64(ctx->nonce.c + 8, uint64_t{mlen});
  std::memcpy(ctx->nonce.c + 1, nonce, 15 - L);
  return 0;
}

void CRYPTO_ccm128_aad(CCM128_CONTEXT* ctx, const unsigned char* aad, size_t alen) {
  if (alen == 0) return;
  const Cipher cipher(ctx->block, ctx->key);
  unsigned char* cmac = ctx->cmac.c;
  ctx->nonce.c[0] |= kAdataFlag;
  cipher(ctx->nonce.c, cmac);
  ++ctx->blocks;
  // SP 800-38C appendix A.2.2: the length in two, six or ten bytes.
  unsigned i;
  const uint64_t a = alen;
  if (a < 0xFF00) {
    cmac[0] ^= static_cast<unsigned char>(a >> 8);
    cmac[1] ^= static_cast<unsigned char>(a);
    i = 2;
  } else if (a <= 0xFFFFFFFFu) {
    unsigned char enc[6] = {0xFF, 0xFE};
    store_be32(enc + 2, static_cast<uint32_t>(a));
    for (i = 0; i < 6; ++i) cmac[i] ^= enc[i];
  } else {
    unsigned char enc[10] = {0xFF, 0xFF};
    store_be64(enc + 2, a);
    for (i = 0; i < 10; ++i) cmac[i] ^= enc[i];
  }
  do {
    for (; i < 16 && alen; ++i, ++aad, --alen) cmac[i] ^= *aad;
    cipher(cmac, cmac);
    ++ctx->blocks;
    i = 0;
  } while (alen);
}

int CRYPTO_ccm128_encrypt(CCM128_CONTEXT* ctx, const unsigned char* in, unsigned char* out,
                          size_t len) {
  const Cipher cipher(ctx->block, ctx->key);
  unsigned char flags0;
  if (const int status = start(ctx, cipher, len, true, &flags0)) return status;
  tsrl::Wiped<unsigned char, 16> s;
  for (; len >= 16; len -= 16, in += 16, out += 16) {
    xor16(ctx->cmac.c, ctx->cmac.c, in);
    cipher(ctx->cmac.c, ctx->cmac.c);
    cipher(ctx->nonce.c, s);
    add_counter(ctx->nonce.c, 1);
    xor16(out, in, s);
  }
  if (len) encrypt_tail(ctx, cipher, in, out, len);
  finish(ctx, cipher, flags0);
  return 0;
}

int CRYPTO_ccm128_decrypt(CCM128_CONTEXT* ctx, const unsigned char* in, unsigned char* out,
                          size_t len) {
  const Cipher cipher(ctx->block, ctx->key);
  unsigned char flags0;
  if (const int status = start(ctx, cipher, len, false, &flags0)) return status;
  tsrl::Wiped<unsigned char, 16> s;
  for (; len >= 16; len -= 16, in += 16, out += 16) {
    cipher(ctx->nonce.c, s);
    add_counter(ctx->nonce.c, 1);
    xor16(out, in, s);
    xor16(ctx->cmac.c, ctx->cmac.c, out);
    cipher(ctx->cmac.c, ctx->cmac.c);
  }
  if (len) decrypt_tail(ctx, cipher, in, out, len);
  finish(ctx, cipher, flags0);
  return 0;
}

int CRYPTO_ccm128_encrypt_stream(CCM128_CONTEXT* ctx, const unsigned char* in, unsigned char* out,
                                 size_t len, ccm128_fn stream) {
  const Cipher cipher(ctx->block, ctx->key);
  unsigned char flags0;
  if (const int status = start(ctx, cipher, len, true, &flags0)) return status;
  if (const size_t blocks = len / 16) {
    run_stream(ctx, stream, in, out, blocks);
    in += 16 * blocks;
    out += 16 * blocks;
    len -= 16 * blocks;
    if (len) add_counter(ctx->nonce.c, blocks);
  }
  if (len) encrypt_tail(ctx, cipher, in, out, len);
  finish(ctx, cipher, flags0);
  return 0;
}

int CRYPTO_ccm128_decrypt_stream(CCM128_CONTEXT* ctx, const unsigned char* in, unsigned char* out,
                                 size_t len, ccm128_fn stream) {
  const Cipher cipher(ctx->block, ctx->key);
  unsigned char flags0;
  if (const int status = start(ctx, cipher, len, false, &flags0)) return status;
  if (const size_t blocks = len / 16) {
    run_stream(ctx, stream, in, out, blocks);
    in += 16 * blocks;
    out += 16 * blocks;
    len -= 16 * blocks;
    if (len) add_counter(ctx->nonce.c, blocks);
  }
  if (len) decrypt_tail(ctx, cipher, in, out, len);
  finish(ctx, cipher, flags0);
  return 0;
}

size_t CRYPTO_ccm128_tag(CCM128_CONTEXT* ctx, unsigned char* tag, size_t len) {
  const unsigned M = ((ctx->nonce.c[0] >> 3) & 7) * 2 + 2;
  if (len != M) return 0;
  std::memcpy(tag, ctx->cmac.c, M);
  return M;
}

}  // extern "C"
