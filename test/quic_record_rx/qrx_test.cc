// The receive record layer on packets sealed with the sending side's keys: coalesced packets,
// deferral until keys arrive (and its limit), discarded levels, the datagram's destination id
// and packet-type rules, late validation of duplicates, reordering, the peer's key update, forged
// packets and the integrity limit, the packet records' references and the counters.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "host/fake.h"
#include "internal/runtime.h"
#include "support/quic_qrx_fixture.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::concat;
using tsrl::test::from_hex;
using tsrl::test::QrxGot;
using tsrl::test::QuicPktSpec;
using tsrl::test::to_hex;

const Bytes kDcid = from_hex("0102030405060708");
const Bytes kScid = from_hex("a1a2a3a4");

Bytes payload(size_t n, unsigned char seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed + i * 13);
  return b;
}

QuicPktSpec initial(uint64_t pn, const Bytes& body, const Bytes& token = {}) {
  QuicPktSpec s;
  s.type = kQuicPktTypeInitial;
  s.dcid = kDcid;
  s.scid = kScid;
  s.pn = pn;
  s.payload = body;
  s.token = token;
  return s;
}
QuicPktSpec handshake(uint64_t pn, const Bytes& body) {
  QuicPktSpec s = initial(pn, body);
  s.type = kQuicPktTypeHandshake;
  return s;
}
QuicPktSpec one_rtt(uint64_t pn, const Bytes& body, size_t pn_len = 4) {
  QuicPktSpec s;
  s.type = kQuicPktType1Rtt;
  s.dcid = kDcid;
  s.pn = pn;
  s.pn_len = pn_len;
  s.payload = body;
  return s;
}

class Qrx : public tsrl::test::QrxTest {
 protected:
  // The three levels a handshake uses, one suite each.
  void all_keys() {
    keys(kQuicEncLevelInitial, kQrlSuiteAes128Gcm);
    keys(kQuicEncLevelHandshake, kQrlSuiteAes256Gcm);
    keys(kQuicEncLevel1Rtt, kQrlSuiteChacha20Poly1305);
    tsrl_qrx_allow_1rtt_processing(qrx_);
  }

  // The entries the demultiplexer holds again.
  size_t demux_free() const { return demux_->urx_free.num; }
};

TEST_F(Qrx, CoalescedPacketsOfThreeLevelsComeOutInOrder) {
  make_qrx(kDcid.size());
  all_keys();
  const Bytes p0 = payload(40, 1), p1 = payload(50, 2), p2 = payload(60, 3);
  const Bytes token = from_hex("746f6b656e");
  const Bytes dgram =
      concat({pkt(0, initial(7, p0, token)), pkt(1, handshake(3, p1)), pkt(3, one_rtt(11, p2))});
  feed(dgram);
  EXPECT_EQ(tsrl_qrx_unprocessed_read_pending(qrx_), 1);
  const std::vector<QrxGot> got = read_all();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].type, kQuicPktTypeInitial);
  EXPECT_EQ(got[0].pn, 7u);
  EXPECT_EQ(to_hex(got[0].payload), to_hex(p0));
  EXPECT_EQ(to_hex(got[0].token), to_hex(token));
  EXPECT_EQ(got[1].type, kQuicPktTypeHandshake);
  EXPECT_EQ(got[1].pn, 3u);
  EXPECT_EQ(to_hex(got[1].payload), to_hex(p1));
  EXPECT_EQ(got[2].type, kQuicPktType1Rtt);
  EXPECT_EQ(got[2].pn, 11u);
  EXPECT_EQ(to_hex(got[2].payload), to_hex(p2));
  EXPECT_EQ(to_hex(got[2].dcid), to_hex(kDcid));
  for (const QrxGot& g : got) {
    EXPECT_EQ(g.datagram_len, dgram.size());
    EXPECT_EQ(g.key_epoch, 0u);
  }
  EXPECT_EQ(qrx_->largest_pn[kQuicPnSpaceInitial], 7u);
  EXPECT_EQ(qrx_->largest_pn[kQuicPnSpaceHandshake], 3u);
  EXPECT_EQ(qrx_->largest_pn[kQuicPnSpaceApp], 11u);
  EXPECT_EQ(tsrl_qrx_get_bytes_received(qrx_, 1), dgram.size());
  EXPECT_EQ(tsrl_qrx_get_bytes_received(qrx_, 0), 0u);
  // The datagram went back to the demultiplexer.
  EXPECT_EQ(tsrl_qrx_unprocessed_read_pending(qrx_), 0);
  EXPECT_EQ(demux_free(), 1u);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(Qrx, APacketWaitsForItsKeysAndTheOthersAreNotReturnedTwice) {
  make_qrx(kDcid.size());
  keys(kQuicEncLevelInitial, kQrlSuiteAes128Gcm);
  // The sender has Handshake keys the receiver does not have yet.
  const Bytes hs = tsrl::test::QrxTest::secret_for(1, kQrlSuiteAes128Gcm);
  ASSERT_EQ(tsrl_qrl_enc_level_set_provide_secret(tx_.get(), ctx_, nullptr, 1, kQrlSuiteAes128Gcm,
                                                  nullptr, hs.data(), hs.size(), 0, 1),
            1);
  const Bytes p0 = payload(30, 4), p1 = payload(30, 5);
  feed(concat({pkt(0, initial(0, p0)), pkt(1, handshake(0, p1))}));
  std::vector<QrxGot> got = read_all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, kQuicPktTypeInitial);
  EXPECT_EQ(qrx_->num_deferred, 1u);
  EXPECT_EQ(tsrl_qrx_unprocessed_read_pending(qrx_), 1);
  EXPECT_EQ(demux_free(), 0u);

  ASSERT_EQ(tsrl_qrx_provide_secret(qrx_, 1, kQrlSuiteAes128Gcm, nullptr, hs.data(), hs.size()), 1);
  got = read_all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, kQuicPktTypeHandshake);
  EXPECT_EQ(to_hex(got[0].payload), to_hex(p1));
  EXPECT_EQ(qrx_->num_deferred, 0u);
  EXPECT_EQ(tsrl_qrx_unprocessed_read_pending(qrx_), 0);
  EXPECT_EQ(demux_free(), 1u);
}

TEST_F(Qrx, OneRttPacketsWaitUntilOneRttProcessingIsAllowed) {
  make_qrx(kDcid.size());
  keys(kQuicEncLevel1Rtt, kQrlSuiteAes128Gcm);
  const Bytes body = payload(25, 6);
  feed(pkt(3, one_rtt(1, body)));
  EXPECT_TRUE(read_all().empty());
  EXPECT_EQ(qrx_->num_deferred, 1u);
  tsrl_qrx_allow_1rtt_processing(qrx_);
  const std::vector<QrxGot> got = read_all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(to_hex(got[0].payload), to_hex(body));
}

TEST_F(Qrx, AtMostTheMaximumOfDatagramsIsDeferred) {
  make_qrx(kDcid.size(), 32);
  const Bytes hs = secret_for(1, kQrlSuiteAes128Gcm);
  ASSERT_EQ(tsrl_qrl_enc_level_set_provide_secret(tx_.get(), ctx_, nullptr, 1, kQrlSuiteAes128Gcm,
                                                  nullptr, hs.data(), hs.size(), 0, 1),
            1);
  for (uint64_t i = 0; i < 33; ++i) feed(pkt(1, handshake(i, payload(20, 7))));
  EXPECT_TRUE(read_all().empty());
  EXPECT_EQ(qrx_->num_deferred, 32u);
  EXPECT_EQ(qrx_->urx_deferred.num, 32u);
  EXPECT_EQ(demux_free(), 1u);  // the 33rd was released unprocessed
  ASSERT_EQ(tsrl_qrx_provide_secret(qrx_, 1, kQrlSuiteAes128Gcm, nullptr, hs.data(), hs.size()), 1);
  const std::vector<QrxGot> got = read_all();
  ASSERT_EQ(got.size(), 32u);
  for (uint64_t i = 0; i < 32; ++i) EXPECT_EQ(got[i].pn, i);
  EXPECT_EQ(qrx_->num_deferred, 0u);
  EXPECT_EQ(demux_free(), 33u);
}

TEST_F(Qrx, PacketsOfADiscardedLevelAreDropped) {
  make_qrx(kDcid.size());
  keys(kQuicEncLevelInitial, kQrlSuiteAes128Gcm);
  const Bytes hs = secret_for(1, kQrlSuiteAes128Gcm);
  ASSERT_EQ(tsrl_qrl_enc_level_set_provide_secret(tx_.get(), ctx_, nullptr, 1, kQrlSuiteAes128Gcm,
                                                  nullptr, hs.data(), hs.size(), 0, 1),
            1);
  feed(pkt(1, handshake(0, payload(20, 8))));
  EXPECT_TRUE(read_all().empty());
  EXPECT_EQ(qrx_->num_deferred, 1u);
  // The level goes before its keys came: when the deferred datagram is looked at again (new keys
  // elsewhere), its packet is dropped and the datagram released.
  ASSERT_EQ(tsrl_qrx_discard_enc_level(qrx_, kQuicEncLevelHandshake), 1);
  keys(kQuicEncLevel1Rtt, kQrlSuiteAes128Gcm);
  EXPECT_TRUE(read_all().empty());
  EXPECT_EQ(qrx_->num_deferred, 0u);
  EXPECT_EQ(tsrl_qrx_unprocessed_read_pending(qrx_), 0);
  EXPECT_EQ(demux_free(), 1u);
  // A packet arriving after the discard is dropped at once.
  keys(kQuicEncLevelInitial, kQrlSuiteAes128Gcm);
  ASSERT_EQ(tsrl_qrx_discard_enc_level(qrx_, kQuicEncLevelInitial), 1);
  feed(pkt(0, initial(1, payload(20, 9))));
  EXPECT_TRUE(read_all().empty());
  EXPECT_EQ(qrx_->num_deferred, 0u);
  // And a discarded level takes no keys again.
  const Bytes s = secret_for(0, kQrlSuiteAes128Gcm);
  EXPECT_EQ(tsrl_qrx_provide_secret(qrx_, 0, kQrlSuiteAes128Gcm, nullptr, s.data(), s.size()), 0);
  ERR_clear_error();
}

TEST_F(Qrx, LaterPacketsMustShareTheFirstDestinationIdAndTypeRules) {
  make_qrx(kDcid.size());
  all_keys();
  const Bytes a = payload(20, 10), b = payload(20, 11);
  QuicPktSpec other = handshake(1, b);
  other.dcid = from_hex("0807060504030201");
  // The second packet names another connection: dropped, the first returned.
  feed(concat({pkt(0, initial(0, a)), pkt(1, other)}));
  std::vector<QrxGot> got = read_all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(to_hex(got[0].payload), to_hex(a));
  // A Version Negotiation packet after another packet is dropped.
  const Bytes vn = concat({from_hex("c000000000"), Bytes{static_cast<unsigned char>(kDcid.size())},
                           kDcid, from_hex("00"), from_hex("00000001")});
  feed(concat({pkt(0, initial(1, a)), vn}));
  got = read_all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, kQuicPktTypeInitial);
  // First in its datagram, it is handed on as it is.
  feed(vn);
  got = read_all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, kQuicPktTypeVersionNeg);
  EXPECT_EQ(got[0].pn, kQuicPnInvalid);
  EXPECT_EQ(to_hex(got[0].payload), "00000001");
  // 0-RTT is never taken; a packet of another version ends the datagram.
  QuicPktSpec zero = initial(2, a);
  zero.type = kQuicPktType0Rtt;
  Bytes v2pkt = pkt(0, initial(3, a));
  v2pkt[4] = 2;  // the version field's last byte
  feed(concat({pkt(0, zero), pkt(0, initial(4, b))}));
  got = read_all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].pn, 4u);
  feed(concat({v2pkt, pkt(0, initial(5, b))}));
  EXPECT_TRUE(read_all().empty());
}

TEST_F(Qrx, ARetryIsHandedOnWithItsBody) {
  make_qrx(kDcid.size());
  // RFC 9001 appendix A.4's shape: header, token, 16-byte integrity tag.
  const Bytes retry =
      from_hex("ff000000010008f067a5502a4262b5746f6b656e04a265ba2eff4d829058fb3f0f2496ba");
  feed(retry);
  const std::vector<QrxGot> got = read_all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, kQuicPktTypeRetry);
  EXPECT_EQ(got[0].pn, kQuicPnInvalid);
  EXPECT_EQ(to_hex(got[0].payload), "746f6b656e04a265ba2eff4d829058fb3f0f2496ba");
}

TEST_F(Qrx, LateValidationRejectsDuplicatesAndSeesTheSpace) {
  make_qrx(kDcid.size());
  all_keys();
  struct Seen {
    std::vector<std::pair<uint64_t, int>> calls;
  } seen;
  tsrl_qrx_set_late_validation_cb(
      qrx_,
      [](uint64_t pn, int space, void* arg) {
        auto* s = static_cast<Seen*>(arg);
        for (const auto& c : s->calls)
          if (c.first == pn && c.second == space) return 0;
        s->calls.emplace_back(pn, space);
        return 1;
      },
      &seen);
  const Bytes a = payload(20, 12);
  const Bytes p = pkt(1, handshake(5, a));
  feed(p);
  feed(p);
  feed(pkt(0, initial(5, a)));  // the same number in another space is no duplicate
  const std::vector<QrxGot> got = read_all();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].type, kQuicPktTypeHandshake);
  EXPECT_EQ(got[1].type, kQuicPktTypeInitial);
  ASSERT_EQ(seen.calls.size(), 2u);
  EXPECT_EQ(seen.calls[0].second, static_cast<int>(kQuicPnSpaceHandshake));
  EXPECT_EQ(seen.calls[1].second, static_cast<int>(kQuicPnSpaceInitial));
}

TEST_F(Qrx, ReorderedPacketsKeepTheirNumbersAndTruncatedOnesAreReconstructed) {
  make_qrx(kDcid.size());
  all_keys();
  feed(pkt(3, one_rtt(300, payload(20, 1))));
  feed(pkt(3, one_rtt(290, payload(20, 2), 1)));  // below the largest: one byte 0x22
  feed(pkt(3, one_rtt(301, payload(20, 3), 1)));
  feed(pkt(3, one_rtt(299, payload(20, 4), 2)));
  const std::vector<QrxGot> got = read_all();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].pn, 300u);
  EXPECT_EQ(got[1].pn, 290u);
  EXPECT_EQ(got[2].pn, 301u);
  EXPECT_EQ(got[3].pn, 299u);
  EXPECT_EQ(to_hex(got[3].payload), to_hex(payload(20, 4)));
  EXPECT_EQ(qrx_->largest_pn[kQuicPnSpaceApp], 301u);
}

TEST_F(Qrx, AForgedPacketIsDroppedAndCountedWithoutChangingState) {
  make_qrx(kDcid.size());
  all_keys();
  feed(pkt(3, one_rtt(10, payload(20, 1))));
  ASSERT_EQ(read_all().size(), 1u);
  // A bad tag on a higher number, and one with the flipped key phase: no packet, no new largest
  // number, no key update.
  int updates = 0;
  tsrl_qrx_set_key_update_cb(
      qrx_, [](uint64_t, void* arg) { ++*static_cast<int*>(arg); }, &updates);
  Bytes bad = pkt(3, one_rtt(50, payload(20, 2)));
  bad.back() ^= 1;
  QuicPktSpec flipped = one_rtt(51, payload(20, 3));
  flipped.key_phase = 1;  // under the current key, not the next one
  Bytes bad_phase = pkt(3, flipped);
  feed(bad);
  feed(bad_phase);
  EXPECT_TRUE(read_all().empty());
  EXPECT_EQ(tsrl_qrx_get_cur_forged_pkt_count(qrx_), 2u);
  EXPECT_EQ(qrx_->largest_pn[kQuicPnSpaceApp], 10u);
  EXPECT_EQ(tsrl_qrx_get_key_epoch(qrx_), 0u);
  EXPECT_EQ(qrx_->el_set.el[3].state, kQrlElStateProvNormal);
  EXPECT_EQ(updates, 0);
  EXPECT_EQ(ERR_peek_error(), 0u);
  // A payload no longer than the tag is no packet; it is not counted as forged.
  QuicPktSpec empty = one_rtt(12, {});
  feed(pkt(3, empty));
  EXPECT_TRUE(read_all().empty());
  EXPECT_EQ(tsrl_qrx_get_cur_forged_pkt_count(qrx_), 2u);
  // Good packets still come through.
  feed(pkt(3, one_rtt(11, payload(20, 4))));
  EXPECT_EQ(read_all().size(), 1u);
}

// RFC 9001 section 6.6: once the forged count (of the whole connection) reaches the integrity
// limit of a level's suite, nothing is opened at that level any more.
TEST_F(Qrx, AtTheIntegrityLimitNothingIsOpened) {
  struct Case {
    uint32_t suite;
    uint64_t limit;
  };
  for (const Case c :
       {Case{kQrlSuiteAes128Gcm, uint64_t{1} << 52}, Case{kQrlSuiteAes256Gcm, uint64_t{1} << 52},
        Case{kQrlSuiteChacha20Poly1305, uint64_t{1} << 36}}) {
    SCOPED_TRACE(c.suite);
    tsrl_qrx_free(qrx_);
    make_qrx(kDcid.size());
    EXPECT_EQ(tsrl_qrx_get_max_forged_pkt_count(qrx_, 3), ~uint64_t{0});
    keys(kQuicEncLevel1Rtt, c.suite);
    keys(kQuicEncLevelInitial, kQrlSuiteAes128Gcm);
    tsrl_qrx_allow_1rtt_processing(qrx_);
    EXPECT_EQ(tsrl_qrx_get_max_forged_pkt_count(qrx_, 3), c.limit);
    EXPECT_EQ(tsrl_qrx_get_max_forged_pkt_count(qrx_, 0), uint64_t{1} << 52);
    EXPECT_EQ(tsrl_qrx_get_max_forged_pkt_count(qrx_, 1), ~uint64_t{0});
    qrx_->forged_pkt_count = c.limit - 2;
    feed(pkt(3, one_rtt(1, payload(20, 1))));
    EXPECT_EQ(read_all().size(), 1u);
    Bytes bad = pkt(3, one_rtt(2, payload(20, 2)));
    bad.back() ^= 0x80;
    feed(bad);
    EXPECT_TRUE(read_all().empty());
    EXPECT_EQ(tsrl_qrx_get_cur_forged_pkt_count(qrx_), c.limit - 1);
    // One below the limit a good packet still opens; at the limit none does.
    feed(pkt(3, one_rtt(3, payload(20, 3))));
    EXPECT_EQ(read_all().size(), 1u);
    feed(bad);
    EXPECT_TRUE(read_all().empty());
    EXPECT_EQ(tsrl_qrx_get_cur_forged_pkt_count(qrx_), c.limit);
    feed(pkt(3, one_rtt(4, payload(20, 4))));
    EXPECT_TRUE(read_all().empty());
    // The limit is the suite's: the Initial level's AES-128-GCM allows more than ChaCha20's.
    feed(pkt(0, initial(1, payload(20, 5))));
    EXPECT_EQ(read_all().size(), c.limit < (uint64_t{1} << 52) ? 1u : 0u);
    EXPECT_EQ(tsrl_qrx_get_cur_forged_pkt_count(qrx_), c.limit);
  }
}

TEST_F(Qrx, ThePeersKeyUpdateIsDetectedOnceAndOldKeysOnlyOpenOlderPackets) {
  make_qrx(kDcid.size());
  all_keys();
  std::vector<uint64_t> updates;
  tsrl_qrx_set_key_update_cb(
      qrx_, [](uint64_t pn, void* arg) { static_cast<std::vector<uint64_t>*>(arg)->push_back(pn); },
      &updates);
  TSRL_QRL_ENC_LEVEL& sender = tx_[kQuicEncLevel1Rtt];
  const Bytes old_20 = pkt(3, one_rtt(20, payload(20, 20)));
  const Bytes old_40 = pkt(3, one_rtt(40, payload(20, 40)));
  feed(pkt(3, one_rtt(10, payload(20, 10))));
  ASSERT_EQ(read_all().size(), 1u);

  // The sender updates: its packets carry phase 1 under the next key.
  ASSERT_EQ(tsrl_qrl_enc_level_set_key_update(tx_.get(), kQuicEncLevel1Rtt), 1);
  ASSERT_EQ(sender.key_epoch & 1, 1u);
  feed(pkt(3, one_rtt(30, payload(20, 30))));
  std::vector<QrxGot> got = read_all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key_epoch, 1u);
  EXPECT_EQ(to_hex(got[0].payload), to_hex(payload(20, 30)));
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0], 30u);
  EXPECT_EQ(tsrl_qrx_get_key_epoch(qrx_), 1u);
  EXPECT_EQ(qrx_->el_set.el[3].state, kQrlElStateProvUpdating);

  // Another new-phase packet starts nothing more; an old-phase packet from before the update
  // opens with the old key, one numbered after it is refused.
  feed(pkt(3, one_rtt(31, payload(20, 31))));
  feed(old_20);
  feed(old_40);
  got = read_all();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].pn, 31u);
  EXPECT_EQ(got[0].key_epoch, 1u);
  EXPECT_EQ(got[1].pn, 20u);
  EXPECT_EQ(got[1].key_epoch, 0u);
  EXPECT_EQ(updates.size(), 1u);

  // The update ends, then the cooldown: the key after next is ready and the next update works.
  ASSERT_EQ(tsrl_qrx_key_update_timeout(qrx_, 0), 1);
  EXPECT_EQ(qrx_->el_set.el[3].state, kQrlElStateProvCooldown);
  feed(pkt(3, one_rtt(32, payload(20, 32))));
  EXPECT_EQ(read_all().size(), 1u);
  ASSERT_EQ(tsrl_qrx_key_update_timeout(qrx_, 1), 1);
  EXPECT_EQ(qrx_->el_set.el[3].state, kQrlElStateProvNormal);
  ASSERT_EQ(tsrl_qrl_enc_level_set_key_update(tx_.get(), kQuicEncLevel1Rtt), 1);
  feed(pkt(3, one_rtt(50, payload(20, 50))));
  got = read_all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key_epoch, 2u);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[1], 50u);
}

TEST_F(Qrx, DuringCooldownOnlyTheCurrentKeyIsTried) {
  make_qrx(kDcid.size());
  all_keys();
  ASSERT_EQ(tsrl_qrl_enc_level_set_key_update(tx_.get(), kQuicEncLevel1Rtt), 1);
  feed(pkt(3, one_rtt(5, payload(20, 1))));
  ASSERT_EQ(read_all().size(), 1u);
  ASSERT_EQ(tsrl_qrx_key_update_timeout(qrx_, 0), 1);
  // A second update before the cooldown ends: the next key is not ready, so the packet fails as
  // a forgery and starts nothing.
  ASSERT_EQ(tsrl_qrl_enc_level_set_key_update(tx_.get(), kQuicEncLevel1Rtt), 1);
  feed(pkt(3, one_rtt(6, payload(20, 2))));
  EXPECT_TRUE(read_all().empty());
  EXPECT_EQ(tsrl_qrx_get_cur_forged_pkt_count(qrx_), 1u);
  EXPECT_EQ(tsrl_qrx_get_key_epoch(qrx_), 1u);
  EXPECT_EQ(qrx_->el_set.el[3].state, kQrlElStateProvCooldown);
}

TEST_F(Qrx, AnInitialKeyPhaseOfOneStartsInItsSlot) {
  make_qrx(kDcid.size(), 32, 0, 1);
  const Bytes s = secret_for(3, kQrlSuiteAes128Gcm);
  ASSERT_EQ(tsrl_qrx_provide_secret(qrx_, 3, kQrlSuiteAes128Gcm, nullptr, s.data(), s.size()), 1);
  ASSERT_EQ(tsrl_qrl_enc_level_set_provide_secret(tx_.get(), ctx_, nullptr, 3, kQrlSuiteAes128Gcm,
                                                  nullptr, s.data(), s.size(), 0, 1),
            1);
  tsrl_qrx_allow_1rtt_processing(qrx_);
  QuicPktSpec p = one_rtt(1, payload(20, 1));
  p.key_phase = 1;
  feed(pkt(3, p));
  const std::vector<QrxGot> got = read_all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key_epoch, 1u);
  EXPECT_EQ(tsrl_qrx_get_key_epoch(qrx_), 1u);
}

TEST_F(Qrx, AtMost64PacketsOfADatagramAreRead) {
  make_qrx(0);
  keys(kQuicEncLevelInitial, kQrlSuiteAes128Gcm);
  Bytes dgram;
  for (uint64_t i = 0; i < 65; ++i) {
    QuicPktSpec s = initial(i, payload(4, static_cast<unsigned char>(i)));
    s.dcid.clear();
    s.scid.clear();
    s.pn_len = 1;
    const Bytes p = pkt(0, s);
    dgram.insert(dgram.end(), p.begin(), p.end());
  }
  feed(dgram);
  const std::vector<QrxGot> got = read_all();
  ASSERT_EQ(got.size(), 64u);
  EXPECT_EQ(got[63].pn, 63u);
}

TEST_F(Qrx, PacketRecordsAreCountedAndReusedAndTheMessageCallbackSeesBoth) {
  make_qrx(kDcid.size());
  all_keys();
  struct Msg {
    int content_type;
    size_t len;
  };
  std::vector<Msg> msgs;
  tsrl_qrx_set_msg_callback(
      qrx_,
      [](int write_p, int version, int content_type, const void*, size_t len, SSL*, void* arg) {
        EXPECT_EQ(write_p, 0);
        EXPECT_EQ(version, 1);
        static_cast<std::vector<Msg>*>(arg)->push_back({content_type, len});
      },
      nullptr);
  tsrl_qrx_set_msg_callback_arg(qrx_, &msgs);
  const Bytes d = pkt(3, one_rtt(1, payload(20, 1)));
  feed(d);
  TSRL_QRX_PKT* p = nullptr;
  ASSERT_EQ(tsrl_qrx_read_pkt(qrx_, &p), 1);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].content_type, 512);
  EXPECT_EQ(msgs[0].len, d.size());
  EXPECT_EQ(msgs[1].content_type, 513);
  EXPECT_EQ(msgs[1].len, 1 + kDcid.size() + 4);
  EXPECT_EQ(p->peer, nullptr);
  EXPECT_EQ(p->qrx, qrx_);
  tsrl_qrx_pkt_up_ref(p);
  tsrl_qrx_pkt_release(p);
  EXPECT_EQ(qrx_->rx_free.num, 0u);
  EXPECT_NE(p->hdr, nullptr);
  tsrl_qrx_pkt_release(p);
  EXPECT_EQ(qrx_->rx_free.num, 1u);
  tsrl_qrx_pkt_release(nullptr);
  // The entry is used again for the next packet, however large.
  feed(pkt(3, one_rtt(2, payload(1000, 2))));
  ASSERT_EQ(tsrl_qrx_read_pkt(qrx_, &p), 1);
  EXPECT_EQ(qrx_->rx_free.num, 0u);
  EXPECT_EQ(to_hex(Bytes(p->hdr->data, p->hdr->data + p->hdr->len)), to_hex(payload(1000, 2)));
  EXPECT_EQ(tsrl_qrx_processed_read_pending(qrx_), 0);
  tsrl_qrx_pkt_release(p);
}

// A layer that holds something at every stage of reception: a packet handed out, an entry kept
// for reuse, a packet opened and not yet read, a datagram not yet processed and one that waits for
// its keys. Made by hold_a_bit_of_everything() below.
class QrxHolding : public Qrx {
 protected:
  static size_t live_blocks() { return host::fake::pool_live_blocks(tsrl::cmt::opener_pool()); }

  // A layer with Initial and 1-RTT keys, and room for one deferred datagram.
  void make_keyed() {
    make_qrx(kDcid.size(), 1);
    keys(kQuicEncLevelInitial, kQrlSuiteAes128Gcm);
    keys(kQuicEncLevel1Rtt, kQrlSuiteAes128Gcm);
    tsrl_qrx_allow_1rtt_processing(qrx_);
    // The sender has Handshake keys the layer does not have.
    const Bytes hs = secret_for(kQuicEncLevelHandshake, kQrlSuiteAes128Gcm);
    tsrl_qrl_enc_level_set_discard(tx_.get(), kQuicEncLevelHandshake);
    tx_[kQuicEncLevelHandshake] = TSRL_QRL_ENC_LEVEL{};
    ASSERT_EQ(tsrl_qrl_enc_level_set_provide_secret(tx_.get(), ctx_, nullptr,
                                                    kQuicEncLevelHandshake, kQrlSuiteAes128Gcm,
                                                    nullptr, hs.data(), hs.size(), 0, 1),
              1);
  }

  // Packets opened and not read, entries kept for reuse, datagrams waiting and deferred.
  void expect_holding(size_t opened, size_t kept, size_t waiting, size_t deferred) const {
    EXPECT_EQ(qrx_->rx_pending.num, opened);
    EXPECT_EQ(qrx_->rx_free.num, kept);
    EXPECT_EQ(qrx_->urx_pending.num, waiting);
    EXPECT_EQ(qrx_->urx_deferred.num, deferred);
    EXPECT_EQ(qrx_->num_deferred, deferred);
  }

  // Returns the packet handed out.
  TSRL_QRX_PKT* hold_a_bit_of_everything() {
    feed(pkt(kQuicEncLevelHandshake, handshake(0, payload(30, 1))));  // deferred
    feed(concat({pkt(kQuicEncLevelInitial, initial(0, payload(30, 2))),
                 pkt(kQuicEncLevel1Rtt, one_rtt(1, payload(30, 3)))}));
    feed(pkt(kQuicEncLevel1Rtt, one_rtt(2, payload(30, 4))));
    TSRL_QRX_PKT* p = nullptr;
    EXPECT_EQ(tsrl_qrx_read_pkt(qrx_, &p), 1);
    tsrl_qrx_pkt_release(p);  // kept for reuse
    EXPECT_EQ(tsrl_qrx_read_pkt(qrx_, &p), 1);
    feed(pkt(kQuicEncLevel1Rtt, one_rtt(3, payload(30, 5))));  // not processed yet
    expect_holding(1, 1, 1, 1);
    // Of the two datagrams processed and given back, the last one fed took one.
    EXPECT_EQ(demux_free(), 1u);
    return p;
  }

  void warm_up() {
    make_keyed();
    tsrl_qrx_pkt_release(hold_a_bit_of_everything());
    tsrl_qrx_free(qrx_);
    qrx_ = nullptr;
  }
};

// Dropping what was received gives every datagram back to the demultiplexer and frees every
// packet entry but the one handed out, which stays valid; the layer then receives as before, its
// deferral limit counting from zero again.
TEST_F(QrxHolding, DroppingWhatWasReceivedLeavesOnlyThePacketHandedOut) {
  // What the library and the demultiplexer allocate once is in place before counting.
  warm_up();
  make_keyed();
  const size_t before = live_blocks();
  TSRL_QRX_PKT* p = hold_a_bit_of_everything();
  tsrl_qrx_drop_received(qrx_);
  expect_holding(0, 0, 0, 0);
  EXPECT_EQ(demux_free(), 3u);
  EXPECT_EQ(live_blocks(), before + 1);  // the packet handed out
  EXPECT_EQ(p->pn, 1u);
  EXPECT_EQ(to_hex(Bytes(p->hdr->data, p->hdr->data + p->hdr->len)), to_hex(payload(30, 3)));
  tsrl_qrx_pkt_release(p);
  EXPECT_EQ(qrx_->rx_free.num, 1u);

  feed(pkt(kQuicEncLevelHandshake, handshake(1, payload(30, 6))));
  feed(pkt(kQuicEncLevel1Rtt, one_rtt(4, payload(30, 7))));
  const std::vector<QrxGot> got = read_all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].pn, 4u);
  EXPECT_EQ(qrx_->urx_deferred.num, 1u);
  EXPECT_EQ(qrx_->num_deferred, 1u);
}

// Freed while it holds all that, the layer leaves nothing allocated and every datagram with the
// demultiplexer.
TEST_F(QrxHolding, FreeingWhileHoldingLeavesNothing) {
  warm_up();
  const size_t before = live_blocks();
  make_keyed();
  tsrl_qrx_pkt_release(hold_a_bit_of_everything());
  tsrl_qrx_free(qrx_);
  qrx_ = nullptr;
  EXPECT_EQ(demux_free(), 3u);
  EXPECT_EQ(live_blocks(), before);
}

TEST_F(Qrx, ArgumentsAndLevelsOutOfRange) {
  TSRL_QRX_ARGS args{};
  args.demux = demux_;
  EXPECT_EQ(tsrl_qrx_new(&args), nullptr);  // no deferral limit
  args.max_deferred = 1;
  args.demux = nullptr;
  EXPECT_EQ(tsrl_qrx_new(&args), nullptr);
  make_qrx();
  const Bytes s = secret_for(0, kQrlSuiteAes128Gcm);
  EXPECT_EQ(tsrl_qrx_provide_secret(qrx_, 4, kQrlSuiteAes128Gcm, nullptr, s.data(), s.size()), 0);
  EXPECT_EQ(tsrl_qrx_discard_enc_level(qrx_, 4), 0);
  EXPECT_EQ(tsrl_qrx_get_key_epoch(qrx_), ~uint64_t{0});
  EXPECT_EQ(tsrl_qrx_key_update_timeout(qrx_, 1), 0);
  ERR_clear_error();
  tsrl_qrx_free(nullptr);
}

}  // namespace
