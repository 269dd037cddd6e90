/* SHA-1 and the SHA-2 family of FIPS 180-4: streaming contexts, single-block transforms and
 * one-shot digests. */
#ifndef TESSREL_SHA_H
#define TESSREL_SHA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* SHA-1. `block` holds the buffered bytes in message order. */
typedef struct SHAstate_st {
  uint32_t h[5];
  uint32_t bits_lo;
  uint32_t bits_hi;
  uint32_t block[16];
  uint32_t used;
} SHA_CTX;

/* SHA-224, SHA-256 and SHA-256/192; `digest_len` (24, 28 or 32) is set by the init function. */
typedef struct SHA256state_st {
  uint32_t h[8];
  uint32_t bits_lo;
  uint32_t bits_hi;
  uint32_t block[16];
  uint32_t used;
  uint32_t digest_len;
} SHA256_CTX;

/* SHA-384, SHA-512, SHA-512/224 and SHA-512/256; `digest_len` is 48, 64, 28 or 32. */
typedef struct SHA512state_st {
  uint64_t h[8];
  uint64_t bits_lo;
  uint64_t bits_hi;
  union {
    uint64_t d[16];
    unsigned char p[128];
  } block;
  uint32_t used;
  uint32_t digest_len;
} SHA512_CTX;

int SHA1_Init(SHA_CTX *c);
int SHA1_Update(SHA_CTX *c, const void *data, size_t len);
int SHA1_Final(unsigned char *md, SHA_CTX *c);
void SHA1_Transform(SHA_CTX *c, const unsigned char *data);
unsigned char *SHA1(const unsigned char *d, size_t n, unsigned char *md);

int SHA224_Init(SHA256_CTX *c);
int SHA224_Update(SHA256_CTX *c, const void *data, size_t len);
int SHA224_Final(unsigned char *md, SHA256_CTX *c);
unsigned char *SHA224(const unsigned char *d, size_t n, unsigned char *md);

int SHA256_Init(SHA256_CTX *c);
int SHA256_Update(SHA256_CTX *c, const void *data, size_t len);
int SHA256_Final(unsigned char *md, SHA256_CTX *c);
void SHA256_Transform(SHA256_CTX *c, const unsigned char *data);
unsigned char *SHA256(const unsigned char *d, size_t n, unsigned char *md);

int SHA384_Init(SHA512_CTX *c);
int SHA384_Update(SHA512_CTX *c, const void *data, size_t len);
int SHA384_Final(unsigned char *md, SHA512_CTX *c);
unsigned char *SHA384(const unsigned char *d, size_t n, unsigned char *md);

int SHA512_Init(SHA512_CTX *c);
int SHA512_Update(SHA512_CTX *c, const void *data, size_t len);
int SHA512_Final(unsigned char *md, SHA512_CTX *c);
void SHA512_Transform(SHA512_CTX *c, const unsigned char *data);
unsigned char *SHA512(const unsigned char *d, size_t n, unsigned char *md);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_SHA_H */
