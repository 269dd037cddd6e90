// The Whirlpool block function: the W cipher's ten rounds in Miyaguchi-Preneel mode. The table
// and the round constants are computed at compile time from the S-box's mini-boxes.
#include "internal/byte_order.h"
#include "internal/whrlpool.h"

namespace {

using tsrl::bytes::load_be64;
using tsrl::bytes::rotr64;
using tsrl::bytes::store_be64;

// The S-box from its mini-boxes E, E^-1 and R (the Whirlpool paper, section 6.2).
constexpr uint8_t kE[16] = {0x1, 0xB, 0x9, 0xC, 0xD, 0x6, 0xF, 0x3,
                            0xE, 0x8, 0x7, 0x4, 0xA, 0x2, 0x5, 0x0};
constexpr uint8_t kR[16] = {0x7, 0xC, 0xB, 0xD, 0xE, 0x4, 0x9, 0xF,
                            0x6, 0x3, 0x8, 0xA, 0x2, 0x5, 0x1, 0x0};

struct Sbox {
  uint8_t s[256];
};

constexpr Sbox make_sbox() {
  uint8_t einv[16] = {};
  for (int i = 0; i < 16; ++i) einv[kE[i]] = static_cast<uint8_t>(i);
  Sbox b{};
  for (int u = 0; u < 256; ++u) {
    const int a = kE[u >> 4], c = einv[u & 15], r = kR[a ^ c];
    b.s[u] = static_cast<uint8_t>(kE[a ^ r] << 4 | einv[c ^ r]);
  }
  return b;
}
constexpr Sbox kS = make_sbox();
static_assert(kS.s[0] == 0x18 && kS.s[1] == 0x23 && kS.s[15] == 0x52 && kS.s[255] == 0x86);

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1.
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  for (int i = 0; i < 8; ++i) {
    if (b & 1) p ^= a;
    const bool carry = a & 0x80;
    a = static_cast<uint8_t>(a << 1);
    if (carry) a ^= 0x1D;
    b >>= 1;
  }
  return p;
}

// Entry x, word j: the row S(x) * (1, 1, 4, 1, 8, 5, 2, 9) of the circulant matrix, read as a
// big-endian word and rotated right by 8j bits.
struct Table {
  uint64_t t[8][256];
  uint64_t rc[10];
};

constexpr Table make_table() {
  constexpr uint8_t row[8] = {1, 1, 4, 1, 8, 5, 2, 9};
  Table tb{};
  for (int x = 0; x < 256; ++x) {
    uint64_t c0 = 0;
    for (int k = 0; k < 8; ++k) c0 = c0 << 8 | gmul(kS.s[x], row[k]);
    for (int j = 0; j < 8; ++j) tb.t[j][x] = rotr64(c0, 8 * static_cast<unsigned>(j));
  }
  for (int r = 0; r < 10; ++r) {
    uint64_t w = 0;
    for (int k = 0; k < 8; ++k) w = w << 8 | kS.s[8 * r + k];
    tb.rc[r] = w;
  }
  return tb;
}
constexpr Table kT = make_table();
static_assert(kT.rc[0] == 0x1823c6e887b8014f);
static_assert(kT.t[0][0] == 0x18186018c07830d8);

template <int I>
[[gnu::always_inline]] inline uint64_t rho_row(const uint64_t* in) {
  return kT.t[0][in[I & 7] >> 56] ^ kT.t[1][(in[(I - 1) & 7] >> 48) & 0xFF] ^
         kT.t[2][(in[(I - 2) & 7] >> 40) & 0xFF] ^ kT.t[3][(in[(I - 3) & 7] >> 32) & 0xFF] ^
         kT.t[4][(in[(I - 4) & 7] >> 24) & 0xFF] ^ kT.t[5][(in[(I - 5) & 7] >> 16) & 0xFF] ^
         kT.t[6][(in[(I - 6) & 7] >> 8) & 0xFF] ^ kT.t[7][in[(I - 7) & 7] & 0xFF];
}

// One round: K = rho(K) ^ rc (in row 0), state = rho(state) ^ K.
template <int R>
[[gnu::always_inline]] inline void round(uint64_t* k, uint64_t* s) {
  const uint64_t k0 = rho_row<0>(k) ^ kT.rc[R], k1 = rho_row<1>(k), k2 = rho_row<2>(k),
                 k3 = rho_row<3>(k), k4 = rho_row<4>(k), k5 = rho_row<5>(k), k6 = rho_row<6>(k),
                 k7 = rho_row<7>(k);
  const uint64_t s0 = rho_row<0>(s) ^ k0, s1 = rho_row<1>(s) ^ k1, s2 = rho_row<2>(s) ^ k2,
                 s3 = rho_row<3>(s) ^ k3, s4 = rho_row<4>(s) ^ k4, s5 = rho_row<5>(s) ^ k5,
                 s6 = rho_row<6>(s) ^ k6, s7 = rho_row<7>(s) ^ k7;
  k[0] = k0, k[1] = k1, k[2] = k2, k[3] = k3, k[4] = k4, k[5] = k5, k[6] = k6, k[7] = k7;
  s[0] = s0, s[1] = s1, s[2] = s2, s[3] = s3, s[4] = s4, s[5] = s5, s[6] = s6, s[7] = s7;
}

}  // namespace

namespace tsrl::whirlpool {

void block(WHIRLPOOL_CTX* c, const unsigned char* p, size_t num) {
  uint64_t h[8];
  for (int i = 0; i < 8; ++i) h[i] = load_be64(c->H.c + 8 * i);
  for (; num > 0; --num, p += 64) {
    uint64_t m[8], k[8], s[8];
    for (int i = 0; i < 8; ++i) {
      m[i] = load_be64(p + 8 * i);
      k[i] = h[i];
      s[i] = m[i] ^ k[i];
    }
    round<0>(k, s);
    round<1>(k, s);
    round<2>(k, s);
    round<3>(k, s);
    round<4>(k, s);
    round<5>(k, s);
    round<6>(k, s);
    round<7>(k, s);
    round<8>(k, s);
    round<9>(k, s);
    for (int i = 0; i < 8; ++i) h[i] ^= s[i] ^ m[i];
  }
  for (int i = 0; i < 8; ++i) store_be64(c->H.c + 8 * i, h[i]);
}

}  // namespace tsrl::whirlpool
