// The printed forms of time values: "Feb 29 12:34:56 2024 GMT" by default, or ISO 8601
// ("2024-02-29 12:34:56Z"). Fields come from the parsed UTC time; a GeneralizedTime fraction is
// printed as written.
#include <ctime>

#include "internal/asn1.h"
#include "internal/o_str.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"

namespace {

// The low four bits of flags choose the form: 1 gives ISO 8601, anything else the default, and
// higher bits are ignored.
constexpr unsigned long kFormatMask = 0x0F;
constexpr unsigned long kFormatIso8601 = 1;

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr int kBadTimeLength = 14;

}  // namespace

// Returns 1 when the time is printed and 0 when printing fails. A value that does not parse gives
// -1, unless writing the placeholder text returned 0.
int tsrl_asn1_time_print_ex(BIO* bp, const ASN1_TIME* tm, unsigned long flags) {
  std::tm stm{};
  if (!tsrl_asn1_time_to_tm(&stm, tm))
    return BIO_write(bp, "Bad time value", kBadTimeLength) != 0 ? -1 : 0;
  const int l = tm->length;
  const char* v = reinterpret_cast<const char*>(tm->data);
  // The parsed fields are already in UTC, so a text with an offset prints converted and without a
  // suffix: 240229123456+0100 gives "Feb 29 11:34:56 2024".
  const bool gmt = v[l - 1] == 'Z';
  const bool iso = (flags & kFormatMask) == kFormatIso8601;
  const int year = stm.tm_year + 1900;
  int ret;
  if (tm->type == V_ASN1_GENERALIZEDTIME) {
    // The fraction: the full stop after the seconds and the digits after it.
    const char* f = nullptr;
    int f_len = 0;
    // Fourteen digits precede a fraction, so 20240229123456.789Z has its full stop at index 14 and
    // f_len grows from 1 to 4 to cover ".789". The parser takes a full stop only after the
    // seconds, so none can stand here when they are left out.
    if (l > 15 && v[14] == '.') {
      f = v + 14;
      f_len = 1;
      while (14 + f_len < l && tsrl_ascii_isdigit(f[f_len])) ++f_len;
    }
    if (iso)
      ret = BIO_printf(bp, "%4d-%02d-%02d %02d:%02d:%02d%.*s%s", year, stm.tm_mon + 1, stm.tm_mday,
                       stm.tm_hour, stm.tm_min, stm.tm_sec, f_len, f != nullptr ? f : "",
                       gmt ? "Z" : "");
    else
      ret = BIO_printf(bp, "%s %2d %02d:%02d:%02d%.*s %d%s", kMonthNames[stm.tm_mon], stm.tm_mday,
                       stm.tm_hour, stm.tm_min, stm.tm_sec, f_len, f != nullptr ? f : "", year,
                       gmt ? " GMT" : "");
  } else if (iso) {
    ret = BIO_printf(bp, "%4d-%02d-%02d %02d:%02d:%02d%s", year, stm.tm_mon + 1, stm.tm_mday,
                     stm.tm_hour, stm.tm_min, stm.tm_sec, gmt ? "Z" : "");
  } else {
    ret = BIO_printf(bp, "%s %2d %02d:%02d:%02d %d%s", kMonthNames[stm.tm_mon], stm.tm_mday,
                     stm.tm_hour, stm.tm_min, stm.tm_sec, year, gmt ? " GMT" : "");
  }
  return ret > 0 ? 1 : 0;
}

extern "C" {

// Folds the -1 for an unparsable value into 0, so callers see only success or failure.
int ASN1_TIME_print_ex(BIO* bp, const ASN1_TIME* tm, unsigned long flags) {
  return tsrl_asn1_time_print_ex(bp, tm, flags) > 0;
}

int ASN1_TIME_print(BIO* bp, const ASN1_TIME* tm) { return ASN1_TIME_print_ex(bp, tm, 0); }

int ASN1_UTCTIME_print(BIO* bp, const ASN1_UTCTIME* tm) {
  // ASN1_TIME_print takes either type, so the type is checked first; a mismatch writes nothing to
  // bp.
  if (tm == nullptr || tm->type != V_ASN1_UTCTIME) return 0;
  return ASN1_TIME_print(bp, tm);
}

int ASN1_GENERALIZEDTIME_print(BIO* bp, const ASN1_GENERALIZEDTIME* tm) {
  if (tm == nullptr || tm->type != V_ASN1_GENERALIZEDTIME) return 0;
  return ASN1_TIME_print(bp, tm);
}

}  // extern "C"
