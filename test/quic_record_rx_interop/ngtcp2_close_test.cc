// A server's Initial CONNECTION_CLOSE as ngtcp2 writes it when it refuses a client before keeping
// any state: protected under the Initial keys of the client's first destination id, it is read
// back by a client's receive record layer, and its frame gives the error code and reason sent.
#include <gtest/gtest.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <cstring>
#include <random>
#include <string>

#include "ssl/quic/quic_initial_secret.h"
#include "ssl/quic/quic_wire.h"
#include "support/quic_qrx_fixture.h"
#include "support/seed.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::QrxGot;
using tsrl::test::to_hex;

constexpr uint32_t kVersion1 = 1;

ngtcp2_cid peer_cid(const Bytes& b) {
  ngtcp2_cid c{};
  c.datalen = b.size();
  if (!b.empty()) std::memcpy(c.data, b.data(), b.size());
  return c;
}

class Ngtcp2Close : public tsrl::test::QrxTest {
 protected:
  Bytes random_bytes(size_t n) {
    Bytes b(n);
    for (auto& c : b) c = static_cast<unsigned char>(rng_());
    return b;
  }
  std::mt19937_64 rng_ = tsrl::test::seeded_rng();
};

TEST_F(Ngtcp2Close, InitialConnectionCloseOfRandomIdsCodesAndReasons) {
  for (int round = 0; round < 30; ++round) {
    // The client's first destination id (the server's Initial keys come from it) and its own id.
    const Bytes odcid = random_bytes(8 + rng_() % (kQuicMaxConnIdLen - 7));
    const Bytes client_id = random_bytes(rng_() % (kQuicMaxConnIdLen + 1));
    const uint64_t code = rng_() % 2 ? rng_() % 0x20 : rng_() & ((uint64_t{1} << 62) - 1);
    std::string reason(rng_() % 60, ' ');
    for (char& c : reason) c = static_cast<char>('a' + rng_() % 26);
    SCOPED_TRACE(to_hex(odcid) + " code " + std::to_string(code));

    const ngtcp2_cid dcid = peer_cid(client_id), scid = peer_cid(odcid);
    Bytes dgram(1500);
    const ngtcp2_ssize n = ngtcp2_crypto_write_connection_close(
        dgram.data(), dgram.size(), kVersion1, &dcid, &scid, code,
        reinterpret_cast<const uint8_t*>(reason.data()), reason.size());
    ASSERT_GT(n, 0);
    dgram.resize(static_cast<size_t>(n));

    tsrl_qrx_free(qrx_);
    make_qrx(client_id.size());
    const QUIC_CONN_ID first = tsrl::test::quic_conn_id(odcid);
    ASSERT_EQ(tsrl_quic_provide_initial_secret(ctx_, nullptr, &first, 0, qrx_, nullptr), 1);
    feed(dgram);
    const std::vector<QrxGot> got = read_all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, kQuicPktTypeInitial);
    EXPECT_EQ(to_hex(got[0].dcid), to_hex(client_id));
    EXPECT_TRUE(got[0].token.empty());

    PACKET pkt;
    ASSERT_EQ(PACKET_buf_init(&pkt, got[0].payload.data(), got[0].payload.size()), 1);
    uint64_t type = 0;
    ASSERT_EQ(tsrl_quic_wire_peek_frame_header(&pkt, &type, nullptr), 1);
    ASSERT_EQ(type, uint64_t{kQuicFrameTypeConnCloseTransport});
    TSRL_QUIC_FRAME_CONN_CLOSE f{};
    ASSERT_EQ(tsrl_quic_wire_decode_frame_conn_close(&pkt, &f), 1);
    EXPECT_EQ(f.is_app, 0u);
    EXPECT_EQ(f.error_code, code);
    EXPECT_EQ(std::string(f.reason, f.reason_len), reason);
    // Whatever follows is padding.
    (void)tsrl_quic_wire_decode_padding(&pkt);
    EXPECT_EQ(PACKET_remaining(&pkt), 0u);
    EXPECT_EQ(tsrl_qrx_get_cur_forged_pkt_count(qrx_), 0u);
  }
}

}  // namespace
