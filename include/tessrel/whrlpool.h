/* The Whirlpool hash function (ISO/IEC 10118-3, final version): 64-byte digest, 64-byte block,
 * 256-bit length field; input may be any number of bits. */
#ifndef TESSREL_WHRLPOOL_H
#define TESSREL_WHRLPOOL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WHIRLPOOL_DIGEST_LENGTH (512 / 8)
#define WHIRLPOOL_BBLOCK 512
#define WHIRLPOOL_COUNTER (256 / 8)

typedef struct {
  union {
    unsigned char c[WHIRLPOOL_DIGEST_LENGTH];
    uint64_t q[WHIRLPOOL_DIGEST_LENGTH / 8]; /* aligns the hash value for 64-bit access */
  } H;                                       /* the hash value, eight big-endian 64-bit words */
  unsigned char data[WHIRLPOOL_BBLOCK / 8];  /* the block buffer, most significant bit first */
  uint32_t bitoff;                           /* message bits held in data, 0 to 511 */
  uint32_t bitlen[WHIRLPOOL_COUNTER / 4];    /* the 256-bit length, least significant word first */
} WHIRLPOOL_CTX;

int WHIRLPOOL_Init(WHIRLPOOL_CTX *c);
int WHIRLPOOL_Update(WHIRLPOOL_CTX *c, const void *inp, size_t bytes);
void WHIRLPOOL_BitUpdate(WHIRLPOOL_CTX *c, const void *inp, size_t bits);
int WHIRLPOOL_Final(unsigned char *md, WHIRLPOOL_CTX *c);
unsigned char *WHIRLPOOL(const void *inp, size_t bytes, unsigned char *md);

#ifdef __cplusplus
}
#endif

#endif
