// The packetiser's stream frames against the scripted peer: STREAM frames after CRYPTO in the
// rotation's order, data held to the stream's and the connection's credit, lost ranges sent again,
// FIN, RESET_STREAM and STOP_SENDING sent and sent again after loss, and MAX_STREAM_DATA when the
// receive window moves.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ssl/quic/quic_stream_map.h"
#include "txp_fixture.h"

namespace tsrl::test::txp {
namespace {

constexpr uint64_t kStream = kQuicFrameTypeStream;
constexpr uint64_t kCrypto = kQuicFrameTypeCrypto;
constexpr uint64_t kResetStream = kQuicFrameTypeResetStream;
constexpr uint64_t kStopSending = kQuicFrameTypeStopSending;
constexpr uint64_t kMaxStreamData = kQuicFrameTypeMaxStreamData;

class TxpStream : public TxpTest {
 protected:
  void SetUp() override {
    TxpTest::SetUp();
    keys(kQuicEncLevel1Rtt);
    tsrl_quic_tx_packetiser_notify_handshake_complete(txp_);
  }

  // A stream as the channel makes it: send credit, a receive window of 1000 and a send buffer
  // where the stream has a sending part.
  QUIC_STREAM* open(uint64_t id, uint64_t credit = 1 << 16) {
    QUIC_STREAM* s = tsrl_quic_stream_map_alloc(&qsm_, id, static_cast<int>(id & 3));
    EXPECT_NE(s, nullptr);
    if (s == nullptr) return nullptr;
    EXPECT_EQ(tsrl_quic_txfc_init(&s->txfc, &conn_txfc_), 1);
    (void)tsrl_quic_txfc_bump_cwm(&s->txfc, credit);
    EXPECT_EQ(tsrl_quic_rxfc_init(&s->rxfc, &conn_rxfc_, 1000, 1 << 16, now, this), 1);
    (void)tsrl_quic_rxfc_has_cwm_changed(&s->rxfc, 1);
    if (s->send_state != kQuicSstateNone) {
      s->sstream = tsrl_quic_sstream_new(1 << 12);
      EXPECT_NE(s->sstream, nullptr);
    }
    return s;
  }

  // n bytes, each a function of its offset and the stream, then the state update the channel does.
  void write(QUIC_STREAM* s, size_t n, bool fin = false) {
    const uint64_t base = tsrl_quic_sstream_get_cur_size(s->sstream);
    size_t consumed = 0;
    const Bytes data = expected(s->id, base, n);
    ASSERT_EQ(tsrl_quic_sstream_append(s->sstream, data.data(), n, &consumed), 1);
    ASSERT_EQ(consumed, n);
    if (fin) tsrl_quic_sstream_fin(s->sstream);
    ASSERT_EQ(tsrl_quic_stream_map_ensure_send_part_id(&qsm_, s), 1);
    tsrl_quic_stream_map_update_state(&qsm_, s);
  }

  static Bytes expected(uint64_t id, uint64_t off, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((off + i) * 3 + id * 29);
    return b;
  }

  // The frames of one type in the datagrams, in order.
  static std::vector<Frame> frames(const std::vector<Datagram>& ds, uint64_t type) {
    std::vector<Frame> out;
    for (const Datagram& d : ds)
      for (const Packet& p : d.pkts)
        for (const Frame& f : p.frames)
          if (f.type == type) out.push_back(f);
    return out;
  }

  // One generation that must send one packet; what the peer got.
  Packet one() {
    EXPECT_EQ(generate().sent_pkt, 1u);
    const auto ds = drain();
    EXPECT_EQ(ds.size(), 1u);
    if (ds.size() != 1 || ds[0].pkts.size() != 1) return Packet{};
    return ds[0].pkts[0];
  }

  void lose(uint64_t pn) {
    ASSERT_EQ(tsrl_ackm_mark_packet_pseudo_lost(ackm_, kQuicPnSpaceApp, pn), 1);
  }
};

TEST_F(TxpStream, NoStreamFrameBeforeTheHandshakeIsComplete) {
  build(kQtxMinMdpl);  // a packetiser that has not heard of the handshake's end
  new_peer();
  keys(kQuicEncLevel1Rtt);
  QUIC_STREAM* s = open(0);
  write(s, 10);
  EXPECT_EQ(generate().sent_pkt, 0u);
  tsrl_quic_tx_packetiser_notify_handshake_complete(txp_);
  EXPECT_EQ(one().types(), (std::vector<uint64_t>{kStream}));
}

TEST_F(TxpStream, StreamFramesFollowCryptoInRotationOrder) {
  write_crypto(kQuicPnSpaceApp, 12);
  QUIC_STREAM* a = open(0);
  QUIC_STREAM* b = open(4);
  write(a, 20);
  write(b, 30);
  Packet p = one();
  ASSERT_EQ(p.types(), (std::vector<uint64_t>{kCrypto, kStream, kStream}));
  EXPECT_EQ(p.frames[1].id, 0u);
  EXPECT_EQ(p.frames[1].data, expected(0, 0, 20));
  // Another stream follows, so the first carries its length; the last fills the packet's end.
  EXPECT_TRUE(p.frames[1].explicit_len);
  EXPECT_EQ(p.frames[2].id, 4u);
  EXPECT_EQ(p.frames[2].data, expected(4, 0, 30));
  EXPECT_FALSE(p.frames[2].explicit_len);
  EXPECT_EQ(generate().sent_pkt, 0u);
  EXPECT_FALSE(a->active);
}

// Each packet's walk starts one stream further on, so that streams with more data than a packet
// holds take turns.
TEST_F(TxpStream, StreamsTakeTurnsAtFillingPackets) {
  QUIC_STREAM* s[3] = {open(0), open(4), open(8)};
  for (QUIC_STREAM* x : s) write(x, 3500);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const Packet p = one();
    ASSERT_EQ(p.types(), (std::vector<uint64_t>{kStream}));
    EXPECT_EQ(p.frames[0].id, s[round % 3]->id);
    EXPECT_FALSE(p.frames[0].explicit_len);
    EXPECT_EQ(p.frames[0].data, expected(s[round % 3]->id, p.frames[0].a, p.frames[0].b));
  }
}

TEST_F(TxpStream, DataIsHeldToStreamAndConnectionCredit) {
  QUIC_STREAM* a = open(0, /*credit=*/50);
  QUIC_STREAM* b = open(4);
  write(a, 80);
  write(b, 80);
  // 70 bytes of connection credit are left.
  ASSERT_EQ(tsrl_quic_txfc_consume_credit(&conn_txfc_, (1 << 20) - 70), 1);
  tsrl_quic_stream_map_update_state(&qsm_, a);
  tsrl_quic_stream_map_update_state(&qsm_, b);
  Packet p = one();
  ASSERT_EQ(p.types(), (std::vector<uint64_t>{kStream, kStream}));
  EXPECT_EQ(p.frames[0].b, 50u);
  EXPECT_EQ(p.frames[1].b, 20u);
  EXPECT_EQ(p.frames[1].data, expected(4, 0, 20));
  EXPECT_EQ(tsrl_quic_txfc_get_swm(&a->txfc), 50u);
  EXPECT_EQ(tsrl_quic_txfc_get_swm(&b->txfc), 20u);
  EXPECT_EQ(tsrl_quic_txfc_get_swm(&conn_txfc_), uint64_t{1} << 20);
  EXPECT_EQ(generate().sent_pkt, 0u);

  ASSERT_EQ(tsrl_quic_txfc_bump_cwm(&conn_txfc_, (1 << 20) + 100), 1);
  tsrl_quic_stream_map_update_state(&qsm_, b);
  const auto ds = run();

  const auto got = frames(ds, kStream);
  ASSERT_EQ(got.size(), 1u);  // a still has no credit of its own
  EXPECT_EQ(got[0].id, 4u);
  EXPECT_EQ(got[0].a, 20u);
  EXPECT_EQ(got[0].b, 60u);
}

// The FIN of data beyond the credit waits for the credit: sent alone before it, it would claim
// the bytes before it.
TEST_F(TxpStream, AFinBeyondTheCreditWaitsForIt) {
  QUIC_STREAM* s = open(0, /*credit=*/50);
  write(s, 80, /*fin=*/true);
  Packet p = one();
  ASSERT_EQ(p.types(), (std::vector<uint64_t>{kStream}));
  EXPECT_EQ(p.frames[0].a, 0u);
  EXPECT_EQ(p.frames[0].b, 50u);
  EXPECT_FALSE(p.frames[0].fin);
  EXPECT_EQ(tsrl_quic_txfc_get_swm(&s->txfc), 50u);
  EXPECT_EQ(tsrl_quic_txfc_get_swm(&conn_txfc_), 50u);
  EXPECT_EQ(generate().sent_pkt, 0u);

  ASSERT_EQ(tsrl_quic_txfc_bump_cwm(&s->txfc, 80), 1);
  tsrl_quic_stream_map_update_state(&qsm_, s);
  p = one();
  ASSERT_EQ(p.types(), (std::vector<uint64_t>{kStream}));
  EXPECT_EQ(p.frames[0].a, 50u);
  EXPECT_EQ(p.frames[0].b, 30u);
  EXPECT_TRUE(p.frames[0].fin);
  EXPECT_EQ(tsrl_quic_txfc_get_swm(&conn_txfc_), 80u);
}

TEST_F(TxpStream, ALostRangeIsSentAgain) {
  QUIC_STREAM* s = open(0);
  write(s, 40);
  Packet p = one();
  ASSERT_EQ(p.types(), (std::vector<uint64_t>{kStream}));
  write(s, 10);
  p = one();
  ASSERT_EQ(p.types(), (std::vector<uint64_t>{kStream}));
  EXPECT_EQ(p.frames[0].a, 40u);
  lose(0);
  p = one();
  EXPECT_EQ(p.pn, 2u);
  // A stream in a lost packet announces its receive window again.
  ASSERT_EQ(p.types(), (std::vector<uint64_t>{kMaxStreamData, kStream}));
  EXPECT_EQ(p.frames[1].a, 0u);
  EXPECT_EQ(p.frames[1].data, expected(0, 0, 40));
  // A range sent again takes no credit again.
  EXPECT_EQ(tsrl_quic_txfc_get_swm(&s->txfc), 50u);
  EXPECT_EQ(generate().sent_pkt, 0u);
}

// Each of the two probes of a 1-RTT timeout sends the oldest unacknowledged data not yet put back
// again, once; when the first copy is declared lost later the probe's copy stands for it, and
// when that is lost too it goes again.
TEST_F(TxpStream, AProbeSendsTheOldestUnacknowledgedDataAgain) {
  ASSERT_EQ(tsrl_ackm_on_handshake_confirmed(ackm_), 1);  // before it, 1-RTT has no PTO
  QUIC_STREAM* s = open(0);
  write(s, 40, true);
  ASSERT_EQ(one().types(), (std::vector<uint64_t>{kStream}));
  QUIC_STREAM* s4 = open(4);
  write(s4, 30);
  ASSERT_EQ(one().types(), (std::vector<uint64_t>{kStream}));
  t_ += tsrl_ackm_get_pto_duration(ackm_) * 2;
  ASSERT_EQ(tsrl_ackm_on_timeout(ackm_), 1);
  const TSRL_ACKM_PROBE_INFO* probe = tsrl_ackm_get0_probe_request(ackm_);
  ASSERT_EQ(probe->pto[kQuicPnSpaceApp], 2u);  // two probes for one timeout

  Packet p = one();
  EXPECT_EQ(p.pn, 2u);
  ASSERT_EQ(p.types(), (std::vector<uint64_t>{kStream}));
  EXPECT_EQ(p.frames[0].id, 0u);
  EXPECT_EQ(p.frames[0].a, 0u);
  EXPECT_TRUE(p.frames[0].fin);
  EXPECT_EQ(p.frames[0].data, expected(0, 0, 40));
  EXPECT_EQ(probe->pto[kQuicPnSpaceApp], 1u);
  p = one();
  EXPECT_EQ(p.pn, 3u);
  ASSERT_EQ(p.types(), (std::vector<uint64_t>{kStream}));
  EXPECT_EQ(p.frames[0].id, 4u);
  EXPECT_EQ(p.frames[0].data, expected(4, 0, 30));
  EXPECT_EQ(probe->pto[kQuicPnSpaceApp], 0u);
  // Only the probes' records say so.
  std::vector<uint64_t> probes;
  for (const TSRL_ACKM_TX_PKT* a = tsrl_ackm_get0_oldest_unacked(ackm_, kQuicPnSpaceApp);
       a != nullptr; a = a->next)
    if (a->is_pto_probe) probes.push_back(a->pkt_num);
  EXPECT_EQ(probes, (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(generate().sent_pkt, 0u);

  // The first copy's loss sends nothing more: the probe carries its data.
  lose(0);
  p = one();
  EXPECT_EQ(p.types(), (std::vector<uint64_t>{kMaxStreamData}));
  lose(2);
  p = one();
  ASSERT_EQ(p.types(), (std::vector<uint64_t>{kMaxStreamData, kStream}));
  EXPECT_EQ(p.frames[1].data, expected(0, 0, 40));
  EXPECT_TRUE(p.frames[1].fin);
  EXPECT_EQ(generate().sent_pkt, 0u);
}

TEST_F(TxpStream, FinEndsTheSendingPartOnceAcknowledged) {
  QUIC_STREAM* s = open(0);
  write(s, 5);
  Packet p = one();
  ASSERT_EQ(p.types(), (std::vector<uint64_t>{kStream}));
  EXPECT_FALSE(p.frames[0].fin);
  EXPECT_EQ(s->send_state, kQuicSstateSend);
  // A FIN after all data goes alone.
  tsrl_quic_sstream_fin(s->sstream);
  tsrl_quic_stream_map_update_state(&qsm_, s);
  p = one();
  ASSERT_EQ(p.types(), (std::vector<uint64_t>{kStream}));
  EXPECT_TRUE(p.frames[0].fin);
  EXPECT_EQ(p.frames[0].a, 5u);
  EXPECT_EQ(p.frames[0].b, 0u);
  EXPECT_EQ(s->send_state, kQuicSstateDataSent);
  EXPECT_EQ(s->send_final_size, 5u);
  // A lost FIN goes again.
  lose(1);
  p = one();
  ASSERT_EQ(p.types(), (std::vector<uint64_t>{kMaxStreamData, kStream}));
  EXPECT_TRUE(p.frames[1].fin);
  EXPECT_EQ(p.frames[1].a, 5u);
  peer_acks(kQuicPnSpaceApp, 0, 2);
  EXPECT_EQ(s->send_state, kQuicSstateDataRecvd);
  EXPECT_EQ(s->sstream, nullptr);

  // Data and FIN together.
  QUIC_STREAM* t = open(4);
  write(t, 7, true);
  p = one();
  ASSERT_EQ(p.types(), (std::vector<uint64_t>{kStream}));
  EXPECT_TRUE(p.frames[0].fin);
  EXPECT_EQ(p.frames[0].data, expected(4, 0, 7));
  EXPECT_EQ(t->send_state, kQuicSstateDataSent);
}

TEST_F(TxpStream, ResetStreamIsSentAndSentAgainAfterLoss) {
  QUIC_STREAM* s = open(0);
  write(s, 10);
  (void)one();
  write(s, 10);  // never sent
  ASSERT_EQ(tsrl_quic_stream_map_reset_stream_send_part(&qsm_, s, 7), 1);
  Packet p = one();
  ASSERT_EQ(p.types(), (std::vector<uint64_t>{kResetStream}));
  EXPECT_EQ(p.frames[0].id, 0u);
  EXPECT_EQ(p.frames[0].a, 7u);
  EXPECT_EQ(p.frames[0].b, 10u);
  EXPECT_EQ(generate().sent_pkt, 0u);
  lose(1);
  p = one();
  ASSERT_EQ(p.types(), (std::vector<uint64_t>{kResetStream, kMaxStreamData}));
  EXPECT_EQ(p.frames[0].a, 7u);
  EXPECT_EQ(p.frames[0].b, 10u);
  EXPECT_EQ(s->send_state, kQuicSstateResetSent);
  peer_acks(kQuicPnSpaceApp, 2, 2);
  EXPECT_EQ(s->send_state, kQuicSstateResetRecvd);
  EXPECT_EQ(generate().sent_pkt, 0u);
}

TEST_F(TxpStream, StopSendingIsSentAndSentAgainAfterLoss) {
  QUIC_STREAM* s = open(3);  // the peer's unidirectional stream: nothing of ours to send on it
  ASSERT_EQ(s->sstream, nullptr);
  ASSERT_EQ(tsrl_quic_stream_map_stop_sending_recv_part(&qsm_, s, 9), 1);
  Packet p = one();
  ASSERT_EQ(p.types(), (std::vector<uint64_t>{kStopSending}));
  EXPECT_EQ(p.frames[0].id, 3u);
  EXPECT_EQ(p.frames[0].a, 9u);
  EXPECT_EQ(generate().sent_pkt, 0u);
  lose(0);
  p = one();
  ASSERT_EQ(p.types(), (std::vector<uint64_t>{kStopSending, kMaxStreamData}));
  EXPECT_EQ(p.frames[0].a, 9u);
  EXPECT_FALSE(s->acked_stop_sending);
  peer_acks(kQuicPnSpaceApp, 1, 1);
  EXPECT_TRUE(s->acked_stop_sending);
  EXPECT_EQ(generate().sent_pkt, 0u);
}

// Once the close has gone out the packets of the closing period carry it alone: a STOP_SENDING,
// stream data and an ACK owed since stay behind (RFC 9000 section 10.2.1).
TEST_F(TxpStream, AfterTheCloseTheCloseGoesOutAlone) {
  QUIC_STREAM* theirs = open(3);
  TSRL_QUIC_FRAME_CONN_CLOSE cc{};
  cc.is_app = 1;
  cc.error_code = 5;
  ASSERT_EQ(tsrl_quic_tx_packetiser_schedule_conn_close(txp_, &cc), 1);
  auto close_alone = [](const Packet& p) {
    std::vector<uint64_t> types = p.types();
    std::erase(types, kQuicFrameTypePadding);
    return types == std::vector<uint64_t>{kQuicFrameTypeConnCloseApp};
  };
  EXPECT_TRUE(close_alone(one()));
  ASSERT_EQ(tsrl_quic_stream_map_stop_sending_recv_part(&qsm_, theirs, 9), 1);
  QUIC_STREAM* ours = open(2);
  write(ours, 100);
  peer_sent(kQuicPnSpaceApp, 0);
  // Each answer to a packet of the peer's is the close again, and only it.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Packet p = one();
    EXPECT_TRUE(close_alone(p)) << p.types().size() << " frame types";
  }
}

TEST_F(TxpStream, MaxStreamDataWhenTheReceiveWindowMoves) {
  QUIC_STREAM* s = open(1);
  ASSERT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(&s->rxfc, 1000, 0), 1);
  ASSERT_EQ(tsrl_quic_rxfc_on_retire(&s->rxfc, 1000, 10 * kMs), 1);
  const uint64_t cwm = tsrl_quic_rxfc_get_cwm(&s->rxfc);
  ASSERT_GT(cwm, 1000u);
  tsrl_quic_stream_map_update_state(&qsm_, s);
  std::vector<Datagram> ds = run();
  std::vector<Frame> got = frames(ds, kMaxStreamData);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 1u);
  EXPECT_EQ(got[0].a, cwm);
  EXPECT_EQ(tsrl_quic_rxfc_has_cwm_changed(&s->rxfc, 0), 0);
  EXPECT_EQ(generate().sent_pkt, 0u);
  // Lost, it goes again with the limit of the moment.
  ASSERT_EQ(ds.size(), 1u);
  lose(ds[0].pkts[0].pn);
  ds = run();
  got = frames(ds, kMaxStreamData);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].a, cwm);
}

}  // namespace
}  // namespace tsrl::test::txp
