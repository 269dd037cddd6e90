// QUIC frames (RFC 9000 section 19) and transport parameters (RFC 9000 section 18) on the wire.
// The codec keeps no state and records no errors: a malformed frame is the peer's fault and the
// caller turns a failed decode into the connection error it owes. A failed decode may have
// advanced the reader partly; a failed encode may have left a partial frame in the writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/packet.h"
#include "internal/timer.h"
#include "ssl/quic/quic_types.h"

// Frame types (RFC 9000 section 19 and its table 3).
enum QuicFrameType : uint64_t {
  kQuicFrameTypePadding = 0x00,
  kQuicFrameTypePing = 0x01,
  kQuicFrameTypeAckWithoutEcn = 0x02,
  kQuicFrameTypeAckWithEcn = 0x03,
  kQuicFrameTypeResetStream = 0x04,
  kQuicFrameTypeStopSending = 0x05,
  kQuicFrameTypeCrypto = 0x06,
  kQuicFrameTypeNewToken = 0x07,
  kQuicFrameTypeStream = 0x08,  // to 0x0F with the bits below
  kQuicFrameTypeMaxData = 0x10,
  kQuicFrameTypeMaxStreamData = 0x11,
  kQuicFrameTypeMaxStreamsBidi = 0x12,
  kQuicFrameTypeMaxStreamsUni = 0x13,
  kQuicFrameTypeDataBlocked = 0x14,
  kQuicFrameTypeStreamDataBlocked = 0x15,
  kQuicFrameTypeStreamsBlockedBidi = 0x16,
  kQuicFrameTypeStreamsBlockedUni = 0x17,
  kQuicFrameTypeNewConnId = 0x18,
  kQuicFrameTypeRetireConnId = 0x19,
  kQuicFrameTypePathChallenge = 0x1a,
  kQuicFrameTypePathResponse = 0x1b,
  kQuicFrameTypeConnCloseTransport = 0x1c,
  kQuicFrameTypeConnCloseApp = 0x1d,
  kQuicFrameTypeHandshakeDone = 0x1e,
};

// The low bits of a STREAM frame's type.
inline constexpr uint64_t kQuicStreamBitFin = 0x01;
inline constexpr uint64_t kQuicStreamBitLen = 0x02;
inline constexpr uint64_t kQuicStreamBitOff = 0x04;

inline constexpr size_t kQuicStatelessResetTokenLen = 16;

// Inclusive packet numbers.
struct TSRL_QUIC_ACK_RANGE {
  uint64_t start;
  uint64_t end;
};

struct TSRL_QUIC_FRAME_ACK {
  // Caller's array, largest numbers first. On decode num_ack_ranges is its capacity on entry
  // and the count filled on return.
  TSRL_QUIC_ACK_RANGE* ack_ranges;
  size_t num_ack_ranges;
  TSRL_TIME delay_time;
  uint64_t ect0;
  uint64_t ect1;
  uint64_t ecnce;
  unsigned int ecn_present : 1;
};

struct TSRL_QUIC_FRAME_CRYPTO {
  uint64_t offset;
  uint64_t len;
  const unsigned char* data;
};

struct TSRL_QUIC_FRAME_RESET_STREAM {
  uint64_t stream_id;
  uint64_t app_error_code;
  uint64_t final_size;
};

struct TSRL_QUIC_FRAME_STOP_SENDING {
  uint64_t stream_id;
  uint64_t app_error_code;
};

struct TSRL_QUIC_FRAME_NEW_CONN_ID {
  uint64_t seq_num;
  uint64_t retire_prior_to;
  QUIC_CONN_ID conn_id;
  unsigned char stateless_reset[kQuicStatelessResetTokenLen];
};

struct TSRL_QUIC_FRAME_CONN_CLOSE {
  unsigned int is_app : 1;  // type 0x1D
  uint64_t error_code;
  uint64_t frame_type;  // transport close only, else 0
  const char* reason;
  size_t reason_len;
};

struct TSRL_QUIC_PREFERRED_ADDR {
  uint16_t ipv4_port;
  uint16_t ipv6_port;
  unsigned char ipv4[4];
  unsigned char ipv6[16];
  unsigned char stateless_reset[kQuicStatelessResetTokenLen];
  QUIC_CONN_ID cid;
};

// The transport-parameter id of preferred_address (RFC 9000 section 18.2).
inline constexpr uint64_t kQuicTparamPreferredAddr = 0x0d;

// ---- Encoders: the frame type, then the fields in RFC 9000 order ----

[[nodiscard]] int tsrl_quic_wire_encode_padding(WPACKET* pkt, size_t num_bytes);
[[nodiscard]] int tsrl_quic_wire_encode_frame_ping(WPACKET* pkt);
[[nodiscard]] int tsrl_quic_wire_encode_frame_ack(WPACKET* pkt, uint32_t ack_delay_exponent,
                                                  const TSRL_QUIC_FRAME_ACK* ack);
[[nodiscard]] int tsrl_quic_wire_encode_frame_reset_stream(WPACKET* pkt,
                                                           const TSRL_QUIC_FRAME_RESET_STREAM* f);
[[nodiscard]] int tsrl_quic_wire_encode_frame_stop_sending(WPACKET* pkt,
                                                           const TSRL_QUIC_FRAME_STOP_SENDING* f);
[[nodiscard]] int tsrl_quic_wire_encode_frame_crypto_hdr(WPACKET* pkt,
                                                         const TSRL_QUIC_FRAME_CRYPTO* f);
// The frame with room for its data, filled when f->data is set; the room, or null.
[[nodiscard]] unsigned char* tsrl_quic_wire_encode_frame_crypto(WPACKET* pkt,
                                                                const TSRL_QUIC_FRAME_CRYPTO* f);
[[nodiscard]] int tsrl_quic_wire_encode_frame_new_token(WPACKET* pkt, const unsigned char* token,
                                                        size_t token_len);
[[nodiscard]] int tsrl_quic_wire_encode_frame_stream_hdr(WPACKET* pkt,
                                                         const TSRL_QUIC_FRAME_STREAM* f);
[[nodiscard]] unsigned char* tsrl_quic_wire_encode_frame_stream(WPACKET* pkt,
                                                                const TSRL_QUIC_FRAME_STREAM* f);
[[nodiscard]] int tsrl_quic_wire_encode_frame_max_data(WPACKET* pkt, uint64_t max_data);
[[nodiscard]] int tsrl_quic_wire_encode_frame_max_stream_data(WPACKET* pkt, uint64_t stream_id,
                                                              uint64_t max_data);
[[nodiscard]] int tsrl_quic_wire_encode_frame_max_streams(WPACKET* pkt, char is_uni,
                                                          uint64_t max_streams);
[[nodiscard]] int tsrl_quic_wire_encode_frame_data_blocked(WPACKET* pkt, uint64_t max_data);
[[nodiscard]] int tsrl_quic_wire_encode_frame_stream_data_blocked(WPACKET* pkt, uint64_t stream_id,
                                                                  uint64_t max_stream_data);
[[nodiscard]] int tsrl_quic_wire_encode_frame_streams_blocked(WPACKET* pkt, char is_uni,
                                                              uint64_t max_streams);
[[nodiscard]] int tsrl_quic_wire_encode_frame_new_conn_id(WPACKET* pkt,
                                                          const TSRL_QUIC_FRAME_NEW_CONN_ID* f);
[[nodiscard]] int tsrl_quic_wire_encode_frame_retire_conn_id(WPACKET* pkt, uint64_t seq_num);
[[nodiscard]] int tsrl_quic_wire_encode_frame_path_challenge(WPACKET* pkt, uint64_t data);
[[nodiscard]] int tsrl_quic_wire_encode_frame_path_response(WPACKET* pkt, uint64_t data);
[[nodiscard]] int tsrl_quic_wire_encode_frame_conn_close(WPACKET* pkt,
                                                         const TSRL_QUIC_FRAME_CONN_CLOSE* f);
[[nodiscard]] int tsrl_quic_wire_encode_frame_handshake_done(WPACKET* pkt);

// ---- Decoders: each checks its frame type first ----

// Skips the zero bytes at the reader; their count.
size_t tsrl_quic_wire_decode_padding(PACKET* pkt);
[[nodiscard]] int tsrl_quic_wire_decode_frame_ping(PACKET* pkt);
// ack may be null (validation only); total_ranges, when given, gets every range the frame has.
[[nodiscard]] int tsrl_quic_wire_decode_frame_ack(PACKET* pkt, uint32_t ack_delay_exponent,
                                                  TSRL_QUIC_FRAME_ACK* ack, uint64_t* total_ranges);
[[nodiscard]] int tsrl_quic_wire_decode_frame_reset_stream(PACKET* pkt,
                                                           TSRL_QUIC_FRAME_RESET_STREAM* f);
[[nodiscard]] int tsrl_quic_wire_decode_frame_stop_sending(PACKET* pkt,
                                                           TSRL_QUIC_FRAME_STOP_SENDING* f);
// With nodata the data is neither checked nor consumed and f->data is null.
[[nodiscard]] int tsrl_quic_wire_decode_frame_crypto(PACKET* pkt, int nodata,
                                                     TSRL_QUIC_FRAME_CRYPTO* f);
[[nodiscard]] int tsrl_quic_wire_decode_frame_new_token(PACKET* pkt, const unsigned char** token,
                                                        size_t* token_len);
[[nodiscard]] int tsrl_quic_wire_decode_frame_stream(PACKET* pkt, int nodata,
                                                     TSRL_QUIC_FRAME_STREAM* f);
[[nodiscard]] int tsrl_quic_wire_decode_frame_max_data(PACKET* pkt, uint64_t* max_data);
[[nodiscard]] int tsrl_quic_wire_decode_frame_max_stream_data(PACKET* pkt, uint64_t* stream_id,
                                                              uint64_t* max_stream_data);
[[nodiscard]] int tsrl_quic_wire_decode_frame_max_streams(PACKET* pkt, uint64_t* max_streams);
[[nodiscard]] int tsrl_quic_wire_decode_frame_data_blocked(PACKET* pkt, uint64_t* max_data);
[[nodiscard]] int tsrl_quic_wire_decode_frame_stream_data_blocked(PACKET* pkt, uint64_t* stream_id,
                                                                  uint64_t* max_stream_data);
[[nodiscard]] int tsrl_quic_wire_decode_frame_streams_blocked(PACKET* pkt, uint64_t* max_streams);
[[nodiscard]] int tsrl_quic_wire_decode_frame_new_conn_id(PACKET* pkt,
                                                          TSRL_QUIC_FRAME_NEW_CONN_ID* f);
[[nodiscard]] int tsrl_quic_wire_decode_frame_retire_conn_id(PACKET* pkt, uint64_t* seq_num);
[[nodiscard]] int tsrl_quic_wire_decode_frame_path_challenge(PACKET* pkt, uint64_t* data);
[[nodiscard]] int tsrl_quic_wire_decode_frame_path_response(PACKET* pkt, uint64_t* data);
[[nodiscard]] int tsrl_quic_wire_decode_frame_conn_close(PACKET* pkt,
                                                         TSRL_QUIC_FRAME_CONN_CLOSE* f);
[[nodiscard]] int tsrl_quic_wire_decode_frame_handshake_done(PACKET* pkt);

// ---- Frame headers, ACK helpers and sizes ----

// was_minimal (when given) says whether the type took its shortest encoding.
[[nodiscard]] int tsrl_quic_wire_peek_frame_header(const PACKET* pkt, uint64_t* type,
                                                   int* was_minimal);
[[nodiscard]] int tsrl_quic_wire_skip_frame_header(PACKET* pkt, uint64_t* type);
// The ranges of the ACK frame at the reader, without advancing.
[[nodiscard]] int tsrl_quic_wire_peek_frame_ack_num_ranges(const PACKET* pkt,
                                                           uint64_t* total_ranges);
int tsrl_quic_frame_ack_contains_pn(const TSRL_QUIC_FRAME_ACK* ack, uint64_t pn);
// Encoded header sizes; 0 when a field cannot be encoded.
size_t tsrl_quic_wire_get_encoded_frame_len_crypto_hdr(const TSRL_QUIC_FRAME_CRYPTO* f);
size_t tsrl_quic_wire_get_encoded_frame_len_stream_hdr(const TSRL_QUIC_FRAME_STREAM* f);

// Names of frame types and transport error codes; null for any other value.
const char* tsrl_quic_frame_type_to_string(uint64_t frame_type);
const char* tsrl_quic_err_to_string(uint64_t error_code);

// ---- Transport parameters: id, value length, value ----

// Writes id and length and the value when given; the value's room (the write position for an
// empty value), or null.
[[nodiscard]] unsigned char* tsrl_quic_wire_encode_transport_param_bytes(WPACKET* pkt, uint64_t id,
                                                                         const unsigned char* value,
                                                                         size_t value_len);
[[nodiscard]] int tsrl_quic_wire_encode_transport_param_int(WPACKET* pkt, uint64_t id,
                                                            uint64_t value);
[[nodiscard]] int tsrl_quic_wire_encode_transport_param_cid(WPACKET* pkt, uint64_t id,
                                                            const QUIC_CONN_ID* cid);
[[nodiscard]] int tsrl_quic_wire_peek_transport_param(const PACKET* pkt, uint64_t* id);
// The value in the packet, or null; the reader is advanced past it.
[[nodiscard]] const unsigned char* tsrl_quic_wire_decode_transport_param_bytes(PACKET* pkt,
                                                                               uint64_t* id,
                                                                               size_t* len);
[[nodiscard]] int tsrl_quic_wire_decode_transport_param_int(PACKET* pkt, uint64_t* id,
                                                            uint64_t* value);
[[nodiscard]] int tsrl_quic_wire_decode_transport_param_cid(PACKET* pkt, uint64_t* id,
                                                            QUIC_CONN_ID* cid);
[[nodiscard]] int tsrl_quic_wire_decode_transport_param_preferred_addr(
    PACKET* pkt, TSRL_QUIC_PREFERRED_ADDR* addr);
