// The escaping printer of string values (RFC 2253 section 2.4, RFC 4514 section 2.4, RFC 2254
// section 4), the UTF-8 copy, the plain printer, the hex text forms and the hex printers.
#include <string>

#include "internal/asn1.h"
#include "support/bio_test_util.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

using bio::drain;

// The RFC 2253 string flags: escapes, UTF-8 conversion and DER dumps of non-strings.
constexpr unsigned long kRfc2253 = ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_CTRL |
                                   ASN1_STRFLGS_ESC_MSB | ASN1_STRFLGS_UTF8_CONVERT |
                                   ASN1_STRFLGS_DUMP_UNKNOWN | ASN1_STRFLGS_DUMP_DER;

// Builds a string of the given type from raw octets. The length is passed explicitly, so content
// may hold zero bytes. The caller owns the result and frees it with ASN1_STRING_free.
ASN1_STRING* make(int type, const Bytes& content) {
  ASN1_STRING* s = ASN1_STRING_type_new(type);
  EXPECT_TRUE(ASN1_STRING_set(s, content.data(), static_cast<int>(content.size())));
  return s;
}
// Goes through the iterators rather than c_str(), so a NUL inside the text is kept as content.
ASN1_STRING* make(int type, const std::string& text) {
  return make(type, Bytes(text.begin(), text.end()));
}

class Asn1Strex : public OpenerTest {
 protected:
  // A failed assertion here keeps the test body from running, so the tests can use bio_ without
  // checking it.
  void SetUp() override {
    OpenerTest::SetUp();
    bio_ = BIO_new(BIO_s_mem());
    ASSERT_NE(bio_, nullptr);
  }
  void TearDown() override {
    BIO_free(bio_);
    OpenerTest::TearDown();
  }
  // Prints the value; checks that the count equals what was written and what a null BIO counts.
  std::string print(const ASN1_STRING* s, unsigned long flags) {
    // The count is taken before the BIO is drained, and draining leaves it empty for the next
    // call, so one fixture BIO can serve a whole table of cases.
    const int n = ASN1_STRING_print_ex(bio_, s, flags);
    const std::string out = drain(bio_);
    EXPECT_EQ(n, static_cast<int>(out.size()));
    // A null BIO measures without writing: it must give the same count as the real print, as
    // callers may size a buffer from it.
    EXPECT_EQ(ASN1_STRING_print_ex(nullptr, s, flags), n);
    return out;
  }
  BIO* bio_ = nullptr;
};

// One printing case. content_hex holds the content octets without tag or length, and want is the
// exact output. Because want is a C string, output with NUL bytes cannot be tested here;
// IgnoreTypeKeepsNulBytes does that.
struct EscCase {
  int type;
  const char* content_hex;
  unsigned long flags;
  const char* want;
};

// Conversion to UTF-8 comes before escaping, so under both flags each resulting byte is escaped by
// itself: U+263A gives \E2\98\BA and not \U263A. A dump starts with '#'. For the octets 01 02 it
// is #0102 for the content alone and #04020102 with the DER header, 04 being the tag and 02 the
// length.
const EscCase kEscCases[] = {
    // A leading and trailing space and the comma escaped; quoted instead with ESC_QUOTE.
    {V_ASN1_UTF8STRING, "20612C6220", ASN1_STRFLGS_ESC_2253, "\\ a\\,b\\ "},
    {V_ASN1_UTF8STRING, "20612C6220", ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_QUOTE, "\" a,b \""},
    // '#' is special first only, and a one-character value counts as last only.
    {V_ASN1_UTF8STRING, "23", ASN1_STRFLGS_ESC_2253, "#"},
    {V_ASN1_UTF8STRING, "2361", ASN1_STRFLGS_ESC_2253, "\\#a"},
    {V_ASN1_UTF8STRING, "6123", ASN1_STRFLGS_ESC_2253, "a#"},
    {V_ASN1_UTF8STRING, "20", ASN1_STRFLGS_ESC_2253, "\\ "},
    // RFC 4514 section 4: James "Jim" Smith, III.
    {V_ASN1_UTF8STRING, "4A616D657320224A696D2220536D6974682C20494949", ASN1_STRFLGS_ESC_2253,
     "James \\\"Jim\\\" Smith\\, III"},
    // The double quote cannot be quoted, so it is escaped inside quotes too.
    {V_ASN1_UTF8STRING, "612262", ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_QUOTE, "a\\\"b"},
    {V_ASN1_UTF8STRING, "2B2C3B3C3E", ASN1_STRFLGS_ESC_2253, "\\+\\,\\;\\<\\>"},
    {V_ASN1_UTF8STRING, "2B2C3B3C3E", 0, "+,;<>"},
    // Controls: RFC 4514's Before<CR>After; RFC 2254's filter escapes.
    {V_ASN1_UTF8STRING, "4265666F72650D4166746572", ASN1_STRFLGS_ESC_CTRL, "Before\\0DAfter"},
    {V_ASN1_UTF8STRING, "0A", ASN1_STRFLGS_ESC_CTRL, "\\0A"},
    {V_ASN1_UTF8STRING, "7F", ASN1_STRFLGS_ESC_CTRL, "\\7F"},
    {V_ASN1_UTF8STRING, "287829", ASN1_STRFLGS_ESC_2254, "\\28x\\29"},
    {V_ASN1_UTF8STRING, "2A00", ASN1_STRFLGS_ESC_2254, "\\2A\\00"},
    {V_ASN1_UTF8STRING, "0A", 0, "\n"},
    // A backslash under each escape flag.
    {V_ASN1_UTF8STRING, "5C", ASN1_STRFLGS_ESC_2253, "\\\\"},
    {V_ASN1_UTF8STRING, "5C", ASN1_STRFLGS_ESC_CTRL, "\\\\"},
    {V_ASN1_UTF8STRING, "5C", ASN1_STRFLGS_ESC_MSB, "\\\\"},
    {V_ASN1_UTF8STRING, "5C", ASN1_STRFLGS_ESC_QUOTE, "\\\\"},
    {V_ASN1_UTF8STRING, "5C", ASN1_STRFLGS_ESC_2254, "\\5C"},
    {V_ASN1_UTF8STRING, "5C", 0, "\\"},
    // Characters past 0xFF are always escaped by code point; UTF-8 conversion prints their
    // bytes, escaped only under ESC_MSB (RFC 4514's Lu\C4\8Di\C4\87).
    {V_ASN1_BMPSTRING, "263A", 0, "\\U263A"},
    {V_ASN1_BMPSTRING, "263A", ASN1_STRFLGS_UTF8_CONVERT, "\xE2\x98\xBA"},
    {V_ASN1_BMPSTRING, "263A", ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_ESC_MSB, "\\E2\\98\\BA"},
    {V_ASN1_UTF8STRING, "4C75C48D69C487", 0, "Lu\\U010Di\\U0107"},
    {V_ASN1_UTF8STRING, "4C75C48D69C487", kRfc2253, "Lu\\C4\\8Di\\C4\\87"},
    {V_ASN1_UNIVERSALSTRING, "0001F600", 0, "\\W0001F600"},
    {V_ASN1_UNIVERSALSTRING, "0001F60000000041", kRfc2253, "\\F0\\9F\\98\\80A"},
    {V_ASN1_UTF8STRING, "F09F9880", 0, "\\W0001F600"},
    // Latin-1 bytes of a one-byte type: escaped under ESC_MSB, converted to UTF-8 on request.
    {V_ASN1_T61STRING, "E9", ASN1_STRFLGS_ESC_MSB, "\\E9"},
    {V_ASN1_T61STRING, "E9", ASN1_STRFLGS_UTF8_CONVERT, "\xC3\xA9"},
    {V_ASN1_T61STRING, "E9", kRfc2253, "\\C3\\A9"},
    {V_ASN1_T61STRING, "E9", 0, "\xE9"},
    // Types and dumps.
    {V_ASN1_OCTET_STRING, "0102", ASN1_STRFLGS_DUMP_UNKNOWN, "#0102"},
    {V_ASN1_OCTET_STRING, "0102", ASN1_STRFLGS_DUMP_UNKNOWN | ASN1_STRFLGS_DUMP_DER, "#04020102"},
    {V_ASN1_OCTET_STRING, "4869", kRfc2253, "#04024869"},  // RFC 4514 section 4
    {V_ASN1_OCTET_STRING, "4869", 0, "Hi"},
    {V_ASN1_PRINTABLESTRING, "4869", ASN1_STRFLGS_DUMP_ALL, "#4869"},
    {V_ASN1_PRINTABLESTRING, "4869", ASN1_STRFLGS_DUMP_ALL | ASN1_STRFLGS_DUMP_DER, "#13024869"},
    {V_ASN1_PRINTABLESTRING, "4869", ASN1_STRFLGS_SHOW_TYPE, "PRINTABLESTRING:Hi"},
    {V_ASN1_UTF8STRING, "", kRfc2253, ""},
};

TEST_F(Asn1Strex, EscapesQuotesConvertsAndDumps) {
  for (const EscCase& c : kEscCases) {
    // Content and flags together name the row, since the same content recurs under different
    // flags.
    SCOPED_TRACE(std::string(c.content_hex) + " flags " + std::to_string(c.flags));
    ASN1_STRING* s = make(c.type, from_hex(c.content_hex));
    // print() also compares the null-BIO count, so each row tests the measuring path as well.
    EXPECT_EQ(print(s, c.flags), c.want);
    ASN1_STRING_free(s);
  }
}

// With the type ignored, the BMPString is taken as four one-byte characters 00 41 00 42 instead of
// the two characters A and B.
TEST_F(Asn1Strex, IgnoreTypeKeepsNulBytes) {
  ASN1_STRING* s = make(V_ASN1_BMPSTRING, from_hex("00410042"));
  // The explicit length 4 is needed, because a std::string built from the bare literal would stop
  // at its first NUL.
  EXPECT_EQ(print(s, ASN1_STRFLGS_IGNORE_TYPE), std::string("\0A\0B", 4));
  ASN1_STRING_free(s);
}

TEST_F(Asn1Strex, MalformedValuesFailWithoutOutput) {
  struct Case {
    int type;
    const char* hex;
    int reason;  // 0: no error entry of its own
  };
  // Three octets are no multiple of two or of four, hence the two length errors. The UTF-8 rows
  // hold an overlong form (C0 80), an encoded surrogate (ED A0 80 is U+D800) and a sequence cut
  // before its third byte (E2 89).
  const Case cases[] = {
      {V_ASN1_BMPSTRING, "004100", ASN1_R_INVALID_BMPSTRING_LENGTH},
      {V_ASN1_UNIVERSALSTRING, "000041", ASN1_R_INVALID_UNIVERSALSTRING_LENGTH},
      {V_ASN1_UTF8STRING, "41C080", 0},
      {V_ASN1_UTF8STRING, "EDA080", 0},
      {V_ASN1_UTF8STRING, "E289", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    ASN1_STRING* s = make(c.type, from_hex(c.hex));
    // The queue is emptied first, so that the reason read below can come from this print alone; an
    // empty queue then reads as reason 0.
    ERR_clear_error();
    // Without UTF-8 conversion, so that a UTF8String is decoded character by character.
    EXPECT_EQ(ASN1_STRING_print_ex(bio_, s, ASN1_STRFLGS_ESC_2253 | ASN1_STRFLGS_ESC_MSB), -1);
    // 41C080 starts with a valid 'A', so an empty BIO shows that the value is checked to its end
    // before the first byte is written.
    EXPECT_EQ(drain(bio_), "");
    // Read before the UTF-8 copy below, which could add records of its own.
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), c.reason);
    unsigned char* utf8 = nullptr;
    EXPECT_LT(ASN1_STRING_to_UTF8(&utf8, s), 0);
    // A failed copy leaves the pointer null, so there is nothing for the caller to free.
    EXPECT_EQ(utf8, nullptr);
    ASN1_STRING_free(s);
  }
}

TEST_F(Asn1Strex, Utf8CopyOfEachCharacterType) {
  struct Case {
    int type;
    const char* hex;
    const char* utf8_hex;  // null: refused
  };
  // U+263A is 0010 011000 111010 in binary and becomes E2 98 BA. The refused rows are types with
  // no conversion here and 00110000, which is U+110000, one past the last code point 10FFFF.
  const Case cases[] = {
      {V_ASN1_UTF8STRING, "C3A9", "C3A9"},
      {V_ASN1_T61STRING, "E9", "C3A9"},
      {V_ASN1_PRINTABLESTRING, "4142", "4142"},
      {V_ASN1_IA5STRING, "40", "40"},
      {V_ASN1_VISIBLESTRING, "7E", "7E"},
      {V_ASN1_UTCTIME, "3235", "3235"},
      {V_ASN1_BMPSTRING, "263A0041", "E298BA41"},
      {V_ASN1_UNIVERSALSTRING, "0001F600", "F09F9880"},
      {V_ASN1_BMPSTRING, "", ""},
      {V_ASN1_OCTET_STRING, "41", nullptr},
      {V_ASN1_GENERALSTRING, "41", nullptr},
      {V_ASN1_INTEGER, "01", nullptr},
      {V_ASN1_UNIVERSALSTRING, "00110000", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    ASN1_STRING* s = make(c.type, from_hex(c.hex));
    unsigned char* out = nullptr;
    const int n = ASN1_STRING_to_UTF8(&out, s);
    if (c.utf8_hex == nullptr) {
      EXPECT_LT(n, 0);
    } else {
      ASSERT_GE(n, 0);
      // This holds for the empty BMPString too: length 0 still yields a buffer, which has to be
      // freed.
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(to_hex(Bytes(out, out + n), true), c.utf8_hex);
      // The terminator lies past the returned length, so out must have room for n + 1 bytes.
      EXPECT_EQ(out[n], 0);
      CRYPTO_free(out, __FILE__, __LINE__);
    }
    ASN1_STRING_free(s);
  }
  ASN1_STRING* bad_type = make(V_ASN1_UTF8STRING, std::string("a"));
  // The field is overwritten directly to hand the conversion a type number outside the table
  // above.
  bad_type->type = 31;
  unsigned char* out = nullptr;
  EXPECT_EQ(ASN1_STRING_to_UTF8(&out, bad_type), -1);
  ASN1_STRING_free(bad_type);
}

TEST_F(Asn1Strex, PlainPrintShowsNonPrintingBytesAsDots) {
  ASN1_STRING* s = make(V_ASN1_OCTET_STRING, from_hex("41000A7F0D7E20"));
  // The plain printer answers 1 for success and not a count, unlike ASN1_STRING_print_ex. Line
  // feed and carriage return pass through, while 00 and 7F turn into dots.
  EXPECT_EQ(ASN1_STRING_print(bio_, s), 1);
  EXPECT_EQ(drain(bio_), "A.\n.\r~ ");
  // Longer than the 80-byte buffer: written in pieces, nothing lost.
  ASN1_STRING* big = make(V_ASN1_OCTET_STRING, std::string(200, 'x') + '\x01');
  EXPECT_EQ(ASN1_STRING_print(bio_, big), 1);
  // The value is 201 bytes, or 80 + 80 + 41 at a full buffer each time. The final dot comes from
  // the 01 byte, so it proves that the last, partly filled piece is written.
  EXPECT_EQ(drain(bio_), std::string(200, 'x') + ".");
  EXPECT_EQ(ASN1_STRING_print(bio_, nullptr), 0);
  ASN1_STRING_free(big);
  ASN1_STRING_free(s);
}

TEST_F(Asn1Strex, HexTextOut) {
  ASN1_STRING* empty = make(V_ASN1_OCTET_STRING, Bytes{});
  // An empty value is written as the single digit 0, hence the count 1.
  EXPECT_EQ(i2a_ASN1_STRING(bio_, empty, V_ASN1_OCTET_STRING), 1);
  EXPECT_EQ(drain(bio_), "0");
  ASN1_STRING* s = make(V_ASN1_OCTET_STRING, Bytes(36, 0xA5));
  // 36 bytes make 72 digits, and the backslash and newline of one line break bring the count to
  // 74.
  EXPECT_EQ(i2a_ASN1_STRING(bio_, s, 0), 74);
  std::string want;
  for (int i = 0; i < 35; ++i) want += "A5";
  // The break falls after 35 bytes, that is 70 digits, and leaves one byte for the second line.
  EXPECT_EQ(drain(bio_), want + "\\\nA5");
  EXPECT_EQ(i2a_ASN1_STRING(bio_, nullptr, 0), 0);
  ASN1_STRING_free(s);
  ASN1_STRING_free(empty);
}

TEST_F(Asn1Strex, HexTextIn) {
  struct Case {
    std::string text;
    const char* hex;  // the value read
    int reason;       // 0: success
  };
  // Reading stops at the colon of AB:CD and keeps AB. A backslash at the line end asks for another
  // line, so one with nothing after it is a short line. The digit count is tested before the
  // digits: X1234 has five characters and is odd, while X123 has four and fails on the X.
  const Case cases[] = {
      {"", "", 0},
      {"AB:CD\n", "AB", 0},
      {"0102\\\n0304\r\n", "01020304", 0},
      {"abcdef", "ABCDEF", 0},
      {"X123\n", "", ASN1_R_NON_HEX_CHARACTERS},
      {"X1234\n", "", ASN1_R_ODD_NUMBER_OF_CHARS},
      {"\n", "", ASN1_R_SHORT_LINE},
      {"\r\n", "", ASN1_R_SHORT_LINE},
      {"A\n", "", ASN1_R_SHORT_LINE},
      {"0102\\\n", "", ASN1_R_SHORT_LINE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The BIO reads the bytes of c.text in place, so the text must outlive it.
    BIO* in = BIO_new_mem_buf(c.text.data(), static_cast<int>(c.text.size()));
    // The old content and type are there to be compared: success replaces the bytes but keeps the
    // type, and failure leaves the bytes as they were.
    ASN1_STRING* s = make(V_ASN1_IA5STRING, std::string("old"));
    char buf[64];
    ERR_clear_error();
    const int r = a2i_ASN1_STRING(in, s, buf, sizeof(buf));
    if (c.reason == 0) {
      ASSERT_EQ(r, 1);
      EXPECT_EQ(to_hex(Bytes(s->data, s->data + s->length), true), c.hex);
      EXPECT_EQ(s->type, V_ASN1_IA5STRING);
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), c.reason);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(s->data), 3), "old");
    }
    ASN1_STRING_free(s);
    BIO_free(in);
  }
}

TEST_F(Asn1Strex, BufferAndNumberPrinters) {
  Bytes b(16);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<unsigned char>(0xF0 + i);
  // Fifteen bytes fit on a line, so the sixteenth starts a second one with the same indent. A
  // colon follows each byte but the last, even at the line break.
  EXPECT_EQ(ASN1_buf_print(bio_, b.data(), b.size(), 2), 1);
  EXPECT_EQ(drain(bio_),
            "  f0:f1:f2:f3:f4:f5:f6:f7:f8:f9:fa:fb:fc:fd:fe:\n"
            "  ff\n");
  // No bytes at all still end in a newline.
  EXPECT_EQ(ASN1_buf_print(bio_, b.data(), 0, 2), 1);
  EXPECT_EQ(drain(bio_), "\n");

  BIGNUM* n = BN_new();
  ASSERT_NE(n, nullptr);
  struct Case {
    const char* hex;  // BN_hex2bn form
    const char* want;
  };
  // FFFFFFFF, four bytes, still prints in decimal and hex on one line; 100000000 needs five and
  // goes to the byte dump, where the sign moves to the heading. 8000000000 has its top bit set, so
  // a 00 byte is put in front.
  const Case cases[] = {
      {"0", "Exponent: 0\n"},
      {"FF", "Exponent: 255 (0xff)\n"},
      {"-FF", "Exponent: -255 (-0xff)\n"},
      {"FFFFFFFF", "Exponent: 4294967295 (0xffffffff)\n"},
      {"100000000", "Exponent:\n    01:00:00:00:00\n"},
      {"-100000000", "Exponent: (Negative)\n    01:00:00:00:00\n"},
      {"8000000000", "Exponent:\n    00:80:00:00:00:00\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    // BN_hex2bn reuses the number already in n, so one BN_free at the end is enough.
    ASSERT_GT(BN_hex2bn(&n, c.hex), 0);
    EXPECT_EQ(ASN1_bn_print(bio_, "Exponent:", n, nullptr, 0), 1);
    EXPECT_EQ(drain(bio_), c.want);
  }
  ASSERT_GT(BN_hex2bn(&n, "FF"), 0);
  EXPECT_EQ(ASN1_bn_print(bio_, "e:", n, nullptr, 3), 1);
  EXPECT_EQ(drain(bio_), "   e: 255 (0xff)\n");
  // A null number counts as success and prints nothing, not even the label.
  EXPECT_EQ(ASN1_bn_print(bio_, "e:", nullptr, nullptr, 3), 1);
  EXPECT_EQ(drain(bio_), "");
  BN_free(n);
}

}  // namespace
}  // namespace tsrl::test
