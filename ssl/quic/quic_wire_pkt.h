// QUIC version 1 packet headers (RFC 9000 section 17): the header codec, packet-number
// truncation and reconstruction, the Retry integrity tag (RFC 9001 section 5.8) and header
// protection (RFC 9001 section 5.4).
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/packet.h"
#include "ssl/quic/quic_types.h"
#include "tessrel/evp.h"

// Packet types; the numbers are shared by every QUIC room.
enum QuicPktType : uint32_t {
  kQuicPktTypeInitial = 1,
  kQuicPktType0Rtt = 2,
  kQuicPktTypeHandshake = 3,
  kQuicPktTypeRetry = 4,
  kQuicPktType1Rtt = 5,
  kQuicPktTypeVersionNeg = 6,
};

// Header-protection cipher ids, which the packet-protection suites name.
inline constexpr uint32_t kQuicHdrProtCipherAes128 = 1;
inline constexpr uint32_t kQuicHdrProtCipherAes256 = 2;
inline constexpr uint32_t kQuicHdrProtCipherChacha = 3;

// The encryption level that protects a packet type; kQuicEncLevelNum for the types that are
// never protected (Retry, Version Negotiation) and for unknown ones.
inline constexpr uint32_t tsrl_quic_pkt_type_to_enc_level(uint32_t pkt_type) {
  switch (pkt_type) {
    case kQuicPktTypeInitial:
      return kQuicEncLevelInitial;
    case kQuicPktTypeHandshake:
      return kQuicEncLevelHandshake;
    case kQuicPktType0Rtt:
      return kQuicEncLevel0Rtt;
    case kQuicPktType1Rtt:
      return kQuicEncLevel1Rtt;
    default:
      return kQuicEncLevelNum;
  }
}

inline constexpr uint32_t kQuicVersion1 = 1;
inline constexpr uint32_t kQuicVersionNone = 0;

// The shortest packet of any kind, and the shortest that carries protected data: the first
// byte, a 4-byte packet number and a 16-byte sample.
inline constexpr size_t kQuicMinPktLen = 7;
inline constexpr size_t kQuicMinValidPktLen = 21;
inline constexpr size_t kQuicHdrProtSampleLen = 16;
inline constexpr size_t kQuicHdrProtMaskLen = 5;
inline constexpr size_t kQuicRetryIntegrityTagLen = 16;
inline constexpr size_t kQuicMaxPnLen = 4;

struct QUIC_PKT_HDR {
  unsigned int type : 8;       // QuicPktType
  unsigned int spin_bit : 1;   // 1-RTT only
  unsigned int key_phase : 1;  // 1-RTT only
  unsigned int pn_len : 4;     // 1..4, 0 when not known
  unsigned int partial : 1;    // decoded while still header-protected
  unsigned int fixed : 1;      // the fixed bit 0x40 of the first byte
  unsigned int unused : 4;     // the low four bits of a Retry packet's first byte
  unsigned int reserved : 2;   // the two reserved bits of the first byte
  uint32_t version;
  QUIC_CONN_ID dst_conn_id;
  QUIC_CONN_ID src_conn_id;
  unsigned char pn[kQuicMaxPnLen];  // truncated packet number, big-endian, pn_len bytes used
  const unsigned char* token;       // Initial only; null when empty
  size_t token_len;
  size_t len;                 // payload after the packet number; the body of Retry and VN
  const unsigned char* data;  // the payload; null when decoded without it
};

// Where in an encoded packet header protection works.
struct QUIC_PKT_HDR_PTRS {
  unsigned char* raw_start;   // the first byte
  unsigned char* raw_sample;  // the start of the header-protection sample
  size_t raw_sample_len;
  unsigned char* raw_pn;  // the packet-number field
};

struct QUIC_HDR_PROTECTOR {
  TSRL_LIB_CTX* libctx;
  const char* propq;
  EVP_CIPHER_CTX* cipher_ctx;
  EVP_CIPHER* cipher;
  uint32_t cipher_id;  // kQuicHdrProtCipher*
};

// Appends the header and reserves room for its payload; fills the positions when given, which
// needs a writer over a fixed buffer.
[[nodiscard]] int tsrl_quic_wire_encode_pkt_hdr(WPACKET* pkt, size_t short_conn_id_len,
                                                const QUIC_PKT_HDR* hdr, QUIC_PKT_HDR_PTRS* ptrs);
// Reads one packet and advances past it (past the header only with nodata set).
[[nodiscard]] int tsrl_quic_wire_decode_pkt_hdr(PACKET* pkt, size_t short_conn_id_len, int partial,
                                                int nodata, QUIC_PKT_HDR* hdr,
                                                QUIC_PKT_HDR_PTRS* ptrs);
// Bytes the encoder would write for the header; 0 when it cannot be encoded.
size_t tsrl_quic_wire_get_encoded_pkt_hdr_len(size_t short_conn_id_len, const QUIC_PKT_HDR* hdr);
// The destination connection id of a datagram's first packet, without a full decode.
[[nodiscard]] int tsrl_quic_wire_get_pkt_hdr_dst_conn_id(const unsigned char* buf, size_t buf_len,
                                                         size_t short_conn_id_len,
                                                         QUIC_CONN_ID* dst_conn_id);

[[nodiscard]] int tsrl_quic_wire_encode_pkt_hdr_pn(uint64_t pn, unsigned char* enc, size_t enc_len);
[[nodiscard]] int tsrl_quic_wire_decode_pkt_hdr_pn(const unsigned char* enc, size_t enc_len,
                                                   uint64_t largest_pn, uint64_t* res_pn);
// Bytes to send pn in, given the largest acknowledged number (kQuicPnInvalid for none).
int tsrl_quic_wire_determine_pn_len(uint64_t pn, uint64_t largest_acked);

[[nodiscard]] int tsrl_quic_calculate_retry_integrity_tag(TSRL_LIB_CTX* libctx, const char* propq,
                                                          const QUIC_PKT_HDR* hdr,
                                                          const QUIC_CONN_ID* client_initial_dcid,
                                                          unsigned char* tag);
[[nodiscard]] int tsrl_quic_validate_retry_integrity_tag(TSRL_LIB_CTX* libctx, const char* propq,
                                                         const QUIC_PKT_HDR* hdr,
                                                         const QUIC_CONN_ID* client_initial_dcid);

[[nodiscard]] int tsrl_quic_hdr_protector_init(QUIC_HDR_PROTECTOR* hpr, TSRL_LIB_CTX* libctx,
                                               const char* propq, uint32_t cipher_id,
                                               const unsigned char* quic_hp_key, size_t hp_key_len);
void tsrl_quic_hdr_protector_cleanup(QUIC_HDR_PROTECTOR* hpr);
[[nodiscard]] int tsrl_quic_hdr_protector_encrypt(QUIC_HDR_PROTECTOR* hpr, QUIC_PKT_HDR_PTRS* ptrs);
[[nodiscard]] int tsrl_quic_hdr_protector_decrypt(QUIC_HDR_PROTECTOR* hpr, QUIC_PKT_HDR_PTRS* ptrs);
[[nodiscard]] int tsrl_quic_hdr_protector_encrypt_fields(QUIC_HDR_PROTECTOR* hpr,
                                                         const unsigned char* sample,
                                                         size_t sample_len,
                                                         unsigned char* first_byte,
                                                         unsigned char* pn_bytes);
[[nodiscard]] int tsrl_quic_hdr_protector_decrypt_fields(QUIC_HDR_PROTECTOR* hpr,
                                                         const unsigned char* sample,
                                                         size_t sample_len,
                                                         unsigned char* first_byte,
                                                         unsigned char* pn_bytes);
