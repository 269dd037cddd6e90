// A UDP relay on loopback between the client and a server that drops datagrams by a fixed
// pattern: in each direction the same datagrams of every ten, spread so that no two in a row are
// dropped. Unlike a drawn loss, the pattern cannot lose one flight and all its repeats, so a
// sound handshake and transfer end within their bounds however the machine is loaded. Or it
// loses just the first bytes of the server's Handshake flight, a given number of times.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "handshake_opener.h"

namespace tsrl::test {

class LossRelay {
 public:
  LossRelay() = default;
  ~LossRelay() { stop(); }
  LossRelay(const LossRelay&) = delete;
  LossRelay& operator=(const LossRelay&) = delete;

  // Relays between the port it takes from the system and the server's port on 127.0.0.1,
  // dropping drop_per_ten datagrams of every ten each way: 1 (the first), or 3 (the first, the
  // fifth and the eighth); false, with why(), for another count or when a socket cannot be made.
  bool start(uint16_t server_port, unsigned drop_per_ten);
  // Relays without the pattern, but loses the first CRYPTO bytes of the server's Handshake
  // flight the given number of times: the flight's first Handshake packet, then each repeat of
  // those bytes, cut out of its datagram and the rest handed on. Repeats are told by opening
  // the packets with the secret the client's key log hands over (add_key_log_line).
  bool start_losing_first_handshake_bytes(uint16_t server_port, unsigned losses);
  void add_key_log_line(const std::string& line);
  void stop();

  uint16_t port() const { return port_; }
  const std::string& why() const { return why_; }
  // Datagrams dropped (or packets cut) and handed on, both ways together, once stopped.
  uint64_t dropped() const { return dropped_; }
  uint64_t relayed() const { return relayed_; }

 private:
  void run();
  bool start_relay(uint16_t server_port);
  bool drops(uint64_t index) const { return (index * drop_per_ten_) % 10 < drop_per_ten_; }
  // The datagram's length once a Handshake packet with the flight's first bytes is cut out.
  size_t cut_first_handshake_bytes(unsigned char* buf, size_t n);
  bool fail(const std::string& why);

  int client_fd_ = -1;  // the clients' side
  int server_fd_ = -1;  // connected to the server
  int wake_[2] = {-1, -1};
  unsigned drop_per_ten_ = 0;
  unsigned first_bytes_losses_left_ = 0;
  bool seen_handshake_ = false;
  HandshakeOpener opener_;
  std::mutex key_log_mutex_;
  std::string key_log_;  // lines not yet taken by the relay's thread
  uint16_t port_ = 0;
  uint64_t dropped_ = 0, relayed_ = 0;
  std::thread thread_;
  std::string why_;
};

}  // namespace tsrl::test
