// RC5-32 block encryption and decryption with the rounds written out (the 12- and 16-round
// tails chosen by one test), and ECB, CBC, 64-bit CFB and OFB on little-endian word form.
// The data-dependent rotations make this not constant time on processors without a
// constant-time rotate.
#include "internal/block64_modes.h"
#include "tessrel/rc5.h"

namespace {

using tsrl::block64::Order;

// The amount is cut to its low five bits, so 35 rotates by 3. Zero returns early because shifting
// a 32-bit word by 32 is undefined.
inline uint32_t rotl(uint32_t x, uint32_t n) {
  n &= 31;
  return n == 0 ? x : (x << n) | (x >> (32 - n));
}
inline uint32_t rotr(uint32_t x, uint32_t n) {
  n &= 31;
  return n == 0 ? x : (x >> n) | (x << (32 - n));
}

// Round k mixes in s[2k] and s[2k + 1]. The line for b must come second because it uses the new a.
// The expansion is two statements over the caller's a, b and s, so an unbraced if would guard only
// the first.
#define RC5_E(k)                   \
  a = rotl(a ^ b, b) + s[2 * (k)]; \
  b = rotl(b ^ a, a) + s[2 * (k) + 1]
// Undoes RC5_E by restoring b first, while a still holds the value that b was rotated by.
#define RC5_D(k)                       \
  b = rotr(b - s[2 * (k) + 1], a) ^ a; \
  a = rotr(a - s[2 * (k)], b) ^ b

struct Enc {
  const RC5_KEY* key;
  void operator()(uint32_t d[2]) const { RC5_encrypt(d, key); }
};
struct Dec {
  const RC5_KEY* key;
  void operator()(uint32_t d[2]) const { RC5_decrypt(d, key); }
};

}  // namespace

extern "C" {

void RC5_encrypt(RC5_32_INT* d, const RC5_KEY* key) {
  const uint32_t* s = key->data;
  uint32_t a = d[0] + s[0];
  uint32_t b = d[1] + s[1];
  RC5_E(1);
  RC5_E(2);
  RC5_E(3);
  RC5_E(4);
  RC5_E(5);
  RC5_E(6);
  RC5_E(7);
  RC5_E(8);
  // Any other rounds value stops after eight rounds, having used s[0] to s[17]; sixteen rounds
  // reach s[33].
  if (key->rounds == RC5_12_ROUNDS || key->rounds == RC5_16_ROUNDS) {
    RC5_E(9);
    RC5_E(10);
    RC5_E(11);
    RC5_E(12);
    if (key->rounds == RC5_16_ROUNDS) {
      RC5_E(13);
      RC5_E(14);
      RC5_E(15);
      RC5_E(16);
    }
  }
  d[0] = a;
  d[1] = b;
}

void RC5_decrypt(RC5_32_INT* d, const RC5_KEY* key) {
  const uint32_t* s = key->data;
  uint32_t a = d[0], b = d[1];
  // The count picks the entry point of a descending sequence: 16 starts at round 16, 12 at round
  // 12, anything else at round 8.
  if (key->rounds == RC5_16_ROUNDS) {
    RC5_D(16);
    RC5_D(15);
    RC5_D(14);
    RC5_D(13);
  }
  if (key->rounds == RC5_12_ROUNDS || key->rounds == RC5_16_ROUNDS) {
    RC5_D(12);
    RC5_D(11);
    RC5_D(10);
    RC5_D(9);
  }
  RC5_D(8);
  RC5_D(7);
  RC5_D(6);
  RC5_D(5);
  RC5_D(4);
  RC5_D(3);
  RC5_D(2);
  RC5_D(1);
  d[1] = b - s[1];
  d[0] = a - s[0];
}

void RC5_ecb_encrypt(const unsigned char* in, unsigned char* out, const RC5_KEY* key, int enc) {
  if (enc)
    tsrl::block64::ecb<Order::kLittle>(in, out, Enc{key});
  else
    tsrl::block64::ecb<Order::kLittle>(in, out, Dec{key});
}

void RC5_cbc_encrypt(const unsigned char* in, unsigned char* out, long length, const RC5_KEY* ks,
                     unsigned char* iv, int enc) {
  tsrl::block64::cbc<Order::kLittle>(in, out, length, iv, enc, Enc{ks}, Dec{ks});
}

void RC5_cfb64_encrypt(const unsigned char* in, unsigned char* out, long length,
                       const RC5_KEY* schedule, unsigned char* ivec, int* num, int enc) {
  // CFB runs the block cipher forward both to encrypt and to decrypt, so no Dec is passed.
  tsrl::block64::cfb64<Order::kLittle>(in, out, length, ivec, num, enc, Enc{schedule});
}

void RC5_ofb64_encrypt(const unsigned char* in, unsigned char* out, long length,
                       const RC5_KEY* schedule, unsigned char* ivec, int* num) {
  // OFB XORs the same key stream either way, hence no enc argument.
  tsrl::block64::ofb64<Order::kLittle>(in, out, length, ivec, num, Enc{schedule});
}

}  // extern "C"
