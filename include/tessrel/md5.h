/* MD5 (RFC 1321): streaming context, single-block transform and one-shot digest. */
#ifndef TESSREL_MD5_H
#define TESSREL_MD5_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* `data` holds the buffered bytes in message order; Nl and Nh the bit count. */
typedef struct MD5state_st {
  uint32_t a, b, c, d;
  uint32_t Nl, Nh;
  uint32_t data[16];
  uint32_t num;
} MD5_CTX;

int MD5_Init(MD5_CTX *c);
int MD5_Update(MD5_CTX *c, const void *data, size_t len);
int MD5_Final(unsigned char *md, MD5_CTX *c);
void MD5_Transform(MD5_CTX *c, const unsigned char *b);
unsigned char *MD5(const unsigned char *d, size_t n, unsigned char *md);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_MD5_H */
