// The shared printers on the layout's own examples: numbers inline or dumped, byte dumps, and
// finite-field domains.
#include <gtest/gtest.h>

#include <string>

#include "internal/prov_key2text.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/bn.h"

namespace key2text {
namespace {

class PrinterTest : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ASSERT_NE(out_ = BIO_new(BIO_s_mem()), nullptr);
  }
  void TearDown() override {
    BIO_free(out_);
    BN_free(bn_);
    OpenerTest::TearDown();
  }
  // The text written so far.
  std::string written() {
    // The pointer leads into the memory BIO's own buffer, so the text is copied out by length
    // before anything more is written.
    char* data = nullptr;
    const long n = BIO_ctrl(out_, BIO_CTRL_INFO, 0, &data);
    return std::string(data, static_cast<size_t>(n));
  }
  // The fixture owns the returned number, and it lasts until the next call or TearDown. The member
  // is set to null after the free so that BN_hex2bn allocates a new number and does not write into
  // the released one.
  const BIGNUM* number(const char* hex, bool negative = false) {
    BN_free(bn_);
    bn_ = nullptr;
    EXPECT_GT(BN_hex2bn(&bn_, hex), 0);
    BN_set_negative(bn_, negative ? 1 : 0);
    return bn_;
  }
  BIO* out_ = nullptr;
  BIGNUM* bn_ = nullptr;
};

struct NumberCase {
  const char* label;
  const char* hex;
  // The sign is kept apart from the hex digits and applied after parsing.
  bool negative;
  const char* text;
};

// FFFFFFFF, with 32 bits, is the longest number still printed inline. The modulus has 20 bytes and
// a set top bit, so 21 bytes are dumped as 15 + 6. Zero is printed without a hex form.
constexpr NumberCase kNumbers[] = {
    {"G:", "0", false, "G: 0\n"},
    {"publicExponent:", "10001", false, "publicExponent: 65537 (0x10001)\n"},
    {"e:", "FFFFFFFF", false, "e: 4294967295 (0xffffffff)\n"},
    {"x:", "2A", true, "x: -42 (-0x2a)\n"},
    {nullptr, "5", false, "5 (0x5)\n"},
    {nullptr, "0", false, "0\n"},
    // 33 bits: a dump on the next line, with the top-bit 00 only when the first byte needs it.
    {"y:", "100000000", false, "y:\n    01:00:00:00:00\n"},
    {"y:", "80000000FF", false, "y:\n    00:80:00:00:00:ff\n"},
    {"n:", "123456789A", true, "n: (Negative)\n    12:34:56:78:9a\n"},
    {"modulus:", "C35A0102030405060708090A0B0C0D0E0F101112", false,
     "modulus:\n"
     "    00:c3:5a:01:02:03:04:05:06:07:08:09:0a:0b:0c:\n"
     "    0d:0e:0f:10:11:12\n"},
    // Exactly 15 bytes with the leading 00: one full line and no separator after it.
    {"k:", "8102030405060708090A0B0C0D0E", false,
     "k:\n    00:81:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e\n"},
};

TEST_F(PrinterTest, NumbersInlineOrDumped) {
  for (const auto& c : kNumbers) {
    SCOPED_TRACE(c.hex);
    // Empties the buffer, so each case is compared with its own text alone.
    ASSERT_EQ(BIO_reset(out_), 1);
    EXPECT_EQ(print_labeled_bignum(out_, c.label, number(c.hex, c.negative)), 1);
    EXPECT_EQ(written(), c.text);
  }
}

// A null number is reported as a failure before even the label is written.
TEST_F(PrinterTest, NullNumberPrintsNothing) {
  EXPECT_EQ(print_labeled_bignum(out_, "p:", nullptr), 0);
  EXPECT_EQ(written(), "");
}

// The 256 bytes start with 80, so a 00 goes in front: 257 = 17 * 15 + 2, which gives 17 full lines
// and one of two bytes.
TEST_F(PrinterTest, HighBitModulusOf256BytesTakes18Lines) {
  std::string hex = "80";
  for (int i = 1; i < 256; ++i) hex += "11";
  ASSERT_EQ(print_labeled_bignum(out_, "Modulus:", number(hex.c_str())), 1);
  const std::string text = written();
  std::string expect = "Modulus:\n";
  int byte = 0;
  for (int line = 0; line < 18; ++line) {
    expect += "    ";
    // The byte count runs on across lines, and its bound of 257 cuts the last line short.
    for (int i = 0; i < 15 && byte < 257; ++i, ++byte) {
      expect += byte == 0 ? "00" : byte == 1 ? "80" : "11";
      // Only the very last byte, index 256, goes without a colon, so the 17 full lines each end
      // with one.
      if (byte != 256) expect += ":";
    }
    expect += "\n";
  }
  EXPECT_EQ(text, expect);
  EXPECT_EQ(text.rfind("    11:11\n"), text.size() - 10);  // the 18th line holds 2 bytes
}

struct BufCase {
  size_t len;
  const char* text;
};

// An empty buffer still gets its line break after the label line. Unlike a number, a buffer is
// dumped as it is, with no byte added in front.
constexpr BufCase kBufs[] = {
    {0, "pub:\n\n"},
    {1, "pub:\n    00\n"},
    {15, "pub:\n    00:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e\n"},
    {16, "pub:\n    00:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:\n    0f\n"},
};

TEST_F(PrinterTest, ByteDumps) {
  unsigned char buf[16];
  for (unsigned i = 0; i < sizeof(buf); ++i) buf[i] = static_cast<unsigned char>(i);
  for (const auto& c : kBufs) {
    SCOPED_TRACE(c.len);
    ASSERT_EQ(BIO_reset(out_), 1);
    EXPECT_EQ(print_labeled_buf(out_, "pub:", buf, c.len), 1);
    EXPECT_EQ(written(), c.text);
  }
}

TEST_F(PrinterTest, FiniteFieldDomainWithEveryPart) {
  BIGNUM* p = nullptr;
  BIGNUM* q = nullptr;
  BIGNUM* g = nullptr;
  BIGNUM* j = nullptr;
  // The values form a small real domain: 23 = 2 * 11 + 1, 4 has order 11 modulo 23, and j = (23 -
  // 1) / 11 = 2. All are short enough to print inline.
  ASSERT_GT(BN_hex2bn(&p, "17"), 0);
  ASSERT_GT(BN_hex2bn(&q, "B"), 0);
  ASSERT_GT(BN_hex2bn(&g, "4"), 0);
  ASSERT_GT(BN_hex2bn(&j, "2"), 0);
  FFC_PARAMS ffc{};
  tsrl_ffc_params_init(&ffc);
  // The set0 calls hand the four numbers over to the structure, so the test releases them through
  // the cleanup call and not one by one.
  tsrl_ffc_params_set0_pqg(&ffc, p, q, g);
  tsrl_ffc_params_set0_j(&ffc, j);
  const unsigned char seed[] = {0xde, 0xad, 0xbe, 0xef};
  ASSERT_EQ(tsrl_ffc_params_set_seed(&ffc, seed, sizeof(seed)), 1);
  tsrl_ffc_params_set_gindex(&ffc, 1);
  tsrl_ffc_params_set_pcounter(&ffc, 7);
  ffc.h = 2;
  EXPECT_EQ(ffc_params_to_text(out_, &ffc), 1);
  EXPECT_EQ(written(),
            "P:    23 (0x17)\nQ:    11 (0xb)\nG:    4 (0x4)\nJ:    2 (0x2)\n"
            "SEED:\n    de:ad:be:ef\ngindex: 1\npcounter: 7\nh: 2\n");
  tsrl_ffc_params_cleanup(&ffc);
}

TEST_F(PrinterTest, FiniteFieldNamedGroupPrintsItsName) {
  FFC_PARAMS ffc{};
  tsrl_ffc_params_init(&ffc);
  // Only the group's id is set and p, q and g stay unset, so the name must be enough to print the
  // domain.
  ffc.nid = tsrl_ffc_named_group_get_uid(tsrl_ffc_name_to_dh_named_group("ffdhe3072"));
  ASSERT_NE(ffc.nid, 0);
  EXPECT_EQ(ffc_params_to_text(out_, &ffc), 1);
  EXPECT_EQ(written(), "GROUP: ffdhe3072\n");
  tsrl_ffc_params_cleanup(&ffc);
}

}  // namespace
}  // namespace key2text
