// CAST-128 in ECB, CBC, 64-bit CFB and 64-bit OFB on big-endian word form.
#include "internal/block64_modes.h"
#include "tessrel/cast.h"

namespace {

using tsrl::block64::Order;

// Adapts the CAST-128 block calls to the shared 64-bit mode templates. Enc and Dec each borrow a
// key pointer and transform two words in place; the exported functions build them per call and
// leave chaining to the templates.
struct Enc {
  const CAST_KEY* key;
  void operator()(uint32_t d[2]) const { CAST_encrypt(d, key); }
};
struct Dec {
  const CAST_KEY* key;
  void operator()(uint32_t d[2]) const { CAST_decrypt(d, key); }
};

}  // namespace

extern "C" {

void CAST_ecb_encrypt(const unsigned char* in, unsigned char* out, const CAST_KEY* key, int enc) {
  if (enc)
    tsrl::block64::ecb<Order::kBig>(in, out, Enc{key});
  else
    tsrl::block64::ecb<Order::kBig>(in, out, Dec{key});
}

void CAST_cbc_encrypt(const unsigned char* in, unsigned char* out, long length,
                      const CAST_KEY* schedule, unsigned char* ivec, int enc) {
  // CBC is given both directions, since undoing it needs the inverse cipher.
  tsrl::block64::cbc<Order::kBig>(in, out, length, ivec, enc, Enc{schedule}, Dec{schedule});
}

void CAST_cfb64_encrypt(const unsigned char* in, unsigned char* out, long length,
                        const CAST_KEY* schedule, unsigned char* ivec, int* num, int enc) {
  // Feedback modes only XOR with cipher output, so decryption also runs Enc.
  tsrl::block64::cfb64<Order::kBig>(in, out, length, ivec, num, enc, Enc{schedule});
}

void CAST_ofb64_encrypt(const unsigned char* in, unsigned char* out, long length,
                        const CAST_KEY* schedule, unsigned char* ivec, int* num) {
  // No direction flag: the same XOR encrypts and decrypts.
  tsrl::block64::ofb64<Order::kBig>(in, out, length, ivec, num, Enc{schedule});
}

}  // extern "C"
