// Transport parameters on the wire (RFC 9000 section 18): id and length as variable-length
// integers, then the value; integers, connection ids, byte strings and the preferred address.
#include <cstring>
#include <string>

#include "ssl/quic/quic_wire.h"
#include "wire_support.h"

namespace tsrl::test::quic {
namespace {

using Tparams = WireTest;

TEST_F(Tparams, IntegersTakeTheLengthOfTheirShortestForm) {
  const struct {
    uint64_t id, v;
    const char* hex;
  } rows[] = {
      {0x03, 0, "030100"},
      {0x04, 63, "04013f"},
      {0x05, 64, "05024040"},
      {0x08, 0x3fff, "08027fff"},
      {0x01, 30000, "010480007530"},
      {0x20, 0x4000, "200480004000"},
      {0x2ab2, kVlintMax, "6ab208ffffffffffffffff"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.hex);
    restart();
    ASSERT_TRUE(tsrl_quic_wire_encode_transport_param_int(&w, r.id, r.v));
    EXPECT_EQ(hex_written(), r.hex);
    const Bytes b = written();
    PACKET p = reader(b);
    uint64_t id = 0, v = 1;
    ASSERT_TRUE(tsrl_quic_wire_peek_transport_param(&p, &id));
    EXPECT_EQ(id, r.id);
    EXPECT_EQ(PACKET_remaining(&p), b.size());
    ASSERT_TRUE(tsrl_quic_wire_decode_transport_param_int(&p, &id, &v));
    EXPECT_EQ(id, r.id);
    EXPECT_EQ(v, r.v);
    EXPECT_EQ(PACKET_remaining(&p), 0u);
  }
  restart();
  EXPECT_FALSE(tsrl_quic_wire_encode_transport_param_int(&w, 1, kVlintMax + 1));
  EXPECT_FALSE(tsrl_quic_wire_encode_transport_param_int(&w, kVlintMax + 1, 1));
}

TEST_F(Tparams, AnIntegerValueIsExactlyOneInteger) {
  const struct {
    const char* hex;
    int ok;
    uint64_t v;
  } rows[] = {
      {"0302"
       "4001",
       1, 1},  // a longer form than needed is no error here
      {"0308"
       "c000000000000005",
       1, 5},
      {"0300", 0, 0},  // empty
      {"0302"
       "0100",
       0, 0},  // a 1-byte integer and a spare byte
      {"0301"
       "40",
       0, 0},  // a 2-byte integer in a 1-byte value
      {"0304"
       "400100",
       0, 0},        // the value runs past the packet
      {"03", 0, 0},  // no length
      {"0309"
       "c00000000000000500",
       0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.hex);
    const Bytes b = from_hex(r.hex);
    PACKET p = reader(b);
    uint64_t id = 0, v = 99;
    ASSERT_EQ(tsrl_quic_wire_decode_transport_param_int(&p, &id, &v), r.ok);
    if (r.ok) {
      EXPECT_EQ(v, r.v);
    }
  }
}

TEST_F(Tparams, ByteStringsFromEmptyToLong) {
  const Bytes value(3000, 0x77);
  unsigned char* room =
      tsrl_quic_wire_encode_transport_param_bytes(&w, 0x11, value.data(), value.size());
  ASSERT_EQ(room, buf + 3);
  // An empty value has no room: the write position after its length.
  unsigned char* empty = tsrl_quic_wire_encode_transport_param_bytes(&w, 0x0c, nullptr, 0);
  EXPECT_EQ(empty, buf + w.written);
  // Room left for the caller to fill.
  room = tsrl_quic_wire_encode_transport_param_bytes(&w, 0x02, nullptr, 16);
  ASSERT_NE(room, nullptr);
  std::memset(room, 0xab, 16);
  const Bytes b = written();
  EXPECT_EQ(to_hex(Bytes(b.begin(), b.begin() + 3)), "114bb8");
  std::string filled;
  for (int i = 0; i < 16; ++i) filled += "ab";
  EXPECT_EQ(to_hex(Bytes(b.begin() + 3003, b.end())),
            "0c00"
            "0210" +
                filled);
  PACKET p = reader(b);
  uint64_t id = 0;
  size_t len = 0;
  const unsigned char* v = tsrl_quic_wire_decode_transport_param_bytes(&p, &id, &len);
  ASSERT_EQ(v, b.data() + 3);
  EXPECT_EQ(id, 0x11u);
  EXPECT_EQ(Bytes(v, v + len), value);
  v = tsrl_quic_wire_decode_transport_param_bytes(&p, &id, &len);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(id, 0x0cu);
  EXPECT_EQ(len, 0u);
  ASSERT_NE(tsrl_quic_wire_decode_transport_param_bytes(&p, &id, &len), nullptr);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(PACKET_remaining(&p), 0u);
  // Truncated: no id, no length, the value past the packet; a length above 32 bits.
  for (const char* bad : {"", "0c", "0c03aabb", "11c00000010000000000"}) {
    SCOPED_TRACE(bad);
    const Bytes x = from_hex(bad);
    p = reader(x);
    EXPECT_EQ(tsrl_quic_wire_decode_transport_param_bytes(&p, &id, &len), nullptr);
  }
  // A full writer.
  restart(4);
  EXPECT_EQ(tsrl_quic_wire_encode_transport_param_bytes(&w, 0x11, value.data(), 3), nullptr);
}

TEST_F(Tparams, ConnectionIdsOfZeroToTwentyBytes) {
  QUIC_CONN_ID cid{};
  cid.id_len = 20;
  for (unsigned char i = 0; i < 20; ++i) cid.id[i] = static_cast<unsigned char>(0xc0 + i);
  ASSERT_TRUE(tsrl_quic_wire_encode_transport_param_cid(&w, 0x0f, &cid));
  QUIC_CONN_ID empty{};
  ASSERT_TRUE(tsrl_quic_wire_encode_transport_param_cid(&w, 0x00, &empty));
  EXPECT_EQ(hex_written(),
            "0f14c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3"
            "0000");
  const Bytes b = written();
  PACKET p = reader(b);
  QUIC_CONN_ID got;
  std::memset(&got, 0xee, sizeof got);
  uint64_t id = 0;
  ASSERT_TRUE(tsrl_quic_wire_decode_transport_param_cid(&p, &id, &got));
  EXPECT_EQ(id, 0x0fu);
  EXPECT_TRUE(tsrl_quic_conn_id_eq(got, cid));
  ASSERT_TRUE(tsrl_quic_wire_decode_transport_param_cid(&p, &id, &got));
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(got.id_len, 0u);
  for (unsigned char x : got.id) EXPECT_EQ(x, 0);

  restart();
  cid.id_len = 21;
  EXPECT_FALSE(tsrl_quic_wire_encode_transport_param_cid(&w, 0x0f, &cid));
  EXPECT_EQ(w.written, 0u);
  // 21 bytes: the id is still reported, and the reader has passed the value.
  const Bytes long_id = from_hex("1015" + std::string(42, '1') + "05");
  p = reader(long_id);
  id = 0;
  EXPECT_FALSE(tsrl_quic_wire_decode_transport_param_cid(&p, &id, &got));
  EXPECT_EQ(id, 0x10u);
  EXPECT_EQ(PACKET_remaining(&p), 1u);
}

// The wire layer keeps no state: a parameter sent twice decodes twice; the caller finds it.
TEST_F(Tparams, ARepeatedParameterDecodesEachTime) {
  ASSERT_TRUE(tsrl_quic_wire_encode_transport_param_int(&w, 0x04, 1));
  ASSERT_TRUE(tsrl_quic_wire_encode_transport_param_int(&w, 0x04, 2));
  const Bytes b = written();
  PACKET p = reader(b);
  uint64_t id = 0, v = 0;
  ASSERT_TRUE(tsrl_quic_wire_decode_transport_param_int(&p, &id, &v));
  EXPECT_EQ(v, 1u);
  ASSERT_TRUE(tsrl_quic_wire_decode_transport_param_int(&p, &id, &v));
  EXPECT_EQ(id, 0x04u);
  EXPECT_EQ(v, 2u);
}

// RFC 9000 section 18.2: IPv4 address and port, IPv6 address and port, a 1-byte connection-id
// length, the id and the 16-byte stateless reset token.
std::string addr_value(const std::string& cid_hex, size_t cid_len) {
  return "c0000201"
         "1151"
         "20010db8000000000000000000000001"
         "01bb" +
         to_hex(Bytes{static_cast<unsigned char>(cid_len)}) + cid_hex +
         "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";
}

Bytes addr_param(const std::string& value_hex, uint64_t id = kQuicTparamPreferredAddr) {
  const Bytes v = from_hex(value_hex);
  unsigned char out[128];
  WPACKET w;
  EXPECT_TRUE(WPACKET_init_static_len(&w, out, sizeof out, 0));
  EXPECT_NE(tsrl_quic_wire_encode_transport_param_bytes(&w, id, v.data(), v.size()), nullptr);
  Bytes b(out, out + w.written);
  EXPECT_TRUE(WPACKET_finish(&w));
  return b;
}

TEST_F(Tparams, PreferredAddressInItsOrder) {
  const std::string cid20 = "000102030405060708090a0b0c0d0e0f10111213";
  for (const size_t cid_len : {size_t{0}, size_t{8}, size_t{20}}) {
    SCOPED_TRACE(cid_len);
    Bytes b = addr_param(addr_value(cid20.substr(0, 2 * cid_len), cid_len));
    EXPECT_EQ(b.size(), 2 + 41 + cid_len);
    b.push_back(0x01);  // the next parameter
    PACKET p = reader(b);
    TSRL_QUIC_PREFERRED_ADDR a;
    std::memset(&a, 0xee, sizeof a);
    ASSERT_TRUE(tsrl_quic_wire_decode_transport_param_preferred_addr(&p, &a));
    EXPECT_EQ(PACKET_remaining(&p), 1u);
    EXPECT_EQ(to_hex(Bytes(a.ipv4, a.ipv4 + 4)), "c0000201");
    EXPECT_EQ(a.ipv4_port, 0x1151);
    EXPECT_EQ(to_hex(Bytes(a.ipv6, a.ipv6 + 16)), "20010db8000000000000000000000001");
    EXPECT_EQ(a.ipv6_port, 443);
    EXPECT_EQ(a.cid.id_len, cid_len);
    EXPECT_EQ(to_hex(Bytes(a.cid.id, a.cid.id + cid_len)), cid20.substr(0, 2 * cid_len));
    for (size_t i = cid_len; i < kQuicMaxConnIdLen; ++i) EXPECT_EQ(a.cid.id[i], 0) << i;
    EXPECT_EQ(to_hex(Bytes(a.stateless_reset, a.stateless_reset + 16)),
              "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  }
  // Bytes after the token, within 61, are skipped with the value.
  Bytes b = addr_param(addr_value("", 0) + "eeee");
  PACKET p = reader(b);
  TSRL_QUIC_PREFERRED_ADDR a;
  ASSERT_TRUE(tsrl_quic_wire_decode_transport_param_preferred_addr(&p, &a));
  EXPECT_EQ(PACKET_remaining(&p), 0u);

  const struct {
    std::string value;
    uint64_t id;
    const char* why;
  } bad[] = {
      {addr_value("", 0).substr(2), kQuicTparamPreferredAddr, "40 bytes"},
      {addr_value(cid20, 20) + "00", kQuicTparamPreferredAddr, "62 bytes"},
      {addr_value("", 0), 0x0e, "another id"},
      {addr_value(cid20.substr(0, 38), 21), kQuicTparamPreferredAddr, "an id length of 21"},
      // A 20-byte length in a value that holds 4 bytes of id: the token is cut short.
      {addr_value(cid20.substr(0, 8), 20), kQuicTparamPreferredAddr, "id past the value"},
  };
  for (const auto& r : bad) {
    SCOPED_TRACE(r.why);
    b = addr_param(r.value, r.id);
    p = reader(b);
    EXPECT_FALSE(tsrl_quic_wire_decode_transport_param_preferred_addr(&p, &a));
  }
  // A value past the packet.
  b = addr_param(addr_value("", 0));
  b.pop_back();
  p = reader(b);
  EXPECT_FALSE(tsrl_quic_wire_decode_transport_param_preferred_addr(&p, &a));
}

}  // namespace
}  // namespace tsrl::test::quic
