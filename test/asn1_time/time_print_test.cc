// The printed forms of time values, typed from their layouts: the default form with the month's
// abbreviation and " GMT" for a 'Z' text, the ISO 8601 form, fractions as written, offsets
// printed as UTC without a zone, and what is written for a value that does not parse.
#include "internal/asn1.h"
#include "support/bio_test_util.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "time_test_util.h"

namespace tsrl::test {
namespace {

constexpr int kUtc = V_ASN1_UTCTIME;
constexpr int kGen = V_ASN1_GENERALIZEDTIME;

struct MemBio {
  BIO* b = BIO_new(BIO_s_mem());
  ~MemBio() { BIO_free(b); }
  std::string text() const { return bio::pending_text(b); }
};

struct PrintCase {
  int type;
  const char* text;
  const char* plain;  // flags 0
  const char* iso;    // flags 1
};

constexpr PrintCase kPrintCases[] = {
    {kUtc, "240229123456Z", "Feb 29 12:34:56 2024 GMT", "2024-02-29 12:34:56Z"},
    {kGen, "20240229123456.25Z", "Feb 29 12:34:56.25 2024 GMT", "2024-02-29 12:34:56.25Z"},
    {kUtc, "240301000000Z", "Mar  1 00:00:00 2024 GMT", "2024-03-01 00:00:00Z"},
    {kUtc, "500101000000Z", "Jan  1 00:00:00 1950 GMT", "1950-01-01 00:00:00Z"},
    {kUtc, "491231235959Z", "Dec 31 23:59:59 2049 GMT", "2049-12-31 23:59:59Z"},
    {kUtc, "240229123456+0100", "Feb 29 11:34:56 2024", "2024-02-29 11:34:56"},
    {kUtc, "2402291234-0030", "Feb 29 13:04:00 2024", "2024-02-29 13:04:00"},
    {kGen, "20240229123456.5-0100", "Feb 29 13:34:56.5 2024", "2024-02-29 13:34:56.5"},
    {kGen, "20240229123456.007Z", "Feb 29 12:34:56.007 2024 GMT", "2024-02-29 12:34:56.007Z"},
    {kGen, "00010101000000Z", "Jan  1 00:00:00 1 GMT", "   1-01-01 00:00:00Z"},
    {kGen, "99991231235959Z", "Dec 31 23:59:59 9999 GMT", "9999-12-31 23:59:59Z"},
};

class TimePrint : public OpenerTest, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(TimePrint, BothForms) {
  const PrintCase& c = GetParam();
  TimePtr t = make_time(c.text, c.type);
  {
    MemBio out;
    EXPECT_EQ(ASN1_TIME_print(out.b, t.get()), 1);
    EXPECT_EQ(out.text(), c.plain);
  }
  // The low four bits choose the form; the others are not read.
  for (const unsigned long flags : {1ul, 0x11ul, 0xF01ul}) {
    MemBio out;
    EXPECT_EQ(ASN1_TIME_print_ex(out.b, t.get(), flags), 1);
    EXPECT_EQ(out.text(), c.iso);
  }
  for (const unsigned long flags : {0ul, 2ul, 0xFul}) {
    MemBio out;
    EXPECT_EQ(tsrl_asn1_time_print_ex(out.b, t.get(), flags), 1);
    EXPECT_EQ(out.text(), c.plain);
  }
  MemBio typed;
  EXPECT_EQ(c.type == kUtc ? ASN1_UTCTIME_print(typed.b, t.get())
                           : ASN1_GENERALIZEDTIME_print(typed.b, t.get()),
            1);
  EXPECT_EQ(typed.text(), c.plain);
  // The form of the other type prints nothing.
  MemBio other;
  EXPECT_EQ(c.type == kUtc ? ASN1_GENERALIZEDTIME_print(other.b, t.get())
                           : ASN1_UTCTIME_print(other.b, t.get()),
            0);
  EXPECT_EQ(other.text(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, TimePrint, ::testing::ValuesIn(kPrintCases),
                         [](const ::testing::TestParamInfo<PrintCase>& info) {
                           return std::to_string(info.index) + "_" + test_name_of(info.param.text);
                         });

using TimePrintOther = OpenerTest;

TEST_F(TimePrintOther, EveryMonthHasItsAbbreviation) {
  const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 1; m <= 12; ++m) {
    char text[24];  // room for any int, which the compiler cannot rule out
    std::snprintf(text, sizeof(text), "99%02d15083000Z", m);
    TimePtr t = make_time(text, kUtc);
    MemBio out;
    EXPECT_EQ(ASN1_TIME_print(out.b, t.get()), 1);
    EXPECT_EQ(out.text(), std::string(names[m - 1]) + " 15 08:30:00 1999 GMT");
  }
}

TEST_F(TimePrintOther, ABadValueIsNamedAndFails) {
  TimePtr bad = make_time("240230000000Z", kUtc);
  MemBio out;
  EXPECT_EQ(tsrl_asn1_time_print_ex(out.b, bad.get(), 0), -1);
  EXPECT_EQ(ASN1_TIME_print(out.b, bad.get()), 0);
  EXPECT_EQ(ASN1_TIME_print_ex(out.b, bad.get(), 1), 0);
  EXPECT_EQ(out.text(), "Bad time valueBad time valueBad time value");
  MemBio null_value;
  EXPECT_EQ(ASN1_TIME_print(null_value.b, nullptr), 0);
  EXPECT_EQ(null_value.text(), "Bad time value");
  EXPECT_EQ(ASN1_UTCTIME_print(null_value.b, nullptr), 0);
}

TEST_F(TimePrintOther, AFailedWriteFails) {
  // A read-only memory stream refuses every write.
  static const char kData[] = "x";
  BIO* ro = BIO_new_mem_buf(kData, 1);
  ASSERT_NE(ro, nullptr);
  TimePtr good = make_time("240229123456Z", kUtc);
  EXPECT_EQ(ASN1_TIME_print(ro, good.get()), 0);
  EXPECT_EQ(tsrl_asn1_time_print_ex(ro, good.get(), 1), 0);
  BIO_free(ro);
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test
