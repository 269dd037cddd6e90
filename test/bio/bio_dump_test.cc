// The hex dumps in their exact layout, the compact hex form, and the debug callback's lines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/bio/bio_local.h"
#include "support/bio_test_util.h"

namespace tsrl::test::bio {
namespace {

// Every test here writes into one memory BIO, mem_, and reads the text back with pending_text. The
// base SetUp runs first and the base TearDown last, so mem_ lives entirely inside the base
// fixture's span.
class BioDump : public BioTest {
 protected:
  void SetUp() override {
    BioTest::SetUp();
    mem_ = BIO_new(BIO_s_mem());
    ASSERT_NE(mem_, nullptr);
  }
  void TearDown() override {
    BIO_free(mem_);
    BioTest::TearDown();
  }
  BIO* mem_ = nullptr;
};

// Values wrap modulo 256 through the cast, so a long run repeats after 0xff. With n = 17 and start
// = 0x20 the bytes run from 0x20 to 0x30.
std::vector<unsigned char> counting(size_t n, unsigned start = 0) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(start + i);
  return v;
}

std::string spaces(size_t n) { return std::string(n, ' '); }

// Each case checks the text and the returned count together: the result must equal the length of
// everything written, with indents, fills and newlines included.
TEST_F(BioDump, LinesInTheExactLayout) {
  struct Case {
    std::vector<unsigned char> data;
    int indent;
    std::string text;
  };
  // A line is the indent, the offset in at least four hex digits, " - ", three columns per byte
  // slot, two spaces, the characters and a newline. Bytes outside the printable range show as a
  // dot. Missing bytes in a short last line keep their three columns, so the text column doesn't
  // move. Offsets advance by the bytes per line, which is why the second line at indent 10 starts
  // at 000f and not 0010.
  const Case cases[] = {
      // Three bytes: the text column lines up behind thirteen three-space fills.
      {{0x41, 0x00, 0x7f}, 0, "0000 - 41 00 7f " + spaces(13 * 3) + "  A..\n"},
      // Seventeen bytes: a full line with the dash after the eighth byte, then one byte.
      {counting(17, 0x20), 0,
       "0000 - 20 21 22 23 24 25 26 27-28 29 2a 2b 2c 2d 2e 2f    !\"#$%&'()*+,-./\n"
       "0010 - 30 " +
           spaces(15 * 3) + "  0\n"},
      // Indent 6 keeps sixteen bytes a line.
      {counting(16, 0x61), 6,
       "      0000 - 61 62 63 64 65 66 67 68-69 6a 6b 6c 6d 6e 6f 70   abcdefghijklmnop\n"},
      // Indent 10: fifteen bytes a line.
      {counting(16, 0x61), 10,
       "          0000 - 61 62 63 64 65 66 67 68-69 6a 6b 6c 6d 6e 6f   abcdefghijklmno\n"
       "          000f - 70 " +
           spaces(14 * 3) + "  p\n"},
      // Indent 11: fourteen.
      {counting(14, 0x80), 11,
       "           0000 - 80 81 82 83 84 85 86 87-88 89 8a 8b 8c 8d   ..............\n"},
      // Indents are clamped to 64, which leaves one byte a line; negative ones count as 0.
      {{0x7e, 0x0a}, 100, spaces(64) + "0000 - 7e   ~\n" + spaces(64) + "0001 - 0a   .\n"},
      {{0xff}, -5, "0000 - ff " + spaces(15 * 3) + "  .\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.indent);
    const int n = BIO_dump_indent(mem_, c.data.data(), static_cast<int>(c.data.size()), c.indent);
    EXPECT_EQ(pending_text(mem_), c.text);
    EXPECT_EQ(n, static_cast<int>(c.text.size()));
    (void)BIO_reset(mem_);
  }
  // BIO_dump is the dump without an indent.
  const std::vector<unsigned char> d = counting(17, 0x20);
  // This reuses the expected text of the seventeen-byte case, so cases[1] has to stay the indent 0
  // case with the same data.
  EXPECT_EQ(BIO_dump(mem_, d.data(), 17), static_cast<int>(cases[1].text.size()));
  EXPECT_EQ(pending_text(mem_), cases[1].text);
}

// 0x10010 bytes make 4097 lines of sixteen. The last line starts at 0x10000, where the offset
// needs a fifth digit, and the data ends before a line at 0x10010 could begin.
TEST_F(BioDump, OffsetsGrowPastFourDigits) {
  const std::vector<unsigned char> d(0x10010, 0x2e);
  ASSERT_GT(BIO_dump(mem_, d.data(), static_cast<int>(d.size())), 0);
  const std::string text = pending_text(mem_);
  // The leading newline in the search text ties the match to the start of a line, so digits
  // further along a line can't satisfy it.
  EXPECT_NE(text.find("\nfff0 - 2e"), std::string::npos);
  EXPECT_NE(text.find("\n10000 - 2e"), std::string::npos);
  EXPECT_EQ(text.find("\n10010 - "), std::string::npos);
}

// Passed as the user pointer of the dump functions. It keeps a copy of each line and can script
// what the line function returns.
struct Collected {
  std::vector<std::string> lines;
  std::vector<int> answers;  // the line function's answers, in order; none left: the length
};

// The text is copied by its given length, so it need not end in a null byte. Scripted answers are
// used up front to back. Once they run out, the function returns the line length, which makes the
// dump's sum equal the total text length.
int collect(const void* data, size_t len, void* u) {
  auto* c = static_cast<Collected*>(u);
  c->lines.emplace_back(static_cast<const char*>(data), len);
  if (c->answers.empty()) return static_cast<int>(len);
  const int a = c->answers.front();
  c->answers.erase(c->answers.begin());
  return a;
}

// The sum is made of the line function's answers, not of the text lengths. A full line is 7 + 48 +
// 2 + 16 + 1 = 74 bytes. The last of 40 bytes' lines is 7 + 48 + 2 + 8 + 1 = 66.
TEST_F(BioDump, LineFunctionResultsAreSummedAndANegativeOneStops) {
  const std::vector<unsigned char> d = counting(40);
  Collected all;
  // Full lines are 74 bytes; the last, of 8 bytes, keeps its fills but has 8 characters.
  EXPECT_EQ(BIO_dump_cb(collect, &all, d.data(), 40), 74 + 74 + 66);
  ASSERT_EQ(all.lines.size(), 3u);
  EXPECT_EQ(all.lines[0].size(), 74u);
  EXPECT_EQ(all.lines[2].size(), 66u);
  EXPECT_EQ(all.lines[2].substr(0, 7), "0020 - ");

  Collected stop;
  // The second answer ends the dump, so the 7 is never used and only two lines are collected. The
  // result is the -3 itself, not 5 - 3 = 2.
  stop.answers = {5, -3, 7};
  EXPECT_EQ(BIO_dump_indent_cb(collect, &stop, d.data(), 40, 2), -3);
  EXPECT_EQ(stop.lines.size(), 2u);
  EXPECT_EQ(stop.lines[0].substr(0, 9), "  0000 - ");

  // A length of zero or less yields 0 without a single call of the line function.
  Collected none;
  EXPECT_EQ(BIO_dump_cb(collect, &none, d.data(), 0), 0);
  EXPECT_EQ(BIO_dump_cb(collect, &none, d.data(), -1), 0);
  EXPECT_TRUE(none.lines.empty());
}

TEST_F(BioDump, HexStringBreaksLinesAtTheWidth) {
  struct Case {
    int indent, width, len;
    const char* text;
  };
  // The indent goes only in front of continuation lines; the first line starts at the margin. A
  // break comes after a full line only when more bytes follow, so 6 bytes at width 3 end without a
  // trailing colon or newline. A colon stays at the end of each broken line. Length 0 succeeds and
  // writes nothing.
  const Case cases[] = {
      {2, 4, 6, "00:01:02:03:\n  04:05"},
      {3, 3, 6, "00:01:02:\n   03:04:05"},
      {3, 3, 7, "00:01:02:\n   03:04:05:\n   06"},
      {0, 16, 1, "00"},
      {5, 8, 0, ""},
  };
  const std::vector<unsigned char> d = counting(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(BIO_hex_string(mem_, c.indent, c.width, d.data(), c.len), 1);
    EXPECT_EQ(pending_text(mem_), c.text);
    (void)BIO_reset(mem_);
  }
  // Letters come out in upper case here, unlike in the dumps, whose hex digits are lower case.
  const unsigned char upper[] = {0xab, 0xcd};
  EXPECT_EQ(BIO_hex_string(mem_, 0, 16, upper, 2), 1);
  EXPECT_EQ(pending_text(mem_), "AB:CD");
}

// Holds two BIOs that differ in the descriptor bit of their type, which decides whether a line
// ends in the fd number. Both have mem_ as callback argument, and that is where the debug callback
// writes its lines.
class DebugCallback : public BioDump {
 protected:
  void SetUp() override {
    BioDump::SetUp();
    desc_method_ = BIO_meth_new(0x90 | BIO_TYPE_DESCRIPTOR | BIO_TYPE_SOURCE_SINK, "descr");
    plain_method_ = BIO_meth_new(0x91 | BIO_TYPE_SOURCE_SINK, "plain");
    ASSERT_NE(desc_method_, nullptr);
    ASSERT_NE(plain_method_, nullptr);
    // The slot claims 7 bytes without touching the buffer, so tests can check the count but must
    // not look at the data.
    BIO_meth_set_read(desc_method_, [](BIO*, char*, int) { return 7; });
    desc_ = BIO_new(desc_method_);
    plain_ = BIO_new(plain_method_);
    ASSERT_NE(desc_, nullptr);
    ASSERT_NE(plain_, nullptr);
    // The callback prints num as the first figure of read and write lines. The two values differ,
    // so a line built from the wrong BIO would show.
    desc_->num = 5;
    plain_->num = 3;
    BIO_set_callback_arg(desc_, reinterpret_cast<char*>(mem_));
    BIO_set_callback_arg(plain_, reinterpret_cast<char*>(mem_));
  }
  void TearDown() override {
    // The BIOs go before the methods they point to, and mem_, the target of their callback
    // argument, is freed last by the base class.
    BIO_free(desc_);
    BIO_free(plain_);
    BIO_meth_free(desc_method_);
    BIO_meth_free(plain_method_);
    BioDump::TearDown();
  }
  static std::string prefix(BIO* b) {
    char p[64];
    BIO_snprintf(p, sizeof p, "BIO[%p]: ", static_cast<void*>(b));
    return p;
  }
  // Emptying mem_ after each look means the next call sees only what was written since.
  std::string take() {
    std::string s = pending_text(mem_);
    (void)BIO_reset(mem_);
    return s;
  }
  BIO_METHOD* desc_method_ = nullptr;
  BIO_METHOD* plain_method_ = nullptr;
  BIO* desc_ = nullptr;
  BIO* plain_ = nullptr;
};

TEST_F(DebugCallback, OneLinePerOperation) {
  size_t processed = 42;
  // Batched notifications pass this record through argp. The 9 is the number of messages, which
  // the before-lines print.
  BIO_MMSG_CB_ARGS args{nullptr, sizeof(BIO_MSG), 9, 0, nullptr};
  const char* argp = reinterpret_cast<const char*>(&args);
  struct Case {
    BIO* bio;
    int oper;
    const char* argp;
    size_t len;
    int argi;
    int ret;
    long answer;
    std::string line;
  };
  // The before-lines show the requested size from len, or the command from argi for controls. The
  // after-lines show the result and the count behind the processed pointer, 42 here, except for
  // controls, which show the result alone. For most rows the callback answers the result it was
  // given. An operation number outside the known ones is printed in decimal, 0x55 as 85.
  const Case cases[] = {
      {desc_, BIO_CB_READ, nullptr, 100, 0, 1, 1, "read(5,100) - descr fd=5\n"},
      {plain_, BIO_CB_READ, nullptr, 100, 0, 1, 1, "read(3,100) - plain\n"},
      {desc_, BIO_CB_WRITE, nullptr, 12, 0, 1, 1, "write(5,12) - descr fd=5\n"},
      {plain_, BIO_CB_WRITE, nullptr, 12, 0, 1, 1, "write(3,12) - plain\n"},
      {plain_, BIO_CB_FREE, nullptr, 0, 0, 1, 1, "Free - plain\n"},
      {plain_, BIO_CB_PUTS, nullptr, 0, 0, 1, 1, "puts() - plain\n"},
      {plain_, BIO_CB_GETS, nullptr, 80, 0, 1, 1, "gets(80) - plain\n"},
      {plain_, BIO_CB_CTRL, nullptr, 0, BIO_CTRL_FLUSH, 1, 1, "ctrl(11) - plain\n"},
      {plain_, BIO_CB_RECVMMSG, argp, 0, 0, 1, 1, "recvmmsg(9) - plain"},
      {plain_, BIO_CB_SENDMMSG, argp, 0, 0, 1, 1, "sendmmsg(9) - plain"},
      {plain_, BIO_CB_READ | BIO_CB_RETURN, nullptr, 100, 0, 1, 1, "read return 1 processed: 42\n"},
      {plain_, BIO_CB_WRITE | BIO_CB_RETURN, nullptr, 9, 0, -1, -1,
       "write return -1 processed: 42\n"},
      {plain_, BIO_CB_PUTS | BIO_CB_RETURN, nullptr, 0, 0, 1, 1, "puts return 1 processed: 42\n"},
      {plain_, BIO_CB_GETS | BIO_CB_RETURN, nullptr, 0, 0, 0, 0, "gets return 0 processed: 42\n"},
      {plain_, BIO_CB_CTRL | BIO_CB_RETURN, nullptr, 0, 11, 17, 17, "ctrl return 17\n"},
      // The batched return notifications answer the number of messages processed.
      {plain_, BIO_CB_RECVMMSG | BIO_CB_RETURN, argp, 4, 0, 1, 4, "recvmmsg processed: 4\n"},
      {plain_, BIO_CB_SENDMMSG | BIO_CB_RETURN, argp, 6, 0, 1, 6, "sendmmsg processed: 6\n"},
      {plain_, 0x55, nullptr, 0, 0, 3, 3, "bio callback - unknown type (85)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(BIO_debug_callback_ex(c.bio, c.oper, c.argp, c.len, c.argi, 0, c.ret, &processed),
              c.answer);
    EXPECT_EQ(take(), prefix(c.bio) + c.line);
  }
  // Without a count location the processed count reads 0.
  BIO_debug_callback_ex(plain_, BIO_CB_READ | BIO_CB_RETURN, nullptr, 1, 0, 0, 1, nullptr);
  EXPECT_EQ(take(), prefix(plain_) + "read return 1 processed: 0\n");
}

// Before the read the callback gets 1 and hands it back, which lets the read go ahead. Afterwards
// the result is still 1 and the 7 bytes arrive through the count pointer.
TEST_F(DebugCallback, InstalledItWatchesTheBio) {
  BIO_set_callback_ex(desc_, BIO_debug_callback_ex);
  char buf[100];
  EXPECT_EQ(BIO_read(desc_, buf, 100), 7);
  EXPECT_EQ(take(), prefix(desc_) + "read(5,100) - descr fd=5\n" + prefix(desc_) +
                        "read return 1 processed: 7\n");
  // The old-style form: the result above 0 is the processed count, and it answers the result.
  BIO_set_callback_ex(desc_, nullptr);
  // The new-style callback has to be taken out first, because it wins when both are set.
  BIO_set_callback(desc_, BIO_debug_callback);
  EXPECT_EQ(BIO_read(desc_, buf, 100), 7);
  EXPECT_EQ(take(), prefix(desc_) + "read(5,100) - descr fd=5\n" + prefix(desc_) +
                        "read return 1 processed: 7\n");
  // A result of 0 or less is shown unchanged with a count of 0. A result of 7, as in the read
  // above, is shown as return 1 with 7 processed.
  EXPECT_EQ(BIO_debug_callback(plain_, BIO_CB_WRITE | BIO_CB_RETURN, nullptr, 0, 0, -2), -2);
  EXPECT_EQ(take(), prefix(plain_) + "write return -2 processed: 0\n");
  // Taken out so that the BIO_free in TearDown doesn't run the callback.
  BIO_set_callback(desc_, nullptr);
}

// A null callback argument drops the line, but the callback still answers the result it was given,
// so an operation would carry on as usual. The 9 is distinct from the usual 1 and must come back
// unchanged from both forms.
TEST_F(DebugCallback, WithoutATargetNothingIsWritten) {
  BIO_set_callback_arg(plain_, nullptr);
  EXPECT_EQ(BIO_debug_callback_ex(plain_, BIO_CB_READ, nullptr, 5, 0, 0, 9, nullptr), 9);
  EXPECT_EQ(BIO_debug_callback(plain_, BIO_CB_READ, nullptr, 5, 0, 9), 9);
  EXPECT_EQ(take(), "");
}

// A line holds at most 255 characters. The 400-character name uses up the rest of that space, so
// the newline that normally ends a puts line is cut off as well.
TEST_F(DebugCallback, LongMethodNamesAreCut) {
  const std::string name(400, 'n');
  BIO_METHOD* m = BIO_meth_new(0x92 | BIO_TYPE_SOURCE_SINK, name.c_str());
  ASSERT_NE(m, nullptr);
  BIO* b = BIO_new(m);
  ASSERT_NE(b, nullptr);
  BIO_set_callback_arg(b, reinterpret_cast<char*>(mem_));
  BIO_debug_callback_ex(b, BIO_CB_PUTS, nullptr, 0, 0, 0, 1, nullptr);
  const std::string line = take();
  EXPECT_EQ(line.size(), 255u);
  EXPECT_EQ(line, (prefix(b) + "puts() - " + name).substr(0, 255));
  BIO_free(b);
  BIO_meth_free(m);
}

}  // namespace
}  // namespace tsrl::test::bio
