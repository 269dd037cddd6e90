// The readiness check of the server peers: the socket answering 127.0.0.1 at a port must be the
// server's own, not that of a program that took the port first.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gnutls_peer.h"

namespace {

using tsrl::test::owns_ipv4_listener;

// A listening socket of this process on the address, and its port.
struct Listener {
  explicit Listener(uint32_t address) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    socklen_t len = sizeof(a);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        listen(fd, 1) == 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int fd = -1;
  int port = 0;
};

TEST(ListenerOwner, TheProcessHoldingTheLoopbackListenerOwnsItAndNoOtherDoes) {
  for (uint32_t address : {INADDR_LOOPBACK, INADDR_ANY}) {
    SCOPED_TRACE(address);
    int port;
    {
      Listener l(address);
      ASSERT_NE(l.port, 0);
      port = l.port;
      EXPECT_TRUE(owns_ipv4_listener(getpid(), port));
      // The parent (the test driver) holds no socket on the port.
      EXPECT_FALSE(owns_ipv4_listener(getppid(), port));
      EXPECT_FALSE(owns_ipv4_listener(getpid(), port == 65535 ? port - 1 : port + 1));
    }
    EXPECT_FALSE(owns_ipv4_listener(getpid(), port));
  }
}

}  // namespace
