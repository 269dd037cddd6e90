// The traditional salted DES password hash: 25 DES encryptions of the zero block under the
// password, with the salt exchanging bits of each round's input half.
#include "des_local.h"
#include "des_tables.h"
#include "tessrel/crypto.h"

namespace {

using tsrl::des::kSp;
using tsrl::des::u32;

// The index of a character is its six-bit value, in the order used by crypt, which differs from
// that of Base64.
constexpr char kAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Inverse of kAlphabet for its own characters, for example 'a' is 97 - 59 = 38. Other characters
// are not refused: they wrap modulo 256, so the result can exceed 63, as 1 - 46 gives 211.
constexpr u32 salt_value(unsigned char c) {
  if (c <= '9') return static_cast<u32>(c - 46) & 0xffu;
  if (c <= 'Z') return static_cast<u32>(c - 53) & 0xffu;
  return static_cast<u32>(c - 59) & 0xffu;
}
static_assert(salt_value('.') == 0 && salt_value('9') == 11 && salt_value('A') == 12 &&
              salt_value('z') == 63 && salt_value(1) == 211);

// Swaps bits between the two 16-bit halves of r before the key is added: u0 marks the places
// picked by e0 where the halves differ, and XOR with u0 and u0 << 16 flips both. With r = 4 and e0
// = 4, bit 2 moves to bit 18. The macro takes e0 and e1 from the scope around it.
#define F_ROUND(l, r, ks, i)                                                               \
  do {                                                                                     \
    const u32 sw = (r) ^ ((r) >> 16);                                                      \
    const u32 u0 = sw & e0;                                                                \
    const u32 t0 = sw & e1;                                                                \
    const u32 u = (r) ^ (ks).ks[i].deslong[0] ^ u0 ^ (u0 << 16);                           \
    const u32 t = tsrl::des::rotr((r) ^ (ks).ks[i].deslong[1] ^ t0 ^ (t0 << 16), 4);       \
    (l) ^= kSp[0][(u >> 2) & 0x3f] ^ kSp[2][(u >> 10) & 0x3f] ^ kSp[4][(u >> 18) & 0x3f] ^ \
           kSp[6][(u >> 26) & 0x3f] ^ kSp[1][(t >> 2) & 0x3f] ^ kSp[3][(t >> 10) & 0x3f] ^ \
           kSp[5][(t >> 18) & 0x3f] ^ kSp[7][(t >> 26) & 0x3f];                            \
  } while (0)

void fcrypt_body(DES_LONG out[2], const DES_key_schedule& ks, u32 e0, u32 e1) {
  // The initial permutation of a zero block is zero, so the rounds start directly.
  u32 l = 0, r = 0;
  for (int j = 0; j < 25; ++j) {
    for (int i = 0; i < 16; i += 2) {
      F_ROUND(l, r, ks, i);
      F_ROUND(r, l, ks, i + 1);
    }
    // Between two encryptions the final and initial permutations cancel out, which leaves just
    // this exchange of halves.
    const u32 t = l;
    l = r;
    r = t;
  }
  u32 w0 = tsrl::des::rotr(r, 3), w1 = tsrl::des::rotr(l, 3);
  tsrl::des::final_perm(w0, w1);
  out[0] = w0;
  out[1] = w1;
}

}  // namespace

extern "C" {

// The caller's ret needs 14 bytes: two of salt, eleven of hash and the terminator.
char* DES_fcrypt(const char* buf, const char* salt, char* ret) {
  const auto s0 = static_cast<unsigned char>(salt[0]);
  ret[0] = static_cast<char>(s0);
  // This test comes before salt[1] is read, so an empty salt is not read past its terminator.
  if (s0 == 0 || s0 > 127) return nullptr;
  const u32 e0 = salt_value(s0) << 2;
  const auto s1 = static_cast<unsigned char>(salt[1]);
  ret[1] = static_cast<char>(s1);
  if (s1 == 0 || s1 > 127) return nullptr;
  const u32 e1 = salt_value(s1) << 6;

  DES_cblock key = {0};
  // DES ignores the lowest bit of a key byte, so each character moves up by one. Characters after
  // the eighth have no effect, and a shorter password leaves zero bytes.
  for (int i = 0; i < 8 && buf[i] != '\0'; ++i)
    key[i] = static_cast<unsigned char>(static_cast<unsigned char>(buf[i]) << 1);
  DES_key_schedule ks;
  DES_set_key_unchecked(&key, &ks);
  DES_LONG out[2];
  fcrypt_body(out, ks, e0, e1);
  TESSREL_cleanse(&ks, sizeof(ks));
  TESSREL_cleanse(key, sizeof(key));

  unsigned char b[9];
  tsrl::des::store_block(out, b);
  // Eleven groups of six take 66 bits, two more than the block has; the last group gets its two
  // low bits from this zero byte.
  b[8] = 0;
  for (int g = 0; g < 11; ++g) {
    unsigned int v = 0;
    for (int k = 0; k < 6; ++k) {
      const int bit = 6 * g + k;
      v = (v << 1) | ((b[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    ret[2 + g] = kAlphabet[v];
  }
  ret[13] = '\0';
  return ret;
}

}  // extern "C"
