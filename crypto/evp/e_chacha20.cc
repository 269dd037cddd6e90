// The static ChaCha20 stream cipher record and the ChaCha20-Poly1305 AEAD record (RFC 8439),
// with its one-call TLS record mode, and the null cipher record.
#include <cstdint>
#include <cstring>

#include "internal/byte_order.h"
#include "internal/chacha.h"
#include "internal/evp_legacy.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/poly1305.h"
#include "internal/tls_record.h"
#include "internal/wiped.h"

namespace {

using namespace tsrl::evp_legacy;
namespace rec = tsrl::tls_record;
using tsrl::bytes::load_le32;

// Implements ChaCha20 as a resumable keystream and builds the Poly1305 AEAD on top of it. The
// AEAD's controls set nonce length, tag and TLS header, init loads key and nonce, and the first
// data call derives the one-time MAC key. Additional data must come before text, and a call
// without input finishes the message by making or checking the tag. A TLS header set through the
// control instead arms one record, which is then processed whole in a single call.
constexpr size_t kBlock = 64;

struct ChachaKey {
  uint32_t key[8];
  uint32_t counter[4];  // word 0 the block counter, words 1-3 the nonce
  // Keystream of the current partial block; the bytes from partial_len onwards are still unused.
  unsigned char buf[kBlock];
  unsigned int partial_len;
};

// A null key or IV leaves that part of the state alone, so the two can be set by separate calls.
// Buffered keystream is dropped in either case, since it belongs to the earlier key or position.
void chacha_key_init(ChachaKey* k, const unsigned char* key, const unsigned char* iv) {
  if (key != nullptr)
    for (int i = 0; i < 8; ++i) k->key[i] = load_le32(key + 4 * i);
  if (iv != nullptr)
    for (int i = 0; i < 4; ++i) k->counter[i] = load_le32(iv + 4 * i);
  k->partial_len = 0;
}

// Continues the keystream across calls: a partial block first, then whole blocks (the 32-bit
// counter carrying into word 1 when it wraps), then a new partial block.
void chacha_run(ChachaKey* k, unsigned char* out, const unsigned char* in, size_t len) {
  unsigned int n = k->partial_len;
  if (n != 0) {
    while (len > 0 && n < kBlock) {
      *out++ = static_cast<unsigned char>(*in++ ^ k->buf[n++]);
      --len;
    }
    k->partial_len = n;
    if (len == 0) return;
    // The counter still names the buffered block until that block is used up. A call that ends
    // exactly on the boundary returns above with partial_len at 64; after 10 bytes and then 54, it
    // is the next non-empty call that resets it to 0 and steps the counter.
    if (n == kBlock) {
      k->partial_len = 0;
      if (++k->counter[0] == 0) ++k->counter[1];
    }
  }
  const size_t rem = len % kBlock;
  len -= rem;
  while (len >= kBlock) {
    // At most 2^26 blocks a call, so that the count fits the 32-bit counter arithmetic.
    uint32_t blocks = static_cast<uint32_t>(len / kBlock > (1u << 26) ? 1u << 26 : len / kBlock);
    uint32_t ctr32 = k->counter[0] + blocks;
    // The sum wrapped, so this pass stops at the wrap. With counter 0xFFFFFFFE and 5 blocks the
    // sum is 3; blocks becomes 2, word 1 is incremented below, and the loop handles the other 3
    // from counter 0.
    if (ctr32 < blocks) {
      blocks -= ctr32;
      ctr32 = 0;
    }
    const size_t bytes = size_t{blocks} * kBlock;
    ChaCha20_ctr32(out, in, bytes, k->key, k->counter);
    len -= bytes;
    in += bytes;
    out += bytes;
    k->counter[0] = ctr32;
    if (ctr32 == 0) ++k->counter[1];
  }
  if (rem != 0) {
    // Encrypting zeros yields the bare keystream, which is kept for the next call. The counter is
    // not advanced here because the block is not finished.
    std::memset(k->buf, 0, sizeof(k->buf));
    ChaCha20_ctr32(k->buf, k->buf, kBlock, k->key, k->counter);
    for (size_t i = 0; i < rem; ++i) out[i] = static_cast<unsigned char>(in[i] ^ k->buf[i]);
    k->partial_len = static_cast<unsigned int>(rem);
  }
}

int chacha20_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char* iv, int) {
  chacha_key_init(state<ChachaKey>(ctx), key, iv);
  return 1;
}

int chacha20_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  chacha_run(state<ChachaKey>(ctx), out, in, len);
  return 1;
}

// ---- ChaCha20-Poly1305

constexpr size_t kNoTlsPayload = SIZE_MAX;

struct ChachaPoly {
  ChachaKey key;
  // The nonce as configured. Each TLS record overwrites the counter words with a nonce derived
  // from this copy, so it has to be kept apart.
  uint32_t nonce[3];
  // Holds the computed tag when encrypting and the expected tag when decrypting.
  unsigned char tag[16];
  unsigned char tls_aad[16];
  uint64_t aad_len;
  uint64_t text_len;
  // Nonzero while additional data has been hashed but not yet padded to 16 bytes.
  int aad;
  // Nonzero once the MAC key for the current message is set up; clearing it makes the next data
  // call start a new message.
  int mac_inited;
  size_t tag_len;
  size_t nonce_len;
  // kNoTlsPayload unless the TLS header control has armed a record.
  size_t tls_payload_length;
  POLY1305 poly;
};

void poly_pad(ChachaPoly* a, uint64_t n) { rec::poly1305_pad16(&a->poly, n); }

void poly_lengths(ChachaPoly* a) { rec::poly1305_lengths(&a->poly, a->aad_len, a->text_len); }

// The one-time Poly1305 key from block 0; the text starts at counter 1.
void poly_key(ChachaPoly* a) {
  a->key.counter[0] = 0;
  tsrl::Wiped<unsigned char, kBlock> block;
  std::memset(block.data(), 0, kBlock);
  ChaCha20_ctr32(block.data(), block.data(), kBlock, a->key.key, a->key.counter);
  Poly1305_Init(&a->poly, block.data());
  a->key.counter[0] = 1;
  a->key.partial_len = 0;
}

int chacha20_poly1305_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key,
                               const unsigned char* iv, int) {
  ChachaPoly* a = state<ChachaPoly>(ctx);
  // With neither key nor IV there is nothing to load, and a message in progress is left untouched.
  if (key == nullptr && iv == nullptr) return 1;
  a->aad_len = a->text_len = 0;
  a->aad = 0;
  a->mac_inited = 0;
  a->tls_payload_length = kNoTlsPayload;
  if (iv != nullptr) {
    unsigned char block[16] = {};
    // The nonce is right-aligned in the 16 bytes. A 12-byte nonce fills bytes 4 to 15, leaving
    // counter word 0 zero; an 8-byte one fills bytes 8 to 15, so word 1 is zero too.
    if (a->nonce_len <= 16) std::memcpy(block + 16 - a->nonce_len, iv, a->nonce_len);
    chacha_key_init(&a->key, key, block);
    for (int i = 0; i < 3; ++i) a->nonce[i] = a->key.counter[i + 1];
  } else {
    chacha_key_init(&a->key, key, nullptr);
  }
  return 1;
}

// One TLS record in place: no explicit nonce (the sequence number is mixed in by the AAD
// control), payload, then the 16-byte tag.
int chacha20_poly1305_tls_cipher(ChachaPoly* a, int enc, unsigned char* out,
                                 const unsigned char* in, size_t len) {
  const size_t plen = a->tls_payload_length;
  if (len != plen + rec::kTagLen) return -1;
  a->aad_len = rec::kAadLen;
  a->text_len = plen;
  a->key.partial_len = 0;
  // The armed length serves one record; the next needs its own header control. A length mismatch
  // returns earlier and leaves it armed.
  a->tls_payload_length = kNoTlsPayload;
  if (!rec::chacha_poly_record(a->key.key, a->key.counter, &a->poly, a->tls_aad, enc != 0, out, in,
                               plen, a->tag))
    return -1;
  return static_cast<int>(len);
}

int chacha20_poly1305_do_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in,
                                size_t len) {
  ChachaPoly* a = state<ChachaPoly>(ctx);
  size_t plen = a->tls_payload_length;
  if (!a->mac_inited) {
    if (plen != kNoTlsPayload && out != nullptr)
      return chacha20_poly1305_tls_cipher(a, ctx->encrypt, out, in, len);
    poly_key(a);
    a->aad_len = a->text_len = 0;
    a->mac_inited = 1;
    if (plen != kNoTlsPayload) {
      Poly1305_Update(&a->poly, a->tls_aad, rec::kAadLen);
      a->aad_len = rec::kAadLen;
      a->aad = 1;
    }
  }
  if (in != nullptr) {
    // Input without an output buffer is additional data: it is hashed and counted but not
    // encrypted.
    if (out == nullptr) {
      Poly1305_Update(&a->poly, in, len);
      a->aad_len += len;
      a->aad = 1;
      return static_cast<int>(len);
    }
    if (a->aad) {
      poly_pad(a, a->aad_len);
      a->aad = 0;
    }
    a->tls_payload_length = kNoTlsPayload;
    if (plen == kNoTlsPayload)
      plen = len;
    else if (len != plen + 16)
      return -1;
    // The MAC covers ciphertext, so encryption hashes after the cipher and decryption before it.
    // Hashing later when decrypting in place would read plaintext.
    if (ctx->encrypt) {
      chacha_run(&a->key, out, in, plen);
      Poly1305_Update(&a->poly, out, plen);
    } else {
      Poly1305_Update(&a->poly, in, plen);
      chacha_run(&a->key, out, in, plen);
    }
    in += plen;
    out += plen;
    a->text_len += plen;
  }
  // An ordinary update has plen equal to len and skips this. It runs for the final call, or for a
  // TLS record, where len is 16 more than plen.
  if (in == nullptr || plen != len) {
    if (a->aad) {
      poly_pad(a, a->aad_len);
      a->aad = 0;
    }
    poly_pad(a, a->text_len);
    poly_lengths(a);
    tsrl::Wiped<unsigned char, 16> computed;
    Poly1305_Final(&a->poly, ctx->encrypt ? a->tag : computed.data());
    a->mac_inited = 0;
    if (in != nullptr && len != plen) {
      if (ctx->encrypt) {
        std::memcpy(out, a->tag, 16);
      } else if (CRYPTO_memcmp(computed.data(), in, 16) != 0) {
        // out has already moved past the payload, so this steps back to its start and erases the
        // plaintext that failed authentication.
        std::memset(out - plen, 0, plen);
        return -1;
      }
    } else if (!ctx->encrypt) {
      // Decryption without an expected tag fails. Only as many bytes are compared as the caller
      // supplied.
      if (a->tag_len == 0 || CRYPTO_memcmp(computed.data(), a->tag, a->tag_len) != 0) return -1;
    }
  }
  return static_cast<int>(len);
}

int chacha20_poly1305_cleanup(EVP_CIPHER_CTX* ctx) {
  if (ctx->cipher_data != nullptr) TESSREL_cleanse(ctx->cipher_data, sizeof(ChachaPoly));
  return 1;
}

int chacha20_poly1305_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
  ChachaPoly* a = state<ChachaPoly>(ctx);
  switch (type) {
    case EVP_CTRL_INIT:
      // The record declares a state size of 0, so the state is allocated here. A repeated init
      // keeps the allocation and resets the message fields.
      if (a == nullptr) {
        a = static_cast<ChachaPoly*>(TSRL_zalloc(sizeof(ChachaPoly)));
        if (a == nullptr) return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_INITIALIZATION_ERROR);
        ctx->cipher_data = a;
      }
      a->aad_len = a->text_len = 0;
      a->aad = 0;
      a->mac_inited = 0;
      a->tag_len = 0;
      a->nonce_len = 12;
      a->tls_payload_length = kNoTlsPayload;
      std::memset(a->tls_aad, 0, sizeof(a->tls_aad));
      return 1;
    case EVP_CTRL_COPY:
      if (a != nullptr) {
        auto* out = static_cast<EVP_CIPHER_CTX*>(ptr);
        void* dup = TSRL_memdup(a, sizeof(ChachaPoly));
        if (dup == nullptr) {
          // Clearing the pointer keeps the copy from sharing the source's state after a failed
          // duplication.
          out->cipher_data = nullptr;
          return TSRL_FAIL(0, ERR_LIB_EVP, EVP_R_COPY_ERROR);
        }
        out->cipher_data = dup;
      }
      return 1;
    case EVP_CTRL_GET_IVLEN:
      *static_cast<int*>(ptr) = static_cast<int>(a->nonce_len);
      return 1;
    case EVP_CTRL_AEAD_SET_IVLEN:
      if (arg <= 0 || arg > 12) return 0;
      a->nonce_len = static_cast<size_t>(arg);
      return 1;
    case EVP_CTRL_AEAD_SET_IV_FIXED: {
      if (arg != 12) return 0;
      const auto* p = static_cast<const unsigned char*>(ptr);
      for (int i = 0; i < 3; ++i) a->nonce[i] = a->key.counter[i + 1] = load_le32(p + 4 * i);
      return 1;
    }
    case EVP_CTRL_AEAD_SET_TAG:
      if (arg <= 0 || arg > 16) return 0;
      if (ptr != nullptr) {
        std::memcpy(a->tag, ptr, static_cast<size_t>(arg));
        a->tag_len = static_cast<size_t>(arg);
      }
      return 1;
    case EVP_CTRL_AEAD_GET_TAG:
      if (arg <= 0 || arg > 16 || !ctx->encrypt) return 0;
      std::memcpy(ptr, a->tag, static_cast<size_t>(arg));
      return 1;
    case EVP_CTRL_AEAD_TLS1_AAD: {
      size_t len;
      if (arg < 0 || !rec::chacha_take_aad(a->tls_aad, static_cast<const unsigned char*>(ptr),
                                           static_cast<size_t>(arg), ctx->encrypt != 0, &len))
        return 0;
      a->tls_payload_length = len;
      // The nonce for this record is derived from the fixed nonce and the header. The returned 16
      // is how many bytes the tag adds to the record.
      rec::chacha_record_nonce(a->key.counter, a->nonce, a->tls_aad);
      a->mac_inited = 0;
      return static_cast<int>(rec::kTagLen);
    }
    case EVP_CTRL_AEAD_SET_MAC_KEY:
      return 1;
    default:
      return -1;
  }
}

// ---- The null cipher

int null_init_key(EVP_CIPHER_CTX*, const unsigned char*, const unsigned char*, int) { return 1; }

int null_cipher(EVP_CIPHER_CTX*, unsigned char* out, const unsigned char* in, size_t len) {
  // In place there is nothing to copy, and memcpy must not be given overlapping buffers.
  if (in != out) std::memcpy(out, in, len);
  return 1;
}

constexpr EVP_CIPHER kChacha20 =
    evp_static_cipher(1019, 1, 32, 16, EVP_CIPH_CUSTOM_IV | EVP_CIPH_ALWAYS_CALL_INIT,
                      chacha20_init_key, chacha20_cipher, nullptr, sizeof(ChachaKey), nullptr);
constexpr EVP_CIPHER kChacha20Poly1305 = evp_static_cipher(
    1018, 1, 32, 12,
    EVP_CIPH_FLAG_AEAD_CIPHER | EVP_CIPH_FLAG_CUSTOM_CIPHER | EVP_CIPH_CUSTOM_IV_LENGTH |
        EVP_CIPH_CUSTOM_COPY | EVP_CIPH_CTRL_INIT | EVP_CIPH_ALWAYS_CALL_INIT | EVP_CIPH_CUSTOM_IV,
    chacha20_poly1305_init_key, chacha20_poly1305_do_cipher, chacha20_poly1305_cleanup, 0,
    chacha20_poly1305_ctrl);
constexpr EVP_CIPHER kNull =
    evp_static_cipher(0, 1, 0, 0, 0, null_init_key, null_cipher, nullptr, 0, nullptr);

}  // namespace

extern "C" {
const EVP_CIPHER* EVP_chacha20(void) { return &kChacha20; }
const EVP_CIPHER* EVP_chacha20_poly1305(void) { return &kChacha20Poly1305; }
const EVP_CIPHER* EVP_null_cipher(void) { return &kNull; }
}
