// MD5 (RFC 1321).
#include "internal/md5.h"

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

// RFC 1321 section 3.4: T[i] = floor(2^32 * |sin(i + 1)|).
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// One row per round, one column per I % 4: step 18 rotates left by kShift[1][2] = 14.
constexpr unsigned kShift[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// The message word of step I (section 3.4: rounds 2 to 4 take the words in their own orders).
constexpr size_t word_index(size_t i) {
  // Step 19 has j = 3 and takes word 16 % 16 = 0, step 35 takes 14, and step 51 takes 21 % 16 = 5.
  // The multipliers 5, 3 and 7 are odd, so every round uses each of the 16 words exactly once.
  size_t r = i / 16, j = i % 16;
  return r == 0 ? j : r == 1 ? (1 + 5 * j) % 16 : r == 2 ? (5 + 3 * j) % 16 : (7 * j) % 16;
}
// Checks the first two words of rounds 2 to 4 at build time.
static_assert(word_index(16) == 1 && word_index(17) == 6 && word_index(32) == 5 &&
              word_index(33) == 8 && word_index(48) == 0 && word_index(49) == 7);

// Step I; the four chaining variables rotate through v[] (a is v[(4 - I % 4) % 4]).
struct Steps {
  template <size_t I>
  [[gnu::always_inline]] static void step(uint32_t (&v)[4], const uint32_t (&x)[16]) {
    // a is a reference because it is the step's only output; b, c and d are read as copies. Step 1
    // writes v[3] and takes v[0], just written by step 0, as its b, so the steps cannot be
    // reordered.
    uint32_t& a = v[(4 - I % 4) % 4];
    uint32_t b = v[(5 - I % 4) % 4];
    uint32_t c = v[(6 - I % 4) % 4];
    uint32_t d = v[(7 - I % 4) % 4];
    uint32_t f;
    if constexpr (I < 16) {
      // Takes the bit of c where b is 1 and of d where b is 0, without needing ~b.
      f = d ^ (b & (c ^ d));
    } else if constexpr (I < 32) {
      // The same selection with d choosing: b where d is 1, c where d is 0.
      f = c ^ (d & (b ^ c));
    } else if constexpr (I < 48) {
      f = b ^ c ^ d;
    } else {
      f = c ^ (b | ~d);
    }
    // The sums wrap modulo 2^32, as MD5 requires. b is added after the rotation, a term the MD4
    // step does not have.
    a = b + rotl32(a + f + x[word_index(I)] + kT[I], kShift[I / 16][I % 4]);
  }
};

}  // namespace

extern "C" {

// num is a count of 64-byte blocks. Each block goes through 64 steps, against 48 for MD4.
void md5_block_data_order(MD5_CTX* c, const void* in, size_t num) {
  tsrl::md32::page_safe_blocks<64>(
      static_cast<const unsigned char*>(in), num,
      [c](const unsigned char* p, size_t n) { tsrl::md4_family::compress<Steps, 64>(c, p, n); });
}

// MD4 and MD5 start from the same four chaining values, so the initialiser is shared.
int MD5_Init(MD5_CTX* c) { return tsrl::md4_family::init(c); }

int MD5_Update(MD5_CTX* c, const void* data, size_t len) {
  return tsrl::md4_family::update(c, data, len, md5_block_data_order);
}

// Finishing is shared with MD4 as well; the callback makes the closing blocks run through the MD5
// steps.
int MD5_Final(unsigned char* md, MD5_CTX* c) {
  return tsrl::md4_family::final(md, c, md5_block_data_order);
}

// Expects exactly one 64-byte block at b and does no buffering or padding.
void MD5_Transform(MD5_CTX* c, const unsigned char* b) { md5_block_data_order(c, b, 1); }

unsigned char* MD5(const unsigned char* d, size_t n, unsigned char* md) {
  return tsrl::oneshot_digest<MD5_CTX>(tsrl::OneShot::kMd5, MD5_Init, MD5_Update, MD5_Final, d, n,
                                       md);
}

}  // extern "C"
