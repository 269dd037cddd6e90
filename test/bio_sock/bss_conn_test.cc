// The socket, connect and accept BIOs on loopback: our accept BIO against our connect BIO in
// blocking and non-blocking mode, a refused connect, a connect left in progress, the controls
// and the info callback, and their answers without a socket interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "internal/bsd_socket.h"
#include "internal/timer.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::SocketTest;
namespace net = tsrl::net;

time_t now() { return static_cast<time_t>(tsrl_time_now() / 1000000000u); }

using ConnTest = SocketTest;

std::string conn_text(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

TEST_F(ConnTest, AcceptBioAgainstConnectBio) {
  // A free port for the accept BIO to bind itself (port 0 is no service text).
  uint16_t port = 0;
  const int probe = listener(&port);
  ASSERT_GE(probe, 0);
  BIO_closesocket(probe);

  BIO* acpt = BIO_new_accept(conn_text(port).c_str());
  ASSERT_NE(acpt, nullptr);
  BIO_set_bind_mode(acpt, BIO_SOCK_REUSEADDR);
  ASSERT_EQ(BIO_do_accept(acpt), 1);  // binds and listens only
  EXPECT_EQ(BIO_next(acpt), nullptr);
  EXPECT_STREQ(BIO_get_accept_name(acpt), "127.0.0.1");
  EXPECT_STREQ(BIO_get_accept_port(acpt), std::to_string(port).c_str());
  EXPECT_EQ(BIO_get_accept_ip_family(acpt), BIO_FAMILY_IPV4);

  BIO* conn = BIO_new_connect(conn_text(port).c_str());
  ASSERT_NE(conn, nullptr);
  EXPECT_STREQ(BIO_get_conn_hostname(conn), "127.0.0.1");
  EXPECT_STREQ(BIO_get_conn_port(conn), std::to_string(port).c_str());
  ASSERT_EQ(BIO_do_connect(conn), 1);
  EXPECT_EQ(BIO_get_conn_ip_family(conn), BIO_FAMILY_IPV4);
  int fd = -2;
  EXPECT_GE(BIO_get_fd(conn, &fd), 0);
  EXPECT_EQ(fd, BIO_get_fd(conn, nullptr));
  BIO_POLL_DESCRIPTOR pd{};
  EXPECT_EQ(BIO_get_rpoll_descriptor(conn, &pd), 1);
  EXPECT_EQ(pd.type, 1u);
  EXPECT_EQ(pd.value, fd);

  ASSERT_EQ(BIO_do_accept(acpt), 1);  // accepts and chains a socket BIO
  BIO* served = BIO_next(acpt);
  ASSERT_NE(served, nullptr);
  EXPECT_EQ(BIO_method_type(served), BIO_TYPE_SOCKET);
  EXPECT_STREQ(BIO_get_peer_name(acpt), "127.0.0.1");
  EXPECT_STREQ(BIO_get_peer_port(acpt), std::to_string(local_port(fd)).c_str());

  ASSERT_EQ(BIO_puts(conn, "hello\nworld\n"), 12);
  char buf[64] = {};
  ASSERT_EQ(BIO_socket_wait(BIO_get_fd(served, nullptr), 1, now() + 5), 1);
  int got = 0;
  while (got < 12) {
    const int n = BIO_read(acpt, buf + got, static_cast<int>(sizeof buf) - 1 - got);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_STREQ(buf, "hello\nworld\n");
  ASSERT_EQ(BIO_write(acpt, "line one\nrest", 13), 13);
  EXPECT_EQ(BIO_gets(conn, buf, sizeof buf), 9);
  EXPECT_STREQ(buf, "line one\n");
  EXPECT_EQ(BIO_gets(conn, buf, 3), 2);  // size 3: two bytes and the NUL
  EXPECT_STREQ(buf, "re");

  // Closing the served side gives end of input on the connect BIO.
  BIO* s = BIO_pop(acpt);
  BIO_free(s);
  EXPECT_EQ(BIO_gets(conn, buf, sizeof buf), 2);
  EXPECT_STREQ(buf, "st");
  EXPECT_EQ(BIO_read(conn, buf, sizeof buf), 0);
  EXPECT_EQ(BIO_ctrl(conn, BIO_CTRL_EOF, 0, nullptr), 1);
  EXPECT_TRUE(drain_errors().empty());
  BIO_free(conn);
  BIO_free(acpt);
}

TEST_F(ConnTest, NonBlockingLineReadKeepsALineThatArrivesInPieces) {
  uint16_t port = 0;
  const int ls = listener(&port);
  ASSERT_GE(ls, 0);
  BIO* conn = BIO_new_connect(conn_text(port).c_str());
  ASSERT_GT(BIO_do_connect_retry(conn, 5, 50), 0);  // a deadline: non-blocking
  const int a = BIO_accept(ls, nullptr);
  ASSERT_GE(a, 0);
  BIO* peer = BIO_new_socket(a, BIO_CLOSE);
  const int fd = BIO_get_fd(conn, nullptr);
  char buf[64];
  // Each piece is sent and seen on the socket before the next read; the peer sends nothing
  // else in between.
  auto send_piece = [&](const char* piece) {
    ASSERT_EQ(BIO_puts(peer, piece), static_cast<int>(std::strlen(piece)));
    ASSERT_EQ(BIO_socket_wait(fd, 1, now() + 5), 1);
  };
  // A line read that asks for a retry until its line is complete.
  auto line = [&](int size) {
    int n;
    while ((n = BIO_gets(conn, buf, size)) == -1 && BIO_should_retry(conn))
      if (BIO_wait(conn, now() + 5, 100) != 1) return -3;
    return n;
  };

  send_piece("HTTP/1.0 20");
  EXPECT_EQ(BIO_gets(conn, buf, sizeof buf), -1);
  EXPECT_TRUE(BIO_should_read(conn));
  EXPECT_TRUE(BIO_should_retry(conn));
  // The partial line is held, not lost; a smaller buffer takes its start.
  EXPECT_GT(BIO_pending(conn), 0);
  EXPECT_EQ(line(5), 4);
  EXPECT_STREQ(buf, "HTTP");
  send_piece("0 OK\r\n");
  EXPECT_EQ(line(sizeof buf), 13);
  EXPECT_STREQ(buf, "/1.0 200 OK\r\n");
  EXPECT_EQ(BIO_pending(conn), 0);

  // A read after a partial line gets the held bytes first.
  send_piece("Content-");
  EXPECT_EQ(BIO_gets(conn, buf, sizeof buf), -1);
  send_piece("Length");
  int got = 0;
  while (got < 14) {
    const int n = BIO_read(conn, buf + got, static_cast<int>(sizeof buf) - 1 - got);
    if (n <= 0) {
      ASSERT_TRUE(BIO_should_retry(conn));
      ASSERT_EQ(BIO_wait(conn, now() + 5, 100), 1);
      continue;
    }
    got += n;
  }
  EXPECT_EQ(std::string(buf, 14), "Content-Length");

  // A partial line at the end of input is handed out as it is.
  send_piece("end");
  EXPECT_EQ(BIO_gets(conn, buf, sizeof buf), -1);
  BIO_free(peer);
  EXPECT_EQ(line(sizeof buf), 3);
  EXPECT_STREQ(buf, "end");
  EXPECT_EQ(BIO_ctrl(conn, BIO_CTRL_EOF, 0, nullptr), 1);
  EXPECT_TRUE(drain_errors().empty());
  BIO_free(conn);
  BIO_closesocket(ls);
}

TEST_F(ConnTest, NonBlockingConnectAndAcceptWithDeadlines) {
  uint16_t port = 0;
  const int ls = listener(&port);
  ASSERT_GE(ls, 0);
  BIO* acpt = BIO_new(BIO_s_accept());
  int fd = ls;
  ASSERT_EQ(BIO_ctrl(acpt, BIO_C_SET_FD, BIO_CLOSE, &fd), 1);  // adopts the listener
  ASSERT_EQ(BIO_socket_nbio(ls, 1), 1);
  BIO_set_nbio(acpt, 1);

  // Nothing waiting: the read asks for a retry with the accept reason.
  char buf[16];
  EXPECT_EQ(BIO_read(acpt, buf, sizeof buf), -1);
  EXPECT_TRUE(BIO_should_retry(acpt));
  EXPECT_TRUE(BIO_should_io_special(acpt));
  EXPECT_EQ(BIO_get_retry_reason(acpt), BIO_RR_ACCEPT);
  EXPECT_TRUE(drain_errors().empty());

  BIO* conn = BIO_new_connect(conn_text(port).c_str());
  ASSERT_GT(BIO_do_connect_retry(conn, 5, 50), 0);
  EXPECT_FALSE(BIO_should_retry(conn));
  // The accept retry is a special one, so BIO_wait would wait for writability; wait for the
  // listener to become readable instead.
  ASSERT_EQ(BIO_socket_wait(ls, 1, now() + 5), 1);
  ASSERT_EQ(BIO_do_accept(acpt), 1);
  ASSERT_NE(BIO_next(acpt), nullptr);

  ASSERT_EQ(BIO_write(conn, "abc", 3), 3);
  BIO* served = BIO_next(acpt);
  ASSERT_EQ(BIO_socket_wait(BIO_get_fd(served, nullptr), 1, now() + 5), 1);
  EXPECT_EQ(BIO_read(acpt, buf, sizeof buf), 3);
  // The accepted socket is non-blocking: an empty read asks for a retry.
  EXPECT_EQ(BIO_read(acpt, buf, sizeof buf), -1);
  EXPECT_TRUE(BIO_should_read(acpt));
  EXPECT_TRUE(BIO_should_retry(acpt));
  BIO_free(conn);
  BIO_free_all(acpt);
}

TEST_F(ConnTest, RefusedConnectBlockingAndNot) {
  uint16_t port = 0;
  const int probe = listener(&port);
  ASSERT_GE(probe, 0);
  BIO_closesocket(probe);

  BIO* conn = BIO_new_connect(conn_text(port).c_str());
  EXPECT_EQ(BIO_do_connect(conn), 0);
  // Once: the call that failed, naming the peer, and the connect error.
  const char* data = nullptr;
  int flags = 0;
  const unsigned long sys = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags);
  EXPECT_TRUE(ERR_SYSTEM_ERROR(sys));
  EXPECT_EQ(ERR_GET_REASON(sys), net::kEconnrefused);
  ASSERT_NE(data, nullptr);
  EXPECT_NE(flags & ERR_TXT_STRING, 0);
  EXPECT_EQ(std::string(data), "calling connect(127.0.0.1, " + std::to_string(port) + ")");
  auto errs = drain_errors();
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(ERR_GET_LIB(errs[0]), ERR_LIB_BIO);
  EXPECT_EQ(ERR_GET_REASON(errs[0]), BIO_R_CONNECT_ERROR);
  BIO_free(conn);

  conn = BIO_new_connect(conn_text(port).c_str());
  BIO_set_nbio(conn, 1);
  int r = static_cast<int>(BIO_do_connect(conn));
  for (int i = 0; r == 0 && BIO_should_retry(conn) && i < 50; ++i) {
    EXPECT_EQ(BIO_get_retry_reason(conn), BIO_RR_CONNECT);
    EXPECT_GE(BIO_wait(conn, now() + 2, 10), 0);
    r = static_cast<int>(BIO_do_connect(conn));
  }
  EXPECT_EQ(r, 0);
  const unsigned long last = ERR_peek_last_error();
  EXPECT_TRUE(ERR_GET_REASON(last) == BIO_R_NBIO_CONNECT_ERROR ||
              ERR_GET_REASON(last) == BIO_R_CONNECT_ERROR);
  drain_errors();

  // With a deadline the retry loop starts over after each refusal until time runs out.
  BIO_ctrl(conn, BIO_CTRL_RESET, 0, nullptr);
  EXPECT_EQ(BIO_do_connect_retry(conn, 1, 50), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BIO_R_CONNECT_TIMEOUT);
  drain_errors();
  // A negative time-out makes one blocking attempt.
  BIO_ctrl(conn, BIO_CTRL_RESET, 0, nullptr);
  EXPECT_EQ(BIO_do_connect_retry(conn, -1, 0), -1);
  drain_errors();
  BIO_free(conn);
}

TEST_F(ConnTest, ConnectLeftInProgressReturnsAndWaitsForTheDeadline) {
  uint16_t port = 0;
  const int ls = listener(&port);
  ASSERT_GE(ls, 0);
  // Fill the backlog of a listener that never accepts.
  std::vector<BIO*> fillers;
  for (int i = 0; i < 15; ++i) {
    BIO* f = BIO_new_connect(conn_text(port).c_str());
    BIO_set_nbio(f, 1);
    (void)BIO_do_connect(f);
    fillers.push_back(f);
  }
  drain_errors();

  BIO* conn = BIO_new_connect(conn_text(port).c_str());
  BIO_set_nbio(conn, 1);
  EXPECT_EQ(BIO_do_connect(conn), 0);
  EXPECT_TRUE(BIO_should_retry(conn));
  EXPECT_TRUE(BIO_should_io_special(conn));
  EXPECT_EQ(BIO_get_retry_reason(conn), BIO_RR_CONNECT);
  EXPECT_TRUE(drain_errors().empty());
  // Still pending: the next run returns at once with the same retry condition.
  const uint64_t t0 = tsrl_time_now();
  EXPECT_EQ(BIO_do_connect(conn), 0);
  EXPECT_LT(tsrl_time_now() - t0, 500000000u);
  EXPECT_TRUE(BIO_should_retry(conn));
  EXPECT_EQ(BIO_get_retry_reason(conn), BIO_RR_CONNECT);
  // Waiting for writability ends at the deadline.
  EXPECT_EQ(BIO_wait(conn, now() + 1, 100), 0);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BIO_R_TRANSFER_TIMEOUT);
  drain_errors();
  BIO_free(conn);
  for (BIO* f : fillers) BIO_free(f);
  BIO_closesocket(ls);
}

TEST_F(ConnTest, ConnectControls) {
  BIO* conn = BIO_new(BIO_s_connect());
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(BIO_get_fd(conn, nullptr), -1);  // not initialised
  ASSERT_EQ(BIO_set_conn_hostname(conn, "h:443"), 1);
  EXPECT_STREQ(BIO_get_conn_hostname(conn), "h");
  EXPECT_STREQ(BIO_get_conn_port(conn), "443");
  ASSERT_EQ(BIO_set_conn_hostname(conn, "k"), 1);
  EXPECT_STREQ(BIO_get_conn_hostname(conn), "k");
  EXPECT_STREQ(BIO_get_conn_port(conn), "443");
  ASSERT_EQ(BIO_set_conn_port(conn, "8080"), 1);
  EXPECT_STREQ(BIO_get_conn_port(conn), "8080");
  EXPECT_EQ(BIO_get_conn_address(conn), nullptr);
  EXPECT_EQ(BIO_get_conn_ip_family(conn), BIO_FAMILY_IPANY);
  EXPECT_EQ(BIO_set_conn_ip_family(conn, BIO_FAMILY_IPV4), 1);
  EXPECT_EQ(BIO_get_conn_ip_family(conn), BIO_FAMILY_IPV4);
  EXPECT_EQ(BIO_set_conn_mode(conn, BIO_SOCK_NODELAY), 1);
  EXPECT_EQ(BIO_get_conn_mode(conn), BIO_SOCK_NODELAY);
  BIO_set_nbio(conn, 1);
  EXPECT_EQ(BIO_get_conn_mode(conn), BIO_SOCK_NODELAY | BIO_SOCK_NONBLOCK);
  EXPECT_EQ(BIO_get_sock_type(conn), 1);
  EXPECT_EQ(BIO_set_sock_type(conn, 1), 1);
  EXPECT_EQ(BIO_set_sock_type(conn, 5), 0);
  BIO* inner = nullptr;
  EXPECT_EQ(BIO_get0_dgram_bio(conn, &inner), 0);
  EXPECT_EQ(BIO_ctrl(conn, BIO_CTRL_PENDING, 0, nullptr), 0);
  EXPECT_EQ(BIO_ctrl(conn, 9999, 0, nullptr), 0);

  // An address replaces host and service with its numeric texts.
  BIO_ADDR* a = loopback(4242);
  EXPECT_EQ(BIO_set_conn_address(conn, a), 1);
  EXPECT_STREQ(BIO_get_conn_hostname(conn), "127.0.0.1");
  EXPECT_STREQ(BIO_get_conn_port(conn), "4242");
  BIO_ADDR_free(a);

  // The duplicate carries host, service, family and mode.
  BIO* dup = BIO_dup_chain(conn);
  ASSERT_NE(dup, nullptr);
  EXPECT_STREQ(BIO_get_conn_hostname(dup), "127.0.0.1");
  EXPECT_STREQ(BIO_get_conn_port(dup), "4242");
  EXPECT_EQ(BIO_get_conn_ip_family(dup), BIO_FAMILY_IPV4);
  EXPECT_EQ(BIO_get_conn_mode(dup), BIO_SOCK_NODELAY | BIO_SOCK_NONBLOCK);
  BIO_free(dup);

  // Families the machine refuses.
  BIO_set_conn_ip_family(conn, BIO_FAMILY_IPV6);
  EXPECT_EQ(BIO_do_connect(conn), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BIO_R_UNAVAILABLE_IP_FAMILY);
  BIO_set_conn_ip_family(conn, 5);
  EXPECT_EQ(BIO_do_connect(conn), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BIO_R_UNSUPPORTED_IP_FAMILY);
  drain_errors();
  BIO_free(conn);

  BIO* empty = BIO_new(BIO_s_connect());
  EXPECT_EQ(BIO_do_connect(empty), -1);
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), BIO_R_NO_HOSTNAME_OR_SERVICE_SPECIFIED);
  drain_errors();
  char buf[4];
  EXPECT_EQ(BIO_gets(empty, buf, 0), -1);
  EXPECT_EQ(BIO_ctrl(empty, BIO_C_GET_CONNECT, 0, nullptr), 0);
  BIO_free(empty);
  drain_errors();
}

int g_calls = 0;
int g_states[16];
int stop_at_lookup(BIO*, int state, int res) {
  if (g_calls < 16) g_states[g_calls] = state;
  ++g_calls;
  return state == BIO_CONN_S_GET_ADDR ? 0 : res;
}

TEST_F(ConnTest, InfoCallbackSeesEveryStepAndCanStop) {
  BIO* conn = BIO_new_connect("127.0.0.1:9");
  ASSERT_EQ(BIO_callback_ctrl(conn, BIO_CTRL_SET_CALLBACK, stop_at_lookup), 1);
  EXPECT_EQ(BIO_callback_ctrl(conn, BIO_CTRL_GET_CALLBACK, stop_at_lookup), -2);
  BIO_info_cb* cb = nullptr;
  EXPECT_EQ(BIO_ctrl(conn, BIO_CTRL_GET_CALLBACK, 0, &cb), 1);
  EXPECT_EQ(cb, &stop_at_lookup);
  g_calls = 0;
  EXPECT_EQ(BIO_do_connect(conn), 0);
  ASSERT_EQ(g_calls, 1);
  EXPECT_EQ(g_states[0], BIO_CONN_S_GET_ADDR);
  BIO_free(conn);
}

TEST_F(ConnTest, SocketBioOverAConnectedPair) {
  uint16_t port = 0;
  const int ls = listener(&port);
  const int c = BIO_socket(2, 1, 0, 0);
  BIO_ADDR* to = loopback(port);
  ASSERT_EQ(BIO_connect(c, to, 0), 1);
  BIO_ADDR_free(to);
  const int a = BIO_accept(ls, nullptr);
  ASSERT_GE(a, 0);

  BIO* sb = BIO_new_socket(a, BIO_CLOSE);
  BIO* cb = BIO_new_socket(c, BIO_NOCLOSE);
  EXPECT_EQ(BIO_get_fd(sb, nullptr), a);
  EXPECT_EQ(BIO_ctrl(sb, BIO_CTRL_GET_CLOSE, 0, nullptr), BIO_CLOSE);
  EXPECT_EQ(BIO_ctrl(sb, BIO_CTRL_FLUSH, 0, nullptr), 1);
  BIO_POLL_DESCRIPTOR pd{};
  EXPECT_EQ(BIO_get_wpoll_descriptor(cb, &pd), 1);
  EXPECT_EQ(pd.value, c);
  // A recorded peer address, read back.
  BIO_ADDR* peer = loopback(7);
  EXPECT_EQ(BIO_ctrl(cb, BIO_C_SET_CONNECT, 2, peer), 1);
  const BIO_ADDR* back = nullptr;
  EXPECT_EQ(BIO_ctrl(cb, BIO_C_GET_CONNECT, 2, &back), 1);
  EXPECT_EQ(std::memcmp(back, peer, 16), 0);
  EXPECT_EQ(BIO_ctrl(cb, BIO_C_SET_CONNECT, 1, peer), 0);
  BIO_ADDR_free(peer);

  EXPECT_EQ(BIO_write(cb, "xyz", 3), 3);
  ASSERT_EQ(BIO_socket_wait(a, 1, now() + 5), 1);
  char buf[8] = {};
  EXPECT_EQ(BIO_read(sb, buf, sizeof buf), 3);
  EXPECT_EQ(BIO_ctrl(sb, BIO_CTRL_EOF, 0, nullptr), 0);
  BIO_free(cb);  // leaves c open
  EXPECT_EQ(BIO_closesocket(c), 1);
  EXPECT_EQ(BIO_read(sb, buf, sizeof buf), 0);
  EXPECT_EQ(BIO_ctrl(sb, BIO_CTRL_EOF, 0, nullptr), 1);
  EXPECT_FALSE(BIO_should_retry(sb));
  BIO_free(sb);
  BIO_closesocket(ls);
  EXPECT_EQ(BIO_new_accept("a:b:c"), nullptr);
  drain_errors();
}

class ConnNoIface : public SocketTest {
 protected:
  void SetUp() override { start(false); }
};

TEST_F(ConnNoIface, ConnectAndAcceptFail) {
  BIO* conn = BIO_new_connect("127.0.0.1:80");
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(BIO_do_connect(conn), -1);
  unsigned long e = ERR_get_error();
  EXPECT_TRUE(ERR_SYSTEM_ERROR(e));
  EXPECT_EQ(ERR_GET_REASON(e), 1000);
  char buf[4];
  EXPECT_EQ(BIO_read(conn, buf, sizeof buf), -1);
  BIO_free(conn);
  drain_errors();

  BIO* acpt = BIO_new_accept("4433");
  EXPECT_EQ(BIO_do_accept(acpt), -1);
  // The helper's two errors, then the machine's "calling socket(...)" and the same reason.
  auto errs = drain_errors();
  ASSERT_EQ(errs.size(), 4u);
  EXPECT_TRUE(ERR_SYSTEM_ERROR(errs[0]));
  EXPECT_EQ(ERR_GET_REASON(errs[1]), BIO_R_UNABLE_TO_CREATE_SOCKET);
  EXPECT_TRUE(ERR_SYSTEM_ERROR(errs[2]));
  EXPECT_EQ(ERR_GET_REASON(errs[3]), BIO_R_UNABLE_TO_CREATE_SOCKET);
  BIO_free(acpt);

  BIO* sb = BIO_new_socket(5, BIO_NOCLOSE);
  EXPECT_EQ(BIO_read(sb, buf, sizeof buf), -1);
  EXPECT_EQ(BIO_write(sb, "a", 1), -1);
  EXPECT_FALSE(BIO_should_retry(sb));
  BIO_free(sb);
}

}  // namespace
