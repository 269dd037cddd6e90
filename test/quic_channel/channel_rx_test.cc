// Packet reception of the client channel: nothing is read before the client spoke, the peer's
// source id and address are pinned, reserved bits and tokens in server Initials are protocol
// errors, an ACK that shows a gap goes before the rest of a batch, the RFC 9001 Retry sample is
// taken (and Retries that must be ignored are), and Version Negotiation ends the connection only
// when version 1 is not offered.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>

#include "quic_channel/channel_fixture.h"
#include "quic_txp/txp_fixture.h"
#include "quic_wire_pkt/rfc9001_text.h"
#include "ssl/quic/quic_wire_pkt.h"
#include "tessrel/evp.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::ChannelTest;
using tsrl::test::from_hex;
using tsrl::test::kPeerScid;
using tsrl::test::kPing;
using tsrl::test::quic_conn_id;
using tsrl::test::Rfc9001Text;

const Bytes kOtherScid = {0x0d, 0x0e, 0x0f, 0x10};

// The channel's error so far: the code, the frame type and the reason, or none.
struct Outcome {
  bool failed;
  uint64_t code;
  std::string reason;
};

Outcome outcome(const QUIC_CHANNEL* ch) {
  const QUIC_TERMINATE_CAUSE* c = tsrl_quic_channel_get_terminate_cause(ch);
  if (c == nullptr) return {false, 0, ""};
  return {true, c->error_code, c->reason != nullptr ? std::string(c->reason, c->reason_len) : ""};
}

// The client after its first Initial went out, with the peer keyed to answer.
class ChannelRx : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    if (HasFatalFailure()) return;
    start();
    first_ = sent();
    ASSERT_FALSE(first_.empty());
  }
  // The first range (start, end) of the ACK frame of each packet of the type the client sent
  // since the last call.
  std::vector<std::pair<uint64_t, uint64_t>> acks(uint32_t type) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const Got& g : peer_read(sent())) {
      if (g.type != type) continue;
      for (const tsrl::test::txp::Frame& f :
           tsrl::test::txp::split_frames(g.payload.data(), g.payload.size()))
        if (f.type == kQuicFrameTypeAckWithoutEcn || f.type == kQuicFrameTypeAckWithEcn)
          out.emplace_back(f.b, f.a);
    }
    return out;
  }
  // The client's handshake complete with 1-RTT keys both ways, which the peer shares, after
  // the peer's first Initial was acknowledged.
  void to_1rtt() {
    deliver(peer_initial(kPing, 0, kPeerScid));
    tick();
    (void)sent();
    const Bytes to_client(32, 0x51), from_client(32, 0x52);
    for (const auto& [direction, secret] : {std::pair{0, &to_client}, std::pair{1, &from_client}}) {
      EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
      ASSERT_NE(md, nullptr);
      ASSERT_EQ(ch_on_handshake_yield_secret(kQuicEncLevel1Rtt, direction, kQrlSuiteAes128Gcm, md,
                                             secret->data(), secret->size(), ch_),
                1);
    }
    ch_->got_remote_transport_params = 1;
    ASSERT_EQ(ch_on_handshake_complete(ch_), 1);
    ASSERT_EQ(tsrl_qtx_provide_secret(peer_->qtx, kQuicEncLevel1Rtt, kQrlSuiteAes128Gcm, nullptr,
                                      to_client.data(), to_client.size()),
              1);
    ASSERT_EQ(tsrl_qrx_provide_secret(peer_->qrx, kQuicEncLevel1Rtt, kQrlSuiteAes128Gcm, nullptr,
                                      from_client.data(), from_client.size()),
              1);
    tsrl_qrx_allow_1rtt_processing(peer_->qrx);
    peer_->qrx->short_conn_id_len = kPeerScid.size();
    QUIC_CONN_ID cid{};
    ASSERT_EQ(tsrl_quic_channel_get_diag_local_cid(ch_, &cid), 1);
    client_cid_.assign(cid.id, cid.id + cid.id_len);
  }
  // A 1-RTT packet to the client, a PING unless told otherwise.
  Bytes peer_1rtt(uint64_t pn, const Bytes& frames = kPing) {
    tsrl::test::QuicPktSpec s;
    s.type = kQuicPktType1Rtt;
    s.dcid = client_cid_;
    s.pn = pn;
    s.payload = frames;
    s.payload.resize(std::max<size_t>(frames.size(), 24), 0x00);
    return tsrl::test::quic_seal_pkt(peer_->qtx->el_set.el[kQuicEncLevel1Rtt], s);
  }
  std::vector<Bytes> first_;
  Bytes client_cid_;
};

TEST_F(ChannelRx, NothingIsReadBeforeTheClientSentAPacket) {
  ch_->have_sent_any_pkt = 0;
  deliver(peer_initial(kPing, 0, kPeerScid));
  ch_rx(ch_, 1);
  EXPECT_EQ(ch_->have_received_enc_pkt, 0u);
  EXPECT_TRUE(tsrl_qrx_unprocessed_read_pending(ch_->qrx));
  ch_->have_sent_any_pkt = 1;
  ch_rx(ch_, 1);
  EXPECT_EQ(ch_->have_received_enc_pkt, 1u);
  EXPECT_TRUE(tsrl_quic_conn_id_eq(ch_->init_scid, quic_conn_id(kPeerScid)));
  EXPECT_TRUE(tsrl_quic_conn_id_eq(ch_->cur_remote_dcid, quic_conn_id(kPeerScid)));
}

TEST_F(ChannelRx, TheFirstEncryptedPacketNamesThePeer) {
  deliver(peer_initial(kPing, 0, kPeerScid));
  tick();
  const auto got = peer_read(sent());
  ASSERT_FALSE(got.empty());
  // Our answer goes to the id the peer chose.
  EXPECT_EQ(got[0].dcid, kPeerScid);
}

// A packet that would be a protocol error if taken shows whether it was dropped.
TEST_F(ChannelRx, PacketsFromAnotherSourceIdAreDropped) {
  deliver(peer_initial(kPing, 0, kPeerScid));
  tick();
  deliver(peer_initial(kPing, 1, kOtherScid, {}, 1));
  tick();
  EXPECT_FALSE(outcome(ch_).failed);
  deliver(peer_initial(kPing, 2, kPeerScid, {}, 1));
  tick();
  const Outcome o = outcome(ch_);
  EXPECT_TRUE(o.failed);
  EXPECT_EQ(o.code, kQuicErrProtocolViolation);
  EXPECT_EQ(o.reason, "packet header reserved bits");
}

TEST_F(ChannelRx, AClientDropsPacketsFromAnotherAddress) {
  BIO_ADDR* peer = BIO_ADDR_new();
  BIO_ADDR* other = BIO_ADDR_new();
  ASSERT_NE(peer, nullptr);
  ASSERT_NE(other, nullptr);
  const unsigned char ip[4] = {127, 0, 0, 1};
  const unsigned char ip2[4] = {127, 0, 0, 2};
  ASSERT_EQ(BIO_ADDR_rawmake(peer, tsrl::net::kAfInet, ip, 4, 4433), 1);
  ch_->cur_peer_addr = *peer;
  for (const auto& [addr, port] : {std::pair{ip2, 4433}, std::pair{ip, 4434}}) {
    ASSERT_EQ(
        BIO_ADDR_rawmake(other, tsrl::net::kAfInet, addr, 4, static_cast<unsigned short>(port)), 1);
    deliver(peer_initial(kPing, 0, kPeerScid, {}, 1), other);
    tick();
    EXPECT_FALSE(outcome(ch_).failed);
  }
  deliver(peer_initial(kPing, 0, kPeerScid, {}, 1), peer);
  tick();
  EXPECT_EQ(outcome(ch_).reason, "packet header reserved bits");
  BIO_ADDR_free(peer);
  BIO_ADDR_free(other);
}

// The Initial and Handshake packets of a batch are acknowledged datagram by datagram.
TEST_F(ChannelRx, EachInitialDatagramOfABatchIsAcknowledgedBeforeTheNext) {
  using Acks = std::vector<std::pair<uint64_t, uint64_t>>;
  deliver(peer_initial(kPing, 0, kPeerScid));
  tick();
  EXPECT_EQ(acks(kQuicPktTypeInitial), (Acks{{0, 0}}));
  // 2 is lost.
  for (const uint64_t pn : {1, 3, 4}) deliver(peer_initial(kPing, pn, kPeerScid));
  tick();
  EXPECT_EQ(acks(kQuicPktTypeInitial), (Acks{{0, 1}, {3, 3}, {3, 4}}));
  EXPECT_FALSE(outcome(ch_).failed);
}

// 1-RTT datagrams that wait together are processed together: an in-order batch is acknowledged
// once, but the ACK that shows a gap, or a packet that was missing, goes out before the packets
// behind it are processed.
TEST_F(ChannelRx, AGapInABatchIsAcknowledgedBeforeThePacketsBehindIt) {
  using Acks = std::vector<std::pair<uint64_t, uint64_t>>;
  ASSERT_NO_FATAL_FAILURE(to_1rtt());
  // The first of the space goes at once; the second alone waits for the ACK delay.
  for (const uint64_t pn : {0, 1}) deliver(peer_1rtt(pn));
  tick();
  EXPECT_EQ(acks(kQuicPktType1Rtt), (Acks{{0, 0}}));
  for (const uint64_t pn : {2, 3, 4, 5}) deliver(peer_1rtt(pn));
  tick();
  EXPECT_EQ(acks(kQuicPktType1Rtt), (Acks{{0, 5}}));
  // 7 is lost.
  for (const uint64_t pn : {6, 8, 9, 10}) deliver(peer_1rtt(pn));
  tick();
  EXPECT_EQ(acks(kQuicPktType1Rtt), (Acks{{8, 8}, {8, 10}}));
  // 7 arriving late was missing.
  for (const uint64_t pn : {7, 11, 12}) deliver(peer_1rtt(pn));
  tick();
  EXPECT_EQ(acks(kQuicPktType1Rtt), (Acks{{0, 10}, {0, 12}}));
  EXPECT_FALSE(outcome(ch_).failed);
}

// Behind a gap the batch is acknowledged two by two, as datagrams taken one at a time were: the
// peer recovers on these ACKs, and one ACK for the batch lost on a lossy path would cost it a
// probe timeout. Once the loss is sixteen packets behind, a batch is acknowledged once again.
TEST_F(ChannelRx, ABatchBehindAGapIsAcknowledgedTwoByTwo) {
  using Acks = std::vector<std::pair<uint64_t, uint64_t>>;
  ASSERT_NO_FATAL_FAILURE(to_1rtt());
  for (const uint64_t pn : {0, 1}) deliver(peer_1rtt(pn));
  tick();
  EXPECT_EQ(acks(kQuicPktType1Rtt), (Acks{{0, 0}}));
  for (const uint64_t pn : {2, 3, 4, 5}) deliver(peer_1rtt(pn));
  tick();
  EXPECT_EQ(acks(kQuicPktType1Rtt), (Acks{{0, 5}}));
  // 7 is lost.
  for (const uint64_t pn : {6, 8, 9, 10, 11, 12, 13}) deliver(peer_1rtt(pn));
  tick();
  EXPECT_EQ(acks(kQuicPktType1Rtt), (Acks{{8, 8}, {8, 10}, {8, 12}}));
  // 13 waits for the ACK delay; the rest of the sixteen after 8 go two by two.
  for (uint64_t pn = 14; pn < 25; ++pn) deliver(peer_1rtt(pn));
  tick();
  EXPECT_EQ(acks(kQuicPktType1Rtt), (Acks{{8, 14}, {8, 16}, {8, 18}, {8, 20}, {8, 22}, {8, 24}}));
  for (uint64_t pn = 25; pn < 31; ++pn) deliver(peer_1rtt(pn));
  tick();
  EXPECT_EQ(acks(kQuicPktType1Rtt), (Acks{{8, 30}}));
  EXPECT_FALSE(outcome(ch_).failed);
}

// The client's 1-RTT packets that the peer has yet to acknowledge.
size_t held_1rtt(QUIC_CHANNEL* ch) {
  size_t n = 0;
  for (const TSRL_ACKM_TX_PKT* p = tsrl_ackm_get0_oldest_unacked(ch->ackm, kQuicPnSpaceApp);
       p != nullptr; p = p->next)
    ++n;
  return n;
}

// A peer that sends PINGs and never acknowledges makes the client answer with ACK-only packets
// without end (RFC 9000 section 13.2.4). Their records stay few however long the flood, and a
// PING of the client's own now and then asks for the acknowledgement that lets them go.
TEST_F(ChannelRx, ThePacketsOfAPeerThatNeverAcknowledgesStayFew) {
  ASSERT_NO_FATAL_FAILURE(to_1rtt());
  constexpr uint64_t kFlood = 3000;
  // The ACK-only records kept, the client's PING in flight, and its Initial ones.
  constexpr size_t kBound = 64 + 1 + 4;
  size_t most_held = 0, most_records = 0, pings = 0;
  uint64_t largest = 0;
  for (uint64_t pn = 0; pn < kFlood; ++pn) {
    deliver(peer_1rtt(pn));
    tick();
    for (const Got& g : peer_read(sent())) {
      if (g.type != kQuicPktType1Rtt) continue;
      largest = g.pn;
      for (const tsrl::test::txp::Frame& f :
           tsrl::test::txp::split_frames(g.payload.data(), g.payload.size()))
        pings += f.type == kQuicFrameTypePing ? 1 : 0;
    }
    most_held = std::max(most_held, held_1rtt(ch_));
    most_records = std::max(most_records, tsrl_quic_txpim_get_in_use(ch_->txpim));
  }
  EXPECT_FALSE(outcome(ch_).failed);
  EXPECT_LE(most_held, kBound);
  EXPECT_LE(most_records, kBound);
  // One PING waits for its acknowledgement, which never comes.
  EXPECT_EQ(pings, 1u);
  // Acknowledged, everything goes; the next PING waits until ACK-only packets pile up again.
  ASSERT_LT(largest, 0x4000u);
  const Bytes two_bytes = {static_cast<unsigned char>(0x40 | largest >> 8),
                           static_cast<unsigned char>(largest)};
  // Largest, no delay, no further range, the first range down to 0.
  Bytes ack = {kQuicFrameTypeAckWithoutEcn};
  ack.insert(ack.end(), two_bytes.begin(), two_bytes.end());
  ack.insert(ack.end(), {0, 0});
  ack.insert(ack.end(), two_bytes.begin(), two_bytes.end());
  deliver(peer_1rtt(kFlood, ack));
  tick();
  (void)sent();
  EXPECT_EQ(held_1rtt(ch_), 0u);
  EXPECT_FALSE(outcome(ch_).failed);
}

class ChannelReserved : public ChannelRx, public ::testing::WithParamInterface<unsigned> {};

TEST_P(ChannelReserved, BitsSetAreAProtocolViolation) {
  deliver(peer_initial(kPing, 0, kPeerScid, {}, GetParam()));
  tick();
  const Outcome o = outcome(ch_);
  ASSERT_TRUE(o.failed);
  EXPECT_EQ(o.code, kQuicErrProtocolViolation);
  EXPECT_EQ(o.reason, "packet header reserved bits");
}

INSTANTIATE_TEST_SUITE_P(Bits, ChannelReserved, ::testing::Values(1u, 2u, 3u));

TEST_F(ChannelRx, AServerInitialWithATokenIsAProtocolViolation) {
  deliver(peer_initial(kPing, 0, kPeerScid, Bytes{1, 2, 3}));
  tick();
  const Outcome o = outcome(ch_);
  EXPECT_TRUE(o.failed);
  EXPECT_EQ(o.code, kQuicErrProtocolViolation);
  EXPECT_EQ(o.reason, "client received initial token");
}

TEST_F(ChannelRx, ForgedPacketsUpToTheLimitEndTheConnection) {
  // The Initial suite's integrity limit is the smallest of the levels keyed so far.
  const uint64_t limit = tsrl_qrx_get_max_forged_pkt_count(ch_->qrx, kQuicEncLevelInitial);
  ASSERT_NE(limit, ~uint64_t{0});
  ch_->qrx->forged_pkt_count = limit - 1;
  ch_rx(ch_, 1);
  EXPECT_FALSE(outcome(ch_).failed);
  ch_->qrx->forged_pkt_count = limit;
  ch_rx(ch_, 1);
  const Outcome o = outcome(ch_);
  EXPECT_TRUE(o.failed);
  EXPECT_EQ(o.code, kQuicErrAeadLimitReached);
  EXPECT_EQ(o.reason, "forgery limit");
}

TEST_F(ChannelRx, ADiscardedLevelNoLongerLimitsForgeries) {
  const uint64_t limit = tsrl_qrx_get_max_forged_pkt_count(ch_->qrx, kQuicEncLevelInitial);
  ASSERT_EQ(ch_discard_el(ch_, kQuicEncLevelInitial), 1);
  ch_->qrx->forged_pkt_count = limit;
  ch_rx(ch_, 1);
  EXPECT_FALSE(outcome(ch_).failed);
}

// Version Negotiation from the peer: the versions listed, and whether a packet came before.
struct VnCase {
  const char* name;
  Bytes versions;
  bool after_other_packet;
  bool ends;
};

void PrintTo(const VnCase& c, std::ostream* os) { *os << c.name; }

class ChannelVn : public ChannelRx, public ::testing::WithParamInterface<VnCase> {};

Bytes vn_packet(const Bytes& dcid, const Bytes& scid, const Bytes& versions) {
  Bytes p = {0xc0, 0, 0, 0, 0, static_cast<unsigned char>(dcid.size())};
  p.insert(p.end(), dcid.begin(), dcid.end());
  p.push_back(static_cast<unsigned char>(scid.size()));
  p.insert(p.end(), scid.begin(), scid.end());
  p.insert(p.end(), versions.begin(), versions.end());
  return p;
}

TEST_P(ChannelVn, EndsOnlyWithoutVersion1) {
  const VnCase& c = GetParam();
  if (c.after_other_packet) {
    deliver(peer_initial(kPing, 0, kPeerScid));
    tick();
    ASSERT_EQ(ch_->have_processed_any_pkt, 1u);
  }
  (void)sent();
  deliver(vn_packet({}, kPeerScid, c.versions));
  tick();
  const Outcome o = outcome(ch_);
  EXPECT_EQ(o.failed, c.ends);
  if (c.ends) {
    EXPECT_TRUE(tsrl_quic_channel_is_terminated(ch_));
    EXPECT_EQ(o.code, kQuicErrConnectionRefused);
    EXPECT_EQ(o.reason, "version negotiation failure");
    // At once, without a CONNECTION_CLOSE.
    EXPECT_TRUE(sent().empty());
  } else {
    EXPECT_TRUE(tsrl_quic_channel_is_active(ch_));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Vn, ChannelVn,
    ::testing::Values(VnCase{"Offers1", from_hex("00000001"), false, false},
                      VnCase{"Offers1Second", from_hex("ff00001d00000001"), false, false},
                      VnCase{"OtherOnly", from_hex("ff00001d6b3343cf"), false, true},
                      VnCase{"Empty", {}, false, true},
                      VnCase{"AfterAnotherPacket", from_hex("ff00001d"), true, false}),
    [](const ::testing::TestParamInfo<VnCase>& i) { return std::string(i.param.name); });

// The Retry sample of RFC 9001 appendix A.4, answering a client whose first destination id is
// the one the appendix names.
class ChannelRetry : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    if (HasFatalFailure()) return;
    const std::string path = Rfc9001Text::path();
    if (path.empty()) GTEST_SKIP() << "no shared vectors (TESSREL_TEST_VECTORS)";
    const Rfc9001Text rfc(path);
    retry_ = rfc.block("## Retry");
    const std::string& t = rfc.text();
    const size_t at =
        rfc.at("connection ID value of 0x") + std::string("connection ID value of 0x").size();
    odcid_ = from_hex(t.substr(at, 16));
    ASSERT_EQ(odcid_.size(), 8u);
    ch_->init_dcid = quic_conn_id(odcid_);
    ASSERT_EQ(tsrl_quic_tx_packetiser_set_cur_dcid(ch_->txp, &ch_->init_dcid), 1);
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_FALSE(sent().empty());
  }
  // The Retry's source id (after the version and the empty destination id).
  Bytes retry_scid() const { return Bytes(retry_.begin() + 7, retry_.begin() + 7 + retry_[6]); }
  // A Retry with another source id and token and a tag made for our first destination id.
  Bytes own_retry(const Bytes& scid, const Bytes& token) {
    QUIC_PKT_HDR h{};
    h.type = kQuicPktTypeRetry;
    h.version = kQuicVersion1;
    h.fixed = 1;
    h.src_conn_id = quic_conn_id(scid);
    Bytes body = token;
    body.resize(token.size() + kQuicRetryIntegrityTagLen);
    h.data = body.data();
    h.len = body.size();
    EXPECT_EQ(tsrl_quic_calculate_retry_integrity_tag(nullptr, nullptr, &h, &ch_->init_dcid,
                                                      body.data() + token.size()),
              1);
    Bytes out(64 + body.size());
    WPACKET w;
    EXPECT_EQ(WPACKET_init_static_len(&w, out.data(), out.size(), 0), 1);
    EXPECT_EQ(tsrl_quic_wire_encode_pkt_hdr(&w, 0, &h, nullptr), 1);
    size_t n = 0;
    EXPECT_EQ(WPACKET_get_total_written(&w, &n), 1);
    WPACKET_cleanup(&w);
    out.resize(n);
    // The encoder leaves the body to its caller.
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  Bytes retry_;
  Bytes odcid_;
};

TEST_F(ChannelRetry, ThePublishedRetryIsTakenAndTheInitialRepeatedUnderNewKeys) {
  deliver(retry_);
  tick();
  ASSERT_FALSE(outcome(ch_).failed);
  EXPECT_EQ(ch_->doing_retry, 1u);
  EXPECT_TRUE(tsrl_quic_conn_id_eq(ch_->retry_scid, quic_conn_id(retry_scid())));
  // Keyed from the Retry's id, the peer reads the repeated first Initial with the token.
  key_peer(ch_->retry_scid);
  const auto got = peer_read(sent());
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].type, kQuicPktTypeInitial);
  EXPECT_EQ(got[0].dcid, retry_scid());
  EXPECT_EQ(std::string(got[0].token.begin(), got[0].token.end()), "token");
  EXPECT_GE(got[0].pn, 1u);
}

TEST_F(ChannelRetry, ARetryWithABadTagIsIgnored) {
  Bytes bad = retry_;
  bad.back() ^= 1;
  deliver(bad);
  tick();
  EXPECT_EQ(ch_->doing_retry, 0u);
  EXPECT_FALSE(outcome(ch_).failed);
}

TEST_F(ChannelRetry, RetriesThatMustBeIgnoredAre) {
  // No token at all.
  deliver(own_retry({9, 9, 9, 9}, {}));
  tick();
  EXPECT_EQ(ch_->doing_retry, 0u);
  // Our own first destination id given back.
  deliver(own_retry(odcid_, Bytes{'t'}));
  tick();
  EXPECT_EQ(ch_->doing_retry, 0u);
  EXPECT_FALSE(outcome(ch_).failed);
  // The first one is taken, a second one not.
  deliver(retry_);
  tick();
  ASSERT_EQ(ch_->doing_retry, 1u);
  deliver(own_retry({7, 7, 7, 7}, Bytes{'x'}));
  tick();
  EXPECT_TRUE(tsrl_quic_conn_id_eq(ch_->retry_scid, quic_conn_id(retry_scid())));
  EXPECT_FALSE(outcome(ch_).failed);
}

TEST_F(ChannelRetry, OurOwnRetryTagIsAcceptedLikeThePublishedOne) {
  // The stimulus of the ignore cases is sound: with a token and a new id it is taken.
  deliver(own_retry({7, 7, 7, 7}, Bytes{'x', 'y'}));
  tick();
  EXPECT_EQ(ch_->doing_retry, 1u);
}

}  // namespace
