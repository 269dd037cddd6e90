// The receive record layer on packets protected by ngtcp2's crypto helpers: for each suite and
// seeded random connection ids, packet numbers, payloads and secrets, a datagram of a Handshake
// and a 1-RTT packet whose payloads ngtcp2 sealed and whose headers it masked is read back with
// the same payloads; so is a 1-RTT packet under ngtcp2's updated secret (a key update), and a
// client Initial under ngtcp2's Initial secret of a random destination id.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ssl/quic/quic_initial_secret.h"
#include "support/ngtcp2_quic_crypto.h"
#include "support/quic_qrx_fixture.h"
#include "support/seed.h"

namespace {

namespace peer = tsrl::test::ngtcp2_peer;
using tsrl::test::Bytes;
using tsrl::test::QrxGot;
using tsrl::test::QuicPktSpec;
using tsrl::test::to_hex;

constexpr int kRounds = 30;

class Ngtcp2Qrx : public tsrl::test::QrxTest {
 protected:
  Bytes random_bytes(size_t n) {
    Bytes b(n);
    for (auto& c : b) c = static_cast<unsigned char>(rng_());
    return b;
  }

  // A packet as ngtcp2 protects it: our header encoder's header, ngtcp2's seal of the payload
  // and its mask over the first byte and the packet number.
  static Bytes peer_pkt(const peer::Suite& s, const peer::Keys& k, const QuicPktSpec& spec,
                        unsigned key_phase) {
    const Bytes hdr = tsrl::test::quic_pkt_header(spec, spec.payload.size() + 16, key_phase);
    EXPECT_FALSE(hdr.empty());
    const Bytes ct = peer::seal(s, k, spec.pn, hdr, spec.payload);
    Bytes pkt = hdr;
    pkt.insert(pkt.end(), ct.begin(), ct.end());
    const size_t pn_off = hdr.size() - spec.pn_len;
    const Bytes mask = peer::hp_mask(s, k.hp, pkt.data() + pn_off + 4);
    pkt[0] ^= mask[0] & ((pkt[0] & 0x80) != 0 ? 0x0f : 0x1f);
    for (size_t i = 0; i < spec.pn_len; ++i) pkt[pn_off + i] ^= mask[1 + i];
    return pkt;
  }

  std::mt19937_64 rng_ = tsrl::test::seeded_rng();
};

TEST_F(Ngtcp2Qrx, HandshakeAndOneRttPacketsOfEachSuite) {
  for (const peer::Suite& s : peer::kSuites) {
    SCOPED_TRACE(tsrl_qrl_get_suite_cipher_name(s.id));
    for (int round = 0; round < kRounds; ++round) {
      const size_t dcid_len = rng_() % (kQuicMaxConnIdLen + 1);
      const Bytes dcid = random_bytes(dcid_len);
      const uint64_t largest = rng_() % (uint64_t{1} << 40);
      const uint64_t pn = largest + 1 + rng_() % 100;
      SCOPED_TRACE(to_hex(dcid) + " pn " + std::to_string(pn));
      tsrl_qrx_free(qrx_);
      make_qrx(dcid_len, 32, largest);
      qrx_->largest_pn[kQuicPnSpaceHandshake] = largest;
      const size_t secret_len = tsrl_qrl_get_suite_secret_len(s.id);
      const Bytes hs_secret = random_bytes(secret_len), app_secret = random_bytes(secret_len);
      ASSERT_EQ(tsrl_qrx_provide_secret(qrx_, kQuicEncLevelHandshake, s.id, nullptr,
                                        hs_secret.data(), hs_secret.size()),
                1);
      ASSERT_EQ(tsrl_qrx_provide_secret(qrx_, kQuicEncLevel1Rtt, s.id, nullptr, app_secret.data(),
                                        app_secret.size()),
                1);
      tsrl_qrx_allow_1rtt_processing(qrx_);

      QuicPktSpec hs;
      hs.type = kQuicPktTypeHandshake;
      hs.dcid = dcid;
      hs.scid = random_bytes(rng_() % (kQuicMaxConnIdLen + 1));
      hs.pn = pn;
      hs.pn_len = static_cast<size_t>(tsrl_quic_wire_determine_pn_len(pn, largest));
      hs.payload = random_bytes(4 + rng_() % 600);
      QuicPktSpec app;
      app.type = kQuicPktType1Rtt;
      app.dcid = dcid;
      app.pn = pn + 1;
      app.pn_len = 4;
      app.payload = random_bytes(4 + rng_() % 600);
      Bytes dgram = peer_pkt(s, peer::keys_of(s, hs_secret), hs, 0);
      const Bytes app_pkt = peer_pkt(s, peer::keys_of(s, app_secret), app, 0);
      dgram.insert(dgram.end(), app_pkt.begin(), app_pkt.end());
      feed(dgram);

      // ngtcp2's next secret: the peer's first key update, with the key phase flipped.
      QuicPktSpec next = app;
      next.pn = pn + 2;
      next.payload = random_bytes(4 + rng_() % 100);
      // The header-protection key stays that of the first secret (RFC 9001 section 6).
      peer::Keys updated = peer::keys_of(s, peer::update_secret(s, app_secret));
      updated.hp = peer::keys_of(s, app_secret).hp;
      feed(peer_pkt(s, updated, next, 1));

      const std::vector<QrxGot> got = read_all();
      ASSERT_EQ(got.size(), 3u);
      EXPECT_EQ(got[0].type, kQuicPktTypeHandshake);
      EXPECT_EQ(got[0].pn, pn);
      EXPECT_EQ(to_hex(got[0].payload), to_hex(hs.payload));
      EXPECT_EQ(got[1].type, kQuicPktType1Rtt);
      EXPECT_EQ(got[1].pn, pn + 1);
      EXPECT_EQ(got[1].key_epoch, 0u);
      EXPECT_EQ(to_hex(got[1].payload), to_hex(app.payload));
      EXPECT_EQ(got[2].pn, pn + 2);
      EXPECT_EQ(got[2].key_epoch, 1u);
      EXPECT_EQ(to_hex(got[2].payload), to_hex(next.payload));
      EXPECT_EQ(tsrl_qrx_get_cur_forged_pkt_count(qrx_), 0u);
    }
  }
}

TEST_F(Ngtcp2Qrx, ClientInitialsOfRandomDestinationIds) {
  const peer::Suite& aes = peer::kSuites[0];
  for (int round = 0; round < kRounds; ++round) {
    const size_t len = 8 + rng_() % (kQuicMaxConnIdLen - 7);
    const Bytes id = random_bytes(len);
    SCOPED_TRACE(to_hex(id));
    ngtcp2_cid peer_cid{};
    peer_cid.datalen = len;
    std::memcpy(peer_cid.data, id.data(), len);
    Bytes rx_secret(32), tx_secret(32);
    ASSERT_EQ(
        ngtcp2_crypto_derive_initial_secrets(peer::kVersion1, rx_secret.data(), tx_secret.data(),
                                             nullptr, &peer_cid, NGTCP2_CRYPTO_SIDE_CLIENT),
        0);
    tsrl_qrx_free(qrx_);
    make_qrx(len);
    const QUIC_CONN_ID cid = tsrl::test::quic_conn_id(id);
    ASSERT_EQ(tsrl_quic_provide_initial_secret(ctx_, nullptr, &cid, 1, qrx_, nullptr), 1);
    QuicPktSpec s;
    s.type = kQuicPktTypeInitial;
    s.dcid = id;
    s.scid = random_bytes(rng_() % (kQuicMaxConnIdLen + 1));
    s.token = random_bytes(rng_() % 40);
    s.pn = rng_() % 200;
    s.pn_len = 1 + rng_() % 4;
    s.payload = random_bytes(1100 + rng_() % 50);
    feed(peer_pkt(aes, peer::keys_of(aes, tx_secret), s, 0));
    const std::vector<QrxGot> got = read_all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].pn, s.pn);
    EXPECT_EQ(to_hex(got[0].token), to_hex(s.token));
    EXPECT_EQ(to_hex(got[0].payload), to_hex(s.payload));
  }
}

}  // namespace
