// SSL_poll over many QUIC streams of one connection, through public calls only, against the echo
// server; and its refusals (only immediate mode, only QUIC objects).
#include <gtest/gtest.h>

#include <vector>

#include "echo_rig.h"

namespace tsrl::test {
namespace {

constexpr int kReasonPollUnsupported = 418;

SSL_POLL_ITEM item(SSL* s, uint64_t events) {
  SSL_POLL_ITEM it{};
  it.desc.type = BIO_POLL_DESCRIPTOR_TYPE_SSL;
  it.desc.ssl = s;
  it.events = events;
  return it;
}

bool poll_now(std::vector<SSL_POLL_ITEM>& items, size_t* count, uint64_t flags = 0) {
  const TimeVal zero{0, 0};
  return SSL_poll(items.data(), items.size(), sizeof(SSL_POLL_ITEM), &zero, flags, count) == 1;
}

TEST_F(EchoApiTest, PollOverManyStreams) {
  start();
  ASSERT_EQ(SSL_set_default_stream_mode(conn(), SSL_DEFAULT_STREAM_MODE_NONE), 1);
  // A connection that has not started is only writable.
  std::vector<SSL_POLL_ITEM> items = {
      item(conn(), SSL_POLL_EVENT_W | SSL_POLL_EVENT_R | SSL_POLL_EVENT_OSB | SSL_POLL_EVENT_EC)};
  size_t count = 9;
  ASSERT_TRUE(poll_now(items, &count));
  EXPECT_EQ(items[0].revents, SSL_POLL_EVENT_W);
  EXPECT_EQ(count, 1u);
  ASSERT_TRUE(connect());
  constexpr int kStreams = 12;
  SSL* s[kStreams];
  Bytes data[kStreams], back[kStreams];
  items.clear();
  items.push_back(item(conn(), SSL_POLL_EVENT_ISB | SSL_POLL_EVENT_ISU | SSL_POLL_EVENT_OSB |
                                   SSL_POLL_EVENT_OSU | SSL_POLL_EVENT_EC));
  for (int i = 0; i < kStreams; ++i) {
    s[i] = SSL_new_stream(conn(), 0);
    ASSERT_NE(s[i], nullptr);
    data[i] = pattern(1000 + 3000 * i, 20 + i);
    size_t n = 0;
    ASSERT_EQ(SSL_write_ex2(s[i], data[i].data(), data[i].size(), SSL_WRITE_FLAG_CONCLUDE, &n), 1);
    items.push_back(
        item(s[i], SSL_POLL_EVENT_R | SSL_POLL_EVENT_W | SSL_POLL_EVENT_ER | SSL_POLL_EVENT_EW));
  }
  // A null object between the others is left at nothing.
  items.push_back(item(nullptr, SSL_POLL_EVENT_R));
  bool ended[kStreams] = {};
  int done = 0;
  ASSERT_TRUE(run([&] {
    size_t c = 0;
    if (!poll_now(items, &c)) return true;
    EXPECT_EQ(items.back().revents, 0u);
    // Only asked-for bits come back; the connection can open more streams.
    EXPECT_EQ(items[0].revents & ~items[0].events, 0u);
    for (int i = 0; i < kStreams; ++i) {
      const uint64_t rev = items[1 + i].revents;
      EXPECT_EQ(rev & (SSL_POLL_EVENT_ER | SSL_POLL_EVENT_EW), 0u);
      if (ended[i] || (rev & SSL_POLL_EVENT_R) == 0) continue;
      unsigned char buf[8192];
      size_t got = 0;
      while (SSL_read_ex(s[i], buf, sizeof(buf), &got) == 1)
        back[i].insert(back[i].end(), buf, buf + got);
      if (SSL_get_error(s[i], 0) == SSL_ERROR_ZERO_RETURN) {
        ended[i] = true;
        ++done;
      }
    }
    return done == kStreams;
  }));
  for (int i = 0; i < kStreams; ++i) EXPECT_EQ(back[i], data[i]) << i;
  // A stream whose end has been read is readable no more; with no tick nothing new shows up.
  ASSERT_TRUE(poll_now(items, &count, SSL_POLL_FLAG_NO_HANDLE_EVENTS));
  for (int i = 0; i < kStreams; ++i) EXPECT_EQ(items[1 + i].revents & SSL_POLL_EVENT_R, 0u) << i;
  EXPECT_NE(items[0].revents & SSL_POLL_EVENT_OSB, 0u);
  for (SSL* x : s) SSL_free(x);
}

TEST_F(EchoApiTest, PollRefusals) {
  start();
  ASSERT_TRUE(connect());
  std::vector<SSL_POLL_ITEM> items = {item(conn(), SSL_POLL_EVENT_OSB),
                                      item(conn(), SSL_POLL_EVENT_OSB),
                                      item(conn(), SSL_POLL_EVENT_OSB)};
  size_t count = 9;
  // Blocking polls: a null timeout and one of a microsecond.
  const TimeVal one{0, 1};
  for (const TimeVal* t : {static_cast<const TimeVal*>(nullptr), &one}) {
    items[0].revents = 77;
    EXPECT_EQ(SSL_poll(items.data(), items.size(), sizeof(SSL_POLL_ITEM), t, 0, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(items[0].revents, 0u);
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), kReasonPollUnsupported);
    ERR_clear_error();
  }
  // A socket descriptor as the second item: the first keeps its result, the second fails, the
  // third is cleared.
  items[1].desc.type = BIO_POLL_DESCRIPTOR_TYPE_SOCK_FD;
  const TimeVal zero{0, 0};
  items[2].revents = 77;
  EXPECT_EQ(SSL_poll(items.data(), items.size(), sizeof(SSL_POLL_ITEM), &zero, 0, &count), 0);
  EXPECT_EQ(items[0].revents, SSL_POLL_EVENT_OSB);
  EXPECT_EQ(items[1].revents, SSL_POLL_EVENT_F);
  EXPECT_EQ(items[2].revents, 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), kReasonPollUnsupported);
  ERR_clear_error();
  // A TLS connection is not a QUIC object.
  SSL_CTX* tls_ctx = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(tls_ctx, nullptr);
  SSL* tls = SSL_new(tls_ctx);
  ASSERT_NE(tls, nullptr);
  items = {item(tls, SSL_POLL_EVENT_R)};
  EXPECT_EQ(SSL_poll(items.data(), items.size(), sizeof(SSL_POLL_ITEM), &zero, 0, &count), 0);
  EXPECT_EQ(items[0].revents, SSL_POLL_EVENT_F);
  ERR_clear_error();
  SSL_free(tls);
  SSL_CTX_free(tls_ctx);
}

}  // namespace
}  // namespace tsrl::test
