// Checks a channel's loss recovery against the records of its own ACK manager and frame-in-flight
// dispatcher: each packet record the ACK manager holds meets exactly one fate; a packet declared
// lost has each of its frames asked for again exactly once and its data put back to be sent
// (unless a probe had put it back already), an acknowledged one has none; and every probe the
// ACK manager asks for on a timeout is answered by exactly one packet marked as a probe.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ssl/quic/quic_ackm.h"
#include "ssl/quic/quic_channel_local.h"
#include "ssl/quic/quic_fifd.h"
#include "ssl/quic/quic_txp.h"
#include "ssl/quic/quic_txpim.h"
#include "ssl/quic/quic_wire.h"

namespace tsrl::test {

class RecoveryAudit {
 public:
  using Frame = std::pair<uint64_t, uint64_t>;  // frame type, stream id (all ones: none)

  // From now on, until detach(); at most one audit at a time.
  void attach(QUIC_CHANNEL* ch) {
    ch_ = ch;
    fifd_ = &ch->txp->fifd;
    active() = this;
    orig_regen() = fifd_->regen_frame;
    fifd_->regen_frame = on_regen;
    tsrl_ackm_set_loss_detection_deadline_callback(ch->ackm, on_deadline, this);
    last_owed_ = owed();
    after_tick();
  }

  void detach() {
    if (ch_ == nullptr) return;
    tsrl_ackm_set_loss_detection_deadline_callback(ch_->ackm, nullptr, nullptr);
    fifd_->regen_frame = orig_regen();
    active() = nullptr;
    ch_ = nullptr;
  }

  ~RecoveryAudit() { detach(); }

  // Takes the records committed since the last call under watch. Probe requests are only taken
  // off by packets sent within a tick, so a rise seen by the timer callback within one is new.
  void after_tick() {
    if (ch_ == nullptr) return;
    for (int space = 0; space < static_cast<int>(kQuicPnSpaceNum); ++space) {
      for (TSRL_ACKM_TX_PKT* a = tsrl_ackm_get0_oldest_unacked(ch_->ackm, space); a != nullptr;
           a = a->next) {
        if (a->on_lost == on_lost) continue;
        if (orig_lost() == nullptr) {
          orig_lost() = a->on_lost;
          orig_acked() = a->on_acked;
          orig_discarded() = a->on_discarded;
        }
        a->on_lost = on_lost;
        a->on_acked = on_acked;
        a->on_discarded = on_discarded;
        Record& r = records_[key(space, a->pkt_num)];
        r.watched = true;
        if (a->is_pto_probe) ++probes_sent_;
        ++watched_;
      }
    }
    last_owed_ = owed();
  }

  // The final account: call while the channel still runs.
  void check() {
    ASSERT_NE(ch_, nullptr);
    after_tick();
    std::map<uint64_t, bool> in_history;
    for (int space = 0; space < static_cast<int>(kQuicPnSpaceNum); ++space)
      for (TSRL_ACKM_TX_PKT* a = tsrl_ackm_get0_oldest_unacked(ch_->ackm, space); a != nullptr;
           a = a->next)
        in_history[key(space, a->pkt_num)] = true;
    for (const auto& [k, r] : records_) {
      const int fates = r.lost + r.acked + r.discarded;
      EXPECT_LE(fates, 1) << "packet " << (k & kPnMask) << " met " << fates << " fates";
      EXPECT_EQ(fates == 0, in_history.count(k) == 1)
          << "packet " << (k & kPnMask) << (fates == 0 ? " vanished" : " ended but is held");
    }
    // What the ACK manager still asks for is owed, not lost.
    EXPECT_EQ(probes_asked_, probes_sent_ + owed()) << "probes asked for and probes sent differ";
    for (const std::string& f : faults_) ADD_FAILURE() << f;
  }

  uint64_t watched() const { return watched_; }
  uint64_t lost() const { return lost_; }
  uint64_t requeued_ranges() const { return requeued_ranges_; }
  uint64_t probes_asked() const { return probes_asked_; }
  uint64_t probes_sent() const { return probes_sent_; }

 private:
  static constexpr uint64_t kNone = ~uint64_t{0};
  static constexpr uint64_t kPnMask = (uint64_t{1} << 62) - 1;

  struct Record {
    bool watched = false;
    int lost = 0, acked = 0, discarded = 0;
  };

  static uint64_t key(int space, uint64_t pn) {
    return (static_cast<uint64_t>(space) << 62) | (pn & kPnMask);
  }
  static uint64_t key(const QUIC_TXPIM_PKT* p) {
    return key(p->ackm_pkt.pkt_space, p->ackm_pkt.pkt_num);
  }

  uint64_t owed() const {
    const TSRL_ACKM_PROBE_INFO* p = tsrl_ackm_get0_probe_request(ch_->ackm);
    uint64_t n = uint64_t{p->anti_deadlock_initial} + p->anti_deadlock_handshake;
    for (uint32_t s = 0; s < kQuicPnSpaceNum; ++s) n += p->pto[s];
    return n;
  }

  // The originals are the dispatcher's, the same for every record and channel.
  static RecoveryAudit*& active() {
    static RecoveryAudit* a = nullptr;
    return a;
  }
  static QUIC_FIFD_FRAME_CB& orig_regen() {
    static QUIC_FIFD_FRAME_CB f = nullptr;
    return f;
  }
  using PktCb = void (*)(void*);
  static PktCb& orig_lost() {
    static PktCb f = nullptr;
    return f;
  }
  static PktCb& orig_acked() {
    static PktCb f = nullptr;
    return f;
  }
  static PktCb& orig_discarded() {
    static PktCb f = nullptr;
    return f;
  }

  static void on_deadline(TSRL_TIME, void* arg) {
    auto* self = static_cast<RecoveryAudit*>(arg);
    const uint64_t now_owed = self->owed();
    if (now_owed > self->last_owed_) self->probes_asked_ += now_owed - self->last_owed_;
    self->last_owed_ = now_owed;
  }

  static void on_regen(uint64_t type, uint64_t id, QUIC_TXPIM_PKT* pkt, void* arg) {
    RecoveryAudit* self = active();
    if (self != nullptr) {
      if (pkt != nullptr && pkt == self->current_)
        self->asked_.emplace_back(type, id);
      else
        self->faults_.push_back("a frame asked for again outside the loss of its packet");
    }
    orig_regen()(type, id, pkt, arg);
  }

  // What the dispatcher must ask for again when this packet is lost.
  static std::vector<Frame> frames_of_lost(QUIC_TXPIM_PKT* p) {
    std::vector<Frame> want;
    const QUIC_TXPIM_CHUNK* c = tsrl_quic_txpim_pkt_get_chunks(p);
    for (size_t i = 0; i < tsrl_quic_txpim_pkt_get_num_chunks(p); ++i) {
      want.emplace_back(kQuicFrameTypeMaxStreamData, c[i].stream_id);
      if (c[i].stream_id == kQuicTxpimCryptoStream) continue;
      if (c[i].has_stop_sending) want.emplace_back(kQuicFrameTypeStopSending, c[i].stream_id);
      if (c[i].has_reset_stream) want.emplace_back(kQuicFrameTypeResetStream, c[i].stream_id);
    }
    const std::pair<bool, uint64_t> flags[] = {
        {p->had_handshake_done_frame != 0, kQuicFrameTypeHandshakeDone},
        {p->had_max_data_frame != 0, kQuicFrameTypeMaxData},
        {p->had_max_streams_bidi_frame != 0, kQuicFrameTypeMaxStreamsBidi},
        {p->had_max_streams_uni_frame != 0, kQuicFrameTypeMaxStreamsUni},
        {p->had_ack_frame != 0, kQuicFrameTypeAckWithEcn},
    };
    for (const auto& [had, type] : flags)
      if (had) want.emplace_back(type, kNone);
    std::sort(want.begin(), want.end());
    return want;
  }

  // Whether every byte of start..end waits to be sent or was acknowledged.
  static bool put_back(const QUIC_SSTREAM* s, uint64_t start, uint64_t end) {
    uint64_t from = start;
    while (from <= end) {
      bool moved = false;
      for (const UINT_SET* set : {&s->new_set, &s->acked_set})
        for (const UINT_SET_ITEM* i = set->head; i != nullptr; i = i->next)
          if (i->range.start <= from && i->range.end >= from) {
            if (i->range.end >= end) return true;
            from = i->range.end + 1;
            moved = true;
          }
      if (!moved) return false;
    }
    return true;
  }

  Record* fate(QUIC_TXPIM_PKT* p, int Record::*which, const char* what) {
    Record& r = records_[key(p)];
    if (!r.watched) faults_.push_back(std::string(what) + " of a packet never seen");
    ++(r.*which);
    return &r;
  }

  static void on_lost(void* arg) {
    auto* p = static_cast<QUIC_TXPIM_PKT*>(arg);
    RecoveryAudit* self = active();
    if (self == nullptr) return orig_lost()(arg);
    self->fate(p, &Record::lost, "loss");
    ++self->lost_;
    // The record goes back to its pool in the call: what it held is taken first.
    const std::vector<Frame> want = frames_of_lost(p);
    const bool requeued_before = p->data_requeued != 0;
    const uint32_t space = p->ackm_pkt.pkt_space;
    std::vector<QUIC_TXPIM_CHUNK> data;
    const QUIC_TXPIM_CHUNK* c = tsrl_quic_txpim_pkt_get_chunks(p);
    for (size_t i = 0; i < tsrl_quic_txpim_pkt_get_num_chunks(p); ++i)
      if (c[i].end >= c[i].start && c[i].end < kQuicMaxStreamOffset) data.push_back(c[i]);
    self->asked_.clear();
    self->current_ = p;
    orig_lost()(arg);
    self->current_ = nullptr;
    std::sort(self->asked_.begin(), self->asked_.end());
    if (self->asked_ != want)
      self->faults_.push_back("the frames of lost packet " + std::to_string(key(p) & kPnMask) +
                              " were not each asked for again once");
    if (requeued_before) return;
    QUIC_FIFD* f = self->fifd_;
    for (const QUIC_TXPIM_CHUNK& d : data) {
      const QUIC_SSTREAM* s = f->get_sstream_by_id(d.stream_id, space, f->get_sstream_by_id_arg);
      if (s == nullptr) continue;
      if (!put_back(s, d.start, d.end))
        self->faults_.push_back("lost data " + std::to_string(d.start) + ".." +
                                std::to_string(d.end) + " was not put back");
      ++self->requeued_ranges_;
    }
  }

  static void on_acked(void* arg) {
    auto* p = static_cast<QUIC_TXPIM_PKT*>(arg);
    RecoveryAudit* self = active();
    if (self == nullptr) return orig_acked()(arg);
    self->fate(p, &Record::acked, "acknowledgement");
    self->asked_.clear();
    self->current_ = p;
    orig_acked()(arg);
    self->current_ = nullptr;
    if (!self->asked_.empty()) self->faults_.push_back("an acknowledged packet asked for frames");
  }

  static void on_discarded(void* arg) {
    auto* p = static_cast<QUIC_TXPIM_PKT*>(arg);
    RecoveryAudit* self = active();
    if (self != nullptr) self->fate(p, &Record::discarded, "discard");
    orig_discarded()(arg);
  }

  QUIC_CHANNEL* ch_ = nullptr;
  QUIC_FIFD* fifd_ = nullptr;
  std::map<uint64_t, Record> records_;
  QUIC_TXPIM_PKT* current_ = nullptr;
  std::vector<Frame> asked_;
  std::vector<std::string> faults_;
  uint64_t last_owed_ = 0;
  uint64_t watched_ = 0, lost_ = 0, requeued_ranges_ = 0, probes_asked_ = 0, probes_sent_ = 0;
};

}  // namespace tsrl::test
