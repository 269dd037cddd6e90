// The DES tables of FIPS 46-3 and the look-up tables built from them at compile time. The round
// function works on halves rotated left by 3 bits after the swap-step initial permutation; the
// SP tables fold each S-box with P into that word form, and the key tables fold PC-2 into the
// form the round subkeys take. Both are derived here from the standard's tables by following
// single bits through the word-level permutations, and pinned by their first entries.
#pragma once

#include <array>
#include <cstdint>

namespace tsrl::des {

using u32 = uint32_t;

constexpr u32 rotl(u32 x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }
constexpr u32 rotr(u32 x, int n) { return n == 0 ? x : (x >> n) | (x << (32 - n)); }

// t = ((a >> n) ^ b) & m; b ^= t; a ^= t << n.
constexpr void swap_step(u32& a, u32& b, int n, u32 m) {
  const u32 t = ((a >> n) ^ b) & m;
  b ^= t;
  a ^= t << n;
}

constexpr void initial_perm(u32& w0, u32& w1) {
  swap_step(w1, w0, 4, 0x0f0f0f0fu);
  swap_step(w0, w1, 16, 0x0000ffffu);
  swap_step(w1, w0, 2, 0x33333333u);
  swap_step(w0, w1, 8, 0x00ff00ffu);
  swap_step(w1, w0, 1, 0x55555555u);
}

constexpr void final_perm(u32& w0, u32& w1) {
  swap_step(w1, w0, 1, 0x55555555u);
  swap_step(w0, w1, 8, 0x00ff00ffu);
  swap_step(w1, w0, 2, 0x33333333u);
  swap_step(w0, w1, 16, 0x0000ffffu);
  swap_step(w1, w0, 4, 0x0f0f0f0fu);
}

// PC-1 in word form: the key as words c (bytes 0-3) and d (bytes 4-7) becomes the two 28-bit
// halves C (in c) and D (in d).
constexpr void pc1(u32& c, u32& d) {
  swap_step(d, c, 4, 0x0f0f0f0fu);
  u32 t = ((c << 18) ^ c) & 0xcccc0000u;
  c ^= t ^ (t >> 18);
  t = ((d << 18) ^ d) & 0xcccc0000u;
  d ^= t ^ (t >> 18);
  swap_step(d, c, 1, 0x55555555u);
  swap_step(c, d, 8, 0x00ff00ffu);
  swap_step(d, c, 1, 0x55555555u);
  d = ((d & 0xffu) << 16) | (d & 0xff00u) | ((d & 0xff0000u) >> 16) | ((c & 0xf0000000u) >> 4);
  c &= 0x0fffffffu;
}

// FIPS 46-3 tables, 1-based bit numbers as the standard prints them.
constexpr uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// S1..S8, row-major: S[row * 16 + column].
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Where FIPS block bit n (1..64, bit 1 the most significant of byte 0) lies in word form.
struct BitPos {
  int word;
  int bit;
};
constexpr BitPos block_bit(int n) {
  const int byte = (n - 1) / 8;
  return {byte / 4, 8 * (byte % 4) + 7 - (n - 1) % 8};
}
constexpr int lowest_bit(u32 x) {
  int i = 0;
  while (i < 32 && ((x >> i) & 1u) == 0) ++i;
  return i;
}

// Position, in the rotated round form, of bit k (1..32) of the half in `word` after the
// initial permutation (word 0 holds R, word 1 holds L).
constexpr int half_bit(int word, int k) {
  // Output bit (32 * (1 - word) + k) of IP comes from input bit kIp[...]: L is output bits
  // 1..32, R 33..64.
  const int out = word == 1 ? k : 32 + k;
  const BitPos in = block_bit(kIp[out - 1]);
  u32 w[2] = {0, 0};
  w[in.word] = 1u << in.bit;
  initial_perm(w[0], w[1]);
  return lowest_bit(rotl(w[word], 3));
}

// R bit feeding input j (0..5, the standard's b1..b6) of S-box s (0..7) through E.
constexpr int e_bit(int s, int j) { return (4 * s + j + 31) % 32 + 1; }

// The round word (0: u = R ^ k0, 1: t = rotr(R ^ k1, 4)) and bit position at which S-box s's
// input j is read by the look-up that serves it; table index = 2 * byte + word.
struct SboxInput {
  int table;
  int pos_in_round_word;  // bit of k0 or k1
};
constexpr SboxInput sbox_input(int s, int j) {
  const int pr = half_bit(0, e_bit(s, j));
  for (int word = 0; word < 2; ++word) {
    for (int byte = 0; byte < 4; ++byte) {
      // The six index bits of this look-up are bits 2..7 of the byte; for t, each lies 4 bits
      // higher in R.
      bool all = true;
      for (int jj = 0; jj < 6 && all; ++jj) {
        const int p = half_bit(0, e_bit(s, jj));
        const int q = word == 0 ? p : (p + 28) % 32;
        all = q >= 8 * byte + 2 && q <= 8 * byte + 7;
      }
      if (all) return {2 * byte + word, pr};  // k0 and k1 meet R unrotated
    }
  }
  return {-1, -1};
}

constexpr std::array<std::array<u32, 64>, 8> make_sp() {
  std::array<std::array<u32, 64>, 8> sp{};
  for (int s = 0; s < 8; ++s) {
    const int table = sbox_input(s, 0).table;
    const int word = table & 1;
    const int byte = table >> 1;
    for (int idx = 0; idx < 64; ++idx) {
      // The bit at index position i (0..5) is round-word bit 8*byte + 2 + i.
      int b[6] = {};
      for (int j = 0; j < 6; ++j) {
        const int p = half_bit(0, e_bit(s, j));
        const int q = word == 0 ? p : (p + 28) % 32;
        b[j] = (idx >> (q - 8 * byte - 2)) & 1;
      }
      const int row = 2 * b[0] + b[5];
      const int col = 8 * b[1] + 4 * b[2] + 2 * b[3] + b[4];
      const int v = kS[s][row * 16 + col];
      u32 out = 0;
      // S-box s's output bit o (0..3, most significant first) is f input bit 4s+o+1; P moves
      // f input bit kP[m] to f output bit m+1, which is XORed into the other half's bit m+1.
      for (int m = 0; m < 32; ++m) {
        const int src = kP[m] - 1;
        if (src / 4 == s && ((v >> (3 - src % 4)) & 1)) out |= 1u << half_bit(1, m + 1);
      }
      sp[table][idx] = out;
    }
  }
  return sp;
}

// Where C bit i / D bit i (1..28) lies in c / d after PC-1 (both registers rotate right for the
// standard's left shifts, so C1 sits in bit 0).
constexpr int cd_bit(int half, int i) {
  const int keybit = kPc1[28 * half + i - 1];
  const BitPos in = block_bit(keybit);
  u32 w[2] = {0, 0};
  w[in.word] = 1u << in.bit;
  pc1(w[0], w[1]);
  return lowest_bit(w[half]);
}

// Where subkey bit m (1..48, input j of S-box (m-1)/6) lies in the round entry: word and bit.
constexpr BitPos subkey_bit(int m) {
  const int s = (m - 1) / 6, j = (m - 1) % 6;
  const SboxInput in = sbox_input(s, j);
  return {in.table & 1, in.pos_in_round_word};
}

// The index bit positions of the eight key-table look-ups, as (register bit, index bit).
constexpr int kKeyIdx[8][6] = {
    {0, 1, 2, 3, 4, 5}, {6, 7, 9, 10, 11, 12},  {13, 14, 15, 16, 18, 19}, {20, 22, 23, 25, 26, 27},
    {0, 1, 2, 3, 4, 5}, {7, 8, 10, 11, 12, 13}, {15, 16, 17, 18, 19, 20}, {21, 22, 23, 24, 26, 27}};

// The s/t bit that reaches round-entry (word, bit): word 0 = rotl((t << 16) | (s & 0xffff), 2),
// word 1 = rotl((s >> 16) | (t & 0xffff0000), 6). Answers (is_t, bit).
constexpr BitPos st_bit(BitPos target) {
  if (target.word == 0) {
    const int p = (target.bit + 30) % 32;
    return p < 16 ? BitPos{0, p} : BitPos{1, p - 16};
  }
  const int p = (target.bit + 26) % 32;
  return p < 16 ? BitPos{0, p + 16} : BitPos{1, p};
}

constexpr std::array<std::array<u32, 64>, 8> make_skb() {
  // Which C/D bit sits in each register bit, and where each subkey bit lands, computed once so
  // the table stays within every compiler's constant-evaluation limits.
  int cd_of_reg[2][32] = {};
  for (int half = 0; half < 2; ++half)
    for (int cd = 1; cd <= 28; ++cd) cd_of_reg[half][cd_bit(half, cd)] = cd;
  BitPos st_of_subkey[48] = {};
  for (int m = 0; m < 48; ++m) st_of_subkey[m] = st_bit(subkey_bit(m + 1));
  std::array<std::array<u32, 64>, 8> skb{};
  for (int tbl = 0; tbl < 8; ++tbl) {
    const int half = tbl / 4;
    for (int idx = 0; idx < 64; ++idx) {
      u32 out = 0;
      for (int i = 0; i < 6; ++i) {
        if (((idx >> i) & 1) == 0) continue;
        // Index bit i comes from register bit r, which holds C/D bit cd.
        const int cd = cd_of_reg[half][kKeyIdx[tbl][i]];
        if (cd == 0) continue;
        for (int m = 0; m < 48; ++m) {
          if (kPc2[m] != 28 * half + cd) continue;
          const BitPos st = st_of_subkey[m];
          if (st.word == half) out |= 1u << st.bit;
        }
      }
      skb[tbl][idx] = out;
    }
  }
  return skb;
}

constexpr bool halves_alike() {
  for (int k = 1; k <= 32; ++k)
    if (half_bit(0, k) != half_bit(1, k)) return false;
  return true;
}
// Both registers hold C_i / D_i in bit i-1, so the standard's left shifts are right rotations.
constexpr bool cd_in_order() {
  for (int h = 0; h < 2; ++h)
    for (int i = 1; i <= 28; ++i)
      if (cd_bit(h, i) != i - 1) return false;
  return true;
}
static_assert(halves_alike());
static_assert(cd_in_order());

inline constexpr auto kSp = make_sp();
inline constexpr auto kSkb = make_skb();

static_assert(kSp[0][0] == 0x02080800u && kSp[0][1] == 0x00080000u && kSp[0][2] == 0x02000002u &&
              kSp[0][3] == 0x02080802u);
static_assert(kSp[7][0] == 0x20800080u && kSp[7][1] == 0x20820000u && kSp[7][2] == 0x00020080u &&
              kSp[7][3] == 0x00000000u);
static_assert(kSkb[0][0] == 0 && kSkb[0][1] == 0x10u && kSkb[0][2] == 0x20000000u &&
              kSkb[0][3] == 0x20000010u);
static_assert(kSkb[4][0] == 0 && kSkb[4][1] == 0x10000000u && kSkb[4][2] == 0x00010000u &&
              kSkb[4][3] == 0x10010000u);

// 1 where a round's shift is two positions.
constexpr uint8_t kShifts2[16] = {0, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0};

}  // namespace tsrl::des
