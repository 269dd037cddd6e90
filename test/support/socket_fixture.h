// Socket tests: an opener with the test's task registered with a socket interface of its own
// (or without one), its error-number cell, and helpers for loopback endpoints and errors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/system.h"
#include "internal/opener_static.h"
#include "support/opener_fixture.h"
#include "tessrel/bio.h"

namespace tsrl::test {

class SocketTest : public ::testing::Test {
 protected:
  void SetUp() override { start(true); }
  void TearDown() override;
  // Registers the task, with the socket interface when with_iface holds; the errno cell is err_.
  void start(bool with_iface);
  void stop();

  // The library's address of 127.0.0.1 with the port in host order.
  static BIO_ADDR* loopback(uint16_t port);
  // The port (host order) a socket is bound to, 0 on failure.
  static uint16_t local_port(int sock);
  // A listening loopback stream socket on a free port.
  static int listener(uint16_t* port, int options = 0);
  // The packed codes of the error queue, oldest first; the queue is emptied.
  static std::vector<unsigned long> drain_errors();

  std::optional<Opener> opener_;
  std::optional<frame::DataBaseGuard> guard_;
  host::Interface* iface_ = nullptr;
  int32_t err_ = 0;
};

// Reads a response body: len bytes, or with npos up to the end of input (a memory BIO ends with
// what it holds). It waits for the BIO (up to the deadline) whenever a read asks for a retry, as
// a caller of a non-blocking response stream must; nullopt on a failed read or wait.
std::optional<std::string> read_body(BIO* b, size_t len = std::string::npos,
                                     int timeout_seconds = 10);

// Output of a command run through the shell; nullopt when it could not be run or failed.
std::optional<std::string> command_output(const std::string& cmd);

}  // namespace tsrl::test
