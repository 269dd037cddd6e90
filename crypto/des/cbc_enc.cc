// The DES CBC forms: IV unchanged, IV carried forward, DES-X whitening, propagating CBC and
// the three-key form.
#include "des_modes_local.h"

namespace {
// Encrypts and decrypts byte buffers in the chained DES modes. The CBC entry points load the IV
// into two words and pass them, with a cipher object holding one or three key schedules, to the
// shared cbc template, which leaves the next chaining value there. Storing that back into ivec
// lets a message continue in another call if it is split at a multiple of 8 bytes. Propagating CBC
// runs its own loop, and these zero words turn whitening off.
constexpr DES_LONG kZero[2] = {0, 0};
}

extern "C" {

void DES_cbc_encrypt(const unsigned char* input, unsigned char* output, long length,
                     const DES_key_schedule* schedule, DES_cblock* ivec, int enc) {
  DES_LONG v[2];
  tsrl::des::load_block(*ivec, v);
  // The chaining value left in v is dropped, so a caller continuing a message must put the last
  // ciphertext block into ivec itself.
  tsrl::des::cbc(tsrl::des::Single{schedule}, input, output, length, v, kZero, kZero, enc);
}

void DES_chained_cbc_encrypt(const unsigned char* input, unsigned char* output, long length,
                             const DES_key_schedule* schedule, DES_cblock* ivec, int enc) {
  DES_LONG v[2];
  tsrl::des::load_block(*ivec, v);
  tsrl::des::cbc(tsrl::des::Single{schedule}, input, output, length, v, kZero, kZero, enc);
  tsrl::des::store_block(v, *ivec);
}

void DESX_cbc_encrypt(const unsigned char* input, unsigned char* output, long length,
                      const DES_key_schedule* schedule, DES_cblock* ivec, const_DES_cblock* inw,
                      const_DES_cblock* outw, int enc) {
  DES_LONG v[2], in_w[2], out_w[2];
  tsrl::des::load_block(*ivec, v);
  tsrl::des::load_block(*inw, in_w);
  tsrl::des::load_block(*outw, out_w);
  // The chaining value is the ciphertext after out_w has been XORed in, exactly as it stands in
  // the output.
  tsrl::des::cbc(tsrl::des::Single{schedule}, input, output, length, v, in_w, out_w, enc);
  tsrl::des::store_block(v, *ivec);
}

void DES_ede3_cbc_encrypt(const unsigned char* input, unsigned char* output, long length,
                          const DES_key_schedule* ks1, const DES_key_schedule* ks2,
                          const DES_key_schedule* ks3, DES_cblock* ivec, int enc) {
  DES_LONG v[2];
  tsrl::des::load_block(*ivec, v);
  tsrl::des::cbc(tsrl::des::Triple{ks1, ks2, ks3}, input, output, length, v, kZero, kZero, enc);
  tsrl::des::store_block(v, *ivec);
}

// Propagating CBC: the chaining value after each block is plaintext XOR ciphertext.
void DES_pcbc_encrypt(const unsigned char* input, unsigned char* output, long length,
                      const DES_key_schedule* schedule, DES_cblock* ivec, int enc) {
  DES_LONG v[2];
  tsrl::des::load_block(*ivec, v);
  for (; length > 0; length -= 8, input += 8, output += 8) {
    DES_LONG p[2], c[2];
    if (enc) {
      if (length >= 8)
        tsrl::des::load_block(input, p);
      else
        tsrl::des::load_partial(input, length, p);
      c[0] = p[0] ^ v[0];
      c[1] = p[1] ^ v[1];
      DES_encrypt1(c, schedule, DES_ENCRYPT);
      tsrl::des::store_block(c, output);
    } else {
      // Ciphertext is read in whole blocks: for a length of 13 the input must hold 16 bytes,
      // though the second block writes only 5.
      tsrl::des::load_block(input, c);
      p[0] = c[0];
      p[1] = c[1];
      DES_encrypt1(p, schedule, DES_DECRYPT);
      p[0] ^= v[0];
      p[1] ^= v[1];
      if (length >= 8)
        tsrl::des::store_block(p, output);
      else
        tsrl::des::store_partial(p, output, length);
    }
    v[0] = p[0] ^ c[0];
    v[1] = p[1] ^ c[1];
  }
}

}  // extern "C"
