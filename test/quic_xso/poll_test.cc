// SSL_poll in immediate mode over QUIC connection and stream objects against ngtcp2's echo
// server: refused requests and items, the events of streams and connections, and polling with
// and without handling events first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/timeval.h"
#include "quic_xso/xso_rig.h"

namespace tsrl::test {
namespace {

// A zero timeout asks for an immediate answer, the one kind of poll that SSL_poll performs here.
constexpr TimeVal kNow{0, 0};
constexpr uint64_t kStreamEvents =
    SSL_POLL_EVENT_R | SSL_POLL_EVENT_W | SSL_POLL_EVENT_ER | SSL_POLL_EVENT_EW;
constexpr uint64_t kConnEvents = SSL_POLL_EVENT_EC | SSL_POLL_EVENT_ECD | SSL_POLL_EVENT_ISB |
                                 SSL_POLL_EVENT_ISU | SSL_POLL_EVENT_OSB | SSL_POLL_EVENT_OSU;

// revents starts as junk, so a test that later finds 0 there knows that SSL_poll wrote it and did
// not merely leave it alone.
SSL_POLL_ITEM item(SSL* s, uint64_t events) {
  SSL_POLL_ITEM it{};
  it.desc.type = BIO_POLL_DESCRIPTOR_TYPE_SSL;
  it.desc.ssl = s;
  it.events = events;
  it.revents = 0xdead;
  return it;
}

class PollTest : public XsoRig {
 protected:
  // The events of one object, after a tick unless flags say otherwise.
  uint64_t poll1(SSL* s, uint64_t events, uint64_t flags = 0) {
    SSL_POLL_ITEM it = item(s, events);
    // Starts at a value one item cannot give, so a count that was never written shows up in the
    // check below.
    size_t n = 99;
    EXPECT_EQ(SSL_poll(&it, 1, sizeof(it), &kNow, flags, &n), 1);
    // The count covers items with some event set, not items examined, and a poll that finds
    // nothing still succeeds with a count of 0.
    EXPECT_EQ(n, it.revents != 0 ? 1u : 0u);
    return it.revents;
  }
};

// Covers a null timeout, which means waiting without limit, and the smallest nonzero one, so that
// a check of the seconds alone would not pass. The refusal still clears the count and the revents
// of each item, although both items would be writable.
TEST_F(PollTest, OnlyImmediatePollingIsDone) {
  ASSERT_NO_FATAL_FAILURE(make());
  const TimeVal one_us{0, 1};
  const TimeVal one_s{1, 0};
  for (const TimeVal* tv : {static_cast<const TimeVal*>(nullptr), &one_us, &one_s}) {
    SSL_POLL_ITEM items[2] = {item(ssl_, SSL_POLL_EVENT_W), item(ssl_, SSL_POLL_EVENT_W)};
    size_t n = 99;
    EXPECT_EQ(SSL_poll(items, 2, sizeof(items[0]), tv, 0, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(items[0].revents, 0u);
    EXPECT_EQ(items[1].revents, 0u);
    EXPECT_EQ(last_reason(), SSL_R_POLL_REQUEST_NOT_SUPPORTED);
    EXPECT_EQ(error_data(), "SSL_poll does not currently support blocking operation");
    ERR_clear_error();
  }
}

// Asks for all the events at once, to show that a connection which has only been created reports
// none of the connection events, not even room for new streams.
TEST_F(PollTest, ConnectionNotStartedIsOnlyWritable) {
  ASSERT_NO_FATAL_FAILURE(make());
  EXPECT_EQ(poll1(ssl_, kStreamEvents | kConnEvents), SSL_POLL_EVENT_W);
  EXPECT_EQ(poll1(ssl_, SSL_POLL_EVENT_R), 0u);
}

// A null object is skipped, not refused: its revents is cleared, it adds nothing to the count (2
// of 3 here), and the item after it is still polled.
TEST_F(PollTest, NullObjectsReportNothingBetweenOthers) {
  ASSERT_NO_FATAL_FAILURE(make());
  SSL_POLL_ITEM items[3] = {item(ssl_, SSL_POLL_EVENT_W), item(nullptr, SSL_POLL_EVENT_W),
                            item(ssl_, SSL_POLL_EVENT_W)};
  size_t n = 0;
  ASSERT_EQ(SSL_poll(items, 3, sizeof(items[0]), &kNow, 0, &n), 1);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(items[0].revents, SSL_POLL_EVENT_W);
  EXPECT_EQ(items[1].revents, 0u);
  EXPECT_EQ(items[2].revents, SSL_POLL_EVENT_W);
}

// Items before the refused one keep their results, the refused one gets the failure event, and
// those after it are cleared without being polled. The count takes in the failed item: one
// writable plus one failed makes 2.
TEST_F(PollTest, RefusedItemEndsThePoll) {
  ASSERT_NO_FATAL_FAILURE(make());
  SSL_CTX* tls_ctx = SSL_CTX_new_ex(nullptr, nullptr, TLS_client_method());
  ASSERT_NE(tls_ctx, nullptr);
  SSL* tls = SSL_new(tls_ctx);
  ASSERT_NE(tls, nullptr);
  struct Case {
    SSL_POLL_ITEM second;
    const char* text;
  };
  SSL_POLL_ITEM sock{};
  sock.desc.type = BIO_POLL_DESCRIPTOR_TYPE_SOCK_FD;
  sock.desc.value = 0;
  sock.events = SSL_POLL_EVENT_R;
  SSL_POLL_ITEM odd{};
  // The type number is part of the expected error text, so the two have to change together.
  odd.desc.type = 7;
  const Case cases[] = {
      {sock, "SSL_poll currently does not support polling sockets"},
      {item(tls, SSL_POLL_EVENT_R), "SSL_poll currently only supports QUIC SSL objects"},
      {odd, "SSL_poll does not support unknown poll descriptor type 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A stride larger than the item, as an application's own records give it.
    struct Wide {
      // With an extra field behind each item, stepping by the size of the item instead of the
      // given stride would land on extra and misread the second record.
      SSL_POLL_ITEM it;
      uint64_t extra;
    } items[3] = {
        {item(ssl_, SSL_POLL_EVENT_W), 1}, {c.second, 2}, {item(ssl_, SSL_POLL_EVENT_W), 3}};
    // Only the item built by item() starts with junk in revents; this gives the other two cases
    // the same start.
    items[1].it.revents = 0xdead;
    size_t n = 0;
    EXPECT_EQ(SSL_poll(&items[0].it, 3, sizeof(Wide), &kNow, 0, &n), 0);
    EXPECT_EQ(items[0].it.revents, SSL_POLL_EVENT_W);
    EXPECT_EQ(items[1].it.revents, SSL_POLL_EVENT_F);
    EXPECT_EQ(items[2].it.revents, 0u);
    // Shows that clearing the last item wrote to its revents and not to the application's field
    // behind it.
    EXPECT_EQ(items[2].extra, 3u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(last_reason(), SSL_R_POLL_REQUEST_NOT_SUPPORTED);
    EXPECT_EQ(error_data(), c.text);
    ERR_clear_error();
  }
  SSL_free(tls);
  SSL_CTX_free(tls_ctx);
}

// Follows one stream from writable only, through readable once the echo arrives, to no events at
// all when both directions are finished.
TEST_F(PollTest, StreamIsReadableUntilItsEndIsRead) {
  ASSERT_NO_FATAL_FAILURE(connect());
  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(poll1(s, kStreamEvents), SSL_POLL_EVENT_W);
  ASSERT_TRUE(write_all(s, "ping", SSL_WRITE_FLAG_CONCLUDE));
  EXPECT_EQ(poll1(s, SSL_POLL_EVENT_W), 0u);  // the FIN is given
  ASSERT_TRUE(run([&] { return poll1(s, SSL_POLL_EVENT_R) == SSL_POLL_EVENT_R; }));
  char buf[8];
  size_t r = 0;
  ASSERT_EQ(tsrl_quic_read(s, buf, sizeof(buf), &r), 1);
  ASSERT_EQ(std::string(buf, r), "ping");
  // The FIN may come later than the data, so the read is repeated until it reports the end. A read
  // that succeeds here would mean bytes beyond the four of the echo.
  ASSERT_TRUE(run([&] {
    if (tsrl_quic_read(s, buf, sizeof(buf), &r) == 1) ADD_FAILURE() << "more than was sent";
    return last_error(s) == SSL_ERROR_ZERO_RETURN;
  }));
  EXPECT_EQ(poll1(s, kStreamEvents), 0u);
  SSL_free(s);
}

TEST_F(PollTest, NoHandleEventsLeavesNewDataUnseen) {
  ASSERT_NO_FATAL_FAILURE(connect());
  size_t written = 0;
  ASSERT_EQ(tsrl_quic_write(ssl_, "later", 5, &written), 1);  // sent by the write's own tick
  // The echo reaches the pair without the connection reading it.
  for (int i = 0; i < 4 && server_->bytes_echoed() < 5; ++i) pump();
  ASSERT_EQ(server_->bytes_echoed(), 5u);
  pump();
  // The order of these two polls matters. With the flag, SSL_poll reports the state as it stands
  // and takes in nothing from the network; the plain poll after it ticks first, reads the echo and
  // sees the stream readable. Swapped, both would report R.
  EXPECT_EQ(poll1(ssl_, SSL_POLL_EVENT_R, SSL_POLL_FLAG_NO_HANDLE_EVENTS), 0u);
  EXPECT_EQ(poll1(ssl_, SSL_POLL_EVENT_R), SSL_POLL_EVENT_R);
}

TEST_F(PollTest, ResetsBothWaysAreExceptions) {
  ASSERT_NO_FATAL_FAILURE(connect());
  SSL* s = tsrl_quic_conn_stream_new(ssl_, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(write_all(s, "q"));
  // The round trip makes sure that the server knows stream 0 before it is told to stop and reset
  // it.
  ASSERT_EQ(read_all(s, 1), "q");
  EXPECT_EQ(poll1(s, SSL_POLL_EVENT_ER | SSL_POLL_EVENT_EW), 0u);
  // STOP_SENDING concerns our sending half and leads to EW; the reset ends the server's sending
  // half and leads to ER.
  ASSERT_EQ(server_->stop_sending(0, 5, now_), 0);
  ASSERT_EQ(server_->reset_stream(0, 6, now_), 0);
  ASSERT_TRUE(run([&] {
    return poll1(s, SSL_POLL_EVENT_ER | SSL_POLL_EVENT_EW) ==
           (SSL_POLL_EVENT_ER | SSL_POLL_EVENT_EW);
  }));
  // The channel answered the peer's request with a reset of its own, which the application did
  // not ask for: the write exception stays.
  EXPECT_EQ(tsrl_quic_stream_reset(s, nullptr, 0), 0);
  EXPECT_EQ(last_reason(), SSL_R_STREAM_RESET);
  ERR_clear_error();
  EXPECT_EQ(poll1(s, SSL_POLL_EVENT_ER | SSL_POLL_EVENT_EW), SSL_POLL_EVENT_ER | SSL_POLL_EVENT_EW);
  // Once the application has seen the reset, the read exception is retired.
  char buf[2];
  size_t r = 0;
  EXPECT_EQ(tsrl_quic_read(s, buf, sizeof(buf), &r), 0);
  EXPECT_EQ(last_reason(), SSL_R_STREAM_RESET);
  ERR_clear_error();
  // Only the read side has been reported to the application, so ER goes away while EW remains.
  EXPECT_EQ(poll1(s, SSL_POLL_EVENT_ER | SSL_POLL_EVENT_EW), SSL_POLL_EVENT_EW);
  SSL_free(s);
}

TEST_F(PollTest, ConnectionEvents) {
  EchoServerConfig cfg;
  // With no unidirectional credit from the server, OSU stays off, so the poll below shows OSB
  // alone.
  cfg.initial_max_streams_uni = 0;
  ASSERT_NO_FATAL_FAILURE(connect(cfg));
  // Set explicitly so that the server's streams are queued for accepting, which is what ISB and
  // ISU report.
  ASSERT_EQ(tsrl_quic_set_incoming_stream_policy(ssl_, SSL_INCOMING_STREAM_POLICY_ACCEPT, 0), 1);
  EXPECT_EQ(poll1(ssl_, kConnEvents), SSL_POLL_EVENT_OSB);
  ASSERT_GE(server_->open_stream(true, Bytes{'u'}, true, now_), 0);
  ASSERT_TRUE(run([&] { return poll1(ssl_, SSL_POLL_EVENT_ISU) == SSL_POLL_EVENT_ISU; }));
  // The stream has not been accepted, so ISU stays set from poll to poll.
  EXPECT_EQ(poll1(ssl_, kConnEvents), SSL_POLL_EVENT_ISU | SSL_POLL_EVENT_OSB);
  ASSERT_GE(server_->open_stream(false, Bytes{'b'}, true, now_), 0);
  ASSERT_TRUE(run([&] { return (poll1(ssl_, SSL_POLL_EVENT_ISB) & SSL_POLL_EVENT_ISB) != 0; }));
  server_->close(0, true, "", now_);
  ASSERT_TRUE(run([&] { return (poll1(ssl_, SSL_POLL_EVENT_EC) & SSL_POLL_EVENT_EC) != 0; }));
  // No stream can be opened on a closing connection, though the stream credit itself was never
  // used up.
  EXPECT_EQ(poll1(ssl_, SSL_POLL_EVENT_OSB), 0u);
  // ECD comes later than EC: it needs the connection to have finished terminating, hence the
  // explicit limit for this wait.
  ASSERT_TRUE(run([&] { return poll1(ssl_, SSL_POLL_EVENT_ECD) == SSL_POLL_EVENT_ECD; }, 60000));
}

}  // namespace
}  // namespace tsrl::test
