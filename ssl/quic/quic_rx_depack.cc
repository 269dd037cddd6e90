// The receive depacketiser (RFC 9000 sections 12.4 and 19): each frame of a decrypted packet is
// checked against the packet types that may carry it, decoded and applied to the channel. The
// first violation is raised on the channel and ends the packet; frames before it stay applied.
#include "ssl/quic/quic_rx_depack.h"

#include <cstddef>
#include <cstdint>

#include "internal/bridge.h"
#include "internal/mem.h"
#include "internal/packet.h"
#include "ssl/quic/quic_ackm.h"
#include "ssl/quic/quic_cfq.h"
#include "ssl/quic/quic_channel.h"
#include "ssl/quic/quic_channel_local.h"
#include "ssl/quic/quic_fc.h"
#include "ssl/quic/quic_record_rx.h"
#include "ssl/quic/quic_rstream.h"
#include "ssl/quic/quic_stream_map.h"
#include "ssl/quic/quic_txp.h"
#include "ssl/quic/quic_types.h"
#include "ssl/quic/quic_wire.h"
#include "ssl/quic/quic_wire_pkt.h"

namespace {

// The packet types a frame may arrive in, one bit per encryption level.
constexpr uint32_t kInitial = 1u << kQuicEncLevelInitial;
constexpr uint32_t kHandshake = 1u << kQuicEncLevelHandshake;
constexpr uint32_t k0Rtt = 1u << kQuicEncLevel0Rtt;
constexpr uint32_t k1Rtt = 1u << kQuicEncLevel1Rtt;
constexpr uint32_t kAll = kInitial | kHandshake | k0Rtt | k1Rtt;
constexpr uint32_t kApp = k0Rtt | k1Rtt;

// Stream counts and limits are capped so that every stream id fits a variable-length integer
// (RFC 9000 section 4.6).
constexpr uint64_t kMaxStreamCount = uint64_t{1} << 60;
// More ACK ranges than this in one frame is taken as a malformed frame.
constexpr uint64_t kMaxAckRanges = 0x0FFFFFFF;
constexpr size_t kPathResponseLen = 9;  // type byte and 8 data bytes
// A stream's received frames point into their packets, each a whole datagram buffer: past this
// many such frames on a stream, or over all streams, their bytes are copied into the streams'
// rings and the packets let go, so that tiny frames cannot hold a datagram each (RFC 9000
// section 21.10).
constexpr size_t kMaxPinnedFrames = 16;
constexpr size_t kMaxConnPinnedFrames = 64;
// The separate pieces of stream data in the rings, per stream and over all streams; more is a
// peer cutting its data into fragments to make us keep a record per byte, which no loss or
// reordering of an honest peer comes near.
constexpr size_t kMaxStreamFragments = 256;
constexpr size_t kMaxConnFragments = 1024;
// A space's CRYPTO data is held in the same way, copied out past the same number of frames
// holding a packet; a handshake flight is a few dozen frames at most, so more separate pieces
// than this is a peer filling the crypto window byte by byte.
constexpr size_t kMaxCryptoFragments = 256;

// One packet being handled.
struct Depack {
  QUIC_CHANNEL* ch;
  TSRL_QRX_PKT* qpkt;
  PACKET* pkt;
  uint32_t enc_level;
  uint32_t pn_space;
  uint64_t frame_type;     // as read
  uint64_t trace_omitted;  // data bytes the message trace leaves out of this frame
};

// Raises the error on the channel at the caller's own source line; the packet ends there.
#define DEPACK_RAISE(ch, code, frame_type, reason) \
  (tsrl_quic_channel_raise_protocol_error((ch), (code), (frame_type), (reason)), 0)
#define DEPACK_DECODE_ERROR(d) \
  DEPACK_RAISE((d).ch, kQuicErrFrameEncodingError, (d).frame_type, "decode error")

bool has_recv_part(const QUIC_STREAM* s) { return s->recv_state != kQuicRstateNone; }
bool has_send_part(const QUIC_STREAM* s) { return s->send_state != kQuicSstateNone; }

// The error a stream's receive controller or the connection's above it found; a frame that
// overruns only the connection's window counts against the connection.
int rxfc_error(QUIC_RXFC* rxfc) {
  const int code = tsrl_quic_rxfc_get_error(rxfc, 0);
  if (code != 0) return code;
  QUIC_RXFC* parent = tsrl_quic_rxfc_get_parent(rxfc);
  return parent != nullptr ? tsrl_quic_rxfc_get_error(parent, 0) : 0;
}

// Counts a stream frame or a reset's final size against the stream's controllers.
int stream_rxfc(const Depack& d, QUIC_STREAM* s, uint64_t end_offset, int is_fin) {
  if (!tsrl_quic_rxfc_on_rx_stream_frame(&s->rxfc, end_offset, is_fin))
    return DEPACK_RAISE(d.ch, kQuicErrInternalError, d.frame_type, "internal error (flow control)");
  const int code = rxfc_error(&s->rxfc);
  if (code != 0)
    return DEPACK_RAISE(d.ch, static_cast<uint64_t>(code), d.frame_type, "flow control violation");
  return 1;
}

void update_state_cb(QUIC_STREAM* s, void* arg) {
  tsrl_quic_stream_map_update_state(static_cast<QUIC_STREAM_MAP*>(arg), s);
}

struct DirUpdate {
  QUIC_STREAM_MAP* qsm;
  bool uni;
};

void update_state_dir_cb(QUIC_STREAM* s, void* arg) {
  const auto* u = static_cast<const DirUpdate*>(arg);
  if (tsrl_quic_stream_is_uni(s) == u->uni) tsrl_quic_stream_map_update_state(u->qsm, s);
}

void free_path_response(unsigned char* buf, size_t, void* arg) {
  auto* ch = static_cast<QUIC_CHANNEL*>(arg);
  if (ch->path_response_buf == buf) {
    ch->path_response = nullptr;
    ch->path_response_buf = nullptr;
  }
  TSRL_free(buf);
}

bool encode_path_response(unsigned char* buf, uint64_t data, size_t* len) {
  WPACKET w;
  if (WPACKET_init_static_len(&w, buf, kPathResponseLen, 0) == 0) return false;
  const bool ok = tsrl_quic_wire_encode_frame_path_response(&w, data) && WPACKET_finish(&w) &&
                  WPACKET_get_total_written(&w, len);
  WPACKET_cleanup(&w);
  return ok;
}

void release_stream_packets(QUIC_STREAM* s, void* arg) {
  if (s->rstream != nullptr && s->rstream->fl.num_pinned != 0 &&
      !tsrl_quic_rstream_release_packets(s->rstream))
    *static_cast<bool*>(arg) = false;
}

// Copies the bytes of a stream, or of every stream, out of their packets once the frames that
// hold one pass the bound; false when a ring cannot grow.
bool bound_held_stream_data(QUIC_CHANNEL* ch, QUIC_RSTREAM* rs) {
  if (rs->fl.num_pinned > kMaxPinnedFrames && !tsrl_quic_rstream_release_packets(rs)) return false;
  if (ch->rx_stream_pinned <= kMaxConnPinnedFrames) return true;
  bool ok = true;
  tsrl_quic_stream_map_visit(&ch->qsm, release_stream_packets, &ok);
  return ok;
}

int do_implicit_stream_create(QUIC_CHANNEL* ch, uint64_t stream_id, uint64_t frame_type,
                              QUIC_STREAM** result) {
  *result = tsrl_quic_stream_map_get_by_id(&ch->qsm, stream_id);
  if (*result != nullptr) return 1;

  const bool uni = (stream_id & kQuicStreamDirUni) != 0;
  const bool peer_init = ((stream_id & kQuicStreamInitiatorServer) != 0) != (ch->is_server != 0);
  const uint64_t ordinal = stream_id >> 2;
  if (!peer_init) {
    const uint64_t next =
        uni ? ch->next_local_stream_ordinal_uni : ch->next_local_stream_ordinal_bidi;
    if (ordinal >= next)
      return DEPACK_RAISE(ch, kQuicErrStreamStateError, frame_type,
                          "STREAM frame for nonexistent stream");
    return 1;  // ours, and already freed
  }

  QUIC_RXFC* count_rxfc = uni ? &ch->max_streams_uni_rxfc : &ch->max_streams_bidi_rxfc;
  if (!tsrl_quic_rxfc_on_rx_stream_frame(count_rxfc, ordinal + 1, 0))
    return DEPACK_RAISE(ch, kQuicErrInternalError, frame_type,
                        "internal error (stream count RXFC)");
  if (tsrl_quic_rxfc_get_error(count_rxfc, 0) != 0)
    return DEPACK_RAISE(ch, kQuicErrStreamLimitError, frame_type,
                        "exceeded maximum allowed streams");

  uint64_t* next = uni ? &ch->next_remote_stream_ordinal_uni : &ch->next_remote_stream_ordinal_bidi;
  if (ordinal < *next) return 1;  // the peer's, and already freed
  // Opening a stream opens every lower one of its type (RFC 9000 section 3.2).
  const uint64_t type_bits = stream_id & (kQuicStreamInitiatorServer | kQuicStreamDirUni);
  QUIC_STREAM* s = nullptr;
  while (*next <= ordinal) {
    s = tsrl_quic_channel_new_stream_remote(ch, (*next << 2) | type_bits);
    if (s == nullptr)
      return DEPACK_RAISE(ch, kQuicErrInternalError, frame_type,
                          "internal error (stream allocation)");
    ++*next;
  }
  *result = s;
  return 1;
}

// ---- Frame handlers: 1 to go on with the packet, 0 when it ends here ----

int do_padding(Depack& d) {
  tsrl_quic_wire_decode_padding(d.pkt);
  return 1;
}

int do_ping(Depack& d) {
  if (!tsrl_quic_wire_decode_frame_ping(d.pkt)) return DEPACK_DECODE_ERROR(d);
  // A 1-RTT packet with a PING is acknowledged in any case, which is all the peer asks for
  // (RFC 9000 section 19.2); in the handshake spaces an ACK-eliciting answer keeps the handshake
  // from stalling when our own flight was lost.
  if (d.enc_level != kQuicEncLevel1Rtt)
    tsrl_quic_tx_packetiser_schedule_ack_eliciting(d.ch->txp, d.pn_space);
  return 1;
}

int do_ack(Depack& d) {
  QUIC_CHANNEL* ch = d.ch;
  uint64_t total = 0;
  if (!tsrl_quic_wire_peek_frame_ack_num_ranges(d.pkt, &total) || total == 0 ||
      total > kMaxAckRanges)
    return DEPACK_DECODE_ERROR(d);
  if (ch->num_ack_range_scratch < total) {
    auto* grown = static_cast<TSRL_QUIC_ACK_RANGE*>(TSRL_realloc(
        ch->ack_range_scratch, static_cast<size_t>(total) * sizeof(TSRL_QUIC_ACK_RANGE)));
    // Our memory, not the peer's encoding, failed.
    if (grown == nullptr)
      return DEPACK_RAISE(ch, kQuicErrInternalError, d.frame_type, "internal error (ACK ranges)");
    ch->ack_range_scratch = grown;
    ch->num_ack_range_scratch = static_cast<size_t>(total);
  }
  TSRL_QUIC_FRAME_ACK ack{};
  ack.ack_ranges = ch->ack_range_scratch;
  ack.num_ack_ranges = ch->num_ack_range_scratch;
  if (!tsrl_quic_wire_decode_frame_ack(d.pkt, ch->rx_ack_delay_exp, &ack, nullptr))
    return DEPACK_DECODE_ERROR(d);

  // A packet sent with our new keys cannot be acknowledged under the old ones, nor before the
  // peer answered our update (RFC 9001 section 6.2).
  if (d.enc_level == kQuicEncLevel1Rtt &&
      (d.qpkt->key_epoch < tsrl_qrx_get_key_epoch(ch->qrx) || ch->rxku_expected) &&
      ack.ack_ranges[0].end >= ch->txku_pn)
    return DEPACK_RAISE(
        ch, kQuicErrKeyUpdateError, d.frame_type,
        "acked packet which initiated a key update without a corresponding key update");

  // Taking a number we never sent as the largest acknowledged would declare our packets in
  // flight lost (RFC 9000 section 13.1).
  if (ack.ack_ranges[0].end >= tsrl_quic_tx_packetiser_get_next_pn(ch->txp, d.pn_space))
    return DEPACK_RAISE(ch, kQuicErrProtocolViolation, d.frame_type, "ACK of an unsent packet");

  if (!tsrl_ackm_on_rx_ack_frame(ch->ackm, &ack, static_cast<int>(d.pn_space), d.qpkt->time))
    return DEPACK_DECODE_ERROR(d);
  ++ch->diag_num_rx_ack;
  return 1;
}

int do_reset_stream(Depack& d) {
  TSRL_QUIC_FRAME_RESET_STREAM f{};
  if (!tsrl_quic_wire_decode_frame_reset_stream(d.pkt, &f)) return DEPACK_DECODE_ERROR(d);
  QUIC_STREAM* s = nullptr;
  if (!do_implicit_stream_create(d.ch, f.stream_id, d.frame_type, &s)) return 0;
  if (s == nullptr) return 1;
  if (!has_recv_part(s))
    return DEPACK_RAISE(d.ch, kQuicErrStreamStateError, d.frame_type,
                        "RESET_STREAM frame for TX only stream");
  if (!stream_rxfc(d, s, f.final_size, 1)) return 0;
  tsrl_quic_stream_map_notify_reset_recv_part(&d.ch->qsm, s, f.app_error_code, f.final_size);
  tsrl_quic_stream_map_update_state(&d.ch->qsm, s);
  return 1;
}

int do_stop_sending(Depack& d) {
  TSRL_QUIC_FRAME_STOP_SENDING f{};
  if (!tsrl_quic_wire_decode_frame_stop_sending(d.pkt, &f)) return DEPACK_DECODE_ERROR(d);
  QUIC_STREAM* s = nullptr;
  if (!do_implicit_stream_create(d.ch, f.stream_id, d.frame_type, &s)) return 0;
  if (s == nullptr) return 1;
  if (!has_send_part(s))
    return DEPACK_RAISE(d.ch, kQuicErrStreamStateError, d.frame_type,
                        "STOP_SENDING frame for RX only stream");
  s->peer_stop_sending = 1;
  s->peer_stop_sending_aec = f.app_error_code;
  tsrl_quic_stream_map_reset_stream_send_part(&d.ch->qsm, s, f.app_error_code);
  return 1;
}

int do_crypto(Depack& d) {
  QUIC_CHANNEL* ch = d.ch;
  TSRL_QUIC_FRAME_CRYPTO f{};
  if (!tsrl_quic_wire_decode_frame_crypto(d.pkt, 0, &f)) return DEPACK_DECODE_ERROR(d);
  d.trace_omitted = f.len;
  if (f.len == 0) return 1;
  QUIC_RSTREAM* rs = ch->crypto_recv[d.pn_space];
  if (rs == nullptr) return 0;  // the space is discarded
  QUIC_RXFC* rxfc = &ch->crypto_rxfc[d.pn_space];
  if (!tsrl_quic_rxfc_on_rx_stream_frame(rxfc, f.offset + f.len, 0))
    return DEPACK_RAISE(ch, kQuicErrInternalError, d.frame_type, "internal error (crypto RXFC)");
  if (tsrl_quic_rxfc_get_error(rxfc, 0) != 0)
    return DEPACK_RAISE(ch, kQuicErrCryptoBufferExceeded, d.frame_type,
                        "exceeded maximum crypto buffer");
  // The buffer keeps a reference to the packet instead of copying, for the first few frames.
  if (!tsrl_quic_rstream_queue_data(rs, d.qpkt, f.offset, const_cast<unsigned char*>(f.data), f.len,
                                    0))
    return DEPACK_RAISE(ch, kQuicErrInternalError, d.frame_type, "internal error (rstream queue)");
  if (!depack_bound_held_crypto_data(rs))
    return DEPACK_RAISE(ch, kQuicErrInternalError, d.frame_type, "internal error (rstream queue)");
  if (rs->fl.num_frames > kMaxCryptoFragments)
    return DEPACK_RAISE(ch, kQuicErrCryptoBufferExceeded, d.frame_type,
                        "too many crypto data fragments");
  ch->did_crypto_frame = 1;
  return 1;
}

int do_new_token(Depack& d) {
  const unsigned char* token = nullptr;
  size_t token_len = 0;
  if (!tsrl_quic_wire_decode_frame_new_token(d.pkt, &token, &token_len))
    return DEPACK_DECODE_ERROR(d);
  if (token_len == 0)
    return DEPACK_RAISE(d.ch, kQuicErrFrameEncodingError, d.frame_type, "zero-length NEW_TOKEN");
  return 1;  // tokens are not used for later connections
}

int do_stream(Depack& d) {
  QUIC_CHANNEL* ch = d.ch;
  TSRL_QUIC_FRAME_STREAM f{};
  if (!tsrl_quic_wire_decode_frame_stream(d.pkt, 0, &f)) return DEPACK_DECODE_ERROR(d);
  d.trace_omitted = f.len;
  QUIC_STREAM* s = nullptr;
  if (!do_implicit_stream_create(ch, f.stream_id, d.frame_type, &s)) return 0;
  if (s == nullptr) return 1;  // data for a stream already closed and freed
  if (!has_recv_part(s))
    return DEPACK_RAISE(ch, kQuicErrStreamStateError, d.frame_type,
                        "STREAM frame for TX only stream");
  // Flow control holds for data that is then dropped too.
  const uint64_t end = f.offset + f.len;
  if (!stream_rxfc(d, s, end, f.is_fin)) return 0;
  if (s->recv_state != kQuicRstateRecv && s->recv_state != kQuicRstateSizeKnown) return 1;
  if (f.is_fin && s->recv_state == kQuicRstateRecv)
    tsrl_quic_stream_map_notify_size_known_recv_part(&ch->qsm, s, end);
  if (s->stop_sending) return 1;  // we asked the peer to stop; the data is not wanted
  if (s->rstream == nullptr)
    return DEPACK_RAISE(ch, kQuicErrInternalError, d.frame_type, "internal error (rstream queue)");
  if ((f.len != 0 || f.is_fin) &&
      !tsrl_quic_rstream_queue_data(s->rstream, d.qpkt, f.offset,
                                    const_cast<unsigned char*>(f.data), f.len, f.is_fin))
    return DEPACK_RAISE(ch, kQuicErrInternalError, d.frame_type, "internal error (rstream queue)");
  if (!bound_held_stream_data(ch, s->rstream))
    return DEPACK_RAISE(ch, kQuicErrInternalError, d.frame_type, "internal error (rstream queue)");
  if (s->rstream->fl.num_frames - s->rstream->fl.num_pinned > kMaxStreamFragments ||
      ch->rx_stream_frames - ch->rx_stream_pinned > kMaxConnFragments)
    return DEPACK_RAISE(ch, kQuicErrProtocolViolation, d.frame_type,
                        "too many stream data fragments");
  if (s->recv_state == kQuicRstateSizeKnown) {
    size_t avail = 0;
    int fin = 0;
    if (!tsrl_quic_rstream_available(s->rstream, &avail, &fin))
      return DEPACK_RAISE(ch, kQuicErrInternalError, d.frame_type,
                          "internal error (rstream available)");
    if (fin) tsrl_quic_stream_map_notify_totally_received(&ch->qsm, s);
  }
  return 1;
}

int do_max_data(Depack& d) {
  uint64_t max_data = 0;
  if (!tsrl_quic_wire_decode_frame_max_data(d.pkt, &max_data)) return DEPACK_DECODE_ERROR(d);
  tsrl_quic_txfc_bump_cwm(&d.ch->conn_txfc, max_data);
  tsrl_quic_stream_map_visit(&d.ch->qsm, update_state_cb, &d.ch->qsm);
  return 1;
}

int do_max_stream_data(Depack& d) {
  uint64_t stream_id = 0, max_data = 0;
  if (!tsrl_quic_wire_decode_frame_max_stream_data(d.pkt, &stream_id, &max_data))
    return DEPACK_DECODE_ERROR(d);
  QUIC_STREAM* s = nullptr;
  if (!do_implicit_stream_create(d.ch, stream_id, d.frame_type, &s)) return 0;
  if (s == nullptr) return 1;
  if (!has_send_part(s))
    return DEPACK_RAISE(d.ch, kQuicErrStreamStateError, d.frame_type,
                        "MAX_STREAM_DATA for stream without send part");
  tsrl_quic_txfc_bump_cwm(&s->txfc, max_data);
  tsrl_quic_stream_map_update_state(&d.ch->qsm, s);
  return 1;
}

int do_max_streams(Depack& d) {
  QUIC_CHANNEL* ch = d.ch;
  uint64_t max_streams = 0;
  if (!tsrl_quic_wire_decode_frame_max_streams(d.pkt, &max_streams)) return DEPACK_DECODE_ERROR(d);
  if (max_streams > kMaxStreamCount)
    return DEPACK_RAISE(ch, kQuicErrFrameEncodingError, d.frame_type, "invalid max streams value");
  const bool uni = d.frame_type == kQuicFrameTypeMaxStreamsUni;
  uint64_t* limit = uni ? &ch->max_local_streams_uni : &ch->max_local_streams_bidi;
  if (max_streams > *limit) *limit = max_streams;  // limits never shrink (RFC 9000 section 4.6)
  DirUpdate u{&ch->qsm, uni};
  tsrl_quic_stream_map_visit(&ch->qsm, update_state_dir_cb, &u);
  return 1;
}

int do_data_blocked(Depack& d) {
  uint64_t max_data = 0;
  if (!tsrl_quic_wire_decode_frame_data_blocked(d.pkt, &max_data)) return DEPACK_DECODE_ERROR(d);
  return 1;
}

int do_stream_data_blocked(Depack& d) {
  uint64_t stream_id = 0, max_data = 0;
  if (!tsrl_quic_wire_decode_frame_stream_data_blocked(d.pkt, &stream_id, &max_data))
    return DEPACK_DECODE_ERROR(d);
  QUIC_STREAM* s = nullptr;
  if (!do_implicit_stream_create(d.ch, stream_id, d.frame_type, &s)) return 0;
  if (s != nullptr && !has_recv_part(s))
    return DEPACK_RAISE(d.ch, kQuicErrStreamStateError, d.frame_type,
                        "STREAM_DATA_BLOCKED frame for TX only stream");
  return 1;
}

int do_streams_blocked(Depack& d) {
  uint64_t max_streams = 0;
  if (!tsrl_quic_wire_decode_frame_streams_blocked(d.pkt, &max_streams))
    return DEPACK_DECODE_ERROR(d);
  if (max_streams > kMaxStreamCount)
    return DEPACK_RAISE(d.ch, kQuicErrStreamLimitError, d.frame_type, "invalid stream count limit");
  return 1;
}

int do_new_conn_id(Depack& d) {
  TSRL_QUIC_FRAME_NEW_CONN_ID f{};
  if (!tsrl_quic_wire_decode_frame_new_conn_id(d.pkt, &f)) return DEPACK_DECODE_ERROR(d);
  // The channel raises what it finds wrong with the id; that too ends the packet.
  const bool had_error = d.ch->protocol_error != 0;
  tsrl_quic_channel_on_new_conn_id(d.ch, &f);
  return had_error || d.ch->protocol_error == 0 ? 1 : 0;
}

int do_retire_conn_id(Depack& d) {
  uint64_t seq_num = 0;
  if (!tsrl_quic_wire_decode_frame_retire_conn_id(d.pkt, &seq_num)) return DEPACK_DECODE_ERROR(d);
  // A client has no connection id to retire: its ids are empty.
  if (!d.ch->is_server)
    return DEPACK_RAISE(d.ch, kQuicErrProtocolViolation, d.frame_type, "conn has zero-length CID");
  return 1;
}

// One response is kept pending: a challenge that arrives while the last response is unsent
// takes its place (RFC 9000 section 8.2.2 asks to answer the latest), so that challenges the
// congestion window holds answers back for cannot grow the queue.
int do_path_challenge(Depack& d) {
  uint64_t data = 0;
  if (!tsrl_quic_wire_decode_frame_path_challenge(d.pkt, &data)) return DEPACK_DECODE_ERROR(d);
  QUIC_CHANNEL* ch = d.ch;
  size_t len = 0;
  if (ch->path_response != nullptr &&
      tsrl_quic_cfq_item_get_state(ch->path_response) == QUIC_CFQ_STATE_NEW) {
    if (!encode_path_response(ch->path_response_buf, data, &len))
      return DEPACK_RAISE(ch, kQuicErrInternalError, d.frame_type, "internal error");
    return 1;
  }
  auto* buf = static_cast<unsigned char*>(TSRL_malloc(kPathResponseLen));
  if (buf == nullptr)
    return DEPACK_RAISE(ch, kQuicErrInternalError, d.frame_type, "internal error");
  // The response answers this challenge only; a lost one is not sent again (RFC 9000
  // section 8.2.2).
  QUIC_CFQ_ITEM* item = nullptr;
  if (encode_path_response(buf, data, &len))
    item = tsrl_quic_cfq_add_frame(ch->cfq, 0, kQuicPnSpaceApp, kQuicFrameTypePathResponse,
                                   QUIC_CFQ_ITEM_FLAG_UNRELIABLE, buf, len, free_path_response, ch);
  if (item == nullptr) {
    TSRL_free(buf);
    return DEPACK_RAISE(ch, kQuicErrInternalError, d.frame_type, "internal error");
  }
  ch->path_response = item;
  ch->path_response_buf = buf;
  return 1;
}

int do_path_response(Depack& d) {
  uint64_t data = 0;
  if (!tsrl_quic_wire_decode_frame_path_response(d.pkt, &data)) return DEPACK_DECODE_ERROR(d);
  return 1;  // we send no challenges
}

int do_conn_close(Depack& d) {
  TSRL_QUIC_FRAME_CONN_CLOSE f{};
  if (!tsrl_quic_wire_decode_frame_conn_close(d.pkt, &f)) return DEPACK_DECODE_ERROR(d);
  tsrl_quic_channel_on_remote_conn_close(d.ch, &f);
  return 1;
}

int do_handshake_done(Depack& d) {
  if (!tsrl_quic_wire_decode_frame_handshake_done(d.pkt))
    return DEPACK_RAISE(d.ch, kQuicErrInternalError, d.frame_type,
                        "internal error (decode frame handshake done)");
  return tsrl_quic_channel_on_handshake_confirmed(d.ch);
}

struct FrameRule {
  uint32_t allowed;    // packet types, as encryption-level bits
  const char* reason;  // when the packet type does not allow the frame
  int (*handle)(Depack& d);
};

// Indexed by frame type (RFC 9000 section 12.4, table 3).
constexpr FrameRule kFrameRules[] = {
    {kAll, nullptr, do_padding},
    {kAll, nullptr, do_ping},
    {kInitial | kHandshake | k1Rtt, "ACK not valid in 0-RTT", do_ack},
    {kInitial | kHandshake | k1Rtt, "ACK not valid in 0-RTT", do_ack},
    {kApp, "RESET_STREAM not valid in INITIAL/HANDSHAKE", do_reset_stream},
    {kApp, "STOP_SENDING not valid in INITIAL/HANDSHAKE", do_stop_sending},
    {kInitial | kHandshake | k1Rtt, "CRYPTO frame not valid in 0-RTT", do_crypto},
    {k1Rtt, "NEW_TOKEN valid only in 1-RTT", do_new_token},
    {kApp, "STREAM valid only in 0/1-RTT", do_stream},
    {kApp, "STREAM valid only in 0/1-RTT", do_stream},
    {kApp, "STREAM valid only in 0/1-RTT", do_stream},
    {kApp, "STREAM valid only in 0/1-RTT", do_stream},
    {kApp, "STREAM valid only in 0/1-RTT", do_stream},
    {kApp, "STREAM valid only in 0/1-RTT", do_stream},
    {kApp, "STREAM valid only in 0/1-RTT", do_stream},
    {kApp, "STREAM valid only in 0/1-RTT", do_stream},
    {kApp, "MAX_DATA valid only in 0/1-RTT", do_max_data},
    {kApp, "MAX_STREAM_DATA valid only in 0/1-RTT", do_max_stream_data},
    {kApp, "MAX_STREAMS valid only in 0/1-RTT", do_max_streams},
    {kApp, "MAX_STREAMS valid only in 0/1-RTT", do_max_streams},
    {kApp, "DATA_BLOCKED valid only in 0/1-RTT", do_data_blocked},
    {kApp, "STREAM_DATA_BLOCKED valid only in 0/1-RTT", do_stream_data_blocked},
    {kApp, "STREAMS valid only in 0/1-RTT", do_streams_blocked},
    {kApp, "STREAMS valid only in 0/1-RTT", do_streams_blocked},
    {kApp, "NEW_CONN_ID valid only in 0/1-RTT", do_new_conn_id},
    {kApp, "RETIRE_CONN_ID valid only in 0/1-RTT", do_retire_conn_id},
    {kApp, "PATH_CHALLENGE valid only in 0/1-RTT", do_path_challenge},
    {k1Rtt, "PATH_RESPONSE valid only in 1-RTT", do_path_response},
    {kAll, nullptr, do_conn_close},
    {kApp, "CONN_CLOSE (APP) valid only in 0/1-RTT", do_conn_close},
    {k1Rtt, "HANDSHAKE_DONE valid only in 1-RTT", do_handshake_done},
};
static_assert(sizeof(kFrameRules) / sizeof(kFrameRules[0]) == kQuicFrameTypeHandshakeDone + 1);

// PADDING, ACK and CONNECTION_CLOSE do not ask for an acknowledgement (RFC 9002 section 2).
constexpr bool is_ack_eliciting(uint64_t type) {
  return type != kQuicFrameTypePadding && type != kQuicFrameTypeAckWithoutEcn &&
         type != kQuicFrameTypeAckWithEcn && type != kQuicFrameTypeConnCloseTransport &&
         type != kQuicFrameTypeConnCloseApp;
}

int trace_content_type(uint64_t type) {
  if (type == kQuicFrameTypePadding) return kTxpMsgFramePadding;
  if (type == kQuicFrameTypeCrypto ||
      (type >= kQuicFrameTypeStream && type <= (kQuicFrameTypeStream | 0x07)))
    return kTxpMsgFrameHeader;
  return kTxpMsgFrameFull;
}

int process_frame(Depack& d, TSRL_ACKM_RX_PKT* ackm_data) {
  QUIC_CHANNEL* ch = d.ch;
  const unsigned char* start = PACKET_data(d.pkt);
  uint64_t type = 0;
  int was_minimal = 0;
  if (!tsrl_quic_wire_peek_frame_header(d.pkt, &type, &was_minimal))
    return DEPACK_RAISE(ch, kQuicErrProtocolViolation, 0, "malformed frame header");
  if (!was_minimal)
    return DEPACK_RAISE(ch, kQuicErrProtocolViolation, type, "non-minimal frame type encoding");
  // Recorded before the frame is handled, so that a failing frame still gets its ACK.
  if (is_ack_eliciting(type)) ackm_data->is_ack_eliciting = 1;
  if (type > kQuicFrameTypeHandshakeDone)
    return DEPACK_RAISE(ch, kQuicErrFrameEncodingError, type, "Unknown frame type received");
  const FrameRule& rule = kFrameRules[type];
  if ((rule.allowed & (1u << d.enc_level)) == 0)
    return DEPACK_RAISE(ch, kQuicErrProtocolViolation, type, rule.reason);

  d.frame_type = type;
  d.trace_omitted = 0;
  if (!rule.handle(d)) return 0;

  if (ch->msg_callback != nullptr) {
    const size_t len = static_cast<size_t>(PACKET_data(d.pkt) - start - d.trace_omitted);
    tsrl::bridge::call(ch->msg_callback, 0, kQrxMsgVersion, trace_content_type(type),
                       static_cast<const void*>(start), len, ch->msg_callback_ssl,
                       ch->msg_callback_arg);
  }
  return 1;
}

int depack_process_frames(Depack& d, TSRL_ACKM_RX_PKT* ackm_data) {
  if (PACKET_remaining(d.pkt) == 0)
    return DEPACK_RAISE(d.ch, kQuicErrProtocolViolation, 0, "empty packet payload");
  while (PACKET_remaining(d.pkt) > 0) {
    const size_t before = PACKET_remaining(d.pkt);
    if (!process_frame(d, ackm_data)) return 0;
    // A frame that consumed nothing would be read again for ever.
    if (PACKET_remaining(d.pkt) == before) return DEPACK_DECODE_ERROR(d);
  }
  return 1;
}

}  // namespace

int depack_do_implicit_stream_create(QUIC_CHANNEL* ch, uint64_t stream_id, uint64_t frame_type,
                                     QUIC_STREAM** result) {
  if (ch == nullptr || result == nullptr) return 0;
  return do_implicit_stream_create(ch, stream_id, frame_type, result);
}

int depack_bound_held_crypto_data(QUIC_RSTREAM* rs) {
  // While the handshake layer holds a record the ring cannot move; the piece limit holds then,
  // and the record's release copies out what came meanwhile.
  if (rs->fl.num_pinned <= kMaxPinnedFrames || tsrl_sframe_list_is_head_locked(&rs->fl)) return 1;
  return tsrl_quic_rstream_release_packets(rs);
}

int tsrl_quic_handle_frames(QUIC_CHANNEL* ch, TSRL_QRX_PKT* qpacket) {
  if (ch == nullptr || qpacket == nullptr || qpacket->hdr == nullptr) return 0;
  const uint32_t enc_level = tsrl_quic_pkt_type_to_enc_level(qpacket->hdr->type);
  if (enc_level == kQuicEncLevelNum) return 0;  // Retry and Version Negotiation carry no frames
  const uint32_t pn_space = tsrl_quic_enc_level_to_pn_space(static_cast<QuicEncLevel>(enc_level));

  ch->did_crypto_frame = 0;
  TSRL_ACKM_RX_PKT ackm_data{};
  ackm_data.pkt_num = qpacket->pn;
  ackm_data.time = qpacket->time;
  ackm_data.pkt_space = pn_space;

  PACKET pkt;
  int ok = PACKET_buf_init(&pkt, qpacket->hdr->data, qpacket->hdr->len);
  if (ok) {
    Depack d{ch, qpacket, &pkt, enc_level, pn_space, 0, 0};
    ok = depack_process_frames(d, &ackm_data);
  }
  // The packet is acknowledged whether or not its frames could be used.
  if (!tsrl_ackm_on_rx_packet(ch->ackm, &ackm_data)) ok = 0;
  return ok;
}

#undef DEPACK_DECODE_ERROR
#undef DEPACK_RAISE
