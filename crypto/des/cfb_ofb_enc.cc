// The DES feedback modes: CFB and OFB of 1 to 64 bits, and the 64-bit forms with a position
// counter, single and three-key.
#include <cstdint>

#include "des_modes_local.h"

extern "C" {

// Uses DES as a key stream generator: the block function runs in the encrypting direction even for
// decryption, and its output is XORed with the data. Most entry points hand a single or three-key
// cipher object to shared templates, while OFB of a chosen width has its loop here. The register
// is carried between calls in ivec, and the 64-bit forms also keep their position within the
// current block in num, so a continued message needs both left untouched.
void DES_cfb_encrypt(const unsigned char* in, unsigned char* out, int numbits, long length,
                     const DES_key_schedule* schedule, DES_cblock* ivec, int enc) {
  // Here length counts bytes, and a tail shorter than one step is skipped: 12 bits over 5 bytes
  // runs two 2-byte steps and leaves the fifth output byte unwritten.
  tsrl::des::cfb_bits(tsrl::des::Single{schedule}, in, out, numbits, length, ivec, enc);
}

void DES_ede3_cfb_encrypt(const unsigned char* in, unsigned char* out, int numbits, long length,
                          const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                          const DES_key_schedule* ks3, DES_cblock* ivec, int enc) {
  tsrl::des::cfb_bits(tsrl::des::Triple{ks1, ks2, ks3}, in, out, numbits, length, ivec, enc);
}

// OFB of numbits: `length` counts steps of ceil(numbits / 8) bytes. Widths outside 1..64 do
// nothing, as in the CFB form (a width of 0 or below would make no progress through the
// key stream while still writing output).
void DES_ofb_encrypt(const unsigned char* in, unsigned char* out, int numbits, long length,
                     const DES_key_schedule* schedule, DES_cblock* ivec) {
  if (numbits <= 0 || numbits > 64) return;
  const long n = (numbits + 7) / 8;
  // Width 64 is split off because shifting a 64-bit value by 64 is undefined. For 12 bits the mask
  // is 0xfff, so the upper four bits of each step's second output byte are zero.
  const uint64_t mask = numbits == 64 ? ~uint64_t{0} : (uint64_t{1} << numbits) - 1;
  DES_LONG r[2];
  tsrl::des::load_block(*ivec, r);
  uint64_t reg = static_cast<uint64_t>(r[1]) << 32 | r[0];
  for (; length > 0; --length, in += n, out += n) {
    DES_LONG k[2] = {static_cast<DES_LONG>(reg), static_cast<DES_LONG>(reg >> 32)};
    DES_encrypt1(k, schedule, DES_ENCRYPT);
    const uint64_t stream = static_cast<uint64_t>(k[1]) << 32 | k[0];
    DES_LONG d[2];
    tsrl::des::load_partial(in, n, d);
    const uint64_t x = ((static_cast<uint64_t>(d[1]) << 32 | d[0]) ^ stream) & mask;
    const DES_LONG o[2] = {static_cast<DES_LONG>(x), static_cast<DES_LONG>(x >> 32)};
    tsrl::des::store_partial(o, out, n);
    // Feeds back the key stream, not the output, so the data never affects later blocks. With 8
    // bits, the lowest stream byte becomes the top byte of the register.
    reg = numbits == 64 ? stream : (reg >> numbits) | (stream << (64 - numbits));
  }
  r[0] = static_cast<DES_LONG>(reg);
  r[1] = static_cast<DES_LONG>(reg >> 32);
  tsrl::des::store_block(r, *ivec);
}

void DES_cfb64_encrypt(const unsigned char* in, unsigned char* out, long length,
                       const DES_key_schedule* schedule, DES_cblock* ivec, int* num, int enc) {
  // On entry num must be 0 to 7, since it indexes the IV bytes directly; 0 makes a new block.
  tsrl::des::cfb64(tsrl::des::Single{schedule}, in, out, length, ivec, num, enc);
}

void DES_ede3_cfb64_encrypt(const unsigned char* in, unsigned char* out, long length,
                            const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                            const DES_key_schedule* ks3, DES_cblock* ivec, int* num, int enc) {
  tsrl::des::cfb64(tsrl::des::Triple{ks1, ks2, ks3}, in, out, length, ivec, num, enc);
}

void DES_ofb64_encrypt(const unsigned char* in, unsigned char* out, long length,
                       const DES_key_schedule* schedule, DES_cblock* ivec, int* num) {
  tsrl::des::ofb64(tsrl::des::Single{schedule}, in, out, length, ivec, num);
}

void DES_ede3_ofb64_encrypt(const unsigned char* in, unsigned char* out, long length,
                            const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                            const DES_key_schedule* ks3, DES_cblock* ivec, int* num) {
  tsrl::des::ofb64(tsrl::des::Triple{ks1, ks2, ks3}, in, out, length, ivec, num);
}

}  // extern "C"
