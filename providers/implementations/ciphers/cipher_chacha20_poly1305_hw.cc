// ChaCha20-Poly1305 (RFC 8439 section 2.8) and its TLS record mode (RFC 7905): the one-time
// Poly1305 key from keystream block 0, the text from block 1, the tag over the AAD, the text,
// their zero padding and the two lengths. A decryption whose tag does not match in the same call
// leaves zeros where the plaintext was written.
#include <cstdint>
#include <cstring>

#include "internal/byte_order.h"
#include "internal/chacha.h"
#include "internal/ciphers_chacha.h"
#include "internal/tls_record.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace {

namespace rec = tsrl::tls_record;
using Ctx = PROV_CHACHA20_POLY1305_CTX;
using rec::poly1305_pad16;
constexpr size_t kNoRecord = SIZE_MAX;

Ctx* of(PROV_CIPHER_CTX* b) { return reinterpret_cast<Ctx*>(b); }

void reset_message(Ctx* ctx) {
  ctx->aad_len = ctx->text_len = 0;
  ctx->aad_open = 0;
  ctx->mac_started = 0;
  ctx->tls_payload_len = kNoRecord;
}

int chacha_init(Ctx* ctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                size_t ivlen) {
  return ctx->base.enc ? tsrl_chacha20_encrypt_init(&ctx->chacha, key, keylen, iv, ivlen, nullptr)
                       : tsrl_chacha20_decrypt_init(&ctx->chacha, key, keylen, iv, ivlen, nullptr);
}

int chacha20_poly1305_hw_initkey(PROV_CIPHER_CTX* bctx, const unsigned char* key, size_t keylen) {
  Ctx* ctx = of(bctx);
  reset_message(ctx);
  return chacha_init(ctx, key, keylen, nullptr, 0);
}

int chacha20_poly1305_hw_initiv(PROV_CIPHER_CTX* bctx) {
  Ctx* ctx = of(bctx);
  reset_message(ctx);
  unsigned char block[16] = {};
  std::memcpy(block + 4, bctx->original_iv, 12);
  const int ok = chacha_init(ctx, nullptr, 0, block, sizeof(block));
  for (int i = 0; i < 3; ++i) ctx->nonce[i] = ctx->chacha.counter[i + 1];
  bctx->iv_set = 1;
  return ok;
}

int chacha20_poly1305_hw_tls_init(PROV_CIPHER_CTX* bctx, unsigned char* aad, size_t alen) {
  Ctx* ctx = of(bctx);
  size_t len;
  if (!rec::chacha_take_aad(ctx->tls_aad, aad, alen, bctx->enc != 0, &len)) return 0;
  ctx->tls_payload_len = len;
  rec::chacha_record_nonce(ctx->chacha.counter, ctx->nonce, ctx->tls_aad);
  ctx->mac_started = 0;
  return static_cast<int>(rec::kTagLen);
}

int chacha20_poly1305_hw_tls_iv_set_fixed(PROV_CIPHER_CTX* bctx, unsigned char* fixed,
                                          size_t flen) {
  Ctx* ctx = of(bctx);
  if (flen != 12) return 0;
  for (int i = 0; i < 3; ++i)
    ctx->nonce[i] = ctx->chacha.counter[i + 1] = tsrl::bytes::load_le32(fixed + 4 * i);
  return 1;
}

// One TLS record: in and out hold plen + 16 bytes (text and tag) and may be the same buffer.
int tls_record(Ctx* ctx, unsigned char* out, size_t* outl, const unsigned char* in, size_t plen) {
  PROV_CHACHA20_CTX& cc = ctx->chacha;
  const bool enc = ctx->base.enc;
  cc.partial_len = 0;
  ctx->aad_len = rec::kAadLen;
  ctx->text_len = plen;
  ctx->tls_payload_len = kNoRecord;
  if (!rec::chacha_poly_record(cc.key_words, cc.counter, &ctx->poly1305, ctx->tls_aad, enc, out, in,
                               plen, ctx->tag))
    return 0;
  *outl = enc ? plen + rec::kTagLen : plen;
  return 1;
}

// The text and its MAC: ChaCha20 and Poly1305 in one pass over the whole blocks, where the
// keystream starts at a block boundary and the block counter does not wrap on the way; the
// stream's own path (partial blocks, the carry into word 1) for the rest.
void cipher_text(Ctx* ctx, unsigned char* out, const unsigned char* in, size_t len, bool seal) {
  PROV_CHACHA20_CTX& cc = ctx->chacha;
  const size_t blocks = len / 64;
  if (cc.partial_len == 0 && blocks > 0 && blocks <= UINT32_MAX - cc.counter[0]) {
    tsrl::chacha::ctr32_poly1305(out, in, blocks * 64, cc.key_words, cc.counter, &ctx->poly1305,
                                 seal);
    cc.counter[0] += static_cast<uint32_t>(blocks);
    out += blocks * 64;
    in += blocks * 64;
    len -= blocks * 64;
  }
  if (len == 0) return;
  if (seal) {
    tsrl_chacha20_hw_cipher(&cc.base, out, in, len);
    Poly1305_Update(&ctx->poly1305, out, len);
  } else {
    Poly1305_Update(&ctx->poly1305, in, len);
    tsrl_chacha20_hw_cipher(&cc.base, out, in, len);
  }
}

int chacha20_poly1305_hw_aead_cipher(PROV_CIPHER_CTX* bctx, unsigned char* out, size_t* outl,
                                     const unsigned char* in, size_t inl) {
  Ctx* ctx = of(bctx);
  PROV_CHACHA20_CTX& cc = ctx->chacha;
  size_t plen = ctx->tls_payload_len;
  if (!ctx->mac_started) {
    if (plen != kNoRecord && out != nullptr) {
      if (inl != plen + 16) return 0;
      return tls_record(ctx, out, outl, in, plen);
    }
    cc.counter[0] = 0;
    std::memset(cc.keystream, 0, sizeof(cc.keystream));
    ChaCha20_ctr32(cc.keystream, cc.keystream, 64, cc.key_words, cc.counter);
    Poly1305_Init(&ctx->poly1305, cc.keystream);
    cc.counter[0] = 1;
    cc.partial_len = 0;
    ctx->aad_len = ctx->text_len = 0;
    ctx->mac_started = 1;
    if (plen != kNoRecord) {
      Poly1305_Update(&ctx->poly1305, ctx->tls_aad, rec::kAadLen);
      ctx->aad_len = rec::kAadLen;
      ctx->aad_open = 1;
    }
  }
  if (in != nullptr && out == nullptr) {  // associated data
    Poly1305_Update(&ctx->poly1305, in, inl);
    ctx->aad_len += inl;
    ctx->aad_open = 1;
    *outl = inl;
    return 1;
  }
  unsigned char* text_out = out;
  if (in != nullptr) {  // text
    if (ctx->aad_open) {
      poly1305_pad16(&ctx->poly1305, ctx->aad_len);
      ctx->aad_open = 0;
    }
    ctx->tls_payload_len = kNoRecord;
    if (plen == kNoRecord) {
      plen = inl;
    } else if (inl != plen + 16) {
      *outl = 0;
      return 0;
    }
    cipher_text(ctx, out, in, plen, bctx->enc != 0);
    in += plen;
    out += plen;
    ctx->text_len += plen;
  }
  if (in == nullptr || inl != plen) {  // a final, or a text call whose input ends in the tag
    if (ctx->aad_open) {
      poly1305_pad16(&ctx->poly1305, ctx->aad_len);
      ctx->aad_open = 0;
    }
    poly1305_pad16(&ctx->poly1305, ctx->text_len);
    rec::poly1305_lengths(&ctx->poly1305, ctx->aad_len, ctx->text_len);
    tsrl::Wiped<unsigned char, 16> computed;
    Poly1305_Final(&ctx->poly1305, bctx->enc ? ctx->tag : computed.data());
    ctx->mac_started = 0;
    if (in != nullptr) {
      if (bctx->enc) {
        std::memcpy(out, ctx->tag, 16);
        *outl = inl;
        return 1;
      }
      if (CRYPTO_memcmp(computed.data(), in, 16) != 0) {
        TESSREL_cleanse(text_out, plen);
        *outl = 0;
        return 0;
      }
      *outl = inl - 16;
      return 1;
    }
    if (!bctx->enc &&
        (ctx->tag_len == 0 || CRYPTO_memcmp(computed.data(), ctx->tag, ctx->tag_len) != 0)) {
      *outl = 0;
      return 0;
    }
    *outl = 0;
    return 1;
  }
  *outl = inl;
  return 1;
}

constexpr PROV_CIPHER_HW_CHACHA20_POLY1305 kHw = {
    {chacha20_poly1305_hw_initkey, nullptr, nullptr},
    chacha20_poly1305_hw_aead_cipher,
    chacha20_poly1305_hw_initiv,
    chacha20_poly1305_hw_tls_init,
    chacha20_poly1305_hw_tls_iv_set_fixed,
};

}  // namespace

const PROV_CIPHER_HW* tsrl_prov_cipher_hw_chacha20_poly1305(size_t) { return &kHw.base; }
