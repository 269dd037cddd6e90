// Camellia (RFC 3713), table-driven on 64-bit halves. The F-function's S-boxes and its
// P-function are eight 256-entry tables of 64-bit words, so each F is eight look-ups and their
// XOR. The look-ups index by key- and data-dependent bytes: this code is not constant time
// against an observer of the cache.
#include "internal/camellia.h"

#include <array>
#include <bit>
#include <cstring>

#include "internal/byte_order.h"
#include "internal/constant_time.h"
#include "internal/wiped.h"

namespace {

// RFC 3713 section 2.4.4, SBOX1.
constexpr uint8_t kSbox1[256] = {
    112, 130, 44,  236, 179, 39,  192, 229, 228, 133, 87,  53,  234, 12,  174, 65,  35,  239, 107,
    147, 69,  25,  165, 33,  237, 14,  79,  78,  29,  101, 146, 189, 134, 184, 175, 143, 124, 235,
    31,  206, 62,  48,  220, 95,  94,  197, 11,  26,  166, 225, 57,  202, 213, 71,  93,  61,  217,
    1,   90,  214, 81,  86,  108, 77,  139, 13,  154, 102, 251, 204, 176, 45,  116, 18,  43,  32,
    240, 177, 132, 153, 223, 76,  203, 194, 52,  126, 118, 5,   109, 183, 169, 49,  209, 23,  4,
    215, 20,  88,  58,  97,  222, 27,  17,  28,  50,  15,  156, 22,  83,  24,  242, 34,  254, 68,
    207, 178, 195, 181, 122, 145, 36,  8,   232, 168, 96,  252, 105, 80,  170, 208, 160, 125, 161,
    137, 98,  151, 84,  91,  30,  149, 224, 255, 100, 210, 16,  196, 0,   72,  163, 247, 117, 219,
    138, 3,   230, 218, 9,   63,  221, 148, 135, 92,  131, 2,   205, 74,  144, 51,  115, 103, 246,
    243, 157, 127, 191, 226, 82,  155, 216, 38,  200, 55,  198, 59,  129, 150, 111, 75,  19,  190,
    99,  46,  233, 121, 167, 140, 159, 110, 188, 142, 41,  245, 249, 182, 47,  253, 180, 89,  120,
    152, 6,   106, 231, 70,  113, 186, 212, 37,  171, 66,  136, 162, 141, 250, 114, 7,   185, 85,
    248, 238, 172, 10,  54,  73,  42,  104, 60,  56,  241, 164, 64,  40,  211, 123, 187, 201, 67,
    193, 21,  227, 173, 244, 119, 199, 128, 158};

constexpr bool is_permutation() {
  bool seen[256] = {};
  for (uint8_t v : kSbox1) {
    if (seen[v]) return false;
    seen[v] = true;
  }
  return true;
}
static_assert(is_permutation());

constexpr uint8_t rotl8(uint8_t x, int n) {
  return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}
// SBOX2, SBOX3 and SBOX4 from SBOX1 (RFC 3713 section 2.4.4).
constexpr uint8_t s1(int x) { return kSbox1[x]; }
constexpr uint8_t s2(int x) { return rotl8(kSbox1[x], 1); }
constexpr uint8_t s3(int x) { return rotl8(kSbox1[x], 7); }
constexpr uint8_t s4(int x) { return kSbox1[rotl8(static_cast<uint8_t>(x), 1)]; }
static_assert(s2(0) == 224 && s3(0) == 56 && s4(0) == 112 && s4(1) == 44);

constexpr uint32_t rotl(uint32_t x, int n) { return n == 0 ? x : (x << n) | (x >> (32 - n)); }

// The P-function (RFC 3713 section 2.4.1) on the eight S-box outputs t1..t8.
constexpr uint64_t p_function(const uint8_t t[8]) {
  const uint8_t y[8] = {
      static_cast<uint8_t>(t[0] ^ t[2] ^ t[3] ^ t[5] ^ t[6] ^ t[7]),
      static_cast<uint8_t>(t[0] ^ t[1] ^ t[3] ^ t[4] ^ t[6] ^ t[7]),
      static_cast<uint8_t>(t[0] ^ t[1] ^ t[2] ^ t[4] ^ t[5] ^ t[7]),
      static_cast<uint8_t>(t[1] ^ t[2] ^ t[3] ^ t[4] ^ t[5] ^ t[6]),
      static_cast<uint8_t>(t[0] ^ t[1] ^ t[5] ^ t[6] ^ t[7]),
      static_cast<uint8_t>(t[1] ^ t[2] ^ t[4] ^ t[6] ^ t[7]),
      static_cast<uint8_t>(t[2] ^ t[3] ^ t[4] ^ t[5] ^ t[7]),
      static_cast<uint8_t>(t[0] ^ t[3] ^ t[4] ^ t[5] ^ t[6]),
  };
  uint64_t r = 0;
  for (uint8_t b : y) r = (r << 8) | b;
  return r;
}

// The S-box of each input byte of F: t1 and t8 SBOX1, t2 and t5 SBOX2, t3 and t6 SBOX3, t4 and
// t7 SBOX4.
constexpr uint8_t sbox_of_byte(int i, int x) {
  constexpr int kWhich[8] = {1, 2, 3, 4, 2, 3, 4, 1};
  switch (kWhich[i]) {
    case 1:
      return s1(x);
    case 2:
      return s2(x);
    case 3:
      return s3(x);
    default:
      return s4(x);
  }
}

// The spread tables: P is linear, so F is the XOR over the input bytes of P applied to each
// S-box output alone, and one look-up of a 64-bit entry gives that contribution to all eight
// output bytes. Table i serves byte i of the input, byte 0 the most significant.
using Spread = std::array<std::array<uint64_t, 256>, 8>;
constexpr Spread make_spread() {
  Spread t{};
  for (int i = 0; i < 8; ++i)
    for (int x = 0; x < 256; ++x) {
      uint8_t bytes[8] = {};
      bytes[i] = sbox_of_byte(i, x);
      t[i][x] = p_function(bytes);
    }
  return t;
}
constexpr Spread kSp = make_spread();

// F(X, k) (RFC 3713 section 2.4.1) on the 64-bit X ^ k: eight look-ups and their XOR. The
// bytes are the low and second byte of each 32-bit half and of its upper 16 bits, which takes
// fewer shifts than one shift a byte. The look-ups of each half are summed on their own and the
// barrier keeps the compiler from folding the two sums into one chain of eight: the round waits
// for four XORs after its look-ups, not seven.
[[gnu::always_inline]] constexpr uint64_t f(uint64_t x) {
  const auto hi = static_cast<uint32_t>(x >> 32), lo = static_cast<uint32_t>(x);
  const uint32_t hi_top = hi >> 16, lo_top = lo >> 16;
  const auto t = [](int i, uint32_t v) { return kSp[i][v & 0xff]; };
  const uint64_t from_hi = (t(0, hi_top >> 8) ^ t(1, hi_top)) ^ (t(2, hi >> 8) ^ t(3, hi));
  const uint64_t from_lo = (t(4, lo_top >> 8) ^ t(5, lo_top)) ^ (t(6, lo >> 8) ^ t(7, lo));
  return tsrl::ct::value_barrier(from_hi) ^ tsrl::ct::value_barrier(from_lo);
}

// The F-function byte by byte as RFC 3713 section 2.4.1 writes it, to pin the tables.
constexpr uint64_t f_reference(uint64_t x, uint64_t k) {
  x ^= k;
  uint8_t t[8];
  for (int i = 0; i < 8; ++i) t[i] = static_cast<uint8_t>(x >> (56 - 8 * i));
  t[0] = s1(t[0]), t[1] = s2(t[1]), t[2] = s3(t[2]), t[3] = s4(t[3]);
  t[4] = s2(t[4]), t[5] = s3(t[5]), t[6] = s4(t[6]), t[7] = s1(t[7]);
  return p_function(t);
}
constexpr bool f_matches(uint64_t x, uint64_t k) { return f(x ^ k) == f_reference(x, k); }
static_assert(f_matches(0x0123456789abcdefull, 0) && f_matches(0, 0xa09e667f3bcc908bull) &&
              f_matches(0xfedcba9876543210ull, 0x10e527fade682d1dull) &&
              f_matches(0xffffffffffffffffull, 0x8000000000000001ull));

// A subkey or state half of two table words, the first the more significant: one 64-bit load,
// its halves swapped on a little-endian host.
[[gnu::always_inline]] inline uint64_t half(const uint32_t* w) {
  uint64_t v;
  std::memcpy(&v, w, sizeof(v));
  if constexpr (std::endian::native == std::endian::little) v = (v << 32) | (v >> 32);
  return v;
}

// RFC 3713 section 2.2, Sigma1 .. Sigma6, each as two words.
constexpr uint32_t kSigma[12] = {0xa09e667fu, 0x3bcc908bu, 0xb67ae858u, 0x4caa73b2u,
                                 0xc6ef372fu, 0xe94f82beu, 0x54ff53a5u, 0xf1d36f1cu,
                                 0x10e527fau, 0xde682d1du, 0xb05688c2u, 0xb3e6c1fdu};

// FL and FL^-1 (RFC 3713 sections 2.4.2 and 2.4.3) on a 64-bit half given as two words.
[[gnu::always_inline]] inline void fl(uint32_t& x1, uint32_t& x2, uint32_t k1, uint32_t k2) {
  x2 ^= rotl(x1 & k1, 1);
  x1 ^= x2 | k2;
}
[[gnu::always_inline]] inline void fl_inv(uint32_t& y1, uint32_t& y2, uint32_t k1, uint32_t k2) {
  y1 ^= y2 | k2;
  y2 ^= rotl(y1 & k1, 1);
}

// FL^-1 on a 64-bit half (FL is taken with the next round's key, below).
[[gnu::always_inline]] inline void fl_inv(uint64_t& y, const uint32_t* k) {
  uint32_t y1 = static_cast<uint32_t>(y >> 32), y2 = static_cast<uint32_t>(y);
  fl_inv(y1, y2, k[0], k[1]);
  y = (uint64_t{y1} << 32) | y2;
}

// Two Feistel rounds with the F-function: D2 ^= F(D1, ka); D1 ^= F(D2, kb).
[[gnu::always_inline]] inline void two_rounds(uint64_t& d1, uint64_t& d2, const uint32_t* ka,
                                              const uint32_t* kb) {
  d2 ^= f(d1 ^ half(ka));
  d1 ^= f(d2 ^ half(kb));
}

// One Feistel round of six in a row: target ^= F(x), where x is the round's input with its key
// added. The next round's input, the target with the next key, is formed from the target's old
// value while F runs, so that it is one XOR after F's result; the barrier keeps the compiler from
// moving the key XOR after it.
[[gnu::always_inline]] inline uint64_t chained_round(uint64_t x, uint64_t& target,
                                                     const uint32_t* next_key) {
  const uint64_t next = tsrl::ct::value_barrier(target ^ half(next_key));
  const uint64_t fx = f(x);
  target ^= fx;
  return next ^ fx;
}

// Six rounds, D2 ^= F(D1 ^ k0), D1 ^= F(D2 ^ k1), ..., with the subkeys at key(0) .. key(5);
// x is the first round's input, D1 ^ k0.
template <typename Key>
[[gnu::always_inline]] inline void six_rounds(uint64_t& d1, uint64_t& d2, uint64_t x, Key key) {
  x = chained_round(x, d2, key(1));
  x = chained_round(x, d1, key(2));
  x = chained_round(x, d2, key(3));
  x = chained_round(x, d1, key(4));
  x = chained_round(x, d2, key(5));
  d1 ^= f(x);
}

// FL on d, returning d with the subkey kx added, the next round's input: formed from FL's two
// words, so that the round need not wait for them to be joined into d first.
[[gnu::always_inline]] inline uint64_t fl_then_key(uint64_t& d, const uint32_t* k,
                                                   const uint32_t* kx) {
  uint32_t x1 = static_cast<uint32_t>(d >> 32), x2 = static_cast<uint32_t>(d);
  fl(x1, x2, k[0], k[1]);
  d = (uint64_t{x1} << 32) | x2;
  return (uint64_t{x1 ^ kx[0]} << 32) | (x2 ^ kx[1]);
}

// The same on the state as four words (the key schedule's form).
void two_rounds(uint32_t s[4], const uint32_t* ka, const uint32_t* kb) {
  uint64_t d1 = half(s), d2 = half(s + 2);
  two_rounds(d1, d2, ka, kb);
  s[0] = static_cast<uint32_t>(d1 >> 32);
  s[1] = static_cast<uint32_t>(d1);
  s[2] = static_cast<uint32_t>(d2 >> 32);
  s[3] = static_cast<uint32_t>(d2);
}

// A 128-bit value x (four words, most significant first) rotated left by n bits.
struct Quad {
  uint32_t w[4];
};
Quad rot128(const Quad& x, int n) {
  const int words = n / 32, bits = n % 32;
  Quad r{};
  for (int i = 0; i < 4; ++i) {
    const uint32_t hi = x.w[(i + words) % 4], lo = x.w[(i + words + 1) % 4];
    r.w[i] = bits == 0 ? hi : (hi << bits) | (lo >> (32 - bits));
  }
  return r;
}

// Writes the left (high) or right (low) 64 bits of x <<< n at table[at], table[at + 1].
enum Half { kLeft = 0, kRight = 2 };
void put(uint32_t* table, int at, const Quad& x, int n, Half h) {
  const Quad r = rot128(x, n);
  table[at] = r.w[h];
  table[at + 1] = r.w[h + 1];
}

// One subkey: its place in the table, its source value, the rotation and the half.
struct Subkey {
  int8_t at;
  int8_t source;  // 0 KL, 1 KR, 2 KA, 3 KB
  int8_t rot;
  Half half;
};

// RFC 3713 section 2.2, the subkeys for 128-bit keys in table order: kw1 kw2, k1..k6, ke1 ke2,
// k7..k12, ke3 ke4, k13..k18, kw3 kw4.
constexpr Subkey kSubkeys128[] = {
    {0, 0, 0, kLeft},    {2, 0, 0, kRight},    {4, 2, 0, kLeft},    {6, 2, 0, kRight},
    {8, 0, 15, kLeft},   {10, 0, 15, kRight},  {12, 2, 15, kLeft},  {14, 2, 15, kRight},
    {16, 2, 30, kLeft},  {18, 2, 30, kRight},  {20, 0, 45, kLeft},  {22, 0, 45, kRight},
    {24, 2, 45, kLeft},  {26, 0, 60, kRight},  {28, 2, 60, kLeft},  {30, 2, 60, kRight},
    {32, 0, 77, kLeft},  {34, 0, 77, kRight},  {36, 0, 94, kLeft},  {38, 0, 94, kRight},
    {40, 2, 94, kLeft},  {42, 2, 94, kRight},  {44, 0, 111, kLeft}, {46, 0, 111, kRight},
    {48, 2, 111, kLeft}, {50, 2, 111, kRight},
};

// The same for 192- and 256-bit keys: kw1 kw2, k1..k6, ke1 ke2, k7..k12, ke3 ke4, k13..k18,
// ke5 ke6, k19..k24, kw3 kw4.
constexpr Subkey kSubkeys256[] = {
    {0, 0, 0, kLeft},    {2, 0, 0, kRight},    {4, 3, 0, kLeft},    {6, 3, 0, kRight},
    {8, 1, 15, kLeft},   {10, 1, 15, kRight},  {12, 2, 15, kLeft},  {14, 2, 15, kRight},
    {16, 1, 30, kLeft},  {18, 1, 30, kRight},  {20, 3, 30, kLeft},  {22, 3, 30, kRight},
    {24, 0, 45, kLeft},  {26, 0, 45, kRight},  {28, 2, 45, kLeft},  {30, 2, 45, kRight},
    {32, 0, 60, kLeft},  {34, 0, 60, kRight},  {36, 1, 60, kLeft},  {38, 1, 60, kRight},
    {40, 3, 60, kLeft},  {42, 3, 60, kRight},  {44, 0, 77, kLeft},  {46, 0, 77, kRight},
    {48, 2, 77, kLeft},  {50, 2, 77, kRight},  {52, 1, 94, kLeft},  {54, 1, 94, kRight},
    {56, 2, 94, kLeft},  {58, 2, 94, kRight},  {60, 0, 111, kLeft}, {62, 0, 111, kRight},
    {64, 3, 111, kLeft}, {66, 3, 111, kRight},
};

}  // namespace

int tsrl_camellia_keygen(int key_bits, const unsigned char* key,
                         uint32_t table[kCamelliaTableWords]) {
  tsrl::Wiped<Quad, 4> k;  // KL, KR, KA, KB
  for (Quad& q : k.v) q = Quad{};
  for (int i = 0; i < 4; ++i) k[0].w[i] = tsrl::bytes::load_be32(key + 4 * i);
  if (key_bits == 192) {
    k[1].w[0] = tsrl::bytes::load_be32(key + 16);
    k[1].w[1] = tsrl::bytes::load_be32(key + 20);
    k[1].w[2] = ~k[1].w[0];
    k[1].w[3] = ~k[1].w[1];
  } else if (key_bits != 128) {
    for (int i = 0; i < 4; ++i) k[1].w[i] = tsrl::bytes::load_be32(key + 16 + 4 * i);
  }
  // KA (and KB) by the F-function rounds of RFC 3713 section 2.2.
  tsrl::Wiped<uint32_t, 4> s;
  for (int i = 0; i < 4; ++i) s[i] = k[0].w[i] ^ k[1].w[i];
  two_rounds(s, kSigma, kSigma + 2);
  for (int i = 0; i < 4; ++i) s[i] ^= k[0].w[i];
  two_rounds(s, kSigma + 4, kSigma + 6);
  for (int i = 0; i < 4; ++i) k[2].w[i] = s[i];
  const bool long_key = key_bits != 128;
  if (long_key) {
    for (int i = 0; i < 4; ++i) s[i] = k[2].w[i] ^ k[1].w[i];
    two_rounds(s, kSigma + 8, kSigma + 10);
    for (int i = 0; i < 4; ++i) k[3].w[i] = s[i];
  }
  if (long_key) {
    for (const Subkey& sk : kSubkeys256) put(table, sk.at, k[sk.source], sk.rot, sk.half);
  } else {
    for (const Subkey& sk : kSubkeys128) put(table, sk.at, k[sk.source], sk.rot, sk.half);
  }
  return long_key ? 4 : 3;
}

namespace {

// The block functions for a fixed number of grand rounds, so that the loop unrolls and every
// subkey offset is a constant. Encryption takes the block's halves in and leaves the
// ciphertext's halves (d1 the more significant).
template <int G>
[[gnu::always_inline]] inline void encrypt_halves(uint64_t& d1, uint64_t& d2,
                                                  const uint32_t* table) {
  const uint32_t* k = table;
  d1 ^= half(k);
  d2 ^= half(k + 2);
  k += 4;
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    uint64_t x;
    if (g > 0) {
      x = fl_then_key(d1, k, k + 4);
      fl_inv(d2, k + 2);
      k += 4;
    } else {
      x = d1 ^ half(k);
    }
    six_rounds(d1, d2, x, [k](int i) { return k + 2 * i; });
    k += 12;
  }
  // k is at word 16 x grand rounds: kw3 kw4; the halves leave swapped.
  const uint64_t c1 = d2 ^ half(k);
  d2 = d1 ^ half(k + 2);
  d1 = c1;
}

template <int G>
void encrypt_rounds(const unsigned char in[16], const uint32_t* table, unsigned char out[16]) {
  uint64_t d1 = tsrl::bytes::load_be64(in), d2 = tsrl::bytes::load_be64(in + 8);
  encrypt_halves<G>(d1, d2, table);
  tsrl::bytes::store_be64(out, d1);
  tsrl::bytes::store_be64(out + 8, d2);
}

// CBC encryption with the chaining value kept in the two halves between blocks.
template <int G>
void cbc_encrypt(const unsigned char* in, unsigned char* out, size_t blocks, const uint32_t* table,
                 unsigned char iv[16]) {
  uint64_t c1 = tsrl::bytes::load_be64(iv), c2 = tsrl::bytes::load_be64(iv + 8);
  for (size_t i = 0; i < blocks; ++i, in += 16, out += 16) {
    c1 ^= tsrl::bytes::load_be64(in);
    c2 ^= tsrl::bytes::load_be64(in + 8);
    encrypt_halves<G>(c1, c2, table);
    tsrl::bytes::store_be64(out, c1);
    tsrl::bytes::store_be64(out + 8, c2);
  }
  tsrl::bytes::store_be64(iv, c1);
  tsrl::bytes::store_be64(iv + 8, c2);
}

// The subkeys in reverse order (RFC 3713 section 2.3.3): kw3 kw4 first, each grand round's six
// subkeys backwards, FL with the second and FL^-1 with the first of each ke pair, kw1 kw2 last.
template <int G>
void decrypt_rounds(const unsigned char in[16], const uint32_t* table, unsigned char out[16]) {
  const uint32_t* k = table + 16 * G;
  uint64_t d1 = tsrl::bytes::load_be64(in) ^ half(k);
  uint64_t d2 = tsrl::bytes::load_be64(in + 8) ^ half(k + 2);
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    uint64_t x;
    if (g > 0) {
      k -= 4;
      x = fl_then_key(d1, k + 2, k - 2);
      fl_inv(d2, k);
    } else {
      x = d1 ^ half(k - 2);
    }
    k -= 12;
    six_rounds(d1, d2, x, [k](int i) { return k + 10 - 2 * i; });
  }
  tsrl::bytes::store_be64(out, d2 ^ half(table));
  tsrl::bytes::store_be64(out + 8, d1 ^ half(table + 2));
}

}  // namespace

// The key schedule gives 3 grand rounds for 128-bit keys and 4 for longer ones; the table holds
// no more than 4, so any count other than 3 runs 4.
void tsrl_camellia_encrypt_rounds(int grand_rounds, const unsigned char in[16],
                                  const uint32_t table[kCamelliaTableWords],
                                  unsigned char out[16]) {
  if (grand_rounds == 3)
    encrypt_rounds<3>(in, table, out);
  else
    encrypt_rounds<4>(in, table, out);
}

void tsrl_camellia_cbc_encrypt_rounds(int grand_rounds, const unsigned char* in, unsigned char* out,
                                      size_t blocks, const uint32_t table[kCamelliaTableWords],
                                      unsigned char iv[16]) {
  if (grand_rounds == 3)
    cbc_encrypt<3>(in, out, blocks, table, iv);
  else
    cbc_encrypt<4>(in, out, blocks, table, iv);
}

void tsrl_camellia_decrypt_rounds(int grand_rounds, const unsigned char in[16],
                                  const uint32_t table[kCamelliaTableWords],
                                  unsigned char out[16]) {
  if (grand_rounds == 3)
    decrypt_rounds<3>(in, table, out);
  else
    decrypt_rounds<4>(in, table, out);
}

void tsrl_camellia_encrypt_block(int key_bits, const unsigned char in[16],
                                 const uint32_t table[kCamelliaTableWords], unsigned char out[16]) {
  tsrl_camellia_encrypt_rounds(key_bits == 128 ? 3 : 4, in, table, out);
}

void tsrl_camellia_decrypt_block(int key_bits, const unsigned char in[16],
                                 const uint32_t table[kCamelliaTableWords], unsigned char out[16]) {
  tsrl_camellia_decrypt_rounds(key_bits == 128 ? 3 : 4, in, table, out);
}
