// Opens the server's Handshake packets with the server's Handshake traffic secret, as the
// client's key log gives it, to tell the packets that carry a flight's first CRYPTO bytes (the
// first packet of the flight and each of its repeats) from the others.
#pragma once

#include <cstddef>
#include <string>

struct QUIC_DEMUX;
struct TSRL_QRX;

namespace tsrl::test {

class HandshakeOpener {
 public:
  HandshakeOpener() = default;
  ~HandshakeOpener();
  HandshakeOpener(const HandshakeOpener&) = delete;
  HandshakeOpener& operator=(const HandshakeOpener&) = delete;

  // A key log line; true once it gave the server's Handshake secret (TLS_AES_128_GCM_SHA256).
  bool take_key_log_line(const std::string& line);
  bool keyed() const { return qrx_ != nullptr; }
  // Whether the Handshake packet of these bytes opens and has a CRYPTO frame at offset 0.
  bool carries_first_crypto_bytes(const unsigned char* pkt, size_t len);

 private:
  QUIC_DEMUX* demux_ = nullptr;
  TSRL_QRX* qrx_ = nullptr;
};

}  // namespace tsrl::test
