// Spans between time values and their order, through broken-down UTC time and Julian day
// numbers, so that dates past 2038 compare alike with any time_t width.
#include <ctime>

#include "internal/asn1.h"
#include "tessrel/asn1.h"
#include "tessrel/o_time.h"

extern "C" {

int ASN1_TIME_diff(int* pday, int* psec, const ASN1_TIME* from, const ASN1_TIME* to) {
  std::tm tm_from{};
  std::tm tm_to{};
  if (!ASN1_TIME_to_tm(from, &tm_from) || !ASN1_TIME_to_tm(to, &tm_to)) return 0;
  return TESSREL_gmtime_diff(pday, psec, &tm_from, &tm_to);
}

int ASN1_TIME_compare(const ASN1_TIME* a, const ASN1_TIME* b) {
  int day = 0;
  int sec = 0;
  if (!ASN1_TIME_diff(&day, &sec, b, a)) return -2;
  if (day > 0 || sec > 0) return 1;
  if (day < 0 || sec < 0) return -1;
  return 0;
}

int ASN1_TIME_cmp_time_t(const ASN1_TIME* s, time_t t) {
  ASN1_TIME* other = ASN1_TIME_set(nullptr, t);
  if (other == nullptr) return -2;
  const int ret = ASN1_TIME_compare(s, other);
  ASN1_STRING_free(other);
  return ret;
}

int ASN1_UTCTIME_cmp_time_t(const ASN1_UTCTIME* s, time_t t) {
  if (s == nullptr || s->type != V_ASN1_UTCTIME) return -2;
  return ASN1_TIME_cmp_time_t(s, t);
}

}  // extern "C"
