// Table-driven AES (FIPS 197): key set-up and the block routines. The only tables are the S-box
// and its inverse; (Inv)MixColumns is computed on four packed bytes at a time.
//
// Not constant time: the S-box look-ups are indexed by key and data bytes. The
// vector-permutation routines (vpaes.cc) are the constant-time choice.
#include <array>
#include <cstdint>

#include "crypto/aes/gf256.h"
#include "internal/modes.h"
#include "tessrel/aes.h"

namespace {

using tsrl::modes::load_be32;
using tsrl::modes::store_be32;

constexpr std::array<uint8_t, 256> kSbox = tsrl::aes::gf::make_sbox();
constexpr std::array<uint8_t, 256> kInvSbox = tsrl::aes::gf::make_inv_sbox();
static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xed && kSbox[0xff] == 0x16);

constexpr uint32_t kRcon[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                                0x20000000, 0x40000000, 0x80000000, 0x1b000000, 0x36000000};

constexpr uint32_t rotl32(uint32_t w, int n) { return (w << n) | (w >> (32 - n)); }

// One doubling in GF(2^8) of each of the four packed bytes.
constexpr uint32_t dbl(uint32_t w) {
  const uint32_t m = w & 0x80808080u;
  return ((w & 0x7f7f7f7fu) << 1) ^ ((m - (m >> 7)) & 0x1b1b1b1bu);
}

constexpr uint32_t mix_column(uint32_t w) {
  const uint32_t r8 = rotl32(w, 8);
  return dbl(w ^ r8) ^ r8 ^ rotl32(w, 16) ^ rotl32(w, 24);
}

constexpr uint32_t inv_mix_column(uint32_t w) {
  const uint32_t x2 = dbl(w), x4 = dbl(x2), x8 = dbl(x4);
  const uint32_t x9 = x8 ^ w, x11 = x9 ^ x2, x13 = x9 ^ x4, x14 = x8 ^ x4 ^ x2;
  return x14 ^ rotl32(x13, 16) ^ rotl32(x9, 24) ^ rotl32(x11, 8);
}
static_assert(mix_column(0xdb135345u) == 0x8e4da1bcu);  // FIPS 197 test column
static_assert(inv_mix_column(0x8e4da1bcu) == 0xdb135345u);

uint32_t sub_word(uint32_t w) {
  return (uint32_t{kSbox[w >> 24]} << 24) | (uint32_t{kSbox[(w >> 16) & 0xff]} << 16) |
         (uint32_t{kSbox[(w >> 8) & 0xff]} << 8) | kSbox[w & 0xff];
}

// SubBytes and ShiftRows together: row r of column c comes from column c + r (c - r for the
// inverse).
inline uint32_t sub_shift(const uint8_t* box, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return (uint32_t{box[a >> 24]} << 24) | (uint32_t{box[(b >> 16) & 0xff]} << 16) |
         (uint32_t{box[(c >> 8) & 0xff]} << 8) | box[d & 0xff];
}

}  // namespace

extern "C" {

int AES_set_encrypt_key(const unsigned char* userKey, const int bits, AES_KEY* key) {
  if (!userKey || !key) return -1;
  if (bits != 128 && bits != 192 && bits != 256) return -2;
  const int nk = bits / 32;
  const int rounds = nk + 6;
  uint32_t* w = key->round_keys;
  for (int i = 0; i < nk; ++i) w[i] = load_be32(userKey + 4 * i);
  const int total = 4 * (rounds + 1);
  for (int i = nk; i < total; ++i) {
    uint32_t t = w[i - 1];
    if (i % nk == 0)
      t = sub_word(rotl32(t, 8)) ^ kRcon[i / nk - 1];
    else if (nk == 8 && i % 8 == 4)
      t = sub_word(t);
    w[i] = w[i - nk] ^ t;
  }
  key->rounds = rounds;
  return 0;
}

int AES_set_decrypt_key(const unsigned char* userKey, const int bits, AES_KEY* key) {
  const int status = AES_set_encrypt_key(userKey, bits, key);
  if (status < 0) return status;
  uint32_t* rk = key->round_keys;
  const int rounds = key->rounds;
  for (int i = 0, j = 4 * rounds; i < j; i += 4, j -= 4)
    for (int k = 0; k < 4; ++k) {
      const uint32_t t = rk[i + k];
      rk[i + k] = rk[j + k];
      rk[j + k] = t;
    }
  for (int i = 4; i < 4 * rounds; ++i) rk[i] = inv_mix_column(rk[i]);
  return 0;
}

void AES_encrypt(const unsigned char* in, unsigned char* out, const AES_KEY* key) {
  const uint32_t* rk = key->round_keys;
  // The whole block is loaded before anything is stored, so in and out may be the same.
  uint32_t s0 = load_be32(in) ^ rk[0], s1 = load_be32(in + 4) ^ rk[1];
  uint32_t s2 = load_be32(in + 8) ^ rk[2], s3 = load_be32(in + 12) ^ rk[3];
  const uint8_t* box = kSbox.data();
  for (int r = 1;; ++r) {
    rk += 4;
    uint32_t t0 = sub_shift(box, s0, s1, s2, s3), t1 = sub_shift(box, s1, s2, s3, s0);
    uint32_t t2 = sub_shift(box, s2, s3, s0, s1), t3 = sub_shift(box, s3, s0, s1, s2);
    if (r == key->rounds) {
      s0 = t0 ^ rk[0];
      s1 = t1 ^ rk[1];
      s2 = t2 ^ rk[2];
      s3 = t3 ^ rk[3];
      break;
    }
    s0 = mix_column(t0) ^ rk[0];
    s1 = mix_column(t1) ^ rk[1];
    s2 = mix_column(t2) ^ rk[2];
    s3 = mix_column(t3) ^ rk[3];
  }
  store_be32(out, s0);
  store_be32(out + 4, s1);
  store_be32(out + 8, s2);
  store_be32(out + 12, s3);
}

void AES_decrypt(const unsigned char* in, unsigned char* out, const AES_KEY* key) {
  const uint32_t* rk = key->round_keys;
  uint32_t s0 = load_be32(in) ^ rk[0], s1 = load_be32(in + 4) ^ rk[1];
  uint32_t s2 = load_be32(in + 8) ^ rk[2], s3 = load_be32(in + 12) ^ rk[3];
  const uint8_t* box = kInvSbox.data();
  for (int r = 1;; ++r) {
    rk += 4;
    uint32_t t0 = sub_shift(box, s0, s3, s2, s1), t1 = sub_shift(box, s1, s0, s3, s2);
    uint32_t t2 = sub_shift(box, s2, s1, s0, s3), t3 = sub_shift(box, s3, s2, s1, s0);
    if (r == key->rounds) {
      s0 = t0 ^ rk[0];
      s1 = t1 ^ rk[1];
      s2 = t2 ^ rk[2];
      s3 = t3 ^ rk[3];
      break;
    }
    s0 = inv_mix_column(t0) ^ rk[0];
    s1 = inv_mix_column(t1) ^ rk[1];
    s2 = inv_mix_column(t2) ^ rk[2];
    s3 = inv_mix_column(t3) ^ rk[3];
  }
  store_be32(out, s0);
  store_be32(out + 4, s1);
  store_be32(out + 8, s2);
  store_be32(out + 12, s3);
}

}  // extern "C"
