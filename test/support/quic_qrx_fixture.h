// A receive record layer fed through a demultiplexer by injection, with the sending side's keys
// in a level set of its own: the layer gets the same secrets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ssl/quic/quic_demux.h"
#include "ssl/quic/quic_record_rx.h"
#include "support/hex.h"
#include "support/opener_fixture.h"
#include "support/quic_levels.h"
#include "support/quic_packets.h"

namespace tsrl::test {

// What the reader got of one packet.
struct QrxGot {
  uint32_t type;
  uint64_t pn;
  uint64_t key_epoch;
  uint64_t datagram_id;
  size_t datagram_len;
  // Copies, so they outlive the packet that read_all releases.
  Bytes payload;
  Bytes token;
  Bytes dcid;
};

// A test calls make_qrx first, then keys for each level it uses, and passes what pkt seals to
// feed. The demultiplexer hands datagrams to route, which injects them into qrx_, and read_all
// collects the opened packets. The sending keys in tx_ and the layer's own come from the same
// secret, which is what lets the layer open them.
class QrxTest : public LibCtxTest {
 protected:
  void SetUp() override {
    LibCtxTest::SetUp();
    demux_ = tsrl_quic_demux_new(nullptr, 0, nullptr, nullptr);
    ASSERT_NE(demux_, nullptr);
    tsrl_quic_demux_set_default_handler(demux_, &QrxTest::route, this);
  }
  void TearDown() override {
    // The layer goes before the demultiplexer it was given in make_qrx.
    tsrl_qrx_free(qrx_);
    tsrl_quic_demux_free(demux_);
    // Before the library closes.
    for (uint32_t l = 0; l < kQuicEncLevelNum; ++l) tsrl_qrl_enc_level_set_discard(tx_.get(), l);
    // The destructor of tx_ discards its levels too, but runs only after this call has closed the
    // opener, hence the loop above.
    LibCtxTest::TearDown();
  }

  // One call per test, since TearDown frees a single layer. It must come before keys and feed,
  // which both lead to qrx_.
  void make_qrx(size_t short_len = 0, size_t max_deferred = 32, uint64_t init_largest_app_pn = 0,
                unsigned char init_phase = 0) {
    TSRL_QRX_ARGS args{};
    args.libctx = ctx_;
    args.demux = demux_;
    args.short_conn_id_len = short_len;
    args.max_deferred = max_deferred;
    args.init_largest_pn[kQuicPnSpaceApp] = init_largest_app_pn;
    args.init_key_phase_bit = init_phase;
    qrx_ = tsrl_qrx_new(&args);
    ASSERT_NE(qrx_, nullptr);
  }

  static void route(QUIC_URXE* e, void* arg, const QUIC_CONN_ID*) {
    // The argument is the fixture registered in SetUp, and qrx_ is read at delivery, so the layer
    // can be made after the handler is set.
    auto* t = static_cast<QrxTest*>(arg);
    tsrl_qrx_inject_urxe(t->qrx_, e);
  }

  void feed(const Bytes& dgram) {
    ASSERT_EQ(tsrl_quic_demux_inject(demux_, dgram.data(), dgram.size(), nullptr, nullptr), 1);
  }

  // A secret of the suite's length, different per level and per key.
  static Bytes secret_for(uint32_t level, uint32_t suite, unsigned char salt = 0) {
    Bytes s(tsrl_qrl_get_suite_secret_len(suite));
    // Level 0 with no salt gives 0x11, 0x14, 0x17 and so on, and level 1 starts at 0x22. The suite
    // changes only the length.
    for (size_t i = 0; i < s.size(); ++i)
      s[i] = static_cast<unsigned char>(0x11 * (level + 1) + i * 3 + salt);
    return s;
  }

  // Installs a level's keys on both sides.
  void keys(uint32_t level, uint32_t suite, unsigned char salt = 0) {
    const Bytes s = secret_for(level, suite, salt);
    tsrl_qrl_enc_level_set_discard(tx_.get(), level);
    // Clearing the discarded level lets a test install another secret there, for instance with a
    // different salt.
    tx_[level] = TSRL_QRL_ENC_LEVEL{};
    ASSERT_EQ(tsrl_qrl_enc_level_set_provide_secret(tx_.get(), ctx_, nullptr, level, suite, nullptr,
                                                    s.data(), s.size(), 0, 1),
              1);
    ASSERT_EQ(tsrl_qrx_provide_secret(qrx_, level, suite, nullptr, s.data(), s.size()), 1);
  }

  Bytes pkt(uint32_t level, const QuicPktSpec& s) {
    Bytes p = quic_seal_pkt(tx_[level], s);
    // A failed seal is recorded without stopping the test, and the empty packet is still returned.
    EXPECT_FALSE(p.empty());
    return p;
  }

  std::vector<QrxGot> read_all() {
    std::vector<QrxGot> out;
    TSRL_QRX_PKT* p = nullptr;
    // Drains the layer until no packet is ready, so a second call returns only what became
    // readable since.
    while (tsrl_qrx_read_pkt(qrx_, &p) == 1) {
      QrxGot g{p->hdr->type,
               p->pn,
               p->key_epoch,
               p->datagram_id,
               p->datagram_len,
               Bytes(p->hdr->data, p->hdr->data + p->hdr->len),
               {},
               {}};
      // The token is copied only when it has a length, so its pointer goes unused for packets
      // without one.
      if (p->hdr->token_len != 0) g.token.assign(p->hdr->token, p->hdr->token + p->hdr->token_len);
      g.dcid.assign(p->hdr->dst_conn_id.id, p->hdr->dst_conn_id.id + p->hdr->dst_conn_id.id_len);
      out.push_back(g);
      // Must follow the copies above, which read through the packet's header.
      tsrl_qrx_pkt_release(p);
    }
    return out;
  }

  QUIC_DEMUX* demux_ = nullptr;
  TSRL_QRX* qrx_ = nullptr;
  QuicLevelSet tx_;
};

}  // namespace tsrl::test
