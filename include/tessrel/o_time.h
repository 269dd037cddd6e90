/* Calendar-time arithmetic on broken-down UTC times. */
#ifndef TESSREL_O_TIME_H
#define TESSREL_O_TIME_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills result with the UTC broken-down time of *timer; returns result, or null. */
struct tm *TESSREL_gmtime(const time_t *timer, struct tm *result);
/* Moves tm by the offsets; returns 1, or 0 (tm unchanged) outside the years 1900 to 9999. */
int TESSREL_gmtime_adj(struct tm *tm, int offset_day, long offset_sec);
/* The difference to - from in days and seconds of the same sign; either output may be null. */
int TESSREL_gmtime_diff(int *pday, int *psec, const struct tm *from, const struct tm *to);

#ifdef __cplusplus
}
#endif

#endif /* TESSREL_O_TIME_H */
