// SM4 (GB/T 32907-2016). The middle 24 rounds use four tables that fold the S-box and the
// linear transform L into one look-up per byte; the first and last four apply the S-box and L
// directly.
#include "internal/sm4.h"

#include <array>

#include "internal/byte_order.h"

namespace {

// Encrypts and decrypts single 16-byte blocks under a 128-bit key. tsrl_sm4_set_key expands the
// key into the 32 round keys of an SM4_KEY and has to run before either block function; both only
// read that schedule. They share crypt_block and differ just in the order in which they hand it
// the round keys. The look-up tables and schedule constants are derived and checked at compile
// time, so there is no run-time setup and no mutable global state.
constexpr uint8_t kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48};

// 256 entries without a repeat must cover every byte value, so a mistyped entry that duplicates
// another one stops the build.
constexpr bool is_permutation() {
  bool seen[256] = {};
  for (uint8_t v : kSbox) {
    if (seen[v]) return false;
    seen[v] = true;
  }
  return true;
}
static_assert(is_permutation());

// n must lie in 1..31: with n = 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
constexpr uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
constexpr uint32_t L(uint32_t b) {
  return b ^ rotl(b, 2) ^ rotl(b, 10) ^ rotl(b, 18) ^ rotl(b, 24);
}
// The key schedule's counterpart of L; mixing up the two would still compile but give wrong round
// keys.
constexpr uint32_t Lkey(uint32_t b) { return b ^ rotl(b, 13) ^ rotl(b, 23); }
constexpr uint32_t tau(uint32_t x) {
  return static_cast<uint32_t>(kSbox[x >> 24]) << 24 |
         static_cast<uint32_t>(kSbox[(x >> 16) & 0xff]) << 16 |
         static_cast<uint32_t>(kSbox[(x >> 8) & 0xff]) << 8 | kSbox[x & 0xff];
}

// kT[p][x] = L(S(x) << 8p).
constexpr std::array<std::array<uint32_t, 256>, 4> make_tables() {
  std::array<std::array<uint32_t, 256>, 4> t{};
  for (int p = 0; p < 4; ++p)
    for (int x = 0; x < 256; ++x) t[p][x] = L(static_cast<uint32_t>(kSbox[x]) << (8 * p));
  return t;
}
constexpr auto kT = make_tables();
// Byte p of the word selects from kT[p]: 0x04030201 has 1 in its lowest byte and 4 in its highest.
// The XOR of four look-ups equals L(tau(x)) because L is linear over XOR.
static_assert((kT[0][1] ^ kT[1][2] ^ kT[2][3] ^ kT[3][4]) == L(tau(0x04030201u)));

constexpr uint32_t kFk[4] = {0xA3B1BAC6u, 0x56AA3350u, 0x677D9197u, 0xB27022DCu};

constexpr std::array<uint32_t, 32> make_ck() {
  std::array<uint32_t, 32> ck{};
  for (int i = 0; i < 32; ++i) {
    uint32_t w = 0;
    // Byte j of word i, most significant first, is 7(4i + j) mod 256. For i = 31, j = 0 that is
    // 868 mod 256 = 100 = 0x64, the top byte of kCk[31].
    for (int j = 0; j < 4; ++j) w = (w << 8) | static_cast<uint32_t>(((4 * i + j) * 7) % 256);
    ck[i] = w;
  }
  return ck;
}
constexpr auto kCk = make_ck();
static_assert(kCk[0] == 0x00070e15u && kCk[31] == 0x646b7279u);

inline uint32_t t_slow(uint32_t x) { return L(tau(x)); }
inline uint32_t t_table(uint32_t x) {
  return kT[3][x >> 24] ^ kT[2][(x >> 16) & 0xff] ^ kT[1][(x >> 8) & 0xff] ^ kT[0][x & 0xff];
}

// Four rounds that overwrite the oldest word in place instead of shifting the state. Each line
// needs the words the lines above have just changed, so their order is fixed; after four rounds b0
// again holds the oldest word.
#define SM4_ROUNDS4(F, k0, k1, k2, k3) \
  do {                                 \
    b0 ^= F(b1 ^ b2 ^ b3 ^ (k0));      \
    b1 ^= F(b0 ^ b2 ^ b3 ^ (k1));      \
    b2 ^= F(b0 ^ b1 ^ b3 ^ (k2));      \
    b3 ^= F(b0 ^ b1 ^ b2 ^ (k3));      \
  } while (0)

// rk(i) gives the round key of round i.
template <class RoundKey>
void crypt_block(const unsigned char* in, unsigned char* out, RoundKey rk) {
  // The whole input is read before anything is written, so in and out may be the same buffer.
  uint32_t b0 = tsrl::bytes::load_be32(in), b1 = tsrl::bytes::load_be32(in + 4),
           b2 = tsrl::bytes::load_be32(in + 8), b3 = tsrl::bytes::load_be32(in + 12);
  SM4_ROUNDS4(t_slow, rk(0), rk(1), rk(2), rk(3));
  SM4_ROUNDS4(t_table, rk(4), rk(5), rk(6), rk(7));
  SM4_ROUNDS4(t_table, rk(8), rk(9), rk(10), rk(11));
  SM4_ROUNDS4(t_table, rk(12), rk(13), rk(14), rk(15));
  SM4_ROUNDS4(t_table, rk(16), rk(17), rk(18), rk(19));
  SM4_ROUNDS4(t_table, rk(20), rk(21), rk(22), rk(23));
  SM4_ROUNDS4(t_table, rk(24), rk(25), rk(26), rk(27));
  SM4_ROUNDS4(t_slow, rk(28), rk(29), rk(30), rk(31));
  // The words go out in reverse order. This is what lets the same rounds, run with the round keys
  // reversed, undo the encryption.
  tsrl::bytes::store_be32(out, b3);
  tsrl::bytes::store_be32(out + 4, b2);
  tsrl::bytes::store_be32(out + 8, b1);
  tsrl::bytes::store_be32(out + 12, b0);
}

}  // namespace

int tsrl_sm4_set_key(const unsigned char* key, SM4_KEY* ks) {
  uint32_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = tsrl::bytes::load_be32(key + 4 * i) ^ kFk[i];
  for (int i = 0; i < 32; ++i) {
    // k is a ring of the last four words: in round 5, k[1] is the oldest and is replaced, while
    // k[2], k[3] and k[0] feed the S-box.
    const uint32_t next =
        k[i % 4] ^ Lkey(tau(k[(i + 1) % 4] ^ k[(i + 2) % 4] ^ k[(i + 3) % 4] ^ kCk[i]));
    k[i % 4] = next;
    ks->rk[i] = next;
  }
  return 1;
}

void tsrl_sm4_encrypt(const unsigned char* in, unsigned char* out, const void* key) {
  const auto* ks = static_cast<const SM4_KEY*>(key);
  crypt_block(in, out, [ks](int i) { return ks->rk[i]; });
}

void tsrl_sm4_decrypt(const unsigned char* in, unsigned char* out, const void* key) {
  const auto* ks = static_cast<const SM4_KEY*>(key);
  crypt_block(in, out, [ks](int i) { return ks->rk[31 - i]; });
}
