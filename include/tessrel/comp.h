/* Compression methods. None is built into the library; the generic context works with any method
 * a caller supplies. */
#ifndef TESSREL_COMP_H
#define TESSREL_COMP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Defines a compression interface in which a method is a table of function pointers and a context
   ties one method to running byte totals and a private data pointer. A context is made from a
   method, blocks pass through it in either direction, and it is then freed. The context type is
   named before its definition because the method's functions take a context, while the context in
   turn points back at its method. */
typedef struct comp_ctx_st COMP_CTX;

typedef struct comp_method_st {
  int type;
  const char *name;
  int (*init)(COMP_CTX *ctx);
  void (*finish)(COMP_CTX *ctx);
  long (*compress)(COMP_CTX *ctx, unsigned char *out, size_t olen, unsigned char *in, size_t ilen);
  long (*expand)(COMP_CTX *ctx, unsigned char *out, size_t olen, unsigned char *in, size_t ilen);
} COMP_METHOD;

struct comp_ctx_st {
  const COMP_METHOD *meth;
  unsigned long compress_in;
  unsigned long compress_out;
  unsigned long expand_in;
  unsigned long expand_out;
  void *data;
};

typedef struct bio_method_st BIO_METHOD;

COMP_METHOD *COMP_brotli(void);
COMP_METHOD *COMP_brotli_oneshot(void);
COMP_METHOD *COMP_zlib(void);
COMP_METHOD *COMP_zlib_oneshot(void);
COMP_METHOD *COMP_zstd(void);
COMP_METHOD *COMP_zstd_oneshot(void);
const BIO_METHOD *BIO_f_brotli(void);
const BIO_METHOD *BIO_f_zlib(void);
const BIO_METHOD *BIO_f_zstd(void);

COMP_CTX *COMP_CTX_new(COMP_METHOD *meth);
void COMP_CTX_free(COMP_CTX *ctx);
const COMP_METHOD *COMP_CTX_get_method(const COMP_CTX *ctx);
int COMP_CTX_get_type(const COMP_CTX *comp);
int COMP_get_type(const COMP_METHOD *meth);
const char *COMP_get_name(const COMP_METHOD *meth);
/* Lengths are int here but size_t in the method's compress, so a negative length passed on
   unchecked would become a huge size. */
int COMP_compress_block(COMP_CTX *ctx, unsigned char *out, int olen, unsigned char *in, int ilen);
int COMP_expand_block(COMP_CTX *ctx, unsigned char *out, int olen, unsigned char *in, int ilen);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_COMP_H */
