// The QUIC client through public calls only against ngtcp2's echo server in process: the default
// stream, streams opened and accepted, the incoming-stream policy, FIN, reset and STOP_SENDING
// both ways, stream limits, polling, the error classes, shutdown and freeing with data in flight.
#include <gtest/gtest.h>

#include <map>

#include "echo_rig.h"

namespace tsrl::test {
namespace {

constexpr int kReasonProtocolShutdown = 207, kReasonNoStream = 355, kReasonStreamFinished = 365,
              kReasonStreamRecvOnly = 366, kReasonStreamReset = 375, kReasonStreamSendOnly = 379,
              kReasonStreamCountLimited = 411, kReasonUnsupportedWriteFlag = 412,
              kReasonBadWriteRetry = 127, kReasonPollUnsupported = 418;

int reason_of(unsigned long e) { return ERR_GET_REASON(e); }

TEST_F(EchoApiTest, DefaultStreamCarriesPlainReadAndWrite) {
  start();
  ASSERT_TRUE(connect());
  EXPECT_EQ(SSL_get_stream_type(conn()), SSL_STREAM_TYPE_BIDI);
  const Bytes data = pattern(100000, 1);
  Bytes back;
  ASSERT_TRUE(echo(conn(), data, &back));
  EXPECT_EQ(back, data);
  EXPECT_EQ(SSL_get_stream_id(conn()), 0u);
  EXPECT_EQ(SSL_is_stream_local(conn()), 1);
  // The end of the stream is reported every time it is read.
  unsigned char b[8];
  size_t got = 0;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(SSL_read_ex(conn(), b, sizeof(b), &got), 0);
    EXPECT_EQ(SSL_get_error(conn(), 0), SSL_ERROR_ZERO_RETURN);
  }
  EXPECT_EQ(SSL_get_stream_read_state(conn()), SSL_STREAM_STATE_FINISHED);
  // The default stream stays; its mode can no longer change.
  EXPECT_EQ(SSL_set_default_stream_mode(conn(), SSL_DEFAULT_STREAM_MODE_AUTO_UNI), 0);
  ERR_clear_error();
}

struct DefaultModeCase {
  uint32_t mode;
  bool writes;
  uint64_t id;
  int type;
};

TEST_F(EchoApiTest, DefaultStreamModes) {
  const DefaultModeCase cases[] = {
      {SSL_DEFAULT_STREAM_MODE_AUTO_BIDI, true, 0, SSL_STREAM_TYPE_BIDI},
      {SSL_DEFAULT_STREAM_MODE_AUTO_UNI, true, 2, SSL_STREAM_TYPE_WRITE},
      {SSL_DEFAULT_STREAM_MODE_NONE, false, 0, SSL_STREAM_TYPE_NONE}};
  for (const DefaultModeCase& c : cases) {
    SCOPED_TRACE(c.mode);
    start();
    ASSERT_EQ(SSL_set_default_stream_mode(conn(), c.mode), 1);
    ASSERT_TRUE(connect());
    size_t n = 0;
    ERR_clear_error();
    EXPECT_EQ(SSL_write_ex(conn(), "abc", 3, &n), c.writes ? 1 : 0);
    if (c.writes) {
      EXPECT_EQ(SSL_get_stream_id(conn()), c.id);
      EXPECT_EQ(SSL_get_stream_type(conn()), c.type);
    } else {
      EXPECT_EQ(SSL_get_error(conn(), 0), SSL_ERROR_SSL);
      EXPECT_EQ(reason_of(ERR_peek_last_error()), kReasonNoStream);
      EXPECT_EQ(SSL_get_stream_type(conn()), SSL_STREAM_TYPE_NONE);
    }
    if (c.mode == SSL_DEFAULT_STREAM_MODE_AUTO_UNI) {
      // Our own one-way stream cannot be read.
      unsigned char b[4];
      EXPECT_EQ(SSL_read_ex(conn(), b, sizeof(b), &n), 0);
      EXPECT_EQ(SSL_get_error(conn(), 0), SSL_ERROR_SSL);
      EXPECT_EQ(reason_of(ERR_peek_last_error()), kReasonStreamSendOnly);
      EXPECT_EQ(SSL_get_stream_read_state(conn()), SSL_STREAM_STATE_WRONG_DIR);
    }
    ERR_clear_error();
    pair_.stop();
  }
}

TEST_F(EchoApiTest, OpenedStreamsEchoSideBySide) {
  start();
  ASSERT_TRUE(connect());
  SSL* s[4];
  Bytes data[4], back[4];
  for (int i = 0; i < 4; ++i) {
    s[i] = SSL_new_stream(conn(), 0);
    ASSERT_NE(s[i], nullptr);
    EXPECT_EQ(SSL_get_stream_id(s[i]), 4u * i);
    EXPECT_EQ(SSL_is_stream_local(s[i]), 1);
    EXPECT_EQ(SSL_get0_connection(s[i]), conn());
    EXPECT_EQ(SSL_is_connection(s[i]), 0);
    data[i] = pattern(30000 * (i + 1) + i, 10 + i);
  }
  // An explicit stream ends the automatic default stream.
  size_t n = 0;
  EXPECT_EQ(SSL_write_ex(conn(), "x", 1, &n), 0);
  EXPECT_EQ(reason_of(ERR_peek_last_error()), kReasonNoStream);
  ERR_clear_error();
  size_t sent[4] = {}, done = 0;
  bool fin[4] = {}, ended[4] = {};
  ASSERT_TRUE(run([&] {
    unsigned char buf[8192];
    for (int i = 0; i < 4; ++i) {
      size_t w = 0;
      if (sent[i] < data[i].size() &&
          SSL_write_ex(s[i], data[i].data() + sent[i], data[i].size() - sent[i], &w) == 1)
        sent[i] += w;
      if (sent[i] == data[i].size() && !fin[i]) fin[i] = SSL_stream_conclude(s[i], 0) == 1;
      size_t got = 0;
      while (!ended[i] && SSL_read_ex(s[i], buf, sizeof(buf), &got) == 1)
        back[i].insert(back[i].end(), buf, buf + got);
      if (!ended[i] && SSL_get_error(s[i], 0) == SSL_ERROR_ZERO_RETURN) {
        ended[i] = true;
        ++done;
      }
    }
    return done == 4;
  }));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(back[i], data[i]) << i;
    EXPECT_EQ(SSL_get_stream_write_state(s[i]), SSL_STREAM_STATE_FINISHED);
    // A FIN given once cannot be given again, nor data after it.
    EXPECT_EQ(SSL_write_ex(s[i], "y", 1, &n), 0);
    EXPECT_EQ(reason_of(ERR_peek_last_error()), kReasonStreamFinished);
    ERR_clear_error();
    SSL_free(s[i]);
  }
}

TEST_F(EchoApiTest, WriteFlagsAndConclude) {
  start();
  ASSERT_TRUE(connect());
  SSL* s = SSL_new_stream(conn(), 0);
  ASSERT_NE(s, nullptr);
  size_t n = 0;
  EXPECT_EQ(SSL_write_ex2(s, "ab", 2, 2, &n), 0);
  EXPECT_EQ(reason_of(ERR_peek_last_error()), kReasonUnsupportedWriteFlag);
  ERR_clear_error();
  ASSERT_EQ(SSL_write_ex2(s, "ab", 2, SSL_WRITE_FLAG_CONCLUDE, &n), 1);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(SSL_write_ex(s, "c", 1, &n), 0);
  EXPECT_EQ(reason_of(ERR_peek_last_error()), kReasonStreamFinished);
  ERR_clear_error();
  Bytes back;
  ASSERT_TRUE(run([&] {
    unsigned char b[16];
    size_t got = 0;
    while (SSL_read_ex(s, b, sizeof(b), &got) == 1) back.insert(back.end(), b, b + got);
    return SSL_get_error(s, 0) == SSL_ERROR_ZERO_RETURN;
  }));
  EXPECT_EQ(std::string(back.begin(), back.end()), "ab");
  SSL_free(s);
}

TEST_F(EchoApiTest, AcceptedStreamsAndTheirPolicy) {
  start();
  ASSERT_EQ(SSL_set_default_stream_mode(conn(), SSL_DEFAULT_STREAM_MODE_NONE), 1);
  ASSERT_TRUE(connect());
  // Nothing waits: a non-blocking accept gives none and records nothing.
  ERR_clear_error();
  EXPECT_EQ(SSL_accept_stream(conn(), 0), nullptr);
  EXPECT_EQ(ERR_peek_error(), 0u);
  const Bytes bidi_data = pattern(5000, 2), uni_data = pattern(7000, 3);
  const int64_t bidi = pair_.server().open_stream(false, bidi_data, true, real_ns());
  const int64_t uni = pair_.server().open_stream(true, uni_data, true, real_ns());
  ASSERT_EQ(bidi, 1);
  ASSERT_EQ(uni, 3);
  ASSERT_TRUE(run([&] { return SSL_get_accept_stream_queue_len(conn()) == 2; }));
  SSL* a = SSL_accept_stream(conn(), SSL_ACCEPT_STREAM_NO_BLOCK);
  SSL* b = SSL_accept_stream(conn(), SSL_ACCEPT_STREAM_NO_BLOCK);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SSL_get_accept_stream_queue_len(conn()), 0u);
  EXPECT_EQ(SSL_get_stream_id(a), 1u);
  EXPECT_EQ(SSL_get_stream_type(a), SSL_STREAM_TYPE_BIDI);
  EXPECT_EQ(SSL_is_stream_local(a), 0);
  EXPECT_EQ(SSL_get_stream_id(b), 3u);
  EXPECT_EQ(SSL_get_stream_type(b), SSL_STREAM_TYPE_READ);
  EXPECT_EQ(SSL_get_stream_write_state(b), SSL_STREAM_STATE_WRONG_DIR);
  size_t n = 0;
  EXPECT_EQ(SSL_write_ex(b, "z", 1, &n), 0);
  EXPECT_EQ(reason_of(ERR_peek_last_error()), kReasonStreamRecvOnly);
  ERR_clear_error();
  Bytes got_a, got_b;
  ASSERT_TRUE(run([&] {
    unsigned char buf[4096];
    size_t got = 0;
    while (SSL_read_ex(a, buf, sizeof(buf), &got) == 1) got_a.insert(got_a.end(), buf, buf + got);
    const bool a_end = SSL_get_error(a, 0) == SSL_ERROR_ZERO_RETURN;
    while (SSL_read_ex(b, buf, sizeof(buf), &got) == 1) got_b.insert(got_b.end(), buf, buf + got);
    return a_end && SSL_get_error(b, 0) == SSL_ERROR_ZERO_RETURN;
  }));
  EXPECT_EQ(got_a, bidi_data);
  EXPECT_EQ(got_b, uni_data);
  SSL_free(a);
  SSL_free(b);

  // Rejection: the peer's next stream is refused with our code, and accepting is refused.
  ASSERT_EQ(SSL_set_incoming_stream_policy(conn(), SSL_INCOMING_STREAM_POLICY_REJECT, 77), 1);
  EXPECT_EQ(SSL_set_incoming_stream_policy(conn(), 3, 0), 0);
  ERR_clear_error();
  const int64_t refused = pair_.server().open_stream(false, pattern(100, 4), true, real_ns());
  ASSERT_EQ(refused, 5);
  ASSERT_TRUE(run([&] { return pair_.server().close_codes().count(refused) == 1; }));
  EXPECT_EQ(pair_.server().close_codes().at(refused), 77u);
  EXPECT_EQ(SSL_accept_stream(conn(), SSL_ACCEPT_STREAM_NO_BLOCK), nullptr);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()),
            ERR_GET_REASON(ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
  ERR_clear_error();
}

TEST_F(EchoApiTest, AutomaticPolicyRejectsOnceADefaultStreamExists) {
  start();
  ASSERT_TRUE(connect());
  size_t n = 0;
  ASSERT_EQ(SSL_write_ex(conn(), "q", 1, &n), 1);  // the default stream, id 0
  const int64_t id = pair_.server().open_stream(false, pattern(10, 5), true, real_ns());
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(run([&] { return pair_.server().close_codes().count(id) == 1; }));
  EXPECT_EQ(SSL_accept_stream(conn(), SSL_ACCEPT_STREAM_NO_BLOCK), nullptr);
  EXPECT_NE(ERR_peek_last_error(), 0u);
  ERR_clear_error();
}

TEST_F(EchoApiTest, PeerFirstStreamBecomesTheDefaultStream) {
  start();
  ASSERT_TRUE(connect());
  const Bytes data = pattern(3000, 6);
  ASSERT_EQ(pair_.server().open_stream(false, data, true, real_ns()), 1);
  Bytes back;
  ASSERT_TRUE(run([&] {
    unsigned char buf[1024];
    size_t got = 0;
    while (SSL_read_ex(conn(), buf, sizeof(buf), &got) == 1)
      back.insert(back.end(), buf, buf + got);
    return SSL_get_error(conn(), 0) == SSL_ERROR_ZERO_RETURN;
  }));
  EXPECT_EQ(back, data);
  EXPECT_EQ(SSL_get_stream_id(conn()), 1u);
  EXPECT_EQ(SSL_is_stream_local(conn()), 0);
  EXPECT_EQ(SSL_set_default_stream_mode(conn(), SSL_DEFAULT_STREAM_MODE_NONE), 0);
  ERR_clear_error();
}

TEST_F(EchoApiTest, ResetAndStopSendingBothWays) {
  start();
  ASSERT_TRUE(connect());
  // Ours: RESET_STREAM with our code reaches the server.
  SSL* r = SSL_new_stream(conn(), 0);
  ASSERT_NE(r, nullptr);
  size_t n = 0;
  ASSERT_EQ(SSL_write_ex(r, "hello", 5, &n), 1);
  SSL_STREAM_RESET_ARGS args{};
  args.quic_error_code = 11;
  ASSERT_EQ(SSL_stream_reset(r, &args, sizeof(args)), 1);
  const int64_t rid = static_cast<int64_t>(SSL_get_stream_id(r));
  ASSERT_TRUE(run([&] { return pair_.server().resets_received().count(rid) == 1; }));
  EXPECT_EQ(pair_.server().resets_received().at(rid), 11u);
  EXPECT_EQ(SSL_get_stream_write_state(r), SSL_STREAM_STATE_RESET_LOCAL);
  uint64_t code = 0;
  EXPECT_EQ(SSL_get_stream_write_error_code(r, &code), 1);
  EXPECT_EQ(code, 11u);
  EXPECT_EQ(SSL_write_ex(r, "x", 1, &n), 0);
  EXPECT_EQ(reason_of(ERR_peek_last_error()), kReasonStreamReset);
  ERR_clear_error();

  // The server's RESET_STREAM: the read fails with the peer's code.
  SSL* p = SSL_new_stream(conn(), 0);
  ASSERT_NE(p, nullptr);
  const int64_t pid = static_cast<int64_t>(SSL_get_stream_id(p));
  Bytes echoed;
  ASSERT_TRUE(echo(p, {'p', 'i', 'n', 'g'}, &echoed, false));
  ASSERT_EQ(pair_.server().reset_stream(pid, 22, real_ns()), 0);
  ASSERT_TRUE(run([&] { return SSL_get_stream_read_state(p) == SSL_STREAM_STATE_RESET_REMOTE; }));
  unsigned char b[16];
  size_t got = 0;
  while (SSL_read_ex(p, b, sizeof(b), &got) == 1) {
  }
  EXPECT_EQ(SSL_get_error(p, 0), SSL_ERROR_SSL);
  EXPECT_EQ(reason_of(ERR_peek_last_error()), kReasonStreamReset);
  ERR_clear_error();
  EXPECT_EQ(SSL_get_stream_read_error_code(p, &code), 1);
  EXPECT_EQ(code, 22u);

  // The server's STOP_SENDING: the write side reports the peer's code.
  ASSERT_EQ(pair_.server().stop_sending(pid, 33, real_ns()), 0);
  ASSERT_TRUE(run([&] { return SSL_get_stream_write_state(p) == SSL_STREAM_STATE_RESET_REMOTE; }));
  EXPECT_EQ(SSL_get_stream_write_error_code(p, &code), 1);
  EXPECT_EQ(code, 33u);
  SSL_free(p);
  SSL_free(r);

  // Ours by freeing: a stream object freed with both parts open stops the peer's sending and
  // resets ours, both with code 0.
  SSL* f = SSL_new_stream(conn(), 0);
  ASSERT_NE(f, nullptr);
  const int64_t fid = static_cast<int64_t>(SSL_get_stream_id(f));
  ASSERT_EQ(SSL_write_ex(f, "data in flight", 14, &n), 1);
  SSL_free(f);
  ASSERT_TRUE(run([&] {
    return pair_.server().close_codes().count(fid) == 1 &&
           pair_.server().resets_received().count(fid) == 1;
  }));
  EXPECT_EQ(pair_.server().close_codes().at(fid), 0u);
  EXPECT_EQ(pair_.server().resets_received().at(fid), 0u);
}

TEST_F(EchoApiTest, StreamLimitOfThePeer) {
  EchoServerConfig cfg;
  cfg.initial_max_streams_bidi = 2;
  start(cfg);
  ASSERT_EQ(SSL_set_default_stream_mode(conn(), SSL_DEFAULT_STREAM_MODE_NONE), 1);
  ASSERT_TRUE(connect());
  ASSERT_TRUE(run([&] {
    uint64_t v = 0;
    return SSL_get_value_uint(conn(), SSL_VALUE_CLASS_GENERIC,
                              SSL_VALUE_QUIC_STREAM_BIDI_LOCAL_AVAIL, &v) == 1 &&
           v == 2;
  }));
  SSL* s1 = SSL_new_stream(conn(), 0);
  SSL* s2 = SSL_new_stream(conn(), 0);
  ASSERT_NE(s1, nullptr);
  ASSERT_NE(s2, nullptr);
  uint64_t avail = 9;
  ASSERT_EQ(SSL_get_value_uint(conn(), SSL_VALUE_CLASS_GENERIC,
                               SSL_VALUE_QUIC_STREAM_BIDI_LOCAL_AVAIL, &avail),
            1);
  EXPECT_EQ(avail, 0u);
  ERR_clear_error();
  EXPECT_EQ(SSL_new_stream(conn(), SSL_STREAM_FLAG_NO_BLOCK), nullptr);
  EXPECT_EQ(reason_of(ERR_peek_last_error()), kReasonStreamCountLimited);
  ERR_clear_error();
  // Non-blocking without the flag: refused the same way.
  EXPECT_EQ(SSL_new_stream(conn(), 0), nullptr);
  EXPECT_EQ(reason_of(ERR_peek_last_error()), kReasonStreamCountLimited);
  ERR_clear_error();
  // Finishing one stream both ways gives the credit back (the server raises its limit).
  Bytes back;
  ASSERT_TRUE(echo(s1, pattern(1000, 7), &back));
  SSL_free(s1);
  SSL* s3 = nullptr;
  ASSERT_TRUE(run([&] {
    s3 = SSL_new_stream(conn(), SSL_STREAM_FLAG_NO_BLOCK);
    ERR_clear_error();
    return s3 != nullptr;
  }));
  EXPECT_EQ(SSL_get_stream_id(s3), 8u);
  // Limited again; going ahead regardless of the limit makes the stream all the same.
  EXPECT_EQ(SSL_new_stream(conn(), SSL_STREAM_FLAG_NO_BLOCK), nullptr);
  ERR_clear_error();
  SSL* ahead = SSL_new_stream(conn(), SSL_STREAM_FLAG_ADVANCE);
  ASSERT_NE(ahead, nullptr);
  EXPECT_EQ(SSL_get_stream_id(ahead), 12u);
  SSL_free(ahead);
  SSL_free(s3);
  SSL_free(s2);
}

TEST_F(EchoApiTest, ErrorClasses) {
  start();
  unsigned char b[16];
  size_t n = 0;
  // Before the handshake ends a non-blocking read wants to read.
  EXPECT_EQ(SSL_read_ex(conn(), b, sizeof(b), &n), 0);
  EXPECT_EQ(SSL_get_error(conn(), 0), SSL_ERROR_WANT_READ);
  EXPECT_EQ(SSL_want(conn()), 3);  // reading
  ASSERT_TRUE(connect());
  EXPECT_EQ(SSL_get_error(conn(), 1), SSL_ERROR_NONE);
  // A server stream limited to 16 KiB of credit: an all-or-nothing write of more wants to
  // write, a retry with another buffer is refused, the same one goes through in the end.
  pair_.stop();
  EchoServerConfig cfg;
  cfg.initial_max_stream_data_bidi_remote = 16384;
  start(cfg);
  ASSERT_TRUE(connect());
  SSL* s = SSL_new_stream(conn(), 0);
  ASSERT_NE(s, nullptr);
  const Bytes big = pattern(200000, 8);
  const Bytes other = big;
  ASSERT_EQ(SSL_write_ex(s, big.data(), big.size(), &n), 0);
  EXPECT_EQ(SSL_get_error(s, 0), SSL_ERROR_WANT_WRITE);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SSL_write_ex(s, other.data(), other.size(), &n), 0);
  EXPECT_EQ(SSL_get_error(s, 0), SSL_ERROR_SSL);
  EXPECT_EQ(reason_of(ERR_peek_last_error()), kReasonBadWriteRetry);
  ERR_clear_error();
  Bytes back;
  size_t written = 0;
  ASSERT_TRUE(run([&] {
    unsigned char buf[16384];
    size_t got = 0;
    while (SSL_read_ex(s, buf, sizeof(buf), &got) == 1) back.insert(back.end(), buf, buf + got);
    if (written == 0 && SSL_write_ex(s, big.data(), big.size(), &written) != 1) {
      EXPECT_EQ(SSL_get_error(s, 0), SSL_ERROR_WANT_WRITE);
    }
    return written == big.size() && back.size() == big.size();
  }));
  EXPECT_EQ(back, big);
  // Partial writes: each call takes what fits.
  SSL_set_mode(s, SSL_MODE_ENABLE_PARTIAL_WRITE);
  ASSERT_EQ(SSL_write_ex(s, big.data(), big.size(), &n), 1);
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, big.size());
  SSL_free(s);
  // After a close of the peer every call fails as an SSL failure.
  pair_.server().close(5, true, "bye", real_ns());
  ASSERT_TRUE(run([&] { return SSL_get_shutdown(conn()) != 0; }));
  EXPECT_EQ(SSL_read_ex(conn(), b, sizeof(b), &n), 0);
  EXPECT_EQ(SSL_get_error(conn(), 0), SSL_ERROR_SSL);
  ERR_clear_error();
  EXPECT_EQ(SSL_new_stream(conn(), 0), nullptr);
  EXPECT_EQ(reason_of(ERR_peek_last_error()), kReasonProtocolShutdown);
  ERR_clear_error();
  SSL_CONN_CLOSE_INFO info{};
  ASSERT_EQ(SSL_get_conn_close_info(conn(), &info, sizeof(info)), 1);
  EXPECT_EQ(info.error_code, 5u);
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(std::string(info.reason, info.reason_len), "bye");
}

TEST_F(EchoApiTest, ShutdownWithoutAndWithWaiting) {
  // No round trip first: the first close goes out straight after the handshake, before it is
  // confirmed, when the server has dropped its Handshake keys, and must reach it all the same.
  const auto new_stream = [&]() -> SSL* {
    SSL* s = SSL_new_stream(conn(), 0);
    if (s != nullptr) SSL_set_mode(s, SSL_MODE_ENABLE_PARTIAL_WRITE);
    return s;
  };
  // Without waiting for the flush: the first call closes at once and returns 0, later ones 1.
  start();
  ASSERT_TRUE(connect());
  SSL* s = new_stream();
  ASSERT_NE(s, nullptr);
  size_t n = 0;
  const Bytes data = pattern(300000, 9);
  ASSERT_EQ(SSL_write_ex(s, data.data(), data.size(), &n), 1);
  SSL_SHUTDOWN_EX_ARGS args{};
  args.quic_error_code = 42;
  args.quic_reason = "app done";
  EXPECT_EQ(SSL_shutdown_ex(conn(), SSL_SHUTDOWN_FLAG_NO_BLOCK | SSL_SHUTDOWN_FLAG_NO_STREAM_FLUSH,
                            &args, sizeof(args)),
            0);
  EXPECT_EQ(SSL_write_ex(s, "x", 1, &n), 0);
  EXPECT_EQ(reason_of(ERR_peek_last_error()), kReasonProtocolShutdown);
  ERR_clear_error();
  ASSERT_TRUE(run([&] {
    return SSL_shutdown_ex(conn(), SSL_SHUTDOWN_FLAG_NO_BLOCK | SSL_SHUTDOWN_FLAG_NO_STREAM_FLUSH,
                           &args, sizeof(args)) == 1;
  }));
  EXPECT_TRUE(pair_.server().peer_close().received);
  EXPECT_TRUE(pair_.server().peer_close().application);
  EXPECT_EQ(pair_.server().peer_close().code, 42u);
  EXPECT_EQ(pair_.server().peer_close().reason, "app done");
  SSL_CONN_CLOSE_INFO info{};
  ASSERT_EQ(SSL_get_conn_close_info(conn(), &info, sizeof(info)), 1);
  EXPECT_EQ(info.flags, SSL_CONN_CLOSE_FLAG_LOCAL);
  EXPECT_EQ(info.error_code, 42u);
  SSL_free(s);

  // With the flush: what was written has all reached the server before the close goes out.
  start();
  ASSERT_TRUE(connect());
  s = new_stream();
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(SSL_write_ex(s, data.data(), data.size(), &n), 1);
  const size_t sent = n;
  ASSERT_TRUE(
      run([&] { return SSL_shutdown_ex(conn(), SSL_SHUTDOWN_FLAG_NO_BLOCK, nullptr, 0) == 1; }));
  EXPECT_TRUE(pair_.server().peer_close().received);
  EXPECT_EQ(pair_.server().bytes_received(), sent);
  EXPECT_EQ(pair_.server().peer_close().code, 0u);
  SSL_free(s);

  // Waiting for the peer: nothing is closed until the server closes.
  start();
  ASSERT_TRUE(connect());
  EXPECT_EQ(SSL_shutdown_ex(conn(), SSL_SHUTDOWN_FLAG_WAIT_PEER, nullptr, 0), 0);
  ASSERT_FALSE(
      run([&] { return pair_.server().peer_close().received; }, std::chrono::milliseconds(200)));
  pair_.server().close(7, true, "server done", real_ns());
  ASSERT_TRUE(
      run([&] { return SSL_shutdown_ex(conn(), SSL_SHUTDOWN_FLAG_WAIT_PEER, nullptr, 0) == 1; }));
  ASSERT_EQ(SSL_get_conn_close_info(conn(), &info, sizeof(info)), 1);
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(info.error_code, 7u);
  // Once terminated, another shutdown returns 1 at once.
  EXPECT_EQ(SSL_shutdown_ex(conn(), 0, nullptr, 0), 1);
}

TEST_F(EchoApiTest, FreeingWithDataInFlight) {
  // The connection first, its streams after (they keep it alive), then the reverse.
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order);
    start();
    ASSERT_EQ(SSL_set_default_stream_mode(conn(), SSL_DEFAULT_STREAM_MODE_NONE), 1);
    ASSERT_TRUE(connect());
    SSL* s[3];
    const Bytes data = pattern(150000, 12);
    for (SSL*& x : s) {
      x = SSL_new_stream(conn(), 0);
      ASSERT_NE(x, nullptr);
      SSL_set_mode(x, SSL_MODE_ENABLE_PARTIAL_WRITE);
      size_t n = 0;
      ASSERT_EQ(SSL_write_ex(x, data.data(), data.size(), &n), 1);
    }
    run([&] { return pair_.server().bytes_echoed() > 0; });
    if (order == 0) {
      pair_.stop();  // frees the connection object
      for (SSL* x : s) SSL_free(x);
    } else {
      for (SSL* x : s) SSL_free(x);
      pair_.stop();
    }
  }
}

TEST_F(EchoApiTest, AcceptAndServerRoleAreRefused) {
  start();
  EXPECT_LE(SSL_accept(conn()), 0);
  EXPECT_NE(ERR_peek_last_error(), 0u);
  ERR_clear_error();
  // A connection turned to the accepting role does not start.
  SSL_set_accept_state(conn());
  EXPECT_LE(SSL_do_handshake(conn()), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), ERR_GET_REASON(ERR_R_PASSED_INVALID_ARGUMENT));
  ERR_clear_error();
  SSL_set_connect_state(conn());
  EXPECT_TRUE(connect());
}

}  // namespace
}  // namespace tsrl::test
