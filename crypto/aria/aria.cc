// ARIA (RFC 5794), 32-bit table-driven. The state is four big-endian words. Four word tables
// hold each S-box output spread over the byte lanes of the first step of the diffusion layer, so
// one look-up per byte does the substitution and that step; the rest of the diffusion layer A is
// word XORs, a byte permutation within words and the XORs again:
//   A = MM . P . MM . M
// with M the in-word step (each byte the XOR of the other three), MM the word mixing below and P
// the permutation that leaves word 0 and reorders the bytes of words 1, 2, 3 as badc, cdab, dcba.
// The look-ups index by key- and data-dependent bytes: this code is not constant time against an
// observer of the cache.
#include "internal/aria.h"

#include <array>

#include "crypto/aes/gf256.h"
#include "internal/byte_order.h"
#include "internal/wiped.h"

namespace {

namespace gf = tsrl::aes::gf;

// SB1 is the AES S-box; SB2(x) = B . x^247 + 0xe2 over the AES field, B given by the images of
// the basis bits 0x01, 0x02, ..., 0x80; SB3 and SB4 are the inverses of SB1 and SB2.
constexpr uint8_t kSb2Columns[8] = {0xac, 0xc5, 0x12, 0xcf, 0x5b, 0x5f, 0x85, 0xee};
constexpr uint8_t sb2(uint8_t x) {
  const uint8_t y = gf::pow(x, 247);
  uint8_t r = 0xe2;
  for (int i = 0; i < 8; ++i)
    if ((y >> i) & 1) r ^= kSb2Columns[i];
  return r;
}

struct Sboxes {
  std::array<uint8_t, 256> sb1, sb2, sb3, sb4;
};
constexpr Sboxes make_sboxes() {
  Sboxes s{};
  for (int x = 0; x < 256; ++x) {
    s.sb1[x] = gf::sbox(static_cast<uint8_t>(x));
    s.sb2[x] = sb2(static_cast<uint8_t>(x));
  }
  for (int x = 0; x < 256; ++x) {
    s.sb3[s.sb1[x]] = static_cast<uint8_t>(x);
    s.sb4[s.sb2[x]] = static_cast<uint8_t>(x);
  }
  return s;
}
constexpr Sboxes kS = make_sboxes();
// RFC 5794 section 2.4.2: the corners of the SB2 table and its inverse.
static_assert(kS.sb2[0x00] == 0xe2 && kS.sb2[0x01] == 0x4e && kS.sb2[0x0f] == 0xd1 &&
              kS.sb2[0x80] == 0xec && kS.sb2[0xf0] == 0xed && kS.sb2[0xff] == 0x81);
static_assert(kS.sb4[0x00] == 0x30 && kS.sb3[0x00] == 0x52 && kS.sb1[0x00] == 0x63);

// The spread tables: SB1 in the three low bytes, SB2 in all but the second-highest, SB3 in all
// but the second-lowest, SB4 in all but the lowest.
struct Tables {
  std::array<uint32_t, 256> s1, s2, x1, x2;
};
constexpr Tables make_tables() {
  Tables t{};
  for (int x = 0; x < 256; ++x) {
    t.s1[x] = uint32_t{kS.sb1[x]} * 0x00010101u;
    t.s2[x] = uint32_t{kS.sb2[x]} * 0x01000101u;
    t.x1[x] = uint32_t{kS.sb3[x]} * 0x01010001u;
    t.x2[x] = uint32_t{kS.sb4[x]} * 0x01010100u;
  }
  return t;
}
constexpr Tables kT = make_tables();

constexpr uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Substitution type 1 (SB1 SB2 SB3 SB4 on each word's bytes, most significant first) or type 2
// (SB3 SB4 SB1 SB2), followed by M.
constexpr uint32_t sl1_m(uint32_t w) {
  return kT.s1[w >> 24] ^ kT.s2[(w >> 16) & 0xff] ^ kT.x1[(w >> 8) & 0xff] ^ kT.x2[w & 0xff];
}
constexpr uint32_t sl2_m(uint32_t w) {
  return kT.x1[w >> 24] ^ kT.x2[(w >> 16) & 0xff] ^ kT.s1[(w >> 8) & 0xff] ^ kT.s2[w & 0xff];
}
// M alone: each byte becomes the XOR of the other three.
constexpr uint32_t m_only(uint32_t w) {
  const uint32_t all = w ^ rotr(w, 8) ^ rotr(w, 16) ^ rotr(w, 24);
  return all ^ w;
}

constexpr void mm(uint32_t t[4]) {
  t[1] ^= t[2];
  t[2] ^= t[3];
  t[0] ^= t[1];
  t[3] ^= t[1];
  t[2] ^= t[0];
  t[1] ^= t[2];
}
constexpr void p(uint32_t t[4]) {
  t[1] = ((t[1] << 8) & 0xff00ff00u) | ((t[1] >> 8) & 0x00ff00ffu);
  t[2] = rotr(t[2], 16);
  t[3] = __builtin_bswap32(t[3]);
}
// The diffusion layer after the in-word step.
constexpr void a_rest(uint32_t t[4]) {
  mm(t);
  p(t);
  mm(t);
}
constexpr void a(uint32_t t[4]) {
  for (int i = 0; i < 4; ++i) t[i] = m_only(t[i]);
  a_rest(t);
}

// A byte by byte as RFC 5794 section 2.4.3 writes it, to pin the word form.
constexpr uint8_t kARows[16][7] = {
    {3, 4, 6, 8, 9, 13, 14},   {2, 5, 7, 8, 9, 12, 15},  {1, 4, 6, 10, 11, 12, 15},
    {0, 5, 7, 10, 11, 13, 14}, {0, 2, 5, 8, 11, 14, 15}, {1, 3, 4, 9, 10, 14, 15},
    {0, 2, 7, 9, 10, 12, 13},  {1, 3, 6, 8, 11, 12, 13}, {0, 1, 4, 7, 10, 13, 15},
    {0, 1, 5, 6, 11, 12, 14},  {2, 3, 5, 6, 8, 13, 15},  {2, 3, 4, 7, 9, 12, 14},
    {1, 2, 6, 7, 9, 11, 12},   {0, 3, 6, 7, 8, 10, 13},  {0, 3, 4, 5, 9, 11, 14},
    {1, 2, 4, 5, 8, 10, 15}};
constexpr bool a_matches(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  uint32_t t[4] = {w0, w1, w2, w3};
  uint8_t x[16] = {};
  for (int i = 0; i < 16; ++i) x[i] = static_cast<uint8_t>(t[i / 4] >> (24 - 8 * (i % 4)));
  a(t);
  for (int i = 0; i < 16; ++i) {
    uint8_t y = 0;
    for (uint8_t j : kARows[i]) y ^= x[j];
    if (y != static_cast<uint8_t>(t[i / 4] >> (24 - 8 * (i % 4)))) return false;
  }
  return true;
}
static_assert(a_matches(0x00010203u, 0x04050607u, 0x08090a0bu, 0x0c0d0e0fu) &&
              a_matches(0x80000000u, 0, 0, 1) &&
              a_matches(0xdeadbeefu, 0x01234567u, 0x89abcdefu, 0xfedcba98u));

// The odd and even round functions of RFC 5794 section 2.4.1 on a 128-bit value.
constexpr void fo(uint32_t t[4], const uint32_t k[4]) {
  for (int i = 0; i < 4; ++i) t[i] = sl1_m(t[i] ^ k[i]);
  a_rest(t);
}
// With the spread tables laid out for type 1, the type-2 look-ups give M's lanes turned by two
// bytes; MM and P commute with that turn, so FE turns every word back at the end.
constexpr void fe(uint32_t t[4], const uint32_t k[4]) {
  for (int i = 0; i < 4; ++i) t[i] = sl2_m(t[i] ^ k[i]);
  a_rest(t);
  for (int i = 0; i < 4; ++i) t[i] = rotr(t[i], 16);
}

// FO and FE byte by byte (RFC 5794 sections 2.4.1 to 2.4.3), to pin the word forms.
constexpr bool round_matches(bool odd, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  uint32_t t[4] = {w0, w1, w2, w3};
  constexpr uint32_t kZero[4] = {};
  uint8_t x[16] = {};
  for (int i = 0; i < 16; ++i) {
    const auto b = static_cast<uint8_t>(t[i / 4] >> (24 - 8 * (i % 4)));
    const int box = (i + (odd ? 0 : 2)) % 4;
    x[i] = box == 0 ? kS.sb1[b] : box == 1 ? kS.sb2[b] : box == 2 ? kS.sb3[b] : kS.sb4[b];
  }
  if (odd)
    fo(t, kZero);
  else
    fe(t, kZero);
  for (int i = 0; i < 16; ++i) {
    uint8_t y = 0;
    for (uint8_t j : kARows[i]) y ^= x[j];
    if (y != static_cast<uint8_t>(t[i / 4] >> (24 - 8 * (i % 4)))) return false;
  }
  return true;
}
static_assert(round_matches(true, 0x00010203u, 0x04050607u, 0x08090a0bu, 0x0c0d0e0fu) &&
              round_matches(false, 0x00010203u, 0x04050607u, 0x08090a0bu, 0x0c0d0e0fu) &&
              round_matches(true, 0xdeadbeefu, 0x01234567u, 0x89abcdefu, 0xfedcba98u) &&
              round_matches(false, 0xdeadbeefu, 0x01234567u, 0x89abcdefu, 0xfedcba98u));

// RFC 5794 section 2.2: CK1, CK2, CK3 stored as CK1 CK2 CK3 CK1 CK2, so that the three entries
// from (key bits - 128) / 64 are the constants of the key length.
constexpr uint32_t kCk[5][4] = {{0x517cc1b7u, 0x27220a94u, 0xfe13abe8u, 0xfa9a6ee0u},
                                {0x6db14accu, 0x9e21c820u, 0xff28b1d5u, 0xef5de2b0u},
                                {0xdb92371du, 0x2126e970u, 0x03249775u, 0x04e8c90eu},
                                {0x517cc1b7u, 0x27220a94u, 0xfe13abe8u, 0xfa9a6ee0u},
                                {0x6db14accu, 0x9e21c820u, 0xff28b1d5u, 0xef5de2b0u}};

// out = x ^ (y >>> n) over 128 bits, n in 1..127.
void xor_rotr128(uint32_t out[4], const uint32_t x[4], const uint32_t y[4], int n) {
  const int words = n / 32, bits = n % 32;
  for (int i = 0; i < 4; ++i) {
    const uint32_t hi = y[(i - words + 4) % 4], lo = y[(i - words + 3) % 4];
    const uint32_t r = bits == 0 ? hi : (hi >> bits) | (lo << (32 - bits));
    out[i] = x[i] ^ r;
  }
}

}  // namespace

int tsrl_aria_set_encrypt_key(const unsigned char* user_key, int bits, ARIA_KEY* key) {
  if (user_key == nullptr || key == nullptr) return -1;
  if (bits != 128 && bits != 192 && bits != 256) return -2;
  const int nbytes = bits / 8;
  tsrl::Wiped<uint32_t, 16> w;  // W0 W1 W2 W3, four words each
  tsrl::Wiped<uint32_t, 4> kr;
  for (int i = 0; i < 4; ++i) kr[i] = 0;
  for (int i = 0; i < 4; ++i) w[i] = tsrl::bytes::load_be32(user_key + 4 * i);
  for (int i = 0; i < (nbytes - 16) / 4; ++i) kr[i] = tsrl::bytes::load_be32(user_key + 16 + 4 * i);
  const uint32_t(*ck)[4] = kCk + (bits - 128) / 64;
  uint32_t* w0 = w + 0;
  uint32_t* w1 = w + 4;
  uint32_t* w2 = w + 8;
  uint32_t* w3 = w + 12;
  for (int i = 0; i < 4; ++i) w1[i] = w0[i];
  fo(w1, ck[0]);
  for (int i = 0; i < 4; ++i) w1[i] ^= kr[i], w2[i] = w1[i];
  fe(w2, ck[1]);
  for (int i = 0; i < 4; ++i) w2[i] ^= w0[i], w3[i] = w2[i];
  fo(w3, ck[2]);
  for (int i = 0; i < 4; ++i) w3[i] ^= w1[i];

  // RFC 5794 section 2.2: ek(4j + i + 1) = W(i) ^ (W(i + 1) >>> r) for i = 0..3 (W4 = W0 and
  // the roles of the last pair reversed), r = 19, 31, 128 - 61, 128 - 31, then ek17.
  constexpr int kRot[5] = {19, 31, 128 - 61, 128 - 31, 128 - 19};
  const uint32_t* ws[4] = {w0, w1, w2, w3};
  key->rounds = static_cast<uint32_t>((bits + 256) / 32);
  for (uint32_t r = 0; r <= key->rounds; ++r) {
    const int i = static_cast<int>(r % 4);
    const int n = kRot[r / 4];
    if (i < 3)
      xor_rotr128(key->round_keys[r], ws[i], ws[i + 1], n);
    else
      xor_rotr128(key->round_keys[r], w3, w0, n);
  }
  return 0;
}

int tsrl_aria_set_decrypt_key(const unsigned char* user_key, int bits, ARIA_KEY* key) {
  const int ret = tsrl_aria_set_encrypt_key(user_key, bits, key);
  if (ret != 0) return ret;
  // RFC 5794 section 2.4: dk1 = ek(n+1), dk(i) = A(ek(n+2-i)), dk(n+1) = ek1.
  auto& rk = key->round_keys;
  const uint32_t n = key->rounds;
  for (int j = 0; j < 4; ++j) {
    const uint32_t t = rk[0][j];
    rk[0][j] = rk[n][j];
    rk[n][j] = t;
  }
  for (uint32_t i = 1, k = n - 1; i < k; ++i, --k) {
    tsrl::Wiped<uint32_t, 4> lo, hi;
    for (int j = 0; j < 4; ++j) lo[j] = rk[i][j], hi[j] = rk[k][j];
    a(lo);
    a(hi);
    for (int j = 0; j < 4; ++j) rk[i][j] = hi[j], rk[k][j] = lo[j];
  }
  a(rk[n / 2]);
  return 0;
}

void tsrl_aria_encrypt(const unsigned char* in, unsigned char* out, const void* vkey) {
  const auto* key = static_cast<const ARIA_KEY*>(vkey);
  if (in == nullptr || out == nullptr || key == nullptr) return;
  const uint32_t n = key->rounds;
  if (n != 12 && n != 14 && n != 16) return;
  const auto& rk = key->round_keys;
  uint32_t t[4];
  for (int i = 0; i < 4; ++i) t[i] = tsrl::bytes::load_be32(in + 4 * i);
  // Rounds 1 .. n - 1, two per step (odd then even).
  uint32_t r = 0;
  for (; r + 2 < n; r += 2) {
    fo(t, rk[r]);
    fe(t, rk[r + 1]);
  }
  fo(t, rk[r]);
  // The last round: substitution type 2 alone between round keys n and n + 1.
  const uint32_t* k = rk[n - 1];
  const uint32_t* kl = rk[n];
  for (int i = 0; i < 4; ++i) {
    const uint32_t v = t[i] ^ k[i];
    const uint32_t y = (kT.x1[v >> 24] & 0xff000000u) | (kT.x2[(v >> 16) & 0xff] & 0x00ff0000u) |
                       (kT.s1[(v >> 8) & 0xff] & 0x0000ff00u) | (kT.s2[v & 0xff] & 0x000000ffu);
    tsrl::bytes::store_be32(out + 4 * i, y ^ kl[i]);
  }
}
