// Bytes through the connection's record layers: how writes are cut into records and resumed
// after a blocked transport, how reads are served from held records (empty records, peeks,
// batches), and the records a connection refuses in each state.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "record_fixture.h"
#include "ssl/statem/statem.h"
#include "support/err_peek.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::Bytes;
using tsrl::test::last_reason;
using tsrl::test::plain_record;

// Drives a connection over plain record layers and checks both what the caller gets back and what
// reaches the peer. Most tests build a connection, put it by hand into the state they need, feed
// records from the peer's end, and then read or write through the library. Calls to ssl_read_bytes
// go through the method table where a test needs a record type or a zero length that SSL_read does
// not offer. Handshake functions are replaced by small probes that report through globals. Where
// one test needs several connections, it frees the old one and nulls the pointers before building
// the next.
Bytes pattern(size_t n) {
  Bytes b(n);
  // Gives 1, 8, 15 and so on. As 7 is odd, the values repeat only after 256 bytes, so bytes
  // shifted or swapped within that span fail a comparison.
  for (size_t i = 0; i < n; i++) b[i] = static_cast<unsigned char>(i * 7 + 1);
  return b;
}

class Records : public tsrl::test::RecordTest {
 protected:
  // A TLS 1.2 client after its handshake: its method is the version's own.
  void tls12(size_t pair_buffer = 17 * 1024) {
    make_connection(tlsv1_2_client_method(), false, pair_buffer);
    finish_handshake();
    conn()->version = TLS1_2_VERSION;
  }
  // Bodies of the records written so far, joined.
  Bytes joined_bodies(std::vector<size_t>* sizes = nullptr) {
    Bytes all;
    // sent_records drains the peer's end, so a second call sees only records written after this
    // one.
    for (const auto& r : sent_records()) {
      EXPECT_EQ(r.type, 23);
      if (sizes != nullptr) sizes->push_back(r.body.size());
      all.insert(all.end(), r.body.begin(), r.body.end());
    }
    return all;
  }
};

TEST_F(Records, AWriteIsSpreadEvenlyOverTheRecordsTheLayerAllows) {
  struct Case {
    size_t len;
    size_t max_records;
    size_t split;
    std::vector<size_t> sizes;
  };
  // The remainder goes to the first records: 100 over 3 is 33 with 1 left, hence 34, 33, 33, and
  // 10 over 4 is 2 with 2 left, hence 3, 3, 2, 2. With a split of 4, 10 bytes fill two records,
  // and the last 2 bytes are spread as 1 and 1.
  const Case cases[] = {
      {100, 3, 16384, {34, 33, 33}},
      {100, 1, 16384, {100}},
      {10, 4, 16384, {3, 3, 2, 2}},
      // Full records of the split size first, then the rest spread.
      {10, 2, 4, {4, 4, 1, 1}},
      {12, 3, 4, {4, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    tls12();
    // The layer reads this value when it is asked for its maximum, so setting it after the
    // connection was made still takes effect.
    state_.max_records = c.max_records;
    conn()->split_send_fragment = c.split;
    const Bytes data = pattern(c.len);
    size_t written = 0;
    ASSERT_EQ(SSL_write_ex(ssl_, data.data(), data.size(), &written), 1);
    EXPECT_EQ(written, c.len);
    std::vector<size_t> sizes;
    EXPECT_EQ(joined_bodies(&sizes), data);
    EXPECT_EQ(sizes, c.sizes);
    // make_connection overwrites these pointers without freeing them, so each round frees its own
    // objects. Nulling them keeps TearDown from freeing the last round's again.
    SSL_free(ssl_);
    ssl_ = nullptr;
    BIO_free(peer_);
    peer_ = nullptr;
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

TEST_F(Records, ABlockedWriteIsCompletedByTheSameCallRepeated) {
  tls12();
  // This makes bodies of 16384, 16384 and 7232 bytes, 40015 on the wire with headers. The pair
  // holds 17408, so after the first record's 16389 bytes only 1019 of the second fit.
  const Bytes data = pattern(40000);
  size_t written = 0;
  // The pipe takes the first full record and part of the second.
  EXPECT_EQ(SSL_write_ex(ssl_, data.data(), data.size(), &written), 0);
  EXPECT_EQ(SSL_get_error(ssl_, 0), SSL_ERROR_WANT_WRITE);
  // Only the first record has gone out whole; the half-sent second one is not counted yet.
  EXPECT_EQ(conn()->rlayer.wnum, 16384u);
  EXPECT_TRUE(rlayer_write_pending(&conn()->rlayer));
  Bytes wire = sent();
  int rounds = 0;
  while (SSL_write_ex(ssl_, data.data(), data.size(), &written) != 1) {
    ASSERT_EQ(SSL_get_error(ssl_, 0), SSL_ERROR_WANT_WRITE);
    const Bytes more = sent();
    // An empty drain would mean that the retry made no progress. At 17408 bytes a time, 40015
    // bytes need three drains, far below the limit of 10 rounds.
    ASSERT_FALSE(more.empty());
    wire.insert(wire.end(), more.begin(), more.end());
    ASSERT_LT(++rounds, 10);
  }
  // The successful call reports the full length, including what the blocked calls before it had
  // already sent.
  EXPECT_EQ(written, data.size());
  const Bytes rest = sent();
  wire.insert(wire.end(), rest.begin(), rest.end());
  Bytes bodies;
  // The wire is parsed here rather than by sent_records because each drain may end in the middle
  // of a record, and only the joined bytes can be cut.
  size_t off = 0;
  while (off < wire.size()) {
    const size_t len = (size_t{wire[off + 3]} << 8) | wire[off + 4];
    bodies.insert(bodies.end(), wire.begin() + static_cast<long>(off) + 5,
                  wire.begin() + static_cast<long>(off + 5 + len));
    off += 5 + len;
  }
  EXPECT_EQ(bodies, data);
}

TEST_F(Records, PartialWritesReportTheRecordsWrittenSoFar) {
  tls12();
  conn()->mode |= SSL_MODE_ENABLE_PARTIAL_WRITE;
  const Bytes data = pattern(40000);
  size_t written = 0;
  ASSERT_EQ(SSL_write_ex(ssl_, data.data(), data.size(), &written), 1);
  // The same data and pipe as in the blocked write above, but one complete record is now enough
  // for success, even though the second is held up.
  EXPECT_EQ(written, 16384u);
}

TEST_F(Records, ARetryMustRepeatTheBlockedWrite) {
  // A 200-byte body makes a 205-byte record, so a 64-byte pair takes the first 64 bytes and the
  // layer keeps 141.
  tls12(64);
  const Bytes data = pattern(200);
  // Equal bytes at another address, so the pointer is the only thing that differs when this buffer
  // is used for the retry.
  const Bytes other = data;
  size_t written = 0;
  ASSERT_EQ(SSL_write_ex(ssl_, data.data(), data.size(), &written), 0);
  ASSERT_EQ(SSL_get_error(ssl_, 0), SSL_ERROR_WANT_WRITE);
  // Shorter than what the layer holds.
  EXPECT_EQ(SSL_write_ex(ssl_, data.data(), 100, &written), 0);
  EXPECT_EQ(last_reason(), SSL_R_BAD_LENGTH);
  ERR_clear_error();
  // The refused retry leaves the first write still blocked, so the second half starts on a fresh
  // connection.
  tsrl::test::RecordTest::TearDown();
  ssl_ = nullptr;
  peer_ = nullptr;
  ctx_ = nullptr;
  tsrl::test::RecordTest::SetUp();
  tls12(64);
  ASSERT_EQ(SSL_write_ex(ssl_, data.data(), data.size(), &written), 0);
  // Another buffer, unless moving buffers are allowed.
  (void)sent();
  // The pair has just been drained, so a full transport cannot be the cause of this failure.
  EXPECT_EQ(SSL_write_ex(ssl_, other.data(), other.size(), &written), 0);
  EXPECT_EQ(last_reason(), SSL_R_BAD_WRITE_RETRY);
}

TEST_F(Records, AMovingBufferIsAcceptedWhenTheModeAllowsIt) {
  tls12(64);
  conn()->mode |= SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER;
  const Bytes data = pattern(200);
  const Bytes other = data;
  size_t written = 0;
  ASSERT_EQ(SSL_write_ex(ssl_, data.data(), data.size(), &written), 0);
  Bytes wire;
  int rounds = 0;
  for (;;) {
    const Bytes more = sent();
    wire.insert(wire.end(), more.begin(), more.end());
    if (SSL_write_ex(ssl_, other.data(), other.size(), &written) == 1) break;
    ASSERT_LT(++rounds, 10);
  }
  // The call that succeeds leaves its last bytes in the pair: 205 is three fills of 64 and a final
  // 13, which this drain picks up.
  const Bytes more = sent();
  wire.insert(wire.end(), more.begin(), more.end());
  // A single header shows that the retries continued the record already framed from the first
  // buffer instead of starting another.
  EXPECT_EQ(wire, plain_record(23, TLS1_2_VERSION, data));
}

TEST_F(Records, ZeroLengthReadsConsumeEmptyRecords) {
  tls12();
  feed_record(23, TLS1_2_VERSION, {});
  feed_record(23, TLS1_2_VERSION, {});
  feed_record(23, TLS1_2_VERSION, {'h', 'i'});
  size_t n = 99;
  unsigned char buf[8];
  EXPECT_EQ(ssl_->method->ssl_read_bytes(ssl_, 23, nullptr, buf, 0, 0, &n), 0);
  // One call consumes one empty record and no more, so the second empty record needs a call of its
  // own.
  EXPECT_EQ(conn()->rlayer.curr_rec, 1u);
  EXPECT_EQ(ssl_->method->ssl_read_bytes(ssl_, 23, nullptr, buf, 0, 0, &n), 0);
  EXPECT_EQ(conn()->rlayer.curr_rec, 2u);
  // A zero-length read leaves a record that holds data.
  EXPECT_EQ(ssl_->method->ssl_read_bytes(ssl_, 23, nullptr, buf, 0, 0, &n), 0);
  EXPECT_EQ(SSL_pending(ssl_), 2);
  EXPECT_EQ(SSL_read(ssl_, buf, sizeof(buf)), 2);
}

TEST_F(Records, APeekConsumesOnlyEmptyRecords) {
  tls12();
  feed_record(23, TLS1_2_VERSION, {});
  feed_record(23, TLS1_2_VERSION, {'a', 'b', 'c'});
  unsigned char buf[8] = {};
  EXPECT_EQ(SSL_peek(ssl_, buf, 2), 2);
  EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{'a', 'b'}));
  // Starts again at 'a': the earlier peek of 2 bytes moved nothing, so the whole body of 3 is
  // still there.
  EXPECT_EQ(SSL_peek(ssl_, buf, sizeof(buf)), 3);
  EXPECT_EQ(SSL_pending(ssl_), 3);
  EXPECT_EQ(SSL_has_pending(ssl_), 1);
  EXPECT_EQ(SSL_read(ssl_, buf, 1), 1);
  EXPECT_EQ(buf[0], 'a');
  EXPECT_EQ(SSL_read(ssl_, buf, sizeof(buf)), 2);
  EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{'b', 'c'}));
  EXPECT_EQ(SSL_pending(ssl_), 0);
}

TEST_F(Records, ApplicationDataRunsAcrossHeldRecordsButNotIntoOthers) {
  tls12();
  // A batch of three records, the last an alert.
  Bytes wire = plain_record(23, TLS1_2_VERSION, {'1', '2'});
  const Bytes second = plain_record(23, TLS1_2_VERSION, {'3'});
  // In TLS an alert body is a level and a description; 1, 0 is a warning-level close_notify.
  const Bytes third = plain_record(21, TLS1_2_VERSION, {1, 0});
  wire.insert(wire.end(), second.begin(), second.end());
  wire.insert(wire.end(), third.begin(), third.end());
  // Fed as one write of 20 bytes, so the layer can cut all three records from a single transport
  // read.
  feed(wire);
  unsigned char buf[16] = {};
  EXPECT_EQ(SSL_read(ssl_, buf, sizeof(buf)), 3);
  EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{'1', '2', '3'}));
  // The alert is handled only by this read, after the data before it was delivered, and shows up
  // as an orderly close.
  EXPECT_EQ(SSL_read(ssl_, buf, sizeof(buf)), 0);
  EXPECT_EQ(SSL_get_error(ssl_, 0), SSL_ERROR_ZERO_RETURN);
}

TEST_F(Records, AtMostThirtyTwoRecordsAreHeld) {
  tls12();
  Bytes wire;
  for (int i = 0; i < 40; i++) {
    const Bytes r = plain_record(23, TLS1_2_VERSION, {static_cast<unsigned char>(i)});
    wire.insert(wire.end(), r.begin(), r.end());
  }
  // The 40 records take 6 bytes each, 240 in total, which fits the layer's 512-byte read. The
  // limit of 32 seen below is therefore the connection's own and not the transport's.
  feed(wire);
  unsigned char buf[64] = {};
  EXPECT_EQ(SSL_read(ssl_, buf, sizeof(buf)), 32);
  EXPECT_EQ(conn()->rlayer.num_recs, 32u);
  Bytes want(32);
  std::iota(want.begin(), want.end(), 0);
  EXPECT_EQ(Bytes(buf, buf + 32), want);
  // The remaining 8 records were not lost: they are served next, starting with the value 32.
  EXPECT_EQ(SSL_read(ssl_, buf, sizeof(buf)), 8);
  EXPECT_EQ(buf[0], 32);
}

TEST_F(Records, RecordsOutOfPlaceAreFatal) {
  // `prepare` puts the connection into the state under test, and `type` is what the peer sends
  // while `read_type` is what the read asks for. An `alert` of -1 means that the peer must receive
  // nothing.
  struct Case {
    const char* what;
    void (*prepare)(SSL_CONNECTION* s);
    uint8_t type;
    uint8_t read_type;
    int reason;
    int alert;
  };
  const Case cases[] = {
      {"data between ccs and finished", [](SSL_CONNECTION* s) { s->s3.change_cipher_spec = 1; }, 23,
       23, SSL_R_DATA_BETWEEN_CCS_AND_FINISHED, 10},
      {"unknown type", [](SSL_CONNECTION*) {}, 99, 23, SSL_R_UNEXPECTED_RECORD, 10},
      {"ccs outside a handshake read", [](SSL_CONNECTION*) {}, 20, 23, SSL_R_CCS_RECEIVED_EARLY,
       10},
      // While shutting down, after our close_notify.
      {"data after our close_notify", [](SSL_CONNECTION* s) { s->shutdown |= SSL_SENT_SHUTDOWN; },
       23, 0, SSL_R_APPLICATION_DATA_AFTER_CLOSE_NOTIFY, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tls12();
    c.prepare(conn());
    feed_record(c.type, TLS1_2_VERSION, {1});
    unsigned char buf[8];
    size_t n = 0;
    EXPECT_EQ(ssl_->method->ssl_read_bytes(ssl_, c.read_type, nullptr, buf, sizeof(buf), 0, &n),
              -1);
    EXPECT_EQ(last_reason(), c.reason);
    EXPECT_TRUE(tsrl_statem_in_error(conn()));
    if (c.alert < 0)
      EXPECT_TRUE(sent().empty());
    else
      EXPECT_EQ(sent(), plain_record(21, TLS1_2_VERSION, {2, static_cast<unsigned char>(c.alert)}));
    // The error state is final for a connection, so the next case needs a new one.
    tsrl::test::RecordTest::TearDown();
    ssl_ = nullptr;
    peer_ = nullptr;
    ctx_ = nullptr;
    tsrl::test::RecordTest::SetUp();
  }
}

TEST_F(Records, ApplicationDataInTheFirstHandshakeIsRefused) {
  make_connection(TLS_method(), false);
  conn()->version = TLS1_2_VERSION;
  // Marks the read as made by the handshake itself, so that it reads the record instead of
  // starting a handshake first.
  tsrl_statem_set_in_handshake(conn(), 1);
  feed_record(23, TLS1_2_VERSION, {'x'});
  unsigned char buf[8];
  size_t n = 0;
  EXPECT_EQ(ssl_->method->ssl_read_bytes(ssl_, 23, nullptr, buf, sizeof(buf), 0, &n), -1);
  EXPECT_EQ(last_reason(), SSL_R_APP_DATA_IN_HANDSHAKE);
}

TEST_F(Records, BeforeTheVersionIsSettledAnythingButTheAwaitedRecordFails) {
  make_connection(TLS_method(), true);
  tsrl_statem_set_in_handshake(conn(), 1);
  // No version has been set on this server, so the record's own 0x0302 is the only one it can take
  // up for its alert.
  feed_record(23, 0x0302, {'x'});
  unsigned char buf[8];
  size_t n = 0;
  uint8_t rt = 0;
  EXPECT_EQ(ssl_->method->ssl_read_bytes(ssl_, 22, &rt, buf, sizeof(buf), 0, &n), -1);
  EXPECT_EQ(last_reason(), SSL_R_UNEXPECTED_MESSAGE);
  // The alert speaks the version the peer used.
  EXPECT_EQ(conn()->version, 0x0302);
  EXPECT_EQ(sent(), plain_record(21, 0x0302, {2, 10}));
}

TEST_F(Records, AChangeCipherSpecGoesToAHandshakeReadThatAsksForTheType) {
  make_connection(TLS_method(), false);
  conn()->version = TLS1_2_VERSION;
  // The test began with a version-flexible method. This swaps in the library's TLS 1.2 table in
  // place of the fixture's copy.
  ssl_->method = tlsv1_2_client_method();
  tsrl_statem_set_in_handshake(conn(), 1);
  feed_record(20, TLS1_2_VERSION, {1});
  unsigned char buf[8];
  size_t n = 0;
  uint8_t rt = 0;
  // The read asks for type 22 but passes `rt`, so it can be given the type 20 record and told what
  // it is. Without that pointer, outside a handshake, the same type is fatal in
  // RecordsOutOfPlaceAreFatal.
  EXPECT_EQ(ssl_->method->ssl_read_bytes(ssl_, 22, &rt, buf, sizeof(buf), 0, &n), 1);
  EXPECT_EQ(rt, 20);
  EXPECT_EQ(n, 1u);
}

// The handshake function a read calls: what it saw of the fragment.
size_t g_fragment_seen = 0;
// Returning -1 ends the read that called it, which leaves the gathered fragment in place for the
// test to examine.
int probe_handshake(SSL* ssl) {
  g_fragment_seen = tsrl_ssl_connection(ssl)->rlayer.handshake_fragment_len;
  return -1;
}

TEST_F(Records, AHandshakeHeaderSpreadOverRecordsIsGatheredFirst) {
  tls12();
  conn()->handshake_func = probe_handshake;
  // A handshake header is 4 bytes. These records bring 1, 0, 2 and 2 bytes, so the header is
  // complete after the first byte of the last one, and the 9 stays behind.
  feed_record(22, TLS1_2_VERSION, {0});
  feed_record(22, TLS1_2_VERSION, {});
  feed_record(22, TLS1_2_VERSION, {0, 0});
  feed_record(22, TLS1_2_VERSION, {0, 9});
  g_fragment_seen = 0;
  unsigned char buf[8];
  EXPECT_EQ(SSL_read(ssl_, buf, sizeof(buf)), -1);
  EXPECT_EQ(g_fragment_seen, 4u);
  // The fragment goes to the handshake's next read, the rest stays in the record.
  size_t n = 0;
  uint8_t rt = 0;
  tsrl_statem_set_in_handshake(conn(), 1);
  EXPECT_EQ(ssl_->method->ssl_read_bytes(ssl_, 22, &rt, buf, 4, 0, &n), 1);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0, 0, 0, 0}));
  // Asks for 4 bytes but gets 1, as only the 9 is left.
  EXPECT_EQ(ssl_->method->ssl_read_bytes(ssl_, 22, &rt, buf, 4, 0, &n), 1);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(buf[0], 9);
}

// A handshake run that only writes (as one that sends a KeyUpdate still owed) leaves the
// gathered header alone; the next run reads it and the rest of the record.
int g_runs = 0;
Bytes g_message;
int write_then_read_handshake(SSL* ssl) {
  // The first run reports success without reading, so the interrupted SSL_read goes on and calls
  // this function again.
  if (g_runs++ == 0) return 1;
  SSL_CONNECTION* s = tsrl_ssl_connection(ssl);
  // Without this mark the nested ssl_read_bytes would try to run the handshake function again. It
  // is cleared before returning so that later reads behave normally.
  tsrl_statem_set_in_handshake(s, 1);
  unsigned char buf[8];
  size_t n = 0;
  uint8_t rt = 0;
  // Asks for just the missing bytes: 5 at first, which the 4 gathered header bytes answer only in
  // part, and then 1 from the record.
  while (g_message.size() < 5 &&
         ssl->method->ssl_read_bytes(ssl, 22, &rt, buf, 5 - g_message.size(), 0, &n) == 1)
    g_message.insert(g_message.end(), buf, buf + n);
  tsrl_statem_set_in_handshake(s, 0);
  return -1;
}

TEST_F(Records, AHandshakeRunThatReadsNothingLeavesTheMessageWhole) {
  make_connection(tlsv1_3_client_method(), false);
  finish_handshake();
  // Lets SSL_read carry on after a handshake run instead of returning to ask for a retry.
  conn()->mode |= SSL_MODE_AUTO_RETRY;
  conn()->handshake_func = write_then_read_handshake;
  g_runs = 0;
  g_message.clear();
  // A type byte, a 3-byte length of 1 and a 1-byte body: the 4 header bytes are gathered and the
  // last stays in the record.
  feed_record(22, TLS1_2_VERSION, {24, 0, 0, 1, 0});
  unsigned char buf[8];
  EXPECT_EQ(SSL_read(ssl_, buf, sizeof(buf)), -1);
  EXPECT_EQ(g_runs, 2);
  EXPECT_EQ(g_message, (Bytes{24, 0, 0, 1, 0}));
}

TEST_F(Records, TlsThreeRefusesOtherRecordsInsideAHandshakeMessage) {
  make_connection(tlsv1_3_client_method(), false);
  finish_handshake();
  conn()->handshake_func = probe_handshake;
  // Only 2 of the 4 header bytes arrive, so the data record that follows falls inside an
  // unfinished message.
  feed_record(22, TLS1_2_VERSION, {4, 0});
  feed_record(23, TLS1_2_VERSION, {'x'});
  unsigned char buf[8];
  EXPECT_EQ(SSL_read(ssl_, buf, sizeof(buf)), -1);
  EXPECT_EQ(last_reason(), SSL_R_MIXED_HANDSHAKE_AND_NON_HANDSHAKE_DATA);
}

TEST_F(Records, EndOfFileIsAnErrorUnlessTheOptionSaysOtherwise) {
  {
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx, nullptr);
    // Both stay opt-in.
    EXPECT_EQ(ctx->options & (SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_ANTI_REPLAY), 0u);
    SSL_CTX_free(ctx);
  }
  tls12();
  EXPECT_EQ(conn()->options & (SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_ANTI_REPLAY), 0u);
  (void)BIO_shutdown_wr(peer_);
  unsigned char buf[8];
  // The peer has closed its writing side and state_.alert is still -1, so read_record reports a
  // clean end of file. With no close_notify before it, the connection treats that as truncation.
  EXPECT_EQ(SSL_read(ssl_, buf, sizeof(buf)), 0);
  EXPECT_EQ(SSL_get_error(ssl_, 0), SSL_ERROR_SSL);
  EXPECT_EQ(last_reason(), SSL_R_UNEXPECTED_EOF_WHILE_READING);
  // Only one direction was closed, so the alert can still reach the peer.
  EXPECT_EQ(sent(), plain_record(21, TLS1_2_VERSION, {2, 50}));

  tsrl::test::RecordTest::TearDown();
  ssl_ = nullptr;
  peer_ = nullptr;
  ctx_ = nullptr;
  tsrl::test::RecordTest::SetUp();
  tls12();
  conn()->options |= SSL_OP_IGNORE_UNEXPECTED_EOF;
  (void)BIO_shutdown_wr(peer_);
  EXPECT_EQ(SSL_read(ssl_, buf, sizeof(buf)), 0);
  EXPECT_EQ(SSL_get_error(ssl_, 0), SSL_ERROR_ZERO_RETURN);
  // With the option set, the end of the transport counts as if the peer's close_notify had
  // arrived.
  EXPECT_EQ(SSL_get_shutdown(ssl_), SSL_RECEIVED_SHUTDOWN);
  EXPECT_TRUE(sent().empty());
}

// A write the layer refused for good is not pending: repeating it fails again instead of
// reporting records written that never left.
TEST_F(Records, AFailedWriteIsNotReportedWrittenWhenRepeated) {
  tls12();
  // The connection's end of the pair is closed for writing: the layer fails the write for good.
  ASSERT_EQ(BIO_shutdown_wr(conn()->wbio), 1);
  const Bytes data = pattern(100);
  size_t written = 0;
  // A closed pair fails the write without asking for a retry, so flush_out returns a fatal result
  // and not RLAYER_RET_RETRY.
  EXPECT_LE(ssl3_write_bytes(ssl_, 23, data.data(), data.size(), &written), 0);
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_SSL);
  EXPECT_FALSE(rlayer_write_pending(&conn()->rlayer));
  // Reset so that the final check sees what the repeated call stores and not a leftover count.
  written = 0;
  EXPECT_LE(ssl3_write_bytes(ssl_, 23, data.data(), data.size(), &written), 0);
  EXPECT_EQ(written, 0u);
}

TEST_F(Records, AFatalLayerResultRaisesTheLayersAlert) {
  tls12();
  // Any value but -1 makes read_record report the closed transport as a fatal failure instead of
  // an end of file, and this is the alert the connection then fetches and sends.
  state_.alert = 20;
  (void)BIO_shutdown_wr(peer_);
  unsigned char buf[8];
  EXPECT_EQ(SSL_read(ssl_, buf, sizeof(buf)), -1);
  EXPECT_EQ(last_reason(), SSL_R_RECORD_LAYER_FAILURE);
  EXPECT_EQ(sent(), plain_record(21, TLS1_2_VERSION, {2, 20}));
}

TEST_F(Records, NewLayersAreUnprotectedForEitherRoleAndFreedWithTheConnection) {
  make_connection(TLS_method(), true);
  ASSERT_GE(state_.made.size(), 2u);
  // Setting up a connection may make layers more than once, so the last two are taken; the read
  // layer is made before the write layer.
  const auto& r = state_.made[state_.made.size() - 2];
  const auto& w = state_.made.back();
  EXPECT_EQ(r.direction, RLAYER_DIR_READ);
  EXPECT_EQ(w.direction, RLAYER_DIR_WRITE);
  EXPECT_EQ(r.level, RLAYER_LEVEL_NONE);
  EXPECT_EQ(w.version, TLS_ANY_VERSION);
  EXPECT_STREQ(SSL_rstate_string(ssl_), "RH");
  EXPECT_STREQ(SSL_rstate_string_long(ssl_), "read header");
  EXPECT_EQ(SSL_rstate_string(nullptr), nullptr);
  conn()->version = TLS1_2_VERSION;
  // One call has to reach both layers, since each keeps its own version.
  EXPECT_EQ(rlayer_set_protocol_version(conn()), 1);
  EXPECT_EQ(conn()->rlayer.rrl->version, TLS1_2_VERSION);
  EXPECT_EQ(conn()->rlayer.wrl->version, TLS1_2_VERSION);
}

}  // namespace

namespace {

class NoLayers : public tsrl::test::RecordTest {};

TEST_F(NoLayers, ReadsAndWritesWithoutLayersFail) {
  // make_connection insists on both layers, so they can only be taken away afterwards, by
  // rlayer_clear.
  make_connection(tlsv1_2_client_method(), false);
  finish_handshake();
  (void)rlayer_clear(&conn()->rlayer);
  unsigned char buf[4];
  EXPECT_EQ(SSL_read(ssl_, buf, sizeof(buf)), -1);
  EXPECT_EQ(SSL_get_error(ssl_, -1), SSL_ERROR_SSL);
  ERR_clear_error();
  // The failed read left the connection in its error state. Without this reset the write would
  // fail for that reason and not for the missing layer.
  tsrl_statem_clear(conn());
  finish_handshake();
  EXPECT_EQ(SSL_write(ssl_, "ab", 2), -1);
  EXPECT_EQ(tsrl::test::last_reason(), ERR_R_INTERNAL_ERROR);
}

}  // namespace
