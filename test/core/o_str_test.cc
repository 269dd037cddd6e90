// String utilities, hexadecimal conversion and the ASCII character classes.
#include "internal/o_str.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "internal/mem.h"
#include "internal/runtime.h"
#include "internal/task_record.h"
#include "support/err_peek.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

// Gives the string tests an empty error queue and a way to read the latest error with its origin.
class StringTest : public OpenerTest {
 protected:
  // The queue is cleared after the base set-up, so entries left by that step cannot be taken for
  // errors of the test.
  void SetUp() override {
    OpenerTest::SetUp();
    ERR_clear_error();
  }
  // The last recorded error: library, reason, and the function and file that raised it.
  struct Raised {
    int lib;
    int reason;
    // A copy and not the queue's pointer, so it stays usable after the queue is cleared.
    std::string func;
    std::string file;
  };
  // Peeks without removing the entry, so it can be called repeatedly.
  static Raised last_error() {
    const char* file = nullptr;
    const char* func = nullptr;
    int line = 0;
    const unsigned long e = ERR_peek_last_error_all(&file, &line, &func, nullptr, nullptr);
    // A std::string must not be built from a null pointer, so a missing name becomes empty text.
    return {ERR_GET_LIB(e), ERR_GET_REASON(e), func ? func : "", file ? file : ""};
  }
};

// Both functions return the length the full result would have had, so a return value not below the
// size means truncation. Copying "hello" with size 4 stores "hel" and a terminator and returns 5.
TEST_F(StringTest, BoundedCopyAndAppend) {
  char buf[8];
  // The filler shows which bytes were written, as at buf[4] below, the first one past the given
  // size.
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(TESSREL_strlcpy(buf, "hello", 4), 5u);
  EXPECT_STREQ(buf, "hel");
  EXPECT_EQ(buf[4], 'Z');

  std::memset(buf, 'Z', sizeof buf);
  // With size 0 there is no room even for a terminator, so the buffer stays untouched.
  EXPECT_EQ(TESSREL_strlcpy(buf, "hello", 0), 5u);
  EXPECT_EQ(buf[0], 'Z');
  EXPECT_EQ(TESSREL_strlcpy(buf, "hello", 1), 5u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(TESSREL_strlcpy(buf, "hi", sizeof buf), 2u);
  EXPECT_STREQ(buf, "hi");

  // ret is the sum of both lengths and ignores truncation: "ab" and "cdefghij" give 10, though
  // size 8 leaves room for only seven characters. In the third row the buffer is already full, so
  // the text does not change.
  struct {
    const char* start;
    const char* add;
    size_t size;
    size_t ret;
    const char* result;
  } const cat[] = {
      {"ab", "cd", 8, 4, "abcd"},
      {"ab", "cdefghij", 8, 10, "abcdefg"},
      {"abc", "d", 4, 4, "abc"},
      {"", "xyz", 3, 3, "xy"},
  };
  for (const auto& c : cat) {
    std::memset(buf, 'Z', sizeof buf);
    std::strcpy(buf, c.start);
    EXPECT_EQ(TESSREL_strlcat(buf, c.add, c.size), c.ret) << c.start << "+" << c.add;
    EXPECT_STREQ(buf, c.result) << c.start << "+" << c.add;
  }
  // No terminator within size: nothing written, size plus the source length returned.
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(TESSREL_strlcat(buf, "abc", 4), 7u);
  EXPECT_EQ(std::string(buf, 8), "ZZZZZZZZ");

  // The count stops at the bound even when no terminator has been reached.
  EXPECT_EQ(TESSREL_strnlen("abcdef", 3), 3u);
  EXPECT_EQ(TESSREL_strnlen("ab", 10), 2u);
  EXPECT_EQ(TESSREL_strnlen("", 10), 0u);
}

// Each successful copy belongs to the caller and is released with TSRL_free.
TEST_F(StringTest, Duplication) {
  char* s = CRYPTO_strdup("tessrel", __FILE__, __LINE__);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "tessrel");
  TSRL_free(s);
  EXPECT_EQ(CRYPTO_strdup(nullptr, __FILE__, __LINE__), nullptr);

  // Three characters are taken and a terminator is added after them.
  s = CRYPTO_strndup("abcdef", 3, __FILE__, __LINE__);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "abc");
  TSRL_free(s);
  s = TSRL_strndup("ab", 10);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "ab");
  TSRL_free(s);
  EXPECT_EQ(CRYPTO_strndup(nullptr, 3, __FILE__, __LINE__), nullptr);

  const unsigned char bytes[] = {0, 1, 2, 0xff};
  auto* m = static_cast<unsigned char*>(TSRL_memdup(bytes, sizeof bytes));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::memcmp(m, bytes, sizeof bytes), 0);
  TSRL_free(m);
  EXPECT_EQ(TSRL_memdup(nullptr, 4), nullptr);
  EXPECT_EQ(TSRL_memdup(bytes, 0), nullptr);
  // The source has only four bytes, so this size must be refused before any copying starts.
  EXPECT_EQ(TSRL_memdup(bytes, 0x7FFFFFFF), nullptr);
}

TEST_F(StringTest, CaseInsensitiveCompare) {
  EXPECT_EQ(TESSREL_strcasecmp("Hello", "hELLO"), 0);
  EXPECT_LT(TESSREL_strcasecmp("ABC", "abd"), 0);
  EXPECT_GT(TESSREL_strcasecmp("abd", "ABC"), 0);
  // The shorter text ends first, so its terminator, 0, is compared with 'd' and the difference is
  // returned.
  EXPECT_EQ(TESSREL_strcasecmp("abc", "abcd"), -'d');
  EXPECT_EQ(TESSREL_strcasecmp("", ""), 0);
  // Only ASCII letters fold: E acute in Latin-1 is 0xC9 and 0xE9.
  EXPECT_NE(TESSREL_strcasecmp("\xC9", "\xE9"), 0);
  EXPECT_EQ(TESSREL_strcasecmp("\xC9", "\xC9"), 0);
  EXPECT_GT(TESSREL_strcasecmp("\xE9", "\xC9"), 0);  // bytes compare unsigned
  // '[' (0x5B) and '{' (0x7B) differ by 0x20 but are not letters.
  EXPECT_NE(TESSREL_strcasecmp("[", "{"), 0);

  EXPECT_EQ(TESSREL_strncasecmp("ABCx", "abcy", 3), 0);
  // The first three pairs fold to equal letters; the fourth, x against y, decides.
  EXPECT_LT(TESSREL_strncasecmp("ABCx", "abcy", 4), 0);
  EXPECT_EQ(TESSREL_strncasecmp("ab", "AB", 10), 0);
  EXPECT_EQ(TESSREL_strncasecmp("a", "b", 0), 0);
}

// Returns 1 or 0 for success and stores the number through the last argument. A caller that passes
// no end pointer requires the whole text to be numeric, which is why "12x" fails at first and then
// succeeds with end at the x.
TEST_F(StringTest, CheckedUnsignedConversion) {
  unsigned long v = 0;
  char* end = nullptr;
  EXPECT_EQ(TESSREL_strtoul("12x", nullptr, 10, &v), 0);
  EXPECT_EQ(TESSREL_strtoul("12x", &end, 10, &v), 1);
  EXPECT_EQ(v, 12u);
  EXPECT_EQ(*end, 'x');
  // The standard strtoul accepts a minus sign and wraps -1 to the largest value; here it is
  // refused, also after leading spaces.
  EXPECT_EQ(TESSREL_strtoul("-1", &end, 10, &v), 0);
  EXPECT_EQ(TESSREL_strtoul("  -1", &end, 10, &v), 0);
  EXPECT_EQ(TESSREL_strtoul("ff", nullptr, 16, &v), 1);
  EXPECT_EQ(v, 255u);
  // Base 0 takes the base from the prefix, so 0x1A is read as hexadecimal, 26.
  EXPECT_EQ(TESSREL_strtoul("0x1A", nullptr, 0, &v), 1);
  EXPECT_EQ(v, 26u);
  // A text without a single digit fails even though an end pointer is given.
  EXPECT_EQ(TESSREL_strtoul("", &end, 10, &v), 0);
  EXPECT_EQ(TESSREL_strtoul("x", &end, 10, &v), 0);
  EXPECT_EQ(TESSREL_strtoul(nullptr, &end, 10, &v), 0);
  EXPECT_EQ(end, nullptr);
  EXPECT_EQ(TESSREL_strtoul("1", nullptr, 10, nullptr), 0);
  // Out of range: the runtime's error number says so (34).
  EXPECT_EQ(TESSREL_strtoul("999999999999999999999999999", nullptr, 10, &v), 0);
  EXPECT_EQ(tsrl::cmt::task_errno_get(), 34);
  EXPECT_EQ(TESSREL_strtoul("7", nullptr, 10, &v), 1);
  // Success leaves the error number at 0, so the 34 of the previous call does not linger.
  EXPECT_EQ(tsrl::cmt::task_errno_get(), 0);
}

TEST_F(StringTest, ErrorNumberTexts) {
  char buf[64];
  EXPECT_EQ(TESSREL_strerror_r(22, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "Invalid argument");
  // This numbering is not the one of every host: on Linux 35 stands for a deadlock and not for a
  // temporarily unavailable resource. The expected texts therefore belong to the runtime's own
  // numbers.
  EXPECT_EQ(TESSREL_strerror_r(35, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "Resource temporarily unavailable");
  EXPECT_EQ(TESSREL_strerror_r(36, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "Operation now in progress");
  EXPECT_EQ(TESSREL_strerror_r(57, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "Socket is not connected");
  // A truncated text still counts as success, provided at least one character fits. Size 1 holds
  // only the terminator and fails.
  EXPECT_EQ(TESSREL_strerror_r(22, buf, 4), 1);
  EXPECT_STREQ(buf, "Inv");
  EXPECT_EQ(TESSREL_strerror_r(22, buf, 1), 0);
  EXPECT_EQ(TESSREL_strerror_r(0, buf, sizeof buf), 0);
  EXPECT_EQ(TESSREL_strerror_r(-1, buf, sizeof buf), 0);
  EXPECT_EQ(TESSREL_strerror_r(100000, buf, sizeof buf), 0);
}

TEST_F(StringTest, HexEncoding) {
  const unsigned char bytes[] = {0x01, 0xAB, 0xFF};
  char* s = TESSREL_buf2hexstr(bytes, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "01:AB:FF");
  TSRL_free(s);
  // Zero bytes give an allocated empty string and not null, so it has to be freed like any other.
  s = TESSREL_buf2hexstr(bytes, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "");
  TSRL_free(s);

  const unsigned char ab[] = {0x0A, 0x0B};
  // A separator of 0 means none at all.
  s = tsrl_buf2hexstr_sep(ab, 2, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "0A0B");
  TSRL_free(s);
  s = tsrl_buf2hexstr_sep(ab, 2, '-');
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "0A-0B");
  TSRL_free(s);

  char out[16];
  size_t len = 0;
  // Without an output buffer the call only reports the size needed. Two bytes with a separator
  // need 6: three characters each, the last place being taken by the terminator. Without a
  // separator it is 2 * 2 + 1 = 5, and for no bytes just 1.
  EXPECT_EQ(TESSREL_buf2hexstr_ex(nullptr, 0, &len, ab, 2, ':'), 1);
  EXPECT_EQ(len, 6u);
  EXPECT_EQ(TESSREL_buf2hexstr_ex(nullptr, 0, &len, ab, 2, 0), 1);
  EXPECT_EQ(len, 5u);
  EXPECT_EQ(TESSREL_buf2hexstr_ex(nullptr, 0, &len, ab, 0, ':'), 1);
  EXPECT_EQ(len, 1u);
  EXPECT_EQ(TESSREL_buf2hexstr_ex(out, 6, &len, ab, 2, ':'), 1);
  EXPECT_STREQ(out, "0A:0B");
  // One byte short of the 6 reported above, so nothing fits and the error is recorded.
  EXPECT_EQ(TESSREL_buf2hexstr_ex(out, 5, &len, ab, 2, ':'), 0);
  const auto e = last_error();
  EXPECT_EQ(e.lib, ERR_LIB_CRYPTO);
  EXPECT_EQ(e.reason, CRYPTO_R_TOO_SMALL_BUFFER);
  EXPECT_EQ(e.func, "buf2hexstr_sep");
  EXPECT_TRUE(tsrl::test::raised_in(e.file.c_str(), "crypto/o_str.cc")) << e.file;

  char two[3];
  EXPECT_EQ(tsrl_to_hex(two, 0x5C), 2u);
  // The length is given explicitly so that the check does not depend on a terminator after the two
  // digits.
  EXPECT_EQ(std::string(two, 2), "5C");
}

// The allocating decoder returns a buffer that the caller frees and stores its length; the _ex
// form fills a buffer of the caller.
TEST_F(StringTest, HexDecoding) {
  long len = -1;
  unsigned char* b = TESSREL_hexstr2buf("01:ab:FF", &len);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(len, 3);
  EXPECT_EQ(b[0], 0x01);
  EXPECT_EQ(b[1], 0xAB);
  EXPECT_EQ(b[2], 0xFF);
  TSRL_free(b);

  // Separators may stand anywhere between pairs.
  b = TESSREL_hexstr2buf("::0102::03:", &len);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(len, 3);
  TSRL_free(b);
  b = tsrl_hexstr2buf_sep("0a0B", &len, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(b[1], 0x0B);
  TSRL_free(b);

  // A separator may not split a pair, so "0:1" counts as a bad digit. "A" is also of odd length
  // but is reported as too short, because the outer function refuses such texts before the inner
  // one looks at digits.
  struct {
    const char* text;
    int reason;
    const char* func;
  } const failures[] = {
      {"0:1", CRYPTO_R_ILLEGAL_HEX_DIGIT, "hexstr2buf_sep"},
      {"0g", CRYPTO_R_ILLEGAL_HEX_DIGIT, "hexstr2buf_sep"},
      {"ABC", CRYPTO_R_ODD_NUMBER_OF_DIGITS, "hexstr2buf_sep"},
      {"A", CRYPTO_R_HEX_STRING_TOO_SHORT, "tsrl_hexstr2buf_sep"},
      {"", CRYPTO_R_HEX_STRING_TOO_SHORT, "tsrl_hexstr2buf_sep"},
  };
  for (const auto& f : failures) {
    // Emptied for each row, so the error examined below comes from this row's text.
    ERR_clear_error();
    len = 99;
    EXPECT_EQ(TESSREL_hexstr2buf(f.text, &len), nullptr) << f.text;
    const auto e = last_error();
    EXPECT_EQ(e.lib, ERR_LIB_CRYPTO) << f.text;
    EXPECT_EQ(e.reason, f.reason) << f.text;
    EXPECT_EQ(e.func, f.func) << f.text;
    EXPECT_TRUE(tsrl::test::raised_in(e.file.c_str(), "crypto/o_str.cc"))
        << f.text << " " << e.file;
  }

  unsigned char out[2];
  size_t n = 0;
  EXPECT_EQ(TESSREL_hexstr2buf_ex(nullptr, 0, &n, "00:11:22", ':'), 1);
  EXPECT_EQ(n, 3u);
  ERR_clear_error();
  // The text decodes to three bytes and the buffer holds two.
  EXPECT_EQ(TESSREL_hexstr2buf_ex(out, sizeof out, &n, "00:11:22", ':'), 0);
  EXPECT_EQ(last_error().reason, CRYPTO_R_TOO_SMALL_BUFFER);
  EXPECT_EQ(TESSREL_hexstr2buf_ex(out, sizeof out, &n, "0011", 0), 1);
  EXPECT_EQ(n, 2u);

  EXPECT_EQ(TESSREL_hexchar2int('0'), 0);
  EXPECT_EQ(TESSREL_hexchar2int('9'), 9);
  EXPECT_EQ(TESSREL_hexchar2int('a'), 10);
  EXPECT_EQ(TESSREL_hexchar2int('F'), 15);
  EXPECT_EQ(TESSREL_hexchar2int('g'), -1);
  // 0xB0 is the character '0' with its high bit set, which must not be taken for a digit.
  EXPECT_EQ(TESSREL_hexchar2int(0xB0), -1);
}

// Every class against a definition written out independently: the host's C-locale classes for
// the standard ones, the alphabets of RFC 4648 and X.680 for the others.
TEST(CharacterClasses, MatchTheirDefinitions) {
  const std::string base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  const std::string printable =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 '()+,-./:=?";
  for (int c = 0; c < 128; ++c) {
    // The list is rebuilt for each code, with want worked out for that code.
    const struct {
      unsigned mask;
      bool want;
    } checks[] = {
        {CTYPE_MASK_lower, std::islower(c) != 0},
        {CTYPE_MASK_upper, std::isupper(c) != 0},
        {CTYPE_MASK_digit, std::isdigit(c) != 0},
        {CTYPE_MASK_space, std::isspace(c) != 0},
        {CTYPE_MASK_xdigit, std::isxdigit(c) != 0},
        {CTYPE_MASK_blank, std::isblank(c) != 0},
        {CTYPE_MASK_cntrl, std::iscntrl(c) != 0},
        {CTYPE_MASK_graph, std::isgraph(c) != 0},
        {CTYPE_MASK_print, std::isprint(c) != 0},
        {CTYPE_MASK_punct, std::ispunct(c) != 0},
        {CTYPE_MASK_base64, base64.find(static_cast<char>(c)) != std::string::npos && c != 0},
        {CTYPE_MASK_asn1print, printable.find(static_cast<char>(c)) != std::string::npos && c != 0},
        {CTYPE_MASK_alnum, std::isalnum(c) != 0},
        {CTYPE_MASK_alpha, std::isalpha(c) != 0},
    };
    // tsrl_ctype_check must return exactly 1 or 0, and not just some non-zero value.
    for (const auto& k : checks)
      EXPECT_EQ(tsrl_ctype_check(c, k.mask), k.want ? 1 : 0)
          << "code " << c << " mask 0x" << std::hex << k.mask;
    EXPECT_EQ(tsrl_isdigit(c), std::isdigit(c) != 0);
    EXPECT_EQ(tsrl_ascii_isdigit(c), std::isdigit(c) != 0);
    EXPECT_EQ(tsrl_isupper(c), std::isupper(c) != 0);
    EXPECT_EQ(tsrl_islower(c), std::islower(c) != 0);
    EXPECT_EQ(tsrl_tolower(c), std::tolower(c));
    EXPECT_EQ(tsrl_toupper(c), std::toupper(c));
  }
  EXPECT_EQ(tsrl_ctype_check('=', CTYPE_MASK_base64), 1);
  // Codes outside ASCII belong to no class, even with every mask bit set, and case conversion
  // returns them unchanged. The extreme values show that any int may be passed.
  for (const int c : {128, 200, 255, 256, -1, -128, INT_MIN, INT_MAX}) {
    EXPECT_EQ(tsrl_ctype_check(c, 0xFFFF), 0) << c;
    EXPECT_EQ(tsrl_tolower(c), c);
    EXPECT_EQ(tsrl_toupper(c), c);
    EXPECT_EQ(tsrl_isdigit(c), 0);
  }
  // The two classes differ: space includes the vertical tab and line ends, blank only the space
  // and the horizontal tab.
  EXPECT_EQ(tsrl_isspace('\v'), 1);
  EXPECT_EQ(tsrl_isblank('\n'), 0);
}

}  // namespace
}  // namespace tsrl::test
