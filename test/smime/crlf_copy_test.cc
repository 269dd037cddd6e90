// CR LF copying, the canonical form of text to be signed (RFC 5751 section 3.1.1): line ends in
// text mode, empty lines, the ASCII rule, the binary copy, and inputs that arrive in pieces.
#include <string>

#include "smime_test_util.h"
#include "split_source.h"
#include "support/opener_fixture.h"
#include "tessrel/asn1.h"

namespace tsrl::test {
namespace {

using CrlfCopy = OpenerTest;

struct Case {
  const char* what;
  std::string in;
  int flags;
  std::string out;
};

const std::string kLong(3000, 'x');

const Case kCases[] = {
    {"every line end becomes CR LF", "a\nb\r\nc\r\r\nd", 0, "a\r\nb\r\nc\r\nd"},
    {"empty lines stay in place", "\na\n\n\nb\n\n", 0, "\r\na\r\n\r\n\r\nb\r\n\r\n"},
    {"a carriage return alone is dropped", "a\rb\r", 0, "a\rb"},
    {"trailing blanks stay without the ASCII rule", "a  \n", 0, "a  \r\n"},
    {"ASCII rule: blanks before line ends go, empty lines at the end are dropped",
     "\na  \n\n\nb \t\n \n\n", SMIME_ASCIICRLF, "\r\na\r\n\r\n\r\nb \t\r\n"},
    {"text header", "x\n", SMIME_TEXT, "Content-Type: text/plain\r\n\r\nx\r\n"},
    {"text header on empty input", "", SMIME_TEXT, "Content-Type: text/plain\r\n\r\n"},
    {"binary copies unchanged", std::string("a\nb\r\n\0c\r", 8), SMIME_BINARY,
     std::string("a\nb\r\n\0c\r", 8)},
    {"binary writes no text header", "a\n", SMIME_BINARY | SMIME_TEXT, "a\n"},
    {"lines longer than a read", kLong + "\n" + kLong, 0, kLong + "\r\n" + kLong},
    {"empty input", "", 0, ""},
};

std::string copy(BIO* in, int flags, int expect = 1) {
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_EQ(SMIME_crlf_copy(in, out, flags), expect);
  EXPECT_EQ(BIO_next(out), nullptr);  // the buffering filter is gone
  std::string s = drain_text(out);
  BIO_free(out);
  return s;
}

TEST_F(CrlfCopy, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    BIO* in = mem_in(c.in);
    EXPECT_EQ(copy(in, c.flags), c.out);
    BIO_free(in);
  }
}

// The output does not depend on how the input is cut: at every byte, and one byte a call.
TEST_F(CrlfCopy, InputSplitAtEveryByte) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.in.size() > 100) continue;  // the long lines are covered by the byte-a-call run
    for (size_t split = 0; split <= c.in.size(); ++split) {
      SCOPED_TRACE(split);
      SplitSource src(c.in, split);
      EXPECT_EQ(copy(src.bio(), c.flags), c.out);
    }
    SplitSource one(c.in, 0, 1);
    EXPECT_EQ(copy(one.bio(), c.flags), c.out);
  }
  for (const Case& c : kCases) {
    if (c.in.size() <= 100) continue;
    SCOPED_TRACE(c.what);
    SplitSource one(c.in, 0, 1);
    EXPECT_EQ(copy(one.bio(), c.flags), c.out);
  }
}

TEST_F(CrlfCopy, NullStreams) {
  BIO* mem = BIO_new(BIO_s_mem());
  ERR_clear_error();
  EXPECT_EQ(SMIME_crlf_copy(nullptr, mem, 0), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(SMIME_crlf_copy(mem, nullptr, 0), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  BIO_free(mem);
}

// An output that takes nothing is a failure, not a success with the text lost.
TEST_F(CrlfCopy, AnOutputThatRefusesWritesFails) {
  const std::string text = "line\n";
  for (int flags : {0, SMIME_BINARY}) {
    BIO* in = mem_in(text);
    const std::string nothing;
    BIO* readonly = mem_in(nothing);
    EXPECT_EQ(SMIME_crlf_copy(in, readonly, flags), 0);
    EXPECT_EQ(BIO_next(readonly), nullptr);
    BIO_free(readonly);
    BIO_free(in);
  }
  ERR_clear_error();
}

}  // namespace
}  // namespace tsrl::test
