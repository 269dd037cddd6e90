// QUIC frames and transport parameters on the wire: each frame's encoder beside its decoder.
// Every integer field is a variable-length integer (RFC 9000 section 16) unless a width is given.
#include "ssl/quic/quic_wire.h"

#include <cstring>

#include "internal/byte_order.h"

namespace {

constexpr uint64_t kMaxLen32 = 0xffffffffu;
// Stands for a delay too large to express in 64-bit nanoseconds.
constexpr uint64_t kInfiniteTime = ~uint64_t{0};
constexpr size_t kPathDataLen = 8;

// Ends the recursion of the template below once no values are left.
int put_vlints(WPACKET*) { return 1; }

// Writes each value as a variable-length integer, in order.
template <typename... Rest>
int put_vlints(WPACKET* pkt, uint64_t v, Rest... rest) {
  // The && chain stops at the first failed write, but values already written stay in pkt; nothing
  // here rewinds them.
  return WPACKET_quic_write_vlint(pkt, v) && put_vlints(pkt, rest...);
}

int get_vlints(PACKET*) { return 1; }

template <typename... Rest>
int get_vlints(PACKET* pkt, uint64_t* v, Rest... rest) {
  // Outputs are filled from left to right, so after a failure the earlier ones are already set and
  // pkt has moved past them.
  return PACKET_get_quic_vlint(pkt, v) && get_vlints(pkt, rest...);
}

// Reads the frame type and checks that it is lo..hi.
int expect_type(PACKET* pkt, uint64_t lo, uint64_t hi, uint64_t* type) {
  // The type is consumed before it is compared, so a mismatch also leaves pkt advanced. A caller
  // that wants to choose a decoder by type has to peek first.
  return PACKET_get_quic_vlint(pkt, type) && *type >= lo && *type <= hi;
}

int expect_type(PACKET* pkt, uint64_t want) {
  uint64_t type;
  return expect_type(pkt, want, want, &type);
}

// Room for len bytes after a header, filled from data when given. An empty run has no room.
unsigned char* put_data(WPACKET* pkt, const unsigned char* data, uint64_t len) {
  // With data null the returned room is left unfilled for the caller to write into. Callers take
  // null as failure, and since an empty run also yields null, they handle a length of zero
  // themselves before coming here.
  unsigned char* room;
  if (!WPACKET_allocate_bytes(pkt, static_cast<size_t>(len), &room)) return nullptr;
  if (data != nullptr && room != nullptr) std::memcpy(room, data, static_cast<size_t>(len));
  return room;
}

// A run of len bytes in the packet; it must fit 32 bits and be present.
int get_data(PACKET* pkt, uint64_t len, const unsigned char** data) {
  // The bound comes before the cast: where size_t has 32 bits, a length of 2^32 + 5 would
  // otherwise be cut to 5 and accepted. On success data points into the packet's own buffer;
  // nothing is copied.
  return len <= kMaxLen32 && PACKET_get_bytes(pkt, data, static_cast<size_t>(len));
}

// offset + len stays within the largest stream offset (RFC 9000 section 19.8).
bool end_fits(uint64_t offset, uint64_t len) {
  // Subtracting from the maximum avoids the wrap that offset + len could suffer, and the first
  // test keeps that subtraction from going below zero.
  return offset <= kTsrlQuicVlintMax && len <= kTsrlQuicVlintMax - offset;
}

int put_path_data(WPACKET* pkt, uint64_t type, uint64_t data) {
  // The value goes out in big-endian order, matching the load in get_path_data, so a number
  // decoded from a challenge and encoded into a response reproduces the same 8 bytes.
  return put_vlints(pkt, type) && WPACKET_put_bytes(pkt, data, kPathDataLen);
}

int get_path_data(PACKET* pkt, uint64_t type, uint64_t* data) {
  const unsigned char* p;
  if (!expect_type(pkt, type) || !PACKET_get_bytes(pkt, &p, kPathDataLen)) return 0;
  *data = tsrl::bytes::load_be64(p);
  return 1;
}

// The ACK delay field in nanoseconds: raw x 2^exponent microseconds, saturating.
TSRL_TIME ack_delay_time(uint64_t raw, uint32_t exponent) {
  // Zero is zero under any exponent, so it is settled before the exponent test, which would turn
  // it into an infinite delay.
  if (raw == 0) return 0;
  // A shift by 64 or more is undefined in C++, and a raw value above the maximum shifted right by
  // the exponent would lose its top bits. Both saturate instead.
  if (exponent >= 64 || raw > (~uint64_t{0} >> exponent)) return kInfiniteTime;
  const uint64_t us = raw << exponent;
  // The step from microseconds to nanoseconds can overflow as well. In the plain case raw 100 with
  // exponent 3 gives 800 microseconds, returned as 800000.
  return us > kInfiniteTime / 1000 ? kInfiniteTime : us * 1000;
}

// Indexed directly by frame type, so the order is part of the meaning. The eight STREAM entries
// follow the flag bits in the low three bits of the type: FIN adds 1, LEN 2 and OFF 4, which puts
// STREAM_LEN_FIN at 8 + 2 + 1 = 11.
constexpr const char* kFrameNames[] = {
    "PADDING",
    "PING",
    "ACK_WITHOUT_ECN",
    "ACK_WITH_ECN",
    "RESET_STREAM",
    "STOP_SENDING",
    "CRYPTO",
    "NEW_TOKEN",
    "STREAM",
    "STREAM_FIN",
    "STREAM_LEN",
    "STREAM_LEN_FIN",
    "STREAM_OFF",
    "STREAM_OFF_FIN",
    "STREAM_OFF_LEN",
    "STREAM_OFF_LEN_FIN",
    "MAX_DATA",
    "MAX_STREAM_DATA",
    "MAX_STREAMS_BIDI",
    "MAX_STREAMS_UNI",
    "DATA_BLOCKED",
    "STREAM_DATA_BLOCKED",
    "STREAMS_BLOCKED_BIDI",
    "STREAMS_BLOCKED_UNI",
    "NEW_CONN_ID",
    "RETIRE_CONN_ID",
    "PATH_CHALLENGE",
    "PATH_RESPONSE",
    "CONN_CLOSE_TRANSPORT",
    "CONN_CLOSE_APP",
    "HANDSHAKE_DONE",
};
// Catches an entry added or dropped, which would shift the names after it; it can't catch two
// entries that are swapped.
static_assert(sizeof kFrameNames / sizeof kFrameNames[0] == kQuicFrameTypeHandshakeDone + 1);

// Indexed by error code from 0x0 to 0x10. It also names 0xc and 0x10, which the QuicErr
// enumeration leaves out.
constexpr const char* kErrNames[] = {
    "NO_ERROR",
    "INTERNAL_ERROR",
    "CONNECTION_REFUSED",
    "FLOW_CONTROL_ERROR",
    "STREAM_LIMIT_ERROR",
    "STREAM_STATE_ERROR",
    "FINAL_SIZE_ERROR",
    "FRAME_ENCODING_ERROR",
    "TRANSPORT_PARAMETER_ERROR",
    "CONNECTION_ID_LIMIT_ERROR",
    "PROTOCOL_VIOLATION",
    "INVALID_TOKEN",
    "APPLICATION_ERROR",
    "CRYPTO_BUFFER_EXCEEDED",
    "KEY_UPDATE_ERROR",
    "AEAD_LIMIT_REACHED",
    "NO_VIABLE_PATH",
};
static_assert(sizeof kErrNames / sizeof kErrNames[0] == 0x11);

}  // namespace

// ---- PADDING, PING, HANDSHAKE_DONE ----

int tsrl_quic_wire_encode_padding(WPACKET* pkt, size_t num_bytes) {
  // A PADDING frame is a single zero byte, so a run of n zero bytes is n frames.
  return WPACKET_memset(pkt, 0, num_bytes);
}

// Consumes the whole run of zero bytes and returns its length. It stops in front of the first
// non-zero byte, which starts the next frame, and returns 0 if there is no padding at all.
size_t tsrl_quic_wire_decode_padding(PACKET* pkt) {
  size_t n = 0;
  unsigned int byte;
  while (PACKET_remaining(pkt) > 0 && *PACKET_data(pkt) == 0 && PACKET_get_1(pkt, &byte)) ++n;
  return n;
}

int tsrl_quic_wire_encode_frame_ping(WPACKET* pkt) { return put_vlints(pkt, kQuicFrameTypePing); }

int tsrl_quic_wire_decode_frame_ping(PACKET* pkt) { return expect_type(pkt, kQuicFrameTypePing); }

int tsrl_quic_wire_encode_frame_handshake_done(WPACKET* pkt) {
  return put_vlints(pkt, kQuicFrameTypeHandshakeDone);
}

int tsrl_quic_wire_decode_frame_handshake_done(PACKET* pkt) {
  return expect_type(pkt, kQuicFrameTypeHandshakeDone);
}

// ---- ACK (RFC 9000 section 19.3) ----

int tsrl_quic_wire_encode_frame_ack(WPACKET* pkt, uint32_t ack_delay_exponent,
                                    const TSRL_QUIC_FRAME_ACK* ack) {
  // The frame has a mandatory first range, so an ACK of nothing can't be expressed; the count
  // written below would also wrap.
  if (ack->num_ack_ranges == 0) return 0;
  const TSRL_QUIC_ACK_RANGE* r = ack->ack_ranges;
  const uint64_t us = ack->delay_time / 1000;
  // The shift drops the remainder: with exponent 3, 25 ms is 25000 microseconds and goes out as
  // 3125, while anything under 8 microseconds goes out as 0. Exponents of 64 and more are caught
  // because such a shift is undefined.
  const uint64_t delay = ack_delay_exponent >= 64 ? 0 : us >> ack_delay_exponent;
  const uint64_t type = ack->ecn_present ? kQuicFrameTypeAckWithEcn : kQuicFrameTypeAckWithoutEcn;
  // The wire carries the number of ranges after the first, and each range as its length minus one,
  // so a single packet number has length 0.
  if (!put_vlints(pkt, type, r[0].end, delay, ack->num_ack_ranges - 1, r[0].end - r[0].start))
    return 0;
  // Ranges must run from highest to lowest with at least one missing number between neighbours, or
  // the gap wraps. For 90..100 followed by 50..80 the gap is 90 - 80 - 2 = 8 and the length 30.
  for (size_t i = 1; i < ack->num_ack_ranges; ++i)
    if (!put_vlints(pkt, r[i - 1].start - r[i].end - 2, r[i].end - r[i].start)) return 0;
  return !ack->ecn_present || put_vlints(pkt, ack->ect0, ack->ect1, ack->ecnce);
}

// On entry num_ack_ranges is the capacity of ack_ranges; on success it is the number filled in.
// Ranges beyond the capacity are still parsed and checked but not stored, and total_ranges reports
// the full count, so a caller can tell that some were left out. With ack null the frame is only
// validated and skipped. A failure part-way may leave ack partly written.
int tsrl_quic_wire_decode_frame_ack(PACKET* pkt, uint32_t ack_delay_exponent,
                                    TSRL_QUIC_FRAME_ACK* ack, uint64_t* total_ranges) {
  uint64_t type, largest, raw_delay, range_count, first_range;
  if (!expect_type(pkt, kQuicFrameTypeAckWithoutEcn, kQuicFrameTypeAckWithEcn, &type) ||
      !get_vlints(pkt, &largest, &raw_delay, &range_count, &first_range) || first_range > largest ||
      range_count > kMaxLen32)
    return 0;
  uint64_t start = largest - first_range;
  // Saved now because num_ack_ranges is overwritten after the loop.
  const size_t capacity = ack != nullptr ? ack->num_ack_ranges : 0;
  if (ack != nullptr) {
    ack->delay_time = ack_delay_time(raw_delay, ack_delay_exponent);
    if (capacity > 0) ack->ack_ranges[0] = {start, largest};
  }
  for (uint64_t i = 0; i < range_count; ++i) {
    uint64_t gap, len;
    // The next range ends gap + 2 below the current start, so a smaller start would take it under
    // packet number 0. Varints stop at 2^62 - 1, so gap + 2 can't wrap.
    if (!get_vlints(pkt, &gap, &len) || start < gap + 2) return 0;
    // Reverses the encoder: from start 90, gap 8 gives end 80, and length 30 then gives start 50.
    const uint64_t end = start - gap - 2;
    if (len > end) return 0;
    start = end - len;
    if (i + 1 < capacity) ack->ack_ranges[i + 1] = {start, end};
  }
  // The count only shrinks. When the frame holds as many ranges as the capacity or more,
  // num_ack_ranges already has the right value.
  if (ack != nullptr && range_count + 1 < capacity)
    ack->num_ack_ranges = static_cast<size_t>(range_count + 1);
  if (total_ranges != nullptr) *total_ranges = range_count + 1;
  if (type == kQuicFrameTypeAckWithEcn) {
    uint64_t ect0, ect1, ecnce;
    if (!get_vlints(pkt, &ect0, &ect1, &ecnce)) return 0;
    if (ack != nullptr) {
      ack->ect0 = ect0;
      ack->ect1 = ect1;
      ack->ecnce = ecnce;
    }
  }
  if (ack != nullptr) ack->ecn_present = type == kQuicFrameTypeAckWithEcn;
  return 1;
}

int tsrl_quic_wire_peek_frame_ack_num_ranges(const PACKET* pkt, uint64_t* total_ranges) {
  // The walk moves a copy, so the caller's packet stays at the start of the frame and can be
  // decoded afterwards.
  PACKET p = *pkt;
  uint64_t type, largest, delay, range_count, first_range;
  if (!expect_type(&p, kQuicFrameTypeAckWithoutEcn, kQuicFrameTypeAckWithEcn, &type) ||
      !get_vlints(&p, &largest, &delay, &range_count, &first_range))
    return 0;
  // Each pair takes at least two bytes, so a truncated frame stops the walk early.
  for (uint64_t i = 0; i < range_count; ++i) {
    uint64_t gap, len;
    if (!get_vlints(&p, &gap, &len)) return 0;
  }
  *total_ranges = range_count + 1;
  return 1;
}

// Both ends of a range are inclusive. The scan is linear and doesn't depend on the order of the
// ranges.
int tsrl_quic_frame_ack_contains_pn(const TSRL_QUIC_FRAME_ACK* ack, uint64_t pn) {
  for (size_t i = 0; i < ack->num_ack_ranges; ++i)
    if (pn >= ack->ack_ranges[i].start && pn <= ack->ack_ranges[i].end) return 1;
  return 0;
}

// ---- RESET_STREAM, STOP_SENDING ----

int tsrl_quic_wire_encode_frame_reset_stream(WPACKET* pkt, const TSRL_QUIC_FRAME_RESET_STREAM* f) {
  return put_vlints(pkt, kQuicFrameTypeResetStream, f->stream_id, f->app_error_code, f->final_size);
}

int tsrl_quic_wire_decode_frame_reset_stream(PACKET* pkt, TSRL_QUIC_FRAME_RESET_STREAM* f) {
  return expect_type(pkt, kQuicFrameTypeResetStream) &&
         get_vlints(pkt, &f->stream_id, &f->app_error_code, &f->final_size);
}

int tsrl_quic_wire_encode_frame_stop_sending(WPACKET* pkt, const TSRL_QUIC_FRAME_STOP_SENDING* f) {
  return put_vlints(pkt, kQuicFrameTypeStopSending, f->stream_id, f->app_error_code);
}

int tsrl_quic_wire_decode_frame_stop_sending(PACKET* pkt, TSRL_QUIC_FRAME_STOP_SENDING* f) {
  return expect_type(pkt, kQuicFrameTypeStopSending) &&
         get_vlints(pkt, &f->stream_id, &f->app_error_code);
}

// ---- CRYPTO (RFC 9000 section 19.6) ----

int tsrl_quic_wire_encode_frame_crypto_hdr(WPACKET* pkt, const TSRL_QUIC_FRAME_CRYPTO* f) {
  return put_vlints(pkt, kQuicFrameTypeCrypto, f->offset, f->len);
}

unsigned char* tsrl_quic_wire_encode_frame_crypto(WPACKET* pkt, const TSRL_QUIC_FRAME_CRYPTO* f) {
  // An empty frame is refused because put_data can't tell an empty run from a failure. If the body
  // doesn't fit, the header is already in pkt when null is returned.
  if (f->len == 0 || f->len > kMaxLen32 || !tsrl_quic_wire_encode_frame_crypto_hdr(pkt, f))
    return nullptr;
  return put_data(pkt, f->data, f->len);
}

int tsrl_quic_wire_decode_frame_crypto(PACKET* pkt, int nodata, TSRL_QUIC_FRAME_CRYPTO* f) {
  // The end of the data is checked as well as its length, so later code can add offset and len
  // without passing the largest stream offset.
  if (!expect_type(pkt, kQuicFrameTypeCrypto) || !get_vlints(pkt, &f->offset, &f->len) ||
      f->len > kMaxLen32 || !end_fits(f->offset, f->len))
    return 0;
  f->data = nullptr;
  // With nodata set, only the header is expected: data stays null, len keeps the announced length
  // and no body bytes are consumed.
  return nodata || get_data(pkt, f->len, &f->data);
}

size_t tsrl_quic_wire_get_encoded_frame_len_crypto_hdr(const TSRL_QUIC_FRAME_CRYPTO* f) {
  const size_t a = tsrl_quic_vlint_encode_len(f->offset);
  const size_t b = tsrl_quic_vlint_encode_len(f->len);
  // A length of 0 from the varint helper marks a value too large to encode and makes the whole
  // result 0. Otherwise the 1 is the type byte: offset 1000 and len 100 take 1 + 2 + 2 = 5 bytes.
  return a == 0 || b == 0 ? 0 : 1 + a + b;
}

// ---- NEW_TOKEN ----

int tsrl_quic_wire_encode_frame_new_token(WPACKET* pkt, const unsigned char* token,
                                          size_t token_len) {
  return put_vlints(pkt, kQuicFrameTypeNewToken, token_len) &&
         WPACKET_memcpy(pkt, token, token_len);
}

int tsrl_quic_wire_decode_frame_new_token(PACKET* pkt, const unsigned char** token,
                                          size_t* token_len) {
  uint64_t len;
  if (!expect_type(pkt, kQuicFrameTypeNewToken) || !PACKET_get_quic_vlint(pkt, &len) ||
      !get_data(pkt, len, token))
    return 0;
  *token_len = static_cast<size_t>(len);
  return 1;
}

// ---- STREAM (RFC 9000 section 19.8) ----

int tsrl_quic_wire_encode_frame_stream_hdr(WPACKET* pkt, const TSRL_QUIC_FRAME_STREAM* f) {
  // Offset 0 is expressed by leaving the field out, and the type bits must agree with the fields
  // written below. A frame at offset 0 with an explicit length and FIN has type 0x08 | 0x02 | 0x01
  // = 0x0b.
  const uint64_t type = kQuicFrameTypeStream | (f->offset != 0 ? kQuicStreamBitOff : 0) |
                        (f->has_explicit_len ? kQuicStreamBitLen : 0) |
                        (f->is_fin ? kQuicStreamBitFin : 0);
  return put_vlints(pkt, type, f->stream_id) && (f->offset == 0 || put_vlints(pkt, f->offset)) &&
         (!f->has_explicit_len || put_vlints(pkt, f->len));
}

unsigned char* tsrl_quic_wire_encode_frame_stream(WPACKET* pkt, const TSRL_QUIC_FRAME_STREAM* f) {
  // A frame with no data, such as a lone FIN, can't be written through this function; the header
  // encoder above accepts one.
  if (f->len == 0 || f->len > kMaxLen32 || !tsrl_quic_wire_encode_frame_stream_hdr(pkt, f))
    return nullptr;
  return put_data(pkt, f->data, f->len);
}

int tsrl_quic_wire_decode_frame_stream(PACKET* pkt, int nodata, TSRL_QUIC_FRAME_STREAM* f) {
  uint64_t type;
  // The low three bits of the type are flags, so eight types in a row all mean STREAM.
  if (!expect_type(pkt, kQuicFrameTypeStream, kQuicFrameTypeStream | 0x07, &type) ||
      !get_vlints(pkt, &f->stream_id))
    return 0;
  // An absent offset field means 0, so the default has to be set before the flag is tested.
  f->offset = 0;
  if ((type & kQuicStreamBitOff) != 0 && !get_vlints(pkt, &f->offset)) return 0;
  f->has_explicit_len = (type & kQuicStreamBitLen) != 0;
  f->is_fin = (type & kQuicStreamBitFin) != 0;
  if (f->has_explicit_len) {
    if (!get_vlints(pkt, &f->len)) return 0;
  } else {
    // The frame runs to the end of the packet.
    f->len = nodata ? 0 : PACKET_remaining(pkt);
  }
  // Applies to a length taken from the rest of the packet too, not just to one read from the
  // frame.
  if (!end_fits(f->offset, f->len)) return 0;
  f->data = nullptr;
  return nodata || get_data(pkt, f->len, &f->data);
}

size_t tsrl_quic_wire_get_encoded_frame_len_stream_hdr(const TSRL_QUIC_FRAME_STREAM* f) {
  const size_t id = tsrl_quic_vlint_encode_len(f->stream_id);
  // The 1 for an absent field is only a non-zero filler, so that the test below catches
  // unencodable values alone; the sum leaves it out. Stream 4, offset 1000 and an explicit len of
  // 100 give 1 + 1 + 2 + 2 = 6.
  const size_t off = f->offset != 0 ? tsrl_quic_vlint_encode_len(f->offset) : 1;
  const size_t len = f->has_explicit_len ? tsrl_quic_vlint_encode_len(f->len) : 1;
  if (id == 0 || off == 0 || len == 0) return 0;
  return 1 + id + (f->offset != 0 ? off : 0) + (f->has_explicit_len ? len : 0);
}

// ---- Flow-control frames ----

int tsrl_quic_wire_encode_frame_max_data(WPACKET* pkt, uint64_t max_data) {
  return put_vlints(pkt, kQuicFrameTypeMaxData, max_data);
}

int tsrl_quic_wire_decode_frame_max_data(PACKET* pkt, uint64_t* max_data) {
  return expect_type(pkt, kQuicFrameTypeMaxData) && get_vlints(pkt, max_data);
}

int tsrl_quic_wire_encode_frame_max_stream_data(WPACKET* pkt, uint64_t stream_id,
                                                uint64_t max_data) {
  return put_vlints(pkt, kQuicFrameTypeMaxStreamData, stream_id, max_data);
}

int tsrl_quic_wire_decode_frame_max_stream_data(PACKET* pkt, uint64_t* stream_id,
                                                uint64_t* max_stream_data) {
  return expect_type(pkt, kQuicFrameTypeMaxStreamData) &&
         get_vlints(pkt, stream_id, max_stream_data);
}

int tsrl_quic_wire_encode_frame_max_streams(WPACKET* pkt, char is_uni, uint64_t max_streams) {
  return put_vlints(pkt, is_uni ? kQuicFrameTypeMaxStreamsUni : kQuicFrameTypeMaxStreamsBidi,
                    max_streams);
}

// Accepts both the bidirectional and the unidirectional type without reporting which one it was; a
// caller that needs to know must peek at the type first.
int tsrl_quic_wire_decode_frame_max_streams(PACKET* pkt, uint64_t* max_streams) {
  uint64_t type;
  return expect_type(pkt, kQuicFrameTypeMaxStreamsBidi, kQuicFrameTypeMaxStreamsUni, &type) &&
         get_vlints(pkt, max_streams);
}

int tsrl_quic_wire_encode_frame_data_blocked(WPACKET* pkt, uint64_t max_data) {
  return put_vlints(pkt, kQuicFrameTypeDataBlocked, max_data);
}

int tsrl_quic_wire_decode_frame_data_blocked(PACKET* pkt, uint64_t* max_data) {
  return expect_type(pkt, kQuicFrameTypeDataBlocked) && get_vlints(pkt, max_data);
}

int tsrl_quic_wire_encode_frame_stream_data_blocked(WPACKET* pkt, uint64_t stream_id,
                                                    uint64_t max_stream_data) {
  return put_vlints(pkt, kQuicFrameTypeStreamDataBlocked, stream_id, max_stream_data);
}

int tsrl_quic_wire_decode_frame_stream_data_blocked(PACKET* pkt, uint64_t* stream_id,
                                                    uint64_t* max_stream_data) {
  return expect_type(pkt, kQuicFrameTypeStreamDataBlocked) &&
         get_vlints(pkt, stream_id, max_stream_data);
}

int tsrl_quic_wire_encode_frame_streams_blocked(WPACKET* pkt, char is_uni, uint64_t max_streams) {
  return put_vlints(pkt,
                    is_uni ? kQuicFrameTypeStreamsBlockedUni : kQuicFrameTypeStreamsBlockedBidi,
                    max_streams);
}

// As with MAX_STREAMS, the direction is not returned.
int tsrl_quic_wire_decode_frame_streams_blocked(PACKET* pkt, uint64_t* max_streams) {
  uint64_t type;
  return expect_type(pkt, kQuicFrameTypeStreamsBlockedBidi, kQuicFrameTypeStreamsBlockedUni,
                     &type) &&
         get_vlints(pkt, max_streams);
}

// ---- Connection ids (RFC 9000 sections 19.15 and 19.16) ----

int tsrl_quic_wire_encode_frame_new_conn_id(WPACKET* pkt, const TSRL_QUIC_FRAME_NEW_CONN_ID* f) {
  const size_t len = f->conn_id.id_len;
  // The id length is checked before anything is written, which also bounds the copy from the fixed
  // array. The length is a plain byte here, not a varint.
  return len >= 1 && len <= kQuicMaxConnIdLen &&
         put_vlints(pkt, kQuicFrameTypeNewConnId, f->seq_num, f->retire_prior_to) &&
         WPACKET_put_bytes(pkt, len, 1) && WPACKET_memcpy(pkt, f->conn_id.id, len) &&
         WPACKET_memcpy(pkt, f->stateless_reset, sizeof f->stateless_reset);
}

int tsrl_quic_wire_decode_frame_new_conn_id(PACKET* pkt, TSRL_QUIC_FRAME_NEW_CONN_ID* f) {
  unsigned int len;
  const unsigned char *id, *token;
  // A frame may not ask to retire ids newer than the one it brings, hence the test of
  // retire_prior_to against seq_num. An empty id is refused, and the upper bound protects the
  // fixed array that is filled below.
  if (!expect_type(pkt, kQuicFrameTypeNewConnId) ||
      !get_vlints(pkt, &f->seq_num, &f->retire_prior_to) || f->retire_prior_to > f->seq_num ||
      !PACKET_get_1(pkt, &len) || len < 1 || len > kQuicMaxConnIdLen ||
      !PACKET_get_bytes(pkt, &id, len) || !PACKET_get_bytes(pkt, &token, sizeof f->stateless_reset))
    return 0;
  f->conn_id.id_len = static_cast<unsigned char>(len);
  // Clears the bytes beyond the new id, so nothing from an earlier use of f remains there.
  std::memset(f->conn_id.id, 0, sizeof f->conn_id.id);
  std::memcpy(f->conn_id.id, id, len);
  std::memcpy(f->stateless_reset, token, sizeof f->stateless_reset);
  return 1;
}

int tsrl_quic_wire_encode_frame_retire_conn_id(WPACKET* pkt, uint64_t seq_num) {
  return put_vlints(pkt, kQuicFrameTypeRetireConnId, seq_num);
}

int tsrl_quic_wire_decode_frame_retire_conn_id(PACKET* pkt, uint64_t* seq_num) {
  return expect_type(pkt, kQuicFrameTypeRetireConnId) && get_vlints(pkt, seq_num);
}

// ---- PATH_CHALLENGE, PATH_RESPONSE: 8 bytes of data ----

int tsrl_quic_wire_encode_frame_path_challenge(WPACKET* pkt, uint64_t data) {
  return put_path_data(pkt, kQuicFrameTypePathChallenge, data);
}

int tsrl_quic_wire_decode_frame_path_challenge(PACKET* pkt, uint64_t* data) {
  return get_path_data(pkt, kQuicFrameTypePathChallenge, data);
}

int tsrl_quic_wire_encode_frame_path_response(WPACKET* pkt, uint64_t data) {
  return put_path_data(pkt, kQuicFrameTypePathResponse, data);
}

int tsrl_quic_wire_decode_frame_path_response(PACKET* pkt, uint64_t* data) {
  return get_path_data(pkt, kQuicFrameTypePathResponse, data);
}

// ---- CONNECTION_CLOSE (RFC 9000 section 19.19) ----

int tsrl_quic_wire_encode_frame_conn_close(WPACKET* pkt, const TSRL_QUIC_FRAME_CONN_CLOSE* f) {
  const uint64_t type = f->is_app ? kQuicFrameTypeConnCloseApp : kQuicFrameTypeConnCloseTransport;
  // Only the transport form carries the type of the frame that caused the close; the application
  // form goes straight to the reason.
  return put_vlints(pkt, type, f->error_code) && (f->is_app || put_vlints(pkt, f->frame_type)) &&
         put_vlints(pkt, f->reason_len) && WPACKET_memcpy(pkt, f->reason, f->reason_len);
}

int tsrl_quic_wire_decode_frame_conn_close(PACKET* pkt, TSRL_QUIC_FRAME_CONN_CLOSE* f) {
  uint64_t type, reason_len;
  const unsigned char* reason;
  if (!expect_type(pkt, kQuicFrameTypeConnCloseTransport, kQuicFrameTypeConnCloseApp, &type) ||
      !get_vlints(pkt, &f->error_code))
    return 0;
  // The two close types differ in their lowest bit, which is set for the application form.
  f->is_app = (type & 1) != 0;
  // An application close has no such field, so it reads as 0 instead of keeping an old value.
  f->frame_type = 0;
  if ((!f->is_app && !get_vlints(pkt, &f->frame_type)) || !get_vlints(pkt, &reason_len) ||
      !get_data(pkt, reason_len, &reason))
    return 0;
  // The reason points into the packet buffer and has no terminating zero: use it with reason_len,
  // and copy it if it must outlive the packet.
  f->reason = reinterpret_cast<const char*>(reason);
  f->reason_len = static_cast<size_t>(reason_len);
  return 1;
}

// ---- Frame headers and names ----

int tsrl_quic_wire_peek_frame_header(const PACKET* pkt, uint64_t* type, int* was_minimal) {
  // Leaves pkt where it is and reports whether the type used its shortest encoding. The decoders
  // here read the type without that information, so a caller that enforces it has to do so at this
  // point.
  return PACKET_peek_quic_vlint_ex(pkt, type, was_minimal);
}

int tsrl_quic_wire_skip_frame_header(PACKET* pkt, uint64_t* type) {
  return PACKET_get_quic_vlint(pkt, type);
}

const char* tsrl_quic_frame_type_to_string(uint64_t frame_type) {
  // Types beyond the table give null, so callers must be ready for it.
  return frame_type < sizeof kFrameNames / sizeof kFrameNames[0] ? kFrameNames[frame_type]
                                                                 : nullptr;
}

const char* tsrl_quic_err_to_string(uint64_t error_code) {
  // Handshake failures, 0x100 plus an alert, lie beyond the table and give null.
  return error_code < sizeof kErrNames / sizeof kErrNames[0] ? kErrNames[error_code] : nullptr;
}

// ---- Transport parameters (RFC 9000 section 18) ----

unsigned char* tsrl_quic_wire_encode_transport_param_bytes(WPACKET* pkt, uint64_t id,
                                                           const unsigned char* value,
                                                           size_t value_len) {
  // The parameter is its id, the length of its value, then the value. With value null and a
  // non-zero length, the space is reserved and returned for the caller to fill.
  if (!put_vlints(pkt, id, value_len)) return nullptr;
  // An empty value is valid, so the current position is returned as a non-null sign of success.
  if (value_len == 0) return WPACKET_get_curr(pkt);
  return put_data(pkt, value, value_len);
}

int tsrl_quic_wire_encode_transport_param_int(WPACKET* pkt, uint64_t id, uint64_t value) {
  const size_t len = tsrl_quic_vlint_encode_len(value);
  // The value is itself a varint, so its own encoded size goes in front of it: 1200 is written as
  // length 2 followed by two bytes. A value too large to encode has size 0 and is refused.
  return len != 0 && put_vlints(pkt, id, len, value);
}

int tsrl_quic_wire_encode_transport_param_cid(WPACKET* pkt, uint64_t id, const QUIC_CONN_ID* cid) {
  return cid->id_len <= kQuicMaxConnIdLen &&
         tsrl_quic_wire_encode_transport_param_bytes(pkt, id, cid->id, cid->id_len) != nullptr;
}

int tsrl_quic_wire_peek_transport_param(const PACKET* pkt, uint64_t* id) {
  return PACKET_peek_quic_vlint_ex(pkt, id, nullptr);
}

// Consumes one parameter whatever its id, so it also serves to step over unknown ones. The result
// points into the packet buffer and is valid only as long as that buffer is.
const unsigned char* tsrl_quic_wire_decode_transport_param_bytes(PACKET* pkt, uint64_t* id,
                                                                 size_t* len) {
  uint64_t value_len;
  const unsigned char* value;
  if (!get_vlints(pkt, id, &value_len) || !get_data(pkt, value_len, &value)) return nullptr;
  *len = static_cast<size_t>(value_len);
  return value;
}

// The id is handed back, not checked; matching it is up to the caller. The parameter is consumed
// even when its value turns out to be malformed.
int tsrl_quic_wire_decode_transport_param_int(PACKET* pkt, uint64_t* id, uint64_t* value) {
  size_t len;
  const unsigned char* p = tsrl_quic_wire_decode_transport_param_bytes(pkt, id, &len);
  // The value is exactly one integer: no spare bytes, none missing.
  return p != nullptr && len > 0 && len <= sizeof(uint64_t) &&
         tsrl_quic_vlint_decode(p, len, value) == static_cast<int>(len);
}

int tsrl_quic_wire_decode_transport_param_cid(PACKET* pkt, uint64_t* id, QUIC_CONN_ID* cid) {
  size_t len;
  const unsigned char* p = tsrl_quic_wire_decode_transport_param_bytes(pkt, id, &len);
  // Unlike in NEW_CONNECTION_ID, a length of 0 is accepted here.
  if (p == nullptr || len > kQuicMaxConnIdLen) return 0;
  cid->id_len = static_cast<unsigned char>(len);
  std::memset(cid->id, 0, sizeof cid->id);
  if (len > 0) std::memcpy(cid->id, p, len);
  return 1;
}

int tsrl_quic_wire_decode_transport_param_preferred_addr(PACKET* pkt,
                                                         TSRL_QUIC_PREFERRED_ADDR* addr) {
  // Addresses, ports, a 1-byte id length and the token, with an id of 0 to 20 bytes.
  constexpr size_t kMinLen = 4 + 2 + 16 + 2 + 1 + kQuicStatelessResetTokenLen;
  // With the 16-byte reset token of RFC 9000 the bounds are 41 and 61 bytes.
  constexpr size_t kMaxLen = kMinLen + kQuicMaxConnIdLen;
  uint64_t id;
  size_t len;
  const unsigned char* value = tsrl_quic_wire_decode_transport_param_bytes(pkt, &id, &len);
  PACKET v;
  // This decoder does check the id, since it accepts one specific parameter. The fields are then
  // read from a packet of their own, so a wrong inner length can't run on into the next parameter.
  if (value == nullptr || id != kQuicTparamPreferredAddr || len < kMinLen || len > kMaxLen ||
      !PACKET_buf_init(&v, value, len))
    return 0;
  const unsigned char *ipv4, *ipv6, *cid, *token;
  unsigned int ipv4_port, ipv6_port, cid_len;
  if (!PACKET_get_bytes(&v, &ipv4, sizeof addr->ipv4) || !PACKET_get_net_2(&v, &ipv4_port) ||
      !PACKET_get_bytes(&v, &ipv6, sizeof addr->ipv6) || !PACKET_get_net_2(&v, &ipv6_port) ||
      !PACKET_get_1(&v, &cid_len) || cid_len > kQuicMaxConnIdLen ||
      !PACKET_get_bytes(&v, &cid, cid_len) ||
      !PACKET_get_bytes(&v, &token, sizeof addr->stateless_reset))
    return 0;
  // addr is written only after every field has been read, so a failure leaves it untouched.
  std::memcpy(addr->ipv4, ipv4, sizeof addr->ipv4);
  std::memcpy(addr->ipv6, ipv6, sizeof addr->ipv6);
  addr->ipv4_port = static_cast<uint16_t>(ipv4_port);
  addr->ipv6_port = static_cast<uint16_t>(ipv6_port);
  addr->cid.id_len = static_cast<unsigned char>(cid_len);
  std::memset(addr->cid.id, 0, sizeof addr->cid.id);
  if (cid_len > 0) std::memcpy(addr->cid.id, cid, cid_len);
  std::memcpy(addr->stateless_reset, token, sizeof addr->stateless_reset);
  return 1;
}
