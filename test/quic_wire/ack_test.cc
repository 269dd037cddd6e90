// ACK frames (RFC 9000 section 19.3): ranges as gaps and lengths, the delay scaled by the
// exponent, ECN counts, ranges beyond the caller's array, and the ranges a peer cannot send.
#include <string>
#include <vector>

#include "ssl/quic/quic_wire.h"
#include "wire_support.h"

namespace tsrl::test::quic {
namespace {

using Ack = WireTest;

TSRL_QUIC_FRAME_ACK record(std::vector<TSRL_QUIC_ACK_RANGE>& ranges) {
  TSRL_QUIC_FRAME_ACK a{};
  a.ack_ranges = ranges.data();
  a.num_ack_ranges = ranges.size();
  return a;
}

TEST_F(Ack, RangesBecomeGapsAndLengths) {
  // Largest 100; [95, 100], [90, 92], [10, 10]: gaps 95-92-2 = 1 and 90-10-2 = 78.
  std::vector<TSRL_QUIC_ACK_RANGE> r{{95, 100}, {90, 92}, {10, 10}};
  TSRL_QUIC_FRAME_ACK a = record(r);
  a.delay_time = 8000000;  // 8 ms: 8000 us, 1000 after the exponent 3
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_ack(&w, 3, &a));
  EXPECT_EQ(hex_written(),
            "02"
            "4064"
            "43e8"
            "02"
            "05"
            "01"
            "02"
            "404e"
            "00");
  const Bytes b = written();
  std::vector<TSRL_QUIC_ACK_RANGE> out(8);
  TSRL_QUIC_FRAME_ACK g = record(out);
  uint64_t total = 0;
  PACKET p = reader(b);
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_ack(&p, 3, &g, &total));
  EXPECT_EQ(PACKET_remaining(&p), 0u);
  EXPECT_EQ(total, 3u);
  ASSERT_EQ(g.num_ack_ranges, 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].start, r[i].start) << i;
    EXPECT_EQ(out[i].end, r[i].end) << i;
  }
  EXPECT_EQ(g.delay_time, 8000000u);
  EXPECT_EQ(g.ecn_present, 0u);
  p = reader(b);
  ASSERT_TRUE(tsrl_quic_wire_peek_frame_ack_num_ranges(&p, &total));
  EXPECT_EQ(total, 3u);
  EXPECT_EQ(PACKET_remaining(&p), b.size());
  for (const uint64_t pn : {10, 90, 91, 92, 95, 100})
    EXPECT_TRUE(tsrl_quic_frame_ack_contains_pn(&g, pn)) << pn;
  for (const uint64_t pn : {0, 9, 11, 89, 93, 94, 101})
    EXPECT_FALSE(tsrl_quic_frame_ack_contains_pn(&g, pn)) << pn;
  g.num_ack_ranges = 0;
  EXPECT_FALSE(tsrl_quic_frame_ack_contains_pn(&g, 100));
  // Every shorter form is truncated, for the decoder and for the range walk.
  for (size_t n = 0; n < b.size(); ++n) {
    const Bytes prefix(b.begin(), b.begin() + static_cast<long>(n));
    PACKET q = reader(prefix);
    EXPECT_FALSE(tsrl_quic_wire_peek_frame_ack_num_ranges(&q, &total)) << n;
    q = reader(prefix);
    g = record(out);
    EXPECT_FALSE(tsrl_quic_wire_decode_frame_ack(&q, 3, &g, nullptr)) << n;
  }
}

TEST_F(Ack, EmptyAndFullRangesAndTheEcnCounts) {
  std::vector<TSRL_QUIC_ACK_RANGE> none;
  TSRL_QUIC_FRAME_ACK a = record(none);
  EXPECT_FALSE(tsrl_quic_wire_encode_frame_ack(&w, 3, &a));
  // One range over every packet number, with ECN counts at their largest.
  std::vector<TSRL_QUIC_ACK_RANGE> all{{0, kVlintMax}};
  a = record(all);
  a.ecn_present = 1;
  a.ect0 = kVlintMax;
  a.ect1 = 0;
  a.ecnce = 64;
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_ack(&w, 3, &a));
  const std::string max = "ffffffffffffffff";
  EXPECT_EQ(hex_written(), "03" + max + "0000" + max + max + "00" + "4040");
  const Bytes b = written();
  std::vector<TSRL_QUIC_ACK_RANGE> out(1);
  TSRL_QUIC_FRAME_ACK g = record(out);
  PACKET p = reader(b);
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_ack(&p, 3, &g, nullptr));
  EXPECT_EQ(out[0].start, 0u);
  EXPECT_EQ(out[0].end, kVlintMax);
  EXPECT_EQ(g.ecn_present, 1u);
  EXPECT_EQ(g.ect0, kVlintMax);
  EXPECT_EQ(g.ect1, 0u);
  EXPECT_EQ(g.ecnce, 64u);
  // A count that cannot be encoded fails.
  restart();
  a.ecnce = kVlintMax + 1;
  EXPECT_FALSE(tsrl_quic_wire_encode_frame_ack(&w, 3, &a));
  // A record without room still validates the frame and counts its ranges.
  p = reader(b);
  uint64_t total = 0;
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_ack(&p, 3, nullptr, &total));
  EXPECT_EQ(total, 1u);
  EXPECT_EQ(PACKET_remaining(&p), 0u);
}

TEST_F(Ack, RangesBeyondTheArrayAreCheckedAndCounted) {
  std::vector<TSRL_QUIC_ACK_RANGE> r{{90, 100}, {80, 85}, {60, 70}, {40, 50}, {20, 30}};
  TSRL_QUIC_FRAME_ACK a = record(r);
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_ack(&w, 0, &a));
  Bytes b = written();
  std::vector<TSRL_QUIC_ACK_RANGE> out(2);
  TSRL_QUIC_FRAME_ACK g = record(out);
  uint64_t total = 0;
  PACKET p = reader(b);
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_ack(&p, 0, &g, &total));
  EXPECT_EQ(g.num_ack_ranges, 2u);
  EXPECT_EQ(total, 5u);
  EXPECT_EQ(out[1].start, 80u);
  EXPECT_EQ(out[1].end, 85u);
  EXPECT_EQ(to_hex(b),
            "024064"
            "00040a"
            "0305"
            "080a"
            "080a"
            "080a");
  // The same frame with its last range running below zero fails although it is not stored:
  // a gap of 39 from start 40 puts the range's end at -1.
  b[b.size() - 2] = 39;
  p = reader(b);
  g = record(out);
  EXPECT_FALSE(tsrl_quic_wire_decode_frame_ack(&p, 0, &g, &total));
}

TEST_F(Ack, MalformedRangesFail) {
  const struct {
    const char* hex;
    const char* why;
  } rows[] = {
      {"0205000006", "first range above the largest"},
      {"0205000100", "a range the count announces is missing"},
      {"0205000105"
       "0000",
       "gap below zero: start 0, gap 0"},
      {"020a000100"
       "0900",
       "gap below zero at start 10"},
      {"020a000100"
       "0809",
       "range longer than what is below its end"},
      {"03050000000000", "ECN counts missing"},
      {"020500c00000010000000000", "range count above 32 bits"},
      {"02c0", "largest acknowledged past the packet"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.why);
    const Bytes b = from_hex(r.hex);
    PACKET p = reader(b);
    std::vector<TSRL_QUIC_ACK_RANGE> out(4);
    TSRL_QUIC_FRAME_ACK g = record(out);
    EXPECT_FALSE(tsrl_quic_wire_decode_frame_ack(&p, 3, &g, nullptr));
  }
  // At the edge: a gap taking the next range's end to exactly 0.
  const Bytes edge = from_hex(
      "020a000100"
      "0800");
  PACKET p = reader(edge);
  std::vector<TSRL_QUIC_ACK_RANGE> out(2);
  TSRL_QUIC_FRAME_ACK g = record(out);
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_ack(&p, 3, &g, nullptr));
  EXPECT_EQ(out[1].start, 0u);
  EXPECT_EQ(out[1].end, 0u);
}

TEST_F(Ack, DelayScalesByTheExponentAndSaturates) {
  std::vector<TSRL_QUIC_ACK_RANGE> r{{1, 1}};
  TSRL_QUIC_FRAME_ACK a = record(r);
  const struct {
    TSRL_TIME delay;
    uint32_t exponent;
    uint64_t raw;
  } rows[] = {
      {999, 0, 0},  // below a microsecond
      {1000, 0, 1},
      {25000000, 3, 3125},  // 25 ms
      {25000999, 3, 3125},  // truncating
      {7999, 3, 0},
      {~TSRL_TIME{0}, 64, 0},  // an exponent of 64 or more encodes 0
      {uint64_t{1} << 40, 20, 1048},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.delay);
    restart();
    a.delay_time = row.delay;
    ASSERT_TRUE(tsrl_quic_wire_encode_frame_ack(&w, row.exponent, &a));
    const Bytes b = written();
    PACKET p = reader(b);
    uint64_t type, largest, raw;
    ASSERT_TRUE(PACKET_get_quic_vlint(&p, &type));
    ASSERT_TRUE(PACKET_get_quic_vlint(&p, &largest));
    ASSERT_TRUE(PACKET_get_quic_vlint(&p, &raw));
    EXPECT_EQ(raw, row.raw);
    p = reader(b);
    std::vector<TSRL_QUIC_ACK_RANGE> out(1);
    TSRL_QUIC_FRAME_ACK g = record(out);
    ASSERT_TRUE(tsrl_quic_wire_decode_frame_ack(&p, row.exponent, &g, nullptr));
    EXPECT_EQ(g.delay_time, row.exponent < 64 ? row.raw * 1000 << row.exponent : 0);
  }
  // Decoding: raw x 2^exponent x 1000 ns, infinite once either step leaves 64 bits.
  const struct {
    const char* hex;
    uint32_t exponent;
    TSRL_TIME want;
  } dec[] = {
      {"020101"
       "0000",
       0, 1000},
      {"0201ffffffffffffffff0000", 0, ~uint64_t{0}},
      // The largest count of microseconds whose nanoseconds fit, and one more.
      {"0201c04189374bc6a7ef0000", 0, 18446744073709551000ull},
      {"0201c04189374bc6a7f00000", 0, ~uint64_t{0}},
      {"020101"
       "0000",
       53, (uint64_t{1} << 53) * 1000},
      {"020101"
       "0000",
       63, ~uint64_t{0}},
      {"020102"
       "0000",
       63, ~uint64_t{0}},
      {"020101"
       "0000",
       64, ~uint64_t{0}},
      {"020100"
       "0000",
       200, 0},
  };
  for (const auto& d : dec) {
    SCOPED_TRACE(d.hex);
    const Bytes b = from_hex(d.hex);
    PACKET p = reader(b);
    std::vector<TSRL_QUIC_ACK_RANGE> out(1);
    TSRL_QUIC_FRAME_ACK g = record(out);
    ASSERT_TRUE(tsrl_quic_wire_decode_frame_ack(&p, d.exponent, &g, nullptr));
    EXPECT_EQ(g.delay_time, d.want);
  }
}

}  // namespace
}  // namespace tsrl::test::quic
