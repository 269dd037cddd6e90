// Parsing time texts: a table of accepted and refused forms (every field out of range, the
// 2049/2050 pivot, leap days and seconds, fractions, offsets, the strict form), then fields drawn
// at random and checked against python's datetime and calendar.timegm.
#include <cstdio>
#include <random>

#include "internal/asn1.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/err.h"
#include "time_test_util.h"

namespace tsrl::test {
namespace {

constexpr int kUtc = V_ASN1_UTCTIME;
constexpr int kGen = V_ASN1_GENERALIZEDTIME;

struct ParseCase {
  int type;
  const char* text;
  bool strict;
  bool valid;            // the check without output
  const char* expected;  // "Y M D h m s wday yday" of the UTC result, or null when it fails
};

// Day of the week (0 Sunday) and of the year of the dates used, from python's datetime.
constexpr ParseCase kCases[] = {
    // The UTCTime window: 1950 to 2049.
    {kUtc, "491231235959Z", false, true, "2049 12 31 23 59 59 5 364"},
    {kUtc, "500101000000Z", false, true, "1950 1 1 0 0 0 0 0"},
    {kUtc, "500101000000Z", true, true, "1950 1 1 0 0 0 0 0"},
    {kGen, "20491231235959Z", false, true, "2049 12 31 23 59 59 5 364"},
    {kGen, "99991231235959Z", true, true, "9999 12 31 23 59 59 5 364"},
    {kGen, "00000101000000Z", false, true, "0 1 1 0 0 0 6 0"},
    // Minimum lengths: without seconds only with an offset.
    {kUtc, "2402291200Z", false, false, nullptr},
    {kUtc, "2402291200+0100", false, true, "2024 2 29 11 0 0 4 59"},
    {kUtc, "2402291200+0100", true, false, nullptr},
    {kGen, "202402291200Z", false, false, nullptr},
    {kGen, "202402291200-0130", false, true, "2024 2 29 13 30 0 4 59"},
    {kUtc, "240101000000", false, false, nullptr},
    {kGen, "20240101000000", false, false, nullptr},
    // Leap days.
    {kUtc, "240229123456Z", false, true, "2024 2 29 12 34 56 4 59"},
    {kUtc, "240301000000Z", false, true, "2024 3 1 0 0 0 5 60"},
    {kUtc, "230229000000Z", false, false, nullptr},
    {kUtc, "240230120000Z", false, false, nullptr},
    {kGen, "20000229000000Z", false, true, "2000 2 29 0 0 0 2 59"},
    {kGen, "19000229000000Z", false, false, nullptr},
    {kGen, "00000229000000Z", false, true, "0 2 29 0 0 0 2 59"},
    // Every field out of range.
    {kGen, "20240001000000Z", false, false, nullptr},
    {kGen, "20241301000000Z", false, false, nullptr},
    {kGen, "20240100000000Z", false, false, nullptr},
    {kGen, "20240132000000Z", false, false, nullptr},
    {kGen, "20240431000000Z", false, false, nullptr},
    {kGen, "20240101240000Z", false, false, nullptr},
    {kGen, "20240101006000Z", false, false, nullptr},
    {kUtc, "240101000060Z", false, false, nullptr},  // no leap second
    {kGen, "20241231235960Z", false, false, nullptr},
    {kUtc, "241301000000Z", false, false, nullptr},
    {kUtc, "240100000000Z", false, false, nullptr},
    {kUtc, "240101240000Z", false, false, nullptr},
    {kUtc, "240101006000Z", false, false, nullptr},
    // Offsets: hours 00-12 only (+13:00 and +14:00 exist but are refused), minutes 00-59.
    {kGen, "20240101120000+1300", false, false, nullptr},
    {kGen, "20240101120000+1400", false, false, nullptr},
    {kGen, "20240101120000-1300", false, false, nullptr},
    {kGen, "20240101120000+1200", false, true, "2024 1 1 0 0 0 1 0"},
    {kGen, "20240101120000-1200", false, true, "2024 1 2 0 0 0 2 1"},
    {kGen, "20240101120000+0160", false, false, nullptr},
    {kGen, "20240101120000+0100", false, true, "2024 1 1 11 0 0 1 0"},
    {kGen, "20240101120000+0100", true, false, nullptr},
    {kUtc, "240101003000+0100", false, true, "2023 12 31 23 30 0 0 364"},
    {kUtc, "240101000000+01", false, false, nullptr},
    {kUtc, "240101000000+01000", false, false, nullptr},
    {kUtc, "240101000000+01:0", false, false, nullptr},
    {kUtc, "240101000000+0a00", false, false, nullptr},
    // The check succeeds where the adjustment leaves the years 1900-9999.
    {kGen, "19000101000000+0100", false, true, nullptr},
    {kGen, "99991231235959-0100", false, true, nullptr},
    // Fractions: GeneralizedTime only, after the seconds, with a digit and a terminator.
    {kGen, "20240101120000.5Z", false, true, "2024 1 1 12 0 0 1 0"},
    {kGen, "20240101120000.5Z", true, false, nullptr},
    {kGen, "20240101120000.123456789Z", false, true, "2024 1 1 12 0 0 1 0"},
    {kGen, "20240101120000.5+0100", false, true, "2024 1 1 11 0 0 1 0"},
    {kGen, "20240101120000.Z", false, false, nullptr},
    {kGen, "20240101120000.", false, false, nullptr},
    {kGen, "20240101120000.5", false, false, nullptr},
    {kGen, "202401011200.5Z", false, false, nullptr},
    {kUtc, "240101120000.5Z", false, false, nullptr},
    // Terminators and what follows them.
    {kUtc, "240101000000z", false, false, nullptr},
    {kUtc, "240101000000Z0", false, false, nullptr},
    {kUtc, "240101000000ZZ", false, false, nullptr},
    {kGen, "20240101000000+0100Z", false, false, nullptr},
    {kUtc, "2a0101000000Z", false, false, nullptr},
    {kUtc, " 40101000000Z", false, false, nullptr},
    {kGen, "2024010100000-Z", false, false, nullptr},
};

class TimeParse : public OpenerTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(TimeParse, AcceptsOrRefusesTheText) {
  const ParseCase& c = GetParam();
  TimePtr t = make_time(c.text, c.type, c.strict ? kAsn1TimeStrictFlag : 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(tsrl_asn1_time_to_tm(nullptr, t.get()), c.valid ? 1 : 0);
  EXPECT_EQ(ASN1_TIME_check(t.get()), c.valid ? 1 : 0);
  EXPECT_EQ(ASN1_UTCTIME_check(t.get()), c.valid && c.type == kUtc ? 1 : 0);
  EXPECT_EQ(ASN1_GENERALIZEDTIME_check(t.get()), c.valid && c.type == kGen ? 1 : 0);
  std::tm tm{};
  const int r = ASN1_TIME_to_tm(t.get(), &tm);
  EXPECT_EQ(r, c.expected != nullptr ? 1 : 0);
  if (c.expected != nullptr && r == 1) {
    EXPECT_EQ(fields_and_days_of(tm), c.expected);
  }
  EXPECT_EQ(tsrl_asn1_utctime_to_tm(&tm, t.get()), c.expected != nullptr && c.type == kUtc);
  // The parser and the checks record nothing.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, TimeParse, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) {
                           return std::to_string(info.index) + "_" + test_name_of(info.param.text);
                         });

using TimeParseOther = OpenerTest;

TEST_F(TimeParseOther, OtherTypesAndNullValuesAreRefused) {
  TimePtr t = make_time("240101000000Z", V_ASN1_OCTET_STRING);
  std::tm tm{};
  EXPECT_EQ(ASN1_TIME_check(t.get()), 0);
  EXPECT_EQ(ASN1_TIME_to_tm(t.get(), &tm), 0);
  EXPECT_EQ(ASN1_TIME_check(nullptr), 0);
  EXPECT_EQ(ASN1_UTCTIME_check(nullptr), 0);
  EXPECT_EQ(ASN1_GENERALIZEDTIME_check(nullptr), 0);
  // A text that stops inside the fields, cut at every length.
  const std::string full = "20240229123456.25+0130";
  for (size_t n = 0; n < full.size(); ++n) {
    TimePtr cut = make_time(full.substr(0, n), kGen);
    EXPECT_EQ(ASN1_TIME_check(cut.get()), 0) << full.substr(0, n);
  }
  TimePtr whole = make_time(full, kGen);
  EXPECT_EQ(ASN1_TIME_check(whole.get()), 1);
}

// One drawn time: fields (some out of range), with or without seconds, a fraction and an offset.
struct Drawn {
  int year, month, day, hour, minute, second;
  bool seconds;
  std::string fraction;
  int offset_sign;  // 0: 'Z'
  int offset_hours, offset_minutes;
};

std::string two(int n) {
  char b[16];
  std::snprintf(b, sizeof(b), "%02d", n);
  return b;
}

std::string text_of(const Drawn& d, int type) {
  std::string s;
  if (type == kGen) s += two(d.year / 100);
  s += two(d.year % 100) + two(d.month) + two(d.day) + two(d.hour) + two(d.minute);
  if (d.seconds) s += two(d.second) + (type == kGen ? d.fraction : "");
  if (d.offset_sign == 0) return s + "Z";
  return s + (d.offset_sign > 0 ? "+" : "-") + two(d.offset_hours) + two(d.offset_minutes);
}

std::string oracle_line(const Drawn& d) {
  char b[96];
  std::snprintf(b, sizeof(b), "fields %d %d %d %d %d %d ", d.year, d.month, d.day, d.hour, d.minute,
                d.seconds ? d.second : 0);
  if (d.offset_sign == 0) return std::string(b) + "Z";
  return b + std::to_string(d.offset_sign * (d.offset_hours * 60 + d.offset_minutes));
}

using TimeParseOracle = OpenerTest;

TEST_F(TimeParseOracle, DrawnFieldsAgreeWithPythonDatetime) {
  std::mt19937_64 rng = seeded_rng();
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Mostly valid values, with each field's first value out of range now and then.
  auto field = [&](int lo, int hi, int bad) { return pick(0, 15) == 0 ? bad : pick(lo, hi); };
  struct Row {
    Drawn d;
    int type;
  };
  std::vector<Row> rows;
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    const int type = i % 2 == 0 ? kUtc : kGen;
    Drawn d{};
    // UTCTime years follow the pivot: 50-99 are 19xx, 00-49 20xx.
    d.year = type == kUtc ? pick(1950, 2049) : (pick(0, 3) == 0 ? pick(1, 9999) : pick(1890, 2110));
    if (i % 97 == 0) d.year = type == kUtc ? 1950 : 1;
    if (i % 89 == 0) d.year = type == kUtc ? 2049 : 9999;
    d.month = field(1, 12, pick(0, 1) * 13);
    d.day = field(1, 31, pick(0, 1) * 32);
    if (pick(0, 3) == 0) d.day = pick(28, 31);  // month ends and leap days
    d.hour = field(0, 23, 24);
    d.minute = field(0, 59, 60);
    d.second = field(0, 59, 60);
    d.offset_sign = pick(-1, 1);
    d.seconds = d.offset_sign == 0 || pick(0, 4) != 0;
    if (type == kGen && d.seconds && pick(0, 3) == 0)
      d.fraction = "." + std::to_string(pick(0, 999));
    d.offset_hours = field(0, 12, 13 + pick(0, 1));
    d.offset_minutes = field(0, 59, 60);
    rows.push_back({d, type});
    lines.push_back(oracle_line(d));
  }
  std::vector<std::string> answers;
  ASSERT_TRUE(ask_oracle(lines, &answers));
  int accepted = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Drawn& d = rows[i].d;
    const std::string text = text_of(d, rows[i].type);
    SCOPED_TRACE(text);
    // Offsets above 12:59 or with 60 minutes are outside the accepted form.
    const bool offset_ok = d.offset_sign == 0 || (d.offset_hours <= 12 && d.offset_minutes <= 59);
    const std::string& a = answers[i];
    const bool valid = offset_ok && a != "invalid";
    TimePtr t = make_time(text, rows[i].type);
    EXPECT_EQ(ASN1_TIME_check(t.get()), valid ? 1 : 0);
    std::tm tm{};
    const int r = ASN1_TIME_to_tm(t.get(), &tm);
    if (!valid || a == "range") {
      EXPECT_EQ(r, 0);
      continue;
    }
    ++accepted;
    ASSERT_EQ(r, 1);
    // "Y M D h m s wday yday seconds": the fields, then the seconds since 1970 for the
    // comparisons with a time_t of either width.
    const size_t last = a.rfind(' ');
    EXPECT_EQ(fields_and_days_of(tm), a.substr(0, last));
    const auto seconds = static_cast<time_t>(std::stoll(a.substr(last + 1)));
    EXPECT_EQ(ASN1_TIME_cmp_time_t(t.get(), seconds), 0);
    EXPECT_EQ(ASN1_TIME_cmp_time_t(t.get(), seconds - 1), 1);
    EXPECT_EQ(ASN1_TIME_cmp_time_t(t.get(), seconds + 1), -1);
  }
  // The draw reaches every kind of outcome.
  EXPECT_GT(accepted, 1000);
  EXPECT_LT(accepted, 2900);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace tsrl::test
