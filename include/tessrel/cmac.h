/* CMAC (NIST SP 800-38B) over a CBC-mode cipher of the cipher front end. */
#ifndef TESSREL_CMAC_H
#define TESSREL_CMAC_H

#include <stddef.h>

#include "tessrel/evp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Computes a message authentication code in steps: CMAC_Init fixes key and cipher, CMAC_Update
   absorbs data in pieces, and CMAC_Final writes the tag and its length. The context type is
   incomplete here, so callers work through pointers obtained from CMAC_CTX_new. */
typedef struct CMAC_CTX_st CMAC_CTX;

CMAC_CTX *CMAC_CTX_new(void);
void CMAC_CTX_cleanup(CMAC_CTX *ctx);
void CMAC_CTX_free(CMAC_CTX *ctx);
EVP_CIPHER_CTX *CMAC_CTX_get0_cipher_ctx(CMAC_CTX *ctx);
int CMAC_CTX_copy(CMAC_CTX *out, const CMAC_CTX *in);
int CMAC_Init(CMAC_CTX *ctx, const void *key, size_t keylen, const EVP_CIPHER *cipher,
              ENGINE *impl);
int CMAC_Update(CMAC_CTX *ctx, const void *data, size_t dlen);
int CMAC_Final(CMAC_CTX *ctx, unsigned char *out, size_t *poutlen);
int CMAC_resume(CMAC_CTX *ctx);

#ifdef __cplusplus
}
#endif

#endif
