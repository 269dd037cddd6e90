// The frame-in-flight dispatcher over a real ACK manager, real send buffers and a real control
// frame queue: what commit marks, what an acknowledgement, a loss or a discarded space does to
// every frame of a packet, the callbacks asked once each, records back in their pool, and seeded
// random runs over many packets in which every packet's owners hear of it exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "host/fake.h"
#include "internal/runtime.h"
#include "ssl/quic/quic_fifd.h"
#include "ssl/quic/quic_statm.h"
#include "support/opener_fixture.h"
#include "support/seed.h"

namespace {

constexpr uint64_t kCrypto = kQuicTxpimCryptoStream;
constexpr uint64_t kNone = ~uint64_t{0};
constexpr TSRL_TIME kMs = 1000000;

struct Clock {
  TSRL_TIME t = 1000 * kMs;
  static TSRL_TIME now(void* arg) { return static_cast<Clock*>(arg)->t; }
};

// A congestion controller that lets everything through: the dispatcher's outcomes are the
// subject here, not the window.
TSRL_CC_DATA* cc_new(TSRL_TIME (*)(void*), void*) { return nullptr; }
void cc_free(TSRL_CC_DATA*) {}
void cc_reset(TSRL_CC_DATA*) {}
int cc_params(TSRL_CC_DATA*, const TSRL_PARAM*) { return 1; }
int cc_diag(TSRL_CC_DATA*, TSRL_PARAM*) { return 1; }
uint64_t cc_allowance(TSRL_CC_DATA*) { return kNone; }
TSRL_TIME cc_wakeup(TSRL_CC_DATA*) { return 0; }
int cc_bytes(TSRL_CC_DATA*, uint64_t) { return 1; }
int cc_acked(TSRL_CC_DATA*, const TSRL_CC_ACK_INFO*) { return 1; }
int cc_lost(TSRL_CC_DATA*, const TSRL_CC_LOSS_INFO*) { return 1; }
int cc_lost_finished(TSRL_CC_DATA*, uint32_t) { return 1; }
int cc_ecn(TSRL_CC_DATA*, const TSRL_CC_ECN_INFO*) { return 1; }
constexpr TSRL_CC_METHOD kOpenCc = {cc_new,  cc_free,          cc_reset,  cc_params, cc_diag,
                                    cc_diag, cc_allowance,     cc_wakeup, cc_bytes,  cc_acked,
                                    cc_lost, cc_lost_finished, cc_bytes,  cc_ecn};

struct Call {
  uint64_t frame_type;
  uint64_t stream_id;
  bool operator==(const Call&) const = default;
  bool operator<(const Call& o) const {
    return std::tie(frame_type, stream_id) < std::tie(o.frame_type, o.stream_id);
  }
};

// One encoded control frame and how often the queue handed it back.
struct Owned {
  unsigned char bytes[3] = {};
  int frees = 0;
};

void on_free(unsigned char*, size_t, void* arg) { ++static_cast<Owned*>(arg)->frees; }

struct Chunk {
  uint64_t id, start, end;
  bool fin = false, stop_sending = false, reset_stream = false;
};

struct Sent {
  uint32_t space = kQuicPnSpaceApp;
  std::vector<Chunk> chunks;
  std::vector<QUIC_CFQ_ITEM*> items;
  bool handshake_done = false, max_data = false, bidi = false, uni = false, ack = false,
       conn_close = false;
  bool ack_eliciting = true;
};

class Fifd : public tsrl::test::OpenerTest {
 protected:
  void SetUp() override {
    OpenerTest::SetUp();
    ASSERT_EQ(tsrl_statm_init(&statm_), 1);
    ackm_ = tsrl_ackm_new(Clock::now, &clock_, &statm_, &kOpenCc, nullptr);
    cfq_ = tsrl_quic_cfq_new();
    txpim_ = tsrl_quic_txpim_new();
    ASSERT_TRUE(ackm_ && cfq_ && txpim_);
    ASSERT_EQ(tsrl_quic_fifd_init(&fifd_, cfq_, ackm_, txpim_, get_sstream, this, regen, this,
                                  confirm, this, updated, this, nullptr, nullptr),
              1);
    for (uint32_t s = 0; s < kQuicPnSpaceNum; ++s) {
      crypto_[s] = tsrl_quic_sstream_new(4096);
      ASSERT_NE(crypto_[s], nullptr);
    }
  }
  void TearDown() override {
    // The manager's remaining packets go back to the pool through their discard.
    for (int s = 0; s < int{kQuicPnSpaceNum}; ++s) tsrl_ackm_on_pkt_space_discarded(ackm_, s);
    EXPECT_EQ(tsrl_quic_txpim_get_in_use(txpim_), 0u);
    tsrl_ackm_free(ackm_);
    tsrl_quic_fifd_cleanup(&fifd_);
    tsrl_quic_txpim_free(txpim_);
    tsrl_quic_cfq_free(cfq_);
    tsrl_statm_destroy(&statm_);
    for (QUIC_SSTREAM* s : crypto_) tsrl_quic_sstream_free(s);
    for (auto& [id, s] : streams_) tsrl_quic_sstream_free(s);
    OpenerTest::TearDown();
  }

  static QUIC_SSTREAM* get_sstream(uint64_t id, uint32_t space, void* arg) {
    auto* self = static_cast<Fifd*>(arg);
    ++self->lookups_[id];
    if (id == kCrypto) return space < kQuicPnSpaceNum ? self->crypto_[space] : nullptr;
    const auto it = self->streams_.find(id);
    return it == self->streams_.end() ? nullptr : it->second;
  }
  static void regen(uint64_t type, uint64_t id, QUIC_TXPIM_PKT* pkt, void* arg) {
    auto* self = static_cast<Fifd*>(arg);
    EXPECT_NE(pkt, nullptr);
    self->regens_.push_back({type, id});
  }
  static void confirm(uint64_t type, uint64_t id, QUIC_TXPIM_PKT*, void* arg) {
    static_cast<Fifd*>(arg)->confirms_.push_back({type, id});
  }
  static void updated(uint64_t id, void* arg) { static_cast<Fifd*>(arg)->updates_.push_back(id); }

  // A stream with n bytes written, and its FIN when fin is set.
  QUIC_SSTREAM* stream(uint64_t id, size_t n, bool fin) {
    QUIC_SSTREAM* s = tsrl_quic_sstream_new(n < 64 ? 64 : n);
    EXPECT_NE(s, nullptr);
    std::vector<unsigned char> data(n, static_cast<unsigned char>(id));
    size_t consumed = 0;
    EXPECT_EQ(tsrl_quic_sstream_append(s, data.data(), n, &consumed), 1);
    EXPECT_EQ(consumed, n);
    if (fin) tsrl_quic_sstream_fin(s);
    streams_[id] = s;
    return s;
  }
  void write_crypto(uint32_t space, size_t n) {
    std::vector<unsigned char> data(n, 0x16);
    size_t consumed = 0;
    ASSERT_EQ(tsrl_quic_sstream_append(crypto_[space], data.data(), n, &consumed), 1);
    ASSERT_EQ(consumed, n);
  }
  QUIC_CFQ_ITEM* frame(Owned* o, uint32_t space, uint32_t flags = 0) {
    QUIC_CFQ_ITEM* i = tsrl_quic_cfq_add_frame(cfq_, 1, space, kQuicFrameTypeRetireConnId, flags,
                                               o->bytes, sizeof o->bytes, on_free, o);
    EXPECT_NE(i, nullptr);
    return i;
  }

  // Builds the record of a packet as the packetiser does and commits it; its number is the
  // space's next.
  int send(const Sent& s, uint64_t* pn_out = nullptr) {
    QUIC_TXPIM_PKT* p = tsrl_quic_txpim_pkt_alloc(txpim_);
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return 0;
    const uint64_t pn = next_pn_[s.space]++;
    p->ackm_pkt.pkt_num = pn;
    p->ackm_pkt.num_bytes = 1200;
    p->ackm_pkt.time = clock_.t;
    p->ackm_pkt.largest_acked = kNone;
    p->ackm_pkt.pkt_space = s.space & 3;
    p->ackm_pkt.is_inflight = s.ack_eliciting;
    p->ackm_pkt.is_ack_eliciting = s.ack_eliciting;
    for (const Chunk& c : s.chunks) {
      QUIC_TXPIM_CHUNK x{};
      x.stream_id = c.id;
      x.start = c.start;
      x.end = c.end;
      x.has_fin = c.fin;
      x.has_stop_sending = c.stop_sending;
      x.has_reset_stream = c.reset_stream;
      EXPECT_EQ(tsrl_quic_txpim_pkt_append_chunk(p, &x), 1);
    }
    for (QUIC_CFQ_ITEM* i : s.items) tsrl_quic_txpim_pkt_add_cfq_item(p, i);
    p->had_handshake_done_frame = s.handshake_done;
    p->had_max_data_frame = s.max_data;
    p->had_max_streams_bidi_frame = s.bidi;
    p->had_max_streams_uni_frame = s.uni;
    p->had_ack_frame = s.ack;
    p->had_conn_close = s.conn_close;
    if (pn_out != nullptr) *pn_out = pn;
    const int r = tsrl_quic_fifd_pkt_commit(&fifd_, p);
    if (!r) tsrl_quic_txpim_pkt_release(txpim_, p);  // as the packetiser does
    return r;
  }
  // The peer acknowledges these numbers of a space (any order).
  void ack(uint32_t space, std::vector<uint64_t> pns) {
    std::sort(pns.rbegin(), pns.rend());
    std::vector<TSRL_QUIC_ACK_RANGE> ranges;
    for (uint64_t pn : pns) {
      if (!ranges.empty() && ranges.back().start == pn + 1)
        ranges.back().start = pn;
      else if (ranges.empty() || ranges.back().start != pn)
        ranges.push_back({pn, pn});
    }
    TSRL_QUIC_FRAME_ACK f{};
    f.ack_ranges = ranges.data();
    f.num_ack_ranges = ranges.size();
    ASSERT_EQ(tsrl_ackm_on_rx_ack_frame(ackm_, &f, static_cast<int>(space), clock_.t), 1);
  }
  void lose(uint32_t space, uint64_t pn) {
    ASSERT_EQ(tsrl_ackm_mark_packet_pseudo_lost(ackm_, static_cast<int>(space), pn), 1);
  }

  static std::vector<std::pair<uint64_t, uint64_t>> ranges(const UINT_SET& s) {
    std::vector<std::pair<uint64_t, uint64_t>> v;
    for (const UINT_SET_ITEM* i = s.head; i != nullptr; i = i->next)
      v.emplace_back(i->range.start, i->range.end);
    return v;
  }
  std::vector<Call> sorted_regens() const {
    std::vector<Call> v = regens_;
    std::sort(v.begin(), v.end());
    return v;
  }
  void forget_calls() {
    regens_.clear();
    confirms_.clear();
    updates_.clear();
    lookups_.clear();
  }

  Clock clock_;
  TSRL_STATM statm_{};
  TSRL_ACKM* ackm_ = nullptr;
  QUIC_CFQ* cfq_ = nullptr;
  QUIC_TXPIM* txpim_ = nullptr;
  QUIC_FIFD fifd_{};
  QUIC_SSTREAM* crypto_[kQuicPnSpaceNum] = {};
  std::map<uint64_t, QUIC_SSTREAM*> streams_;
  uint64_t next_pn_[kQuicPnSpaceNum] = {};
  std::vector<Call> regens_, confirms_;
  std::vector<uint64_t> updates_;
  std::map<uint64_t, int> lookups_;
  Owned owned_[8];
};

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
using Calls = std::vector<Call>;
using Ids = std::vector<uint64_t>;

// Whether the send buffer's next frame starts at off with len bytes and this FIN.
testing::AssertionResult next_frame_is(QUIC_SSTREAM* s, uint64_t off, uint64_t len, bool fin) {
  TSRL_QUIC_FRAME_STREAM hdr;
  TSRL_QTX_IOVEC iov[2];
  size_t n = 2;
  if (!tsrl_quic_sstream_get_stream_frame(s, 0, &hdr, iov, &n))
    return testing::AssertionFailure() << "no frame";
  if (hdr.offset != off || hdr.len != len || bool(hdr.is_fin) != fin)
    return testing::AssertionFailure()
           << "a frame at " << hdr.offset << " of " << hdr.len << (hdr.is_fin ? " with FIN" : "");
  return testing::AssertionSuccess();
}

TEST_F(Fifd, InitNeedsItsParts) {
  QUIC_FIFD f{};
  auto init = [&](QUIC_CFQ* q, TSRL_ACKM* a, QUIC_TXPIM* t, bool lookup, bool regen_cb) {
    return tsrl_quic_fifd_init(&f, q, a, t, lookup ? get_sstream : nullptr, this,
                               regen_cb ? regen : nullptr, this, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
  };
  EXPECT_EQ(init(nullptr, ackm_, txpim_, true, true), 0);
  EXPECT_EQ(init(cfq_, nullptr, txpim_, true, true), 0);
  EXPECT_EQ(init(cfq_, ackm_, nullptr, true, true), 0);
  EXPECT_EQ(init(cfq_, ackm_, txpim_, false, true), 0);
  EXPECT_EQ(init(cfq_, ackm_, txpim_, true, false), 0);
  EXPECT_EQ(init(cfq_, ackm_, txpim_, true, true), 1);  // confirm and update callbacks optional
  EXPECT_EQ(f.cfq, cfq_);
  EXPECT_EQ(f.confirm_frame, nullptr);
}

TEST_F(Fifd, CommitMarksEverythingTransmitted) {
  QUIC_SSTREAM* s = stream(4, 100, true);
  write_crypto(kQuicPnSpaceApp, 50);
  QUIC_CFQ_ITEM* item = frame(&owned_[0], kQuicPnSpaceApp);
  Sent p;
  p.chunks = {{4, 0, 99, true}, {kCrypto, 0, 49}};
  p.items = {item};
  uint64_t pn = 99;
  ASSERT_EQ(send(p, &pn), 1);
  EXPECT_EQ(pn, 0u);
  EXPECT_EQ(ranges(s->new_set), Ranges{});
  EXPECT_EQ(s->sent_final_size, 1u);
  EXPECT_EQ(ranges(crypto_[kQuicPnSpaceApp]->new_set), Ranges{});
  EXPECT_EQ(tsrl_quic_cfq_item_get_state(item), QUIC_CFQ_STATE_TX);
  uint64_t largest = 0;
  ASSERT_EQ(tsrl_ackm_get_largest_unacked(ackm_, kQuicPnSpaceApp, &largest), 1);
  EXPECT_EQ(largest, 0u);
  EXPECT_EQ(tsrl_quic_txpim_get_in_use(txpim_), 1u);
  EXPECT_TRUE(regens_.empty() && confirms_.empty() && updates_.empty());
}

TEST_F(Fifd, ALostStreamRangeAndFinAreSentAgain) {
  QUIC_SSTREAM* s = stream(4, 100, true);
  QUIC_SSTREAM* other = stream(8, 10, false);
  Sent p;
  p.chunks = {{4, 0, 99, true}, {8, 0, 9}};
  uint64_t pn;
  ASSERT_EQ(send(p, &pn), 1);
  lose(kQuicPnSpaceApp, pn);
  EXPECT_EQ(ranges(s->new_set), (Ranges{{0, 99}}));
  EXPECT_EQ(s->sent_final_size, 0u);
  EXPECT_EQ(ranges(other->new_set), (Ranges{{0, 9}}));
  EXPECT_TRUE(next_frame_is(s, 0, 100, true));
  EXPECT_EQ(sorted_regens(),
            (Calls{{kQuicFrameTypeMaxStreamData, 4}, {kQuicFrameTypeMaxStreamData, 8}}));
  EXPECT_EQ(updates_, (Ids{4, 8}));
  EXPECT_TRUE(confirms_.empty());
  EXPECT_EQ(tsrl_quic_txpim_get_in_use(txpim_), 0u);
}

// A probe puts back the data of the oldest packet in flight that carried data and was not put
// back before, skipping those without; that packet's loss then puts nothing back a second time,
// while its other frames are still asked for.
TEST_F(Fifd, AProbeRequeuesTheOldestDataOnce) {
  QUIC_SSTREAM* s = stream(4, 100, true);
  QUIC_SSTREAM* other = stream(8, 10, false);
  write_crypto(kQuicPnSpaceApp, 20);
  EXPECT_EQ(tsrl_quic_fifd_requeue_oldest_data(&fifd_, kQuicPnSpaceApp), 0);  // nothing in flight
  Sent ping, first, second;
  ASSERT_EQ(send(ping), 1);
  first.chunks = {{4, 0, 99, true}, {kQuicTxpimCryptoStream, 0, 19}};
  first.max_data = true;
  uint64_t pn_first;
  ASSERT_EQ(send(first, &pn_first), 1);
  second.chunks = {{8, 0, 9}};
  ASSERT_EQ(send(second), 1);
  forget_calls();

  EXPECT_EQ(tsrl_quic_fifd_requeue_oldest_data(&fifd_, kQuicPnSpaceApp), 1);
  EXPECT_EQ(ranges(s->new_set), (Ranges{{0, 99}}));
  EXPECT_EQ(s->sent_final_size, 0u);
  EXPECT_EQ(ranges(crypto_[kQuicPnSpaceApp]->new_set), (Ranges{{0, 19}}));
  EXPECT_EQ(ranges(other->new_set), Ranges{});
  EXPECT_EQ(updates_, (Ids{4}));
  EXPECT_TRUE(regens_.empty());
  EXPECT_EQ(tsrl_quic_fifd_requeue_oldest_data(&fifd_, kQuicPnSpaceApp), 1);  // the next one
  EXPECT_EQ(ranges(other->new_set), (Ranges{{0, 9}}));
  EXPECT_EQ(tsrl_quic_fifd_requeue_oldest_data(&fifd_, kQuicPnSpaceApp), 0);

  // Sent again, the range is in flight; the first copy's loss leaves it there.
  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted(s, 0, 99), 1);
  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted_fin(s, 100), 1);
  forget_calls();
  lose(kQuicPnSpaceApp, pn_first);
  EXPECT_EQ(ranges(s->new_set), Ranges{});
  EXPECT_NE(s->sent_final_size, 0u);
  EXPECT_TRUE(updates_.empty());
  EXPECT_EQ(sorted_regens(), (Calls{{kQuicFrameTypeMaxData, kNone},
                                    {kQuicFrameTypeMaxStreamData, 4},
                                    {kQuicFrameTypeMaxStreamData, kQuicTxpimCryptoStream}}));
}

TEST_F(Fifd, AnAcknowledgedRangeIsMarkedAcknowledged) {
  QUIC_SSTREAM* s = stream(4, 100, true);
  Sent first, second;
  first.chunks = {{4, 0, 49}};
  second.chunks = {{4, 50, 99, true}};
  first.items = {frame(&owned_[0], kQuicPnSpaceApp)};
  second.items = {frame(&owned_[1], kQuicPnSpaceApp),
                  frame(&owned_[2], kQuicPnSpaceApp, QUIC_CFQ_ITEM_FLAG_UNRELIABLE)};
  ASSERT_EQ(send(first), 1);
  ASSERT_EQ(send(second), 1);
  ack(kQuicPnSpaceApp, {1});
  EXPECT_EQ(ranges(s->acked_set), (Ranges{{50, 99}}));
  EXPECT_EQ(s->acked_final_size, 1u);
  EXPECT_EQ(tsrl_quic_sstream_is_totally_acked(s), 0);
  EXPECT_TRUE(updates_.empty());  // not yet acknowledged in full
  EXPECT_EQ(owned_[1].frees, 1);
  EXPECT_EQ(owned_[2].frees, 1);
  EXPECT_EQ(owned_[0].frees, 0);
  EXPECT_EQ(tsrl_quic_txpim_get_in_use(txpim_), 1u);
  ack(kQuicPnSpaceApp, {0, 1});
  EXPECT_EQ(ranges(s->acked_set), (Ranges{{0, 99}}));
  EXPECT_EQ(tsrl_quic_sstream_is_totally_acked(s), 1);
  EXPECT_EQ(s->ring_buf.ctail_offset, 100u);  // released from the buffer
  EXPECT_EQ(updates_, (Ids{4}));
  EXPECT_EQ(owned_[0].frees, 1);
  EXPECT_TRUE(regens_.empty() && confirms_.empty());
  EXPECT_EQ(tsrl_quic_txpim_get_in_use(txpim_), 0u);
}

// Chunks of flags only (start all ones, end 0) mark no data.
// A reset stream's send buffer is freed, and a receive-only stream never had one: their
// RESET_STREAM and STOP_SENDING are still confirmed and asked for again.
TEST_F(Fifd, ResetAndStopSendingOfStreamsWithoutSendBufferStillCount) {
  Chunk reset{4, kNone, 0};
  reset.reset_stream = true;
  Chunk stop{3, kNone, 0};
  stop.stop_sending = true;
  Sent a, b;
  a.chunks = {reset, stop};
  b.chunks = a.chunks;
  uint64_t pa, pb;
  ASSERT_EQ(send(a, &pa), 1);
  ASSERT_EQ(send(b, &pb), 1);
  ack(kQuicPnSpaceApp, {pa});
  EXPECT_EQ(confirms_, (Calls{{kQuicFrameTypeStopSending, 3}, {kQuicFrameTypeResetStream, 4}}));
  EXPECT_TRUE(updates_.empty());
  forget_calls();
  lose(kQuicPnSpaceApp, pb);
  EXPECT_EQ(sorted_regens(), (Calls{{kQuicFrameTypeResetStream, 4},
                                    {kQuicFrameTypeStopSending, 3},
                                    {kQuicFrameTypeMaxStreamData, 3},
                                    {kQuicFrameTypeMaxStreamData, 4}}));
}

TEST_F(Fifd, ResetAndStopSendingAreConfirmedOrAskedForAgain) {
  QUIC_SSTREAM* s = stream(4, 20, false);
  stream(8, 0, false);
  Chunk reset{4, kNone, 0};
  reset.reset_stream = true;
  Chunk stop{8, kNone, 0};
  stop.stop_sending = true;
  Sent a, b;
  a.chunks = {reset, stop};
  b.chunks = a.chunks;
  uint64_t pa, pb;
  ASSERT_EQ(send(a, &pa), 1);
  ASSERT_EQ(send(b, &pb), 1);
  ack(kQuicPnSpaceApp, {pa});
  EXPECT_EQ(confirms_, (Calls{{kQuicFrameTypeResetStream, 4}, {kQuicFrameTypeStopSending, 8}}));
  EXPECT_EQ(ranges(s->new_set), (Ranges{{0, 19}}));  // its data untouched
  EXPECT_EQ(ranges(s->acked_set), Ranges{});
  EXPECT_TRUE(regens_.empty());
  EXPECT_EQ(updates_, (Ids{8}));  // stream 8 has nothing left unacknowledged
  forget_calls();
  lose(kQuicPnSpaceApp, pb);
  EXPECT_EQ(sorted_regens(), (Calls{{kQuicFrameTypeResetStream, 4},
                                    {kQuicFrameTypeStopSending, 8},
                                    {kQuicFrameTypeMaxStreamData, 4},
                                    {kQuicFrameTypeMaxStreamData, 8}}));
  EXPECT_TRUE(updates_.empty());  // no data or FIN changed
  EXPECT_TRUE(confirms_.empty());
  EXPECT_EQ(ranges(s->new_set), (Ranges{{0, 19}}));
}

TEST_F(Fifd, LostRegeneratedFramesAreAskedForOnceEach) {
  Sent p;
  p.handshake_done = p.max_data = p.bidi = p.uni = p.ack = p.conn_close = true;
  uint64_t pn;
  ASSERT_EQ(send(p, &pn), 1);
  lose(kQuicPnSpaceApp, pn);
  // No CONNECTION_CLOSE: the channel sends that again itself.
  EXPECT_EQ(sorted_regens(), (Calls{{kQuicFrameTypeAckWithEcn, kNone},
                                    {kQuicFrameTypeMaxData, kNone},
                                    {kQuicFrameTypeMaxStreamsBidi, kNone},
                                    {kQuicFrameTypeMaxStreamsUni, kNone},
                                    {kQuicFrameTypeHandshakeDone, kNone}}));
  EXPECT_TRUE(updates_.empty() && confirms_.empty());
  forget_calls();
  Sent one;
  one.max_data = true;
  ASSERT_EQ(send(one, &pn), 1);
  lose(kQuicPnSpaceApp, pn);
  EXPECT_EQ(regens_, (Calls{{kQuicFrameTypeMaxData, kNone}}));
  forget_calls();
  // Acknowledged or discarded, they are not asked for.
  ASSERT_EQ(send(p, &pn), 1);
  ack(kQuicPnSpaceApp, {pn});
  ASSERT_EQ(send(p, &pn), 1);
  tsrl_ackm_on_pkt_space_discarded(ackm_, kQuicPnSpaceApp);
  EXPECT_TRUE(regens_.empty());
  EXPECT_EQ(tsrl_quic_txpim_get_in_use(txpim_), 0u);
}

// A packet of an ACK frame alone: losing it asks for a new ACK and changes nothing else.
TEST_F(Fifd, ALostAckOnlyPacketRequeuesNothing) {
  QUIC_SSTREAM* s = stream(4, 30, false);
  Sent data;
  data.chunks = {{4, 0, 29}};
  data.items = {frame(&owned_[0], kQuicPnSpaceApp)};
  ASSERT_EQ(send(data), 1);
  Sent ack_only;
  ack_only.ack = true;
  ack_only.ack_eliciting = false;
  uint64_t pn;
  ASSERT_EQ(send(ack_only, &pn), 1);
  lose(kQuicPnSpaceApp, pn);
  EXPECT_EQ(regens_, (Calls{{kQuicFrameTypeAckWithEcn, kNone}}));
  EXPECT_TRUE(updates_.empty() && confirms_.empty());
  EXPECT_EQ(ranges(s->new_set), Ranges{});
  EXPECT_EQ(tsrl_quic_cfq_get_priority_head(cfq_, kQuicPnSpaceApp), nullptr);
  EXPECT_EQ(tsrl_quic_cfq_item_get_state(data.items[0]), QUIC_CFQ_STATE_TX);
  EXPECT_EQ(owned_[0].frees, 0);
  EXPECT_EQ(tsrl_quic_txpim_get_in_use(txpim_), 1u);
}

TEST_F(Fifd, LostControlFramesGoBackToTheQueue) {
  QUIC_CFQ_ITEM* retire = frame(&owned_[0], kQuicPnSpaceApp);
  QUIC_CFQ_ITEM* path_response = frame(&owned_[1], kQuicPnSpaceApp, QUIC_CFQ_ITEM_FLAG_UNRELIABLE);
  Sent p;
  p.items = {retire, path_response};
  uint64_t pn;
  ASSERT_EQ(send(p, &pn), 1);
  EXPECT_EQ(tsrl_quic_cfq_get_priority_head(cfq_, kQuicPnSpaceApp), nullptr);
  lose(kQuicPnSpaceApp, pn);
  EXPECT_EQ(tsrl_quic_cfq_item_get_state(retire), QUIC_CFQ_STATE_NEW);
  EXPECT_EQ(tsrl_quic_cfq_get_priority_head(cfq_, kQuicPnSpaceApp), retire);
  EXPECT_EQ(retire->priority, 1u);  // kept
  EXPECT_EQ(owned_[0].frees, 0);
  EXPECT_EQ(tsrl_quic_cfq_item_get_state(path_response), QUIC_CFQ_STATE_FREE);
  EXPECT_EQ(owned_[1].frees, 1);
  // Sent again in a packet that arrives, it is released.
  Sent again;
  again.items = {retire};
  ASSERT_EQ(send(again, &pn), 1);
  ack(kQuicPnSpaceApp, {pn});
  EXPECT_EQ(owned_[0].frees, 1);
  EXPECT_EQ(owned_[1].frees, 1);
}

TEST_F(Fifd, CryptoDataIsSentAgainWithoutStreamUpdates) {
  write_crypto(kQuicPnSpaceHandshake, 300);
  Sent p;
  p.space = kQuicPnSpaceHandshake;
  p.chunks = {{kCrypto, 0, 199}};
  uint64_t pn;
  ASSERT_EQ(send(p, &pn), 1);
  lose(kQuicPnSpaceHandshake, pn);
  EXPECT_EQ(ranges(crypto_[kQuicPnSpaceHandshake]->new_set), (Ranges{{0, 299}}));
  EXPECT_EQ(ranges(crypto_[kQuicPnSpaceApp]->new_set), Ranges{});  // the packet's space only
  EXPECT_EQ(regens_, (Calls{{kQuicFrameTypeMaxStreamData, kCrypto}}));
  EXPECT_TRUE(updates_.empty());
  forget_calls();
  p.chunks = {{kCrypto, 0, 299}};
  ASSERT_EQ(send(p, &pn), 1);
  ack(kQuicPnSpaceHandshake, {pn});
  EXPECT_EQ(ranges(crypto_[kQuicPnSpaceHandshake]->acked_set), (Ranges{{0, 299}}));
  EXPECT_EQ(updates_, (Ids{kCrypto}));  // acknowledged in full
  EXPECT_TRUE(regens_.empty());
}

// A stream whose send buffer is gone (reset, or receive-only) has no data to mark, but its
// frames that do not carry data are still asked for again.
TEST_F(Fifd, ChunksOfStreamsWithoutSendBufferMarkNoData) {
  QUIC_SSTREAM* kept = stream(4, 10, false);
  stream(8, 10, false);
  Sent p;
  p.chunks = {{4, 0, 9}, {8, 0, 9}};
  uint64_t pn;
  ASSERT_EQ(send(p, &pn), 1);
  tsrl_quic_sstream_free(streams_[8]);
  streams_.erase(8);
  lose(kQuicPnSpaceApp, pn);
  EXPECT_EQ(regens_, (Calls{{kQuicFrameTypeMaxStreamData, 4}, {kQuicFrameTypeMaxStreamData, 8}}));
  EXPECT_EQ(updates_, (Ids{4}));
  EXPECT_EQ(ranges(kept->new_set), (Ranges{{0, 9}}));
}

TEST_F(Fifd, ADiscardedSpaceReleasesFramesAndLeavesData) {
  QUIC_SSTREAM* s = stream(4, 10, false);
  write_crypto(kQuicPnSpaceInitial, 40);
  Sent init;
  init.space = kQuicPnSpaceInitial;
  init.chunks = {{kCrypto, 0, 39}};
  init.items = {frame(&owned_[0], kQuicPnSpaceInitial)};
  init.ack = true;
  Sent app;
  app.chunks = {{4, 0, 9}};
  ASSERT_EQ(send(init), 1);
  ASSERT_EQ(send(init), 1);  // the same item again: its second copy changes nothing
  ASSERT_EQ(send(app), 1);
  ASSERT_EQ(tsrl_ackm_on_pkt_space_discarded(ackm_, kQuicPnSpaceInitial), 1);
  EXPECT_EQ(owned_[0].frees, 1);
  EXPECT_EQ(ranges(crypto_[kQuicPnSpaceInitial]->new_set), Ranges{});
  EXPECT_EQ(ranges(crypto_[kQuicPnSpaceInitial]->acked_set), Ranges{});
  EXPECT_TRUE(regens_.empty() && updates_.empty() && confirms_.empty());
  EXPECT_EQ(tsrl_quic_txpim_get_in_use(txpim_), 1u);  // the application packet
  EXPECT_EQ(ranges(s->new_set), Ranges{});
}

// An empty stream's FIN goes alone at offset 0, as a chunk from 0 to all ones: no data range.
TEST_F(Fifd, AFinAloneAtOffsetZero) {
  QUIC_SSTREAM* s = stream(4, 0, true);
  Sent p;
  p.chunks = {{4, 0, kNone, true}};
  uint64_t pn;
  ASSERT_EQ(send(p, &pn), 1);
  EXPECT_EQ(s->sent_final_size, 1u);
  EXPECT_EQ(tsrl_quic_sstream_has_pending(s), 0);
  lose(kQuicPnSpaceApp, pn);
  EXPECT_EQ(ranges(s->new_set), Ranges{});
  EXPECT_EQ(s->sent_final_size, 0u);
  EXPECT_TRUE(next_frame_is(s, 0, 0, true));
  EXPECT_EQ(updates_, (Ids{4}));
  forget_calls();
  ASSERT_EQ(send(p, &pn), 1);
  ack(kQuicPnSpaceApp, {pn});
  EXPECT_EQ(ranges(s->acked_set), Ranges{});
  EXPECT_EQ(tsrl_quic_sstream_is_totally_acked(s), 1);
  EXPECT_EQ(updates_, (Ids{4}));
}

TEST_F(Fifd, RefusedCommits) {
  stream(4, 10, true);
  Sent wrong_fin;
  wrong_fin.chunks = {{4, 0, 4, true}};  // the final size is 10, not 5
  EXPECT_EQ(send(wrong_fin), 0);
  Sent p;
  p.chunks = {{4, 0, 9, true}};
  const TSRL_TIME t = clock_.t;
  clock_.t = 0;  // the manager takes no packet without a send time
  EXPECT_EQ(send(p), 0);
  clock_.t = t;
  EXPECT_EQ(tsrl_quic_txpim_get_in_use(txpim_), 0u);
  ASSERT_EQ(send(p), 1);
}

// Many packets over the three spaces, each carrying data of a stream of its own, a queued frame
// of its own and sometimes a regenerated frame; the peer acknowledges random numbers, some
// packets are declared lost directly, and finally every space is discarded. Every packet must
// reach exactly one of its three outcomes, applied to everything it carried, and every record
// and queued frame must come back.
TEST_F(Fifd, RandomRunsTellEveryOwnerOnce) {
  std::mt19937_64 rng = tsrl::test::seeded_rng();
  struct Pkt {
    uint32_t space;
    uint64_t pn, id;
    size_t len;
    std::unique_ptr<Owned> owned;
    QUIC_CFQ_ITEM* item;
    bool unreliable, max_data;
  };
  std::vector<Pkt> pkts;
  uint64_t next_id = 0;
  for (int step = 0; step < 1500; ++step) {
    SCOPED_TRACE(step);
    clock_.t += rng() % (2 * kMs);
    const int op = static_cast<int>(rng() % 10);
    const auto space = static_cast<uint32_t>(rng() % kQuicPnSpaceNum);
    if (op < 6) {
      Pkt p{};
      p.space = space;
      p.id = next_id;
      next_id += 4;
      p.len = 1 + rng() % 50;
      stream(p.id, p.len, true);
      p.owned = std::make_unique<Owned>();
      p.unreliable = rng() % 3 == 0;
      p.item = frame(p.owned.get(), space, p.unreliable ? QUIC_CFQ_ITEM_FLAG_UNRELIABLE : 0u);
      p.max_data = rng() % 2 == 0;
      Sent s;
      s.space = space;
      s.chunks = {{p.id, 0, p.len - 1, true}};
      s.items = {p.item};
      s.max_data = p.max_data;
      ASSERT_EQ(send(s, &p.pn), 1);
      pkts.push_back(std::move(p));
    } else if (op < 9) {
      // A few numbers of the space, sent or not yet answered or already answered.
      std::vector<uint64_t> pns;
      for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n && next_pn_[space] > 0; ++k)
        pns.push_back(rng() % next_pn_[space]);
      if (!pns.empty()) ack(space, pns);
    } else if (next_pn_[space] > 0) {
      // Declared lost directly; 0 for a number no longer in the history.
      static_cast<void>(tsrl_ackm_mark_packet_pseudo_lost(ackm_, static_cast<int>(space),
                                                          rng() % next_pn_[space]));
    }
  }
  for (int s = 0; s < int{kQuicPnSpaceNum}; ++s) tsrl_ackm_on_pkt_space_discarded(ackm_, s);
  EXPECT_EQ(tsrl_quic_txpim_get_in_use(txpim_), 0u);
  std::map<uint64_t, int> max_stream_data, updates;
  for (const Call& c : regens_)
    if (c.frame_type == kQuicFrameTypeMaxStreamData) ++max_stream_data[c.stream_id];
  for (uint64_t id : updates_) ++updates[id];
  int acked = 0, lost = 0, discarded = 0, max_data_lost = 0;
  for (const Pkt& p : pkts) {
    SCOPED_TRACE(testing::Message() << "space " << p.space << " packet " << p.pn);
    QUIC_SSTREAM* s = streams_[p.id];
    const Ranges all{{0, p.len - 1}};
    const int looked_up = lookups_[p.id];
    if (ranges(s->acked_set) == all) {
      // Acknowledged: data and FIN, the buffer told once, the frame released.
      ++acked;
      EXPECT_EQ(looked_up, 2);
      EXPECT_EQ(s->acked_final_size, 1u);
      EXPECT_EQ(ranges(s->new_set), Ranges{});
      EXPECT_EQ(updates[p.id], 1);
      EXPECT_EQ(max_stream_data[p.id], 0);
      EXPECT_EQ(p.owned->frees, 1);  // its item may hold a later frame now
    } else if (ranges(s->new_set) == all) {
      // Lost: to be sent again, asked for once; a reliable frame queued again.
      ++lost;
      EXPECT_EQ(looked_up, 2);
      EXPECT_EQ(s->sent_final_size, 0u);
      EXPECT_EQ(ranges(s->acked_set), Ranges{});
      EXPECT_EQ(updates[p.id], 1);
      EXPECT_EQ(max_stream_data[p.id], 1);
      EXPECT_EQ(p.owned->frees, p.unreliable ? 1 : 0);
      if (!p.unreliable) {
        EXPECT_EQ(tsrl_quic_cfq_item_get_state(p.item), QUIC_CFQ_STATE_NEW);
      }
      if (p.max_data) ++max_data_lost;
    } else {
      // Discarded: nothing touched but the frame, released.
      ++discarded;
      EXPECT_EQ(looked_up, 1);
      EXPECT_EQ(ranges(s->new_set), Ranges{});
      EXPECT_EQ(ranges(s->acked_set), Ranges{});
      EXPECT_EQ(s->sent_final_size, 1u);
      EXPECT_EQ(updates[p.id], 0);
      EXPECT_EQ(max_stream_data[p.id], 0);
      EXPECT_EQ(p.owned->frees, 1);
    }
  }
  EXPECT_EQ(std::count(regens_.begin(), regens_.end(), Call{kQuicFrameTypeMaxData, kNone}),
            max_data_lost);
  EXPECT_EQ(regens_.size(), static_cast<size_t>(lost + max_data_lost));
  // Each outcome happened in a run of this length.
  EXPECT_GT(acked, 0);
  EXPECT_GT(lost, 0);
  EXPECT_GT(discarded, 0);
  // Freeing the queue hands back what the losses queued again, once.
  tsrl_quic_cfq_free(cfq_);
  cfq_ = nullptr;
  for (const Pkt& p : pkts) EXPECT_EQ(p.owned->frees, 1);
  cfq_ = tsrl_quic_cfq_new();  // for the tear-down
  ASSERT_NE(cfq_, nullptr);
}

}  // namespace
