// RC2 block encryption and decryption (RFC 2268 sections 3 and 4) in little-endian word form,
// and ECB, CBC, 64-bit CFB and OFB over them. The mashing rounds index the key with data: this
// is not constant time.
#include "internal/block64_modes.h"
#include "tessrel/rc2.h"

namespace {

using tsrl::block64::Order;

// Splits the 64-bit block into four 16-bit words and runs sixteen mixing rounds over them, with a
// mashing round after the fifth and the eleventh. Decryption applies the inverse rounds in reverse
// order, walking the 64 key words backwards. The mode functions wrap the two block functions in
// small functors and leave the chaining to the block64 templates. Both directions share one table
// of rotation amounts, one for each word.
constexpr unsigned kShift[4] = {1, 2, 3, 5};

// The input must already fit in 16 bits, or the right shift would bring stray high bits into the
// result.
inline uint32_t rol16(uint32_t x, unsigned s) { return ((x << s) | (x >> (16 - s))) & 0xffff; }
inline uint32_t ror16(uint32_t x, unsigned s) { return ((x >> s) | (x << (16 - s))) & 0xffff; }

// Words are updated in place, so later ones see earlier results. The two AND terms take b's bits
// where a is 1 and c's where it is 0. Each round moves j on by 4, so sixteen rounds use all 64 key
// words.
inline void mix(uint32_t* r, const RC2_INT* k, int& j) {
  for (int i = 0; i < 4; ++i) {
    const uint32_t a = r[(i + 3) & 3], b = r[(i + 2) & 3], c = r[(i + 1) & 3];
    r[i] = rol16((r[i] + k[j] + (a & b) + (~a & c)) & 0xffff, kShift[i]);
    ++j;
  }
}
// The low six bits of the preceding word choose the key word: 0x1234 picks k[52].
inline void mash(uint32_t* r, const RC2_INT* k) {
  for (int i = 0; i < 4; ++i) r[i] = (r[i] + k[r[(i + 3) & 3] & 63]) & 0xffff;
}
// Runs from word 3 down to 0, so each step sees the neighbours that mix saw. Subtractions may
// wrap; the mask brings them back to 16 bits.
inline void rmix(uint32_t* r, const RC2_INT* k, int& j) {
  for (int i = 3; i >= 0; --i) {
    const uint32_t a = r[(i + 3) & 3], b = r[(i + 2) & 3], c = r[(i + 1) & 3];
    r[i] = (ror16(r[i], kShift[i]) - k[j] - (a & b) - (~a & c)) & 0xffff;
    --j;
  }
}
inline void rmash(uint32_t* r, const RC2_INT* k) {
  for (int i = 3; i >= 0; --i) r[i] = (r[i] - k[r[(i + 3) & 3] & 63]) & 0xffff;
}

struct Enc {
  const RC2_KEY* key;
  void operator()(uint32_t d[2]) const { RC2_encrypt(d, key); }
};
struct Dec {
  const RC2_KEY* key;
  void operator()(uint32_t d[2]) const { RC2_decrypt(d, key); }
};

}  // namespace

extern "C" {

void RC2_encrypt(RC2_INT* d, const RC2_KEY* key) {
  const RC2_INT* k = key->key_words;
  // The low half comes first: d[0] = 0x56781234 gives r[0] = 0x1234 and r[1] = 0x5678.
  uint32_t r[4] = {d[0] & 0xffff, d[0] >> 16, d[1] & 0xffff, d[1] >> 16};
  int j = 0;
  for (int n = 0; n < 5; ++n) mix(r, k, j);
  mash(r, k);
  for (int n = 0; n < 6; ++n) mix(r, k, j);
  mash(r, k);
  for (int n = 0; n < 5; ++n) mix(r, k, j);
  d[0] = r[0] | (r[1] << 16);
  d[1] = r[2] | (r[3] << 16);
}

void RC2_decrypt(RC2_INT* d, const RC2_KEY* key) {
  const RC2_INT* k = key->key_words;
  uint32_t r[4] = {d[0] & 0xffff, d[0] >> 16, d[1] & 0xffff, d[1] >> 16};
  // Starts at the last key word; j ends at -1 after the final round, when no further read follows.
  int j = 63;
  for (int n = 0; n < 5; ++n) rmix(r, k, j);
  rmash(r, k);
  for (int n = 0; n < 6; ++n) rmix(r, k, j);
  rmash(r, k);
  for (int n = 0; n < 5; ++n) rmix(r, k, j);
  d[0] = r[0] | (r[1] << 16);
  d[1] = r[2] | (r[3] << 16);
}

void RC2_ecb_encrypt(const unsigned char* in, unsigned char* out, const RC2_KEY* key, int enc) {
  if (enc)
    tsrl::block64::ecb<Order::kLittle>(in, out, Enc{key});
  else
    tsrl::block64::ecb<Order::kLittle>(in, out, Dec{key});
}

void RC2_cbc_encrypt(const unsigned char* in, unsigned char* out, long length, const RC2_KEY* ks,
                     unsigned char* iv, int enc) {
  // CBC decryption needs the inverse cipher, so both functors are passed.
  tsrl::block64::cbc<Order::kLittle>(in, out, length, iv, enc, Enc{ks}, Dec{ks});
}

void RC2_cfb64_encrypt(const unsigned char* in, unsigned char* out, long length,
                       const RC2_KEY* schedule, unsigned char* ivec, int* num, int enc) {
  // CFB runs the block cipher forwards in both directions, so only Enc is passed and enc selects
  // the direction.
  tsrl::block64::cfb64<Order::kLittle>(in, out, length, ivec, num, enc, Enc{schedule});
}

void RC2_ofb64_encrypt(const unsigned char* in, unsigned char* out, long length,
                       const RC2_KEY* schedule, unsigned char* ivec, int* num) {
  // OFB combines the data with a keystream, so the same call encrypts and decrypts.
  tsrl::block64::ofb64<Order::kLittle>(in, out, length, ivec, num, Enc{schedule});
}

}  // extern "C"
