// The echo server on a loopback UDP socket of its own, run by a thread of the test, for the
// blocking calls of the QUIC client (which wait on their socket). The thread ends when told to,
// or after its bound; the server is only touched by the thread until then.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include "support/ngtcp2_echo_server.h"

namespace tsrl::test {

class UdpEchoServer {
 public:
  // Runs once in the thread, when the server's handshake has completed.
  using OnHandshake = std::function<void(Ngtcp2EchoServer&, uint64_t now)>;

  // Runs in the thread after each datagram the server took, before what it made is sent.
  using AfterDatagram = std::function<void(Ngtcp2EchoServer&, uint64_t now)>;

  explicit UdpEchoServer(EchoServerConfig cfg, OnHandshake on_handshake = {},
                         AfterDatagram after_datagram = {});
  ~UdpEchoServer();
  UdpEchoServer(const UdpEchoServer&) = delete;
  UdpEchoServer& operator=(const UdpEchoServer&) = delete;

  // False when the socket could not be made.
  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  // Stops the thread; the server may be read afterwards.
  Ngtcp2EchoServer& stop();

 private:
  void loop();

  Ngtcp2EchoServer server_;
  OnHandshake on_handshake_;
  AfterDatagram after_datagram_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::optional<std::thread> thread_;
};

}  // namespace tsrl::test
