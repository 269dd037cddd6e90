// Scalars modulo L = 2^252 + 27742317777372353535851937790883648493 on 21-bit signed limbs in
// 64-bit integers: 2^252 = -(L - 2^252) (mod L) folds the high limbs down, six constants at a
// time. Straight arithmetic on fixed limbs: constant time.
#include <cstdint>
#include <cstring>

#include "internal/byte_order.h"
#include "internal/curve25519.h"

namespace {

constexpr int64_t kMask21 = (int64_t{1} << 21) - 1;
// -(L - 2^252) in signed 21-bit limbs.
constexpr int64_t kFold[6] = {666643, 470296, 654183, -997805, 136657, -683901};

// The 21-bit limbs of a little-endian string of 32 or 64 bytes, the top limb taking the bits that
// remain (25 or 29). One padded copy serves every limb's 8-byte load.
void to_limbs(int64_t* out, const unsigned char* s, size_t len) {
  unsigned char buf[64 + 8] = {};
  std::memcpy(buf, s, len);
  const int count = static_cast<int>(len * 8) / 21;
  for (int i = 0; i < count; ++i) {
    const int start = 21 * i;
    const int bits = i == count - 1 ? static_cast<int>(len * 8) - start : 21;
    const uint64_t x = tsrl::bytes::load_le64(buf + start / 8);
    out[i] = static_cast<int64_t>((x >> (start % 8)) & ((uint64_t{1} << bits) - 1));
  }
  TESSREL_cleanse(buf, sizeof buf);
}

void fold(int64_t* s, int k) {
  for (int t = 0; t < 6; ++t) s[k - 12 + t] += s[k] * kFold[t];
  s[k] = 0;
}

void carry_round(int64_t* s, int i) {
  const int64_t c = (s[i] + (int64_t{1} << 20)) >> 21;
  s[i + 1] += c;
  s[i] -= c * (int64_t{1} << 21);
}

void carry_plain(int64_t* s, int i) {
  const int64_t c = s[i] >> 21;
  s[i + 1] += c;
  s[i] -= c * (int64_t{1} << 21);
}

// Reduces 24 limbs (the value below 2^512 or a product) into 12 canonical limbs below L and
// packs them.
void reduce_limbs(int64_t* s, unsigned char* out) {
  for (int k = 23; k >= 18; --k) fold(s, k);
  for (int i = 6; i <= 16; i += 2) carry_round(s, i);
  for (int i = 7; i <= 15; i += 2) carry_round(s, i);
  for (int k = 17; k >= 12; --k) fold(s, k);
  for (int i = 0; i <= 10; i += 2) carry_round(s, i);
  for (int i = 1; i <= 11; i += 2) carry_round(s, i);
  fold(s, 12);
  for (int i = 0; i <= 11; ++i) carry_plain(s, i);
  fold(s, 12);
  for (int i = 0; i <= 10; ++i) carry_plain(s, i);
  // 12 limbs of 21 bits into 32 bytes.
  uint64_t acc = 0;
  int bits = 0, pos = 0;
  unsigned char tmp[36] = {};
  // Limb 11 keeps its carry: the value may reach 2^252 (L itself is above it).
  for (int i = 0; i < 12; ++i) {
    acc |= static_cast<uint64_t>(i == 11 ? s[i] : s[i] & kMask21) << bits;
    bits += 21;
    while (bits >= 32) {
      tsrl::bytes::store_le32(tmp + pos, static_cast<uint32_t>(acc));
      pos += 4;
      acc >>= 32;
      bits -= 32;
    }
  }
  tsrl::bytes::store_le32(tmp + pos, static_cast<uint32_t>(acc));
  for (int i = 0; i < 32; ++i) out[i] = tmp[i];
  TESSREL_cleanse(tmp, sizeof tmp);
}

}  // namespace

void sc25519_reduce(unsigned char* s) {
  int64_t t[24];
  to_limbs(t, s, 64);
  reduce_limbs(t, s);
  TESSREL_cleanse(t, sizeof t);
}

void sc25519_muladd(unsigned char* s, const unsigned char* a, const unsigned char* b,
                    const unsigned char* c) {
  int64_t al[12], bl[12], t[24] = {};
  to_limbs(al, a, 32);
  to_limbs(bl, b, 32);
  to_limbs(t, c, 32);
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 12; ++j) t[i + j] += al[i] * bl[j];
  }
  for (int i = 0; i <= 22; i += 2) carry_round(t, i);
  for (int i = 1; i <= 21; i += 2) carry_round(t, i);
  reduce_limbs(t, s);
  TESSREL_cleanse(al, sizeof al);
  TESSREL_cleanse(bl, sizeof bl);
  TESSREL_cleanse(t, sizeof t);
}
