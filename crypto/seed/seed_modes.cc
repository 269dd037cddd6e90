// SEED in ECB, CBC, 128-bit CFB and 128-bit OFB: the block functions handed to the generic
// 128-bit mode drivers, which hold all the mode logic.
#include "tessrel/modes.h"
#include "tessrel/seed.h"

namespace {

// Runs SEED in four modes over a key schedule the caller has already set up. ECB calls the cipher
// directly on one block, while CBC, CFB and OFB pass a wrapper that casts the driver's untyped key
// pointer back to the schedule. Nothing is kept here between calls: ivec and num belong to the
// caller.
void encrypt_block(const unsigned char in[16], unsigned char out[16], const void* key) {
  SEED_encrypt(in, out, static_cast<const SEED_KEY_SCHEDULE*>(key));
}
void decrypt_block(const unsigned char in[16], unsigned char out[16], const void* key) {
  SEED_decrypt(in, out, static_cast<const SEED_KEY_SCHEDULE*>(key));
}

}  // namespace

extern "C" {

void SEED_ecb_encrypt(const unsigned char* in, unsigned char* out, const SEED_KEY_SCHEDULE* ks,
                      int enc) {
  if (enc)
    SEED_encrypt(in, out, ks);
  else
    SEED_decrypt(in, out, ks);
}

void SEED_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t len,
                      const SEED_KEY_SCHEDULE* ks, unsigned char ivec[SEED_BLOCK_SIZE], int enc) {
  if (enc)
    CRYPTO_cbc128_encrypt(in, out, len, ks, ivec, encrypt_block);
  else
    CRYPTO_cbc128_decrypt(in, out, len, ks, ivec, decrypt_block);
}

void SEED_cfb128_encrypt(const unsigned char* in, unsigned char* out, size_t len,
                         const SEED_KEY_SCHEDULE* ks, unsigned char ivec[SEED_BLOCK_SIZE], int* num,
                         int enc) {
  // CFB runs the cipher forwards in both directions, so encrypt_block is right even when enc is 0.
  CRYPTO_cfb128_encrypt(in, out, len, ks, ivec, num, enc, encrypt_block);
}

void SEED_ofb128_encrypt(const unsigned char* in, unsigned char* out, size_t len,
                         const SEED_KEY_SCHEDULE* ks, unsigned char ivec[SEED_BLOCK_SIZE],
                         int* num) {
  // OFB XORs the data with a keystream, so the same call encrypts and decrypts and needs no enc.
  CRYPTO_ofb128_encrypt(in, out, len, ks, ivec, num, encrypt_block);
}

}  // extern "C"
