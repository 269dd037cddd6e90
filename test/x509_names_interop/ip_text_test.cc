// IP address texts both ways against python3's ipaddress module (ip_model.py): fixed and
// seeded random texts (full and compressed IPv6, IPv4 tails, letter case, leading zeros and
// damaged forms) read by a2i_IPADDRESS, and random addresses written by the name printer; the
// address-and-mask form of name constraints.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "internal/asn1.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/seed.h"
#include "tessrel/bio.h"
#include "tessrel/x509v3.h"

namespace tsrl::test {
namespace {

using IpText = OpenerTest;

const char* const kModel = TESSREL_SOURCE_DIR "/test/x509_names_interop/ip_model.py";

// Runs python3 once for the whole batch, one request per line, and returns its answer lines in
// order. Callers pair answers with requests by index, so they check that the counts agree first. A
// request must hold no newline, since that would make two of it, and output after the last newline
// is dropped.
std::vector<std::string> model(const std::vector<std::string>& requests) {
  std::string input;
  for (const std::string& r : requests) input += r + "\n";
  const ToolResult r = run_tool({"/usr/bin/python3", kModel}, input);
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(r.out.substr(start, nl - start));
  return lines;
}

// Writes one 16-bit group in hex; 0xdb8 becomes "db8", or "0db8" with pad. The buffer suits values
// up to 0xffff, as a longer text would be cut to seven characters.
std::string group(unsigned v, bool upper, bool pad) {
  char buf[8];
  std::snprintf(buf, sizeof(buf), pad ? (upper ? "%04X" : "%04x") : (upper ? "%X" : "%x"), v);
  return buf;
}

// A text for 16 random bytes: full or with a "::" gap over a run of zero groups, maybe with an
// IPv4 tail, and then maybe damaged.
std::string random_text(std::mt19937_64& rng) {
  // Kind 0 is dotted IPv4, 1 and 2 are eight IPv6 groups, and 3 is six groups with an IPv4 tail
  // standing for the last two.
  const int kind = static_cast<int>(rng() % 4);
  std::string s;
  if (kind == 0) {
    for (int i = 0; i < 4; ++i) s += (i ? "." : "") + std::to_string(rng() % 256);
  } else {
    unsigned g[8];
    for (unsigned& v : g) v = rng() % 3 == 0 ? 0 : static_cast<unsigned>(rng() % 65536);
    const bool tail = kind == 3;
    const int groups = tail ? 6 : 8;
    const int gap_at = static_cast<int>(rng() % (groups + 1));
    // The bound keeps the gap inside the groups: with 8 groups and gap_at 6 the length is 0 to 2.
    // Length 0, or gap_at equal to groups, leaves the text uncompressed. The groups under the gap
    // are left out whatever g holds there, which does no harm because the model judges the
    // finished text and not g.
    const int gap_len = gap_at < groups ? static_cast<int>(rng() % (groups - gap_at + 1)) : 0;
    const bool upper = rng() % 2 == 0;
    const bool pad = rng() % 4 == 0;
    for (int i = 0; i < groups; ++i) {
      if (gap_len > 0 && i == gap_at) {
        s += "::";
        // Together with the loop's own step this passes over the gap: gap_at 2 and gap_len 3 move
        // i to 4, and group 5 is written next.
        i += gap_len - 1;
        continue;
      }
      // After "::" the separator is already there; another colon would turn "1::6" into "1:::6".
      if (!s.empty() && s.back() != ':') s += ":";
      s += group(g[i], upper, pad);
    }
    if (tail) {
      if (!s.empty() && s.back() != ':') s += ":";
      for (int i = 0; i < 4; ++i) s += (i ? "." : "") + std::to_string(rng() % 256);
    }
  }
  // Two of the six outcomes damage the text, by one inserted or one erased character. The result
  // may still be a valid address, so the expected answer has to come from the model.
  switch (rng() % 6) {
    case 0: {
      const char extra[] = ":.0a9fg ";
      // The position may equal the size, which appends. The index leaves out the array's closing
      // NUL, which would end the text early for a2i_IPADDRESS, as that takes a C string.
      s.insert(rng() % (s.size() + 1), 1, extra[rng() % (sizeof(extra) - 1)]);
      break;
    }
    case 1:
      if (!s.empty()) s.erase(rng() % s.size(), 1);
      break;
    default:
      break;
  }
  return s;
}

TEST_F(IpText, TextsReadAsTheModelReadsThem) {
  std::vector<std::string> texts = {
      "192.168.0.1",
      "0.0.0.0",
      "255.255.255.255",
      "192.168.00.1",
      "192.168.0.1.",
      "256.1.1.1",
      "1.2.3",
      "1.2.3.4 ",
      " 1.2.3.4",
      "1..2.3",
      "+1.2.3.4",
      "01.2.3.4",
      "1.2.3.4.5",
      "::",
      "::1",
      "1::",
      "1::2",
      "1::2::3",
      ":1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7:",
      "1:2:3:4:5:6:7:8:9",
      "1:2:3:4:5:6:7:8",
      "1:2:3:4:5:6:7::",
      "::2:3:4:5:6:7:8",
      "1:2:3:4:5:6:7:8::",
      ":::",
      ":::1",
      "1:::2",
      "::ffff:192.0.2.1",
      "::192.0.2.1",
      "1:2:3:4:5:6:192.0.2.1",
      "1:2:3:4:5:6:7:192.0.2.1",
      "1.2.3.4::",
      "::1.2.3.04",
      "12345::",
      "0000:0000::",
      "2001:DB8::1",
      "2001:db8::g",
      "",
      ":",
      "1:2",
  };
  std::mt19937_64 rng = seeded_rng();
  for (int i = 0; i < 2000; ++i) texts.push_back(random_text(rng));
  std::vector<std::string> requests;
  for (const std::string& t : texts) requests.push_back("parse " + t);
  const std::vector<std::string> expected = model(requests);
  ASSERT_EQ(expected.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(texts[i].c_str());
    const std::string got = ip == nullptr ? "-" : to_hex(ip->data, static_cast<size_t>(ip->length));
    EXPECT_EQ(got, expected[i]) << "text \"" << texts[i] << "\"";
    ASN1_OCTET_STRING_free(ip);
  }
}

TEST_F(IpText, AddressesPrintAsTheModelWritesThem) {
  std::mt19937_64 rng = seeded_rng();
  std::vector<Bytes> addresses = {Bytes(16, 0), Bytes(4, 0),
                                  from_hex("20010db8000000000000000000000001")};
  for (int i = 0; i < 500; ++i) {
    // Only the length tells the families apart: 4 bytes for IPv4, 16 for IPv6.
    Bytes b(i % 2 == 0 ? 4 : 16);
    for (auto& x : b) x = rng() % 3 == 0 ? 0 : static_cast<unsigned char>(rng());
    addresses.push_back(b);
  }
  std::vector<std::string> requests;
  for (const Bytes& b : addresses) requests.push_back("print " + to_hex(b));
  const std::vector<std::string> expected = model(requests);
  ASSERT_EQ(expected.size(), addresses.size());
  for (size_t i = 0; i < addresses.size(); ++i) {
    GENERAL_NAME* gen = GENERAL_NAME_new();
    ASN1_OCTET_STRING* ip = ASN1_OCTET_STRING_new();
    ASSERT_EQ(ASN1_OCTET_STRING_set(ip, addresses[i].data(), static_cast<int>(addresses[i].size())),
              1);
    // From here gen owns ip, so GENERAL_NAME_free below releases both and ip must not be freed by
    // itself.
    GENERAL_NAME_set0_value(gen, GEN_IPADD, ip);
    BIO* mem = BIO_new(BIO_s_mem());
    ASSERT_EQ(GENERAL_NAME_print(mem, gen), 1);
    char buf[128];
    // A single read is enough, as the longest output is the 11-character label and 39 characters
    // of full IPv6. If the read fails, n is not positive and the comparison sees an empty string.
    const int n = BIO_read(mem, buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "IP Address:" + expected[i]);
    BIO_free(mem);
    GENERAL_NAME_free(gen);
  }
}

TEST_F(IpText, AddressAndMask) {
  struct Case {
    const char* text;
    const char* hex;  // empty: refused
  };
  const Case cases[] = {
      {"10.0.0.0/255.0.0.0", "0a000000ff000000"},
      {"2001:db8::/ffff:ffff::",
       "20010db8000000000000000000000000ffffffff000000000000000000000000"},
      {"10.0.0.0/ffff::", ""},  // mixed families
      {"10.0.0.0", ""},
      {"10.0.0.0/8", ""},  // a prefix length is no mask
      {"/255.0.0.0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASN1_OCTET_STRING* s = a2i_IPADDRESS_NC(c.text);
    if (*c.hex == '\0') {
      EXPECT_EQ(s, nullptr);
    } else {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(to_hex(s->data, static_cast<size_t>(s->length)), c.hex);
    }
    ASN1_OCTET_STRING_free(s);
  }
  EXPECT_EQ(a2i_IPADDRESS_NC(nullptr), nullptr);
  EXPECT_EQ(a2i_IPADDRESS(nullptr), nullptr);
}

}  // namespace
}  // namespace tsrl::test
