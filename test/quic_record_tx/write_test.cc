// Writing packets: the datagram size limit, coalescing, the payload sizes the layer reports,
// packet numbers, the key phase across key updates, the confidentiality limit and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "quic_record_tx/qtx_fixture.h"
#include "support/err_peek.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::last_reason;
using namespace tsrl::test::qtx;

constexpr int kMaxPktsReached = SSL_R_MAXIMUM_ENCRYPTED_PKTS_REACHED;
// Tag length shared by the three suites used here, so one constant serves for every size
// calculation below.
constexpr size_t kTag = 16;
// The IPv4 address family that BIO_ADDR_rawmake expects.
constexpr int kAfInet = 2;

// Creation and the setter enforce the same lower bound. A refused setter call must leave the old
// value in force, which is why the limit is read back after it.
TEST_F(QtxTest, MdplBelowTheMinimumIsRefused) {
  EXPECT_EQ(make(kQtxMinMdpl - 1), nullptr);
  EXPECT_EQ(tsrl_qtx_get_mdpl(qtx_.get()), kQtxMinMdpl);
  EXPECT_EQ(tsrl_qtx_set_mdpl(qtx_.get(), kQtxMinMdpl - 1), 0);
  EXPECT_EQ(tsrl_qtx_get_mdpl(qtx_.get()), kQtxMinMdpl);
  EXPECT_EQ(tsrl_qtx_set_mdpl(qtx_.get(), 1500), 1);
  EXPECT_EQ(tsrl_qtx_get_mdpl(qtx_.get()), 1500u);
}

TEST_F(QtxTest, PayloadLengthsNeedKeysAndDifferByTheTag) {
  // Set to a value no call here should produce, so that reading 0 afterwards proves the failing
  // call wrote the output itself.
  size_t out = 99;
  EXPECT_EQ(
      tsrl_qtx_calculate_ciphertext_payload_len(qtx_.get(), kQuicEncLevelHandshake, 100, &out), 0);
  EXPECT_EQ(out, 0u);
  out = 99;
  EXPECT_EQ(tsrl_qtx_calculate_plaintext_payload_len(qtx_.get(), kQuicEncLevelHandshake, 100, &out),
            0);
  EXPECT_EQ(out, 0u);
  // Without keys both counters answer with all bits set, a value that cannot be mistaken for a
  // real count of zero.
  EXPECT_EQ(tsrl_qtx_get_cur_epoch_pkt_count(qtx_.get(), kQuicEncLevelHandshake), ~uint64_t{0});
  EXPECT_EQ(tsrl_qtx_get_max_epoch_pkt_count(qtx_.get(), kQuicEncLevelHandshake), ~uint64_t{0});
  EXPECT_EQ(tsrl_qtx_get_key_epoch(qtx_.get()), 0u);

  const struct {
    uint32_t suite;
    uint64_t limit;
  } rows[] = {{kQrlSuiteAes128Gcm, uint64_t{1} << 23},
              {kQrlSuiteAes256Gcm, uint64_t{1} << 23},
              {kQrlSuiteChacha20Poly1305, ~uint64_t{0} - 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.suite);
    QtxPtr q = make(kQtxMinMdpl);
    // The level argument only varies the bytes of the secret; its length comes from the suite, as
    // the layer requires.
    const Bytes s = secret_for(1, r.suite);
    ASSERT_EQ(tsrl_qtx_provide_secret(q.get(), kQuicEncLevelHandshake, r.suite, nullptr, s.data(),
                                      s.size()),
              1);
    EXPECT_EQ(tsrl_qtx_is_enc_level_provisioned(q.get(), kQuicEncLevelHandshake), 1);
    EXPECT_EQ(tsrl_qtx_is_enc_level_provisioned(q.get(), kQuicEncLevelInitial), 0);
    EXPECT_EQ(tsrl_qtx_calculate_ciphertext_payload_len(q.get(), kQuicEncLevelHandshake, 100, &out),
              1);
    // For 100 bytes the results are 116 as ciphertext and, in the other direction, 84 as
    // plaintext.
    EXPECT_EQ(out, 100 + kTag);
    EXPECT_EQ(tsrl_qtx_calculate_plaintext_payload_len(q.get(), kQuicEncLevelHandshake, 100, &out),
              1);
    EXPECT_EQ(out, 100 - kTag);
    // A ciphertext must be longer than its tag.
    EXPECT_EQ(tsrl_qtx_calculate_plaintext_payload_len(q.get(), kQuicEncLevelHandshake, kTag, &out),
              0);
    EXPECT_EQ(
        tsrl_qtx_calculate_plaintext_payload_len(q.get(), kQuicEncLevelHandshake, kTag + 1, &out),
        1);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(tsrl_qtx_get_cur_epoch_pkt_count(q.get(), kQuicEncLevelHandshake), 0u);
    EXPECT_EQ(tsrl_qtx_get_max_epoch_pkt_count(q.get(), kQuicEncLevelHandshake), r.limit);
    // Discarding takes the level back to the unprovisioned state, so the size calculation that
    // worked a moment ago fails again.
    tsrl_qtx_discard_enc_level(q.get(), kQuicEncLevelHandshake);
    EXPECT_EQ(tsrl_qtx_is_enc_level_provisioned(q.get(), kQuicEncLevelHandshake), 0);
    EXPECT_EQ(tsrl_qtx_calculate_ciphertext_payload_len(q.get(), kQuicEncLevelHandshake, 100, &out),
              0);
  }
  // The suite and the secret length are valid here, which leaves the level number 4 as the reason
  // for the refusal.
  const Bytes s = secret_for(0, 1);
  EXPECT_EQ(tsrl_qtx_provide_secret(qtx_.get(), 4, 1, nullptr, s.data(), s.size()), 0);
}

// The payload the layer says fits a datagram of the MDPL fills it exactly; a byte more is refused
// and leaves the layer as it was.
TEST_F(QtxTest, APacketNeverExceedsTheMdpl) {
  for (uint32_t level = 0; level < kQuicEncLevelNum; ++level) provide(level);
  for (size_t mdpl : {size_t{1200}, size_t{1472}}) {
    ASSERT_EQ(tsrl_qtx_set_mdpl(qtx_.get(), mdpl), 1);
    for (uint32_t type :
         {kQuicPktTypeInitial, kQuicPktTypeHandshake, kQuicPktType0Rtt, kQuicPktType1Rtt}) {
      SCOPED_TRACE(testing::Message() << "mdpl " << mdpl << " type " << type);
      // The header's Length field depends on the payload: find the largest payload that fits.
      size_t fit = 0;
      // The header grows by a byte when its Length field needs a longer encoding, so the fit is
      // searched for instead of subtracted. The total never shrinks as the payload grows, so the
      // last size that fits is the largest. For a short header and 1200 bytes that is 1200 - 11 -
      // 16 = 1173.
      for (size_t plain = 1; plain < mdpl; ++plain) {
        size_t ct = 0;
        ASSERT_EQ(tsrl_qtx_calculate_ciphertext_payload_len(qtx_.get(), level_of(type), plain, &ct),
                  1);
        QUIC_PKT_HDR h = make_hdr(type);
        h.len = ct;
        if (tsrl_quic_wire_get_encoded_pkt_hdr_len(kDcidLen, &h) + ct <= mdpl) fit = plain;
      }
      // Guards the search itself: a fit left at 0 or far too small would make the writes below
      // prove little.
      ASSERT_GT(fit, 1000u);
      // One byte over the limit has to fail without leaving a started or queued datagram behind,
      // or the exact-size check that follows would see it.
      EXPECT_EQ(write(type, payload(fit + 1, 1), 5), 0);
      EXPECT_EQ(tsrl_qtx_get_cur_dgram_len_bytes(qtx_.get()), 0u);
      EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 0u);
      ASSERT_EQ(write(type, payload(fit, 2), 5), 1);
      const std::vector<Bytes> d = pop_all();
      ASSERT_EQ(d.size(), 1u);
      EXPECT_EQ(d[0].size(), mdpl);
      // Opening removes header protection in place, so it works on a copy and the popped datagram
      // stays as it was sent.
      Bytes copy = d[0];
      const auto o = open_pkt(rx(level_of(type)), 0, copy.data(), copy.size());
      ASSERT_TRUE(o.has_value());
      EXPECT_EQ(o->plain, payload(fit, 2));
      EXPECT_EQ(o->pkt_len, d[0].size());
    }
  }
}

// Padding an Initial datagram is the packetiser's job: the layer sends what it is given, and
// frames padded to the plaintext the layer reports for the minimum datagram fill it.
TEST_F(QtxTest, InitialDatagramsCarryOnlyTheirPayload) {
  provide(kQuicEncLevelInitial);
  ASSERT_EQ(write(kQuicPktTypeInitial, payload(40, 3), 0), 1);
  std::vector<Bytes> d = pop_all();
  ASSERT_EQ(d.size(), 1u);
  QUIC_PKT_HDR h = make_hdr(kQuicPktTypeInitial);
  // The expected size is built from the header codec, not written as a number: 40 bytes of payload
  // and 16 of tag follow the header, with no padding up to 1200.
  h.len = 40 + kTag;
  EXPECT_EQ(d[0].size(), tsrl_quic_wire_get_encoded_pkt_hdr_len(kDcidLen, &h) + 40 + kTag);

  // The header with a two-byte Length field: the padded payload is the rest of 1200 bytes.
  h.len = 1000;
  // The 1000 only selects a two-byte Length encoding; the real length needs two bytes as well, so
  // the header size is the same. It comes to 24 bytes, which leaves 1176 for ciphertext and 1160
  // for frames.
  const size_t hdr_len = tsrl_quic_wire_get_encoded_pkt_hdr_len(kDcidLen, &h);
  size_t plain = 0;
  ASSERT_EQ(tsrl_qtx_calculate_plaintext_payload_len(qtx_.get(), kQuicEncLevelInitial,
                                                     kQtxMinMdpl - hdr_len, &plain),
            1);
  Bytes frames = payload(40, 4);
  frames.resize(plain, 0x00);  // PADDING frames
  ASSERT_EQ(write(kQuicPktTypeInitial, frames, 1), 1);
  d = pop_all();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].size(), kQtxMinMdpl);
}

struct Walked {
  uint32_t type;
  Bytes plain;
};

// Opens every packet of a datagram in turn.
std::vector<Walked> walk(Bytes dgram, TSRL_QRL_ENC_LEVEL_SET* rx) {
  // The datagram is taken by value because opening changes it. Keys are read from slot 0, so 1-RTT
  // packets can be opened only from the first key epoch.
  std::vector<Walked> out;
  size_t off = 0;
  while (off < dgram.size()) {
    PACKET p;
    QUIC_PKT_HDR h;
    // This first decode serves just to learn the packet type, which header protection leaves
    // readable and which selects the level. open_pkt then decodes the same bytes again and
    // decrypts them.
    if (!PACKET_buf_init(&p, dgram.data() + off, dgram.size() - off) ||
        !tsrl_quic_wire_decode_pkt_hdr(&p, kDcidLen, 1, 0, &h, nullptr))
      break;
    auto o = open_pkt(rx->el[level_of(h.type)], 0, dgram.data() + off, dgram.size() - off);
    if (!o) break;
    out.push_back({o->hdr.type, o->plain});
    // Steps over exactly the bytes the packet took, so the next one is expected right behind it.
    off += o->pkt_len;
  }
  // A packet that fails to decode or decrypt ends the loop early and leaves the offset short,
  // which is reported here.
  EXPECT_EQ(off, dgram.size());
  return out;
}

TEST_F(QtxTest, InitialHandshakeAnd1RttShareOneDatagramInOrder) {
  provide(kQuicEncLevelInitial);
  provide(kQuicEncLevelHandshake);
  provide(kQuicEncLevel1Rtt);
  ASSERT_EQ(write(kQuicPktTypeInitial, payload(30, 1), 0, kQtxPktFlagCoalesce), 1);
  // The packet counts as unflushed while its datagram is open; the queue length stays at 0 until
  // that datagram is finished.
  EXPECT_EQ(tsrl_qtx_get_unflushed_pkt_count(qtx_.get()), 1u);
  const size_t after_initial = tsrl_qtx_get_cur_dgram_len_bytes(qtx_.get());
  EXPECT_GT(after_initial, 30 + kTag);
  ASSERT_EQ(write(kQuicPktTypeHandshake, payload(31, 2), 0, kQtxPktFlagCoalesce), 1);
  EXPECT_EQ(tsrl_qtx_get_unflushed_pkt_count(qtx_.get()), 2u);
  EXPECT_GT(tsrl_qtx_get_cur_dgram_len_bytes(qtx_.get()), after_initial);
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 0u);
  // A short header runs to the end of the datagram, so it finishes it whatever its flags.
  ASSERT_EQ(write(kQuicPktType1Rtt, payload(32, 3), 0, kQtxPktFlagCoalesce), 1);
  EXPECT_EQ(tsrl_qtx_get_unflushed_pkt_count(qtx_.get()), 0u);
  EXPECT_EQ(tsrl_qtx_get_cur_dgram_len_bytes(qtx_.get()), 0u);
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 1u);
  // Taken before popping, because the byte total must match the one queued datagram and fall to
  // zero once it is taken out.
  const size_t queued = tsrl_qtx_get_queue_len_bytes(qtx_.get());
  const std::vector<Bytes> d = pop_all();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].size(), queued);
  EXPECT_EQ(tsrl_qtx_get_queue_len_bytes(qtx_.get()), 0u);
  // Each payload has its own length and seed, so a swapped or merged packet would show up in the
  // comparisons.
  const std::vector<Walked> pkts = walk(d[0], rx_->get());
  ASSERT_EQ(pkts.size(), 3u);
  EXPECT_EQ(pkts[0].type, kQuicPktTypeInitial);
  EXPECT_EQ(pkts[0].plain, payload(30, 1));
  EXPECT_EQ(pkts[1].type, kQuicPktTypeHandshake);
  EXPECT_EQ(pkts[1].plain, payload(31, 2));
  EXPECT_EQ(pkts[2].type, kQuicPktType1Rtt);
  EXPECT_EQ(pkts[2].plain, payload(32, 3));
}

TEST_F(QtxTest, APacketWithoutTheCoalesceFlagEndsItsDatagram) {
  provide(kQuicEncLevelInitial);
  provide(kQuicEncLevelHandshake);
  // With no flag the Initial closes its datagram at once. The Handshake packet therefore opens a
  // second one, which stays out of the queue until it is finished explicitly.
  ASSERT_EQ(write(kQuicPktTypeInitial, payload(30, 1), 0), 1);
  ASSERT_EQ(write(kQuicPktTypeHandshake, payload(30, 2), 0, kQtxPktFlagCoalesce), 1);
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 1u);
  tsrl_qtx_finish_dgram(qtx_.get());
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 2u);
  // Finishing with nothing under construction queues nothing.
  tsrl_qtx_finish_dgram(qtx_.get());
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 2u);
  const std::vector<Bytes> d = pop_all();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(walk(d[0], rx_->get()).size(), 1u);
  EXPECT_EQ(walk(d[1], rx_->get())[0].type, kQuicPktTypeHandshake);
}

TEST_F(QtxTest, APacketThatDoesNotFitTheRestGoesIntoAFreshDatagram) {
  provide(kQuicEncLevelInitial);
  provide(kQuicEncLevelHandshake);
  ASSERT_EQ(write(kQuicPktTypeInitial, payload(700, 1), 0, kQtxPktFlagCoalesce), 1);
  // Two packets of 700 + 16 bytes already need 1432 without their headers, more than 1200. The
  // first datagram is queued and this packet becomes the only one in the next.
  ASSERT_EQ(write(kQuicPktTypeHandshake, payload(700, 2), 1, kQtxPktFlagCoalesce), 1);
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 1u);
  EXPECT_EQ(tsrl_qtx_get_unflushed_pkt_count(qtx_.get()), 1u);
  // Too large even for an empty datagram: the partial one goes to the queue first, then the
  // packet is refused.
  EXPECT_EQ(write(kQuicPktTypeHandshake, payload(1200, 3), 2, kQtxPktFlagCoalesce), 0);
  EXPECT_EQ(tsrl_qtx_get_cur_dgram_len_bytes(qtx_.get()), 0u);
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 2u);
  const std::vector<Bytes> d = pop_all();
  ASSERT_EQ(d.size(), 2u);
  ASSERT_EQ(walk(d[0], rx_->get()).size(), 1u);
  // The refused packet was written while this datagram was open; it must hold the second 700-byte
  // payload and nothing of the refused one.
  const std::vector<Walked> second = walk(d[1], rx_->get());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].plain, payload(700, 2));
  // With nothing under construction it is refused at once.
  EXPECT_EQ(write(kQuicPktTypeHandshake, payload(1200, 3), 2, kQtxPktFlagCoalesce), 0);
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 0u);
  EXPECT_EQ(tsrl_qtx_get_cur_dgram_len_bytes(qtx_.get()), 0u);
}

TEST_F(QtxTest, APacketToAnotherPeerFinishesTheDatagramFirst) {
  provide(kQuicEncLevelInitial);
  BIO_ADDR* a = BIO_ADDR_new();
  BIO_ADDR* b = BIO_ADDR_new();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const unsigned char ip_a[4] = {127, 0, 0, 1}, ip_b[4] = {127, 0, 0, 2};
  // The port is only read back and compared with the same number, so its byte order does not
  // matter here.
  ASSERT_EQ(BIO_ADDR_rawmake(a, kAfInet, ip_a, 4, 4433), 1);
  ASSERT_EQ(BIO_ADDR_rawmake(b, kAfInet, ip_b, 4, 4433), 1);
  EXPECT_EQ(write(kQuicPktTypeInitial, payload(30, 1), 0, kQtxPktFlagCoalesce, a), 1);
  // The same address again, so this packet joins the open datagram; the next one, for the other
  // address, forces it into the queue.
  EXPECT_EQ(write(kQuicPktTypeInitial, payload(30, 2), 1, kQtxPktFlagCoalesce, a), 1);
  EXPECT_EQ(tsrl_qtx_get_unflushed_pkt_count(qtx_.get()), 2u);
  EXPECT_EQ(write(kQuicPktTypeInitial, payload(30, 3), 2, kQtxPktFlagCoalesce, b), 1);
  EXPECT_EQ(tsrl_qtx_get_unflushed_pkt_count(qtx_.get()), 1u);
  // No address differs from any present one too.
  EXPECT_EQ(write(kQuicPktTypeInitial, payload(30, 4), 3, kQtxPktFlagCoalesce), 1);
  // Three datagrams result from four packets: two packets to the first address, one to the second
  // and one without an address.
  tsrl_qtx_finish_dgram(qtx_.get());
  ASSERT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 3u);

  BIO_MSG m{};
  // The peer is read from each message before the next pop, which fills the same structure again.
  ASSERT_EQ(tsrl_qtx_pop_net(qtx_.get(), &m), 1);
  ASSERT_NE(m.peer, nullptr);
  EXPECT_EQ(BIO_ADDR_rawport(m.peer), 4433);
  EXPECT_EQ(m.local, nullptr);
  EXPECT_EQ(m.flags, 0u);
  unsigned char raw[16];
  size_t raw_len = sizeof(raw);
  ASSERT_EQ(BIO_ADDR_rawaddress(m.peer, raw, &raw_len), 1);
  EXPECT_EQ(Bytes(raw, raw + raw_len), Bytes(ip_a, ip_a + 4));
  ASSERT_EQ(tsrl_qtx_pop_net(qtx_.get(), &m), 1);
  raw_len = sizeof(raw);
  ASSERT_NE(m.peer, nullptr);
  ASSERT_EQ(BIO_ADDR_rawaddress(m.peer, raw, &raw_len), 1);
  EXPECT_EQ(Bytes(raw, raw + raw_len), Bytes(ip_b, ip_b + 4));
  ASSERT_EQ(tsrl_qtx_pop_net(qtx_.get(), &m), 1);
  // The datagram written without an address must not inherit the peer of the one before it.
  EXPECT_EQ(m.peer, nullptr);
  EXPECT_EQ(tsrl_qtx_pop_net(qtx_.get(), &m), 0);
  BIO_ADDR_free(a);
  BIO_ADDR_free(b);
}

TEST_F(QtxTest, RefusedPacketsLeaveTheDatagramAsItWas) {
  provide(kQuicEncLevelInitial);
  ASSERT_EQ(write(kQuicPktTypeInitial, payload(30, 1), 0, kQtxPktFlagCoalesce), 1);
  // The size of the open datagram is the reference for the whole test: none of the refusals that
  // follow may change it.
  const size_t cur = tsrl_qtx_get_cur_dgram_len_bytes(qtx_.get());
  // An empty payload, given as no buffer and as empty buffers; with a 4-byte number the tag alone
  // would give a full sample.
  EXPECT_EQ(write(kQuicPktTypeInitial, Bytes{}, 1, kQtxPktFlagCoalesce, nullptr, 4), 0);
  // A 4-byte number and a 16-byte tag make the 20 bytes that header protection needs, so a refusal
  // here can come only from the empty payload.
  QUIC_PKT_HDR hdr = make_hdr(kQuicPktTypeInitial, 4);
  const TSRL_QTX_IOVEC empty[2] = {{nullptr, 0}, {nullptr, 0}};
  TSRL_QTX_PKT pkt{};
  pkt.hdr = &hdr;
  pkt.iovec = empty;
  pkt.num_iovec = 2;
  pkt.flags = kQtxPktFlagCoalesce;
  EXPECT_EQ(tsrl_qtx_write_pkt(qtx_.get(), &pkt), 0);
  pkt.hdr = nullptr;
  EXPECT_EQ(tsrl_qtx_write_pkt(qtx_.get(), &pkt), 0);
  // A level without keys, an unknown type, a header the codec cannot encode.
  EXPECT_EQ(write(kQuicPktTypeHandshake, payload(30, 2), 1, kQtxPktFlagCoalesce), 0);
  EXPECT_EQ(write(7, payload(30, 2), 1, kQtxPktFlagCoalesce), 0);
  EXPECT_EQ(write(kQuicPktTypeInitial, payload(30, 2), 1, kQtxPktFlagCoalesce, nullptr, 5), 0);
  EXPECT_EQ(tsrl_qtx_get_cur_dgram_len_bytes(qtx_.get()), cur);
  EXPECT_EQ(tsrl_qtx_get_unflushed_pkt_count(qtx_.get()), 1u);
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 0u);
  // The count still stands at the one accepted packet, so the refused writes used up nothing of
  // the key's packet allowance.
  EXPECT_EQ(tsrl_qtx_get_cur_epoch_pkt_count(qtx_.get(), kQuicEncLevelInitial), 1u);
  // An unprotected packet needs a body too; the refusal comes after it closed the datagram.
  EXPECT_EQ(write(kQuicPktTypeRetry, Bytes{}, 0), 0);
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 1u);
  EXPECT_EQ(tsrl_qtx_get_cur_dgram_len_bytes(qtx_.get()), 0u);
  // The closed datagram holds just the first Initial, at the size measured at the start; the
  // refused Retry added no bytes.
  EXPECT_EQ(tsrl_qtx_get_queue_len_bytes(qtx_.get()), cur);
  // Same payload length and same number length as the first Initial, so the new open datagram has
  // the size in cur again and the checks at the end can reuse it.
  ASSERT_EQ(write(kQuicPktTypeInitial, payload(30, 1), 1, kQtxPktFlagCoalesce), 1);
  // A discarded level writes no more.
  tsrl_qtx_discard_enc_level(qtx_.get(), kQuicEncLevelInitial);
  EXPECT_EQ(write(kQuicPktTypeInitial, payload(30, 3), 2, kQtxPktFlagCoalesce), 0);
  // Discarding the keys does not touch a datagram already under construction: the packet protected
  // earlier is still there.
  EXPECT_EQ(tsrl_qtx_get_cur_dgram_len_bytes(qtx_.get()), cur);
  EXPECT_EQ(tsrl_qtx_get_unflushed_pkt_count(qtx_.get()), 1u);
}

// Each number goes out truncated to the length chosen from the largest acknowledged number and
// comes back whole; the nonce takes the whole number.
TEST_F(QtxTest, PacketNumbersAreTruncatedAndReconstructed) {
  provide(kQuicEncLevel1Rtt);
  // The length must cover twice the distance from the largest acknowledged number. With none
  // acknowledged, 127 counts as 128 packets, and 256 values fit one byte; 128 counts as 129, needs
  // 258 values and takes two. In the last row the distance is 4, so one byte is enough despite the
  // large number.
  const struct {
    uint64_t pn, largest_acked;
    unsigned len;
  } rows[] = {
      {0, kQuicPnInvalid, 1},   {127, kQuicPnInvalid, 1},
      {128, kQuicPnInvalid, 2}, {0xac5c02, 0xabe8b3, 2},  // RFC 9000 appendix A.2
      {0xace8fe, 0xabe8b3, 3},                            // RFC 9000 appendix A.2
      {0x12345678, 0x10000, 4}, {(uint64_t{1} << 40) + 5, (uint64_t{1} << 40) + 1, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.pn);
    const unsigned len =
        static_cast<unsigned>(tsrl_quic_wire_determine_pn_len(r.pn, r.largest_acked));
    EXPECT_EQ(len, r.len);
    ASSERT_EQ(write(kQuicPktType1Rtt, payload(20, 9), r.pn, 0, nullptr, len), 1);
    std::vector<Bytes> d = pop_all();
    ASSERT_EQ(d.size(), 1u);
    // A short header is one byte, the connection id and the number; for a one-byte number this
    // gives 1 + 8 + 1 + 20 + 16 = 46.
    EXPECT_EQ(d[0].size(), 1 + kDcidLen + len + 20 + kTag);
    // With nothing acknowledged the receiver's reconstruction starts from 0.
    const uint64_t largest = r.largest_acked == kQuicPnInvalid ? 0 : r.largest_acked;
    // The nonce is built from the reconstructed number, so decryption succeeds only if that number
    // equals the one the layer used.
    const auto o = open_pkt(rx(kQuicEncLevel1Rtt), 0, d[0].data(), d[0].size(), largest);
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(o->hdr.pn_len, len);
    uint64_t trunc = 0;
    for (unsigned i = 0; i < len; ++i) trunc = trunc << 8 | o->hdr.pn[i];
    // The wire carries the low bytes alone: the last row sends just 5, and the high part has to
    // come from the largest number known.
    EXPECT_EQ(trunc, r.pn & ((uint64_t{1} << (8 * len)) - 1));
    EXPECT_EQ(o->pn, r.pn);
    EXPECT_EQ(o->plain, payload(20, 9));
  }
  // A 1-RTT packet whose payload cannot give a full sample is refused.
  EXPECT_EQ(write(kQuicPktType1Rtt, payload(2, 1), 1, 0, nullptr, 1), 0);
  EXPECT_EQ(tsrl_qtx_get_cur_dgram_len_bytes(qtx_.get()), 0u);
  // The header protection sample is 16 bytes long and starts 4 bytes after the beginning of the
  // number, so number, payload and tag need 20 bytes. A payload of 2 gives 1 + 2 + 16 = 19 and is
  // refused; 3 bytes are just enough.
  EXPECT_EQ(write(kQuicPktType1Rtt, payload(3, 1), 1, 0, nullptr, 1), 1);
}

TEST_F(QtxTest, AKeyUpdateFlipsTheKeyPhaseAndRestartsTheCount) {
  EXPECT_EQ(tsrl_qtx_trigger_key_update(qtx_.get()), 0);
  ERR_clear_error();
  // Keys at another level do not help: the update is still refused until the 1-RTT level has a
  // secret.
  provide(kQuicEncLevelHandshake);
  EXPECT_EQ(tsrl_qtx_trigger_key_update(qtx_.get()), 0);
  ERR_clear_error();
  for (uint32_t suite = 1; suite <= 3; ++suite) {
    SCOPED_TRACE(suite);
    // Both sides are rebuilt for each suite, so the layer and the receiving set start together at
    // epoch 0.
    rx_.emplace();
    qtx_ = make(kQtxMinMdpl);
    provide(kQuicEncLevel1Rtt, suite);
    TSRL_QRL_ENC_LEVEL_SET* rx_set = rx_->get();
    for (uint64_t epoch = 0; epoch < 3; ++epoch) {
      SCOPED_TRACE(epoch);
      EXPECT_EQ(tsrl_qtx_get_key_epoch(qtx_.get()), epoch);
      for (uint64_t i = 0; i < 2; ++i) {
        // Numbers keep rising over the epochs, 0 and 1, then 2 and 3, then 4 and 5; only the
        // per-key count starts again.
        ASSERT_EQ(
            write(kQuicPktType1Rtt, payload(25, static_cast<unsigned char>(i)), epoch * 2 + i), 1);
        EXPECT_EQ(tsrl_qtx_get_cur_epoch_pkt_count(qtx_.get(), kQuicEncLevel1Rtt), i + 1);
      }
      std::vector<Bytes> d = pop_all();
      ASSERT_EQ(d.size(), 2u);
      // The receiving side holds epoch e's key in slot e & 1.
      for (Bytes& dg : d) {
        // The attempt with the other slot's key runs on a copy, since it strips header protection
        // from the bytes even when decryption fails.
        Bytes wrong = dg;
        EXPECT_FALSE(open_pkt(rx(kQuicEncLevel1Rtt), (epoch & 1) ^ 1, wrong.data(), wrong.size())
                         .has_value());
        const auto o = open_pkt(rx(kQuicEncLevel1Rtt), epoch & 1, dg.data(), dg.size());
        ASSERT_TRUE(o.has_value());
        // The phase bit is the lowest bit of the epoch, so it reads 0, 1, 0 over the three passes.
        EXPECT_EQ(o->hdr.key_phase, epoch & 1);
      }
      ASSERT_EQ(tsrl_qtx_trigger_key_update(qtx_.get()), 1);
      EXPECT_EQ(tsrl_qtx_get_cur_epoch_pkt_count(qtx_.get(), kQuicEncLevel1Rtt), 0u);
      // The receiving side moves on to the next epoch's key.
      ASSERT_EQ(tsrl_qrl_enc_level_set_key_update(rx_set, kQuicEncLevel1Rtt), 1);
      // Both receiving steps have to be done before the next pass, otherwise the slot read there
      // would not hold the key the layer has moved to.
      ASSERT_EQ(tsrl_qrl_enc_level_set_key_cooldown_done(rx_set, kQuicEncLevel1Rtt), 1);
    }
  }
}

TEST_F(QtxTest, TheConfidentialityLimitStopsTheKeyUntilAnUpdate) {
  for (uint32_t suite = 1; suite <= 3; ++suite) {
    SCOPED_TRACE(suite);
    rx_.emplace();
    qtx_ = make(kQtxMinMdpl);
    provide(kQuicEncLevel1Rtt, suite);
    provide(kQuicEncLevelHandshake, suite);
    const uint64_t limit = tsrl_qtx_get_max_epoch_pkt_count(qtx_.get(), kQuicEncLevel1Rtt);
    EXPECT_EQ(limit, tsrl_qrl_get_suite_max_pkt(suite));
    // The counters are set directly because reaching the limit by writing would take 2^23 packets
    // for the AES suites. One below the limit leaves room for exactly one more packet.
    qtx_->el_set.el[kQuicEncLevel1Rtt].op_count = limit - 1;
    // Already at the limit, so the first Handshake write below must be refused.
    qtx_->el_set.el[kQuicEncLevelHandshake].op_count = limit;
    ASSERT_EQ(write(kQuicPktType1Rtt, payload(20, 1), 1, 0), 1);
    EXPECT_EQ(tsrl_qtx_get_cur_epoch_pkt_count(qtx_.get(), kQuicEncLevel1Rtt), limit);
    ERR_clear_error();
    // The error is cleared beforehand, so the library and reason checked next come from this write
    // alone.
    EXPECT_EQ(write(kQuicPktType1Rtt, payload(20, 2), 2, 0), 0);
    EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_SSL);
    EXPECT_EQ(last_reason(), kMaxPktsReached);
    EXPECT_EQ(tsrl_qtx_get_cur_dgram_len_bytes(qtx_.get()), 0u);
    // The queue holds only the packet that was still allowed; the refused one left no datagram
    // behind.
    EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 1u);
    // Levels without key updates stop for good.
    ERR_clear_error();
    EXPECT_EQ(write(kQuicPktTypeHandshake, payload(20, 2), 2, 0), 0);
    EXPECT_EQ(last_reason(), kMaxPktsReached);
    ERR_clear_error();
    ASSERT_EQ(tsrl_qtx_trigger_key_update(qtx_.get()), 1);
    // The number that was refused under the old key is used now. The update gives a fresh key with
    // a count of its own, which this packet brings to 1.
    EXPECT_EQ(write(kQuicPktType1Rtt, payload(20, 3), 2, 0), 1);
    EXPECT_EQ(tsrl_qtx_get_cur_epoch_pkt_count(qtx_.get(), kQuicEncLevel1Rtt), 1u);
    EXPECT_EQ(ERR_peek_error(), 0u);
    pop_all();
  }
}

TEST_F(QtxTest, RaisingTheMdplGrowsRecycledDatagrams) {
  provide(kQuicEncLevelHandshake);
  ASSERT_EQ(write(kQuicPktTypeHandshake, payload(100, 1), 0), 1);
  EXPECT_EQ(pop_all().size(), 1u);  // its entry is free for reuse now, 1200 bytes large
  ASSERT_EQ(tsrl_qtx_set_mdpl(qtx_.get(), 1500), 1);
  // The payload alone is larger than the 1200-byte entry waiting for reuse, so that entry must be
  // enlarged or replaced before the packet is written.
  ASSERT_EQ(write(kQuicPktTypeHandshake, payload(1400, 2), 1), 1);
  std::vector<Bytes> d = pop_all();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_GT(d[0].size(), 1400u);
  const auto o = open_pkt(rx(kQuicEncLevelHandshake), 0, d[0].data(), d[0].size());
  ASSERT_TRUE(o.has_value());
  // Decrypting the whole payload, rather than checking the size alone, shows that the packet was
  // written intact into the larger datagram.
  EXPECT_EQ(o->plain, payload(1400, 2));
}

// An entry made while the MDPL was larger is not filled beyond the MDPL now in force.
TEST_F(QtxTest, LoweringTheMdplBoundsRecycledDatagrams) {
  provide(kQuicEncLevel1Rtt);
  ASSERT_EQ(tsrl_qtx_set_mdpl(qtx_.get(), 1500), 1);
  ASSERT_EQ(write(kQuicPktType1Rtt, payload(1400, 1), 0), 1);
  EXPECT_EQ(pop_all().size(), 1u);  // its 1500-byte entry goes back to the free list
  ASSERT_EQ(tsrl_qtx_set_mdpl(qtx_.get(), kQtxMinMdpl), 1);
  // A short header with a 2-byte number: the rest of the datagram is ciphertext.
  const size_t fit = kQtxMinMdpl - (1 + kDcidLen + 2) - kTag;
  // The recycled entry has room for this packet, so the refusal has to come from the limit in
  // force and not from the buffer's size.
  EXPECT_EQ(write(kQuicPktType1Rtt, payload(fit + 1, 2), 1), 0);
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 0u);
  ASSERT_EQ(write(kQuicPktType1Rtt, payload(fit, 3), 1), 1);
  const std::vector<Bytes> d = pop_all();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].size(), kQtxMinMdpl);
  // Lowered while a datagram is under construction: what no longer fits goes into the next.
  provide(kQuicEncLevelHandshake);
  ASSERT_EQ(tsrl_qtx_set_mdpl(qtx_.get(), 1500), 1);
  // The open datagram is already longer than 1200 bytes when the limit drops, so there is no room
  // left to compute for the next packet.
  ASSERT_EQ(write(kQuicPktTypeHandshake, payload(1250, 4), 2, kQtxPktFlagCoalesce), 1);
  ASSERT_EQ(tsrl_qtx_set_mdpl(qtx_.get(), kQtxMinMdpl), 1);
  ASSERT_EQ(write(kQuicPktTypeHandshake, payload(20, 5), 3, kQtxPktFlagCoalesce), 1);
  // The oversized datagram was queued as it stood, and the small packet sits alone in a new one.
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 1u);
  EXPECT_EQ(tsrl_qtx_get_unflushed_pkt_count(qtx_.get()), 1u);
}

// Retry and Version Negotiation go out as given and alone.
TEST_F(QtxTest, UnprotectedPacketsStandAlone) {
  // Only the Initial level has keys; Retry and Version Negotiation packets are written without
  // any.
  provide(kQuicEncLevelInitial);
  ASSERT_EQ(write(kQuicPktTypeInitial, payload(30, 1), 0, kQtxPktFlagCoalesce), 1);
  const Bytes retry_body = payload(24, 5);  // a token and a 16-byte tag
  // The coalesce flag has no effect on this type. The open Initial is queued first and the Retry
  // is queued straight after it, which gives two datagrams from one write.
  ASSERT_EQ(write(kQuicPktTypeRetry, retry_body, 0, kQtxPktFlagCoalesce), 1);
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 2u);
  const Bytes versions = {0, 0, 0, 1, 0x1a, 0x2a, 0x3a, 0x4a};
  ASSERT_EQ(write(kQuicPktTypeVersionNeg, versions, 0, kQtxPktFlagCoalesce), 1);
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 3u);
  EXPECT_EQ(tsrl_qtx_get_cur_dgram_len_bytes(qtx_.get()), 0u);
  const std::vector<Bytes> d = pop_all();
  ASSERT_EQ(d.size(), 3u);
  const struct {
    uint32_t type;
    const Bytes* body;
  } rows[] = {{kQuicPktTypeRetry, &retry_body}, {kQuicPktTypeVersionNeg, &versions}};
  // Entry 0 of the popped list is the Initial, so row i is compared with datagram i + 1.
  for (size_t i = 0; i < 2; ++i) {
    PACKET p;
    QUIC_PKT_HDR h;
    ASSERT_EQ(PACKET_buf_init(&p, d[i + 1].data(), d[i + 1].size()), 1);
    ASSERT_EQ(tsrl_quic_wire_decode_pkt_hdr(&p, kDcidLen, 0, 0, &h, nullptr), 1);
    EXPECT_EQ(h.type, rows[i].type);
    // The body comes back byte for byte with nothing after it, so no tag was added and nothing was
    // encrypted.
    EXPECT_EQ(Bytes(h.data, h.data + h.len), *rows[i].body);
    EXPECT_EQ(PACKET_remaining(&p), 0u);
  }
}

// One object is the argument of all the callbacks. It records what they are told and also owns the
// header, buffers and extra bytes that the mutator hands back, so these outlive the mutator call.
struct Hooks {
  struct Msg {
    int write_p, version, content_type;
    Bytes bytes;
  };
  std::vector<Msg> msgs;
  int qlog_calls = 0;
  int mutate_calls = 0, finish_calls = 0;
  QUIC_PKT_HDR hdr{};
  Bytes extra;
  TSRL_QTX_IOVEC iov[2]{};
  bool fail_mutate = false;

  static void on_msg(int write_p, int version, int content_type, const void* buf, size_t len,
                     SSL* /*s*/, void* arg) {
    const auto* p = static_cast<const unsigned char*>(buf);
    // The bytes are copied at once, because the header handed to the callback is changed by header
    // protection afterwards.
    static_cast<Hooks*>(arg)->msgs.push_back({write_p, version, content_type, Bytes(p, p + len)});
  }
  static QLOG* on_qlog(void* arg) {
    ++static_cast<Hooks*>(arg)->qlog_calls;
    // Returns no log, so the test sees how often the layer asks for one without any events being
    // written.
    return nullptr;
  }
  // Appends a byte run to each packet, as a test harness corrupting traffic would.
  static int mutate(const QUIC_PKT_HDR* hin, const TSRL_QTX_IOVEC* iin, size_t nin,
                    QUIC_PKT_HDR** hout, const TSRL_QTX_IOVEC** iout, size_t* nout, void* arg) {
    auto* h = static_cast<Hooks*>(arg);
    // Counted before the failure check, so refused calls are included in the number.
    ++h->mutate_calls;
    // The output array has two places, one for the original buffer and one for the extra bytes, so
    // exactly one input buffer is accepted.
    if (h->fail_mutate || nin != 1) return 0;
    // The header is copied unchanged; the layer works out the length from the new buffers, which
    // now hold the payload and the extra bytes.
    h->hdr = *hin;
    h->iov[0] = iin[0];
    h->iov[1] = {h->extra.data(), h->extra.size()};
    *hout = &h->hdr;
    *iout = h->iov;
    *nout = 2;
    return 1;
  }
  static void finish(void* arg) { ++static_cast<Hooks*>(arg)->finish_calls; }
};

TEST_F(QtxTest, CallbacksSeeHeadersPacketsAndTheMutatorsOutput) {
  provide(kQuicEncLevelHandshake);
  Hooks hooks;
  hooks.extra = payload(9, 0x70);
  tsrl_qtx_set_msg_callback(qtx_.get(), Hooks::on_msg, nullptr);
  tsrl_qtx_set_msg_callback_arg(qtx_.get(), &hooks);
  tsrl_qtx_set_qlog_cb(qtx_.get(), Hooks::on_qlog, &hooks);
  tsrl_qtx_set_mutator(qtx_.get(), Hooks::mutate, Hooks::finish, &hooks);
  // Coalesced with the packet that follows, so both land in one datagram and a later packet's
  // header is reported too.
  ASSERT_EQ(write(kQuicPktTypeHandshake, payload(30, 1), 0, kQtxPktFlagCoalesce), 1);
  ASSERT_EQ(write(kQuicPktTypeHandshake, payload(31, 2), 1), 1);
  EXPECT_EQ(hooks.mutate_calls, 2);
  EXPECT_EQ(hooks.finish_calls, 2);
  EXPECT_EQ(hooks.qlog_calls, 2);
  hooks.fail_mutate = true;
  // A failing mutator refuses the packet before the log is asked for or the header reported, so
  // both records stay at two entries.
  EXPECT_EQ(write(kQuicPktTypeHandshake, payload(31, 2), 2), 0);
  EXPECT_EQ(hooks.qlog_calls, 2);

  ASSERT_EQ(hooks.msgs.size(), 2u);
  for (const auto& m : hooks.msgs) {
    EXPECT_EQ(m.write_p, 1);
    EXPECT_EQ(m.version, 1);
    EXPECT_EQ(m.content_type, 513);
    QUIC_PKT_HDR h = make_hdr(kQuicPktTypeHandshake);
    // The second packet is one byte longer, but both lengths stay below 64 and encode in a single
    // byte, so one header size fits both: 30 + 9 + 16 = 55 against 56.
    h.len = 30 + 9 + kTag;
    EXPECT_EQ(m.bytes.size(), tsrl_quic_wire_get_encoded_pkt_hdr_len(kDcidLen, &h));
    // The top four bits stand for a long header, the fixed bit and the Handshake type; the low
    // four are left out of the comparison.
    EXPECT_EQ(m.bytes[0] & 0xf0, 0xe0);  // the header as it was before protection
  }
  std::vector<Bytes> d = pop_all();
  ASSERT_EQ(d.size(), 1u);
  // The first header reported is the datagram's start before header protection.
  EXPECT_EQ(Bytes(d[0].begin() + 1, d[0].begin() + 6),
            Bytes(hooks.msgs[0].bytes.begin() + 1, hooks.msgs[0].bytes.begin() + 6));
  const std::vector<Walked> pkts = walk(d[0], rx_->get());
  ASSERT_EQ(pkts.size(), 2u);
  // The decrypted payload is the original 30 bytes followed by the 9 the mutator appended, so its
  // output was encrypted and not the caller's input.
  Bytes want = payload(30, 1);
  want.insert(want.end(), hooks.extra.begin(), hooks.extra.end());
  EXPECT_EQ(pkts[0].plain, want);
}

}  // namespace
