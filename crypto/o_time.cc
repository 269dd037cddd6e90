// Calendar-time arithmetic for certificate validity: broken-down UTC times moved by day and
// second offsets and compared, through Julian day numbers.
#include "tessrel/o_time.h"

#include <climits>
#include <cstdint>
#include <ctime>

namespace {

constexpr int64_t kSecsPerDay = 86400;

// Fliegel and Van Flandern, "A machine algorithm for processing calendar dates" (CACM 11, 1968).
int64_t date_to_julian(int64_t y, int64_t m, int64_t d) {
  return (1461 * (y + 4800 + (m - 14) / 12)) / 4 + (367 * (m - 2 - 12 * ((m - 14) / 12))) / 12 -
         (3 * ((y + 4900 + (m - 14) / 12) / 100)) / 4 + d - 32075;
}

void julian_to_date(int64_t jd, int64_t* y, int64_t* m, int64_t* d) {
  int64_t l = jd + 68569;
  const int64_t n = (4 * l) / 146097;
  l = l - (146097 * n + 3) / 4;
  const int64_t i = (4000 * (l + 1)) / 1461001;
  l = l - (1461 * i) / 4 + 31;
  const int64_t j = (80 * l) / 2447;
  *d = l - (2447 * j) / 80;
  l = j / 11;
  *m = j + 2 - (12 * l);
  *y = 100 * (n - 49) + i + l;
}

// The Julian day and second of day of tm moved by the offsets. Computed in 64 bits, so that no
// field value of the caller's overflows.
[[nodiscard]] bool julian_adj(const std::tm* tm, int offset_day, long offset_sec, int64_t* pday,
                              int64_t* psec) {
  int64_t offset_day64 = offset_sec / kSecsPerDay + offset_day;
  const int64_t offset_hms = offset_sec % kSecsPerDay;
  int64_t time_sec =
      int64_t{tm->tm_hour} * 3600 + int64_t{tm->tm_min} * 60 + tm->tm_sec + offset_hms;
  if (time_sec >= kSecsPerDay) {
    ++offset_day64;
    time_sec -= kSecsPerDay;
  } else if (time_sec < 0) {
    --offset_day64;
    time_sec += kSecsPerDay;
  }
  const int64_t time_jd =
      date_to_julian(int64_t{tm->tm_year} + 1900, int64_t{tm->tm_mon} + 1, tm->tm_mday) +
      offset_day64;
  if (time_jd < 0) return false;
  *pday = time_jd;
  *psec = time_sec;
  return true;
}

}  // namespace

extern "C" {

std::tm* TESSREL_gmtime(const std::time_t* timer, std::tm* result) {
  if (timer == nullptr || result == nullptr) return nullptr;
  return gmtime_r(timer, result);
}

int TESSREL_gmtime_adj(std::tm* tm, int offset_day, long offset_sec) {
  int64_t time_jd = 0;
  int64_t time_sec = 0;
  if (!julian_adj(tm, offset_day, offset_sec, &time_jd, &time_sec)) return 0;
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
  julian_to_date(time_jd, &year, &month, &day);
  if (year < 1900 || year > 9999) return 0;
  tm->tm_year = static_cast<int>(year - 1900);
  tm->tm_mon = static_cast<int>(month - 1);
  tm->tm_mday = static_cast<int>(day);
  tm->tm_hour = static_cast<int>(time_sec / 3600);
  tm->tm_min = static_cast<int>((time_sec / 60) % 60);
  tm->tm_sec = static_cast<int>(time_sec % 60);
  return 1;
}

int TESSREL_gmtime_diff(int* pday, int* psec, const std::tm* from, const std::tm* to) {
  int64_t from_jd = 0;
  int64_t from_sec = 0;
  int64_t to_jd = 0;
  int64_t to_sec = 0;
  if (!julian_adj(from, 0, 0, &from_jd, &from_sec)) return 0;
  if (!julian_adj(to, 0, 0, &to_jd, &to_sec)) return 0;
  int64_t diff_day = to_jd - from_jd;
  int64_t diff_sec = to_sec - from_sec;
  // Both parts take the same sign.
  if (diff_day > 0 && diff_sec < 0) {
    --diff_day;
    diff_sec += kSecsPerDay;
  }
  if (diff_day < 0 && diff_sec > 0) {
    ++diff_day;
    diff_sec -= kSecsPerDay;
  }
  if (diff_day > INT_MAX || diff_day < INT_MIN) return 0;  // not representable in the result
  if (pday != nullptr) *pday = static_cast<int>(diff_day);
  if (psec != nullptr) *psec = static_cast<int>(diff_sec);
  return 1;
}

}  // extern "C"
