// The SEED block cipher of RFC 4269: the four G tables computed at compile time from the
// S-boxes' algebraic definition, the key schedule and the sixteen-round Feistel network.
// Not constant time: the G tables are indexed by key and data bytes.
#include "tessrel/seed.h"

#include <array>
#include <cstdint>

#include "internal/byte_order.h"

namespace {

using tsrl::bytes::load_be32;
using tsrl::bytes::store_be32;

// GF(2^8) modulo x^8 + x^6 + x^5 + x + 1, the field of the SEED S-boxes.
constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
  unsigned r = 0, x = a;
  for (; b != 0; b >>= 1) {
    if (b & 1) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= 0x163;
  }
  return static_cast<uint8_t>(r);
}
constexpr uint8_t gf_pow(uint8_t x, unsigned e) {
  uint8_t r = 1;
  for (; e != 0; e >>= 1) {
    if (e & 1) r = gf_mul(r, x);
    x = gf_mul(x, x);
  }
  return r;
}

// S1(x) = A1 . x^247 + 0xA9 and S2(x) = A2 . x^251 + 0x38: row i of a matrix gives bit i of
// the product as the parity of (row AND input). A2 has the rows of A1 in another order.
constexpr uint8_t kA1[8] = {0x14, 0x88, 0x21, 0x45, 0x42, 0x85, 0xFE, 0x8A};
constexpr uint8_t kA2[8] = {0x14, 0x42, 0x88, 0x8A, 0x21, 0xFE, 0x85, 0x45};

constexpr uint8_t affine(const uint8_t (&m)[8], uint8_t y, uint8_t c) {
  unsigned r = 0;
  for (int i = 0; i < 8; ++i) r |= static_cast<unsigned>(__builtin_parity(m[i] & y)) << i;
  return static_cast<uint8_t>(r ^ c);
}
constexpr uint8_t s1(uint8_t x) { return affine(kA1, gf_pow(x, 247), 0xA9); }
constexpr uint8_t s2(uint8_t x) { return affine(kA2, gf_pow(x, 251), 0x38); }

constexpr bool is_permutation(uint8_t (*s)(uint8_t)) {
  bool seen[256] = {};
  for (int x = 0; x < 256; ++x) {
    const uint8_t v = s(static_cast<uint8_t>(x));
    if (seen[v]) return false;
    seen[v] = true;
  }
  return true;
}
static_assert(is_permutation(s1) && is_permutation(s2));
// The first entries of the S-boxes as RFC 4269 lists them.
static_assert(s1(0x00) == 0xA9 && s1(0x01) == 0x85 && s1(0x0E) == 0xCA && s1(0x0F) == 0x63);
static_assert(s2(0x00) == 0x38 && s2(0x01) == 0xE8 && s2(0x0E) == 0x6B && s2(0x0F) == 0x5B);

// The masks m0 to m3 of RFC 4269, and each table's masks from the most significant byte down.
constexpr uint8_t kM[4] = {0xFC, 0xF3, 0xCF, 0x3F};
constexpr int kTableMasks[4][4] = {{3, 2, 1, 0}, {0, 3, 2, 1}, {1, 0, 3, 2}, {2, 1, 0, 3}};

// kSS[k][x]: S(x) (S1 for tables 0 and 2, S2 for 1 and 3) masked byte by byte.
constexpr std::array<std::array<uint32_t, 256>, 4> make_tables() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int k = 0; k < 4; ++k)
    for (int x = 0; x < 256; ++x) {
      const uint8_t s = (k % 2 == 0) ? s1(static_cast<uint8_t>(x)) : s2(static_cast<uint8_t>(x));
      uint32_t w = 0;
      for (int b = 0; b < 4; ++b) w = (w << 8) | (s & kM[kTableMasks[k][b]]);
      t[k][x] = w;
    }
  return t;
}
constexpr auto kSS = make_tables();
// SS0 to SS3 as RFC 4269 starts them.
static_assert(kSS[0][0] == 0x2989a1a8 && kSS[0][1] == 0x05858184);
static_assert(kSS[1][0] == 0x38380830 && kSS[2][0] == 0xa1a82989 && kSS[3][0] == 0x08303838);

inline uint32_t G(uint32_t x) {
  return kSS[0][x & 0xff] ^ kSS[1][(x >> 8) & 0xff] ^ kSS[2][(x >> 16) & 0xff] ^ kSS[3][x >> 24];
}

// KC(i) of RFC 4269: the golden-ratio word rotated left by i.
constexpr uint32_t kc(int i) { return tsrl::bytes::rotl32(0x9E3779B9u, static_cast<unsigned>(i)); }
static_assert(kc(1) == 0x3C6EF373u && kc(15) == 0xBCDCCF1Bu);

// One round: F(C, D) of RFC 4269 under the two round keys, XORed into (L0, L1).
inline void seed_round(uint32_t& l0, uint32_t& l1, uint32_t r0, uint32_t r1, const uint32_t* k) {
  uint32_t t0 = r0 ^ k[0];
  uint32_t t1 = G(t0 ^ r1 ^ k[1]);
  t0 = G(t0 + t1);
  t1 = G(t1 + t0);
  t0 += t1;
  l0 ^= t0;
  l1 ^= t1;
}

}  // namespace

extern "C" {

void SEED_set_key(const unsigned char rawkey[SEED_KEY_LENGTH], SEED_KEY_SCHEDULE* ks) {
  uint32_t k0 = load_be32(rawkey), k1 = load_be32(rawkey + 4);
  uint32_t k2 = load_be32(rawkey + 8), k3 = load_be32(rawkey + 12);
  uint32_t* rk = ks->data;
  for (int i = 0; i < 16; ++i) {
    rk[2 * i] = G(k0 + k2 - kc(i));
    rk[2 * i + 1] = G(k1 - k3 + kc(i));
    if (i % 2 == 0) {  // after an odd round of the RFC's count: Key0:Key1 right by 8
      const uint32_t t = k0;
      k0 = (k0 >> 8) | (k1 << 24);
      k1 = (k1 >> 8) | (t << 24);
    } else {  // after an even round: Key2:Key3 left by 8
      const uint32_t t = k2;
      k2 = (k2 << 8) | (k3 >> 24);
      k3 = (k3 << 8) | (t >> 24);
    }
  }
}

// The rounds go in pairs that update (L0, L1) and then (R0, R1), so the halves are never
// exchanged; after round 16 the right half comes out first.
void SEED_encrypt(const unsigned char s[SEED_BLOCK_SIZE], unsigned char d[SEED_BLOCK_SIZE],
                  const SEED_KEY_SCHEDULE* ks) {
  uint32_t l0 = load_be32(s), l1 = load_be32(s + 4), r0 = load_be32(s + 8), r1 = load_be32(s + 12);
  const uint32_t* k = ks->data;
  for (int i = 0; i < 32; i += 4) {
    seed_round(l0, l1, r0, r1, k + i);
    seed_round(r0, r1, l0, l1, k + i + 2);
  }
  store_be32(d, r0);
  store_be32(d + 4, r1);
  store_be32(d + 8, l0);
  store_be32(d + 12, l1);
}

void SEED_decrypt(const unsigned char s[SEED_BLOCK_SIZE], unsigned char d[SEED_BLOCK_SIZE],
                  const SEED_KEY_SCHEDULE* ks) {
  uint32_t l0 = load_be32(s), l1 = load_be32(s + 4), r0 = load_be32(s + 8), r1 = load_be32(s + 12);
  const uint32_t* k = ks->data;
  for (int i = 28; i >= 0; i -= 4) {
    seed_round(l0, l1, r0, r1, k + i + 2);
    seed_round(r0, r1, l0, l1, k + i);
  }
  store_be32(d, r0);
  store_be32(d + 4, r1);
  store_be32(d + 8, l0);
  store_be32(d + 12, l1);
}

}  // extern "C"
