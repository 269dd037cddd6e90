/*
 * Feeds datagrams arriving on a loopback UDP socket to server_ and sends its output to the latest
 * sender. The constructor starts the loop thread last, once the socket and port are set. stop()
 * joins that thread before handing server_ out, so the two sides need no lock.
 */
#include "udp_echo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "quic_api_rig.h"

namespace tsrl::test {

UdpEchoServer::UdpEchoServer(EchoServerConfig cfg, OnHandshake on_handshake,
                             AfterDatagram after_datagram)
    : server_(std::move(cfg)),
      on_handshake_(std::move(on_handshake)),
      after_datagram_(std::move(after_datagram)) {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd_ < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // sin_port is still 0 here, so the kernel picks a free port and getsockname reads it back.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(a.sin_port);
  thread_.emplace([this] { loop(); });
}

UdpEchoServer::~UdpEchoServer() {
  // Joining first keeps the loop from using a closed descriptor.
  stop();
  if (fd_ >= 0) close(fd_);
}

Ngtcp2EchoServer& UdpEchoServer::stop() {
  stop_ = true;
  if (thread_) {
    thread_->join();
    // Lets stop() run again, as the destructor does after a test's own call, without a second
    // join.
    thread_.reset();
  }
  return server_;
}

void UdpEchoServer::loop() {
  sockaddr_in client{};
  bool have_client = false, handshake_seen = false;
  // The whole run is bounded, whatever the test does.
  const uint64_t end = real_ns() + 600ull * 1000000000ull;
  while (!stop_ && real_ns() < end) {
    uint64_t now = real_ns();
    const uint64_t exp = server_.expiry();
    int wait_ms = 10;
    if (exp != std::numeric_limits<uint64_t>::max()) {
      // Nanoseconds round down to milliseconds: 3.5 ms left waits 3, a past expiry 0. The cap of
      // 10 also bounds how late stop_ is noticed.
      wait_ms = exp <= now ? 0 : static_cast<int>(std::min<uint64_t>((exp - now) / 1000000, 10));
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) > 0) {
      unsigned char buf[65536];
      socklen_t alen = sizeof(client);
      const ssize_t n =
          recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&client), &alen);
      if (n > 0) {
        have_client = true;
        server_.on_datagram(Bytes(buf, buf + n), real_ns());
        if (after_datagram_) after_datagram_(server_, real_ns());
      }
    }
    now = real_ns();
    server_.on_timer(now);
    if (!handshake_seen && server_.handshake_completed()) {
      handshake_seen = true;
      // Runs before the drain below, so datagrams it causes leave in this pass.
      if (on_handshake_) on_handshake_(server_, now);
    }
    Bytes out;
    while (server_.next_datagram(&out)) {
      if (have_client)
        sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<const sockaddr*>(&client),
               sizeof(client));
    }
  }
}

}  // namespace tsrl::test
