/* CAST-128 (RFC 2144): 64-bit blocks, keys of up to 16 bytes, 12 rounds for keys of 10 bytes
 * or less. */
#ifndef TESSREL_CAST_H
#define TESSREL_CAST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CAST_ENCRYPT 1
#define CAST_DECRYPT 0
#define CAST_BLOCK 8
#define CAST_KEY_LENGTH 16

typedef uint32_t CAST_LONG;

/* Pairs for rounds 1 to 16: the masking key, then the rotation stored as (Kr + 16) mod 32. */
typedef struct cast_key_st {
  CAST_LONG subkeys[32];
  int32_t short_key;
} CAST_KEY;

/* Keys longer than 16 bytes use the first 16. */
void CAST_set_key(CAST_KEY *key, int len, const unsigned char *data);

/* Word form: data[0] is bytes 0-3 and data[1] bytes 4-7, most significant byte first. */
void CAST_encrypt(CAST_LONG *data, const CAST_KEY *key);
void CAST_decrypt(CAST_LONG *data, const CAST_KEY *key);

void CAST_ecb_encrypt(const unsigned char *in, unsigned char *out, const CAST_KEY *key, int enc);
void CAST_cbc_encrypt(const unsigned char *in, unsigned char *out, long length, const CAST_KEY *ks,
                      unsigned char *iv, int enc);
void CAST_cfb64_encrypt(const unsigned char *in, unsigned char *out, long length,
                        const CAST_KEY *schedule, unsigned char *ivec, int *num, int enc);
void CAST_ofb64_encrypt(const unsigned char *in, unsigned char *out, long length,
                        const CAST_KEY *schedule, unsigned char *ivec, int *num);

#ifdef __cplusplus
}
#endif

#endif
