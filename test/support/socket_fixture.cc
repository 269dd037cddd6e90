/*
 * Gives each test an opener with a registered task and takes it down again in reverse order. The
 * static helpers make loopback endpoints and convert ports between host and network order, while
 * the free functions collect whole outputs from a BIO or a shell command.
 */
#include "support/socket_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/fake.h"
#include "internal/task_record.h"
#include "internal/timer.h"
#include "tessrel/err.h"

namespace tsrl::test {

void SocketTest::start(bool with_iface) {
  opener_.emplace();
  std::vector<host::TagItem> tags;
  if (with_iface) {
    iface_ = host::fake::socket_interface_new();
    tags.push_back({frame::kTagSocketIface, reinterpret_cast<uintptr_t>(iface_)});
  }
  // Library code reports socket errors through this cell, so err_ must outlive the registration.
  tags.push_back({frame::kTagErrnoPtr, reinterpret_cast<uintptr_t>(&err_)});
  tags.push_back({host::kTagDone, 0});
  ASSERT_EQ(opener_->register_task(tags.data()), 0u);
  guard_.emplace(opener_->data());
  ERR_clear_error();
}

// Does nothing without an opener, so a test may call it and TearDown may call it again.
void SocketTest::stop() {
  if (!opener_) return;
  ERR_clear_error();
  // The guard goes first because it was built on the opener's data; the interface is freed last,
  // after the task that was registered with it.
  guard_.reset();
  opener_->release_task();
  opener_.reset();
  host::fake::socket_reset();
  if (iface_) host::fake::socket_interface_free(iface_);
  iface_ = nullptr;
}

void SocketTest::TearDown() {
  stop();
  host::fake::reset();
}

// The caller frees the address; null means failure. Port 8080 (0x1F90) becomes the bytes 0x1F,
// 0x90, which is network order on any host.
BIO_ADDR* SocketTest::loopback(uint16_t port) {
  BIO_ADDR* a = BIO_ADDR_new();
  const unsigned char ip[4] = {127, 0, 0, 1};
  const unsigned char p[2] = {static_cast<unsigned char>(port >> 8),
                              static_cast<unsigned char>(port)};
  unsigned short np;
  std::memcpy(&np, p, 2);
  if (a && !BIO_ADDR_rawmake(a, 2, ip, 4, np)) {
    BIO_ADDR_free(a);
    return nullptr;
  }
  return a;
}

uint16_t SocketTest::local_port(int sock) {
  BIO_ADDR* a = BIO_ADDR_new();
  union BIO_sock_info_u info;
  info.addr = a;
  uint16_t port = 0;
  if (BIO_sock_info(sock, BIO_SOCK_INFO_ADDRESS, &info)) {
    const unsigned short np = BIO_ADDR_rawport(a);
    unsigned char p[2];
    std::memcpy(p, &np, 2);
    // The reverse of loopback: bytes 0x1F and 0x90 give 31 * 256 + 144 = 8080.
    port = static_cast<uint16_t>((p[0] << 8) | p[1]);
  }
  BIO_ADDR_free(a);
  return port;
}

int SocketTest::listener(uint16_t* port, int options) {
  const int s = BIO_socket(2, 1, 0, 0);
  if (s < 0) return -1;
  // Port 0 lets the system pick a free port, which local_port reads back once the socket listens.
  BIO_ADDR* a = loopback(0);
  const int ok = BIO_listen(s, a, options);
  BIO_ADDR_free(a);
  if (!ok) {
    BIO_closesocket(s);
    return -1;
  }
  *port = local_port(s);
  return s;
}

std::vector<unsigned long> SocketTest::drain_errors() {
  std::vector<unsigned long> out;
  for (unsigned long e; (e = ERR_get_error()) != 0;) out.push_back(e);
  return out;
}

std::optional<std::string> read_body(BIO* b, size_t len, int timeout_seconds) {
  const auto deadline =
      static_cast<time_t>(tsrl_time_now() / 1000000000u) + static_cast<time_t>(timeout_seconds);
  const bool mem = BIO_method_type(b) == BIO_TYPE_MEM;
  std::string out;
  char buf[512];
  while (out.size() < len) {
    // An empty memory BIO may ask for a retry that nothing would ever satisfy, so the loop ends
    // here instead of waiting.
    if (mem && BIO_pending(b) <= 0) break;
    // Never reads past len: 700 bytes arrive as at most 512 and then the rest. With npos the
    // buffer size is always the smaller.
    const size_t want = std::min(sizeof buf, len - out.size());
    const int n = BIO_read(b, buf, static_cast<int>(want));
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 && !BIO_should_retry(b)) break;
    if (!BIO_should_retry(b) || BIO_wait(b, deadline, 100) <= 0) return std::nullopt;
  }
  // With a given length, an early end of input is a failure, not a short result.
  if (len != std::string::npos && out.size() != len) return std::nullopt;
  return out;
}

std::optional<std::string> command_output(const std::string& cmd) {
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return std::nullopt;
  std::string out;
  char buf[512];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  // A non-zero exit status discards the output already read.
  if (pclose(f) != 0) return std::nullopt;
  return out;
}

}  // namespace tsrl::test
