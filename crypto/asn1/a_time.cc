// Time values: UTCTime and GeneralizedTime texts (ITU-T X.680 sections 46 and 47; the strict form
// is the profile of RFC 5280 section 4.1.2.5), their conversion to and from broken-down UTC time,
// and the setters. The parser works on calendar fields only, so no time_t width limits it.
#include <climits>
#include <cstring>
#include <ctime>

#include "internal/asn1.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/o_str.h"
#include "internal/scope_exit.h"
#include "internal/timer.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/o_time.h"

namespace {

constexpr int kUtcMinLength = 13;
constexpr int kGenMinLength = 15;

// Field limits by index: century, year, month, day, hour, minute, second, offset hours and
// offset minutes. Offsets stop at 12 hours.
constexpr int kFieldMin[9] = {0, 0, 1, 1, 0, 0, 0, 0, 0};
constexpr int kFieldMax[9] = {99, 99, 12, 31, 23, 59, 59, 12, 59};
constexpr int kOffsetHours = 7;
constexpr int kOffsetMinutes = 8;

constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr bool is_leap(int year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

constexpr int day_of_year(int year, int mon, int mday) {
  return kDaysBeforeMonth[mon] + mday - 1 + (is_leap(year) && mon >= 2 ? 1 : 0);
}

// Zeller's congruence shifted so that 0 is Sunday; January and February count as months 14 and
// 15 of the previous year. The year is taken 400 years on (a whole number of weeks), so that the
// divisions never see the negative year before year 0.
constexpr int day_of_week(int year, int mon, int mday) {
  int m = mon + 2;
  year += 400;
  if (mon < 2) {
    m += 12;
    --year;
  }
  const int c = year / 100;
  const int y = year % 100;
  return (mday + 13 * m / 5 + y + y / 4 + c / 4 + 5 * c + 6) % 7;
}
static_assert(day_of_week(1970, 0, 1) == 4);   // a Thursday
static_assert(day_of_week(2000, 0, 1) == 6);   // a Saturday
static_assert(day_of_week(2024, 1, 29) == 4);  // a Thursday
static_assert(day_of_week(1, 0, 1) == 1);      // a Monday (proleptic Gregorian)
static_assert(day_of_week(0, 0, 1) == 6);      // a Saturday
static_assert(day_of_year(2024, 2, 1) == 60 && day_of_year(2023, 2, 1) == 59);

// The value of two decimal digits, -1 when either is not a digit.
int two_digits(const unsigned char* p) {
  if (!tsrl_ascii_isdigit(p[0]) || !tsrl_ascii_isdigit(p[1])) return -1;
  return (p[0] - '0') * 10 + (p[1] - '0');
}

bool in_limits(int n, int field) { return n >= kFieldMin[field] && n <= kFieldMax[field]; }

void set_calendar_days(std::tm* tm) {
  const int year = tm->tm_year + 1900;
  tm->tm_yday = day_of_year(year, tm->tm_mon, tm->tm_mday);
  tm->tm_wday = day_of_week(year, tm->tm_mon, tm->tm_mday);
}

// A text-only view of str as a time value of the given type and flags.
ASN1_STRING view_of(const char* str, int type, long flags) {
  ASN1_STRING t{};
  t.length = static_cast<int>(strlen(str));
  t.type = type;
  t.data = reinterpret_cast<unsigned char*>(const_cast<char*>(str));
  t.flags = flags;
  return t;
}

// Checks str as a non-strict time of the given type and copies it into s (when given).
int set_string_typed(ASN1_STRING* s, const char* str, int type) {
  if (str == nullptr) return 0;
  const ASN1_STRING t = view_of(str, type, 0);
  if (!tsrl_asn1_time_to_tm(nullptr, &t)) return 0;
  if (s == nullptr) return 1;
  if (!ASN1_STRING_set(s, t.data, t.length)) return 0;
  s->type = type;
  return 1;
}

ASN1_TIME* adj_typed(ASN1_TIME* s, time_t t, int offset_day, long offset_sec, int type) {
  std::tm data{};
  if (TESSREL_gmtime(&t, &data) == nullptr) return nullptr;
  if ((offset_day != 0 || offset_sec != 0) && !TESSREL_gmtime_adj(&data, offset_day, offset_sec))
    return nullptr;
  return tsrl_asn1_time_from_tm(s, &data, type);
}

}  // namespace

int tsrl_asn1_time_to_tm(struct tm* tm, const ASN1_TIME* d) {
  if (d == nullptr || d->data == nullptr) return 0;
  const bool strict = (d->flags & kAsn1TimeStrictFlag) != 0;
  const bool generalized = d->type == V_ASN1_GENERALIZEDTIME;
  if (!generalized && d->type != V_ASN1_UTCTIME) return 0;
  const int l = d->length;
  const unsigned char* a = d->data;
  if (l < (generalized ? kGenMinLength : kUtcMinLength)) return 0;

  std::tm tmp{};
  int year = 0;
  int o = 0;
  // A UTCTime starts at the year field.
  for (int field = generalized ? 0 : 1; field <= 6; ++field) {
    if (!strict && field == 6 && (a[o] == 'Z' || a[o] == '+' || a[o] == '-')) break;
    // Two digits, and the text goes on after them.
    if (l - o < 3) return 0;
    const int n = two_digits(a + o);
    if (!in_limits(n, field)) return 0;
    o += 2;
    switch (field) {
      case 0:
        year = n * 100;
        break;
      case 1:
        if (generalized)
          year += n;
        else
          year = n < 50 ? 2000 + n : 1900 + n;
        break;
      case 2:
        tmp.tm_mon = n - 1;
        break;
      case 3:
        if (n > kDaysInMonth[tmp.tm_mon] + (tmp.tm_mon == 1 && is_leap(year) ? 1 : 0)) return 0;
        tmp.tm_mday = n;
        tmp.tm_yday = day_of_year(year, tmp.tm_mon, n);
        tmp.tm_wday = day_of_week(year, tmp.tm_mon, n);
        break;
      case 4:
        tmp.tm_hour = n;
        break;
      case 5:
        tmp.tm_min = n;
        break;
      default:
        tmp.tm_sec = n;
        break;
    }
  }
  tmp.tm_year = year - 1900;

  // Fractional seconds are skipped; they follow a complete seconds field only.
  if (generalized && a[o] == '.') {
    if (strict) return 0;
    const int start = ++o;
    while (o < l && tsrl_ascii_isdigit(a[o])) ++o;
    if (o == start || o == l) return 0;
  }

  if (a[o] == 'Z') {
    ++o;
  } else if (!strict && (a[o] == '+' || a[o] == '-')) {
    // Local time ahead of UTC ('+') moves back to UTC.
    const long sign = a[o] == '+' ? -1 : 1;
    ++o;
    if (l - o != 4) return 0;
    const int hours = two_digits(a + o);
    const int minutes = two_digits(a + o + 2);
    if (!in_limits(hours, kOffsetHours) || !in_limits(minutes, kOffsetMinutes)) return 0;
    o += 4;
    if (tm != nullptr) {
      if (!TESSREL_gmtime_adj(&tmp, 0, sign * (hours * 3600L + minutes * 60L))) return 0;
      // The adjustment moves the date; its day of the year and of the week follow it.
      set_calendar_days(&tmp);
    }
  } else {
    return 0;
  }
  if (o != l) return 0;
  if (tm != nullptr) *tm = tmp;
  return 1;
}

int tsrl_asn1_utctime_to_tm(struct tm* tm, const ASN1_UTCTIME* d) {
  if (d == nullptr || d->type != V_ASN1_UTCTIME) return 0;
  return tsrl_asn1_time_to_tm(tm, d);
}

ASN1_TIME* tsrl_asn1_time_from_tm(ASN1_TIME* s, const struct tm* ts, int type) {
  if (ts == nullptr) return nullptr;
  const bool utc_years = ts->tm_year >= 50 && ts->tm_year < 150;
  if (type == V_ASN1_UNDEF) {
    type = utc_years ? V_ASN1_UTCTIME : V_ASN1_GENERALIZEDTIME;
  } else if (type == V_ASN1_UTCTIME) {
    if (!utc_years) return nullptr;
  } else if (type != V_ASN1_GENERALIZEDTIME) {
    return nullptr;
  }
  if (ts->tm_mon > INT_MAX - 1 || ts->tm_year > INT_MAX - 1900) return nullptr;
  const int year = ts->tm_year + 1900;
  // A GeneralizedTime year has four digits; a wider one would make a text that does not parse.
  if (year < 0 || year > 9999) return nullptr;

  char text[21];
  int n;
  int expected;
  if (type == V_ASN1_UTCTIME) {
    n = BIO_snprintf(text, sizeof(text), "%02d%02d%02d%02d%02d%02dZ", year % 100, ts->tm_mon + 1,
                     ts->tm_mday, ts->tm_hour, ts->tm_min, ts->tm_sec);
    expected = kUtcMinLength;
  } else {
    n = BIO_snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02dZ", year, ts->tm_mon + 1,
                     ts->tm_mday, ts->tm_hour, ts->tm_min, ts->tm_sec);
    expected = kGenMinLength;
  }
  // Fields out of range (a negative hour, the 30th of February) would make a text that does not
  // parse: the result must be a valid time value.
  if (n != expected) return nullptr;
  const ASN1_STRING check = view_of(text, type, 0);
  if (!tsrl_asn1_time_to_tm(nullptr, &check)) return nullptr;

  ASN1_STRING* out = s != nullptr ? s : ASN1_STRING_new();
  if (out == nullptr) return nullptr;
  if (!ASN1_STRING_set(out, text, n)) {
    if (s == nullptr) ASN1_STRING_free(out);
    return nullptr;
  }
  out->type = type;
  return out;
}

extern "C" {

ASN1_TIME* ASN1_TIME_dup(const ASN1_TIME* a) {
  return static_cast<ASN1_TIME*>(ASN1_item_dup(ASN1_TIME_it(), a));
}
ASN1_UTCTIME* ASN1_UTCTIME_dup(const ASN1_UTCTIME* a) {
  return static_cast<ASN1_UTCTIME*>(ASN1_item_dup(ASN1_UTCTIME_it(), a));
}
ASN1_GENERALIZEDTIME* ASN1_GENERALIZEDTIME_dup(const ASN1_GENERALIZEDTIME* a) {
  return static_cast<ASN1_GENERALIZEDTIME*>(ASN1_item_dup(ASN1_GENERALIZEDTIME_it(), a));
}

int ASN1_UTCTIME_check(const ASN1_UTCTIME* a) {
  if (a == nullptr || a->type != V_ASN1_UTCTIME) return 0;
  return tsrl_asn1_time_to_tm(nullptr, a);
}

int ASN1_GENERALIZEDTIME_check(const ASN1_GENERALIZEDTIME* a) {
  if (a == nullptr || a->type != V_ASN1_GENERALIZEDTIME) return 0;
  return tsrl_asn1_time_to_tm(nullptr, a);
}

int ASN1_TIME_check(const ASN1_TIME* t) { return tsrl_asn1_time_to_tm(nullptr, t); }

int ASN1_TIME_to_tm(const ASN1_TIME* s, struct tm* tm) {
  if (s != nullptr) return tsrl_asn1_time_to_tm(tm, s);
  if (tm == nullptr) return 0;
  memset(tm, 0, sizeof(*tm));
  const TSRL_TIME now_ns = tsrl_time_now();
  if (now_ns == 0) return 0;
  const auto now = static_cast<time_t>(now_ns / 1000000000u);
  return TESSREL_gmtime(&now, tm) != nullptr;
}

ASN1_TIME* ASN1_TIME_adj(ASN1_TIME* s, time_t t, int offset_day, long offset_sec) {
  std::tm data{};
  if (TESSREL_gmtime(&t, &data) == nullptr)
    return TSRL_FAIL(nullptr, ERR_LIB_ASN1, ASN1_R_ERROR_GETTING_TIME);
  if ((offset_day != 0 || offset_sec != 0) && !TESSREL_gmtime_adj(&data, offset_day, offset_sec))
    return nullptr;
  return tsrl_asn1_time_from_tm(s, &data, V_ASN1_UNDEF);
}

ASN1_UTCTIME* ASN1_UTCTIME_adj(ASN1_UTCTIME* s, time_t t, int offset_day, long offset_sec) {
  return adj_typed(s, t, offset_day, offset_sec, V_ASN1_UTCTIME);
}

ASN1_GENERALIZEDTIME* ASN1_GENERALIZEDTIME_adj(ASN1_GENERALIZEDTIME* s, time_t t, int offset_day,
                                               long offset_sec) {
  return adj_typed(s, t, offset_day, offset_sec, V_ASN1_GENERALIZEDTIME);
}

ASN1_TIME* ASN1_TIME_set(ASN1_TIME* s, time_t t) { return ASN1_TIME_adj(s, t, 0, 0); }
ASN1_UTCTIME* ASN1_UTCTIME_set(ASN1_UTCTIME* s, time_t t) { return ASN1_UTCTIME_adj(s, t, 0, 0); }
ASN1_GENERALIZEDTIME* ASN1_GENERALIZEDTIME_set(ASN1_GENERALIZEDTIME* s, time_t t) {
  return ASN1_GENERALIZEDTIME_adj(s, t, 0, 0);
}

int ASN1_UTCTIME_set_string(ASN1_UTCTIME* s, const char* str) {
  return set_string_typed(s, str, V_ASN1_UTCTIME);
}

int ASN1_GENERALIZEDTIME_set_string(ASN1_GENERALIZEDTIME* s, const char* str) {
  return set_string_typed(s, str, V_ASN1_GENERALIZEDTIME);
}

int ASN1_TIME_set_string(ASN1_TIME* s, const char* str) {
  return ASN1_UTCTIME_set_string(s, str) || ASN1_GENERALIZEDTIME_set_string(s, str);
}

int ASN1_TIME_set_string_X509(ASN1_TIME* s, const char* str) {
  if (str == nullptr) return 0;
  ASN1_STRING t = view_of(str, V_ASN1_UTCTIME, kAsn1TimeStrictFlag);
  std::tm tm{};
  if (!tsrl_asn1_time_to_tm(&tm, &t)) {
    t.type = V_ASN1_GENERALIZEDTIME;
    if (!tsrl_asn1_time_to_tm(&tm, &t)) return 0;
  }
  // RFC 5280 section 4.1.2.5: dates in 1950-2049 are UTCTime; the century digits go.
  unsigned char* shortened = nullptr;
  auto free_shortened = tsrl::scope_exit([&] { TSRL_free(shortened); });
  if (t.type == V_ASN1_GENERALIZEDTIME && tm.tm_year >= 50 && tm.tm_year < 150) {
    shortened = static_cast<unsigned char*>(TSRL_zalloc(static_cast<size_t>(t.length - 2 + 1)));
    if (shortened == nullptr) return 0;
    memcpy(shortened, t.data + 2, static_cast<size_t>(t.length - 2));
    t.length -= 2;
    t.data = shortened;
    t.type = V_ASN1_UTCTIME;
  }
  if (s == nullptr) return 1;
  return ASN1_STRING_copy(s, &t);
}

int ASN1_TIME_normalize(ASN1_TIME* s) {
  std::tm tm{};
  if (s == nullptr || !tsrl_asn1_time_to_tm(&tm, s)) return 0;
  return tsrl_asn1_time_from_tm(s, &tm, V_ASN1_UNDEF) != nullptr;
}

ASN1_GENERALIZEDTIME* ASN1_TIME_to_generalizedtime(const ASN1_TIME* t, ASN1_GENERALIZEDTIME** out) {
  std::tm tm{};
  if (!ASN1_TIME_to_tm(t, &tm)) return nullptr;
  ASN1_GENERALIZEDTIME* ret = out != nullptr ? *out : nullptr;
  ret = tsrl_asn1_time_from_tm(ret, &tm, V_ASN1_GENERALIZEDTIME);
  if (out != nullptr && ret != nullptr) *out = ret;
  return ret;
}

}  // extern "C"
