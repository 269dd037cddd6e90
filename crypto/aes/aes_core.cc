// Table-driven AES (FIPS 197): key set-up and the block routines. An inner round is sixteen
// look-ups in four 1 KiB tables per direction whose words hold an S-box output already multiplied
// by its (Inv)MixColumns column, so SubBytes, ShiftRows and (Inv)MixColumns cost one look-up and
// one XOR per byte; the last round uses the plain S-box and its inverse.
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

// Round tables: kEnc[k][x] is column k of MixColumns times S(x), as a big-endian word;
// kDec[k][x] the same for InvMixColumns and S^-1(x). Tables 1 to 3 are table 0 rotated right by
// 8, 16 and 24 bits, one per byte position of the input column.
using RoundTables = std::array<std::array<uint32_t, 256>, 4>;

constexpr uint32_t pack(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d;
}

constexpr RoundTables spread(const std::array<uint32_t, 256>& t0) {
  RoundTables t{};
  for (int x = 0; x < 256; ++x) {
    t[0][x] = t0[x];
    for (int k = 1; k < 4; ++k) t[k][x] = rotl32(t0[x], 32 - 8 * k);
  }
  return t;
}

constexpr RoundTables make_enc_tables() {
  namespace gf = tsrl::aes::gf;
  std::array<uint32_t, 256> t0{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t v = kSbox[x];
    t0[x] = pack(gf::mul(v, 2), v, v, gf::mul(v, 3));
  }
  return spread(t0);
}

constexpr RoundTables make_dec_tables() {
  namespace gf = tsrl::aes::gf;
  std::array<uint32_t, 256> t0{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t v = kInvSbox[x];
    t0[x] = pack(gf::mul(v, 14), gf::mul(v, 9), gf::mul(v, 13), gf::mul(v, 11));
  }
  return spread(t0);
}

constexpr RoundTables kEnc = make_enc_tables();
constexpr RoundTables kDec = make_dec_tables();
static_assert(kEnc[0][0x00] == 0xc66363a5u && kEnc[1][0x00] == 0xa5c66363u);
// A round-table column agrees with the computed MixColumns of the same S-box outputs.
static_assert((kEnc[0][0xd4] ^ kEnc[1][0xbf] ^ kEnc[2][0x5d] ^ kEnc[3][0x30]) ==
              mix_column(pack(kSbox[0xd4], kSbox[0xbf], kSbox[0x5d], kSbox[0x30])));
static_assert((kDec[0][0x12] ^ kDec[1][0x34] ^ kDec[2][0x56] ^ kDec[3][0x78]) ==
              inv_mix_column(pack(kInvSbox[0x12], kInvSbox[0x34], kInvSbox[0x56], kInvSbox[0x78])));

// One inner round column: row r of the output column comes from input column (c + r) for
// encryption ((c - r) for decryption), which the caller expresses by the order of a, b, c, d.
inline uint32_t round_column(const RoundTables& t, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                             uint32_t rk) {
  return t[0][a >> 24] ^ t[1][(b >> 16) & 0xff] ^ t[2][(c >> 8) & 0xff] ^ t[3][d & 0xff] ^ rk;
}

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

// The FIPS 197 key expansion (section 5.2) for Nk key words, a row of Nk words at a time: the
// position within the row is known at compile time, so no division by Nk is left.
template <int Nk>
void expand_key(const unsigned char* user, uint32_t* w) {
  constexpr int kTotal = 4 * (Nk + 7);
  for (int i = 0; i < Nk; ++i) w[i] = load_be32(user + 4 * i);
  for (int i = Nk, round = 0; i < kTotal; i += Nk, ++round) {
#pragma GCC unroll 8
    for (int j = 0; j < Nk; ++j) {
      if (i + j == kTotal) break;  // the last row of a 192- or 256-bit key is partial
      uint32_t t = w[i + j - 1];
      if (j == 0)
        t = sub_word(rotl32(t, 8)) ^ kRcon[round];
      else if (Nk == 8 && j == 4)
        t = sub_word(t);
      w[i + j] = w[i + j - Nk] ^ t;
    }
  }
}

}  // namespace

extern "C" {

int AES_set_encrypt_key(const unsigned char* userKey, const int bits, AES_KEY* key) {
  if (!userKey || !key) return -1;
  switch (bits) {
    case 128:
      expand_key<4>(userKey, key->round_keys);
      break;
    case 192:
      expand_key<6>(userKey, key->round_keys);
      break;
    case 256:
      expand_key<8>(userKey, key->round_keys);
      break;
    default:
      return -2;
  }
  key->rounds = bits / 32 + 6;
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
  for (int r = 1; r < key->rounds; ++r) {
    rk += 4;
    const uint32_t t0 = round_column(kEnc, s0, s1, s2, s3, rk[0]);
    const uint32_t t1 = round_column(kEnc, s1, s2, s3, s0, rk[1]);
    const uint32_t t2 = round_column(kEnc, s2, s3, s0, s1, rk[2]);
    s3 = round_column(kEnc, s3, s0, s1, s2, rk[3]);
    s0 = t0;
    s1 = t1;
    s2 = t2;
  }
  rk += 4;
  const uint8_t* box = kSbox.data();
  store_be32(out, sub_shift(box, s0, s1, s2, s3) ^ rk[0]);
  store_be32(out + 4, sub_shift(box, s1, s2, s3, s0) ^ rk[1]);
  store_be32(out + 8, sub_shift(box, s2, s3, s0, s1) ^ rk[2]);
  store_be32(out + 12, sub_shift(box, s3, s0, s1, s2) ^ rk[3]);
}

void AES_decrypt(const unsigned char* in, unsigned char* out, const AES_KEY* key) {
  const uint32_t* rk = key->round_keys;
  uint32_t s0 = load_be32(in) ^ rk[0], s1 = load_be32(in + 4) ^ rk[1];
  uint32_t s2 = load_be32(in + 8) ^ rk[2], s3 = load_be32(in + 12) ^ rk[3];
  for (int r = 1; r < key->rounds; ++r) {
    rk += 4;
    const uint32_t t0 = round_column(kDec, s0, s3, s2, s1, rk[0]);
    const uint32_t t1 = round_column(kDec, s1, s0, s3, s2, rk[1]);
    const uint32_t t2 = round_column(kDec, s2, s1, s0, s3, rk[2]);
    s3 = round_column(kDec, s3, s2, s1, s0, rk[3]);
    s0 = t0;
    s1 = t1;
    s2 = t2;
  }
  rk += 4;
  const uint8_t* box = kInvSbox.data();
  // Every word is formed before the first store, so in and out may be the same.
  const uint32_t o0 = sub_shift(box, s0, s3, s2, s1) ^ rk[0];
  const uint32_t o1 = sub_shift(box, s1, s0, s3, s2) ^ rk[1];
  const uint32_t o2 = sub_shift(box, s2, s1, s0, s3) ^ rk[2];
  const uint32_t o3 = sub_shift(box, s3, s2, s1, s0) ^ rk[3];
  store_be32(out, o0);
  store_be32(out + 4, o1);
  store_be32(out + 8, o2);
  store_be32(out + 12, o3);
}

}  // extern "C"
