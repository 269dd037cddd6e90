// The DER element writer. It works on an end-first writer, so each element is written content
// first; closing its sub-packet puts the length in front, and the tag goes in front of that.
#include "internal/bn.h"
#include "internal/der.h"

namespace {

int int_start_context(WPACKET* pkt, int tag) {
  if (tag < 0) return 1;
  if (tag > 30) return 0;
  return WPACKET_start_sub_packet(pkt);
}

// Writes [tag] only when the element inside left bytes behind: an abandoned element takes its
// context tag with it.
int int_end_context(WPACKET* pkt, int tag) {
  if (tag < 0) return 1;
  if (tag > 30) return 0;
  size_t size1, size2;
  return WPACKET_get_total_written(pkt, &size1) && WPACKET_close(pkt) &&
         WPACKET_get_total_written(pkt, &size2) &&
         (size1 == size2 || WPACKET_put_bytes(pkt, DER_C_CONTEXT | static_cast<unsigned>(tag), 1));
}

// The big-endian bytes of a non-negative INTEGER's content, a 0x00 in front when the top bit of
// the first byte is set (X.690 section 8.3).
int int_put_uint32(WPACKET* pkt, uint32_t v) {
  size_t n = 0;
  for (uint32_t tmp = v; tmp != 0; tmp >>= 8) ++n;
  if (n == 0) n = 1;
  const unsigned top = static_cast<unsigned>(v >> (8 * (n - 1))) & 0xFF;
  return WPACKET_put_bytes(pkt, v, n) && ((top & 0x80) == 0 || WPACKET_put_bytes(pkt, 0, 1));
}

int int_put_bn(WPACKET* pkt, const BIGNUM* v) {
  const int bits = BN_num_bits(v);
  const size_t n = (static_cast<size_t>(bits) + 7) / 8;
  unsigned char* p;
  if (!WPACKET_allocate_bytes(pkt, n, &p)) return 0;
  if (p != nullptr && BN_bn2bin(v, p) != static_cast<int>(n)) return 0;
  // The most significant byte, from the top word of the magnitude.
  const BN_ULONG top_word = bn_get_words(v)[(bits - 1) / tsrl::bn::kBits];
  const unsigned top =
      static_cast<unsigned>(top_word >> ((bits - 1) % tsrl::bn::kBits / 8 * 8)) & 0xFF;
  return (top & 0x80) == 0 || WPACKET_put_bytes(pkt, 0, 1);
}

}  // namespace

int tsrl_DER_w_precompiled(WPACKET* pkt, int tag, const unsigned char* precompiled,
                           size_t precompiled_n) {
  return int_start_context(pkt, tag) && WPACKET_memcpy(pkt, precompiled, precompiled_n) &&
         int_end_context(pkt, tag);
}

int tsrl_DER_w_boolean(WPACKET* pkt, int tag, int b) {
  // X.690 section 8.2: one content octet, FALSE being 0x00 (DER requires TRUE to be 0xFF).
  return int_start_context(pkt, tag) && WPACKET_start_sub_packet(pkt) &&
         WPACKET_put_bytes(pkt, b ? 0xFF : 0x00, 1) && WPACKET_close(pkt) &&
         WPACKET_put_bytes(pkt, DER_P_BOOLEAN, 1) && int_end_context(pkt, tag);
}

int tsrl_DER_w_octet_string(WPACKET* pkt, int tag, const unsigned char* data, size_t data_n) {
  return int_start_context(pkt, tag) && WPACKET_start_sub_packet(pkt) &&
         WPACKET_memcpy(pkt, data, data_n) && WPACKET_close(pkt) &&
         WPACKET_put_bytes(pkt, DER_P_OCTET_STRING, 1) && int_end_context(pkt, tag);
}

int tsrl_DER_w_octet_string_uint32(WPACKET* pkt, int tag, uint32_t value) {
  const unsigned char tmp[4] = {
      static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
      static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  return tsrl_DER_w_octet_string(pkt, tag, tmp, sizeof tmp);
}

int tsrl_DER_w_uint32(WPACKET* pkt, int tag, uint32_t v) {
  return int_start_context(pkt, tag) && WPACKET_start_sub_packet(pkt) && int_put_uint32(pkt, v) &&
         WPACKET_close(pkt) && WPACKET_put_bytes(pkt, DER_P_INTEGER, 1) &&
         int_end_context(pkt, tag);
}

int tsrl_DER_w_bn(WPACKET* pkt, int tag, const BIGNUM* v) {
  if (v == nullptr || BN_is_negative(v)) return 0;
  if (BN_is_zero(v)) return tsrl_DER_w_uint32(pkt, tag, 0);
  return int_start_context(pkt, tag) && WPACKET_start_sub_packet(pkt) && int_put_bn(pkt, v) &&
         WPACKET_close(pkt) && WPACKET_put_bytes(pkt, DER_P_INTEGER, 1) &&
         int_end_context(pkt, tag);
}

int tsrl_DER_w_null(WPACKET* pkt, int tag) {
  return int_start_context(pkt, tag) && WPACKET_start_sub_packet(pkt) && WPACKET_close(pkt) &&
         WPACKET_put_bytes(pkt, DER_P_NULL, 1) && int_end_context(pkt, tag);
}

int tsrl_DER_w_begin_sequence(WPACKET* pkt, int tag) {
  return int_start_context(pkt, tag) && WPACKET_start_sub_packet(pkt);
}

// An optional member left out by the abandon flag leaves an empty sequence; the flag then
// passes to the enclosing sub-packet so that the context tag around it goes too.
int tsrl_DER_w_end_sequence(WPACKET* pkt, int tag) {
  size_t size1, size2;
  if (!WPACKET_get_total_written(pkt, &size1) || !WPACKET_close(pkt) ||
      !WPACKET_get_total_written(pkt, &size2))
    return 0;
  const int ok = size1 == size2 ? WPACKET_set_flags(
                                      pkt, pkt->subs->flags | WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH)
                                : WPACKET_put_bytes(pkt, DER_P_SEQUENCE | DER_F_CONSTRUCTED, 1);
  return ok && int_end_context(pkt, tag);
}
