/* IDEA: 64-bit blocks, 128-bit keys, 8 rounds and an output transformation on 16-bit words. */
#ifndef TESSREL_IDEA_H
#define TESSREL_IDEA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IDEA_ENCRYPT 1
#define IDEA_DECRYPT 0
#define IDEA_BLOCK 8
#define IDEA_KEY_LENGTH 16

typedef uint32_t IDEA_INT;

/* Rows 0-7: the six subkeys of rounds 1-8; row 8: the four of the output transformation. Each
 * word holds its 16-bit subkey in the low half. */
typedef struct idea_key_st {
  IDEA_INT key_rows[9][6];
} IDEA_KEY_SCHEDULE;

const char *IDEA_options(void);
void IDEA_set_encrypt_key(const unsigned char *key, IDEA_KEY_SCHEDULE *ks);
/* ek and dk must be different records. */
void IDEA_set_decrypt_key(const IDEA_KEY_SCHEDULE *ek, IDEA_KEY_SCHEDULE *dk);

/* Word form: d[0] = X1 << 16 | X2 and d[1] = X3 << 16 | X4, read most significant byte first.
 * The schedule sets the direction. */
void IDEA_encrypt(IDEA_INT *d, const IDEA_KEY_SCHEDULE *ks);
void IDEA_ecb_encrypt(const unsigned char *in, unsigned char *out, const IDEA_KEY_SCHEDULE *ks);
/* enc non-zero needs an encryption schedule, zero a decryption schedule. */
void IDEA_cbc_encrypt(const unsigned char *in, unsigned char *out, long length,
                      const IDEA_KEY_SCHEDULE *ks, unsigned char *iv, int enc);
/* Both take the encryption schedule; a negative num is set to -1 and nothing is done. */
void IDEA_cfb64_encrypt(const unsigned char *in, unsigned char *out, long length,
                        const IDEA_KEY_SCHEDULE *ks, unsigned char *iv, int *num, int enc);
void IDEA_ofb64_encrypt(const unsigned char *in, unsigned char *out, long length,
                        const IDEA_KEY_SCHEDULE *ks, unsigned char *iv, int *num);

#ifdef __cplusplus
}
#endif

#endif
