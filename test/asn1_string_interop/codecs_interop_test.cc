// The multibyte conversion against python3's codecs (utf-8, utf-16-be, utf-32-be), run at test
// time over random texts from every plane and random byte strings: the same bytes out, and
// exactly the UTF-8 inputs that python refuses refused.
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "internal/asn1.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/peer_tool.h"
#include "support/seed.h"
#include "tessrel/err.h"

namespace tsrl::test {
namespace {

std::string hex_or_mark(const Bytes& b) { return b.empty() ? "=" : to_hex(b); }
Bytes unmark(const std::string& s) { return s == "=" ? Bytes{} : from_hex(s); }

// Runs the oracle over the request lines; one answer line each.
std::vector<std::string> ask_python(const std::vector<std::string>& requests) {
  std::string input;
  for (const std::string& r : requests) input += r + "\n";
  const ToolResult res =
      run_tool({TSRL_PYTHON, TESSREL_SOURCE_DIR "/test/asn1_string_interop/codecs.py"}, input);
  EXPECT_EQ(res.status, 0);
  std::vector<std::string> lines;
  std::istringstream ss(res.out);
  for (std::string line; std::getline(ss, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), requests.size());
  return lines;
}

// The conversion's output bytes, or nullopt when it refuses the input.
std::optional<Bytes> convert(const Bytes& in, int inform, unsigned long mask, int want_type) {
  ASN1_STRING* out = nullptr;
  const unsigned char* p = in.empty() ? reinterpret_cast<const unsigned char*>("") : in.data();
  const int type = ASN1_mbstring_copy(&out, p, static_cast<int>(in.size()), inform, mask);
  if (type < 0) return std::nullopt;
  EXPECT_EQ(type, want_type);
  Bytes b(out->data, out->data + out->length);
  ASN1_STRING_free(out);
  return b;
}

Bytes univ_of(const std::vector<uint32_t>& chars) {
  Bytes b;
  for (uint32_t c : chars)
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(c >> s));
  return b;
}

using PythonCodecs = OpenerTest;

TEST_F(PythonCodecs, ConversionsMatchUtf8Utf16AndUtf32) {
  std::mt19937_64 rng = seeded_rng();
  // Characters from every range that changes an encoding's length, surrogates left out.
  const std::pair<uint32_t, uint32_t> ranges[] = {
      {0x20, 0x7E},     {0x0, 0x7F},         {0x80, 0x7FF},     {0x800, 0xD7FF},
      {0xE000, 0xFFFF}, {0x10000, 0x10FFFF}, {0xFFF0, 0x10010}, {0x10FFF0, 0x10FFFF}};
  std::vector<std::vector<uint32_t>> texts = {
      {}, {0x41}, {0x7F, 0x80}, {0x7FF, 0x800}, {0xD7FF, 0xE000}, {0xFFFF, 0x10000}, {0x10FFFF}};
  for (int i = 0; i < 300; ++i) {
    std::vector<uint32_t> t(rng() % 12 + 1);
    const auto& [lo, hi] = ranges[rng() % std::size(ranges)];
    for (auto& c : t) {
      c = static_cast<uint32_t>(lo + rng() % (hi - lo + 1));
      if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    }
    texts.push_back(t);
  }
  std::vector<std::string> requests;
  for (const auto& t : texts) requests.push_back("chars " + hex_or_mark(univ_of(t)));
  const std::vector<std::string> answers = ask_python(requests);
  ASSERT_EQ(answers.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const Bytes univ = univ_of(texts[i]);
    SCOPED_TRACE(to_hex(univ));
    std::istringstream ss(answers[i]);
    std::string utf8_hex, bmp_hex;
    ss >> utf8_hex >> bmp_hex;
    const Bytes utf8 = unmark(utf8_hex);
    const auto to_utf8 = convert(univ, MBSTRING_UNIV, B_ASN1_UTF8STRING, V_ASN1_UTF8STRING);
    ASSERT_TRUE(to_utf8.has_value());
    EXPECT_EQ(*to_utf8, utf8);
    EXPECT_EQ(convert(utf8, MBSTRING_UTF8, B_ASN1_UNIVERSALSTRING, V_ASN1_UNIVERSALSTRING), univ);
    if (bmp_hex == "-") {
      // Past U+FFFF no BMPString can hold the text.
      EXPECT_EQ(convert(utf8, MBSTRING_UTF8, B_ASN1_BMPSTRING, 0), std::nullopt);
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ASN1_R_ILLEGAL_CHARACTERS);
      continue;
    }
    const Bytes bmp = unmark(bmp_hex);
    EXPECT_EQ(convert(utf8, MBSTRING_UTF8, B_ASN1_BMPSTRING, V_ASN1_BMPSTRING), bmp);
    EXPECT_EQ(convert(bmp, MBSTRING_BMP, B_ASN1_UTF8STRING, V_ASN1_UTF8STRING), utf8);
    EXPECT_EQ(convert(bmp, MBSTRING_BMP, B_ASN1_UNIVERSALSTRING, V_ASN1_UNIVERSALSTRING), univ);
  }
}

TEST_F(PythonCodecs, Utf8RefusedExactlyWherePythonRefusesIt) {
  std::mt19937_64 rng = seeded_rng();
  // Random bytes biased to lead and continuation bytes, so that every malformed form turns up.
  const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                       0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEE,
                                       0xEF, 0xF0, 0xF4, 0xF5, 0xF7, 0xF8, 0xFF};
  std::vector<Bytes> inputs;
  for (int i = 0; i < 2000; ++i) {
    Bytes b(rng() % 6 + 1);
    for (auto& x : b)
      x = rng() % 3 ? interesting[rng() % std::size(interesting)]
                    : static_cast<unsigned char>(rng());
    inputs.push_back(b);
  }
  std::vector<std::string> requests;
  for (const Bytes& b : inputs) requests.push_back("utf8 " + to_hex(b));
  const std::vector<std::string> answers = ask_python(requests);
  ASSERT_EQ(answers.size(), inputs.size());
  int refused = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(to_hex(inputs[i]));
    ERR_clear_error();
    const auto ours =
        convert(inputs[i], MBSTRING_UTF8, B_ASN1_UNIVERSALSTRING, V_ASN1_UNIVERSALSTRING);
    if (answers[i] == "-") {
      ++refused;
      EXPECT_EQ(ours, std::nullopt);
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ASN1_R_INVALID_UTF8STRING);
    } else {
      ASSERT_TRUE(ours.has_value());
      EXPECT_EQ(*ours, unmark(answers[i]));
    }
  }
  // The sample holds both kinds in quantity.
  EXPECT_GT(refused, 200);
  EXPECT_LT(refused, 1900);
}

}  // namespace
}  // namespace tsrl::test
