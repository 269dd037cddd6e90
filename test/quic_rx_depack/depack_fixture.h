// A client channel on an engine with a test clock, whose receive record layer is swapped for the
// shared receive-layer fixture's: the test seals packets with the fixture's keys, the layer opens
// them, and each packet goes to the depacketiser with the channel's real streams, flow
// controllers, ACK manager, crypto buffers and control-frame queue behind it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>

#include "internal/threads.h"
#include "ssl/quic/quic_ackm.h"
#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_channel_local.h"
#include "ssl/quic/quic_engine.h"
#include "ssl/quic/quic_port.h"
#include "ssl/quic/quic_port_local.h"
#include "ssl/quic/quic_rx_depack.h"
#include "ssl/quic/quic_txp.h"
#include "support/hex.h"
#include "support/quic_engine_port.h"
#include "support/quic_qrx_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/ssl.h"

namespace tsrl::test::depack {

// A variable-length integer in its shortest form (RFC 9000 section 16).
inline Bytes vl(uint64_t v) {
  if (v < 0x40) return {static_cast<unsigned char>(v)};
  if (v < 0x4000)
    return {static_cast<unsigned char>(0x40 | (v >> 8)), static_cast<unsigned char>(v)};
  Bytes out;
  const size_t n = v < 0x40000000 ? 4 : 8;
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * (n - 1 - i))));
  out[0] |= n == 4 ? 0x80 : 0xc0;
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes fill(size_t n, unsigned char b) { return Bytes(n, b); }

inline Bytes crypto_frame(uint64_t offset, const Bytes& data) {
  return cat({{0x06}, vl(offset), vl(data.size()), data});
}

// A stream id of the given initiator (true: the server) and direction.
inline uint64_t sid(uint64_t ordinal, bool server, bool uni) {
  return (ordinal << 2) | (server ? kQuicStreamInitiatorServer : 0) | (uni ? kQuicStreamDirUni : 0);
}

constexpr uint32_t kPktTypes[] = {kQuicPktTypeInitial, kQuicPktTypeHandshake, kQuicPktType0Rtt,
                                  kQuicPktType1Rtt};

inline const char* pkt_type_name(uint32_t t) {
  switch (t) {
    case kQuicPktTypeInitial:
      return "Initial";
    case kQuicPktTypeHandshake:
      return "Handshake";
    case kQuicPktType0Rtt:
      return "0RTT";
    default:
      return "1RTT";
  }
}

// A packet we sent, as the ACK manager holds it, and what became of it.
struct SentPkt {
  TSRL_ACKM_TX_PKT pkt{};
  int acked = 0;
  int lost = 0;
};

class DepackTest : public QrxTest {
 protected:
  void SetUp() override {
    QrxTest::SetUp();
    make_qrx(0);
    for (uint32_t level = 0; level < kQuicEncLevelNum; ++level) keys(level, kQrlSuiteAes128Gcm);
    tsrl_qrx_allow_1rtt_processing(qrx_);
    mutex_ = tsrl_crypto_mutex_new();
    ASSERT_NE(mutex_, nullptr);
    sctx_ = SSL_CTX_new_ex(ctx_, nullptr, TLS_client_method());
    ASSERT_NE(sctx_, nullptr);
    make_channel();
  }

  void TearDown() override {
    free_channel();
    SSL_CTX_free(sctx_);
    SSL_CTX_free(server_ctx_);
    tsrl_crypto_mutex_free(&mutex_);
    ERR_clear_error();
    QrxTest::TearDown();
  }

  // A started client channel, or a server channel made directly on the port, each on an engine
  // and port of its own over a datagram pair.
  void make_channel(bool server = false) {
    free_channel();
    ASSERT_NO_FATAL_FAILURE(make_quic_engine_port(
        {ctx_, mutex_, [](void* arg) { return static_cast<DepackTest*>(arg)->now_; }, this, sctx_,
         false},
        &engine_, &port_));
    ASSERT_EQ(BIO_new_bio_dgram_pair(&net_, 0, &peer_net_, 0), 1);
    if (server) {
      if (server_ctx_ == nullptr) server_ctx_ = SSL_CTX_new_ex(ctx_, nullptr, TLS_server_method());
      ASSERT_NE(server_ctx_, nullptr);
      ssl_ = SSL_new(server_ctx_);
      ASSERT_NE(ssl_, nullptr);
      QUIC_CHANNEL_ARGS args{port_, port_->lcidm, port_->srtm, 1, ssl_};
      ch_ = tsrl_quic_channel_new(&args);
      ASSERT_NE(ch_, nullptr);
      own_qrx_ = ch_->qrx;
      attach();
      BIO_ADDR none{};
      BIO_ADDR_clear(&none);
      QUIC_CONN_ID scid = quic_conn_id(fill(8, 0x5c)), dcid = quic_conn_id(fill(8, 0xdc));
      ASSERT_EQ(tsrl_quic_channel_on_new_conn(ch_, &none, &scid, &dcid), 1);
    } else {
      static constexpr unsigned char kAlpn[] = {2, 'h', '3'};
      ssl_ = SSL_new(sctx_);
      ASSERT_NE(ssl_, nullptr);
      ASSERT_EQ(SSL_set_alpn_protos(ssl_, kAlpn, sizeof kAlpn), 0);
      ch_ = tsrl_quic_port_create_outgoing(port_, ssl_);
      ASSERT_NE(ch_, nullptr);
      own_qrx_ = ch_->qrx;
      attach();
      ASSERT_EQ(tsrl_quic_channel_start(ch_), 1);
      // As the first packet from the server would.
      ch_->init_scid = ch_->cur_remote_dcid = quic_conn_id(fill(8, 0x5c));
    }
    // From here on the channel reads the fixture's layer.
    ch_->qrx = qrx_;
    for (uint64_t& pn : next_pn_) pn = 0;
  }

  void attach() {
    ASSERT_EQ(tsrl_quic_port_set_net_rbio(port_, net_), 1);
    ASSERT_EQ(tsrl_quic_port_set_net_wbio(port_, net_), 1);
  }

  void free_channel() {
    if (ch_ != nullptr) ch_->qrx = own_qrx_;
    // The TLS connection goes before the channel's handshake layer.
    SSL_free(ssl_);
    tsrl_quic_channel_free(ch_);
    free_quic_engine_port(&engine_, &port_);
    BIO_free(net_);
    BIO_free(peer_net_);
    ssl_ = nullptr;
    ch_ = nullptr;
    net_ = peer_net_ = nullptr;
  }

  static uint32_t level_of(uint32_t pkt_type) { return tsrl_quic_pkt_type_to_enc_level(pkt_type); }

  Bytes seal(uint32_t pkt_type, const Bytes& payload, uint64_t pn) {
    QuicPktSpec s;
    s.type = pkt_type;
    if (pkt_type != kQuicPktType1Rtt) {
      s.dcid = fill(8, 0xd1);
      s.scid = fill(8, 0x5c);
    }
    s.pn = pn;
    s.payload = payload;
    return pkt(level_of(pkt_type), s);
  }

  // Runs one sealed packet through the layer and the depacketiser; the depacketiser's result,
  // or -1 when the layer yielded no packet.
  // A client's layer takes no 0-RTT packets, so a 0-RTT packet is sealed as 1-RTT (the same
  // space) and retyped once opened, as a server's layer would hand it on.
  // empty_payload hands the packet on with its payload cut to nothing, which no layer yields.
  int run_sealed(const Bytes& sealed, uint32_t retype = 0, bool empty_payload = false) {
    feed(sealed);
    TSRL_QRX_PKT* p = nullptr;
    if (tsrl_qrx_read_pkt(qrx_, &p) != 1) {
      ADD_FAILURE() << "the receive layer yielded no packet";
      return -1;
    }
    last_pn_ = p->pn;
    last_key_epoch_ = p->key_epoch;
    if (retype != 0) p->hdr->type = retype;
    if (empty_payload) p->hdr->len = 0;
    const int r = tsrl_quic_handle_frames(ch_, p);
    tsrl_qrx_pkt_release(p);
    return r;
  }

  int run(uint32_t pkt_type, const Bytes& payload) {
    const uint32_t space =
        tsrl_quic_enc_level_to_pn_space(static_cast<QuicEncLevel>(level_of(pkt_type)));
    if (pkt_type == kQuicPktType0Rtt)
      return run_sealed(seal(kQuicPktType1Rtt, payload, next_pn_[space]++), kQuicPktType0Rtt);
    return run_sealed(seal(pkt_type, payload, next_pn_[space]++));
  }
  int run1(const Bytes& payload) { return run(kQuicPktType1Rtt, payload); }

  // The error the channel raised: code, frame type and reason.
  void expect_error(uint64_t code, uint64_t frame_type, const std::string& reason) {
    ASSERT_EQ(ch_->protocol_error, 1u) << "no protocol error raised";
    EXPECT_EQ(ch_->terminate_cause.error_code, code);
    EXPECT_EQ(ch_->terminate_cause.frame_type, frame_type);
    ASSERT_NE(ch_->terminate_cause.reason, nullptr);
    EXPECT_EQ(std::string(ch_->terminate_cause.reason, ch_->terminate_cause.reason_len), reason);
    EXPECT_EQ(ch_->terminate_cause.remote, 0u);
    EXPECT_EQ(ch_->terminate_cause.app, 0u);
  }
  void expect_no_error() {
    EXPECT_EQ(ch_->protocol_error, 0u)
        << "raised " << ch_->terminate_cause.error_code << " for "
        << ch_->terminate_cause.frame_type << ": "
        << (ch_->terminate_cause.reason != nullptr ? ch_->terminate_cause.reason : "");
  }

  // Whether the ACK manager will acknowledge packet pn of a space, and wants to now.
  bool acked(uint32_t space, uint64_t pn) {
    const TSRL_QUIC_FRAME_ACK* ack = tsrl_ackm_get_ack_frame(ch_->ackm, static_cast<int>(space));
    return ack != nullptr && tsrl_quic_frame_ack_contains_pn(ack, pn) == 1;
  }
  bool ack_desired(uint32_t space) {
    return tsrl_ackm_is_ack_desired(ch_->ackm, static_cast<int>(space)) == 1;
  }

  // Records packet pn of a space as sent: the ACK manager holds it in flight and the
  // packetiser numbers its next packet there above it.
  SentPkt& send(uint32_t space, uint64_t pn) {
    SentPkt& s = sent_.emplace_back();
    s.pkt.pkt_num = pn;
    s.pkt.num_bytes = 100;
    s.pkt.time = now_;
    s.pkt.largest_acked = kQuicPnInvalid;
    s.pkt.pkt_space = space;
    s.pkt.is_inflight = 1;
    s.pkt.is_ack_eliciting = 1;
    s.pkt.on_acked = [](void* arg) { ++static_cast<SentPkt*>(arg)->acked; };
    s.pkt.on_lost = [](void* arg) { ++static_cast<SentPkt*>(arg)->lost; };
    s.pkt.on_discarded = [](void*) {};
    s.pkt.cb_arg = &s;
    EXPECT_EQ(tsrl_ackm_on_tx_packet(ch_->ackm, &s.pkt), 1);
    if (ch_->txp->next_pn[space] <= pn) ch_->txp->next_pn[space] = pn + 1;
    return s;
  }

  QUIC_STREAM* stream(uint64_t id) { return tsrl_quic_stream_map_get_by_id(&ch_->qsm, id); }

  Bytes read_stream(QUIC_RSTREAM* rs, int* fin = nullptr) {
    Bytes out(4096);
    size_t got = 0;
    int f = 0;
    EXPECT_EQ(tsrl_quic_rstream_read(rs, out.data(), out.size(), &got, &f), 1);
    out.resize(got);
    if (fin != nullptr) *fin = f;
    return out;
  }

  // Everything readable of a crypto buffer, record by record as the handshake layer reads.
  static Bytes read_records(QUIC_RSTREAM* rs) {
    Bytes out;
    for (;;) {
      const unsigned char* rec = nullptr;
      size_t len = 0;
      int fin = 0;
      EXPECT_EQ(tsrl_quic_rstream_get_record(rs, &rec, &len, &fin), 1);
      if (len == 0) return out;
      out.insert(out.end(), rec, rec + len);
      if (tsrl_quic_rstream_release_record(rs, len) != 1) {
        ADD_FAILURE() << "the record was not released";
        return out;
      }
    }
  }

  TSRL_TIME now_ = 1000 * 1000000ull;
  host::Mutex* mutex_ = nullptr;
  SSL_CTX* sctx_ = nullptr;
  SSL_CTX* server_ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* net_ = nullptr;
  BIO* peer_net_ = nullptr;
  QUIC_ENGINE* engine_ = nullptr;
  QUIC_PORT* port_ = nullptr;
  QUIC_CHANNEL* ch_ = nullptr;
  TSRL_QRX* own_qrx_ = nullptr;
  uint64_t next_pn_[kQuicPnSpaceNum] = {};
  std::deque<SentPkt> sent_;  // outlives the channel's ACK manager
  uint64_t last_pn_ = 0;
  uint64_t last_key_epoch_ = 0;
};

}  // namespace tsrl::test::depack
