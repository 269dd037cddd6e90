/* MDC-2 (ISO/IEC 10118-2) over DES: a 128-bit hash of two DES chains. */
#ifndef TESSREL_MDC2_H
#define TESSREL_MDC2_H

#include <stddef.h>

#include "tessrel/des.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MDC2_BLOCK 8
#define MDC2_DIGEST_LENGTH 16

typedef struct mdc2_ctx_st {
  unsigned int num;
  unsigned char data[MDC2_BLOCK];
  DES_cblock h, hh;
  int pad_type; /* 1: zero padding; 2: 0x80 then zeros */
} MDC2_CTX;

int MDC2_Init(MDC2_CTX *c);
int MDC2_Update(MDC2_CTX *c, const unsigned char *data, size_t len);
int MDC2_Final(unsigned char *md, MDC2_CTX *c);
unsigned char *MDC2(const unsigned char *d, size_t n, unsigned char *md);

#ifdef __cplusplus
}
#endif

#endif
