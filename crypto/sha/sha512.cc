// SHA-384, SHA-512, SHA-512/224 and SHA-512/256 (FIPS 180-4 sections 5.3.4 to 5.3.6, 6.4).
#include <cstdint>
#include <cstring>
#include <utility>

#include "internal/byte_order.h"
#include "internal/md32_common.h"
#include "internal/sha.h"
#include "tessrel/crypto.h"

namespace {

using tsrl::bytes::load_be64;
using tsrl::bytes::rotr64;
using tsrl::bytes::store_be32;
using tsrl::bytes::store_be64;

// Hashes a message in 128-byte blocks into eight 64-bit words. The variants share the compression,
// update and final code; an init function picks the starting words and the digest length, which
// SHA512_Final later reads to decide how much to write. Between calls the context holds the words,
// a 128-bit bit count and a partial block of fewer than 128 bytes. The order is init, any number
// of updates, then final, with a new init before the next message.
constexpr size_t kBlock = 128;

// FIPS 180-4 section 4.2.3: the first 64 bits of the fractional parts of the cube roots of the
// first 80 primes.
constexpr uint64_t kK[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// Initial hash values, sections 5.3.4, 5.3.5, 5.3.6.1 and 5.3.6.2.
constexpr uint64_t kIv384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
constexpr uint64_t kIv512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
// The shorter variants start from words of their own, so a SHA-512/256 digest is not the first 32
// bytes of the SHA-512 digest of the same message.
constexpr uint64_t kIv512_224[8] = {0x8c3d37c819544da2, 0x73e1996689dcd4d6, 0x1dfab7ae32ff9c82,
                                    0x679dd514582f9fcf, 0x0f6d2b697bd44da8, 0x77e36f7304c48942,
                                    0x3f9d85a86a1d36c8, 0x1112e6ad91d692a1};
constexpr uint64_t kIv512_256[8] = {0x22312194fc2bf72c, 0x9f555fa3c84c64c2, 0x2393b86b6f53b151,
                                    0x963877195940eabd, 0x96283ee2a88effe3, 0xbe5e1e2553863992,
                                    0x2b0199fc2c85b8aa, 0x0eb72ddc81c52ca2};

inline uint64_t big_sigma0(uint64_t x) { return rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39); }
inline uint64_t big_sigma1(uint64_t x) { return rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41); }
inline uint64_t small_sigma0(uint64_t x) { return rotr64(x, 1) ^ rotr64(x, 8) ^ (x >> 7); }
inline uint64_t small_sigma1(uint64_t x) { return rotr64(x, 19) ^ rotr64(x, 61) ^ (x >> 6); }

// Round t of section 6.4.2 step 3; the working variables rotate through v[] as in SHA-256.
template <size_t R>
[[gnu::always_inline]] inline void round(uint64_t (&v)[8], uint64_t kw) {
  // Only d and h are written in a round, and the next one reads them as e and a: round 0 writes
  // v[3] and v[7], where round 1 finds its e and a.
  uint64_t& a = v[(8 - R) % 8];
  uint64_t& b = v[(9 - R) % 8];
  uint64_t& c = v[(10 - R) % 8];
  uint64_t& d = v[(11 - R) % 8];
  uint64_t& e = v[(12 - R) % 8];
  uint64_t& f = v[(13 - R) % 8];
  uint64_t& g = v[(14 - R) % 8];
  uint64_t& h = v[(15 - R) % 8];
  // The term g ^ (e & (f ^ g)) takes the bit of f where e has a 1 and the bit of g where it has a
  // 0.
  uint64_t t1 = h + big_sigma1(e) + (g ^ (e & (f ^ g))) + kw;
  // The last term is the majority of a, b and c, bit by bit.
  uint64_t t2 = big_sigma0(a) + ((a & b) | (c & (a | b)));
  d += t1;
  h = t1 + t2;
}

// The comma fold runs left to right, so each word is loaded just before the round that uses it,
// and all sixteen are in the ring for rounds_16.
template <size_t... I>
[[gnu::always_inline]] inline void rounds_0_15(uint64_t (&v)[8], uint64_t (&w)[16],
                                               const unsigned char* p, std::index_sequence<I...>) {
  ((w[I] = load_be64(p + 8 * I), round<I % 8>(v, kK[I] + w[I])), ...);
}

// Offsets 14, 9 and 1 are the words 2, 7 and 15 rounds back, and w[I] itself is the one 16 back.
// The order matters: from I = 2 on, the word 2 back is one this pass has just written.
template <size_t... I>
[[gnu::always_inline]] inline void rounds_16(uint64_t (&v)[8], uint64_t (&w)[16], const uint64_t* k,
                                             std::index_sequence<I...>) {
  ((w[I] += small_sigma1(w[(I + 14) % 16]) + w[(I + 9) % 16] + small_sigma0(w[(I + 1) % 16]),
    round<I % 8>(v, k[I] + w[I])),
   ...);
}

void compress(uint64_t* h, const unsigned char* p, size_t num) {
  uint64_t w[16];
  while (num-- != 0) {
    uint64_t v[8] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]};
    rounds_0_15(v, w, p, std::make_index_sequence<16>{});
    // Four passes, at t = 16, 32, 48 and 64. With 80 a multiple of 8, a is in v[0] again at the
    // end, so the sums below pair the right words.
    for (size_t t = 16; t < 80; t += 16) rounds_16(v, w, kK + t, std::make_index_sequence<16>{});
      // Unrolled: with constant indices v[] stays in registers.
#pragma GCC unroll 8
    for (size_t i = 0; i < 8; ++i) h[i] += v[i];
    p += kBlock;
  }
}

// The block buffer is left as it was: the update overwrites what it uses.
int init(SHA512_CTX* c, const uint64_t (&iv)[8], uint32_t digest_len) {
  // iv is a reference to an array, so sizeof gives all 64 bytes and not the size of a pointer.
  std::memcpy(c->h, iv, sizeof(iv));
  c->bits_lo = 0;
  c->bits_hi = 0;
  c->used = 0;
  c->digest_len = digest_len;
  return 1;
}

}  // namespace

extern "C" {

// num counts blocks, not bytes. Only c->h changes; the bit count and the buffer are the callers'
// to keep.
void sha512_process_blocks(SHA512_CTX* c, const void* in, size_t num) {
  tsrl::md32::page_safe_blocks<kBlock>(
      static_cast<const unsigned char*>(in), num,
      [c](const unsigned char* p, size_t n) { compress(c->h, p, n); });
}

int SHA384_Init(SHA512_CTX* c) { return init(c, kIv384, 48); }
int SHA512_Init(SHA512_CTX* c) { return init(c, kIv512, 64); }
int SHA512_224_Init(SHA512_CTX* c) { return init(c, kIv512_224, 28); }
int SHA512_256_Init(SHA512_CTX* c) { return init(c, kIv512_256, 32); }

int SHA512_Update(SHA512_CTX* c, const void* data, size_t len) {
  // With no input, data is not touched and may be null.
  if (len == 0) return 1;
  auto in = static_cast<const unsigned char*>(data);
  // The 128-bit bit count; a size_t wider than 61 bits carries its top bits into the high word.
  uint64_t add = static_cast<uint64_t>(len) << 3;
  uint64_t lo = c->bits_lo + add;
  // An unsigned sum smaller than one of its operands has wrapped, which is the carry into the high
  // word.
  if (lo < c->bits_lo) ++c->bits_hi;
  c->bits_hi += static_cast<uint64_t>(len) >> 61;
  c->bits_lo = lo;
  unsigned char* block = c->block.p;
  if (c->used != 0) {
    // Testing len by itself first keeps a huge len from wrapping the sum. A block filled exactly
    // goes on to be compressed, so used stays below 128: with 100 bytes held, 27 more are stored,
    // but 28 more complete the block.
    if (len < kBlock && c->used + len < kBlock) {
      std::memcpy(block + c->used, in, len);
      c->used += static_cast<uint32_t>(len);
      return 1;
    }
    // Tops up the held block first, since its bytes come before the new ones. With 100 held and 50
    // arriving, 28 complete the block and 22 are left over.
    size_t n = kBlock - c->used;
    std::memcpy(block + c->used, in, n);
    sha512_process_blocks(c, block, 1);
    c->used = 0;
    in += n;
    len -= n;
  }
  if (len >= kBlock) {
    size_t blocks = len / kBlock;
    // Full blocks are compressed straight from the input, without a copy through the buffer.
    sha512_process_blocks(c, in, blocks);
    in += blocks * kBlock;
    len -= blocks * kBlock;
  }
  if (len != 0) {
    std::memcpy(block, in, len);
    c->used = static_cast<uint32_t>(len);
  }
  return 1;
}
int SHA384_Update(SHA512_CTX* c, const void* data, size_t len) {
  return SHA512_Update(c, data, len);
}

// The last block holds message bytes, so it is wiped and the buffer emptied as SHA-1 and
// SHA-256 do, whether or not the digest can be written.
int SHA512_Final(unsigned char* md, SHA512_CTX* c) {
  unsigned char* block = c->block.p;
  // There is room for this byte because the update never leaves a full block behind.
  block[c->used++] = 0x80;
  // The length needs the last 16 bytes. After 111 message bytes used is 112 and one block is
  // enough; after 112 it is 113, so this block is filled with zeros and compressed, and the length
  // goes into a second one.
  if (c->used > kBlock - 16) {
    std::memset(block + c->used, 0, kBlock - c->used);
    sha512_process_blocks(c, block, 1);
    c->used = 0;
  }
  std::memset(block + c->used, 0, kBlock - 16 - c->used);
  // The count is stored big-endian, high word first. It was taken in the update, so padding is not
  // part of it.
  store_be64(block + 112, c->bits_hi);
  store_be64(block + 120, c->bits_lo);
  sha512_process_blocks(c, block, 1);
  c->used = 0;
  TESSREL_cleanse(block, kBlock);
  if (md == nullptr) return 0;
  switch (c->digest_len) {
    case 28:
      for (size_t i = 0; i < 3; ++i) store_be64(md + 8 * i, c->h[i]);
      // 28 bytes are three and a half words; the upper half of h[3] comes first in big-endian
      // order.
      store_be32(md + 24, static_cast<uint32_t>(c->h[3] >> 32));
      return 1;
    case 32:
    case 48:
    case 64:
      // Gives 4, 6 or 8 whole words.
      for (size_t i = 0; i < c->digest_len / 8; ++i) store_be64(md + 8 * i, c->h[i]);
      return 1;
    default:
      return 0;
  }
}
int SHA384_Final(unsigned char* md, SHA512_CTX* c) { return SHA512_Final(md, c); }

// Reads one 128-byte block and leaves the bit count alone, so a later SHA512_Final does not
// include it in the length.
void SHA512_Transform(SHA512_CTX* c, const unsigned char* data) {
  sha512_process_blocks(c, data, 1);
}

}  // extern "C"
