// Blowfish in ECB, CBC, 64-bit CFB and 64-bit OFB on big-endian word form.
#include "internal/block64_modes.h"
#include "tessrel/blowfish.h"

namespace {

using tsrl::block64::Order;

// Wraps the two Blowfish block functions as callable objects and hands them to the shared 64-bit
// block mode templates, which do the chaining and byte handling. The wrappers hold just a pointer,
// so the key schedule must stay alive and unchanged during the call.
struct Enc {
  const BF_KEY* key;
  void operator()(uint32_t d[2]) const { BF_encrypt(d, key); }
};
struct Dec {
  const BF_KEY* key;
  void operator()(uint32_t d[2]) const { BF_decrypt(d, key); }
};

}  // namespace

extern "C" {

// Any non-zero enc encrypts; 0 decrypts.
void BF_ecb_encrypt(const unsigned char* in, unsigned char* out, const BF_KEY* key, int enc) {
  if (enc)
    tsrl::block64::ecb<Order::kBig>(in, out, Enc{key});
  else
    tsrl::block64::ecb<Order::kBig>(in, out, Dec{key});
}

void BF_cbc_encrypt(const unsigned char* in, unsigned char* out, long length,
                    const BF_KEY* schedule, unsigned char* ivec, int enc) {
  tsrl::block64::cbc<Order::kBig>(in, out, length, ivec, enc, Enc{schedule}, Dec{schedule});
}

void BF_cfb64_encrypt(const unsigned char* in, unsigned char* out, long length,
                      const BF_KEY* schedule, unsigned char* ivec, int* num, int enc) {
  // No Dec here or in OFB: both modes XOR data with the output of forward encryption, in either
  // direction.
  tsrl::block64::cfb64<Order::kBig>(in, out, length, ivec, num, enc, Enc{schedule});
}

void BF_ofb64_encrypt(const unsigned char* in, unsigned char* out, long length,
                      const BF_KEY* schedule, unsigned char* ivec, int* num) {
  tsrl::block64::ofb64<Order::kBig>(in, out, length, ivec, num, Enc{schedule});
}

const char* BF_options(void) { return "blowfish(ptr)"; }

}  // extern "C"
