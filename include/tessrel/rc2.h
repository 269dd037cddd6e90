/* RC2 (RFC 2268): 64-bit blocks, keys of 1 to 128 bytes and an effective key length in bits. */
#ifndef TESSREL_RC2_H
#define TESSREL_RC2_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RC2_ENCRYPT 1
#define RC2_DECRYPT 0
#define RC2_BLOCK 8
#define RC2_KEY_LENGTH 16

typedef uint32_t RC2_INT;

/* The 64 expanded-key words K[i], each in the low half of its word. */
typedef struct rc2_key_st {
  RC2_INT key_words[64];
} RC2_KEY;

/* Key lengths above 128 bytes use the first 128; effective bits outside 1 to 1024 mean 1024.
 * A key length of 0 or less leaves the record untouched. */
void RC2_set_key(RC2_KEY *key, int len, const unsigned char *data, int bits);

/* Word form: d[0] = R1 << 16 | R0 and d[1] = R3 << 16 | R2, read least significant byte
 * first. */
void RC2_encrypt(RC2_INT *d, const RC2_KEY *key);
void RC2_decrypt(RC2_INT *d, const RC2_KEY *key);

void RC2_ecb_encrypt(const unsigned char *in, unsigned char *out, const RC2_KEY *key, int enc);
void RC2_cbc_encrypt(const unsigned char *in, unsigned char *out, long length, const RC2_KEY *ks,
                     unsigned char *iv, int enc);
void RC2_cfb64_encrypt(const unsigned char *in, unsigned char *out, long length,
                       const RC2_KEY *schedule, unsigned char *ivec, int *num, int enc);
void RC2_ofb64_encrypt(const unsigned char *in, unsigned char *out, long length,
                       const RC2_KEY *schedule, unsigned char *ivec, int *num);

#ifdef __cplusplus
}
#endif

#endif
