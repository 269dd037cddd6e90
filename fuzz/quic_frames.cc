// The QUIC frame decoders over outside bytes, read as a packet payload frame by frame, as the
// receiving side does. Every frame that decodes must lie inside the input, its ACK ranges must be
// ordered and apart, and it must encode again to bytes that decode to the same fields.
#include <cstring>

#include "ssl/quic/quic_wire.h"
#include "support/fuzz_opener.h"
#include "tessrel/err.h"

namespace {

// Each input is walked as one packet payload: LLVMFuzzerTestOneInput sets the two bounds, then
// calls one_frame until the bytes run out or a frame is refused. one_frame peeks the type and
// hands the reader to the matching checker, which decodes the frame and, for frames with fields,
// writes it again through reencode and decodes that copy. A checker returns 0 for a refused frame,
// which is a normal end, and reports a broken rule through same or inside. The bounds and the
// output buffer are shared, so the bounds must be set before the first decode.
const uint8_t* g_begin;
const uint8_t* g_end;

// An empty field may hold any pointer, null included. The two pointer tests come before the
// subtraction, so that g_end - p cannot be negative when it is cast to size_t. With a 10-byte
// input and p at offset 8, n = 2 passes and n = 3 fails.
void inside(const unsigned char* p, size_t n) {
  if (n != 0 && (p < g_begin || p > g_end || n > static_cast<size_t>(g_end - p)))
    tsrl::fuzz::fail("a decoded field points outside the input");
}

// Encodes with enc into a fresh writer and gives a reader over the result.
template <typename Enc>
PACKET reencode(unsigned char* buf, size_t len, Enc enc) {
  // The writer is limited to len bytes, so an encoder that needs more room fails here instead of
  // writing past the buffer.
  WPACKET w;
  if (!WPACKET_init_static_len(&w, buf, len, 0)) tsrl::fuzz::fail("writer init");
  if (!enc(&w)) tsrl::fuzz::fail("a decoded frame does not encode again");
  size_t n = 0;
  if (!WPACKET_get_total_written(&w, &n) || !WPACKET_finish(&w)) tsrl::fuzz::fail("writer");
  PACKET p;
  if (!PACKET_buf_init(&p, buf, n)) tsrl::fuzz::fail("reader init");
  // The reader returned is a view of buf, not a copy. Another call with the same buffer overwrites
  // what it reads, so a caller must finish with one result before asking for the next.
  return p;
}

void same(bool ok, const char* what) {
  if (!ok) tsrl::fuzz::fail(what);
}

constexpr size_t kRanges = 8;

int ack(PACKET* pkt, unsigned char* buf, size_t len) {
  uint64_t peeked = 0, total = 0;
  // The range count is peeked before the decode, because the decode moves the reader past the
  // frame. Its result is judged only once the decode succeeds, so the two may differ on a frame
  // that is refused.
  const int peek_ok = tsrl_quic_wire_peek_frame_ack_num_ranges(pkt, &peeked);
  TSRL_QUIC_ACK_RANGE r[kRanges];
  TSRL_QUIC_FRAME_ACK a{};
  a.ack_ranges = r;
  // The count goes in as the room in r and comes back as the number of ranges stored, while total
  // receives the number in the frame. A frame of 11 ranges gives total 11 and a count of 8; one of
  // 3 gives 3 for both.
  a.num_ack_ranges = kRanges;
  if (!tsrl_quic_wire_decode_frame_ack(pkt, 3, &a, &total)) return 0;
  same(peek_ok && peeked == total, "the range walk disagrees with the decoder");
  same(a.num_ack_ranges == (total < kRanges ? total : kRanges), "range count");
  for (size_t i = 0; i < a.num_ack_ranges; ++i) {
    same(r[i].start <= r[i].end, "a range ends before it starts");
    // Ranges run from the highest packet numbers down, with at least one missing number between
    // neighbours. If the previous range starts at 10, this one may end at 8, leaving 9 out; an end
    // of 9 would touch it and belong to the same range.
    same(i == 0 || r[i].end + 2 <= r[i - 1].start, "ranges overlap or touch");
    same(tsrl_quic_frame_ack_contains_pn(&a, r[i].start), "a range misses its start");
  }
  // With more ranges than r can hold, the record is only part of the frame, so it is not written
  // back. The frame still counts as decoded and the walk goes on.
  if (total > kRanges) return 1;
  // The delay may have saturated; the ranges and counts must come back.
  TSRL_QUIC_FRAME_ACK b = a;
  // The copy still points at the array r, so the encoder reads the very ranges checked above; only
  // the delay differs.
  b.delay_time = 0;
  TSRL_QUIC_ACK_RANGE r2[kRanges];
  TSRL_QUIC_FRAME_ACK c{};
  c.ack_ranges = r2;
  c.num_ack_ranges = kRanges;
  PACKET p =
      reencode(buf, len, [&](WPACKET* w) { return tsrl_quic_wire_encode_frame_ack(w, 3, &b); });
  // The delay is left out of the comparison because it was cleared before encoding. The ECN counts
  // are compared only when the frame carried them.
  same(tsrl_quic_wire_decode_frame_ack(&p, 3, &c, nullptr) &&
           c.num_ack_ranges == a.num_ack_ranges &&
           std::memcmp(r, r2, a.num_ack_ranges * sizeof r[0]) == 0 &&
           c.ecn_present == a.ecn_present &&
           (!a.ecn_present || (c.ect0 == a.ect0 && c.ect1 == a.ect1 && c.ecnce == a.ecnce)),
       "ACK changed on the way back");
  return 1;
}

int stream(PACKET* pkt, unsigned char* buf, size_t len) {
  TSRL_QUIC_FRAME_STREAM f{};
  // Copying the reader copies its position, not the bytes, so the header-only decode can run from
  // the same frame start without moving pkt.
  PACKET nodata = *pkt;
  TSRL_QUIC_FRAME_STREAM g{};
  const int hdr_ok = tsrl_quic_wire_decode_frame_stream(&nodata, 1, &g);
  if (!tsrl_quic_wire_decode_frame_stream(pkt, 0, &f)) return 0;
  // Whatever decodes in full must also decode as a header alone, with the same id and offset. The
  // reverse is not asked: a header may be readable while its data is cut short.
  same(hdr_ok && g.stream_id == f.stream_id && g.offset == f.offset, "no-data decode differs");
  inside(f.data, static_cast<size_t>(f.len));
  // A frame starting at the largest offset may therefore carry no data, and one starting 5 below
  // it may carry at most 5 bytes.
  same(f.offset + f.len <= kTsrlQuicVlintMax, "stream end past the largest offset");
  // Re-encoded with an explicit length, so that the frame need not end the packet.
  TSRL_QUIC_FRAME_STREAM e = f;
  e.has_explicit_len = 1;
  PACKET p = reencode(buf, len, [&](WPACKET* w) {
    // The two encoders report success differently, one by a flag and the other by a non-null
    // pointer, so both are brought to a truth value. An empty frame needs only its header.
    return e.len == 0 ? tsrl_quic_wire_encode_frame_stream_hdr(w, &e)
                      : tsrl_quic_wire_encode_frame_stream(w, &e) != nullptr;
  });
  // This has to run before the decode below, which consumes p; until then the remaining bytes are
  // the whole frame, header plus data.
  same(tsrl_quic_wire_get_encoded_frame_len_stream_hdr(&e) + e.len == PACKET_remaining(&p),
       "stream header size");
  TSRL_QUIC_FRAME_STREAM h{};
  same(tsrl_quic_wire_decode_frame_stream(&p, 0, &h) && h.stream_id == f.stream_id &&
           h.offset == f.offset && h.len == f.len && h.is_fin == f.is_fin &&
           (f.len == 0 || std::memcmp(h.data, f.data, static_cast<size_t>(f.len)) == 0),
       "STREAM changed on the way back");
  return 1;
}

int crypto(PACKET* pkt, unsigned char* buf, size_t len) {
  TSRL_QUIC_FRAME_CRYPTO f{};
  if (!tsrl_quic_wire_decode_frame_crypto(pkt, 0, &f)) return 0;
  inside(f.data, static_cast<size_t>(f.len));
  PACKET p = reencode(buf, len, [&](WPACKET* w) {
    return f.len == 0 ? tsrl_quic_wire_encode_frame_crypto_hdr(w, &f)
                      : tsrl_quic_wire_encode_frame_crypto(w, &f) != nullptr;
  });
  // As for STREAM, the predicted header size is checked while p still holds the whole encoded
  // frame.
  same(tsrl_quic_wire_get_encoded_frame_len_crypto_hdr(&f) + f.len == PACKET_remaining(&p),
       "crypto header size");
  TSRL_QUIC_FRAME_CRYPTO g{};
  same(tsrl_quic_wire_decode_frame_crypto(&p, 0, &g) && g.offset == f.offset && g.len == f.len &&
           (f.len == 0 || std::memcmp(g.data, f.data, static_cast<size_t>(f.len)) == 0),
       "CRYPTO changed on the way back");
  return 1;
}

int new_conn_id(PACKET* pkt, unsigned char* buf, size_t len) {
  TSRL_QUIC_FRAME_NEW_CONN_ID f{};
  if (!tsrl_quic_wire_decode_frame_new_conn_id(pkt, &f)) return 0;
  // A frame with sequence number 4 that asks to retire ids prior to 5 must have been refused by
  // the decoder, as must an empty id or one of 21 bytes.
  same(f.retire_prior_to <= f.seq_num && f.conn_id.id_len >= 1 && f.conn_id.id_len <= 20,
       "NEW_CONNECTION_ID limits");
  PACKET p = reencode(buf, len,
                      [&](WPACKET* w) { return tsrl_quic_wire_encode_frame_new_conn_id(w, &f); });
  TSRL_QUIC_FRAME_NEW_CONN_ID g{};
  same(tsrl_quic_wire_decode_frame_new_conn_id(&p, &g) && g.seq_num == f.seq_num &&
           g.retire_prior_to == f.retire_prior_to && tsrl_quic_conn_id_eq(g.conn_id, f.conn_id) &&
           std::memcmp(g.stateless_reset, f.stateless_reset, sizeof f.stateless_reset) == 0,
       "NEW_CONNECTION_ID changed on the way back");
  return 1;
}

int conn_close(PACKET* pkt, unsigned char* buf, size_t len) {
  TSRL_QUIC_FRAME_CONN_CLOSE f{};
  if (!tsrl_quic_wire_decode_frame_conn_close(pkt, &f)) return 0;
  inside(reinterpret_cast<const unsigned char*>(f.reason), f.reason_len);
  PACKET p =
      reencode(buf, len, [&](WPACKET* w) { return tsrl_quic_wire_encode_frame_conn_close(w, &f); });
  TSRL_QUIC_FRAME_CONN_CLOSE g{};
  // Both records start zeroed, so a field that the decoder leaves alone for one kind of close
  // compares equal.
  same(tsrl_quic_wire_decode_frame_conn_close(&p, &g) && g.is_app == f.is_app &&
           g.error_code == f.error_code && g.frame_type == f.frame_type &&
           g.reason_len == f.reason_len &&
           (f.reason_len == 0 || std::memcmp(g.reason, f.reason, f.reason_len) == 0),
       "CONNECTION_CLOSE changed on the way back");
  return 1;
}

int new_token(PACKET* pkt, unsigned char* buf, size_t len) {
  const unsigned char* t = nullptr;
  size_t n = 0;
  if (!tsrl_quic_wire_decode_frame_new_token(pkt, &t, &n)) return 0;
  inside(t, n);
  PACKET p = reencode(buf, len,
                      [&](WPACKET* w) { return tsrl_quic_wire_encode_frame_new_token(w, t, n); });
  const unsigned char* t2 = nullptr;
  size_t n2 = 0;
  same(tsrl_quic_wire_decode_frame_new_token(&p, &t2, &n2) && n2 == n &&
           (n == 0 || std::memcmp(t, t2, n) == 0),
       "NEW_TOKEN changed on the way back");
  return 1;
}

// A frame of one integer: it decodes, encodes and decodes again to the same value.
template <typename Dec, typename Enc>
int one_int(PACKET* pkt, unsigned char* buf, size_t len, Dec dec, Enc enc, const char* what) {
  uint64_t a = 0, a2 = 0;
  if (!dec(pkt, &a)) return 0;
  PACKET p = reencode(buf, len, [&](WPACKET* w) { return enc(w, a); });
  // The second decode must succeed before a2 is looked at, so a failed decode is reported even
  // when the value was 0.
  same(dec(&p, &a2) && a2 == a, what);
  return 1;
}

// A frame of two integers.
template <typename Dec, typename Enc>
int two_ints(PACKET* pkt, unsigned char* buf, size_t len, Dec dec, Enc enc, const char* what) {
  uint64_t a = 0, b = 0, a2 = 0, b2 = 0;
  if (!dec(pkt, &a, &b)) return 0;
  PACKET p = reencode(buf, len, [&](WPACKET* w) { return enc(w, a, b); });
  same(dec(&p, &a2, &b2) && a2 == a && b2 == b, what);
  return 1;
}

// A frame record of integers only (no padding), compared whole.
template <typename F, typename Dec, typename Enc>
int record(PACKET* pkt, unsigned char* buf, size_t len, Dec dec, Enc enc, const char* what) {
  // Zeroing both records matters for the whole-record comparison: a field the decoder did not set
  // would otherwise hold stray bytes and differ.
  F f{}, g{};
  if (!dec(pkt, &f)) return 0;
  PACKET p = reencode(buf, len, [&](WPACKET* w) { return enc(w, &f); });
  same(dec(&p, &g) && std::memcmp(&f, &g, sizeof f) == 0, what);
  return 1;
}

// The frames of integers; the stream-count frames keep their direction in the type.
int ints(PACKET* pkt, uint64_t type, unsigned char* buf, size_t len) {
  // The low bit of a stream-count type is its direction: 0x12 gives 0 for bidirectional and 0x13
  // gives 1 for unidirectional. The value means nothing for the other types, whose cases do not
  // use it.
  const char uni = static_cast<char>(type & 1);
  switch (type) {
    case kQuicFrameTypeResetStream:
      return record<TSRL_QUIC_FRAME_RESET_STREAM>(
          pkt, buf, len, tsrl_quic_wire_decode_frame_reset_stream,
          tsrl_quic_wire_encode_frame_reset_stream, "RESET_STREAM changed on the way back");
    case kQuicFrameTypeStopSending:
      return record<TSRL_QUIC_FRAME_STOP_SENDING>(
          pkt, buf, len, tsrl_quic_wire_decode_frame_stop_sending,
          tsrl_quic_wire_encode_frame_stop_sending, "STOP_SENDING changed on the way back");
    case kQuicFrameTypeMaxData:
      return one_int(pkt, buf, len, tsrl_quic_wire_decode_frame_max_data,
                     tsrl_quic_wire_encode_frame_max_data, "MAX_DATA");
    case kQuicFrameTypeDataBlocked:
      return one_int(pkt, buf, len, tsrl_quic_wire_decode_frame_data_blocked,
                     tsrl_quic_wire_encode_frame_data_blocked, "DATA_BLOCKED");
    case kQuicFrameTypeRetireConnId:
      return one_int(pkt, buf, len, tsrl_quic_wire_decode_frame_retire_conn_id,
                     tsrl_quic_wire_encode_frame_retire_conn_id, "RETIRE_CONNECTION_ID");
    case kQuicFrameTypePathChallenge:
      return one_int(pkt, buf, len, tsrl_quic_wire_decode_frame_path_challenge,
                     tsrl_quic_wire_encode_frame_path_challenge, "PATH_CHALLENGE");
    case kQuicFrameTypePathResponse:
      return one_int(pkt, buf, len, tsrl_quic_wire_decode_frame_path_response,
                     tsrl_quic_wire_encode_frame_path_response, "PATH_RESPONSE");
    case kQuicFrameTypeMaxStreamData:
      return two_ints(pkt, buf, len, tsrl_quic_wire_decode_frame_max_stream_data,
                      tsrl_quic_wire_encode_frame_max_stream_data, "MAX_STREAM_DATA");
    case kQuicFrameTypeStreamDataBlocked:
      return two_ints(pkt, buf, len, tsrl_quic_wire_decode_frame_stream_data_blocked,
                      tsrl_quic_wire_encode_frame_stream_data_blocked, "STREAM_DATA_BLOCKED");
    case kQuicFrameTypeMaxStreamsBidi:
    case kQuicFrameTypeMaxStreamsUni:
      return one_int(
          pkt, buf, len,
          [type](PACKET* p, uint64_t* v) {
            // The decoder yields only the count, so the type is peeked and compared first. On the
            // input this matches what one_frame saw; on the re-encoded frame it catches an encoder
            // that wrote the other direction.
            uint64_t t = 0;
            return tsrl_quic_wire_peek_frame_header(p, &t, nullptr) && t == type &&
                   tsrl_quic_wire_decode_frame_max_streams(p, v);
          },
          [uni](WPACKET* w, uint64_t v) {
            return tsrl_quic_wire_encode_frame_max_streams(w, uni, v);
          },
          "MAX_STREAMS");
    case kQuicFrameTypeStreamsBlockedBidi:
    case kQuicFrameTypeStreamsBlockedUni:
      return one_int(
          pkt, buf, len,
          [type](PACKET* p, uint64_t* v) {
            uint64_t t = 0;
            return tsrl_quic_wire_peek_frame_header(p, &t, nullptr) && t == type &&
                   tsrl_quic_wire_decode_frame_streams_blocked(p, v);
          },
          [uni](WPACKET* w, uint64_t v) {
            return tsrl_quic_wire_encode_frame_streams_blocked(w, uni, v);
          },
          "STREAMS_BLOCKED");
    default:
      return 0;
  }
}

// One frame at the reader; 0 when it does not decode (the payload is then dropped).
int one_frame(PACKET* pkt, unsigned char* buf, size_t len) {
  uint64_t type = 0;
  // Peeking leaves the reader at the type, which the frame decoders read again for themselves.
  if (!tsrl_quic_wire_peek_frame_header(pkt, &type, nullptr)) return 0;
  switch (type) {
    case kQuicFrameTypePadding:
      // Padding, PING and HANDSHAKE_DONE carry no fields to compare, so they are decoded but not
      // encoded again.
      return tsrl_quic_wire_decode_padding(pkt) > 0;
    case kQuicFrameTypePing:
      return tsrl_quic_wire_decode_frame_ping(pkt);
    case kQuicFrameTypeHandshakeDone:
      return tsrl_quic_wire_decode_frame_handshake_done(pkt);
    case kQuicFrameTypeAckWithoutEcn:
    case kQuicFrameTypeAckWithEcn:
      return ack(pkt, buf, len);
    case kQuicFrameTypeCrypto:
      return crypto(pkt, buf, len);
    case kQuicFrameTypeNewToken:
      return new_token(pkt, buf, len);
    case kQuicFrameTypeNewConnId:
      return new_conn_id(pkt, buf, len);
    case kQuicFrameTypeConnCloseTransport:
    case kQuicFrameTypeConnCloseApp:
      return conn_close(pkt, buf, len);
    default:
      // STREAM takes eight types, 0x08 to 0x0f, because the low three bits are flags for the
      // offset, the length and the end of the stream.
      if (type >= kQuicFrameTypeStream && type <= (kQuicFrameTypeStream | 7))
        return stream(pkt, buf, len);
      // An unknown type has no decoder: the name table must not know it either.
      if (tsrl_quic_frame_type_to_string(type) == nullptr) return 0;
      return ints(pkt, type, buf, len);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsrl::fuzz::open_library();
  g_begin = data;
  g_end = data + size;
  PACKET pkt;
  if (size > 65536 || !PACKET_buf_init(&pkt, data, size)) return 0;
  // Large enough for any frame of the input re-encoded: fields only shrink to their shortest
  // form, and a STREAM frame gains at most its 8-byte length.
  static unsigned char buf[65536 + 64];
  // The writer gets the input size plus 64, not the whole buffer, so a frame that grows beyond
  // that fails even for a small input. A nonzero result must mean that the reader moved on, or
  // this loop would not end.
  while (PACKET_remaining(&pkt) > 0 && one_frame(&pkt, buf, size + 64)) {
  }
  // The check runs however the loop ended, so refusing a malformed frame must leave the error
  // queue empty too.
  if (ERR_peek_error() != 0) tsrl::fuzz::fail("the frame codec recorded an error");
  return 0;
}
