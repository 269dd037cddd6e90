/* Platform services: the fatal-error path and delays. */
#ifndef TESSREL_VARKEL_H
#define TESSREL_VARKEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Waits the given number of milliseconds; returns at once when the task has no timer. */
void TSRL_sleep(uint64_t millis);
/* Formats the message and shows it in the fatal-error requester; returns the answer. */
int TESSREL_showfatal(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
/* Reports a fatal internal error and suspends the calling task; does not return. */
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void TESSREL_die(const char *message, const char *file, int line);
/* Always 0: the library never runs as a service. */
int TESSREL_isservice(void);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_VARKEL_H */
