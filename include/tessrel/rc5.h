/* The RC5 block cipher with 32-bit words (RC5-32): 64-bit blocks, 8, 12 or 16 rounds and keys
 * of up to 255 bytes. */
#ifndef TESSREL_RC5_H
#define TESSREL_RC5_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RC5_ENCRYPT 1
#define RC5_DECRYPT 0
#define RC5_32_BLOCK 8
#define RC5_KEY_LENGTH 16
#define RC5_8_ROUNDS 8
#define RC5_12_ROUNDS 12
#define RC5_16_ROUNDS 16

typedef uint32_t RC5_32_INT;

/* Only the first 2 * rounds + 2 words of the table are used. */
typedef struct rc5_key_st {
  int32_t rounds;
  RC5_32_INT data[2 * (RC5_16_ROUNDS + 1)];
} RC5_KEY;

/* 1, or 0 for a key longer than 255 bytes (the record is then untouched). Rounds other than
 * 8, 12 or 16 mean 16. */
int RC5_set_key(RC5_KEY *key, int len, const unsigned char *data, int rounds);

/* Two words in host order. */
void RC5_encrypt(RC5_32_INT *d, const RC5_KEY *key);
void RC5_decrypt(RC5_32_INT *d, const RC5_KEY *key);

/* Bytes meet words least significant byte first. */
void RC5_ecb_encrypt(const unsigned char *in, unsigned char *out, const RC5_KEY *key, int enc);
void RC5_cbc_encrypt(const unsigned char *in, unsigned char *out, long length, const RC5_KEY *ks,
                     unsigned char *iv, int enc);
void RC5_cfb64_encrypt(const unsigned char *in, unsigned char *out, long length,
                       const RC5_KEY *schedule, unsigned char *ivec, int *num, int enc);
void RC5_ofb64_encrypt(const unsigned char *in, unsigned char *out, long length,
                       const RC5_KEY *schedule, unsigned char *ivec, int *num);

#ifdef __cplusplus
}
#endif

#endif
