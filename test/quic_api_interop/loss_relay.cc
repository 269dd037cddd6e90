#include "loss_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tsrl::test {
namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

void close_fd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

bool LossRelay::fail(const std::string& why) {
  why_ = why + ": " + std::strerror(errno);
  stop();
  return false;
}

bool LossRelay::start(uint16_t server_port, unsigned drop_per_ten) {
  if (drop_per_ten != 1 && drop_per_ten != 3) {
    why_ = "only 1 or 3 of ten can be dropped without two in a row";
    return false;
  }
  drop_per_ten_ = drop_per_ten;
  dropped_ = relayed_ = 0;
  client_fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  server_fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  if (client_fd_ < 0 || server_fd_ < 0) return fail("socket");
  sockaddr_in any = loopback(0);
  if (bind(client_fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return fail("bind");
  socklen_t len = sizeof any;
  if (getsockname(client_fd_, reinterpret_cast<sockaddr*>(&any), &len) != 0)
    return fail("getsockname");
  port_ = ntohs(any.sin_port);
  const sockaddr_in server = loopback(server_port);
  if (connect(server_fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
    return fail("connect");
  if (pipe(wake_) != 0) return fail("pipe");
  thread_ = std::thread([this] { run(); });
  return true;
}

void LossRelay::stop() {
  if (thread_.joinable()) {
    const char c = 0;
    if (write(wake_[1], &c, 1) != 1) {
      // The pipe cannot be full: one byte is written once. Closing it wakes the thread too.
      close_fd(&wake_[1]);
    }
    thread_.join();
  }
  for (int* fd : {&client_fd_, &server_fd_, &wake_[0], &wake_[1]}) close_fd(fd);
}

void LossRelay::run() {
  sockaddr_in client{};
  bool have_client = false;
  uint64_t up = 0, down = 0;  // datagrams offered each way
  unsigned char buf[65536];
  for (;;) {
    pollfd fds[3] = {{wake_[0], POLLIN, 0}, {client_fd_, POLLIN, 0}, {server_fd_, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if ((fds[1].revents & POLLIN) != 0) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          recvfrom(client_fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n >= 0) {
        client = from;
        have_client = true;
        if (drops(up++)) {
          ++dropped_;
        } else if (send(server_fd_, buf, static_cast<size_t>(n), 0) == n) {
          ++relayed_;
        }
      }
    }
    if ((fds[2].revents & (POLLIN | POLLERR)) != 0) {
      // A refused send to a server not yet listening shows as an error here; it is read away.
      const ssize_t n = recv(server_fd_, buf, sizeof buf, 0);
      if (n >= 0 && have_client) {
        if (drops(down++)) {
          ++dropped_;
        } else if (sendto(client_fd_, buf, static_cast<size_t>(n), 0,
                          reinterpret_cast<const sockaddr*>(&client), sizeof client) == n) {
          ++relayed_;
        }
      }
    }
  }
}

}  // namespace tsrl::test
