// MD4 (RFC 1320).
#include "internal/md4.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "internal/byte_order.h"
#include "internal/md4_family.h"
#include "internal/oneshot_buf.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"

namespace {

using tsrl::bytes::rotl32;

// The row is the round, I / 16, and the column is I % 4: step 21 rotates by kShift[1][1] = 5.
constexpr unsigned kShift[3][4] = {{3, 7, 11, 19}, {3, 5, 9, 13}, {3, 9, 11, 15}};

// The message word of step I (RFC 1320 section 3.4): round 2 takes the words column by column
// (0, 4, 8, 12, 1, ...), round 3 in bit-reversed order (0, 8, 4, 12, 2, ...).
constexpr size_t word_index(size_t i) {
  // Step 21 gives r = 1, j = 5 and word 1 * 4 + 1 = 5. Step 37 gives r = 2, j = 5, and reversing
  // binary 0101 to 1010 gives word 10.
  size_t r = i / 16, j = i % 16;
  if (r == 0) return j;
  if (r == 1) return (j % 4) * 4 + j / 4;
  return ((j & 1) << 3) | ((j & 2) << 1) | ((j & 4) >> 1) | ((j & 8) >> 3);
}
static_assert(word_index(17) == 4 && word_index(20) == 1 && word_index(33) == 8 &&
              word_index(34) == 4 && word_index(35) == 12 && word_index(47) == 15);

// Each step overwrites one chaining variable, and the roles move instead of the values. Step 0
// writes v[0], step 1 writes v[3] and reads the fresh v[0] as b; the pattern repeats every four
// steps, so steps must run in ascending order.
struct Steps {
  template <size_t I>
  [[gnu::always_inline]] static void step(uint32_t (&v)[4], const uint32_t (&x)[16]) {
    uint32_t& a = v[(4 - I % 4) % 4];
    uint32_t b = v[(5 - I % 4) % 4];
    uint32_t c = v[(6 - I % 4) % 4];
    uint32_t d = v[(7 - I % 4) % 4];
    uint32_t f;
    if constexpr (I < 16) {
      // Selects bit by bit: c where b is 1, d where b is 0.
      f = d ^ (b & (c ^ d));
    } else if constexpr (I < 32) {
      // Majority of the three bits, with the round constant already added.
      f = ((b & c) | (b & d) | (c & d)) + 0x5a827999;
    } else {
      f = (b ^ c ^ d) + 0x6ed9eba1;
    }
    a = rotl32(a + f + x[word_index(I)], kShift[I / 16][I % 4]);
  }
};

}  // namespace

extern "C" {

// num counts 64-byte blocks, not bytes.
void md4_block_data_order(MD4_CTX* c, const void* in, size_t num) {
  tsrl::md32::page_safe_blocks<64>(
      static_cast<const unsigned char*>(in), num,
      [c](const unsigned char* p, size_t n) { tsrl::md4_family::compress<Steps, 48>(c, p, n); });
}

int MD4_Init(MD4_CTX* c) { return tsrl::md4_family::init(c); }

// The buffering is shared with MD5; only the block function passed in makes it MD4.
int MD4_Update(MD4_CTX* c, const void* data, size_t len) {
  return tsrl::md4_family::update(c, data, len, md4_block_data_order);
}

int MD4_Final(unsigned char* md, MD4_CTX* c) {
  return tsrl::md4_family::final(md, c, md4_block_data_order);
}

// Runs one 64-byte block directly into the chaining state, bypassing the buffering of MD4_Update.
void MD4_Transform(MD4_CTX* c, const unsigned char* b) { md4_block_data_order(c, b, 1); }

unsigned char* MD4(const unsigned char* d, size_t n, unsigned char* md) {
  return tsrl::oneshot_digest<MD4_CTX>(tsrl::OneShot::kMd4, MD4_Init, MD4_Update, MD4_Final, d, n,
                                       md);
}

}  // extern "C"
