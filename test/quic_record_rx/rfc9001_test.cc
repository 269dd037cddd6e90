// RFC 9001 appendix A read through the receive record layer from the published bytes: the
// client Initial (at a server), the server Initial (at a client) and the ChaCha20-Poly1305
// short-header packet give the published frames.
#include <gtest/gtest.h>

#include <memory>

#include "quic_wire_pkt/rfc9001_text.h"
#include "ssl/quic/quic_initial_secret.h"
#include "support/quic_qrx_fixture.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::from_hex;
using tsrl::test::QrxGot;
using tsrl::test::Rfc9001Text;
using tsrl::test::to_hex;

class QrxRfc9001 : public tsrl::test::QrxTest {
 protected:
  void SetUp() override {
    QrxTest::SetUp();
    const std::string path = Rfc9001Text::path();
    if (path.empty()) GTEST_SKIP() << "no shared vectors (TESSREL_TEST_VECTORS)";
    rfc_ = std::make_unique<Rfc9001Text>(path);
  }

  // The Initial keys of the appendix's connection id, as the given side receives.
  void initial_keys(int is_server) {
    const QUIC_CONN_ID cid = tsrl::test::quic_conn_id(from_hex("8394c8f03e515708"));
    ASSERT_EQ(tsrl_quic_provide_initial_secret(ctx_, nullptr, &cid, is_server, qrx_, nullptr), 1);
  }

  std::unique_ptr<Rfc9001Text> rfc_;
};

TEST_F(QrxRfc9001, ClientInitialAtTheServer) {
  make_qrx(8);
  initial_keys(1);
  const Bytes packet = rfc_->block("The resulting protected packet is");
  ASSERT_EQ(packet.size(), 1200u);
  Bytes frames = rfc_->block("contains the following CRYPTO frame");
  frames.resize(1162, 0);  // and PADDING frames to 1162 bytes
  feed(packet);
  const std::vector<QrxGot> got = read_all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, kQuicPktTypeInitial);
  EXPECT_EQ(got[0].pn, 2u);
  EXPECT_EQ(to_hex(got[0].dcid), "8394c8f03e515708");
  EXPECT_EQ(to_hex(got[0].payload), to_hex(frames));
  EXPECT_EQ(got[0].datagram_len, 1200u);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(QrxRfc9001, ServerInitialAtTheClient) {
  make_qrx(8);
  initial_keys(0);
  const Bytes packet = rfc_->block("The final protected packet is then");
  const Bytes frames = rfc_->block("The server sends the following payload");
  feed(packet);
  const std::vector<QrxGot> got = read_all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, kQuicPktTypeInitial);
  EXPECT_EQ(got[0].pn, 1u);
  EXPECT_EQ(to_hex(got[0].payload), to_hex(frames));
}

// A server's Initial that arrives before the client has its Initial keys waits for them, and
// installing the keys from the connection id reads it.
TEST_F(QrxRfc9001, ServerInitialBeforeTheKeys) {
  make_qrx(8);
  feed(rfc_->block("The final protected packet is then"));
  EXPECT_TRUE(read_all().empty());
  EXPECT_EQ(qrx_->num_deferred, 1u);
  initial_keys(0);
  const std::vector<QrxGot> got = read_all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].pn, 1u);
  EXPECT_EQ(to_hex(got[0].payload), to_hex(rfc_->block("The server sends the following payload")));
  EXPECT_EQ(qrx_->num_deferred, 0u);
}

TEST_F(QrxRfc9001, ChachaShortHeaderPacket) {
  // The packet number is sent in 3 bytes; the receiver has seen the one before it.
  const size_t chacha = rfc_->at("## ChaCha20-Poly1305 Short Header Packet");
  make_qrx(0, 32, 654360563);
  const Bytes secret = rfc_->value("\nsecret", chacha);
  ASSERT_EQ(tsrl_qrx_provide_secret(qrx_, kQuicEncLevel1Rtt, kQrlSuiteChacha20Poly1305, nullptr,
                                    secret.data(), secret.size()),
            1);
  tsrl_qrx_allow_1rtt_processing(qrx_);
  feed(rfc_->value("packet =", chacha));
  const std::vector<QrxGot> got = read_all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, kQuicPktType1Rtt);
  EXPECT_EQ(got[0].pn, 654360564u);
  EXPECT_EQ(to_hex(got[0].payload), to_hex(rfc_->value("payload plaintext", chacha)));
  EXPECT_EQ(got[0].key_epoch, 0u);
}

}  // namespace
