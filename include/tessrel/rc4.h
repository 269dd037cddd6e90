/* The RC4 stream cipher. */
#ifndef TESSREL_RC4_H
#define TESSREL_RC4_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The generator indices i and j, and the permutation. */
typedef struct rc4_key_st {
  uint8_t x, y;
  uint8_t data[256];
} RC4_KEY;

const char *RC4_options(void);
/* The key length must be at least 1. */
void RC4_set_key(RC4_KEY *key, int len, const unsigned char *data);
/* Output may equal input; no other overlap. Consecutive calls continue one key stream. */
void RC4_crypt(RC4_KEY *key, size_t len, const unsigned char *indata, unsigned char *outdata);

#ifdef __cplusplus
}
#endif

#endif
