// The send buffer: frames of one contiguous range read in place around the ring's wrap, loss and
// acknowledgement of overlapping and repeated ranges, the FIN's states, release from the ring's
// tail, the stream-offset limit, and seeded random runs checked against a per-byte model.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "host/fake.h"
#include "internal/runtime.h"
#include "ssl/quic/quic_sstream.h"
#include "support/opener_fixture.h"
#include "support/seed.h"

namespace {

// Lets Stream free the send buffer on each way out of a test, including a failed ASSERT.
struct Free {
  void operator()(QUIC_SSTREAM* s) const { tsrl_quic_sstream_free(s); }
};
using Stream = std::unique_ptr<QUIC_SSTREAM, Free>;

// Byte i of every stream the tests write.
unsigned char byte_at(uint64_t i) {
  // The multiplier is odd, so the low byte takes all 256 values in each block of 256, and the
  // shifted term makes neighbouring blocks differ. Byte 0 is 0 and byte 256 is 1, so data read a
  // whole block away from its place is noticed.
  return static_cast<unsigned char>((i * 131 + (i >> 8)) & 0xff);
}

std::vector<unsigned char> bytes_from(uint64_t off, size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = byte_at(off + i);
  return v;
}

// One result of the frame call. The pieces point into the ring, so data() has to copy them out
// before the stream is acknowledged, resized or freed.
struct Frame {
  int ok = 0;
  TSRL_QUIC_FRAME_STREAM hdr{};
  TSRL_QTX_IOVEC iov[2]{};
  // Goes in as the room in iov and comes back as the number of pieces used: 0 for a bare FIN, 1
  // for a contiguous range, 2 across the wrap.
  size_t num_iov = 2;
  std::vector<unsigned char> data() const {
    std::vector<unsigned char> v;
    for (size_t i = 0; i < num_iov; ++i) v.insert(v.end(), iov[i].buf, iov[i].buf + iov[i].buf_len);
    return v;
  }
};

// Taking a frame does not mark it as sent. The same range comes back until mark_transmitted or
// mark_acked removes it, so tests may look at it as often as they like.
Frame next_frame(QUIC_SSTREAM* s, size_t skip = 0) {
  Frame f;
  f.ok = tsrl_quic_sstream_get_stream_frame(s, skip, &f.hdr, f.iov, &f.num_iov);
  return f;
}

// Whether the next frame (after skip ranges) is the stream's bytes [off, off + len) with this FIN.
testing::AssertionResult frame_is(QUIC_SSTREAM* s, uint64_t off, uint64_t len, bool fin,
                                  size_t skip = 0) {
  const Frame f = next_frame(s, skip);
  if (!f.ok) return testing::AssertionFailure() << "no frame";
  // The header is compared before the bytes, so a frame of the wrong length is reported by its
  // offset and length and not as a mismatch of data.
  if (f.hdr.offset != off || f.hdr.len != len || bool(f.hdr.is_fin) != fin)
    return testing::AssertionFailure() << "frame at " << f.hdr.offset << " of " << f.hdr.len
                                       << (f.hdr.is_fin ? " with FIN" : "");
  if (f.data() != bytes_from(off, static_cast<size_t>(len)))
    return testing::AssertionFailure() << "other bytes";
  return testing::AssertionSuccess();
}

class SStream : public tsrl::test::OpenerTest {
 protected:
  // Counts blocks in the pool the stream allocates from; tests compare it before and after a step
  // to see nodes being merged or leaked.
  size_t live() const { return host::fake::pool_live_blocks(tsrl::cmt::opener_pool()); }
  // Continues at the stream's current size, so each stored byte matches byte_at of its own stream
  // offset and frame_is can check it without a record of the writes. The result may be less than
  // n, since a full ring still counts as success. The 99 shows up if the call fails to set its
  // output.
  static size_t append(QUIC_SSTREAM* s, size_t n) {
    const std::vector<unsigned char> v = bytes_from(tsrl_quic_sstream_get_cur_size(s), n);
    size_t consumed = 99;
    EXPECT_EQ(tsrl_quic_sstream_append(s, v.data(), v.size(), &consumed), 1);
    return consumed;
  }
};

TEST_F(SStream, AppendTakesWhatFitsAndNothingAfterTheFin) {
  Stream s(tsrl_quic_sstream_new(8192));
  ASSERT_NE(s, nullptr);
  // 10000 bytes are offered to a ring of 8192, so the call succeeds with a short count and the
  // caller keeps the other 1808.
  EXPECT_EQ(append(s.get(), 10000), 8192u);
  EXPECT_EQ(tsrl_quic_sstream_get_buffer_avail(s.get()), 0u);
  EXPECT_EQ(append(s.get(), 10), 0u);  // full is not a failure
  uint64_t final_size = 0;
  // Until the FIN is set the stream may still grow, so there is no final size to report.
  EXPECT_EQ(tsrl_quic_sstream_get_final_size(s.get(), &final_size), 0);
  tsrl_quic_sstream_fin(s.get());
  ASSERT_EQ(tsrl_quic_sstream_get_final_size(s.get(), &final_size), 1);
  EXPECT_EQ(final_size, 8192u);
  const unsigned char one = 1;
  size_t consumed = 99;
  // After the FIN an append is a failure, unlike an append to a full ring, and consumed is still
  // written, as 0.
  EXPECT_EQ(tsrl_quic_sstream_append(s.get(), &one, 1, &consumed), 0);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(tsrl_quic_sstream_get_cur_size(s.get()), 8192u);
}

TEST_F(SStream, AFrameAcrossTheWrapHasTwoPieces) {
  Stream s(tsrl_quic_sstream_new(8192));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(append(s.get(), 8190), 8190u);
  // Ranges include both ends, so 0 to 8189 covers the 8190 bytes just appended. Acknowledging them
  // empties the ring but leaves the write position two bytes before its end.
  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted(s.get(), 0, 8189), 1);
  ASSERT_EQ(tsrl_quic_sstream_mark_acked(s.get(), 0, 8189), 1);
  EXPECT_EQ(tsrl_quic_sstream_get_buffer_used(s.get()), 0u);
  ASSERT_EQ(append(s.get(), 10), 10u);
  const Frame f = next_frame(s.get());
  ASSERT_EQ(f.ok, 1);
  ASSERT_EQ(f.num_iov, 2u);
  // Offsets 8190 and 8191 fill the last two places of the ring, and the other 8 bytes continue at
  // its start.
  EXPECT_EQ(f.iov[0].buf_len, 2u);
  EXPECT_EQ(f.iov[1].buf_len, 8u);
  EXPECT_EQ(f.hdr.offset, 8190u);
  EXPECT_EQ(f.hdr.len, 10u);
  EXPECT_EQ(f.hdr.is_fin, 0u);
  EXPECT_EQ(f.data(), bytes_from(8190, 10));
}

TEST_F(SStream, TransmittedBytesGoAgainOnlyWhenLost) {
  Stream s(tsrl_quic_sstream_new(8192));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(append(s.get(), 100), 100u);
  EXPECT_EQ(tsrl_quic_sstream_has_pending(s.get()), 1);
  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted(s.get(), 0, 99), 1);
  // Bytes in flight are neither pending nor released; they wait for mark_lost or mark_acked to
  // decide.
  EXPECT_EQ(next_frame(s.get()).ok, 0);
  EXPECT_EQ(tsrl_quic_sstream_has_pending(s.get()), 0);
  ASSERT_EQ(tsrl_quic_sstream_mark_lost(s.get(), 10, 19), 1);
  ASSERT_EQ(tsrl_quic_sstream_mark_lost(s.get(), 40, 49), 1);
  EXPECT_TRUE(frame_is(s.get(), 10, 10, false));
  // The packetiser looks past a range that does not fit.
  EXPECT_TRUE(frame_is(s.get(), 40, 10, false, 1));
  // Two ranges are pending, so skips of 0 and 1 find a frame, while 2 and anything larger report
  // none.
  EXPECT_EQ(next_frame(s.get(), 2).ok, 0);
  EXPECT_EQ(next_frame(s.get(), 3).ok, 0);
}

// A range lost and then acknowledged through its first copy, or acknowledged through a second
// copy before the first is declared lost, is not sent again: the ring may have released it.
TEST_F(SStream, AcknowledgedBytesAreNotSentAgain) {
  Stream s(tsrl_quic_sstream_new(1000));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(append(s.get(), 100), 100u);
  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted(s.get(), 0, 99), 1);
  ASSERT_EQ(tsrl_quic_sstream_mark_lost(s.get(), 0, 59), 1);
  ASSERT_EQ(tsrl_quic_sstream_mark_acked(s.get(), 0, 39), 1);  // the first copy's late ACK
  // Of the lost bytes 0 to 59, the late acknowledgement took out 0 to 39, which leaves 20 bytes
  // from offset 40.
  EXPECT_TRUE(frame_is(s.get(), 40, 20, false));
  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted(s.get(), 40, 59), 1);
  // This acknowledgement straddles the resent range 40 to 59 and bytes 60 to 79, which were sent
  // once.
  ASSERT_EQ(tsrl_quic_sstream_mark_acked(s.get(), 50, 79), 1);
  ASSERT_EQ(tsrl_quic_sstream_mark_lost(s.get(), 0, 99), 1);  // every copy declared lost
  // The set is read directly because a frame shows one range at a time. Acknowledged so far are 0
  // to 39 and 50 to 79, so losing 0 to 99 must put back just 40 to 49 and 80 to 99, as two sorted
  // ranges.
  const UINT_SET_ITEM* n = s->new_set.head;
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->range.start, 40u);
  EXPECT_EQ(n->range.end, 49u);
  ASSERT_NE(n->next, nullptr);
  EXPECT_EQ(n->next->range.start, 80u);
  EXPECT_EQ(n->next->range.end, 99u);
  EXPECT_EQ(n->next->next, nullptr);
  EXPECT_TRUE(frame_is(s.get(), 40, 10, false));
}

TEST_F(SStream, TheFinMovesThroughItsStates) {
  Stream s(tsrl_quic_sstream_new(8192));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(append(s.get(), 30), 30u);
  tsrl_quic_sstream_fin(s.get());
  // The argument is the final size, 30, and not the offset of the last byte, 29.
  EXPECT_EQ(tsrl_quic_sstream_mark_transmitted_fin(s.get(), 29), 0);  // not the final size
  Frame f = next_frame(s.get());
  ASSERT_EQ(f.ok, 1);
  EXPECT_EQ(f.hdr.is_fin, 1u);  // the data frame reaching the final size carries it
  // Marking the data as sent does not mark the FIN that travelled with it. The FIN needs its own
  // call, and until then a frame with no data at offset 30 is offered.
  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted(s.get(), 0, 29), 1);
  f = next_frame(s.get());
  ASSERT_EQ(f.ok, 1);
  EXPECT_EQ(f.hdr.offset, 30u);
  EXPECT_EQ(f.hdr.len, 0u);
  EXPECT_EQ(f.hdr.is_fin, 1u);
  EXPECT_EQ(f.num_iov, 0u);
  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted_fin(s.get(), 30), 1);
  EXPECT_EQ(next_frame(s.get()).ok, 0);
  EXPECT_EQ(tsrl_quic_sstream_has_pending(s.get()), 0);
  // The FIN is lost separately from data: no byte range becomes pending, and the next frame is
  // again the bare FIN.
  ASSERT_EQ(tsrl_quic_sstream_mark_lost_fin(s.get()), 1);
  f = next_frame(s.get());
  ASSERT_EQ(f.ok, 1);
  EXPECT_EQ(f.hdr.is_fin, 1u);
  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted_fin(s.get(), 30), 1);
  ASSERT_EQ(tsrl_quic_sstream_mark_acked(s.get(), 0, 29), 1);
  // All 30 bytes are acknowledged here, but a stream with a FIN is complete only once the FIN is
  // acknowledged too.
  EXPECT_EQ(tsrl_quic_sstream_is_totally_acked(s.get()), 0);
  ASSERT_EQ(tsrl_quic_sstream_mark_acked_fin(s.get()), 1);
  EXPECT_EQ(tsrl_quic_sstream_is_totally_acked(s.get()), 1);
  // An acknowledged FIN is final, so a late loss report for an older copy is refused and does not
  // make it pending again.
  EXPECT_EQ(tsrl_quic_sstream_mark_lost_fin(s.get()), 0);
}

// Sends streams of 0 to 24 bytes through a 16-byte ring, so the FIN falls before, on and after the
// wrap, and also on a stream with no data.
TEST_F(SStream, TheFinAtEveryPosition) {
  constexpr size_t kLen = 24;
  for (size_t fin_at = 0; fin_at <= kLen; ++fin_at) {
    SCOPED_TRACE(fin_at);
    Stream s(tsrl_quic_sstream_new(16));
    ASSERT_NE(s, nullptr);
    // There is no FIN to acknowledge yet, so the call has to fail and leave the stream open.
    EXPECT_EQ(tsrl_quic_sstream_mark_acked_fin(s.get()), 0);
    size_t written = 0;
    std::vector<unsigned char> got;
    bool fin_seen = false;
    // The guard ends the loop if the FIN never comes; the ASSERT after the loop then reports it
    // and the test does not hang.
    for (int guard = 0; guard < 100 && !fin_seen; ++guard) {
      // Writes up to 5 bytes a turn: a FIN at 12 means appends of 5, 5 and 2. The FIN is set in
      // the same turn as the last append, before the frame is taken, so that frame must carry it.
      if (written < fin_at) written += append(s.get(), std::min<size_t>(5, fin_at - written));
      if (written == fin_at) tsrl_quic_sstream_fin(s.get());
      const Frame f = next_frame(s.get());
      if (!f.ok) continue;
      // Frames have to arrive in order without gaps, which lets got be compared with the whole
      // stream at the end.
      ASSERT_EQ(f.hdr.offset, got.size());
      const std::vector<unsigned char> d = f.data();
      got.insert(got.end(), d.begin(), d.end());
      if (f.hdr.len != 0) {
        // The end is inclusive, so an empty frame has no range to pass: with len 0 at offset 0 the
        // subtraction would wrap around.
        ASSERT_EQ(
            tsrl_quic_sstream_mark_transmitted(s.get(), f.hdr.offset, f.hdr.offset + f.hdr.len - 1),
            1);
      }
      if (f.hdr.is_fin) {
        ASSERT_EQ(f.hdr.offset + f.hdr.len, fin_at);
        ASSERT_EQ(tsrl_quic_sstream_mark_transmitted_fin(s.get(), fin_at), 1);
        fin_seen = true;
      }
      if (f.hdr.len != 0) {
        // Acknowledging at once frees the space for the next append; without it a stream of more
        // than 16 bytes could not be finished. The bytes were copied into got before this point.
        ASSERT_EQ(tsrl_quic_sstream_mark_acked(s.get(), f.hdr.offset, f.hdr.offset + f.hdr.len - 1),
                  1);
      }
    }
    ASSERT_TRUE(fin_seen);
    EXPECT_EQ(got, bytes_from(0, fin_at));
    EXPECT_EQ(next_frame(s.get()).ok, 0);
    // The data is acknowledged and the FIN merely sent, so the stream must still count as
    // unfinished.
    EXPECT_EQ(tsrl_quic_sstream_is_totally_acked(s.get()), 0);
    ASSERT_EQ(tsrl_quic_sstream_mark_acked_fin(s.get()), 1);
    EXPECT_EQ(tsrl_quic_sstream_is_totally_acked(s.get()), 1);
  }
}

TEST_F(SStream, TheRingIsReleasedOnlyFromItsTail) {
  Stream s(tsrl_quic_sstream_new(8192));
  ASSERT_NE(s, nullptr);
  tsrl_quic_sstream_set_cleanse(s.get(), 1);
  ASSERT_EQ(append(s.get(), 100), 100u);
  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted(s.get(), 0, 99), 1);
  // Bytes 50 to 99 are acknowledged first, but the tail cannot pass the unacknowledged byte 0, so
  // all 100 bytes stay in use.
  ASSERT_EQ(tsrl_quic_sstream_mark_acked(s.get(), 50, 99), 1);
  EXPECT_EQ(tsrl_quic_sstream_get_buffer_used(s.get()), 100u);
  EXPECT_EQ(s->ring_buf.ctail_offset, 0u);
  EXPECT_EQ(tsrl_quic_sstream_is_totally_acked(s.get()), 0);
  const size_t before = live();
  // Filling the gap moves the tail from 0 to 100 in one step, because the range acknowledged
  // earlier joins this one.
  ASSERT_EQ(tsrl_quic_sstream_mark_acked(s.get(), 0, 49), 1);
  EXPECT_EQ(s->ring_buf.ctail_offset, 100u);
  EXPECT_EQ(tsrl_quic_sstream_get_buffer_used(s.get()), 0u);
  EXPECT_EQ(live(), before);  // the two acknowledged ranges are one item now
  EXPECT_EQ(tsrl_quic_sstream_is_totally_acked(s.get()), 1);
  // With cleanse set, released bytes are erased in the ring.
  for (size_t i = 0; i < 100; ++i) ASSERT_EQ(s->ring_buf.start[i], 0) << i;
}

TEST_F(SStream, FreeReleasesEverythingAndWipesWithCleanse) {
  // Counted before the stream exists, so that the same figure after the free shows that no block
  // is left behind.
  const size_t before = live();
  QUIC_SSTREAM* s = tsrl_quic_sstream_new(64);
  ASSERT_NE(s, nullptr);
  tsrl_quic_sstream_set_cleanse(s, 1);
  ASSERT_EQ(append(s, 40), 40u);
  // These three marks leave several ranges in the pending set and one in the acknowledged set, so
  // the free has list items to release besides the ring and the stream itself.
  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted(s, 0, 9), 1);
  ASSERT_EQ(tsrl_quic_sstream_mark_acked(s, 20, 29), 1);
  ASSERT_EQ(tsrl_quic_sstream_mark_lost(s, 0, 4), 1);
  EXPECT_GT(live(), before);
  // The check has to be registered while the stream still exists, since the ring's address is read
  // from it.
  ASSERT_TRUE(host::fake::expect_wiped_on_free(tsrl::cmt::opener_pool(), s->ring_buf.start));
  tsrl_quic_sstream_free(s);
  EXPECT_EQ(live(), before);
  const host::fake::WipeResults w = host::fake::take_wipe_results();
  EXPECT_EQ(w.wiped, 1);
  EXPECT_EQ(w.unwiped, 0);
  // Freeing null is allowed and does nothing.
  tsrl_quic_sstream_free(nullptr);
}

TEST_F(SStream, ResizingKeepsEveryUnacknowledgedByteAtItsOffset) {
  Stream s(tsrl_quic_sstream_new(16));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(append(s.get(), 12), 12u);
  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted(s.get(), 0, 11), 1);
  // Bytes 10 and 11 stay unacknowledged, which leaves 14 free places, exactly the size of the next
  // append.
  ASSERT_EQ(tsrl_quic_sstream_mark_acked(s.get(), 0, 9), 1);
  ASSERT_EQ(append(s.get(), 14), 14u);  // offsets 12..25 wrap the 16-byte ring
  // 16 bytes are in use, so 15 cannot hold them: the call fails and the size stays as it was.
  EXPECT_EQ(tsrl_quic_sstream_set_buffer_size(s.get(), 15), 0);
  EXPECT_EQ(tsrl_quic_sstream_get_buffer_size(s.get()), 16u);
  ASSERT_EQ(tsrl_quic_sstream_set_buffer_size(s.get(), 100), 1);
  EXPECT_EQ(tsrl_quic_sstream_get_buffer_size(s.get()), 100u);
  EXPECT_EQ(tsrl_quic_sstream_get_buffer_used(s.get()), 16u);
  EXPECT_EQ(next_frame(s.get()).num_iov, 1u);  // no wrap in the larger ring
  EXPECT_TRUE(frame_is(s.get(), 12, 14, false));
  // Offsets 10 and 11 were in flight during the resize. Losing them shows that they were moved
  // too, and they join 12 to 25 into one range of 16 bytes.
  ASSERT_EQ(tsrl_quic_sstream_mark_lost(s.get(), 10, 11), 1);
  EXPECT_TRUE(frame_is(s.get(), 10, 16, false));
  ASSERT_EQ(tsrl_quic_sstream_set_buffer_size(s.get(), 16), 1);  // exactly what is in use
  EXPECT_TRUE(frame_is(s.get(), 10, 16, false));
}

TEST_F(SStream, EmptyStreams) {
  Stream s(tsrl_quic_sstream_new(0));
  ASSERT_NE(s, nullptr);
  // With no bytes and no FIN there is nothing left to acknowledge, so an untouched stream already
  // counts as fully acknowledged.
  EXPECT_EQ(tsrl_quic_sstream_is_totally_acked(s.get()), 1);
  EXPECT_EQ(append(s.get(), 5), 0u);  // no buffer yet
  EXPECT_EQ(tsrl_quic_sstream_has_pending(s.get()), 0);
  tsrl_quic_sstream_fin(s.get());
  // The FIN alone makes the stream incomplete again, even though it carries no data.
  EXPECT_EQ(tsrl_quic_sstream_is_totally_acked(s.get()), 0);
  Frame f = next_frame(s.get());
  ASSERT_EQ(f.ok, 1);
  EXPECT_EQ(f.hdr.offset, 0u);
  EXPECT_EQ(f.hdr.is_fin, 1u);
  TSRL_QUIC_FRAME_STREAM hdr;
  TSRL_QTX_IOVEC iov[1];
  size_t num_iov = 1;
  // The caller must offer room for two pieces. One is refused even here, where the pending frame
  // is a bare FIN that needs none.
  EXPECT_EQ(tsrl_quic_sstream_get_stream_frame(s.get(), 0, &hdr, iov, &num_iov), 0);
}

TEST_F(SStream, OffsetsStopAtTheStreamLimit) {
  Stream s(tsrl_quic_sstream_new(64));
  ASSERT_NE(s, nullptr);
  constexpr uint64_t kLimit = kQuicMaxStreamOffset;  // 2^62: the largest offset is one less
  // Head and tail are moved together by hand, since writing up to 2^62 is out of reach. Equal
  // values keep the ring empty, with 5 offsets left below the limit.
  s->ring_buf.head_offset = s->ring_buf.ctail_offset = kLimit - 5;
  // The ring has room for 64 bytes, so it is the stream limit that cuts this append from 10 to 5.
  EXPECT_EQ(append(s.get(), 10), 5u);
  EXPECT_EQ(append(s.get(), 10), 0u);
  EXPECT_EQ(tsrl_quic_sstream_get_cur_size(s.get()), kLimit);
  tsrl_quic_sstream_fin(s.get());
  EXPECT_TRUE(frame_is(s.get(), kLimit - 5, 5, true));
  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted(s.get(), kLimit - 5, kLimit - 1), 1);
  ASSERT_EQ(tsrl_quic_sstream_mark_acked(s.get(), kLimit - 5, kLimit - 1), 1);
  EXPECT_EQ(s->ring_buf.ctail_offset, kLimit);
  EXPECT_EQ(tsrl_quic_sstream_get_buffer_used(s.get()), 0u);
}

TEST_F(SStream, RefusedAllocationsLeaveTheStreamUnchanged) {
  // The argument is how many allocations still succeed before they are refused; -1 turns the
  // refusals off.
  host::fake::fail_pool_alloc_after(0);
  EXPECT_EQ(tsrl_quic_sstream_new(64), nullptr);
  host::fake::fail_pool_alloc_after(1);
  EXPECT_EQ(tsrl_quic_sstream_new(64), nullptr);  // the ring's block
  host::fake::fail_pool_alloc_after(-1);
  Stream s(tsrl_quic_sstream_new(64));
  ASSERT_NE(s, nullptr);
  const unsigned char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  size_t consumed = 99;
  // The first append needs a new range item for the pending set. When that is refused, no byte may
  // be taken, or the stream would hold data that is never offered for sending.
  host::fake::fail_pool_alloc_after(0);
  EXPECT_EQ(tsrl_quic_sstream_append(s.get(), b, sizeof b, &consumed), 0);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(tsrl_quic_sstream_get_cur_size(s.get()), 0u);
  host::fake::fail_pool_alloc_after(-1);
  ASSERT_EQ(append(s.get(), 30), 30u);
  // All bytes are now in flight and both sets are empty, so the loss and the acknowledgement below
  // each need a new item.
  ASSERT_EQ(tsrl_quic_sstream_mark_transmitted(s.get(), 0, 29), 1);
  host::fake::fail_pool_alloc_after(0);
  EXPECT_EQ(tsrl_quic_sstream_mark_lost(s.get(), 5, 9), 0);
  EXPECT_EQ(tsrl_quic_sstream_mark_acked(s.get(), 10, 19), 0);
  EXPECT_EQ(tsrl_quic_sstream_set_buffer_size(s.get(), 128), 0);
  // Allocation is allowed again before the state is read; the three refused calls must have left
  // both sets empty and the ring at 64 bytes.
  host::fake::fail_pool_alloc_after(-1);
  EXPECT_EQ(s->new_set.head, nullptr);
  EXPECT_EQ(s->acked_set.head, nullptr);
  EXPECT_EQ(tsrl_quic_sstream_get_buffer_size(s.get()), 64u);
}

TEST_F(SStream, AdjustIovTrimsToALength) {
  // The lengths of the pieces before and after cutting them to len bytes in total.
  struct Case {
    size_t len;
    std::vector<size_t> in, out;
  };
  // The first piece is kept before the second: 5 bytes of 3 + 4 become 3 + 2. Pieces beyond the
  // length get 0 and stay in the array, and a length above the total, as 9 here, lengthens
  // nothing.
  const Case cases[] = {
      {5, {3, 4}, {3, 2}}, {7, {3, 4}, {3, 4}}, {9, {3, 4}, {3, 4}},
      {3, {3, 4}, {3, 0}}, {2, {3, 4}, {2, 0}}, {0, {3, 4}, {0, 0}},
  };
  const unsigned char buf[8] = {};
  for (const Case& c : cases) {
    std::vector<TSRL_QTX_IOVEC> iov;
    for (size_t n : c.in) iov.push_back({buf, n});
    tsrl_quic_sstream_adjust_iov(c.len, iov.data(), iov.size());
    std::vector<size_t> got;
    for (const auto& v : iov) got.push_back(v.buf_len);
    EXPECT_EQ(got, c.out) << c.len;
  }
}

// Random appends, frames taken with random skips, and random losses and acknowledgements of
// overlapping and repeated ranges, checked after every step against the state of each byte.
TEST_F(SStream, RandomRunsMatchAPerByteModel) {
  std::mt19937_64 rng = tsrl::test::seeded_rng();
  for (int round = 0; round < 30; ++round) {
    // Rings of 16 to 215 bytes are small enough for appends of up to 39 bytes to fill and wrap
    // them many times in 400 steps.
    const size_t ring = 16 + rng() % 200;
    Stream s(tsrl_quic_sstream_new(ring));
    ASSERT_NE(s, nullptr);
    std::set<uint64_t> fresh, acked;  // NEW bytes and ACKED bytes; the rest are in flight
    // head is the number of bytes appended, and tail is the lowest offset not yet acknowledged,
    // where the ring's tail must stand.
    uint64_t head = 0, tail = 0;
    bool fin = false;
    for (int step = 0; step < 400; ++step) {
      SCOPED_TRACE(testing::Message() << "round " << round << " step " << step);
      // 0 appends, 1 takes a frame, 2 and 3 acknowledge and 4 declares a loss. Once the FIN is
      // set, 0 falls through to the last branch and counts as a loss too.
      const int op = static_cast<int>(rng() % 5);
      if (op == 0 && !fin) {
        const size_t n = append(s.get(), rng() % 40);
        // Holds just when n is no more than the free space. A smaller count than asked for is
        // accepted, and the model follows whatever was taken.
        ASSERT_EQ(n, std::min<uint64_t>(n, ring - (head - tail)));
        for (size_t i = 0; i < n; ++i) fresh.insert(head + i);
        head += n;
        if (rng() % 20 == 0) {
          tsrl_quic_sstream_fin(s.get());
          fin = true;
        }
      } else if (op == 1) {
        const size_t skip = rng() % 3;
        const Frame f = next_frame(s.get(), skip);
        // No frame means that nothing changed, so the checks at the end of the step can be left
        // out.
        if (!f.ok) continue;
        ASSERT_LE(f.hdr.offset + f.hdr.len, head);
        ASSERT_EQ(f.data(), bytes_from(f.hdr.offset, static_cast<size_t>(f.hdr.len)));
        // The FIN belongs to a frame that reaches the end of the data, and to no other, whatever
        // was skipped.
        ASSERT_EQ(f.hdr.is_fin, fin && f.hdr.offset + f.hdr.len == head);
        for (uint64_t i = f.hdr.offset; i < f.hdr.offset + f.hdr.len; ++i)
          ASSERT_EQ(fresh.count(i), 1u) << i;
        // Sometimes the packetiser sends only a part of it.
        const uint64_t len = rng() % 2 ? f.hdr.len : rng() % (f.hdr.len + 1);
        // A part of length 0 is left unmarked, since an inclusive range cannot be empty.
        if (len != 0) {
          ASSERT_EQ(
              tsrl_quic_sstream_mark_transmitted(s.get(), f.hdr.offset, f.hdr.offset + len - 1), 1);
          for (uint64_t i = f.hdr.offset; i < f.hdr.offset + len; ++i) fresh.erase(i);
        }
      } else if (head != 0) {
        // Any range of what was appended: lost and acknowledged ranges overlap and repeat.
        const uint64_t a = rng() % head, b = std::min(head - 1, a + rng() % 30);
        // Acknowledgements may name bytes that were never sent. The stream takes them as
        // acknowledged all the same, so the model drops them from fresh.
        if (op == 2 || op == 3) {
          ASSERT_EQ(tsrl_quic_sstream_mark_acked(s.get(), a, b), 1);
          for (uint64_t i = a; i <= b; ++i) {
            acked.insert(i);
            fresh.erase(i);
          }
          while (acked.count(tail)) ++tail;
        } else {
          // A loss puts back each byte of the range that is not acknowledged; bytes that were
          // already pending must not appear twice.
          ASSERT_EQ(tsrl_quic_sstream_mark_lost(s.get(), a, b), 1);
          for (uint64_t i = a; i <= b; ++i)
            if (!acked.count(i)) fresh.insert(i);
        }
      }
      // The ranges are spread into single bytes, so the comparison does not depend on how the
      // stream split or merged them.
      std::set<uint64_t> got;
      for (const UINT_SET_ITEM* x = s->new_set.head; x != nullptr; x = x->next)
        for (uint64_t i = x->range.start; i <= x->range.end; ++i) got.insert(i);
      ASSERT_EQ(got, fresh);
      ASSERT_EQ(s->ring_buf.ctail_offset, tail);
      ASSERT_EQ(tsrl_quic_sstream_get_buffer_used(s.get()), head - tail);
      // The run never marks the FIN as sent, so once it is set something stays pending even with
      // no data left.
      ASSERT_EQ(tsrl_quic_sstream_has_pending(s.get()),
                !fresh.empty() || (fin && !s->sent_final_size));
      // The FIN is never acknowledged in these runs either, so a stream that has one cannot become
      // fully acknowledged.
      ASSERT_EQ(tsrl_quic_sstream_is_totally_acked(s.get()), !fin && tail == head);
    }
  }
}

}  // namespace
