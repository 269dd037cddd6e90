// One IDEA pass in word form, and ECB, CBC, 64-bit CFB and OFB over it. Multiplication modulo
// 65537 takes the high half of the product from the low half instead of dividing.
#include "internal/block64_modes.h"
#include "tessrel/idea.h"

namespace {

using tsrl::block64::Order;

// a * b modulo 65537 on 16-bit operands, 0 standing for 65536.
inline uint32_t mul(uint32_t a, uint32_t b) {
  const uint32_t p = a * b;
  uint32_t r;
  if (p != 0) {
    r = (p & 0xffff) - (p >> 16);
    r -= r >> 16;
  } else {
    r = 1 - a - b;
  }
  return r & 0xffff;
}

// One round; the middle words come out exchanged.
inline void round(uint32_t& x1, uint32_t& x2, uint32_t& x3, uint32_t& x4, const IDEA_INT* z) {
  x1 = mul(x1, z[0]);
  x2 = (x2 + z[1]) & 0xffff;
  x3 = (x3 + z[2]) & 0xffff;
  x4 = mul(x4, z[3]);
  uint32_t t0 = mul(x1 ^ x3, z[4]);
  const uint32_t t1 = mul(((x2 ^ x4) + t0) & 0xffff, z[5]);
  t0 = (t0 + t1) & 0xffff;
  x1 ^= t1;
  x4 ^= t0;
  const uint32_t t = x2 ^ t0;
  x2 = x3 ^ t1;
  x3 = t;
}

struct Pass {
  const IDEA_KEY_SCHEDULE* ks;
  void operator()(uint32_t d[2]) const { IDEA_encrypt(d, ks); }
};

}  // namespace

extern "C" {

void IDEA_encrypt(IDEA_INT* d, const IDEA_KEY_SCHEDULE* ks) {
  uint32_t x1 = d[0] >> 16, x2 = d[0] & 0xffff, x3 = d[1] >> 16, x4 = d[1] & 0xffff;
  round(x1, x2, x3, x4, ks->key_rows[0]);
  round(x1, x2, x3, x4, ks->key_rows[1]);
  round(x1, x2, x3, x4, ks->key_rows[2]);
  round(x1, x2, x3, x4, ks->key_rows[3]);
  round(x1, x2, x3, x4, ks->key_rows[4]);
  round(x1, x2, x3, x4, ks->key_rows[5]);
  round(x1, x2, x3, x4, ks->key_rows[6]);
  round(x1, x2, x3, x4, ks->key_rows[7]);
  // The output transformation undoes the last exchange.
  const IDEA_INT* z = ks->key_rows[8];
  const uint32_t y1 = mul(x1, z[0]);
  const uint32_t y2 = (x3 + z[1]) & 0xffff;
  const uint32_t y3 = (x2 + z[2]) & 0xffff;
  const uint32_t y4 = mul(x4, z[3]);
  d[0] = (y1 << 16) | y2;
  d[1] = (y3 << 16) | y4;
}

void IDEA_ecb_encrypt(const unsigned char* in, unsigned char* out, const IDEA_KEY_SCHEDULE* ks) {
  tsrl::block64::ecb<Order::kBig>(in, out, Pass{ks});
}

void IDEA_cbc_encrypt(const unsigned char* in, unsigned char* out, long length,
                      const IDEA_KEY_SCHEDULE* ks, unsigned char* iv, int enc) {
  tsrl::block64::cbc<Order::kBig>(in, out, length, iv, enc, Pass{ks}, Pass{ks});
}

void IDEA_cfb64_encrypt(const unsigned char* in, unsigned char* out, long length,
                        const IDEA_KEY_SCHEDULE* ks, unsigned char* iv, int* num, int enc) {
  if (*num < 0) {
    *num = -1;
    return;
  }
  tsrl::block64::cfb64<Order::kBig>(in, out, length, iv, num, enc, Pass{ks});
}

void IDEA_ofb64_encrypt(const unsigned char* in, unsigned char* out, long length,
                        const IDEA_KEY_SCHEDULE* ks, unsigned char* iv, int* num) {
  if (*num < 0) {
    *num = -1;
    return;
  }
  tsrl::block64::ofb64<Order::kBig>(in, out, length, iv, num, Pass{ks});
}

const char* IDEA_options(void) { return "idea(int)"; }

}  // extern "C"
