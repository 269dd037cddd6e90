/* The Camellia block cipher (RFC 3713) behind a key record, and its wrappers over the generic
 * 128-bit modes. One record serves both directions. */
#ifndef TESSREL_CAMELLIA_H
#define TESSREL_CAMELLIA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CAMELLIA_ENCRYPT 1
#define CAMELLIA_DECRYPT 0
#define CAMELLIA_BLOCK_SIZE 16
#define CAMELLIA_TABLE_BYTE_LEN 272
#define CAMELLIA_TABLE_WORD_LEN (CAMELLIA_TABLE_BYTE_LEN / 4)

typedef uint32_t KEY_TABLE_TYPE[CAMELLIA_TABLE_WORD_LEN];

/* The expanded key (subkeys in encryption order, each 64-bit subkey as two words, high word
 * first), 8-byte aligned, and the grand-round count: 3 for 128-bit keys, 4 for longer ones. */
typedef struct camellia_key_st {
  union {
    double align;
    KEY_TABLE_TYPE key_table;
  };
  int32_t grand_rounds;
} CAMELLIA_KEY;

int CAMELLIA_set_key(const unsigned char *userKey, const int bits, CAMELLIA_KEY *key);

void CAMELLIA_encrypt(const unsigned char *in, unsigned char *out, const CAMELLIA_KEY *key);
void CAMELLIA_decrypt(const unsigned char *in, unsigned char *out, const CAMELLIA_KEY *key);

void CAMELLIA_ecb_encrypt(const unsigned char *in, unsigned char *out, const CAMELLIA_KEY *key,
                          const int enc);
void CAMELLIA_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                          const CAMELLIA_KEY *key, unsigned char *ivec, const int enc);
void CAMELLIA_cfb128_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                             const CAMELLIA_KEY *key, unsigned char *ivec, int *num, const int enc);
void CAMELLIA_cfb1_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                           const CAMELLIA_KEY *key, unsigned char *ivec, int *num, const int enc);
void CAMELLIA_cfb8_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                           const CAMELLIA_KEY *key, unsigned char *ivec, int *num, const int enc);
void CAMELLIA_ofb128_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                             const CAMELLIA_KEY *key, unsigned char *ivec, int *num);
void CAMELLIA_ctr128_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                             const CAMELLIA_KEY *key, unsigned char ivec[CAMELLIA_BLOCK_SIZE],
                             unsigned char ecount_buf[CAMELLIA_BLOCK_SIZE], unsigned int *num);

#ifdef __cplusplus
}
#endif

#endif
