// The generic mode routines for the cipher slot of a 128-bit block cipher's hardware table: each
// runs one mode driver over the context's block function, key schedule, running IV and
// key-stream position. The chunked forms hand no driver call more than 2^30 bytes.
#include "internal/ciphercommon.h"
#include "internal/modes.h"
#include "tessrel/modes.h"

namespace {

// A multiple of the 16-byte block, so cutting a long input at this size never splits a block. CBC
// can chain from one chunk to the next through the context's IV.
constexpr size_t kMaxChunk = size_t{1} << 30;
// CFB1 counts bits: 2^28 bytes are 2^31 bits.
constexpr size_t kMaxCfb1Bytes = size_t{1} << 28;

// Walks the input in full chunks and then makes one call for the rest: 2^31 + 5 bytes become two
// calls of 2^30 and one of 5. Fn's result is dropped, which holds because the routines it is
// instantiated with return 1 on every path. An Fn that can fail would need its result checked
// here.
template <int (*Fn)(PROV_CIPHER_CTX*, unsigned char*, const unsigned char*, size_t)>
int chunked_whole(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  while (len >= kMaxChunk) {
    Fn(ctx, out, in, kMaxChunk);
    len -= kMaxChunk;
    in += kMaxChunk;
    out += kMaxChunk;
  }
  // An exact multiple of the chunk size leaves nothing here, and no zero-length call is made.
  if (len > 0) Fn(ctx, out, in, len);
  return 1;
}

// Reaches the same split with a single call site by shrinking the chunk to what is left. For 2^30
// + 100 bytes the first pass takes 2^30, chunk drops to 100, and the second pass takes the rest.
template <int (*Fn)(PROV_CIPHER_CTX*, unsigned char*, const unsigned char*, size_t)>
int chunked_cfb(PROV_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  size_t chunk = len < kMaxChunk ? len : kMaxChunk;
  // The test on len ends the loop: once the input is used up, len and chunk are both 0, and len >=
  // chunk alone would hold forever.
  while (len > 0 && len >= chunk) {
    Fn(ctx, out, in, chunk);
    len -= chunk;
    in += chunk;
    out += chunk;
    if (len < chunk) chunk = len;
  }
  return 1;
}

// The context's block function, whether it is native settled once for it rather than per call.
tsrl::modes::Cipher block_cipher(PROV_CIPHER_CTX* dat) {
  // Asks again only when the block function has changed since the last answer. The answer is
  // written to the context, so even this lookup modifies it.
  if (dat->settled_block != dat->block) {
    dat->block_native = tsrl::bridge::is_native_code(reinterpret_cast<const void*>(dat->block));
    dat->settled_block = dat->block;
  }
  // The key schedule is taken afresh on each call; only the native flag is remembered.
  return tsrl::modes::Cipher(dat->block, dat->ks, dat->block_native);
}

}  // namespace

// A whole-message CBC routine in the context takes precedence over the block-by-block drivers. The
// IV is passed by pointer in all three cases, so the chain continues into the next call. These
// drivers take in before out, the reverse of this function's own order.
int tsrl_cipher_hw_generic_cbc(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                               size_t len) {
  if (dat->stream.cbc != nullptr)
    dat->stream.cbc(in, out, len, dat->ks, dat->iv, dat->enc);
  else if (dat->enc)
    tsrl::modes::cbc128_encrypt(in, out, len, block_cipher(dat), dat->iv);
  else
    tsrl::modes::cbc128_decrypt(in, out, len, block_cipher(dat), dat->iv);
  return 1;
}

int tsrl_cipher_hw_generic_ecb(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                               size_t len) {
  const size_t bl = dat->blocksize;
  // Less than one block succeeds with nothing written. It also keeps len - bl below from wrapping
  // round to a huge bound.
  if (len < bl) return 1;
  if (dat->stream.ecb != nullptr) {
    dat->stream.ecb(in, out, len, dat->ks, dat->enc);
  } else {
    // The bound is the last offset at which a whole block fits. With 16-byte blocks, 48 bytes give
    // n = 32 and offsets 0, 16 and 32; 40 bytes give n = 24 and offsets 0 and 16, leaving the last
    // 8 bytes untouched. The block function gets no direction, so it must already match the
    // context's.
    for (size_t i = 0, n = len - bl; i <= n; i += bl) dat->block(in + i, out + i, dat->ks);
  }
  return 1;
}

int tsrl_cipher_hw_generic_ofb128(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                                  size_t len) {
  // The driver wants a signed int for the position within the current key-stream block, so it goes
  // through a local and is stored back. After 20 bytes from position 0 it is 4, and the next call
  // resumes there.
  int num = static_cast<int>(dat->num);
  CRYPTO_ofb128_encrypt(in, out, len, dat->ks, dat->iv, &num, dat->block);
  dat->num = static_cast<unsigned int>(num);
  return 1;
}

int tsrl_cipher_hw_generic_cfb128(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                                  size_t len) {
  int num = static_cast<int>(dat->num);
  // CFB runs the cipher's forward function in both directions; enc only tells the driver which
  // side is ciphertext, the side that feeds back into the IV.
  CRYPTO_cfb128_encrypt(in, out, len, dat->ks, dat->iv, &num, dat->enc, dat->block);
  dat->num = static_cast<unsigned int>(num);
  return 1;
}

int tsrl_cipher_hw_generic_cfb8(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                                size_t len) {
  int num = static_cast<int>(dat->num);
  CRYPTO_cfb128_8_encrypt(in, out, len, dat->ks, dat->iv, &num, dat->enc, dat->block);
  dat->num = static_cast<unsigned int>(num);
  return 1;
}

int tsrl_cipher_hw_generic_cfb1(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                                size_t len) {
  int num = static_cast<int>(dat->num);
  // Here len already counts bits and goes to the driver as it is, without the split below.
  if (dat->use_bits) {
    CRYPTO_cfb128_1_encrypt(in, out, len, dat->ks, dat->iv, &num, dat->enc, dat->block);
    dat->num = static_cast<unsigned int>(num);
    return 1;
  }
  // The driver counts in bits, so each pass hands over 2^31 of them. What remains is under 2^28
  // bytes, and len * 8 then fits even a 32-bit size_t.
  while (len >= kMaxCfb1Bytes) {
    CRYPTO_cfb128_1_encrypt(in, out, kMaxCfb1Bytes * 8, dat->ks, dat->iv, &num, dat->enc,
                            dat->block);
    len -= kMaxCfb1Bytes;
    out += kMaxCfb1Bytes;
    in += kMaxCfb1Bytes;
  }
  if (len > 0)
    CRYPTO_cfb128_1_encrypt(in, out, len * 8, dat->ks, dat->iv, &num, dat->enc, dat->block);
  dat->num = static_cast<unsigned int>(num);
  return 1;
}

int tsrl_cipher_hw_generic_ctr(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                               size_t len) {
  // Both CTR drivers take an unsigned position, so no cast is needed. partial_block keeps the
  // key-stream block that num indexes, so the two must be carried together between calls.
  unsigned int num = dat->num;
  if (dat->stream.ctr != nullptr)
    CRYPTO_ctr128_encrypt_ctr32(in, out, len, dat->ks, dat->iv, dat->partial_block, &num,
                                dat->stream.ctr);
  else
    tsrl::modes::ctr128_encrypt(in, out, len, block_cipher(dat), dat->iv, dat->partial_block, &num);
  dat->num = num;
  return 1;
}

int tsrl_cipher_hw_chunked_cbc(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                               size_t len) {
  return chunked_whole<tsrl_cipher_hw_generic_cbc>(dat, out, in, len);
}

int tsrl_cipher_hw_chunked_ofb128(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                                  size_t len) {
  return chunked_whole<tsrl_cipher_hw_generic_ofb128>(dat, out, in, len);
}

int tsrl_cipher_hw_chunked_cfb128(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                                  size_t len) {
  return chunked_cfb<tsrl_cipher_hw_generic_cfb128>(dat, out, in, len);
}

int tsrl_cipher_hw_chunked_cfb8(PROV_CIPHER_CTX* dat, unsigned char* out, const unsigned char* in,
                                size_t len) {
  return chunked_cfb<tsrl_cipher_hw_generic_cfb8>(dat, out, in, len);
}
