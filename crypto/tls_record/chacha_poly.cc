// ChaCha20-Poly1305 TLS records (RFC 7905 over RFC 8439 section 2.8): the nonce from the
// sequence number, the one-time Poly1305 key from keystream block 0, the text from block 1, the
// tag over the header, the text, their zero padding and the two lengths.
#include <cstring>

#include "internal/byte_order.h"
#include "internal/chacha.h"
#include "internal/tls_record.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace tsrl::tls_record {

namespace {

constexpr unsigned char kZero[16] = {};

void lengths_block(unsigned char out[16], uint64_t aad_len, uint64_t text_len) {
  bytes::store_le64(out, aad_len);
  bytes::store_le64(out + 8, text_len);
}

}  // namespace

bool chacha_take_aad(unsigned char saved[16], const unsigned char* aad, size_t aad_len, bool enc,
                     size_t* payload_len) {
  if (aad_len != kAadLen) return false;
  std::memset(saved + kAadLen, 0, 16 - kAadLen);
  // The nonce is implicit: no explicit part in the record.
  return take_aad(saved, aad, 0, kTagLen, enc, payload_len);
}

void chacha_record_nonce(uint32_t counter[4], const uint32_t nonce[3],
                         const unsigned char aad[kAadLen]) {
  counter[1] = nonce[0];
  counter[2] = nonce[1] ^ bytes::load_le32(aad);
  counter[3] = nonce[2] ^ bytes::load_le32(aad + 4);
}

void poly1305_pad16(POLY1305* poly, uint64_t len) {
  if (const size_t r = static_cast<size_t>(len % 16); r != 0) Poly1305_Update(poly, kZero, 16 - r);
}

void poly1305_lengths(POLY1305* poly, uint64_t aad_len, uint64_t text_len) {
  unsigned char lens[16];
  lengths_block(lens, aad_len, text_len);
  Poly1305_Update(poly, lens, sizeof(lens));
}

bool chacha_poly_record(const uint32_t key[8], uint32_t counter[4], POLY1305* poly,
                        const unsigned char aad[16], bool enc, unsigned char* out,
                        const unsigned char* in, size_t plen, unsigned char tag[kTagLen]) {
  alignas(16) Wiped<unsigned char, 64 + 16 + 64 + 16 + 16> scratch;
  unsigned char* buf = scratch.data();
  counter[0] = 0;
  if (plen <= 64) {
    // Blocks 0 and 1 in one call; the header block just before block 1, so that header, text,
    // padding and lengths go to Poly1305 in one update.
    std::memset(buf, 0, 128);
    unsigned char* ks = buf + 16;  // block 0 at ks, block 1 at ks + 64
    std::memset(ks, 0, 128);
    ChaCha20_ctr32(ks, ks, 128, key, counter);
    Poly1305_Init(poly, ks);
    unsigned char* text = ks + 64;
    std::memcpy(text - 16, aad, 16);
    for (size_t i = 0; i < plen; ++i) {
      const unsigned char x = in[i];  // read first: in and out may be one buffer
      const unsigned char c = x ^ text[i];
      out[i] = c;
      text[i] = enc ? c : x;
    }
    const size_t padded = (plen + 15) / 16 * 16;
    std::memset(text + plen, 0, padded - plen);
    lengths_block(text + padded, kAadLen, plen);
    Poly1305_Update(poly, text - 16, 16 + padded + 16);
  } else {
    std::memset(buf, 0, 64);
    ChaCha20_ctr32(buf, buf, 64, key, counter);
    Poly1305_Init(poly, buf);
    counter[0] = 1;
    Poly1305_Update(poly, aad, 16);
    chacha::ctr32_poly1305(out, in, plen, key, counter, poly, enc);
    poly1305_pad16(poly, plen);
    poly1305_lengths(poly, kAadLen, plen);
  }
  unsigned char* computed = enc ? tag : buf;
  Poly1305_Final(poly, computed);
  if (enc) {
    std::memcpy(out + plen, tag, kTagLen);
    return true;
  }
  if (CRYPTO_memcmp(computed, in + plen, kTagLen) != 0) {
    TESSREL_cleanse(out, plen);
    return false;
  }
  return true;
}

}  // namespace tsrl::tls_record
