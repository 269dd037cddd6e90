// The frames and transport parameters of RFC 9001 appendix A, read from the shared vectors: the
// client Initial's CRYPTO frame, the server Initial's ACK and CRYPTO frames, the short-header
// example's PING, and the transport parameters of the client's ClientHello, each decoded and
// encoded again to the published bytes.
#include <string>
#include <vector>

#include "rfc9001_payloads.h"
#include "ssl/quic/quic_wire.h"
#include "wire_support.h"

namespace tsrl::test::quic {
namespace {

class Rfc9001 : public WireTest {
 protected:
  void SetUp() override {
    WireTest::SetUp();
    if (rfc9001_path().empty()) GTEST_SKIP() << "no shared vectors (TESSREL_TEST_VECTORS)";
  }
};

TEST_F(Rfc9001, ClientInitialCryptoFrame) {
  const auto payload = rfc9001_block_after("## Client Initial {#sample-client-initial}");
  ASSERT_TRUE(payload.has_value());
  PACKET p = reader(*payload);
  TSRL_QUIC_FRAME_CRYPTO f{};
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_crypto(&p, 0, &f));
  EXPECT_EQ(f.offset, 0u);
  EXPECT_EQ(f.len, 241u);  // the ClientHello's 4-byte header and its 237-byte body
  EXPECT_EQ(PACKET_remaining(&p), 0u);
  EXPECT_EQ(f.data[0], 1);  // client_hello
  ASSERT_NE(tsrl_quic_wire_encode_frame_crypto(&w, &f), nullptr);
  EXPECT_EQ(written(), *payload);
  EXPECT_EQ(tsrl_quic_wire_get_encoded_frame_len_crypto_hdr(&f), 4u);
}

TEST_F(Rfc9001, ServerInitialAckAndCryptoFrames) {
  const auto payload = rfc9001_block_after("## Server Initial");
  ASSERT_TRUE(payload.has_value());
  PACKET p = reader(*payload);
  uint64_t total = 0;
  ASSERT_TRUE(tsrl_quic_wire_peek_frame_ack_num_ranges(&p, &total));
  EXPECT_EQ(total, 1u);
  std::vector<TSRL_QUIC_ACK_RANGE> r(4);
  TSRL_QUIC_FRAME_ACK ack{};
  ack.ack_ranges = r.data();
  ack.num_ack_ranges = r.size();
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_ack(&p, 3, &ack, &total));
  ASSERT_EQ(ack.num_ack_ranges, 1u);  // the client's Initial, packet 0
  EXPECT_EQ(r[0].start, 0u);
  EXPECT_EQ(r[0].end, 0u);
  EXPECT_EQ(ack.delay_time, 0u);
  EXPECT_EQ(ack.ecn_present, 0u);
  TSRL_QUIC_FRAME_CRYPTO f{};
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_crypto(&p, 0, &f));
  EXPECT_EQ(f.offset, 0u);
  EXPECT_EQ(f.len, 90u);
  EXPECT_EQ(f.data[0], 2);  // server_hello
  EXPECT_EQ(PACKET_remaining(&p), 0u);

  ASSERT_TRUE(tsrl_quic_wire_encode_frame_ack(&w, 3, &ack));
  ASSERT_NE(tsrl_quic_wire_encode_frame_crypto(&w, &f), nullptr);
  EXPECT_EQ(written(), *payload);
}

TEST_F(Rfc9001, ShortHeaderPing) {
  const auto payload = rfc9001_value("payload plaintext");
  ASSERT_TRUE(payload.has_value());
  PACKET p = reader(*payload);
  ASSERT_TRUE(tsrl_quic_wire_decode_frame_ping(&p));
  EXPECT_EQ(PACKET_remaining(&p), 0u);
  ASSERT_TRUE(tsrl_quic_wire_encode_frame_ping(&w));
  EXPECT_EQ(written(), *payload);
}

// Each parameter is decoded by its kind (RFC 9000 section 18.2) and written again.
TEST_F(Rfc9001, ClientTransportParameters) {
  const auto payload = rfc9001_block_after("## Client Initial {#sample-client-initial}");
  ASSERT_TRUE(payload.has_value());
  const auto params = client_hello_transport_params(payload->data() + 4, payload->size() - 4);
  ASSERT_TRUE(params.has_value());
  PACKET p = reader(*params);
  std::vector<uint64_t> ids;
  while (PACKET_remaining(&p) > 0) {
    uint64_t id = 0, v = 0;
    ASSERT_TRUE(tsrl_quic_wire_peek_transport_param(&p, &id));
    ids.push_back(id);
    if (id == 0x00 || id == 0x0f || id == 0x10) {
      QUIC_CONN_ID cid;
      ASSERT_TRUE(tsrl_quic_wire_decode_transport_param_cid(&p, &id, &cid));
      ASSERT_TRUE(tsrl_quic_wire_encode_transport_param_cid(&w, id, &cid));
      // The client's initial_source_connection_id is the Initial's destination id.
      EXPECT_EQ(to_hex(Bytes(cid.id, cid.id + cid.id_len)), "8394c8f03e515708");
    } else {
      ASSERT_TRUE(tsrl_quic_wire_decode_transport_param_int(&p, &id, &v)) << id;
      ASSERT_TRUE(tsrl_quic_wire_encode_transport_param_int(&w, id, v));
      if (id == 0x04) {
        EXPECT_EQ(v, kVlintMax);  // initial_max_data at its largest
      }
    }
  }
  // Data and stream limits, the idle timeout and the source id: each an integer in its shortest
  // form or an id, so the same bytes come back.
  EXPECT_EQ(ids, (std::vector<uint64_t>{0x04, 0x05, 0x07, 0x08, 0x01, 0x09, 0x0f, 0x06}));
  EXPECT_EQ(written(), *params);
}

}  // namespace
}  // namespace tsrl::test::quic
