// The unprotected payloads of RFC 9001 appendix A, read from the shared vectors at run time: the
// client Initial's CRYPTO frame, the server Initial's ACK and CRYPTO frames, the short-header
// example's PING, and the QUIC transport parameters inside the client's ClientHello.
#pragma once

#include <fstream>
#include <optional>
#include <string>

#include "internal/packet.h"
#include "support/hex.h"
#include "support/vectors.h"

namespace tsrl::test::quic {

inline std::string rfc9001_path() {
  const std::string dir = vectors_dir();
  return dir.empty() ? std::string() : dir + "/standards/rfc9001.txt";
}

// The first ~~~ block after the heading line, as bytes.
inline std::optional<Bytes> rfc9001_block_after(const std::string& heading) {
  std::ifstream in(rfc9001_path());
  std::string line, hex;
  bool found = false, inside = false;
  while (std::getline(in, line)) {
    if (!found) {
      found = line == heading;
      continue;
    }
    if (line.rfind("~~~", 0) == 0) {
      if (inside) return from_hex(hex);
      inside = true;
      continue;
    }
    if (inside) hex += line;
  }
  return std::nullopt;
}

// The value of a "name = hex" line.
inline std::optional<Bytes> rfc9001_value(const std::string& name) {
  std::ifstream in(rfc9001_path());
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name, 0) != 0) continue;
    const size_t eq = line.find('=');
    if (eq != std::string::npos && line.find_first_not_of(' ', name.size()) == eq)
      return from_hex(line.substr(eq + 1));
  }
  return std::nullopt;
}

// The body of the quic_transport_parameters extension (57) of a ClientHello message.
inline std::optional<Bytes> client_hello_transport_params(const unsigned char* msg, size_t len) {
  PACKET p, body, exts;
  unsigned int type, ext_type;
  size_t body_len;
  const unsigned char* skip;
  if (!PACKET_buf_init(&p, msg, len) || !PACKET_get_1(&p, &type) || type != 1 ||
      !PACKET_get_net_3_len(&p, &body_len) || !PACKET_get_sub_packet(&p, &body, body_len))
    return std::nullopt;
  PACKET sid, suites, comp;
  if (!PACKET_get_bytes(&body, &skip, 2 + 32) || !PACKET_get_length_prefixed_1(&body, &sid) ||
      !PACKET_get_length_prefixed_2(&body, &suites) ||
      !PACKET_get_length_prefixed_1(&body, &comp) || !PACKET_as_length_prefixed_2(&body, &exts))
    return std::nullopt;
  while (PACKET_remaining(&exts) > 0) {
    PACKET ext;
    if (!PACKET_get_net_2(&exts, &ext_type) || !PACKET_get_length_prefixed_2(&exts, &ext))
      return std::nullopt;
    if (ext_type == 57) return Bytes(PACKET_data(&ext), PACKET_data(&ext) + PACKET_remaining(&ext));
  }
  return std::nullopt;
}

}  // namespace tsrl::test::quic
