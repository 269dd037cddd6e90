// RIPEMD-160 (Dobbertin, Bosselaers, Preneel; ISO/IEC 10118-3): two parallel lines of 80 steps,
// written out, over little-endian message words.
#include <cstring>

#include "internal/byte_order.h"
#include "internal/md32_common.h"
#include "internal/opener_static.h"
#include "internal/wiped.h"
#include "tessrel/crypto.h"
#include "tessrel/ripemd.h"

namespace {

using tsrl::bytes::load_le32;
using tsrl::bytes::rotl32;
using tsrl::bytes::store_le32;

// Message word and rotation of each step, left line then right line.
constexpr uint8_t kRL[80] = {0, 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
                             7, 4,  13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,
                             3, 10, 14, 4,  9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,
                             1, 9,  11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2,
                             4, 0,  5,  9,  7,  12, 2,  10, 14, 1, 3,  8,  11, 6,  15, 13};
// Each row is one round of 16 steps and a permutation of 0 to 15, so a round reads every message
// word exactly once. A repeated entry would leave some word out of the round.
constexpr uint8_t kRR[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                             6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                             15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                             8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,
                             12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
// Rotations are indexed by step, not by message word: left step 17 takes word kRL[17] = 4 and
// rotates by kSL[17] = 6. All entries here and in kSR lie between 5 and 15.
constexpr uint8_t kSL[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                             7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                             11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                             11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,
                             9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr uint8_t kSR[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                             9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                             9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                             15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,
                             8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
// One constant per round, indexed by J / 16. The left line adds zero in its first round, the right
// line in its last.
constexpr uint32_t kKL[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
constexpr uint32_t kKR[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0x00000000};

// The five boolean functions; the left line uses them in order 1..5, the right in 5..1.
template <int F>
constexpr uint32_t f(uint32_t x, uint32_t y, uint32_t z) {
  // F is a template argument, so only one branch is compiled into each instance; the final return
  // serves F == 4. F == 1 takes bits of y where x is set and of z elsewhere, while F == 3 takes x
  // where z is set and y elsewhere.
  if constexpr (F == 0) return x ^ y ^ z;
  if constexpr (F == 1) return (x & y) | (~x & z);
  if constexpr (F == 2) return (x | ~y) ^ z;
  if constexpr (F == 3) return (x & z) | (y & ~z);
  return x ^ (y | ~z);
}

// One step of either line; the caller renames the registers: after a step on (a, b, c, d, e)
// the line's state is (e, a, b, c, d).
template <int J, bool Right>
[[gnu::always_inline]] inline void step(uint32_t& a, uint32_t b, uint32_t& c, uint32_t d,
                                        uint32_t e, const uint32_t* x) {
  // For J = 20 the round is 1: the left line uses f<1>, word 10 and rotation 11, the right line
  // f<3>, word 0 and rotation 12.
  constexpr int round = J / 16;
  constexpr uint32_t k = Right ? kKR[round] : kKL[round];
  constexpr int r = Right ? kRR[J] : kRL[J];
  constexpr unsigned s = Right ? kSR[J] : kSL[J];
  // Must be computed before c is rotated below, since the function takes the old c.
  const uint32_t fx = Right ? f<4 - round>(b, c, d) : f<round>(b, c, d);
  a = rotl32(a + fx + x[r] + k, s) + e;
  c = rotl32(c, 10);
}

// Runs five steps of both lines. Shifting the argument names one place per step replaces moving
// the registers, and after five steps the names line up again for the next use. The lines share
// only the read-only x, so interleaving them does not change the result. j must be a constant, as
// it becomes a template argument.
#define RMD_5(j)                            \
  step<j, false>(a, b, c, d, e, x);         \
  step<j, true>(aa, bb, cc, dd, ee, x);     \
  step<j + 1, false>(e, a, b, c, d, x);     \
  step<j + 1, true>(ee, aa, bb, cc, dd, x); \
  step<j + 2, false>(d, e, a, b, c, x);     \
  step<j + 2, true>(dd, ee, aa, bb, cc, x); \
  step<j + 3, false>(c, d, e, a, b, x);     \
  step<j + 3, true>(cc, dd, ee, aa, bb, x); \
  step<j + 4, false>(b, c, d, e, a, x);     \
  step<j + 4, true>(bb, cc, dd, ee, aa, x)

}  // namespace

// Compresses num 64-byte blocks; the message bytes are read one by one, so any alignment works.
static void ripemd160_block(RIPEMD160_CTX* ctx, const unsigned char* p, size_t num) {
  uint32_t* h = ctx->h;
  for (; num > 0; --num, p += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_le32(p + 4 * i);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    // Both lines start from the same chaining value and meet again only in the final sums.
    uint32_t aa = a, bb = b, cc = c, dd = d, ee = e;
    RMD_5(0);
    RMD_5(5);
    RMD_5(10);
    RMD_5(15);
    RMD_5(20);
    RMD_5(25);
    RMD_5(30);
    RMD_5(35);
    RMD_5(40);
    RMD_5(45);
    RMD_5(50);
    RMD_5(55);
    RMD_5(60);
    RMD_5(65);
    RMD_5(70);
    RMD_5(75);
    // 80 steps are 16 renamings of period 5: the registers are back in their places.
    const uint32_t t = h[1] + c + dd;
    // Each assignment reads the next element of h before that element is overwritten. The new h[0]
    // waits in t because h[4] still needs the old one.
    h[1] = h[2] + d + ee;
    h[2] = h[3] + e + aa;
    h[3] = h[4] + a + bb;
    h[4] = h[0] + b + cc;
    h[0] = t;
  }
}

#undef RMD_5

namespace {

unsigned char* block_bytes(RIPEMD160_CTX* c) { return reinterpret_cast<unsigned char*>(c->block); }

struct OneShotBuffer {
  unsigned char md[RIPEMD160_DIGEST_LENGTH];
};

}  // namespace

TSRL_OPENER_STATIC(OneShotBuffer, g_rmd160_out, OneShotBuffer{});

extern "C" int RIPEMD160_Init(RIPEMD160_CTX* c) {
  // Clears the bit counts and the buffer fill along with the state, so calling this on a context
  // in use drops its pending input.
  std::memset(c, 0, sizeof(*c));
  c->h[0] = 0x67452301;
  c->h[1] = 0xEFCDAB89;
  c->h[2] = 0x98BADCFE;
  c->h[3] = 0x10325476;
  c->h[4] = 0xC3D2E1F0;
  return 1;
}

extern "C" int RIPEMD160_Update(RIPEMD160_CTX* c, const void* data, size_t len) {
  // The length, the partial block and its fill count live in the context, which is how input may
  // arrive in pieces of any size; the lambda compresses the blocks that are complete.
  tsrl::md32::update(c->bits_lo, c->bits_hi, block_bytes(c), c->used, data, len,
                     [c](const unsigned char* p, size_t n) { ripemd160_block(c, p, n); });
  return 1;
}

// Compresses exactly 64 bytes straight into the state. It touches neither the buffer nor the bit
// counts, so a later Final does not count this block in the message length.
extern "C" void RIPEMD160_Transform(RIPEMD160_CTX* c, const unsigned char* b) {
  ripemd160_block(c, b, 1);
}

extern "C" int RIPEMD160_Final(unsigned char* md, RIPEMD160_CTX* c) {
  // Padding goes through the same compression, so h holds the digest only after this call.
  tsrl::md32::final_pad<false>(c->bits_lo, c->bits_hi, block_bytes(c), c->used,
                               [c](const unsigned char* p, size_t n) { ripemd160_block(c, p, n); });
  // Five words of four bytes fill the 20 bytes of md.
  for (int i = 0; i < 5; ++i) store_le32(md + 4 * i, c->h[i]);
  return 1;
}

extern "C" unsigned char* RIPEMD160(const unsigned char* d, size_t n, unsigned char* md) {
  // With a null md the result lies in static storage: the caller must not free it, and a later
  // call with a null md overwrites it.
  if (md == nullptr) md = g_rmd160_out->md;
  tsrl::WipedValue<RIPEMD160_CTX> c;
  RIPEMD160_Init(c.get());
  RIPEMD160_Update(c.get(), d, n);
  RIPEMD160_Final(md, c.get());
  return md;
}
