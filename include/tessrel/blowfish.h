/* Blowfish: 64-bit blocks, 16 rounds, keys of 1 to 72 bytes. */
#ifndef TESSREL_BLOWFISH_H
#define TESSREL_BLOWFISH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BF_ENCRYPT 1
#define BF_DECRYPT 0
#define BF_ROUNDS 16
#define BF_BLOCK 8

typedef uint32_t BF_LONG;

/* The P-array and the four S-boxes, one after the other. */
typedef struct bf_key_st {
  BF_LONG p_array[BF_ROUNDS + 2];
  BF_LONG s_boxes[4 * 256];
} BF_KEY;

/* Key lengths above 72 bytes use the first 72; the length must be at least 1. */
void BF_set_key(BF_KEY *key, int len, const unsigned char *data);

/* Word form: data[0] is bytes 0-3 and data[1] bytes 4-7, most significant byte first. */
void BF_encrypt(BF_LONG *data, const BF_KEY *key);
void BF_decrypt(BF_LONG *data, const BF_KEY *key);

void BF_ecb_encrypt(const unsigned char *in, unsigned char *out, const BF_KEY *key, int enc);
void BF_cbc_encrypt(const unsigned char *in, unsigned char *out, long length,
                    const BF_KEY *schedule, unsigned char *ivec, int enc);
void BF_cfb64_encrypt(const unsigned char *in, unsigned char *out, long length,
                      const BF_KEY *schedule, unsigned char *ivec, int *num, int enc);
void BF_ofb64_encrypt(const unsigned char *in, unsigned char *out, long length,
                      const BF_KEY *schedule, unsigned char *ivec, int *num);
const char *BF_options(void);

#ifdef __cplusplus
}
#endif

#endif
