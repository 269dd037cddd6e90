// Rendering and setting time values: seconds since 1970 of either sign and far past 2038,
// moved by days and seconds, against python's datetime; the type chosen at the 2049/2050 pivot;
// the string setters, the RFC 5280 setter, normalisation, the GeneralizedTime copy, the current
// time from the system clock, and the item's DER form.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>

#include "host/fake.h"
#include "internal/asn1.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/seed.h"
#include "tessrel/err.h"
#include "time_test_util.h"

namespace tsrl::test {
namespace {

constexpr int kUtc = V_ASN1_UTCTIME;
constexpr int kGen = V_ASN1_GENERALIZEDTIME;

// The texts that "Y M D h m s" of the oracle renders to: UTCTime for 1950-2049, else
// GeneralizedTime.
struct Rendered {
  std::string utc;  // empty outside the UTCTime window
  // Four year digits, five two-digit fields and 'Z' make 15 characters for the years 1 to 9999;
  // the year 1 begins "0001".
  std::string gen;
  std::string chosen() const { return utc.empty() ? gen : utc; }
};

// Builds both texts from one oracle answer. The UTCTime text is the GeneralizedTime text without
// its century: "2049 12 31 23 59 59" gives "20491231235959Z" and then "491231235959Z". A year
// outside 1950-2049 leaves utc empty, which the tests read as "ASN1_UTCTIME_set must refuse this
// time".
Rendered render(const std::string& fields) {
  int y, mo, d, h, mi, s;
  EXPECT_EQ(std::sscanf(fields.c_str(), "%d %d %d %d %d %d", &y, &mo, &d, &h, &mi, &s), 6);
  char b[32];
  Rendered r;
  std::snprintf(b, sizeof(b), "%04d%02d%02d%02d%02d%02dZ", y, mo, d, h, mi, s);
  r.gen = b;
  if (y >= 1950 && y <= 2049) r.utc = r.gen.substr(2);
  return r;
}

using TimeSet = OpenerTest;

TEST_F(TimeSet, SecondsOfEitherSignAndPast2038RenderAsPythonSays) {
  static_assert(sizeof(time_t) >= 8, "times past 2038 need a 64-bit time_t in this build");
  // Neighbouring pairs straddle the places where a result can change: the sign, the ends of the
  // signed and unsigned 32-bit ranges, and the first seconds of 1950 and 2050, where the type
  // switches.
  std::vector<int64_t> times = {0,
                                -1,
                                1,
                                INT32_MAX,
                                int64_t{INT32_MAX} + 1,
                                INT32_MIN,
                                int64_t{INT32_MIN} - 1,
                                UINT32_MAX,
                                int64_t{UINT32_MAX} + 1,
                                -631152001,
                                -631152000,
                                2524607999,
                                2524608000,
                                951782400,  // 1950, 2050, 2000-02-29
                                -2208988800,
                                -2208988801,
                                4102444800,
                                253402300799,
                                -62135596800};  // 1900, 2100, 9999, 1
  std::mt19937_64 rng = seeded_rng();
  // Covers the years 1 to 9999. ASN1_TIME_set has to render years before 1900 too, whereas the
  // adjustment test below expects a move to before 1900 to be refused.
  std::uniform_int_distribution<int64_t> any(-62135596800, 253402300799);
  // Covers 1900 to 2100, so about half of these draws fall in the UTCTime window. In the full
  // range only about one in a hundred would, and the UTCTime branch would hardly run.
  std::uniform_int_distribution<int64_t> near(-2208988800, 4102444800);
  for (int i = 0; i < 600; ++i) times.push_back(i % 2 ? any(rng) : near(rng));
  std::vector<std::string> lines;
  for (const int64_t t : times) lines.push_back("seconds " + std::to_string(t));
  std::vector<std::string> answers;
  // The questions go out as one batch and answers[i] belongs to lines[i]. A failed exchange ends
  // the test here, before the answers are indexed.
  ASSERT_TRUE(ask_oracle(lines, &answers));
  for (size_t i = 0; i < times.size(); ++i) {
    const auto t = static_cast<time_t>(times[i]);
    SCOPED_TRACE(times[i]);
    const Rendered want = render(answers[i]);
    TimePtr any_type(ASN1_TIME_set(nullptr, t));
    ASSERT_NE(any_type, nullptr);
    EXPECT_EQ(text_of(any_type.get()), want.chosen());
    EXPECT_EQ(ASN1_STRING_type(any_type.get()), want.utc.empty() ? kGen : kUtc);
    TimePtr gen(ASN1_GENERALIZEDTIME_set(nullptr, t));
    EXPECT_EQ(text_of(gen.get()), want.gen);
    EXPECT_EQ(ASN1_STRING_type(gen.get()), kGen);
    TimePtr utc(ASN1_UTCTIME_set(nullptr, t));
    if (want.utc.empty()) {
      // A refusal is a null result and nothing more: the error queue is checked to be empty after
      // the loop, although many of these calls fail.
      EXPECT_EQ(utc, nullptr);
    } else {
      EXPECT_EQ(text_of(utc.get()), want.utc);
      EXPECT_EQ(ASN1_STRING_type(utc.get()), kUtc);
    }
    // What was rendered parses back to the same second.
    EXPECT_EQ(ASN1_TIME_cmp_time_t(any_type.get(), t), 0);
    EXPECT_EQ(ASN1_TIME_cmp_time_t(gen.get(), t), 0);
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(TimeSet, TheTypeFollowsTheYearAtThePivot) {
  // 2049-12-31 23:59:59 and 2050-01-01 00:00:00.
  TimePtr last_utc(ASN1_TIME_set(nullptr, 2524607999));
  EXPECT_EQ(text_of(last_utc.get()), "491231235959Z");
  EXPECT_EQ(ASN1_STRING_length(last_utc.get()), 13);
  TimePtr first_gen(ASN1_TIME_set(nullptr, 2524608000));
  EXPECT_EQ(text_of(first_gen.get()), "20500101000000Z");
  EXPECT_EQ(ASN1_STRING_length(first_gen.get()), 15);
  // A given record is rewritten in place, also across the types.
  ASN1_TIME* same = ASN1_TIME_set(last_utc.get(), 2524608000);
  // The call returns the record it was given, which last_utc still owns. Putting the result in a
  // second TimePtr would free it twice.
  EXPECT_EQ(same, last_utc.get());
  EXPECT_EQ(text_of(same), "20500101000000Z");
  EXPECT_EQ(ASN1_STRING_type(same), kGen);
}

TEST_F(TimeSet, AdjustmentsAgreeWithPythonTimedelta) {
  std::mt19937_64 rng = seeded_rng();
  std::uniform_int_distribution<int64_t> base(-2208988800, 4102444800);
  // Three million days are about 8200 years, enough to pass either end of the accepted range from
  // a start between 1900 and 2100.
  std::uniform_int_distribution<int> days(-3000000, 3000000);
  std::uniform_int_distribution<long> secs(-1000000000L, 1000000000L);
  struct Row {
    int64_t t;
    int days;
    long secs;
  };
  // The fixed rows carry and borrow across a day, cross the pivot both ways and touch both ends of
  // the range. 2932896 days and 86399 seconds are 253402300799, the last second of 9999; 2932897
  // days are the first second of 10000. The last row takes away a day and adds 86400 seconds, so
  // it lands back on the start of 1900: days and seconds count as one sum.
  std::vector<Row> rows = {{0, 0, 86400},      {0, -1, 0},           {0, 0, -1},
                           {2524607999, 0, 1}, {2524608000, 0, -1},  {0, 2932896, 86399},
                           {0, 2932897, 0},    {-2208988800, 0, -1}, {-2208988800, -1, 86400}};
  // The divisor runs from 1 to 7 and narrows the day range to about 428571 days, so that more rows
  // stay in range. Braced initialisers are evaluated left to right, which fixes the order of the
  // draws for a given seed.
  for (int i = 0; i < 500; ++i) rows.push_back({base(rng), days(rng) / (1 + i % 7), secs(rng)});
  std::vector<std::string> lines;
  for (const Row& r : rows)
    lines.push_back("adj " + std::to_string(r.t) + " " + std::to_string(r.days) + " " +
                    std::to_string(r.secs));
  std::vector<std::string> answers;
  ASSERT_TRUE(ask_oracle(lines, &answers));
  int in_range = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(lines[i]);
    TimePtr got(ASN1_TIME_adj(nullptr, static_cast<time_t>(r.t), r.days, r.secs));
    TimePtr gen(ASN1_GENERALIZEDTIME_adj(nullptr, static_cast<time_t>(r.t), r.days, r.secs));
    // This answer is a word and not six numbers, so it must be handled before render() scans the
    // fields.
    if (answers[i] == "range") {
      // Outside the years 1900 to 9999.
      EXPECT_EQ(got, nullptr);
      EXPECT_EQ(gen, nullptr);
      continue;
    }
    ++in_range;
    const Rendered want = render(answers[i]);
    EXPECT_EQ(text_of(got.get()), want.chosen());
    EXPECT_EQ(text_of(gen.get()), want.gen);
    TimePtr utc(ASN1_UTCTIME_adj(nullptr, static_cast<time_t>(r.t), r.days, r.secs));
    // An adjusted time can be valid and still lie outside 1950-2049. Then only the UTCTime form is
    // refused, and "<null>" is the text expected for the missing record.
    EXPECT_EQ(text_of(utc.get()), want.utc.empty() ? "<null>" : want.utc);
  }
  EXPECT_GT(in_range, 200);
  // At least two of the fixed rows are out of range, one in 1899 and one in 10000, so a count
  // equal to the number of rows would mean that no refusal was tested.
  EXPECT_LT(in_range, static_cast<int>(rows.size()));
  // The adjustment records nothing of its own.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// One record goes through every kind of refusal, and its text and type are compared afterwards. A
// renderer that wrote the type or some digits before finding the fault would show up here.
TEST_F(TimeSet, FailedRenderingsLeaveTheRecordAsItWas) {
  TimePtr t = make_time("240101000000Z", kUtc);
  // 2050 is outside UTCTime, 10000 outside GeneralizedTime.
  EXPECT_EQ(ASN1_UTCTIME_adj(t.get(), 2524608000, 0, 0), nullptr);
  EXPECT_EQ(ASN1_TIME_set(t.get(), 253402300800), nullptr);
  EXPECT_EQ(ASN1_GENERALIZEDTIME_set(t.get(), 253402300800), nullptr);
  // The start of 1900 is -2208988800 / 86400 = -25567 days, so one day more is the first one
  // refused.
  EXPECT_EQ(ASN1_TIME_adj(t.get(), 0, -25568, 0), nullptr);  // 1899-12-31
  EXPECT_EQ(text_of(t.get()), "240101000000Z");
  EXPECT_EQ(ASN1_STRING_type(t.get()), kUtc);
  // The renderer refuses types other than the two, and fields that do not fit two digits.
  std::tm tm{};
  // tm_year counts from 1900 and tm_mon from 0, so these fields say 2024-01-01 00:00:00. They are
  // valid, which leaves the type as the only reason for the next refusal.
  tm.tm_year = 124;
  tm.tm_mday = 1;
  EXPECT_EQ(tsrl_asn1_time_from_tm(t.get(), &tm, V_ASN1_OCTET_STRING), nullptr);
  tm.tm_hour = -1;
  EXPECT_EQ(tsrl_asn1_time_from_tm(t.get(), &tm, kGen), nullptr);
  // The hour is made valid again, so that 30 February alone causes the next refusal.
  tm.tm_hour = 0;
  tm.tm_mon = 1;
  tm.tm_mday = 30;
  EXPECT_EQ(tsrl_asn1_time_from_tm(t.get(), &tm, kUtc), nullptr);
  tm.tm_mday = 29;
  tm.tm_year = 123;
  EXPECT_EQ(tsrl_asn1_time_from_tm(nullptr, &tm, kUtc), nullptr);  // 2023 has no 29 February
  tm.tm_year = 124;
  TimePtr leap_day(tsrl_asn1_time_from_tm(nullptr, &tm, kUtc));
  EXPECT_EQ(text_of(leap_day.get()), "240229000000Z");
  // Adding 1900 to this gives INT_MAX + 1, which an int cannot hold. The year has to be refused
  // without relying on that sum.
  tm.tm_year = INT_MAX - 1899;
  EXPECT_EQ(tsrl_asn1_time_from_tm(t.get(), &tm, kGen), nullptr);
  EXPECT_EQ(text_of(t.get()), "240101000000Z");
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(TimeSet, StringSettersCheckAndCopyTheText) {
  struct Case {
    const char* text;
    int utc, gen, any;  // results of the three setters
    int any_type;       // the type ASN1_TIME_set_string gives
  };
  const Case cases[] = {
      {"240101000000Z", 1, 0, 1, kUtc},
      {"2401010000+0100", 1, 0, 1, kUtc},
      {"20240101000000Z", 0, 1, 1, kGen},
      {"20240101000000.5-0130", 0, 1, 1, kGen},
      {"240230000000Z", 0, 0, 0, 0},
      {"20240101000000+1300", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // With a null record the setters only check the text, and they must give the same result as
    // when there is a record to fill.
    EXPECT_EQ(ASN1_UTCTIME_set_string(nullptr, c.text), c.utc);
    EXPECT_EQ(ASN1_GENERALIZEDTIME_set_string(nullptr, c.text), c.gen);
    EXPECT_EQ(ASN1_TIME_set_string(nullptr, c.text), c.any);
    // Each case starts from a new record whose text differs from every text in the table, so a
    // copy that did not happen cannot pass for one that did.
    TimePtr t = make_time("991231235959Z", kUtc);
    EXPECT_EQ(ASN1_TIME_set_string(t.get(), c.text), c.any);
    // Copied unchanged, or left alone.
    EXPECT_EQ(text_of(t.get()), c.any ? c.text : "991231235959Z");
    // any_type is 0 in the refused rows and is never compared there; the record must keep its
    // first type.
    EXPECT_EQ(ASN1_STRING_type(t.get()), c.any ? c.any_type : kUtc);
  }
  EXPECT_EQ(ASN1_TIME_set_string(nullptr, nullptr), 0);
}

TEST_F(TimeSet, TheRfc5280SetterChoosesTheTypeByYear) {
  struct Case {
    const char* text;
    int result;
    const char* stored;
    int type;
  };
  // A four-digit year in 1950-2049 loses its century and becomes UTCTime, while 1949 and 2050 are
  // stored as given. The refused rows have an offset, a fraction or no seconds, forms that
  // ASN1_TIME_set_string takes.
  const Case cases[] = {
      {"20240101000000Z", 1, "240101000000Z", kUtc},
      {"19500101000000Z", 1, "500101000000Z", kUtc},
      {"20491231235959Z", 1, "491231235959Z", kUtc},
      {"20500101000000Z", 1, "20500101000000Z", kGen},
      {"19491231235959Z", 1, "19491231235959Z", kGen},
      {"240101000000Z", 1, "240101000000Z", kUtc},
      {"2401010000+0100", 0, nullptr, 0},
      {"240101000000+0100", 0, nullptr, 0},
      {"20240101000000.5Z", 0, nullptr, 0},
      {"202401010000Z", 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ASN1_TIME_set_string_X509(nullptr, c.text), c.result);
    TimePtr t = make_time("991231235959Z", kUtc);
    ASSERT_EQ(ASN1_TIME_set_string_X509(t.get(), c.text), c.result);
    if (c.result == 0) {
      EXPECT_EQ(text_of(t.get()), "991231235959Z");
      continue;
    }
    EXPECT_EQ(text_of(t.get()), c.stored);
    EXPECT_EQ(ASN1_STRING_type(t.get()), c.type);
    // The value keeps the strict flag: an offset written into it later does not parse.
    EXPECT_EQ(ASN1_TIME_check(t.get()), 1);
    ASSERT_TRUE(ASN1_STRING_set(t.get(), "2401010000+0100", -1));
    // Setting the text does not set the type, and some rows have stored a GeneralizedTime by now.
    // With the UTCTime type the text would parse without the strict flag, as the string setter
    // test shows, so the refusal comes from the flag.
    t->type = kUtc;
    EXPECT_EQ(ASN1_TIME_check(t.get()), 0);
  }
}

TEST_F(TimeSet, NormalisationRewritesInCanonicalForm) {
  struct Case {
    const char* text;
    int type;
    const char* normal;  // null: refused
    int normal_type;
  };
  // The offset is applied before the type is chosen: 00:30 on 1950-01-01 at +01:00 is 23:30 on
  // 1949-12-31 in UTC, which leaves the UTCTime window and turns the value into GeneralizedTime.
  // Fractions are dropped, not rounded: 59.999 seconds become 59.
  const Case cases[] = {
      {"20240101120000.5+0100", kGen, "240101110000Z", kUtc},
      {"2402291200+0100", kUtc, "240229110000Z", kUtc},
      {"500101003000+0100", kUtc, "19491231233000Z", kGen},
      {"20500101000000Z", kGen, "20500101000000Z", kGen},
      {"19991231235959.999Z", kGen, "991231235959Z", kUtc},
      {"240230000000Z", kUtc, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TimePtr t = make_time(c.text, c.type);
    EXPECT_EQ(ASN1_TIME_normalize(t.get()), c.normal != nullptr ? 1 : 0);
    EXPECT_EQ(text_of(t.get()), c.normal != nullptr ? c.normal : c.text);
    EXPECT_EQ(ASN1_STRING_type(t.get()), c.normal != nullptr ? c.normal_type : c.type);
  }
  // There is no record to rewrite, so null is refused here, unlike in ASN1_TIME_to_tm, where it
  // means the current time.
  EXPECT_EQ(ASN1_TIME_normalize(nullptr), 0);
}

TEST_F(TimeSet, GeneralizedTimeCopies) {
  TimePtr utc = make_time("500101000000Z", kUtc);
  TimePtr fresh(ASN1_TIME_to_generalizedtime(utc.get(), nullptr));
  EXPECT_EQ(text_of(fresh.get()), "19500101000000Z");
  EXPECT_EQ(ASN1_STRING_type(fresh.get()), kGen);
  // Into the record *out names; a new one stored in *out when it is null.
  TimePtr offset = make_time("491231233000-0100", kUtc);
  ASN1_GENERALIZEDTIME* out = fresh.get();
  // The result is the record that fresh owns, now overwritten. 23:30 on 2049-12-31 at -01:00 is
  // 00:30 on the next day in UTC, hence the year 2050 in the text.
  EXPECT_EQ(ASN1_TIME_to_generalizedtime(offset.get(), &out), fresh.get());
  EXPECT_EQ(text_of(fresh.get()), "20500101003000Z");
  ASN1_GENERALIZEDTIME* made = nullptr;
  EXPECT_NE(ASN1_TIME_to_generalizedtime(utc.get(), &made), nullptr);
  // The new record belongs to the caller, and this pointer frees it.
  TimePtr made_owner(made);
  EXPECT_EQ(text_of(made), "19500101000000Z");
  TimePtr bad = make_time("500101000060Z", kUtc);
  ASN1_GENERALIZEDTIME* untouched = nullptr;
  EXPECT_EQ(ASN1_TIME_to_generalizedtime(bad.get(), &untouched), nullptr);
  EXPECT_EQ(untouched, nullptr);
}

TEST_F(TimeSet, TheItemEncodesBothTypesAndCopies) {
  struct Case {
    const char* der;
    int type;
    const char* text;
  };
  const Case cases[] = {
      {"17 0d 3234303232393132333435365a", kUtc, "240229123456Z"},
      {"18 0f 32303530303130313030303030305a", kGen, "20500101000000Z"},
  };
  for (const Case& c : cases) {
    const Bytes der = from_hex(c.der);
    // The decoder advances the pointer it is given, so it gets a copy and der stays whole for the
    // comparison below.
    const unsigned char* p = der.data();
    TimePtr t(d2i_ASN1_TIME(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ASN1_STRING_type(t.get()), c.type);
    EXPECT_EQ(text_of(t.get()), c.text);
    // A null pointer asks the encoder to allocate the buffer, which the caller then has to free.
    unsigned char* out = nullptr;
    const int n = i2d_ASN1_TIME(t.get(), &out);
    ASSERT_GT(n, 0);
    EXPECT_EQ(to_hex(out, static_cast<size_t>(n)), to_hex(der));
    CRYPTO_free(out, __FILE__, __LINE__);
    TimePtr copy(ASN1_TIME_dup(t.get()));
    EXPECT_EQ(text_of(copy.get()), c.text);
    EXPECT_EQ(ASN1_STRING_type(copy.get()), c.type);
  }
  TimePtr utc = make_time("240229123456Z", kUtc);
  TimePtr utc_copy(ASN1_UTCTIME_dup(utc.get()));
  EXPECT_EQ(text_of(utc_copy.get()), "240229123456Z");
  TimePtr gen = make_time("20240229123456Z", kGen);
  TimePtr gen_copy(ASN1_GENERALIZEDTIME_dup(gen.get()));
  EXPECT_EQ(text_of(gen_copy.get()), "20240229123456Z");
  EXPECT_EQ(ASN1_TIME_dup(nullptr), nullptr);
  // Another tag is not a time.
  const Bytes octets = from_hex("04 0d 3234303232393132333435365a");
  const unsigned char* p = octets.data();
  EXPECT_EQ(d2i_ASN1_TIME(nullptr, &p, static_cast<long>(octets.size())), nullptr);
  // Decoding does record errors, unlike the setters, so the queue is emptied before the test goes
  // on.
  EXPECT_NE(ERR_peek_error(), 0u);
  ERR_clear_error();
  EXPECT_EQ(ASN1_ITEM_lookup("ASN1_TIME"), ASN1_TIME_it());
  TimePtr fresh(ASN1_TIME_new());
  EXPECT_NE(fresh, nullptr);
}

// The system clock set to 2040-06-01 00:00:00 UTC, past the 32-bit time_t range.
class TimeNow : public OpenerTest {
 protected:
  static constexpr int64_t kNow = 2222121600;
  // Seconds from 1970 to 1978, where the system clock counts from.
  static constexpr int64_t kSystemEpoch = 252460800;
  // The zone and locale offsets are zeroed so that the clock reads as UTC. The value set is
  // 2222121600 - 252460800 = 1969660800, which fits the unsigned 32-bit field. All this comes
  // before the base SetUp, so whatever that starts already sees the year 2040.
  void SetUp() override {
    host::fake::set_timezone_offset(0);
    host::fake::set_locale_offset(0);
    host::fake::set_system_time(host::TimeVal{static_cast<uint32_t>(kNow - kSystemEpoch), 0});
    OpenerTest::SetUp();
  }
  // Undone in the reverse order: the base is torn down while the fake clock is still set, and the
  // resets keep 2040 from reaching later tests.
  void TearDown() override {
    OpenerTest::TearDown();
    host::fake::reset_timer();
    host::fake::reset();
  }
};

TEST_F(TimeNow, ANullValueMeansNow) {
  std::vector<std::string> answers;
  ASSERT_TRUE(ask_oracle({"seconds " + std::to_string(kNow)}, &answers));
  std::tm tm;
  // A value the conversion would not produce, so the 0 expected below proves that the field is
  // written.
  tm.tm_isdst = 7;
  ASSERT_EQ(ASN1_TIME_to_tm(nullptr, &tm), 1);
  EXPECT_EQ(fields_of(tm), answers[0]);
  EXPECT_EQ(tm.tm_isdst, 0);
  TimePtr gen(ASN1_TIME_to_generalizedtime(nullptr, nullptr));
  EXPECT_EQ(text_of(gen.get()), "20400601000000Z");
  TimePtr later = make_time("400601000001Z", kUtc);
  // Both start at -1, because the expected day count of 0 could otherwise pass without being
  // stored.
  int day = -1, sec = -1;
  ASSERT_EQ(ASN1_TIME_diff(&day, &sec, nullptr, later.get()), 1);
  EXPECT_EQ(day, 0);
  EXPECT_EQ(sec, 1);
  EXPECT_EQ(ASN1_TIME_compare(later.get(), nullptr), 1);
  EXPECT_EQ(ASN1_TIME_compare(nullptr, nullptr), 0);
  EXPECT_EQ(ASN1_TIME_cmp_time_t(nullptr, static_cast<time_t>(kNow)), 0);
}

}  // namespace
}  // namespace tsrl::test
