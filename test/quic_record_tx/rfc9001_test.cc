// The protected packets of RFC 9001 appendix A, written by the layer from the published secrets,
// headers, packet numbers and frames: the client Initial (its frames padded to the payload its
// header's Length announces, which makes the 1200-byte datagram), the server Initial and the
// ChaCha20-Poly1305 short-header packet.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "quic_record_tx/qtx_fixture.h"
#include "quic_wire_pkt/rfc9001_text.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::Rfc9001Text;
using tsrl::test::to_hex;
using namespace tsrl::test::qtx;

class QtxRfc9001 : public QtxTest {
 protected:
  void SetUp() override {
    QtxTest::SetUp();
    const std::string path = Rfc9001Text::path();
    if (path.empty()) GTEST_SKIP() << "no shared vectors (TESSREL_TEST_VECTORS)";
    rfc_ = std::make_unique<Rfc9001Text>(path);
  }

  // Decodes a published unprotected header, followed by zeros up to the smallest protected
  // packet, since the decoder wants at least that much.
  static QUIC_PKT_HDR decode_hdr(Bytes raw, size_t short_cid_len) {
    if (raw.size() < kQuicMinValidPktLen) raw.resize(kQuicMinValidPktLen, 0);
    QUIC_PKT_HDR h{};
    PACKET p;
    EXPECT_EQ(PACKET_buf_init(&p, raw.data(), raw.size()), 1);
    EXPECT_EQ(tsrl_quic_wire_decode_pkt_hdr(&p, short_cid_len, 0, 1, &h, nullptr), 1);
    h.data = nullptr;
    h.token = nullptr;
    return h;
  }

  static uint64_t truncated_pn(const QUIC_PKT_HDR& h) {
    uint64_t pn = 0;
    for (unsigned i = 0; i < h.pn_len; ++i) pn = pn << 8 | h.pn[i];
    return pn;
  }

  bool provide_published(uint32_t level, uint32_t suite, const Bytes& secret) {
    return tsrl_qtx_provide_secret(qtx_.get(), level, suite, nullptr, secret.data(),
                                   secret.size()) == 1;
  }

  // Writes one packet alone in its datagram and returns the datagram.
  Bytes write_one(QUIC_PKT_HDR* hdr, const Bytes& frames, uint64_t pn) {
    TSRL_QTX_IOVEC iov{frames.data(), frames.size()};
    TSRL_QTX_PKT pkt{};
    pkt.hdr = hdr;
    pkt.iovec = &iov;
    pkt.num_iovec = 1;
    pkt.pn = pn;
    EXPECT_EQ(tsrl_qtx_write_pkt(qtx_.get(), &pkt), 1);
    const std::vector<Bytes> d = pop_all();
    EXPECT_EQ(d.size(), 1u);
    return d.empty() ? Bytes{} : d[0];
  }

  std::unique_ptr<Rfc9001Text> rfc_;
};

TEST_F(QtxRfc9001, ClientInitialIsThePublished1200Bytes) {
  ASSERT_TRUE(provide_published(kQuicEncLevelInitial, kQrlSuiteAes128Gcm,
                                rfc_->value("client_initial_secret")));
  QUIC_PKT_HDR hdr = decode_hdr(rfc_->block("packet number of 2"), 0);
  ASSERT_EQ(hdr.type, kQuicPktTypeInitial);
  // The Length field covers the packet number, the frames and the tag: the frames are padded to
  // what is left of it.
  size_t plain = 0;
  ASSERT_EQ(
      tsrl_qtx_calculate_plaintext_payload_len(qtx_.get(), kQuicEncLevelInitial, hdr.len, &plain),
      1);
  Bytes frames = rfc_->block("## Client Initial");
  ASSERT_LT(frames.size(), plain);
  frames.resize(plain, 0x00);  // PADDING frames
  const Bytes want = rfc_->block("The resulting protected packet is");
  const Bytes got = write_one(&hdr, frames, truncated_pn(hdr));
  EXPECT_EQ(got.size(), kQtxMinMdpl);
  EXPECT_EQ(to_hex(got), to_hex(want));
}

TEST_F(QtxRfc9001, ServerInitialIsThePublishedPacket) {
  ASSERT_TRUE(provide_published(kQuicEncLevelInitial, kQrlSuiteAes128Gcm,
                                rfc_->value("server_initial_secret")));
  QUIC_PKT_HDR hdr = decode_hdr(rfc_->block("for a packet number of 1"), 0);
  ASSERT_EQ(hdr.type, kQuicPktTypeInitial);
  ASSERT_EQ(hdr.pn_len, 2u);
  const Bytes frames = rfc_->block("## Server Initial");
  const Bytes want = rfc_->block("The final protected packet is then");
  EXPECT_EQ(to_hex(write_one(&hdr, frames, truncated_pn(hdr))), to_hex(want));
}

TEST_F(QtxRfc9001, ChaCha20ShortHeaderIsThePublishedPacket) {
  const size_t from = rfc_->at("## ChaCha20-Poly1305 Short Header Packet");
  ASSERT_TRUE(provide_published(kQuicEncLevel1Rtt, kQrlSuiteChacha20Poly1305,
                                rfc_->value("\nsecret\n", from)));
  QUIC_PKT_HDR hdr = decode_hdr(rfc_->value("unprotected header", from), 0);
  ASSERT_EQ(hdr.type, kQuicPktType1Rtt);
  ASSERT_EQ(hdr.dst_conn_id.id_len, 0u);
  // The whole packet number is given in decimal; the header carries its low bytes.
  const size_t pn_at = rfc_->at("\npn ", from);
  const std::string& text = rfc_->text();
  const uint64_t pn = std::strtoull(text.c_str() + text.find('=', pn_at) + 1, nullptr, 10);
  ASSERT_EQ(pn, 654360564u);
  ASSERT_EQ(pn & ((uint64_t{1} << (8 * hdr.pn_len)) - 1), truncated_pn(hdr));
  const Bytes frames = rfc_->value("payload plaintext", from);
  const Bytes want = rfc_->value("\npacket =", from);
  EXPECT_EQ(to_hex(write_one(&hdr, frames, pn)), to_hex(want));
}

}  // namespace
