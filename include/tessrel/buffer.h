/* The growable byte buffer. */
#ifndef TESSREL_BUFFER_H
#define TESSREL_BUFFER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Allocate the data through the secure allocator. */
#define BUF_MEM_FLAG_SECURE 0x01

/* length <= max; bytes beyond length are not defined. */
typedef struct buf_mem_st {
  size_t length;
  char *data;
  size_t max;
  uint32_t flags;
} BUF_MEM;

BUF_MEM *BUF_MEM_new(void);
BUF_MEM *BUF_MEM_new_ex(uint32_t flags);
void BUF_MEM_free(BUF_MEM *a);
/* Set the length to len, zeroing what is added; len, or 0 on failure. The _clean form also
 * wipes what a shrink or a move gives up. */
size_t BUF_MEM_grow(BUF_MEM *str, size_t len);
size_t BUF_MEM_grow_clean(BUF_MEM *str, size_t len);
/* Writes in reversed to out, or reverses out in place when in is null. */
void BUF_reverse(unsigned char *out, const unsigned char *in, size_t siz);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_BUFFER_H */
