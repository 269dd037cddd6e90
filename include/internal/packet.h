// The message writer (WPACKET) and read cursor (PACKET), and the QUIC variable-length integer
// codec of RFC 9000 section 16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/byte_order.h"
#include "internal/mem.h"
#include "tessrel/buffer.h"
#include "tessrel/crypto.h"

// ---- QUIC variable-length integers ----

// The largest encodable value, 2^62 - 1.
inline constexpr uint64_t kTsrlQuicVlintMax = (uint64_t{1} << 62) - 1;

// Bytes of the shortest encoding of v; 0 when v cannot be encoded.
inline constexpr size_t tsrl_quic_vlint_encode_len(uint64_t v) {
  if (v < (uint64_t{1} << 6)) return 1;
  if (v < (uint64_t{1} << 14)) return 2;
  if (v < (uint64_t{1} << 30)) return 4;
  if (v < (uint64_t{1} << 62)) return 8;
  return 0;
}

// Bytes that an encoding starting with this byte takes.
inline constexpr size_t tsrl_quic_vlint_decode_len(uint8_t first_byte) {
  return size_t{1} << (first_byte >> 6);
}

// Writes v in exactly n bytes (1, 2 or 4; any other n writes 8); the caller has checked the fit.
void tsrl_quic_vlint_encode_n(uint8_t* buf, uint64_t v, int n);
// Writes the shortest encoding (a value too large keeps its low 62 bits in 8 bytes).
void tsrl_quic_vlint_encode(uint8_t* buf, uint64_t v);
// The value of the encoding at buf, trusting that its bytes are there.
uint64_t tsrl_quic_vlint_decode_unchecked(const unsigned char* buf);
// Bytes consumed, or 0 when the buffer is empty or shorter than its first byte announces.
[[nodiscard]] int tsrl_quic_vlint_decode(const unsigned char* buf, size_t buf_len, uint64_t* v);

// ---- PACKET: a read cursor over a received message ----

struct PACKET {
  const unsigned char* curr;  // next unread byte
  size_t remaining;           // unread bytes
};

// Fails when the length has its top bit set.
[[nodiscard]] inline int PACKET_buf_init(PACKET* pkt, const unsigned char* buf, size_t len) {
  if (len > SIZE_MAX / 2) return 0;
  pkt->curr = buf;
  pkt->remaining = len;
  return 1;
}

inline size_t PACKET_remaining(const PACKET* pkt) { return pkt->remaining; }
inline const unsigned char* PACKET_data(const PACKET* pkt) { return pkt->curr; }

[[nodiscard]] inline int PACKET_get_1(PACKET* pkt, unsigned int* data) {
  if (pkt->remaining < 1) return 0;
  *data = *pkt->curr;
  ++pkt->curr;
  --pkt->remaining;
  return 1;
}

// A sub-cursor over the next len bytes, advancing past them.
[[nodiscard]] inline int PACKET_get_sub_packet(PACKET* pkt, PACKET* subpkt, size_t len) {
  if (pkt->remaining < len) return 0;
  subpkt->curr = pkt->curr;
  subpkt->remaining = len;
  pkt->curr += len;
  pkt->remaining -= len;
  return 1;
}

// Big-endian fields of handshake messages.
[[nodiscard]] inline int PACKET_get_net_2(PACKET* pkt, unsigned int* data) {
  if (pkt->remaining < 2) return 0;
  *data = tsrl::bytes::load_be16(pkt->curr);
  pkt->curr += 2;
  pkt->remaining -= 2;
  return 1;
}
[[nodiscard]] inline int PACKET_get_net_4(PACKET* pkt, unsigned long* data) {
  if (pkt->remaining < 4) return 0;
  *data = tsrl::bytes::load_be32(pkt->curr);
  pkt->curr += 4;
  pkt->remaining -= 4;
  return 1;
}

[[nodiscard]] inline int PACKET_get_length_prefixed_1(PACKET* pkt, PACKET* subpkt) {
  PACKET tmp = *pkt;
  unsigned int length;
  if (!PACKET_get_1(&tmp, &length) || !PACKET_get_sub_packet(&tmp, subpkt, length)) return 0;
  *pkt = tmp;
  return 1;
}

[[nodiscard]] inline int PACKET_get_length_prefixed_2(PACKET* pkt, PACKET* subpkt) {
  PACKET tmp = *pkt;
  unsigned int hi, lo;
  if (!PACKET_get_1(&tmp, &hi) || !PACKET_get_1(&tmp, &lo) ||
      !PACKET_get_sub_packet(&tmp, subpkt, (size_t{hi} << 8) | lo))
    return 0;
  *pkt = tmp;
  return 1;
}

// A 1-byte length that must cover exactly the rest of the cursor.
[[nodiscard]] inline int PACKET_as_length_prefixed_1(PACKET* pkt, PACKET* subpkt) {
  PACKET tmp = *pkt;
  unsigned int length;
  if (!PACKET_get_1(&tmp, &length) || length != tmp.remaining ||
      !PACKET_get_sub_packet(&tmp, subpkt, length))
    return 0;
  *pkt = tmp;
  return 1;
}

// A 2-byte length that must cover exactly the rest of the cursor.
[[nodiscard]] inline int PACKET_as_length_prefixed_2(PACKET* pkt, PACKET* subpkt) {
  PACKET tmp = *pkt;
  unsigned int hi, lo;
  if (!PACKET_get_1(&tmp, &hi) || !PACKET_get_1(&tmp, &lo)) return 0;
  const size_t length = (size_t{hi} << 8) | lo;
  if (length != tmp.remaining || !PACKET_get_sub_packet(&tmp, subpkt, length)) return 0;
  *pkt = tmp;
  return 1;
}

// Handshake fields: byte runs and 3-byte lengths.
[[nodiscard]] inline int PACKET_get_net_3_len(PACKET* pkt, size_t* data) {
  if (pkt->remaining < 3) return 0;
  *data = (size_t{pkt->curr[0]} << 16) | (size_t{pkt->curr[1]} << 8) | pkt->curr[2];
  pkt->curr += 3;
  pkt->remaining -= 3;
  return 1;
}

// Points *data at the next len bytes, advancing past them.
[[nodiscard]] inline int PACKET_get_bytes(PACKET* pkt, const unsigned char** data, size_t len) {
  if (pkt->remaining < len) return 0;
  *data = pkt->curr;
  pkt->curr += len;
  pkt->remaining -= len;
  return 1;
}

inline int PACKET_contains_zero_byte(const PACKET* pkt) {
  return pkt->remaining > 0 && std::memchr(pkt->curr, 0, pkt->remaining) != nullptr;
}

// Compares in constant time for equal lengths.
inline int PACKET_equal(const PACKET* pkt, const void* ptr, size_t num) {
  if (pkt->remaining != num) return 0;
  return CRYPTO_memcmp(pkt->curr, ptr, num) == 0;
}

// Replaces *data with a terminated copy of the remaining bytes up to the first zero byte.
[[nodiscard]] inline int PACKET_strndup(const PACKET* pkt, char** data) {
  TSRL_free(*data);
  *data = nullptr;
  const void* zero = pkt->remaining > 0 ? std::memchr(pkt->curr, 0, pkt->remaining) : nullptr;
  const size_t len = zero != nullptr
                         ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - pkt->curr)
                         : pkt->remaining;
  auto* copy = static_cast<char*>(TSRL_malloc(len + 1));
  if (copy == nullptr) return 0;
  if (len > 0) std::memcpy(copy, pkt->curr, len);
  copy[len] = '\0';
  *data = copy;
  return 1;
}

// Decodes a QUIC variable-length integer without advancing; *was_minimal (when asked for) says
// whether the encoding was the shortest for the value.
[[nodiscard]] inline int PACKET_peek_quic_vlint_ex(const PACKET* pkt, uint64_t* data,
                                                   int* was_minimal) {
  if (pkt->remaining == 0) return 0;
  const size_t enclen = tsrl_quic_vlint_decode_len(*pkt->curr);
  if (pkt->remaining < enclen) return 0;
  *data = tsrl_quic_vlint_decode_unchecked(pkt->curr);
  if (was_minimal != nullptr) *was_minimal = enclen == tsrl_quic_vlint_encode_len(*data);
  return 1;
}

// Decodes a QUIC variable-length integer and advances past it.
[[nodiscard]] inline int PACKET_get_quic_vlint(PACKET* pkt, uint64_t* data) {
  if (!PACKET_peek_quic_vlint_ex(pkt, data, nullptr)) return 0;
  const size_t enclen = tsrl_quic_vlint_decode_len(*pkt->curr);
  pkt->curr += enclen;
  pkt->remaining -= enclen;
  return 1;
}

// ---- WPACKET: the message writer ----

// Closing with empty content fails.
inline constexpr unsigned WPACKET_FLAGS_NON_ZERO_LENGTH = 1;
// Closing with empty content removes the length prefix (end-first: writes no length).
inline constexpr unsigned WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH = 2;
// The prefix is a QUIC variable-length integer.
inline constexpr unsigned WPACKET_FLAGS_QUIC_VLINT = 4;

struct WPACKET_SUB {
  WPACKET_SUB* parent;  // null for the outermost
  size_t packet_len;    // offset of the length prefix
  size_t lenbytes;      // bytes of the prefix, 0 for none
  size_t pwritten;      // written where the content begins
  unsigned int flags;
};

struct WPACKET {
  BUF_MEM* buf;               // growable buffer, or null
  unsigned char* staticbuf;   // fixed caller buffer, or null
  size_t curr;                // write offset (from the end in end-first mode)
  size_t written;             // bytes written, prefixes included
  size_t maxsize;             // written never exceeds it
  WPACKET_SUB* subs;          // innermost open sub-packet
  unsigned int endfirst : 1;  // DER mode: written from the end towards the start
  // Records of closed sub-packets, chained through their parent, taken again by the next ones;
  // released with the outermost. A message is written with as many records as it nests deep.
  WPACKET_SUB* spare;
  WPACKET_SUB outer;  // the outermost sub-packet's record
};

[[nodiscard]] int WPACKET_init_len(WPACKET* pkt, BUF_MEM* buf, size_t lenbytes);
[[nodiscard]] int WPACKET_init(WPACKET* pkt, BUF_MEM* buf);
[[nodiscard]] int WPACKET_init_static_len(WPACKET* pkt, unsigned char* buf, size_t len,
                                          size_t lenbytes);
[[nodiscard]] int WPACKET_init_der(WPACKET* pkt, unsigned char* buf, size_t len);
[[nodiscard]] int WPACKET_init_null(WPACKET* pkt, size_t lenbytes);
[[nodiscard]] int WPACKET_init_null_der(WPACKET* pkt);

[[nodiscard]] int WPACKET_set_flags(WPACKET* pkt, unsigned int flags);
[[nodiscard]] int WPACKET_close(WPACKET* pkt);
[[nodiscard]] int WPACKET_finish(WPACKET* pkt);
[[nodiscard]] int WPACKET_fill_lengths(WPACKET* pkt);
void WPACKET_cleanup(WPACKET* pkt);

[[nodiscard]] int WPACKET_start_sub_packet_len(WPACKET* pkt, size_t lenbytes);
[[nodiscard]] int WPACKET_start_sub_packet(WPACKET* pkt);
[[nodiscard]] int WPACKET_start_quic_sub_packet_bound(WPACKET* pkt, size_t max_len);
[[nodiscard]] int WPACKET_start_quic_sub_packet(WPACKET* pkt);

[[nodiscard]] int WPACKET_allocate_bytes(WPACKET* pkt, size_t len, unsigned char** allocbytes);
[[nodiscard]] int WPACKET_sub_allocate_bytes(WPACKET* pkt, size_t len, unsigned char** allocbytes,
                                             size_t lenbytes);
[[nodiscard]] int WPACKET_quic_sub_allocate_bytes(WPACKET* pkt, size_t len,
                                                  unsigned char** allocbytes);
[[nodiscard]] int WPACKET_reserve_bytes(WPACKET* pkt, size_t len, unsigned char** allocbytes);
[[nodiscard]] int WPACKET_sub_reserve_bytes(WPACKET* pkt, size_t len, unsigned char** allocbytes,
                                            size_t lenbytes);
[[nodiscard]] int WPACKET_put_bytes(WPACKET* pkt, uint64_t val, size_t bytes);
[[nodiscard]] int WPACKET_set_max_size(WPACKET* pkt, size_t maxsize);
[[nodiscard]] int WPACKET_memset(WPACKET* pkt, int ch, size_t len);
[[nodiscard]] int WPACKET_memcpy(WPACKET* pkt, const void* src, size_t len);
[[nodiscard]] int WPACKET_sub_memcpy(WPACKET* pkt, const void* src, size_t len, size_t lenbytes);
[[nodiscard]] int WPACKET_quic_write_vlint(WPACKET* pkt, uint64_t v);

[[nodiscard]] int WPACKET_get_total_written(WPACKET* pkt, size_t* written);
[[nodiscard]] int WPACKET_get_length(WPACKET* pkt, size_t* len);
unsigned char* WPACKET_get_curr(WPACKET* pkt);
[[nodiscard]] int WPACKET_is_null_buf(WPACKET* pkt);
