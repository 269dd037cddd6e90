/* MD2 (RFC 1319): streaming context and one-shot digest. */
#ifndef TESSREL_MD2_H
#define TESSREL_MD2_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The state and checksum are kept as single bytes. */
typedef struct MD2state_st {
  int num;
  unsigned char data[16];
  unsigned char cksm[16];
  unsigned char state[16];
} MD2_CTX;

const char *MD2_options(void);
int MD2_Init(MD2_CTX *c);
int MD2_Update(MD2_CTX *c, const unsigned char *data, size_t len);
int MD2_Final(unsigned char *md, MD2_CTX *c);
unsigned char *MD2(const unsigned char *d, size_t n, unsigned char *md);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_MD2_H */
