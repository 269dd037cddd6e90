// SM3 (GB/T 32905-2016). The 64 rounds are written out; the round constants, already rotated by
// their round number, are computed at compile time.
#include "internal/sm3.h"

#include <cstring>

#include "internal/byte_order.h"
#include "internal/md32_common.h"
#include "tessrel/crypto.h"

namespace {

using tsrl::bytes::load_be32;
using tsrl::bytes::rotl32;
using tsrl::bytes::store_be32;

struct RoundConstants {
  uint32_t k[64];
};

// T_j rotated left by j mod 32 (GB/T 32905 section 5.3.3).
constexpr RoundConstants make_constants() {
  RoundConstants r{};
  for (unsigned j = 0; j < 64; ++j) r.k[j] = rotl32(j < 16 ? 0x79CC4519u : 0x7A879D8Au, j % 32);
  return r;
}
constexpr RoundConstants kT = make_constants();
static_assert(kT.k[0] == 0x79CC4519 && kT.k[16] == 0x9D8A7A87 && kT.k[63] == 0x3D43CEC5);

constexpr uint32_t p0(uint32_t x) { return x ^ rotl32(x, 9) ^ rotl32(x, 17); }
constexpr uint32_t p1(uint32_t x) { return x ^ rotl32(x, 15) ^ rotl32(x, 23); }

// One round; the caller renames the registers instead of moving them: after the round the state
// (A..H) is (d, a, b, c, h, e, f, g). The message expansion runs four words ahead of the rounds
// in a window of sixteen words.
template <int J>
[[gnu::always_inline]] inline void rnd(uint32_t a, uint32_t& b, uint32_t c, uint32_t& d, uint32_t e,
                                       uint32_t& f, uint32_t g, uint32_t& h, uint32_t* w) {
  if constexpr (J + 4 >= 16) {
    constexpr int i = J + 4;
    w[i & 15] = p1(w[i & 15] ^ w[(i - 9) & 15] ^ rotl32(w[(i - 3) & 15], 15)) ^
                rotl32(w[(i - 13) & 15], 7) ^ w[(i - 6) & 15];
  }
  const uint32_t a12 = rotl32(a, 12);
  const uint32_t ss1 = rotl32(a12 + e + kT.k[J], 7);
  const uint32_t ss2 = ss1 ^ a12;
  uint32_t ff, gg;
  if constexpr (J < 16) {
    ff = a ^ b ^ c;
    gg = e ^ f ^ g;
  } else {
    ff = (a & b) | ((a | b) & c);  // majority
    gg = ((f ^ g) & e) ^ g;        // choice
  }
  const uint32_t tt1 = ff + d + ss2 + (w[J & 15] ^ w[(J + 4) & 15]);
  const uint32_t tt2 = gg + h + ss1 + w[J & 15];
  b = rotl32(b, 9);
  d = tt1;
  f = rotl32(f, 19);
  h = p0(tt2);
}

#define SM3_R4(j)                        \
  rnd<j>(A, B, C, D, E, F, G, H, w);     \
  rnd<j + 1>(D, A, B, C, H, E, F, G, w); \
  rnd<j + 2>(C, D, A, B, G, H, E, F, w); \
  rnd<j + 3>(B, C, D, A, F, G, H, E, w)

// Compresses num 64-byte blocks; the data may have any alignment.
void sm3_block(SM3_CTX* c, const unsigned char* p, size_t num) {
  uint32_t A = c->h[0], B = c->h[1], C = c->h[2], D = c->h[3];
  uint32_t E = c->h[4], F = c->h[5], G = c->h[6], H = c->h[7];
  for (; num > 0; --num, p += 64) {
    uint32_t w[16];  // the last sixteen words of the expansion
    for (int i = 0; i < 16; ++i) w[i] = load_be32(p + 4 * i);
    const uint32_t a0 = A, b0 = B, c0 = C, d0 = D, e0 = E, f0 = F, g0 = G, h0 = H;
    SM3_R4(0);
    SM3_R4(4);
    SM3_R4(8);
    SM3_R4(12);
    SM3_R4(16);
    SM3_R4(20);
    SM3_R4(24);
    SM3_R4(28);
    SM3_R4(32);
    SM3_R4(36);
    SM3_R4(40);
    SM3_R4(44);
    SM3_R4(48);
    SM3_R4(52);
    SM3_R4(56);
    SM3_R4(60);
    A ^= a0;
    B ^= b0;
    C ^= c0;
    D ^= d0;
    E ^= e0;
    F ^= f0;
    G ^= g0;
    H ^= h0;
  }
  c->h[0] = A;
  c->h[1] = B;
  c->h[2] = C;
  c->h[3] = D;
  c->h[4] = E;
  c->h[5] = F;
  c->h[6] = G;
  c->h[7] = H;
}

#undef SM3_R4

unsigned char* block_bytes(SM3_CTX* c) { return reinterpret_cast<unsigned char*>(c->block); }

}  // namespace

int tsrl_sm3_init(SM3_CTX* c) {
  std::memset(c, 0, sizeof(*c));
  c->h[0] = 0x7380166F;
  c->h[1] = 0x4914B2B9;
  c->h[2] = 0x172442D7;
  c->h[3] = 0xDA8A0600;
  c->h[4] = 0xA96F30BC;
  c->h[5] = 0x163138AA;
  c->h[6] = 0xE38DEE4D;
  c->h[7] = 0xB0FB0E4E;
  return 1;
}

int tsrl_sm3_update(SM3_CTX* c, const void* data, size_t len) {
  tsrl::md32::update(c->bits_lo, c->bits_hi, block_bytes(c), c->used, data, len,
                     [c](const unsigned char* p, size_t n) { sm3_block(c, p, n); });
  return 1;
}

void tsrl_sm3_transform(SM3_CTX* c, const unsigned char* data) { sm3_block(c, data, 1); }

int tsrl_sm3_final(unsigned char* md, SM3_CTX* c) {
  tsrl::md32::final_pad<true>(c->bits_lo, c->bits_hi, block_bytes(c), c->used,
                              [c](const unsigned char* p, size_t n) { sm3_block(c, p, n); });
  for (int i = 0; i < 8; ++i) store_be32(md + 4 * i, c->h[i]);
  return 1;
}
