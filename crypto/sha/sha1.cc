// SHA-1 (FIPS 180-4 sections 5.3.1 and 6.1).
#include <cstdint>
#include <cstring>
#include <utility>

#include "internal/byte_order.h"
#include "internal/md32_common.h"
#include "internal/sha.h"
#include "tessrel/crypto.h"

namespace {

using tsrl::bytes::load_be32;
using tsrl::bytes::rotl32;
using tsrl::bytes::store_be32;

// Hashes a message in 64-byte blocks into five 32-bit words. SHA1_Init sets the starting words,
// SHA1_Update passes full blocks to sha1_block_data_order, and SHA1_Final pads the rest and writes
// the words out. The context carries the words, the bit count and the buffered bytes between
// calls, so SHA1_Init must come first, and again before the next message.
constexpr uint32_t kIv[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

// Round t of section 6.1.2 step 4, all 80 unrolled. The five working variables rotate by one
// place per round (a is v[(5 - t % 5) % 5]); the schedule is a ring of 16 words extended in
// place from round 16 on.
template <size_t T>
[[gnu::always_inline]] inline void round(uint32_t (&v)[5], uint32_t (&w)[16],
                                         const unsigned char* p) {
  constexpr size_t R = T % 5;
  // Only the names move: round 1 finds its a in v[4], which round 0 wrote as e.
  uint32_t& a = v[(5 - R) % 5];
  uint32_t& b = v[(6 - R) % 5];
  uint32_t& c = v[(7 - R) % 5];
  uint32_t& d = v[(8 - R) % 5];
  uint32_t& e = v[(9 - R) % 5];
  uint32_t x;
  if constexpr (T < 16) {
    x = w[T] = load_be32(p + 4 * T);
  } else {
    // Offsets 13, 8 and 2 in the ring are the words 3, 8 and 14 rounds back, and w[T % 16] still
    // holds the one 16 back. Round 16 reads w[13], w[8], w[2] and w[0].
    x = w[T % 16] = rotl32(w[(T + 13) % 16] ^ w[(T + 8) % 16] ^ w[(T + 2) % 16] ^ w[T % 16], 1);
  }
  if constexpr (T < 20) {
    e += 0x5a827999 + (d ^ (b & (c ^ d)));
  } else if constexpr (T < 40) {
    e += 0x6ed9eba1 + (b ^ c ^ d);
  } else if constexpr (T < 60) {
    e += 0x8f1bbcdc + ((b & c) | (d & (b | c)));
  } else {
    e += 0xca62c1d6 + (b ^ c ^ d);
  }
  e += rotl32(a, 5) + x;
  // Rotated last, because the round function above needs the old b; the next round reads this word
  // as c.
  b = rotl32(b, 30);
}

template <size_t... T>
[[gnu::always_inline]] inline void rounds(uint32_t (&v)[5], uint32_t (&w)[16],
                                          const unsigned char* p, std::index_sequence<T...>) {
  (round<T>(v, w, p), ...);
}

void compress(uint32_t* h, const unsigned char* p, size_t num) {
  uint32_t w[16];
  while (num-- != 0) {
    uint32_t v[5] = {h[0], h[1], h[2], h[3], h[4]};
    // 80 is a multiple of 5, so a ends in v[0] again and v[i] lines up with h[i] below.
    rounds(v, w, p, std::make_index_sequence<80>{});
    // Unrolled: with constant indices v[] stays in registers.
#pragma GCC unroll 5
    for (size_t i = 0; i < 5; ++i) h[i] += v[i];
    p += 64;
  }
}

}  // namespace

extern "C" {

void sha1_block_data_order(SHA_CTX* c, const void* in, size_t num) {
  tsrl::md32::page_safe_blocks<64>(static_cast<const unsigned char*>(in), num,
                                   [c](const unsigned char* p, size_t n) { compress(c->h, p, n); });
}

int SHA1_Init(SHA_CTX* c) {
  std::memset(c, 0, sizeof(*c));
  std::memcpy(c->h, kIv, sizeof(kIv));
  return 1;
}

int SHA1_Update(SHA_CTX* c, const void* data, size_t len) {
  tsrl::md32::update(c->bits_lo, c->bits_hi, reinterpret_cast<unsigned char*>(c->block), c->used,
                     data, len,
                     [c](const unsigned char* p, size_t n) { sha1_block_data_order(c, p, n); });
  return 1;
}

int SHA1_Final(unsigned char* md, SHA_CTX* c) {
  tsrl::md32::final_pad<true>(
      c->bits_lo, c->bits_hi, reinterpret_cast<unsigned char*>(c->block), c->used,
      [c](const unsigned char* p, size_t n) { sha1_block_data_order(c, p, n); });
  for (size_t i = 0; i < 5; ++i) store_be32(md + 4 * i, c->h[i]);
  return 1;
}

// Changes the hash words only: the bit count and the buffer take no note of this block.
void SHA1_Transform(SHA_CTX* c, const unsigned char* data) { sha1_block_data_order(c, data, 1); }

}  // extern "C"
