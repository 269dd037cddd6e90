// The datagram socket BIO on loopback UDP: replies to the last sender, sockets connected
// beforehand, the MTU and time-out controls, the receive time-out shortened for the caller's
// timer, one-message send batches (empty datagrams among them), receive batches that take what
// is queued without waiting, datagram connect BIOs, and its answers without an interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "internal/bsd_socket.h"
#include "internal/timer.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::SocketTest;
namespace net = tsrl::net;

// Same endpoint: family, port and address (the length byte is the socket library's).
bool same_endpoint(const void* a, const void* b) {
  return std::memcmp(static_cast<const unsigned char*>(a) + 1,
                     static_cast<const unsigned char*>(b) + 1, 15) == 0;
}

class DgramTest : public SocketTest {
 protected:
  // A UDP socket bound to a free loopback port.
  int udp(uint16_t* port) {
    const int s = BIO_socket(2, 2, 17, 0);
    BIO_ADDR* a = loopback(0);
    EXPECT_EQ(BIO_listen(s, a, 0), 1);
    BIO_ADDR_free(a);
    *port = local_port(s);
    return s;
  }
  // Two datagram BIOs over such sockets, b sending to a.
  void sender_and_receiver(uint16_t* pa, uint16_t* pb, BIO** a, BIO** b) {
    *a = BIO_new_dgram(udp(pa), BIO_CLOSE);
    *b = BIO_new_dgram(udp(pb), BIO_CLOSE);
    ASSERT_NE(*a, nullptr);
    ASSERT_NE(*b, nullptr);
  }
  static time_t now() { return static_cast<time_t>(tsrl_time_now() / 1000000000u); }
  static net::Timeval tv(int32_t sec, int32_t usec) { return net::Timeval{sec, usec}; }
};

TEST_F(DgramTest, UnconnectedBioRepliesToItsSender) {
  uint16_t pa = 0, pb = 0;
  BIO *a = nullptr, *b = nullptr;
  ASSERT_NO_FATAL_FAILURE(sender_and_receiver(&pa, &pb, &a, &b));
  BIO_ADDR* to_a = loopback(pa);
  EXPECT_EQ(BIO_dgram_set_peer(b, to_a), 1);
  ASSERT_EQ(BIO_write(b, "hello", 5), 5);

  char buf[64];
  ASSERT_EQ(BIO_socket_wait(BIO_get_fd(a, nullptr), 1, now() + 5), 1);
  // Peek mode leaves the datagram queued.
  EXPECT_EQ(BIO_ctrl(a, BIO_CTRL_DGRAM_SET_PEEK_MODE, 1, nullptr), 1);
  EXPECT_EQ(BIO_read(a, buf, sizeof buf), 5);
  EXPECT_EQ(BIO_ctrl(a, BIO_CTRL_DGRAM_SET_PEEK_MODE, 0, nullptr), 1);
  EXPECT_EQ(BIO_read(a, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  unsigned char peer[16];
  EXPECT_EQ(BIO_dgram_get_peer(a, peer), 16);
  BIO_ADDR* from_b = loopback(pb);
  EXPECT_TRUE(same_endpoint(peer, from_b));
  EXPECT_EQ(BIO_ctrl(a, BIO_CTRL_DGRAM_GET_PEER, 4, peer), 4);

  ASSERT_EQ(BIO_puts(a, "reply"), 5);
  ASSERT_EQ(BIO_socket_wait(BIO_get_fd(b, nullptr), 1, now() + 5), 1);
  EXPECT_EQ(BIO_read(b, buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "reply");

  // Batches handle one message per call.
  char m0[] = "one", m1[] = "two", m2[] = "three";
  BIO_MSG msgs[3] = {
      {m0, 3, to_a, nullptr, 7}, {m1, 3, to_a, nullptr, 7}, {m2, 5, to_a, nullptr, 7}};
  size_t done = 9;
  EXPECT_EQ(BIO_sendmmsg(b, msgs, sizeof(BIO_MSG), 3, 0, &done), 1);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(msgs[0].flags, 0u);
  EXPECT_EQ(BIO_sendmmsg(b, msgs, sizeof(BIO_MSG), 0, 0, &done), 1);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(BIO_socket_wait(BIO_get_fd(a, nullptr), 1, now() + 5), 1);
  char rbuf[16];
  BIO_ADDR* src = BIO_ADDR_new();
  BIO_MSG rm = {rbuf, sizeof rbuf, src, nullptr, 7};
  EXPECT_EQ(BIO_recvmmsg(a, &rm, sizeof rm, 1, 0, &done), 1);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(rm.data_len, 3u);
  EXPECT_EQ(std::string(rbuf, 3), "one");
  EXPECT_TRUE(same_endpoint(src, from_b));
  rm.local = src;  // local addresses are not available
  EXPECT_EQ(BIO_recvmmsg(a, &rm, sizeof rm, 1, 0, &done), 0);
  EXPECT_EQ(done, 0u);
  const unsigned long e = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(e), BIO_R_LOCAL_ADDR_NOT_AVAILABLE);

  // An empty datagram is one like any other, sent and received: a receive of length 0 is no
  // failure, and the datagram behind it is read next.
  char empty[1] = {0};
  BIO_MSG out[2] = {{empty, 0, to_a, nullptr, 7}, {m1, 3, to_a, nullptr, 7}};
  for (BIO_MSG& m : out) {
    EXPECT_EQ(BIO_sendmmsg(b, &m, sizeof(BIO_MSG), 1, 0, &done), 1);
    EXPECT_EQ(done, 1u);
  }
  EXPECT_EQ(out[0].data_len, 0u);
  for (const size_t want : {size_t{0}, size_t{3}}) {
    SCOPED_TRACE(want);
    ASSERT_EQ(BIO_socket_wait(BIO_get_fd(a, nullptr), 1, now() + 5), 1);
    rm = {rbuf, sizeof rbuf, src, nullptr, 7};
    done = 9;
    EXPECT_EQ(BIO_recvmmsg(a, &rm, sizeof rm, 1, 0, &done), 1);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(rm.data_len, want);
    EXPECT_EQ(rm.flags, 0u);
  }
  EXPECT_EQ(std::string(rbuf, 3), "two");
  EXPECT_EQ(ERR_peek_error(), 0u);
  BIO_ADDR_free(src);
  BIO_ADDR_free(to_a);
  BIO_ADDR_free(from_b);
  BIO_free(a);
  BIO_free(b);
}

// A receive batch takes the datagrams already queued, each with its length and sender, and
// stops, without waiting on the blocking socket and without leaving the would-block behind in
// the error number, once the queue is empty; a message that asks for a local address ends it.
TEST_F(DgramTest, ReceiveBatchTakesWhatIsQueued) {
  uint16_t pa = 0, pb = 0;
  BIO *a = nullptr, *b = nullptr;
  ASSERT_NO_FATAL_FAILURE(sender_and_receiver(&pa, &pb, &a, &b));
  BIO_ADDR* to_a = loopback(pa);
  BIO_ADDR* from_b = loopback(pb);
  ASSERT_EQ(BIO_dgram_set_peer(b, to_a), 1);
  const std::string sent[] = {"first", "", "the third"};
  constexpr size_t kBatch = 8;
  char bufs[kBatch][16];
  BIO_ADDR* srcs[kBatch];
  for (BIO_ADDR*& src : srcs) src = BIO_ADDR_new();
  // Loopback delivery may lag the send under load: a burst whose datagrams did not all arrive
  // before the batch is drained and sent again.
  size_t done = 0;
  for (int burst = 0; burst < 20 && done != 3; ++burst) {
    for (const std::string& d : sent) {
      // A batch of one, which sends the empty datagram too.
      BIO_MSG m = {const_cast<char*>(d.data()), d.size(), to_a, nullptr, 7};
      size_t one = 0;
      ASSERT_EQ(BIO_sendmmsg(b, &m, sizeof(BIO_MSG), 1, 0, &one), 1);
      ASSERT_EQ(one, 1u);
    }
    ASSERT_EQ(BIO_socket_wait(BIO_get_fd(a, nullptr), 1, now() + 5), 1);
    BIO_MSG msgs[kBatch];
    for (size_t i = 0; i < kBatch; ++i) msgs[i] = {bufs[i], sizeof bufs[i], srcs[i], nullptr, 7};
    err_ = 1234;
    ASSERT_EQ(BIO_recvmmsg(a, msgs, sizeof(BIO_MSG), kBatch, 0, &done), 1);
    ASSERT_GE(done, 1u);
    ASSERT_LE(done, 3u);
    EXPECT_EQ(err_, 1234);
    for (size_t i = 0; i < done; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(std::string(bufs[i], msgs[i].data_len), sent[i]);
      EXPECT_EQ(msgs[i].flags, 0u);
      EXPECT_TRUE(same_endpoint(srcs[i], from_b));
    }
    EXPECT_EQ(msgs[done].data_len, sizeof bufs[done]);
    // What did not arrive in time is drained, a datagram at a time.
    for (size_t got = done; got < 3; ++got) {
      ASSERT_EQ(BIO_socket_wait(BIO_get_fd(a, nullptr), 1, now() + 5), 1);
      ASSERT_EQ(BIO_read(a, bufs[0], sizeof bufs[0]), static_cast<int>(sent[got].size()));
    }
  }
  EXPECT_EQ(done, 3u);

  // One message only, however many are queued: when the second wants its local address, and
  // when the stride does not step past a record (which would put the second over the first).
  struct OneCase {
    const char* name;
    size_t stride;
    BIO_ADDR* second_local;
  };
  const OneCase ones[] = {{"local address", sizeof(BIO_MSG), srcs[1]}, {"stride 0", 0, nullptr}};
  for (const OneCase& c : ones) {
    SCOPED_TRACE(c.name);
    for (int burst = 0; burst < 3; ++burst) {
      ASSERT_EQ(BIO_write(b, "one", 3), 3);
      ASSERT_EQ(BIO_write(b, "two", 3), 3);
      ASSERT_EQ(BIO_socket_wait(BIO_get_fd(a, nullptr), 1, now() + 5), 1);
      BIO_MSG msgs[2] = {{bufs[0], sizeof bufs[0], nullptr, nullptr, 7},
                         {bufs[1], sizeof bufs[1], nullptr, c.second_local, 7}};
      ASSERT_EQ(BIO_recvmmsg(a, msgs, c.stride, 2, 0, &done), 1);
      EXPECT_EQ(done, 1u);
      EXPECT_EQ(std::string(bufs[0], msgs[0].data_len), "one");
      ASSERT_EQ(BIO_socket_wait(BIO_get_fd(a, nullptr), 1, now() + 5), 1);
      EXPECT_EQ(BIO_read(a, bufs[1], sizeof bufs[1]), 3);
      EXPECT_EQ(std::string(bufs[1], 3), "two");
    }
  }
  EXPECT_EQ(ERR_peek_error(), 0u);
  for (BIO_ADDR* src : srcs) BIO_ADDR_free(src);
  BIO_ADDR_free(to_a);
  BIO_ADDR_free(from_b);
  BIO_free(a);
  BIO_free(b);
}

TEST_F(DgramTest, ConnectedSocketAndControls) {
  uint16_t pa = 0, pb = 0;
  const int sa = udp(&pa);
  const int sb = udp(&pb);
  BIO_ADDR* to_a = loopback(pa);
  ASSERT_EQ(net::connect(sb, to_a, 16), 0);
  BIO* b = BIO_new_dgram(sb, BIO_CLOSE);
  unsigned char peer[16];
  EXPECT_EQ(BIO_dgram_get_peer(b, peer), 16);
  EXPECT_TRUE(same_endpoint(peer, to_a));
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_DGRAM_DETECT_PEER_ADDR, 0, peer), 16);

  struct {
    int cmd;
    long num;
    long want;
  } const table[] = {
      {BIO_CTRL_DGRAM_GET_FALLBACK_MTU, 0, 548},
      {BIO_CTRL_DGRAM_GET_MTU_OVERHEAD, 0, 28},
      {BIO_CTRL_DGRAM_MTU_DISCOVER, 0, -1},
      {BIO_CTRL_DGRAM_SET_DONT_FRAG, 1, -1},
      {BIO_CTRL_DGRAM_GET_MTU, 0, 0},
      {BIO_CTRL_DGRAM_SET_MTU, 1400, 1400},
      {BIO_CTRL_DGRAM_GET_MTU, 0, 1400},
      {BIO_CTRL_DGRAM_QUERY_MTU, 0, 0},
      {BIO_CTRL_DGRAM_GET_EFFECTIVE_CAPS, 0, 15},
      {BIO_CTRL_DGRAM_SET_LOCAL_ADDR_ENABLE, 1, 0},
      {BIO_CTRL_DGRAM_GET_CAPS, 0, 0},
      {BIO_CTRL_RESET, 0, 0},
      {BIO_CTRL_PENDING, 0, 0},
      {BIO_CTRL_DGRAM_MTU_EXCEEDED, 0, 0},
      {BIO_CTRL_FLUSH, 0, 1},
  };
  for (const auto& t : table) EXPECT_EQ(BIO_ctrl(b, t.cmd, t.num, nullptr), t.want) << t.cmd;
  int enabled = 7;
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_DGRAM_GET_LOCAL_ADDR_ENABLE, 0, &enabled), 1);
  EXPECT_EQ(enabled, 0);

  net::Timeval t = tv(3, 250000);
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_DGRAM_SET_RECV_TIMEOUT, 0, &t), 0);
  net::Timeval back{};
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_DGRAM_GET_RECV_TIMEOUT, 0, &back), 8);
  EXPECT_EQ(back.tv_sec, 3);
  EXPECT_NEAR(back.tv_usec, 250000, 20000);  // the host rounds to its clock tick
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_DGRAM_SET_SEND_TIMEOUT, 0, &t), 0);
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_DGRAM_GET_SEND_TIMEOUT, 0, &back), 8);

  // A datagram larger than UDP carries: the MTU-exceeded control reports it once.
  std::string big(70000, 'x');
  EXPECT_EQ(BIO_write(b, big.data(), static_cast<int>(big.size())), -1);
  EXPECT_FALSE(BIO_should_retry(b));
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_DGRAM_MTU_EXCEEDED, 0, nullptr), 1);
  EXPECT_EQ(BIO_ctrl(b, BIO_CTRL_DGRAM_MTU_EXCEEDED, 0, nullptr), 0);

  EXPECT_EQ(BIO_write(b, "c", 1), 1);  // connected: send without an address
  BIO* a = BIO_new_dgram(sa, BIO_CLOSE);
  ASSERT_EQ(BIO_socket_wait(sa, 1, now() + 5), 1);
  char buf[4];
  EXPECT_EQ(BIO_read(a, buf, sizeof buf), 1);
  // Disconnected, the peer is cleared.
  EXPECT_EQ(BIO_ctrl_set_connected(b, nullptr), 1);
  unsigned char zero[16] = {};
  EXPECT_EQ(BIO_dgram_get_peer(b, peer), 16);
  EXPECT_EQ(std::memcmp(peer, zero, 16), 0);
  BIO_ADDR_free(to_a);
  BIO_free(a);
  BIO_free(b);
  drain_errors();
}

TEST_F(DgramTest, ReceiveTimeoutShortenedForTheTimer) {
  uint16_t pa = 0;
  BIO* a = BIO_new_dgram(udp(&pa), BIO_CLOSE);
  net::Timeval ten = tv(10, 0);
  ASSERT_EQ(BIO_ctrl(a, BIO_CTRL_DGRAM_SET_RECV_TIMEOUT, 0, &ten), 0);
  const uint64_t t0 = tsrl_time_now();
  net::Timeval next = tv(static_cast<int32_t>(t0 / 1000000000u) + 1,
                         static_cast<int32_t>((t0 % 1000000000u) / 1000u));
  ASSERT_EQ(BIO_ctrl(a, BIO_CTRL_DGRAM_SET_NEXT_TIMEOUT, 0, &next), 1);
  char buf[8];
  EXPECT_EQ(BIO_read(a, buf, sizeof buf), -1);
  const uint64_t waited = tsrl_time_now() - t0;
  EXPECT_GE(waited, 900000000u);
  EXPECT_LT(waited, 5000000000u);
  EXPECT_TRUE(BIO_should_retry(a));
  EXPECT_TRUE(BIO_should_read(a));
  EXPECT_EQ(BIO_dgram_recv_timedout(a), 1);
  EXPECT_EQ(BIO_dgram_recv_timedout(a), 0);
  net::Timeval back{};
  EXPECT_EQ(BIO_ctrl(a, BIO_CTRL_DGRAM_GET_RECV_TIMEOUT, 0, &back), 8);
  EXPECT_EQ(back.tv_sec, 10);  // restored after the read

  // A timer already past: the read waits a microsecond.
  next = tv(1, 0);
  ASSERT_EQ(BIO_ctrl(a, BIO_CTRL_DGRAM_SET_NEXT_TIMEOUT, 0, &next), 1);
  const uint64_t t1 = tsrl_time_now();
  EXPECT_EQ(BIO_read(a, buf, sizeof buf), -1);
  EXPECT_LT(tsrl_time_now() - t1, 2000000000u);
  EXPECT_TRUE(BIO_should_retry(a));
  BIO_free(a);
  EXPECT_TRUE(drain_errors().empty());
}

TEST_F(DgramTest, DatagramConnectBio) {
  uint16_t pa = 0;
  BIO* a = BIO_new_dgram(udp(&pa), BIO_CLOSE);
  BIO* conn = BIO_new_connect(("127.0.0.1:" + std::to_string(pa)).c_str());
  EXPECT_EQ(BIO_set_sock_type(conn, 2), 1);
  ASSERT_EQ(BIO_do_connect(conn), 1);
  EXPECT_EQ(BIO_set_sock_type(conn, 1), 0);  // only before the machine runs
  BIO* inner = nullptr;
  ASSERT_EQ(BIO_get0_dgram_bio(conn, &inner), 1);
  EXPECT_EQ(BIO_method_type(inner), BIO_TYPE_DGRAM);
  unsigned char peer[16];
  EXPECT_EQ(BIO_ctrl(conn, BIO_CTRL_DGRAM_GET_PEER, 0, peer), 16);
  EXPECT_EQ(BIO_write(conn, "via connect", 11), 11);
  ASSERT_EQ(BIO_socket_wait(BIO_get_fd(a, nullptr), 1, now() + 5), 1);
  char buf[32];
  EXPECT_EQ(BIO_read(a, buf, sizeof buf), 11);
  EXPECT_EQ(BIO_write(a, "back", 4), 4);
  ASSERT_EQ(BIO_socket_wait(BIO_get_fd(conn, nullptr), 1, now() + 5), 1);
  EXPECT_EQ(BIO_read(conn, buf, sizeof buf), 4);
  EXPECT_EQ(BIO_gets(conn, buf, sizeof buf), -1);
  const unsigned long e = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(e), ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
  BIO_free(conn);
  BIO_free(a);
}

class DgramNoIface : public SocketTest {
 protected:
  void SetUp() override { start(false); }
};

TEST_F(DgramNoIface, CallsFail) {
  BIO* d = BIO_new_dgram(5, BIO_NOCLOSE);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(BIO_write(d, "a", 1), -1);
  EXPECT_FALSE(BIO_should_retry(d));
  char buf[4];
  EXPECT_EQ(BIO_read(d, buf, sizeof buf), -1);
  net::Timeval t{1, 0};
  EXPECT_EQ(BIO_ctrl(d, BIO_CTRL_DGRAM_GET_RECV_TIMEOUT, 0, &t), -1);
  EXPECT_EQ(BIO_ctrl(d, BIO_CTRL_DGRAM_SET_RECV_TIMEOUT, 0, &t), -1);
  EXPECT_EQ(BIO_set_nbio(d, 1), 0);
  BIO_free(d);
  drain_errors();
  EXPECT_EQ(BIO_dgram_non_fatal_error(57), 0);
  EXPECT_EQ(BIO_dgram_non_fatal_error(35), 1);
}

}  // namespace
