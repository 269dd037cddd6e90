// ChaCha20-Poly1305 (RFC 8439 section 2.8) and its TLS record mode (RFC 7905): the one-time
// Poly1305 key from keystream block 0, the text from block 1, the tag over the AAD, the text,
// their zero padding and the two lengths. A decryption whose tag does not match in the same call
// leaves zeros where the plaintext was written.
#include <cstdint>
#include <cstring>

#include "internal/chacha.h"
#include "internal/ciphers_chacha.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace {

using Ctx = PROV_CHACHA20_POLY1305_CTX;
constexpr size_t kNoRecord = SIZE_MAX;
constexpr unsigned char kZero[16] = {};

Ctx* of(PROV_CIPHER_CTX* b) { return reinterpret_cast<Ctx*>(b); }

uint32_t le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void lengths_block(unsigned char out[16], uint64_t aad_len, uint64_t text_len) {
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<unsigned char>(aad_len >> (8 * i));
    out[8 + i] = static_cast<unsigned char>(text_len >> (8 * i));
  }
}

void pad16(POLY1305* p, uint64_t len) {
  if (const size_t r = static_cast<size_t>(len % 16); r != 0) Poly1305_Update(p, kZero, 16 - r);
}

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
  if (alen != 13) return 0;
  std::memcpy(ctx->tls_aad, aad, 13);
  size_t len = size_t{aad[11]} << 8 | aad[12];
  if (!bctx->enc) {
    if (len < 16) return 0;
    len -= 16;
    ctx->tls_aad[11] = static_cast<unsigned char>(len >> 8);
    ctx->tls_aad[12] = static_cast<unsigned char>(len);
  }
  ctx->tls_payload_len = len;
  // RFC 7905 section 2: the sequence number XORed into the last eight nonce bytes.
  ctx->chacha.counter[1] = ctx->nonce[0];
  ctx->chacha.counter[2] = ctx->nonce[1] ^ le32(aad);
  ctx->chacha.counter[3] = ctx->nonce[2] ^ le32(aad + 4);
  ctx->mac_started = 0;
  return 16;
}

int chacha20_poly1305_hw_tls_iv_set_fixed(PROV_CIPHER_CTX* bctx, unsigned char* fixed,
                                          size_t flen) {
  Ctx* ctx = of(bctx);
  if (flen != 12) return 0;
  for (int i = 0; i < 3; ++i) ctx->nonce[i] = ctx->chacha.counter[i + 1] = le32(fixed + 4 * i);
  return 1;
}

// One TLS record: in and out hold plen + 16 bytes (text and tag) and may be the same buffer.
int tls_record(Ctx* ctx, unsigned char* out, size_t* outl, const unsigned char* in, size_t plen) {
  PROV_CHACHA20_CTX& cc = ctx->chacha;
  const bool enc = ctx->base.enc;
  alignas(16) tsrl::Wiped<unsigned char, 64 + 16 + 64 + 16 + 16> scratch;
  unsigned char* buf = scratch.data();
  cc.counter[0] = 0;
  if (plen <= 64) {
    // Blocks 0 and 1 in one call; the AAD block just before block 1, so that AAD, text, padding
    // and lengths go to Poly1305 in one update.
    std::memset(buf, 0, 128);
    unsigned char* ks = buf + 16;  // block 0 at ks, block 1 at ks + 64
    std::memset(ks, 0, 128);
    ChaCha20_ctr32(ks, ks, 128, cc.key_words, cc.counter);
    Poly1305_Init(&ctx->poly1305, ks);
    cc.partial_len = 0;
    unsigned char* text = ks + 64;
    std::memcpy(text - 16, ctx->tls_aad, 16);
    ctx->aad_len = 13;
    ctx->text_len = plen;
    for (size_t i = 0; i < plen; ++i) {
      const unsigned char x = in[i];  // read first: in and out may be one buffer
      const unsigned char c = x ^ text[i];
      out[i] = c;
      text[i] = enc ? c : x;
    }
    const size_t padded = (plen + 15) / 16 * 16;
    std::memset(text + plen, 0, padded - plen);
    lengths_block(text + padded, ctx->aad_len, ctx->text_len);
    Poly1305_Update(&ctx->poly1305, text - 16, 16 + padded + 16);
  } else {
    std::memset(buf, 0, 64);
    ChaCha20_ctr32(buf, buf, 64, cc.key_words, cc.counter);
    Poly1305_Init(&ctx->poly1305, buf);
    cc.counter[0] = 1;
    cc.partial_len = 0;
    Poly1305_Update(&ctx->poly1305, ctx->tls_aad, 16);
    ctx->aad_len = 13;
    ctx->text_len = plen;
    if (enc) {
      ChaCha20_ctr32(out, in, plen, cc.key_words, cc.counter);
      Poly1305_Update(&ctx->poly1305, out, plen);
    } else {
      Poly1305_Update(&ctx->poly1305, in, plen);
      ChaCha20_ctr32(out, in, plen, cc.key_words, cc.counter);
    }
    pad16(&ctx->poly1305, plen);
    unsigned char lens[16];
    lengths_block(lens, ctx->aad_len, ctx->text_len);
    Poly1305_Update(&ctx->poly1305, lens, 16);
  }
  unsigned char* computed = enc ? ctx->tag : buf;
  Poly1305_Final(&ctx->poly1305, computed);
  ctx->tls_payload_len = kNoRecord;
  if (enc) {
    std::memcpy(out + plen, ctx->tag, 16);
    *outl = plen + 16;
    return 1;
  }
  if (CRYPTO_memcmp(computed, in + plen, 16) != 0) {
    TESSREL_cleanse(out, plen);
    return 0;
  }
  *outl = plen;
  return 1;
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
      Poly1305_Update(&ctx->poly1305, ctx->tls_aad, 13);
      ctx->aad_len = 13;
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
      pad16(&ctx->poly1305, ctx->aad_len);
      ctx->aad_open = 0;
    }
    ctx->tls_payload_len = kNoRecord;
    if (plen == kNoRecord) {
      plen = inl;
    } else if (inl != plen + 16) {
      *outl = 0;
      return 0;
    }
    if (bctx->enc) {
      tsrl_chacha20_hw_cipher(&cc.base, out, in, plen);
      Poly1305_Update(&ctx->poly1305, out, plen);
    } else {
      Poly1305_Update(&ctx->poly1305, in, plen);
      tsrl_chacha20_hw_cipher(&cc.base, out, in, plen);
    }
    in += plen;
    out += plen;
    ctx->text_len += plen;
  }
  if (in == nullptr || inl != plen) {  // a final, or a text call whose input ends in the tag
    if (ctx->aad_open) {
      pad16(&ctx->poly1305, ctx->aad_len);
      ctx->aad_open = 0;
    }
    pad16(&ctx->poly1305, ctx->text_len);
    unsigned char lens[16];
    lengths_block(lens, ctx->aad_len, ctx->text_len);
    Poly1305_Update(&ctx->poly1305, lens, 16);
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
