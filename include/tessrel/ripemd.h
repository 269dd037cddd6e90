/* The RIPEMD-160 hash function (ISO/IEC 10118-3): 20-byte digest, 64-byte block, little-endian
 * message words and length field. */
#ifndef TESSREL_RIPEMD_H
#define TESSREL_RIPEMD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RIPEMD160_CBLOCK 64
#define RIPEMD160_LBLOCK 16
#define RIPEMD160_DIGEST_LENGTH 20

typedef struct RIPEMD160state_st {
  uint32_t h[5];                    /* chaining words h0 to h4 */
  uint32_t bits_lo;                 /* message length in bits, low 32 bits */
  uint32_t bits_hi;                 /* high 32 bits; the 64-bit count wraps silently */
  uint32_t block[RIPEMD160_LBLOCK]; /* the block buffer, bytes in message order */
  uint32_t used;                    /* bytes held in block, 0 to 63 between calls */
} RIPEMD160_CTX;

int RIPEMD160_Init(RIPEMD160_CTX *c);
int RIPEMD160_Update(RIPEMD160_CTX *c, const void *data, size_t len);
int RIPEMD160_Final(unsigned char *md, RIPEMD160_CTX *c);
unsigned char *RIPEMD160(const unsigned char *d, size_t n, unsigned char *md);
void RIPEMD160_Transform(RIPEMD160_CTX *c, const unsigned char *b);

#ifdef __cplusplus
}
#endif

#endif
