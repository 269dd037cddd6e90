// A client channel on its own engine and port under a test clock, and a scripted server: record
// layers of its own keyed from the client's first destination id, which read the datagrams the
// client sends and protect the packets a test hands the client through the port.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/bio.h"
#include "internal/bsd_socket.h"
#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_channel_local.h"
#include "ssl/quic/quic_engine.h"
#include "ssl/quic/quic_initial_secret.h"
#include "ssl/quic/quic_port.h"
#include "ssl/quic/quic_port_local.h"
#include "ssl/quic/quic_reactor.h"
#include "ssl/quic/quic_record_shared.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/quic_engine_port.h"
#include "support/quic_layers.h"
#include "support/quic_packets.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"
#include "tessrel/ssl.h"

namespace tsrl::test {

inline std::string ssl_server_data(const char* name) {
  return std::string(TESSREL_SOURCE_DIR) + "/test/ssl_server/data/" + name;
}

inline constexpr unsigned char kAlpn[] = {2, 'h', '3'};

// An engine over the test clock and its one port, on one end of a datagram pair.
struct Endpoint {
  QUIC_ENGINE* engine = nullptr;
  QUIC_PORT* port = nullptr;
  BIO* bio = nullptr;  // the port's network BIO

  static TSRL_TIME clock_cb(void* arg) { return *static_cast<TSRL_TIME*>(arg); }

  void make(TSRL_LIB_CTX* libctx, SSL_CTX* ctx, TSRL_TIME* clock, bool multi) {
    make_quic_engine_port({libctx, nullptr, clock_cb, clock, ctx, multi}, &engine, &port);
  }
  // As the connection does, once its channel exists.
  void attach(BIO* net) {
    bio = net;
    ASSERT_EQ(tsrl_quic_port_set_net_rbio(port, bio), 1);
    ASSERT_EQ(tsrl_quic_port_set_net_wbio(port, bio), 1);
  }
  void tick() { (void)tsrl_quic_reactor_tick(tsrl_quic_engine_get0_reactor(engine), 0); }
  void free_all() { free_quic_engine_port(&engine, &port); }
};

class ChannelTest : public OpenerTest {
 protected:
  static constexpr TSRL_TIME kStart = 1000 * kTsrlTimeMs;

  void SetUp() override {
    OpenerTest::SetUp();
    peer_ = std::make_unique<QuicRecordLayers>(nullptr);
    ASSERT_TRUE(peer_->ok());
    cctx_ = SSL_CTX_new_ex(ctx_, nullptr, TLS_client_method());
    ASSERT_NE(cctx_, nullptr);
    ASSERT_EQ(BIO_new_bio_dgram_pair(&cbio_, 0, &pbio_, 0), 1);
    client_.make(ctx_, cctx_, &now_, false);
    cssl_ = SSL_new(cctx_);
    ASSERT_NE(cssl_, nullptr);
    ASSERT_EQ(SSL_set_alpn_protos(cssl_, kAlpn, sizeof kAlpn), 0);
    ch_ = tsrl_quic_port_create_outgoing(client_.port, cssl_);
    ASSERT_NE(ch_, nullptr);
    client_.attach(cbio_);
    tsrl_quic_demux_set_default_handler(peer_->demux, &ChannelTest::peer_route, this);
  }
  void TearDown() override {
    // The TLS connection goes before its handshake layer.
    SSL_free(cssl_);
    tsrl_quic_channel_free(ch_);
    client_.free_all();
    BIO_free(cbio_);
    BIO_free(pbio_);
    SSL_CTX_free(cctx_);
    peer_.reset();
    ERR_clear_error();
    OpenerTest::TearDown();
  }

  static void peer_route(QUIC_URXE* e, void* arg, const QUIC_CONN_ID*) {
    tsrl_qrx_inject_urxe(static_cast<ChannelTest*>(arg)->peer_->qrx, e);
  }

  // Starts the client, which sends its first Initial, and keys the peer from its id.
  void start() {
    ASSERT_EQ(tsrl_quic_channel_start(ch_), 1);
    key_peer(ch_->init_dcid);
  }
  void key_peer(const QUIC_CONN_ID& dcid) {
    ASSERT_EQ(tsrl_quic_provide_initial_secret(ctx_, nullptr, &dcid, 1, peer_->qrx, peer_->qtx), 1);
  }

  // The datagrams the client sent since the last call.
  std::vector<Bytes> sent() {
    std::vector<Bytes> out;
    unsigned char buf[2048];
    int n = 0;
    while ((n = BIO_read(pbio_, buf, sizeof buf)) > 0) out.emplace_back(buf, buf + n);
    ERR_clear_error();
    return out;
  }

  // What the peer could read of the client's datagrams.
  struct Got {
    uint32_t type;
    uint64_t pn;
    Bytes dcid;
    Bytes token;
    Bytes payload;
  };
  std::vector<Got> peer_read(const std::vector<Bytes>& dgrams) {
    for (const Bytes& d : dgrams)
      EXPECT_EQ(tsrl_quic_demux_inject(peer_->demux, d.data(), d.size(), nullptr, nullptr), 1);
    std::vector<Got> out;
    TSRL_QRX_PKT* p = nullptr;
    while (tsrl_qrx_read_pkt(peer_->qrx, &p) == 1) {
      const QUIC_PKT_HDR* h = p->hdr;
      Got g{h->type, p->pn, Bytes(h->dst_conn_id.id, h->dst_conn_id.id + h->dst_conn_id.id_len),
            Bytes(), Bytes(h->data, h->data + h->len)};
      if (h->token_len != 0) g.token.assign(h->token, h->token + h->token_len);
      out.push_back(g);
      tsrl_qrx_pkt_release(p);
    }
    return out;
  }

  // A server Initial packet to the client, its payload padded so that the datagram is full size.
  Bytes peer_initial(Bytes frames, uint64_t pn, const Bytes& scid, const Bytes& token = {},
                     unsigned reserved = 0) {
    frames.resize(1100, 0x00);
    QuicPktSpec s;
    s.type = kQuicPktTypeInitial;
    s.scid = scid;
    s.pn = pn;
    s.payload = frames;
    s.token = token;
    TSRL_QRL_ENC_LEVEL& el = peer_->qtx->el_set.el[kQuicEncLevelInitial];
    Bytes hdr = quic_pkt_header(s, s.payload.size() + el.tag_len, 0);
    EXPECT_FALSE(hdr.empty());
    if (hdr.empty()) return {};
    hdr[0] = static_cast<unsigned char>(hdr[0] | (reserved << 2));
    const Bytes ct = quic_seal(el, 0, s.pn, hdr, s.payload);
    Bytes pkt = concat({hdr, ct});
    EXPECT_TRUE(quic_protect_header(el, pkt, hdr.size(), s.pn_len));
    return pkt;
  }

  // Hands a datagram to the client's port as if received from the address.
  void deliver(const Bytes& dgram, const BIO_ADDR* from = nullptr) {
    ASSERT_EQ(tsrl_quic_demux_inject(tsrl_quic_port_get0_demux(client_.port), dgram.data(),
                                     dgram.size(), from, nullptr),
              1);
  }

  void tick() { client_.tick(); }

  // A server channel on a port, with a TLS object or none.
  static QUIC_CHANNEL* new_server_channel(QUIC_PORT* port, SSL* tls = nullptr) {
    QUIC_CHANNEL_ARGS a{};
    a.port = port;
    a.lcidm = port->lcidm;
    a.srtm = port->srtm;
    a.is_server = 1;
    a.tls = tls;
    return tsrl_quic_channel_new(&a);
  }

  TSRL_LIB_CTX* ctx_ = nullptr;  // the default context
  TSRL_TIME now_ = kStart;
  SSL_CTX* cctx_ = nullptr;
  SSL* cssl_ = nullptr;
  BIO* cbio_ = nullptr;
  BIO* pbio_ = nullptr;
  Endpoint client_;
  QUIC_CHANNEL* ch_ = nullptr;
  std::unique_ptr<QuicRecordLayers> peer_;
};

inline const Bytes kPeerScid = {0x5e, 0x77, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
inline const Bytes kPing = {0x01};

}  // namespace tsrl::test
