// The DSA and ECDSA signature value, SEQUENCE { INTEGER r, INTEGER s } (RFC 3279 section
// 2.2.2), written front to back with a counting pass for the SEQUENCE length, and parsed
// strictly: minimal non-negative INTEGERs, nothing after s.
#include "internal/der.h"
#include "internal/der_header.h"

int tsrl_encode_der_length(WPACKET* pkt, size_t cont_len) {
  if (cont_len > 0xFFFF) return 0;
  if (cont_len > 0xFF)
    return WPACKET_put_bytes(pkt, 0x82, 1) && WPACKET_put_bytes(pkt, cont_len, 2);
  if (cont_len > 0x7F)
    return WPACKET_put_bytes(pkt, 0x81, 1) && WPACKET_put_bytes(pkt, cont_len, 1);
  return WPACKET_put_bytes(pkt, cont_len, 1);
}

int tsrl_encode_der_integer(WPACKET* pkt, const BIGNUM* n) {
  if (n == nullptr || BN_is_negative(n)) return 0;
  // bits / 8 + 1 gives one 0x00 for zero and a leading 0x00 exactly when the top bit of the
  // first magnitude byte is set.
  const size_t cont_len = static_cast<size_t>(BN_num_bits(n)) / 8 + 1;
  unsigned char* bytes;
  if (!WPACKET_put_bytes(pkt, DER_P_INTEGER, 1) || !tsrl_encode_der_length(pkt, cont_len) ||
      !WPACKET_allocate_bytes(pkt, cont_len, &bytes))
    return 0;
  return bytes == nullptr ||
         BN_bn2binpad(n, bytes, static_cast<int>(cont_len)) == static_cast<int>(cont_len);
}

int tsrl_encode_der_dsa_sig(WPACKET* pkt, const BIGNUM* r, const BIGNUM* s) {
  const bool isnull = WPACKET_is_null_buf(pkt);
  if (!WPACKET_start_sub_packet(pkt)) return 0;

  // A writer that only counts takes the INTEGERs directly; any other gets them measured first.
  WPACKET tmppkt;
  WPACKET* counter = pkt;
  if (!isnull) {
    if (!WPACKET_init_null(&tmppkt, 0)) return 0;
    counter = &tmppkt;
  }
  size_t cont_len;
  if (!tsrl_encode_der_integer(counter, r) || !tsrl_encode_der_integer(counter, s) ||
      !WPACKET_get_length(counter, &cont_len) || (!isnull && !WPACKET_finish(counter))) {
    if (!isnull) WPACKET_cleanup(counter);
    return 0;
  }
  return WPACKET_put_bytes(pkt, DER_P_SEQUENCE | DER_F_CONSTRUCTED, 1) &&
         tsrl_encode_der_length(pkt, cont_len) &&
         (isnull || (tsrl_encode_der_integer(pkt, r) && tsrl_encode_der_integer(pkt, s))) &&
         WPACKET_close(pkt);
}

int tsrl_decode_der_length(PACKET* pkt, PACKET* subpkt) {
  // Definite lengths of at most two octets: 64 KiB covers every signature value.
  constexpr TsrlDerHeaderRules kRules = {2, false};
  PACKET tmp = *pkt;
  bool indefinite = false;
  uint64_t length = 0;
  if (tsrl_der_read_length(&tmp, kRules, false, &indefinite, &length) != TsrlDerRead::kOk ||
      !PACKET_get_sub_packet(&tmp, subpkt, static_cast<size_t>(length)))
    return 0;
  *pkt = tmp;
  return 1;
}

int tsrl_decode_der_integer(PACKET* pkt, BIGNUM* n) {
  PACKET tmp = *pkt;
  PACKET contpkt;
  unsigned int tag, first, second;
  if (!PACKET_get_1(&tmp, &tag) || tag != DER_P_INTEGER || !tsrl_decode_der_length(&tmp, &contpkt))
    return 0;
  PACKET peek = contpkt;
  if (!PACKET_get_1(&peek, &first) || (first & 0x80) != 0) return 0;  // empty or negative
  // A leading zero is allowed only in front of a byte with its top bit set (X.690 8.3.2).
  if (first == 0 && PACKET_get_1(&peek, &second) && (second & 0x80) == 0) return 0;
  if (BN_bin2bn(PACKET_data(&contpkt), static_cast<int>(PACKET_remaining(&contpkt)), n) == nullptr)
    return 0;
  *pkt = tmp;
  return 1;
}

size_t tsrl_decode_der_dsa_sig(BIGNUM* r, BIGNUM* s, const unsigned char** ppin, size_t len) {
  PACKET pkt, contpkt;
  unsigned int tag;
  if (!PACKET_buf_init(&pkt, *ppin, len) || !PACKET_get_1(&pkt, &tag) ||
      tag != (DER_P_SEQUENCE | DER_F_CONSTRUCTED) || !tsrl_decode_der_length(&pkt, &contpkt) ||
      !tsrl_decode_der_integer(&contpkt, r) || !tsrl_decode_der_integer(&contpkt, s) ||
      PACKET_remaining(&contpkt) != 0)
    return 0;
  const size_t consumed = static_cast<size_t>(PACKET_data(&pkt) - *ppin);
  *ppin += consumed;
  return consumed;
}
