// The extension layer's helpers that the ASN.1 generator and printer use: the boolean words,
// integer text in both directions (decimal below 128 bits, "0x" hex from there), and sections
// read through the building context.
#include <gtest/gtest.h>

#include <string>

#include "internal/asn1.h"
#include "internal/mem.h"
#include "support/opener_fixture.h"
#include "tessrel/conf.h"
#include "tessrel/err.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

using V3Util = OpenerTest;

// Peeks instead of popping, so the error stays queued for the library and reason checks made
// beside it. The flag is tested because only data marked ERR_TXT_STRING is text; without it the
// result is an empty string.
std::string error_data() {
  const char* data = nullptr;
  int flags = 0;
  ERR_peek_last_error_data(&data, &flags);
  return data != nullptr && (flags & ERR_TXT_STRING) ? data : "";
}

TEST_F(V3Util, BooleanWords) {
  const std::pair<const char*, int> good[] = {
      {"TRUE", 255}, {"true", 255}, {"Y", 255}, {"y", 255}, {"YES", 255}, {"yes", 255},
      {"FALSE", 0},  {"false", 0},  {"N", 0},   {"n", 0},   {"NO", 0},    {"no", 0}};
  for (const auto& [word, want] : good) {
    CONF_VALUE v{nullptr, const_cast<char*>("flag"), const_cast<char*>(word)};
    // 7 is neither 0 nor 255, so the checks below can tell a written result from one left alone.
    int out = 7;
    EXPECT_EQ(X509V3_get_value_bool(&v, &out), 1) << word;
    EXPECT_EQ(out, want) << word;
  }
  // Matching is by exact spelling, not by folding case: "True" and "yES" fail although "TRUE" and
  // "yes" pass. A null value fails like a wrong word and is reported as "<NULL>".
  for (const char* word : {"True", "1", "", "yES", static_cast<const char*>(nullptr)}) {
    CONF_VALUE v{nullptr, const_cast<char*>("flag"), const_cast<char*>(word)};
    int out = 7;
    EXPECT_EQ(X509V3_get_value_bool(&v, &out), 0);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_X509V3);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509V3_R_INVALID_BOOLEAN_STRING);
    EXPECT_EQ(error_data(), std::string("name=flag, value=") + (word ? word : "<NULL>"));
    ERR_clear_error();
  }
}

struct IntFree {
  void operator()(ASN1_INTEGER* a) const { ASN1_INTEGER_free(a); }
};
using IntPtr = std::unique_ptr<ASN1_INTEGER, IntFree>;

// A round trip from text to integer and back. The two markers keep a refused input apart from a
// failed print when a comparison goes wrong.
std::string text_of(const char* in) {
  IntPtr a(s2i_ASN1_INTEGER(nullptr, in));
  if (a == nullptr) return "<fail>";
  tsrl::Owned<char> t(i2s_ASN1_INTEGER(nullptr, a.get()));
  return t != nullptr ? t.get() : "<null>";
}

TEST_F(V3Util, IntegerText) {
  struct Case {
    const char* in;
    const char* out;
  };
  const std::string zeros50(50, '0');
  // 200 bits are 25 zero octets, hence 50 zero digits. Hex is written by whole octets, which is
  // why the 0 before the 1 stays.
  const std::string minus_2_200 = "-0x01" + zeros50;  // -2^200: 26 octets, the first 01
  const Case cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"0X1f", "31"},
      {"0x1F", "31"},
      {"-0x10", "-16"},
      {"-42", "-42"},
      // 2^127 - 1 (127 bits) in decimal, 2^127 (128 bits) in hexadecimal.
      {"170141183460469231731687303715884105727", "170141183460469231731687303715884105727"},
      {"0x80000000000000000000000000000000", "0x80000000000000000000000000000000"},
      {"-170141183460469231731687303715884105728", "-0x80000000000000000000000000000000"},
      {minus_2_200.c_str(), minus_2_200.c_str()},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(c.in), c.out) << c.in;
  // None of the conversions above may leave an entry behind, even though they succeeded.
  EXPECT_EQ(ERR_peek_error(), 0u);
  IntPtr negative_zero(s2i_ASN1_INTEGER(nullptr, "-0"));
  // The sign lives in the string type and not in the content. "-0" must therefore come out as the
  // plain type, or zero would have two forms.
  EXPECT_EQ(ASN1_STRING_type(negative_zero.get()), V_ASN1_INTEGER);
  IntPtr negative(s2i_ASN1_INTEGER(nullptr, "-1"));
  EXPECT_EQ(ASN1_STRING_type(negative.get()), V_ASN1_NEG_INTEGER);

  // The whole text has to be a number: a trailing letter or space fails, a prefix needs at least
  // one digit, and a single sign may stand only before the prefix.
  for (const char* bad : {"12ab", "0x", "", "--5", "-0x-5", "1 ", "0x1g"}) {
    EXPECT_EQ(s2i_ASN1_INTEGER(nullptr, bad), nullptr) << bad;
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509V3_R_BN_DEC2BN_ERROR) << bad;
    ERR_clear_error();
  }
  EXPECT_EQ(s2i_ASN1_INTEGER(nullptr, nullptr), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509V3_R_INVALID_NULL_VALUE);
  ERR_clear_error();
  // Unlike parsing null just above, printing null returns null without queuing an error.
  EXPECT_EQ(i2s_ASN1_INTEGER(nullptr, nullptr), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(V3Util, SectionsThroughTheContext) {
  X509V3_CTX ctx{};
  EXPECT_EQ(X509V3_get_section(&ctx, "s"), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), X509V3_R_OPERATION_NOT_DEFINED);
  ERR_clear_error();
  X509V3_set_nconf(nullptr, nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_R_PASSED_NULL_PARAMETER);
  ERR_clear_error();

  CONF* conf = NCONF_new(nullptr);
  ASSERT_NE(conf, nullptr);
  const std::string text = "[s]\nb = 2\na = 1\nc = three\n";
  BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  long eline = 0;
  ASSERT_EQ(NCONF_load_bio(conf, in, &eline), 1);
  // The BIO can go before the lookups, since sections are read from conf from here on.
  BIO_free(in);
  X509V3_set_nconf(&ctx, conf);
  TESSREL_STACK* sect = X509V3_get_section(&ctx, "s");
  ASSERT_NE(sect, nullptr);
  ASSERT_EQ(TESSREL_sk_num(sect), 3);
  // Entries come back in the order of the text, b before a, and not sorted by name.
  const char* names[] = {"b", "a", "c"};
  const char* values[] = {"2", "1", "three"};
  for (int i = 0; i < 3; ++i) {
    auto* v = static_cast<CONF_VALUE*>(TESSREL_sk_value(sect, i));
    EXPECT_STREQ(v->name, names[i]);
    EXPECT_STREQ(v->value, values[i]);
  }
  X509V3_section_free(&ctx, sect);
  // A null section is accepted, so a caller may free the result of a failed lookup.
  X509V3_section_free(&ctx, nullptr);
  EXPECT_EQ(X509V3_get_section(&ctx, "missing"), nullptr);
  ERR_clear_error();
  NCONF_free(conf);
}

}  // namespace
}  // namespace tsrl::test
