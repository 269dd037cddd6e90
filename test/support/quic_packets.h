// Protected QUIC packets for the receive tests: a header from the header encoder, the payload
// sealed with a sending level's key slot 0 and header protection applied with its protector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/packet.h"
#include "ssl/quic/quic_record_shared.h"
#include "ssl/quic/quic_wire_pkt.h"
#include "support/hex.h"
#include "support/quic_levels.h"

namespace tsrl::test {

struct QuicPktSpec {
  uint32_t type = kQuicPktTypeInitial;
  Bytes dcid;
  Bytes scid;
  uint64_t pn = 0;
  size_t pn_len = 4;
  Bytes payload;
  Bytes token;
  uint32_t version = kQuicVersion1;
  int key_phase = -1;  // -1: the level's current phase
};

inline QUIC_CONN_ID quic_conn_id(const Bytes& b) {
  QUIC_CONN_ID id{};
  id.id_len = static_cast<unsigned char>(b.size());
  if (!b.empty()) std::memcpy(id.id, b.data(), b.size());
  return id;
}

// The unprotected header of a packet with a payload of payload_len bytes (tag included).
inline Bytes quic_pkt_header(const QuicPktSpec& s, size_t payload_len, unsigned key_phase) {
  QUIC_PKT_HDR h{};
  h.type = s.type;
  h.version = s.type == kQuicPktType1Rtt ? kQuicVersionNone : s.version;
  h.fixed = 1;
  h.key_phase = key_phase;
  h.dst_conn_id = quic_conn_id(s.dcid);
  h.src_conn_id = quic_conn_id(s.scid);
  h.pn_len = static_cast<unsigned>(s.pn_len);
  if (!tsrl_quic_wire_encode_pkt_hdr_pn(s.pn, h.pn, s.pn_len)) return {};
  h.token = s.token.empty() ? nullptr : s.token.data();
  h.token_len = s.token.size();
  h.len = payload_len;
  Bytes out(64 + s.token.size() + payload_len);
  WPACKET w;
  if (!WPACKET_init_static_len(&w, out.data(), out.size(), 0)) return {};
  const int ok = tsrl_quic_wire_encode_pkt_hdr(&w, s.dcid.size(), &h, nullptr);
  size_t written = 0;
  const int got = WPACKET_get_total_written(&w, &written);
  WPACKET_cleanup(&w);
  if (!ok || !got) return {};
  out.resize(written);
  return out;
}

// Applies header protection to a packet whose header is hdr_len bytes long.
inline bool quic_protect_header(TSRL_QRL_ENC_LEVEL& el, Bytes& pkt, size_t hdr_len, size_t pn_len) {
  const size_t pn_off = hdr_len - pn_len;
  if (pkt.size() < pn_off + kQuicMaxPnLen + kQuicHdrProtSampleLen) return false;
  return tsrl_quic_hdr_protector_encrypt_fields(&el.hpr, pkt.data() + pn_off + kQuicMaxPnLen,
                                                kQuicHdrProtSampleLen, pkt.data(),
                                                pkt.data() + pn_off) == 1;
}

// A whole protected packet under the level's key slot 0; empty when a step fails.
inline Bytes quic_seal_pkt(TSRL_QRL_ENC_LEVEL& el, const QuicPktSpec& s) {
  const unsigned phase = s.key_phase >= 0 ? static_cast<unsigned>(s.key_phase)
                                          : static_cast<unsigned>(el.key_epoch & 1);
  const Bytes hdr = quic_pkt_header(s, s.payload.size() + el.tag_len, phase);
  if (hdr.empty()) return {};
  const Bytes ct = quic_seal(el, 0, s.pn, hdr, s.payload);
  if (ct.empty()) return {};
  Bytes pkt = hdr;
  pkt.insert(pkt.end(), ct.begin(), ct.end());
  if (!quic_protect_header(el, pkt, hdr.size(), s.pn_len)) return {};
  return pkt;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace tsrl::test
