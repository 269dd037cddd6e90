// The vocabulary every QUIC room shares: connection ids, encryption levels, packet-number spaces
// and the transport error codes of RFC 9000 section 20.1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The longest connection id QUIC version 1 allows (RFC 9000 section 17.2).
inline constexpr size_t kQuicMaxConnIdLen = 20;

struct QUIC_CONN_ID {
  unsigned char id_len;  // 0 to kQuicMaxConnIdLen
  unsigned char id[kQuicMaxConnIdLen];
};

// Two ids are equal when their lengths and their used bytes are.
inline bool tsrl_quic_conn_id_eq(const QUIC_CONN_ID& a, const QUIC_CONN_ID& b) {
  return a.id_len == b.id_len && a.id_len <= kQuicMaxConnIdLen &&
         std::memcmp(a.id, b.id, a.id_len) == 0;
}

// Encryption levels, in the order keys become available.
enum QuicEncLevel : uint32_t {
  kQuicEncLevelInitial = 0,
  kQuicEncLevelHandshake = 1,
  kQuicEncLevel0Rtt = 2,
  kQuicEncLevel1Rtt = 3,
  kQuicEncLevelNum = 4,
};

// Packet-number spaces; 0-RTT and 1-RTT packets share the application space.
enum QuicPnSpace : uint32_t {
  kQuicPnSpaceInitial = 0,
  kQuicPnSpaceHandshake = 1,
  kQuicPnSpaceApp = 2,
  kQuicPnSpaceNum = 3,
};

inline constexpr QuicPnSpace tsrl_quic_enc_level_to_pn_space(QuicEncLevel level) {
  return level == kQuicEncLevelInitial     ? kQuicPnSpaceInitial
         : level == kQuicEncLevelHandshake ? kQuicPnSpaceHandshake
                                           : kQuicPnSpaceApp;
}

// A packet number no packet carries.
inline constexpr uint64_t kQuicPnInvalid = ~uint64_t{0};

// Transport error codes (RFC 9000 section 20.1); a failed handshake is 0x100 plus its alert.
enum QuicErr : uint64_t {
  kQuicErrNoError = 0x0,
  kQuicErrInternalError = 0x1,
  kQuicErrConnectionRefused = 0x2,
  kQuicErrFlowControlError = 0x3,
  kQuicErrStreamLimitError = 0x4,
  kQuicErrStreamStateError = 0x5,
  kQuicErrFinalSizeError = 0x6,
  kQuicErrFrameEncodingError = 0x7,
  kQuicErrTransportParameterError = 0x8,
  kQuicErrConnectionIdLimitError = 0x9,
  kQuicErrProtocolViolation = 0xa,
  kQuicErrInvalidToken = 0xb,
  kQuicErrCryptoBufferExceeded = 0xd,
  kQuicErrKeyUpdateError = 0xe,
  kQuicErrAeadLimitReached = 0xf,
  kQuicErrCryptoErrBegin = 0x100,
};

// The header of a STREAM frame: the send buffer fills it, the frame codec writes and reads it.
struct TSRL_QUIC_FRAME_STREAM {
  uint64_t stream_id;
  uint64_t offset;
  uint64_t len;
  const unsigned char* data;
  unsigned int has_explicit_len : 1;
  unsigned int is_fin : 1;
};

// One plaintext piece of a packet to write, pointing into a send buffer.
struct TSRL_QTX_IOVEC {
  const unsigned char* buf;
  size_t buf_len;
};
