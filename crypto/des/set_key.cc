// The DES key schedule with its parity and weak-key tests (FIPS 46-3, FIPS 74).
#include <cstring>

#include "des_local.h"
#include "des_tables.h"
#include "internal/constant_time.h"
#include "tessrel/crypto.h"

namespace {

using tsrl::des::kSkb;
using tsrl::des::u32;

// The 4 weak and 12 semi-weak keys of FIPS 74, with odd parity.
constexpr unsigned char kWeakKeys[16][8] = {{0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
                                            {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
                                            {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
                                            {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
                                            {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE},
                                            {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
                                            {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1},
                                            {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
                                            {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1},
                                            {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
                                            {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE},
                                            {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
                                            {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E},
                                            {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
                                            {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE},
                                            {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1}};

// Maps a byte to the one with the same upper seven bits and an odd number of ones. The old lowest
// bit is ignored: 0x03 has a single one above it, so it becomes 0x02.
constexpr std::array<unsigned char, 256> make_odd_parity() {
  std::array<unsigned char, 256> t{};
  for (int b = 0; b < 256; ++b) {
    int ones = 0;
    for (int i = 1; i < 8; ++i) ones += (b >> i) & 1;
    t[b] = static_cast<unsigned char>((b & 0xfe) | ((ones & 1) ^ 1));
  }
  return t;
}
constexpr auto kOddParity = make_odd_parity();
static_assert(kOddParity[0x00] == 0x01 && kOddParity[0x01] == 0x01 && kOddParity[0x02] == 0x02 &&
              kOddParity[0x03] == 0x02 && kOddParity[0xFE] == 0xFE);

// DES_is_weak_key compares whole bytes, so a table entry with a wrong parity bit would never match
// a key of odd parity. This is checked at compile time.
constexpr bool weak_keys_odd() {
  for (const auto& k : kWeakKeys)
    for (unsigned char b : k)
      if (kOddParity[b] != b) return false;
  return true;
}
static_assert(weak_keys_odd());

}  // namespace

extern "C" {

// Returns 1 if all eight bytes have odd parity, otherwise 0, without branching on the key.
int DES_check_key_parity(const_DES_cblock* key) {
  unsigned int mask = ~0u;
  for (int i = 0; i < 8; ++i) {
    const unsigned int b = (*key)[i];
    // Folds the even-numbered bits into bit 0 and the odd-numbered ones into bit 1; the next step
    // joins the two.
    unsigned int p = b ^ (b >> 2) ^ (b >> 4) ^ (b >> 6);
    p = (p ^ (p >> 1)) & 1u;
    // An odd byte gives all ones and an even byte gives zero, so one even byte clears the mask for
    // good.
    mask &= 0u - p;
  }
  return static_cast<int>(mask & 1u);
}

void DES_set_odd_parity(DES_cblock* key) {
  for (int i = 0; i < 8; ++i) (*key)[i] = kOddParity[(*key)[i]];
}

// Goes through all 16 entries even after a match. Parity bits count: a key of eight zero bytes is
// not found, though it differs from the first entry only in parity.
int DES_is_weak_key(const_DES_cblock* key) {
  int found = 0;
  for (const auto& weak : kWeakKeys) found |= CRYPTO_memcmp(weak, *key, 8) == 0;
  return found;
}

// Fills the 16 round keys from two 28-bit halves that are rotated further in each round. Neither
// parity nor weakness is tested here.
void DES_set_key_unchecked(const_DES_cblock* key, DES_key_schedule* schedule) {
  u32 c = tsrl::bytes::load_le32(*key);
  u32 d = tsrl::bytes::load_le32(*key + 4);
  tsrl::des::pc1(c, d);
  for (int i = 0; i < 16; ++i) {
    if (tsrl::des::kShifts2[i]) {
      c = (c >> 2) | (c << 26);
      d = (d >> 2) | (d << 26);
    } else {
      c = (c >> 1) | (c << 27);
      d = (d >> 1) | (d << 27);
    }
    // The left shifts carry bits beyond the 28 that a half has; left in place, they would come
    // back in later rotations.
    c &= 0x0fffffffu;
    d &= 0x0fffffffu;
    // Each index gathers six bits of a half. The positions passed over, 8, 17, 21 and 24 of c and
    // 6, 9, 14 and 25 of d, are those that the second permuted choice drops.
    const u32 s = kSkb[0][c & 0x3f] | kSkb[1][((c >> 6) & 0x03) | ((c >> 7) & 0x3c)] |
                  kSkb[2][((c >> 13) & 0x0f) | ((c >> 14) & 0x30)] |
                  kSkb[3][((c >> 20) & 0x01) | ((c >> 21) & 0x06) | ((c >> 22) & 0x38)];
    const u32 t = kSkb[4][d & 0x3f] | kSkb[5][((d >> 7) & 0x03) | ((d >> 8) & 0x3c)] |
                  kSkb[6][(d >> 15) & 0x3f] | kSkb[7][((d >> 21) & 0x0f) | ((d >> 22) & 0x30)];
    // The first word takes the low halves of s and t, the second the high halves. F_ROUND turns
    // its second word right by 4, so the rotation by 6 leaves 2, the same offset as in the first
    // word.
    schedule->ks[i].deslong[0] = tsrl::des::rotl((t << 16) | (s & 0xffffu), 2);
    schedule->ks[i].deslong[1] = tsrl::des::rotl((s >> 16) | (t & 0xffff0000u), 6);
  }
}

// On -1 or -2 the schedule is not written. A weak key with wrong parity bits yields -1.
int DES_set_key_checked(const_DES_cblock* key, DES_key_schedule* schedule) {
  if (!DES_check_key_parity(key)) return -1;
  if (DES_is_weak_key(key)) return -2;
  DES_set_key_unchecked(key, schedule);
  return 0;
}

// Unlike DES_set_key_checked, this fills the schedule whatever the tests say, and the result only
// reports them. The table holds odd-parity keys only, so a key is never both weak and of bad
// parity.
int DES_set_key(const_DES_cblock* key, DES_key_schedule* schedule) {
  const int parity = DES_check_key_parity(key);
  const int weak = DES_is_weak_key(key);
  DES_set_key_unchecked(key, schedule);
  if (weak) return -2;
  return parity ? 0 : -1;
}

int DES_key_sched(const_DES_cblock* key, DES_key_schedule* schedule) {
  return DES_set_key(key, schedule);
}

}  // extern "C"
