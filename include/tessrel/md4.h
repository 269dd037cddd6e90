/* MD4 (RFC 1320): streaming context, single-block transform and one-shot digest. */
#ifndef TESSREL_MD4_H
#define TESSREL_MD4_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* `data` holds the buffered bytes in message order; Nl and Nh the bit count. */
typedef struct MD4state_st {
  uint32_t a, b, c, d;
  uint32_t Nl, Nh;
  uint32_t data[16];
  uint32_t num;
} MD4_CTX;

int MD4_Init(MD4_CTX *c);
int MD4_Update(MD4_CTX *c, const void *data, size_t len);
int MD4_Final(unsigned char *md, MD4_CTX *c);
void MD4_Transform(MD4_CTX *c, const unsigned char *b);
unsigned char *MD4(const unsigned char *d, size_t n, unsigned char *md);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_MD4_H */
