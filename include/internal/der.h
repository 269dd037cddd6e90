// Small DER codecs over the message writer and reader: the end-first element writer from which
// algorithm identifiers are built, and the DSA/ECDSA signature SEQUENCE { INTEGER r, INTEGER s }.
#pragma once

#include <cstddef>
#include <cstdint>

#include "internal/packet.h"
#include "tessrel/bn.h"

// Identifier octets (X.690 section 8.1.2).
inline constexpr unsigned DER_P_BOOLEAN = 0x01;
inline constexpr unsigned DER_P_INTEGER = 0x02;
inline constexpr unsigned DER_P_OCTET_STRING = 0x04;
inline constexpr unsigned DER_P_NULL = 0x05;
inline constexpr unsigned DER_P_SEQUENCE = 0x10;
inline constexpr unsigned DER_F_CONSTRUCTED = 0x20;
inline constexpr unsigned DER_C_CONTEXT = 0xA0;  // constructed, context-specific
// Context tags 0 to 30 fit the identifier octet; a negative tag means none.
inline constexpr int DER_NO_CONTEXT = -1;

// The element writers take an end-first writer (WPACKET_init_der or WPACKET_init_null_der) and
// a context tag; members of a sequence are written last first.
[[nodiscard]] int tsrl_DER_w_begin_sequence(WPACKET* pkt, int tag);
[[nodiscard]] int tsrl_DER_w_end_sequence(WPACKET* pkt, int tag);
[[nodiscard]] int tsrl_DER_w_precompiled(WPACKET* pkt, int tag, const unsigned char* precompiled,
                                         size_t precompiled_n);
[[nodiscard]] int tsrl_DER_w_boolean(WPACKET* pkt, int tag, int b);
[[nodiscard]] int tsrl_DER_w_octet_string(WPACKET* pkt, int tag, const unsigned char* data,
                                          size_t data_n);
[[nodiscard]] int tsrl_DER_w_octet_string_uint32(WPACKET* pkt, int tag, uint32_t value);
[[nodiscard]] int tsrl_DER_w_uint32(WPACKET* pkt, int tag, uint32_t v);
[[nodiscard]] int tsrl_DER_w_bn(WPACKET* pkt, int tag, const BIGNUM* v);
[[nodiscard]] int tsrl_DER_w_null(WPACKET* pkt, int tag);

// The DSA-signature codec, written front to back.
[[nodiscard]] int tsrl_encode_der_length(WPACKET* pkt, size_t cont_len);
[[nodiscard]] int tsrl_encode_der_integer(WPACKET* pkt, const BIGNUM* n);
[[nodiscard]] int tsrl_encode_der_dsa_sig(WPACKET* pkt, const BIGNUM* r, const BIGNUM* s);
[[nodiscard]] int tsrl_decode_der_length(PACKET* pkt, PACKET* subpkt);
[[nodiscard]] int tsrl_decode_der_integer(PACKET* pkt, BIGNUM* n);
// The bytes consumed (0 on failure); *ppin advances by them.
[[nodiscard]] size_t tsrl_decode_der_dsa_sig(BIGNUM* r, BIGNUM* s, const unsigned char** ppin,
                                             size_t len);
