// A client channel and a server channel, each on its engine and port, over a datagram pair under
// the test clock: the handshake completes and is confirmed on both sides, the Initial and
// Handshake levels are discarded, each side sends to the id the other chose, and the
// keep-alive and idle timers follow the traffic.
#include <gtest/gtest.h>

#include "quic_channel/channel_fixture.h"
#include "ssl/quic/quic_wire_pkt.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::ChannelTest;
using tsrl::test::Endpoint;
using tsrl::test::ssl_server_data;

int select_h3(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
              unsigned inlen, void*) {
  for (unsigned i = 0; i + 3 <= inlen; i += 1u + in[i]) {
    if (in[i] == 2 && in[i + 1] == 'h' && in[i + 2] == '3') {
      *out = in + i + 1;
      *outlen = 2;
      return SSL_TLSEXT_ERR_OK;
    }
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

class ChannelHandshake : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(SSL_CTX_load_verify_locations(cctx_, ssl_server_data("root.pem").c_str(), nullptr),
              1);
    SSL_set_verify(cssl_, SSL_VERIFY_PEER, nullptr);
    ASSERT_EQ(SSL_set1_host(cssl_, "server.test"), 1);
    sctx_ = SSL_CTX_new_ex(nullptr, nullptr, TLS_server_method());
    ASSERT_NE(sctx_, nullptr);
    ASSERT_EQ(SSL_CTX_use_certificate_file(sctx_, ssl_server_data("server_ec.pem").c_str(),
                                           SSL_FILETYPE_PEM),
              1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(sctx_, ssl_server_data("server_ec.key").c_str(),
                                          SSL_FILETYPE_PEM),
              1);
    SSL_CTX_set_alpn_select_cb(sctx_, select_h3, nullptr);
    server_.make(nullptr, sctx_, &now_, true);
    sssl_ = SSL_new(sctx_);
    ASSERT_NE(sssl_, nullptr);
    sch_ = new_server_channel(server_.port, sssl_);
    ASSERT_NE(sch_, nullptr);
    server_.attach(pbio_);
  }
  void TearDown() override {
    SSL_free(sssl_);
    tsrl_quic_channel_free(sch_);
    server_.free_all();
    SSL_CTX_free(sctx_);
    ChannelTest::TearDown();
  }

  // The client's first datagram starts the server channel, as the port's listener would.
  void accept_first() {
    ASSERT_EQ(tsrl_quic_channel_start(ch_), 1);
    const auto dgrams = sent();
    ASSERT_EQ(dgrams.size(), 1u);
    PACKET pkt;
    ASSERT_EQ(PACKET_buf_init(&pkt, dgrams[0].data(), dgrams[0].size()), 1);
    QUIC_PKT_HDR hdr{};
    ASSERT_EQ(tsrl_quic_wire_decode_pkt_hdr(&pkt, 0, 1, 1, &hdr, nullptr), 1);
    BIO_ADDR none{};
    BIO_ADDR_clear(&none);
    ASSERT_EQ(tsrl_quic_channel_on_new_conn(sch_, &none, &hdr.src_conn_id, &hdr.dst_conn_id), 1);
    EXPECT_TRUE(tsrl_quic_conn_id_eq(sch_->init_dcid, ch_->init_dcid));
    ASSERT_EQ(tsrl_quic_demux_inject(tsrl_quic_port_get0_demux(server_.port), dgrams[0].data(),
                                     dgrams[0].size(), nullptr, nullptr),
              1);
  }

  // Ticks both sides a millisecond apart until both are confirmed or the rounds run out.
  bool run(int rounds) {
    for (int i = 0; i < rounds; ++i) {
      server_.tick();
      client_.tick();
      if (ch_->handshake_confirmed && sch_->handshake_confirmed) return true;
      now_ += kTsrlTimeMs;
    }
    return false;
  }
  // Ticks both sides a millisecond apart, the given number of rounds.
  void rounds(int n) {
    for (int i = 0; i < n; ++i) {
      server_.tick();
      client_.tick();
      now_ += kTsrlTimeMs;
    }
  }

  SSL_CTX* sctx_ = nullptr;
  SSL* sssl_ = nullptr;
  Endpoint server_;
  QUIC_CHANNEL* sch_ = nullptr;
};

TEST_F(ChannelHandshake, CompletesAndConfirmsOnBothSides) {
  ASSERT_NO_FATAL_FAILURE(accept_first());
  ASSERT_TRUE(run(200)) << "client complete " << ch_->handshake_complete << ", server complete "
                        << sch_->handshake_complete;
  for (QUIC_CHANNEL* c : {ch_, sch_}) {
    SCOPED_TRACE(c->is_server ? "server" : "client");
    EXPECT_TRUE(tsrl_quic_channel_is_active(c));
    EXPECT_TRUE(tsrl_quic_channel_is_handshake_complete(c));
    EXPECT_EQ(c->tx_enc_level, kQuicEncLevel1Rtt);
    EXPECT_EQ(c->rx_enc_level, kQuicEncLevel1Rtt);
    EXPECT_EQ(c->el_discarded, (1u << kQuicEncLevelInitial) | (1u << kQuicEncLevelHandshake));
    EXPECT_EQ(c->crypto_send[kQuicPnSpaceInitial], nullptr);
    EXPECT_EQ(c->crypto_recv[kQuicPnSpaceHandshake], nullptr);
    EXPECT_EQ(c->local_transport_params, nullptr);
    EXPECT_EQ(c->got_remote_transport_params, 1u);
    EXPECT_EQ(tsrl_quic_channel_get_terminate_cause(c), nullptr);
  }
  // Each side sends to the id the other chose.
  EXPECT_TRUE(tsrl_quic_conn_id_eq(ch_->cur_remote_dcid, sch_->cur_local_cid));
  EXPECT_EQ(sch_->cur_local_cid.id_len, 8);
  EXPECT_TRUE(tsrl_quic_conn_id_eq(sch_->init_scid, ch_->txp->args.cur_scid));
}

TEST_F(ChannelHandshake, TheClientConfirmsOnlyOnHandshakeDone) {
  ASSERT_NO_FATAL_FAILURE(accept_first());
  // The client completes on the server's flight, before the server has its Finished.
  for (int i = 0; i < 200 && !ch_->handshake_complete; ++i) {
    server_.tick();
    client_.tick();
    now_ += kTsrlTimeMs;
  }
  ASSERT_TRUE(ch_->handshake_complete);
  EXPECT_FALSE(sch_->handshake_complete);
  EXPECT_FALSE(ch_->handshake_confirmed);
  EXPECT_EQ(ch_->el_discarded & (1u << kQuicEncLevelHandshake), 0u);
  // The server completes and confirms on the client's Finished, then its HANDSHAKE_DONE
  // confirms the client.
  server_.tick();
  EXPECT_TRUE(sch_->handshake_confirmed);
  EXPECT_FALSE(ch_->handshake_confirmed);
  client_.tick();
  EXPECT_TRUE(ch_->handshake_confirmed);
}

TEST_F(ChannelHandshake, KeepAliveRenewsTheIdleTimerAndSilenceEndsIt) {
  ASSERT_NO_FATAL_FAILURE(accept_first());
  ASSERT_TRUE(run(200));
  // With nothing to send, both sides only wait for the keep-alive.
  rounds(100);
  EXPECT_LT(ch_->ping_deadline, ch_->idle_deadline);
  // The ping goes out, the peer answers, and the idle timer starts over.
  const TSRL_TIME idle_before = ch_->idle_deadline;
  now_ = ch_->ping_deadline;
  rounds(60);
  EXPECT_GT(ch_->idle_deadline, idle_before);
  EXPECT_TRUE(tsrl_quic_channel_is_active(ch_));
  // Without ticks of the server, the client idles out at its deadline.
  now_ = ch_->idle_deadline;
  client_.tick();
  EXPECT_TRUE(tsrl_quic_channel_is_terminated(ch_));
}

TEST_F(ChannelHandshake, APauseBeyondTheIdleTimeoutEndsTheConnectionBeforeWaitingDatagrams) {
  ASSERT_NO_FATAL_FAILURE(accept_first());
  ASSERT_TRUE(run(200));
  rounds(100);
  // The server's ping reaches the client, which does not tick until well past its deadline.
  tsrl_quic_tx_packetiser_schedule_ack_eliciting(sch_->txp, kQuicPnSpaceApp);
  server_.tick();
  now_ = ch_->idle_deadline + 1000 * kTsrlTimeMs;
  client_.tick();
  EXPECT_TRUE(tsrl_quic_channel_is_terminated(ch_));
  const QUIC_TERMINATE_CAUSE* tc = tsrl_quic_channel_get_terminate_cause(ch_);
  ASSERT_NE(tc, nullptr);
  EXPECT_EQ(tc->error_code, UINT64_MAX);  // the mark of an idle timeout: nothing was sent
}

}  // namespace
