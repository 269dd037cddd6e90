// The transport parameters of a channel (RFC 9000 section 18): ours as sent in the handshake,
// the peer's checked and applied, and the creation of streams, whose windows they set.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "internal/mem.h"
#include "internal/packet.h"
#include "ssl/quic/quic_channel_local.h"
#include "ssl/quic/quic_statm.h"
#include "tessrel/bio.h"
#include "tessrel/buffer.h"

namespace {

// Parameter ids (RFC 9000 section 18.2); their names are those of the errors we report.
enum TparamId : uint64_t {
  kTpOrigDcid = 0x00,
  kTpMaxIdleTimeout = 0x01,
  kTpStatelessResetToken = 0x02,
  kTpMaxUdpPayloadSize = 0x03,
  kTpInitialMaxData = 0x04,
  kTpInitialMaxStreamDataBidiLocal = 0x05,
  kTpInitialMaxStreamDataBidiRemote = 0x06,
  kTpInitialMaxStreamDataUni = 0x07,
  kTpInitialMaxStreamsBidi = 0x08,
  kTpInitialMaxStreamsUni = 0x09,
  kTpAckDelayExp = 0x0a,
  kTpMaxAckDelay = 0x0b,
  kTpDisableActiveMigration = 0x0c,
  kTpPreferredAddr = 0x0d,
  kTpActiveConnIdLimit = 0x0e,
  kTpInitialScid = 0x0f,
  kTpRetryScid = 0x10,
  // One past the highest known id. The ids below it run from 0 without a gap, so that an id can
  // index kTparamNames and select a bit of the 32-bit mask in ch_on_transport_params.
  kTpNum = 0x11,
};
static_assert(kTpPreferredAddr == kQuicTparamPreferredAddr);

// Indexed by TparamId, so the entries must keep the order of the enum. The array has a fixed size:
// a forgotten entry at the end would be a null pointer, not a build error.
constexpr const char* kTparamNames[kTpNum] = {
    "ORIG_DCID",
    "MAX_IDLE_TIMEOUT",
    "STATELESS_RESET_TOKEN",
    "MAX_UDP_PAYLOAD_SIZE",
    "INITIAL_MAX_DATA",
    "INITIAL_MAX_STREAM_DATA_BIDI_LOCAL",
    "INITIAL_MAX_STREAM_DATA_BIDI_REMOTE",
    "INITIAL_MAX_STREAM_DATA_UNI",
    "INITIAL_MAX_STREAMS_BIDI",
    "INITIAL_MAX_STREAMS_UNI",
    "ACK_DELAY_EXP",
    "MAX_ACK_DELAY",
    "DISABLE_ACTIVE_MIGRATION",
    "PREFERRED_ADDR",
    "ACTIVE_CONN_ID_LIMIT",
    "INITIAL_SCID",
    "RETRY_SCID",
};

// What we send (RFC 9000 sections 18.2 and 14): the smallest datagram payload every path carries,
// room for one spare peer id, and the ACK-delay default.
constexpr uint64_t kOurMaxUdpPayloadSize = 1200;
constexpr uint64_t kOurActiveConnIdLimit = 2;
// In milliseconds. A receiver assumes this value when the parameter is absent, so
// ch_generate_transport_params leaves it out when ours is the same.
constexpr uint64_t kDefaultMaxAckDelay = 25;

// Limits on the peer's values (RFC 9000 section 18.2).
constexpr uint64_t kMinUdpPayloadSize = 1200;
// Inclusive: a peer may grant exactly 2^60 streams of a type, since the highest ordinal, 2^60 - 1,
// still gives an id below 2^62.
constexpr uint64_t kMaxStreamsLimit = uint64_t{1} << 60;
constexpr uint64_t kMaxAckDelayExp = 20;
// Exclusive, unlike the other limits here: 16383 ms is the largest delay accepted.
constexpr uint64_t kMaxAckDelayLimit = uint64_t{1} << 14;
constexpr uint64_t kMinActiveConnIdLimit = 2;

constexpr size_t kStreamSendBufLen = 8192;
// Bounds the growth of a stream's receive window: a first window of 65536 bytes may grow to at
// most 786432.
constexpr uint64_t kStreamMaxWindowFactor = 12;
// Stream ordinals become ids of 62 bits.
constexpr uint64_t kMaxStreamOrdinal = uint64_t{1} << 60;

// Returns 0 so that callers can raise and leave in one statement. The reason may sit in a caller's
// stack buffer, because the termination cause keeps a copy of it. The frame type is 0, as no frame
// is to blame.
int tp_fail(QUIC_CHANNEL* ch, const char* reason) {
  tsrl_quic_channel_raise_protocol_error(ch, kQuicErrTransportParameterError, 0, reason);
  return 0;
}

// The id must be below kTpNum, since it indexes the name table. The longest text,
// INITIAL_MAX_STREAM_DATA_BIDI_REMOTE with "appears multiple times", takes 59 bytes with its zero
// and fits the buffer.
int tp_fail_named(QUIC_CHANNEL* ch, uint64_t id, const char* what) {
  char reason[80];
  BIO_snprintf(reason, sizeof reason, "%s %s", kTparamNames[id], what);
  return tp_fail(ch, reason);
}

int tp_malformed(QUIC_CHANNEL* ch, uint64_t id) { return tp_fail_named(ch, id, "is malformed"); }

// An unknown id and where it stands among all the parameters of the block.
struct UnknownParam {
  uint64_t id;
  size_t ordinal;
};

// The ordinal of the first parameter repeating an unknown id (RFC 9000 section 7.4 refuses any
// repeat), SIZE_MAX when none does. Unknown ids have no bit in the mask of the known ones, so they
// are gathered and sorted: a block of many costs n log n. The block is read as far as it parses;
// what follows is the main pass's to report. False when memory is short.
bool first_repeated_unknown(const unsigned char* params, size_t params_len, size_t* at) {
  *at = SIZE_MAX;
  // Walks the block, calling f(id, ordinal) for each unknown id.
  auto walk = [&](auto f) {
    // Each walk starts from a fresh packet, so both passes meet the same parameters and the count
    // of the first is the exact size needed by the second.
    PACKET pkt;
    if (!PACKET_buf_init(&pkt, params, params_len)) return;
    uint64_t id;
    size_t len;
    for (size_t ordinal = 0;
         tsrl_quic_wire_decode_transport_param_bytes(&pkt, &id, &len) != nullptr; ++ordinal)
      if (id >= kTpNum) f(id, ordinal);
  };
  size_t count = 0;
  walk([&](uint64_t, size_t) { ++count; });
  // A single unknown id cannot repeat, so the usual block costs no allocation.
  if (count < 2) return true;
  tsrl::Owned<UnknownParam> seen(
      static_cast<UnknownParam*>(TSRL_malloc(count * sizeof(UnknownParam))));
  if (seen == nullptr) return false;
  UnknownParam* const begin = seen.get();
  UnknownParam* end = begin;
  walk([&](uint64_t id, size_t ordinal) { *end++ = UnknownParam{id, ordinal}; });
  // Within one id the entries must stand in block order, so that the first occurrence leads its
  // run and each later one counts as a repeat. std::sort is not stable, hence the ordinal as
  // second key.
  std::sort(begin, end, [](const UnknownParam& a, const UnknownParam& b) {
    return a.id != b.id ? a.id < b.id : a.ordinal < b.ordinal;
  });
  // Neighbours with the same id are repeats, and the earliest of them in the block wins. With 0x20
  // at ordinals 0 and 5 and 0x21 at 2 and 3, the repeats are 5 and 3, and the result is 3.
  for (const UnknownParam* p = begin + 1; p < end; ++p)
    if (p->id == p[-1].id) *at = std::min(*at, p->ordinal);
  return true;
}

// What raise_local_stream_credit needs for one pass over the stream map: the new send limit, and
// whether it is meant for one-way or two-way streams.
struct RaiseCredit {
  uint64_t cwm;
  bool uni;
};

// Streams created before the peer's parameters came get their send credit now.
void raise_local_stream_credit(QUIC_STREAM* s, void* arg) {
  // The peer's own streams are passed over: their send credit comes from a different parameter,
  // which ch_init_new_stream applies at creation.
  const auto* rc = static_cast<const RaiseCredit*>(arg);
  if (tsrl_quic_stream_is_local_init(s) && tsrl_quic_stream_is_uni(s) == rc->uni)
    (void)tsrl_quic_txfc_bump_cwm(&s->txfc, rc->cwm);
}

// Visitor for the end of ch_on_transport_params; the argument is the map that is being visited.
void update_stream_state(QUIC_STREAM* s, void* arg) {
  tsrl_quic_stream_map_update_state(static_cast<QUIC_STREAM_MAP*>(arg), s);
}

// The decoder reads the id again, because the caller only peeked at it. It is dropped here, as
// apply_param has already chosen its case by it.
int get_int_param(PACKET* pkt, uint64_t* value) {
  uint64_t id;
  return tsrl_quic_wire_decode_transport_param_int(pkt, &id, value);
}

int get_cid_param(PACKET* pkt, QUIC_CONN_ID* cid) {
  uint64_t id;
  return tsrl_quic_wire_decode_transport_param_cid(pkt, &id, cid);
}

// One parameter of a known id, already checked for repetition; 0 after raising the error.
int apply_param(QUIC_CHANNEL* ch, uint64_t id, PACKET* pkt, bool* reevaluate) {
  // Stays 0 until decoded. The range checks below stand after the decode in the same condition, so
  // they never judge a value that was not read.
  uint64_t v = 0;
  QUIC_CONN_ID cid;
  switch (id) {
    case kTpOrigDcid:
      if (ch->is_server) return tp_fail(ch, "ORIG_DCID may not be sent by a client");
      if (!get_cid_param(pkt, &cid)) return tp_malformed(ch, id);
      // The server must echo the destination id of the client's first Initial packet; a mismatch
      // means that the two ends did not see the same handshake packets.
      if (!tsrl_quic_conn_id_eq(cid, ch->init_dcid))
        return tp_fail(ch, "ORIG_DCID does not match expected value");
      return 1;
    case kTpMaxIdleTimeout:
      if (!get_int_param(pkt, &v)) return tp_malformed(ch, id);
      // RFC 9000 section 10.1: the smaller of the two, 0 standing for none.
      ch->max_idle_timeout_remote_req = v;
      // With 30000 asked locally, a peer value of 10000 gives 10000 and a peer value of 0 gives
      // 30000. With 0 locally the peer's value is taken as it is, and two zeros leave the timeout
      // off.
      if (ch->max_idle_timeout_local_req == 0) {
        ch->max_idle_timeout = v;
      } else if (v == 0) {
        ch->max_idle_timeout = ch->max_idle_timeout_local_req;
      } else {
        ch->max_idle_timeout =
            v < ch->max_idle_timeout_local_req ? v : ch->max_idle_timeout_local_req;
      }
      ch_update_idle(ch);
      return 1;
    case kTpStatelessResetToken: {
      if (ch->is_server) return tp_fail(ch, "STATELESS_RESET_TOKEN may not be sent by a client");
      uint64_t got_id;
      size_t len;
      const unsigned char* token = tsrl_quic_wire_decode_transport_param_bytes(pkt, &got_id, &len);
      if (token == nullptr || len != kQuicStatelessResetTokenLen) return tp_malformed(ch, id);
      // The token is filed under the sequence number of the peer id now in use, which ties a later
      // stateless reset to this channel and that id.
      if (!tsrl_quic_srtm_add(ch->srtm, ch, ch->cur_remote_seq_num, token))
        return tp_fail(ch, "STATELESS_RESET_TOKEN encountered internal error");
      return 1;
    }
    case kTpMaxUdpPayloadSize:
      if (!get_int_param(pkt, &v) || v < kMinUdpPayloadSize) return tp_malformed(ch, id);
      ch->rx_max_udp_payload_size = v;
      return 1;
    case kTpInitialMaxData:
      if (!get_int_param(pkt, &v)) return tp_malformed(ch, id);
      (void)tsrl_quic_txfc_bump_cwm(&ch->conn_txfc, v);
      *reevaluate = true;
      return 1;
    case kTpInitialMaxStreamDataBidiLocal:
      // The sender's own streams, which for us are the peer's.
      if (!get_int_param(pkt, &v)) return tp_malformed(ch, id);
      // Only stored: ch_init_new_stream reads it when the peer opens a two-way stream.
      ch->rx_init_max_stream_data_bidi_remote = v;
      return 1;
    case kTpInitialMaxStreamDataBidiRemote: {
      if (!get_int_param(pkt, &v)) return tp_malformed(ch, id);
      // The names turn round here: what the peer calls remote are the streams we open. The value
      // is kept for later streams and also given to those already open, which were created without
      // credit.
      ch->rx_init_max_stream_data_bidi_local = v;
      RaiseCredit rc{v, false};
      tsrl_quic_stream_map_visit(&ch->qsm, raise_local_stream_credit, &rc);
      *reevaluate = true;
      return 1;
    }
    case kTpInitialMaxStreamDataUni: {
      if (!get_int_param(pkt, &v)) return tp_malformed(ch, id);
      ch->rx_init_max_stream_data_uni = v;
      RaiseCredit rc{v, true};
      tsrl_quic_stream_map_visit(&ch->qsm, raise_local_stream_credit, &rc);
      return 1;
    }
    case kTpInitialMaxStreamsBidi:
    case kTpInitialMaxStreamsUni:
      if (!get_int_param(pkt, &v) || v > kMaxStreamsLimit) return tp_malformed(ch, id);
      // These are absolute totals over the life of the connection, not numbers of streams open at
      // once.
      if (id == kTpInitialMaxStreamsBidi) {
        ch->max_local_streams_bidi = v;
      } else {
        ch->max_local_streams_uni = v;
      }
      *reevaluate = true;
      return 1;
    case kTpAckDelayExp:
      if (!get_int_param(pkt, &v) || v > kMaxAckDelayExp) return tp_malformed(ch, id);
      // The cast loses nothing, since the value is at most 20 by now.
      ch->rx_ack_delay_exp = static_cast<uint8_t>(v);
      return 1;
    case kTpMaxAckDelay:
      if (!get_int_param(pkt, &v) || v >= kMaxAckDelayLimit) return tp_malformed(ch, id);
      ch->rx_max_ack_delay = v;
      // The parameter counts milliseconds, while the ACK manager takes a time value, hence the
      // multiplication.
      tsrl_ackm_set_rx_max_ack_delay(ch->ackm, tsrl_time_mul(kTsrlTimeMs, v));
      return 1;
    case kTpDisableActiveMigration: {
      uint64_t got_id;
      size_t len;
      // The parameter is a bare flag: its presence is the whole message, so a body of any length
      // is malformed.
      if (tsrl_quic_wire_decode_transport_param_bytes(pkt, &got_id, &len) == nullptr || len != 0)
        return tp_malformed(ch, id);
      return 1;
    }
    case kTpPreferredAddr: {
      // Accepted as RFC 9000 section 18.2 requires of its form; we never migrate to it.
      if (ch->is_server) return tp_fail(ch, "PREFERRED_ADDR may not be sent by a client");
      // A preferred address brings a new connection id with it, which makes no sense from a peer
      // that chose to use empty ids.
      if (ch->cur_remote_dcid.id_len == 0)
        return tp_fail(ch, "PREFERRED_ADDR provided for zero-length CID");
      TSRL_QUIC_PREFERRED_ADDR addr;
      if (!tsrl_quic_wire_decode_transport_param_preferred_addr(pkt, &addr))
        return tp_malformed(ch, id);
      if (addr.cid.id_len == 0) return tp_fail(ch, "zero-length CID in PREFERRED_ADDR");
      return 1;
    }
    case kTpActiveConnIdLimit:
      if (!get_int_param(pkt, &v) || v < kMinActiveConnIdLimit) return tp_malformed(ch, id);
      ch->rx_active_conn_id_limit = v;
      return 1;
    case kTpInitialScid:
      if (!get_cid_param(pkt, &cid)) return tp_malformed(ch, id);
      // Compares the id inside the handshake with the one seen in the packet headers, so that a
      // change made to the headers on the way is noticed.
      if (!tsrl_quic_conn_id_eq(cid, ch->init_scid))
        return tp_fail(ch, "INITIAL_SCID does not match expected value");
      return 1;
    case kTpRetryScid:
      // The role was checked before the repetition.
      if (!ch->doing_retry) return tp_fail(ch, "RETRY_SCID sent when not performing a retry");
      if (!get_cid_param(pkt, &cid)) return tp_malformed(ch, id);
      if (!tsrl_quic_conn_id_eq(cid, ch->retry_scid))
        return tp_fail(ch, "RETRY_SCID does not match expected value");
      return 1;
    // Each id below kTpNum has its case above, and the caller sends no other id here. An id added
    // to the enum needs its own case as well.
    default:
      return 0;
  }
}

// Buffers and flow controllers of a stream the map has allocated.
int ch_init_new_stream(QUIC_CHANNEL* ch, QUIC_STREAM* qs, bool can_send, bool can_recv) {
  // Direction and initiator choose among three limits in each direction of flow. The rx_ fields
  // hold what the peer granted and bound our sending; the tx_ fields hold what we advertise and
  // bound our receiving.
  const bool is_uni = tsrl_quic_stream_is_uni(qs);
  const bool local = tsrl_quic_stream_is_local_init(qs);
  bool ok = true;
  if (can_send) ok = (qs->sstream = tsrl_quic_sstream_new(kStreamSendBufLen)) != nullptr;
  if (ok && can_recv) ok = (qs->rstream = tsrl_quic_rstream_new(nullptr, nullptr, 0)) != nullptr;
  if (ok && can_recv)
    tsrl_quic_rstream_set_totals(qs->rstream, &ch->rx_stream_frames, &ch->rx_stream_pinned);
  // Set up even for a stream that cannot send, and linked to the connection's controller, because
  // stream data also counts against the connection's limit.
  if (ok) ok = tsrl_quic_txfc_init(&qs->txfc, &ch->conn_txfc) != 0;
  // Before the peer's parameters are in, a stream starts without credit here and gets it from
  // raise_local_stream_credit when they arrive.
  if (ok && ch->got_remote_transport_params && can_send) {
    const uint64_t cwm = is_uni  ? ch->rx_init_max_stream_data_uni
                         : local ? ch->rx_init_max_stream_data_bidi_local
                                 : ch->rx_init_max_stream_data_bidi_remote;
    (void)tsrl_quic_txfc_bump_cwm(&qs->txfc, cwm);
  }
  if (ok) {
    // A send-only stream gets a receive window of 0. For the others the window must equal the
    // limit advertised in ch_generate_transport_params, or the peer could be faulted for data it
    // was allowed to send.
    const uint64_t window = !can_recv ? 0
                            : is_uni  ? ch->tx_init_max_stream_data_uni
                            : local   ? ch->tx_init_max_stream_data_bidi_local
                                      : ch->tx_init_max_stream_data_bidi_remote;
    ok = tsrl_quic_rxfc_init(&qs->rxfc, &ch->conn_rxfc, window, window * kStreamMaxWindowFactor,
                             ch_get_time_cb, ch) != 0;
  }
  // Both parts are released whichever step failed, and the pointers cleared, so that the callers,
  // which then release the stream to the map, leave no dangling pointer in it.
  if (!ok) {
    tsrl_quic_sstream_free(qs->sstream);
    qs->sstream = nullptr;
    tsrl_quic_rstream_free(qs->rstream);
    qs->rstream = nullptr;
  }
  return ok ? 1 : 0;
}

}  // namespace

// Encodes our parameters once and hands them to the handshake layer; a second call returns 0. A
// server gets here from ch_on_transport_params, after the client's block has passed its checks. No
// error is raised here: the caller decides what a 0 means.
int ch_generate_transport_params(QUIC_CHANNEL* ch) {
  if (ch->got_local_transport_params || ch->local_transport_params != nullptr) return 0;
  BUF_MEM* buf = BUF_MEM_new();
  WPACKET wpkt;
  if (buf == nullptr || !WPACKET_init(&wpkt, buf)) {
    BUF_MEM_free(buf);
    return 0;
  }
  // A client's local ids are empty: its port routes by address alone.
  QUIC_CONN_ID empty_cid{};
  const QUIC_CONN_ID* scid = ch->is_server ? &ch->cur_local_cid : &empty_cid;
  // The buffer grows in steps: its length is not what was written.
  size_t params_len = 0;
  // From here on each step runs only if the ones before it succeeded, so a single test at the end
  // covers them all.
  bool ok = tsrl_quic_wire_encode_transport_param_bytes(&wpkt, kTpDisableActiveMigration, nullptr,
                                                        0) != nullptr;
  if (ok && ch->is_server)
    ok = tsrl_quic_wire_encode_transport_param_cid(&wpkt, kTpOrigDcid, &ch->init_dcid);
  ok =
      ok && tsrl_quic_wire_encode_transport_param_cid(&wpkt, kTpInitialScid, scid) &&
      tsrl_quic_wire_encode_transport_param_int(&wpkt, kTpMaxIdleTimeout,
                                                ch->max_idle_timeout_local_req) &&
      tsrl_quic_wire_encode_transport_param_int(&wpkt, kTpMaxUdpPayloadSize,
                                                kOurMaxUdpPayloadSize) &&
      tsrl_quic_wire_encode_transport_param_int(&wpkt, kTpActiveConnIdLimit, kOurActiveConnIdLimit);
  // In milliseconds; a delay of 25 is not sent at all.
  if (ok && ch->tx_max_ack_delay != kDefaultMaxAckDelay)
    ok = tsrl_quic_wire_encode_transport_param_int(&wpkt, kTpMaxAckDelay, ch->tx_max_ack_delay);
  ok = ok &&
       tsrl_quic_wire_encode_transport_param_int(&wpkt, kTpInitialMaxData,
                                                 tsrl_quic_rxfc_get_cwm(&ch->conn_rxfc)) &&
       tsrl_quic_wire_encode_transport_param_int(&wpkt, kTpInitialMaxStreamDataBidiLocal,
                                                 ch->tx_init_max_stream_data_bidi_local) &&
       tsrl_quic_wire_encode_transport_param_int(&wpkt, kTpInitialMaxStreamDataBidiRemote,
                                                 ch->tx_init_max_stream_data_bidi_remote) &&
       tsrl_quic_wire_encode_transport_param_int(&wpkt, kTpInitialMaxStreamDataUni,
                                                 ch->tx_init_max_stream_data_uni) &&
       tsrl_quic_wire_encode_transport_param_int(
           &wpkt, kTpInitialMaxStreamsBidi, tsrl_quic_rxfc_get_cwm(&ch->max_streams_bidi_rxfc)) &&
       tsrl_quic_wire_encode_transport_param_int(
           &wpkt, kTpInitialMaxStreamsUni, tsrl_quic_rxfc_get_cwm(&ch->max_streams_uni_rxfc)) &&
       WPACKET_get_total_written(&wpkt, &params_len) && WPACKET_finish(&wpkt);
  // The buffer still owns its memory at this point, so freeing it releases the partly written
  // block too.
  if (!ok) {
    WPACKET_cleanup(&wpkt);
    BUF_MEM_free(buf);
    return 0;
  }
  auto* params = reinterpret_cast<unsigned char*>(buf->data);
  // Detaches the bytes so that freeing the buffer leaves them alone. From here params is the sole
  // owner, and each way out must either free it or store it in the channel.
  buf->data = nullptr;
  BUF_MEM_free(buf);
  if (!tsrl_quic_tls_set_transport_params(ch->qtls, params, params_len)) {
    TSRL_free(params);
    return 0;
  }
  // Stored only once the handshake layer has accepted the block, so a failed call leaves the
  // channel's fields as they were.
  ch->local_transport_params = params;
  ch->local_transport_params_len = params_len;
  ch->got_local_transport_params = 1;
  return 1;
}

// Checks and applies the peer's block in one pass. Values read before a bad parameter stay
// applied, which is harmless to the outcome because the raised error ends the connection. Returns
// 0 once an error has been raised, 1 when the whole block was accepted.
int ch_on_transport_params(const unsigned char* params, size_t params_len, void* arg) {
  auto* ch = static_cast<QUIC_CHANNEL*>(arg);
  if (ch->got_remote_transport_params)
    return tp_fail(ch, "multiple transport parameter extensions");
  PACKET pkt;
  if (!PACKET_buf_init(&pkt, params, params_len)) {
    tsrl_quic_channel_raise_protocol_error(ch, kQuicErrInternalError, 0,
                                           "internal error (packet buf init)");
    return 0;
  }
  size_t repeated_unknown;
  // Done ahead of the main pass but reported only when that pass reaches the ordinal, so an
  // earlier fault in the block is still the one named. SIZE_MAX matches no ordinal.
  if (!first_repeated_unknown(params, params_len, &repeated_unknown)) {
    tsrl_quic_channel_raise_protocol_error(ch, kQuicErrInternalError, 0, "internal error");
    return 0;
  }
  uint32_t seen = 0;  // bit n: parameter id n was read
  bool reevaluate = false;
  // Counts known and unknown parameters alike, as first_repeated_unknown does. For ids 0x01, 0x21,
  // 0x04, 0x21 the repeat is ordinal 3: the first three are handled and the fourth is refused.
  for (size_t ordinal = 0; PACKET_remaining(&pkt) > 0; ++ordinal) {
    // A copy, to look at the header without consuming it: the decoders called below read the id
    // and length again from pkt.
    PACKET hdr = pkt;
    uint64_t id, len;
    if (!PACKET_get_quic_vlint(&hdr, &id) || !PACKET_get_quic_vlint(&hdr, &len))
      return tp_fail(ch, "bad transport parameter");
    if (id >= kTpNum) {
      if (ordinal == repeated_unknown) {
        char reason[80];
        BIO_snprintf(reason, sizeof reason, "transport parameter 0x%llx appears multiple times",
                     static_cast<unsigned long long>(id));
        return tp_fail(ch, reason);
      }
      // RFC 9000 section 18.1: unknown parameters appearing once are ignored.
      uint64_t got_id;
      size_t got_len;
      // Decoding is what moves pkt past the ignored parameter; without it the loop would meet the
      // same one again.
      if (tsrl_quic_wire_decode_transport_param_bytes(&pkt, &got_id, &got_len) == nullptr)
        return tp_fail(ch, "bad transport parameter");
      continue;
    }
    if (id == kTpRetryScid && ch->is_server)
      return tp_fail(ch, "RETRY_SCID may not be sent by a client");
    // The id is at most 0x10 here, so the shift stays within 32 bits. INITIAL_SCID, 0x0f, gives
    // 0x8000.
    const uint32_t bit = uint32_t{1} << id;
    if ((seen & bit) != 0) return tp_fail_named(ch, id, "appears multiple times");
    seen |= bit;
    if (!apply_param(ch, id, &pkt, &reevaluate)) return 0;
  }
  // The ids are compared only when their parameter appears, so leaving one out would escape the
  // comparison; the checks for presence close that gap.
  if ((seen & (uint32_t{1} << kTpInitialScid)) == 0)
    return tp_fail(ch, "INITIAL_SCID was not sent but is required");
  if (!ch->is_server) {
    if ((seen & (uint32_t{1} << kTpOrigDcid)) == 0)
      return tp_fail(ch, "ORIG_DCID was not sent but is required");
    // The counterpart of the case in apply_param: after a retry the parameter must be there, and
    // without a retry it must not.
    if (ch->doing_retry && (seen & (uint32_t{1} << kTpRetryScid)) == 0)
      return tp_fail(ch, "RETRY_SCID was not sent but is required");
  }
  // Set only after the whole block has passed. From now on new streams take their credit at
  // creation, and another block is refused.
  ch->got_remote_transport_params = 1;
  // Runs once after all limits are in, not once for each parameter, so that every stream's state
  // is worked out from the final values.
  if (reevaluate) tsrl_quic_stream_map_visit(&ch->qsm, update_stream_state, &ch->qsm);
  if (ch->is_server && !ch_generate_transport_params(ch)) {
    tsrl_quic_channel_raise_protocol_error(ch, kQuicErrInternalError, 0, "internal error");
    return 0;
  }
  return 1;
}

// Opens a stream of ours, which can always send and can receive only if it is two-way. The peer's
// limit on the number of streams is not looked at here. Returns null when the ordinals are used up
// or memory is short.
QUIC_STREAM* tsrl_quic_channel_new_stream_local(QUIC_CHANNEL* ch, int is_uni) {
  const uint64_t type =
      (ch->is_server ? kQuicStreamInitiatorServer : 0) | (is_uni ? kQuicStreamDirUni : 0);
  uint64_t* ordinal =
      is_uni ? &ch->next_local_stream_ordinal_uni : &ch->next_local_stream_ordinal_bidi;
  if (*ordinal >= kMaxStreamOrdinal) return nullptr;
  // The low two bits carry the type, the rest the ordinal: a server's one-way stream with ordinal
  // 5 has type 3 and id 23.
  QUIC_STREAM* qs =
      tsrl_quic_stream_map_alloc(&ch->qsm, (*ordinal << 2) | type, static_cast<int>(type));
  if (qs == nullptr) return nullptr;
  if (!ch_init_new_stream(ch, qs, /*can_send=*/true, /*can_recv=*/!is_uni)) {
    tsrl_quic_stream_map_release(&ch->qsm, qs);
    return nullptr;
  }
  // Advanced only on success, so a failed attempt leaves no gap and the next call uses the same
  // id.
  ++*ordinal;
  return qs;
}

// Creates the stream for an id the peer used. Ids that would be ours return null: a server takes
// even ids, a client odd ones. A stream rejected at once is still returned, so a non-null result
// does not mean that the application will see it.
QUIC_STREAM* tsrl_quic_channel_new_stream_remote(QUIC_CHANNEL* ch, uint64_t stream_id) {
  const uint64_t peer_initiator = ch->is_server ? 0 : kQuicStreamInitiatorServer;
  if ((stream_id & kQuicStreamInitiatorServer) != peer_initiator) return nullptr;
  const int type = static_cast<int>(stream_id & 3);
  const bool is_uni = (stream_id & kQuicStreamDirUni) != 0;
  QUIC_STREAM* qs = tsrl_quic_stream_map_alloc(&ch->qsm, stream_id, type);
  if (qs == nullptr) return nullptr;
  if (!ch_init_new_stream(ch, qs, /*can_send=*/!is_uni, /*can_recv=*/true)) {
    tsrl_quic_stream_map_release(&ch->qsm, qs);
    return nullptr;
  }
  // The stream is either rejected or queued for the application, never both.
  if (ch->incoming_stream_auto_reject) {
    tsrl_quic_channel_reject_stream(ch, qs);
  } else {
    tsrl_quic_stream_map_push_accept_queue(&ch->qsm, qs);
  }
  return qs;
}

// Ends both directions with the same configured application error code: the peer is asked to stop
// sending, and our own sending part is reset.
void tsrl_quic_channel_reject_stream(QUIC_CHANNEL* ch, QUIC_STREAM* qs) {
  (void)tsrl_quic_stream_map_stop_sending_recv_part(&ch->qsm, qs,
                                                    ch->incoming_stream_auto_reject_aec);
  (void)tsrl_quic_stream_map_reset_stream_send_part(&ch->qsm, qs,
                                                    ch->incoming_stream_auto_reject_aec);
  // Marked before the update, so that the map works out the stream's state with the mark already
  // in place.
  qs->deleted = 1;
  tsrl_quic_stream_map_update_state(&ch->qsm, qs);
}
