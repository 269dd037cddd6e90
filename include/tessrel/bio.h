/* I/O streams. For now only the formatted output into caller buffers. */
#ifndef TESSREL_BIO_H
#define TESSREL_BIO_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct bio_st BIO;

#if defined(__GNUC__) || defined(__clang__)
#define TESSREL_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TESSREL_PRINTF_FORMAT(fmt, args)
#endif

/* Formats into buf, storing at most n bytes including the terminating NUL. Returns the length
 * stored, or -1 on failure or truncation. */
int BIO_snprintf(char *buf, size_t n, const char *format, ...) TESSREL_PRINTF_FORMAT(3, 4);
int BIO_vsnprintf(char *buf, size_t n, const char *format, va_list args)
    TESSREL_PRINTF_FORMAT(3, 0);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_BIO_H */
