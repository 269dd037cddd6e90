// Sending queued datagrams: batches of at most 32 per call, partial sends, transient and permanent
// BIO failures, and a datagram pair that fills up and drains.
#include <gtest/gtest.h>

#include <vector>

#include "quic_record_tx/qtx_fixture.h"
#include "support/err_peek.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::last_reason;
using namespace tsrl::test::qtx;

// A datagram BIO that does what the test says on each batched send and records what it got.
struct Script {
  // The two failing kinds both make the send return 0 and differ only in the error raised;
  // kSendNone returns success with a count of zero.
  enum Kind { kAccept, kAcceptSome, kSendNone, kTransient, kFatal };
  std::vector<Kind> steps;  // one per call; the last repeats
  // How many messages a kAcceptSome step takes from its batch, capped at the batch size.
  size_t some = 0;
  std::vector<size_t> batch_sizes;
  std::vector<Bytes> received;
  bool bad_args = false;
};

// Plays one step per call and logs the batch size it was offered. The call number is the length of
// that log, so clearing batch_sizes also rewinds the script to its first step.
int script_sendmmsg(BIO* b, BIO_MSG* msg, size_t stride, size_t num_msg, uint64_t flags,
                    size_t* processed) {
  auto* s = static_cast<Script*>(BIO_get_data(b));
  const size_t call = s->batch_sizes.size();
  s->batch_sizes.push_back(num_msg);
  if (stride != sizeof(BIO_MSG) || flags != 0) s->bad_args = true;
  // Calls beyond the end reuse the last step: with two steps, call 2 and later pick steps[1]. The
  // list must hold at least one step before anything is sent, since size() - 1 wraps on an empty
  // one.
  const Script::Kind k = s->steps[call < s->steps.size() ? call : s->steps.size() - 1];
  *processed = 0;
  switch (k) {
    case Script::kTransient:
      ERR_raise(ERR_LIB_BIO, BIO_R_NON_FATAL);
      return 0;
    case Script::kFatal:
      ERR_raise(ERR_LIB_BIO, BIO_R_BROKEN_PIPE);
      return 0;
    case Script::kSendNone:
      return 1;
    case Script::kAccept:
    case Script::kAcceptSome:
      break;
  }
  const size_t n = k == Script::kAccept ? num_msg : std::min(num_msg, s->some);
  for (size_t i = 0; i < n; ++i) {
    // The bytes are copied because the message only points at memory that the sender manages.
    const auto* p = static_cast<const unsigned char*>(msg[i].data);
    s->received.emplace_back(p, p + msg[i].data_len);
  }
  *processed = n;
  return 1;
}

// Puts the scripted BIO beside the layer but does not attach it; each test calls tsrl_qtx_set_bio
// itself, which lets one of them flush with no BIO at all.
class QtxFlushTest : public QtxTest {
 protected:
  void SetUp() override {
    QtxTest::SetUp();
    meth_ = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qtx script");
    ASSERT_NE(meth_, nullptr);
    ASSERT_EQ(BIO_meth_set_sendmmsg(meth_, script_sendmmsg), 1);
    bio_ = BIO_new(meth_);
    ASSERT_NE(bio_, nullptr);
    // The BIO gets the address of script_, so a test can change the steps between flushes and the
    // next send sees them.
    BIO_set_data(bio_, &script_);
    BIO_set_init(bio_, 1);
    provide(kQuicEncLevelHandshake);
  }
  void TearDown() override {
    // The layer goes first, as it may still point at the BIO, and the method goes after the BIO
    // that was created from it.
    qtx_.reset();
    BIO_free(bio_);
    BIO_meth_free(meth_);
    QtxTest::TearDown();
  }

  // Queues n datagrams of one packet each; their bytes, oldest first.
  std::vector<Bytes> queue(size_t n) {
    // Everything is written twice. The first round is popped to learn the bytes and the second
    // stays queued; both give the same bytes because key, packet number and payload are equal and
    // the encryption is deterministic.
    for (size_t i = 0; i < n; ++i)
      EXPECT_EQ(write(kQuicPktTypeHandshake, payload(40, static_cast<unsigned char>(i)), i), 1);
    std::vector<Bytes> out = pop_all();
    for (size_t i = 0; i < n; ++i)
      EXPECT_EQ(write(kQuicPktTypeHandshake, payload(40, static_cast<unsigned char>(i)), i), 1);
    return out;
  }

  Script script_;
  BIO_METHOD* meth_ = nullptr;
  BIO* bio_ = nullptr;
};

// An empty queue is checked before the BIO is needed, so the first flush succeeds without one.
// With a datagram waiting the missing BIO gives -2, and the datagram stays queued.
TEST_F(QtxFlushTest, NothingQueuedIsSuccessAndNoBioIsPermanent) {
  EXPECT_EQ(tsrl_qtx_flush_net(qtx_.get()), 1);
  queue(1);
  EXPECT_EQ(tsrl_qtx_flush_net(qtx_.get()), -2);
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 1u);
  EXPECT_TRUE(script_.batch_sizes.empty());
}

struct Sent {
  std::vector<Bytes> datagrams;
  static void on_msg(int write_p, int version, int content_type, const void* buf, size_t len,
                     SSL* /*s*/, void* arg) {
    // Keeps only the reports that carry a whole sent datagram; the layer reports packet headers
    // through the same callback under another content type.
    if (write_p != 1 || version != 1 || content_type != 512) return;
    const auto* p = static_cast<const unsigned char*>(buf);
    static_cast<Sent*>(arg)->datagrams.emplace_back(p, p + len);
  }
};

TEST_F(QtxFlushTest, FortyDatagramsGoInBatchesOfThirtyTwoAndEight) {
  const std::vector<Bytes> want = queue(40);
  Sent sent;
  // Installed after the queue was filled, so the packets written by queue() are not reported here.
  tsrl_qtx_set_msg_callback(qtx_.get(), Sent::on_msg, nullptr);
  tsrl_qtx_set_msg_callback_arg(qtx_.get(), &sent);
  tsrl_qtx_set_bio(qtx_.get(), bio_);
  script_.steps = {Script::kAccept};
  EXPECT_EQ(tsrl_qtx_flush_net(qtx_.get()), 1);
  // The single kAccept step serves both calls: 40 datagrams give a full batch of 32 and then the
  // remaining 8.
  EXPECT_EQ(script_.batch_sizes, (std::vector<size_t>{32, 8}));
  EXPECT_FALSE(script_.bad_args);
  EXPECT_EQ(script_.received, want);
  EXPECT_EQ(sent.datagrams, want);
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 0u);
  EXPECT_EQ(tsrl_qtx_get_queue_len_bytes(qtx_.get()), 0u);
}

TEST_F(QtxFlushTest, APartialSendKeepsTheRestInOrder) {
  const std::vector<Bytes> want = queue(10);
  // All ten datagrams have equal length, as each has a 40-byte payload and a 2-byte packet number,
  // so the bytes left can be checked as 7 times one of them.
  const size_t each = want[0].size();
  tsrl_qtx_set_bio(qtx_.get(), bio_);
  script_.steps = {Script::kAcceptSome, Script::kSendNone};
  script_.some = 3;
  // The first call takes 3 of 10, the second is offered the other 7 and takes none. Since
  // something went out, the flush still returns 1.
  EXPECT_EQ(tsrl_qtx_flush_net(qtx_.get()), 1);
  EXPECT_EQ(script_.batch_sizes, (std::vector<size_t>{10, 7}));
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 7u);
  EXPECT_EQ(tsrl_qtx_get_queue_len_bytes(qtx_.get()), 7 * each);
  // Nothing taken: a transient result, the datagrams still queued.
  EXPECT_EQ(tsrl_qtx_flush_net(qtx_.get()), -1);
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 7u);
  EXPECT_EQ(ERR_peek_error(), 0u);
  script_.steps = {Script::kAccept};
  script_.batch_sizes.clear();
  EXPECT_EQ(tsrl_qtx_flush_net(qtx_.get()), 1);
  // The record spans all the flushes: 3 datagrams from the first and 7 from the last, with none
  // lost, repeated or swapped.
  EXPECT_EQ(script_.received, want);
}

TEST_F(QtxFlushTest, ATransientFailureLeavesNoErrorAndAFatalOneKeepsIt) {
  queue(3);
  tsrl_qtx_set_bio(qtx_.get(), bio_);
  // An error queued before the flush stays where it was.
  ERR_raise(ERR_LIB_SSL, ERR_R_INTERNAL_ERROR);
  const unsigned long earlier = ERR_peek_last_error();
  script_.steps = {Script::kTransient};
  EXPECT_EQ(tsrl_qtx_flush_net(qtx_.get()), -1);
  // The BIO raised its own non-fatal error during the flush. Finding the earlier error on top
  // shows that just the new one was dropped, not the whole error queue.
  EXPECT_EQ(ERR_peek_last_error(), earlier);
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 3u);
  ERR_clear_error();

  script_.steps = {Script::kFatal};
  EXPECT_EQ(tsrl_qtx_flush_net(qtx_.get()), -2);
  EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), ERR_LIB_BIO);
  EXPECT_EQ(last_reason(), BIO_R_BROKEN_PIPE);
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 3u);
  ERR_clear_error();

  // Sent part of the way before the failure: the call still reports progress.
  script_.steps = {Script::kAcceptSome, Script::kTransient};
  script_.some = 1;
  // The two flushes above logged their calls here. Without the clear the next call would count as
  // number 2, skip kAcceptSome and fail at once with nothing sent.
  script_.batch_sizes.clear();
  EXPECT_EQ(tsrl_qtx_flush_net(qtx_.get()), 1);
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 2u);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

// Through the library's datagram pair: a full pair takes what fits, the rest goes once the peer
// has read, and every datagram arrives whole and in order.
TEST_F(QtxTest, ADatagramPairFillsAndDrains) {
  provide(kQuicEncLevelHandshake);
  BIO* ours = nullptr;
  BIO* theirs = nullptr;
  // Twelve packets of at least 150 + 16 bytes come to 1992 or more, which cannot fit in 1024, so
  // the first flush has to stop part of the way.
  ASSERT_EQ(BIO_new_bio_dgram_pair(&ours, 1024, &theirs, 1024), 1);
  tsrl_qtx_set_bio(qtx_.get(), ours);
  std::vector<Bytes> want;
  for (size_t i = 0; i < 12; ++i) {
    ASSERT_EQ(write(kQuicPktTypeHandshake, payload(150, static_cast<unsigned char>(i)), i), 1);
  }
  {
    BIO_MSG m{};
    for (size_t i = 0; i < 12; ++i) {
      ASSERT_EQ(tsrl_qtx_pop_net(qtx_.get(), &m), 1);
      const auto* p = static_cast<const unsigned char*>(m.data);
      // Copied before the next pop, then the same packets are written again below, so that want
      // holds exactly the bytes that will be flushed.
      want.emplace_back(p, p + m.data_len);
    }
    for (size_t i = 0; i < 12; ++i)
      ASSERT_EQ(write(kQuicPktTypeHandshake, payload(150, static_cast<unsigned char>(i)), i), 1);
  }
  std::vector<Bytes> got;
  unsigned char buf[1500];
  // The cap of 20 rounds turns a stalled transfer into a failed comparison rather than an endless
  // loop.
  for (int round = 0; round < 20 && got.size() < want.size(); ++round) {
    const size_t before = tsrl_qtx_get_queue_len_datagrams(qtx_.get());
    const int r = tsrl_qtx_flush_net(qtx_.get());
    if (round == 0) {
      // The pair holds a few of the datagrams only.
      EXPECT_EQ(r, 1);
      EXPECT_GT(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 0u);
      // Full now: nothing more goes until the peer reads.
      EXPECT_EQ(tsrl_qtx_flush_net(qtx_.get()), -1);
      EXPECT_EQ(ERR_peek_error(), 0u);
    } else if (before > 0) {
      EXPECT_EQ(r, 1);
    }
    for (;;) {
      // Each read returns one datagram, and the buffer is larger than the 1200-byte limit, so none
      // is cut short.
      const int n = BIO_read(theirs, buf, sizeof(buf));
      if (n <= 0) break;
      got.emplace_back(buf, buf + n);
    }
    // The read that finds the pair empty may leave an error behind; it must not carry over into
    // the next round.
    ERR_clear_error();
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(tsrl_qtx_get_queue_len_datagrams(qtx_.get()), 0u);
  // The layer is released before the BIO it was given, and the test frees both ends itself.
  // TearDown then finds qtx_ already empty.
  qtx_.reset();
  BIO_free(ours);
  BIO_free(theirs);
}

}  // namespace
