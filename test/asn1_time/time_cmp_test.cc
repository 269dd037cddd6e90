// Spans and order of time values against python's datetime: random pairs across the years
// 1900-9999 in both types, equal instants written differently, and values that do not parse.
#include <cstdio>
#include <random>

#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/err.h"
#include "time_test_util.h"

namespace tsrl::test {
namespace {

// Turns pairs of instants into UTCTime and GeneralizedTime values and checks the spans and order
// the library reports for them. Instant holds plain calendar fields and yields both the oracle's
// request text and the value under test, so both sides start from the same numbers. The random
// test asks the oracle once for the whole batch and matches answers to pairs by index; the other
// tests use fixed strings and need no oracle.
constexpr int kUtc = V_ASN1_UTCTIME;
constexpr int kGen = V_ASN1_GENERALIZEDTIME;

struct Instant {
  int y, mo, d, h, mi, s;
  std::string fields() const {
    char b[64];
    std::snprintf(b, sizeof(b), "%d %d %d %d %d %d", y, mo, d, h, mi, s);
    return b;
  }
  // As GeneralizedTime, or as UTCTime when asked and the year allows it.
  TimePtr value(bool utc) const {
    char b[32];
    std::snprintf(b, sizeof(b), "%04d%02d%02d%02d%02d%02dZ", y, mo, d, h, mi, s);
    // UTCTime carries two year digits, read as 1950 to 2049, so b + 2 drops the century: 2049
    // becomes "49...". A year such as 2050 stays GeneralizedTime even when utc is true.
    const bool as_utc = utc && y >= 1950 && y <= 2049;
    return make_time(as_utc ? std::string(b + 2) : std::string(b), as_utc ? kUtc : kGen);
  }
};

using TimeCompare = OpenerTest;

TEST_F(TimeCompare, SpansAgreeWithPythonDatetime) {
  std::mt19937_64 rng = seeded_rng();
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto instant = [&] {
    // One draw in three spans the full range; the rest stay near 1950 and 2049, where value()
    // changes type.
    const int y = pick(0, 2) == 0 ? pick(1900, 9999) : pick(1940, 2060);
    // Day 28 exists in every month; the month ends come from the fixed rows.
    return Instant{y, pick(1, 12), pick(1, 28), pick(0, 23), pick(0, 59), pick(0, 59)};
  };
  // The 2024-02-28 row crosses a leap day and gives 1 day 86399 seconds; the last row runs
  // backwards and gives -1 day -1 second.
  std::vector<std::pair<Instant, Instant>> pairs = {
      {{1900, 1, 1, 0, 0, 0}, {9999, 12, 31, 23, 59, 59}},
      {{2049, 12, 31, 23, 59, 59}, {2050, 1, 1, 0, 0, 0}},
      {{2024, 2, 28, 12, 0, 0}, {2024, 3, 1, 11, 59, 59}},
      {{2038, 1, 19, 3, 14, 7}, {2038, 1, 19, 3, 14, 8}},
      {{2000, 1, 1, 0, 0, 0}, {2000, 1, 1, 0, 0, 0}},
      {{2024, 1, 1, 0, 0, 1}, {2023, 12, 31, 0, 0, 0}},
  };
  for (int i = 0; i < 800; ++i) {
    Instant a = instant();
    Instant b = i % 5 == 0 ? a : instant();
    // The modulo keeps the second valid: 59 plus 2 becomes 1, which puts b 58 seconds before a
    // instead of at second 61.
    if (i % 5 == 0) b.s = (a.s + pick(0, 2)) % 60;  // close pairs, sometimes equal
    pairs.push_back({a, b});
  }
  std::vector<std::string> lines;
  for (const auto& [a, b] : pairs) lines.push_back("diff " + a.fields() + " " + b.fields());
  std::vector<std::string> answers;
  ASSERT_TRUE(ask_oracle(lines, &answers));
  for (size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    int want_day = 0, want_sec = 0;
    ASSERT_EQ(std::sscanf(answers[i].c_str(), "%d %d", &want_day, &want_sec), 2);
    // Days and seconds never differ in sign, so whichever is non-zero decides; 0 days and -5
    // seconds gives -1.
    const int want_sign =
        want_day > 0 || want_sec > 0 ? 1 : (want_day < 0 || want_sec < 0 ? -1 : 0);
    // Every mix of the two types.
    for (int mix = 0; mix < 4; ++mix) {
      // Bit 0 of mix asks for UTCTime for the first value and bit 1 for the second.
      TimePtr from = pairs[i].first.value(mix & 1);
      TimePtr to = pairs[i].second.value(mix & 2);
      int day = 12345, sec = 12345;
      ASSERT_EQ(ASN1_TIME_diff(&day, &sec, from.get(), to.get()), 1);
      EXPECT_EQ(day, want_day);
      EXPECT_EQ(sec, want_sec);
      // Swapping the arguments must negate both parts, which holds only if days are truncated
      // toward zero rather than rounded down.
      EXPECT_EQ(ASN1_TIME_diff(&day, &sec, to.get(), from.get()), 1);
      EXPECT_EQ(day, -want_day);
      EXPECT_EQ(sec, -want_sec);
      // The order is the reverse of the diff call: compare gives the sign of its first argument
      // minus its second.
      EXPECT_EQ(ASN1_TIME_compare(to.get(), from.get()), want_sign);
      EXPECT_EQ(ASN1_TIME_compare(from.get(), to.get()), -want_sign);
    }
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(TimeCompare, EqualInstantsInOtherFormsCompareEqual) {
  TimePtr utc = make_time("240101000000Z", kUtc);
  // An offset is subtracted to reach UTC: 23:30 at -0030 is midnight the next day. The fraction
  // .999 does not count, and the UTCTime forms include one without seconds.
  const std::pair<const char*, int> same[] = {
      {"20240101000000Z", kGen},     {"20240101010000+0100", kGen}, {"20231231230000-0100", kGen},
      {"20240101000000.999Z", kGen}, {"2401010100+0100", kUtc},     {"231231233000-0030", kUtc}};
  for (const auto& [text, type] : same) {
    SCOPED_TRACE(text);
    TimePtr other = make_time(text, type);
    EXPECT_EQ(ASN1_TIME_compare(utc.get(), other.get()), 0);
    int day = 1, sec = 1;
    EXPECT_EQ(ASN1_TIME_diff(&day, &sec, utc.get(), other.get()), 1);
    EXPECT_EQ(day, 0);
    EXPECT_EQ(sec, 0);
  }
  // Either output may be left out.
  TimePtr later = make_time("240102000001Z", kUtc);
  int day = 0, sec = 0;
  // The span is 1 day and 1 second; leaving out one output must not fold its part into the other.
  EXPECT_EQ(ASN1_TIME_diff(&day, nullptr, utc.get(), later.get()), 1);
  EXPECT_EQ(ASN1_TIME_diff(nullptr, &sec, utc.get(), later.get()), 1);
  EXPECT_EQ(day, 1);
  EXPECT_EQ(sec, 1);
}

TEST_F(TimeCompare, ValuesThatDoNotParseCompareAsMinusTwo) {
  TimePtr good = make_time("240101000000Z", kUtc);
  // The layout is right but February 30 does not exist, so the failure comes from the calendar
  // check.
  TimePtr bad = make_time("240230000000Z", kUtc);
  TimePtr gen = make_time("20240101000000Z", kGen);
  int day = 7, sec = 7;
  EXPECT_EQ(ASN1_TIME_diff(&day, &sec, good.get(), bad.get()), 0);
  EXPECT_EQ(ASN1_TIME_diff(&day, &sec, bad.get(), good.get()), 0);
  EXPECT_EQ(ASN1_TIME_compare(good.get(), bad.get()), -2);
  EXPECT_EQ(ASN1_TIME_compare(bad.get(), good.get()), -2);
  EXPECT_EQ(ASN1_TIME_cmp_time_t(bad.get(), 0), -2);
  // 2024-01-01 00:00:00 is 1704067200 (python's calendar.timegm).
  EXPECT_EQ(ASN1_UTCTIME_cmp_time_t(good.get(), 1704067200), 0);
  // The same instant as GeneralizedTime is refused here because of its type; the next call accepts
  // it.
  EXPECT_EQ(ASN1_UTCTIME_cmp_time_t(gen.get(), 1704067200), -2);
  EXPECT_EQ(ASN1_TIME_cmp_time_t(gen.get(), 1704067200), 0);
  EXPECT_EQ(ASN1_UTCTIME_cmp_time_t(nullptr, 0), -2);
  // A time_t whose year has more than four digits cannot be compared.
  EXPECT_EQ(ASN1_TIME_cmp_time_t(gen.get(), 253402300800), -2);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace tsrl::test
