// QUIC packet-protection keys against ngtcp2's crypto helpers (over GnuTLS), on seeded random
// inputs: the Initial keys, IVs and header-protection keys of both sides for random destination
// connection ids, and for each suite the keys of a traffic secret and of the secrets its key
// updates lead to. Keys are compared by sealing one packet with ours and with ngtcp2's
// encryption under its key.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "ssl/quic/quic_initial_secret.h"
#include "ssl/quic/quic_record_shared.h"
#include "support/hex.h"
#include "support/ngtcp2_quic_crypto.h"
#include "support/opener_fixture.h"
#include "support/quic_layers.h"
#include "support/quic_levels.h"
#include "support/seed.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::hp_mask;
using tsrl::test::quic_seal;
using tsrl::test::QuicLevelSet;
using tsrl::test::slot_iv;
using tsrl::test::to_hex;

namespace peer = tsrl::test::ngtcp2_peer;
using PeerSuite = peer::Suite;
using PeerKeys = peer::Keys;
constexpr auto& kPeerSuites = peer::kSuites;
constexpr uint32_t kVersion1 = peer::kVersion1;
constexpr int kRounds = 40;

class Ngtcp2Keys : public tsrl::test::LibCtxTest {
 protected:
  // A level's header protector against ngtcp2's under the key it derived.
  void expect_hp(const PeerSuite& s, TSRL_QRL_ENC_LEVEL& el, const PeerKeys& k) {
    const Bytes sample = random_bytes(NGTCP2_HP_SAMPLELEN);
    EXPECT_EQ(to_hex(hp_mask(el, sample)),
              to_hex(tsrl::test::short_hdr_mask(peer::hp_mask(s, k.hp, sample.data()))));
  }

  // One slot of a level against ngtcp2's keys of a secret.
  void expect_slot(const PeerSuite& s, const TSRL_QRL_ENC_LEVEL& el, size_t slot,
                   const PeerKeys& k) const {
    EXPECT_EQ(to_hex(slot_iv(el, slot)), to_hex(k.iv));
    EXPECT_EQ(to_hex(quic_seal(el, slot, kPn, kHdr, kProbe)),
              to_hex(peer::seal(s, k, kPn, kHdr, kProbe)));
  }

  Bytes random_bytes(size_t n) {
    Bytes b(n);
    for (auto& c : b) c = static_cast<unsigned char>(rng_());
    return b;
  }

  static constexpr uint64_t kPn = 0x1234567;
  const Bytes kHdr = tsrl::test::from_hex("c3000000010811");
  const Bytes kProbe = tsrl::test::from_hex("0600404601000042030311223344556677");
  std::mt19937_64 rng_ = tsrl::test::seeded_rng();
};

TEST_F(Ngtcp2Keys, InitialKeysOfRandomConnectionIds) {
  const PeerSuite& aes = kPeerSuites[0];
  for (int round = 0; round < kRounds; ++round) {
    const size_t len = 1 + rng_() % kQuicMaxConnIdLen;
    const Bytes id = random_bytes(len);
    SCOPED_TRACE(to_hex(id));
    ngtcp2_cid peer_cid{};
    peer_cid.datalen = len;
    std::memcpy(peer_cid.data, id.data(), len);
    QUIC_CONN_ID cid{};
    cid.id_len = static_cast<unsigned char>(len);
    std::memcpy(cid.id, id.data(), len);
    for (int is_server = 0; is_server <= 1; ++is_server) {
      SCOPED_TRACE(is_server ? "server" : "client");
      Bytes rx_secret(32), tx_secret(32);
      ASSERT_EQ(ngtcp2_crypto_derive_initial_secrets(
                    kVersion1, rx_secret.data(), tx_secret.data(), nullptr, &peer_cid,
                    is_server ? NGTCP2_CRYPTO_SIDE_SERVER : NGTCP2_CRYPTO_SIDE_CLIENT),
                0);
      tsrl::test::QuicRecordLayers layers(ctx_);
      ASSERT_TRUE(layers.ok());
      ASSERT_EQ(
          tsrl_quic_provide_initial_secret(ctx_, nullptr, &cid, is_server, layers.qrx, layers.qtx),
          1);
      for (auto [set, secret] :
           {std::pair{layers.rx(), &rx_secret}, std::pair{layers.tx(), &tx_secret}}) {
        const PeerKeys k = peer::keys_of(aes, *secret);
        TSRL_QRL_ENC_LEVEL& el = set->el[kQuicEncLevelInitial];
        expect_hp(aes, el, k);
        expect_slot(aes, el, 0, k);
      }
    }
  }
}

// The sending level swaps to each next epoch's key; the receiving level has the next epoch's
// key ready in its other slot and, after the update, its end and the cooldown, the one after.
TEST_F(Ngtcp2Keys, KeyUpdatesOfRandomSecretsForEachSuite) {
  for (const PeerSuite& s : kPeerSuites) {
    SCOPED_TRACE(tsrl_qrl_get_suite_cipher_name(s.id));
    for (int round = 0; round < kRounds / 4; ++round) {
      const Bytes s0 = random_bytes(tsrl_qrl_get_suite_secret_len(s.id));
      const Bytes s1 = peer::update_secret(s, s0), s2 = peer::update_secret(s, s1),
                  s3 = peer::update_secret(s, s2);
      const PeerKeys k0 = peer::keys_of(s, s0), k1 = peer::keys_of(s, s1),
                     k2 = peer::keys_of(s, s2);

      QuicLevelSet tx;
      ASSERT_EQ(tsrl_qrl_enc_level_set_provide_secret(tx.get(), ctx_, nullptr, kQuicEncLevel1Rtt,
                                                      s.id, nullptr, s0.data(), s0.size(), 0, 1),
                1);
      TSRL_QRL_ENC_LEVEL& t = tx[kQuicEncLevel1Rtt];
      expect_hp(s, t, k0);
      expect_slot(s, t, 0, k0);
      EXPECT_EQ(to_hex(t.ku, s1.size()), to_hex(s1));
      ASSERT_EQ(tsrl_qrl_enc_level_set_key_update(tx.get(), kQuicEncLevel1Rtt), 1);
      expect_slot(s, t, 0, k1);
      EXPECT_EQ(to_hex(t.ku, s2.size()), to_hex(s2));
      ASSERT_EQ(tsrl_qrl_enc_level_set_key_update(tx.get(), kQuicEncLevel1Rtt), 1);
      expect_slot(s, t, 0, k2);
      EXPECT_EQ(to_hex(t.ku, s3.size()), to_hex(s3));
      expect_hp(s, t, k0);

      QuicLevelSet rx;
      ASSERT_EQ(tsrl_qrl_enc_level_set_provide_secret(rx.get(), ctx_, nullptr, kQuicEncLevel1Rtt,
                                                      s.id, nullptr, s0.data(), s0.size(), 0, 0),
                1);
      TSRL_QRL_ENC_LEVEL& r = rx[kQuicEncLevel1Rtt];
      expect_slot(s, r, 0, k0);
      expect_slot(s, r, 1, k1);
      EXPECT_EQ(to_hex(r.ku, s2.size()), to_hex(s2));
      ASSERT_EQ(tsrl_qrl_enc_level_set_key_update(rx.get(), kQuicEncLevel1Rtt), 1);
      ASSERT_EQ(tsrl_qrl_enc_level_set_key_update_done(rx.get(), kQuicEncLevel1Rtt), 1);
      ASSERT_EQ(tsrl_qrl_enc_level_set_key_cooldown_done(rx.get(), kQuicEncLevel1Rtt), 1);
      expect_slot(s, r, 0, k2);
      expect_slot(s, r, 1, k1);
      EXPECT_EQ(to_hex(r.ku, s3.size()), to_hex(s3));
    }
  }
}

}  // namespace
