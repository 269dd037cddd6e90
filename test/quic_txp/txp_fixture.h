// A packetiser over the real parts of a connection's sending side (ACK manager with NewReno, packet
// records, dispatcher, control-frame queue, flow controllers, crypto send buffers and a TX record
// layer), and a scripted peer: the shared receive-layer fixture with the same secrets, which
// opens every datagram the packetiser made, and a splitter of each packet into its frames.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "internal/packet.h"
#include "ssl/quic/quic_statm.h"
#include "ssl/quic/quic_txp.h"
#include "support/hex.h"
#include "support/quic_qrx_fixture.h"
#include "tessrel/err.h"

namespace tsrl::test::txp {

constexpr TSRL_TIME kMs = 1000000;
constexpr size_t kDcidLen = 8;

// One frame as the peer decoded it.
struct Frame {
  uint64_t type = 0;
  // CRYPTO and STREAM offset, MAX_* value, padding length, close and stream error codes, ACK
  // largest
  uint64_t a = 0;
  // CRYPTO and STREAM length, close frame type, ACK smallest of the first range, final size
  uint64_t b = 0;
  uint64_t id = 0;  // stream id
  bool fin = false;
  bool explicit_len = false;
  size_t encoded_len = 0;
  Bytes data;  // CRYPTO data, close reason, NEW_TOKEN token
  Bytes raw;   // the frame as encoded
};

struct Packet {
  uint32_t type = 0;
  uint64_t pn = 0;
  std::vector<Frame> frames;
  std::vector<uint64_t> types() const {
    std::vector<uint64_t> t;
    for (const Frame& f : frames) t.push_back(f.type);
    return t;
  }
  const Frame* find(uint64_t type) const {
    for (const Frame& f : frames)
      if (f.type == type) return &f;
    return nullptr;
  }
};

struct Datagram {
  size_t len = 0;
  std::vector<uint32_t> wire_types;  // every packet's type, also those the peer cannot open
  std::vector<Packet> pkts;
};

// The packet types of a datagram, read from the headers alone.
inline std::vector<uint32_t> wire_types(const Bytes& d) {
  std::vector<uint32_t> out;
  PACKET pkt;
  EXPECT_EQ(PACKET_buf_init(&pkt, d.data(), d.size()), 1);
  while (PACKET_remaining(&pkt) > 0) {
    QUIC_PKT_HDR h{};
    if (!tsrl_quic_wire_decode_pkt_hdr(&pkt, kDcidLen, 1, 0, &h, nullptr)) {
      ADD_FAILURE() << "undecodable packet header";
      break;
    }
    out.push_back(h.type);
  }
  return out;
}

// The frames of a decrypted payload; a frame that does not decode fails the test.
inline std::vector<Frame> split_frames(const unsigned char* p, size_t n) {
  std::vector<Frame> out;
  PACKET pkt;
  EXPECT_EQ(PACKET_buf_init(&pkt, p, n), 1);
  while (PACKET_remaining(&pkt) > 0) {
    Frame f;
    const size_t before = PACKET_remaining(&pkt);
    const unsigned char* start = PACKET_data(&pkt);
    bool ok = tsrl_quic_wire_peek_frame_header(&pkt, &f.type, nullptr) == 1;
    if (ok) {
      switch (f.type) {
        case kQuicFrameTypePadding:
          f.a = tsrl_quic_wire_decode_padding(&pkt);
          break;
        case kQuicFrameTypePing:
          ok = tsrl_quic_wire_decode_frame_ping(&pkt) == 1;
          break;
        case kQuicFrameTypeAckWithoutEcn:
        case kQuicFrameTypeAckWithEcn: {
          TSRL_QUIC_ACK_RANGE r[16];
          TSRL_QUIC_FRAME_ACK ack{};
          ack.ack_ranges = r;
          ack.num_ack_ranges = 16;
          ok = tsrl_quic_wire_decode_frame_ack(&pkt, 3, &ack, nullptr) == 1 &&
               ack.num_ack_ranges > 0;
          if (ok) {
            f.a = r[0].end;
            f.b = r[0].start;
          }
          break;
        }
        case kQuicFrameTypeCrypto: {
          TSRL_QUIC_FRAME_CRYPTO c{};
          ok = tsrl_quic_wire_decode_frame_crypto(&pkt, 0, &c) == 1;
          if (ok) {
            f.a = c.offset;
            f.b = c.len;
            f.data.assign(c.data, c.data + c.len);
          }
          break;
        }
        case kQuicFrameTypeMaxData:
          ok = tsrl_quic_wire_decode_frame_max_data(&pkt, &f.a) == 1;
          break;
        case kQuicFrameTypeMaxStreamData:
          ok = tsrl_quic_wire_decode_frame_max_stream_data(&pkt, &f.id, &f.a) == 1;
          break;
        case kQuicFrameTypeResetStream: {
          TSRL_QUIC_FRAME_RESET_STREAM r{};
          ok = tsrl_quic_wire_decode_frame_reset_stream(&pkt, &r) == 1;
          f.id = r.stream_id;
          f.a = r.app_error_code;
          f.b = r.final_size;
          break;
        }
        case kQuicFrameTypeStopSending: {
          TSRL_QUIC_FRAME_STOP_SENDING r{};
          ok = tsrl_quic_wire_decode_frame_stop_sending(&pkt, &r) == 1;
          f.id = r.stream_id;
          f.a = r.app_error_code;
          break;
        }
        case 0x08:
        case 0x09:
        case 0x0a:
        case 0x0b:
        case 0x0c:
        case 0x0d:
        case 0x0e:
        case 0x0f: {
          TSRL_QUIC_FRAME_STREAM st{};
          ok = tsrl_quic_wire_decode_frame_stream(&pkt, 0, &st) == 1;
          if (ok) {
            f.id = st.stream_id;
            f.a = st.offset;
            f.b = st.len;
            f.fin = st.is_fin != 0;
            f.explicit_len = st.has_explicit_len != 0;
            f.data.assign(st.data, st.data + st.len);
          }
          f.type = kQuicFrameTypeStream;
          break;
        }
        case kQuicFrameTypeMaxStreamsBidi:
        case kQuicFrameTypeMaxStreamsUni:
          ok = tsrl_quic_wire_decode_frame_max_streams(&pkt, &f.a) == 1;
          break;
        case kQuicFrameTypeHandshakeDone:
          ok = tsrl_quic_wire_decode_frame_handshake_done(&pkt) == 1;
          break;
        case kQuicFrameTypeRetireConnId:
          ok = tsrl_quic_wire_decode_frame_retire_conn_id(&pkt, &f.a) == 1;
          break;
        case kQuicFrameTypeNewToken: {
          const unsigned char* tok = nullptr;
          size_t tok_len = 0;
          ok = tsrl_quic_wire_decode_frame_new_token(&pkt, &tok, &tok_len) == 1;
          if (ok) f.data.assign(tok, tok + tok_len);
          break;
        }
        case kQuicFrameTypeConnCloseTransport:
        case kQuicFrameTypeConnCloseApp: {
          TSRL_QUIC_FRAME_CONN_CLOSE c{};
          ok = tsrl_quic_wire_decode_frame_conn_close(&pkt, &c) == 1;
          if (ok) {
            f.a = c.error_code;
            f.b = c.frame_type;
            f.data.assign(c.reason, c.reason + c.reason_len);
          }
          break;
        }
        default:
          ok = false;
      }
    }
    EXPECT_TRUE(ok) << "frame type " << f.type;
    if (!ok) break;
    f.encoded_len = before - PACKET_remaining(&pkt);
    f.raw.assign(start, start + f.encoded_len);
    out.push_back(f);
  }
  return out;
}

class TxpTest : public QrxTest {
 protected:
  void SetUp() override {
    QrxTest::SetUp();
    ERR_clear_error();
    ASSERT_EQ(tsrl_statm_init(&statm_), 1);
    cc_ = tsrl_cc_newreno_method.new_cc(now, this);
    ASSERT_NE(cc_, nullptr);
    ackm_ = tsrl_ackm_new(now, this, &statm_, &tsrl_cc_newreno_method, cc_);
    cfq_ = tsrl_quic_cfq_new();
    txpim_ = tsrl_quic_txpim_new();
    ASSERT_TRUE(ackm_ && cfq_ && txpim_);
    ASSERT_EQ(tsrl_quic_txfc_init(&conn_txfc_, nullptr), 1);
    ASSERT_EQ(tsrl_quic_txfc_bump_cwm(&conn_txfc_, 1 << 20), 1);
    ASSERT_EQ(tsrl_quic_rxfc_init(&conn_rxfc_, nullptr, 1 << 16, 1 << 20, now, this), 1);
    ASSERT_EQ(tsrl_quic_rxfc_init_standalone(&bidi_rxfc_, 100, now, this), 1);
    ASSERT_EQ(tsrl_quic_rxfc_init_standalone(&uni_rxfc_, 100, now, this), 1);
    // A fresh window counts as changed; the tests say when they want the frames.
    tsrl_quic_rxfc_has_cwm_changed(&conn_rxfc_, 1);
    tsrl_quic_rxfc_has_cwm_changed(&bidi_rxfc_, 1);
    tsrl_quic_rxfc_has_cwm_changed(&uni_rxfc_, 1);
    for (QUIC_SSTREAM*& s : crypto_) {
      s = tsrl_quic_sstream_new(1 << 16);
      ASSERT_NE(s, nullptr);
    }
    ASSERT_EQ(tsrl_quic_stream_map_init(&qsm_, nullptr, nullptr, &bidi_rxfc_, &uni_rxfc_, 0), 1);
    new_peer();
    build(kQtxMinMdpl);
  }

  // A peer without keys.
  void new_peer() {
    tsrl_qrx_free(qrx_);
    qrx_ = nullptr;
    make_qrx(kDcidLen);
    tsrl_qrx_allow_1rtt_processing(qrx_);
  }

  // A fresh connection for the next case of a table: peer, ACK manager, window, crypto streams,
  // record layer and packetiser.
  void fresh(size_t mdpl) {
    // The records in flight refer to the packetiser's dispatcher: they go first.
    for (int s = 0; s < int{kQuicPnSpaceNum}; ++s) tsrl_ackm_on_pkt_space_discarded(ackm_, s);
    tsrl_quic_tx_packetiser_free(txp_);
    txp_ = nullptr;
    tsrl_ackm_free(ackm_);
    tsrl_cc_newreno_method.free_cc(cc_);
    cc_ = tsrl_cc_newreno_method.new_cc(now, this);
    ASSERT_NE(cc_, nullptr);
    ackm_ = tsrl_ackm_new(now, this, &statm_, &tsrl_cc_newreno_method, cc_);
    ASSERT_NE(ackm_, nullptr);
    for (QUIC_SSTREAM*& c : crypto_) {
      tsrl_quic_sstream_free(c);
      c = tsrl_quic_sstream_new(1 << 16);
      ASSERT_NE(c, nullptr);
    }
    new_peer();
    build(mdpl);
  }

  void TearDown() override {
    // The manager's packets go back to the pool through their discard.
    for (int s = 0; s < int{kQuicPnSpaceNum}; ++s) tsrl_ackm_on_pkt_space_discarded(ackm_, s);
    EXPECT_EQ(tsrl_quic_txpim_get_in_use(txpim_), 0u);
    tsrl_quic_tx_packetiser_free(txp_);
    tsrl_quic_stream_map_cleanup(&qsm_);
    tsrl_qtx_free(qtx_);
    tsrl_ackm_free(ackm_);
    tsrl_cc_newreno_method.free_cc(cc_);
    tsrl_quic_txpim_free(txpim_);
    tsrl_quic_cfq_free(cfq_);
    tsrl_statm_destroy(&statm_);
    for (QUIC_SSTREAM* s : crypto_) tsrl_quic_sstream_free(s);
    ERR_clear_error();
    QrxTest::TearDown();
  }

  static TSRL_TIME now(void* arg) { return static_cast<TxpTest*>(arg)->t_; }

  // A record layer of this payload size and a packetiser over it (no keys yet).
  void build(size_t mdpl) {
    tsrl_quic_tx_packetiser_free(txp_);
    txp_ = nullptr;
    tsrl_qtx_free(qtx_);
    TSRL_QTX_ARGS qargs{};
    qargs.libctx = ctx_;
    qargs.mdpl = mdpl;
    qtx_ = tsrl_qtx_new(&qargs);
    ASSERT_NE(qtx_, nullptr);
    TSRL_QUIC_TX_PACKETISER_ARGS a{};
    a.cur_dcid.id_len = kDcidLen;
    for (size_t i = 0; i < kDcidLen; ++i) a.cur_dcid.id[i] = static_cast<unsigned char>(0xd0 + i);
    a.cur_scid.id_len = 4;
    for (size_t i = 0; i < 4; ++i) a.cur_scid.id[i] = static_cast<unsigned char>(0x50 + i);
    a.ack_delay_exponent = 3;
    a.qtx = qtx_;
    a.txpim = txpim_;
    a.cfq = cfq_;
    a.ackm = ackm_;
    a.qsm = &qsm_;
    a.conn_txfc = &conn_txfc_;
    a.conn_rxfc = &conn_rxfc_;
    a.max_streams_bidi_rxfc = &bidi_rxfc_;
    a.max_streams_uni_rxfc = &uni_rxfc_;
    a.cc_method = &tsrl_cc_newreno_method;
    a.cc_data = cc_;
    a.now = now;
    a.now_arg = this;
    for (uint32_t s = 0; s < kQuicPnSpaceNum; ++s) a.crypto[s] = crypto_[s];
    txp_ = tsrl_quic_tx_packetiser_new(&a);
    ASSERT_NE(txp_, nullptr);
  }

  // The level's keys on our side and the peer's.
  void keys(uint32_t level) {
    const Bytes s = secret_for(level, kQrlSuiteAes128Gcm);
    ASSERT_EQ(tsrl_qtx_provide_secret(qtx_, level, kQrlSuiteAes128Gcm, nullptr, s.data(), s.size()),
              1);
    ASSERT_EQ(tsrl_qrx_provide_secret(qrx_, level, kQrlSuiteAes128Gcm, nullptr, s.data(), s.size()),
              1);
  }

  // n bytes of handshake data in a space's crypto stream, each byte its offset's low bits.
  void write_crypto(uint32_t space, size_t n) {
    Bytes data(n);
    const uint64_t base = tsrl_quic_sstream_get_cur_size(crypto_[space]);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<unsigned char>((base + i) * 7 + space);
    size_t consumed = 0;
    ASSERT_EQ(tsrl_quic_sstream_append(crypto_[space], data.data(), n, &consumed), 1);
    ASSERT_EQ(consumed, n);
  }

  // One generation; its status.
  QUIC_TXP_STATUS generate() {
    QUIC_TXP_STATUS st{};
    EXPECT_EQ(tsrl_quic_tx_packetiser_generate(txp_, &st), 1);
    return st;
  }

  // Every datagram queued in the record layer, opened by the peer.
  std::vector<Datagram> drain() {
    std::vector<Datagram> out;
    BIO_MSG m{};
    while (tsrl_qtx_pop_net(qtx_, &m) == 1) {
      Datagram d;
      d.len = m.data_len;
      const auto* p = static_cast<const unsigned char*>(m.data);
      const Bytes copy(p, p + m.data_len);
      d.wire_types = wire_types(copy);
      feed(copy);
      for (const QrxGot& g : read_all()) {
        Packet pk;
        pk.type = g.type;
        pk.pn = g.pn;
        pk.frames = split_frames(g.payload.data(), g.payload.size());
        d.pkts.push_back(pk);
      }
      out.push_back(d);
    }
    return out;
  }

  // Generates until nothing comes out (at most limit times) and opens what was made.
  std::vector<Datagram> run(size_t limit = 64) {
    for (size_t i = 0; i < limit; ++i)
      if (generate().sent_pkt == 0) break;
    return drain();
  }

  // The peer's ack-eliciting packet numbered pn in a space, as our receiving side records it.
  void peer_sent(uint32_t space, uint64_t pn, bool ack_eliciting = true) {
    TSRL_ACKM_RX_PKT rx{};
    rx.pkt_num = pn;
    rx.time = t_;
    rx.pkt_space = space;
    rx.is_ack_eliciting = ack_eliciting;
    ASSERT_EQ(tsrl_ackm_on_rx_packet(ackm_, &rx), 1);
  }

  // The peer acknowledges the inclusive range of a space.
  void peer_acks(uint32_t space, uint64_t lo, uint64_t hi) {
    TSRL_QUIC_ACK_RANGE r{lo, hi};
    TSRL_QUIC_FRAME_ACK ack{};
    ack.ack_ranges = &r;
    ack.num_ack_ranges = 1;
    ASSERT_EQ(tsrl_ackm_on_rx_ack_frame(ackm_, &ack, static_cast<int>(space), t_), 1);
  }

  uint64_t allowance() { return tsrl_cc_newreno_method.get_tx_allowance(cc_); }

  TSRL_TIME t_ = 1000 * kMs;
  TSRL_STATM statm_{};
  TSRL_CC_DATA* cc_ = nullptr;
  TSRL_ACKM* ackm_ = nullptr;
  QUIC_CFQ* cfq_ = nullptr;
  QUIC_TXPIM* txpim_ = nullptr;
  QUIC_TXFC conn_txfc_{};
  QUIC_RXFC conn_rxfc_{};
  QUIC_RXFC bidi_rxfc_{};
  QUIC_RXFC uni_rxfc_{};
  QUIC_STREAM_MAP qsm_{};
  QUIC_SSTREAM* crypto_[kQuicPnSpaceNum] = {};
  TSRL_QTX* qtx_ = nullptr;
  TSRL_QUIC_TX_PACKETISER* txp_ = nullptr;
};

}  // namespace tsrl::test::txp
