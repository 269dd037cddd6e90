// The DER/BER header reader against headers typed from ITU-T X.690 (2021) sections 8.1.2 and
// 8.1.3: short and long form lengths, the indefinite form, high tag numbers, lengths beyond a
// reader's limit, and headers cut short.
#include "internal/der_header.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace tsrl::test::params {
namespace {

// The three readers' rules: a BER stream, an HTTP body, a signature value.
constexpr TsrlDerHeaderRules kStream = {8, true};
constexpr TsrlDerHeaderRules kBody = {4, false};
constexpr TsrlDerHeaderRules kSignature = {2, false};

struct Row {
  const char* what;
  const char* hex;
  TsrlDerHeaderRules rules;
  TsrlDerRead want;
  // On kOk only:
  uint32_t tag = 0;
  bool constructed = false;
  bool indefinite = false;
  uint64_t length = 0;
  size_t header_len = 0;
};

const Row kRows[] = {
    // Short form (8.1.3.4), a primitive and a constructed element; content need not be there.
    {"INTEGER, length 1", "0201", kSignature, TsrlDerRead::kOk, 2, false, false, 1, 2},
    {"SEQUENCE, length 38 (8.1.3.4)", "3026", kBody, TsrlDerRead::kOk, 16, true, false, 38, 2},
    {"length 127, the largest short form", "047F", kSignature, TsrlDerRead::kOk, 4, false, false,
     127, 2},
    // Long form (8.1.3.5): the example's 201 as 81 C9, and longer lengths.
    {"length 201 (8.1.3.5 example)", "0481C9", kSignature, TsrlDerRead::kOk, 4, false, false, 201,
     3},
    {"length 256 in two octets", "04820100", kSignature, TsrlDerRead::kOk, 4, false, false, 256, 4},
    {"four length octets", "30847FFFFFFF", kBody, TsrlDerRead::kOk, 16, true, false, 0x7FFFFFFF, 6},
    {"five length octets in a stream", "30850100000000", kStream, TsrlDerRead::kOk, 16, true, false,
     uint64_t{1} << 32, 7},
    {"eight octets, leading zeros (BER)", "30880000000000000005", kStream, TsrlDerRead::kOk, 16,
     true, false, 5, 10},
    // Beyond a reader's limit, and the reserved first octet FF (8.1.3.5 c).
    {"five length octets in a body", "30850100000000", kBody, TsrlDerRead::kBad},
    {"three length octets in a signature", "0283000001", kSignature, TsrlDerRead::kBad},
    {"nine length octets in a stream", "3089000000000000000001", kStream, TsrlDerRead::kBad},
    {"reserved length octet FF", "30FF", kStream, TsrlDerRead::kBad},
    // Indefinite form (8.1.3.6): constructed elements only, where the reader allows it.
    {"indefinite SEQUENCE in a stream", "3080", kStream, TsrlDerRead::kOk, 16, true, true, 0, 2},
    {"indefinite SEQUENCE in a body", "3080", kBody, TsrlDerRead::kBad},
    {"indefinite primitive OCTET STRING", "0480", kStream, TsrlDerRead::kBad},
    // High tag numbers (8.1.2.4): base 128, top bit set on all but the last octet.
    {"tag 31 in the high form", "1F1F00", kStream, TsrlDerRead::kOk, 31, false, false, 0, 3},
    {"application tag 128, constructed", "7F810002", kStream, TsrlDerRead::kOk, 128, true, false, 2,
     4},
    {"tag 2^31 - 1 in five octets", "1F87FFFFFF7F00", kStream, TsrlDerRead::kOk, 0x7FFFFFFF, false,
     false, 0, 7},
    {"tag 2^31 in five octets", "1F888080800000", kStream, TsrlDerRead::kBad},
    {"six tag octets", "1F81818181810100", kStream, TsrlDerRead::kBad},
    // Cut short: every prefix of a header wants more.
    {"nothing", "", kStream, TsrlDerRead::kShort},
    {"identifier only", "30", kStream, TsrlDerRead::kShort},
    {"high tag without its last octet", "1F81", kStream, TsrlDerRead::kShort},
    {"long form without its octets", "3082", kBody, TsrlDerRead::kShort},
    {"long form with one of two octets", "308201", kBody, TsrlDerRead::kShort},
};

class DerHeader : public ::testing::TestWithParam<Row> {};

TEST_P(DerHeader, ReadsAsX690Says) {
  const Row& row = GetParam();
  const Bytes in = from_hex(row.hex);
  // Content beyond the header is never looked at: a trailing octet changes nothing.
  for (const bool trailing : {false, true}) {
    SCOPED_TRACE(trailing ? "with a trailing octet" : "header alone");
    Bytes buf = in;
    if (trailing) buf.push_back(0xAA);
    if (trailing && row.want == TsrlDerRead::kShort) continue;  // the octet would complete it
    PACKET pkt;
    ASSERT_TRUE(PACKET_buf_init(&pkt, buf.data(), buf.size()));
    TsrlDerHeader h{};
    EXPECT_EQ(tsrl_der_read_header(&pkt, row.rules, &h), row.want);
    if (row.want != TsrlDerRead::kOk) {
      // A failed read leaves the cursor where it was.
      EXPECT_EQ(PACKET_data(&pkt), buf.data());
      EXPECT_EQ(PACKET_remaining(&pkt), buf.size());
      continue;
    }
    EXPECT_EQ(h.identifier, in[0]);
    EXPECT_EQ(h.tag, row.tag);
    EXPECT_EQ(h.constructed, row.constructed);
    EXPECT_EQ(h.indefinite, row.indefinite);
    EXPECT_EQ(h.length, row.length);
    EXPECT_EQ(h.header_len, row.header_len);
    EXPECT_EQ(PACKET_data(&pkt), buf.data() + row.header_len);
    EXPECT_EQ(PACKET_remaining(&pkt), buf.size() - row.header_len);
  }
}

INSTANTIATE_TEST_SUITE_P(X690, DerHeader, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return "row" + std::to_string(info.index);
                         });

// The length octets alone, after an identifier the caller read: the constructed flag decides
// whether the indefinite form may apply.
TEST(DerLength, IndefiniteOnlyWhenConstructed) {
  const unsigned char open[] = {0x80};
  for (const bool constructed : {false, true}) {
    PACKET pkt;
    ASSERT_TRUE(PACKET_buf_init(&pkt, open, sizeof open));
    bool indefinite = false;
    uint64_t length = 1;
    EXPECT_EQ(tsrl_der_read_length(&pkt, kStream, constructed, &indefinite, &length),
              constructed ? TsrlDerRead::kOk : TsrlDerRead::kBad);
    if (constructed) {
      EXPECT_TRUE(indefinite);
      EXPECT_EQ(length, 0u);
      EXPECT_EQ(PACKET_remaining(&pkt), 0u);
    }
  }
}

}  // namespace
}  // namespace tsrl::test::params
