/*
 * Runs one thread that polls two UDP sockets and a wake pipe and passes datagrams between client
 * and server. Both start methods set the loss mode before start_relay creates the thread; stop()
 * wakes and joins it, then closes the descriptors. While it runs, the thread owns the counters and
 * the opener, and only the key log is shared, under its mutex.
 */
#include "loss_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/opener_static.h"
#include "internal/packet.h"
#include "ssl/quic/quic_wire_pkt.h"
#include "tessrel/crypto.h"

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
  // The -1 left behind lets stop() run again, as it does after fail() and in the destructor.
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

}  // namespace

bool LossRelay::fail(const std::string& why) {
  // The text is taken before stop(), whose calls can change errno.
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
  first_bytes_losses_left_ = 0;
  return start_relay(server_port);
}

bool LossRelay::start_losing_first_handshake_bytes(uint16_t server_port, unsigned losses) {
  // With 0, drops() is never true, so the pattern is off.
  drop_per_ten_ = 0;
  first_bytes_losses_left_ = losses;
  seen_handshake_ = false;
  return start_relay(server_port);
}

void LossRelay::add_key_log_line(const std::string& line) {
  const std::lock_guard<std::mutex> lock(key_log_mutex_);
  key_log_ += line + "\n";
}

size_t LossRelay::cut_first_handshake_bytes(unsigned char* buf, size_t n) {
  if (first_bytes_losses_left_ == 0) return n;
  if (!opener_.keyed()) {
    const std::lock_guard<std::mutex> lock(key_log_mutex_);
    // Until a line gives the secret, each datagram from the server has the whole log searched
    // again; a line counts only once its newline is there.
    for (size_t at = 0, end; (end = key_log_.find('\n', at)) != std::string::npos; at = end + 1)
      if (opener_.take_key_log_line(key_log_.substr(at, end - at))) break;
  }
  PACKET pkt;
  if (PACKET_buf_init(&pkt, buf, n) == 0) return n;
  // Long headers only: a 1-RTT packet ends the datagram.
  while (PACKET_remaining(&pkt) > 0 && (*PACKET_data(&pkt) & 0x80) != 0) {
    const size_t start = n - PACKET_remaining(&pkt);
    QUIC_PKT_HDR hdr{};
    if (tsrl_quic_wire_decode_pkt_hdr(&pkt, 0, 1, 0, &hdr, nullptr) == 0) return n;
    // Decoding moves pkt past the payload too, so start and end enclose one whole packet of the
    // datagram.
    const size_t end = n - PACKET_remaining(&pkt);
    if (hdr.type != kQuicPktTypeHandshake) continue;
    // The flight's first packet carries its first bytes; before the client has the keys no
    // other packet can be a repeat.
    const bool first = !seen_handshake_;
    seen_handshake_ = true;
    if (first || opener_.carries_first_crypto_bytes(buf + start, end - start)) {
      // Closes the gap over the cut packet; the ranges may overlap. In a datagram of 1200 bytes
      // with the packet at 200 to 900, the last 300 bytes move to 200 and 500 is returned. At most
      // one packet is cut per datagram.
      std::memmove(buf + start, buf + end, n - end);
      --first_bytes_losses_left_;
      ++dropped_;
      return n - (end - start);
    }
  }
  return n;
}

bool LossRelay::start_relay(uint16_t server_port) {
  dropped_ = relayed_ = 0;
  client_fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  server_fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  if (client_fd_ < 0 || server_fd_ < 0) return fail("socket");
  sockaddr_in any = loopback(0);
  // Port 0 lets the system choose; getsockname then writes the chosen port into the same variable.
  if (bind(client_fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return fail("bind");
  socklen_t len = sizeof any;
  if (getsockname(client_fd_, reinterpret_cast<sockaddr*>(&any), &len) != 0)
    return fail("getsockname");
  port_ = ntohs(any.sin_port);
  const sockaddr_in server = loopback(server_port);
  // A connected UDP socket receives only from the server and needs no address in send().
  if (connect(server_fd_, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
    return fail("connect");
  if (pipe(wake_) != 0) return fail("pipe");
  // The relay's thread opens packets with the library: it works in the caller's opener.
  thread_ = std::thread([this, base = tsrl::frame::data_base()] {
    const tsrl::frame::DataBaseGuard guard(base);
    run();
    TESSREL_thread_stop();  // what the library kept for this thread (its error queue)
  });
  return true;
}

void LossRelay::stop() {
  if (thread_.joinable()) {
    const char c = 0;
    if (write(wake_[1], &c, 1) != 1) {
      // The pipe cannot be full: one byte is written once. Closing it wakes the thread too.
      close_fd(&wake_[1]);
    }
    // Joined before the descriptors are closed, since run() still uses them until it returns.
    thread_.join();
  }
  for (int* fd : {&client_fd_, &server_fd_, &wake_[0], &wake_[1]}) close_fd(fd);
}

void LossRelay::run() {
  sockaddr_in client{};
  bool have_client = false;
  uint64_t up = 0, down = 0;  // datagrams offered each way
  // Larger than any UDP datagram, so none is cut short by the read.
  unsigned char buf[65536];
  for (;;) {
    pollfd fds[3] = {{wake_[0], POLLIN, 0}, {client_fd_, POLLIN, 0}, {server_fd_, POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event counts: the byte from stop() as well as the hang-up when the write end is closed.
    if (fds[0].revents != 0) return;
    if ((fds[1].revents & POLLIN) != 0) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          recvfrom(client_fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n >= 0) {
        // Replies go to whichever address sent last.
        client = from;
        have_client = true;
        // Counting starts at 0, so the first datagram is dropped in pattern mode. With 3 of ten,
        // index 1 gives 3 and passes, index 4 gives 12 % 10 = 2 and is dropped.
        if (drops(up++)) {
          ++dropped_;
        } else if (send(server_fd_, buf, static_cast<size_t>(n), 0) == n) {
          ++relayed_;
        }
      }
    }
    if ((fds[2].revents & (POLLIN | POLLERR)) != 0) {
      // A refused send to a server not yet listening shows as an error here; it is read away.
      const ssize_t got = recv(server_fd_, buf, sizeof buf, 0);
      // Without a client address there is nowhere to send, and the datagram is not counted.
      if (got >= 0 && have_client) {
        // The result is 0 when the cut packet was the whole datagram; then nothing is sent, and
        // the cut is already counted.
        const auto n =
            static_cast<ssize_t>(cut_first_handshake_bytes(buf, static_cast<size_t>(got)));
        if (drops(down++)) {
          ++dropped_;
        } else if (n > 0 &&
                   sendto(client_fd_, buf, static_cast<size_t>(n), 0,
                          reinterpret_cast<const sockaddr*>(&client), sizeof client) == n) {
          ++relayed_;
        }
      }
    }
  }
}

}  // namespace tsrl::test
