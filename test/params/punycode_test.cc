// Punycode (RFC 3492) decoding and the A-label to U-label conversion of dotted names.
#include "internal/punycode.h"

#include <string>

#include "params_test_util.h"

namespace tsrl::test::params {
namespace {

// Feeds fixed inputs to tsrl_punycode_decode and tsrl_a2ulabel and compares the results, refusals
// included. The table pairs encodings with the code points they stand for, and decode() wraps the
// raw decoder call for the Punycode tests by turning its in-out count into a vector and a flag.
// The A2ULabel tests work one level up, on dotted names and UTF-8 output, where 1 means converted,
// 0 a buffer that is too short and -1 a refusal.
struct Sample {
  const char* name;
  // The bare Punycode form, without the xn-- prefix that tsrl_a2ulabel looks for.
  const char* encoded;
  std::vector<uint32_t> code_points;
};

// RFC 3492 section 7.1.
const Sample kSamples[] = {
    {"A",
     "egbpdaj6bu4bxfgehfvwxn",
     {0x0644, 0x064A, 0x0647, 0x0645, 0x0627, 0x0628, 0x062A, 0x0643, 0x0644, 0x0645, 0x0648,
      0x0634, 0x0639, 0x0631, 0x0628, 0x064A, 0x061F}},
    {"B",
     "ihqwcrb4cv8a8dqg056pqjye",
     {0x4ED6, 0x4EEC, 0x4E3A, 0x4EC0, 0x4E48, 0x4E0D, 0x8BF4, 0x4E2D, 0x6587}},
    {"C",
     "ihqwctvzc91f659drss3x8bo0yb",
     {0x4ED6, 0x5011, 0x7232, 0x4EC0, 0x9EBD, 0x4E0D, 0x8AAA, 0x4E2D, 0x6587}},
    {"D",
     "Proprostnemluvesky-uyb24dma41a",
     {0x0050, 0x0072, 0x006F, 0x010D, 0x0070, 0x0072, 0x006F, 0x0073, 0x0074, 0x011B, 0x006E,
      0x0065, 0x006D, 0x006C, 0x0075, 0x0076, 0x00ED, 0x010D, 0x0065, 0x0073, 0x006B, 0x0079}},
    {"E",
     "4dbcagdahymbxekheh6e0a7fei0b",
     {0x05DC, 0x05DE, 0x05D4, 0x05D4, 0x05DD, 0x05E4, 0x05E9, 0x05D5, 0x05D8, 0x05DC, 0x05D0,
      0x05DE, 0x05D3, 0x05D1, 0x05E8, 0x05D9, 0x05DD, 0x05E2, 0x05D1, 0x05E8, 0x05D9, 0x05EA}},
    {"F",
     "i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd",
     {0x092F, 0x0939, 0x0932, 0x094B, 0x0917, 0x0939, 0x093F, 0x0928, 0x094D, 0x0926,
      0x0940, 0x0915, 0x094D, 0x092F, 0x094B, 0x0902, 0x0928, 0x0939, 0x0940, 0x0902,
      0x092C, 0x094B, 0x0932, 0x0938, 0x0915, 0x0924, 0x0947, 0x0939, 0x0948, 0x0902}},
    {"G",
     "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa",
     {0x306A, 0x305C, 0x307F, 0x3093, 0x306A, 0x65E5, 0x672C, 0x8A9E, 0x3092, 0x8A71, 0x3057,
      0x3066, 0x304F, 0x308C, 0x306A, 0x3044, 0x306E, 0x304B}},
    {"H",
     "989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c",
     {0xC138, 0xACC4, 0xC758, 0xBAA8, 0xB4E0, 0xC0AC, 0xB78C, 0xB4E4,
      0xC774, 0xD55C, 0xAD6D, 0xC5B4, 0xB97C, 0xC774, 0xD574, 0xD55C,
      0xB2E4, 0xBA74, 0xC5BC, 0xB9C8, 0xB098, 0xC88B, 0xC744, 0xAE4C}},
    {"I",
     "b1abfaaepdrnnbgefbaDotcwatmq2g4l",
     {0x043F, 0x043E, 0x0447, 0x0435, 0x043C, 0x0443, 0x0436, 0x0435, 0x043E, 0x043D,
      0x0438, 0x043D, 0x0435, 0x0433, 0x043E, 0x0432, 0x043E, 0x0440, 0x044F, 0x0442,
      0x043F, 0x043E, 0x0440, 0x0443, 0x0441, 0x0441, 0x043A, 0x0438}},
    {"J",
     "PorqunopuedensimplementehablarenEspaol-fmd56a",
     {0x0050, 0x006F, 0x0072, 0x0071, 0x0075, 0x00E9, 0x006E, 0x006F, 0x0070, 0x0075,
      0x0065, 0x0064, 0x0065, 0x006E, 0x0073, 0x0069, 0x006D, 0x0070, 0x006C, 0x0065,
      0x006D, 0x0065, 0x006E, 0x0074, 0x0065, 0x0068, 0x0061, 0x0062, 0x006C, 0x0061,
      0x0072, 0x0065, 0x006E, 0x0045, 0x0073, 0x0070, 0x0061, 0x00F1, 0x006F, 0x006C}},
    {"K",
     "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g",
     {0x0054, 0x1EA1, 0x0069, 0x0073, 0x0061, 0x006F, 0x0068, 0x1ECD, 0x006B, 0x0068, 0x00F4,
      0x006E, 0x0067, 0x0074, 0x0068, 0x1EC3, 0x0063, 0x0068, 0x1EC9, 0x006E, 0x00F3, 0x0069,
      0x0074, 0x0069, 0x1EBF, 0x006E, 0x0067, 0x0056, 0x0069, 0x1EC7, 0x0074}},
    {"L",
     "3B-ww4c5e180e575a65lsy2b",
     {0x0033, 0x5E74, 0x0042, 0x7D44, 0x91D1, 0x516B, 0x5148, 0x751F}},
    {"M",
     "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n",
     {0x5B89, 0x5BA4, 0x5948, 0x7F8E, 0x6075, 0x002D, 0x0077, 0x0069,
      0x0074, 0x0068, 0x002D, 0x0053, 0x0055, 0x0050, 0x0045, 0x0052,
      0x002D, 0x004D, 0x004F, 0x004E, 0x004B, 0x0045, 0x0059, 0x0053}},
    {"N",
     "Hello-Another-Way--fc4qua05auwb3674vfr0b",
     {0x0048, 0x0065, 0x006C, 0x006C, 0x006F, 0x002D, 0x0041, 0x006E, 0x006F,
      0x0074, 0x0068, 0x0065, 0x0072, 0x002D, 0x0057, 0x0061, 0x0079, 0x002D,
      0x305D, 0x308C, 0x305E, 0x308C, 0x306E, 0x5834, 0x6240}},
    {"O", "2-u9tlzr9756bt3uc0v", {0x3072, 0x3068, 0x3064, 0x5C4B, 0x6839, 0x306E, 0x4E0B, 0x0032}},
    {"P",
     "MajiKoi5-783gue6qz075azm5e",
     {0x004D, 0x0061, 0x006A, 0x0069, 0x3067, 0x004B, 0x006F, 0x0069, 0x3059, 0x308B, 0x0035,
      0x79D2, 0x524D}},
    {"Q",
     "de-jg4avhby1noc0d",
     {0x30D1, 0x30D5, 0x30A3, 0x30FC, 0x0064, 0x0065, 0x30EB, 0x30F3, 0x30D0}},
    {"R", "d9juau41awczczp", {0x305D, 0x306E, 0x30B9, 0x30D4, 0x30FC, 0x30C9, 0x3067}},
    {"S",
     "-> $1.00 <--",
     {0x002D, 0x003E, 0x0020, 0x0024, 0x0031, 0x002E, 0x0030, 0x0030, 0x0020, 0x003C, 0x002D}},
};

// A refusal gives an empty vector, and so does an empty label, so callers must look at ok to tell
// the two apart.
std::vector<uint32_t> decode(const std::string& in, unsigned capacity, bool* ok) {
  // The extra element holds a marker the decoder is not told about. It also gives data() real
  // storage to point at when capacity is 0.
  std::vector<uint32_t> out(capacity + 1, 0xDEADBEEF);
  // In-out: the room on the way in, the number of code points on the way out.
  unsigned int n = capacity;
  *ok = tsrl_punycode_decode(in.data(), in.size(), out.data(), &n) == 1;
  if (!*ok) return {};
  EXPECT_EQ(out[capacity], 0xDEADBEEFu);  // nothing beyond the capacity
  // Cuts off the unused room and the marker, so that the vector can equal the expected one.
  out.resize(n);
  return out;
}

TEST(Punycode, DecodesTheSamplesOfRfc3492) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    bool ok = false;
    // The longest sample has 40 code points, so room plays no part in this first call.
    EXPECT_EQ(decode(s.encoded, 512, &ok), s.code_points);
    EXPECT_TRUE(ok);
    // Exactly enough room, and one code point too little.
    const auto n = static_cast<unsigned>(s.code_points.size());
    EXPECT_EQ(decode(s.encoded, n, &ok), s.code_points);
    EXPECT_TRUE(ok);
    // The shortest sample has seven code points, so n - 1 does not wrap.
    decode(s.encoded, n - 1, &ok);
    EXPECT_FALSE(ok);
  }
}

TEST(Punycode, BasicPartAndDelimiter) {
  bool ok = false;
  // The sample ending in two hyphens keeps all but the last as its basic part.
  EXPECT_EQ(decode("-> $1.00 <--", 20, &ok).size(), 11u);
  EXPECT_TRUE(ok);
  // A delimiter with nothing after it: three basic code points, no deltas, and exactly enough
  // room.
  EXPECT_EQ(decode("abc-", 3, &ok), (std::vector<uint32_t>{'a', 'b', 'c'}));
  EXPECT_TRUE(ok);
  EXPECT_EQ(decode("", 0, &ok), std::vector<uint32_t>{});  // an empty label
  EXPECT_TRUE(ok);
  decode("a-", 0, &ok);  // basic part longer than the capacity
  EXPECT_FALSE(ok);
  decode("-", 10, &ok);  // a leading hyphen is no delimiter, and no digit
  EXPECT_FALSE(ok);
  decode("\xC3\xA9-a", 10, &ok);  // basic code points are ASCII
  EXPECT_FALSE(ok);
}

TEST(Punycode, MalformedDeltasFail) {
  bool ok = true;
  // The ! and the space are no digits. z is 25, not below the first threshold of 1, so a-z ends in
  // the middle of a number. In the run of nines each digit is 35, above the highest threshold of
  // 26, so the first number finds no last digit.
  for (const char* bad : {"a-!", "a-b c", "a-z", "99999999999999", "zzzzzzzzzzzz", "-99999999",
                          // 32-bit overflow: of n at 2^32, of i on the way to 2^32 - 1.
                          "xw902716a", "a-kk503321e", "a-mk503321e"}) {
    SCOPED_TRACE(bad);
    // 512 leaves plenty of room, so the capacity is not what causes the refusal.
    decode(bad, 512, &ok);
    EXPECT_FALSE(ok);
  }
  // 2^32 - 1 itself is reached without overflow.
  EXPECT_EQ(decode("ww902716a", 1, &ok), std::vector<uint32_t>{0xFFFFFFFFu});
  // With nothing decoded yet the whole delta goes to n: 128 + 4294967167 = 2^32 - 1. In xw902716a
  // the first digit is 23 instead of 22, which adds 1 and takes n past 32 bits.
  EXPECT_TRUE(ok);
  // Upper-case digits are the same digits.
  EXPECT_EQ(decode("bcher-KVA", 10, &ok), decode("bcher-kva", 10, &ok));
  EXPECT_TRUE(ok);
}

// Adds nothing to ParamsTest; it gives the conversion tests a suite name of their own.
class A2ULabel : public ParamsTest {};

TEST_F(A2ULabel, DecodesEveryALabel) {
  char out[64];
  // The digits kva are 10, 21, 0, so the delta is 10 + 21 * 35 = 745. Divided by the 6 places of
  // the longer label that is 124, remainder 1: 128 + 124 = U+00FC goes in at index 1, after the b.
  ASSERT_EQ(tsrl_a2ulabel("xn--bcher-kva.example", out, sizeof out), 1);
  // Sixteen bytes are compared so that the terminator counts too: 7 for the first label, 1 for the
  // dot, 7 for example, 1 for the NUL.
  EXPECT_EQ(std::string(out, 16), std::string("b\xC3\xBC"
                                              "cher.example\0",
                                              16));
  EXPECT_EQ(tsrl_a2ulabel("xn--bcher-kva.example", out, 16), 1);  // exactly enough
  EXPECT_EQ(tsrl_a2ulabel("xn--bcher-kva.example", out, 15), 0);
  EXPECT_EQ(tsrl_a2ulabel("xn--bcher-kva.example", out, 5), 0);

  // The bare prefix xn-- turns into an empty label, which leaves two dots side by side.
  ASSERT_EQ(tsrl_a2ulabel("www.xn--ihqwcrb4cv8a8dqg056pqjye.xn--.com", out, sizeof out), 1);
  EXPECT_STREQ(out,
               "www.\xE4\xBB\x96\xE4\xBB\xAC\xE4\xB8\xBA\xE4\xBB\x80\xE4\xB9\x88\xE4\xB8\x8D"
               "\xE8\xAF\xB4\xE4\xB8\xAD\xE6\x96\x87..com");
  ASSERT_EQ(tsrl_a2ulabel("plain.name", out, sizeof out), 1);
  EXPECT_STREQ(out, "plain.name");
  ASSERT_EQ(tsrl_a2ulabel("", out, sizeof out), 1);
  EXPECT_STREQ(out, "");
  ASSERT_EQ(tsrl_a2ulabel("XN--bcher-kva", out, sizeof out), 1);  // the prefix is lower case
  EXPECT_STREQ(out, "XN--bcher-kva");
}

// The rows sit on both sides of each change in UTF-8 length. For a-yed the digits 24, 4, 3 give 24
// + 4 * 35 + 3 * 1225 = 3839; over two places that is 1919, remainder 1, so 128 + 1919 = U+07FF
// follows the a.
TEST_F(A2ULabel, Utf8OfEveryLength) {
  struct Row {
    const char* label;
    const char* utf8;
  } rows[] = {
      {"xn--a-ba", "a\xC2\x80"},             // U+0080
      {"xn--a-yed", "a\xDF\xBF"},            // U+07FF
      {"xn--a-0ed", "a\xE0\xA0\x80"},        // U+0800
      {"xn--a-u10i", "a\xEF\xBF\xBF"},       // U+FFFF
      {"xn--a-w10i", "a\xF0\x90\x80\x80"},   // U+10000
      {"xn--a-h023p", "a\xF4\x8F\xBF\xBF"},  // U+10FFFF
  };
  char out[64];
  for (const Row& r : rows) {
    ASSERT_EQ(tsrl_a2ulabel(r.label, out, sizeof out), 1) << r.label;
    EXPECT_STREQ(out, r.utf8);
  }
}

TEST_F(A2ULabel, Failures) {
  char out[64];
  EXPECT_EQ(tsrl_a2ulabel("xn--bcher-kva", nullptr, 10), -1);
  // No room at all counts as an error, not as a short buffer, so the result is -1 and not 0.
  EXPECT_EQ(tsrl_a2ulabel("xn--bcher-kva", out, 0), -1);
  EXPECT_EQ(tsrl_a2ulabel("ok.xn--a-!.example", out, sizeof out), -1);
  // A too-short buffer does not hide a bad label further on.
  EXPECT_EQ(tsrl_a2ulabel("longlonglong.xn--a-!", out, 4), -1);
  // Code points above U+10FFFF decode but have no UTF-8 form.
  EXPECT_EQ(tsrl_a2ulabel("xn--a-j023p", out, sizeof out), -1);  // a, U+110000
  EXPECT_EQ(tsrl_a2ulabel("x.xn--ww902716a", out, 3), -1);       // U+FFFFFFFF
}

}  // namespace
}  // namespace tsrl::test::params
