// The socket helpers on loopback: listen, connect and accept with their options, a refused
// connect, a connect left in progress, the readiness wait and its edges, the retry rule, the
// older host/port/accept calls, and every helper's answer without a socket interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/fake.h"
#include "host/socket.h"
#include "internal/bsd_socket.h"
#include "internal/mem.h"
#include "internal/timer.h"
#include "support/socket_fixture.h"
#include "tessrel/bio.h"
#include "tessrel/err.h"

namespace {

using tsrl::test::SocketTest;
namespace net = tsrl::net;

// Dividing nanoseconds by 1000000000 drops the fraction, so a deadline built from this can come up
// to a second early: at 7.9 s, now() + 1 is 8, only 0.1 s away.
time_t now() { return static_cast<time_t>(tsrl_time_now() / 1000000000u); }

// Takes the drained queue oldest first and requires exactly two records, the system error and then
// the library's reason. The size assertion guards the indexing below, but it returns only from
// this helper, so the calling test carries on.
void expect_sys_then_bio(const std::vector<unsigned long>& errs, int sys, int reason) {
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_TRUE(ERR_SYSTEM_ERROR(errs[0]));
  // A negative sys accepts whatever number the system record holds. Zero is still compared, which
  // the tests without an interface rely on.
  if (sys >= 0) {
    EXPECT_EQ(ERR_GET_REASON(errs[0]), sys);
  }
  EXPECT_EQ(ERR_GET_LIB(errs[1]), ERR_LIB_BIO);
  EXPECT_EQ(ERR_GET_REASON(errs[1]), reason);
}

// The reason of the oldest queued error, taken off the queue.
int reason_of_oldest() {
  // An empty queue yields 0, whose reason is 0, so a missing error shows up as a mismatch in the
  // caller.
  const unsigned long e = ERR_get_error();
  return ERR_GET_REASON(e);
}

using SockTest = SocketTest;

TEST_F(SockTest, ConnectAcceptAndExchange) {
  uint16_t port = 0;
  const int ls = listener(&port, BIO_SOCK_REUSEADDR | BIO_SOCK_KEEPALIVE | BIO_SOCK_NODELAY);
  ASSERT_GE(ls, 0);
  ASSERT_NE(port, 0);

  // Both passes share one listener. Each accepts its own connection and closes both ends, so the
  // second accept cannot pick up a leftover from the first.
  for (int options : {0, BIO_SOCK_NODELAY | BIO_SOCK_KEEPALIVE | BIO_SOCK_TFO}) {
    SCOPED_TRACE(options);
    const int c = BIO_socket(2, 1, 6, 0);
    ASSERT_GE(c, 0);
    BIO_ADDR* to = loopback(port);
    // This blocking connect returns before BIO_accept runs on the same thread, because the stack
    // completes the handshake for a listening socket and queues the connection.
    ASSERT_EQ(BIO_connect(c, to, options), 1);
    BIO_ADDR_free(to);

    char* peer = nullptr;
    const int a = BIO_accept(ls, &peer);
    ASSERT_GE(a, 0);
    ASSERT_NE(peer, nullptr);
    // The peer text is the client's end of the connection, so it must carry the local port of c
    // and not the listener's port.
    EXPECT_EQ(std::string(peer), "127.0.0.1:" + std::to_string(local_port(c)));
    // The peer text is allocated for the caller, who has to free it on each pass.
    TSRL_free(peer);

    ASSERT_EQ(net::send(c, "ping", 4, 0), 4);
    // Zero filling leaves a NUL after the four received bytes, which the string comparison needs.
    char buf[8] = {};
    ASSERT_EQ(BIO_socket_wait(a, 1, now() + 5), 1);
    ASSERT_EQ(net::recv(a, buf, sizeof buf, 0), 4);
    EXPECT_STREQ(buf, "ping");
    EXPECT_EQ(BIO_sock_error(a), 0);
    EXPECT_EQ(BIO_set_tcp_ndelay(a, 1), 1);
    EXPECT_EQ(BIO_closesocket(a), 1);
    EXPECT_EQ(BIO_closesocket(c), 1);
  }
  EXPECT_TRUE(drain_errors().empty());

  // Nothing waiting on a non-blocking listener: -2 from the older call, -1 quietly from the new.
  ASSERT_EQ(BIO_socket_nbio(ls, 1), 1);
  EXPECT_EQ(BIO_accept(ls, nullptr), -2);
  BIO_ADDR* from = BIO_ADDR_new();
  EXPECT_EQ(BIO_accept_ex(ls, from, BIO_SOCK_NONBLOCK), -1);
  // The answer comes from the socket error number that the accept just above left behind, so no
  // other socket call may come between them.
  EXPECT_EQ(BIO_sock_should_retry(-1), 1);
  EXPECT_TRUE(drain_errors().empty());
  BIO_ADDR_free(from);
  EXPECT_EQ(BIO_closesocket(ls), 1);
  EXPECT_EQ(BIO_closesocket(-1), 0);
}

TEST_F(SockTest, RefusedConnectOnAClosedPort) {
  uint16_t port = 0;
  const int ls = listener(&port);
  ASSERT_GE(ls, 0);
  ASSERT_EQ(BIO_closesocket(ls), 1);  // nothing listens there now
  const int c = BIO_socket(2, 1, 0, 0);
  BIO_ADDR* to = loopback(port);
  EXPECT_EQ(BIO_connect(c, to, 0), 0);
  // Both records name the call that failed and its source.
  const char *file = nullptr, *func = nullptr;
  int line = 0;
  // Peeking leaves both records queued for expect_sys_then_bio further down; taking them off here
  // would make its count of two fail.
  ASSERT_TRUE(ERR_SYSTEM_ERROR(ERR_peek_error_all(&file, &line, &func, nullptr, nullptr)));
  EXPECT_STREQ(func, "BIO_connect");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(std::string(file).ends_with("crypto/bio/bio_sock2.cc")) << file;
  EXPECT_GT(line, 0);
  // The newest record overwrites func, so the second name check covers the library's record and
  // not the system one again.
  ASSERT_EQ(ERR_GET_LIB(ERR_peek_last_error_all(nullptr, nullptr, &func, nullptr, nullptr)),
            ERR_LIB_BIO);
  EXPECT_STREQ(func, "BIO_connect");
  expect_sys_then_bio(drain_errors(), net::kEconnrefused, BIO_R_CONNECT_ERROR);
  EXPECT_EQ(BIO_sock_should_retry(-1), 0);
  BIO_ADDR_free(to);
  BIO_closesocket(c);
}

TEST_F(SockTest, ConnectLeftInProgress) {
  // A listener that never accepts, with its backlog filled, leaves new connects pending.
  uint16_t port = 0;
  const int ls = listener(&port);
  ASSERT_GE(ls, 0);
  BIO_ADDR* to = loopback(port);
  std::vector<int> socks;
  int last = -1;
  // Early connects may complete while later ones stay pending, so the individual results are
  // ignored. The sockets stay open in socks to keep the backlog full, and last ends as the
  // sixteenth.
  for (int i = 0; i < 16; ++i) {
    last = BIO_socket(2, 1, 0, 0);
    ASSERT_GE(last, 0);
    socks.push_back(last);
    (void)BIO_connect(last, to, BIO_SOCK_NONBLOCK);
  }
  // The last one cannot have completed: it is in progress, with nothing recorded.
  EXPECT_EQ(BIO_connect(last, to, BIO_SOCK_NONBLOCK), 0);
  EXPECT_TRUE(drain_errors().empty());
  EXPECT_EQ(BIO_sock_should_retry(-1), 1);
  // Connecting again on a pending socket may report either number, and both count as still in
  // progress.
  EXPECT_TRUE(net::error_number() == net::kEalready || net::error_number() == net::kEinprogress);
  // Not writable before the deadline: the wait times out.
  EXPECT_EQ(BIO_socket_wait(last, 0, now() + 1), 0);
  for (int c : socks) BIO_closesocket(c);
  BIO_ADDR_free(to);
  BIO_closesocket(ls);
}

TEST_F(SockTest, WaitEdges) {
  const int s = BIO_socket(2, 2, 0, 0);
  ASSERT_GE(s, 0);
  // The count is taken before four waits that must be answered without select: two refused
  // descriptors (-1), a zero deadline, which means no waiting (1), and a deadline already past
  // (0).
  const uint32_t before = host::fake::socket_calls(iface_, host::kSockSlotWaitSelect);
  EXPECT_EQ(BIO_socket_wait(256, 1, now() + 5), -1);
  EXPECT_EQ(BIO_socket_wait(-1, 1, now() + 5), -1);
  EXPECT_EQ(BIO_socket_wait(s, 1, 0), 1);
  EXPECT_EQ(BIO_socket_wait(s, 1, now() - 1), 0);
  EXPECT_EQ(host::fake::socket_calls(iface_, host::kSockSlotWaitSelect), before);
  // An unconnected datagram socket is writable at once.
  EXPECT_GT(BIO_socket_wait(s, 0, now() + 5), 0);
  BIO_closesocket(s);
}

TEST_F(SockTest, ListenOnDatagramSocketOnlyBinds) {
  const int s = BIO_socket(2, 2, 17, 0);
  ASSERT_GE(s, 0);
  BIO_ADDR* a = loopback(0);
  // BIO_listen must look at the socket type and skip the listen call for datagrams. The unchanged
  // count proves the skip, and the non-zero port proves that the bind still happened.
  const uint32_t listens = host::fake::socket_calls(iface_, host::kSockSlotListen);
  EXPECT_EQ(BIO_listen(s, a, BIO_SOCK_REUSEADDR), 1);
  EXPECT_EQ(host::fake::socket_calls(iface_, host::kSockSlotListen), listens);
  EXPECT_NE(local_port(s), 0);

  union BIO_sock_info_u info;
  // The union is filled in properly, so the failure can come only from the unknown type 1.
  info.addr = a;
  EXPECT_EQ(BIO_sock_info(s, 1, &info), 0);
  unsigned long e = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(e), BIO_R_UNKNOWN_INFO_TYPE);

  // Binding the same address again fails with the system error first.
  const int t = BIO_socket(2, 2, 17, 0);
  // The address a still asks for port 0, so the port actually bound to s is read back to provoke
  // the clash.
  BIO_ADDR* taken = loopback(local_port(s));
  EXPECT_EQ(BIO_bind(t, taken, 0), 0);
  expect_sys_then_bio(drain_errors(), 48, BIO_R_UNABLE_TO_BIND_SOCKET);
  BIO_ADDR_free(taken);
  BIO_ADDR_free(a);
  BIO_closesocket(t);
  BIO_closesocket(s);
}

TEST_F(SockTest, InvalidSocketAndFailingCalls) {
  BIO_ADDR* a = loopback(1);
  EXPECT_EQ(BIO_connect(-1, a, 0), 0);
  EXPECT_EQ(BIO_bind(-1, a, 0), 0);
  EXPECT_EQ(BIO_listen(-1, a, 0), 0);
  // The descriptor check comes before any system call, so no system record may appear among these
  // errors.
  for (unsigned long e : drain_errors()) EXPECT_EQ(ERR_GET_REASON(e), BIO_R_INVALID_SOCKET);

  // The injected failure stays in force for every setsockopt until it is set back to 0. Each
  // option therefore fails with the same number 42 but with its own library reason.
  host::fake::fail_socket_call(host::kSockSlotSetsockopt, 42);
  const int s = BIO_socket(2, 1, 0, 0);
  EXPECT_EQ(BIO_connect(s, a, BIO_SOCK_KEEPALIVE), 0);
  expect_sys_then_bio(drain_errors(), 42, BIO_R_UNABLE_TO_KEEPALIVE);
  EXPECT_EQ(BIO_connect(s, a, BIO_SOCK_NODELAY), 0);
  expect_sys_then_bio(drain_errors(), 42, BIO_R_UNABLE_TO_NODELAY);
  EXPECT_EQ(BIO_bind(s, a, BIO_SOCK_REUSEADDR), 0);
  expect_sys_then_bio(drain_errors(), 42, BIO_R_UNABLE_TO_REUSEADDR);
  host::fake::fail_socket_call(host::kSockSlotSetsockopt, 0);

  host::fake::fail_socket_call(host::kSockSlotGetsockopt, 9);
  // The socket type is queried first, so a failing getsockopt ends the call before anything is
  // bound.
  EXPECT_EQ(BIO_listen(s, a, 0), 0);
  expect_sys_then_bio(drain_errors(), 9, BIO_R_GETTING_SOCKTYPE);
  EXPECT_EQ(BIO_sock_error(s), 9);  // the failing call's error number
  host::fake::fail_socket_call(host::kSockSlotGetsockopt, 0);

  host::fake::fail_socket_call(host::kSockSlotGetsockname, 9);
  union BIO_sock_info_u info;
  info.addr = a;
  EXPECT_EQ(BIO_sock_info(s, BIO_SOCK_INFO_ADDRESS, &info), 0);
  expect_sys_then_bio(drain_errors(), 9, BIO_R_GETSOCKNAME_ERROR);
  host::fake::fail_socket_call(host::kSockSlotGetsockname, 0);
  BIO_closesocket(s);
  BIO_ADDR_free(a);
}

TEST_F(SockTest, RetryRule) {
  for (int e : {4, 35, 36, 37, 57}) EXPECT_EQ(BIO_sock_non_fatal_error(e), 1) << e;
  for (int e : {0, 1, 9, 22, 32, 54, 60, 61}) EXPECT_EQ(BIO_sock_non_fatal_error(e), 0) << e;
  // err_ is the number the retry check reads. Only results 0 and -1 consult it: with the retryable
  // 57 set, 5 and -2 still give 0.
  err_ = 57;
  EXPECT_EQ(BIO_sock_should_retry(0), 1);
  EXPECT_EQ(BIO_sock_should_retry(-1), 1);
  EXPECT_EQ(BIO_sock_should_retry(5), 0);
  EXPECT_EQ(BIO_sock_should_retry(-2), 0);
  err_ = 61;
  EXPECT_EQ(BIO_sock_should_retry(-1), 0);

  // System codes follow the same number rule as above, 35 retryable and 61 not. BIO_R_NON_FATAL
  // counts only under the BIO library; the same reason packed under ERR_LIB_EVP is fatal.
  const struct {
    unsigned long code;
    int non_fatal;
  } codes[] = {
      {ERR_SYSTEM_FLAG | 35, 1},
      {ERR_SYSTEM_FLAG | 61, 0},
      {ERR_PACK(ERR_LIB_BIO, 0, BIO_R_NON_FATAL), 1},
      {ERR_PACK(ERR_LIB_BIO, 0, BIO_R_CONNECT_ERROR), 0},
      {ERR_PACK(ERR_LIB_EVP, 0, BIO_R_NON_FATAL), 0},
  };
  for (const auto& c : codes)
    EXPECT_EQ(BIO_err_is_non_fatal(static_cast<unsigned int>(c.code)), c.non_fatal) << c.code;
}

TEST_F(SockTest, OlderHostPortAndAcceptSocketCalls) {
  unsigned char ip[4] = {};
  ASSERT_EQ(BIO_get_host_ip("127.0.0.1", ip), 1);
  EXPECT_EQ(ip[0], 127);
  EXPECT_EQ(ip[3], 1);
  unsigned short port = 0;
  ASSERT_EQ(BIO_get_port("443", &port), 1);
  EXPECT_EQ(port, 443);
  EXPECT_EQ(BIO_get_port(nullptr, &port), 0);
  EXPECT_EQ(reason_of_oldest(), BIO_R_NO_PORT_DEFINED);
  // 99999 does not fit a 16-bit port, whose largest value is 65535.
  EXPECT_EQ(BIO_get_port("99999", &port), 0);
  drain_errors();

  // A free port: port 0 is no service text.
  uint16_t free_port = 0;
  // The probe exists only to learn a free port number. It must be closed before
  // BIO_get_accept_socket binds that same port.
  const int probe = listener(&free_port);
  ASSERT_GE(probe, 0);
  BIO_closesocket(probe);
  std::string hp = "127.0.0.1:" + std::to_string(free_port);
  const int ls = BIO_get_accept_socket(hp.data(), 1);
  ASSERT_GE(ls, 0);
  const uint16_t lp = local_port(ls);
  EXPECT_EQ(lp, free_port);
  const int c = BIO_socket(2, 1, 0, 0);
  BIO_ADDR* to = loopback(lp);
  EXPECT_EQ(BIO_connect(c, to, 0), 1);
  const int a = BIO_accept(ls, nullptr);
  EXPECT_GE(a, 0);
  BIO_closesocket(a);
  BIO_closesocket(c);
  BIO_closesocket(ls);
  BIO_ADDR_free(to);
  // Two colons leave no single way to split host from port, so the text is rejected.
  char bad[] = "a:b:c";
  EXPECT_EQ(BIO_get_accept_socket(bad, 0), -1);
  EXPECT_EQ(reason_of_oldest(), BIO_R_AMBIGUOUS_HOST_OR_SERVICE);
  EXPECT_EQ(BIO_sock_init(), 1);
}

TEST_F(SockTest, WaitAndConnectRetryWithoutDescriptor) {
  // A memory BIO has no descriptor to wait on, so only the deadline decides: 0 means none and
  // succeeds, while one two seconds past times out.
  BIO* mem = BIO_new(BIO_s_mem());
  EXPECT_EQ(BIO_wait(mem, 0, 100), 1);
  EXPECT_EQ(BIO_wait(mem, now() - 2, 100), 0);
  unsigned long e = ERR_get_error();
  EXPECT_EQ(ERR_GET_REASON(e), BIO_R_TRANSFER_TIMEOUT);
  BIO_free(mem);
  EXPECT_EQ(BIO_do_connect_retry(nullptr, 1, 0), -1);
  EXPECT_EQ(reason_of_oldest(), ERR_R_PASSED_NULL_PARAMETER);
}

class SockNoIface : public SocketTest {
 protected:
  void SetUp() override { start(false); }
};

TEST_F(SockNoIface, EveryHelperFails) {
  // With the number cleared, each system record carries reason 0, which the helper compares
  // exactly.
  err_ = 0;
  EXPECT_EQ(BIO_socket(2, 1, 0, 0), -1);
  expect_sys_then_bio(drain_errors(), 0, BIO_R_UNABLE_TO_CREATE_SOCKET);
  // Descriptor 3 is never opened here. It only has to be non-negative, since -1 would stop at the
  // invalid socket check.
  BIO_ADDR* a = loopback(80);
  // The mode switch is the first call that reaches the socket library.
  EXPECT_EQ(BIO_connect(3, a, 0), 0);
  auto errs = drain_errors();
  // The failed mode switch queues a system record with no library record after it, so the
  // two-record helper does not fit here.
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_TRUE(ERR_SYSTEM_ERROR(errs[0]));
  EXPECT_EQ(BIO_listen(3, a, 0), 0);
  expect_sys_then_bio(drain_errors(), 0, BIO_R_GETTING_SOCKTYPE);
  EXPECT_EQ(BIO_bind(3, a, 0), 0);
  expect_sys_then_bio(drain_errors(), 0, BIO_R_UNABLE_TO_BIND_SOCKET);
  EXPECT_EQ(BIO_accept_ex(3, nullptr, 0), -1);
  expect_sys_then_bio(drain_errors(), 0, BIO_R_ACCEPT_ERROR);
  EXPECT_EQ(BIO_accept(3, nullptr), -1);
  // BIO_accept leaves four records where BIO_accept_ex alone left two.
  EXPECT_EQ(drain_errors().size(), 4u);
  EXPECT_EQ(BIO_closesocket(3), 0);
  EXPECT_EQ(BIO_socket_nbio(3, 1), 0);
  drain_errors();
  EXPECT_EQ(BIO_set_tcp_ndelay(3, 1), 0);
  err_ = 0;
  EXPECT_EQ(BIO_sock_error(3), 0);
  // The deadline lies ahead, so the wait really is attempted, and its failure gives -1 and not the
  // 0 of a time-out.
  EXPECT_EQ(BIO_socket_wait(3, 1, now() + 5), -1);
  EXPECT_EQ(BIO_gethostbyname("localhost"), nullptr);
  unsigned char ip[4];
  EXPECT_EQ(BIO_get_host_ip("127.0.0.1", ip), 0);
  drain_errors();
  union BIO_sock_info_u info;
  info.addr = a;
  // Type 0 passes the type check, unlike type 1 in the datagram test, so the error comes from the
  // address lookup itself.
  EXPECT_EQ(BIO_sock_info(3, 0, &info), 0);
  expect_sys_then_bio(drain_errors(), 0, BIO_R_GETSOCKNAME_ERROR);
  BIO_ADDR_free(a);
}

}  // namespace
