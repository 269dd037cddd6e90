// The header codec at its boundaries: every packet type encoded and decoded, malformed headers
// refused without an error on the queue, packet-number sizes, the destination id of a datagram,
// and header protection's masked bits and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "quic_wire_pkt/pkt_test_util.h"
#include "ssl/quic/quic_wire_pkt.h"
#include "support/bytes.h"
#include "support/opener_fixture.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::encode_hdr;
using tsrl::test::from_hex;
using tsrl::test::to_hex;

// Fills the id with base, base + 1 and so on: id_of(2, 0xa0) is a0 a1. len must fit the id array,
// so the tests for a length of 21 build a 20-byte or shorter id and then change id_len by hand.
QUIC_CONN_ID id_of(size_t len, unsigned char base) {
  QUIC_CONN_ID id{};
  id.id_len = static_cast<unsigned char>(len);
  for (size_t i = 0; i < len; ++i) id.id[i] = static_cast<unsigned char>(base + i);
  return id;
}

// Runs the decoder over a whole buffer and reports in left what the reader has not consumed, also
// after a refusal. On success h->data may point into b, so b must outlive any use of it.
int decode(const Bytes& b, size_t short_len, int partial, int nodata, QUIC_PKT_HDR* h,
           QUIC_PKT_HDR_PTRS* ptrs = nullptr, size_t* left = nullptr) {
  PACKET pkt;
  if (!PACKET_buf_init(&pkt, b.data(), b.size())) return 0;
  const int r = tsrl_quic_wire_decode_pkt_hdr(&pkt, short_len, partial, nodata, h, ptrs);
  if (left != nullptr) *left = PACKET_remaining(&pkt);
  return r;
}

class Codec : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    // Empties the queue first, so that the check in TearDown counts just the errors raised during
    // the test.
    ERR_clear_error();
  }
  // The codec reports malformed input by its result alone.
  void TearDown() override {
    EXPECT_EQ(ERR_peek_last_error(), 0u);
    OpenerTest::TearDown();
  }
};

// A valid header that tests then alter in one place. The ids start at 0x10 and 0x80, so swapping
// them would show. Retry and Version Negotiation have no packet number, hence pn_len 0, and len
// stays 0 until a test sets it.
QUIC_PKT_HDR long_hdr(uint32_t type, size_t dcid, size_t scid) {
  QUIC_PKT_HDR h{};
  h.type = type;
  h.version = type == kQuicPktTypeVersionNeg ? kQuicVersionNone : kQuicVersion1;
  h.fixed = 1;
  h.dst_conn_id = id_of(dcid, 0x10);
  h.src_conn_id = id_of(scid, 0x80);
  h.pn_len = type == kQuicPktTypeRetry || type == kQuicPktTypeVersionNeg ? 0 : 4;
  return h;
}

// Every type through the encoder and back, at the longest ids, the shortest ids, an empty and a
// non-empty token, with the payload bytes the caller writes behind the header.
TEST_F(Codec, EveryTypeRoundTrips) {
  auto rng = tsrl::test::seeded_rng();
  const uint32_t types[] = {kQuicPktTypeInitial, kQuicPktType0Rtt,       kQuicPktTypeHandshake,
                            kQuicPktTypeRetry,   kQuicPktTypeVersionNeg, kQuicPktType1Rtt};
  for (const uint32_t type : types) {
    // The source id takes the rest of the maximum, so the long headers see the pairs 0 and 20, 8
    // and 12, 20 and 0. A short header carries no source id and gets an empty one.
    for (const size_t cid : {size_t{0}, size_t{8}, kQuicMaxConnIdLen}) {
      for (const size_t token_len : {size_t{0}, size_t{70}}) {
        SCOPED_TRACE(testing::Message()
                     << "type " << type << " cid " << cid << " token " << token_len);
        QUIC_PKT_HDR h =
            long_hdr(type, cid, type == kQuicPktType1Rtt ? 0 : kQuicMaxConnIdLen - cid);
        const Bytes token = tsrl::test::random_data(rng, token_len);
        // Other types have no token field, so for them the two token lengths merely repeat the
        // case with new random bytes. h.token points into token, which must live until the header
        // is encoded.
        if (type == kQuicPktTypeInitial) {
          h.token = token_len > 0 ? token.data() : nullptr;
          h.token_len = token_len;
        }
        // A short header has no version field, so the version set by long_hdr is cleared to match
        // the 0 that the decoder reports.
        if (type == kQuicPktType1Rtt) {
          h.version = 0;
          h.spin_bit = 1;
          h.key_phase = 1;
          h.reserved = 0;
          h.pn_len = 1 + rng() % 4;
        } else if (type != kQuicPktTypeRetry && type != kQuicPktTypeVersionNeg) {
          h.pn_len = 1 + rng() % 4;
        }
        if (type == kQuicPktTypeRetry) h.unused = rng() & 0x0f;
        // Bytes behind pn_len stay zero, and the comparison of four bytes below expects the same
        // from the decoder.
        for (unsigned i = 0; i < h.pn_len; ++i) h.pn[i] = static_cast<unsigned char>(rng());
        // Version Negotiation needs whole 4-byte versions, and 40 bytes make ten.
        const Bytes payload = tsrl::test::random_data(rng, type == kQuicPktTypeRetry ? 36 : 40);
        h.len = payload.size();

        QUIC_PKT_HDR_PTRS wptrs{};
        Bytes wire = encode_hdr(h, cid, &wptrs);
        ASSERT_FALSE(wire.empty());
        EXPECT_EQ(wire.size(), tsrl_quic_wire_get_encoded_pkt_hdr_len(cid, &h));
        // Taken before the payload is appended, as it marks where d.data must point.
        const size_t hdr_len = wire.size();
        wire.insert(wire.end(), payload.begin(), payload.end());

        QUIC_PKT_HDR d{};
        QUIC_PKT_HDR_PTRS rptrs{};
        // A start value other than 0, so the check below proves that decode wrote it.
        size_t left = 99;
        // The id length matters to the short header alone, which does not carry it; long headers
        // state their own.
        ASSERT_EQ(decode(wire, cid, 0, 0, &d, &rptrs, &left), 1);
        EXPECT_EQ(left, 0u);
        EXPECT_EQ(d.type, h.type);
        EXPECT_EQ(d.version, h.version);
        EXPECT_TRUE(tsrl_quic_conn_id_eq(d.dst_conn_id, h.dst_conn_id));
        EXPECT_TRUE(tsrl_quic_conn_id_eq(d.src_conn_id, h.src_conn_id));
        EXPECT_EQ(d.pn_len, h.pn_len);
        EXPECT_EQ(to_hex(d.pn, 4), to_hex(h.pn, 4));
        EXPECT_EQ(d.len, payload.size());
        // An ASSERT, because the next line reads through d.data. It also shows that the decoder
        // points into the datagram instead of copying.
        ASSERT_EQ(d.data, wire.data() + hdr_len);
        EXPECT_EQ(to_hex(d.data, d.len), to_hex(payload));
        EXPECT_EQ(d.token_len, h.token_len);
        EXPECT_EQ(d.token == nullptr, token_len == 0 || type != kQuicPktTypeInitial);
        if (d.token != nullptr) {
          EXPECT_EQ(to_hex(d.token, d.token_len), to_hex(token));
        }
        EXPECT_EQ(d.unused, h.unused);
        EXPECT_EQ(d.spin_bit, h.spin_bit);
        EXPECT_EQ(d.key_phase, h.key_phase);
        EXPECT_EQ(d.fixed, 1u);
        // The positions agree between writer and reader (relative to their buffers).
        if (type == kQuicPktTypeRetry || type == kQuicPktTypeVersionNeg) {
          EXPECT_EQ(rptrs.raw_pn, nullptr);
          EXPECT_EQ(wptrs.raw_pn, nullptr);
        } else {
          ASSERT_NE(rptrs.raw_pn, nullptr);
          // Compared as offsets, since the writer's positions lie in the buffer it wrote to and
          // the reader's in wire.
          EXPECT_EQ(rptrs.raw_pn - wire.data(), wptrs.raw_pn - wptrs.raw_start);
          // The sample starts 4 bytes after the start of the packet number, as if that were always
          // four bytes long, because a receiver does not yet know its length. With pn_len 1 and 40
          // payload bytes, 37 remain for it.
          EXPECT_EQ(rptrs.raw_sample, rptrs.raw_pn + 4);
          EXPECT_EQ(rptrs.raw_sample_len, wptrs.raw_sample_len);
          EXPECT_EQ(rptrs.raw_sample_len, payload.size() + h.pn_len - 4);
        }
      }
    }
  }
}

// The first bytes the encoder writes, from the header's fields (RFC 9000 section 17).
TEST_F(Codec, FirstByteLayout) {
  QUIC_PKT_HDR h = long_hdr(kQuicPktTypeHandshake, 1, 1);
  h.pn_len = 2;
  h.reserved = 3;
  // Long form, fixed bit, type Handshake (2 << 4), reserved 3 (3 << 2) and pn_len - 1, together
  // 0xed.
  EXPECT_EQ(encode_hdr(h, 0)[0], 0x80 | 0x40 | 0x20 | 0x0c | 0x01);
  h = long_hdr(kQuicPktType0Rtt, 1, 1);
  h.pn_len = 3;
  // 0xc0 for the form and fixed bits, 0x10 for the 0-RTT type, and 2 for a packet number of three
  // bytes.
  EXPECT_EQ(encode_hdr(h, 0)[0], 0xd2);
  h = long_hdr(kQuicPktTypeRetry, 1, 1);
  h.unused = 0x0a;
  // 0xc0, the Retry type as 0x30, and the unused field in the low four bits, where other long
  // headers keep reserved bits and packet-number length.
  EXPECT_EQ(encode_hdr(h, 0)[0], 0xfa);
  h = long_hdr(kQuicPktTypeVersionNeg, 1, 1);
  // The version of zeros, then each id behind its length byte. The fixed bit follows h.fixed here:
  // 0xc0 with it, 0x80 without it below.
  EXPECT_EQ(to_hex(encode_hdr(h, 0)),
            "c000000000"
            "0110"
            "0180");
  h.fixed = 0;
  EXPECT_EQ(encode_hdr(h, 0)[0], 0x80);
  h = QUIC_PKT_HDR{};
  h.type = kQuicPktType1Rtt;
  h.dst_conn_id = id_of(2, 0xa0);
  h.pn_len = 4;
  h.spin_bit = 1;
  h.key_phase = 1;
  h.reserved = 2;
  h.pn[0] = 0x11, h.pn[1] = 0x22, h.pn[2] = 0x33, h.pn[3] = 0x44;
  // 0x40 fixed, 0x20 spin, 0x10 for reserved 2, 0x04 key phase and 0x03 for four packet-number
  // bytes make 0x77. The id follows without a length byte.
  EXPECT_EQ(to_hex(encode_hdr(h, 2)),
            "77"
            "a0a1"
            "11223344");
}

TEST_F(Codec, EncoderRefuses) {
  struct Case {
    const char* what;
    QUIC_PKT_HDR h;
    size_t short_len;
    bool unsizable;  // the length helper refuses it too
  };
  QUIC_PKT_HDR partial = long_hdr(kQuicPktTypeInitial, 8, 8);
  partial.partial = 1;
  // A short header does not carry its id length, so the id must match the length the caller
  // passes; the table gives 3 for this 4-byte id.
  QUIC_PKT_HDR short_mismatch{};
  short_mismatch.type = kQuicPktType1Rtt;
  short_mismatch.dst_conn_id = id_of(4, 0);
  short_mismatch.pn_len = 1;
  QUIC_PKT_HDR short_long_id = short_mismatch;
  // The table passes 21 as the expected length too, so the lengths agree and the limit of 20 is
  // what refuses it.
  short_long_id.dst_conn_id.id_len = 21;
  // Paired with the matching length 4, which leaves the missing packet number as the reason.
  QUIC_PKT_HDR short_pn0 = short_mismatch;
  short_pn0.pn_len = 0;
  QUIC_PKT_HDR vn_version = long_hdr(kQuicPktTypeVersionNeg, 8, 8);
  vn_version.version = 1;
  QUIC_PKT_HDR dcid21 = long_hdr(kQuicPktTypeHandshake, 20, 0);
  dcid21.dst_conn_id.id_len = 21;
  QUIC_PKT_HDR scid21 = long_hdr(kQuicPktTypeRetry, 0, 20);
  scid21.src_conn_id.id_len = 21;
  QUIC_PKT_HDR pn5 = long_hdr(kQuicPktTypeInitial, 8, 8);
  pn5.pn_len = 5;
  QUIC_PKT_HDR bad_type = long_hdr(kQuicPktTypeInitial, 8, 8);
  bad_type.type = 7;
  const Case cases[] = {
      {"partial", partial, 0, true},
      {"1-RTT id length differs", short_mismatch, 3, true},
      {"1-RTT id of 21", short_long_id, 21, true},
      {"1-RTT packet-number length 0", short_pn0, 4, true},
      {"version negotiation with a version", vn_version, 0, false},
      {"destination id of 21", dcid21, 0, true},
      {"source id of 21", scid21, 0, true},
      {"packet-number length 5", pn5, 0, true},
      {"unknown type", bad_type, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(encode_hdr(c.h, c.short_len).empty());
    // For the rows marked false the helper's answer is not checked, just the encoder's refusal.
    if (c.unsizable) {
      EXPECT_EQ(tsrl_quic_wire_get_encoded_pkt_hdr_len(c.short_len, &c.h), 0u);
    }
  }
  // 20-byte ids pass; positions need a fixed buffer; the payload room must be there.
  EXPECT_FALSE(encode_hdr(long_hdr(kQuicPktTypeHandshake, 20, 20), 0).empty());
  QUIC_PKT_HDR h = long_hdr(kQuicPktTypeHandshake, 8, 8);
  h.len = 100;
  BUF_MEM* mem = BUF_MEM_new();
  ASSERT_NE(mem, nullptr);
  WPACKET w;
  QUIC_PKT_HDR_PTRS ptrs;
  ASSERT_EQ(WPACKET_init(&w, mem), 1);
  // A WPACKET over a BUF_MEM can grow, which may move its bytes and leave recorded positions
  // dangling. The same header without ptrs is accepted on the next line.
  EXPECT_EQ(tsrl_quic_wire_encode_pkt_hdr(&w, 0, &h, &ptrs), 0);
  EXPECT_EQ(tsrl_quic_wire_encode_pkt_hdr(&w, 0, &h, nullptr), 1);
  // Closed before the BUF_MEM it writes into is freed.
  WPACKET_cleanup(&w);
  BUF_MEM_free(mem);
  // 29 header bytes and 100 of payload room.
  EXPECT_TRUE(encode_hdr(h, 0, nullptr, 128).empty());
  // The 29 are 1 first byte, 4 of version, 1 + 8 for each id, 2 for a Length of 104 and 4 of
  // packet number. The encoder wants room for the payload although it does not write it, so 128 is
  // one too few.
  EXPECT_FALSE(encode_hdr(h, 0, nullptr, 129).empty());
}

TEST_F(Codec, DecoderRefuses) {
  QUIC_PKT_HDR h{};
  // Short headers: too short, fixed bit clear, 20 bytes; 21 bytes decode.
  EXPECT_EQ(decode(Bytes(6, 0x40), 0, 0, 0, &h), 0);
  // Long enough, so the clear fixed bit is what refuses it.
  EXPECT_EQ(decode(Bytes(21, 0x00), 0, 0, 0, &h), 0);
  EXPECT_EQ(decode(Bytes(20, 0x40), 0, 0, 0, &h), 0);
  EXPECT_EQ(decode(Bytes(21, 0x40), 0, 0, 0, &h), 1);
  EXPECT_EQ(decode(Bytes(21, 0x40), 21, 0, 0, &h), 0);
  // A short header whose packet-number field runs past the datagram.
  EXPECT_EQ(decode(Bytes(21, 0x40), 20, 0, 0, &h), 0);
  // One first byte, a 20-byte id and one packet-number byte (low bits 0) fill the 22 bytes
  // exactly, leaving an empty payload.
  EXPECT_EQ(decode(Bytes(22, 0x40), 20, 0, 0, &h), 1);
  // A partial decode steps over four bytes for the packet number, so it would need 1 + 20 + 4 =
  // 25.
  EXPECT_EQ(decode(Bytes(22, 0x40), 20, 1, 0, &h), 0);
  // The low bits 3 give a four-byte packet number: 25 bytes are just enough and 24 are not.
  EXPECT_EQ(decode(Bytes(25, 0x43), 20, 0, 0, &h), 1);
  EXPECT_EQ(decode(Bytes(24, 0x43), 20, 0, 0, &h), 0);

  // Version negotiation: version 0 with the fixed bit clear decodes; its body must be whole
  // versions.
  const Bytes vn = from_hex("80 00000000 0101 0102 00000001 ff000020");
  ASSERT_EQ(decode(vn, 0, 0, 0, &h), 1);
  EXPECT_EQ(h.type, kQuicPktTypeVersionNeg);
  EXPECT_EQ(h.fixed, 0u);
  EXPECT_EQ(h.len, 8u);
  // Seven bytes are one whole version and three bytes over.
  const Bytes vn7 = from_hex("80 00000000 0101 0102 00000001 ff0000");
  EXPECT_EQ(decode(vn7, 0, 0, 0, &h), 0);

  // Long headers: version 2, version 1 without the fixed bit, an id length of 21 (20 passes).
  Bytes initial = encode_hdr(long_hdr(kQuicPktTypeInitial, 8, 8), 0);
  // The header was encoded with len 0, so its Length covers just the packet number and these 40
  // bytes lie behind the packet.
  initial.resize(initial.size() + 40);
  // Shows that the unaltered header decodes, before copies of it are changed.
  ASSERT_EQ(decode(initial, 0, 1, 1, &h), 1);
  Bytes v2 = initial;
  // Bytes 1 to 4 hold the version, so this is its lowest byte.
  v2[4] = 2;
  EXPECT_EQ(decode(v2, 0, 0, 0, &h), 0);
  Bytes nofixed = initial;
  nofixed[0] &= ~0x40;
  EXPECT_EQ(decode(nofixed, 0, 0, 0, &h), 0);
  Bytes id20 = encode_hdr(long_hdr(kQuicPktTypeHandshake, 20, 20), 0);
  id20.resize(id20.size() + 40);
  EXPECT_EQ(decode(id20, 0, 1, 1, &h), 1);
  Bytes id21 = id20;
  // Offset 5, after the first byte and the version, is the destination id's length.
  id21[5] = 21;
  EXPECT_EQ(decode(id21, 0, 1, 1, &h), 0);
  Bytes scid21 = id20;
  // 1 + 4 + 1 + 20 = 26 is the offset of the source id's length.
  scid21[26] = 21;
  EXPECT_EQ(decode(scid21, 0, 1, 1, &h), 0);

  // Every truncation of a valid Initial fails (the packet is exactly its Length long).
  QUIC_PKT_HDR ih = long_hdr(kQuicPktTypeInitial, 20, 20);
  const Bytes token(5, 0x77);
  ih.token = token.data();
  ih.token_len = token.size();
  ih.len = 30;
  Bytes whole = encode_hdr(ih, 0);
  whole.resize(whole.size() + ih.len);
  ASSERT_EQ(decode(whole, 0, 0, 0, &h), 1);
  // Runs from the empty datagram to one byte short, so that each field in turn is the one cut off.
  for (size_t n = 0; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(decode(Bytes(whole.begin(), whole.begin() + static_cast<long>(n)), 0, 0, 0, &h), 0);
  }
  // A token past the datagram.
  Bytes long_token = whole;
  // The offset skips the first byte, the version and two 20-byte ids with their length bytes. 0x3f
  // is the largest one-byte varint, and fewer than 63 bytes follow it.
  long_token[1 + 4 + 21 + 21] = 0x3f;  // token length 63
  EXPECT_EQ(decode(long_token, 0, 0, 0, &h), 0);
}

TEST_F(Codec, InitialLengthField) {
  // The Length field: below 4 fails; past the datagram fails unless decoding without data.
  const Bytes base = from_hex("c3 00000001 00 00 00");  // Initial, empty ids and token
  // Appends the given Length varint and body bytes of 0xab to an Initial whose first byte, 0xc3,
  // announces a four-byte packet number. The body includes that number, and its size need not
  // agree with the Length.
  auto with_length = [&](const char* length_hex, size_t body) {
    Bytes b = base;
    const Bytes l = from_hex(length_hex);
    b.insert(b.end(), l.begin(), l.end());
    b.resize(b.size() + body, 0xab);
    return b;
  };
  QUIC_PKT_HDR h{};
  EXPECT_EQ(decode(with_length("03", 20), 0, 0, 0, &h), 0);
  EXPECT_EQ(decode(with_length("04", 20), 0, 0, 0, &h), 1);
  // The Length counts the packet number but h.len does not: 4 - 4 = 0. The other 16 body bytes are
  // outside the packet and do not make it fail.
  EXPECT_EQ(h.len, 0u);
  size_t left = 0;
  const Bytes past = with_length("4040", 20);  // 64 bytes announced, 20 there
  EXPECT_EQ(decode(past, 0, 0, 0, &h), 0);
  ASSERT_EQ(decode(past, 0, 0, 1, &h, nullptr, &left), 1);
  EXPECT_EQ(h.data, nullptr);
  // 64 - 4, taken from the Length field and not from the bytes at hand. The data pointer is null
  // because the payload is not all there.
  EXPECT_EQ(h.len, 60u);
  EXPECT_EQ(left, 16u);  // the reader stays after the packet number
  // A partial decode takes four bytes for the packet number whatever its length.
  ASSERT_EQ(decode(with_length("14", 20), 0, 1, 0, &h, nullptr, &left), 1);
  // The real length sits in bits that are still masked, so 0 stands for not known yet; h.len is 20
  // - 4.
  EXPECT_EQ(h.pn_len, 0u);
  EXPECT_EQ(h.len, 16u);
  EXPECT_EQ(left, 0u);
  // Two packets coalesced: the reader stops after the first.
  Bytes two = with_length("14", 20);
  const Bytes second = with_length("04", 20);
  two.insert(two.end(), second.begin(), second.end());
  ASSERT_EQ(decode(two, 0, 0, 0, &h, nullptr, &left), 1);
  EXPECT_EQ(h.len, 16u);
  // All 29 bytes of the second packet remain, so a caller can decode again from the same reader.
  EXPECT_EQ(left, second.size());
}

TEST_F(Codec, PartialShortHeader) {
  Bytes b(30, 0x5f);  // every protected bit set
  b[0] = 0x5f;
  QUIC_PKT_HDR h{};
  QUIC_PKT_HDR_PTRS ptrs{};
  // 0x5f has the fixed bit set, the spin bit clear and the low five bits set. With partial set
  // those five are still under header protection, so they are reported as 0 instead of being read.
  ASSERT_EQ(decode(b, 4, 1, 0, &h, &ptrs), 1);
  EXPECT_EQ(h.pn_len, 0u);
  EXPECT_EQ(h.key_phase, 0u);
  EXPECT_EQ(h.reserved, 0u);
  EXPECT_EQ(h.partial, 1u);
  // One first byte and the 4-byte id come before the packet number; the sample starts 4 later,
  // leaving 30 - 9 = 21 bytes.
  EXPECT_EQ(ptrs.raw_pn, b.data() + 5);
  EXPECT_EQ(ptrs.raw_sample, ptrs.raw_pn + 4);
  EXPECT_EQ(ptrs.raw_sample_len, b.size() - 9);
  // The same bytes taken as unprotected now give the key phase, both reserved bits and a four-byte
  // packet number.
  ASSERT_EQ(decode(b, 4, 0, 0, &h, &ptrs), 1);
  EXPECT_EQ(h.pn_len, 4u);
  EXPECT_EQ(h.key_phase, 1u);
  EXPECT_EQ(h.reserved, 3u);
  EXPECT_EQ(h.spin_bit, 0u);
  EXPECT_EQ(h.len, b.size() - 9);
}

TEST_F(Codec, PacketNumbers) {
  struct LenCase {
    uint64_t pn, largest_acked;
    int want;
  };
  // The length must cover the distance from the largest acknowledged number, up to 2^(8n - 1) for
  // n bytes. With 0 acknowledged, 0x8000 fits two bytes and 0x8001 needs three. With nothing
  // acknowledged the distance is pn + 1, so 127 fits one byte and 128 does not. Four is the
  // ceiling, even for the last row.
  constexpr LenCase lens[] = {
      {127, kQuicPnInvalid, 1},
      {128, kQuicPnInvalid, 2},
      {0, kQuicPnInvalid, 1},
      {0x8000, 0, 2},
      {0x8001, 0, 3},
      {0x800000, 0, 3},
      {0x800001, 0, 4},
      {200, 100, 1},
      {(uint64_t{1} << 62) - 1, 0, 4},
  };
  for (const auto& c : lens)
    EXPECT_EQ(tsrl_quic_wire_determine_pn_len(c.pn, c.largest_acked), c.want) << c.pn;

  struct DecCase {
    const char* enc;
    uint64_t largest, want;
  };
  // The result is the number with these low bits closest to largest + 1. For ff after 0x100,
  // expected is 0x101, and the candidate 0x1ff is more than 0x80 above it, so 0x100 is taken off.
  // In the last row adding 2^32 would give 2^62, beyond the largest packet number, so the lower
  // candidate stays.
  const DecCase decs[] = {
      {"00", 0xff, 0x100},
      {"ff", 0x100, 0xff},
      {"01", kQuicPnInvalid, 1},  // nothing received yet: expected is 0
      {"7f", 0, 0x7f},
      {"81", 0, 0x81},       // beyond the half window: no smaller candidate
      {"00", 0x17f, 0x200},  // at expected - half window: the next window
      {"80", 0xff, 0x180},   // at expected + half window: kept
      {"0000", 0xfffe, 0x10000},
      {"ffffffff", 0x100000000, 0xffffffff},
      {"00000000", (uint64_t{1} << 62) - 2, (uint64_t{1} << 62) - (uint64_t{1} << 32)},
  };
  for (const auto& c : decs) {
    SCOPED_TRACE(c.enc);
    const Bytes e = from_hex(c.enc);
    uint64_t pn = 0;
    ASSERT_EQ(tsrl_quic_wire_decode_pkt_hdr_pn(e.data(), e.size(), c.largest, &pn), 1);
    EXPECT_EQ(pn, c.want);
  }
  // Five bytes, so that the refused length 5 still names memory inside the array.
  unsigned char out[5];
  uint64_t pn;
  EXPECT_EQ(tsrl_quic_wire_decode_pkt_hdr_pn(out, 0, 0, &pn), 0);
  EXPECT_EQ(tsrl_quic_wire_decode_pkt_hdr_pn(out, 5, 0, &pn), 0);
  EXPECT_EQ(tsrl_quic_wire_encode_pkt_hdr_pn(1, out, 0), 0);
  EXPECT_EQ(tsrl_quic_wire_encode_pkt_hdr_pn(1, out, 5), 0);
  // Keeps the low three bytes, most significant first; 0x1122 is dropped.
  ASSERT_EQ(tsrl_quic_wire_encode_pkt_hdr_pn(0x1122334455, out, 3), 1);
  EXPECT_EQ(to_hex(out, 3), "334455");

  // Any number sent with the length chosen for it comes back, whatever was acknowledged.
  auto rng = tsrl::test::seeded_rng();
  for (int i = 0; i < 2000; ++i) {
    const uint64_t largest = rng() % (uint64_t{1} << 40);
    // The distance is 1 to 2^29, below the 2^31 that four bytes can resolve, and the random shift
    // spreads it over the different lengths.
    const uint64_t full = largest + 1 + rng() % (uint64_t{1} << (rng() % 30));
    const int len = tsrl_quic_wire_determine_pn_len(full, largest);
    unsigned char enc[4];
    ASSERT_EQ(tsrl_quic_wire_encode_pkt_hdr_pn(full, enc, static_cast<size_t>(len)), 1);
    // The acknowledged number stands in for the largest one received. The receiver may have seen
    // more in practice, but has seen at least that.
    ASSERT_EQ(tsrl_quic_wire_decode_pkt_hdr_pn(enc, static_cast<size_t>(len), largest, &pn), 1);
    ASSERT_EQ(pn, full) << "largest " << largest;
  }
}

// RFC 9001 section 4: Initial, Handshake, 0-RTT and 1-RTT packets each have their own keys;
// Retry and Version Negotiation are not protected.
TEST(PacketTypes, EncryptionLevelOfEachType) {
  // kQuicEncLevelNum means no level. It is the answer for the two unprotected types and also for 0
  // and 7, which are not packet types.
  constexpr struct {
    uint32_t type, level;
  } kRows[] = {{kQuicPktTypeInitial, kQuicEncLevelInitial},
               {kQuicPktTypeHandshake, kQuicEncLevelHandshake},
               {kQuicPktType0Rtt, kQuicEncLevel0Rtt},
               {kQuicPktType1Rtt, kQuicEncLevel1Rtt},
               {kQuicPktTypeRetry, kQuicEncLevelNum},
               {kQuicPktTypeVersionNeg, kQuicEncLevelNum},
               {0, kQuicEncLevelNum},
               {7, kQuicEncLevelNum}};
  for (const auto& r : kRows) EXPECT_EQ(tsrl_quic_pkt_type_to_enc_level(r.type), r.level) << r.type;
}

TEST_F(Codec, DestinationIdOfDatagram) {
  QUIC_CONN_ID id{};
  Bytes lng = encode_hdr(long_hdr(kQuicPktTypeInitial, 20, 3), 0);
  // 27 bytes reach through the source id's length byte: 1 + 4 + 1 + 20 + 1. With 26 the
  // destination id is whole, yet the call refuses.
  ASSERT_EQ(tsrl_quic_wire_get_pkt_hdr_dst_conn_id(lng.data(), 27, 0, &id), 1);
  EXPECT_TRUE(tsrl_quic_conn_id_eq(id, id_of(20, 0x10)));
  EXPECT_EQ(tsrl_quic_wire_get_pkt_hdr_dst_conn_id(lng.data(), 26, 0, &id), 0);
  EXPECT_EQ(tsrl_quic_wire_get_pkt_hdr_dst_conn_id(lng.data(), 6, 0, &id), 0);
  // The short id length is checked even though a long header makes no use of it.
  EXPECT_EQ(tsrl_quic_wire_get_pkt_hdr_dst_conn_id(lng.data(), lng.size(), 21, &id), 0);
  Bytes bad = lng;
  bad[5] = 21;
  EXPECT_EQ(tsrl_quic_wire_get_pkt_hdr_dst_conn_id(bad.data(), bad.size(), 0, &id), 0);
  bad = lng;
  bad[0] &= ~0x40;  // no fixed bit, a version: refused
  EXPECT_EQ(tsrl_quic_wire_get_pkt_hdr_dst_conn_id(bad.data(), bad.size(), 0, &id), 0);
  bad[4] = 0;  // version 0: version negotiation has no fixed bit to check
  EXPECT_EQ(tsrl_quic_wire_get_pkt_hdr_dst_conn_id(bad.data(), bad.size(), 0, &id), 1);

  Bytes shrt(29, 0);
  shrt[0] = 0x41;
  for (size_t i = 0; i < 8; ++i) shrt[1 + i] = static_cast<unsigned char>(0xc0 + i);
  ASSERT_EQ(tsrl_quic_wire_get_pkt_hdr_dst_conn_id(shrt.data(), shrt.size(), 8, &id), 1);
  EXPECT_TRUE(tsrl_quic_conn_id_eq(id, id_of(8, 0xc0)));
  // 29 bytes are the first byte, the 8-byte id and 20 more; one fewer is refused although the id
  // itself is complete.
  EXPECT_EQ(tsrl_quic_wire_get_pkt_hdr_dst_conn_id(shrt.data(), 28, 8, &id), 0);
  shrt[0] = 0x01;
  EXPECT_EQ(tsrl_quic_wire_get_pkt_hdr_dst_conn_id(shrt.data(), shrt.size(), 8, &id), 0);
}

// Has no check of the queue in TearDown, unlike Codec: refusals here do raise errors, which the
// tests read and then clear.
class HeaderProtection : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ERR_clear_error();
  }
};

TEST_F(HeaderProtection, MasksOnlyTheProtectedBits) {
  auto rng = tsrl::test::seeded_rng();
  struct Suite {
    uint32_t id;
    size_t key_len;
  };
  constexpr Suite suites[] = {{kQuicHdrProtCipherAes128, 16},
                              {kQuicHdrProtCipherAes256, 32},
                              {kQuicHdrProtCipherChacha, 32}};
  for (const auto& s : suites) {
    SCOPED_TRACE(s.id);
    const Bytes key = tsrl::test::random_data(rng, s.key_len);
    QUIC_HDR_PROTECTOR hpr{};
    ASSERT_EQ(tsrl_quic_hdr_protector_init(&hpr, nullptr, nullptr, s.id, key.data(), key.size()),
              1);
    unsigned char changed_long = 0, changed_short = 0;
    for (int i = 0; i < 64; ++i) {
      // The low two bits are the packet-number length minus one, so i & 3 runs through lengths 1
      // to 4 in both the long and the short form.
      for (const unsigned char first : {static_cast<unsigned char>(0xc0 | (i & 3)),
                                        static_cast<unsigned char>(0x40 | (i & 3))}) {
        const Bytes sample = tsrl::test::random_data(rng, 16);
        unsigned char b = first;
        unsigned char pn[4] = {1, 2, 3, 4};
        ASSERT_EQ(tsrl_quic_hdr_protector_encrypt_fields(&hpr, sample.data(), 16, &b, pn), 1);
        // Gathers the bits that changed over 64 random samples for each form. A bit that is masked
        // stays unseen with a chance of 2^-64, so the exact comparison below tests both that the
        // protected bits change and that others do not.
        const unsigned char diff = b ^ first;
        (first & 0x80 ? changed_long : changed_short) |= diff;
        // Bytes beyond the packet-number length stay as they were.
        for (size_t j = (first & 3) + 1; j < 4; ++j) EXPECT_EQ(pn[j], j + 1);
        // Unmasks with the same sample. The first byte has to be restored before the packet
        // number, as it tells how many bytes were masked.
        ASSERT_EQ(tsrl_quic_hdr_protector_decrypt_fields(&hpr, sample.data(), 16, &b, pn), 1);
        EXPECT_EQ(b, first);
        EXPECT_EQ(to_hex(pn, 4), "01020304");
      }
    }
    // A long header protects four bits, the reserved bits and the packet-number length; a short
    // header protects the key phase as well, which makes five.
    EXPECT_EQ(changed_long, 0x0f);
    EXPECT_EQ(changed_short, 0x1f);
    // A sample one byte short is refused.
    unsigned char b = 0xc0, pn[4] = {};
    const Bytes sample(15, 1);
    EXPECT_EQ(tsrl_quic_hdr_protector_encrypt_fields(&hpr, sample.data(), 15, &b, pn), 0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
    // The refusal comes before the first byte is touched.
    EXPECT_EQ(b, 0xc0);
    ERR_clear_error();
    EXPECT_EQ(tsrl_quic_hdr_protector_decrypt_fields(&hpr, sample.data(), 15, &b, pn), 0);
    tsrl_quic_hdr_protector_cleanup(&hpr);
    // Cleanup resets both pointers, so a cleaned protector looks like one that was never set up.
    EXPECT_EQ(hpr.cipher, nullptr);
    EXPECT_EQ(hpr.cipher_ctx, nullptr);
    ERR_clear_error();
  }
}

TEST_F(HeaderProtection, InitRefuses) {
  // As long as the longest key length passed below, so that a wrong length does not read past it.
  const Bytes key(32, 7);
  QUIC_HDR_PROTECTOR hpr{};
  EXPECT_EQ(tsrl_quic_hdr_protector_init(&hpr, nullptr, nullptr, 4, key.data(), 16), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_UNSUPPORTED));
  ERR_clear_error();
  EXPECT_EQ(tsrl_quic_hdr_protector_init(&hpr, nullptr, nullptr, kQuicHdrProtCipherAes128,
                                         key.data(), 32),
            0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_EVP_LIB));
  // A failed init leaves nothing behind, which lets the same protector be passed to the next init
  // without a cleanup in between.
  EXPECT_EQ(hpr.cipher, nullptr);
  EXPECT_EQ(hpr.cipher_ctx, nullptr);
  ERR_clear_error();
  EXPECT_EQ(tsrl_quic_hdr_protector_init(&hpr, nullptr, nullptr, kQuicHdrProtCipherChacha,
                                         key.data(), 16),
            0);
  EXPECT_EQ(hpr.cipher_ctx, nullptr);
  ERR_clear_error();
}

}  // namespace
