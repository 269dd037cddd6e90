/* Bounded string copies, duplication with the caller's location, ASCII-only case-insensitive
 * comparison, hexadecimal conversion and the text of a system error number. */
#ifndef TESSREL_O_STR_H
#define TESSREL_O_STR_H

#include <stddef.h>

#include "tessrel/cryptoerr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* size is the whole buffer with its terminator. The result is the length of src, so a result of
   size or more means truncation: "hello" into 4 bytes stores "hel" and returns 5. */
size_t TESSREL_strlcpy(char *dst, const char *src, size_t size);
/* size is again the whole buffer, not the room left after the present text. */
size_t TESSREL_strlcat(char *dst, const char *src, size_t size);
size_t TESSREL_strnlen(const char *str, size_t maxlen);

char *CRYPTO_strdup(const char *str, const char *file, int line);
char *CRYPTO_strndup(const char *str, size_t s, const char *file, int line);
void *CRYPTO_memdup(const void *data, size_t siz, const char *file, int line);
/* The same, recorded at the interface glue's place. */
char *TESSREL_strdup(const char *str);
char *TESSREL_strndup(const char *str, size_t s);
void *TESSREL_memdup(const void *data, size_t siz);

int TESSREL_strcasecmp(const char *s1, const char *s2);
int TESSREL_strncasecmp(const char *s1, const char *s2, size_t n);

/* Success is returned apart from the value, since ULONG_MAX from plain strtoul can be a real
   number or an overflow. */
int TESSREL_strtoul(const char *str, char **endptr, int base, unsigned long *num);
int TESSREL_strerror_r(int errnum, char *buf, size_t buflen);

int TESSREL_hexchar2int(unsigned char c);
/* With a separator, n bytes need 3n characters including the terminator; without one, 2n + 1. Two
   bytes as "AB:CD" take 6. */
int TESSREL_buf2hexstr_ex(char *str, size_t str_n, size_t *strlength, const unsigned char *buf,
                          size_t buflen, const char sep);
char *TESSREL_buf2hexstr(const unsigned char *buf, long buflen);
int TESSREL_hexstr2buf_ex(unsigned char *buf, size_t buf_n, size_t *buflen, const char *str,
                          const char sep);
unsigned char *TESSREL_hexstr2buf(const char *str, long *buflen);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_O_STR_H */
