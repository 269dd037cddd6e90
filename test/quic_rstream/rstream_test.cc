// The receive buffer: out-of-order, repeated and overlapping frames read back once each, the FIN
// at every position, zero-copy records, moving frames into a ring, packets released as their
// bytes are consumed, and seeded random frame arrivals checked against the stream they cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "host/fake.h"
#include "internal/runtime.h"
#include "ssl/quic/quic_rstream.h"
#include "support/quic_qrx_fixture.h"
#include "support/seed.h"
#include "tessrel/err.h"

namespace {

struct Free {
  void operator()(QUIC_RSTREAM* s) const { tsrl_quic_rstream_free(s); }
};
using Stream = std::unique_ptr<QUIC_RSTREAM, Free>;

unsigned char byte_at(uint64_t i) {
  return static_cast<unsigned char>((i * 167 + (i >> 8)) & 0xff);
}

std::vector<unsigned char> bytes_from(uint64_t off, size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = byte_at(off + i);
  return v;
}

// Each queued frame comes in a 1-RTT packet of its own, received through the RX record layer,
// whose payload holds the frame's bytes after a few bytes of other frames, as a STREAM frame's
// data does.
constexpr size_t kFrameAt = 8;

struct Packet {
  TSRL_QRX_PKT* pkt = nullptr;
  unsigned char* data = nullptr;
};

TSRL_TIME test_now(void*) { return 1000000000; }

class RStream : public tsrl::test::QrxTest {
 protected:
  void SetUp() override {
    QrxTest::SetUp();
    make_qrx();
    keys(kQuicEncLevel1Rtt, kQrlSuiteAes128Gcm);
    tsrl_qrx_allow_1rtt_processing(qrx_);
    ASSERT_EQ(tsrl_statm_init(&statm_), 1);
  }
  void TearDown() override {
    s_.reset();
    EXPECT_EQ(held(), 0u);
    ERR_clear_error();
    QrxTest::TearDown();
  }
  void make(size_t rbuf = 0, bool with_fc = false, bool with_statm = true) {
    s_.reset();
    if (with_fc) {
      ASSERT_EQ(tsrl_quic_rxfc_init_standalone(&fc_, 32, test_now, nullptr), 1);
      tsrl_quic_rxfc_set_max_window_size(&fc_, 1024);
    }
    s_.reset(tsrl_quic_rstream_new(with_fc ? &fc_ : nullptr,
                                   with_fc && with_statm ? &statm_ : nullptr, rbuf));
    ASSERT_NE(s_, nullptr);
  }
  // The packet as the depacketiser hands it on: the stream takes its own reference, and ours
  // goes once the frame is queued.
  Packet receive(uint64_t start, size_t n) {
    tsrl::test::QuicPktSpec spec;
    spec.type = kQuicPktType1Rtt;
    spec.pn = next_pn_++;
    spec.payload = tsrl::test::Bytes(kFrameAt, 0x01);  // PING frames
    const std::vector<unsigned char> b = bytes_from(start, n);
    spec.payload.insert(spec.payload.end(), b.begin(), b.end());
    feed(pkt(kQuicEncLevel1Rtt, spec));
    const size_t free_before = qrx_->rx_free.num;
    Packet p;
    EXPECT_EQ(tsrl_qrx_read_pkt(qrx_, &p.pkt), 1);
    // The layer took an entry from its free list or made a new one.
    if (qrx_->rx_free.num == free_before) ++entries_;
    if (p.pkt != nullptr) p.data = const_cast<unsigned char*>(p.pkt->hdr->data) + kFrameAt;
    return p;
  }
  Packet queue(uint64_t start, uint64_t end, int fin = 0, int expect = 1) {
    Packet p = receive(start, static_cast<size_t>(end - start));
    if (s_->rxfc != nullptr) {
      EXPECT_EQ(tsrl_quic_rxfc_on_rx_stream_frame(s_->rxfc, end, fin), 1);
    }
    EXPECT_EQ(tsrl_quic_rstream_queue_data(s_.get(), p.pkt, start, end == start ? nullptr : p.data,
                                           end - start, fin),
              expect);
    tsrl_qrx_pkt_release(p.pkt);
    return p;
  }
  // Received packets still referenced (the rest are back in the layer's free list).
  size_t held() const { return entries_ - qrx_->rx_free.num; }
  size_t available(int* fin = nullptr) {
    size_t n = 0;
    int f = -1;
    EXPECT_EQ(tsrl_quic_rstream_available(s_.get(), &n, &f), 1);
    if (fin != nullptr) *fin = f;
    return n;
  }
  std::vector<unsigned char> read(size_t size, int* fin, bool peek = false) {
    std::vector<unsigned char> out(size);
    size_t got = 99;
    *fin = -1;
    const int ok = peek ? tsrl_quic_rstream_peek(s_.get(), out.data(), size, &got, fin)
                        : tsrl_quic_rstream_read(s_.get(), out.data(), size, &got, fin);
    EXPECT_EQ(ok, 1);
    out.resize(ok ? got : 0);
    return out;
  }
  size_t live() const { return host::fake::pool_live_blocks(tsrl::cmt::opener_pool()); }

  Stream s_;
  QUIC_RXFC fc_{};
  TSRL_STATM statm_{};
  uint64_t next_pn_ = 0;
  size_t entries_ = 0;
};

TEST_F(RStream, OverlappingFramesAreReadOnce) {
  make();
  queue(0, 10);
  queue(5, 15);
  EXPECT_EQ(available(), 15u);
  int fin;
  EXPECT_EQ(read(100, &fin), bytes_from(0, 15));
  EXPECT_EQ(fin, 0);
  EXPECT_EQ(available(), 0u);
}

TEST_F(RStream, ARepeatedFrameKeepsOneFrame) {
  make();
  queue(0, 10);
  queue(0, 10);
  EXPECT_EQ(s_->fl.num_frames, 1u);
  EXPECT_EQ(held(), 1u);
  queue(3, 7);
  EXPECT_EQ(s_->fl.num_frames, 1u);
}

TEST_F(RStream, NothingIsAvailableUntilTheGapFills) {
  make();
  queue(10, 20);
  EXPECT_EQ(available(), 0u);
  int fin;
  EXPECT_TRUE(read(100, &fin).empty());
  queue(0, 10);
  EXPECT_EQ(available(), 20u);
  EXPECT_EQ(read(100, &fin), bytes_from(0, 20));
}

TEST_F(RStream, ALargeFrameDropsTheFramesItCovers) {
  make();
  queue(10, 20);
  queue(30, 40);
  EXPECT_EQ(held(), 2u);
  queue(0, 100);
  EXPECT_EQ(s_->fl.num_frames, 1u);
  EXPECT_EQ(held(), 1u);  // the packets of the covered frames are let go at once
  EXPECT_EQ(available(), 100u);
}

TEST_F(RStream, FramesBelowTheOffsetAreIgnored) {
  make();
  queue(0, 10);
  int fin;
  ASSERT_EQ(read(10, &fin).size(), 10u);
  queue(5, 10);
  EXPECT_EQ(held(), 0u);
  EXPECT_EQ(s_->fl.num_frames, 0u);
  EXPECT_EQ(available(), 0u);
}

TEST_F(RStream, TheFinAloneSetsOnlyTheFlag) {
  make();
  queue(0, 20);
  queue(20, 20, 1);
  EXPECT_EQ(s_->fl.num_frames, 1u);
  int fin;
  EXPECT_EQ(available(&fin), 20u);
  EXPECT_EQ(fin, 1);
  EXPECT_EQ(read(100, &fin), bytes_from(0, 20));
  EXPECT_EQ(fin, 1);
}

TEST_F(RStream, AnEmptyStreamWithItsFin) {
  make();
  queue(0, 0, 1);
  EXPECT_EQ(s_->fl.num_frames, 0u);
  int fin;
  EXPECT_TRUE(read(10, &fin).empty());
  EXPECT_EQ(fin, 1);
  const unsigned char* rec = reinterpret_cast<const unsigned char*>(1);
  size_t len = 9;
  fin = 0;
  ASSERT_EQ(tsrl_quic_rstream_get_record(s_.get(), &rec, &len, &fin), 1);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(fin, 1);
}

TEST_F(RStream, AnEarlyFinFrameWaitsForTheData) {
  make();
  queue(20, 20, 1);
  EXPECT_EQ(s_->fl.num_frames, 1u);
  int fin;
  EXPECT_EQ(available(&fin), 0u);
  EXPECT_EQ(fin, 0);
  queue(0, 20);
  EXPECT_EQ(s_->fl.num_frames, 1u);
  EXPECT_EQ(read(100, &fin), bytes_from(0, 20));
  EXPECT_EQ(fin, 1);
}

TEST_F(RStream, MalformedFramesAreAnInternalError) {
  make();
  for (const auto& [data_null, len, fin] :
       {std::tuple{true, uint64_t{5}, 0}, std::tuple{false, uint64_t{0}, 0}}) {
    unsigned char b[5] = {};
    ERR_clear_error();
    EXPECT_EQ(tsrl_quic_rstream_queue_data(s_.get(), nullptr, 0, data_null ? nullptr : b, len, fin),
              0);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_error()), ERR_GET_REASON(ERR_R_INTERNAL_ERROR));
  }
}

TEST_F(RStream, AShortReadLeavesTheFinForTheRest) {
  make();
  queue(0, 10, 1);
  int fin;
  EXPECT_EQ(read(4, &fin, true), bytes_from(0, 4));  // a peek consumes nothing
  EXPECT_EQ(fin, 0);
  EXPECT_EQ(read(4, &fin), bytes_from(0, 4));
  EXPECT_EQ(fin, 0);
  EXPECT_EQ(read(100, &fin), bytes_from(4, 6));
  EXPECT_EQ(fin, 1);
}

TEST_F(RStream, TheFinAtEveryPosition) {
  for (uint64_t at = 0; at <= 24; ++at) {
    SCOPED_TRACE(at);
    make();
    // The data in frames of 5, the last first, and the FIN with the last frame or alone.
    for (uint64_t start = (at == 0 ? 0 : (at - 1) / 5 * 5);; start -= 5) {
      const uint64_t end = std::min(start + 5, at);
      if (end > start) queue(start, end, end == at && at % 2 == 0);
      if (start == 0) break;
    }
    if (at % 2 != 0 || at == 0) queue(at, at, 1);
    int fin;
    EXPECT_EQ(available(&fin), at);
    EXPECT_EQ(fin, 1);
    EXPECT_EQ(read(3, &fin).size(), std::min<uint64_t>(3, at));
    EXPECT_EQ(fin, at <= 3 ? 1 : 0);
    EXPECT_EQ(read(100, &fin),
              bytes_from(std::min<uint64_t>(3, at), at - std::min<uint64_t>(3, at)));
    EXPECT_EQ(fin, 1);
  }
}

TEST_F(RStream, RecordsAreHandedOutInPlaceAndReleased) {
  make(0, true);
  const Packet a = queue(0, 10);
  const Packet b = queue(10, 30, 1);
  const unsigned char* rec;
  size_t len;
  int fin;
  ASSERT_EQ(tsrl_quic_rstream_get_record(s_.get(), &rec, &len, &fin), 1);
  EXPECT_EQ(rec, a.data);
  EXPECT_EQ(len, 10u);
  EXPECT_EQ(fin, 0);
  EXPECT_EQ(tsrl_quic_rstream_resize_rbuf(s_.get(), 64), 0);  // not while a record is out
  EXPECT_EQ(tsrl_quic_rstream_release_record(s_.get(), 11), 0);
  ASSERT_EQ(tsrl_quic_rstream_release_record(s_.get(), 4), 1);
  EXPECT_EQ(tsrl_quic_rxfc_get_rwm(&fc_), 4u);
  EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&fc_), 32u);
  EXPECT_EQ(held(), 2u);
  EXPECT_EQ(tsrl_quic_rstream_release_record(s_.get(), 1), 0);  // nothing is locked now
  ASSERT_EQ(tsrl_quic_rstream_get_record(s_.get(), &rec, &len, &fin), 1);
  EXPECT_EQ(rec, a.data + 4);
  EXPECT_EQ(len, 6u);
  ASSERT_EQ(tsrl_quic_rstream_release_record(s_.get(), ~size_t{0}), 1);  // the whole record
  EXPECT_EQ(held(), 1u);
  ASSERT_EQ(tsrl_quic_rstream_get_record(s_.get(), &rec, &len, &fin), 1);
  EXPECT_EQ(rec, b.data);
  EXPECT_EQ(len, 20u);
  EXPECT_EQ(fin, 1);
  ASSERT_EQ(tsrl_quic_rstream_release_record(s_.get(), 20), 1);
  EXPECT_EQ(held(), 0u);
  EXPECT_EQ(tsrl_quic_rxfc_get_rwm(&fc_), 30u);
  EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&fc_), 32u);  // the final size is known: no more credit
  EXPECT_EQ(s_->fl.offset, 30u);
}

// A frame that reaches back over the record the handshake layer holds (a retransmission cut
// into larger frames does) leaves the record's frame, and its packet, in place until the record
// is released: the packets received meanwhile must not take the record's packet entry.
struct CoverCase {
  const char* name;
  size_t released;  // of the first 10-byte record, before the record that is held
  uint64_t start, end;
};
constexpr CoverCase kCovers[] = {
    {"the same range", 0, 0, 10},
    {"from the record's start past its end", 0, 0, 30},
    {"from below a record partly read", 4, 2, 30},
    {"from below a record partly read, up to its end", 4, 0, 10},
};

TEST_F(RStream, AFrameCoveringAHeldRecordKeepsItsPacket) {
  for (const CoverCase& c : kCovers) {
    SCOPED_TRACE(c.name);
    make();
    const Packet a = queue(0, 10);
    const unsigned char* rec;
    size_t len;
    int fin;
    if (c.released != 0) {
      ASSERT_EQ(tsrl_quic_rstream_get_record(s_.get(), &rec, &len, &fin), 1);
      ASSERT_EQ(tsrl_quic_rstream_release_record(s_.get(), c.released), 1);
    }
    ASSERT_EQ(tsrl_quic_rstream_get_record(s_.get(), &rec, &len, &fin), 1);
    ASSERT_EQ(rec, a.data + c.released);
    ASSERT_EQ(len, 10 - c.released);
    queue(c.start, c.end);
    EXPECT_EQ(held(), c.end > 10 ? 2u : 1u);
    // Packets enough to reuse the entries the layer keeps (32 at most), all held at once.
    for (uint64_t off = 40; off < 40 + 10 * 29; off += 10) queue(off, off + 10);
    EXPECT_EQ(std::vector<unsigned char>(rec, rec + len), bytes_from(c.released, len));
    ASSERT_EQ(tsrl_quic_rstream_release_record(s_.get(), len), 1);
    EXPECT_EQ(read(100, &fin), bytes_from(10, std::max<uint64_t>(c.end, 10) - 10));
    s_.reset();
    EXPECT_EQ(held(), 0u);
  }
}

// More than the usual 16 frames arrive while a record is out, some reaching back over it: the
// ring cannot grow under the record, and the record reads as sent; once released, the frames'
// bytes move into the ring, every packet is let go and the stream reads back whole.
TEST_F(RStream, ManyFramesWhileARecordIsHeldReadBackOnceReleased) {
  make();
  const Packet a = queue(0, 10);
  const unsigned char* rec;
  size_t len;
  int fin;
  ASSERT_EQ(tsrl_quic_rstream_get_record(s_.get(), &rec, &len, &fin), 1);
  ASSERT_EQ(rec, a.data);
  // Every fourth reaches from the stream's start a byte further past the record.
  for (uint64_t i = 0; i < 24; ++i) {
    if (i % 4 == 3) {
      queue(0, 11 + i / 4);
    } else {
      queue(20 + 8 * i, 26 + 8 * i);
    }
  }
  EXPECT_EQ(s_->fl.num_pinned, 20u);
  EXPECT_EQ(tsrl_quic_rstream_release_packets(s_.get()), 0);  // the ring cannot move
  EXPECT_EQ(std::vector<unsigned char>(rec, rec + len), bytes_from(0, 10));
  ASSERT_EQ(tsrl_quic_rstream_release_record(s_.get(), len), 1);
  ASSERT_EQ(tsrl_quic_rstream_release_packets(s_.get()), 1);
  EXPECT_EQ(held(), 0u);
  EXPECT_EQ(read(1000, &fin), bytes_from(10, 6));  // up to the first gap
  queue(16, 20 + 8 * 24);                          // the gaps filled
  EXPECT_EQ(read(1000, &fin), bytes_from(16, 4 + 8 * 24));
}

// Reading takes the window below its threshold. No time passes, so a whole window goes in less
// than 4 RTTs and the window doubles, but only when the stream hands the controller an RTT (the
// statistics' initial 333 ms).
TEST_F(RStream, TheRttStatisticsReachTheFlowController) {
  for (const bool with_statm : {true, false}) {
    SCOPED_TRACE(with_statm);
    make(0, true, with_statm);
    queue(0, 30);
    int fin;
    ASSERT_EQ(read(100, &fin).size(), 30u);
    EXPECT_EQ(tsrl_quic_rxfc_get_rwm(&fc_), 30u);
    EXPECT_EQ(tsrl_quic_rxfc_get_cwm(&fc_), 30u + (with_statm ? 64u : 32u));
  }
}

TEST_F(RStream, MovedFramesReleaseTheirPacketsAndReadFromTheRing) {
  make(16);
  tsrl_quic_rstream_set_cleanse(s_.get(), 1);
  queue(0, 12);
  int fin;
  ASSERT_EQ(read(10, &fin).size(), 10u);  // the ring follows the offset: 10 bytes are gone
  // A reference of ours keeps this packet readable after the stream lets it go.
  const Packet b = receive(12, 2);
  ASSERT_EQ(tsrl_quic_rstream_queue_data(s_.get(), b.pkt, 12, b.data, 2, 0), 1);
  queue(16, 24, 1);
  EXPECT_EQ(held(), 3u);
  ASSERT_EQ(tsrl_quic_rstream_move_to_rbuf(s_.get()), 1);
  EXPECT_EQ(held(), 1u);
  // With cleanse, the moved bytes are erased from the packets.
  EXPECT_EQ(std::vector<unsigned char>(b.data, b.data + 2), std::vector<unsigned char>(2, 0));
  tsrl_qrx_pkt_release(b.pkt);
  EXPECT_EQ(held(), 0u);
  EXPECT_EQ(s_->fl.num_frames, 2u);  // the first two met and became one
  EXPECT_EQ(available(), 4u);
  queue(14, 16);
  ASSERT_EQ(tsrl_quic_rstream_move_to_rbuf(s_.get()), 1);
  EXPECT_EQ(held(), 0u);
  EXPECT_EQ(ring_buf_avail(&s_->rbuf), 2u);
  EXPECT_EQ(read(100, &fin), bytes_from(10, 14));  // wraps the 16-byte ring
  EXPECT_EQ(fin, 1);
  EXPECT_EQ(ring_buf_used(&s_->rbuf), 0u);
}

// Releasing the packets grows the ring (from none) to what the frames span above the read
// offset, keeps the gaps, and counts the frames that still hold a packet.
TEST_F(RStream, ReleasingThePacketsGrowsTheRingToTheFrames) {
  make(0);
  queue(0, 10);
  queue(20, 30);
  queue(40, 45);
  EXPECT_EQ(s_->fl.num_pinned, 3u);
  ASSERT_EQ(tsrl_quic_rstream_release_packets(s_.get()), 1);
  EXPECT_EQ(held(), 0u);
  EXPECT_EQ(s_->fl.num_pinned, 0u);
  EXPECT_EQ(s_->rbuf.alloc, 45u);
  int fin = 0;
  EXPECT_EQ(read(100, &fin), bytes_from(0, 10));
  // Frames that hold packets again, one filling a gap, one past the ring's end.
  queue(10, 20);
  queue(45, 80, 1);
  EXPECT_EQ(s_->fl.num_pinned, 2u);
  ASSERT_EQ(tsrl_quic_rstream_release_packets(s_.get()), 1);
  EXPECT_EQ(held(), 0u);
  EXPECT_EQ(s_->rbuf.alloc, 70u);  // 80 - 10, more than half again of 45
  EXPECT_EQ(s_->fl.num_frames, 2u);
  EXPECT_EQ(read(100, &fin), bytes_from(10, 20));
  EXPECT_EQ(fin, 0);
  queue(30, 40);
  ASSERT_EQ(tsrl_quic_rstream_release_packets(s_.get()), 1);
  EXPECT_EQ(s_->fl.num_frames, 1u);  // every piece met
  EXPECT_EQ(read(100, &fin), bytes_from(30, 50));
  EXPECT_EQ(fin, 1);
  // Nothing queued: nothing to do.
  ASSERT_EQ(tsrl_quic_rstream_release_packets(s_.get()), 1);
}

TEST_F(RStream, AFullRingTakesNothing) {
  make(8);
  queue(0, 8);
  ASSERT_EQ(tsrl_quic_rstream_move_to_rbuf(s_.get()), 1);
  queue(8, 9);
  EXPECT_EQ(tsrl_quic_rstream_move_to_rbuf(s_.get()), 0);
  make(0);
  queue(0, 8);
  EXPECT_EQ(tsrl_quic_rstream_move_to_rbuf(s_.get()), 0);
}

TEST_F(RStream, DroppingBelowTheOffsetFails) {
  make();
  queue(0, 10);
  int fin;
  ASSERT_EQ(read(6, &fin).size(), 6u);
  EXPECT_EQ(tsrl_sframe_list_drop_frames(&s_->fl, 5), 0);
  EXPECT_EQ(tsrl_sframe_list_drop_frames(&s_->fl, 11), 0);
  EXPECT_EQ(tsrl_sframe_list_drop_frames(&s_->fl, 10), 1);
}

TEST_F(RStream, OffsetsAtTheStreamLimit) {
  make();
  constexpr uint64_t kTop = kQuicMaxStreamOffset;  // one past the largest offset, 2^62 - 1
  s_->fl.offset = kTop - 10;
  queue(kTop - 4, kTop, 1);
  queue(kTop - 10, kTop - 4);
  int fin;
  EXPECT_EQ(read(100, &fin), bytes_from(kTop - 10, 10));
  EXPECT_EQ(fin, 1);
  EXPECT_EQ(s_->fl.offset, kTop);
  unsigned char b = 0;
  EXPECT_EQ(tsrl_quic_rstream_queue_data(s_.get(), nullptr, ~uint64_t{0}, &b, 1, 0), 0);
}

TEST_F(RStream, RefusedAllocationLeavesTheListUnchanged) {
  make();
  queue(0, 10);
  const Packet p = receive(20, 10);
  host::fake::fail_pool_alloc_after(0);
  EXPECT_EQ(tsrl_quic_rstream_queue_data(s_.get(), p.pkt, 20, p.data, 10, 0), 0);
  host::fake::fail_pool_alloc_after(-1);
  EXPECT_EQ(s_->fl.num_frames, 1u);
  const size_t before = live();
  ASSERT_EQ(tsrl_quic_rstream_queue_data(s_.get(), p.pkt, 20, p.data, 10, 0), 1);
  tsrl_qrx_pkt_release(p.pkt);
  EXPECT_EQ(held(), 2u);
  EXPECT_EQ(live(), before + 1);
  int fin;
  ASSERT_EQ(read(10, &fin).size(), 10u);
  EXPECT_EQ(live(), before);  // the frame read is freed
}

// Random frames cut from one stream arrive out of order, repeated and overlapping, with random
// reads and moves into the ring between them; what is read must be the stream, once, in order.
TEST_F(RStream, RandomArrivalsReadBackTheStream) {
  std::mt19937_64 rng = tsrl::test::seeded_rng();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const uint64_t size = rng() % 300;
    make(round % 2 ? 64 + rng() % 64 : 0);
    std::vector<unsigned char> got;
    int fin = 0;
    for (int step = 0; step < 2000 && !(fin && got.size() == size); ++step) {
      const int op = static_cast<int>(rng() % 6);
      if (op <= 2) {
        // Some frames start at the offset, so that every round reaches the end.
        const uint64_t a = rng() % 4 ? rng() % (size + 1) : s_->fl.offset;
        const uint64_t b = std::min(size, a + rng() % 40);
        if (b > a || b == size) queue(a, b, b == size);
      } else if (op == 3) {
        const size_t before = got.size();
        const std::vector<unsigned char> r = read(1 + rng() % 50, &fin);
        got.insert(got.end(), r.begin(), r.end());
        ASSERT_EQ(s_->fl.offset, got.size());
        ASSERT_EQ(got, bytes_from(0, got.size())) << "after " << before;
      } else if (op == 4 && s_->rbuf.alloc != 0) {
        (void)tsrl_quic_rstream_move_to_rbuf(s_.get());
      } else {
        const unsigned char* rec;
        size_t len;
        int rfin;
        ASSERT_EQ(tsrl_quic_rstream_get_record(s_.get(), &rec, &len, &rfin), 1);
        if (rec != nullptr) {
          ASSERT_EQ(std::vector<unsigned char>(rec, rec + len), bytes_from(got.size(), len));
          const size_t take = rng() % 2 ? ~size_t{0} : rng() % (len + 1);
          ASSERT_EQ(tsrl_quic_rstream_release_record(s_.get(), take), 1);
          const size_t n = take > len ? len : take;
          got.insert(got.end(), rec, rec + n);
          if (n == len) fin = rfin;
        } else {
          fin = rfin;
        }
      }
      size_t avail;
      int afin;
      ASSERT_EQ(tsrl_quic_rstream_available(s_.get(), &avail, &afin), 1);
      ASSERT_LE(got.size() + avail, size);
      if (afin) {
        ASSERT_EQ(got.size() + avail, size);
      }
    }
    ASSERT_EQ(got, bytes_from(0, size));
    ASSERT_EQ(fin, 1);
    s_.reset();
    ASSERT_EQ(held(), 0u);
  }
}

}  // namespace
