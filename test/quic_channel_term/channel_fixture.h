// A client channel made by its engine and port under a test clock, sending into one end of a
// datagram pair, and a scripted peer: the shared receive-layer fixture opens what the channel
// sent (with the secrets the channel's TX layer was given), and the peer's own level set seals
// the packets injected into the channel's RX layer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "internal/packet.h"
#include "quic_txp/txp_fixture.h"
#include "ssl/quic/quic_channel_local.h"
#include "ssl/quic/quic_engine.h"
#include "ssl/quic/quic_port.h"
#include "ssl/quic/quic_reactor.h"
#include "ssl/quic/quic_statm.h"
#include "support/hex.h"
#include "support/quic_engine_port.h"
#include "support/quic_qrx_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace tsrl::test::qterm {

constexpr TSRL_TIME kMs = 1000000;
constexpr size_t kPeerCidLen = 8;
constexpr uint32_t kSuite = kQrlSuiteAes128Gcm;

inline QUIC_CONN_ID cid_of(unsigned char first, size_t len) {
  QUIC_CONN_ID c{};
  c.id_len = static_cast<unsigned char>(len);
  for (size_t i = 0; i < len; ++i) c.id[i] = static_cast<unsigned char>(first + i);
  return c;
}

// One error entry as the application sees it.
struct ErrEntry {
  unsigned long code = 0;
  std::string file;
  int line = 0;
  std::string func;
  std::string data;
};

class ChannelTest : public QrxTest {
 protected:
  void SetUp() override {
    QrxTest::SetUp();
    ERR_clear_error();
    make_qrx(kPeerCidLen);
    tsrl_qrx_allow_1rtt_processing(qrx_);
    sctx_ = SSL_CTX_new_ex(ctx_, nullptr, TLS_client_method());
    ASSERT_NE(sctx_, nullptr);
    ASSERT_NO_FATAL_FAILURE(
        make_quic_engine_port({ctx_, nullptr, now, this, sctx_, false}, &eng_, &port_));
    tls_ = SSL_new(sctx_);
    ASSERT_NE(tls_, nullptr);
    ch_ = tsrl_quic_port_create_outgoing(port_, tls_);
    ASSERT_NE(ch_, nullptr);
    // The port hands its BIOs to the channels it has.
    ASSERT_EQ(BIO_new_bio_dgram_pair(&net_, 0, &peer_net_, 0), 1);
    ASSERT_EQ(tsrl_quic_port_set_net_wbio(port_, net_), 1);
    ASSERT_EQ(tsrl_quic_port_set_net_rbio(port_, net_), 1);
    ASSERT_EQ(ch_->state, QUIC_CHANNEL_STATE_IDLE);
  }

  void TearDown() override {
    // The TLS connection goes before the channel's handshake layer.
    SSL_free(tls_);
    tsrl_quic_channel_free(ch_);
    free_quic_engine_port(&eng_, &port_);
    BIO_free(net_);
    BIO_free(peer_net_);
    SSL_CTX_free(sctx_);
    ERR_clear_error();
    QrxTest::TearDown();
  }

  static TSRL_TIME now(void* arg) { return static_cast<ChannelTest*>(arg)->t_; }

  // Past the handshake with the peer: both directions keyed at 1-RTT and the handshake
  // confirmed, as a connection is once HANDSHAKE_DONE arrived. Initial keys are never given, so
  // everything goes in 1-RTT packets.
  void open() {
    ch_->state = QUIC_CHANNEL_STATE_ACTIVE;
    ch_->cur_remote_dcid = cid_of(0xc0, kPeerCidLen);
    ch_->init_scid = ch_->cur_remote_dcid;
    ch_->have_received_enc_pkt = 1;
    ASSERT_EQ(tsrl_quic_tx_packetiser_set_cur_dcid(ch_->txp, &ch_->cur_remote_dcid), 1);
    const Bytes out = secret_for(kQuicEncLevel1Rtt, kSuite, 0);
    const Bytes in = secret_for(kQuicEncLevel1Rtt, kSuite, 0x40);
    ASSERT_EQ(tsrl_qtx_provide_secret(ch_->qtx, kQuicEncLevel1Rtt, kSuite, nullptr, out.data(),
                                      out.size()),
              1);
    ASSERT_EQ(
        tsrl_qrx_provide_secret(qrx_, kQuicEncLevel1Rtt, kSuite, nullptr, out.data(), out.size()),
        1);
    ASSERT_EQ(
        tsrl_qrx_provide_secret(ch_->qrx, kQuicEncLevel1Rtt, kSuite, nullptr, in.data(), in.size()),
        1);
    tx_[kQuicEncLevel1Rtt] = TSRL_QRL_ENC_LEVEL{};
    ASSERT_EQ(tsrl_qrl_enc_level_set_provide_secret(tx_.get(), ctx_, nullptr, kQuicEncLevel1Rtt,
                                                    kSuite, nullptr, in.data(), in.size(), 0, 1),
              1);
    ch_->tx_enc_level = kQuicEncLevel1Rtt;
    ch_->rx_enc_level = kQuicEncLevel1Rtt;
    ch_->handshake_complete = 1;
    ch_->handshake_confirmed = 1;
    tsrl_qrx_allow_1rtt_processing(ch_->qrx);
    tsrl_quic_tx_packetiser_notify_handshake_complete(ch_->txp);
  }

  // One tick of the channel alone (the handshake layer is left out).
  QUIC_TICK_RESULT tick() {
    QUIC_TICK_RESULT res{};
    tsrl_quic_channel_tick(ch_, &res, QUIC_CHANNEL_TICK_FLAG_CHANNEL_ONLY);
    return res;
  }

  // One tick after asking for an ack-eliciting packet; the number of the last packet sent.
  uint64_t send_one() {
    tsrl_quic_channel_ping(ch_);
    tick();
    const std::vector<txp::Packet> pkts = sent();
    EXPECT_FALSE(pkts.empty());
    return pkts.empty() ? 0 : pkts.back().pn;
  }

  // Every datagram the channel has sent, opened by the peer.
  std::vector<txp::Packet> sent() {
    std::vector<txp::Packet> out;
    for (;;) {
      unsigned char buf[2048];
      const int n = BIO_read(peer_net_, buf, sizeof buf);
      if (n <= 0) break;
      feed(Bytes(buf, buf + n));
      for (const QrxGot& g : read_all()) {
        txp::Packet pk;
        pk.type = g.type;
        pk.pn = g.pn;
        pk.frames = txp::split_frames(g.payload.data(), g.payload.size());
        out.push_back(pk);
      }
    }
    return out;
  }

  // The frames of a type among the packets.
  static std::vector<txp::Frame> frames_of(const std::vector<txp::Packet>& pkts, uint64_t type) {
    std::vector<txp::Frame> out;
    for (const txp::Packet& p : pkts)
      for (const txp::Frame& f : p.frames)
        if (f.type == type) out.push_back(f);
    return out;
  }

  // A 1-RTT packet of the peer's with these frames, handed to the channel's RX layer; the
  // datagram goes through the port's demultiplexer as a received one does.
  void peer_sends(uint64_t pn, const Bytes& frames) {
    QuicPktSpec s;
    s.type = kQuicPktType1Rtt;
    s.pn = pn;
    s.payload = frames;
    // The sample needs enough bytes after the packet number.
    while (s.payload.size() < 20) s.payload.push_back(0);  // PADDING
    const Bytes p = quic_seal_pkt(tx_[kQuicEncLevel1Rtt], s);
    ASSERT_FALSE(p.empty());
    ASSERT_EQ(tsrl_quic_demux_inject(tsrl_quic_port_get0_demux(port_), p.data(), p.size(), nullptr,
                                     nullptr),
              1);
  }

  // The peer moves to its next 1-RTT key and sends a PING under it; the packets the channel's RX
  // layer opened.
  size_t peer_updates_and_sends(uint64_t pn) {
    EXPECT_EQ(tsrl_qrl_enc_level_set_key_update(tx_.get(), kQuicEncLevel1Rtt), 1);
    peer_sends(pn, Bytes{kQuicFrameTypePing});
    return qrx_read_all();
  }

  // Lets the channel's RX layer open what was injected, without the channel's own reception:
  // its key-update callback runs as the packets are read.
  size_t qrx_read_all() {
    size_t n = 0;
    TSRL_QRX_PKT* p = nullptr;
    while (tsrl_qrx_read_pkt(ch_->qrx, &p) == 1) {
      ++n;
      tsrl_qrx_pkt_release(p);
    }
    return n;
  }

  // The entries the channel saved for the application, oldest first; the queue is left empty.
  std::vector<ErrEntry> saved_errors() {
    std::vector<ErrEntry> out;
    ERR_clear_error();
    if (ch_->err_state == nullptr) return out;
    TSRL_ERR_STATE_restore(ch_->err_state);
    for (;;) {
      const char *file = nullptr, *func = nullptr, *data = nullptr;
      int line = 0, flags = 0;
      const unsigned long code = ERR_get_error_all(&file, &line, &func, &data, &flags);
      if (code == 0) break;
      ErrEntry e;
      e.code = code;
      e.file = file != nullptr ? file : "";
      e.line = line;
      e.func = func != nullptr ? func : "";
      if (data != nullptr && (flags & ERR_TXT_STRING) != 0) e.data = data;
      out.push_back(e);
    }
    return out;
  }

  std::string cause_reason() const {
    const QUIC_TERMINATE_CAUSE& c = ch_->terminate_cause;
    return c.reason != nullptr ? std::string(c.reason, c.reason_len) : std::string();
  }

  TSRL_TIME pto() { return tsrl_ackm_get_pto_duration(ch_->ackm); }

  // Tells the ACK manager the peer acknowledged every application packet up to pn.
  void peer_acks_up_to(uint64_t pn) {
    TSRL_QUIC_ACK_RANGE r{0, pn};
    TSRL_QUIC_FRAME_ACK ack{};
    ack.ack_ranges = &r;
    ack.num_ack_ranges = 1;
    ASSERT_EQ(tsrl_ackm_on_rx_ack_frame(ch_->ackm, &ack, kQuicPnSpaceApp, t_), 1);
  }

  TSRL_TIME t_ = 1000 * kMs;
  SSL_CTX* sctx_ = nullptr;
  SSL* tls_ = nullptr;
  QUIC_ENGINE* eng_ = nullptr;
  QUIC_PORT* port_ = nullptr;
  BIO* net_ = nullptr;
  BIO* peer_net_ = nullptr;
  QUIC_CHANNEL* ch_ = nullptr;
};

// QUIC variable-length integers (RFC 9000 section 16) for the frames and parameters the tests
// type.
inline void put_vlint(Bytes& out, uint64_t v) {
  const size_t n = tsrl_quic_vlint_encode_len(v);
  unsigned char b[8];
  tsrl_quic_vlint_encode(b, v);
  out.insert(out.end(), b, b + n);
}

}  // namespace tsrl::test::qterm
