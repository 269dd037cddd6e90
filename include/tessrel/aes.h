/* The AES block cipher (FIPS 197) and its wrappers over the generic 128-bit modes. */
#ifndef TESSREL_AES_H
#define TESSREL_AES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define AES_ENCRYPT 1
#define AES_DECRYPT 0
#define AES_MAXNR 14
#define AES_BLOCK_SIZE 16

/* The expanded key: round key i is words 4i to 4i+3, each a column read big-endian. A decryption
 * key holds the round keys in reverse order, the inner ones passed through InvMixColumns. */
typedef struct aes_key_st {
  uint32_t round_keys[4 * (AES_MAXNR + 1)];
  int32_t rounds;
} AES_KEY;

const char *AES_options(void);

int AES_set_encrypt_key(const unsigned char *userKey, const int bits, AES_KEY *key);
int AES_set_decrypt_key(const unsigned char *userKey, const int bits, AES_KEY *key);

void AES_encrypt(const unsigned char *in, unsigned char *out, const AES_KEY *key);
void AES_decrypt(const unsigned char *in, unsigned char *out, const AES_KEY *key);

void AES_ecb_encrypt(const unsigned char *in, unsigned char *out, const AES_KEY *key,
                     const int enc);
void AES_cbc_encrypt(const unsigned char *in, unsigned char *out, size_t length, const AES_KEY *key,
                     unsigned char *ivec, const int enc);
void AES_cfb128_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                        const AES_KEY *key, unsigned char *ivec, int *num, const int enc);
void AES_cfb1_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                      const AES_KEY *key, unsigned char *ivec, int *num, const int enc);
void AES_cfb8_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                      const AES_KEY *key, unsigned char *ivec, int *num, const int enc);
void AES_ofb128_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                        const AES_KEY *key, unsigned char *ivec, int *num);

/* IGE: ivec is (last ciphertext block, last plaintext block) and is updated. bi-IGE: ivec is the
 * 64-byte pair of the forward and the backward pass and is only read; key2 is not used. */
void AES_ige_encrypt(const unsigned char *in, unsigned char *out, size_t length, const AES_KEY *key,
                     unsigned char *ivec, const int enc);
void AES_bi_ige_encrypt(const unsigned char *in, unsigned char *out, size_t length,
                        const AES_KEY *key, const AES_KEY *key2, const unsigned char *ivec,
                        const int enc);

int AES_wrap_key(AES_KEY *key, const unsigned char *iv, unsigned char *out, const unsigned char *in,
                 unsigned int inlen);
int AES_unwrap_key(AES_KEY *key, const unsigned char *iv, unsigned char *out,
                   const unsigned char *in, unsigned int inlen);

#ifdef __cplusplus
}
#endif

#endif
