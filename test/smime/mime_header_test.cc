// The MIME header reader (RFC 2045 section 5.1 syntax): names and values lower-cased, parameter
// values kept, continuation lines, quoted values, comments, the empty line that ends it, and
// headers longer than the line buffer, left out with their continuation lines.
#include <optional>
#include <string>
#include <vector>

#include "internal/mime.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"

namespace tsrl::test {
namespace {

using MimeHeader = OpenerTest;
using Opt = std::optional<std::string>;

// A null `value` stands for a parameter that is present but has no value string: `x=""` is
// expected as `{"x", {}}`, which differs from an empty string and from a parameter missing from
// the list.
struct Param {
  std::string name;
  Opt value;
};

// `params` must be given in name order, not in the order of the text, because the test compares by
// index: a text with protocol before BOUNDARY expects boundary first.
struct Case {
  const char* what;
  std::string text;
  const char* header;  // the header looked up
  Opt value;
  std::vector<Param> params;
  // With false, `value` and `params` are not looked at, and the whole parsed list must be empty,
  // so such a case cannot hold a second header that survives.
  bool found = true;  // false: the list has no such header
};

// A header line longer than the line buffer (1,023 characters and its line end).
std::string long_header(const std::string& name) { return name + ": " + std::string(1100, 'v'); }

// Keeps a null C string apart from an empty one; building a `std::string` straight from a null
// pointer would be undefined.
Opt opt(const char* s) { return s == nullptr ? Opt() : Opt(s); }

// The overlong cases pass 1,023 characters by a clear margin: `x=` plus 1,100 characters makes a
// line of over 1,100. In the folded case the indented `Content-Type: text/plain` belongs to the
// dropped X-Long header and goes with it, so the lookup must give `a/b` from the unindented line.
const Case kCases[] = {
    {"simple value, lower-cased", "Content-Type: Text/Plain\n\n", "content-type", "text/plain", {}},
    {"parameters keep their case, names do not",
     "Content-Type: multipart/signed; Protocol=\"application/pkcs7-signature\"; "
     "BOUNDARY=\"----AbC\"\n\n",
     "content-type",
     "multipart/signed",
     {{"boundary", "----AbC"}, {"protocol", "application/pkcs7-signature"}}},
    {"a continuation line adds parameters",
     "Content-Type: multipart/signed;\n protocol=\"application/x-pkcs7-signature\";\n"
     "\tmicalg=sha-256; boundary=b1\n\n",
     "content-type",
     "multipart/signed",
     {{"boundary", "b1"}, {"micalg", "sha-256"}, {"protocol", "application/x-pkcs7-signature"}}},
    {"one quoted character", "Content-Type: a/b; x=\"q\"\n\n", "content-type", "a/b", {{"x", "q"}}},
    {"empty quoted value", "Content-Type: a/b; x=\"\"\n\n", "content-type", "a/b", {{"x", {}}}},
    {"an unclosed quote loses the parameter",
     "Content-Type: a/b; x=\"\n\n",
     "content-type",
     "a/b",
     {}},
    {"semicolon inside quotes",
     "Content-Type: a/b; x=\"p;q\"; y=z\n\n",
     "content-type",
     "a/b",
     {{"x", "p;q"}, {"y", "z"}}},
    {"semicolon inside a comment of the value",
     "Content-Type: a/b (c;d); y=z\n\n",
     "content-type",
     "a/b (c;d)",
     {{"y", "z"}}},
    {"semicolon inside a comment of a parameter",
     "Content-Type: a/b; x=1 (p;q); y=2\n\n",
     "content-type",
     "a/b",
     {{"x", "1 (p;q)"}, {"y", "2"}}},
    {"only the end quotes are trimmed",
     "Content-Type: a/b; x=\"p\" \"q\"\n\n",
     "content-type",
     "a/b",
     {{"x", "p\" \"q"}}},
    {"blank value", "Content-Type:   \n\n", "content-type", {}, {}},
    {"CR LF line ends",
     "MIME-Version: 1.0\r\nContent-Type: a/b; x=1\r\n\r\nbody",
     "content-type",
     "a/b",
     {{"x", "1"}}},
    {"headers end at the empty line", "A: 1\n\nContent-Type: a/b\n", "a", "1", {}},
    {"white space around names and values",
     "  Content-Type  :  a/b  ;  x  =  1  \n\n",
     "content-type",
     "a/b",
     {{"x", "1"}}},
    // A header cut by the line buffer is left out whole, with its continuation lines; the
    // headers around it are read as they stand.
    {"a Content-Type whose parameters cross the line buffer",
     "Content-Type: a/b; x=" + std::string(1100, 'y') + "; z=1\n\n",
     "content-type",
     {},
     {},
     false},
    {"a dropped header folded into a Content-Type line",
     long_header("X-Long") + "\n Content-Type: text/plain\nContent-Type: a/b\n\n",
     "content-type",
     "a/b",
     {}},
    {"a dropped header before the Content-Type and its continuation",
     long_header("Subject") + "\nContent-Type: multipart/signed;\n boundary=b1\n\n",
     "content-type",
     "multipart/signed",
     {{"boundary", "b1"}}},
};

// Only the header named in the case is checked; others in its text, such as MIME-Version, may be
// parsed in any way without failing here. A failed ASSERT leaves the function, so later cases do
// not run, while a failed EXPECT lets them go on.
TEST_F(MimeHeader, ParsesHeadersAndParameters) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The memory BIO reads the case's own bytes without copying them, so the text has to outlive
    // it; the table is static and does.
    BIO* in = BIO_new_mem_buf(c.text.data(), static_cast<int>(c.text.size()));
    mime::Headers* headers = mime::mime_parse_hdr(in);
    ASSERT_NE(headers, nullptr);
    const MIME_HEADER* hdr = mime::find_header(headers, c.header);
    // Leaving a header out is no parse error: the list itself is non-null but empty. This branch
    // frees both objects itself because it skips the end of the loop body.
    if (!c.found) {
      EXPECT_EQ(hdr, nullptr);
      EXPECT_EQ(sk_num(headers), 0);
      mime::headers_free(headers);
      BIO_free(in);
      continue;
    }
    ASSERT_NE(hdr, nullptr);
    EXPECT_EQ(opt(hdr->value), c.value);
    // Stops on a wrong count before the loop indexes the stack, and catches extra parameters that
    // the loop would not visit.
    ASSERT_EQ(sk_num(hdr->params), static_cast<int>(c.params.size()));
    for (size_t i = 0; i < c.params.size(); ++i) {
      const MIME_PARAM* p = sk_value(hdr->params, static_cast<int>(i));
      EXPECT_EQ(opt(p->param_name), opt(c.params[i].name.c_str()));  // sorted by name
      EXPECT_EQ(opt(p->param_value), c.params[i].value);
      // Compares pointers: the lookup must return the list's own element, not an equal copy. Names
      // are unique within each case, so just one element can match.
      EXPECT_EQ(mime::find_param(hdr, c.params[i].name.c_str()), p);
    }
    // `hdr` and its parameters belong to the list, so it is freed only after the last check on
    // them.
    mime::headers_free(headers);
    BIO_free(in);
  }
}

TEST_F(MimeHeader, SortedByNameAndEndedByTheEmptyLine) {
  const std::string text = "Zeta: 1\nAlpha: 2\nmime-version: 1.0\n\nBeta: 3\n";
  BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  mime::Headers* headers = mime::mime_parse_hdr(in);
  ASSERT_NE(headers, nullptr);
  ASSERT_EQ(sk_num(headers), 3);
  EXPECT_STREQ(sk_value(headers, 0)->name, "alpha");
  EXPECT_STREQ(sk_value(headers, 1)->name, "mime-version");
  EXPECT_STREQ(sk_value(headers, 2)->name, "zeta");
  EXPECT_EQ(mime::find_header(headers, "beta"), nullptr);
  mime::headers_free(headers);
  // The zero fill ends the string for `EXPECT_STREQ`, since `BIO_read` adds no terminator: 8 bytes
  // read leave 8 zeros.
  char rest[16] = {};
  // The parser must take the empty line and nothing after it, because a caller reads the body from
  // the same BIO; any read-ahead would shorten these 8 bytes.
  EXPECT_EQ(BIO_read(in, rest, sizeof rest), 8);
  EXPECT_STREQ(rest, "Beta: 3\n");
  BIO_free(in);
}

// A leading blank marks a continuation only when a header precedes it. Here none does, so the line
// is parsed as a header and its blank is trimmed from the name.
TEST_F(MimeHeader, ALeadingBlankBeforeAnyHeaderStartsAHeader) {
  const std::string text = " Content-Type: a/b\n\n";
  BIO* in = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  mime::Headers* headers = mime::mime_parse_hdr(in);
  ASSERT_NE(headers, nullptr);
  const MIME_HEADER* hdr = mime::find_header(headers, "content-type");
  ASSERT_NE(hdr, nullptr);
  EXPECT_STREQ(hdr->value, "a/b");
  mime::headers_free(headers);
  BIO_free(in);
}

}  // namespace
}  // namespace tsrl::test
