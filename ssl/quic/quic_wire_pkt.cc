// QUIC version 1 packet headers. The codec reports malformed input by its result alone: bad
// packets are normal on the network and the caller decides what they cost. Only the Retry tag
// and header protection, which run ciphers, record errors.
#include "ssl/quic/quic_wire_pkt.h"

#include <cstring>

#include "internal/err_raise.h"
#include "internal/scope_exit.h"
#include "tessrel/crypto.h"
#include "tessrel/err.h"

namespace {

constexpr unsigned char kFixedBit = 0x40;
constexpr unsigned char kLongHeaderBit = 0x80;
// Header protection covers the low four bits of a long first byte and the low five of a short one.
// The form bit, the fixed bit, the long type bits and the spin bit stay readable before protection
// is removed.
constexpr unsigned char kLongMaskedBits = 0x0f;
constexpr unsigned char kShortMaskedBits = 0x1f;
// The pseudo-packet of the Retry tag: the original id and the Retry header fit in it.
constexpr size_t kRetryPseudoPktLen = 128;

// Yields 0 after recording the reason, so a failing path can record and return in one statement.
int hp_fail(int reason) { return TSRL_FAIL(0, ERR_LIB_SSL, reason); }

// Retry and Version Negotiation end without a Length or packet-number field, so pn_len carries no
// meaning for them and is not checked.
bool has_pn(uint32_t type) { return type != kQuicPktTypeRetry && type != kQuicPktTypeVersionNeg; }

bool pn_len_ok(unsigned int pn_len) { return pn_len >= 1 && pn_len <= kQuicMaxPnLen; }

// Maps a long-header type to the two bits at positions 4 and 5 of the first byte. The 1-RTT type
// and unknown values fall to the default and fail, which makes the encoder refuse them.
int long_type_bits(uint32_t type, unsigned int* bits) {
  switch (type) {
    case kQuicPktTypeInitial:
      *bits = 0;
      return 1;
    case kQuicPktType0Rtt:
      *bits = 1;
      return 1;
    case kQuicPktTypeHandshake:
      *bits = 2;
      return 1;
    case kQuicPktTypeRetry:
      *bits = 3;
      return 1;
    // A receiver recognises Version Negotiation by its zero version, so these bits are a filler
    // that the decoder here ignores.
    case kQuicPktTypeVersionNeg:
      *bits = 0;
      return 1;
    default:
      return 0;
  }
}

// Reads a one-byte length and that many bytes. The length is tested against the maximum before the
// copy, which keeps the copy inside the id array. An empty id is valid; bytes past id_len keep
// their old content, so ids must be compared by length first.
int get_conn_id(PACKET* pkt, QUIC_CONN_ID* id) {
  unsigned int len;
  const unsigned char* bytes;
  if (!PACKET_get_1(pkt, &len) || len > kQuicMaxConnIdLen || !PACKET_get_bytes(pkt, &bytes, len))
    return 0;
  id->id_len = static_cast<unsigned char>(len);
  if (len > 0) std::memcpy(id->id, bytes, len);
  return 1;
}

// The rest of the reader as the header's body.
void take_rest(PACKET* pkt, QUIC_PKT_HDR* hdr) {
  // Pointer and length are taken before the reader moves, and the skip asks for exactly what
  // remains. The body is borrowed from the packet buffer, not copied, so that buffer must outlive
  // the header's use.
  hdr->data = PACKET_data(pkt);
  hdr->len = PACKET_remaining(pkt);
  const unsigned char* skipped;
  (void)PACKET_get_bytes(pkt, &skipped, hdr->len);
}

// The packet-number field at pos: the bytes themselves, or the 4 bytes that may hold them while
// the header is still protected.
int get_pn_field(PACKET* pkt, QUIC_PKT_HDR* hdr, int partial) {
  // Clearing all the bytes first means a short number leaves zeros behind it, and a protected
  // header shows zeros instead of masked bytes.
  std::memset(hdr->pn, 0, sizeof(hdr->pn));
  const unsigned char* bytes;
  const size_t n = partial ? kQuicMaxPnLen : hdr->pn_len;
  if (!PACKET_get_bytes(pkt, &bytes, n)) return 0;
  if (!partial) std::memcpy(hdr->pn, bytes, n);
  return 1;
}

int put_conn_id(WPACKET* pkt, const QUIC_CONN_ID& id) {
  return WPACKET_put_bytes(pkt, id.id_len, 1) && WPACKET_memcpy(pkt, id.id, id.id_len);
}

}  // namespace

// Writes the header and then reserves hdr->len bytes for the payload without filling them. With
// ptrs given, it also returns the places that header protection needs later, once the payload is
// encrypted. A failure may come after some fields are already written.
int tsrl_quic_wire_encode_pkt_hdr(WPACKET* pkt, size_t short_conn_id_len, const QUIC_PKT_HDR* hdr,
                                  QUIC_PKT_HDR_PTRS* ptrs) {
  unsigned char* start = WPACKET_get_curr(pkt);
  size_t off_start;
  // The packet need not start at the writer's beginning, so the packet number's place is derived
  // from the difference of two totals.
  if (!WPACKET_get_total_written(pkt, &off_start)) return 0;
  if (ptrs != nullptr) {
    // The positions point into the written bytes, so they must not move.
    if (pkt->staticbuf == nullptr) return 0;
    *ptrs = QUIC_PKT_HDR_PTRS{};
  }
  // A partial header holds no real packet number or length of it, so it has to be decoded again
  // without protection before it can be written.
  if (hdr->partial) return 0;

  if (hdr->type == kQuicPktType1Rtt) {
    // A short header carries no id length on the wire. The receiver has to know it beforehand, so
    // an id of any other length would shift every later field.
    if (hdr->dst_conn_id.id_len != short_conn_id_len || short_conn_id_len > kQuicMaxConnIdLen ||
        !pn_len_ok(hdr->pn_len))
      return 0;
    // The low two bits hold the packet-number length minus one. Key phase 1 with a 2-byte number
    // and the other fields zero gives 0x40 | 0x04 | 0x01 = 0x45.
    const unsigned int b0 = kFixedBit | (hdr->spin_bit << 5) | (hdr->reserved << 3) |
                            (hdr->key_phase << 2) | (hdr->pn_len - 1);
    if (!WPACKET_put_bytes(pkt, b0, 1) ||
        !WPACKET_memcpy(pkt, hdr->dst_conn_id.id, hdr->dst_conn_id.id_len))
      return 0;
  } else {
    unsigned int type_bits;
    if (hdr->dst_conn_id.id_len > kQuicMaxConnIdLen ||
        hdr->src_conn_id.id_len > kQuicMaxConnIdLen ||
        (has_pn(hdr->type) && !pn_len_ok(hdr->pn_len)) || !long_type_bits(hdr->type, &type_bits))
      return 0;
    const bool vn = hdr->type == kQuicPktTypeVersionNeg;
    if (vn && hdr->version != kQuicVersionNone) return 0;
    // A Handshake packet with a 4-byte packet number and zero reserved bits becomes 0x80 | 0x20 |
    // 0x40 | 0x03 = 0xe3.
    unsigned int b0 = kLongHeaderBit | (type_bits << 4);
    // Version Negotiation is the one type that may go out with the fixed bit clear; for the others
    // it is set whatever hdr->fixed says.
    if (!vn || hdr->fixed) b0 |= kFixedBit;
    if (has_pn(hdr->type))
      b0 |= (hdr->pn_len - 1) | (hdr->reserved << 2);
    else if (hdr->type == kQuicPktTypeRetry)
      b0 |= hdr->unused;
    if (!WPACKET_put_bytes(pkt, b0, 1) || !WPACKET_put_bytes(pkt, hdr->version, 4) ||
        !put_conn_id(pkt, hdr->dst_conn_id) || !put_conn_id(pkt, hdr->src_conn_id))
      return 0;
    // These two types return before the pointers are filled in, so ptrs keeps its reset value:
    // there is no packet number to protect and no sample to take.
    if (!has_pn(hdr->type)) {
      // The caller appends the body.
      return hdr->len == 0 || WPACKET_reserve_bytes(pkt, hdr->len, nullptr);
    }
    // The token length is written even for an empty token, as a single zero byte, because the
    // decoder expects the field in each Initial packet.
    if (hdr->type == kQuicPktTypeInitial &&
        (!WPACKET_quic_write_vlint(pkt, hdr->token_len) ||
         (hdr->token_len > 0 && !WPACKET_memcpy(pkt, hdr->token, hdr->token_len))))
      return 0;
    // The Length field counts the packet number as well as the payload: 100 payload bytes behind a
    // 2-byte number are announced as 102.
    if (!WPACKET_quic_write_vlint(pkt, hdr->len + hdr->pn_len)) return 0;
  }

  size_t off_pn;
  if (!WPACKET_get_total_written(pkt, &off_pn) || !WPACKET_memcpy(pkt, hdr->pn, hdr->pn_len))
    return 0;
  unsigned char* after_pn = WPACKET_get_curr(pkt);
  if (hdr->len > 0 && !WPACKET_reserve_bytes(pkt, hdr->len, nullptr)) return 0;

  if (ptrs != nullptr) {
    ptrs->raw_start = start;
    ptrs->raw_pn = start + (off_pn - off_start);
    // The sample is taken as if the packet number were 4 bytes long.
    const size_t sample_off = kQuicMaxPnLen - hdr->pn_len;
    // With a 1-byte packet number the sample starts 3 bytes into the payload, so a 20-byte payload
    // leaves 17 bytes to sample. A payload shorter than the offset gives an empty sample, which
    // mask generation later rejects.
    if (hdr->len >= sample_off) {
      ptrs->raw_sample = after_pn + sample_off;
      ptrs->raw_sample_len = hdr->len - sample_off;
    } else {
      ptrs->raw_sample = after_pn + hdr->len;
      ptrs->raw_sample_len = 0;
    }
  }
  return 1;
}

// Parses one packet header and its body. While the header is protected, call it with partial set,
// remove protection through ptrs, then decode the same bytes again with partial clear to get the
// true packet number, payload start and length. On failure hdr may be half filled. Token and data
// point into the packet buffer.
int tsrl_quic_wire_decode_pkt_hdr(PACKET* pkt, size_t short_conn_id_len, int partial, int nodata,
                                  QUIC_PKT_HDR* hdr, QUIC_PKT_HDR_PTRS* ptrs) {
  // Start and size are kept from before the first read, since the sample position below is
  // computed from the packet's start, not from the moving reader.
  const unsigned char* start = PACKET_data(pkt);
  const size_t avail = PACKET_remaining(pkt);
  if (ptrs != nullptr) {
    *ptrs = QUIC_PKT_HDR_PTRS{};
    // Removing protection writes through these pointers into the received bytes, so the buffer
    // behind the reader must be writable although the reader sees it as const.
    ptrs->raw_start = const_cast<unsigned char*>(start);
  }
  unsigned int b0;
  if (avail < kQuicMinPktLen || !PACKET_get_1(pkt, &b0)) return 0;
  hdr->partial = partial ? 1 : 0;
  hdr->unused = 0;
  hdr->reserved = 0;
  const unsigned char* pn_pos = nullptr;

  if ((b0 & kLongHeaderBit) == 0) {
    if (short_conn_id_len > kQuicMaxConnIdLen || (b0 & kFixedBit) == 0 ||
        avail < kQuicMinValidPktLen)
      return 0;
    hdr->type = kQuicPktType1Rtt;
    hdr->fixed = 1;
    // The spin bit lies outside the protected bits and is valid even in a partial decode. Key
    // phase, reserved bits and packet-number length are masked at that point and are reported as
    // zero.
    hdr->spin_bit = (b0 & 0x20) >> 5;
    hdr->key_phase = partial ? 0 : (b0 & 0x04) >> 2;
    hdr->pn_len = partial ? 0 : (b0 & 0x03) + 1;
    hdr->reserved = partial ? 0 : (b0 & 0x18) >> 3;
    const unsigned char* id;
    if (!PACKET_get_bytes(pkt, &id, short_conn_id_len)) return 0;
    hdr->dst_conn_id.id_len = static_cast<unsigned char>(short_conn_id_len);
    if (short_conn_id_len > 0) std::memcpy(hdr->dst_conn_id.id, id, short_conn_id_len);
    pn_pos = PACKET_data(pkt);
    if (!get_pn_field(pkt, hdr, partial)) return 0;
    hdr->version = kQuicVersionNone;
    hdr->src_conn_id.id_len = 0;
    hdr->token = nullptr;
    hdr->token_len = 0;
    // A short-header packet runs to the end of the datagram.
    take_rest(pkt, hdr);
  } else {
    unsigned long version;
    if (!PACKET_get_net_4(pkt, &version)) return 0;
    hdr->version = static_cast<uint32_t>(version);
    // The fixed bit is required except in Version Negotiation, whose first byte is arbitrary below
    // the form bit.
    if (hdr->version != kQuicVersionNone && (b0 & kFixedBit) == 0) return 0;
    if (!get_conn_id(pkt, &hdr->dst_conn_id) || !get_conn_id(pkt, &hdr->src_conn_id)) return 0;
    hdr->spin_bit = 0;
    hdr->key_phase = 0;
    hdr->pn_len = 0;
    hdr->token = nullptr;
    hdr->token_len = 0;
    // Retry and Version Negotiation never reach the packet-number read, so the field is cleared
    // here to leave no stale bytes in a reused header.
    std::memset(hdr->pn, 0, sizeof(hdr->pn));

    if (hdr->version == kQuicVersionNone) {
      // Version Negotiation: its type bits are arbitrary, its body a list of versions.
      hdr->type = kQuicPktTypeVersionNeg;
      hdr->fixed = (b0 & kFixedBit) != 0;
      // Nothing in this packet is protected, so the result is complete even if the caller asked
      // for a partial decode.
      hdr->partial = 0;
      // Each version takes four bytes; a remainder means a truncated list. An empty list passes.
      if (PACKET_remaining(pkt) % 4 != 0) return 0;
      take_rest(pkt, hdr);
    } else {
      if (hdr->version != kQuicVersion1 || avail < kQuicMinValidPktLen) return 0;
      constexpr uint32_t kTypes[] = {kQuicPktTypeInitial, kQuicPktType0Rtt, kQuicPktTypeHandshake,
                                     kQuicPktTypeRetry};
      hdr->type = kTypes[(b0 >> 4) & 3];
      hdr->fixed = 1;

      if (hdr->type == kQuicPktTypeInitial) {
        uint64_t token_len;
        const unsigned char* token;
        // The 64-bit length is compared with the remaining bytes before it is used as a size, so a
        // huge value cannot be cut down to a small one on the way.
        if (!PACKET_get_quic_vlint(pkt, &token_len) || token_len > PACKET_remaining(pkt) ||
            token_len > UINT32_MAX || !PACKET_get_bytes(pkt, &token, token_len))
          return 0;
        hdr->token_len = token_len;
        hdr->token = token_len > 0 ? token : nullptr;
      }

      if (hdr->type == kQuicPktTypeRetry) {
        hdr->partial = 0;
        // The low four bits are kept because the Retry tag covers the first byte. A received 0xf5
        // stores 5 here, and the encoder rebuilds 0xf5 when the tag is computed.
        hdr->unused = b0 & 0x0f;
        take_rest(pkt, hdr);
      } else {
        if (!partial) {
          hdr->pn_len = (b0 & 0x03) + 1;
          hdr->reserved = (b0 & 0x0c) >> 2;
        }
        // The minimum of four bytes ensures that the subtraction below cannot wrap, as at most
        // four packet-number bytes are taken off.
        uint64_t len;
        // Without data the Length need not be there, but it must still fit a size.
        if (!PACKET_get_quic_vlint(pkt, &len) || len < kQuicMaxPnLen ||
            static_cast<uint64_t>(static_cast<size_t>(len)) != len ||
            (!nodata && len > PACKET_remaining(pkt)))
          return 0;
        pn_pos = PACKET_data(pkt);
        if (!get_pn_field(pkt, hdr, partial)) return 0;
        // With a Length of 22 and a 2-byte packet number the payload is 20 bytes. A partial decode
        // takes off four and reports 18, since two payload bytes may still sit in the
        // packet-number field.
        hdr->len = len - (partial ? kQuicMaxPnLen : hdr->pn_len);
        // The length is still reported without data, and the reader stops right after the
        // packet-number field.
        if (nodata) {
          hdr->data = nullptr;
        } else {
          const unsigned char* payload;
          if (!PACKET_get_bytes(pkt, &payload, hdr->len)) return 0;
          hdr->data = payload;
        }
      }
    }
  }

  if (ptrs != nullptr && pn_pos != nullptr) {
    // If the packet number starts at offset 18 of 100 available bytes, the sample starts at 22 and
    // 78 bytes are offered. With fewer than four bytes behind that offset, the sample is empty at
    // the end of the input.
    const size_t pn_off = static_cast<size_t>(pn_pos - start);
    ptrs->raw_pn = const_cast<unsigned char*>(pn_pos);
    // The sample is taken as if the packet number were 4 bytes long; it may run into the
    // packets coalesced behind this one.
    const size_t sample_off = avail >= pn_off + kQuicMaxPnLen ? pn_off + kQuicMaxPnLen : avail;
    ptrs->raw_sample = const_cast<unsigned char*>(start + sample_off);
    ptrs->raw_sample_len = avail - sample_off;
  }
  return 1;
}

// Predicts how many header bytes the encoder writes, payload excluded; 0 means that a field
// checked here cannot be encoded. Its rules have to change together with the encoder's.
size_t tsrl_quic_wire_get_encoded_pkt_hdr_len(size_t short_conn_id_len, const QUIC_PKT_HDR* hdr) {
  if (hdr->partial) return 0;
  if (hdr->type == kQuicPktType1Rtt) {
    if (hdr->dst_conn_id.id_len != short_conn_id_len || short_conn_id_len > kQuicMaxConnIdLen ||
        !pn_len_ok(hdr->pn_len))
      return 0;
    return 1 + short_conn_id_len + hdr->pn_len;
  }
  if (hdr->dst_conn_id.id_len > kQuicMaxConnIdLen || hdr->src_conn_id.id_len > kQuicMaxConnIdLen)
    return 0;
  // The 7 is the first byte, four version bytes and two id-length bytes. An Initial with two
  // 8-byte ids, no token, a 2-byte packet number and 100 payload bytes takes 23 + 2 + 1 for the
  // token length + 2 for the Length field = 28.
  size_t len = 7 + size_t{hdr->dst_conn_id.id_len} + hdr->src_conn_id.id_len;
  if (!has_pn(hdr->type)) return len;
  if (!pn_len_ok(hdr->pn_len)) return 0;
  len += hdr->pn_len;
  if (hdr->type == kQuicPktTypeInitial) {
    const size_t token_len_len = tsrl_quic_vlint_encode_len(hdr->token_len);
    if (token_len_len == 0) return 0;
    len += token_len_len + hdr->token_len;
  }
  const size_t length_len = tsrl_quic_vlint_encode_len(hdr->len + hdr->pn_len);
  return length_len == 0 ? 0 : len + length_len;
}

// Finds the destination id in raw bytes without parsing the rest, so a datagram can be matched to
// a connection before its header is decoded. Short headers depend on the caller's
// short_conn_id_len, as their id has no length on the wire.
int tsrl_quic_wire_get_pkt_hdr_dst_conn_id(const unsigned char* buf, size_t buf_len,
                                           size_t short_conn_id_len, QUIC_CONN_ID* dst_conn_id) {
  if (buf_len < kQuicMinPktLen || short_conn_id_len > kQuicMaxConnIdLen) return 0;
  if ((buf[0] & kLongHeaderBit) != 0) {
    const bool vn = buf[1] == 0 && buf[2] == 0 && buf[3] == 0 && buf[4] == 0;
    if (!vn && (buf[0] & kFixedBit) == 0) return 0;
    const size_t id_len = buf[5];
    // Six bytes precede the id, and the seventh counted here is the source id's length byte, which
    // follows it.
    if (id_len > kQuicMaxConnIdLen || buf_len < 7 + id_len) return 0;
    dst_conn_id->id_len = static_cast<unsigned char>(id_len);
    if (id_len > 0) std::memcpy(dst_conn_id->id, buf + 6, id_len);
    return 1;
  }
  if ((buf[0] & kFixedBit) == 0 || buf_len < short_conn_id_len + kQuicMinValidPktLen) return 0;
  dst_conn_id->id_len = static_cast<unsigned char>(short_conn_id_len);
  if (short_conn_id_len > 0) std::memcpy(dst_conn_id->id, buf + 1, short_conn_id_len);
  return 1;
}

// Stores the low enc_len bytes, most significant first, and drops the rest silently: 0x1234 in one
// byte becomes 0x34. The length has to come from tsrl_quic_wire_determine_pn_len or the receiver
// may rebuild another number.
int tsrl_quic_wire_encode_pkt_hdr_pn(uint64_t pn, unsigned char* enc, size_t enc_len) {
  if (enc_len < 1 || enc_len > kQuicMaxPnLen) return 0;
  for (size_t i = 0; i < enc_len; ++i)
    enc[i] = static_cast<unsigned char>(pn >> (8 * (enc_len - 1 - i)));
  return 1;
}

int tsrl_quic_wire_decode_pkt_hdr_pn(const unsigned char* enc, size_t enc_len, uint64_t largest_pn,
                                     uint64_t* res_pn) {
  if (enc_len < 1 || enc_len > kQuicMaxPnLen) return 0;
  uint64_t truncated = 0;
  for (size_t i = 0; i < enc_len; ++i) truncated = (truncated << 8) | enc[i];

  // RFC 9000 appendix A.3 in signed arithmetic; the sums wrap as unsigned values so that no
  // input, however far outside the packet-number range, overflows.
  const uint64_t win = uint64_t{1} << (8 * enc_len);
  // Half the window on either side of the expected number decides which number with these low
  // bytes was meant.
  const uint64_t hwin = win / 2;
  const uint64_t expected_u = largest_pn + 1;
  // The high bits come from the expected number and the low bits from the packet. With 250 as the
  // largest number and a single byte 2, the expected number is 251 and the candidate is 2.
  const auto candidate = static_cast<int64_t>((expected_u & ~(win - 1)) | truncated);
  const auto low = static_cast<int64_t>(expected_u - hwin);
  const auto high = static_cast<int64_t>(expected_u + hwin);
  int64_t pn = candidate;
  // Here 2 lies at or below 251 - 128 = 123, so one window is added, giving 258. In the other
  // direction, largest 257 and byte 250 give candidate 506, above 258 + 128 = 386, so 250 results.
  // The extra conditions keep the result from passing the 62-bit limit or going below zero.
  if (candidate <= low && candidate < static_cast<int64_t>((uint64_t{1} << 62) - win))
    pn = static_cast<int64_t>(static_cast<uint64_t>(candidate) + win);
  else if (candidate > high && candidate >= static_cast<int64_t>(win))
    pn = static_cast<int64_t>(static_cast<uint64_t>(candidate) - win);
  *res_pn = static_cast<uint64_t>(pn);
  return 1;
}

int tsrl_quic_wire_determine_pn_len(uint64_t pn, uint64_t largest_acked) {
  // With nothing acknowledged, the numbers 0 to pn are all outstanding, hence pn + 1. Otherwise pn
  // must not be below largest_acked, or the unsigned difference wraps.
  const uint64_t unacked = largest_acked == kQuicPnInvalid ? pn + 1 : pn - largest_acked;
  // Each limit is half the range of that many bytes, matching the half window used when decoding.
  // For pn 1000, a largest acknowledged number of 872 leaves 128 and fits one byte; 871 leaves 129
  // and needs two.
  if (unacked <= 0x80) return 1;
  if (unacked <= 0x8000) return 2;
  if (unacked <= 0x800000) return 3;
  return 4;
}

// Computes the tag over the client's first destination id, the re-encoded Retry header and the
// body. hdr->len must already include the tag's room at the end of the body; those trailing bytes
// are not read, so they may be unset when a Retry is being built.
int tsrl_quic_calculate_retry_integrity_tag(TSRL_LIB_CTX* libctx, const char* propq,
                                            const QUIC_PKT_HDR* hdr,
                                            const QUIC_CONN_ID* client_initial_dcid,
                                            unsigned char* tag) {
  // The fixed key and nonce of QUIC version 1 (RFC 9001 section 5.8).
  static constexpr unsigned char kRetryKey[16] = {0xbe, 0x0c, 0x69, 0x0b, 0x9f, 0x66, 0x57, 0x5a,
                                                  0x1d, 0x76, 0x6b, 0x54, 0xe3, 0x68, 0xc8, 0x4e};
  static constexpr unsigned char kRetryNonce[12] = {0x46, 0x15, 0x99, 0xd3, 0x5d, 0x63,
                                                    0x2b, 0xf2, 0x23, 0x98, 0x25, 0xbb};
  if (hdr == nullptr || hdr->type != kQuicPktTypeRetry || hdr->version == kQuicVersionNone ||
      hdr->len < kQuicRetryIntegrityTagLen || hdr->data == nullptr ||
      client_initial_dcid == nullptr || tag == nullptr ||
      client_initial_dcid->id_len > kQuicMaxConnIdLen)
    return hp_fail(ERR_R_PASSED_INVALID_ARGUMENT);

  // The header alone: the encoder then reserves no room for a body.
  QUIC_PKT_HDR hdr_copy = *hdr;
  hdr_copy.len = 0;

  unsigned char buf[kRetryPseudoPktLen];
  WPACKET wpkt;
  if (!WPACKET_init_static_len(&wpkt, buf, sizeof(buf), 0)) return hp_fail(ERR_R_CRYPTO_LIB);
  auto release_writer = tsrl::scope_exit([&] { WPACKET_cleanup(&wpkt); });
  size_t hdr_enc_len;
  // The id goes first with its length byte, as the tag's input demands. It is absent from the
  // Retry packet itself, so a matching tag shows that the sender saw the client's first packet.
  if (!put_conn_id(&wpkt, *client_initial_dcid) ||
      !tsrl_quic_wire_encode_pkt_hdr(&wpkt, 0, &hdr_copy, nullptr) ||
      !WPACKET_get_total_written(&wpkt, &hdr_enc_len))
    return hp_fail(ERR_R_CRYPTO_LIB);

  EVP_CIPHER* cipher = EVP_CIPHER_fetch(libctx, "AES-128-GCM", propq);
  EVP_CIPHER_CTX* cctx = EVP_CIPHER_CTX_new();
  // Both objects are released on each return below, including when one of the two could not be
  // created.
  auto free_cipher = tsrl::scope_exit([&] {
    EVP_CIPHER_CTX_free(cctx);
    EVP_CIPHER_free(cipher);
  });
  const size_t body_len = hdr->len - kQuicRetryIntegrityTagLen;
  int l = 0;
  unsigned char final_out[16];
  // A null output buffer feeds the bytes as additional authenticated data. Nothing is encrypted,
  // so the tag is the whole result, and it can be fetched only after the final call.
  if (cipher == nullptr || cctx == nullptr ||
      !EVP_EncryptInit_ex2(cctx, cipher, kRetryKey, kRetryNonce, nullptr) ||
      !EVP_EncryptUpdate(cctx, nullptr, &l, buf, static_cast<int>(hdr_enc_len)) ||
      (body_len > 0 &&
       !EVP_EncryptUpdate(cctx, nullptr, &l, hdr->data, static_cast<int>(body_len))) ||
      !EVP_EncryptFinal_ex(cctx, final_out, &l) ||
      EVP_CIPHER_CTX_ctrl(cctx, EVP_CTRL_AEAD_GET_TAG, kQuicRetryIntegrityTagLen, tag) <= 0)
    return hp_fail(ERR_R_EVP_LIB);
  return 1;
}

int tsrl_quic_validate_retry_integrity_tag(TSRL_LIB_CTX* libctx, const char* propq,
                                           const QUIC_PKT_HDR* hdr,
                                           const QUIC_CONN_ID* client_initial_dcid) {
  if (hdr == nullptr || hdr->len < kQuicRetryIntegrityTagLen) return 0;
  unsigned char tag[kQuicRetryIntegrityTagLen];
  if (!tsrl_quic_calculate_retry_integrity_tag(libctx, propq, hdr, client_initial_dcid, tag))
    return 0;
  // The received tag is the end of the body. The comparison takes the same time wherever the bytes
  // differ, and a mismatch returns 0 without recording an error here.
  return CRYPTO_memcmp(hdr->data + hdr->len - kQuicRetryIntegrityTagLen, tag, sizeof(tag)) == 0;
}

// Binds the key once; each packet then supplies just its sample. A failure after the context is
// created cleans up before returning.
int tsrl_quic_hdr_protector_init(QUIC_HDR_PROTECTOR* hpr, TSRL_LIB_CTX* libctx, const char* propq,
                                 uint32_t cipher_id, const unsigned char* quic_hp_key,
                                 size_t hp_key_len) {
  const char* name;
  switch (cipher_id) {
    case kQuicHdrProtCipherAes128:
      name = "AES-128-ECB";
      break;
    case kQuicHdrProtCipherAes256:
      name = "AES-256-ECB";
      break;
    case kQuicHdrProtCipherChacha:
      name = "ChaCha20";
      break;
    default:
      return hp_fail(ERR_R_UNSUPPORTED);
  }
  hpr->cipher_ctx = EVP_CIPHER_CTX_new();
  if (hpr->cipher_ctx == nullptr) return hp_fail(ERR_R_EVP_LIB);
  hpr->cipher = EVP_CIPHER_fetch(libctx, name, propq);
  // The key length is checked before the key is used, because initialisation reads as many bytes
  // as the cipher needs, whatever the caller passed.
  if (hpr->cipher == nullptr ||
      EVP_CIPHER_get_key_length(hpr->cipher) != static_cast<int>(hp_key_len) ||
      !EVP_EncryptInit_ex2(hpr->cipher_ctx, hpr->cipher, quic_hp_key, nullptr, nullptr)) {
    tsrl_quic_hdr_protector_cleanup(hpr);
    return hp_fail(ERR_R_EVP_LIB);
  }
  hpr->cipher_id = cipher_id;
  hpr->libctx = libctx;
  hpr->propq = propq;
  return 1;
}

void tsrl_quic_hdr_protector_cleanup(QUIC_HDR_PROTECTOR* hpr) {
  EVP_CIPHER_CTX_free(hpr->cipher_ctx);
  // Null pointers left behind let a later cleanup or a failed init find nothing to release twice.
  hpr->cipher_ctx = nullptr;
  EVP_CIPHER_free(hpr->cipher);
  hpr->cipher = nullptr;
}

namespace {

// Turns a ciphertext sample into the mask bytes. The key set at init stays in the context; passing
// null for cipher and key restarts the operation without replacing it.
int hdr_generate_mask(QUIC_HDR_PROTECTOR* hpr, const unsigned char* sample, size_t sample_len,
                      unsigned char* mask) {
  if (hpr->cipher_id != kQuicHdrProtCipherAes128 && hpr->cipher_id != kQuicHdrProtCipherAes256 &&
      hpr->cipher_id != kQuicHdrProtCipherChacha)
    return hp_fail(ERR_R_INTERNAL_ERROR);
  if (sample == nullptr || sample_len < kQuicHdrProtSampleLen)
    return hp_fail(ERR_R_PASSED_INVALID_ARGUMENT);
  int l = 0;
  if (hpr->cipher_id == kQuicHdrProtCipherChacha) {
    // The sample is the ChaCha20 counter and nonce; the mask is the first five key-stream bytes.
    static constexpr unsigned char kZeros[kQuicHdrProtMaskLen] = {};
    // Encrypting zeros yields the bare key stream, and the sample goes in where the IV belongs.
    if (!EVP_EncryptInit_ex2(hpr->cipher_ctx, nullptr, nullptr, sample, nullptr) ||
        !EVP_EncryptUpdate(hpr->cipher_ctx, mask, &l, kZeros, sizeof(kZeros)))
      return hp_fail(ERR_R_EVP_LIB);
    return 1;
  }
  unsigned char block[kQuicHdrProtSampleLen];
  // AES encrypts the sample as a single block, and the mask is its leading bytes. The output count
  // is checked so that a short block is never used as a mask.
  const bool ok = EVP_EncryptInit_ex2(hpr->cipher_ctx, nullptr, nullptr, nullptr, nullptr) &&
                  EVP_EncryptUpdate(hpr->cipher_ctx, block, &l, sample, kQuicHdrProtSampleLen) &&
                  l == static_cast<int>(kQuicHdrProtSampleLen);
  if (!ok) return hp_fail(ERR_R_EVP_LIB);
  std::memcpy(mask, block, kQuicHdrProtMaskLen);
  return 1;
}

// The form bit is outside both masks, so the choice comes out the same on a protected and an
// unprotected byte.
unsigned char first_byte_mask(unsigned char first_byte) {
  return (first_byte & kLongHeaderBit) != 0 ? kLongMaskedBits : kShortMaskedBits;
}

// The packet-number length is read from the unprotected first byte: before masking when
// protecting, after unmasking when removing protection.
int apply_mask(QUIC_HDR_PROTECTOR* hpr, const unsigned char* sample, size_t sample_len,
               unsigned char* first_byte, unsigned char* pn_bytes, bool protect) {
  // One mask byte serves the first byte and up to four serve the packet number. The mask is
  // complete before the header is touched, so a failure leaves the packet unchanged.
  unsigned char mask[kQuicHdrProtMaskLen];
  if (!hdr_generate_mask(hpr, sample, sample_len, mask)) return 0;
  const unsigned char first_mask = mask[0] & first_byte_mask(*first_byte);
  if (!protect) *first_byte ^= first_mask;
  // For an unprotected 0xc1 the low bits are 1, so two packet-number bytes are masked with mask[1]
  // and mask[2]. Reading this from the masked byte would alter the wrong number of bytes.
  const size_t pn_len = (*first_byte & 0x03) + 1;
  for (size_t i = 0; i < pn_len; ++i) pn_bytes[i] ^= mask[i + 1];
  if (protect) *first_byte ^= first_mask;
  return 1;
}

}  // namespace

int tsrl_quic_hdr_protector_encrypt_fields(QUIC_HDR_PROTECTOR* hpr, const unsigned char* sample,
                                           size_t sample_len, unsigned char* first_byte,
                                           unsigned char* pn_bytes) {
  return apply_mask(hpr, sample, sample_len, first_byte, pn_bytes, true);
}

int tsrl_quic_hdr_protector_decrypt_fields(QUIC_HDR_PROTECTOR* hpr, const unsigned char* sample,
                                           size_t sample_len, unsigned char* first_byte,
                                           unsigned char* pn_bytes) {
  return apply_mask(hpr, sample, sample_len, first_byte, pn_bytes, false);
}

// Call this after the payload is encrypted, because the sample is ciphertext; encrypting
// afterwards would change the sample and the receiver would derive another mask.
int tsrl_quic_hdr_protector_encrypt(QUIC_HDR_PROTECTOR* hpr, QUIC_PKT_HDR_PTRS* ptrs) {
  return tsrl_quic_hdr_protector_encrypt_fields(hpr, ptrs->raw_sample, ptrs->raw_sample_len,
                                                ptrs->raw_start, ptrs->raw_pn);
}

// Takes the pointers of a partial decode and changes the packet in place, after which a full
// decode can read the real fields.
int tsrl_quic_hdr_protector_decrypt(QUIC_HDR_PROTECTOR* hpr, QUIC_PKT_HDR_PTRS* ptrs) {
  return tsrl_quic_hdr_protector_decrypt_fields(hpr, ptrs->raw_sample, ptrs->raw_sample_len,
                                                ptrs->raw_start, ptrs->raw_pn);
}
