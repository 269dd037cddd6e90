// Our multipart/signed messages as python3's standard email parser splits them: the boundary it
// finds is ours, the clear-text part is byte for byte the canonical text we gave, and the
// signature part decodes to the value whose digest, checked with coreutils' sha256sum, covers
// exactly that text. And messages a reader could split more than one way: each one our reader
// takes is split as the parser splits it.
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../smime/ambiguous_messages.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/smime_item.h"
#include "tessrel/asn1.h"
#include "tessrel/bio.h"
#include "tessrel/objects.h"

namespace tsrl::test {
namespace {

using EmailParser = OpenerTest;

std::string unhex(const std::string& h) {
  if (h == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// The parser's findings: each key with its values in order.
std::multimap<std::string, std::string> split_by_python(const std::string& message) {
  TempDir dir;
  const std::string path = dir.write("msg.eml", message);
  const ToolResult r =
      run_tool({"/usr/bin/python3", TESSREL_SOURCE_DIR "/test/smime_interop/email_split.py", path});
  EXPECT_EQ(r.status, 0);
  std::multimap<std::string, std::string> found;
  std::istringstream lines(r.out);
  std::string key, value;
  while (lines >> key >> value) found.emplace(key, unhex(value));
  return found;
}

std::vector<std::string> all(const std::multimap<std::string, std::string>& m,
                             const std::string& key) {
  std::vector<std::string> out;
  for (auto [it, end] = m.equal_range(key); it != end; ++it) out.push_back(it->second);
  return out;
}

std::string one(const std::multimap<std::string, std::string>& m, const std::string& key) {
  const auto v = all(m, key);
  return v.size() == 1 ? v[0] : "<" + std::to_string(v.size()) + " values>";
}

std::string sha256_hex(const std::string& data) {
  const std::string tool = find_tool("sha256sum");
  const ToolResult r = run_tool({tool}, data);
  return r.out.substr(0, 64);
}

struct Case {
  const char* what;
  std::string content;
  int flags;
  std::string canonical;  // the clear text as it must be signed and sent
};

TEST_F(EmailParser, SplitsOurSignedMessages) {
  if (find_tool("sha256sum").empty()) GTEST_SKIP() << "coreutils' sha256sum is not installed";
  const std::string lines = "first line\nsecond line  \n\nlast line\n";
  const Case cases[] = {
      {"text with a header", lines, SMIME_TEXT,
       "Content-Type: text/plain\r\n\r\nfirst line\r\nsecond line  \r\n\r\nlast line\r\n"},
      {"an entity of its own", "Content-Type: text/plain; charset=utf-8\n\n" + lines, 0,
       "Content-Type: text/plain; charset=utf-8\r\n\r\nfirst line\r\nsecond line  \r\n\r\n"
       "last line\r\n"},
      {"ASCII rule, CR LF header lines", "Content-Type: text/plain\r\n\r\nx  \r\ny\r\n\r\n",
       SMIME_ASCIICRLF | SMIME_CRLFEOL, "Content-Type: text/plain\r\n\r\nx\r\ny\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DigestedValue v;
    BIO* out = BIO_new(BIO_s_mem());
    BIO* data = BIO_new_mem_buf(c.content.data(), static_cast<int>(c.content.size()));
    ASSERT_EQ(SMIME_write_ASN1(out, v.val(), data, SMIME_DETACHED | c.flags, NID_pkcs7_signed, 0,
                               nullptr, Digested_it()),
              1);
    char* p = nullptr;
    const long n = BIO_ctrl(out, BIO_CTRL_INFO, 0, &p);
    const std::string message(p, static_cast<size_t>(n));
    BIO_free(data);
    BIO_free(out);

    const auto found = split_by_python(message);
    EXPECT_EQ(one(found, "type"), "multipart/signed");
    const std::string key = "boundary=\"";
    const size_t at = message.find(key);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(one(found, "boundary"), message.substr(at + key.size(), 36));
    EXPECT_EQ(one(found, "protocol"), "application/pkcs7-signature");
    EXPECT_EQ(one(found, "micalg"), "");
    // The line end before the first delimiter is the delimiter's (RFC 2046 section 5.1.1).
    const std::string eol = (c.flags & SMIME_CRLFEOL) != 0 ? "\r\n" : "\n";
    EXPECT_EQ(one(found, "preamble"), "This is an S/MIME signed message" + eol);
    EXPECT_EQ(one(found, "defects"), "0");
    ASSERT_EQ(one(found, "parts"), "2");

    // The clear text: its headers and body as the parser read them, rebuilt, are the canonical
    // text; the body bytes are exactly those after the header block.
    const auto headers = all(found, "part-headers");
    const auto bodies = all(found, "part-body");
    const auto types = all(found, "part-type");
    ASSERT_EQ(bodies.size(), 2u);
    const size_t split = c.canonical.find("\r\n\r\n") + 4;
    EXPECT_EQ(bodies[0], c.canonical.substr(split));
    std::string header_block = c.canonical.substr(0, split - 2);
    for (size_t cr; (cr = header_block.find('\r')) != std::string::npos;) header_block.erase(cr, 1);
    EXPECT_EQ(headers[0], header_block);
    EXPECT_EQ(types[0], "text/plain");
    EXPECT_EQ(types[1], "application/pkcs7-signature");
    EXPECT_EQ(headers[1],
              "Content-Type: application/pkcs7-signature; name=\"smime.p7s\"\n"
              "Content-Transfer-Encoding: base64\n"
              "Content-Disposition: attachment; filename=\"smime.p7s\"\n");

    // The signature: Digested { id-digestedData, [0] OCTET STRING SHA-256(canonical) }.
    const std::string der = "302f06092a864886f70d010705a0220420" + sha256_hex(c.canonical);
    EXPECT_EQ(to_hex(reinterpret_cast<const unsigned char*>(bodies[1].data()), bodies[1].size()),
              der);
  }
}

TEST_F(EmailParser, SplitsTheMessagesWeReadAsWeDo) {
  int read = 0;
  for (const Ambiguous& c : ambiguous_messages()) {
    if (c.reason != 0) continue;  // refused: no reading of ours to compare
    SCOPED_TRACE(c.what);
    ++read;
    BIO* in = BIO_new_mem_buf(c.msg.data(), static_cast<int>(c.msg.size()));
    BIO* cont = nullptr;
    ASN1_VALUE* value = SMIME_read_ASN1(in, &cont, Digested_it());
    BIO_free(in);
    EXPECT_NE(value, nullptr);
    ASN1_item_free(value, Digested_it());
    std::string ours = "<no content>";
    if (cont != nullptr) {
      char* p = nullptr;
      const long n = BIO_ctrl(cont, BIO_CTRL_INFO, 0, &p);
      ours.assign(p, static_cast<size_t>(n));
      BIO_free(cont);
    }
    const auto found = split_by_python(c.msg);
    EXPECT_EQ(one(found, "defects"), "0");
    ASSERT_EQ(one(found, "parts"), "2");
    const auto types = all(found, "part-type");
    EXPECT_EQ(types[1], "application/pkcs7-signature");
    // The first part as the parser holds it, with canonical line ends, is our clear text.
    EXPECT_EQ(ours, crlf(all(found, "part-headers")[0] + "\n" + all(found, "part-body")[0]));
  }
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace tsrl::test
