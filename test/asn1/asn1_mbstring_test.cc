// Character-set conversion: the UTF-8 codec (RFC 3629), the multibyte conversion with its type
// choice and limits, the printable classification, and the string table with the global mask.
#include <string>
#include <thread>
#include <vector>

#include "internal/asn1.h"
#include "internal/scope_exit.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"
#include "tessrel/objects.h"

namespace tsrl::test {
namespace {

Bytes content(const ASN1_STRING* s) { return Bytes(s->data, s->data + s->length); }

// The reason of the newest error entry and its added text ("" when none).
std::pair<int, std::string> last_error() {
  const char* data = nullptr;
  int flags = 0;
  const unsigned long e = ERR_peek_last_error_data(&data, &flags);
  return {ERR_GET_REASON(e), (flags & ERR_TXT_STRING) && data ? data : ""};
}

using Utf8 = OpenerTest;

TEST_F(Utf8, DecodesEachFormAndRefusesEachMalformedOne) {
  struct Case {
    const char* hex;
    int ret;
    unsigned long value;
  };
  const Case cases[] = {
      {"41", 1, 0x41},
      {"7F", 1, 0x7F},
      {"C280", 2, 0x80},
      {"CE91", 2, 0x391},  // RFC 3629 section 7: GREEK CAPITAL LETTER ALPHA
      {"DFBF", 2, 0x7FF},
      {"E0A080", 3, 0x800},
      {"E289A2", 3, 0x2262},  // RFC 3629 section 7: NOT IDENTICAL TO
      {"ED9FBF", 3, 0xD7FF},
      {"EE8080", 3, 0xE000},
      {"EFBFBF", 3, 0xFFFF},
      {"F0A38EB4", 4, 0x233B4},  // RFC 3629 section 7
      {"F48FBFBF", 4, 0x10FFFF},
      // Above U+10FFFF the value comes back; the range check is the caller's.
      {"F4908080", 4, 0x110000},
      {"F7BFBFBF", 4, 0x1FFFFF},
      // Input ending inside the character.
      {"C2", -1, 0},
      {"E289", -1, 0},
      {"F0A38E", -1, 0},
      // Lead bytes that start no character.
      {"80", -2, 0},
      {"BF", -2, 0},
      {"F8888080", -2, 0},
      {"FF", -2, 0},
      // Surrogates.
      {"EDA080", -2, 0},
      {"EDBFBF", -2, 0},
      // Bad continuation bytes.
      {"C241", -3, 0},
      {"E2C9A2", -3, 0},
      {"F0A38E34", -3, 0},
      // Overlong forms.
      {"C080", -4, 0},
      {"C1BF", -4, 0},
      {"E08080", -4, 0},
      {"E09FBF", -4, 0},
      {"F0808080", -4, 0},
      {"F08FBFBF", -4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const Bytes in = from_hex(c.hex);
    unsigned long v = 0xDEAD;
    EXPECT_EQ(UTF8_getc(in.data(), static_cast<int>(in.size()), &v), c.ret);
    if (c.ret > 0) {
      EXPECT_EQ(v, c.value);
    }
  }
  unsigned long v = 0;
  EXPECT_EQ(UTF8_getc(reinterpret_cast<const unsigned char*>("A"), 0, &v), 0);
}

TEST_F(Utf8, EncodesAndRefusesWhatUtf8CannotCarry) {
  const std::pair<unsigned long, const char*> cases[] = {
      {0x0, "00"},           {0x41, "41"},           {0x80, "C280"},     {0x7FF, "DFBF"},
      {0x800, "E0A080"},     {0xD55C, "ED959C"},     {0xFFFF, "EFBFBF"}, {0x10000, "F0908080"},
      {0x233B4, "F0A38EB4"}, {0x10FFFF, "F48FBFBF"},
  };
  for (const auto& [value, hex] : cases) {
    SCOPED_TRACE(hex);
    const Bytes want = from_hex(hex);
    EXPECT_EQ(UTF8_putc(nullptr, 0, value), static_cast<int>(want.size()));
    unsigned char buf[4] = {};
    ASSERT_EQ(UTF8_putc(buf, 4, value), static_cast<int>(want.size()));
    EXPECT_EQ(Bytes(buf, buf + want.size()), want);
    if (want.size() > 1) {
      EXPECT_EQ(UTF8_putc(buf, static_cast<int>(want.size()) - 1, value), -1);
    }
  }
  unsigned char buf[4];
  EXPECT_EQ(UTF8_putc(buf, 0, 0x41), -1);
  for (unsigned long bad : {0xD800ul, 0xDFFFul, 0x110000ul, 0x7FFFFFFFul}) {
    EXPECT_EQ(UTF8_putc(buf, 4, bad), -2) << bad;
    EXPECT_EQ(UTF8_putc(nullptr, 0, bad), -2) << bad;
  }
}

using MbString = OpenerTest;

struct Conversion {
  const char* in_hex;
  int inform;
  unsigned long mask;
  int type;  // -1: refused
  const char* out_hex;
  int reason;
};

// "12 34" is 31 32 20 33 34, "a*b" 61 2A 62; the RFC 3629 examples "A" U+2262 U+0391 "." and
// U+233B4 in each form. The expected bytes are the standards' encodings typed once.
const Conversion kConversions[] = {
    {"3132203334", MBSTRING_ASC, DIRSTRING_TYPE | B_ASN1_NUMERICSTRING, V_ASN1_NUMERICSTRING,
     "3132203334", 0},
    {"612A62", MBSTRING_ASC, DIRSTRING_TYPE, V_ASN1_T61STRING, "612A62", 0},
    {"612A62", MBSTRING_ASC, B_ASN1_UTF8STRING, V_ASN1_UTF8STRING, "612A62", 0},
    {"612A62", MBSTRING_ASC, DIRSTRING_TYPE | B_ASN1_IA5STRING, V_ASN1_IA5STRING, "612A62", 0},
    {"C3A9", MBSTRING_UTF8, DIRSTRING_TYPE, V_ASN1_T61STRING, "E9", 0},
    {"C3A9", MBSTRING_UTF8, B_ASN1_BMPSTRING | B_ASN1_UTF8STRING, V_ASN1_BMPSTRING, "00E9", 0},
    {"C3A9", MBSTRING_UTF8, B_ASN1_UTF8STRING, V_ASN1_UTF8STRING, "C3A9", 0},
    {"C3A9", MBSTRING_UTF8, B_ASN1_UNIVERSALSTRING, V_ASN1_UNIVERSALSTRING, "000000E9", 0},
    {"41E289A2CE912E", MBSTRING_UTF8, DIRSTRING_TYPE, V_ASN1_BMPSTRING, "004122620391002E", 0},
    {"41E289A2CE912E", MBSTRING_UTF8, B_ASN1_UNIVERSALSTRING, V_ASN1_UNIVERSALSTRING,
     "0000004100002262000003910000002E", 0},
    {"004122620391002E", MBSTRING_BMP, B_ASN1_UTF8STRING, V_ASN1_UTF8STRING, "41E289A2CE912E", 0},
    {"004122620391002E", MBSTRING_BMP, B_ASN1_BMPSTRING, V_ASN1_BMPSTRING, "004122620391002E", 0},
    {"000233B4", MBSTRING_UNIV, DIRSTRING_TYPE, V_ASN1_UTF8STRING, "F0A38EB4", 0},
    {"000233B400000041", MBSTRING_UNIV, B_ASN1_UNIVERSALSTRING, V_ASN1_UNIVERSALSTRING,
     "000233B400000041", 0},
    {"0000004100000042", MBSTRING_UNIV, DIRSTRING_TYPE, V_ASN1_PRINTABLESTRING, "4142", 0},
    {"00E9", MBSTRING_BMP, B_ASN1_UTF8STRING, V_ASN1_UTF8STRING, "C3A9", 0},
    {"", MBSTRING_UTF8, DIRSTRING_TYPE, V_ASN1_PRINTABLESTRING, "", 0},
    // A mask of 0 means the directory-string types.
    {"C3A9", MBSTRING_UTF8, 0, V_ASN1_T61STRING, "E9", 0},
    // Malformed UTF-8: surrogate, overlong, above U+10FFFF, truncated, stray continuation.
    {"EDA080", MBSTRING_UTF8, B_ASN1_UTF8STRING, -1, "", ASN1_R_INVALID_UTF8STRING},
    {"C080", MBSTRING_UTF8, B_ASN1_UTF8STRING, -1, "", ASN1_R_INVALID_UTF8STRING},
    {"E08080", MBSTRING_UTF8, B_ASN1_UTF8STRING, -1, "", ASN1_R_INVALID_UTF8STRING},
    {"F4908080", MBSTRING_UTF8, B_ASN1_UTF8STRING, -1, "", ASN1_R_INVALID_UTF8STRING},
    {"41E289", MBSTRING_UTF8, B_ASN1_UTF8STRING, -1, "", ASN1_R_INVALID_UTF8STRING},
    {"4180", MBSTRING_UTF8, B_ASN1_UTF8STRING, -1, "", ASN1_R_INVALID_UTF8STRING},
    {"C241", MBSTRING_UTF8, B_ASN1_UTF8STRING, -1, "", ASN1_R_INVALID_UTF8STRING},
    // Lengths that do not divide into characters.
    {"004100", MBSTRING_BMP, B_ASN1_UTF8STRING, -1, "", ASN1_R_INVALID_BMPSTRING_LENGTH},
    {"000041", MBSTRING_UNIV, B_ASN1_UTF8STRING, -1, "", ASN1_R_INVALID_UNIVERSALSTRING_LENGTH},
    {"41", 0x1003, B_ASN1_UTF8STRING, -1, "", ASN1_R_UNKNOWN_FORMAT},
    // Characters no type of the mask can hold.
    {"612A62", MBSTRING_ASC, B_ASN1_PRINTABLESTRING, -1, "", ASN1_R_ILLEGAL_CHARACTERS},
    {"313261", MBSTRING_ASC, B_ASN1_NUMERICSTRING, -1, "", ASN1_R_ILLEGAL_CHARACTERS},
    {"C3A9", MBSTRING_UTF8, B_ASN1_IA5STRING | B_ASN1_PRINTABLESTRING, -1, "",
     ASN1_R_ILLEGAL_CHARACTERS},
    {"0100", MBSTRING_BMP, B_ASN1_T61STRING | B_ASN1_IA5STRING, -1, "", ASN1_R_ILLEGAL_CHARACTERS},
    {"00010000", MBSTRING_UNIV, B_ASN1_BMPSTRING, -1, "", ASN1_R_ILLEGAL_CHARACTERS},
    {"0000D800", MBSTRING_UNIV, B_ASN1_UTF8STRING, -1, "", ASN1_R_ILLEGAL_CHARACTERS},
    {"00110000", MBSTRING_UNIV, B_ASN1_UTF8STRING | B_ASN1_BMPSTRING, -1, "",
     ASN1_R_ILLEGAL_CHARACTERS},
    {"FFFFFFFF", MBSTRING_UNIV, B_ASN1_UTF8STRING, -1, "", ASN1_R_ILLEGAL_CHARACTERS},
    {"D800", MBSTRING_BMP, B_ASN1_UTF8STRING, -1, "", ASN1_R_ILLEGAL_CHARACTERS},
};

TEST_F(MbString, ChoosesTheNarrowestTypeAndReencodes) {
  for (const Conversion& c : kConversions) {
    SCOPED_TRACE(std::string(c.in_hex) + " form " + std::to_string(c.inform));
    const Bytes in = from_hex(c.in_hex);
    const auto* p = in.empty() ? reinterpret_cast<const unsigned char*>("") : in.data();
    ERR_clear_error();
    // The type alone first, then a new string, then into an existing string of another type.
    EXPECT_EQ(ASN1_mbstring_copy(nullptr, p, static_cast<int>(in.size()), c.inform, c.mask),
              c.type);
    ASN1_STRING* out = nullptr;
    const int r = ASN1_mbstring_copy(&out, p, static_cast<int>(in.size()), c.inform, c.mask);
    EXPECT_EQ(r, c.type);
    if (c.type < 0) {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(last_error().first, c.reason);
      continue;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->type, c.type);
    EXPECT_EQ(to_hex(content(out), true), c.out_hex);
    EXPECT_EQ(out->data[out->length], 0);  // NUL-terminated
    ASN1_STRING* reused = ASN1_STRING_type_new(V_ASN1_OCTET_STRING);
    ASSERT_TRUE(ASN1_STRING_set(reused, "old contents", -1));
    ASN1_STRING* keep = reused;
    EXPECT_EQ(ASN1_mbstring_copy(&reused, p, static_cast<int>(in.size()), c.inform, c.mask),
              c.type);
    EXPECT_EQ(reused, keep);
    EXPECT_EQ(reused->type, c.type);
    EXPECT_EQ(content(reused), content(out));
    ASN1_STRING_free(reused);
    ASN1_STRING_free(out);
  }
}

TEST_F(MbString, LimitsCountCharactersNotBytes) {
  const Bytes e3 = from_hex("C3A9C3A9C3A9");  // three characters, six bytes
  ASN1_STRING* out = nullptr;
  EXPECT_EQ(ASN1_mbstring_ncopy(&out, e3.data(), 6, MBSTRING_UTF8, B_ASN1_UTF8STRING, 3, 3),
            V_ASN1_UTF8STRING);
  ASN1_STRING_free(out);
  out = nullptr;
  EXPECT_EQ(ASN1_mbstring_ncopy(&out, e3.data(), 6, MBSTRING_UTF8, B_ASN1_UTF8STRING, 0, 2), -1);
  EXPECT_EQ(last_error(),
            std::make_pair(static_cast<int>(ASN1_R_STRING_TOO_LONG), std::string("maxsize=2")));
  EXPECT_EQ(ASN1_mbstring_ncopy(&out, e3.data(), 6, MBSTRING_UTF8, B_ASN1_UTF8STRING, 4, 0), -1);
  EXPECT_EQ(last_error(),
            std::make_pair(static_cast<int>(ASN1_R_STRING_TOO_SHORT), std::string("minsize=4")));
  EXPECT_EQ(out, nullptr);
  // Length -1 is the text's own length; another negative length is refused.
  EXPECT_EQ(ASN1_mbstring_copy(nullptr, reinterpret_cast<const unsigned char*>("abc"), -1,
                               MBSTRING_ASC, B_ASN1_PRINTABLESTRING),
            V_ASN1_PRINTABLESTRING);
  EXPECT_EQ(ASN1_mbstring_copy(nullptr, reinterpret_cast<const unsigned char*>("abc"), -2,
                               MBSTRING_ASC, B_ASN1_PRINTABLESTRING),
            -1);
}

TEST_F(MbString, PrintableClassificationAndUniversalNarrowing) {
  EXPECT_EQ(ASN1_PRINTABLE_type(reinterpret_cast<const unsigned char*>("a&b"), -1),
            V_ASN1_IA5STRING);
  EXPECT_EQ(ASN1_PRINTABLE_type(reinterpret_cast<const unsigned char*>("Az09 '()+,-./:=?"), -1),
            V_ASN1_PRINTABLESTRING);
  const unsigned char latin[] = {'a', 0xE9, '&'};
  EXPECT_EQ(ASN1_PRINTABLE_type(latin, 3), V_ASN1_T61STRING);
  EXPECT_EQ(ASN1_PRINTABLE_type(latin, 1), V_ASN1_PRINTABLESTRING);
  EXPECT_EQ(ASN1_PRINTABLE_type(nullptr, 5), V_ASN1_PRINTABLESTRING);

  struct Case {
    const char* hex;
    int ret;
    int type;
    const char* out;
  };
  const Case cases[] = {
      {"0000004100000042", 1, V_ASN1_PRINTABLESTRING, "4142"},
      {"000000E9", 1, V_ASN1_T61STRING, "E9"},
      {"0000002A", 1, V_ASN1_IA5STRING, "2A"},
      {"00000100", 0, V_ASN1_UNIVERSALSTRING, "00000100"},
      {"01000041", 0, V_ASN1_UNIVERSALSTRING, "01000041"},
      {"000041", 0, V_ASN1_UNIVERSALSTRING, "000041"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    const Bytes in = from_hex(c.hex);
    ASN1_STRING* s = ASN1_STRING_type_new(V_ASN1_UNIVERSALSTRING);
    ASSERT_TRUE(ASN1_STRING_set(s, in.data(), static_cast<int>(in.size())));
    EXPECT_EQ(ASN1_UNIVERSALSTRING_to_string(s), c.ret);
    EXPECT_EQ(s->type, c.type);
    EXPECT_EQ(to_hex(content(s), true), c.out);
    ASN1_STRING_free(s);
  }
  ASN1_STRING* bmp = ASN1_STRING_type_new(V_ASN1_BMPSTRING);
  ASSERT_TRUE(ASN1_STRING_set(bmp, "\0\0\0A", 4));
  EXPECT_EQ(ASN1_UNIVERSALSTRING_to_string(bmp), 0);
  ASN1_STRING_free(bmp);
}

using StringTable = OpenerTest;

struct Rule {
  int nid;
  const char* sn;
  long min, max;
  unsigned long mask, flags;
};

// The built-in rules, row by row. The X.520 sizes agree with RFC 5280 appendix A: ub-common-name
// 64, ub-country-name-alpha-length 2, ub-locality-name 128, ub-state-name 128,
// ub-organization-name 64, ub-organizational-unit-name 64, ub-serial-number 64, ub-name 32768
// (given name, surname, initials, name).
const Rule kRules[] = {
    {13, "CN", 1, 64, 0x2806, 0},
    {14, "C", 2, 2, 0x2, 0x2},
    {15, "L", 1, 128, 0x2806, 0},
    {16, "ST", 1, 128, 0x2806, 0},
    {17, "O", 1, 64, 0x2806, 0},
    {18, "OU", 1, 64, 0x2806, 0},
    {48, "emailAddress", 1, 128, 0x10, 0x2},
    {49, "unstructuredName", 1, -1, 0x2816, 0},
    {54, "challengePassword", 1, -1, 0x2816, 0},
    {55, "unstructuredAddress", 1, -1, 0x2806, 0},
    {99, "GN", 1, 32768, 0x2806, 0},
    {100, "SN", 1, 32768, 0x2806, 0},
    {101, "initials", 1, 32768, 0x2806, 0},
    {105, "serialNumber", 1, 64, 0x2, 0x2},
    {156, "friendlyName", -1, -1, 0x800, 0x2},
    {173, "name", 1, 32768, 0x2806, 0},
    {174, "dnQualifier", -1, -1, 0x2, 0x2},
    {391, "DC", 1, -1, 0x10, 0x2},
    {417, "CSPName", -1, -1, 0x800, 0x2},
    {460, "mail", 1, 256, 0x10, 0x2},
    {957, "jurisdictionC", 2, 2, 0x2, 0x2},
    {1004, "INN", 1, 12, 0x1, 0x2},
    {1005, "OGRN", 1, 13, 0x1, 0x2},
    {1006, "SNILS", 1, 11, 0x1, 0x2},
    {1090, "c3", 3, 3, 0x2, 0x2},
    {1091, "n3", 3, 3, 0x1, 0x2},
    {1092, "dnsName", 0, -1, 0x2000, 0x2},
    {1208, "id-on-SmtpUTF8Mailbox", 1, 128, 0x2000, 0x2},
};

TEST_F(StringTable, BuiltInRowsAndMaskBits) {
  for (const Rule& r : kRules) {
    SCOPED_TRACE(r.sn);
    EXPECT_STREQ(OBJ_nid2sn(r.nid), r.sn);
    const ASN1_STRING_TABLE* t = ASN1_STRING_TABLE_get(r.nid);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->nid, r.nid);
    EXPECT_EQ(t->minsize, r.min);
    EXPECT_EQ(t->maxsize, r.max);
    EXPECT_EQ(t->mask, r.mask);
    EXPECT_EQ(t->flags, r.flags);
  }
  EXPECT_EQ(ASN1_STRING_TABLE_get(NID_rsaEncryption), nullptr);
  EXPECT_EQ(ASN1_STRING_TABLE_get(12), nullptr);
  // Each mask bit is the bit of its universal tag.
  const std::pair<int, unsigned long> bits[] = {
      {V_ASN1_NUMERICSTRING, B_ASN1_NUMERICSTRING},
      {V_ASN1_PRINTABLESTRING, B_ASN1_PRINTABLESTRING},
      {V_ASN1_T61STRING, B_ASN1_T61STRING},
      {V_ASN1_IA5STRING, B_ASN1_IA5STRING},
      {V_ASN1_UNIVERSALSTRING, B_ASN1_UNIVERSALSTRING},
      {V_ASN1_BMPSTRING, B_ASN1_BMPSTRING},
      {V_ASN1_UTF8STRING, B_ASN1_UTF8STRING},
      {V_ASN1_VISIBLESTRING, B_ASN1_VISIBLESTRING},
  };
  for (const auto& [tag, bit] : bits) EXPECT_EQ(static_cast<unsigned long>(ASN1_tag2bit(tag)), bit);
  EXPECT_EQ(ASN1_STRING_get_default_mask(), static_cast<unsigned long>(B_ASN1_UTF8STRING));
}

TEST_F(StringTable, DefaultMaskTexts) {
  const std::pair<const char*, unsigned long> good[] = {
      {"MASK:0x2002", 0x2002},   {"MASK:12", 12},  {"MASK:010", 8},
      {"nombstr", ~0x2800ul},    {"pkix", ~0x4ul}, {"utf8only", 0x2000},
      {"default", 0xFFFFFFFFul},
  };
  for (const auto& [text, mask] : good) {
    ASN1_STRING_set_default_mask(0x1234);
    EXPECT_EQ(ASN1_STRING_set_default_mask_asc(text), 1) << text;
    EXPECT_EQ(ASN1_STRING_get_default_mask(), mask) << text;
  }
  for (const char* bad : {"MASK:", "MASK:12x", "mask:12", "UTF8ONLY", "utf8only ", "", "pkix2"}) {
    ASN1_STRING_set_default_mask(0x1234);
    EXPECT_EQ(ASN1_STRING_set_default_mask_asc(bad), 0) << bad;
    EXPECT_EQ(ASN1_STRING_get_default_mask(), 0x1234u) << bad;
  }
}

TEST_F(StringTable, ValuesByNidFollowTheRulesAndTheGlobalMask) {
  auto by_nid = [](const std::string& text, int nid) {
    return ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()), MBSTRING_ASC, nid);
  };
  ASN1_STRING* s = by_nid("US", 14);  // countryName ignores the global mask 0x2000
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->type, V_ASN1_PRINTABLESTRING);
  ASN1_STRING_free(s);
  ERR_clear_error();
  EXPECT_EQ(by_nid("USA", 14), nullptr);
  EXPECT_EQ(last_error(),
            std::make_pair(static_cast<int>(ASN1_R_STRING_TOO_LONG), std::string("maxsize=2")));
  s = by_nid("Example CN", NID_commonName);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->type, V_ASN1_UTF8STRING);
  ASN1_STRING_free(s);
  EXPECT_EQ(by_nid(std::string(65, 'a'), NID_commonName), nullptr);
  EXPECT_EQ(last_error().first, ASN1_R_STRING_TOO_LONG);
  EXPECT_EQ(by_nid("", NID_commonName), nullptr);
  EXPECT_EQ(last_error().first, ASN1_R_STRING_TOO_SHORT);
  // Numeric-only rules refuse letters; the IA5 rules refuse Latin-1.
  EXPECT_EQ(by_nid("12a", 1004), nullptr);
  EXPECT_EQ(last_error().first, ASN1_R_ILLEGAL_CHARACTERS);
  EXPECT_EQ(by_nid("caf\xE9", 48), nullptr);
  EXPECT_EQ(last_error().first, ASN1_R_ILLEGAL_CHARACTERS);
  // With the pkix mask the directory types narrow to PrintableString; no rule: no limits.
  ASN1_STRING_set_default_mask(~0x4ul);
  s = by_nid("Example", NID_commonName);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->type, V_ASN1_PRINTABLESTRING);
  ASN1_STRING_free(s);
  s = by_nid(std::string(300, 'x'), NID_rsaEncryption);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->type, V_ASN1_PRINTABLESTRING);
  EXPECT_EQ(s->length, 300);
  // Into the caller's slot.
  ASN1_STRING* slot = nullptr;
  EXPECT_EQ(ASN1_STRING_set_by_NID(&slot, reinterpret_cast<const unsigned char*>("x"), 1,
                                   MBSTRING_ASC, NID_commonName),
            slot);
  ASSERT_NE(slot, nullptr);
  ASN1_STRING_free(slot);
  ASN1_STRING_free(s);
}

TEST_F(StringTable, AddedRulesCopyTheBuiltInRowAndAreFreedByCleanup) {
  ASSERT_EQ(ASN1_STRING_TABLE_add(NID_commonName, -1, 10, 0, 0), 1);
  const ASN1_STRING_TABLE* t = ASN1_STRING_TABLE_get(NID_commonName);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->minsize, 1);
  EXPECT_EQ(t->maxsize, 10);
  EXPECT_EQ(t->mask, 0x2806u);
  EXPECT_EQ(t->flags, static_cast<unsigned long>(STABLE_FLAGS_MALLOC));
  EXPECT_EQ(ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const unsigned char*>("abcdefghijk"),
                                   -1, MBSTRING_ASC, NID_commonName),
            nullptr);
  // A second change edits the same rule in place.
  ASSERT_EQ(ASN1_STRING_TABLE_add(NID_commonName, 2, -1, B_ASN1_IA5STRING, STABLE_NO_MASK), 1);
  EXPECT_EQ(ASN1_STRING_TABLE_get(NID_commonName), t);
  EXPECT_EQ(t->minsize, 2);
  EXPECT_EQ(t->maxsize, 10);
  EXPECT_EQ(t->mask, static_cast<unsigned long>(B_ASN1_IA5STRING));
  EXPECT_EQ(t->flags, static_cast<unsigned long>(STABLE_FLAGS_MALLOC | STABLE_NO_MASK));
  // An unknown NID starts from no limits and no mask.
  ASSERT_EQ(ASN1_STRING_TABLE_add(NID_rsaEncryption, 0, 0, 0, 0), 1);
  t = ASN1_STRING_TABLE_get(NID_rsaEncryption);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->minsize, 0);
  EXPECT_EQ(t->maxsize, 0);
  EXPECT_EQ(t->mask, 0u);
  ASN1_STRING_TABLE_cleanup();
  EXPECT_EQ(ASN1_STRING_TABLE_get(NID_rsaEncryption), nullptr);
  t = ASN1_STRING_TABLE_get(NID_commonName);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->maxsize, 64);
  EXPECT_EQ(t->flags, 0u);
}

TEST_F(StringTable, ConcurrentAddsAndLookupsKeepTheTableSorted) {
  std::byte* block = opener().data();
  constexpr int kTasks = 4;
  constexpr int kPerTask = 60;
  // NIDs without a built-in rule, disjoint per task, added in descending order so that every
  // insertion lands in front of the rules already there.
  auto nid_of = [](int task, int i) { return 2000 + (kPerTask - i) * kTasks + task; };
  std::vector<std::thread> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.emplace_back([block, t, nid_of] {
      frame::DataBaseGuard guard(block);
      // The task's error queue goes with it, also when an assertion returns early.
      auto stop = tsrl::scope_exit([] { TESSREL_thread_stop(); });
      for (int i = 0; i < kPerTask; ++i) {
        const int nid = nid_of(t, i);
        EXPECT_EQ(ASN1_STRING_TABLE_add(nid, i, -1, 0, 0), 1);
        // Every rule this task added so far, and the built-in rows, stay findable.
        for (int j = 0; j <= i; ++j) {
          const ASN1_STRING_TABLE* r = ASN1_STRING_TABLE_get(nid_of(t, j));
          ASSERT_NE(r, nullptr) << "task " << t << " rule " << j;
          EXPECT_EQ(r->nid, nid_of(t, j));
          EXPECT_EQ(r->minsize, j);
        }
        const ASN1_STRING_TABLE* cn = ASN1_STRING_TABLE_get(NID_commonName);
        ASSERT_NE(cn, nullptr);
        EXPECT_EQ(cn->maxsize, 64);
      }
    });
  }
  for (auto& th : tasks) th.join();
  for (int t = 0; t < kTasks; ++t)
    for (int i = 0; i < kPerTask; ++i) EXPECT_NE(ASN1_STRING_TABLE_get(nid_of(t, i)), nullptr);
  ASN1_STRING_TABLE_cleanup();
}

}  // namespace
}  // namespace tsrl::test
