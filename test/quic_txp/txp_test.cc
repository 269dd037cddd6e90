// The packetiser against a scripted peer that opens every datagram: frame order within a packet,
// coalescing in level order, padding of Initial datagrams, the congestion window and the closing
// budget, the datagram size, ACKs when due, control frames by priority and again after loss,
// crypto data again after loss, and probes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "support/err_peek.h"
#include "txp_fixture.h"

namespace tsrl::test::txp {
namespace {

using Types = std::vector<uint64_t>;

constexpr uint64_t kPad = kQuicFrameTypePadding;
constexpr uint64_t kPing = kQuicFrameTypePing;
constexpr uint64_t kAck = kQuicFrameTypeAckWithoutEcn;
constexpr uint64_t kCrypto = kQuicFrameTypeCrypto;

// Encoded control frames with a count of their releases.
struct Owned {
  unsigned char bytes[16] = {};
  size_t len = 0;
  int frees = 0;
};

void on_free(unsigned char*, size_t, void* arg) { ++static_cast<Owned*>(arg)->frees; }

class Txp : public TxpTest {
 protected:
  // Held by the fixture: the queue calls the free callbacks as late as its own release.
  Owned* owned() { return &owned_.emplace_back(); }
  std::deque<Owned> owned_;

  // A RETIRE_CONNECTION_ID (or NEW_TOKEN when token is set) item of a space and priority.
  QUIC_CFQ_ITEM* queue(Owned* o, uint32_t priority, uint64_t seq, bool token = false,
                       uint32_t space = kQuicPnSpaceApp) {
    WPACKET w;
    EXPECT_EQ(WPACKET_init_static_len(&w, o->bytes, sizeof o->bytes, 0), 1);
    const unsigned char tok[3] = {0x7a, 0x7b, static_cast<unsigned char>(seq)};
    EXPECT_EQ(token ? tsrl_quic_wire_encode_frame_new_token(&w, tok, sizeof tok)
                    : tsrl_quic_wire_encode_frame_retire_conn_id(&w, seq),
              1);
    EXPECT_EQ(WPACKET_get_total_written(&w, &o->len), 1);
    EXPECT_EQ(WPACKET_finish(&w), 1);
    QUIC_CFQ_ITEM* i = tsrl_quic_cfq_add_frame(
        cfq_, priority, space, token ? kQuicFrameTypeNewToken : kQuicFrameTypeRetireConnId, 0,
        o->bytes, o->len, on_free, o);
    EXPECT_NE(i, nullptr);
    return i;
  }

  // The whole window of a connection-level or stand-alone controller received and retired, so
  // that its limit grows.
  void grow_window(QUIC_RXFC* fc) {
    QUIC_RXFC stream{};
    QUIC_RXFC* target = fc;
    if (fc == &conn_rxfc_) {
      ASSERT_EQ(tsrl_quic_rxfc_init(&stream, &conn_rxfc_, 1 << 20, 1 << 20, now, this), 1);
      target = &stream;
    }
    const uint64_t n = tsrl_quic_rxfc_get_cwm(fc) - tsrl_quic_rxfc_get_swm(fc);
    const uint64_t end = tsrl_quic_rxfc_get_swm(target) + n;
    ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(target, end, 0), 1);
    ASSERT_EQ(tsrl_quic_rxfc_on_retire(target, n, 10 * kMs), 1);
    ASSERT_EQ(tsrl_quic_rxfc_has_cwm_changed(fc, 0), 1);
  }

  // Crypto data of a space as the peer got it, by offset.
  static void collect(const std::vector<Datagram>& ds, uint32_t type,
                      std::map<uint64_t, Bytes>* m) {
    for (const Datagram& d : ds)
      for (const Packet& p : d.pkts)
        if (p.type == type)
          for (const Frame& f : p.frames)
            if (f.type == kCrypto) (*m)[f.a] = f.data;
  }

  // The crypto data of a packet type as the peer got it, joined in offset order; a gap or an
  // overlap fails.
  static Bytes joined_crypto(const std::vector<Datagram>& ds, uint32_t type) {
    std::map<uint64_t, Bytes> got;
    collect(ds, type, &got);
    Bytes joined;
    for (const auto& [off, data] : got) {
      EXPECT_EQ(off, joined.size()) << "packet type " << type;
      joined.insert(joined.end(), data.begin(), data.end());
    }
    return joined;
  }

  // Queues an application close.
  int close_app(uint64_t code, const char* reason) {
    TSRL_QUIC_FRAME_CONN_CLOSE cc{};
    cc.is_app = 1;
    cc.error_code = code;
    cc.reason = reason;
    cc.reason_len = std::strlen(reason);
    return tsrl_quic_tx_packetiser_schedule_conn_close(txp_, &cc);
  }

  Bytes written(uint32_t space, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + space);
    return b;
  }
};

TEST_F(Txp, FirstInitialIsOneDatagramOf1200BytesPaddedInItself) {
  keys(kQuicEncLevelInitial);
  write_crypto(kQuicPnSpaceInitial, 300);
  const QUIC_TXP_STATUS st = generate();
  EXPECT_EQ(st.sent_pkt, 1u);
  EXPECT_TRUE(st.sent_ack_eliciting);
  EXPECT_FALSE(st.sent_handshake);
  EXPECT_EQ(generate().sent_pkt, 0u);  // nothing left

  const auto ds = drain();
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].len, 1200u);
  ASSERT_EQ(ds[0].pkts.size(), 1u);
  const Packet& p = ds[0].pkts[0];
  EXPECT_EQ(p.type, uint32_t{kQuicPktTypeInitial});
  EXPECT_EQ(p.pn, 0u);
  EXPECT_EQ(p.types(), (Types{kCrypto, kPad}));
  EXPECT_EQ(p.frames[0].a, 0u);
  EXPECT_EQ(p.frames[0].data, written(kQuicPnSpaceInitial, 300));
  EXPECT_EQ(tsrl_quic_tx_packetiser_get_next_pn(txp_, kQuicPnSpaceInitial), 1u);
  EXPECT_EQ(tsrl_quic_tx_packetiser_get_next_pn(txp_, kQuicPnSpaceNum), kQuicPnInvalid);
}

TEST_F(Txp, FourLevelsCoalesceInLevelOrderWithThePaddingInTheInitial) {
  for (uint32_t l = 0; l < kQuicEncLevelNum; ++l) keys(l);
  write_crypto(kQuicPnSpaceInitial, 100);
  write_crypto(kQuicPnSpaceHandshake, 150);
  write_crypto(kQuicPnSpaceApp, 50);
  grow_window(&conn_rxfc_);  // MAX_DATA is what 0-RTT can carry here
  const QUIC_TXP_STATUS st = generate();
  EXPECT_EQ(st.sent_pkt, 4u);
  EXPECT_TRUE(st.sent_handshake);

  const auto ds = drain();
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].len, 1200u);
  EXPECT_EQ(ds[0].wire_types, (std::vector<uint32_t>{kQuicPktTypeInitial, kQuicPktTypeHandshake,
                                                     kQuicPktType0Rtt, kQuicPktType1Rtt}));
  // The peer's record layer, like any client's, takes no 0-RTT packet; it opens the others.
  ASSERT_EQ(ds[0].pkts.size(), 3u);
  EXPECT_EQ(ds[0].pkts[0].types(), (Types{kCrypto, kPad}));
  EXPECT_EQ(ds[0].pkts[1].types(), (Types{kCrypto}));
  EXPECT_EQ(ds[0].pkts[2].types(), (Types{kQuicFrameTypeMaxData, kCrypto}));
  EXPECT_EQ(ds[0].pkts[2].frames[0].a, tsrl_quic_rxfc_get_cwm(&conn_rxfc_));
  // The window's change is reported once it went out.
  EXPECT_EQ(tsrl_quic_rxfc_has_cwm_changed(&conn_rxfc_, 0), 0);
  // 0-RTT and 1-RTT share a number space: the 0-RTT packet took 0.
  EXPECT_EQ(ds[0].pkts[2].pn, 1u);
  EXPECT_EQ(tsrl_quic_tx_packetiser_get_next_pn(txp_, kQuicPnSpaceApp), 2u);
}

TEST_F(Txp, FramesOfOnePacketComeInTheFixedOrder) {
  keys(kQuicEncLevel1Rtt);
  tsrl_quic_tx_packetiser_schedule_handshake_done(txp_);
  grow_window(&conn_rxfc_);
  grow_window(&bidi_rxfc_);
  grow_window(&uni_rxfc_);
  Owned& o1 = *owned();
  Owned& o2 = *owned();
  Owned& o3 = *owned();
  queue(&o1, 5, 11);
  queue(&o2, 1, 12, true);  // NEW_TOKEN, lowest priority
  queue(&o3, 9, 13);
  peer_sent(kQuicPnSpaceApp, 0);
  peer_sent(kQuicPnSpaceApp, 1);
  ASSERT_EQ(tsrl_ackm_is_ack_desired(ackm_, kQuicPnSpaceApp), 1);
  ASSERT_EQ(close_app(42, "bye"), 1);
  EXPECT_EQ(close_app(43, "again"), 0);  // only once
  write_crypto(kQuicPnSpaceApp, 20);

  EXPECT_EQ(generate().sent_pkt, 1u);
  const auto ds = drain();
  ASSERT_EQ(ds.size(), 1u);
  ASSERT_EQ(ds[0].pkts.size(), 1u);
  const Packet& p = ds[0].pkts[0];
  EXPECT_EQ(p.types(), (Types{kQuicFrameTypeHandshakeDone, kQuicFrameTypeMaxData,
                              kQuicFrameTypeMaxStreamsBidi, kQuicFrameTypeMaxStreamsUni,
                              kQuicFrameTypeRetireConnId, kQuicFrameTypeRetireConnId, kAck,
                              kQuicFrameTypeConnCloseApp, kQuicFrameTypeNewToken, kCrypto}));
  EXPECT_EQ(p.frames[4].a, 13u);  // priority 9 before 5
  EXPECT_EQ(p.frames[5].a, 11u);
  EXPECT_EQ(p.frames[6].a, 1u);  // ACK of 0..1
  EXPECT_EQ(p.frames[6].b, 0u);
  EXPECT_EQ(p.frames[7].a, 42u);
  EXPECT_EQ(p.frames[7].data, (Bytes{'b', 'y', 'e'}));
  EXPECT_EQ(tsrl_ackm_is_ack_desired(ackm_, kQuicPnSpaceApp), 0);
  // Sent is not acknowledged: the queue holds the items until then.
  EXPECT_EQ(o1.frees + o2.frees + o3.frees, 0);
}

TEST_F(Txp, NoDatagramExceedsItsSizeAndAllCryptoDataArrivesOnce) {
  for (const size_t mdpl : {size_t{1200}, size_t{1350}, size_t{1472}}) {
    SCOPED_TRACE(mdpl);
    fresh(mdpl);
    keys(kQuicEncLevelInitial);
    keys(kQuicEncLevelHandshake);
    keys(kQuicEncLevel1Rtt);
    const size_t sizes[kQuicPnSpaceNum] = {4000, 7000, 2500};
    for (uint32_t s = 0; s < kQuicPnSpaceNum; ++s) write_crypto(s, sizes[s]);
    std::vector<Datagram> all;
    for (int round = 0; round < 64; ++round) {
      const QUIC_TXP_STATUS st = generate();
      if (st.sent_pkt == 0) break;
      // The peer acknowledges all at once, which keeps the window open.
      for (uint32_t s = 0; s < kQuicPnSpaceNum; ++s) {
        const uint64_t next = tsrl_quic_tx_packetiser_get_next_pn(txp_, s);
        if (next > 0) peer_acks(s, 0, next - 1);
      }
      for (Datagram& d : drain()) all.push_back(d);
    }
    ASSERT_FALSE(all.empty());
    for (const Datagram& d : all) {
      EXPECT_LE(d.len, mdpl);
      EXPECT_FALSE(d.pkts.empty());
      for (size_t i = 1; i < d.pkts.size(); ++i) {
        EXPECT_LT(tsrl_quic_pkt_type_to_enc_level(d.pkts[i - 1].type),
                  tsrl_quic_pkt_type_to_enc_level(d.pkts[i].type));
      }
      if (d.pkts[0].type == kQuicPktTypeInitial) {
        EXPECT_GE(d.len, 1200u);
      }
    }
    const uint32_t types[kQuicPnSpaceNum] = {kQuicPktTypeInitial, kQuicPktTypeHandshake,
                                             kQuicPktType1Rtt};
    for (uint32_t s = 0; s < kQuicPnSpaceNum; ++s)
      EXPECT_EQ(joined_crypto(all, types[s]), written(s, sizes[s])) << "space " << s;
  }
}

TEST_F(Txp, AnAckGoesOutWhenTheAckManagerWantsOneOrItIsScheduled) {
  keys(kQuicEncLevelInitial);
  // Nothing received: no ACK.
  write_crypto(kQuicPnSpaceInitial, 10);
  auto ds = run();
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].pkts[0].find(kAck), nullptr);

  // An ack-eliciting Initial is acknowledged at once, in an ACK-only packet that is padded.
  peer_sent(kQuicPnSpaceInitial, 0);
  peer_sent(kQuicPnSpaceInitial, 1);
  ASSERT_EQ(tsrl_ackm_is_ack_desired(ackm_, kQuicPnSpaceInitial), 1);
  EXPECT_EQ(tsrl_quic_tx_packetiser_get_deadline(txp_), 0u);
  const QUIC_TXP_STATUS st = generate();
  EXPECT_EQ(st.sent_pkt, 1u);
  EXPECT_FALSE(st.sent_ack_eliciting);
  ds = drain();
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].len, 1200u);
  EXPECT_EQ(ds[0].pkts[0].types(), (Types{kAck, kPad}));
  EXPECT_EQ(ds[0].pkts[0].frames[0].a, 1u);
  EXPECT_EQ(ds[0].pkts[0].frames[0].b, 0u);
  EXPECT_EQ(tsrl_ackm_is_ack_desired(ackm_, kQuicPnSpaceInitial), 0);
  EXPECT_EQ(generate().sent_pkt, 0u);

  // A packet that elicits nothing wants no ACK, until one is scheduled.
  peer_sent(kQuicPnSpaceInitial, 2, false);
  ASSERT_EQ(tsrl_ackm_is_ack_desired(ackm_, kQuicPnSpaceInitial), 0);
  EXPECT_EQ(generate().sent_pkt, 0u);
  tsrl_quic_tx_packetiser_schedule_ack(txp_, kQuicPnSpaceInitial);
  EXPECT_EQ(generate().sent_pkt, 1u);
  ds = drain();
  ASSERT_EQ(ds.size(), 1u);
  ASSERT_NE(ds[0].pkts[0].find(kAck), nullptr);
  EXPECT_EQ(ds[0].pkts[0].find(kAck)->a, 2u);
  EXPECT_EQ(generate().sent_pkt, 0u);  // the scheduled ACK was sent
}

TEST_F(Txp, TheCongestionWindowStopsDataButNotAcks) {
  keys(kQuicEncLevel1Rtt);
  write_crypto(kQuicPnSpaceApp, 30000);
  size_t sent_bytes = 0;
  for (int i = 0; i < 64; ++i) {
    const uint64_t before = allowance();
    const QUIC_TXP_STATUS st = generate();
    if (st.sent_pkt == 0) break;
    EXPECT_GT(before, 0u);  // only sent while the window allowed it
  }
  for (const Datagram& d : drain()) sent_bytes += d.len;
  EXPECT_EQ(allowance(), 0u);
  EXPECT_GE(sent_bytes, 12000u - 1200u);  // the initial window of a 1200-byte path
  EXPECT_LE(sent_bytes, 12000u + 1200u);
  EXPECT_NE(tsrl_quic_tx_packetiser_get_deadline(txp_), 0u);

  // The window is full and an ACK is due: it goes alone, not counted in flight.
  peer_sent(kQuicPnSpaceApp, 0);
  peer_sent(kQuicPnSpaceApp, 1);
  const QUIC_TXP_STATUS st = generate();
  EXPECT_EQ(st.sent_pkt, 1u);
  EXPECT_FALSE(st.sent_ack_eliciting);
  const auto ds = drain();
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].pkts[0].types(), (Types{kAck}));
  EXPECT_EQ(allowance(), 0u);

  // Acknowledged data opens the window again.
  peer_acks(kQuicPnSpaceApp, 0, tsrl_quic_tx_packetiser_get_next_pn(txp_, kQuicPnSpaceApp) - 1);
  EXPECT_GT(allowance(), 0u);
  EXPECT_EQ(generate().sent_pkt, 1u);
  EXPECT_EQ(drain()[0].pkts[0].types()[0], kCrypto);
}

TEST_F(Txp, AnInitialAckThatCannotBePaddedIsNotSent) {
  keys(kQuicEncLevelInitial);
  write_crypto(kQuicPnSpaceInitial, 40000);
  run();
  ASSERT_EQ(allowance(), 0u);
  peer_sent(kQuicPnSpaceInitial, 0);
  ASSERT_EQ(tsrl_ackm_is_ack_desired(ackm_, kQuicPnSpaceInitial), 1);
  const uint64_t next = tsrl_quic_tx_packetiser_get_next_pn(txp_, kQuicPnSpaceInitial);
  const QUIC_TXP_STATUS st = generate();
  EXPECT_EQ(st.sent_pkt, 0u);
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(tsrl_quic_tx_packetiser_get_next_pn(txp_, kQuicPnSpaceInitial), next);
  // The ACK record was taken, so the manager considers it sent.
  EXPECT_EQ(tsrl_ackm_is_ack_desired(ackm_, kQuicPnSpaceInitial), 0);
}

struct ClosingCase {
  uint64_t received;
  size_t frame_len;
  bool sent;
  uint64_t counted;
};

TEST_F(Txp, ACloseWhileClosingKeepsToThriceTheBytesReceived) {
  const ClosingCase cases[] = {
      {20, 61, false, 0},
      {20, 60, true, 60},
      {0, 61, true, 0},
      {0, 200, true, 0},
  };
  for (const ClosingCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.received << " received, frame of " << c.frame_len);
    fresh(kQtxMinMdpl);
    keys(kQuicEncLevel1Rtt);
    tsrl_quic_tx_packetiser_record_received_closing_bytes(txp_, c.received);
    // type, error code, frame type and a one- or two-byte reason length, then the reason
    const size_t overhead = c.frame_len - 4 > 63 ? 5 : 4;
    const std::string reason(c.frame_len - overhead, 'r');
    TSRL_QUIC_FRAME_CONN_CLOSE cc{};
    cc.error_code = kQuicErrProtocolViolation;
    cc.reason = reason.data();
    cc.reason_len = reason.size();
    ASSERT_EQ(tsrl_quic_tx_packetiser_schedule_conn_close(txp_, &cc), 1);
    const QUIC_TXP_STATUS st = generate();
    const auto ds = drain();
    EXPECT_EQ(st.sent_pkt, c.sent ? 1u : 0u);
    EXPECT_EQ(txp_->closing_bytes_xmit, c.counted);
    if (c.sent) {
      ASSERT_EQ(ds.size(), 1u);
      const Frame* f = ds[0].pkts[0].find(kQuicFrameTypeConnCloseTransport);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->encoded_len, c.frame_len);
      EXPECT_EQ(f->a, uint64_t{kQuicErrProtocolViolation});
      // Every later packet of the closing period repeats it, within the budget.
      EXPECT_EQ(generate().sent_pkt, c.received == 0 ? 1u : 0u);
      drain();
    }
  }
}

struct CloseCase {
  std::vector<uint32_t> levels;     // keys we hold
  std::vector<uint32_t> pkt_types;  // packets carrying the close, in datagram order
};

// Until the handshake is confirmed the peer may have dropped the keys of a lower level, so the
// close goes into every level we hold; an application close outside 1-RTT is a bare
// APPLICATION_ERROR transport close.
TEST_F(Txp, ACloseBeforeConfirmationGoesIntoEveryLevelHeld) {
  const CloseCase cases[] = {
      {{kQuicEncLevelInitial, kQuicEncLevelHandshake},
       {kQuicPktTypeInitial, kQuicPktTypeHandshake}},
      {{kQuicEncLevelHandshake, kQuicEncLevel1Rtt}, {kQuicPktTypeHandshake, kQuicPktType1Rtt}},
      {{kQuicEncLevelInitial, kQuicEncLevelHandshake, kQuicEncLevel1Rtt},
       {kQuicPktTypeInitial, kQuicPktTypeHandshake, kQuicPktType1Rtt}},
      {{kQuicEncLevel1Rtt}, {kQuicPktType1Rtt}},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.levels.size() << " levels from " << c.levels[0]);
    fresh(kQtxMinMdpl);
    for (const uint32_t el : c.levels) keys(el);
    ASSERT_EQ(close_app(77, "secret"), 1);
    EXPECT_EQ(generate().sent_pkt, c.pkt_types.size());
    const auto ds = drain();
    ASSERT_EQ(ds.size(), 1u);  // coalesced
    if (c.levels[0] == kQuicEncLevelInitial) {
      EXPECT_EQ(ds[0].len, 1200u);
    }
    ASSERT_EQ(ds[0].pkts.size(), c.pkt_types.size());
    for (size_t i = 0; i < c.pkt_types.size(); ++i) {
      const Packet& p = ds[0].pkts[i];
      EXPECT_EQ(p.type, c.pkt_types[i]);
      std::vector<uint64_t> types = p.types();
      std::erase(types, kPad);
      const bool one_rtt = p.type == kQuicPktType1Rtt;
      const uint64_t type = one_rtt ? kQuicFrameTypeConnCloseApp : kQuicFrameTypeConnCloseTransport;
      ASSERT_EQ(types, (Types{type})) << "packet " << i;
      const Frame* f = p.find(type);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->a, one_rtt ? 77u : 0x0cu);
      EXPECT_EQ(f->b, 0u);
      EXPECT_EQ(f->data, one_rtt ? (Bytes{'s', 'e', 'c', 'r', 'e', 't'}) : Bytes{});
    }
  }
}

TEST_F(Txp, QueuedFramesGoByPriorityAndReturnAfterLoss) {
  keys(kQuicEncLevel1Rtt);
  Owned& o1 = *owned();
  Owned& o2 = *owned();
  Owned& o3 = *owned();
  Owned& other = *owned();
  queue(&o1, 1, 1);
  queue(&o2, 3, 2);
  queue(&o3, 2, 3);
  queue(&other, 9, 4, false, kQuicPnSpaceHandshake);  // another space: not here
  EXPECT_EQ(generate().sent_pkt, 1u);
  auto ds = drain();
  ASSERT_EQ(ds.size(), 1u);
  auto seqs = [](const Packet& p) {
    std::vector<uint64_t> s;
    for (const Frame& f : p.frames)
      if (f.type == kQuicFrameTypeRetireConnId) s.push_back(f.a);
    return s;
  };
  EXPECT_EQ(seqs(ds[0].pkts[0]), (std::vector<uint64_t>{2, 3, 1}));
  EXPECT_EQ(generate().sent_pkt, 0u);  // sent items wait for their fate

  ASSERT_EQ(tsrl_ackm_mark_packet_pseudo_lost(ackm_, kQuicPnSpaceApp, 0), 1);
  EXPECT_EQ(generate().sent_pkt, 1u);
  ds = drain();
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].pkts[0].pn, 1u);
  EXPECT_EQ(seqs(ds[0].pkts[0]), (std::vector<uint64_t>{2, 3, 1}));

  peer_acks(kQuicPnSpaceApp, 1, 1);
  EXPECT_EQ(o1.frees + o2.frees + o3.frees, 3);
  EXPECT_EQ(other.frees, 0);
  EXPECT_EQ(generate().sent_pkt, 0u);
}

TEST_F(Txp, LostCryptoDataIsSentAgain) {
  keys(kQuicEncLevelHandshake);
  write_crypto(kQuicPnSpaceHandshake, 500);
  EXPECT_EQ(generate().sent_pkt, 1u);
  EXPECT_EQ(generate().sent_pkt, 0u);
  auto ds = drain();
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].pkts[0].types(), (Types{kCrypto}));  // no Initial: no padding

  ASSERT_EQ(tsrl_ackm_mark_packet_pseudo_lost(ackm_, kQuicPnSpaceHandshake, 0), 1);
  EXPECT_EQ(generate().sent_pkt, 1u);
  ds = drain();
  ASSERT_EQ(ds.size(), 1u);
  const Packet& p = ds[0].pkts[0];
  EXPECT_EQ(p.pn, 1u);
  ASSERT_EQ(p.types(), (Types{kCrypto}));
  EXPECT_EQ(p.frames[0].a, 0u);
  EXPECT_EQ(p.frames[0].data, written(kQuicPnSpaceHandshake, 500));

  peer_acks(kQuicPnSpaceHandshake, 1, 1);
  EXPECT_EQ(generate().sent_pkt, 0u);
}

// Nothing to send: what is in flight carries no data to send again.
TEST_F(Txp, AProbeWithNothingToSendIsAPing) {
  keys(kQuicEncLevel1Rtt);
  ASSERT_EQ(tsrl_ackm_on_handshake_confirmed(ackm_), 1);  // before it, 1-RTT has no PTO
  tsrl_quic_tx_packetiser_schedule_ack_eliciting(txp_, kQuicPnSpaceApp);
  EXPECT_EQ(generate().sent_pkt, 1u);
  ASSERT_EQ(drain()[0].pkts[0].types(), (Types{kPing}));
  t_ += tsrl_ackm_get_pto_duration(ackm_) * 2;
  ASSERT_EQ(tsrl_ackm_on_timeout(ackm_), 1);
  TSRL_ACKM_PROBE_INFO* probe = tsrl_ackm_get0_probe_request(ackm_);
  const uint32_t owed = probe->pto[kQuicPnSpaceApp];
  ASSERT_GT(owed, 0u);

  const QUIC_TXP_STATUS st = generate();
  EXPECT_EQ(st.sent_pkt, 1u);
  EXPECT_TRUE(st.sent_ack_eliciting);
  const auto ds = drain();
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].pkts[0].types(), (Types{kPing}));
  EXPECT_EQ(probe->pto[kQuicPnSpaceApp], owed - 1);
}

// A probe of the Initial space sends the unacknowledged ClientHello again, not a PING alone: a
// server that lost the first Initial may drop a connection whose Initial lacks it.
TEST_F(Txp, AnInitialProbeSendsTheUnacknowledgedCryptoAgain) {
  keys(kQuicEncLevelInitial);
  write_crypto(kQuicPnSpaceInitial, 300);
  EXPECT_EQ(generate().sent_pkt, 1u);
  drain();
  t_ += tsrl_ackm_get_pto_duration(ackm_) * 2;
  ASSERT_EQ(tsrl_ackm_on_timeout(ackm_), 1);
  const TSRL_ACKM_PROBE_INFO* probe = tsrl_ackm_get0_probe_request(ackm_);
  ASSERT_GT(probe->pto[kQuicPnSpaceInitial] + probe->anti_deadlock_initial, 0u);

  EXPECT_EQ(generate().sent_pkt, 1u);
  const auto ds = drain();
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].len, 1200u);
  const Packet& p = ds[0].pkts[0];
  EXPECT_EQ(p.pn, 1u);
  EXPECT_EQ(p.types(), (Types{kCrypto, kPad}));
  EXPECT_EQ(p.frames[0].a, 0u);
  EXPECT_EQ(p.frames[0].data, written(kQuicPnSpaceInitial, 300));
  EXPECT_EQ(probe->pto[kQuicPnSpaceInitial] + probe->anti_deadlock_initial, 0u);
}

TEST_F(Txp, AProbeGoesThroughAFullWindow) {
  keys(kQuicEncLevelHandshake);
  write_crypto(kQuicPnSpaceHandshake, 40000);
  run();
  ASSERT_EQ(allowance(), 0u);
  tsrl_ackm_get0_probe_request(ackm_)->anti_deadlock_handshake = 1;
  const QUIC_TXP_STATUS st = generate();
  EXPECT_EQ(st.sent_pkt, 1u);
  const auto ds = drain();
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].pkts[0].types()[0], kCrypto);  // pending data serves as the probe
  EXPECT_EQ(tsrl_ackm_get0_probe_request(ackm_)->anti_deadlock_handshake, 0u);
}

TEST_F(Txp, ScheduledAckElicitingAddsAPingToAnAck) {
  keys(kQuicEncLevel1Rtt);
  peer_sent(kQuicPnSpaceApp, 0);
  peer_sent(kQuicPnSpaceApp, 1);
  tsrl_quic_tx_packetiser_schedule_ack_eliciting(txp_, kQuicPnSpaceApp);
  const QUIC_TXP_STATUS st = generate();
  EXPECT_TRUE(st.sent_ack_eliciting);
  const auto ds = drain();
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].pkts[0].types(), (Types{kAck, kPing}));
  EXPECT_EQ(generate().sent_pkt, 0u);  // cleared by the commit
}

struct TokenLog {
  std::vector<size_t> freed;
};
void free_token(const unsigned char*, size_t len, void* arg) {
  static_cast<TokenLog*>(arg)->freed.push_back(len);
}

TEST_F(Txp, InitialTokenLimitsAndRelease) {
  build(1472);
  keys(kQuicEncLevelInitial);
  TokenLog log;
  const Bytes big(1312, 0xab), bigger(1313, 0xcd);
  EXPECT_EQ(
      tsrl_quic_tx_packetiser_set_initial_token(txp_, big.data(), big.size(), free_token, &log), 1);
  EXPECT_EQ(tsrl_quic_tx_packetiser_set_initial_token(txp_, bigger.data(), bigger.size(),
                                                      free_token, &log),
            0);
  EXPECT_TRUE(log.freed.empty());
  write_crypto(kQuicPnSpaceInitial, 50);
  EXPECT_EQ(generate().sent_pkt, 1u);
  // The kept token rides in the packet, and the datagram still fits.
  BIO_MSG m{};
  ASSERT_EQ(tsrl_qtx_pop_net(qtx_, &m), 1);
  EXPECT_LE(m.data_len, 1472u);
  PACKET pk;
  QUIC_PKT_HDR hdr{};
  ASSERT_EQ(PACKET_buf_init(&pk, static_cast<const unsigned char*>(m.data), m.data_len), 1);
  ASSERT_EQ(tsrl_quic_wire_decode_pkt_hdr(&pk, kDcidLen, 1, 1, &hdr, nullptr), 1);
  EXPECT_EQ(hdr.token_len, big.size());

  const Bytes small(8, 0x11);
  EXPECT_EQ(
      tsrl_quic_tx_packetiser_set_initial_token(txp_, small.data(), small.size(), free_token, &log),
      1);
  EXPECT_EQ(log.freed, (std::vector<size_t>{1312}));
  for (int s = 0; s < int{kQuicPnSpaceNum}; ++s) tsrl_ackm_on_pkt_space_discarded(ackm_, s);
  tsrl_quic_tx_packetiser_free(txp_);
  txp_ = nullptr;
  EXPECT_EQ(log.freed, (std::vector<size_t>{1312, 8}));
}

TEST_F(Txp, ACloseReasonIsCutToHalfTheDatagram) {
  build(1472);
  const std::string reason(2000, 'x');
  TSRL_QUIC_FRAME_CONN_CLOSE cc{};
  cc.reason = reason.data();
  cc.reason_len = reason.size();
  ASSERT_EQ(tsrl_quic_tx_packetiser_schedule_conn_close(txp_, &cc), 1);
  EXPECT_EQ(txp_->conn_close_frame.reason_len, 736u);
  EXPECT_NE(txp_->conn_close_frame.reason, reason.data());
}

struct Trace {
  std::vector<int> types;
};
void trace(int write_p, int version, int content_type, const void*, size_t, SSL*, void* arg) {
  EXPECT_EQ(write_p, 1);
  EXPECT_EQ(version, 1);
  static_cast<Trace*>(arg)->types.push_back(content_type);
}

TEST_F(Txp, TheMessageTraceNamesEachFrameWritten) {
  keys(kQuicEncLevelInitial);
  Trace t;
  tsrl_quic_tx_packetiser_set_msg_callback(txp_, trace, nullptr);
  tsrl_quic_tx_packetiser_set_msg_callback_arg(txp_, &t);
  peer_sent(kQuicPnSpaceInitial, 0);
  write_crypto(kQuicPnSpaceInitial, 30);
  EXPECT_EQ(generate().sent_pkt, 1u);
  EXPECT_EQ(t.types, (std::vector<int>{kTxpMsgFrameFull, kTxpMsgFrameHeader, kTxpMsgFramePadding}));
}

TEST_F(Txp, ADiscardedLevelOffersNoCrypto) {
  keys(kQuicEncLevelInitial);
  write_crypto(kQuicPnSpaceInitial, 30);
  ASSERT_EQ(tsrl_quic_tx_packetiser_discard_enc_level(txp_, kQuicEncLevelInitial), 1);
  EXPECT_EQ(generate().sent_pkt, 0u);
  EXPECT_EQ(tsrl_quic_tx_packetiser_discard_enc_level(txp_, kQuicEncLevelNum), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  EXPECT_EQ(tsrl_quic_tx_packetiser_get_deadline(txp_), kTsrlTimeInfinite);
}

TEST_F(Txp, CreationNeedsEveryPart) {
  TSRL_QUIC_TX_PACKETISER_ARGS a = txp_->args;
  a.cfq = nullptr;
  EXPECT_EQ(tsrl_quic_tx_packetiser_new(&a), nullptr);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  a = txp_->args;
  a.qsm = nullptr;
  ERR_clear_error();
  EXPECT_EQ(tsrl_quic_tx_packetiser_new(&a), nullptr);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(tsrl_quic_tx_packetiser_set_cur_dcid(txp_, nullptr), 0);
  EXPECT_EQ(last_reason(), ERR_GET_REASON(ERR_R_PASSED_NULL_PARAMETER));
}

// Frames made from current state are made again when the packet that carried them is lost.
TEST_F(Txp, LostRegeneratedFramesAreWantedAgain) {
  keys(kQuicEncLevel1Rtt);
  tsrl_quic_tx_packetiser_schedule_handshake_done(txp_);
  grow_window(&conn_rxfc_);
  peer_sent(kQuicPnSpaceApp, 0);
  peer_sent(kQuicPnSpaceApp, 1);
  EXPECT_EQ(generate().sent_pkt, 1u);
  auto ds = drain();
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].pkts[0].types(),
            (Types{kQuicFrameTypeHandshakeDone, kQuicFrameTypeMaxData, kAck}));
  EXPECT_EQ(generate().sent_pkt, 0u);

  ASSERT_EQ(tsrl_ackm_mark_packet_pseudo_lost(ackm_, kQuicPnSpaceApp, 0), 1);
  EXPECT_EQ(generate().sent_pkt, 1u);
  ds = drain();
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].pkts[0].pn, 1u);
  EXPECT_EQ(ds[0].pkts[0].types(),
            (Types{kQuicFrameTypeHandshakeDone, kQuicFrameTypeMaxData, kAck}));
  EXPECT_EQ(generate().sent_pkt, 0u);
}

// However small the Initial before a Handshake packet that fills the datagram (its Length field
// then takes one byte, or grows to two with the padding), the datagram carries 1200 bytes or more.
TEST_F(Txp, AnInitialBeforeAFullHandshakePacketStillMakes1200Bytes) {
  for (size_t c = 1; c <= 60; ++c) {
    SCOPED_TRACE(c);
    fresh(kQtxMinMdpl);
    keys(kQuicEncLevelInitial);
    keys(kQuicEncLevelHandshake);
    write_crypto(kQuicPnSpaceInitial, c);
    write_crypto(kQuicPnSpaceHandshake, 3000);
    const auto ds = run(8);
    ASSERT_FALSE(ds.empty());
    ASSERT_EQ(ds[0].wire_types[0], uint32_t{kQuicPktTypeInitial});
    EXPECT_EQ(ds[0].len, 1200u);
    // With 40 bytes the Initial's Length is 63 (CRYPTO header 3, number 4, tag 16), the most one
    // byte holds: padding would need a second byte that the full datagram lacks, so the Initial
    // goes alone.
    EXPECT_EQ(ds[0].wire_types.size(), c == 40 ? 1u : 2u);
    for (const Datagram& d : ds) EXPECT_LE(d.len, 1200u);
    EXPECT_EQ(joined_crypto(ds, kQuicPktTypeInitial), written(kQuicPnSpaceInitial, c));
    EXPECT_EQ(joined_crypto(ds, kQuicPktTypeHandshake), written(kQuicPnSpaceHandshake, 3000));
  }
}

// Once 16 of our ACK-only packets wait with nothing ACK-eliciting in flight, the next packet
// takes a PING (RFC 9000 section 13.2.4), and the packet keeps its last byte for it until
// something ACK-eliciting is in. Here the 1-RTT packet behind a Handshake packet of each size has
// an ACK of the same length every time, so one of them is exactly as long as the ACK and another
// one byte longer: the ACK must give way to the PING in the first and share the packet to its
// last byte with it in the second.
TEST_F(Txp, ADuePingKeepsItsByteWhenAnAckFillsThePacket) {
  constexpr size_t kDueAfter = 16;
  bool filled = false, ack_gave_way = false;
  for (size_t n = 1070; n <= 1120; ++n) {
    SCOPED_TRACE(n);
    fresh(kQtxMinMdpl);
    keys(kQuicEncLevelHandshake);
    keys(kQuicEncLevel1Rtt);
    uint64_t pn = 0;
    for (size_t i = 0; i < kDueAfter; ++i) {
      peer_sent(kQuicPnSpaceApp, pn++);
      peer_sent(kQuicPnSpaceApp, pn++);
      const QUIC_TXP_STATUS st = generate();
      ASSERT_EQ(st.sent_pkt, 1u);
      ASSERT_FALSE(st.sent_ack_eliciting);
    }
    ASSERT_EQ(tsrl_ackm_is_ack_eliciting_due(ackm_, kQuicPnSpaceApp), 1);
    (void)drain();
    // Gaps make the ACK long: ranges of one packet each.
    for (int i = 0; i < 6; ++i) peer_sent(kQuicPnSpaceApp, pn += 2);
    write_crypto(kQuicPnSpaceHandshake, n);
    const QUIC_TXP_STATUS st = generate();
    EXPECT_TRUE(st.sent_ack_eliciting);
    const auto ds = drain();
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_LE(ds[0].len, 1200u);
    ASSERT_EQ(ds[0].wire_types.size(), 2u);
    ASSERT_EQ(ds[0].pkts.size(), 2u);
    const Packet& p = ds[0].pkts[1];
    ASSERT_EQ(p.type, uint32_t{kQuicPktType1Rtt});
    ASSERT_NE(p.find(kPing), nullptr);
    if (p.types() == Types{kAck, kPing} && ds[0].len == 1200u) filled = true;
    if (p.types() == Types{kPing} && filled) ack_gave_way = true;
  }
  EXPECT_TRUE(filled);
  EXPECT_TRUE(ack_gave_way);
}

}  // namespace
}  // namespace tsrl::test::txp
