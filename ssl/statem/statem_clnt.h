// What the client side's files share: handshake message numbers, the per-handshake state
// values the client keeps, the suite predicates of the server's first flight, and the small
// big-endian readers its parsers use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/mem.h"
#include "internal/packet.h"
#include "tessrel/evp.h"
#include "tessrel/x509.h"

struct ssl_connection_st;
struct raw_extension_st;

namespace tsrl::clnt {

// Handshake message types (RFC 8446 section 4, RFC 5246 section 7.4, RFC 6347 section 4.3.2).
inline constexpr int kMtHelloRequest = 0;
inline constexpr int kMtClientHello = 1;
inline constexpr int kMtServerHello = 2;
inline constexpr int kMtHelloVerifyRequest = 3;
inline constexpr int kMtNewSessionTicket = 4;
inline constexpr int kMtEndOfEarlyData = 5;
inline constexpr int kMtEncryptedExtensions = 8;
inline constexpr int kMtCertificate = 11;
inline constexpr int kMtServerKeyExchange = 12;
inline constexpr int kMtCertificateRequest = 13;
inline constexpr int kMtServerDone = 14;
inline constexpr int kMtCertificateVerify = 15;
inline constexpr int kMtClientKeyExchange = 16;
inline constexpr int kMtFinished = 20;
inline constexpr int kMtCertificateStatus = 22;
inline constexpr int kMtKeyUpdate = 24;
inline constexpr int kMtNextProto = 67;

// The client's answer to a CertificateRequest.
inline constexpr int kCertReqNone = 0;
inline constexpr int kCertReqSend = 1;
inline constexpr int kCertReqEmpty = 2;
// Connection flags: no client CertificateVerify; the TLS part of a QUIC connection.
inline constexpr uint32_t kConnFlagNoCertVerify = 0x10;
inline constexpr uint32_t kConnFlagQuicTls = 0x2000;

// The extensions collected from one message, freed on every path.
struct ExtGuard {
  raw_extension_st* exts = nullptr;
  size_t len = 0;
  ~ExtGuard() { TSRL_free(exts); }
};

// Big-endian readers over a PACKET; each advances only on success.
[[nodiscard]] inline bool get_net(PACKET* pkt, size_t n, uint64_t* out) {
  PACKET sub;
  if (!PACKET_get_sub_packet(pkt, &sub, n)) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | sub.curr[i];
  *out = v;
  return true;
}
[[nodiscard]] inline bool get_u16(PACKET* pkt, unsigned* out) {
  uint64_t v;
  if (!get_net(pkt, 2, &v)) return false;
  *out = static_cast<unsigned>(v);
  return true;
}
[[nodiscard]] inline bool get_u24(PACKET* pkt, size_t* out) {
  uint64_t v;
  if (!get_net(pkt, 3, &v)) return false;
  *out = static_cast<size_t>(v);
  return true;
}
[[nodiscard]] inline bool get_u32(PACKET* pkt, uint32_t* out) {
  uint64_t v;
  if (!get_net(pkt, 4, &v)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}
// A sub-cursor over the next bytes after a 3-byte length.
[[nodiscard]] inline bool get_length_prefixed_3(PACKET* pkt, PACKET* sub) {
  PACKET tmp = *pkt;
  size_t len;
  if (!get_u24(&tmp, &len) || !PACKET_get_sub_packet(&tmp, sub, len)) return false;
  *pkt = tmp;
  return true;
}

}  // namespace tsrl::clnt

// Suite predicates of the server's first flight: a ServerKeyExchange must come (DHE, ECDHE,
// their PSK forms, SRP); the key exchange is a PSK kind; a CertificateRequest may come.
bool tsrl_client_ske_expected(ssl_connection_st* s);
bool tsrl_client_psk_kind(ssl_connection_st* s);
bool tsrl_client_cert_req_allowed(ssl_connection_st* s);

// The server's suite: known, usable, offered, and fitting a resumed session; 1, or 0 after a
// fatal error.
[[nodiscard]] int set_client_ciphersuite(ssl_connection_st* s, const unsigned char* cipherchars);
// The client certificate callbacks: the engine's, else the context's (1 found, 0 none,
// negative: call again later).
int client_cert_from_callbacks(ssl_connection_st* s, X509** px509, EVP_PKEY** ppkey);
