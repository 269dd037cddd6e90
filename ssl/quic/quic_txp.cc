// The TX packetiser. All levels of a datagram are staged before any packet is protected, so that
// the padding an Initial datagram needs can go into the first packet that allows it; frame headers
// and small frames are written into a per-level scratch buffer, and crypto and stream bytes are
// handed to the record layer as references into their send buffers.
#include "ssl/quic/quic_txp.h"

#include <algorithm>
#include <cstring>

#include "internal/bridge.h"
#include "internal/bsd_socket.h"
#include "internal/err_raise.h"
#include "internal/mem.h"
#include "internal/packet.h"
#include "ssl/quic/quic_statm.h"
#include "ssl/quic/quic_wire_pkt.h"

namespace {

using tsrl::bridge::call;

// The archetype flags, from the most significant bit down.
constexpr uint32_t kAllowAck = 1u << 31;
constexpr uint32_t kAllowPing = 1u << 30;
constexpr uint32_t kAllowCrypto = 1u << 29;
constexpr uint32_t kAllowHandshakeDone = 1u << 28;
// Bit 27 would allow PATH_CHALLENGE, which no archetype sends.
constexpr uint32_t kAllowPathResponse = 1u << 26;
constexpr uint32_t kAllowNewConnId = 1u << 25;
constexpr uint32_t kAllowRetireConnId = 1u << 24;
constexpr uint32_t kAllowStreamRel = 1u << 23;
constexpr uint32_t kAllowConnFc = 1u << 22;
constexpr uint32_t kAllowConnClose = 1u << 21;
constexpr uint32_t kAllowCfqOther = 1u << 20;
constexpr uint32_t kAllowNewToken = 1u << 19;
// Lets a due probe or a scheduled PING start a packet at this level. Writing the PING also needs
// kAllowPing.
constexpr uint32_t kAllowForceAckEliciting = 1u << 18;
constexpr uint32_t kAllowPadding = 1u << 17;
// Set for probes: if no other frame elicits an ACK, generate_for_el adds a PING, for which
// pkt_init has kept a byte back.
constexpr uint32_t kRequireAckEliciting = 1u << 16;
// The packet may go out although the congestion controller allows nothing, which ACKs and probes
// depend on.
constexpr uint32_t kBypassCc = 1u << 15;

constexpr uint32_t kHsNormal = kAllowAck | kAllowPing | kAllowCrypto | kAllowConnClose |
                               kAllowForceAckEliciting | kAllowPadding;
constexpr uint32_t kHsProbe = kHsNormal | kRequireAckEliciting | kBypassCc;
constexpr uint32_t kAckOnly = kAllowAck | kAllowForceAckEliciting | kBypassCc;
// Has no ACK, CRYPTO, HANDSHAKE_DONE, NEW_TOKEN or PATH_RESPONSE, which RFC 9000 keeps out of
// 0-RTT packets. Without kAllowForceAckEliciting, a due probe does not start a packet here either.
constexpr uint32_t k0RttNormal = kAllowPing | kAllowNewConnId | kAllowRetireConnId |
                                 kAllowStreamRel | kAllowConnFc | kAllowConnClose | kAllowPadding;
constexpr uint32_t k1RttNormal = kAllowAck | kAllowPing | kAllowCrypto | kAllowHandshakeDone |
                                 kAllowPathResponse | kAllowNewConnId | kAllowRetireConnId |
                                 kAllowStreamRel | kAllowConnFc | kAllowConnClose | kAllowCfqOther |
                                 kAllowNewToken | kAllowForceAckEliciting | kAllowPadding;

// Rows follow the encryption levels in the order of kPktTypeOfLevel, columns the archetypes
// normal, probe and ACK-only. The ACK-only entry for 0-RTT allows no frame at all, so
// should_try_staging turns that level down.
constexpr uint32_t kArchetypes[kQuicEncLevelNum][kTxPacketiserArchetypeNum] = {
    {kHsNormal, kHsProbe, kAckOnly},
    {kHsNormal, kHsProbe, kAckOnly},
    {k0RttNormal, k0RttNormal | kRequireAckEliciting | kBypassCc, kBypassCc},
    {k1RttNormal, k1RttNormal | kRequireAckEliciting | kBypassCc, kAckOnly},
};

constexpr uint32_t kPktTypeOfLevel[kQuicEncLevelNum] = {kQuicPktTypeInitial, kQuicPktTypeHandshake,
                                                        kQuicPktType0Rtt, kQuicPktType1Rtt};

constexpr size_t kPnLen = 4;
// Assumed in pkt_init, before the payload is known; real_overhead measures the header again when
// padding is worked out.
constexpr size_t kAssumedLongHdrLen = 16383 - 4;  // a two-byte Length field
// The largest packet number QUIC allows. generate_for_el fails rather than go past it.
constexpr uint64_t kMaxPn = (uint64_t{1} << 62) - 1;
// Bytes of a datagram that an Initial token must leave free for the rest of the packet.
constexpr size_t kRequiredTokenMargin = 160;
constexpr size_t kFirstIovecAlloc = 8;
constexpr uint64_t kAppErrorCode = 0x0c;  // APPLICATION_ERROR

// Fewest free bytes for which a frame is attempted.
constexpr size_t kMinHandshakeDone = 1;
constexpr size_t kMinMaxData = 2;
constexpr size_t kMinMaxStreams = 2;
constexpr size_t kMinAck = 5;
constexpr size_t kMinCrypto = 4;
constexpr size_t kMinStream = 3;

int fail_internal() { return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_INTERNAL_ERROR); }
int fail_malloc() { return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_MALLOC_FAILURE); }

uint32_t space_of(uint32_t enc_level) {
  return tsrl_quic_enc_level_to_pn_space(static_cast<QuicEncLevel>(enc_level));
}

// An unknown archetype gets no flags and so allows no frame.
uint32_t archetype_flags(uint32_t enc_level, uint32_t archetype) {
  return archetype < kTxPacketiserArchetypeNum ? kArchetypes[enc_level][archetype] : 0;
}

bool has(uint32_t flags, uint32_t f) { return (flags & f) != 0; }

// The frames a packet may carry. Once a packet with the CONNECTION_CLOSE has gone out the
// connection is closing, and its packets carry the close alone (RFC 9000 section 10.2.1): what
// was queued later, a STOP_SENDING of a stream freed meanwhile, an ACK, a PING, stays behind.
uint32_t packet_flags(const TSRL_QUIC_TX_PACKETISER* txp, uint32_t enc_level, uint32_t archetype) {
  const uint32_t a = archetype_flags(enc_level, archetype);
  return txp->conn_close_sent ? a & (kAllowConnClose | kAllowPadding | kBypassCc) : a;
}

// The payload being assembled for one packet.
struct TxBuilder {
  TSRL_QUIC_TX_PACKETISER* txp;
  // Most payload bytes the packet can take before protection; the sum in bytes_appended must stay
  // within it.
  size_t max_ppl;
  size_t bytes_appended;
  // Counts only frames written into the scratch buffer, while bytes_appended also counts crypto,
  // stream and queued control bytes that are referenced where they lie. It therefore never exceeds
  // bytes_appended.
  size_t scratch_used;
  size_t reserve;  // kept back for a PING
  size_t num_iovec;
  uint32_t enc_level;
  // Set once the byte in reserve may be used: either the PING is no longer needed or it is about
  // to be written.
  bool reserve_allowed;
  bool done_implicit;  // a frame without length field ends the packet
  // Start of the frame being written. Valid while wactive is set, and read by commit after the
  // WPACKET is finished.
  unsigned char* wdata;
  WPACKET wpkt;
  bool wactive;
};

struct TxpPkt {
  TxBuilder b;
  bool valid;
  // Held by this packet until tsrl_quic_fifd_pkt_commit takes it; if still set at the end,
  // tsrl_quic_tx_packetiser_generate releases it.
  QUIC_TXPIM_PKT* tpkt;
  QUIC_PKT_HDR phdr;
  // Bytes of the datagram left for this whole packet; cmppl is what remains of them for payload
  // after header and protection, and pkt_overhead is the difference.
  size_t cmpl;
  size_t cmppl;
  size_t hwm;
  size_t pkt_overhead;
  uint32_t archetype;
  uint32_t flags;
  // Asks append_padding to fill the datagram. It also makes STREAM frames carry a length, so that
  // padding can follow them.
  bool force_pad;
  bool is_ack_eliciting;
  QUIC_STREAM* stream_head;  // streams touched by this packet, through txp_next
};

// Bytes still free, less the one kept for a PING. With max_ppl 1200, 1199 bytes appended and a
// reserve of 1 the result is 0; after unrestrict it is 1.
size_t space_left(const TxBuilder& b) {
  const size_t used = b.bytes_appended + (b.reserve_allowed ? 0 : b.reserve);
  return used >= b.max_ppl ? 0 : b.max_ppl - used;
}

void unrestrict(TxBuilder& b) { b.reserve_allowed = true; }

// Doubles the array until it fits: with 7 of 8 entries used, asking for 3 more needs 10 and gives
// 16. The array may move, so callers reach it through el and do not keep a pointer.
int ensure_iovec(TxBuilder& b, size_t more) {
  TXP_EL& el = b.txp->el[b.enc_level];
  if (b.num_iovec + more <= el.alloc_iovec) return 1;
  size_t cap = el.alloc_iovec == 0 ? kFirstIovecAlloc : el.alloc_iovec;
  while (cap < b.num_iovec + more) cap *= 2;
  auto* p = static_cast<TSRL_QTX_IOVEC*>(TSRL_realloc(el.iovec, cap * sizeof(TSRL_QTX_IOVEC)));
  if (p == nullptr) return fail_malloc();
  el.iovec = p;
  el.alloc_iovec = cap;
  return 1;
}

// Stores a reference, not a copy. The bytes must stay put until the packet has been written by
// pkt_commit.
int append_iovec(TxBuilder& b, const unsigned char* buf, size_t len) {
  if (!ensure_iovec(b, 1)) return 0;
  TXP_EL& el = b.txp->el[b.enc_level];
  el.iovec[b.num_iovec++] = TSRL_QTX_IOVEC{buf, len};
  b.bytes_appended += len;
  return 1;
}

// Opens a frame in the free part of the scratch buffer. Only one frame can be open at a time, and
// none after a STREAM frame without length, whose data would swallow it.
WPACKET* begin(TxBuilder& b) {
  if (b.wactive || b.done_implicit) return nullptr;
  const TXP_EL& el = b.txp->el[b.enc_level];
  const size_t rem = el.scratch_len - b.scratch_used;
  const size_t space = space_left(b);
  // pkt_init makes the scratch buffer at least max_ppl long and scratch bytes are part of the
  // payload, so the free scratch space covers whatever space_left allows.
  if (space > rem || rem == 0) return nullptr;
  if (!WPACKET_init_static_len(&b.wpkt, el.scratch + b.scratch_used, rem, 0)) return nullptr;
  if (!WPACKET_set_max_size(&b.wpkt, space)) {
    WPACKET_cleanup(&b.wpkt);
    return nullptr;
  }
  b.wdata = el.scratch + b.scratch_used;
  b.wactive = true;
  return &b.wpkt;
}

// Drops the open frame. Nothing else needs undoing, since the counters and the iovec change only
// in commit; with no open frame it does nothing.
void rollback(TxBuilder& b) {
  if (!b.wactive) return;
  WPACKET_cleanup(&b.wpkt);
  b.wactive = false;
}

int trace_type(uint64_t type) {
  if (type == kQuicFrameTypePadding) return kTxpMsgFramePadding;
  // CRYPTO and STREAM frames have only their header in the scratch buffer; their data follows as
  // separate references, so the trace can show the header alone.
  if (type == kQuicFrameTypeCrypto || (type >= kQuicFrameTypeStream && type <= 0x0f))
    return kTxpMsgFrameHeader;
  return kTxpMsgFrameFull;
}

// Closes the open frame and makes it part of the payload. Frames from the control queue do not
// pass through here, so this trace does not show them.
int commit(TxBuilder& b) {
  if (!b.wactive) return fail_internal();
  size_t len = 0;
  // Cleared before anything can fail, so that a later rollback does not clean up the same WPACKET
  // twice.
  b.wactive = false;
  if (!WPACKET_get_total_written(&b.wpkt, &len) || !WPACKET_finish(&b.wpkt)) {
    WPACKET_cleanup(&b.wpkt);
    return fail_internal();
  }
  // An encoder that wrote nothing adds no entry and consumes no scratch space.
  if (len == 0) return 1;
  if (!append_iovec(b, b.wdata, len)) return 0;
  b.scratch_used += len;
  TSRL_QUIC_TX_PACKETISER* const txp = b.txp;
  if (txp->msg_callback != nullptr) {
    PACKET pkt;
    uint64_t type = 0;
    if (!PACKET_buf_init(&pkt, b.wdata, len) ||
        !tsrl_quic_wire_peek_frame_header(&pkt, &type, nullptr))
      return fail_internal();
    call(txp->msg_callback, 1, kQtxMsgVersion, trace_type(type), static_cast<const void*>(b.wdata),
         len, txp->msg_callback_ssl, txp->msg_callback_arg);
  }
  return 1;
}

// Writes one frame: 1 written, 0 it did not fit (rolled back), -1 internal failure.
template <typename Enc>
int write_frame(TxBuilder& b, Enc enc) {
  WPACKET* w = begin(b);
  // No frame could be opened at all. This is a failure and not a lack of room, which shows up only
  // when the encoder runs into the size limit.
  if (w == nullptr) return -1;
  if (!enc(w)) {
    rollback(b);
    return 0;
  }
  return commit(b) ? 1 : -1;
}

// The packet now elicits an ACK without a PING, so the byte kept back for one is freed for other
// frames.
void set_ack_eliciting(TxpPkt& p) {
  p.is_ack_eliciting = true;
  unrestrict(p.b);
}

// The largest data length, and its header length with the length field, that fits; the
// length-field size that carries the most wins, the smaller on a tie.
bool determine_len(size_t space, uint64_t wanted, size_t base_hdr_len, size_t* hdr_len,
                   uint64_t* data_len) {
  constexpr size_t kSizes[] = {1, 2, 4, 8};
  constexpr uint64_t kMax[] = {63, 16383, (uint64_t{1} << 30) - 1, ~uint64_t{0}};
  bool found = false;
  // For space 100, 200 bytes wanted and a base of 5: a one-byte length carries 63, two bytes carry
  // 100 - 7 = 93, four carry 91 and eight 87. The result is a header of 7 and 93 bytes of data.
  // Since a later size must carry strictly more to win, ties keep the shorter field.
  for (size_t i = 0; i < 4; ++i) {
    const size_t h = base_hdr_len + kSizes[i];
    uint64_t n = std::min(wanted, kMax[i]);
    // The second test catches a sum that wraps around for a huge wanted length. A header that does
    // not fit leaves n at 0.
    if (n + h > space || n + h < n) n = space > h ? space - h : 0;
    // A length of zero counts only if nothing was wanted, as for a lone FIN; otherwise it would
    // produce an empty frame.
    const bool usable = n > 0 || (wanted == 0 && h <= space);
    if (usable && (!found || n > *data_len)) {
      found = true;
      *hdr_len = h;
      *data_len = n;
    }
  }
  return found;
}

// Whether a queued control frame may go into a packet with these flags. Types without a flag of
// their own share kAllowCfqOther.
bool cfq_type_allowed(uint32_t flags, uint64_t type) {
  switch (type) {
    case kQuicFrameTypeNewConnId:
      return has(flags, kAllowNewConnId);
    case kQuicFrameTypeRetireConnId:
      return has(flags, kAllowRetireConnId);
    case kQuicFrameTypeNewToken:
      return has(flags, kAllowNewToken);
    case kQuicFrameTypePathResponse:
      return has(flags, kAllowPathResponse);
    default:
      return has(flags, kAllowCfqOther);
  }
}

// Looks at the first pending range and discards it; this does not mark anything as sent. A null
// stream, as left by tsrl_quic_tx_packetiser_discard_enc_level, offers nothing.
bool crypto_offers_frame(QUIC_SSTREAM* sstream) {
  if (sstream == nullptr) return false;
  TSRL_QUIC_FRAME_STREAM hdr;
  TSRL_QTX_IOVEC iov[2];
  size_t num_iov = 2;
  return tsrl_quic_sstream_get_stream_frame(sstream, 0, &hdr, iov, &num_iov) == 1;
}

// Either a loss or a caller asked for an ACK in this space, or the ACK manager wants one itself.
bool ack_wanted(TSRL_QUIC_TX_PACKETISER* txp, uint32_t space) {
  return (txp->want_ack & (1u << space)) != 0 ||
         tsrl_ackm_is_ack_desired(txp->args.ackm, static_cast<int>(space)) != 0;
}

// A window update is due when a lost one was put back through the want flags or when a limit has
// moved. The 0 only asks; pkt_commit passes 1 after the frame is sent.
bool conn_fc_wanted(TSRL_QUIC_TX_PACKETISER* txp) {
  return txp->want_max_data || tsrl_quic_rxfc_has_cwm_changed(txp->args.conn_rxfc, 0) ||
         txp->want_max_streams_bidi ||
         tsrl_quic_rxfc_has_cwm_changed(txp->args.max_streams_bidi_rxfc, 0) ||
         txp->want_max_streams_uni ||
         tsrl_quic_rxfc_has_cwm_changed(txp->args.max_streams_uni_rxfc, 0);
}

// Whether a close is also sent at this level, which the caller found sendable. Once the handshake
// is confirmed only 1-RTT keys are left and the close goes into the lowest level alone. Before,
// the peer may already have dropped the keys of a lower level (a server drops its Handshake keys
// when it completes), so the close goes into every level we can still send in (RFC 9000 section
// 10.2.3); 0-RTT is left out once 1-RTT keys are there, as no 0-RTT packet follows them.
bool conn_close_at(const TSRL_QUIC_TX_PACKETISER* txp, uint32_t el, uint32_t conn_close_els) {
  // The first sendable level takes the close in any case. The tests below decide only about
  // further levels.
  if (conn_close_els == 0) return true;
  TSRL_QTX* const qtx = txp->args.qtx;
  const bool unconfirmed = tsrl_qtx_is_enc_level_provisioned(qtx, kQuicEncLevelInitial) ||
                           tsrl_qtx_is_enc_level_provisioned(qtx, kQuicEncLevelHandshake);
  if (!unconfirmed) return false;
  return el != kQuicEncLevel0Rtt || !tsrl_qtx_is_enc_level_provisioned(qtx, kQuicEncLevel1Rtt);
}

bool should_try_staging(TSRL_QUIC_TX_PACKETISER* txp, uint32_t el, uint32_t archetype,
                        uint64_t cc_limit, uint32_t* conn_close_els) {
  const uint32_t space = space_of(el);
  if (!tsrl_qtx_is_enc_level_provisioned(txp->args.qtx, el)) return false;
  if (archetype >= kTxPacketiserArchetypeNum) return false;
  const uint32_t a = packet_flags(txp, el, archetype);
  // Does not apply to probes and ACK-only packets, whose flags include kBypassCc.
  if (!has(a, kBypassCc) && cc_limit == 0) return false;
  // Recorded even when no close is pending, since the bit only chooses the level. The
  // want_conn_close flag is tested where the frame is staged and written.
  if (conn_close_at(txp, el, *conn_close_els)) *conn_close_els |= 1u << el;

  // The tests from here on must cover what generate_for_el can write: a frame not asked about here
  // goes out only when something else causes a packet.
  const TSRL_ACKM_PROBE_INFO* probe = tsrl_ackm_get0_probe_request(txp->args.ackm);
  if (has(a, kAllowForceAckEliciting) &&
      ((el == kQuicEncLevelInitial && probe->anti_deadlock_initial > 0) ||
       (el == kQuicEncLevelHandshake && probe->anti_deadlock_handshake > 0) ||
       probe->pto[space] > 0))
    return true;
  if (has(a, kAllowCrypto) && crypto_offers_frame(txp->args.crypto[space])) return true;
  if (has(a, kAllowAck) && ack_wanted(txp, space)) return true;
  if (has(a, kAllowForceAckEliciting) && (txp->force_ack_eliciting & (1u << space)) != 0)
    return true;
  if (has(a, kAllowConnFc) && conn_fc_wanted(txp)) return true;
  if (has(a, kAllowHandshakeDone) && txp->want_handshake_done) return true;
  if (has(a, kAllowConnClose) && txp->want_conn_close && (*conn_close_els & (1u << el)) != 0)
    return true;
  // Stream frames wait for the complete handshake. One active stream is enough; whether it has
  // something that fits is seen during generation.
  if (has(a, kAllowStreamRel) && txp->handshake_complete) {
    QUIC_STREAM_ITER it;
    tsrl_quic_stream_iter_init(&it, txp->args.qsm, 0);
    if (it.stream != nullptr) return true;
  }
  // Queued control frames do not start a 0-RTT packet, though allowed ones ride along in one sent
  // for another reason.
  if (el != kQuicEncLevel0Rtt) {
    for (const QUIC_CFQ_ITEM* item = tsrl_quic_cfq_get_priority_head(txp->args.cfq, space);
         item != nullptr; item = tsrl_quic_cfq_item_get_priority_next(item, space))
      if (cfq_type_allowed(a, tsrl_quic_cfq_item_get_frame_type(item))) return true;
  }
  return false;
}

// Whether a packet of these flags that elicits no ACK otherwise takes a PING: a probe, a PING
// asked for, or our ACK-only packets waiting long for the peer's acknowledgement. The last rides
// on a packet sent anyway.
bool ping_wanted(const TSRL_QUIC_TX_PACKETISER* txp, uint32_t flags, uint32_t space) {
  return has(flags, kAllowPing) &&
         (has(flags, kRequireAckEliciting) || (txp->force_ack_eliciting & (1u << space)) != 0 ||
          tsrl_ackm_is_ack_eliciting_due(txp->args.ackm, static_cast<int>(space)) != 0);
}

// Geometry and builder of a level's packet; false when it cannot be staged.
bool pkt_init(TSRL_QUIC_TX_PACKETISER* txp, TxpPkt& p, uint32_t el, uint32_t archetype,
              size_t running_total) {
  // Fails when the datagram has no room for another packet or the scratch buffer cannot grow. In
  // each of these cases p.valid stays false, so the packet is skipped.
  const uint32_t space = space_of(el);
  QUIC_PKT_HDR& h = p.phdr;
  h = QUIC_PKT_HDR{};
  h.type = kPktTypeOfLevel[el];
  h.pn_len = kPnLen;
  h.fixed = 1;
  h.version = kQuicVersion1;
  h.dst_conn_id = txp->args.cur_dcid;
  h.src_conn_id = txp->args.cur_scid;
  h.len = kAssumedLongHdrLen;
  if (el == kQuicEncLevelInitial) {
    h.token = txp->initial_token;
    h.token_len = txp->initial_token_len;
  }
  const size_t hdr_len = tsrl_quic_wire_get_encoded_pkt_hdr_len(h.dst_conn_id.id_len, &h);
  if (hdr_len == 0) return false;
  const size_t mdpl = tsrl_qtx_get_mdpl(txp->args.qtx);
  // What earlier packets left of the datagram: with a limit of 1200 and 300 bytes staged, this
  // packet may take 900 in all.
  p.cmpl = mdpl > running_total ? mdpl - running_total : 0;
  if (p.cmpl < hdr_len) return false;
  if (!tsrl_qtx_calculate_plaintext_payload_len(txp->args.qtx, el, p.cmpl - hdr_len, &p.cmppl))
    return false;
  // An estimate that assumes a two-byte Length field. append_padding replaces it when a datagram
  // has to be filled.
  p.pkt_overhead = p.cmpl - p.cmppl;
  p.archetype = archetype;
  p.flags = packet_flags(txp, el, archetype);

  TxBuilder& b = p.b;
  b = TxBuilder{};
  b.txp = txp;
  b.enc_level = el;
  b.max_ppl = p.cmppl;
  // A PING frame is a single byte. Holding it back now means the packet cannot fill up with frames
  // that elicit no ACK and leave no room for it.
  b.reserve = ping_wanted(txp, p.flags, space) ? 1 : 0;
  if (b.reserve > p.cmppl) return false;
  TXP_EL& tel = txp->el[el];
  // The buffer is kept between calls and only grows, so in the steady state no allocation takes
  // place.
  if (tel.scratch_len < b.max_ppl) {
    auto* s = static_cast<unsigned char*>(TSRL_realloc(tel.scratch, b.max_ppl));
    if (s == nullptr) return false;
    tel.scratch = s;
    tel.scratch_len = b.max_ppl;
  }
  p.valid = true;
  p.tpkt = nullptr;
  p.force_pad = false;
  p.is_ack_eliciting = false;
  p.stream_head = nullptr;
  return true;
}

// ACK and CONNECTION_CLOSE; their failure only leaves them out of this packet.
void generate_pre_token(TSRL_QUIC_TX_PACKETISER* txp, TxpPkt& p, uint32_t conn_close_els) {
  TxBuilder& b = p.b;
  const uint32_t el = b.enc_level;
  const uint32_t space = space_of(el);
  QUIC_TXPIM_PKT* const tpkt = p.tpkt;
  // Stays invalid unless an ACK frame is really written, so that a packet without one does not
  // claim to acknowledge anything.
  tpkt->ackm_pkt.largest_acked = kQuicPnInvalid;

  if (has(p.flags, kAllowAck) && space_left(b) >= kMinAck && ack_wanted(txp, space)) {
    const TSRL_QUIC_FRAME_ACK* ack =
        tsrl_ackm_get_ack_frame(txp->args.ackm, static_cast<int>(space));
    if (ack != nullptr) {
      // The ECN field is changed on a copy, which leaves the ACK manager's frame as it was. The
      // copy still shares the range array.
      TSRL_QUIC_FRAME_ACK copy = *ack;
      copy.ecn_present = 0;
      const int r = write_frame(b, [&](WPACKET* w) {
        return tsrl_quic_wire_encode_frame_ack(w, txp->args.ack_delay_exponent, &copy);
      });
      if (r == 1) {
        tpkt->had_ack_frame = 1;
        // ACK ranges run from the highest packet number down, so the end of the first one is the
        // largest acknowledged.
        if (copy.num_ack_ranges > 0) tpkt->ackm_pkt.largest_acked = copy.ack_ranges[0].end;
        if (txp->ack_tx_cb != nullptr) call(txp->ack_tx_cb, &copy, space, txp->ack_tx_cb_arg);
      }
    }
  }

  if (has(p.flags, kAllowConnClose) && txp->want_conn_close && (conn_close_els & (1u << el)) != 0) {
    TSRL_QUIC_FRAME_CONN_CLOSE f = txp->conn_close_frame;
    if (space != kQuicPnSpaceApp && f.is_app) {
      // An application close would tell an unauthenticated peer too much.
      f = TSRL_QUIC_FRAME_CONN_CLOSE{};
      f.error_code = kAppErrorCode;
    }
    WPACKET* w = begin(b);
    if (w == nullptr) return;
    size_t n = 0;
    if (!tsrl_quic_wire_encode_frame_conn_close(w, &f) || !WPACKET_get_total_written(w, &n)) {
      rollback(b);
      return;
    }
    // Limits closes to three times what the peer sent while closing: after 100 received bytes, at
    // most 300 bytes of close frames go out. As long as no received bytes are recorded, there is
    // no limit.
    if (txp->closing_bytes_recv != 0) {
      if (txp->closing_bytes_xmit + n > 3 * txp->closing_bytes_recv) {
        rollback(b);
        return;
      }
      txp->closing_bytes_xmit += n;
    }
    if (commit(b)) tpkt->had_conn_close = 1;
  }
}

int generate_crypto_frames(TSRL_QUIC_TX_PACKETISER* txp, TxpPkt& p) {
  TxBuilder& b = p.b;
  const uint32_t space = space_of(b.enc_level);
  QUIC_SSTREAM* const sstream = txp->args.crypto[space];
  if (sstream == nullptr) return 1;
  // A probe of the Initial or Handshake space carries the handshake bytes still unacknowledged
  // again (RFC 9002 section 6.2.4): a PING alone leaves a server that lost the first Initial
  // without a ClientHello, and one that drops such a connection never answers.
  const TSRL_ACKM_PROBE_INFO* probe = tsrl_ackm_get0_probe_request(txp->args.ackm);
  const bool probed =
      (b.enc_level == kQuicEncLevelInitial && probe->anti_deadlock_initial > 0) ||
      (b.enc_level == kQuicEncLevelHandshake && probe->anti_deadlock_handshake > 0) ||
      ((b.enc_level == kQuicEncLevelInitial || b.enc_level == kQuicEncLevelHandshake) &&
       probe->pto[space] > 0);
  // The end of the bytes put into the stream so far, so 300 marks 0 to 299 as lost. It is done
  // only if nothing is pending yet, since pending data already gives the probe something to carry.
  const uint64_t sent = tsrl_quic_sstream_get_cur_size(sstream);
  if (probed && sent > 0 && !crypto_offers_frame(sstream) &&
      !tsrl_quic_sstream_mark_lost(sstream, 0, sent - 1))
    return fail_malloc();
  // Each turn takes the next pending range, until the packet is nearly full or no range is left.
  for (size_t i = 0;; ++i) {
    if (space_left(b) < kMinCrypto) return 1;
    TSRL_QUIC_FRAME_STREAM shdr;
    TSRL_QTX_IOVEC iov[2];
    size_t num_iov = 2;
    if (!tsrl_quic_sstream_get_stream_frame(sstream, i, &shdr, iov, &num_iov) || shdr.len == 0)
      return 1;
    TSRL_QUIC_FRAME_CRYPTO chdr{shdr.offset, 0, nullptr};
    // The header is measured with length 0, which encodes as one byte. Subtracting it gives the
    // base to which determine_len adds each field size.
    const size_t base = tsrl_quic_wire_get_encoded_frame_len_crypto_hdr(&chdr);
    if (base == 0) return fail_internal();
    size_t hdr_len = 0;
    uint64_t n = 0;
    if (!determine_len(space_left(b), shdr.len, base - 1, &hdr_len, &n)) return 1;
    chdr.len = n;
    tsrl_quic_sstream_adjust_iov(static_cast<size_t>(n), iov, num_iov);
    // Room for the header and up to two data pieces, since a send buffer that wraps yields two.
    // Getting it beforehand means no allocation can fail between header and data.
    if (!ensure_iovec(b, 3)) return 0;
    const int r = write_frame(
        b, [&](WPACKET* w) { return tsrl_quic_wire_encode_frame_crypto_hdr(w, &chdr); });
    if (r < 0) return 0;
    if (r == 0) return 1;
    for (size_t j = 0; j < num_iov; ++j)
      if (iov[j].buf_len > 0 && !append_iovec(b, iov[j].buf, iov[j].buf_len)) return 0;
    set_ack_eliciting(p);
    // Notes which bytes the packet carries, so that its loss or acknowledgement can be applied to
    // them. The end is inclusive: 50 bytes at offset 100 give 100 to 149.
    QUIC_TXPIM_CHUNK c{};
    c.stream_id = kQuicTxpimCryptoStream;
    c.start = chdr.offset;
    c.end = chdr.offset + n - 1;
    if (!tsrl_quic_txpim_pkt_append_chunk(p.tpkt, &c)) return fail_malloc();
  }
}

// One pending frame of a stream's send buffer, cut to the credit left.
struct StreamChunk {
  bool valid;
  TSRL_QUIC_FRAME_STREAM shdr;
  TSRL_QTX_IOVEC iov[2];
  size_t num_iov;
};

int plan_chunk(QUIC_STREAM* s, uint64_t conn_consumed, size_t k, StreamChunk* c) {
  c->valid = false;
  c->num_iov = 2;
  if (!tsrl_quic_sstream_get_stream_frame(s->sstream, k, &c->shdr, c->iov, &c->num_iov)) return 1;
  // A range with neither data nor FIN would make an empty frame, which the send buffer should
  // never offer.
  if (c->shdr.len == 0 && !c->shdr.is_fin) return fail_internal();
  // The highest offset allowed now. With 1000 bytes counted and a credit of 500 the limit is 1500,
  // so 300 bytes at 1400 are cut to 100 and lose their FIN. conn_consumed takes off what earlier
  // streams in this packet used.
  const uint64_t limit =
      tsrl_quic_txfc_get_swm(&s->txfc) + tsrl_quic_txfc_get_credit(&s->txfc, conn_consumed);
  // A FIN alone beyond the credit is held back too: sent, it would claim the bytes before it.
  if (c->shdr.offset + c->shdr.len > limit) {
    c->shdr.len = limit > c->shdr.offset ? limit - c->shdr.offset : 0;
    c->shdr.is_fin = 0;
  }
  // Nothing may be sent now. The chunk stays invalid, which ends the loop of the caller without an
  // error.
  if (c->shdr.len == 0 && !c->shdr.is_fin) return 1;
  c->valid = true;
  return 1;
}

// The STREAM frames of one stream; *full when the packet can take no more.
int generate_stream_frames(TxpPkt& p, QUIC_STREAM* s, uint64_t conn_consumed, bool next_stream,
                           bool* full) {
  TxBuilder& b = p.b;
  *full = false;
  const uint64_t swm_start = tsrl_quic_txfc_get_swm(&s->txfc);
  uint64_t hwm = swm_start;
  StreamChunk chunks[2];
  int ok =
      plan_chunk(s, conn_consumed, 0, &chunks[0]) && plan_chunk(s, conn_consumed, 1, &chunks[1]);
  // Two slots take turns: one holds the current range, the other the one after it. Knowing whether
  // a next range exists decides if this frame needs a length field.
  for (size_t i = 0; ok && chunks[i % 2].valid; ++i) {
    StreamChunk& c = chunks[i % 2];
    StreamChunk& nx = chunks[(i + 1) % 2];
    if (space_left(b) < kMinStream) {
      *full = true;
      break;
    }
    if (b.done_implicit) {
      ok = fail_internal();
      break;
    }
    // The first pass already has both slots planned, so planning ahead starts with the second: in
    // pass 1 slot 0 receives range 2.
    if (i > 0 && !(ok = plan_chunk(s, conn_consumed, i + 1, &nx))) break;

    // Measures the header without a length field, so that base is the smallest header this frame
    // can have.
    TSRL_QUIC_FRAME_STREAM f = c.shdr;
    f.stream_id = s->id;
    f.has_explicit_len = 0;
    f.len = 0;
    f.data = nullptr;
    const size_t base = tsrl_quic_wire_get_encoded_frame_len_stream_hdr(&f);
    if (base == 0) {
      ok = fail_internal();
      break;
    }
    // Without a length field the frame takes the rest of the packet.
    const size_t space = space_left(b);
    if (base > space) {
      *full = true;
      break;
    }
    uint64_t n = std::min<uint64_t>(c.shdr.len, space - base);
    // The header would fill the packet exactly and leave no byte for data.
    if (n == 0 && c.shdr.len > 0) {
      *full = true;
      break;
    }
    bool explicit_len = false;
    // A frame with something after it must state its length. With space 100, a base of 6 and 93
    // bytes of data, 99 bytes would fit without a length, but its two-byte field makes the header
    // 8 and cuts the data to 92.
    if ((base + n < space && (next_stream || nx.valid)) || p.force_pad) {
      explicit_len = true;
      size_t hdr_len = 0;
      if (!determine_len(space, c.shdr.len, base, &hdr_len, &n)) {
        *full = true;
        break;
      }
    }
    // A FIN ends the stream, so no range can follow this one.
    if (c.shdr.is_fin) nx.valid = false;
    f.len = n;
    // The FIN goes only with the last byte of its range; a cut range leaves it for a later packet.
    f.is_fin = n < c.shdr.len ? 0 : c.shdr.is_fin;
    f.has_explicit_len = explicit_len ? 1 : 0;
    tsrl_quic_sstream_adjust_iov(static_cast<size_t>(n), c.iov, c.num_iov);
    if (!(ok = ensure_iovec(b, 3))) break;
    const int r =
        write_frame(b, [&f](WPACKET* w) { return tsrl_quic_wire_encode_frame_stream_hdr(w, &f); });
    if (r < 0) {
      ok = 0;
      break;
    }
    if (r == 0) {
      *full = true;
      break;
    }
    for (size_t j = 0; j < c.num_iov && ok; ++j)
      if (c.iov[j].buf_len > 0) ok = append_iovec(b, c.iov[j].buf, c.iov[j].buf_len);
    if (!ok) break;
    set_ack_eliciting(p);
    // The frame now reaches to the end of the packet. Setting both flags keeps any other frame or
    // padding from being added behind it.
    if (!explicit_len) {
      b.done_implicit = true;
      *full = true;
    }
    QUIC_TXPIM_CHUNK tc{};
    tc.stream_id = s->id;
    tc.start = f.offset;
    tc.end = f.offset + n - 1;
    tc.has_fin = f.is_fin;
    if (!tsrl_quic_txpim_pkt_append_chunk(p.tpkt, &tc)) {
      ok = fail_malloc();
      break;
    }
    // Only bytes beyond the old mark use credit. With a mark of 1000, resending 900 to 1099 moves
    // it to 1100 and consumes 100, not 200.
    hwm = std::max(hwm, f.offset + n);
    if (n < c.shdr.len || *full) break;
  }
  // Only a note for now. The credit is consumed in pkt_commit after the packet is written, so an
  // abandoned packet costs nothing.
  s->txp_txfc_new_credit_consumed = hwm - swm_start;
  return ok;
}

// Puts the stream on the list pkt_commit walks. A stream with a written frame must be on it, or
// its want flags would stay set and the frame be sent again.
void link_stream(TxpPkt& p, QUIC_STREAM* s) {
  s->txp_next = p.stream_head;
  p.stream_head = s;
}

// One of a stream's control frames: 1 written, 0 it did not fit (the stream is linked and the walk
// ends), -1 failure.
template <typename Enc>
int write_stream_ctl(TxpPkt& p, QUIC_STREAM* s, Enc enc) {
  const int r = write_frame(p.b, enc);
  // Earlier frames of this stream may already be in the packet, so it is linked even though this
  // one did not fit.
  if (r == 0) link_stream(p, s);
  if (r == 1) set_ack_eliciting(p);
  return r;
}

int generate_stream_related(TSRL_QUIC_TX_PACKETISER* txp, TxpPkt& p) {
  uint64_t conn_consumed = 0;
  QUIC_STREAM_ITER it;
  tsrl_quic_stream_iter_init(&it, txp->args.qsm, 1);
  while (it.stream != nullptr) {
    QUIC_STREAM* const s = it.stream;
    // Moves on before the stream is handled, so that it.stream then says whether another follows.
    // generate_stream_frames needs that to choose the length field.
    tsrl_quic_stream_iter_next(&it);
    // These fields describe the packet being built. Values from an earlier, perhaps abandoned
    // packet must not reach pkt_commit.
    s->txp_sent_fc = 0;
    s->txp_sent_stop_sending = 0;
    s->txp_sent_reset_stream = 0;
    s->txp_blocked = 0;
    s->txp_txfc_new_credit_consumed = 0;

    if (s->want_stop_sending) {
      const TSRL_QUIC_FRAME_STOP_SENDING f{s->id, s->stop_sending_aec};
      const int r = write_stream_ctl(
          p, s, [&f](WPACKET* w) { return tsrl_quic_wire_encode_frame_stop_sending(w, &f); });
      if (r <= 0) return r == 0 ? 1 : 0;
      s->txp_sent_stop_sending = 1;
    }

    if (s->want_reset_stream) {
      if (s->send_state != kQuicSstateResetSent) return fail_internal();
      const uint64_t swm = tsrl_quic_txfc_get_swm(&s->txfc);
      const TSRL_QUIC_FRAME_RESET_STREAM f{s->id, s->reset_stream_aec, s->send_final_size};
      // A final size beyond what was counted against the credit would claim unsent bytes.
      if (f.final_size > swm) return fail_internal();
      const int r = write_stream_ctl(
          p, s, [&f](WPACKET* w) { return tsrl_quic_wire_encode_frame_reset_stream(w, &f); });
      if (r <= 0) return r == 0 ? 1 : 0;
      s->txp_sent_reset_stream = 1;
    }

    if (s->recv_state == kQuicRstateRecv &&
        (s->want_max_stream_data || tsrl_quic_rxfc_has_cwm_changed(&s->rxfc, 0))) {
      const uint64_t id = s->id;
      const uint64_t cwm = tsrl_quic_rxfc_get_cwm(&s->rxfc);
      const int r = write_stream_ctl(p, s, [id, cwm](WPACKET* w) {
        return tsrl_quic_wire_encode_frame_max_stream_data(w, id, cwm);
      });
      if (r <= 0) return r == 0 ? 1 : 0;
      s->txp_sent_fc = 1;
    }

    if ((s->send_state == kQuicSstateReady || s->send_state == kQuicSstateSend ||
         s->send_state == kQuicSstateDataSent) &&
        s->sstream != nullptr) {
      if (s->want_reset_stream) return fail_internal();
      bool full = false;
      if (!generate_stream_frames(p, s, conn_consumed, it.stream != nullptr, &full)) {
        link_stream(p, s);
        return 0;
      }
      // Flow-control credit is shared by the whole connection, so later streams must see what this
      // one plans to use.
      conn_consumed += s->txp_txfc_new_credit_consumed;
      // Ends the walk with success; the streams not reached stay active for a later packet.
      if (full) {
        link_stream(p, s);
        return 1;
      }
    }
    link_stream(p, s);
  }
  return 1;
}

// Whether an ACK-eliciting packet of this level and archetype answers a probe the ACK manager
// asked for; its commit then takes that request off.
bool answers_probe(const TSRL_QUIC_TX_PACKETISER* txp, uint32_t el, uint32_t flags) {
  const TSRL_ACKM_PROBE_INFO* probe = tsrl_ackm_get0_probe_request(txp->args.ackm);
  return (el == kQuicEncLevelInitial && probe->anti_deadlock_initial > 0) ||
         (el == kQuicEncLevelHandshake && probe->anti_deadlock_handshake > 0) ||
         (has(flags, kAllowForceAckEliciting) && probe->pto[space_of(el)] > 0);
}

int generate_for_el(TSRL_QUIC_TX_PACKETISER* txp, TxpPkt& p, uint32_t conn_close_els) {
  TxBuilder& b = p.b;
  const uint32_t el = b.enc_level;
  const uint32_t space = space_of(el);
  const uint32_t a = p.flags;

  if (txp->next_pn[space] > kMaxPn) return fail_internal();
  // Taken over by p at once, so that after any failure below the clean-up in
  // tsrl_quic_tx_packetiser_generate finds and releases it.
  p.tpkt = tsrl_quic_txpim_pkt_alloc(txp->args.txpim);
  if (p.tpkt == nullptr) return fail_malloc();
  QUIC_TXPIM_PKT* const tpkt = p.tpkt;
  tpkt->pkt_type = p.phdr.type;

  if (has(a, kAllowHandshakeDone) && txp->want_handshake_done &&
      space_left(b) >= kMinHandshakeDone) {
    // A result of 0 only means the frame did not fit: want_handshake_done stays set and a later
    // packet tries again. The other frames here follow the same rule.
    const int r = write_frame(b, tsrl_quic_wire_encode_frame_handshake_done);
    if (r < 0) return 0;
    if (r == 1) {
      tpkt->had_handshake_done_frame = 1;
      set_ack_eliciting(p);
    }
  }

  if (has(a, kAllowConnFc)) {
    if ((txp->want_max_data || tsrl_quic_rxfc_has_cwm_changed(txp->args.conn_rxfc, 0)) &&
        space_left(b) >= kMinMaxData) {
      const uint64_t cwm = tsrl_quic_rxfc_get_cwm(txp->args.conn_rxfc);
      const int r = write_frame(
          b, [cwm](WPACKET* w) { return tsrl_quic_wire_encode_frame_max_data(w, cwm); });
      if (r < 0) return 0;
      if (r == 1) {
        tpkt->had_max_data_frame = 1;
        set_ack_eliciting(p);
      }
    }
    // The bidirectional limit goes first, then the unidirectional one, each with its own window,
    // flag and record bit.
    for (int uni = 0; uni < 2; ++uni) {
      QUIC_RXFC* const fc = uni ? txp->args.max_streams_uni_rxfc : txp->args.max_streams_bidi_rxfc;
      const bool want = uni ? txp->want_max_streams_uni : txp->want_max_streams_bidi;
      if (!(want || tsrl_quic_rxfc_has_cwm_changed(fc, 0)) || space_left(b) < kMinMaxStreams)
        continue;
      const uint64_t cwm = tsrl_quic_rxfc_get_cwm(fc);
      const int r = write_frame(b, [cwm, uni](WPACKET* w) {
        return tsrl_quic_wire_encode_frame_max_streams(w, static_cast<char>(uni), cwm);
      });
      if (r < 0) return 0;
      if (r == 1) {
        if (uni)
          tpkt->had_max_streams_uni_frame = 1;
        else
          tpkt->had_max_streams_bidi_frame = 1;
        set_ack_eliciting(p);
      }
    }
  }

  // ACK and CONNECTION_CLOSE are written once per packet: ahead of the first NEW_TOKEN in the
  // queue, or after the queue if there is none.
  bool pre_token_done = false;
  for (const QUIC_CFQ_ITEM* item = tsrl_quic_cfq_get_priority_head(txp->args.cfq, space);
       item != nullptr; item = tsrl_quic_cfq_item_get_priority_next(item, space)) {
    const uint64_t type = tsrl_quic_cfq_item_get_frame_type(item);
    if (!cfq_type_allowed(a, type)) continue;
    if (type == kQuicFrameTypeNewToken && !pre_token_done) {
      generate_pre_token(txp, p, conn_close_els);
      pre_token_done = true;
    }
    if (type == kQuicFrameTypePathResponse) p.force_pad = true;
    const size_t len = tsrl_quic_cfq_item_get_encoded_len(item);
    // Stops at the first frame that does not fit instead of trying smaller ones behind it, which
    // keeps the queue in priority order.
    if (len > space_left(b)) break;
    if (len > 0 && !append_iovec(b, tsrl_quic_cfq_item_get_encoded(item), len)) return 0;
    // Ties the queue item to this packet's record, through which its loss or acknowledgement is
    // tracked.
    tsrl_quic_txpim_pkt_add_cfq_item(tpkt, const_cast<QUIC_CFQ_ITEM*>(item));
    if (type != kQuicFrameTypePadding && type != kQuicFrameTypeAckWithoutEcn &&
        type != kQuicFrameTypeAckWithEcn && type != kQuicFrameTypeConnCloseTransport &&
        type != kQuicFrameTypeConnCloseApp)
      set_ack_eliciting(p);
  }
  if (!pre_token_done) generate_pre_token(txp, p, conn_close_els);

  if (has(a, kAllowCrypto) && !generate_crypto_frames(txp, p)) return 0;
  if (has(a, kAllowStreamRel) && txp->handshake_complete && !generate_stream_related(txp, p))
    return 0;

  // Everything else has been written, so the byte held back may now be used for the PING itself.
  unrestrict(b);
  if (!p.is_ack_eliciting && ping_wanted(txp, a, space)) {
    // pkt_init kept the byte for exactly this case, so a PING that does not fit is an internal
    // failure.
    if (write_frame(b, tsrl_quic_wire_encode_frame_ping) != 1) return fail_internal();
    p.is_ack_eliciting = true;
  }

  // What loss detection and congestion control will know of the packet. The number is provisional:
  // pkt_commit sets it again.
  TSRL_ACKM_TX_PKT& ap = tpkt->ackm_pkt;
  ap.pkt_num = txp->next_pn[space];
  ap.num_bytes = b.bytes_appended + p.pkt_overhead;
  ap.pkt_space = space;
  // A close counts as in flight although it elicits no ACK. append_padding sets the same flag on a
  // packet it pads.
  ap.is_inflight = p.is_ack_eliciting || tpkt->had_conn_close;
  ap.is_ack_eliciting = p.is_ack_eliciting;
  // Marked for whoever reads the records; the ACK manager treats probes like any other packet.
  ap.is_pto_probe = p.is_ack_eliciting && answers_probe(txp, el, p.flags);
  ap.is_mtu_probe = 0;
  ap.time = txp->args.now(txp->args.now_arg);
  return 1;
}

// The packet's header and protection overhead once its payload is known; the estimate when the
// record layer cannot say.
size_t real_overhead(TSRL_QUIC_TX_PACKETISER* txp, TxpPkt& p, size_t payload_len) {
  size_t ct = 0;
  if (!tsrl_qtx_calculate_ciphertext_payload_len(txp->args.qtx, p.b.enc_level, payload_len, &ct))
    return p.pkt_overhead;
  QUIC_PKT_HDR h = p.phdr;
  h.len = ct;
  const size_t hl = tsrl_quic_wire_get_encoded_pkt_hdr_len(h.dst_conn_id.id_len, &h);
  return hl == 0 ? p.pkt_overhead : hl + ct - payload_len;
}

// The packet that takes the padding and its length: the first that allows padding, with the
// growth of its Length field taken off, unless that growth carries the datagram past its limit,
// in which case a later packet that can take the padding is chosen. False (with the first
// candidate in pad) when none fits; pad stays null when no packet allows padding.
bool choose_padding(TSRL_QUIC_TX_PACKETISER* txp, TxpPkt* pkts, size_t total, size_t mdpl,
                    TxpPkt** pad, size_t* pad_len) {
  *pad = nullptr;
  for (uint32_t el = 0; el < kQuicEncLevelNum; ++el) {
    TxpPkt& p = pkts[el];
    // A packet that ends in a STREAM frame without length cannot take padding, because the peer
    // would read it as stream data.
    if (!p.valid || p.b.bytes_appended == 0 || !has(p.flags, kAllowPadding) || p.b.done_implicit)
      continue;
    // The caller guarantees a total below the minimum, so this does not wrap. For a total of 1150,
    // n starts at 50; if the Length field grows by one byte, 49 bytes of padding plus that byte
    // still reach 1200.
    size_t n = kTxpMinInitialDgramLen - total;
    const size_t growth = real_overhead(txp, p, p.b.bytes_appended + n) - p.pkt_overhead;
    if (growth > 0 && n > growth) n -= growth;
    const size_t after = total + n + real_overhead(txp, p, p.b.bytes_appended + n) - p.pkt_overhead;
    // Remembers the first candidate even if it fails, because append_padding acts differently when
    // that is the Initial packet.
    if (*pad == nullptr) *pad = &p;
    // Both the datagram limit and the packet's own payload limit must hold.
    if (after <= mdpl && n <= space_left(p.b)) {
      *pad = &p;
      *pad_len = n;
      return true;
    }
  }
  return false;
}

// Pads a datagram that carries an Initial packet, or one that asked for it, to 1200 bytes; sets
// send to false when that cannot be done, which is no failure: nothing is then sent.
int append_padding(TSRL_QUIC_TX_PACKETISER* txp, TxpPkt* pkts, bool* send) {
  *send = true;
  bool need = pkts[kQuicEncLevelInitial].valid && pkts[kQuicEncLevelInitial].b.bytes_appended > 0;
  for (uint32_t el = 0; el < kQuicEncLevelNum; ++el)
    if (pkts[el].valid && pkts[el].force_pad) need = true;
  if (!need) return 1;
  // Every packet's overhead is taken as it will be, the Initial's too: its Length field is a
  // single byte when its payload stays small because later packets fill the datagram.
  size_t total = 0;
  for (uint32_t el = 0; el < kQuicEncLevelNum; ++el) {
    TxpPkt& p = pkts[el];
    if (!p.valid || p.b.bytes_appended == 0) continue;
    p.pkt_overhead = real_overhead(txp, p, p.b.bytes_appended);
    total += p.pkt_overhead + p.b.bytes_appended;
  }
  const size_t mdpl = tsrl_qtx_get_mdpl(txp->args.qtx);
  // Already long enough. Above the limit nothing is sent, because the overhead used while staging
  // was only an estimate.
  if (total >= kTxpMinInitialDgramLen) {
    if (total > mdpl) *send = false;
    return 1;
  }
  TxpPkt* pad = nullptr;
  size_t n = 0;
  if (!choose_padding(txp, pkts, total, mdpl, &pad, &n)) {
    // Only when the padding would lengthen the Initial's Length field by the one byte that the
    // full datagram lacks: the Initial then goes alone, and the later packets' frames stay
    // pending for the next datagram.
    TxpPkt& init = pkts[kQuicEncLevelInitial];
    if (pad != &init) {
      *send = false;
      return 1;
    }
    for (uint32_t el = kQuicEncLevelInitial + 1; el < kQuicEncLevelNum; ++el) {
      // Takes the later packets out of this datagram. Their records stay in tpkt for the final
      // clean-up, and no want flag has been cleared yet.
      rollback(pkts[el].b);
      pkts[el].valid = false;
    }
    total = init.pkt_overhead + init.b.bytes_appended;
    if (!choose_padding(txp, pkts, total, mdpl, &pad, &n)) {
      *send = false;
      return 1;
    }
  }
  const size_t before = pad->pkt_overhead;
  if (write_frame(pad->b, [n](WPACKET* w) { return tsrl_quic_wire_encode_padding(w, n); }) != 1)
    return fail_internal();
  // The record was filled before padding, so the extra bytes are added here. Padding also makes
  // the packet count as in flight.
  pad->tpkt->ackm_pkt.num_bytes += n;
  pad->tpkt->ackm_pkt.is_inflight = 1;
  pad->pkt_overhead = real_overhead(txp, *pad, pad->b.bytes_appended);
  total += n + pad->pkt_overhead - before;
  // Measures the finished datagram once more; if it misses the minimum or exceeds the limit,
  // nothing goes out.
  if (total < kTxpMinInitialDgramLen || total > mdpl) *send = false;
  return 1;
}

// Turns a staged packet into a sent one: records it, writes it, and only then clears the requests
// it has served. A failure before that leaves them pending.
int pkt_commit(TSRL_QUIC_TX_PACKETISER* txp, TxpPkt& p) {
  const uint32_t el = p.b.enc_level;
  const uint32_t space = space_of(el);
  QUIC_TXPIM_PKT* const tpkt = p.tpkt;
  // Copied out first, because the record belongs to the dispatcher after the commit and must not
  // be read from then on.
  const bool had_hsd = tpkt->had_handshake_done_frame;
  const bool had_max_data = tpkt->had_max_data_frame;
  const bool had_bidi = tpkt->had_max_streams_bidi_frame;
  const bool had_uni = tpkt->had_max_streams_uni_frame;
  const bool had_ack = tpkt->had_ack_frame;
  // Numbered only now: 0-RTT and 1-RTT packets of one datagram share the space.
  const uint64_t pn = txp->next_pn[space];
  tpkt->ackm_pkt.pkt_num = pn;

  for (QUIC_STREAM* s = p.stream_head; s != nullptr; s = s->txp_next) {
    // A MAX_STREAM_DATA gets a chunk too, so that its loss is seen also in a packet that
    // carries nothing else of the stream.
    if (!s->txp_sent_stop_sending && !s->txp_sent_reset_stream && !s->txp_sent_fc) continue;
    QUIC_TXPIM_CHUNK c{};
    c.stream_id = s->id;
    // A start above the end marks an empty data range: the chunk speaks of control frames only.
    c.start = UINT64_MAX;
    c.end = 0;
    c.has_stop_sending = s->txp_sent_stop_sending;
    c.has_reset_stream = s->txp_sent_reset_stream;
    if (!tsrl_quic_txpim_pkt_append_chunk(tpkt, &c)) return fail_malloc();
  }

  if (!tsrl_quic_fifd_pkt_commit(&txp->fifd, tpkt)) return fail_internal();
  // The number counts as used even if the write below fails, since QUIC never allows a packet
  // number to be used twice.
  ++txp->next_pn[space];
  p.tpkt = nullptr;  // the dispatcher's now

  TSRL_QTX_PKT q{};
  q.hdr = &p.phdr;
  q.iovec = txp->el[el].iovec;
  q.num_iovec = p.b.num_iovec;
  // Without a set address the peer is passed as null.
  q.peer = BIO_ADDR_family(&txp->args.peer) == tsrl::net::kAfUnspec ? nullptr : &txp->args.peer;
  q.local = nullptr;
  q.pn = pn;
  // Lets the packet share a datagram with those of the other levels. The call ends the datagram
  // itself when all are written.
  q.flags = kQtxPktFlagCoalesce;
  if (!tsrl_qtx_write_pkt(txp->args.qtx, &q)) return 0;

  int ok = 1;
  for (QUIC_STREAM* s = p.stream_head; s != nullptr; s = s->txp_next) {
    // The limit just sent is the current one, so both the request and the changed mark can be
    // cleared.
    if (s->txp_sent_fc) {
      s->want_max_stream_data = 0;
      tsrl_quic_rxfc_has_cwm_changed(&s->rxfc, 1);
    }
    if (s->txp_sent_stop_sending) s->want_stop_sending = 0;
    if (s->txp_sent_reset_stream) s->want_reset_stream = 0;
    // Books the credit planned in generate_stream_frames. A failure here is reported, but the loop
    // still finishes the other streams, as the packet is already written.
    if (s->txp_txfc_new_credit_consumed != 0 &&
        !tsrl_quic_txfc_consume_credit(&s->txfc, s->txp_txfc_new_credit_consumed))
      ok = fail_internal();
    s->txp_txfc_new_credit_consumed = 0;
    tsrl_quic_stream_map_update_state(txp->args.qsm, s);
    uint64_t final_size = 0;
    // With nothing pending and the final size known, the last byte and the FIN have gone out at
    // least once. Only the existence of the final size matters here, not its value.
    if (s->sstream != nullptr &&
        (s->send_state == kQuicSstateReady || s->send_state == kQuicSstateSend ||
         s->send_state == kQuicSstateDataSent) &&
        !tsrl_quic_sstream_has_pending(s->sstream) &&
        tsrl_quic_sstream_get_final_size(s->sstream, &final_size))
      (void)tsrl_quic_stream_map_notify_all_data_sent(txp->args.qsm, s);
  }

  // The mask keeps the three bits of the packet number spaces. Any packet that elicits an ACK
  // fulfils the request, not just a PING.
  if (p.is_ack_eliciting) txp->force_ack_eliciting &= ~(1u << space) & 7u;
  if (had_hsd) txp->want_handshake_done = 0;
  if (had_max_data) {
    txp->want_max_data = 0;
    tsrl_quic_rxfc_has_cwm_changed(txp->args.conn_rxfc, 1);
  }
  if (had_bidi) {
    txp->want_max_streams_bidi = 0;
    tsrl_quic_rxfc_has_cwm_changed(txp->args.max_streams_bidi_rxfc, 1);
  }
  if (had_uni) {
    txp->want_max_streams_uni = 0;
    tsrl_quic_rxfc_has_cwm_changed(txp->args.max_streams_uni_rxfc, 1);
  }
  if (had_ack) txp->want_ack &= ~(1u << space) & 7u;

  if (p.is_ack_eliciting) {
    TSRL_ACKM_PROBE_INFO* probe = tsrl_ackm_get0_probe_request(txp->args.ackm);
    // One packet takes one off each probe request it answers. Requests not answered stay counted
    // and make the next call probe again.
    if (el == kQuicEncLevelInitial && probe->anti_deadlock_initial > 0)
      --probe->anti_deadlock_initial;
    if (el == kQuicEncLevelHandshake && probe->anti_deadlock_handshake > 0)
      --probe->anti_deadlock_handshake;
    if (has(p.flags, kAllowForceAckEliciting) && probe->pto[space] > 0) {
      --probe->pto[space];
      if (space == kQuicPnSpaceApp) txp->probe_data_requeued = 0;
    }
  }
  return ok;
}

int generate_inner(TSRL_QUIC_TX_PACKETISER* txp, TxpPkt* pkts, QUIC_TXP_STATUS* status) {
  const uint64_t cc_limit = txp->args.cc_method->get_tx_allowance(txp->args.cc_data);
  const TSRL_ACKM_PROBE_INFO* probe = tsrl_ackm_get0_probe_request(txp->args.ackm);
  // Any open probe request in any space makes the whole datagram a probe, which takes precedence
  // over an exhausted congestion window.
  bool probing = probe->anti_deadlock_initial > 0 || probe->anti_deadlock_handshake > 0;
  for (uint32_t s = 0; s < kQuicPnSpaceNum; ++s) probing = probing || probe->pto[s] > 0;
  const uint32_t archetype = probing         ? kTxPacketiserArchetypeProbe
                             : cc_limit == 0 ? kTxPacketiserArchetypeAckOnly
                                             : kTxPacketiserArchetypeNormal;
  // A 1-RTT probe carries the oldest unacknowledged data again rather than a PING alone (RFC 9002
  // section 6.2.4): when the tail of a flight was lost, the data reaches the peer a round trip
  // sooner than after loss detection, and a peer that answers data with data has more than a
  // lone ACK to get back. The Initial and Handshake probes resend their crypto data when staged.
  if (probe->pto[kQuicPnSpaceApp] > 0 && txp->probe_data_requeued == 0 &&
      tsrl_qtx_is_enc_level_provisioned(txp->args.qtx, kQuicEncLevel1Rtt)) {
    (void)tsrl_quic_fifd_requeue_oldest_data(&txp->fifd, kQuicPnSpaceApp);
    // Keeps repeated calls for the same probe from requeueing more data each time. pkt_commit
    // clears it when a 1-RTT packet takes a probe off.
    txp->probe_data_requeued = 1;
  }

  uint32_t conn_close_els = 0;  // levels that carry the close, one bit each
  size_t running_total = 0;
  for (uint32_t el = 0; el < kQuicEncLevelNum; ++el) {
    TxpPkt& p = pkts[el];
    p.hwm = running_total;
    if (!should_try_staging(txp, el, archetype, cc_limit, &conn_close_els)) continue;
    // Ends the staging but fails nothing: the packets staged so far still go out.
    if (!pkt_init(txp, p, el, archetype, running_total)) break;
    if (!generate_for_el(txp, p, conn_close_els)) return 0;
    // Uses the estimated overhead, so the next level sees only what is surely left of the datagram
    // by that estimate.
    p.hwm = running_total + p.b.bytes_appended + p.pkt_overhead;
    running_total = p.hwm;
  }

  bool send = true;
  if (!append_padding(txp, pkts, &send)) return 0;
  if (!send) return 1;

  for (uint32_t el = 0; el < kQuicEncLevelNum; ++el) {
    TxpPkt& p = pkts[el];
    // A level can be staged and end up without a frame, for instance when nothing fitted. Such a
    // packet is not sent and uses no number.
    if (!p.valid || p.b.bytes_appended == 0) continue;
    // Read beforehand, because pkt_commit gives the record away and clears p.tpkt.
    const bool had_conn_close = p.tpkt->had_conn_close;
    if (!pkt_commit(txp, p)) return 0;
    // Takes effect from the next call on. The other packets of this datagram were staged with
    // their earlier flags and still go out whole.
    if (had_conn_close) txp->conn_close_sent = 1;
    if (p.is_ack_eliciting) status->sent_ack_eliciting = 1;
    if (el == kQuicEncLevelHandshake) status->sent_handshake = 1;
    ++status->sent_pkt;
  }
  return 1;
}

// The dispatcher's callbacks.
QUIC_SSTREAM* get_sstream_by_id(uint64_t stream_id, uint32_t pn_space, void* arg) {
  auto* txp = static_cast<TSRL_QUIC_TX_PACKETISER*>(arg);
  // Crypto data has no stream id of its own, so the packet number space selects its buffer. That
  // may be null after a level was discarded.
  if (stream_id == kQuicTxpimCryptoStream)
    return pn_space < kQuicPnSpaceNum ? txp->args.crypto[pn_space] : nullptr;
  QUIC_STREAM* const s = tsrl_quic_stream_map_get_by_id(txp->args.qsm, stream_id);
  return s == nullptr ? nullptr : s->sstream;
}

// Called for frames whose packet was lost. It only sets a request again; the next generate builds
// the frame from current values, such as a limit that has moved since.
void on_regen_notify(uint64_t frame_type, uint64_t stream_id, QUIC_TXPIM_PKT* pkt, void* arg) {
  auto* txp = static_cast<TSRL_QUIC_TX_PACKETISER*>(arg);
  switch (frame_type) {
    case kQuicFrameTypeHandshakeDone:
      txp->want_handshake_done = 1;
      return;
    case kQuicFrameTypeMaxData:
      txp->want_max_data = 1;
      return;
    case kQuicFrameTypeMaxStreamsBidi:
      txp->want_max_streams_bidi = 1;
      return;
    case kQuicFrameTypeMaxStreamsUni:
      txp->want_max_streams_uni = 1;
      return;
    case kQuicFrameTypeAckWithEcn:
      // Asks for a new ACK in the space of the lost packet. generate_pre_token then fetches the
      // current ranges, not the lost ones.
      txp->want_ack |= 1u << pkt->ackm_pkt.pkt_space;
      return;
    default:
      break;
  }
  QUIC_STREAM* const s = stream_id == kQuicTxpimCryptoStream
                             ? nullptr
                             : tsrl_quic_stream_map_get_by_id(txp->args.qsm, stream_id);
  // The stream may be gone by now, in which case nothing is left to repeat.
  if (s == nullptr) return;
  switch (frame_type) {
    case kQuicFrameTypeMaxStreamData:
      s->want_max_stream_data = 1;
      tsrl_quic_stream_map_update_state(txp->args.qsm, s);
      break;
    case kQuicFrameTypeResetStream:
      s->want_reset_stream = 1;
      tsrl_quic_stream_map_update_state(txp->args.qsm, s);
      break;
    case kQuicFrameTypeStopSending:
      (void)tsrl_quic_stream_map_schedule_stop_sending(txp->args.qsm, s);
      break;
    default:
      break;
  }
}

// Called for acknowledged control frames. Only a reset and a STOP_SENDING change the state of a
// stream here; other types are ignored.
void on_confirm_notify(uint64_t frame_type, uint64_t stream_id, QUIC_TXPIM_PKT*, void* arg) {
  auto* txp = static_cast<TSRL_QUIC_TX_PACKETISER*>(arg);
  QUIC_STREAM* const s = tsrl_quic_stream_map_get_by_id(txp->args.qsm, stream_id);
  if (s == nullptr) return;
  switch (frame_type) {
    case kQuicFrameTypeResetStream:
      (void)tsrl_quic_stream_map_notify_reset_stream_acked(txp->args.qsm, s);
      tsrl_quic_stream_map_update_state(txp->args.qsm, s);
      break;
    case kQuicFrameTypeStopSending:
      s->acked_stop_sending = 1;
      tsrl_quic_stream_map_update_state(txp->args.qsm, s);
      break;
    default:
      break;
  }
}

// The pending data of the stream has changed, so its place among the active streams is worked out
// again.
void on_sstream_updated(uint64_t stream_id, void* arg) {
  auto* txp = static_cast<TSRL_QUIC_TX_PACKETISER*>(arg);
  QUIC_STREAM* const s = tsrl_quic_stream_map_get_by_id(txp->args.qsm, stream_id);
  if (s != nullptr) tsrl_quic_stream_map_update_state(txp->args.qsm, s);
}

// Gives the token back to its owner through the callback, if there is one, and forgets it, so a
// second call does nothing.
void free_token(TSRL_QUIC_TX_PACKETISER* txp) {
  if (txp->initial_token != nullptr && txp->initial_token_free_cb != nullptr)
    call(txp->initial_token_free_cb, txp->initial_token, txp->initial_token_len,
         txp->initial_token_free_cb_arg);
  txp->initial_token = nullptr;
  txp->initial_token_len = 0;
}

}  // namespace

TSRL_QUIC_TX_PACKETISER* tsrl_quic_tx_packetiser_new(const TSRL_QUIC_TX_PACKETISER_ARGS* args) {
  // The crypto streams are not checked, because a null one just means that its space offers no
  // handshake data.
  if (args == nullptr || args->qtx == nullptr || args->txpim == nullptr || args->cfq == nullptr ||
      args->ackm == nullptr || args->qsm == nullptr || args->conn_txfc == nullptr ||
      args->conn_rxfc == nullptr || args->max_streams_bidi_rxfc == nullptr ||
      args->max_streams_uni_rxfc == nullptr || args->cc_method == nullptr || args->now == nullptr) {
    ERR_raise(ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  auto* txp = static_cast<TSRL_QUIC_TX_PACKETISER*>(TSRL_zalloc(sizeof(TSRL_QUIC_TX_PACKETISER)));
  if (txp == nullptr) return nullptr;
  // Copies the pointers; the objects behind them stay with the caller and must outlive the
  // packetiser.
  txp->args = *args;
  if (!tsrl_quic_fifd_init(&txp->fifd, args->cfq, args->ackm, args->txpim, get_sstream_by_id, txp,
                           on_regen_notify, txp, on_confirm_notify, txp, on_sstream_updated, txp,
                           args->get_qlog_cb, args->get_qlog_cb_arg)) {
    TSRL_free(txp);
    return nullptr;
  }
  return txp;
}

void tsrl_quic_tx_packetiser_free(TSRL_QUIC_TX_PACKETISER* txp) {
  if (txp == nullptr) return;
  free_token(txp);
  tsrl_quic_fifd_cleanup(&txp->fifd);
  // The packetiser's own copy from tsrl_quic_tx_packetiser_schedule_conn_close, or null if no
  // close was scheduled.
  TSRL_free(const_cast<char*>(txp->conn_close_frame.reason));
  for (TXP_EL& el : txp->el) {
    TSRL_free(el.iovec);
    TSRL_free(el.scratch);
  }
  TSRL_free(txp);
}

int tsrl_quic_tx_packetiser_set_cur_dcid(TSRL_QUIC_TX_PACKETISER* txp, const QUIC_CONN_ID* dcid) {
  if (dcid == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  txp->args.cur_dcid = *dcid;
  return 1;
}

int tsrl_quic_tx_packetiser_set_cur_scid(TSRL_QUIC_TX_PACKETISER* txp, const QUIC_CONN_ID* scid) {
  if (scid == nullptr) return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_NULL_PARAMETER);
  txp->args.cur_scid = *scid;
  return 1;
}

int tsrl_quic_tx_packetiser_set_peer(TSRL_QUIC_TX_PACKETISER* txp, const BIO_ADDR* peer) {
  if (peer == nullptr)
    BIO_ADDR_clear(&txp->args.peer);
  else
    txp->args.peer = *peer;
  return 1;
}

// On 1 the packetiser holds the token until it is replaced or freed and then calls free_cb. On 0
// the token remains the caller's and the earlier one stays in use.
int tsrl_quic_tx_packetiser_set_initial_token(TSRL_QUIC_TX_PACKETISER* txp,
                                              const unsigned char* token, size_t token_len,
                                              tsrl_quic_initial_token_free_fn free_cb,
                                              void* free_cb_arg) {
  if (token_len > 0) {
    // With a datagram limit of 1200 the longest token is 1200 - 160 = 1040 bytes. The middle test
    // keeps the subtraction from wrapping for a very small limit.
    const size_t mdpl = tsrl_qtx_get_mdpl(txp->args.qtx);
    if (token_len >= mdpl || mdpl <= kRequiredTokenMargin ||
        token_len > mdpl - kRequiredTokenMargin)
      return 0;
  }
  free_token(txp);
  txp->initial_token = token;
  txp->initial_token_len = token_len;
  txp->initial_token_free_cb = free_cb;
  txp->initial_token_free_cb_arg = free_cb_arg;
  return 1;
}

void tsrl_quic_tx_packetiser_set_ack_tx_cb(TSRL_QUIC_TX_PACKETISER* txp, tsrl_quic_txp_ack_tx_cb cb,
                                           void* cb_arg) {
  txp->ack_tx_cb = cb;
  txp->ack_tx_cb_arg = cb_arg;
}

void tsrl_quic_tx_packetiser_set_msg_callback(TSRL_QUIC_TX_PACKETISER* txp, tsrl_qtx_msg_cb cb,
                                              SSL* msg_callback_ssl) {
  txp->msg_callback = cb;
  txp->msg_callback_ssl = msg_callback_ssl;
}

void tsrl_quic_tx_packetiser_set_msg_callback_arg(TSRL_QUIC_TX_PACKETISER* txp, void* arg) {
  txp->msg_callback_arg = arg;
}

void tsrl_quic_tx_packetiser_set_qlog_cb(TSRL_QUIC_TX_PACKETISER* txp,
                                         QUIC_FIFD_GET_QLOG_CB get_qlog_cb, void* get_qlog_cb_arg) {
  tsrl_quic_fifd_set_qlog_cb(&txp->fifd, get_qlog_cb, get_qlog_cb_arg);
}

// Opens the way for stream frames, which both the staging test and the generation hold back until
// then.
void tsrl_quic_tx_packetiser_notify_handshake_complete(TSRL_QUIC_TX_PACKETISER* txp) {
  txp->handshake_complete = 1;
}

void tsrl_quic_tx_packetiser_schedule_handshake_done(TSRL_QUIC_TX_PACKETISER* txp) {
  txp->want_handshake_done = 1;
}

void tsrl_quic_tx_packetiser_schedule_ack_eliciting(TSRL_QUIC_TX_PACKETISER* txp,
                                                    uint32_t pn_space) {
  if (pn_space < kQuicPnSpaceNum) txp->force_ack_eliciting |= 1u << pn_space;
}

void tsrl_quic_tx_packetiser_schedule_ack(TSRL_QUIC_TX_PACKETISER* txp, uint32_t pn_space) {
  if (pn_space < kQuicPnSpaceNum) txp->want_ack |= 1u << pn_space;
}

int tsrl_quic_tx_packetiser_schedule_conn_close(TSRL_QUIC_TX_PACKETISER* txp,
                                                const TSRL_QUIC_FRAME_CONN_CLOSE* f) {
  // The first close wins; a later one is refused and changes nothing.
  if (txp->want_conn_close) return 0;
  // The reason is cut to half a datagram so that the close frame can fit in a packet: with a limit
  // of 1200, at most 600 bytes are kept.
  const size_t max_reason = tsrl_qtx_get_mdpl(txp->args.qtx) / 2;
  const size_t reason_len = std::min(f->reason_len, max_reason);
  char* reason = nullptr;
  if (reason_len > 0) {
    reason = static_cast<char*>(TSRL_malloc(reason_len));
    if (reason == nullptr) return fail_malloc();
    std::memcpy(reason, f->reason, reason_len);
  }
  txp->conn_close_frame = *f;
  // Replaces the caller's pointer, copied with the frame just before, by the packetiser's own
  // copy.
  txp->conn_close_frame.reason = reason;
  txp->conn_close_frame.reason_len = reason_len;
  // Stays set after sending, so later packets can carry the close again.
  txp->want_conn_close = 1;
  return 1;
}

// Feeds the limit of three times the received bytes in generate_pre_token.
void tsrl_quic_tx_packetiser_record_received_closing_bytes(TSRL_QUIC_TX_PACKETISER* txp,
                                                           uint64_t num_bytes) {
  txp->closing_bytes_recv += num_bytes;
}

int tsrl_quic_tx_packetiser_discard_enc_level(TSRL_QUIC_TX_PACKETISER* txp, uint32_t enc_level) {
  if (enc_level >= kQuicEncLevelNum)
    return TSRL_FAIL(0, ERR_LIB_SSL, ERR_R_PASSED_INVALID_ARGUMENT);
  // 0-RTT shares its space with 1-RTT, so discarding it must not take away the 1-RTT crypto
  // stream.
  if (enc_level != kQuicEncLevel0Rtt) txp->args.crypto[space_of(enc_level)] = nullptr;
  return 1;
}

uint64_t tsrl_quic_tx_packetiser_get_next_pn(TSRL_QUIC_TX_PACKETISER* txp, uint32_t pn_space) {
  return pn_space < kQuicPnSpaceNum ? txp->next_pn[pn_space] : kQuicPnInvalid;
}

// When to call generate again at the latest: the earliest ACK deadline of a level with keys, or
// the congestion controller's wake-up time while it allows nothing. Infinite if neither applies.
TSRL_TIME tsrl_quic_tx_packetiser_get_deadline(TSRL_QUIC_TX_PACKETISER* txp) {
  TSRL_TIME deadline = kTsrlTimeInfinite;
  for (uint32_t el = 0; el < kQuicEncLevelNum; ++el)
    if (tsrl_qtx_is_enc_level_provisioned(txp->args.qtx, el))
      deadline = std::min(
          deadline, tsrl_ackm_get_ack_deadline(txp->args.ackm, static_cast<int>(space_of(el))));
  if (txp->args.cc_method->get_tx_allowance(txp->args.cc_data) == 0)
    deadline = std::min(deadline, txp->args.cc_method->get_wakeup_deadline(txp->args.cc_data));
  return deadline;
}

int tsrl_quic_tx_packetiser_generate(TSRL_QUIC_TX_PACKETISER* txp, QUIC_TXP_STATUS* status) {
  *status = QUIC_TXP_STATUS{};
  TxpPkt pkts[kQuicEncLevelNum] = {};
  // Closes any datagram still open, so that the first packet staged here starts a new one. The
  // same call afterwards completes this one.
  tsrl_qtx_finish_dgram(txp->args.qtx);
  const int ok = generate_inner(txp, pkts, status);
  tsrl_qtx_finish_dgram(txp->args.qtx);
  // Runs after success and failure alike. Sent packets have a null tpkt by now, so only records
  // that were staged but not committed are released.
  for (TxpPkt& p : pkts) {
    rollback(p.b);
    if (p.tpkt != nullptr) tsrl_quic_txpim_pkt_release(txp->args.txpim, p.tpkt);
    p.tpkt = nullptr;
    p.valid = false;
  }
  return ok;
}
