// The sent-packet record pool: cleared records reused from the free list with their chunk
// arrays, the in-use count, the growth of the chunk array to its limit, chunk order, and
// refused allocations.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "host/fake.h"
#include "internal/runtime.h"
#include "ssl/quic/quic_txpim.h"
#include "support/opener_fixture.h"

namespace {

// The chunk order test expects this id to sort after the ordinary stream ids, so its chunks come
// out last.
constexpr uint64_t kCrypto = kQuicTxpimCryptoStream;

// Lets unique_ptr give the pool back through the library's own free function instead of delete.
struct FreePool {
  void operator()(QUIC_TXPIM* p) const { tsrl_quic_txpim_free(p); }
};
using Pool = std::unique_ptr<QUIC_TXPIM, FreePool>;

class Txpim : public tsrl::test::OpenerTest {
 protected:
  // The base fixture goes first because the pool is allocated from the environment it opens.
  // ASSERT_NE stops a test from running its body with a null pool.
  void SetUp() override {
    OpenerTest::SetUp();
    pool_.reset(tsrl_quic_txpim_new());
    ASSERT_NE(pool_, nullptr);
  }
  void TearDown() override {
    // The pool must go while the base fixture is still up. Left to the member's destructor, it
    // would be freed only after TearDown had closed that environment.
    pool_.reset();
    OpenerTest::TearDown();
  }
  // Counts the blocks currently handed out by the fake host's pool. Tests compare two readings, so
  // the absolute number does not matter.
  size_t live() const { return host::fake::pool_live_blocks(tsrl::cmt::opener_pool()); }
  static QUIC_TXPIM_CHUNK chunk(uint64_t id, uint64_t start, uint64_t end) {
    QUIC_TXPIM_CHUNK c{};
    c.stream_id = id;
    c.start = start;
    c.end = end;
    return c;
  }
  Pool pool_;
};

// Dirties one record, releases it and takes it back. The same address must return with its fields
// zeroed, while the chunk array and its capacity survive.
TEST_F(Txpim, ReleasedRecordsComeBackCleared) {
  QUIC_TXPIM_PKT* p = tsrl_quic_txpim_pkt_alloc(pool_.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(tsrl_quic_txpim_get_in_use(pool_.get()), 1u);
  // Five chunks overflow the first capacity of 4, so the array grows once to 6, which is the
  // capacity expected after reuse.
  for (uint64_t i = 0; i < 5; ++i) {
    const QUIC_TXPIM_CHUNK c = chunk(i, 0, 9);
    ASSERT_EQ(tsrl_quic_txpim_pkt_append_chunk(p, &c), 1);
  }
  QUIC_CFQ_ITEM item{};
  tsrl_quic_txpim_pkt_add_cfq_item(p, &item);
  // Each field gets a nonzero value so that one missed by the clearing would show up in the checks
  // below.
  p->ackm_pkt.pkt_num = 77;
  p->ackm_pkt.num_bytes = 1200;
  p->ackm_pkt.is_inflight = 1;
  p->ackm_pkt.cb_arg = p;
  // The cast only supplies a non-null pointer value; the test never dereferences it.
  p->fifd = reinterpret_cast<QUIC_FIFD*>(p);
  p->had_ack_frame = p->had_max_data_frame = p->had_conn_close = 1;
  p->had_handshake_done_frame = p->had_max_streams_bidi_frame = p->had_max_streams_uni_frame = 1;
  const QUIC_TXPIM_CHUNK* chunks = p->chunks;
  tsrl_quic_txpim_pkt_release(pool_.get(), p);
  EXPECT_EQ(tsrl_quic_txpim_get_in_use(pool_.get()), 0u);
  // Read after the release, so an unchanged count after the next allocation proves that neither a
  // record nor an array was newly allocated.
  const size_t before = live();
  QUIC_TXPIM_PKT* q = tsrl_quic_txpim_pkt_alloc(pool_.get());
  ASSERT_EQ(q, p);
  EXPECT_EQ(live(), before);
  EXPECT_EQ(tsrl_quic_txpim_get_in_use(pool_.get()), 1u);
  EXPECT_EQ(q->ackm_pkt.pkt_num, 0u);
  EXPECT_EQ(q->ackm_pkt.num_bytes, 0u);
  EXPECT_EQ(q->ackm_pkt.is_inflight, 0u);
  EXPECT_EQ(q->ackm_pkt.cb_arg, nullptr);
  EXPECT_EQ(q->retx_head, nullptr);
  EXPECT_EQ(q->fifd, nullptr);
  // The OR is zero only if every flag in it is zero, so one check covers several flags.
  EXPECT_EQ(q->had_ack_frame | q->had_max_data_frame | q->had_conn_close, 0);
  EXPECT_EQ(q->had_handshake_done_frame | q->had_max_streams_bidi_frame, 0);
  EXPECT_EQ(q->had_max_streams_uni_frame, 0u);
  EXPECT_EQ(tsrl_quic_txpim_pkt_get_num_chunks(q), 0u);
  EXPECT_EQ(q->chunks, chunks);  // the array is kept for reuse
  EXPECT_EQ(q->alloc_chunks, 6u);
  EXPECT_EQ(q->prev, nullptr);
  EXPECT_EQ(q->next, nullptr);
  tsrl_quic_txpim_pkt_release(pool_.get(), q);
}

TEST_F(Txpim, TheFreeListIsUsedNewestFirst) {
  QUIC_TXPIM_PKT* a = tsrl_quic_txpim_pkt_alloc(pool_.get());
  QUIC_TXPIM_PKT* b = tsrl_quic_txpim_pkt_alloc(pool_.get());
  QUIC_TXPIM_PKT* c = tsrl_quic_txpim_pkt_alloc(pool_.get());
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(a != b && b != c && a != c);
  EXPECT_EQ(tsrl_quic_txpim_get_in_use(pool_.get()), 3u);
  // Releasing b and then a leaves a at the head of the free list, so the next two allocations
  // return a and then b. The record c stays in use throughout, hence the count of 1.
  tsrl_quic_txpim_pkt_release(pool_.get(), b);
  tsrl_quic_txpim_pkt_release(pool_.get(), a);
  EXPECT_EQ(tsrl_quic_txpim_get_in_use(pool_.get()), 1u);
  EXPECT_EQ(tsrl_quic_txpim_pkt_alloc(pool_.get()), a);
  EXPECT_EQ(tsrl_quic_txpim_pkt_alloc(pool_.get()), b);
  EXPECT_EQ(tsrl_quic_txpim_get_in_use(pool_.get()), 3u);
  for (QUIC_TXPIM_PKT* p : {a, b, c}) tsrl_quic_txpim_pkt_release(pool_.get(), p);
  EXPECT_EQ(tsrl_quic_txpim_get_in_use(pool_.get()), 0u);
}

TEST_F(Txpim, TheChunkArrayGrowsToItsLimit) {
  QUIC_TXPIM_PKT* p = tsrl_quic_txpim_pkt_alloc(pool_.get());
  ASSERT_NE(p, nullptr);
  // 4, then 8/5 of the capacity, until that passes 512.
  const std::vector<size_t> want = {4, 6, 9, 14, 22, 35, 56, 89, 142, 227, 363, 512};
  // Records a capacity only when it differs from the last one seen, giving the sequence of growth
  // steps. Division truncates: 4 * 8 / 5 = 6, 6 * 8 / 5 = 9, 9 * 8 / 5 = 14. From 363 the step
  // would give 580, which is cut to 512.
  std::vector<size_t> caps;
  for (uint64_t i = 0; i < kQuicTxpimMaxChunks; ++i) {
    const QUIC_TXPIM_CHUNK c = chunk(i % 7, i, i);
    ASSERT_EQ(tsrl_quic_txpim_pkt_append_chunk(p, &c), 1) << i;
    if (caps.empty() || caps.back() != p->alloc_chunks) caps.push_back(p->alloc_chunks);
  }
  EXPECT_EQ(caps, want);
  // The array now holds 512 chunks, so one more append must return 0 and leave both count and
  // capacity as they were.
  const QUIC_TXPIM_CHUNK extra = chunk(0, 0, 0);
  EXPECT_EQ(tsrl_quic_txpim_pkt_append_chunk(p, &extra), 0);
  EXPECT_EQ(tsrl_quic_txpim_pkt_get_num_chunks(p), kQuicTxpimMaxChunks);
  EXPECT_EQ(p->alloc_chunks, kQuicTxpimMaxChunks);
  // Clearing drops the count to 0, so the chunk that was just refused fits again.
  tsrl_quic_txpim_pkt_clear_chunks(p);
  EXPECT_EQ(tsrl_quic_txpim_pkt_get_num_chunks(p), 0u);
  EXPECT_EQ(tsrl_quic_txpim_pkt_append_chunk(p, &extra), 1);
  tsrl_quic_txpim_pkt_release(pool_.get(), p);
}

TEST_F(Txpim, ChunksComeOutByStreamThenStart) {
  QUIC_TXPIM_PKT* p = tsrl_quic_txpim_pkt_alloc(pool_.get());
  ASSERT_NE(p, nullptr);
  // The input mixes streams and, within stream 8, puts the later range first, so both the stream
  // id and the start offset have to take part in the sort.
  const QUIC_TXPIM_CHUNK in[] = {chunk(8, 100, 199), chunk(kCrypto, 0, 50), chunk(4, 0, 9),
                                 chunk(8, 0, 99), chunk(kCrypto, 51, 60)};
  for (const QUIC_TXPIM_CHUNK& c : in) ASSERT_EQ(tsrl_quic_txpim_pkt_append_chunk(p, &c), 1);
  const QUIC_TXPIM_CHUNK* out = tsrl_quic_txpim_pkt_get_chunks(p);
  ASSERT_EQ(tsrl_quic_txpim_pkt_get_num_chunks(p), 5u);
  const uint64_t want[][2] = {{4, 0}, {8, 0}, {8, 100}, {kCrypto, 0}, {kCrypto, 51}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(out[i].stream_id, want[i][0]) << i;
    EXPECT_EQ(out[i].start, want[i][1]) << i;
  }
  // A chunk appended later is sorted in at the next read.
  const QUIC_TXPIM_CHUNK late = chunk(0, 5, 5);
  ASSERT_EQ(tsrl_quic_txpim_pkt_append_chunk(p, &late), 1);
  // The chunks are fetched again because sorting happens in this call. A pointer kept from before
  // an append could also be stale if the array had grown.
  out = tsrl_quic_txpim_pkt_get_chunks(p);
  EXPECT_EQ(out[0].stream_id, 0u);
  EXPECT_EQ(out[5].stream_id, kCrypto);
  tsrl_quic_txpim_pkt_release(pool_.get(), p);
}

// Adding an item puts it at the head: after a and then b, the chain runs from b to a, with null at
// both ends.
TEST_F(Txpim, QueuedFramesChainNewestFirst) {
  QUIC_TXPIM_PKT* p = tsrl_quic_txpim_pkt_alloc(pool_.get());
  ASSERT_NE(p, nullptr);
  QUIC_CFQ_ITEM a{}, b{};
  a.pkt_prev = &b;  // stale links are overwritten
  tsrl_quic_txpim_pkt_add_cfq_item(p, &a);
  tsrl_quic_txpim_pkt_add_cfq_item(p, &b);
  EXPECT_EQ(p->retx_head, &b);
  EXPECT_EQ(b.pkt_next, &a);
  EXPECT_EQ(b.pkt_prev, nullptr);
  EXPECT_EQ(a.pkt_next, nullptr);
  EXPECT_EQ(a.pkt_prev, nullptr);
  tsrl_quic_txpim_pkt_release(pool_.get(), p);
}

TEST_F(Txpim, RefusedAllocations) {
  // An argument of 0 makes the next pool allocation fail, and -1 lifts the failure again. Both
  // creating a pool and taking a first record must report it as null.
  host::fake::fail_pool_alloc_after(0);
  EXPECT_EQ(tsrl_quic_txpim_new(), nullptr);
  EXPECT_EQ(tsrl_quic_txpim_pkt_alloc(pool_.get()), nullptr);
  host::fake::fail_pool_alloc_after(-1);
  // A refused record must not be counted as in use.
  EXPECT_EQ(tsrl_quic_txpim_get_in_use(pool_.get()), 0u);
  QUIC_TXPIM_PKT* p = tsrl_quic_txpim_pkt_alloc(pool_.get());
  ASSERT_NE(p, nullptr);
  // Four chunks exactly fill the first capacity, so the fifth append is the one that has to grow
  // the array and meets the refusal.
  for (uint64_t i = 0; i < 4; ++i) {
    const QUIC_TXPIM_CHUNK c = chunk(i, 0, 0);
    ASSERT_EQ(tsrl_quic_txpim_pkt_append_chunk(p, &c), 1);
  }
  host::fake::fail_pool_alloc_after(0);
  const QUIC_TXPIM_CHUNK c = chunk(9, 0, 0);
  EXPECT_EQ(tsrl_quic_txpim_pkt_append_chunk(p, &c), 0);
  host::fake::fail_pool_alloc_after(-1);
  // A failed growth must leave the old array in place: still four chunks, capacity 4, and the last
  // one readable.
  EXPECT_EQ(tsrl_quic_txpim_pkt_get_num_chunks(p), 4u);
  EXPECT_EQ(p->alloc_chunks, 4u);
  EXPECT_EQ(tsrl_quic_txpim_pkt_get_chunks(p)[3].stream_id, 3u);
  tsrl_quic_txpim_pkt_release(pool_.get(), p);
}

TEST_F(Txpim, FreeingThePoolFreesItsRecords) {
  // Read after the fixture's own pool exists, so the difference at the end concerns only the
  // second pool made here.
  const size_t before = live();
  QUIC_TXPIM* pool = tsrl_quic_txpim_new();
  ASSERT_NE(pool, nullptr);
  QUIC_TXPIM_PKT* p[3];
  // The loop variable is a reference to the pointer, so the assignment fills the array itself.
  for (QUIC_TXPIM_PKT*& x : p) {
    x = tsrl_quic_txpim_pkt_alloc(pool);
    ASSERT_NE(x, nullptr);
    const QUIC_TXPIM_CHUNK c = chunk(0, 0, 0);
    ASSERT_EQ(tsrl_quic_txpim_pkt_append_chunk(x, &c), 1);
  }
  // The records go back to the free list first, because it is freeing the pool that must return
  // them and their chunk arrays to the host.
  for (QUIC_TXPIM_PKT* x : p) tsrl_quic_txpim_pkt_release(pool, x);
  tsrl_quic_txpim_free(pool);
  EXPECT_EQ(live(), before);
  tsrl_quic_txpim_free(nullptr);
}

}  // namespace
